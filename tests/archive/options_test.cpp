// The writer's choices beyond the level: level 0 as the stored method, the
// store check, a chosen time and mode, the reproducible mode, links stored
// as links.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_checks.h"
#include "support/sinks.h"
#include "support/testing.h"

using namespace testing_support;
using entry_checks::readersMissing;
using entry_checks::unzipAccepts;
using reason = doRaz::reason;

namespace {

// How a file's or string's mode shows: Unix where the platform keeps modes.
#if defined(_WIN32)
const std::string fileMode = "0o0 0";
#else
const std::string fileMode = "0o100644 3";
#endif

// python's view of each entry: name, method, compressed size, size, flag
// bits, and the Unix mode and host.
std::string pythonView(const std::string& archive) {
    return output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, i.compress_type, i.compress_size, i.file_size, i.flag_bits & 8,
          oct(i.external_attr >> 16), i.create_system)
)") + " " + quote(archive));
}

std::string repetitive(std::size_t n) {
    std::string text;
    for (int i = 0; text.size() < n; ++i)
        text += "line " + std::to_string(i % 100) + " of a text that deflates\n";
    text.resize(n);
    return text;
}

std::string sha256Of(const std::string& path) {
    return output("sha256sum " + quote(path)).substr(0, 64);
}

class ByteSource final : public deviva::ByteReader {
  public:
    explicit ByteSource(std::string bytes) : bytes(std::move(bytes)) {}
    std::int64_t read(void* into, std::size_t n) override {
        const std::size_t take = std::min(n, bytes.size() - at);
        std::copy(bytes.data() + at, bytes.data() + at + take, static_cast<char*>(into));
        at += take;
        return static_cast<std::int64_t>(take);
    }

  private:
    std::string bytes;
    std::size_t at = 0;
};

} // namespace

// Level 0 gives method 0, sizes exact, from every way of adding, on a file
// and on a sink that cannot seek; every reader reads each entry back.
TEST(Options, LevelZeroIsTheStoredMethod) {
    TempDir dir;
    const std::string small = pseudoRandom(5000, 1), large = pseudoRandom(3 << 20, 2);
    writeFile(dir / "small.bin", small);
    writeFile(dir / "large.bin", large);
    for (const bool forward : {false, true}) {
        SCOPED_TRACE(forward ? "forward" : "file");
        const std::string archive = dir / (forward ? "forward.zip" : "file.zip");
        ForwardSink sink;
        {
            std::unique_ptr<duVovOrara> writer = forward ? std::make_unique<duVovOrara>(sink)
                                                         : std::make_unique<duVovOrara>(archive);
            writer->setCompression(0);
            writer->setThreads(4);
            ASSERT_TRUE(writer->copyToZip(dir / "small.bin", "small.bin"));
            ASSERT_TRUE(writer->copyToZip(dir / "large.bin", "large.bin"));
            ASSERT_TRUE(writer->stringToZip(large, "string.bin"));
            ByteSource stream(small);
            ASSERT_TRUE(writer->streamToZip(stream, "stream.bin"));
            std::vector<deviva::EntryResult> results;
            ASSERT_TRUE(writer->filesToZip(
                {{dir / "small.bin", "packed/small.bin"}, {dir / "large.bin", "packed/large.bin"}},
                results));
            ASSERT_TRUE(writer->close());
        }
        if (forward)
            writeFile(archive, sink.bytes);
        // On a sink that cannot seek only the stream, of a size not known
        // first, has a data descriptor; a file is read twice instead.
        const std::string descriptor = forward ? "8" : "0";
        EXPECT_EQ(pythonView(archive),
                  "small.bin 0 5000 5000 0 " + fileMode + "\nlarge.bin 0 3145728 3145728 0 " +
                      fileMode + "\nstring.bin 0 3145728 3145728 0 " + fileMode +
                      "\nstream.bin 0 5000 5000 " + descriptor + " " + fileMode +
                      "\npacked/small.bin 0 5000 5000 0 " + fileMode +
                      "\npacked/large.bin 0 3145728 3145728 0 " + fileMode + "\n");
        EXPECT_TRUE(unzipAccepts(archive));
        for (const char* name : {"small.bin", "stream.bin", "packed/small.bin"})
            EXPECT_EQ(readersMissing(archive, name, dir.path(), small), "") << name;
        for (const char* name : {"large.bin", "string.bin", "packed/large.bin"})
            EXPECT_EQ(readersMissing(archive, name, dir.path(), large), "") << name;
    }
}

// The store check stores what deflate would not shrink: judged whole up to
// storeJudgedWhole, by the first storeJudgedWhole bytes above it, never on a
// sink that cannot seek; filesToZip on threads decides as copyToZip does.
TEST(Options, TheStoreCheckStoresWhatDeflateDoesNotShrink) {
    TempDir dir;
    const std::size_t judged = duVovOrara::storeJudgedWhole;
    struct Case {
        const char* name;
        std::string bytes;
        int method; // on a file
    };
    const std::vector<Case> cases = {
        {"random.bin", pseudoRandom(500000, 3), 0},
        {"text.txt", repetitive(500000), 8},
        {"large-random.bin", pseudoRandom(3 * judged, 4), 0},
        {"large-text.txt", repetitive(3 * judged), 8},
        // Judged by its first bytes alone: text first, then noise.
        {"text-then-random.bin", repetitive(judged) + pseudoRandom(2 * judged, 5), 8},
        {"random-then-text.bin", pseudoRandom(judged, 9) + repetitive(2 * judged), 0},
        {"exactly-judged.bin", pseudoRandom(judged, 6), 0},
    };
    std::vector<std::pair<std::string, std::string>> files;
    for (const Case& c : cases) {
        writeFile(dir / c.name, c.bytes);
        files.emplace_back(dir / c.name, c.name);
    }
    const auto methods = [&](const std::string& archive) {
        std::string got;
        for (const std::string& line : linesOf(pythonView(archive)))
            got += line.substr(line.find(' ') + 1, 1);
        return got;
    };
    std::string one;
    for (const std::uint64_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::string archive = dir / ("t" + std::to_string(threads) + ".zip");
        {
            duVovOrara writer(archive);
            writer.setStoreIfNotSmaller(true);
            writer.setThreads(threads);
            std::vector<deviva::EntryResult> results;
            ASSERT_TRUE(writer.filesToZip(files, results));
            ASSERT_TRUE(writer.close());
        }
        std::string wanted;
        for (const Case& c : cases)
            wanted += std::to_string(c.method);
        EXPECT_EQ(methods(archive), wanted);
        EXPECT_TRUE(unzipAccepts(archive));
        if (threads == 1)
            one = readFile(archive);
        else
            EXPECT_TRUE(readFile(archive) == one) << "threads change the bytes";
    }
    // The same from strings and streams; nothing stored on a forward sink.
    const std::string strings = dir / "strings.zip";
    ForwardSink sink;
    {
        duVovOrara writer(strings), forward(sink);
        writer.setStoreIfNotSmaller(true);
        forward.setStoreIfNotSmaller(true);
        for (const Case& c : cases) {
            ASSERT_TRUE(writer.stringToZip(c.bytes, c.name));
            ByteSource stream(c.bytes);
            ASSERT_TRUE(writer.streamToZip(stream, std::string("stream/") + c.name));
            ASSERT_TRUE(forward.stringToZip(c.bytes, c.name));
        }
        ASSERT_TRUE(writer.close());
        ASSERT_TRUE(forward.close());
    }
    std::string wanted;
    for (const Case& c : cases)
        wanted += std::to_string(c.method) + std::to_string(c.method);
    EXPECT_EQ(methods(strings), wanted);
    writeFile(dir / "forward.zip", sink.bytes);
    EXPECT_EQ(methods(dir / "forward.zip"), std::string(cases.size(), '8'));
    for (const Case& c : cases)
        EXPECT_EQ(readersMissing(strings, std::string("stream/") + c.name, dir.path(), c.bytes), "")
            << c.name;
}

// A chosen time and mode: the extended timestamp exact, the DOS fields in
// local time, the mode recorded with host Unix on every platform.
TEST(Options, ChosenTimeAndModeAreRecorded) {
    TempDir dir;
    TimeZone zone("America/New_York");
    writeFile(dir / "f.txt", "file\n");
    const std::int64_t t = 1700000000; // 2023-11-14 22:13:20 UTC
    const std::string archive = dir / "a.zip";
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.stringToZip("script\n", "run.sh", t, 0755));
        ASSERT_TRUE(writer.stringToZip("", "empty", t + 1, 0100600));
        ASSERT_TRUE(writer.copyToZip(dir / "f.txt", "f.txt", t + 2, 0640));
        ASSERT_TRUE(writer.close());
    }
    const LocalTime local = localTimeOf(t);
    EXPECT_EQ(pythonView(archive), "run.sh 8 9 7 0 0o100755 3\n"
                                   "empty 8 2 0 0 0o100600 3\n"
                                   "f.txt 8 7 5 0 0o100640 3\n");
    reRuvOzoz reader(archive);
    for (std::uint64_t i = 0; i < 3; ++i) {
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryAt(i, info));
        EXPECT_TRUE(info.hasUnixTime);
        EXPECT_EQ(info.unixTime, t + static_cast<std::int64_t>(i));
        EXPECT_EQ(info.time.hour, local.hour);
        EXPECT_EQ(info.time.day, local.day);
    }
    std::string bytes;
    ASSERT_TRUE(reader.readToMemory("run.sh", 100, bytes));
    EXPECT_EQ(bytes, "script\n");
}

// The reproducible mode: the same bytes for two runs over the same tree with
// its files touched an hour apart and the zone changed between them, at 1
// and 16 threads, on Linux and Windows (the SHA-256 below).
TEST(Options, ReproducibleArchivesDependOnlyOnWhatIsGiven) {
    TempDir dir;
    ASSERT_EQ(makeDir(dir / "tree", 0755), 0);
    ASSERT_EQ(makeDir(dir / "tree/sub", 0755), 0);
    writeFile(dir / "tree/readme.txt", repetitive(20000));
    writeFile(dir / "tree/sub/data.bin", pseudoRandom(300000, 7));
    // Deflated in the parallel block form at every thread count.
    writeFile(dir / "tree/sub/large.txt", repetitive(5 << 20) + pseudoRandom(100000, 8));
    const std::vector<std::pair<std::string, std::string>> files = {
        {dir / "tree/readme.txt", "readme.txt"},
        {dir / "tree/sub/data.bin", "sub/data.bin"},
        {dir / "tree/sub/large.txt", "sub/large.txt"},
        {dir / "tree/readme.txt", "naïve/café.txt"}};
    const auto make = [&](const std::string& archive, std::uint64_t threads) {
        duVovOrara writer(archive);
        writer.setReproducible(true, 1700000000);
        writer.setThreads(threads);
        writer.setStoreIfNotSmaller(true);
        ASSERT_TRUE(writer.folderToZip(dir / "tree/sub", "sub"));
        std::vector<deviva::EntryResult> results;
        ASSERT_TRUE(writer.filesToZip(files, results));
        ASSERT_TRUE(writer.stringToZip("a string\n", "string.txt"));
        ASSERT_TRUE(writer.close());
    };
    std::vector<std::string> sums;
    for (const char* zone : {"Asia/Tokyo", "Europe/Berlin"}) {
        TimeZone pinned(zone);
        const std::int64_t touched = zone[0] == 'A' ? 1600000000 : 1600003600;
        for (const auto& [path, name] : files)
            setFileTimes(path, touched, touched);
        for (const std::uint64_t threads : {1, 16}) {
            const std::string archive = dir / ("r" + std::to_string(sums.size()) + ".zip");
            make(archive, threads);
            sums.push_back(sha256Of(archive));
            EXPECT_TRUE(unzipAccepts(archive));
        }
    }
    for (const std::string& sum : sums)
        EXPECT_EQ(sum, sums.front());
    EXPECT_EQ(sums.front(), "1650854cc9f6155a3818f680f20a0f515e83c74be817a77d0feb6b172ab9ac04");
    // Every time is the one given, every mode normalised, host Unix.
    EXPECT_EQ(output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, i.date_time, oct(i.external_attr >> 16), i.create_system, i.flag_bits & 0x800)
)") + " " + quote(dir / "r0.zip")),
              "sub/ (2023, 11, 14, 22, 13, 20) 0o40755 3 0\n"
              "readme.txt (2023, 11, 14, 22, 13, 20) 0o100644 3 0\n"
              "sub/data.bin (2023, 11, 14, 22, 13, 20) 0o100644 3 0\n"
              "sub/large.txt (2023, 11, 14, 22, 13, 20) 0o100644 3 0\n"
              "naïve/café.txt (2023, 11, 14, 22, 13, 20) 0o100644 3 2048\n"
              "string.txt (2023, 11, 14, 22, 13, 20) 0o100644 3 0\n");
}

// A file's time as the writer records it: on Windows the NTFS field too (to
// the 100 ns, which entryTimeAt then prefers), on Linux the extended
// timestamp alone; the reproducible mode writes no NTFS field.
TEST(Options, WindowsWritesNtfsTimesOutsideTheReproducibleMode) {
    TempDir dir;
    writeFile(dir / "f.txt", "timed\n");
    setFileTimes(dir / "f.txt", 1600000000, 1614834367, 123456700);
    const std::string archive = dir / "a.zip";
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.copyToZip(dir / "f.txt", "f.txt"));
        writer.setReproducible(true, 1700000000);
        ASSERT_TRUE(writer.copyToZip(dir / "f.txt", "reproducible.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(unzipAccepts(archive));
    reRuvOzoz reader(archive);
    deviva::EntryTime time;
    ASSERT_TRUE(reader.entryTimeAt(0, time));
#if defined(_WIN32)
    EXPECT_EQ(time.source, deviva::TimeSource::ntfs);
    EXPECT_EQ(time.nanoseconds, 123456700u);
#else
    EXPECT_EQ(time.source, deviva::TimeSource::extendedTimestamp);
#endif
    EXPECT_EQ(time.unixSeconds, 1614834367);
    ASSERT_TRUE(reader.entryTimeAt(1, time));
    EXPECT_EQ(time.source, deviva::TimeSource::extendedTimestamp);
    EXPECT_EQ(time.unixSeconds, 1700000000);
}

#if !defined(_WIN32)
// setStoreLinks stores a link as a link entry: its mode and its target as
// data, which unzip restores as a link and this reader makes with setLinks.
TEST(Options, LinksAreStoredAsLinks) {
    TempDir dir;
    ASSERT_EQ(makeDir(dir / "tree", 0755), 0);
    writeFile(dir / "tree/target.txt", "the target\n");
    ASSERT_EQ(run("ln -s target.txt " + quote(dir / "tree/link")), 0);
    const std::string archive = dir / "a.zip";
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.copyToZip(dir / "tree/link", "followed")); // the default follows
        ASSERT_TRUE(writer.setStoreLinks(true));
        writer.setStoreIfNotSmaller(true);
        ASSERT_TRUE(writer.copyToZip(dir / "tree/target.txt", "target.txt"));
        ASSERT_TRUE(writer.copyToZip(dir / "tree/link", "link"));
        std::vector<deviva::EntryResult> results;
        writer.setThreads(4);
        ASSERT_TRUE(writer.filesToZip(
            {{dir / "tree/link", "packed/link"}, {dir / "tree/target.txt", "packed/target.txt"}},
            results));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(pythonView(archive), "followed 8 13 11 0 0o100644 3\n"
                                   "target.txt 0 11 11 0 0o100644 3\n"
                                   "link 0 10 10 0 0o120777 3\n"
                                   "packed/link 0 10 10 0 0o120777 3\n"
                                   "packed/target.txt 0 11 11 0 0o100644 3\n");
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && mkdir out && cd out && " + DEVIVA_TEST_UNZIP +
                  " -q ../a.zip"),
              0);
    EXPECT_EQ(output("readlink " + quote(dir / "out/link")), "target.txt\n");
    EXPECT_EQ(output("readlink " + quote(dir / "out/packed/link")), "target.txt\n");
    reRuvOzoz reader(archive);
    ASSERT_TRUE(reader.setLinks(true));
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("link", dir / "mine", true, false, false, outPath));
    EXPECT_EQ(output("readlink " + quote(outPath)), "target.txt\n");
}
#else
TEST(Options, LinksCannotBeStoredOnWindows) {
    TempDir dir;
    duVovOrara writer(dir / "a.zip");
    EXPECT_FALSE(writer.setStoreLinks(true));
    EXPECT_EQ(writer.lastReason(), reason::linksUnsupported);
    EXPECT_TRUE(writer.setStoreLinks(false));
}
#endif
