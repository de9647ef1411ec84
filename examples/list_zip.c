/* list_zip: the C interface in a few lines. Writes an archive of two entries
   at ARCHIVE (a UTF-8 path), then lists it: each entry's size, method and
   name, as unzip -l would.

   usage: list_zip ARCHIVE */
#include <stdio.h>

#include "deVivA_c.h"

/* Says why a call failed; 1 then. */
static int failed(const char* what, int reason) {
    fprintf(stderr, "list_zip: %s: %s\n", what, deviva_describe(reason));
    return 1;
}

int main(int argc, char** argv) {
    deviva_writer* writer = NULL;
    deviva_reader* reader = NULL;
    uint64_t i;
    int reason;
    if (argc != 2) {
        fprintf(stderr, "usage: list_zip ARCHIVE\n");
        return 2;
    }
    if ((deviva_version() >> 16) != DEVIVA_VERSION_MAJOR)
        return failed("version", DEVIVA_CLOSED);

    reason = deviva_writer_open(argv[1], DEVIVA_CREATE, 0, &writer);
    if (reason == DEVIVA_OK)
        reason = deviva_writer_add_bytes(writer, "hello from C\n", 13, "hello.txt", DEVIVA_STRLEN);
    if (reason == DEVIVA_OK)
        reason = deviva_writer_add_bytes(writer, "a\0b", 3, "bytes/zero.bin", DEVIVA_STRLEN);
    if (reason == DEVIVA_OK)
        reason = deviva_writer_close(writer);
    deviva_writer_free(writer);
    if (reason != DEVIVA_OK)
        return failed(argv[1], reason);

    reason = deviva_reader_open(argv[1], &reader);
    if (reason != DEVIVA_OK) {
        deviva_reader_free(reader);
        return failed(argv[1], reason);
    }
    for (i = 0; i < deviva_reader_count(reader); ++i) {
        deviva_entry_info info;
        reason = deviva_reader_entry_at(reader, i, &info);
        if (reason != DEVIVA_OK)
            break;
        printf("%8lu %s %.*s\n", (unsigned long)info.size, info.method == 0 ? "stored" : "deflated",
               (int)info.name_length, info.name);
    }
    deviva_reader_free(reader);
    return reason == DEVIVA_OK ? 0 : failed(argv[1], reason);
}
