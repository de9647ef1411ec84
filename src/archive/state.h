// What the archive classes keep beyond their handle, name list, buffer and
// level: behind one pointer, so that it can grow without changing the
// classes' layout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "archive/siphash.h"
#include "deVivA.h"

struct reRuvOzoz::State {
    // The name index: {hash of the name, central directory offset, entry
    // number} of every listed entry, by bucket of the hash, then in archive
    // order; bucket b is index[buckets[b]] up to index[buckets[b + 1]].
    // Lookups confirm the name against the archive.
    std::vector<std::array<std::uint64_t, 3>> index;
    std::vector<std::uint64_t> buckets;
    // The key of the index's hash, drawn at random for each reader (a copy
    // shares it, with the index).
    deviva::HashKey key{};
};

struct duVovOrara::State {
    // zlib's deflate state, kept from entry to entry; null until used.
    void* deflater = nullptr;
};

namespace deviva {

// Frees the writer's deflater held in slot (if any) and clears the slot.
void releaseDeflater(void*& slot);

} // namespace deviva
