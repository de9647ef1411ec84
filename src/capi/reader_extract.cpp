// Extraction and tests through a reader of the C interface: one entry, one
// folder, the whole archive; the progress and links settings.
#include <vector>

#include "capi/conversions.h"
#include "capi/guard.h"
#include "capi/handles.h"

using namespace deviva::capi;

namespace {

// Hands out the output path a call told (none: null) into out and length.
void handOutPath(const std::string& path, bool told, char** out, std::size_t* length) {
    // Out is left alone when no path was told, because both callers have already set it to null;
    // what remains to be done is the length, so the caller reads null and 0.
    if (told) {
        handOut(path, out, length);
    } else if (length != nullptr) {
        *length = 0;
    }
}

} // namespace

extern "C" {

// DEVIVA_FLAT is turned round on its way in: flags of 0 pass true, false, false, while DEVIVA_FLAT
// alone passes false for the first of the three and keeps the other two false.
int deviva_reader_extract(deviva_reader* reader, const char* name, std::size_t name_length,
                          const char* dest_dir, unsigned flags, char** out_path,
                          std::size_t* out_path_length) {
    // Cleared outside guarded and before the reader is looked at, so a null reader or an exception
    // leaves the caller a null pointer and not an unset one.
    if (out_path != nullptr)
        *out_path = nullptr;
    if (reader == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        std::string path(1, '\0'); // no path holds a zero byte: it stays so unless told
        (void)reader->reader.copyFromZip(
            bytesOf(name, name_length), pathOf(dest_dir), (flags & DEVIVA_FLAT) == 0,
            (flags & DEVIVA_OVERWRITE_NEWER) != 0, (flags & DEVIVA_OVERWRITE_OLDER) != 0, path);
        // The whole string is compared, not just its first character or its emptiness: an empty
        // path has size 0, the marker size 1, so even an empty path counts as told.
        handOutPath(path, path != std::string(1, '\0'), out_path, out_path_length);
        // What copyFromZip returned is dropped; the reason is asked of the reader instead, so
        // success and failure take the same way out.
        return codeOf(reader->reader.lastReason());
    });
}

int deviva_reader_create_folder(deviva_reader* reader, const char* name, std::size_t name_length,
                                const char* dest_dir, char** out_path,
                                std::size_t* out_path_length) {
    if (out_path != nullptr)
        *out_path = nullptr;
    if (reader == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        std::string path(1, '\0'); // no path holds a zero byte: it stays so unless told
        (void)reader->reader.createFolder(bytesOf(name, name_length), pathOf(dest_dir), path);
        // The same one-byte marker as in deviva_reader_extract tells a path that createFolder set
        // from one it left alone.
        handOutPath(path, path != std::string(1, '\0'), out_path, out_path_length);
        return codeOf(reader->reader.lastReason());
    });
}

int deviva_reader_extract_all(deviva_reader* reader, const char* dest_dir,
                              const deviva_extract_options* options, deviva_entry_result** results,
                              std::size_t* count) {
    if (results != nullptr)
        *results = nullptr;
    if (count != nullptr)
        *count = 0;
    if (reader == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        std::vector<deviva::EntryResult> done;
        (void)reader->reader.extractAll(pathOf(dest_dir), optionsOf(options), done);
        // The results are handed out whatever extractAll answered, so a caller who gets a failure
        // as the answer still receives what was recorded in done before it.
        handOut(done, results, count);
        return codeOf(reader->reader.lastReason());
    });
}

int deviva_reader_test_all(deviva_reader* reader, const deviva_extract_options* options,
                           deviva_entry_result** results, std::size_t* count) {
    if (results != nullptr)
        *results = nullptr;
    if (count != nullptr)
        *count = 0;
    if (reader == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        std::vector<deviva::EntryResult> done;
        (void)reader->reader.testAll(optionsOf(options), done);
        // As with extractAll, the list goes out before the reason is read and does not depend on
        // it.
        handOut(done, results, count);
        return codeOf(reader->reader.lastReason());
    });
}

int deviva_reader_set_progress(deviva_reader* reader, deviva_progress_fn fn, void* context) {
    if (reader == nullptr)
        return DEVIVA_CLOSED;
    // The reader keeps a pointer to the progress inside its own handle, or null when take answers
    // false. The handle must therefore stay at its address, and progress must stay declared before
    // reader so that it is destroyed after it.
    reader->reader.setProgress(reader->progress.take(fn, context) ? &reader->progress : nullptr);
    return DEVIVA_OK;
}

int deviva_reader_set_links(deviva_reader* reader, int make) {
    // Any number but zero switches links on: 1, 2 and -1 all pass true.
    if (reader == nullptr)
        return DEVIVA_CLOSED;
    (void)reader->reader.setLinks(make != 0);
    // The reader's own reason is the answer here, where the progress setter above answers a fixed
    // DEVIVA_OK.
    return codeOf(reader->reader.lastReason());
}

} // extern "C"
