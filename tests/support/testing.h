// Helpers shared by the test suites: temporary directories, files, fixture
// archives made by independent producers, and running as an unprivileged user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace testing_support {

// A fresh directory, removed with everything in it on destruction. It is
// world-searchable so that a child running as an unprivileged user can use it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string readFile(const std::string& path);
// n bytes of a fixed pseudo-random sequence: incompressible, and the same on
// every run.
std::string pseudoRandom(std::size_t n, std::uint32_t seed);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// Creates one directory with the permission bits mode (Windows keeps none);
// 0 on success, as mkdir.
int makeDir(const std::string& path, unsigned mode);
// The names in a directory, sorted, recursively, as paths relative to it.
std::string listTree(const std::string& dir);
struct stat statOf(const std::string& path);

// Runs a shell command; returns its exit status (-1 when it did not exit).
// On Windows (under wine) the host's /bin/sh runs it.
int run(const std::string& command);
// Runs a shell command and returns what it printed on stdout.
std::string output(const std::string& command);
// The lines of text, without their newlines.
std::vector<std::string> linesOf(const std::string& text);
std::string quote(const std::string& text);

// Runs a python3 program with `zipfile`, `os`, `sys` and `time` imported and
// `out` bound to outPath (the archive to write); the program's own lines follow.
// Fails the calling test when python exits non-zero.
void pythonZip(const std::string& outPath, const std::string& program);

// Runs check in a forked child as the user `nobody`; permission bits do not
// stop root. Returns 1 when check answered true, 0 when false, -1 when the
// child could not drop its privileges (the caller skips). On Windows, where no
// process drops privileges, check runs in this process; -1 where the read-only
// attribute does not stop a write (wine run as root).
int asUnprivileged(const std::function<bool()>& check);

// Pins the process's time zone for the life of the object. A Windows process
// keeps the system's zone (the wine run pins TZ for the whole suite).
class TimeZone {
  public:
    explicit TimeZone(const char* zone);
    ~TimeZone();

  private:
    std::string saved_;
    bool had_;
};

// Makes dir the working directory for the life of the object, then returns
// to the old one.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

// Number of open file descriptors of this process (on Windows: those of the C
// runtime, through which the library keeps its files open).
int openDescriptors();

// POSIX: runs body in a forked child whose files cannot grow past limit bytes
// (SIGXFSZ ignored, so writes past it fail with EFBIG); its exit status, or -1
// when it did not exit (100: the limit could not be set).
int withFileSizeLimit(std::uint64_t limit, const std::function<int()>& body);

// POSIX: a Unix socket bound at path (which must fit a socket address), its
// descriptor; -1 when it cannot be made.
int bindSocket(const std::string& path);

// Free bytes on the file system holding path.
std::uint64_t freeBytes(const std::string& path);

// Local broken-down time (year, month 1-12, ...) of a file's last write.
struct LocalTime {
    int year, month, day, hour, minute, second;
    bool operator==(const LocalTime& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour &&
               minute == o.minute && second == o.second;
    }
};
LocalTime mtimeOf(const std::string& path);
// Sets a file's last-write time to a local time.
void setMtime(const std::string& path, const LocalTime& t);
// The local time of an instant (seconds since 1970 UTC) as this platform's
// file times show it: on POSIX by the rules of that date, on Windows with the
// offset in force now, whatever the date's daylight-saving season.
LocalTime localTimeOf(std::int64_t seconds);
// Sets a file's access and last-write times, in seconds since 1970 UTC (the
// last-write time with nanoseconds; Windows keeps 100-nanosecond units).
void setFileTimes(const std::string& path, std::int64_t accessSeconds, std::int64_t writeSeconds,
                  std::int64_t writeNanoseconds = 0);

} // namespace testing_support
