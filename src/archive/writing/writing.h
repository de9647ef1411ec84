// Writing one entry of a writer: what adding files and strings (add.cpp) and
// deflating them on the writer's worker threads (parallel.cpp) share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <zip.h>

#include "archive/io/sink.h"
#include "archive/progress.h"
#include "archive/writing/directory.h"
#include "archive/writing/records.h"
#include "deVivA.h"
#include "fs/files.h"
#include "fs/times.h"

namespace deviva {

// At this size a size or offset needs the zip64 extension.
constexpr std::uint64_t zip64Size = 0xFFFFFFFFULL;

// Blocks of an entry deflated on the writer's threads (parallel.cpp).
constexpr std::uint64_t parallelBlockSize = 256 * 1024;

// Whether an entry of size bytes needs the zip64 field in its local header,
// decided before any of its data is written, from a bound of what deflate can
// make of it: incompressible data comes out larger than it went in (stored
// blocks, level 0 among them, and each parallel block's own bound and sync
// marker), so a file just under 4 GiB may need it.
bool needsZip64(std::uint64_t size, bool onThreads);

// The writer's deflate stream, kept from entry to entry (add.cpp), and the
// slot that owns it: ended and freed once, by the slot.
struct Deflater;
struct DeflaterEnd {
    void operator()(Deflater* deflater) const noexcept;
};
using DeflaterSlot = std::unique_ptr<Deflater, DeflaterEnd>;

// What an entry records beyond its name, date and data: the version made by
// (host Unix with a Unix mode, else minizip's MS-DOS), the general-purpose
// flags (bit 11 for a UTF-8 name) and its extra field, the same in the local
// and the central header (an extended timestamp for files).
struct Metadata {
    uLong versionMadeBy = 0;
    uLong flags = 0;
    std::string extra;
};

class EntryOutput;

// An entry being written, deflated here and handed to the writer's output as
// raw deflate data, closed with the size and CRC-32 of the bytes deflated.
// The output opens it with the first full window or block (or at the end):
// by then zlib has told text from binary, and the entry is marked text in the
// central directory as minizip's own deflate would mark it; until then
// nothing of it has reached the archive. Every entry is raw to minizip: the
// build makes zip.c skip its own CRC-32, which only a non-raw entry would use
// (cmake/minizip.cmake).
struct Entry {
    EntryOutput& output;
    const std::string& name;
    zip_fileinfo info;
    int level;
    bool zip64 = false;
    std::uint64_t written = 0; // deflate data handed to the output
    Deflater* deflater = nullptr;
    bool opened = false;
    uLong crc = 0;
    std::uint64_t size = 0;
    Metadata meta{};
};

// Where a writer's entries go: minizip's handle (on a file, memory, a sink
// that seeks) or the library's forward writer (a sink that cannot seek). Each
// entry closed goes into the writer's directory, which the writer writes
// itself once the output is finished.
class EntryOutput {
  public:
    virtual ~EntryOutput() = default;
    // Opens entry as raw data of method (0 stored, 8 deflated) and writes its
    // local header. false: refused, nothing of it written.
    virtual bool open(const Entry& entry, int method) = 0;
    // Hands on n bytes of the open entry's data. false: a write failed.
    virtual bool write(const void* data, std::size_t n) = 0;
    // Closes the open entry with these values and puts it in the directory.
    // false: a write failed, or minizip refused (see closeEntry).
    virtual bool close(const Entry& entry, std::uint64_t size, std::uint32_t crc) = 0;
    // Ends the writing of entries (minizip's own directory goes nowhere).
    // false: a write failed, now or before.
    virtual bool finish() = 0;
};

// The record an entry of method gets, its local header at offset, with the
// general-purpose flags more besides its own.
CentralRecord recordOf(const Entry& entry, int method, std::uint16_t more, std::uint64_t offset);

// The output through minizip's handle on buffer, which finish() closes.
std::unique_ptr<EntryOutput> minizipOutput(zipFile handle, BufferedSink& buffer,
                                           std::vector<DirectoryEntry>& directory);

// The library's own forward writer on buffer (a sink that cannot seek):
// local header, data, data descriptor, never a seek back.
std::unique_ptr<EntryOutput> forwardOutput(BufferedSink& buffer,
                                           std::vector<DirectoryEntry>& directory);

// Opens the entry in minizip for raw data, marked text when zlib's dataType
// says so. false: minizip refused (the entry stays unopened).
bool openEntry(Entry& entry, int dataType);

// Hands length bytes of deflate data to the opened entry. false: a write
// failed.
bool writeData(Entry& entry, const void* data, std::size_t length);

// Closes the opened entry with its size and CRC-32: ok; writeFailed. minizip
// would refuse sizes past 32 bits in an entry opened without zip64 (and leave
// its local header wrong): such an entry is closed with a CRC-32 that cannot
// match instead, so that it never reads back as whole (entryTooLarge).
doRaz::reason closeEntry(Entry& entry);

// Entries of at least this size are deflated in parallel when the writer has
// more than one thread: below it starting the blocks costs more than it gains.
constexpr std::uint64_t parallelThreshold = 4 << 20;

// A writer's worker threads (parallel.cpp), and the slot that owns them: its
// release stops and joins every worker before the pool is freed.
struct Pool;
struct PoolEnd {
    void operator()(Pool* pool) const noexcept;
};
using PoolSlot = std::unique_ptr<Pool, PoolEnd>;

// The writer's pool with count workers, held in slot: the one there when it
// has count workers, otherwise started anew (the old one ended). null when no
// thread could be started.
Pool* readyPool(PoolSlot& slot, std::size_t count);

// Where an entry's bytes come from: an open file, or memory.
struct EntrySource {
    std::FILE* file = nullptr;
    const char* data = nullptr;
    std::uint64_t size = 0; // all the entry holds
    std::uint64_t read = 0; // taken so far
};

// Writes the whole entry from source with the workers of the pool held in slot
// (as readyPool left it), two blocks per worker in flight, and closes it; the answer
// as copyToZip gives it. On a failure the blocks in flight are waited for and
// the pool is ended (no worker stays), and the entry is abandoned: after a
// failed read an opened entry's deflate data is ended by an empty final block.
doRaz::reason deflateParallel(Entry& entry, PoolSlot& slot, EntrySource& source,
                              const ChunkHook* hook = nullptr);

// What adding a file needs of its writer.
struct WriterParts {
    EntryOutput& output;
    DeflaterSlot& deflater;
    PoolSlot& pool;
    std::size_t threads;
    char* buffer;
    std::uint64_t bufferSize;
    int level;
};

// Opens the source file at srcPath as copyToZip does (regular files only,
// without blocking): ok, sourceMissing, sourceUnreadable, sourceNotRegular.
doRaz::reason openSource(const std::string& srcPath, FilePtr& source, SourceStatus& status);

// Adds the opened source, status read at its opening, as an entry named name
// (checked already), as copyToZip adds it; hook (null: none) is told the
// bytes read and may stop it (stopped: the entry is then abandoned as after
// a failed read).
doRaz::reason addOpenedFile(WriterParts& writer, const std::string& name, FilePtr& source,
                            const SourceStatus& status, const ChunkHook* hook);

// Whether the format can store name as given (ok), or why not: emptyName,
// nameTooLong, nameHoldsZero.
doRaz::reason storabilityOf(const std::string& name);

// An entry's date as minizip takes it, within the years the format can hold.
zip_fileinfo dateOf(const voDateTime& t);

// The metadata of an entry named name, and its external attributes in info:
// with mode (file type and permission bits; 0 where the platform keeps none)
// those of Unix, with the MS-DOS read-only and folder bits Info-ZIP adds;
// with withTime the last-write time unixTime (seconds since 1970 UTC), when
// the field's 32 bits hold it.
Metadata describeEntry(const std::string& name, std::uint32_t mode, bool withTime,
                       std::int64_t unixTime, zip_fileinfo& info);

} // namespace deviva
