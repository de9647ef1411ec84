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
#include <zlib.h>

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

// minizip's own deflate handed on its output 64 KiB at a time (its Z_BUFSIZE);
// entries deflated here do the same, so stored blocks split as before.
constexpr uInt outputWindow = 64 * 1024;

// A writer's deflate stream, kept from one entry to the next: a reset costs
// far less than the allocation and clearing of a new stream, and gives the
// same bytes. With the window its output fills. Ended and freed once, by
// the slot that owns it.
struct Deflater {
    z_stream stream{};
    int level = 0;
    Bytef window[outputWindow];
};
struct DeflaterEnd {
    void operator()(Deflater* deflater) const noexcept;
};
using DeflaterSlot = std::unique_ptr<Deflater, DeflaterEnd>;

// What an entry records beyond its name, date and data: the version made by
// (host Unix with a Unix mode, else minizip's MS-DOS), the general-purpose
// flags (bit 11 for a UTF-8 name) and its extra field, the same in the local
// and the central header (an extended timestamp for files; NTFS times for
// files on Windows).
struct Metadata {
    uLong versionMadeBy = 0;
    uLong flags = 0;
    std::string extra;
};

// The writer's choices beyond the level: store what deflate does not shrink
// (setStoreIfNotSmaller; only where the output seeks), the reproducible
// mode and its time (already within what the fields hold), links stored as
// links.
struct WriterOptions {
    bool storeCheck = false;
    bool reproducible = false;
    std::int64_t time = 0;
    bool storeLinks = false;
    // How the writer's paths read (deviva::utf8Paths); with UTF-8 a name is
    // flagged UTF-8 by its validity alone, as under reproducible.
    PathEncoding encoding = PathEncoding::ansi;
};

// How an entry is dated and moded: the DOS fields from local, an extended
// timestamp of unixTime withTime, mode the Unix type and bits (0: none
// recorded), ntfs the NTFS times to record (null: none).
struct EntryLook {
    voDateTime local{};
    bool withTime = false;
    std::int64_t unixTime = 0;
    std::uint32_t mode = 0;
    const SourceStatus* ntfs = nullptr;
};

// The look of a file (or link) by its status: its times, its mode where the
// platform keeps modes, its NTFS times where it has them.
EntryLook lookOfFile(const SourceStatus& status);

// The look of an entry at unixTime (local time for the DOS fields) with
// mode (a regular file when its type bits are 0), recorded on every platform.
EntryLook chosenLook(std::int64_t unixTime, std::uint32_t mode);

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
    // A stored entry whose CRC-32 and size (crc, size) are known before it
    // is opened: its local header holds them, with no data descriptor.
    bool known = false;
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
    // Whether the output can go back (a header filled in after the data).
    virtual bool seeks() const = 0;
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
    const WriterOptions& options;
};

// Opens the source file at srcPath as copyToZip does (regular files only,
// without blocking): ok, sourceMissing, sourceUnreadable, sourceNotRegular.
doRaz::reason openSource(const std::string& srcPath, FilePtr& source, SourceStatus& status,
                         PathEncoding encoding);

// Adds the opened source, status read at its opening, as an entry named name
// (checked already) looking as look says, as copyToZip adds it; hook (null:
// none) is told the bytes read and may stop it (stopped: the entry is then
// abandoned as after a failed read).
doRaz::reason addOpenedFile(WriterParts& writer, const std::string& name, FilePtr& source,
                            const SourceStatus& status, const EntryLook& look,
                            const ChunkHook* hook);

// Whether the format can store name as given (ok), or why not: emptyName,
// nameTooLong, nameHoldsZero.
doRaz::reason storabilityOf(const std::string& name);

// An entry's date as minizip takes it, within the years the format can hold.
zip_fileinfo dateOf(const voDateTime& t);

// Dates entry and fills its metadata and external attributes by look, as
// options make it: with the reproducible mode its time and modes (0644,
// 0755 with an execute bit, folders 0755, links 0120777, strings 0644) on
// every platform, the DOS fields in UTC, bit 11 by the name's validity as
// UTF-8 alone and no NTFS field. With a mode, the Unix attributes with the
// MS-DOS read-only and folder bits Info-ZIP adds; an extended timestamp when
// its 32 bits hold the time.
void describeEntry(Entry& entry, EntryLook look, const WriterOptions& options, bool folder);

// The writer's deflater ready for a new entry at level, kept in slot: reset,
// or made anew when the level changed. null when zlib has no memory for it.
Deflater* readyDeflater(DeflaterSlot& slot, int level);

// Deflates n bytes at data whole into out with z (a raw deflate stream
// ready at the entry's level), output window by output window as an entry
// is written: dataType as zlib told it once the first window was full (or
// at the end). false: zlib failed.
bool deflateToMemory(z_stream& z, const unsigned char* data, std::size_t n,
                     std::vector<unsigned char>& out, int& dataType);

// Whether the first n bytes at data (n at most storeJudgedWhole) deflate at
// level to no fewer bytes: the entry is then stored.
bool deflatesNoSmaller(const unsigned char* data, std::size_t n, int level);

// Writes entry whole from memory, n bytes at data of CRC-32 crc: stored (the
// bytes as they are), or deflated, its deflate stream then in deflated (of
// zlib's dataType). The answer as copyToZip's once begun.
doRaz::reason writeWhole(Entry& entry, const unsigned char* data, std::size_t n, std::uint32_t crc,
                         bool stored, const std::vector<unsigned char>& deflated, int dataType);

// Adds entry whole from memory: deflated with the writer's deflater (slot),
// stored at level 0, or when storeCheck and the deflate stream would not be
// smaller.
doRaz::reason addWhole(Entry& entry, DeflaterSlot& slot, const unsigned char* data, std::size_t n,
                       bool storeCheck);

// Writes entry stored from source, exactly its size (a file from its
// position on: one that yields more or fewer bytes is abandoned), buffer of
// bufferSize bytes between; on an output that cannot seek a file is read
// twice, its CRC-32 first. hook as for addOpenedFile. The answer as
// copyToZip's.
doRaz::reason storeSource(Entry& entry, EntrySource& source, char* buffer, std::size_t bufferSize,
                          const ChunkHook* hook);

// Opens entry stored (method 0); its data then goes to writeData as it is.
bool openStored(Entry& entry);

// Entries of up to this size are deflated whole in memory before they are
// written (and judged exactly for the store check).
constexpr std::uint64_t storeJudgedWhole = duVovOrara::storeJudgedWhole;

} // namespace deviva
