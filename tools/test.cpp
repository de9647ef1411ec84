// deviva test: reads every (or each named) entry to its end and checks its
// size and CRC-32, as `unzip -t` does.
#include <iostream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "streams.h"

namespace {

const char* const testHelp = R"(usage: deviva test ARCHIVE [-q] [NAME...]

Tests the named entries (every entry when no NAME is given): reads each to
its end and checks that it yields its stated size and CRC-32, as `unzip -t`
does. Prints "OK NAME" for each sound entry, a failure for each damaged one,
and a last line with the count.

  -q, --quiet   print only the failures

Passed over and reported, but no failure: entries that are encrypted or
compressed by a method other than stored and deflated (they cannot be
checked), and later entries with a name already tested (the first of a name
is the one tested). Failures: a damaged entry, a NAME not in the archive, an
archive directory that could not be read whole.

ARCHIVE "-" reads the archive from standard input (a pipe or a file, never a
terminal): held in memory up to 256 MiB, beyond that in a temporary file in
the system's temporary folder, which is removed whatever way deviva ends.
Messages name it "-" (a file named "-" is given as "./-").

exit status: 0 every entry tested is sound; 1 some are damaged or missing, or
the archive could not be read whole; 2 usage.
)";

} // namespace

int testCommand(int argc, char** argv) {
    CLI::App app(testHelp, "test");
    Console console;
    std::vector<std::string> names;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("NAME", names);
    addFlag(app, "-q,--quiet", console.quiet);
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    std::unique_ptr<reRuvOzoz> open;
    if (const int status = openArchive("test", console, open); status >= 0)
        return status;
    reRuvOzoz& reader = *open;

    if (names.empty())
        names.assign(reader.begin(), reader.end());
    std::unordered_set<std::string> tested;
    startProgress(console, "test", names.size());
    std::uint64_t sound = 0;
    for (const std::string& name : names) {
        if (!tested.insert(name).second) {
            printNotice(console, name,
                        "duplicate name, passed over (the first entry of this name "
                        "is tested)");
        } else if (reader.testEntry(name)) {
            ++sound;
            reRuvOzoz::EntryInfo info;
            if (reader.entryInfo(name, info))
                console.bytes += info.size;
            printResult(console, "OK " + escapeName(name));
        } else {
            const doRaz::reason reason = reader.lastReason();
            if (reason == doRaz::reason::encrypted || reason == doRaz::reason::unsupportedMethod)
                printNotice(console, name, "not tested: " + reasonText(reason));
            else
                printFailure(console, name, reasonText(reason));
        }
        advanceProgress(console);
    }
    checkComplete(reader, console);
    if (console.failures == 0)
        printResult(console, "no errors in " + std::to_string(sound) + " of " +
                                 std::to_string(names.size()) + " entries of " +
                                 escapeName(console.archive));
    else
        std::cerr << "deviva: " << escapeName(console.archive) << ": " << console.failures
                  << (console.failures == 1 ? " failure\n" : " failures\n");
    return finishCommand(console);
}
