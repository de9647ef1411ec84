// Interoperation: archives made at test time by every independent producer on
// the machine are listed and extracted with exact names, bytes and stored
// times (as python's zipfile reads them); archives this library writes are
// tested, listed and extracted by every independent reader with the expected
// names, bytes, sizes and dates. A missing tool skips its case.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/testing.h"

using namespace testing_support;

namespace {

// The five tool paths are fixed at build time by macros. Producer and PeerReader point at these
// strings, and a test skips when its string is empty. The python path is also needed by every
// FromProducer case, whatever tool made the archive, because pythonEntries supplies the expected
// entries.
const std::string python = DEVIVA_TEST_PYTHON;
const std::string zipTool = DEVIVA_TEST_ZIP;
const std::string unzipTool = DEVIVA_TEST_UNZIP;
const std::string bsdtar = DEVIVA_TEST_BSDTAR;
const std::string sevenZip = DEVIVA_TEST_7ZZ;

// Each pair of digits becomes one byte, so "612e" gives "a.". The loop condition needs two digits,
// so an empty string gives no bytes and an odd last digit is dropped.
std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// An entry as python's zipfile reads it.
struct Entry {
    std::string name;
    std::uint64_t size;
    LocalTime time;
    int method;
    int flags;
};

// The script prints one line per entry and then "end". Names travel as hex, so spaces or line
// breaks in them cannot upset the splitting into lines and fields. Bit 0x800 says whether a name
// is UTF-8 or cp437, and encoding it back the same way restores the stored bytes. testzip() reads
// every entry first, and a bad one exits before "end" is printed.
std::vector<Entry> pythonEntries(const std::string& archive) {
    const std::string program = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    if z.testzip() is not None:
        sys.exit(1)
    for i in z.infolist():
        name = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
        print(name.hex() or '-', i.file_size, *i.date_time, i.compress_type, i.flag_bits)
print('end')
)";
    std::vector<Entry> entries;
    const std::vector<std::string> lines =
        linesOf(output(python + " -c " + quote(program) + " " + quote(archive)));
    // A script that stopped early lacks the final "end". The failure is recorded but the function
    // still returns what it parsed, so the caller checks for an empty result itself.
    EXPECT_TRUE(!lines.empty() && lines.back() == "end") << "python cannot read " << archive;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string hex;
        Entry e{};
        // The line "612e747874 12 2010 6 15 12 0 0 8 0" becomes a.txt, 12 bytes, dated 2010-06-15
        // 12:00:00, deflated, no flags. The closing "end" goes into hex, then reading the size
        // fails, so it adds no entry. An empty name arrives as "-", since an empty field would
        // shift all the numbers by one.
        if (in >> hex >> e.size >> e.time.year >> e.time.month >> e.time.day >> e.time.hour >>
            e.time.minute >> e.time.second >> e.method >> e.flags)
            entries.push_back({hex == "-" ? "" : fromHex(hex), e.size, e.time, e.method, e.flags});
    }
    return entries;
}

// The source tree every producer archives: text, random and repetitive data,
// an empty file and a name with spaces, with even-second times.
struct Source {
    const char* name;
    std::string bytes;
    // MS-DOS times count seconds in steps of two, so an odd second here would not survive the
    // archive and the comparison would fail.
    LocalTime time;
};

// The order matters: writeWithLibrary picks the first four files by index. The random data hardly
// deflates, so zip stores it even when asked to compress. The dates include 1980-01-01, the
// earliest an MS-DOS date can hold, and 2038-01-19 03:14:08, one second past a signed 32-bit time.
std::vector<Source> sourceFiles() {
    std::string text, repeated;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + " of the text file\n";
    for (int i = 0; i < 30000; ++i)
        repeated += "deVivA " + std::to_string(i % 17);
    return {
        {"top.txt", text, {2019, 5, 4, 3, 2, 0}},
        {"sub/random.bin", pseudoRandom(70000, 11), {1999, 12, 31, 23, 59, 58}},
        {"sub/deeper/repeated.bin", repeated, {2038, 1, 19, 3, 14, 8}},
        {"empty.txt", "", {2010, 6, 15, 12, 0, 0}},
        {"name with spaces.txt", "spaces\n", {1980, 1, 1, 0, 0, 0}},
    };
}

void writeSources(const std::string& dir) {
    for (const Source& s : sourceFiles()) {
        const std::string path = dir + "/" + s.name;
        // The part before the last slash is the directory to create, so sub/random.bin makes
        // dir/sub and top.txt makes dir itself. A failed assertion leaves only this function, not
        // the test that called it.
        ASSERT_EQ(run("mkdir -p " + quote(path.substr(0, path.rfind('/')))), 0);
        writeFile(path, s.bytes);
        // The time is set after the bytes are written, because writing would stamp the file with
        // the current time.
        setMtime(path, s.time);
    }
}

// ---------------------------------------------------------------- producers

struct Producer {
    // Also the end of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* label;
    const std::string* tool;
    std::string command;      // run in the source directory, writes ../p.zip
    bool descriptors = false; // some entry must carry a data descriptor
    bool stored = false;      // some entry must be stored
    bool deflated = false;    // some entry must be deflated
    bool zip64 = false;       // some entry must carry a zip64 extra field
    int files = 5;            // file entries, the empty one included
};

// Pasted unchanged into shell commands, hence the inner quotes. The tools walk into sub by
// themselves and may add entries for the directories too.
const std::string files = "top.txt sub empty.txt 'name with spaces.txt'";

// Odd positions are deflated and even ones stored: sub/random.bin and empty.txt are deflated, the
// other three stored. The argument "64" forces the zip64 extra field even though the files are
// small.
const char* const pythonProducer = R"(
import os, sys, zipfile
names = ['top.txt', 'sub/random.bin', 'sub/deeper/repeated.bin', 'empty.txt',
         'name with spaces.txt']
with zipfile.ZipFile('../p.zip', 'w') as z:
    for n, name in enumerate(names):
        info = zipfile.ZipInfo.from_file(name, name)
        info.compress_type = zipfile.ZIP_DEFLATED if n % 2 else zipfile.ZIP_STORED
        with open(name, 'rb') as f, z.open(info, 'w', force_zip64=sys.argv[1] == '64') as e:
            e.write(f.read())
)";

// Fields left out keep the defaults of Producer. The archive goes to the parent directory so that
// it cannot become part of its own input. The variants piped through cat cannot seek back in their
// output, so sizes and checksums follow the data in a descriptor. zip_stdin reads top.txt from
// standard input and makes a single entry named "-", hence its file count of 1.
std::vector<Producer> producers() {
    const std::string py = python + " -c " + quote(pythonProducer);
    return {
        {"python", &python, py + " 32", false, true, true, false},
        {"python_zip64", &python, py + " 64", false, true, true, true},
        {"zip", &zipTool, zipTool + " -qr ../p.zip " + files, false, true, true},
        {"zip_store", &zipTool, zipTool + " -0 -qr ../p.zip " + files, false, true, false},
        {"zip_fd", &zipTool, zipTool + " -fd -qr ../p.zip " + files, true, false, true},
        {"zip_streamed", &zipTool, zipTool + " -qr - " + files + " | cat > ../p.zip", true, false,
         true},
        {"zip_stdin", &zipTool, zipTool + " -q - - < top.txt | cat > ../p.zip", true, false, true,
         false, 1},
        {"bsdtar", &bsdtar, bsdtar + " --format zip -cf ../p.zip " + files, true, false, true},
        {"bsdtar_store", &bsdtar,
         bsdtar + " --format zip --options zip:compression=store -cf ../p.zip " + files, true, true,
         false},
        {"7zz", &sevenZip, sevenZip + " a -tzip -bd -bso0 -bsp0 ../p.zip " + files, false, true,
         true},
        {"7zz_store", &sevenZip, sevenZip + " a -tzip -mx=0 -bd -bso0 -bsp0 ../p.zip " + files,
         false, true, false},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Producer. Failures then show the label instead of the raw bytes of the struct.
void PrintTo(const Producer& p, std::ostream* os) {
    *os << p.label;
}

class FromProducer : public ::testing::TestWithParam<Producer> {};

// What python reads from the archive is the expected list of names, sizes and times; the bytes are
// compared with the source files. The flags and methods are checked first, to prove that the
// producer really made the kind of archive its case is meant to cover.
TEST_P(FromProducer, ListsAndExtractsExactly) {
    const Producer& p = GetParam();
    if (p.tool->empty())
        GTEST_SKIP() << p.label << ": the tool is not installed";
    // MS-DOS times carry no time zone, so the producer, python and the library must all work in
    // the same one for the times to agree.
    const TimeZone zone("UTC");
    TempDir dir;
    const std::string src = dir / "src", zip = dir / "p.zip", dest = dir / "dest";
    writeSources(src);
    // The command runs inside src, so entry names are relative and ../p.zip is the path held in
    // zip.
    ASSERT_EQ(run("cd " + quote(src) + " && " + p.command + " 2>&1"), 0) << p.command;

    const std::vector<Entry> entries = pythonEntries(zip);
    ASSERT_FALSE(entries.empty());
    bool descriptors = false, stored = false, deflated = false;
    for (const Entry& e : entries) {
        // Bit 3 of the flags (value 8) marks a data descriptor.
        descriptors = descriptors || (e.flags & 8) != 0;
        // Empty files do not count, because a producer that deflates everything else may still
        // store them.
        stored = stored || (e.method == 0 && e.size > 0);
        deflated = deflated || e.method == 8;
    }
    // Checked both ways: a producer marked false must write no descriptor at all. The two checks
    // below work one way only, so an unexpected stored or deflated entry passes.
    EXPECT_EQ(descriptors, p.descriptors) << "data descriptors";
    EXPECT_TRUE(stored || !p.stored) << "no stored entry";
    EXPECT_TRUE(deflated || !p.deflated) << "no deflated entry";
    if (p.zip64) {
        const std::string raw = readFile(zip);
        // The header of the extra field: ID 1 and length 16, both little-endian, the length being
        // two 8-byte sizes. The explicit count of 4 is needed because the bytes include zeros,
        // which would otherwise end the string early.
        EXPECT_NE(raw.find(std::string("\x01\x00\x10\x00", 4)), std::string::npos)
            << "no zip64 extra field";
    }

    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    std::vector<std::string> names;
    for (const Entry& e : entries)
        names.push_back(e.name);
    // Directory entries are included and the order must match too.
    EXPECT_EQ(std::vector<std::string>(reader.begin(), reader.end()), names);

    int extracted = 0;
    for (const Entry& e : entries) {
        const bool directory = !e.name.empty() && e.name.back() == '/';
        // The entry "-" came from standard input, so its bytes are those of top.txt.
        const std::string source = src + "/" + (e.name == "-" ? "top.txt" : e.name);
        std::string outPath;
        const bool done = reader.copyFromZip(e.name, dest, true, false, false, outPath);
        if (directory) {
            // Directory entries must be refused with their own reason. They are skipped before the
            // count, so extracted counts files only.
            EXPECT_FALSE(done) << e.name;
            EXPECT_EQ(reader.lastReason(), doRaz::reason::directoryEntry) << e.name;
            continue;
        }
        ASSERT_TRUE(done) << e.name;
        ++extracted;
        EXPECT_EQ(outPath, dest + "/" + e.name);
        EXPECT_TRUE(readFile(outPath) == readFile(source)) << e.name;
        EXPECT_EQ(readFile(outPath).size(), e.size) << e.name;
        // The expected time is the one python found in the archive, not the one set on the source
        // file.
        EXPECT_EQ(mtimeOf(outPath), e.time) << e.name;
    }
    // Catches a producer that left files out, which the comparison of names cannot see because
    // both sides come from the same archive.
    EXPECT_EQ(extracted, p.files);
}

INSTANTIATE_TEST_SUITE_P(Interop, FromProducer, ::testing::ValuesIn(producers()),
                         [](const ::testing::TestParamInfo<Producer>& info) {
                             return std::string(info.param.label);
                         });

// ---------------------------------------------------------------- readers

struct Written {
    std::string name, bytes;
    LocalTime time;  // the MS-DOS date and time
    LocalTime exact; // the time of the extended timestamp, where there is one
};

// An archive written by this library: every level, files dated across the
// format's range (before 1980 and after 2107 clamped), an empty file, a
// string, and an entry added by a second writer.
std::vector<Written> writeWithLibrary(const std::string& dir, const std::string& archive) {
    // The returned list is in archive order, and the test relies on that when it compares
    // listings. No name contains a space, because the awk command for unzip takes the last field
    // of a row as the name.
    const std::vector<Source> sources = sourceFiles();
    struct File {
        // path is the file created in dir, without subdirectories; name is what copyToZip
        // receives, where an empty one means the entry is named after the file.
        std::string path, name, bytes;
        // set is stamped on the file; stored is the MS-DOS time expected after clamping.
        LocalTime set, stored;
    };
    const std::vector<File> added = {
        {"top.txt", "top.txt", sources[0].bytes, sources[0].time, sources[0].time},
        {"random.bin", "sub/random.bin", sources[1].bytes, sources[1].time, sources[1].time},
        {"repeated.bin", "sub/deeper/repeated.bin", sources[2].bytes, sources[2].time,
         sources[2].time},
        {"old.txt", "", "from 1975\n", {1975, 3, 1, 10, 0, 0}, {1980, 1, 1, 0, 0, 0}},
        {"late.txt",
         "dates/late.txt",
         "from 2150\n",
         {2150, 6, 1, 8, 0, 0},
         {2107, 12, 31, 23, 59, 58}},
        {"empty.txt", "empty.txt", "", sources[3].time, sources[3].time},
    };
    std::vector<Written> written;
    duVovOrara writer(archive);
    EXPECT_TRUE(writer.is_open());
    for (std::size_t i = 0; i < added.size(); ++i) {
        const File& f = added[i];
        const std::string path = dir + "/" + f.path;
        writeFile(path, f.bytes);
        setMtime(path, f.set);
        // Without this check, a file system that cannot hold 1975 or 2150 would look like a fault
        // of the library.
        EXPECT_EQ(mtimeOf(path), f.set) << "the file system cannot hold the time of " << f.path;
        // top.txt is stored, random.bin uses the default level and the others use level 9.
        if (i == 0)
            writer.setCompression(0);
        else if (i == 1)
            writer.setDefaultCompression();
        else
            writer.setCompression(9);
        EXPECT_TRUE(writer.copyToZip(path, f.name)) << f.path;
        // Past 2106 the extended timestamp cannot hold the time either.
        const LocalTime exact = f.set.year > 2106 ? f.stored : f.set;
        // old.txt is expected as 1980-01-01 by a reader of MS-DOS times but as 1975-03-01 by one
        // that reads the extended timestamp. For late.txt both are 2107-12-31 23:59:58.
        written.push_back({f.name.empty() ? f.path : f.name, f.bytes, f.stored, exact});
    }
    writer.setCompression(1);
    EXPECT_TRUE(writer.stringToZip("a string entry\n", "strings/one.txt"));
    // No file supplies a time for a string entry, so a fixed one is expected, the same in both
    // fields.
    written.push_back(
        {"strings/one.txt", "a string entry\n", {2001, 9, 11, 9, 0, 0}, {2001, 9, 11, 9, 0, 0}});
    EXPECT_TRUE(writer.close());
    // The first writer is closed before the second opens the same archive. The added entry is
    // expected last.
    duVovOrara adder(archive, duVovOrara::addInZip);
    EXPECT_TRUE(adder.stringToZip("added later\n", "added.txt"));
    EXPECT_TRUE(adder.close());
    written.push_back(
        {"added.txt", "added later\n", {2001, 9, 11, 9, 0, 0}, {2001, 9, 11, 9, 0, 0}});
    return written;
}

struct PeerReader {
    const char* label;
    const std::string* tool;
    // Shell commands; {zip} and {out} are replaced. describe prints
    // "name|size|YYYYMMDD.hhmmss" per entry, or is empty.
    std::string test, list, describe, extract;
    bool setsTimes; // extraction stamps the stored times
    bool exact;     // it reads the extended timestamp, where there is one
};

// The paths are inserted already quoted, so the commands write the placeholders bare, even in
// -o{out}. Each search starts again from the front until no placeholder is left, so a path must
// not itself contain {zip} or {out}.
std::string fill(std::string command, const std::string& zip, const std::string& out) {
    for (auto [key, value] : {std::pair{std::string("{zip}"), quote(zip)}, {"{out}", quote(out)}})
        for (std::size_t at; (at = command.find(key)) != std::string::npos;)
            command.replace(at, key.size(), value);
    return command;
}

// Prints lines in the form that stamp() builds, such as empty.txt|0|20100615.120000.
const char* const pythonDescribe = R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print('%s|%d|%04d%02d%02d.%02d%02d%02d' % ((i.filename, i.file_size) + i.date_time))
)";

// The unzip listing keeps only rows whose seventh field looks like a date, which drops headers and
// totals. For 7zz, a line is printed when Modified arrives, so Path and Size must come before it;
// cutting at 15 characters removes fractions of a second. bsdtar has no describe command, so its
// times are checked only on the extracted files.
std::vector<PeerReader> peerReaders() {
    const std::string py = python + " -c ";
    return {
        // unzip 6.0 stamps dates after February 2100 a day late (it takes 2100
        // for a leap year); its listing reads them right, so dates come from it.
        {"unzip", &unzipTool, unzipTool + " -tqq {zip}", unzipTool + " -Z1 {zip}",
         unzipTool + " -Z -T {zip} | awk '$7 ~ /^[0-9]+[.][0-9]+$/ {print $NF \"|\" $4 \"|\" $7}'",
         unzipTool + " -qq {zip} -d {out}", false, true},
        {"python", &python,
         py +
             quote("import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not "
                   "None)") +
             " {zip}",
         py +
             quote("import sys, zipfile; "
                   "print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))") +
             " {zip}",
         py + quote(pythonDescribe) + " {zip}",
         py + quote("import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])") +
             " {zip} {out}",
         false, false},
        {"bsdtar", &bsdtar, bsdtar + " -xOf {zip} >/dev/null", bsdtar + " -tf {zip}", "",
         "mkdir -p {out} && " + bsdtar + " -xf {zip} -C {out}", true, true},
        {"7zz", &sevenZip, sevenZip + " t -bd -bso0 -bsp0 {zip}",
         sevenZip + " l -slt -ba {zip} | sed -n 's/^Path = //p'",
         sevenZip + " l -slt -ba {zip} | awk -F' = ' '/^Path = /{p=$2} /^Size = /{s=$2} "
                    "/^Modified = /{m=$2; gsub(/[-:]/, \"\", m); sub(/ /, \".\", m); "
                    "print p \"|\" s \"|\" substr(m, 1, 15)}'",
         sevenZip + " x -bd -bso0 -bsp0 -o{out} {zip}", true, true},
    };
}

// Zero padding gives 15 characters for a four-digit year: 2010-06-15 12:00:00 becomes
// 20100615.120000.
std::string stamp(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d.%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

void PrintTo(const PeerReader& r, std::ostream* os) {
    *os << r.label;
}

class ByPeer : public ::testing::TestWithParam<PeerReader> {};

TEST_P(ByPeer, AcceptsWhatTheLibraryWrote) {
    const PeerReader& r = GetParam();
    if (r.tool->empty())
        GTEST_SKIP() << r.label << ": the tool is not installed";
    const TimeZone zone("UTC");
    TempDir dir;
    const std::string zip = dir / "w.zip", out = dir / "out";
    // writeWithLibrary expects its directory to exist.
    ASSERT_EQ(makeDir(dir / "src", 0777), 0);
    const std::vector<Written> written = writeWithLibrary(dir / "src", zip);

    EXPECT_EQ(run(fill(r.test, zip, out) + " 2>&1"), 0) << r.test;
    std::vector<std::string> names, described;
    for (const Written& w : written) {
        names.push_back(w.name);
        // The expected date depends on the reader: python reports only the MS-DOS time, the others
        // the extended one.
        described.push_back(w.name + "|" + std::to_string(w.bytes.size()) + "|" +
                            stamp(r.exact ? w.exact : w.time));
    }
    EXPECT_EQ(linesOf(output(fill(r.list, zip, out))), names);
    if (!r.describe.empty()) {
        EXPECT_EQ(linesOf(output(fill(r.describe, zip, out))), described);
    }
    // Fatal, because the loop below needs the extracted files.
    ASSERT_EQ(run(fill(r.extract, zip, out) + " 2>&1"), 0) << r.extract;
    for (const Written& w : written) {
        const std::string path = out + "/" + w.name;
        EXPECT_TRUE(readFile(path) == w.bytes) << w.name;
        // Where the reader does not restore times, or not reliably, only names and bytes are
        // compared here and the dates rest on the describe listing.
        if (r.setsTimes) {
            EXPECT_EQ(mtimeOf(path), r.exact ? w.exact : w.time) << w.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Interop, ByPeer, ::testing::ValuesIn(peerReaders()),
                         [](const ::testing::TestParamInfo<PeerReader>& info) {
                             return std::string(info.param.label);
                         });

} // namespace
