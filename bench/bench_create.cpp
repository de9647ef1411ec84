// Creates an archive from files through duVovOrara::copyToZip at one level,
// with a number of deflate threads (setThreads; default 1).
//   bench_create [--threads N] ARCHIVE LEVEL FILE...
#include "deVivA.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    std::uint64_t threads = 1;
    if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
        threads = std::strtoull(argv[2], nullptr, 10);
        argv += 2;
        argc -= 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_create [--threads N] ARCHIVE LEVEL FILE...\n");
        return 2;
    }
    duVovOrara writer(argv[1]);
    writer.setCompression(std::strtoull(argv[2], nullptr, 10));
    writer.setThreads(threads);
    for (int i = 3; i < argc; ++i) {
        if (!writer.copyToZip(argv[i], "")) {
            std::fprintf(stderr, "bench_create: cannot add %s\n", argv[i]);
            return 1;
        }
    }
    return writer.close() ? 0 : 1;
}
