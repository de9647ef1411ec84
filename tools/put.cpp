// deviva put: a text or standard input as one entry.
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "streams.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const char* const putHelp = R"(usage: deviva put ARCHIVE [--as-given] [--threads N] NAME [TEXT|-]

Adds TEXT (standard input when TEXT is "-" or not given) as an entry named
NAME, dated 11 September 2001, 09:00:00. NAME is made as add makes names (a
leading "/" and "." and ".." components dropped) unless --as-given. An
existing archive is added to; a missing one is created. An empty text cannot
be stored. ARCHIVE "-" writes a new archive of that one entry to standard
output (never to a terminal), as `add -` does.

  --as-given   store NAME byte for byte as given
  --threads N  deflate a text of 4 MiB or more on N threads, 1 to 256
               (default: every core); 1 writes one thread's bytes

exit status: 0 added; 1 not added; 2 usage.
)";

} // namespace

int putCommand(int argc, char** argv) {
    CLI::App app(putHelp, "put");
    Console console;
    std::string given, content, threadsValue;
    bool asGiven = false;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("NAME", given)->required();
    CLI::Option* text = app.add_option("TEXT", content);
    addFlag(app, "--as-given", asGiven);
    CLI::Option* threadsOption = addValue(app, "--threads", threadsValue);
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    std::uint64_t threads = 1;
    if (!parseThreads("put", threadsOption, threadsValue, threads))
        return exitUsage;
    const std::string name = asGiven ? given : entryNameOf(given);
    if (name.empty()) {
        printUsageError("put", "NAME gives no entry name");
        return exitUsage;
    }
    const bool toOutput = isStandardStream(console.archive);
    if (toOutput && standardOutputIsTerminal()) {
        printUsageError("put", "standard output is a terminal: redirect the archive to a file or "
                               "a pipe, or give its path");
        return exitUsage;
    }
    if (text->count() == 0 || content == "-") {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        std::ostringstream bytes;
        bytes << std::cin.rdbuf();
        content = bytes.str();
    }

    std::error_code error;
    const bool addToExisting = !toOutput && std::filesystem::exists(console.archive, error);
    std::unordered_set<std::string> names;
    if (addToExisting && !readExistingNames(console, names))
        return exitFailed;
    if (names.count(name) != 0) {
        printFailure(console, name, "already in the archive, not added");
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
    writer.setThreads(threads);
    const bool added = writer.stringToZip(content, name);
    if (!added)
        printFailure(console, name, "not added: " + reasonText(writer.lastReason()));
    if (toOutput ? !finishOutputArchive(writer, added ? 1 : 0, sink, console)
                 : !finishArchive(writer, added ? 1 : 0, console))
        return exitFailed;
    return finishCommand(console);
}
