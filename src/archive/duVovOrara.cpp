// The archive writer: open in one of three modes, add files and strings as
// deflate entries, finish.
#include "deVivA.h"

#include <cstdio>
#include <limits>
#include <memory>

#include <unzip.h>
#include <zip.h>

#include "fs/fs.h"

using namespace deviva;

namespace {

// The format's name length field is 16 bits.
constexpr std::size_t maxNameLength = 0xFFFF;
// zipWriteInFileInZip takes a 32-bit length.
constexpr std::uint64_t maxPiece = std::numeric_limits<unsigned>::max();
// At this size an entry needs the zip64 extension.
constexpr std::uint64_t zip64Size = 0xFFFFFFFFULL;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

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

bool openEntry(zipFile handle, const std::string& name, const zip_fileinfo& info, int level,
               std::uint64_t size) {
    return zipOpenNewFileInZip64(handle, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 Z_DEFLATED, level, size >= zip64Size ? 1 : 0) == ZIP_OK;
}

// Hands length bytes to the open entry in pieces that minizip's 32-bit
// length can carry.
bool writeToEntry(zipFile handle, const char* data, std::uint64_t length) {
    while (length > 0) {
        const std::uint64_t piece = length < maxPiece ? length : maxPiece;
        if (zipWriteInFileInZip(handle, data, static_cast<unsigned>(piece)) != ZIP_OK)
            return false;
        data += piece;
        length -= piece;
    }
    return true;
}

// zlib's minizip no longer checks that the file holds an archive when adding
// to it, so the reader checks first.
bool holdsArchive(const std::string& path) {
    unzFile probe = unzOpen64(path.c_str());
    if (probe == nullptr)
        return false;
    unzClose(probe);
    return true;
}

} // namespace

duVovOrara::duVovOrara(const std::string& path, append_status status, std::uint64_t bufferSize)
    : doRaz(path), status(status), bufferSize(bufferSize == 0 ? defaultBufferSize : bufferSize) {
    buffer.reset(new char[this->bufferSize]);
    if (status != addInZip || holdsArchive(path))
        handle = zipOpen64(path.c_str(), status);
}

duVovOrara::duVovOrara(const duVovOrara& other)
    : doRaz(other), status(other.status), buffer(new char[other.bufferSize]),
      bufferSize(other.bufferSize), level(other.level) {}

duVovOrara& duVovOrara::operator=(const duVovOrara& other) {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        close();
    doRaz::operator=(other);
    if (bufferSize != other.bufferSize) {
        buffer.reset(new char[other.bufferSize]);
        bufferSize = other.bufferSize;
    }
    status = other.status;
    level = other.level;
    return *this;
}

duVovOrara::~duVovOrara() {
    duVovOrara::close();
}

bool duVovOrara::is_open() {
    return handle != nullptr;
}

bool duVovOrara::close() {
    if (!is_open())
        return false;
    // minizip releases the handle whether or not zipClose succeeds.
    const int result = zipClose(handle, nullptr);
    handle = nullptr;
    return result == ZIP_OK;
}

void duVovOrara::setCompression(std::uint64_t level) {
    if (level == std::numeric_limits<std::uint64_t>::max())
        setDefaultCompression();
    else
        this->level = level > 9 ? 9 : static_cast<std::int32_t>(level);
}

void duVovOrara::setDefaultCompression() {
    level = Z_DEFAULT_COMPRESSION;
}

bool duVovOrara::copyToZip(const std::string& srcPath, const std::string& nameInZip) {
    if (!is_open())
        return false;
    const std::string name = nameInZip.empty() ? fileNameOf(srcPath) : nameInZip;
    if (name.size() > maxNameLength)
        return false;
    voDateTime time;
    if (!readFileTime(srcPath, time))
        return false;
    const std::unique_ptr<std::FILE, FileCloser> source(std::fopen(srcPath.c_str(), "rb"));
    if (!source)
        return false;
    if (!openEntry(handle, name, entryInfo(time), level, fileSizeOf(source.get())))
        return false;
    for (;;) {
        const std::size_t got = std::fread(buffer.get(), 1, bufferSize, source.get());
        if (got == 0)
            break;
        if (!writeToEntry(handle, buffer.get(), got))
            return false; // minizip finishes the entry at the next one or at close()
    }
    const bool readOk = std::ferror(source.get()) == 0;
    return zipCloseFileInZip(handle) == ZIP_OK && readOk;
}

bool duVovOrara::stringToZip(const std::string& content, const std::string& nameInZip) {
    if (!is_open() || content.empty() || nameInZip.empty() || nameInZip.size() > maxNameLength)
        return false;
    // Strings carry a fixed date: 11 September 2001, 09:00:00.
    const zip_fileinfo info = entryInfo(voDateTime{2001, 9, 11, 9, 0, 0, 0});
    if (!openEntry(handle, nameInZip, info, level, content.size()))
        return false;
    if (!writeToEntry(handle, content.data(), content.size()))
        return false;
    return zipCloseFileInZip(handle) == ZIP_OK;
}

static_assert(duVovOrara::create == APPEND_STATUS_CREATE &&
                  duVovOrara::createAfter == APPEND_STATUS_CREATEAFTER &&
                  duVovOrara::addInZip == APPEND_STATUS_ADDINZIP,
              "append_status values are handed to zipOpen unchanged");
