// zlib's inflater: raw inflate, then the CRC-32 of each part produced. Where
// ISA-L is not built in, zlib's crc32 is the library's CRC-32 too.
#include "archive/codecs/decoder.h"

#include <new>

#include <zlib.h>

namespace deviva {

namespace {

class ZlibInflater final : public Decoder {
  public:
    ZlibInflater() = default;
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
    ~ZlibInflater() override { inflateEnd(&z); }
    bool init() { return inflateInit2(&z, -MAX_WBITS) == Z_OK; }

    DecodeStatus decode(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                        std::size_t& outLength) override {
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(inLength);
        z.next_out = out;
        z.avail_out = static_cast<uInt>(outLength);
        const int status = ::inflate(&z, Z_NO_FLUSH);
        in = z.next_in;
        inLength = z.avail_in;
        outLength -= z.avail_out;
        sum = ::crc32_z(sum, out, outLength);
        if (status == Z_STREAM_END)
            return DecodeStatus::end;
        // Z_BUF_ERROR only says that no progress was possible: more is needed.
        return status == Z_OK || status == Z_BUF_ERROR ? DecodeStatus::more : DecodeStatus::damaged;
    }

    std::uint32_t crc() const override { return static_cast<std::uint32_t>(sum); }

  private:
    z_stream z{};
    uLong sum = 0;
};

} // namespace

std::unique_ptr<Decoder> makeZlibInflater() {
    std::unique_ptr<ZlibInflater> inflater(new (std::nothrow) ZlibInflater);
    if (inflater == nullptr || !inflater->init())
        return nullptr;
    return inflater;
}

#ifndef DEVIVA_HAVE_ISAL
std::uint32_t crc32Of(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    return static_cast<std::uint32_t>(::crc32_z(crc, data, size));
}
#endif

} // namespace deviva
