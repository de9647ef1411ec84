// Edits through a writer of the C interface: entries of the archive added
// to removed or renamed, entries copied raw from a reader, comments.
#include "capi/conversions.h"
#include "capi/guard.h"
#include "capi/handles.h"

using namespace deviva::capi;

namespace {

// Runs edit on writer's C++ writer: the writer's last reason.
template <typename Edit> int editThrough(deviva_writer* writer, Edit&& edit) {
    // Checked once here for each edit below, whose lambdas get the C++ writer by reference.
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    // The edit and the conversions of its names run inside guarded, so memory running out while a
    // name is copied answers a reason like other failures do.
    return guarded(DEVIVA_WRITE_FAILED, [&]() -> int {
        (void)edit(writer->writer);
        // The edit's own result is dropped above; what the caller gets is the reason the writer
        // recorded.
        return codeOf(writer->writer.lastReason());
    });
}

} // namespace

extern "C" {

int deviva_writer_remove_entry(deviva_writer* writer, const char* name, std::size_t name_length) {
    // The name goes in with its length, so the C interface does not cut it at a zero byte by
    // measuring it here.
    return editThrough(writer,
                       [&](duVovOrara& w) { return w.removeEntry(bytesOf(name, name_length)); });
}

int deviva_writer_remove_entry_at(deviva_writer* writer, std::uint64_t position) {
    // No range check is made on this side: the position goes to the writer in its full 64 bits,
    // and a refusal shows up as its last reason.
    return editThrough(writer, [&](duVovOrara& w) { return w.removeEntryAt(position); });
}

int deviva_writer_rename_entry(deviva_writer* writer, const char* name, std::size_t name_length,
                               const char* new_name, std::size_t new_name_length) {
    // The first pair names the entry as it stands, the second gives the new name; both are
    // converted alike, so swapping them would compile and ask for the reverse renaming.
    return editThrough(writer, [&](duVovOrara& w) {
        return w.renameEntry(bytesOf(name, name_length), bytesOf(new_name, new_name_length));
    });
}

int deviva_writer_rename_entry_at(deviva_writer* writer, std::uint64_t position,
                                  const char* new_name, std::size_t new_name_length) {
    return editThrough(writer, [&](duVovOrara& w) {
        // Here the position takes the place of the old name, leaving one name to convert.
        return w.renameEntryAt(position, bytesOf(new_name, new_name_length));
    });
}

int deviva_writer_copy_entry_from(deviva_writer* writer, deviva_reader* source, const char* name,
                                  std::size_t name_length, const char* new_name,
                                  std::size_t new_name_length) {
    // The lambda below follows source, and editThrough checks the writer alone, so a null source
    // has to be stopped here. Either handle being null gives the same DEVIVA_CLOSED.
    if (source == nullptr)
        return DEVIVA_CLOSED;
    return editThrough(writer, [&](duVovOrara& w) {
        // The reader is passed by reference out of its handle, which stays the caller's and must
        // live through the call. The answer is the writer's last reason, so a caller looks to the
        // writer and not to the source for what went wrong.
        return w.copyEntryFrom(source->reader, bytesOf(name, name_length),
                               bytesOf(new_name, new_name_length));
    });
}

int deviva_writer_copy_entry_at_from(deviva_writer* writer, deviva_reader* source,
                                     std::uint64_t position, const char* new_name,
                                     std::size_t new_name_length) {
    // Needed for the same cause as in the copy by name: source is followed inside the lambda.
    if (source == nullptr)
        return DEVIVA_CLOSED;
    return editThrough(writer, [&](duVovOrara& w) {
        // The position counts in the source reader's archive, not in the one being written.
        return w.copyEntryAtFrom(source->reader, position, bytesOf(new_name, new_name_length));
    });
}

int deviva_writer_set_comment(deviva_writer* writer, const char* comment, std::size_t length) {
    // Sets the comment of the archive as a whole, so unlike the function below it takes no entry
    // name.
    return editThrough(writer,
                       [&](duVovOrara& w) { return w.setComment(bytesOf(comment, length)); });
}

int deviva_writer_set_entry_comment(deviva_writer* writer, const char* name,
                                    std::size_t name_length, const char* comment,
                                    std::size_t length) {
    return editThrough(writer, [&](duVovOrara& w) {
        // The entry's name comes first and its comment second, each with its own length.
        return w.setEntryComment(bytesOf(name, name_length), bytesOf(comment, length));
    });
}

} // extern "C"
