// File times and paths: every file-system step of the archive classes other
// than reading and writing bytes. Internal to the library; nothing here is
// exported. paths.cpp holds the portable functions, posix.cpp and win32.cpp the
// platform's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace deviva {

// The separator that joins the directories this library builds.
#if defined(_WIN32)
inline constexpr char nativeSeparator = '\\';
#else
inline constexpr char nativeSeparator = '/';
#endif

// A local wall-clock date and time (the machine's time zone and daylight rules).
struct voDateTime {
    std::int32_t year;        // full year
    std::int32_t month;       // 1 to 12
    std::int32_t day;         // 1 to 31
    std::int32_t hour;        // 0 to 23
    std::int32_t minute;      // 0 to 59
    std::int32_t second;      // 0 to 59
    std::int32_t millisecond; // 0 to 999
};

// Owns a FILE opened within one call and closes it on every path.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Both '/' and '\' separate the components of paths and entry names.
inline bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// Whether path begins with a drive prefix: a letter and a colon.
inline bool hasDrivePrefix(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Whether t names a real calendar date and time (years 1601 to 30827).
bool isValidDateTime(const voDateTime& t);

// Last-write time of an existing file (not a directory) as local time,
// milliseconds included. false: no such file, or its times cannot be read;
// out is then untouched.
bool readFileTime(const std::string& path, voDateTime& out);

// Orders the last-write time of an existing file against time, exactly to the
// 100-nanosecond unit: result -1 when the file is older, 0 equal, +1 newer.
// false, result untouched: time is not a valid date, or the file cannot be
// opened for reading and writing (missing, read-only, a directory).
bool compareWithFileTime(const std::string& path, const voDateTime& time, int& result);

// Sets the file's last-write time (and its creation time where the platform
// has one) to time; the access time is kept. false, nothing changed: time is
// not a valid date, the file cannot be opened for reading and writing, or the
// platform refused.
bool stampFileTime(const std::string& path, const voDateTime& time);

// The same for a file open for writing, through its descriptor: call it after
// the last write (it flushes first). false as for stampFileTime.
bool stampOpenFile(std::FILE* file, const voDateTime& time);

// The final component of path: what follows the last '/' or '\' and a leading
// drive prefix ("C:"). Empty for a path ending in a separator.
std::string fileNameOf(const std::string& path);

// Creates every directory named by the leading components of path (all but
// the last, which is taken to be a file name), components separated by '/' or
// '\'. Leading separators are kept, so absolute paths work. Failures (an
// existing directory, a missing right) are ignored: the caller finds out when
// it opens the file. Always true.
bool createDirectories(const std::string& path);

// Creates one directory; false when it cannot (it may already exist).
bool makeDirectory(const std::string& path);

// The entry name as a path of this platform: on POSIX '\' becomes '/'.
std::string toNativeSeparators(std::string name);

// Whether anything (file, directory, link) exists at path.
bool pathExists(const std::string& path);

// Whether path is a regular file that can be opened for reading and writing.
bool isWritableFile(const std::string& path);

// Creates a new, uniquely named file in the directory of target and opens it
// for binary writing. A new file gets the permissions that fopen would give
// it; when target exists, the temporary file takes its mode. null on failure.
std::FILE* createTempFileBeside(const std::string& target, std::string& tempPath);

// Moves from over to, replacing a file at to atomically.
bool replaceFile(const std::string& from, const std::string& to);

// Size in bytes of an open file; 0 when it cannot be told.
std::uint64_t fileSizeOf(std::FILE* file);

// Writing an archive through a temporary file beside it, renamed over the
// archive once complete.

// What is found at a path, links followed.
enum class PathKind { missing, regularFile, other };
PathKind kindOf(const std::string& path);

// path with the symbolic links at its last component followed, a link to a
// link included, so that a file renamed over the result replaces the target
// and keeps the link. path itself when it is no link; a missing target is
// returned all the same. On Windows path unchanged.
std::string followLinks(const std::string& path);

// Creates a new, uniquely named file in the directory of target and opens it
// for binary reading and writing, positioned at its start. When target is an
// existing regular file, the new file takes its permission bits masked to
// 0777 (never setuid, setgid or sticky) and, where the process may, its owner
// and group, and with copy its bytes (copy_file_range on Linux, which shares
// the blocks where the file system can; CopyFileA on Windows); otherwise it
// gets the bits fopen would give it. null, no file left: target exists but
// cannot be opened for writing (with copy: reading and writing), the
// directory refuses the new file, or the copy fails.
std::FILE* createTempCopy(const std::string& target, bool copy, std::string& tempPath);

// Writes an open file's buffered bytes and flushes its data to the disk
// (fdatasync; FlushFileBuffers on Windows). false: either step failed.
bool flushToDisk(std::FILE* file);

// Renames from over to, replacing a file there atomically, then flushes the
// directory of to (POSIX; on Windows the move writes through) so that the
// rename outlasts a power cut. false, nothing renamed: the system refused. The
// directory flush cannot undo the rename, so its result is not reported.
bool commitFile(const std::string& from, const std::string& to);

// Opens an existing file for binary reading. On Windows it is shared for
// reading, writing and deletion, so that a file renamed over it meanwhile
// replaces it.
std::FILE* openSharedForReading(const std::string& path);

} // namespace deviva
