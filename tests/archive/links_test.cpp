// copyFromZip and links: no symbolic link below destDir is followed, whether a
// directory on the way or the output file itself; destDir itself may be one.
// The links are made by the host's shell, so that under wine a host link
// below destDir is refused as well.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/testing.h"

using namespace testing_support;

namespace {

// Every name below dir with its type, mode, size, time and link target, and
// the checksum of every regular file: what changed shows as a difference.
// Links are listed, never followed.
std::string snapshot(const std::string& dir) {
    return output("test -d " + quote(dir) + " || exit 0; cd " + quote(dir) +
                  " && find . -printf '%p %y %m %s %T@ %l\\n' | LC_ALL=C sort"
                  " && find . -type f -exec md5sum {} + | LC_ALL=C sort");
}

// Removes what a case made through the host's shell, before the TempDir
// holding it goes: under wine, its removal of a host link does not end.
struct HostCleanup {
    std::string dir;
    ~HostCleanup() { run("rm -rf " + quote(dir) + "/*"); }
};

struct LinkCase {
    const char* what;
    const char* setup; // run in the case's own directory; dest is destDir
    const char* entry;
    bool done;
    const char* written; // where the entry's bytes land, when done
    // A link to a file at the output path: wine shows a host's link to a file
    // as that file (no reparse point), so under wine only "nothing changed
    // outside" is checked.
    bool fileLink = false;
};

const LinkCase linkCases[] = {
    {"a directory link below destDir to outside",
     "mkdir -p dest outside && ln -s ../outside dest/link", "link/evil.txt", false, ""},
    {"a link to a directory inside destDir", "mkdir -p dest/real && ln -s real dest/alias",
     "alias/evil.txt", false, ""},
    {"a link in the middle of a deep path",
     "mkdir -p dest/a/b outside/c/d && ln -s ../../../outside dest/a/b/link",
     "a/b/link/c/d/evil.txt", false, ""},
    {"a dangling directory link", "mkdir -p dest && ln -s ../nowhere dest/gone", "gone/evil.txt",
     false, ""},
    {"a link at the output file to a file outside",
     "mkdir -p dest outside && echo victim >outside/victim.txt && "
     "ln -s ../outside/victim.txt dest/evil.txt",
     "evil.txt", false, "", true},
    {"a link at the output file to a 4755 file",
     "mkdir -p dest outside && printf tool >outside/tool && chmod 4755 outside/tool && "
     "ln -s ../outside/tool dest/tool",
     "tool", false, "", true},
    {"a dangling link at the output file", "mkdir -p dest && ln -s ../planted.txt dest/evil.txt",
     "evil.txt", false, "", true},
    {"destDir itself a link", "mkdir -p real-dest/sub && ln -s real-dest dest", "sub/ok.txt", true,
     "real-dest/sub/ok.txt"},
    {"a link elsewhere in destDir", "mkdir -p dest/a outside && ln -s ../outside dest/link",
     "a/ok.txt", true, "dest/a/ok.txt"},
    {"a deep path of real directories", "mkdir -p dest/x/y/z", "x/y/z/ok.txt", true,
     "dest/x/y/z/ok.txt"},
};

class Links : public ::testing::Test {
  protected:
    TempDir fixtures;
    std::string zip = fixtures / "links.zip";

    void SetUp() override {
        pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    for name in ['link/evil.txt', 'alias/evil.txt', 'a/b/link/c/d/evil.txt', 'gone/evil.txt',
                 'evil.txt', 'tool', 'sub/ok.txt', 'a/ok.txt', 'x/y/z/ok.txt']:
        z.writestr(zipfile.ZipInfo(name, (2010, 6, 15, 12, 0, 0)), b'payload')
)");
    }

    // Runs every case in a fresh directory, extracting into destDirOf(its
    // directory) from the working directory cwdOf(its directory).
    void runCases(const std::function<std::string(const std::string&)>& destDirOf,
                  const std::function<std::string(const std::string&)>& cwdOf) {
        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        for (const LinkCase& c : linkCases) {
            TempDir dir;
            const HostCleanup cleanup{dir.path()};
            ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + c.setup), 0) << c.what;
            const std::string before = snapshot(dir.path());
            const std::string outsideBefore = snapshot(dir / "outside");
            std::string outPath;
            bool done = false;
            {
                const WorkingDirectory cwd(cwdOf(dir.path()));
                done =
                    reader.copyFromZip(c.entry, destDirOf(dir.path()), true, true, true, outPath);
            }
#if defined(_WIN32)
            if (c.fileLink) {
                EXPECT_EQ(snapshot(dir / "outside"), outsideBefore) << c.what;
                EXPECT_FALSE(exists(dir / "planted.txt")) << c.what;
                continue;
            }
#endif
            EXPECT_EQ(done, c.done) << c.what;
            EXPECT_FALSE(outPath.empty()) << c.what;
            if (c.done) {
                EXPECT_EQ(readFile(dir / c.written), "payload") << c.what;
                EXPECT_EQ(snapshot(dir / "outside"), outsideBefore) << c.what;
            } else {
                // Nothing written, created or changed anywhere: outside, in
                // destDir, or at a link's target.
                EXPECT_EQ(snapshot(dir.path()), before) << c.what;
            }
        }
    }
};

TEST_F(Links, NoLinkBelowDestDirIsFollowed) {
    runCases([](const std::string& dir) { return dir + "/dest"; },
             [](const std::string& dir) { return dir; });
}

// An empty destDir is the working directory, walked the same way.
TEST_F(Links, EmptyDestDirIsWalkedTheSameWay) {
    runCases([](const std::string&) { return std::string(); },
             [](const std::string& dir) { return dir + "/dest"; });
}

// A link made below destDir after an extraction into the same directory is
// refused too: nothing is remembered from one call to the next.
TEST_F(Links, LinkPlantedBetweenCallsIsRefused) {
    TempDir dir;
    const HostCleanup cleanup{dir.path()};
    const std::string dest = dir / "dest";
    reRuvOzoz reader(zip);
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("link/evil.txt", dest, true, true, true, outPath));
    EXPECT_EQ(readFile(dest + "/link/evil.txt"), "payload");
    ASSERT_EQ(run("cd " + quote(dir.path()) +
                  " && mkdir outside && rm -r dest/link && ln -s ../outside dest/link"),
              0);
    const std::string before = snapshot(dir.path());
    EXPECT_FALSE(reader.copyFromZip("link/evil.txt", dest, true, true, true, outPath));
    EXPECT_EQ(snapshot(dir.path()), before);
}

} // namespace
