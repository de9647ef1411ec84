// Raw deflate decoding with a CRC-32 of the output, and the reading of one
// entry's bytes straight from the archive's file through it. Two decoders
// share one shape: ISA-L's (DEVIVA_HAVE_ISAL) and zlib's; the build picks
// Inflater, the fuzz targets compare both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "deVivA.h"

namespace deviva {

// What one inflate step ended with.
enum class InflateStatus { more, end, damaged };

// ISA-L's isal_inflate over one raw deflate stream.
class IsalInflater {
  public:
    IsalInflater();
    ~IsalInflater();
    IsalInflater(const IsalInflater&) = delete;
    IsalInflater& operator=(const IsalInflater&) = delete;
    // Whether the decoder's memory could be had.
    bool ready() const { return state != nullptr; }
    // Decodes from in (inLength bytes; both advance past what was used) into
    // out (outLength bytes of room; becomes what was produced). end: the
    // stream's last block is out; more: it needs more input or room.
    InflateStatus inflate(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                          std::size_t& outLength);
    // CRC-32 of everything produced so far.
    std::uint32_t crc() const;
    // CRC-32 of size bytes at data continuing from crc, as zlib's crc32.
    static std::uint32_t crc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

  private:
    struct State;
    std::unique_ptr<State> state;
};

// zlib's inflate over one raw deflate stream: the same members.
class ZlibInflater {
  public:
    ZlibInflater();
    ~ZlibInflater();
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
    bool ready() const { return state != nullptr; }
    InflateStatus inflate(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                          std::size_t& outLength);
    std::uint32_t crc() const;
    static std::uint32_t crc32(std::uint32_t crc, const unsigned char* data, std::size_t size);

  private:
    struct State;
    std::unique_ptr<State> state;
};

#ifdef DEVIVA_HAVE_ISAL
using Inflater = IsalInflater;
#else
using Inflater = ZlibInflater;
#endif

// The stored data of one entry read from the archive's file (through the
// reader's stream) in pieces, inflated unless stored, and checked against
// the stated size and CRC as minizip would: no more than size bytes are
// produced, and the data ends where the compressed bytes or the deflate
// stream end.
class EntryData {
  public:
    // The entry's data starts at start in the file and holds compressedSize
    // bytes; method 0 (stored) or 8 (deflated).
    EntryData(void* stream, std::uint64_t start, const reRuvOzoz::EntryInfo& entry);
    // Fills chunk (room for size bytes) with the next bytes of the entry:
    // how many, 0 at its end, -1 when the file cannot be read, the stream
    // is damaged, or memory runs out.
    long read(char* chunk, std::size_t size);
    // After read gave 0: whether exactly the stated size came with its CRC.
    bool intact() const;

  private:
    void* stream;
    std::uint64_t next; // file offset of the next compressed byte
    std::uint64_t compressedLeft;
    std::uint64_t sizeLeft;
    std::uint32_t expectedCrc;
    std::uint32_t storedCrc = 0; // CRC of the stored bytes copied so far
    bool stored;
    bool ended = false;
    std::unique_ptr<Inflater> inflater;
    std::unique_ptr<unsigned char[]> input;
    std::size_t inputSize = 0;
    const unsigned char* inputNext = nullptr;
    std::size_t inputLeft = 0;
};

// Reads the rest of data, got bytes of which are in chunk already, chunkSize
// bytes at most a read, writing each part to out and appending it to keep
// (either may be null). ok: the whole entry came intact (and was written);
// writeFailed: a write failed, and reading stopped there; damagedEntry: the
// data is damaged or not the stated size and CRC.
doRaz::reason copyEntryData(EntryData& data, char* chunk, std::size_t chunkSize, long got,
                            std::FILE* out, std::string* keep);

} // namespace deviva
