// minizip's writing of an archive: into the writer's temporary file, which
// the writer renames over the archive once finished, or in place (a device).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <zip.h>

#include "fs/commit.h"

namespace deviva {

// An archive being written into a temporary file, which close() renames over
// target (the archive's path with its links followed). tempPath is empty
// while the writer is closed, and for a path that names no regular file (a
// device), which is written in place.
struct Transaction {
    std::string tempPath;
    std::string target;
    // The temporary file, opened by the writer and handed to minizip as its
    // stream; null once minizip has closed it.
    std::FILE* file = nullptr;
    // A file was there to replace: its replacement is flushed to the disk
    // before the rename, and the directory after it.
    bool replaces = false;
    // Set by abandon(): minizip's last writes are dropped.
    bool discard = false;
    // The bytes minizip wrote that are not in the file yet: they belong at
    // pendingStart on, and minizip's position is pendingStart + pendingAt.
    std::vector<char> pending;
    std::uint64_t pendingStart = 0;
    std::size_t pendingAt = 0;
    // A write to the file failed: every later write, seek and the close fail.
    bool failed = false;
    // The lock on the archive replaced (none for a new one), and whether the
    // commit checks that the archive did not change since it was copied.
    ArchiveLock lock;
    bool checkUnchanged = false;
};

// Opens minizip's handle in mode status on the transaction's temporary file,
// which the transaction holds open. null: minizip refused (with addInZip: it
// found no archive it can read in the copy).
zipFile openMinizipWriter(Transaction& transaction, int status);

// Opens minizip's handle in mode status on path itself, written in place (a
// device), through the file-system layer's open.
zipFile openMinizipInPlace(const std::string& path, int status);

} // namespace deviva
