// What the archive classes keep beyond their handle, name list, buffer and
// level: behind one pointer, so that it can grow without changing the
// classes' layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/siphash.h"
#include "deVivA.h"

namespace deviva {

// An archive being written into a temporary file, which close() renames over
// target (the archive's path with its links followed). tempPath is empty
// while the writer is closed, and for a path that names no regular file (a
// device), which is written in place.
struct Transaction {
    std::string tempPath;
    std::string target;
    // The temporary file, opened by the writer and handed to minizip as its
    // stream; null once minizip has closed it.
    std::FILE* file = nullptr;
    // A file was there to replace: its replacement is flushed to the disk
    // before the rename, and the directory after it.
    bool replaces = false;
    // Set by abandon(): minizip's last writes are dropped.
    bool discard = false;
    // The bytes minizip wrote that are not in the file yet: they belong at
    // pendingStart on, and minizip's position is pendingStart + pendingAt.
    std::vector<char> pending;
    std::uint64_t pendingStart = 0;
    std::size_t pendingAt = 0;
    // A write to the file failed: every later write, seek and the close fail.
    bool failed = false;
};

} // namespace deviva

struct reRuvOzoz::State {
    // The reason for the last call's answer.
    doRaz::reason last = doRaz::reason::ok;
    // The name index: {hash of the name, central directory offset, entry
    // number} of every listed entry, by bucket of the hash, then in archive
    // order; bucket b is index[buckets[b]] up to index[buckets[b + 1]].
    // Lookups confirm the name against the archive.
    std::vector<std::array<std::uint64_t, 3>> index;
    std::vector<std::uint64_t> buckets;
    // The key of the index's hash, drawn at random for each reader (a copy
    // shares it, with the index).
    deviva::HashKey key{};

    // The archive's stream (reRuvOzoz.cpp's), which minizip reads through
    // too; set when minizip opens it, and never copied with the rest.
    void* stream = nullptr;
    // Bytes in the file before the archive (one written after other data):
    // stored offsets lie this much further on in the file.
    std::uint64_t shift = 0;
    // The central record's offset (as stored) of every listed entry, by
    // position.
    std::vector<std::uint64_t> records;
    // By position, the offset (as minizip sees the file) by which the
    // entry's data must end: the next local header after its own, or the
    // central directory; its own header's offset when another entry shares
    // that header.
    std::vector<std::uint64_t> dataLimits;
    // Whether the listing reached the directory's stated end and count.
    bool complete = false;
    // The bytes of the central record last read for details.
    std::string scratch;
};

struct duVovOrara::State {
    // The reason for the last call's answer.
    doRaz::reason last = doRaz::reason::ok;
    // zlib's deflate state, kept from entry to entry; null until used.
    void* deflater = nullptr;
    deviva::Transaction transaction;
    // How many threads may deflate an entry (setThreads), and the pool of
    // workers that do it when more than one: null until a parallel entry
    // starts it, ended by close(), abandon(), the destructor and a failed
    // parallel entry.
    std::size_t threads = 1;
    void* pool = nullptr;
};

namespace deviva {

// Records r as the last call's reason of the object owning state (none in a
// moved-from object) and answers whether it is a success.
template <typename State> bool report(State* state, doRaz::reason r) {
    if (state != nullptr)
        state->last = r;
    return r == doRaz::reason::ok;
}

// Frees the writer's deflater held in slot (if any) and clears the slot.
void releaseDeflater(void*& slot);
// Stops and joins the workers of the writer's pool held in slot (if any),
// frees it and clears the slot.
void releasePool(void*& slot);

// Reads of the reader's archive through its stream, beside minizip's own.
// Reads size bytes at offset in the file into. false: a seek or read failed,
// or the file ends first.
bool readArchive(void* stream, std::uint64_t offset, void* into, std::size_t size);
// Size of the archive's file; 0 when it cannot be told.
std::uint64_t archiveSize(void* stream);
// The place in the file of offset as minizip counts it (from the bytes the
// stream hides from it on, if any).
std::uint64_t fileOffsetOf(void* stream, std::uint64_t offset);

} // namespace deviva
