// minizip's writing of entries through the writer's buffered sink (its
// temporary file, memory, a device, or a caller's sink that seeks).
#pragma once

#include <zip.h>

#include "archive/io/sink.h"

namespace deviva {

// Opens minizip's handle for a new archive on buffer's sink, written from
// the buffer's position on. null: minizip refused.
zipFile openMinizipWriter(BufferedSink& buffer);

} // namespace deviva
