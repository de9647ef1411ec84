// Extraction of one entry to a file: lookup, output path, the time rule, and
// a write through a temporary file that replaces the target only when the
// whole entry arrived intact.
#include "deVivA.h"

#include <climits>
#include <cstdio>
#include <mutex>
#include <vector>

#include "archive/reading/directory.h"
#include "archive/reading/entry_data.h"
#include "archive/reading/whole.h"
#include "archive/state.h"
#include "fs/commit.h"
#include "fs/files.h"
#include "fs/output.h"
#include "fs/paths.h"
#include "fs/times.h"

using namespace deviva;

namespace {

// Whether an output name stays below the directory it is joined to, its
// separators read as the system reads them (findSeparators). false also for
// a name that does not convert.
bool isContainedName(const std::string& name, bool keepPath, PathEncoding encoding) {
    if (name.empty() || (!keepPath && (name == "." || name == "..")))
        return false;
    std::vector<std::size_t> separators;
    if (!findSeparators(name, separators, encoding) || (!separators.empty() && separators[0] == 0))
        return false;
    if (hasDrivePrefix(name))
        return false;
    separators.push_back(name.size()); // the end closes the last component
    std::size_t start = 0;
    for (const std::size_t end : separators) {
        if (end - start == 2 && name[start] == '.' && name[start + 1] == '.')
            return false;
        start = end + 1;
    }
    return true;
}

using reason = doRaz::reason;

// Where nativeName goes below destDir: the path the caller is told, and the
// directory the walk starts at with the path below it. On POSIX a destDir
// ending in '\\' ends in part of a name, so the walk starts at the directory
// that holds it.
struct OutputPlace {
    std::string outPath;
    std::string base;
    std::string below;
};

OutputPlace placeOf(const std::string& destDir, const std::string& nativeName,
                    PathEncoding encoding) {
    OutputPlace place{destDir, destDir, nativeName};
    if (!destDir.empty() && !endsInSeparator(destDir, encoding))
        place.outPath += '/';
    place.outPath += nativeName;
    if (nativeSeparator == '/' && !destDir.empty() && destDir.back() == '\\') {
        place.base.erase(place.base.rfind('/') + 1); // all of it when it holds no '/'
        place.below = destDir.substr(place.base.size()) + nativeName;
    }
    return place;
}

voDateTime entryTimeOf(const reRuvOzoz::EntryInfo& entry) {
    const doRaz::DateTime& t = entry.time;
    return voDateTime{t.year, t.month, t.day, t.hour, t.minute, t.second, 0};
}

// An entry's time as extraction goes by it (entryTimeAt: NTFS, else the
// extended timestamp, else DOS), with its DOS fields as a local date-time.
struct StampTime {
    EntryTime time;
    voDateTime local;

    bool isDos() const { return time.source == TimeSource::dos; }
    // The entry's resolution in nanoseconds, at which the time rule compares.
    std::uint32_t unit() const { return time.source == TimeSource::ntfs ? 100 : 1000000000; }
};

// Orders the file name in dir against the entry's time, as
// compareWithFileTimeIn does: an NTFS time to the 100 nanoseconds, an
// extended timestamp to the second, both sides rounded down to it; DOS
// fields as the local date-time they name.
bool compareWithEntryTime(const OutputDirectory& dir, const std::string& name,
                          const StampTime& time, int& order) {
    return time.isDos() ? compareWithFileTimeIn(dir, name, time.local, order)
                        : compareWithInstantIn(dir, name, time.time.unixSeconds,
                                               time.time.nanoseconds, time.unit(), order);
}

// The mode an extracted file takes its permission bits from: an entry made
// on Unix's, else 0 (the bits of a replaced file or a new file's).
std::uint32_t entryBitsOf(const reRuvOzoz::EntryInfo& entry) {
    return keepsUnixModes ? entry.unixMode() : 0;
}

// The time rule: whether what exists at name in dir (existing) may be
// replaced by an entry dated entryTime (ok), or why not. Anything but a
// regular file (a link, a directory) is never opened; nor is a file that
// exists but cannot be opened for writing replaced.
reason mayReplace(const OutputDirectory& dir, const std::string& name, const TargetStatus& existing,
                  const StampTime& entryTime, bool overwriteNewer, bool overwriteOlder) {
    if (!existing.exists)
        return reason::ok; // the common case, told by one status call
    if (existing.link)
        return reason::linkInTheWay;
    if (!existing.regular)
        return reason::cannotCreateOutput; // a directory, FIFO or device of that name
    int order = 0;
    if (compareWithEntryTime(dir, name, entryTime, order)) {
        if (order < 0 && !overwriteOlder)
            return reason::keptOlder;
        if (order > 0 && !overwriteNewer)
            return reason::keptNewer;
        return reason::ok;
    }
    if (!entryTime.isDos() || isValidDateTime(entryTime.local))
        return reason::notWritable;
    // No valid entry date, so older and newer cannot be told apart.
    if (!isWritableFileIn(dir, name))
        return reason::notWritable;
    return overwriteNewer && overwriteOlder ? reason::ok : reason::keptUndated;
}

// Why a walk to an output folder stopped: a link or a file in the way, or a
// folder that could not be opened or made.
reason blockedReasonOf(const OutputDirectory& dir) {
    return dir.linkInTheWay   ? reason::linkInTheWay
           : dir.fileInTheWay ? reason::fileInTheWay
                              : reason::cannotCreateOutput;
}

// Whether the regular file name in dir holds exactly size bytes of CRC-32
// crc (read through, with the library's CRC-32).
bool holdsBytesOf(const OutputDirectory& dir, const std::string& name, std::uint64_t size,
                  std::uint32_t crc) {
    const FilePtr file(openForReadingIn(dir, name));
    if (!file)
        return false;
    std::vector<unsigned char> buffer(chunkSizeFor(size));
    std::uint32_t sum = 0;
    std::uint64_t total = 0;
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0;) {
        sum = crc32Of(sum, buffer.data(), got);
        total += got;
    }
    return std::ferror(file.get()) == 0 && total == size && sum == crc;
}

// What the output file of an entry that lost the race for it is: when an
// earlier entry of the call wrote it, a duplicate; otherwise it appeared.
reason loserOf(const OutputDirectory& dir, const std::string& name, OutputClaims* claims) {
    FileIdentity id;
    return claims != nullptr && identityIn(dir, name, id) && claims->holds(id)
               ? reason::duplicateOutput
               : reason::fileAppeared;
}

// Walks from destDir to the folder of outName without following a link below
// it (made where missing, not when destDir is empty), into dir; every later
// step names the file (fileName) relative to it. outPath is set first.
reason openOutputFolder(const std::string& destDir, const std::string& outName,
                        PathEncoding encoding, OutputDirectory& dir, std::string& fileName,
                        std::string& outPath, int& error) {
    const OutputPlace place = placeOf(destDir, toNativeSeparators(outName), encoding);
    outPath = place.outPath;
    const std::string& below = place.below;
    // The last separator as the system reads the name: on Windows fileNameOf's.
    std::size_t nameStart = 0;
    if (nativeSeparator == '/') {
        const std::size_t last = below.rfind('/');
        nameStart = last == std::string::npos ? 0 : last + 1;
    } else {
        nameStart = below.size() - fileNameOf(below, encoding).size();
    }
    fileName = below.substr(nameStart);
    if (!openOutputDirectory(place.base, below.substr(0, nameStart), !destDir.empty(), dir,
                             encoding)) {
        error = dir.error;
        return blockedReasonOf(dir);
    }
    return reason::ok;
}

// The longest link target made: the system's PATH_MAX less its closing zero
// (symlinkat refuses longer ones).
#if defined(PATH_MAX)
constexpr std::uint64_t maxLinkTarget = PATH_MAX - 1;
#else
constexpr std::uint64_t maxLinkTarget = 4095;
#endif

// How many folders below destDir hold the output name: its components before
// the last, empty ones and "." left out (the walk passes over them).
std::size_t foldersAbove(const std::string& outName) {
    std::size_t folders = 0;
    for (std::size_t start = 0, end = 0; start < outName.size(); start = end + 1) {
        end = start;
        while (end < outName.size() && !isSeparator(outName[end]))
            ++end;
        if (end == outName.size())
            break; // the name itself
        const std::size_t length = end - start;
        if (length > 0 && !(length == 1 && outName[start] == '.'))
            ++folders;
    }
    return folders;
}

// Whether a link's target is canonical and stays inside destDir from a link
// with folders folders above it: a run of ".." components no longer than
// that, then plain components (none empty, "." or ".."), separated by '/'
// alone. So it is not absolute (a leading '/' gives an empty component),
// holds no zero byte, and holds no '\', which another system (or another
// tool) would read as a separator. The ".." run climbs from the link's own
// folder, which the walk reached through real folders only, so it ends on a
// real folder inside destDir; the plain components below it may pass other
// links the archive made, each of them canonical in turn, so no chain of
// links bends a target out.
bool isCanonicalTarget(const std::string& target, std::size_t folders) {
    if (target.empty() || target.find_first_of(std::string("\\\0", 2)) != std::string::npos)
        return false;
    std::size_t ups = 0;
    bool plain = false;
    for (std::size_t start = 0;;) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        const std::size_t length = end - start;
        if (length == 0 || (length == 1 && target[start] == '.'))
            return false;
        if (length == 2 && target[start] == '.' && target[start + 1] == '.') {
            if (plain || ++ups > folders)
                return false;
        } else {
            plain = true;
        }
        if (end == target.size())
            return true;
        start = end + 1;
    }
}

// Makes the symbolic link of a link entry (its details and record as read,
// outName its checked output name) below destDir, as extractEntry does for
// files: the target is read under every rule of reading (sizes, CRC-32,
// method), and must be canonical (isCanonicalTarget); the link is made in
// the folder the walk opened, under a temporary name, stamped, and moved
// into place without replacing anything. An identical link already there is
// left as it is (ok); anything else there is refused.
reason extractLink(const ArchiveIndex& archive, const std::string& record,
                   const reRuvOzoz::EntryInfo& entry, const std::string& destDir,
                   const std::string& outName, PathEncoding encoding, const StampTime& time,
                   OutputClaims* claims, const ChunkHook* hook, std::string& outPath, int& error) {
    if (entry.size == 0 || entry.size > maxLinkTarget)
        return reason::unsafeLink; // told by the stated size, before any read
    std::uint64_t start = 0;
    if (const reason r = locateEntryData(archive, record, entry, start, error); r != reason::ok)
        return r;
    std::string target;
    std::vector<char> chunk(chunkSizeFor(entry.size));
    EntryData data(*archive.source, start, entry);
    const long got = data.read(chunk.data(), chunk.size());
    if (const reason r =
            copyEntryData(data, chunk.data(), chunk.size(), got, nullptr, &target, hook);
        r != reason::ok) {
        error = data.systemError();
        return r;
    }
    if (!isCanonicalTarget(target, foldersAbove(outName)))
        return reason::unsafeLink;

    OutputDirectory dir;
    std::string fileName;
    if (const reason r =
            openOutputFolder(destDir, outName, encoding, dir, fileName, outPath, error);
        r != reason::ok)
        return r;
    const TargetStatus existing = readTargetStatus(dir, fileName);
    FileIdentity id;
    if (existing.exists) {
        if (claims != nullptr && identityIn(dir, fileName, id) && claims->holds(id))
            return reason::duplicateOutput;
        if (!existing.link)
            return reason::cannotCreateOutput; // a file, folder, FIFO: never replaced
        std::string there;
        if (!readLinkIn(dir, fileName, there) || there != target)
            return reason::linkInTheWay; // another link: never replaced either
        if (claims != nullptr && identityIn(dir, fileName, id))
            claims->claim(id);
        return reason::ok;
    }
    std::string tempName;
    if (!makeLinkIn(dir, target, tempName)) {
        error = systemErrorNow();
        return reason::cannotCreateOutput;
    }
    // The link itself, never what it leads to; an invalid DOS date leaves the
    // time of making.
    if (time.isDos())
        stampLinkIn(dir, tempName, time.local);
    else
        stampLinkIn(dir, tempName, time.time.unixSeconds, time.time.nanoseconds);
    if (!moveIntoPlace(dir, tempName, fileName, false)) {
        error = systemErrorNow();
        removeFileIn(dir, tempName);
        return readTargetStatus(dir, fileName).exists ? loserOf(dir, fileName, claims)
                                                      : reason::cannotCreateOutput;
    }
    if (claims != nullptr && identityIn(dir, fileName, id))
        claims->claim(id);
    return reason::ok;
}

} // namespace

namespace deviva {

const std::string& outputNameOf(const reRuvOzoz::EntryInfo& entry, PathEncoding encoding) {
    return encoding == PathEncoding::utf8 ? entry.utf8Name : entry.name;
}

bool isFolderEntry(const reRuvOzoz::EntryInfo& entry, PathEncoding encoding) {
    return encoding == PathEncoding::utf8 ? endsInSeparator(entry.utf8Name, encoding)
                                          : entry.isDirectory();
}

bool OutputClaims::claim(const FileIdentity& id) {
    const std::lock_guard<std::mutex> held(lock);
    return files.insert({id.device, id.inode}).second;
}

bool OutputClaims::holds(const FileIdentity& id) {
    const std::lock_guard<std::mutex> held(lock);
    return files.count({id.device, id.inode}) != 0;
}

doRaz::reason extractEntry(const ArchiveIndex& archive, const std::string& record,
                           const reRuvOzoz::EntryInfo& entry, const std::string& destDir,
                           const ExtractRules& rules, OutputClaims* claims, const ChunkHook* hook,
                           std::string& outPath, int& error) {
    error = 0;
    if (isFolderEntry(entry, rules.encoding))
        return reason::directoryEntry;
    const bool link = entry.isSymbolicLink();
    if (link && !rules.links)
        return reason::linkEntry; // links from archives are made only when asked
    if (link && !makesLinks)
        return reason::linksUnsupported;
    if (const reason r = readabilityOf(entry.flags, entry.method); r != reason::ok)
        return r;
    // On Windows a name that does not convert (in the ANSI code page, or as
    // UTF-8) names no file the system can make.
    const std::string& name = outputNameOf(entry, rules.encoding);
    std::vector<std::size_t> separators;
    if (!findSeparators(name, separators, rules.encoding))
        return reason::cannotCreateOutput;
    const std::string outName = rules.keepPath ? name : fileNameOf(name, rules.encoding);
    if (outName.empty())
        return reason::emptyName;
    if (!isContainedName(outName, rules.keepPath, rules.encoding))
        return reason::nameLeavesFolder;
    const StampTime entryTime{timeOfRecord(record, entry), entryTimeOf(entry)};
    if (link)
        return extractLink(archive, record, entry, destDir, outName, rules.encoding, entryTime,
                           claims, hook, outPath, error);

    std::uint64_t start = 0;
    if (const reason r = locateEntryData(archive, record, entry, start, error); r != reason::ok)
        return r;
    std::vector<char> chunk(chunkSizeFor(entry.size));
    EntryData data(*archive.source, start, entry);
    // The first read tells a damaged start before anything is created.
    const long got = data.read(chunk.data(), chunk.size());
    if (got < 0) {
        error = data.systemError();
        return data.failure();
    }

    // The directories are walked from destDir without following a link below
    // it, and every later step names the file relative to the last one.
    OutputDirectory dir;
    std::string fileName;
    if (const reason r =
            openOutputFolder(destDir, outName, rules.encoding, dir, fileName, outPath, error);
        r != reason::ok)
        return r;
    const TargetStatus existing = readTargetStatus(dir, fileName);
    // In a whole extraction an existing file is claimed before it is written:
    // a second entry that comes to it is a duplicate.
    FileIdentity id;
    if (claims != nullptr && existing.regular && identityIn(dir, fileName, id) &&
        !claims->claim(id))
        return reason::duplicateOutput;
    if (rules.skipUnchanged && existing.regular && !existing.link && existing.size == entry.size &&
        holdsBytesOf(dir, fileName, entry.size, entry.crc))
        return reason::keptUnchanged;
    if (const reason r = mayReplace(dir, fileName, existing, entryTime, rules.overwriteNewer,
                                    rules.overwriteOlder);
        r != reason::ok)
        return r;

    std::string tempName;
    FilePtr out(createTempFileWithBits(dir, existing, entryBitsOf(entry), tempName));
    if (!out) {
        error = systemErrorNow();
        return reason::cannotCreateOutput;
    }
    std::setvbuf(out.get(), nullptr, _IONBF, 0); // every write is a whole chunk already
    reason outcome = copyEntryData(data, chunk.data(), chunk.size(), got, out.get(), nullptr, hook);
    error = outcome == reason::writeFailed ? systemErrorNow() : data.systemError();
    // Stamped through the open file after its last write; an invalid entry
    // date leaves the time of writing.
    if (outcome == reason::ok && !entryTime.isDos())
        stampOpenFileAt(out.get(), entryTime.time.unixSeconds, entryTime.time.nanoseconds);
    else if (outcome == reason::ok)
        stampOpenFile(out.get(), entryTime.local);
    // An old file is at stake only when one is replaced: its replacement is
    // on the disk before the rename. A new file is not flushed.
    if (outcome == reason::ok && existing.exists && !flushToDisk(out.get())) {
        outcome = reason::writeFailed;
        error = systemErrorNow();
    }
    FileIdentity written;
    const bool known = claims != nullptr && identityOfOpen(out.get(), written);
    if (std::fclose(out.release()) != 0 && outcome == reason::ok) {
        outcome = reason::writeFailed;
        error = systemErrorNow();
    }
    // Without an existing file nothing is replaced: one that appeared since
    // the check is kept (an earlier entry of the call that won the race for
    // it makes this one a duplicate).
    if (outcome == reason::ok && !moveIntoPlace(dir, tempName, fileName, existing.exists)) {
        error = systemErrorNow();
        outcome = !existing.exists && readTargetStatus(dir, fileName).exists
                      ? loserOf(dir, fileName, claims)
                      : reason::cannotCreateOutput;
    }
    if (outcome == reason::ok && known)
        claims->claim(written);
    // Windows: the times again on the final path (see stampAfterRename).
    if (outcome == reason::ok && !entryTime.isDos())
        stampAfterRenameAt(dir, fileName, entryTime.time.unixSeconds, entryTime.time.nanoseconds);
    else if (outcome == reason::ok)
        stampAfterRename(dir, fileName, entryTime.local);
    if (outcome != reason::ok)
        removeFileIn(dir, tempName);
    return outcome;
}

doRaz::reason makeFolder(const reRuvOzoz::EntryInfo& entry, const std::string& destDir,
                         PathEncoding encoding, std::string& outPath, int& error) {
    error = 0;
    if (!isFolderEntry(entry, encoding))
        return reason::notADirectory;
    std::string outName = outputNameOf(entry, encoding);
    std::vector<std::size_t> separators;
    if (!findSeparators(outName, separators, encoding))
        return reason::cannotCreateOutput;
    while (!separators.empty() && separators.back() + 1 == outName.size()) {
        outName.pop_back();
        separators.pop_back();
    }
    if (!isContainedName(outName, true, encoding))
        return reason::nameLeavesFolder;
    const OutputPlace place = placeOf(destDir, toNativeSeparators(outName), encoding);
    outPath = place.outPath;
    OutputDirectory dir;
    if (!openOutputDirectory(place.base, place.below + nativeSeparator, true, dir, encoding)) {
        error = dir.error;
        return blockedReasonOf(dir);
    }
    stampDirectory(dir, entryTimeOf(entry)); // an invalid date leaves the folder's time
    return reason::ok;
}

} // namespace deviva

bool reRuvOzoz::copyFromZip(const std::string& nameInZip, const std::string& destDir, bool keepPath,
                            bool overwriteNewer, bool overwriteOlder, std::string& outPath) {
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    // What a caller's source throws goes on once this call let go.
    const RethrowOnExit rethrow(state->archive->source.get());
    std::string record;
    EntryInfo entry;
    int error = 0;
    reason r = findEntryNamed(*state->archive, nameInZip, record, entry, error);
    if (r != reason::ok)
        return report(state.get(), r, error);
    ProgressTicker ticker(state->progress, entry.size, 1);
    const ChunkHook hook = ticker.hook(true);
    std::string path;
    r = extractEntry(*state->archive, record, entry, destDir,
                     ExtractRules{keepPath, overwriteNewer, overwriteOlder, false, state->links,
                                  state->encoding},
                     nullptr, state->progress != nullptr ? &hook : nullptr, path, error);
    if (!path.empty())
        outPath = path;
    ticker.entryDone();
    ticker.tell(true);
    ticker.rethrow(); // what the progress threw, once the entry let go
    return report(state.get(), r, error);
}

bool reRuvOzoz::createFolder(const std::string& nameInZip, const std::string& destDir,
                             std::string& outPath) {
    EntryInfo entry;
    if (!entryInfo(nameInZip, entry))
        return false; // its reason stands
    std::string path;
    int error = 0;
    const reason r = makeFolder(entry, destDir, state->encoding, path, error);
    if (!path.empty())
        outPath = path;
    return report(state.get(), r, error);
}

bool reRuvOzoz::setLinks(bool make) {
    if (make && !makesLinks)
        return report(state.get(), reason::linksUnsupported);
    if (state != nullptr)
        state->links = make;
    return report(state.get(), reason::ok);
}
