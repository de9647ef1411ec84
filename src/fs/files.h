// Files opened within one call: the sources of the writer, files opened by
// path, their sizes and positions, and the system's random bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fs/times.h"

namespace deviva {

// Owns a FILE opened within one call and closes it on every path.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Fills key with random bits from the system's generator (getrandom;
// BCryptGenRandom on Windows). Where that fails, falls back to bits of the
// clock and of addresses, which are unpredictable enough to keep a hash table
// from being attacked blindly; false then.
bool drawRandomKey(std::array<std::uint64_t, 2>& key);

// Size in bytes of an open file; 0 when it cannot be told.
std::uint64_t fileSizeOf(std::FILE* file);

// Moves an open file's position to offset (64 bits on every platform).
// false: the seek failed.
bool seekFile(std::FILE* file, std::uint64_t offset);

// What a source of the writer is: its last-write time (local time as
// readFileTime gives it, milliseconds included), its size, its mode (file type
// and permission bits, as st_mode; 0 on Windows) and its last-write time in
// whole seconds since 1970 UTC.
struct SourceStatus {
    voDateTime time;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    std::int64_t unixTime = 0;
};

// Opens path for binary reading when it is a regular file, and reads the
// opened file's status: one open and one status call, so that all of it
// describes the same file. The open does not block (a FIFO without a writer,
// a device). false, file null, status untouched: path is missing or
// unreadable, or no regular file (a directory, FIFO, socket, device).
bool openSourceFile(const std::string& path, FilePtr& file, SourceStatus& status);

// Asks the system to back the whole pages of [data, data + size) with huge
// pages where it can (Linux's transparent huge pages): touching a large new
// buffer for the first time then costs a fraction of its page faults. Advice
// only; elsewhere nothing.
void adviseLargeBuffer(void* data, std::size_t size);

// Opens an existing file for binary reading. On Windows it is shared for
// reading, writing and deletion, so that a file renamed over it meanwhile
// replaces it.
std::FILE* openSharedForReading(const std::string& path);

// Opens path with the C runtime's mode ("rb", "r+b", "wb"). null on failure.
std::FILE* openFile(const std::string& path, const char* mode);

// What is found at a path, links followed (on Windows a path that does not
// convert in the ANSI code page: missing).
enum class PathKind { missing, regularFile, other };
PathKind kindOf(const std::string& path);

} // namespace deviva
