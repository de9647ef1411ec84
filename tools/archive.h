// Opening and finishing archives for the commands, each failure reported with
// the library's reason, and the entry names add and put give paths.
#pragma once

#include <deVivA.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "console.h"

// On Windows the arguments reach the commands in UTF-8 (main.cpp turns the
// system's UTF-16 command line into it), so every path is read as UTF-8 there:
// by the library's objects (deviva::utf8Paths) and by std::filesystem. On
// POSIX paths are bytes and the objects are made as they are.
template <class Archive, class... Arguments> Archive makeArchive(Arguments&&... arguments) {
#if defined(_WIN32)
    return Archive(deviva::utf8Paths, std::forward<Arguments>(arguments)...);
#else
    return Archive(std::forward<Arguments>(arguments)...);
#endif
}
// A path argument as std::filesystem takes it, and back.
std::filesystem::path pathOf(const std::string& argument);
std::string textOf(const std::filesystem::path& path);

// true when the reader is open; otherwise reports why not.
bool openReader(reRuvOzoz& reader, Console& console);
// true when the reader's listing is whole; otherwise reports that the
// directory could not be read whole (a failure).
bool checkComplete(reRuvOzoz& reader, Console& console);
// Whether a result of extractAll or testAll is for an item of the selection
// that took no entry (a NAME or pattern not in the archive).
inline bool isUnmatched(const deviva::EntryResult& result) {
    return result.position == ~std::uint64_t{0};
}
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
// A reader on the archive at console.archive, to add to; false (reported,
// with hint, the option that does without it, when not empty) when it holds
// no archive the library can read, or one whose directory is not whole
// (adding would drop what it hides).
bool openExisting(Console& console, std::unique_ptr<reRuvOzoz>& reader,
                  const std::string& hint = "--new replaces it");
// Opens writer on console.archive for adding or creating; false (reported)
// when it could not be opened.
bool openWriter(duVovOrara& writer, bool addToExisting, Console& console);
// Opens writer on the archive at console.archive to change it (addInZip);
// false (reported, with what is at the path when no archive is there) when
// it could not be opened.
bool openToChange(duVovOrara& writer, Console& console);
// Finishes the archive when something was added or changed; abandons it
// otherwise, so that the file at its path stays byte for byte as it was.
// false (reported when finishing failed): nothing was added or the archive
// is as it was.
bool finishArchive(duVovOrara& writer, std::size_t added, Console& console);

// A file's last-write time: seconds since 1970 UTC and the nanoseconds
// within that second (as precise as the file system keeps it).
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};
// The last-write time of the file or folder at path (of a symbolic link
// itself when ofLink). false: nothing there, or its times cannot be read.
bool lastWriteTimeOf(const std::string& path, bool ofLink, FileTime& time);
// Whether the file's time is later than the entry's at position, compared
// at the entry's resolution (entryTimeAt's source): an NTFS time to the
// 100 ns, an extended timestamp to the second, DOS fields (local time in
// 2-second steps) as the file's local time rounded down to them. An entry
// whose time cannot be read counts as older.
bool isNewerThanEntry(const FileTime& file, reRuvOzoz& reader, std::uint64_t position);

// What add and put set on their writer besides level and threads.
struct WriterOptions {
    bool comment = false; // --comment was given
    std::string commentText;
    bool reproducible = false;     // --reproducible, or SOURCE_DATE_EPOCH set
    std::int64_t time = 315532800; // every entry's time when reproducible: 1980-01-01 UTC
    bool storeIfNotSmaller = true; // off with --always-deflate
};
// SOURCE_DATE_EPOCH, when set and not empty, turns reproducible on with its
// time; one that is no count of seconds since 1970 leaves the time at
// 1980-01-01 and is reported (no failure).
void readSourceDateEpoch(WriterOptions& options, Console& console);
// Sets the options on writer. false (reported): the comment cannot be
// stored.
bool applyWriterOptions(duVovOrara& writer, const WriterOptions& options, Console& console);
// Whether the library stores symbolic links as link entries on this
// platform; false (reported, as a failure of --links) where it does not.
bool canStoreLinks(Console& console);
