// Unpacks every file entry of an archive, one copyFromZip by name each, keeping
// paths below DESTDIR (directory entries are made on the way, not copied).
//   bench_unpack ARCHIVE DESTDIR
#include "deVivA.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_unpack ARCHIVE DESTDIR\n");
        return 2;
    }
    reRuvOzoz reader(argv[1]);
    if (!reader.is_open())
        return 1;
    std::string outPath;
    unsigned long failed = 0;
    for (const std::string& name : reader) {
        if (!name.empty() && name.back() == '/')
            continue;
        if (!reader.copyFromZip(name, argv[2], true, true, true, outPath))
            ++failed;
    }
    if (failed != 0)
        std::fprintf(stderr, "bench_unpack: %lu entries failed\n", failed);
    return failed == 0 ? 0 : 1;
}
