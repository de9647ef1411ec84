// The reading of one entry's bytes straight from the archive's file: its
// stored data in pieces, decoded by the decoder of its method and checked
// against the stated size and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "archive/codecs/decoder.h"
#include "deVivA.h"

namespace deviva {

// The stored data of one entry read from the archive's file (through the
// reader's stream) in pieces, inflated unless stored, and checked against
// the stated size and CRC as minizip would: no more than size bytes are
// produced, and the data ends where the compressed bytes or the deflate
// stream end.
class EntryData {
  public:
    // The entry's data starts at start in the file and holds compressedSize
    // bytes; stored (method 0) or by a method that readsMethod takes.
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
    std::uint16_t method;
    std::uint16_t flags;
    std::unique_ptr<Decoder> decoder;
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
