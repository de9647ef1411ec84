// Adding entries: files and strings, deflated here or by minizip, with the
// entry's name, date and size.
#include "deVivA.h"

#include <cstdio>
#include <limits>
#include <memory>

#include <zip.h>

#include "archive/state.h"
#include "fs/fs.h"

using namespace deviva;

namespace {

// The format's name length field is 16 bits.
constexpr std::size_t maxNameLength = 0xFFFF;

// Whether the format can store name as given: its length fits the 16-bit field,
// and it holds no zero byte (minizip takes a C string and would cut it there).
bool isStorableName(const std::string& name) {
    return name.size() <= maxNameLength && name.find('\0') == std::string::npos;
}
// zipWriteInFileInZip takes a 32-bit length.
constexpr std::uint64_t maxPiece = std::numeric_limits<unsigned>::max();
// At this size an entry needs the zip64 extension.
constexpr std::uint64_t zip64Size = 0xFFFFFFFFULL;

// An entry's date as minizip takes it, within the years the format can hold.
zip_fileinfo entryInfo(const voDateTime& t) {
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

// minizip's own deflate handed on its output 64 KiB at a time (its Z_BUFSIZE);
// entries deflated here do the same, so stored (level 0) blocks split as before.
constexpr uInt outputWindow = 64 * 1024;

// A writer's deflate stream, kept from one entry to the next: a reset costs
// far less than the allocation and clearing of a new stream, and gives the
// same bytes. With the window its output fills.
struct Deflater {
    z_stream stream{};
    int level = 0;
    Bytef window[outputWindow];
};

} // namespace

void deviva::releaseDeflater(void*& slot) {
    auto* deflater = static_cast<Deflater*>(slot);
    if (deflater != nullptr) {
        deflateEnd(&deflater->stream);
        delete deflater;
    }
    slot = nullptr;
}

namespace {

// The writer's deflater ready for a new entry at level: reset, or made anew
// (window 15, memory level 8, as minizip makes it) when the level changed.
// null when zlib has no memory for it.
Deflater* readyDeflater(void*& slot, int level) {
    auto* deflater = static_cast<Deflater*>(slot);
    if (deflater == nullptr || deflater->level != level ||
        deflateReset(&deflater->stream) != Z_OK) {
        releaseDeflater(slot);
        std::unique_ptr<Deflater> fresh(new Deflater);
        if (deflateInit2(&fresh->stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
            Z_OK)
            return nullptr;
        fresh->level = level;
        deflater = fresh.release();
        slot = deflater;
    }
    deflater->stream.next_out = deflater->window;
    deflater->stream.avail_out = outputWindow;
    return deflater;
}

// Entries up to this size are deflated here through the writer's stream and
// handed to minizip as raw deflate data with their size and CRC. Larger ones
// minizip deflates: a stream's set-up is small beside them, and raw data would
// cost minizip a copy and a CRC of the compressed bytes.
constexpr std::uint64_t smallEntry = 64 * 1024;

// An entry being written. The header of one deflated here is written with the
// first full window (or at the end): by then zlib has told text from binary,
// and minizip marks text entries in the central directory as its own deflate
// did.
struct Entry {
    zipFile handle;
    const std::string& name;
    zip_fileinfo info;
    int level;
    bool zip64 = false;
    Deflater* deflater = nullptr; // null: minizip deflates
    bool opened = false;
    uLong crc = 0;
    std::uint64_t size = 0;
};

// Opens the entry if that is still to do, and hands on the window's bytes.
bool emitWindow(Entry& entry) {
    z_stream& z = entry.deflater->stream;
    if (!entry.opened) {
        entry.info.internal_fa = z.data_type == Z_TEXT ? 1 : 0;
        if (zipOpenNewFileInZip2_64(entry.handle, entry.name.c_str(), &entry.info, nullptr, 0,
                                    nullptr, 0, nullptr, Z_DEFLATED, entry.level, 1,
                                    entry.zip64 ? 1 : 0) != ZIP_OK)
            return false;
        entry.opened = true;
    }
    const uInt length = outputWindow - z.avail_out;
    z.next_out = entry.deflater->window;
    z.avail_out = outputWindow;
    return length == 0 ||
           zipWriteInFileInZip(entry.handle, entry.deflater->window, length) == ZIP_OK;
}

// Deflates length bytes into the entry the way minizip's zipWriteInFileInZip
// did: in pieces its 32-bit length can carry, each taken whole.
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

// Hands length bytes to minizip's open entry in pieces that its 32-bit length
// can carry.
bool writeToEntry(zipFile handle, const char* data, std::uint64_t length) {
    while (length > 0) {
        const std::uint64_t piece = length < maxPiece ? length : maxPiece;
        if (zipWriteInFileInZip(handle, data, static_cast<unsigned>(piece)) != ZIP_OK)
            return false;
        data += piece;
        length -= piece;
    }
    return true;
}

// Begins an entry of about size bytes: a small one gets the writer's deflater
// (kept in slot), a larger one is opened in minizip at once.
bool beginEntry(Entry& entry, void*& slot, std::uint64_t size) {
    entry.zip64 = size >= zip64Size;
    if (size <= smallEntry) {
        entry.deflater = readyDeflater(slot, entry.level);
        return entry.deflater != nullptr;
    }
    entry.opened =
        zipOpenNewFileInZip64(entry.handle, entry.name.c_str(), &entry.info, nullptr, 0, nullptr, 0,
                              nullptr, Z_DEFLATED, entry.level, entry.zip64 ? 1 : 0) == ZIP_OK;
    return entry.opened;
}

bool addToEntry(Entry& entry, const char* data, std::uint64_t length) {
    return entry.deflater != nullptr ? deflateInto(entry, data, length)
                                     : writeToEntry(entry.handle, data, length);
}

// Ends the deflate stream, hands on the rest and closes the entry.
bool endEntry(Entry& entry) {
    if (entry.deflater == nullptr)
        return zipCloseFileInZip(entry.handle) == ZIP_OK;
    z_stream& z = entry.deflater->stream;
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.avail_out == 0 && !emitWindow(entry))
            return false;
        status = deflate(&z, Z_FINISH);
    }
    return status == Z_STREAM_END && emitWindow(entry) &&
           zipCloseFileInZipRaw64(entry.handle, entry.size, entry.crc) == ZIP_OK;
}

// After a failed write: minizip finishes an entry of its own at the next one
// or at close(); a begun raw entry is closed here with what it holds. false.
bool abandonEntry(Entry& entry) {
    if (entry.deflater != nullptr && entry.opened)
        zipCloseFileInZipRaw64(entry.handle, entry.size, entry.crc);
    return false;
}

} // namespace

bool duVovOrara::copyToZip(const std::string& srcPath, const std::string& nameInZip) {
    if (!is_open())
        return false;
    const std::string name = nameInZip.empty() ? fileNameOf(srcPath) : nameInZip;
    if (!isStorableName(name))
        return false;
    voDateTime time;
    if (!readFileTime(srcPath, time))
        return false;
    const FilePtr source(std::fopen(srcPath.c_str(), "rb"));
    if (!source)
        return false;
    // Reads of a whole buffer go straight into it; a stdio buffer would only
    // add a copy (and a status call to size itself).
    if (bufferSize >= BUFSIZ)
        std::setvbuf(source.get(), nullptr, _IONBF, 0);
    Entry entry{handle, name, entryInfo(time), level};
    if (!beginEntry(entry, state->deflater, fileSizeOf(source.get())))
        return false;
    for (;;) {
        const std::size_t got = std::fread(buffer.get(), 1, bufferSize, source.get());
        if (got > 0 && !addToEntry(entry, buffer.get(), got))
            return abandonEntry(entry);
        if (got < bufferSize)
            break; // the end of the file, or a read error
    }
    const bool readOk = std::ferror(source.get()) == 0;
    return endEntry(entry) && readOk;
}

bool duVovOrara::stringToZip(const std::string& content, const std::string& nameInZip) {
    if (!is_open() || content.empty() || nameInZip.empty() || !isStorableName(nameInZip))
        return false;
    // Strings carry a fixed date: 11 September 2001, 09:00:00.
    Entry entry{handle, nameInZip, entryInfo(voDateTime{2001, 9, 11, 9, 0, 0, 0}), level};
    if (!beginEntry(entry, state->deflater, content.size()))
        return false;
    if (!addToEntry(entry, content.data(), content.size()))
        return abandonEntry(entry);
    return endEntry(entry);
}
