// libFuzzer target: both inflaters side by side. The input's first byte picks
// the sizes of the pieces of input and output each is given, the rest is a
// raw deflate stream. A stream that zlib decodes to its end ISA-L must decode
// too, to the same bytes with the same CRC-32 (and that CRC must be the
// bytes' own). ISA-L takes some streams that zlib refuses (code-length sets
// that zlib finds incomplete): the entry's size and CRC then decide, as for
// any damage, so that alone is no failure.
#include "archive/codecs/decoder.h"
#include "fuzz_support.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using deviva::DecodeStatus;
using fuzz_support::require;

// Output beyond this is not compared: a few bytes of deflate can stand for
// gigabytes.
constexpr std::size_t maxOutput = 8 * 1024 * 1024;

struct Result {
    DecodeStatus status = DecodeStatus::more;
    std::string bytes;
    std::uint32_t crc = 0;
};

Result inflateAll(std::unique_ptr<deviva::Decoder> inflater, const unsigned char* data,
                  std::size_t size, std::size_t inPiece, std::size_t outPiece) {
    Result result;
    require(inflater != nullptr, "inflater memory");
    std::vector<unsigned char> out(outPiece);
    std::size_t offset = 0;
    const unsigned char* in = data;
    std::size_t inLeft = 0;
    while (result.bytes.size() < maxOutput) {
        if (inLeft == 0 && offset < size) {
            in = data + offset;
            inLeft = std::min(inPiece, size - offset);
            offset += inLeft;
        }
        const std::size_t before = inLeft;
        std::size_t produced = out.size();
        result.status = inflater->decode(in, inLeft, out.data(), produced);
        result.bytes.append(reinterpret_cast<const char*>(out.data()), produced);
        if (result.status != DecodeStatus::more)
            break;
        if (produced == 0 && inLeft == before && offset == size)
            break; // the input ran out
        if (produced == 0 && inLeft == before && inLeft != 0) {
            result.status = DecodeStatus::damaged; // stuck, as the reader takes it
            break;
        }
    }
    result.crc = inflater->crc();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const unsigned pick = data[0];
    const std::size_t inPiece = pick & 0x80 ? 1 + (pick & 0x0f) * 97 : 256 * 1024;
    const std::size_t outPiece = pick & 0x40 ? 1 + ((pick >> 4) & 0x03) * 1531 : 256 * 1024;
    const Result isal =
        inflateAll(deviva::makeIsalInflater(), data + 1, size - 1, inPiece, outPiece);
    const Result zlib =
        inflateAll(deviva::makeZlibInflater(), data + 1, size - 1, inPiece, outPiece);
    if (isal.bytes.size() >= maxOutput || zlib.bytes.size() >= maxOutput)
        return 0;
    // A stream that zlib takes whole is a valid one: ISA-L must take it too.
    if (zlib.status == DecodeStatus::end)
        require(isal.status == DecodeStatus::end, "ISA-L refuses a stream that zlib takes");
    if (isal.status == DecodeStatus::end && zlib.status == DecodeStatus::end) {
        require(isal.bytes == zlib.bytes, "the inflaters disagree on the bytes");
        require(isal.crc == zlib.crc, "the inflaters disagree on the CRC-32");
        const auto* bytes = reinterpret_cast<const Bytef*>(zlib.bytes.data());
        require(zlib.crc == crc32_z(0, bytes, zlib.bytes.size()), "CRC-32 is not the bytes' own");
        require(deviva::crc32Of(0, bytes, zlib.bytes.size()) == zlib.crc,
                "ISA-L's CRC-32 of stored bytes differs from zlib's");
    }
    return 0;
}
