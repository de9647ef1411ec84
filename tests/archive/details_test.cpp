// Entry details against python's zipfile, whether a listing is whole (damaged
// records, a wrapped 16-bit count), entries whose data overlap refused, and
// entries read into memory and tested.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/testing.h"

using namespace testing_support;

namespace {

// Python helpers for the fixtures: an archive without comment or zip64
// records split into the bytes before its central directory and the records,
// and joined again with a fresh end record (count: what it says, 16 bits).
const std::string tools = R"(
import struct, zlib
def split(b):
    e = len(b) - 22
    assert b[e:e + 4] == b'PK\x05\x06'
    size, off = struct.unpack('<II', b[e + 12:e + 20])
    recs, at = [], off
    while at < off + size:
        n, m, k = struct.unpack('<HHH', b[at + 28:at + 34])
        recs.append(bytearray(b[at:at + 46 + n + m + k]))
        at += 46 + n + m + k
    return bytearray(b[:off]), recs
def join(head, recs, count=None):
    cd = b''.join(recs)
    count = len(recs) if count is None else count
    return bytes(head) + cd + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count & 0xFFFF,
                                          count & 0xFFFF, len(cd), len(head), 0)
def local(name, crc, csize, usize, method=8):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0x21, crc, csize, usize,
                       len(name), 0) + name
def central(name, crc, csize, usize, offset, method=8):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0x21, crc,
                       csize, usize, len(name), 0, 0, 0, 0, 0, offset) + name
def patch(path, f):
    b = bytearray(open(path, 'rb').read())
    b = f(b)
    open(path, 'wb').write(b)
)";

// Prepends the shared Python helpers to the program, so that it can call split, join, local,
// central and patch as plain functions. The helpers come first because Python must have run their
// definitions before the program's own lines use them.
void pythonTools(const std::string& zip, const std::string& program) {
    pythonZip(zip, tools + program);
}

// An entry's details in the form the python below prints them.
std::string describe(const reRuvOzoz::EntryInfo& e) {
    // Field order and separators must stay in step with the `fields` list in pythonInfolist(),
    // since the test compares the two texts as a whole. Booleans print as 0 or 1, which is why the
    // Python side makes numbers of its own. The low byte of versionMadeBy is what zipfile calls
    // create_version, and the last three flags are joined without a bar, as '%d%d%d' does there.
    std::ostringstream s;
    s << e.name << '|' << e.size << '|' << e.compressedSize << '|' << e.crc << '|' << e.method
      << '|' << e.time.year << '|' << e.time.month << '|' << e.time.day << '|' << e.time.hour << '|'
      << e.time.minute << '|' << e.time.second << '|' << e.time.isValid() << '|' << e.flags << '|'
      << e.externalAttributes << '|' << int(e.hostSystem()) << '|' << (e.versionMadeBy & 0xFF)
      << '|' << e.localHeaderOffset << '|' << e.isDirectory() << '|' << e.isEncrypted()
      << e.hasDataDescriptor() << e.hasUtf8Name() << '\n';
    return s.str();
}

// python's zipfile reading of every entry, one line each, as describe() has it.
std::string pythonInfolist(const std::string& zip) {
    // zipfile decodes a name as UTF-8 when flag bit 0x800 is set and as cp437 otherwise, so
    // encoding it back the same way restores the stored bytes. The date check leans on datetime
    // raising ValueError, for example for month 13. Output goes through sys.stdout.buffer, so that
    // the locale's encoding cannot alter a name.
    const std::string program = R"(
import datetime, sys, zipfile
def valid(t):
    try:
        datetime.datetime(*t)
        return 1
    except ValueError:
        return 0
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    name = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
    fields = [i.file_size, i.compress_size, i.CRC, i.compress_type, *i.date_time,
              valid(i.date_time), i.flag_bits, i.external_attr, i.create_system,
              i.create_version, i.header_offset, int(i.is_dir()),
              '%d%d%d' % (i.flag_bits & 1, i.flag_bits >> 3 & 1, i.flag_bits >> 11 & 1)]
    sys.stdout.buffer.write(name + ('|' + '|'.join(map(str, fields)) + '\n').encode())
)";
    return output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(program) + " " + quote(zip));
}

// One way of making an archive. make() gets a scratch directory and the path at which the archive
// must exist when it returns; the test loop then treats all results alike.
struct Producer {
    const char* label;
    std::function<void(const TempDir&, const std::string&)> make;
    // With 0 the check passes for whatever flags are seen, because both sides of the comparison
    // are then 0.
    std::uint16_t flagsSeen; // flag bits that some entry of the archive must carry
};

// Builds a small tree in dir/src and runs zip inside it, so entry names are relative to that
// directory. The tail holds the archive argument, the inputs and any redirection, since their form
// differs between writing a file and writing to a pipe. The ASSERT leaves only this function: the
// caller goes on, and a missing archive shows up later as an empty Python listing.
void infoZip(const TempDir& dir, const std::string& options, const std::string& tail) {
    const std::string src = dir / "src";
    ASSERT_EQ(run("mkdir -p " + quote(src + "/sub") + " && cd " + quote(src) +
                  " && printf 'one one one one\\n' > one.txt && printf 'two' > sub/two.txt && " +
                  "touch -t 202001020304.05 one.txt && " + DEVIVA_TEST_ZIP + " -q " + options +
                  tail),
              0);
}

const std::vector<Producer> producers = {
    {"python zipfile",
     [](const TempDir&, const std::string& zip) {
         // Covers the corners of the details: 2107-12-31 23:59:58 is the last moment a DOS date
         // can hold, the accented name brings the UTF-8 flag 0x800, and dup.txt appears twice. The
         // patched date is 20 << 9 | 13 << 5 | 31 = 10687, written at bytes 14 and 15 of the last
         // central record. The local header keeps its own date, so only the directory states month
         // 13.
         pythonTools(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(zipfile.ZipInfo('stored.txt', (2001, 2, 3, 4, 5, 6)), 'stored bytes')
    i = zipfile.ZipInfo('deflated.txt', (2107, 12, 31, 23, 59, 58))
    i.external_attr = 0o100640 << 16
    i.create_system = 3
    z.writestr(i, 'deflated ' * 100, zipfile.ZIP_DEFLATED)
    z.writestr('caf\u00e9.txt', 'utf-8 name')
    z.writestr('dup.txt', 'first')
    z.writestr('dup.txt', 'second one')
    z.writestr(zipfile.ZipInfo('dir/'), '')
    z.writestr('month13.txt', 'a date that is none')
# The last entry's stored date: month 13, day 31.
def f(b):
    head, recs = split(b)
    recs[-1][14:16] = struct.pack('<H', (2000 - 1980) << 9 | 13 << 5 | 31)
    return bytearray(join(head, recs))
patch(out, f)
)");
     },
     0x800},
    {"python zipfile after 1000 other bytes",
     [](const TempDir& dir, const std::string& zip) {
         pythonZip(dir / "plain.zip", R"(
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', 'a' * 1000)
    z.writestr('b.txt', 'b')
)");
         // The offsets stored in the archive still count from its old start, so each is 1000 too
         // small here. zipfile adds the difference back and reports 1000 for a.txt, whose stored
         // offset is 0; localHeaderOffset has to be corrected likewise to match.
         writeFile(zip, std::string(1000, 'x') + readFile(dir / "plain.zip"));
     },
     0},
    {"zip -r",
     [](const TempDir& dir, const std::string& zip) {
         infoZip(dir, "-r", " " + quote(zip) + " .");
     },
     0},
    {"zip -fd (data descriptors)",
     [](const TempDir& dir, const std::string& zip) {
         infoZip(dir, "-r -fd", " " + quote(zip) + " .");
     },
     0x8},
    {"zip -fz (zip64 fields)",
     [](const TempDir& dir, const std::string& zip) {
         // Sizes forced into zip64 extra fields must come out as the same numbers that zipfile
         // reads, even though these files hold only a few bytes.
         infoZip(dir, "-r -fz", " " + quote(zip) + " .");
     },
     0},
    {"zip - to a pipe (streamed)",
     [](const TempDir& dir, const std::string& zip) {
         // A pipe cannot be rewound to fill in the local header once the data is written, so zip
         // puts CRC and sizes in a data descriptor after it and sets flag bit 0x8.
         infoZip(dir, "-r", " - . | cat > " + quote(zip));
     },
     0x8},
    {"zip - from stdin to a pipe",
     [](const TempDir& dir, const std::string& zip) {
         // The first dash sends the archive to standard output, the second takes the entry's data
         // from standard input. The redirection finds one.txt because infoZip() has already
         // changed into the source directory.
         infoZip(dir, "", " - - < one.txt | cat > " + quote(zip));
     },
     0x8},
    {"this library",
     [](const TempDir& dir, const std::string& zip) {
         writeFile(dir / "file.bin", pseudoRandom(70000, 7));
         duVovOrara writer(zip);
         ASSERT_TRUE(writer.copyToZip(dir / "file.bin", "file.bin"));
         ASSERT_TRUE(writer.stringToZip("text text text", "dir/text.txt"));
         // Repeats the name on purpose: the entries are at positions 0, 1 and 2, and a lookup of
         // dir/text.txt must give position 1 for both of the last two.
         ASSERT_TRUE(writer.stringToZip("again", "dir/text.txt"));
         ASSERT_TRUE(writer.close());
     },
     0},
};

// Reads each archive twice, once with zipfile and once with the reader, and compares the full
// texts. A missing, extra or reordered entry therefore fails the test just as a wrong field does.
TEST(EntryDetails, MatchPythonsInfolistForEachProducer) {
    for (const Producer& p : producers) {
        SCOPED_TRACE(p.label);
        TempDir dir;
        const std::string zip = dir / "a.zip";
        p.make(dir, zip);
        const std::string expected = pythonInfolist(zip);
        // Guards against a hollow pass: if Python failed and printed nothing, an archive that
        // lists no entries would otherwise compare equal.
        ASSERT_FALSE(expected.empty());

        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        EXPECT_TRUE(reader.isComplete());
        std::string seen;
        std::uint16_t flags = 0;
        // The iterator is advanced in the loop header together with the position, which checks
        // that iteration and entryAt() give the same order.
        auto listed = reader.begin();
        for (std::uint64_t i = 0; i < reader.size(); ++i, ++listed) {
            reRuvOzoz::EntryInfo byPosition;
            ASSERT_TRUE(reader.entryAt(i, byPosition));
            EXPECT_EQ(byPosition.position, i);
            EXPECT_EQ(byPosition.name, *listed);
            seen += describe(byPosition);
            flags |= byPosition.flags;

            // By name: the first entry of that name.
            reRuvOzoz::EntryInfo byName;
            ASSERT_TRUE(reader.entryInfo(byPosition.name, byName));
            // A duplicate's lookup may point back but not forward. In the first producer's archive
            // dup.txt is at positions 3 and 4, so for i = 4 the lookup gives 3, and the details
            // must then be those of position 3.
            EXPECT_LE(byName.position, i);
            reRuvOzoz::EntryInfo first;
            ASSERT_TRUE(reader.entryAt(byName.position, first));
            EXPECT_EQ(describe(byName), describe(first));
            EXPECT_EQ(byName.position, first.position);

            // Every entry is intact as its producer wrote it.
            EXPECT_TRUE(reader.testEntry(byPosition.name)) << byPosition.name;
        }
        EXPECT_EQ(seen, expected);
        // The flags were gathered over all entries, so one entry carrying the bit is enough. This
        // shows that the producer really exercised the feature it stands for, such as data
        // descriptors.
        EXPECT_EQ(flags & p.flagsSeen, p.flagsSeen);
    }
}

// The three entries named x have contents of different lengths (3, 6 and 9 bytes), so the size
// alone tells which one was returned.
TEST(EntryDetails, DuplicatesAreToldApartByPosition) {
    TempDir dir;
    const std::string zip = dir / "a.zip";
    pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('x', 'one')
    z.writestr('y', 'between')
    z.writestr('x', 'second')
    z.writestr('x', 'the third')
)");
    reRuvOzoz reader(zip);
    reRuvOzoz::EntryInfo e;
    ASSERT_TRUE(reader.entryInfo("x", e));
    EXPECT_EQ(e.position, 0u);
    EXPECT_EQ(e.size, 3u);
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    for (std::uint64_t i = 0; i < reader.size(); ++i) {
        ASSERT_TRUE(reader.entryAt(i, e));
        seen.emplace_back(e.name, e.size);
    }
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {
        {"x", 3}, {"y", 7}, {"x", 6}, {"x", 9}};
    EXPECT_EQ(seen, expected);
    std::string bytes;
    // Reading by name follows the same rule as entryInfo(): the first x wins, so the bytes are
    // "one" and not those of a later entry.
    ASSERT_TRUE(reader.readToMemory("x", 100, bytes));
    EXPECT_EQ(bytes, "one");
}

TEST(EntryDetails, NoDetailsWithoutAnEntry) {
    TempDir dir;
    const std::string zip = dir / "a.zip";
    // The ZipFile is neither closed nor used in a with block. CPython destroys the temporary at
    // the end of the statement, and its destructor closes the archive, which writes the central
    // directory.
    pythonZip(zip, "zipfile.ZipFile(out, 'w').writestr('x', 'x')");
    reRuvOzoz reader(zip);
    reRuvOzoz::EntryInfo e;
    // A marker that each failing call below must leave in place: a refused lookup does not touch
    // the caller's object.
    e.name = "untouched";
    // The archive has one entry, so position 1 is the first one past the end. UINT64_MAX would
    // become 0 if the bounds check added one to it, and a wrong lookup could then succeed.
    EXPECT_FALSE(reader.entryAt(1, e));
    EXPECT_FALSE(reader.entryAt(UINT64_MAX, e));
    // Names are matched with their letter case, so X does not find x.
    EXPECT_FALSE(reader.entryInfo("X", e));
    EXPECT_FALSE(reader.entryInfo("", e));
    EXPECT_EQ(e.name, "untouched");
    // After close() a position and a name that exist in the archive must fail too, and the listing
    // no longer counts as complete.
    ASSERT_TRUE(reader.close());
    EXPECT_FALSE(reader.entryAt(0, e));
    EXPECT_FALSE(reader.entryInfo("x", e));
    EXPECT_FALSE(reader.isComplete());
    EXPECT_EQ(e.name, "untouched");
    reRuvOzoz missing(dir / "missing.zip");
    EXPECT_FALSE(missing.entryAt(0, e));
    EXPECT_FALSE(missing.isComplete());
}

// A copy reads through its own handle, a move takes the handle along: each
// keeps reading after the reader it came from is gone.
// Copies share the original's open file (one descriptor for all), and keep
// reading it once the original is gone.
TEST(EntryDetails, CopiesAndMovesShareTheOpenArchive) {
    TempDir dir;
    const std::string zip = dir / "a.zip";
    pythonZip(zip, "zipfile.ZipFile(out, 'w').writestr('x', 'the bytes')");
    // The baseline is taken before any reader exists, so the later counts measure just the readers
    // made here.
    const int descriptors = openDescriptors();
    // Held by pointer so that the original can be destroyed in the middle of the test, while the
    // readers made from it live on.
    auto original = std::make_unique<reRuvOzoz>(zip);
    reRuvOzoz copied(*original);
    // Starts on a file that does not exist, so the assignment has to turn a reader without an
    // archive into a working one.
    reRuvOzoz assigned(dir / "missing.zip");
    assigned = *original;
    EXPECT_EQ(openDescriptors(), descriptors + 1);
    reRuvOzoz moved(std::move(*original));
    // The move adds no descriptor either: four reader objects exist at this point, and one file is
    // open.
    EXPECT_EQ(openDescriptors(), descriptors + 1);
    // Destroys the moved-from reader. If its destructor closed the shared file, the reads in the
    // loop below would fail.
    original.reset();
    for (reRuvOzoz* r : {&copied, &assigned, &moved}) {
        reRuvOzoz::EntryInfo e;
        std::string bytes;
        ASSERT_TRUE(r->entryAt(0, e));
        EXPECT_EQ(e.name, "x");
        EXPECT_TRUE(r->readToMemory("x", 100, bytes));
        EXPECT_EQ(bytes, "the bytes");
        EXPECT_TRUE(r->isComplete());
    }
}

// ------------------------------------------------------- a whole listing

TEST(WholeListing, DamagedRecordsMakeItIncomplete) {
    // A case states three results separately, because a damaged archive can still open and list
    // entries while isComplete() is false.
    struct Case {
        const char* label;
        const char* damage; // python lines changing `recs` (and `count`)
        bool open;
        std::uint64_t listed;
        bool complete;
    };
    // A broken signature ends the walk, so damage to the third record leaves two entries listed.
    // The claimed comment of 40 bytes would end 18 bytes past the file, as only the 22-byte end
    // record follows the directory; the entry is listed all the same. With a count of 11 or 9 all
    // 10 records are still listed, so the count affects only whether the listing is whole.
    const std::vector<Case> cases = {
        {"intact", "pass", true, 10, true},
        {"3rd record's signature broken", "recs[2][3] ^= 0xFF", true, 2, false},
        {"1st record's signature broken", "recs[0][3] ^= 0xFF", true, 0, false},
        {"last record claims a comment past the directory",
         "recs[-1][32:34] = struct.pack('<H', 40)", true, 10, false},
        {"end record counts one more", "count = 11", true, 10, false},
        {"end record counts one less", "count = 9", true, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string zip = dir / "a.zip";
        // The damage is spliced in as an unindented Python line between split() and join(). It can
        // change recs or count; if count stays None, join() writes the true number. join() also
        // works out the directory's size and offset afresh, so the chosen damage is the only fault
        // in the archive.
        pythonTools(zip, std::string(R"(
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(10):
        z.writestr('entry%d.txt' % i, 'entry %d' % i)
head, recs = split(open(out, 'rb').read())
count = None
)") + c.damage + R"(
open(out, 'wb').write(join(head, recs, count))
)");
        reRuvOzoz reader(zip);
        EXPECT_EQ(reader.is_open(), c.open);
        EXPECT_EQ(reader.size(), c.listed);
        EXPECT_EQ(reader.isComplete(), c.complete);
        // What is listed stays readable.
        for (std::uint64_t i = 0; i < reader.size(); ++i) {
            reRuvOzoz::EntryInfo e;
            ASSERT_TRUE(reader.entryAt(i, e));
            EXPECT_TRUE(reader.testEntry(e.name));
        }
    }
}

// 70,000 entries: python writes zip64 end records for them; without those the
// end record's 16-bit count says 4,464. Both list every entry.
TEST(WholeListing, WalksPastAWrappedCount) {
    TempDir dir;
    const std::string zip64 = dir / "zip64.zip";
    const std::string wrapped = dir / "wrapped.zip";
    // The count field of 0xFFFF is the marker for zip64, which the assert confirms. Size and
    // offset of the directory still fit in 32 bits and are real, so split() finds the records. The
    // zip64 records lie behind the directory and so end up in neither part, which is how join()
    // produces the wrapped archive without them.
    pythonTools(zip64, R"(
with zipfile.ZipFile(out, 'w') as z:
    for i in range(70000):
        z.writestr('e/%05d' % i, 'entry %d' % i)
b = open(out, 'rb').read()
assert b[-22 + 10:-22 + 12] == b'\xff\xff'
head, recs = split(b)
open(out[:-len('zip64.zip')] + 'wrapped.zip', 'wb').write(join(head, recs))
)");
    // The end record is the last 22 bytes, so 12 bytes before the end is its offset 10, the total
    // number of entries. It is little-endian, hence 0x70 before 0x11.
    ASSERT_EQ(readFile(wrapped).substr(readFile(wrapped).size() - 12, 2), std::string("\x70\x11"))
        << "the count is 70,000 mod 65,536 = 4,464 = 0x1170";
    for (const std::string& zip : {zip64, wrapped}) {
        SCOPED_TRACE(zip);
        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        EXPECT_EQ(reader.size(), 70000u);
        EXPECT_TRUE(reader.isComplete());
        reRuvOzoz::EntryInfo e;
        ASSERT_TRUE(reader.entryAt(69999, e));
        EXPECT_EQ(e.name, "e/69999");
        // Position 65,536 is the first that does not fit in 16 bits. An index cut to that width
        // would give position 0 here, and so the wrong entry.
        ASSERT_TRUE(reader.entryInfo("e/65536", e));
        EXPECT_EQ(e.position, 65536u);
        std::string outPath;
        ASSERT_TRUE(reader.copyFromZip("e/69998", dir / "x", false, true, true, outPath));
        EXPECT_EQ(readFile(outPath), "entry 69998");
        std::string bytes;
        ASSERT_TRUE(reader.readToMemory("e/65536", 100, bytes));
        EXPECT_EQ(bytes, "entry 65536");
    }
}

// ------------------------------------------------------ overlapping entries

// Builds overlapping archives. "nested": each entry's deflate data begins with
// a stored block quoting the next entry's local header, so that every entry
// inflates the headers after it and then one shared kernel (64 KiB of zeros);
// only the last entry stands alone. "shared": five central records for one
// local header. "into directory": a stored entry whose sizes and CRC take in
// the first 10 bytes of the central directory. Each is checked to be sound
// apart from the overlap: every entry inflates to its stated size and CRC.
const std::string overlapping = R"(
kind = sys.argv[2] if len(sys.argv) > 2 else ''
def nested():
    n = 8
    plain = bytes(65536)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = c.compress(plain) + c.flush()
    names = [b'bomb%d' % i for i in range(n)]
    headers = [None] * n
    sizes = [None] * n
    for i in reversed(range(n)):
        headers[i] = local(names[i], zlib.crc32(plain), len(data), len(plain))
        sizes[i] = (zlib.crc32(plain), len(data), len(plain))
        if i > 0:
            data = b'\x00' + struct.pack('<HH', len(headers[i]), len(headers[i]) ^ 0xFFFF) + \
                headers[i] + data
            plain = headers[i] + plain
    body = headers[0] + data
    offsets = [0]
    for i in range(1, n):
        offsets.append(offsets[-1] + len(headers[i - 1]) + 5)
    recs = [bytearray(central(names[i], *sizes[i], offsets[i])) for i in range(n)]
    return join(body, recs)
def shared():
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    plain = b'shared ' * 1000
    data = c.compress(plain) + c.flush()
    crc = zlib.crc32(plain)
    body = local(b'a', crc, len(data), len(plain)) + data
    return join(body, [bytearray(central(bytes([name]), crc, len(data), len(plain), 0))
                       for name in b'abcde'])
def into_directory():
    plain = b'hello, world'
    grown = plain + central(b'a', 0, 0, 0, 0, 0)[:10] # the record's first bytes: no size or CRC
    crc = zlib.crc32(grown)
    body = local(b'a', crc, len(grown), len(grown), 0) + plain
    rec = central(b'a', crc, len(grown), len(grown), 0, 0)
    assert rec[:10] == grown[len(plain):]
    return join(body, [bytearray(rec)])
b = {'nested': nested, 'shared': shared, 'into directory': into_directory}[kind]()
# Sound apart from the overlap.
head, recs = split(b)
for r in recs:
    method, _, _, crc, csize, usize, n = struct.unpack('<HHHIIIH', r[10:30])
    at = struct.unpack('<I', r[42:46])[0]
    start = at + 30 + struct.unpack('<H', b[at + 26:at + 28])[0]
    raw = b[start:start + csize]
    plain = zlib.decompressobj(-15).decompress(raw) if method == 8 else raw
    assert len(plain) == usize and zlib.crc32(plain) == crc
open(out, 'wb').write(b)
)";

TEST(OverlappingEntries, AreRefusedByEveryRead) {
    struct Case {
        const char* kind;
        std::vector<std::string> refused;
        std::vector<std::string> accepted; // the entry whose data is its own
    };
    // In "nested" each local header takes 35 bytes (30 fixed, 5 of name) and each stored block
    // adds 5 more, so the entries start at 0, 40, 80 and so on up to 280. bomb0 inflates to 65,536
    // + 7 * 35 = 65,781 bytes, taking in all later headers. Behind bomb7's header comes only the
    // kernel. In "into directory" the entry claims 22 bytes, of which 12 are its own.
    const std::vector<Case> cases = {
        {"nested", {"bomb0", "bomb1", "bomb2", "bomb3", "bomb4", "bomb5", "bomb6"}, {"bomb7"}},
        {"shared", {"a", "b", "c", "d", "e"}, {}},
        {"into directory", {"a"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TempDir dir;
        const std::string zip = dir / "bomb.zip";
        const std::string script = dir / "bomb.py";
        // pythonTools() is not used because the script needs a second argument, the kind. The
        // script therefore gets its imports and `out` here, ahead of the helpers.
        writeFile(script, "import os, sys, zipfile\nout = sys.argv[1]\n" + tools + overlapping);
        // The script's own asserts check that sizes and CRCs are right. A fixture that fails them
        // exits with a nonzero status and stops the test, so a later refusal cannot come from a
        // plain CRC error.
        ASSERT_EQ(run(std::string(DEVIVA_TEST_PYTHON) + " " + quote(script) + " " + quote(zip) +
                      " " + quote(c.kind)),
                  0);
        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        // Overlap concerns the entries' data, not the directory: the records are intact and their
        // number is right, so the listing counts as whole.
        EXPECT_TRUE(reader.isComplete());
        EXPECT_EQ(reader.size(), c.refused.size() + c.accepted.size());
        for (const std::string& name : c.refused) {
            SCOPED_TRACE(name);
            std::string outPath;
            std::string bytes = "untouched";
            EXPECT_FALSE(reader.copyFromZip(name, dir / "out", true, true, true, outPath));
            EXPECT_TRUE(outPath.empty());
            // The maximum of 1 GiB is far above the largest stated size, 65,781 bytes, so the
            // refusal cannot come from the size limit.
            EXPECT_FALSE(reader.readToMemory(name, 1 << 30, bytes));
            EXPECT_TRUE(bytes == "untouched");
            EXPECT_FALSE(reader.testEntry(name));
            reRuvOzoz::EntryInfo e;
            EXPECT_TRUE(reader.entryInfo(name, e)); // details are still given
        }
        // Must come before the accepted entries are copied, since those create this path. Here it
        // shows that no refused copy left anything behind.
        EXPECT_FALSE(exists(dir / "out"));
        for (const std::string& name : c.accepted) {
            std::string outPath;
            std::string bytes;
            EXPECT_TRUE(reader.copyFromZip(name, dir / "out", true, true, true, outPath));
            EXPECT_TRUE(readFile(outPath) == std::string(65536, '\0'));
            EXPECT_TRUE(reader.readToMemory(name, 1 << 30, bytes));
            EXPECT_TRUE(bytes == std::string(65536, '\0'));
            EXPECT_TRUE(reader.testEntry(name));
        }
    }
}

// Entries whose central records come in another order than their data.
TEST(OverlappingEntries, AnyOrderOfOffsetsIsAccepted) {
    // Each list gives the order in which the central records are written, while the local data
    // stays where it was. With [4, 3, 2, 1, 0] the offsets fall from one record to the next, so an
    // overlap check that takes the next record for the next entry in the file would refuse sound
    // entries.
    for (const char* order : {"[4, 3, 2, 1, 0]", "[2, 0, 4, 1, 3]", "[1, 0, 2, 3, 4]"}) {
        SCOPED_TRACE(order);
        TempDir dir;
        const std::string zip = dir / "a.zip";
        // The C++ string supplies the list inside the comprehension, which the last piece closes.
        // Entry i repeats an 8-byte text i * 5000 + 1 times, so the sizes run from 8 to 160,008
        // bytes and every one is below the 1 MiB maximum used later.
        pythonTools(zip, std::string(R"(
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(5):
        z.writestr('e%d' % i, ('entry %d ' % i) * (i * 5000 + 1))
head, recs = split(open(out, 'rb').read())
open(out, 'wb').write(join(head, [recs[i] for i in )") +
                             order + "]))\n");
        reRuvOzoz reader(zip);
        EXPECT_TRUE(reader.isComplete());
        ASSERT_EQ(reader.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            const std::string name = "e" + std::to_string(i);
            std::string expected;
            for (int k = 0; k < i * 5000 + 1; ++k)
                expected += "entry " + std::to_string(i) + " ";
            std::string outPath;
            std::string bytes;
            EXPECT_TRUE(reader.copyFromZip(name, dir / "out", true, true, true, outPath)) << name;
            EXPECT_TRUE(readFile(outPath) == expected);
            EXPECT_TRUE(reader.readToMemory(name, 1 << 20, bytes)) << name;
            EXPECT_TRUE(bytes == expected);
            EXPECT_TRUE(reader.testEntry(name)) << name;
        }
    }
}

// ------------------------------------------------- into memory, and tests

class ReadEntry : public ::testing::Test {
  protected:
    // Must be declared before zip, whose initializer uses it: members are initialized in the order
    // of their declaration.
    TempDir dir;
    std::string zip = dir / "a.zip";

    // Entries of every readable kind; their bytes also as files in dir.
    void makeArchive() {
        // The fixed seed makes the random bytes the same in each run. Each of the five entries in
        // the table is also written as a plain file beside the archive, giving the tests something
        // to compare with that did not pass through the reader.
        pythonZip(zip, R"(
import random
r = random.Random(5)
entries = {
    'stored.bin': (bytes(r.getrandbits(8) for _ in range(100000)), zipfile.ZIP_STORED),
    'deflated.txt': (b''.join(b'line %d of the text\n' % i for i in range(60000)),
                     zipfile.ZIP_DEFLATED),
    'zeros.bin': (bytes(700000), zipfile.ZIP_DEFLATED),
    'empty-stored': (b'', zipfile.ZIP_STORED),
    'empty-deflated': (b'', zipfile.ZIP_DEFLATED),
}
with zipfile.ZipFile(out, 'w') as z:
    for name, (data, method) in entries.items():
        z.writestr(name, data, method)
        open(os.path.join(os.path.dirname(out), name), 'wb').write(data)
    z.writestr('dir/', '')
    zipfile._check_compression = lambda method: None  # PPMd's number (98) over stored bytes
    z.writestr('ppmd.txt', 'other method ' * 100, 98)
)");
    }
};

TEST_F(ReadEntry, ReadsStoredDeflatedAndEmptyEntries) {
    makeArchive();
    reRuvOzoz reader(zip);
    for (const char* name :
         {"stored.bin", "deflated.txt", "zeros.bin", "empty-stored", "empty-deflated"}) {
        SCOPED_TRACE(name);
        const std::string expected = readFile(dir / name);
        std::string bytes = "old content";
        // The maximum is exactly the entry's size, so the limit is inclusive; for the empty
        // entries it is 0. The old content must be replaced, not added to.
        ASSERT_TRUE(reader.readToMemory(name, expected.size(), bytes));
        EXPECT_TRUE(bytes == expected) << bytes.size() << " bytes, expected " << expected.size();
        EXPECT_TRUE(reader.testEntry(name));
        // A maximum one byte short refuses it, leaving out as it was.
        if (!expected.empty()) {
            bytes = "old content";
            EXPECT_FALSE(reader.readToMemory(name, expected.size() - 1, bytes));
            EXPECT_EQ(bytes, "old content");
        }
    }
}

TEST_F(ReadEntry, RefusesWhatItCannotRead) {
    makeArchive();
    const std::string encrypted = dir / "encrypted.zip";
    writeFile(dir / "secret.txt", "secret");
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP +
                  " -q -P password encrypted.zip secret.txt"),
              0);
    reRuvOzoz reader(zip);
    reRuvOzoz encryptedReader(encrypted);
    reRuvOzoz closed(zip);
    ASSERT_TRUE(closed.close());
    struct Case {
        const char* label;
        reRuvOzoz* reader;
        const char* name;
        bool testable; // testEntry's answer
    };
    // The maximum passed below is UINT64_MAX, so none of these is refused for its size. The
    // directory entry is the one where the two calls differ: it cannot be read into memory, yet
    // testEntry() accepts it.
    const std::vector<Case> cases = {
        {"no such entry", &reader, "missing", false},
        {"another letter case", &reader, "STORED.BIN", false},
        {"directory entry", &reader, "dir/", true},
        {"another method", &reader, "ppmd.txt", false},
        {"encrypted", &encryptedReader, "secret.txt", false},
        {"closed reader", &closed, "stored.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = "untouched";
        EXPECT_FALSE(c.reader->readToMemory(c.name, UINT64_MAX, bytes));
        EXPECT_TRUE(bytes == "untouched");
        EXPECT_EQ(c.reader->testEntry(c.name), c.testable);
    }
    reRuvOzoz::EntryInfo e;
    ASSERT_TRUE(encryptedReader.entryInfo("secret.txt", e));
    EXPECT_TRUE(e.isEncrypted());
}

TEST_F(ReadEntry, CatchesDamage) {
    makeArchive();
    const std::string intact = readFile(zip);
    struct Case {
        const char* label;
        const char* name;
        std::int64_t at; // from the entry's data start; < 0: -at into its central record
        unsigned char flip;
    };
    // Offset 16 of a central record is the CRC and offset 24 the uncompressed size, so the last
    // case turns 100,000 into 100,001 while the compressed size stays. In the first byte of
    // deflate data bits 1 and 2 hold the block type; flipping both with 0x06 turns a dynamic block
    // (2) into a fixed one (1), and the data is decoded with the wrong codes.
    const std::vector<Case> cases = {
        {"a stored data byte", "stored.bin", 50000, 0x01},
        {"a deflated data byte", "deflated.txt", 1000, 0x40},
        {"the first deflate block's type", "deflated.txt", 0, 0x06},
        {"the central CRC", "zeros.bin", -16, 0x01},
        {"the central size", "stored.bin", -24, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        reRuvOzoz::EntryInfo e;
        {
            reRuvOzoz reader(zip);
            ASSERT_TRUE(reader.entryInfo(c.name, e));
        }
        std::string damaged = intact;
        std::size_t at;
        if (c.at >= 0) {
            const std::size_t local = static_cast<std::size_t>(e.localHeaderOffset);
            // The local header has 30 fixed bytes, then the name and the extra field, whose
            // lengths are at 26 and 28 in little-endian order. They are read here because the
            // local extra field can differ in length from the central one. The casts keep bytes of
            // 0x80 and above from turning negative. For stored.bin, first in the file with a
            // 10-byte name, the data starts at 40 and byte 50,040 is changed.
            const std::size_t dataStart = local + 30 +
                                          static_cast<unsigned char>(intact[local + 26]) +
                                          (static_cast<unsigned char>(intact[local + 27]) << 8) +
                                          static_cast<unsigned char>(intact[local + 28]) +
                                          (static_cast<unsigned char>(intact[local + 29]) << 8);
            at = dataStart + static_cast<std::size_t>(c.at);
        } else {
            // The central record, whose name follows its 46 fixed bytes.
            const std::size_t record = intact.rfind(std::string(c.name)) - 46;
            at = record + static_cast<std::size_t>(-c.at);
        }
        damaged[at] = static_cast<char>(damaged[at] ^ c.flip);
        writeFile(dir / "damaged.zip", damaged);
        reRuvOzoz reader(dir / "damaged.zip");
        std::string bytes = "untouched";
        EXPECT_FALSE(reader.readToMemory(c.name, UINT64_MAX, bytes));
        EXPECT_TRUE(bytes == "untouched");
        EXPECT_FALSE(reader.testEntry(c.name));
        std::string outPath;
        EXPECT_FALSE(reader.copyFromZip(c.name, dir / "out", true, true, true, outPath));
        // The other entries are still read.
        EXPECT_TRUE(
            reader.testEntry(std::string(c.name) == "zeros.bin" ? "stored.bin" : "zeros.bin"));
    }
}

// A stated size of 2^40 (in the zip64 field of zip -fz) and a small maximum:
// refused before anything is allocated; the test reads the 6 real bytes and
// finds the size wrong.
TEST_F(ReadEntry, HugeStatedSizeIsRefusedBeforeAllocating) {
    // makeArchive() is not called here: zip adds to an archive that already exists, and the patch
    // below changes the first central record it finds, which has to be that of small.txt.
    writeFile(dir / "small.txt", "small\n");
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -q -fz a.zip small.txt"),
              0);
    // A size field of 0xFFFFFFFF says that the real value is in the extra field with id 1. The
    // loop steps over other extra fields by their 4-byte head plus stated length. The uncompressed
    // size is the first value in the zip64 field, so it is the 8 bytes after that head.
    pythonTools(zip, R"(
def f(b):
    at = b.find(b'PK\x01\x02')
    assert struct.unpack('<I', b[at + 24:at + 28])[0] == 0xFFFFFFFF
    n, m = struct.unpack('<HH', b[at + 28:at + 32])
    x = at + 46 + n
    while struct.unpack('<H', b[x:x + 2])[0] != 1:
        x += 4 + struct.unpack('<H', b[x + 2:x + 4])[0]
    b[x + 4:x + 12] = struct.pack('<Q', 1 << 40)
    return b
patch(out, f)
)");
    reRuvOzoz reader(zip);
    reRuvOzoz::EntryInfo e;
    ASSERT_TRUE(reader.entryInfo("small.txt", e));
    EXPECT_EQ(e.size, std::uint64_t(1) << 40);
    std::string bytes = "untouched";
    // The stated size is 1 TiB and the maximum 1 MiB. Reserving memory for the stated size first
    // could throw std::bad_alloc, so the comparison with the maximum has to come before it.
    EXPECT_NO_THROW(EXPECT_FALSE(reader.readToMemory("small.txt", 1 << 20, bytes)));
    EXPECT_TRUE(bytes == "untouched");
    EXPECT_FALSE(reader.testEntry("small.txt"));
}

} // namespace
