// minizip's file functions over an archive source. minizip reads every header
// field on its own, a byte or two at a time, and seeks before each: a cursor
// with a buffer of its own serves those reads from memory.
#include "archive/io/minizip_source.h"

#include <ioapi.h>

namespace deviva {

namespace {

struct Opening {
    std::shared_ptr<ArchiveSource> source;
    std::uint64_t hidden;
};

// The stream minizip holds: the source kept alive, the place minizip is at
// (as it counts it: from the hidden bytes on), and whether a read came short.
// minizip takes a header field read past the end for zeros (its UNZ_EOF
// equals UNZ_OK) unless the stream reports an error, so a cut archive would
// open with made-up counts: a short read is reported as an error.
struct Stream {
    explicit Stream(const Opening& opening)
        : source(opening.source), cursor(*source, 16 * 1024), hidden(opening.hidden) {}
    std::shared_ptr<ArchiveSource> source;
    SourceCursor cursor;
    std::uint64_t hidden;
    std::uint64_t position = 0;
    bool shortRead = false;
};

voidpf openStream(voidpf opaque, const void*, int) {
    return new (std::nothrow) Stream(*static_cast<const Opening*>(opaque));
}

uLong readStream(voidpf, voidpf stream, void* buf, uLong size) {
    auto* s = static_cast<Stream*>(stream);
    s->shortRead = !s->cursor.readAt(s->hidden + s->position, buf, size);
    if (s->shortRead)
        return 0;
    s->position += size;
    return size;
}

uLong writeStream(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T tellStream(voidpf, voidpf stream) {
    return static_cast<Stream*>(stream)->position;
}

long seekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<Stream*>(stream);
    const std::uint64_t size = s->source->size() - s->hidden;
    std::uint64_t target = offset;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        target += s->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        target += size;
    if (target > size)
        return -1;
    s->position = target;
    return 0;
}

int closeStream(voidpf, voidpf stream) {
    delete static_cast<Stream*>(stream);
    return 0;
}

int errorStream(voidpf, voidpf stream) {
    return static_cast<Stream*>(stream)->shortRead ? 1 : 0;
}

} // namespace

unzFile openMinizipReader(const std::shared_ptr<ArchiveSource>& source, std::uint64_t hidden) {
    Opening opening{source, hidden};
    zlib_filefunc64_def functions{openStream, readStream,  writeStream, tellStream,
                                  seekStream, closeStream, errorStream, &opening};
    // minizip hands the name to the open function only, which does not use it.
    return unzOpen2_64("archive", &functions);
}

} // namespace deviva
