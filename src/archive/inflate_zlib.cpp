// zlib's inflater, where ISA-L is not built in: raw inflate, then CRC-32 over
// each part produced.
#include "archive/inflate.h"

#include <new>

#include <zlib.h>

namespace deviva {

struct ZlibInflater::State {
    z_stream z{};
    uLong crc = 0;
    ~State() { inflateEnd(&z); }
};

ZlibInflater::ZlibInflater() : state(new (std::nothrow) State) {
    if (state != nullptr && inflateInit2(&state->z, -MAX_WBITS) != Z_OK)
        state.reset();
}

ZlibInflater::~ZlibInflater() = default;

InflateStatus ZlibInflater::inflate(const unsigned char*& in, std::size_t& inLength,
                                    unsigned char* out, std::size_t& outLength) {
    z_stream& z = state->z;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inLength);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(outLength);
    const int status = ::inflate(&z, Z_NO_FLUSH);
    in = z.next_in;
    inLength = z.avail_in;
    outLength -= z.avail_out;
    state->crc = ::crc32(state->crc, out, static_cast<uInt>(outLength));
    if (status == Z_STREAM_END)
        return InflateStatus::end;
    // Z_BUF_ERROR only says that no progress was possible: more is needed.
    return status == Z_OK || status == Z_BUF_ERROR ? InflateStatus::more : InflateStatus::damaged;
}

std::uint32_t ZlibInflater::crc() const {
    return static_cast<std::uint32_t>(state->crc);
}

std::uint32_t ZlibInflater::crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(::crc32_z(crc, data, size));
}

} // namespace deviva
