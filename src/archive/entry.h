// Reading the current entry of an open minizip reader: shared by the listing
// and by extraction.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <unzip.h>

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

// Reads the current entry's information and stored name, whatever its length.
// A name holding a zero byte ends there. name keeps its capacity between calls,
// so listing an archive grows it only for the longest name. false: minizip
// could not read the entry's header.
inline bool readCurrentEntry(unzFile handle, unz_file_info64& info, std::string& name) {
    name.resize(name.capacity() < 256 ? 256 : name.capacity());
    if (unzGetCurrentFileInfo64(handle, &info, &name[0], name.size(), nullptr, 0, nullptr, 0) !=
        UNZ_OK)
        return false;
    if (info.size_filename >= name.size()) {
        name.resize(info.size_filename + 1);
        if (unzGetCurrentFileInfo64(handle, &info, &name[0], name.size(), nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return false;
    }
    const auto stored = name.begin() + static_cast<std::ptrdiff_t>(info.size_filename);
    name.resize(static_cast<std::size_t>(std::find(name.begin(), stored, '\0') - name.begin()));
    return true;
}

} // namespace deviva
