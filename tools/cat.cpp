// deviva cat: the bytes of the named entries to standard output, one after
// the other, as `unzip -p` writes them.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "selection.h"
#include "streams.h"

namespace {

// catCommand hands this to CLI::App as its description, and parseCommandLine prints that
// description as the whole help, so the line breaks and indents here come out as typed.
const char* const catHelp = R"(usage: deviva cat ARCHIVE NAME...

Writes the bytes of the named entries to standard output, in the order
given, as `unzip -p` does: each entry's uncompressed bytes exactly, nothing
added between entries and nothing translated (on Windows neither). Each entry
is read in constant memory, whatever its size. A NAME selects as for
extract: the entry of that name, every file below it as a folder ("docs" or
"docs/"), and every file whose whole name it matches as a pattern of "*", "?"
and "[...]" ("*" matches "/" too); those of one NAME go out in archive order,
the first entry of each name, directory entries passed over.

A NAME that selects no entry, names a directory entry, an encrypted entry or
one compressed by a method the library does not read (PPMd) is a failure
named on standard error with the reason; the other NAMEs are written all the same.
A damaged entry shows when its end is reached and its size and CRC-32 are
checked: by then the bytes before its last piece (entries go out 256 KiB at
a time) have been written, and the failure says how many. When a write to
standard output fails, the names after it are not written.

ARCHIVE "-" reads the archive from standard input (a pipe or a file, never a
terminal): held in memory up to 256 MiB, beyond that in a temporary file in
the system's temporary folder, which is removed whatever way deviva ends.
Messages name it "-" (a file named "-" is given as "./-").

exit status: 0 every entry written whole; 1 some NAME was not written, was
damaged, or a write failed; 2 usage.
)";

// Singular for 1 alone: 1 gives "1 byte", 0 gives "0 bytes".
std::string bytesText(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The entries an operand selects, the first entry of each name, in archive
// order: its files, or when it selects none, its directory entries (which
// cat then reports).
std::vector<std::string> entriesOf(reRuvOzoz& reader, const std::string& operand) {
    // Two lists let files win over folders: if an operand selects docs/ and docs/a.txt, the result
    // is docs/a.txt alone. An operand that selects nothing gives an empty list.
    std::vector<std::string> files, folders;
    std::unordered_set<std::string> taken;
    for (const std::string& name : reader) {
        reRuvOzoz::EntryInfo info;
        // The order of the tests matters: taken holds selected names alone, and its insert drops
        // later entries of a name before their info is asked for.
        if (!selects(operand, name) || !taken.insert(name).second || !reader.entryInfo(name, info))
            continue;
        (info.isDirectory() ? folders : files).push_back(name);
    }
    return files.empty() ? folders : files;
}

} // namespace

// Parsing and opening share one convention: a status of 0 or more ends the command with it, a
// negative one lets it go on.
int catCommand(int argc, char** argv) {
    CLI::App app(catHelp, "cat");
    Console console;
    std::vector<std::string> operands;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("NAME", operands)->required();
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    std::unique_ptr<reRuvOzoz> reader;
    if (const int status = openArchive("cat", console, reader); status >= 0)
        return status;

    // Kept apart from the failure count, because checkComplete is wanted when a name was not
    // found, not when an entry was damaged.
    bool missing = false;
    for (const std::string& operand : operands) {
        // The selection starts afresh for each operand, so an entry that two operands select is
        // written twice.
        const std::vector<std::string> names = entriesOf(*reader, operand);
        if (names.empty()) {
            missing = true;
            printFailure(console, operand, reasonText(doRaz::reason::noSuchEntry));
        }
        for (const std::string& name : names) {
            // A new writer for each entry, so that its error and byte count speak of this entry
            // when a failure is reported.
            OutputWriter out;
            if (reader->streamEntry(name, out))
                continue;
            // Tested before the reader's reason: with standard output failing, the remaining names
            // would fare no better, so the command ends here.
            if (out.error != 0) {
                printFailure(console, name,
                             "cannot write to standard output" + systemText(out.error));
                return finishCommand(console);
            }
            // A failed entry does not stop the loop. After 262144 bytes the message ends in ",
            // after 262144 bytes of it went to standard output"; with none written that part is
            // left out.
            printFailure(console, name,
                         reasonText(reader->lastReason()) +
                             (out.written == 0 ? ""
                                               : ", after " + bytesText(out.written) +
                                                     " of it went to standard output"));
        }
    }
    // A name not found may be among the entries a damaged directory hides.
    if (missing)
        checkComplete(*reader, console);
    return finishCommand(console);
}
