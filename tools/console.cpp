// Printing for the commands: escaped names, notices, failures and the
// progress line.
#include "console.h"

#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Above this many entries a terminal gets a progress line.
constexpr std::size_t progressThreshold = 8;

// Two digits, high half first: 0x1b becomes \x1b. The parameter is unsigned so that a byte above
// 0x7f cannot give a negative index.
void appendHex(std::string& out, unsigned char byte) {
    const char* digits = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
}

// The length of the valid UTF-8 sequence at text[i] (2 to 4 bytes), 0 when
// none starts there: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    // Past the end this reads as 0, which lies outside the ranges tested below, so a sequence cut
    // short fails without a length check of its own.
    const auto byte = [&](std::size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const unsigned lead = byte(i);
    const auto follows = [&](std::size_t k, unsigned low, unsigned high) {
        return byte(k) >= low && byte(k) <= high;
    };
    // Leads 0xc0 and 0xc1 could only begin overlong forms, and 0x80 to 0xbf are continuation
    // bytes; neither passes.
    if (lead >= 0xc2 && lead <= 0xdf)
        return follows(i + 1, 0x80, 0xbf) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        // After 0xe0 a second byte below 0xa0 would be overlong; after 0xed one above 0x9f would
        // be a surrogate. The bytes e2 82 ac (the euro sign) pass and give 3.
        const unsigned low = lead == 0xe0 ? 0xa0 : 0x80;
        const unsigned high = lead == 0xed ? 0x9f : 0xbf;
        return follows(i + 1, low, high) && follows(i + 2, 0x80, 0xbf) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f would
        // lie past U+10FFFF.
        const unsigned low = lead == 0xf0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xf4 ? 0x8f : 0xbf;
        return follows(i + 1, low, high) && follows(i + 2, 0x80, 0xbf) && follows(i + 3, 0x80, 0xbf)
                   ? 4
                   : 0;
    }
    return 0;
}

bool isTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) == 1;
#endif
}

// Units of 1024: 1023 gives "1023 B", 1536 gives "1.5 KiB" and 1048576 gives "1.0 MiB".
std::string formatBytes(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    return text;
}

// Blanks the progress line, so that a message can take its place.
void clearProgress(Console& console) {
    if (console.shown > 0) {
        std::cerr << '\r' << std::string(console.shown, ' ') << '\r';
        console.shown = 0;
    }
}

// Redraws the progress line, at most ten times a second unless final.
void drawProgress(Console& console, bool final) {
    // Eight entries draw nothing, nine do.
    if (!console.progress || console.total <= progressThreshold)
        return;
    const auto now = std::chrono::steady_clock::now();
    // With no line on the terminal the wait does not apply, so the first draw, and one after a
    // message blanked the line, comes at once.
    if (!final && console.shown > 0 && now - console.drawn < std::chrono::milliseconds(100))
        return;
    console.drawn = now;
    const std::string line = "deviva: " + std::string(console.verb) + " " +
                             std::to_string(console.done) + "/" + std::to_string(console.total) +
                             " entries, " + formatBytes(console.bytes);
    // Spaces cover what is left of a longer line drawn before.
    const std::size_t pad = console.shown > line.size() ? console.shown - line.size() : 0;
    std::cerr << '\r' << line << std::string(pad, ' ');
    // The padding counts as shown: after a line of 40 columns, one of 38 gets 2 spaces and the
    // width stays 40, all of which clearProgress can then blank.
    console.shown = line.size() + pad;
    if (final) {
        std::cerr << "\n";
        console.shown = 0;
    }
}

void printMessage(Console& console, const std::string& subject, const std::string& text) {
    clearProgress(console);
    // Results still in the buffer go out first, so that they stand before the message where both
    // streams share a terminal. The text is not escaped here; callers escape names they put in it.
    std::cout.flush();
    std::cerr << "deviva: " << escapeName(console.archive) << ": " << escapeName(subject) << ": "
              << text << "\n";
}

} // namespace

std::string escapeName(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Doubling keeps the output unambiguous: a stored backslash followed by n shows as \\n, a
        // real line feed as \n.
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
        } else if (byte < 0x80) {
            const char* named = byte == '\a'   ? "\\a"
                                : byte == '\b' ? "\\b"
                                : byte == '\t' ? "\\t"
                                : byte == '\n' ? "\\n"
                                : byte == '\v' ? "\\v"
                                : byte == '\f' ? "\\f"
                                : byte == '\r' ? "\\r"
                                               : nullptr;
            // Controls without a short form, such as 0x1b and 0x7f, fall to hex.
            if (named != nullptr)
                out += named;
            else
                appendHex(out, byte);
        } else {
            const std::size_t length = utf8Length(text, i);
            // U+0080 to U+009F are C1 controls (CSI among them): escaped too.
            const bool control =
                length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
            // An invalid byte is escaped alone and the next one is tried as a new start: ff 41
            // gives \xffA. A C1 control is valid UTF-8, so both its bytes are escaped: c2 9b gives
            // \xc2\x9b.
            if (length == 0 || control) {
                for (std::size_t k = 0; k < (length == 0 ? 1 : length); ++k)
                    appendHex(out, static_cast<unsigned char>(text[i + k]));
                i += length == 0 ? 1 : length;
            } else {
                out.append(text, i, length);
                i += length;
            }
            // The branch has moved i past what it wrote; the ++i below would skip a byte.
            continue;
        }
        ++i;
    }
    return out;
}

std::string escapeText(const std::string& text) {
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The test end > start keeps an empty line from looking at the byte before it. A '\r'
        // elsewhere in the line stays in the piece and is escaped.
        const std::size_t cut = end > start && text[end - 1] == '\r' ? end - 1 : end;
        // With <= an empty line still makes one pass, and after the last piece the index is cut +
        // 1, which ends the loop. "a\tb\r\nc" comes out as a, tab, b, new line, c, new line.
        for (std::size_t piece = start; piece <= cut;) {
            std::size_t tab = text.find('\t', piece);
            if (tab == std::string::npos || tab > cut)
                tab = cut;
            out += escapeName(text.substr(piece, tab - piece));
            if (tab < cut)
                out += '\t';
            piece = tab + 1;
        }
        out += '\n';
        start = end + 1;
    }
    return out;
}

// The console is held by reference and must outlive this object. The counters start anew, so one
// console can serve several calls in turn.
ProgressLine::ProgressLine(Console& console, const char* verb, std::uint64_t before)
    : console(console), before(before) {
    console.verb = verb;
    console.total = before;
    console.done = before;
    console.bytes = 0;
    console.progress = !console.quiet && isTerminal(stderr);
}

ProgressLine::~ProgressLine() {
    finish();
}

bool ProgressLine::update(const deviva::ProgressInfo& progress) {
    // Both figures are shifted alike: with before 3, 2 of 10 entries done shows as 5/13.
    console.total = before + progress.entriesTotal;
    console.done = before + progress.entriesDone;
    console.bytes = progress.bytesDone;
    drawProgress(console, false);
    return true;
}

void ProgressLine::finish() {
    // The last draw needs progress still on, so it is switched off afterwards; later updates then
    // draw nothing, and a second finish, as from the destructor, has no line left to end.
    if (console.shown > 0)
        drawProgress(console, true);
    console.progress = false;
}

void printResult(Console& console, const std::string& line) {
    if (console.quiet)
        return;
    (console.resultsOnStderr ? std::cerr : std::cout) << line << '\n';
}

void printNotice(Console& console, const std::string& subject, const std::string& text) {
    if (!console.quiet)
        printMessage(console, subject, text);
}

// Unlike notices, failures are printed with --quiet too.
void printFailure(Console& console, const std::string& subject, const std::string& text) {
    printMessage(console, subject, text);
    ++console.failures;
}

int finishCommand(Console& console) {
    // Flushed before the stream is tested, so that a write error on the last buffered output also
    // gives exitFailed.
    std::cout.flush();
    return console.failures == 0 && std::cout ? exitDone : exitFailed;
}
