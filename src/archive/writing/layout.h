// Changing the archive a writer adds to: its entries as opened, the edits
// the writer makes to them, and the laying out at close() of the entries
// kept, copied raw from the archive into the new one. Entries copied raw
// from another archive go through the same steps.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/io/sink.h"
#include "archive/io/source.h"
#include "archive/writing/directory.h"
#include "deVivA.h"

namespace deviva {

struct ArchiveIndex;

// An entry of the archive as opened, and what the writer's edits do to it.
struct OriginalEntry {
    std::string record;       // its central record's bytes as read, comment included
    std::uint64_t offset = 0; // of its local header, in the file
    std::string name;         // the stored name
    bool removed = false;
    bool renamed = false;
    std::string newName;
    bool recommented = false;
    std::string comment;
    std::string localHeader; // read when renamed: the header rebuilt at close()
};

// The archive a writer adds to, as opened.
struct OriginalArchive {
    std::vector<OriginalEntry> entries; // in the order of its directory
    std::uint64_t directoryStart = 0;   // in the file: new entries are written from here
    std::uint64_t shift = 0;            // bytes before the archive its offsets do not count
    std::string comment;                // the archive's comment
    // Entry positions by stored name, made at the first lookup.
    std::unordered_multimap<std::string, std::size_t> byName;
    // Whether any entry is removed or renamed: the kept ones then move.
    bool moves() const;
    // The positions of the entries stored as name, removed ones included.
    std::vector<std::size_t> named(const std::string& name);
    // The positions of the entries kept that are named name now (renamed
    // ones by their new name).
    std::vector<std::size_t> current(const std::string& name);
};

// Reads the archive listed in index into out: every central record whole,
// its end record's comment. ok; damagedEntry when the listing did not reach
// the end of the directory, a record cannot be read, or a local header lies
// past the directory or is shared by two records (such an archive cannot be
// laid out anew without losing an entry); readFailed (error set).
doRaz::reason readOriginal(const ArchiveIndex& index, OriginalArchive& out, int& error);

// Lays out the file of sink, into which the writer wrote its new entries
// from original.directoryStart up to written: the bytes before the first
// entry and the kept entries copied from the file held by from (a renamed
// entry's local header rebuilt, the rest as they were) to the start, the new
// entries moved to right after them. The kept entries go first in directory,
// relocated; the new ones' offsets move with them. end: where the directory
// then goes. false: a read, write or copy failed (error set where the system
// said why).
bool layOutKept(const OriginalArchive& original, std::intptr_t from, ArchiveSink& sink,
                std::uint64_t written, std::vector<DirectoryEntry>& directory, std::uint64_t& end,
                int& error);

// Reads the whole central record at fileOffset into raw: fixed fields, name,
// extra field and comment. false: no record signature there, or the source
// ends first (the cursor's error() tells a failed read).
bool readWholeRecord(SourceCursor& cursor, std::uint64_t fileOffset, std::string& raw);

// Reads the local header at offset into header: fixed fields, name and
// extra field. false: no local header there, or the source ends first
// (error set when a read failed).
bool readLocalHeader(ArchiveSource& source, std::uint64_t offset, std::string& header, int& error);

// The name an entry of the directory gets.
std::string nameOf(const DirectoryEntry& entry);

// Where an entry stored at offset (its local header, in source) ends, its
// central record being record: header, data and, under flag bit 3, the data
// descriptor (its signature when there; 64-bit sizes when the local header has
// the zip64 field). The local header read into header. false: no local
// header there, or the source ends first.
bool entryExtent(ArchiveSource& source, const std::string& record, std::uint64_t offset,
                 std::string& header, std::uint64_t& end, int& error);

// The local header header with name in place of its own: bit 11 by the
// name's validity as UTF-8, a Unicode path field (0x7075) dropped.
std::string renamedHeader(const std::string& header, const std::string& name);

} // namespace deviva
