// The writer's transaction: an archive is written into a temporary file beside
// it and renamed over it at close(), so the file at the archive's path is
// always the old archive or the whole new one. Checked against python's
// zipfile and `unzip -t`: after abandon(), while readers hold the archive open,
// and (on POSIX) through links, modes and owners, a process killed at any
// moment, a disk that fills up at every stage, and the flushes around the
// rename as strace sees them.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/testing.h"

#if !defined(_WIN32)
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;

namespace {

// An entry's name and the file holding the bytes it must read back as.
using Expected = std::vector<std::pair<std::string, std::string>>;

// What python's zipfile finds in archive: "ok" when every expected entry reads
// back as its file's bytes (with exact, when the archive holds no other name),
// otherwise what differs.
std::string pythonCheck(const std::string& archive, const Expected& entries, bool exact = true) {
    std::string command = std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(R"(
import sys, zipfile
try:
    z = zipfile.ZipFile(sys.argv[1])
    want = dict(a.split('=', 1) for a in sys.argv[3:])
    names = sorted(z.namelist())
    if sys.argv[2] == 'exact' and names != sorted(want):
        print('names', names)
    elif any(z.read(n) != open(p, 'rb').read() for n, p in want.items()):
        print('bytes differ')
    else:
        print('ok')
except Exception as e:
    print('unreadable:', e)
)") + " " + quote(archive) +
                          (exact ? " exact" : " has");
    for (const auto& [name, file] : entries)
        command += " " + quote(name + "=" + file);
    std::string answer = output(command);
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

bool unzipAccepts(const std::string& archive) {
    return run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(archive) + " >/dev/null 2>&1") ==
           0;
}

// A directory holding the sources (src/) and a directory for the archive
// alone (work/), so that a temporary file left there shows in its listing.
struct Fixture {
    TempDir root;
    std::string src = root / "src";
    std::string work = root / "work";
    std::string zip = work + "/a.zip";
    Expected old;

    Fixture() {
        makeDir(src, 0777);
        makeDir(work, 0777);
    }
    std::string source(const std::string& name, const std::string& bytes) {
        writeFile(src + "/" + name, bytes);
        return src + "/" + name;
    }
    // An archive at zip made by python: a text entry and a stored binary one.
    void makeOld(std::size_t binarySize = 300000) {
        old = {{"old.txt", source("old.txt", std::string(5000, 'o') + "ld\n")},
               {"old.bin", source("old.bin", pseudoRandom(binarySize, 11))}};
        pythonZip(zip, "with zipfile.ZipFile(out, 'w') as z:\n"
                       "    z.write(" +
                           pythonString(old[0].second) +
                           ", 'old.txt', zipfile.ZIP_DEFLATED)\n"
                           "    z.write(" +
                           pythonString(old[1].second) + ", 'old.bin')\n");
    }
    static std::string pythonString(const std::string& text) {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\\' || c == '\'' ? std::string("\\") + c : std::string(1, c);
        return quoted + "'";
    }
};

// abandon() in every mode leaves the file at the path as it was (or absent)
// and no temporary file, also once the writer is destroyed; it answers false
// for a closed writer. A writer moved before it finishes commits through its
// new owner: moves carry the temporary file.
TEST(Commit, AbandonLeavesTheFileAsItWasAndMovesCarryTheTransaction) {
    const struct {
        const char* what;
        duVovOrara::append_status mode;
        bool existing;
    } cases[] = {
        {"create over an archive", duVovOrara::create, true},
        {"create onto nothing", duVovOrara::create, false},
        {"createAfter", duVovOrara::createAfter, true},
        {"addInZip", duVovOrara::addInZip, true},
    };
    for (const auto& c : cases) {
        for (bool moved : {false, true}) {
            Fixture f;
            if (c.existing)
                f.makeOld();
            const std::string before = readFile(f.zip);
            const std::string added = f.source("new.bin", pseudoRandom(200000, 5));
            const std::string what = std::string(c.what) + (moved ? ", moved" : "");
            std::vector<duVovOrara> writers;
            {
                duVovOrara writer(f.zip, c.mode);
                ASSERT_TRUE(writer.is_open()) << what;
                ASSERT_TRUE(writer.copyToZip(added, "new.bin")) << what;
                ASSERT_TRUE(writer.stringToZip("text", "new.txt")) << what;
                if (moved) {
                    writers.push_back(std::move(writer));
                    EXPECT_FALSE(writer.abandon()) << what << ": the moved-from writer";
                } else {
                    EXPECT_TRUE(writer.abandon()) << what;
                    EXPECT_FALSE(writer.is_open()) << what;
                    EXPECT_FALSE(writer.abandon()) << what;
                    EXPECT_FALSE(writer.close()) << what;
                }
                if (moved)
                    EXPECT_NE(listTree(f.work).find(".deviva-"), std::string::npos) << what;
                else
                    EXPECT_EQ(listTree(f.work), c.existing ? "a.zip\n" : "") << what;
            }
            EXPECT_EQ(exists(f.zip), c.existing) << what;
            EXPECT_TRUE(readFile(f.zip) == before) << what;
            if (!moved) {
                EXPECT_EQ(listTree(f.work), c.existing ? "a.zip\n" : "") << what;
                continue;
            }
            writers.clear(); // the destructor finishes what the move carried
            EXPECT_EQ(listTree(f.work), "a.zip\n") << what;
            EXPECT_TRUE(unzipAccepts(f.zip)) << what;
            Expected wanted = {{"new.bin", added}, {"new.txt", f.source("new.txt", "text")}};
            if (c.mode == duVovOrara::addInZip)
                wanted.insert(wanted.end(), f.old.begin(), f.old.end());
            EXPECT_EQ(pythonCheck(f.zip, wanted), "ok") << what;
            if (c.mode == duVovOrara::createAfter) {
                EXPECT_TRUE(readFile(f.zip).compare(0, before.size(), before) == 0) << what;
            }
        }
    }
}

// A writer that cannot open (no archive to add to, a missing file for
// createAfter, a missing directory) leaves no temporary file and the file as
// it was.
TEST(Commit, AWriterThatCannotOpenLeavesNothing) {
    Fixture f;
    writeFile(f.zip, "no archive here");
    EXPECT_FALSE(duVovOrara(f.zip, duVovOrara::addInZip).is_open());
    EXPECT_FALSE(duVovOrara(f.work + "/missing.zip", duVovOrara::createAfter).is_open());
    EXPECT_FALSE(duVovOrara(f.work + "/missing.zip", duVovOrara::addInZip).is_open());
    EXPECT_FALSE(duVovOrara(f.work + "/no/such/dir.zip", duVovOrara::create).is_open());
    EXPECT_EQ(readFile(f.zip), "no archive here");
    EXPECT_EQ(listTree(f.work), "a.zip\n");
}

// A writer destroyed while an exception unwinds the stack abandons: the old
// archive stays byte for byte, in every mode; a writer that leaves its scope
// as usual commits.
TEST(Commit, WriterDestroyedByAnExceptionCommitsNothing) {
    for (const auto mode : {duVovOrara::create, duVovOrara::createAfter, duVovOrara::addInZip}) {
        SCOPED_TRACE(mode);
        Fixture f;
        f.makeOld();
        const std::string before = readFile(f.zip);
        try {
            duVovOrara writer(f.zip, mode);
            ASSERT_TRUE(writer.stringToZip("first", "first.txt"));
            throw std::runtime_error("the caller failed before its second entry");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(readFile(f.zip) == before);
        EXPECT_EQ(listTree(f.work), "a.zip\n");
        {
            duVovOrara writer(f.zip, mode);
            ASSERT_TRUE(writer.stringToZip("first", "first.txt"));
        }
        EXPECT_FALSE(readFile(f.zip) == before);
        EXPECT_TRUE(unzipAccepts(f.zip));
    }
}

// Two writers on one archive never both answer true while one's entries are
// lost: while one has it open, a second is refused (lockedByAnotherWriter),
// and writers racing in threads or processes that retry until they get in
// each leave their entry. A writer that takes no lock (python's zipfile
// appending in place) is caught at the commit: close() answers false
// (archiveChanged), and the other's archive stays.
TEST(Commit, TwoWritersNeverLoseAnUpdate) {
    Fixture f;
    f.makeOld();
    {
        duVovOrara first(f.zip, duVovOrara::addInZip);
        ASSERT_TRUE(first.is_open());
        for (const auto mode :
             {duVovOrara::create, duVovOrara::createAfter, duVovOrara::addInZip}) {
            duVovOrara second(f.zip, mode);
            EXPECT_FALSE(second.is_open()) << mode;
            EXPECT_EQ(second.lastReason(), doRaz::reason::lockedByAnotherWriter) << mode;
        }
        ASSERT_TRUE(first.stringToZip("1", "first.txt"));
        EXPECT_TRUE(first.close());
    }
    // One entry each, added by writers that retry while another has the
    // archive: the reason of the first answer that is not a success.
    const auto addOne = [&f](const std::string& name) {
        for (;;) {
            duVovOrara writer(f.zip, duVovOrara::addInZip);
            if (!writer.is_open()) {
                if (writer.lastReason() != doRaz::reason::lockedByAnotherWriter)
                    return writer.lastReason();
                std::this_thread::yield();
                continue;
            }
            if (!writer.stringToZip(name, name))
                return writer.lastReason();
            (void)writer.close();
            return writer.lastReason();
        }
    };
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i)
        names.push_back("thread" + std::to_string(i));
    std::vector<std::thread> threads;
    std::vector<doRaz::reason> answers(names.size(), doRaz::reason::closed);
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = addOne(names[i]); });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], doRaz::reason::ok) << names[i] << ": " << doRaz::describe(answers[i]);
#if !defined(_WIN32)
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        names.push_back("process" + std::to_string(i));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(addOne(names.back()) == doRaz::reason::ok ? 0 : 1);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
#endif
    Expected wanted = f.old;
    wanted.push_back({"first.txt", f.source("first.txt", "1")});
    for (const std::string& name : names)
        wanted.push_back({name, f.source(name, name)});
    EXPECT_EQ(pythonCheck(f.zip, wanted), "ok");

    // python appends in place while a writer has the archive open.
    duVovOrara late(f.zip, duVovOrara::addInZip);
    ASSERT_TRUE(late.stringToZip("late", "late.txt"));
    pythonZip(f.src + "/unused.zip",
              "zipfile.ZipFile(" + Fixture::pythonString(f.zip) + ", 'a').writestr('py.txt', 'p')");
    const std::string theirs = readFile(f.zip);
    EXPECT_FALSE(late.close());
    EXPECT_EQ(late.lastReason(), doRaz::reason::archiveChanged);
    EXPECT_TRUE(readFile(f.zip) == theirs);
    EXPECT_EQ(listTree(f.work), "a.zip\n");
}

// Readers see the archive as it was until close() renames the new one over
// it; a reader opened before keeps reading the old archive after the rename
// (on Windows too: readers share the file for deletion).
TEST(Commit, ReadersOpenedBeforeCloseReadTheOldArchive) {
    Fixture f;
    f.makeOld();
    const std::string before = readFile(f.zip);
    reRuvOzoz early(f.zip);
    ASSERT_TRUE(early.is_open());
    duVovOrara writer(f.zip, duVovOrara::addInZip);
    ASSERT_TRUE(writer.is_open());
    ASSERT_TRUE(writer.stringToZip(std::string(100000, 'n'), "new.txt"));
    {
        reRuvOzoz during(f.zip);
        EXPECT_EQ(during.size(), 2u);
        EXPECT_TRUE(readFile(f.zip) == before);
        ASSERT_TRUE(writer.close()) << "the rename over an archive a reader holds open";
    }
    EXPECT_EQ(early.size(), 2u);
    for (const auto& [name, file] : f.old) {
        std::string outPath;
        ASSERT_TRUE(early.copyFromZip(name, f.root / "out", true, true, true, outPath)) << name;
        EXPECT_TRUE(readFile(outPath) == readFile(file)) << name;
    }
    EXPECT_TRUE(early.close());
    EXPECT_EQ(reRuvOzoz(f.zip).size(), 3u);
    EXPECT_TRUE(unzipAccepts(f.zip));
    EXPECT_EQ(listTree(f.work), "a.zip\n");
}

#if !defined(_WIN32)

// The replaced archive keeps its owner and group and its permission bits
// without setuid, setgid or sticky, in every mode; a new archive gets 0666
// under the umask. (Run as root the owner is set; otherwise the owner part
// is skipped.)
TEST(Commit, ReplacedArchiveKeepsOwnerAndBitsWithoutPrivilege) {
    const mode_t savedMask = ::umask(022);
    for (auto mode : {duVovOrara::create, duVovOrara::createAfter, duVovOrara::addInZip}) {
        Fixture f;
        f.makeOld();
        ASSERT_EQ(::chmod(f.zip.c_str(), 07755), 0);
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(f.zip.c_str(), 65534, 65534), 0);
        }
        const std::string what = "mode " + std::to_string(mode);
        {
            duVovOrara writer(f.zip, mode);
            ASSERT_TRUE(writer.stringToZip("x", "x.txt")) << what;
            ASSERT_TRUE(writer.close()) << what;
        }
        const struct stat st = statOf(f.zip);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << what;
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u) << what;
            EXPECT_EQ(st.st_gid, 65534u) << what;
        }
        EXPECT_TRUE(unzipAccepts(f.zip)) << what;
    }
    Fixture f;
    {
        duVovOrara writer(f.zip);
        ASSERT_TRUE(writer.stringToZip("x", "x.txt"));
    }
    EXPECT_EQ(statOf(f.zip).st_mode & 07777, 0644u);
    ::umask(savedMask);
}

// A symbolic link at the path (a link to a link, a relative one, a dangling
// one) stays; its target is written beside and replaced. A hard link to the
// old archive keeps the old bytes.
TEST(Commit, LinksStayAndHardLinksKeepTheOldArchive) {
    Fixture f;
    f.makeOld();
    const std::string before = readFile(f.zip);
    const std::string linked = f.root / "links";
    makeDir(linked, 0777);
    ASSERT_EQ(::symlink("../work/a.zip", (linked + "/one.zip").c_str()), 0);
    ASSERT_EQ(::symlink("one.zip", (linked + "/two.zip").c_str()), 0);
    ASSERT_EQ(::symlink("../work/new.zip", (linked + "/dangling.zip").c_str()), 0);
    ASSERT_EQ(::link(f.zip.c_str(), (f.root / "hard.zip").c_str()), 0);
    const std::string text = f.source("t.txt", "through the links");
    {
        duVovOrara writer(linked + "/two.zip", duVovOrara::addInZip);
        ASSERT_TRUE(writer.copyToZip(text, "t.txt"));
        ASSERT_TRUE(writer.close());
    }
    {
        duVovOrara writer(linked + "/dangling.zip", duVovOrara::create);
        ASSERT_TRUE(writer.copyToZip(text, "t.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(output("readlink " + quote(linked + "/one.zip") + " " + quote(linked + "/two.zip") +
                     " " + quote(linked + "/dangling.zip")),
              "../work/a.zip\none.zip\n../work/new.zip\n");
    EXPECT_EQ(listTree(f.work), "a.zip\nnew.zip\n");
    Expected wanted = f.old;
    wanted.push_back({"t.txt", text});
    EXPECT_EQ(pythonCheck(f.zip, wanted), "ok");
    EXPECT_EQ(pythonCheck(f.work + "/new.zip", {{"t.txt", text}}), "ok");
    EXPECT_TRUE(readFile(f.root / "hard.zip") == before);
}

// A disk that fills up at every stage of a session adding to an archive (the
// copy, each entry, the central directory): whenever close() answered false
// the old archive is there byte for byte and no temporary file is left; when
// it answered true, the old entries and every entry whose call answered true
// read back whole.
// With removes, the session also removes the first old entry, so that the
// kept one moves.
void fullDiskAtEveryStage(bool removes) {
    Fixture f;
    f.makeOld();
    const std::string before = readFile(f.zip);
    const Expected added = {{"a.bin", f.source("a.bin", pseudoRandom(100000, 1))},
                            {"text.txt", f.source("text.txt", std::string(60000, 't'))},
                            {"b.bin", f.source("b.bin", pseudoRandom(150000, 2))}};
    if (removes)
        f.old.erase(f.old.begin());
    // Bit i: call i answered true (the three entries, then close()).
    const auto session = [&] {
        duVovOrara writer(f.zip, duVovOrara::addInZip);
        if (removes && !writer.removeEntry("old.txt"))
            return 16;
        int answers = writer.copyToZip(added[0].second, "a.bin") ? 1 : 0;
        answers |= writer.stringToZip(readFile(added[1].second), "text.txt") ? 2 : 0;
        answers |= writer.copyToZip(added[2].second, "b.bin") ? 4 : 0;
        return answers | (writer.close() ? 8 : 0);
    };
    ASSERT_EQ(withFileSizeLimit(RLIM_INFINITY, session), 15);
    const rlim_t size = readFile(f.zip).size(), old = before.size();
    writeFile(f.zip, before);

    int falseCloses = 0;
    for (rlim_t limit : {rlim_t{0}, rlim_t{1}, old / 2, old - 1, old, old + 1, old + 4096,
                         old + 100000, old + 100100, old + 200000, size - 1000, size - 100,
                         size - 22, size - 1, size, size + 4096}) {
        const std::string what = "limit " + std::to_string(limit) + " of " + std::to_string(size);
        const int answers = withFileSizeLimit(limit, session);
        ASSERT_GE(answers, 0) << what;
        EXPECT_EQ(listTree(f.work), "a.zip\n") << what << ": no temporary file left";
        if ((answers & 8) == 0) {
            ++falseCloses;
            EXPECT_LT(limit, size) << what;
            EXPECT_TRUE(readFile(f.zip) == before) << what;
            continue;
        }
        EXPECT_TRUE(limit >= size || answers != 15) << what << ": every call answered true";
        EXPECT_TRUE(unzipAccepts(f.zip) || answers != 15) << what;
        Expected wanted = f.old;
        for (int i = 0; i < 3; ++i)
            if ((answers & (1 << i)) != 0)
                wanted.push_back(added[static_cast<std::size_t>(i)]);
        EXPECT_EQ(pythonCheck(f.zip, wanted, false), "ok") << what;
        writeFile(f.zip, before);
    }
    EXPECT_GE(falseCloses, 10);
    std::cout << "[ faults   ] " << falseCloses << " of 16 sessions failed at close(), each "
              << "leaving the old archive\n";
}

TEST(Commit, FullDiskAtEveryStageKeepsTheOldArchive) {
    fullDiskAtEveryStage(false);
}

TEST(Commit, FullDiskAtEveryStageOfARemovalKeepsTheOldArchive) {
    fullDiskAtEveryStage(true);
}

// A session killed with SIGKILL at a spread of moments, from before its first
// byte to after close(): the archive at the path is the old one byte for byte
// or the whole new one, and at most the temporary file is left beside it.
// With removes, the session also removes the first old entry.
void killAtEveryMoment(duVovOrara::append_status mode, bool removes = false) {
    Fixture f;
    f.makeOld(4 * 1024 * 1024);
    const std::string before = readFile(f.zip);
    const std::string big = f.source("big.bin", pseudoRandom(6 * 1024 * 1024, 3));
    Expected complete = {{"big.bin", big}};
    if (mode == duVovOrara::addInZip)
        complete.insert(complete.end(), f.old.begin() + (removes ? 1 : 0), f.old.end());

    // Runs the session in a child, which then reports through a pipe and
    // waits; kills it after delay, or once it has reported when delay is
    // negative. The time the session took when not killed.
    const auto runAndKill = [&](std::chrono::microseconds delay) {
        int reported[2];
        EXPECT_EQ(::pipe(reported), 0);
        std::cout.flush();
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(reported[0]);
            {
                duVovOrara writer(f.zip, mode);
                const bool ok = (!removes || writer.removeEntry("old.txt")) &&
                                writer.copyToZip(big, "big.bin") && writer.close();
                const char answer = ok ? 'y' : 'n';
                if (::write(reported[1], &answer, 1) != 1)
                    ::_exit(1);
            }
            ::pause();
            ::_exit(0);
        }
        ::close(reported[1]);
        char answer = 0;
        if (delay.count() < 0) {
            EXPECT_EQ(::read(reported[0], &answer, 1), 1);
            EXPECT_EQ(answer, 'y');
        } else {
            std::this_thread::sleep_for(delay);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(reported[0]);
        return took;
    };
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        runAndKill(std::chrono::microseconds(-1)));
    ASSERT_EQ(pythonCheck(f.zip, complete), "ok");
    writeFile(f.zip, before);

    int oldFound = 0, newFound = 0, tempsLeft = 0;
    for (int moment = 0; moment <= 25; ++moment) {
        // 0 to 1.2 times the whole session, then once close() has answered.
        const auto delay = moment == 25 ? std::chrono::microseconds(-1) : whole * moment / 20;
        runAndKill(delay);
        const std::string what = "killed after " + std::to_string(delay.count()) + " us of " +
                                 std::to_string(whole.count());
        std::string temps = listTree(f.work);
        const std::size_t at = temps.find("a.zip\n");
        ASSERT_NE(at, std::string::npos) << what << ": the archive is gone";
        temps.erase(at, 6);
        if (!temps.empty()) {
            ++tempsLeft;
            EXPECT_EQ(temps.rfind(".deviva-", 0), 0u) << what << ": " << temps;
            EXPECT_EQ(temps.find('\n'), temps.size() - 1) << what << ": " << temps;
            std::remove((f.work + "/" + temps.substr(0, temps.size() - 1)).c_str());
        }
        if (readFile(f.zip) == before) {
            ++oldFound;
            continue;
        }
        ++newFound;
        EXPECT_TRUE(unzipAccepts(f.zip)) << what;
        EXPECT_EQ(pythonCheck(f.zip, complete), "ok") << what;
        writeFile(f.zip, before);
    }
    EXPECT_GE(oldFound, 1);
    EXPECT_GE(newFound, 1);
    std::cout << "[ kills    ] " << oldFound << " kills left the old archive, " << newFound
              << " the new one, " << tempsLeft << " a temporary file\n";
}

TEST(Commit, KilledWhileAddingLeavesTheOldArchiveOrTheWholeNewOne) {
    killAtEveryMoment(duVovOrara::addInZip);
}

TEST(Commit, KilledWhileRemovingLeavesTheOldArchiveOrTheWholeNewOne) {
    killAtEveryMoment(duVovOrara::addInZip, true);
}

TEST(Commit, KilledWhileCreatingOverAFileLeavesItOrTheWholeNewArchive) {
    killAtEveryMoment(duVovOrara::create);
}

// The flushes around the rename, as strace sees the system calls of a program
// adding to an archive: a replaced archive's data is flushed before the
// rename and its directory after it; a new archive that replaces nothing
// makes neither flush.
TEST(Commit, ReplacedArchiveIsFlushedBeforeTheRenameAndItsDirectoryAfter) {
    if (run("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no strace here (scripts/deps.sh installs it)";
    Fixture f;
    f.makeOld();
    const std::string text = f.source("t.txt", "traced");
    const struct {
        const char* mode;
        const char* archive;
        bool flushes;
    } cases[] = {
        {"addInZip", "a.zip", true}, {"create", "a.zip", true}, {"create", "new.zip", false}};
    for (const auto& c : cases) {
        const std::string archive = f.work + "/" + c.archive;
        const std::string log = f.root / "trace.log";
        // LeakSanitizer cannot work under ptrace: the sanitizer build's helper
        // runs without it.
        ASSERT_EQ(run("ASAN_OPTIONS=detect_leaks=0 strace -f -y -o " + quote(log) +
                      " -e trace=fdatasync,fsync,rename,renameat,renameat2 " +
                      DEVIVA_TEST_COMMIT_HELPER + " " + c.mode + " " + quote(archive) + " t.txt " +
                      quote(text)),
                  0)
            << c.mode << " " << c.archive;
        // The calls in order: 'd' a data flush of the temporary file, 'r' the
        // rename over the archive, 's' a flush of the archive's directory.
        std::string calls;
        std::string lines = readFile(log);
        for (std::size_t at = 0, end; at < lines.size(); at = end + 1) {
            end = lines.find('\n', at);
            if (end == std::string::npos)
                end = lines.size();
            const std::string line = lines.substr(at, end - at);
            if (line.find("fdatasync(") != std::string::npos &&
                line.find("/.deviva-") != std::string::npos &&
                line.find("= 0") != std::string::npos)
                calls += 'd';
            else if (line.find("rename") != std::string::npos &&
                     line.find("/.deviva-") != std::string::npos &&
                     line.find("\"" + archive + "\"") != std::string::npos &&
                     line.find("= 0") != std::string::npos)
                calls += 'r';
            else if (line.find("fsync(") != std::string::npos &&
                     line.find("<" + f.work + ">") != std::string::npos)
                calls += 's';
        }
        EXPECT_EQ(calls, c.flushes ? "drs" : "r") << c.mode << " " << c.archive << ":\n" << lines;
        EXPECT_EQ(pythonCheck(archive, {{"t.txt", text}}, false), "ok");
    }
}

#endif

} // namespace
