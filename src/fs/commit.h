// Writing an archive through a temporary file beside it, renamed over the
// archive once complete: what is at the path, links followed, the copy, the
// flushes and the rename.
#pragma once

#include <cstdio>
#include <string>

namespace deviva {

// Moves from over to, replacing a file at to atomically.
bool replaceFile(const std::string& from, const std::string& to);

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

// Removes the file at path. false: it could not be removed.
bool removeFile(const std::string& path);

} // namespace deviva
