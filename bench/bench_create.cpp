// Creates an archive from files through duVovOrara::copyToZip at one level.
//   bench_create ARCHIVE LEVEL FILE...
#include "deVivA.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_create ARCHIVE LEVEL FILE...\n");
        return 2;
    }
    duVovOrara writer(argv[1]);
    writer.setCompression(std::strtoull(argv[2], nullptr, 10));
    for (int i = 3; i < argc; ++i) {
        if (!writer.copyToZip(argv[i], "")) {
            std::fprintf(stderr, "bench_create: cannot add %s\n", argv[i]);
            return 1;
        }
    }
    return writer.close() ? 0 : 1;
}
