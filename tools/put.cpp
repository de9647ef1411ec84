// deviva put: a text or standard input as one entry.
#include <algorithm>
#include <filesystem>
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

// Adds one entry, taken from the command line or standard input, to a new or existing archive. The
// command line is settled first, then the text is read whole into memory, and only after that is
// an archive opened. An existing archive is first searched through a reader for the name; the
// reader is then dropped and a writer takes over. From there the order is fixed: open, apply
// options, store the text, finish.
const char* const putHelp = R"(usage: deviva put ARCHIVE [options] NAME [TEXT|-]

Adds TEXT (standard input when TEXT is "-" or not given) as an entry named
NAME, dated 11 September 2001, 09:00:00. NAME is made as add makes names (a
leading "/" and "." and ".." components dropped) unless --as-given. An
existing archive is added to; a missing one is created. An empty text cannot
be stored. A text that deflating would not make smaller is stored as it is.
ARCHIVE "-" writes a new archive of that one entry to standard output (never
to a terminal), as `add -` does.

  --as-given        store NAME byte for byte as given
  --threads N       deflate a text of 4 MiB or more on N threads, 1 to 256
                    (default: every core); 1 writes one thread's bytes
  --always-deflate  deflate the text also when that makes it no smaller
  --comment TEXT    set the archive's comment (empty: none)
  --reproducible    date the entry SOURCE_DATE_EPOCH, else 1980-01-01
                    00:00:00 UTC, mode 0644, as add --reproducible does

environment: SOURCE_DATE_EPOCH, seconds since 1970, turns --reproducible on
and dates the entry with it.

exit status: 0 added; 1 not added; 2 usage.
)";

} // namespace

int putCommand(int argc, char** argv) {
    CLI::App app(putHelp, "put");
    Console console;
    std::string given, content, threadsValue;
    bool asGiven = false, alwaysDeflate = false;
    WriterOptions writing;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("NAME", given)->required();
    CLI::Option* text = app.add_option("TEXT", content);
    addFlag(app, "--as-given", asGiven);
    CLI::Option* threadsOption = addValue(app, "--threads", threadsValue);
    addFlag(app, "--always-deflate", alwaysDeflate);
    CLI::Option* commentOption = addValue(app, "--comment", writing.commentText);
    addFlag(app, "--reproducible", writing.reproducible);
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    // Set from whether the option was given, not from its text, so that --comment "" can clear a
    // comment while leaving it out changes nothing.
    writing.comment = commentOption->count() > 0;
    writing.storeIfNotSmaller = !alwaysDeflate;
    std::uint64_t threads = 1;
    if (!parseThreads("put", threadsOption, threadsValue, threads))
        return exitUsage;
    // A NAME made only of dropped parts, such as "/" or "..", comes out empty and is refused
    // before any input is read.
    const std::string name = asGiven ? given : entryNameOf(given);
    if (name.empty()) {
        printUsageError("put", "NAME gives no entry name");
        return exitUsage;
    }
    const bool toOutput = isStandardStream(console.archive);
    // Checked before standard input is read, so the user does not type a text only to have it
    // refused.
    if (toOutput && standardOutputIsTerminal()) {
        printUsageError("put", "standard output is a terminal: redirect the archive to a file or "
                               "a pipe, or give its path");
        return exitUsage;
    }
    // The count tells a missing TEXT from an empty one: an empty argument is taken as the text and
    // does not wait on standard input.
    if (text->count() == 0 || content == "-") {
#if defined(_WIN32)
        // Text mode on Windows would turn "\r\n" into "\n" and stop at a Ctrl-Z byte, changing the
        // stored bytes.
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        std::ostringstream bytes;
        // Empty input sets the fail bit on the string stream, but str() still returns an empty
        // string, so no check is needed here.
        bytes << std::cin.rdbuf();
        content = bytes.str();
    }

    // Must come before applyWriterOptions, since the environment can change the options that call
    // hands to the writer.
    readSourceDateEpoch(writing, console);

    std::error_code error;
    const bool addToExisting = !toOutput && std::filesystem::exists(pathOf(console.archive), error);
    std::unique_ptr<reRuvOzoz> reader;
    if (addToExisting && !openExisting(console, reader))
        return exitFailed;
    // Names are compared byte for byte, after NAME has been cleaned unless --as-given. The reader
    // is null when a new archive is made, and the search is then skipped.
    if (reader != nullptr && std::find(reader->begin(), reader->end(), name) != reader->end()) {
        printFailure(console, name, "already in the archive, not added");
        return exitFailed;
    }
    // The reader has served its purpose and is destroyed before a writer opens the same archive.
    reader.reset();
    OutputSink sink; // outlives the writer
    const std::unique_ptr<duVovOrara> open = makeWriter(toOutput, sink, addToExisting, console);
    duVovOrara& writer = *open;
    if (!openWriter(writer, addToExisting, console))
        return exitFailed;
    // The writer is already open here, so a refused option has to abandon it before returning.
    if (!applyWriterOptions(writer, writing, console)) {
        (void)writer.abandon();
        return exitFailed;
    }
    writer.setThreads(threads);
    // A failure does not return at once: the writer still has to be finished, with a count of 0 in
    // place of 1.
    const bool added = writer.stringToZip(content, name);
    if (!added)
        printFailure(console, name, "not added: " + reasonText(writer.lastReason()));
    // Exactly one of the two finishers runs, the first for an archive going to standard output,
    // which also needs the sink.
    if (toOutput ? !finishOutputArchive(writer, added ? 1 : 0, sink, console)
                 : !finishArchive(writer, added ? 1 : 0, console))
        return exitFailed;
    return finishCommand(console);
}
