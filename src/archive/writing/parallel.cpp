// Parallel deflate of one entry: the entry is cut into blocks, each deflated
// by a worker of the writer's pool with the 32 KiB before it as dictionary and
// ended by a sync flush (the last one finished), so that their outputs, written
// in order, make one raw deflate stream; the CRC-32s are combined in order.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <zlib.h>

#include "archive/state.h"
#include "archive/writing/writing.h"

using namespace deviva;
using reason = doRaz::reason;

namespace {

// The bytes of one block, and the dictionary each takes from the one before.
constexpr std::size_t blockSize = parallelBlockSize;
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

} // namespace

// The writer's workers and the blocks waiting for them.
struct deviva::Pool {
    std::mutex lock;
    std::condition_variable work;     // a block queued, or stopping
    std::condition_variable finished; // a block done
    std::deque<Block*> queue;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::size_t count = 0; // the workers asked for (some may not have started)
};

namespace {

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
    try {
        block.output.resize(deflateBound(&z, static_cast<uLong>(block.length)) + 16);
    } catch (const std::bad_alloc&) {
        block.failed = true;
        return;
    }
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
        try {
            block.output.resize(block.output.size() * 2);
        } catch (const std::bad_alloc&) {
            block.failed = true;
            return;
        }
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

void deviva::PoolEnd::operator()(Pool* pool) const noexcept {
    {
        std::lock_guard<std::mutex> held(pool->lock);
        pool->stopping = true;
    }
    pool->work.notify_all();
    for (std::thread& worker : pool->workers)
        worker.join();
    delete pool;
}

Pool* deviva::readyPool(PoolSlot& slot, std::size_t count) {
    if (slot != nullptr && slot->count == count)
        return slot.get();
    slot.reset();
    std::unique_ptr<Pool> fresh(new Pool);
    fresh->count = count;
    // Room first: a thread started and then not kept would end the process.
    fresh->workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::thread worker;
        try {
            // Through a lambda, whose type is the library's own: std::thread's
            // state for it is not exported with the library's symbols.
            worker = std::thread([&pool = *fresh] { runWorker(pool); });
        } catch (...) {
            break; // no more threads: the ones started do the work
        }
        fresh->workers.push_back(std::move(worker));
    }
    if (fresh->workers.empty())
        return nullptr;
    slot.reset(fresh.release());
    return slot.get();
}

namespace {

// Fills block with the source's next bytes (up to blockSize); false when the
// read failed or the file yielded fewer bytes than its size said. The block
// that completes the size is marked last, once a further read finds the end
// (a file that grew fails).
bool readBlock(EntrySource& source, Block& block) {
    const std::uint64_t left = source.size - source.read;
    const std::size_t want = static_cast<std::size_t>(left < blockSize ? left : blockSize);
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
    if (!entry.opened && !openEntry(entry, block.dataType))
        return false;
    entry.crc = crc32_combine(entry.crc, block.crc, static_cast<z_off_t>(block.length));
    entry.size += block.length;
    return writeData(entry, block.output.data(), block.outputLength);
}

} // namespace

reason deviva::deflateParallel(Entry& entry, PoolSlot& slot, EntrySource& source,
                               const ChunkHook* hook) {
    Pool& pool = *slot;
    entry.zip64 = needsZip64(source.size, true);
    // Every block's memory before the first is queued: nothing on this
    // thread allocates while a worker may write into the ring.
    std::vector<Block> ring;
    try {
        ring.resize(pool.workers.size() * blocksPerThread);
        for (Block& block : ring) {
            block.input.resize(blockSize);
            block.dictionary.reserve(dictionarySize);
        }
    } catch (const std::bad_alloc&) {
        slot.reset();
        return reason::writeFailed;
    }
    std::size_t queued = 0, written = 0; // blocks in all, by ring position modulo
    reason failure = reason::ok;
    for (bool more = true; failure == reason::ok && (more || written < queued);) {
        if (more && queued - written < ring.size()) {
            Block& block = ring[queued % ring.size()];
            block.level = entry.level;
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
            if (hook != nullptr && !(*hook)(block.length)) {
                failure = reason::stopped; // the data so far ended as after a failed read
                break;
            }
            more = !block.last;
            queueBlock(pool, block);
            ++queued;
            continue;
        }
        Block& oldest = ring[written % ring.size()];
        awaitBlock(pool, oldest);
        if (!writeBlock(entry, oldest))
            failure = reason::writeFailed;
        ++written;
    }
    if (failure == reason::ok)
        return closeEntry(entry);
    for (; written < queued; ++written)
        awaitBlock(pool, ring[written % ring.size()]);
    slot.reset();
    if (entry.opened) {
        // After a failed read the archive took every write: end the data with
        // an empty final fixed block (the blocks written end on a byte).
        static const Bytef endOfData[2] = {0x03, 0x00};
        if (failure == reason::sourceReadFailed || failure == reason::stopped)
            writeData(entry, endOfData, sizeof endOfData);
        entry.output.close(entry, entry.size, entry.crc ^ 0xFFFFFFFFUL);
    }
    return failure;
}
