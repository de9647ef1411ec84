// Adds files to an existing archive through duVovOrara's addInZip mode, as
// `zip -g ARCHIVE FILE...` does.
//   bench_append ARCHIVE FILE...
#include "deVivA.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_append ARCHIVE FILE...\n");
        return 2;
    }
    duVovOrara writer(argv[1], duVovOrara::addInZip);
    for (int i = 2; i < argc; ++i) {
        if (!writer.copyToZip(argv[i], "")) {
            std::fprintf(stderr, "bench_append: cannot add %s\n", argv[i]);
            return 1;
        }
    }
    return writer.close() ? 0 : 1;
}
