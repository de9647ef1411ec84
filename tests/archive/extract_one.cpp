// Extracts one entry, keeping its path, with both overwrite flags: the program
// whose system calls the replacement tests trace.
//   extract_one ARCHIVE NAME DESTDIR
#include "deVivA.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: extract_one ARCHIVE NAME DESTDIR\n");
        return 2;
    }
    reRuvOzoz reader(argv[1]);
    std::string outPath;
    return reader.copyFromZip(argv[2], argv[3], true, true, true, outPath) ? 0 : 1;
}
