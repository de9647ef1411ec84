// Reads one entry through the pull stream (reRuvOzoz::openEntry, then
// EntryStream::read into one buffer of CHUNK bytes, 256 KiB unless given, until
// the end) and prints its size.
//   bench_stream ARCHIVE NAME [CHUNK]
#include "deVivA.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench_stream ARCHIVE NAME [CHUNK]\n");
        return 2;
    }
    const std::size_t chunk = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 256 * 1024;
    reRuvOzoz reader(argv[1]);
    reRuvOzoz::EntryStream stream;
    if (chunk == 0 || !reader.openEntry(argv[2], stream)) {
        std::fprintf(stderr, "bench_stream: cannot open %s\n", argv[2]);
        return 1;
    }
    std::vector<char> buffer(chunk);
    std::uint64_t total = 0;
    for (;;) {
        const std::int64_t got = stream.read(buffer.data(), buffer.size());
        if (got < 0) {
            std::fprintf(stderr, "bench_stream: cannot read %s: %s\n", argv[2],
                         doRaz::describe(stream.lastReason()));
            return 1;
        }
        if (got == 0)
            break;
        total += static_cast<std::uint64_t>(got);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(total));
    return total == stream.size() ? 0 : 1;
}
