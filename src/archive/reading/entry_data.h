// The reading of one entry's bytes straight from the archive's source: its
// stored data in pieces, decoded by the decoder of its method and checked
// against the stated size and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "archive/codecs/decoder.h"
#include "archive/io/source.h"
#include "archive/progress.h"
#include "deVivA.h"

namespace deviva {

// The data of one entry read from the source in pieces, decoded unless
// stored, and checked against the stated size and CRC: no more than the
// stated size is produced, and there the data must end (stored data with no
// bytes left, a compressed stream at its end); a stream that yields more, or
// less, is damaged.
class EntryData {
  public:
    // The entry's data starts at start in the source and holds compressedSize
    // bytes; stored (method 0) or by a method that readsMethod takes.
    EntryData(ArchiveSource& source, std::uint64_t start, const reRuvOzoz::EntryInfo& entry);
    // Fills chunk (room for size bytes) with the next bytes of the entry:
    // how many, 0 at its end once it checked whole (size and CRC-32), -1 on
    // a failure (failure() tells which).
    long read(char* chunk, std::size_t size);
    // Why read gave -1: damagedEntry (the data is damaged, ends early or goes
    // on past its size, or the size or CRC-32 differ), readFailed (the source
    // failed: systemError() tells), tooMuchMemory, outOfMemory.
    doRaz::reason failure() const { return failed; }
    int systemError() const { return error; }
    // The bytes produced so far (from the start, or from where a seek put it),
    // and the entry's stated size.
    std::uint64_t produced() const { return size - sizeLeft; }
    std::uint64_t statedSize() const { return size; }
    // Moves a stored entry's reading to offset (at most its size). Its CRC-32
    // is not checked from then on. false: the entry is not stored, offset is
    // past its size, or the data failed already.
    bool seekStored(std::uint64_t offset);

  private:
    long fail(doRaz::reason why);
    // At the stated size: checks that the data ends there and that the CRC-32
    // matches. 0 or -1, as read answers.
    long finish();
    // Reads the next piece of compressed bytes into input. false on failure.
    bool readInput();

    ArchiveSource& source;
    std::uint64_t start; // offset of the first compressed byte
    std::uint64_t next;  // offset of the next compressed byte
    std::uint64_t compressedSize;
    std::uint64_t compressedLeft;
    std::uint64_t size;
    std::uint64_t sizeLeft;
    std::uint32_t expectedCrc;
    std::uint32_t storedCrc = 0; // CRC of the stored bytes copied so far
    bool stored;
    std::uint16_t method;
    std::uint16_t flags;
    bool ended = false;   // the stream's own end came
    bool checked = false; // finish() ran: read answers 0 from now on
    bool crcKnown = true; // every byte passed through the CRC-32
    doRaz::reason failed = doRaz::reason::ok;
    int error = 0;
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<unsigned char[]> input;
    std::size_t inputSize = 0;
    const unsigned char* inputNext = nullptr;
    std::size_t inputLeft = 0;
};

// Reads the rest of data, got bytes of which are in chunk already, chunkSize
// bytes at most a read, writing each part to out and appending it to keep
// (either may be null), telling hook (if any) of each. ok: the whole entry
// came intact (and was written); writeFailed: a write failed, and reading
// stopped there; stopped: hook stopped it; else data's failure().
doRaz::reason copyEntryData(EntryData& data, char* chunk, std::size_t chunkSize, long got,
                            std::FILE* out, std::string* keep, const ChunkHook* hook = nullptr);

} // namespace deviva
