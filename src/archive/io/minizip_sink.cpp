// minizip's file functions on the writer's temporary file, which the writer
// opened itself: open hands it over, close flushes it to the disk first when
// it is to replace a file, and once the archive is abandoned writes are
// dropped.
#include "archive/io/minizip_sink.h"

#include <algorithm>

#include <ioapi.h>

#include "fs/files.h"

namespace deviva {

namespace {

// Writes are gathered in memory (the file itself unbuffered) and reach the
// file a buffer at a time. minizip writes an entry's local header and data,
// then seeks back to fill in the header's CRC-32 and sizes and returns to the
// end; within the buffer those seeks and that write are only memory, so a
// small entry costs no system call at all. A write that fails fails every
// later one, and the close: such an archive is never committed.
constexpr std::size_t pendingSize = 256 * 1024;

voidpf takeFile(voidpf opaque, const void*, int) {
    return static_cast<Transaction*>(opaque)->file;
}

// minizip's open of a path written in place, through the file-system layer
// (on Windows a converted path); the modes are those of minizip's own.
voidpf openInPlace(voidpf, const void* path, int mode) {
    const char* how = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ ? "rb"
                      : (mode & ZLIB_FILEFUNC_MODE_EXISTING) != 0                            ? "r+b"
                                                                                             : "wb";
    return openFile(static_cast<const char*>(path), how);
}

// Writes size bytes at offset of the file. false: the seek or write failed.
bool writeAt(std::FILE* file, std::uint64_t offset, const void* data, std::size_t size) {
    return size == 0 || (seekFile(file, offset) && std::fwrite(data, 1, size, file) == size);
}

// Moves the pending bytes into the file; minizip's position stays.
bool writePending(Transaction& t, std::FILE* file) {
    if (!t.failed && !t.discard && !t.pending.empty())
        t.failed = !writeAt(file, t.pendingStart, t.pending.data(), t.pending.size());
    t.pendingStart += t.pendingAt;
    t.pendingAt = 0;
    t.pending.clear();
    return !t.failed;
}

uLong writeFile(voidpf opaque, voidpf stream, const void* buf, uLong size) {
    auto& t = *static_cast<Transaction*>(opaque);
    auto* file = static_cast<std::FILE*>(stream);
    if (t.failed)
        return 0;
    if ((size >= pendingSize || t.pendingAt + size > pendingSize) && !writePending(t, file))
        return 0;
    if (size >= pendingSize) { // a large piece goes to the file as it is
        if (!t.discard && !writeAt(file, t.pendingStart, buf, size)) {
            t.failed = true;
            return 0;
        }
        t.pendingStart += size;
        return size;
    }
    if (t.pending.capacity() < pendingSize)
        t.pending.reserve(pendingSize);
    const auto* bytes = static_cast<const char*>(buf);
    const std::size_t overlap = std::min<std::size_t>(size, t.pending.size() - t.pendingAt);
    std::copy(bytes, bytes + overlap, t.pending.begin() + static_cast<std::ptrdiff_t>(t.pendingAt));
    t.pending.insert(t.pending.end(), bytes + overlap, bytes + size);
    t.pendingAt += size;
    return size;
}

ZPOS64_T tellFile(voidpf opaque, voidpf) {
    const auto& t = *static_cast<Transaction*>(opaque);
    return t.pendingStart + t.pendingAt;
}

// A seek within the pending bytes moves in memory; any other writes them out
// first and moves the file's position.
long seekInFile(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
    auto& t = *static_cast<Transaction*>(opaque);
    auto* file = static_cast<std::FILE*>(stream);
    std::uint64_t target = offset;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        target += t.pendingStart + t.pendingAt;
    if (origin != ZLIB_FILEFUNC_SEEK_END && target >= t.pendingStart &&
        target <= t.pendingStart + t.pending.size()) {
        t.pendingAt = static_cast<std::size_t>(target - t.pendingStart);
        return t.failed ? -1 : 0;
    }
    if (!writePending(t, file))
        return -1;
    // Everything is in the file now, so its size is where the end is.
    t.pendingStart = origin == ZLIB_FILEFUNC_SEEK_END ? fileSizeOf(file) + target : target;
    return 0;
}

uLong readFile(voidpf opaque, voidpf stream, void* buf, uLong size) {
    auto& t = *static_cast<Transaction*>(opaque);
    auto* file = static_cast<std::FILE*>(stream);
    if (!writePending(t, file) || !seekFile(file, t.pendingStart))
        return 0;
    const std::size_t got = std::fread(buf, 1, size, file);
    t.pendingStart += got;
    return static_cast<uLong>(got);
}

int fileError(voidpf opaque, voidpf stream) {
    return static_cast<Transaction*>(opaque)->failed ||
           std::ferror(static_cast<std::FILE*>(stream));
}

int closeFile(voidpf opaque, voidpf stream) {
    auto* transaction = static_cast<Transaction*>(opaque);
    auto* file = static_cast<std::FILE*>(stream);
    transaction->file = nullptr;
    const bool written = writePending(*transaction, file);
    const bool flushed = !transaction->replaces || transaction->discard || flushToDisk(file);
    return std::fclose(file) == 0 && written && flushed ? 0 : EOF;
}

} // namespace

zipFile openMinizipWriter(Transaction& transaction, int status) {
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = takeFile;
    functions.zread_file = readFile;
    functions.zwrite_file = writeFile;
    functions.ztell64_file = tellFile;
    functions.zseek64_file = seekInFile;
    functions.zclose_file = closeFile;
    functions.zerror_file = fileError;
    functions.opaque = &transaction;
    return zipOpen2_64(transaction.tempPath.c_str(), status, nullptr, &functions);
}

zipFile openMinizipInPlace(const std::string& path, int status) {
    zlib_filefunc64_def inPlace;
    fill_fopen64_filefunc(&inPlace);
    inPlace.zopen64_file = openInPlace;
    return zipOpen2_64(path.c_str(), status, nullptr, &inPlace);
}

} // namespace deviva
