// What both fuzz targets need: a check that aborts with a message, a check
// that an answer is a clean bool, and a per-process temporary root.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fuzz_support {

inline void require(bool ok, const char* what, const std::string& detail = std::string()) {
    if (ok)
        return;
    std::fprintf(stderr, "%s: broken check: %s [%s]\n", program_invocation_short_name, what,
                 detail.c_str());
    std::abort();
}

// A clean bool holds 0 or 1 in its byte.
inline bool checked(bool answer) {
    unsigned char raw;
    std::memcpy(&raw, &answer, 1);
    require(raw <= 1, "answer is not a clean bool");
    return answer;
}

// The per-process root, removed at exit.
struct Root {
    std::string path;
    explicit Root(const char* pattern) {
        std::string name = pattern;
        require(::mkdtemp(name.data()) != nullptr, "mkdtemp");
        path = name;
    }
    ~Root() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace fuzz_support
