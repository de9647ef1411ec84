// Why a call answered as it did, one table per class; empty entries through
// every replacement rule; folders made from directory entries and added as
// them.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/testing.h"

using namespace testing_support;
using reason = doRaz::reason;

namespace {

// An archive with one entry of every kind a reader refuses, made by python
// (and Info-ZIP for the encrypted one). "u.txt" carries no valid date.
void makeMixedArchive(const TempDir& dir, const std::string& zip) {
    // The bytes are patched after the with block, once the archive is complete. The first match
    // for "damaged.txt" is the name in its local header, as the central directory comes after all
    // data; 5 bytes past that name lies inside the compressed data.
    pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo('a.txt', (2010, 6, 15, 12, 0, 0)), 'alpha')
    z.writestr('folder/', '')
    zipfile._check_compression = lambda method: None  # PPMd's number (98) over stored bytes
    z.writestr('ppmd.txt', b'PPMd data' * 100, 98)
    z.writestr('../evil.txt', 'evil')
    z.writestr('big.txt', 'b' * 5000)
    z.writestr('link/x.txt', 'through a link')
    z.writestr('dir.txt', 'a folder is in the way')
    z.writestr(zipfile.ZipInfo('u.txt', (1980, 0, 0, 0, 0, 0)), 'undated')
    z.writestr('damaged.txt', 'd' * 3000)
# One data byte of damaged.txt flipped: its CRC no longer matches.
data = bytearray(open(out, 'rb').read())
at = data.index(b'damaged.txt', 0) + len('damaged.txt') + 5
data[at] ^= 0x55
open(out, 'wb').write(data)
)");
    writeFile(dir / "secret.txt", "secret");
    // Python's zipfile cannot encrypt, so zip adds this entry to the finished archive. It has to
    // come second, because the script opens the archive with 'w' and would start it anew.
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -q -P pw " + quote(zip) +
                  " secret.txt"),
              0);
}

// One row of the table: a call on a fresh reader and destination, with the answer and reason it
// must give. The text in what is more than a label: the loop compares it to choose what to put in
// the destination, so a renamed row needs the same change there.
struct ReaderCase {
    const char* what;
    std::function<bool(reRuvOzoz&, const std::string& dest)> call;
    bool answer;
    reason why;
};

TEST(Reasons, EveryReaderAnswerSaysWhy) {
    TempDir dir;
    const std::string zip = dir / "mixed.zip";
    makeMixedArchive(dir, zip);
    const std::string dest = dir / "dest";
    std::string outPath;
    // Builds the call for a row. The name and both flags are copied into the inner lambda, since
    // they are gone when extract returns; outPath is shared by reference and lives as long as the
    // test. With both flags left false, an existing file that is older or newer than the entry is
    // kept.
    const auto extract = [&outPath](const char* name, bool newer = false, bool older = false) {
        return [=, &outPath](reRuvOzoz& r, const std::string& d) {
            return r.copyFromZip(name, d, true, newer, older, outPath);
        };
    };
    // Each row is set up so that just one rule can refuse it. "A.TXT" shows that lookup minds
    // case, and the rows about a folder in the way and a closed reader allow every overwrite, so
    // that no date rule answers first.
    const std::vector<ReaderCase> cases = {
        {"extracted", extract("a.txt", true, true), true, reason::ok},
        {"no such entry", extract("A.TXT"), false, reason::noSuchEntry},
        {"directory entry", extract("folder/"), false, reason::directoryEntry},
        {"PPMd", extract("ppmd.txt"), false, reason::unsupportedMethod},
        {"encrypted", extract("secret.txt"), false, reason::encrypted},
        {"leaves the folder", extract("../evil.txt"), false, reason::nameLeavesFolder},
        {"existing file newer", extract("a.txt"), false, reason::keptNewer},
        {"existing file older", extract("a.txt"), false, reason::keptOlder},
        {"undated entry", extract("u.txt", true, false), false, reason::keptUndated},
        {"a folder at the output path", extract("dir.txt", true, true), false,
         reason::cannotCreateOutput},
        {"damaged data", extract("damaged.txt"), false, reason::damagedEntry},
#if !defined(_WIN32)
        {"link below destDir", extract("link/x.txt"), false, reason::linkInTheWay},
#endif
        {"into memory over the cap",
         [](reRuvOzoz& r, const std::string&) {
             std::string bytes;
             // big.txt has 5000 bytes, so a cap of 4999 is one too few.
             return r.readToMemory("big.txt", 4999, bytes);
         },
         false, reason::overCap},
        {"directory into memory",
         [](reRuvOzoz& r, const std::string&) {
             std::string bytes;
             // The folder holds no bytes and fits under the cap of 100, so its kind alone is what
             // refuses it.
             return r.readToMemory("folder/", 100, bytes);
         },
         false, reason::directoryEntry},
        {"test of damaged data",
         [](reRuvOzoz& r, const std::string&) { return r.testEntry("damaged.txt"); }, false,
         reason::damagedEntry},
        {"test of an intact entry",
         [](reRuvOzoz& r, const std::string&) { return r.testEntry("big.txt"); }, true, reason::ok},
        {"position past the end",
         [](reRuvOzoz& r, const std::string&) {
             reRuvOzoz::EntryInfo e;
             // Positions run from 0 to size() - 1, which makes size() the first one outside.
             return r.entryAt(r.size(), e);
         },
         false, reason::noSuchEntry},
        {"folder of a file entry",
         [&outPath](reRuvOzoz& r, const std::string& d) {
             return r.createFolder("a.txt", d, outPath);
         },
         false, reason::notADirectory},
        {"closed",
         [&outPath](reRuvOzoz& r, const std::string& d) {
             // Closing first makes closed the only possible reason: the entry exists and every
             // overwrite is allowed.
             r.close();
             return r.copyFromZip("a.txt", d, true, true, true, outPath);
         },
         false, reason::closed},
    };
    for (const ReaderCase& c : cases) {
        // Every row gets its own reader and folder, because a row may close its reader or leave
        // files behind, and lastReason() must come from this row's call.
        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        TempDir scratch;
        const std::string d = scratch / "dest";
        ASSERT_EQ(makeDir(d, 0755), 0);
        const std::string what = c.what;
        if (what == "existing file newer" || what == "existing file older") {
            writeFile(d + "/a.txt", "kept");
            // The entry is dated 2010-06-15, so 2020 makes the existing file newer and 2000 makes
            // it older. The time is set after the write, which would otherwise replace it with the
            // current time.
            setMtime(d + "/a.txt", what == "existing file newer" ? LocalTime{2020, 1, 1, 0, 0, 0}
                                                                 : LocalTime{2000, 1, 1, 0, 0, 0});
        }
        // This file's own time does not matter: the entry has no valid date to compare it with.
        // The row allows overwriting newer files but not older ones, and that is not enough to
        // replace it.
        if (what == "undated entry")
            writeFile(d + "/u.txt", "kept");
        if (what == "a folder at the output path") {
            ASSERT_EQ(makeDir(d + "/dir.txt", 0755), 0);
        }
        if (what == "link below destDir") {
            ASSERT_EQ(makeDir(scratch / "outside", 0755), 0);
            // The link's target is relative to the folder holding the link, so d/link leads to
            // scratch/outside, which is beside the destination and not below it.
            ASSERT_EQ(run("ln -s ../outside " + quote(d + "/link")), 0);
        }
        EXPECT_EQ(c.call(reader, d), c.answer) << c.what;
        EXPECT_EQ(reader.lastReason(), c.why)
            << c.what << ": " << doRaz::describe(reader.lastReason());
        if (what == "existing file newer" || what == "existing file older") {
            // A refusal must leave the old content whole, not just answer false.
            EXPECT_EQ(readFile(d + "/a.txt"), "kept");
        }
        if (what == "link below destDir") {
            // An empty listing shows that nothing was written through the link before the refusal.
            EXPECT_EQ(listTree(scratch / "outside"), "");
        }
    }
    EXPECT_EQ(reRuvOzoz(dir / "missing.zip").lastReason(), reason::notAnArchive);
    // A move takes the open archive along: the reader moved from then answers closed, as after
    // close(), and the new one starts with ok.
    reRuvOzoz moved(zip);
    reRuvOzoz taker(std::move(moved));
    EXPECT_EQ(moved.lastReason(), reason::closed);
    EXPECT_EQ(taker.lastReason(), reason::ok);
}

TEST(Reasons, EveryWriterAnswerSaysWhy) {
    TempDir dir;
    writeFile(dir / "file.txt", "a file");
    ASSERT_EQ(makeDir(dir / "folder", 0755), 0);
    // The writer's counterpart of ReaderCase. The calls take no destination, as the sources they
    // need are made once above.
    struct WriterCase {
        const char* what;
        std::function<bool(duVovOrara&)> call;
        bool answer;
        reason why;
    };
    // A zip header holds the length of a name in 16 bits, at most 65535, so 70000 cannot be
    // stored.
    const std::string longName(70000, 'n');
    // An empty name is accepted by copyToZip, which has a source path, but refused by stringToZip
    // and folderToZip. The name with a zero byte is built with its length, 3, since a plain
    // literal would end at the zero and give "a".
    const std::vector<WriterCase> cases = {
        {"a file", [&](duVovOrara& w) { return w.copyToZip(dir / "file.txt", ""); }, true,
         reason::ok},
        {"missing source", [&](duVovOrara& w) { return w.copyToZip(dir / "nothing", "x"); }, false,
         reason::sourceMissing},
        {"a folder as source", [&](duVovOrara& w) { return w.copyToZip(dir / "folder", "x"); },
         false, reason::sourceNotRegular},
        {"empty content", [](duVovOrara& w) { return w.stringToZip("", "x"); }, false,
         reason::emptyContent},
        {"empty name", [](duVovOrara& w) { return w.stringToZip("x", ""); }, false,
         reason::emptyName},
        {"name too long", [&](duVovOrara& w) { return w.stringToZip("x", longName); }, false,
         reason::nameTooLong},
        {"name holding a zero byte",
         [](duVovOrara& w) { return w.stringToZip("x", std::string("a\0b", 3)); }, false,
         reason::nameHoldsZero},
        {"a folder entry",
         [](duVovOrara& w) {
             // folderToZip has two forms: this one takes the entry's name and a date and needs no
             // folder on disk, while the one in the "missing folder" row takes a source path and a
             // name.
             return w.folderToZip("f", doRaz::DateTime{2010, 6, 15, 12, 0, 0});
         },
         true, reason::ok},
        {"a folder entry without a name",
         [](duVovOrara& w) {
             return w.folderToZip("", doRaz::DateTime{2010, 6, 15, 12, 0, 0});
         },
         false, reason::emptyName},
        {"a missing folder", [&](duVovOrara& w) { return w.folderToZip(dir / "nothing", "f"); },
         false, reason::sourceMissing},
        {"closed",
         [](duVovOrara& w) {
             w.close();
             return w.stringToZip("x", "x");
         },
         false, reason::closed},
        {"abandoned", [](duVovOrara& w) { return w.abandon(); }, true, reason::ok},
        {"closed twice",
         [](duVovOrara& w) {
             w.close();
             // The first close() finishes the archive and its answer is not looked at; the second
             // finds nothing open.
             return w.close();
         },
         false, reason::closed},
    };
    for (const WriterCase& c : cases) {
        // All rows write to the same path. That works because each writer is destroyed at the end
        // of its round, before the next one opens.
        duVovOrara writer(dir / "w.zip");
        ASSERT_TRUE(writer.is_open());
        EXPECT_EQ(c.call(writer), c.answer) << c.what;
        EXPECT_EQ(writer.lastReason(), c.why)
            << c.what << ": " << doRaz::describe(writer.lastReason());
    }
    // Adding needs an archive to add to, so a missing one is refused and not created.
    EXPECT_EQ(duVovOrara(dir / "none.zip", duVovOrara::addInZip).lastReason(),
              reason::notAnArchive);
    // The folders on the way to the archive are not made, so there is no place for the temporary
    // file.
    EXPECT_EQ(duVovOrara(dir / "no/such/folder.zip").lastReason(), reason::cannotCreateTemporary);
#if !defined(_WIN32)
    // Opening a FIFO for reading would wait for a writer that never comes. The source must be
    // refused by its kind before that.
    ASSERT_EQ(run("mkfifo " + quote(dir / "fifo")), 0);
    duVovOrara writer(dir / "w.zip");
    EXPECT_FALSE(writer.copyToZip(dir / "fifo", "x"));
    EXPECT_EQ(writer.lastReason(), reason::sourceNotRegular);
    // A device is written in place: the failure shows when the archive is
    // finished.
    duVovOrara full("/dev/full");
    (void)full.stringToZip(pseudoRandom(1 << 20, 3), "x");
    // Writes to /dev/full fail for lack of space. The answer of stringToZip is dropped above
    // because just close() has to report the loss.
    EXPECT_FALSE(full.close());
    EXPECT_EQ(full.lastReason(), reason::commitFailed);
#endif
    EXPECT_STREQ(doRaz::describe(reason::keptNewer),
                 "kept: the existing file is newer than the entry");
    // A value that is no reason still gets a text, so callers can print whatever they hold.
    EXPECT_STREQ(doRaz::describe(static_cast<reason>(1000)), "unknown reason");
}

// Opening says why it failed, with the system's error code where a system
// call failed; nothing at the archive path blocks (a FIFO without a writer
// fails by the test's timeout, not by a clock).
TEST(Reasons, OpeningSaysWhy) {
    TempDir dir;
    pythonZip(dir / "a.zip", "zipfile.ZipFile(out, 'w').writestr('x', 'x')");
    ASSERT_EQ(makeDir(dir / "folder.zip", 0755), 0);
    reRuvOzoz missing(dir / "missing.zip");
    EXPECT_EQ(missing.lastReason(), reason::notAnArchive);
#if !defined(_WIN32)
    EXPECT_EQ(missing.lastSystemError(), ENOENT);
#endif
    // This check also runs on Windows, so it asks for some error code and not for a certain one.
    EXPECT_EQ(duVovOrara(dir / "no/such/folder.zip").lastSystemError() != 0, true);
    std::vector<std::string> notFiles = {dir / "folder.zip"};
#if !defined(_WIN32)
    ASSERT_EQ(run("mkfifo " + quote(dir / "fifo.zip")), 0);
    // A bound socket leaves an entry in the folder that is neither a regular file nor a folder, a
    // third kind to refuse.
    ASSERT_GE(bindSocket(dir / "socket.zip"), 0);
    notFiles.push_back(dir / "fifo.zip");
    notFiles.push_back(dir / "socket.zip");
#endif
    for (const std::string& path : notFiles) {
        SCOPED_TRACE(path);
        reRuvOzoz reader(path);
        EXPECT_FALSE(reader.is_open());
        EXPECT_EQ(reader.lastReason(), reason::notARegularFile);
        // All three modes must refuse, including those that create an archive and could otherwise
        // replace what is at the path.
        for (const auto mode :
             {duVovOrara::create, duVovOrara::createAfter, duVovOrara::addInZip}) {
            duVovOrara writer(path, mode);
            EXPECT_FALSE(writer.is_open());
            EXPECT_EQ(writer.lastReason(), reason::notARegularFile) << mode;
        }
    }
    // A second writer on an archive that a writer has open is refused.
    {
        // The first writer has to be still open while the second one tries. Abandoning it
        // afterwards ends it without a changed archive.
        duVovOrara first(dir / "a.zip", duVovOrara::addInZip);
        ASSERT_TRUE(first.is_open());
        duVovOrara second(dir / "a.zip", duVovOrara::addInZip);
        EXPECT_FALSE(second.is_open());
        EXPECT_EQ(second.lastReason(), reason::lockedByAnotherWriter);
        EXPECT_TRUE(first.abandon());
    }
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no permission bits that deny writing into a folder";
#else
    // No room for the copy beside the archive: a folder without write right,
    // to an unprivileged user (root writes anyway).
    ASSERT_EQ(makeDir(dir / "readonly", 0777), 0);
    // The archive is put in while the folder can still be written to. Its own mode becomes 0666
    // before the folder's becomes 0555, so the folder alone can cause the EACCES expected below.
    pythonZip(dir / "readonly/a.zip", "zipfile.ZipFile(out, 'w').writestr('x', 'x')");
    ::chmod((dir / "readonly/a.zip").c_str(), 0666);
    ::chmod((dir / "readonly").c_str(), 0555);
    // Only a number comes back from the unprivileged run, so the three conditions are joined into
    // one: 1 when all hold, 0 when one does not, and below 0 when the user could not be changed.
    const int result = asUnprivileged([&] {
        duVovOrara adding(dir / "readonly/a.zip", duVovOrara::addInZip);
        return !adding.is_open() && adding.lastReason() == reason::cannotCreateTemporary &&
               adding.lastSystemError() == EACCES;
    });
    if (result < 0)
        GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(result, 1);
#endif
}

// An empty entry (dated 2010-06-15 12:00:00) against what is at its path.
TEST(EmptyEntries, ExtractUnderEveryReplacementRule) {
    TempDir dir;
    const std::string zip = dir / "e.zip";
    pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(zipfile.ZipInfo('e.txt', (2010, 6, 15, 12, 0, 0)), '')
)");
    const LocalTime entryTime{2010, 6, 15, 12, 0, 0};
    // What lies at the path and which overwrites are allowed, with the answer and reason that must
    // follow.
    struct Case {
        const char* existing; // "" none, else "older" / "same" / "newer"
        bool overwriteNewer, overwriteOlder;
        bool answer;
        reason why;
    };
    // An equal time is replaced without any flag. Each flag covers its own direction only: a newer
    // file stays when just overwriteOlder is set.
    const Case cases[] = {
        {"", false, false, true, reason::ok},
        {"same", false, false, true, reason::ok},
        {"older", false, false, false, reason::keptOlder},
        {"older", false, true, true, reason::ok},
        {"newer", false, true, false, reason::keptNewer},
        {"newer", true, false, true, reason::ok},
    };
    // One reader serves all rows, so lastReason() must be set anew by each call: the fourth row
    // expects ok right after a keptOlder.
    reRuvOzoz reader(zip);
    for (const Case& c : cases) {
        TempDir out;
        const std::string path = out / "e.txt";
        const std::string existing = c.existing;
        if (!existing.empty()) {
            writeFile(path, "old bytes");
            setMtime(path, existing == "same"    ? entryTime
                           : existing == "older" ? LocalTime{2009, 1, 1, 0, 0, 0}
                                                 : LocalTime{2011, 1, 1, 0, 0, 0});
        }
        std::string outPath;
        EXPECT_EQ(reader.copyFromZip("e.txt", out.path(), true, c.overwriteNewer, c.overwriteOlder,
                                     outPath),
                  c.answer)
            << c.existing << " " << c.overwriteNewer << c.overwriteOlder;
        EXPECT_EQ(reader.lastReason(), c.why) << c.existing;
        // outPath names the file in question even when it was kept, so a caller can tell which
        // file stood in the way.
        EXPECT_EQ(outPath, path);
        // When the entry is extracted, the nine old bytes must be gone: an empty entry still
        // replaces the content.
        EXPECT_EQ(readFile(path), c.answer ? "" : "old bytes") << c.existing;
        if (c.answer) {
            // Writing would leave the current time, so this shows that the entry's time is put on
            // the file even when there are no bytes to write.
            EXPECT_EQ(mtimeOf(path), entryTime) << c.existing;
        }
    }
    // An empty entry whose data is not empty is damaged.
    const std::string lying = dir / "lying.zip";
    // The uncompressed size is at offset 22 of a local header, which for the first entry starts at
    // 0, and at offset 24 of a central one. Both are set to 0 so that the headers agree with each
    // other and only the 9 stored bytes of "not empty" contradict them.
    pythonZip(lying, R"(
import struct
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('e.txt', 'not empty')
data = bytearray(open(out, 'rb').read())
cd = data.index(b'PK\x01\x02')
for at in (22, cd + 24):  # the stated uncompressed size: 0
    data[at:at + 4] = struct.pack('<I', 0)
open(out, 'wb').write(data)
)");
    reRuvOzoz liar(lying);
    TempDir out;
    std::string outPath = "unchanged";
    // The folder is empty and all overwrites are allowed, so no replacement rule can be the cause.
    EXPECT_FALSE(liar.copyFromZip("e.txt", out.path(), true, true, true, outPath));
    EXPECT_EQ(liar.lastReason(), reason::damagedEntry);
    // Neither an empty file nor a temporary one may remain.
    EXPECT_EQ(listTree(out.path()), "");
}

TEST(Folders, AddedAsEntriesAndMadeFromThem) {
    TempDir dir;
    ASSERT_EQ(makeDir(dir / "src", 0755), 0);
    // Zip times count in steps of two seconds, so an even second comes back unchanged.
    setMtime(dir / "src", LocalTime{2012, 3, 4, 5, 6, 8});
    const std::string zip = dir / "f.zip";
    {
        // No close() is called: the writer finishes the archive when this scope ends, which must
        // happen before unzip and the reader open it.
        duVovOrara writer(zip);
        // "tree/src" is given without a slash and "tree/empty/" with one; both must be stored with
        // exactly one, as python's listing below shows.
        ASSERT_TRUE(writer.folderToZip(dir / "src", "tree/src"));
        ASSERT_TRUE(writer.folderToZip("tree/empty/", doRaz::DateTime{2010, 6, 15, 12, 0, 0}));
        ASSERT_TRUE(writer.stringToZip("x", "tree/file.txt"));
        // The writer stores a name that climbs out of the folder. Refusing it is left to the
        // reader, which is tested further down.
        ASSERT_TRUE(writer.folderToZip("../up", doRaz::DateTime{2010, 6, 15, 12, 0, 0}));
    }
    ASSERT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);
    // Python reads the entries independently of the library. Its is_dir() goes by the slash at the
    // end of the name, and the slice of date_time keeps year, month and day.
    EXPECT_EQ(output(std::string(DEVIVA_TEST_PYTHON) + " -c " +
                     quote("import sys, zipfile\n"
                           "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                           "    print(i.filename, i.is_dir(), i.file_size, i.date_time[:3])") +
                     " " + quote(zip)),
              "tree/src/ True 0 (2012, 3, 4)\ntree/empty/ True 0 (2010, 6, 15)\n"
              "tree/file.txt False 1 (2001, 9, 11)\n../up/ True 0 (2010, 6, 15)\n");

    reRuvOzoz reader(zip);
    const std::string dest = dir / "dest";
    std::string outPath;
    // Neither dest nor dest/tree exists yet, so createFolder has to make the folders above the
    // entry's own as well.
    ASSERT_TRUE(reader.createFolder("tree/empty/", dest, outPath));
    // The slash that ends the entry's name is not part of the path given back.
    EXPECT_EQ(outPath, dest + "/tree/empty");
    EXPECT_EQ(mtimeOf(outPath), (LocalTime{2010, 6, 15, 12, 0, 0}));
    ASSERT_TRUE(reader.createFolder("tree/src/", dest, outPath)); // beside an existing one
    EXPECT_EQ(mtimeOf(outPath), (LocalTime{2012, 3, 4, 5, 6, 8}));
    EXPECT_EQ(listTree(dest), "tree/\ntree/empty/\ntree/src/\n");
    // A folder that is already there counts as success, so making the same one twice is harmless.
    EXPECT_TRUE(reader.createFolder("tree/src/", dest, outPath)); // already there

    // A marker value shows that a refused name leaves outPath alone.
    outPath = "unchanged";
    EXPECT_FALSE(reader.createFolder("../up/", dest, outPath));
    EXPECT_EQ(reader.lastReason(), reason::nameLeavesFolder);
    EXPECT_EQ(outPath, "unchanged");
#if !defined(_WIN32)
    // A link below the destination is not followed.
    ASSERT_EQ(makeDir(dir / "outside", 0755), 0);
    const std::string linked = dir / "linked";
    ASSERT_EQ(makeDir(linked, 0755), 0);
    // linked/tree leads to the folder outside, so following it would create "empty" there. The
    // entry's name itself is harmless; only the link makes the path leave the destination.
    ASSERT_EQ(run("ln -s ../outside " + quote(linked + "/tree")), 0);
    EXPECT_FALSE(reader.createFolder("tree/empty/", linked, outPath));
    EXPECT_EQ(reader.lastReason(), reason::linkInTheWay);
    EXPECT_EQ(listTree(dir / "outside"), "");
    // A destination ending in '\' ends in part of a name, as for copyFromZip:
    // the folder is made where outPath says.
    ASSERT_TRUE(reader.createFolder("tree/empty/", dir / "pre\\", outPath));
    // No separator is put between the destination and the name: "pre\" and "tree/empty" join to a
    // folder called "pre\tree" that holds "empty". On POSIX a backslash is an ordinary character
    // in a name.
    EXPECT_EQ(outPath, dir / "pre\\tree/empty");
    EXPECT_TRUE(std::filesystem::is_directory(outPath));
#endif
}

} // namespace

// Every reason has a text of its own, and a value past the list has the
// fallback text.
TEST(Reasons, EveryReasonHasItsOwnText) {
    std::set<std::string> texts;
    // The loop relies on the reasons being numbered from 0 without gaps and on this one being the
    // last. A reason added after it has to take its place here, or its text goes unchecked.
    const auto last = static_cast<std::int32_t>(reason::unstorableComment);
    for (std::int32_t value = 0; value <= last; ++value) {
        const std::string text = doRaz::describe(static_cast<reason>(value));
        EXPECT_NE(text, "unknown reason") << value;
        // insert() answers false in second when the set already has the text, which means that an
        // earlier reason uses it too.
        EXPECT_TRUE(texts.insert(text).second) << "a text shared: " << text;
    }
    EXPECT_STREQ(doRaz::describe(static_cast<reason>(last + 1)), "unknown reason");
}
