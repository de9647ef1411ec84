// deviva extract: entries to files and folders, each answer of the library
// reported with its reason.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "streams.h"

namespace fs = std::filesystem;

namespace {

const char* const extractHelp = R"(usage: deviva extract ARCHIVE [-d DIR] [options] [NAME...]

Extracts the named entries (every entry when no NAME is given) below DIR,
creating folders on the way, and prints each path written, in archive order.
A NAME that names no entry but a folder ("photos" or "photos/") selects every
entry below it; one holding "*", "?" or "[...]" is a pattern that selects the
entries whose whole names it matches, as unzip takes them ("*" matches "/"
too; quote it for the shell). An extracted file or folder gets the entry's
date and time (its NTFS or extended timestamp when it has one, exact); an
empty entry gives an empty file, a directory entry ("a/") its folder. Files
are named by the stored bytes of the names. A file from an entry made on Unix
gets the entry's permission bits (never setuid, setgid or sticky) under the
umask. Entries are extracted on several threads at once.

  -d, --dir DIR        where to extract (default: the current folder)
  --flat               drop the entries' folders: DIR/x.jpg for photos/x.jpg
                       (directory entries are then passed over)
  --overwrite-newer    replace existing files newer than their entry
  --overwrite-older    replace existing files older than their entry
  --skip-unchanged     leave alone an existing file that already holds the
                       entry's bytes (its path is printed with "unchanged")
  --links              make symbolic links of link entries whose targets stay
                       inside DIR (POSIX only); others are refused
  --threads N          extract on N threads, 1 to 256 (default: every core)
  -q, --quiet          print no paths, no notices and no progress line

An existing file dated exactly as its entry is always replaced; one that is
newer or older is kept unless the matching option is given.

Passed over and reported, but no failure: files kept by the time rule,
folders of directory entries already there, later entries with a name already
extracted or whose file was already written by this run (--flat puts
a/x.txt and b/x.txt in one place; A.txt and a.txt are one file where the
file system ignores case), symbolic-link entries without --links, and
entries that are encrypted or compressed by a method the library does not
read (PPMd; it reads stored, deflated, Deflate64, bzip2, LZMA, xz and zstd).
Failures: a NAME or pattern that selects no entry, a name that
would leave DIR (a ".." component, a leading "/" or "\", a drive prefix), a
symbolic link in the way, a link entry whose target is absolute or leaves
DIR (with --links), a damaged entry, a file that cannot be written, an
archive directory that could not be read whole. Every message names the
entry and the reason. --links on Windows, which makes no links, is a failure
before anything is extracted.

ARCHIVE "-" reads the archive from standard input (a pipe or a file, never a
terminal): held in memory up to 256 MiB, beyond that in a temporary file in
the system's temporary folder, which is removed whatever way deviva ends.
Messages name it "-" (a file named "-" is given as "./-").
Its entries are extracted under the same rules as a file's.

exit status: 0 done; 1 some entries failed; 2 usage.
)";

// The path the library writes an entry to below dir: dir, a '/' unless dir
// ends in a separator, then the name (its file name alone when flat), whose
// backslashes separate folders on POSIX as the library reads them.
std::string outputPathOf(const std::string& dir, const std::string& name, bool keepPath) {
    std::string out = name;
    if (!keepPath) {
        const std::size_t last = out.find_last_of("/\\");
        if (last != std::string::npos)
            out.erase(0, last + 1);
    }
#if !defined(_WIN32)
    for (char& c : out)
        if (c == '\\')
            c = '/';
#endif
    const bool separated = !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
    return dir + (separated ? "" : "/") + out;
}

// Whether the reason means the entry was passed over by a rule, not failed.
bool isPassedOver(doRaz::reason reason) {
    using r = doRaz::reason;
    return reason == r::keptNewer || reason == r::keptOlder || reason == r::keptUndated ||
           reason == r::encrypted || reason == r::unsupportedMethod || reason == r::linkEntry;
}

// What the tool adds to the library's reason: the option that changes it.
std::string hintFor(doRaz::reason reason) {
    switch (reason) {
    case doRaz::reason::keptNewer:
        return " (--overwrite-newer replaces it)";
    case doRaz::reason::keptOlder:
        return " (--overwrite-older replaces it)";
    case doRaz::reason::keptUndated:
        return " (--overwrite-newer with --overwrite-older replaces it)";
#if !defined(_WIN32)
    case doRaz::reason::linkEntry:
        return " (--links makes it)";
#endif
    default:
        return "";
    }
}

// The folder a directory entry names below dir, as the path it will have:
// only to tell a folder already there from one made now.
std::string folderPathOf(const std::string& dir, const std::string& name) {
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    return (dir.back() == '/' ? dir : dir + "/") + relative;
}

// The positions of the directory entries whose folders are below dir
// already, and of every directory entry (to tell them among the results).
struct Folders {
    std::set<std::uint64_t> entries;
    std::set<std::uint64_t> present;
};

Folders findFolders(reRuvOzoz& reader, const std::string& dir) {
    Folders folders;
    std::uint64_t position = 0;
    for (const std::string& name : reader) {
        reRuvOzoz::EntryInfo info;
        const bool marked = !name.empty() && (name.back() == '/' || name.back() == '\\');
        if (marked && reader.entryAt(position, info) && info.isDirectory()) {
            folders.entries.insert(position);
            std::error_code error;
#if defined(_WIN32) // the library names files by the UTF-8 name there (makeArchive)
            const std::string& named = info.utf8Name;
#else
            const std::string& named = name;
#endif
            if (fs::is_directory(fs::symlink_status(pathOf(folderPathOf(dir, named)), error)))
                folders.present.insert(position);
        }
        ++position;
    }
    return folders;
}

// Reports what became of a directory entry.
void reportFolder(const deviva::EntryResult& result, const Folders& folders, Console& console) {
    if (result.reason == doRaz::reason::directoryEntry)
        printNotice(console, result.name, "directory entry, passed over (--flat)");
    else if (result.reason != doRaz::reason::ok)
        printFailure(console, result.name,
                     reasonText(result.reason) +
                         (result.path.empty() ? "" : ": " + escapeName(result.path)));
    else if (folders.present.count(result.position) != 0)
        printNotice(console, result.name, "folder already there: " + escapeName(result.path));
    else
        printResult(console, escapeName(result.path) + "/");
}

// Reports what became of a file or link entry; seen holds the names
// reported before it, so that a later entry of one of them is told as a
// duplicate name, not as another entry's file.
void reportFile(const deviva::EntryResult& result, const std::string& dir, bool keepPath,
                const std::unordered_set<std::string>& seen, Console& console) {
    using r = doRaz::reason;
    if (result.reason == r::ok) {
        printResult(console, escapeName(result.path));
        return;
    }
    if (result.reason == r::keptUnchanged) {
        printResult(console, escapeName(result.path) + " (unchanged)");
        return;
    }
    if (result.reason == r::duplicateOutput) {
        if (seen.count(result.name) != 0) {
            printNotice(console, result.name,
                        "duplicate name, passed over (the first entry of this name is "
                        "extracted)");
            return;
        }
        const std::string target =
            result.path.empty() ? outputPathOf(dir, result.name, keepPath) : result.path;
        printNotice(console, result.name,
                    "duplicate output, passed over (an earlier entry was extracted to " +
                        escapeName(target) + ")");
        return;
    }
    std::string text = reasonText(result.reason);
    if (!result.path.empty())
        text += ": " + escapeName(result.path);
    text += hintFor(result.reason);
    if (!isPassedOver(result.reason))
        printFailure(console, result.name, "not extracted: " + text);
    else if (result.reason == r::encrypted || result.reason == r::unsupportedMethod ||
             result.reason == r::linkEntry)
        printNotice(console, result.name, "passed over: " + text);
    else
        printNotice(console, result.name, text);
}

} // namespace

int extractCommand(int argc, char** argv) {
    CLI::App app(extractHelp, "extract");
    Console console;
    deviva::ExtractOptions options;
    std::string dir = ".", threadsValue;
    bool flat = false;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("NAME", options.select);
    addValue(app, "-d,--dir", dir);
    addFlag(app, "--flat", flat);
    addFlag(app, "--overwrite-newer", options.overwriteNewer);
    addFlag(app, "--overwrite-older", options.overwriteOlder);
    addFlag(app, "--skip-unchanged", options.skipUnchanged);
    addFlag(app, "--links", options.links);
    CLI::Option* threadsOption = addValue(app, "--threads", threadsValue);
    addFlag(app, "-q,--quiet", console.quiet);
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    if (!parseThreads("extract", threadsOption, threadsValue, options.threads))
        return exitUsage;
    options.keepPath = !flat;
    if (dir.empty()) {
        printUsageError("extract", "option '--dir' needs a folder");
        return exitUsage;
    }
    std::unique_ptr<reRuvOzoz> open;
    if (const int status = openArchive("extract", console, open); status >= 0)
        return status;
    reRuvOzoz& reader = *open;
    // Where no link can be made the library says so before any entry.
    if (options.links && !reader.setLinks(true)) {
        printFailure(console, "--links", reasonText(reader.lastReason()));
        return finishCommand(console);
    }

    const Folders folders = findFolders(reader, dir);
    std::vector<deviva::EntryResult> results;
    {
        ProgressLine progress(console, "extract");
        reader.setProgress(&progress);
        (void)reader.extractAll(dir, options, results); // each result is reported below
        reader.setProgress(nullptr);
    }
    // What the selection did not find first, as a name missing from it
    // stops nothing; then every entry in archive order.
    for (const deviva::EntryResult& result : results)
        if (isUnmatched(result))
            printFailure(console, result.name, "not found in the archive");
    std::unordered_set<std::string> seen;
    for (const deviva::EntryResult& result : results) {
        if (isUnmatched(result))
            continue;
        if (folders.entries.count(result.position) != 0)
            reportFolder(result, folders, console);
        else
            reportFile(result, dir, options.keepPath, seen, console);
        seen.insert(result.name);
    }
    checkComplete(reader, console);
    return finishCommand(console);
}
