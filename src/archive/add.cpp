// Adding entries: files and strings, deflated here and handed to minizip as
// raw deflate data, with the entry's name, date, size and CRC-32.
#include "deVivA.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <zip.h>

#include "archive/state.h"
#include "fs/fs.h"

using namespace deviva;
using reason = doRaz::reason;

namespace {

// The format's name length field is 16 bits.
constexpr std::size_t maxNameLength = 0xFFFF;

// Whether the format can store name as given (ok), or why not: it is empty,
// its length passes the 16-bit field, or it holds a zero byte (minizip takes a
// C string and would cut it there).
doRaz::reason storabilityOf(const std::string& name) {
    if (name.empty())
        return doRaz::reason::emptyName;
    if (name.size() > maxNameLength)
        return doRaz::reason::nameTooLong;
    if (name.find('\0') != std::string::npos)
        return doRaz::reason::nameHoldsZero;
    return doRaz::reason::ok;
}
// The MS-DOS attribute of a folder, which readers on every system take for one.
constexpr uLong folderAttribute = 0x10;
// zlib's and minizip's lengths are 32 bits.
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

// An entry being written, deflated here and handed to minizip as raw deflate
// data, closed with the size and CRC-32 of the bytes deflated. minizip opens
// it with the first full window (or at the end): by then zlib has told text
// from binary, and the entry is marked text in the central directory as
// minizip's own deflate would mark it; until then nothing of it has reached
// the archive. Every entry must be raw: the build makes zip.c skip its own
// CRC-32, which only a non-raw entry would use (cmake/minizip.cmake).
struct Entry {
    zipFile handle;
    const std::string& name;
    zip_fileinfo info;
    int level;
    bool zip64 = false;
    Deflater* deflater = nullptr;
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

// Begins an entry of size bytes (zip64 from 4 GiB on) with the writer's
// deflater, kept in slot. Nothing reaches the archive yet.
bool beginEntry(Entry& entry, void*& slot, std::uint64_t size) {
    entry.zip64 = size >= zip64Size;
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
        zipCloseFileInZipRaw64(entry.handle, entry.size, entry.crc ^ 0xFFFFFFFFUL);
    return false;
}

// Ends the deflate data and closes the entry with its size and CRC-32.
bool endEntry(Entry& entry) {
    if (!finishData(entry))
        return abandonEntry(entry, false);
    return zipCloseFileInZipRaw64(entry.handle, entry.size, entry.crc) == ZIP_OK;
}

// Parallel deflate of one entry: the entry is cut into blocks, each deflated
// by a worker of the writer's pool with the 32 KiB before it as dictionary and
// ended by a sync flush (the last one finished), so that their outputs, written
// in order, make one raw deflate stream; the CRC-32s are combined in order.

// Entries of at least this size are deflated in parallel when the writer has
// more than one thread: below it starting the blocks costs more than it gains.
constexpr std::uint64_t parallelThreshold = 4 << 20;
// The bytes of one block, and the dictionary each takes from the one before.
constexpr std::size_t blockSize = 256 * 1024;
constexpr std::size_t dictionarySize = 32 * 1024;
// Blocks in flight per worker: one being deflated, one read or written.
constexpr std::size_t blocksPerThread = 2;

// One block: its bytes and dictionary (filled by the entry's thread), its
// deflate output and CRC-32 (by a worker); done once the worker finished.
struct Block {
    std::vector<Bytef> input;
    std::size_t length = 0;
    std::vector<Bytef> dictionary;
    std::size_t dictionaryLength = 0;
    bool last = false;
    int level = 0;
    std::vector<Bytef> output;
    std::size_t outputLength = 0;
    uLong crc = 0;
    int dataType = Z_UNKNOWN;
    bool failed = false;
    bool done = false;
};

// The writer's workers and the blocks waiting for them.
struct Pool {
    std::mutex lock;
    std::condition_variable work;     // a block queued, or stopping
    std::condition_variable finished; // a block done
    std::deque<Block*> queue;
    bool stopping = false;
    std::vector<std::thread> workers;
};

// Deflates block with stream (a worker's raw deflate stream at the block's
// level); the output grows as needed.
void deflateBlock(z_stream& z, Block& block) {
    block.crc = crc32(0, block.input.data(), static_cast<uInt>(block.length));
    if (deflateReset(&z) != Z_OK ||
        (block.dictionaryLength > 0 &&
         deflateSetDictionary(&z, block.dictionary.data(),
                              static_cast<uInt>(block.dictionaryLength)) != Z_OK)) {
        block.failed = true;
        return;
    }
    block.output.resize(deflateBound(&z, static_cast<uLong>(block.length)) + 16);
    z.next_in = block.input.data();
    z.avail_in = static_cast<uInt>(block.length);
    z.next_out = block.output.data();
    z.avail_out = static_cast<uInt>(block.output.size());
    const int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int status = deflate(&z, flush);
        if (status == Z_STREAM_END ||
            (status == Z_OK && flush == Z_SYNC_FLUSH && z.avail_in == 0 && z.avail_out > 0))
            break;
        if (status != Z_OK && status != Z_BUF_ERROR) {
            block.failed = true;
            return;
        }
        const std::size_t used = block.output.size() - z.avail_out;
        block.output.resize(block.output.size() * 2);
        z.next_out = block.output.data() + used;
        z.avail_out = static_cast<uInt>(block.output.size() - used);
    }
    block.outputLength = block.output.size() - z.avail_out;
    block.dataType = z.data_type;
}

// A worker: deflates queued blocks until the pool stops, with a stream of its
// own made anew when the level changes.
void runWorker(Pool& pool) {
    z_stream z{};
    int level = 0;
    bool ready = false;
    for (;;) {
        Block* block = nullptr;
        {
            std::unique_lock<std::mutex> held(pool.lock);
            pool.work.wait(held, [&] { return pool.stopping || !pool.queue.empty(); });
            if (pool.queue.empty())
                break;
            block = pool.queue.front();
            pool.queue.pop_front();
        }
        if (ready && level != block->level) {
            deflateEnd(&z);
            ready = false;
        }
        if (!ready) {
            z = z_stream{};
            ready = deflateInit2(&z, block->level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) ==
                    Z_OK;
            level = block->level;
        }
        if (ready)
            deflateBlock(z, *block);
        else
            block->failed = true;
        {
            std::lock_guard<std::mutex> held(pool.lock);
            block->done = true;
        }
        pool.finished.notify_all();
    }
    if (ready)
        deflateEnd(&z);
}

} // namespace

void deviva::releasePool(void*& slot) {
    auto* pool = static_cast<Pool*>(slot);
    if (pool != nullptr) {
        {
            std::lock_guard<std::mutex> held(pool->lock);
            pool->stopping = true;
        }
        pool->work.notify_all();
        for (std::thread& worker : pool->workers)
            worker.join();
        delete pool;
    }
    slot = nullptr;
}

namespace {

// The writer's pool with count workers, started when it holds another count
// (or none). null when no thread could be started.
Pool* readyPool(void*& slot, std::size_t count) {
    auto* pool = static_cast<Pool*>(slot);
    if (pool != nullptr && pool->workers.size() == count)
        return pool;
    releasePool(slot);
    std::unique_ptr<Pool> fresh(new Pool);
    for (std::size_t i = 0; i < count; ++i) {
        std::thread worker;
        try {
            worker = std::thread(runWorker, std::ref(*fresh));
        } catch (...) {
            break; // no more threads: the ones started do the work
        }
        fresh->workers.push_back(std::move(worker));
    }
    if (fresh->workers.empty())
        return nullptr;
    slot = fresh.release();
    return static_cast<Pool*>(slot);
}

// Where an entry's bytes come from: an open file, or memory.
struct Source {
    std::FILE* file = nullptr;
    const char* data = nullptr;
    std::uint64_t size = 0; // all the entry holds
    std::uint64_t read = 0; // taken so far
};

// Fills block with the source's next bytes (up to blockSize); false when the
// read failed or the file yielded fewer bytes than its size said. The block
// that completes the size is marked last, once a further read finds the end
// (a file that grew fails).
bool readBlock(Source& source, Block& block) {
    const std::uint64_t left = source.size - source.read;
    const std::size_t want = static_cast<std::size_t>(left < blockSize ? left : blockSize);
    block.input.resize(blockSize);
    if (source.file == nullptr) {
        std::memcpy(block.input.data(), source.data + source.read, want);
        block.length = want;
    } else {
        block.length = std::fread(block.input.data(), 1, want, source.file);
        if (block.length < want)
            return false;
    }
    source.read += block.length;
    block.last = source.read == source.size;
    if (block.last && source.file != nullptr) {
        char beyond;
        if (std::fread(&beyond, 1, 1, source.file) != 0 || std::ferror(source.file) != 0)
            return false;
    }
    return true;
}

// Hands block to the pool's workers.
void queueBlock(Pool& pool, Block& block) {
    {
        std::lock_guard<std::mutex> held(pool.lock);
        block.done = false;
        pool.queue.push_back(&block);
    }
    pool.work.notify_one();
}

// Waits until the worker is done with block.
void awaitBlock(Pool& pool, Block& block) {
    std::unique_lock<std::mutex> held(pool.lock);
    pool.finished.wait(held, [&] { return block.done; });
}

// Hands a finished block's output on to the entry (opening it with the first),
// its CRC-32 combined into the entry's.
bool writeBlock(Entry& entry, Block& block) {
    if (block.failed)
        return false;
    if (!entry.opened) {
        entry.info.internal_fa = block.dataType == Z_TEXT ? 1 : 0;
        if (zipOpenNewFileInZip2_64(entry.handle, entry.name.c_str(), &entry.info, nullptr, 0,
                                    nullptr, 0, nullptr, Z_DEFLATED, entry.level, 1,
                                    entry.zip64 ? 1 : 0) != ZIP_OK)
            return false;
        entry.opened = true;
    }
    entry.crc = crc32_combine(entry.crc, block.crc, static_cast<z_off_t>(block.length));
    entry.size += block.length;
    return zipWriteInFileInZip(entry.handle, block.output.data(),
                               static_cast<unsigned>(block.outputLength)) == ZIP_OK;
}

// Writes the whole entry from source with the workers of pool (the writer's,
// held in slot), blocksPerThread blocks per worker in flight, and closes it;
// the answer as copyToZip gives it.
// On a failure the blocks in flight are waited for and the pool is ended (no
// worker stays), and the entry is abandoned: after a failed read an opened
// entry's deflate data is ended by an empty final block.
reason deflateParallel(Entry& entry, void*& slot, Pool* pool, Source& source) {
    entry.zip64 = source.size >= zip64Size;
    const int level = entry.level < 0 ? 6 : entry.level;
    std::vector<Block> ring(pool->workers.size() * blocksPerThread);
    std::size_t queued = 0, written = 0; // blocks in all, by ring position modulo
    reason failure = reason::ok;
    for (bool more = true; failure == reason::ok && (more || written < queued);) {
        if (more && queued - written < ring.size()) {
            Block& block = ring[queued % ring.size()];
            block.level = level;
            if (queued > 0) {
                const Block& previous = ring[(queued - 1) % ring.size()];
                block.dictionaryLength = std::min(previous.length, dictionarySize);
                block.dictionary.assign(previous.input.data() + previous.length -
                                            block.dictionaryLength,
                                        previous.input.data() + previous.length);
            }
            if (!readBlock(source, block)) {
                failure = reason::sourceReadFailed;
                break;
            }
            more = !block.last;
            queueBlock(*pool, block);
            ++queued;
            continue;
        }
        Block& oldest = ring[written % ring.size()];
        awaitBlock(*pool, oldest);
        if (!writeBlock(entry, oldest))
            failure = reason::writeFailed;
        ++written;
    }
    if (failure == reason::ok)
        return zipCloseFileInZipRaw64(entry.handle, entry.size, entry.crc) == ZIP_OK
                   ? reason::ok
                   : reason::writeFailed;
    for (; written < queued; ++written)
        awaitBlock(*pool, ring[written % ring.size()]);
    releasePool(slot);
    if (entry.opened) {
        // After a failed read the archive took every write: end the data with
        // an empty final fixed block (the blocks written end on a byte).
        static const Bytef endOfData[2] = {0x03, 0x00};
        if (failure == reason::sourceReadFailed)
            zipWriteInFileInZip(entry.handle, endOfData, sizeof endOfData);
        zipCloseFileInZipRaw64(entry.handle, entry.size, entry.crc ^ 0xFFFFFFFFUL);
    }
    return failure;
}

} // namespace

bool duVovOrara::copyToZip(const std::string& srcPath, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    const auto fail = [this](reason r) { return report(state.get(), r); };
    const std::string name = nameInZip.empty() ? fileNameOf(srcPath) : nameInZip;
    if (const reason r = storabilityOf(name); r != reason::ok)
        return fail(r);
    FilePtr source;
    voDateTime time;
    std::uint64_t size = 0;
    if (!openSourceFile(srcPath, source, time, size)) {
        const PathKind kind = kindOf(srcPath);
        return fail(kind == PathKind::missing       ? reason::sourceMissing
                    : kind == PathKind::regularFile ? reason::sourceUnreadable
                                                    : reason::sourceNotRegular);
    }
    // Reads of a whole buffer go straight into it; a stdio buffer would only
    // add a copy (and a status call to size itself).
    if (bufferSize >= BUFSIZ)
        std::setvbuf(source.get(), nullptr, _IONBF, 0);
    Entry entry{handle, name, entryInfo(time), level};
    // When no worker can be started the calling thread deflates alone.
    Pool* pool = state->threads > 1 && size >= parallelThreshold
                     ? readyPool(state->pool, state->threads)
                     : nullptr;
    if (pool != nullptr) {
        Source from{source.get(), nullptr, size};
        return fail(deflateParallel(entry, state->pool, pool, from));
    }
    if (!beginEntry(entry, state->deflater, size))
        return fail(reason::writeFailed); // no memory for the deflater
    // The entry holds exactly the size the file had when it was opened: a file
    // that yields more (it grew) or fewer bytes (it shrank, or a read failed)
    // is abandoned.
    for (std::uint64_t read = 0;;) {
        const std::size_t got = std::fread(buffer.get(), 1, bufferSize, source.get());
        read += got;
        if (read > size || (got < bufferSize && (std::ferror(source.get()) != 0 || read != size))) {
            abandonEntry(entry, true);
            return fail(reason::sourceReadFailed);
        }
        if (got > 0 && !deflateInto(entry, buffer.get(), got)) {
            abandonEntry(entry, false);
            return fail(reason::writeFailed);
        }
        if (got < bufferSize)
            break; // the end of the file
    }
    return fail(endEntry(entry) ? reason::ok : reason::writeFailed);
}

bool duVovOrara::stringToZip(const std::string& content, const std::string& nameInZip) {
    if (!is_open())
        return report(state.get(), reason::closed);
    const auto fail = [this](reason r) { return report(state.get(), r); };
    if (content.empty())
        return fail(reason::emptyContent);
    if (const reason r = storabilityOf(nameInZip); r != reason::ok)
        return fail(r);
    // Strings carry a fixed date: 11 September 2001, 09:00:00.
    Entry entry{handle, nameInZip, entryInfo(voDateTime{2001, 9, 11, 9, 0, 0, 0}), level};
    Pool* pool = state->threads > 1 && content.size() >= parallelThreshold
                     ? readyPool(state->pool, state->threads)
                     : nullptr;
    if (pool != nullptr) {
        Source from{nullptr, content.data(), content.size()};
        return fail(deflateParallel(entry, state->pool, pool, from));
    }
    if (!beginEntry(entry, state->deflater, content.size()))
        return fail(reason::writeFailed);
    if (!deflateInto(entry, content.data(), content.size())) {
        abandonEntry(entry, false);
        return fail(reason::writeFailed);
    }
    return fail(endEntry(entry) ? reason::ok : reason::writeFailed);
}

bool duVovOrara::folderToZip(const std::string& nameInZip, const DateTime& time) {
    if (!is_open())
        return report(state.get(), reason::closed);
    std::string name = nameInZip;
    if (!name.empty() && !isSeparator(name.back()))
        name += '/';
    if (const reason r = storabilityOf(name); r != reason::ok)
        return report(state.get(), r);
    zip_fileinfo info = entryInfo(
        voDateTime{time.year, time.month, time.day, time.hour, time.minute, time.second, 0});
    info.external_fa = folderAttribute;
    // Stored, empty, with its (empty) size and CRC as raw data: like every
    // entry of this writer.
    const bool done = zipOpenNewFileInZip2_64(handle, name.c_str(), &info, nullptr, 0, nullptr, 0,
                                              nullptr, 0, 0, 1, 0) == ZIP_OK &&
                      zipCloseFileInZipRaw64(handle, 0, 0) == ZIP_OK;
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
