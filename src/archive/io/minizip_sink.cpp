// minizip's file functions over the writer's buffered sink: every write,
// seek and read goes through the buffer, and the close writes it out.
#include "archive/io/minizip_sink.h"

#include <ioapi.h>

namespace deviva {

namespace {

BufferedSink& bufferOf(voidpf opaque) {
    return *static_cast<BufferedSink*>(opaque);
}

voidpf openBuffer(voidpf opaque, const void*, int) {
    return opaque;
}

uLong writeBuffer(voidpf opaque, voidpf, const void* data, uLong size) {
    return bufferOf(opaque).write(data, size) ? size : 0;
}

ZPOS64_T tellBuffer(voidpf opaque, voidpf) {
    return bufferOf(opaque).tell();
}

long seekBuffer(voidpf opaque, voidpf, ZPOS64_T offset, int origin) {
    BufferedSink& buffer = bufferOf(opaque);
    bool done = false;
    if (origin == ZLIB_FILEFUNC_SEEK_END)
        done = offset == 0 && buffer.seekToEnd(); // minizip seeks to the end alone
    else
        done = buffer.seek(origin == ZLIB_FILEFUNC_SEEK_CUR ? buffer.tell() + offset : offset);
    return done ? 0 : -1;
}

uLong readBuffer(voidpf opaque, voidpf, void* into, uLong size) {
    std::size_t got = 0;
    return bufferOf(opaque).read(into, size, got) ? static_cast<uLong>(got) : 0;
}

int bufferError(voidpf opaque, voidpf) {
    return bufferOf(opaque).failed() ? 1 : 0;
}

// The writer finishes the sink itself, after minizip closed: here only the
// buffer goes out.
int closeBuffer(voidpf opaque, voidpf) {
    return bufferOf(opaque).flush() ? 0 : EOF;
}

} // namespace

zipFile openMinizipWriter(BufferedSink& buffer) {
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = openBuffer;
    functions.zread_file = readBuffer;
    functions.zwrite_file = writeBuffer;
    functions.ztell64_file = tellBuffer;
    functions.zseek64_file = seekBuffer;
    functions.zclose_file = closeBuffer;
    functions.zerror_file = bufferError;
    functions.opaque = &buffer;
    // minizip hands the name to the open function only, which does not use it.
    // It writes from the buffer's position on (a new archive, whose directory
    // the writer writes itself).
    return zipOpen2_64("archive", APPEND_STATUS_CREATE, nullptr, &functions);
}

} // namespace deviva
