// Readers of the C interface: opened on a path, memory or a caller's source
// (always with UTF-8 paths), copied, closed and freed; their last reasons.
#include <memory>
#include <string>
#include <utility>

#include "capi/callbacks.h"
#include "capi/conversions.h"
#include "capi/guard.h"
#include "capi/handles.h"

using namespace deviva::capi;

namespace deviva::capi {

// Run by handOutReader once the reader sits in its handle, and for copies too: a copy needs
// pointers into its own list, since those of the original end with the original.
void indexNames(deviva_reader& handle) {
    handle.names.clear();
    handle.names.reserve(static_cast<std::size_t>(handle.reader.size()));
    // The order of this walk is what a position means to deviva_reader_name_at: the first name met
    // is 0, the next 1. The address of the element itself is stored, so no name is copied.
    for (auto it = handle.reader.begin(); it != handle.reader.end(); ++it)
        handle.names.push_back(&*it);
}

} // namespace deviva::capi

namespace {

// Hands a reader made by open out into *out, indexed: its last reason.
template <typename Open> int handOutReader(deviva_reader** out, Open&& open) {
    if (out == nullptr)
        return DEVIVA_CLOSED;
    *out = nullptr;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        // A reader that failed to open without throwing is wrapped and handed out as well. The
        // caller can then ask it for its reason and system error, and has to free it even though
        // the answer is a failure.
        auto handle = std::make_unique<deviva_reader>(open());
        indexNames(*handle);
        // Read while the smart pointer still holds the handle; after release it is null and could
        // not be followed.
        const int answer = codeOf(handle->reader.lastReason());
        *out = handle.release();
        return answer;
    });
}

} // namespace

extern "C" {

int deviva_reader_open(const char* path, deviva_reader** reader) {
    return handOutReader(reader, [&] { return reRuvOzoz(deviva::utf8Paths, pathOf(path)); });
}

int deviva_reader_open_memory(const void* data, std::uint64_t size, deviva_reader** reader) {
    return handOutReader(reader, [&] {
        // Null data counts as no bytes whatever size says: null with 100 is opened as size 0.
        return reRuvOzoz(deviva::utf8Paths, deviva::fromMemory, data, data != nullptr ? size : 0);
    });
}

int deviva_reader_open_memory_copy(const void* data, std::size_t size, deviva_reader** reader) {
    return handOutReader(reader, [&] {
        // The bytes are put in a string of their own and moved into the reader, so the caller's
        // block may go once this call returns.
        std::string bytes;
        if (data != nullptr)
            bytes.assign(static_cast<const char*>(data), size);
        return reRuvOzoz(deviva::utf8Paths, deviva::fromMemory, std::move(bytes));
    });
}

int deviva_reader_open_source(const deviva_source* source, const char* label,
                              deviva_reader** reader) {
    return handOutReader(reader, [&] {
        std::shared_ptr<deviva::Source> from;
        if (source != nullptr) {
            try {
                // Inside guarded, since the allocation can throw. A null source skips this and
                // passes an empty pointer on, leaving the reader to answer for it.
                from = std::make_shared<CallerSource>(*source);
            } catch (...) {
                // If make_shared throws, no CallerSource was finished and so no destructor will
                // run; the caller's context would stay unreleased without this call. The exception
                // then goes on to guarded, which turns it into a reason.
                if (source->release != nullptr) // released once whatever happens
                    source->release(source->context);
                throw;
            }
        }
        return reRuvOzoz(deviva::utf8Paths, std::move(from), pathOf(label));
    });
}

int deviva_reader_copy(deviva_reader* reader, deviva_reader** copy) {
    if (reader == nullptr) {
        // handOutReader is not reached with a null reader, so its clearing of the output is done
        // here.
        if (copy != nullptr)
            *copy = nullptr;
        return DEVIVA_CLOSED;
    }
    const int answer = handOutReader(copy, [&] { return reRuvOzoz(reader->reader); });
    // Waits for the handle, because the progress to point at lives in it. Pointing the copy at the
    // original's progress would leave it dangling once the original is freed.
    if (copy != nullptr && *copy != nullptr) {
        // The copy's progress is its own handle's, with the same function.
        deviva_reader& made = **copy;
        made.reader.setProgress(made.progress.take(reader->progress) ? &made.progress : nullptr);
    }
    return answer;
}

void deviva_reader_free(deviva_reader* reader) {
    // Null is accepted, as delete does nothing with it. Names and details lent from this handle
    // end here.
    delete reader;
}

int deviva_reader_close(deviva_reader* reader) {
    if (reader == nullptr)
        return DEVIVA_CLOSED;
    // Emptied before the close, so the index holds no pointers into a list that the close may
    // drop. The handle itself stays and still has to be freed.
    reader->names.clear();
    (void)reader->reader.close();
    return codeOf(reader->reader.lastReason());
}

int deviva_reader_is_open(deviva_reader* reader) {
    return reader != nullptr && reader->reader.is_open() ? 1 : 0;
}

const char* deviva_reader_path(deviva_reader* reader) {
    // The path was copied when the handle was made, so it can be asked for after a close too; the
    // pointer is lent and lasts until the handle is freed.
    return reader != nullptr ? reader->path.c_str() : "";
}

int deviva_reader_last_reason(deviva_reader* reader) {
    return reader != nullptr ? codeOf(reader->reader.lastReason()) : DEVIVA_CLOSED;
}

int deviva_reader_last_system_error(deviva_reader* reader) {
    // A null reader answers 0 here, where the last reason answers DEVIVA_CLOSED.
    return reader != nullptr ? reader->reader.lastSystemError() : 0;
}

} // extern "C"
