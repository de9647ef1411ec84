// The sources of archive bytes (a file, memory, a caller's source) and the
// buffered cursor over any of them.
#include "archive/io/source.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "fs/files.h"

namespace deviva {

Source::~Source() = default;

namespace {

// A regular file read by position, from any thread (pread).
class FileSource final : public ArchiveSource {
  public:
    std::uint64_t size() const override { return length; }
    bool readAt(std::uint64_t offset, void* into, std::size_t n, int& error) override {
        error = 0;
        if (offset > length || n > length - offset)
            return false;
        return readFileAt(file, offset, into, n, error);
    }

    ReadOnlyFile file;
    std::uint64_t length = 0;
};

// Bytes in memory, borrowed or held.
class MemorySource final : public ArchiveSource {
  public:
    MemorySource(const void* data, std::uint64_t size)
        : bytes(static_cast<const unsigned char*>(data)), length(size) {}
    explicit MemorySource(std::string&& held)
        : owned(std::move(held)), bytes(reinterpret_cast<const unsigned char*>(owned.data())),
          length(owned.size()) {}
    std::uint64_t size() const override { return length; }
    bool readAt(std::uint64_t offset, void* into, std::size_t n, int& error) override {
        error = 0;
        if (offset > length || n > length - offset)
            return false;
        std::memcpy(into, bytes + offset, n);
        return true;
    }

  private:
    std::string owned;
    const unsigned char* bytes;
    std::uint64_t length;
};

// A caller's source read in aligned blocks, the last few kept, one call at
// a time.
class CallerSource final : public ArchiveSource {
  public:
    explicit CallerSource(std::shared_ptr<deviva::Source> source)
        : from(std::move(source)), length(from->size()) {}
    std::uint64_t size() const override { return length; }
    bool readAt(std::uint64_t offset, void* into, std::size_t n, int& error) override;
    void rethrowFailure() override {
        std::exception_ptr thrown;
        {
            const std::lock_guard<std::mutex> held(lock);
            thrown.swap(caught);
        }
        if (thrown != nullptr)
            std::rethrow_exception(thrown);
    }

  private:
    static constexpr std::size_t blockSize = 64 * 1024;
    // Calls the caller's read; what it throws is kept for rethrowFailure(),
    // and the read fails (minizip's C frames cannot pass an exception on).
    bool callRead(std::uint64_t offset, void* into, std::size_t n);
    static constexpr std::size_t kept = 4;
    struct Block {
        std::uint64_t start = 0;
        std::size_t length = 0; // 0: empty
        std::vector<unsigned char> bytes;
        std::uint64_t used = 0; // when it was last used, to drop the oldest
    };
    // The block holding offset, read when missing. null when the read failed.
    const Block* blockAt(std::uint64_t offset);

    std::shared_ptr<deviva::Source> from;
    std::uint64_t length;
    std::mutex lock;
    std::array<Block, kept> blocks;
    std::uint64_t clock = 0;
    std::exception_ptr caught;
};

bool CallerSource::callRead(std::uint64_t offset, void* into, std::size_t n) {
    if (caught != nullptr)
        return false; // the source failed already: nothing more is asked of it
    try {
        return from->read(offset, into, n);
    } catch (...) {
        caught = std::current_exception();
        return false;
    }
}

const CallerSource::Block* CallerSource::blockAt(std::uint64_t offset) {
    const std::uint64_t start = offset / blockSize * blockSize;
    Block* oldest = &blocks[0];
    for (Block& block : blocks) {
        if (block.length != 0 && block.start == start) {
            block.used = ++clock;
            return &block;
        }
        if (block.used < oldest->used)
            oldest = &block;
    }
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, length - start));
    oldest->bytes.resize(blockSize);
    oldest->length = 0;
    if (!callRead(start, oldest->bytes.data(), count))
        return nullptr;
    oldest->start = start;
    oldest->length = count;
    oldest->used = ++clock;
    return oldest;
}

bool CallerSource::readAt(std::uint64_t offset, void* into, std::size_t n, int& error) {
    error = 0;
    if (offset > length || n > length - offset)
        return false;
    const std::lock_guard<std::mutex> held(lock);
    // A large read goes to the caller as it is; small ones come from blocks.
    if (n >= blockSize) {
        if (callRead(offset, into, n))
            return true;
        error = callerFailure;
        return false;
    }
    auto* out = static_cast<unsigned char*>(into);
    while (n > 0) {
        const Block* block = blockAt(offset);
        if (block == nullptr) {
            error = callerFailure;
            return false;
        }
        const auto at = static_cast<std::size_t>(offset - block->start);
        const std::size_t part = std::min(n, block->length - at);
        std::memcpy(out, block->bytes.data() + at, part);
        out += part;
        offset += part;
        n -= part;
    }
    return true;
}

} // namespace

std::shared_ptr<ArchiveSource> memorySource(const void* data, std::uint64_t size) {
    return std::make_shared<MemorySource>(data, size);
}

std::shared_ptr<ArchiveSource> memorySource(std::string&& bytes) {
    return std::make_shared<MemorySource>(std::move(bytes));
}

std::shared_ptr<ArchiveSource> callerSource(std::shared_ptr<deviva::Source> source) {
    if (source == nullptr)
        return nullptr;
    return std::make_shared<CallerSource>(std::move(source));
}

std::shared_ptr<ArchiveSource> openFileSource(const std::string& path, doRaz::reason& why,
                                              int& error, PathEncoding encoding) {
    auto source = std::make_shared<FileSource>();
    const OpenOutcome outcome = openForReading(path, source->file, error, encoding);
    if (outcome == OpenOutcome::notRegular) {
        why = doRaz::reason::notARegularFile;
        return nullptr;
    }
    if (outcome != OpenOutcome::opened || !fileSizeOf(source->file, source->length, error)) {
        why = doRaz::reason::notAnArchive;
        return nullptr;
    }
    why = doRaz::reason::ok;
    return source;
}

SourceCursor::SourceCursor(ArchiveSource& source, std::size_t bufferSize)
    : from(source), buffer(new char[bufferSize]), capacity(bufferSize) {}

bool SourceCursor::readAt(std::uint64_t offset, void* into, std::size_t n) {
    failure = 0;
    if (offset >= start && offset - start <= held && n <= held - (offset - start)) {
        std::memcpy(into, buffer.get() + (offset - start), n);
        return true;
    }
    if (n > capacity)
        return from.readAt(offset, into, n, failure);
    // Refill from offset on, as much as the buffer takes and the source holds.
    const std::uint64_t size = from.size();
    if (offset > size || n > size - offset)
        return false;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size - offset));
    held = 0;
    if (!from.readAt(offset, buffer.get(), length, failure))
        return false;
    start = offset;
    held = length;
    std::memcpy(into, buffer.get(), n);
    return true;
}

} // namespace deviva
