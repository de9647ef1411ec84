// The records of the ZIP format as the library writes them itself (the
// forward writer, and the central directory it ends with): local headers,
// data descriptors, central records and the end records.
#pragma once

#include <cstdint>
#include <string>

namespace deviva {

// Little-endian fields of a record held in a string.
inline std::uint16_t le16At(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      static_cast<unsigned char>(s[at + 1]) << 8);
}
inline std::uint32_t le32At(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(le16At(s, at)) | static_cast<std::uint32_t>(le16At(s, at + 2))
                                                           << 16;
}
inline void set16At(std::string& s, std::size_t at, std::uint64_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void set32At(std::string& s, std::size_t at, std::uint64_t v) {
    set16At(s, at, v & 0xFFFF);
    set16At(s, at + 2, (v >> 16) & 0xFFFF);
}

// The fixed parts of a central record and of a local header.
constexpr std::size_t centralRecordSize = 46, localHeaderSize = 30;

// extra without its fields of id (an extra field of whole fields; a cut last
// field is kept as it is).
std::string withoutField(const std::string& extra, std::uint16_t id);

// What a central record says of an entry. Sizes and offset in full: the
// record's bytes defer those of 4 GiB and more to a zip64 field.
struct CentralRecord {
    std::uint16_t versionMadeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosTime = 0; // date in the high 16 bits, time in the low
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0; // of the local header
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::string name;
    std::string extra; // the extra fields but the zip64 one
    std::string comment;
    bool zip64Header = false; // the local header has the zip64 field
};

// The MS-DOS date and time of a broken-down time (year in full, month from
// 0), as minizip packs them.
std::uint32_t dosTimeOf(int year, int month, int day, int hour, int minute, int second);

// A local header for record, its CRC-32 and sizes left for a data descriptor
// (flag bit 3 set by the caller) or, when the entry holds nothing to
// describe, as they are. With zip64Header the sizes are all ones and a zip64
// field of zeros follows the extra fields.
std::string localHeaderOf(const CentralRecord& record, bool deferred);

// The data descriptor that follows an entry's data: its signature, CRC-32
// and sizes, 8 bytes each where the local header has the zip64 field.
std::string descriptorOf(const CentralRecord& record);

// The central record, a zip64 field holding each value that its 32 bits
// cannot.
std::string centralRecordOf(const CentralRecord& record);

// The end of the central directory of count entries, starting at start and
// size bytes long: the zip64 end record and its locator first where a value
// passes the end record's fields, then the end record with comment.
std::string endRecordsOf(std::uint64_t count, std::uint64_t start, std::uint64_t size,
                         const std::string& comment);

} // namespace deviva
