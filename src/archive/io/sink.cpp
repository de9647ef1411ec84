// The sinks of a writer's archive (its temporary file, memory, a caller's
// sink) and the buffer above them.
#include "archive/io/sink.h"

#include <algorithm>
#include <cstring>

#include "fs/commit.h"
#include "fs/files.h"

namespace deviva {

// Bytes pass from BufferedSink, which gathers small writes and keeps the current position, to an
// ArchiveSink, which takes them at explicit offsets. Seeks inside the gathered bytes only move a
// cursor; other seeks, and reads, first push those bytes down. A failed buffered write sticks, so
// later writes are refused.
Sink::~Sink() = default;

// The default for a sink that cannot be read back. CallerSink keeps it, so BufferedSink::read over
// one fails as soon as there are bytes to fetch.
bool ArchiveSink::readAt(std::uint64_t, void*, std::size_t) {
    return false;
}

bool ArchiveSink::finish(bool) {
    return true;
}

namespace {

// The writer's temporary file, unbuffered (the writes gather above it).
class FileSink final : public ArchiveSink {
  public:
    FileSink(std::FILE* file, bool seeks) : stream(file), seeks(seeks) {
        // setvbuf must come before any other operation on the stream.
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    ~FileSink() override {
        if (stream != nullptr)
            std::fclose(stream);
    }
    bool writeAt(std::uint64_t offset, const void* data, std::size_t n) override {
        // Without seeks the offset is ignored and bytes land where the stream stands, so the
        // caller must write in order.
        if (n != 0 &&
            ((seeks && !seekFile(stream, offset)) || std::fwrite(data, 1, n, stream) != n)) {
            failure = systemErrorNow();
            return false;
        }
        return true;
    }
    bool readAt(std::uint64_t offset, void* into, std::size_t n) override {
        return n == 0 || (seekFile(stream, offset) && std::fread(into, 1, n, stream) == n);
    }
    // Asked of the file itself: copies in the kernel write it too.
    std::uint64_t size() const override { return fileSizeOf(stream); }
    bool canSeek() const override { return seeks; }
    std::FILE* file() override { return stream; }
    bool finish(bool durable) override {
        std::FILE* closing = stream;
        // Cleared first so that the destructor does not close the file again. No other call may
        // follow finish, as they use stream.
        stream = nullptr;
        const bool flushed = !durable || flushToDisk(closing);
        if (!flushed)
            failure = systemErrorNow();
        // Closed even when the flush failed, but the flush's error is the one kept.
        const bool closed = std::fclose(closing) == 0;
        if (!closed && flushed)
            failure = systemErrorNow();
        return flushed && closed;
    }

  private:
    std::FILE* stream;
    bool seeks;
};

// A caller's sink, written where the writer asks: a seek where the position
// must move. What the sink throws is kept, and the write fails.
class CallerSink final : public ArchiveSink {
  public:
    explicit CallerSink(Sink& sink) : to(sink), seeks(call([&] { return sink.canSeek(); })) {}
    bool writeAt(std::uint64_t offset, const void* data, std::size_t n) override {
        // A kept exception blocks further writes until takeFailure collects it.
        if (caught != nullptr ||
            (offset != position && (!seeks || !call([&] { return to.seek(offset); }))))
            return false;
        position = offset;
        if (n != 0 && !call([&] { return to.write(data, n); }))
            return false;
        position += n;
        // The furthest byte written, not the position: 10 bytes at 0, then 4 at 2, leave position
        // 6 and length 10.
        length = std::max(length, position);
        return true;
    }
    std::uint64_t size() const override { return length; }
    bool canSeek() const override { return seeks; }
    std::exception_ptr takeFailure() override {
        std::exception_ptr thrown;
        // The swap leaves caught null, so an exception is handed out once.
        thrown.swap(caught);
        return thrown;
    }

  private:
    template <typename Call> bool call(Call&& f) {
        try {
            return f();
        } catch (...) {
            caught = std::current_exception();
            return false;
        }
    }

    Sink& to;
    // Must stay declared before seeks: the constructor sets seeks through call, which may store an
    // exception here. If canSeek throws, seeks is false and the first write fails.
    std::exception_ptr caught;
    bool seeks;
    std::uint64_t position = 0;
    std::uint64_t length = 0;
};

} // namespace

std::unique_ptr<ArchiveSink> fileSink(std::FILE* file, bool seeks) {
    return std::make_unique<FileSink>(file, seeks);
}

std::unique_ptr<ArchiveSink> callerSink(Sink& sink) {
    return std::make_unique<CallerSink>(sink);
}

bool MemorySink::writeAt(std::uint64_t offset, const void* data, std::size_t n) {
    // No gaps: a write may overlap or extend the end, but not start past it. With 10 bytes held, 4
    // at offset 8 give 12.
    if (offset > bytes.size())
        return false;
    const auto at = static_cast<std::size_t>(offset);
    if (at + n > bytes.size())
        bytes.resize(at + n);
    std::memcpy(&bytes[at], data, n);
    return true;
}

bool MemorySink::readAt(std::uint64_t offset, void* into, std::size_t n) {
    // Subtracting after the first test avoids an overflow in offset + n.
    if (offset > bytes.size() || n > bytes.size() - offset)
        return false;
    std::memcpy(into, bytes.data() + offset, n);
    return true;
}

bool BufferedSink::flush() {
    if (!broken && !dropping && !pending.empty())
        broken = !sink.writeAt(start, pending.data(), pending.size());
    // Advances by the cursor, not by all that was written, since a seek may have moved it back:
    // start 100, 50 bytes pending and at 10 write 100 to 149 and continue at 110.
    start += at;
    at = 0;
    pending.clear();
    return !broken;
}

bool BufferedSink::write(const void* data, std::size_t n) {
    if (broken)
        return false;
    if ((n >= bufferSize || at + n > bufferSize) && !flush())
        return false;
    if (n >= bufferSize) { // a large piece goes to the sink as it is
        if (!dropping && !sink.writeAt(start, data, n)) {
            broken = true;
            return false;
        }
        start += n;
        return true;
    }
    if (pending.capacity() < bufferSize)
        pending.reserve(bufferSize);
    const auto* bytes = static_cast<const char*>(data);
    // After a seek back, the first bytes replace pending ones and the rest are appended: 10
    // pending, at 4, n 8 replaces 6 and adds 2.
    const std::size_t overlap = std::min(n, pending.size() - at);
    std::copy(bytes, bytes + overlap, pending.begin() + static_cast<std::ptrdiff_t>(at));
    pending.insert(pending.end(), bytes + overlap, bytes + n);
    at += n;
    return true;
}

bool BufferedSink::seek(std::uint64_t target) {
    // The end of the pending bytes counts as inside, so appending there needs no flush.
    if (target >= start && target <= start + pending.size()) {
        at = static_cast<std::size_t>(target - start);
        return !broken;
    }
    if (!flush())
        return false;
    start = target;
    return true;
}

bool BufferedSink::seekToEnd() {
    // Flushed first so that the sink's size includes the pending bytes. While dropping, start can
    // lie beyond that size, hence the max.
    return flush() && seek(std::max(start, sink.size()));
}

bool BufferedSink::read(void* into, std::size_t n, std::size_t& got) {
    got = 0;
    if (!flush())
        return false;
    const std::uint64_t held = sink.size();
    // A read across the end is cut short and still succeeds: at 90 of 100 bytes, asking for 20
    // gives 10; at or past the end, 0.
    const auto length =
        static_cast<std::size_t>(start >= held ? 0 : std::min<std::uint64_t>(n, held - start));
    if (length != 0 && !sink.readAt(start, into, length))
        return false;
    start += length;
    got = length;
    return true;
}

} // namespace deviva
