// Entry streams of the C interface: an entry's bytes read in chunks of the
// caller's choosing, seeks in stored entries.
#include "capi/guard.h"
#include "capi/handles.h"

using namespace deviva::capi;

extern "C" {

int deviva_stream_read(deviva_stream* stream, void* buffer, std::size_t n, std::size_t* got) {
    // Cleared before any check, so every failure leaves the count at 0 rather than at the caller's
    // old value.
    if (got != nullptr)
        *got = 0;
    // A null buffer is accepted when n is 0, as nothing is to be stored in it.
    if (stream == nullptr || (buffer == nullptr && n > 0))
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        const std::int64_t read = stream->stream.read(buffer, n);
        // Only a negative count is a failure; 0 gives DEVIVA_OK with *got 0, so a reading loop
        // must look at *got to end.
        if (read < 0)
            return codeOf(stream->stream.lastReason());
        if (got != nullptr)
            *got = static_cast<std::size_t>(read);
        return DEVIVA_OK;
    });
}

int deviva_stream_seek(deviva_stream* stream, std::uint64_t offset) {
    if (stream == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_READ_FAILED, [&]() -> int {
        (void)stream->stream.seek(offset);
        // The result of seek is dropped because the stream's last reason tells success and failure
        // alike.
        return codeOf(stream->stream.lastReason());
    });
}

std::uint64_t deviva_stream_size(deviva_stream* stream) {
    // A null stream answers 0, just as an empty entry does.
    return stream != nullptr ? stream->stream.size() : 0;
}

std::uint64_t deviva_stream_tell(deviva_stream* stream) {
    return stream != nullptr ? stream->stream.tell() : 0;
}

int deviva_stream_is_open(deviva_stream* stream) {
    return stream != nullptr && stream->stream.is_open() ? 1 : 0;
}

int deviva_stream_last_reason(deviva_stream* stream) {
    return stream != nullptr ? codeOf(stream->stream.lastReason()) : DEVIVA_CLOSED;
}

int deviva_stream_last_system_error(deviva_stream* stream) {
    return stream != nullptr ? stream->stream.lastSystemError() : 0;
}

int deviva_stream_close(deviva_stream* stream) {
    if (stream == nullptr)
        return DEVIVA_CLOSED;
    // Closes the stream but keeps the handle allocated: deviva_stream_free is still needed
    // afterwards.
    stream->stream.close();
    return DEVIVA_OK;
}

void deviva_stream_free(deviva_stream* stream) {
    // Deleting null does nothing, so a null handle may be passed.
    delete stream;
}

} // extern "C"
