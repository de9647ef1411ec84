// The POSIX half of the file-system layer: file times through stat, mktime and
// futimens; directories through mkdir; the temporary file and its rename.
#include "fs/commit.h"
#include "fs/files.h"
#include "fs/output.h"
#include "fs/paths.h"
#include "fs/times.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace deviva {

namespace {

FileIdentity identityOf(const struct stat& st);

// Closes a descriptor when the call that opened it returns.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Seconds since the epoch of a date-time read as UTC (the proleptic
// Gregorian calendar; month 1-12).
std::int64_t secondsAsUtc(const voDateTime& t) {
    const std::int64_t year = t.month <= 2 ? t.year - 1 : t.year;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

// The offset from UTC in force at seconds, and the local time there.
bool localOffsetAt(std::time_t seconds, std::tm& local) {
    return ::localtime_r(&seconds, &local) != nullptr;
}

// A local date-time as seconds and nanoseconds since the epoch. Times in a
// daylight-saving gap are taken as mktime normalises them. glibc's mktime
// looks at /etc/localtime on every call (a stat each), localtime_r does not:
// where the offset is the same two days either side, the one instant with
// these local fields is found with localtime_r alone; near a change of
// offset (a gap, a repeated hour) mktime decides, as before.
bool toTimespec(const voDateTime& t, timespec& out) {
    if (!isValidDateTime(t))
        return false;
    constexpr std::time_t twoDays = 2 * 86400;
    const auto asUtc = static_cast<std::time_t>(secondsAsUtc(t));
    std::tm before{};
    std::tm after{};
    std::tm local{};
    if (localOffsetAt(asUtc - twoDays, before) && localOffsetAt(asUtc + twoDays, after) &&
        before.tm_gmtoff == after.tm_gmtoff) {
        const std::time_t seconds = asUtc - before.tm_gmtoff;
        if (localOffsetAt(seconds, local) && local.tm_gmtoff == before.tm_gmtoff &&
            local.tm_year == t.year - 1900 && local.tm_mon == t.month - 1 &&
            local.tm_mday == t.day && local.tm_hour == t.hour && local.tm_min == t.minute &&
            local.tm_sec == t.second) {
            out.tv_sec = seconds;
            out.tv_nsec = static_cast<long>(t.millisecond) * 1000000L;
            return true;
        }
    }
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = -1;
    errno = 0;
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1) && errno != 0)
        return false;
    out.tv_sec = seconds;
    out.tv_nsec = static_cast<long>(t.millisecond) * 1000000L;
    return true;
}

// fd when it is open on a regular file, whose status goes to st; otherwise
// closes it and answers -1.
int keepIfRegular(int fd, struct stat& st) {
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd < 0 ? -1 : fd;
}

// Opens an existing regular file for reading and writing, as the time
// functions require: a file that cannot be written counts as absent.
int openForUpdate(const std::string& path, struct stat& st) {
    return keepIfRegular(::open(path.c_str(), O_RDWR | O_CLOEXEC), st);
}

std::int64_t toHundredNanoseconds(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

// A file time as a local date-time, milliseconds included.
bool toLocalDateTime(const timespec& ts, voDateTime& out) {
    std::tm tm{};
    if (::localtime_r(&ts.tv_sec, &tm) == nullptr)
        return false;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec > 59 ? 59 : tm.tm_sec; // a leap second has no place in a date
    out.millisecond = static_cast<std::int32_t>(ts.tv_nsec / 1000000);
    return true;
}

} // namespace

bool drawRandomKey(std::array<std::uint64_t, 2>& key) {
    if (::getrandom(key.data(), sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key))
        return true;
    key[0] =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    key[1] =
        reinterpret_cast<std::uintptr_t>(&key) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    return false;
}

bool readFileTime(const std::string& path, voDateTime& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return toLocalDateTime(st.st_mtim, out);
}

bool readFolderTime(const std::string& path, voDateTime& out, PathEncoding) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return toLocalDateTime(st.st_mtim, out);
}

namespace {

// Orders the last-write time of the file opened as fd, its status st,
// against want, in 100-nanosecond units since 1970. false: fd is not open
// (the caller's open failed).
bool compareOpenFileTime(int fd, const struct stat& st, std::int64_t want, int& result) {
    if (fd < 0)
        return false;
    const std::int64_t have = toHundredNanoseconds(st.st_mtim);
    result = have < want ? -1 : (have > want ? 1 : 0);
    return true;
}

} // namespace

bool compareWithFileTime(const std::string& path, const voDateTime& time, int& result) {
    timespec wanted;
    if (!toTimespec(time, wanted))
        return false;
    struct stat st;
    const FdGuard file{openForUpdate(path, st)};
    return compareOpenFileTime(file.fd, st, toHundredNanoseconds(wanted), result);
}

bool stampFileTime(const std::string& path, const voDateTime& time) {
    timespec times[2];
    if (!toTimespec(time, times[1]))
        return false;
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // keep the access time
    struct stat st;
    const FdGuard file{openForUpdate(path, st)};
    return file.fd >= 0 && ::futimens(file.fd, times) == 0;
}

bool stampOpenFile(std::FILE* file, const voDateTime& time) {
    timespec times[2];
    if (!toTimespec(time, times[1]))
        return false;
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    return std::fflush(file) == 0 && ::futimens(::fileno(file), times) == 0;
}

bool makeDirectory(const std::string& path, PathEncoding) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool replaceFile(const std::string& from, const std::string& to, PathEncoding) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
    return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::uint64_t fileSizeOf(std::FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// ---------------------------------------------------------------- sources of the writer

bool openSourceFile(const std::string& path, FilePtr& file, SourceStatus& status, PathEncoding) {
    // O_NONBLOCK: a FIFO without a writer opens at once (and is then refused);
    // O_NOCTTY: a terminal does not become the controlling one.
    FdGuard fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat st;
    voDateTime modified;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        !toLocalDateTime(st.st_mtim, modified))
        return false;
    // The open set no other status flag, so clearing them all clears
    // O_NONBLOCK with one call.
    if (::fcntl(fd.fd, F_SETFL, 0) != 0)
        return false;
    FilePtr opened(::fdopen(fd.fd, "rb"));
    if (!opened)
        return false;
    fd.fd = -1; // the FILE owns it now
    file = std::move(opened);
    status.time = modified;
    status.size = static_cast<std::uint64_t>(st.st_size);
    status.mode = static_cast<std::uint32_t>(st.st_mode);
    status.unixTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return true;
}

bool readLinkSource(const std::string& path, std::string& target, SourceStatus& status,
                    PathEncoding) {
    struct stat st;
    voDateTime modified;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        !toLocalDateTime(st.st_mtim, modified))
        return false;
    std::string bytes(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(path.c_str(), &bytes[0], bytes.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= bytes.size())
        return false;
    bytes.resize(static_cast<std::size_t>(n));
    target.swap(bytes);
    status.time = modified;
    status.size = target.size();
    status.mode = static_cast<std::uint32_t>(st.st_mode);
    status.unixTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return true;
}

bool localTimeAt(std::int64_t unixTime, voDateTime& out) {
    return toLocalDateTime(timespec{static_cast<time_t>(unixTime), 0}, out);
}

// Memory for large buffers.
void adviseLargeBuffer(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + size) / page * page;
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

// Extraction below a directory without following links: descriptors and the
// *at calls, so that a link swapped in during a call is not followed either.

namespace {

// Directories are only searched and named relative to, so O_PATH suffices
// where it exists: it needs no read right on the directory.
#if defined(O_PATH)
constexpr int directoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens the directory name below parent, making it first when it is missing
// and create is set. O_NOFOLLOW: a link fails with ENOTDIR or ELOOP, as a
// file does. -1 on failure.
int openChildDirectory(int parent, const char* name, bool create) {
    int fd = ::openat(parent, name, directoryFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create &&
        (::mkdirat(parent, name, 0777) == 0 || errno == EEXIST))
        fd = ::openat(parent, name, directoryFlags | O_NOFOLLOW);
    return fd;
}

// Opens an existing regular file below dir for reading and writing, never
// through a link. O_NONBLOCK: a FIFO or device swapped in does not block.
int openForUpdateIn(const OutputDirectory& dir, const std::string& name, struct stat& st) {
    return keepIfRegular(
        ::openat(dir.fd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
        st);
}

// Opens the directory at path below base in one call where the kernel has
// openat2, which refuses a link anywhere along path. -1 on failure or where
// it is missing: the caller then walks component by component.
int openWithoutLinks(int base, const std::string& path) {
#if defined(SYS_openat2) && __has_include(<linux/openat2.h>)
    open_how how{};
    how.flags = static_cast<std::uint64_t>(directoryFlags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how));
#else
    (void)base, (void)path;
    return -1;
#endif
}

// Renames from to to below dir unless something exists at to. 0 done, else
// the errno of the refusal; EINVAL or ENOSYS: not supported here.
int renameWithoutReplacing(int dir, const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
    return ::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
#elif defined(SYS_renameat2)
    return ::syscall(SYS_renameat2, dir, from, dir, to, 1 /* RENAME_NOREPLACE */) == 0 ? 0 : errno;
#else
    (void)dir, (void)from, (void)to;
    return ENOSYS;
#endif
}

} // namespace

OutputDirectory::~OutputDirectory() {
    if (fd >= 0)
        ::close(fd);
}

bool openOutputDirectory(const std::string& destDir, const std::string& subDir, bool create,
                         OutputDirectory& dir, PathEncoding encoding) {
    dir.encoding = encoding;
    // The common case in one call: no link along destDir either.
    if (!subDir.empty()) {
        std::string whole = destDir;
        if (!whole.empty() && whole.back() != '/')
            whole += '/';
        whole += subDir;
        dir.fd = openWithoutLinks(AT_FDCWD, whole);
        if (dir.fd >= 0)
            return true;
    }
    // destDir is the caller's choice, so a link there is followed.
    const char* base = destDir.empty() ? "." : destDir.c_str();
    FdGuard current{::open(base, directoryFlags)};
    if (current.fd < 0 && errno == ENOENT && create) {
        createDirectories(destDir + "/x");
        current.fd = ::open(base, directoryFlags);
    }
    if (current.fd < 0) {
        dir.error = errno;
        dir.fileInTheWay = dir.error == ENOTDIR;
        return false;
    }
    if (!subDir.empty()) {
        dir.fd = openWithoutLinks(current.fd, subDir);
        if (dir.fd >= 0)
            return true;
    }
    std::string name;
    for (std::size_t start = 0; start < subDir.size();) {
        std::size_t end = start;
        while (end < subDir.size() && subDir[end] != '/')
            ++end;
        if (end > start) { // "a//b" has an empty component
            name.assign(subDir, start, end - start);
            const int next = openChildDirectory(current.fd, name.c_str(), create);
            if (next < 0) {
                dir.error = errno;
                // O_NOFOLLOW gives a link ELOOP, or ENOTDIR where O_PATH opens
                // the link itself: its status tells a link from a file.
                struct stat st;
                if ((dir.error == ENOTDIR || dir.error == ELOOP) &&
                    ::fstatat(current.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    dir.linkInTheWay = S_ISLNK(st.st_mode);
                    dir.fileInTheWay = !dir.linkInTheWay;
                }
                return false;
            }
            ::close(current.fd);
            current.fd = next;
        }
        start = end + 1;
    }
    dir.fd = current.fd;
    current.fd = -1;
    return true;
}

TargetStatus readTargetStatus(const OutputDirectory& dir, const std::string& name) {
    TargetStatus status;
    struct stat st;
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        status.exists = errno != ENOENT;
        return status;
    }
    status.exists = true;
    status.regular = S_ISREG(st.st_mode);
    status.link = S_ISLNK(st.st_mode);
    status.bits = status.regular ? static_cast<std::uint32_t>(st.st_mode & 0777) : 0;
    status.size = status.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
    return status;
}

bool identityIn(const OutputDirectory& dir, const std::string& name, FileIdentity& id) {
    struct stat st;
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    id = identityOf(st);
    return true;
}

bool identityOfOpen(std::FILE* file, FileIdentity& id) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0)
        return false;
    id = identityOf(st);
    return true;
}

std::FILE* openForReadingIn(const OutputDirectory& dir, const std::string& name) {
    struct stat st;
    const int fd = keepIfRegular(
        ::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
        st);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr)
        ::close(fd);
    return file;
}

bool compareWithFileTimeIn(const OutputDirectory& dir, const std::string& name,
                           const voDateTime& time, int& result) {
    timespec wanted;
    if (!toTimespec(time, wanted))
        return false;
    struct stat st;
    const FdGuard file{openForUpdateIn(dir, name, st)};
    return compareOpenFileTime(file.fd, st, toHundredNanoseconds(wanted), result);
}

bool isWritableFileIn(const OutputDirectory& dir, const std::string& name) {
    struct stat st;
    return FdGuard{openForUpdateIn(dir, name, st)}.fd >= 0;
}

bool moveIntoPlace(const OutputDirectory& dir, const std::string& tempName, const std::string& name,
                   bool replace) {
    const char* from = tempName.c_str();
    const char* to = name.c_str();
    if (replace)
        return ::renameat(dir.fd, from, dir.fd, to) == 0;
    const int refused = renameWithoutReplacing(dir.fd, from, to);
    if (refused == 0)
        return true;
    if (refused != EINVAL && refused != ENOSYS)
        return false; // EEXIST: a file appeared since the check
    // A link fails when the name exists; the temporary name then goes.
    if (::linkat(dir.fd, from, dir.fd, to, 0) == 0) {
        ::unlinkat(dir.fd, from, 0);
        return true;
    }
    // No hard links here (FUSE file systems among them): ENOSYS or EPERM, or
    // EMLINK where a file may have no second link.
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return false;
    // No hard links either: check just before the rename.
    struct stat st;
    if (::fstatat(dir.fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return false;
    return ::renameat(dir.fd, from, dir.fd, to) == 0;
}

bool stampDirectory(const OutputDirectory& dir, const voDateTime& time) {
    timespec times[2];
    if (!toTimespec(time, times[1]))
        return false;
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    // dir may be held for searching only (O_PATH), which cannot take times:
    // "." below it is the same directory, opened for reading.
    const FdGuard self{::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    return self.fd >= 0 && ::futimens(self.fd, times) == 0;
}

bool removeFileIn(const OutputDirectory& dir, const std::string& name) {
    return ::unlinkat(dir.fd, name.c_str(), 0) == 0;
}

// Writing an archive through a temporary file: links, the copy, the flushes.

namespace {

// Copies the rest of from into to: in the kernel where it can (sharing blocks
// on file systems that allow it), through a buffer where it cannot.
bool copyContents(int from, int to) {
    constexpr std::size_t piece = std::size_t{1} << 30;
    for (bool copied = false;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, piece, 0);
        if (n > 0) {
            copied = true;
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            if (copied ||
                (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL))
                return false;
            break;
        }
    }
    constexpr std::size_t bufferSize = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (;;) {
        const ssize_t got = ::read(from, buffer.get(), bufferSize);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t at = 0; at < got;) {
            const ssize_t put = ::write(to, buffer.get() + at, static_cast<std::size_t>(got - at));
            if (put < 0 && errno != EINTR)
                return false;
            at += put < 0 ? 0 : put;
        }
    }
}

// Creates a new file with a short name of its own beside target, so that it
// fits wherever the target fits. The descriptor, or -1.
int createUniqueFile(const std::string& target, mode_t mode, std::string& tempPath) {
    const std::size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    unsigned long long seed = tempNameSeed(&tempPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = dir + nextTempName(seed);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            tempPath = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

PathKind kindOf(const std::string& path, PathEncoding) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? PathKind::missing : PathKind::other;
    return S_ISREG(st.st_mode)   ? PathKind::regularFile
           : S_ISCHR(st.st_mode) ? PathKind::device
                                 : PathKind::other;
}

std::string followLinks(const std::string& path, PathEncoding) {
    std::string current = path;
    // As many links as the system follows in one path.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            return current;
        std::string next(target, static_cast<std::size_t>(length));
        const std::size_t slash = current.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next = current.substr(0, slash + 1) + next;
        current = next;
    }
    return current;
}

namespace {

FileIdentity identityOf(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return id;
}

bool isSameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
}

} // namespace

void ArchiveLock::hold(std::intptr_t held) {
    if (handle != invalid)
        ::close(static_cast<int>(handle)); // closing the descriptor drops its lock
    handle = held;
    if (handle == invalid)
        locked = false;
}

LockOutcome lockArchive(const std::string& target, ArchiveLock& lock, int& error, PathEncoding) {
    // Another writer may rename its archive over target between our open and
    // our lock: the path is checked again, a few times at most.
    for (int attempt = 0; attempt < 50; ++attempt) {
        FdGuard fd{::open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        struct stat st;
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
            error = errno;
            if (error != ENOENT)
                return LockOutcome::refused;
            continue; // gone for a moment while another writer commits, or for good
        }
        if (!S_ISREG(st.st_mode))
            return LockOutcome::changed;
        bool locked = ::flock(fd.fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked) {
            error = errno;
            if (error == EWOULDBLOCK || error == EINTR)
                return LockOutcome::held;
            if (error != ENOLCK && error != EOPNOTSUPP && error != ENOSYS && error != EINVAL)
                return LockOutcome::refused;
        }
        // The lock's file is the archive's only while the path names it.
        struct stat now;
        if (::fstat(fd.fd, &st) != 0 || ::stat(target.c_str(), &now) != 0 ||
            !isSameFile(identityOf(st), identityOf(now)))
            continue;
        lock.hold(fd.fd);
        fd.fd = -1;
        lock.locked = locked;
        lock.identity = identityOf(st);
        error = 0;
        return LockOutcome::locked;
    }
    return error == ENOENT ? LockOutcome::missing : LockOutcome::changed;
}

bool isUnchanged(const std::string& path, const ArchiveLock& lock, PathEncoding) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    const FileIdentity now = identityOf(st);
    return isSameFile(now, lock.identity) && now.size == lock.identity.size &&
           now.changed == lock.identity.changed;
}

std::FILE* createTempCopy(const std::string& target, bool copy, std::string& tempPath,
                          PathEncoding) {
    const FdGuard existing{
        ::open(target.c_str(), (copy ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_NONBLOCK)};
    struct stat st;
    if (existing.fd < 0 ? errno != ENOENT || copy
                        : ::fstat(existing.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    std::string candidate;
    // 0666 under the umask for a new file, the bits fopen would give it;
    // owner-only until the replaced file's owner and bits are taken.
    const int fd = createUniqueFile(target, existing.fd < 0 ? 0666 : 0600, candidate);
    if (fd < 0)
        return nullptr;
    bool ready = true;
    if (existing.fd >= 0) {
        // The owner and group, or the group alone; where neither is allowed the
        // file stays the process's.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0)
            ready = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0 || errno == EPERM;
        ready = ready && ::fchmod(fd, st.st_mode & 0777) == 0 &&
                (!copy || (copyContents(existing.fd, fd) && ::lseek(fd, 0, SEEK_SET) == 0));
    }
    // A new archive is only written: a stream that cannot read does not read
    // a block back at each seek (minizip's, to each entry's local header).
    std::FILE* file = ready ? ::fdopen(fd, copy ? "r+b" : "wb") : nullptr;
    if (file == nullptr) {
        ::close(fd);
        ::unlink(candidate.c_str());
        return nullptr;
    }
    tempPath = candidate;
    return file;
}

namespace {

// Copies length bytes at from of one descriptor to to of another (or the
// same), through a buffer, the lower offsets first unless backward.
bool copyThroughBuffer(int in, std::uint64_t from, int out, std::uint64_t to, std::uint64_t length,
                       bool backward) {
    constexpr std::size_t bufferSize = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (std::uint64_t done = 0; done < length;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bufferSize, length - done));
        const std::uint64_t at = backward ? length - done - n : done;
        for (std::size_t got = 0; got < n;) {
            const ssize_t r =
                ::pread(in, buffer.get() + got, n - got, static_cast<off_t>(from + at + got));
            if (r == 0 || (r < 0 && errno != EINTR))
                return false;
            got += r < 0 ? 0 : static_cast<std::size_t>(r);
        }
        for (std::size_t put = 0; put < n;) {
            const ssize_t w =
                ::pwrite(out, buffer.get() + put, n - put, static_cast<off_t>(to + at + put));
            if (w < 0 && errno != EINTR)
                return false;
            put += w < 0 ? 0 : static_cast<std::size_t>(w);
        }
        done += n;
    }
    return true;
}

} // namespace

bool copyFileRange(std::intptr_t from, std::uint64_t fromOffset, std::FILE* to,
                   std::uint64_t toOffset, std::uint64_t length) {
    const int in = static_cast<int>(from), out = ::fileno(to);
    auto inAt = static_cast<off_t>(fromOffset), outAt = static_cast<off_t>(toOffset);
    std::uint64_t left = length;
    while (left > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1ULL << 30));
        const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, piece, 0);
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
        } else if (n == 0) {
            return false; // from ended first
        } else if (errno != EINTR) {
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
                return false;
            break;
        }
    }
    return left == 0 || copyThroughBuffer(in, static_cast<std::uint64_t>(inAt), out,
                                          static_cast<std::uint64_t>(outAt), left, false);
}

bool moveFileRange(std::FILE* file, std::uint64_t from, std::uint64_t to, std::uint64_t length) {
    const int fd = ::fileno(file);
    return from == to || copyThroughBuffer(fd, from, fd, to, length, to > from);
}

bool truncateFile(std::FILE* file, std::uint64_t size) {
    return ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
}

bool flushToDisk(std::FILE* file) {
    return std::fflush(file) == 0 && ::fdatasync(::fileno(file)) == 0;
}

bool commitFile(const std::string& from, const std::string& to, PathEncoding) {
    if (!replaceFile(from, to))
        return false;
    const std::size_t slash = to.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    const FdGuard directory{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0)
        ::fsync(directory.fd);
    return true;
}

ReadOnlyFile::~ReadOnlyFile() {
    reset(invalid);
}

void ReadOnlyFile::reset(std::intptr_t held) {
    if (handle != invalid)
        ::close(static_cast<int>(handle));
    handle = held;
}

OpenOutcome openForReading(const std::string& path, ReadOnlyFile& file, int& error, PathEncoding) {
    // O_NONBLOCK: a FIFO without a writer opens at once (and is then refused);
    // O_NOCTTY: a terminal does not become the controlling one.
    FdGuard fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
        error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return OpenOutcome::missing;
        // A socket does not open at all (ENXIO): its status tells.
        return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) ? OpenOutcome::notRegular
                                                                      : OpenOutcome::refused;
    }
    error = 0;
    if (!S_ISREG(st.st_mode))
        return OpenOutcome::notRegular;
    file.reset(fd.fd);
    fd.fd = -1;
    return OpenOutcome::opened;
}

bool readFileAt(const ReadOnlyFile& file, std::uint64_t offset, void* into, std::size_t n,
                int& error) {
    auto* bytes = static_cast<char*>(into);
    error = 0;
    while (n > 0) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
            return false;
        const ssize_t got =
            ::pread(static_cast<int>(file.native()), bytes, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            error = errno;
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool fileSizeOf(const ReadOnlyFile& file, std::uint64_t& size, int& error) {
    struct stat st;
    if (::fstat(static_cast<int>(file.native()), &st) != 0 || st.st_size < 0) {
        error = errno;
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

int systemErrorNow() {
    return errno;
}

// Names as the system reads them: bytes, every '/' and '\' a separator.

bool findSeparators(const std::string& name, std::vector<std::size_t>& positions, PathEncoding) {
    positions.clear();
    for (std::size_t i = 0; i < name.size(); ++i)
        if (isSeparator(name[i]))
            positions.push_back(i);
    return true;
}

bool removeFile(const std::string& path, PathEncoding) {
    return std::remove(path.c_str()) == 0;
}

std::FILE* openFile(const std::string& path, const char* mode, PathEncoding) {
    return std::fopen(path.c_str(), mode);
}

bool stampAfterRename(const OutputDirectory&, const std::string&, const voDateTime&) {
    return true;
}

// Unix modes, UTC times, names.

bool namesAreUtf8() {
    return true;
}

bool compareWithInstantIn(const OutputDirectory& dir, const std::string& name, std::int64_t seconds,
                          std::uint32_t nanoseconds, std::uint32_t unit, int& result) {
    struct stat st;
    const FdGuard file{openForUpdateIn(dir, name, st)};
    if (file.fd < 0)
        return false;
    // Both rounded down to unit (a divisor of a second; a second itself takes
    // the nanoseconds away), then ordered.
    const std::int64_t have = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    const long haveNs = st.st_mtim.tv_nsec - st.st_mtim.tv_nsec % static_cast<long>(unit);
    const long wantNs = static_cast<long>(nanoseconds - nanoseconds % unit);
    result = have != seconds ? (have < seconds ? -1 : 1)
                             : (haveNs < wantNs ? -1 : (haveNs > wantNs ? 1 : 0));
    return true;
}

bool stampOpenFileAt(std::FILE* file, std::int64_t seconds, std::uint32_t nanoseconds) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<std::time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    return std::fflush(file) == 0 && ::futimens(::fileno(file), times) == 0;
}

bool stampAfterRenameAt(const OutputDirectory&, const std::string&, std::int64_t, std::uint32_t) {
    return true;
}

// Symbolic links of extraction, made and read in the output directory.

bool makeLinkIn(const OutputDirectory& dir, const std::string& target, std::string& tempName) {
    unsigned long long seed = tempNameSeed(&tempName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = nextTempName(seed);
        if (::symlinkat(target.c_str(), dir.fd, name.c_str()) == 0) {
            tempName = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool readLinkIn(const OutputDirectory& dir, const std::string& name, std::string& target) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(dir.fd, name.c_str(), &buffer[0], buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size())
        return false;
    buffer.resize(static_cast<std::size_t>(length));
    target.swap(buffer);
    return true;
}

namespace {

bool stampLinkTo(const OutputDirectory& dir, const std::string& name, const timespec& time) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = time;
    return ::utimensat(dir.fd, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

bool stampLinkIn(const OutputDirectory& dir, const std::string& name, std::int64_t seconds,
                 std::uint32_t nanoseconds) {
    timespec time;
    time.tv_sec = static_cast<std::time_t>(seconds);
    time.tv_nsec = static_cast<long>(nanoseconds);
    return stampLinkTo(dir, name, time);
}

bool stampLinkIn(const OutputDirectory& dir, const std::string& name, const voDateTime& time) {
    timespec wanted;
    return toTimespec(time, wanted) && stampLinkTo(dir, name, wanted);
}

std::FILE* createTempFileWithBits(const OutputDirectory& dir, const TargetStatus& replaced,
                                  std::uint32_t entryBits, std::string& tempName) {
    // An entry's own bits win over those of the file it replaces; the umask
    // applies to them as to any new file.
    const std::uint32_t bits = entryBits & 0777;
    unsigned long long seed = tempNameSeed(&tempName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = nextTempName(seed);
        // The entry's bits, or 0666 (those fopen would give), under the umask.
        const int fd = ::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                static_cast<mode_t>(bits != 0 ? bits : 0666));
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        // A replaced file lends its permission bits, never setuid, setgid or
        // sticky.
        if (replaced.regular && bits == 0)
            ::fchmod(fd, static_cast<mode_t>(replaced.bits));
        std::FILE* file = ::fdopen(fd, "wb");
        if (file == nullptr) {
            ::close(fd);
            ::unlinkat(dir.fd, name.c_str(), 0);
            return nullptr;
        }
        tempName = name;
        return file;
    }
    return nullptr;
}

} // namespace deviva
