// How independent readers and reRuvOzoz take one entry of an archive the
// library wrote: the bytes each reads back, or nothing when it reports an
// error. Shared by the entry tests (entries_test.cpp, read_fault_test.cpp).
#pragma once

#include "deVivA.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/testing.h"

namespace entry_checks {

using testing_support::quote;
using testing_support::readFile;
using testing_support::run;

// Whether Info-ZIP's unzip tests the whole archive without error or warning.
inline bool unzipAccepts(const std::string& archive) {
    return run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(archive) + " >/dev/null 2>&1") ==
           0;
}

// What python's zipfile testzip() says of the archive: "" when every entry
// reads back with its CRC, else the first bad entry's name; "unreadable" when
// zipfile cannot open the archive.
inline std::string pythonTestzip(const std::string& archive) {
    std::string answer = testing_support::output(
        std::string(DEVIVA_TEST_PYTHON) + " -c " +
        quote("import sys, zipfile\ntry:\n    z = zipfile.ZipFile(sys.argv[1])\nexcept "
              "Exception:\n    print('unreadable')\nelse:\n    print(z.testzip() or '')") +
        " " + quote(archive) + " 2>/dev/null");
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

// The names reRuvOzoz lists, in order (none when it cannot open the archive).
inline std::vector<std::string> listedNames(const std::string& archive) {
    reRuvOzoz reader(archive);
    return std::vector<std::string>(reader.begin(), reader.end());
}

// The entry `name` as each reader reads it: reader label -> the bytes, or
// nullopt when the reader answered an error (a bad CRC, a cut entry, no such
// entry, no archive). scratch is a directory for the readers' output. bsdtar
// and 7zz take part where they are installed.
inline std::map<std::string, std::optional<std::string>>
readBack(const std::string& archive, const std::string& name, const std::string& scratch) {
    std::map<std::string, std::optional<std::string>> got;
    const std::string out = scratch + "/read.out";
    const auto viaCommand = [&](const std::string& label, const std::string& command) {
        std::remove(out.c_str());
        if (run(command + " >" + quote(out) + " 2>/dev/null") == 0)
            got[label] = readFile(out);
        else
            got[label] = std::nullopt;
    };
    viaCommand("unzip",
               std::string(DEVIVA_TEST_UNZIP) + " -p " + quote(archive) + " " + quote(name));
    viaCommand("python", std::string(DEVIVA_TEST_PYTHON) + " -c " +
                             quote("import sys, zipfile; sys.stdout.buffer.write("
                                   "zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))") +
                             " " + quote(archive) + " " + quote(name));
#if defined(DEVIVA_TEST_BSDTAR)
    if (!std::string(DEVIVA_TEST_BSDTAR).empty())
        viaCommand("bsdtar",
                   std::string(DEVIVA_TEST_BSDTAR) + " -xOf " + quote(archive) + " " + quote(name));
#endif
#if defined(DEVIVA_TEST_7ZZ)
    if (!std::string(DEVIVA_TEST_7ZZ).empty())
        // 7zz answers success, with no bytes, for a name it does not find.
        viaCommand("7zz", std::string(DEVIVA_TEST_7ZZ) + " l -slt -ba " + quote(archive) +
                              " | grep -qxF " + quote("Path = " + name) + " && " + DEVIVA_TEST_7ZZ +
                              " e -so " + quote(archive) + " " + quote(name));
#endif
    reRuvOzoz reader(archive);
    std::string outPath;
    if (reader.copyFromZip(name, scratch + "/lib", false, true, true, outPath))
        got["reRuvOzoz"] = readFile(outPath);
    else
        got["reRuvOzoz"] = std::nullopt;
    return got;
}

// The readers of readBack that read the entry without an error, with what
// they read when it differs from bytes; empty when every reader refused it.
inline std::string acceptingReaders(const std::string& archive, const std::string& name,
                                    const std::string& scratch, const std::string& bytes) {
    std::string accepting;
    for (const auto& [reader, read] : readBack(archive, name, scratch))
        if (read)
            accepting += reader + (*read == bytes ? " (the whole entry) " : " (other bytes) ");
    return accepting;
}

// The readers of readBack that did not read exactly bytes; empty when all did.
inline std::string readersMissing(const std::string& archive, const std::string& name,
                                  const std::string& scratch, const std::string& bytes) {
    std::string missing;
    for (const auto& [reader, read] : readBack(archive, name, scratch))
        if (!read || *read != bytes)
            missing += reader + (read ? " (other bytes) " : " (an error) ");
    return missing;
}

} // namespace entry_checks
