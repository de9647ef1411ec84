// copyFromZip: lookup, output paths, the time rule, refused names, and the
// promise that a damaged entry never replaces a file.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "support/testing.h"

using namespace testing_support;

namespace {

// Fixture for the copyFromZip tests. gtest builds a new object for each test, so no test sees
// files left by another. A test first fills zip through archive() and then opens a reRuvOzoz on
// it, since the archive must exist before the reader does.
class Extraction : public ::testing::Test {
  protected:
    // DOS times in a ZIP carry no zone. Setting one here makes the expected local times, and the
    // stamps compared with them, independent of the machine's own zone.
    TimeZone zone{"Europe/Berlin"};
    // Must stay declared before zip and dest: members are initialised in declaration order, and
    // both initialisers use dir.
    TempDir dir;
    std::string zip = dir / "a.zip";
    // Only the path is set; the directory is not made. Several tests rely on this and check that a
    // refused extraction leaves dest absent, so a test that needs it beforehand runs mkdir itself.
    std::string dest = dir / "dest";

    // An archive made by python's zipfile from the lines of a `with` block
    // that has `z` open for writing.
    void archive(const std::string& body) {
        // The `with` header is put in front of body, so the lines of body must be indented as its
        // block. The scripts also count on pythonZip to supply `out` and the zipfile module.
        pythonZip(zip, "with zipfile.ZipFile(out, 'w') as z:\n" + body);
    }
};

// The byte pattern shifts as it goes: bytes 256 apart differ, because i * 7 repeats modulo 256
// while i // 251 has grown by one or two. A block that is dropped, repeated or misplaced therefore
// changes the content.
TEST_F(Extraction, ExtractsExactBytesAndStoredTimes) {
    archive(R"(
    data = bytes((i * 7 + i // 251) % 256 for i in range(700000))
    z.writestr(zipfile.ZipInfo('stored.bin', (2001, 9, 11, 9, 0, 0)), data)
    i = zipfile.ZipInfo('deep/er/deflated.bin', (1980, 1, 1, 0, 0, 0))
    i.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(i, data * 3)
    i = zipfile.ZipInfo('future.txt', (2040, 7, 1, 12, 30, 58))
    i.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(i, b'2040')
    z.writestr(zipfile.ZipInfo('last.txt', (2107, 12, 31, 23, 59, 58)), b'2107')
    z.writestr(zipfile.ZipInfo('winter.txt', (2023, 1, 15, 8, 0, 2)), b'w')
    z.writestr(zipfile.ZipInfo('change.txt', (2023, 3, 26, 1, 59, 58)), b'c')
)");
    std::string data;
    // Must match the Python formula above byte for byte. For i = 251 both give (1757 + 1) % 256 =
    // 222.
    for (int i = 0; i < 700000; ++i)
        data += static_cast<char>((i * 7 + i / 251) % 256);
    // The dates probe the limits of the DOS fields: 1980-01-01 is the first day they hold and
    // 2107-12-31 23:59:58 the last moment. 2040 lies past the range of a signed 32-bit time_t.
    // change.txt is two seconds before Berlin's clocks jump from 02:00 to 03:00. Seconds are even
    // because DOS counts in steps of two.
    const struct {
        const char* name;
        std::string bytes;
        LocalTime time;
    } cases[] = {
        {"stored.bin", data, {2001, 9, 11, 9, 0, 0}},
        {"deep/er/deflated.bin", data + data + data, {1980, 1, 1, 0, 0, 0}},
        {"future.txt", "2040", {2040, 7, 1, 12, 30, 58}},
        {"last.txt", "2107", {2107, 12, 31, 23, 59, 58}},
        {"winter.txt", "w", {2023, 1, 15, 8, 0, 2}},
        {"change.txt", "c", {2023, 3, 26, 1, 59, 58}},
    };
    // One reader serves all the rows, so later rows also show that an earlier extraction left it
    // usable.
    reRuvOzoz reader(zip);
    for (const auto& c : cases) {
        std::string outPath;
        // Both overwrite flags can be false, because no output file exists yet.
        ASSERT_TRUE(reader.copyFromZip(c.name, dest, true, false, false, outPath)) << c.name;
        EXPECT_EQ(outPath, dest + "/" + c.name);
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to 2.1 million bytes.
        EXPECT_TRUE(readFile(outPath) == c.bytes) << c.name;
        EXPECT_EQ(mtimeOf(outPath), c.time) << c.name;
    }
    EXPECT_TRUE(reader.is_open());
}

TEST_F(Extraction, ExtractsInfoZipArchivesExactly) {
    const std::string src = dir / "src";
    // touch runs after both files are written and before zip reads them, so the archive records
    // the chosen time. Its seconds are even, so the DOS fields can hold it exactly too. The random
    // file hardly compresses, while the number list compresses well.
    ASSERT_EQ(run("mkdir -p " + src + "/sub && head -c 300000 /dev/urandom > " + src +
                  "/sub/random.bin && seq 1 50000 > " + src + "/lines.txt && touch -d " +
                  "'2019-05-04 03:02:00' " + src + "/lines.txt " + src + "/sub/random.bin && cd " +
                  src + " && " + DEVIVA_TEST_ZIP + " -qr " + zip + " lines.txt sub"),
              0);
    reRuvOzoz reader(zip);
    for (const char* name : {"lines.txt", "sub/random.bin"}) {
        std::string outPath;
        ASSERT_TRUE(reader.copyFromZip(name, dest, true, false, false, outPath)) << name;
        EXPECT_TRUE(readFile(outPath) == readFile(src + "/" + name)) << name;
        // zip's extended timestamp gives the source's very second.
        EXPECT_EQ(statOf(outPath).st_mtime, statOf(src + "/" + name).st_mtime) << name;
#if !defined(_WIN32)
        // Windows shows that summer second with the offset in force now: an
        // hour off the DOS fields in winter.
        EXPECT_EQ(mtimeOf(outPath), (LocalTime{2019, 5, 4, 3, 2, 0})) << name;
#endif
    }
}

TEST_F(Extraction, OutputPathFollowsDestDirAndKeepPath) {
    // Four backslashes here are two in the Python literal and one in the entry's name.
    archive("    z.writestr('a/b.txt', 'ab')\n    z.writestr('dir\\\\y.bin', 'y')\n");
#if defined(_WIN32)
    const std::string keptBackslash = "out/x/dir\\y.bin"; // Windows' own separator stays
#else
    // With the path kept, the backslash in the name acts as a directory separator and comes out as
    // a slash.
    const std::string keptBackslash = "out/x/dir/y.bin";
#endif
    // destDir is joined with a slash unless it already ends in a slash or backslash, so "out/"
    // gains no second one and "out\" gives "out\b.txt". An empty destDir adds nothing. Without
    // keepPath, what follows the last slash or backslash of the name is used: "dir\y.bin" becomes
    // "y.bin".
    const struct {
        std::string destDir;
        const char* name;
        bool keepPath;
        std::string outPath;
    } cases[] = {
        {"out", "a/b.txt", true, "out/a/b.txt"},   {"out/", "a/b.txt", true, "out/a/b.txt"},
        {"out", "a/b.txt", false, "out/b.txt"},    {"out\\", "a/b.txt", false, "out\\b.txt"},
        {"", "a/b.txt", false, "b.txt"},           {"out/x", "dir\\y.bin", true, keptBackslash},
        {"out", "dir\\y.bin", false, "out/y.bin"},
    };
    reRuvOzoz reader(zip);
    for (const auto& c : cases) {
        // A new directory per row, so that the exists check below cannot be met by an earlier
        // row's file: the first two rows both produce out/a/b.txt. cwd is declared after work and
        // is therefore destroyed before it.
        TempDir work;
        const WorkingDirectory cwd(work.path());
        std::string outPath;
        EXPECT_TRUE(reader.copyFromZip(c.name, c.destDir, c.keepPath, false, false, outPath))
            << c.destDir << " " << c.name;
        EXPECT_EQ(outPath, c.outPath);
        EXPECT_TRUE(exists(work.path() + "/" + c.outPath)) << c.outPath;
    }
}

TEST_F(Extraction, EmptyDestDirCreatesNoDirectories) {
    archive("    z.writestr('sub/dir/f.txt', 'f')\n");
    reRuvOzoz reader(zip);
    const WorkingDirectory cwd(dir.path());
    std::string outPath;
    // Fails because sub/dir is missing and an empty destDir means that no directories are made.
    // outPath is still set, as the name itself was accepted. Once mkdir has run, the same call
    // succeeds.
    EXPECT_FALSE(reader.copyFromZip("sub/dir/f.txt", "", true, false, false, outPath));
    EXPECT_EQ(outPath, "sub/dir/f.txt");
    EXPECT_FALSE(exists(dir / "sub"));
    ASSERT_EQ(run("mkdir -p " + dir.path() + "/sub/dir"), 0);
    EXPECT_TRUE(reader.copyFromZip("sub/dir/f.txt", "", true, false, false, outPath));
    EXPECT_EQ(readFile(dir / "sub/dir/f.txt"), "f");
}

TEST_F(Extraction, FindsTheFirstEntryOfANameExactly) {
    archive(R"(
    z.writestr('Dup.txt', 'first')
    z.writestr('Dup.txt', 'second')
    z.writestr('d/' + 'n' * 200 + '/' + 'f' * 200, 'long name')
)");
    reRuvOzoz reader(zip);
    // A marker value: a lookup that finds no entry must leave outPath as it was.
    std::string outPath = "unchanged";
    // Near misses of Dup.txt: other case, a cut name, a trailing space, and the empty name. Lookup
    // neither folds case, trims nor matches a prefix.
    for (const char* other : {"dup.txt", "DUP.TXT", "Dup.tx", "Dup.txt ", "missing", ""}) {
        EXPECT_FALSE(reader.copyFromZip(other, dest, true, true, true, outPath)) << other;
        EXPECT_EQ(outPath, "unchanged");
    }
    EXPECT_FALSE(exists(dest));
    ASSERT_TRUE(reader.copyFromZip("Dup.txt", dest, true, false, false, outPath));
    EXPECT_EQ(readFile(outPath), "first");
    // 2 + 200 + 1 + 200 = 403 characters, while each component stays at 200, within the 255 that
    // common file systems allow for one name.
    const std::string longName = "d/" + std::string(200, 'n') + "/" + std::string(200, 'f');
    // The output path passes MAX_PATH (260): Windows takes it too.
    ASSERT_TRUE(reader.copyFromZip(longName, dest, true, false, false, outPath));
    EXPECT_EQ(readFile(dest + "/" + longName), "long name");
}

TEST_F(Extraction, EntriesThatCannotBeExtractedCreateNothing) {
    archive(R"(
    z.writestr('folder/', '')
    zipfile._check_compression = lambda method: None  # PPMd's number (98) over stored bytes
    z.writestr(zipfile.ZipInfo('ppmd.txt'), b'PPMd data' * 100, 98)
)");
    // An encrypted entry, made by Info-ZIP.
    writeFile(dir / "secret.txt", "secret");
    // zip adds to the archive that python already wrote, so this must come after archive(). The
    // size check below confirms that all three entries are there.
    ASSERT_EQ(
        run("cd " + dir.path() + " && " + DEVIVA_TEST_ZIP + " -q -P pw " + zip + " secret.txt"), 0);
    reRuvOzoz reader(zip);
    ASSERT_EQ(reader.size(), 3u);
    // These refusals come from the entry itself, before an output path is chosen, so outPath keeps
    // its marker. That differs from an output that cannot be created, where outPath is set.
    const std::pair<const char*, doRaz::reason> cases[] = {
        {"folder/", doRaz::reason::directoryEntry},
        {"ppmd.txt", doRaz::reason::unsupportedMethod},
        {"secret.txt", doRaz::reason::encrypted}};
    for (const auto& [name, why] : cases) {
        // Both overwrite flags are true in the call below, so the time rule cannot be what refuses
        // the entry.
        for (bool keepPath : {true, false}) {
            std::string outPath = "unchanged";
            EXPECT_FALSE(reader.copyFromZip(name, dest, keepPath, true, true, outPath)) << name;
            EXPECT_EQ(outPath, "unchanged") << name;
            EXPECT_EQ(reader.lastReason(), why) << name;
        }
    }
    EXPECT_FALSE(exists(dest));
}

TEST_F(Extraction, NamesThatWouldLeaveDestDirAreRefused) {
    archive(R"(
    for name in ['../evil.txt', 'a/../../evil.txt', '..\\evil.txt', 'a\\..\\..\\evil.txt',
                 '/abs/evil.txt', '\\abs\\evil.txt', 'C:evil.txt', 'c:/evil.txt', 'a/..',
                 'x/', 'x/..', 'x/.', '.', './ok.txt', 'a..b.txt', '..a', 'a/./b.txt']:
        z.writestr(zipfile.ZipInfo(name), b'payload')
)");
    // One level below dest, so that a name climbing out by one step, such as "../evil.txt", would
    // land in dest. That is still inside the temporary directory, where the listings and the find
    // below would show it.
    const std::string inner = dest + "/inner";
    // With the path kept, a ".." component, a leading separator or a drive prefix is refused,
    // while "." components and dots within a name pass. Without it only the last component
    // matters: "../evil.txt" is accepted, but "a/.." leaves "..", "x/" leaves nothing and "x/."
    // leaves ".", which are refused.
    const struct {
        const char* name;
        bool keepPath;
        bool allowed;
    } cases[] = {
        {"../evil.txt", true, false},
        {"../evil.txt", false, true},
        {"a/../../evil.txt", true, false},
        {"..\\evil.txt", true, false},
        {"a\\..\\..\\evil.txt", true, false},
        {"/abs/evil.txt", true, false},
        {"\\abs\\evil.txt", true, false},
        {"C:evil.txt", true, false},
        {"C:evil.txt", false, true},
        {"c:/evil.txt", true, false},
        {"a/..", true, false},
        {"a/..", false, false},
        {"x/", false, false},
        {"x/..", false, false},
        {"x/.", false, false},
        {".", false, false},
        {"./ok.txt", true, true},
        {"a..b.txt", true, true},
        {"..a", true, true},
        {"a/./b.txt", true, true},
    };
    reRuvOzoz reader(zip);
    for (const auto& c : cases) {
        // Taken anew for each row, because the accepted rows add files.
        const std::string before = listTree(dir.path());
        std::string outPath = "unchanged";
        const bool done = reader.copyFromZip(c.name, inner, c.keepPath, true, true, outPath);
        EXPECT_EQ(done, c.allowed) << c.name << " keepPath " << c.keepPath;
        if (!c.allowed) {
            EXPECT_EQ(outPath, "unchanged") << c.name;
            EXPECT_EQ(listTree(dir.path()), before) << c.name;
        } else {
            // The slash is part of the comparison, so a sibling whose name merely begins with
            // "inner" would not pass.
            EXPECT_EQ(outPath.compare(0, inner.size() + 1, inner + "/"), 0) << outPath;
            EXPECT_EQ(readFile(outPath), "payload");
        }
    }
    // Whatever was written stayed inside the destination.
    for (const std::string& line : {std::string("a.zip"), std::string("dest/")})
        EXPECT_NE(listTree(dir.path()).find(line), std::string::npos);
    // find prints evil* files outside dest/inner, and test -z succeeds only when it printed none.
    EXPECT_EQ(run("cd " + dir.path() +
                  " && test -z \"$(find . -name 'evil*' -not -path './dest/inner/*')\""),
              0);
}

// The time rule: an existing file is replaced when its time equals the entry's,
// when it is older and overwriteOlder is set, or newer and overwriteNewer is set.
TEST_F(Extraction, TimeRuleDecidesWhetherAnExistingFileIsReplaced) {
    archive("    z.writestr(zipfile.ZipInfo('f.txt', (2010, 6, 15, 12, 0, 0)), 'entry')\n");
    const LocalTime entry{2010, 6, 15, 12, 0, 0};
    const LocalTime older{2009, 1, 1, 0, 0, 0};
    const LocalTime newer{2011, 1, 1, 0, 0, 0};
    // The flags describe the existing file: overwriteNewer permits replacing one newer than the
    // entry and does nothing for an older one, so {older, true, false} keeps it. Equal times
    // replace with both flags false.
    const struct {
        LocalTime existing;
        bool overwriteNewer, overwriteOlder, replaced;
    } cases[] = {
        {entry, false, false, true}, {entry, true, true, true},   {older, false, false, false},
        {older, false, true, true},  {older, true, false, false}, {newer, false, false, false},
        {newer, true, false, true},  {newer, false, true, false}, {newer, true, true, true},
    };
    reRuvOzoz reader(zip);
    const std::string target = dest + "/f.txt";
    ASSERT_EQ(run("mkdir -p " + dest), 0);
    for (const auto& c : cases) {
        // Both bytes and time are reset for each row, since a replacing row changes them. The time
        // is set after the write, because writing updates it.
        writeFile(target, "existing");
        setMtime(target, c.existing);
        std::string outPath;
        EXPECT_EQ(
            reader.copyFromZip("f.txt", dest, true, c.overwriteNewer, c.overwriteOlder, outPath),
            c.replaced);
        // outPath is set even when the time rule keeps the existing file, so it does not tell
        // whether anything was written; the return value does.
        EXPECT_EQ(outPath, target);
        EXPECT_EQ(readFile(target), c.replaced ? "entry" : "existing");
        EXPECT_EQ(mtimeOf(target), c.replaced ? entry : c.existing);
    }
    // Nothing but the target remains, so neither a kept nor a replaced file leaves a temporary one
    // beside it.
    EXPECT_EQ(listTree(dest), "f.txt\n");
}

TEST_F(Extraction, ReplacedFileKeepsItsModeAndNewFileGetsTheUmasksMode) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps no POSIX mode bits: umask and chmod set only the read-only "
                    "attribute";
#endif
    // An entry from an MS-DOS host: it carries no permission bits to apply.
    archive("    i = zipfile.ZipInfo('f.txt', (2010, 6, 15, 12, 0, 0))\n"
            "    i.create_system = 0\n"
            "    z.writestr(i, 'entry')\n");
    reRuvOzoz reader(zip);
    const mode_t old = ::umask(027);
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("f.txt", dest, true, false, false, outPath));
    ::umask(old);
    // A new file starts from 0666, and the umask 027 clears bits from it: 0666 & ~027 = 0640.
    EXPECT_EQ(statOf(outPath).st_mode & 0777, 0640u);
    // 0604 is a mode that the umask 027 could not give, so finding it after the replacement shows
    // that it was carried over. chmod leaves the modification time alone, so the times are still
    // equal and no overwrite flag is needed.
    ASSERT_EQ(::chmod(outPath.c_str(), 0604), 0);
    ASSERT_TRUE(reader.copyFromZip("f.txt", dest, true, false, false, outPath));
    EXPECT_EQ(statOf(outPath).st_mode & 0777, 0604u);
}

TEST_F(Extraction, ReadOnlyExistingFileCountsAsAbsentAndIsNotReplaced) {
    archive("    z.writestr(zipfile.ZipInfo('f.txt', (2010, 6, 15, 12, 0, 0)), 'entry')\n");
    // Mode 777 lets the unprivileged user create files in dest, so the target's own mode is what
    // stands in the way.
    ASSERT_EQ(run("mkdir -p " + dest + " && chmod 777 " + dest), 0);
    const std::string target = dest + "/f.txt";
    writeFile(target, "read-only");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    // Local copies, because a lambda cannot capture data members by name.
    const std::string archivePath = zip, destDir = dest;
    // The extraction runs without privileges because root could write the file despite mode 0444.
    // The answer is 1 when the lambda returned true and negative when privileges could not be
    // dropped. Both overwrite flags are set, so the refusal does not come from the time rule.
    const int outcome = asUnprivileged([archivePath, destDir, target] {
        reRuvOzoz reader(archivePath);
        std::string outPath;
        return !reader.copyFromZip("f.txt", destDir, true, true, true, outPath) &&
               outPath == target;
    });
    if (outcome < 0)
        GTEST_SKIP() << "cannot run as an unprivileged user here, and root ignores permission bits";
    EXPECT_EQ(outcome, 1);
    EXPECT_EQ(readFile(target), "read-only");
    EXPECT_EQ(listTree(dest), "f.txt\n");
}

TEST_F(Extraction, OutputThatCannotBeCreatedSetsOutPathAndAnswersFalse) {
    archive("    z.writestr('blocked/f.txt', 'f')\n    z.writestr('here', 'h')\n");
    // Two obstacles: blocked is a file where the entry needs a directory, and here is a directory
    // where the entry needs a file.
    ASSERT_EQ(run("mkdir -p " + dest + " && touch " + dest + "/blocked && mkdir " + dest + "/here"),
              0);
    reRuvOzoz reader(zip);
    std::string outPath;
    EXPECT_FALSE(reader.copyFromZip("blocked/f.txt", dest, true, true, true, outPath));
    EXPECT_EQ(outPath, dest + "/blocked/f.txt");
    EXPECT_FALSE(reader.copyFromZip("here", dest, true, true, true, outPath));
    EXPECT_EQ(outPath, dest + "/here");
    // Both obstacles are still there unchanged, and no temporary file was left next to them.
    EXPECT_EQ(listTree(dest), "blocked\nhere/\n");
}

// An archive whose one entry's compressed bytes are damaged: the existing
// file keeps its bytes and time, and no temporary file stays behind.
TEST_F(Extraction, DamagedEntryNeverReplacesAFile) {
    // The random generator has a fixed seed, so the archived bytes, and with them the place of the
    // damage, are the same on each run.
    archive(R"(
    i = zipfile.ZipInfo('f.bin', (2010, 6, 15, 12, 0, 0))
    i.compress_type = zipfile.ZIP_DEFLATED
    import random
    z.writestr(i, random.Random(1).randbytes(600000))
    z.writestr(zipfile.ZipInfo('cut.bin', (2010, 6, 15, 12, 0, 0)), b'x' * 5000)
)");
    // Flip a byte inside the deflated data, and state a larger size for the
    // stored entry (in both headers) so that its data ends early.
    pythonZip(zip, R"(
data = bytearray(open(out, 'rb').read())
z = zipfile.ZipFile(out)
first = z.getinfo('f.bin')
data[first.header_offset + 30 + len('f.bin') + first.compress_size * 3 // 4] ^= 0x55
cut = z.getinfo('cut.bin')
import struct
for at in (cut.header_offset + 22, data.rfind(b'PK\x01\x02') + 24):
    struct.pack_into('<I', data, at, 6000)
open(out, 'wb').write(data)
)");
    // f.bin's flipped byte lies three quarters into its compressed data, past the 30-byte local
    // header and the 5-byte name, so the error shows only after much of the entry has been read.
    // cut.bin now states 6000 bytes but holds 5000; its directory record is the last one, which is
    // why rfind finds it.
    ASSERT_EQ(run("mkdir -p " + dest), 0);
    reRuvOzoz reader(zip);
    // The edits touch entry data and size fields only, so the archive still opens and lists both
    // entries.
    ASSERT_EQ(reader.size(), 2u);
    for (const char* name : {"f.bin", "cut.bin"}) {
        const std::string target = dest + "/" + name;
        writeFile(target, "precious");
        setMtime(target, {2010, 6, 15, 12, 0, 0}); // equal time: would be replaced
        std::string outPath;
        EXPECT_FALSE(reader.copyFromZip(name, dest, true, true, true, outPath)) << name;
        // The path is settled before the data is read, so it is set although extraction fails.
        EXPECT_EQ(outPath, target);
        EXPECT_EQ(readFile(target), "precious") << name;
        EXPECT_EQ(mtimeOf(target), (LocalTime{2010, 6, 15, 12, 0, 0}));
    }
    EXPECT_EQ(listTree(dest), "cut.bin\nf.bin\n");
    // A damaged entry fails its own extraction but does not close the archive.
    EXPECT_TRUE(reader.is_open());
}

// Month 15 and hour 31 are no date: the file keeps the time of its writing,
// and an existing file is replaced only when both flags allow it.
TEST_F(Extraction, EntryWithoutAValidDateIsWrittenUnstamped) {
    archive("    z.writestr('bad.txt', 'entry')\n");
    pythonZip(zip, R"(
import struct
data = bytearray(open(out, 'rb').read())
for at in (10, data.rfind(b'PK\x01\x02') + 12):
    struct.pack_into('<HH', data, at, 31 << 11, (30 << 9) | (15 << 5) | 1)
open(out, 'wb').write(data)
)");
    // The time word 31 << 11 is hour 31 with minute and second zero. The date word is 15360 + 480
    // + 1 = 15841: year 1980 + 30, month 15, day 1. Both the local header and the directory record
    // get them, so no valid copy of the date is left.
    reRuvOzoz reader(zip);
    std::string outPath;
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(reader.copyFromZip("bad.txt", dest, true, false, false, outPath));
    // The five seconds allow for a file-system clock that runs slightly behind std::time. A stamp
    // taken from the entry's year, 2010, would still fail.
    EXPECT_GE(statOf(outPath).st_mtime, before - 5);
    writeFile(outPath, "existing");
    // Without an entry time the existing file counts as neither newer nor older, so one flag alone
    // is not enough, and there is no equal time to permit replacement with none.
    for (const auto& [newer, older] : {std::pair{false, false}, {true, false}, {false, true}}) {
        EXPECT_FALSE(reader.copyFromZip("bad.txt", dest, true, newer, older, outPath));
        EXPECT_EQ(readFile(outPath), "existing");
    }
    EXPECT_TRUE(reader.copyFromZip("bad.txt", dest, true, true, true, outPath));
    EXPECT_EQ(readFile(outPath), "entry");
}

} // namespace
