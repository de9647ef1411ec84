// The POSIX half of the file-system layer: file times through stat, mktime and
// futimens; directories through mkdir; the temporary file and its rename.
#include "fs/fs.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deviva {

namespace {

// Closes a descriptor when the call that opened it returns.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0)
            ::close(fd);
    }
};

// A local date-time as seconds and nanoseconds since the epoch. Times in a
// daylight-saving gap are taken as mktime normalises them.
bool toTimespec(const voDateTime& t, timespec& out) {
    if (!isValidDateTime(t))
        return false;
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

// Opens an existing regular file for reading and writing, as the time
// functions require: a file that cannot be written counts as absent.
int openForUpdate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::int64_t toHundredNanoseconds(const timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

} // namespace

bool readFileTime(const std::string& path, voDateTime& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    std::tm tm{};
    if (::localtime_r(&st.st_mtim.tv_sec, &tm) == nullptr)
        return false;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec > 59 ? 59 : tm.tm_sec; // a leap second has no place in a date
    out.millisecond = static_cast<std::int32_t>(st.st_mtim.tv_nsec / 1000000);
    return true;
}

bool compareWithFileTime(const std::string& path, const voDateTime& time, int& result) {
    timespec wanted;
    if (!toTimespec(time, wanted))
        return false;
    const FdGuard file{openForUpdate(path)};
    struct stat st;
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0)
        return false;
    const std::int64_t have = toHundredNanoseconds(st.st_mtim);
    const std::int64_t want = toHundredNanoseconds(wanted);
    result = have < want ? -1 : (have > want ? 1 : 0);
    return true;
}

bool stampFileTime(const std::string& path, const voDateTime& time) {
    timespec times[2];
    if (!toTimespec(time, times[1]))
        return false;
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT; // keep the access time
    const FdGuard file{openForUpdate(path)};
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

bool makeDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isWritableFile(const std::string& path) {
    return FdGuard{openForUpdate(path)}.fd >= 0;
}

std::FILE* createTempFileBeside(const std::string& target, std::string& tempPath) {
    const std::size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    struct stat existing;
    const bool keepMode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    // A short name of its own, so that it fits wherever the target fits.
    unsigned long long seed = static_cast<unsigned long long>(
                                  std::chrono::steady_clock::now().time_since_epoch().count()) ^
                              (static_cast<unsigned long long>(::getpid()) << 32);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuv";
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::string name = ".deviva-";
        for (unsigned long long v = seed >> 14, i = 0; i < 10; ++i, v >>= 5)
            name += digits[v & 31];
        const std::string candidate = dir + name;
        // 0666 under the umask: the permissions fopen would have given.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        if (keepMode)
            ::fchmod(fd, existing.st_mode & 07777);
        std::FILE* file = ::fdopen(fd, "wb");
        if (file == nullptr) {
            ::close(fd);
            ::unlink(candidate.c_str());
            return nullptr;
        }
        tempPath = candidate;
        return file;
    }
    return nullptr;
}

bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::uint64_t fileSizeOf(std::FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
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
    unsigned long long seed = static_cast<unsigned long long>(
                                  std::chrono::steady_clock::now().time_since_epoch().count()) ^
                              (static_cast<unsigned long long>(::getpid()) << 32);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuv";
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::string name = ".deviva-";
        for (unsigned long long v = seed >> 14, i = 0; i < 10; ++i, v >>= 5)
            name += digits[v & 31];
        const std::string candidate = dir + name;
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

PathKind kindOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? PathKind::missing : PathKind::other;
    return S_ISREG(st.st_mode) ? PathKind::regularFile : PathKind::other;
}

std::string followLinks(const std::string& path) {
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

std::FILE* createTempCopy(const std::string& target, bool copy, std::string& tempPath) {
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
    std::FILE* file = ready ? ::fdopen(fd, "r+b") : nullptr;
    if (file == nullptr) {
        ::close(fd);
        ::unlink(candidate.c_str());
        return nullptr;
    }
    tempPath = candidate;
    return file;
}

bool flushToDisk(std::FILE* file) {
    return std::fflush(file) == 0 && ::fdatasync(::fileno(file)) == 0;
}

bool commitFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0)
        return false;
    const std::size_t slash = to.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : to.substr(0, slash + 1);
    const FdGuard directory{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (directory.fd >= 0)
        ::fsync(directory.fd);
    return true;
}

std::FILE* openSharedForReading(const std::string& path) {
    return std::fopen(path.c_str(), "rb");
}

} // namespace deviva
