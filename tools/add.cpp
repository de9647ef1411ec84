// deviva add: files, and with -r the files and empty folders below folders,
// as entries; abandons the archive's changes when nothing could be added.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "streams.h"

namespace fs = std::filesystem;

namespace {

const char* const addHelp = R"(usage: deviva add ARCHIVE [options] PATH...

Adds files as entries, named as given with "/" between folders (a leading "/"
and "." and ".." components are dropped). An existing archive is added to; a
missing one is created. Prints each entry name added. A name that is UTF-8
(not plain ASCII) is flagged so; each entry keeps its file's date and time,
its UTC second too, and on POSIX its type and permission bits.

The archive is written to a copy beside it that takes its place only once
complete: a failed run, a full disk or a killed process leaves the archive as
it was, and so does a run in which no file could be added.

  -r, --recursive  add the files in folders, recursively: `-r photos` adds
                   photos/x.jpg, photos/2026/y.jpg, ...; an empty folder is
                   stored as a directory entry ("photos/empty/")
  --as NAME        store the one PATH under NAME (a folder's files below NAME/)
  --level N        compression level 0 (none) to 9 (best) (default: zlib's, 6)
  --store          level 0 (of --level and --store, the last one counts)
  --threads N      deflate a file of 4 MiB or more on N threads, 1 to 256
                   (default: every core); 1 writes one thread's bytes
  --new            replace the archive with a new one
  -q, --quiet      print no names and no progress line

A name already in the archive is not added again (the archive would hold two
entries and extraction finds the first); use --new to rewrite the archive.
Links to folders, FIFOs, devices and sockets are passed over and reported. A
file that is missing or cannot be read is a failure.

ARCHIVE "-" writes a new archive to standard output (--new is implied), never
to a terminal, and prints the names added on standard error instead. To a
regular file it writes the bytes `add FILE` writes; to a pipe or socket it
writes strictly forward, each entry's sizes and CRC-32 in a data descriptor
after its data (as `zip -` does), which every reader takes. After a failure
the archive on standard output may be incomplete; no file after a failed
write to standard output is added.

exit status: 0 done; 1 some files failed or nothing was added; 2 usage.
)";

// A file (or with folder set, an empty folder) to add and the name it gets.
struct Source {
    std::string path;
    std::string name;
    bool folder = false;
};

std::string joinName(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Whether path is the archive being written (so a folder holding it does not
// add it to itself): with "-" the file standard output writes to.
bool isArchive(const std::string& path, const std::string& archive) {
    if (isStandardStream(archive))
        return isStandardOutputFile(path);
    std::error_code error;
    return fs::equivalent(path, archive, error);
}

// Adds what is below folder, sorted by name, to sources; the folder itself
// when it holds nothing.
void collectFolder(const std::string& folder, const std::string& name, Console& console,
                   std::vector<Source>& sources) {
    std::error_code error;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(folder, error), last; !error && it != last; it.increment(error))
        children.push_back(*it);
    if (error) {
        printFailure(console, folder, "cannot read the folder: " + error.message());
        return;
    }
    if (children.empty() && !name.empty()) {
        sources.push_back({folder, name, true});
        return;
    }
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& child : children) {
        const std::string path = child.path().string();
        const std::string childName = joinName(name, child.path().filename().string());
        if (child.is_symlink(error) && child.is_directory(error))
            printNotice(console, path, "link to a folder, passed over");
        else if (child.is_directory(error))
            collectFolder(path, childName, console, sources);
        else if (isArchive(path, console.archive))
            printNotice(console, path, "the archive itself, passed over");
        else
            sources.push_back({path, childName});
    }
}

// The files the operands name, with their entry names. A missing path is a
// failure; a folder without recursive is a usage error (checked before).
// What is no regular file goes to the library, which refuses it at once.
std::vector<Source> collectSources(const std::vector<std::string>& paths, const std::string& as,
                                   Console& console) {
    std::vector<Source> sources;
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        const std::string name = as.empty() ? entryNameOf(path) : as;
        if (!fs::exists(status))
            printFailure(console, path, "no such file or folder");
        else if (fs::is_directory(status))
            collectFolder(path, name, console, sources);
        else if (isArchive(path, console.archive))
            printNotice(console, path, "the archive itself, passed over");
        else if (name.empty())
            printFailure(console, path, "gives no entry name");
        else
            sources.push_back({path, name});
    }
    return sources;
}

// The level of --level (value) and --store, the last one given wins; -1 when
// neither is given. false: the level is not 0 to 9.
bool parseLevel(const CLI::App& app, const CLI::Option* levelOption, const CLI::Option* storeOption,
                const std::string& value, int& level) {
    const CLI::Option* last = nullptr;
    for (const CLI::Option* option : app.parse_order())
        if (option == levelOption || option == storeOption)
            last = option;
    level = last == nullptr ? -1 : 0;
    if (last != levelOption)
        return true;
    if (value.size() != 1 || value[0] < '0' || value[0] > '9') {
        printUsageError("add", "level '" + value + "' is not 0 to 9");
        return false;
    }
    level = value[0] - '0';
    return true;
}

// Adds one source; true when its entry went in. Reports what was passed over
// (no regular file) and what failed, with the library's reason.
bool addSource(duVovOrara& writer, const Source& source, Console& console) {
    const bool added = source.folder ? writer.folderToZip(source.path, source.name)
                                     : writer.copyToZip(source.path, source.name);
    if (added) {
        std::error_code error;
        const std::uintmax_t size = source.folder ? 0 : fs::file_size(source.path, error);
        console.bytes += error ? 0 : size;
        printResult(console, escapeName(source.name) + (source.folder ? "/" : ""));
        return true;
    }
    const doRaz::reason reason = writer.lastReason();
    const std::string text = "cannot add " + escapeName(source.path) + ": " + reasonText(reason);
    if (reason == doRaz::reason::sourceNotRegular)
        printNotice(console, source.name, text + ", passed over");
    else
        printFailure(console, source.name, text);
    return false;
}

} // namespace

int addCommand(int argc, char** argv) {
    CLI::App app(addHelp, "add");
    Console console;
    std::vector<std::string> paths;
    std::string asGiven, levelValue, threadsValue;
    bool recursive = false, store = false, replace = false;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("PATH", paths)->required();
    addFlag(app, "-r,--recursive", recursive);
    CLI::Option* asOption = addValue(app, "--as", asGiven);
    CLI::Option* levelOption = addValue(app, "--level", levelValue);
    CLI::Option* storeOption = addFlag(app, "--store", store);
    CLI::Option* threadsOption = addValue(app, "--threads", threadsValue);
    addFlag(app, "--new", replace);
    addFlag(app, "-q,--quiet", console.quiet);
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    int level = -1;
    std::uint64_t threads = 1;
    if (!parseLevel(app, levelOption, storeOption, levelValue, level) ||
        !parseThreads("add", threadsOption, threadsValue, threads))
        return exitUsage;
    const bool as = asOption->count() > 0;
    const std::string asName = entryNameOf(asGiven);
    if (as && paths.size() != 1) {
        printUsageError("add", "--as takes exactly one PATH");
        return exitUsage;
    }
    if (as && asName.empty()) {
        printUsageError("add", "--as needs a name");
        return exitUsage;
    }
    for (const std::string& path : paths) {
        std::error_code error;
        if (!recursive && fs::is_directory(path, error)) {
            printUsageError("add", "'" + path + "' is a folder; -r adds the files in it");
            return exitUsage;
        }
    }

    // "-": a new archive to standard output, the names added to standard error.
    const bool toOutput = isStandardStream(console.archive);
    if (toOutput && standardOutputIsTerminal()) {
        printUsageError("add", "standard output is a terminal: redirect the archive to a file or "
                               "a pipe, or give its path");
        return exitUsage;
    }
    console.resultsOnStderr = toOutput;

    std::error_code error;
    const bool addToExisting = !toOutput && !replace && fs::exists(console.archive, error);
    std::unordered_set<std::string> names;
    if (addToExisting && !readExistingNames(console, names))
        return exitFailed;

    std::vector<Source> sources;
    for (Source& source : collectSources(paths, asName, console)) {
        const std::string name = source.folder ? source.name + "/" : source.name;
        if (names.insert(name).second)
            sources.push_back(std::move(source));
        else
            printFailure(console, name,
                         "already in the archive, not added (--new rewrites the archive)");
    }
    if (sources.empty()) {
        printFailure(console, "nothing added", "no file to add");
        return exitFailed;
    }

    OutputSink sink; // outlives the writer
    const std::unique_ptr<duVovOrara> open =
        toOutput ? std::make_unique<duVovOrara>(sink)
                 : std::make_unique<duVovOrara>(
                       console.archive, addToExisting ? duVovOrara::addInZip : duVovOrara::create);
    duVovOrara& writer = *open;
    if (!openWriter(writer, addToExisting, console))
        return exitFailed;
    if (level >= 0)
        writer.setCompression(static_cast<std::uint64_t>(level));
    writer.setThreads(threads);
    startProgress(console, "add", sources.size());
    std::size_t added = 0;
    for (const Source& source : sources) {
        // Standard output that failed a write takes no more.
        if (sink.error != 0)
            break;
        added += addSource(writer, source, console) ? 1 : 0;
        advanceProgress(console);
    }
    if (added == 0)
        printFailure(console, "nothing added",
                     toOutput ? "no file could be added; no archive was written"
                              : "no file could be added; the archive is as it was");
    if (toOutput ? !finishOutputArchive(writer, added, sink, console)
                 : !finishArchive(writer, added, console))
        return exitFailed;
    return finishCommand(console);
}
