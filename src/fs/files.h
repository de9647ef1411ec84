// Files: a reader's archive held open for reads at any offset, the sources of
// the writer, files opened by path, their sizes and positions, the system's
// error codes and its random bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "fs/paths.h"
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
// whole seconds since 1970 UTC; on Windows also its last-write, last-access
// and creation times as NTFS keeps them (100-nanosecond units since 1601).
struct SourceStatus {
    voDateTime time;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;
    std::int64_t unixTime = 0;
    bool hasNtfsTimes = false;
    std::uint64_t ntfsTimes[3] = {}; // last write, last access, creation
};

// Reads the symbolic link at path itself (not what it names): its target
// into target and its own status (mode S_IFLNK with its bits, times, size
// the target's length). false: no link there, or it cannot be read; always
// on Windows.
bool readLinkSource(const std::string& path, std::string& target, SourceStatus& status,
                    PathEncoding encoding = PathEncoding::ansi);

// Opens path for binary reading when it is a regular file, and reads the
// opened file's status: one open and one status call, so that all of it
// describes the same file. The open does not block (a FIFO without a writer,
// a device). false, file null, status untouched: path is missing or
// unreadable, or no regular file (a directory, FIFO, socket, device).
bool openSourceFile(const std::string& path, FilePtr& file, SourceStatus& status,
                    PathEncoding encoding = PathEncoding::ansi);

// Asks the system to back the whole pages of [data, data + size) with huge
// pages where it can (Linux's transparent huge pages): touching a large new
// buffer for the first time then costs a fraction of its page faults. Advice
// only; elsewhere nothing.
void adviseLargeBuffer(void* data, std::size_t size);

// A file held open for reading at any offset, from any thread at once
// (POSIX: a descriptor and pread; Windows: a C runtime descriptor over a
// handle, read with ReadFile at an offset). It owns what it holds and
// releases it once.
class ReadOnlyFile {
  public:
    ReadOnlyFile() = default;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();
    bool isOpen() const { return handle != invalid; }
    // The descriptor.
    std::intptr_t native() const { return handle; }
    void reset(std::intptr_t held);

  private:
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle = invalid;
};

// How an open of an existing file ended.
enum class OpenOutcome { opened, missing, refused, notRegular };

// Opens the file at path for reading without blocking (a FIFO without a
// writer, a device) and keeps it only when it is a regular file. On Windows it
// is shared for reading, writing and deletion, so that a file renamed over it
// meanwhile replaces it. error: the system's error code when not opened (0
// for notRegular).
OpenOutcome openForReading(const std::string& path, ReadOnlyFile& file, int& error,
                           PathEncoding encoding = PathEncoding::ansi);

// Reads n bytes at offset of file into into, the call repeated until all are
// there. false: a read failed (error: the system's code) or the file ended
// first (error 0).
bool readFileAt(const ReadOnlyFile& file, std::uint64_t offset, void* into, std::size_t n,
                int& error);

// The size of an open file; false when it cannot be told (error set).
bool fileSizeOf(const ReadOnlyFile& file, std::uint64_t& size, int& error);

// The system's error code of the last failed call of this thread: errno, on
// Windows GetLastError().
int systemErrorNow();

// Opens path with the C runtime's mode ("rb", "r+b", "wb"). null on failure.
std::FILE* openFile(const std::string& path, const char* mode,
                    PathEncoding encoding = PathEncoding::ansi);

// What is found at a path, links followed (on Windows a path that does not
// convert in its encoding: missing): a character device (on Windows
// anything that exists but tells no attributes), or something else that is
// no regular file (a folder, FIFO, socket, block device).
enum class PathKind { missing, regularFile, device, other };
PathKind kindOf(const std::string& path, PathEncoding encoding = PathEncoding::ansi);

} // namespace deviva
