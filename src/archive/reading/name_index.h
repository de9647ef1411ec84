// The reader's name index: a name's key under the reader's own key, and the
// bucket that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/siphash.h"

namespace deviva {

// The key of a name in the reader's index, under the reader's own key.
inline std::uint64_t hashName(const HashKey& key, const std::string& name) {
    return sipHash24(key, name.data(), name.size());
}

// The bucket of the index that holds a name's hash. bucketCount > 0.
inline std::uint64_t bucketOf(std::uint64_t hash, std::uint64_t bucketCount) {
    return hash % bucketCount;
}

} // namespace deviva
