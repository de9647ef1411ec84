// The POSIX half of the file-system layer: file times through stat, mktime and
// futimens; directories through mkdir; the temporary file and its rename.
#include "fs/fs.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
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

// ---------------------------------------------------------------- sources of the writer

bool openSourceFile(const std::string& path, FilePtr& file, voDateTime& time, std::uint64_t& size) {
    // O_NONBLOCK: a FIFO without a writer opens at once (and is then refused);
    // O_NOCTTY: a terminal does not become the controlling one.
    FdGuard fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    struct stat st;
    voDateTime modified;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        !toLocalDateTime(st.st_mtim, modified))
        return false;
    const int flags = ::fcntl(fd.fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    FilePtr opened(::fdopen(fd.fd, "rb"));
    if (!opened)
        return false;
    fd.fd = -1; // the FILE owns it now
    file = std::move(opened);
    time = modified;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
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

} // namespace deviva
