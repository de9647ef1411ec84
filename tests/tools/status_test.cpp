// Listings against Info-ZIP's, testing entries, and the exit status with the
// message for every kind of answer: kept, damaged, incomplete, missing,
// escaping, a link in the way, passed-over methods.
#include "tool_fixture.h"

#include <cstdlib>
#include <ctime>

using namespace tool_testing;

namespace {

// Python lines that damage the archive `out` after it was written: patch(i,
// field, bytes) overwrites the central record of entry i at a field offset;
// local(i) and data(i) are where entry i's local header and data start.
const char* const damage = R"(
d = bytearray(open(out, 'rb').read())
def record(i):
    eocd = d.rfind(b'PK\x05\x06')
    p = int.from_bytes(d[eocd + 16:eocd + 20], 'little')
    for _ in range(i):
        p += 46 + sum(int.from_bytes(d[p + 28 + 2 * j:p + 30 + 2 * j], 'little') for j in range(3))
    return p
def patch(i, field, value):
    p = record(i) + field
    d[p:p + len(value)] = value
def local(i):
    return int.from_bytes(d[record(i) + 42:record(i) + 46], 'little')
def data(i):
    p = local(i)
    return p + 30 + int.from_bytes(d[p + 26:p + 28], 'little') + int.from_bytes(d[p + 28:p + 30], 'little')
# A CRC-32 and size that entry i states in both headers, its data unchanged.
from zlib import crc32
def sizes(i, crc, size):
    for at, field in ((record(i), 16), (local(i), 14)):
        d[at + field:at + field + 4] = crc.to_bytes(4, 'little')
        d[at + field + 8:at + field + 12] = size.to_bytes(4, 'little')
)";

// Ten entries; a/x.txt is deflated.
const char* const tenEntries = R"(
with zipfile.ZipFile(out, 'w') as z:
    for i in range(8):
        z.writestr(zipfile.ZipInfo('e%d.txt' % i, (2020, 6, 1, 12, 0, 0)), b'entry %d' % i)
    z.writestr(zipfile.ZipInfo('a/', (2020, 6, 1, 12, 0, 0)), b'')
    z.writestr(zipfile.ZipInfo('a/x.txt', (2020, 6, 1, 12, 0, 0)), b'x' * 5000, zipfile.ZIP_DEFLATED)
)";

// Each listing is compared with unzip's byte for byte, so a.zip is built to reach the odd cases.
// In the level loop n % 50 sets how many byte values occur: 7 gives 8 values, 999 gives 50, and
// 2500000 gives a single one, all zeros. That last size repeats a block of 30000 bytes 84 times,
// 2520000 in all, and cuts it to n. The fixed seed keeps the archive the same from run to run.
TEST_F(Tool, LongAndVerboseListingsShowUnzipsFigures) {
    // Sizes, methods, levels, dates and a negative ratio (random bytes
    // deflated), from python and from the tool itself.
    pythonZip(zip, R"(
import random
random.seed(7)
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(zipfile.ZipInfo('dir/', (1980, 1, 1, 0, 0, 0)), b'')
    z.writestr(zipfile.ZipInfo('empty', (2107, 12, 31, 23, 59, 58)), b'')
    z.writestr(zipfile.ZipInfo('stored.txt', (2001, 9, 11, 9, 0, 0)), b'stored' * 50)
    z.writestr(zipfile.ZipInfo('random.bin', (2024, 2, 29, 23, 59, 58)), random.randbytes(5000), zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo('bz2.txt', (2020, 6, 1, 12, 0, 0)), b'b' * 1000, zipfile.ZIP_BZIP2)
    for level in (1, 6, 9):
        for n in (7, 999, 2500000):
            data = bytes(random.randrange(1 + n % 50) for _ in range(min(n, 30000))) * (n // 30000 + 1)
            z.writestr(zipfile.ZipInfo('l%d/n%d' % (level, n), (2010, 10, 10, 10, 10, 10)), data[:n], zipfile.ZIP_DEFLATED, compresslevel=level)
)");
    // The tool's own files are dated now. A Windows file time's local form
    // takes the offset in force now, which gives the entry's DOS date, while
    // unzip shows the extended timestamp by the rules of its date: the two
    // agree within the present daylight-saving season.
    const LocalTime now = localTimeOf(std::time(nullptr));
    // Both files get the one time taken above, so their dates cannot differ by the clock moving
    // between two calls.
    file("own/a.txt", std::string(3000, 'a'), now);
    file("own/b.bin", pseudoRandom(3000, 1), now);
    ASSERT_EQ(deviva(dir, {"add", "own.zip", "-r", "own"}).code, 0);
    // The archives go by relative name because the listing's text holds the name as given. The
    // --long row has unzip's -l beside it: the long spelling must print exactly what -l prints.
    for (const char* archive : {"a.zip", "own.zip"})
        for (const auto& [option, unzipOption] :
             {std::pair<const char*, const char*>{"-l", "-l"}, {"-v", "-v"}, {"--long", "-l"}}) {
            const Result r = deviva(dir, {"list", option, archive});
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, output("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_UNZIP + " " +
                                    unzipOption + " " + archive))
                << archive << " " << option;
        }
}

// Entry numbers follow the order in which tenEntries writes: 0 to 7 are e0.txt to e7.txt, stored,
// 8 is the folder a/ and 9 is a/x.txt, the deflated one. Every damaged row spoils just one entry,
// and its message must name that one.
TEST_F(Tool, TestFindsDamagedEntries) {
    const struct {
        const char* label;
        // An empty string writes the archive back unchanged. 0x07 sets the three low bits of the
        // deflate data: last block, and block type 3, which the format reserves. The row that
        // states 15 bytes also gives the CRC of the first 15, so only the stream running on past
        // them betrays it. For e3.txt, CRC 0 is the right one for no data, so its 7 stored bytes
        // are the only contradiction.
        const char* patch; // python lines after `damage`
        int code;
        // Holds the entry's line alone; the closing count of failures is added in the loop.
        const char* err;
    } cases[] = {
        {"intact", "", 0, ""},
        {"a changed byte", "d[data(9) + 1] ^= 1", 1,
         "deviva: a.zip: a/x.txt: damaged entry (header, size or CRC)\n"},
        {"a broken local header", "d[local(3):local(3) + 4] = b'XXXX'", 1,
         "deviva: a.zip: e3.txt: damaged entry (header, size or CRC)\n"},
        {"an invalid first deflate block", "d[data(9)] = 0x07", 1,
         "deviva: a.zip: a/x.txt: damaged entry (header, size or CRC)\n"},
        {"an offset past the end", "patch(5, 42, (len(d) + 1000).to_bytes(4, 'little'))", 1,
         "deviva: a.zip: e5.txt: damaged entry (header, size or CRC)\n"},
        {"a deflate stream longer than its stated size", "sizes(9, crc32(b'x' * 15), 15)", 1,
         "deviva: a.zip: a/x.txt: damaged entry (header, size or CRC)\n"},
        {"a stored entry stated empty that holds bytes", "sizes(3, 0, 0)", 1,
         "deviva: a.zip: e3.txt: damaged entry (header, size or CRC)\n"},
    };
    for (const auto& c : cases) {
        // The archive is built afresh for each row, so damage does not add up. The patch works on
        // the bytes in d, which reach the disk only with the last line appended here.
        pythonZip(zip, std::string(tenEntries) + damage + c.patch + "\nopen(out, 'wb').write(d)\n");
        const Result r = deviva(dir, {"test", "a.zip"});
        EXPECT_EQ(r.code, c.code) << c.label << ": " << r.err;
        // The count is fixed at 1 because no row damages more than one entry.
        const std::string failures = c.code == 0 ? "" : "deviva: a.zip: 1 failure\n";
        EXPECT_EQ(r.err, c.err + failures) << c.label;
        // Info-ZIP serves as a second judge: it must accept the intact archive and reject every
        // damaged one. This shows that a patch did real damage and did not miss its target.
        EXPECT_EQ(
            run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip) + " >/dev/null 2>&1") == 0,
            c.code == 0)
            << c.label;
        // The count includes the folder entry: eight e files, a/ and a/x.txt make 10.
        if (c.code == 0) {
            EXPECT_TRUE(contains(r.out, "OK a/x.txt\nno errors in 10 of 10 entries of a.zip\n"))
                << r.out;
        }
    }
    // Named entries only: a sound one passes in a damaged archive.
    const Result named = deviva(dir, {"test", "-q", "a.zip", "e1.txt", "e2.txt"});
    // The archive is still the one from the last row, where e3.txt is damaged. Status 0 therefore
    // shows that entries not named do not count.
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(named.out, "");
}

// The exit status table. Each row: the archive (python lines), a shell
// command run before, the command, its status and a fragment of its message.
TEST_F(Tool, ExitStatusAndMessageForEveryAnswer) {
    // The second entry can be told from a damaged one only by its method number. Its rows expect
    // status 0: an entry passed over is reported but is no failure.
    const std::string ppmd = R"(
zipfile._check_compression = lambda method: None  # PPMd's number (98) over stored bytes
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(zipfile.ZipInfo('ok.txt', (2020, 6, 1, 12, 0, 0)), b'ok')
    z.writestr(zipfile.ZipInfo('packed.txt', (2020, 6, 1, 12, 0, 0)), b'p' * 100, 98)
)";
    // Extracted to o, the second name would lead to evil.txt beside o, which is the path the loop
    // checks.
    const std::string escaping = R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('ok.txt', b'ok')
    z.writestr('../evil.txt', b'evil')
)";
    // This overwrites the signature of the third central record. Records 0 and 1 before it stay
    // readable, hence "ends after 2 entries" in the list row.
    const std::string incomplete =
        std::string(tenEntries) + damage + "patch(2, 0, b'XXXX')\nopen(out, 'wb').write(d)\n";
    // One bit flips in the second byte of the compressed data of a/x.txt; the other nine entries
    // stay sound.
    const std::string damaged =
        std::string(tenEntries) + damage + "d[data(9) + 1] ^= 1\nopen(out, 'wb').write(d)\n";
    const auto damagedBy = [](const std::string& patch) {
        return std::string(tenEntries) + damage + patch + "\nopen(out, 'wb').write(d)\n";
    };
    const struct {
        const char* label;
        // When this is empty, the command in `before` has to make a.zip itself, as the rows for
        // the encrypted entry and for a text file under that name do.
        std::string archive;
        // Runs in the test's folder after the archive has been written, and must succeed.
        std::string before;
        std::vector<std::string> args;
        int code;
        // Looked for in standard error whatever the status: kept files and entries passed over are
        // told there too, with status 0.
        const char* fragment;
    } cases[] = {
        {"kept newer",
         tenEntries,
         "mkdir -p o && touch -d 2030-01-01 o/e1.txt",
         {"extract", "a.zip", "-d", "o"},
         0,
         "e1.txt: kept: the existing file is newer than the entry: o/e1.txt"},
        {"kept older",
         tenEntries,
         "mkdir -p o && touch -d 1999-01-01 o/e1.txt",
         {"extract", "a.zip", "-d", "o", "e1.txt"},
         0,
         "e1.txt: kept: the existing file is older than the entry: o/e1.txt"},
        {"folder already there",
         tenEntries,
         "mkdir -p o/a",
         {"extract", "a.zip", "-d", "o", "a/"},
         0,
         "a/: folder already there: o/a"},
        {"PPMd passed over",
         ppmd,
         "",
         {"extract", "a.zip", "-d", "o"},
         0,
         "packed.txt: passed over: compressed by a method this library does not read"},
        {"PPMd not tested",
         ppmd,
         "",
         {"test", "a.zip"},
         0,
         "packed.txt: not tested: compressed by a method this library does not read"},
        {"encrypted passed over",
         "",
         "echo secret >s.txt && zip -qP pw a.zip s.txt",
         {"extract", "a.zip", "-d", "o"},
         0,
         "s.txt: passed over: an encrypted entry"},
        {"damaged",
         damaged,
         "",
         {"extract", "a.zip", "-d", "o"},
         1,
         "a/x.txt: not extracted: damaged entry (header, size or CRC)"},
        {"broken local header",
         damagedBy("d[local(3):local(3) + 4] = b'XXXX'"),
         "",
         {"extract", "a.zip", "-d", "o"},
         1,
         "e3.txt: not extracted: damaged entry"},
        {"invalid first deflate block",
         damagedBy("d[data(9)] = 0x07"),
         "",
         {"extract", "a.zip", "-d", "o"},
         1,
         "a/x.txt: not extracted: damaged entry"},
        {"offset past the end",
         damagedBy("patch(5, 42, (len(d) + 1000).to_bytes(4, 'little'))"),
         "",
         {"extract", "a.zip", "-d", "o"},
         1,
         "e5.txt: not extracted: damaged entry"},
        {"incomplete list",
         incomplete,
         "",
         {"list", "a.zip"},
         1,
         "incomplete directory: the archive's directory could not be read whole; it ends "
         "after 2 entries"},
        {"incomplete list -l",
         incomplete,
         "",
         {"list", "-l", "a.zip"},
         1,
         "could not be read whole"},
        {"incomplete count", incomplete, "", {"list", "-c", "a.zip"}, 1, "could not be read whole"},
        {"incomplete extract",
         incomplete,
         "",
         {"extract", "a.zip", "-d", "o"},
         1,
         "could not be read whole"},
        {"incomplete test", incomplete, "", {"test", "a.zip"}, 1, "could not be read whole"},
        {"incomplete add",
         incomplete,
         "echo f >f.txt",
         {"add", "a.zip", "f.txt"},
         1,
         "cannot add to it: its directory could not be read whole"},
        {"missing name",
         tenEntries,
         "",
         {"extract", "a.zip", "-d", "o", "nope"},
         1,
         "nope: not found in the archive"},
        {"missing name tested",
         tenEntries,
         "",
         {"test", "a.zip", "nope"},
         1,
         "nope: no such entry"},
        {"escaping name",
         escaping,
         "",
         {"extract", "a.zip", "-d", "o"},
         1,
         "../evil.txt: not extracted: the name would leave the destination folder"},
        {"link in the way",
         tenEntries,
         "mkdir -p o elsewhere && ln -s ../elsewhere o/a",
         {"extract", "a.zip", "-d", "o", "a/x.txt"},
         1,
         "a/x.txt: not extracted: a symbolic link is in the way"},
        {"link in the way of a folder",
         tenEntries,
         "mkdir -p o elsewhere && ln -s ../elsewhere o/a",
         {"extract", "a.zip", "-d", "o", "a/"},
         1,
         "a/: a symbolic link is in the way"},
        {"no archive",
         "",
         "echo text >a.zip",
         {"test", "a.zip"},
         1,
         "cannot open: no archive could be opened there"},
        {"wrong command line",
         tenEntries,
         "",
         {"test", "a.zip", "--bogus"},
         2,
         "argument was not expected: --bogus"},
    };
    for (const auto& c : cases) {
        // Rows share one folder, so leftovers must go first. For example, `ln -s` onto an o/a that
        // is already a link to a folder would put the new link inside that folder. The star stands
        // outside the quotes so that the shell expands it.
        run("rm -rf " + quote(dir.path()) + "/* ");
        if (!c.archive.empty())
            pythonZip(zip, c.archive);
        if (!c.before.empty()) {
            ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + c.before), 0) << c.label;
        }
        // Taken after `before` has run, since some rows make their archive there.
        const std::string archiveBefore = exists(zip) ? readFile(zip) : "";
        const Result r = deviva(dir, c.args);
        EXPECT_EQ(r.code, c.code) << c.label << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.fragment)) << c.label << ": " << r.err;
        EXPECT_TRUE(readFile(zip) == archiveBefore) << c.label; // nothing wrote to it
        // The link o/a holds ../elsewhere, which is resolved from o. A tool that followed it would
        // write a/x.txt here.
        EXPECT_FALSE(exists(dir / "elsewhere/x.txt")) << c.label;
        EXPECT_FALSE(exists(dir / "evil.txt")) << c.label;
    }
}

// Adding only files that cannot be read changes nothing: the writer's work
// is abandoned, the archive stays byte for byte and no temporary file stays.
TEST_F(Tool, AddOfOnlyUnreadableFilesLeavesTheArchiveAsItWas) {
    archive("    z.writestr('old.txt', b'old')\n");
    file("secret.txt", "s");
    file("locked/inner.txt", "i");
    // The folders and the archive are opened to everyone so that another user could write them.
    // The two sources are then the only obstacle, and the archive stays the same for that reason
    // and not for want of write permission.
    ASSERT_EQ(run("chmod 0777 " + quote(dir.path()) + " " + quote(io.path()) + " && chmod 0666 " +
                  quote(zip) + " && chmod 0000 " + quote(dir / "secret.txt") + " " +
                  quote(dir / "locked/inner.txt")),
              0);
    const std::string before = readFile(zip);
    Result r;
    const int ran = asUnprivileged([&] {
        r = deviva(dir, {"add", "a.zip", "secret.txt", "-r", "locked"});
        return true;
    });
    // A negative answer means the switch of user did not work, which says nothing about the tool.
    if (ran < 0)
        GTEST_SKIP() << "cannot run as an unprivileged user";
    // The text comes from the capture files in io, so the checks do not rest on what the lambda
    // did to r.
    r.out = readFile(io / "out");
    r.err = readFile(io / "err");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deviva: a.zip: secret.txt: cannot add secret.txt: the source cannot be read\n"
                     "deviva: a.zip: locked/inner.txt: cannot add locked/inner.txt: the source "
                     "cannot be read\n"
                     "deviva: a.zip: nothing added: no file could be added; the archive is as it "
                     "was\n");
    EXPECT_TRUE(readFile(zip) == before);
    // A temporary file left behind would show as an extra line.
    EXPECT_EQ(listTree(dir.path()), "a.zip\nlocked/\nlocked/inner.txt\nsecret.txt\n");
    // As root the same files are read: the check above could fail.
    r = deviva(dir, {"add", "a.zip", "secret.txt"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(readFile(zip) == before);
}

// A newer file kept by the time rule on a disk too small for its entry (a
// 16 MiB file-size limit, a 64 MiB entry): the tool reads no entry to explain
// the answer, writes nothing and leaves no folder or file behind.
TEST_F(Tool, KeptFileMessageOnADiskTooSmallForTheEntry) {
    // The entry is 67108864 zero bytes, which deflate to very little, so the archive itself stays
    // far below the size limit and only the extracted file would exceed it.
    archive("    z.writestr(zipfile.ZipInfo('big.bin', (2020, 6, 1, 12, 0, 0)), bytes(64 << 20), "
            "zipfile.ZIP_DEFLATED)\n");
    file("o/big.bin", "local", {2030, 1, 1, 0, 0, 0});
    // The limit holds for this command's shell and the tool it starts, not for the test. 16384
    // blocks of 1024 bytes are 16 MiB; in a shell that counts blocks of 512 bytes the limit is 8
    // MiB, and the entry still does not fit.
    const std::string command = "cd " + quote(dir.path()) + " && ulimit -f 16384 && " +
                                quote(DEVIVA_TOOL) + " extract a.zip -d o >" + quote(io / "out") +
                                " 2>" + quote(io / "err");
    EXPECT_EQ(run(command), 0) << readFile(io / "err");
    EXPECT_EQ(readFile(io / "err"), "deviva: a.zip: big.bin: kept: the existing file is newer than "
                                    "the entry: o/big.bin (--overwrite-newer replaces it)\n");
    EXPECT_EQ(readFile(io / "out"), "");
    EXPECT_EQ(listTree(dir.path()), "a.zip\no/\no/big.bin\n");
    EXPECT_EQ(readFile(dir / "o/big.bin"), "local");
    // Replacing it does not fit: a write failure, and still nothing left.
    const std::string replace = "cd " + quote(dir.path()) +
                                " && trap '' XFSZ; ulimit -f 16384 && " + quote(DEVIVA_TOOL) +
                                " extract --overwrite-newer a.zip -d o 2>" + quote(io / "err");
    // Writing past the limit raises SIGXFSZ, which by default ends the process. The shell ignores
    // it and the tool inherits that, so the write returns an error that the tool can report, with
    // status 1.
    EXPECT_EQ(run(replace), 1);
    EXPECT_TRUE(contains(readFile(io / "err"), "big.bin: not extracted: a write failed"))
        << readFile(io / "err");
    // The same listing as before the attempt: big.bin still has its place and no partly written
    // file lies beside it.
    EXPECT_EQ(listTree(dir.path()), "a.zip\no/\no/big.bin\n");
}

} // namespace
