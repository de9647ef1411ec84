// The file source and the buffered cursor over any source.
#include "archive/io/source.h"

#include <algorithm>
#include <cstring>

#include "fs/files.h"

namespace deviva {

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

} // namespace

std::shared_ptr<ArchiveSource> openFileSource(const std::string& path, doRaz::reason& why,
                                              int& error) {
    auto source = std::make_shared<FileSource>();
    const OpenOutcome outcome = openForReading(path, source->file, error);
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
