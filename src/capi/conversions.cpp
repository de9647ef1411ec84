// The arguments of the C interface made C++ ones, and the blocks it hands out.
#include "capi/conversions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fs/paths.h"

namespace deviva::capi {

namespace {

// A block of size bytes from malloc, so that deviva_free (free) frees it.
void* allocate(std::size_t size) {
    // malloc(0) may return null, which the next test would take for a lack of memory, so an empty
    // request asks for one byte.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

} // namespace

std::string bytesOf(const char* text, std::size_t length) {
    if (text == nullptr)
        return std::string();
    // An explicit length keeps zero bytes inside the text; DEVIVA_STRLEN needs a terminated text,
    // as the constructor searches for its end.
    return length == DEVIVA_STRLEN ? std::string(text) : std::string(text, length);
}

std::string pathOf(const char* path) {
    return path != nullptr ? std::string(path) : std::string();
}

char* handOutCopy(const std::string& bytes) {
    char* block = static_cast<char*>(allocate(bytes.size() + 1));
    std::memcpy(block, bytes.data(), bytes.size());
    block[bytes.size()] = '\0';
    return block;
}

void handOut(const std::string& bytes, char** block, std::size_t* length) {
    // The copy comes before the length: when it throws, neither output has been changed.
    if (block != nullptr)
        *block = handOutCopy(bytes);
    if (length != nullptr)
        *length = bytes.size();
}

void handOut(const std::vector<deviva::EntryResult>& results, deviva_entry_result** block,
             std::size_t* count) {
    // The count is set even when no block is wanted, and before the allocation that may throw.
    if (count != nullptr)
        *count = results.size();
    if (block == nullptr)
        return;
    // One block holds the array and then all the strings, so a single deviva_free releases
    // everything. The 2 added per result is for the two terminators: name "ab" with path "x" takes
    // 2 + 1 + 2 = 5 bytes after the structures.
    std::size_t size = results.size() * sizeof(deviva_entry_result);
    for (const deviva::EntryResult& r : results)
        size += r.name.size() + r.path.size() + 2;
    auto* out = static_cast<deviva_entry_result*>(allocate(size));
    // The text starts right behind the last structure; chars need no alignment, so no padding is
    // counted.
    char* text = reinterpret_cast<char*>(out + results.size());
    // Copies s to the free position and returns where it starts. text is captured by reference, so
    // each call moves it past the terminator; the calls must copy just the strings summed above,
    // or they would run past the block.
    const auto place = [&text](const std::string& s) {
        char* at = text;
        std::memcpy(at, s.data(), s.size());
        at[s.size()] = '\0';
        text += s.size() + 1;
        return at;
    };
    for (std::size_t i = 0; i < results.size(); ++i) {
        const deviva::EntryResult& r = results[i];
        deviva_entry_result& o = out[i];
        o.position = r.position;
        o.name = place(r.name);
        o.name_length = r.name.size();
        o.path = place(r.path);
        o.path_length = r.path.size();
        o.reason = static_cast<int>(r.reason);
        o.system_error = r.systemError;
    }
    *block = out;
}

deviva::ExtractOptions optionsOf(const deviva_extract_options* options) {
    deviva::ExtractOptions out;
    if (options == nullptr)
        return out;
    // The one inverted flag: DEVIVA_FLAT set means keepPath false, so flags of 0 keep the paths.
    out.keepPath = (options->flags & DEVIVA_FLAT) == 0;
    out.overwriteNewer = (options->flags & DEVIVA_OVERWRITE_NEWER) != 0;
    out.overwriteOlder = (options->flags & DEVIVA_OVERWRITE_OLDER) != 0;
    out.skipUnchanged = (options->flags & DEVIVA_SKIP_UNCHANGED) != 0;
    out.links = (options->flags & DEVIVA_LINKS) != 0;
    out.threads = options->threads;
    // A null select ignores select_count; a null element becomes an empty string through pathOf
    // and still takes its place in the list.
    if (options->select != nullptr)
        for (std::size_t i = 0; i < options->select_count; ++i)
            out.select.push_back(pathOf(options->select[i]));
    return out;
}

void describe(const reRuvOzoz::EntryInfo& info, deviva_entry_info& out) {
    out = deviva_entry_info{};
    // The name pointers are borrowed, not copied: they hold only while info lives and its strings
    // stay unchanged, and must not go to deviva_free.
    out.name = info.name.c_str();
    out.name_length = info.name.size();
    out.utf8_name = info.utf8Name.c_str();
    out.utf8_name_length = info.utf8Name.size();
    out.position = info.position;
    out.size = info.size;
    out.compressed_size = info.compressedSize;
    out.crc = info.crc;
    out.method = info.method;
    out.flags = info.flags;
    out.version_made_by = info.versionMadeBy;
    out.external_attributes = info.externalAttributes;
    out.local_header_offset = info.localHeaderOffset;
    out.time = deviva_date_time{info.time.year, info.time.month,  info.time.day,
                                info.time.hour, info.time.minute, info.time.second};
    out.unix_time = info.unixTime;
    out.has_unix_time = info.hasUnixTime ? 1 : 0;
    // The objects of this interface extract by the UTF-8 name.
    out.is_directory = endsInSeparator(info.utf8Name, PathEncoding::utf8) ? 1 : 0;
    out.is_encrypted = info.isEncrypted() ? 1 : 0;
    out.has_data_descriptor = info.hasDataDescriptor() ? 1 : 0;
    out.has_utf8_name = info.hasUtf8Name() ? 1 : 0;
    out.host_system = info.hostSystem();
    out.unix_mode = info.unixMode();
    out.is_symbolic_link = info.isSymbolicLink() ? 1 : 0;
}

} // namespace deviva::capi
