// deviva extract: entries to files and folders, each answer of the library
// reported with its reason.
#include <filesystem>
#include <memory>
#include <string>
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
creating folders on the way, and prints each path written. A NAME that names
no entry but a folder ("photos" or "photos/") selects every entry below it.
An extracted file or folder gets the entry's date and time (its extended
timestamp, exact to the second, when it has one); an empty entry gives an
empty file, a directory entry ("a/") its folder. Files are named by the
stored bytes of the names. A file from an entry made on Unix gets the entry's
permission bits (never setuid, setgid or sticky) under the umask.

  -d, --dir DIR        where to extract (default: the current folder)
  --flat               drop the entries' folders: DIR/x.jpg for photos/x.jpg
                       (directory entries are then passed over)
  --overwrite-newer    replace existing files newer than their entry
  --overwrite-older    replace existing files older than their entry
  -q, --quiet          print no paths, no notices and no progress line

An existing file dated exactly as its entry is always replaced; one that is
newer or older is kept unless the matching option is given.

Passed over and reported, but no failure: files kept by the time rule,
folders of directory entries already there, later entries with a name already
extracted or whose file was already written by this run (--flat puts
a/x.txt and b/x.txt in one place; A.txt and a.txt are one file where the
file system ignores case), symbolic-link entries (no link is made from an archive), and
entries that are encrypted or compressed by a method other than stored and
deflated. Failures: a NAME not in the archive, a name that
would leave DIR (a ".." component, a leading "/" or "\", a drive prefix), a
symbolic link in the way, a damaged entry, a file that cannot be written, an
archive directory that could not be read whole. Every message names the
entry and the reason.

ARCHIVE "-" reads the archive from standard input (a pipe or a file, never a
terminal): held in memory up to 256 MiB, beyond that in a temporary file in
the system's temporary folder, which is removed whatever way deviva ends.
Messages name it "-" (a file named "-" is given as "./-").
Its entries are extracted under the same rules as a file's.

exit status: 0 done; 1 some entries failed; 2 usage.
)";

struct ExtractOptions {
    std::string dir;
    bool keepPath = true;
    bool overwriteNewer = false;
    bool overwriteOlder = false;
};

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

void extractFolder(reRuvOzoz& reader, const std::string& name, const ExtractOptions& options,
                   Console& console, std::vector<std::string>& folders) {
    if (!options.keepPath) {
        printNotice(console, name, "directory entry, passed over (--flat)");
        return;
    }
    std::error_code error;
    const bool present =
        fs::is_directory(fs::symlink_status(folderPathOf(options.dir, name), error));
    std::string outPath;
    if (!reader.createFolder(name, options.dir, outPath)) {
        const doRaz::reason reason = reader.lastReason();
        printFailure(console, name,
                     reasonText(reason) + (outPath.empty() ? "" : ": " + escapeName(outPath)));
        return;
    }
    folders.push_back(name);
    if (present)
        printNotice(console, name, "folder already there: " + escapeName(outPath));
    else
        printResult(console, escapeName(outPath) + "/");
}

// Extracts one entry, unless its output is a file this run wrote already
// (written holds their identities): a later entry that would land on it
// (another folder's file of that name with --flat, or a name that differs
// only in case on a file system that ignores case) is passed over, as later
// entries of a name already extracted are.
void extractFile(reRuvOzoz& reader, const std::string& name, const ExtractOptions& options,
                 Console& console, std::set<FileIdentity>& written) {
    std::string outPath;
    FileIdentity identity;
    const std::string target = outputPathOf(options.dir, name, options.keepPath);
    if (fileIdentityOf(target, identity) && written.count(identity) != 0) {
        printNotice(console, name,
                    "duplicate output, passed over (an earlier entry was extracted to " +
                        escapeName(target) + ")");
        return;
    }
    if (reader.copyFromZip(name, options.dir, options.keepPath, options.overwriteNewer,
                           options.overwriteOlder, outPath)) {
        if (fileIdentityOf(outPath, identity))
            written.insert(identity);
        reRuvOzoz::EntryInfo info;
        if (reader.entryInfo(name, info))
            console.bytes += info.size;
        printResult(console, escapeName(outPath));
        return;
    }
    const doRaz::reason reason = reader.lastReason();
    std::string text = reasonText(reason);
    if (!outPath.empty())
        text += ": " + escapeName(outPath);
    text += hintFor(reason);
    if (isPassedOver(reason))
        printNotice(console, name,
                    reason == doRaz::reason::encrypted ||
                            reason == doRaz::reason::unsupportedMethod ||
                            reason == doRaz::reason::linkEntry
                        ? "passed over: " + text
                        : text);
    else
        printFailure(console, name, "not extracted: " + text);
}

// The entry names to extract: every distinct listed name, or those the
// operands select (exactly, or as a folder of entries).
std::vector<std::string> selectEntries(const std::vector<std::string>& listed,
                                       const std::vector<std::string>& wanted, Console& console) {
    std::vector<std::string> selected;
    std::unordered_set<std::string> taken;
    if (wanted.empty()) {
        for (const std::string& name : listed)
            if (taken.insert(name).second)
                selected.push_back(name);
            else
                printNotice(console, name,
                            "duplicate name, passed over (the first entry of this name is "
                            "extracted)");
        return selected;
    }
    const std::unordered_set<std::string> names(listed.begin(), listed.end());
    for (const std::string& want : wanted) {
        const bool folderName = !want.empty() && (want.back() == '/' || want.back() == '\\');
        if (!folderName && names.count(want) != 0) {
            if (taken.insert(want).second)
                selected.push_back(want);
            continue;
        }
        const std::string folder = folderName ? want : want + "/";
        bool any = false;
        for (const std::string& name : listed)
            if (name.compare(0, folder.size(), folder) == 0) {
                any = true;
                if (taken.insert(name).second)
                    selected.push_back(name);
            }
        if (!any)
            printFailure(console, want, "not found in the archive");
    }
    return selected;
}

} // namespace

int extractCommand(int argc, char** argv) {
    CLI::App app(extractHelp, "extract");
    Console console;
    ExtractOptions options;
    options.dir = ".";
    bool flat = false;
    std::vector<std::string> wanted;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("NAME", wanted);
    addValue(app, "-d,--dir", options.dir);
    addFlag(app, "--flat", flat);
    addFlag(app, "--overwrite-newer", options.overwriteNewer);
    addFlag(app, "--overwrite-older", options.overwriteOlder);
    addFlag(app, "-q,--quiet", console.quiet);
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    options.keepPath = !flat;
    if (options.dir.empty()) {
        printUsageError("extract", "option '--dir' needs a folder");
        return exitUsage;
    }
    std::unique_ptr<reRuvOzoz> open;
    if (const int status = openArchive("extract", console, open); status >= 0)
        return status;
    reRuvOzoz& reader = *open;

    const std::vector<std::string> listed(reader.begin(), reader.end());
    const std::vector<std::string> selected = selectEntries(listed, wanted, console);
    startProgress(console, "extract", selected.size());
    std::vector<std::string> folders;
    std::set<FileIdentity> written;
    for (const std::string& name : selected) {
        reRuvOzoz::EntryInfo info;
        if (reader.entryInfo(name, info) && info.isDirectory())
            extractFolder(reader, name, options, console, folders);
        else
            extractFile(reader, name, options, console, written);
        advanceProgress(console);
    }
    // Files written into a folder changed its time: its entry's time again.
    std::string ignored;
    for (const std::string& name : folders)
        (void)reader.createFolder(name, options.dir, ignored); // reported at the first pass
    checkComplete(reader, console);
    return finishCommand(console);
}
