// Changing archives: entries removed, renamed and replaced in archives made
// by zip, python, 7zz and this library (data descriptors, zip64 fields,
// bytes before the archive, comments), entries copied raw from another
// archive, comments read and written. Every remaining entry must read back
// whole by unzip, python, bsdtar and the library, and every kept entry keep
// its local header, data and central fields as they were.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_checks.h"
#include "support/sinks.h"
#include "support/testing.h"

using namespace testing_support;
using entry_checks::unzipAccepts;
using reason = doRaz::reason;

namespace {

// What python finds of each entry, in order: its bytes' SHA-256, and its raw
// form: the fixed fields of its local header after the signature, its local
// extra field, the SHA-256 of its stored data, and its central fields.
struct Described {
    std::string name, bytes, localFixed, localExtra, data, central;
};

std::vector<Described> describe(const std::string& archive) {
    const std::string script = R"(
import sys, zipfile, hashlib, struct
z = zipfile.ZipFile(sys.argv[1])
f = open(sys.argv[1], 'rb')
for i in z.infolist():
    f.seek(i.header_offset)
    h = f.read(30)
    n, m = struct.unpack('<HH', h[26:30])
    rest = f.read(n + m)
    data = f.read(i.compress_size)
    central = '%s/%s/%d/%d/%d/%d/%s' % (i.extra.hex(), i.date_time, i.external_attr,
                                      i.create_system, i.CRC, i.compress_size, i.comment.hex())
    print(i.filename, hashlib.sha256(z.read(i)).hexdigest(), h[4:26].hex(), rest[n:].hex(),
          hashlib.sha256(data).hexdigest(), central, sep='|')
)";
    std::vector<Described> out;
    for (const std::string& line : linesOf(output(std::string(DEVIVA_TEST_PYTHON) + " -c " +
                                                  quote(script) + " " + quote(archive)))) {
        std::vector<std::string> fields;
        std::size_t at = 0;
        for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            fields.push_back(line.substr(at, bar - at));
        fields.push_back(line.substr(at));
        if (fields.size() == 6)
            out.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
    }
    return out;
}

std::string sha256Of(const std::string& bytes, const std::string& scratch) {
    writeFile(scratch, bytes);
    const std::string line = output("sha256sum " + quote(scratch));
    return line.substr(0, 64);
}

// The four entries every fixture holds, in this order.
const std::vector<std::pair<std::string, std::string>>& contents() {
    static const std::vector<std::pair<std::string, std::string>> entries = [] {
        std::string text;
        for (int i = 0; text.size() < 150000; ++i)
            text += "line " + std::to_string(i) + " of a text that deflates well\n";
        return std::vector<std::pair<std::string, std::string>>{{"a.txt", text},
                                                                {"b.bin", pseudoRandom(70000, 5)},
                                                                {"c/d.txt", "a small file\n"},
                                                                {"e.bin", pseudoRandom(200000, 6)}};
    }();
    return entries;
}

// Makes the fixture archive of producer at archive from the tree at src.
void makeFixture(const std::string& producer, const std::string& src, const std::string& archive) {
    const std::string names = "a.txt b.bin c/d.txt e.bin";
    const std::string zip = DEVIVA_TEST_ZIP;
    const std::string python = R"(
import os
with zipfile.ZipFile(out, 'w') as z:
    for name, method in (('a.txt', 8), ('b.bin', 0), ('c/d.txt', 8), ('e.bin', 8)):
        z.write(os.path.join(sys.argv[1], name), name, method)
    z.getinfo('a.txt').comment = b'the first entry'
    z.comment = b'made by python'
)";
    if (producer == "python" || producer == "prefixed") {
        const std::string at = producer == "python" ? archive : archive + ".inner";
        ASSERT_EQ(run(std::string(DEVIVA_TEST_PYTHON) + " -c " +
                      quote("import sys, zipfile\nout = sys.argv[2]\n" + python) + " " +
                      quote(src) + " " + quote(at)),
                  0);
        if (producer == "prefixed") // offsets that do not count the bytes before
            writeFile(archive, "#!/bin/sh\necho a stub\n" + std::string(1000, '#') + readFile(at));
    } else if (producer == "zip") {
        ASSERT_EQ(run("cd " + quote(src) + " && " + zip + " -q " + quote(archive) + " " + names),
                  0);
    } else if (producer == "zip-descriptors") { // written to a pipe: data descriptors
        ASSERT_EQ(run("cd " + quote(src) + " && " + zip + " -q - " + names + " | cat > " +
                      quote(archive)),
                  0);
    } else if (producer == "zip64") {
        ASSERT_EQ(
            run("cd " + quote(src) + " && " + zip + " -q -fz " + quote(archive) + " " + names), 0);
    } else if (producer == "sfx") { // a stub whose bytes the offsets count
        ASSERT_EQ(run("cd " + quote(src) + " && " + zip + " -q " + quote(archive + ".inner") + " " +
                      names),
                  0);
        writeFile(archive, std::string(777, '\x7f') + readFile(archive + ".inner"));
        ASSERT_EQ(run(zip + " -q -A " + quote(archive)), 0);
    } else if (producer == "7zz") {
        ASSERT_EQ(
            run("cd " + quote(src) + " && 7zz a -tzip -bso0 -bsp0 " + quote(archive) + " " + names),
            0);
    } else if (producer == "deviva" || producer == "forward") {
        ForwardSink sink;
        {
            std::unique_ptr<duVovOrara> writer = producer == "deviva"
                                                     ? std::make_unique<duVovOrara>(archive)
                                                     : std::make_unique<duVovOrara>(sink);
            for (const auto& [name, bytes] : contents())
                ASSERT_TRUE(writer->copyToZip(src + "/" + name, name));
            ASSERT_TRUE(writer->close());
        }
        if (producer == "forward")
            writeFile(archive, sink.bytes);
    }
}

const std::vector<std::string> producers = {
    "python", "prefixed", "zip", "zip-descriptors", "zip64", "sfx", "7zz", "deviva", "forward"};

// Checks archive against the entries expected (name, bytes), in order, and
// against its description before the change: every entry kept under its
// name has its local header, data and central fields as they were, a
// renamed one (renamed: new name -> old) its data and central fields.
void expectArchive(const std::string& archive,
                   const std::vector<std::pair<std::string, std::string>>& expected,
                   const std::vector<Described>& before,
                   const std::map<std::string, std::string>& renamed, const std::string& scratch) {
    const std::vector<Described> after = describe(archive);
    ASSERT_EQ(after.size(), expected.size()) << "python lists another count";
    std::map<std::string, Described> old;
    for (const Described& d : before)
        old[d.name] = d;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [name, bytes] = expected[i];
        EXPECT_EQ(after[i].name, name);
        EXPECT_EQ(after[i].bytes, sha256Of(bytes, scratch + "/sha")) << name;
        const auto was = renamed.count(name) != 0 ? renamed.at(name) : name;
        const auto found = old.find(was);
        if (found == old.end())
            continue; // added
        const Described& d = found->second;
        if (d.bytes != after[i].bytes)
            continue; // replaced
        EXPECT_EQ(after[i].data, d.data) << name;
        EXPECT_EQ(after[i].central, d.central) << name;
        if (was == name) {
            EXPECT_EQ(after[i].localFixed, d.localFixed) << name;
            EXPECT_EQ(after[i].localExtra, d.localExtra) << name;
        }
    }
    reRuvOzoz reader(archive);
    ASSERT_TRUE(reader.is_open());
    EXPECT_TRUE(reader.isComplete());
    EXPECT_EQ(reader.size(), expected.size());
    for (const auto& [name, bytes] : expected) {
        std::string read;
        EXPECT_TRUE(reader.readToMemory(name, 1 << 24, read)) << name;
        EXPECT_TRUE(read == bytes) << name;
    }
    if (expected.empty())
        return; // unzip calls an empty archive a warning
    // unzip warns of bytes before an archive that its offsets do not count,
    // and tests it all the same.
    EXPECT_NE(output(std::string(DEVIVA_TEST_UNZIP) + " -tq " + quote(archive) + " 2>&1")
                  .find("No errors detected"),
              std::string::npos);
    const std::string out = scratch + "/bsdtar";
    ASSERT_EQ(run("rm -rf " + quote(out) + " && mkdir -p " + quote(out) + " && bsdtar -xf " +
                  quote(archive) + " -C " + quote(out)),
              0);
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(readFile(out + "/" + name) == bytes) << "bsdtar: " << name;
}

struct Edit {
    const char* what;
    std::function<bool(duVovOrara&)> apply;
    std::vector<std::pair<std::string, std::string>> expected;
    std::map<std::string, std::string> renamed;
};

std::vector<Edit> edits() {
    const auto& c = contents();
    const std::string bigger = pseudoRandom(300000, 8), smaller = "small now\n";
    return {
        {"remove the first",
         [](duVovOrara& w) { return w.removeEntry("a.txt"); },
         {c[1], c[2], c[3]},
         {}},
        {"remove a middle one",
         [](duVovOrara& w) { return w.removeEntry("c/d.txt"); },
         {c[0], c[1], c[3]},
         {}},
        {"remove the last",
         [](duVovOrara& w) { return w.removeEntryAt(3); },
         {c[0], c[1], c[2]},
         {}},
        {"remove every one",
         [](duVovOrara& w) {
             return w.removeEntry("a.txt") && w.removeEntryAt(1) && w.removeEntry("c/d.txt") &&
                    w.removeEntry("e.bin");
         },
         {},
         {}},
        {"rename to a longer name",
         [](duVovOrara& w) { return w.renameEntry("b.bin", "b/renamed/to/a/longer/name.bin"); },
         {c[0], {"b/renamed/to/a/longer/name.bin", c[1].second}, c[2], c[3]},
         {{"b/renamed/to/a/longer/name.bin", "b.bin"}}},
        {"rename to a shorter name",
         [](duVovOrara& w) { return w.renameEntry("c/d.txt", "d"); },
         {c[0], c[1], {"d", c[2].second}, c[3]},
         {{"d", "c/d.txt"}}},
        {"replace with a bigger entry",
         [bigger](duVovOrara& w) {
             w.setReplace(true);
             return w.stringToZip(bigger, "b.bin");
         },
         {c[0], c[2], c[3], {"b.bin", bigger}},
         {}},
        {"replace with a smaller entry",
         [smaller](duVovOrara& w) {
             w.setReplace(true);
             return w.stringToZip(smaller, "e.bin");
         },
         {c[0], c[1], c[2], {"e.bin", smaller}},
         {}},
        {"remove, rename and add at once",
         [](duVovOrara& w) {
             return w.stringToZip("added\n", "new.txt") && w.removeEntry("a.txt") &&
                    w.renameEntryAt(3, "a.txt");
         },
         {c[1], c[2], {"a.txt", c[3].second}, {"new.txt", "added\n"}},
         {{"a.txt", "e.bin"}}},
    };
}

} // namespace

// Every edit of the table on the archive of every producer.
TEST(Change, EditsKeepEveryOtherEntryAsItWas) {
    TempDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(run("mkdir -p " + quote(src + "/c")), 0);
    for (const auto& [name, bytes] : contents())
        writeFile(src + "/" + name, bytes);
    for (const std::string& producer : producers) {
        SCOPED_TRACE(producer);
        const std::string fixture = dir / (producer + ".zip");
        makeFixture(producer, src, fixture);
        const std::vector<Described> before = describe(fixture);
        ASSERT_EQ(before.size(), 4u);
        for (const Edit& edit : edits()) {
            SCOPED_TRACE(edit.what);
            const std::string archive = dir / "edited.zip";
            writeFile(archive, readFile(fixture));
            {
                duVovOrara writer(archive, duVovOrara::addInZip);
                ASSERT_TRUE(writer.is_open()) << doRaz::describe(writer.lastReason());
                ASSERT_TRUE(edit.apply(writer)) << doRaz::describe(writer.lastReason());
                // Nothing changes on disk before close().
                EXPECT_TRUE(readFile(archive) == readFile(fixture));
                ASSERT_TRUE(writer.close()) << doRaz::describe(writer.lastReason());
            }
            expectArchive(archive, edit.expected, before, edit.renamed, dir.path());
            // The bytes before the archive stay.
            if (producer == "prefixed" || producer == "sfx") {
                const std::string stub = readFile(fixture).substr(0, 700);
                EXPECT_TRUE(readFile(archive).substr(0, 700) == stub);
            }
        }
    }
}

// Removing every entry leaves the end record alone (with the archive's
// comment), which python, this reader and a writer adding to it take for an
// archive of no entries.
TEST(Change, RemovingEveryEntryLeavesAnEmptyArchive) {
    TempDir dir;
    const std::string archive = dir / "a.zip";
    pythonZip(archive, "with zipfile.ZipFile(out, 'w') as z:\n"
                       "    z.writestr('only.txt', 'x')\n"
                       "    z.comment = b'kept'\n");
    {
        duVovOrara writer(archive, duVovOrara::addInZip);
        ASSERT_TRUE(writer.removeEntry("only.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(readFile(archive).size(), 22u + 4u);
    EXPECT_EQ(output(std::string(DEVIVA_TEST_PYTHON) + " -c " +
                     quote("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                           "print(len(z.namelist()), z.comment.decode())") +
                     " " + quote(archive)),
              "0 kept\n");
    reRuvOzoz reader(archive);
    EXPECT_TRUE(reader.is_open());
    EXPECT_EQ(reader.size(), 0u);
    std::string comment;
    EXPECT_TRUE(reader.archiveComment(comment));
    EXPECT_EQ(comment, "kept");
}

// The refusals of the edits, none of which changes anything.
TEST(Change, EditsRefuseWhatIsNotThere) {
    TempDir dir;
    const std::string archive = dir / "a.zip";
    pythonZip(archive, "with zipfile.ZipFile(out, 'w') as z:\n"
                       "    z.writestr('one', '1')\n"
                       "    z.writestr('twice', '2')\n"
                       "    z.writestr('twice', '3')\n"
                       "    z.writestr('three', '3')\n");
    const std::string before = readFile(archive);
    {
        duVovOrara writer(archive, duVovOrara::addInZip);
        ASSERT_TRUE(writer.stringToZip("added", "added"));
        struct Refusal {
            const char* what;
            std::function<bool()> call;
            reason why;
        };
        const std::vector<Refusal> refusals = {
            {"remove a missing name", [&] { return writer.removeEntry("missing"); },
             reason::noSuchEntry},
            {"remove past the end", [&] { return writer.removeEntryAt(4); }, reason::noSuchEntry},
            {"remove an added entry", [&] { return writer.removeEntry("added"); },
             reason::noSuchEntry},
            {"rename a missing name", [&] { return writer.renameEntry("missing", "x"); },
             reason::noSuchEntry},
            {"rename onto a kept name", [&] { return writer.renameEntry("one", "three"); },
             reason::nameTaken},
            {"rename onto an added name", [&] { return writer.renameEntry("one", "added"); },
             reason::nameTaken},
            {"rename a name held twice", [&] { return writer.renameEntry("twice", "x"); },
             reason::nameTaken},
            {"rename to nothing", [&] { return writer.renameEntry("one", ""); }, reason::emptyName},
            {"rename to a zero byte",
             [&] { return writer.renameEntry("one", std::string("a\0b", 3)); },
             reason::nameHoldsZero},
            {"rename to a name too long",
             [&] { return writer.renameEntry("one", std::string(70000, 'n')); },
             reason::nameTooLong},
            {"comment too long", [&] { return writer.setComment(std::string(70000, 'c')); },
             reason::unstorableComment},
            {"comment with an end record",
             [&] { return writer.setComment(std::string("a PK\5\6 b", 9)); },
             reason::unstorableComment},
            {"comment of a missing entry", [&] { return writer.setEntryComment("missing", "c"); },
             reason::noSuchEntry},
        };
        for (const Refusal& r : refusals) {
            EXPECT_FALSE(r.call()) << r.what;
            EXPECT_EQ(writer.lastReason(), r.why) << r.what;
        }
        // Removing frees a name; a removed entry is gone for the edits.
        EXPECT_TRUE(writer.removeEntry("three"));
        EXPECT_FALSE(writer.removeEntry("three"));
        EXPECT_EQ(writer.lastReason(), reason::noSuchEntry);
        EXPECT_TRUE(writer.renameEntry("one", "three"));
        EXPECT_TRUE(writer.renameEntryAt(2, "second twice"));
        EXPECT_TRUE(writer.abandon());
    }
    EXPECT_TRUE(readFile(archive) == before);
    // A writer of a new archive has nothing to edit.
    duVovOrara fresh(dir / "new.zip");
    EXPECT_FALSE(fresh.removeEntry("one"));
    EXPECT_EQ(fresh.lastReason(), reason::noSuchEntry);
    EXPECT_FALSE(fresh.renameEntryAt(0, "x"));
    EXPECT_EQ(fresh.lastReason(), reason::noSuchEntry);
    EXPECT_TRUE(fresh.abandon());
    EXPECT_FALSE(fresh.removeEntry("one"));
    EXPECT_EQ(fresh.lastReason(), reason::closed);
}

// A renamed entry gets bit 11 by its new name, and loses a Unicode path
// field that named its old one.
TEST(Change, RenamedEntriesGetTheirNameFlagAndLoseAStaleUnicodePath) {
    TempDir dir;
    const std::string archive = dir / "a.zip";
    // A Unicode path field (0x7075: version 1, the CRC-32 of the stored
    // name, the UTF-8 name) on a name stored in code page 437.
    pythonZip(archive, R"(
import struct, zlib
info = zipfile.ZipInfo('caf\x82.txt')
name = 'café.txt'.encode()
field = struct.pack('<B', 1) + struct.pack('<I', zlib.crc32(b'caf\x82.txt')) + name
info.extra = struct.pack('<HH', 0x7075, len(field)) + field
with zipfile.ZipFile(out, 'w') as z:
    z.writestr(info, 'old name')
    z.writestr('plain.txt', 'plain')
)");
    {
        duVovOrara writer(archive, duVovOrara::addInZip);
        ASSERT_TRUE(writer.renameEntryAt(0, "thé.txt"));
        ASSERT_TRUE(writer.renameEntry("plain.txt", "still plain.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, i.flag_bits & 0x800, i.extra.hex())
)") + " " + quote(archive)),
              "thé.txt 2048 \nstill plain.txt 0 \n");
    EXPECT_TRUE(unzipAccepts(archive));
}

// Comments written by zip and python are read raw; those this library
// writes are read by unzip -z and python; an archive added to keeps its
// comment unless it is changed.
TEST(Change, CommentsRoundTripWithZipAndPython) {
    TempDir dir;
    const std::string archive = dir / "a.zip";
    writeFile(dir / "f.txt", "file\n");
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -q a.zip f.txt && " +
                  "printf 'set by zip -z\\n' | " + DEVIVA_TEST_ZIP + " -q -z a.zip"),
              0);
    {
        reRuvOzoz reader(archive);
        std::string comment;
        ASSERT_TRUE(reader.archiveComment(comment));
        EXPECT_EQ(comment, "set by zip -z");
        ASSERT_TRUE(reader.entryComment("f.txt", comment));
        EXPECT_EQ(comment, "");
    }
    {
        duVovOrara writer(archive, duVovOrara::addInZip);
        ASSERT_TRUE(writer.stringToZip("more", "more.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(output(std::string(DEVIVA_TEST_UNZIP) + " -z " + quote(archive) + " | tail -n 1"),
              "set by zip -z\n");
    const std::string entryComment = "commentaire d’entrée";
    {
        duVovOrara writer(archive, duVovOrara::addInZip);
        ASSERT_TRUE(writer.setComment("line one\nline two"));
        ASSERT_TRUE(writer.setEntryComment("f.txt", entryComment));
        ASSERT_TRUE(writer.stringToZip("new", "new.txt"));
        ASSERT_TRUE(writer.setEntryComment("new.txt", "on an added entry"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(repr(z.comment))
for i in z.infolist():
    print(i.filename, i.comment.decode('utf-8'))
)") + " " + quote(archive)),
              "b'line one\\nline two'\nf.txt " + entryComment +
                  "\nmore.txt \nnew.txt on an added entry\n");
    EXPECT_TRUE(unzipAccepts(archive));
    reRuvOzoz reader(archive);
    std::string comment;
    ASSERT_TRUE(reader.entryCommentAt(0, comment));
    EXPECT_EQ(comment, entryComment);
    ASSERT_TRUE(reader.archiveComment(comment));
    EXPECT_EQ(comment, "line one\nline two");
    // python's comments, archive and entry, read back raw.
    const std::string other = dir / "p.zip";
    pythonZip(other, R"(
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('x', 'x')
    z.getinfo('x').comment = b'\xff raw bytes'
    z.comment = b'\x00 and a zero'
)");
    reRuvOzoz python(other);
    ASSERT_TRUE(python.entryComment("x", comment));
    EXPECT_EQ(comment, "\xff raw bytes");
    ASSERT_TRUE(python.archiveComment(comment));
    EXPECT_EQ(comment, std::string("\0 and a zero", 12));
}

// Entries copied raw from other archives (with data descriptors, stored,
// renamed on the way) into a new archive, a file or a sink that cannot
// seek: their data, CRC and times as they were, read by every peer.
TEST(Change, EntriesCopyRawFromOtherArchives) {
    TempDir dir;
    const std::string src = dir / "src";
    ASSERT_EQ(run("mkdir -p " + quote(src + "/c")), 0);
    for (const auto& [name, bytes] : contents())
        writeFile(src + "/" + name, bytes);
    makeFixture("python", src, dir / "python.zip");
    makeFixture("zip-descriptors", src, dir / "descriptors.zip");
    const auto& c = contents();
    for (const bool forward : {false, true}) {
        SCOPED_TRACE(forward ? "forward" : "file");
        const std::string merged = dir / "merged.zip";
        ForwardSink sink;
        {
            reRuvOzoz first(dir / "python.zip"), second(dir / "descriptors.zip");
            std::unique_ptr<duVovOrara> writer =
                forward ? std::make_unique<duVovOrara>(sink) : std::make_unique<duVovOrara>(merged);
            ASSERT_TRUE(writer->copyEntryFrom(first, "a.txt"));
            ASSERT_TRUE(writer->copyEntryAtFrom(first, 1)); // stored
            ASSERT_TRUE(writer->stringToZip("between", "between.txt"));
            ASSERT_TRUE(writer->copyEntryFrom(second, "e.bin", "renamed/e.bin"));
            ASSERT_TRUE(writer->copyEntryAtFrom(second, 2));
            EXPECT_FALSE(writer->copyEntryFrom(second, "missing"));
            EXPECT_EQ(writer->lastReason(), reason::noSuchEntry);
            EXPECT_FALSE(writer->copyEntryFrom(second, "a.txt", std::string("a\0", 2)));
            EXPECT_EQ(writer->lastReason(), reason::nameHoldsZero);
            ASSERT_TRUE(writer->close());
        }
        if (forward)
            writeFile(merged, sink.bytes);
        // The entries as they were where they came from.
        std::vector<Described> before;
        for (const Described& d : describe(dir / "python.zip"))
            if (d.name == "a.txt" || d.name == "b.bin")
                before.push_back(d);
        for (Described d : describe(dir / "descriptors.zip")) {
            if (d.name == "e.bin")
                d.name = "renamed/e.bin";
            if (d.name == "renamed/e.bin" || d.name == "c/d.txt")
                before.push_back(d);
        }
        expectArchive(
            merged, {c[0], c[1], {"between.txt", "between"}, {"renamed/e.bin", c[3].second}, c[2]},
            before, {}, dir.path());
    }
}

// A damaged source entry is refused before a byte of it is written.
TEST(Change, DamagedEntriesAreNotCopied) {
    TempDir dir;
    const std::string archive = dir / "a.zip";
    pythonZip(archive, "with zipfile.ZipFile(out, 'w') as z:\n"
                       "    z.writestr('x', 'x' * 1000, zipfile.ZIP_DEFLATED)\n");
    std::string bytes = readFile(archive);
    bytes[0] = 'Q'; // the local header's signature
    writeFile(dir / "damaged.zip", bytes);
    reRuvOzoz damaged(dir / "damaged.zip");
    ASSERT_TRUE(damaged.is_open());
    std::string out;
    {
        duVovOrara writer(deviva::toMemory, out);
        EXPECT_FALSE(writer.copyEntryFrom(damaged, "x"));
        EXPECT_EQ(writer.lastReason(), reason::damagedEntry);
        ASSERT_TRUE(writer.stringToZip("y", "y"));
        ASSERT_TRUE(writer.close());
    }
    reRuvOzoz reader(deviva::fromMemory, out.data(), out.size());
    EXPECT_EQ(std::vector<std::string>(reader.begin(), reader.end()),
              std::vector<std::string>{"y"});
}
