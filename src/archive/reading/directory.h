// The central directory as the reader reads it itself: the end record, the
// records one by one, where each entry's data must end, and each entry's
// local header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/io/source.h"
#include "archive/siphash.h"
#include "deVivA.h"

namespace deviva {

// No signature found, no record there.
constexpr std::uint64_t noSignature = ~std::uint64_t{0};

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
    // The file offset of the end record, whose comment follows it;
    // noSignature where a zip64 end record was found without one.
    std::uint64_t endRecord = noSignature;
};

// The archive's comment: the bytes that follow the end record, as many as it
// says (fewer when the source ends first). false: a read failed.
bool readArchiveComment(ArchiveSource& source, const DirectoryEnd& end, std::string& comment,
                        int& error);

// Finds the end record as minizip does (the last signature within the
// source's last 65,535 bytes, a zip64 locator the same way) and reads it.
// false: none found, or it does not fit the source (error: the system's code
// of a read that failed, else 0).
bool readDirectoryEnd(ArchiveSource& source, DirectoryEnd& end, int& error);

// Reads the central record at fileOffset into record: its 46 fixed bytes,
// name and, with wholeExtra or when a value is in the zip64 field, its extra
// field (the listing needs only the zip64 one, the details every field).
// false: no record signature there, or the source ends first (the cursor's
// error() tells a failed read).
bool readCentralRecord(SourceCursor& cursor, std::uint64_t fileOffset, bool wholeExtra,
                       std::string& record);

// Finds through the name index the position of the first listed entry whose
// stored name is name (confirmed against its record, read into record).
// false: none.
bool findEntry(SourceCursor& cursor, std::uint64_t shift,
               const std::vector<std::array<std::uint64_t, 3>>& index,
               const std::vector<std::uint64_t>& buckets, const HashKey& key,
               const std::string& name, std::string& record, std::uint64_t& position);

// Whether the name of a record read by readCentralRecord, up to a zero byte,
// is name.
bool hasName(const std::string& record, const std::string& name);

// Decodes a record read by readCentralRecord into out (all but the position
// and the fields decodeNameAndTime fills); shift as in DirectoryEnd. The
// zip64 extra field is read once, by its stated length: the first field of
// id 0x0001 holds, in order, a value for each of the size, the compressed
// size, the offset and the disk number whose own field is all ones. false:
// that field is missing or too short for them (the record is damaged; out
// then holds the 32-bit values).
bool decodeCentralRecord(const std::string& record, std::uint64_t shift, reRuvOzoz::EntryInfo& out);

// Fills in out the name as UTF-8 and the extended timestamp (0x5455) of a
// record read by readCentralRecord, as EntryInfo describes them.
void decodeNameAndTime(const std::string& record, reRuvOzoz::EntryInfo& out);

// The last-write time of a record read by readCentralRecord with its whole
// extra field, its details (entry) decoded by decodeNameAndTime: from a
// well-formed NTFS field (0x000a: tag 1 of 24 bytes, a last-write time that is
// neither 0 nor has its top bit set), else from the extended timestamp, else
// the DOS fields (source dos, unixSeconds 0), as entryTimeAt tells it.
EntryTime timeOfRecord(const std::string& record, const reRuvOzoz::EntryInfo& entry);

// Where the record after the one read by readCentralRecord at offset begins.
std::uint64_t nextRecord(const std::string& record, std::uint64_t offset);

// Turns the local header offset of every entry (file offsets, by position)
// into the offset its data must end by: the next local header after its own,
// the central directory at directoryStart at the latest; its own offset when
// another entry shares its header. An offset of ~0 (a damaged record) stands
// for no entry.
void limitEntryData(std::vector<std::uint64_t>& offsets, std::uint64_t directoryStart);

// Reads the local header of the entry whose central record is record
// (decoded into entry) and finds where its data begins: ok with dataStart
// set; damagedEntry when no local header is at the record's offset or it
// disagrees with the record (name bytes, method; CRC-32 and sizes unless they
// are 0 under a data descriptor, flag bit 3); overlappingEntry when the data
// would run past limit (into another entry's local header or the central
// directory, as in a zip bomb); readFailed when reading failed (error set).
doRaz::reason locateData(ArchiveSource& source, const std::string& record,
                         const reRuvOzoz::EntryInfo& entry, std::uint64_t limit,
                         std::uint64_t& dataStart, int& error);

// Bytes read per step of an entry of size bytes: a chunk that stays in the
// core's cache while the CRC-32 runs over it and it is written or copied on,
// and no larger than the entry.
inline std::size_t chunkSizeFor(std::uint64_t size) {
    constexpr std::uint64_t minChunk = 4 * 1024, maxChunk = 256 * 1024;
    return static_cast<std::size_t>(size < minChunk ? minChunk : size > maxChunk ? maxChunk : size);
}

// Whether this library can read and check the data of an entry of these
// general-purpose flags and method: ok, encrypted or unsupportedMethod.
doRaz::reason readabilityOf(std::uint64_t flags, std::uint64_t method);

} // namespace deviva
