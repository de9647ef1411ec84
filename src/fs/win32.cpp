// The Win32 half of the file-system layer: file times through GetFileTime and
// SetFileTime with the system's local-time conversions, directories through
// CreateDirectoryW, the temporary file and its replacement through MoveFileExW.
// Paths come in the ANSI code page or as UTF-8, as the object that hands them
// over says (PathEncoding), and go to the wide calls converted, long ones with
// the "\\?\" prefix (see toWidePath).
#include "fs/commit.h"
#include "fs/files.h"
#include "fs/output.h"
#include "fs/paths.h"
#include "fs/times.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cwchar>
#include <limits>
#include <utility>
#include <vector>

#include <windows.h>

#include <bcrypt.h>

#include <fcntl.h>
#include <io.h>

namespace deviva {

namespace {

// Closes a Win32 handle when the call that opened it returns.
bool identityOf(HANDLE file, deviva::FileIdentity& id);

struct HandleGuard {
    HANDLE handle;
    ~HandleGuard() {
        if (isOpen())
            CloseHandle(handle);
    }
    bool isOpen() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

// text in UTF-16, converted from the ANSI code page or from UTF-8. false:
// text holds a byte sequence that the encoding does not define (a lead byte
// without its trail byte, say); wide is then empty.
bool toWide(const char* text, std::size_t size, std::wstring& wide, PathEncoding encoding) {
    wide.clear();
    if (size == 0)
        return true;
    if (size > static_cast<std::size_t>(INT_MAX))
        return false;
    const int length = static_cast<int>(size);
    const UINT codePage = encoding == PathEncoding::utf8 ? CP_UTF8 : CP_ACP;
    const int needed =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    if (needed <= 0)
        return false;
    wide.resize(static_cast<std::size_t>(needed));
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, length, wide.data(), needed) !=
        needed) {
        wide.clear();
        return false;
    }
    return true;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// path as the wide calls take it: converted from its encoding and, when
// its full form is longer than a directory's path may be (MAX_PATH - 12, room
// for an 8.3 name below it), that full form (GetFullPathNameW) with the
// "\\?\" prefix, which takes a path up to the system's own limit of 32,767
// characters. The full form holds no '/' and no "." or ".." parts, which the
// prefix would pass on as names (wine refuses them, error 123). Empty when path
// is empty or does not convert: every call then fails.
std::wstring toWidePath(const std::string& path, PathEncoding encoding) {
    std::wstring wide;
    if (!toWide(path.data(), path.size(), wide, encoding) || wide.empty())
        return std::wstring();
    wide.resize(std::wcslen(wide.c_str())); // a zero byte ends the path, as for the narrow calls
    if (startsWith(wide, L"\\\\?\\") || startsWith(wide, L"\\\\.\\"))
        return wide; // already a path of the system's own form, or a device
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0 || needed <= MAX_PATH - 12)
        return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return wide;
    full.resize(length);
    if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\"))
        return full;
    if (startsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2); // \\server\share\...
    return L"\\\\?\\" + full;
}

// Opens an existing file (not a directory) for reading and writing, as the
// time functions require: a read-only file counts as absent.
HANDLE openForUpdate(const std::string& path) {
    return CreateFileW(toWidePath(path, PathEncoding::ansi).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A local date-time as a UTC file time. The system converts with the offset
// in force now, whatever the date's daylight-saving season. A time that falls
// before 1601 in UTC has no file time.
bool toFileTime(const voDateTime& t, FILETIME& out) {
    if (!isValidDateTime(t))
        return false;
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    st.wMilliseconds = static_cast<WORD>(t.millisecond);
    FILETIME local;
    if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &out))
        return false;
    // 0 means "leave unchanged" to SetFileTime; the top bit is no time at all.
    return (out.dwHighDateTime != 0 || out.dwLowDateTime != 0) &&
           (out.dwHighDateTime & 0x80000000u) == 0;
}

// 100-nanosecond units from 1601 to 1970.
constexpr std::int64_t unixEpoch = 116444736000000000LL;

// A file time as whole seconds since 1970 UTC, rounded down.
std::int64_t unixSecondsOf(const FILETIME& t) {
    const std::int64_t units = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
    const std::int64_t since = units - unixEpoch;
    return since >= 0 ? since / 10000000 : -((-since + 9999999) / 10000000);
}

} // namespace

bool drawRandomKey(std::array<std::uint64_t, 2>& key) {
    if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(key.data()), sizeof key,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0)
        return true;
    key[0] =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key[1] = reinterpret_cast<std::uintptr_t>(&key) ^
             (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
    return false;
}

bool readFileTime(const std::string& path, voDateTime& out) {
    const HandleGuard file{CreateFileW(toWidePath(path, PathEncoding::ansi).c_str(),
                                       FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    FILETIME lastWrite, local;
    SYSTEMTIME st;
    if (!file.isOpen() || !GetFileTime(file.handle, nullptr, nullptr, &lastWrite) ||
        !FileTimeToLocalFileTime(&lastWrite, &local) || !FileTimeToSystemTime(&local, &st))
        return false;
    out.year = st.wYear;
    out.month = st.wMonth;
    out.day = st.wDay;
    out.hour = st.wHour;
    out.minute = st.wMinute;
    out.second = st.wSecond;
    out.millisecond = st.wMilliseconds;
    return true;
}

bool readFolderTime(const std::string& path, voDateTime& out, PathEncoding encoding) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    SYSTEMTIME st;
    if (!GetFileAttributesExW(toWidePath(path, encoding).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !FileTimeToSystemTime(&local, &st))
        return false;
    out = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
    return true;
}

bool compareWithFileTime(const std::string& path, const voDateTime& time, int& result) {
    FILETIME wanted;
    if (!toFileTime(time, wanted))
        return false;
    const HandleGuard file{openForUpdate(path)};
    FILETIME lastWrite;
    if (!file.isOpen() || !GetFileTime(file.handle, nullptr, nullptr, &lastWrite))
        return false;
    result = static_cast<int>(CompareFileTime(&lastWrite, &wanted));
    return true;
}

bool stampFileTime(const std::string& path, const voDateTime& time) {
    FILETIME wanted;
    if (!toFileTime(time, wanted))
        return false;
    const HandleGuard file{openForUpdate(path)};
    // Creation and last-write time; the access time is kept.
    return file.isOpen() && SetFileTime(file.handle, &wanted, nullptr, &wanted) != 0;
}

bool stampOpenFile(std::FILE* file, const voDateTime& time) {
    FILETIME wanted;
    if (!toFileTime(time, wanted) || std::fflush(file) != 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && SetFileTime(handle, &wanted, nullptr, &wanted) != 0;
}

bool makeDirectory(const std::string& path, PathEncoding encoding) {
    return CreateDirectoryW(toWidePath(path, encoding).c_str(), nullptr) != 0;
}

bool replaceFile(const std::string& from, const std::string& to, PathEncoding encoding) {
    // The C runtime's rename refuses to replace an existing file.
    return MoveFileExW(toWidePath(from, encoding).c_str(), toWidePath(to, encoding).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max()) &&
           _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

std::uint64_t fileSizeOf(std::FILE* file) {
    const long long size = _filelengthi64(_fileno(file));
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// ---------------------------------------------------------------- sources of the writer

bool openSourceFile(const std::string& path, FilePtr& file, SourceStatus& status,
                    PathEncoding encoding) {
    // Shared as fopen shares; a directory does not open without
    // FILE_FLAG_BACKUP_SEMANTICS, and a pipe or device opens without waiting.
    HandleGuard source{CreateFileW(toWidePath(path, encoding).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr)};
    BY_HANDLE_FILE_INFORMATION info;
    FILETIME local;
    SYSTEMTIME st;
    if (!source.isOpen() || GetFileType(source.handle) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(source.handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !FileTimeToLocalFileTime(&info.ftLastWriteTime, &local) ||
        !FileTimeToSystemTime(&local, &st))
        return false;
    // The C runtime takes the handle over: closing the FILE closes it.
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(source.handle), _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return false;
    source.handle = nullptr;
    FilePtr opened(_fdopen(fd, "rb"));
    if (!opened) {
        _close(fd);
        return false;
    }
    file = std::move(opened);
    status.time = {st.wYear,   st.wMonth,  st.wDay,         st.wHour,
                   st.wMinute, st.wSecond, st.wMilliseconds};
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.mode = 0;
    status.unixTime = unixSecondsOf(info.ftLastWriteTime);
    const auto units = [](const FILETIME& t) {
        return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
    };
    status.hasNtfsTimes = true;
    status.ntfsTimes[0] = units(info.ftLastWriteTime);
    status.ntfsTimes[1] = units(info.ftLastAccessTime);
    status.ntfsTimes[2] = units(info.ftCreationTime);
    return true;
}

bool readLinkSource(const std::string&, std::string&, SourceStatus&, PathEncoding) {
    return false;
}

bool localTimeAt(std::int64_t unixTime, voDateTime& out) {
    // 100-nanosecond units since 1601: 11,644,473,600 seconds before 1970.
    const std::int64_t units = (unixTime + 11644473600LL) * 10000000LL;
    if (unixTime < -11644473600LL || units < 0)
        return false;
    FILETIME utc{static_cast<DWORD>(units & 0xFFFFFFFF), static_cast<DWORD>(units >> 32)};
    SYSTEMTIME system, local;
    if (!FileTimeToSystemTime(&utc, &system) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &system, &local))
        return false;
    out = {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, 0};
    return true;
}

// Memory for large buffers: Windows gives large pages only to privileged
// processes that ask for them at allocation.
void adviseLargeBuffer(void*, std::size_t) {}

// Extraction below a directory without following links: paths checked by
// their attributes, component by component, before use. What remains is a
// race: a component swapped for a junction or a link between its check and
// the file's creation or rename is followed; Windows has no documented call
// that names a file relative to a directory handle.

namespace {

// Whether attributes name a real directory: no reparse point (a junction or
// a symbolic link; wine shows a host's symbolic link as one).
bool isRealDirectory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

DWORD attributesOf(const std::string& path, PathEncoding encoding) {
    return GetFileAttributesW(toWidePath(path, encoding).c_str());
}

// Opens an existing file below dir for reading and writing, never through a
// reparse point: FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is
// then refused.
HANDLE openForUpdateIn(const OutputDirectory& dir, const std::string& name) {
    const HANDLE handle =
        CreateFileW(toWidePath(dir.path + name, dir.encoding).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    if (handle != INVALID_HANDLE_VALUE &&
        (!GetFileInformationByHandle(handle, &info) ||
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
         GetFileType(handle) != FILE_TYPE_DISK)) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

} // namespace

OutputDirectory::~OutputDirectory() = default;

bool openOutputDirectory(const std::string& destDir, const std::string& subDir, bool create,
                         OutputDirectory& dir, PathEncoding encoding) {
    dir.encoding = encoding;
    // destDir is the caller's choice, so a link there is followed.
    const std::string base = destDir.empty() ? "." : destDir;
    DWORD attributes = attributesOf(base, encoding);
    if (attributes == INVALID_FILE_ATTRIBUTES && create) {
        createDirectories(destDir + "/x", encoding);
        attributes = attributesOf(base, encoding);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return false;
    std::string path = destDir;
    if (!destDir.empty() && !endsInSeparator(destDir, encoding))
        path += '/';
    // The components as the system reads them, in the path's encoding.
    std::vector<std::size_t> separators;
    if (!findSeparators(subDir, separators, encoding))
        return false;
    separators.push_back(subDir.size());
    for (std::size_t start = 0, next = 0; start < subDir.size(); ++next) {
        const std::size_t end = separators[next];
        if (end > start) { // "a//b" has an empty component
            const std::string component = path + subDir.substr(0, end);
            attributes = attributesOf(component, encoding);
            DWORD refused = 0;
            if (attributes == INVALID_FILE_ATTRIBUTES && create) {
                // Another thread of the same extraction may make it first:
                // what is there afterwards counts.
                if (!makeDirectory(component, encoding))
                    refused = GetLastError();
                attributes = attributesOf(component, encoding);
            }
            if (!isRealDirectory(attributes)) {
                if (attributes == INVALID_FILE_ATTRIBUTES)
                    dir.error = static_cast<int>(refused != 0 ? refused : GetLastError());
                else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
                    dir.linkInTheWay = true;
                else
                    dir.fileInTheWay = true;
                return false;
            }
        }
        start = end + 1;
    }
    dir.path = path + subDir;
    return true;
}

TargetStatus readTargetStatus(const OutputDirectory& dir, const std::string& name) {
    TargetStatus status;
    const std::wstring path = toWidePath(dir.path + name, dir.encoding);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        status.exists =
            !path.empty() && error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
        return status;
    }
    const DWORD attributes = data.dwFileAttributes;
    status.size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    status.exists = true;
    status.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    status.regular = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                    FILE_ATTRIBUTE_DEVICE)) == 0;
    status.bits = status.regular ? attributes : 0;
    return status;
}

bool identityIn(const OutputDirectory& dir, const std::string& name, FileIdentity& id) {
    // The reparse point itself, never what it leads to.
    const HandleGuard file{
        CreateFileW(toWidePath(dir.path + name, dir.encoding).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    return file.isOpen() && identityOf(file.handle, id);
}

bool identityOfOpen(std::FILE* file, FileIdentity& id) {
    return identityOf(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), id);
}

std::FILE* openForReadingIn(const OutputDirectory& dir, const std::string& name) {
    const HANDLE handle =
        CreateFileW(toWidePath(dir.path + name, dir.encoding).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr)
        _close(fd);
    return file;
}

bool compareWithFileTimeIn(const OutputDirectory& dir, const std::string& name,
                           const voDateTime& time, int& result) {
    FILETIME wanted;
    if (!toFileTime(time, wanted))
        return false;
    const HandleGuard file{openForUpdateIn(dir, name)};
    FILETIME lastWrite;
    if (!file.isOpen() || !GetFileTime(file.handle, nullptr, nullptr, &lastWrite))
        return false;
    result = static_cast<int>(CompareFileTime(&lastWrite, &wanted));
    return true;
}

bool isWritableFileIn(const OutputDirectory& dir, const std::string& name) {
    return HandleGuard{openForUpdateIn(dir, name)}.isOpen();
}

std::FILE* createTempFileWithBits(const OutputDirectory& dir, const TargetStatus& replaced,
                                  std::uint32_t, std::string& tempName) {
    // A replaced file keeps its attributes (hidden, archive...); read-only is
    // left out, as a read-only target is never replaced.
    DWORD attributes = FILE_ATTRIBUTE_NORMAL;
    if (replaced.regular) {
        const DWORD kept =
            replaced.bits & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                             FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (kept != 0)
            attributes = kept;
    }
    unsigned long long seed = tempNameSeed(&tempName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = nextTempName(seed);
        const std::wstring candidate = toWidePath(dir.path + name, dir.encoding);
        if (candidate.empty())
            return nullptr;
        const HANDLE handle = CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                          nullptr, CREATE_NEW, attributes, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return nullptr;
        }
        // The C runtime takes the handle over: closing the FILE closes it.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileW(candidate.c_str());
            return nullptr;
        }
        std::FILE* file = _fdopen(fd, "wb");
        if (file == nullptr) {
            _close(fd);
            DeleteFileW(candidate.c_str());
            return nullptr;
        }
        tempName = name;
        return file;
    }
    return nullptr;
}

bool moveIntoPlace(const OutputDirectory& dir, const std::string& tempName, const std::string& name,
                   bool replace) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when name exists.
    const std::wstring from = toWidePath(dir.path + tempName, dir.encoding);
    const std::wstring to = toWidePath(dir.path + name, dir.encoding);
    return !from.empty() && !to.empty() &&
           MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
}

bool stampDirectory(const OutputDirectory& dir, const voDateTime& time) {
    FILETIME wanted;
    if (!toFileTime(time, wanted))
        return false;
    // Trailing separators go on the converted path, where no trail byte is one.
    std::wstring path = toWidePath(dir.path.empty() ? std::string(".") : dir.path, dir.encoding);
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    // A directory opens only with backup semantics.
    const HandleGuard folder{CreateFileW(
        path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    return folder.isOpen() && SetFileTime(folder.handle, &wanted, nullptr, &wanted) != 0;
}

bool removeFileIn(const OutputDirectory& dir, const std::string& name) {
    return DeleteFileW(toWidePath(dir.path + name, dir.encoding).c_str()) != 0;
}

// Writing an archive through a temporary file: the copy and the flushes.

PathKind kindOf(const std::string& path, PathEncoding encoding) {
    // A path that does not convert names nothing that can exist.
    const std::wstring wide = toWidePath(path, encoding);
    if (wide.empty())
        return path.empty() ? PathKind::other : PathKind::missing;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::missing
                                                                              : PathKind::device;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::other : PathKind::regularFile;
}

std::string followLinks(const std::string& path, PathEncoding) {
    return path;
}

namespace {

// The identity of an open file: its volume and file index, size and change
// time. false when the system does not tell.
bool identityOf(HANDLE file, FileIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info;
    FILE_BASIC_INFO basic;
    if (!GetFileInformationByHandle(file, &info) ||
        !GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return false;
    id.device = info.dwVolumeSerialNumber;
    id.inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    id.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    id.changed = basic.ChangeTime.QuadPart;
    return true;
}

// The identity of the file at path, opened for its attributes alone.
bool identityAt(const std::wstring& path, FileIdentity& id) {
    const HandleGuard file{CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    return file.isOpen() && identityOf(file.handle, id);
}

} // namespace

void ArchiveLock::hold(std::intptr_t held) {
    if (handle != invalid)
        CloseHandle(reinterpret_cast<HANDLE>(handle)); // closing the handle drops its lock
    handle = held;
    if (handle == invalid)
        locked = false;
}

LockOutcome lockArchive(const std::string& target, ArchiveLock& lock, int& error,
                        PathEncoding encoding) {
    const std::wstring wide = toWidePath(target, encoding);
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Shared as readers share it, so that the rename can replace it.
        HandleGuard file{CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (!file.isOpen()) {
            error = static_cast<int>(GetLastError());
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
                return LockOutcome::refused;
            // Where the system renames without POSIX semantics, another
            // writer's commit moves the archive aside for a moment.
            Sleep(1);
            continue;
        }
        // One byte far past any end: readers' reads never meet it.
        OVERLAPPED beyond{};
        beyond.Offset = 0xFFFFFFFE;
        beyond.OffsetHigh = 0x7FFFFFFF;
        bool locked = LockFileEx(file.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                                 0, 1, 0, &beyond) != 0;
        if (!locked) {
            error = static_cast<int>(GetLastError());
            if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
                return LockOutcome::held;
            if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION)
                return LockOutcome::refused;
        }
        FileIdentity id, now;
        if (!identityOf(file.handle, id) || !identityAt(wide, now) || id.device != now.device ||
            id.inode != now.inode)
            continue;
        lock.hold(reinterpret_cast<std::intptr_t>(file.handle));
        file.handle = INVALID_HANDLE_VALUE;
        lock.locked = locked;
        lock.identity = id;
        error = 0;
        return LockOutcome::locked;
    }
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? LockOutcome::missing
                                                                          : LockOutcome::changed;
}

bool isUnchanged(const std::string& path, const ArchiveLock& lock, PathEncoding encoding) {
    FileIdentity now;
    return identityAt(toWidePath(path, encoding), now) && now.device == lock.identity.device &&
           now.inode == lock.identity.inode && now.size == lock.identity.size &&
           now.changed == lock.identity.changed;
}

std::FILE* createTempCopy(const std::string& target, bool copy, std::string& tempPath,
                          PathEncoding encoding) {
    const std::wstring wideTarget = toWidePath(target, encoding);
    if (wideTarget.empty())
        return nullptr;
    // The archive must be open to writing (and reading, to be copied), as it
    // was when written in place; readers sharing it for deletion allow that.
    const DWORD access = copy ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    bool exists = false;
    {
        const HandleGuard existing{CreateFileW(wideTarget.c_str(), access, sharing, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
        const DWORD error = GetLastError();
        exists = existing.isOpen();
        if (!exists && (copy || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)))
            return nullptr;
    }
    const std::string dir = target.substr(0, target.size() - fileNameOf(target, encoding).size());
    // A short name of its own, so that it fits wherever the target fits.
    unsigned long long seed = tempNameSeed(&tempPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = dir + nextTempName(seed);
        const std::wstring wide = toWidePath(candidate, encoding);
        if (wide.empty())
            return nullptr;
        HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            return nullptr;
        }
        if (copy) {
            // The system's copy (which takes the file's attributes with its
            // bytes) over the file just made, then opened again.
            CloseHandle(handle);
            handle = CopyFileW(wideTarget.c_str(), wide.c_str(), FALSE) != 0
                         ? CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                         : INVALID_HANDLE_VALUE;
            if (handle == INVALID_HANDLE_VALUE) {
                DeleteFileW(wide.c_str());
                return nullptr;
            }
        }
        // The C runtime takes the handle over: closing the FILE closes it.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            DeleteFileW(wide.c_str());
            return nullptr;
        }
        std::FILE* file = _fdopen(fd, "r+b");
        if (file == nullptr) {
            _close(fd);
            DeleteFileW(wide.c_str());
            return nullptr;
        }
        tempPath = candidate;
        return file;
    }
    return nullptr;
}

namespace {

HANDLE handleOf(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// Copies length bytes at from of one file to to of another (or the same),
// through a buffer, the lower offsets first unless backward.
bool copyThroughBuffer(HANDLE in, std::uint64_t from, HANDLE out, std::uint64_t to,
                       std::uint64_t length, bool backward) {
    constexpr DWORD bufferSize = 1 << 20;
    std::vector<char> buffer(bufferSize);
    const auto at = [](std::uint64_t offset) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFULL);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return where;
    };
    for (std::uint64_t done = 0; done < length;) {
        const auto n = static_cast<DWORD>(std::min<std::uint64_t>(bufferSize, length - done));
        const std::uint64_t first = backward ? length - done - n : done;
        OVERLAPPED readAt = at(from + first), writeAt = at(to + first);
        DWORD got = 0, put = 0;
        if (!ReadFile(in, buffer.data(), n, &got, &readAt) || got != n ||
            !WriteFile(out, buffer.data(), n, &put, &writeAt) || put != n)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool copyFileRange(std::intptr_t from, std::uint64_t fromOffset, std::FILE* to,
                   std::uint64_t toOffset, std::uint64_t length) {
    return copyThroughBuffer(reinterpret_cast<HANDLE>(from), fromOffset, handleOf(to), toOffset,
                             length, false);
}

bool moveFileRange(std::FILE* file, std::uint64_t from, std::uint64_t to, std::uint64_t length) {
    const HANDLE handle = handleOf(file);
    return from == to || copyThroughBuffer(handle, from, handle, to, length, to > from);
}

bool truncateFile(std::FILE* file, std::uint64_t size) {
    return std::fflush(file) == 0 && _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0;
}

bool flushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

namespace {

// Renames the file at from over the file named to in the same directory with
// POSIX semantics (Windows 10 1709 and later, NTFS): atomically, even while
// readers hold to open with delete sharing. false where the system has no
// such rename.
bool renameWithPosixSemantics(const std::wstring& from, const std::wstring& to) {
    constexpr auto renameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    constexpr DWORD replaceIfExists = 0x1, posixSemantics = 0x2;
    // The new name within the same directory: to's last component.
    const std::wstring name = to.substr(to.find_last_of(L"\\/") + 1);
    if (name.empty())
        return false;
    std::vector<char> block(sizeof(FILE_RENAME_INFO) + sizeof(wchar_t) * (name.size() + 1));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
    info->Flags = replaceIfExists | posixSemantics;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(sizeof(wchar_t) * name.size());
    std::copy(name.c_str(), name.c_str() + name.size() + 1, info->FileName);
    const HandleGuard file{CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    return file.isOpen() && SetFileInformationByHandle(file.handle, renameInfoEx, info,
                                                       static_cast<DWORD>(block.size())) != 0;
}

} // namespace

bool commitFile(const std::string& fromPath, const std::string& toPath, PathEncoding encoding) {
    const std::wstring from = toWidePath(fromPath, encoding);
    const std::wstring to = toWidePath(toPath, encoding);
    if (from.empty() || to.empty())
        return false;
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Access denied: a reader holds the file open (with delete sharing, or
    // nothing would work). Without a POSIX rename, the old file is moved
    // aside first, and deleted once the new one is in place (it goes when its
    // last reader closes it).
    if (GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    if (renameWithPosixSemantics(from, to))
        return true;
    const std::wstring aside = toWidePath(fromPath + "o", encoding);
    if (aside.empty() || !MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
        return false;
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
        return false;
    }
    DeleteFileW(aside.c_str());
    return true;
}

ReadOnlyFile::~ReadOnlyFile() {
    reset(invalid);
}

// The file is held as a descriptor of the C runtime over its handle, as the
// library's other files are, and read through that handle.
void ReadOnlyFile::reset(std::intptr_t held) {
    if (handle != invalid)
        _close(static_cast<int>(handle));
    handle = held;
}

namespace {

HANDLE handleOf(const ReadOnlyFile& file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(file.native())));
}

} // namespace

OpenOutcome openForReading(const std::string& path, ReadOnlyFile& file, int& error,
                           PathEncoding encoding) {
    const std::wstring wide = toWidePath(path, encoding); // empty: no such path in the encoding
    // Shared for deletion, so that a writer can rename a new archive over it
    // while it is read. A folder opens only with backup semantics, so it
    // fails here and is told apart by its attributes.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = static_cast<int>(GetLastError());
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return OpenOutcome::missing;
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            error = 0;
            return OpenOutcome::notRegular;
        }
        return OpenOutcome::refused;
    }
    error = 0;
    if (GetFileType(handle) != FILE_TYPE_DISK) { // a pipe, a console, a device
        CloseHandle(handle);
        return OpenOutcome::notRegular;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        error = static_cast<int>(GetLastError());
        CloseHandle(handle);
        return OpenOutcome::refused;
    }
    file.reset(fd);
    return OpenOutcome::opened;
}

bool readFileAt(const ReadOnlyFile& file, std::uint64_t offset, void* into, std::size_t n,
                int& error) {
    auto* bytes = static_cast<char*>(into);
    error = 0;
    while (n > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(handleOf(file), bytes, ask, &got, &at)) {
            const DWORD failure = GetLastError();
            if (failure != ERROR_HANDLE_EOF)
                error = static_cast<int>(failure);
            return false;
        }
        if (got == 0)
            return false;
        bytes += got;
        offset += got;
        n -= got;
    }
    return true;
}

bool fileSizeOf(const ReadOnlyFile& file, std::uint64_t& size, int& error) {
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handleOf(file), &length) || length.QuadPart < 0) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    size = static_cast<std::uint64_t>(length.QuadPart);
    return true;
}

int systemErrorNow() {
    return static_cast<int>(GetLastError());
}

// Names as the system reads them: in the ANSI code page. A '/' or '\' byte
// is a separator when it stands as a character of its own, which the
// conversion tells: the bytes since the last known character boundary convert
// whole up to it. Where they do only with it, it ended a double-byte
// character. Each byte is converted at most twice. In UTF-8 no byte of a
// character of several is below 0x80, so every such byte is a separator.

namespace {

bool convertsWhole(const std::string& text, std::size_t from, std::size_t to) {
    std::wstring ignored;
    return toWide(text.data() + from, to - from, ignored, PathEncoding::ansi);
}

// An instant (seconds since 1970 UTC, nanoseconds within the second) as a
// file time, the nanoseconds rounded down to 100. false: it has none (before
// 1601, past the file times' range, or 0, which SetFileTime takes for "leave
// unchanged").
bool toFileTimeAt(std::int64_t seconds, std::uint32_t nanoseconds, FILETIME& out) {
    constexpr std::int64_t secondsTo1970 = unixEpoch / 10000000;
    if (seconds < -secondsTo1970 ||
        seconds > (std::numeric_limits<std::int64_t>::max() / 10000000) - secondsTo1970 - 1)
        return false;
    const std::uint64_t units =
        static_cast<std::uint64_t>(seconds + secondsTo1970) * 10000000 + nanoseconds / 100;
    if (units == 0 || (units >> 63) != 0)
        return false;
    out.dwLowDateTime = static_cast<DWORD>(units);
    out.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return true;
}

// Stamps name in dir, once renamed into place, with wanted as its creation
// and last-write time (see stampAfterRename).
bool stampFinalPath(const OutputDirectory& dir, const std::string& name, const FILETIME& wanted) {
    // FILE_WRITE_ATTRIBUTES is not checked against other openers' sharing.
    const HandleGuard file{
        CreateFileW(toWidePath(dir.path + name, dir.encoding).c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    return file.isOpen() && SetFileTime(file.handle, &wanted, nullptr, &wanted) != 0;
}

// Sets the creation and last-write time of a file open for writing.
bool stampOpen(std::FILE* file, const FILETIME& wanted) {
    if (std::fflush(file) != 0)
        return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && SetFileTime(handle, &wanted, nullptr, &wanted) != 0;
}

} // namespace

bool findSeparators(const std::string& name, std::vector<std::size_t>& positions,
                    PathEncoding encoding) {
    positions.clear();
    std::wstring wide;
    if (!toWide(name.data(), name.size(), wide, encoding))
        return false;
    const bool bytesOnly =
        encoding == PathEncoding::utf8 ||
        std::none_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; });
    std::size_t boundary = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!isSeparator(name[i]))
            continue;
        if (bytesOnly || convertsWhole(name, boundary, i)) {
            positions.push_back(i);
            boundary = i + 1;
        } else if (convertsWhole(name, boundary, i + 1)) {
            boundary = i + 1; // the trail byte of a double-byte character
        }
    }
    return true;
}

bool removeFile(const std::string& path, PathEncoding encoding) {
    return DeleteFileW(toWidePath(path, encoding).c_str()) != 0;
}

std::FILE* openFile(const std::string& path, const char* mode, PathEncoding encoding) {
    std::wstring wideMode;
    for (const char* c = mode; *c != '\0'; ++c)
        wideMode += static_cast<wchar_t>(*c);
    return _wfopen(toWidePath(path, encoding).c_str(), wideMode.c_str());
}

bool stampAfterRename(const OutputDirectory& dir, const std::string& name, const voDateTime& time) {
    FILETIME wanted;
    return toFileTime(time, wanted) && stampFinalPath(dir, name, wanted);
}

// Unix modes (none here), UTC times, names.

bool namesAreUtf8() {
    return GetACP() == CP_UTF8;
}

bool compareWithInstantIn(const OutputDirectory& dir, const std::string& name, std::int64_t seconds,
                          std::uint32_t nanoseconds, std::uint32_t unit, int& result) {
    FILETIME wanted;
    if (!toFileTimeAt(seconds, nanoseconds, wanted))
        return false;
    const HandleGuard file{openForUpdateIn(dir, name)};
    FILETIME lastWrite;
    if (!file.isOpen() || !GetFileTime(file.handle, nullptr, nullptr, &lastWrite))
        return false;
    // Both rounded down to unit, in the file times' 100-nanosecond units.
    const std::uint64_t step = unit < 100 ? 1 : unit / 100;
    const auto unitsOf = [step](const FILETIME& t) {
        const std::uint64_t units =
            static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
        return units - units % step;
    };
    const std::uint64_t have = unitsOf(lastWrite), want = unitsOf(wanted);
    result = have < want ? -1 : (have > want ? 1 : 0);
    return true;
}

bool stampOpenFileAt(std::FILE* file, std::int64_t seconds, std::uint32_t nanoseconds) {
    FILETIME wanted;
    return toFileTimeAt(seconds, nanoseconds, wanted) && stampOpen(file, wanted);
}

bool stampAfterRenameAt(const OutputDirectory& dir, const std::string& name, std::int64_t seconds,
                        std::uint32_t nanoseconds) {
    FILETIME wanted;
    return toFileTimeAt(seconds, nanoseconds, wanted) && stampFinalPath(dir, name, wanted);
}

// Symbolic links: the library makes none on Windows (CreateSymbolicLinkW
// needs a privilege or developer mode, and wine answers it without making
// one), so extraction never calls these.

bool makeLinkIn(const OutputDirectory&, const std::string&, std::string&) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
}

bool readLinkIn(const OutputDirectory&, const std::string&, std::string&) {
    return false;
}

bool stampLinkIn(const OutputDirectory&, const std::string&, std::int64_t, std::uint32_t) {
    return false;
}

bool stampLinkIn(const OutputDirectory&, const std::string&, const voDateTime&) {
    return false;
}

} // namespace deviva
