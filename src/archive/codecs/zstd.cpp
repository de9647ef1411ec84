// Zstandard (method 93) through libzstd's streaming decompressor: one frame
// or several in a row (some writers cut an entry into frames), skippable
// frames among them.
//
// Memory: a window of at most 128 MiB (ZSTD_d_windowLogMax 27), less where
// the frame states a smaller content size, plus about 0.5 MiB of context and
// block buffers; a frame asking for a larger window is refused (overLimit).
#include "archive/codecs/decoder.h"

#include <new>

#include <zstd.h>
#include <zstd_errors.h>

namespace deviva {

namespace {

constexpr int windowLogMax = 27;

struct FreeDStream {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

class ZstdDecoder final : public Decoder {
  public:
    bool init() {
        stream.reset(ZSTD_createDStream());
        return stream != nullptr && !ZSTD_isError(ZSTD_DCtx_setParameter(
                                        stream.get(), ZSTD_d_windowLogMax, windowLogMax));
    }

    DecodeStatus decode(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                        std::size_t& outLength) override {
        if (last != DecodeStatus::more) {
            outLength = 0;
            return last;
        }
        // A call without input comes once the entry's data is all given: a
        // frame ended before it is the last.
        if (inLength == 0 && betweenFrames) {
            outLength = 0;
            last = DecodeStatus::end;
            return last;
        }
        ZSTD_inBuffer input{in, inLength, 0};
        ZSTD_outBuffer output{out, outLength, 0};
        DecodeStatus status = DecodeStatus::more;
        // One frame at a time: it returns 0 where a frame ends, all of it out.
        do {
            const std::size_t result = ZSTD_decompressStream(stream.get(), &output, &input);
            if (ZSTD_isError(result)) {
                status = ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge
                             ? DecodeStatus::overLimit
                             : DecodeStatus::damaged; // ZSTD_error_memory_allocation too
                break;
            }
            betweenFrames = result == 0;
        } while (betweenFrames && input.pos < input.size && output.pos < output.size);
        in += input.pos;
        inLength -= input.pos;
        outLength = output.pos;
        sum = crc32Of(sum, out, outLength);
        last = status;
        return status;
    }

    std::uint32_t crc() const override { return sum; }

  private:
    std::unique_ptr<ZSTD_DStream, FreeDStream> stream;
    bool betweenFrames = false;
    DecodeStatus last = DecodeStatus::more; // once another, every later call answers it
    std::uint32_t sum = 0;
};

} // namespace

std::unique_ptr<Decoder> makeZstdDecoder() {
    std::unique_ptr<ZstdDecoder> decoder(new (std::nothrow) ZstdDecoder);
    if (decoder == nullptr || !decoder->init())
        return nullptr;
    return decoder;
}

} // namespace deviva
