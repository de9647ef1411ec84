// minizip's writing of an archive through the writer's buffered sink (its
// temporary file, memory, or a caller's sink that seeks), or in place (a
// device).
#pragma once

#include <string>

#include <zip.h>

#include "archive/io/sink.h"

namespace deviva {

// Opens minizip's handle in mode status on buffer's sink. null: minizip
// refused (with addInZip: it found no archive it can read in the copy).
zipFile openMinizipWriter(BufferedSink& buffer, int status);

// Opens minizip's handle in mode status on path itself, written in place (a
// device), through the file-system layer's open.
zipFile openMinizipInPlace(const std::string& path, int status);

} // namespace deviva
