// Faults: a disk that fills up while extracting or while writing an archive
// (RLIMIT_FSIZE in a forked child, SIGXFSZ ignored, so writes past the limit
// fail with EFBIG; and /dev/full, whose writes fail with ENOSPC), sources whose
// size is not what reading yields, sources that cannot be opened, and the
// descriptors and heap left after many objects.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <malloc.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/testing.h"

using namespace testing_support;

namespace {

bool unzipAccepts(const std::string& archive) {
    return run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(archive) + " >/dev/null 2>&1") ==
           0;
}

// The bytes of an archive's entry as python's zipfile reads them, written to out.
void pythonExtract(const std::string& archive, const std::string& name, const std::string& out) {
    ASSERT_EQ(run(std::string(DEVIVA_TEST_PYTHON) +
                  " -c 'import sys, zipfile; open(sys.argv[3], \"wb\").write("
                  "zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' " +
                  quote(archive) + " " + quote(name) + " " + quote(out)),
              0)
        << name;
}

std::size_t heapInUse() {
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
}

const LocalTime entryTime{2010, 6, 15, 12, 0, 0};

// A full disk while extracting: every limit below the entry's size answers
// false, keeps the existing file (bytes and time) and leaves no temporary file;
// with no file there before, nothing is left at all.
TEST(Faults, FullDiskWhileExtractingKeepsTheExistingFile) {
    TimeZone zone("UTC");
    TempDir dir;
    const std::string zip = dir / "a.zip";
    const std::string dest = dir / "dest";
    pythonZip(zip, R"(
import random
data = random.Random(7).randbytes(600000)
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(zipfile.ZipInfo('stored.bin', (2010, 6, 15, 12, 0, 0)), data)
    i = zipfile.ZipInfo('deflated.bin', (2010, 6, 15, 12, 0, 0))
    i.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(i, data[:300000] * 2)
)");
    std::map<std::string, std::string> bytes;
    {
        reRuvOzoz reader(zip);
        for (const char* name : {"stored.bin", "deflated.bin"}) {
            std::string outPath;
            ASSERT_TRUE(reader.copyFromZip(name, dir / "plain", true, false, false, outPath));
            bytes[name] = readFile(outPath);
            ASSERT_EQ(bytes[name].size(), 600000u);
        }
    }
    ASSERT_EQ(makeDir(dest, 0777), 0);
    int faults = 0;
    for (const auto& [name, original] : bytes) {
        const std::string target = dest + "/" + name;
        const rlim_t size = original.size();
        for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{4095}, rlim_t{4096}, rlim_t{65536},
                             rlim_t{262144}, rlim_t{262145}, rlim_t{524288}, size - 1, size}) {
            for (bool existing : {true, false}) {
                if (existing) {
                    writeFile(target, "precious");
                    setMtime(target, entryTime); // equal time: would be replaced
                }
                const int answer = withFileSizeLimit(limit, [&] {
                    reRuvOzoz reader(zip);
                    std::string outPath;
                    return reader.copyFromZip(name, dest, true, true, true, outPath) ? 1 : 0;
                });
                const std::string what = name + " limit " + std::to_string(limit) +
                                         (existing ? " over a file" : " onto nothing");
                if (limit < size) {
                    ++faults;
                    EXPECT_EQ(answer, 0) << what;
                    if (existing) {
                        EXPECT_EQ(readFile(target), "precious") << what;
                        EXPECT_EQ(mtimeOf(target), entryTime) << what;
                        EXPECT_EQ(listTree(dest), name + "\n") << what;
                    } else {
                        EXPECT_EQ(listTree(dest), "") << what;
                    }
                } else {
                    EXPECT_EQ(answer, 1) << what;
                    EXPECT_TRUE(readFile(target) == original) << what;
                    EXPECT_EQ(listTree(dest), name + "\n") << what;
                }
                ::unlink(target.c_str());
            }
        }
    }
    std::cout << "[ faults   ] " << faults << " full-disk faults injected while extracting\n";
}

// The calls of one archive written in a child: bit i of the status is the
// answer of call i (three entries, then close).
int writeArchive(const std::string& archive, const std::string& srcA, const std::string& srcB,
                 const std::string& text) {
    duVovOrara writer(archive);
    int answers = 0;
    answers |= writer.copyToZip(srcA, "a.bin") ? 1 : 0;
    writer.setCompression(9);
    answers |= writer.stringToZip(text, "dir/text.txt") ? 2 : 0;
    writer.setCompression(0);
    answers |= writer.copyToZip(srcB, "b.bin") ? 4 : 0;
    answers |= writer.close() ? 8 : 0;
    return answers;
}

// A full disk while writing an archive: whenever the whole archive does not
// fit, some call answers false; when every call answered true, independent
// readers find every byte.
TEST(Faults, FullDiskWhileWritingNeverReportsLostBytes) {
    TimeZone zone("UTC");
    TempDir dir;
    const std::string srcA = dir / "a.src", srcB = dir / "b.src";
    writeFile(srcA, pseudoRandom(100000, 1));
    writeFile(srcB, pseudoRandom(150000, 2));
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + " of the text entry\n";

    const std::string full = dir / "full.zip";
    ASSERT_EQ(
        withFileSizeLimit(RLIM_INFINITY, [&] { return writeArchive(full, srcA, srcB, text); }), 15);
    ASSERT_TRUE(unzipAccepts(full));
    const rlim_t size = readFile(full).size();

    int faults = 0;
    for (rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{30}, rlim_t{4096}, rlim_t{65536},
                         rlim_t{100000}, rlim_t{100100}, rlim_t{150000}, size / 2, size - 1000,
                         size - 100, size - 22, size - 1, size, size + 4096}) {
        const std::string archive = dir / ("l" + std::to_string(limit) + ".zip");
        const int answers =
            withFileSizeLimit(limit, [&] { return writeArchive(archive, srcA, srcB, text); });
        const std::string what = "limit " + std::to_string(limit) + " of " + std::to_string(size);
        ASSERT_GE(answers, 0) << what;
        if (limit < size) {
            ++faults;
            EXPECT_NE(answers, 15) << what << ": every call answered true";
        } else {
            EXPECT_EQ(answers, 15) << what;
        }
        if (answers == 15) {
            EXPECT_TRUE(unzipAccepts(archive)) << what;
            const std::string out = dir / "out";
            for (const auto& [name, source] : {std::pair{"a.bin", readFile(srcA)},
                                               {"dir/text.txt", text},
                                               {"b.bin", readFile(srcB)}}) {
                pythonExtract(archive, name, out);
                EXPECT_TRUE(readFile(out) == source) << what << ": " << name;
            }
        }
    }

    // A device that is always full: the writer cannot report success.
    if (exists("/dev/full")) {
        ++faults;
        EXPECT_NE(writeArchive("/dev/full", srcA, srcB, text), 15);
        duVovOrara small("/dev/full");
        ASSERT_TRUE(small.is_open());
        (void)small.stringToZip("x", "x"); // buffered: the failure shows at close()
        EXPECT_FALSE(small.close()) << "a few buffered bytes on /dev/full";
    }
    std::cout << "[ faults   ] " << faults << " full-disk faults injected while writing\n";
}

// Sources whose size is not what reading yields: an entry holds exactly the
// size its file had when it was opened, so each of these answers false and
// leaves no entry that a reader could take for whole. /proc/self/cmdline says
// 0 bytes and yields more; a sysfs attribute says 4,096 and yields fewer (both
// so small that nothing of them has reached the archive: they are absent). A
// FIFO with bytes waiting in it is no regular file and is refused before
// anything is read. (Regular files that shrink or grow mid-copy, and reads
// that fail: read_fault_test.cpp.)
TEST(Faults, SourceSizeDiffersFromWhatIsRead) {
    TempDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and writing, so that it has a writer; 60,000 bytes fit
    // in the pipe without a reader.
    const int feeder = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(feeder, 0);
    const std::string piped = pseudoRandom(60000, 3);
    ASSERT_EQ(::write(feeder, piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
    std::vector<std::string> sources = {fifo};
    const std::string cmdline = readFile("/proc/self/cmdline");
    if (!cmdline.empty() && statOf("/proc/self/cmdline").st_size == 0)
        sources.push_back("/proc/self/cmdline");
    for (const char* attribute :
         {"/sys/devices/system/cpu/possible", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        const std::string content = readFile(attribute);
        if (content.empty() || statOf(attribute).st_size <= static_cast<off_t>(content.size()))
            continue;
        sources.push_back(attribute);
        break;
    }
    if (sources.size() < 3)
        std::cout << "[ faults   ] no /proc or sysfs source here; only the FIFO was tried\n";
    const std::string archive = dir / "s.zip";
    {
        duVovOrara writer(archive, duVovOrara::create, 1000);
        ASSERT_TRUE(writer.stringToZip("first", "first.txt"));
        for (const std::string& source : sources)
            EXPECT_FALSE(writer.copyToZip(source, "source")) << source;
        ASSERT_TRUE(writer.stringToZip("last", "last.txt"));
        ASSERT_TRUE(writer.close());
    }
    ::close(feeder);
    EXPECT_TRUE(unzipAccepts(archive));
    reRuvOzoz reader(archive);
    EXPECT_EQ(std::vector<std::string>(reader.begin(), reader.end()),
              (std::vector<std::string>{"first.txt", "last.txt"}));
    pythonExtract(archive, "last.txt", dir / "out");
    EXPECT_EQ(readFile(dir / "out"), "last");
}

// A source that is gone, a dangling link, or a socket (its open fails, as for
// a file removed in between) answers false and leaves the archive byte for
// byte as without the call.
TEST(Faults, SourceThatCannotBeOpenedLeavesTheArchiveUntouched) {
    TempDir dir;
    const std::string socketPath = dir / "sock";
    const int sock = bindSocket(socketPath);
    ASSERT_GE(sock, 0);
    writeFile(dir / "gone.txt", "gone");
    ASSERT_EQ(::unlink((dir / "gone.txt").c_str()), 0);
    writeFile(dir / "target.txt", "t");
    ASSERT_EQ(::symlink((dir / "target.txt").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::unlink((dir / "target.txt").c_str()), 0);

    const std::string plain = dir / "plain.zip", tried = dir / "tried.zip";
    {
        duVovOrara writer(plain);
        ASSERT_TRUE(writer.stringToZip("first", "first.txt"));
        ASSERT_TRUE(writer.stringToZip("second", "second.txt"));
    }
    {
        duVovOrara writer(tried);
        ASSERT_TRUE(writer.stringToZip("first", "first.txt"));
        for (const std::string& source : {dir / "gone.txt", dir / "dangling", socketPath}) {
            EXPECT_FALSE(writer.copyToZip(source, "source")) << source;
            EXPECT_FALSE(writer.copyToZip(source, "")) << source;
        }
        ASSERT_TRUE(writer.stringToZip("second", "second.txt"));
    }
    ::close(sock);
    EXPECT_TRUE(readFile(tried) == readFile(plain));
    EXPECT_TRUE(unzipAccepts(tried));
}

// Opening, listing, extracting and closing readers and writers many times,
// failures included, leaves the descriptors and the heap where they were.
TEST(Faults, ManyObjectsLeaveNoDescriptorOrHeapBehind) {
    TempDir dir;
    const std::string zip = dir / "a.zip";
    pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('one.txt', 'one')
    z.writestr('sub/two.txt', 'two' * 100, zipfile.ZIP_DEFLATED)
)");
    writeFile(dir / "src.txt", "source");
    int failures = 0;
    const auto cycle = [&](int i) {
        {
            reRuvOzoz reader(zip);
            std::size_t names = 0;
            for (auto it = reader.begin(); it != reader.end(); ++it)
                names += it->size();
            failures += reader.is_open() && names == 18 ? 0 : 1;
            if (i % 10 == 0) {
                reRuvOzoz copy(reader);
                std::string outPath;
                failures +=
                    copy.copyFromZip("sub/two.txt", dir / "out", true, true, true, outPath) ? 0 : 1;
            }
            failures += reader.close() ? 0 : 1;
        }
        failures += reRuvOzoz(dir / "missing.zip").is_open() ? 1 : 0;
        {
            duVovOrara writer(dir / "w.zip",
                              i % 10 == 5 ? duVovOrara::addInZip : duVovOrara::create,
                              static_cast<std::uint64_t>(i % 3) * 4096);
            failures += writer.stringToZip("x", "x") ? 0 : 1;
            if (i % 10 == 0)
                failures += writer.copyToZip(dir / "src.txt", "") ? 0 : 1;
            failures += writer.copyToZip(dir / "missing.txt", "") ? 1 : 0;
            if (i % 2 == 0)
                failures += writer.close() ? 0 : 1;
        }
        failures += duVovOrara(dir / "no/such/dir.zip").is_open() ? 1 : 0;
    };
    cycle(0); // one-time allocations (time zone, locale) before the count
    const int descriptors = openDescriptors();
    const std::size_t heap = heapInUse();
    for (int i = 1; i <= 10000; ++i)
        cycle(i);
    const std::size_t heapAfter = heapInUse();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(openDescriptors(), descriptors);

    void* volatile probe = std::malloc(200000);
    const bool visible = probe != nullptr && heapInUse() >= heapAfter + 200000;
    std::free(probe);
    if (!visible)
        GTEST_SKIP() << "mallinfo2 does not see this heap (a sanitizer replaces malloc; "
                        "LeakSanitizer checks leaks in that run)";
    EXPECT_LE(heapAfter, heap + 64 * 1024) << "heap grew from " << heap << " to " << heapAfter;
}

} // namespace
