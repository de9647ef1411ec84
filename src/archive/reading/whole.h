// Whole archives in one call: the extraction and the folder of one entry as
// free functions that any thread may run (copyFromZip and createFolder are
// them for one entry), the claims on output files a call's threads share,
// and the selection of entries.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "archive/progress.h"
#include "archive/reading/entry_data.h"
#include "archive/state.h"
#include "deVivA.h"
#include "fs/commit.h"

namespace deviva {

// The rules of an extraction beyond the entry and the destination.
struct ExtractRules {
    bool keepPath = true;
    bool overwriteNewer = false;
    bool overwriteOlder = false;
    bool skipUnchanged = false;
    // Make symbolic links of link entries (setLinks, ExtractOptions::links).
    bool links = false;
    // How destDir and the output names read (the reader's).
    PathEncoding encoding = PathEncoding::ansi;
};

// The name an entry's output file or folder is made of: its stored name, or,
// for paths in UTF-8, its UTF-8 form (EntryInfo::utf8Name), so that a name
// stored in an MS-DOS code page still names a file.
const std::string& outputNameOf(const reRuvOzoz::EntryInfo& entry, PathEncoding encoding);
// Whether that name makes a folder: it ends in a separator as the encoding
// reads it (for the stored name, EntryInfo::isDirectory()).
bool isFolderEntry(const reRuvOzoz::EntryInfo& entry, PathEncoding encoding);

// The output files of one whole extraction, by identity (device and inode;
// volume and file index), shared by its threads: an entry claims an existing
// file before it writes it, and a file it made once it is in place, so that
// no file is written twice by one call.
class OutputClaims {
  public:
    // false: claimed already.
    bool claim(const FileIdentity& id);
    bool holds(const FileIdentity& id);

  private:
    std::mutex lock;
    std::set<std::pair<std::uint64_t, std::uint64_t>> files;
};

// Extracts the entry (its record and details as read) below destDir under
// the rules of copyFromZip, claims shared with the call's other threads
// (null for a single entry), each chunk told to hook (null: none). The
// reason as copyFromZip gives it (keptUnchanged with rules.skipUnchanged,
// duplicateOutput with claims, stopped by hook); outPath set once the
// output path is known; error the system's code behind the reason.
doRaz::reason extractEntry(const ArchiveIndex& archive, const std::string& record,
                           const reRuvOzoz::EntryInfo& entry, const std::string& destDir,
                           const ExtractRules& rules, OutputClaims* claims, const ChunkHook* hook,
                           std::string& outPath, int& error);

// Makes the folder of a directory entry below destDir and stamps it with the
// entry's time, as createFolder does.
doRaz::reason makeFolder(const reRuvOzoz::EntryInfo& entry, const std::string& destDir,
                         PathEncoding encoding, std::string& outPath, int& error);

// Whether name matches a pattern as unzip matches it: '*' any run of bytes
// ('/' included), '?' one byte, "[...]" one of a set (ranges, '!' or '^'
// first negates), '\' takes the next byte as it is.
bool matchesPattern(const std::string& pattern, const std::string& name);

} // namespace deviva
