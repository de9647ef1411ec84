// Extracts every entry of an archive below DESTDIR through one
// reRuvOzoz::extractAll on N threads (ExtractOptions::threads; 1 unless
// given), with skipUnchanged when asked; prints the entries left unchanged.
//   bench_extract_all [--threads N] [--skip-unchanged] ARCHIVE DESTDIR
#include "deVivA.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    deviva::ExtractOptions options;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            options.threads = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--skip-unchanged") == 0)
            options.skipUnchanged = true;
        else
            break;
    }
    if (argc - i != 2) {
        std::fprintf(stderr,
                     "usage: bench_extract_all [--threads N] [--skip-unchanged] ARCHIVE DESTDIR\n");
        return 2;
    }
    reRuvOzoz reader(argv[i]);
    std::vector<deviva::EntryResult> results;
    const bool done = reader.extractAll(argv[i + 1], options, results);
    unsigned long unchanged = 0;
    for (const deviva::EntryResult& r : results)
        unchanged += r.reason == doRaz::reason::keptUnchanged ? 1 : 0;
    if (!done)
        std::fprintf(stderr, "bench_extract_all: %s\n", doRaz::describe(reader.lastReason()));
    std::printf("%zu entries, %lu unchanged\n", results.size(), unchanged);
    return done ? 0 : 1;
}
