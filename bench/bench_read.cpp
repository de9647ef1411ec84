// Reads one entry into memory through reRuvOzoz::readToMemory and prints its
// size.
//   bench_read ARCHIVE NAME
#include "deVivA.h"

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_read ARCHIVE NAME\n");
        return 2;
    }
    reRuvOzoz reader(argv[1]);
    std::string bytes;
    if (!reader.readToMemory(argv[2], UINT64_MAX, bytes)) {
        std::fprintf(stderr, "bench_read: cannot read %s\n", argv[2]);
        return 1;
    }
    std::printf("%zu\n", bytes.size());
    return 0;
}
