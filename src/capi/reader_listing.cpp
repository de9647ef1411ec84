// What a reader of the C interface tells of its archive: the listing by
// position in constant time, the details and times of entries, comments.
#include "capi/conversions.h"
#include "capi/guard.h"
#include "capi/handles.h"

using namespace deviva::capi;

extern "C" {

std::uint64_t deviva_reader_count(deviva_reader* reader) {
    // Counts the handle's index and not the reader's list, so the count falls to 0 once
    // deviva_reader_close has emptied names.
    return reader != nullptr ? reader->names.size() : 0;
}

int deviva_reader_is_complete(deviva_reader* reader) {
    // A null reader answers 0, the same as an archive that is not complete; the && keeps the null
    // from being followed.
    return reader != nullptr && reader->reader.isComplete() ? 1 : 0;
}

int deviva_reader_name_at(deviva_reader* reader, std::uint64_t position, const char** name,
                          std::size_t* length) {
    if (reader == nullptr || name == nullptr)
        return DEVIVA_CLOSED;
    // Has to come before the range check: a closed reader has an empty index, so each position
    // would otherwise answer DEVIVA_NO_SUCH_ENTRY in place of DEVIVA_CLOSED.
    if (!reader->reader.is_open())
        return DEVIVA_CLOSED;
    // With 3 names, positions 0 to 2 pass and 3 is refused. The comparison is made in 64 bits
    // before the cast below; where size_t has 32 bits, casting first would turn position
    // 4294967296 into 0 and hand out the first name.
    if (position >= reader->names.size())
        return DEVIVA_NO_SUCH_ENTRY;
    // The caller borrows a pointer into the reader's list, with nothing copied and nothing to
    // free. The length matters for a name holding a zero byte, which would look cut short if read
    // as a plain C string.
    const std::string& listed = *reader->names[static_cast<std::size_t>(position)];
    *name = listed.c_str();
    if (length != nullptr)
        *length = listed.size();
    return DEVIVA_OK;
}

int deviva_reader_entry_at(deviva_reader* reader, std::uint64_t position, deviva_entry_info* info) {
    if (reader == nullptr || info == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        // Filled on the side and moved into the handle after a success, so a failed lookup leaves
        // the details handed out before, and the names borrowed from them, as they were.
        reRuvOzoz::EntryInfo details;
        if (!reader->reader.entryAt(position, details))
            return codeOf(reader->reader.lastReason());
        reader->info = std::move(details);
        // Describes the handle's copy and not the local one: info borrows its names, and the local
        // object ends with this lambda. The borrowed names last until the next successful call of
        // this function or deviva_reader_entry_info on the same reader.
        describe(reader->info, *info);
        return DEVIVA_OK;
    });
}

int deviva_reader_entry_info(deviva_reader* reader, const char* name, std::size_t name_length,
                             deviva_entry_info* info) {
    if (reader == nullptr || info == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        reRuvOzoz::EntryInfo details;
        if (!reader->reader.entryInfo(bytesOf(name, name_length), details))
            return codeOf(reader->reader.lastReason());
        // Shares the one info slot with deviva_reader_entry_at, so a success here ends the names
        // which either function lent earlier. A caller who needs two entries at once copies the
        // first one's names.
        reader->info = std::move(details);
        describe(reader->info, *info);
        return DEVIVA_OK;
    });
}

int deviva_reader_entry_time_at(deviva_reader* reader, std::uint64_t position,
                                deviva_entry_time* time) {
    if (reader == nullptr || time == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        // Three plain numbers are copied out, so unlike the details above nothing is borrowed and
        // the handle's info is untouched. On a failure *time keeps what the caller had in it.
        deviva::EntryTime t;
        if (!reader->reader.entryTimeAt(position, t))
            return codeOf(reader->reader.lastReason());
        *time =
            deviva_entry_time{static_cast<std::int32_t>(t.source), t.unixSeconds, t.nanoseconds};
        return DEVIVA_OK;
    });
}

int deviva_reader_archive_comment(deviva_reader* reader, char** comment, std::size_t* length) {
    if (comment != nullptr)
        *comment = nullptr;
    // The comment pointer is required, while the length is passed on to handOut as it came.
    if (reader == nullptr || comment == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        std::string text;
        if (!reader->reader.archiveComment(text))
            return codeOf(reader->reader.lastReason());
        // The text ends with this lambda, so the caller cannot be lent a pointer into it the way
        // deviva_reader_name_at lends a name.
        handOut(text, comment, length);
        return DEVIVA_OK;
    });
}

int deviva_reader_entry_comment(deviva_reader* reader, const char* name, std::size_t name_length,
                                char** comment, std::size_t* length) {
    if (comment != nullptr)
        *comment = nullptr;
    if (reader == nullptr || comment == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        std::string text;
        if (!reader->reader.entryComment(bytesOf(name, name_length), text))
            return codeOf(reader->reader.lastReason());
        handOut(text, comment, length);
        return DEVIVA_OK;
    });
}

int deviva_reader_entry_comment_at(deviva_reader* reader, std::uint64_t position, char** comment,
                                   std::size_t* length) {
    if (comment != nullptr)
        *comment = nullptr;
    if (reader == nullptr || comment == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        std::string text;
        // Differs from the lookup by name in this call alone; the position goes to the reader
        // unchecked, and its refusal comes back as its last reason.
        if (!reader->reader.entryCommentAt(position, text))
            return codeOf(reader->reader.lastReason());
        handOut(text, comment, length);
        return DEVIVA_OK;
    });
}

} // extern "C"
