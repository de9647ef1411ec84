// The archive reader: open, list, close, and the life cycle of its handle.
#include "deVivA.h"

#include <cstdio>
#include <memory>
#include <vector>

#include <ioapi.h>

#include "archive/entry.h"
#include "archive/state.h"
#include "fs/fs.h"

using deviva::bucketOf;
using deviva::hashName;
using deviva::readCurrentEntry;

namespace {

// minizip takes a header field read past the end of the file for zeros (its
// UNZ_EOF equals UNZ_OK) unless the stream then reports an error, so a cut
// archive would open with made-up counts and offsets. This stream, minizip's
// own file functions underneath, reports a short read as an error.
struct Stream {
    zlib_filefunc64_def base;
    voidpf file;
    bool shortRead;
};

// On Windows the archive is opened shared for deletion, so that a writer can
// rename a new archive over it while it is read.
voidpf openStream(voidpf, const void* path, int) {
    auto stream = std::make_unique<Stream>();
    fill_fopen64_filefunc(&stream->base);
    stream->file = deviva::openSharedForReading(static_cast<const char*>(path));
    stream->shortRead = false;
    return stream->file == nullptr ? nullptr : stream.release();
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

ZPOS64_T tellStream(voidpf, voidpf stream) {
    auto* s = static_cast<Stream*>(stream);
    return s->base.ztell64_file(s->base.opaque, s->file);
}

// minizip seeks before every header it parses, mostly to where the file
// already is or a few bytes on (past a name or an extra field). stdio asks the
// system on every seek, even within its buffer, so those short moves forward
// are made by reading instead.
long seekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    constexpr ZPOS64_T maxSkip = 1024;
    auto* s = static_cast<Stream*>(stream);
    if (origin == ZLIB_FILEFUNC_SEEK_CUR || origin == ZLIB_FILEFUNC_SEEK_SET) {
        const ZPOS64_T here = tellStream(nullptr, stream);
        const ZPOS64_T target = origin == ZLIB_FILEFUNC_SEEK_CUR ? here + offset : offset;
        if (here != static_cast<ZPOS64_T>(-1) && target >= here && target - here <= maxSkip) {
            char skipped[maxSkip];
            const uLong ahead = static_cast<uLong>(target - here);
            if (ahead == 0 || s->base.zread_file(s->base.opaque, s->file, skipped, ahead) == ahead)
                return 0;
        }
        return s->base.zseek64_file(s->base.opaque, s->file, target, ZLIB_FILEFUNC_SEEK_SET);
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

unzFile openArchive(const std::string& path) {
    zlib_filefunc64_def functions{openStream, readStream,  writeStream, tellStream,
                                  seekStream, closeStream, errorStream, nullptr};
    return unzOpen2_64(path.c_str(), &functions);
}

} // namespace

reRuvOzoz::reRuvOzoz(const std::string& path) : doRaz(path), state(std::make_unique<State>()) {
    handle = openArchive(path);
    getFileNames();
}

reRuvOzoz::reRuvOzoz(const reRuvOzoz& other) : doRaz(other), state(std::make_unique<State>()) {
    if (other.handle == nullptr)
        return;
    handle = openArchive(doRaz::path());
    if (handle != nullptr) {
        names = other.names;
        *state = *other.state;
    }
}

reRuvOzoz& reRuvOzoz::operator=(const reRuvOzoz& other) {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        close();
    doRaz::operator=(other);
    if (state == nullptr)
        state = std::make_unique<State>();
    if (other.handle != nullptr) {
        handle = openArchive(doRaz::path());
        if (handle != nullptr) {
            names = other.names;
            *state = *other.state;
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
        close();
    doRaz::operator=(std::move(other));
    handle = other.handle;
    names = std::move(other.names);
    state = std::move(other.state);
    other.handle = nullptr;
    other.names.clear();
    return *this;
}

reRuvOzoz::~reRuvOzoz() {
    reRuvOzoz::close();
}

bool reRuvOzoz::is_open() {
    return handle != nullptr;
}

bool reRuvOzoz::close() {
    if (handle == nullptr || unzClose(handle) != UNZ_OK)
        return false;
    handle = nullptr;
    names.clear();
    *state = State{};
    return true;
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
    unz_global_info64 global;
    if (unzGetGlobalInfo64(handle, &global) != UNZ_OK || unzGoToFirstFile(handle) != UNZ_OK)
        return;

    unz_file_info64 info;
    std::string name;
    do {
        unz64_file_pos pos;
        if (!readCurrentEntry(handle, info, name) || unzGetFilePos64(handle, &pos) != UNZ_OK)
            break; // a damaged directory ends the listing
        names.push_back(name);
        state->index.push_back({hashName(name), pos.pos_in_zip_directory, pos.num_of_file});
    } while (unzGoToNextFile(handle) == UNZ_OK);
    indexBuckets(state->index, state->buckets);
}
