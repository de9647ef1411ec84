// deviva delete: entries removed from an archive, all of them or none.
#include <string>
#include <unordered_set>
#include <vector>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "streams.h"

namespace {

// Printed as it stands for --help, being the description that parseCommandLine writes out.
const char* const deleteHelp = R"(usage: deviva delete ARCHIVE [-q] NAME...

Removes the entries of the given names (every entry of a name, exactly as
stored: "photos/" is the directory entry alone, not what is below it) from
the archive and prints each name removed. The archive is laid out anew in a
copy beside it that takes its place only once complete; every other entry is
copied as it is, its data neither decoded nor compressed again. A NAME that
is not in the archive is a failure, and then nothing is removed: the archive
stays byte for byte as it was. Removing every entry leaves an archive of no
entries.

  -q, --quiet   print no names

ARCHIVE "-" is refused: the archive is changed in place.

exit status: 0 every NAME removed; 1 some NAME is not in the archive, or the
archive could not be changed (nothing was); 2 usage.
)";

} // namespace

// Removal runs in two steps: the names are first marked on the writer, then finishArchive makes
// the change real, or abandon drops it when some name failed.
int deleteCommand(int argc, char** argv) {
    CLI::App app(deleteHelp, "delete");
    Console console;
    std::vector<std::string> names;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("NAME", names)->required();
    addFlag(app, "-q,--quiet", console.quiet);
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    if (isStandardStream(console.archive)) {
        printUsageError("delete", "ARCHIVE '-': delete changes an archive in place, give its path");
        return exitUsage;
    }
    duVovOrara writer = makeArchive<duVovOrara>(console.archive, duVovOrara::addInZip);
    if (!openToChange(writer, console))
        return exitFailed;
    // Names wait here and are printed after finishArchive succeeded, so that no name is shown as
    // removed while the archive could still stay unchanged.
    std::vector<std::string> removed;
    std::unordered_set<std::string> given;
    for (const std::string& name : names) {
        // A name given twice is asked for once; a second request for an entry already removed
        // could count as a failure and undo the whole run.
        if (!given.insert(name).second)
            continue;
        // A failure does not end the loop, so one run reports each name that could not be removed.
        if (writer.removeEntry(name))
            removed.push_back(name);
        else
            printFailure(console, name, "not deleted: " + reasonText(writer.lastReason()));
    }
    // The count is read after the loop: with three names and one missing, the two marked removals
    // are dropped as well.
    if (console.failures > 0) {
        (void)writer.abandon(); // all or nothing: the archive stays as it was
        printFailure(console, "nothing deleted", "the archive is as it was");
        return exitFailed;
    }
    if (!finishArchive(writer, removed.size(), console))
        return exitFailed;
    for (const std::string& name : removed)
        printResult(console, escapeName(name));
    return finishCommand(console);
}
