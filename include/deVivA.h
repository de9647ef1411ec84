/* deVivA.h -- read and write ZIP archives on disk through three classes.

   reRuvOzoz lists an archive's entries and copies single entries out to files;
   duVovOrara creates or extends an archive from files and strings; doRaz is
   their common base and holds the archive path.

   Every operation that can fail answers bool. The library keeps no error code,
   writes no log and throws nothing of its own: the only exceptions that leave it
   are the standard library's when memory runs out. Paths and entry names are
   narrow strings passed through without any character-set conversion.

   An object is used by one thread at a time; objects on distinct archives are
   independent. Each object owns its archive handle and releases it exactly once.
*/
#ifndef DEVIVA_H
#define DEVIVA_H

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#if defined(DEVIVA_BUILDING)
#define DEVIVA_API __declspec(dllexport)
#else
#define DEVIVA_API __declspec(dllimport)
#endif
#else
#define DEVIVA_API __attribute__((visibility("default")))
#endif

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
    virtual bool close() = 0;

    /* A copy of the path given to the constructor, never normalised. */
    std::string path();

  private:
    std::string path_;
};

/* Reads an archive: lists the entry names at construction and copies single
   entries out to files.

   Copies: a copy of an open reader opens its own handle on the same path and
   takes the listed names; if that open fails the copy is closed and lists
   nothing. Assigning to a reader first closes its archive.

   Moves take the open archive, its handle and its listing without reopening
   anything; the moved-from reader is closed and lists nothing. */
class DEVIVA_API reRuvOzoz : public doRaz {
  public:
    /* Opens the archive at path and lists its entries. A missing, unreadable
       or invalid archive gives a closed reader (is_open() false, size() 0). */
    explicit reRuvOzoz(const std::string& path);
    reRuvOzoz(const reRuvOzoz& other);
    reRuvOzoz& operator=(const reRuvOzoz& other);
    reRuvOzoz(reRuvOzoz&& other) noexcept;
    /* Closes this reader's archive first, then takes other's. */
    reRuvOzoz& operator=(reRuvOzoz&& other) noexcept;
    /* Closes the archive if it is open. */
    ~reRuvOzoz() override;

    /* Whether the archive is open. */
    bool is_open() override;
    /* Closes the archive and empties the name list. false: the reader was
       already closed (or minizip refused; the reader then stays open). */
    bool close() override;

    /* Number of listed names. The list is the archive's central directory at
       construction: every stored name in order, directory entries ("a/") and
       duplicates included, byte for byte (a name holding a zero byte ends
       there). A damaged directory ends the list early. */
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

       An existing file at the output path is replaced according to its
       last-write time against the entry's stored time:
           file time = entry time   replaced
           file time < entry time   replaced only if overwriteOlder
           file time > entry time   replaced only if overwriteNewer
       (an entry whose stored date is no valid date: replaced only if both).

       The bytes go to a temporary file beside the target, which replaces it
       only when the whole entry was read, its size and CRC matched and every
       write succeeded; the file is then stamped with the entry's time (on
       POSIX the last-write time; there is no creation time to set).

       outPath is only ever assigned, never cleared: clear it before the call
       to tell the two kinds of false below apart.

       true: the file at outPath now holds exactly the entry's bytes.
       false, outPath untouched, nothing created: the reader is closed; there
       is no such entry (a match that ignores letter case is none); the entry
       is empty, a directory, encrypted, or compressed by a method other than
       stored or deflated; the output name would leave destDir (a ".."
       component, a leading '/' or '\', a drive prefix such as "C:", an empty
       name; with keepPath false also "." or ".."); the first read fails.
       false, outPath set, directories created, an existing file unchanged:
       the time rule kept the file; the file exists but cannot be opened for
       writing; the output file cannot be created; the entry is damaged
       (CRC or size mismatch, short data) or a write fails. No temporary file
       is left behind. */
    bool copyFromZip(const std::string& nameInZip, const std::string& destDir, bool keepPath,
                     bool overwriteNewer, bool overwriteOlder, std::string& outPath);

  protected:
    /* Lists every entry of the open archive into the name list; called by the
       constructor only. */
    void getFileNames();

  private:
    struct State;
    void* handle = nullptr; // minizip's unzFile; null when closed
    std::list<std::string> names;
    // Everything else the reader keeps (the name index among it); null only
    // in a moved-from reader.
    std::unique_ptr<State> state;
};

/* Writes an archive: creates one, or opens an existing one to add to it, and
   adds files and strings as deflate entries at a chosen level.

   Every write is a transaction. The writer writes into a temporary file of
   its own beside the archive (".deviva-" and ten letters or digits, created
   anew), which starts as a copy of the existing file with createAfter and
   addInZip, and close() renames it over path only when finishing succeeded.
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
   rename gives path a new file. A path that names no regular file (a device
   such as /dev/null) is written in place, as it goes.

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

   Moves take the open archive, its temporary file, buffer and level; the
   moved-from writer is closed and finishes nothing. */
class DEVIVA_API duVovOrara : public doRaz {
  public:
    /* How the constructor opens path; the values are minizip's. */
    enum append_status : std::int32_t {
        create = 0,      // a new archive; a file already at path is replaced at close()
        createAfter = 1, // a new archive written after the bytes of an existing file
        addInZip = 2     // add entries to (a copy of) the existing archive at path
    };

    /* The read buffer size used when bufferSize is 0. */
    static constexpr std::uint64_t defaultBufferSize = 64 * 1024;

    /* Allocates a read buffer of bufferSize bytes (0: defaultBufferSize),
       creates the temporary file beside path (with createAfter and addInZip a
       copy of the existing file) and opens it. The writer is closed, the file
       at path untouched and no temporary file left, when the archive cannot
       be opened: a missing directory or right (the directory must take the
       temporary file; an existing file must be writable, and with createAfter
       and addInZip readable); with createAfter a missing file; with addInZip
       a missing file or one in which no archive is found; no room for the
       copy. The writer creates no directories. */
    explicit duVovOrara(const std::string& path, append_status status = create,
                        std::uint64_t bufferSize = 0);
    duVovOrara(const duVovOrara& other);
    duVovOrara& operator=(const duVovOrara& other);
    duVovOrara(duVovOrara&& other) noexcept;
    /* Finishes this writer's archive as close() does first, then takes
       other's. */
    duVovOrara& operator=(duVovOrara&& other) noexcept;
    /* Finishes the archive as close() does (renaming it over path when
       finishing succeeded), then releases the buffer. */
    ~duVovOrara() override;

    /* Whether the archive is open. */
    bool is_open() override;
    /* Writes the central directory, closes the temporary file and renames it
       over path (flushed first when it replaces a file). true: path holds the
       new archive. false: the writer was already closed, or finishing, the
       flush or the rename failed; the writer is closed all the same, the
       temporary file removed and the file at path as it was. An archive
       closed with no entry is the 22-byte end record alone, which no reader
       opens. */
    bool close() override;
    /* Closes the writer without finishing the archive: the entries added are
       dropped, the temporary file is removed and the file at path stays as it
       was (or absent). The destructor then has nothing to finish. false: the
       writer was already closed, or the temporary file could not be removed
       (it stays beside path; the archive is untouched all the same). A path
       written in place (a device) is finished as close() does. */
    bool abandon();

    /* Compression level for entries added from now on: 0 (stored in deflate
       format) to 9; larger values give 9, and SIZE_MAX (-1) zlib's default. */
    void setCompression(std::uint64_t level);
    /* Back to zlib's default level (-1), which a new writer starts with. */
    void setDefaultCompression();

    /* Adds the file at srcPath as an entry named nameInZip (empty: the file's
       own name without its directories), dated with the file's local last-write
       time (before 1980 stored as 1980-01-01 00:00:00, after 2107 as
       2107-12-31 23:59:58, the limits of the format). The name is stored as
       given, separators included; adding a name twice gives two entries.
       false, archive untouched: the writer is closed; srcPath is missing, a
       directory or unreadable; the name is longer than 65,535 bytes or holds a
       zero byte (the format cannot store it as given).
       false after the entry was begun: a write to the archive failed, or
       reading the source failed; the entry, with the bytes written so far,
       stays in the archive. */
    bool copyToZip(const std::string& srcPath, const std::string& nameInZip);
    /* Adds the bytes of content as an entry named nameInZip, dated 11 September
       2001, 09:00:00. false, archive untouched: the writer is closed, content or
       nameInZip is empty, or the name is longer than 65,535 bytes or holds a
       zero byte; false after
       the entry was begun: a write to the archive failed (the shortened entry
       stays). */
    bool stringToZip(const std::string& content, const std::string& nameInZip);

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
