// One entry's data read straight from the archive's source and decoded: the
// loop that extraction, reading into memory and testing share.
#include "archive/reading/entry_data.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace deviva {

namespace {

// Compressed bytes read from the source at a time: as large as the output
// chunk, so that a chunk of output needs about one read.
constexpr std::uint64_t maxInput = 256 * 1024;

} // namespace

EntryData::EntryData(ArchiveSource& source, std::uint64_t start, const reRuvOzoz::EntryInfo& entry)
    : source(source), start(start), next(start), compressedSize(entry.compressedSize),
      compressedLeft(entry.compressedSize), size(entry.size), sizeLeft(entry.size),
      expectedCrc(entry.crc), stored(entry.method == 0), method(entry.method), flags(entry.flags) {}

long EntryData::fail(doRaz::reason why) {
    failed = why;
    return -1;
}

bool EntryData::seekStored(std::uint64_t offset) {
    if (!stored || offset > size || offset > compressedSize || failed != doRaz::reason::ok)
        return false;
    next = start + offset;
    compressedLeft = compressedSize - offset;
    sizeLeft = size - offset;
    checked = false;
    crcKnown = offset == 0; // from the start the CRC-32 covers every byte again
    storedCrc = 0;
    return true;
}

bool EntryData::readInput() {
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(inputSize, compressedLeft));
    if (!source.readAt(next, input.get(), length, error)) {
        fail(error != 0 ? doRaz::reason::readFailed : doRaz::reason::damagedEntry);
        return false;
    }
    next += length;
    compressedLeft -= length;
    inputNext = input.get();
    inputLeft = length;
    return true;
}

long EntryData::finish() {
    checked = true;
    if (stored) {
        // Stored bytes beyond the stated size are data the size hides.
        if (compressedLeft != 0)
            return fail(doRaz::reason::damagedEntry);
        return !crcKnown || storedCrc == expectedCrc ? 0 : fail(doRaz::reason::damagedEntry);
    }
    // The stream must end here: one more step into a small scratch buffer
    // gives no byte and the stream's end (input read as the step needs it).
    // An empty entry of no compressed bytes at all holds no stream to end.
    if (size == 0 && compressedSize == 0)
        ended = true;
    unsigned char scratch[64];
    while (!ended) {
        if (inputLeft == 0 && compressedLeft != 0 && !readInput())
            return -1;
        const std::size_t before = inputLeft;
        std::size_t produced = sizeof scratch;
        const DecodeStatus status = decoder->decode(inputNext, inputLeft, scratch, produced);
        if (status == DecodeStatus::damaged || produced != 0)
            return fail(doRaz::reason::damagedEntry);
        if (status == DecodeStatus::overLimit)
            return fail(doRaz::reason::tooMuchMemory);
        ended = status == DecodeStatus::end;
        if (!ended && inputLeft == before && (inputLeft != 0 || compressedLeft == 0))
            return fail(doRaz::reason::damagedEntry); // cut short, or stuck
    }
    return decoder->crc() == expectedCrc ? 0 : fail(doRaz::reason::damagedEntry);
}

long EntryData::read(char* chunk, std::size_t room) {
    if (failed != doRaz::reason::ok)
        return -1;
    if (checked)
        return 0;
    auto* out = reinterpret_cast<unsigned char*>(chunk);
    // Never more than the stated size: there the data must end.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeLeft));
    if (stored) {
        if (sizeLeft == 0)
            return finish();
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(want, compressedLeft));
        if (length == 0)
            return fail(doRaz::reason::damagedEntry); // fewer bytes than stated
        if (!source.readAt(next, out, length, error))
            return fail(error != 0 ? doRaz::reason::readFailed : doRaz::reason::damagedEntry);
        next += length;
        compressedLeft -= length;
        sizeLeft -= length;
        storedCrc = crc32Of(storedCrc, out, length);
        return static_cast<long>(length);
    }
    if (!decoder) {
        inputSize = static_cast<std::size_t>(
            std::max<std::uint64_t>(1, std::min<std::uint64_t>(compressedLeft, maxInput)));
        decoder = decoderFor(method, flags, size);
        input.reset(new (std::nothrow) unsigned char[inputSize]);
        if (!decoder || !input)
            return fail(doRaz::reason::outOfMemory);
    }
    if (sizeLeft == 0)
        return finish();
    if (ended)
        return fail(doRaz::reason::damagedEntry); // the stream ended before its size
    std::size_t produced = 0;
    while (produced == 0) {
        if (inputLeft == 0 && compressedLeft != 0 && !readInput())
            return -1;
        // Called without input too: the decoder may hold bits and output.
        const std::size_t before = inputLeft;
        produced = want;
        const DecodeStatus status = decoder->decode(inputNext, inputLeft, out, produced);
        if (status == DecodeStatus::damaged)
            return fail(doRaz::reason::damagedEntry);
        if (status == DecodeStatus::overLimit)
            return fail(doRaz::reason::tooMuchMemory);
        sizeLeft -= produced;
        if (status == DecodeStatus::end) {
            ended = true;
            if (produced == 0)
                return sizeLeft == 0 ? finish() : fail(doRaz::reason::damagedEntry);
            break;
        }
        if (produced == 0 && inputLeft == before)
            return fail(doRaz::reason::damagedEntry); // stuck, or the bytes ran out
    }
    return static_cast<long>(produced);
}

namespace {

// From this size on, an entry's file is written by a thread of its own while
// the next chunks are decoded: inflating (ISA-L's most of all) is as fast as
// the writes that would otherwise wait for it.
constexpr std::uint64_t overlappedSize = 16 * 1024 * 1024;
constexpr std::size_t overlapSlots = 4;

// The copy of a large entry to out: the calling thread decodes into a ring of
// chunks that a writer thread writes in order. The answer as copyEntryData's.
doRaz::reason copyOverlapped(EntryData& data, const char* first, std::size_t chunkSize, long got,
                             std::FILE* out, const ChunkHook* hook) {
    struct Slot {
        std::vector<char> bytes;
        std::size_t length = 0;
        bool full = false;
    };
    std::vector<Slot> ring(overlapSlots);
    for (Slot& slot : ring)
        slot.bytes.resize(chunkSize);
    std::mutex lock;
    std::condition_variable changed;
    bool ending = false, writeFailed = false;
    std::thread writer([&] {
        for (std::size_t i = 0;; ++i) {
            Slot& slot = ring[i % ring.size()];
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return slot.full || ending; });
                if (!slot.full)
                    return; // ended with every chunk written
            }
            const bool written = std::fwrite(slot.bytes.data(), 1, slot.length, out) == slot.length;
            {
                const std::lock_guard<std::mutex> held(lock);
                slot.full = false;
                writeFailed = writeFailed || !written;
            }
            changed.notify_all();
            if (!written)
                return;
        }
    });
    doRaz::reason outcome = doRaz::reason::ok;
    std::copy(first, first + got, ring[0].bytes.data());
    for (std::size_t i = 0; got > 0; ++i) {
        Slot& slot = ring[i % ring.size()];
        if (i > 0) {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return !slot.full || writeFailed; });
            if (writeFailed)
                break;
            held.unlock();
            got = data.read(slot.bytes.data(), chunkSize);
            if (got <= 0)
                break;
        }
        {
            const std::lock_guard<std::mutex> held(lock);
            slot.length = static_cast<std::size_t>(got);
            slot.full = true;
        }
        changed.notify_all();
        if (hook != nullptr && !(*hook)(static_cast<std::uint64_t>(got))) {
            outcome = doRaz::reason::stopped;
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> held(lock);
        ending = true;
    }
    changed.notify_all();
    writer.join();
    if (writeFailed)
        return doRaz::reason::writeFailed;
    if (outcome != doRaz::reason::ok)
        return outcome;
    return got == 0 ? doRaz::reason::ok : data.failure();
}

} // namespace

doRaz::reason copyEntryData(EntryData& data, char* chunk, std::size_t chunkSize, long got,
                            std::FILE* out, std::string* keep, const ChunkHook* hook) {
    if (out != nullptr && keep == nullptr && data.statedSize() >= overlappedSize && got > 0)
        return copyOverlapped(data, chunk, chunkSize, got, out, hook);
    while (got > 0) {
        const auto length = static_cast<std::size_t>(got);
        if (out != nullptr && std::fwrite(chunk, 1, length, out) != length)
            return doRaz::reason::writeFailed;
        if (keep != nullptr)
            keep->append(chunk, length);
        if (hook != nullptr && !(*hook)(length))
            return doRaz::reason::stopped;
        got = data.read(chunk, chunkSize);
    }
    return got == 0 ? doRaz::reason::ok : data.failure();
}

} // namespace deviva
