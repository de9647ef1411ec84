// deviva list: the entry names, or their details as `unzip -l` and
// `unzip -v` show them, or the raw names for scripts.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "archive.h"
#include "arguments.h"
#include "commands.h"
#include "streams.h"

namespace {

// Prints an archive's entries in one of four forms: a count, raw names ended by a zero byte,
// escaped names one a line, or a table with totals. listCommand opens the reader and picks the
// form. For the table it hands the reader to listDetails, which fetches the entries by position
// and formats each with the small helpers above it. A failed entry or comment is reported through
// the console and the listing goes on. Whether the directory was read whole is checked last, so
// the entries that could be read are already printed.
const char* const listHelp = R"(usage: deviva list ARCHIVE [-c | -l | -v | -0]

Prints the stored entry names one a line, in archive order, directory entries
("a/") and duplicates included: the names extract takes and the files it
writes. Control characters and bytes that are no UTF-8 are shown escaped, as
`ls -b` does: "\n", "\t", "\x1b", a backslash as "\\".

  -c, --count     print only the number of entries
  -l, --long      size, date, time and name of each entry, and totals
                  (as `unzip -l`); the name as UTF-8: as stored when flagged
                  UTF-8 or from Unix and valid UTF-8, from an Info-ZIP
                  Unicode path field, else decoded from code page 437
  -v, --verbose   also the method, compressed size, ratio and CRC-32
                  (as `unzip -v`)

-l and -v show the archive's comment after its name and each entry's comment
on the lines after the entry, as unzip does: lines as lines, other control
characters and bytes that are no UTF-8 escaped.
  -0, --null      the names as stored, each followed by a zero byte, nothing
                  escaped (for xargs -0)

When the archive's directory cannot be read whole (it is damaged), the
entries before the damage are listed and a failure says so.

ARCHIVE "-" reads the archive from standard input (a pipe or a file, never a
terminal): held in memory up to 256 MiB, beyond that in a temporary file in
the system's temporary folder, which is removed whatever way deviva ends.
Messages name it "-" (a file named "-" is given as "./-").

exit status: 0 listed; 1 the archive is missing, no ZIP archive or its
directory could not be read whole; 2 usage.
)";

// The compression ratio in tenths of a percent, rounded, as unzip computes it.
long long ratioPerMille(std::uint64_t size, std::uint64_t packed) {
    // An empty entry has no ratio. Returning 0 here also keeps the divisor below from being zero,
    // for a directory entry or for the totals of an archive with no bytes.
    if (size == 0)
        return 0;
    // Above 2 MB unzip divides first, so that the product cannot overflow.
    const bool large = size > 2000000;
    // Both branches give tenths of a percent. 1000 bytes packed to 250 give (1000 * 750 + 500) /
    // 1000 = 750. 3000000 packed to 1000000 give (2000000 + 1500) / 3000 = 667. A large size makes
    // the denominator at least 2000, so it is never zero.
    const std::uint64_t denominator = large ? size / 1000 : size;
    const std::uint64_t scale = large ? 1 : 1000;
    // Adding half the denominator before the integer division rounds to the nearest tenth where
    // plain division would cut off.
    const std::uint64_t half = denominator / 2;
    if (size >= packed)
        return static_cast<long long>((scale * (size - packed) + half) / denominator);
    // The sizes are unsigned, so the smaller is always taken from the larger and the sign is put
    // on afterwards. 100 bytes packed to 105 give -((5000 + 50) / 100) = -50, an entry that grew
    // by 5%.
    return -static_cast<long long>((scale * (packed - size) + half) / denominator);
}

// "99%", "-5%", "100%", right-aligned in four columns.
std::string formatRatio(std::uint64_t size, std::uint64_t packed) {
    const long long perMille = ratioPerMille(size, packed);
    // The sign is split off so that adding 5 rounds by magnitude, the same way for growth and for
    // saving: 667 becomes 67%, and -50 becomes -5%.
    const long long magnitude = perMille < 0 ? -perMille : perMille;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld%%", perMille < 0 ? "-" : "", (magnitude + 5) / 10);
    char padded[40];
    // Four is a minimum width, not a limit: a ratio such as -150% takes five columns and moves the
    // rest of its row.
    std::snprintf(padded, sizeof padded, "%4s", text);
    return padded;
}

// The method as unzip names it.
std::string methodName(const reRuvOzoz::EntryInfo& info) {
    // Indexed by the method number, so the order and the placeholder names must stay. The entry at
    // 8 keeps the later ones in place, though deflate is answered before the table is read.
    static const char* const names[] = {"Stored",  "Shrunk",  "Reduce1", "Reduce2", "Reduce3",
                                        "Reduce4", "Implode", "Token",   "Defl:",   "Def64#",
                                        "ImplDCL", "Unk:011", "BZip2",   "Unk:013", "LZMA"};
    // Bits 1 and 2 of the flags hold the deflate level and pick the last letter: flags 0 give
    // "Defl:N", flags 2 give "Defl:X". The mask keeps the index within the four letters.
    if (info.method == 8)
        return std::string("Defl:") + "NXFS"[(info.flags >> 1) & 3];
    if (info.method < sizeof names / sizeof names[0])
        return names[info.method];
    // Methods past the end of the table are shown by number, padded to three digits: 93 becomes
    // "Unk:093".
    char text[16];
    std::snprintf(text, sizeof text, "Unk:%03u", static_cast<unsigned>(info.method));
    return text;
}

std::string formatDate(const doRaz::DateTime& t) {
    char text[32];
    // The fields are cast to int because a variadic call does not convert them to what %d expects.
    // The result, such as "2001-09-11 09:00", is 16 characters wide for four-digit years, which
    // the table headings rely on. Seconds are left out.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", static_cast<int>(t.year),
                  static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
                  static_cast<int>(t.minute));
    return text;
}

std::string countText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// Prints each entry's details, -l or -v, with unzip's columns and totals,
// and the comments where unzip shows them.
void listDetails(reRuvOzoz& reader, bool verbose, Console& console) {
    std::cout << "Archive:  " << escapeName(console.archive) << "\n";
    // One string is reused for the archive's comment and then for each entry's.
    std::string comment;
    if (reader.archiveComment(comment))
        std::cout << escapeText(comment);
    else
        printFailure(console, "comment", reasonText(reader.lastReason()));
    if (verbose)
        std::cout << " Length   Method    Size  Cmpr    Date    Time   CRC-32   Name\n"
                     "--------  ------  ------- ---- ---------- ----- --------  ----\n";
    else
        std::cout << "  Length      Date    Time    Name\n"
                     "---------  ---------- -----   ----\n";
    // Totals cover only the entries that could be read, so the count at the foot can be lower than
    // reader.size().
    std::uint64_t size = 0, packed = 0, count = 0;
    char line[160];
    for (std::uint64_t i = 0; i < reader.size(); ++i) {
        reRuvOzoz::EntryInfo info;
        // An unreadable entry costs only its own row. It is named by its place counted from 1, as
        // there is no name to show.
        if (!reader.entryAt(i, info)) {
            printFailure(console, "entry " + std::to_string(i + 1),
                         reasonText(reader.lastReason()));
            continue;
        }
        size += info.size;
        packed += info.compressedSize;
        ++count;
        const auto sizeValue = static_cast<unsigned long long>(info.size);
        if (verbose)
            std::snprintf(line, sizeof line, "%8llu  %-6s %8llu %s %s %08lx  ", sizeValue,
                          methodName(info).c_str(),
                          static_cast<unsigned long long>(info.compressedSize),
                          formatRatio(info.size, info.compressedSize).c_str(),
                          formatDate(info.time).c_str(), static_cast<unsigned long>(info.crc));
        else
            std::snprintf(line, sizeof line, "%9llu  %s   ", sizeValue,
                          formatDate(info.time).c_str());
        // The name goes to the stream directly, not through the fixed buffer, so its length has no
        // limit. It is the UTF-8 form, whereas the plain and -0 listings print the stored bytes.
        std::cout << line << escapeName(info.utf8Name) << "\n";
        // The row is already printed when the comment is fetched, so a failure here loses the
        // comment alone and the entry stays in the totals.
        if (reader.entryCommentAt(i, comment))
            std::cout << escapeText(comment);
        else
            printFailure(console, "entry " + std::to_string(i + 1),
                         "its comment: " + reasonText(reader.lastReason()));
    }
    if (verbose) {
        // The ratio is worked out from the summed sizes, not averaged over the rows, so large
        // entries weigh more.
        std::snprintf(line, sizeof line, "%8llu         %8llu %s",
                      static_cast<unsigned long long>(size),
                      static_cast<unsigned long long>(packed), formatRatio(size, packed).c_str());
        std::cout << "--------          -------  ---                            -------\n"
                  << line << "                            " << countText(count) << "\n";
    } else {
        std::snprintf(line, sizeof line, "%9llu", static_cast<unsigned long long>(size));
        std::cout << "---------                     -------\n"
                  << line << "                     " << countText(count) << "\n";
    }
}

} // namespace

int listCommand(int argc, char** argv) {
    CLI::App app(listHelp, "list");
    Console console;
    bool count = false, details = false, verbose = false, null = false;
    app.add_option("ARCHIVE", console.archive)->required();
    CLI::Option* forms[] = {addFlag(app, "-c,--count", count), addFlag(app, "-l,--long", details),
                            addFlag(app, "-v,--verbose", verbose), addFlag(app, "-0,--null", null)};
    // Each form excludes the other three, so a pair such as -l -v is refused while parsing and the
    // order of the tests below never decides between two given forms.
    for (CLI::Option* form : forms)
        for (CLI::Option* other : forms)
            if (other != form)
                form->excludes(other);
    // A status of zero or more ends the command with that exit code; a negative one means carry
    // on. openArchive below follows the same convention.
    if (const int status = parseCommandLine(app, argc, argv); status >= 0)
        return status;
    std::unique_ptr<reRuvOzoz> open;
    if (const int status = openArchive("list", console, open); status >= 0)
        return status;
    reRuvOzoz& reader = *open;
    if (count) {
        std::cout << reader.size() << '\n';
    } else if (details || verbose) {
        listDetails(reader, verbose, console);
    } else if (null) {
        for (const std::string& name : reader)
            std::cout << name << '\0';
    } else {
        for (const std::string& name : reader)
            std::cout << escapeName(name) << '\n';
    }
    checkComplete(reader, console);
    return finishCommand(console);
}
