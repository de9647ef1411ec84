// Extraction below a directory without following links: the output folder
// held open, what is at a name in it, the time rule's comparisons, the
// temporary file and its move into place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fs/commit.h"
#include "fs/paths.h"
#include "fs/times.h"

namespace deviva {

// The directory an extracted file goes into, reached from the caller's
// directory without following a link below it. POSIX holds it open (fd) and
// names every file relative to it; Windows keeps its path (path: empty for
// the current directory, else ending in a separator) and checks each
// component before use.
struct OutputDirectory {
    int fd = -1;
    std::string path;
    // How path and the names below it read (openOutputDirectory's).
    PathEncoding encoding = PathEncoding::ansi;
    // Why opening failed: a symbolic link (on Windows a reparse point), or
    // something else that is no folder, where a folder must be; and the
    // system's error code of the call that failed (0 when none did).
    bool linkInTheWay = false;
    bool fileInTheWay = false;
    int error = 0;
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
// is a link (linkInTheWay) or no directory (fileInTheWay), or is missing and
// create is false, or a directory cannot be opened or made (those made before
// stay; error then set).
bool openOutputDirectory(const std::string& destDir, const std::string& subDir, bool create,
                         OutputDirectory& dir, PathEncoding encoding = PathEncoding::ansi);

// What is at a name in an output directory, read without following a link.
struct TargetStatus {
    bool exists = false;    // anything at all: a file, a link, a directory
    bool regular = false;   // a regular file (a link to one is none)
    bool link = false;      // a symbolic link (on Windows a reparse point)
    std::uint32_t bits = 0; // a regular file's permission bits & 0777 (Windows: attributes)
    std::uint64_t size = 0; // a regular file's size
};
// Something that cannot be examined counts as existing and not regular.
TargetStatus readTargetStatus(const OutputDirectory& dir, const std::string& name);

// The identity (device and inode; volume and file index) of what is at name
// in dir, a link not followed, or of an open file: what tells one output file
// of two names (A.txt and a.txt where case is ignored) for one. false: nothing
// there, or it cannot be told.
bool identityIn(const OutputDirectory& dir, const std::string& name, FileIdentity& id);
bool identityOfOpen(std::FILE* file, FileIdentity& id);

// Opens the regular file name in dir for binary reading, never through a link
// and without blocking. null on failure.
std::FILE* openForReadingIn(const OutputDirectory& dir, const std::string& name);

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

// The first seed of nextTempName: the clock, mixed with address (one of the
// caller's), which address randomisation makes differ from process to process
// and which differs from thread to thread; an exclusive create settles any
// clash left.
unsigned long long tempNameSeed(const void* address);
// The next short name of a temporary file, ".deviva-" and ten characters,
// from seed, which it advances.
std::string nextTempName(unsigned long long& seed);

// Stamps the file name in dir, once renamed into place, with time: on Windows
// its creation and last-write time, through a handle on the final path (a
// link there is stamped itself, never followed), since NTFS gives a file
// renamed over a recently removed name that name's old creation time. On
// POSIX nothing is done (true): the time was set through the open file.
// false: time is not a valid date, or the file cannot be opened or stamped.
bool stampAfterRename(const OutputDirectory& dir, const std::string& name, const voDateTime& time);

// Creates a new, uniquely named file in dir and opens it for binary writing;
// tempName is its name there. On POSIX, with entryBits holding permission
// bits (entryBits & 0777 not 0) it is created with those bits under the
// umask; otherwise it gets the permission bits of replaced when that is a
// regular file (on Windows its attributes), else those a new file gets (0666
// under the umask). Never setuid, setgid or sticky. null on failure.
std::FILE* createTempFileWithBits(const OutputDirectory& dir, const TargetStatus& replaced,
                                  std::uint32_t entryBits, std::string& tempName);

// Orders the last-write time of the regular file name in dir (opened as
// compareWithFileTimeIn opens it) against an instant, seconds since 1970 UTC
// and nanoseconds within that second, both rounded down to unit nanoseconds
// (a divisor of a second: 100 for an NTFS time, 1,000,000,000 for a whole
// second): result -1 when the file is older, 0 equal, +1 newer. false, result
// untouched: no such file that opens for reading and writing, or (Windows)
// an instant without a file time.
bool compareWithInstantIn(const OutputDirectory& dir, const std::string& name, std::int64_t seconds,
                          std::uint32_t nanoseconds, std::uint32_t unit, int& result);
// stampAfterRename for such an instant, exact to the 100 nanoseconds of a
// Windows file time.
bool stampAfterRenameAt(const OutputDirectory& dir, const std::string& name, std::int64_t seconds,
                        std::uint32_t nanoseconds);

// Makes a symbolic link to target in dir under a new, unique temporary name
// (symlinkat), which tempName then holds; moveIntoPlace puts it at its name.
// false: it cannot be made (the system's error code then set), and always on
// Windows, where the library makes no links.
bool makeLinkIn(const OutputDirectory& dir, const std::string& target, std::string& tempName);
// The target of the symbolic link name in dir (readlinkat). false: none
// there, or longer than the system's PATH_MAX.
bool readLinkIn(const OutputDirectory& dir, const std::string& name, std::string& target);
// Sets the last-write time of the link name in dir itself, never of what it
// leads to (utimensat with AT_SYMLINK_NOFOLLOW): to an instant, or to a local
// date-time. false: the system refused, or the date-time is no valid date.
bool stampLinkIn(const OutputDirectory& dir, const std::string& name, std::int64_t seconds,
                 std::uint32_t nanoseconds);
bool stampLinkIn(const OutputDirectory& dir, const std::string& name, const voDateTime& time);

} // namespace deviva
