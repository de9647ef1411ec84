// The central directory as the reader reads it itself, beside minizip: the
// end record, single records, where each entry's data must end, and the
// reading of an entry's data into memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unzip.h>

#include "archive/siphash.h"
#include "deVivA.h"

namespace deviva {

// What the end record, or the zip64 end record it leads to, says.
struct DirectoryEnd {
    std::uint64_t offset = 0; // of the central directory, as stored
    std::uint64_t size = 0;   // of the central directory
    std::uint64_t count = 0;  // of entries
    bool zip64 = false;       // count is the zip64 record's, which does not wrap
    std::uint64_t shift = 0;  // bytes before the archive in the file
    // The zip64 end record lies not where its locator says but just before
    // the locator: bytes before the archive that its offsets do not count.
    bool recordMoved = false;
};

// Finds the end record as minizip does (the last signature within the file's
// last 65,535 bytes, a zip64 locator the same way) and reads it. false: none
// found, or it does not fit the file.
bool readDirectoryEnd(void* stream, DirectoryEnd& end);

// Reads the central record at fileOffset into record: its 46 fixed bytes,
// name and, with wholeExtra or when a value is in the zip64 field, its extra
// field (the listing needs only the zip64 one, the details every field).
// false: no record signature there, or the file ends first.
bool readCentralRecord(void* stream, std::uint64_t fileOffset, bool wholeExtra,
                       std::string& record);

// Finds through the name index the position of the first listed entry whose
// stored name is name (confirmed against its record, read into scratch).
// false: none.
bool findEntry(void* stream, std::uint64_t shift,
               const std::vector<std::array<std::uint64_t, 3>>& index,
               const std::vector<std::uint64_t>& buckets, const HashKey& key,
               const std::string& name, std::string& scratch, std::uint64_t& position);

// Whether the name of a record read by readCentralRecord, up to a zero byte,
// is name.
bool hasName(const std::string& record, const std::string& name);

// Decodes a record read by readCentralRecord into out (all but the position);
// shift as in DirectoryEnd.
void decodeCentralRecord(const std::string& record, std::uint64_t shift, reRuvOzoz::EntryInfo& out);

// Fills in out the name as UTF-8 and the extended timestamp (0x5455) of a
// record read by readCentralRecord, as EntryInfo describes them.
void decodeNameAndTime(const std::string& record, reRuvOzoz::EntryInfo& out);

// Where the record after the one read by readCentralRecord at offset begins.
std::uint64_t nextRecord(const std::string& record, std::uint64_t offset);

// Turns the local header offset of every entry, by position, into the offset
// its data must end by: the next local header after its own, the central
// directory at directoryStart at the latest; its own offset when another
// entry shares its header.
void limitEntryData(std::vector<std::uint64_t>& offsets, std::uint64_t directoryStart);

// Whether an entry's data, compressedSize bytes from dataStart in the file,
// ends by its limit in dataLimits (the entry at position).
bool isSeparateEntry(void* stream, const std::vector<std::uint64_t>& dataLimits,
                     std::uint64_t position, std::uint64_t dataStart, std::uint64_t compressedSize);

// Bytes inflated per read of an entry of size bytes: a chunk that stays in
// the core's cache while the CRC-32 runs over it and it is written or copied
// on, and no larger than the entry.
inline std::size_t chunkSizeFor(std::uint64_t size) {
    constexpr std::uint64_t minChunk = 4 * 1024, maxChunk = 256 * 1024;
    return static_cast<std::size_t>(size < minChunk ? minChunk : size > maxChunk ? maxChunk : size);
}

// Closes the entry opened in the archive when a call returns.
struct EntryGuard {
    unzFile handle;
    ~EntryGuard() { unzCloseCurrentFile(handle); }
};

// Makes entry (its central record at record, as stored) minizip's current
// one and opens it, refusing data that overlaps another entry's: ok, with
// dataStart where its data begins in the file; damagedEntry (no local header
// where the record says, or one that disagrees with it) or overlappingEntry,
// which leave nothing open. minizip only parses the local header (raw: it
// sets up no inflate of its own), and only for stored and deflated entries;
// the header of a Deflate64 one is checked the same way here. The data is
// read and inflated by EntryData.
doRaz::reason openEntry(unzFile handle, void* stream, std::uint64_t record,
                        const std::vector<std::uint64_t>& dataLimits,
                        const reRuvOzoz::EntryInfo& entry, std::uint64_t& dataStart);

// Whether this library can read and check the data of an entry of these
// general-purpose flags and method: ok, encrypted or unsupportedMethod.
doRaz::reason readabilityOf(std::uint64_t flags, std::uint64_t method);

} // namespace deviva
