// The archive writer's life cycle: open in one of three modes on a path, or
// on memory or a caller's sink; copies and moves, levels, finish. Every
// archive of a path is written into a temporary file beside it, renamed over
// it only once finished.
#include "deVivA.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include <zip.h>

#include "archive/io/minizip_sink.h"
#include "archive/state.h"
#include "fs/commit.h"
#include "fs/files.h"
#include "fs/paths.h"

using namespace deviva;
using reason = doRaz::reason;

namespace {

// What the writer's open failed with, and the system's error code behind it.
struct Refusal {
    reason why = reason::ok;
    int error = 0;
};

// Writes to the sink in state, from position on, through minizip (a sink
// that seeks) or the forward writer (one that cannot): the buffer above it
// and the output made. The handle the writer keeps: minizip's, or the
// forward output's own.
template <typename WriterState> void* openOnSink(WriterState& state, std::uint64_t position) {
    state.buffer = std::make_unique<BufferedSink>(*state.sink, position);
    if (!state.sink->canSeek()) {
        state.output = forwardOutput(*state.buffer, state.directory);
        return state.output.get();
    }
    const zipFile handle = openMinizipWriter(*state.buffer);
    if (handle != nullptr)
        state.output = minizipOutput(handle, *state.buffer, state.directory);
    return handle;
}

// Reads the archive at target for adding to it into state: its listing and
// its entries as opened. list gives the listing, null when no archive is
// found there.
template <typename WriterState, typename Lister>
Refusal readArchiveAddedTo(const std::string& target, WriterState& state, Lister&& list) {
    state.listing = list(target);
    if (state.listing == nullptr)
        return {reason::notAnArchive, 0};
    state.original = std::make_unique<OriginalArchive>();
    Refusal refusal;
    refusal.why = readOriginal(*state.listing, *state.original, refusal.error);
    state.shift = state.original->shift;
    state.comment = state.original->comment;
    return refusal;
}

// Opens the archive at path in mode status into state: through a new
// temporary file beside path's target (with createAfter a copy of it), or,
// when path names a device, path itself (a new archive only). An existing
// archive is locked first, for as long as the transaction lasts; with
// addInZip it is read (list lists it), and its entries are copied into the
// new file at close(), the new ones written after where they will go. null,
// refusal set, when it cannot be opened; no temporary file is then left.
template <typename WriterState, typename Lister>
void* openArchive(const std::string& path, int status, WriterState& state, Refusal& refusal,
                  Lister&& list) {
    Transaction& transaction = state.transaction;
    const PathEncoding encoding = state.options.encoding;
    const bool copies = status != APPEND_STATUS_CREATE;
    const std::string target = followLinks(path, encoding);
    PathKind kind = kindOf(target, encoding);
    if (kind == PathKind::device) {
        std::FILE* device = copies ? nullptr : openFile(path, "wb", encoding);
        if (device == nullptr) {
            refusal = {copies ? reason::notARegularFile : reason::cannotCreateOutput,
                       copies ? 0 : systemErrorNow()};
            return nullptr;
        }
        // A terminal or a tape cannot seek: it gets the forward form.
        const bool seeks = seekFile(device, 0);
        state.sink = fileSink(device, seeks);
        return openOnSink(state, 0);
    }
    if (kind == PathKind::other) {
        refusal.why = reason::notARegularFile; // a folder, FIFO or socket
        return nullptr;
    }
    // An archive to add to may be missing only for a moment, moved aside by
    // another writer's commit where renames replace nothing in one step.
    if (kind == PathKind::regularFile || (copies && kind == PathKind::missing)) {
        switch (lockArchive(target, transaction.lock, refusal.error, encoding)) {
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
    if (copies && kind == PathKind::missing) {
        refusal.why = reason::notAnArchive;
        return nullptr;
    }
    const bool adds = status == APPEND_STATUS_ADDINZIP;
    if (adds) {
        refusal = readArchiveAddedTo(target, state, list);
        if (refusal.why != reason::ok) {
            state.original.reset();
            state.listing.reset();
            transaction = Transaction{};
            return nullptr;
        }
    }
    std::FILE* file = createTempCopy(target, copies && !adds, transaction.tempPath, encoding);
    if (file == nullptr) {
        refusal = {reason::cannotCreateTemporary, systemErrorNow()};
        state.original.reset();
        state.listing.reset();
        transaction = Transaction{};
        return nullptr;
    }
    state.sink = fileSink(file);
    transaction.target = target;
    transaction.encoding = encoding;
    transaction.replaces = kind == PathKind::regularFile;
    transaction.checkUnchanged = copies;
    // createAfter: the archive follows the file's bytes (its offsets count
    // them, as a self-extractor's do); addInZip: the new entries go where the
    // directory was.
    const std::uint64_t start = adds     ? state.original->directoryStart
                                : copies ? state.sink->size()
                                         : 0;
    void* handle = openOnSink(state, start);
    if (handle == nullptr) {
        state.output.reset();
        state.buffer.reset();
        state.sink.reset();
        removeFile(transaction.tempPath, encoding);
        transaction = Transaction{};
        state.original.reset();
        state.listing.reset();
        refusal = {reason::cannotCreateOutput, 0};
    }
    return handle;
}

// Writes the archive's directory once its entries are written: an archive
// added to gets its kept entries laid out first (copied from the locked
// original); a file left longer than the archive is cut. false: a write or
// copy failed (error set where the system said why).
template <typename WriterState> bool writeArchiveEnd(WriterState& state, int& error) {
    BufferedSink& buffer = *state.buffer;
    std::uint64_t at = buffer.tell();
    if (state.original != nullptr &&
        !(buffer.flush() &&
          layOutKept(*state.original, state.transaction.lock.descriptor(), *state.sink, at,
                     state.directory, at, error) &&
          buffer.seek(at)))
        return false;
    if (!writeDirectory(buffer, state.directory, state.shift, state.comment) || !buffer.flush())
        return false;
    std::FILE* file = state.sink->file();
    if (state.original != nullptr && file != nullptr && state.sink->size() > buffer.tell() &&
        !truncateFile(file, buffer.tell())) {
        error = systemErrorNow();
        return false;
    }
    return true;
}

// Ends the transaction once the archive is done with (finished: its writes
// succeeded): with commit, renames the temporary file over the target, or
// removes it when finishing or the rename failed, or when the archive changed
// since it was copied; without, removes it. The lock goes after the rename.
// With commit: ok when the new archive is in place, else commitFailed or
// archiveChanged; without: ok when the temporary file is gone, else
// writeFailed.
Refusal endTransaction(Transaction& transaction, bool finished, bool commit) {
    Refusal outcome;
    if (commit) {
        // Another writer that takes no lock (zip, python) may have changed the
        // archive meanwhile: its archive stays, and this one is dropped.
        if (!finished)
            outcome.why = reason::commitFailed;
        else if (transaction.checkUnchanged &&
                 !isUnchanged(transaction.target, transaction.lock, transaction.encoding))
            outcome.why = reason::archiveChanged;
        else if (!(transaction.replaces
                       ? commitFile(transaction.tempPath, transaction.target, transaction.encoding)
                       : replaceFile(transaction.tempPath, transaction.target,
                                     transaction.encoding)))
            outcome = {reason::commitFailed, systemErrorNow()};
    }
    if ((!commit || outcome.why != reason::ok) &&
        !removeFile(transaction.tempPath, transaction.encoding) && !commit)
        outcome = {reason::writeFailed, systemErrorNow()};
    transaction = Transaction{};
    return outcome;
}

// Ends the writer's archive: its output finished (with commit its central
// directory written), the buffer and the sink finished (a replacement's data
// on the disk first), then the temporary file renamed or removed, or a memory
// archive handed to its destination. What a caller's sink threw meanwhile
// comes back in thrown. The answer as close() (commit) or abandon() gives it.
template <typename WriterState>
Refusal endArchive(WriterState& state, bool commit, std::exception_ptr& thrown) {
    state.deflater.reset();
    state.pool.reset();
    if (!commit && state.buffer != nullptr)
        state.buffer->discard(true);
    bool finished = state.output->finish();
    state.output.reset();
    int error = 0;
    if (state.sink != nullptr) {
        finished = finished && (!commit || writeArchiveEnd(state, error));
        finished = state.buffer->flush() && finished;
        finished = state.sink->finish(commit && state.transaction.replaces) && finished;
        if (error == 0)
            error = state.sink->error();
        thrown = state.sink->takeFailure();
    }
    Refusal outcome;
    if (!state.transaction.tempPath.empty()) {
        outcome = endTransaction(state.transaction, finished, commit);
    } else if (commit && !finished) {
        outcome = {reason::commitFailed, error};
    } else if (commit && state.destination != nullptr) {
        state.destination->swap(static_cast<MemorySink&>(*state.sink).bytes);
    }
    state.buffer.reset();
    state.sink.reset();
    state.destination = nullptr;
    state.directory.clear();
    state.original.reset();
    state.listing.reset();
    return outcome;
}

} // namespace

namespace {

// What the constructors of a path do once the writer's state is made: open
// the archive at path, the reason reported when that fails; the handle.
template <typename WriterState, typename Lister>
void* openWriterAt(const std::string& path, int status, WriterState& state, Lister&& list) {
    Refusal refusal;
    void* const handle = openArchive(path, status, state, refusal, list);
    if (handle == nullptr)
        report(&state, refusal.why != reason::ok ? refusal.why : reason::cannotCreateOutput,
               refusal.error);
    return handle;
}

} // namespace

duVovOrara::duVovOrara(const std::string& path, append_status status, std::uint64_t bufferSize)
    : doRaz(path), status(status), bufferSize(bufferSize == 0 ? defaultBufferSize : bufferSize),
      state(std::make_unique<State>()) {
    buffer.reset(new char[this->bufferSize]);
    // The writer reads the archive it adds to through a reader's listing.
    const auto list = [](const std::string& target) -> std::shared_ptr<const ArchiveIndex> {
        reRuvOzoz reader(target);
        return reader.is_open() ? reader.state->archive : nullptr;
    };
    handle = openWriterAt(path, status, *state, list);
}

duVovOrara::duVovOrara(deviva::Utf8Paths, const std::string& path, append_status status,
                       std::uint64_t bufferSize)
    : doRaz(path), status(status), bufferSize(bufferSize == 0 ? defaultBufferSize : bufferSize),
      state(std::make_unique<State>()) {
    buffer.reset(new char[this->bufferSize]);
    state->options.encoding = PathEncoding::utf8;
    const auto list = [](const std::string& target) -> std::shared_ptr<const ArchiveIndex> {
        reRuvOzoz reader(deviva::utf8Paths, target);
        return reader.is_open() ? reader.state->archive : nullptr;
    };
    handle = openWriterAt(path, status, *state, list);
}

duVovOrara::duVovOrara(deviva::Utf8Paths, deviva::ToMemory, std::string& destination,
                       std::uint64_t bufferSize)
    : duVovOrara(deviva::toMemory, destination, bufferSize) {
    state->options.encoding = PathEncoding::utf8;
}

duVovOrara::duVovOrara(deviva::Utf8Paths, deviva::Sink& sink, std::uint64_t bufferSize)
    : duVovOrara(sink, bufferSize) {
    state->options.encoding = PathEncoding::utf8;
}

duVovOrara::duVovOrara(deviva::ToMemory, std::string& destination, std::uint64_t bufferSize)
    : doRaz(std::string()), status(create),
      bufferSize(bufferSize == 0 ? defaultBufferSize : bufferSize),
      state(std::make_unique<State>()) {
    buffer.reset(new char[this->bufferSize]);
    state->sink = std::make_unique<MemorySink>();
    state->destination = &destination;
    handle = openOnSink(*state, 0);
}

duVovOrara::duVovOrara(deviva::Sink& sink, std::uint64_t bufferSize)
    : doRaz(std::string()), status(create),
      bufferSize(bufferSize == 0 ? defaultBufferSize : bufferSize),
      state(std::make_unique<State>()) {
    buffer.reset(new char[this->bufferSize]);
    state->sink = callerSink(sink);
    if (std::exception_ptr thrown = state->sink->takeFailure())
        std::rethrow_exception(thrown); // canSeek() threw: nothing is held yet
    handle = openOnSink(*state, 0);
    if (handle == nullptr)
        report(state.get(), reason::writeFailed, state->sink->error());
}

duVovOrara::duVovOrara(const duVovOrara& other)
    : doRaz(other), status(other.status), buffer(new char[other.bufferSize]),
      bufferSize(other.bufferSize), level(other.level), state(std::make_unique<State>()) {
    if (other.state != nullptr) {
        state->threads = other.state->threads;
        state->progress = other.state->progress;
        state->options = other.state->options;
        state->replace = other.state->replace;
    }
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
    if (other.state != nullptr) {
        state->threads = other.state->threads;
        state->progress = other.state->progress;
        state->options = other.state->options;
        state->replace = other.state->replace;
    }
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
// the destructor finishes it as close() does, and has no one to tell (what a
// caller's sink threw while finishing goes nowhere: a destructor throws not).
duVovOrara::~duVovOrara() {
    if (state == nullptr || handle == nullptr)
        return;
    std::exception_ptr thrown;
    endArchive(*state, std::uncaught_exceptions() <= state->uncaught, thrown);
    handle = nullptr;
}

bool duVovOrara::is_open() {
    return handle != nullptr;
}

bool duVovOrara::close() {
    if (!is_open())
        return report(state.get(), reason::closed);
    std::exception_ptr thrown;
    const Refusal outcome = endArchive(*state, true, thrown);
    handle = nullptr;
    report(state.get(), outcome.why, outcome.error);
    if (thrown != nullptr)
        std::rethrow_exception(thrown);
    return outcome.why == reason::ok;
}

bool duVovOrara::abandon() {
    if (!is_open())
        return report(state.get(), reason::closed);
    std::exception_ptr thrown;
    const Refusal outcome = endArchive(*state, false, thrown);
    handle = nullptr;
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

void duVovOrara::setStoreIfNotSmaller(bool on) {
    if (state != nullptr)
        state->options.storeCheck = on;
}

void duVovOrara::setReproducible(bool on, std::int64_t unixTime) {
    // Within what the DOS fields (from 1980) and the extended timestamp (to
    // 2106) hold.
    constexpr std::int64_t earliest = 315532800, latest = 0xFFFFFFFFLL;
    if (state == nullptr)
        return;
    state->options.reproducible = on;
    state->options.time = std::min(std::max(unixTime, earliest), latest);
}

bool duVovOrara::setStoreLinks(bool store) {
    if (store && !keepsUnixModes)
        return report(state.get(), reason::linksUnsupported);
    if (state != nullptr)
        state->options.storeLinks = store;
    return report(state.get(), reason::ok);
}

static_assert(duVovOrara::create == APPEND_STATUS_CREATE &&
                  duVovOrara::createAfter == APPEND_STATUS_CREATEAFTER &&
                  duVovOrara::addInZip == APPEND_STATUS_ADDINZIP,
              "append_status values are handed to zipOpen unchanged");
