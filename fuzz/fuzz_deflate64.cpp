// libFuzzer target: the library's own inflater (deflate64.cpp) held against
// zlib and against itself. The input's first byte picks the mode and seeds
// the sizes of the pieces of input and output each call gets; each piece lies
// at the end of its own buffer, so that AddressSanitizer sees any read or
// write past it.
//
// With its top bit clear, the rest is a raw stream, taken three ways:
// - the plain deflate variant against zlib's raw inflate: a stream that one
//   of them takes whole the other takes too, to the same bytes with the same
//   CRC-32 (the bytes' own); otherwise both gave the same bytes as far as
//   both got;
// - the Deflate64 variant twice, with other pieces: the same bytes, verdict
//   and CRC-32 whatever the split, and never stuck with input and room.
// With it set, the rest is a script of literals, matches and block kinds,
// written here as a Deflate64 stream (stored, fixed and dynamic blocks) with
// the bytes it stands for: the Deflate64 variant must give exactly those
// bytes. A script that needs none of Deflate64's own codes (length code 285,
// distance codes 30 and 31, a block defining 32 distance codes) makes a
// plain deflate stream as well, which zlib and the plain variant must give
// exactly the same way.
#include "archive/codecs/decoder.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using deviva::DecodeStatus;
using fuzz_support::require;

// Output beyond this is not compared: a few bytes can stand for gigabytes.
constexpr std::size_t maxOutput = 512 * 1024;
// A script stops where its bytes pass this: five windows' worth.
constexpr std::size_t maxScriptOutput = 5 * 64 * 1024;
constexpr std::size_t maxPiece = 64 * 1024;

// The sizes of the pieces: a small generator seeded by the input.
class Pieces {
  public:
    explicit Pieces(std::uint32_t seed) : state(seed * 2654435761u + 1) {}
    std::size_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        switch (state % 4) {
        case 0:
            return 1;
        case 1:
            return 1 + (state >> 8) % 16;
        default:
            return 1 + (state >> 8) % maxPiece;
        }
    }

  private:
    std::uint32_t state;
};

struct Result {
    DecodeStatus status = DecodeStatus::more;
    bool capped = false; // stopped at maxOutput
    std::string bytes;
    std::uint32_t crc = 0;
};

// Decodes data into result, whose buffer is kept from run to run (as are the
// pieces' buffers): fresh memory each run costs more than the decoding.
void decodeAll(std::unique_ptr<deviva::Decoder> decoder, const std::uint8_t* data, std::size_t size,
               std::uint32_t seed, Result& result) {
    require(decoder != nullptr, "decoder memory");
    result.status = DecodeStatus::more;
    result.capped = false;
    result.bytes.clear();
    Pieces pieces(seed);
    static std::vector<unsigned char> inBuffer(maxPiece), outBuffer(maxPiece);
    std::size_t offset = 0;
    const unsigned char* in = nullptr;
    std::size_t inLeft = 0;
    for (;;) {
        if (result.bytes.size() >= maxOutput) {
            result.capped = true;
            break;
        }
        if (inLeft == 0 && offset < size) {
            inLeft = std::min(pieces.next(), size - offset);
            unsigned char* piece = inBuffer.data() + maxPiece - inLeft;
            std::memcpy(piece, data + offset, inLeft);
            in = piece;
            offset += inLeft;
        }
        const std::size_t room = pieces.next();
        unsigned char* out = outBuffer.data() + maxPiece - room;
        const std::size_t before = inLeft;
        std::size_t produced = room;
        result.status = decoder->decode(in, inLeft, out, produced);
        require(produced <= room && inLeft <= before, "more than the room or the input");
        result.bytes.append(reinterpret_cast<const char*>(out), produced);
        if (result.status != DecodeStatus::more)
            break;
        if (produced == 0 && inLeft == before) {
            // No progress with room: only right when the input is all used.
            require(inLeft == 0, "stuck with input and room");
            if (offset == size)
                break;
        }
    }
    result.crc = decoder->crc();
}

std::uint32_t crcOf(const std::string& bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

bool isPrefix(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    return a.compare(0, n, b, 0, n) == 0;
}

void compareStreams(const std::uint8_t* data, std::size_t size, std::uint32_t seed) {
    static Result zlib, ours, wide, again;
    decodeAll(deviva::makeZlibInflater(), data, size, seed, zlib);
    decodeAll(deviva::makeDeflateDecoder(), data, size, seed + 1, ours);
    require(isPrefix(zlib.bytes, ours.bytes), "the plain variant and zlib differ in bytes");
    if (!zlib.capped && !ours.capped) {
        require((zlib.status == DecodeStatus::end) == (ours.status == DecodeStatus::end),
                "the plain variant and zlib differ on where the stream is whole",
                ours.status == DecodeStatus::end ? "ours ends" : "zlib ends");
        if (ours.status == DecodeStatus::end) {
            require(ours.bytes == zlib.bytes, "the plain variant and zlib differ in bytes");
            require(ours.crc == crcOf(ours.bytes), "the CRC-32 is not the bytes' own");
        }
    }

    decodeAll(deviva::makeDeflate64Decoder(), data, size, seed + 2, wide);
    decodeAll(deviva::makeDeflate64Decoder(), data, size, seed + 3, again);
    require(isPrefix(wide.bytes, again.bytes), "Deflate64 bytes depend on the pieces");
    if (!wide.capped && !again.capped) {
        require(wide.status == again.status && wide.bytes == again.bytes,
                "Deflate64 verdict depends on the pieces");
        require(wide.crc == again.crc && wide.crc == crcOf(wide.bytes),
                "Deflate64 CRC-32 is not the bytes' own");
    }
}

// A Deflate64 stream written from a script, with the bytes it stands for.
class Writer {
  public:
    std::vector<unsigned char> stream;
    std::string expected;
    bool wide = false; // some of Deflate64's own codes are used

    void bits(std::uint32_t value, unsigned count) {
        buffer |= std::uint64_t{value} << held;
        held += count;
        while (held >= 8) {
            stream.push_back(static_cast<unsigned char>(buffer));
            buffer >>= 8;
            held -= 8;
        }
    }
    void code(std::uint32_t value, unsigned length) { // a Huffman code: first bit first
        std::uint32_t reversed = 0;
        for (unsigned i = 0; i < length; ++i)
            reversed |= ((value >> i) & 1) << (length - 1 - i);
        bits(reversed, length);
    }
    void flush() {
        if (held > 0)
            bits(0, 8 - held);
    }

  private:
    std::uint64_t buffer = 0;
    unsigned held = 0;
};

constexpr std::uint16_t lengthBases[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t lengthExtras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint32_t distanceBases[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                             17,   25,   33,   49,    65,    97,    129,   193,
                                             257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                             4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t distanceExtras[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                             4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                             10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

struct Token {
    std::uint32_t length; // 0: a literal
    std::uint32_t distanceOrByte;
    bool code285; // the length through code 285 with 16 extra bits
};

// Canonical codes of a set of code lengths.
std::vector<std::uint32_t> canonical(const std::vector<std::uint8_t>& lengths) {
    unsigned counts[16] = {}, next[16] = {};
    for (std::uint8_t l : lengths)
        ++counts[l];
    counts[0] = 0;
    for (unsigned l = 1, code = 0; l < 16; ++l) {
        code = (code + counts[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0)
            codes[s] = next[lengths[s]]++;
    return codes;
}

// One block of tokens, written as kind says: 0 stored, 1 fixed codes, 2
// dynamic codes (complete ones, chosen here, sent in the block's header).
void writeBlock(Writer& w, const std::vector<Token>& tokens, std::size_t from, unsigned kind,
                bool last) {
    if (kind == 0) {
        // Stored: the bytes the tokens stand for, 65,535 at most a block.
        std::size_t at = from;
        do {
            const std::size_t n = std::min<std::size_t>(w.expected.size() - at, 65535);
            const bool end = at + n == w.expected.size();
            w.bits(last && end ? 1 : 0, 1);
            w.bits(0, 2);
            w.flush();
            w.bits(static_cast<std::uint32_t>(n), 16);
            w.bits(static_cast<std::uint32_t>(n ^ 0xffff), 16);
            w.stream.insert(w.stream.end(), w.expected.begin() + static_cast<std::ptrdiff_t>(at),
                            w.expected.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
        } while (at < w.expected.size());
        return;
    }
    bool farDistance = false;
    for (const Token& t : tokens)
        farDistance |= t.length != 0 && t.distanceOrByte > 32768;
    std::vector<std::uint8_t> lengths(288), distances(32);
    if (kind == 1) {
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        std::fill(distances.begin(), distances.end(), 5);
    } else {
        // 286 literal/length codes: the fixed lengths with 284 and 285 at 7
        // bits; 30 distance codes (two of 4 bits), or 32 of 5 bits.
        lengths.resize(286);
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.begin() + 284, 8);
        lengths[284] = lengths[285] = 7;
        if (farDistance) {
            std::fill(distances.begin(), distances.end(), 5);
            w.wide = true;
        } else {
            distances.resize(30);
            std::fill(distances.begin(), distances.end(), 5);
            distances[0] = distances[1] = 4;
        }
        w.bits(last ? 1 : 0, 1);
        w.bits(2, 2);
        w.bits(286 - 257, 5);
        w.bits(static_cast<std::uint32_t>(distances.size() - 1), 5);
        w.bits(19 - 4, 4);
        // The code-length code: symbols 0 to 12 of 4 bits, 13 to 18 of 5.
        std::vector<std::uint8_t> clLengths(19);
        for (unsigned s = 0; s < 19; ++s)
            clLengths[s] = s < 13 ? 4 : 5;
        static const unsigned order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
        for (unsigned i = 0; i < 19; ++i)
            w.bits(clLengths[order[i]], 3);
        const std::vector<std::uint32_t> clCodes = canonical(clLengths);
        std::vector<std::uint8_t> all(lengths);
        all.insert(all.end(), distances.begin(), distances.end());
        for (std::size_t i = 0; i < all.size();) {
            // Runs of the previous length through code 16, across the two sets.
            std::size_t run = 0;
            while (i > 0 && i + run < all.size() && run < 6 && all[i + run] == all[i - 1])
                ++run;
            if (run >= 3) {
                w.code(clCodes[16], clLengths[16]);
                w.bits(static_cast<std::uint32_t>(run - 3), 2);
                i += run;
            } else {
                w.code(clCodes[all[i]], clLengths[all[i]]);
                ++i;
            }
        }
    }
    if (kind == 1) {
        w.bits(last ? 1 : 0, 1);
        w.bits(1, 2);
    }
    const std::vector<std::uint32_t> lengthCodes = canonical(lengths);
    const std::vector<std::uint32_t> distanceCodes = canonical(distances);
    for (const Token& t : tokens) {
        if (t.length == 0) {
            w.code(lengthCodes[t.distanceOrByte], lengths[t.distanceOrByte]);
            continue;
        }
        if (t.code285) {
            w.code(lengthCodes[285], lengths[285]);
            w.bits(t.length - 3, 16);
            w.wide = true;
        } else {
            unsigned i = 27;
            while (lengthBases[i] > t.length)
                --i;
            w.code(lengthCodes[257 + i], lengths[257 + i]);
            w.bits(t.length - lengthBases[i], lengthExtras[i]);
        }
        unsigned d = 31;
        while (distanceBases[d] > t.distanceOrByte)
            --d;
        w.wide |= d >= 30;
        w.code(distanceCodes[d], distances[d]);
        w.bits(t.distanceOrByte - distanceBases[d], distanceExtras[d]);
    }
    w.code(lengthCodes[256], lengths[256]);
}

// Appends length bytes from distance back, byte by byte, plainly (the
// decoder copies in larger steps). Kept out of the coverage counters: the
// fuzzer would spend its time on this loop and learn nothing from it.
__attribute__((no_sanitize("coverage"))) void appendMatch(std::string& bytes, std::size_t distance,
                                                          std::size_t length) {
    const std::size_t made = bytes.size();
    bytes.resize(made + length);
    char* p = &bytes[0];
    for (std::size_t i = made; i < made + length; ++i)
        p[i] = p[i - distance];
}

// Reads the script: each token's first byte t says what it is by t % 8, and
// the bytes after it give its values.
void writeScript(Writer& w, const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    const auto byte = [&]() -> unsigned { return at < size ? data[at++] : 0; };
    std::vector<Token> tokens;
    std::size_t blockStart = 0;
    unsigned kind = 1;
    while (at < size && w.expected.size() < maxScriptOutput) {
        const unsigned t = byte();
        const std::size_t made = w.expected.size();
        switch (t % 8) {
        case 0:
        case 1:
        case 2: {
            const unsigned literal = byte();
            tokens.push_back(Token{0, literal, false});
            w.expected.push_back(static_cast<char>(literal));
            break;
        }
        case 7:
            for (unsigned n = 1 + (t >> 3); n > 0 && at < size; --n) {
                const unsigned literal = byte();
                tokens.push_back(Token{0, literal, false});
                w.expected.push_back(static_cast<char>(literal));
            }
            break;
        case 6:
            // The block ends; the next one is of kind (t >> 3) % 3.
            writeBlock(w, tokens, blockStart, kind, false);
            tokens.clear();
            blockStart = made;
            kind = (t >> 3) % 3;
            break;
        default: { // 3, 4: a match of 3 to 258 bytes, near or up to 64 KiB back; 5: through 285
            if (made == 0)
                break;
            std::uint32_t length = 3 + byte();
            const bool code285 = t % 8 == 5;
            if (code285)
                length = 3 + ((length - 3) << 8 | byte());
            const std::uint32_t reach = t % 8 == 3 || (t & 8) ? 32768 : 65536;
            const std::uint32_t span =
                static_cast<std::uint32_t>(std::min<std::size_t>(made, reach));
            const unsigned high = byte();
            const std::uint32_t distance = 1 + ((high << 8 | byte()) % span);
            tokens.push_back(Token{length, distance, code285});
            appendMatch(w.expected, distance, length);
        }
        }
    }
    writeBlock(w, tokens, blockStart, kind, true);
    w.flush();
}

void checkScript(const std::uint8_t* data, std::size_t size, std::uint32_t seed) {
    Writer w;
    writeScript(w, data, size);
    static Result wide, zlib, plain;
    decodeAll(deviva::makeDeflate64Decoder(), w.stream.data(), w.stream.size(), seed, wide);
    require(wide.status == DecodeStatus::end && wide.bytes == w.expected,
            "Deflate64 variant does not give the script's bytes");
    require(wide.crc == crcOf(w.expected), "Deflate64 CRC-32 is not the bytes' own");
    if (w.wide)
        return;
    decodeAll(deviva::makeZlibInflater(), w.stream.data(), w.stream.size(), seed + 1, zlib);
    require(zlib.status == DecodeStatus::end && zlib.bytes == w.expected,
            "zlib does not give the script's bytes: the script's writer is wrong");
    decodeAll(deviva::makeDeflateDecoder(), w.stream.data(), w.stream.size(), seed + 2, plain);
    require(plain.status == DecodeStatus::end && plain.bytes == w.expected,
            "the plain variant does not give the script's bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const unsigned pick = data[0];
    if (pick & 0x80)
        checkScript(data + 1, size - 1, pick);
    else
        compareStreams(data + 1, size - 1, pick);
    return 0;
}
