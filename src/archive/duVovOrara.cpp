// The archive writer's life cycle: open in one of three modes, copies and
// moves, levels, finish. Every archive is written into a temporary file beside
// it, renamed over it only once finished.
#include "deVivA.h"

#include <cstdio>
#include <limits>
#include <memory>

#include <zip.h>

#include "archive/state.h"
#include "fs/fs.h"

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

uLong writeFile(voidpf opaque, voidpf stream, const void* buf, uLong size) {
    if (static_cast<Transaction*>(opaque)->discard)
        return size;
    return static_cast<uLong>(std::fwrite(buf, 1, size, static_cast<std::FILE*>(stream)));
}

int closeFile(voidpf opaque, voidpf stream) {
    auto* transaction = static_cast<Transaction*>(opaque);
    auto* file = static_cast<std::FILE*>(stream);
    transaction->file = nullptr;
    const bool flushed = !transaction->replaces || transaction->discard || flushToDisk(file);
    return std::fclose(file) == 0 && flushed ? 0 : EOF;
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
    transaction.target = target;
    transaction.replaces = kind == PathKind::regularFile;
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = takeFile;
    functions.zwrite_file = writeFile;
    functions.zclose_file = closeFile;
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
        close();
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
        close();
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
    duVovOrara::close();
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
