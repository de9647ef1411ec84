// ISA-L's inflater: isal_inflate picks its code path for the CPU at run time
// and computes the CRC-32 of the output as it goes.
#include "archive/codecs/decoder.h"

#include <new>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace deviva {

namespace {

class IsalInflater final : public Decoder {
  public:
    IsalInflater() {
        isal_inflate_init(&state);
        state.crc_flag = ISAL_GZIP_NO_HDR; // raw deflate, gzip's CRC-32 of the output
    }

    DecodeStatus decode(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                        std::size_t& outLength) override {
        state.next_in = const_cast<std::uint8_t*>(in);
        state.avail_in = static_cast<std::uint32_t>(inLength);
        state.next_out = out;
        state.avail_out = static_cast<std::uint32_t>(outLength);
        const int status = isal_inflate(&state);
        in = state.next_in;
        inLength = state.avail_in;
        outLength -= state.avail_out;
        if (status < 0)
            return DecodeStatus::damaged;
        return state.block_state == ISAL_BLOCK_FINISH ? DecodeStatus::end : DecodeStatus::more;
    }

    std::uint32_t crc() const override { return state.crc; }

  private:
    inflate_state state;
};

} // namespace

std::unique_ptr<Decoder> makeIsalInflater() {
    return std::unique_ptr<Decoder>(new (std::nothrow) IsalInflater);
}

std::uint32_t crc32Of(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return crc32_gzip_refl(crc, data, size);
}

} // namespace deviva
