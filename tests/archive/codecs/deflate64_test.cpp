// Deflate64 (method 9): entries that 7-Zip writes come out whole through the
// public API, damaged ones are refused, and the decoder itself gives the same
// bytes fed one byte at a time into one byte of room, also on a stream that
// uses the codes 7-Zip never writes.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/codecs/decoder.h"
#include "support/testing.h"

using namespace testing_support;
using deviva::DecodeStatus;

namespace {

const std::string sevenZip = DEVIVA_TEST_7ZZ;

struct File {
    std::string name;
    std::string bytes;
};

std::string repeated(const std::string& block, int times) {
    std::string bytes;
    for (int i = 0; i < times; ++i)
        bytes += block;
    return bytes;
}

// Matches from up to 40 and 60 KiB back (past deflate's 32 KiB: distance
// codes 30 and 31), runs of one byte, text; and two entries too small for
// 7-Zip to compress.
std::vector<File> files() {
    std::string text;
    for (int i = 0; text.size() < 400000; ++i)
        text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
    return {{"repeat40.bin", repeated(pseudoRandom(40 * 1024, 1), 5)},
            {"repeat60.bin", repeated(pseudoRandom(60 * 1024, 2), 4)},
            {"runs.bin", std::string(300000, 'x') + "y" + std::string(70000, 'z')},
            {"text.txt", text},
            {"empty", ""},
            {"one", "Z"}};
}

// Python lines that find the central record of an entry: central(data, name).
const char* const centralRecords = R"(
import struct
def central(data, name):
    at = struct.unpack_from('<I', data, data.rfind(b'PK\x05\x06') + 16)[0]
    while data[at:at + 4] == b'PK\x01\x02':
        n, e, c = struct.unpack_from('<HHH', data, at + 28)
        if data[at + 46:at + 46 + n] == name.encode():
            return at
        at += 46 + n + e + c
)";

// The archive: 7zz's Deflate64 entries, and the two small files, which 7zz
// would store, deflated by python's zipfile and then marked method 9 (a
// deflate stream without length 258 or distances past 32 KiB means the same
// in Deflate64). 7zz tests it whole.
std::string makeArchive(const TempDir& dir, const std::vector<File>& contents) {
    std::string names;
    for (const File& f : contents) {
        writeFile(dir / f.name, f.bytes);
        if (f.bytes.size() > 1)
            names += " " + f.name;
    }
    const std::string zip = dir / "a.zip";
    EXPECT_EQ(run("cd " + quote(dir.path()) + " && " + sevenZip + " a -tzip -mm=Deflate64 -bso0 " +
                  quote(zip) + names),
              0);
    pythonZip(zip, centralRecords + std::string(R"(
with zipfile.ZipFile(out, 'a', zipfile.ZIP_DEFLATED) as z:
    z.writestr('empty', b'')
    z.writestr('one', b'Z')
data = bytearray(open(out, 'rb').read())
for name in ('empty', 'one'):
    at = central(data, name)
    struct.pack_into('<H', data, at + 10, 9)
    struct.pack_into('<H', data, struct.unpack_from('<I', data, at + 42)[0] + 8, 9)
open(out, 'wb').write(data)
)"));
    EXPECT_EQ(run(sevenZip + " t -bso0 " + quote(zip)), 0) << "7zz finds the fixture damaged";
    return zip;
}

const char* const no7zz = "7zz is not installed (scripts/deps.sh installs Debian's 7zip)";

TEST(Deflate64, EntriesComeOutWholeThroughEveryCall) {
    if (sevenZip.empty())
        GTEST_SKIP() << no7zz;
    TempDir dir;
    const std::vector<File> contents = files();
    const std::string zip = makeArchive(dir, contents);
    // Also behind other bytes, which its offsets do not count.
    const std::string behind = dir / "behind.zip";
    writeFile(behind, std::string(1000, '#') + readFile(zip));
    for (const std::string& archive : {zip, behind}) {
        reRuvOzoz reader(archive);
        ASSERT_TRUE(reader.is_open());
        for (const File& f : contents) {
            SCOPED_TRACE(archive + ": " + f.name);
            reRuvOzoz::EntryInfo info;
            ASSERT_TRUE(reader.entryInfo(f.name, info));
            EXPECT_EQ(info.method, 9);
            std::string data;
            ASSERT_TRUE(reader.readToMemory(f.name, f.bytes.size(), data));
            EXPECT_TRUE(data == f.bytes);
            TempDir out;
            std::string outPath;
            ASSERT_TRUE(reader.copyFromZip(f.name, out.path(), true, true, true, outPath));
            EXPECT_TRUE(readFile(outPath) == f.bytes);
            EXPECT_TRUE(reader.testEntry(f.name));
        }
    }
}

TEST(Deflate64, DamagedEntriesAreRefused) {
    if (sevenZip.empty())
        GTEST_SKIP() << no7zz;
    TempDir dir;
    const std::string zip = makeArchive(dir, files());
    struct Case {
        const char* label;
        const char* patch; // python: data, the entry's local and central offsets, start, info
    };
    const Case cases[] = {
        {"a flipped bit in the data", "data[start + info.compress_size // 2] ^= 0x10"},
        {"a cut stream", R"(
for at in (local + 18, central + 20):
    struct.pack_into('<I', data, at, info.compress_size // 2))"},
        {"a local header that says deflate", "struct.pack_into('<H', data, local + 8, 8)"},
        {"a stream longer than its stated size", R"(
for at in (local + 22, central + 24):
    struct.pack_into('<I', data, at, info.file_size - 1000))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string damaged = dir / "damaged.zip";
        pythonZip(damaged, centralRecords + std::string("src = ") + quote(zip) + R"(
name = 'repeat40.bin'
info = zipfile.ZipFile(src).getinfo(name)
data = bytearray(open(src, 'rb').read())
local = info.header_offset
start = local + 30 + sum(struct.unpack_from('<HH', data, local + 26))
central = central(data, name)
)" + c.patch + "\nopen(out, 'wb').write(data)\n");
        reRuvOzoz reader(damaged);
        ASSERT_TRUE(reader.is_open());
        std::string data;
        EXPECT_FALSE(reader.readToMemory("repeat40.bin", 1 << 20, data));
        EXPECT_EQ(reader.lastReason(), doRaz::reason::damagedEntry);
        EXPECT_FALSE(reader.testEntry("repeat40.bin"));
        EXPECT_EQ(reader.lastReason(), doRaz::reason::damagedEntry);
        TempDir out;
        std::string outPath;
        EXPECT_FALSE(reader.copyFromZip("repeat40.bin", out.path(), true, true, true, outPath));
        EXPECT_EQ(reader.lastReason(), doRaz::reason::damagedEntry);
        EXPECT_EQ(listTree(out.path()), "");
    }
}

struct Decoded {
    DecodeStatus status = DecodeStatus::more;
    std::string bytes;
    std::uint32_t crc = 0;
    std::size_t inputLeft = 0;
};

// Decodes stream in pieces of inPiece bytes into outPiece bytes of room.
Decoded decode(std::unique_ptr<deviva::Decoder> decoder, const std::string& stream,
               std::size_t inPiece, std::size_t outPiece) {
    Decoded result;
    std::vector<unsigned char> out(outPiece);
    std::size_t offset = 0;
    const unsigned char* in = nullptr;
    std::size_t inLeft = 0;
    while (result.status == DecodeStatus::more) {
        if (inLeft == 0 && offset < stream.size()) {
            in = reinterpret_cast<const unsigned char*>(stream.data()) + offset;
            inLeft = std::min(inPiece, stream.size() - offset);
            offset += inLeft;
        }
        const std::size_t before = inLeft;
        std::size_t produced = out.size();
        result.status = decoder->decode(in, inLeft, out.data(), produced);
        result.bytes.append(reinterpret_cast<const char*>(out.data()), produced);
        if (produced == 0 && inLeft == before && offset == stream.size())
            break; // no progress with all the input given
    }
    result.crc = decoder->crc();
    result.inputLeft = inLeft + (stream.size() - offset);
    return result;
}

// Deflate's bits, first bit first; Huffman codes from their first bit.
class BitWriter {
  public:
    std::string bytes;
    void put(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i, value >>= 1) {
            if (used == 0)
                bytes += '\0';
            bytes.back() = static_cast<char>(bytes.back() | (value & 1) << used);
            used = (used + 1) % 8;
        }
    }
    void code(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;)
            put(code >> i, 1);
    }
    void align() { used = 0; }

  private:
    unsigned used = 0;
};

// What 7-Zip never writes (its matches end at 257 bytes): a stored block of
// 300 bytes, then fixed codes: 65,538 bytes from 300 back (length code 285
// with all 16 extra bits set), 1,000 bytes (285 again) from 65,536 back
// (distance code 31, all 14 extra bits set), 258 bytes (code 284) from 49,153
// back (31 without extra bits). With the bytes it stands for.
struct Stream {
    std::string label;
    std::string raw, expected;
    bool pastDeflate; // zlib must refuse it: it reaches past 32 KiB or uses code 285
};

Stream handMadeStream() {
    BitWriter w;
    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += static_cast<char>(i % 251);
    w.put(0, 3);
    w.align();
    w.put(300, 16);
    w.put(300 ^ 0xffff, 16);
    w.bytes += expected;
    w.put(1, 1); // the last block,
    w.put(1, 2); // of fixed codes
    struct Match {
        std::uint32_t lengthCode, lengthExtra, lengthBits, length;
        std::uint32_t distanceCode, distanceExtra, distanceBits, distance;
    };
    const Match matches[] = {{0xc5, 65535, 16, 65538, 16, 43, 7, 300},
                             {0xc5, 997, 16, 1000, 31, 16383, 14, 65536},
                             {0xc4, 31, 5, 258, 31, 0, 14, 49153}};
    for (const Match& m : matches) {
        w.code(m.lengthCode, 8);
        w.put(m.lengthExtra, m.lengthBits);
        w.code(m.distanceCode, 5);
        w.put(m.distanceExtra, m.distanceBits);
        for (std::uint32_t i = 0; i < m.length; ++i)
            expected += expected[expected.size() - m.distance];
    }
    w.code(0, 7); // end of block
    return {"length code 285, distance code 31", w.bytes, expected, true};
}

TEST(Deflate64Decoder, SameBytesWhateverThePieces) {
    if (sevenZip.empty())
        GTEST_SKIP() << no7zz;
    TempDir dir;
    const std::vector<File> contents = files();
    const std::string zip = makeArchive(dir, contents);
    const std::string archive = readFile(zip);
    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    std::vector<Stream> streams;
    for (const File& f : contents) {
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryInfo(f.name, info));
        const std::size_t local = static_cast<std::size_t>(info.localHeaderOffset);
        const auto le16 = [&](std::size_t at) {
            return static_cast<unsigned char>(archive[at]) |
                   static_cast<unsigned char>(archive[at + 1]) << 8;
        };
        const std::size_t start = local + 30 + le16(local + 26) + le16(local + 28);
        streams.push_back({f.name, archive.substr(start, info.compressedSize), f.bytes,
                           f.name.compare(0, 6, "repeat") == 0});
    }
    streams.push_back(handMadeStream());

    for (const Stream& s : streams) {
        SCOPED_TRACE(s.label);
        const std::uint32_t crc = deviva::crc32Of(
            0, reinterpret_cast<const unsigned char*>(s.expected.data()), s.expected.size());
        for (std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
            const Decoded d = decode(deviva::makeDeflate64Decoder(), s.raw, piece, piece);
            EXPECT_EQ(d.status, DecodeStatus::end) << "pieces of " << piece;
            EXPECT_TRUE(d.bytes == s.expected) << "pieces of " << piece;
            EXPECT_EQ(d.crc, crc);
            EXPECT_EQ(d.inputLeft, 0u) << "the stream ends where its bytes do";
        }
        // zlib refusing them shows that they need what deflate lacks.
        if (s.pastDeflate) {
            EXPECT_EQ(decode(deviva::makeZlibInflater(), s.raw, 1 << 20, 1 << 20).status,
                      DecodeStatus::damaged);
        }
    }
}

} // namespace
