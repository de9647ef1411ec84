// The writer's own central directory: built records, and copied ones
// relocated.
#include "archive/writing/directory.h"

#include <algorithm>

#include "archive/names.h"
#include "archive/writing/writing.h"

namespace deviva {

namespace {

// In a 32-bit field of a zip record this value means that the real one stands in the zip64 extra
// field.
constexpr std::uint32_t allOnes32 = 0xFFFFFFFF;

// Low half first, as zip stores numbers: 0x100000002 puts 2 at byte 0 and 1 at byte 4.
std::string bytes64(std::uint64_t v) {
    std::string out(8, '\0');
    set32At(out, 0, v & allOnes32);
    set32At(out, 4, v >> 32);
    return out;
}

// A zip64 extra field holding values.
std::string zip64Field(const std::string& values) {
    std::string field(4, '\0');
    set16At(field, 0, 0x0001);
    // The length leaves out the four bytes of id and length themselves: one 8-byte value makes a
    // field of 12 bytes that says 8.
    set16At(field, 2, values.size());
    return field + values;
}

} // namespace

CentralRecord recordOf(const Entry& entry, int method, std::uint16_t more, std::uint64_t offset) {
    const tm_zip& t = entry.info.tmz_date;
    CentralRecord record;
    record.versionMadeBy = static_cast<std::uint16_t>(entry.meta.versionMadeBy);
    // Deflate's option bits as minizip sets them from the level: 1 maximum,
    // 2 fast, 3 super fast.
    std::uint16_t levelBits = 0;
    // Only deflate has these bits. They hold the number above shifted left by one: level 9 gives
    // 2, level 1 gives 6, level 6 gives 0.
    if (method == 8)
        levelBits = entry.level == 8 || entry.level == 9 ? 2
                    : entry.level == 2                   ? 4
                    : entry.level == 1                   ? 6
                                                         : 0;
    record.flags = static_cast<std::uint16_t>(entry.meta.flags | more | levelBits);
    record.method = static_cast<std::uint16_t>(method);
    record.dosTime = dosTimeOf(static_cast<int>(t.tm_year), static_cast<int>(t.tm_mon),
                               static_cast<int>(t.tm_mday), static_cast<int>(t.tm_hour),
                               static_cast<int>(t.tm_min), static_cast<int>(t.tm_sec));
    record.internalAttributes = static_cast<std::uint16_t>(entry.info.internal_fa);
    record.externalAttributes = static_cast<std::uint32_t>(entry.info.external_fa);
    record.name = entry.name;
    record.extra = entry.meta.extra;
    record.zip64Header = entry.zip64;
    record.offset = offset;
    return record;
}

std::string relocatedRecord(const DirectoryEntry& entry) {
    const std::string& raw = entry.raw;
    // raw must be a whole record, as copyEntryAtFrom stores it: these lengths cut it into name,
    // extra fields and comment, which follow the fixed part in that order.
    const std::size_t nameLength = le16At(raw, 28), extraLength = le16At(raw, 30),
                      commentLength = le16At(raw, 32);
    std::string name = raw.substr(centralRecordSize, nameLength);
    std::string extra = raw.substr(centralRecordSize + nameLength, extraLength);
    std::string comment = raw.substr(centralRecordSize + nameLength + extraLength, commentLength);
    std::string fixed = raw.substr(0, centralRecordSize);
    std::uint16_t flags = le16At(fixed, 8);
    if (entry.renamed) {
        name = entry.record.name;
        // The flag is decided anew from the new name and the other bits stay. A plain ASCII name
        // clears it; a name with other characters sets it only if it is valid UTF-8.
        flags = static_cast<std::uint16_t>((flags & ~0x800) |
                                           (!isPlainAscii(name) && isValidUtf8(name) ? 0x800 : 0));
    }
    if (entry.recommented)
        comment = entry.record.comment;

    // The extra fields, the zip64 one rebuilt (its size values as they were,
    // the offset as the new place needs), a renamed entry's Unicode path
    // field dropped: it named the old name.
    const bool sizes64 = le32At(fixed, 24) == allOnes32, packed64 = le32At(fixed, 20) == allOnes32,
               disk64 = le16At(fixed, 34) == 0xFFFF;
    // All ones is itself the marker, so that very offset needs 64 bits already; 0xFFFFFFFE is the
    // last that fits.
    const bool offset64 = entry.record.offset >= allOnes32;
    std::string rebuilt;
    bool hadZip64 = false;
    for (std::size_t i = 0; i + 4 <= extra.size();) {
        const std::uint16_t id = le16At(extra, i);
        // A field that claims more than is left is cut at the end: with 12 bytes in all and a
        // claim of 20, length is 8.
        const std::size_t length =
            std::min<std::size_t>(le16At(extra, i + 2), extra.size() - i - 4);
        const std::string field = extra.substr(i, 4 + length);
        i += 4 + length;
        // Info-ZIP's Unicode path and comment fields name what they replace.
        if ((id == 0x7075 && entry.renamed) || (id == 0x6375 && entry.recommented))
            continue;
        // Only the first zip64 field is rebuilt; a further one is passed through like any other
        // field.
        if (id != 0x0001 || hadZip64) {
            rebuilt += field;
            continue;
        }
        hadZip64 = true;
        // The values the fixed fields defer, in order: size, compressed size,
        // offset, disk.
        std::string values;
        std::size_t at = 4;
        // Reads the next value and moves on, but only for one the fixed part defers, since the
        // field leaves out the others. Bytes that are missing read as zeros.
        const auto take = [&](bool present, std::size_t n) {
            if (!present)
                return std::string();
            const std::string v =
                at + n <= field.size() ? field.substr(at, n) : std::string(n, '\0');
            at += n;
            return v;
        };
        values += take(sizes64, 8);
        values += take(packed64, 8);
        // Called only to step over the value: with all four present, size is at 4, compressed size
        // at 12, offset at 20 and disk at 28.
        take(le32At(fixed, 42) == allOnes32, 8); // the old offset, replaced below
        if (offset64)
            values += bytes64(entry.record.offset);
        values += take(disk64, 4);
        // A field that held nothing but an offset is dropped when the new offset fits in 32 bits.
        if (!values.empty())
            rebuilt += zip64Field(values);
    }
    // A record without a zip64 field whose offset now needs one gets it.
    if (offset64 && !hadZip64)
        rebuilt += zip64Field(bytes64(entry.record.offset));
    // The fixed part is patched last, when the final lengths are known.
    set16At(fixed, 8, flags);
    set16At(fixed, 28, name.size());
    set16At(fixed, 30, rebuilt.size());
    set16At(fixed, 32, comment.size());
    set32At(fixed, 42, offset64 ? allOnes32 : entry.record.offset);
    return fixed + name + rebuilt + comment;
}

bool writeDirectory(BufferedSink& out, const std::vector<DirectoryEntry>& entries,
                    std::uint64_t shift, const std::string& comment) {
    // Kept as a file position: with a shift of 100, a directory starting at 1100 is recorded at
    // 1000, while its size is a plain difference.
    const std::uint64_t start = out.tell();
    for (const DirectoryEntry& entry : entries) {
        std::string bytes;
        if (entry.raw.empty()) {
            // A copy is changed, so the caller's entries keep their file offsets. None may lie
            // below shift, or the unsigned subtraction would wrap.
            CentralRecord record = entry.record;
            record.offset -= shift;
            bytes = centralRecordOf(record);
        } else {
            DirectoryEntry moved = entry;
            // Subtracted before relocating, so whether the offset needs zip64 is judged by the
            // value actually stored.
            moved.record.offset -= shift;
            bytes = relocatedRecord(moved);
        }
        if (!out.write(bytes.data(), bytes.size()))
            return false;
    }
    const std::string end =
        endRecordsOf(entries.size(), start - shift, out.tell() - start, comment);
    return out.write(end.data(), end.size());
}

} // namespace deviva
