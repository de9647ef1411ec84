// Damaged archives: a small archive made by python's zipfile, cut at every
// length, with single bits flipped over its headers and data, and with
// crafted records that lie. For each: no crash, no hang, nothing written
// outside the destination, no temporary file left, and for every entry either
// a false answer with the existing target unchanged (bytes and time) or true
// with exactly the entry's original bytes.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/testing.h"

using namespace testing_support;

namespace {

const LocalTime entryTime{2010, 6, 15, 12, 0, 0};

std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

// Where the parts of an archive without comments lie.
struct Layout {
    std::size_t centralStart, centralEnd;
    struct Entry {
        std::size_t central, local, dataStart, dataEnd;
    };
    std::vector<Entry> entries;
};

Layout layoutOf(const std::string& b) {
    Layout l;
    const std::size_t end = b.size() - 22;
    l.centralStart = le32(b, end + 16);
    l.centralEnd = l.centralStart + le32(b, end + 12);
    for (std::size_t at = l.centralStart; at < l.centralEnd;
         at += 46u + le16(b, at + 28) + le16(b, at + 30) + le16(b, at + 32)) {
        const std::size_t local = le32(b, at + 42);
        const std::size_t data = local + 30 + le16(b, local + 26) + le16(b, local + 28);
        l.entries.push_back({at, local, data, data + le32(b, at + 20)});
    }
    return l;
}

// Runs damaged archives against a destination holding an existing file for
// every entry, each dated with the entry's time so that only damage can keep
// it, and counts them.
class Damaged : public ::testing::Test {
  protected:
    TimeZone zone{"UTC"};
    TempDir dir;
    std::string zip = dir / "a.zip";
    std::string dest = dir / "dest";
    std::string scratch = dir / "scratch";
    std::map<std::string, std::string> originals; // name -> bytes
    std::string tree;                             // listTree(dir) with the targets in place
    int tried = 0;
    int answeredTrue = 0;

    // The undamaged archive, made by python, and the targets beside it.
    std::string makeOriginal(const std::string& body) {
        pythonZip(zip, body);
        const std::string bytes = readFile(zip);
        reRuvOzoz reader(zip);
        for (const std::string& name : reader) {
            std::string outPath;
            EXPECT_TRUE(reader.copyFromZip(name, scratch, true, false, false, outPath)) << name;
            originals[name] = readFile(outPath);
        }
        std::filesystem::remove_all(scratch);
        for (const auto& [name, bytes] : originals)
            restore(name);
        makeDir(scratch, 0777);
        tree = listTree(dir.path());
        return bytes;
    }

    void restore(const std::string& name) {
        const std::string target = dest + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        writeFile(target, "precious " + name);
        setMtime(target, entryTime);
    }

    // Tries one damaged archive. required: names whose answer is known (true:
    // the damage is harmless; false: it must be caught).
    void attempt(const std::string& bytes, const std::string& what,
                 const std::map<std::string, bool>& required = {}) {
        ++tried;
        writeFile(zip, bytes);
        reRuvOzoz reader(zip);
        for (const auto& [name, original] : originals) {
            std::string outPath;
            const bool done = reader.copyFromZip(name, dest, true, true, true, outPath);
            const std::string target = dest + "/" + name;
            // Every reading call gives the same answer, on the same bytes.
            std::string bytes;
            const bool read = reader.readToMemory(name, 1 << 20, bytes);
            EXPECT_EQ(read, done) << what << ": " << name << " read into memory";
            EXPECT_EQ(reader.testEntry(name), done) << what << ": " << name << " tested";
            if (read) {
                EXPECT_TRUE(bytes == original) << what << ": " << name;
            }
            if (done) {
                ++answeredTrue;
                EXPECT_EQ(outPath, target) << what;
                EXPECT_TRUE(readFile(target) == original) << what << ": " << name;
                restore(name);
            } else {
                EXPECT_EQ(readFile(target), "precious " + name) << what << ": " << name;
                EXPECT_EQ(mtimeOf(target), entryTime) << what << ": " << name;
            }
            const auto known = required.find(name);
            if (known != required.end()) {
                EXPECT_EQ(done, known->second) << what << ": " << name;
            }
        }
        // Names that damage made up go to a scratch directory; whatever they
        // extract must be the bytes of some entry, checked by its CRC.
        std::set<std::string> seen;
        for (const std::string& name : reader) {
            if (originals.count(name) != 0 || !seen.insert(name).second)
                continue;
            std::string outPath;
            if (reader.copyFromZip(name, scratch, true, true, true, outPath)) {
                EXPECT_EQ(outPath.compare(0, scratch.size() + 1, scratch + "/"), 0) << what;
                bool known = false;
                for (const auto& [_, original] : originals)
                    known = known || readFile(outPath) == original;
                EXPECT_TRUE(known) << what << ": " << name << " gave unknown bytes";
            }
        }
        if (listTree(scratch) != "") {
            std::filesystem::remove_all(scratch);
            makeDir(scratch, 0777);
        }
        EXPECT_EQ(listTree(dir.path()), tree) << what;
    }

    void report(const char* kind) {
        std::cout << "[ damaged  ] " << tried << " " << kind << " tried, " << answeredTrue
                  << " extractions answered true\n";
    }
};

const char* const twoEntries = R"(
def info(name, method):
    i = zipfile.ZipInfo(name, (2010, 6, 15, 12, 0, 0))
    i.compress_type = method
    i.external_attr = 0o644 << 16
    return i
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(info('stored.txt', zipfile.ZIP_STORED), b'stored bytes, sixty of them........................')
    z.writestr(info('deep/deflated.bin', zipfile.ZIP_DEFLATED),
               b''.join(b'%d squared is %d\n' % (i, i * i) for i in range(40)))
)";

TEST_F(Damaged, ArchiveCutAtEveryLength) {
    const std::string original = makeOriginal(twoEntries);
    ASSERT_EQ(originals.size(), 2u);
    for (std::size_t length = 0; length < original.size(); ++length) {
        attempt(original.substr(0, length), "cut at " + std::to_string(length),
                {{"stored.txt", false}, {"deep/deflated.bin", false}});
        // Neither a reader nor a writer adding to it takes a cut archive; the
        // writer leaves the file as it was.
        writeFile(zip, original.substr(0, length));
        EXPECT_FALSE(reRuvOzoz(zip).is_open()) << "cut at " << length;
        EXPECT_FALSE(duVovOrara(zip, duVovOrara::addInZip).is_open()) << "cut at " << length;
        EXPECT_TRUE(readFile(zip) == original.substr(0, length)) << "cut at " << length;
    }
    attempt(original, "whole", {{"stored.txt", true}, {"deep/deflated.bin", true}});
    report("cut archives");
}

// Every bit of the central directory and end record, and of the local
// headers. Bits of fields that no reader needs for the bytes (attributes,
// version made by) must not matter.
TEST_F(Damaged, SingleBitFlipsInHeaders) {
    const std::string original = makeOriginal(twoEntries);
    const Layout layout = layoutOf(original);
    ASSERT_EQ(layout.entries.size(), 2u);
    std::set<std::size_t> harmless;
    for (const auto& e : layout.entries)
        for (std::size_t at : {4, 5, 36, 37, 38, 39, 40, 41})
            harmless.insert(e.central + at);
    std::vector<std::size_t> positions;
    for (std::size_t at = layout.centralStart; at < original.size(); ++at)
        positions.push_back(at);
    for (const auto& e : layout.entries)
        for (std::size_t at = e.local; at < e.dataStart; ++at)
            positions.push_back(at);
    for (std::size_t at : positions) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bytes = original;
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
            const std::string what =
                "bit " + std::to_string(bit) + " of byte " + std::to_string(at);
            if (harmless.count(at) != 0)
                attempt(bytes, what, {{"stored.txt", true}, {"deep/deflated.bin", true}});
            else
                attempt(bytes, what);
        }
    }
    report("archives with a flipped header bit");
}

// Every bit of both entries' data: a stored entry's damage is always caught
// by its CRC; a deflated one's is caught, or left the inflated bytes as they
// were (a few bits that inflate never uses or that decode the same), which the
// byte comparison confirms. Either way the answer is python zipfile's (zlib's
// inflate, then the size and CRC), whichever inflater the library has.
TEST_F(Damaged, SingleBitFlipsInData) {
    const std::string original = makeOriginal(twoEntries);
    const Layout layout = layoutOf(original);
    ASSERT_EQ(layout.entries.size(), 2u);
    const auto& deflated = layout.entries[1];
    // python's answer for each flip of the deflated entry's data, bit by bit,
    // where zlib also finds the deflate stream ending at the stated size
    // (python reads the stated size and checks the CRC, whether or not the
    // stream ends there).
    const std::string zlibAnswers = output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(R"(
import io, sys, zipfile, zlib
data = open(sys.argv[1], 'rb').read()
start, end = int(sys.argv[2]), int(sys.argv[3])
answers = []
for at in range(start, end):
    for bit in range(8):
        flipped = bytearray(data)
        flipped[at] ^= 1 << bit
        try:
            info = zipfile.ZipFile(io.BytesIO(bytes(flipped))).getinfo('deep/deflated.bin')
            zipfile.ZipFile(io.BytesIO(bytes(flipped))).read('deep/deflated.bin')
            stream = zlib.decompressobj(-15)
            whole = stream.decompress(bytes(flipped[start:end]), info.file_size + 1)
            answers.append('1' if stream.eof and len(whole) == info.file_size else '0')
        except Exception:
            answers.append('0')
print(''.join(answers))
)") + " " + quote(zip) + " " + std::to_string(deflated.dataStart) +
                                           " " + std::to_string(deflated.dataEnd));
    ASSERT_EQ(zlibAnswers.find_first_not_of("01"), 8 * (deflated.dataEnd - deflated.dataStart));
    const char* names[] = {"stored.txt", "deep/deflated.bin"};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& e = layout.entries[i];
        for (std::size_t at = e.dataStart; at < e.dataEnd; ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                std::string bytes = original;
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
                const std::string what = std::string(names[i]) + " data bit " +
                                         std::to_string(bit) + " of byte " + std::to_string(at);
                if (i == 0)
                    attempt(bytes, what, {{"stored.txt", false}, {"deep/deflated.bin", true}});
                else
                    attempt(
                        bytes, what,
                        {{"stored.txt", true},
                         {"deep/deflated.bin", zlibAnswers[8 * (at - e.dataStart) + bit] == '1'}});
            }
        }
    }
    report("archives with a flipped data bit");
}

// A directory entry that holds bytes anyway ("x/", "y\\" with data) is a
// directory: refused before anything is created, whatever keepPath says.
// fuzz_writer found "./" (tests/data/fuzz_writer/directory-entry-with-bytes).
TEST_F(Damaged, DirectoryEntryHoldingBytesCreatesNothing) {
    pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('stored.txt', b'stored')
    for name in ['x/', 'a/b/', 'y\\', './']:
        i = zipfile.ZipInfo(name, (2010, 6, 15, 12, 0, 0))
        i.external_attr = 0o644 << 16  # no directory attribute either
        z.writestr(i, b'bytes of a directory')
)");
    reRuvOzoz reader(zip);
    ASSERT_EQ(reader.size(), 5u);
    const std::string fresh = dir / "fresh";
    for (const char* name : {"x/", "a/b/", "y\\", "./"}) {
        for (bool keepPath : {true, false}) {
            std::string outPath = "unset";
            EXPECT_FALSE(reader.copyFromZip(name, fresh, keepPath, true, true, outPath)) << name;
            EXPECT_EQ(outPath, "unset") << name;
            EXPECT_FALSE(exists(fresh)) << name;
        }
    }
}

// A zip bomb past an overlap check that reads offsets otherwise than the
// data is read: 300 central records whose zip64 field (given twice, or of 4
// bytes) readers take differently, all of them at the one local header of a
// megabyte of zeros. Each record is read once, by its field's stated length,
// and the data is read where that reading says: every call refuses every
// entry, and nothing is written.
TEST(ZipBombs, Zip64FieldsReadTwoWaysAreRefusedByEveryCall) {
    TempDir dir;
    for (const char* variant : {"twice", "four-bytes"}) {
        SCOPED_TRACE(variant);
        const std::string zip = dir / (std::string(variant) + ".zip");
        pythonZip(zip, std::string("variant = '") + variant + "'\n" + R"(
import struct, zlib
plain = bytes(1 << 20)
packer = zlib.compressobj(9, zlib.DEFLATED, -15)
packed = packer.compress(plain) + packer.flush()
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x3ccf, zlib.crc32(plain),
                    len(packed), len(plain), 2, 0) + b'e0' + packed
records = b''
for i in range(300):
    name = b'e%d' % i
    if variant == 'twice':
        extra = struct.pack('<HHQ', 1, 8, 0xFFFFFFFF) + struct.pack('<HHQ', 1, 8, 0)
    else:
        extra = struct.pack('<HHI', 1, 4, 0)
    records += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x3ccf,
                           zlib.crc32(plain), len(packed), len(plain), len(name), len(extra),
                           0, 0, 0, 0, 0xFFFFFFFF) + name + extra
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 300, 300, len(records), len(local), 0)
open(out, 'wb').write(local + records + end)
)");
        reRuvOzoz reader(zip);
        ASSERT_EQ(reader.size(), 300u);
        std::size_t refused = 0;
        for (const std::string& name : reader) {
            std::string bytes, outPath;
            const bool any = reader.readToMemory(name, 1 << 21, bytes) || reader.testEntry(name) ||
                             reader.copyFromZip(name, dir / "out", true, true, true, outPath);
            refused += any ? 0 : 1;
            EXPECT_EQ(reader.lastReason(), doRaz::reason::damagedEntry) << name;
        }
        EXPECT_EQ(refused, 300u);
        EXPECT_FALSE(exists(dir / "out"));
    }
}

// Archives built field by field, each with one record that lies. known: the
// answer for payload.bin when it is determined (-1: either, as long as it is
// safe).
TEST_F(Damaged, CraftedRecordsThatLie) {
    makeOriginal(R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(zipfile.ZipInfo('payload.bin', (2010, 6, 15, 12, 0, 0)), b'payload ' * 64)
)");
    const TempDir cases;
    pythonZip(cases / "x", R"(
import struct, zlib
data = b'payload ' * 64
packed = zlib.compressobj(9, zlib.DEFLATED, -15)
packed = packed.compress(data) + packed.flush()
crc = zlib.crc32(data)
name = b'payload.bin'
T, D = 0x6000, 0x3ccf  # 2010-06-15 12:00:00

def local(method=0, csize=None, usize=None, crc_=None, extra=b'', body=None):
    body = (packed if method == 8 else data) if body is None else body
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, T, D,
                       crc if crc_ is None else crc_,
                       len(body) if csize is None else csize,
                       len(data) if usize is None else usize, len(name), len(extra)) + name + extra + body

def central(method=0, csize=None, usize=None, crc_=None, offset=0, extra=b'', namelen=None,
            body=None):
    body = (packed if method == 8 else data) if body is None else body
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, T, D,
                       crc if crc_ is None else crc_,
                       len(body) if csize is None else csize,
                       len(data) if usize is None else usize,
                       len(name) if namelen is None else namelen, len(extra), 0, 0, 0, 0,
                       offset) + name + extra

def end(count, size, offset, total=None):
    return struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count if total is None else total,
                       size, offset, 0)

def archive(l, c, count=1, cd_offset=None, cd_size=None, tail=b''):
    return l + c + tail + end(count, len(c) if cd_size is None else cd_size,
                              len(l) if cd_offset is None else cd_offset)

def zip64_end(count, size, offset):
    return struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, size, offset)

def locator(at, disks=1):
    return struct.pack('<IIQI', 0x07064b50, 0, at, disks)

def zip64_archive(count, size=None, offset=None, locate=None, disks=1):
    l, c = local(), central()
    z = zip64_end(count, len(c) if size is None else size, len(l) if offset is None else offset)
    at = len(l) + len(c)
    return (l + c + z + locator(at if locate is None else locate, disks) +
            end(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF))

def zip64_extra(*values):
    return struct.pack('<HH', 1, 8 * len(values)) + b''.join(struct.pack('<Q', v) for v in values)

big = 0xFFFFFFFF
out_dir = os.path.dirname(out)
cases = {
    'honest': archive(local(), central()),
    'honest-deflated': archive(local(8), central(8)),
    'cd-offset-past-end': archive(local(), central(), cd_offset=10**6),
    'cd-size-past-end': archive(local(), central(), cd_size=0xFFFFFF),
    'cd-offset-into-data': archive(local(), central(), cd_offset=40),
    'local-offset-past-end': archive(local(), central(offset=10**6)),
    'local-offset-into-data': archive(local(), central(offset=45)),
    'csize-past-end': archive(local(csize=0xFFFFFFF0), central(csize=0xFFFFFFF0)),
    'stored-usize-larger': archive(local(usize=2 * len(data)), central(usize=2 * len(data))),
    'stored-usize-smaller': archive(local(usize=100), central(usize=100)),
    'stored-sizes-smaller': archive(local(csize=100, usize=100), central(csize=100, usize=100)),
    'central-usize-lies': archive(local(), central(usize=len(data) + 1)),
    'crc-lies': archive(local(crc_=crc ^ 1), central(crc_=crc ^ 1)),
    'deflated-usize-larger': archive(local(8, usize=len(data) + 7), central(8, usize=len(data) + 7)),
    'deflate-cut-short': archive(local(8, body=packed[:len(packed) // 2]),
                                 central(8, body=packed[:len(packed) // 2])),
    'deflate-runs-into-directory': archive(local(8, body=packed[:len(packed) // 2],
                                                 csize=len(packed)),
                                           central(8, body=packed[:len(packed) // 2],
                                                   csize=len(packed))),
    'deflate-garbage': archive(local(8, body=b'\xff' * 40), central(8, body=b'\xff' * 40)),
    'name-length-past-end': archive(local(), central(namelen=0xFFFF)),
    'name-length-into-end-record': archive(local(), central(namelen=len(name) + 10)),
    'huge-entry-count': archive(local(), central(), count=0xFFFF),
    'entry-count-zero': archive(local(), central(), count=0),
    'entry-counts-disagree': local() + central() + end(1, len(central()), len(local()), total=2),
    'zip64-honest': zip64_archive(1),
    'zip64-huge-count': zip64_archive(1 << 62),
    'zip64-offset-past-end': zip64_archive(1, offset=1 << 40),
    'zip64-size-past-end': zip64_archive(1, size=1 << 40),
    'zip64-locator-past-end': zip64_archive(1, locate=1 << 40),
    'zip64-locator-into-data': zip64_archive(1, locate=20),
    'zip64-many-disks': zip64_archive(1, disks=7),
    'zip64-extra-usize-lies': archive(local(usize=big, extra=zip64_extra(1 << 40, len(data))),
                                      central(usize=big, extra=zip64_extra(1 << 40, len(data)))),
    'zip64-extra-missing': archive(local(usize=big, csize=big), central(usize=big, csize=big)),
    'zip64-extra-short': archive(local(), central(usize=big, csize=big, offset=big,
                                                  extra=struct.pack('<HH', 1, 4) + b'\0' * 4)),
    'zip64-extra-offset-past-end': archive(local(), central(offset=big,
                                                            extra=zip64_extra(1 << 50))),
    'zip64-extra-length-past-end': archive(local(), central(extra=struct.pack('<HH', 1, 0xFFFF))),
    # Readers take the first zip64 field, by its stated length; minizip would
    # read every one and find the local header at 0.
    'zip64-extra-twice': archive(local(), central(offset=big,
                                                  extra=zip64_extra(10**6) + zip64_extra(0))),
    'zip64-extra-four-bytes': archive(local(), central(offset=big,
                                                       extra=struct.pack('<HHI', 1, 4, 0))),
    'zip64-extra-without-disk': archive(local(), central(extra=zip64_extra())),
    'stored-stated-empty-holds-data': archive(local(usize=0, crc_=0), central(usize=0, crc_=0)),
    'deflated-stated-empty-holds-data': archive(local(8, usize=0, crc_=0),
                                                central(8, usize=0, crc_=0)),
    'deflated-longer-than-stated': archive(local(8, usize=15, crc_=zlib.crc32(data[:15])),
                                           central(8, usize=15, crc_=zlib.crc32(data[:15]))),
    'stored-longer-than-stated': archive(local(usize=15, crc_=zlib.crc32(data[:15])),
                                         central(usize=15, crc_=zlib.crc32(data[:15]))),
    'local-name-differs': archive(local()[:30] + b'PAYLOAD.BIN' + local()[41:], central()),
    'local-method-differs': archive(local(8, body=data), central(0)),
}
for key, value in cases.items():
    open(os.path.join(out_dir, key + '.zip'), 'wb').write(value)
)");
    // The answer for payload.bin: 1 true, 0 false, -1 either (if safe).
    const std::map<std::string, int> known = {
        {"honest", 1},
        {"honest-deflated", 1},
        {"cd-offset-past-end", 0},
        {"cd-size-past-end", 0},
        {"cd-offset-into-data", 0},
        {"local-offset-past-end", 0},
        {"local-offset-into-data", 0},
        {"csize-past-end", 0},
        {"stored-usize-larger", 0},
        {"stored-usize-smaller", 0},
        {"stored-sizes-smaller", 0},
        {"central-usize-lies", 0},
        {"crc-lies", 0},
        {"deflated-usize-larger", 0},
        {"deflate-cut-short", 0},
        {"deflate-runs-into-directory", 0},
        {"deflate-garbage", 0},
        {"name-length-past-end", 0},
        {"name-length-into-end-record", 0},
        {"huge-entry-count", -1},
        {"entry-count-zero", -1},
        {"entry-counts-disagree", -1},
        {"zip64-honest", 1},
        {"zip64-huge-count", -1},
        {"zip64-offset-past-end", 0},
        {"zip64-size-past-end", 0},
        {"zip64-locator-past-end", -1},
        {"zip64-locator-into-data", -1},
        {"zip64-many-disks", -1},
        {"zip64-extra-usize-lies", 0},
        {"zip64-extra-missing", 0},
        {"zip64-extra-short", 0},
        {"zip64-extra-twice", 0},
        {"zip64-extra-four-bytes", 0},
        {"zip64-extra-without-disk", 1},
        {"stored-stated-empty-holds-data", 0},
        {"deflated-stated-empty-holds-data", 0},
        {"deflated-longer-than-stated", 0},
        {"stored-longer-than-stated", 0},
        {"local-name-differs", 0},
        {"local-method-differs", 0},
        {"zip64-extra-offset-past-end", 0},
        {"zip64-extra-length-past-end", -1},
    };
    for (const auto& [name, answer] : known) {
        const std::string bytes = readFile(cases / (name + ".zip"));
        ASSERT_FALSE(bytes.empty()) << name;
        if (answer < 0)
            attempt(bytes, name);
        else
            attempt(bytes, name, {{"payload.bin", answer == 1}});
    }
    report("crafted archives");
}

} // namespace
