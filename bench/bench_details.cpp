// Opens an archive with reRuvOzoz and reads every entry's details through the
// position lookup; prints the number of entries and their total size.
//   bench_details ARCHIVE
#include "deVivA.h"

#include <cstdint>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_details ARCHIVE\n");
        return 2;
    }
    reRuvOzoz reader(argv[1]);
    reRuvOzoz::EntryInfo entry;
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < reader.size(); ++i) {
        if (!reader.entryAt(i, entry))
            return 1;
        total += entry.size;
    }
    std::printf("%llu %llu\n", static_cast<unsigned long long>(reader.size()),
                static_cast<unsigned long long>(total));
    return reader.is_open() ? 0 : 1;
}
