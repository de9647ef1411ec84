/* deVivA_c.h -- the library's C interface: read and write ZIP archives from C
   and from any language that calls C (Python's ctypes, a foreign-function
   interface), through the same shared library or DLL as the C++ interface.

   This interface never breaks once released: a function, a structure, a
   constant and a reason code keep their names, types, layout and meaning in
   every later version of the same major version. What comes later comes as
   new functions, new structures and new constants.

   Every function of the C++ interface (deVivA.h, whose comments state every
   rule and every reason in full) has one here, named deviva_ and the
   object: deviva_reader_* for reRuvOzoz, deviva_writer_* for duVovOrara,
   deviva_stream_* for reRuvOzoz::EntryStream. Each does what its C++
   function does, by the same rules.

   Answers. A function that can fail answers a reason code (DEVIVA_OK, 0, for
   success; the C++ doRaz::reason of the same name otherwise, with the same
   value): deviva_describe() gives its text. A null handle answers
   DEVIVA_CLOSED (functions answering a count or a flag answer 0); a null out
   pointer that the call must fill answers DEVIVA_CLOSED too and does
   nothing. No C++ exception leaves this interface: memory running out gives
   DEVIVA_OUT_OF_MEMORY, and a callback of the caller's that throws (C++ code
   behind a C function pointer) is caught at once and counts as that
   callback's failure: a source's read or a read callback failed
   (DEVIVA_READ_FAILED, or for a writer's stream DEVIVA_SOURCE_READ_FAILED),
   a sink's or a write callback's write failed (DEVIVA_WRITE_FAILED), a
   progress asked to stop (DEVIVA_STOPPED). Callbacks should not throw.

   Text. Paths are UTF-8 on every platform, zero-terminated (on Windows
   converted with CP_UTF8 for the system's wide calls; elsewhere passed on as
   bytes): every object of this interface is made with deviva::utf8Paths,
   whose rules (deVivA.h) hold, entry files named by their UTF-8 names
   among them. A null path is the empty one. Entry names, contents and
   comments are bytes with an explicit length, so that they may hold any
   byte (a zero byte in a name is refused as the C++ interface refuses it,
   DEVIVA_NAME_HOLDS_ZERO); DEVIVA_STRLEN as a length takes the bytes up to
   the first zero byte; a null pointer is the empty string.

   Memory. The library hands out memory (copies of paths, names, comments,
   entry bytes, results, an archive made in memory) as one block each; the
   caller frees each block with deviva_free(). Pointers the library only
   lends (names by position, the strings of deviva_entry_info, paths of
   objects) stay valid as the function that lends them says, and are never
   freed by the caller. Handles are freed with their own function
   (deviva_reader_free, deviva_writer_free, deviva_stream_free), each of
   which takes a null handle and does nothing.

   Threads. A handle is used by one thread at a time, as its C++ object is;
   handles of distinct objects are independent, and a reader's copy
   (deviva_reader_copy) may be used on another thread than its original. */
#ifndef DEVIVA_C_H
#define DEVIVA_C_H

#include <stddef.h>
#include <stdint.h>

#include "deVivA_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reason codes: the values of doRaz::reason, in its order, never
   renumbered. deVivA.h says when each is given. */
enum {
    DEVIVA_OK = 0,
    DEVIVA_CLOSED = 1,
    DEVIVA_NOT_AN_ARCHIVE = 2,
    DEVIVA_NO_SUCH_ENTRY = 3,
    DEVIVA_DIRECTORY_ENTRY = 4,
    DEVIVA_NOT_A_DIRECTORY = 5,
    DEVIVA_ENCRYPTED = 6,
    DEVIVA_UNSUPPORTED_METHOD = 7,
    DEVIVA_OVERLAPPING_ENTRY = 8,
    DEVIVA_DAMAGED_ENTRY = 9,
    DEVIVA_NAME_LEAVES_FOLDER = 10,
    DEVIVA_LINK_IN_THE_WAY = 11,
    DEVIVA_KEPT_NEWER = 12,
    DEVIVA_KEPT_OLDER = 13,
    DEVIVA_KEPT_UNDATED = 14,
    DEVIVA_FILE_APPEARED = 15,
    DEVIVA_NOT_WRITABLE = 16,
    DEVIVA_CANNOT_CREATE_OUTPUT = 17,
    DEVIVA_WRITE_FAILED = 18,
    DEVIVA_SOURCE_MISSING = 19,
    DEVIVA_SOURCE_UNREADABLE = 20,
    DEVIVA_SOURCE_NOT_REGULAR = 21,
    DEVIVA_SOURCE_READ_FAILED = 22,
    DEVIVA_NAME_TOO_LONG = 23,
    DEVIVA_NAME_HOLDS_ZERO = 24,
    DEVIVA_EMPTY_CONTENT = 25,
    DEVIVA_EMPTY_NAME = 26,
    DEVIVA_OVER_CAP = 27,
    DEVIVA_COMMIT_FAILED = 28,
    DEVIVA_LINK_ENTRY = 29,
    DEVIVA_CANNOT_CREATE_TEMPORARY = 30,
    DEVIVA_FILE_IN_THE_WAY = 31,
    DEVIVA_LOCKED_BY_ANOTHER_WRITER = 32,
    DEVIVA_ARCHIVE_CHANGED = 33,
    DEVIVA_NOT_A_REGULAR_FILE = 34,
    DEVIVA_READ_FAILED = 35,
    DEVIVA_ENTRY_TOO_LARGE = 36,
    DEVIVA_DUPLICATE_OUTPUT = 37,
    DEVIVA_KEPT_UNCHANGED = 38,
    DEVIVA_STOPPED = 39,
    DEVIVA_NOT_SEEKABLE = 40,
    DEVIVA_TOO_MUCH_MEMORY = 41,
    DEVIVA_UNSAFE_LINK = 42,
    DEVIVA_LINKS_UNSUPPORTED = 43,
    DEVIVA_NAME_TAKEN = 44,
    DEVIVA_OUT_OF_MEMORY = 45,
    DEVIVA_UNSTORABLE_COMMENT = 46
};

/* A length that means "up to the first zero byte". */
#define DEVIVA_STRLEN ((size_t)-1)

/* The handles, opaque: made by the deviva_*_open functions, freed by
   deviva_*_free. */
typedef struct deviva_reader deviva_reader;
typedef struct deviva_writer deviva_writer;
typedef struct deviva_stream deviva_stream;

/* A short English text for a reason code ("no such entry"); "unknown reason"
   for any other value. Never null; static, never freed. */
DEVIVA_API const char* deviva_describe(int reason);
/* Frees a block the library handed out; null does nothing. */
DEVIVA_API void deviva_free(void* block);

/* ---- Types shared by several calls ---- */

/* A local date and time to the second, as entries store it (doRaz::DateTime;
   it may name no real date). */
typedef struct deviva_date_time {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
} deviva_date_time;

/* Where an entry's time comes from (deviva::TimeSource). */
enum { DEVIVA_TIME_DOS = 0, DEVIVA_TIME_EXTENDED_TIMESTAMP = 1, DEVIVA_TIME_NTFS = 2 };

/* An entry's last-write time as extraction goes by it (deviva::EntryTime). */
typedef struct deviva_entry_time {
    int32_t source;       /* a DEVIVA_TIME_ value */
    int64_t unix_seconds; /* seconds since 1970 UTC; 0 for DOS (see the date in the details) */
    uint32_t nanoseconds; /* within that second */
} deviva_entry_time;

/* What the central directory says of an entry (reRuvOzoz::EntryInfo, with
   the answers of its member functions). The two names are lent: they stay
   valid until the next deviva_reader_entry_at or deviva_reader_entry_info
   on the same reader, its close or its free. */
typedef struct deviva_entry_info {
    const char* name; /* the stored name, name_length bytes (zero-terminated too) */
    size_t name_length;
    const char* utf8_name; /* EntryInfo::utf8Name, utf8_name_length bytes (zero-terminated too) */
    size_t utf8_name_length;
    uint64_t position;
    uint64_t size;
    uint64_t compressed_size;
    uint32_t crc;
    uint16_t method;
    uint16_t flags;
    uint16_t version_made_by;
    uint32_t external_attributes;
    uint64_t local_header_offset;
    deviva_date_time time; /* the stored MS-DOS date and time */
    int64_t unix_time;     /* the extended timestamp, when has_unix_time */
    int has_unix_time;
    int is_directory; /* as the reader's extraction takes it: its UTF-8 name ends in '/' or '\' */
    int is_encrypted;
    int has_data_descriptor;
    int has_utf8_name;  /* flag bit 11 */
    int host_system;    /* 0 MS-DOS, 3 Unix, 10 NTFS, ... */
    uint32_t unix_mode; /* 0 for hosts other than Unix */
    int is_symbolic_link;
} deviva_entry_info;

/* How far a long call got (deviva::ProgressInfo). */
typedef struct deviva_progress_info {
    uint64_t bytes_done;
    uint64_t bytes_total;
    uint64_t entries_done;
    uint64_t entries_total;
} deviva_progress_info;

/* Told how far a long call got, as deviva::Progress: answers nonzero to go
   on, 0 to stop (the call then answers DEVIVA_STOPPED). Called as the C++
   interface calls a progress: one call at a time, maybe from a worker thread
   of the call. */
typedef int (*deviva_progress_fn)(void* context, const deviva_progress_info* progress);

/* Takes the next n bytes of an entry (deviva::ByteWriter): nonzero to go on,
   0 to stop (DEVIVA_WRITE_FAILED). */
typedef int (*deviva_write_fn)(void* context, const void* data, size_t n);

/* Gives up to n bytes of an entry to add (deviva::ByteReader): how many were
   put in buffer, 0 only at the end, -1 when reading failed. */
typedef int64_t (*deviva_read_fn)(void* context, void* buffer, size_t n);

/* An archive of the caller's that a reader reads at any offset
   (deviva::Source). The reader copies the structure; context lives until
   release is called: once, when the reader, its copies and its streams no
   longer need it (also when the open fails). release may be null. */
typedef struct deviva_source {
    void* context;
    uint64_t (*size)(void* context);
    /* Fills buffer with the n bytes at offset: nonzero when done, 0 when the
       read failed (DEVIVA_READ_FAILED). */
    int (*read)(void* context, uint64_t offset, void* buffer, size_t n);
    void (*release)(void* context);
} deviva_source;

/* Where a writer puts a new archive (deviva::Sink). The writer copies the
   structure; context must outlive the writer (its close or free). */
typedef struct deviva_sink {
    void* context;
    /* Writes n bytes at the current position: nonzero when done. */
    int (*write)(void* context, const void* data, size_t n);
    /* Whether seek works, asked once when the writer opens (nonzero: yes). */
    int (*can_seek)(void* context);
    /* Moves the position to offset, never past what was written: nonzero
       when done. Called only when can_seek answered nonzero; may be null
       when it answers 0. */
    int (*seek)(void* context, uint64_t offset);
} deviva_sink;

/* What a whole call says of one entry (deviva::EntryResult). Results come as
   one block of count structures, their strings in the same block: one
   deviva_free frees all. */
typedef struct deviva_entry_result {
    uint64_t position; /* UINT64_MAX for a pattern that selected no entry */
    const char* name;  /* the stored name or the pattern, zero-terminated too */
    size_t name_length;
    const char* path; /* the output or source path when one was made, else "" */
    size_t path_length;
    int reason;
    int system_error;
} deviva_entry_result;

/* ---- Reading ---- */

/* Flags of an extraction (copyFromZip's and ExtractOptions' booleans), so
   that 0 gives the C++ defaults: keep the entry's path. */
#define DEVIVA_FLAT 0x1u            /* the file name alone (keepPath false) */
#define DEVIVA_OVERWRITE_NEWER 0x2u /* replace a file newer than the entry */
#define DEVIVA_OVERWRITE_OLDER 0x4u /* replace a file older than the entry */
#define DEVIVA_SKIP_UNCHANGED 0x8u  /* extractAll: leave a file that holds the entry's bytes */
#define DEVIVA_LINKS 0x10u          /* extractAll: make symbolic links of link entries */

/* How extractAll and testAll run (deviva::ExtractOptions). A null options
   pointer gives the defaults (all zero). */
typedef struct deviva_extract_options {
    unsigned flags;            /* DEVIVA_ flags above */
    uint64_t threads;          /* 0 or 1: the calling thread */
    const char* const* select; /* select_count names, folders or patterns (zero-terminated); */
    size_t select_count;       /* none: every entry */
} deviva_extract_options;

/* Opens the archive at path and lists it (reRuvOzoz's constructors): into
   *reader, which is handed out whatever the answer (a closed reader when the
   archive cannot be opened, whose last reason and system error tell why),
   except when memory runs out (null then, DEVIVA_OUT_OF_MEMORY). The caller
   frees it with deviva_reader_free. Answers the reader's last reason. */
DEVIVA_API int deviva_reader_open(const char* path, deviva_reader** reader);
/* The same for size bytes at data, borrowed: they stay alive and unchanged
   for as long as the reader, its copies and its streams live. */
DEVIVA_API int deviva_reader_open_memory(const void* data, uint64_t size, deviva_reader** reader);
/* The same for a copy of size bytes at data, which the reader holds. */
DEVIVA_API int deviva_reader_open_memory_copy(const void* data, size_t size,
                                              deviva_reader** reader);
/* The same for the caller's source (null: a closed reader, DEVIVA_CLOSED);
   label is the reader's path. */
DEVIVA_API int deviva_reader_open_source(const deviva_source* source, const char* label,
                                         deviva_reader** reader);
/* A copy of reader, sharing its open archive, usable on another thread
   (reRuvOzoz's copy), with its progress and links settings. */
DEVIVA_API int deviva_reader_copy(deviva_reader* reader, deviva_reader** copy);
/* Closes the reader if it is open and frees the handle. */
DEVIVA_API void deviva_reader_free(deviva_reader* reader);
/* Closes the archive (close()); the handle stays, to be freed. */
DEVIVA_API int deviva_reader_close(deviva_reader* reader);
/* Nonzero when the reader holds an open archive. */
DEVIVA_API int deviva_reader_is_open(deviva_reader* reader);
/* The path given at the open (the label of a source; "" for memory), lent
   until the reader is freed. "" for a null reader. */
DEVIVA_API const char* deviva_reader_path(deviva_reader* reader);
/* The reason and the system's error code of the reader's last call that
   can fail (lastReason(), lastSystemError()). */
DEVIVA_API int deviva_reader_last_reason(deviva_reader* reader);
DEVIVA_API int deviva_reader_last_system_error(deviva_reader* reader);

/* How many names are listed (size()), and whether the listing is whole
   (isComplete()). */
DEVIVA_API uint64_t deviva_reader_count(deviva_reader* reader);
DEVIVA_API int deviva_reader_is_complete(deviva_reader* reader);
/* The listed name at position (0 to count - 1), in constant time: lent until
   the reader is closed or freed, length bytes (zero-terminated too).
   DEVIVA_NO_SUCH_ENTRY past the listing. */
DEVIVA_API int deviva_reader_name_at(deviva_reader* reader, uint64_t position, const char** name,
                                     size_t* length);
/* The details of the entry at position (entryAt) or of the first of that
   name (entryInfo), into *info. */
DEVIVA_API int deviva_reader_entry_at(deviva_reader* reader, uint64_t position,
                                      deviva_entry_info* info);
DEVIVA_API int deviva_reader_entry_info(deviva_reader* reader, const char* name, size_t name_length,
                                        deviva_entry_info* info);
/* The time extraction stamps on the entry at position (entryTimeAt). */
DEVIVA_API int deviva_reader_entry_time_at(deviva_reader* reader, uint64_t position,
                                           deviva_entry_time* time);
/* The archive's comment, and an entry's by name or position (archiveComment,
   entryComment, entryCommentAt): a block handed out into *comment (freed
   with deviva_free; zero-terminated too), its length in *length. Null when
   the answer is no success. */
DEVIVA_API int deviva_reader_archive_comment(deviva_reader* reader, char** comment, size_t* length);
DEVIVA_API int deviva_reader_entry_comment(deviva_reader* reader, const char* name,
                                           size_t name_length, char** comment, size_t* length);
DEVIVA_API int deviva_reader_entry_comment_at(deviva_reader* reader, uint64_t position,
                                              char** comment, size_t* length);

/* Extracts the first entry of that name below dest_dir (copyFromZip), flags
   DEVIVA_FLAT, DEVIVA_OVERWRITE_NEWER and DEVIVA_OVERWRITE_OLDER. When the
   output path was known (see copyFromZip: also for some failures), a copy
   of it is handed out into *out_path (freed with deviva_free), else null;
   out_path may be null when it is not wanted, out_path_length too. */
DEVIVA_API int deviva_reader_extract(deviva_reader* reader, const char* name, size_t name_length,
                                     const char* dest_dir, unsigned flags, char** out_path,
                                     size_t* out_path_length);
/* Makes the folder of a directory entry below dest_dir (createFolder);
   out_path as for deviva_reader_extract. */
DEVIVA_API int deviva_reader_create_folder(deviva_reader* reader, const char* name,
                                           size_t name_length, const char* dest_dir,
                                           char** out_path, size_t* out_path_length);
/* Extracts (extractAll) or tests (testAll) every entry options select; the
   results, one per entry as the C++ calls give them, are handed out into
   *results (one block, freed with deviva_free) with their count; results
   may be null when they are not wanted, count too. */
DEVIVA_API int deviva_reader_extract_all(deviva_reader* reader, const char* dest_dir,
                                         const deviva_extract_options* options,
                                         deviva_entry_result** results, size_t* count);
DEVIVA_API int deviva_reader_test_all(deviva_reader* reader, const deviva_extract_options* options,
                                      deviva_entry_result** results, size_t* count);
/* The progress of the reader's extractions and tests (setProgress): fn with
   context; a null fn removes it. context must outlive those calls. */
DEVIVA_API int deviva_reader_set_progress(deviva_reader* reader, deviva_progress_fn fn,
                                          void* context);
/* Whether deviva_reader_extract makes symbolic links of link entries
   (setLinks): DEVIVA_LINKS_UNSUPPORTED on Windows. */
DEVIVA_API int deviva_reader_set_links(deviva_reader* reader, int make);

/* Reads the first entry of that name whole (readToMemory, max_size its
   cap): a block handed out into *data (freed with deviva_free; never null
   on success, even for an empty entry), its length in *size. */
DEVIVA_API int deviva_reader_read(deviva_reader* reader, const char* name, size_t name_length,
                                  uint64_t max_size, void** data, size_t* size);
/* Tests the first entry of that name as unzip -t does (testEntry). */
DEVIVA_API int deviva_reader_test(deviva_reader* reader, const char* name, size_t name_length);
/* Hands every byte of the first entry of that name to fn, chunk by chunk
   (streamEntry). */
DEVIVA_API int deviva_reader_stream(deviva_reader* reader, const char* name, size_t name_length,
                                    deviva_write_fn fn, void* context);
/* Opens the first entry of that name (openEntry), or the entry at position
   (openEntryAt), as a stream handed out into *stream (null when the answer
   is no success: the reader's last reason and system error tell why). The
   caller frees it with deviva_stream_free; it may outlive the reader (it
   then answers DEVIVA_CLOSED). */
DEVIVA_API int deviva_reader_open_entry(deviva_reader* reader, const char* name, size_t name_length,
                                        deviva_stream** stream);
DEVIVA_API int deviva_reader_open_entry_at(deviva_reader* reader, uint64_t position,
                                           deviva_stream** stream);

/* An entry stream (reRuvOzoz::EntryStream): reads up to n bytes into buffer,
   how many into *got (fewer than n only at the end; 0 at the end once the
   whole entry checked). */
DEVIVA_API int deviva_stream_read(deviva_stream* stream, void* buffer, size_t n, size_t* got);
/* Moves to offset of a stored entry (seek). */
DEVIVA_API int deviva_stream_seek(deviva_stream* stream, uint64_t offset);
/* The entry's stated size, and the offset of the next byte to read. */
DEVIVA_API uint64_t deviva_stream_size(deviva_stream* stream);
DEVIVA_API uint64_t deviva_stream_tell(deviva_stream* stream);
DEVIVA_API int deviva_stream_is_open(deviva_stream* stream);
DEVIVA_API int deviva_stream_last_reason(deviva_stream* stream);
DEVIVA_API int deviva_stream_last_system_error(deviva_stream* stream);
/* Releases the stream (close()); the handle stays, to be freed. */
DEVIVA_API int deviva_stream_close(deviva_stream* stream);
DEVIVA_API void deviva_stream_free(deviva_stream* stream);

/* ---- Writing ---- */

/* How deviva_writer_open opens path (duVovOrara::append_status). */
enum { DEVIVA_CREATE = 0, DEVIVA_CREATE_AFTER = 1, DEVIVA_ADD_IN_ZIP = 2 };

/* Opens a writer on path in mode (duVovOrara's constructor; buffer_size 0:
   the default), into *writer, handed out whatever the answer as for
   deviva_reader_open; freed with deviva_writer_free. */
DEVIVA_API int deviva_writer_open(const char* path, int mode, uint64_t buffer_size,
                                  deviva_writer** writer);
/* A writer of a new archive in memory: deviva_writer_close_memory finishes
   it and hands its bytes out. */
DEVIVA_API int deviva_writer_open_memory(uint64_t buffer_size, deviva_writer** writer);
/* A writer of a new archive into the caller's sink (null: DEVIVA_CLOSED). */
DEVIVA_API int deviva_writer_open_sink(const deviva_sink* sink, uint64_t buffer_size,
                                       deviva_writer** writer);
/* Frees the handle; an open writer first finishes its archive as close()
   does (as the C++ destructor does): call deviva_writer_close first to know
   whether that worked, or deviva_writer_abandon to drop it. */
DEVIVA_API void deviva_writer_free(deviva_writer* writer);
/* Finishes the archive (close()), or drops it (abandon()); the handle stays,
   to be freed. */
DEVIVA_API int deviva_writer_close(deviva_writer* writer);
DEVIVA_API int deviva_writer_abandon(deviva_writer* writer);
/* Finishes a memory writer's archive as deviva_writer_close does and, when
   that worked, hands its bytes out into *data (freed with deviva_free), its
   length in *size; null and 0 otherwise, and for a writer of a path or a
   sink. */
DEVIVA_API int deviva_writer_close_memory(deviva_writer* writer, void** data, size_t* size);
DEVIVA_API int deviva_writer_is_open(deviva_writer* writer);
/* The path given at the open ("" for memory and sinks), lent until the
   writer is freed. */
DEVIVA_API const char* deviva_writer_path(deviva_writer* writer);
DEVIVA_API int deviva_writer_last_reason(deviva_writer* writer);
DEVIVA_API int deviva_writer_last_system_error(deviva_writer* writer);

/* The settings of entries added from now on, as their C++ functions: the
   level (setCompression: 0 stored, 1 to 9, UINT64_MAX zlib's default) and
   zlib's default again (setDefaultCompression), the threads that deflate
   (setThreads), storing what deflate does not shrink (setStoreIfNotSmaller),
   reproducible archives at unix_time (setReproducible), links stored as
   links (setStoreLinks: DEVIVA_LINKS_UNSUPPORTED on Windows), added entries
   replacing those of their names (setReplace), and the progress of
   copyToZip, filesToZip and streamToZip (setProgress: a null fn removes it;
   context must outlive those calls). Each answers DEVIVA_OK for a writer,
   open or not, but set_store_links as its C++ function does. */
DEVIVA_API int deviva_writer_set_compression(deviva_writer* writer, uint64_t level);
DEVIVA_API int deviva_writer_set_default_compression(deviva_writer* writer);
DEVIVA_API int deviva_writer_set_threads(deviva_writer* writer, uint64_t count);
DEVIVA_API int deviva_writer_set_store_if_not_smaller(deviva_writer* writer, int on);
DEVIVA_API int deviva_writer_set_reproducible(deviva_writer* writer, int on, int64_t unix_time);
DEVIVA_API int deviva_writer_set_store_links(deviva_writer* writer, int store);
DEVIVA_API int deviva_writer_set_replace(deviva_writer* writer, int replace);
DEVIVA_API int deviva_writer_set_progress(deviva_writer* writer, deviva_progress_fn fn,
                                          void* context);

/* Adds the file at src_path as an entry of that name (copyToZip; an empty
   name: the file's own), or with a chosen time and Unix mode. */
DEVIVA_API int deviva_writer_add_file(deviva_writer* writer, const char* src_path, const char* name,
                                      size_t name_length);
DEVIVA_API int deviva_writer_add_file_as(deviva_writer* writer, const char* src_path,
                                         const char* name, size_t name_length, int64_t unix_time,
                                         uint32_t mode);
/* Adds size bytes at data as an entry (stringToZip), or with a chosen time
   and mode. */
DEVIVA_API int deviva_writer_add_bytes(deviva_writer* writer, const void* data, size_t size,
                                       const char* name, size_t name_length);
DEVIVA_API int deviva_writer_add_bytes_as(deviva_writer* writer, const void* data, size_t size,
                                          const char* name, size_t name_length, int64_t unix_time,
                                          uint32_t mode);
/* Adds what fn yields to its end as an entry (streamToZip). */
DEVIVA_API int deviva_writer_add_stream(deviva_writer* writer, deviva_read_fn fn, void* context,
                                        const char* name, size_t name_length);
/* One file for deviva_writer_add_files: its path, and its entry name (null
   or empty: the file's own). */
typedef struct deviva_file_to_add {
    const char* path;
    const char* name;
    size_t name_length;
} deviva_file_to_add;
/* Adds count files in order (filesToZip); results as for
   deviva_reader_extract_all, one per file. */
DEVIVA_API int deviva_writer_add_files(deviva_writer* writer, const deviva_file_to_add* files,
                                       size_t count, deviva_entry_result** results,
                                       size_t* result_count);
/* Adds a directory entry dated time (folderToZip; a null time: all zero), or
   dated as the folder src_dir. */
DEVIVA_API int deviva_writer_add_folder(deviva_writer* writer, const char* name, size_t name_length,
                                        const deviva_date_time* time);
DEVIVA_API int deviva_writer_add_folder_from(deviva_writer* writer, const char* src_dir,
                                             const char* name, size_t name_length);

/* Edits of an archive opened with DEVIVA_ADD_IN_ZIP, applied at close:
   removeEntry, removeEntryAt, renameEntry, renameEntryAt. */
DEVIVA_API int deviva_writer_remove_entry(deviva_writer* writer, const char* name,
                                          size_t name_length);
DEVIVA_API int deviva_writer_remove_entry_at(deviva_writer* writer, uint64_t position);
DEVIVA_API int deviva_writer_rename_entry(deviva_writer* writer, const char* name,
                                          size_t name_length, const char* new_name,
                                          size_t new_name_length);
DEVIVA_API int deviva_writer_rename_entry_at(deviva_writer* writer, uint64_t position,
                                             const char* new_name, size_t new_name_length);
/* Copies an entry of source raw (copyEntryFrom, copyEntryAtFrom), named
   new_name when that is not empty (null: the entry's own name). */
DEVIVA_API int deviva_writer_copy_entry_from(deviva_writer* writer, deviva_reader* source,
                                             const char* name, size_t name_length,
                                             const char* new_name, size_t new_name_length);
DEVIVA_API int deviva_writer_copy_entry_at_from(deviva_writer* writer, deviva_reader* source,
                                                uint64_t position, const char* new_name,
                                                size_t new_name_length);
/* The archive's comment (setComment), and the comment of the entries of a
   name (setEntryComment). */
DEVIVA_API int deviva_writer_set_comment(deviva_writer* writer, const char* comment, size_t length);
DEVIVA_API int deviva_writer_set_entry_comment(deviva_writer* writer, const char* name,
                                               size_t name_length, const char* comment,
                                               size_t length);

#ifdef __cplusplus
}
#endif

#endif /* DEVIVA_C_H */
