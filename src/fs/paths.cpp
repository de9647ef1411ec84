// The portable half of the file-system layer: dates, names and directory walks.
#include "fs/paths.h"
#include "fs/output.h"
#include "fs/times.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace deviva {

namespace {

bool isLeapYear(std::int32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int32_t daysInMonth(std::int32_t year, std::int32_t month) {
    static constexpr std::int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

voDateTime utcTimeAt(std::int64_t unixTime) {
    // Days and seconds of the day, then the civil date of the days since
    // 1970-01-01 (Howard Hinnant's algorithm, eras of 400 years).
    std::int64_t days = unixTime / 86400, rest = unixTime % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<std::int32_t>(year),
            static_cast<std::int32_t>(month),
            static_cast<std::int32_t>(day),
            static_cast<std::int32_t>(rest / 3600),
            static_cast<std::int32_t>(rest / 60 % 60),
            static_cast<std::int32_t>(rest % 60),
            0};
}

bool isValidDateTime(const voDateTime& t) {
    // The range of a Windows SYSTEMTIME, so that both platforms agree.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12)
        return false;
    return t.day >= 1 && t.day <= daysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 &&
           t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59 &&
           t.millisecond >= 0 && t.millisecond <= 999;
}

std::string fileNameOf(const std::string& path, PathEncoding encoding) {
    std::size_t start = 0;
    if (hasDrivePrefix(path))
        start = 2;
    std::vector<std::size_t> separators;
    if (!findSeparators(path, separators, encoding)) { // read byte by byte
        for (std::size_t i = 0; i < path.size(); ++i)
            if (isSeparator(path[i]))
                separators.push_back(i);
    }
    if (!separators.empty() && separators.back() >= start)
        start = separators.back() + 1;
    return path.substr(start);
}

bool createDirectories(const std::string& path, PathEncoding encoding) {
    // The separators as the system reads them; a path that does not convert
    // makes no directory the system could find again.
    std::vector<std::size_t> separators;
    if (!findSeparators(path, separators, encoding))
        return true;
    separators.push_back(path.size()); // the end closes the last component
    std::size_t pos = 0, next = 0;
    while (next + 1 < separators.size() && separators[next] == pos) {
        ++pos;
        ++next;
    }
    std::string prefix = path.substr(0, pos); // a root or network prefix, kept as given
    while (pos < path.size()) {
        const std::size_t end = separators[next];
        std::size_t after = end;
        while (next + 1 < separators.size() && separators[next] == after) {
            ++after;
            ++next;
        }
        if (after >= path.size())
            break; // the last component is the file name
        prefix.append(path, pos, end - pos);
        makeDirectory(prefix, encoding);
        prefix += nativeSeparator;
        pos = after;
    }
    return true;
}

std::string toNativeSeparators(std::string name) {
    if (nativeSeparator == '/')
        std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

bool endsInSeparator(const std::string& name, PathEncoding encoding) {
    std::vector<std::size_t> separators;
    if (!findSeparators(name, separators, encoding))
        return !name.empty() && isSeparator(name.back());
    return !separators.empty() && separators.back() + 1 == name.size();
}

// Temporary files beside their targets: short names of their own.

unsigned long long tempNameSeed(const void* address) {
    return static_cast<unsigned long long>(
               std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)) << 20);
}

std::string nextTempName(unsigned long long& seed) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuv";
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::string name = ".deviva-";
    for (unsigned long long v = seed >> 14, i = 0; i < 10; ++i, v >>= 5)
        name += digits[v & 31];
    return name;
}

} // namespace deviva
