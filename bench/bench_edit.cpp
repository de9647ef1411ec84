// Edits an archive in place through duVovOrara's addInZip mode: replaces the
// entries named NAME with one of SIZE bytes (setReplace, then stringToZip), or
// removes them (removeEntry); close() lays the archive out anew.
//   bench_edit replace ARCHIVE NAME SIZE
//   bench_edit remove ARCHIVE NAME
#include "deVivA.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (!(what == "replace" && argc == 5) && !(what == "remove" && argc == 4)) {
        std::fprintf(stderr, "usage: bench_edit replace ARCHIVE NAME SIZE | remove ARCHIVE NAME\n");
        return 2;
    }
    duVovOrara writer(argv[2], duVovOrara::addInZip);
    bool done = false;
    if (what == "replace") {
        std::string content;
        const std::size_t size = std::strtoull(argv[4], nullptr, 10);
        while (content.size() < size)
            content += "the replaced entry, line " + std::to_string(content.size()) + '\n';
        content.resize(size);
        writer.setReplace(true);
        done = writer.stringToZip(content, argv[3]);
    } else {
        done = writer.removeEntry(argv[3]);
    }
    if (!done) {
        std::fprintf(stderr, "bench_edit: cannot %s %s: %s\n", what.c_str(), argv[3],
                     doRaz::describe(writer.lastReason()));
        static_cast<void>(writer.abandon());
        return 1;
    }
    return writer.close() ? 0 : 1;
}
