// xz (method 95) through liblzma's stream decoder: one xz stream or several
// in a row, with stream padding (zero bytes in fours) between and after them,
// as xz reads a file.
//
// Memory: liblzma's count of what a stream needs, its dictionary above all,
// may reach 129 MiB (a dictionary of 128 MiB plus 1 MiB for the rest, which
// takes less than 100 KiB); a stream that needs more is refused (overLimit).
#include "archive/codecs/decoder.h"

#include <new>

#include <lzma.h>

namespace deviva {

namespace {

constexpr std::uint64_t memoryLimit = std::uint64_t{129} << 20;

class XzDecoder final : public Decoder {
  public:
    XzDecoder() = default;
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;
    ~XzDecoder() override { lzma_end(&stream); }
    bool init() { return lzma_stream_decoder(&stream, memoryLimit, 0) == LZMA_OK; }

    DecodeStatus decode(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                        std::size_t& outLength) override {
        if (last != DecodeStatus::more) {
            outLength = 0;
            return last;
        }
        // A call without input comes once the entry's data is all given: a
        // stream ended before it is the last.
        const bool noInput = inLength == 0;
        const std::size_t room = outLength;
        DecodeStatus status = DecodeStatus::more;
        stream.next_out = out;
        stream.avail_out = room;
        for (;;) {
            if (betweenStreams) {
                for (; inLength != 0 && *in == 0; ++in, --inLength)
                    ++padding;
                if (inLength == 0) {
                    if (noInput)
                        status = padding % 4 == 0 ? DecodeStatus::end : DecodeStatus::damaged;
                    break;
                }
                // Another stream, after padding in whole fours.
                if (padding % 4 != 0 || lzma_stream_decoder(&stream, memoryLimit, 0) != LZMA_OK) {
                    status = DecodeStatus::damaged;
                    break;
                }
                betweenStreams = false;
                padding = 0;
            }
            stream.next_in = in;
            stream.avail_in = inLength;
            const lzma_ret result = lzma_code(&stream, LZMA_RUN);
            in = stream.next_in;
            inLength = stream.avail_in;
            if (result == LZMA_STREAM_END) {
                betweenStreams = true;
                continue;
            }
            if (result == LZMA_MEMLIMIT_ERROR)
                status = DecodeStatus::overLimit;
            else if (result != LZMA_OK && result != LZMA_BUF_ERROR)
                status = DecodeStatus::damaged; // LZMA_MEM_ERROR too: memory ran out
            break;
        }
        outLength = room - stream.avail_out;
        sum = crc32Of(sum, out, outLength);
        last = status;
        return status;
    }

    std::uint32_t crc() const override { return sum; }

  private:
    lzma_stream stream = LZMA_STREAM_INIT;
    bool betweenStreams = false;
    std::uint64_t padding = 0;              // zero bytes since the last stream's end
    DecodeStatus last = DecodeStatus::more; // once another, every later call answers it
    std::uint32_t sum = 0;
};

} // namespace

std::unique_ptr<Decoder> makeXzDecoder() {
    std::unique_ptr<XzDecoder> decoder(new (std::nothrow) XzDecoder);
    if (decoder == nullptr || !decoder->init())
        return nullptr;
    return decoder;
}

} // namespace deviva
