// Tests of the deviva tool, run as a program: each subcommand's main path and
// its errors, checking stdout, stderr and exit codes. Fixture archives come
// from python's zipfile; what the tool writes is read back by python's
// zipfile, Info-ZIP's `unzip -t`, and compared with what `zip -r` names.
#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

#include "tool_fixture.h"

using namespace tool_testing;

namespace {

// Help wins over other errors: the last case gives an unknown option and an archive that does not
// exist, and still has to print the help of `add` and exit 0 without creating x.zip.
TEST_F(Tool, HelpForEveryCommand) {
    const std::vector<std::vector<std::string>> cases = {{"--help"},
                                                         {"-h"},
                                                         {"help"},
                                                         {"list", "--help"},
                                                         {"extract", "-h"},
                                                         {"add", "--help"},
                                                         {"put", "--help"},
                                                         {"test", "--help"},
                                                         {"cat", "--help"},
                                                         {"help", "test"},
                                                         {"help", "extract"},
                                                         {"add", "x.zip", "--bogus", "--help"}};
    for (const auto& args : cases) {
        const Result r = deviva(dir, args);
        // Picks the word that follows "usage: deviva ". {"list", "--help"} gives args[0], "list";
        // {"help", "test"} gives args[1], "test"; a lone "--help" or "help" has no second word and
        // gives the general "COMMAND".
        const std::string which = args.size() > 1 && args[0] != "help" ? args[0]
                                  : args.size() > 1                    ? args[1]
                                                                       : "COMMAND";
        EXPECT_EQ(r.code, 0) << args[0];
        // rfind with position 0 can match nowhere but at the start, so this is a prefix test: the
        // usage line has to be the first thing printed.
        EXPECT_EQ(r.out.rfind("usage: deviva " + which, 0), 0u) << r.out;
        EXPECT_TRUE(contains(r.out, "exit status")) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(exists(dir / "x.zip"));
    const Result version = deviva(dir, {"--version"});
    EXPECT_EQ(version.code, 0);
    // The version macro is joined to the literals around it by the preprocessor's string
    // concatenation, so it has to be defined as a quoted string.
    EXPECT_EQ(version.out, "deviva " DEVIVA_TOOL_VERSION "\n");
}

TEST_F(Tool, UsageErrorsExitTwoAndTouchNothing) {
    file("f.txt", "f");
    file("g.txt", "g");
    file("folder/h.txt", "h");
    // The numeric cases sit just outside the ranges: 10 and -1 around levels 0 to 9, 0 and 257
    // around 1 to 256 threads. An empty folder is refused in both spellings, but with different
    // messages: `--dir=` counts as a missing value, while a separate empty argument reaches the
    // check that asks for a folder.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "usage: deviva COMMAND"},
        {{"frob"}, "unknown command 'frob'"},
        {{"list"}, "ARCHIVE is required"},
        {{"list", "a.zip", "b.zip"}, "argument was not expected: b.zip"},
        {{"list", "a.zip", "--bogus"}, "argument was not expected: --bogus"},
        {{"list", "a.zip", "--count=3"}, "count was given a disallowed flag override"},
        {{"list", "-l", "a.zip", "-v"}, "excludes --verbose"},
        {{"extract"}, "ARCHIVE is required"},
        {{"extract", "a.zip", "--bogus"}, "argument was not expected: --bogus"},
        {{"extract", "a.zip", "-d"}, "--dir: 1 required TEXT missing"},
        {{"extract", "a.zip", "--dir="}, "--dir: 1 required TEXT missing"},
        {{"extract", "a.zip", "--dir", ""}, "option '--dir' needs a folder"},
        {{"add", "a.zip"}, "PATH is required"},
        {{"add", "a.zip", "--level", "10", "f.txt"}, "level '10' is not 0 to 9"},
        {{"add", "a.zip", "--level=x", "f.txt"}, "level 'x' is not 0 to 9"},
        {{"add", "a.zip", "--level", "-1", "f.txt"}, "level '-1' is not 0 to 9"},
        {{"add", "a.zip", "--as", "n", "f.txt", "g.txt"}, "--as takes exactly one PATH"},
        {{"add", "a.zip", "folder"}, "'folder' is a folder; -r adds"},
        {{"add", "a.zip", "-x", "f.txt"}, "argument was not expected: -x"},
        {{"add", "a.zip", "--threads", "0", "f.txt"}, "threads '0' is not 1 to 256"},
        {{"add", "a.zip", "--threads=257", "f.txt"}, "threads '257' is not 1 to 256"},
        {{"add", "a.zip", "--threads", "x", "f.txt"}, "threads 'x' is not 1 to 256"},
        {{"put", "a.zip"}, "NAME is required"},
        {{"put", "a.zip", "/"}, "NAME gives no entry name"},
        {{"put", "a.zip", "n", "t", "extra"}, "argument was not expected: extra"},
        {{"put", "a.zip", "--x", "n", "t"}, "argument was not expected: --x"},
        {{"put", "a.zip", "--threads", "-2", "n", "t"}, "threads '-2' is not 1 to 256"},
        {{"test"}, "ARCHIVE is required"},
        {{"cat"}, "ARCHIVE is required"},
        {{"cat", "a.zip"}, "NAME is required"},
        {{"cat", "a.zip", "-x", "n"}, "argument was not expected: -x"},
    };
    for (const auto& c : cases) {
        const Result r = deviva(dir, c.args);
        // The first case has no arguments, so args[0] may be read only after the empty check.
        const std::string label = c.args.empty() ? "(none)" : c.args[0] + " " + c.message;
        EXPECT_EQ(r.code, 2) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_TRUE(contains(r.err, c.message)) << label << ": " << r.err;
        // Holds for the `add` and `put` cases too, although f.txt and g.txt could be read: a bad
        // argument has to stop the run before an archive is created.
        EXPECT_FALSE(exists(zip)) << label;
    }
}

TEST_F(Tool, ListPrintsNamesInArchiveOrder) {
    // The names are deliberately out of order and dup.txt is written twice, which python allows
    // with a warning. A listing that sorted or merged names would differ from the expected text.
    archive(R"(
    z.writestr('b.txt', b'b')
    z.writestr('a/', b'')
    z.writestr('a/x.txt', b'x')
    z.writestr('dup.txt', b'1')
    z.writestr('dup.txt', b'2')
    z.writestr('with space.txt', b's')
)");
    Result r = deviva(dir, {"list", "a.zip"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "b.txt\na/\na/x.txt\ndup.txt\ndup.txt\nwith space.txt\n");
    EXPECT_EQ(r.err, "");
    // The count takes in the folder entry and both copies of dup.txt: b.txt, a/, a/x.txt, dup.txt,
    // dup.txt and "with space.txt" make 6.
    for (const char* option : {"--count", "-c"}) {
        r = deviva(dir, {"list", option, "a.zip"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "6\n");
    }
}

// A FIFO at the archive path is refused at once, no writer on it: a hang
// fails by the test's timeout.
TEST_F(Tool, ListOrExtractAMissingOrInvalidArchiveFails) {
    file("text.zip", "this is no archive");
    run("mkdir " + quote(dir / "folder.zip"));
#if defined(_WIN32)
    const bool fifo = false; // wine's open of a host FIFO waits for a writer
#else
    // Where mkfifo does not succeed, for example on a file system without FIFOs, the flag stays
    // false and the FIFO case is skipped instead of failing as a missing file.
    const bool fifo = run("mkfifo " + quote(dir / "fifo.zip")) == 0;
#endif
    const struct {
        const char* archive;
        const char* text;
    } cases[] = {
        {"missing.zip", "no archive could be opened there (no such file)"},
        {"text.zip", "no archive could be opened there (not readable, or no ZIP archive)"},
        {"folder.zip", "not a regular file (a folder)"},
        {"fifo.zip", "not a regular file (a FIFO)"},
    };
    for (const auto& c : cases)
        for (const char* command : {"list", "extract", "test"}) {
            // The std::string is needed for a comparison of text; == between two char pointers
            // would compare addresses.
            if (std::string(c.archive) == "fifo.zip" && !fifo)
                continue;
            const Result r = deviva(dir, {command, c.archive});
            EXPECT_EQ(r.code, 1) << command << " " << c.archive;
            EXPECT_EQ(r.out, "");
            // The whole of stderr is compared, so the three commands have to report an archive
            // that cannot be opened in the same words and add nothing after it.
            EXPECT_EQ(r.err,
                      std::string("deviva: ") + c.archive + ": cannot open: " + c.text + "\n");
        }
}

// ZIP times count in steps of two seconds from 1980 on, so the fixtures use even seconds to come
// back exactly. The dates include the first one possible, 1980-01-01, and one in 2040, past the
// range of a signed 32-bit time. The raw string hands python 'a\\win.txt' with both backslashes,
// which python reads as one.
TEST_F(Tool, ExtractWritesEveryEntryWithItsBytesAndTime) {
    archive(R"(
    z.writestr(zipfile.ZipInfo('top.txt', (2001, 9, 11, 9, 0, 0)), b'top\n')
    z.writestr(zipfile.ZipInfo('a/', (2020, 1, 1, 0, 0, 0)), b'')
    i = zipfile.ZipInfo('a/b/deflated.bin', (1980, 1, 1, 0, 0, 0))
    i.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(i, bytes(range(256)) * 300)
    z.writestr(zipfile.ZipInfo('a\\win.txt', (2040, 7, 1, 12, 30, 58)), b'win')
)");
    const Result r = deviva(dir, {"extract", "a.zip", "-d", "out"});
    EXPECT_EQ(r.code, 0) << r.err;
#if defined(_WIN32)
    // A backslash is Windows' own separator: the path keeps it (shown escaped).
    EXPECT_EQ(r.out, "out/top.txt\nout/a/\nout/a/b/deflated.bin\nout/a\\\\win.txt\n");
#else
    EXPECT_EQ(r.out, "out/top.txt\nout/a/\nout/a/b/deflated.bin\nout/a/win.txt\n");
#endif
    EXPECT_EQ(r.err, "");
    // Rebuilds what the fixture's `bytes(range(256)) * 300` wrote: 256 * 300 = 76800 bytes,
    // covering each byte value, so a text-mode conversion of line ends or zero bytes would show.
    std::string block;
    for (int i = 0; i < 300; ++i)
        for (int c = 0; c < 256; ++c)
            block += static_cast<char>(c);
    EXPECT_EQ(readFile(dir / "out/top.txt"), "top\n");
    // EXPECT_TRUE on the comparison keeps a failure from printing 76800 binary bytes, as EXPECT_EQ
    // would.
    EXPECT_TRUE(readFile(dir / "out/a/b/deflated.bin") == block);
    EXPECT_EQ(readFile(dir / "out/a/win.txt"), "win");
    EXPECT_EQ(mtimeOf(dir / "out/top.txt"), (LocalTime{2001, 9, 11, 9, 0, 0}));
    EXPECT_EQ(mtimeOf(dir / "out/a/b/deflated.bin"), (LocalTime{1980, 1, 1, 0, 0, 0}));
    EXPECT_EQ(mtimeOf(dir / "out/a/win.txt"), (LocalTime{2040, 7, 1, 12, 30, 58}));
    // The directory entry's time, though files were written into it after.
    EXPECT_EQ(mtimeOf(dir / "out/a"), (LocalTime{2020, 1, 1, 0, 0, 0}));
    // a/b/ has no entry of its own in the archive; extraction has to create it as the parent of
    // deflated.bin.
    EXPECT_EQ(listTree(dir / "out"), "a/\na/b/\na/b/deflated.bin\na/win.txt\ntop.txt\n");

    // The default folder is the current one; --quiet prints nothing.
    const Result quiet = deviva(dir, {"extract", "--quiet", "a.zip"});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    // The second run has no -d, so its files land in the tool's working folder, dir itself, and
    // are compared with those of the first run.
    EXPECT_EQ(readFile(dir / "a/b/deflated.bin"), readFile(dir / "out/a/b/deflated.bin"));
}

TEST_F(Tool, ExtractSelectsNamesAndFolders) {
    archive(R"(
    z.writestr('top.txt', b'top')
    z.writestr('a/', b'')
    z.writestr('a/x.txt', b'x')
    z.writestr('a/y/z.txt', b'z')
    z.writestr('ab.txt', b'ab')
)");
    // A name selects an exact entry or a whole folder, matched at a slash: "a" takes a/ and what
    // lies below it but not ab.txt, and "a/x" does not find a/x.txt. "a/y/" works though the
    // archive has no entry for that folder. Output follows the order of the arguments: the first
    // case prints a/x.txt before top.txt, which comes first in the archive.
    const struct {
        std::vector<std::string> names;
        const char* out;
        // A name that is not found makes the exit status 1, yet the names that are found are still
        // extracted, as top.txt is in the last case.
        int code;
        const char* err;
    } cases[] = {
        {{"a/x.txt", "top.txt"}, "o/a/x.txt\no/top.txt\n", 0, ""},
        {{"a"}, "o/a/\no/a/x.txt\no/a/y/z.txt\n", 0, ""},
        {{"a/y/"}, "o/a/y/z.txt\n", 0, ""},
        {{"nope.txt", "top.txt", "a/x"},
         "o/top.txt\n",
         1,
         "deviva: a.zip: nope.txt: not found in the archive\n"
         "deviva: a.zip: a/x: not found in the archive\n"},
    };
    for (const auto& c : cases) {
        // Removing the folder keeps files of an earlier case from meeting the time rule in this
        // one.
        run("rm -rf " + quote(dir / "o"));
        std::vector<std::string> args = {"extract", "a.zip", "-d", "o"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const Result r = deviva(dir, args);
        EXPECT_EQ(r.code, c.code) << c.names[0];
        EXPECT_EQ(r.out, c.out) << c.names[0];
        EXPECT_EQ(r.err, c.err) << c.names[0];
    }
    // --flat drops the folders of the entry's name, so a/y/z.txt becomes flat/z.txt with no folder
    // below flat.
    const Result flat = deviva(dir, {"extract", "a.zip", "-d", "flat", "--flat", "a/y/z.txt"});
    EXPECT_EQ(flat.code, 0);
    EXPECT_EQ(flat.out, "flat/z.txt\n");
    EXPECT_EQ(readFile(dir / "flat/z.txt"), "z");
}

// Two entries of one output file: with --flat one/report.txt and
// two/report.txt both land on o/report.txt, and the second is passed over
// (exit 0, said on stderr), never written over the first; a later run over
// the same folder replaces files as usual.
TEST_F(Tool, ExtractWritesOneFileOnceInARun) {
    archive(R"(
    z.writestr(zipfile.ZipInfo('one/report.txt', (2020, 1, 2, 3, 4, 6)), b'first')
    z.writestr(zipfile.ZipInfo('two/report.txt', (2020, 1, 2, 3, 4, 6)), b'second')
)");
    // Both entries carry the same time, and a file as old as its entry is replaced, so the time
    // rule alone would let the second overwrite the first. The second pass shows that the record
    // of written files lasts for one run: o/report.txt from the first pass is replaced, not called
    // a duplicate.
    for (int run = 0; run < 2; ++run) {
        const Result r = deviva(dir, {"extract", "a.zip", "-d", "o", "--flat"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "o/report.txt\n");
        EXPECT_EQ(r.err, "deviva: a.zip: two/report.txt: duplicate output, passed over (an "
                         "earlier entry was extracted to o/report.txt)\n");
        EXPECT_EQ(readFile(dir / "o/report.txt"), "first");
    }
}

// The entry's time is 2020-06-01 12:00. A file of exactly that time is replaced without an option;
// a newer or older one is kept unless the option for its own direction is given. The third case
// pins this down: --overwrite-older does not release a file from 2030.
TEST_F(Tool, ExtractKeepsFilesByTheTimeRule) {
    archive("    z.writestr(zipfile.ZipInfo('t.txt', (2020, 6, 1, 12, 0, 0)), b'entry')\n");
    const struct {
        LocalTime fileTime;
        const char* option;
        bool replaced;
        const char* notice;
    } cases[] = {
        {{2020, 6, 1, 12, 0, 0}, nullptr, true, ""},
        {{2030, 1, 1, 0, 0, 0},
         nullptr,
         false,
         "newer than the entry: o/t.txt (--overwrite-newer replaces it)"},
        {{2030, 1, 1, 0, 0, 0},
         "--overwrite-older",
         false,
         "newer than the entry: o/t.txt (--overwrite-newer replaces it)"},
        {{2030, 1, 1, 0, 0, 0}, "--overwrite-newer", true, ""},
        {{1990, 1, 1, 0, 0, 0},
         nullptr,
         false,
         "older than the entry: o/t.txt (--overwrite-older replaces it)"},
        {{1990, 1, 1, 0, 0, 0}, "--overwrite-older", true, ""},
    };
    for (const auto& c : cases) {
        // The file is written anew for each case, since a case that replaced it leaves the entry's
        // bytes and time behind.
        file("o/t.txt", "local", c.fileTime);
        std::vector<std::string> args = {"extract", "a.zip", "-d", "o"};
        // A null option means none is passed; building a std::string from a null pointer would be
        // undefined.
        if (c.option != nullptr)
            args.push_back(c.option);
        const Result r = deviva(dir, args);
        const std::string label = std::to_string(c.fileTime.year) + " " +
                                  (c.option != nullptr ? c.option : "(no option)");
        // A kept file is passed over by rule: no failure.
        EXPECT_EQ(r.code, 0) << label;
        EXPECT_EQ(readFile(dir / "o/t.txt"), c.replaced ? "entry" : "local") << label;
        EXPECT_EQ(r.out, c.replaced ? "o/t.txt\n" : "") << label;
        EXPECT_EQ(r.err, c.replaced ? std::string()
                                    : "deviva: a.zip: t.txt: kept: the existing file is " +
                                          std::string(c.notice) + "\n")
            << label;
        EXPECT_EQ(listTree(dir / "o"), "t.txt\n") << label; // no probe left behind
    }
}

// The fixture finds the data through the local header: the lengths of name and extra field lie at
// offsets 26 and 28, and the data starts at 30 + n + e. For bad.bin n is 7, so with e = 0 the
// changed byte is 537 after the header's start, index 500 of the data, where a '0' becomes 'X'.
// Sizes and structure stay valid, so the CRC alone gives the damage away.
TEST_F(Tool, ExtractReportsDamagedEntriesAsFailures) {
    // A stored entry whose data has one byte changed after writing: its CRC
    // no longer matches.
    archive(R"(
    z.writestr('good.txt', b'good')
    z.writestr('bad.bin', b'0123456789' * 100)
z = zipfile.ZipFile(out)
i = z.getinfo('bad.bin')
z.close()
with open(out, 'r+b') as f:
    f.seek(i.header_offset + 26)
    n, e = int.from_bytes(f.read(2), 'little'), int.from_bytes(f.read(2), 'little')
    f.seek(i.header_offset + 30 + n + e + 500)
    f.write(b'X')
)");
    Result r = deviva(dir, {"extract", "a.zip", "-d", "o"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "o/good.txt\n");
    EXPECT_TRUE(contains(r.err, "deviva: a.zip: bad.bin: not extracted: damaged entry")) << r.err;
    // Neither a partial bad.bin nor a temporary file may remain after the failed entry.
    EXPECT_EQ(listTree(dir / "o"), "good.txt\n");

    // Over an existing newer file the time rule keeps the file before the
    // entry is read: the notice says so, and `test` finds the damage.
    file("o/bad.bin", "local", {2030, 1, 1, 0, 0, 0});
    r = deviva(dir, {"extract", "a.zip", "-d", "o", "bad.bin"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "deviva: a.zip: bad.bin: kept: the existing file is newer than the entry: "
                     "o/bad.bin (--overwrite-newer replaces it)\n");
    EXPECT_EQ(readFile(dir / "o/bad.bin"), "local");
    // `test` does not look at files on disk, so it reads the entry's data and finds the damage
    // that the extraction above had no cause to meet.
    r = deviva(dir, {"test", "a.zip", "bad.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "deviva: a.zip: bad.bin: damaged entry")) << r.err;
    // With --overwrite-newer the time rule lets the entry through, and its data is read and fails.
    // The local file has to survive that, so it may be replaced only after the new content has
    // proved good.
    r = deviva(dir, {"extract", "a.zip", "-d", "o", "--overwrite-newer", "bad.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "deviva: a.zip: bad.bin: not extracted: damaged entry")) << r.err;
    EXPECT_EQ(readFile(dir / "o/bad.bin"), "local");
    EXPECT_EQ(listTree(dir / "o"), "bad.bin\ngood.txt\n");
}

TEST_F(Tool, ExtractRefusesNamesThatLeaveTheFolder) {
    archive(R"(
    z.writestr('../evil.txt', b'evil')
    z.writestr('/abs.txt', b'abs')
    z.writestr('C:drive.txt', b'drive')
    z.writestr('a/../../up.txt', b'up')
    z.writestr('ok.txt', b'ok')
)");
    // The destination is two levels deep so that an escape stays where the test can see it: from
    // o/p, both "../evil.txt" and "a/../../up.txt" would land in o. The second starts inside the
    // folder and leaves it only once its ".." parts are resolved.
    const Result r = deviva(dir, {"extract", "a.zip", "-d", "o/p"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "o/p/ok.txt\n");
    // The names are refused on each platform alike, including "C:drive.txt", which means a drive
    // only on Windows.
    for (const char* name : {"../evil.txt", "/abs.txt", "C:drive.txt", "a/../../up.txt"})
        EXPECT_TRUE(contains(r.err, "deviva: a.zip: " + std::string(name) +
                                        ": not extracted: the name would leave the "
                                        "destination folder\n"))
            << r.err;
    // Listing o rather than o/p is what catches a file written one level too high.
    EXPECT_EQ(listTree(dir / "o"), "p/\np/ok.txt\n");
    EXPECT_FALSE(exists(dir / "evil.txt"));
    EXPECT_FALSE(exists(dir / "up.txt"));
}

TEST_F(Tool, ExtractPassesOverWhatTheLibraryDoesNotExtract) {
    // PPMd-compressed, duplicate and symbolic-link entries are reported, no
    // failure; an empty entry is extracted.
    archive(R"(
    z.writestr('empty.txt', b'')
    zipfile._check_compression = lambda method: None  # PPMd's number (98) over stored bytes
    z.writestr('packed.txt', b'packed' * 100, compress_type=98)
    z.writestr('dup.txt', b'first')
    z.writestr('dup.txt', b'second')
    link = zipfile.ZipInfo('link', (2020, 6, 1, 12, 0, 0))
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, b'dup.txt')
)");
    // Passing an entry over counts as a rule and not as a failure, hence exit 0 with three notices
    // on stderr. Of the two dup.txt entries the first in the archive wins. The link entry is
    // marked by a Unix mode in the upper half of its external attributes, and nothing may be
    // created for it, not even a plain file holding the target's name.
    const Result r = deviva(dir, {"extract", "a.zip", "-d", "o"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "o/empty.txt\no/dup.txt\n");
    EXPECT_EQ(readFile(dir / "o/dup.txt"), "first");
    EXPECT_EQ(readFile(dir / "o/empty.txt"), "");
    EXPECT_TRUE(contains(r.err, "deviva: a.zip: packed.txt: passed over: compressed by a method "
                                "this library does not read"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "deviva: a.zip: dup.txt: duplicate name, passed over")) << r.err;
    EXPECT_TRUE(contains(r.err, "deviva: a.zip: link: passed over: a symbolic-link entry"))
        << r.err;
    EXPECT_EQ(listTree(dir / "o"), "dup.txt\nempty.txt\n");
}

TEST_F(Tool, ExtractFailsWhereAFileCannotBeWritten) {
    archive("    z.writestr('x.txt', b'x')\n    z.writestr('y.txt', b'y')\n");
    // A folder stands where the file x.txt has to go, a failure that does not depend on
    // permissions and so also happens when the tests run as root.
    run("mkdir -p " + quote(dir / "o/x.txt"));
    const Result r = deviva(dir, {"extract", "a.zip", "-d", "o"});
    EXPECT_EQ(r.code, 1);
    // The failure of one entry does not end the run: y.txt comes after x.txt and is still
    // extracted.
    EXPECT_EQ(r.out, "o/y.txt\n");
    EXPECT_EQ(r.err, "deviva: a.zip: x.txt: not extracted: the output file cannot be created: "
                     "o/x.txt\n");
}

TEST_F(Tool, AddNamesEntriesAsZipDoes) {
    photos();
    // Four spellings of one folder, the last an absolute path. The entry names leave out a leading
    // "./" or "/" and a trailing slash.
    const std::vector<std::string> paths = {"photos", "./photos", "photos/", dir / "photos"};
    for (const std::string& path : paths) {
        // Both archives have to go before each spelling: `add` refuses names already there, and
        // zip would update an old ref.zip and keep its entries.
        run("rm -f " + quote(zip) + " " + quote(dir / "ref.zip"));
        const Result r = deviva(dir, {"add", "a.zip", "-r", path});
        EXPECT_EQ(r.code, 0) << path << ": " << r.err;
        EXPECT_EQ(r.err, "") << path;
        // zip runs from the same folder with the same path as the tool, and -D leaves out folder
        // entries, which the tool does not write either. ASSERT stops the test here, since without
        // ref.zip the comparison below would mean nothing.
        ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -rDq ref.zip " +
                      quote(path)),
                  0);
        EXPECT_EQ(pythonNames(zip), pythonNames(dir / "ref.zip")) << path;
        // Names are printed in the order they are added while pythonNames sorts them, so the
        // output is sorted before the two are compared.
        EXPECT_EQ(sortLines(r.out), pythonNames(zip)) << path;
    }
    // A leading ".." is dropped, since extraction refuses such names.
    run("rm -f " + quote(zip) + " && mkdir -p " + quote(dir / "sub"));
    // Runs through the shell because the tool has to start in sub, not in dir, for
    // "../photos/2026" to point at the folder.
    EXPECT_EQ(run("cd " + quote(dir / "sub") + " && " + quote(DEVIVA_TOOL) +
                  " add ../a.zip -r ../photos/2026 >/dev/null"),
              0);
    EXPECT_EQ(pythonNames(zip), "photos/2026/b.bin\nphotos/2026/deep/c.txt\n");
}

TEST_F(Tool, AddStoresBytesAndTimesThatOthersRead) {
    photos();
    file("loose.txt", "loose", {2010, 10, 10, 10, 10, 10});
    const Result r = deviva(dir, {"add", "a.zip", "-r", "photos", "loose.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Paths are taken in the order given, so loose.txt stays last although it sorts before photos;
    // within a folder the names are sorted, 2026 before a.txt.
    EXPECT_EQ(r.out, "photos/2026/b.bin\nphotos/2026/deep/c.txt\nphotos/a.txt\nloose.txt\n");
    // Columns are name, size, compression method and time; 8 is ZIP's number for deflate, used
    // even for the file of one byte. The closing line says that python found no damaged entry.
    EXPECT_EQ(pythonEntries(zip), "photos/2026/b.bin 50003 8 2026-01-02 03:04:06\n"
                                  "photos/2026/deep/c.txt 1 8 1999-12-31 23:59:58\n"
                                  "photos/a.txt 7 8 2024-05-01 10:00:02\n"
                                  "loose.txt 5 8 2010-10-10 10:10:10\n"
                                  "bad entry: None\n");
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);

    // Round trip through the tool: the same tree, bytes and times.
    const Result back = deviva(dir, {"extract", "a.zip", "-d", "back"});
    EXPECT_EQ(back.code, 0) << back.err;
    // diff -r compares names and content but not times, so the time of one nested file is checked
    // separately.
    EXPECT_EQ(run("diff -r " + quote(dir / "photos") + " " + quote(dir / "back/photos")), 0);
    EXPECT_EQ(mtimeOf(dir / "back/photos/2026/deep/c.txt"), (LocalTime{1999, 12, 31, 23, 59, 58}));
}

TEST_F(Tool, AddAddsToAnExistingArchiveAndNewReplacesIt) {
    archive("    z.writestr('old.txt', b'old')\n");
    file("f.txt", "f");
    file("g.txt", "g");
    Result r = deviva(dir, {"add", "a.zip", "f.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(pythonNames(zip), "f.txt\nold.txt\n");

    // A name already there is not added twice; the rest is.
    r = deviva(dir, {"add", "a.zip", "f.txt", "g.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "g.txt\n");
    EXPECT_EQ(r.err, "deviva: a.zip: f.txt: already in the archive, not added (--new rewrites "
                     "the archive)\n");
    // The refused f.txt does not undo the run: g.txt is in the archive even though the exit status
    // is 1.
    EXPECT_EQ(pythonNames(zip), "f.txt\ng.txt\nold.txt\n");

    r = deviva(dir, {"add", "--new", "a.zip", "g.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    // With --new the old entries are gone, not merged: f.txt and old.txt are missing though they
    // were there a moment ago.
    EXPECT_EQ(pythonNames(zip), "g.txt\n");
    EXPECT_EQ(listTree(dir.path()), "a.zip\nf.txt\ng.txt\n"); // no temporary file left
}

TEST_F(Tool, AddLevelsAndNames) {
    file("same.txt", std::string(100000, 'a'));
    file("photos/x.jpg", std::string(100000, 'x'));
    // How python sees each entry: its name, size, and whether its bytes were
    // stored as they are or compressed to a small fraction.
    const struct {
        // The later of --store and --level wins, so `--store --level 1` compresses. --as gives a
        // single file its full name and replaces the top folder's name under -r: photos/x.jpg
        // becomes pics/x.jpg. The .jpg is compressed like any other file, with no exception for
        // its extension.
        std::vector<std::string> args;
        const char* entries;
    } cases[] = {
        {{"--store", "same.txt"}, "same.txt 100000 stored\n"},
        {{"--level", "9", "same.txt"}, "same.txt 100000 small\n"},
        {{"same.txt"}, "same.txt 100000 small\n"},
        {{"--store", "--level", "1", "same.txt"}, "same.txt 100000 small\n"},
        {{"--level=0", "--as", "dir/other.txt", "same.txt"}, "dir/other.txt 100000 stored\n"},
        {{"-r", "--as", "pics", "photos"}, "pics/x.jpg 100000 small\n"},
    };
    for (const auto& c : cases) {
        run("rm -f " + quote(zip));
        std::vector<std::string> args = {"add", "a.zip"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = deviva(dir, args);
        EXPECT_EQ(r.code, 0) << c.entries << r.err;
        // 100000 equal letters deflate to far less than 1000 bytes, which leaves a wide gap
        // between "small" and "stored". A size between the two prints '?', which matches none of
        // the cases.
        EXPECT_EQ(python(R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    kind = 'stored' if i.compress_size >= i.file_size else 'small' if i.compress_size < 1000 else '?'
    print(i.filename, i.file_size, kind)
)",
                         zip),
                  c.entries);
    }
}

// A file or text of 4 MiB and more is deflated on --threads N threads, on
// every core without it: the archives read back whole through python and
// unzip, --threads 1 gives other bytes than more threads (one thread's
// stream), and no option gives what as many threads as cores give (blocks
// do not depend on the count).
TEST_F(Tool, AddAndPutDeflateLargeEntriesOnThreads) {
    // 3 MiB that hardly compress and 2 MiB of one letter make 5 MiB, 5242880 bytes: above the 4
    // MiB from which threads are used, and with both kinds of data in one stream.
    const std::string bytes =
        pseudoRandom(5 << 20, 61).substr(0, 3 << 20) + std::string(2 << 20, 'z');
    file("big.bin", bytes);
    // hardware_concurrency may return 0 when the number of cores is unknown; that counts as one
    // core here.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One argument list serves both commands: for `add` big.bin is the PATH to read, for `put` it
    // is the entry's NAME, and with no TEXT given the content comes from standard input, where the
    // same bytes are passed.
    for (const std::string command : {"add", "put"}) {
        SCOPED_TRACE(command);
        std::map<std::string, std::string> archives; // by --threads value, "" for none
        for (const std::string threads : {"1", "3", ""}) {
            std::vector<std::string> args = {command, "a.zip"};
            if (!threads.empty())
                args.insert(args.end(), {"--threads", threads});
            args.push_back("big.bin");
            // Without this the second round would be refused, as big.bin would already be in the
            // archive.
            run("rm -f " + quote(zip));
            const Result r = deviva(dir, args, bytes);
            EXPECT_EQ(r.code, 0) << threads << r.err;
            EXPECT_TRUE(contains(pythonEntries(zip), "big.bin 5242880 8 ")) << threads;
            EXPECT_TRUE(contains(pythonEntries(zip), "bad entry: None")) << threads;
            EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0) << threads;
            archives[threads] = readFile(zip);
        }
        EXPECT_NE(archives["1"], archives["3"]);
        // On a machine with eight cores the default has to give the same bytes as 3 threads; on a
        // single core it has to give those of --threads 1. Whole archives are compared, entry
        // times included, so big.bin is written once, before the loops.
        EXPECT_EQ(archives[""], archives[cores > 1 ? "3" : "1"]);
    }
}

TEST_F(Tool, AddReportsWhatItCannotAdd) {
    file("f.txt", "f");
    file("text.zip", "no archive");
    file("photos/a.txt", "a");
#if defined(_WIN32)
    // No FIFO: wine opens a host FIFO as a file, and the open waits for a writer.
    const char* const fifoNotice = "";
#else
    // The fifo case below expects its notice, so the test stops here if the FIFO cannot be made.
    ASSERT_EQ(run("mkfifo " + quote(dir / "photos/fifo")), 0);
    const char* const fifoNotice = "deviva: a.zip: photos/fifo: cannot add photos/fifo: the source "
                                   "is not a regular file, passed over\n";
#endif
#if defined(_WIN32)
    const int noSuchFile = 3; // ERROR_PATH_NOT_FOUND
#else
    // The expected text is built from the system's own message for this code, so it follows the
    // platform's wording instead of fixing one here. That is also why the err field below is a
    // std::string and not a literal.
    const int noSuchFile = ENOENT;
#endif
    const struct {
        std::vector<std::string> args;
        int code;
        const char* out;
        std::string err;
        // False where no entry could be added: an archive that would be empty is not left behind.
        // A missing path named on the command line makes the exit status 1 even if other files
        // were added, while a FIFO met inside a folder is passed over with exit 0.
        bool archiveExists;
    } cases[] = {
        {{"add", "a.zip", "f.txt", "missing.txt"},
         1,
         "f.txt\n",
         "deviva: a.zip: missing.txt: no such file or folder\n",
         true},
        {{"add", "a.zip", "missing.txt"},
         1,
         "",
         "deviva: a.zip: missing.txt: no such file or folder\n"
         "deviva: a.zip: nothing added: no file to add\n",
         false},
        {{"add", "a.zip", "-r", "photos"}, 0, "photos/a.txt\n", fifoNotice, true},
        {{"add", "no/such/dir/a.zip", "f.txt"},
         1,
         "",
         "deviva: no/such/dir/a.zip: cannot create: a temporary file or copy cannot be made "
         "beside it (" +
             std::system_category().message(noSuchFile) + ")\n",
         false},
    };
    for (const auto& c : cases) {
        run("rm -f " + quote(zip));
        const Result r = deviva(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.err;
        EXPECT_EQ(r.out, c.out) << c.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(exists(zip), c.archiveExists) << c.err;
    }
    // A file that holds no archive is not added to, and left as it was.
    const Result r = deviva(dir, {"add", "text.zip", "f.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "deviva: text.zip: cannot add to it: no archive could be opened there (not "
                     "readable, or no ZIP archive; --new replaces it)\n");
    // The refusal has to come before anything is written to the file.
    EXPECT_EQ(readFile(dir / "text.zip"), "no archive");
}

TEST_F(Tool, AddPassesOverTheArchiveItself) {
    file("f.txt", "f");
    // This first run creates a.zip inside the folder that is then added as ".", so the second run
    // meets its own archive while walking the tree.
    EXPECT_EQ(deviva(dir, {"add", "a.zip", "f.txt"}).code, 0);
    file("g.txt", "g");
    const Result r = deviva(dir, {"add", "a.zip", "-r", "."});
    EXPECT_EQ(r.code, 1); // f.txt is already there
#if defined(_WIN32)
    // The tool prints a backslash escaped, as two; in the source literal each of those is doubled
    // again.
    const char* const itself = ".\\\\a.zip: the archive itself, passed over"; // ".\\a.zip", escaped
#else
    const char* const itself = "./a.zip: the archive itself, passed over";
#endif
    EXPECT_TRUE(contains(r.err, itself)) << r.err;
    EXPECT_TRUE(contains(r.out, "g.txt\n")) << r.out;
    // Adding the archive to itself would store a copy of it taken while it was being changed.
    EXPECT_FALSE(contains(pythonNames(zip), "a.zip")) << pythonNames(zip);
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);
}

TEST_F(Tool, PutStoresTextFromTheArgumentOrStandardInput) {
    Result r = deviva(dir, {"put", "a.zip", "notes/arg.txt", "from the argument"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    // With no TEXT argument the content is read from standard input; a TEXT of "-" below means the
    // same.
    r = deviva(dir, {"put", "a.zip", "stdin.txt"}, "from standard input\n");
    EXPECT_EQ(r.code, 0) << r.err;
    r = deviva(dir, {"put", "a.zip", "dash.txt", "-"}, "dash\n");
    EXPECT_EQ(r.code, 0) << r.err;
    // "--" ends the options, so "-n" is taken as the text to store and not refused as an unknown
    // option.
    r = deviva(dir, {"put", "a.zip", "--", "minus.txt", "-n"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The sizes are those of the texts with nothing added: "from the argument" has 17 bytes, "from
    // standard input" with its line end 20, "-n" 2. The four entries are expected to carry one
    // fixed time, not the moment of the run.
    EXPECT_EQ(pythonEntries(zip), "notes/arg.txt 17 8 2001-09-11 09:00:00\n"
                                  "stdin.txt 20 8 2001-09-11 09:00:00\n"
                                  "dash.txt 5 8 2001-09-11 09:00:00\n"
                                  "minus.txt 2 8 2001-09-11 09:00:00\n"
                                  "bad entry: None\n");
    // Written through sys.stdout.buffer, so the bytes reach the comparison without any conversion
    // of encoding or line ends.
    EXPECT_EQ(python("import sys, zipfile; "
                     "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read('stdin.txt'))",
                     zip),
              "from standard input\n");

    r = deviva(dir, {"put", "a.zip", "dash.txt", "again"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "deviva: a.zip: dash.txt: already in the archive, not added\n");
    // An empty TEXT argument is content, not a missing one: it does not fall back to standard
    // input but is refused, and new.zip is not created for it.
    r = deviva(dir, {"put", "new.zip", "empty.txt", ""});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, "deviva: new.zip: empty.txt: not added: the content is empty"))
        << r.err;
    EXPECT_FALSE(exists(dir / "new.zip"));
    EXPECT_EQ(pythonNames(zip), "dash.txt\nminus.txt\nnotes/arg.txt\nstdin.txt\n");
}

TEST_F(Tool, ProgressLineOnlyOnATerminal) {
#if defined(_WIN32)
    GTEST_SKIP() << "wine draws its own console on a terminal (cursor escapes around every "
                    "character)";
#endif
    for (int i = 0; i < 12; ++i)
        file("many/f" + std::to_string(i) + ".txt", std::string(1000, 'x'));
    // Runs the tool with stderr on a pseudo-terminal and prints what it got.
    const std::string onTerminal = std::string(DEVIVA_TEST_PYTHON) + " -c " +
                                   quote(std::string(onTerminalPython) + R"(
import sys
data, status = on_terminal(sys.argv[1:], False)
sys.stdout.write(data.decode())
sys.exit(status)
)") + " " + quote(DEVIVA_TOOL) + " ";
    const std::string in = "cd " + quote(dir.path()) + " && ";
    std::string shown = output(in + onTerminal + "add a.zip -r many");
    // 12 files of 1000 bytes are 12000 bytes; divided by 1024 that is 11.72, shown as 11.7 KiB.
    EXPECT_TRUE(contains(shown, "deviva: add 12/12 entries, 11.7 KiB")) << shown;
    shown = output(in + onTerminal + "extract a.zip -d o");
    EXPECT_TRUE(contains(shown, "deviva: extract 12/12 entries, 11.7 KiB")) << shown;
    EXPECT_EQ(output(in + onTerminal + "extract --quiet a.zip -d q"), "");
    // A handful of entries, or stderr not a terminal: no progress line.
    EXPECT_EQ(output(in + onTerminal + "extract a.zip -d few many/f1.txt many/f2.txt"), "");
    // Twelve entries are enough for a progress line, as the terminal run showed, so the empty
    // stderr here is due to its not being a terminal.
    const Result r = deviva(dir, {"extract", "a.zip", "-d", "p"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
}

// Adding to an archive on a full disk (a file-size limit, the tool killed by
// SIGXFSZ or seeing its writes fail) leaves the archive byte for byte; a tool
// whose writes fail leaves no temporary file either: when every file failed it
// abandons the archive rather than finishing it. With room, the same add
// succeeds.
TEST_F(Tool, AddOnAFullDiskLeavesTheArchiveAsItWas) {
    archive("    for i in range(5):\n"
            "        z.writestr('e%d.txt' % i, 'entry %d' % i * 100, zipfile.ZIP_DEFLATED)\n");
    // Pseudo-random bytes do not deflate, so the new archive needs about 2000000 bytes. A unit of
    // `ulimit -f` is 512 or 1024 bytes depending on the shell, so 1000 units are at most 1024000
    // bytes and the write has to fail in either.
    file("big.bin", pseudoRandom(2000000, 9));
    const std::string before = readFile(zip);
    // The redirections go to io, not to dir, where the two files would show up in the listings of
    // dir below.
    const std::string add =
        quote(DEVIVA_TOOL) + " add a.zip big.bin >" + quote(io / "out") + " 2>" + quote(io / "err");
    // With the signal at its default the tool is killed when it reaches the limit. An ignored
    // signal stays ignored in the program the shell starts, so in the second round the write
    // returns an error that the tool can handle.
    for (const char* signal : {"", "trap '' XFSZ; "}) {
        const int code =
            run("cd " + quote(dir.path()) + " && " + signal + "ulimit -f 1000 && " + add);
        EXPECT_NE(code, 0) << signal;
        EXPECT_TRUE(readFile(zip) == before) << signal;
        if (*signal == '\0') {
            // Killed: at most the library's temporary file is left.
            const std::string left = listTree(dir.path());
            // A dot sorts before letters, so a leftover temporary file heads the listing and a
            // prefix test is enough to find it.
            EXPECT_TRUE(left == "a.zip\nbig.bin\n" || left.rfind(".deviva-", 0) == 0) << left;
            // The pattern stands outside the quotes so that the shell expands it. The leftover has
            // to go before the next round, which expects a listing without one.
            run("rm -f " + quote(dir.path()) + "/.deviva-*");
        } else {
            EXPECT_EQ(listTree(dir.path()), "a.zip\nbig.bin\n") << signal;
            EXPECT_TRUE(contains(readFile(io / "err"), "big.bin: cannot add"))
                << readFile(io / "err");
            EXPECT_FALSE(contains(readFile(io / "err"), "cannot finish")) << readFile(io / "err");
        }
    }
    // 100000 units are at least 51200000 bytes, ample for the archive. The limit is set in the
    // command's own shell, so the lower one of the earlier rounds does not carry over.
    EXPECT_EQ(run("cd " + quote(dir.path()) + " && ulimit -f 100000 && " + add), 0);
    EXPECT_EQ(pythonNames(zip), "big.bin\ne0.txt\ne1.txt\ne2.txt\ne3.txt\ne4.txt\n");
    EXPECT_EQ(listTree(dir.path()), "a.zip\nbig.bin\n");
}

} // namespace
