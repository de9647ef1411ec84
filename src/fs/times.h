// File times: the local date-time record, and reading, comparing and setting
// the last-write times of files by path or open file. posix.cpp and win32.cpp
// hold the platforms' parts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fs/paths.h"

namespace deviva {

// A local wall-clock date and time (the machine's time zone and daylight rules).
struct voDateTime {
    std::int32_t year;        // full year
    std::int32_t month;       // 1 to 12
    std::int32_t day;         // 1 to 31
    std::int32_t hour;        // 0 to 23
    std::int32_t minute;      // 0 to 59
    std::int32_t second;      // 0 to 59
    std::int32_t millisecond; // 0 to 999
};

// Whether t names a real calendar date and time (years 1601 to 30827).
bool isValidDateTime(const voDateTime& t);

// Last-write time of an existing file (not a directory) as local time,
// milliseconds included. false: no such file, or its times cannot be read;
// out is then untouched.
bool readFileTime(const std::string& path, voDateTime& out);

// The same for an existing directory (links followed). false: no such
// directory, or its times cannot be read.
bool readFolderTime(const std::string& path, voDateTime& out,
                    PathEncoding encoding = PathEncoding::ansi);

// Orders the last-write time of an existing file against time, exactly to the
// 100-nanosecond unit: result -1 when the file is older, 0 equal, +1 newer.
// false, result untouched: time is not a valid date, or the file cannot be
// opened for reading and writing (missing, read-only, a directory).
bool compareWithFileTime(const std::string& path, const voDateTime& time, int& result);

// Sets the file's last-write time (and its creation time where the platform
// has one) to time; the access time is kept. false, nothing changed: time is
// not a valid date, the file cannot be opened for reading and writing, or the
// platform refused.
bool stampFileTime(const std::string& path, const voDateTime& time);

// The same for a file open for writing, through its descriptor: call it after
// the last write (it flushes first). false as for stampFileTime.
bool stampOpenFile(std::FILE* file, const voDateTime& time);

// stampOpenFile for an instant in seconds since 1970 UTC and nanoseconds
// within that second, exact whatever the zone (Windows keeps 100-nanosecond
// units: the nanoseconds rounded down to them).
bool stampOpenFileAt(std::FILE* file, std::int64_t seconds, std::uint32_t nanoseconds);

// The local date and time (the machine's zone and daylight rules) of an
// instant in seconds since 1970 UTC. false: the system cannot convert it.
bool localTimeAt(std::int64_t unixTime, voDateTime& out);

// The date and time in UTC of an instant in seconds since 1970 (any year from
// 1 to 9999; the same on every platform).
voDateTime utcTimeAt(std::int64_t unixTime);

} // namespace deviva
