// Entries near and past 4 GiB go through the writer and the reader whole: the
// zip64 extension on both sides, decided before the data from what deflate
// can make of it, and 32-bit piece lengths inside minizip.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "support/sinks.h"
#include "support/testing.h"

using namespace testing_support;

namespace {

constexpr std::uint64_t entrySize = 4608ULL * 1024 * 1024; // 4.5 GiB

void writeAt(int fd, std::uint64_t offset, const std::string& bytes) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
}

TEST(LargeEntry, RoundTripsAnEntryOfFourAndAHalfGibibytes) {
    TempDir dir;
    if (freeBytes(dir.path()) < 12ULL * 1024 * 1024 * 1024)
        GTEST_SKIP() << "needs 12 GiB free in " << dir.path() << " for the extracted copy";
    const std::string source = dir / "big.bin";
    {
        // Sparse, with marks at the start, across the 4 GiB boundary and at the end.
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(entrySize)), 0);
        writeAt(fd, 0, "start");
        writeAt(fd, 0xFFFFFFFFULL - 3, "boundary");
        writeAt(fd, entrySize - 3, "end");
        ::close(fd);
    }
    const std::string zip = dir / "big.zip";
    {
        duVovOrara writer(zip, duVovOrara::create, 1024 * 1024);
        writer.setCompression(1);
        ASSERT_TRUE(writer.copyToZip(source, "big.bin"));
        ASSERT_TRUE(writer.stringToZip("after the big one", "small.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);
    EXPECT_EQ(output(std::string(DEVIVA_TEST_PYTHON) +
                     " -c \"import zipfile,sys; i = "
                     "zipfile.ZipFile(sys.argv[1]).getinfo('big.bin'); print(i.file_size)\" " +
                     quote(zip)),
              std::to_string(entrySize) + "\n");

    reRuvOzoz reader(zip);
    ASSERT_EQ(reader.size(), 2u);
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("big.bin", dir / "out", true, false, false, outPath));
    EXPECT_EQ(statOf(outPath).st_size, static_cast<off_t>(entrySize));
    EXPECT_EQ(run("cmp " + quote(source) + " " + quote(outPath)), 0);
    ASSERT_EQ(::unlink(outPath.c_str()), 0);
    ASSERT_TRUE(reader.copyFromZip("small.txt", dir / "out", true, false, false, outPath));
    EXPECT_EQ(readFile(outPath), "after the big one");
}

constexpr std::uint64_t fourGiB = 4ULL * 1024 * 1024 * 1024;

// Writes size incompressible bytes to path (a xorshift stream), a MiB at a time.
void writeIncompressible(const std::string& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<std::uint64_t> piece(1 << 17); // 1 MiB
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (std::uint64_t done = 0; done < size;) {
        for (std::uint64_t& word : piece) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, piece.size() * 8));
        ASSERT_EQ(::write(fd, piece.data(), length), static_cast<ssize_t>(length));
        done += length;
    }
    ::close(fd);
}

// What python's zipfile and unzip -t make of an entry: python reads it to
// its end (its CRC-32 checked there) and prints the bytes it gave.
std::string pythonReadsWhole(const std::string& zip, const std::string& name) {
    return output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(R"(
import sys, zipfile
total = 0
with zipfile.ZipFile(sys.argv[1]).open(sys.argv[2]) as entry:
    while True:
        piece = entry.read(1 << 24)
        if not piece:
            break
        total += len(piece)
print(total)
)") + " " + quote(zip) +
                  " " + quote(name));
}

// Files at and just under 4 GiB, stored (level 0) and deflated where the
// deflated form passes 4 GiB (incompressible data, every block's sync marker
// on threads): the zip64 field is chosen from a bound of the output, not from
// the input's size, and every reader takes the entry whole; an entry after it
// lies past 4 GiB.
TEST(LargeEntry, FilesJustUnderFourGibibytesThatDeflateBeyondIt) {
    struct Case {
        std::uint64_t size;
        int level;
        std::uint64_t threads;
        bool incompressible;
    };
    std::vector<Case> cases;
    for (const std::uint64_t below : {0ULL, 64ULL * 1024, 100000ULL, 1024ULL * 1024})
        for (const std::uint64_t threads : {1ULL, 4ULL})
            cases.push_back({fourGiB - below, 0, threads, false});
    cases.push_back({fourGiB - 100000, 6, 4, true});
    TempDir dir;
    if (freeBytes(dir.path()) < 10ULL * 1024 * 1024 * 1024)
        GTEST_SKIP() << "needs 10 GiB free in " << dir.path()
                     << " for a source and its archive of 4 GiB each";
    const std::string source = dir / "near.bin";
    const std::string zip = dir / "near.zip";
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", level " + std::to_string(c.level) +
                     ", threads " + std::to_string(c.threads));
        if (c.incompressible) {
            writeIncompressible(source, c.size);
        } else {
            const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0); // sparse zeros
            writeAt(fd, c.size - 4, "last");
            ::close(fd);
        }
        {
            duVovOrara writer(zip, duVovOrara::create, 1024 * 1024);
            writer.setCompression(static_cast<std::uint64_t>(c.level));
            writer.setThreads(c.threads);
            ASSERT_TRUE(writer.copyToZip(source, "near.bin"))
                << doRaz::describe(writer.lastReason());
            ASSERT_TRUE(writer.stringToZip("after it", "after.txt"));
            ASSERT_TRUE(writer.close());
        }
        EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);
        EXPECT_EQ(pythonReadsWhole(zip, "near.bin"), std::to_string(c.size) + "\n");
        reRuvOzoz reader(zip);
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryInfo("near.bin", info));
        EXPECT_EQ(info.size, c.size);
        if (c.level == 0)
            EXPECT_EQ(info.compressedSize, c.size); // the stored method
        else
            EXPECT_GT(info.compressedSize, c.incompressible ? c.size : 0);
        EXPECT_TRUE(reader.testEntry("near.bin")) << doRaz::describe(reader.lastReason());
        std::string after;
        EXPECT_TRUE(reader.readToMemory("after.txt", 100, after));
        EXPECT_EQ(after, "after it");
        ::unlink(zip.c_str());
    }
}

// An entry of 4 GiB + 1 written forward (a pipe): its local header has the
// zip64 field and its data descriptor 8-byte sizes, so that bsdtar, reading
// the archive as a stream from a pipe, and python both take it whole.
TEST(LargeEntry, FourGibibytesAndOneByteWrittenForward) {
    TempDir dir;
    const std::string source = dir / "big.bin";
    const std::uint64_t size = fourGiB + 1;
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        writeAt(fd, size - 4, "last");
        ::close(fd);
    }
    for (const std::uint64_t threads : {1ULL, 4ULL}) {
        SCOPED_TRACE(threads);
        ForwardSink sink;
        {
            duVovOrara writer(sink);
            writer.setCompression(1);
            writer.setThreads(threads);
            ASSERT_TRUE(writer.copyToZip(source, "big.bin"));
            ASSERT_TRUE(writer.stringToZip("after it", "after.txt"));
            ASSERT_TRUE(writer.close());
        }
        const std::string zip = dir / "forward.zip";
        writeFile(zip, sink.bytes);
        EXPECT_EQ(pythonReadsWhole(zip, "big.bin"), std::to_string(size) + "\n");
        if (std::string(DEVIVA_TEST_BSDTAR).empty())
            continue;
        // bsdtar from a pipe: the bytes of the entry, counted.
        const std::string counted = dir / "count";
        std::FILE* pipe =
            ::popen((std::string(DEVIVA_TEST_BSDTAR) + " -xOf - big.bin | wc -c >" + quote(counted))
                        .c_str(),
                    "w");
        ASSERT_NE(pipe, nullptr);
        ASSERT_EQ(std::fwrite(sink.bytes.data(), 1, sink.bytes.size(), pipe), sink.bytes.size());
        EXPECT_EQ(::pclose(pipe), 0);
        EXPECT_EQ(std::stoull(readFile(counted)), size);
    }
}

} // namespace

// Edits move an entry's offset across 4 GiB both ways: a renamed entry in
// front pushes the next one's local header past it (its central record gains
// the zip64 offset), and removing that entry brings it back (the field goes).
TEST(LargeEntry, EditsMoveOffsetsAcrossFourGibibytes) {
    TempDir dir;
    if (freeBytes(dir.path()) < 10ULL * 1024 * 1024 * 1024)
        GTEST_SKIP() << "needs 10 GiB free in " << dir.path();
    constexpr std::uint64_t boundary = 0x100000000ULL;
    // The first entry's local header: 30 bytes, its name, the extended
    // timestamp (9 bytes); its stored data then ends 50 bytes short of 4 GiB.
    const std::string first = "a.bin";
    const std::uint64_t size = boundary - 50 - (30 + first.size() + 9);
    const std::string source = dir / "a.bin";
    {
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        writeAt(fd, size - 4, "last");
        ::close(fd);
    }
    const std::string zip = dir / "a.zip";
    {
        duVovOrara writer(zip, duVovOrara::create, 1024 * 1024);
        writer.setCompression(0);
        ASSERT_TRUE(writer.copyToZip(source, first));
        ASSERT_TRUE(writer.stringToZip("the second entry", "c.txt"));
        ASSERT_TRUE(writer.close());
    }
    ::unlink(source.c_str());
    const auto offsetOfSecond = [&] {
        reRuvOzoz reader(zip);
        reRuvOzoz::EntryInfo info;
        EXPECT_TRUE(reader.entryInfo("c.txt", info));
        std::string bytes;
        EXPECT_TRUE(reader.readToMemory("c.txt", 100, bytes));
        EXPECT_EQ(bytes, "the second entry");
        return info.localHeaderOffset;
    };
    const auto pythonReads = [&] {
        return output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.read('c.txt').decode(), [i.header_offset for i in z.infolist()][-1])
)") + " " + quote(zip));
    };
    ASSERT_EQ(offsetOfSecond(), boundary - 50);
    const std::string longer = first + std::string(100, 'x');
    {
        duVovOrara writer(zip, duVovOrara::addInZip);
        ASSERT_TRUE(writer.renameEntry(first, longer));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(offsetOfSecond(), boundary + 50);
    EXPECT_EQ(pythonReads(), "the second entry " + std::to_string(boundary + 50) + "\n");
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);
    {
        duVovOrara writer(zip, duVovOrara::addInZip);
        ASSERT_TRUE(writer.removeEntry(longer));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(offsetOfSecond(), 0u);
    EXPECT_EQ(pythonReads(), "the second entry 0\n");
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);
    // Small again: no zip64 record or field is left.
    const std::string bytes = readFile(zip);
    EXPECT_LT(bytes.size(), 200u);
    EXPECT_EQ(bytes.find(std::string("PK\6\6", 4)), std::string::npos);
}
