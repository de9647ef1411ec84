// Adding entries: files and strings, deflated here and handed to minizip as
// raw deflate data, with the entry's name, date, size and CRC-32.
#include "deVivA.h"

#include <cstdio>
#include <istream>
#include <limits>
#include <memory>
#include <vector>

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

EntryLook deviva::lookOfFile(const SourceStatus& status) {
    EntryLook look;
    look.local = status.time;
    look.withTime = true;
    look.unixTime = status.unixTime;
    look.mode = keepsUnixModes ? status.mode : 0;
    look.ntfs = status.hasNtfsTimes ? &status : nullptr;
    return look;
}

EntryLook deviva::chosenLook(std::int64_t unixTime, std::uint32_t mode) {
    EntryLook look;
    if (!localTimeAt(unixTime, look.local))
        look.local = utcTimeAt(unixTime);
    look.withTime = true;
    look.unixTime = unixTime;
    look.mode = (mode & 0170000) == 0 ? mode | 0100000 : mode;
    return look;
}

namespace {

// A little-endian field of n bytes.
void putLe(std::string& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

// The extended timestamp holds a time from 1901 to 2106 (after 2038 as
// unsigned, as Info-ZIP writes it, told by the DOS date).
void deviva::describeEntry(Entry& entry, EntryLook look, const WriterOptions& options,
                           bool folder) {
    if (options.reproducible) {
        const bool link = (look.mode & 0170000) == 0120000;
        look.mode = folder ? 0040755 : link ? 0120777 : (look.mode & 0111) != 0 ? 0100755 : 0100644;
        look.withTime = true;
        look.unixTime = options.time;
        look.local = utcTimeAt(options.time);
        look.ntfs = nullptr;
    }
    entry.info = dateOf(look.local);
    Metadata& meta = entry.meta;
    meta = Metadata{};
    const std::string& name = entry.name;
    const bool utf8 = options.reproducible || options.encoding == PathEncoding::utf8;
    if ((utf8 || namesAreUtf8()) && !isPlainAscii(name) && isValidUtf8(name))
        meta.flags |= 0x800;
    if (look.mode != 0) {
        meta.versionMadeBy = madeOnUnix;
        entry.info.external_fa = static_cast<uLong>(look.mode) << 16 |
                                 ((look.mode & 0200) == 0 ? 0x01 : 0) |
                                 ((look.mode & 0170000) == 0040000 ? folderAttribute : 0);
    }
    if (folder)
        entry.info.external_fa |= folderAttribute;
    if (look.withTime && look.unixTime >= std::numeric_limits<std::int32_t>::min() &&
        look.unixTime <= std::numeric_limits<std::uint32_t>::max()) {
        // 0x5455, 5 bytes: the flags (bit 0, a last-write time), the time.
        putLe(meta.extra, 0x5455, 2);
        putLe(meta.extra, 5, 2);
        putLe(meta.extra, 1, 1);
        putLe(meta.extra, static_cast<std::uint32_t>(look.unixTime), 4);
    }
    if (look.ntfs != nullptr) {
        // 0x000a, 32 bytes: reserved, then tag 1 of 24 bytes: the last-write,
        // last-access and creation times.
        putLe(meta.extra, 0x000a, 2);
        putLe(meta.extra, 32, 2);
        putLe(meta.extra, 0, 4);
        putLe(meta.extra, 1, 2);
        putLe(meta.extra, 24, 2);
        for (const std::uint64_t t : look.ntfs->ntfsTimes)
            putLe(meta.extra, t, 8);
    }
}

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

namespace {} // namespace

// Window 15, memory level 8, as minizip makes it.
Deflater* deviva::readyDeflater(DeflaterSlot& slot, int level) {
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

namespace {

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
// The reproducible mode takes the block form at one thread too.
bool deflatesOnThreads(PoolSlot& slot, std::uint64_t count, std::uint64_t size, bool reproducible) {
    return (count > 1 || reproducible) && size >= parallelThreshold &&
           readyPool(slot, count < 1 ? 1 : count) != nullptr;
}

} // namespace

doRaz::reason deviva::openSource(const std::string& srcPath, FilePtr& source, SourceStatus& status,
                                 PathEncoding encoding) {
    if (openSourceFile(srcPath, source, status, encoding))
        return reason::ok;
    const PathKind kind = kindOf(srcPath, encoding);
    return kind == PathKind::missing       ? reason::sourceMissing
           : kind == PathKind::regularFile ? reason::sourceUnreadable
                                           : reason::sourceNotRegular;
}

doRaz::reason deviva::addOpenedFile(WriterParts& writer, const std::string& name, FilePtr& source,
                                    const SourceStatus& status, const EntryLook& look,
                                    const ChunkHook* hook) {
    // Reads of a whole buffer go straight into it; a stdio buffer would only
    // add a copy (and a status call to size itself).
    if (writer.bufferSize >= BUFSIZ)
        std::setvbuf(source.get(), nullptr, _IONBF, 0);
    const std::uint64_t size = status.size;
    Entry entry{writer.output, name, {}, writer.level};
    describeEntry(entry, look, writer.options, false);
    const bool storeCheck = writer.options.storeCheck && writer.output.seeks();
    bool stored = writer.level == 0;
    if (!stored && size <= storeJudgedWhole) {
        // Small: read and deflated whole before anything is written. One
        // byte more is asked for, to find a file that grew.
        std::vector<unsigned char> data(static_cast<std::size_t>(size) + 1);
        const std::size_t got = std::fread(data.data(), 1, data.size(), source.get());
        if (got != size || std::ferror(source.get()) != 0)
            return reason::sourceReadFailed;
        const reason r = addWhole(entry, writer.deflater, data.data(), got, storeCheck);
        if (r == reason::ok && hook != nullptr && !(*hook)(got))
            return reason::stopped;
        return r;
    }
    if (!stored && storeCheck) {
        // Judged by its first bytes, then read again from its start.
        std::vector<unsigned char> head(static_cast<std::size_t>(storeJudgedWhole));
        if (std::fread(head.data(), 1, head.size(), source.get()) != head.size() ||
            !seekFile(source.get(), 0))
            return reason::sourceReadFailed;
        stored = deflatesNoSmaller(head.data(), head.size(), writer.level);
    }
    if (stored) {
        EntrySource from{source.get(), nullptr, size};
        return storeSource(entry, from, writer.buffer, static_cast<std::size_t>(writer.bufferSize),
                           hook);
    }
    if (deflatesOnThreads(writer.pool, writer.threads, size, writer.options.reproducible)) {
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

namespace {

// What copyToZip does, with look chosen (null: the file's own) and state
// the writer's; the answer reported already. A stop from the progress
// abandons the writer.
template <typename WriterState>
bool addFile(duVovOrara& writer, WriterState& state, WriterParts& parts, const std::string& srcPath,
             const std::string& nameInZip, const EntryLook* look) {
    const ThrowSinkFailure rethrow(writer, state.sink);
    const PathEncoding encoding = state.options.encoding;
    const std::string name = nameInZip.empty() ? fileNameOf(srcPath, encoding) : nameInZip;
    if (const reason r = storabilityOf(name); r != reason::ok)
        return report(&state, r);
    // A link stored as a link: its target is its data.
    std::string target;
    SourceStatus status;
    if (state.options.storeLinks && readLinkSource(srcPath, target, status, encoding)) {
        Entry entry{parts.output, name, {}, parts.level};
        describeEntry(entry, look != nullptr ? *look : lookOfFile(status), state.options, false);
        const reason r =
            addWhole(entry, parts.deflater, reinterpret_cast<const unsigned char*>(target.data()),
                     target.size(), state.options.storeCheck && parts.output.seeks());
        if (r == reason::ok)
            replaceNamed(state, name);
        return report(&state, r);
    }
    FilePtr source;
    if (const reason r = openSource(srcPath, source, status, encoding); r != reason::ok)
        return report(&state, r);
    ProgressTicker ticker(state.progress, status.size, 1);
    const ChunkHook hook = ticker.hook(true);
    reason r =
        addOpenedFile(parts, name, source, status, look != nullptr ? *look : lookOfFile(status),
                      state.progress != nullptr ? &hook : nullptr);
    ticker.entryDone();
    if (r == reason::ok)
        ticker.tell(true);
    // Stopped by the progress: the writer abandons its archive.
    if (ticker.stopping()) {
        (void)writer.abandon();
        r = reason::stopped;
    }
    if (r == reason::ok)
        replaceNamed(state, name);
    report(&state, r);
    ticker.rethrow();
    return r == reason::ok;
}

// What stringToZip does, with look chosen (null: the fixed date and mode).
template <typename WriterState>
reason addBytes(WriterState& state, WriterParts& parts, const std::string& content,
                const std::string& nameInZip, const EntryLook* chosen) {
    if (const reason r = storabilityOf(nameInZip); r != reason::ok)
        return r;
    // Strings carry a fixed date unless one is given: 11 September 2001,
    // 09:00:00.
    EntryLook look;
    look.local = voDateTime{2001, 9, 11, 9, 0, 0, 0};
    look.mode = keepsUnixModes ? 0100644 : 0;
    const int level = parts.level;
    Entry entry{parts.output, nameInZip, {}, level};
    describeEntry(entry, chosen != nullptr ? *chosen : look, state.options, false);
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    const std::size_t size = content.size();
    const bool storeCheck = state.options.storeCheck && parts.output.seeks();
    reason r = reason::ok;
    if (level != 0 && size <= storeJudgedWhole) {
        r = addWhole(entry, parts.deflater, data, size, storeCheck);
    } else if (level == 0 ||
               (storeCheck &&
                deflatesNoSmaller(data, static_cast<std::size_t>(storeJudgedWhole), level))) {
        EntrySource from{nullptr, content.data(), size};
        r = storeSource(entry, from, parts.buffer, static_cast<std::size_t>(parts.bufferSize),
                        nullptr);
    } else if (deflatesOnThreads(parts.pool, parts.threads, size, state.options.reproducible)) {
        EntrySource from{nullptr, content.data(), size};
        r = deflateParallel(entry, parts.pool, from);
    } else if (!beginEntry(entry, parts.deflater, size)) {
        r = reason::writeFailed;
    } else if (!deflateInto(entry, content.data(), size)) {
        abandonEntry(entry, false);
        r = reason::writeFailed;
    } else {
        r = endEntry(entry);
    }
    if (r == reason::ok)
        replaceNamed(state, nameInZip);
    return r;
}

} // namespace

bool duVovOrara::copyToZip(const std::string& srcPath, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    WriterParts parts{*state->output, state->deflater, state->pool, state->threads,
                      buffer.get(),   bufferSize,      level,       state->options};
    return addFile(*this, *state, parts, srcPath, nameInZip, nullptr);
}

bool duVovOrara::copyToZip(const std::string& srcPath, const std::string& nameInZip,
                           std::int64_t unixTime, std::uint32_t mode) {
    if (!is_open())
        return report(state.get(), reason::closed);
    WriterParts parts{*state->output, state->deflater, state->pool, state->threads,
                      buffer.get(),   bufferSize,      level,       state->options};
    const EntryLook look = chosenLook(unixTime, mode);
    return addFile(*this, *state, parts, srcPath, nameInZip, &look);
}

bool duVovOrara::stringToZip(const std::string& content, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    if (content.empty())
        return report(state.get(), reason::emptyContent);
    const ThrowSinkFailure rethrow(*this, state->sink);
    WriterParts parts{*state->output, state->deflater, state->pool, state->threads,
                      buffer.get(),   bufferSize,      level,       state->options};
    return report(state.get(), addBytes(*state, parts, content, nameInZip, nullptr));
}

bool duVovOrara::stringToZip(const std::string& content, const std::string& nameInZip,
                             std::int64_t unixTime, std::uint32_t mode) {
    if (!is_open())
        return report(state.get(), reason::closed);
    const ThrowSinkFailure rethrow(*this, state->sink);
    WriterParts parts{*state->output, state->deflater, state->pool, state->threads,
                      buffer.get(),   bufferSize,      level,       state->options};
    const EntryLook look = chosenLook(unixTime, mode);
    return report(state.get(), addBytes(*state, parts, content, nameInZip, &look));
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

// Reads from source into buffer until n bytes or its end: the count, or -1
// when it failed (or yielded more than asked).
std::int64_t readUpTo(ByteReader& source, char* buffer, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::int64_t r = source.read(buffer + got, n - got);
        if (r < 0 || static_cast<std::uint64_t>(r) > n - got)
            return -1;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<std::int64_t>(got);
}

} // namespace

bool duVovOrara::streamToZip(ByteReader& source, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    const ThrowSinkFailure rethrow(*this, state->sink);
    const auto fail = [this](reason r) { return report(state.get(), r); };
    if (const reason r = storabilityOf(nameInZip); r != reason::ok)
        return fail(r);
    EntryLook look;
    look.local = voDateTime{2001, 9, 11, 9, 0, 0, 0};
    look.mode = keepsUnixModes ? 0100644 : 0;
    Entry entry{*state->output, nameInZip, {}, level};
    describeEntry(entry, look, state->options, false);
    // The caller's reader may throw: the entry and the writer are dropped.
    const auto guarded = [&](char* into, std::size_t n) {
        try {
            return readUpTo(source, into, n);
        } catch (...) {
            if (entry.opened)
                abandonEntry(entry, entry.deflater != nullptr);
            (void)abandon();
            throw;
        }
    };
    // With the store check, the first bytes are held and judged first.
    std::vector<char> head;
    bool stored = level == 0;
    if (!stored && state->options.storeCheck && state->output->seeks()) {
        head.resize(static_cast<std::size_t>(storeJudgedWhole));
        const std::int64_t got = guarded(head.data(), head.size());
        if (got < 0)
            return fail(reason::sourceReadFailed);
        head.resize(static_cast<std::size_t>(got));
        if (head.size() < storeJudgedWhole) {
            // All of it: judged exactly.
            const reason r =
                addWhole(entry, state->deflater,
                         reinterpret_cast<const unsigned char*>(head.data()), head.size(), true);
            if (r == reason::ok)
                replaceNamed(*state, nameInZip);
            return fail(r);
        }
        stored = deflatesNoSmaller(reinterpret_cast<const unsigned char*>(head.data()), head.size(),
                                   level);
    }
    // Of a size not known in advance: the zip64 field, as for 4 GiB and more.
    if (stored) {
        entry.zip64 = true;
        if (!openStored(entry))
            return fail(reason::writeFailed);
    } else if (!beginEntry(entry, state->deflater, zip64Size)) {
        return fail(reason::writeFailed);
    }
    const auto take = [&](const char* data, std::size_t n) {
        if (!stored)
            return deflateInto(entry, data, n);
        entry.crc = crc32_z(entry.crc, reinterpret_cast<const Bytef*>(data), n);
        entry.size += n;
        return writeData(entry, data, n);
    };
    ProgressTicker ticker(state->progress, 0, 1);
    bool first = true;
    for (;;) {
        std::int64_t got = 0;
        const char* data = buffer.get();
        if (first && !head.empty()) {
            data = head.data();
            got = static_cast<std::int64_t>(head.size());
        } else {
            got = guarded(buffer.get(), static_cast<std::size_t>(bufferSize));
        }
        first = false;
        if (got < 0) {
            abandonEntry(entry, !stored);
            return fail(reason::sourceReadFailed);
        }
        if (got == 0)
            break;
        if (!take(data, static_cast<std::size_t>(got))) {
            abandonEntry(entry, false);
            return fail(reason::writeFailed);
        }
        if (!ticker.add(static_cast<std::uint64_t>(got)) || !ticker.tell()) {
            // Stopped by the progress: the writer abandons its archive.
            abandonEntry(entry, !stored);
            (void)abandon();
            fail(reason::stopped);
            ticker.rethrow();
            return false;
        }
    }
    ticker.entryDone();
    reason r = stored ? closeEntry(entry) : endEntry(entry);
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
    if (!name.empty() && !endsInSeparator(name, state->options.encoding))
        name += '/';
    if (const reason r = storabilityOf(name); r != reason::ok)
        return report(state.get(), r);
    EntryLook look;
    look.local =
        voDateTime{time.year, time.month, time.day, time.hour, time.minute, time.second, 0};
    look.mode = keepsUnixModes ? 0040755 : 0;
    Entry entry{*state->output, name, {}, 0};
    describeEntry(entry, look, state->options, true);
    // Stored, empty, its (empty) size and CRC known: like every entry of
    // this writer, raw data.
    entry.known = true;
    const bool done = openStored(entry) && entry.output.close(entry, 0, 0);
    if (done)
        replaceNamed(*state, name);
    return report(state.get(), done ? reason::ok : reason::writeFailed);
}

bool duVovOrara::folderToZip(const std::string& srcDir, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    voDateTime t;
    if (!readFolderTime(srcDir, t, state->options.encoding)) {
        const PathKind kind = kindOf(srcDir, state->options.encoding);
        return report(state.get(),
                      kind == PathKind::missing ? reason::sourceMissing : reason::sourceNotRegular);
    }
    return folderToZip(nameInZip, DateTime{t.year, t.month, t.day, t.hour, t.minute, t.second});
}
