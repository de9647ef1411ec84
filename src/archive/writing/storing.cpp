// Entries written whole from memory (small files and strings, deflated
// before anything is written, so that one not made smaller can be stored
// instead), and the stored method.
#include <algorithm>
#include <vector>

#include "archive/writing/writing.h"
#include "fs/files.h"

namespace deviva {

namespace {

// The writer's output windows: an entry's deflate stream is handed on 64 KiB
// at a time, and zlib's text flag read when the first is full.
constexpr std::size_t window = 64 * 1024;

} // namespace

// Deflates all of data into out, replacing what it held. The stream must be ready for new input,
// and n must fit zlib's 32-bit avail_in, as the input is handed over in one piece.
bool deflateToMemory(z_stream& z, const unsigned char* data, std::size_t n,
                     std::vector<unsigned char>& out, int& dataType) {
    out.clear();
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    bool typed = false;
    for (int status = Z_OK; status != Z_STREAM_END;) {
        const std::size_t at = out.size();
        // Growing may move the buffer, so next_out is set again from the offset on each pass.
        out.resize(at + window);
        z.next_out = out.data() + at;
        z.avail_out = static_cast<uInt>(window);
        status = deflate(&z, Z_FINISH);
        // Z_OK and Z_BUF_ERROR only mean that more room is needed, which the next pass gives.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return false;
        // Cut back to the bytes produced, so the next pass continues right behind them: 70000
        // bytes of output take one pass of 65536 and one of 4464.
        out.resize(at + window - z.avail_out);
        // Read once, at the first full window or at the end if that comes sooner; later windows do
        // not change it.
        if (!typed && (z.avail_out == 0 || status == Z_STREAM_END)) {
            dataType = z.data_type;
            typed = true;
        }
    }
    return true;
}

// A trial run on a stream of its own, whose output is thrown away; only its length matters.
bool deflatesNoSmaller(const unsigned char* data, std::size_t n, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false; // no memory: deflate as set
    // Stops once the output reaches n bytes: the answer is known then.
    std::vector<unsigned char> out(n + 64);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    // Without Z_STREAM_END the output did not fit in n + 64 bytes, or deflate failed; both count
    // as no smaller. For n = 1000, an output of 1000 bytes gives true and one of 999 false.
    const bool noSmaller = status != Z_STREAM_END || z.total_out >= n;
    deflateEnd(&z);
    return noSmaller;
}

// Opens the entry with method 0 and no internal attributes. Callers set zip64 first, and known,
// crc and size too where these are already settled.
bool openStored(Entry& entry) {
    entry.info.internal_fa = 0;
    entry.opened = entry.output.open(entry, 0);
    return entry.opened;
}

// Writes an entry whose bytes, CRC-32 and method are all settled. The size and CRC-32 are those of
// the original data, whichever form is written.
doRaz::reason writeWhole(Entry& entry, const unsigned char* data, std::size_t n, std::uint32_t crc,
                         bool stored, const std::vector<unsigned char>& deflated, int dataType) {
    entry.size = n;
    entry.crc = crc;
    if (stored) {
        // Stored data takes exactly n bytes in the archive, so n alone decides, replacing the
        // value addWhole set.
        entry.zip64 = n >= zip64Size;
        entry.known = true;
        if (!openStored(entry))
            return doRaz::reason::writeFailed;
    } else if (!openEntry(entry, dataType)) {
        return doRaz::reason::writeFailed;
    }
    const unsigned char* bytes = stored ? data : deflated.data();
    const std::size_t length = stored ? n : deflated.size();
    // Once opened, the entry is closed on failure too. The xor undoes the final inversion in
    // zlib's CRC-32, as at every direct close here.
    if (!writeData(entry, bytes, length)) {
        entry.output.close(entry, entry.size, entry.crc ^ 0xFFFFFFFFUL);
        return doRaz::reason::writeFailed;
    }
    return closeEntry(entry);
}

// Chooses between deflated and stored before the entry is opened, so a failed deflate leaves the
// output untouched.
doRaz::reason addWhole(Entry& entry, DeflaterSlot& slot, const unsigned char* data, std::size_t n,
                       bool storeCheck) {
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, data, n));
    std::vector<unsigned char> deflated;
    int dataType = Z_UNKNOWN;
    bool stored = entry.level == 0;
    if (!stored) {
        Deflater* deflater = readyDeflater(slot, entry.level);
        if (deflater == nullptr || !deflateToMemory(deflater->stream, data, n, deflated, dataType))
            return doRaz::reason::writeFailed;
        // A tie is stored as well, as deflating gains nothing. Without storeCheck the deflated
        // form is kept even when it is larger.
        stored = storeCheck && deflated.size() >= n;
    }
    entry.zip64 = needsZip64(n, false);
    return writeWhole(entry, data, n, crc, stored, deflated, dataType);
}

// Copies the source through buffer, ending at the first read that comes back short. bufferSize
// must therefore be above 0, or no read would ever count as short.
doRaz::reason storeSource(Entry& entry, EntrySource& source, char* buffer, std::size_t bufferSize,
                          const ChunkHook* hook) {
    using reason = doRaz::reason;
    const std::uint64_t size = source.size;
    entry.zip64 = size >= zip64Size;
    const auto take = [&](std::size_t want) -> std::size_t {
        if (source.file == nullptr) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(want, size - source.read));
            std::copy(source.data + source.read, source.data + source.read + n, buffer);
            source.read += n;
            return n;
        }
        const std::size_t got = std::fread(buffer, 1, want, source.file);
        source.read += got;
        return got;
    };
    // What a file yields must be exactly its size at the opening.
    const auto wrongSize = [&](std::size_t got, std::size_t want) {
        // Passing the size fails at once; a short read must land exactly on it. With size 100 and
        // a buffer of 64, reads of 64 and 36 pass, while a file grown to 120 yields 64 and 56 and
        // fails.
        return source.read > size ||
               (got < want &&
                (source.file == nullptr ? source.read != size
                                        : std::ferror(source.file) != 0 || source.read != size));
    };
    if (!entry.output.seeks()) {
        // The local header holds the CRC-32 and size: a first reading for
        // the CRC, then the data from the start again.
        uLong crc = 0;
        for (;;) {
            const std::size_t got = take(bufferSize);
            if (wrongSize(got, bufferSize))
                return reason::sourceReadFailed;
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer), got);
            if (got < bufferSize)
                break;
        }
        if (source.file != nullptr && !seekFile(source.file, 0))
            return reason::sourceReadFailed;
        // take counts from source.read, so the second pass needs it back at 0, for memory as well
        // as for a file.
        source.read = 0;
        entry.known = true;
        entry.crc = crc;
        entry.size = size;
    }
    if (!openStored(entry))
        return reason::writeFailed;
    // Kept apart from entry.crc, which may hold the first pass's result for the comparison after
    // the loop.
    uLong crc = 0;
    for (;;) {
        const std::size_t got = take(bufferSize);
        if (wrongSize(got, bufferSize)) {
            entry.output.close(entry, size, static_cast<std::uint32_t>(crc ^ 0xFFFFFFFFUL));
            return reason::sourceReadFailed;
        }
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer), got);
        // A size that is a multiple of bufferSize ends with an empty read, which is not written,
        // though the hook below still gets its 0.
        if (got > 0 && !writeData(entry, buffer, got)) {
            entry.output.close(entry, size, static_cast<std::uint32_t>(crc ^ 0xFFFFFFFFUL));
            return reason::writeFailed;
        }
        // Called after the chunk is written, so a stop leaves that chunk in the entry.
        if (hook != nullptr && !(*hook)(got)) {
            entry.output.close(entry, size, static_cast<std::uint32_t>(crc ^ 0xFFFFFFFFUL));
            return reason::stopped;
        }
        if (got < bufferSize)
            break;
    }
    // A file read twice must give the same bytes both times.
    if (entry.known && crc != entry.crc) {
        entry.output.close(entry, size, static_cast<std::uint32_t>(crc ^ 0xFFFFFFFFUL));
        return reason::sourceReadFailed;
    }
    // Where the output seeks, this is the first time these are set, and it must come before
    // closeEntry.
    entry.size = size;
    entry.crc = static_cast<std::uint32_t>(crc);
    return closeEntry(entry);
}

} // namespace deviva
