// The forward writer: an archive written strictly forward to a sink that
// cannot seek (a pipe, a socket). Each entry is its local header, written
// with its first data, then the data, then a data descriptor holding its
// CRC-32 and sizes (flag bit 3); the central directory and end records close
// the archive. minizip always seeks back to each local header, so this
// writer is the library's own.
#include "archive/writing/records.h"
#include "archive/writing/writing.h"

#include <vector>

namespace deviva {

namespace {

class ForwardOutput final : public EntryOutput {
  public:
    ForwardOutput(BufferedSink& out, std::vector<DirectoryEntry>& directory)
        : out(out), directory(directory) {}

    bool open(const Entry& entry, int method) override {
        // A stored entry whose CRC-32 and size are known (a folder, a string,
        // a file read once before) has them in its local header; the rest
        // defer them to a data descriptor.
        deferred = method != 0 || !entry.known;
        current = recordOf(entry, method, deferred ? 0x8 : 0, out.tell());
        if (!deferred) {
            current.crc = entry.crc;
            current.size = current.compressedSize = entry.size;
        }
        written = 0;
        const std::string header = localHeaderOf(current, deferred);
        return out.write(header.data(), header.size());
    }

    bool write(const void* data, std::size_t n) override {
        written += n;
        return out.write(data, n);
    }

    bool close(const Entry&, std::uint64_t size, std::uint32_t crc) override {
        current.crc = crc;
        current.size = size;
        current.compressedSize = written;
        if (deferred) {
            const std::string descriptor = descriptorOf(current);
            if (!out.write(descriptor.data(), descriptor.size()))
                return false;
        }
        directory.push_back(DirectoryEntry{std::move(current), {}, false, false});
        return !out.failed();
    }

    bool finish() override { return !out.failed(); }
    bool seeks() const override { return false; }

  private:
    BufferedSink& out;
    std::vector<DirectoryEntry>& directory;
    CentralRecord current;
    bool deferred = false;
    std::uint64_t written = 0;
};

} // namespace

std::unique_ptr<EntryOutput> forwardOutput(BufferedSink& buffer,
                                           std::vector<DirectoryEntry>& directory) {
    return std::make_unique<ForwardOutput>(buffer, directory);
}

} // namespace deviva
