// The choice of a decoder by an entry's compression method.
#include "archive/codecs/decoder.h"

namespace deviva {

namespace {

constexpr std::uint16_t stored = 0, deflated = 8, deflate64 = 9;
constexpr std::uint16_t bzip2 = 12, lzma = 14, zstd = 93, xz = 95;

} // namespace

bool readsMethod(std::uint16_t method) {
    return method == stored || method == deflated || method == deflate64 || method == bzip2 ||
           method == lzma || method == zstd || method == xz;
}

std::unique_ptr<Decoder> decoderFor(std::uint16_t method, std::uint16_t flags, std::uint64_t size) {
    switch (method) {
    case deflated:
#ifdef DEVIVA_HAVE_ISAL
        return makeIsalInflater();
#else
        return makeZlibInflater();
#endif
    case deflate64:
        return makeDeflate64Decoder();
    case bzip2:
        return makeBzip2Decoder();
    case lzma:
        return makeLzmaDecoder(flags, size);
    case zstd:
        return makeZstdDecoder();
    case xz:
        return makeXzDecoder();
    default:
        return nullptr;
    }
}

} // namespace deviva
