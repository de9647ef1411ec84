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

// What the writer's open failed with, and the system's error code behind it.
struct Refusal {
    reason why = reason::ok;
    int error = 0;
};

// Opens the archive at path for minizip in mode status: through a new
// temporary file beside path's target (a copy of it unless creating), or, when
// path names a device, path itself. An existing archive is locked first, for
// as long as the transaction lasts. null, refusal set, when it cannot be
// opened; no temporary file is then left.
zipFile openArchive(const std::string& path, int status, Transaction& transaction,
                    Refusal& refusal) {
    const bool copies = status != APPEND_STATUS_CREATE;
    const std::string target = followLinks(path);
    PathKind kind = kindOf(target);
    if (kind == PathKind::device)
        return openMinizipInPlace(path, status);
    if (kind == PathKind::other) {
        refusal.why = reason::notARegularFile; // a folder, FIFO or socket
        return nullptr;
    }
    // An archive to add to may be missing only for a moment, moved aside by
    // another writer's commit where renames replace nothing in one step.
    if (kind == PathKind::regularFile || (copies && kind == PathKind::missing)) {
        switch (lockArchive(target, transaction.lock, refusal.error)) {
        case LockOutcome::locked:
            kind = PathKind::regularFile;
            break;
        case LockOutcome::missing:
            kind = PathKind::missing;
            break;
        case LockOutcome::held:
            refusal.why = reason::lockedByAnotherWriter;
            return nullptr;
        case LockOutcome::changed:
            refusal.why = reason::archiveChanged;
            return nullptr;
        case LockOutcome::refused:
            refusal.why = copies ? reason::notWritable : reason::cannotCreateOutput;
            return nullptr;
        }
    }
    if (copies && (kind == PathKind::missing ||
                   (status == APPEND_STATUS_ADDINZIP && !holdsArchive(target)))) {
        refusal.why = reason::notAnArchive;
        return nullptr;
    }
    transaction.file = createTempCopy(target, copies, transaction.tempPath);
    if (transaction.file == nullptr) {
        refusal = {reason::cannotCreateTemporary, systemErrorNow()};
        return nullptr;
    }
    std::setvbuf(transaction.file, nullptr, _IONBF, 0); // the writes gather above it
    transaction.target = target;
    transaction.replaces = kind == PathKind::regularFile;
    transaction.checkUnchanged = copies;
    const zipFile handle = openMinizipWriter(transaction, status);
    if (handle == nullptr) {
        // minizip leaves the file open when the old central directory cannot be read.
        if (transaction.file != nullptr)
            std::fclose(transaction.file);
        removeFile(transaction.tempPath);
        transaction = Transaction{};
        refusal.why = reason::notAnArchive;
    }
    return handle;
}

// Ends the transaction once minizip is done with the archive (finished: it
// succeeded): with commit, renames the temporary file over the target, or
// removes it when finishing or the rename failed, or when the archive changed
// since it was copied; without, removes it. The lock goes after the rename.
// With commit: ok when the new archive is in place, else commitFailed or
// archiveChanged; without: ok when the temporary file is gone, else
// writeFailed. (An archive written in place: whether minizip succeeded.)
Refusal endTransaction(Transaction& transaction, bool finished, bool commit) {
    if (transaction.tempPath.empty())
        return {finished || !commit ? reason::ok : reason::commitFailed, 0};
    Refusal outcome;
    if (commit) {
        // Another writer that takes no lock (zip, python) may have changed the
        // archive meanwhile: its archive stays, and this one is dropped.
        if (!finished)
            outcome.why = reason::commitFailed;
        else if (transaction.checkUnchanged && !isUnchanged(transaction.target, transaction.lock))
            outcome.why = reason::archiveChanged;
        else if (!(transaction.replaces ? commitFile(transaction.tempPath, transaction.target)
                                        : replaceFile(transaction.tempPath, transaction.target)))
            outcome = {reason::commitFailed, systemErrorNow()};
    }
    if ((!commit || outcome.why != reason::ok) && !removeFile(transaction.tempPath) && !commit)
        outcome = {reason::writeFailed, systemErrorNow()};
    transaction = Transaction{};
    return outcome;
}

} // namespace

duVovOrara::duVovOrara(const std::string& path, append_status status, std::uint64_t bufferSize)
    : doRaz(path), status(status), bufferSize(bufferSize == 0 ? defaultBufferSize : bufferSize),
      state(std::make_unique<State>()) {
    buffer.reset(new char[this->bufferSize]);
    Refusal refusal;
    handle = openArchive(path, status, state->transaction, refusal);
    if (handle == nullptr)
        report(state.get(), refusal.why != reason::ok ? refusal.why : reason::cannotCreateOutput,
               refusal.error);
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
    if (state != nullptr)
        state->uncaught = std::uncaught_exceptions(); // this writer's life begins here
    other.handle = nullptr;
    other.bufferSize = 0;
}

duVovOrara& duVovOrara::operator=(duVovOrara&& other) noexcept {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        (void)close(); // what is assigned replaces this archive whatever the answer
    if (state != nullptr) {
        state->deflater.reset();
        state->pool.reset();
    }
    const int uncaught = state != nullptr ? state->uncaught : std::uncaught_exceptions();
    doRaz::operator=(std::move(other));
    status = other.status;
    handle = other.handle;
    buffer = std::move(other.buffer);
    bufferSize = other.bufferSize;
    level = other.level;
    state = std::move(other.state);
    if (state != nullptr)
        state->uncaught = uncaught; // the destination's life, not the source's
    other.handle = nullptr;
    other.bufferSize = 0;
    return *this;
}

// A writer destroyed while an exception unwinds the stack through its scope
// was left half done: its archive is abandoned, never committed. Otherwise
// the destructor finishes it as close() does, and has no one to tell.
duVovOrara::~duVovOrara() {
    if (state != nullptr && std::uncaught_exceptions() > state->uncaught)
        (void)duVovOrara::abandon();
    else
        (void)duVovOrara::close();
}

bool duVovOrara::is_open() {
    return handle != nullptr;
}

bool duVovOrara::close() {
    if (!is_open())
        return report(state.get(), reason::closed);
    state->deflater.reset();
    state->pool.reset();
    // minizip releases the handle whether or not zipClose succeeds.
    const int result = zipClose(handle, nullptr);
    handle = nullptr;
    const Refusal outcome = endTransaction(state->transaction, result == ZIP_OK, true);
    return report(state.get(), outcome.why, outcome.error);
}

bool duVovOrara::abandon() {
    if (!is_open())
        return report(state.get(), reason::closed);
    state->deflater.reset();
    state->pool.reset();
    state->transaction.discard = true;
    const int result = zipClose(handle, nullptr);
    handle = nullptr;
    const Refusal outcome = endTransaction(state->transaction, result == ZIP_OK, false);
    return report(state.get(), outcome.why, outcome.error);
}

doRaz::reason duVovOrara::lastReason() {
    return state != nullptr ? state->last : reason::closed;
}

int duVovOrara::lastSystemError() {
    return state != nullptr ? state->systemError : 0;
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
        state->pool.reset();
    state->threads = threads;
}

static_assert(duVovOrara::create == APPEND_STATUS_CREATE &&
                  duVovOrara::createAfter == APPEND_STATUS_CREATEAFTER &&
                  duVovOrara::addInZip == APPEND_STATUS_ADDINZIP,
              "append_status values are handed to zipOpen unchanged");
