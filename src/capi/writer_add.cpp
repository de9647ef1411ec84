// Entries added through a writer of the C interface: files, bytes, streams,
// lists of files, folders.
#include <utility>
#include <vector>

#include "capi/callbacks.h"
#include "capi/conversions.h"
#include "capi/guard.h"
#include "capi/handles.h"

using namespace deviva::capi;

namespace {

// Runs add on writer's C++ writer: the writer's last reason.
template <typename Add> int addThrough(deviva_writer* writer, Add&& add) {
    // The one null check for the functions below: their lambdas receive a C++ writer by reference
    // and need not ask again.
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    // The fallback is DEVIVA_WRITE_FAILED, where the readers use DEVIVA_READ_FAILED.
    return guarded(DEVIVA_WRITE_FAILED, [&]() -> int {
        (void)add(writer->writer);
        // Each lambda returns a result, but it is dropped above and the writer's last reason is
        // the answer, so a lambda has no way to report trouble of its own except by throwing.
        return codeOf(writer->writer.lastReason());
    });
}

// size bytes at data; null is none.
std::string contentOf(const void* data, std::size_t size) {
    // A string must not be built from a null pointer and a size above zero, so null gives an empty
    // string and size is ignored: null with 10 adds an entry's content of 0 bytes, not 10.
    return data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
}

} // namespace

extern "C" {

int deviva_writer_add_file(deviva_writer* writer, const char* src_path, const char* name,
                           std::size_t name_length) {
    // The path and name are converted inside the lambda, not before addThrough, so memory running
    // out in the conversion is caught by guarded and does not leave the C function.
    return addThrough(writer, [&](duVovOrara& w) {
        return w.copyToZip(pathOf(src_path), bytesOf(name, name_length));
    });
}

int deviva_writer_add_file_as(deviva_writer* writer, const char* src_path, const char* name,
                              std::size_t name_length, std::int64_t unix_time, std::uint32_t mode) {
    return addThrough(writer, [&](duVovOrara& w) {
        // The two further arguments choose the overload that takes a time and a mode; the shorter
        // call in deviva_writer_add_file passes neither.
        return w.copyToZip(pathOf(src_path), bytesOf(name, name_length), unix_time, mode);
    });
}

int deviva_writer_add_bytes(deviva_writer* writer, const void* data, std::size_t size,
                            const char* name, std::size_t name_length) {
    return addThrough(writer, [&](duVovOrara& w) {
        // The content is copied into a string before it is added, so besides the caller's block a
        // second one of the same size exists during the call.
        return w.stringToZip(contentOf(data, size), bytesOf(name, name_length));
    });
}

int deviva_writer_add_bytes_as(deviva_writer* writer, const void* data, std::size_t size,
                               const char* name, std::size_t name_length, std::int64_t unix_time,
                               std::uint32_t mode) {
    return addThrough(writer, [&](duVovOrara& w) {
        return w.stringToZip(contentOf(data, size), bytesOf(name, name_length), unix_time, mode);
    });
}

int deviva_writer_add_stream(deviva_writer* writer, deviva_read_fn fn, void* context,
                             const char* name, std::size_t name_length) {
    return addThrough(writer, [&](duVovOrara& w) {
        // Lives on the stack of this lambda, so the caller's function and context have to stay
        // valid until the call returns, and no longer.
        CallerReader source(fn, context);
        return w.streamToZip(source, bytesOf(name, name_length));
    });
}

int deviva_writer_add_files(deviva_writer* writer, const deviva_file_to_add* files,
                            std::size_t count, deviva_entry_result** results,
                            std::size_t* result_count) {
    // Both outputs are cleared before addThrough, which may answer without running the lambda at
    // all when the writer is null.
    if (results != nullptr)
        *results = nullptr;
    if (result_count != nullptr)
        *result_count = 0;
    return addThrough(writer, [&](duVovOrara& w) {
        // Each pair holds the source path first and the entry's name second; swapped, they would
        // still compile, as both are strings.
        std::vector<std::pair<std::string, std::string>> pairs;
        // Null files means an empty list whatever count says; otherwise the caller must have count
        // elements there.
        if (files != nullptr)
            for (std::size_t i = 0; i < count; ++i)
                pairs.emplace_back(pathOf(files[i].path),
                                   bytesOf(files[i].name, files[i].name_length));
        std::vector<deviva::EntryResult> done;
        // Kept in a variable so that the results can be handed out before the lambda ends, after a
        // failure as well as a success.
        const bool added = w.filesToZip(pairs, done);
        handOut(done, results, result_count);
        return added;
    });
}

int deviva_writer_add_folder(deviva_writer* writer, const char* name, std::size_t name_length,
                             const deviva_date_time* time) {
    return addThrough(writer, [&](duVovOrara& w) {
        doRaz::DateTime t;
        // Filled by position, so the order year, month, day, hour, minute, second matters: 2024,
        // 2, 29, 13, 5, 0 is five past one on 29 February 2024. With a null time, t keeps its
        // default.
        if (time != nullptr)
            t = doRaz::DateTime{time->year, time->month,  time->day,
                                time->hour, time->minute, time->second};
        return w.folderToZip(bytesOf(name, name_length), t);
    });
}

int deviva_writer_add_folder_from(deviva_writer* writer, const char* src_dir, const char* name,
                                  std::size_t name_length) {
    return addThrough(writer, [&](duVovOrara& w) {
        // The second argument picks the overload: a name here makes the first argument a source
        // folder, while the time in deviva_writer_add_folder makes it the entry's name.
        return w.folderToZip(pathOf(src_dir), bytesOf(name, name_length));
    });
}

} // extern "C"
