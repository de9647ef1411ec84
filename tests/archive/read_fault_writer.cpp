// Writes an archive from files, for read_fault_test.cpp, which runs it with
// read_fault_shim preloaded: prints the answer of each copyToZip and of
// close(), 1 or 0, on one line.
//   read_fault_writer ARCHIVE [SOURCE NAME]...
#include "deVivA.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: read_fault_writer ARCHIVE [SOURCE NAME]...\n");
        return 2;
    }
    duVovOrara writer(argv[1]);
    for (int i = 2; i + 1 < argc; i += 2)
        std::printf("%d ", writer.copyToZip(argv[i], argv[i + 1]) ? 1 : 0);
    std::printf("%d\n", writer.close() ? 1 : 0);
    return 0;
}
