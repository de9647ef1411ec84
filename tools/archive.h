// Opening and finishing archives for the commands, each failure reported with
// the library's reason, and the entry names add and put give paths.
#pragma once

#include <deVivA.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "console.h"

// true when the reader is open; otherwise reports why not.
bool openReader(reRuvOzoz& reader, Console& console);
// true when the reader's listing is whole; otherwise reports that the
// directory could not be read whole (a failure).
bool checkComplete(reRuvOzoz& reader, Console& console);
// The library's text for a reason, with the archive path, entry or file the
// caller names elsewhere.
std::string reasonText(doRaz::reason reason);
// The system's text for an error code the library kept beside its reason,
// in brackets after a space; empty for 0.
std::string systemText(int error);

// The identity of the file at path: its device and inode (on Windows its
// volume and file index), so that two paths of one file (A.txt and a.txt on a
// case-insensitive file system, a hard link) are told as one. false when
// nothing is there.
using FileIdentity = std::pair<std::uint64_t, std::uint64_t>;
bool fileIdentityOf(const std::string& path, FileIdentity& identity);

// The entry name for a path, as zip makes it: '/' between components, no
// root, no "." or ".." components. Empty when nothing is left.
std::string entryNameOf(const std::string& path);
// The names already in the archive at console.archive; false (reported) when
// it holds no archive the library can read, or one whose directory is not
// whole (adding would drop what it hides).
bool readExistingNames(Console& console, std::unordered_set<std::string>& names);
// Opens writer on console.archive for adding or creating; false (reported)
// when it could not be opened.
bool openWriter(duVovOrara& writer, bool addToExisting, Console& console);
// Finishes the archive when something was added; abandons it otherwise, so
// that the file at its path stays byte for byte as it was. false (reported
// when finishing failed): nothing was added or the archive is as it was.
bool finishArchive(duVovOrara& writer, std::size_t added, Console& console);
