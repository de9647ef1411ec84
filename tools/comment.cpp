// deviva comment: the archive's comment shown, or set.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "streams.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const char* const commentHelp = R"(usage: deviva comment ARCHIVE [TEXT|-]

Without TEXT, prints the archive's comment (nothing when it has none), as the
listings show it: its lines as lines (DOS line ends too), other control
characters and bytes that are no UTF-8 escaped. With TEXT, or with "-" the
bytes of standard input, sets the comment to them, byte for byte (an empty
TEXT removes it), as `zip -z` does; the entries are copied as they are, in a
copy of the archive beside it that takes its place only once complete.

A comment longer than 65,535 bytes, or holding the bytes of an end record's
signature ("PK\005\006"), cannot be stored: a failure, the archive as it was.

ARCHIVE "-" is refused: the archive is read or changed in place.

exit status: 0 shown or set; 1 the archive could not be read or changed; 2
usage.
)";

} // namespace

// One command, two paths: without TEXT a reader shows the comment and the archive is not changed;
// with TEXT a writer sets it and finishArchive completes the change.
int commentCommand(int argc, char** argv) {
    CLI::App app(commentHelp, "comment");
    Console console;
    std::string text;
    app.add_option("ARCHIVE", console.archive)->required();
    // TEXT is not marked required. Its count, not its content, chooses between showing and
    // setting, so an empty TEXT still sets the comment.
    CLI::Option* textOption = app.add_option("TEXT", text);
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    if (isStandardStream(console.archive)) {
        printUsageError("comment", "ARCHIVE '-': give the archive's path");
        return exitUsage;
    }
    if (textOption->count() == 0) {
        reRuvOzoz reader = makeArchive<reRuvOzoz>(console.archive);
        if (!openReader(reader, console))
            return exitFailed;
        std::string comment;
        if (!reader.archiveComment(comment)) {
            printFailure(console, "comment", reasonText(reader.lastReason()));
            return exitFailed;
        }
        // escapeText ends the last line itself, so no line end is added here; an empty comment
        // prints nothing.
        std::cout << escapeText(comment);
        return finishCommand(console);
    }
    if (text == "-") {
#if defined(_WIN32)
        // In text mode Windows would turn "\r\n" into "\n" and stop at Ctrl-Z, and the comment
        // would not be the input byte for byte.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        std::ostringstream bytes;
        bytes << std::cin.rdbuf();
        // Empty input leaves text empty, the same as an empty TEXT.
        text = bytes.str();
    }
    duVovOrara writer = makeArchive<duVovOrara>(console.archive, duVovOrara::addInZip);
    if (!openToChange(writer, console))
        return exitFailed;
    // The reason is read before abandon is called, while it still belongs to setComment.
    if (!writer.setComment(text)) {
        printFailure(console, "comment", "not set: " + reasonText(writer.lastReason()));
        (void)writer.abandon();
        return exitFailed;
    }
    // The 1 counts the comment as one change, where deviva delete passes the number of names
    // removed.
    if (!finishArchive(writer, 1, console))
        return exitFailed;
    return finishCommand(console);
}
