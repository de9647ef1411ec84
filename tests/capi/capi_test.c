/* The C interface from C alone: every function on its main path and its
   failure paths, against fixtures made by python's zipfile and Info-ZIP zip
   at run time, with what it writes checked by python's zipfile and unzip.
   Paths are UTF-8 with characters outside the ANSI code page (1252, 932).

   usage: deviva_capi_test [CODE_PAGE]   (Windows: the code page expected)
   Prints one line per failed check and "N passed, N failed" at the end. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "deVivA_c.h"
#include "host.h"

#ifndef DEVIVA_TEST_PYTHON
/* The build may define this as a full path. It is put in single quotes on the command line, so it
   must name one program without arguments. */
#define DEVIVA_TEST_PYTHON "python3"
#endif
#ifndef DEVIVA_TEST_UNZIP
#define DEVIVA_TEST_UNZIP "unzip"
#endif

/* Shared by both check functions and read by main, whose exit status depends on failed. */
static int passed, failed;

/* A failed check is counted and printed, and the test goes on, so one run can report several
   failures. Nothing is undone or skipped, so later checks still run on whatever the failed call
   left behind. */
static void check(int ok, const char* what, int line) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("capi_test.c:%d: failed: %s\n", line, what);
    }
}

/* The two codes are printed as numbers and as texts from deviva_describe, so a wrong answer can be
   read from the output without looking up the constants. */
static void check_reason(int got, int want, const char* what, int line) {
    if (got == want) {
        ++passed;
    } else {
        ++failed;
        printf("capi_test.c:%d: %s answered %d (%s), not %d (%s)\n", line, what, got,
               deviva_describe(got), want, deviva_describe(want));
    }
}

/* The condition becomes 0 or 1 before it is passed, so a pointer or a wide integer is not cut down
   to an int. Both macros take __LINE__ where they are used, which makes the printed line that of
   the failing check. */
#define CHECK(c) check((c) != 0, #c, __LINE__)
/* The call is evaluated once, as an argument, so calls with effects such as a close or a free of
   an entry can stand inside. The stringized text is the call as written, with ODD and the like
   left unexpanded. */
#define CHECK_REASON(call, want) check_reason((call), (want), #call, __LINE__)

/* The test's folder, and paths below it. */
static char root[512];

/* Builds root/name in one of eight static buffers used in turn, so several results can stand in
   one expression. A result lasts until the eighth later call takes its buffer again, and py()
   makes one such call itself. Nothing is to be freed. Copy the path if it must live longer. */
static const char* at(const char* name) {
    static char paths[8][1024];
    static int next;
    char* p = paths[next++ % 8];
    snprintf(p, sizeof paths[0], "%s/%s", root, name);
    return p;
}

/* Runs program with python (sys, os, zipfile imported; d the test folder):
   its exit status. */
static int py(const char* program) {
    char command[2048];
    const char* script = at("script.py");
    const char* head = "import os, sys, zipfile, struct\nd = sys.argv[1]\n";
    /* The two extra bytes are the newline appended last and the terminating zero. */
    char* text = (char*)malloc(strlen(head) + strlen(program) + 2);
    int status;
    if (text == NULL)
        return -1;
    strcpy(text, head);
    strcat(text, program);
    strcat(text, "\n");
    /* The length comes from strlen, so a program cannot hold a real zero byte. The programs below
       write zeros as \\0 in C, which reaches python as the escape \0. */
    status = write_file(script, text, strlen(text));
    free(text);
    if (status != 0)
        return -1;
    /* The single quotes keep paths with spaces in one piece. The last argument arrives in the
       script as sys.argv[1], which the head stores in d. */
    snprintf(command, sizeof command, "'%s' '%s' '%s'", DEVIVA_TEST_PYTHON, script, root);
    return host_shell(command);
}

/* Names of files outside code pages 1252 and 932: u with ring, Devanagari
   na ma, and (outside 1252) Japanese. */
#define ODD "u\xc5\xaf-\xe0\xa4\xa8\xe0\xa4\xae-\xe6\x97\xa5\xe6\x9c\xac"
/* The same characters as ODD in python's escapes, so the script itself stays ASCII: the bytes c5
   af are U+016F, e0 a4 a8 is U+0928 and e6 97 a5 is U+65E5. The two macros must be changed
   together, or the python checks look for another file name. */
#define ODD_PY "u\\u016f-\\u0928\\u092e-\\u65e5\\u672c"

/* A fixture of python's zipfile: a deflated and a stored entry (holding zero
   bytes), a folder, an entry below it, a name leaving the folder, comments. */
static void make_fixture(void) {
    /* The order of the writestr calls fixes the positions that later tests use: hello.txt 0,
       zero.bin 1, dir/ 2, dir/inner.txt 3, ../evil.txt 4. zero.bin stays stored because a fresh
       ZipInfo has no compression set, and the seek checks depend on that. Add further entries at
       the end and adjust the counts of 5. */
    CHECK(py("z = zipfile.ZipFile(os.path.join(d, 'made.zip'), 'w')\n"
             "z.comment = b'archive comment'\n"
             "i = zipfile.ZipInfo('hello.txt', (2020, 5, 17, 10, 20, 30))\n"
             "i.compress_type = zipfile.ZIP_DEFLATED\n"
             "i.comment = b'entry comment'\n"
             "z.writestr(i, b'hello\\n')\n"
             "z.writestr(zipfile.ZipInfo('zero.bin', (2020, 5, 17, 10, 20, 30)), b'a\\0b\\0c')\n"
             "z.writestr('dir/', b'')\n"
             "z.writestr('dir/inner.txt', b'inner', zipfile.ZIP_DEFLATED)\n"
             "z.writestr('../evil.txt', b'evil')\n"
             "z.close()") == 0);
}

/* Returning 0 asks the library to stop. The counter behind context shows that the callback was
   reached at all. */
static int stop_at_once(void* context, const deviva_progress_info* progress) {
    (void)progress;
    ++*(int*)context;
    return 0;
}

/* Returning 1 lets the work go on, so only the counter tells that progress was reported. */
static int count_progress(void* context, const deviva_progress_info* progress) {
    (void)progress;
    ++*(int*)context;
    return 1;
}

/* Gathers what a write callback is given. */
struct gathered {
    /* Room for the small fixture entries; gather refuses what does not fit. */
    char bytes[256];
    /* Bytes held so far, and so also the place where the next piece goes. */
    size_t size;
    /* When nonzero, gather turns down the first piece it is given. */
    int refuse;
};

/* Appends a piece and answers 1, or answers 0 and takes nothing of it. A whole entry may arrive in
   several calls, so the size has to add up across them. */
static int gather(void* context, const void* data, size_t n) {
    struct gathered* g = (struct gathered*)context;
    /* size never passes 256, so the subtraction cannot wrap, while a sum of size and n could. With
       5 bytes held, a piece of up to 251 bytes is still taken. */
    if (g->refuse || n > sizeof g->bytes - g->size)
        return 0;
    memcpy(g->bytes + g->size, data, n);
    g->size += n;
    return 1;
}

static void test_version_and_reasons(void) {
    CHECK(deviva_version() == DEVIVA_VERSION_NUMBER);
    CHECK(strcmp(deviva_describe(DEVIVA_NO_SUCH_ENTRY), "no such entry") == 0);
    /* Numbers that are no reason, too large or negative, still give a text and not NULL.
       check_reason can therefore print whatever a call answers. */
    CHECK(strcmp(deviva_describe(9999), "unknown reason") == 0);
    CHECK(strcmp(deviva_describe(-1), "unknown reason") == 0);
    /* There is no answer to check: the call passes by returning, as free(NULL) does. */
    deviva_free(NULL);
}

/* Every handle function given no handle answers DEVIVA_CLOSED or nothing. */
static void test_null_handles(void) {
    const char* name = NULL;
    size_t length = 7;
    deviva_entry_info info;
    deviva_entry_time time;
    /* The outputs start with values that no failing call should leave. Finding NULL or 0
       afterwards proves that the function wrote them, not that they were untouched. The address 1
       must never be read or freed. */
    char* text = (char*)1;
    void* data = (void*)1;
    deviva_stream* stream = (deviva_stream*)1;
    deviva_reader* copy = (deviva_reader*)1;
    size_t got = 9;
    CHECK_REASON(deviva_reader_close(NULL), DEVIVA_CLOSED);
    CHECK(deviva_reader_count(NULL) == 0 && deviva_reader_is_open(NULL) == 0);
    /* The path of no reader is an empty string, not NULL, so it can go straight to strcmp. */
    CHECK(deviva_reader_is_complete(NULL) == 0 && strcmp(deviva_reader_path(NULL), "") == 0);
    CHECK_REASON(deviva_reader_last_reason(NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_name_at(NULL, 0, &name, &length), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_entry_at(NULL, 0, &info), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_entry_info(NULL, "a", 1, &info), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_entry_time_at(NULL, 0, &time), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_archive_comment(NULL, &text, &length), DEVIVA_CLOSED);
    CHECK(text == NULL);
    CHECK_REASON(deviva_reader_entry_comment(NULL, "a", 1, &text, &length), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_entry_comment_at(NULL, 0, &text, &length), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_extract(NULL, "a", 1, root, 0, &text, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_create_folder(NULL, "a/", 2, root, NULL, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_extract_all(NULL, root, NULL, NULL, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_test_all(NULL, NULL, NULL, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_set_progress(NULL, count_progress, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_set_links(NULL, 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_read(NULL, "a", 1, 10, &data, &got), DEVIVA_CLOSED);
    CHECK(data == NULL && got == 0);
    CHECK_REASON(deviva_reader_test(NULL, "a", 1), DEVIVA_CLOSED);
    /* gather is passed with a null context and would dereference it. The answer must therefore
       come before any callback is called. */
    CHECK_REASON(deviva_reader_stream(NULL, "a", 1, gather, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_open_entry(NULL, "a", 1, &stream), DEVIVA_CLOSED);
    CHECK(stream == NULL);
    CHECK_REASON(deviva_reader_open_entry_at(NULL, 0, &stream), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_copy(NULL, &copy), DEVIVA_CLOSED);
    CHECK(copy == NULL);
    /* Here the missing thing is the place for the new handle. That too answers DEVIVA_CLOSED,
       ahead of any complaint that root is a folder. */
    CHECK_REASON(deviva_reader_open(root, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_stream_read(NULL, &got, 1, &got), DEVIVA_CLOSED);
    CHECK_REASON(deviva_stream_seek(NULL, 0), DEVIVA_CLOSED);
    CHECK_REASON(deviva_stream_close(NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_stream_last_reason(NULL), DEVIVA_CLOSED);
    CHECK(deviva_stream_size(NULL) == 0 && deviva_stream_tell(NULL) == 0);
    CHECK(deviva_stream_is_open(NULL) == 0 && deviva_stream_last_system_error(NULL) == 0);
    CHECK_REASON(deviva_writer_close(NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_abandon(NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_close_memory(NULL, &data, &got), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_last_reason(NULL), DEVIVA_CLOSED);
    CHECK(deviva_writer_is_open(NULL) == 0 && deviva_writer_last_system_error(NULL) == 0);
    CHECK(strcmp(deviva_writer_path(NULL), "") == 0);
    CHECK_REASON(deviva_writer_set_compression(NULL, 9), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_default_compression(NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_threads(NULL, 2), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_store_if_not_smaller(NULL, 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_reproducible(NULL, 1, 0), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_store_links(NULL, 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_replace(NULL, 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_progress(NULL, count_progress, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_add_file(NULL, root, "a", 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_add_file_as(NULL, root, "a", 1, 0, 0644), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_add_bytes(NULL, "x", 1, "a", 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_add_bytes_as(NULL, "x", 1, "a", 1, 0, 0644), DEVIVA_CLOSED);
    /* The missing writer is reported ahead of the missing callback. With an open writer the same
       null callback answers DEVIVA_SOURCE_READ_FAILED, as test_writer_modes checks. */
    CHECK_REASON(deviva_writer_add_stream(NULL, NULL, NULL, "a", 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_add_files(NULL, NULL, 0, NULL, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_add_folder(NULL, "a", 1, NULL), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_add_folder_from(NULL, root, "a", 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_remove_entry(NULL, "a", 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_remove_entry_at(NULL, 0), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_rename_entry(NULL, "a", 1, "b", 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_rename_entry_at(NULL, 0, "b", 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_copy_entry_from(NULL, NULL, "a", 1, NULL, 0), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_copy_entry_at_from(NULL, NULL, 0, NULL, 0), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_comment(NULL, "c", 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_entry_comment(NULL, "a", 1, "c", 1), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_open_sink(NULL, 0, NULL), DEVIVA_CLOSED);
    /* The three free functions return nothing, so they pass by coming back from a null handle. */
    deviva_reader_free(NULL);
    deviva_writer_free(NULL);
    deviva_stream_free(NULL);
}

static void test_listing_and_details(void) {
    /* In the order make_fixture writes them, which is the order in which positions count. */
    static const char* const names[] = {"hello.txt", "zero.bin", "dir/", "dir/inner.txt",
                                        "../evil.txt"};
    deviva_reader* r = NULL;
    deviva_entry_info info;
    deviva_entry_time time;
    const char* name = NULL;
    size_t length = 0, i;
    char* text = NULL;
    CHECK_REASON(deviva_reader_open(at("made.zip"), &r), DEVIVA_OK);
    CHECK(deviva_reader_is_open(r) && deviva_reader_is_complete(r));
    CHECK(strcmp(deviva_reader_path(r), at("made.zip")) == 0);
    CHECK(deviva_reader_count(r) == 5);
    for (i = 0; i < 5; ++i) {
        CHECK_REASON(deviva_reader_name_at(r, i, &name, &length), DEVIVA_OK);
        /* The lengths are compared first, so memcmp never runs past the expected name. The name
           itself is not freed here, unlike the comment texts further down. */
        CHECK(length == strlen(names[i]) && memcmp(name, names[i], length) == 0);
    }
    /* Five entries have positions 0 to 4, so 5 is the first one past the end. */
    CHECK_REASON(deviva_reader_name_at(r, 5, &name, &length), DEVIVA_NO_SUCH_ENTRY);
    /* A null place for the result answers DEVIVA_CLOSED even though the reader is open. */
    CHECK_REASON(deviva_reader_name_at(r, 0, NULL, &length), DEVIVA_CLOSED);

    /* DEVIVA_STRLEN in place of a length has the library measure the zero-terminated name itself. */
    CHECK_REASON(deviva_reader_entry_info(r, "hello.txt", DEVIVA_STRLEN, &info), DEVIVA_OK);
    /* hello.txt holds "hello" and a newline, hence size 6 and that CRC-32. Method 8 is deflate in
       the zip format, and 0, checked below for zero.bin, is stored. */
    CHECK(info.size == 6 && info.method == 8 && info.crc == 0x363a3020u && info.position == 0);
    CHECK(info.name_length == 9 && strcmp(info.name, "hello.txt") == 0);
    CHECK(strcmp(info.utf8_name, "hello.txt") == 0 && !info.is_directory && !info.has_utf8_name);
    CHECK(info.time.year == 2020 && info.time.month == 5 && info.time.day == 17);
    /* DOS times count seconds in steps of two. The fixture's 30 is even and comes back exactly; an
       odd second would not. */
    CHECK(info.time.hour == 10 && info.time.minute == 20 && info.time.second == 30);
    CHECK(!info.is_encrypted && !info.is_symbolic_link && info.compressed_size > 0);
    CHECK_REASON(deviva_reader_entry_at(r, 2, &info), DEVIVA_OK);
    CHECK(info.is_directory && strcmp(info.name, "dir/") == 0 && info.position == 2);
    CHECK_REASON(deviva_reader_entry_at(r, 1, &info), DEVIVA_OK);
    /* zero.bin is the second entry, so its local header lies behind the data of hello.txt and
       cannot be at offset 0. */
    CHECK(info.method == 0 && info.size == 5 && info.local_header_offset > 0);
    CHECK_REASON(deviva_reader_entry_at(r, 5, &info), DEVIVA_NO_SUCH_ENTRY);
    /* The reader remembers the reason of the call that has just failed, without being closed by
       it. */
    CHECK_REASON(deviva_reader_last_reason(r), DEVIVA_NO_SUCH_ENTRY);
    CHECK_REASON(deviva_reader_entry_info(r, "missing", 7, &info), DEVIVA_NO_SUCH_ENTRY);
    /* A name of explicit length: "hello.txtXYZ" cut to its first nine bytes. */
    CHECK_REASON(deviva_reader_entry_info(r, "hello.txtXYZ", 9, &info), DEVIVA_OK);
    /* The tenth byte is the zero written in the literal, and it counts as part of the name. A name
       is thus compared over its full given length and not cut at a zero. */
    CHECK_REASON(deviva_reader_entry_info(r, "hello.txt\0", 10, &info), DEVIVA_NO_SUCH_ENTRY);
    CHECK_REASON(deviva_reader_entry_time_at(r, 0, &time), DEVIVA_OK);
    /* python's zipfile writes the DOS time alone. That has no time zone, so no Unix time is
       derived from it and unix_seconds stays 0. */
    CHECK(time.source == DEVIVA_TIME_DOS && time.unix_seconds == 0);
    CHECK_REASON(deviva_reader_entry_time_at(r, 9, &time), DEVIVA_NO_SUCH_ENTRY);

    CHECK_REASON(deviva_reader_archive_comment(r, &text, &length), DEVIVA_OK);
    /* "archive comment" is 7 + 1 + 7 = 15 bytes. strcmp also shows that the text is
       zero-terminated beyond its length. */
    CHECK(text != NULL && length == 15 && strcmp(text, "archive comment") == 0);
    deviva_free(text);
    CHECK_REASON(deviva_reader_entry_comment(r, "hello.txt", 9, &text, &length), DEVIVA_OK);
    CHECK(text != NULL && strcmp(text, "entry comment") == 0 && length == 13);
    deviva_free(text);
    /* zero.bin has no comment. That is a success with an empty text, which still has to be freed.
       An entry that does not exist gives a reason and NULL instead, with nothing to free. */
    CHECK_REASON(deviva_reader_entry_comment_at(r, 1, &text, &length), DEVIVA_OK);
    CHECK(text != NULL && length == 0);
    deviva_free(text);
    CHECK_REASON(deviva_reader_entry_comment(r, "missing", 7, &text, &length),
                 DEVIVA_NO_SUCH_ENTRY);
    CHECK(text == NULL);
    CHECK_REASON(deviva_reader_entry_comment_at(r, 7, &text, &length), DEVIVA_NO_SUCH_ENTRY);

    /* Closing ends the reading but keeps the handle, so it can still be asked things until
       deviva_reader_free. From here on calls answer DEVIVA_CLOSED, a second close included, and
       the count falls to 0. */
    CHECK_REASON(deviva_reader_close(r), DEVIVA_OK);
    CHECK(!deviva_reader_is_open(r) && deviva_reader_count(r) == 0);
    CHECK_REASON(deviva_reader_name_at(r, 0, &name, &length), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_close(r), DEVIVA_CLOSED);
    CHECK_REASON(deviva_reader_entry_at(r, 0, &info), DEVIVA_CLOSED);
    deviva_reader_free(r);
}

static void test_opening(void) {
    deviva_reader *r = NULL, *copy = NULL;
    char* bytes = NULL;
    size_t size = 0, got = 0;
    void* data = NULL;
    /* Missing, no archive, a folder: a closed reader that tells why. */
    CHECK_REASON(deviva_reader_open(at("missing.zip"), &r), DEVIVA_NOT_AN_ARCHIVE);
    /* A failed open still hands out a reader, so that its reason can be asked for. It has to be
       freed like an open one, as is done after each refused open here. */
    CHECK(r != NULL && !deviva_reader_is_open(r) && deviva_reader_count(r) == 0);
    CHECK_REASON(deviva_reader_last_reason(r), DEVIVA_NOT_AN_ARCHIVE);
    /* The closed state comes first: the answer is neither the reason of the failed open nor that
       the entry is missing. */
    CHECK_REASON(deviva_reader_test(r, "hello.txt", 9), DEVIVA_CLOSED);
    deviva_reader_free(r);
    CHECK(write_file(at("text.zip"), "no archive", 10) == 0);
    CHECK_REASON(deviva_reader_open(at("text.zip"), &r), DEVIVA_NOT_AN_ARCHIVE);
    deviva_reader_free(r);
    CHECK_REASON(deviva_reader_open(root, &r), DEVIVA_NOT_A_REGULAR_FILE);
    deviva_reader_free(r);

    /* Memory, borrowed and copied. */
    CHECK(read_file(at("made.zip"), &bytes, &size) == 0);
    /* This reader works on the caller's block, so the block must stay unchanged until the reader
       is freed. An archive in memory has no path and reports an empty one. */
    CHECK_REASON(deviva_reader_open_memory(bytes, size, &r), DEVIVA_OK);
    CHECK(deviva_reader_count(r) == 5 && strcmp(deviva_reader_path(r), "") == 0);
    /* The cap of 100 is only an upper limit; got tells the 6 bytes really read. */
    CHECK_REASON(deviva_reader_read(r, "hello.txt", 9, 100, &data, &got), DEVIVA_OK);
    CHECK(got == 6 && memcmp(data, "hello\n", 6) == 0);
    deviva_free(data);
    deviva_reader_free(r);
    CHECK_REASON(deviva_reader_open_memory_copy(bytes, size, &r), DEVIVA_OK);
    memset(bytes, 0, size); /* the reader holds its own copy */
    free(bytes);
    /* Reading an entry after the block was zeroed and freed is what proves that the copy was made
       at opening. */
    CHECK_REASON(deviva_reader_test(r, "dir/inner.txt", DEVIVA_STRLEN), DEVIVA_OK);
    /* A copy shares the archive and outlives its original. */
    CHECK_REASON(deviva_reader_copy(r, &copy), DEVIVA_OK);
    deviva_reader_free(r);
    CHECK(deviva_reader_count(copy) == 5);
    CHECK_REASON(deviva_reader_test(copy, "hello.txt", 9), DEVIVA_OK);
    deviva_reader_free(copy);
    CHECK_REASON(deviva_reader_open_memory(NULL, 0, &r), DEVIVA_NOT_AN_ARCHIVE);
    deviva_reader_free(r);
}

/* A caller's source over a block of memory, counting its releases; reads
   past fail_from fail. */
struct memory_source {
    const char* bytes;
    size_t size;
    /* A read that ends beyond this offset fails. (size_t)-1 lets the reads through, and 0 fails
       any read of one byte or more. */
    size_t fail_from;
    /* Counts calls of source_release, so a test can tell both a missing release and a double one. */
    int releases;
};

static uint64_t source_size(void* context) {
    return ((struct memory_source*)context)->size;
}

/* Copies n bytes from offset and answers 1, or answers 0 for a failed read. The limit is fail_from
   and not size, so the caller has to keep its reads within the size that source_size reported. */
static int source_read(void* context, uint64_t offset, void* buffer, size_t n) {
    struct memory_source* s = (struct memory_source*)context;
    if (offset + n > s->fail_from)
        return 0;
    memcpy(buffer, s->bytes + offset, n);
    return 1;
}

/* Counts and frees nothing: the block belongs to test_sources, which frees it at its end. */
static void source_release(void* context) {
    ++((struct memory_source*)context)->releases;
}

static void test_sources(void) {
    struct memory_source s;
    deviva_source source;
    deviva_reader* r = NULL;
    deviva_stream* stream = NULL;
    char* bytes = NULL;
    char buffer[16];
    size_t size = 0, got = 0;
    CHECK(read_file(at("made.zip"), &bytes, &size) == 0);
    s.bytes = bytes;
    s.size = size;
    s.fail_from = (size_t)-1;
    s.releases = 0;
    source.context = &s;
    source.size = source_size;
    source.read = source_read;
    source.release = source_release;
    /* The label stands in for a path and comes back from deviva_reader_path. */
    CHECK_REASON(deviva_reader_open_source(&source, "label", &r), DEVIVA_OK);
    CHECK(deviva_reader_count(r) == 5 && strcmp(deviva_reader_path(r), "label") == 0);
    /* The stream is opened before its reader is freed. Freeing the reader then closes the stream
       for reading but does not release the source. That happens when the stream, its last holder,
       is freed. */
    CHECK_REASON(deviva_reader_open_entry(r, "hello.txt", 9, &stream), DEVIVA_OK);
    deviva_reader_free(r);
    CHECK(s.releases == 0); /* the stream still holds it, closed with its reader */
    CHECK_REASON(deviva_stream_read(stream, buffer, sizeof buffer, &got), DEVIVA_CLOSED);
    deviva_stream_free(stream);
    CHECK(s.releases == 1);
    /* A source whose reads fail: no archive found, released once. */
    s.fail_from = 0;
    s.releases = 0;
    /* A source that cannot be read is told apart from one that reads well but holds no archive:
       DEVIVA_READ_FAILED, not DEVIVA_NOT_AN_ARCHIVE. */
    CHECK_REASON(deviva_reader_open_source(&source, NULL, &r), DEVIVA_READ_FAILED);
    /* The release is checked before the reader is freed, so it must already have happened inside
       the failed open. */
    CHECK(!deviva_reader_is_open(r) && s.releases == 1);
    deviva_reader_free(r);
    CHECK_REASON(deviva_reader_open_source(NULL, NULL, &r), DEVIVA_CLOSED);
    deviva_reader_free(r);
    /* The block can go now that the readers and the stream over it have been freed. */
    free(bytes);
}

static void test_reading(void) {
    deviva_reader* r = NULL;
    deviva_stream* stream = NULL;
    struct gathered g;
    void* data = NULL;
    size_t size = 0, got = 0;
    char buffer[8];
    CHECK_REASON(deviva_reader_open(at("made.zip"), &r), DEVIVA_OK);
    /* Whole entries, zero bytes included; the cap; a folder. */
    CHECK_REASON(deviva_reader_read(r, "zero.bin", 8, 5, &data, &size), DEVIVA_OK);
    /* The cap of 5 equals the entry's size and is enough. With a cap of 4 the read below is
       refused as a whole: no shortened data, both outputs cleared and nothing to free. */
    CHECK(size == 5 && memcmp(data, "a\0b\0c", 5) == 0);
    deviva_free(data);
    CHECK_REASON(deviva_reader_read(r, "zero.bin", 8, 4, &data, &size), DEVIVA_OVER_CAP);
    CHECK(data == NULL && size == 0);
    CHECK_REASON(deviva_reader_read(r, "dir/", 4, 5, &data, &size), DEVIVA_DIRECTORY_ENTRY);
    CHECK_REASON(deviva_reader_read(r, "nope", 4, 5, &data, &size), DEVIVA_NO_SUCH_ENTRY);
    CHECK_REASON(deviva_reader_test(r, "hello.txt", 9), DEVIVA_OK);
    CHECK_REASON(deviva_reader_test(r, "nope", 4), DEVIVA_NO_SUCH_ENTRY);
    /* Pushed to a callback, which may refuse. */
    memset(&g, 0, sizeof g);
    CHECK_REASON(deviva_reader_stream(r, "zero.bin", 8, gather, &g), DEVIVA_OK);
    CHECK(g.size == 5 && memcmp(g.bytes, "a\0b\0c", 5) == 0);
    memset(&g, 0, sizeof g);
    g.refuse = 1;
    CHECK_REASON(deviva_reader_stream(r, "hello.txt", 9, gather, &g), DEVIVA_WRITE_FAILED);
    /* A missing callback answers the same reason as one that refuses its data. */
    CHECK_REASON(deviva_reader_stream(r, "hello.txt", 9, NULL, NULL), DEVIVA_WRITE_FAILED);
    /* Pulled in chunks; seeks in a stored entry only. */
    CHECK_REASON(deviva_reader_open_entry_at(r, 1, &stream), DEVIVA_OK);
    /* Position 1 is zero.bin, the stored entry, which is why the seek below may succeed. */
    CHECK(deviva_stream_is_open(stream) && deviva_stream_size(stream) == 5);
    CHECK_REASON(deviva_stream_read(stream, buffer, 2, &got), DEVIVA_OK);
    CHECK(got == 2 && memcmp(buffer, "a\0", 2) == 0 && deviva_stream_tell(stream) == 2);
    /* Offset 4 is the last of 5 bytes. The next read asks for 8 and gets 1, still with DEVIVA_OK:
       a short count near the end is no failure. */
    CHECK_REASON(deviva_stream_seek(stream, 4), DEVIVA_OK);
    CHECK_REASON(deviva_stream_read(stream, buffer, sizeof buffer, &got), DEVIVA_OK);
    CHECK(got == 1 && buffer[0] == 'c');
    /* Offset 6 lies beyond the entry's 5 bytes and is refused. */
    CHECK_REASON(deviva_stream_seek(stream, 6), DEVIVA_OVER_CAP);
    CHECK_REASON(deviva_stream_last_reason(stream), DEVIVA_OVER_CAP);
    /* As with a reader, closing keeps the handle for further questions, and it still has to be
       freed. */
    CHECK_REASON(deviva_stream_close(stream), DEVIVA_OK);
    CHECK(!deviva_stream_is_open(stream));
    CHECK_REASON(deviva_stream_read(stream, buffer, 1, &got), DEVIVA_CLOSED);
    deviva_stream_free(stream);
    CHECK_REASON(deviva_reader_open_entry(r, "hello.txt", 9, &stream), DEVIVA_OK);
    /* hello.txt is deflated and cannot be seeked. The refusal leaves the stream usable: the read
       after it still delivers the entry from its first byte. */
    CHECK_REASON(deviva_stream_seek(stream, 1), DEVIVA_NOT_SEEKABLE);
    CHECK_REASON(deviva_stream_read(stream, buffer, sizeof buffer, &got), DEVIVA_OK);
    CHECK(got == 6 && memcmp(buffer, "hello\n", 6) == 0);
    CHECK_REASON(deviva_stream_read(stream, buffer, sizeof buffer, &got), DEVIVA_OK);
    /* The end of an entry is DEVIVA_OK with zero bytes, not a reason of its own. A loop over a
       stream has to stop on got being 0. */
    CHECK(got == 0);
    deviva_stream_free(stream);
    /* Unlike a refused open of a reader, a refused open of an entry hands out no handle. The
       pointer is set to NULL, so nothing is freed after it. */
    stream = (deviva_stream*)1;
    CHECK_REASON(deviva_reader_open_entry(r, "dir/", 4, &stream), DEVIVA_DIRECTORY_ENTRY);
    CHECK(stream == NULL);
    CHECK_REASON(deviva_reader_open_entry_at(r, 5, &stream), DEVIVA_NO_SUCH_ENTRY);
    deviva_reader_free(r);
}

static void test_damaged_entries(void) {
    deviva_reader* r = NULL;
    deviva_entry_result* results = NULL;
    size_t count = 0;
    void* data = NULL;
    size_t size = 0;
    /* Info-ZIP zip's archive, one stored entry's data flipped afterwards. */
    CHECK(py("open(os.path.join(d, 'good.txt'), 'wb').write(b'good bytes')\n"
             "open(os.path.join(d, 'bad.txt'), 'wb').write(b'bad bytes!')\n"
             "import subprocess\n"
             "subprocess.check_call(['zip', '-q0', 'damaged.zip', 'good.txt', 'bad.txt'], cwd=d)\n"
             "b = bytearray(open(os.path.join(d, 'damaged.zip'), 'rb').read())\n"
             "i = b.index(b'bad bytes!')\n"
             "b[i] ^= 0xff\n"
             "open(os.path.join(d, 'damaged.zip'), 'wb').write(bytes(b))") == 0);
    /* The archive opens because its directory is intact. The option -0 stores the data
       uncompressed, so the script finds the text in the archive and flips one byte: 'b', 0x62,
       becomes 0x9d. The entry keeps its size and no longer fits its CRC. */
    CHECK_REASON(deviva_reader_open(at("damaged.zip"), &r), DEVIVA_OK);
    CHECK_REASON(deviva_reader_test(r, "good.txt", 8), DEVIVA_OK);
    CHECK_REASON(deviva_reader_test(r, "bad.txt", 7), DEVIVA_DAMAGED_ENTRY);
    CHECK_REASON(deviva_reader_read(r, "bad.txt", 7, 100, &data, &size), DEVIVA_DAMAGED_ENTRY);
    CHECK_REASON(deviva_reader_extract(r, "bad.txt", 7, at("damaged-out"), 0, NULL, NULL),
                 DEVIVA_DAMAGED_ENTRY);
    /* The damage shows only once the data has been read, so this checks that a failed extraction
       leaves no file under the final name. */
    CHECK(!path_exists(at("damaged-out/bad.txt")));
    CHECK_REASON(deviva_reader_test_all(r, NULL, &results, &count), DEVIVA_DAMAGED_ENTRY);
    /* The results stand in archive order and include the entry that passed. The overall answer is
       that of the entry that failed. */
    CHECK(count == 2 && results[0].reason == DEVIVA_OK &&
          results[1].reason == DEVIVA_DAMAGED_ENTRY && strcmp(results[1].name, "bad.txt") == 0);
    /* One deviva_free releases the results. Names and paths in them must not be used afterwards. */
    deviva_free(results);
    deviva_reader_free(r);
}

static void test_extraction(void) {
    deviva_reader* r = NULL;
    deviva_entry_result* results = NULL;
    deviva_extract_options options;
    /* "dir" selects the folder entry and what lies below it, which makes two entries of the
       fixture. The second pattern is there to match nothing. */
    const char* const select[] = {"dir", "nothing*"};
    char* out = NULL;
    size_t length = 0, count = 0, i;
    int calls = 0;
    char* bytes = NULL;
    size_t size = 0;
    /* dest is a result of at() and keeps its buffer until the eighth later call. Up to its last
       use below there are six: made.zip, the two paths of inner.txt, the script inside py(), the
       flat inner.txt and evil.txt. Two more calls of at() placed before that last use would
       overwrite it. */
    const char* dest = at("out-" ODD);
    CHECK_REASON(deviva_reader_open(at("made.zip"), &r), DEVIVA_OK);
    CHECK_REASON(deviva_reader_extract(r, "dir/inner.txt", 13, dest, 0, &out, &length), DEVIVA_OK);
    CHECK(out != NULL && strlen(out) == length);
    CHECK(out != NULL && strcmp(out, at("out-" ODD "/dir/inner.txt")) == 0);
    deviva_free(out);
    CHECK(read_file(at("out-" ODD "/dir/inner.txt"), &bytes, &size) == 0 && size == 5 &&
          memcmp(bytes, "inner", 5) == 0);
    free(bytes);
    /* python looks the file up by its code points. This fails if the library had created a name
       from the UTF-8 bytes read in some other code page. */
    CHECK(py("assert open(os.path.join(d, 'out-" ODD_PY "', 'dir', 'inner.txt'), 'rb').read()"
             " == b'inner'") == 0);
    /* DEVIVA_FLAT drops the folders of the name: dir/inner.txt lands directly in dest as
       inner.txt. */
    CHECK_REASON(deviva_reader_extract(r, "dir/inner.txt", 13, dest, DEVIVA_FLAT, NULL, NULL),
                 DEVIVA_OK);
    CHECK(path_exists(at("out-" ODD "/inner.txt")));
    /* Refused: a name leaving the folder, a folder, a missing name. */
    out = (char*)1;
    CHECK_REASON(deviva_reader_extract(r, "../evil.txt", 11, dest, 0, &out, &length),
                 DEVIVA_NAME_LEAVES_FOLDER);
    /* From dest, "../evil.txt" would lead one level up, to evil.txt in the test folder itself, so
       that is where the file must not appear. */
    CHECK(out == NULL && length == 0 && !path_exists(at("evil.txt")));
    CHECK_REASON(deviva_reader_extract(r, "dir/", 4, dest, 0, NULL, NULL), DEVIVA_DIRECTORY_ENTRY);
    CHECK_REASON(deviva_reader_extract(r, "nope", 4, dest, 0, NULL, NULL), DEVIVA_NO_SUCH_ENTRY);
    CHECK_REASON(deviva_reader_create_folder(r, "dir/", 4, at("folders"), &out, &length),
                 DEVIVA_OK);
    /* The path is given back without the slash that ends the entry's name. */
    CHECK(out != NULL && strcmp(out, at("folders/dir")) == 0);
    deviva_free(out);
    CHECK(path_exists(at("folders/dir")));
    CHECK_REASON(deviva_reader_create_folder(r, "hello.txt", 9, at("folders"), NULL, NULL),
                 DEVIVA_NOT_A_DIRECTORY);

    /* The whole archive: one result per entry, the first failure answers. */
    CHECK_REASON(deviva_reader_extract_all(r, at("all"), NULL, &results, &count),
                 DEVIVA_NAME_LEAVES_FOLDER);
    /* A refused entry has its result too, so the count is that of the entries and not of the files
       written. */
    CHECK(count == 5);
    for (i = 0; i < count; ++i) /* what each entry answered, should a check below fail */
        if (results[i].reason != (i == 4 ? DEVIVA_NAME_LEAVES_FOLDER : DEVIVA_OK))
            printf("extract_all: %s: %s (system error %d)\n", results[i].name,
                   deviva_describe(results[i].reason), results[i].system_error);
    /* Without this guard a wrong count would have the checks below read past the results. */
    if (count == 5) {
        CHECK(results[4].reason == DEVIVA_NAME_LEAVES_FOLDER && results[4].position == 4);
        CHECK(results[0].reason == DEVIVA_OK && strcmp(results[0].name, "hello.txt") == 0);
        CHECK(strcmp(results[0].path, at("all/hello.txt")) == 0);
        CHECK(results[3].reason == DEVIVA_OK && results[3].path_length == strlen(results[3].path));
    }
    deviva_free(results);
    CHECK(py("assert open(os.path.join(d, 'all', 'zero.bin'), 'rb').read() == b'a\\0b\\0c'\n"
             "assert os.path.isdir(os.path.join(d, 'all', 'dir'))\n"
             "assert not os.path.exists(os.path.join(d, 'evil.txt'))") == 0);
    /* A selection, with a pattern that selects nothing; threads. */
    memset(&options, 0, sizeof options);
    /* The options were zeroed above, so a field not set here has the value 0, or NULL for a
       pointer. */
    options.select = select;
    options.select_count = 2;
    options.threads = 3;
    options.flags = DEVIVA_OVERWRITE_NEWER | DEVIVA_OVERWRITE_OLDER;
    CHECK_REASON(deviva_reader_extract_all(r, at("some"), &options, &results, &count),
                 DEVIVA_NO_SUCH_ENTRY);
    /* "dir" gives results for dir/ and dir/inner.txt, and the pattern without a match adds a
       third. That one carries the pattern as its name and UINT64_MAX as its position, since no
       entry stands behind it. */
    CHECK(count == 3 && results[2].position == UINT64_MAX &&
          strcmp(results[2].name, "nothing*") == 0);
    deviva_free(results);
    CHECK(path_exists(at("some/dir/inner.txt")) && !path_exists(at("some/hello.txt")));
    /* The time rule: an existing newer file is kept without the flag. */
    CHECK(py("os.utime(os.path.join(d, 'some', 'dir', 'inner.txt'), (2000000000, 2000000000))") ==
          0);
    /* The file's time was set to 2000000000, in the year 2033. The entry carries the time at which
       the fixture was made, so the file counts as newer while the clock is before that. */
    CHECK_REASON(deviva_reader_extract(r, "dir/inner.txt", 13, at("some"), 0, NULL, NULL),
                 DEVIVA_KEPT_NEWER);
    /* Progress: told, and a stop. */
    CHECK_REASON(deviva_reader_set_progress(r, count_progress, &calls), DEVIVA_OK);
    memset(&options, 0, sizeof options);
    options.select = select;
    /* A count of 1 leaves out the pattern without a match. The run can then answer DEVIVA_OK, with
       two results. */
    options.select_count = 1;
    CHECK_REASON(deviva_reader_test_all(r, &options, &results, &count), DEVIVA_OK);
    CHECK(calls > 0 && count == 2);
    deviva_free(results);
    CHECK_REASON(deviva_reader_set_progress(r, stop_at_once, &calls), DEVIVA_OK);
    /* The counter still holds the calls of the run before, so it is cleared for the check below to
       speak of the stopped run alone. */
    calls = 0;
    CHECK_REASON(deviva_reader_test_all(r, NULL, NULL, NULL), DEVIVA_STOPPED);
    CHECK(calls >= 1);
    /* Null takes the callback away. That the next run completes shows that a stop ends one run and
       does not close the reader. */
    CHECK_REASON(deviva_reader_set_progress(r, NULL, NULL), DEVIVA_OK);
    /* The count can be had without the results. */
    CHECK_REASON(deviva_reader_test_all(r, &options, NULL, &count), DEVIVA_OK);
    CHECK(count == 2);
#if defined(_WIN32)
    CHECK_REASON(deviva_reader_set_links(r, 1), DEVIVA_LINKS_UNSUPPORTED);
#else
    CHECK_REASON(deviva_reader_set_links(r, 1), DEVIVA_OK);
#endif
    /* Switching links off is accepted on both kinds of platform, even where switching them on is
       not. */
    CHECK_REASON(deviva_reader_set_links(r, 0), DEVIVA_OK);
    deviva_reader_free(r);
}

/* A read callback yielding a text in pieces of three bytes, or failing. */
struct pieces {
    const char* text;
    /* Bytes already handed out; it never passes the length of the text. */
    size_t at;
    /* When nonzero, the first piece is still delivered and the next call fails, so the failure
       falls in the middle of the entry. */
    int fail;
};

/* Answers the number of bytes given, 0 at the end and -1 for a failure. "streamed text" is 13
   bytes and arrives as 3, 3, 3, 3, 1 and then 0, which makes the writer cope with short reads that
   are not the end. */
static int64_t read_pieces(void* context, void* buffer, size_t n) {
    struct pieces* p = (struct pieces*)context;
    size_t left = strlen(p->text) - p->at;
    size_t take = left < 3 ? left : 3;
    if (p->fail && p->at > 0)
        return -1;
    if (take > n)
        take = n;
    memcpy(buffer, p->text + p->at, take);
    p->at += take;
    return (int64_t)take;
}

static void test_writing(void) {
    deviva_writer* w = NULL;
    deviva_file_to_add files[3];
    deviva_entry_result* results = NULL;
    /* Year, month, day, hour, minute, second. The second is even because a DOS time keeps steps of
       two; python compares the whole time below. */
    deviva_date_time folder_time = {2021, 2, 3, 4, 5, 6};
    struct pieces pieces = {"streamed text", 0, 0};
    /* Must hold at least the 65536 bytes passed below. A zip name length has 16 bits, so 65535 is
       the longest name and this is one more. */
    char long_name[70000];
    size_t count = 0;
    CHECK(write_file(at("src-" ODD ".txt"), "source file", 11) == 0);
    CHECK(py("os.mkdir(os.path.join(d, 'srcdir'))") == 0);
    CHECK_REASON(deviva_writer_open(at("new-" ODD ".zip"), DEVIVA_CREATE, 0, &w), DEVIVA_OK);
    CHECK(deviva_writer_is_open(w) && strcmp(deviva_writer_path(w), at("new-" ODD ".zip")) == 0);
    CHECK_REASON(deviva_writer_set_compression(w, 9), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_bytes(w, "alpha", 5, "a.txt", DEVIVA_STRLEN), DEVIVA_OK);
    /* The mode is a full Unix one: 0100000 marks a regular file and 0640 gives its rights. python
       finds it in the upper 16 bits of the external attributes. */
    CHECK_REASON(
        deviva_writer_add_bytes_as(w, "z\0e\0r\0o", 7, "zeros.bin", 9, 1700000000, 0100640),
        DEVIVA_OK);
    /* Without a name the entry takes the file name of its source, with the folder left out. */
    CHECK_REASON(deviva_writer_add_file(w, at("src-" ODD ".txt"), NULL, 0), DEVIVA_OK);
    CHECK_REASON(
        deviva_writer_add_file_as(w, at("src-" ODD ".txt"), "as.txt", 6, 1600000000, 0100755),
        DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_default_compression(w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_stream(w, read_pieces, &pieces, "stream.txt", 10), DEVIVA_OK);
    /* The name is given without a slash and stored as "folder/", the form that marks a folder
       entry. "from-dir/" below already has its slash and gets no second one. */
    CHECK_REASON(deviva_writer_add_folder(w, "folder", 6, &folder_time), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_folder_from(w, at("srcdir"), "from-dir/", 9), DEVIVA_OK);
    /* Odd bytes in a name: no UTF-8, stored as given, bit 11 clear. */
    CHECK_REASON(deviva_writer_add_bytes(w, "odd", 3, "caf\xe9.txt", 8), DEVIVA_OK);
    files[0].path = at("src-" ODD ".txt");
    files[0].name = "list/one.txt";
    files[0].name_length = DEVIVA_STRLEN;
    files[1].path = at("missing.txt");
    files[1].name = "list/missing.txt";
    files[1].name_length = DEVIVA_STRLEN;
    /* No name again, so this adds a second entry named like the source file. The writer was not
       told to replace, and python's listing below expects that name twice. */
    files[2].path = at("src-" ODD ".txt");
    files[2].name = NULL;
    files[2].name_length = 0;
    CHECK_REASON(deviva_writer_add_files(w, files, 3, &results, &count), DEVIVA_SOURCE_MISSING);
    /* The missing file in the middle has its own result and does not keep the third file from
       being added. */
    CHECK(count == 3 && results[0].reason == DEVIVA_OK &&
          results[1].reason == DEVIVA_SOURCE_MISSING && results[2].reason == DEVIVA_OK);
    CHECK(count == 3 && strcmp(results[2].name, "src-" ODD ".txt") == 0 &&
          strcmp(results[1].path, at("missing.txt")) == 0);
    deviva_free(results);
    /* Refusals, the archive untouched by them. */
    memset(long_name, 'n', sizeof long_name);
    CHECK_REASON(deviva_writer_add_bytes(w, "x", 1, "", 0), DEVIVA_EMPTY_NAME);
    CHECK_REASON(deviva_writer_add_bytes(w, "x", 1, "a\0b", 3), DEVIVA_NAME_HOLDS_ZERO);
    CHECK_REASON(deviva_writer_add_bytes(w, "x", 1, long_name, 65536), DEVIVA_NAME_TOO_LONG);
    /* No content pointer at all is refused. */
    CHECK_REASON(deviva_writer_add_bytes(w, NULL, 0, "empty", 5), DEVIVA_EMPTY_CONTENT);
    CHECK_REASON(deviva_writer_add_file(w, at("missing.txt"), "m", 1), DEVIVA_SOURCE_MISSING);
    CHECK_REASON(deviva_writer_add_file(w, at("srcdir"), "m", 1), DEVIVA_SOURCE_NOT_REGULAR);
    CHECK_REASON(deviva_writer_add_folder_from(w, at("missing"), "m/", 2), DEVIVA_SOURCE_MISSING);
    /* These four bytes are the signature of a zip's end record. Readers search for it backwards
       from the end of the file and could take such a comment for the record itself. */
    CHECK_REASON(deviva_writer_set_comment(w, "PK\5\6", 4), DEVIVA_UNSTORABLE_COMMENT);
    /* A zero byte is allowed in a comment, unlike in a name; the length of 11 counts it. */
    CHECK_REASON(deviva_writer_set_comment(w, "the\0comment", 11), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_entry_comment(w, "a.txt", 5, "about a", 7), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_entry_comment(w, "nope", 4, "c", 1), DEVIVA_NO_SUCH_ENTRY);
    /* Removal does not find an entry added through this same writer, although setting its comment
       just did. a.txt therefore stays, as the listing below expects. */
    CHECK_REASON(deviva_writer_remove_entry(w, "a.txt", 5), DEVIVA_NO_SUCH_ENTRY);
    CHECK_REASON(deviva_writer_close(w), DEVIVA_OK);
    CHECK(!deviva_writer_is_open(w));
    CHECK_REASON(deviva_writer_add_bytes(w, "x", 1, "late", 4), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_close(w), DEVIVA_CLOSED);
    deviva_writer_free(w);
    /* What python's zipfile and unzip read in it. */
    CHECK(py("z = zipfile.ZipFile(os.path.join(d, 'new-" ODD_PY ".zip'))\n"
             "assert z.testzip() is None\n"
             "n = [i.orig_filename for i in z.infolist()]\n"
             "assert n == ['a.txt', 'zeros.bin', 'src-" ODD_PY ".txt', 'as.txt', 'stream.txt',"
             " 'folder/', 'from-dir/', 'caf\\u0398.txt', 'list/one.txt', 'src-" ODD_PY ".txt'], n\n"
             "i = z.infolist()\n"
             "assert z.read('a.txt') == b'alpha' and i[0].comment == b'about a'\n"
             "assert z.read('zeros.bin') == b'z\\0e\\0r\\0o' and i[1].external_attr >> 16 == "
             "0o100640\n"
             "assert z.read('stream.txt') == b'streamed text'\n"
             "assert z.read('as.txt') == b'source file' and i[3].external_attr >> 16 == 0o100755\n"
             "assert i[5].date_time == (2021, 2, 3, 4, 5, 6) and i[5].is_dir()\n"
             "assert i[2].flag_bits & 0x800 and not i[7].flag_bits & 0x800\n"
             "assert i[7].filename.encode('cp437') == b'caf\\xe9.txt'\n"
             "assert z.comment == b'the\\0comment'") == 0);
    {
        /* unzip -t tests the entries without writing files, and -qq keeps it quiet. Its status is
           0 when it finds no error. */
        char command[1200];
        snprintf(command, sizeof command, "'%s' -tqq '%s'", DEVIVA_TEST_UNZIP,
                 at("new-" ODD ".zip"));
        CHECK(host_shell(command) == 0);
    }
}

static void test_writer_modes(void) {
    deviva_writer* w = NULL;
    deviva_reader* r = NULL;
    void* data = NULL;
    size_t size = 0;
    void* again = NULL;
    size_t again_size = 0;
    int calls = 0;
    struct pieces failing = {"fails after three bytes", 0, 1};
    /* Abandoned: nothing left at the path. */
    CHECK_REASON(deviva_writer_open(at("gone.zip"), DEVIVA_CREATE, 0, &w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_bytes(w, "x", 1, "x", 1), DEVIVA_OK);
    CHECK_REASON(deviva_writer_abandon(w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_abandon(w), DEVIVA_CLOSED);
    deviva_writer_free(w);
    CHECK(!path_exists(at("gone.zip")));
    /* Freed while open: finished as close() finishes it. */
    CHECK_REASON(deviva_writer_open(at("freed.zip"), DEVIVA_CREATE, 4096, &w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_bytes(w, "kept", 4, "kept.txt", 8), DEVIVA_OK);
    /* Freeing gives back no reason, so whether the archive was finished shows only in reading it,
       which python does next. */
    deviva_writer_free(w);
    CHECK(py("assert zipfile.ZipFile(os.path.join(d, 'freed.zip')).read('kept.txt') == b'kept'") ==
          0);
    /* Refused opens. */
    CHECK_REASON(deviva_writer_open(at("missing.zip"), DEVIVA_ADD_IN_ZIP, 0, &w),
                 DEVIVA_NOT_AN_ARCHIVE);
    /* As with readers, a refused open still gives a handle that has to be freed. */
    CHECK(w != NULL && !deviva_writer_is_open(w));
    deviva_writer_free(w);
    CHECK_REASON(deviva_writer_open(root, DEVIVA_CREATE, 0, &w), DEVIVA_NOT_A_REGULAR_FILE);
    deviva_writer_free(w);
    /* The missing folder shows at the open, where the temporary file is made, and not first at the
       close. */
    CHECK_REASON(deviva_writer_open(at("no-such-folder/x.zip"), DEVIVA_CREATE, 0, &w),
                 DEVIVA_CANNOT_CREATE_TEMPORARY);
    deviva_writer_free(w);
    /* In memory; reproducible, so that two runs give the same bytes. */
    CHECK_REASON(deviva_writer_open_memory(0, &w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_reproducible(w, 1, 1000000000), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_store_if_not_smaller(w, 1), DEVIVA_OK);
    /* Threads and progress are set in this run and not in the second one below. The equal bytes at
       the end thus also show that neither changes the output. */
    CHECK_REASON(deviva_writer_set_threads(w, 2), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_replace(w, 0), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_progress(w, count_progress, &calls), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_bytes(w, "ab", 2, "tiny.txt", 8), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_file(w, at("src-" ODD ".txt"), "file.txt", 8), DEVIVA_OK);
    CHECK(calls > 0);
    CHECK_REASON(deviva_writer_close_memory(w, &data, &size), DEVIVA_OK);
    /* The end record of an empty zip is 22 bytes, so anything with entries must be larger. */
    CHECK(data != NULL && size > 22);
    /* The block was handed over by the first call, so a second one finds the writer closed. The
       block outlives the writer and belongs to the caller, who frees it with deviva_free. */
    CHECK_REASON(deviva_writer_close_memory(w, &again, &again_size), DEVIVA_CLOSED);
    deviva_writer_free(w);
    CHECK_REASON(deviva_reader_open_memory(data, size, &r), DEVIVA_OK);
    CHECK(deviva_reader_count(r) == 2);
    {
        deviva_entry_info info;
        CHECK_REASON(deviva_reader_entry_info(r, "tiny.txt", 8, &info), DEVIVA_OK);
        /* Two bytes do not get smaller by deflating, so tiny.txt is stored, method 0. Its time is
           the fixed one given to deviva_writer_set_reproducible, not that of the clock. */
        CHECK(info.method == 0 && info.unix_time == 1000000000 && info.has_unix_time);
    }
    /* This reader borrows data, so it is freed well before data is. */
    deviva_reader_free(r);
    CHECK_REASON(deviva_writer_open_memory(0, &w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_reproducible(w, 1, 1000000000), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_store_if_not_smaller(w, 1), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_bytes(w, "ab", 2, "tiny.txt", 8), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_file(w, at("src-" ODD ".txt"), "file.txt", 8), DEVIVA_OK);
    CHECK_REASON(deviva_writer_close_memory(w, &again, &again_size), DEVIVA_OK);
    deviva_writer_free(w);
    CHECK(again_size == size && again != NULL && memcmp(again, data, size) == 0);
    CHECK(write_file(at("memory.zip"), data, size) == 0);
    CHECK(py("z = zipfile.ZipFile(os.path.join(d, 'memory.zip'))\n"
             "assert z.read('file.txt') == b'source file' and z.testzip() is None") == 0);
    deviva_free(data);
    deviva_free(again);
    /* A stream whose reads fail. */
    CHECK_REASON(deviva_writer_open_memory(0, &w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_stream(w, read_pieces, &failing, "failed.txt", 10),
                 DEVIVA_SOURCE_READ_FAILED);
    /* No callback is treated like one that fails. */
    CHECK_REASON(deviva_writer_add_stream(w, NULL, NULL, "none.txt", 8), DEVIVA_SOURCE_READ_FAILED);
    deviva_writer_free(w);
    /* A progress that stops abandons the archive. */
    CHECK_REASON(deviva_writer_open(at("stopped.zip"), DEVIVA_CREATE, 0, &w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_progress(w, stop_at_once, &calls), DEVIVA_OK);
    CHECK_REASON(deviva_writer_add_file(w, at("src-" ODD ".txt"), "s", 1), DEVIVA_STOPPED);
    /* The stop closes the writer by itself. No close or abandon is needed, just the free. */
    CHECK(!deviva_writer_is_open(w));
    deviva_writer_free(w);
    CHECK(!path_exists(at("stopped.zip")));
#if defined(_WIN32)
    CHECK_REASON(deviva_writer_open_memory(0, &w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_store_links(w, 1), DEVIVA_LINKS_UNSUPPORTED);
    deviva_writer_free(w);
#else
    CHECK_REASON(deviva_writer_open_memory(0, &w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_set_store_links(w, 1), DEVIVA_OK);
    deviva_writer_free(w);
#endif
}

/* A caller's sink: a growing block, seekable or not; writes fail once
   fail_after bytes are in. */
struct memory_sink {
    char bytes[65536];
    /* size is the furthest byte written, position the place of the next write, which a seek may
       move back. fail_after is the limit beyond which a write fails. */
    size_t size, position, fail_after;
    int seekable;
};

/* A write is taken whole or not at all. With fail_after at 10 and position at 8, a write of 4
   bytes would end at 12 and is refused, leaving the block unchanged. */
static int sink_write(void* context, const void* data, size_t n) {
    struct memory_sink* s = (struct memory_sink*)context;
    if (s->position + n > sizeof s->bytes || s->position + n > s->fail_after)
        return 0;
    memcpy(s->bytes + s->position, data, n);
    s->position += n;
    /* After a seek back, position lies below size, and rewriting earlier bytes must not shorten
       the block. */
    if (s->position > s->size)
        s->size = s->position;
    return 1;
}

static int sink_can_seek(void* context) {
    return ((struct memory_sink*)context)->seekable;
}

static int sink_seek(void* context, uint64_t offset) {
    struct memory_sink* s = (struct memory_sink*)context;
    /* Seeking to the very end is allowed, so a writer can go back to patch a header and then
       continue where it was. */
    if (offset > s->size)
        return 0;
    s->position = (size_t)offset;
    return 1;
}

static void test_sinks(void) {
    /* Static keeps more than 64 KiB off the stack. It also means that the state survives between
       uses, so it is cleared before each one. */
    static struct memory_sink s;
    deviva_sink sink;
    deviva_writer* w = NULL;
    int seekable;
    sink.context = &s;
    sink.write = sink_write;
    sink.can_seek = sink_can_seek;
    sink.seek = sink_seek;
    /* With a seekable sink the writer can go back and fill in the sizes in the local header. A
       forward one needs them after the data, which bit 3 of the flags, value 8, announces. The
       python check below expects exactly that difference. */
    for (seekable = 0; seekable <= 1; ++seekable) {
        memset(&s, 0, sizeof s);
        s.seekable = seekable;
        /* The clearing above set this to 0, at which any write of a byte or more would fail. */
        s.fail_after = (size_t)-1;
        CHECK_REASON(deviva_writer_open_sink(&sink, 0, &w), DEVIVA_OK);
        CHECK_REASON(deviva_writer_add_bytes(w, "through a sink", 14, "sink.txt", 8), DEVIVA_OK);
        CHECK_REASON(deviva_writer_close(w), DEVIVA_OK);
        deviva_writer_free(w);
        CHECK(write_file(at(seekable ? "sink-seek.zip" : "sink-forward.zip"), s.bytes, s.size) ==
              0);
    }
    CHECK(py("for n, bit in (('sink-seek.zip', 0), ('sink-forward.zip', 8)):\n"
             "    z = zipfile.ZipFile(os.path.join(d, n))\n"
             "    assert z.read('sink.txt') == b'through a sink'\n"
             "    assert (z.infolist()[0].flag_bits & 8) == bit, n") == 0);
    /* A sink whose writes fail: the archive cannot be finished. */
    memset(&s, 0, sizeof s);
    s.seekable = 1;
    /* A local header alone takes 30 bytes, so not even the first one fits. */
    s.fail_after = 10;
    CHECK_REASON(deviva_writer_open_sink(&sink, 0, &w), DEVIVA_OK);
    /* Adding still answers DEVIVA_OK although the sink cannot take the bytes. The failure comes
       out at the close, so a caller has to check the answer of that call. */
    CHECK_REASON(deviva_writer_add_bytes(w, "more than ten bytes", 19, "f.txt", 5), DEVIVA_OK);
    CHECK_REASON(deviva_writer_close(w), DEVIVA_COMMIT_FAILED);
    deviva_writer_free(w);
}

static void test_edits(void) {
    deviva_writer* w = NULL;
    deviva_reader* other = NULL;
    CHECK(py("import shutil\n"
             "shutil.copy(os.path.join(d, 'made.zip'), os.path.join(d, 'edit-" ODD_PY ".zip'))\n"
             "z = zipfile.ZipFile(os.path.join(d, 'other.zip'), 'w')\n"
             "z.writestr('x.txt', b'from the other archive')\n"
             "z.close()") == 0);
    /* This reader is the source of the copies and is kept open until the writer has been closed. */
    CHECK_REASON(deviva_reader_open(at("other.zip"), &other), DEVIVA_OK);
    CHECK_REASON(deviva_writer_open(at("edit-" ODD ".zip"), DEVIVA_ADD_IN_ZIP, 0, &w), DEVIVA_OK);
    CHECK_REASON(deviva_writer_remove_entry(w, "hello.txt", 9), DEVIVA_OK);
    CHECK_REASON(deviva_writer_remove_entry(w, "hello.txt", 9), DEVIVA_NO_SUCH_ENTRY);
    CHECK_REASON(deviva_writer_remove_entry_at(w, 99), DEVIVA_NO_SUCH_ENTRY);
    /* Positions stay those of the archive as opened. hello.txt at 0 is gone, yet 4 is still
       ../evil.txt, 3 below is dir/inner.txt and 2 is dir/. */
    CHECK_REASON(deviva_writer_remove_entry_at(w, 4), DEVIVA_OK);
    CHECK_REASON(deviva_writer_rename_entry(w, "zero.bin", 8, "renamed.bin", 11), DEVIVA_OK);
    CHECK_REASON(deviva_writer_rename_entry_at(w, 3, "dir/other.txt", 13), DEVIVA_OK);
    /* The name was taken just above by the renamed zero.bin, so new names count at once when a
       clash is looked for. */
    CHECK_REASON(deviva_writer_rename_entry_at(w, 2, "renamed.bin", 11), DEVIVA_NAME_TAKEN);
    CHECK_REASON(deviva_writer_rename_entry(w, "dir/", 4, "", 0), DEVIVA_EMPTY_NAME);
    CHECK_REASON(deviva_writer_copy_entry_from(w, other, "x.txt", 5, "copied.txt", 10), DEVIVA_OK);
    /* Without a new name the copy keeps its own, x.txt. */
    CHECK_REASON(deviva_writer_copy_entry_at_from(w, other, 0, NULL, 0), DEVIVA_OK);
    CHECK_REASON(deviva_writer_copy_entry_at_from(w, other, 1, NULL, 0), DEVIVA_NO_SUCH_ENTRY);
    CHECK_REASON(deviva_writer_copy_entry_from(w, other, "nope", 4, NULL, 0), DEVIVA_NO_SUCH_ENTRY);
    CHECK_REASON(deviva_writer_copy_entry_from(w, NULL, "x.txt", 5, NULL, 0), DEVIVA_CLOSED);
    CHECK_REASON(deviva_writer_set_replace(w, 1), DEVIVA_OK);
    /* With replacing on, this takes the place of the entry just renamed to dir/other.txt. The new
       one goes to the end, behind the copies, as the listing below shows. */
    CHECK_REASON(deviva_writer_add_bytes(w, "new inner", 9, "dir/other.txt", 13), DEVIVA_OK);
    /* The entry is found under its new name. */
    CHECK_REASON(deviva_writer_set_entry_comment(w, "renamed.bin", 11, "moved", 5), DEVIVA_OK);
    CHECK_REASON(deviva_writer_close(w), DEVIVA_OK);
    deviva_writer_free(w);
    deviva_reader_free(other);
    CHECK(py("z = zipfile.ZipFile(os.path.join(d, 'edit-" ODD_PY ".zip'))\n"
             "n = z.namelist()\n"
             "assert n == ['renamed.bin', 'dir/', 'copied.txt', 'x.txt', 'dir/other.txt'], n\n"
             "assert z.read('dir/other.txt') == b'new inner' and z.testzip() is None\n"
             "assert z.read('copied.txt') == b'from the other archive'\n"
             "assert z.getinfo('renamed.bin').comment == b'moved'\n"
             "assert z.comment == b'archive comment'") == 0);
}

/* An entry stored as Windows tools store names (code page 437, bit 11
   clear): its file takes the UTF-8 name. */
static void test_names_in_code_page_437(void) {
    deviva_writer* w = NULL;
    deviva_reader* r = NULL;
    const char* name = NULL;
    size_t length = 0;
    CHECK_REASON(deviva_writer_open(at("cp437.zip"), DEVIVA_CREATE, 0, &w), DEVIVA_OK);
    /* The literal is split because a hex escape takes in all hex digits that follow, and the b and
       e of "ber" are such digits. The name is 1 + 7 = 8 bytes. */
    CHECK_REASON(deviva_writer_add_bytes(w, "umlaut", 6,
                                         "\x81"
                                         "ber.txt",
                                         8),
                 DEVIVA_OK);
    CHECK_REASON(deviva_writer_close(w), DEVIVA_OK);
    deviva_writer_free(w);
    CHECK_REASON(deviva_reader_open(at("cp437.zip"), &r), DEVIVA_OK);
    CHECK_REASON(deviva_reader_name_at(r, 0, &name, &length), DEVIVA_OK);
    /* The name comes back as the stored bytes, with no conversion. Calls that look an entry up
       take the same bytes, as the extraction below does. */
    CHECK(length == 8 && memcmp(name,
                                "\x81"
                                "ber.txt",
                                8) == 0);
    CHECK_REASON(deviva_reader_extract(r,
                                       "\x81"
                                       "ber.txt",
                                       8, at("cp437"), 0, NULL, NULL),
                 DEVIVA_OK);
    deviva_reader_free(r);
    /* Byte 0x81 is u with two dots in code page 437, U+00FC, which is c3 bc in UTF-8. */
    CHECK(path_exists(at("cp437/\xc3\xbc"
                         "ber.txt")));
    CHECK(py("assert os.listdir(os.path.join(d, 'cp437')) == ['\\u00fcber.txt']") == 0);
}

int main(int argc, char** argv) {
    /* Without an argument any code page will do. With one, the run ends at once if the process has
       another, since its results would not speak for the page that was asked for. */
    if (argc > 1 && ansi_code_page() != (unsigned)atoi(argv[1])) {
        printf("the process's ANSI code page is %u, not %s\n", ansi_code_page(), argv[1]);
        return 1;
    }
    /* root must be filled before anything calls at() or py(), which build their paths from it. */
    if (make_temp_dir(root, sizeof root) != 0) {
        printf("cannot make a temporary folder\n");
        return 1;
    }
    /* Comes first: the tests of listing, opening, sources, reading, extraction and edits all open
       or copy made.zip. */
    make_fixture();
    test_version_and_reasons();
    test_null_handles();
    test_listing_and_details();
    test_opening();
    test_sources();
    test_reading();
    test_damaged_entries();
    test_extraction();
    /* Must run before test_writer_modes, which adds the source file that is written here. */
    test_writing();
    test_writer_modes();
    test_sinks();
    test_edits();
    test_names_in_code_page_437();
    {
        char command[700];
        snprintf(command, sizeof command, "rm -rf '%s'", root);
        /* Whether the removal worked is not counted as a check. */
        host_shell(command);
    }
    printf("%d passed, %d failed\n", passed, failed);
    /* The exit status lets a test runner see the failure without reading the output. */
    return failed == 0 ? 0 : 1;
}
