// The bytes of the records that the library writes itself.
#include "archive/writing/records.h"

namespace deviva {

namespace {

// Builds ZIP records as byte strings: fields are appended little-endian, in the order the format
// fixes, and the finished string is returned for the caller to write. The put functions nest, 64
// bits through 32 through 16, so the byte order is decided in put16 alone. All ones in a 32-bit
// field sends a reader to the zip64 field, so a value equal to it counts as too large as well. No
// state is kept between calls: an entry's local header, descriptor and central record agree only
// if the caller passes matching CentralRecord values.
constexpr std::uint64_t allOnes32 = 0xFFFFFFFFULL;
// The version needed to extract: 2.0 (deflate, folders), 4.5 with zip64.
constexpr std::uint16_t plainVersion = 20, zip64Version = 45;

// Bits above the low 16 are dropped without notice, so the lengths passed here must already fit.
void put16(std::string& out, std::uint64_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}

void put64(std::string& out, std::uint64_t v) {
    put32(out, v & allOnes32);
    put32(out, v >> 32);
}

// A value of a 32-bit field: itself, or all ones when it does not fit.
std::uint64_t field32(std::uint64_t v) {
    // 0xFFFFFFFE is written as it is, 0xFFFFFFFF and more as all ones. centralRecordOf tests with
    // the same >=, so a field set to all ones has its value in the zip64 field.
    return v >= allOnes32 ? allOnes32 : v;
}

} // namespace

std::uint32_t dosTimeOf(int year, int month, int day, int hour, int minute, int second) {
    // Takes the year in full, counted from 1900 or counted from 1980: 2024, 124 and 44 all give
    // 44.
    const auto y = static_cast<std::uint32_t>(year >= 1980 ? year - 1980
                                              : year >= 80 ? year - 80
                                                           : year);
    // Day in bits 0 to 4, month from 1 in bits 5 to 8, year above: 15 March 2024 (month 2) is 15 +
    // 96 + 22528 = 0x586F.
    const std::uint32_t date =
        static_cast<std::uint32_t>(day) + 32 * static_cast<std::uint32_t>(month + 1) + 512 * y;
    // Seconds are kept in steps of two, so an odd one is rounded down: 13:45:31 is 15 + 1440 +
    // 26624 = 0x6DAF.
    const std::uint32_t time = static_cast<std::uint32_t>(second / 2) +
                               32 * static_cast<std::uint32_t>(minute) +
                               2048 * static_cast<std::uint32_t>(hour);
    return date << 16 | time;
}

std::string localHeaderOf(const CentralRecord& record, bool deferred) {
    std::string h;
    std::string extra = record.extra;
    // The 16 bytes are two 64-bit sizes, the full size first, the reverse of the order in the
    // header's 32-bit fields below.
    if (record.zip64Header) {
        put16(extra, 0x0001);
        put16(extra, 16);
        put64(extra, deferred ? 0 : record.size);
        put64(extra, deferred ? 0 : record.compressedSize);
    }
    put32(h, 0x04034b50);
    put16(h, record.zip64Header ? zip64Version : plainVersion);
    put16(h, record.flags);
    put16(h, record.method);
    put32(h, record.dosTime);
    put32(h, deferred ? 0 : record.crc);
    // With the zip64 field present both sizes are all ones even when small, since a reader looks
    // there only on that mark.
    put32(h, record.zip64Header ? allOnes32 : deferred ? 0 : record.compressedSize);
    put32(h, record.zip64Header ? allOnes32 : deferred ? 0 : record.size);
    put16(h, record.name.size());
    put16(h, extra.size());
    return h + record.name + extra;
}

std::string descriptorOf(const CentralRecord& record) {
    std::string d;
    put32(d, 0x08074b50);
    put32(d, record.crc);
    // The width follows the local header's zip64 field, not the sizes, as a reader has nothing
    // else to tell it by.
    if (record.zip64Header) {
        put64(d, record.compressedSize);
        put64(d, record.size);
    } else {
        put32(d, record.compressedSize);
        put32(d, record.size);
    }
    return d;
}

std::string centralRecordOf(const CentralRecord& record) {
    std::string zip64;
    // The order is fixed and values that fit are left out, so a reader matches them to the
    // all-ones fields by position. An entry with small sizes at offset 5 GiB gets a field of 8
    // bytes, the offset alone.
    if (record.size >= allOnes32)
        put64(zip64, record.size);
    if (record.compressedSize >= allOnes32)
        put64(zip64, record.compressedSize);
    if (record.offset >= allOnes32)
        put64(zip64, record.offset);
    std::string extra = record.extra;
    if (!zip64.empty()) {
        put16(extra, 0x0001);
        put16(extra, zip64.size());
        extra += zip64;
    }
    std::string r;
    put32(r, 0x02014b50);
    put16(r, record.versionMadeBy);
    // Small sizes still need 4.5 here when the local header was written with a zip64 field.
    put16(r, !zip64.empty() || record.zip64Header ? zip64Version : plainVersion);
    put16(r, record.flags);
    put16(r, record.method);
    put32(r, record.dosTime);
    put32(r, record.crc);
    put32(r, field32(record.compressedSize));
    put32(r, field32(record.size));
    put16(r, record.name.size());
    put16(r, extra.size());
    put16(r, record.comment.size());
    put16(r, 0); // disk number
    put16(r, record.internalAttributes);
    put32(r, record.externalAttributes);
    put32(r, field32(record.offset));
    return r + record.name + extra + record.comment;
}

std::string endRecordsOf(std::uint64_t count, std::uint64_t start, std::uint64_t size,
                         const std::string& comment) {
    std::string e;
    // A count of exactly 65535 already needs zip64, because 0xFFFF is the mark in the 16-bit
    // count.
    const bool zip64 = count >= 0xFFFF || start >= allOnes32 || size >= allOnes32;
    if (zip64) {
        const std::uint64_t at = start + size; // where the zip64 end record goes
        put32(e, 0x06064b50);
        // 44 is two versions of 2 bytes, two disk numbers of 4 and four values of 8; the signature
        // and this field are not counted.
        put64(e, 44); // the record's size after this field
        put16(e, zip64Version);
        put16(e, zip64Version);
        put32(e, 0); // this disk
        put32(e, 0); // the directory's disk
        put64(e, count);
        put64(e, count);
        put64(e, size);
        put64(e, start);
        put32(e, 0x07064b50);
        put32(e, 0);
        put64(e, at);
        put32(e, 1); // disks in all
    }
    put32(e, 0x06054b50);
    put16(e, 0);
    put16(e, 0);
    put16(e, count >= 0xFFFF ? 0xFFFF : count);
    put16(e, count >= 0xFFFF ? 0xFFFF : count);
    put32(e, field32(size));
    put32(e, field32(start));
    put16(e, comment.size());
    return e + comment;
}

std::string withoutField(const std::string& extra, std::uint16_t id) {
    std::string kept;
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        const std::size_t length = le16At(extra, i + 2);
        // The loop condition leaves at least 4 bytes from i, so the subtraction cannot wrap. A
        // length running past the end stops the walk with i still at that field, and the return
        // appends everything from there unchanged, whatever its id.
        if (length > extra.size() - i - 4)
            break;
        if (le16At(extra, i) != id)
            kept.append(extra, i, 4 + length);
        i += 4 + length;
    }
    return kept + extra.substr(i);
}

} // namespace deviva
