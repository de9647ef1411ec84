/* deVivA.h -- read and write ZIP archives on disk through three classes.

   reRuvOzoz lists an archive's entries and copies single entries out to files;
   duVovOrara creates or extends an archive from files and strings; doRaz is
   their common base and holds the archive path.

   Every operation that can fail answers bool, and each object keeps the
   reason for its last answer (lastReason(), doRaz::describe). The library
   writes no log and throws nothing of its own: the only exceptions that leave it
   are the standard library's when memory runs out. Paths and entry names are
   narrow strings; on POSIX they are passed through without any character-set
   conversion (the entry details add a UTF-8 form of each name).

   On Windows the narrow strings are read in the ANSI code page, as the
   system's narrow calls read them: the library converts every path with
   MultiByteToWideChar(CP_ACP) and calls the wide functions, and finds '/'
   and '\' in names as characters of that code page (in code page 932 the
   0x5C that ends "\x95\x5C" is no separator). A path or entry name that
   does not convert (a lead byte without its trail byte) answers false.
   Paths past MAX_PATH work up to the system's limit (the "\\?\" form of
   the full path).

   An object is used by one thread at a time; objects on distinct archives are
   independent. Each object owns its archive handle and releases it exactly once.
*/
#ifndef DEVIVA_H
#define DEVIVA_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deVivA_version.h"

/* The abstract base of both archive classes: holds the archive path. */
class DEVIVA_API doRaz {
  public:
    /* Stores path as given; opens nothing (the subclass constructors do). */
    explicit doRaz(const std::string& path);
    doRaz(const doRaz& other);
    doRaz& operator=(const doRaz& other);
    /* The moved-from object's path may be empty. */
    doRaz(doRaz&& other) noexcept;
    doRaz& operator=(doRaz&& other) noexcept;
    virtual ~doRaz();

    /* Whether the object holds an open archive. */
    virtual bool is_open() = 0;
    /* Releases the archive. false: it was not open, or the release failed. */
    [[nodiscard]] virtual bool close() = 0;

    /* A copy of the path given to the constructor, never normalised. */
    std::string path();

    /* Why a member call answered as it did; each class's lastReason() gives
       the reason of its last call that can fail (ok after a success). */
    enum class reason : std::int32_t {
        ok = 0,
        closed,             // the object holds no open archive
        notAnArchive,       // no archive could be opened at the path
        noSuchEntry,        // no entry of that exact name (or position)
        directoryEntry,     // the entry is a directory entry
        notADirectory,      // the entry is no directory entry
        encrypted,          // the entry is encrypted
        unsupportedMethod,  // compressed by a method this library does not read
        overlappingEntry,   // the entry's data runs into another entry
        damagedEntry,       // damaged local header or data: size or CRC mismatch
        nameLeavesFolder,   // the output name would leave the destination
        linkInTheWay,       // a symbolic link below the destination or at the output path
        keptNewer,          // time rule: the existing file is newer than the entry
        keptOlder,          // time rule: the existing file is older than the entry
        keptUndated,        // time rule: the entry has no valid date
        fileAppeared,       // a file appeared at the output path during extraction
        notWritable,        // an existing file that cannot be opened for writing
        cannotCreateOutput, // the output file or its folder cannot be created
        writeFailed,        // a write failed (a full disk, an I/O error)
        sourceMissing,      // the source file does not exist
        sourceUnreadable,   // the source exists but cannot be opened for reading
        sourceNotRegular,   // the source is a folder, FIFO, device or socket
        sourceReadFailed,   // reading the source failed, or its size changed, mid-file
        nameTooLong,        // the name is longer than the format's 65,535 bytes
        nameHoldsZero,      // the name holds a zero byte
        emptyContent,       // the content to add is empty
        emptyName,          // the entry or output name is empty
        overCap,            // the entry is larger than the caller's maximum
        commitFailed,       // finishing or putting the archive in place failed
        linkEntry,          // the entry is a symbolic link (Unix mode S_IFLNK)
        // Since 2.1 (values only ever appended):
        cannotCreateTemporary, // a temporary file, or the copy of the archive, cannot be made
        fileInTheWay,          // a file (no folder) stands where a folder must be
        lockedByAnotherWriter, // another writer has the archive open
        archiveChanged,        // the archive changed since the writer opened it
        notARegularFile,       // the archive path names a folder, FIFO, socket or device
        readFailed,            // reading the archive failed (an I/O error, a caller's source)
        entryTooLarge,         // the entry passes a limit of the format or of minizip
        duplicateOutput,       // an earlier entry of the same call wrote that output file
        keptUnchanged,         // the file already holds exactly the entry's bytes
        stopped,               // the caller's progress callback asked to stop
        notSeekable,           // random access into an entry that is not stored
        tooMuchMemory,         // decoding needs more memory than the library allows itself
        unsafeLink,            // a link's target is absolute, not canonical or leaves destDir
        linksUnsupported,      // symbolic links cannot be made on this platform
        nameTaken,             // an entry of that name is in the archive already
        outOfMemory,           // memory ran out
        unstorableComment      // a comment longer than 65,535 bytes, or holding an end record's
                               // signature
    };
    /* A short English text for r ("no such entry"); "unknown reason" for a
       value outside the list. Never null. */
    static const char* describe(reason r);
    /* A local wall-clock date and time to the second, as entries store it. A
       stored MS-DOS date is decoded field by field as it stands (years 1980 to
       2107, even seconds), so it may name no real date: see isValid(). */
    struct DateTime {
        std::int32_t year = 0;   // full year
        std::int32_t month = 0;  // 1 to 12 when valid
        std::int32_t day = 0;    // 1 to 31 when valid
        std::int32_t hour = 0;   // 0 to 23 when valid
        std::int32_t minute = 0; // 0 to 59 when valid
        std::int32_t second = 0; // 0 to 59 when valid

        /* Whether the fields name a real date of the Gregorian calendar (any
           year from 1) and a time of day. */
        bool isValid() const {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            const std::int32_t days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30,
                                         31};
            return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= days[month - 1] &&
                   hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 &&
                   second <= 59;
        }
    };

  private:
    std::string path_;
};

/* The library's types beside the three classes: the tags that pick a
   constructor, and the small interfaces through which the library reads and
   writes the caller's bytes. Each interface's functions are frozen once
   released: new ones come as new types. */
namespace deviva {

/* Picks the constructors that take an archive's bytes in memory, never a
   path: reRuvOzoz(deviva::fromMemory, data, size), duVovOrara(deviva::toMemory,
   destination). */
struct FromMemory {
    explicit FromMemory() = default;
};
inline constexpr FromMemory fromMemory{};
struct ToMemory {
    explicit ToMemory() = default;
};
inline constexpr ToMemory toMemory{};

/* Picks the constructors of an object whose paths are UTF-8 on every
   platform: reRuvOzoz(deviva::utf8Paths, path), duVovOrara(deviva::utf8Paths,
   path, mode), and the same before every other constructor's arguments. The
   archive's path and the paths of every later call of that object (copyFromZip's
   destDir, extractAll's, copyToZip's and filesToZip's sources, folderToZip's
   folder) are then read as UTF-8: on Windows converted with CP_UTF8 instead
   of the ANSI code page, so that any name the system can hold is reached; a
   path that is no valid UTF-8 fails there as one that does not convert does
   in the ANSI code page. Two more rules change, on every platform: an
   extracted entry's file and folders are named by its UTF-8 name
   (EntryInfo::utf8Name, which decodes a name stored in the MS-DOS code page
   437 without flag bit 11, as Windows tools store them), not its stored
   bytes, and its directory entries are those whose UTF-8 name ends in '/' or
   '\'; and a writer flags an entry's name UTF-8 (bit 11) when it is valid
   UTF-8 and not plain ASCII, whatever the process's code page. On POSIX
   those two are all that changes. Entry names given to the calls stay
   stored bytes, matched byte for byte. Each object keeps its choice; copies
   take it. */
struct Utf8Paths {
    explicit Utf8Paths() = default;
};
inline constexpr Utf8Paths utf8Paths{};

/* An archive of the caller's that a reader reads at any offset: a file of its
   own, a range-fetching client of object storage. The reader asks for its
   size once, when it opens, and then reads blocks of at least 64 KiB (the
   last few are kept, so that header fields read a few bytes at a time cost
   no call each); it calls the source from one thread at a time, so the
   source need not be thread-safe, for as long as a reader, a copy of it or
   an entry stream opened on it lives (they share it through the
   shared_ptr). */
class DEVIVA_API Source {
  public:
    virtual ~Source();
    /* The archive's size in bytes. */
    virtual std::uint64_t size() = 0;
    /* Fills buffer with the n bytes at offset; offset + n never passes
       size(). false: the read failed, and the call that needed it answers
       false (readFailed). An exception thrown here is caught, the call
       that needed the read ends (releasing what it holds, its answer as
       for false) and the exception is then thrown on from that call. */
    virtual bool read(std::uint64_t offset, void* buffer, std::size_t n) = 0;
};

/* Where a writer made on it puts a new archive: a socket, a pipe, a buffer
   of the caller's. The writer calls it from the thread of its own calls, for
   as long as it is open; the sink must outlive the writer. */
class DEVIVA_API Sink {
  public:
    virtual ~Sink();
    /* Writes n bytes at the current position, which then moves past them.
       false: the write failed; the writer fails as on a full disk. */
    virtual bool write(const void* data, std::size_t n) = 0;
    /* Whether seek works, asked once when the writer opens. A sink that
       seeks gets the bytes a file would get (each entry's local header
       completed once its data is written); one that cannot gets an archive
       written strictly forward: each entry's CRC-32 and sizes in a data
       descriptor after its data (flag bit 3), never a seek. */
    virtual bool canSeek() = 0;
    /* Moves the position to offset, never past the bytes written so far.
       Called only when canSeek() answered true. false: the seek failed. */
    virtual bool seek(std::uint64_t offset) = 0;
};

/* Bytes of an entry to add, of a size not known in advance. */
class DEVIVA_API ByteReader {
  public:
    virtual ~ByteReader();
    /* Reads up to n bytes into buffer: how many were read (0 only at the
       end), or -1 when reading failed. */
    virtual std::int64_t read(void* buffer, std::size_t n) = 0;
};

/* Where the bytes of an entry go, chunk by chunk. */
class DEVIVA_API ByteWriter {
  public:
    virtual ~ByteWriter();
    /* Takes the next n bytes. false: stop (the call answers writeFailed). */
    virtual bool write(const void* data, std::size_t n) = 0;
};

/* How a whole extraction (reRuvOzoz::extractAll) or test (testAll) runs. */
struct ExtractOptions {
    bool keepPath = true;        // as copyFromZip's keepPath
    bool overwriteNewer = false; // as copyFromZip's flags
    bool overwriteOlder = false;
    // An existing regular file that already has an entry's size and CRC-32
    // (computed from the file) is left as it is: no temporary file, no
    // rename, no flush, its time and mode untouched (keptUnchanged).
    bool skipUnchanged = false;
    // Make symbolic links of link entries (made on Unix with a link's mode),
    // POSIX only: a link is made only when its target is canonical and stays
    // inside destDir (an optional run of "../" that never climbs above
    // destDir from the link's own folder, then plain components: no ".",
    // ".." or empty one, not absolute, no '\'), so that no later link can
    // bend an earlier one out; otherwise the entry is refused (unsafeLink).
    // An identical link at the output path is left as it is; anything else
    // there is refused, never replaced (see copyFromZip). No later entry is
    // ever written through a link an archive made; extractAll makes the
    // links after every file of the call. Off: link entries are passed over
    // (linkEntry), as by copyFromZip; on Windows: linksUnsupported for each.
    bool links = false;
    // How many threads extract or test at once (0 or 1: the calling one).
    std::uint64_t threads = 1;
    // The entries to take: names as stored, folders ("photos" or "photos/":
    // every entry below), or patterns of '*', '?' and "[...]" that match
    // whole names ('*' across '/' too), as unzip takes them. Empty: every
    // entry.
    std::vector<std::string> select;
};

/* What a whole call says of one entry (or, for a selection, of a pattern
   that matched nothing). */
struct EntryResult {
    // Its place in the listing (or in the list of files added); ~0 for a
    // pattern that selected no entry.
    std::uint64_t position = 0;
    std::string name; // the entry's stored name, or the pattern
    // The output path (extraction), or the source path (adding), when one
    // was made.
    std::string path;
    // ok: done; keptUnchanged: the file already held the entry's bytes;
    // otherwise why not, as the single call says it (duplicateOutput: an
    // earlier entry of the call wrote that file; stopped: the call stopped
    // first; noSuchEntry for a pattern that matched nothing).
    doRaz::reason reason = doRaz::reason::ok;
    int systemError = 0;
};

/* Which of an entry's time fields the library goes by. */
enum class TimeSource : std::int32_t {
    dos = 0,           // the MS-DOS date and time, local time, in 2-second steps
    extendedTimestamp, // the extended timestamp field (0x5455): a UTC second
    ntfs               // the NTFS field (0x000a): UTC, in 100-nanosecond units
};

/* The last-write time of an entry as the library goes by it: from its NTFS
   field when it has a well-formed one, else from its extended timestamp,
   else from its DOS fields (then unixSeconds is 0: the local date and time
   are EntryInfo::time). */
struct EntryTime {
    TimeSource source = TimeSource::dos;
    std::int64_t unixSeconds = 0;  // seconds since 1970-01-01 00:00:00 UTC
    std::uint32_t nanoseconds = 0; // within that second (NTFS: a multiple of 100)
};

/* Where a long call says how far it got. */
struct ProgressInfo {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t entriesDone = 0;
    std::uint64_t entriesTotal = 0;
};

/* Told how far a long call got, and may stop it. Set on an object by
   setProgress; called one call at a time (never at once from two threads),
   at most once per 64 KiB of data, at least once per 4 MiB, and at the end:
   on the thread of the object's call, or, while that thread is busy with an
   entry of its own and 3 MiB went by untold, on one of the call's worker
   threads. An exception thrown by it propagates from the
   call, after the call released what it held. */
class DEVIVA_API Progress {
  public:
    virtual ~Progress();
    /* false: stop. A writer then abandons its archive (the archive at its
       path stays as it was); an extraction stops with every finished file
       in place and no partial one. The call answers false (stopped). */
    virtual bool update(const ProgressInfo& progress) = 0;
};

} // namespace deviva

/* Reads an archive: lists the entry names at construction and copies single
   entries out to files.

   Copies: a copy of an open reader shares the archive the original opened
   (its open file and its listing), so that it reads what it lists even after the file at the path
   was replaced or removed; the archive is released with the last reader that shares it. A copy may
   be used on another thread than its original's: the shared archive is read by position (pread;
   ReadFile with an offset on Windows). Assigning to a reader first closes its archive.

   Moves take the open archive and its listing without reopening
   anything; the moved-from reader is closed and lists nothing. */
class DEVIVA_API reRuvOzoz : public doRaz {
  public:
    /* Opens the archive at path and lists its entries. A missing, unreadable
       or invalid archive gives a closed reader (is_open() false, size() 0;
       lastReason() notAnArchive, readFailed when reading failed, also while
       the directory was listed; an archive of no entries, the end record
       alone, opens and lists nothing), and so,
       at once and without blocking, does a path that names no regular file:
       a folder, FIFO, socket or device (notARegularFile). An archive behind
       leading bytes (a self-extractor's stub) reads as without them, a zip64
       one too when its end-record locator does not count those bytes (its
       end record is then taken from just before the locator). */
    explicit reRuvOzoz(const std::string& path);
    /* Opens the archive held in memory, listed and read exactly as a file:
       size bytes at data, borrowed (the caller keeps them alive and unchanged
       for as long as the reader, its copies and its entry streams live), or
       bytes moved in, which the reader then holds. path() is empty. */
    reRuvOzoz(deviva::FromMemory, const void* data, std::uint64_t size);
    reRuvOzoz(deviva::FromMemory, std::string&& bytes);
    /* Opens the archive behind the caller's source, which the reader, its
       copies and its entry streams keep alive; listed and read exactly as a
       file. path() is label. A null source gives a closed reader (closed). */
    explicit reRuvOzoz(std::shared_ptr<deviva::Source> source,
                       const std::string& label = std::string());
    /* The same four, with the paths of the reader in UTF-8 (see
       deviva::Utf8Paths). */
    reRuvOzoz(deviva::Utf8Paths, const std::string& path);
    reRuvOzoz(deviva::Utf8Paths, deviva::FromMemory, const void* data, std::uint64_t size);
    reRuvOzoz(deviva::Utf8Paths, deviva::FromMemory, std::string&& bytes);
    reRuvOzoz(deviva::Utf8Paths, std::shared_ptr<deviva::Source> source,
              const std::string& label = std::string());
    reRuvOzoz(const reRuvOzoz& other);
    reRuvOzoz& operator=(const reRuvOzoz& other);
    reRuvOzoz(reRuvOzoz&& other) noexcept;
    /* Closes this reader's archive first, then takes other's (a caller who
       needs close()'s answer calls it first). */
    reRuvOzoz& operator=(reRuvOzoz&& other) noexcept;
    /* Closes the archive if it is open. */
    ~reRuvOzoz() override;

    /* Whether the archive is open. */
    bool is_open() override;
    /* Closes the archive and empties the name list. false: the reader was
       already closed (closed), or minizip refused (readFailed; the reader
       then stays open). */
    [[nodiscard]] bool close() override;

    /* Number of listed names. The list is the archive's central directory at
       construction: every stored name in order, directory entries ("a/") and
       duplicates included, byte for byte (a name holding a zero byte ends
       there), record after record to the directory's stated end, past an end
       record's count that wrapped. A damaged directory ends the list early
       (isComplete() tells). */
    std::uint64_t size();
    /* Bounds of the name list. Changing a listed name does not affect the
       archive or what copyFromZip finds. */
    std::list<std::string>::iterator begin();
    std::list<std::string>::iterator end();

    /* Extracts the first entry whose stored name equals nameInZip byte for
       byte into a file.

       The output name is nameInZip when keepPath is true, otherwise its file
       name alone; a backslash in it separates directories (on POSIX it
       becomes '/'). The output path is destDir + "/" + output name (no
       separator added when destDir ends in '/' or '\'), or the output name
       alone when destDir is empty. The directories along it are created when
       destDir is not empty.

       No link below destDir is followed. destDir itself may be a symbolic
       link (the caller chose it; empty: the current directory); every
       directory between it and the output file that already exists must be a
       real directory, not a symbolic link (on Windows not a reparse point,
       junctions included). On POSIX the directories are opened one below the
       other from destDir and every later step names the file relative to the
       last one, so a link swapped in during the call is not followed either.
       On Windows each directory is checked before use: one swapped for a
       link or junction between that check and the file's creation or rename
       is followed. A symbolic link at the output path itself is never opened,
       followed or compared: it stays as it is, like a file that cannot be
       opened for writing.

       The file is named by the stored bytes of the name, whatever the
       details' utf8Name says.

       The entry's time is the one entryTimeAt gives: its NTFS time (to the
       100 ns) when it has a well-formed one, else its extended timestamp
       (EntryInfo::unixTime, to the second), both exact whatever the zone,
       else its MS-DOS date and time taken as local time. The time rule
       compares at the entry's resolution, both times rounded down to it (an
       NTFS time to the 100 ns, an extended timestamp to the second; DOS
       fields exactly); on a file system with coarser times (FAT's 2 seconds;
       1 second under an NTFS time) the stamp is rounded by the file system,
       so the file can read as older or newer than its entry at the next
       extraction. An existing file at the output path is
       replaced according to its last-write time against the entry's time:
           file time = entry time   replaced
           file time < entry time   replaced only if overwriteOlder
           file time > entry time   replaced only if overwriteNewer
       (an entry whose stored date is no valid date: replaced only if both).
       Only a regular file is replaced. When nothing existed at the output
       path, nothing is replaced: a file that appears there while the entry
       is written is kept and the call answers false (on a file system that
       can neither rename without replacing nor make a hard link, up to a
       last check just before the rename). When a file existed,
       the rule was applied to it as it was at the check: a change to it
       between the check and the rename (a write, another file moved there)
       is replaced all the same.

       Every central record is read once, by the library itself (its zip64
       field by its stated length), and the entry's local header is read at
       the offset that reading gives: it must agree with the record in its
       name's bytes and method, and in CRC-32 and sizes (which may be 0 under
       a data descriptor). The data is read where that header ends, as many
       bytes as the central directory states (zip64 entries and those with
       data descriptors alike), and inflated (through ISA-L where the library
       was built with it, zlib otherwise) to the stated size, where it must
       end: stored data with no byte left, a deflate stream at its end. The bytes go to a temporary
       file beside the target (".deviva-" and ten characters), which replaces it only when the whole
       entry was read, its size and CRC matched and every write succeeded; the file is then stamped
       with the entry's time, to the nanosecond it gives (on POSIX the last-write time, by futimens;
       there is no creation time to set; on Windows the creation and last-write time, to the
       100 ns, set again through a handle on the final path once
       the file has replaced the old one, since NTFS's name tunnelling gives a file renamed over a
       recently removed name that name's old creation time; wine does not emulate tunnelling, so the
       suite cannot show this). On POSIX an entry made on Unix whose mode holds permission bits
       gives the file those bits (mode & 0777, never setuid, setgid or sticky) under the process's
       umask, whatever a replaced file had; a read-only one then counts as a file that cannot be
       opened for writing at the next extraction. Otherwise (other hosts, a Unix mode without
       permission bits, Windows) a replaced file lends its permission bits, never a setuid, setgid
       or sticky bit (mode & 0777), and a new file gets the bits a new file gets (0666 under the
       umask). Before a file is replaced, the new one's data is flushed to the disk (fdatasync; on
       Windows FlushFileBuffers), so that a crash leaves the old file or the new one. A file that
       replaces nothing is not flushed, so that unpacking many new files stays fast: a crash soon
       after may lose it (absent, or short), never an older file.

       With setLinks(true) (POSIX) a link entry becomes a symbolic link at
       the output path, under the rules of ExtractOptions::links. Its data,
       read under every rule above (a damaged one is damagedEntry), is the
       target: empty, longer than PATH_MAX - 1 bytes, not canonical or
       leaving destDir, it is refused before anything is made (unsafeLink,
       outPath untouched). A '\' in a target is refused too: a system or tool
       that reads it as a separator would follow another path. The link is
       made (symlinkat) in the folder the walk opened, under a temporary
       name, stamped itself (utimensat with AT_SYMLINK_NOFOLLOW) and renamed
       into place without replacing anything. The time rule and the flags
       play no part: an identical link at the output path is left as it is
       (true); another link there answers linkInTheWay, a file, folder or
       anything else cannotCreateOutput, and what appears there while the
       link is made fileAppeared; none is replaced.

       outPath is only ever assigned, never cleared: clear it before the call
       to tell the two kinds of false below apart.

       true: the file at outPath now holds exactly the entry's bytes (an
       empty entry gives an empty file, under the same rules).
       false, outPath untouched, nothing created (lastReason() in brackets):
       the reader is closed (closed); there is no such entry, a match that
       ignores letter case being none (noSuchEntry); the entry is a directory
       (directoryEntry: see createFolder), a symbolic link made on Unix
       (linkEntry: its data is the link's target; unless setLinks(true), see
       below), encrypted (encrypted), or
       compressed by a method this library does not read (PPMd, for one; it
       reads stored, deflated, Deflate64, bzip2, LZMA, xz and zstd)
       (unsupportedMethod); the output name is empty (emptyName) or would
       leave destDir: a ".." component, a leading '/' or '\', a drive prefix
       such as "C:"; with keepPath false also "." or ".." (nameLeavesFolder);
       the entry's data would run into another entry's local header or into
       the central directory, as in a zip bomb (overlappingEntry); on Windows
       nameInZip does not convert in the ANSI code page (cannotCreateOutput);
       its central record's zip64 field is damaged, its local header is
       missing, damaged or disagrees with the record, or the first read fails
       (damagedEntry); reading the archive failed (readFailed).
       false, outPath set, directories created, an existing file unchanged:
       the time rule kept the file (keptNewer, keptOlder; keptUndated for an
       entry without a valid date unless both flags are given); the file
       exists but cannot be opened for writing (notWritable); a symbolic link
       is at the output path, or a directory on the way below destDir is a
       symbolic link (linkInTheWay; nothing is written through it;
       directories made inside destDir before it was found stay), or a file
       stands where a directory on the way must be (fileInTheWay); the output
       path holds no regular file (a directory, a FIFO), or the output file or
       a directory cannot be created (cannotCreateOutput); a file appeared at
       the output path during the call (fileAppeared); the entry is damaged:
       CRC or size mismatch, short data, data going on past the stated size
       (damagedEntry); reading the archive failed (readFailed); a write, the
       flush or the close fails (writeFailed). No temporary file is left
       behind. lastSystemError() gives the system's code behind readFailed,
       writeFailed, cannotCreateOutput, fileInTheWay and linkInTheWay. */
    [[nodiscard]] bool copyFromZip(const std::string& nameInZip, const std::string& destDir,
                                   bool keepPath, bool overwriteNewer, bool overwriteOlder,
                                   std::string& outPath);

    /* What the central directory says of one entry, as entryInfo and entryAt
       read it (sizes and the offset from the zip64 extra field where the
       record defers to it). */
    struct DEVIVA_API EntryInfo {
        std::string name;                     // the stored name as listed
        std::uint64_t position = 0;           // its place in the listing, from 0
        std::uint64_t size = 0;               // uncompressed size
        std::uint64_t compressedSize = 0;     // size of the stored data
        std::uint32_t crc = 0;                // CRC-32 of the uncompressed bytes
        std::uint16_t method = 0;             // 0 stored, 8 deflated; others as stored
        DateTime time;                        // the stored MS-DOS date and time
        std::uint16_t flags = 0;              // the general-purpose bit flags
        std::uint16_t versionMadeBy = 0;      // high byte: host system; low byte: version
        std::uint32_t externalAttributes = 0; // host-dependent file attributes
        std::uint64_t localHeaderOffset = 0;  // where its local header lies in the file
        // The name as UTF-8: as stored when flag bit 11 is set; else from an
        // Info-ZIP Unicode path field (0x7075) whose CRC-32 matches the stored
        // name and whose name is valid UTF-8, not empty, and holds the stored
        // name's ASCII bytes in their order, only its runs of other bytes
        // spelled otherwise (a field that names another file, say
        // "readme.txt" for ".bashrc", is passed over); else as stored
        // when the host is Unix and the bytes are valid UTF-8; else the stored
        // bytes decoded from code page 437 (MS-DOS). Only with bit 11 can it
        // hold bytes that are not UTF-8 (as stored).
        std::string utf8Name;
        // The last-write time in seconds since 1970 UTC from the extended
        // timestamp field (0x5455) of the central record, when it holds a
        // well-formed one (hasUnixTime: its flags announce the time and four
        // bytes hold it; a value with the top bit set counts as after 2038
        // when the DOS date is, as Info-ZIP writes it, else as before 1970).
        // copyFromZip goes by it instead of time when the record holds no
        // well-formed NTFS time (see entryTimeAt). 0 without.
        std::int64_t unixTime = 0;
        bool hasUnixTime = false;

        /* Flag bit 0: the data is encrypted (this library reads none). */
        bool isEncrypted() const { return (flags & 0x1) != 0; }
        /* Flag bit 3: sizes and CRC follow the data (streamed writers). */
        bool hasDataDescriptor() const { return (flags & 0x8) != 0; }
        /* Flag bit 11: the name is UTF-8. */
        bool hasUtf8Name() const { return (flags & 0x800) != 0; }
        /* A directory entry: the name ends in '/' or '\' (copyFromZip and
           readToMemory refuse these). On Windows the name is read in the
           ANSI code page: a byte 0x5C that ends a double-byte character (the
           Shift-JIS "\x95\x5C") is no separator; a name that does not convert
           is read byte by byte. */
        bool isDirectory() const;
        /* The system that wrote the entry: 0 MS-DOS/FAT, 3 Unix, 10 NTFS, ... */
        std::uint8_t hostSystem() const { return static_cast<std::uint8_t>(versionMadeBy >> 8); }
        /* The Unix mode (file type and permission bits) of an entry made on
           Unix: the high 16 bits of externalAttributes; 0 for other hosts. */
        std::uint32_t unixMode() const { return hostSystem() == 3 ? externalAttributes >> 16 : 0; }
        /* An entry made on Unix whose mode says symbolic link: its data is the
           link's target (copyFromZip refuses these). */
        bool isSymbolicLink() const { return (unixMode() & 0170000) == 0120000; }
    };

    /* Fills out with the details of the first listed entry whose stored name
       equals nameInZip byte for byte, in constant time (through the name
       index and one read of its central record; no entry data is read).
       false, out untouched: the reader is closed (closed), no entry has that
       name (noSuchEntry). Reads only: nothing on disk changes. */
    [[nodiscard]] bool entryInfo(const std::string& nameInZip, EntryInfo& out);
    /* The last-write time that copyFromZip stamps and compares for the entry
       at position, with the field it comes from. The NTFS field of the
       central record counts when well-formed: 4 reserved bytes, then tags,
       tag 1 of exactly 24 bytes inside the field, whose first 8 (the
       last-write time) are neither 0 nor have their top bit set. false, out
       untouched: as entryAt. */
    [[nodiscard]] bool entryTimeAt(std::uint64_t position, deviva::EntryTime& out);
    /* Whether copyFromZip makes symbolic links of link entries (made on Unix
       with a link's mode), as ExtractOptions::links does for extractAll: a
       link is made only when its target is canonical and stays inside
       destDir (see ExtractOptions::links); off (the default) they answer
       linkEntry. On Windows turning it on answers false (linksUnsupported)
       and changes nothing; elsewhere true. Copies take it. */
    [[nodiscard]] bool setLinks(bool make);
    /* The same for the entry at position in the listing (0 to size() - 1), so
       that entries of one name can be told apart. false, out untouched: the
       reader is closed (closed), position is not below size() (noSuchEntry),
       or the record can no longer be read (damagedEntry). */
    [[nodiscard]] bool entryAt(std::uint64_t position, EntryInfo& out);

    /* Whether the listing is whole: it walked the central directory record
       after record (beyond the end record's count, which a 16-bit field wraps
       past 65,535 entries written without zip64) to exactly the directory's
       stated end, and listed as many entries as the end record counts (modulo
       65,536 without zip64). false: the reader is closed, or a damaged record
       ended the listing early (size() then counts the entries before it). */
    bool isComplete();

    /* The archive's comment: the bytes after its end record, as many as the
       record says (fewer when the file ends first), raw: no flag says their
       character set. Empty when there is none. false, out untouched: the
       reader is closed (closed), or reading failed (readFailed). */
    [[nodiscard]] bool archiveComment(std::string& out);
    /* The comment of the first entry whose stored name equals nameInZip
       (entryCommentAt: the entry at position), raw: UTF-8 when the entry's
       flag bit 11 is set (EntryInfo::hasUtf8Name()), else bytes in no stated
       character set (zip writes the system's). Empty when it has none.
       false, out untouched: closed, noSuchEntry, damagedEntry (its record
       cannot be read), readFailed. */
    [[nodiscard]] bool entryComment(const std::string& nameInZip, std::string& out);
    [[nodiscard]] bool entryCommentAt(std::uint64_t position, std::string& out);

    /* Reads the first entry whose stored name equals nameInZip byte for byte
       into out. The bytes go to a std::string, as stringToZip takes them: it
       holds any bytes, zeros included, and out can be reused. The entry's
       stated size is checked against maxSize before anything is allocated;
       memory for the whole stated size is then taken at once (an allocation
       failure throws std::bad_alloc, so keep maxSize within what the process
       can hold).

       true: out holds exactly the entry's bytes (empty for an empty entry),
       their count and CRC-32 matched the directory's.
       false, out untouched: the reader is closed (closed); no such entry
       (noSuchEntry); a directory entry (directoryEntry); encrypted
       (encrypted), or compressed by a method this library does not read
       (unsupportedMethod); a stated size over maxSize (overCap); the entry's
       data would run into another entry's local header or into the central
       directory, as in a zip bomb (overlappingEntry); the entry is damaged:
       its record or local header (as for copyFromZip), short or invalid
       data, data going on past the stated size, a size or CRC mismatch
       (damagedEntry); reading the archive failed (readFailed). Nothing on
       disk changes. */
    [[nodiscard]] bool readToMemory(const std::string& nameInZip, std::uint64_t maxSize,
                                    std::string& out);

    /* Tests the first entry whose stored name equals nameInZip byte for byte,
       as `unzip -t` does: reads it to its end in constant memory (a 256 KiB
       buffer, as much for compressed bytes, and the inflater) and answers
       whether it yields exactly its stated size and that CRC-32, its data
       ending there. A directory
       entry is tested like any other (it normally holds nothing). false: the
       reader is closed (closed); no such entry
       (noSuchEntry); encrypted (encrypted), or compressed by a method other
       than stored or deflated (unsupportedMethod): it cannot be checked; its
       data overlaps another entry's, as for readToMemory (overlappingEntry);
       the entry is damaged, as for readToMemory (damagedEntry); reading the
       archive failed (readFailed). Nothing on disk changes. */
    [[nodiscard]] bool testEntry(const std::string& nameInZip);

    /* One entry's bytes, read in chunks of the caller's choosing (the pull
       form; streamEntry below is the push form). Opened by openEntry or
       openEntryAt, under every rule of readToMemory (no directory, encrypted
       or unread method, no overlapping or damaged headers). Memory stays
       bounded whatever the entry's size: the decoder and about 256 KiB of
       compressed bytes beyond the caller's buffer. It keeps the archive it
       reads alive (with the reader's copies); after its reader's close() or
       destruction it answers closed. It is used on its reader's thread.

       Sizes and CRC-32 are checked at the end: the read that reaches the end
       fails (damagedEntry) when they do not match, or when the data goes on
       past its stated size. The caller has by then seen bytes of a damaged
       entry; copyFromZip is the call that never leaves such bytes in place.
       Moves take the open stream; the moved-from stream is closed. */
    class DEVIVA_API EntryStream {
      public:
        EntryStream();
        EntryStream(const EntryStream&) = delete;
        EntryStream& operator=(const EntryStream&) = delete;
        EntryStream(EntryStream&& other) noexcept;
        EntryStream& operator=(EntryStream&& other) noexcept;
        ~EntryStream();

        /* Whether the stream is open: opened, not closed, its reader open. */
        bool is_open();
        /* Reads up to n bytes into buffer: how many (fewer than n only at the
           end), 0 at the end once the whole entry checked, -1 on failure
           (lastReason(): closed, damagedEntry, readFailed, tooMuchMemory,
           outOfMemory); after a failure every read answers -1. */
        std::int64_t read(void* buffer, std::size_t n);
        /* Moves to offset of a stored entry (method 0), at most its size:
           the next read starts there. Its CRC-32 is then not checked (only
           the bytes read are known), its size is. false: the entry is not
           stored (notSeekable), offset is past its size (overCap), the
           stream is closed (closed). */
        [[nodiscard]] bool seek(std::uint64_t offset);
        /* The entry's stated size, and the offset of the next byte to read. */
        std::uint64_t size();
        std::uint64_t tell();
        /* Why the last call answered as it did, and the system's error code
           behind it (as for the reader). */
        doRaz::reason lastReason();
        int lastSystemError();
        /* Releases the stream; reads then answer -1 (closed). */
        void close();

      private:
        friend class reRuvOzoz;
        struct State;
        std::unique_ptr<State> state;
    };

    /* Opens the first entry whose stored name equals nameInZip byte for byte
       (openEntryAt: the entry at position) as a stream into out, which is
       closed first. false, out closed: the reasons of readToMemory but
       overCap (and noSuchEntry for a position past the listing). */
    [[nodiscard]] bool openEntry(const std::string& nameInZip, EntryStream& out);
    [[nodiscard]] bool openEntryAt(std::uint64_t position, EntryStream& out);

    /* Hands every byte of the first entry whose stored name equals nameInZip
       to out, chunk by chunk (at most 256 KiB each), in constant memory.
       true: out took the whole entry and size and CRC-32 matched. false: as
       for openEntry; out refused a chunk or the stream failed (writeFailed);
       the data is damaged (damagedEntry, after out took the bytes before the
       damage was found); reading failed (readFailed). */
    [[nodiscard]] bool streamEntry(const std::string& nameInZip, deviva::ByteWriter& out);
    [[nodiscard]] bool streamEntry(const std::string& nameInZip, std::ostream& out);

    /* Creates the folder of the first directory entry (a name ending in '/'
       or '\') whose stored name equals nameInZip byte for byte, below
       destDir, under the path rules of copyFromZip with keepPath true: the
       name may not leave destDir, a backslash separates folders, no symbolic
       link below destDir is followed, missing folders on the way are made.
       The folder is then stamped with the entry's time where it is valid
       (the last-write time; on Windows the creation time too).

       true: the folder exists at outPath (made now, or already there).
       false, outPath untouched, nothing created: the reader is closed
       (closed); no such entry (noSuchEntry); the entry is not a directory
       entry (notADirectory); the name would leave destDir (nameLeavesFolder);
       on Windows the name does not convert in the ANSI code page
       (cannotCreateOutput).
       false, outPath set: a folder on the way is a link or no folder
       (linkInTheWay; folders made before it stay); a folder cannot be made
       (cannotCreateOutput). */
    [[nodiscard]] bool createFolder(const std::string& nameInZip, const std::string& destDir,
                                    std::string& outPath);

    /* Extracts every listed entry, or those options.select selects, below
       destDir, on options.threads threads at once (each entry read by
       position from the shared archive: files and memory in parallel, a
       caller's source one read at a time). Every promise of copyFromZip and
       createFolder holds for each entry unchanged (containment, no walk
       through a link, the time rule and its race, the temporary file and
       rename, modes, times). Folders of directory entries are made first,
       whatever the order of entries, and stamped with their times once the
       files in them are written. No output file is written twice: of
       entries of one name the first is taken, and a later entry whose output
       file an earlier one of the call wrote (--flat's two folders' files of
       one name; names that differ in case on a file system that ignores
       case, caught even when two threads race on them) is passed over
       (duplicateOutput). results gets one result per selected entry, in the
       order of the listing, then one per pattern that selected nothing.
       The reader's progress (setProgress) is told bytes and entries done.
       true: every selected entry was extracted, its folder made, or left
       unchanged (skipUnchanged). false: lastReason() is the first failure's
       reason in the order of the listing (closed; stopped when the progress
       answered false: the files finished stay, no partial one). */
    [[nodiscard]] bool extractAll(const std::string& destDir, const deviva::ExtractOptions& options,
                                  std::vector<deviva::EntryResult>& results);
    /* Tests every listed entry, or those options.select selects, as
       testEntry does, on options.threads threads at once; results and the
       answer as for extractAll (folders are tested as entries; keepPath,
       the flags and skipUnchanged play no part). */
    [[nodiscard]] bool testAll(const deviva::ExtractOptions& options,
                               std::vector<deviva::EntryResult>& results);
    /* The progress that copyFromZip (of one entry: entries 1), extractAll
       and testAll report to, and that may stop them; null (the default):
       none. The reader does not own it; it must outlive the calls. Copies
       take it. */
    void setProgress(deviva::Progress* progress);

    /* Why the last call answered as it did: the constructor (notAnArchive
       when no archive could be opened), close(), copyFromZip, entryInfo,
       entryAt, readToMemory, testEntry and createFolder each set it, ok when
       they answer true. The header's failure lists above name the reason of
       each case. A moved-from reader answers closed. */
    reason lastReason();
    /* The system's error code behind lastReason() (errno; on Windows
       GetLastError()) when a system call failed for it: a file that could
       not be opened, made, read or written. 0 otherwise: after a success,
       and for reasons that are no system call's (noSuchEntry, damagedEntry,
       a time rule's). */
    int lastSystemError();

  protected:
    /* Lists every entry of the open archive into the name list; called by the
       constructor only. */
    void getFileNames();

  private:
    // The writer reads an archive it adds to, or copies entries from,
    // through a reader's listing.
    friend class duVovOrara;
    struct State;
    void* handle = nullptr; // the open archive's listing; null when closed
    std::list<std::string> names;
    // Everything else the reader keeps (the name index among it); null only
    // in a moved-from reader.
    std::unique_ptr<State> state;
};

/* Writes an archive: creates one, or opens an existing one to add to it, and
   adds files and strings as deflate entries at a chosen level.

   Every write is a transaction. The writer writes into a temporary file of
   its own beside the archive (".deviva-" and ten letters or digits, created
   anew), which starts as a copy of the existing file with createAfter; with
   addInZip the new entries are written into it where the archive's directory
   began, and close() copies the kept entries of the archive in front of them
   (raw: nothing is decoded or deflated again). close() renames it over path
   only when finishing succeeded.
   Until then, and whenever finishing fails, is abandoned or the process dies,
   the file at path is byte for byte what it was (or absent, if it was): a
   process that dies leaves at most the temporary file behind, never a damaged
   archive. Readers of path, those opened while the writer is open included,
   see the archive as it was until the rename. Adding to an archive thus
   needs room for a whole copy of it beside it (copy_file_range shares the
   blocks where the file system can).

   The new archive keeps the replaced file's permission bits, masked to 0777
   (never setuid, setgid or sticky), and, where the process may change them,
   its owner and group; a new one gets the bits a new file gets. When path is
   a symbolic link, the link's target is written beside and replaced, and the
   link stays. A hard link to the old archive keeps the old archive: the
   rename gives path a new file. A character device at path (/dev/null) is
   written in place, as it goes; a folder, FIFO or socket there gives a
   closed writer at once (notARegularFile).

   A writer on an existing file (every mode) holds an advisory lock on it
   from its opening until after the rename (flock, a lock of its open file,
   so that two writers of one process exclude each other too; on Windows
   LockFileEx on a byte far past the end, which no reader meets): a second
   writer of this library is refused at its opening (lockedByAnotherWriter).
   Other programs (zip, python) take no lock: with createAfter and addInZip,
   close() checks that the archive is still the file it copied, of the same
   size and change time, and otherwise fails (archiveChanged), leaving the
   other program's archive in place; a change between that check and the
   rename itself is not seen. Where the file system keeps no locks (ENOLCK,
   EOPNOTSUPP) that check alone guards.

   Where an archive is replaced, close() flushes the new file's data to the
   disk before the rename (fdatasync; FlushFileBuffers on Windows) and, on
   POSIX, the directory after it, so that after a power cut path holds the old
   archive or the whole new one. A new archive that replaces nothing is not
   flushed.

   On Windows readers of this library share the archive for deletion, so
   that the rename can replace it while they read: atomically where the
   system renames with POSIX semantics (Windows 10 1709 and later, NTFS);
   elsewhere (older systems, wine) the old archive is first moved aside to
   the temporary file's name with an "o" appended, then deleted (it goes when
   its last reader closes it), so a crash between the two moves leaves the old
   archive there instead of at path. A file held open by a program that does
   not share it for deletion makes the rename fail: close() then answers false
   and the archive stays as it was.

   Copies of a writer are closed (two writers on one file would corrupt it):
   a copy takes the path, mode, buffer size and level and gets its own buffer.
   Assigning to an open writer first finishes its archive as close() does.

   A writer destroyed while an exception propagates through its scope (one
   more in flight than when it was made) abandons its archive: a half-done
   rebuild never replaces a good archive. Otherwise the destructor finishes
   the archive; a caller who needs to know whether that worked calls
   close() before.

   Moves take the open archive, its temporary file, buffer and level; the
   moved-from writer is closed and finishes nothing. */
class DEVIVA_API duVovOrara : public doRaz {
  public:
    /* How the constructor opens path; the values are minizip's. */
    enum append_status : std::int32_t {
        create = 0,      // a new archive; a file already at path is replaced at close()
        createAfter = 1, // a new archive written after the bytes of an existing file
        addInZip = 2     // add entries to (and change) the existing archive at path
    };

    /* The read buffer size used when bufferSize is 0. */
    static constexpr std::uint64_t defaultBufferSize = 64 * 1024;

    /* Allocates a read buffer of bufferSize bytes (0: defaultBufferSize),
       creates the temporary file beside path (with createAfter a copy of the
       existing file) and opens it. With addInZip the archive's directory is
       read now; its entries are copied raw (no data is decoded or deflated
       again) into the new file by close(), which writes the new entries
       after them. A device at path (a character device, /dev/null) is
       written in place, as a new archive: createAfter and addInZip refuse it
       (notARegularFile); one that cannot seek (a terminal, a tape) gets the
       form written to a sink that cannot seek. The writer is closed, the file
       at path untouched and no temporary file left, when the archive cannot
       be opened (lastReason() in brackets, with lastSystemError() where a
       system call failed): the temporary file or the copy cannot be made, a
       missing directory or right or no room (cannotCreateTemporary); an
       existing file cannot be opened for writing (cannotCreateOutput with
       create, notWritable with createAfter and addInZip); with createAfter a
       missing file, with addInZip a missing file or one in which no archive
       is found (notAnArchive), or an archive whose directory cannot be read
       whole, or whose entries share a local header or lie past the directory
       (damagedEntry: it cannot be laid out anew without losing an entry); a folder, FIFO or socket
       at path (notARegularFile); another writer has the archive open (lockedByAnotherWriter). The
       writer creates no directories. */
    explicit duVovOrara(const std::string& path, append_status status = create,
                        std::uint64_t bufferSize = 0);
    /* Creates a new archive in memory, with the bytes a file would get:
       destination receives the whole archive when close() succeeds (or the
       destructor finishes it), and is left untouched otherwise (abandon(), a
       failure, an exception). path() is empty. */
    duVovOrara(deviva::ToMemory, std::string& destination, std::uint64_t bufferSize = 0);
    /* Creates a new archive into the caller's sink, which must outlive the
       writer. A sink that seeks gets the bytes a file would get; one that
       cannot (a pipe, a socket) gets each entry strictly forward: its local
       header (flag bit 3; the zip64 field where the bound of copyToZip says
       so, or always for an entry of unknown size) with its first data,
       then its data, then a data descriptor (with its signature; zip64 sizes
       where the local header has the zip64 field). A failed entry on such a
       sink stays, its descriptor and central record holding a CRC-32 that
       cannot match, unless none of its bytes had been written. abandon()
       stops writing: the bytes already written stay with the sink. path()
       is empty. */
    explicit duVovOrara(deviva::Sink& sink, std::uint64_t bufferSize = 0);
    /* The same three, with the paths of the writer in UTF-8 (see
       deviva::Utf8Paths). */
    duVovOrara(deviva::Utf8Paths, const std::string& path, append_status status = create,
               std::uint64_t bufferSize = 0);
    duVovOrara(deviva::Utf8Paths, deviva::ToMemory, std::string& destination,
               std::uint64_t bufferSize = 0);
    duVovOrara(deviva::Utf8Paths, deviva::Sink& sink, std::uint64_t bufferSize = 0);
    duVovOrara(const duVovOrara& other);
    duVovOrara& operator=(const duVovOrara& other);
    duVovOrara(duVovOrara&& other) noexcept;
    /* Finishes this writer's archive as close() does first, then takes
       other's (a caller who needs close()'s answer calls it first). */
    duVovOrara& operator=(duVovOrara&& other) noexcept;
    /* Finishes the archive as close() does (renaming it over path when
       finishing succeeded), then releases the buffer; while an exception
       propagates, abandons it instead (see above). */
    ~duVovOrara() override;

    /* Whether the archive is open. */
    bool is_open() override;
    /* Writes the central directory, closes the temporary file and renames it
       over path (flushed first when it replaces a file). true: path holds the
       new archive. false: the writer was already closed (closed), or a write
       of the archive failed, now or for an earlier entry, or finishing, the
       flush or the rename failed (commitFailed), or another program changed
       the archive since it was copied (archiveChanged); the writer is closed
       all the same, the temporary file removed and the file at path as it
       was. An archive
       closed with no entry is the 22-byte end record alone (with its comment,
       if any), an archive of no entries as python and this reader open it. */
    [[nodiscard]] bool close() override;
    /* Closes the writer without finishing the archive: the entries added are
       dropped, the temporary file is removed and the file at path stays as it
       was (or absent). The destructor then has nothing to finish. false: the
       writer was already closed (closed), or the temporary file could not be
       removed (writeFailed)
       (it stays beside path; the archive is untouched all the same). A device
       written in place keeps what it was given so far, and no directory. */
    [[nodiscard]] bool abandon();

    /* Compression level for entries added from now on: 0 to 9; larger
       values give 9, and SIZE_MAX (-1) zlib's default. Level 0 is the stored
       method (method 0: the bytes as they are, sizes and CRC-32 exact),
       which every reader and format (EPUB's mimetype) expects; before 2.1 it
       gave deflate's stored blocks under method 8. On a sink that cannot
       seek, a file stored so is read twice (its CRC-32 first, for the local
       header), and an entry of unknown size (streamToZip) is stored with a
       data descriptor. */
    void setCompression(std::uint64_t level);
    /* With on, an entry whose deflated form would not be smaller than its
       bytes is stored instead (method 0), as zip does: judged exactly for
       entries of up to storeJudgedWhole bytes, which are deflated in memory
       first; a larger one by its first storeJudgedWhole bytes (a file is
       then read again from its start, a string judged in place; a stream's
       first bytes are held in memory). Never on a sink that cannot seek:
       entries there are deflated as the level says. A new writer starts
       without; copies take it. */
    void setStoreIfNotSmaller(bool on);
    static constexpr std::uint64_t storeJudgedWhole = 1024 * 1024;
    /* With on, every entry added from now on is made only of the names, the
       bytes, the order and the file types and execute bits given, so that
       two runs over the same files give the same archive on every platform
       (for the same zlib): every time is unixTime (seconds since 1970 UTC;
       before 1980-01-01 it gives 1980-01-01 00:00:00, after 2106 the last
       second the extended timestamp holds), in the extended timestamp and
       in the DOS fields read as UTC; the host is Unix and the modes are 0644
       for files (0755 when any execute bit is set), 0755 for folders,
       0120777 for links; flag bit 11 is set by the name's validity as UTF-8
       alone (also on Windows); no NTFS or owner fields are written; and an
       entry of 4 MiB or more is deflated in the parallel block form of
       setThreads at every thread count, 1 included (then on one worker
       thread). The tool turns it on with --reproducible, and when
       SOURCE_DATE_EPOCH is set, with that time (which sets every time, not
       only later ones). Copies take it. */
    void setReproducible(bool on, std::int64_t unixTime = 315532800);
    /* With store (POSIX), copyToZip and filesToZip add a symbolic link at
       srcPath as a link entry, as zip -y does: Unix mode of the link
       (0120777 and its permission bits), its own times, its target as the
       entry's data (never the file it points to). Without (the default),
       a link is followed and the file it names is added. true; on Windows
       turning it on answers false (linksUnsupported) and changes nothing.
       Copies take it. */
    [[nodiscard]] bool setStoreLinks(bool store);
    /* Back to zlib's default level (-1), which a new writer starts with. */
    void setDefaultCompression();
    /* How many threads may deflate one entry added from now on: 0 or 1 (what
       a new writer starts with) one, the calling one, and the output is the
       same bytes as ever; at most 256. With more, an entry of 4 MiB or more
       (a file by its size when opened, or a string) is cut into blocks of
       256 KiB, each deflated by one of count worker threads with the 32 KiB
       before it as dictionary, written in order as one deflate stream: any
       reader takes it as usual. It is not the same bytes as one thread's,
       and within half a percent of its size (text a few hundredths of a
       percent larger; data whose kind changes often smaller, each block
       having Huffman codes of its own); the bytes do not depend on count. At
       most two blocks per thread are held at a time (about 1.3 MiB of memory
       per thread, the thread's deflate state included). The threads are
       the standard library's, started by the first such entry (when none
       can be started, the calling thread deflates alone) and ended by
       close(), abandon(), the destructor, a move onto the writer, a
       setThreads with another count and a failed entry; none outlives the
       call that ends them.
       Copies take the count. */
    void setThreads(std::uint64_t count);

    /* Adds the regular file at srcPath as an entry named nameInZip (empty: the
       file's own name without its directories), dated with the file's local
       last-write time (before 1980 stored as 1980-01-01 00:00:00, after 2107 as
       2107-12-31 23:59:58, the limits of the format) and, in an extended
       timestamp field (0x5455) of both headers, its UTC last-write second
       (from 1901 to 2106). On POSIX the entry records the file's type and
       permission bits (setuid, setgid and sticky included) as Unix external
       attributes, version made by Unix; on Windows it records none (host
       MS-DOS), and the file's last-write, last-access and creation times to
       the 100 ns in an NTFS field (0x000a) of both headers (not in the
       reproducible mode). The name is stored as given, separators included; adding a name
       twice gives two entries. Every entry's name is flagged UTF-8
       (general-purpose bit 11) when it is valid UTF-8 and not plain ASCII; on
       Windows only when the process's ANSI code page is UTF-8 (65001). The
       file is opened once, without blocking; its times, mode and size are
       those of the opened file, and the entry holds exactly that many bytes.
       Its local header gets the zip64 field when a bound of what deflate can
       make of that size reaches 4 GiB (incompressible data grows a little:
       a file just under 4 GiB may need it), decided before any data.
       false, archive untouched (lastReason() in brackets): the writer is
       closed (closed); srcPath is missing (sourceMissing; on Windows also a
       path that does not convert in the ANSI code page) or unreadable
       (sourceUnreadable), or no regular file: a directory, FIFO, socket or
       device is refused at once, before any read (sourceNotRegular); the name
       is empty (emptyName), longer than 65,535 bytes (nameTooLong) or holds a
       zero byte (nameHoldsZero): the format cannot store it as given.
       false after the entry was begun: reading the source failed, or the
       source yielded more or fewer bytes than its size at the open: it grew
       or shrank meanwhile (sourceReadFailed); a write to the archive failed
       (writeFailed); minizip would refuse to close the entry, its data
       having passed 4 GiB without the zip64 field (entryTooLarge; not seen
       with the bound above). No reader then takes the
       entry for whole: when none of its bytes had reached the archive yet (a
       file of up to storeJudgedWhole bytes is read and deflated whole before
       anything of it is written; of a larger one the writer hands on deflate
       output 64 KiB at a time, with setThreads a block at a time, and stored
       data as it is read), the entry is left out and the archive is as without
       the call; otherwise the entry stays,
       closed with a CRC-32 that cannot match its bytes (the inverse of
       theirs), so that copyFromZip, unzip, python's zipfile, bsdtar and 7-Zip
       report it as damaged. The writer stays open: after a failed read,
       entries added after it and close() work as usual. A failed write, which
       may have lost bytes of earlier entries too (the writer gathers what it
       writes and hands it to the file 256 KiB at a time), makes the archive
       one that cannot be finished: every later entry answers false
       (writeFailed) and close() false (commitFailed), leaving the file at
       path as it was. */
    [[nodiscard]] bool copyToZip(const std::string& srcPath, const std::string& nameInZip);
    /* Adds the bytes of content as an entry named nameInZip, dated 11 September
       2001, 09:00:00 (no extended timestamp), on POSIX with Unix mode 0644.
       false, archive untouched: the writer is closed (closed), content is
       empty (emptyContent), nameInZip is empty (emptyName), longer
       than 65,535 bytes (nameTooLong) or holds a zero byte (nameHoldsZero).
       false after the entry was begun: a write to the archive failed
       (writeFailed); the entry is then left out or closed with a CRC-32 that
       cannot match, as for copyToZip. */
    [[nodiscard]] bool stringToZip(const std::string& content, const std::string& nameInZip);
    /* The same with a chosen last-write time and mode: unixTime (seconds
       since 1970 UTC) in an extended timestamp field, exact, and in the DOS
       fields as local time (within the format's years, as for copyToZip;
       UTC under setReproducible, whose time and modes then win); mode the
       Unix file type and permission bits (a regular file when the type bits
       are 0), recorded on every platform, version made by Unix. An empty
       content gives an empty entry here. false as the two above, and
       emptyContent never. */
    [[nodiscard]] bool stringToZip(const std::string& content, const std::string& nameInZip,
                                   std::int64_t unixTime, std::uint32_t mode);
    [[nodiscard]] bool copyToZip(const std::string& srcPath, const std::string& nameInZip,
                                 std::int64_t unixTime, std::uint32_t mode);

    /* Adds the regular files of files, (source path, entry name) pairs (an
       empty name: the file's own), in that order, as copyToZip adds each,
       every promise of copyToZip holding per file. With setThreads 2 or
       more, files below 4 MiB are read and deflated on the writer's threads,
       about two files per thread in flight, and written in order by the
       calling thread; larger ones are deflated on the threads block by block
       as copyToZip does. The bytes are those of copyToZip file by file: the
       same for every count of 2 or more, and with 1 the bytes of one thread.
       A file that fails is left out when none of its bytes reached the
       archive (always for files below 4 MiB: they are written only once
       deflated whole), else closed with a CRC-32 that cannot match.
       results gets one result per file, in order. The writer's progress is
       told bytes and files done; answering false abandons the archive.
       true: every file was added. false: lastReason() is the first failed
       file's reason (stopped: the progress stopped the call and the writer
       abandoned its archive; a failed write, after which the archive cannot
       be finished). */
    [[nodiscard]] bool filesToZip(const std::vector<std::pair<std::string, std::string>>& files,
                                  std::vector<deviva::EntryResult>& results);
    /* The progress that copyToZip, filesToZip and streamToZip report to, and
       that may stop them (abandoning the archive); null (the default): none.
       The writer does not own it; it must outlive the calls. Copies take
       it. */
    void setProgress(deviva::Progress* progress);

    /* Adds the bytes that source yields to its end as an entry named
       nameInZip, dated and moded as stringToZip's (an empty source gives an
       empty entry). Its size is not known in advance, so its local header
       always has the zip64 field (as zip writes standard input). false,
       archive untouched: as stringToZip. false after the entry was begun:
       source failed (sourceReadFailed; for a std::istream, bad() set) or a
       write failed (writeFailed), under the failed-entry rule of copyToZip.
       An exception thrown by source propagates after the entry was
       abandoned as for a failed read. */
    [[nodiscard]] bool streamToZip(deviva::ByteReader& source, const std::string& nameInZip);
    [[nodiscard]] bool streamToZip(std::istream& source, const std::string& nameInZip);

    /* Adds a directory entry: nameInZip with a '/' appended unless it ends in
       '/' or '\', stored, 0 bytes, with the MS-DOS folder attribute (on
       POSIX with Unix mode 0755 too), dated
       time (clamped to the format's years as for copyToZip; an invalid date
       is stored as it comes). false, archive untouched: the writer is closed
       (closed); the name is empty (emptyName), longer than 65,535 bytes with
       its '/' (nameTooLong) or holds a zero byte (nameHoldsZero); false after
       the entry was begun: a write failed (writeFailed). */
    [[nodiscard]] bool folderToZip(const std::string& nameInZip, const DateTime& time);
    /* The same, dated with the last-write time of the folder srcDir. false,
       archive untouched, also when srcDir is missing (sourceMissing) or no
       folder (sourceNotRegular). */
    [[nodiscard]] bool folderToZip(const std::string& srcDir, const std::string& nameInZip);

    /* Edits of the archive opened with addInZip, applied by close(), which
       lays the new archive out in its temporary file: the entries kept are
       copied raw (local header, data and data descriptor as they are, every
       extra field and time kept; the bytes before the archive too), at new
       offsets where entries before them went or changed (a zip64 offset
       field added or dropped as an offset passes 4 GiB or no longer does),
       in the order of the directory, then the entries added, in the order
       they were added. Edits name entries of the archive as opened: by name
       (every entry of that stored name), or by position in its directory
       (entryAt's); entries added by this writer are not among them. They
       may come in any order with adds; nothing changes on disk before
       close(), and a failure or a kill at any moment leaves the archive as
       it was (the transaction of close()).

       removeEntry drops the entries of that name, removeEntryAt the one at
       position. Removing every entry leaves an archive of no entries (the
       end record alone, with the archive's comment). false, nothing
       changed: the writer is closed (closed), or no entry of the archive as
       opened has that name or position, or it was removed already
       (noSuchEntry; always for a writer not opened with addInZip). */
    [[nodiscard]] bool removeEntry(const std::string& nameInZip);
    [[nodiscard]] bool removeEntryAt(std::uint64_t position);
    /* Gives the entry of that name (renameEntryAt: at position) newName, in
       its local header and its central record: flag bit 11 set when newName
       is valid UTF-8 and not plain ASCII, cleared otherwise; an Info-ZIP
       Unicode path field (0x7075), which named the old name, dropped; every
       other byte as it was. false, nothing changed: closed; noSuchEntry (as
       for removeEntry; also a removed entry); nameTaken when two entries of
       the archive as opened have that name (rename them by position), or
       newName is the name of another entry of the archive as it will be
       (kept, renamed or added; renaming an entry to its own name changes
       nothing and answers true); newName empty (emptyName), longer than
       65,535 bytes (nameTooLong) or holding a zero byte (nameHoldsZero);
       readFailed or damagedEntry when the entry's local header cannot be
       read. */
    [[nodiscard]] bool renameEntry(const std::string& nameInZip, const std::string& newName);
    [[nodiscard]] bool renameEntryAt(std::uint64_t position, const std::string& newName);
    /* With replace, an entry added from now on (copyToZip, stringToZip,
       streamToZip, filesToZip, folderToZip, copyEntryFrom) replaces the
       entries of the archive as opened that have its name: they are removed
       once the new entry is added, and the new one goes at the end with the
       other added entries (not at the old one's place). Entries added
       earlier by this writer are not replaced. A new writer starts without;
       copies take it. */
    void setReplace(bool replace);

    /* Copies the first entry of source whose stored name equals nameInZip
       (copyEntryAtFrom: the entry at position) into this archive raw, as an
       added entry: its local header, data and data descriptor byte for byte
       (no data decoded: an encrypted entry or one of any method is copied
       as it is), its central record with its new offset, named newName when
       that is not empty (as renameEntry renames). source is only read; it
       may be an archive this writer adds to. false, archive untouched:
       closed; source is closed or has no such entry (noSuchEntry); newName
       empty after all, too long or holding a zero byte (as renameEntry);
       the entry's local header or extent cannot be read, or its data would
       run into another entry (damagedEntry, overlappingEntry, readFailed);
       false after its first bytes were written: a write failed
       (writeFailed), which the archive cannot recover from (as for a failed
       write of copyToZip). */
    [[nodiscard]] bool copyEntryFrom(reRuvOzoz& source, const std::string& nameInZip,
                                     const std::string& newName = std::string());
    [[nodiscard]] bool copyEntryAtFrom(reRuvOzoz& source, std::uint64_t position,
                                       const std::string& newName = std::string());

    /* Sets the comment written after the archive's end record by close():
       bytes as given (no flag says their character set). An archive opened
       with addInZip starts with its own comment; an empty one removes it.
       false, the comment unchanged: closed; longer than 65,535 bytes, or
       holding the end record's signature "PK\5\6", which would make readers
       find a false end record in it (unstorableComment). */
    [[nodiscard]] bool setComment(const std::string& comment);
    /* Sets the comment of the entries of that name: those of the archive as
       opened and those this writer added so far. It is stored as given, in
       the central record; the entry's flag bit 11 stays as its name sets it
       (a UTF-8 comment on an entry whose name is plain ASCII is read by
       others as the system's characters). false, nothing changed: closed;
       no such entry (noSuchEntry); longer than 65,535 bytes
       (unstorableComment). */
    [[nodiscard]] bool setEntryComment(const std::string& nameInZip, const std::string& comment);

    /* Why the last call answered as it did: the constructor, close(),
       abandon(), copyToZip, stringToZip and folderToZip each set it, ok when
       they answer true; the failure lists above give each case. A moved-from
       writer answers closed. */
    reason lastReason();
    /* The system's error code behind lastReason() (errno; on Windows
       GetLastError()) when a system call failed for it: a file that could
       not be opened, made, read or written. 0 otherwise: after a success,
       and for reasons that are no system call's (noSuchEntry, damagedEntry,
       a time rule's). */
    int lastSystemError();

  private:
    struct State;
    append_status status;
    void* handle = nullptr;         // minizip's zipFile; null when closed
    std::unique_ptr<char[]> buffer; // read buffer of copyToZip, bufferSize bytes
    std::uint64_t bufferSize;
    std::int32_t level = -1;
    // Everything else the writer keeps (the deflater among it); null only in
    // a moved-from writer.
    std::unique_ptr<State> state;
};

#endif /* DEVIVA_H */
