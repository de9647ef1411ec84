// stampFileTime's local time against mktime's over decades and zones with
// daylight-saving rules of every kind (POSIX: Windows has its own rule).
#include "fs/output.h"
#include "fs/times.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include <sys/stat.h>

#include "support/testing.h"

using namespace deviva;
using namespace testing_support;

namespace {

bool hasFields(std::time_t seconds, const std::tm& wanted) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local.tm_year == wanted.tm_year && local.tm_mon == wanted.tm_mon &&
           local.tm_mday == wanted.tm_mday && local.tm_hour == wanted.tm_hour &&
           local.tm_min == wanted.tm_min && local.tm_sec == wanted.tm_sec;
}

TEST(LocalTimes, StampedInstantIsMktimes) {
    TempDir dir;
    const std::string file = dir / "f";
    writeFile(file, "x");
    // Southern and northern rules, a half-hour shift, a zone that skipped a
    // day, a zone without daylight saving, and UTC itself.
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                             "Pacific/Apia", "America/Sao_Paulo", "Asia/Kolkata", "UTC"}) {
        SCOPED_TRACE(zone);
        const TimeZone pinned(zone);
        int unique = 0;
        std::vector<std::time_t> instants;
        // One time of each day from 1961 to 2041 (its hour and minute moving
        // on from day to day), and every quarter hour of a day whose offset
        // changes.
        for (std::time_t day = -283996800; day < 2240611200; day += 86400) {
            std::tm morning{};
            std::tm night{};
            const std::time_t last = day + 86399;
            ::localtime_r(&day, &morning);
            ::localtime_r(&last, &night);
            if (morning.tm_gmtoff != night.tm_gmtoff)
                for (std::time_t at = day - 7200; at < day + 93600; at += 913)
                    instants.push_back(at);
            else
                instants.push_back(day + (day / 86400 * 3613) % 86400);
        }
        for (const std::time_t at : instants) {
            std::tm fields{};
            ::localtime_r(&at, &fields);
            const voDateTime t{fields.tm_year + 1900,
                               fields.tm_mon + 1,
                               fields.tm_mday,
                               fields.tm_hour,
                               fields.tm_min,
                               fields.tm_sec,
                               0};
            ASSERT_TRUE(stampFileTime(file, t));
            struct stat st;
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            std::tm copy = fields;
            copy.tm_isdst = -1;
            const std::time_t expected = std::mktime(&copy);
            // A repeated local time has two instants: either is the time.
            int instants = 0;
            for (std::time_t d = -7200; d <= 7200; d += 900)
                instants += hasFields(expected + d, fields) ? 1 : 0;
            if (instants == 1) {
                ++unique;
                ASSERT_EQ(st.st_mtime, expected)
                    << fields.tm_year + 1900 << "-" << fields.tm_mon + 1 << "-" << fields.tm_mday
                    << " " << fields.tm_hour << ":" << fields.tm_min;
            } else {
                ASSERT_TRUE(hasFields(st.st_mtime, fields));
            }
        }
        EXPECT_GT(unique, 29000);
    }
}

// A local time that does not exist (in a spring-forward gap) is taken as
// mktime takes it: 02:30 on Berlin's 2021-03-28 is 03:30 summer time.
TEST(LocalTimes, TimeInGapIsNormalisedAsMktimeDoes) {
    const TimeZone pinned("Europe/Berlin");
    TempDir dir;
    const std::string file = dir / "f";
    writeFile(file, "x");
    ASSERT_TRUE(stampFileTime(file, voDateTime{2021, 3, 28, 2, 30, 0, 0}));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mtime == 1616895000 || st.st_mtime == 1616898600) << st.st_mtime;
}

} // namespace
