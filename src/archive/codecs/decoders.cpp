// The choice of a decoder by an entry's compression method.
#include "archive/codecs/decoder.h"

namespace deviva {

namespace {

constexpr std::uint16_t stored = 0, deflated = 8, deflate64 = 9;

} // namespace

bool readsMethod(std::uint16_t method) {
    return method == stored || method == deflated || method == deflate64;
}

std::unique_ptr<Decoder> decoderFor(std::uint16_t method, std::uint16_t, std::uint64_t) {
    switch (method) {
    case deflated:
#ifdef DEVIVA_HAVE_ISAL
        return makeIsalInflater();
#else
        return makeZlibInflater();
#endif
    case deflate64:
        return makeDeflate64Decoder();
    default:
        return nullptr;
    }
}

} // namespace deviva
