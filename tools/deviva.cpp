// deviva: lists, extracts and adds ZIP archive entries with the deVivA library.
// It uses the public header alone; whatever the library does not say (why an
// extraction answered false) it finds out from the file system.
#include <deVivA.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int exitDone = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

// Above this many entries a terminal gets a progress line.
constexpr std::size_t progressThreshold = 8;

// Printed on standard output when asked for, and on standard error when no command was given.
const char* const mainHelp = R"(usage: deviva COMMAND [ARGS...]

Lists, extracts and adds ZIP archive entries.

commands:
  list ARCHIVE [--count]                 names of the entries, in archive order
  extract ARCHIVE [-d DIR] [NAME...]     entries to files (all when no NAME)
  add ARCHIVE [-r] PATH...               files (and folders with -r) as entries
  put ARCHIVE NAME [TEXT|-]              a text (or standard input) as an entry

`deviva COMMAND --help` describes a command. `deviva --version` prints the
version.

exit status: 0 done; 1 some entries or files failed (each is named on
standard error); 2 the command line is wrong.
)";

const char* const listHelp = R"(usage: deviva list ARCHIVE [--count]

Prints the stored entry names one a line, in archive order, directory entries
("a/") and duplicates included.

  -c, --count   print only the number of entries

exit status: 0 listed; 1 the archive is missing or no ZIP archive; 2 usage.
)";

const char* const extractHelp = R"(usage: deviva extract ARCHIVE [-d DIR] [options] [NAME...]

Extracts the named entries (every entry when no NAME is given) below DIR,
creating folders on the way, and prints each path written. A NAME that names
no entry but a folder ("photos" or "photos/") selects every entry below it.
An extracted file gets the entry's date and time.

  -d, --dir DIR        where to extract (default: the current folder)
  --flat               drop the entries' folders: DIR/x.jpg for photos/x.jpg
  --overwrite-newer    replace existing files newer than their entry
  --overwrite-older    replace existing files older than their entry
  -q, --quiet          print no paths, no notices and no progress line

An existing file dated exactly as its entry is always replaced; one that is
newer or older is kept unless the matching option is given.

Passed over and reported, but no failure: directory entries, files kept by
the time rule, later entries with a name already extracted, and entries the
library answers nothing for (an empty entry, or one that is encrypted or
compressed by a method other than stored and deflated: it cannot tell which).
Failures: a NAME not in the archive, a name that would leave DIR (a ".."
component, a leading "/" or "\", a drive prefix), a damaged entry, a file that
cannot be written.

exit status: 0 done; 1 some entries failed; 2 usage.
)";

const char* const addHelp = R"(usage: deviva add ARCHIVE [options] PATH...

Adds files as entries, named as given with "/" between folders (a leading "/"
and "." and ".." components are dropped). An existing archive is added to; a
missing one is created. Prints each entry name added.

The archive is written to a copy beside it that takes its place only once
complete: a failed run, a full disk or a killed process leaves the archive as
it was, and so does a run in which every file failed.

  -r, --recursive  add the files in folders, recursively: `-r photos` adds
                   photos/x.jpg, photos/2026/y.jpg, ...
  --as NAME        store the one PATH under NAME (a folder's files below NAME/)
  --level N        compression level 0 (none) to 9 (best) (default: zlib's, 6)
  --store          level 0
  --new            replace the archive with a new one
  -q, --quiet      print no names and no progress line

A name already in the archive is not added again (the archive would hold two
entries and extraction finds the first); use --new to rewrite the archive.
Folders with no files store nothing; links to folders and special files are
passed over. A file that cannot be read is a failure.

exit status: 0 done; 1 some files failed or nothing was added; 2 usage.
)";

const char* const putHelp = R"(usage: deviva put ARCHIVE NAME [TEXT|-]

Adds TEXT (standard input when TEXT is "-" or not given) as an entry named
NAME, dated 11 September 2001, 09:00:00. An existing archive is added to; a
missing one is created. An empty text cannot be stored.

exit status: 0 added; 1 not added; 2 usage.
)";

// One option a command accepts: its short and long spellings and whether it
// takes a value.
struct KnownOption {
    // An empty string when the option has no short spelling; findOption tests for that.
    const char* shortName;
    // The spelling under which parseArguments stores the option, whichever one was typed.
    const char* longName;
    bool takesValue;
};

// A command line after parsing: options (by long name, in order given) and
// operands.
struct Arguments {
    // The order is kept because a later option overrides an earlier one: parseLevel and
    // optionValue rely on it. Flags have an empty value.
    std::vector<std::pair<std::string, std::string>> options;
    // The commands take the first operand as ARCHIVE.
    std::vector<std::string> operands;
};

// What a command prints: results on stdout, notices and failures on stderr
// (naming the archive), and a progress line when stderr is a terminal.
struct Console {
    std::string archive;
    bool quiet = false;
    bool progress = false;       // draw a progress line
    // True when standard output is a terminal too; result lines must then make room for the
    // progress line.
    bool sharedTerminal = false; // stdout shows on the progress line's terminal
    // 0 means that no progress line is on the terminal.
    std::size_t shown = 0;       // width of the progress line on the terminal now
    const char* verb = "";       // "extract" or "add"
    std::size_t total = 0;       // entries to do
    std::size_t done = 0;        // entries handled
    std::uint64_t bytes = 0;     // bytes written or read
    // When the line was last drawn, on the steady clock, so that a change of the system time
    // cannot upset the pause between draws.
    std::chrono::steady_clock::time_point drawn{};
    int failures = 0;
};

void printUsageError(const std::string& command, const std::string& message) {
    std::cerr << "deviva" << (command.empty() ? "" : " " + command) << ": " << message
              << " (see deviva " << (command.empty() ? "" : command + " ") << "--help)\n";
}

// Runs before parseArguments, so help is given even when ARCHIVE is missing or an option is wrong.
// After "--" the word --help is an operand, such as a file of that name.
bool wantsHelp(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

// The result points into known, so it is valid only as long as that vector is. nullptr means no
// option of that name.
const KnownOption* findOption(const std::vector<KnownOption>& known, const std::string& name) {
    for (const KnownOption& option : known)
        if (name == option.longName || (*option.shortName != '\0' && name == option.shortName))
            return &option;
    return nullptr;
}

// Splits argv[first..] into options and operands. Accepts "--opt VALUE",
// "--opt=VALUE", "-o VALUE", "-oVALUE" and "--" before operands that start
// with '-'. false (with a message) on an unknown option or a missing value.
bool parseArguments(const std::string& command, int argc, char** argv, int first,
                    const std::vector<KnownOption>& known, Arguments& out) {
    bool operandsOnly = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is an operand, which put takes for standard input; so is an empty argument.
        if (operandsOnly || arg == "-" || arg.empty() || arg[0] != '-') {
            out.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            // The first '=' splits, so a value may hold more of them: "--as=a=b" gives the name
            // --as and the value "a=b".
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        } else if (arg.size() > 2) {
            // What follows the letter is its value: "-dout" is -d with "out". Flags cannot be
            // joined for the same reason: "-rq" is -r with a value, which the test below refuses.
            name = arg.substr(0, 2);
            value = arg.substr(2);
            hasValue = true;
        }
        const KnownOption* option = findOption(known, name);
        // A value attached to a flag, as in "--count=3", is answered like an unknown option.
        if (option == nullptr || (hasValue && !option->takesValue)) {
            printUsageError(command, "unknown option '" + arg + "'");
            return false;
        }
        if (option->takesValue && !hasValue) {
            if (i + 1 >= argc) {
                printUsageError(command, "option '" + name + "' needs a value");
                return false;
            }
            // The next argument is the value whatever it looks like, even with a leading '-';
            // moving i keeps the loop from reading it again.
            value = argv[++i];
        }
        out.options.emplace_back(option->longName, value);
    }
    return true;
}

// The name is the long spelling, as parseArguments stores it: "--quiet" also finds a typed -q.
bool hasOption(const Arguments& args, const std::string& name) {
    return std::any_of(args.options.begin(), args.options.end(),
                       [&](const auto& option) { return option.first == name; });
}

// The value of the option's last occurrence, or fallback.
std::string optionValue(const Arguments& args, const std::string& name,
                        const std::string& fallback) {
    std::string value = fallback;
    // The loop does not stop at the first match, so "-d a -d b" gives b.
    for (const auto& option : args.options)
        if (option.first == name)
            value = option.second;
    return value;
}

// Divides by 1024: 1536 becomes "1.5 KiB" and 500 stays "500 B".
std::string formatBytes(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
}

// Decides whether this run shows a progress line: only on a terminal, only
// for more than a handful of entries, never with --quiet.
void startProgress(Console& console, const char* verb, std::size_t total) {
    // The commands call this once the number of entries is known and before their loop; until then
    // progress is false and drawProgress draws nothing.
    console.verb = verb;
    console.total = total;
#if defined(_WIN32)
    const bool terminal = _isatty(_fileno(stderr)) != 0;
    console.sharedTerminal = _isatty(_fileno(stdout)) != 0;
#else
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    console.sharedTerminal = ::isatty(STDOUT_FILENO) == 1;
#endif
    // The line goes to standard error, so that stream must be the terminal; standard output may be
    // redirected. A total of 8 gives no line, 9 gives one.
    console.progress = !console.quiet && total > progressThreshold && terminal;
}

// Blanks the progress line, so that a message can take its place.
void clearProgress(Console& console) {
    // Writes as many spaces as the line is wide, then returns to the first column. With nothing
    // shown it writes nothing, so redirected output gets no stray '\r'.
    if (console.shown > 0) {
        std::cerr << '\r' << std::string(console.shown, ' ') << '\r';
        console.shown = 0;
    }
}

// Redraws the progress line, at most ten times a second unless final.
void drawProgress(Console& console, bool final) {
    if (!console.progress)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A line that a message blanked is drawn again without waiting, because shown is then 0.
    if (!final && console.shown > 0 && now - console.drawn < std::chrono::milliseconds(100))
        return;
    console.drawn = now;
    const std::string line = "deviva: " + std::string(console.verb) + " " +
                             std::to_string(console.done) + "/" + std::to_string(console.total) +
                             " entries, " + formatBytes(console.bytes);
    // Spaces cover what is left of a longer line drawn before.
    const std::size_t pad = console.shown > line.size() ? console.shown - line.size() : 0;
    std::cerr << '\r' << line << std::string(pad, ' ');
    // Includes the padding, so the width does not shrink while the line stands and clearProgress
    // covers all of it.
    console.shown = line.size() + pad;
    if (final) {
        std::cerr << "\n";
        console.shown = 0;
    }
}

void printResult(Console& console, const std::string& line) {
    if (console.quiet)
        return;
    // With standard output redirected, the progress line can stay where it is.
    if (console.sharedTerminal)
        clearProgress(console);
    std::cout << line << '\n';
    // The result must reach the terminal before the next progress line, which goes out on the
    // other stream; left in the buffer it would appear late and across that line.
    if (console.progress && console.sharedTerminal)
        std::cout.flush();
}

// A passed-over entry: reported, but no failure.
void printNotice(Console& console, const std::string& subject, const std::string& reason) {
    if (console.quiet)
        return;
    clearProgress(console);
    // Results printed earlier go out first, so that a terminal showing both streams keeps them in
    // order.
    std::cout.flush();
    std::cerr << "deviva: " << console.archive << ": " << subject << ": " << reason << "\n";
}

// Printed with --quiet as well. The count makes the final exit status 1 without stopping the
// command.
void printFailure(Console& console, const std::string& subject, const std::string& reason) {
    clearProgress(console);
    std::cout.flush();
    std::cerr << "deviva: " << console.archive << ": " << subject << ": " << reason << "\n";
    ++console.failures;
}

// Says why an archive could not be opened for reading.
std::string explainUnreadable(const std::string& archive) {
    // Called after an open has failed, to put a likely reason into words. The error_code overloads
    // keep a failing query from throwing; the tests go from the plainest cause to the rest.
    std::error_code error;
    if (!fs::exists(archive, error))
        return "no such file";
    if (fs::is_directory(archive, error))
        return "is a folder, not an archive";
    return "cannot be read, or is no ZIP archive";
}

// The reader opens the archive in its constructor, so here its state is tested, and reported when
// it did not open.
bool openReader(reRuvOzoz& reader, Console& console) {
    if (reader.is_open())
        return true;
    printFailure(console, "cannot open", explainUnreadable(console.archive));
    return false;
}

// Reads from argv[2] on, since argv[1] is the command's name. The names are printed as stored,
// repeated ones too.
int listCommand(int argc, char** argv) {
    if (wantsHelp(argc, argv, 2)) {
        std::cout << listHelp;
        return exitDone;
    }
    Arguments args;
    if (!parseArguments("list", argc, argv, 2, {{"-c", "--count", false}}, args))
        return exitUsage;
    if (args.operands.size() != 1) {
        printUsageError("list", args.operands.empty() ? "missing ARCHIVE" : "too many operands");
        return exitUsage;
    }
    Console console;
    console.archive = args.operands[0];
    reRuvOzoz reader(console.archive);
    if (!openReader(reader, console))
        return exitFailed;
    if (hasOption(args, "--count")) {
        std::cout << reader.size() << '\n';
    } else {
        for (auto it = reader.begin(); it != reader.end(); ++it)
            std::cout << *it << '\n';
    }
    std::cout.flush();
    // The stream is tested after the flush, so that a full disk or a closed output gives
    // exitFailed.
    return std::cout ? exitDone : exitFailed;
}

// Both characters count on every platform, because an entry name may come from an archive made on
// another system.
bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// One ASCII letter and a colon: "C:x" has a drive prefix, "1:x" does not.
bool hasDrivePrefix(const std::string& name) {
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// An entry name's file name, as the library takes it with keepPath false:
// what follows the last '/' or '\' and a drive prefix.
std::string flatNameOf(const std::string& name) {
    // Examples: "photos/x.jpg" and "C:x.jpg" both give "x.jpg", a name without folders stays as it
    // is, and "photos/" gives an empty string.
    std::size_t start = hasDrivePrefix(name) ? 2 : 0;
    const std::size_t last = name.find_last_of("/\\");
    if (last != std::string::npos && last >= start)
        start = last + 1;
    return name.substr(start);
}

// Whether an output name would leave the folder it is extracted to, as the
// library refuses it: empty, a ".." component, a leading separator, a drive
// prefix, or (flat) "." or "..".
bool leavesFolder(const std::string& outName, bool keepPath) {
    // The empty test comes first, so that outName[0] is looked at only when there is a character.
    if (outName.empty() || isSeparator(outName[0]) || hasDrivePrefix(outName))
        return true;
    if (!keepPath && (outName == "." || outName == ".."))
        return true;
    std::size_t start = 0;
    // Goes component by component, so dots inside a longer name do no harm: "a/../b" is refused
    // for its second component, while "a..b" is one component of four characters and passes.
    while (start <= outName.size()) {
        std::size_t end = start;
        while (end < outName.size() && !isSeparator(outName[end]))
            ++end;
        if (end - start == 2 && outName.compare(start, 2, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Whether the file exists and can be opened for reading and writing, the
// library's test for a file it may replace.
bool isReplaceable(const std::string& path) {
    // The mode "r+b" neither creates a missing file nor cuts an existing one short, so the test
    // leaves the file as it was.
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr)
        return false;
    std::fclose(file);
    return true;
}

// A name for a new file or folder beside path, unused when chosen: path,
// then a random part, then suffix.
std::string uniqueNameBeside(const std::string& path, const std::string& suffix) {
    std::random_device random;
    std::string name;
    std::error_code error;
    // symlink_status looks at a link itself, so a link whose target is gone also counts as taken
    // and another number is drawn.
    do {
        name = path + ".deviva-" + std::to_string(random()) + suffix;
    } while (fs::exists(fs::symlink_status(name, error)));
    return name;
}

// Removes a probe folder with everything in it when the probe is done.
struct FolderRemover {
    std::string path;
    // As a destructor it runs on whichever return ends the probe. Errors are dropped, since a
    // destructor must not throw.
    ~FolderRemover() {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
};

struct ExtractOptions {
    // extractCommand sets "." when --dir is not given, and refuses an empty value.
    std::string dir;
    // False with --flat; flatNameOf then gives the name to check.
    bool keepPath = true;
    bool overwriteNewer = false;
    bool overwriteOlder = false;
};

// Finds out why copyFromZip answered false after it had set outPath: the time
// rule kept an existing file, the file cannot be written, or the entry is
// damaged. It extracts the entry once more into a fresh folder beside the
// target: if that works, the entry is sound and the existing file was kept.
void explainKept(reRuvOzoz& reader, const std::string& name, const ExtractOptions& options,
                 const std::string& outPath, Console& console) {
    // The tests go from cheap to costly: first whether the existing file can be opened, then
    // whether the folder takes a new one, and last a second extraction. A file kept by the time
    // rule gives a notice, the other outcomes count as failures.
    std::error_code error;
    const bool present = fs::exists(fs::symlink_status(outPath, error));
    if (present && !isReplaceable(outPath)) {
        printFailure(console, name, outPath + " exists and cannot be opened for writing");
        return;
    }
    // A bare file name has no parent path: "x.jpg" gives an empty string, which stands for the
    // current folder.
    std::string parent = fs::path(outPath).parent_path().string();
    if (parent.empty())
        parent = ".";
    // The slash puts the probe inside the parent: for out/x.jpg it is out/.deviva-N-probe, with N
    // the random number. There it meets the same disk and rights as the target.
    const std::string probe = uniqueNameBeside(parent + "/", "-probe");
    // Answers false for an existing folder too, so past this point the folder is one that this
    // call made.
    if (!fs::create_directory(probe, error)) {
        printFailure(console, name, "cannot write in " + parent);
        return;
    }
    // Declared once the folder exists, so that the removal can only concern the probe's own
    // folder.
    const FolderRemover remover{probe};
    std::string probePath;
    // The overwrite options are false because nothing in the new folder could be in the way: a
    // failure here lies with the entry or the writing, not with the time rule.
    if (!reader.copyFromZip(name, probe, options.keepPath, false, false, probePath)) {
        printFailure(console, name,
                     "damaged entry (its size or CRC does not match, or its data is short), "
                     "or a write failed");
        return;
    }
    // The entry came out whole in the probe and no file stands at the target, so the target path
    // itself is what could not be written.
    if (!present) {
        printFailure(console, name, "cannot write " + outPath);
        return;
    }
    // The probe file carries the entry's date, as extracted files do, and so stands in for the
    // entry in the comparison with the kept file.
    const auto fileTime = fs::last_write_time(outPath, error);
    const auto entryTime = fs::last_write_time(probePath, error);
    if (fileTime > entryTime)
        printNotice(console, name,
                    "kept " + outPath + ": newer than the entry (--overwrite-newer replaces it)");
    else if (fileTime < entryTime)
        printNotice(console, name,
                    "kept " + outPath + ": older than the entry (--overwrite-older replaces it)");
    else
        printNotice(console, name, "kept " + outPath + " by the time rule");
}

// Handles one selected entry and reports its outcome itself, so the caller's loop goes on whatever
// happens. Directory entries and refused names are sorted out before the library is asked to
// write.
void extractEntry(reRuvOzoz& reader, const std::string& name, const ExtractOptions& options,
                  Console& console) {
    if (!name.empty() && isSeparator(name.back())) {
        printNotice(console, name, "directory entry, passed over");
        return;
    }
    // For the check alone: copyFromZip gets the full stored name and drops the folders itself.
    const std::string outName = options.keepPath ? name : flatNameOf(name);
    if (leavesFolder(outName, options.keepPath)) {
        printFailure(console, name, "refused name (would leave " + options.dir + ")");
        return;
    }
    std::string outPath;
    if (reader.copyFromZip(name, options.dir, options.keepPath, options.overwriteNewer,
                           options.overwriteOlder, outPath)) {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(outPath, error);
        // A size that cannot be read counts as 0; the entry is extracted all the same, and only
        // the progress figure falls short.
        console.bytes += error ? 0 : size;
        printResult(console, outPath);
        return;
    }
    // An outPath still empty tells that the library stopped before it chose a target, so there is
    // no file to examine and explainKept is not called.
    if (outPath.empty()) {
        // The library says no more: it answers so for an empty entry as for an
        // encrypted one or another compression method.
        printNotice(console, name,
                    "not extracted: an empty entry, or encrypted or compressed by a method "
                    "other than stored and deflated");
        return;
    }
    explainKept(reader, name, options, outPath, console);
}

// The entry names to extract: every distinct listed name, or those the
// operands select (exactly, or as a folder of entries).
std::vector<std::string> selectEntries(const std::vector<std::string>& listed,
                                       const std::vector<std::string>& wanted, Console& console) {
    std::vector<std::string> selected;
    // Shared by all operands, so an entry chosen by name and again through its folder is extracted
    // once.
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
    // The set answers exact names quickly; the vector beside it keeps the archive order for the
    // folder search.
    const std::unordered_set<std::string> names(listed.begin(), listed.end());
    for (const std::string& want : wanted) {
        const bool folderName = !want.empty() && isSeparator(want.back());
        // An exact name wins over a folder of the same name: if "photos" is an entry, its namesake
        // folder is not searched.
        if (!folderName && names.count(want) != 0) {
            if (taken.insert(want).second)
                selected.push_back(want);
            continue;
        }
        // The added slash bounds the match: "photo" becomes "photo/" and does not select
        // photos/x.jpg. A name given with its separator is used as it is.
        const std::string folder = folderName ? want : want + "/";
        bool any = false;
        for (const std::string& name : listed)
            if (name.compare(0, folder.size(), folder) == 0) {
                // Set before the duplicate test, so a folder whose entries an earlier operand
                // already took is not reported as missing.
                any = true;
                if (taken.insert(name).second)
                    selected.push_back(name);
            }
        if (!any)
            printFailure(console, want, "not found in the archive");
    }
    return selected;
}

// The names are settled first, then extracted one by one; a name that fails is counted and the
// others still run.
int extractCommand(int argc, char** argv) {
    if (wantsHelp(argc, argv, 2)) {
        std::cout << extractHelp;
        return exitDone;
    }
    Arguments args;
    const std::vector<KnownOption> known = {{"-d", "--dir", true},
                                            {"", "--flat", false},
                                            {"", "--overwrite-newer", false},
                                            {"", "--overwrite-older", false},
                                            {"-q", "--quiet", false}};
    if (!parseArguments("extract", argc, argv, 2, known, args))
        return exitUsage;
    if (args.operands.empty()) {
        printUsageError("extract", "missing ARCHIVE");
        return exitUsage;
    }
    ExtractOptions options;
    options.dir = optionValue(args, "--dir", ".");
    options.keepPath = !hasOption(args, "--flat");
    options.overwriteNewer = hasOption(args, "--overwrite-newer");
    options.overwriteOlder = hasOption(args, "--overwrite-older");
    // "--dir=" parses as an option with an empty value, which reaches this test.
    if (options.dir.empty()) {
        printUsageError("extract", "option '--dir' needs a folder");
        return exitUsage;
    }
    Console console;
    console.archive = args.operands[0];
    console.quiet = hasOption(args, "--quiet");
    reRuvOzoz reader(console.archive);
    if (!openReader(reader, console))
        return exitFailed;

    // A copy of the names in archive order, duplicates included; selectEntries decides what to do
    // with those.
    const std::vector<std::string> listed(reader.begin(), reader.end());
    const std::vector<std::string> wanted(args.operands.begin() + 1, args.operands.end());
    // Done before startProgress, which needs the final count. Its notices and failures therefore
    // come before the progress line.
    const std::vector<std::string> selected = selectEntries(listed, wanted, console);
    startProgress(console, "extract", selected.size());
    for (const std::string& name : selected) {
        extractEntry(reader, name, options, console);
        // Counted whether the entry was written, kept or refused, so done reaches total at the
        // last entry and that draw ends the line.
        ++console.done;
        drawProgress(console, console.done == console.total);
    }
    std::cout.flush();
    return console.failures == 0 && std::cout ? exitDone : exitFailed;
}

// A file to add and the name it gets.
struct Source {
    // Where the file is read from, as given or as found below a given folder.
    std::string path;
    // With "/" between its components; used for the duplicate check and in messages too.
    std::string name;
};

// The entry name for a path given on the command line, as zip makes it:
// '/' between components, no root, no "." or ".." components.
std::string entryNameOf(const std::string& path) {
    std::string name;
    // lexically_normal resolves "a/../b" to "b" without looking at the disk, and relative_path
    // drops the root: "/home/x.txt" gives "home/x.txt" and "../x.txt" gives "x.txt". A trailing
    // slash leaves an empty component, which is skipped; "." gives an empty name.
    for (const fs::path& part : fs::path(path).lexically_normal().relative_path()) {
        const std::string text = part.string();
        if (text.empty() || text == "." || text == "..")
            continue;
        name += (name.empty() ? "" : "/") + text;
    }
    return name;
}

// The folder name is empty when the operand was ".", whose files then get names without a leading
// slash.
std::string joinName(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Whether path is the archive being written (so a folder holding it does not
// add it to itself).
bool isArchive(const std::string& path, const std::string& archive) {
    std::error_code error;
    // Compares the files themselves, not their spelling, so "./a.zip" and "a.zip" are the same.
    // When the archive does not exist yet the answer is false.
    return fs::equivalent(path, archive, error);
}

// Adds the regular files below folder, sorted by name, to sources.
void collectFolder(const std::string& folder, const std::string& name, Console& console,
                   std::vector<Source>& sources) {
    std::error_code error;
    std::vector<fs::directory_entry> children;
    // A failed increment also sets error and ends the loop. The folder is read to its end before
    // anything is added, so one that fails midway adds nothing.
    for (fs::directory_iterator it(folder, error), last; !error && it != last; it.increment(error))
        children.push_back(*it);
    if (error) {
        printFailure(console, folder, "cannot read the folder: " + error.message());
        return;
    }
    // The order in which a file system lists a folder is unspecified; sorting gives the same entry
    // order on each run.
    std::sort(children.begin(), children.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& child : children) {
        const std::string path = child.path().string();
        const std::string childName = joinName(name, child.path().filename().string());
        // Tested before the plain folder case, because is_directory follows links. Descending
        // through a link that points to a folder above would not end.
        if (child.is_symlink(error) && child.is_directory(error)) {
            printNotice(console, path, "link to a folder, passed over");
        } else if (child.is_directory(error)) {
            // Files of a subfolder join the list at its place in the sorted order. The name grows
            // with the path: y.jpg below photos/2026 becomes photos/2026/y.jpg.
            collectFolder(path, childName, console, sources);
        } else if (!child.is_regular_file(error)) {
            printNotice(console, path, "not a regular file, passed over");
        } else if (isArchive(path, console.archive)) {
            // With -r on the folder that holds it, the archive would otherwise become an entry of
            // itself.
            printNotice(console, path, "the archive itself, passed over");
        } else {
            sources.push_back({path, childName});
        }
    }
}

// The files the operands name, with their entry names. A missing path is a
// failure; a folder without recursive is a usage error (checked before).
std::vector<Source> collectSources(const std::vector<std::string>& paths, const std::string& as,
                                   Console& console) {
    std::vector<Source> sources;
    for (const std::string& path : paths) {
        std::error_code error;
        // Follows links, so a link to a folder named on the command line is searched, unlike one
        // met inside a folder.
        const fs::file_status status = fs::status(path, error);
        // For a folder, as takes the place of its name: "--as old" on photos stores photos/x.jpg
        // as old/x.jpg.
        const std::string name = as.empty() ? entryNameOf(path) : as;
        if (!fs::exists(status)) {
            printFailure(console, path, "no such file or folder");
        } else if (fs::is_directory(status)) {
            // An empty name is fine here, since the files below bring their own; for a single file
            // it is a failure.
            collectFolder(path, name, console, sources);
        } else if (!fs::is_regular_file(status)) {
            printNotice(console, path, "not a regular file, passed over");
        } else if (isArchive(path, console.archive)) {
            printNotice(console, path, "the archive itself, passed over");
        } else if (name.empty()) {
            printFailure(console, path, "gives no entry name");
        } else {
            sources.push_back({path, name});
        }
    }
    return sources;
}

// The names already in the archive; false (reported) when it exists but
// holds no archive the library can read.
bool readExistingNames(Console& console, std::unordered_set<std::string>& names) {
    // The reader is local, so it is gone before the caller opens a writer on the same archive.
    reRuvOzoz reader(console.archive);
    if (!reader.is_open()) {
        printFailure(console, "cannot add to it",
                     explainUnreadable(console.archive) + " (--new replaces it)");
        return false;
    }
    // Names stored twice become one, which is enough for the duplicate check this set serves.
    names.insert(reader.begin(), reader.end());
    return true;
}

// Finishes the archive when something was added and abandons it otherwise.
// The library writes through a temporary file of its own and renames it over
// ARCHIVE only once the archive is complete, so a failed or abandoned run
// leaves the archive (or no file) as it was.
bool finishArchive(duVovOrara& writer, std::size_t added, Console& console) {
    // Says nothing itself: the callers have already reported each file that could not be added.
    // The false answer makes their exit status 1.
    if (added == 0) {
        writer.abandon();
        return false;
    }
    // close is what completes the archive, so its answer must be tested: writes that succeeded
    // before do not yet mean that the archive is in place.
    if (writer.close())
        return true;
    printFailure(console, "cannot finish the archive", "a write failed; the archive is as it was");
    return false;
}

// Parses --level and --store, the last one given wins. false: not 0 to 9.
bool parseLevel(const Arguments& args, int& level) {
    // -1 stands for neither option given; addCommand then sets no compression and the library's
    // default holds.
    level = -1;
    // Goes through the options in the order typed: "--store --level 9" gives 9, "--level 9
    // --store" gives 0.
    for (const auto& [name, value] : args.options) {
        if (name == "--store") {
            level = 0;
        } else if (name == "--level") {
            // Exactly one digit, so "10", "-1" and an empty value are refused. A bad level is an
            // error even when a later option would override it.
            if (value.size() != 1 || value[0] < '0' || value[0] > '9') {
                printUsageError("add", "level '" + value + "' is not 0 to 9");
                return false;
            }
            level = value[0] - '0';
        }
    }
    return true;
}

// Usage errors are settled before the archive is looked at. Then come the names it holds, the list
// of sources and last the writer, so a run with nothing to add opens no writer.
int addCommand(int argc, char** argv) {
    if (wantsHelp(argc, argv, 2)) {
        std::cout << addHelp;
        return exitDone;
    }
    Arguments args;
    const std::vector<KnownOption> known = {{"-r", "--recursive", false}, {"", "--as", true},
                                            {"", "--level", true},        {"", "--store", false},
                                            {"", "--new", false},         {"-q", "--quiet", false}};
    if (!parseArguments("add", argc, argv, 2, known, args))
        return exitUsage;
    int level = -1;
    if (!parseLevel(args, level))
        return exitUsage;
    if (args.operands.size() < 2) {
        printUsageError("add", args.operands.empty() ? "missing ARCHIVE" : "missing PATH");
        return exitUsage;
    }
    const std::vector<std::string> paths(args.operands.begin() + 1, args.operands.end());
    const bool as = hasOption(args, "--as");
    // The given name is brought into the same form as a path's: "/x/../y" becomes "y".
    const std::string asName = entryNameOf(optionValue(args, "--as", ""));
    // Several paths would all get the one name.
    if (as && paths.size() != 1) {
        printUsageError("add", "--as takes exactly one PATH");
        return exitUsage;
    }
    // Reached by an empty value and by one that leaves nothing, such as "..".
    if (as && asName.empty()) {
        printUsageError("add", "--as needs a name");
        return exitUsage;
    }
    const bool recursive = hasOption(args, "--recursive");
    // Checks all paths first, so that a folder without -r stops the command before any file is
    // added.
    for (const std::string& path : paths) {
        std::error_code error;
        if (!recursive && fs::is_directory(path, error)) {
            printUsageError("add", "'" + path + "' is a folder; -r adds the files in it");
            return exitUsage;
        }
    }

    Console console;
    console.archive = args.operands[0];
    console.quiet = hasOption(args, "--quiet");
    std::error_code error;
    // With --new an existing archive is not read, which lets a damaged file be replaced, and names
    // starts empty.
    const bool addToExisting = !hasOption(args, "--new") && fs::exists(console.archive, error);
    std::unordered_set<std::string> names;
    if (addToExisting && !readExistingNames(console, names))
        return exitFailed;

    std::vector<Source> sources;
    for (Source& source : collectSources(paths, asName, console)) {
        // The set grows with the run, so this catches both a name the archive holds and two paths
        // of this run that give one name, such as x.txt and ./x.txt. The first keeps it.
        if (names.insert(source.name).second)
            sources.push_back(std::move(source));
        else
            printFailure(console, source.name,
                         "already in the archive, not added (--new rewrites the archive)");
    }
    // Returning before the writer is made leaves an existing archive untouched and creates no new
    // one.
    if (sources.empty()) {
        printFailure(console, "nothing added", "no file to add");
        return exitFailed;
    }

    duVovOrara writer(console.archive, addToExisting ? duVovOrara::addInZip : duVovOrara::create);
    if (!writer.is_open()) {
        printFailure(console, addToExisting ? "cannot open for adding" : "cannot create",
                     addToExisting ? "a missing right, or no room for its copy"
                                   : "a missing folder or right");
        return exitFailed;
    }
    // -1 must not reach the cast, which would turn it into a huge unsigned value.
    if (level >= 0)
        writer.setCompression(static_cast<std::uint64_t>(level));
    startProgress(console, "add", sources.size());
    std::size_t added = 0;
    for (const Source& source : sources) {
        // A file that cannot be added is reported and the next one is tried; added counts the
        // successes for finishArchive.
        if (writer.copyToZip(source.path, source.name)) {
            ++added;
            console.bytes += fs::file_size(source.path, error);
            printResult(console, source.name);
        } else {
            printFailure(console, source.name,
                         "cannot add " + source.path + " (unreadable, or a write failed)");
        }
        ++console.done;
        drawProgress(console, console.done == console.total);
    }
    // One added file is enough to finish the archive; files that failed still make the exit status
    // 1.
    if (!finishArchive(writer, added, console))
        return exitFailed;
    std::cout.flush();
    return console.failures == 0 && std::cout ? exitDone : exitFailed;
}

// Adds a single entry from memory. The content is read in full first, since its emptiness decides
// whether the archive is looked at.
int putCommand(int argc, char** argv) {
    if (wantsHelp(argc, argv, 2)) {
        std::cout << putHelp;
        return exitDone;
    }
    Arguments args;
    // No options are known, so a TEXT that starts with '-' must follow "--"; a lone "-" is an
    // operand anyway.
    if (!parseArguments("put", argc, argv, 2, {}, args))
        return exitUsage;
    if (args.operands.size() < 2 || args.operands.size() > 3) {
        printUsageError("put",
                        args.operands.size() < 2 ? "missing ARCHIVE or NAME" : "too many operands");
        return exitUsage;
    }
    const std::string& name = args.operands[1];
    if (name.empty()) {
        printUsageError("put", "NAME is empty");
        return exitUsage;
    }
    std::string content;
    // A TEXT given as an empty string is taken as it is and fails below; a missing TEXT or "-"
    // reads standard input.
    if (args.operands.size() == 3 && args.operands[2] != "-") {
        content = args.operands[2];
    } else {
#if defined(_WIN32)
        // Without binary mode Windows would change line ends and stop at Ctrl-Z.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        std::ostringstream bytes;
        bytes << std::cin.rdbuf();
        content = bytes.str();
    }

    Console console;
    console.archive = args.operands[0];
    if (content.empty()) {
        printFailure(console, name, "empty text, not added (the library stores no empty string)");
        return exitFailed;
    }
    std::error_code error;
    const bool addToExisting = fs::exists(console.archive, error);
    std::unordered_set<std::string> names;
    if (addToExisting && !readExistingNames(console, names))
        return exitFailed;
    // names is empty for a new archive, so the test then finds nothing.
    if (names.count(name) != 0) {
        printFailure(console, name, "already in the archive, not added");
        return exitFailed;
    }
    duVovOrara writer(console.archive, addToExisting ? duVovOrara::addInZip : duVovOrara::create);
    if (!writer.is_open()) {
        printFailure(console, addToExisting ? "cannot open for adding" : "cannot create",
                     "a missing folder or right");
        return exitFailed;
    }
    const bool added = writer.stringToZip(content, name);
    if (!added)
        printFailure(console, name, "a write failed");
    // With 0 added the writer is abandoned and the archive stays as it was; the failure has been
    // printed above.
    if (!finishArchive(writer, added ? 1 : 0, console))
        return exitFailed;
    return exitDone;
}

} // namespace

int main(int argc, char** argv) {
    // Without arguments the command is an empty string, which passes the tests below and ends in
    // the usage status.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "list")
        return listCommand(argc, argv);
    if (command == "extract")
        return extractCommand(argc, argv);
    if (command == "add")
        return addCommand(argc, argv);
    if (command == "put")
        return putCommand(argc, argv);
    if (command == "--help" || command == "-h") {
        std::cout << mainHelp;
        return exitDone;
    }
    // Exactly one topic: "help list" prints the text of "list --help", while "help" alone or with
    // more words falls to the general help.
    if (command == "help" && argc == 3) {
        const std::string topic = argv[2];
        const char* text = topic == "list"      ? listHelp
                           : topic == "extract" ? extractHelp
                           : topic == "add"     ? addHelp
                           : topic == "put"     ? putHelp
                                                : nullptr;
        if (text == nullptr) {
            // The empty command name gives "deviva: no command ..." and points to "deviva --help".
            printUsageError("", "no command '" + topic + "'");
            return exitUsage;
        }
        std::cout << text;
        return exitDone;
    }
    if (command == "help") {
        std::cout << mainHelp;
        return exitDone;
    }
    if (command == "--version") {
        std::cout << "deviva " << DEVIVA_VERSION << '\n';
        return exitDone;
    }
    // The help goes to standard error here because it was not asked for: the command line is
    // wrong, and standard output stays empty for a script reading it.
    if (command.empty())
        std::cerr << mainHelp;
    else
        printUsageError("", "unknown command '" + command + "'");
    return exitUsage;
}
