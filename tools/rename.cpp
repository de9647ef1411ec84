// deviva rename: one entry of an archive given another name.
#include <string>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "streams.h"

namespace {

// Renames one entry of an archive in place. The new name is settled before the archive is touched;
// then a writer is opened on the existing file, asked for the rename, and either finished or
// abandoned. Finding the entry and refusing a clash are left to renameEntry, whose reason is
// passed on to the user.
const char* const renameHelp = R"(usage: deviva rename ARCHIVE [--as-given] OLD NEW

Gives the entry named OLD (exactly as stored) the name NEW, in its local
header and its central record; its data and every other field stay as they
are, and so do the other entries. NEW is made as add makes names (a leading
"/" and "." and ".." components dropped; a directory entry's NEW ends in "/")
unless --as-given. The archive is laid out anew in a copy beside it that
takes its place only once complete.

  --as-given   store NEW byte for byte as given

Failures, the archive then as it was: no entry is named OLD, two entries are
(the name does not say which), or another entry is named NEW already.

ARCHIVE "-" is refused: the archive is changed in place.

exit status: 0 renamed; 1 not renamed; 2 usage.
)";

} // namespace

int renameCommand(int argc, char** argv) {
    CLI::App app(renameHelp, "rename");
    Console console;
    std::string oldName, given;
    bool asGiven = false;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("OLD", oldName)->required();
    app.add_option("NEW", given)->required();
    addFlag(app, "--as-given", asGiven);
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    if (isStandardStream(console.archive)) {
        printUsageError("rename", "ARCHIVE '-': rename changes an archive in place, give its path");
        return exitUsage;
    }
    // Either separator at the end of OLD marks a folder, as stored names may use backslashes.
    const bool folder = !oldName.empty() && (oldName.back() == '/' || oldName.back() == '\\');
    std::string newName = asGiven ? given : entryNameOf(given);
    // Tested before the "/" is added below; otherwise a folder's NEW of ".." would become "/" and
    // pass as a name.
    if (newName.empty()) {
        printUsageError("rename", "NEW gives no entry name");
        return exitUsage;
    }
    // Keeps a folder entry a folder: "photos/" renamed to "pics" becomes "pics/". With --as-given
    // nothing is added, so the caller must write the slash.
    if (folder && !asGiven)
        newName += "/";
    duVovOrara writer = makeArchive<duVovOrara>(console.archive, duVovOrara::addInZip);
    if (!openToChange(writer, console))
        return exitFailed;
    if (!writer.renameEntry(oldName, newName)) {
        // The message takes lastReason before abandon makes a further call on the writer.
        printFailure(console, oldName,
                     "not renamed to " + escapeName(newName) + ": " +
                         reasonText(writer.lastReason()));
        (void)writer.abandon();
        return exitFailed;
    }
    // The 1 is the number of entries changed, the same argument put passes for an added entry. The
    // rename counts as done only once this succeeds.
    if (!finishArchive(writer, 1, console))
        return exitFailed;
    return finishCommand(console);
}
