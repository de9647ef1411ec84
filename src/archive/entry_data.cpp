// One entry's data read straight from the archive's file and inflated: the
// loop that extraction, reading into memory and testing share.
#include "archive/entry_data.h"

#include <algorithm>
#include <new>

#include "archive/state.h"

namespace deviva {

namespace {

// Compressed bytes read from the file at a time: as large as the output
// chunk, so that a chunk of output needs about one read.
constexpr std::uint64_t maxInput = 256 * 1024;

} // namespace

EntryData::EntryData(void* stream, std::uint64_t start, const reRuvOzoz::EntryInfo& entry)
    : stream(stream), next(start), compressedLeft(entry.compressedSize), sizeLeft(entry.size),
      expectedCrc(entry.crc), stored(entry.method == 0), method(entry.method), flags(entry.flags) {}

long EntryData::read(char* chunk, std::size_t size) {
    if (ended)
        return 0;
    // Never more than the stated size, as minizip: a longer stream is cut.
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeLeft));
    auto* out = reinterpret_cast<unsigned char*>(chunk);
    if (stored) {
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(room, compressedLeft));
        if (length == 0) {
            ended = true;
            return 0;
        }
        if (!readArchive(stream, next, out, length))
            return -1;
        next += length;
        compressedLeft -= length;
        sizeLeft -= length;
        storedCrc = crc32Of(storedCrc, out, length);
        return static_cast<long>(length);
    }
    if (room == 0) {
        ended = true;
        return 0;
    }
    if (!decoder) {
        inputSize = static_cast<std::size_t>(
            std::max<std::uint64_t>(1, std::min<std::uint64_t>(compressedLeft, maxInput)));
        decoder = decoderFor(method, flags, sizeLeft);
        input.reset(new (std::nothrow) unsigned char[inputSize]);
        if (!decoder || !input)
            return -1;
    }
    std::size_t produced = 0;
    while (produced == 0) {
        if (inputLeft == 0 && compressedLeft != 0) {
            const std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(inputSize, compressedLeft));
            if (!readArchive(stream, next, input.get(), length))
                return -1;
            next += length;
            compressedLeft -= length;
            inputNext = input.get();
            inputLeft = length;
        }
        // Called without input too: the decoder may hold bits and output.
        const std::size_t before = inputLeft;
        produced = room;
        const DecodeStatus status = decoder->decode(inputNext, inputLeft, out, produced);
        if (status == DecodeStatus::damaged || status == DecodeStatus::overLimit)
            return -1;
        sizeLeft -= produced;
        if (status == DecodeStatus::end) {
            ended = true;
            break;
        }
        if (produced == 0 && inputLeft == before) {
            if (inputLeft != 0)
                return -1; // no progress with input and room: the decoder is stuck
            ended = true;  // the compressed bytes ran out: size and CRC tell the rest
            return 0;
        }
    }
    return static_cast<long>(produced);
}

bool EntryData::intact() const {
    const std::uint32_t crc = stored ? storedCrc : decoder ? decoder->crc() : 0;
    return ended && sizeLeft == 0 && crc == expectedCrc;
}

doRaz::reason copyEntryData(EntryData& data, char* chunk, std::size_t chunkSize, long got,
                            std::FILE* out, std::string* keep) {
    while (got > 0) {
        const auto length = static_cast<std::size_t>(got);
        if (out != nullptr && std::fwrite(chunk, 1, length, out) != length)
            return doRaz::reason::writeFailed;
        if (keep != nullptr)
            keep->append(chunk, length);
        got = data.read(chunk, chunkSize);
    }
    return got == 0 && data.intact() ? doRaz::reason::ok : doRaz::reason::damagedEntry;
}

} // namespace deviva
