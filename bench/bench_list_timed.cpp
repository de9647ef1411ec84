// Times, in the process, the opening and listing of an archive (the reader's
// constructor lists it; every name is then visited) from its file or from
// memory (reRuvOzoz(deviva::fromMemory, ...) over the file's bytes, which are
// read into memory first, untimed), and writes the seconds to TIMEFILE.
//   bench_list_timed file|memory ARCHIVE TIMEFILE
#include "deVivA.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    const std::string from = argc == 4 ? argv[1] : "";
    if (from != "file" && from != "memory") {
        std::fprintf(stderr, "usage: bench_list_timed file|memory ARCHIVE TIMEFILE\n");
        return 2;
    }
    std::string bytes;
    if (from == "memory") {
        std::FILE* in = std::fopen(argv[2], "rb");
        if (in == nullptr)
            return 1;
        char block[1 << 16];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
            bytes.append(block, got);
        if (std::ferror(in) != 0 || std::fclose(in) != 0 || bytes.empty())
            return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<reRuvOzoz> reader =
        from == "file" ? std::make_unique<reRuvOzoz>(argv[2])
                       : std::make_unique<reRuvOzoz>(deviva::fromMemory, bytes.data(),
                                                     static_cast<std::uint64_t>(bytes.size()));
    std::uint64_t nameBytes = 0;
    for (const std::string& name : *reader)
        nameBytes += name.size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!reader->is_open() || reader->size() == 0)
        return 1;
    std::FILE* out = std::fopen(argv[3], "w");
    if (out == nullptr)
        return 1;
    std::fprintf(out, "%.6f\n", took.count());
    std::printf("%llu %llu\n", static_cast<unsigned long long>(reader->size()),
                static_cast<unsigned long long>(nameBytes));
    return std::fclose(out) == 0 ? 0 : 1;
}
