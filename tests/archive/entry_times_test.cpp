// Entry times by their source: the NTFS field (0x000a) first, to the 100
// nanoseconds, then the extended timestamp, then the DOS fields; what
// entryTimeAt tells, what extraction stamps, and the time rule at each
// source's resolution. Fixtures come from 7zz (which writes the NTFS field)
// and python's zipfile (fields crafted byte by byte).
#include "deVivA.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testing.h"

using namespace testing_support;
using reason = doRaz::reason;
using deviva::TimeSource;

namespace {

const std::string sevenZip = DEVIVA_TEST_7ZZ;

// A file's last-write time as the host's stat tells it: seconds since 1970
// UTC, a point and nine digits.
std::string mtimeText(const std::string& path) {
    const std::vector<std::string> lines = linesOf(output("stat -c %.9Y " + quote(path)));
    return lines.empty() ? std::string() : lines[0];
}

// The listing position of an entry name (the archives here hold each once).
std::uint64_t positionOf(reRuvOzoz& reader, const std::string& name) {
    reRuvOzoz::EntryInfo info;
    EXPECT_TRUE(reader.entryInfo(name, info)) << name;
    return info.position;
}

// 2021-03-04 05:06:07.1234567 UTC, the last digits below 100 ns dropped by
// every producer.
constexpr std::int64_t ntfsSecond = 1614834367;
constexpr std::uint32_t ntfsNanoseconds = 123456700;

// An archive made by 7zz in Tokyo and extracted in Berlin: the NTFS field
// gives the source's exact instant, to the 100 ns, to copyFromZip and
// extractAll alike, and the time rule compares at that resolution.
TEST(NtfsTimes, SevenZipArchiveMadeInTokyoStampsTheExactInstantInBerlin) {
    if (sevenZip.empty())
        GTEST_SKIP() << "no 7zz";
    TempDir dir;
    ASSERT_EQ(makeDir(dir / "src", 0755), 0);
    writeFile(dir / "src/t.txt", "tokyo\n");
    ASSERT_EQ(run("cd " + quote(dir / "src") +
                  " && touch -d '2021-03-04 05:06:07.123456789 UTC' t.txt && TZ=Asia/Tokyo " +
                  sevenZip + " a -tzip ../t.zip t.txt >/dev/null"),
              0);
    const TimeZone zone("Europe/Berlin");
    reRuvOzoz reader(dir / "t.zip");
    ASSERT_TRUE(reader.is_open());
    deviva::EntryTime time;
    ASSERT_TRUE(reader.entryTimeAt(positionOf(reader, "t.txt"), time));
    EXPECT_EQ(time.source, TimeSource::ntfs);
    EXPECT_EQ(time.unixSeconds, ntfsSecond);
    EXPECT_EQ(time.nanoseconds, ntfsNanoseconds);
    // The DOS fields hold Tokyo's wall clock: 14:06, nine hours off.
    reRuvOzoz::EntryInfo info;
    ASSERT_TRUE(reader.entryInfo("t.txt", info));
    EXPECT_EQ(info.time.hour, 14);

    const std::string exact = "1614834367.123456700";
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("t.txt", dir / "one", true, false, false, outPath));
    EXPECT_EQ(readFile(outPath), "tokyo\n");
    EXPECT_EQ(mtimeText(outPath), exact);
    std::vector<deviva::EntryResult> results;
    ASSERT_TRUE(reader.extractAll(dir / "all", deviva::ExtractOptions{}, results));
    EXPECT_EQ(mtimeText(dir / "all/t.txt"), exact);

    // 100 ns either side is another time; the same instant is replaced.
    const struct {
        std::int64_t nanoseconds;
        reason expected;
    } rule[] = {{ntfsNanoseconds, reason::ok},
                {ntfsNanoseconds + 100, reason::keptNewer},
                {ntfsNanoseconds - 100, reason::keptOlder}};
    for (const auto& c : rule) {
        setFileTimes(outPath, ntfsSecond, ntfsSecond, c.nanoseconds);
        EXPECT_EQ(reader.copyFromZip("t.txt", dir / "one", true, false, false, outPath),
                  c.expected == reason::ok)
            << c.nanoseconds;
        EXPECT_EQ(reader.lastReason(), c.expected) << c.nanoseconds;
    }
}

// Crafted fields: the NTFS time counts only when well-formed (4 reserved
// bytes, tag 1 of exactly 24 bytes inside the field, a last-write time that
// is neither 0 nor has its top bit set); otherwise the extended timestamp
// counts, else the DOS fields.
class CraftedTimes : public ::testing::Test {
  protected:
    static constexpr std::int64_t extendedSecond = 1600000000; // 2020-09-13 12:26:40 UTC
    TempDir dir;
    std::string zip = dir / "times.zip";

    void SetUp() override {
        pythonZip(zip, R"(
import struct
V = (1614834367 + 11644473600) * 10000000 + 1234567
def ut(s): return struct.pack('<HHBi', 0x5455, 5, 1, s)
def field(body): return struct.pack('<HH', 0x000a, len(body)) + body
def tag(t, data): return struct.pack('<HH', t, len(data)) + data
def times(m): return struct.pack('<QQQ', m, 0, 0)
zero = b'\0' * 4
rows = [
    ('ntfs.txt', field(zero + tag(1, times(V))) + ut(1600000000)),
    ('ntfs-only.txt', field(zero + tag(1, times(V)))),
    ('ntfs-after-another-tag.txt', field(zero + tag(2, b'abcd') + tag(1, times(V))) + ut(1600000000)),
    ('ntfs-before-1970.txt', field(zero + tag(1, times(1)))),
    ('tag-past-the-field.txt', field(zero + struct.pack('<HH', 1, 24) + times(V)[:16]) + ut(1600000000)),
    ('tag-of-16-bytes.txt', field(zero + tag(1, times(V)[:16])) + ut(1600000000)),
    ('tag-of-32-bytes.txt', field(zero + tag(1, times(V) + b'\0' * 8)) + ut(1600000000)),
    ('time-zero.txt', field(zero + tag(1, times(0))) + ut(1600000000)),
    ('top-bit-set.txt', field(zero + tag(1, times((1 << 63) | V))) + ut(1600000000)),
    ('no-room-for-a-tag.txt', field(b'\0\0') + ut(1600000000)),
    ('no-tag-1.txt', field(zero + tag(2, times(V))) + ut(1600000000)),
    ('malformed-without-extended.txt', field(zero + tag(1, times(V)[:16]))),
    ('dos-only.txt', b''),
]
with zipfile.ZipFile(out, 'w') as z:
    for name, extra in rows:
        i = zipfile.ZipInfo(name, (2010, 6, 15, 12, 0, 0))
        i.extra = extra
        z.writestr(i, name.encode())
)");
    }
};

TEST_F(CraftedTimes, MalformedNtfsFieldsFallBack) {
    const TimeZone zone("Europe/Berlin");
    const struct {
        const char* name;
        TimeSource source;
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        const char* stamped; // the host's stat of the extracted file; null: not extracted
    } cases[] = {
        {"ntfs.txt", TimeSource::ntfs, ntfsSecond, ntfsNanoseconds, "1614834367.123456700"},
        {"ntfs-only.txt", TimeSource::ntfs, ntfsSecond, ntfsNanoseconds, "1614834367.123456700"},
        {"ntfs-after-another-tag.txt", TimeSource::ntfs, ntfsSecond, ntfsNanoseconds,
         "1614834367.123456700"},
        // One unit after 1601-01-01 00:00:00 UTC: no file system here takes it.
        {"ntfs-before-1970.txt", TimeSource::ntfs, -11644473600LL, 100, nullptr},
        {"tag-past-the-field.txt", TimeSource::extendedTimestamp, extendedSecond, 0,
         "1600000000.000000000"},
        {"tag-of-16-bytes.txt", TimeSource::extendedTimestamp, extendedSecond, 0,
         "1600000000.000000000"},
        {"tag-of-32-bytes.txt", TimeSource::extendedTimestamp, extendedSecond, 0,
         "1600000000.000000000"},
        {"time-zero.txt", TimeSource::extendedTimestamp, extendedSecond, 0, "1600000000.000000000"},
        {"top-bit-set.txt", TimeSource::extendedTimestamp, extendedSecond, 0,
         "1600000000.000000000"},
        {"no-room-for-a-tag.txt", TimeSource::extendedTimestamp, extendedSecond, 0,
         "1600000000.000000000"},
        {"no-tag-1.txt", TimeSource::extendedTimestamp, extendedSecond, 0, "1600000000.000000000"},
        // The DOS fields, local time (checked below).
        {"malformed-without-extended.txt", TimeSource::dos, 0, 0, "dos"},
        {"dos-only.txt", TimeSource::dos, 0, 0, "dos"},
    };
    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    for (const auto& c : cases) {
        deviva::EntryTime time;
        ASSERT_TRUE(reader.entryTimeAt(positionOf(reader, c.name), time)) << c.name;
        EXPECT_EQ(time.source, c.source) << c.name;
        EXPECT_EQ(time.unixSeconds, c.seconds) << c.name;
        EXPECT_EQ(time.nanoseconds, c.nanoseconds) << c.name;
        if (c.stamped == nullptr)
            continue;
        std::string outPath;
        ASSERT_TRUE(reader.copyFromZip(c.name, dir / "out", true, false, false, outPath)) << c.name;
        if (c.source == TimeSource::dos) {
            EXPECT_EQ(mtimeOf(outPath), (LocalTime{2010, 6, 15, 12, 0, 0})) << c.name;
        } else {
            EXPECT_EQ(mtimeText(outPath), c.stamped) << c.name;
        }
    }
}

// The time rule compares at the entry's resolution, both sides rounded down
// to it: an NTFS time to the 100 ns, an extended timestamp to the second.
TEST_F(CraftedTimes, TheTimeRuleComparesAtTheEntrysResolution) {
    const struct {
        const char* name;
        std::int64_t second;
        std::int64_t nanoseconds; // of the existing file
        reason expected;
    } cases[] = {
        {"ntfs.txt", ntfsSecond, ntfsNanoseconds, reason::ok},
        {"ntfs.txt", ntfsSecond, ntfsNanoseconds + 50, reason::ok}, // the same 100 ns
        {"ntfs.txt", ntfsSecond, ntfsNanoseconds + 100, reason::keptNewer},
        {"ntfs.txt", ntfsSecond, ntfsNanoseconds - 100, reason::keptOlder},
        {"ntfs.txt", extendedSecond, 0, reason::keptOlder}, // the extended second is not its time
        {"tag-of-16-bytes.txt", extendedSecond, 0, reason::ok},
        {"tag-of-16-bytes.txt", extendedSecond, 700000000, reason::ok}, // the same second
        {"tag-of-16-bytes.txt", extendedSecond + 1, 0, reason::keptNewer},
        {"tag-of-16-bytes.txt", extendedSecond - 1, 999999900, reason::keptOlder},
    };
    reRuvOzoz reader(zip);
    for (const auto& c : cases) {
        std::string outPath;
        ASSERT_TRUE(reader.copyFromZip(c.name, dir / "out", true, true, true, outPath)) << c.name;
        setFileTimes(outPath, c.second, c.second, c.nanoseconds);
        EXPECT_EQ(reader.copyFromZip(c.name, dir / "out", true, false, false, outPath),
                  c.expected == reason::ok)
            << c.name << " " << c.second << "." << c.nanoseconds;
        EXPECT_EQ(reader.lastReason(), c.expected) << c.name << " " << c.nanoseconds;
    }
}

TEST_F(CraftedTimes, EntryTimeAtSaysWhy) {
    reRuvOzoz reader(zip);
    deviva::EntryTime time;
    time.unixSeconds = 42;
    EXPECT_FALSE(reader.entryTimeAt(reader.size(), time));
    EXPECT_EQ(reader.lastReason(), reason::noSuchEntry);
    EXPECT_EQ(time.unixSeconds, 42);
    ASSERT_TRUE(reader.close());
    EXPECT_FALSE(reader.entryTimeAt(0, time));
    EXPECT_EQ(reader.lastReason(), reason::closed);
    EXPECT_EQ(time.unixSeconds, 42);
}

} // namespace
