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
    explicit ForwardOutput(BufferedSink& out) : out(out) {}

    bool open(const Entry& entry, int method) override {
        const tm_zip& t = entry.info.tmz_date;
        current = CentralRecord{};
        current.versionMadeBy = static_cast<std::uint16_t>(entry.meta.versionMadeBy);
        // A stored entry is written whole at once (a folder: nothing at all),
        // so only deflated data defers its CRC-32 and sizes to a descriptor.
        deferred = method != 0;
        current.flags = static_cast<std::uint16_t>(entry.meta.flags | (deferred ? 0x8 : 0));
        current.method = static_cast<std::uint16_t>(method);
        current.dosTime = dosTimeOf(static_cast<int>(t.tm_year), static_cast<int>(t.tm_mon),
                                    static_cast<int>(t.tm_mday), static_cast<int>(t.tm_hour),
                                    static_cast<int>(t.tm_min), static_cast<int>(t.tm_sec));
        current.internalAttributes = static_cast<std::uint16_t>(entry.info.internal_fa);
        current.externalAttributes = static_cast<std::uint32_t>(entry.info.external_fa);
        current.name = entry.name;
        current.extra = entry.meta.extra;
        current.zip64Header = entry.zip64;
        current.offset = out.tell();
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
        records.push_back(std::move(current));
        return !out.failed();
    }

    // An abandoned archive stops where it is: what the sink took stays.
    bool finish(bool commit) override {
        if (!commit) {
            out.discard();
            return true;
        }
        const std::uint64_t start = out.tell();
        for (const CentralRecord& record : records) {
            const std::string bytes = centralRecordOf(record);
            if (!out.write(bytes.data(), bytes.size()))
                return false;
        }
        const std::string end = endRecordsOf(records.size(), start, out.tell() - start, "");
        return out.write(end.data(), end.size()) && out.flush();
    }

  private:
    BufferedSink& out;
    std::vector<CentralRecord> records;
    CentralRecord current;
    bool deferred = false;
    std::uint64_t written = 0;
};

} // namespace

std::unique_ptr<EntryOutput> forwardOutput(BufferedSink& buffer) {
    return std::make_unique<ForwardOutput>(buffer);
}

} // namespace deviva
