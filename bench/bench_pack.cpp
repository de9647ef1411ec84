// Packs a directory tree through duVovOrara::copyToZip at the default level,
// as `zip -r ARCHIVE DIR` does: every regular file, named by its path from
// the parent of DIR, in the order the directory walk meets them.
//   bench_pack ARCHIVE DIR
#include "deVivA.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_pack ARCHIVE DIR\n");
        return 2;
    }
    const fs::path root = fs::path(argv[2]).lexically_normal();
    const fs::path base = root.has_parent_path() ? root.parent_path() : fs::path(".");
    duVovOrara writer(argv[1]);
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file())
            continue;
        const std::string name = item.path().lexically_relative(base).generic_string();
        if (!writer.copyToZip(item.path().string(), name)) {
            std::fprintf(stderr, "bench_pack: cannot add %s\n", name.c_str());
            return 1;
        }
    }
    return writer.close() ? 0 : 1;
}
