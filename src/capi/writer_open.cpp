// Writers of the C interface: opened on a path, in memory or on a caller's
// sink (always with UTF-8 paths), finished, abandoned and freed; their last
// reasons.
#include <memory>

#include "capi/conversions.h"
#include "capi/guard.h"
#include "capi/handles.h"

using namespace deviva::capi;

namespace {

// Hands a writer made by make out into *out: its last reason.
template <typename Make> int handOutWriter(deviva_writer** out, Make&& make) {
    if (out == nullptr)
        return DEVIVA_CLOSED;
    *out = nullptr;
    return guarded(DEVIVA_WRITE_FAILED, [&]() -> int {
        // The handle is made on the heap in one piece and not moved afterwards: a writer in memory
        // or on a sink is built upon the memory or sink member of that same handle, and moving the
        // handle would leave it tied to the old place.
        std::unique_ptr<deviva_writer> handle = make();
        // A writer that failed to open is handed out as well, so that its reasons can be asked
        // for; it has to be freed in either case. Read before release, which leaves the smart
        // pointer null.
        const int answer = codeOf(handle->writer.lastReason());
        *out = handle.release();
        return answer;
    });
}

} // namespace

extern "C" {

int deviva_writer_open(const char* path, int mode, std::uint64_t buffer_size,
                       deviva_writer** writer) {
    return handOutWriter(writer, [&] {
        // A mode equal to neither constant falls through to create, so an unknown number is not
        // refused but opens the path like a plain create.
        const auto status = mode == DEVIVA_CREATE_AFTER ? duVovOrara::createAfter
                            : mode == DEVIVA_ADD_IN_ZIP ? duVovOrara::addInZip
                                                        : duVovOrara::create;
        return std::make_unique<deviva_writer>(pathOf(path), status, buffer_size);
    });
}

int deviva_writer_open_memory(std::uint64_t buffer_size, deviva_writer** writer) {
    // No path is involved: the archive gathers in the handle's own memory, to be fetched by
    // deviva_writer_close_memory.
    return handOutWriter(
        writer, [&] { return std::make_unique<deviva_writer>(deviva::toMemory, buffer_size); });
}

int deviva_writer_open_sink(const deviva_sink* sink, std::uint64_t buffer_size,
                            deviva_writer** writer) {
    // Stopped here because the lambda below copies from *sink. The output is cleared by hand, as
    // handOutWriter, which would do it, is not reached.
    if (sink == nullptr) {
        if (writer != nullptr)
            *writer = nullptr;
        return DEVIVA_CLOSED;
    }
    return handOutWriter(writer,
                         [&] { return std::make_unique<deviva_writer>(*sink, buffer_size); });
}

void deviva_writer_free(deviva_writer* writer) {
    // Nothing is returned from this finishing, so a caller who needs to know whether it worked
    // calls deviva_writer_close first. Null is accepted.
    delete writer; // an open writer finishes its archive first
}

int deviva_writer_close(deviva_writer* writer) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_WRITE_FAILED, [&]() -> int {
        (void)writer->writer.close();
        // The handle outlives the close, which is why the reason can still be read from it, here
        // and later.
        return codeOf(writer->writer.lastReason());
    });
}

int deviva_writer_close_memory(deviva_writer* writer, void** data, std::size_t* size) {
    if (data != nullptr)
        *data = nullptr;
    if (size != nullptr)
        *size = 0;
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_WRITE_FAILED, [&]() -> int {
        // The close must come before the copy, since memory holds the archive once the writer is
        // closed. If it fails, the outputs stay null and 0.
        if (!writer->writer.close())
            return codeOf(writer->writer.lastReason());
        // A writer on a path or sink is closed all the same and answers DEVIVA_OK, with null and 0
        // for the data. The memory is copied, not moved, so the handle keeps its own.
        if (writer->inMemory && data != nullptr) {
            *data = handOutCopy(writer->memory);
            if (size != nullptr)
                *size = writer->memory.size();
        }
        return DEVIVA_OK;
    });
}

int deviva_writer_abandon(deviva_writer* writer) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    return guarded(DEVIVA_WRITE_FAILED, [&]() -> int {
        (void)writer->writer.abandon();
        // The handle remains after abandoning too and is still freed by deviva_writer_free.
        return codeOf(writer->writer.lastReason());
    });
}

int deviva_writer_is_open(deviva_writer* writer) {
    return writer != nullptr && writer->writer.is_open() ? 1 : 0;
}

const char* deviva_writer_path(deviva_writer* writer) {
    // Empty for writers in memory or on a sink, as only the constructor for a path sets it. The
    // pointer is lent and ends with the handle.
    return writer != nullptr ? writer->path.c_str() : "";
}

int deviva_writer_last_reason(deviva_writer* writer) {
    // A null writer answers DEVIVA_CLOSED, while the system error below answers 0.
    return writer != nullptr ? codeOf(writer->writer.lastReason()) : DEVIVA_CLOSED;
}

int deviva_writer_last_system_error(deviva_writer* writer) {
    return writer != nullptr ? writer->writer.lastSystemError() : 0;
}

} // extern "C"
