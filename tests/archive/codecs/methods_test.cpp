// Entries compressed by bzip2 (method 12), LZMA (14), Zstandard (93) and xz
// (95): read whole from the archives of independent producers (7-Zip, python's
// zipfile, and streams of the xz and zstd commands put into an archive by
// python), which 7zz and bsdtar read too; damaged data, bombs and streams that
// need more memory than the decoders allow themselves refused; the decoders
// themselves over any split of input and output. PPMd stays unsupported.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "archive/codecs/decoder.h"
#include "support/testing.h"

using namespace testing_support;
using deviva::DecodeStatus;

namespace deviva {

// How GoogleTest shows a status.
void PrintTo(DecodeStatus status, std::ostream* out) {
    static const char* const names[] = {"more", "end", "damaged", "overLimit"};
    *out << names[static_cast<int>(status)];
}

} // namespace deviva

namespace {

constexpr std::uint16_t bzip2 = 12, lzma = 14, zstd = 93, xz = 95;
constexpr std::uint16_t endMarkerFlag = 2; // LZMA: the stream ends with an end marker

using Files = std::vector<std::pair<std::string, std::string>>;

std::string textOf(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the fixture\n";
    return text;
}

// The files of every producer's archive: text, incompressible bytes, an empty
// file, and more than 1 MiB of both.
const Files& files() {
    static const Files all = {{"text.txt", textOf(300000)},
                              {"random.bin", pseudoRandom(200000, 5)},
                              {"empty", ""},
                              {"large.bin", textOf(500000) + pseudoRandom(700000, 9)}};
    return all;
}

// The content of the streams that the decoders are given directly.
const std::string& streamContent() {
    static const std::string content = textOf(60000) + pseudoRandom(40000, 3);
    return content;
}

std::uint32_t crcOf(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

bool have(const char* program) {
    return program[0] != '\0';
}

// Python that writes archives of its own from streams of the commands: local
// headers, central records and the end record (struct), an entry's stored
// bytes read back, and a command's output.
const std::string pythonHelpers = R"(
import struct, subprocess, zlib
def wrap(path, entries):
    body, central = b'', b''
    for name, method, flags, data, size, crc in entries:
        n = name.encode()
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, 63, flags, method, 0, 0x21,
                               crc, len(data), size, len(n), 0, 0, 0, 0, 0, len(body)) + n
        body += struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, flags, method, 0, 0x21, crc,
                            len(data), size, len(n), 0) + n + data
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(central),
                      len(body), 0)
    with open(path, 'wb') as f:
        f.write(body + central + end)
def stored(path, name):
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    with open(path, 'rb') as f:
        f.seek(info.header_offset)
        n, e = struct.unpack('<HH', f.read(30)[26:30])
        f.seek(info.header_offset + 30 + n + e)
        return info, f.read(info.compress_size)
def run(command, data=None):
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout
def read(path):
    with open(path, 'rb') as f:
        return f.read()
)";

std::string pyString(const std::string& text) {
    return "'" + text + "'";
}

// --- Producers -------------------------------------------------------------

struct Producer {
    const char* name;
    std::uint16_t method;
    const char* program; // what makes it; empty: not installed
    // Makes zip from the files in dir.
    std::function<void(const TempDir& dir, const std::string& zip)> make;
    bool bsdtarReads = true; // libarchive's zip reader takes one xz stream only
    int endMarker = -1;      // LZMA: whether flag bit 1 is set (-1: not LZMA)
    // 7-Zip finds "data after the end" in an xz stream of nothing (it stores
    // an empty file itself), so it tests the other entries alone.
    bool sevenZipTakesEmpty = true;
};

// How GoogleTest (and so CTest) shows a case: by its name.
void PrintTo(const Producer& p, std::ostream* out) {
    *out << p.name;
}

void sevenZip(const TempDir& dir, const std::string& zip, const std::string& method) {
    std::string names;
    for (const auto& [name, bytes] : files())
        names += " " + name;
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_7ZZ + " a -tzip -mm=" + method +
                  " " + quote(zip) + names + " >/dev/null"),
              0);
}

void pythonZipfile(const TempDir& dir, const std::string& zip, const std::string& method) {
    pythonZip(zip, "src = " + quote(dir.path()) + "\nwith zipfile.ZipFile(out, 'w', zipfile." +
                       method + ") as z:\n" +
                       "    for name in ('text.txt', 'random.bin', 'empty', 'large.bin'):\n"
                       "        z.write(os.path.join(src, name), name)\n");
}

// Streams of a command, one entry each, put into an archive by python: body
// is python giving `streams`, a name -> stream dictionary, from the command
// `tool` and the files' bytes in `data`.
void wrapStreams(const TempDir& dir, const std::string& zip, std::uint16_t method, const char* tool,
                 const std::string& body) {
    pythonZip(zip, pythonHelpers + "tool = " + pyString(tool) + "\nsrc = " + quote(dir.path()) +
                       "\nnames = ('text.txt', 'random.bin', 'empty', 'large.bin')\n"
                       "data = {n: read(os.path.join(src, n)) for n in names}\n" +
                       body + "\nwrap(out, [(n, " + std::to_string(method) +
                       ", 0, streams[n], len(data[n]), zlib.crc32(data[n])) for n in names])\n");
}

const std::vector<Producer> producers = {
    {"sevenZipBzip2", bzip2, DEVIVA_TEST_7ZZ,
     [](const TempDir& dir, const std::string& zip) { sevenZip(dir, zip, "BZip2"); }},
    {"pythonBzip2", bzip2, DEVIVA_TEST_PYTHON,
     [](const TempDir& dir, const std::string& zip) { pythonZipfile(dir, zip, "ZIP_BZIP2"); }},
    {"sevenZipLzmaEndMarker", lzma, DEVIVA_TEST_7ZZ,
     [](const TempDir& dir, const std::string& zip) { sevenZip(dir, zip, "LZMA"); }, true, 1},
    {"sevenZipLzmaNoEndMarker", lzma, DEVIVA_TEST_7ZZ,
     [](const TempDir& dir, const std::string& zip) { sevenZip(dir, zip, "LZMA:eos=off"); }, true,
     0},
    {"pythonLzma", lzma, DEVIVA_TEST_PYTHON,
     [](const TempDir& dir, const std::string& zip) { pythonZipfile(dir, zip, "ZIP_LZMA"); }, true,
     1},
    {"sevenZipXz", xz, DEVIVA_TEST_7ZZ,
     [](const TempDir& dir, const std::string& zip) { sevenZip(dir, zip, "XZ"); }},
    // A branch filter before LZMA2, other checks, and two streams with padding.
    {"xzStreams", xz, DEVIVA_TEST_XZ,
     [](const TempDir& dir, const std::string& zip) {
         wrapStreams(dir, zip, xz, DEVIVA_TEST_XZ, R"(
large = data['large.bin']
half = len(large) // 2
streams = {'text.txt': run([tool, '-c', '--x86', '--lzma2'], data['text.txt']),
           'random.bin': run([tool, '-c', '-0', '--check=crc32'], data['random.bin']),
           'empty': run([tool, '-c'], b''),
           'large.bin': run([tool, '-c'], large[:half]) + bytes(4) +
                        run([tool, '-c', '--check=sha256'], large[half:]) + bytes(8)})");
     },
     false, -1, false},
    // A frame of a file (its size in the frame), one from a pipe (no size),
    // and three frames with a skippable one among them.
    {"zstdFrames", zstd, DEVIVA_TEST_ZSTD, [](const TempDir& dir, const std::string& zip) {
         wrapStreams(dir, zip, zstd, DEVIVA_TEST_ZSTD, R"(
large = data['large.bin']
third = len(large) // 3
skippable = struct.pack('<II', 0x184D2A50, 4) + b'skip'
streams = {'text.txt': run([tool, '-q', '-c', os.path.join(src, 'text.txt')]),
           'random.bin': run([tool, '-q', '-c'], data['random.bin']),
           'empty': run([tool, '-q', '-c'], b''),
           'large.bin': run([tool, '-q', '-c'], large[:third]) + skippable +
                        run([tool, '-q', '-c', '-19'], large[third:2 * third]) +
                        run([tool, '-q', '-c', '--no-check'], large[2 * third:])})");
     }}};

class Methods : public ::testing::TestWithParam<Producer> {};

TEST_P(Methods, EntriesComeOutWhole) {
    const Producer& p = GetParam();
    if (!have(p.program))
        GTEST_SKIP() << "the producer is not installed";
    TempDir dir;
    for (const auto& [name, bytes] : files())
        writeFile(dir / name, bytes);
    const std::string zip = dir / "a.zip";
    ASSERT_NO_FATAL_FAILURE(p.make(dir, zip));

    // The peers read the fixture as it should be read.
    if (have(DEVIVA_TEST_7ZZ)) {
        const std::string excluded = p.sevenZipTakesEmpty ? "" : " '-x!empty'";
        EXPECT_NE(output(std::string(DEVIVA_TEST_7ZZ) + " t " + quote(zip) + excluded)
                      .find("Everything is Ok"),
                  std::string::npos);
    }
    if (have(DEVIVA_TEST_BSDTAR)) {
        std::vector<std::string> listed =
            linesOf(output(std::string(DEVIVA_TEST_BSDTAR) + " -tf " + quote(zip)));
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed,
                  (std::vector<std::string>{"empty", "large.bin", "random.bin", "text.txt"}));
        for (const auto& [name, bytes] : files()) {
            if (p.bsdtarReads) {
                EXPECT_TRUE(output(std::string(DEVIVA_TEST_BSDTAR) + " -xOf " + quote(zip) + " " +
                                   name) == bytes)
                    << "bsdtar on " << name;
            }
        }
    }

    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    for (const auto& [name, bytes] : files()) {
        SCOPED_TRACE(name);
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryInfo(name, info));
        // (7-Zip stores what does not compress.)
        const bool sevenZip = std::string(p.name).rfind("sevenZip", 0) == 0;
        if (!bytes.empty() && !(sevenZip && info.method == 0 && name == "random.bin")) {
            EXPECT_EQ(info.method, p.method);
            if (p.endMarker >= 0) {
                EXPECT_EQ((info.flags & endMarkerFlag) != 0, p.endMarker == 1);
            }
        }
        std::string data;
        ASSERT_TRUE(reader.readToMemory(name, bytes.size(), data))
            << doRaz::describe(reader.lastReason());
        EXPECT_TRUE(data == bytes);
        TempDir out;
        std::string outPath;
        ASSERT_TRUE(reader.copyFromZip(name, out.path(), true, true, true, outPath))
            << doRaz::describe(reader.lastReason());
        EXPECT_TRUE(readFile(outPath) == bytes);
        EXPECT_TRUE(reader.testEntry(name)) << doRaz::describe(reader.lastReason());
    }
}

INSTANTIATE_TEST_SUITE_P(Producers, Methods, ::testing::ValuesIn(producers),
                         [](const ::testing::TestParamInfo<Producer>& info) {
                             return std::string(info.param.name);
                         });

// --- Streams given to the decoders directly --------------------------------

struct Stream {
    const char* name;
    std::uint16_t method;
    std::uint16_t flags;
    const char* program;
    // Python that sets `stream` from `content` (the bytes of streamContent())
    // and `contentPath`, through the command `tool`.
    const char* python;
    bool trailingBytesAreDamage; // xz and zstd read on into another stream
};

void PrintTo(const Stream& s, std::ostream* out) {
    *out << s.name;
}

const char* const sevenZipLzma = R"(
subprocess.run([tool, 'a', '-tzip', '-mm=%s', contentPath + '.zip', contentPath],
               stdout=subprocess.DEVNULL, check=True)
info, stream = stored(contentPath + '.zip', os.path.basename(contentPath))
assert info.compress_type == 14)";

std::string sevenZipLzmaWith(const char* options, const char* tail = "") {
    std::string python = sevenZipLzma;
    python.replace(python.find("%s"), 2, std::string("LZMA") + options);
    return python + tail;
}

const std::vector<Stream>& streams() {
    static const std::string lzmaMarker = sevenZipLzmaWith("");
    static const std::string lzmaNoMarker = sevenZipLzmaWith(":eos=off");
    // The header claims a dictionary of 4 GiB - 1, which is no error: the
    // decoder takes no more of it than the entry's size.
    static const std::string lzmaLargeDictionary =
        sevenZipLzmaWith("", "\nstream = stream[:5] + b'\\xff\\xff\\xff\\xff' + stream[9:]");
    static const std::vector<Stream> all = {
        {"bzip2", bzip2, 0, DEVIVA_TEST_BZIP2, "stream = run([tool, '-9', '-c'], content)", false},
        {"lzmaEndMarker", lzma, endMarkerFlag, DEVIVA_TEST_7ZZ, lzmaMarker.c_str(), false},
        {"lzmaNoEndMarker", lzma, 0, DEVIVA_TEST_7ZZ, lzmaNoMarker.c_str(), false},
        {"lzmaLargeDictionary", lzma, endMarkerFlag, DEVIVA_TEST_7ZZ, lzmaLargeDictionary.c_str(),
         false},
        {"xz", xz, 0, DEVIVA_TEST_XZ,
         "stream = run([tool, '-c'], content[:30000]) + bytes(4) + run([tool, '-c'], "
         "content[30000:]) + bytes(4)",
         true},
        {"zstd", zstd, 0, DEVIVA_TEST_ZSTD,
         "stream = run([tool, '-q', '-c'], content[:30000]) + struct.pack('<II', 0x184D2A50, 3) "
         "+ b'abc' + run([tool, '-q', '-c'], content[30000:])",
         true}};
    return all;
}

// Runs python (with the helpers, `tool`, `content` and `contentPath`), which
// sets `stream`, and answers the stream.
std::string makeStream(const TempDir& dir, const char* tool, const std::string& content,
                       const std::string& python) {
    const std::string contentPath = dir / "content.bin";
    writeFile(contentPath, content);
    const std::string path = dir / "stream";
    pythonZip(path, pythonHelpers + "tool = " + pyString(tool) + "\ncontentPath = " +
                        quote(contentPath) + "\ncontent = read(contentPath)\n" + python +
                        "\nwith open(out, 'wb') as f:\n    f.write(stream)\n");
    return exists(path) ? readFile(path) : std::string();
}

struct Decoded {
    DecodeStatus status = DecodeStatus::more;
    std::string bytes;
    std::size_t inputLeft = 0; // bytes of the stream not taken
};

// Gives decoder the stream inPiece bytes at a time with room for outPiece
// bytes a call, as the reader does: without input once the stream is all
// given, until it answers other than `more` or makes no progress. No call may
// write past its room.
Decoded decodeAll(deviva::Decoder& decoder, const std::string& stream, std::size_t inPiece,
                  std::size_t outPiece) {
    constexpr std::size_t guard = 64;
    constexpr unsigned char fill = 0xA5;
    Decoded result;
    const auto* next = reinterpret_cast<const unsigned char*>(stream.data());
    std::size_t given = 0, pending = 0;
    std::vector<unsigned char> room(outPiece + guard);
    for (;;) {
        if (pending == 0 && given < stream.size()) {
            pending = std::min(inPiece, stream.size() - given);
            given += pending;
        }
        std::fill(room.begin(), room.end(), fill);
        const std::size_t before = pending;
        std::size_t produced = outPiece;
        result.status = decoder.decode(next, pending, room.data(), produced);
        EXPECT_LE(produced, outPiece);
        EXPECT_LE(pending, before);
        if (std::any_of(room.begin() + static_cast<std::ptrdiff_t>(outPiece), room.end(),
                        [](unsigned char c) { return c != fill; })) {
            ADD_FAILURE() << "a decode call wrote past its room";
            break;
        }
        result.bytes.append(reinterpret_cast<const char*>(room.data()),
                            std::min(produced, outPiece));
        if (result.status != DecodeStatus::more || (produced == 0 && pending == before))
            break;
    }
    result.inputLeft = pending + (stream.size() - given);
    return result;
}

class Decoders : public ::testing::TestWithParam<Stream> {
  protected:
    void SetUp() override {
        if (!have(GetParam().program))
            GTEST_SKIP() << "the stream's producer is not installed";
        stream = makeStream(dir, GetParam().program, streamContent(), GetParam().python);
        ASSERT_FALSE(stream.empty());
    }
    std::unique_ptr<deviva::Decoder> decoder(std::uint64_t size = streamContent().size()) const {
        auto made = deviva::decoderFor(GetParam().method, GetParam().flags, size);
        EXPECT_NE(made, nullptr);
        return made;
    }
    TempDir dir;
    std::string stream;
};

TEST_P(Decoders, AnySplitOfInputAndOutput) {
    const std::size_t whole = std::size_t{1} << 20;
    const std::vector<std::pair<std::size_t, std::size_t>> splits = {
        {whole, whole}, {1, 1}, {1, whole}, {whole, 1}, {7, 4093}, {4096, 3}};
    for (const auto& [inPiece, outPiece] : splits) {
        SCOPED_TRACE("input " + std::to_string(inPiece) + ", room " + std::to_string(outPiece));
        const auto d = decoder();
        ASSERT_NE(d, nullptr);
        const Decoded r = decodeAll(*d, stream, inPiece, outPiece);
        EXPECT_EQ(r.status, DecodeStatus::end);
        EXPECT_TRUE(r.bytes == streamContent()) << r.bytes.size() << " bytes";
        EXPECT_EQ(r.inputLeft, 0u);
        EXPECT_EQ(d->crc(), crcOf(streamContent()));
        // Ended: nothing more, whatever it is given.
        const unsigned char more[] = {0x00, 0x01};
        const unsigned char* in = more;
        std::size_t inLength = sizeof more, outLength = 16;
        unsigned char out[16];
        EXPECT_EQ(d->decode(in, inLength, out, outLength), DecodeStatus::end);
        EXPECT_EQ(outLength, 0u);
        EXPECT_EQ(inLength, sizeof more);
    }
}

TEST_P(Decoders, BytesPastTheStreamsEnd) {
    const std::string trailing = "bytes that follow the stream but belong to no stream";
    for (const std::size_t inPiece : {std::size_t{1} << 20, std::size_t{1}}) {
        SCOPED_TRACE("input " + std::to_string(inPiece));
        const auto d = decoder();
        ASSERT_NE(d, nullptr);
        const Decoded r = decodeAll(*d, stream + trailing, inPiece, 1 << 16);
        if (GetParam().trailingBytesAreDamage) {
            EXPECT_EQ(r.status, DecodeStatus::damaged);
            EXPECT_LE(r.bytes.size(), streamContent().size());
        } else {
            EXPECT_EQ(r.status, DecodeStatus::end);
            EXPECT_TRUE(r.bytes == streamContent());
            EXPECT_EQ(r.inputLeft, trailing.size());
        }
    }
}

// The bzip2, xz and zstd decoders go by their streams (the reader stops them
// at the stated size); the LZMA decoder, which ends by the size, stops there
// and calls what the stream holds beyond it damage.
TEST_P(Decoders, StatedSizeSmallerThanTheStream) {
    const std::uint64_t stated = streamContent().size() / 2;
    const auto d = decoder(stated);
    ASSERT_NE(d, nullptr);
    const Decoded r = decodeAll(*d, stream, std::size_t{1} << 20, std::size_t{1} << 20);
    if (GetParam().method == lzma) {
        EXPECT_EQ(r.status, DecodeStatus::damaged);
        EXPECT_LE(r.bytes.size(), stated);
    } else {
        EXPECT_TRUE(r.bytes == streamContent());
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, Decoders, ::testing::ValuesIn(streams()),
                         [](const ::testing::TestParamInfo<Stream>& info) {
                             return std::string(info.param.name);
                         });

// --- Damaged entries -------------------------------------------------------

// Python that changes `data` (the stored bytes) or `size` (the stated size).
struct Damage {
    const char* name;
    const char* python;
};

const std::vector<Damage> damages = {
    {"a flipped bit", "data = data[:len(data) * 3 // 4] + bytes([data[len(data) * 3 // 4] ^ 0x10]) "
                      "+ data[len(data) * 3 // 4 + 1:]"},
    {"a cut stream", "data = data[:len(data) * 3 // 4]"},
    {"a stream longer than stated", "size = size // 2"}};

// Expects every way of reading the entry `name` of zip to answer false with
// why, and to leave no file.
void expectRefused(const std::string& zip, const std::string& name, doRaz::reason why) {
    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    std::string data;
    EXPECT_FALSE(reader.readToMemory(name, std::uint64_t{1} << 30, data));
    EXPECT_EQ(doRaz::describe(reader.lastReason()), doRaz::describe(why));
    TempDir out;
    std::string outPath;
    EXPECT_FALSE(reader.copyFromZip(name, out.path(), true, true, true, outPath));
    EXPECT_EQ(doRaz::describe(reader.lastReason()), doRaz::describe(why));
    EXPECT_EQ(listTree(out.path()), "");
    EXPECT_FALSE(reader.testEntry(name));
    EXPECT_EQ(doRaz::describe(reader.lastReason()), doRaz::describe(why));
}

// One entry `name` holding stream, stating size bytes of CRC crc, through
// python (`data`, `size` and `crc` bound) that may change them first.
void wrapStream(const std::string& zip, const std::string& stream, std::uint16_t method,
                std::uint16_t flags, std::uint64_t size, std::uint32_t crc,
                const std::string& python = "") {
    writeFile(zip + ".stream", stream);
    pythonZip(zip, pythonHelpers + "data = read(out + '.stream')\nsize = " + std::to_string(size) +
                       "\ncrc = " + std::to_string(crc) + "\n" + python +
                       "\nwrap(out, [('entry', " + std::to_string(method) + ", " +
                       std::to_string(flags) + ", data, size, crc)])\n");
}

TEST_P(Decoders, DamagedEntriesAreRefused) {
    const Stream& s = GetParam();
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        const std::string zip = dir / "damaged.zip";
        wrapStream(zip, stream, s.method, s.flags, streamContent().size(), crcOf(streamContent()),
                   damage.python);
        expectRefused(zip, "entry", doRaz::reason::damagedEntry);
    }
}

// --- Bombs and streams that ask for too much memory ------------------------

// A stream of zeros: copies streams (or frames) of count zeros each in a row,
// which the decoders read on through.
struct Bomb {
    const char* name;
    std::uint16_t method;
    const char* program;
    const char* options;
    std::uint64_t count;
    int copies;
};

#ifdef __linux__
// The peak of this process's resident memory (since it was last reset), KiB.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    ADD_FAILURE() << "no VmHWM in /proc/self/status";
    return 0;
}
#endif

TEST(MethodBombs, StopAtTheStatedSize) {
    constexpr std::uint64_t mib = 1 << 20;
    const std::vector<Bomb> bombs = {{"bzip2", bzip2, DEVIVA_TEST_BZIP2, "-9 -c", 256 * mib, 1},
                                     {"xz", xz, DEVIVA_TEST_XZ, "-1 -c", 64 * mib, 8},
                                     {"zstd", zstd, DEVIVA_TEST_ZSTD, "-q -c", 64 * mib, 8}};
    std::vector<unsigned char> block(mib, 0);
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        if (!have(bomb.program)) {
            std::cout << "skipped: " << bomb.name << " is not installed\n";
            continue;
        }
        TempDir dir;
        const std::string streamPath = dir / "stream";
        ASSERT_EQ(run("head -c " + std::to_string(bomb.count) + " /dev/zero | " + bomb.program +
                      " " + bomb.options + " > " + quote(streamPath + ".one") +
                      " && for i in $(seq " + std::to_string(bomb.copies) + "); do cat " +
                      quote(streamPath + ".one") + "; done > " + quote(streamPath)),
                  0);
        // The CRC of all that the stream holds; the entry states 1 MiB of it.
        uLong crc = 0;
        for (std::uint64_t done = 0; done < bomb.count * bomb.copies; done += mib)
            crc = crc32_z(crc, block.data(), block.size());
        const std::string zip = dir / "bomb.zip";
        wrapStream(zip, readFile(streamPath), bomb.method, 0, mib, static_cast<std::uint32_t>(crc));
        ASSERT_LT(readFile(zip).size(), 200000u);
#ifdef __linux__
        // The peak of resident memory, from now on.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = peakKiB();
#endif
        const auto start = std::chrono::steady_clock::now();
        expectRefused(zip, "entry", doRaz::reason::damagedEntry);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
#ifdef __linux__
        // Far less than the expansion: the decoder's memory and the reader's
        // chunks.
        EXPECT_LT(peakKiB() - before, 64 * 1024) << "KiB more at the peak";
#else
        std::cout << "the peak of memory is measured on Linux alone\n";
#endif
    }
}

struct Greedy {
    const char* name;
    std::uint16_t method;
    const char* program;
    const char* python; // sets `stream` from 1000 bytes of `content` through `tool`
};

// Streams that need more than the decoders allow themselves: overLimit from
// the decoder, and the entry refused (the reason is the reader's to tell).
TEST(MethodLimits, StreamsNeedingMoreMemoryAreRefused) {
    const std::vector<Greedy> greedy = {
        // Through a pipe, no content size lets zstd shrink the 256 MiB window.
        {"zstd window of 2^28", zstd, DEVIVA_TEST_ZSTD,
         "stream = run([tool, '-q', '-c', '--long=28'], content)"},
        {"xz dictionary of 256 MiB", xz, DEVIVA_TEST_XZ,
         "stream = run([tool, '-c', '--lzma2=dict=256MiB'], content)"}};
    const std::string content = textOf(1000);
    for (const Greedy& g : greedy) {
        SCOPED_TRACE(g.name);
        if (!have(g.program)) {
            std::cout << "skipped: " << g.name << ", its producer is not installed\n";
            continue;
        }
        TempDir dir;
        const std::string stream = makeStream(dir, g.program, content, g.python);
        ASSERT_FALSE(stream.empty());
        const auto d = deviva::decoderFor(g.method, 0, content.size());
        ASSERT_NE(d, nullptr);
        const Decoded r = decodeAll(*d, stream, stream.size(), 1 << 16);
        EXPECT_EQ(r.status, DecodeStatus::overLimit);
        EXPECT_EQ(r.bytes, "");

        const std::string zip = dir / "greedy.zip";
        wrapStream(zip, stream, g.method, 0, content.size(), crcOf(content));
        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        std::string data;
        EXPECT_FALSE(reader.readToMemory("entry", content.size(), data));
        TempDir out;
        std::string outPath;
        EXPECT_FALSE(reader.copyFromZip("entry", out.path(), true, true, true, outPath));
        EXPECT_EQ(listTree(out.path()), "");
        EXPECT_FALSE(reader.testEntry("entry"));
    }
}

// PPMd (method 98) stays unsupported.
TEST(MethodLimits, PpmdIsUnsupported) {
    if (!have(DEVIVA_TEST_7ZZ))
        GTEST_SKIP() << "7zz is not installed";
    TempDir dir;
    writeFile(dir / "text.txt", textOf(10000));
    const std::string zip = dir / "ppmd.zip";
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_7ZZ + " a -tzip -mm=PPMd " +
                  quote(zip) + " text.txt >/dev/null"),
              0);
    expectRefused(zip, "text.txt", doRaz::reason::unsupportedMethod);
}

} // namespace
