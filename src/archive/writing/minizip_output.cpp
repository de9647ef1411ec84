// The writer's output through minizip: every entry opened raw, its data
// handed on as the library deflated it, closed with the library's size and
// CRC-32. The directory is the writer's own: minizip's goes nowhere.
#include "archive/writing/writing.h"

namespace deviva {

namespace {

class MinizipOutput final : public EntryOutput {
  public:
    MinizipOutput(zipFile handle, BufferedSink& buffer, std::vector<DirectoryEntry>& directory)
        : handle(handle), buffer(buffer), directory(directory) {}
    MinizipOutput(const MinizipOutput&) = delete;
    MinizipOutput& operator=(const MinizipOutput&) = delete;
    ~MinizipOutput() override {
        if (handle != nullptr)
            finish();
    }

    bool open(const Entry& entry, int method) override {
        const Metadata& meta = entry.meta;
        current = recordOf(entry, method, 0, buffer.tell());
        // minizip sets deflate's level bits from the level for any method: a
        // stored entry gets none, as its record says.
        const int level = method == 0 ? 0 : entry.level;
        written = 0;
        const auto extraLength = static_cast<uInt>(meta.extra.size());
        const void* extra = meta.extra.empty() ? nullptr : meta.extra.data();
        return zipOpenNewFileInZip4_64(handle, entry.name.c_str(), &entry.info, extra, extraLength,
                                       extra, extraLength, nullptr, method, level, 1, -MAX_WBITS, 8,
                                       Z_DEFAULT_STRATEGY, nullptr, 0, meta.versionMadeBy,
                                       meta.flags, entry.zip64 ? 1 : 0) == ZIP_OK;
    }

    bool write(const void* data, std::size_t n) override {
        written += n;
        return n == 0 || zipWriteInFileInZip(handle, data, static_cast<unsigned>(n)) == ZIP_OK;
    }

    bool close(const Entry&, std::uint64_t size, std::uint32_t crc) override {
        current.crc = crc;
        current.size = size;
        current.compressedSize = written;
        directory.push_back(DirectoryEntry{current, {}, false, false});
        return zipCloseFileInZipRaw64(handle, size, crc) == ZIP_OK;
    }

    // minizip writes its own directory at zipClose: the buffer drops it, and
    // its position goes back to where the writer's directory goes. minizip
    // releases the handle whether or not zipClose succeeds.
    bool finish() override {
        const zipFile closing = handle;
        handle = nullptr;
        const bool flushed = buffer.flush();
        const std::uint64_t end = buffer.tell();
        const bool discarding = buffer.discarding();
        buffer.discard(true);
        const bool closed = zipClose(closing, nullptr) == ZIP_OK;
        buffer.discard(discarding);
        return buffer.seek(end) && flushed && closed;
    }

    bool seeks() const override { return true; }

  private:
    zipFile handle;
    BufferedSink& buffer;
    std::vector<DirectoryEntry>& directory;
    CentralRecord current;
    std::uint64_t written = 0;
};

} // namespace

std::unique_ptr<EntryOutput> minizipOutput(zipFile handle, BufferedSink& buffer,
                                           std::vector<DirectoryEntry>& directory) {
    return std::make_unique<MinizipOutput>(handle, buffer, directory);
}

} // namespace deviva
