// The writer's output through minizip: every entry opened raw, its data
// handed on as the library deflated it, closed with the library's size and
// CRC-32.
#include "archive/writing/writing.h"

namespace deviva {

namespace {

class MinizipOutput final : public EntryOutput {
  public:
    explicit MinizipOutput(zipFile handle) : handle(handle) {}
    MinizipOutput(const MinizipOutput&) = delete;
    MinizipOutput& operator=(const MinizipOutput&) = delete;
    ~MinizipOutput() override {
        if (handle != nullptr)
            zipClose(handle, nullptr);
    }

    bool open(const Entry& entry, int method) override {
        const Metadata& meta = entry.meta;
        const auto extraLength = static_cast<uInt>(meta.extra.size());
        const void* extra = meta.extra.empty() ? nullptr : meta.extra.data();
        return zipOpenNewFileInZip4_64(
                   handle, entry.name.c_str(), &entry.info, extra, extraLength, extra, extraLength,
                   nullptr, method, entry.level, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                   meta.versionMadeBy, meta.flags, entry.zip64 ? 1 : 0) == ZIP_OK;
    }

    bool write(const void* data, std::size_t n) override {
        return n == 0 || zipWriteInFileInZip(handle, data, static_cast<unsigned>(n)) == ZIP_OK;
    }

    bool close(const Entry&, std::uint64_t size, std::uint32_t crc) override {
        return zipCloseFileInZipRaw64(handle, size, crc) == ZIP_OK;
    }

    // minizip releases the handle whether or not zipClose succeeds.
    bool finish(bool) override {
        const zipFile closing = handle;
        handle = nullptr;
        return zipClose(closing, nullptr) == ZIP_OK;
    }

  private:
    zipFile handle;
};

} // namespace

std::unique_ptr<EntryOutput> minizipOutput(zipFile handle) {
    return std::make_unique<MinizipOutput>(handle);
}

} // namespace deviva
