// Writing an archive through a temporary file beside it, renamed over the
// archive once complete: what is at the path, links followed, the copy, the
// flushes and the rename.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "fs/paths.h"

namespace deviva {

// Moves from over to, replacing a file at to atomically.
bool replaceFile(const std::string& from, const std::string& to,
                 PathEncoding encoding = PathEncoding::ansi);

// path with the symbolic links at its last component followed, a link to a
// link included, so that a file renamed over the result replaces the target
// and keeps the link. path itself when it is no link; a missing target is
// returned all the same. On Windows path unchanged.
std::string followLinks(const std::string& path, PathEncoding encoding = PathEncoding::ansi);

// Creates a new, uniquely named file in the directory of target and opens it
// for binary reading and writing, positioned at its start. When target is an
// existing regular file, the new file takes its permission bits masked to
// 0777 (never setuid, setgid or sticky) and, where the process may, its owner
// and group, and with copy its bytes (copy_file_range on Linux, which shares
// the blocks where the file system can; CopyFileA on Windows); otherwise it
// gets the bits fopen would give it. null, no file left: target exists but
// cannot be opened for writing (with copy: reading and writing), the
// directory refuses the new file, or the copy fails.
std::FILE* createTempCopy(const std::string& target, bool copy, std::string& tempPath,
                          PathEncoding encoding = PathEncoding::ansi);

// Writes an open file's buffered bytes and flushes its data to the disk
// (fdatasync; FlushFileBuffers on Windows). false: either step failed.
bool flushToDisk(std::FILE* file);

// Renames from over to, replacing a file there atomically, then flushes the
// directory of to (POSIX; on Windows the move writes through) so that the
// rename outlasts a power cut. false, nothing renamed: the system refused. The
// directory flush cannot undo the rename, so its result is not reported.
bool commitFile(const std::string& from, const std::string& to,
                PathEncoding encoding = PathEncoding::ansi);

// Copies length bytes at fromOffset of the file held by from (a descriptor,
// on Windows a HANDLE: the archive's lock holds one) to toOffset of to: in the
// kernel where it can (copy_file_range, which shares the blocks where the file
// system allows), else through a buffer. false: a read or write failed, or
// from ended first.
bool copyFileRange(std::intptr_t from, std::uint64_t fromOffset, std::FILE* to,
                   std::uint64_t toOffset, std::uint64_t length);

// Moves length bytes of file from offset from to offset to, the two ranges
// possibly overlapping. false: a read or write failed.
bool moveFileRange(std::FILE* file, std::uint64_t from, std::uint64_t to, std::uint64_t length);

// Cuts file (or extends it with zeros) to size bytes. false: the system refused.
bool truncateFile(std::FILE* file, std::uint64_t size);

// Removes the file at path. false: it could not be removed.
bool removeFile(const std::string& path, PathEncoding encoding = PathEncoding::ansi);

// What tells a file apart and tells that it changed: its device (volume) and
// inode (file index), its size and its change time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t changed = 0; // in the platform's units
};

// An advisory lock that a writer holds on the existing archive it will
// replace, from its opening until after the rename: flock (a lock of the open
// file, so that two writers of one process exclude each other too; fcntl's
// locks are the process's); on Windows LockFileEx on one byte far past the
// end, so that readers are never blocked. Released once, by its destructor.
class ArchiveLock {
  public:
    ArchiveLock() = default;
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;
    ArchiveLock(ArchiveLock&& other) noexcept { *this = std::move(other); }
    ArchiveLock& operator=(ArchiveLock&& other) noexcept {
        if (this != &other) {
            hold(other.handle);
            identity = other.identity;
            locked = other.locked;
            other.handle = invalid;
            other.locked = false;
        }
        return *this;
    }
    ~ArchiveLock() { hold(invalid); }
    // Takes held (a descriptor or HANDLE), releasing what was held before.
    void hold(std::intptr_t held);
    void release() { hold(invalid); }
    bool isHeld() const { return handle != invalid; }
    // The descriptor or HANDLE held, open for reading and writing.
    std::intptr_t descriptor() const { return handle; }
    // The file as it was when locked.
    FileIdentity identity;
    // Whether the file system took the lock (false where it keeps none).
    bool locked = false;

  private:
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle = invalid;
};

enum class LockOutcome {
    locked,  // the file at target is locked (or, locked false, cannot be here)
    missing, // no file is there
    held,    // another writer holds it
    changed, // the path kept naming other files while they were locked
    refused  // it cannot be opened for reading and writing (error set)
};

// Opens the existing regular file target for reading and writing, without
// blocking, and locks it; then checks that target still names the locked file
// (another writer may have renamed a new archive over it meanwhile), trying
// again if not. Where the file system keeps no locks (ENOLCK, EOPNOTSUPP) the
// file is opened all the same, locked false: the identity check at the commit
// alone then guards it.
LockOutcome lockArchive(const std::string& target, ArchiveLock& lock, int& error,
                        PathEncoding encoding = PathEncoding::ansi);

// Whether the file at path is the one lock was taken on, unchanged since:
// the same file, size and change time.
bool isUnchanged(const std::string& path, const ArchiveLock& lock,
                 PathEncoding encoding = PathEncoding::ansi);

} // namespace deviva
