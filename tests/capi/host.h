/* What the C tests need of the machine: a temporary folder, files read and
   written by UTF-8 paths, and the host's shell, which runs the independent
   producers and checkers (python's zipfile, Info-ZIP zip and unzip). Under
   wine the host's /bin/sh is reached through __wine_unix_spawnvp, and the
   host's /tmp is the same folder on both sides (wine's drive Z:). */
#ifndef DEVIVA_TEST_HOST_H
#define DEVIVA_TEST_HOST_H

#include <stddef.h>

/* Runs script with the host's /bin/sh: its exit status, -1 when it did not
   run. */
int host_shell(const char* script);
/* Makes a new folder below /tmp into dir (size bytes): 0 when done. */
int make_temp_dir(char* dir, size_t size);
/* Writes or reads a whole file by its UTF-8 path: 0 when done. read_file
   hands out a malloc'd block (zero-terminated past its length). */
int write_file(const char* path, const void* data, size_t size);
int read_file(const char* path, char** data, size_t* size);
/* Whether anything is at the UTF-8 path. */
int path_exists(const char* path);
/* The ANSI code page of the process (0 on POSIX). */
unsigned ansi_code_page(void);

#endif
