// Entry details: the reader's own reading of the end record and of central
// records, by position or through the name index, and the limit that each
// entry's data must end by.
#include "deVivA.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "archive/names.h"
#include "archive/reading/directory.h"
#include "archive/reading/name_index.h"
#include "archive/state.h"

using namespace deviva;
using reason = doRaz::reason;

namespace {

constexpr std::size_t fixedRecord = 46;            // a central record before its name
constexpr std::uint32_t inZip64Field = 0xFFFFFFFF; // a 32-bit value deferred to zip64
// How far back from the end the end records are looked for: the end record
// (22 bytes) with the longest comment, and the zip64 locator (20) before it.
constexpr std::uint64_t maxBack = 22 + 0xFFFF + 20;
// Read at once for one record: its fixed part, and a name and extra field of
// the usual lengths.
constexpr std::size_t recordBuffer = 1024;

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t le64(const unsigned char* p) {
    return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

const unsigned char* bytesOf(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Whether the fixed part of a central record defers a value to the zip64
// extra field: a size, the compressed size or the offset all ones, or the
// 16-bit disk number.
bool needsZip64Field(const unsigned char* r) {
    return le32(r + 20) == inZip64Field || le32(r + 24) == inZip64Field ||
           le32(r + 42) == inZip64Field || le16(r + 34) == 0xFFFF;
}

// The file offset of the last signature within tail (read from tailStart)
// that has at least length bytes of tail from it on, or noSignature when
// there is none.
std::uint64_t findSignature(const std::vector<unsigned char>& tail, std::uint64_t tailStart,
                            std::uint32_t signature, std::size_t length) {
    for (std::size_t i = tail.size() < length ? 0 : tail.size() - length + 1; i-- > 0;)
        if (le32(&tail[i]) == signature)
            return tailStart + i;
    return noSignature;
}

// The zip64 end record that a locator at locator leads to, as minizip reads
// it. false: no valid locator or record.
bool readZip64End(ArchiveSource& source, std::uint64_t locator, DirectoryEnd& end, int& error) {
    unsigned char l[20];
    unsigned char r[56];
    if (locator == noSignature || !source.readAt(locator, l, sizeof l, error) || le32(l + 4) != 0 ||
        le32(l + 16) != 1)
        return false;
    // Bytes in front of an archive whose writer did not count them put the
    // record elsewhere than the locator says: then it is taken from just
    // before the locator, where writers put it (as python looks for it).
    std::uint64_t at = le64(l + 8);
    if (at >= source.size() || !source.readAt(at, r, sizeof r, error) || le32(r) != 0x06064b50) {
        at = locator - sizeof r;
        if (locator < sizeof r || !source.readAt(at, r, sizeof r, error) || le32(r) != 0x06064b50)
            return false;
        end.recordMoved = true;
    }
    end.count = le64(r + 32);
    end.size = le64(r + 40);
    end.offset = le64(r + 48);
    end.zip64 = true;
    if (at < end.offset || at - end.offset < end.size)
        return false;
    end.shift = at - end.offset - end.size;
    return true;
}

// The data of the first extra field of id in a record read by
// readCentralRecord, and its length; null when there is none or the fields
// run past the record's extra area.
const unsigned char* findExtraField(const std::string& record, std::uint16_t id,
                                    std::size_t& length) {
    const unsigned char* r = bytesOf(record);
    const std::size_t extraStart = fixedRecord + le16(r + 28);
    const unsigned char* extra = r + std::min(record.size(), extraStart);
    const unsigned char* extraEnd =
        r + std::min(record.size(), extraStart + static_cast<std::size_t>(le16(r + 30)));
    while (extraEnd - extra >= 4) {
        length = le16(extra + 2);
        const unsigned char* field = extra + 4;
        if (static_cast<std::size_t>(extraEnd - field) < length)
            return nullptr;
        if (le16(extra) == id)
            return field;
        extra = field + length;
    }
    return nullptr;
}

// Whether a Unicode path field's name may stand for the stored name: the two
// hold the same ASCII bytes in the same order (separators, dots, letters),
// and a run of other bytes in one where the other has one, so that only what
// the stored name's code page spells in bytes of its own differs. A field
// naming another file (".bashrc" stored, "readme.txt" in the field) does not.
bool agreesInAscii(const std::string& stored, const std::string& unicode) {
    const auto isAscii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    std::size_t i = 0, j = 0;
    while (i < stored.size() && j < unicode.size()) {
        const bool plain = isAscii(stored[i]);
        if (plain != isAscii(unicode[j]))
            return false;
        if (plain) {
            if (stored[i++] != unicode[j++])
                return false;
            continue;
        }
        while (i < stored.size() && !isAscii(stored[i]))
            ++i;
        while (j < unicode.size() && !isAscii(unicode[j]))
            ++j;
    }
    return i == stored.size() && j == unicode.size();
}

// The name of a record as UTF-8, by the rules in EntryInfo::utf8Name: stored
// is the name as listed.
std::string utf8NameOf(const std::string& record, const std::string& stored, std::uint16_t flags,
                       std::uint8_t host) {
    constexpr std::uint8_t unixHost = 3;
    if ((flags & 0x800) != 0)
        return stored;
    // The Unicode path field: version 1, the CRC-32 of the stored name, then
    // the name in UTF-8, up to a zero byte if one is there. An empty one names
    // nothing, so the stored name is taken instead.
    std::size_t length = 0;
    const unsigned char* field = findExtraField(record, 0x7075, length);
    if (field != nullptr && length > 5 && field[0] == 1) {
        const std::size_t storedLength = le16(bytesOf(record) + 28);
        const uLong crc = crc32(0, bytesOf(record) + fixedRecord, static_cast<uInt>(storedLength));
        const char* name = reinterpret_cast<const char*>(field + 5);
        const std::string text(name, std::find(name, name + (length - 5), '\0'));
        if (le32(field + 1) == crc && !text.empty() && isValidUtf8(text) &&
            agreesInAscii(stored, text))
            return text;
    }
    if (host == unixHost && isValidUtf8(stored))
        return stored;
    return decodeCodePage437(stored);
}

} // namespace

namespace deviva {

bool readDirectoryEnd(ArchiveSource& source, DirectoryEnd& end, int& error) {
    error = 0;
    const std::uint64_t size = source.size();
    const std::uint64_t back = std::min(size, maxBack);
    std::vector<unsigned char> tail(static_cast<std::size_t>(back));
    if (back == 0 || !source.readAt(size - back, tail.data(), tail.size(), error))
        return false;
    const std::uint64_t start = size - back;
    const std::uint64_t at = findSignature(tail, start, 0x06054b50, 22);
    end.endRecord = at;
    // The zip64 locator stands just before the end record, where python and
    // Info-ZIP look for it: one further back belongs to other bytes, such as
    // an older archive kept in front of this one. Without an end record the
    // last locator is taken, as minizip does.
    std::uint64_t locator = findSignature(tail, start, 0x07064b50, 20);
    if (at != noSignature)
        locator =
            at - start >= 20 && le32(&tail[static_cast<std::size_t>(at - start - 20)]) == 0x07064b50
                ? at - 20
                : noSignature;
    if (readZip64End(source, locator, end, error))
        return true;
    if (error != 0 || end.endRecord == noSignature)
        return false;
    const unsigned char* r = &tail[static_cast<std::size_t>(at - start)];
    end.count = le16(r + 10);
    end.size = le32(r + 12);
    end.offset = le32(r + 16);
    end.zip64 = false;
    if (at < end.offset || at - end.offset < end.size)
        return false;
    end.shift = at - end.offset - end.size;
    return true;
}

bool readArchiveComment(ArchiveSource& source, const DirectoryEnd& end, std::string& comment,
                        int& error) {
    comment.clear();
    unsigned char length[2];
    const std::uint64_t size = source.size();
    if (end.endRecord == noSignature || size - end.endRecord < 22)
        return true;
    if (!source.readAt(end.endRecord + 20, length, 2, error))
        return false;
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(le16(length), size - end.endRecord - 22));
    comment.resize(n);
    return n == 0 || source.readAt(end.endRecord + 22, &comment[0], n, error);
}

bool readCentralRecord(SourceCursor& cursor, std::uint64_t fileOffset, bool wholeExtra,
                       std::string& record) {
    record.resize(fixedRecord);
    if (!cursor.readAt(fileOffset, &record[0], fixedRecord))
        return false;
    const unsigned char* r = bytesOf(record);
    if (le32(r) != 0x02014b50)
        return false;
    const std::size_t nameLength = le16(r + 28);
    const std::size_t extraLength = le16(r + 30);
    const std::size_t more = nameLength + (wholeExtra || needsZip64Field(r) ? extraLength : 0);
    record.resize(fixedRecord + more);
    return more == 0 || cursor.readAt(fileOffset + fixedRecord, &record[fixedRecord], more);
}

bool hasName(const std::string& record, const std::string& name) {
    const std::size_t stored = le16(bytesOf(record) + 28);
    const char* begin = record.data() + fixedRecord;
    const char* end = std::find(begin, begin + stored, '\0');
    return static_cast<std::size_t>(end - begin) == name.size() &&
           std::memcmp(begin, name.data(), name.size()) == 0;
}

bool decodeCentralRecord(const std::string& record, std::uint64_t shift,
                         reRuvOzoz::EntryInfo& out) {
    const unsigned char* r = bytesOf(record);
    const std::size_t nameLength = le16(r + 28);
    const char* name = record.data() + fixedRecord;
    out.name.assign(name, std::find(name, name + nameLength, '\0'));
    out.versionMadeBy = le16(r + 4);
    out.flags = le16(r + 8);
    out.method = le16(r + 10);
    const std::uint16_t time = le16(r + 12);
    const std::uint16_t date = le16(r + 14);
    out.time.year = 1980 + (date >> 9);
    out.time.month = (date >> 5) & 0xF;
    out.time.day = date & 0x1F;
    out.time.hour = time >> 11;
    out.time.minute = (time >> 5) & 0x3F;
    out.time.second = (time & 0x1F) * 2;
    out.crc = le32(r + 16);
    out.compressedSize = le32(r + 20);
    out.size = le32(r + 24);
    out.externalAttributes = le32(r + 38);
    std::uint64_t offset = le32(r + 42);
    out.localHeaderOffset = offset + shift;
    if (!needsZip64Field(r))
        return true;

    // The first zip64 field holds, in this order, each value whose own field
    // is all ones; its stated length must hold them all.
    std::size_t length = 0;
    const unsigned char* field = findExtraField(record, 0x0001, length);
    const std::size_t needed = (out.size == inZip64Field ? 8 : 0) +
                               (out.compressedSize == inZip64Field ? 8 : 0) +
                               (offset == inZip64Field ? 8 : 0) + (le16(r + 34) == 0xFFFF ? 4 : 0);
    if (field == nullptr || length < needed)
        return false;
    for (std::uint64_t* value : {&out.size, &out.compressedSize, &offset})
        if (*value == inZip64Field) {
            *value = le64(field);
            field += 8;
        }
    out.localHeaderOffset = offset + shift;
    return true;
}

void decodeNameAndTime(const std::string& record, reRuvOzoz::EntryInfo& out) {
    out.utf8Name = utf8NameOf(record, out.name, out.flags, out.hostSystem());
    out.hasUnixTime = false;
    out.unixTime = 0;
    // The flags byte, then the times it announces, the last-write time first
    // (a central record holds that one alone).
    std::size_t length = 0;
    const unsigned char* field = findExtraField(record, 0x5455, length);
    if (field != nullptr && length >= 5 && (field[0] & 0x1) != 0) {
        // Unix's signed 32 bits; writers (Info-ZIP among them) store later
        // times than 2038 as unsigned, and their DOS date then tells.
        const std::uint32_t stored = le32(field + 1);
        const bool late = (stored & 0x80000000U) != 0 && out.time.year >= 2038;
        out.unixTime = late ? static_cast<std::int64_t>(stored)
                            : static_cast<std::int64_t>(static_cast<std::int32_t>(stored));
        out.hasUnixTime = true;
    }
}

EntryTime timeOfRecord(const std::string& record, const reRuvOzoz::EntryInfo& entry) {
    // 100-nanosecond units from 1601-01-01 to 1970-01-01, both UTC.
    constexpr std::int64_t unitsTo1970 = 116444736000000000LL;
    constexpr std::int64_t unitsPerSecond = 10000000;
    EntryTime time;
    // The NTFS field: 4 reserved bytes, then tags, each an id and a size
    // before its bytes. Tag 1 holds the last-write, access and creation
    // times, 8 bytes each; the first holds the last-write time.
    std::size_t length = 0;
    const unsigned char* field = findExtraField(record, 0x000a, length);
    bool wellFormed = false;
    std::uint64_t units = 0;
    for (std::size_t at = 4; field != nullptr && length >= at + 4;) {
        const std::size_t tag = le16(field + at), size = le16(field + at + 2);
        at += 4;
        if (size > length - at)
            break; // a tag that runs past the field
        if (tag == 1) {
            wellFormed = size == 24;
            units = wellFormed ? le64(field + at) : 0;
            break;
        }
        at += size;
    }
    // 0 is no time; a value with its top bit set is no file time either (no
    // system takes it).
    if (wellFormed && units != 0 && units < (std::uint64_t{1} << 63)) {
        const std::int64_t since = static_cast<std::int64_t>(units) - unitsTo1970;
        std::int64_t seconds = since / unitsPerSecond;
        std::int64_t rest = since % unitsPerSecond;
        if (rest < 0) { // before 1970: the second below, and the units after it
            --seconds;
            rest += unitsPerSecond;
        }
        time.source = TimeSource::ntfs;
        time.unixSeconds = seconds;
        time.nanoseconds = static_cast<std::uint32_t>(rest * 100);
    } else if (entry.hasUnixTime) {
        time.source = TimeSource::extendedTimestamp;
        time.unixSeconds = entry.unixTime;
    }
    return time;
}

std::uint64_t nextRecord(const std::string& record, std::uint64_t offset) {
    const unsigned char* r = bytesOf(record);
    return offset + fixedRecord + le16(r + 28) + le16(r + 30) + le16(r + 32);
}

void limitEntryData(std::vector<std::uint64_t>& offsets, std::uint64_t directoryStart) {
    if (offsets.empty())
        return;
    // Writers put the local headers in the order of the directory: then each
    // limit is the next offset.
    bool increasing = true;
    for (std::size_t i = 1; i < offsets.size() && increasing; ++i)
        increasing = offsets[i - 1] < offsets[i];
    if (increasing) {
        for (std::size_t i = 0; i + 1 < offsets.size(); ++i)
            offsets[i] = std::min(offsets[i + 1], directoryStart);
        offsets.back() = directoryStart;
        return;
    }
    std::vector<std::uint64_t> sorted(offsets);
    std::sort(sorted.begin(), sorted.end());
    for (std::uint64_t& offset : offsets) {
        const auto after = std::upper_bound(sorted.begin(), sorted.end(), offset);
        const bool shared = after - sorted.begin() >= 2 && *(after - 2) == offset;
        offset = shared ? offset
                        : std::min(after == sorted.end() ? directoryStart : *after, directoryStart);
    }
}

bool findEntry(SourceCursor& cursor, std::uint64_t shift,
               const std::vector<std::array<std::uint64_t, 3>>& index,
               const std::vector<std::uint64_t>& buckets, const HashKey& key,
               const std::string& name, std::string& record, std::uint64_t& position) {
    if (index.empty())
        return false;
    // The name's bucket lists its candidates in archive order; each is
    // confirmed against its own record, since listed names may be changed.
    const std::uint64_t hash = hashName(key, name);
    const std::uint64_t bucket = bucketOf(hash, buckets.size() - 1);
    for (std::uint64_t i = buckets[bucket]; i < buckets[bucket + 1]; ++i)
        if (index[i][0] == hash && readCentralRecord(cursor, shift + index[i][1], true, record) &&
            hasName(record, name)) {
            position = index[i][2];
            return true;
        }
    return false;
}

doRaz::reason locateData(ArchiveSource& source, const std::string& record,
                         const reRuvOzoz::EntryInfo& entry, std::uint64_t limit,
                         std::uint64_t& dataStart, int& error) {
    constexpr std::size_t fixedLocal = 30;
    const unsigned char* central = bytesOf(record);
    const std::size_t nameLength = le16(central + 28);
    unsigned char h[fixedLocal];
    const std::uint64_t at = entry.localHeaderOffset;
    if (at >= source.size() || !source.readAt(at, h, fixedLocal, error))
        return error != 0 ? doRaz::reason::readFailed : doRaz::reason::damagedEntry;
    if (le32(h) != 0x04034b50 || le16(h + 8) != entry.method || le16(h + 26) != nameLength)
        return doRaz::reason::damagedEntry;
    const std::size_t extraLength = le16(h + 28);
    std::string local(nameLength + extraLength, '\0');
    if (!local.empty() && !source.readAt(at + fixedLocal, &local[0], local.size(), error))
        return error != 0 ? doRaz::reason::readFailed : doRaz::reason::damagedEntry;
    if (local.compare(0, nameLength, record, fixedRecord, nameLength) != 0)
        return doRaz::reason::damagedEntry;

    // CRC-32 and sizes: those of the record, or (each on its own) zero where a
    // data descriptor follows the data; sizes of all ones stand for a zip64
    // field, whose values are compared where it holds them.
    const bool descriptor = (entry.flags & 0x8) != 0;
    const auto agrees = [descriptor](std::uint64_t local, std::uint64_t central) {
        return local == central || (descriptor && local == 0);
    };
    const std::uint32_t packed = le32(h + 18), size = le32(h + 22);
    if (!agrees(le32(h + 14), entry.crc))
        return doRaz::reason::damagedEntry;
    if (packed == inZip64Field || size == inZip64Field) {
        const unsigned char* field = nullptr;
        const auto* extra = reinterpret_cast<const unsigned char*>(local.data()) + nameLength;
        for (std::size_t i = 0; i + 4 <= extraLength && field == nullptr;) {
            const std::size_t length = le16(extra + i + 2);
            if (le16(extra + i) == 0x0001 && length >= 16 && i + 4 + length <= extraLength)
                field = extra + i + 4;
            i += 4 + length;
        }
        if (field != nullptr &&
            (!agrees(le64(field), entry.size) || !agrees(le64(field + 8), entry.compressedSize)))
            return doRaz::reason::damagedEntry;
    } else if (!agrees(packed, entry.compressedSize) || !agrees(size, entry.size)) {
        return doRaz::reason::damagedEntry;
    }

    const std::uint64_t start = at + fixedLocal + local.size();
    if (start > limit || entry.compressedSize > limit - start)
        return doRaz::reason::overlappingEntry;
    dataStart = start;
    return doRaz::reason::ok;
}

doRaz::reason readEntryAt(const ArchiveIndex& archive, std::uint64_t position, std::string& record,
                          reRuvOzoz::EntryInfo& out, int& error) {
    SourceCursor cursor(*archive.source, recordBuffer);
    if (!readCentralRecord(cursor, archive.end.shift + archive.records[position], true, record)) {
        error = cursor.error();
        return error != 0 ? doRaz::reason::readFailed : doRaz::reason::damagedEntry;
    }
    if (!decodeCentralRecord(record, archive.end.shift, out))
        return doRaz::reason::damagedEntry;
    decodeNameAndTime(record, out);
    out.position = position;
    return doRaz::reason::ok;
}

doRaz::reason findEntryNamed(const ArchiveIndex& archive, const std::string& name,
                             std::string& record, reRuvOzoz::EntryInfo& out, int& error) {
    SourceCursor cursor(*archive.source, recordBuffer);
    std::uint64_t position = 0;
    if (!findEntry(cursor, archive.end.shift, archive.index, archive.buckets, archive.key, name,
                   record, position)) {
        error = cursor.error();
        return error != 0 ? doRaz::reason::readFailed : doRaz::reason::noSuchEntry;
    }
    if (!decodeCentralRecord(record, archive.end.shift, out))
        return doRaz::reason::damagedEntry;
    decodeNameAndTime(record, out);
    out.position = position;
    return doRaz::reason::ok;
}

} // namespace deviva

namespace {

// Reads the record of the entry at position of the reader's archive and
// hands it, decoded, to use; the answer reported in state.
template <typename ReaderState, typename Use>
bool withRecordAt(ReaderState& state, std::uint64_t position, Use&& use) {
    // What a caller's source throws goes on once this call let go.
    const RethrowOnExit rethrow(state.archive->source.get());
    if (position >= state.archive->records.size())
        return report(&state, reason::noSuchEntry);
    std::string record;
    reRuvOzoz::EntryInfo entry;
    int error = 0;
    const reason r = readEntryAt(*state.archive, position, record, entry, error);
    if (r == reason::ok)
        use(record, entry);
    return report(&state, r, error);
}

} // namespace

bool reRuvOzoz::entryAt(std::uint64_t position, EntryInfo& out) {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    return withRecordAt(*state, position,
                        [&](const std::string&, EntryInfo& entry) { out = std::move(entry); });
}

bool reRuvOzoz::entryTimeAt(std::uint64_t position, deviva::EntryTime& out) {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    return withRecordAt(*state, position, [&](const std::string& record, EntryInfo& entry) {
        out = timeOfRecord(record, entry);
    });
}

bool reRuvOzoz::entryInfo(const std::string& nameInZip, EntryInfo& out) {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    // What a caller's source throws goes on once this call let go.
    const RethrowOnExit rethrow(state->archive->source.get());
    std::string record;
    EntryInfo entry;
    int error = 0;
    const reason r = findEntryNamed(*state->archive, nameInZip, record, entry, error);
    if (r == reason::ok)
        out = std::move(entry);
    return report(state.get(), r, error);
}

bool reRuvOzoz::archiveComment(std::string& out) {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    const ArchiveIndex& archive = *state->archive;
    const RethrowOnExit rethrow(archive.source.get());
    std::string comment;
    int error = 0;
    if (!readArchiveComment(*archive.source, archive.end, comment, error))
        return report(state.get(), reason::readFailed, error);
    out.swap(comment);
    return report(state.get(), reason::ok);
}

namespace {

// The comment of a central record read whole (comment included): what
// follows its name and extra field.
reason commentOfRecordAt(const ArchiveIndex& archive, std::uint64_t position, std::string& out,
                         int& error) {
    SourceCursor cursor(*archive.source, recordBuffer);
    unsigned char fixed[fixedRecord];
    const std::uint64_t at = archive.end.shift + archive.records[position];
    if (!cursor.readAt(at, fixed, fixedRecord) || le32(fixed) != 0x02014b50) {
        error = cursor.error();
        return error != 0 ? reason::readFailed : reason::damagedEntry;
    }
    const std::size_t length = le16(fixed + 32);
    std::string comment(length, '\0');
    if (length != 0 && !cursor.readAt(at + fixedRecord + le16(fixed + 28) + le16(fixed + 30),
                                      &comment[0], length)) {
        error = cursor.error();
        return error != 0 ? reason::readFailed : reason::damagedEntry;
    }
    out.swap(comment);
    return reason::ok;
}

} // namespace

bool reRuvOzoz::entryCommentAt(std::uint64_t position, std::string& out) {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    const ArchiveIndex& archive = *state->archive;
    if (position >= archive.records.size())
        return report(state.get(), reason::noSuchEntry);
    const RethrowOnExit rethrow(archive.source.get());
    int error = 0;
    return report(state.get(), commentOfRecordAt(archive, position, out, error), error);
}

bool reRuvOzoz::entryComment(const std::string& nameInZip, std::string& out) {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    const RethrowOnExit rethrow(state->archive->source.get());
    std::string record;
    EntryInfo entry;
    int error = 0;
    reason r = findEntryNamed(*state->archive, nameInZip, record, entry, error);
    if (r == reason::ok)
        r = commentOfRecordAt(*state->archive, entry.position, out, error);
    return report(state.get(), r, error);
}

bool reRuvOzoz::isComplete() {
    return handle != nullptr && state->archive->complete;
}
