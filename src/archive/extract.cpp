// Extraction of one entry to a file: lookup, output path, the time rule, and
// a write through a temporary file that replaces the target only when the
// whole entry arrived intact.
#include "deVivA.h"

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "archive/directory.h"
#include "archive/entry.h"
#include "archive/state.h"
#include "fs/fs.h"

using namespace deviva;

namespace {

// Bytes moved per read: large enough that the output file sees few writes,
// small enough to stay a constant, modest amount of memory.
constexpr std::size_t maxChunk = 256 * 1024;
constexpr std::size_t minChunk = 4 * 1024;

// Closes the entry opened in the archive when extraction returns.
struct EntryGuard {
    unzFile handle;
    ~EntryGuard() { unzCloseCurrentFile(handle); }
};

// Whether an output name stays below the directory it is joined to.
bool isContainedName(const std::string& name, bool keepPath) {
    if (name.empty() || (!keepPath && (name == "." || name == "..")))
        return false;
    if (!name.empty() && isSeparator(name[0]))
        return false;
    if (hasDrivePrefix(name))
        return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end]))
            ++end;
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return false;
        start = end + 1;
    }
    return true;
}

// Makes the first entry named exactly name the current one, through the
// index: its bucket lists the candidates in archive order.
bool locateEntry(unzFile handle, const std::vector<std::array<std::uint64_t, 3>>& index,
                 const std::vector<std::uint64_t>& buckets, const HashKey& key,
                 const std::string& name, unz_file_info64& info) {
    if (index.empty())
        return false;
    const std::uint64_t hash = hashName(key, name);
    const std::uint64_t bucket = bucketOf(hash, buckets.size() - 1);
    std::string stored;
    for (std::uint64_t i = buckets[bucket]; i < buckets[bucket + 1]; ++i) {
        unz64_file_pos pos{index[i][1], index[i][2]};
        if (index[i][0] == hash && unzGoToFilePos64(handle, &pos) == UNZ_OK &&
            readCurrentEntry(handle, info, stored) && stored == name)
            return true;
    }
    return false;
}

voDateTime entryTimeOf(const unz_file_info64& info) {
    const tm_unz& t = info.tmu_date;
    return voDateTime{t.tm_year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0};
}

// The time rule: whether what exists at name in dir (existing) may be
// replaced by an entry dated entryTime. Anything but a regular file (a link, a
// directory) is never opened; nor is a file that exists but cannot be opened
// for writing replaced.
bool mayReplace(const OutputDirectory& dir, const std::string& name, const TargetStatus& existing,
                const voDateTime& entryTime, bool overwriteNewer, bool overwriteOlder) {
    if (!existing.exists)
        return true; // the common case, told by one status call
    if (!existing.regular)
        return false;
    int order = 0;
    if (compareWithFileTimeIn(dir, name, entryTime, order))
        return order == 0 || (order < 0 && overwriteOlder) || (order > 0 && overwriteNewer);
    if (isValidDateTime(entryTime))
        return false; // exists, but cannot be opened for writing
    // No valid entry date, so older and newer cannot be told apart.
    return overwriteNewer && overwriteOlder && isWritableFileIn(dir, name);
}

} // namespace

bool reRuvOzoz::copyFromZip(const std::string& nameInZip, const std::string& destDir, bool keepPath,
                            bool overwriteNewer, bool overwriteOlder, std::string& outPath) {
    if (handle == nullptr)
        return false;
    unz_global_info64 global;
    unz_file_info64 info;
    if (unzGetGlobalInfo64(handle, &global) != UNZ_OK ||
        !locateEntry(handle, state->index, state->buckets, state->key, nameInZip, info))
        return false;
    // Encrypted entries (flag bit 0) would open without a password and fail
    // only at the CRC; other methods would hand out raw compressed bytes.
    if ((info.flag & 1) != 0 || (info.compression_method != 0 && info.compression_method != 8))
        return false;
    // A name ending in a separator is a directory entry, whatever its size.
    if (!nameInZip.empty() && isSeparator(nameInZip.back()))
        return false;
    const std::string outName = keepPath ? nameInZip : fileNameOf(nameInZip);
    if (!isContainedName(outName, keepPath))
        return false;
    const voDateTime entryTime = entryTimeOf(info);

    if (unzOpenCurrentFile(handle) != UNZ_OK)
        return false;
    const EntryGuard entry{handle};
    if (!isSeparateEntry(handle, state->dataLimits, info.compressed_size))
        return false;
    std::size_t chunkSize = maxChunk;
    if (info.uncompressed_size < chunkSize)
        chunkSize = info.uncompressed_size < minChunk
                        ? minChunk
                        : static_cast<std::size_t>(info.uncompressed_size);
    std::vector<char> chunk(chunkSize);
    const unsigned chunkLength = static_cast<unsigned>(chunk.size());
    int got = unzReadCurrentFile(handle, chunk.data(), chunkLength);
    if (got <= 0)
        return false;

    std::string target = destDir;
    if (!destDir.empty() && !isSeparator(destDir.back()))
        target += '/';
    const std::string nativeName = toNativeSeparators(outName);
    target += nativeName;
    outPath = target;

    // The directories are walked from destDir without following a link below
    // it, made where missing (not when destDir is empty), and every later step
    // names the file relative to the last one.
    // On POSIX a destDir ending in '\' ends in part of a name, so the walk
    // starts at the directory that holds it.
    std::string base = destDir;
    std::string below = nativeName;
    if (nativeSeparator == '/' && !destDir.empty() && destDir.back() == '\\') {
        base.erase(base.rfind('/') + 1); // all of it when it holds no '/'
        below = destDir.substr(base.size()) + nativeName;
    }
    const std::size_t last = nativeSeparator == '/' ? below.rfind('/') : below.find_last_of("/\\");
    const std::size_t nameStart = last == std::string::npos ? 0 : last + 1;
    const std::string fileName = below.substr(nameStart);
    OutputDirectory dir;
    if (!openOutputDirectory(base, below.substr(0, nameStart), !destDir.empty(), dir))
        return false;
    const TargetStatus existing = readTargetStatus(dir, fileName);
    if (!mayReplace(dir, fileName, existing, entryTime, overwriteNewer, overwriteOlder))
        return false;

    std::string tempName;
    FilePtr out(createTempFileIn(dir, existing, tempName));
    if (!out)
        return false;
    std::setvbuf(out.get(), nullptr, _IONBF, 0); // every write is a whole chunk already
    std::uint64_t total = 0;
    bool written = true;
    while (got > 0 && written) {
        const auto length = static_cast<std::size_t>(got);
        written = std::fwrite(chunk.data(), 1, length, out.get()) == length;
        total += length;
        got = unzReadCurrentFile(handle, chunk.data(), chunkLength);
    }
    // minizip checks the CRC only once the stated size was produced, so a
    // stream that ends early must be caught by counting.
    bool intact = written && got == 0 && total == info.uncompressed_size &&
                  unzCloseCurrentFile(handle) == UNZ_OK;
    // Stamped through the open file after its last write; an invalid entry
    // date leaves the time of writing.
    if (intact)
        stampOpenFile(out.get(), entryTime);
    // An old file is at stake only when one is replaced: its replacement is
    // on the disk before the rename. A new file is not flushed.
    if (intact && existing.exists)
        intact = flushFileData(out.get());
    intact = std::fclose(out.release()) == 0 && intact;
    // Without an existing file nothing is replaced: one that appeared since
    // the check is kept.
    if (!intact || !moveIntoPlace(dir, tempName, fileName, existing.exists)) {
        removeFileIn(dir, tempName);
        return false;
    }
    return true;
}
