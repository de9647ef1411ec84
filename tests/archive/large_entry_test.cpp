// An entry past 4 GiB goes through the writer and the reader whole: the zip64
// extension on both sides, and 32-bit piece lengths inside minizip.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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

} // namespace
