// The archive writer's life cycle: open in one of three modes, copies and
// moves, levels, finish. Every archive is written into a temporary file beside
// it, renamed over it only once finished.
#include "deVivA.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include <zip.h>

#include "archive/state.h"
#include "fs/commit.h"
#include "fs/files.h"

using namespace deviva;
using reason = doRaz::reason;

namespace {

// zlib's minizip no longer checks that the file holds an archive when adding
// to it, and reads a cut end record as zeros, so the reader checks first.
bool holdsArchive(const std::string& path) {
    return reRuvOzoz(path).is_open();
}

// minizip's file functions on the temporary file, which the writer opened
// itself: open hands it over, close flushes it to the disk first when it is to
// replace a file, and once the archive is abandoned writes are dropped.
//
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

// Opens the archive at path for minizip in mode status: through a new
// temporary file beside path's target (a copy of it unless creating), or, when
// path names no regular file (a device), path itself. null when it cannot be
// opened; no temporary file is then left.
zipFile openArchive(const std::string& path, int status, Transaction& transaction) {
    const std::string target = followLinks(path);
    const PathKind kind = kindOf(target);
    if (kind == PathKind::other) {
        zlib_filefunc64_def inPlace;
        fill_fopen64_filefunc(&inPlace);
        inPlace.zopen64_file = openInPlace;
        return zipOpen2_64(path.c_str(), status, nullptr, &inPlace);
    }
    transaction.file = createTempCopy(target, status != APPEND_STATUS_CREATE, transaction.tempPath);
    if (transaction.file == nullptr)
        return nullptr;
    std::setvbuf(transaction.file, nullptr, _IONBF, 0); // the writes gather above it
    transaction.target = target;
    transaction.replaces = kind == PathKind::regularFile;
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
    const zipFile handle = zipOpen2_64(transaction.tempPath.c_str(), status, nullptr, &functions);
    if (handle == nullptr) {
        // minizip leaves the file open when the old central directory cannot be read.
        if (transaction.file != nullptr)
            std::fclose(transaction.file);
        removeFile(transaction.tempPath);
        transaction = Transaction{};
    }
    return handle;
}

// Ends the transaction once minizip is done with the archive (finished: it
// succeeded): with commit, renames the temporary file over the target, or
// removes it when finishing or the rename failed; without, removes it. The
// answer: with commit whether the new archive is in place, without whether the
// temporary file is gone. (An archive written in place: whether minizip
// succeeded.)
bool endTransaction(Transaction& transaction, bool finished, bool commit) {
    if (transaction.tempPath.empty())
        return finished || !commit;
    const bool committed =
        commit && finished &&
        (transaction.replaces ? commitFile(transaction.tempPath, transaction.target)
                              : replaceFile(transaction.tempPath, transaction.target));
    const bool removed = committed || removeFile(transaction.tempPath);
    transaction = Transaction{};
    return commit ? committed : removed;
}

} // namespace

duVovOrara::duVovOrara(const std::string& path, append_status status, std::uint64_t bufferSize)
    : doRaz(path), status(status), bufferSize(bufferSize == 0 ? defaultBufferSize : bufferSize),
      state(std::make_unique<State>()) {
    buffer.reset(new char[this->bufferSize]);
    if (status != addInZip || holdsArchive(path))
        handle = openArchive(path, status, state->transaction);
    if (handle == nullptr)
        state->last = status == create ? reason::cannotCreateOutput : reason::notAnArchive;
}

duVovOrara::duVovOrara(const duVovOrara& other)
    : doRaz(other), status(other.status), buffer(new char[other.bufferSize]),
      bufferSize(other.bufferSize), level(other.level), state(std::make_unique<State>()) {
    if (other.state != nullptr)
        state->threads = other.state->threads;
}

duVovOrara& duVovOrara::operator=(const duVovOrara& other) {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        (void)close(); // what is assigned replaces this archive whatever the answer
    doRaz::operator=(other);
    if (buffer == nullptr || bufferSize != other.bufferSize) {
        buffer.reset(new char[other.bufferSize]);
        bufferSize = other.bufferSize;
    }
    status = other.status;
    level = other.level;
    if (state == nullptr)
        state = std::make_unique<State>();
    if (other.state != nullptr)
        state->threads = other.state->threads;
    return *this;
}

duVovOrara::duVovOrara(duVovOrara&& other) noexcept
    : doRaz(std::move(other)), status(other.status), handle(other.handle),
      buffer(std::move(other.buffer)), bufferSize(other.bufferSize), level(other.level),
      state(std::move(other.state)) {
    other.handle = nullptr;
    other.bufferSize = 0;
}

duVovOrara& duVovOrara::operator=(duVovOrara&& other) noexcept {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        (void)close(); // what is assigned replaces this archive whatever the answer
    if (state != nullptr) {
        releaseDeflater(state->deflater);
        releasePool(state->pool);
    }
    doRaz::operator=(std::move(other));
    status = other.status;
    handle = other.handle;
    buffer = std::move(other.buffer);
    bufferSize = other.bufferSize;
    level = other.level;
    state = std::move(other.state);
    other.handle = nullptr;
    other.bufferSize = 0;
    return *this;
}

duVovOrara::~duVovOrara() {
    (void)duVovOrara::close(); // a destructor has no one to tell
    if (state != nullptr) {
        releaseDeflater(state->deflater);
        releasePool(state->pool);
    }
}

bool duVovOrara::is_open() {
    return handle != nullptr;
}

bool duVovOrara::close() {
    if (!is_open())
        return report(state.get(), reason::closed);
    releaseDeflater(state->deflater);
    releasePool(state->pool);
    // minizip releases the handle whether or not zipClose succeeds.
    const int result = zipClose(handle, nullptr);
    handle = nullptr;
    return report(state.get(), endTransaction(state->transaction, result == ZIP_OK, true)
                                   ? reason::ok
                                   : reason::commitFailed);
}

bool duVovOrara::abandon() {
    if (!is_open())
        return report(state.get(), reason::closed);
    releaseDeflater(state->deflater);
    releasePool(state->pool);
    state->transaction.discard = true;
    const int result = zipClose(handle, nullptr);
    handle = nullptr;
    return report(state.get(), endTransaction(state->transaction, result == ZIP_OK, false)
                                   ? reason::ok
                                   : reason::writeFailed);
}

doRaz::reason duVovOrara::lastReason() {
    return state != nullptr ? state->last : reason::closed;
}

void duVovOrara::setCompression(std::uint64_t level) {
    if (level == std::numeric_limits<std::uint64_t>::max())
        setDefaultCompression();
    else
        this->level = level > 9 ? 9 : static_cast<std::int32_t>(level);
}

void duVovOrara::setDefaultCompression() {
    level = Z_DEFAULT_COMPRESSION;
}

void duVovOrara::setThreads(std::uint64_t count) {
    // More workers than this gain nothing and only cost memory.
    constexpr std::uint64_t most = 256;
    if (state == nullptr)
        return;
    const auto threads = static_cast<std::size_t>(count < 1 ? 1 : count > most ? most : count);
    // Workers of another count are of no more use: they end here, not with
    // the next entry.
    if (threads != state->threads)
        releasePool(state->pool);
    state->threads = threads;
}

static_assert(duVovOrara::create == APPEND_STATUS_CREATE &&
                  duVovOrara::createAfter == APPEND_STATUS_CREATEAFTER &&
                  duVovOrara::addInZip == APPEND_STATUS_ADDINZIP,
              "append_status values are handed to zipOpen unchanged");
