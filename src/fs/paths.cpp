// The portable half of the file-system layer: dates, names and directory walks.
#include "fs/fs.h"

#include <algorithm>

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

bool isValidDateTime(const voDateTime& t) {
    // The range of a Windows SYSTEMTIME, so that both platforms agree.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12)
        return false;
    return t.day >= 1 && t.day <= daysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 &&
           t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59 &&
           t.millisecond >= 0 && t.millisecond <= 999;
}

std::string fileNameOf(const std::string& path) {
    std::size_t start = 0;
    if (hasDrivePrefix(path))
        start = 2;
    const std::size_t last = path.find_last_of("/\\");
    if (last != std::string::npos && last >= start)
        start = last + 1;
    return path.substr(start);
}

bool createDirectories(const std::string& path) {
    std::size_t pos = 0;
    while (pos < path.size() && isSeparator(path[pos]))
        ++pos;
    std::string prefix = path.substr(0, pos); // a root or network prefix, kept as given
    while (pos < path.size()) {
        std::size_t end = pos;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        std::size_t next = end;
        while (next < path.size() && isSeparator(path[next]))
            ++next;
        if (next >= path.size())
            break; // the last component is the file name
        prefix.append(path, pos, end - pos);
        makeDirectory(prefix);
        prefix += nativeSeparator;
        pos = next;
    }
    return true;
}

std::string toNativeSeparators(std::string name) {
    if (nativeSeparator == '/')
        std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

// Temporary files beside their targets: short names of their own.

std::string nextTempName(unsigned long long& seed) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuv";
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::string name = ".deviva-";
    for (unsigned long long v = seed >> 14, i = 0; i < 10; ++i, v >>= 5)
        name += digits[v & 31];
    return name;
}

} // namespace deviva
