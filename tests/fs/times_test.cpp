// readFileTime, compareWithFileTime and stampFileTime: local times of files.
#include "fs/files.h"
#include "fs/output.h"
#include "fs/times.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

#include "support/testing.h"

using namespace deviva;
using namespace testing_support;

namespace deviva {

// The tests work on a small file that the fixture writes afresh, give it a last-write time through
// stampFileTime, stampOpenFile or setFileTimes, and look at the outcome through readFileTime,
// compareWithFileTime or stat. Expected local times rest on the zone the fixture asks for,
// Europe/Berlin. Results are preset to odd values such as 42, so a refused call can be shown to
// have left them alone. The two operators stand in voDateTime's own namespace, where
// argument-dependent lookup finds them from inside gtest's macros.
bool operator==(const voDateTime& a, const voDateTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

// Fields are not padded: a millisecond value of 1 prints as ".1" and means one millisecond, not a
// tenth of a second.
std::ostream& operator<<(std::ostream& os, const voDateTime& t) {
    return os << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
              << t.second << "." << t.millisecond;
}

} // namespace deviva

namespace {

// gtest builds a new fixture for each test, so no stamp or permission change carries over to the
// next one.
class FileTimes : public ::testing::Test {
  protected:
    TimeZone zone{"Europe/Berlin"};
    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string file = dir / "f.txt";
    void SetUp() override { writeFile(file, "data"); }
};

TEST_F(FileTimes, ReadsLocalTimeWithMilliseconds) {
    // 2021-07-14 10:20:30.456 UTC is 12:20:30.456 in Berlin's summer time.
    setFileTimes(file, 1626258030, 1626258030, 456789000);
    voDateTime t{};
    // The 456789000 ns set above must come back as 456 ms. The rest is cut off; rounding would
    // give 457.
    ASSERT_TRUE(readFileTime(file, t));
#if defined(_WIN32)
    // Windows converts with the offset in force now, whatever the season.
    const LocalTime local = localTimeOf(1626258030);
    EXPECT_EQ(t, (voDateTime{local.year, local.month, local.day, local.hour, local.minute,
                             local.second, 456}));
#else
    EXPECT_EQ(t, (voDateTime{2021, 7, 14, 12, 20, 30, 456}));
#endif
}

TEST_F(FileTimes, MissingFileOrDirectoryIsNoTime) {
    // Seven different values, so a change to any one field, or a swap of two, shows up below.
    voDateTime t{1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(readFileTime(dir / "missing", t));
    // A directory has a last-write time on disk too, yet it must be refused like a missing file.
    EXPECT_FALSE(readFileTime(dir.path(), t));
    EXPECT_EQ(t, (voDateTime{1, 2, 3, 4, 5, 6, 7}));
    int result = 42;
    EXPECT_FALSE(compareWithFileTime(dir / "missing", voDateTime{2020, 1, 1, 0, 0, 0, 0}, result));
    EXPECT_FALSE(compareWithFileTime(dir.path(), voDateTime{2020, 1, 1, 0, 0, 0, 0}, result));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(stampFileTime(dir / "missing", voDateTime{2020, 1, 1, 0, 0, 0, 0}));
    // A refused stamp must not leave a new empty file behind, as an open mode that creates files
    // would.
    EXPECT_FALSE(exists(dir / "missing"));
}

TEST_F(FileTimes, StampThenCompareAndReadRoundTrip) {
    // Winter and summer time, a date next to the spring change, and the ZIP range's ends.
    const voDateTime cases[] = {
        {2001, 9, 11, 9, 0, 0, 0},    {2023, 1, 15, 23, 59, 59, 999}, {2023, 3, 26, 1, 59, 58, 0},
        {2023, 3, 26, 3, 0, 0, 0},    {1980, 1, 1, 0, 0, 0, 0},       {2107, 12, 31, 23, 59, 58, 0},
        {2040, 6, 30, 12, 0, 0, 500},
    };
    // In Berlin 2023-03-26 01:59:58 and 03:00:00 are two seconds apart, as the clock jumps from
    // 02:00 to 03:00, so a wrong offset on either side shows as an hour. The 2040 and 2107 dates
    // lie beyond what signed 32-bit seconds since 1970 can hold.
    for (const voDateTime& t : cases) {
        ASSERT_TRUE(stampFileTime(file, t)) << t;
        int result = 42;
        ASSERT_TRUE(compareWithFileTime(file, t, result)) << t;
        EXPECT_EQ(result, 0) << t;
        voDateTime back{};
        ASSERT_TRUE(readFileTime(file, back));
        EXPECT_EQ(back, t);
    }
    EXPECT_EQ(readFile(file), "data");
}

TEST_F(FileTimes, StampThroughAnOpenFileHoldsAfterItsLastWrite) {
    const voDateTime t{2019, 11, 3, 4, 5, 6, 700};
    std::FILE* open = std::fopen(file.c_str(), "wb");
    ASSERT_NE(open, nullptr);
    std::fputs("written, then stamped", open); // still in stdio's buffer
    // The text must reach the file before the stamp. If fclose were the first to write it, that
    // write would move the time to now and the comparison below would not give 0.
    EXPECT_TRUE(stampOpenFile(open, t));
    ASSERT_EQ(std::fclose(open), 0);
    int result = 42;
    ASSERT_TRUE(compareWithFileTime(file, t, result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(file), "written, then stamped");
    open = std::fopen(file.c_str(), "ab");
    ASSERT_NE(open, nullptr);
    // 30 February is refused through an open file as well as through a path.
    EXPECT_FALSE(stampOpenFile(open, voDateTime{2019, 2, 30, 0, 0, 0, 0}));
    std::fclose(open);
}

TEST_F(FileTimes, StampKeepsTheAccessTime) {
    // The two times differ, so a stamp that wrote one value to both would be caught.
    setFileTimes(file, 1000000000, 1100000000);
    ASSERT_TRUE(stampFileTime(file, voDateTime{2022, 2, 2, 2, 2, 2, 0}));
    EXPECT_EQ(statOf(file).st_atime, 1000000000);
}

TEST_F(FileTimes, CompareGivesTheSignOfFileMinusTime) {
    const voDateTime t{2020, 6, 1, 12, 0, 0, 0};
    ASSERT_TRUE(stampFileTime(file, t));
    const struct {
        voDateTime other;
        // Exactly -1, 0 or 1, not just any number of the right sign.
        int expected;
    } cases[] = {
        {{2020, 6, 1, 12, 0, 0, 1}, -1},    // the file is older by a millisecond
        {{2020, 6, 1, 11, 59, 59, 999}, 1}, // newer by a millisecond
        {{2021, 1, 1, 0, 0, 0, 0}, -1},     {{1999, 12, 31, 23, 59, 59, 0}, 1},
        {{2020, 6, 1, 12, 0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        int result = 42;
        ASSERT_TRUE(compareWithFileTime(file, c.other, result)) << c.other;
        EXPECT_EQ(result, c.expected) << c.other;
    }
}

TEST_F(FileTimes, CompareIsExactToTheHundredNanosecond) {
    // A file time 100 ns past a whole second is newer than that second.
    setFileTimes(file, 1600000000, 1600000000, 100);
    // Taking the fields from localTimeOf keeps the test independent of how the platform picks the
    // zone offset.
    const LocalTime local = localTimeOf(1600000000);
    const voDateTime t{local.year,   local.month,  local.day, local.hour,
                       local.minute, local.second, 0};
    int result = 42;
    ASSERT_TRUE(compareWithFileTime(file, t, result));
    EXPECT_EQ(result, 1);
}

TEST_F(FileTimes, InvalidDatesAreRefusedAndTouchNothing) {
    setFileTimes(file, 1500000000, 1500000000);
    // Each row breaks one rule, such as 29 February in 2021, which is no leap year. In the last
    // row the month, day and time are in range, so only the year can get it refused.
    const voDateTime cases[] = {
        {2020, 13, 1, 0, 0, 0, 0},   {2020, 0, 1, 0, 0, 0, 0},  {2021, 2, 29, 0, 0, 0, 0},
        {2020, 2, 30, 0, 0, 0, 0},   {2020, 4, 31, 0, 0, 0, 0}, {2020, 1, 0, 0, 0, 0, 0},
        {2020, 1, 1, 24, 0, 0, 0},   {2020, 1, 1, 0, 60, 0, 0}, {2020, 1, 1, 0, 0, 60, 0},
        {2020, 1, 1, 0, 0, 0, 1000}, {2020, 1, 1, -1, 0, 0, 0}, {236, 2, 5, 0, 0, 0, 0},
    };
    for (const voDateTime& t : cases) {
        int result = 42;
        EXPECT_FALSE(compareWithFileTime(file, t, result)) << t;
        EXPECT_EQ(result, 42);
        EXPECT_FALSE(stampFileTime(file, t)) << t;
    }
    EXPECT_EQ(statOf(file).st_mtime, 1500000000);
    EXPECT_TRUE(isValidDateTime(voDateTime{2020, 2, 29, 23, 59, 59, 999}));
    // 2000 is a leap year because 400 divides it; 1900 is not, as 100 divides it but 400 does not.
    EXPECT_TRUE(isValidDateTime(voDateTime{2000, 2, 29, 0, 0, 0, 0}));
    EXPECT_FALSE(isValidDateTime(voDateTime{1900, 2, 29, 0, 0, 0, 0}));
}

TEST_F(FileTimes, ReadOnlyFileHasATimeButCountsAsAbsentForCompareAndStamp) {
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const std::string path = file;
    // The checks are joined into one bool because a failed EXPECT inside a forked child would not
    // reach this process. The year test shows that t, which starts at zero, was really filled in.
    const int outcome = asUnprivileged([path] {
        voDateTime t{};
        int result = 42;
        return readFileTime(path, t) && t.year >= 1970 &&
               !compareWithFileTime(path, voDateTime{2020, 1, 1, 0, 0, 0, 0}, result) &&
               result == 42 && !stampFileTime(path, voDateTime{2020, 1, 1, 0, 0, 0, 0});
    });
    if (outcome < 0)
        GTEST_SKIP() << "cannot run as an unprivileged user here, and root ignores permission bits";
    EXPECT_EQ(outcome, 1);
}

} // namespace
