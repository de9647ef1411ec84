// The tool's tests run the built program: this fixture runs it in a
// temporary folder, captures its streams, and reads archives with python.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/testing.h"

namespace tool_testing {

using namespace testing_support;

// Python lines that define on_terminal(command, both): runs command (a list
// of arguments) with stderr, and with both stdout too, on a pseudo-terminal,
// and answers the bytes that reached it and the exit status.
inline const char* const onTerminalPython = R"(
import os, pty, subprocess
def on_terminal(command, both):
    master, slave = pty.openpty()
    p = subprocess.Popen(command, stdout=slave if both else subprocess.DEVNULL, stderr=slave,
                         stdin=subprocess.DEVNULL)
    os.close(slave)
    data = b''
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    p.wait()
    os.close(master)
    return data, p.returncode
)";

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the tool in dir with the given arguments (and stdin from a file
// holding input), capturing both streams through files in io.
inline Result runTool(const TempDir& dir, const TempDir& io, const std::vector<std::string>& args,
                      const std::string& input) {
    writeFile(io / "in", input);
    std::string command = "cd " + quote(dir.path()) + " && " + quote(DEVIVA_TOOL);
    for (const std::string& arg : args)
        command += " " + quote(arg);
    command += " <" + quote(io / "in") + " >" + quote(io / "out") + " 2>" + quote(io / "err");
    Result result;
    result.code = run(command);
    result.out = readFile(io / "out");
    result.err = readFile(io / "err");
    return result;
}

inline std::string sortLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines)
        sorted += line;
    return sorted;
}

inline std::string python(const std::string& program, const std::string& archive) {
    return output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(program) + " " + quote(archive) +
                  " 2>&1");
}

// Every entry of an archive as python's zipfile reads it, one a line:
// name, size, method and date; then the result of its CRC check.
inline std::string pythonEntries(const std::string& archive) {
    return python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        print(i.filename, i.file_size, i.compress_type, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)
    print('bad entry:', z.testzip())
)",
                  archive);
}

// The sorted entry names of an archive, one a line.
inline std::string pythonNames(const std::string& archive) {
    return python(R"(
import sys, zipfile
print('\n'.join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))
)",
                  archive);
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Tool : public ::testing::Test {
  protected:
    TimeZone zone{"Europe/Berlin"};
    TempDir dir;
    TempDir io; // the tool's standard streams
    std::string zip = dir / "a.zip";

    Result deviva(const TempDir& where, const std::vector<std::string>& args,
                  const std::string& input = "") {
        return runTool(where, io, args, input);
    }

    // An archive made by python's zipfile from the lines of a `with` block
    // that has `z` open for writing.
    void archive(const std::string& body) {
        pythonZip(zip, "with zipfile.ZipFile(out, 'w') as z:\n" + body);
    }

    // A file with the given bytes and local last-write time.
    void file(const std::string& name, const std::string& bytes,
              const LocalTime& time = {2024, 5, 1, 10, 0, 2}) {
        std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
        writeFile(dir / name, bytes);
        setMtime(dir / name, time);
    }

    // A small folder tree: photos/{a.txt, 2026/b.bin, 2026/deep/c.txt}.
    void photos() {
        file("photos/a.txt", "a text\n", {2024, 5, 1, 10, 0, 2});
        file("photos/2026/b.bin", std::string(50000, 'b') + "end", {2026, 1, 2, 3, 4, 6});
        file("photos/2026/deep/c.txt", "c", {1999, 12, 31, 23, 59, 58});
    }
};

} // namespace tool_testing
