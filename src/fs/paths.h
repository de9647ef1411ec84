// Paths and names as the system reads them (on Windows in the ANSI code
// page): separators, file names, drive prefixes, and the making of folders.
// paths.cpp holds the portable functions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace deviva {

// How the narrow strings of paths and names read on Windows: in the ANSI code
// page, as the system's narrow calls read them (what an object gets by
// default), or as UTF-8 (an object made with deviva::utf8Paths, and every
// object of the C interface). Each object keeps its own and hands it to every
// call of this layer that reads a path or name; on POSIX bytes are bytes
// either way.
enum class PathEncoding { ansi, utf8 };

// The separator that joins the directories this library builds.
#if defined(_WIN32)
inline constexpr char nativeSeparator = '\\';
#else
inline constexpr char nativeSeparator = '/';
#endif

// Both '/' and '\' separate the components of paths and entry names.
inline bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// Whether path begins with a drive prefix: a letter and a colon.
inline bool hasDrivePrefix(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The final component of path: what follows the last '/' or '\' and a leading
// drive prefix ("C:"). Empty for a path ending in a separator. The separators
// are those findSeparators finds (on Windows in the ANSI code page); a path
// that does not convert is read byte by byte.
std::string fileNameOf(const std::string& path, PathEncoding encoding = PathEncoding::ansi);

// Creates every directory named by the leading components of path (all but
// the last, which is taken to be a file name), components separated by '/' or
// '\' as findSeparators finds them (a path that does not convert makes none).
// Leading separators are kept, so absolute paths work. Failures (an
// existing directory, a missing right) are ignored: the caller finds out when
// it opens the file. Always true.
bool createDirectories(const std::string& path, PathEncoding encoding = PathEncoding::ansi);

// Creates one directory; false when it cannot (it may already exist).
bool makeDirectory(const std::string& path, PathEncoding encoding = PathEncoding::ansi);

// The entry name as a path of this platform: on POSIX '\' becomes '/'.
std::string toNativeSeparators(std::string name);

// The places of the separators ('/' and '\') in name, in order. On Windows
// name is read in the ANSI code page, as the system converts it: a byte 0x5C
// that ends a double-byte character (Shift-JIS "\x95\x5C") is none; or as
// UTF-8, where every such byte is one. false, positions empty: name is no
// valid text of that encoding (Windows only).
bool findSeparators(const std::string& name, std::vector<std::size_t>& positions,
                    PathEncoding encoding = PathEncoding::ansi);

// Whether name ends in a separator as findSeparators finds them; a name that
// does not convert is read byte by byte.
bool endsInSeparator(const std::string& name, PathEncoding encoding = PathEncoding::ansi);

// Whether this platform keeps Unix modes: entries record them and extraction
// applies them (POSIX; not Windows).
#if defined(_WIN32)
inline constexpr bool keepsUnixModes = false;
#else
inline constexpr bool keepsUnixModes = true;
#endif

// Whether this platform makes symbolic links of link entries when asked
// (POSIX; not Windows).
#if defined(_WIN32)
inline constexpr bool makesLinks = false;
#else
inline constexpr bool makesLinks = true;
#endif

// Whether the names a caller hands over are UTF-8 as far as the system says:
// on POSIX yes; on Windows when the process's ANSI code page is UTF-8 (65001).
bool namesAreUtf8();

} // namespace deviva
