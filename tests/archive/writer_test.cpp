// Tests of duVovOrara, the archive writer. What it writes is checked with
// independent readers: python3's zipfile (names, sizes, method, dates, bytes)
// and Info-ZIP's `unzip -t` (the archive's structure and every CRC); reRuvOzoz
// confirms the order of the listed names.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/testing.h"

using namespace testing_support;

namespace {

// One entry as python's zipfile reports it.
struct Entry {
    std::string name; // the stored name, byte for byte
    std::uint64_t size = 0;
    std::uint64_t compressedSize = 0;
    int method = -1;
    LocalTime date{};
};

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string python(const std::string& program, const std::vector<std::string>& args) {
    std::string command = std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(program);
    for (const auto& arg : args)
        command += " " + quote(arg);
    return output(command + " 2>/dev/null");
}

// Every entry of the archive in central directory order, as python's zipfile
// reads it. Fails the calling test when zipfile cannot read the archive.
std::vector<Entry> pythonEntries(const std::string& archive) {
    const std::string program = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
        print(raw.hex() or '-', i.file_size, i.compress_size, i.compress_type, *i.date_time)
print('end')
)";
    std::istringstream lines(python(program, {archive}));
    std::vector<Entry> entries;
    std::string hex;
    bool ended = false;
    while (lines >> hex) {
        if (hex == "end") {
            ended = true;
            break;
        }
        Entry e;
        LocalTime& d = e.date;
        lines >> e.size >> e.compressedSize >> e.method >> d.year >> d.month >> d.day >> d.hour >>
            d.minute >> d.second;
        e.name = hex == "-" ? std::string() : fromHex(hex);
        entries.push_back(e);
    }
    if (!ended)
        ADD_FAILURE() << "python's zipfile cannot read " << archive;
    return entries;
}

std::vector<std::string> namesOf(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    return names;
}

// The bytes of the index-th entry as python's zipfile decompresses them
// (zipfile also checks the CRC while reading).
std::string pythonRead(const std::string& archive, std::size_t index) {
    const std::string program = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    data = z.read(z.infolist()[int(sys.argv[2])])
print(data.hex() or '-')
)";
    std::string hex = python(program, {archive, std::to_string(index)});
    while (!hex.empty() && hex.back() == '\n')
        hex.pop_back();
    EXPECT_FALSE(hex.empty()) << "python could not read entry " << index << " of " << archive;
    return hex == "-" ? std::string() : fromHex(hex);
}

// Whether Info-ZIP's unzip tests the archive without error or warning.
bool unzipAccepts(const std::string& archive) {
    return run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(archive) + " >/dev/null 2>&1") ==
           0;
}

// The names reRuvOzoz lists, in order.
std::vector<std::string> readerNames(const std::string& archive) {
    reRuvOzoz reader(archive);
    return std::vector<std::string>(reader.begin(), reader.end());
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(gen() & 0xFF);
    return bytes;
}

// Lines of text, each a copy of one of a few long lines of random words with
// a few characters changed: compressible, with long inexact repeats on which
// zlib's levels, 8 and 9 included, give different sizes.
std::string variedText(std::size_t lines, unsigned seed) {
    static const char* const vocabulary[] = {
        "alpha", "beta", "gamma", "delta", "omega",  "zip",  "deflate", "archive",
        "entry", "name", "level", "write", "reader", "byte", "block",   "window",
    };
    std::mt19937 gen(seed);
    std::vector<std::string> bases(20);
    for (auto& base : bases)
        for (int w = 0; w < 60; ++w)
            base += std::string(w ? " " : "") + vocabulary[gen() % 16];
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line = bases[gen() % bases.size()];
        for (int k = 0; k < 3; ++k)
            line[gen() % line.size()] = static_cast<char>('0' + gen() % 10);
        text += line + "\n";
    }
    return text;
}

constexpr LocalTime stringDate{2001, 9, 11, 9, 0, 0};
constexpr std::uint64_t maxLevelArgument = std::numeric_limits<std::uint64_t>::max();

// ---------------------------------------------------------------- levels

// The same compressible text written at different levels into one archive:
// the level shows in the compressed size only, the method is always deflate.
TEST(WriterLevels, LevelShowsInCompressedSize) {
    TempDir dir;
    const std::string archive = dir / "levels.zip";
    const std::string text = variedText(1000, 5);
    writeFile(dir / "text.txt", text);

    struct Case {
        const char* name;
        std::function<void(duVovOrara&)> setLevel;
        bool fromFile;
    };
    const std::vector<Case> cases = {
        {"fresh", [](duVovOrara&) {}, false}, // a new writer, level never set
        {"level0", [](duVovOrara& w) { w.setCompression(0); }, false},
        {"level1", [](duVovOrara& w) { w.setCompression(1); }, false},
        {"level6", [](duVovOrara& w) { w.setCompression(6); }, false},
        {"level8", [](duVovOrara& w) { w.setCompression(8); }, false},
        {"level9", [](duVovOrara& w) { w.setCompression(9); }, false},
        {"level10", [](duVovOrara& w) { w.setCompression(10); }, false},
        {"belowMax", [](duVovOrara& w) { w.setCompression(maxLevelArgument - 1); }, false},
        {"max", [](duVovOrara& w) { w.setCompression(maxLevelArgument); }, false},
        {"restored",
         [](duVovOrara& w) {
             w.setCompression(9);
             w.setDefaultCompression();
         },
         false},
        {"file0", [](duVovOrara& w) { w.setCompression(0); }, true},
        {"file9", [](duVovOrara& w) { w.setCompression(9); }, true},
    };
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.is_open());
        for (const auto& c : cases) {
            c.setLevel(writer);
            EXPECT_TRUE(c.fromFile ? writer.copyToZip(dir / "text.txt", c.name)
                                   : writer.stringToZip(text, c.name))
                << c.name;
        }
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    const auto entries = pythonEntries(archive);
    ASSERT_EQ(entries.size(), cases.size());
    std::map<std::string, std::uint64_t> packed;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(entries[i].name, cases[i].name);
        EXPECT_EQ(entries[i].size, text.size()) << cases[i].name;
        const bool stored =
            std::string(cases[i].name) == "level0" || std::string(cases[i].name) == "file0";
        EXPECT_EQ(entries[i].method, stored ? 0 : 8) << cases[i].name;
        packed[cases[i].name] = entries[i].compressedSize;
    }
    EXPECT_EQ(pythonRead(archive, 1), text); // the stored entry decompresses to the text

    // Level 0 is the stored method: the text itself, byte for byte.
    for (const char* stored : {"level0", "file0"})
        EXPECT_EQ(packed[stored], text.size()) << stored;
    // Level 9 compresses the text to a fraction.
    EXPECT_LT(packed["level9"], text.size() / 4);
    EXPECT_LT(packed["file9"], text.size() / 4);
    // The levels really differ on this text, so equal sizes below mean equal levels.
    EXPECT_NE(packed["level1"], packed["fresh"]);
    EXPECT_NE(packed["level9"], packed["fresh"]);
    EXPECT_NE(packed["level8"], packed["level9"]);
    // A new writer uses zlib's default level, which zlib documents as level 6.
    EXPECT_EQ(packed["fresh"], packed["level6"]);
    // Levels above 9 are clamped to 9; the largest argument means the default.
    EXPECT_EQ(packed["level10"], packed["level9"]);
    EXPECT_EQ(packed["belowMax"], packed["level9"]);
    EXPECT_EQ(packed["max"], packed["fresh"]);
    EXPECT_EQ(packed["restored"], packed["fresh"]);
}

// ---------------------------------------------------------------- entries

TEST(WriterEntries, StringEntryHasNameSizeAndFixedDate) {
    TempDir dir;
    const std::string archive = dir / "s.zip";
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.stringToZip("abc", "notes/a.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    const auto entries = pythonEntries(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "notes/a.txt");
    EXPECT_EQ(entries[0].size, 3u);
    EXPECT_EQ(entries[0].method, 8);
    EXPECT_EQ(entries[0].date, stringDate);
    EXPECT_EQ(pythonRead(archive, 0), "abc");
}

TEST(WriterEntries, StringWithZeroBytesIsStoredWhole) {
    TempDir dir;
    const std::string archive = dir / "z.zip";
    std::string content("\0head\0\0tail\0", 12);
    for (int b = 0; b < 256; ++b)
        content += static_cast<char>(b);
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.stringToZip(content, "zeros.bin"));
        ASSERT_TRUE(writer.stringToZip(std::string(1, '\0'), "one-zero.bin"));
        ASSERT_TRUE(writer.close());
    }
    const auto entries = pythonEntries(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].size, content.size());
    EXPECT_EQ(pythonRead(archive, 0), content);
    EXPECT_EQ(entries[1].size, 1u);
    EXPECT_EQ(pythonRead(archive, 1), std::string(1, '\0'));
}

// Refused strings add nothing and leave the writer usable. A name holding a
// zero byte cannot be stored as given.
TEST(WriterEntries, StringRejectsEmptyContentOrName) {
    TempDir dir;
    const std::string archive = dir / "r.zip";
    const std::string longName(65536, 'n');
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"", "empty-content.txt"},
        {"content", ""},
        {"", ""},
        {"content", longName},
        {"content", std::string("a\0b", 3)},
        {"content", std::string("\0abc", 4)}};
    {
        duVovOrara writer(archive);
        for (const auto& [content, name] : refused)
            EXPECT_FALSE(writer.stringToZip(content, name)) << name.size();
        EXPECT_TRUE(writer.is_open());
        ASSERT_TRUE(writer.stringToZip("kept", "kept.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    EXPECT_EQ(namesOf(pythonEntries(archive)), std::vector<std::string>{"kept.txt"});
}

// The entry name copyToZip gives a file: its own file name when none is given,
// otherwise the given name exactly, separators of either kind included.
TEST(WriterEntries, CopyNamesEntriesAfterFileOrAsGiven) {
    TempDir dir;
    makeDir(dir / "sub", 0777);
    struct Case {
        std::string source; // relative to dir
        std::string content;
        std::string nameInZip;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"sub/x.bin", randomBytes(1000, 1), "", "x.bin"},
        {"y.bin", "why", "dir\\y.bin", "dir\\y.bin"},
        {"sub/n.txt", "nested", "a/b/c.txt", "a/b/c.txt"},
        {"sub/empty.txt", "", "", "empty.txt"},
    };
    const std::string archive = dir / "c.zip";
    {
        duVovOrara writer(archive);
        for (const auto& c : cases) {
            writeFile(dir / c.source, c.content);
            EXPECT_TRUE(writer.copyToZip(dir / c.source, c.nameInZip)) << c.source;
        }
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    const auto entries = pythonEntries(archive);
    ASSERT_EQ(entries.size(), cases.size());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        expected.push_back(cases[i].stored);
        EXPECT_EQ(entries[i].name, cases[i].stored);
        EXPECT_EQ(entries[i].size, cases[i].content.size()) << cases[i].stored;
        EXPECT_EQ(entries[i].method, 8) << cases[i].stored;
        EXPECT_EQ(pythonRead(archive, i), cases[i].content) << cases[i].stored;
    }
    EXPECT_EQ(readerNames(archive), expected);
}

// Sources that cannot be added answer false and add nothing; the writer stays
// usable.
TEST(WriterEntries, CopyRejectsMissingFileDirectoryAndLongName) {
    TempDir dir;
    makeDir(dir / "folder", 0777);
    writeFile(dir / "ok.txt", "ok");
    const std::string archive = dir / "m.zip";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {dir / "missing.txt", ""},
        {dir / "missing.txt", "named.txt"},
        {dir / "folder", ""},
        {dir / "folder", "folder.txt"},
        {dir / "ok.txt", std::string(65536, 'n')},
        {dir / "ok.txt", std::string("cut\0here.txt", 12)},
    };
    {
        duVovOrara writer(archive);
        for (const auto& [source, name] : refused)
            EXPECT_FALSE(writer.copyToZip(source, name)) << source << " " << name.size();
        EXPECT_TRUE(writer.is_open());
        ASSERT_TRUE(writer.copyToZip(dir / "ok.txt", ""));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    EXPECT_EQ(namesOf(pythonEntries(archive)), std::vector<std::string>{"ok.txt"});
}

// A file is read in pieces of bufferSize bytes; whatever the relation of its
// size to the buffer, the entry holds the whole file.
TEST(WriterEntries, CopyStoresWholeFileForAnyBufferSize) {
    TempDir dir;
    const std::uint64_t d = duVovOrara::defaultBufferSize;
    const std::vector<std::pair<std::uint64_t, std::size_t>> cases = {
        {4096, 3 * 4096}, {4096, 3 * 4096 + 1}, {4096, 4095}, {1, 777},
        {0, 3 * 65536},   {0, 65536 + 100},     {d, 2 * d},   {1 << 20, 300000},
    };
    int n = 0;
    for (const auto& [bufferSize, fileSize] : cases) {
        SCOPED_TRACE("bufferSize " + std::to_string(bufferSize) + ", file " +
                     std::to_string(fileSize));
        const std::string source = dir / ("src" + std::to_string(n) + ".bin");
        const std::string archive = dir / ("b" + std::to_string(n++) + ".zip");
        const std::string bytes = randomBytes(fileSize, static_cast<unsigned>(n));
        writeFile(source, bytes);
        {
            duVovOrara writer(archive, duVovOrara::create, bufferSize);
            ASSERT_TRUE(writer.is_open());
            EXPECT_TRUE(writer.copyToZip(source, "data.bin"));
            EXPECT_TRUE(writer.close());
        }
        EXPECT_TRUE(unzipAccepts(archive));
        const auto entries = pythonEntries(archive);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].size, fileSize);
        EXPECT_EQ(pythonRead(archive, 0), bytes);
    }
}

// Entries deflated on worker threads (setThreads; on every platform the
// library is built for): a file and a string of 5 MiB and one byte, half
// noise and half text, read back whole through the reader and unzip, and
// differ from one thread's bytes (they took the threads' path).
TEST(WriterEntries, EntriesDeflatedOnThreadsReadBackWhole) {
    TempDir dir;
    std::string bytes = pseudoRandom((5 << 20) / 2, 71);
    for (int i = 0; bytes.size() < (5u << 20) + 1; ++i)
        bytes += "line " + std::to_string(i % 97) + " of the text half\n";
    bytes.resize((5u << 20) + 1);
    writeFile(dir / "big.src", bytes);
    std::map<int, std::string> archives;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::string archive = dir / ("t" + std::to_string(threads) + ".zip");
        {
            duVovOrara writer(archive);
            writer.setThreads(static_cast<std::uint64_t>(threads));
            ASSERT_TRUE(writer.copyToZip(dir / "big.src", "file.bin"));
            ASSERT_TRUE(writer.stringToZip(bytes, "string.bin"));
            ASSERT_TRUE(writer.close());
        }
        EXPECT_TRUE(unzipAccepts(archive));
        reRuvOzoz reader(archive);
        for (const char* name : {"file.bin", "string.bin"}) {
            std::string out;
            EXPECT_TRUE(reader.testEntry(name)) << name;
            EXPECT_TRUE(reader.readToMemory(name, bytes.size(), out)) << name;
            EXPECT_TRUE(out == bytes) << name;
        }
        archives[threads] = readFile(archive);
    }
    EXPECT_NE(archives[1], archives[4]);
}

TEST(WriterEntries, SameNameTwiceGivesTwoEntries) {
    TempDir dir;
    writeFile(dir / "first.txt", "first version");
    writeFile(dir / "second.txt", "the second version");
    const std::string archive = dir / "twice.zip";
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.copyToZip(dir / "first.txt", "same.txt"));
        ASSERT_TRUE(writer.copyToZip(dir / "second.txt", "same.txt"));
        ASSERT_TRUE(writer.stringToZip("third", "same.txt"));
        ASSERT_TRUE(writer.close());
    }
    const auto entries = pythonEntries(archive);
    EXPECT_EQ(namesOf(entries), std::vector<std::string>(3, "same.txt"));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(pythonRead(archive, 0), "first version");
    EXPECT_EQ(pythonRead(archive, 1), "the second version");
    EXPECT_EQ(pythonRead(archive, 2), "third");
    EXPECT_EQ(readerNames(archive), std::vector<std::string>(3, "same.txt"));
}

// Names up to the 16-bit limit of the name field are stored whole.
TEST(WriterEntries, NameOfMaximalLengthIsStored) {
    TempDir dir;
    writeFile(dir / "f.txt", "file");
    const std::string archive = dir / "long.zip";
    const std::string fromString = std::string(65534, 's') + "1";
    const std::string fromFile = std::string(65534, 'f') + "2";
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.stringToZip("string", fromString));
        ASSERT_TRUE(writer.copyToZip(dir / "f.txt", fromFile));
        ASSERT_TRUE(writer.close());
    }
    const auto entries = pythonEntries(archive);
    EXPECT_EQ(namesOf(entries), (std::vector<std::string>{fromString, fromFile}));
    EXPECT_EQ(pythonRead(archive, 0), "string");
    EXPECT_EQ(pythonRead(archive, 1), "file");
    EXPECT_EQ(readerNames(archive), (std::vector<std::string>{fromString, fromFile}));
}

// The entry carries the source's local last-write time, held to the years the
// format can store.
TEST(WriterEntries, CopyDatesEntryWithLocalFileTime) {
    const TimeZone berlin("Europe/Berlin");
    TempDir dir;
    struct Case {
        LocalTime fileTime;
        LocalTime stored;
    };
    const std::vector<Case> cases = {
        {{2020, 7, 15, 14, 30, 24}, {2020, 7, 15, 14, 30, 24}},   // summer time
        {{2021, 1, 3, 23, 59, 58}, {2021, 1, 3, 23, 59, 58}},     // winter time
        {{1980, 1, 1, 0, 0, 0}, {1980, 1, 1, 0, 0, 0}},           // earliest storable
        {{2107, 12, 31, 23, 59, 58}, {2107, 12, 31, 23, 59, 58}}, // latest storable
        {{1979, 12, 31, 23, 59, 58}, {1980, 1, 1, 0, 0, 0}},
        {{1975, 6, 1, 12, 0, 0}, {1980, 1, 1, 0, 0, 0}},
        {{1969, 7, 20, 22, 56, 0}, {1980, 1, 1, 0, 0, 0}}, // before the epoch
        {{2108, 1, 1, 0, 0, 0}, {2107, 12, 31, 23, 59, 58}},
        {{2400, 3, 1, 12, 0, 0}, {2107, 12, 31, 23, 59, 58}},
    };
    const std::string archive = dir / "dates.zip";
    {
        duVovOrara writer(archive);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string source = dir / ("t" + std::to_string(i));
            writeFile(source, "dated");
            setMtime(source, cases[i].fileTime);
            if (!(mtimeOf(source) == cases[i].fileTime))
                GTEST_SKIP() << "the file system cannot hold the time of case " << i;
            EXPECT_TRUE(writer.copyToZip(source, "")) << i;
        }
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    const auto entries = pythonEntries(archive);
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LocalTime& got = entries[i].date;
        EXPECT_EQ(got, cases[i].stored)
            << "case " << i << ": " << got.year << "-" << got.month << "-" << got.day << " "
            << got.hour << ":" << got.minute << ":" << got.second;
    }
}

// A source whose reading fails after it was opened: the call answers false,
// the begun entry leaves no trace (nothing of it had reached the archive), and
// the archive is still whole. Linux refuses reads at address 0 of
// /proc/self/mem.
TEST(WriterEntries, ReadErrorOnSourceAnswersFalseAndKeepsArchiveWhole) {
    const std::string source = "/proc/self/mem";
    {
        std::FILE* probe = std::fopen(source.c_str(), "rb");
        if (probe == nullptr)
            GTEST_SKIP() << source << " cannot be opened";
        char byte;
        const bool fails = std::fread(&byte, 1, 1, probe) == 0 && std::ferror(probe);
        std::fclose(probe);
        if (!fails)
            GTEST_SKIP() << "reading " << source << " does not fail here";
    }
    TempDir dir;
    const std::string archive = dir / "e.zip";
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.stringToZip("before", "before.txt"));
        EXPECT_FALSE(writer.copyToZip(source, "mem"));
        EXPECT_TRUE(writer.is_open());
        EXPECT_TRUE(writer.stringToZip("after", "after.txt"));
        EXPECT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    const auto entries = pythonEntries(archive);
    EXPECT_EQ(namesOf(entries), (std::vector<std::string>{"before.txt", "after.txt"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(pythonRead(archive, 0), "before");
    EXPECT_EQ(pythonRead(archive, 1), "after");
}

// Permission bits stop an unprivileged user only: an unreadable source answers
// false, a directory without write right gives a closed writer.
TEST(WriterEntries, MissingRightsRefuseSourceAndArchive) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no permission bits that deny reading a file or writing into a "
                    "directory (chmod sets only the read-only attribute)";
#endif
    TempDir dir;
    writeFile(dir / "secret.txt", "secret");
    ::chmod((dir / "secret.txt").c_str(), 0);
    makeDir(dir / "locked", 0555);
    const std::string archive = dir / "u.zip";
    const std::string lockedArchive = dir / "locked/l.zip";
    const int result = asUnprivileged([&] {
        duVovOrara locked(lockedArchive);
        if (locked.is_open())
            return false;
        duVovOrara writer(archive);
        return writer.is_open() && !writer.copyToZip(dir / "secret.txt", "") &&
               writer.stringToZip("public", "public.txt") && writer.close();
    });
    if (result < 0)
        GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(exists(lockedArchive));
    EXPECT_EQ(namesOf(pythonEntries(archive)), std::vector<std::string>{"public.txt"});
}

// ---------------------------------------------------------------- modes

// When the archive cannot be opened the writer is closed, refuses entries and
// leaves the file system as it was.
TEST(WriterModes, UnopenableArchiveGivesClosedWriterAndTouchesNothing) {
    TempDir dir;
    writeFile(dir / "text.txt", "just some text, no archive here\n");
    struct Case {
        std::string path;
        duVovOrara::append_status status;
    };
    const std::vector<Case> cases = {
        {dir / "no/such/dir/a.zip", duVovOrara::create},
        {dir / "missing.zip", duVovOrara::createAfter},
        {dir / "missing.zip", duVovOrara::addInZip},
        {dir / "text.txt", duVovOrara::addInZip},
    };
    const std::string before = listTree(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " mode " + std::to_string(c.status));
        const bool existed = exists(c.path);
        const std::string bytes = existed ? readFile(c.path) : std::string();
        {
            duVovOrara writer(c.path, c.status);
            EXPECT_FALSE(writer.is_open());
            EXPECT_EQ(writer.path(), c.path);
            EXPECT_FALSE(writer.stringToZip("x", "x.txt"));
            EXPECT_FALSE(writer.copyToZip(dir / "text.txt", ""));
            EXPECT_FALSE(writer.close());
        }
        EXPECT_EQ(exists(c.path), existed);
        if (existed) {
            EXPECT_EQ(readFile(c.path), bytes);
        }
    }
    EXPECT_EQ(listTree(dir.path()), before);
}

// Adding to an archive keeps its entries, in order, before the new ones,
// whichever program made it.
TEST(WriterModes, AddInZipKeepsEarlierEntriesFirst) {
    TempDir dir;
    writeFile(dir / "old1.txt", variedText(20, 1));
    writeFile(dir / "old2.bin", randomBytes(5000, 2));
    writeFile(dir / "new.bin", randomBytes(3000, 3));
    const std::string old1 = readFile(dir / "old1.txt");
    const std::string old2 = readFile(dir / "old2.bin");

    struct Producer {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const std::vector<Producer> producers = {
        {"duVovOrara",
         [&](const std::string& out) {
             duVovOrara writer(out);
             ASSERT_TRUE(writer.copyToZip(dir / "old1.txt", "old1.txt"));
             ASSERT_TRUE(writer.copyToZip(dir / "old2.bin", "old2.bin"));
         }},
        {"python",
         [&](const std::string& out) {
             pythonZip(out, "with zipfile.ZipFile(out, 'w') as z:\n"
                            "    z.write(" +
                                quote(dir / "old1.txt") +
                                ", 'old1.txt', zipfile.ZIP_DEFLATED)\n"
                                "    z.write(" +
                                quote(dir / "old2.bin") + ", 'old2.bin', zipfile.ZIP_STORED)\n");
         }},
        {"zip",
         [&](const std::string& out) {
             ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -q " +
                           quote(out) + " old1.txt old2.bin"),
                       0);
         }},
    };
    for (const auto& p : producers) {
        SCOPED_TRACE(p.name);
        const std::string archive = dir / (std::string(p.name) + ".zip");
        p.make(archive);
        ASSERT_EQ(readerNames(archive), (std::vector<std::string>{"old1.txt", "old2.bin"}));
        {
            duVovOrara writer(archive, duVovOrara::addInZip);
            ASSERT_TRUE(writer.is_open());
            EXPECT_TRUE(writer.stringToZip("added", "added.txt"));
            EXPECT_TRUE(writer.copyToZip(dir / "new.bin", "dir/new.bin"));
            EXPECT_TRUE(writer.close());
        }
        const std::vector<std::string> expected = {"old1.txt", "old2.bin", "added.txt",
                                                   "dir/new.bin"};
        EXPECT_TRUE(unzipAccepts(archive));
        EXPECT_EQ(readerNames(archive), expected);
        const auto entries = pythonEntries(archive);
        EXPECT_EQ(namesOf(entries), expected);
        ASSERT_EQ(entries.size(), expected.size());
        EXPECT_EQ(pythonRead(archive, 0), old1);
        EXPECT_EQ(pythonRead(archive, 1), old2);
        EXPECT_EQ(pythonRead(archive, 2), "added");
        EXPECT_EQ(pythonRead(archive, 3), readFile(dir / "new.bin"));
    }
}

// create rewrites a file already at the path: only the new entries remain.
TEST(WriterModes, CreateReplacesExistingFile) {
    TempDir dir;
    const std::string archive = dir / "over.zip";
    const std::vector<std::pair<const char*, std::function<void()>>> earlier = {
        {"an archive",
         [&] {
             pythonZip(archive, "with zipfile.ZipFile(out, 'w') as z:\n"
                                "    z.writestr('old.txt', 'old')\n");
         }},
        {"a larger file of random bytes", [&] { writeFile(archive, randomBytes(70000, 9)); }},
    };
    for (const auto& [what, make] : earlier) {
        SCOPED_TRACE(what);
        make();
        {
            duVovOrara writer(archive, duVovOrara::create);
            ASSERT_TRUE(writer.is_open());
            EXPECT_TRUE(writer.stringToZip("new", "new.txt"));
            EXPECT_TRUE(writer.close());
        }
        EXPECT_TRUE(unzipAccepts(archive));
        EXPECT_EQ(namesOf(pythonEntries(archive)), std::vector<std::string>{"new.txt"});
        EXPECT_EQ(readerNames(archive), std::vector<std::string>{"new.txt"});
        EXPECT_EQ(pythonRead(archive, 0), "new");
    }
}

// createAfter keeps the existing bytes and writes a new archive after them.
TEST(WriterModes, CreateAfterWritesArchiveAfterExistingBytes) {
    TempDir dir;
    const std::string archive = dir / "after.bin";
    const std::string prefix = "#!/bin/sh\necho a stub before the archive\n" + randomBytes(999, 4);
    writeFile(archive, prefix);
    {
        duVovOrara writer(archive, duVovOrara::createAfter);
        ASSERT_TRUE(writer.is_open());
        EXPECT_TRUE(writer.stringToZip("appended", "appended.txt"));
        EXPECT_TRUE(writer.close());
    }
    const std::string bytes = readFile(archive);
    ASSERT_GT(bytes.size(), prefix.size());
    EXPECT_EQ(bytes.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(unzipAccepts(archive));
    EXPECT_EQ(namesOf(pythonEntries(archive)), std::vector<std::string>{"appended.txt"});
    EXPECT_EQ(pythonRead(archive, 0), "appended");
    EXPECT_EQ(readerNames(archive), std::vector<std::string>{"appended.txt"});
}

// ---------------------------------------------------------------- lifecycle

TEST(WriterLifecycle, CloseAnswersTrueOnceThenRefusesEverything) {
    TempDir dir;
    writeFile(dir / "f.txt", "file");
    const std::string archive = dir / "c.zip";
    duVovOrara writer(archive);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(writer.stringToZip("one", "one.txt"));
    EXPECT_TRUE(writer.close());
    EXPECT_FALSE(writer.is_open());
    EXPECT_FALSE(writer.close());
    EXPECT_FALSE(writer.copyToZip(dir / "f.txt", ""));
    EXPECT_FALSE(writer.stringToZip("two", "two.txt"));
    EXPECT_FALSE(writer.is_open());
    EXPECT_EQ(writer.path(), archive);

    const std::string finished = readFile(archive);
    EXPECT_TRUE(unzipAccepts(archive));
    EXPECT_EQ(namesOf(pythonEntries(archive)), std::vector<std::string>{"one.txt"});
    EXPECT_EQ(readFile(archive), finished);
}

// An archive closed without entries is the 22-byte end record alone, which the
// reader does not open.
TEST(WriterLifecycle, ArchiveWithoutEntriesIsTheEndRecordAlone) {
    TempDir dir;
    const std::string archive = dir / "none.zip";
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.is_open());
        EXPECT_TRUE(writer.close());
    }
    EXPECT_EQ(statOf(archive).st_size, 22);
    // It is the end record (its signature first), which python and this
    // reader read as an archive of no entries, and which can be added to.
    EXPECT_EQ(readFile(archive).substr(0, 4), std::string("PK\x05\x06", 4));
    EXPECT_TRUE(pythonEntries(archive).empty());
    {
        reRuvOzoz reader(archive);
        EXPECT_TRUE(reader.is_open());
        EXPECT_EQ(reader.size(), 0u);
    }
    {
        duVovOrara writer(archive, duVovOrara::addInZip);
        ASSERT_TRUE(writer.stringToZip("first", "first.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    EXPECT_EQ(readerNames(archive), std::vector<std::string>{"first.txt"});
}

// Destroying a writer without close(), directly or through a doRaz pointer,
// finishes the archive.
TEST(WriterLifecycle, DestructionFinishesArchive) {
    TempDir dir;
    writeFile(dir / "f.bin", randomBytes(100000, 7));
    const std::vector<std::string> names = {"a.txt", "f.bin", "b.txt"};
    const auto fill = [&](duVovOrara& writer) {
        ASSERT_TRUE(writer.stringToZip("a", "a.txt"));
        ASSERT_TRUE(writer.copyToZip(dir / "f.bin", ""));
        ASSERT_TRUE(writer.stringToZip("b", "b.txt"));
    };
    const std::string direct = dir / "direct.zip";
    {
        duVovOrara writer(direct);
        fill(writer);
    }
    const std::string viaBase = dir / "base.zip";
    {
        std::unique_ptr<doRaz> base(new duVovOrara(viaBase));
        fill(static_cast<duVovOrara&>(*base));
        EXPECT_TRUE(base->is_open());
    }
    for (const auto& archive : {direct, viaBase}) {
        SCOPED_TRACE(archive);
        EXPECT_TRUE(unzipAccepts(archive));
        EXPECT_EQ(readerNames(archive), names);
        EXPECT_EQ(namesOf(pythonEntries(archive)), names);
        EXPECT_EQ(pythonRead(archive, 1), readFile(dir / "f.bin"));
    }
}

// A copy of an open writer is closed (two writers on one file would corrupt
// it) but keeps the path; the original goes on writing.
TEST(WriterLifecycle, CopyOfOpenWriterIsClosedAndKeepsPath) {
    TempDir dir;
    const std::string archive = dir / "orig.zip";
    duVovOrara writer(archive, duVovOrara::create, 4096);
    ASSERT_TRUE(writer.stringToZip("first", "first.txt"));
    {
        duVovOrara copy(writer);
        EXPECT_FALSE(copy.is_open());
        EXPECT_EQ(copy.path(), archive);
        EXPECT_FALSE(copy.stringToZip("copy", "copy.txt"));
        EXPECT_FALSE(copy.close());
    }
    EXPECT_TRUE(writer.is_open());
    EXPECT_TRUE(writer.stringToZip("second", "second.txt"));
    EXPECT_TRUE(writer.close());
    EXPECT_TRUE(unzipAccepts(archive));
    EXPECT_EQ(readerNames(archive), (std::vector<std::string>{"first.txt", "second.txt"}));
}

// Assigning to an open writer finishes its archive; the target then holds the
// source's path and is closed; the source is unaffected.
TEST(WriterLifecycle, AssignmentFinishesTargetArchive) {
    TempDir dir;
    const std::string targetArchive = dir / "target.zip";
    const std::string sourceArchive = dir / "source.zip";
    duVovOrara target(targetArchive);
    duVovOrara source(sourceArchive, duVovOrara::create, 1024);
    ASSERT_TRUE(target.stringToZip("target", "target.txt"));
    ASSERT_TRUE(source.stringToZip("source", "source.txt"));

    target = source;
    EXPECT_FALSE(target.is_open());
    EXPECT_EQ(target.path(), sourceArchive);
    EXPECT_FALSE(target.stringToZip("late", "late.txt"));
    EXPECT_TRUE(unzipAccepts(targetArchive));
    EXPECT_EQ(readerNames(targetArchive), std::vector<std::string>{"target.txt"});

    EXPECT_TRUE(source.is_open());
    EXPECT_TRUE(source.stringToZip("more", "more.txt"));
    EXPECT_TRUE(source.close());
    EXPECT_TRUE(unzipAccepts(sourceArchive));
    EXPECT_EQ(readerNames(sourceArchive), (std::vector<std::string>{"source.txt", "more.txt"}));
}

TEST(WriterLifecycle, SelfAssignmentChangesNothing) {
    TempDir dir;
    const std::string archive = dir / "self.zip";
    duVovOrara writer(archive);
    ASSERT_TRUE(writer.stringToZip("one", "one.txt"));
    duVovOrara& same = writer;
    writer = same;
    EXPECT_TRUE(writer.is_open());
    EXPECT_EQ(writer.path(), archive);
    EXPECT_TRUE(writer.stringToZip("two", "two.txt"));
    EXPECT_TRUE(writer.close());
    EXPECT_TRUE(unzipAccepts(archive));
    EXPECT_EQ(readerNames(archive), (std::vector<std::string>{"one.txt", "two.txt"}));
}

// ---------------------------------------------------------------- round trip

// Files and strings of several kinds written at several levels come back from
// independent readers byte for byte.
TEST(WriterRoundTrip, PeersReadBackExactBytes) {
    TempDir dir;
    makeDir(dir / "deep", 0777);
    struct Item {
        std::string name;
        std::string bytes;
        bool fromFile;
        std::uint64_t level;
    };
    const std::vector<Item> items = {
        {"random.bin", randomBytes(400 * 1024, 11), true, maxLevelArgument},
        {"deep/er/nest.txt", variedText(300, 12), true, 9},
        {"stored.bin", randomBytes(70000, 13), true, 0},
        {"empty", "", true, 1},
        {"string/random.bin", randomBytes(300 * 1024, 14), false, 6},
        {"string/line.txt", "one line\n", false, 9},
    };
    const std::string archive = dir / "round.zip";
    {
        duVovOrara writer(archive, duVovOrara::create, 10000);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Item& item = items[i];
            writer.setCompression(item.level);
            if (item.fromFile) {
                const std::string source = dir / ("deep/src" + std::to_string(i));
                writeFile(source, item.bytes);
                EXPECT_TRUE(writer.copyToZip(source, item.name)) << item.name;
            } else {
                EXPECT_TRUE(writer.stringToZip(item.bytes, item.name)) << item.name;
            }
        }
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    const auto entries = pythonEntries(archive);
    ASSERT_EQ(entries.size(), items.size());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < items.size(); ++i) {
        names.push_back(items[i].name);
        EXPECT_EQ(entries[i].name, items[i].name);
        EXPECT_EQ(entries[i].method, items[i].level == 0 ? 0 : 8) << items[i].name;
        EXPECT_EQ(entries[i].size, items[i].bytes.size()) << items[i].name;
        EXPECT_TRUE(pythonRead(archive, i) == items[i].bytes) << items[i].name;
    }
    EXPECT_EQ(readerNames(archive), names);

    // unzip extracts the same bytes too.
    const std::string out = dir / "unzipped";
    ASSERT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -qq " + quote(archive) + " -d " + quote(out)),
              0);
    for (const auto& item : items)
        EXPECT_TRUE(readFile(out + "/" + item.name) == item.bytes) << item.name;
}

} // namespace
