// Parallel deflate (setThreads): entries deflated in blocks by worker threads
// read back whole through unzip, python, bsdtar, 7zz and reRuvOzoz at every
// level, on both sides of every block boundary; one thread writes the same
// bytes as a writer that never set a count; a read that fails or a disk that
// fills up in the middle of a parallel entry ends it by the failed-entry rule
// with no worker left.
#include "deVivA.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "archive/entry_checks.h"
#include "support/testing.h"

using namespace testing_support;
using namespace entry_checks;

namespace {

// The library's parallel threshold and block size (add.cpp): the sizes below
// sit on both sides of them.
constexpr std::size_t threshold = 4 << 20;
constexpr std::size_t block = 256 * 1024;

// Text of n bytes that deflate shrinks well: lines from a small set.
std::string repetitiveText(std::size_t n, unsigned seed) {
    std::string text;
    for (unsigned i = 0; text.size() < n; ++i)
        text += "line " + std::to_string((i * 7 + seed) % 61) + " of a text that repeats\n";
    text.resize(n);
    return text;
}

// The threads of this process: the entries of /proc/self/task.
int countThreads();

// The threads of this process once one thread came and went: a runtime that
// starts a thread of its own with the first one (ThreadSanitizer) has done so.
int settledThreads() {
    std::thread([] {}).join();
    return countThreads();
}

// The threads of this process once those that ended have left
// /proc/self/task: the kernel may list a thread for a moment after its join
// returned, so this waits up to 2 s for expected before it answers.
int threadsOnceEnded(int expected) {
    int count = countThreads();
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = countThreads();
    }
    return count;
}

int countThreads() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (const dirent* task = ::readdir(tasks))
        count += task->d_name[0] != '.' ? 1 : 0;
    ::closedir(tasks);
    return count;
}

// Entry sizes: just below the threshold (one thread's path), the threshold,
// then a block's end minus one, at and plus one, and many blocks.
const std::vector<std::size_t> sizes = {threshold - 1,     threshold,
                                        threshold + 1,     threshold + block - 1,
                                        threshold + block, threshold + block + 1,
                                        40 * block + 12345};

// The archive of the sources (name, path) at level with threads, written by
// copyToZip, with the last source's bytes also added as a string.
bool writeArchive(const std::string& archive, int level, int threads,
                  const std::vector<std::pair<std::string, std::string>>& sources,
                  const std::string& stringBytes) {
    duVovOrara writer(archive);
    writer.setCompression(static_cast<std::uint64_t>(level));
    writer.setThreads(static_cast<std::uint64_t>(threads));
    for (const auto& [name, path] : sources)
        if (!writer.copyToZip(path, name))
            return false;
    return writer.stringToZip(stringBytes, "string.bin") && writer.close();
}

// At levels 0, 1, 6 and 9, for incompressible and repetitive data, every size
// of the table written with four threads reads back whole through every
// reader, and the archive tests clean. Entries from the threshold on differ
// from one thread's bytes (they took the parallel path), the one below it
// does not; while a writer with parallel entries is open its four workers
// run, and after close() none does.
TEST(ParallelDeflate, EntriesAroundBlockBoundariesReadBackWhole) {
    TempDir dir;
    const int baseline = settledThreads();
    ASSERT_GT(baseline, 0);
    for (const bool incompressible : {true, false}) {
        std::vector<std::pair<std::string, std::string>> sources;
        std::vector<std::string> contents;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto seed = static_cast<unsigned>(i + (incompressible ? 100 : 200));
            contents.push_back(incompressible ? pseudoRandom(sizes[i], seed)
                                              : repetitiveText(sizes[i], seed));
            const std::string name = "entry" + std::to_string(sizes[i]) + ".bin";
            sources.emplace_back(name, dir / (name + (incompressible ? ".r" : ".t")));
            writeFile(sources.back().second, contents.back());
        }
        for (const int level : {0, 1, 6, 9}) {
            const std::string what = std::string(incompressible ? "incompressible" : "repetitive") +
                                     ", level " + std::to_string(level);
            SCOPED_TRACE(what);
            const std::string parallel = dir / "parallel.zip", single = dir / "single.zip";
            ASSERT_TRUE(writeArchive(parallel, level, 4, sources, contents.back()));
            ASSERT_TRUE(writeArchive(single, level, 1, sources, contents.back()));
            EXPECT_TRUE(unzipAccepts(parallel));
            EXPECT_EQ(pythonTestzip(parallel), "");
            for (std::size_t i = 0; i < sources.size(); ++i)
                EXPECT_EQ(readersMissing(parallel, sources[i].first, dir.path(), contents[i]), "")
                    << sources[i].first;
            EXPECT_EQ(readersMissing(parallel, "string.bin", dir.path(), contents.back()), "");
            // Each entry alone: below the threshold the same bytes, from it on
            // other ones; stored (level 0), the same bytes at every size.
            for (std::size_t i = 0; i < sources.size(); ++i) {
                const std::string one = dir / "one.zip", other = dir / "other.zip";
                ASSERT_TRUE(writeArchive(one, level, 4, {sources[i]}, "x"));
                ASSERT_TRUE(writeArchive(other, level, 1, {sources[i]}, "x"));
                EXPECT_EQ(readFile(one) == readFile(other), sizes[i] < threshold || level == 0)
                    << sources[i].first;
            }
        }
    }
    {
        duVovOrara writer(dir / "open.zip");
        writer.setThreads(4);
        ASSERT_TRUE(writer.copyToZip(dir / ("entry" + std::to_string(sizes[1]) + ".bin.r"), "a"));
        EXPECT_EQ(countThreads(), baseline + 4);
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(threadsOnceEnded(baseline), baseline);
    }
    EXPECT_EQ(threadsOnceEnded(baseline), baseline);
}

// One thread (0 or 1) writes the same bytes as a writer that never set a
// count, large entries included.
TEST(ParallelDeflate, OneThreadWritesTheSameBytes) {
    TempDir dir;
    const std::string large = pseudoRandom(threshold + 3 * block, 31);
    const std::string text = repetitiveText(2 * threshold, 32);
    writeFile(dir / "large.src", large);
    const auto writeWith = [&](const std::string& archive, int threads) {
        duVovOrara writer(archive);
        if (threads >= 0)
            writer.setThreads(static_cast<std::uint64_t>(threads));
        return writer.copyToZip(dir / "large.src", "large.bin") &&
               writer.stringToZip(text, "text.txt") && writer.stringToZip("small", "small.txt") &&
               writer.close();
    };
    ASSERT_TRUE(writeWith(dir / "default.zip", -1));
    for (const int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        const std::string archive = dir / ("threads" + std::to_string(threads) + ".zip");
        ASSERT_TRUE(writeWith(archive, threads));
        EXPECT_TRUE(readFile(archive) == readFile(dir / "default.zip"));
    }
    EXPECT_TRUE(unzipAccepts(dir / "default.zip"));
}

// Parallel bytes do not depend on the count: 2, 3 and 8 threads write the
// same archive, which unzip accepts. The workers of a writer are as many as
// its count while it holds them, and a new count ends them at once.
TEST(ParallelDeflate, BytesDoNotDependOnTheCountAndANewCountEndsTheWorkers) {
    TempDir dir;
    const std::string mixed = pseudoRandom(threshold, 61) + repetitiveText(threshold, 62);
    writeFile(dir / "mixed.src", mixed);
    const int baseline = settledThreads();
    ASSERT_GT(baseline, 0);
    std::string first;
    for (const int threads : {2, 3, 8}) {
        SCOPED_TRACE(threads);
        const std::string archive = dir / ("t" + std::to_string(threads) + ".zip");
        duVovOrara writer(archive);
        writer.setThreads(static_cast<std::uint64_t>(threads));
        ASSERT_TRUE(writer.copyToZip(dir / "mixed.src", "mixed.bin"));
        EXPECT_EQ(countThreads(), baseline + threads);
        writer.setThreads(static_cast<std::uint64_t>(threads)); // the same count: kept
        EXPECT_EQ(countThreads(), baseline + threads);
        writer.setThreads(1);
        EXPECT_EQ(threadsOnceEnded(baseline), baseline);
        ASSERT_TRUE(writer.close());
        if (first.empty())
            first = readFile(archive);
        else
            EXPECT_TRUE(readFile(archive) == first);
        EXPECT_TRUE(unzipAccepts(archive));
        EXPECT_EQ(readersMissing(archive, "mixed.bin", dir.path(), mixed), "");
    }
}

// A disk that fills up early in and in the middle of a parallel entry: the
// call answers false with writeFailed and no worker is left (the process has
// the threads it had before); the writer stays usable for close(), and when
// the archive was finished no reader accepts the entry.
TEST(ParallelDeflate, FullDiskEndsTheEntryWithNoWorkerLeft) {
    TempDir dir;
    const std::string before = pseudoRandom(50000, 41), large = pseudoRandom(3 * threshold, 42);
    writeFile(dir / "before.src", before);
    writeFile(dir / "large.src", large);
    for (const std::uint64_t limit : {400000u, 6000000u}) {
        SCOPED_TRACE(limit);
        const std::string archive = dir / ("full" + std::to_string(limit) + ".zip");
        // Exit status: 0 as expected, else which check failed.
        const int status = withFileSizeLimit(limit, [&] {
            duVovOrara writer(archive);
            writer.setThreads(4);
            if (!writer.copyToZip(dir / "before.src", "before.bin"))
                return 1;
            const int baseline = settledThreads();
            if (writer.copyToZip(dir / "large.src", "large.bin"))
                return 2;
            if (writer.lastReason() != doRaz::reason::writeFailed)
                return 3;
            if (threadsOnceEnded(baseline) != baseline)
                return 4;
            (void)writer.close(); // it may fail too: the disk is full
            return threadsOnceEnded(baseline) == baseline ? 0 : 5;
        });
        ASSERT_EQ(status, 0);
        if (exists(archive)) {
            EXPECT_EQ(acceptingReaders(archive, "large.bin", dir.path(), large), "");
        }
    }
}

// The answers of parallel_fault_writer with threads on archive with the
// sources, under fault (see read_fault_shim.c).
std::string writeWithFault(const std::string& fault, int threads, const std::string& archive,
                           const std::vector<std::pair<std::string, std::string>>& sources) {
    std::string command = "LD_PRELOAD=" + quote(DEVIVA_TEST_READ_FAULT_SHIM) +
                          " DEVIVA_READ_FAULT=" + quote(fault) + " " +
                          quote(DEVIVA_TEST_PARALLEL_FAULT_WRITER) + " " + std::to_string(threads) +
                          " " + quote(archive);
    for (const auto& [source, name] : sources)
        command += " " + quote(source) + " " + quote(name);
    return output(command);
}

// A source whose read fails, that shrinks or that grows, inside the first
// block of a parallel entry or in its middle: the call answers false and the
// process is left with the threads it started with; the entries before and after it
// (after it the pool starts anew, four workers) and close() work. A read
// failing or a file cut inside the first block has nothing of the entry in the
// archive yet: the entry is absent and the archive tests clean. Otherwise (a
// file that grew is found at its end) it stays, with whole deflate data and a
// CRC that cannot match: no reader accepts it.
TEST(ParallelReadFaults, FailedEntryIsAbsentOrReadByNoReader) {
    TempDir dir;
    const std::string before = pseudoRandom(100000, 51), after = pseudoRandom(threshold + 1, 52);
    writeFile(dir / "before.src", before);
    writeFile(dir / "after.src", after);
    struct Case {
        const char* mode;
        std::size_t at;
        bool incompressible;
    };
    int n = 0;
    for (const Case& c :
         {Case{"fail", 100000, true}, Case{"shrink", 100000, false}, Case{"grow", 100000, true},
          Case{"fail", 3000000, true}, Case{"fail", 3000000, false}, Case{"shrink", 3000000, true},
          Case{"grow", 2 * threshold, false}}) {
        // A file that grew is found out only at its end.
        const bool early = c.at < block && std::string(c.mode) != "grow";
        const std::string what = std::string(c.mode) + " at " + std::to_string(c.at) +
                                 (c.incompressible ? ", incompressible" : ", repetitive");
        SCOPED_TRACE(what);
        const std::string source = dir / ("faulty" + std::to_string(n) + ".src");
        const std::string archive = dir / ("f" + std::to_string(n++) + ".zip");
        const std::string bytes =
            c.incompressible ? pseudoRandom(2 * threshold, 53) : repetitiveText(2 * threshold, 54);
        writeFile(source, bytes);
        const std::string answers = writeWithFault(
            std::string(c.mode) + ":" + std::to_string(c.at) + ":" + source, 4, archive,
            {{dir / "before.src", "before.bin"},
             {source, "faulty.bin"},
             {dir / "after.src", "after.bin"}});
        EXPECT_EQ(answers, "1/0 0/0 1/4 1/0\n");
        EXPECT_EQ(readersMissing(archive, "before.bin", dir.path(), before), "");
        EXPECT_EQ(readersMissing(archive, "after.bin", dir.path(), after), "");
        EXPECT_EQ(acceptingReaders(archive, "faulty.bin", dir.path(), bytes), "");
        if (early) {
            EXPECT_EQ(listedNames(archive), (std::vector<std::string>{"before.bin", "after.bin"}));
            EXPECT_TRUE(unzipAccepts(archive));
            EXPECT_EQ(pythonTestzip(archive), "");
        } else {
            EXPECT_EQ(listedNames(archive),
                      (std::vector<std::string>{"before.bin", "faulty.bin", "after.bin"}));
            EXPECT_FALSE(unzipAccepts(archive));
            EXPECT_EQ(pythonTestzip(archive), "faulty.bin");
        }
    }
}

} // namespace
