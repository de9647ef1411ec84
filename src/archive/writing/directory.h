// The central directory a writer writes itself, whatever writes its entries
// (minizip, the forward writer, the raw copier): one record per entry in the
// order of the archive, each built from what the writer knows of an entry it
// wrote, or copied from another archive's directory and relocated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/io/sink.h"
#include "archive/writing/records.h"

namespace deviva {

// One entry of the directory to write.
struct DirectoryEntry {
    // An entry this writer wrote: its record, offset among it (a file offset).
    CentralRecord record;
    // An entry copied raw: its central record's bytes as read (empty for a
    // built one), written with the offset above and, where set, a new name
    // (UTF-8 flag by its validity, a stale Unicode path field dropped) and a
    // new comment.
    std::string raw;
    bool renamed = false;
    bool recommented = false;
};

// Writes the central directory of entries at the buffer's position, then the
// end records with comment; offsets are stored less shift (bytes before the
// archive that its offsets do not count). false: a write failed.
bool writeDirectory(BufferedSink& out, const std::vector<DirectoryEntry>& entries,
                    std::uint64_t shift, const std::string& comment);

// The bytes of a copied central record with offset, and name and comment
// where the entry says they change: the zip64 field keeps, gains or drops
// the offset as it needs 64 bits or not, every other field as it was.
std::string relocatedRecord(const DirectoryEntry& entry);

} // namespace deviva
