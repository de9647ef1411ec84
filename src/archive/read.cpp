// Reading an entry into memory and testing one: the checks that extraction
// makes, then one loop that inflates chunk by chunk, keeping each (into
// memory) or dropping it (a test).
#include "deVivA.h"

#include <algorithm>
#include <vector>

#include "archive/directory.h"
#include "archive/entry_data.h"
#include "archive/state.h"
#include "fs/files.h"

using namespace deviva;

namespace {

// From this size on, the buffer of a whole entry is worth huge pages.
constexpr std::uint64_t largeBuffer = 8 * 1024 * 1024;

using reason = doRaz::reason;

} // namespace

namespace deviva {

doRaz::reason openEntry(unzFile handle, std::uint64_t record, std::uint64_t position,
                        const std::vector<std::uint64_t>& dataLimits,
                        std::uint64_t compressedSize) {
    unz64_file_pos pos{record, position};
    if (unzGoToFilePos64(handle, &pos) != UNZ_OK ||
        unzOpenCurrentFile2(handle, nullptr, nullptr, 1) != UNZ_OK)
        return reason::damagedEntry; // no local header where the record says
    if (isSeparateEntry(handle, dataLimits, compressedSize))
        return reason::ok;
    unzCloseCurrentFile(handle);
    return reason::overlappingEntry;
}

bool isSeparateEntry(unzFile handle, const std::vector<std::uint64_t>& dataLimits,
                     std::uint64_t compressedSize) {
    unz64_file_pos pos;
    if (unzGetFilePos64(handle, &pos) != UNZ_OK || pos.num_of_file >= dataLimits.size())
        return false;
    const std::uint64_t start = unzGetCurrentFileZStreamPos64(handle); // 0: none open
    const std::uint64_t limit = dataLimits[static_cast<std::size_t>(pos.num_of_file)];
    return start != 0 && start <= limit && compressedSize <= limit - start;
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
    if (const reason r = openEntry(handle, state->records[entry.position], entry.position,
                                   state->dataLimits, entry.compressedSize);
        r != reason::ok)
        return report(state.get(), r);
    const EntryGuard guard{handle};
    std::string data;
    data.reserve(static_cast<std::size_t>(entry.size));
    if (entry.size >= largeBuffer)
        adviseLargeBuffer(&data[0], data.capacity());
    std::vector<char> chunk(chunkSizeFor(entry.size));
    EntryData entryData(state->stream,
                        fileOffsetOf(state->stream, unzGetCurrentFileZStreamPos64(handle)), entry);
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
    if (const reason r = openEntry(handle, state->records[entry.position], entry.position,
                                   state->dataLimits, entry.compressedSize);
        r != reason::ok)
        return report(state.get(), r);
    const EntryGuard guard{handle};
    std::vector<char> chunk(chunkSizeFor(entry.size));
    EntryData entryData(state->stream,
                        fileOffsetOf(state->stream, unzGetCurrentFileZStreamPos64(handle)), entry);
    const long got = entryData.read(chunk.data(), chunk.size());
    return report(state.get(),
                  copyEntryData(entryData, chunk.data(), chunk.size(), got, nullptr, nullptr));
}
