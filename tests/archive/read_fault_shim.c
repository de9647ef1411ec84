/* Preloaded into read_fault_writer (LD_PRELOAD): makes the reading of one
   source file go wrong after a number of bytes, as DEVIVA_READ_FAULT says:
   "MODE:BYTES:PATH", MODE one of
     fail    the reads after BYTES fail (the descriptor is replaced by one open
             for writing only, so read() answers EBADF and fread sets the error)
     shrink  the file is cut to BYTES bytes once they are read
     grow    100,000 bytes are appended to the file once BYTES are read
   The library reads through fread, which glibc serves with its own internal
   read, so the shim wraps fread; every other stream passes through.
   DEVIVA_WRITE_FAULT="N" makes the Nth fwrite of the process write nothing
   and fail with ENOSPC, once: a disk that was full for a moment. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

typedef size_t (*freadFunction)(void*, size_t, size_t, FILE*);
typedef size_t (*fwriteFunction)(const void*, size_t, size_t, FILE*);

static size_t delivered; /* bytes of the source read so far */
static int faulted;

/* Whether stream reads the file at path. */
static int readsPath(FILE* stream, const char* path) {
    struct stat a, b;
    return fstat(fileno(stream), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

static void injectFault(const char* mode, const char* path, size_t bytes, FILE* stream) {
    if (strcmp(mode, "fail") == 0) {
        const int unreadable = open("/dev/null", O_WRONLY);
        dup2(unreadable, fileno(stream));
        close(unreadable);
    } else if (strcmp(mode, "shrink") == 0) {
        if (truncate(path, (off_t)bytes) != 0)
            abort();
    } else if (strcmp(mode, "grow") == 0) {
        static char more[100000];
        const int fd = open(path, O_WRONLY | O_APPEND);
        if (fd < 0 || write(fd, more, sizeof more) != (ssize_t)sizeof more)
            abort();
        close(fd);
    } else {
        abort();
    }
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
    static freadFunction real;
    if (real == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "fread");
        memcpy(&real, &symbol, sizeof real); /* ISO C has no cast to a function */
    }
    const char* fault = getenv("DEVIVA_READ_FAULT");
    char mode[16];
    size_t bytes = 0;
    int pathAt = 0;
    if (faulted || fault == NULL || size != 1 ||
        sscanf(fault, "%15[a-z]:%zu:%n", mode, &bytes, &pathAt) != 2 || pathAt == 0 ||
        !readsPath(stream, fault + pathAt))
        return real(buffer, size, count, stream);
    size_t got = 0;
    if (delivered < bytes) {
        const size_t first = count < bytes - delivered ? count : bytes - delivered;
        got = real(buffer, 1, first, stream);
        delivered += got;
        if (got < first || got == count)
            return got;
    }
    faulted = 1;
    injectFault(mode, fault + pathAt, bytes, stream);
    return got + real((char*)buffer + got, 1, count - got, stream);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
    static fwriteFunction real;
    static unsigned long calls;
    if (real == NULL) {
        void* symbol = dlsym(RTLD_NEXT, "fwrite");
        memcpy(&real, &symbol, sizeof real);
    }
    const char* fault = getenv("DEVIVA_WRITE_FAULT");
    if (fault != NULL && ++calls == strtoul(fault, NULL, 10)) {
        errno = ENOSPC;
        return 0;
    }
    return real(buffer, size, count, stream);
}
