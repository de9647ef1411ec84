// The settings of a writer of the C interface for the entries it adds next.
#include "capi/guard.h"
#include "capi/handles.h"

using namespace deviva::capi;

extern "C" {

int deviva_writer_set_compression(deviva_writer* writer, std::uint64_t level) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    // The level is passed on as given, and DEVIVA_OK says that it was passed on, not that it was
    // judged.
    writer->writer.setCompression(level);
    return DEVIVA_OK;
}

int deviva_writer_set_default_compression(deviva_writer* writer) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    // Takes the level from the library and not from the caller, so no number is needed to go back
    // to it.
    writer->writer.setDefaultCompression();
    return DEVIVA_OK;
}

int deviva_writer_set_threads(deviva_writer* writer, std::uint64_t count) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    writer->writer.setThreads(count);
    return DEVIVA_OK;
}

int deviva_writer_set_store_if_not_smaller(deviva_writer* writer, int on) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    // C has no bool in this interface, so any number but zero means on.
    writer->writer.setStoreIfNotSmaller(on != 0);
    return DEVIVA_OK;
}

int deviva_writer_set_reproducible(deviva_writer* writer, int on, std::int64_t unix_time) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    // The time is passed along even when on is 0.
    writer->writer.setReproducible(on != 0, unix_time);
    return DEVIVA_OK;
}

int deviva_writer_set_store_links(deviva_writer* writer, int store) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    // The setter's own answer decides here, not the writer's last reason: false becomes
    // DEVIVA_LINKS_UNSUPPORTED.
    return writer->writer.setStoreLinks(store != 0) ? DEVIVA_OK : DEVIVA_LINKS_UNSUPPORTED;
}

int deviva_writer_set_replace(deviva_writer* writer, int replace) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    writer->writer.setReplace(replace != 0);
    return DEVIVA_OK;
}

int deviva_writer_set_progress(deviva_writer* writer, deviva_progress_fn fn, void* context) {
    if (writer == nullptr)
        return DEVIVA_CLOSED;
    // The writer points at the progress in its own handle, or at null when take answers false.
    // Members are destroyed in reverse order, so progress, declared first, is still there while a
    // freed writer finishes its archive.
    writer->writer.setProgress(writer->progress.take(fn, context) ? &writer->progress : nullptr);
    return DEVIVA_OK;
}

} // extern "C"
