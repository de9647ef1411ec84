/* Preloaded into extract_one (LD_PRELOAD): a file system that can neither
   rename without replacing nor make hard links, as some FUSE file systems.
   renameat2 answers EINVAL (RENAME_NOREPLACE unsupported), and linkat the
   errno that DEVIVA_LINKAT_ERRNO names: ENOSYS, EPERM or EMLINK. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
              unsigned int flags) {
    (void)olddirfd, (void)oldpath, (void)newdirfd, (void)newpath, (void)flags;
    errno = EINVAL;
    return -1;
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
    (void)olddirfd, (void)oldpath, (void)newdirfd, (void)newpath, (void)flags;
    const char* name = getenv("DEVIVA_LINKAT_ERRNO");
    errno = name == NULL                  ? ENOSYS
            : strcmp(name, "EPERM") == 0  ? EPERM
            : strcmp(name, "EMLINK") == 0 ? EMLINK
                                          : ENOSYS;
    return -1;
}
