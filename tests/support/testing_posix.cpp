// The POSIX half of the test helpers: temporary directories, the shell, a
// forked unprivileged child, the time zone, descriptors and file times.
#include "support/testing.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <pwd.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

// Puts system calls behind the shared helper interface. The two helpers that fork get their answer
// back through the child's exit status, and their children leave by _exit, so the test runner's
// exit handlers and copied output buffers do not run twice. localTimeOf, mtimeOf and setMtime
// convert by the process's current TZ, so a TimeZone object has to be alive before they are called
// and until their results are used.
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/deviva-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, which is why pattern is a writable string
    // and becomes the path only after success.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Make everything removable again, whatever a test left read-only.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the process.
    fs::remove_all(path_, ignored);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    return ::lstat(path.c_str(), &st) == 0;
}

int makeDir(const std::string& path, unsigned mode) {
    // The umask still clears bits: 0777 under a umask of 022 gives 0755.
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode));
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // system returns a wait status, not an exit code: exit 3 has to be unpacked to 3, and death by
    // a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return text;
    std::array<char, 4096> chunk;
    std::size_t got;
    // Appending by count keeps zero bytes in the output.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        text.append(chunk.data(), got);
    ::pclose(pipe);
    return text;
}

int asUnprivileged(const std::function<bool()>& check) {
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        // Only root has to change user; for anyone else permission bits already apply.
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            // The group goes first, since after setuid the process no longer has the right to
            // change it.
            if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                ::_exit(2);
        }
        ::_exit(check() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Status 2 is kept apart from check's own answers, 0 and 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2)
        return -1;
    return WEXITSTATUS(status);
}

TimeZone::TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    if (had_)
        saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
}

TimeZone::~TimeZone() {
    // An unset TZ and an empty one mean different things, so a variable that was absent is removed
    // again, not set to "".
    if (had_)
        ::setenv("TZ", saved_.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    // When /proc/self/fd cannot be opened, this gives -1.
    return count - 1; // the directory stream itself
}

std::uint64_t freeBytes(const std::string& path) {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0)
        return 0;
    // The cast comes first so that the product is formed in 64 bits. f_bavail counts the blocks
    // open to ordinary users, in units of f_frsize.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

LocalTime localTimeOf(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0. In Berlin 1626258030 gives tm_year 121 and
    // tm_mon 6, hence July 2021.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalTime mtimeOf(const std::string& path) {
    return localTimeOf(statOf(path).st_mtime);
}

void setMtime(const std::string& path, const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    // Lets mktime decide from the zone's rules whether summer time applies; 0 would shift summer
    // dates by an hour.
    tm.tm_isdst = -1;
    const timeval times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
    if (::utimes(path.c_str(), times) != 0)
        ADD_FAILURE() << "utimes " << path << " failed";
}

void setFileTimes(const std::string& path, std::int64_t accessSeconds, std::int64_t writeSeconds,
                  std::int64_t writeNanoseconds) {
    const timespec times[2] = {{static_cast<std::time_t>(accessSeconds), 0},
                               {static_cast<std::time_t>(writeSeconds), writeNanoseconds}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        ADD_FAILURE() << "utimensat " << path << " failed";
}

int bindSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is refused too, which leaves room for the terminating
    // zero from the zeroed address.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    path.copy(address.sun_path, path.size());
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock >= 0 &&
        ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(sock);
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return sock;
}

int withFileSizeLimit(std::uint64_t limit, const std::function<int()>& body) {
    // Otherwise the child would inherit pending text and could print it a second time.
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0)
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    // A failed fork is tested first, as waitpid with -1 would wait for any child.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    // Only the low eight bits of body's result survive: 256 comes back as 0.
    return WEXITSTATUS(status);
}

} // namespace testing_support
