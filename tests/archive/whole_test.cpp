// Whole archives in one call: extractAll and testAll on any number of
// threads give what copyFromZip gives entry by entry (the same files, modes,
// times and answers, hostile names and planted links included), write no
// output twice, skip unchanged files, report progress under its rules and
// stop when told; filesToZip writes the same bytes for every count of two
// or more threads, and one thread's as copyToZip does.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "archive/entry_checks.h"
#include "support/testing.h"

using namespace testing_support;
using namespace entry_checks;
using reason = doRaz::reason;

namespace {

// A tree of 3,000 files in 60 folders (empty files, modes, times, an empty
// folder entry), made by python.
void makeTree(const std::string& zip) {
    pythonZip(zip, R"(
import random
random.seed(5)
with zipfile.ZipFile(out, 'w') as z:
    for d in range(60):
        folder = zipfile.ZipInfo('d%02d/' % d, (2011, 1 + d % 12, 1 + d % 28, 10, d % 60, 2 * (d % 30)))
        folder.external_attr = (0o40755 << 16) | 0x10
        folder.create_system = 3
        z.writestr(folder, b'')
        for f in range(50):
            i = zipfile.ZipInfo('d%02d/f%03d.txt' % (d, f), (2012, 1 + f % 12, 1 + f % 28, f % 24, f, 2 * (f % 30)))
            i.create_system = 3
            i.external_attr = (0o100600 | (0o44 if f % 2 else 0) | (0o111 if f % 5 == 0 else 0)) << 16
            body = b'' if f % 17 == 0 else (b'%d %d ' % (d, f)) * random.randrange(1, 400)
            z.writestr(i, body, zipfile.ZIP_DEFLATED if f % 3 else zipfile.ZIP_STORED)
    z.writestr(zipfile.ZipInfo('empty folder/', (2013, 3, 4, 5, 6, 8)), b'')
)");
}

// Everything extraction left below dir: each path's kind, bytes' hash, mode
// and last-write second.
std::string treeState(const std::string& dir) {
    std::string state;
    for (const std::string& path : linesOf(listTree(dir))) {
        const struct stat st = statOf(dir + "/" + path);
        state += path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_mtime);
        if (S_ISREG(st.st_mode))
            state += " " + std::to_string(std::hash<std::string>()(readFile(dir + "/" + path)));
        state += "\n";
    }
    return state;
}

std::map<std::string, reason> reasonsOf(const std::vector<deviva::EntryResult>& results) {
    std::map<std::string, reason> reasons;
    for (const deviva::EntryResult& r : results)
        reasons[r.name] = r.reason;
    return reasons;
}

// A progress that records every call, and stops at the first call that has
// seen stopAt of its bytes or more (the first call: 0; the last: all).
class Recorder final : public deviva::Progress {
  public:
    explicit Recorder(double stopAt = 2) : stopAt(stopAt) {}
    bool update(const deviva::ProgressInfo& p) override {
        calls.push_back(p);
        return static_cast<double>(p.bytesDone) < stopAt * static_cast<double>(p.bytesTotal);
    }
    std::vector<deviva::ProgressInfo> calls;
    double stopAt;
};

// Files whose folders have no entries of their own: the threads make the
// same folders at once, and every file lands.
TEST(Whole, ThreadsShareFoldersMadeOnTheWay) {
    TempDir dir;
    pythonZip(dir / "f.zip", R"(
with zipfile.ZipFile(out, 'w') as z:
    for i in range(300):
        z.writestr('top/d%d/e%d/f%03d.txt' % (i % 3, i % 5, i), 'file %d\n' % i)
)");
    reRuvOzoz reader(dir / "f.zip");
    deviva::ExtractOptions options;
    options.threads = 8;
    std::vector<deviva::EntryResult> results;
    ASSERT_TRUE(reader.extractAll(dir / "out", options, results))
        << doRaz::describe(reader.lastReason());
    ASSERT_EQ(results.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        const std::string name = "top/d" + std::to_string(i % 3) + "/e" + std::to_string(i % 5) +
                                 "/f" +
                                 std::string(i < 10    ? "00"
                                             : i < 100 ? "0"
                                                       : "") +
                                 std::to_string(i) + ".txt";
        EXPECT_EQ(readFile(dir / ("out/" + name)), "file " + std::to_string(i) + "\n") << name;
    }
}

TEST(Whole, EveryThreadCountExtractsTheSameTree) {
    TempDir dir;
    makeTree(dir / "tree.zip");
    reRuvOzoz reader(dir / "tree.zip");
    // One entry at a time, through copyFromZip and createFolder.
    const std::string single = dir / "single";
    for (const std::string& name : reader) {
        std::string outPath;
        if (name.back() == '/')
            ASSERT_TRUE(reader.createFolder(name, single, outPath)) << name;
        else
            ASSERT_TRUE(reader.copyFromZip(name, single, true, false, false, outPath)) << name;
    }
    for (const std::string& name : reader) // folder times once their files are in
        if (name.back() == '/') {
            std::string outPath;
            ASSERT_TRUE(reader.createFolder(name, single, outPath));
        }
    const std::string expected = treeState(single);
    for (const std::uint64_t threads : {1, 2, 8, 64}) {
        SCOPED_TRACE(threads);
        const std::string out = dir / ("t" + std::to_string(threads));
        deviva::ExtractOptions options;
        options.threads = threads;
        std::vector<deviva::EntryResult> results;
        ASSERT_TRUE(reader.extractAll(out, options, results))
            << doRaz::describe(reader.lastReason());
        EXPECT_EQ(results.size(), reader.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].position, i);
            EXPECT_EQ(results[i].reason, reason::ok) << results[i].name;
        }
        EXPECT_EQ(treeState(out), expected);
        ASSERT_TRUE(reader.testAll(options, results));
        EXPECT_EQ(results.size(), reader.size());
    }
}

// The hostile cases of copyFromZip give the same answers on every thread
// count: names that leave the destination, a link planted on the way, a
// damaged entry among good ones, a duplicate name; no file outside.
TEST(Whole, HostileEntriesGetTheAnswersOfCopyFromZip) {
    TempDir dir;
    pythonZip(dir / "h.zip", R"(
import struct
with zipfile.ZipFile(out, 'w') as z:
    for name in ['../escape.txt', '/abs.txt', 'C:drive.txt', 'ok/a.txt', 'linked/b.txt',
                 'damaged.bin', 'ok/c.txt', 'ok/a.txt']:
        z.writestr(name, name.encode() * 100, zipfile.ZIP_STORED)
data = bytearray(open(out, 'rb').read())
at = data.find(b'damaged.bin' * 3)
data[at + 10] ^= 1
open(out, 'wb').write(bytes(data))
)");
    reRuvOzoz reader(dir / "h.zip");
    // By position: copyFromZip's answer for the first entry of each name, a
    // duplicate for a later one.
    std::vector<reason> expected;
    {
        const std::string dest = dir / "one";
        makeDir(dest, 0777);
#if !defined(_WIN32)
        ASSERT_EQ(::symlink(dir.path().c_str(), (dest + "/linked").c_str()), 0);
#endif
        std::set<std::string> seen;
        for (const std::string& name : reader) {
            std::string outPath;
            if (!seen.insert(name).second)
                expected.push_back(reason::duplicateOutput);
            else if (reader.copyFromZip(name, dest, true, false, false, outPath))
                expected.push_back(reason::ok);
            else
                expected.push_back(reader.lastReason());
        }
    }
    for (const std::uint64_t threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        const std::string dest = dir / ("t" + std::to_string(threads));
        makeDir(dest, 0777);
#if !defined(_WIN32)
        ASSERT_EQ(::symlink(dir.path().c_str(), (dest + "/linked").c_str()), 0);
#endif
        deviva::ExtractOptions options;
        options.threads = threads;
        std::vector<deviva::EntryResult> results;
        EXPECT_FALSE(reader.extractAll(dest, options, results));
        std::vector<reason> got;
        for (const deviva::EntryResult& r : results)
            got.push_back(r.reason);
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(exists(dir / "escape.txt"));
        EXPECT_FALSE(exists(dir / "b.txt"));
    }
}

// No output is written twice: --flat's two folders' files of one name go to
// one file, the first in the listing's, whatever the threads; the others are
// passed over as duplicates. A selection takes names, folders and patterns;
// one that takes nothing is reported.
TEST(Whole, OneOutputOnceAndSelections) {
    TempDir dir;
    pythonZip(dir / "f.zip", R"(
with zipfile.ZipFile(out, 'w') as z:
    for d in range(40):
        z.writestr('d%d/report.txt' % d, b'from %d' % d)
    z.writestr('docs/readme.md', b'r')
    z.writestr('docs/sub/deep.md', b'd')
    z.writestr('img/a.png', b'a')
    z.writestr('img/b.jpg', b'b')
)");
    reRuvOzoz reader(dir / "f.zip");
    for (const std::uint64_t threads : {1, 8}) {
        deviva::ExtractOptions options;
        options.keepPath = false;
        options.threads = threads;
        options.select = {"d*/report.txt"};
        std::vector<deviva::EntryResult> results;
        const std::string out = dir / ("flat" + std::to_string(threads));
        EXPECT_FALSE(reader.extractAll(out, options, results));
        EXPECT_EQ(reader.lastReason(), reason::duplicateOutput);
        std::size_t written = 0;
        for (const deviva::EntryResult& r : results) {
            written += r.reason == reason::ok;
            EXPECT_TRUE(r.reason == reason::ok || r.reason == reason::duplicateOutput);
        }
        EXPECT_EQ(written, 1u);
        EXPECT_EQ(readFile(out + "/report.txt"), "from 0");
    }
    deviva::ExtractOptions options;
    options.select = {"docs", "img/*.png", "nothing/*", "[di]oc?/r*.md"};
    std::vector<deviva::EntryResult> results;
    EXPECT_FALSE(reader.extractAll(dir / "sel", options, results));
    EXPECT_EQ(reader.lastReason(), reason::noSuchEntry); // "nothing/*" took nothing
    EXPECT_EQ(listTree(dir / "sel"),
              "docs/\ndocs/readme.md\ndocs/sub/\ndocs/sub/deep.md\nimg/\nimg/a.png\n");
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().name, "nothing/*");
    EXPECT_EQ(results.back().reason, reason::noSuchEntry);
}

// skipUnchanged leaves a file that holds the entry's bytes as it is (its
// inode and change time), and replaces one that differs by a byte at the
// same size.
TEST(Whole, SkipUnchangedLeavesIdenticalFilesAlone) {
    TempDir dir;
    makeTree(dir / "tree.zip");
    reRuvOzoz reader(dir / "tree.zip");
    deviva::ExtractOptions options;
    options.threads = 4;
    std::vector<deviva::EntryResult> results;
    ASSERT_TRUE(reader.extractAll(dir / "out", options, results));
    const std::string changed = dir / "out/d07/f003.txt";
    std::string bytes = readFile(changed);
    ASSERT_FALSE(bytes.empty());
    bytes[0] = static_cast<char>(bytes[0] ^ 1);
    writeFile(changed, bytes);
    const struct stat untouched = statOf(dir / "out/d07/f004.txt");
    const struct stat before = statOf(changed);
    options.skipUnchanged = true;
    options.overwriteNewer = true; // the rewritten file is newer than its entry
    ASSERT_TRUE(reader.extractAll(dir / "out", options, results));
    const auto reasons = reasonsOf(results);
    EXPECT_EQ(reasons.at("d07/f004.txt"), reason::keptUnchanged);
    EXPECT_EQ(reasons.at("d07/f003.txt"), reason::ok);
    const struct stat after = statOf(dir / "out/d07/f004.txt");
    EXPECT_EQ(after.st_ctime, untouched.st_ctime);
    EXPECT_EQ(after.st_mtime, untouched.st_mtime);
#if !defined(_WIN32) // mingw's stat has no inode numbers
    EXPECT_EQ(after.st_ino, untouched.st_ino);
    EXPECT_NE(statOf(changed).st_ino, before.st_ino);
#else
    (void)before;
#endif
    EXPECT_NE(readFile(changed), bytes);
}

// Progress: every call reports bytes that only grow, at least 64 KiB apart
// (but the last) and at most 4 MiB plus a chunk apart; stopping at the
// first, a middle or the last call leaves finished files whole and no
// partial one, and answers stopped.
TEST(Whole, ProgressAndStopsOfAnExtraction) {
    TempDir dir;
    pythonZip(dir / "p.zip", R"(
import random
random.seed(1)
with zipfile.ZipFile(out, 'w') as z:
    for i in range(40):
        z.writestr('f%02d.bin' % i, random.randbytes(300000), zipfile.ZIP_DEFLATED)
)");
    reRuvOzoz reader(dir / "p.zip");
    Recorder all;
    reader.setProgress(&all);
    deviva::ExtractOptions options;
    options.threads = 4;
    std::vector<deviva::EntryResult> results;
    ASSERT_TRUE(reader.extractAll(dir / "all", options, results));
    ASSERT_GE(all.calls.size(), 3u);
    EXPECT_EQ(all.calls.back().bytesDone, all.calls.back().bytesTotal);
    EXPECT_EQ(all.calls.back().entriesDone, 40u);
    for (std::size_t i = 1; i < all.calls.size(); ++i) {
        const std::uint64_t step = all.calls[i].bytesDone - all.calls[i - 1].bytesDone;
        if (i + 1 < all.calls.size()) {
            EXPECT_GE(step, 64u * 1024) << i;
        }
        EXPECT_LE(step, 4u * 1024 * 1024 + 4 * 256 * 1024) << i;
    }
    for (const double stopAt : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(stopAt);
        Recorder stopping(stopAt);
        reader.setProgress(&stopping);
        const std::string out = dir / ("stop" + std::to_string(stopAt));
        EXPECT_FALSE(reader.extractAll(out, options, results));
        EXPECT_EQ(reader.lastReason(), reason::stopped);
        for (const deviva::EntryResult& r : results) {
            if (r.reason == reason::ok) {
                EXPECT_TRUE(readFile(out + "/" + r.name) == readFile(dir / ("all/" + r.name)));
            } else {
                EXPECT_EQ(r.reason, reason::stopped);
                EXPECT_FALSE(exists(out + "/" + r.name)) << r.name;
            }
        }
        if (exists(out)) {
            for (const std::string& line : linesOf(listTree(out)))
                EXPECT_EQ(line.find(".deviva-"), std::string::npos) << line;
        }
    }
    reader.setProgress(nullptr);
}

#if !defined(_WIN32)
// A parallel extraction killed at any moment leaves, at every final name, the
// whole entry or nothing (temporary files may stay: they never have a final
// name).
TEST(Whole, KilledAtAnyMomentLeavesNoPartialFile) {
    TempDir dir;
    pythonZip(dir / "k.zip", R"(
import random
random.seed(2)
with zipfile.ZipFile(out, 'w') as z:
    for i in range(24):
        z.writestr('d%d/f%02d.bin' % (i % 3, i), random.randbytes(2000000), zipfile.ZIP_DEFLATED)
)");
    std::map<std::string, std::string> expected;
    {
        reRuvOzoz reader(dir / "k.zip");
        for (const std::string& name : reader) {
            std::string bytes;
            ASSERT_TRUE(reader.readToMemory(name, 1 << 22, bytes));
            expected[name] = bytes;
        }
    }
    for (const int delay : {2, 9, 25, 60, 140}) {
        SCOPED_TRACE(delay);
        const std::string out = dir / ("k" + std::to_string(delay));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            reRuvOzoz reader(dir / "k.zip");
            deviva::ExtractOptions options;
            options.threads = 8;
            std::vector<deviva::EntryResult> results;
            ::_exit(reader.extractAll(out, options, results) ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (const auto& [name, bytes] : expected)
            if (exists(out + "/" + name)) {
                EXPECT_TRUE(readFile(out + "/" + name) == bytes) << name << " is partial";
            }
    }
}
#endif

// filesToZip: the same bytes on 2 and 8 threads, one thread's as copyToZip
// gives them file by file, and each file's answer as copyToZip's.
TEST(Pack, SameBytesOnEveryCountOfTwoOrMore) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 60; ++i) {
        const std::string path = dir / ("src" + std::to_string(i));
        writeFile(path, i % 7 == 0 ? pseudoRandom(300000, i) : std::string(i * 997, 'a' + i % 26));
        files.push_back({path, "file" + std::to_string(i) + ".bin"});
    }
    writeFile(dir / "large", pseudoRandom(6 << 20, 99)); // deflated in blocks
    files.push_back({dir / "large", ""});
    files.push_back({dir / "missing", "missing"});
    files.push_back({dir.path(), "a folder"});
    std::map<std::uint64_t, std::string> bytes;
    for (const std::uint64_t threads : {1, 2, 8}) {
        const std::string zip = dir / ("p" + std::to_string(threads) + ".zip");
        {
            duVovOrara writer(zip);
            writer.setThreads(threads);
            std::vector<deviva::EntryResult> results;
            EXPECT_FALSE(writer.filesToZip(files, results));
            ASSERT_EQ(results.size(), files.size());
            EXPECT_EQ(results[60].reason, reason::ok);
            EXPECT_EQ(results[60].name, "large");
            EXPECT_EQ(results[61].reason, reason::sourceMissing);
            EXPECT_EQ(results[62].reason, reason::sourceNotRegular);
            EXPECT_EQ(writer.lastReason(), reason::sourceMissing);
            ASSERT_TRUE(writer.close());
        }
        bytes[threads] = readFile(zip);
        EXPECT_TRUE(unzipAccepts(zip));
    }
    EXPECT_TRUE(bytes[2] == bytes[8]);
    const std::string one = dir / "one.zip";
    {
        duVovOrara writer(one);
        for (std::size_t i = 0; i < files.size() - 2; ++i)
            ASSERT_TRUE(writer.copyToZip(files[i].first, files[i].second));
    }
    EXPECT_TRUE(bytes[1] == readFile(one));
    // A stop abandons the archive: the file at the path stays as it was.
    const std::string kept = readFile(one);
    {
        duVovOrara writer(one, duVovOrara::addInZip);
        writer.setThreads(4);
        Recorder stopping(0.5);
        writer.setProgress(&stopping);
        std::vector<deviva::EntryResult> results;
        EXPECT_FALSE(writer.filesToZip(files, results));
        EXPECT_EQ(writer.lastReason(), reason::stopped);
        EXPECT_FALSE(writer.is_open());
    }
    EXPECT_TRUE(readFile(one) == kept);
}

} // namespace
