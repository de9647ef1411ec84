// ISA-L's inflater: isal_inflate picks its code path for the CPU at run time
// and computes the CRC-32 of the output as it goes.
#include "archive/inflate.h"

#include <new>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace deviva {

struct IsalInflater::State {
    inflate_state isal;
};

IsalInflater::IsalInflater() : state(new (std::nothrow) State) {
    if (state == nullptr)
        return;
    isal_inflate_init(&state->isal);
    state->isal.crc_flag = ISAL_GZIP_NO_HDR; // raw deflate, gzip's CRC-32 of the output
}

IsalInflater::~IsalInflater() = default;

InflateStatus IsalInflater::inflate(const unsigned char*& in, std::size_t& inLength,
                                    unsigned char* out, std::size_t& outLength) {
    inflate_state& s = state->isal;
    s.next_in = const_cast<std::uint8_t*>(in);
    s.avail_in = static_cast<std::uint32_t>(inLength);
    s.next_out = out;
    s.avail_out = static_cast<std::uint32_t>(outLength);
    const int status = isal_inflate(&s);
    in = s.next_in;
    inLength = s.avail_in;
    outLength -= s.avail_out;
    if (status < 0)
        return InflateStatus::damaged;
    return s.block_state == ISAL_BLOCK_FINISH ? InflateStatus::end : InflateStatus::more;
}

std::uint32_t IsalInflater::crc() const {
    return state->isal.crc;
}

std::uint32_t IsalInflater::crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return crc32_gzip_refl(crc, data, size);
}

} // namespace deviva
