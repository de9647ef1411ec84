// Heap bytes that an open reader holds beyond its name list: the name index
// (with the minizip handle, whose fixed cost is taken from a one-entry
// archive). Measured as malloc statistics deltas (glibc's mallinfo2).
//   bench_index_memory ARCHIVE SCRATCH_ARCHIVE
#include "deVivA.h"

#include <cstdio>
#include <list>
#include <malloc.h>
#include <string>

namespace {

long long heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

struct Held {
    long long reader; // bytes the open reader holds
    long long list;   // bytes of a copy of its name list
    unsigned long long entries;
};

Held measure(const std::string& archive) {
    const long long before = heapInUse();
    reRuvOzoz reader(archive);
    const long long opened = heapInUse();
    std::list<std::string> names(reader.begin(), reader.end());
    return Held{opened - before, heapInUse() - opened, reader.size()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_index_memory ARCHIVE SCRATCH_ARCHIVE\n");
        return 2;
    }
    {
        duVovOrara writer(argv[2]);
        if (!writer.stringToZip("x", "x") || !writer.close())
            return 1;
    }
    const Held fixed = measure(argv[2]);
    std::remove(argv[2]);
    const Held held = measure(argv[1]);
    if (held.entries == 0)
        return 1;
    const long long index = held.reader - held.list - (fixed.reader - fixed.list);
    std::printf("entries %llu list_bytes %lld index_bytes %lld\n", held.entries, held.list, index);
    return 0;
}
