// An entry's bytes through a reader of the C interface: whole into a block,
// tested, pushed to a write callback, or opened as a stream.
#include <memory>

#include "capi/callbacks.h"
#include "capi/conversions.h"
#include "capi/guard.h"
#include "capi/handles.h"

using namespace deviva::capi;

namespace {

// Hands out a stream that open opened into *out; the reader's reason.
template <typename Open>
int handOutStream(deviva_reader* reader, deviva_stream** out, Open&& open) {
    // Cleared first, so a null reader, a failed open and an exception each leave the caller
    // without a stream to close.
    if (out != nullptr)
        *out = nullptr;
    if (reader == nullptr || out == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        // The entry is opened straight into the stream of the new handle. If open fails or throws,
        // the smart pointer frees the handle, and *out stays null.
        auto handle = std::make_unique<deviva_stream>();
        // The reader is asked for its reason on a failure alone; a success answers DEVIVA_OK
        // directly.
        if (!open(handle->stream))
            return codeOf(reader->reader.lastReason());
        *out = handle.release();
        return DEVIVA_OK;
    });
}

} // namespace

extern "C" {

int deviva_reader_read(deviva_reader* reader, const char* name, std::size_t name_length,
                       std::uint64_t max_size, void** data, std::size_t* size) {
    if (data != nullptr)
        *data = nullptr;
    if (size != nullptr)
        *size = 0;
    if (reader == nullptr || data == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        std::string bytes;
        // The limit is handed to the reader together with the name, so a refusal comes back as the
        // reader's reason, with data null and size 0.
        if (!reader->reader.readToMemory(bytesOf(name, name_length), max_size, bytes))
            return codeOf(reader->reader.lastReason());
        // Made before either output is written: should the copy throw for want of memory, the
        // caller still sees null and 0 and not a size without a block.
        char* block = handOutCopy(bytes);
        *data = block;
        if (size != nullptr)
            *size = bytes.size();
        return DEVIVA_OK;
    });
}

int deviva_reader_test(deviva_reader* reader, const char* name, std::size_t name_length) {
    if (reader == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        (void)reader->reader.testEntry(bytesOf(name, name_length));
        // Success or failure, the answer is the reader's last reason; no bytes reach the caller.
        return codeOf(reader->reader.lastReason());
    });
}

int deviva_reader_stream(deviva_reader* reader, const char* name, std::size_t name_length,
                         deviva_write_fn fn, void* context) {
    if (reader == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        // The writer wraps the caller's function and context for this one call and ends with the
        // lambda, so it must not be kept by anything that outlives the call.
        CallerWriter out(fn, context);
        (void)reader->reader.streamEntry(bytesOf(name, name_length), out);
        return codeOf(reader->reader.lastReason());
    });
}

int deviva_reader_open_entry(deviva_reader* reader, const char* name, std::size_t name_length,
                             deviva_stream** stream) {
    // The lambda follows reader without a check of its own. That holds because handOutStream
    // answers DEVIVA_CLOSED for a null reader before it runs open.
    return handOutStream(reader, stream, [&](reRuvOzoz::EntryStream& out) {
        return reader->reader.openEntry(bytesOf(name, name_length), out);
    });
}

int deviva_reader_open_entry_at(deviva_reader* reader, std::uint64_t position,
                                deviva_stream** stream) {
    // Relies on the same check in handOutStream; the position is passed on as 64 bits, its range
    // left to openEntryAt.
    return handOutStream(reader, stream, [&](reRuvOzoz::EntryStream& out) {
        return reader->reader.openEntryAt(position, out);
    });
}

} // extern "C"
