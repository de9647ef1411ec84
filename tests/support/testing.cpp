// The portable half of the test helpers: files, listings, quoting and python
// fixtures. testing_posix.cpp and testing_win32.cpp hold the platform's half.
#include "support/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace testing_support {

// Builds fixture data and reads results back, mostly through the standard library. pythonZip ties
// the helpers together: it saves a script with writeFile, quotes the arguments and hands the
// command to run. Failures surface differently: writeFile throws, statOf and pythonZip record a
// test failure and return, and readFile gives an empty string for a file it cannot open.
std::string pseudoRandom(std::size_t n, std::uint32_t seed) {
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string listTree(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        names.push_back(fs::relative(it->path(), dir).generic_string() +
                        (it->is_directory() ? "/" : ""));
    // Directory iteration has no fixed order, so only the sorted listing can be compared with a
    // literal.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const auto& n : names)
        joined += n + "\n";
    return joined;
}

struct stat statOf(const std::string& path) {
    // Zeroed first, so after a failed stat the caller gets zeros, not garbage.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        ADD_FAILURE() << "stat " << path << " failed";
    return st;
}

std::string quote(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds \' and
    // reopens it: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void pythonZip(const std::string& outPath, const std::string& program) {
    const std::string script = outPath + ".py";
    writeFile(script, "import os, sys, time, warnings, "
                      "zipfile\nwarnings.simplefilter('ignore')\nout = sys.argv[1]\n" +
                          program + "\n");
    const int status =
        run(std::string(DEVIVA_TEST_PYTHON) + " " + quote(script) + " " + quote(outPath));
    // Removed before the assertion, which returns from this function on failure. The caller
    // carries on after that return.
    std::remove(script.c_str());
    ASSERT_EQ(status, 0) << "python3 could not make " << outPath << ":\n" << program;
}

} // namespace testing_support
