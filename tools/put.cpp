// deviva put: a text or standard input as one entry.
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_set>

#include "archive.h"
#include "arguments.h"
#include "commands.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const char* const putHelp = R"(usage: deviva put ARCHIVE [--as-given] NAME [TEXT|-]

Adds TEXT (standard input when TEXT is "-" or not given) as an entry named
NAME, dated 11 September 2001, 09:00:00. NAME is made as add makes names (a
leading "/" and "." and ".." components dropped) unless --as-given. An
existing archive is added to; a missing one is created. An empty text cannot
be stored.

  --as-given   store NAME byte for byte as given

exit status: 0 added; 1 not added; 2 usage.
)";

} // namespace

int putCommand(int argc, char** argv) {
    if (wantsHelp(argc, argv, 2)) {
        std::cout << putHelp;
        return exitDone;
    }
    Arguments args;
    if (!parseArguments("put", argc, argv, 2, {{"", "--as-given", false}}, args))
        return exitUsage;
    if (args.operands.size() < 2 || args.operands.size() > 3) {
        printUsageError("put",
                        args.operands.size() < 2 ? "missing ARCHIVE or NAME" : "too many operands");
        return exitUsage;
    }
    const std::string name =
        hasOption(args, "--as-given") ? args.operands[1] : entryNameOf(args.operands[1]);
    if (name.empty()) {
        printUsageError("put", "NAME gives no entry name");
        return exitUsage;
    }
    std::string content;
    if (args.operands.size() == 3 && args.operands[2] != "-") {
        content = args.operands[2];
    } else {
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        std::ostringstream bytes;
        bytes << std::cin.rdbuf();
        content = bytes.str();
    }

    Console console;
    console.archive = args.operands[0];
    std::error_code error;
    const bool addToExisting = std::filesystem::exists(console.archive, error);
    std::unordered_set<std::string> names;
    if (addToExisting && !readExistingNames(console, names))
        return exitFailed;
    if (names.count(name) != 0) {
        printFailure(console, name, "already in the archive, not added");
        return exitFailed;
    }
    duVovOrara writer(console.archive, addToExisting ? duVovOrara::addInZip : duVovOrara::create);
    if (!openWriter(writer, addToExisting, console))
        return exitFailed;
    const bool added = writer.stringToZip(content, name);
    if (!added)
        printFailure(console, name, "not added: " + reasonText(writer.lastReason()));
    if (!finishArchive(writer, added ? 1 : 0, console))
        return exitFailed;
    return finishCommand(console);
}
