// Adding entries: files and strings, deflated here and handed to minizip as
// raw deflate data, with the entry's name, date, size and CRC-32.
#include "deVivA.h"

#include <cstdio>
#include <istream>
#include <limits>
#include <memory>

#include <zip.h>

#include "archive/names.h"
#include "archive/state.h"
#include "archive/writing/writing.h"
#include "fs/files.h"
#include "fs/paths.h"
#include "fs/times.h"

using namespace deviva;
using reason = doRaz::reason;

namespace {

// The format's name length field is 16 bits.
constexpr std::size_t maxNameLength = 0xFFFF;

} // namespace

// A name whose length passes the 16-bit field, or that holds a zero byte
// (minizip takes a C string and would cut it there), cannot be stored.
doRaz::reason deviva::storabilityOf(const std::string& name) {
    if (name.empty())
        return doRaz::reason::emptyName;
    if (name.size() > maxNameLength)
        return doRaz::reason::nameTooLong;
    if (name.find('\0') != std::string::npos)
        return doRaz::reason::nameHoldsZero;
    return doRaz::reason::ok;
}

namespace {

// The MS-DOS attribute of a folder, which readers on every system take for one.
constexpr uLong folderAttribute = 0x10;
// zlib's and minizip's lengths are 32 bits.
constexpr std::uint64_t maxPiece = std::numeric_limits<unsigned>::max();

} // namespace

zip_fileinfo deviva::dateOf(const voDateTime& t) {
    zip_fileinfo info{};
    if (t.year < 1980) {
        info.tmz_date = {0, 0, 0, 1, 0, 1980};
    } else if (t.year > 2107) {
        info.tmz_date = {58, 59, 23, 31, 11, 2107};
    } else {
        info.tmz_date = {t.second, t.minute, t.hour, t.day, t.month - 1, t.year};
    }
    return info;
}

namespace {

// Host Unix, version 3.0, as Info-ZIP writes it.
constexpr uLong madeOnUnix = 3 << 8 | 30;

} // namespace

// The extended timestamp holds a time from 1901 to 2106 (after 2038 as
// unsigned, as Info-ZIP writes it, told by the DOS date).
Metadata deviva::describeEntry(const std::string& name, std::uint32_t mode, bool withTime,
                               std::int64_t unixTime, zip_fileinfo& info) {
    Metadata meta;
    if (namesAreUtf8() && !isPlainAscii(name) && isValidUtf8(name))
        meta.flags |= 0x800;
    if (mode != 0) {
        meta.versionMadeBy = madeOnUnix;
        info.external_fa = static_cast<uLong>(mode) << 16 | ((mode & 0200) == 0 ? 0x01 : 0) |
                           ((mode & 0170000) == 0040000 ? folderAttribute : 0);
    }
    if (withTime && unixTime >= std::numeric_limits<std::int32_t>::min() &&
        unixTime <= std::numeric_limits<std::uint32_t>::max()) {
        const auto t = static_cast<std::uint32_t>(unixTime);
        // 0x5455, 5 bytes: the flags (bit 0, a last-write time), the time.
        const char field[] = {0x55,
                              0x54,
                              5,
                              0,
                              1,
                              static_cast<char>(t),
                              static_cast<char>(t >> 8),
                              static_cast<char>(t >> 16),
                              static_cast<char>(t >> 24)};
        meta.extra.assign(field, sizeof field);
    }
    return meta;
}

// minizip's own deflate handed on its output 64 KiB at a time (its Z_BUFSIZE);
// entries deflated here do the same, so stored (level 0) blocks split as before.
constexpr uInt outputWindow = 64 * 1024;

// A writer's deflate stream, kept from one entry to the next: a reset costs
// far less than the allocation and clearing of a new stream, and gives the
// same bytes. With the window its output fills.
struct deviva::Deflater {
    z_stream stream{};
    int level = 0;
    Bytef window[outputWindow];
};

void deviva::DeflaterEnd::operator()(Deflater* deflater) const noexcept {
    deflateEnd(&deflater->stream);
    delete deflater;
}

bool deviva::needsZip64(std::uint64_t size, bool onThreads) {
    // zlib's deflateBound for a stream of the default window and memory level.
    const auto bound = [](std::uint64_t n) { return n + (n >> 12) + (n >> 14) + (n >> 25) + 13; };
    const std::uint64_t blocks = (size + parallelBlockSize - 1) / parallelBlockSize;
    const std::uint64_t most = onThreads ? bound(size) + blocks * (13 + 6) : bound(size);
    return size >= zip64Size || most >= zip64Size;
}

bool deviva::writeData(Entry& entry, const void* data, std::size_t length) {
    entry.written += length;
    return entry.output.write(data, length);
}

doRaz::reason deviva::closeEntry(Entry& entry) {
    if (!entry.zip64 && (entry.size >= zip64Size || entry.written >= zip64Size)) {
        entry.output.close(entry, entry.size, entry.crc ^ 0xFFFFFFFFUL);
        return doRaz::reason::entryTooLarge;
    }
    return entry.output.close(entry, entry.size, entry.crc) ? doRaz::reason::ok
                                                            : doRaz::reason::writeFailed;
}

bool deviva::openEntry(Entry& entry, int dataType) {
    entry.info.internal_fa = dataType == Z_TEXT ? 1 : 0;
    entry.opened = entry.output.open(entry, Z_DEFLATED);
    return entry.opened;
}

namespace {

// The writer's deflater ready for a new entry at level: reset, or made anew
// (window 15, memory level 8, as minizip makes it) when the level changed.
// null when zlib has no memory for it.
Deflater* readyDeflater(DeflaterSlot& slot, int level) {
    if (slot == nullptr || slot->level != level || deflateReset(&slot->stream) != Z_OK) {
        slot.reset();
        std::unique_ptr<Deflater> fresh(new Deflater);
        if (deflateInit2(&fresh->stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            return nullptr;
        fresh->level = level;
        slot.reset(fresh.release());
    }
    slot->stream.next_out = slot->window;
    slot->stream.avail_out = outputWindow;
    return slot.get();
}

// Opens the entry if that is still to do, and hands on the window's bytes.
bool emitWindow(Entry& entry) {
    z_stream& z = entry.deflater->stream;
    if (!entry.opened && !openEntry(entry, z.data_type))
        return false;
    const uInt length = outputWindow - z.avail_out;
    z.next_out = entry.deflater->window;
    z.avail_out = outputWindow;
    return writeData(entry, entry.deflater->window, length);
}

// Deflates length bytes into the entry in pieces that zlib's 32-bit counts
// can carry, each taken whole.
bool deflateInto(Entry& entry, const char* data, std::uint64_t length) {
    z_stream& z = entry.deflater->stream;
    while (length > 0) {
        const auto piece = static_cast<uInt>(length < maxPiece ? length : maxPiece);
        const auto* bytes = reinterpret_cast<const Bytef*>(data);
        entry.crc = crc32(entry.crc, bytes, piece);
        entry.size += piece;
        z.next_in = const_cast<Bytef*>(bytes);
        z.avail_in = piece;
        while (z.avail_in > 0) {
            if (z.avail_out == 0 && !emitWindow(entry))
                return false;
            if (deflate(&z, Z_NO_FLUSH) != Z_OK)
                return false;
        }
        data += piece;
        length -= piece;
    }
    return true;
}

// Begins an entry of size bytes (zip64 by needsZip64) with the writer's
// deflater, kept in slot. Nothing reaches the archive yet.
bool beginEntry(Entry& entry, DeflaterSlot& slot, std::uint64_t size) {
    entry.zip64 = needsZip64(size, false);
    entry.deflater = readyDeflater(slot, entry.level);
    return entry.deflater != nullptr;
}

// Ends the deflate data and hands on the rest; the entry is open afterwards.
bool finishData(Entry& entry) {
    z_stream& z = entry.deflater->stream;
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.avail_out == 0 && !emitWindow(entry))
            return false;
        status = deflate(&z, Z_FINISH);
    }
    return status == Z_STREAM_END && emitWindow(entry);
}

// After a failure once the entry was begun; false. An entry that minizip has
// not opened leaves no trace. An opened one is closed with the inverse of the
// CRC-32 of its bytes, which no reader accepts: after a failed read (the
// archive's writes all succeeded) its deflate data is ended first, so that
// readers find whole data whose CRC does not match; after a failed write the
// data stays cut.
bool abandonEntry(Entry& entry, bool endData) {
    if (endData && entry.opened)
        finishData(entry);
    if (entry.opened)
        entry.output.close(entry, entry.size, entry.crc ^ 0xFFFFFFFFUL);
    return false;
}

// Ends the deflate data and closes the entry with its size and CRC-32.
doRaz::reason endEntry(Entry& entry) {
    if (!finishData(entry)) {
        abandonEntry(entry, false);
        return doRaz::reason::writeFailed;
    }
    return closeEntry(entry);
}

// Whether an entry of size bytes is deflated on the writer's threads (count
// of them, the pool held in slot): only at parallelThreshold and more, and
// only when a worker could be started; else the calling thread deflates it.
bool deflatesOnThreads(PoolSlot& slot, std::uint64_t count, std::uint64_t size) {
    return count > 1 && size >= parallelThreshold && readyPool(slot, count) != nullptr;
}

} // namespace

doRaz::reason deviva::openSource(const std::string& srcPath, FilePtr& source,
                                 SourceStatus& status) {
    if (openSourceFile(srcPath, source, status))
        return reason::ok;
    const PathKind kind = kindOf(srcPath);
    return kind == PathKind::missing       ? reason::sourceMissing
           : kind == PathKind::regularFile ? reason::sourceUnreadable
                                           : reason::sourceNotRegular;
}

doRaz::reason deviva::addOpenedFile(WriterParts& writer, const std::string& name, FilePtr& source,
                                    const SourceStatus& status, const ChunkHook* hook) {
    // Reads of a whole buffer go straight into it; a stdio buffer would only
    // add a copy (and a status call to size itself).
    if (writer.bufferSize >= BUFSIZ)
        std::setvbuf(source.get(), nullptr, _IONBF, 0);
    const std::uint64_t size = status.size;
    Entry entry{writer.output, name, dateOf(status.time), writer.level};
    entry.meta =
        describeEntry(name, keepsUnixModes ? status.mode : 0, true, status.unixTime, entry.info);
    if (deflatesOnThreads(writer.pool, writer.threads, size)) {
        EntrySource from{source.get(), nullptr, size};
        return deflateParallel(entry, writer.pool, from, hook);
    }
    if (!beginEntry(entry, writer.deflater, size))
        return reason::writeFailed; // no memory for the deflater
    // The entry holds exactly the size the file had when it was opened: a file
    // that yields more (it grew) or fewer bytes (it shrank, or a read failed)
    // is abandoned.
    const std::uint64_t piece = writer.bufferSize;
    for (std::uint64_t read = 0;;) {
        const std::size_t got = std::fread(writer.buffer, 1, piece, source.get());
        read += got;
        if (read > size || (got < piece && (std::ferror(source.get()) != 0 || read != size))) {
            abandonEntry(entry, true);
            return reason::sourceReadFailed;
        }
        if (got > 0 && !deflateInto(entry, writer.buffer, got)) {
            abandonEntry(entry, false);
            return reason::writeFailed;
        }
        if (hook != nullptr && !(*hook)(got)) {
            abandonEntry(entry, true);
            return reason::stopped;
        }
        if (got < piece)
            break; // the end of the file
    }
    return endEntry(entry);
}

bool duVovOrara::copyToZip(const std::string& srcPath, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    const ThrowSinkFailure rethrow(*this, state->sink);
    const auto fail = [this](reason r) { return report(state.get(), r); };
    const std::string name = nameInZip.empty() ? fileNameOf(srcPath) : nameInZip;
    if (const reason r = storabilityOf(name); r != reason::ok)
        return fail(r);
    FilePtr source;
    SourceStatus status;
    if (const reason r = openSource(srcPath, source, status); r != reason::ok)
        return fail(r);
    WriterParts parts{*state->output, state->deflater, state->pool, state->threads,
                      buffer.get(),   bufferSize,      level};
    ProgressTicker ticker(state->progress, status.size, 1);
    const ChunkHook hook = ticker.hook(true);
    reason r =
        addOpenedFile(parts, name, source, status, state->progress != nullptr ? &hook : nullptr);
    ticker.entryDone();
    if (r == reason::ok)
        ticker.tell(true);
    // Stopped by the progress: the writer abandons its archive.
    if (ticker.stopping()) {
        (void)abandon();
        r = reason::stopped;
    }
    if (r == reason::ok)
        replaceNamed(*state, name);
    report(state.get(), r);
    ticker.rethrow();
    return r == reason::ok;
}

bool duVovOrara::stringToZip(const std::string& content, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    const ThrowSinkFailure rethrow(*this, state->sink);
    const auto fail = [this](reason r) { return report(state.get(), r); };
    if (content.empty())
        return fail(reason::emptyContent);
    if (const reason r = storabilityOf(nameInZip); r != reason::ok)
        return fail(r);
    // Strings carry a fixed date: 11 September 2001, 09:00:00.
    Entry entry{*state->output, nameInZip, dateOf(voDateTime{2001, 9, 11, 9, 0, 0, 0}), level};
    entry.meta = describeEntry(nameInZip, keepsUnixModes ? 0100644 : 0, false, 0, entry.info);
    const auto added = [&](reason r) {
        if (r == reason::ok)
            replaceNamed(*state, nameInZip);
        return fail(r);
    };
    if (deflatesOnThreads(state->pool, state->threads, content.size())) {
        EntrySource from{nullptr, content.data(), content.size()};
        return added(deflateParallel(entry, state->pool, from));
    }
    if (!beginEntry(entry, state->deflater, content.size()))
        return fail(reason::writeFailed);
    if (!deflateInto(entry, content.data(), content.size())) {
        abandonEntry(entry, false);
        return fail(reason::writeFailed);
    }
    return added(endEntry(entry));
}

ByteReader::~ByteReader() = default;

namespace {

// A std::istream as the bytes of an entry: -1 once it went bad.
class IstreamReader final : public ByteReader {
  public:
    explicit IstreamReader(std::istream& in) : in(in) {}
    std::int64_t read(void* buffer, std::size_t n) override {
        in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(n));
        return in.bad() ? -1 : static_cast<std::int64_t>(in.gcount());
    }

  private:
    std::istream& in;
};

} // namespace

bool duVovOrara::streamToZip(ByteReader& source, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    const ThrowSinkFailure rethrow(*this, state->sink);
    const auto fail = [this](reason r) { return report(state.get(), r); };
    if (const reason r = storabilityOf(nameInZip); r != reason::ok)
        return fail(r);
    Entry entry{*state->output, nameInZip, dateOf(voDateTime{2001, 9, 11, 9, 0, 0, 0}), level};
    entry.meta = describeEntry(nameInZip, keepsUnixModes ? 0100644 : 0, false, 0, entry.info);
    // Of a size not known in advance: the zip64 field, as for 4 GiB and more.
    if (!beginEntry(entry, state->deflater, zip64Size))
        return fail(reason::writeFailed);
    ProgressTicker ticker(state->progress, 0, 1);
    for (;;) {
        std::int64_t got = 0;
        try {
            got = source.read(buffer.get(), static_cast<std::size_t>(bufferSize));
        } catch (...) {
            // The caller's reader threw: the entry and the writer are dropped.
            abandonEntry(entry, true);
            (void)abandon();
            throw;
        }
        if (got < 0 || static_cast<std::uint64_t>(got) > bufferSize) {
            abandonEntry(entry, true);
            return fail(reason::sourceReadFailed);
        }
        if (got == 0)
            break;
        if (!deflateInto(entry, buffer.get(), static_cast<std::uint64_t>(got))) {
            abandonEntry(entry, false);
            return fail(reason::writeFailed);
        }
        if (!ticker.add(static_cast<std::uint64_t>(got)) || !ticker.tell()) {
            // Stopped by the progress: the writer abandons its archive.
            abandonEntry(entry, true);
            (void)abandon();
            fail(reason::stopped);
            ticker.rethrow();
            return false;
        }
    }
    ticker.entryDone();
    reason r = endEntry(entry);
    if (r == reason::ok)
        ticker.tell(true);
    if (ticker.stopping()) {
        (void)abandon();
        r = reason::stopped;
    }
    if (r == reason::ok)
        replaceNamed(*state, nameInZip);
    fail(r);
    ticker.rethrow();
    return r == reason::ok;
}

bool duVovOrara::streamToZip(std::istream& source, const std::string& nameInZip) {
    IstreamReader reader(source);
    return streamToZip(reader, nameInZip);
}

bool duVovOrara::folderToZip(const std::string& nameInZip, const DateTime& time) {
    if (!is_open())
        return report(state.get(), reason::closed);
    const ThrowSinkFailure rethrow(*this, state->sink);
    std::string name = nameInZip;
    if (!name.empty() && !endsInSeparator(name))
        name += '/';
    if (const reason r = storabilityOf(name); r != reason::ok)
        return report(state.get(), r);
    Entry entry{
        *state->output, name,
        dateOf(voDateTime{time.year, time.month, time.day, time.hour, time.minute, time.second, 0}),
        0};
    entry.info.external_fa = folderAttribute;
    entry.meta = describeEntry(name, keepsUnixModes ? 0040755 : 0, false, 0, entry.info);
    // Stored, empty, with its (empty) size and CRC as raw data: like every
    // entry of this writer.
    const bool done = entry.output.open(entry, 0) && entry.output.close(entry, 0, 0);
    if (done)
        replaceNamed(*state, name);
    return report(state.get(), done ? reason::ok : reason::writeFailed);
}

bool duVovOrara::folderToZip(const std::string& srcDir, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    voDateTime t;
    if (!readFolderTime(srcDir, t)) {
        const PathKind kind = kindOf(srcDir);
        return report(state.get(),
                      kind == PathKind::missing ? reason::sourceMissing : reason::sourceNotRegular);
    }
    return folderToZip(nameInZip, DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second});
}
