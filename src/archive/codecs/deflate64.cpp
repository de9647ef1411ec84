// The library's own inflater, for Deflate64 (method 9) and, with the same
// core, plain deflate. Deflate64 is deflate with a 64 KiB window, length code
// 285 meaning 3 plus 16 extra bits (65,538 at most) instead of 258, and
// distance codes 30 and 31 (32,769 and 49,153 plus 14 extra bits each); so a
// variant changes only what those codes mean and which of them a block may
// define. The plain variant is chosen for no entry: it lets the fuzz target
// hold the core against zlib on any stream.
//
// Streaming: a call decodes as far as its input and room go and keeps the
// rest of its state (the bits of a partial code, a match half copied, a
// stored block half read) for the next, so any split of input and output
// works, down to single bytes. A code is decoded through a table indexed by
// the next bits of the stream (a root table, and a subtable below each root
// entry that longer codes share), as zlib's inflate does.
//
// Memory: the Inflater object and nothing else, under 96 KiB (asserted
// below): the 64 KiB window, 31 KiB of literal/length and distance tables,
// the code-length table and the code lengths of a block's header. Nothing is
// allocated after it is made, whatever the stream.
#include "archive/codecs/decoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace deviva {

namespace {

// What a table entry stands for: a literal byte (or, in the code-length
// table, a code length symbol), the end of the block, a code the block did
// not define, a link to a subtable, or a length or distance base followed by
// kind - base extra bits.
enum Kind : std::uint8_t { literal, endOfBlock, invalid, link, base = 16 };

struct Code {
    std::uint16_t value; // the literal, the base, or a link's subtable offset
    std::uint8_t bits;   // the code's length in bits; in a link, the subtable's index bits
    std::uint8_t kind;
};

constexpr unsigned maxCodeBits = 15;
// Root table widths: most codes are found in one lookup.
constexpr unsigned lengthRoot = 10, distanceRoot = 8, codeLengthRoot = 7;
constexpr std::size_t windowSize = 65536; // the longest distance: 49,153 + 16,383

// A root table of 2^root entries and a subtable of 2^(15 - root) entries at
// most for each root entry under which longer codes lie. In a complete code
// at least two codes lie under such an entry, so symbols / 2 subtables are
// enough (the only incomplete codes taken have one code of one bit).
constexpr std::size_t tableSize(unsigned root, unsigned symbols) {
    return (std::size_t{1} << root) + symbols / 2 * (std::size_t{1} << (maxCodeBits - root));
}
constexpr std::size_t lengthTableSize = tableSize(lengthRoot, 288);
constexpr std::size_t distanceTableSize = tableSize(distanceRoot, 32);

constexpr std::uint16_t lengthBases[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t lengthExtras[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t distanceBases[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                             17,   25,   33,   49,    65,    97,    129,   193,
                                             257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                             4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t distanceExtras[32] = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                             4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                             10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block gives the code lengths of the code-length code.
constexpr std::uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};

unsigned reversed(unsigned code, unsigned length) {
    unsigned result = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        result = (result << 1) | (code & 1);
    return result;
}

// Fills table (capacity entries) for the canonical code given by the code
// lengths lengths[0..count) (0: the symbol has no code), symbol s meaning
// meanings[s]. false for lengths that over-subscribe the code space or, unless
// lax, leave part of it unused. lax takes what zlib takes for literal/length
// and distance codes: no code at all, or a single code of one bit; the codes
// left out then decode as invalid (after one bit, as in zlib).
bool buildTable(const std::uint8_t* lengths, unsigned count, const Code* meanings, unsigned root,
                bool lax, Code* table, std::size_t capacity) {
    unsigned counts[maxCodeBits + 1] = {};
    for (unsigned s = 0; s < count; ++s)
        ++counts[lengths[s]];
    unsigned longest = 0;
    int left = 1; // unused codes of the current length
    for (unsigned length = 1; length <= maxCodeBits; ++length) {
        left = 2 * left - static_cast<int>(counts[length]);
        if (left < 0)
            return false;
        if (counts[length] != 0)
            longest = length;
    }
    if (left > 0 && !(lax && longest <= 1))
        return false;
    const std::size_t rootSize = std::size_t{1} << root;
    std::fill(table, table + rootSize, Code{0, 1, invalid});

    // The symbols in the order of their codes: by length, then by symbol.
    unsigned offsets[maxCodeBits + 1];
    offsets[1] = 0;
    for (unsigned length = 1; length < maxCodeBits; ++length)
        offsets[length + 1] = offsets[length] + counts[length];
    std::uint16_t sorted[288];
    for (unsigned s = 0; s < count; ++s)
        if (lengths[s] != 0)
            sorted[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);

    const unsigned subBits = longest > root ? longest - root : 0;
    const std::size_t subSize = std::size_t{1} << subBits;
    std::size_t used = rootSize;
    unsigned code = 0, next = 0;
    for (unsigned length = 1; length <= longest; ++length, code <<= 1) {
        for (unsigned n = counts[length]; n > 0; --n, ++code) {
            Code entry = meanings[sorted[next++]];
            entry.bits = static_cast<std::uint8_t>(length);
            // The stream gives a code's first bit first, and the bit buffer
            // takes it at its low end: tables are indexed by codes reversed.
            const unsigned index = reversed(code, length);
            if (length <= root) {
                for (std::size_t at = index; at < rootSize; at += std::size_t{1} << length)
                    table[at] = entry;
                continue;
            }
            Code& head = table[index & (rootSize - 1)];
            if (head.kind != link) {
                if (capacity - used < subSize)
                    return false; // not for a complete code: see tableSize
                std::fill(table + used, table + used + subSize, Code{0, 1, invalid});
                head = Code{static_cast<std::uint16_t>(used), static_cast<std::uint8_t>(subBits),
                            link};
                used += subSize;
            }
            Code* sub = table + head.value;
            for (std::size_t at = index >> root; at < subSize;
                 at += std::size_t{1} << (length - root))
                sub[at] = entry;
        }
    }
    return true;
}

// What the codes mean in one variant, and its tables for fixed-code blocks.
struct Variant {
    explicit Variant(bool deflate64) : distanceSymbols(deflate64 ? 32 : 30) {
        for (unsigned s = 0; s < 256; ++s)
            lengthMeanings[s] = Code{static_cast<std::uint16_t>(s), 0, literal};
        lengthMeanings[256] = Code{0, 0, endOfBlock};
        for (unsigned s = 257; s < 286; ++s)
            lengthMeanings[s] = Code{lengthBases[s - 257], 0,
                                     static_cast<std::uint8_t>(base + lengthExtras[s - 257])};
        if (deflate64)
            lengthMeanings[285] = Code{3, 0, base + 16};
        lengthMeanings[286] = lengthMeanings[287] = Code{0, 0, invalid}; // fixed codes only
        for (unsigned s = 0; s < 32; ++s)
            distanceMeanings[s] =
                s < distanceSymbols
                    ? Code{distanceBases[s], 0, static_cast<std::uint8_t>(base + distanceExtras[s])}
                    : Code{0, 0, invalid};

        std::uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        buildTable(lengths, 288, lengthMeanings, lengthRoot, false, fixedLengths,
                   std::size(fixedLengths));
        std::fill(lengths, lengths + 32, 5);
        buildTable(lengths, 32, distanceMeanings, distanceRoot, false, fixedDistances,
                   std::size(fixedDistances));
    }

    unsigned distanceSymbols; // how many distance codes a dynamic block may define
    Code lengthMeanings[288];
    Code distanceMeanings[32];
    // The fixed codes are at most 9 bits long: root tables alone.
    Code fixedLengths[std::size_t{1} << lengthRoot];
    Code fixedDistances[std::size_t{1} << distanceRoot];
};

const Variant& variantOf(bool deflate64) {
    static const Variant plain(false), wide(true);
    return deflate64 ? wide : plain;
}

// Copies length bytes to `to` from distance bytes before it, where the two may
// overlap (distance < length repeats the last distance bytes). Each memcpy
// takes bytes already written, twice as many each time.
void copyBack(unsigned char* to, std::size_t distance, std::size_t length) {
    const unsigned char* from = to - distance;
    while (length > 0) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(to - from), length);
        std::memcpy(to, from, n);
        to += n;
        length -= n;
    }
}

std::uint64_t load64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i)
        value |= std::uint64_t{p[i]} << (8 * i);
    return value;
}

class Inflater final : public Decoder {
  public:
    explicit Inflater(const Variant& variant) : variant(variant) {}

    DecodeStatus decode(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                        std::size_t& outLength) override {
        next = in;
        inEnd = in + inLength;
        start = put = out;
        outEnd = out + outLength;
        run();
        if (mode == Mode::done) {
            // Whole bytes pulled past the stream's end go back to the caller.
            const auto back = std::min<std::size_t>(bits >> 3, static_cast<std::size_t>(next - in));
            next -= back;
            bits -= static_cast<unsigned>(8 * back);
            hold &= (std::uint64_t{1} << bits) - 1;
        }
        const auto produced = static_cast<std::size_t>(put - start);
        if (produced > 0) {
            keep(start, produced);
            sum = crc32Of(sum, start, produced);
        }
        inLength -= static_cast<std::size_t>(next - in);
        in = next;
        outLength = produced;
        return mode == Mode::done  ? DecodeStatus::end
               : mode == Mode::bad ? DecodeStatus::damaged
                                   : DecodeStatus::more;
    }

    std::uint32_t crc() const override { return sum; }

  private:
    enum class Mode : std::uint8_t {
        header,            // a block's first three bits
        storedHeader,      // LEN and NLEN, after the padding to a byte
        stored,            // storedLeft bytes of a stored block
        tableHeader,       // HLIT, HDIST, HCLEN
        codeLengthLengths, // the lengths of the code-length code
        codeLengths,       // the literal/length and distance code lengths
        codes,             // a literal/length code and its extra bits
        distance,          // a distance code and its extra bits
        copy,              // the rest of a match
        done,
        bad
    };

    // The slow path below keeps every bit of hold above `bits` zero, and
    // pulls a byte only when it lacks bits: a code or a field is taken whole
    // once its bits are there, so a call can stop before any of them.
    bool need(unsigned n) {
        while (bits < n) {
            if (next == inEnd)
                return false;
            hold |= std::uint64_t{*next++} << bits;
            bits += 8;
        }
        return true;
    }

    std::uint32_t take(unsigned n) {
        const auto value = static_cast<std::uint32_t>(hold & ((std::uint64_t{1} << n) - 1));
        hold >>= n;
        bits -= n;
        return value;
    }

    // The entry of the code at the front of hold, once its bits are held;
    // false when the input runs out first. Nothing is taken.
    bool peek(const Code* table, unsigned root, Code& code) {
        for (;;) {
            code = table[hold & ((1u << root) - 1)];
            if (code.kind == link)
                code = table[code.value + ((hold >> root) & ((1u << code.bits) - 1))];
            if (code.bits <= bits)
                return true;
            if (next == inEnd)
                return false;
            hold |= std::uint64_t{*next++} << bits;
            bits += 8;
        }
    }

    void run() {
        for (;;) {
            switch (mode) {
            case Mode::header:
                if (!need(3))
                    return;
                last = take(1) != 0;
                switch (take(2)) {
                case 0:
                    mode = Mode::storedHeader;
                    break;
                case 1:
                    lengthCodes = variant.fixedLengths;
                    distanceCodes = variant.fixedDistances;
                    mode = Mode::codes;
                    break;
                case 2:
                    mode = Mode::tableHeader;
                    break;
                default:
                    mode = Mode::bad;
                }
                break;
            case Mode::storedHeader: {
                take(bits & 7);
                if (!need(32))
                    return;
                const std::uint32_t length = take(16);
                if (length != (take(16) ^ 0xffff)) {
                    mode = Mode::bad;
                    break;
                }
                storedLeft = length;
                mode = Mode::stored;
                break;
            }
            case Mode::stored:
                while (storedLeft > 0) {
                    if (put == outEnd)
                        return;
                    if (bits >= 8) { // bytes the bit buffer holds already come first
                        *put++ = static_cast<unsigned char>(take(8));
                        --storedLeft;
                        continue;
                    }
                    if (next == inEnd)
                        return;
                    const std::size_t n = std::min({static_cast<std::size_t>(storedLeft),
                                                    static_cast<std::size_t>(inEnd - next),
                                                    static_cast<std::size_t>(outEnd - put)});
                    std::memcpy(put, next, n);
                    put += n;
                    next += n;
                    storedLeft -= static_cast<std::uint32_t>(n);
                }
                mode = last ? Mode::done : Mode::header;
                break;
            case Mode::tableHeader:
                if (!need(14))
                    return;
                lengthCount = take(5) + 257;
                distanceCount = take(5) + 1;
                codeLengthCount = take(4) + 4;
                have = 0;
                // Codes 286 and 287 (and in deflate distance codes 30 and 31)
                // exist only in fixed-code blocks.
                mode = lengthCount > 286 || distanceCount > variant.distanceSymbols
                           ? Mode::bad
                           : Mode::codeLengthLengths;
                break;
            case Mode::codeLengthLengths:
                for (; have < codeLengthCount; ++have) {
                    if (!need(3))
                        return;
                    lengths[codeLengthOrder[have]] = static_cast<std::uint8_t>(take(3));
                }
                for (; have < 19; ++have)
                    lengths[codeLengthOrder[have]] = 0;
                have = 0;
                mode = buildTable(lengths, 19, codeLengthMeanings, codeLengthRoot, false,
                                  codeLengthTable, std::size(codeLengthTable))
                           ? Mode::codeLengths
                           : Mode::bad;
                break;
            case Mode::codeLengths:
                if (!readCodeLengths())
                    return;
                break;
            case Mode::codes: {
                if (inEnd - next >= 16 && put < outEnd) {
                    fastCodes();
                    if (mode != Mode::codes)
                        break;
                }
                Code code;
                if (!peek(lengthCodes, lengthRoot, code))
                    return;
                if (code.kind == literal) {
                    if (put == outEnd)
                        return;
                    take(code.bits);
                    *put++ = static_cast<unsigned char>(code.value);
                } else if (code.kind == endOfBlock) {
                    take(code.bits);
                    mode = last ? Mode::done : Mode::header;
                } else if (code.kind == invalid) {
                    mode = Mode::bad;
                } else {
                    const unsigned extra = code.kind - base;
                    if (!need(code.bits + extra))
                        return;
                    take(code.bits);
                    matchLength = code.value + take(extra);
                    mode = Mode::distance;
                }
                break;
            }
            case Mode::distance: {
                Code code;
                if (!peek(distanceCodes, distanceRoot, code))
                    return;
                if (code.kind == invalid) {
                    mode = Mode::bad;
                    break;
                }
                const unsigned extra = code.kind - base;
                if (!need(code.bits + extra))
                    return;
                take(code.bits);
                matchDistance = code.value + take(extra);
                mode = Mode::copy;
                break;
            }
            case Mode::copy:
                if (!copyMatch()) {
                    mode = Mode::bad;
                    break;
                }
                if (matchLength != 0)
                    return; // no room left
                mode = Mode::codes;
                break;
            case Mode::done:
            case Mode::bad:
                return;
            }
        }
    }

    // The code lengths of a dynamic block, then its tables. false when the
    // input runs out first (mode stays).
    bool readCodeLengths() {
        const unsigned total = lengthCount + distanceCount;
        while (have < total) {
            Code code;
            if (!peek(codeLengthTable, codeLengthRoot, code))
                return false;
            const unsigned symbol = code.value;
            if (symbol < 16) {
                take(code.bits);
                lengths[have++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            // 16: the previous length 3 to 6 times; 17, 18: 3 to 10, 11 to 138 zeros.
            const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
            if (!need(code.bits + extra))
                return false;
            take(code.bits);
            const unsigned repeat = take(extra) + (symbol == 18 ? 11 : 3);
            if ((symbol == 16 && have == 0) || repeat > total - have) {
                mode = Mode::bad;
                return true;
            }
            const std::uint8_t length = symbol == 16 ? lengths[have - 1] : 0;
            std::fill(lengths + have, lengths + have + repeat, length);
            have += repeat;
        }
        // A block without an end code could not end.
        const bool built =
            lengths[256] != 0 &&
            buildTable(lengths, lengthCount, variant.lengthMeanings, lengthRoot, true, lengthTable,
                       std::size(lengthTable)) &&
            buildTable(lengths + lengthCount, distanceCount, variant.distanceMeanings, distanceRoot,
                       true, distanceTable, std::size(distanceTable));
        lengthCodes = lengthTable;
        distanceCodes = distanceTable;
        mode = built ? Mode::codes : Mode::bad;
        return true;
    }

    // Codes while 16 input bytes and some room remain: one refill of the
    // bit buffer gives at least 56 bits, enough for a literal/length code and
    // its extra bits (15 + 16), and a second for the distance (15 + 14). A
    // refill loads 8 bytes and keeps the whole ones that fit; the bits above
    // `bits` then repeat the next byte's, so the next refill ORs in the same.
    void fastCodes() {
        std::uint64_t h = hold;
        unsigned b = bits;
        const unsigned char* const first = next;
        const unsigned char* at = next;
        unsigned char* to = put;
        const Code* const lens = lengthCodes;
        const Code* const dists = distanceCodes;
        const auto refill = [&] {
            h |= load64(at) << b;
            at += (63 - b) >> 3;
            b |= 56;
        };
        while (inEnd - at >= 16 && to < outEnd) {
            refill();
            Code code = lens[h & ((1u << lengthRoot) - 1)];
            if (code.kind == link)
                code = lens[code.value + ((h >> lengthRoot) & ((1u << code.bits) - 1))];
            h >>= code.bits;
            b -= code.bits;
            if (code.kind == literal) {
                *to++ = static_cast<unsigned char>(code.value);
                continue;
            }
            if (code.kind < base) {
                mode = code.kind == endOfBlock ? (last ? Mode::done : Mode::header) : Mode::bad;
                break;
            }
            unsigned extra = code.kind - base;
            const auto length =
                static_cast<std::uint32_t>(code.value + (h & ((std::uint64_t{1} << extra) - 1)));
            h >>= extra;
            b -= extra;

            refill();
            code = dists[h & ((1u << distanceRoot) - 1)];
            if (code.kind == link)
                code = dists[code.value + ((h >> distanceRoot) & ((1u << code.bits) - 1))];
            h >>= code.bits;
            b -= code.bits;
            if (code.kind < base) {
                mode = Mode::bad;
                break;
            }
            extra = code.kind - base;
            const auto distance =
                static_cast<std::uint32_t>(code.value + (h & ((std::uint64_t{1} << extra) - 1)));
            h >>= extra;
            b -= extra;

            if (distance <= static_cast<std::size_t>(to - start) &&
                length <= static_cast<std::size_t>(outEnd - to)) {
                copyBack(to, distance, length);
                to += length;
                continue;
            }
            // From the window, or past the room: the general copy.
            put = to;
            matchLength = length;
            matchDistance = distance;
            if (!copyMatch()) {
                mode = Mode::bad;
                break;
            }
            to = put;
            if (matchLength != 0) {
                mode = Mode::copy;
                break;
            }
        }
        // Whole bytes held go back to the input (those this loop pulled), and
        // the bits above `bits` are cleared for the slow path.
        const auto back = std::min<std::size_t>(b >> 3, static_cast<std::size_t>(at - first));
        at -= back;
        b -= static_cast<unsigned>(8 * back);
        hold = h & ((std::uint64_t{1} << b) - 1);
        bits = b;
        next = at;
        put = to;
    }

    // Copies the match as far as the room goes, from the window for the part
    // before this call's output. false when its distance reaches before the
    // first byte of the stream.
    bool copyMatch() {
        if (matchDistance > static_cast<std::size_t>(put - start) + windowHave)
            return false;
        while (matchLength > 0 && put < outEnd) {
            const auto here = static_cast<std::size_t>(put - start);
            const auto room = static_cast<std::size_t>(outEnd - put);
            std::size_t n;
            if (matchDistance > here) {
                const std::size_t back = matchDistance - here;
                const std::size_t from = (windowNext + windowSize - back) & (windowSize - 1);
                n = std::min(
                    {back, static_cast<std::size_t>(matchLength), room, windowSize - from});
                std::memcpy(put, window + from, n);
            } else {
                n = std::min(static_cast<std::size_t>(matchLength), room);
                copyBack(put, matchDistance, n);
            }
            put += n;
            matchLength -= static_cast<std::uint32_t>(n);
        }
        return true;
    }

    // Keeps the last 64 KiB of the output for the matches of later calls.
    void keep(const unsigned char* data, std::size_t size) {
        if (size >= windowSize) {
            std::memcpy(window, data + size - windowSize, windowSize);
            windowNext = 0;
            windowHave = windowSize;
            return;
        }
        const std::size_t first = std::min(size, windowSize - windowNext);
        std::memcpy(window + windowNext, data, first);
        std::memcpy(window, data + first, size - first);
        windowNext = (windowNext + size) & (windowSize - 1);
        windowHave = std::min(windowHave + size, windowSize);
    }

    static constexpr Code codeLengthMeanings[19] = {
        {0, 0, literal},  {1, 0, literal},  {2, 0, literal},  {3, 0, literal},  {4, 0, literal},
        {5, 0, literal},  {6, 0, literal},  {7, 0, literal},  {8, 0, literal},  {9, 0, literal},
        {10, 0, literal}, {11, 0, literal}, {12, 0, literal}, {13, 0, literal}, {14, 0, literal},
        {15, 0, literal}, {16, 0, literal}, {17, 0, literal}, {18, 0, literal}};

    const Variant& variant;
    Mode mode = Mode::header;
    bool last = false; // the current block is the stream's last
    std::uint64_t hold = 0;
    unsigned bits = 0;
    std::uint32_t sum = 0;

    // This call's input and output.
    const unsigned char* next = nullptr;
    const unsigned char* inEnd = nullptr;
    unsigned char* start = nullptr;
    unsigned char* put = nullptr;
    unsigned char* outEnd = nullptr;

    std::uint32_t storedLeft = 0;
    std::uint32_t matchLength = 0, matchDistance = 0;
    unsigned lengthCount = 0, distanceCount = 0, codeLengthCount = 0, have = 0;
    const Code* lengthCodes = nullptr;
    const Code* distanceCodes = nullptr;
    std::uint8_t lengths[286 + 32];
    Code codeLengthTable[std::size_t{1} << codeLengthRoot];
    Code lengthTable[lengthTableSize];
    Code distanceTable[distanceTableSize];

    unsigned char window[windowSize];
    std::size_t windowNext = 0; // where the next byte goes
    std::size_t windowHave = 0; // how many bytes it holds (the whole output, up to 64 KiB)
};

static_assert(sizeof(Inflater) <= 96 * 1024, "the memory stated at the top");

std::unique_ptr<Decoder> makeInflater(bool deflate64) {
    const Variant& variant = variantOf(deflate64);
    return std::unique_ptr<Decoder>(new (std::nothrow) Inflater(variant));
}

} // namespace

std::unique_ptr<Decoder> makeDeflate64Decoder() {
    return makeInflater(true);
}

std::unique_ptr<Decoder> makeDeflateDecoder() {
    return makeInflater(false);
}

} // namespace deviva
