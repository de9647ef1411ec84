// libFuzzer target: the input is an archive. It is opened, listed, the details
// of every position read, and every listed name is extracted into a fresh
// directory three times (keepPath true, then false through a copy of the
// reader, then true again). After each call:
// nothing appeared outside the destination, outPath (when set) is the
// documented output path below the destination, a false answer left an
// existing file as it was, and no temporary file stayed behind.
#include "deVivA.h"

#include "fuzz_support.h"
#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using fuzz_support::checked;
using fuzz_support::require;
using fuzz_support::Root;

std::string fileNameOf(const std::string& name) {
    std::size_t start = 0;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        start = 2;
    const std::size_t last = name.find_last_of("/\\");
    if (last != std::string::npos && last >= start)
        start = last + 1;
    return name.substr(start);
}

// The documented output path of a name.
std::string outputPathOf(const std::string& dest, const std::string& name, bool keepPath) {
    std::string out = keepPath ? name : fileNameOf(name);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return dest + "/" + out;
}

// Whether path, below dest + "/", has no ".." component.
bool liesBelow(const std::string& path, const std::string& dest) {
    if (path.compare(0, dest.size() + 1, dest + "/") != 0)
        return false;
    std::stringstream rest(path.substr(dest.size() + 1));
    std::string part;
    while (std::getline(rest, part, '/'))
        if (part == "..")
            return false;
    return true;
}

// Everything below dir except the subtree skip, as sorted relative names.
std::set<std::string> treeOf(const std::string& dir, const std::string& skip) {
    std::set<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dir, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        if (path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        names.insert(path);
    }
    return names;
}

bool isRegularFile(const std::string& path) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(path, error));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct Extraction {
    const std::string& root;
    const std::string& dest;
    std::set<std::string> outside;     // the tree outside dest before the run
    std::set<std::string> written;     // outPaths of true answers
    std::map<std::string, bool> first; // name -> answer of the first pass
    std::map<std::string, std::string> firstBytes;

    bool extract(reRuvOzoz& reader, const std::string& name, bool keepPath, bool newer,
                 bool older) {
        const std::string expected = outputPathOf(dest, name, keepPath);
        const bool existed = isRegularFile(expected);
        const std::string before = existed ? readFile(expected) : std::string();
        const std::string unset(1, '\x01');
        std::string outPath = unset;
        const bool done = checked(reader.copyFromZip(name, dest, keepPath, newer, older, outPath));
        if (outPath != unset) {
            require(outPath == expected, "outPath is not the documented path", outPath);
            require(liesBelow(outPath, dest), "outPath leaves the destination", outPath);
        }
        require(!done || outPath == expected, "true without outPath", name);
        require(treeOf(root, dest) == outside, "something appeared outside the destination", name);
        if (done) {
            require(isRegularFile(outPath), "true but no file", outPath);
            written.insert(fs::path(outPath).lexically_normal().string());
        } else if (existed) {
            require(isRegularFile(expected) && readFile(expected) == before,
                    "false but the existing file changed", expected);
        }
        return done;
    }
};

// Whether leaf has the shape of the library's temporary files: ".deviva-"
// and ten characters of 0-9 and a-v. An entry may be named so too.
bool isTemporaryName(const std::string& leaf) {
    return leaf.size() == 18 && leaf.compare(0, 8, ".deviva-") == 0 &&
           leaf.find_first_not_of("0123456789abcdefghijklmnopqrstuv", 8) == std::string::npos;
}

// No temporary file in dest (a file of that shape that no true answer wrote),
// and its files are exactly those answered true.
void checkDestination(const std::string& dest, const std::set<std::string>& written) {
    std::set<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(dest, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().lexically_normal().string();
        require(!isTemporaryName(it->path().filename().string()) || written.count(path) != 0,
                "temporary file left", path);
        if (it->is_symlink(error) || !it->is_directory(error))
            files.insert(path);
    }
    require(files == written, "files in the destination differ from the true answers");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("TZ", "UTC", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Root root("/tmp/deviva-fuzz-reader-XXXXXX");
    const std::string run = root.path + "/run";
    const std::string archive = run + "/a.zip";
    const std::string dest = run + "/dest";
    std::error_code error;
    fs::remove_all(run, error);
    fs::create_directories(dest);
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(static_cast<bool>(out), "cannot write the archive");
    }

    {
        reRuvOzoz reader(archive);
        const bool open = checked(reader.is_open());
        require(open || reader.size() == 0, "closed reader lists names");
        std::vector<std::string> names(reader.begin(), reader.end());
        require(names.size() == reader.size(), "size() differs from the list");
        // The details of every entry, duplicates included: the name as UTF-8
        // is empty exactly when the stored one is.
        for (std::uint64_t position = 0; position < names.size(); ++position) {
            reRuvOzoz::EntryInfo info;
            if (checked(reader.entryAt(position, info)))
                require(info.position == position && info.utf8Name.empty() == info.name.empty(),
                        "details of a position", info.name);
        }

        Extraction x{root.path, dest, treeOf(root.path, dest), {}, {}, {}};
        std::set<std::string> seen;
        std::vector<std::string> unique;
        for (const std::string& name : names)
            if (seen.insert(name).second)
                unique.push_back(name);

        for (const std::string& name : unique) {
            x.first[name] = x.extract(reader, name, true, true, true);
            if (x.first[name])
                x.firstBytes[name] = readFile(outputPathOf(dest, name, true));
        }
        reRuvOzoz copy(reader);
        require(checked(copy.is_open()) == open, "copy of the reader opens differently");
        require(std::vector<std::string>(copy.begin(), copy.end()) == names,
                "copy lists other names");
        for (const std::string& name : unique)
            x.extract(copy, name, false, false, false);
        for (const std::string& name : unique) {
            const bool again = x.extract(reader, name, true, true, true);
            require(again == x.first[name], "a second extraction answers differently", name);
            if (again)
                require(readFile(outputPathOf(dest, name, true)) == x.firstBytes[name],
                        "a second extraction gives other bytes", name);
        }
        checkDestination(dest, x.written);

        // The same bytes from memory list the same names, and every entry
        // read as a stream in odd chunks gives what readToMemory gives, or
        // fails as it does.
        reRuvOzoz memory(deviva::fromMemory, data, size);
        require(std::vector<std::string>(memory.begin(), memory.end()) == names,
                "memory lists other names");
        for (const std::string& name : unique) {
            std::string whole;
            const bool read = memory.readToMemory(name, 1 << 22, whole);
            reRuvOzoz::EntryStream stream;
            if (!memory.openEntry(name, stream)) {
                require(!read, "no stream for an entry read into memory", name);
                continue;
            }
            std::string streamed;
            char chunk[777];
            std::int64_t got = 0;
            while ((got = stream.read(chunk, sizeof chunk)) > 0 && streamed.size() <= 1 << 22)
                streamed.append(chunk, static_cast<std::size_t>(got));
            if (read)
                require(got == 0 && streamed == whole, "the stream gives other bytes", name);
            else if (streamed.size() <= 1 << 22)
                require(got < 0, "a stream reads whole what readToMemory refused", name);
        }

        // Changed through a writer (the first entry removed, the second
        // renamed, one added): every other entry reads back as it did, the
        // listing in its order; a writer that refuses the archive or fails
        // leaves it as it was.
        if (open) {
            const std::string edited = run + "/edited.zip";
            fs::copy_file(archive, edited, fs::copy_options::overwrite_existing);
            bool closed = false, renamed = false;
            {
                duVovOrara writer(edited, duVovOrara::addInZip);
                if (checked(writer.is_open())) {
                    bool edits = names.empty() || checked(writer.removeEntryAt(0));
                    // Renamed to a name no other entry holds (or the rename
                    // is refused, rightly).
                    const bool taken =
                        std::find(names.begin() + (names.empty() ? 0 : 1), names.end(),
                                  "renamed by the fuzzer") != names.end();
                    // A rename reads the entry's local header: one that is
                    // not there refuses it.
                    renamed = names.size() > 1 && !taken &&
                              checked(writer.renameEntryAt(1, "renamed by the fuzzer"));
                    if (names.size() > 1 && !taken && !renamed)
                        require(writer.lastReason() == doRaz::reason::damagedEntry ||
                                    writer.lastReason() == doRaz::reason::readFailed,
                                "a rename refused for another reason");
                    edits = edits && checked(writer.stringToZip("x", "added by the fuzzer"));
                    require(edits, "an edit of a listed entry was refused");
                    closed = checked(writer.close());
                }
            }
            if (!closed) {
                require(readFile(edited) == readFile(archive), "a failed edit changed the archive");
            } else {
                reRuvOzoz after(edited);
                std::vector<std::string> expected(names.begin() + (names.empty() ? 0 : 1),
                                                  names.end());
                if (renamed)
                    expected[0] = "renamed by the fuzzer";
                expected.push_back("added by the fuzzer");
                require(std::vector<std::string>(after.begin(), after.end()) == expected,
                        "the edited archive lists other names");
                for (std::uint64_t position = 1; position < names.size(); ++position) {
                    const std::string& name = names[position];
                    std::string before, now;
                    // By name: only names held once say which entry is meant.
                    if ((position == 1 && renamed) ||
                        std::count(names.begin(), names.end(), name) != 1 ||
                        !checked(reader.readToMemory(name, 1 << 22, before)))
                        continue;
                    require(checked(after.readToMemory(name, 1 << 22, now)) && now == before,
                            "a kept entry reads otherwise", name);
                }
            }
        }

        require(checked(reader.close()) == open, "close() of an open reader failed");
        require(!checked(reader.close()), "second close() answered true");
        require(reader.size() == 0 && !reader.is_open(), "closed reader still lists");
        std::string outPath = "unset";
        require(!checked(reader.copyFromZip(names.empty() ? "x" : names[0], dest, true, true, true,
                                            outPath)) &&
                    outPath == "unset",
                "closed reader extracted");
    }
    fs::remove_all(run, error);
    return 0;
}
