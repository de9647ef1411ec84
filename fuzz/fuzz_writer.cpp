// libFuzzer target: the input drives a writer (mode, buffer size, levels,
// strings and files with their names, contents and times, reopening to add).
// Every answer must be the documented one, and whatever was written must read
// back through reRuvOzoz with the same names, bytes and times; names the reader
// refuses by design must be refused.
#include "deVivA.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using fuzz_support::checked;
using fuzz_support::require;
using fuzz_support::Root;

// Replaces whatever the path held. A failed open or write aborts here, so a setup failure is not
// mistaken later for a wrong answer from the library.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out), "cannot write", path);
}

// A file that cannot be opened gives an empty string, the same as an empty file. For extracted
// files the later stat call tells the two apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool hasDrive(const std::string& name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// A drive prefix is skipped once, then everything up to the last separator of either kind: "a/b\c"
// gives "c", "C:x" gives "x" and "C:D:x" gives "D:x". A name that ends in a separator gives an
// empty string.
std::string fileNameOf(const std::string& name) {
    std::size_t start = hasDrive(name) ? 2 : 0;
    const std::size_t last = name.find_last_of("/\\");
    if (last != std::string::npos && last >= start)
        start = last + 1;
    return name.substr(start);
}

// Starts with one empty part, so the result is never empty and callers may use back(). Empty
// components are kept: "a//b" gives "a", "" and "b".
std::vector<std::string> componentsOf(const std::string& name) {
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (isSeparator(c))
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Refused by the header's rules before anything is created: a ".." component,
// a leading separator, a drive prefix, an empty name, a directory name (one
// ending in a separator); with keepPath false also "." and "..". The output
// name is the file name alone when keepPath is false, which may itself begin
// with a drive prefix ("C:D:x").
bool refusedByDesign(const std::string& outName, bool keepPath) {
    // The empty test must come first, since the tests after it read the first and last characters.
    if (outName.empty() || isSeparator(outName[0]) || isSeparator(outName.back()) ||
        hasDrive(outName))
        return true;
    if (!keepPath && (outName == "." || outName == ".."))
        return true;
    // Only a component of exactly two dots counts; "..a" and "..." pass.
    for (const std::string& part : componentsOf(outName))
        if (part == "..")
            return true;
    return false;
}

// Output names that the file system cannot hold as a file: a component too
// long, a path too long, a last component ".".
bool unstorable(const std::string& dest, const std::string& outName) {
    // This limit and the one on components lie below Linux's usual 4096-byte path and 255-byte
    // name limits. Names in between may still extract, so the caller accepts either answer for
    // them.
    if (dest.size() + outName.size() > 3000)
        return true;
    const std::vector<std::string> parts = componentsOf(outName);
    for (const std::string& part : parts)
        if (part.size() > 200)
            return true;
    return parts.back() == ".";
}

// The model of one entry the archive must hold. Entries are kept in the order they were added,
// duplicates included, because the listing is compared in that order.
struct Entry {
    std::string name; // as stored
    std::string bytes;
    std::time_t time; // UTC seconds as read back (2-second steps)
};

// struct tm counts years from 1900 and months from 0, so September 2001 becomes 101 and 8. timegm
// reads the fields as UTC whatever TZ says.
std::time_t utcSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return ::timegm(&tm);
}

// Whether the writer can store name as given.
bool isStorable(const std::string& name) {
    // An empty name passes here. stringToZip refuses it while copyToZip puts the source's file
    // name in its place, so each call site handles that case itself.
    return name.size() <= 65535 && name.find('\0') == std::string::npos;
}

// Repeats a short piece 1 to 256 times, so a small input can reach 4096 * 256 bytes, which is 1
// MiB. An empty piece stays empty however often it is repeated.
std::string contentFrom(FuzzedDataProvider& in) {
    std::string piece = in.ConsumeRandomLengthString(4096);
    const unsigned repeat = 1u << in.ConsumeIntegralInRange(0, 8);
    std::string content;
    for (unsigned i = 0; i < repeat; ++i)
        content += piece;
    return content;
}

// Three of the sixteen draws give names at or near a length limit, which random bytes would seldom
// reach; the other thirteen take up to 80 bytes from the input.
std::string nameFrom(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
        return std::string(65536, 'n'); // one byte longer than the format holds
    case 1:
        return std::string(65535, 'm'); // the longest name
    case 2:
        // The range crosses the 200-byte component limit of unstorable(), so both sides of it are
        // tried.
        return "d/" + std::string(in.ConsumeIntegralInRange(1, 300), 'x');
    default:
        return in.ConsumeRandomLengthString(80);
    }
}

} // namespace

// libFuzzer calls this once before the first input. Entry dates are stored as local time, so with
// TZ set to UTC they can be compared with the values of utcSeconds().
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Shared by all inputs of the process. A failed check aborts, which skips static destructors,
    // so the files of the failing run stay on disk.
    static const Root root("/tmp/deviva-fuzz-writer-XXXXXX");
    FuzzedDataProvider in(data, size);
    const std::string run = root.path + "/run";
    const std::string archive = run + "/a.zip";
    std::error_code error;
    // Clears what an earlier input may have left, since a stale archive or output file would
    // change the answers expected below.
    fs::remove_all(run, error);
    fs::create_directories(run + "/src");
    fs::create_directories(run + "/out");

    std::vector<Entry> entries;
    const std::time_t stringTime = utcSeconds(2001, 9, 11, 9, 0, 0);
    const bool after = in.ConsumeBool();
    // createAfter needs an existing file, so its leading bytes, possibly none, are written before
    // the writer is made.
    if (after)
        writeFile(archive, in.ConsumeRandomLengthString(64));
    const std::uint64_t bufferSize = in.ConsumeIntegralInRange<std::uint64_t>(0, 70000);
    auto writer = std::make_unique<duVovOrara>(
        archive, after ? duVovOrara::createAfter : duVovOrara::create, bufferSize);
    require(checked(writer->is_open()), "writer did not open");
    // Tracks what the writer should be: while false, additions and close() must answer false. Only
    // a refused reopening clears it.
    bool open = true;

    for (int op = 0; op < 24 && in.remaining_bytes() > 0; ++op) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: {
            // -1 becomes the largest 64-bit value, which selects zlib's default level; 10 to 12
            // lie past the top level and are taken as 9.
            const int level = in.ConsumeIntegralInRange(-1, 12);
            writer->setCompression(level < 0 ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(level));
            break;
        }
        case 1:
            writer->setDefaultCompression();
            break;
        case 2:
        case 3: {
            const std::string name = nameFrom(in);
            const std::string content = contentFrom(in);
            const bool expected = open && !content.empty() && !name.empty() && isStorable(name);
            require(checked(writer->stringToZip(content, name)) == expected, "stringToZip",
                    name.substr(0, 100));
            if (expected)
                entries.push_back({name, content, stringTime});
            break;
        }
        case 4:
        case 5: {
            std::string name = nameFrom(in);
            const std::string content = contentFrom(in);
            // The operation number keeps sources apart, and it also makes the entry name unique
            // when an empty name falls back to the file name, such as "f3".
            const std::string src = run + "/src/f" + std::to_string(op);
            writeFile(src, content);
            const int year = in.ConsumeIntegralInRange(1971, 2200);
            const int month = in.ConsumeIntegralInRange(1, 12);
            // Stopping at 28 makes every drawn date valid in every month.
            const int day = in.ConsumeIntegralInRange(1, 28);
            const int hour = in.ConsumeIntegralInRange(0, 23);
            const int minute = in.ConsumeIntegralInRange(0, 59);
            const int second = in.ConsumeIntegralInRange(0, 59);
            const timeval times[2] = {{0, 0},
                                      {utcSeconds(year, month, day, hour, minute, second), 0}};
            require(::utimes(src.c_str(), times) == 0, "utimes");
            std::time_t stored = utcSeconds(year, month, day, hour, minute, second & ~1);
            if (year < 1980)
                stored = utcSeconds(1980, 1, 1, 0, 0, 0);
            else if (year > 2107)
                stored = utcSeconds(2107, 12, 31, 23, 59, 58);
            // Unlike stringToZip, empty content and an empty name are both accepted here.
            const bool expected = open && isStorable(name);
            require(checked(writer->copyToZip(src, name)) == expected, "copyToZip",
                    name.substr(0, 100));
            if (expected)
                entries.push_back({name.empty() ? fileNameOf(src) : name, content, stored});
            break;
        }
        case 6: {
            // A missing source and a directory are refused.
            require(!checked(writer->copyToZip(run + "/src/missing", "m")), "missing source");
            require(!checked(writer->copyToZip(run + "/src", "d")), "directory source");
            // The copy must be closed even while the original is open, and its refused string must
            // not show up in the final listing.
            duVovOrara copy(*writer);
            require(!checked(copy.is_open()) && !checked(copy.stringToZip("c", "c")),
                    "copy of a writer is open");
            break;
        }
        case 7: {
            // Finish, and reopen to add; an archive without entries holds no
            // directory that minizip could add to.
            require(checked(writer->close()) == open, "close");
            // The new writer is built before the old object is destroyed, so the close above must
            // come first: it puts the finished archive at the path and gives up the old writer's
            // hold on it.
            writer = std::make_unique<duVovOrara>(
                archive, duVovOrara::addInZip, in.ConsumeIntegralInRange<std::uint64_t>(0, 9000));
            open = checked(writer->is_open());
            require(open || entries.empty(), "addInZip refused an archive with entries");
            break;
        }
        }
    }
    require(checked(writer->close()) == open, "final close");
    require(!checked(writer->close()), "second close answered true");
    // Destroying a closed writer must leave the archive alone; the reader below would show any
    // change.
    writer.reset();

    reRuvOzoz reader(archive);
    require(entries.empty() || checked(reader.is_open()), "reader did not open");
    std::vector<std::string> expectedNames;
    for (const Entry& e : entries)
        expectedNames.push_back(e.name);
    // Compared even when the reader did not open, which is allowed only without entries; the list
    // must then be empty.
    require(std::vector<std::string>(reader.begin(), reader.end()) == expectedNames,
            "listed names differ");

    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        bool firstOfName = true;
        // Extraction by name finds the first match, so later duplicates cannot be reached this
        // way. With "a", "b", "a" the third entry is skipped.
        for (std::size_t j = 0; j < i && firstOfName; ++j)
            firstOfName = entries[j].name != e.name;
        if (!firstOfName)
            continue;
        for (bool keepPath : {true, false}) {
            // A fresh folder for each entry and mode, such as "0k" and "0f", means no existing
            // file brings the overwrite rules into play, and the folder's absence proves that a
            // refusal created nothing.
            const std::string dest = run + "/out/" + std::to_string(i) + (keepPath ? "k" : "f");
            const std::string outName = keepPath ? e.name : fileNameOf(e.name);
            // copyFromZip assigns outPath only once it has made a path, so this marker surviving
            // shows that the name was refused before that.
            std::string outPath = "unset";
            const bool done =
                checked(reader.copyFromZip(e.name, dest, keepPath, false, false, outPath));
            if (refusedByDesign(outName, keepPath)) {
                require(!done && outPath == "unset", "a refused name was extracted",
                        e.name.substr(0, 100));
                require(!fs::exists(dest), "a refused name created something",
                        e.name.substr(0, 100));
                continue;
            }
            if (unstorable(dest, outName)) {
                // Either answer is accepted, but a claimed success must still have produced the
                // right bytes.
                require(!done || readFile(outPath) == e.bytes, "unstorable name",
                        e.name.substr(0, 100));
                continue;
            }
            require(done, "extraction failed", e.name.substr(0, 100));
            require(readFile(outPath) == e.bytes, "extracted bytes differ", e.name.substr(0, 100));
            struct stat st;
            require(::stat(outPath.c_str(), &st) == 0 && st.st_mtime == e.time,
                    "extracted time differs", e.name.substr(0, 100));
        }
    }
    // The reader still has the archive open, which POSIX allows for a file being removed.
    fs::remove_all(run, error);
    return 0;
}
