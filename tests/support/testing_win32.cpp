// The Windows half of the test helpers, for the suite run under wine64.
//
// Fixtures come from the host's python3, zip and unzip, driven by POSIX shell
// commands that cmd.exe cannot run: run() and output() hand each command to
// the host's /bin/sh through wine's __wine_unix_spawnvp. Paths are
// shared by both sides: a temporary directory is "/tmp/deviva-test-..." (or
// below $TMPDIR), which Windows resolves on the current drive, Z:, wine's
// drive for the host's root.
#include "support/testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

constexpr std::int64_t unitsPerSecond = 10000000;    // FILETIME counts 100 ns
constexpr std::int64_t epochSeconds = 11644473600LL; // 1601-01-01 to 1970-01-01
constexpr int maxDescriptors = 2048;                 // the C runtime's table

FILETIME toFileTime(std::int64_t units) {
    ULARGE_INTEGER value;
    value.QuadPart = static_cast<ULONGLONG>(units);
    return FILETIME{value.LowPart, value.HighPart};
}

std::int64_t unitsOf(const FILETIME& t) {
    ULARGE_INTEGER value;
    value.LowPart = t.dwLowDateTime;
    value.HighPart = t.dwHighDateTime;
    return static_cast<std::int64_t>(value.QuadPart);
}

std::int64_t unitsOfUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    return (seconds + epochSeconds) * unitsPerSecond + nanoseconds / 100;
}

// Minutes to add to local time to get UTC, as Windows applies them now: the
// zone's bias plus that of the season in force today.
std::int64_t biasNowMinutes() {
    TIME_ZONE_INFORMATION zone;
    const DWORD id = GetTimeZoneInformation(&zone);
    std::int64_t bias = zone.Bias;
    if (id == TIME_ZONE_ID_DAYLIGHT)
        bias += zone.DaylightBias;
    else if (id == TIME_ZONE_ID_STANDARD)
        bias += zone.StandardBias;
    return bias;
}

LocalTime calendarOf(std::int64_t units) {
    const FILETIME t = toFileTime(units);
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&t, &st))
        ADD_FAILURE() << "no calendar date for file time " << units;
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

// Sets the times of path that are not null.
void setTimes(const std::string& path, const FILETIME* access, const FILETIME* write) {
    const HANDLE file =
        CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open " << path << " to set its times";
        return;
    }
    if (!SetFileTime(file, nullptr, access, write))
        ADD_FAILURE() << "SetFileTime " << path << " failed";
    CloseHandle(file);
}

// wine's entry to the host: runs argv as a host process, waits for it, and
// answers its exit status (an NTSTATUS below zero when it could not start).
using HostSpawn = LONG(CDECL*)(char* const argv[], int wait);

HostSpawn hostSpawn() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    FARPROC entry = ntdll == nullptr ? nullptr : GetProcAddress(ntdll, "__wine_unix_spawnvp");
    return reinterpret_cast<HostSpawn>(reinterpret_cast<void*>(entry));
}

// Runs script with the host's /bin/sh; its exit status, -1 when it did not exit.
int hostShell(const std::string& script) {
    static const HostSpawn spawn = hostSpawn();
    if (spawn == nullptr) {
        ADD_FAILURE() << "the host's shell is reached only under wine";
        return -1;
    }
    std::string shell = "/bin/sh", flag = "-c", text = script;
    char* const argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    std::fflush(nullptr); // keep the order of this process's output and the child's
    const LONG status = spawn(argv, 1);
    return status >= 0 && status <= 255 ? static_cast<int>(status) : -1;
}

// Whether a write open succeeds on a read-only file here, as under wine run as
// root, where the host ignores permission bits.
bool readOnlyIsIgnored() {
    const TempDir dir;
    const std::string probe = dir / "read-only";
    writeFile(probe, "x");
    SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_READONLY);
    const HANDLE file =
        CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool opened = file != INVALID_HANDLE_VALUE;
    if (opened)
        CloseHandle(file);
    SetFileAttributesA(probe.c_str(), FILE_ATTRIBUTE_NORMAL);
    return opened;
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    const std::string root = base && base[0] == '/' ? base : "/tmp";
    unsigned long long seed = static_cast<unsigned long long>(
                                  std::chrono::steady_clock::now().time_since_epoch().count()) ^
                              (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::string candidate = root + "/deviva-test-";
        for (unsigned long long v = seed >> 16, i = 0; i < 6; ++i, v /= 36)
            candidate += digits[v % 36];
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    throw std::runtime_error("cannot create a directory below " + root);
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Clear the read-only attribute everywhere, which would stop the removal.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int makeDir(const std::string& path, unsigned) {
    return CreateDirectoryA(path.c_str(), nullptr) ? 0 : -1;
}

int run(const std::string& command) {
    return hostShell(command);
}

std::string output(const std::string& command) {
    const TempDir capture;
    const std::string file = capture / "stdout";
    hostShell("exec >" + quote(file) + "\n" + command);
    return readFile(file);
}

int asUnprivileged(const std::function<bool()>& check) {
    // A Windows process cannot drop its privileges, and it needs none to be
    // stopped by the read-only attribute, except where the host ignores it.
    if (readOnlyIsIgnored())
        return -1;
    return check() ? 1 : 0;
}

TimeZone::TimeZone(const char*) : had_(false) {
    // A Windows process keeps the zone of the system (under wine: TZ as wine
    // started, Europe/Berlin for this suite), and converts every file time with
    // the offset in force now, so local times round-trip in any zone. The host
    // tools keep that zone too, so both sides agree on local times.
}

TimeZone::~TimeZone() = default;

int openDescriptors() {
    int count = 0;
    for (int fd = 0; fd < maxDescriptors; ++fd)
        if (_get_osfhandle(fd) != -1)
            ++count;
    return count;
}

std::uint64_t freeBytes(const std::string& path) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(path.c_str(), &available, nullptr, nullptr))
        return 0;
    return available.QuadPart;
}

LocalTime localTimeOf(std::int64_t seconds) {
    return calendarOf(unitsOfUnix(seconds, 0) - biasNowMinutes() * 60 * unitsPerSecond);
}

LocalTime mtimeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        ADD_FAILURE() << "no times for " << path;
        return {};
    }
    const std::int64_t units = unitsOf(data.ftLastWriteTime);
    return calendarOf(units - units % unitsPerSecond - biasNowMinutes() * 60 * unitsPerSecond);
}

void setMtime(const std::string& path, const LocalTime& t) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    FILETIME local;
    if (!SystemTimeToFileTime(&st, &local)) {
        ADD_FAILURE() << "no file time for " << t.year << "-" << t.month << "-" << t.day;
        return;
    }
    const FILETIME utc = toFileTime(unitsOf(local) + biasNowMinutes() * 60 * unitsPerSecond);
    setTimes(path, &utc, &utc);
}

void setFileTimes(const std::string& path, std::int64_t accessSeconds, std::int64_t writeSeconds,
                  std::int64_t writeNanoseconds) {
    const FILETIME access = toFileTime(unitsOfUnix(accessSeconds, 0));
    const FILETIME write = toFileTime(unitsOfUnix(writeSeconds, writeNanoseconds));
    setTimes(path, &access, &write);
}

} // namespace testing_support
