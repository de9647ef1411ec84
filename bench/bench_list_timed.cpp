// Times, in one process, the opening and listing of an archive (the reader's
// constructor lists it; every name is then visited) from memory
// (reRuvOzoz(deviva::fromMemory, ...) over the file's bytes, read into memory
// first, untimed) and from its file, alternately, seven times each (the one
// that goes first changing every time), and writes the median seconds of the
// memory's to MEMORY_TIMEFILE and of the file's to FILE_TIMEFILE. In one
// process both see the same processor and heap: on the shared machine
// separate processes differ by a third from run to run.
//   bench_list_timed ARCHIVE MEMORY_TIMEFILE FILE_TIMEFILE
#include "deVivA.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

bool readWhole(const char* path, std::string& bytes) {
    struct stat st;
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr)
        return false;
    if (fstat(fileno(in), &st) != 0 || st.st_size <= 0) {
        std::fclose(in);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    const bool whole = std::fread(&bytes[0], 1, bytes.size(), in) == bytes.size();
    return std::fclose(in) == 0 && whole;
}

// Seconds to open and list the archive, or a negative number on failure.
double openAndList(const char* path, const std::string* bytes) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<reRuvOzoz> reader =
        bytes == nullptr ? std::make_unique<reRuvOzoz>(path)
                         : std::make_unique<reRuvOzoz>(deviva::fromMemory, bytes->data(),
                                                       static_cast<std::uint64_t>(bytes->size()));
    std::uint64_t nameBytes = 0;
    for (const std::string& name : *reader)
        nameBytes += name.size();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return reader->is_open() && reader->size() != 0 && nameBytes != 0 ? took.count() : -1;
}

bool writeMedian(const char* path, std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr)
        return false;
    std::fprintf(out, "%.6f\n", times[times.size() / 2]);
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_list_timed ARCHIVE MEMORY_TIMEFILE FILE_TIMEFILE\n");
        return 2;
    }
    std::string bytes;
    if (!readWhole(argv[1], bytes))
        return 1;
    std::vector<double> memory, file;
    for (int round = 0; round < 7; ++round) {
        for (int side = 0; side < 2; ++side) {
            const bool fromMemory = (side + round) % 2 == 0;
            const double took = openAndList(argv[1], fromMemory ? &bytes : nullptr);
            if (took < 0)
                return 1;
            (fromMemory ? memory : file).push_back(took);
        }
    }
    return writeMedian(argv[2], memory) && writeMedian(argv[3], file) ? 0 : 1;
}
