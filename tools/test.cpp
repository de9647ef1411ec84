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

// The thread range and the 256 MiB figure are repeated here as plain text: the first is enforced
// through parseThreads, the second is defaultStdinLimit in streams.h, so a change there needs one
// here.
const char* const testHelp = R"(usage: deviva test ARCHIVE [-q] [--threads N] [NAME...]

Tests the named entries (every entry when no NAME is given): reads each to
its end and checks that it yields its stated size and CRC-32, as `unzip -t`
does, on several threads at once. Prints "OK NAME" for each sound entry, in
archive order, a failure for each damaged one, and a last line with the
count. A NAME selects as for extract: an entry, the entries below a folder,
or those a pattern of "*", "?" and "[...]" matches.

  --threads N   test on N threads, 1 to 256 (default: every core)
  -q, --quiet   print only the failures

Passed over and reported, but no failure: entries that are encrypted or
compressed by a method the library does not read (PPMd; they cannot be
checked), and later entries with a name already tested (the first of a name
is the one tested). Failures: a damaged entry, a NAME or pattern that selects
no entry, an archive directory that could not be read whole.

ARCHIVE "-" reads the archive from standard input (a pipe or a file, never a
terminal): held in memory up to 256 MiB, beyond that in a temporary file in
the system's temporary folder, which is removed whatever way deviva ends.
Messages name it "-" (a file named "-" is given as "./-").

exit status: 0 every entry tested is sound; 1 some are damaged or missing, or
the archive could not be read whole; 2 usage.
)";

} // namespace

// Testing and reporting are two separate steps: testAll fills results first, then two passes over
// them print the outcome, and the exit status comes from what console has gathered by the end.
int testCommand(int argc, char** argv) {
    CLI::App app(testHelp, "test");
    Console console;
    deviva::ExtractOptions options;
    std::string threadsValue;
    app.add_option("ARCHIVE", console.archive)->required();
    app.add_option("NAME", options.select);
    CLI::Option* threadsOption = addValue(app, "--threads", threadsValue);
    addFlag(app, "-q,--quiet", console.quiet);
    // A negative status means go on; 0 already ends the command, so the test must be >= 0 and not
    // > 0.
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    if (!parseThreads("test", threadsOption, threadsValue, options.threads))
        return exitUsage;
    std::unique_ptr<reRuvOzoz> open;
    if (const int status = openArchive("test", console, open); status >= 0)
        return status;
    // The reference stays valid because open owns the reader until the command returns.
    reRuvOzoz& reader = *open;

    std::vector<deviva::EntryResult> results;
    {
        ProgressLine progress(console, "test");
        reader.setProgress(&progress);
        (void)reader.testAll(options, results); // each result is reported below
        // progress dies at the end of this block while the reader lives on, so its pointer is
        // taken back first.
        reader.setProgress(nullptr);
    }
    // Names that selected nothing are reported ahead of all entries; the second pass skips them,
    // so they count as failures but not as entries.
    for (const deviva::EntryResult& result : results)
        if (isUnmatched(result))
            printFailure(console, result.name, reasonText(result.reason));
    std::unordered_set<std::string> tested;
    std::uint64_t sound = 0, entries = 0;
    for (const deviva::EntryResult& result : results) {
        if (isUnmatched(result))
            continue;
        ++entries;
        const doRaz::reason reason = result.reason;
        // With results a.txt ok, then a.txt duplicateOutput, the second is only a notice and the
        // last line says 1 of 2 entries. A duplicateOutput whose name has not come up yet falls
        // through to the failure branch.
        if (reason == doRaz::reason::duplicateOutput && tested.count(result.name) != 0) {
            printNotice(console, result.name,
                        "duplicate name, passed over (the first entry of this name "
                        "is tested)");
        } else if (reason == doRaz::reason::ok) {
            ++sound;
            printResult(console, "OK " + escapeName(result.name));
        } else if (reason == doRaz::reason::encrypted ||
                   reason == doRaz::reason::unsupportedMethod) {
            printNotice(console, result.name, "not tested: " + reasonText(reason));
        } else {
            printFailure(console, result.name, reasonText(reason));
        }
        // Inserted whatever the outcome, so a later duplicate of a damaged or encrypted entry is
        // passed over too.
        tested.insert(result.name);
    }
    // Runs before console.failures is read, so that a failure it reports still changes the last
    // line.
    checkComplete(reader, console);
    // Notices leave sound behind entries without preventing this line: one encrypted entry among
    // three gives "no errors in 2 of 3 entries".
    if (console.failures == 0)
        printResult(console, "no errors in " + std::to_string(sound) + " of " +
                                 std::to_string(entries) + " entries of " +
                                 escapeName(console.archive));
    else
        std::cerr << "deviva: " << escapeName(console.archive) << ": " << console.failures
                  << (console.failures == 1 ? " failure\n" : " failures\n");
    return finishCommand(console);
}
