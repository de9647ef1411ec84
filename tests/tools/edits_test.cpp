// Changing archives through the tool: delete and rename, add --replace,
// --update and --freshen, comments, reproducible archives and the store
// check, on archives made by zip and python and read back by unzip and
// python.
#include "tool_fixture.h"

#include <cstdint>
#include <set>

using namespace tool_testing;

namespace {

// Every entry as python reads it, one a line: name, CRC-32, method, sizes,
// date, flags, comment and extra fields (all of them kept by a raw copy);
// then the check of every CRC.
std::string details(const std::string& archive) {
    return python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename, '%08x' % i.CRC, i.compress_type, i.compress_size, i.file_size,
          '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, i.flag_bits, i.comment, i.extra.hex())
print('bad entry:', z.testzip())
)",
                  archive);
}

// The lines of text whose first word is none of names.
std::string without(const std::string& text, const std::set<std::string>& names) {
    std::string kept;
    for (const std::string& line : linesOf(text))
        if (names.count(line.substr(0, line.find(' '))) == 0)
            kept += line + "\n";
    return kept;
}

bool unzipTests(const std::string& archive) {
    return run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(archive) + " >/dev/null 2>&1") ==
           0;
}

// The archives the edits are tried on: one by zip (extended timestamps,
// Unix modes, a directory entry, an entry comment) and one by python (DOS
// times, two entries of one name, deflated and stored entries).
class Edits : public Tool {
  protected:
    void byZip() {
        file("a.txt", "a text\n");
        file("b/c.txt", std::string(20000, 'c'));
        file("big.txt", pseudoRandom(30000, 3) + std::string(100000, 'z'));
        ASSERT_EQ(run("cd " + quote(dir.path()) + " && rm -f a.zip && " + DEVIVA_TEST_ZIP +
                      " -qr a.zip a.txt b big.txt && echo 'a note' | " + DEVIVA_TEST_ZIP +
                      " -qc a.zip a.txt"),
                  0);
    }
    void byPython() {
        archive(R"(
    z.writestr(zipfile.ZipInfo('a.txt', (2020, 6, 1, 12, 0, 0)), b'a text\n')
    z.writestr(zipfile.ZipInfo('b/', (2020, 6, 1, 12, 0, 0)), b'')
    z.writestr(zipfile.ZipInfo('b/c.txt', (2021, 1, 1, 0, 0, 0)), b'c' * 20000, zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('dup.txt', (2020, 6, 1, 12, 0, 0)), b'first')
    z.writestr(zipfile.ZipInfo('dup.txt', (2020, 6, 1, 12, 0, 0)), b'second')
    i = zipfile.ZipInfo('big.txt', (2022, 2, 2, 2, 2, 2))
    i.comment = b'an entry comment'
    z.writestr(i, bytes(range(256)) * 500, zipfile.ZIP_DEFLATED)
)");
    }
    void make(const std::string& producer) {
        if (producer == "zip")
            byZip();
        else
            byPython();
    }
};

// delete removes every entry of each name and copies the others as they
// were; a name not there changes nothing; removing all leaves an archive of
// no entries.
TEST_F(Edits, DeleteRemovesEntriesAndKeepsTheOthersAsTheyWere) {
    const struct {
        const char* producer;
        std::vector<std::string> names;
        int code;
        const char* out;
        const char* err;
    } cases[] = {
        {"zip", {"a.txt"}, 0, "a.txt\n", ""},
        {"zip", {"b/"}, 0, "b/\n", ""},
        {"zip", {"big.txt", "a.txt", "big.txt"}, 0, "big.txt\na.txt\n", ""},
        {"zip", {"a.txt", "b/c.txt", "b/", "big.txt"}, 0, "a.txt\nb/c.txt\nb/\nbig.txt\n", ""},
        {"python", {"dup.txt"}, 0, "dup.txt\n", ""},
        {"python", {"b/c.txt", "big.txt"}, 0, "b/c.txt\nbig.txt\n", ""},
        {"zip",
         {"a.txt", "nope", "b"},
         1,
         "",
         "deviva: a.zip: nope: not deleted: no such entry\n"
         "deviva: a.zip: b: not deleted: no such entry\n"
         "deviva: a.zip: nothing deleted: the archive is as it was\n"},
        {"python",
         {"A.TXT"},
         1,
         "",
         "deviva: a.zip: A.TXT: not deleted: no such entry\n"
         "deviva: a.zip: nothing deleted: the archive is as it was\n"},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.producer) + " " + c.names[0];
        make(c.producer);
        const std::string bytes = readFile(zip);
        const std::string before = details(zip);
        std::vector<std::string> args = {"delete", "a.zip"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const Result r = deviva(dir, args);
        EXPECT_EQ(r.code, c.code) << label;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
        if (c.code != 0) {
            EXPECT_TRUE(readFile(zip) == bytes) << label;
            continue;
        }
        const std::string after = details(zip);
        EXPECT_EQ(after, without(before, {c.names.begin(), c.names.end()})) << label;
        EXPECT_TRUE(contains(after, "bad entry: None\n")) << label;
        if (after != "bad entry: None\n") { // unzip calls an archive of no entries empty
            EXPECT_TRUE(unzipTests(zip)) << label;
        }
        EXPECT_FALSE(contains(listTree(dir.path()), ".deviva-")) << label;
    }
    // Not an archive, or none.
    Result r = deviva(dir, {"delete", "missing.zip", "a.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "deviva: missing.zip: cannot change it: no archive could be opened there (no "
                     "such file)\n");
    EXPECT_FALSE(exists(dir / "missing.zip"));
    file("text.zip", "no archive");
    r = deviva(dir, {"delete", "text.zip", "a.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "deviva: text.zip: cannot change it: no archive could be opened "
                                "there"))
        << r.err;
    EXPECT_EQ(readFile(dir / "text.zip"), "no archive");
}

// rename gives one entry a new name in both headers and keeps everything
// else; a name taken, two entries of the old name or none, change nothing.
TEST_F(Edits, RenameGivesOneEntryANewName) {
    const struct {
        const char* producer;
        std::vector<std::string> args;
        const char* from; // the name in the listing before
        const char* to;   // and after
        const char* err;
    } cases[] = {
        {"zip", {"a.txt", "docs/a.txt"}, "a.txt", "docs/a.txt", ""},
        {"zip", {"b/", "d"}, "b/", "d/", ""},
        {"python", {"big.txt", "/x/./../y.txt"}, "big.txt", "y.txt", ""},
        {"python", {"--as-given", "big.txt", "../y.txt"}, "big.txt", "../y.txt", ""},
        {"zip", {"a.txt", "a.txt"}, "a.txt", "a.txt", ""},
        {"zip",
         {"a.txt", "b/c.txt"},
         nullptr,
         nullptr,
         "deviva: a.zip: a.txt: not renamed to b/c.txt: an entry of that name is there already\n"},
        {"python",
         {"dup.txt", "one.txt"},
         nullptr,
         nullptr,
         "deviva: a.zip: dup.txt: not renamed to one.txt: an entry of that name is there "
         "already\n"},
        {"zip",
         {"nope", "x.txt"},
         nullptr,
         nullptr,
         "deviva: a.zip: nope: not renamed to x.txt: no such entry\n"},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.producer) + " " + c.args.back();
        make(c.producer);
        const std::string bytes = readFile(zip);
        const std::string before = details(zip);
        std::vector<std::string> args = {"rename", "a.zip"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = deviva(dir, args);
        EXPECT_EQ(r.code, c.from == nullptr ? 1 : 0) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err, c.err) << label;
        if (c.from == nullptr) {
            EXPECT_TRUE(readFile(zip) == bytes) << label;
            continue;
        }
        // The same line, but for the name.
        std::string expected;
        for (const std::string& line : linesOf(before))
            expected += (line.rfind(std::string(c.from) + " ", 0) == 0
                             ? c.to + line.substr(std::string(c.from).size())
                             : line) +
                        "\n";
        EXPECT_EQ(details(zip), expected) << label;
        EXPECT_TRUE(unzipTests(zip)) << label;
    }
    // A name that is UTF-8 gets the flag that says so.
    byPython();
    ASSERT_EQ(deviva(dir, {"rename", "a.zip", "a.txt", "caf\xc3\xa9.txt"}).code, 0);
    EXPECT_EQ(python(R"(
import sys, zipfile
print([(i.filename, i.flag_bits & 0x800) for i in zipfile.ZipFile(sys.argv[1]).infolist()][0])
)",
                     zip),
              "('caf\xc3\xa9.txt', 2048)\n");
}

// add without an option refuses names already there; --replace replaces
// them, --update those older than their files and adds new ones, --freshen
// only those older; every entry of a name is then that name's only one. On
// archives of zip (extended timestamps) and python (DOS times).
TEST_F(Edits, ReplaceUpdateAndFreshen) {
    const struct {
        const char* option;
        int code;
        const char* out;
        const char* err;
        const char* contents; // of a.txt, b.txt and c.txt after
    } cases[] = {
        {nullptr, 1, "c.txt\n",
         "deviva: a.zip: a.txt: already in the archive, not added (--new rewrites the archive)\n"
         "deviva: a.zip: b.txt: already in the archive, not added (--new rewrites the archive)\n",
         "old a|old b|c"},
        {"--replace", 0, "a.txt\nb.txt\nc.txt\n", "", "new a|new b|c"},
        {"--update", 0, "a.txt\nc.txt\n", "", "new a|old b|c"},
        {"--freshen", 0, "a.txt\n", "", "new a|old b|-"},
    };
    const LocalTime then{2020, 6, 1, 12, 0, 0};
    for (const char* producer : {"zip", "python"})
        for (const auto& c : cases) {
            const std::string label =
                std::string(producer) + " " + (c.option != nullptr ? c.option : "(none)");
            run("rm -f " + quote(zip));
            if (std::string(producer) == "zip") {
                file("a.txt", "old a", then);
                file("b.txt", "old b", then);
                ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP +
                              " -q a.zip a.txt b.txt"),
                          0);
            } else {
                archive("    for n in 'ab':\n"
                        "        z.writestr(zipfile.ZipInfo(n + '.txt', (2020, 6, 1, 12, 0, 0)), "
                        "b'old ' + n.encode())\n");
            }
            file("a.txt", "new a", {2020, 6, 1, 13, 0, 0}); // newer than its entry
            file("b.txt", "new b", {2020, 6, 1, 11, 0, 0}); // older
            file("c.txt", "c");
            std::vector<std::string> args = {"add", "a.zip", "a.txt", "b.txt", "c.txt"};
            if (c.option != nullptr)
                args.push_back(c.option);
            const Result r = deviva(dir, args);
            EXPECT_EQ(r.code, c.code) << label;
            EXPECT_EQ(r.out, c.out) << label;
            EXPECT_EQ(r.err, c.err) << label;
            EXPECT_EQ(python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
assert len(names) == len(set(names)), names
print('|'.join(z.read(n).decode() if n in names else '-' for n in ('a.txt', 'b.txt', 'c.txt')))
)",
                             zip),
                      std::string(c.contents) + "\n")
                << label;
            EXPECT_TRUE(unzipTests(zip)) << label;
        }
    // Without an archive --freshen has nothing to do.
    const Result r = deviva(dir, {"add", "--freshen", "missing.zip", "c.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "deviva: missing.zip: cannot add to it: no archive could be opened there (no "
                     "such file)\n");
    EXPECT_FALSE(exists(dir / "missing.zip"));
}

// --update compares at the entry's precision: a DOS time (python) in
// 2-second steps, an extended timestamp (zip) to the second, an NTFS time
// to the 100 ns. A file not newer leaves the archive byte for byte.
TEST_F(Edits, UpdateComparesAtTheEntrysPrecision) {
    const std::int64_t at = 1579086000; // 2020-01-15 11:00:00 UTC, an even second
    const LocalTime local = localTimeOf(at);
    const std::string dosTime =
        "(" + std::to_string(local.year) + ", " + std::to_string(local.month) + ", " +
        std::to_string(local.day) + ", " + std::to_string(local.hour) + ", " +
        std::to_string(local.minute) + ", " + std::to_string(local.second) + ")";
    const std::string ntfs = std::to_string(at * 10000000 + 116444736000000000);
    const struct {
        const char* producer;
        std::int64_t seconds; // the file's time after the entry's
        std::int64_t nanoseconds;
        bool updated;
    } cases[] = {
        {"dos", 1, 0, false},     {"dos", 2, 0, true},
        {"dos", -3600, 0, false}, {"extended", 0, 500000000, false},
        {"extended", 1, 0, true}, {"ntfs", 0, 50, false},
        {"ntfs", 0, 100, true},   {"ntfs", -1, 0, false},
    };
    for (const auto& c : cases) {
        const std::string label = std::string(c.producer) + " +" + std::to_string(c.seconds) +
                                  "s " + std::to_string(c.nanoseconds) + "ns";
        run("rm -f " + quote(zip));
        if (std::string(c.producer) == "extended") {
            file("f.txt", "old");
            setFileTimes(dir / "f.txt", at, at);
            ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -q a.zip f.txt"),
                      0);
        } else {
            const std::string extra = std::string(c.producer) == "ntfs"
                                          ? "import struct\n    t = " + ntfs +
                                                "\n    i.extra = struct.pack('<HHIHHQQQ', 10, 32, "
                                                "0, 1, 24, t, t, t)\n    "
                                          : "";
            archive("    i = zipfile.ZipInfo('f.txt', " + dosTime + ")\n    " + extra +
                    "z.writestr(i, b'old')\n");
        }
        const std::string before = readFile(zip);
        file("f.txt", "new");
        setFileTimes(dir / "f.txt", at, at + c.seconds, c.nanoseconds);
        const Result r = deviva(dir, {"add", "--update", "a.zip", "f.txt"});
        EXPECT_EQ(r.code, 0) << label << ": " << r.err;
        EXPECT_EQ(r.out, c.updated ? "f.txt\n" : "") << label;
        EXPECT_EQ(r.err, "") << label;
        if (c.updated) {
            EXPECT_EQ(
                python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read('f.txt'))",
                       zip),
                "b'new'\n")
                << label;
        } else {
            EXPECT_TRUE(readFile(zip) == before) << label;
        }
    }
}

// The comments zip and python write show in list -l and -v as unzip shows
// them, and comment prints the archive's as unzip -z does.
TEST_F(Edits, ListingsShowCommentsAsUnzipDoes) {
    byZip();
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && printf 'first line\\nsecond line\\n' | " +
                  DEVIVA_TEST_ZIP + " -qz a.zip"),
              0);
    pythonZip(dir / "p.zip", R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('plain.txt', b'p')
    i = zipfile.ZipInfo('crlf.txt')
    i.comment = b'x\r\ny\r\n'
    z.writestr(i, b'c')
    i = zipfile.ZipInfo('tab.txt')
    i.comment = b'tab\there\n'
    z.writestr(i, b't')
    z.comment = b'archive comment\n'
)");
    for (const char* archive : {"a.zip", "p.zip"}) {
        for (const char* option : {"-l", "-v"}) {
            const Result r = deviva(dir, {"list", option, archive});
            EXPECT_EQ(r.code, 0) << archive << option;
            EXPECT_EQ(r.out, output("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_UNZIP + " " +
                                    option + " " + archive))
                << archive << " " << option;
        }
        const Result r = deviva(dir, {"comment", archive});
        EXPECT_EQ(r.code, 0) << archive;
        const std::string unzip =
            output("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_UNZIP + " -z " + archive);
        EXPECT_EQ("Archive:  " + std::string(archive) + "\n" + r.out, unzip) << archive;
    }
    EXPECT_TRUE(contains(deviva(dir, {"list", "-l", "a.zip"}).out, "   a.txt\na note\n"));
    // Control characters in a comment are shown escaped.
    archive("    z.writestr('a.txt', b'a')\n    z.comment = b'bell\\x07 esc\\x1b[2J'\n");
    EXPECT_EQ(deviva(dir, {"comment", "a.zip"}).out, "bell\\a esc\\x1b[2J\n");
    EXPECT_EQ(
        deviva(dir, {"comment", "missing.zip"}).err,
        "deviva: missing.zip: cannot open: no archive could be opened there (no such file)\n");
}

// comment TEXT and comment - set the archive's comment byte for byte, read
// back by python and unzip -z, the entries and their comments as they were;
// one that cannot be stored changes nothing. add and put set it too.
TEST_F(Edits, CommentSetsTheArchivesComment) {
    const std::string comment = R"(
import sys, zipfile
print(repr(zipfile.ZipFile(sys.argv[1]).comment))
)";
    byPython();
    const std::string entries = details(zip);
    const std::string fromInput = "from standard input\r\n\x01" + std::string(1, '\0') + "end";
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string stored; // python's repr; empty: refused
    } cases[] = {
        {{"one line"}, "", "b'one line'"},
        {{"two\nlines"}, "", "b'two\\nlines'"},
        {{"-"}, fromInput, "b'from standard input\\r\\n\\x01\\x00end'"},
        {{""}, "", "b''"},
        // The longest, read back by python (the library's reader looks for
        // the end record in the last 65,535 bytes only, so the tool is not
        // asked to read it back).
        {{"-"}, std::string(65535, 'x'), "b'" + std::string(65535, 'x') + "'"},
        {{"-"}, std::string(65536, 'x'), ""},
        {{"-"}, "before PK\x05\x06 after", ""},
    };
    for (const auto& c : cases) {
        const std::string label = c.args[0] + " " + std::to_string(c.input.size());
        byPython();
        const std::string before = readFile(zip);
        std::vector<std::string> args = {"comment", "a.zip"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = deviva(dir, args, c.input);
        EXPECT_EQ(r.out, "") << label;
        if (c.stored.empty()) {
            EXPECT_EQ(r.code, 1) << label;
            EXPECT_EQ(r.err, "deviva: a.zip: comment: not set: the comment is too long or holds "
                             "an end record's signature\n")
                << label;
            EXPECT_TRUE(readFile(zip) == before) << label;
            continue;
        }
        EXPECT_EQ(r.code, 0) << label << r.err;
        EXPECT_EQ(r.err, "") << label;
        const std::string shown = python(comment, zip);
        EXPECT_TRUE(shown == c.stored + "\n") << label << ": " << shown.substr(0, 200);
        EXPECT_EQ(details(zip), entries) << label;
        EXPECT_TRUE(unzipTests(zip)) << label;
    }
    byPython();
    ASSERT_EQ(deviva(dir, {"comment", "a.zip", "set by deviva"}).code, 0);
    EXPECT_EQ(output("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_UNZIP + " -z a.zip"),
              "Archive:  a.zip\nset by deviva\n");

    // add and put, to a new archive, to one added to and to standard output.
    file("f.txt", "f");
    run("rm -f " + quote(zip));
    EXPECT_EQ(deviva(dir, {"add", "a.zip", "--comment", "by add", "f.txt"}).code, 0);
    EXPECT_EQ(python(comment, zip), "b'by add'\n");
    EXPECT_EQ(deviva(dir, {"put", "a.zip", "--comment", "by put", "n.txt", "text"}).code, 0);
    EXPECT_EQ(python(comment, zip), "b'by put'\n");
    EXPECT_EQ(python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())", zip),
              "['f.txt', 'n.txt']\n");
    const Result out = deviva(dir, {"add", "-", "--comment", "to standard output", "f.txt"});
    EXPECT_EQ(out.code, 0) << out.err;
    writeFile(dir / "out.zip", out.out);
    EXPECT_EQ(python(comment, dir / "out.zip"), "b'to standard output'\n");
    file("g.txt", "g");
    const Result refused = deviva(dir, {"add", "a.zip", "--comment", "PK\x05\x06", "g.txt"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "deviva: a.zip: --comment: the comment is too long or holds an end "
                           "record's signature\n");
    EXPECT_EQ(python(comment, zip), "b'by put'\n");
    EXPECT_EQ(python("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())", zip),
              "['f.txt', 'n.txt']\n");
}

// Runs the tool in dir through the shell, with variables set before it.
Result withEnvironment(const TempDir& dir, const TempDir& io, const std::string& variables,
                       const std::vector<std::string>& args) {
    std::string command = "cd " + quote(dir.path()) + " && " + variables + " " + quote(DEVIVA_TOOL);
    for (const std::string& arg : args)
        command += " " + quote(arg);
    Result r;
    r.code = run(command + " >" + quote(io / "out") + " 2>" + quote(io / "err"));
    r.out = readFile(io / "out");
    r.err = readFile(io / "err");
    return r;
}

std::string sha256(const std::string& path) {
    const std::string line = output("sha256sum " + quote(path));
    return line.substr(0, line.find(' '));
}

// --reproducible: two runs over one tree, its files touched an hour apart,
// a mode changed that the archive does not keep, another time zone and
// another thread count, give the same bytes; SOURCE_DATE_EPOCH alone turns
// it on and dates every entry; without either the runs differ.
TEST_F(Edits, ReproducibleArchivesAreTheSameBytes) {
    file("r/a.txt", "a text\n");
    file("r/run.sh", "#!/bin/sh\necho run\n");
    file("r/secret.txt", "secret");
    file("r/big.bin", std::string(2 << 20, 'z') + pseudoRandom(3 << 20, 5));
    ASSERT_EQ(makeDir(dir / "r/empty", 0700), 0);
#if !defined(_WIN32)
    ASSERT_EQ(run("chmod 0755 " + quote(dir / "r/run.sh") + " && chmod 0600 " +
                  quote(dir / "r/secret.txt")),
              0);
#endif
    const auto touchAll = [&](std::int64_t seconds) {
        for (const char* name : {"r/a.txt", "r/run.sh", "r/secret.txt", "r/big.bin", "r/empty"})
            setFileTimes(dir / name, seconds, seconds);
    };
    const struct {
        const char* label;
        std::string variables;
        std::vector<std::string> options;
        bool same;
        const char* date; // of every entry, as python reads it
    } cases[] = {
        {"--reproducible", "", {"--reproducible"}, true, "1980-01-01 00:00:00"},
        {"SOURCE_DATE_EPOCH", "SOURCE_DATE_EPOCH=1700000000", {}, true, "2023-11-14 22:13:20"},
        {"both", "SOURCE_DATE_EPOCH=1700000000", {"--reproducible"}, true, "2023-11-14 22:13:20"},
        {"neither", "", {}, false, nullptr},
    };
    for (const auto& c : cases) {
        std::string sums[2];
        for (int round = 0; round < 2; ++round) {
            touchAll(1600000000 + 3600 * round);
#if !defined(_WIN32)
            run("chmod " + std::string(round == 0 ? "0600 " : "0640 ") +
                quote(dir / "r/secret.txt"));
#endif
            const std::string archive = "r" + std::to_string(round) + ".zip";
            run("rm -f " + quote(dir / archive));
            std::vector<std::string> args = {"add", archive,     "-r",
                                             "r",   "--threads", round == 0 ? "1" : "16"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const Result r = withEnvironment(
                dir, io, c.variables + (round == 0 ? " TZ=UTC" : " TZ=America/New_York"), args);
            EXPECT_EQ(r.code, 0) << c.label << ": " << r.err;
            EXPECT_EQ(r.err, "") << c.label;
            sums[round] = sha256(dir / archive);
            EXPECT_EQ(sums[round].size(), 64u) << c.label;
            EXPECT_TRUE(unzipTests(dir / archive)) << c.label;
        }
        EXPECT_EQ(sums[0] == sums[1], c.same) << c.label;
        if (c.date == nullptr)
            continue;
            // Every time is the one given, read in UTC; the modes are 0644 and
            // 0755 (execute bits kept, on POSIX, where files have them). The
            // empty folder's entry comes first, before the files added in one
            // call.
#if defined(_WIN32)
        const char* const runMode = " 0o644\n"; // no execute bit on Windows
#else
        const char* const runMode = " 0o755\n";
#endif
        EXPECT_EQ(python(R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, oct(i.external_attr >> 16 & 0o7777))
)",
                         dir / "r1.zip"),
                  "r/empty/ " + std::string(c.date) + " 0o755\nr/a.txt " + c.date +
                      " 0o644\nr/big.bin " + c.date + " 0o644\nr/run.sh " + c.date + runMode +
                      "r/secret.txt " + c.date + " 0o644\n")
            << c.label;
    }
    // A SOURCE_DATE_EPOCH that is no count of seconds: said, and 1980 used.
    const Result r =
        withEnvironment(dir, io, "SOURCE_DATE_EPOCH=soon", {"put", "p.zip", "n.txt", "x"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "deviva: p.zip: SOURCE_DATE_EPOCH: 'soon' is no count of seconds since 1970; "
                     "every entry is dated 1980-01-01 00:00:00 UTC\n");
    EXPECT_EQ(pythonEntries(dir / "p.zip"), "n.txt 1 0 1980-01-01 00:00:00\nbad entry: None\n");
}

// An entry that deflating makes no smaller is stored, unless
// --always-deflate; level 0 stores every entry.
TEST_F(Edits, StoreCheckAndAlwaysDeflate) {
    file("random.bin", pseudoRandom(10000, 7));
    file("text.txt", std::string(10000, 't'));
    file("tiny.txt", "tiny");
    file("large.bin", pseudoRandom(2 << 20, 8) + std::string(1 << 20, 'l'));
    const struct {
        std::vector<std::string> options;
        const char* methods; // of random.bin, text.txt, tiny.txt and large.bin
    } cases[] = {
        {{}, "0 8 0 0"},
        {{"--always-deflate"}, "8 8 8 8"},
        {{"--level", "9"}, "0 8 0 0"},
        {{"--level", "0"}, "0 0 0 0"},
        {{"--store", "--always-deflate"}, "0 0 0 0"},
    };
    for (const auto& c : cases) {
        const std::string label = c.options.empty() ? "(none)" : c.options[0];
        run("rm -f " + quote(zip));
        std::vector<std::string> args = {"add",      "a.zip",    "random.bin",
                                         "text.txt", "tiny.txt", "large.bin"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = deviva(dir, args);
        EXPECT_EQ(r.code, 0) << label << ": " << r.err;
        EXPECT_EQ(python(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
print(' '.join(str(i.compress_type) for i in z.infolist()))
)",
                         zip),
                  std::string(c.methods) + "\n")
            << label;
        EXPECT_TRUE(unzipTests(zip)) << label;
    }
    const std::string method = "import sys, zipfile; "
                               "print(zipfile.ZipFile(sys.argv[1]).infolist()[0].compress_type)";
    for (const auto& [options, expected] :
         {std::pair<std::vector<std::string>, const char*>{{}, "0\n"},
          {{"--always-deflate"}, "8\n"}}) {
        run("rm -f " + quote(zip));
        std::vector<std::string> args = {"put", "a.zip", "n.txt", "abc"};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(deviva(dir, args).code, 0);
        EXPECT_EQ(python(method, zip), expected);
    }
}

} // namespace
