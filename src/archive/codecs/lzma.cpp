// LZMA (method 14) through liblzma. The entry's data starts with a header of
// its own: the LZMA SDK's version (2 bytes), the size of the properties that
// follow (2 bytes, little-endian: 5), then the properties: lc/lp/pb in one
// byte and the dictionary size in four. A raw LZMA1 stream follows, which
// ends either with an end marker (general-purpose flag bit 1 says the writer
// put one there) or at the entry's stated size.
//
// Memory: the dictionary, capped by the stated size (at least 4 KiB), so that
// it follows the entry and not what the header claims; plus about 30 KiB of
// probabilities and state.
#include "archive/codecs/decoder.h"

#include <algorithm>
#include <new>

#include <lzma.h>

namespace deviva {

namespace {

constexpr std::size_t headerSize = 9;
constexpr std::uint64_t minDictionary = 4096;

class LzmaDecoder final : public Decoder {
  public:
    explicit LzmaDecoder(std::uint64_t size) : size(size) {}
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;
    ~LzmaDecoder() override { lzma_end(&stream); }

    DecodeStatus decode(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                        std::size_t& outLength) override {
        if (ended) {
            outLength = 0;
            return DecodeStatus::end;
        }
        if (headerLength < headerSize) {
            const std::size_t taken = std::min(inLength, headerSize - headerLength);
            std::copy(in, in + taken, header + headerLength);
            headerLength += taken;
            in += taken;
            inLength -= taken;
            if (headerLength < headerSize) {
                outLength = 0;
                return DecodeStatus::more;
            }
            if (!start())
                return failed(outLength);
        }
        stream.next_in = in;
        stream.avail_in = inLength;
        stream.next_out = out;
        stream.avail_out = outLength;
        const lzma_ret status = lzma_code(&stream, LZMA_RUN);
        in = stream.next_in;
        inLength = stream.avail_in;
        outLength -= stream.avail_out;
        sum = crc32Of(sum, out, outLength);
        switch (status) {
        case LZMA_STREAM_END:
            ended = true;
            return DecodeStatus::end;
        case LZMA_OK:
        case LZMA_BUF_ERROR: // no progress was possible: more is needed
            return DecodeStatus::more;
        default: // LZMA_DATA_ERROR, and LZMA_MEM_ERROR: the dictionary could not be had
            return DecodeStatus::damaged;
        }
    }

    std::uint32_t crc() const override { return sum; }

  private:
    // Sets the raw decoder up from the header.
    bool start() {
        // The properties are 5 bytes; the SDK's version is not checked.
        if (header[2] != 5 || header[3] != 0)
            return false;
        lzma_options_lzma options{};
        unsigned properties = header[4];
        if (properties >= 9 * 5 * 5)
            return false;
        options.lc = properties % 9;
        properties /= 9;
        options.lp = properties % 5;
        options.pb = properties / 5;
        const std::uint64_t dictionary = static_cast<std::uint64_t>(header[5]) |
                                         static_cast<std::uint64_t>(header[6]) << 8 |
                                         static_cast<std::uint64_t>(header[7]) << 16 |
                                         static_cast<std::uint64_t>(header[8]) << 24;
        // No match reaches further back than the bytes produced, which are
        // never more than the stated size: a larger dictionary is never used.
        options.dict_size =
            static_cast<std::uint32_t>(std::min(dictionary, std::max(size, minDictionary)));
#ifdef LZMA_FILTER_LZMA1EXT
        // The stream ends at the stated size, and an end marker is taken
        // there (and nowhere else) whatever flag bit 1 says, since writers do
        // not all set it as they write: a marker before that size, or more
        // data than that size, is damage.
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        lzma_set_ext_size(options, size);
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                       { LZMA_VLI_UNKNOWN,
                                         nullptr }};
#else
        // Older liblzma: the stream ends at its end marker, or the reader
        // stops at the stated size.
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
#endif
        return lzma_raw_decoder(&stream, filters) == LZMA_OK;
    }

    DecodeStatus failed(std::size_t& outLength) {
        outLength = 0;
        return DecodeStatus::damaged;
    }

    std::uint64_t size;
    lzma_stream stream = LZMA_STREAM_INIT;
    unsigned char header[headerSize] = {};
    std::size_t headerLength = 0;
    bool ended = false;
    std::uint32_t sum = 0;
};

} // namespace

std::unique_ptr<Decoder> makeLzmaDecoder(std::uint64_t size) {
    return std::unique_ptr<Decoder>(new (std::nothrow) LzmaDecoder(size));
}

} // namespace deviva
