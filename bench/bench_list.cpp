// Opens an archive with reRuvOzoz (the name list and its index are built by
// the constructor) and prints the number of entries.
//   bench_list ARCHIVE
#include "deVivA.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_list ARCHIVE\n");
        return 2;
    }
    reRuvOzoz reader(argv[1]);
    std::printf("%llu\n", static_cast<unsigned long long>(reader.size()));
    return reader.is_open() ? 0 : 1;
}
