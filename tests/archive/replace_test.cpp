// copyFromZip replacing files (POSIX): a replaced file lends no setuid, setgid
// or sticky bit; a file that appears while the entry is written is kept; a
// replacement is flushed before its rename, a new file is not.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/testing.h"

using namespace testing_support;

namespace {

const LocalTime entryTime{2010, 6, 15, 12, 0, 0};

// The names of the temporary files in dir.
std::vector<std::string> tempFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = ::readdir(d))
        if (std::strncmp(e->d_name, ".deviva-", 8) == 0)
            names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

TEST(Replacing, ReplacedFileLendsOnlyItsPermissionBits) {
    TimeZone zone("UTC");
    TempDir dir;
    const std::string zip = dir / "a.zip";
    const std::string dest = dir / "dest";
    // Host Unix, but external attributes 0 (python gives a mode of its own,
    // cleared here): no permission bits of the entry's own to apply.
    pythonZip(zip, "with zipfile.ZipFile(out, 'w') as z:\n"
                   "    z.writestr(zipfile.ZipInfo('f.bin', (2010, 6, 15, 12, 0, 0)), b'entry')\n"
                   "data = bytearray(open(out, 'rb').read())\n"
                   "cd = data.index(b'PK\\x01\\x02')\n"
                   "data[cd + 38:cd + 42] = bytes(4)\n"
                   "open(out, 'wb').write(data)\n");
    ASSERT_EQ(makeDir(dest, 0755), 0);
    const std::string target = dest + "/f.bin";
    const struct {
        mode_t existing, replaced;
    } cases[] = {
        {04755, 0755}, {02755, 0755}, {06775, 0775}, {01644, 0644}, {07777, 0777}, {04700, 0700},
    };
    reRuvOzoz reader(zip);
    for (const auto& c : cases) {
        writeFile(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), c.existing), 0);
        ASSERT_EQ(statOf(target).st_mode & 07777, c.existing);
        setMtime(target, entryTime); // equal time: replaced
        std::string outPath;
        ASSERT_TRUE(reader.copyFromZip("f.bin", dest, true, false, false, outPath)) << c.existing;
        EXPECT_EQ(readFile(target), "entry");
        EXPECT_EQ(statOf(target).st_mode & 07777, c.replaced) << std::oct << c.existing;
    }
}

// While a large entry is written to a path where nothing was, a file is
// created there: the rename must not replace it.
TEST(Replacing, FileThatAppearsWhileTheEntryIsWrittenIsKept) {
    TempDir dir;
    const std::string zip = dir / "big.zip";
    const std::string dest = dir / "dest";
    pythonZip(zip, "import random\n"
                   "with zipfile.ZipFile(out, 'w') as z:\n"
                   "    z.writestr('big.bin', random.Random(5).randbytes(128 << 20))\n");
    ASSERT_EQ(makeDir(dest, 0755), 0);
    const std::string target = dest + "/big.bin";
    reRuvOzoz reader(zip);
    bool planted = false;
    // The extraction may win the race: then the file cannot be created, and
    // the next attempt starts over.
    for (int attempt = 0; attempt < 10 && !planted; ++attempt) {
        ::unlink(target.c_str());
        std::atomic<bool> finished{false};
        bool answer = true;
        std::string outPath;
        std::thread worker([&] {
            answer = reader.copyFromZip("big.bin", dest, true, false, false, outPath);
            finished = true;
        });
        while (!finished && tempFilesIn(dest).empty()) {
        }
        if (!finished) {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                planted = ::write(fd, "mine", 4) == 4;
                ::close(fd);
            }
        }
        worker.join();
        if (!planted)
            continue;
        EXPECT_FALSE(answer);
        EXPECT_EQ(outPath, target);
        EXPECT_EQ(readFile(target), "mine");
        EXPECT_TRUE(tempFilesIn(dest).empty());
        EXPECT_EQ(listTree(dest), "big.bin\n");
    }
    ASSERT_TRUE(planted) << "the extraction always ended before the file could be created";
}

// One line of an strace log: the call's name and the whole line.
struct Call {
    std::string name, line;
};

// The calls extract_one made that flush or rename, with descriptors shown as
// paths (strace -y).
std::vector<Call> traceExtraction(const std::string& zip, const std::string& dest,
                                  const std::string& log) {
    // LeakSanitizer cannot run under ptrace: a sanitized extract_one checks
    // no leaks here.
    const int status = run("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                           std::string(DEVIVA_TEST_STRACE) + " -f -y -o " + quote(log) +
                           " -e trace=fdatasync,fsync,rename,renameat,renameat2 " +
                           DEVIVA_TEST_EXTRACT_ONE + " " + quote(zip) + " f.txt " + quote(dest));
    EXPECT_EQ(status, 0);
    std::vector<Call> calls;
    const std::string text = readFile(log);
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        for (const char* name : {"fdatasync(", "fsync(", "renameat2(", "renameat(", "rename("})
            if (line.find(name) != std::string::npos) {
                calls.push_back({std::string(name, std::strlen(name) - 1), line});
                break;
            }
    }
    return calls;
}

TEST(Replacing, ReplacementIsFlushedBeforeItsRenameAndANewFileIsNot) {
    if (std::string(DEVIVA_TEST_STRACE).empty())
        GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::string zip = dir / "a.zip";
    const std::string dest = dir / "dest";
    pythonZip(zip, "with zipfile.ZipFile(out, 'w') as z:\n"
                   "    z.writestr('f.txt', b'entry' * 1000)\n");
    ASSERT_EQ(makeDir(dest, 0755), 0);

    // Nothing to replace: no flush, and a rename that replaces nothing.
    std::vector<Call> calls = traceExtraction(zip, dest, dir / "new.log");
    ASSERT_EQ(calls.size(), 1u) << readFile(dir / "new.log");
    EXPECT_EQ(calls[0].name, "renameat2");
    EXPECT_NE(calls[0].line.find("RENAME_NOREPLACE"), std::string::npos) << calls[0].line;
    EXPECT_NE(calls[0].line.find("\"f.txt\""), std::string::npos) << calls[0].line;
    EXPECT_EQ(readFile(dest + "/f.txt").size(), 5000u);

    // A file replaced: the new file's data is flushed, then renamed over it.
    calls = traceExtraction(zip, dest, dir / "replace.log");
    ASSERT_EQ(calls.size(), 2u) << readFile(dir / "replace.log");
    EXPECT_TRUE(calls[0].name == "fdatasync" || calls[0].name == "fsync") << calls[0].line;
    const std::size_t temp = calls[0].line.find("/.deviva-");
    ASSERT_NE(temp, std::string::npos) << calls[0].line;
    const std::string tempName = calls[0].line.substr(temp + 1, 18);
    EXPECT_EQ(calls[1].name.compare(0, 6, "rename"), 0) << calls[1].line;
    EXPECT_NE(calls[1].line.find("\"" + tempName + "\""), std::string::npos) << calls[1].line;
    EXPECT_NE(calls[1].line.find("\"f.txt\""), std::string::npos) << calls[1].line;
    EXPECT_EQ(calls[1].line.find("RENAME_NOREPLACE"), std::string::npos) << calls[1].line;
    EXPECT_EQ(tempFilesIn(dest).size(), 0u);
}

} // namespace
