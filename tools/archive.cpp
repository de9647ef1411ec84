// Opening, checking and finishing archives for the commands.
#include "archive.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <tuple>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

// The UTF-8 decoding is explicit because on Windows a path built from a plain std::string is read
// in the system's code page, which would garble names outside it.
fs::path pathOf(const std::string& argument) {
#if defined(_WIN32)
    return fs::u8path(argument);
#else
    return fs::path(argument);
#endif
}

std::string textOf(const fs::path& path) {
#if defined(_WIN32)
    // u8string is the inverse of the u8path in pathOf, so a name survives the round trip; string()
    // would convert to the code page. It yields a std::string up to C++17, but a std::u8string
    // from C++20 on.
    return path.u8string();
#else
    return path.string();
#endif
}

namespace {

// What is at a path the library opened no archive at, in words.
std::string describePath(const std::string& path) {
    std::error_code error;
    // The error_code overload keeps a failed lookup from throwing while another failure is being
    // reported. Links are followed, so a link is described by its target and a dangling one gives
    // "no such file".
    const fs::file_status status = fs::status(pathOf(path), error);
    if (!fs::exists(status))
        return "no such file";
    if (fs::is_directory(status))
        return "a folder";
    if (fs::is_fifo(status))
        return "a FIFO";
    if (fs::is_socket(status))
        return "a socket";
    if (fs::is_character_file(status) || fs::is_block_file(status))
        return "a device";
    // What is left is mostly a regular file; the reason printed before this text tells which of
    // the two it is.
    return "not readable, or no ZIP archive";
}

} // namespace

std::string reasonText(doRaz::reason reason) {
    return doRaz::describe(reason);
}

std::string systemText(int error) {
    // system_category reads the number as errno on POSIX and as a GetLastError code on Windows.
    return error == 0 ? "" : " (" + std::system_category().message(error) + ")";
}

bool openReader(reRuvOzoz& reader, Console& console) {
    if (reader.is_open())
        return true;
    // The path is looked at again only now, so the words in brackets describe what is there at the
    // time of the report.
    printFailure(console, "cannot open",
                 reasonText(reader.lastReason()) + " (" + describePath(console.archive) + ")");
    return false;
}

bool checkComplete(reRuvOzoz& reader, Console& console) {
    if (reader.isComplete())
        return true;
    printFailure(console, "incomplete directory",
                 "the archive's directory could not be read whole; it ends after " +
                     std::to_string(reader.size()) + " entries");
    return false;
}

bool fileIdentityOf(const std::string& path, FileIdentity& identity) {
#if defined(_WIN32)
    // Asking for attributes alone, with every kind of sharing, lets this work on a file that
    // others hold open. FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened.
    const HANDLE file = CreateFileW(pathOf(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    identity = {info.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return known;
#else
    struct stat st;
    // lstat gives a symbolic link its own identity, not its target's, so a dangling link has one
    // too.
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
#endif
}

std::string entryNameOf(const std::string& path) {
    std::string name;
    // Normalizing works on the text alone, without the disk: "/a/./b/../c/" becomes "/a/c/",
    // relative_path drops the root, and the parts "a", "c" and "" give "a/c". Leading ".." parts
    // survive normalizing, so the loop drops them: "../../x" gives "x", and "." gives an empty
    // name.
    for (const fs::path& part : pathOf(path).lexically_normal().relative_path()) {
        const std::string text = textOf(part);
        if (text.empty() || text == "." || text == "..")
            continue;
        name += (name.empty() ? "" : "/") + text;
    }
    return name;
}

bool openExisting(Console& console, std::unique_ptr<reRuvOzoz>& reader, const std::string& hint) {
    // The reader is set even when false is returned, so callers must go by the result and not by
    // whether the pointer is null.
    reader = std::make_unique<reRuvOzoz>(makeArchive<reRuvOzoz>(console.archive));
    if (!reader->is_open()) {
        printFailure(console, "cannot add to it",
                     reasonText(reader->lastReason()) + " (" + describePath(console.archive) +
                         (hint.empty() ? "" : "; " + hint) + ")");
        return false;
    }
    if (!reader->isComplete()) {
        printFailure(console, "cannot add to it",
                     "its directory could not be read whole, and adding would drop the entries "
                     "it hides" +
                         (hint.empty() ? "" : " (" + hint + ")"));
        return false;
    }
    return true;
}

bool openWriter(duVovOrara& writer, bool addToExisting, Console& console) {
    // The writer arrives already opened or failed; this checks its state, and addToExisting only
    // picks the wording.
    if (writer.is_open())
        return true;
    printFailure(console, addToExisting ? "cannot open for adding" : "cannot create",
                 reasonText(writer.lastReason()) + systemText(writer.lastSystemError()));
    return false;
}

bool openToChange(duVovOrara& writer, Console& console) {
    if (writer.is_open())
        return true;
    const doRaz::reason reason = writer.lastReason();
    // No archive there: what is there, as for reading it.
    printFailure(console, "cannot change it",
                 reasonText(reason) + (reason == doRaz::reason::notAnArchive
                                           ? " (" + describePath(console.archive) + ")"
                                           : systemText(writer.lastSystemError())));
    return false;
}

bool finishArchive(duVovOrara& writer, std::size_t added, Console& console) {
    // This false comes without a message, so the caller has to report it; addCommand prints
    // "nothing added" before calling.
    if (added == 0) {
        // Nothing was added: the archive stays as it was whatever the answer.
        (void)writer.abandon();
        return false;
    }
    if (writer.close())
        return true;
    printFailure(console, "cannot finish the archive",
                 reasonText(writer.lastReason()) + "; the archive is as it was");
    return false;
}

#if defined(_WIN32)

namespace {

// 100-nanosecond units between 1601-01-01 and 1970-01-01.
constexpr std::int64_t unixEpochInFileTime = 116444736000000000;

std::int64_t unitsOf(const FILETIME& time) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                     time.dwLowDateTime);
}

} // namespace

bool lastWriteTimeOf(const std::string& path, bool ofLink, FileTime& time) {
    (void)ofLink; // no link is stored as a link on Windows (--links is refused)
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(pathOf(path).c_str(), GetFileExInfoStandard, &data))
        return false;
    const std::int64_t units = unitsOf(data.ftLastWriteTime) - unixEpochInFileTime;
    // Rounds towards the past, so that the rest is never negative before the unsigned cast. With
    // units = -1, seconds is -1 and nanoseconds is (-1 + 10000000) * 100 = 999999900; plain
    // division would give 0 seconds and a rest of -1.
    const std::int64_t seconds = units >= 0 ? units / 10000000 : -((-units + 9999999) / 10000000);
    time.seconds = seconds;
    time.nanoseconds = static_cast<std::uint32_t>((units - seconds * 10000000) * 100);
    return true;
}

namespace {

// The local date and time of an instant, as the library dates a file's DOS
// fields on Windows: through the offset the system applies to file times.
bool localTimeOf(const FileTime& time, doRaz::DateTime& out) {
    const std::int64_t units =
        time.seconds * 10000000 + time.nanoseconds / 100 + unixEpochInFileTime;
    FILETIME utc{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)}, local;
    SYSTEMTIME t;
    // FileTimeToLocalFileTime applies the daylight saving in force now, not that of the file's
    // date, so a July time converted in January gets the winter offset.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t))
        return false;
    out = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    return true;
}

} // namespace

#else

bool lastWriteTimeOf(const std::string& path, bool ofLink, FileTime& time) {
    struct stat st;
    // Without ofLink a dangling link fails here; chooseSources then keeps the source instead of
    // leaving it out as not newer.
    if ((ofLink ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0)
        return false;
    time.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    time.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return true;
}

namespace {

bool localTimeOf(const FileTime& time, doRaz::DateTime& out) {
    const std::time_t seconds = static_cast<std::time_t>(time.seconds);
    std::tm t;
    if (::localtime_r(&seconds, &t) == nullptr)
        return false;
    // tm counts years from 1900 and months from 0: March 2026 arrives as 126 and 2.
    out = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    return true;
}

} // namespace

#endif

bool isNewerThanEntry(const FileTime& file, reRuvOzoz& reader, std::uint64_t position) {
    deviva::EntryTime entry;
    reRuvOzoz::EntryInfo info;
    // Answering true in doubt makes chooseSources keep the file, so its entry is replaced rather
    // than silently left old.
    if (!reader.entryTimeAt(position, entry) || !reader.entryAt(position, info))
        return true;
    switch (entry.source) {
    case deviva::TimeSource::ntfs:
        // Both sides are cut to 100 ns units, seconds compared first. A file at 150 ns and an
        // entry at 100 ns of the same second both give 1, and equal is not newer.
        return std::make_tuple(file.seconds, file.nanoseconds / 100) >
               std::make_tuple(entry.unixSeconds, entry.nanoseconds / 100);
    case deviva::TimeSource::extendedTimestamp:
        // The file's fraction is ignored: 100.9 s against an entry of 100 s is not newer.
        return file.seconds > entry.unixSeconds;
    case deviva::TimeSource::dos:
        break;
    }
    doRaz::DateTime local;
    if (!localTimeOf(file, local))
        return true;
    const doRaz::DateTime& t = info.time;
    // DOS times hold even seconds only. A file written at second 13 is compared as 12; without the
    // rounding it would look newer than its own entry, and each --update would replace it again.
    return std::make_tuple(local.year, local.month, local.day, local.hour, local.minute,
                           local.second / 2 * 2) >
           std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void readSourceDateEpoch(WriterOptions& options, Console& console) {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || *value == '\0')
        return;
    // Set before the value is checked, so a malformed one still gives a reproducible archive, with
    // the default time left in options.
    options.reproducible = true;
    const std::string text = value;
    // Eighteen digits always fit in 64 bits, so stoll cannot throw for overflow. Signs, spaces and
    // fractions fail the digit test.
    if (text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos) {
        options.time = std::stoll(text);
        return;
    }
    printNotice(console, "SOURCE_DATE_EPOCH",
                "'" + escapeName(text) +
                    "' is no count of seconds since 1970; every entry is dated 1980-01-01 "
                    "00:00:00 UTC");
}

bool applyWriterOptions(duVovOrara& writer, const WriterOptions& options, Console& console) {
    writer.setStoreIfNotSmaller(options.storeIfNotSmaller);
    if (options.reproducible)
        writer.setReproducible(true, options.time);
    // The flag tells an empty --comment, which is passed on, from none given. On false the writer
    // is still open, and addCommand abandons it.
    if (options.comment && !writer.setComment(options.commentText)) {
        printFailure(console, "--comment", reasonText(writer.lastReason()));
        return false;
    }
    return true;
}

bool canStoreLinks(Console& console) {
    std::string ignored;
    // The probe writes to memory, so the question is settled before the archive at the path is
    // touched.
    duVovOrara probe(deviva::toMemory, ignored);
    if (probe.setStoreLinks(true)) {
        (void)probe.abandon();
        return true;
    }
    printFailure(console, "--links", reasonText(probe.lastReason()));
    (void)probe.abandon();
    return false;
}
