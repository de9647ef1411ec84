// Reading an entry into memory and testing one: the checks that extraction
// makes, then one loop that inflates chunk by chunk, keeping each (into
// memory) or dropping it (a test).
#include "deVivA.h"

#include <algorithm>
#include <vector>

#include "archive/directory.h"
#include "archive/entry_data.h"
#include "archive/state.h"
#include "fs/fs.h"

using namespace deviva;

namespace {

// From this size on, the buffer of a whole entry is worth huge pages.
constexpr std::uint64_t largeBuffer = 8 * 1024 * 1024;

using reason = doRaz::reason;

} // namespace

namespace deviva {

namespace {

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

// minizip opens only stored, deflated and bzip2 entries, raw or not. For the
// others that readsMethod takes (Deflate64), the local header is checked here
// as minizip checks one against the central record it read: the signature,
// the same method and name length, and the same CRC-32 and sizes unless flag
// bit 3 leaves them to a data descriptor (or a size defers to zip64).
bool checkLocalHeader(unzFile handle, void* stream, std::uint64_t localHeader,
                      std::uint64_t& dataStart) {
    unz_file_info64 central;
    unsigned char h[30];
    if (unzGetCurrentFileInfo64(handle, &central, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        !readArchive(stream, localHeader, h, sizeof h))
        return false;
    const auto sizeMatches = [](std::uint32_t local, std::uint64_t stated) {
        return local == 0xFFFFFFFF || local == stated;
    };
    const bool deferred = (le16(h + 6) & 8) != 0;
    if (le32(h) != 0x04034b50 || le16(h + 8) != central.compression_method ||
        le16(h + 26) != central.size_filename ||
        (!deferred &&
         (le32(h + 14) != central.crc || !sizeMatches(le32(h + 18), central.compressed_size) ||
          !sizeMatches(le32(h + 22), central.uncompressed_size))))
        return false;
    dataStart = localHeader + sizeof h + le16(h + 26) + le16(h + 28);
    return true;
}

} // namespace

doRaz::reason openEntry(unzFile handle, void* stream, std::uint64_t record,
                        const std::vector<std::uint64_t>& dataLimits,
                        const reRuvOzoz::EntryInfo& entry, std::uint64_t& dataStart) {
    unz64_file_pos pos{record, entry.position};
    if (unzGoToFilePos64(handle, &pos) != UNZ_OK)
        return reason::damagedEntry;
    if (entry.method == 0 || entry.method == Z_DEFLATED) {
        if (unzOpenCurrentFile2(handle, nullptr, nullptr, 1) != UNZ_OK)
            return reason::damagedEntry; // no local header where the record says
        dataStart = fileOffsetOf(stream, unzGetCurrentFileZStreamPos64(handle));
    } else if (!checkLocalHeader(handle, stream, entry.localHeaderOffset, dataStart)) {
        return reason::damagedEntry;
    }
    if (isSeparateEntry(stream, dataLimits, entry.position, dataStart, entry.compressedSize))
        return reason::ok;
    unzCloseCurrentFile(handle);
    return reason::overlappingEntry;
}

bool isSeparateEntry(void* stream, const std::vector<std::uint64_t>& dataLimits,
                     std::uint64_t position, std::uint64_t dataStart,
                     std::uint64_t compressedSize) {
    if (position >= dataLimits.size())
        return false;
    const std::uint64_t limit =
        fileOffsetOf(stream, dataLimits[static_cast<std::size_t>(position)]);
    return dataStart <= limit && compressedSize <= limit - dataStart;
}

doRaz::reason readabilityOf(std::uint64_t flags, std::uint64_t method) {
    // Encrypted entries (flag bit 0) would open without a password and fail
    // only at the CRC; other methods would hand out raw compressed bytes.
    if ((flags & 1) != 0)
        return doRaz::reason::encrypted;
    if (method != 0 && !readsMethod(static_cast<std::uint16_t>(method)))
        return doRaz::reason::unsupportedMethod;
    return doRaz::reason::ok;
}

} // namespace deviva

bool reRuvOzoz::readToMemory(const std::string& nameInZip, std::uint64_t maxSize,
                             std::string& out) {
    EntryInfo entry;
    if (!entryInfo(nameInZip, entry))
        return false; // its reason stands
    if (entry.isDirectory())
        return report(state.get(), reason::directoryEntry);
    if (const reason r = readabilityOf(entry.flags, entry.method); r != reason::ok)
        return report(state.get(), r);
    if (entry.size > maxSize || entry.size > out.max_size())
        return report(state.get(), reason::overCap);
    std::uint64_t dataStart = 0;
    if (const reason r = openEntry(handle, state->stream, state->records[entry.position],
                                   state->dataLimits, entry, dataStart);
        r != reason::ok)
        return report(state.get(), r);
    const EntryGuard guard{handle};
    std::string data;
    data.reserve(static_cast<std::size_t>(entry.size));
    if (entry.size >= largeBuffer)
        adviseLargeBuffer(&data[0], data.capacity());
    std::vector<char> chunk(chunkSizeFor(entry.size));
    EntryData entryData(state->stream, dataStart, entry);
    const long got = entryData.read(chunk.data(), chunk.size());
    if (copyEntryData(entryData, chunk.data(), chunk.size(), got, nullptr, &data) != reason::ok)
        return report(state.get(), reason::damagedEntry);
    out.swap(data);
    return report(state.get(), reason::ok);
}

bool reRuvOzoz::testEntry(const std::string& nameInZip) {
    EntryInfo entry;
    if (!entryInfo(nameInZip, entry))
        return false; // its reason stands
    if (const reason r = readabilityOf(entry.flags, entry.method); r != reason::ok)
        return report(state.get(), r);
    std::uint64_t dataStart = 0;
    if (const reason r = openEntry(handle, state->stream, state->records[entry.position],
                                   state->dataLimits, entry, dataStart);
        r != reason::ok)
        return report(state.get(), r);
    const EntryGuard guard{handle};
    std::vector<char> chunk(chunkSizeFor(entry.size));
    EntryData entryData(state->stream, dataStart, entry);
    const long got = entryData.read(chunk.data(), chunk.size());
    return report(state.get(),
                  copyEntryData(entryData, chunk.data(), chunk.size(), got, nullptr, nullptr));
}
