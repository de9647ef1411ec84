// File times and paths: every file-system step of the archive classes other
// than reading and writing bytes. Internal to the library; nothing here is
// exported. paths.cpp holds the portable functions, posix.cpp and win32.cpp the
// platform's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

// Fills key with random bits from the system's generator (getrandom;
// BCryptGenRandom on Windows). Where that fails, falls back to bits of the
// clock and of addresses, which are unpredictable enough to keep a hash table
// from being attacked blindly; false then.
bool drawRandomKey(std::array<std::uint64_t, 2>& key);

// Whether t names a real calendar date and time (years 1601 to 30827).
bool isValidDateTime(const voDateTime& t);

// Last-write time of an existing file (not a directory) as local time,
// milliseconds included. false: no such file, or its times cannot be read;
// out is then untouched.
bool readFileTime(const std::string& path, voDateTime& out);

// The same for an existing directory (links followed). false: no such
// directory, or its times cannot be read.
bool readFolderTime(const std::string& path, voDateTime& out);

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
// drive prefix ("C:"). Empty for a path ending in a separator. The separators
// are those findSeparators finds (on Windows in the ANSI code page); a path
// that does not convert is read byte by byte.
std::string fileNameOf(const std::string& path);

// Creates every directory named by the leading components of path (all but
// the last, which is taken to be a file name), components separated by '/' or
// '\' as findSeparators finds them (a path that does not convert makes none).
// Leading separators are kept, so absolute paths work. Failures (an
// existing directory, a missing right) are ignored: the caller finds out when
// it opens the file. Always true.
bool createDirectories(const std::string& path);

// Creates one directory; false when it cannot (it may already exist).
bool makeDirectory(const std::string& path);

// The entry name as a path of this platform: on POSIX '\' becomes '/'.
std::string toNativeSeparators(std::string name);

// Moves from over to, replacing a file at to atomically.
bool replaceFile(const std::string& from, const std::string& to);

// Size in bytes of an open file; 0 when it cannot be told.
std::uint64_t fileSizeOf(std::FILE* file);

// Moves an open file's position to offset (64 bits on every platform).
// false: the seek failed.
bool seekFile(std::FILE* file, std::uint64_t offset);

// ---------------------------------------------------------------- sources of the writer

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

// Memory for large buffers.
// Asks the system to back the whole pages of [data, data + size) with huge
// pages where it can (Linux's transparent huge pages): touching a large new
// buffer for the first time then costs a fraction of its page faults. Advice
// only; elsewhere nothing.
void adviseLargeBuffer(void* data, std::size_t size);

// Extraction below a directory without following links.

// The directory an extracted file goes into, reached from the caller's
// directory without following a link below it. POSIX holds it open (fd) and
// names every file relative to it; Windows keeps its path (path: empty for
// the current directory, else ending in a separator) and checks each
// component before use.
struct OutputDirectory {
    int fd = -1;
    std::string path;
    bool linkInTheWay = false; // set when opening failed at a link (or a non-directory)
    OutputDirectory() = default;
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;
    ~OutputDirectory();
};

// Opens destDir + subDir into dir. destDir (empty: the current directory) is
// taken as given, links included; each component of subDir (separated by '/'
// or '\', the last one ending in a separator or subDir empty) must be a real
// directory: not a symbolic link, on Windows no reparse point (junctions
// included). With create, a missing destDir is made with its parents (as
// createDirectories) and missing components with mkdir. false: a component
// is a link or no directory (linkInTheWay then set), or is missing and create
// is false, or a directory cannot be opened or made (those made before stay).
bool openOutputDirectory(const std::string& destDir, const std::string& subDir, bool create,
                         OutputDirectory& dir);

// What is at a name in an output directory, read without following a link.
struct TargetStatus {
    bool exists = false;    // anything at all: a file, a link, a directory
    bool regular = false;   // a regular file (a link to one is none)
    bool link = false;      // a symbolic link (on Windows a reparse point)
    std::uint32_t bits = 0; // a regular file's permission bits & 0777 (Windows: attributes)
};
// Something that cannot be examined counts as existing and not regular.
TargetStatus readTargetStatus(const OutputDirectory& dir, const std::string& name);

// compareWithFileTime, and whether a regular file is there that opens for
// reading and writing, for name in dir, opened without
// following a link: a link counts as a file that cannot be opened.
bool compareWithFileTimeIn(const OutputDirectory& dir, const std::string& name,
                           const voDateTime& time, int& result);
bool isWritableFileIn(const OutputDirectory& dir, const std::string& name);

// Renames tempName to name in dir. replace: a file at name is replaced
// atomically. Otherwise nothing is replaced: false when anything exists at
// name (renameat2 with RENAME_NOREPLACE, else link and unlink, else a check
// just before a plain rename where the file system has neither).
bool moveIntoPlace(const OutputDirectory& dir, const std::string& tempName, const std::string& name,
                   bool replace);

// Sets the last-write time of the directory dir itself (and its creation
// time where the platform has one) to time. false, nothing changed: time is
// not a valid date, or the platform refused.
bool stampDirectory(const OutputDirectory& dir, const voDateTime& time);

// Removes the file name in dir. false: it could not be removed.
bool removeFileIn(const OutputDirectory& dir, const std::string& name);

// The next short name of a temporary file, ".deviva-" and ten characters,
// from seed, which it advances.
std::string nextTempName(unsigned long long& seed);

// Writing an archive through a temporary file beside it, renamed over the
// archive once complete.

// What is found at a path, links followed (on Windows a path that does not
// convert in the ANSI code page: missing).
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

// Names as the system reads them: on Windows in the ANSI code page, converted
// to UTF-16 for the wide calls.

// The places of the separators ('/' and '\') in name, in order. On Windows
// name is read in the ANSI code page, as the system converts it: a byte 0x5C
// that ends a double-byte character (Shift-JIS "\x95\x5C") is none. false,
// positions empty: name is no valid text of that code page (Windows only).
bool findSeparators(const std::string& name, std::vector<std::size_t>& positions);

// Whether name ends in a separator as findSeparators finds them; a name that
// does not convert is read byte by byte.
bool endsInSeparator(const std::string& name);

// Removes the file at path. false: it could not be removed.
bool removeFile(const std::string& path);

// Opens path with the C runtime's mode ("rb", "r+b", "wb"). null on failure.
std::FILE* openFile(const std::string& path, const char* mode);

// Stamps the file name in dir, once renamed into place, with time: on Windows
// its creation and last-write time, through a handle on the final path (a
// link there is stamped itself, never followed), since NTFS gives a file
// renamed over a recently removed name that name's old creation time. On
// POSIX nothing is done (true): the time was set through the open file.
// false: time is not a valid date, or the file cannot be opened or stamped.
bool stampAfterRename(const OutputDirectory& dir, const std::string& name, const voDateTime& time);

// ---------------------------------------------------------------- Unix modes, UTC times, names

// Whether this platform keeps Unix modes: entries record them and extraction
// applies them (POSIX; not Windows).
#if defined(_WIN32)
inline constexpr bool keepsUnixModes = false;
#else
inline constexpr bool keepsUnixModes = true;
#endif

// Whether the names a caller hands over are UTF-8 as far as the system says:
// on POSIX yes; on Windows when the process's ANSI code page is UTF-8 (65001).
bool namesAreUtf8();

// compareWithFileTimeIn and stampOpenFile for a time in seconds since 1970
// UTC, exact whatever the zone.
bool compareWithUnixTimeIn(const OutputDirectory& dir, const std::string& name,
                           std::int64_t unixTime, int& result);
bool stampOpenFileAt(std::FILE* file, std::int64_t unixTime);
bool stampAfterRenameAt(const OutputDirectory& dir, const std::string& name, std::int64_t unixTime);

// Creates a new, uniquely named file in dir and opens it for binary writing;
// tempName is its name there. On POSIX, with entryBits holding permission
// bits (entryBits & 0777 not 0) it is created with those bits under the
// umask; otherwise it gets the permission bits of replaced when that is a
// regular file (on Windows its attributes), else those a new file gets (0666
// under the umask). Never setuid, setgid or sticky. null on failure.
std::FILE* createTempFileWithBits(const OutputDirectory& dir, const TargetStatus& replaced,
                                  std::uint32_t entryBits, std::string& tempName);

} // namespace deviva
