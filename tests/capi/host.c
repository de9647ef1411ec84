/* The machine's side of the C tests, for POSIX and for Windows under wine. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif
#include "host.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#if defined(_WIN32)

/* wine's entry to the host: runs argv as a host process and waits for it. */
typedef LONG(CDECL* host_spawn_fn)(char* const argv[], int wait);

/* The spawn entry is looked up at run time and kept in a static once found; where ntdll lacks it,
   each call returns -1 without running anything. */
int host_shell(const char* script) {
    static host_spawn_fn spawn;
    /* Writable arrays, because argv holds pointers to non-const char; the script is copied to the
       heap for the same reason. */
    char shell[] = "/bin/sh", flag[] = "-c";
    char* text;
    char* argv[4];
    LONG status;
    if (spawn == NULL) {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        FARPROC entry = ntdll == NULL ? NULL : GetProcAddress(ntdll, "__wine_unix_spawnvp");
        if (entry == NULL)
            return -1;
        spawn = (host_spawn_fn)(void (*)(void))entry;
    }
    text = (char*)malloc(strlen(script) + 1);
    if (text == NULL)
        return -1;
    strcpy(text, script);
    argv[0] = shell;
    argv[1] = flag;
    argv[2] = text;
    argv[3] = NULL;
    /* Flushes every output stream first, so text already printed here comes before what the script
       prints. */
    fflush(NULL);
    status = spawn(argv, 1);
    free(text);
    return status >= 0 && status <= 255 ? (int)status : -1;
}

/* path in UTF-16; null when it does not convert. */
static wchar_t* wide_of(const char* path) {
    /* A length of -1 makes the count include the terminator: an empty path gives 1, invalid UTF-8
       gives 0. */
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, NULL, 0);
    wchar_t* wide;
    if (n <= 0)
        return NULL;
    wide = (wchar_t*)malloc(sizeof(wchar_t) * (size_t)n);
    if (wide != NULL &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, n) != n) {
        free(wide);
        wide = NULL;
    }
    return wide;
}

/* A path that does not convert fails like a file that cannot be opened; free accepts the null. */
static FILE* open_utf8(const char* path, const wchar_t* mode) {
    wchar_t* wide = wide_of(path);
    FILE* f = wide != NULL ? _wfopen(wide, mode) : NULL;
    free(wide);
    return f;
}

int path_exists(const char* path) {
    wchar_t* wide = wide_of(path);
    int found = wide != NULL && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
    free(wide);
    return found;
}

unsigned ansi_code_page(void) {
    return GetACP();
}

int make_temp_dir(char* dir, size_t size) {
    unsigned attempt;
    for (attempt = 0; attempt < 100; ++attempt) {
        snprintf(dir, size, "/tmp/deviva-capi-%lu-%lu-%u", (unsigned long)GetCurrentProcessId(),
                 (unsigned long)GetTickCount(), attempt);
        /* Creation fails on an existing folder, so success means the folder is new; otherwise the
           next attempt number changes the name. */
        if (CreateDirectoryA(dir, NULL))
            return 0;
    }
    return -1;
}

#else

int host_shell(const char* script) {
    int status = system(script);
    /* Exit status 3 arrives as 0x0300: the low seven bits are zero, and the shift gives 3. A shell
       killed by signal 9 has 9 in those bits and gives -1. */
    return status == -1 ? -1 : (status & 0x7f) == 0 ? (status >> 8) & 0xff : -1;
}

static FILE* open_utf8(const char* path, const char* mode) {
    return fopen(path, mode);
}

int path_exists(const char* path) {
    struct stat st;
    /* lstat does not follow links, so a dangling link counts as present. */
    return lstat(path, &st) == 0;
}

unsigned ansi_code_page(void) {
    return 0;
}

int make_temp_dir(char* dir, size_t size) {
    const char* base = getenv("TMPDIR");
    snprintf(dir, size, "%s/deviva-capi-XXXXXX", base != NULL && base[0] == '/' ? base : "/tmp");
    /* mkdtemp fills in the X's within dir itself; a template cut short by size no longer ends in
       six of them and fails. */
    return mkdtemp(dir) != NULL ? 0 : -1;
}

#endif

#if defined(_WIN32)
#define MODE(m) L##m
#else
#define MODE(m) m
#endif

int write_file(const char* path, const void* data, size_t size) {
    FILE* f = open_utf8(path, MODE("wb"));
    int failed;
    if (f == NULL)
        return -1;
    failed = fwrite(data, 1, size, f) != size;
    /* fclose stands first so that it runs even after a short write; buffered bytes may fail only
       here. */
    failed = fclose(f) != 0 || failed;
    return failed ? -1 : 0;
}

int read_file(const char* path, char** data, size_t* size) {
    FILE* f = open_utf8(path, MODE("rb"));
    char* block = NULL;
    size_t used = 0, capacity = 0;
    if (f == NULL)
        return -1;
    for (;;) {
        size_t got;
        /* Capacity grows 0, 4096, 12288, 28672; the extra byte allocated is not counted, leaving
           room for the terminator when the block is full. */
        if (capacity - used < 4096) {
            char* grown = (char*)realloc(block, capacity * 2 + 4096 + 1);
            if (grown == NULL)
                break;
            block = grown;
            capacity = capacity * 2 + 4096;
        }
        got = fread(block + used, 1, capacity - used, f);
        used += got;
        /* Zero bytes means end of file or an error, which ferror tells apart below. An empty file
           still yields a block, with size 0. */
        if (got == 0)
            break;
    }
    if (block == NULL || ferror(f)) {
        fclose(f);
        free(block);
        return -1;
    }
    fclose(f);
    block[used] = '\0';
    *data = block;
    *size = used;
    return 0;
}
