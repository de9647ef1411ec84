// The archive reader: open, list, close, and the life cycle of its handle.
#include "deVivA.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "archive/reading/directory.h"
#include "archive/reading/name_index.h"
#include "archive/state.h"
#include "fs/files.h"
#include "fs/paths.h"

using namespace deviva;
using reason = doRaz::reason;

namespace {

// Directory records are read through a buffer this large: a listing of
// 100,000 entries then takes a few dozen reads of the source.
constexpr std::size_t listingBuffer = 256 * 1024;

// Groups the index (in archive order) by bucket, keeping archive order within
// each, and records where each bucket starts: about two entries to a bucket,
// the index and the bucket starts sized exactly.
void indexBuckets(std::vector<std::array<std::uint64_t, 3>>& index,
                  std::vector<std::uint64_t>& buckets) {
    const std::uint64_t count = index.size() / 2 + 1;
    buckets.assign(count + 1, 0);
    for (const auto& entry : index)
        ++buckets[bucketOf(entry[0], count) + 1];
    for (std::uint64_t b = 1; b <= count; ++b)
        buckets[b] += buckets[b - 1];
    std::vector<std::uint64_t> next(buckets.begin(), buckets.end() - 1);
    std::vector<std::array<std::uint64_t, 3>> grouped(index.size());
    for (const auto& entry : index)
        grouped[next[bucketOf(entry[0], count)]++] = entry;
    index.swap(grouped);
}

// Whether a listing of listed entries that ended where the record at next
// would begin is the whole directory: its stated end reached, and the stated
// count listed (a 16-bit count wraps).
bool isWholeListing(const DirectoryEnd& end, std::uint64_t next, std::uint64_t listed) {
    return next == end.offset + end.size &&
           (end.zip64 ? listed == end.count : listed % 65536 == end.count);
}

// Opens source as an archive: its end record. false (why and error set)
// when no archive is found there.
bool openArchive(const std::shared_ptr<ArchiveSource>& source, ArchiveIndex& archive, reason& why,
                 int& error) {
    why = reason::ok;
    if (!readDirectoryEnd(*source, archive.end, error)) {
        why = error != 0 ? reason::readFailed : reason::notAnArchive;
        return false;
    }
    archive.source = source;
    return true;
}

} // namespace

namespace {

// What a reader's constructor does with its source (null: why and error tell
// why there is none): opens the archive there into the reader's state,
// answering its handle (the listing); null, the reason reported, when no archive is
// found there.
template <typename ReaderState>
void* openReaderOn(const std::shared_ptr<ArchiveSource>& source, ReaderState& state, reason why,
                   int error) {
    auto archive = std::make_shared<ArchiveIndex>();
    if (source == nullptr || !openArchive(source, *archive, why, error)) {
        report(&state, why, error);
        return nullptr;
    }
    void* const handle = archive.get();
    drawRandomKey(archive->key);
    state.archive = std::move(archive);
    state.alive = std::make_shared<const bool>(true);
    return handle;
}

// What the constructors of a path do once the reader's state is made: open
// the archive at path, read in the state's encoding.
template <typename ReaderState> void* openReaderAt(const std::string& path, ReaderState& state) {
    reason why = reason::ok;
    int error = 0;
    const std::shared_ptr<ArchiveSource> source = openFileSource(path, why, error, state.encoding);
    return openReaderOn(source, state, why, error);
}

} // namespace

reRuvOzoz::reRuvOzoz(const std::string& path) : doRaz(path), state(std::make_unique<State>()) {
    handle = openReaderAt(path, *state);
    getFileNames();
}

reRuvOzoz::reRuvOzoz(deviva::Utf8Paths, const std::string& path)
    : doRaz(path), state(std::make_unique<State>()) {
    state->encoding = PathEncoding::utf8;
    handle = openReaderAt(path, *state);
    getFileNames();
}

reRuvOzoz::reRuvOzoz(deviva::Utf8Paths, deviva::FromMemory, const void* data, std::uint64_t size)
    : reRuvOzoz(deviva::fromMemory, data, size) {
    state->encoding = PathEncoding::utf8;
}

reRuvOzoz::reRuvOzoz(deviva::Utf8Paths, deviva::FromMemory, std::string&& bytes)
    : reRuvOzoz(deviva::fromMemory, std::move(bytes)) {
    state->encoding = PathEncoding::utf8;
}

reRuvOzoz::reRuvOzoz(deviva::Utf8Paths, std::shared_ptr<deviva::Source> source,
                     const std::string& label)
    : reRuvOzoz(std::move(source), label) {
    state->encoding = PathEncoding::utf8;
}

reRuvOzoz::reRuvOzoz(deviva::FromMemory, const void* data, std::uint64_t size)
    : doRaz(std::string()), state(std::make_unique<State>()) {
    handle = openReaderOn(memorySource(data, size), *state, reason::ok, 0);
    getFileNames();
}

reRuvOzoz::reRuvOzoz(deviva::FromMemory, std::string&& bytes)
    : doRaz(std::string()), state(std::make_unique<State>()) {
    handle = openReaderOn(memorySource(std::move(bytes)), *state, reason::ok, 0);
    getFileNames();
}

reRuvOzoz::reRuvOzoz(std::shared_ptr<deviva::Source> source, const std::string& label)
    : doRaz(label), state(std::make_unique<State>()) {
    const std::shared_ptr<ArchiveSource> wrapped = callerSource(std::move(source));
    handle = openReaderOn(wrapped, *state, reason::closed, 0);
    getFileNames();
    // What the caller's source threw while the archive was opened goes on
    // from here, the archive released first.
    if (wrapped != nullptr) {
        try {
            wrapped->rethrowFailure();
        } catch (...) {
            (void)close();
            throw;
        }
    }
}

reRuvOzoz::reRuvOzoz(const reRuvOzoz& other) : doRaz(other), state(std::make_unique<State>()) {
    *this = other;
}

// A copy shares the open archive (its source, listing and index), which
// serves both by position.
reRuvOzoz& reRuvOzoz::operator=(const reRuvOzoz& other) {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        (void)close(); // what is assigned replaces this archive whatever the answer
    doRaz::operator=(other);
    if (state == nullptr)
        state = std::make_unique<State>();
    state->progress = other.state != nullptr ? other.state->progress : nullptr;
    state->links = other.state != nullptr && other.state->links;
    state->encoding = other.state != nullptr ? other.state->encoding : PathEncoding::ansi;
    if (other.handle == nullptr)
        return *this;
    handle = other.handle;
    names = other.names;
    state->archive = other.state->archive;
    state->alive = std::make_shared<const bool>(true);
    return *this;
}

reRuvOzoz::reRuvOzoz(reRuvOzoz&& other) noexcept
    : doRaz(std::move(other)), handle(other.handle), names(std::move(other.names)),
      state(std::move(other.state)) {
    other.handle = nullptr;
    other.names.clear();
}

reRuvOzoz& reRuvOzoz::operator=(reRuvOzoz&& other) noexcept {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        (void)close(); // what is assigned replaces this archive whatever the answer
    doRaz::operator=(std::move(other));
    handle = other.handle;
    names = std::move(other.names);
    state = std::move(other.state);
    other.handle = nullptr;
    other.names.clear();
    return *this;
}

reRuvOzoz::~reRuvOzoz() {
    (void)reRuvOzoz::close(); // a destructor has no one to tell
}

bool reRuvOzoz::is_open() {
    return handle != nullptr;
}

bool reRuvOzoz::close() {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    handle = nullptr;
    names.clear();
    state->archive.reset();
    state->alive.reset(); // its entry streams answer closed from now on
    return report(state.get(), reason::ok);
}

doRaz::reason reRuvOzoz::lastReason() {
    return state != nullptr ? state->last : reason::closed;
}

int reRuvOzoz::lastSystemError() {
    return state != nullptr ? state->systemError : 0;
}

std::uint64_t reRuvOzoz::size() {
    return names.size();
}

std::list<std::string>::iterator reRuvOzoz::begin() {
    return names.begin();
}

std::list<std::string>::iterator reRuvOzoz::end() {
    return names.end();
}

// Walks the central directory record after record, from its stated start to
// its stated end (past an end record's count that wrapped), each record read
// once by the library itself.
void reRuvOzoz::getFileNames() {
    if (!is_open())
        return;
    ArchiveIndex& archive = *state->archive;
    const DirectoryEnd& end = archive.end;
    // Room for the entries that the end record counts, but never more than the
    // directory's size can hold.
    const auto expected = static_cast<std::size_t>(std::min(end.count, end.size / 46));
    archive.records.reserve(expected);
    archive.dataLimits.reserve(expected);
    SourceCursor cursor(*archive.source, listingBuffer);
    std::string record;
    EntryInfo entry;
    std::uint64_t next = end.offset; // where the record after the last one listed begins
    for (std::uint64_t number = 0; next < end.offset + end.size; ++number) {
        if (!readCentralRecord(cursor, end.shift + next, false, record)) {
            if (cursor.error() != 0) {
                // A read failed: there is no listing to go by, and the
                // reader stays closed.
                names.clear();
                handle = nullptr;
                state->archive.reset();
                state->alive.reset();
                report(state.get(), reason::readFailed, cursor.error());
                return;
            }
            break; // a damaged directory ends the listing
        }
        // A record whose zip64 field is damaged is listed, but its data is
        // never read: it bounds no other entry's data.
        const bool whole = decodeCentralRecord(record, end.shift, entry);
        names.push_back(entry.name);
        archive.index.push_back({hashName(archive.key, entry.name), next, number});
        archive.records.push_back(next);
        archive.dataLimits.push_back(whole ? entry.localHeaderOffset
                                           : std::numeric_limits<std::uint64_t>::max());
        next = nextRecord(record, next);
    }
    indexBuckets(archive.index, archive.buckets);
    archive.complete = isWholeListing(end, next, names.size());
    archive.records.shrink_to_fit();
    archive.dataLimits.shrink_to_fit();
    limitEntryData(archive.dataLimits, end.offset + end.shift);
}

bool reRuvOzoz::EntryInfo::isDirectory() const {
    return deviva::endsInSeparator(name);
}
