// Writes the seeded input files of the benchmarks: one large file of mixed
// content (blocks of text and blocks of random bytes), or a tree of small text
// files in nested folders. The same seed always gives the same bytes.
//   make_corpus big PATH BYTES SEED
//   make_corpus tree DIR FILES SEED
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

const char* const vocabulary[] = {
    "archive", "entry",  "central", "directory", "deflate", "inflate", "header", "local",
    "name",    "time",   "size",    "offset",    "window",  "block",   "stream", "buffer",
    "the",     "of",     "and",     "to",        "a",       "in",      "is",     "that",
    "file",    "folder", "record",  "signature", "length",  "method",  "level",  "crc",
};

// Appends about n bytes of lines of random words and numbers.
void appendText(std::string& out, std::size_t n, std::mt19937_64& gen) {
    const std::size_t end = out.size() + n;
    while (out.size() < end) {
        const std::uint64_t r = gen();
        out += vocabulary[r % 32];
        out += (r >> 8) % 11 == 0 ? '\n' : ' ';
        if ((r >> 16) % 7 == 0)
            out += std::to_string((r >> 24) % 100000) + ' ';
    }
    out.resize(end);
}

void appendRandom(std::string& out, std::size_t n, std::mt19937_64& gen) {
    const std::size_t start = out.size();
    out.resize(start + n);
    for (std::size_t i = start; i < out.size(); i += 8) {
        const std::uint64_t r = gen();
        for (std::size_t k = 0; k < 8 && i + k < out.size(); ++k)
            out[i + k] = static_cast<char>(r >> (8 * k));
    }
}

bool writeAll(const std::string& path, const std::string& bytes, bool append) {
    std::FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// 64 KiB blocks, about a third of them random: deflate at level 6 saves
// about 45% of the whole.
int makeBig(const std::string& path, std::uint64_t size, std::uint64_t seed) {
    constexpr std::size_t block = 64 * 1024;
    std::mt19937_64 gen(seed);
    std::string piece;
    bool append = false;
    for (std::uint64_t done = 0; done < size;) {
        piece.clear();
        while (piece.size() < 16 * block && done + piece.size() < size) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(block, size - done - piece.size()));
            if (gen() % 100 < 33)
                appendRandom(piece, n, gen);
            else
                appendText(piece, n, gen);
        }
        if (!writeAll(path, piece, append))
            return 1;
        append = true;
        done += piece.size();
    }
    return 0;
}

// FILES text files of 1 to 8 KiB in DIR/dNN/dNN/, 100 to a folder.
int makeTree(const std::string& dir, std::uint64_t files, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    ::mkdir(dir.c_str(), 0777);
    std::string bytes;
    for (std::uint64_t i = 0; i < files; ++i) {
        char sub[64];
        std::snprintf(sub, sizeof sub, "/d%02u", static_cast<unsigned>(i / 1000));
        const std::string top = dir + sub;
        std::snprintf(sub, sizeof sub, "/d%02u", static_cast<unsigned>(i / 100 % 10));
        const std::string leaf = top + sub;
        if (i % 100 == 0) {
            ::mkdir(top.c_str(), 0777);
            ::mkdir(leaf.c_str(), 0777);
        }
        std::snprintf(sub, sizeof sub, "/f%05u.txt", static_cast<unsigned>(i));
        bytes.clear();
        appendText(bytes, 1024 + gen() % (7 * 1024 + 1), gen);
        if (!writeAll(leaf + sub, bytes, false))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5) {
        const std::string what = argv[1];
        const std::uint64_t n = std::strtoull(argv[3], nullptr, 10);
        const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
        if (what == "big")
            return makeBig(argv[2], n, seed);
        if (what == "tree")
            return makeTree(argv[2], n, seed);
    }
    std::fprintf(stderr, "usage: make_corpus big PATH BYTES SEED | tree DIR FILES SEED\n");
    return 2;
}
