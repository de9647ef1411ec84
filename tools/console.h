// What the commands print: results on standard output, notices and failures
// on standard error naming the archive, a progress line on a terminal, and
// names shown with control characters and invalid bytes escaped.
#pragma once

#include <deVivA.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int exitDone = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

struct Console {
    std::string archive;
    bool quiet = false;
    bool resultsOnStderr = false; // result lines go to stderr (stdout carries an archive)
    bool progress = false;        // draw a progress line
    std::size_t shown = 0;        // width of the progress line on the terminal now
    const char* verb = "";        // "extract", "add" or "test"
    std::uint64_t total = 0;      // entries to do
    std::uint64_t done = 0;       // entries handled
    std::uint64_t bytes = 0;      // bytes written or read
    std::chrono::steady_clock::time_point drawn{};
    int failures = 0;
};

// text as `ls -b` shows it: printable ASCII and valid UTF-8 as they are, a
// backslash doubled, \n \t \r and the like for their controls, \xHH for every
// other control character (C1 ones too) and for each byte of invalid UTF-8.
std::string escapeName(const std::string& text);

// text as a comment is shown: escaped as escapeName does, but for its line
// ends ("\n", or "\r\n" as DOS writes them), shown as new lines, and tabs;
// a text that does not end in a new line gets one. Empty for an empty text.
std::string escapeText(const std::string& text);

// The progress line of one call of the library over many entries, drawn
// from what the call tells (set on the reader or writer with setProgress):
// only on a terminal, only for more than a handful of entries, never with
// --quiet. Results are printed once the call is over, after finish().
class ProgressLine : public deviva::Progress {
  public:
    // before: the entries the command handled before the call (add's folders).
    ProgressLine(Console& console, const char* verb, std::uint64_t before = 0);
    ~ProgressLine() override;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    bool update(const deviva::ProgressInfo& progress) override;
    // Draws the last figures and ends the line, if one is shown.
    void finish();

  private:
    Console& console;
    std::uint64_t before;
};

// A result line on standard output, or on standard error with
// resultsOnStderr (unless quiet); line is printed as given.
void printResult(Console& console, const std::string& line);
// A passed-over entry: "deviva: ARCHIVE: SUBJECT: TEXT", no failure. The
// archive and subject are escaped here; text is printed as given.
void printNotice(Console& console, const std::string& subject, const std::string& text);
// A failure, the same form; counted.
void printFailure(Console& console, const std::string& subject, const std::string& text);
// Flushes standard output; the exit status for what was counted.
int finishCommand(Console& console);
