// deviva: lists, tests, extracts, adds, deletes and renames ZIP archive
// entries with the deVivA library. This file picks the command; each command has its own file.
#include <iostream>
#include <string>
#include <utility>

#include "arguments.h"
#include "commands.h"
#include "console.h"

#if defined(_WIN32)
#include <cwchar>
#include <vector>

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#endif

namespace {

const char* const mainHelp = R"(usage: deviva COMMAND [ARGS...]

Lists, tests, extracts, adds, deletes and renames ZIP archive entries.

commands:
  list ARCHIVE [-c|-l|-v|-0]             the entries, in archive order
  test ARCHIVE [NAME...]                 checks entries' sizes and CRC-32s
  extract ARCHIVE [-d DIR] [NAME...]     entries to files (all when no NAME)
  cat ARCHIVE NAME...                    entries' bytes to standard output
  add ARCHIVE [-r] PATH...               files (and folders with -r) as entries
  put ARCHIVE NAME [TEXT|-]              a text (or standard input) as an entry
  delete ARCHIVE NAME...                 removes entries
  rename ARCHIVE OLD NEW                 gives an entry another name
  comment ARCHIVE [TEXT|-]               shows or sets the archive's comment

A NAME of test, extract and cat may be a folder ("photos/") or a pattern
of "*", "?" and "[...]" ("*.jpg"; quoted for the shell). ARCHIVE "-" is
standard input for list, test, extract and cat, and standard output (a new
archive) for add and put.

`deviva COMMAND --help` describes a command. `deviva --version` prints the
version. Names are shown with control characters and bytes that are no UTF-8
escaped ("\n", "\x1b"); `deviva list -0` gives them raw.

exit status: 0 done (entries passed over by a rule are reported, no
failure); 1 some entries or files failed (each is named on standard error
with the reason); 2 the command line is wrong.
)";

using Command = int (*)(int, char**);

Command findCommand(const std::string& name) {
    if (name == "list")
        return listCommand;
    if (name == "test")
        return testCommand;
    if (name == "extract")
        return extractCommand;
    if (name == "add")
        return addCommand;
    if (name == "put")
        return putCommand;
    if (name == "cat")
        return catCommand;
    if (name == "delete")
        return deleteCommand;
    if (name == "rename")
        return renameCommand;
    if (name == "comment")
        return commentCommand;
    return nullptr;
}

#if defined(_WIN32)
// The command line as the system holds it, in UTF-16 (GetCommandLineW),
// each argument converted to UTF-8: arguments outside the ANSI code page
// reach the commands whole. Empty when the system gives none.
std::vector<std::string> utf8Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return arguments;
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(std::wcslen(wide[i]));
        std::string text(
            WideCharToMultiByte(CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], length, text.data(), static_cast<int>(text.size()),
                            nullptr, nullptr);
        arguments.push_back(std::move(text));
    }
    LocalFree(wide);
    return arguments;
}
#endif

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The commands take the arguments in UTF-8 (see utf8Arguments).
    std::vector<std::string> arguments = utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    if (!arguments.empty()) {
        argc = static_cast<int>(arguments.size());
        argv = pointers.data();
    }
    // Output byte for byte, as on POSIX: names listed raw (list -0) and
    // escaped keep their bytes, and lines end in '\n' for the scripts that
    // read them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::string command = argc > 1 ? argv[1] : "";
    if (const Command run = findCommand(command))
        return run(argc, argv);
    if (command == "--help" || command == "-h" || (command == "help" && argc == 2)) {
        std::cout << mainHelp;
        return exitDone;
    }
    if (command == "help" && argc == 3) {
        const Command run = findCommand(argv[2]);
        if (run == nullptr) {
            printUsageError("", "no command '" + std::string(argv[2]) + "'");
            return exitUsage;
        }
        char help[] = "--help";
        char* helpArgv[] = {argv[0], argv[2], help, nullptr};
        return run(3, helpArgv);
    }
    if (command == "--version") {
        std::cout << "deviva " << DEVIVA_VERSION << '\n';
        return exitDone;
    }
    if (command.empty())
        std::cerr << mainHelp;
    else
        printUsageError("", "unknown command '" + command + "'");
    return exitUsage;
}
