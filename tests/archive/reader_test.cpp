// Opening and listing archives made by independent producers.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/testing.h"

using namespace testing_support;

namespace {

// Copies the names out through begin() and end(), so one comparison checks their order, their
// repeats and their number at once.
std::vector<std::string> listed(reRuvOzoz& reader) {
    return std::vector<std::string>(reader.begin(), reader.end());
}

// Six writes must give six names: the repeated "a/x.txt" counts twice, the folder keeps its slash
// and the backslash is not turned into one.
TEST(ReaderListing, ListsEveryStoredNameInArchiveOrder) {
    TempDir dir;
    const std::string zip = dir / "a.zip";
    pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('a/', '')
    z.writestr('a/x.txt', 'x')
    z.writestr('b.txt', 'b', zipfile.ZIP_DEFLATED)
    z.writestr('a/x.txt', 'again')
    z.writestr('dir\\y.bin', 'y')
    z.writestr('Caf\u00e9.txt', 'utf8')
)");
    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    EXPECT_EQ(reader.size(), 6u);
    EXPECT_EQ(listed(reader), (std::vector<std::string>{"a/", "a/x.txt", "b.txt", "a/x.txt",
                                                        "dir\\y.bin", "Caf\xc3\xa9.txt"}));
}

// Names of 259, 300 and 5000 bytes are too long for a 256-byte buffer. The short name after them
// shows that the listing goes on at the right place.
TEST(ReaderListing, ListsLongNamesWhole) {
    TempDir dir;
    const std::string zip = dir / "long.zip";
    pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('d/' + 'n' * 257, '259')
    z.writestr('m' * 300, '300')
    z.writestr('k' * 5000, 'long')
    z.writestr('short', 's')
)");
    reRuvOzoz reader(zip);
    EXPECT_EQ(listed(reader),
              (std::vector<std::string>{"d/" + std::string(257, 'n'), std::string(300, 'm'),
                                        std::string(5000, 'k'), "short"}));
}

TEST(ReaderListing, ReadsArchivesOfInfoZip) {
    TempDir dir;
    // The cd makes the stored names relative to src. Recursion (-r) stores the folder "sub/" as an
    // entry of its own, ahead of its file.
    ASSERT_EQ(run("mkdir -p " + dir.path() + "/src/sub && cd " + dir.path() +
                  "/src && echo one > one.txt && echo two > sub/two.txt && " + DEVIVA_TEST_ZIP +
                  " -qr ../z.zip one.txt sub"),
              0);
    reRuvOzoz reader(dir / "z.zip");
    EXPECT_EQ(listed(reader), (std::vector<std::string>{"one.txt", "sub/", "sub/two.txt"}));
}

// The iterators hand out references into the reader's own list, so an assignment shows at the next
// begin(). Lookup still goes by the stored name: "x.txt" is found and "renamed" is not.
TEST(ReaderListing, NamesThroughIteratorsCanChangeWithoutTouchingTheArchive) {
    TempDir dir;
    const std::string zip = dir / "a.zip";
    pythonZip(zip, "zipfile.ZipFile(out, 'w').writestr('x.txt', 'x')");
    reRuvOzoz reader(zip);
    *reader.begin() = "renamed";
    EXPECT_EQ(*reader.begin(), "renamed");
    std::string outPath;
    EXPECT_TRUE(reader.copyFromZip("x.txt", dir.path(), true, false, false, outPath));
    EXPECT_FALSE(reader.copyFromZip("renamed", dir.path(), true, false, false, outPath));
}

TEST(ReaderOpen, UnopenableFilesGiveAClosedReader) {
    TempDir dir;
    writeFile(dir / "text.zip", "this is not an archive");
    writeFile(dir / "empty", "");
    // A missing file, a text, an empty file and a folder (".") must all look the same: no entries,
    // a close() that answers false, and a path() that still gives what was asked for.
    for (const char* name : {"missing.zip", "text.zip", "empty", "."}) {
        reRuvOzoz reader(dir / name);
        EXPECT_FALSE(reader.is_open()) << name;
        EXPECT_EQ(reader.size(), 0u) << name;
        EXPECT_TRUE(reader.begin() == reader.end()) << name;
        EXPECT_FALSE(reader.close()) << name;
        EXPECT_EQ(reader.path(), dir / name);
    }
}

// The bare end record (python's archive of no entries, what removing the
// last entry leaves) is an archive, complete and empty; so is one whose end
// record carries a comment.
TEST(ReaderOpen, ArchiveOfNoEntriesOpensEmpty) {
    TempDir dir;
    pythonZip(dir / "none.zip", "zipfile.ZipFile(out, 'w').close()");
    // 22 bytes is the end record with a comment length of 0, which proves that the fixture holds
    // nothing else.
    ASSERT_EQ(readFile(dir / "none.zip").size(), 22u);
    pythonZip(dir / "commented.zip", R"(
with zipfile.ZipFile(out, 'w') as z:
    z.comment = b'nothing here'
)");
    for (const char* name : {"none.zip", "commented.zip"}) {
        reRuvOzoz reader(dir / name);
        EXPECT_TRUE(reader.is_open()) << name;
        EXPECT_EQ(reader.size(), 0u) << name;
        EXPECT_TRUE(reader.isComplete()) << name;
        EXPECT_TRUE(reader.begin() == reader.end()) << name;
        // With no entries, position 0 is already past the end.
        reRuvOzoz::EntryInfo info;
        EXPECT_FALSE(reader.entryAt(0, info)) << name;
        EXPECT_EQ(reader.lastReason(), doRaz::reason::noSuchEntry) << name;
        EXPECT_TRUE(reader.close()) << name;
    }
}

TEST(ReaderOpen, ArchiveAfterOtherBytesIsFound) {
    TempDir dir;
    pythonZip(dir / "a.zip", "zipfile.ZipFile(out, 'w').writestr('x', 'x')");
    // The offsets stored in a.zip know nothing of the 1000 bytes now before it, so the reader has
    // to allow for that shift to find the entry.
    writeFile(dir / "sfx.zip", std::string(1000, '\x7f') + readFile(dir / "a.zip"));
    reRuvOzoz reader(dir / "sfx.zip");
    EXPECT_TRUE(reader.is_open());
    EXPECT_EQ(listed(reader), std::vector<std::string>{"x"});
}

} // namespace
