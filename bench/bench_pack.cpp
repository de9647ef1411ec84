// Packs a directory tree at the default level, as `zip -r ARCHIVE DIR` does:
// every regular file, named by its path from the parent of DIR, in the order
// the directory walk meets them. Without --threads through one
// duVovOrara::copyToZip per file; with it, the walk's list goes to one
// filesToZip on N threads (setThreads).
//   bench_pack [--threads N] ARCHIVE DIR
#include "deVivA.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::uint64_t threads = 0; // 0: copyToZip per file
    if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
        threads = std::strtoull(argv[2], nullptr, 10);
        argv += 2;
        argc -= 2;
        if (threads == 0)
            argc = 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_pack [--threads N] ARCHIVE DIR\n");
        return 2;
    }
    const fs::path root = fs::path(argv[2]).lexically_normal();
    const fs::path base = root.has_parent_path() ? root.parent_path() : fs::path(".");
    duVovOrara writer(argv[1]);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file())
            continue;
        std::string name = item.path().lexically_relative(base).generic_string();
        if (threads != 0) {
            files.emplace_back(item.path().string(), std::move(name));
        } else if (!writer.copyToZip(item.path().string(), name)) {
            std::fprintf(stderr, "bench_pack: cannot add %s\n", name.c_str());
            return 1;
        }
    }
    if (threads != 0) {
        writer.setThreads(threads);
        std::vector<deviva::EntryResult> results;
        if (!writer.filesToZip(files, results)) {
            std::fprintf(stderr, "bench_pack: filesToZip: %s\n",
                         doRaz::describe(writer.lastReason()));
            return 1;
        }
    }
    return writer.close() ? 0 : 1;
}
