// deviva add: files, and with -r the files and empty folders below folders,
// as entries, the files in one call of the library that reads and deflates
// them on threads; entries of the archive replaced, updated or freshened when
// asked; the archive's changes abandoned when nothing could be added.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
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
its UTC second too, and on POSIX its type and permission bits. Files are read
and deflated on several threads at once; an entry that deflating would not
make smaller is stored as it is (method 0), as zip does.

The archive is written to a copy beside it that takes its place only once
complete: a failed run, a full disk or a killed process leaves the archive as
it was, and so does a run in which no file could be added.

  -r, --recursive   add the files in folders, recursively: `-r photos` adds
                    photos/x.jpg, photos/2026/y.jpg, ...; an empty folder is
                    stored as a directory entry ("photos/empty/")
  --as NAME         store the one PATH under NAME (a folder's files below
                    NAME/)
  --level N         compression level 0 (stored as it is) to 9 (best)
                    (default: zlib's, 6)
  --store           level 0 (of --level and --store, the last one counts)
  --always-deflate  deflate every entry, also one that it makes no smaller
  --threads N       read and deflate files on N threads, 1 to 256 (default:
                    every core); a file of 4 MiB or more is cut into blocks
                    that the threads deflate at once; 1 writes the bytes of
                    one thread
  --replace         replace the entries whose names are added again
  --update          replace the entries older than their files, and add the
                    files that have none (as zip -u)
  --freshen         replace the entries older than their files, and add
                    nothing new (as zip -f)
  --links           store symbolic links as links, their targets as data (as
                    zip -y), not the files they name (POSIX only)
  --comment TEXT    set the archive's comment (empty: none)
  --reproducible    make the archive of the names, bytes, order and file
                    types alone: every entry dated SOURCE_DATE_EPOCH, else
                    1980-01-01 00:00:00 UTC, modes 0644 and 0755 (execute
                    bits kept), no owners; the same files give the same
                    bytes on every platform and thread count
  --new             replace the archive with a new one
  -q, --quiet       print no names and no progress line

A name already in the archive is not added again unless --replace, --update or
--freshen says so (the archive would hold two entries and extraction finds the
first); use --new to rewrite the archive. --update and --freshen compare a
file's last-write time with its entry's at the entry's precision (to the 100
ns of an NTFS time, the second of an extended timestamp, two seconds of a DOS
time): a file that is not newer is left out and not reported, and a run that
finds nothing newer leaves the archive as it was (exit status 0). Links to
folders (without --links), FIFOs, devices and sockets are passed over and
reported. A file that is missing or cannot be read is a failure. --links on
Windows, which stores no links, is a failure before anything is added.

ARCHIVE "-" writes a new archive to standard output (--new is implied), never
to a terminal, and prints the names added on standard error instead. To a
regular file it writes the bytes `add FILE` writes; to a pipe or socket it
writes strictly forward, each entry's sizes and CRC-32 in a data descriptor
after its data (as `zip -` does), which every reader takes, every entry
deflated as the level says. After a failure the archive on standard output
may be incomplete; no file after a failed write to standard output is added.

environment: SOURCE_DATE_EPOCH, seconds since 1970, turns --reproducible on
and dates every entry with it.

exit status: 0 done; 1 some files failed or nothing was added; 2 usage.
)";

// A file (or with folder set, an empty folder) to add and the name it gets.
struct Source {
    std::string path;
    std::string name;
    bool folder = false;
};

// What becomes of a source whose name is already in the archive.
enum class Existing { refuse, replace, update, freshen };

std::string joinName(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Whether path is the archive being written (so a folder holding it does not
// add it to itself): with "-" the file standard output writes to.
bool isArchive(const std::string& path, const std::string& archive) {
    if (isStandardStream(archive))
        return isStandardOutputFile(path);
    std::error_code error;
    return fs::equivalent(pathOf(path), pathOf(archive), error);
}

// Adds what is below folder, sorted by name, to sources; the folder itself
// when it holds nothing. With links, a symbolic link is a source of its own
// (stored as a link), whatever it names.
void collectFolder(const std::string& folder, const std::string& name, bool links, Console& console,
                   std::vector<Source>& sources) {
    std::error_code error;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(pathOf(folder), error), last; !error && it != last;
         it.increment(error))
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
        const std::string path = textOf(child.path());
        const std::string childName = joinName(name, textOf(child.path().filename()));
        const bool link = child.is_symlink(error);
        if (link && links)
            sources.push_back({path, childName});
        else if (link && child.is_directory(error))
            printNotice(console, path, "link to a folder, passed over");
        else if (child.is_directory(error))
            collectFolder(path, childName, links, console, sources);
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
                                   bool links, Console& console) {
    std::vector<Source> sources;
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::file_status status =
            links ? fs::symlink_status(pathOf(path), error) : fs::status(pathOf(path), error);
        const std::string name = as.empty() ? entryNameOf(path) : as;
        if (!fs::exists(status) && !fs::is_symlink(status))
            printFailure(console, path, "no such file or folder");
        else if (fs::is_directory(status))
            collectFolder(path, name, links, console, sources);
        else if (!fs::is_symlink(status) && isArchive(path, console.archive))
            printNotice(console, path, "the archive itself, passed over");
        else if (name.empty())
            printFailure(console, path, "gives no entry name");
        else
            sources.push_back({path, name});
    }
    return sources;
}

// The sources to add of those collected. A name given twice is added once,
// a name already in the archive (reader; null for a new one) only when
// existing says so: --update and --freshen leave out a source not newer
// than its entry, --freshen also one that has none.
std::vector<Source> chooseSources(std::vector<Source> collected, Existing existing,
                                  reRuvOzoz* reader, bool links, Console& console) {
    std::unordered_map<std::string, std::uint64_t> entries; // the first position of each name
    if (reader != nullptr) {
        std::uint64_t position = 0;
        for (const std::string& name : *reader)
            entries.emplace(name, position++);
    }
    std::vector<Source> chosen;
    std::unordered_set<std::string> taken;
    for (Source& source : collected) {
        const std::string name = source.folder ? source.name + "/" : source.name;
        const auto entry = entries.find(name);
        const bool there = entry != entries.end();
        if (!taken.insert(name).second) {
            printFailure(console, name,
                         "given twice (" + escapeName(source.path) + " too), added once");
            continue;
        }
        if (there && existing == Existing::refuse) {
            printFailure(console, name,
                         "already in the archive, not added (--new rewrites the archive)");
            continue;
        }
        if (!there && existing == Existing::freshen)
            continue;
        FileTime time;
        const bool compare =
            there && (existing == Existing::update || existing == Existing::freshen);
        if (compare && lastWriteTimeOf(source.path, links, time) &&
            !isNewerThanEntry(time, *reader, entry->second))
            continue;
        chosen.push_back(std::move(source));
    }
    return chosen;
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

// Which of --replace, --update and --freshen was given (at most one).
Existing existingOf(bool replace, bool update, bool freshen) {
    return replace   ? Existing::replace
           : update  ? Existing::update
           : freshen ? Existing::freshen
                     : Existing::refuse;
}

// Adds the sources: the empty folders one by one, then every file in one
// call, told to the progress line. One result per source, in their order.
std::vector<deviva::EntryResult> addSources(duVovOrara& writer, const std::vector<Source>& sources,
                                            Console& console) {
    std::vector<deviva::EntryResult> results(sources.size());
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::size_t> fileAt; // the source of each file
    std::uint64_t folders = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source& source = sources[i];
        if (!source.folder) {
            files.emplace_back(source.path, source.name);
            fileAt.push_back(i);
            continue;
        }
        ++folders;
        const bool added = writer.folderToZip(source.path, source.name);
        results[i] = {i, source.name, source.path, added ? doRaz::reason::ok : writer.lastReason(),
                      added ? 0 : writer.lastSystemError()};
    }
    if (files.empty())
        return results;
    std::vector<deviva::EntryResult> added;
    {
        ProgressLine progress(console, "add", folders);
        writer.setProgress(&progress);
        (void)writer.filesToZip(files, added); // each result is reported by the caller
        writer.setProgress(nullptr);
    }
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::size_t i = fileAt[k];
        results[i] = k < added.size() ? added[k]
                                      : deviva::EntryResult{i, sources[i].name, sources[i].path,
                                                            writer.lastReason(), 0};
    }
    return results;
}

// Reports what became of one source; true when its entry went in.
bool reportSource(const Source& source, const deviva::EntryResult& result, Console& console) {
    if (result.reason == doRaz::reason::ok) {
        printResult(console, escapeName(source.name) + (source.folder ? "/" : ""));
        return true;
    }
    const std::string text =
        "cannot add " + escapeName(source.path) + ": " + reasonText(result.reason);
    if (result.reason == doRaz::reason::sourceNotRegular)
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
    bool recursive = false, store = false, fresh = false, replace = false, update = false,
         freshen = false, links = false, alwaysDeflate = false;
    WriterOptions writing;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("PATH", paths)->required();
    addFlag(app, "-r,--recursive", recursive);
    CLI::Option* asOption = addValue(app, "--as", asGiven);
    CLI::Option* levelOption = addValue(app, "--level", levelValue);
    CLI::Option* storeOption = addFlag(app, "--store", store);
    addFlag(app, "--always-deflate", alwaysDeflate);
    CLI::Option* threadsOption = addValue(app, "--threads", threadsValue);
    CLI::Option* newOption = addFlag(app, "--new", fresh);
    CLI::Option* modes[] = {addFlag(app, "--replace", replace), addFlag(app, "--update", update),
                            addFlag(app, "--freshen", freshen)};
    for (CLI::Option* mode : modes) {
        mode->excludes(newOption);
        for (CLI::Option* other : modes)
            if (other != mode)
                mode->excludes(other);
    }
    addFlag(app, "--links", links);
    CLI::Option* commentOption = addValue(app, "--comment", writing.commentText);
    addFlag(app, "--reproducible", writing.reproducible);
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
        if (!recursive && fs::is_directory(pathOf(path), error)) {
            printUsageError("add", "'" + path + "' is a folder; -r adds the files in it");
            return exitUsage;
        }
    }
    const Existing existing = existingOf(replace, update, freshen);

    // "-": a new archive to standard output, the names added to standard error.
    const bool toOutput = isStandardStream(console.archive);
    if (toOutput && existing != Existing::refuse) {
        printUsageError("add", "'-' writes a new archive: no entry to replace, update or freshen");
        return exitUsage;
    }
    if (toOutput && standardOutputIsTerminal()) {
        printUsageError("add", "standard output is a terminal: redirect the archive to a file or "
                               "a pipe, or give its path");
        return exitUsage;
    }
    console.resultsOnStderr = toOutput;
    writing.comment = commentOption->count() > 0;
    writing.storeIfNotSmaller = !alwaysDeflate;
    readSourceDateEpoch(writing, console);
    if (links && !canStoreLinks(console))
        return exitFailed;

    std::error_code error;
    const bool addToExisting =
        !toOutput && !fresh &&
        (existing == Existing::freshen || fs::exists(pathOf(console.archive), error));
    std::unique_ptr<reRuvOzoz> reader;
    // --freshen has nothing to do without an archive, and --new would undo it.
    if (addToExisting && !(existing == Existing::freshen ? openExisting(console, reader, "")
                                                         : openExisting(console, reader)))
        return exitFailed;
    const std::vector<Source> sources = chooseSources(collectSources(paths, asName, links, console),
                                                      existing, reader.get(), links, console);
    reader.reset();
    if (sources.empty()) {
        // Nothing newer than its entry: the archive stays as it was.
        if (existing == Existing::update || existing == Existing::freshen)
            return finishCommand(console);
        printFailure(console, "nothing added", "no file to add");
        return exitFailed;
    }

    OutputSink sink; // outlives the writer
    const std::unique_ptr<duVovOrara> open = makeWriter(toOutput, sink, addToExisting, console);
    duVovOrara& writer = *open;
    if (!openWriter(writer, addToExisting, console))
        return exitFailed;
    if (!applyWriterOptions(writer, writing, console)) {
        (void)writer.abandon();
        return exitFailed;
    }
    if (level >= 0)
        writer.setCompression(static_cast<std::uint64_t>(level));
    writer.setThreads(threads);
    writer.setReplace(existing != Existing::refuse);
    if (links && !writer.setStoreLinks(true)) {
        printFailure(console, "--links", reasonText(writer.lastReason()));
        (void)writer.abandon();
        return exitFailed;
    }
    const std::vector<deviva::EntryResult> results = addSources(writer, sources, console);
    std::size_t added = 0;
    for (std::size_t i = 0; i < sources.size(); ++i)
        added += reportSource(sources[i], results[i], console) ? 1 : 0;
    if (added == 0)
        printFailure(console, "nothing added",
                     toOutput ? "no file could be added; no archive was written"
                              : "no file could be added; the archive is as it was");
    if (toOutput ? !finishOutputArchive(writer, added, sink, console)
                 : !finishArchive(writer, added, console))
        return exitFailed;
    return finishCommand(console);
}
