// fileNameOf and createDirectories: names from paths, and directory walks.
#include "fs/output.h"
#include "fs/paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/testing.h"

using namespace deviva;
using namespace testing_support;

namespace {

TEST(FileNameOf, TakesTheFinalComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\data\\report.txt", "report.txt"},
        {"sub/x.bin", "x.bin"},
        {"dir/sub/", ""},
        {"dir\\sub\\", ""},
        {"C:f.bin", "f.bin"},
        {"x.tar.gz", "x.tar.gz"},
        {"name", "name"},
        {"a/b\\c.txt", "c.txt"},
        {"a\\b/c.txt", "c.txt"},
        {"/abs/file", "file"},
        {"", ""},
        {"C:", ""},
        {"1:x", "1:x"}, // not a drive letter
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(fileNameOf(path), name) << path;
}

TEST(FileNameOf, KeepsLongNamesWhole) {
    const std::string name(1000, 'n');
    EXPECT_EQ(fileNameOf("dir/" + std::string(600, 'd') + "/" + name), name);
}

// Every directory of the tree below a root, as a sorted listing.
std::string treeAfter(const TempDir& dir, const std::string& relative) {
    EXPECT_TRUE(createDirectories(dir.path() + "/" + relative));
    return listTree(dir.path());
}

TEST(CreateDirectories, CreatesEveryLeadingComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"out/a/b/f.txt", "out/\nout/a/\nout/a/b/\n"},
        {"out\\a\\b\\f.txt", "out/\nout/a/\nout/a/b/\n"},
        {"out/a\\b/f.txt", "out/\nout/a/\nout/a/b/\n"},
        {"out//a///f.txt", "out/\nout/a/\n"},
        {"out/a/", "out/\n"}, // the last component is a file name, even before a separator
        {"f.txt", ""},
    };
    for (const auto& [path, tree] : cases) {
        TempDir dir;
        EXPECT_EQ(treeAfter(dir, path), tree) << path;
    }
}

TEST(CreateDirectories, LeavesExistingDirectoriesAlone) {
    TempDir dir;
    ASSERT_EQ(makeDir(dir / "out", 0700), 0);
    writeFile(dir / "out/keep", "x");
    EXPECT_EQ(treeAfter(dir, "out/a/f"), "out/\nout/a/\nout/keep\n");
#if defined(_WIN32)
    // Windows keeps no mode bits: a writable directory shows 0777.
    EXPECT_EQ(statOf(dir / "out").st_mode & 0777, 0777u);
#else
    EXPECT_EQ(statOf(dir / "out").st_mode & 0777, 0700u);
#endif
    EXPECT_EQ(treeAfter(dir, "out/a/f"), "out/\nout/a/\nout/keep\n");
}

TEST(CreateDirectories, KeepsTheLeadingSeparatorOfAnAbsolutePath) {
    TempDir dir; // an absolute path
    ASSERT_EQ(dir.path()[0], '/');
    EXPECT_TRUE(createDirectories(dir.path() + "/x/y/f"));
    EXPECT_TRUE(exists(dir / "x/y"));
    EXPECT_FALSE(exists(dir / "x/y/f"));
}

TEST(CreateDirectories, HandlesPathsLongerThanMaxPath) {
    TempDir dir;
    std::string relative;
    for (int i = 0; i < 12; ++i)
        relative += std::string(40, static_cast<char>('a' + i)) + "/";
    ASSERT_GT(relative.size() + dir.path().size(), 400u);
    EXPECT_TRUE(createDirectories(dir.path() + "/" + relative + "f"));
    // Past MAX_PATH (260) on Windows too (wine takes such paths even without
    // the "\\?\" prefix, so this shows that they work, not that the prefix was
    // used). Checked on the host, as wine's ANSI calls stop at MAX_PATH.
    EXPECT_EQ(run("test -d " + quote(dir.path() + "/" + relative)), 0);
}

TEST(CreateDirectories, IgnoresFailuresOnTheWay) {
    TempDir dir;
    writeFile(dir / "file", "x"); // a file where a directory would go
    EXPECT_TRUE(createDirectories(dir / "file/sub/f"));
    EXPECT_EQ(readFile(dir / "file"), "x");
}

TEST(ToNativeSeparators, TurnsBackslashesIntoSlashes) {
#if defined(_WIN32)
    // A backslash is Windows' own separator: names stay as they are.
    EXPECT_EQ(toNativeSeparators("dir\\y.bin"), "dir\\y.bin");
    EXPECT_EQ(toNativeSeparators("a/b\\c\\"), "a/b\\c\\");
#else
    EXPECT_EQ(toNativeSeparators("dir\\y.bin"), "dir/y.bin");
    EXPECT_EQ(toNativeSeparators("a/b\\c\\"), "a/b/c/");
#endif
}

} // namespace
