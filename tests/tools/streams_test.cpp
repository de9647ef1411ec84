// The tool on standard streams: `cat` writing entries' bytes to standard
// output, "-" as the archive read from standard input (in memory, and past a
// small limit through a temporary file), and `add -`/`put -` writing a new
// archive to standard output (a file gets what `add FILE` writes; a pipe an
// archive written forward, which bsdtar reads from the pipe itself).
#include <system_error>

#include "tool_fixture.h"

using namespace tool_testing;

namespace {

// Bytes that text-mode output would change: zeros, ^Z, CR LF, a lone CR.
const std::string binary = std::string("\x00\x1a\r\n\r\x1a\x00", 7) + "end\n";

// Python lines that write the fixture `out`: stored and deflated entries, a
// folder, a method no reader here decodes, and a stored entry of 600,000
// bytes whose byte 500 was changed after writing (bad.bin).
const char* const catArchive = R"(
zipfile._check_compression = lambda method: None  # PPMd's number (98) over stored bytes
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(zipfile.ZipInfo('bin', (2020, 6, 1, 12, 0, 0)), b'\x00\x1a\r\n\r\x1a\x00end\n')
    z.writestr(zipfile.ZipInfo('text.txt', (2020, 6, 1, 12, 0, 0)), b'line\n' * 20000, zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('dir/', (2020, 6, 1, 12, 0, 0)), b'')
    z.writestr(zipfile.ZipInfo('packed.txt', (2020, 6, 1, 12, 0, 0)), b'p' * 100, 98)
    z.writestr(zipfile.ZipInfo('bad.bin', (2020, 6, 1, 12, 0, 0)), b'0123456789' * 60000)
z = zipfile.ZipFile(out)
i = z.getinfo('bad.bin')
z.close()
with open(out, 'r+b') as f:
    f.seek(i.header_offset + 26)
    n, e = int.from_bytes(f.read(2), 'little'), int.from_bytes(f.read(2), 'little')
    f.seek(i.header_offset + 30 + n + e + 500)
    f.write(b'X')
)";

class Streams : public Tool {
  protected:
    // Runs a shell line in dir (the tool is `tool`), its output and errors
    // captured; the exit status is that of the line's last command.
    Result shell(const std::string& line) {
        Result result;
        result.code = run("cd " + quote(dir.path()) + " && { " + line + "; } >" +
                          quote(io / "out") + " 2>" + quote(io / "err"));
        result.out = readFile(io / "out");
        result.err = readFile(io / "err");
        return result;
    }
    const std::string tool = quote(DEVIVA_TOOL);

#if defined(_WIN32)
    // Wine gives its processes the temporary folder of its prefix, whatever
    // TMP and TEMP say on the host (and TMPDIR holds its server's socket):
    // the one this process has too.
    std::string withTemporaryFolder() {
        return "";
    }
    // The files left there with the prefix the tool's temporary files get.
    std::string temporaryFiles() {
        std::string names;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
            if (entry.path().filename().string().rfind("dvv", 0) == 0)
                names += entry.path().filename().string() + "\n";
        return names;
    }
#else
    // Shell text that gives the tool a temporary folder of its own.
    std::string withTemporaryFolder() {
        if (!exists(dir / "tmp"))
            makeDir(dir / "tmp", 0755);
        return "export TMPDIR=" + quote(dir / "tmp") + "; ";
    }
    std::string temporaryFiles() {
        return listTree(dir / "tmp");
    }
#endif
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(Streams, CatWritesEntriesInOrderAndNamesWhatItCannot) {
    pythonZip(zip, catArchive);
    std::string lines;
    for (int i = 0; i < 20000; ++i)
        lines += "line\n";
    const struct {
        std::vector<std::string> names;
        std::string out;
        int code;
        const char* err;
    } cases[] = {
        {{"bin"}, binary, 0, ""},
        {{"text.txt"}, lines, 0, ""},
        {{"bin", "text.txt", "bin"}, binary + lines + binary, 0, ""},
        {{"nope", "bin"}, binary, 1, "deviva: a.zip: nope: no such entry\n"},
        {{"dir/", "bin"}, binary, 1, "deviva: a.zip: dir/: a directory entry\n"},
        {{"packed.txt", "bin"},
         binary,
         1,
         "deviva: a.zip: packed.txt: compressed by a method this library does not read\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"cat", "a.zip"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const Result r = deviva(dir, args);
        EXPECT_EQ(r.code, c.code) << c.names[0] << ": " << r.err;
        EXPECT_TRUE(r.out == c.out) << c.names[0] << ": " << r.out.size() << " bytes";
        EXPECT_EQ(r.err, c.err) << c.names[0];
    }
    // A damaged entry: what came before its last piece went out, and the
    // message says how much.
    std::string bad;
    for (int i = 0; i < 60000; ++i)
        bad += "0123456789";
    bad[500] = 'X';
    const Result damaged = deviva(dir, {"cat", "a.zip", "bad.bin", "bin"});
    EXPECT_EQ(damaged.code, 1);
    const std::size_t sent = damaged.out.size() - binary.size();
    EXPECT_TRUE(sent > 0 && sent < bad.size()) << sent;
    EXPECT_TRUE(damaged.out == bad.substr(0, sent) + binary);
    EXPECT_EQ(damaged.err, "deviva: a.zip: bad.bin: damaged entry (header, size or CRC), after " +
                               std::to_string(sent) + " bytes of it went to standard output\n");
#if !defined(_WIN32) // no /dev/full under wine
    const Result full = shell(tool + " cat a.zip bin text.txt >/dev/full");
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.err, "deviva: a.zip: bin: cannot write to standard output (" +
                            std::system_category().message(ENOSPC) + ")\n");
#endif
}

// Every reading command gives for "-" what it gives for the file, its
// messages naming the archive "-": from a file on standard input and from a
// pipe, held in memory and (past a limit of 1000 bytes) in a temporary file,
// which is gone afterwards.
TEST_F(Streams, StandardInputReadsAsTheFile) {
    archive(R"(
    z.writestr(zipfile.ZipInfo('top.txt', (2001, 9, 11, 9, 0, 0)), b'top\n')
    z.writestr(zipfile.ZipInfo('a/', (2020, 1, 1, 0, 0, 0)), b'')
    z.writestr(zipfile.ZipInfo('a/deflated.bin', (1980, 1, 1, 0, 0, 0)), bytes(range(256)) * 300, zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('a/b/stored.bin', (2040, 7, 1, 12, 30, 58)), bytes(range(256)) * 20)
)");
    const std::vector<std::vector<std::string>> commands = {
        {"list", "A"},
        {"list", "-l", "A"},
        {"list", "-v", "A"},
        {"list", "-0", "A"},
        {"test", "A"},
        {"test", "A", "a/b/stored.bin", "nope"},
        {"cat", "A", "a/b/stored.bin", "top.txt"},
        {"extract", "A", "-d", "out"},
    };
    const char* const feeds[] = {" <a.zip", "cat a.zip | "};
    for (const auto& command : commands) {
        std::string path, dash;
        for (const std::string& arg : command) {
            path += " " + (arg == "A" ? "a.zip" : quote(arg));
            dash += " " + (arg == "A" ? "-" : quote(arg));
        }
        run("rm -rf " + quote(dir / "out") + " " + quote(dir / "ref"));
        const Result expected = shell(tool + path);
        run("mv " + quote(dir / "out") + " " + quote(dir / "ref") + " 2>/dev/null");
        for (std::size_t feed = 0; feed < 2; ++feed)
            for (const char* limit : {"", "1000"}) {
                const std::string label = command[0] + dash + " " + feeds[feed] + " " + limit;
                std::string line = withTemporaryFolder();
                if (*limit != '\0')
                    line += "export DEVIVA_STDIN_LIMIT=" + std::string(limit) + "; ";
                line += feed == 0 ? tool + dash + feeds[0] : feeds[1] + tool + dash;
                run("rm -rf " + quote(dir / "out"));
                const Result r = shell(line);
                EXPECT_EQ(r.code, expected.code) << label << ": " << r.err;
                EXPECT_TRUE(r.out == replaceAll(expected.out, "a.zip", "-")) << label << ":\n"
                                                                             << r.out;
                EXPECT_EQ(r.err, replaceAll(expected.err, "a.zip", "-")) << label;
                EXPECT_EQ(temporaryFiles(), "") << label;
                if (command[0] == "extract") {
                    EXPECT_EQ(run("diff -r " + quote(dir / "ref") + " " + quote(dir / "out")), 0)
                        << label;
                    EXPECT_EQ(mtimeOf(dir / "out/a/b/stored.bin"),
                              (LocalTime{2040, 7, 1, 12, 30, 58}))
                        << label;
                }
            }
    }
    // Not an archive, or nothing at all.
    Result r = deviva(dir, {"list", "-"}, "this is no archive");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deviva: -: cannot open: no archive could be opened there (18 bytes from "
                     "standard input)\n");
    r = deviva(dir, {"test", "-"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "deviva: -: cannot open: no archive could be opened there (0 bytes from "
                     "standard input)\n");
#if !defined(_WIN32)
    // Past the limit with no folder to put the temporary file in.
    r = shell("DEVIVA_STDIN_LIMIT=1000 TMPDIR=" + quote(dir / "none") + " " + tool +
              " list - <a.zip");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "deviva: -: cannot hold standard input: no temporary file can be made in " +
                         dir / "none" + " (" + std::system_category().message(ENOENT) + ")\n");
    EXPECT_EQ(shell("TMPDIR=" + quote(dir / "none") + " " + tool + " list - <a.zip").code, 0);
#endif
}

// A name that would leave the folder is refused as from a file.
TEST_F(Streams, ExtractFromStandardInputKeepsThePathRules) {
    archive(R"(
    z.writestr('../evil.txt', b'evil')
    z.writestr('/abs.txt', b'abs')
    z.writestr('ok.txt', b'ok')
)");
    const Result r = deviva(dir, {"extract", "-", "-d", "o"}, readFile(zip));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "o/ok.txt\n");
    EXPECT_EQ(r.err, "deviva: -: ../evil.txt: not extracted: the name would leave the destination "
                     "folder\n"
                     "deviva: -: /abs.txt: not extracted: the name would leave the destination "
                     "folder\n");
    EXPECT_EQ(listTree(dir.path()), "a.zip\no/\no/ok.txt\n");
}

// add - to a file: the bytes add FILE writes, the names on standard error;
// the file it writes to is not added to itself; put - as well.
TEST_F(Streams, AddToStandardOutputWritesWhatAFileGets) {
    photos();
    const Result ref = deviva(dir, {"add", "ref.zip", "-r", "photos"});
    ASSERT_EQ(ref.code, 0) << ref.err;
    const Result r = deviva(dir, {"add", "-", "-r", "photos"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out == readFile(dir / "ref.zip")) << r.out.size() << " bytes";
    EXPECT_EQ(r.err, ref.out);
    const Result quiet = deviva(dir, {"add", "-", "--quiet", "--new", "-r", "photos"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_TRUE(quiet.out == r.out);

#if !defined(_WIN32) // wine's handle for the host's redirection answers no query of its file
    const Result self = shell(tool + " add - -r photos >photos/self.zip");
    EXPECT_EQ(self.code, 0);
    EXPECT_EQ(self.err, "deviva: -: photos/self.zip: the archive itself, passed over\n"
                        "photos/2026/b.bin\nphotos/2026/deep/c.txt\nphotos/a.txt\n");
    EXPECT_EQ(pythonNames(dir / "photos/self.zip"),
              "photos/2026/b.bin\nphotos/2026/deep/c.txt\nphotos/a.txt\n");
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(dir / "photos/self.zip")), 0);
#endif

    const Result put = deviva(dir, {"put", "-", "notes/n.txt"}, "from standard input\n");
    EXPECT_EQ(put.code, 0) << put.err;
    writeFile(dir / "put.zip", put.out);
    EXPECT_EQ(pythonEntries(dir / "put.zip"), "notes/n.txt 20 8 2001-09-11 09:00:00\n"
                                              "bad entry: None\n");

    // Nothing that can be added: no archive at all.
    const Result none = deviva(dir, {"add", "-", "missing.txt"});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "deviva: -: missing.txt: no such file or folder\n"
                        "deviva: -: nothing added: no file to add\n");
}

// add - into a pipe: written forward with data descriptors; bsdtar reads
// and checks the pipe as it comes, unzip and python the bytes kept.
TEST_F(Streams, AddToAPipeWritesForward) {
    photos();
    ASSERT_EQ(deviva(dir, {"add", "ref.zip", "-r", "photos"}).code, 0);
    Result r = shell(tool + " add - -r photos | bsdtar -tf -");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(sortLines(r.out), pythonNames(dir / "ref.zip"));
    r = shell(tool + " add - -r photos | bsdtar -xf - -C " + quote(io.path()) +
              " && diff -r photos " + quote(io / "photos"));
    EXPECT_EQ(r.code, 0) << r.out << r.err;

    r = shell(tool + " add - -r photos | cat >piped.zip");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "photos/2026/b.bin\nphotos/2026/deep/c.txt\nphotos/a.txt\n");
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(dir / "piped.zip")), 0);
    EXPECT_EQ(pythonEntries(dir / "piped.zip"), pythonEntries(dir / "ref.zip"));
    EXPECT_EQ(python(R"(
import sys, zipfile
print(sorted(set(i.flag_bits & 8 for i in zipfile.ZipFile(sys.argv[1]).infolist())))
)",
                     dir / "piped.zip"),
              "[8]\n");

#if !defined(_WIN32) // no /dev/full under wine
    // A full device: the write fails, and the message says so.
    r = shell(tool + " add - -r photos >/dev/full");
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "(" + std::system_category().message(ENOSPC) +
                                    "); the archive on standard output is incomplete\n"))
        << r.err;
#endif
}

// "-" on a terminal: standard input for the readers, standard output for
// add and put; refused as a usage error before anything is read or written.
TEST_F(Streams, TerminalsAreRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "wine draws its own console on a terminal (cursor escapes around every "
                    "character)";
#endif
    file("f.txt", "f");
    const std::string outcome =
        output("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_PYTHON + " -c " + quote(R"(
import os, pty, subprocess, sys
for line in sys.stdin.read().splitlines():
    master, slave = pty.openpty()
    p = subprocess.run(['sh', '-c', line], stdin=slave, stdout=slave, stderr=subprocess.PIPE)
    os.close(slave)
    os.close(master)
    print(p.returncode, p.stderr.decode(), end='')
)") + " <<'EOF'\n" +
               tool + " list -\n" + tool + " test -\n" + tool + " extract - -d o\n" + tool +
               " cat - x\n" + tool + " add - f.txt\n" + tool + " put - n text\nEOF\n");
    const std::string in = " standard input is a terminal: pipe the archive in, or give its path";
    const std::string out = " standard output is a terminal: redirect the archive to a file or a "
                            "pipe, or give its path";
    EXPECT_EQ(outcome, "2 deviva list:" + in + " (see deviva list --help)\n" +
                           "2 deviva test:" + in + " (see deviva test --help)\n" +
                           "2 deviva extract:" + in + " (see deviva extract --help)\n" +
                           "2 deviva cat:" + in + " (see deviva cat --help)\n" +
                           "2 deviva add:" + out + " (see deviva add --help)\n" +
                           "2 deviva put:" + out + " (see deviva put --help)\n");
    EXPECT_EQ(listTree(dir.path()), "f.txt\n");
}

} // namespace
