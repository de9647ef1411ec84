// bzip2 (method 12) through libbz2: one bzip2 stream, decoded with the fast
// algorithm (small = 0), whose memory the stream's block size sets: about
// 3.7 MB at most (blocks of 900 kB).
#include "archive/codecs/decoder.h"

#include <algorithm>
#include <climits>
#include <new>

#include <bzlib.h>

namespace deviva {

namespace {

class Bzip2Decoder final : public Decoder {
  public:
    Bzip2Decoder() = default;
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;
    ~Bzip2Decoder() override {
        if (initialised)
            BZ2_bzDecompressEnd(&stream);
    }
    bool init() {
        initialised = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK;
        return initialised;
    }

    DecodeStatus decode(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                        std::size_t& outLength) override {
        if (last != DecodeStatus::more) {
            outLength = 0;
            return last;
        }
        // libbz2 counts in unsigned int: a longer piece is taken in part.
        const unsigned inTaken = static_cast<unsigned>(std::min<std::size_t>(inLength, UINT_MAX));
        const unsigned outTaken = static_cast<unsigned>(std::min<std::size_t>(outLength, UINT_MAX));
        stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        stream.avail_in = inTaken;
        stream.next_out = reinterpret_cast<char*>(out);
        stream.avail_out = outTaken;
        const int status = BZ2_bzDecompress(&stream);
        in += inTaken - stream.avail_in;
        inLength -= inTaken - stream.avail_in;
        outLength = outTaken - stream.avail_out;
        sum = crc32Of(sum, out, outLength);
        // BZ_MEM_ERROR too: the stream's blocks could not be had.
        last = status == BZ_STREAM_END ? DecodeStatus::end
               : status == BZ_OK       ? DecodeStatus::more
                                       : DecodeStatus::damaged;
        return last;
    }

    std::uint32_t crc() const override { return sum; }

  private:
    bz_stream stream{};
    bool initialised = false;
    DecodeStatus last = DecodeStatus::more; // once another, every later call answers it
    std::uint32_t sum = 0;
};

} // namespace

std::unique_ptr<Decoder> makeBzip2Decoder() {
    std::unique_ptr<Bzip2Decoder> decoder(new (std::nothrow) Bzip2Decoder);
    if (decoder == nullptr || !decoder->init())
        return nullptr;
    return decoder;
}

} // namespace deviva
