// Entries as the writer makes them: every entry deflated by the library and
// handed to minizip raw, at every level and across sizes; sources that are no
// regular file refused at once; and an entry whose call failed never read back
// as whole by any reader (a full disk during a large entry). Read errors and
// sources that change size mid-copy are in read_fault_test.cpp.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "archive/entry_checks.h"
#include "support/testing.h"

using namespace testing_support;
using namespace entry_checks;

namespace {

// Lines of ASCII text that repeat with small changes: deflate shrinks them
// well, and zlib takes them for text.
std::string repetitiveText(std::size_t n, unsigned seed) {
    std::string text;
    for (unsigned i = 0; text.size() < n; ++i)
        text += "line " + std::to_string((i * 7919u + seed) % 1000u) + " of a repeated entry\n";
    text.resize(n);
    return text;
}

// Every entry goes through the one deflate path, whatever its size and level:
// entries of 0 bytes to a few MiB, around the 64 KiB where minizip used to
// take over, incompressible and repetitive, added as files and as strings,
// read back exactly by unzip, python and reRuvOzoz (and bsdtar where it is
// installed), text marked as minizip's own deflate marked it.
TEST(Entries, RoundTripsAtEveryLevelAcrossSizes) {
    TempDir dir;
    struct Written {
        std::string name, bytes;
        bool text;
    };
    const std::vector<std::size_t> sizes = {0,     1,      65535,  65536,
                                            65537, 131072, 200003, 3 * 1024 * 1024 + 17};
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        const std::string archive = dir / ("l" + std::to_string(level) + ".zip");
        std::vector<Written> written;
        {
            duVovOrara writer(archive);
            writer.setCompression(static_cast<std::uint64_t>(level));
            unsigned seed = 1;
            for (std::size_t size : sizes) {
                for (bool text : {false, true}) {
                    std::string bytes =
                        text ? repetitiveText(size, seed) : pseudoRandom(size, seed);
                    if (!text && size > 0)
                        bytes[0] = '\0'; // binary to zlib, however short

                    const std::string name =
                        std::string(text ? "text-" : "random-") + std::to_string(size) + ".bin";
                    // Strings cannot be empty; the others alternate.
                    if (size == 0 || seed++ % 2 == 0) {
                        writeFile(dir / "src", bytes);
                        ASSERT_TRUE(writer.copyToZip(dir / "src", name)) << name;
                    } else {
                        ASSERT_TRUE(writer.stringToZip(bytes, name)) << name;
                    }
                    written.push_back({name, bytes, text && size > 0});
                }
            }
            ASSERT_TRUE(writer.close());
        }
        EXPECT_TRUE(unzipAccepts(archive));
        EXPECT_EQ(pythonTestzip(archive), "");
        const std::string out = dir / ("out" + std::to_string(level));
        ASSERT_EQ(
            run(std::string(DEVIVA_TEST_PYTHON) + " -c " +
                quote("import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])") +
                " " + quote(archive) + " " + quote(out)),
            0);
        // The internal attribute (1: text) of every entry, in order.
        const std::string attributes =
            output(std::string(DEVIVA_TEST_PYTHON) + " -c " +
                   quote("import sys, zipfile; print(''.join(str(i.internal_attr & 1) for i in "
                         "zipfile.ZipFile(sys.argv[1]).infolist()))") +
                   " " + quote(archive));
        std::string expectedAttributes;
        reRuvOzoz reader(archive);
        for (const Written& w : written) {
            EXPECT_TRUE(readFile(out + "/" + w.name) == w.bytes) << "python: " << w.name;
            std::string outPath;
            ASSERT_TRUE(reader.copyFromZip(w.name, dir / "lib", false, true, true, outPath))
                << w.name;
            EXPECT_TRUE(readFile(outPath) == w.bytes) << "reRuvOzoz: " << w.name;
            // zlib tells text from binary only when it deflates (level 0
            // stores): as minizip's own deflate did.
            expectedAttributes += w.text && level > 0 ? '1' : '0';
        }
        EXPECT_EQ(attributes, expectedAttributes + "\n");
#if defined(DEVIVA_TEST_BSDTAR)
        if (!std::string(DEVIVA_TEST_BSDTAR).empty()) {
            const std::string bsdOut = dir / ("bsd" + std::to_string(level));
            ASSERT_EQ(makeDir(bsdOut, 0777), 0);
            ASSERT_EQ(run(std::string(DEVIVA_TEST_BSDTAR) + " -xf " + quote(archive) + " -C " +
                          quote(bsdOut)),
                      0);
            for (const Written& w : written)
                EXPECT_TRUE(readFile(bsdOut + "/" + w.name) == w.bytes) << "bsdtar: " << w.name;
        }
#endif
    }
}

// The platform's null device and a directory open without blocking but are no
// regular file: false, and the archive is as without the calls.
TEST(Entries, NullDeviceAndDirectoryAreRefused) {
    TempDir dir;
#if defined(_WIN32)
    const std::string nullDevice = "NUL";
#else
    const std::string nullDevice = "/dev/null";
#endif
    ASSERT_EQ(makeDir(dir / "folder", 0777), 0);
    const std::string plain = dir / "plain.zip", tried = dir / "tried.zip";
    for (const std::string& archive : {plain, tried}) {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.stringToZip("first", "first.txt"));
        if (archive == tried) {
            for (const std::string& source : {nullDevice, dir / "folder", dir.path() + "/"}) {
                EXPECT_FALSE(writer.copyToZip(source, "named")) << source;
                EXPECT_FALSE(writer.copyToZip(source, "")) << source;
            }
        }
        ASSERT_TRUE(writer.stringToZip("second", "second.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_TRUE(readFile(tried) == readFile(plain));
    EXPECT_TRUE(unzipAccepts(tried));
}

#if !defined(_WIN32)

// Runs body in a forked child; its exit status, or -1 when it did not exit
// within `seconds` (it is then killed) or died of a signal.
int inChildWithin(int seconds, const std::function<int()>& body) {
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    if (child < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Sources that would block or never end: /dev/zero (endless), a FIFO with no
// writer (open blocks), a FIFO that has a writer and data, a listening Unix
// socket and a directory. Each answers false at once (the child that tries
// them must be done within 20 s, or the test fails instead of hanging), and
// the archive is byte for byte as without the calls.
TEST(Entries, NonRegularSourcesAnswerFalsePromptly) {
    TempDir dir;
    const std::string lonelyFifo = dir / "lonely.fifo", fedFifo = dir / "fed.fifo";
    ASSERT_EQ(::mkfifo(lonelyFifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fedFifo.c_str(), 0600), 0);
    // O_RDWR: Linux opens a FIFO so without waiting, and the test holds its
    // write end with bytes in it.
    const int feeder = ::open(fedFifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(feeder, 0);
    ASSERT_EQ(::write(feeder, "waiting bytes", 13), 13);

    const std::string socketPath = dir / "sock";
    const int sock = bindSocket(socketPath);
    ASSERT_GE(sock, 0);
    ASSERT_EQ(::listen(sock, 1), 0);
    ASSERT_EQ(makeDir(dir / "folder", 0777), 0);

    const std::vector<std::string> sources = {"/dev/zero", lonelyFifo, fedFifo, socketPath,
                                              dir / "folder"};
    const std::string plain = dir / "plain.zip", tried = dir / "tried.zip";
    {
        duVovOrara writer(plain);
        ASSERT_TRUE(writer.stringToZip("first", "first.txt"));
        ASSERT_TRUE(writer.stringToZip("second", "second.txt"));
    }
    // Exit status: 0 when every source was refused and the rest succeeded,
    // else 1 + the index of the first wrong answer.
    const int status = inChildWithin(20, [&] {
        duVovOrara writer(tried);
        if (!writer.stringToZip("first", "first.txt"))
            return 100;
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (writer.copyToZip(sources[i], "source") || writer.copyToZip(sources[i], ""))
                return 1 + static_cast<int>(i);
        return writer.stringToZip("second", "second.txt") && writer.close() ? 0 : 101;
    });
    ::close(feeder);
    ::close(sock);
    ASSERT_NE(status, -1) << "the writer hung (killed after 20 s) or crashed";
    ASSERT_EQ(status, 0) << (status >= 1 && status <= static_cast<int>(sources.size())
                                 ? "accepted " + sources[static_cast<std::size_t>(status - 1)]
                                 : std::string("the surrounding calls failed"));
    EXPECT_TRUE(readFile(tried) == readFile(plain));
    EXPECT_TRUE(unzipAccepts(tried));
}

// A disk that fills up at a table of points before, inside and after a large
// incompressible entry between two small ones: whenever the large entry's call
// answered false, no reader accepts it (whether close() then fails, and
// whether it writes in place, does not matter); a limit well inside the entry
// makes its call answer false; when close() answered true, every entry whose
// call answered true reads back whole.
TEST(Entries, FullDiskDuringLargeEntryNeverLeavesItReadable) {
    TempDir dir;
    const std::string before = pseudoRandom(50000, 11), large = pseudoRandom(3 << 20, 12);
    const std::string after = repetitiveText(20000, 13);
    writeFile(dir / "before.src", before);
    writeFile(dir / "large.src", large);
    struct Named {
        const char* name;
        const std::string& bytes;
    };
    const std::vector<Named> entries = {
        {"before.bin", before}, {"large.bin", large}, {"after.txt", after}};
    // Bit i: the answer of call i (the three entries, then close).
    const auto writeArchive = [&](const std::string& archive) {
        duVovOrara writer(archive);
        int answers = writer.copyToZip(dir / "before.src", "before.bin") ? 1 : 0;
        answers |= writer.copyToZip(dir / "large.src", "large.bin") ? 2 : 0;
        answers |= writer.stringToZip(after, "after.txt") ? 4 : 0;
        return answers | (writer.close() ? 8 : 0);
    };
    const std::string full = dir / "full.zip";
    ASSERT_EQ(withFileSizeLimit(RLIM_INFINITY, [&] { return writeArchive(full); }), 15);
    const rlim_t size = readFile(full).size();
    const rlim_t largeStart = 50100, largeEnd = largeStart + (3 << 20);

    int faults = 0, largeRefused = 0;
    for (rlim_t limit : {rlim_t{40000}, largeStart, largeStart + 65536, largeStart + 70000,
                         rlim_t{1} << 20, rlim_t{2} << 20, largeEnd - 65536, largeEnd,
                         largeEnd + 100, size - 200, size - 22, size - 1, size}) {
        const std::string what = "limit " + std::to_string(limit) + " of " + std::to_string(size);
        SCOPED_TRACE(what);
        const std::string archive = dir / ("l" + std::to_string(limit) + ".zip");
        const int answers = withFileSizeLimit(limit, [&] { return writeArchive(archive); });
        ASSERT_GE(answers, 0);
        if (limit < size) {
            ++faults;
            EXPECT_NE(answers, 15) << "every call answered true";
        }
        if (limit > largeStart + 65536 && limit + 65536 <= largeEnd) {
            EXPECT_EQ(answers & 2, 0) << "the large entry's call answered true";
        }
        if ((answers & 2) == 0) {
            ++largeRefused;
            EXPECT_EQ(acceptingReaders(archive, "large.bin", dir.path(), large), "");
        }
        if (answers & 8) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (answers & (1 << i)) {
                    EXPECT_EQ(
                        readersMissing(archive, entries[i].name, dir.path(), entries[i].bytes), "")
                        << entries[i].name;
                }
            }
        }
    }
    EXPECT_GE(largeRefused, 4);
    std::cout << "[ faults   ] " << faults << " full-disk limits, " << largeRefused
              << " with the large entry refused\n";
}

#endif

} // namespace
