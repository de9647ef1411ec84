// Entries as streams: the pull form (EntryStream, read in the caller's
// chunks) and the push form (streamEntry, every chunk handed to the caller),
// both over the reading of one entry's data that every reading call shares.
#include "deVivA.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "archive/reading/directory.h"
#include "archive/reading/entry_data.h"
#include "archive/state.h"

using namespace deviva;
using reason = doRaz::reason;

struct reRuvOzoz::EntryStream::State {
    std::shared_ptr<ArchiveIndex> archive;
    std::weak_ptr<const bool> reader; // expires when the reader closes
    EntryInfo entry;
    std::unique_ptr<EntryData> data;
    std::uint64_t position = 0;
    reason last = reason::ok;
    int systemError = 0;
};

namespace {

// The checks of readToMemory for the entry found (its record and details),
// and where its data begins: ok, or why it cannot be read.
reason checkReadable(const ArchiveIndex& archive, const std::string& record,
                     const reRuvOzoz::EntryInfo& entry, std::uint64_t& start, int& error) {
    if (entry.isDirectory())
        return reason::directoryEntry;
    if (const reason r = readabilityOf(entry.flags, entry.method); r != reason::ok)
        return r;
    return locateEntryData(archive, record, entry, start, error);
}

// Writes to a std::ostream, answering whether it took the bytes.
class OstreamWriter final : public ByteWriter {
  public:
    explicit OstreamWriter(std::ostream& out) : out(out) {}
    bool write(const void* data, std::size_t n) override {
        return static_cast<bool>(
            out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n)));
    }

  private:
    std::ostream& out;
};

} // namespace

ByteWriter::~ByteWriter() = default;

// ---------------------------------------------------------------- the pull form

reRuvOzoz::EntryStream::EntryStream() = default;
reRuvOzoz::EntryStream::EntryStream(EntryStream&& other) noexcept = default;
reRuvOzoz::EntryStream& reRuvOzoz::EntryStream::operator=(EntryStream&& other) noexcept = default;
reRuvOzoz::EntryStream::~EntryStream() = default;

bool reRuvOzoz::EntryStream::is_open() {
    return state != nullptr && state->data != nullptr && !state->reader.expired();
}

std::int64_t reRuvOzoz::EntryStream::read(void* buffer, std::size_t n) {
    if (!is_open()) {
        if (state != nullptr)
            report(state.get(), reason::closed);
        return -1;
    }
    const RethrowOnExit rethrow(state->archive->source.get());
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    // The decoder hands out what one step gives; the caller's buffer is
    // filled to its end, or to the entry's. A long stays within 32 bits on
    // Windows: no step asks for more than 1 GiB.
    constexpr std::size_t most = std::size_t{1} << 30;
    while (done < n) {
        const long got = state->data->read(out + done, std::min(n - done, most));
        if (got < 0) {
            report(state.get(), state->data->failure(), state->data->systemError());
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    state->position += done;
    report(state.get(), reason::ok);
    return static_cast<std::int64_t>(done);
}

bool reRuvOzoz::EntryStream::seek(std::uint64_t offset) {
    if (!is_open())
        return state != nullptr && report(state.get(), reason::closed);
    if (state->entry.method != 0)
        return report(state.get(), reason::notSeekable);
    if (!state->data->seekStored(offset))
        return report(state.get(),
                      offset > state->entry.size ? reason::overCap : state->data->failure());
    state->position = offset;
    return report(state.get(), reason::ok);
}

std::uint64_t reRuvOzoz::EntryStream::size() {
    return state != nullptr ? state->entry.size : 0;
}

std::uint64_t reRuvOzoz::EntryStream::tell() {
    return state != nullptr ? state->position : 0;
}

doRaz::reason reRuvOzoz::EntryStream::lastReason() {
    return state != nullptr ? state->last : reason::closed;
}

int reRuvOzoz::EntryStream::lastSystemError() {
    return state != nullptr ? state->systemError : 0;
}

void reRuvOzoz::EntryStream::close() {
    if (state != nullptr) {
        state->data.reset();
        state->archive.reset();
        state->last = reason::ok;
    }
}

bool reRuvOzoz::openEntry(const std::string& nameInZip, EntryStream& out) {
    out.close();
    EntryInfo entry;
    if (!entryInfo(nameInZip, entry))
        return false; // its reason stands
    return openEntryAt(entry.position, out);
}

bool reRuvOzoz::openEntryAt(std::uint64_t position, EntryStream& out) {
    out.close();
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    if (position >= state->archive->records.size())
        return report(state.get(), reason::noSuchEntry);
    const RethrowOnExit rethrow(state->archive->source.get());
    std::string record;
    EntryInfo entry;
    int error = 0;
    reason r = readEntryAt(*state->archive, position, record, entry, error);
    std::uint64_t start = 0;
    if (r == reason::ok)
        r = checkReadable(*state->archive, record, entry, start, error);
    if (r != reason::ok)
        return report(state.get(), r, error);
    auto opened = std::make_unique<EntryStream::State>();
    opened->archive = state->archive;
    opened->reader = state->alive;
    opened->entry = entry;
    opened->data = std::make_unique<EntryData>(*opened->archive->source, start, opened->entry);
    out.state = std::move(opened);
    return report(state.get(), reason::ok);
}

// ---------------------------------------------------------------- the push form

bool reRuvOzoz::streamEntry(const std::string& nameInZip, ByteWriter& out) {
    EntryStream stream;
    if (!openEntry(nameInZip, stream))
        return false; // its reason stands
    const RethrowOnExit rethrow(state->archive->source.get());
    std::vector<char> chunk(chunkSizeFor(stream.size()));
    for (;;) {
        const std::int64_t got = stream.read(chunk.data(), chunk.size());
        if (got < 0)
            return report(state.get(), stream.lastReason(), stream.lastSystemError());
        if (got == 0)
            return report(state.get(), reason::ok);
        if (!out.write(chunk.data(), static_cast<std::size_t>(got)))
            return report(state.get(), reason::writeFailed);
    }
}

bool reRuvOzoz::streamEntry(const std::string& nameInZip, std::ostream& out) {
    OstreamWriter writer(out);
    return streamEntry(nameInZip, writer);
}
