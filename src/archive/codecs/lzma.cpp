// LZMA (method 14) through liblzma. The entry's data starts with a header of
// its own: the LZMA SDK's version (2 bytes), the size of the properties that
// follow (2 bytes, little-endian: 5), then the properties: lc/lp/pb in one
// byte and the dictionary size in four. A raw LZMA1 stream follows, which
// ends with an end marker where general-purpose flag bit 1 says so, and
// otherwise at the entry's stated size. The decoder never produces more than
// the stated size: a stream holding more is damaged.
//
// Memory: the dictionary, capped by the stated size (at least 4 KiB), so that
// it follows the entry and not what the header claims; plus about 30 KiB of
// probabilities and state.
#include "archive/codecs/decoder.h"

#include <algorithm>
#include <new>

#include <lzma.h>

#ifndef LZMA_FILTER_LZMA1EXT
#error "liblzma 5.4 or later is needed (LZMA_FILTER_LZMA1EXT)"
#endif

namespace deviva {

namespace {

constexpr std::size_t headerSize = 9;
constexpr std::uint64_t minDictionary = 4096;
constexpr std::uint16_t endMarkerFlag = 2;

class LzmaDecoder final : public Decoder {
  public:
    LzmaDecoder(std::uint16_t flags, std::uint64_t size)
        : endMarker((flags & endMarkerFlag) != 0), size(size) {}
    LzmaDecoder(const LzmaDecoder&) = delete;
    LzmaDecoder& operator=(const LzmaDecoder&) = delete;
    ~LzmaDecoder() override { lzma_end(&stream); }

    DecodeStatus decode(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                        std::size_t& outLength) override {
        if (last != DecodeStatus::more) {
            outLength = 0;
            return last;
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
            if (!start()) {
                outLength = 0;
                last = DecodeStatus::damaged;
                return last;
            }
        }
        const std::size_t room =
            static_cast<std::size_t>(std::min<std::uint64_t>(outLength, size - produced));
        DecodeStatus status = run(in, inLength, out, room, outLength);
        produced += outLength;
        sum = crc32Of(sum, out, outLength);
        // All of the stated size is out, and the stream must end there (at its
        // marker, or where the range coder finishes, which may take one byte
        // more): liblzma is given one byte of room beyond the size, which a
        // stream that holds more fills.
        if (status == DecodeStatus::more && produced == size) {
            unsigned char beyond;
            std::size_t extra = 0;
            status = run(in, inLength, &beyond, 1, extra);
            if (extra != 0)
                status = DecodeStatus::damaged;
        }
        last = status;
        return status;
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
        // Without an end marker liblzma is told the size (LZMA1EXT), so that
        // it ends the stream there and finds any byte the stream holds past
        // it. With one, plain LZMA1 takes the marker wherever it comes, and
        // the room given stops it at the size: liblzma 5.4 cannot resume
        // within a marker that follows a size it was told, when the input
        // comes in pieces.
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (!endMarker) {
            filters[0].id = LZMA_FILTER_LZMA1EXT;
            lzma_set_ext_size(options, size);
        }
        return lzma_raw_decoder(&stream, filters) == LZMA_OK;
    }

    // One step of liblzma into room bytes at out; produced is what came.
    DecodeStatus run(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                     std::size_t room, std::size_t& produced) {
        stream.next_in = in;
        stream.avail_in = inLength;
        stream.next_out = out;
        stream.avail_out = room;
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        in = stream.next_in;
        inLength = stream.avail_in;
        produced = room - stream.avail_out;
        switch (result) {
        case LZMA_STREAM_END:
            return DecodeStatus::end;
        case LZMA_OK:
        case LZMA_BUF_ERROR: // no progress was possible: more is needed
            return DecodeStatus::more;
        default: // LZMA_DATA_ERROR, and LZMA_MEM_ERROR: the dictionary could not be had
            return DecodeStatus::damaged;
        }
    }

    bool endMarker;
    std::uint64_t size;
    std::uint64_t produced = 0;
    lzma_stream stream = LZMA_STREAM_INIT;
    unsigned char header[headerSize] = {};
    std::size_t headerLength = 0;
    DecodeStatus last = DecodeStatus::more; // once another, every later call answers it
    std::uint32_t sum = 0;
};

} // namespace

std::unique_ptr<Decoder> makeLzmaDecoder(std::uint16_t flags, std::uint64_t size) {
    return std::unique_ptr<Decoder>(new (std::nothrow) LzmaDecoder(flags, size));
}

} // namespace deviva
