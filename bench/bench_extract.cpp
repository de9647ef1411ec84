// Extracts one entry through reRuvOzoz::copyFromZip. Without arguments it does
// nothing, which gives the memory floor of the same process.
//   bench_extract [ARCHIVE NAME DESTDIR]
#include "deVivA.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc == 1)
        return 0;
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_extract [ARCHIVE NAME DESTDIR]\n");
        return 2;
    }
    reRuvOzoz reader(argv[1]);
    std::string outPath;
    if (!reader.copyFromZip(argv[2], argv[3], true, true, true, outPath)) {
        std::fprintf(stderr, "bench_extract: cannot extract %s\n", argv[2]);
        return 1;
    }
    return 0;
}
