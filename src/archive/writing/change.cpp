// Changing an archive, not only adding to it: removing, renaming and
// replacing entries of the archive as opened, copying entries raw from
// another archive, comments. The edits are marks on the archive as opened;
// close() lays the new archive out by them (layout.cpp).
#include "deVivA.h"

#include <algorithm>

#include "archive/reading/directory.h"
#include "archive/state.h"
#include "archive/writing/layout.h"
#include "archive/writing/records.h"
#include "archive/writing/writing.h"

using namespace deviva;
using reason = doRaz::reason;

namespace {

// Bounds the memory a raw copy uses whatever the entry's size, and is also handed to the cursor
// that reads the entry's record.
constexpr std::size_t copyChunk = 256 * 1024;
// A zip stores comment lengths in 16 bits, so 65535 bytes is the longest comment that can be
// recorded.
constexpr std::size_t mostComment = 0xFFFF;

// Whether an entry of the archive as it will be, but the one of the archive
// as opened at except (none: ~0), is named name: one kept or renamed, or one
// added.
bool nameInUse(OriginalArchive* original, const std::vector<DirectoryEntry>& added,
               const std::string& name, std::size_t except) {
    if (original != nullptr)
        for (const std::size_t i : original->current(name))
            if (i != except)
                return true;
    // except counts only positions of the archive as opened, so an added entry of that name is a
    // clash whatever except is.
    return std::any_of(added.begin(), added.end(),
                       [&](const DirectoryEntry& e) { return nameOf(e) == name; });
}

// The entry of the archive as opened at position, unless it was removed;
// null also for a writer that opened none.
OriginalEntry* keptAt(OriginalArchive* original, std::uint64_t position) {
    // The comparison is made in 64 bits before the position is narrowed, so the cast below cannot
    // cut a huge position down to a valid one.
    if (original == nullptr || position >= original->entries.size())
        return nullptr;
    OriginalEntry& entry = original->entries[static_cast<std::size_t>(position)];
    return entry.removed ? nullptr : &entry;
}

// Copies [from, end) of source to the buffer. false: a read (error set) or a
// write failed.
bool copyRange(ArchiveSource& source, std::uint64_t from, std::uint64_t end, BufferedSink& out,
               int& error) {
    std::string chunk;
    // An empty range writes nothing and succeeds. 600 KiB goes in three rounds: 256, 256 and 88
    // KiB.
    while (from < end) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(copyChunk, end - from));
        chunk.resize(n);
        // The read comes first, so a failed one writes nothing of its chunk. The caller tells the
        // two failures apart by error, which stays 0 when only the write failed.
        if (!source.readAt(from, &chunk[0], n, error) || !out.write(chunk.data(), n))
            return false;
        from += n;
    }
    return true;
}

} // namespace

bool duVovOrara::removeEntry(const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    OriginalArchive* original = state->original.get();
    const std::vector<std::size_t> found =
        original != nullptr ? original->named(nameInZip) : std::vector<std::size_t>{};
    bool removed = false;
    // Every kept entry of the name goes, duplicates included. One already removed does not count,
    // so a second call for the same name answers noSuchEntry.
    for (const std::size_t i : found) {
        if (!original->entries[i].removed) {
            original->entries[i].removed = true;
            removed = true;
        }
    }
    return report(state.get(), removed ? reason::ok : reason::noSuchEntry);
}

bool duVovOrara::removeEntryAt(std::uint64_t position) {
    if (!is_open())
        return report(state.get(), reason::closed);
    OriginalEntry* entry = keptAt(state->original.get(), position);
    if (entry == nullptr)
        return report(state.get(), reason::noSuchEntry);
    // Only marked: the entry stays in the vector, so the positions of the others remain valid for
    // later calls.
    entry->removed = true;
    return report(state.get(), reason::ok);
}

bool duVovOrara::renameEntry(const std::string& nameInZip, const std::string& newName) {
    if (!is_open())
        return report(state.get(), reason::closed);
    OriginalArchive* original = state->original.get();
    // Removed entries are left out before counting, so of two entries with one name the second can
    // be renamed by name once the first was removed by position.
    std::vector<std::size_t> found;
    if (original != nullptr)
        for (const std::size_t i : original->named(nameInZip))
            if (!original->entries[i].removed)
                found.push_back(i);
    if (found.empty())
        return report(state.get(), reason::noSuchEntry);
    // The name alone cannot say which of several entries is meant; renameEntryAt can, by position.
    if (found.size() > 1)
        return report(state.get(), reason::nameTaken);
    return renameEntryAt(found.front(), newName);
}

bool duVovOrara::renameEntryAt(std::uint64_t position, const std::string& newName) {
    if (!is_open())
        return report(state.get(), reason::closed);
    OriginalArchive* original = state->original.get();
    OriginalEntry* kept = keptAt(original, position);
    if (kept == nullptr)
        return report(state.get(), reason::noSuchEntry);
    const auto at = static_cast<std::size_t>(position);
    OriginalEntry& entry = *kept;
    if (const reason r = storabilityOf(newName); r != reason::ok)
        return report(state.get(), r);
    // The current name is compared, which is the new one after an earlier rename. Asking for it
    // again succeeds and changes nothing.
    if (newName == (entry.renamed ? entry.newName : entry.name))
        return report(state.get(), reason::ok);
    if (nameInUse(original, state->directory, newName, at))
        return report(state.get(), reason::nameTaken);
    // The local header is read at the first rename and kept for further ones. A failure returns
    // before the marks below are set, so the entry keeps its old name.
    if (!entry.renamed) {
        int error = 0;
        if (!readLocalHeader(*state->listing->source, entry.offset, entry.localHeader, error))
            return report(state.get(), error != 0 ? reason::readFailed : reason::damagedEntry,
                          error);
    }
    // Renaming back undoes the mark: a to b sets it, b to a clears it, and a later rename to c
    // then reads the local header again.
    entry.renamed = newName != entry.name;
    entry.newName = newName;
    return report(state.get(), reason::ok);
}

// Needs no open archive, unlike the edits above, and does nothing on a writer whose state was
// moved away.
void duVovOrara::setReplace(bool replace) {
    if (state != nullptr)
        state->replace = replace;
}

bool duVovOrara::copyEntryFrom(reRuvOzoz& source, const std::string& nameInZip,
                               const std::string& newName) {
    if (!is_open())
        return report(state.get(), reason::closed);
    // A closed source is reported on this writer as a missing entry, since closed would speak of
    // the writer itself.
    if (!source.is_open())
        return report(state.get(), reason::noSuchEntry);
    const ArchiveIndex& index = *source.state->archive;
    const RethrowOnExit rethrow(index.source.get());
    std::string record;
    reRuvOzoz::EntryInfo entry;
    int error = 0;
    if (const reason r = findEntryNamed(index, nameInZip, record, entry, error); r != reason::ok)
        return report(state.get(), r, error);
    // Only the position found is passed on; the record is read and checked again there, so both
    // ways of copying share one path.
    return copyEntryAtFrom(source, entry.position, newName);
}

bool duVovOrara::copyEntryAtFrom(reRuvOzoz& source, std::uint64_t position,
                                 const std::string& newName) {
    if (!is_open())
        return report(state.get(), reason::closed);
    if (!source.is_open() || position >= source.state->archive->records.size())
        return report(state.get(), reason::noSuchEntry);
    // A share of the index is held so that it, and the source taken from it below, outlast the
    // copy.
    const std::shared_ptr<ArchiveIndex> index = source.state->archive;
    ArchiveSource& from = *index->source;
    const RethrowOnExit rethrow(&from);
    const ThrowSinkFailure sinkFailure(*this, state->sink);
    // An empty newName means the entry keeps its name, so there is nothing to check.
    if (!newName.empty())
        if (const reason r = storabilityOf(newName); r != reason::ok)
            return report(state.get(), r);

    // The entry's whole record, its local header and where it ends, all
    // checked before a byte is written.
    int error = 0;
    std::string record;
    reRuvOzoz::EntryInfo entry;
    SourceCursor cursor(from, copyChunk);
    const auto at = static_cast<std::size_t>(position);
    // Record positions do not count the bytes before the archive, so the shift is added: with a
    // shift of 100, a record at 500 is read from 600.
    if (!readWholeRecord(cursor, index->end.shift + index->records[at], record) ||
        !decodeCentralRecord(record, index->end.shift, entry)) {
        // An error of 0 means the bytes could be read but make no valid record, hence damagedEntry
        // rather than readFailed.
        error = cursor.error();
        return report(state.get(), error != 0 ? reason::readFailed : reason::damagedEntry, error);
    }
    entry.position = position;
    std::uint64_t dataStart = 0, end = 0;
    std::string header;
    // Run for its checks: the copy starts at the local header, not at dataStart.
    if (const reason r = locateEntryData(*index, record, entry, dataStart, error); r != reason::ok)
        return report(state.get(), r, error);
    if (!entryExtent(from, record, entry.localHeaderOffset, header, end, error))
        return report(state.get(), error != 0 ? reason::readFailed : reason::damagedEntry, error);

    BufferedSink& out = *state->buffer;
    DirectoryEntry copied;
    copied.raw = record;
    // Taken before anything is written, because a central record points at the local header. It is
    // a file offset; writeDirectory subtracts the shift.
    copied.record.offset = out.tell();
    // A new name equal to the old one counts as no rename, so header and record keep their bytes.
    copied.renamed = !newName.empty() && newName != entry.name;
    copied.record.name = newName;
    const std::string renamed = copied.renamed ? renamedHeader(header, newName) : header;
    if (!out.write(renamed.data(), renamed.size()))
        return report(state.get(), reason::writeFailed, state->sink->error());
    // Skips the length of the old header, not of the one written, which may differ. With a header
    // at 1000 of 40 bytes renamed to one of 45, copying resumes at 1040.
    if (!copyRange(from, entry.localHeaderOffset + header.size(), end, out, error)) {
        // Bytes of the entry are in the archive already: it cannot be
        // finished now.
        out.fail();
        return report(state.get(), error != 0 ? reason::readFailed : reason::writeFailed,
                      error != 0 ? error : state->sink->error());
    }
    // Taken now because the entry is moved from on the next line.
    const std::string name = nameOf(copied);
    state->directory.push_back(std::move(copied));
    // Reached only once the entry is wholly written and listed, so a copy that failed never gets
    // to replacing.
    replaceNamed(*state, name);
    return report(state.get(), reason::ok);
}

bool duVovOrara::setComment(const std::string& comment) {
    if (!is_open())
        return report(state.get(), reason::closed);
    // These four bytes are the signature of the end record, which readers look for backwards from
    // the end of the file, so inside the comment they could be taken for the record itself. The
    // length is given explicitly.
    if (comment.size() > mostComment || comment.find(std::string("PK\5\6", 4)) != std::string::npos)
        return report(state.get(), reason::unstorableComment);
    // Takes the place of the comment read when an archive was opened for adding; an empty one
    // leaves the new archive without a comment.
    state->comment = comment;
    return report(state.get(), reason::ok);
}

bool duVovOrara::setEntryComment(const std::string& nameInZip, const std::string& comment) {
    if (!is_open())
        return report(state.get(), reason::closed);
    // An entry's comment lies within the central directory, so only its length is limited.
    if (comment.size() > mostComment)
        return report(state.get(), reason::unstorableComment);
    bool found = false;
    if (OriginalArchive* original = state->original.get())
        for (const std::size_t i : original->current(nameInZip)) {
            original->entries[i].recommented = true;
            original->entries[i].comment = comment;
            found = true;
        }
    // Entries added by this writer get it too. A built record takes the comment straight from its
    // record; one copied raw takes it only where recommented is set.
    for (DirectoryEntry& entry : state->directory)
        if (nameOf(entry) == nameInZip) {
            entry.recommented = true;
            entry.record.comment = comment;
            found = true;
        }
    return report(state.get(), found ? reason::ok : reason::noSuchEntry);
}
