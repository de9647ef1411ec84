// The archive reader: open, list, close, and the life cycle of its handle.
#include "deVivA.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <ioapi.h>

#include "archive/directory.h"
#include "archive/entry.h"
#include "archive/state.h"
#include "fs/files.h"
#include "fs/paths.h"

using deviva::bucketOf;
using deviva::decodeCentralRecord;
using deviva::DirectoryEnd;
using deviva::drawRandomKey;
using deviva::report;
using reason = doRaz::reason;
using deviva::hashName;
using deviva::limitEntryData;
using deviva::nextRecord;
using deviva::readCentralRecord;
using deviva::readDirectoryEnd;

namespace {

// minizip takes a header field read past the end of the file for zeros (its
// UNZ_EOF equals UNZ_OK) unless the stream then reports an error, so a cut
// archive would open with made-up counts and offsets. This stream, minizip's
// own file functions underneath, reports a short read as an error.
//
// A zip64 archive behind bytes that its offsets do not count (minizip corrects
// for those only without zip64) is shown to minizip without them: the stream
// then starts hidden bytes into the file.
struct Stream {
    zlib_filefunc64_def base;
    voidpf file;
    bool shortRead;
    std::uint64_t hidden;
    // The end record as found at the open, read again by the listing.
    DirectoryEnd end;
    bool endFound;
};

// slot (the reader's State::stream) learns the stream, for the reader's own
// reads of the directory. On Windows the archive is opened shared for
// deletion, so that a writer can rename a new archive over it while it is
// read.
voidpf openStream(voidpf slot, const void* path, int) {
    auto stream = std::make_unique<Stream>();
    fill_fopen64_filefunc(&stream->base);
    stream->file = deviva::openSharedForReading(static_cast<const char*>(path));
    stream->shortRead = false;
    stream->hidden = 0;
    if (stream->file == nullptr)
        return nullptr;
    stream->endFound = readDirectoryEnd(stream.get(), stream->end);
    if (stream->endFound && stream->end.recordMoved)
        stream->hidden = stream->end.shift;
    *static_cast<void**>(slot) = stream.get();
    return stream.release();
}

// minizip reads every header field on its own, a byte or two at a time: getc
// costs a fraction of fread for those. (minizip's fopen functions hand out the
// FILE itself as the stream.)
uLong readStream(voidpf, voidpf stream, void* buf, uLong size) {
    constexpr uLong smallRead = 8;
    auto* s = static_cast<Stream*>(stream);
    uLong got = 0;
    if (size <= smallRead) {
        auto* file = static_cast<std::FILE*>(s->file);
        auto* bytes = static_cast<unsigned char*>(buf);
        for (int c; got < size && (c = std::getc(file)) != EOF; ++got)
            bytes[got] = static_cast<unsigned char>(c);
    } else {
        got = s->base.zread_file(s->base.opaque, s->file, buf, size);
    }
    s->shortRead = got < size;
    return got;
}

uLong writeStream(voidpf, voidpf, const void*, uLong) {
    return 0;
}

// Where the file is, as an offset in the file itself.
ZPOS64_T tellFile(Stream* s) {
    return s->base.ztell64_file(s->base.opaque, s->file);
}

// minizip sees the file from the hidden bytes on.
ZPOS64_T tellStream(voidpf, voidpf stream) {
    auto* s = static_cast<Stream*>(stream);
    const ZPOS64_T here = tellFile(s);
    return here == static_cast<ZPOS64_T>(-1) ? here : here - s->hidden;
}

// minizip seeks before every header it parses, mostly to where the file
// already is or a few bytes on (past a name or an extra field). stdio asks the
// system on every seek, even within its buffer, so those short moves forward
// are made by reading instead. target is an offset in the file itself.
long seekFile(Stream* s, ZPOS64_T target) {
    constexpr ZPOS64_T maxSkip = 1024;
    const ZPOS64_T here = tellFile(s);
    if (here != static_cast<ZPOS64_T>(-1) && target >= here && target - here <= maxSkip) {
        char skipped[maxSkip];
        const uLong ahead = static_cast<uLong>(target - here);
        if (ahead == 0 || s->base.zread_file(s->base.opaque, s->file, skipped, ahead) == ahead)
            return 0;
    }
    return s->base.zseek64_file(s->base.opaque, s->file, target, ZLIB_FILEFUNC_SEEK_SET);
}

long seekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<Stream*>(stream);
    if (origin == ZLIB_FILEFUNC_SEEK_SET)
        return seekFile(s, offset + s->hidden);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        const ZPOS64_T here = tellFile(s);
        return here == static_cast<ZPOS64_T>(-1) ? -1 : seekFile(s, here + offset);
    }
    return s->base.zseek64_file(s->base.opaque, s->file, offset, origin);
}

int closeStream(voidpf, voidpf stream) {
    const std::unique_ptr<Stream> s(static_cast<Stream*>(stream));
    return s->base.zclose_file(s->base.opaque, s->file);
}

int errorStream(voidpf, voidpf stream) {
    auto* s = static_cast<Stream*>(stream);
    return s->shortRead || s->base.zerror_file(s->base.opaque, s->file) != 0;
}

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

// Room for the entries that the end record counts, but never more than the
// directory's size can hold.
void reserveListing(const DirectoryEnd& end, std::vector<std::uint64_t>& records,
                    std::vector<std::uint64_t>& dataLimits) {
    const std::uint64_t count = std::min(end.count, end.size / 46);
    records.reserve(static_cast<std::size_t>(count));
    dataLimits.reserve(static_cast<std::size_t>(count));
}

// Makes the record at next (as stored), entry number number, minizip's
// current one: past the end record's count too, which minizip's own walk
// stops at. false at the directory's stated end, or when that record cannot
// be read.
bool goToRecord(unzFile handle, std::uint64_t next, std::uint64_t number, const DirectoryEnd& end) {
    if (next >= end.offset + end.size)
        return false;
    unz64_file_pos pos{next, number};
    return unzGoToFilePos64(handle, &pos) == UNZ_OK;
}

// Whether a listing of listed entries that ended where the record at next
// would begin is the whole directory: its stated end reached, and the stated
// count listed (a 16-bit count wraps).
bool isWholeListing(const DirectoryEnd& end, std::uint64_t next, std::uint64_t listed) {
    return next == end.offset + end.size &&
           (end.zip64 ? listed == end.count : listed % 65536 == end.count);
}

unzFile openArchive(const std::string& path, void*& streamSlot) {
    zlib_filefunc64_def functions{openStream, readStream,  writeStream, tellStream,
                                  seekStream, closeStream, errorStream, &streamSlot};
    unzFile handle = unzOpen2_64(path.c_str(), &functions);
    if (handle == nullptr)
        streamSlot = nullptr; // minizip closed the stream again
    return handle;
}

} // namespace

reRuvOzoz::reRuvOzoz(const std::string& path) : doRaz(path), state(std::make_unique<State>()) {
    handle = openArchive(path, state->stream);
    if (handle != nullptr)
        drawRandomKey(state->key);
    else
        state->last = reason::notAnArchive;
    getFileNames();
}

reRuvOzoz::reRuvOzoz(const reRuvOzoz& other) : doRaz(other), state(std::make_unique<State>()) {
    if (other.handle == nullptr)
        return;
    handle = openArchive(doRaz::path(), state->stream);
    if (handle != nullptr) {
        names = other.names;
        void* own = state->stream; // this reader's, not other's
        *state = *other.state;
        state->stream = own;
    }
}

reRuvOzoz& reRuvOzoz::operator=(const reRuvOzoz& other) {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        (void)close(); // what is assigned replaces this archive whatever the answer
    doRaz::operator=(other);
    if (state == nullptr)
        state = std::make_unique<State>();
    if (other.handle != nullptr) {
        handle = openArchive(doRaz::path(), state->stream);
        if (handle != nullptr) {
            names = other.names;
            void* own = state->stream; // this reader's, not other's
            *state = *other.state;
            state->stream = own;
        }
    }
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
    if (unzClose(handle) != UNZ_OK)
        return report(state.get(), reason::writeFailed);
    handle = nullptr;
    names.clear();
    *state = State{};
    return true;
}

doRaz::reason reRuvOzoz::lastReason() {
    return state != nullptr ? state->last : reason::closed;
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

void reRuvOzoz::getFileNames() {
    if (!is_open())
        return;
    const auto* stream = static_cast<const Stream*>(state->stream);
    const DirectoryEnd end = stream->end;
    const bool found = stream->endFound;
    // minizip's offsets of entry data lie the hidden bytes before the file's.
    const std::uint64_t hidden = stream->hidden;
    state->shift = end.shift;
    unz_global_info64 global;
    std::uint64_t next = end.offset; // where the record after the last one listed begins
    if (found && unzGetGlobalInfo64(handle, &global) == UNZ_OK &&
        unzGoToFirstFile(handle) == UNZ_OK) {
        reserveListing(end, state->records, state->dataLimits);
        std::string record;
        EntryInfo entry;
        unz64_file_pos pos;
        do {
            if (unzGetFilePos64(handle, &pos) != UNZ_OK ||
                !readCentralRecord(state->stream, end.shift + pos.pos_in_zip_directory, false,
                                   record))
                break; // a damaged directory ends the listing
            decodeCentralRecord(record, end.shift, entry);
            const std::string& name = entry.name;
            names.push_back(name);
            state->index.push_back(
                {hashName(state->key, name), pos.pos_in_zip_directory, pos.num_of_file});
            state->records.push_back(pos.pos_in_zip_directory);
            state->dataLimits.push_back(entry.localHeaderOffset - hidden);
            next = nextRecord(record, pos.pos_in_zip_directory);
        } while (goToRecord(handle, next, pos.num_of_file + 1, end));
    }
    indexBuckets(state->index, state->buckets);
    state->complete = found && isWholeListing(end, next, names.size());
    state->records.shrink_to_fit();
    state->dataLimits.shrink_to_fit();
    limitEntryData(state->dataLimits, end.offset + end.shift - hidden);
}

// Reads of the archive through the reader's stream, beside minizip's.
namespace deviva {

bool readArchive(void* stream, std::uint64_t offset, void* into, std::size_t size) {
    auto* s = static_cast<Stream*>(stream);
    return seekFile(s, offset) == 0 &&
           s->base.zread_file(s->base.opaque, s->file, into, static_cast<uLong>(size)) == size;
}

std::uint64_t fileOffsetOf(void* stream, std::uint64_t offset) {
    return offset + static_cast<Stream*>(stream)->hidden;
}

std::uint64_t archiveSize(void* stream) {
    auto* s = static_cast<Stream*>(stream);
    if (s->base.zseek64_file(s->base.opaque, s->file, 0, ZLIB_FILEFUNC_SEEK_END) != 0)
        return 0;
    const ZPOS64_T size = s->base.ztell64_file(s->base.opaque, s->file);
    return size == static_cast<ZPOS64_T>(-1) ? 0 : size;
}

} // namespace deviva

bool reRuvOzoz::EntryInfo::isDirectory() const {
    return deviva::endsInSeparator(name);
}
