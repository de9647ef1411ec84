// Open and closed states, ownership of handles, copies and assignment.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

#include "support/testing.h"

using namespace testing_support;

namespace {

// Checks the life cycle of the archive objects: when they are open, who holds the file, and what
// copying, assigning, moving and destroying leave behind. Before each test, python writes two
// small archives, one with entries one and two and the other with a single entry, so that a
// listing tells which archive an object holds. Many tests count the process's open descriptors
// first, put the objects in an inner scope, and count again after it: an equal count means nothing
// leaked. Readers and writers go through the same steps, since both are used through the base
// doRaz.
class Lifecycle : public ::testing::Test {
  protected:
    // Declared before the two paths because their initializers use it; members are initialized in
    // declaration order.
    TempDir dir;
    std::string zip = dir / "a.zip";
    std::string other = dir / "b.zip";
    void SetUp() override {
        pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('one', '1')
    z.writestr('two', '22')
)");
        pythonZip(other, "zipfile.ZipFile(out, 'w').writestr('other', 'o')");
    }
    static std::vector<std::string> names(reRuvOzoz& r) { return {r.begin(), r.end()}; }
};

TEST_F(Lifecycle, PathIsKeptAsGiven) {
    // The paths include one with "..", one with backslashes and an empty one, so any normalizing
    // would show. Whether the open succeeds is not checked: path() has to answer the same either
    // way.
    for (const std::string& path :
         {std::string("rel/../x.zip"), std::string("C:\\a/b\\c.zip"), std::string(""), zip}) {
        reRuvOzoz reader(path);
        EXPECT_EQ(reader.path(), path);
        duVovOrara writer(dir.path() + "/missing-dir/" + path, duVovOrara::create, 0);
        EXPECT_EQ(writer.path(), dir.path() + "/missing-dir/" + path);
    }
}

TEST_F(Lifecycle, CloseAnswersTrueOnceThenFalse) {
    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    EXPECT_TRUE(reader.close());
    EXPECT_FALSE(reader.is_open());
    EXPECT_EQ(reader.size(), 0u);
    EXPECT_TRUE(reader.begin() == reader.end());
    EXPECT_FALSE(reader.close());
    // A marker value: a call refused on a closed reader must leave the caller's string untouched,
    // not clear it.
    std::string outPath = "unchanged";
    EXPECT_FALSE(reader.copyFromZip("one", dir.path(), true, true, true, outPath));
    EXPECT_EQ(outPath, "unchanged");
}

TEST_F(Lifecycle, DestroyingAnOpenReaderReleasesTheFile) {
    // Compared as a difference, because the process already holds descriptors of its own, such as
    // the standard streams.
    const int before = openDescriptors();
    {
        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        EXPECT_GT(openDescriptors(), before);
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(::unlink(zip.c_str()), 0);
}

// Deletion through a doRaz pointer reaches the subclass only if the base destructor is virtual;
// otherwise the descriptor would stay open.
TEST_F(Lifecycle, DeletingThroughTheBaseRunsTheSubclassDestructor) {
    const int before = openDescriptors();
    std::unique_ptr<doRaz> reader(new reRuvOzoz(zip));
    EXPECT_TRUE(reader->is_open());
    reader.reset();
    EXPECT_EQ(openDescriptors(), before);

    std::unique_ptr<doRaz> writer(new duVovOrara(dir / "w.zip", duVovOrara::create, 0));
    ASSERT_TRUE(writer->is_open());
    ASSERT_TRUE(dynamic_cast<duVovOrara&>(*writer).stringToZip("text", "t.txt"));
    // No close() came before this, so the destructor alone has to finish the archive; the reader
    // below lists t.txt only if it did.
    writer.reset();
    EXPECT_EQ(openDescriptors(), before);
    reRuvOzoz check(dir / "w.zip");
    EXPECT_EQ(names(check), std::vector<std::string>{"t.txt"});
}

TEST_F(Lifecycle, CopyOfAnOpenReaderHasItsOwnHandle) {
    // Held by pointer so that the original can be closed and destroyed while the copy lives on and
    // still has to extract.
    auto original = std::make_unique<reRuvOzoz>(zip);
    reRuvOzoz copy(*original);
    EXPECT_TRUE(copy.is_open());
    EXPECT_EQ(copy.path(), zip);
    EXPECT_EQ(names(copy), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(original->close());
    original.reset();
    std::string outPath;
    EXPECT_TRUE(copy.copyFromZip("two", dir.path(), true, true, true, outPath));
    EXPECT_EQ(readFile(outPath), "22");
    EXPECT_TRUE(copy.close());
    EXPECT_FALSE(copy.close());
}

TEST_F(Lifecycle, CopyOfAClosedReaderIsClosed) {
    reRuvOzoz closed(dir / "missing.zip");
    reRuvOzoz copy(closed);
    EXPECT_FALSE(copy.is_open());
    EXPECT_EQ(copy.size(), 0u);
}

// A copy shares the archive its original opened: after the file at the path
// is replaced by another archive, or removed, the copy still lists and reads
// the one it was copied from, never the new file with the old offsets.
TEST_F(Lifecycle, CopyReadsTheArchiveItListsWhateverBecameOfThePath) {
    // The replaced round comes first, so it has already run where the removed one is skipped.
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "replaced");
#if defined(_WIN32)
        if (removed)
            GTEST_SKIP() << "Windows removes a file that a reader holds open only once it is "
                            "closed, so no archive vanishes under an open reader";
#endif
        // Written anew in each round, as the round before replaced the file.
        pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('one', '1')
    z.writestr('two', '22')
)");
        reRuvOzoz original(zip);
        ASSERT_TRUE(original.is_open());
        if (removed) {
            std::filesystem::remove(zip);
        } else {
            // A writer renames its new archive over the one the reader holds
            // (on Windows too: readers share the file for deletion).
            duVovOrara writer(zip);
            ASSERT_TRUE(
                writer.stringToZip("the new archive holds more bytes at other offsets", "b"));
            ASSERT_TRUE(writer.close());
        }
        // Both copies are made after the path changed, so an implementation that reopened by path
        // would find nothing or list the new archive.
        reRuvOzoz copy(original);
        // Starts out open on a different archive, so the assignment also has to drop what the
        // target held.
        reRuvOzoz assigned(other);
        assigned = original;
        for (reRuvOzoz* reader : {&copy, &assigned}) {
            ASSERT_TRUE(reader->is_open());
            EXPECT_EQ(names(*reader), (std::vector<std::string>{"one", "two"}));
            reRuvOzoz::EntryInfo first;
            ASSERT_TRUE(reader->entryAt(0, first));
            EXPECT_EQ(first.name, "one");
            std::string bytes;
            EXPECT_TRUE(reader->readToMemory("two", 10, bytes));
            EXPECT_EQ(bytes, "22");
        }
    }
}

TEST_F(Lifecycle, AssignmentReleasesTheTargetAndOpensItsOwnHandle) {
    const int before = openDescriptors();
    {
        reRuvOzoz target(other);
        reRuvOzoz source(zip);
        target = source;
        EXPECT_TRUE(target.is_open());
        EXPECT_EQ(target.path(), zip);
        EXPECT_EQ(names(target), (std::vector<std::string>{"one", "two"}));
        EXPECT_TRUE(source.close());
        std::string outPath;
        EXPECT_TRUE(target.copyFromZip("one", dir.path(), true, true, true, outPath));

        reRuvOzoz closed(dir / "missing.zip");
        target = closed;
        EXPECT_FALSE(target.is_open());
        EXPECT_EQ(target.size(), 0u);
        // The path is taken over even from a reader that never opened, so the target does not keep
        // its old one.
        EXPECT_EQ(target.path(), dir / "missing.zip");

        reRuvOzoz self(zip);
        // Assignment to itself: a target that released its archive before looking at the source
        // would end up closed here.
        self = *&self;
        EXPECT_TRUE(self.is_open());
        EXPECT_EQ(self.size(), 2u);
    }
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(Lifecycle, MovesTakeTheArchiveWithoutOpeningItAgain) {
    const int before = openDescriptors();
    {
        std::vector<reRuvOzoz> readers;
        readers.emplace_back(zip);
        const int withOne = openDescriptors();
        for (int i = 0; i < 20; ++i) // the vector moves its readers as it grows
            readers.emplace_back(other);
        // 21 readers are alive: the first, counted in withOne, and 20 more. Moves during growth
        // must neither lose nor add a descriptor.
        EXPECT_EQ(openDescriptors(), withOne + 20);
        EXPECT_EQ(names(readers.front()), (std::vector<std::string>{"one", "two"}));
        std::string outPath;
        EXPECT_TRUE(readers.front().copyFromZip("two", dir.path(), true, true, true, outPath));
        EXPECT_EQ(readFile(dir / "two"), "22");

        reRuvOzoz moved(std::move(readers.front()));
        // The source still exists here, so an unchanged count shows that the handle passed over
        // and was not duplicated.
        EXPECT_EQ(openDescriptors(), withOne + 20);
        EXPECT_TRUE(moved.is_open());
        // Use after the move is deliberate: a moved-from reader must behave like a closed one,
        // with no entries and close() answering false.
        EXPECT_FALSE(readers.front().is_open());
        EXPECT_EQ(readers.front().size(), 0u);
        EXPECT_FALSE(readers.front().close());
        EXPECT_FALSE(readers.front().copyFromZip("two", dir.path(), true, true, true, outPath));

        // Assigning closes the target's own archive first.
        readers.back() = std::move(moved);
        // One less than before: the last reader's own archive was closed, and the one it took was
        // already counted.
        EXPECT_EQ(openDescriptors(), withOne + 19);
        EXPECT_EQ(names(readers.back()), (std::vector<std::string>{"one", "two"}));
        EXPECT_FALSE(moved.is_open());
        // A moved-from reader can be assigned to again.
        moved = reRuvOzoz(other);
        EXPECT_EQ(names(moved), std::vector<std::string>{"other"});
    }
    EXPECT_EQ(openDescriptors(), before);

    {
        // These writers are moved while open, each with an entry already written, whenever the
        // vector grows.
        std::vector<duVovOrara> writers;
        for (int i = 0; i < 10; ++i) {
            writers.emplace_back(dir / ("w" + std::to_string(i) + ".zip"), duVovOrara::create, 0);
            ASSERT_TRUE(writers.back().stringToZip("entry " + std::to_string(i), "e"));
        }
        duVovOrara taken(std::move(writers[3]));
        EXPECT_FALSE(writers[3].is_open());
        EXPECT_FALSE(writers[3].stringToZip("x", "x"));
        EXPECT_FALSE(writers[3].close());
        // The second entry goes into w3.zip through the new owner, so the listing below must show
        // e and then f.
        EXPECT_TRUE(taken.stringToZip("more", "f"));
        writers[4] = std::move(taken); // finishes w4.zip, then takes w3.zip
        // This closes w3.zip, not w4.zip, which the assignment already finished with its single
        // entry.
        EXPECT_TRUE(writers[4].close());
        EXPECT_EQ(output(std::string(DEVIVA_TEST_UNZIP) + " -Z1 " + quote(dir / "w3.zip")),
                  "e\nf\n");
        EXPECT_EQ(output(std::string(DEVIVA_TEST_UNZIP) + " -p " + quote(dir / "w4.zip")),
                  "entry 4");
    }
    EXPECT_EQ(openDescriptors(), before);
    // Run after the vector is gone, since the writers not closed above finish their archives only
    // in their destructors.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " +
                      quote(dir / ("w" + std::to_string(i) + ".zip"))),
                  0)
            << i;
}

TEST_F(Lifecycle, ManyReadersAndWritersLeaveNoDescriptorBehind) {
    const int before = openDescriptors();
    // Repetition makes even one descriptor leaked per round plain: 2000 would remain, beyond a
    // limit of 1024 where one is set.
    for (int i = 0; i < 2000; ++i) {
        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        reRuvOzoz copy(reader);
        duVovOrara writer(dir / "w.zip", duVovOrara::create, 0);
        ASSERT_TRUE(writer.stringToZip("x", "x"));
        // Even rounds close the writer explicitly and odd ones leave it to the destructor, so both
        // ways of releasing are counted.
        if (i % 2 == 0) {
            EXPECT_TRUE(writer.close());
        }
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
