// What the archive classes keep beyond their handle, name list, buffer and
// level: behind one pointer, so that it can grow without changing the
// classes' layout.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
};

} // namespace deviva

struct reRuvOzoz::State {
    // The name index: {hash of the name, central directory offset, entry
    // number} of every listed entry, by bucket of the hash, then in archive
    // order; bucket b is index[buckets[b]] up to index[buckets[b + 1]].
    // Lookups confirm the name against the archive.
    std::vector<std::array<std::uint64_t, 3>> index;
    std::vector<std::uint64_t> buckets;
};

struct duVovOrara::State {
    // zlib's deflate state, kept from entry to entry; null until used.
    void* deflater = nullptr;
    deviva::Transaction transaction;
};

namespace deviva {

// Frees the writer's deflater held in slot (if any) and clears the slot.
void releaseDeflater(void*& slot);

} // namespace deviva
