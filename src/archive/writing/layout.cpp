// The archive a writer adds to: read as opened, its kept entries laid out
// anew at close(), copied raw.
#include "archive/writing/layout.h"

#include <algorithm>
#include <numeric>

#include "archive/names.h"
#include "archive/reading/directory.h"
#include "archive/state.h"
#include "archive/writing/records.h"
#include "fs/commit.h"
#include "fs/files.h"

namespace deviva {

namespace {

constexpr std::size_t readBuffer = 256 * 1024;

// Where bytes of the new file come from: a range of the archive opened, or
// bytes of their own (a rebuilt local header).
struct Piece {
    // Position in the opened archive. It stays 0 and unread when bytes holds the piece's content,
    // while to is the position in the new file in both cases.
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::uint64_t length = 0;
    std::string bytes;
};

} // namespace

bool OriginalArchive::moves() const {
    return std::any_of(entries.begin(), entries.end(),
                       [](const OriginalEntry& e) { return e.removed || e.renamed; });
}

std::vector<std::size_t> OriginalArchive::named(const std::string& name) {
    // The map keeps stored names only, so renaming or removing an entry does not touch it. The
    // positions in it hold as long as entries keeps its order and size after the first lookup.
    if (byName.empty() && !entries.empty()) {
        byName.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            byName.emplace(entries[i].name, i);
    }
    std::vector<std::size_t> found;
    const auto range = byName.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        found.push_back(it->second);
    // The map gives equal names in no set order; sorting brings them back to directory order.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::size_t> OriginalArchive::current(const std::string& name) {
    std::vector<std::size_t> found;
    for (const std::size_t i : named(name))
        if (!entries[i].removed && !entries[i].renamed)
            found.push_back(i);
    // byName knows nothing of new names, so renamed entries are found by a scan of them all. No
    // position is found twice: the loop above takes only entries not renamed, this one only
    // renamed ones.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].renamed && !entries[i].removed && entries[i].newName == name)
            found.push_back(i);
    std::sort(found.begin(), found.end());
    return found;
}

doRaz::reason readOriginal(const ArchiveIndex& index, OriginalArchive& out, int& error) {
    using reason = doRaz::reason;
    error = 0;
    if (!index.complete)
        return reason::damagedEntry;
    out.shift = index.end.shift;
    // Offsets in the end record do not count the bytes before the archive. With a shift of 100 and
    // a stored offset of 5000, the directory starts at 5100 in the file.
    out.directoryStart = index.end.offset + index.end.shift;
    if (!readArchiveComment(*index.source, index.end, out.comment, error))
        return reason::readFailed;
    SourceCursor cursor(*index.source, readBuffer);
    out.entries.resize(index.records.size());
    for (std::size_t i = 0; i < index.records.size(); ++i) {
        OriginalEntry& entry = out.entries[i];
        const std::uint64_t at = index.end.shift + index.records[i];
        std::string& raw = entry.record;
        if (!readWholeRecord(cursor, at, raw)) {
            error = cursor.error();
            return error != 0 ? reason::readFailed : reason::damagedEntry;
        }
        reRuvOzoz::EntryInfo info;
        // layOutKept takes directoryStart as the end of the last entry, so a local header at or
        // past it would make that entry's length wrap around.
        if (!decodeCentralRecord(raw, index.end.shift, info) ||
            info.localHeaderOffset >= out.directoryStart)
            return reason::damagedEntry;
        entry.offset = info.localHeaderOffset;
        entry.name = std::move(info.name);
    }
    std::vector<std::uint64_t> offsets(out.entries.size());
    std::transform(out.entries.begin(), out.entries.end(), offsets.begin(),
                   [](const OriginalEntry& e) { return e.offset; });
    // Each entry's bytes are taken to run up to the next higher offset. Two records sharing an
    // offset would leave one of them with an empty range, so neighbours in sorted order are
    // compared.
    std::sort(offsets.begin(), offsets.end());
    if (std::adjacent_find(offsets.begin(), offsets.end()) != offsets.end())
        return reason::damagedEntry;
    return reason::ok;
}

bool layOutKept(const OriginalArchive& original, std::intptr_t from, ArchiveSink& sink,
                std::uint64_t written, std::vector<DirectoryEntry>& directory, std::uint64_t& end,
                int& error) {
    const std::vector<OriginalEntry>& entries = original.entries;
    // The directory may list entries in another order than they lie in the file. Ranges need file
    // order, so positions are sorted by offset while entries itself stays in directory order.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries[a].offset < entries[b].offset; });

    // The new file's start: the bytes before the first entry, then each kept
    // entry up to the next one's local header (what lies between stays with
    // it), runs of them copied as one range.
    std::vector<Piece> pieces;
    std::uint64_t at = 0;
    // Appends a source range at the next free position of the new file. With entries at 0, 100 and
    // 250, the directory at 400 and the second removed, the pieces are 0 to 100 placed at 0 and
    // 250 to 400 placed at 100, so kept becomes 250.
    const auto copy = [&](std::uint64_t source, std::uint64_t length) {
        if (length == 0)
            return;
        Piece* last = pieces.empty() ? nullptr : &pieces.back();
        // Destinations are contiguous by construction, so only the source has to continue. A
        // rebuilt header has from at 0 without being a source range, and must not be extended even
        // if the sum happens to match.
        if (last != nullptr && last->bytes.empty() && last->from + last->length == source)
            last->length += length;
        else
            pieces.push_back(Piece{source, at, length, {}});
        at += length;
    };
    // Indexed by directory position, not file order, for the directory built below. A removed
    // entry's slot stays 0 and is not read.
    std::vector<std::uint64_t> placed(entries.size());
    copy(0, order.empty() ? original.directoryStart : entries[order[0]].offset);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const OriginalEntry& entry = entries[order[k]];
        const std::uint64_t next =
            k + 1 < order.size() ? entries[order[k + 1]].offset : original.directoryStart;
        if (entry.removed)
            continue;
        placed[order[k]] = at;
        if (!entry.renamed) {
            copy(entry.offset, next - entry.offset);
            continue;
        }
        std::string header = renamedHeader(entry.localHeader, entry.newName);
        // Data begins after the old header, whose length may differ from the rebuilt one's, so
        // localHeader must hold the header as it was read.
        const std::uint64_t rest = entry.offset + entry.localHeader.size();
        // Taken before the move below empties header.
        const std::uint64_t length = header.size();
        pieces.push_back(Piece{0, at, length, std::move(header)});
        at += length;
        // The test keeps the unsigned subtraction from wrapping when the old header reaches past
        // the next entry's offset.
        copy(rest, next > rest ? next - rest : 0);
    }
    const std::uint64_t kept = at;

    // The new entries first, out of the way of the kept ones, then the kept
    // ones.
    std::FILE* file = sink.file();
    const std::uint64_t added = written - original.directoryStart;
    // Longer names can make kept exceed directoryStart, say 410 against 400; copying the kept
    // entries first would then overwrite the first 10 bytes of the new ones.
    bool done = file != nullptr && moveFileRange(file, original.directoryStart, kept, added);
    for (const Piece& piece : pieces) {
        if (!done)
            break;
        done = piece.bytes.empty() ? copyFileRange(from, piece.from, file, piece.to, piece.length)
                                   : sink.writeAt(piece.to, piece.bytes.data(), piece.bytes.size());
    }
    if (!done) {
        error = systemErrorNow();
        return false;
    }

    std::vector<DirectoryEntry> laidOut;
    laidOut.reserve(entries.size() + directory.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const OriginalEntry& entry = entries[i];
        if (entry.removed)
            continue;
        DirectoryEntry copied;
        // The record goes over whole as raw bytes; the fields of record set here carry only what
        // replaces parts of it: the offset, and the name and comment when their flags are set.
        copied.raw = entry.record;
        copied.record.offset = placed[i];
        copied.renamed = entry.renamed;
        copied.record.name = entry.newName;
        copied.recommented = entry.recommented;
        copied.record.comment = entry.comment;
        laidOut.push_back(std::move(copied));
    }
    for (DirectoryEntry& entry : directory) {
        // New entries keep their distance from the start of the added block. With directoryStart
        // 400 and kept 250, an entry written at 450 is now at 300.
        entry.record.offset = entry.record.offset - original.directoryStart + kept;
        laidOut.push_back(std::move(entry));
    }
    // A failed move or copy has returned by now, so it leaves directory as it was.
    directory.swap(laidOut);
    end = kept + added;
    return true;
}

bool readWholeRecord(SourceCursor& cursor, std::uint64_t fileOffset, std::string& raw) {
    raw.resize(centralRecordSize);
    if (!cursor.readAt(fileOffset, &raw[0], centralRecordSize) || le32At(raw, 0) != 0x02014b50)
        return false;
    // Lengths of name, extra field and comment, which follow the fixed fields in that order. A
    // name of 8 bytes, no extra field and a comment of 5 give 13 more bytes to read.
    const std::size_t more = std::size_t{le16At(raw, 28)} + le16At(raw, 30) + le16At(raw, 32);
    raw.resize(centralRecordSize + more);
    return more == 0 ||
           cursor.readAt(fileOffset + centralRecordSize, &raw[centralRecordSize], more);
}

bool readLocalHeader(ArchiveSource& source, std::uint64_t offset, std::string& header, int& error) {
    error = 0;
    header.resize(localHeaderSize);
    if (!source.readAt(offset, &header[0], localHeaderSize, error) ||
        le32At(header, 0) != 0x04034b50)
        return false;
    const std::size_t more = std::size_t{le16At(header, 26)} + le16At(header, 28);
    header.resize(localHeaderSize + more);
    return more == 0 ||
           source.readAt(offset + localHeaderSize, &header[localHeaderSize], more, error);
}

std::string nameOf(const DirectoryEntry& entry) {
    // Entries the writer made have no raw record. For one copied raw, record.name means something
    // only when it was renamed; otherwise the name is cut out of the raw bytes.
    if (entry.raw.empty() || entry.renamed)
        return entry.record.name;
    return entry.raw.substr(centralRecordSize, le16At(entry.raw, 28));
}

bool entryExtent(ArchiveSource& source, const std::string& record, std::uint64_t offset,
                 std::string& header, std::uint64_t& end, int& error) {
    if (!readLocalHeader(source, offset, header, error))
        return false;
    reRuvOzoz::EntryInfo info;
    // Sizes come from the central record because under flag bit 3 the local header need not hold
    // them. The shift is 0 as the caller gives the entry's offset itself.
    if (!decodeCentralRecord(record, 0, info))
        return false;
    end = offset + header.size() + info.compressedSize;
    if ((info.flags & 0x8) != 0) {
        // The signature is optional; 64-bit sizes go with the local zip64
        // field, as the writers that set it write them.
        const std::string extra = header.substr(localHeaderSize + le16At(header, 26));
        // The zip64 field is present exactly when taking it out makes the extra field shorter.
        const bool zip64 = withoutField(extra, 0x0001).size() != extra.size();
        unsigned char signature[4] = {};
        if (!source.readAt(end, signature, 4, error))
            return false;
        const bool signed4 = signature[0] == 0x50 && signature[1] == 0x4b && signature[2] == 0x07 &&
                             signature[3] == 0x08;
        // Optional signature, CRC-32, then two sizes of 4 or 8 bytes each. An entry at 1000 with a
        // 40-byte header and 500 bytes of data ends at 1540, or at 1556 with a signed descriptor
        // and 32-bit sizes.
        end += (signed4 ? 4 : 0) + 4 + (zip64 ? 16 : 8);
    }
    return end <= source.size();
}

std::string renamedHeader(const std::string& header, const std::string& name) {
    const std::size_t nameLength = le16At(header, 26), extraLength = le16At(header, 28);
    std::string fixed = header.substr(0, localHeaderSize);
    // The Unicode path field repeats the old name, which would contradict the new one.
    const std::string extra =
        withoutField(header.substr(localHeaderSize + nameLength, extraLength), 0x7075);
    const std::uint16_t flags = le16At(fixed, 6);
    // Bit 11 is set only for a name that needs it: "a.txt" clears it, "é.txt" in UTF-8 sets it,
    // and bytes that are not valid UTF-8 clear it. The other flags stay, bit 3 among them, since
    // the data and any descriptor are copied unchanged.
    set16At(fixed, 6, (flags & ~0x800) | (!isPlainAscii(name) && isValidUtf8(name) ? 0x800 : 0));
    set16At(fixed, 26, name.size());
    set16At(fixed, 28, extra.size());
    return fixed + name + extra;
}

} // namespace deviva
