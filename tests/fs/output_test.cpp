// The output directory of extraction: opened without following links below
// destDir, what is at a name read without following one, and the rename that
// replaces nothing.
#include "fs/output.h"

#include <gtest/gtest.h>

#include "support/testing.h"

using namespace deviva;
using namespace testing_support;

namespace {

// Removes what a test made through the host's shell, before the TempDir
// holding it goes: under wine, its removal of a host link does not end.
struct HostCleanup {
    std::string dir;
    ~HostCleanup() { run("rm -rf " + quote(dir) + "/*"); }
};

TEST(OpenOutputDirectory, WalksRealDirectoriesOnlyAndMakesMissingOnes) {
    TempDir dir;
    const HostCleanup cleanup{dir.path()};
    ASSERT_EQ(run("cd " + quote(dir.path()) +
                  " && mkdir -p d/a/b outside && touch d/file && ln -s ../outside d/link"),
              0);
    const std::string dest = dir / "d";
    const struct {
        const char* subDir;
        bool create, opened;
        const char* made; // a directory that exists afterwards, when opened
    } cases[] = {
        {"", false, true, "d"},
        {"a/b/", false, true, "d/a/b"},
        {"a//b/", false, true, "d/a/b"},
        {"a/new/", false, false, ""},
        {"a/new/deeper/", true, true, "d/a/new/deeper"},
        {"file/", true, false, ""},
        {"file/x/", true, false, ""},
        {"link/", true, false, ""},
        {"link/x/", true, false, ""},
    };
    for (const auto& c : cases) {
        OutputDirectory out;
        EXPECT_EQ(openOutputDirectory(dest, c.subDir, c.create, out), c.opened) << c.subDir;
        if (c.opened) {
            EXPECT_TRUE(exists(dir / c.made)) << c.subDir;
        }
    }
    EXPECT_EQ(listTree(dir / "outside"), "");
    EXPECT_FALSE(exists(dir / "d/a/new/x"));

    // A missing destDir is made with its parents when create is set.
    OutputDirectory made;
    EXPECT_TRUE(openOutputDirectory(dir / "p/q", "r/", true, made));
    EXPECT_TRUE(exists(dir / "p/q/r"));
    OutputDirectory none;
    EXPECT_FALSE(openOutputDirectory(dir / "s/t", "", false, none));
    EXPECT_FALSE(exists(dir / "s"));
}

TEST(MoveIntoPlace, ReplacesOnlyWhenAsked) {
    TempDir dir;
    const HostCleanup cleanup{dir.path()};
    OutputDirectory out;
    ASSERT_TRUE(openOutputDirectory(dir.path(), "", false, out));
    const struct {
        const char* what;
        const char* setup; // makes "target" (or nothing)
        bool replace, moved;
    } cases[] = {
        {"nothing there", "true", false, true},
        {"a file", "echo old >target", false, false},
        {"a file, replaced", "echo old >target", true, true},
        {"a directory", "mkdir target", false, false},
#if !defined(_WIN32)
        {"a link to a file", "echo old >other && ln -s other target", false, false},
        {"a dangling link", "ln -s missing target", false, false},
#endif
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run("cd " + quote(dir.path()) + " && rm -rf ./* && " + c.setup), 0) << c.what;
        const std::string before = listTree(dir.path());
        writeFile(dir / ".deviva-0123456789", "new");
        EXPECT_EQ(moveIntoPlace(out, ".deviva-0123456789", "target", c.replace), c.moved) << c.what;
        if (c.moved) {
            EXPECT_EQ(readFile(dir / "target"), "new") << c.what;
            EXPECT_FALSE(exists(dir / ".deviva-0123456789")) << c.what;
        } else {
            // What was there stays; the temporary file is the caller's to remove.
            EXPECT_TRUE(removeFileIn(out, ".deviva-0123456789")) << c.what;
            EXPECT_EQ(listTree(dir.path()), before) << c.what;
        }
    }
    EXPECT_FALSE(exists(dir / "missing"));
}

TEST(ReadTargetStatus, TellsRegularFilesFromEverythingElse) {
    TempDir dir;
    const HostCleanup cleanup{dir.path()};
    ASSERT_EQ(run("cd " + quote(dir.path()) +
                  " && echo x >plain && mkdir folder && ln -s plain link && ln -s gone dangling"),
              0);
    OutputDirectory out;
    ASSERT_TRUE(openOutputDirectory(dir.path(), "", false, out));
    const struct {
        const char* name;
        bool exists, regular;
    } cases[] = {
        {"plain", true, true},
        {"folder", true, false},
        {"missing", false, false},
#if !defined(_WIN32)
        // wine shows a host's link to a file as that file.
        {"link", true, false},
        {"dangling", true, false},
#endif
    };
    for (const auto& c : cases) {
        const TargetStatus status = readTargetStatus(out, c.name);
        EXPECT_EQ(status.exists, c.exists) << c.name;
        EXPECT_EQ(status.regular, c.regular) << c.name;
    }
#if !defined(_WIN32)
    ASSERT_EQ(::chmod((dir / "plain").c_str(), 04751), 0);
    EXPECT_EQ(readTargetStatus(out, "plain").bits, 0751u);
#endif
}

} // namespace
