// Standard input as an archive to read, standard output as an archive or as
// entry bytes to write: raw descriptors (on Windows their handles, so that no
// text mode translates a byte).
#include "streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "archive.h"
#include "arguments.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Standard input is read this much at a time.
constexpr std::size_t chunkSize = 1 << 20;

std::uint64_t stdinLimit() {
    const char* value = std::getenv("DEVIVA_STDIN_LIMIT");
    if (value == nullptr || *value == '\0' || std::string(value).size() > 19 ||
        std::string(value).find_first_not_of("0123456789") != std::string::npos)
        return defaultStdinLimit;
    return std::stoull(value);
}

// Where the temporary file goes: the system's temporary folder (TMPDIR, else
// /tmp, on POSIX; GetTempPath's answer, from TMP or TEMP, on Windows).
fs::path temporaryFolder() {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH + 2];
    const DWORD length = GetTempPathW(MAX_PATH + 2, folder);
    return length == 0 || length > MAX_PATH + 1 ? fs::path() : fs::path(folder);
#else
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::path("/tmp");
#endif
}

#if defined(_WIN32)

HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool isTerminal(int fd) {
    const HANDLE handle = handleOf(fd);
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

// Writes all n bytes to handle; false with the system's code in error.
bool writeAll(HANDLE handle, const void* data, std::size_t n, int& error) {
    const char* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(handle, bytes, part, &done, nullptr) || done == 0) {
            const DWORD code = GetLastError();
            error = static_cast<int>(code != 0 ? code : ERROR_WRITE_FAULT);
            return false;
        }
        bytes += done;
        n -= done;
    }
    return true;
}

bool writeOutput(const void* data, std::size_t n, int& error) {
    return writeAll(handleOf(1), data, n, error);
}

// Reads up to n bytes of standard input: how many, 0 at its end, -1 with
// the system's code in error. A pipe whose writer is gone is at its end.
std::int64_t readInput(void* buffer, std::size_t n, int& error) {
    DWORD done = 0;
    if (ReadFile(handleOf(0), buffer, static_cast<DWORD>(n), &done, nullptr))
        return done;
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF)
        return 0;
    error = static_cast<int>(code);
    return -1;
}

// The temporary file that holds a long standard input: made in the system's
// temporary folder, created to be deleted by the system when its handle
// closes (also when the process dies), read at any offset by the reader.
class SpillFile : public deviva::Source {
  public:
    ~SpillFile() override {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
    bool create(const fs::path& folder, int& error) {
        error = ERROR_PATH_NOT_FOUND;
        if (folder.empty())
            return false;
        // GetTempFileName with a number of the caller's only makes the
        // name ("dvvXXXX.tmp"); the file is made with its deletion pending.
        const DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 8);
        for (DWORD attempt = 0; attempt < 1000; ++attempt) {
            wchar_t name[MAX_PATH + 1];
            const UINT unique = 1 + (seed + attempt) % 0xffff;
            if (GetTempFileNameW(folder.c_str(), L"dvv", unique, name) == 0)
                break;
            handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                 nullptr);
            if (handle != INVALID_HANDLE_VALUE)
                return true;
            if (GetLastError() != ERROR_FILE_EXISTS)
                break;
        }
        error = static_cast<int>(GetLastError());
        return false;
    }
    bool append(const void* data, std::size_t n, int& error) {
        if (!writeAll(handle, data, n, error))
            return false;
        length += n;
        return true;
    }
    std::uint64_t size() override { return length; }
    bool read(std::uint64_t offset, void* buffer, std::size_t n) override {
        char* bytes = static_cast<char*>(buffer);
        while (n > 0) {
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            const DWORD part = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
            DWORD done = 0;
            if (!ReadFile(handle, bytes, part, &done, &at) || done == 0)
                return false;
            bytes += done;
            offset += done;
            n -= done;
        }
        return true;
    }

  private:
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::uint64_t length = 0;
};

#else

bool isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

bool writeAll(int fd, const void* data, std::size_t n, int& error) {
    const char* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = ::write(fd, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            error = done < 0 ? errno : EIO;
            return false;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

bool writeOutput(const void* data, std::size_t n, int& error) {
    return writeAll(1, data, n, error);
}

std::int64_t readInput(void* buffer, std::size_t n, int& error) {
    for (;;) {
        const ssize_t done = ::read(0, buffer, n);
        if (done >= 0)
            return done;
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

// The temporary file that holds a long standard input: made in the system's
// temporary folder without a name where the system can (O_TMPFILE), else
// removed from it at once, so that nothing is left whatever way the process
// ends; read through its descriptor at any offset.
class SpillFile : public deviva::Source {
  public:
    ~SpillFile() override {
        if (fd >= 0)
            ::close(fd);
    }
    bool create(const fs::path& folder, int& error) {
#if defined(O_TMPFILE)
        // Where this fails (a file system without unnamed files), a named
        // file; in a folder that takes no file at all mkstemp says why.
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return true;
#endif
        std::string pattern = (folder / "deviva-stdin-XXXXXX").string();
        fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            error = errno;
            return false;
        }
        ::unlink(pattern.c_str());
        return true;
    }
    bool append(const void* data, std::size_t n, int& error) {
        if (!writeAll(fd, data, n, error))
            return false;
        length += n;
        return true;
    }
    std::uint64_t size() override {
        return length;
    }
    bool read(std::uint64_t offset, void* buffer, std::size_t n) override {
        char* bytes = static_cast<char*>(buffer);
        while (n > 0) {
            const ssize_t done = ::pread(fd, bytes, n, static_cast<off_t>(offset));
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            bytes += done;
            offset += static_cast<std::uint64_t>(done);
            n -= static_cast<std::size_t>(done);
        }
        return true;
    }

  private:
    int fd = -1;
    std::uint64_t length = 0;
};

#endif

std::string byteCount(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

int openArchive(const std::string& command, Console& console, std::unique_ptr<reRuvOzoz>& reader) {
    if (!isStandardStream(console.archive)) {
        reader = std::make_unique<reRuvOzoz>(makeArchive<reRuvOzoz>(console.archive));
        return openReader(*reader, console) ? -1 : exitFailed;
    }
    if (isTerminal(0)) {
        printUsageError(command,
                        "standard input is a terminal: pipe the archive in, or give its path");
        return exitUsage;
    }
    const std::uint64_t limit = stdinLimit();
    std::string bytes;
    std::vector<char> chunk(chunkSize);
    std::shared_ptr<SpillFile> spill;
    const fs::path folder = temporaryFolder();
    int error = 0;
    for (;;) {
        const std::int64_t n = readInput(chunk.data(), chunk.size(), error);
        if (n < 0) {
            printFailure(console, "cannot read standard input",
                         reasonText(doRaz::reason::readFailed) + systemText(error));
            return exitFailed;
        }
        if (n == 0)
            break;
        const auto count = static_cast<std::size_t>(n);
        if (spill == nullptr && bytes.size() + count > limit) {
            // Too long for memory: from now on the bytes go to a file, those
            // read so far first.
            spill = std::make_shared<SpillFile>();
            if (!spill->create(folder, error)) {
                printFailure(console, "cannot hold standard input",
                             "no temporary file can be made in " + escapeName(textOf(folder)) +
                                 systemText(error));
                return exitFailed;
            }
        }
        bool held = true;
        if (spill != nullptr) {
            held = spill->append(bytes.data(), bytes.size(), error) &&
                   spill->append(chunk.data(), count, error);
            std::string().swap(bytes);
        } else {
            bytes.append(chunk.data(), count);
        }
        if (!held) {
            printFailure(console, "cannot hold standard input",
                         "writing the temporary file in " + escapeName(textOf(folder)) + " failed" +
                             systemText(error));
            return exitFailed;
        }
    }
    const std::uint64_t size = spill != nullptr ? spill->size() : bytes.size();
    if (spill != nullptr)
        reader = std::make_unique<reRuvOzoz>(makeArchive<reRuvOzoz>(spill, console.archive));
    else
        reader = std::make_unique<reRuvOzoz>(
            makeArchive<reRuvOzoz>(deviva::fromMemory, std::move(bytes)));
    if (reader->is_open())
        return -1;
    printFailure(console, "cannot open",
                 reasonText(reader->lastReason()) + " (" + byteCount(size) +
                     " from standard input)");
    return exitFailed;
}

bool standardOutputIsTerminal() {
    return isTerminal(1);
}

#if defined(_WIN32)

namespace {

bool identityOfHandle(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    identity = {info.dwVolumeSerialNumber,
                static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
    return true;
}

// The identity of the file standard output writes to; false when it is no
// file or tells nothing of itself. A handle that may not read attributes (a
// redirection opened for writing only) is asked its file's name, which is
// then opened to read them.
bool standardOutputIdentity(FileIdentity& identity) {
    const HANDLE out = handleOf(1);
    if (GetFileType(out) != FILE_TYPE_DISK)
        return false;
    if (identityOfHandle(out, identity))
        return true;
    std::wstring name(GetFinalPathNameByHandleW(out, nullptr, 0, FILE_NAME_NORMALIZED), L'\0');
    if (name.empty() || GetFinalPathNameByHandleW(out, name.data(), static_cast<DWORD>(name.size()),
                                                  FILE_NAME_NORMALIZED) >= name.size())
        return false;
    const HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = identityOfHandle(file, identity);
    CloseHandle(file);
    return known;
}

} // namespace

bool isStandardOutputFile(const std::string& path) {
    static FileIdentity out;
    static const bool known = standardOutputIdentity(out);
    FileIdentity identity;
    return known && fileIdentityOf(path, identity) && identity == out;
}

OutputSink::OutputSink() {
    const HANDLE handle = handleOf(1);
    LARGE_INTEGER zero{}, at{};
    if (GetFileType(handle) == FILE_TYPE_DISK &&
        SetFilePointerEx(handle, zero, &at, FILE_CURRENT)) {
        seekable = true;
        base = static_cast<std::uint64_t>(at.QuadPart);
    }
}

bool OutputSink::seek(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(base + offset);
    if (SetFilePointerEx(handleOf(1), to, nullptr, FILE_BEGIN))
        return true;
    error = static_cast<int>(GetLastError());
    return false;
}

#else

bool isStandardOutputFile(const std::string& path) {
    struct stat file;
    static struct stat out;
    static const bool known = ::fstat(1, &out) == 0 && S_ISREG(out.st_mode);
    return known && ::stat(path.c_str(), &file) == 0 && out.st_dev == file.st_dev &&
           out.st_ino == file.st_ino;
}

// A file opened for appending writes every byte at its end whatever the
// position, so only a regular file without O_APPEND takes seeks.
OutputSink::OutputSink() {
    struct stat st;
    const int flags = ::fcntl(1, F_GETFL);
    if (::fstat(1, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || (flags & O_APPEND) != 0)
        return;
    const off_t at = ::lseek(1, 0, SEEK_CUR);
    if (at >= 0) {
        seekable = true;
        base = static_cast<std::uint64_t>(at);
    }
}

bool OutputSink::seek(std::uint64_t offset) {
    if (::lseek(1, static_cast<off_t>(base + offset), SEEK_SET) >= 0)
        return true;
    error = errno;
    return false;
}

#endif

bool OutputSink::write(const void* data, std::size_t n) {
    if (!writeOutput(data, n, error))
        return false;
    written += n;
    return true;
}

bool OutputWriter::write(const void* data, std::size_t n) {
    if (!writeOutput(data, n, error))
        return false;
    written += n;
    return true;
}

std::unique_ptr<duVovOrara> makeWriter(bool toOutput, OutputSink& sink, bool addToExisting,
                                       const Console& console) {
    if (toOutput)
        return std::make_unique<duVovOrara>(makeArchive<duVovOrara>(sink));
    return std::make_unique<duVovOrara>(makeArchive<duVovOrara>(
        console.archive, addToExisting ? duVovOrara::addInZip : duVovOrara::create));
}

bool finishOutputArchive(duVovOrara& writer, std::size_t added, const OutputSink& sink,
                         Console& console) {
    if (added == 0) {
        // Whatever of a failed entry reached standard output stays there.
        (void)writer.abandon();
        if (sink.written > 0)
            printFailure(console, "incomplete archive",
                         std::to_string(sink.written) +
                             " bytes of entries that failed went to standard output");
        return false;
    }
    if (writer.close())
        return true;
    printFailure(console, "cannot finish the archive",
                 reasonText(writer.lastReason()) + systemText(sink.error) +
                     "; the archive on standard output is incomplete");
    return false;
}
