// minizip's reading of an archive source: the open of the reader's handle.
#pragma once

#include <cstdint>
#include <memory>

#include <unzip.h>

#include "archive/io/source.h"

namespace deviva {

// Opens minizip's handle on source, which the handle keeps alive. minizip
// sees the source from hidden bytes on (a zip64 archive behind bytes that its
// offsets do not count). null when minizip finds no archive there.
unzFile openMinizipReader(const std::shared_ptr<ArchiveSource>& source, std::uint64_t hidden);

} // namespace deviva
