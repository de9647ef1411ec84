// Reading an entry into memory and testing one: the checks that extraction
// makes, then one loop that decodes chunk by chunk, keeping each (into
// memory) or dropping it (a test).
#include "deVivA.h"

#include <algorithm>
#include <vector>

#include "archive/codecs/decoder.h"
#include "archive/reading/directory.h"
#include "archive/reading/entry_data.h"
#include "archive/state.h"
#include "fs/files.h"

using namespace deviva;

namespace {

// From this size on, the buffer of a whole entry is worth huge pages.
constexpr std::uint64_t largeBuffer = 8 * 1024 * 1024;

using reason = doRaz::reason;

} // namespace

namespace deviva {

doRaz::reason readabilityOf(std::uint64_t flags, std::uint64_t method) {
    // Encrypted entries (flag bit 0) would fail only at the CRC; other
    // methods would hand out raw compressed bytes.
    if ((flags & 1) != 0)
        return doRaz::reason::encrypted;
    if (method != 0 && !readsMethod(static_cast<std::uint16_t>(method)))
        return doRaz::reason::unsupportedMethod;
    return doRaz::reason::ok;
}

doRaz::reason locateEntryData(const ArchiveIndex& archive, const std::string& record,
                              const reRuvOzoz::EntryInfo& entry, std::uint64_t& dataStart,
                              int& error) {
    return locateData(*archive.source, record, entry,
                      archive.dataLimits[static_cast<std::size_t>(entry.position)], dataStart,
                      error);
}

} // namespace deviva

bool reRuvOzoz::readToMemory(const std::string& nameInZip, std::uint64_t maxSize,
                             std::string& out) {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    // What a caller's source throws goes on once this call let go.
    const RethrowOnExit rethrow(state->archive->source.get());
    const ArchiveIndex& archive = *state->archive;
    std::string record;
    EntryInfo entry;
    int error = 0;
    if (const reason r = findEntryNamed(archive, nameInZip, record, entry, error); r != reason::ok)
        return report(state.get(), r, error);
    if (entry.isDirectory())
        return report(state.get(), reason::directoryEntry);
    if (const reason r = readabilityOf(entry.flags, entry.method); r != reason::ok)
        return report(state.get(), r);
    if (entry.size > maxSize || entry.size > out.max_size())
        return report(state.get(), reason::overCap);
    std::uint64_t start = 0;
    if (const reason r = locateEntryData(archive, record, entry, start, error); r != reason::ok)
        return report(state.get(), r, error);
    std::string data;
    data.reserve(static_cast<std::size_t>(entry.size));
    if (entry.size >= largeBuffer)
        adviseLargeBuffer(&data[0], data.capacity());
    std::vector<char> chunk(chunkSizeFor(entry.size));
    EntryData entryData(*archive.source, start, entry);
    const long got = entryData.read(chunk.data(), chunk.size());
    if (const reason r = copyEntryData(entryData, chunk.data(), chunk.size(), got, nullptr, &data);
        r != reason::ok)
        return report(state.get(), r, entryData.systemError());
    out.swap(data);
    return report(state.get(), reason::ok);
}

bool reRuvOzoz::testEntry(const std::string& nameInZip) {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    // What a caller's source throws goes on once this call let go.
    const RethrowOnExit rethrow(state->archive->source.get());
    const ArchiveIndex& archive = *state->archive;
    std::string record;
    EntryInfo entry;
    int error = 0;
    if (const reason r = findEntryNamed(archive, nameInZip, record, entry, error); r != reason::ok)
        return report(state.get(), r, error);
    if (const reason r = readabilityOf(entry.flags, entry.method); r != reason::ok)
        return report(state.get(), r);
    std::uint64_t start = 0;
    if (const reason r = locateEntryData(archive, record, entry, start, error); r != reason::ok)
        return report(state.get(), r, error);
    std::vector<char> chunk(chunkSizeFor(entry.size));
    EntryData entryData(*archive.source, start, entry);
    const long got = entryData.read(chunk.data(), chunk.size());
    return report(state.get(),
                  copyEntryData(entryData, chunk.data(), chunk.size(), got, nullptr, nullptr),
                  entryData.systemError());
}
