// What the archive classes keep beyond their handle, name list, buffer and
// level: behind one pointer, so that it can grow without changing the
// classes' layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "archive/io/sink.h"
#include "archive/io/source.h"
#include "archive/reading/directory.h"
#include "archive/siphash.h"
#include "archive/writing/layout.h"
#include "archive/writing/writing.h"
#include "deVivA.h"
#include "fs/commit.h"

namespace deviva {

// A reader's archive once listed: where its bytes come from, where its
// directory lies, and by position each entry's central record and the offset
// its data must end by; the name index. Made by the constructor, never
// changed afterwards, and shared by the reader's copies, which may read it
// from other threads.
struct ArchiveIndex {
    std::shared_ptr<ArchiveSource> source;
    DirectoryEnd end;
    // The name index: {hash of the name, central record offset (as stored),
    // entry number} of every listed entry, by bucket of the hash, then in
    // archive order; bucket b is index[buckets[b]] up to index[buckets[b + 1]].
    // Lookups confirm the name against the archive.
    std::vector<std::array<std::uint64_t, 3>> index;
    std::vector<std::uint64_t> buckets;
    // The key of the index's hash, drawn at random for each archive opened.
    HashKey key{};
    // The central record's offset (as stored) of every listed entry, by
    // position.
    std::vector<std::uint64_t> records;
    // By position, the file offset by which the entry's data must end: the
    // next local header after its own, or the central directory; its own
    // header's offset when another entry shares that header.
    std::vector<std::uint64_t> dataLimits;
    // Whether the listing reached the directory's stated end and count.
    bool complete = false;
};

// The details of the entry at position (below records.size()), its record's
// bytes in record: ok; damagedEntry (no record there, or a damaged zip64
// field); readFailed (error set). Reads only the source: safe on any thread.
doRaz::reason readEntryAt(const ArchiveIndex& archive, std::uint64_t position, std::string& record,
                          reRuvOzoz::EntryInfo& out, int& error);
// The same for the first listed entry of that stored name: noSuchEntry when
// there is none.
doRaz::reason findEntryNamed(const ArchiveIndex& archive, const std::string& name,
                             std::string& record, reRuvOzoz::EntryInfo& out, int& error);

// Where the data of the entry (its record and details as read by the two
// above) begins, through locateData with its data limit.
doRaz::reason locateEntryData(const ArchiveIndex& archive, const std::string& record,
                              const reRuvOzoz::EntryInfo& entry, std::uint64_t& dataStart,
                              int& error);

} // namespace deviva

struct reRuvOzoz::State {
    // The reason for the last call's answer, and the system's error code
    // behind it (0 when none).
    doRaz::reason last = doRaz::reason::ok;
    int systemError = 0;
    // The archive as listed (shared with copies, never changed once listed);
    // null while the reader is closed.
    std::shared_ptr<deviva::ArchiveIndex> archive;
    // Held while the reader is open: its entry streams watch it, and answer
    // closed once it is gone.
    std::shared_ptr<const bool> alive;
    // The caller's progress (setProgress), not owned; null: none.
    deviva::Progress* progress = nullptr;
    // Whether copyFromZip makes symbolic links of link entries (setLinks).
    bool links = false;
    // How its paths read (deviva::utf8Paths), and so which name an
    // extracted entry's file takes: the stored one, or the UTF-8 form.
    deviva::PathEncoding encoding = deviva::PathEncoding::ansi;
};

namespace deviva {

// An archive being written into a temporary file, which close() renames over
// target (the archive's path with its links followed). tempPath is empty
// while the writer is closed, and for writers of no file (memory, a sink, a
// device written in place).
struct Transaction {
    std::string tempPath;
    std::string target;
    // How the two paths read.
    PathEncoding encoding = PathEncoding::ansi;
    // A file was there to replace: its replacement is flushed to the disk
    // before the rename, and the directory after it.
    bool replaces = false;
    // The lock on the archive replaced (none for a new one), and whether the
    // commit checks that the archive did not change since it was copied.
    ArchiveLock lock;
    bool checkUnchanged = false;
};

} // namespace deviva

struct duVovOrara::State {
    // The reason for the last call's answer, and the system's error code
    // behind it (0 when none).
    doRaz::reason last = doRaz::reason::ok;
    int systemError = 0;
    // zlib's deflate state, kept from entry to entry; null until used.
    deviva::DeflaterSlot deflater;
    deviva::Transaction transaction;
    // Where the archive's bytes go (null for a device, which minizip writes
    // in place), the buffer above it, and the output the entries go through
    // (null while closed); destroyed in the reverse order.
    std::unique_ptr<deviva::ArchiveSink> sink;
    std::unique_ptr<deviva::BufferedSink> buffer;
    std::unique_ptr<deviva::EntryOutput> output;
    // A memory writer's destination: the archive goes there when it is done.
    std::string* destination = nullptr;
    // The central directory written at close(): each entry written, in order
    // (an archive added to gets its kept entries put first then).
    std::vector<deviva::DirectoryEntry> directory;
    // Bytes before the archive that its offsets do not count (createAfter:
    // the file's), and the archive's comment.
    std::uint64_t shift = 0;
    std::string comment;
    // With addInZip, the archive as opened (its entries and the edits to
    // them) and its listing, which holds it open for reading; null otherwise.
    std::unique_ptr<deviva::OriginalArchive> original;
    std::shared_ptr<const deviva::ArchiveIndex> listing;
    // setReplace: added entries replace those of the archive as opened that
    // have their names.
    bool replace = false;
    // setStoreIfNotSmaller, setReproducible, setStoreLinks.
    deviva::WriterOptions options;
    // How many threads may deflate an entry (setThreads), and the pool of
    // workers that do it when more than one: null until a parallel entry
    // starts it, ended by close(), abandon(), the destructor and a failed
    // parallel entry.
    std::size_t threads = 1;
    deviva::PoolSlot pool;
    // Exceptions in flight when the writer was made: a destructor that finds
    // more abandons the archive (the stack unwinds past a half-done writer).
    int uncaught = std::uncaught_exceptions();
    // The caller's progress (setProgress), not owned; null: none.
    deviva::Progress* progress = nullptr;
};

namespace deviva {

// Declared first in an adding call of writer: when the call ends, what a
// caller's sink threw meanwhile (the write then failed) goes on from there,
// the writer abandoned first so that it holds nothing. It watches the
// writer's sink slot: the call may have abandoned the writer already.
class ThrowSinkFailure {
  public:
    ThrowSinkFailure(duVovOrara& writer, const std::unique_ptr<ArchiveSink>& sink)
        : writer(writer), sink(sink) {}
    ThrowSinkFailure(const ThrowSinkFailure&) = delete;
    ThrowSinkFailure& operator=(const ThrowSinkFailure&) = delete;
    ~ThrowSinkFailure() noexcept(false) {
        if (sink == nullptr || std::uncaught_exceptions() != 0)
            return;
        if (std::exception_ptr thrown = sink->takeFailure()) {
            (void)writer.abandon();
            std::rethrow_exception(thrown);
        }
    }

  private:
    duVovOrara& writer;
    const std::unique_ptr<ArchiveSink>& sink;
};

// With setReplace, removes the entries of the archive as opened that are
// named name now: an entry of that name was just added.
template <typename WriterState> void replaceNamed(WriterState& state, const std::string& name) {
    if (state.replace && state.original != nullptr)
        for (const std::size_t i : state.original->current(name))
            state.original->entries[i].removed = true;
}

// Records r as the last call's reason of the object owning state (none in a
// moved-from object), with the system's error code behind it (0: none), and
// answers whether it is a success.
template <typename State> bool report(State* state, doRaz::reason r, int systemError = 0) {
    if (state != nullptr) {
        state->last = r;
        state->systemError = r == doRaz::reason::ok || systemError < 0 ? 0 : systemError;
    }
    return r == doRaz::reason::ok;
}

} // namespace deviva
