// The library end to end: writes an archive from a sample folder, lists it,
// extracts it into a fresh folder and checks that names, bytes and times came
// back.
//
// usage: deviva_demo WORK_DIR
#include <deVivA.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs a round trip and compares its two ends on disk. makeSample fills the sample folder and
// returns the relative names, which become the entry names; the writer packs those files plus one
// string entry, and the reader extracts whatever it lists into a second folder. Each extracted
// file is then held against its sample, and the count of mismatches decides the exit code. The
// steps depend on their order: the sample comes first, and the archive must be closed before it is
// measured, tested or read.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. makeSample
// relies on this: a later flush would overwrite the time it sets. Parent folders are made first
// because ofstream creates none.
void writeAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A sample folder: text, random and repetitive files of several sizes, one in
// a subfolder, all dated on an even second (the precision of ZIP times).
std::vector<std::string> makeSample(const fs::path& root) {
    // The fixed seed gives the same noise on every run.
    std::mt19937 random(2026);
    std::string noise(200 * 1024, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string text;
    for (int i = 1; i <= 2000; ++i)
        text += "line " + std::to_string(i) + " of a small text file\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"readme.txt", "deVivA demo: a few files of several sizes.\n"},
        {"lines.txt", text},
        {"photos/noise.bin", noise},
        {"photos/big/pattern.bin", std::string(3 * 1024 * 1024, 'z') + noise.substr(0, 1000)},
    };
    // A date 30 days back differs from the time of extraction, so a time stamp that was not
    // restored shows up as a mismatch.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    // Taking off the remainder leaves a multiple of two seconds and drops the fraction too: 7.3 s
    // after the clock's epoch becomes 6 s, and 7.3 s before it becomes 6 s before.
    const auto even = when - (when.time_since_epoch() % std::chrono::seconds(2));
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        writeAll(root / name, bytes);
        fs::last_write_time(root / name, even);
        names.push_back(name);
    }
    return names;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: deviva_demo WORK_DIR\n";
        return 2;
    }
    const fs::path work = argv[1];
    const fs::path sample = work / "sample";
    const fs::path unpacked = work / "unpacked";
    const std::string archive = (work / "sample.zip").string();

    // Has to run before the writer opens: creating the sample folder also creates the work folder
    // that the archive goes into.
    const std::vector<std::string> names = makeSample(sample);
    std::cout << "1. made a sample folder of " << names.size() << " files in " << sample << "\n";

    {
        duVovOrara writer(archive, duVovOrara::create, 0);
        if (!writer.is_open()) {
            std::cerr << "cannot create " << archive << "\n";
            return 1;
        }
        writer.setCompression(6);
        for (const std::string& name : names)
            if (!writer.copyToZip((sample / name).string(), name)) {
                std::cerr << "cannot add " << name << "\n";
                return 1;
            }
        // close() is reached only if the string entry was added, and its result is checked so that
        // a failure to finish the archive is reported.
        if (!writer.stringToZip("written by stringToZip\n", "notes/hello.txt") || !writer.close()) {
            std::cerr << "cannot finish " << archive << "\n";
            return 1;
        }
    }
    std::cout << "2. wrote " << archive << " (" << fs::file_size(archive)
              << " bytes): the files at level 6 and one string entry\n";

    // The quotes keep a work path with spaces in one argument.
    const std::string check = "unzip -tqq '" + archive + "' >/dev/null 2>&1";
    // Looks for unzip first, so that a missing tool is not reported as a damaged archive. The
    // verdict is only printed and does not count as a problem.
    if (std::system("command -v unzip >/dev/null 2>&1") == 0)
        std::cout << "3. unzip -t says: "
                  << (std::system(check.c_str()) == 0 ? "no errors" : "ERRORS") << "\n";
    else
        std::cout << "3. (unzip is not installed; skipped its check)\n";

    reRuvOzoz reader(archive);
    std::cout << "4. the reader lists " << reader.size() << " entries:";
    for (auto it = reader.begin(); it != reader.end(); ++it)
        std::cout << " " << *it;
    std::cout << "\n";

    int problems = 0;
    // Works on a copy of the names, so the loop holds no iterator of the reader while copyFromZip
    // runs.
    std::vector<std::string> listed(reader.begin(), reader.end());
    for (const std::string& name : listed) {
        std::string outPath;
        if (!reader.copyFromZip(name, unpacked.string(), true, false, false, outPath)) {
            std::cout << "   could not extract " << name << "\n";
            ++problems;
            continue;
        }
        // This entry came from a string and has no file in the sample folder, so only its bytes
        // are checked, against the literal.
        if (name == "notes/hello.txt") {
            if (readAll(outPath) != "written by stringToZip\n")
                ++problems;
            continue;
        }
        const bool sameBytes = readAll(outPath) == readAll(sample / name);
        // Exact equality can be asked for only because makeSample chose even seconds.
        const bool sameTime = fs::last_write_time(outPath) == fs::last_write_time(sample / name);
        // An entry counts as one problem even if both its bytes and its time differ.
        if (!sameBytes || !sameTime) {
            std::cout << "   " << name << ": " << (sameBytes ? "" : "bytes differ ")
                      << (sameTime ? "" : "time differs") << "\n";
            ++problems;
        }
    }
    std::cout << "5. extracted into " << unpacked << ": "
              << (problems == 0 ? "every name, byte and time stamp came back"
                                : std::to_string(problems) + " problem(s)")
              << "\n";
    return problems == 0 ? 0 : 1;
}
