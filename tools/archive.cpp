// Opening, checking and finishing archives for the commands.
#include "archive.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

// What is at a path the library opened no archive at, in words.
std::string describePath(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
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
    return "not readable, or no ZIP archive";
}

} // namespace

std::string reasonText(doRaz::reason reason) {
    return doRaz::describe(reason);
}

std::string systemText(int error) {
    return error == 0 ? "" : " (" + std::system_category().message(error) + ")";
}

bool openReader(reRuvOzoz& reader, Console& console) {
    if (reader.is_open())
        return true;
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
    const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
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
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
#endif
}

std::string entryNameOf(const std::string& path) {
    std::string name;
    for (const fs::path& part : fs::path(path).lexically_normal().relative_path()) {
        const std::string text = part.string();
        if (text.empty() || text == "." || text == "..")
            continue;
        name += (name.empty() ? "" : "/") + text;
    }
    return name;
}

bool readExistingNames(Console& console, std::unordered_set<std::string>& names) {
    reRuvOzoz reader(console.archive);
    if (!reader.is_open()) {
        printFailure(console, "cannot add to it",
                     reasonText(reader.lastReason()) + " (" + describePath(console.archive) +
                         "; --new replaces it)");
        return false;
    }
    if (!reader.isComplete()) {
        printFailure(console, "cannot add to it",
                     "its directory could not be read whole, and adding would drop the entries "
                     "it hides (--new replaces it)");
        return false;
    }
    names.insert(reader.begin(), reader.end());
    return true;
}

bool openWriter(duVovOrara& writer, bool addToExisting, Console& console) {
    if (writer.is_open())
        return true;
    printFailure(console, addToExisting ? "cannot open for adding" : "cannot create",
                 reasonText(writer.lastReason()) + systemText(writer.lastSystemError()));
    return false;
}

bool finishArchive(duVovOrara& writer, std::size_t added, Console& console) {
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
