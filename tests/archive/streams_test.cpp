// Archives beyond the path: entries read as streams (pull and push), readers
// on memory and on a caller's source, writers on memory and on a caller's
// sink, seekable or not (the forward writer), and entries of unknown size.
// Fixtures come from python's zipfile and Info-ZIP's zip; what the library
// writes is read back by unzip, python, bsdtar and 7zz (bsdtar also straight
// from a pipe, as a streaming reader).
#include "deVivA.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/entry_checks.h"
#include "support/testing.h"

using namespace testing_support;
using namespace entry_checks;
using reason = doRaz::reason;

namespace {

// An archive of python's: a stored entry of incompressible bytes, a deflated
// text entry, an empty one and a folder, all over 64 KiB but the last two.
std::string makeArchive(const std::string& zip) {
    pythonZip(zip, R"(
import random
random.seed(3)
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('stored.bin', random.randbytes(300000), zipfile.ZIP_STORED)
    z.writestr('text.txt', ''.join('line %d of some text\n' % (i * 7 % 1000) for i in range(20000)),
               zipfile.ZIP_DEFLATED)
    z.writestr('empty', b'')
    z.writestr('folder/', b'')
)");
    return readFile(zip);
}

// Reads the whole stream in chunks of chunk bytes; false when a read failed.
bool readAll(reRuvOzoz::EntryStream& stream, std::size_t chunk, std::string& out) {
    std::vector<char> buffer(chunk);
    for (;;) {
        const std::int64_t got = stream.read(buffer.data(), chunk);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        out.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// A caller's source over bytes in memory that fails (answers false, or
// throws) at its failAt-th read, counting its reads.
class CountingSource final : public deviva::Source {
  public:
    CountingSource(std::string bytes, int failAt = 0, bool throws = false)
        : bytes(std::move(bytes)), failAt(failAt), throws(throws) {}
    std::uint64_t size() override { return bytes.size(); }
    bool read(std::uint64_t offset, void* buffer, std::size_t n) override {
        ++reads;
        if (reads == failAt) {
            if (throws)
                throw std::runtime_error("the source broke");
            return false;
        }
        EXPECT_LE(offset + n, bytes.size()) << "a read past size()";
        EXPECT_TRUE(n >= 64 * 1024 || offset + n == bytes.size()) << "a small read: " << n;
        bytes.copy(static_cast<char*>(buffer), n, static_cast<std::size_t>(offset));
        return true;
    }
    std::string bytes;
    int failAt;
    bool throws;
    int reads = 0;
};

// A caller's sink into a string: seekable or not, failing (or throwing) at
// its failAt-th write.
class StringSink final : public deviva::Sink {
  public:
    explicit StringSink(bool seekable, int failAt = 0, bool throws = false)
        : seekable(seekable), failAt(failAt), throws(throws) {}
    bool write(const void* data, std::size_t n) override {
        if (++writes == failAt) {
            if (throws)
                throw std::runtime_error("the sink broke");
            return false;
        }
        if (at + n > bytes.size())
            bytes.resize(at + n);
        bytes.replace(at, n, static_cast<const char*>(data), n);
        at += n;
        return true;
    }
    bool canSeek() override { return seekable; }
    bool seek(std::uint64_t offset) override {
        EXPECT_TRUE(seekable) << "a seek on a sink that cannot";
        at = static_cast<std::size_t>(offset);
        return true;
    }
    std::string bytes;
    bool seekable;
    int failAt;
    bool throws;
    int writes = 0;
    std::size_t at = 0;
};

// ---------------------------------------------------------------- streams

TEST(Streams, ChunksOfAnySizeGiveTheEntryExactly) {
    TempDir dir;
    makeArchive(dir / "a.zip");
    reRuvOzoz reader(dir / "a.zip");
    for (const char* name : {"stored.bin", "text.txt", "empty"}) {
        std::string whole;
        ASSERT_TRUE(reader.readToMemory(name, 1 << 24, whole));
        for (const std::size_t chunk :
             {std::size_t{1}, std::size_t{7}, std::size_t{65536}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(name) + " in chunks of " + std::to_string(chunk));
            reRuvOzoz::EntryStream stream;
            ASSERT_TRUE(reader.openEntry(name, stream));
            EXPECT_EQ(stream.size(), whole.size());
            std::string got;
            ASSERT_TRUE(readAll(stream, chunk, got)) << doRaz::describe(stream.lastReason());
            EXPECT_TRUE(got == whole);
            EXPECT_EQ(stream.tell(), whole.size());
            char byte;
            EXPECT_EQ(stream.read(&byte, 1), 0); // and 0 from then on
        }
    }
    // By position, and the push form into a std::ostream.
    reRuvOzoz::EntryStream stream;
    ASSERT_TRUE(reader.openEntryAt(1, stream));
    std::string viaPosition;
    ASSERT_TRUE(readAll(stream, 4096, viaPosition));
    std::ostringstream pushed;
    ASSERT_TRUE(reader.streamEntry("text.txt", pushed));
    EXPECT_TRUE(pushed.str() == viaPosition);
}

TEST(Streams, RulesOfReadToMemoryHoldAndDamageFailsAtTheEnd) {
    TempDir dir;
    const std::string original = makeArchive(dir / "a.zip");
    reRuvOzoz reader(dir / "a.zip");
    reRuvOzoz::EntryStream stream;
    EXPECT_FALSE(reader.openEntry("folder/", stream));
    EXPECT_EQ(reader.lastReason(), reason::directoryEntry);
    EXPECT_FALSE(reader.openEntry("nothing", stream));
    EXPECT_EQ(reader.lastReason(), reason::noSuchEntry);
    EXPECT_FALSE(reader.openEntryAt(4, stream));
    EXPECT_EQ(reader.lastReason(), reason::noSuchEntry);
    EXPECT_FALSE(stream.is_open());
    EXPECT_EQ(stream.read(nullptr, 0), -1);
    // A refusing writer ends the push form.
    struct Refusing final : deviva::ByteWriter {
        bool write(const void*, std::size_t) override { return false; }
    } refusing;
    EXPECT_FALSE(reader.streamEntry("text.txt", refusing));
    EXPECT_EQ(reader.lastReason(), reason::writeFailed);

    // One byte of each entry's data flipped: the read that reaches the end
    // fails, after bytes that a caller then has seen.
    for (const char* name : {"stored.bin", "text.txt"}) {
        SCOPED_TRACE(name);
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryInfo(name, info));
        std::string damaged = original;
        const std::size_t at =
            static_cast<std::size_t>(info.localHeaderOffset) + 30 + std::string(name).size() + 1000;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        reRuvOzoz broken(deviva::fromMemory, std::move(damaged));
        ASSERT_TRUE(broken.openEntry(name, stream));
        std::string got;
        EXPECT_FALSE(readAll(stream, 65536, got));
        EXPECT_EQ(stream.lastReason(), reason::damagedEntry);
        EXPECT_LE(got.size(), info.size);
        std::ostringstream pushed;
        EXPECT_FALSE(broken.streamEntry(name, pushed));
        EXPECT_EQ(broken.lastReason(), reason::damagedEntry);
    }
}

TEST(Streams, StoredEntriesSeekAndDeflatedOnesReadForward) {
    TempDir dir;
    makeArchive(dir / "a.zip");
    reRuvOzoz reader(dir / "a.zip");
    std::string whole;
    ASSERT_TRUE(reader.readToMemory("stored.bin", 1 << 20, whole));
    reRuvOzoz::EntryStream stream;
    ASSERT_TRUE(reader.openEntry("stored.bin", stream));
    for (const std::uint64_t offset :
         {std::uint64_t{65535}, std::uint64_t{65536}, std::uint64_t{65537}, std::uint64_t{0},
          std::uint64_t{whole.size() - 1}, std::uint64_t{262144}, std::uint64_t{whole.size()}}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(stream.seek(offset));
        EXPECT_EQ(stream.tell(), offset);
        std::string got(100, '\0');
        const std::int64_t n = stream.read(&got[0], got.size());
        ASSERT_GE(n, 0);
        got.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(got, whole.substr(static_cast<std::size_t>(offset), 100));
    }
    EXPECT_FALSE(stream.seek(whole.size() + 1));
    EXPECT_EQ(stream.lastReason(), reason::overCap);
    ASSERT_TRUE(reader.openEntry("text.txt", stream));
    EXPECT_FALSE(stream.seek(10));
    EXPECT_EQ(stream.lastReason(), reason::notSeekable);
}

TEST(Streams, AStreamEndsWithItsReaderAndKeepsItsArchiveAlive) {
    TempDir dir;
    makeArchive(dir / "a.zip");
    reRuvOzoz::EntryStream stream;
    {
        auto reader = std::make_unique<reRuvOzoz>(dir / "a.zip");
        ASSERT_TRUE(reader->openEntry("text.txt", stream));
        reRuvOzoz moved(std::move(*reader)); // a move keeps the stream's reader open
        reader.reset();
        char first[5];
        EXPECT_EQ(stream.read(first, 5), 5);
        ASSERT_TRUE(moved.close());
        EXPECT_FALSE(stream.is_open());
        EXPECT_EQ(stream.read(first, 5), -1);
        EXPECT_EQ(stream.lastReason(), reason::closed);
    }
    // A stream outlives a copy's original: the archive is shared.
    auto original = std::make_unique<reRuvOzoz>(dir / "a.zip");
    reRuvOzoz copy(*original);
    original.reset();
    ASSERT_TRUE(copy.openEntry("stored.bin", stream));
    std::string got;
    EXPECT_TRUE(readAll(stream, 1 << 16, got));
    EXPECT_EQ(got.size(), 300000u);
}

// ---------------------------------------------------------------- sources

// The archives of the suite, from a file, from borrowed memory, from an
// owned string and from a caller's source, give the same names, details,
// bytes and reasons.
TEST(Sources, EverySourceReadsAnArchiveAsAFile) {
    TempDir dir;
    const std::string stub(1000, 'S');
    std::vector<std::string> archives;
    makeArchive(dir / "a.zip");
    archives.push_back(dir / "a.zip");
    pythonZip(dir / "zip64.zip", R"(
with zipfile.ZipFile(out, 'w', allowZip64=True) as z:
    with z.open('forced.bin', 'w', force_zip64=True) as f:
        f.write(b'zip64 fields on a small entry' * 100)
)");
    archives.push_back(dir / "zip64.zip");
    writeFile(dir / "prefixed.zip", stub + readFile(dir / "a.zip"));
    archives.push_back(dir / "prefixed.zip");
    writeFile(dir / "data.txt", std::string(100000, 'd'));
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP +
                  " -q -fd descriptors.zip data.txt"),
              0);
    archives.push_back(dir / "descriptors.zip");
    std::string damaged = readFile(dir / "a.zip");
    damaged[damaged.size() / 3] = static_cast<char>(damaged[damaged.size() / 3] ^ 1);
    writeFile(dir / "damaged.zip", damaged);
    archives.push_back(dir / "damaged.zip");

    // Everything a reader says of its archive, as text.
    const auto describe = [](reRuvOzoz& r) {
        std::string said = r.is_open() ? "open\n" : "closed\n";
        for (std::uint64_t i = 0; i < r.size(); ++i) {
            reRuvOzoz::EntryInfo e;
            if (!r.entryAt(i, e)) {
                said += "no details\n";
                continue;
            }
            std::string bytes;
            const bool read = r.readToMemory(e.name, 1 << 24, bytes);
            said += e.name + " " + std::to_string(e.size) + " " + std::to_string(e.crc) + " " +
                    std::to_string(e.localHeaderOffset) + " " + doRaz::describe(r.lastReason()) +
                    (read ? " " + std::to_string(std::hash<std::string>()(bytes)) : "") + "\n";
        }
        return said + (r.isComplete() ? "complete\n" : "incomplete\n");
    };
    for (const std::string& path : archives) {
        SCOPED_TRACE(path);
        const std::string bytes = readFile(path);
        reRuvOzoz fromFile(path);
        const std::string expected = describe(fromFile);
        EXPECT_NE(expected.find("open\n"), std::string::npos);
        reRuvOzoz borrowed(deviva::fromMemory, bytes.data(), bytes.size());
        EXPECT_EQ(describe(borrowed), expected);
        EXPECT_EQ(borrowed.path(), "");
        reRuvOzoz owned(deviva::fromMemory, std::string(bytes));
        EXPECT_EQ(describe(owned), expected);
        reRuvOzoz caller(std::make_shared<CountingSource>(bytes), "my label");
        EXPECT_EQ(describe(caller), expected);
        EXPECT_EQ(caller.path(), "my label");
    }
    EXPECT_FALSE(reRuvOzoz(std::shared_ptr<deviva::Source>()).is_open());
    EXPECT_FALSE(reRuvOzoz(deviva::fromMemory, std::string("no archive")).is_open());
}

// A caller's source that fails at its Nth read, for every N of opening the
// archive and extracting each entry: every call answers the whole truth or
// false with readFailed (at the opening too); nothing is written
// but whole files below the destination. One that throws at its Nth read:
// the exception comes out of the call, which released what it held.
TEST(Sources, ACallerSourceFailingAtEveryReadAnswersFalse) {
    TempDir dir;
    const std::string bytes = makeArchive(dir / "a.zip");
    const std::vector<std::string> names = {"stored.bin", "text.txt", "empty"};
    std::vector<std::string> expected;
    {
        reRuvOzoz reader(dir / "a.zip");
        for (const std::string& name : names) {
            std::string got;
            ASSERT_TRUE(reader.readToMemory(name, 1 << 24, got));
            expected.push_back(got);
        }
    }
    int reads = 0;
    {
        auto counting = std::make_shared<CountingSource>(bytes);
        reRuvOzoz reader(counting);
        std::string outPath;
        for (const std::string& name : names)
            ASSERT_TRUE(reader.copyFromZip(name, dir / "all", true, true, true, outPath));
        reads = counting->reads;
    }
    ASSERT_GT(reads, 3);
    for (const bool throws : {false, true})
        for (int n = 1; n <= reads; ++n) {
            SCOPED_TRACE(std::string(throws ? "throws" : "fails") + " at read " +
                         std::to_string(n));
            const std::string dest = dir / ("out" + std::to_string(n) + (throws ? "t" : "f"));
            auto failing = std::make_shared<CountingSource>(bytes, n, throws);
            try {
                reRuvOzoz reader(failing);
                if (!reader.is_open()) {
                    EXPECT_EQ(reader.lastReason(), reason::readFailed);
                    EXPECT_FALSE(throws) << "nothing was thrown";
                    continue;
                }
                for (std::size_t i = 0; i < names.size(); ++i) {
                    std::string outPath;
                    if (reader.copyFromZip(names[i], dest, true, true, true, outPath)) {
                        EXPECT_TRUE(readFile(outPath) == expected[i]);
                    } else {
                        EXPECT_EQ(reader.lastReason(), reason::readFailed) << names[i];
                        EXPECT_EQ(reader.lastSystemError(), 0);
                        EXPECT_FALSE(exists(dest + "/" + names[i]));
                    }
                }
                EXPECT_FALSE(throws) << "nothing was thrown";
            } catch (const std::runtime_error& e) {
                EXPECT_TRUE(throws);
                EXPECT_STREQ(e.what(), "the source broke");
            }
            // No temporary file, nothing but whole entries.
            if (exists(dest)) {
                for (const std::string& line : linesOf(listTree(dest)))
                    EXPECT_EQ(line.find(".deviva-"), std::string::npos) << line;
            }
        }
}

// ---------------------------------------------------------------- sinks

// The entries every sink test writes: a text, incompressible bytes, an
// empty entry of unknown size, a folder, and one entry large enough for the
// threads (4 MiB and more).
void addEntries(duVovOrara& writer, const std::string& dir) {
    ASSERT_TRUE(writer.is_open()) << doRaz::describe(writer.lastReason());
    // Written once: its time is the entry's, which the archives compared share.
    if (!exists(dir + "/big.bin"))
        writeFile(dir + "/big.bin", pseudoRandom(5 << 20, 9));
    ASSERT_TRUE(writer.stringToZip(std::string(100000, 'x') + "the end", "text.txt"));
    ASSERT_TRUE(writer.stringToZip(pseudoRandom(70000, 1), "random.bin"));
    std::istringstream nothing("");
    ASSERT_TRUE(writer.streamToZip(nothing, "empty"));
    ASSERT_TRUE(writer.folderToZip("folder", doRaz::DateTime{2020, 1, 2, 3, 4, 6}));
    ASSERT_TRUE(writer.copyToZip(dir + "/big.bin", "big.bin"));
}

const std::vector<std::pair<std::string, std::string>> expectedEntries(const std::string& dir) {
    return {{"text.txt", std::string(100000, 'x') + "the end"},
            {"random.bin", pseudoRandom(70000, 1)},
            {"empty", ""},
            {"big.bin", readFile(dir + "/big.bin")}};
}

// Memory, and a caller's sink that seeks, get the bytes of a file.
TEST(Sinks, MemoryAndSeekableSinksGetAFilesBytes) {
    TempDir dir;
    for (const std::uint64_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        {
            duVovOrara file(dir / "file.zip");
            file.setThreads(threads);
            addEntries(file, dir.path());
            ASSERT_TRUE(file.close());
        }
        std::string memory = "untouched";
        {
            duVovOrara writer(deviva::toMemory, memory);
            writer.setThreads(threads);
            addEntries(writer, dir.path());
            EXPECT_EQ(memory, "untouched"); // filled only when finished
        }
        EXPECT_TRUE(memory == readFile(dir / "file.zip"));
        StringSink seekable(true);
        {
            duVovOrara writer(seekable);
            writer.setThreads(threads);
            addEntries(writer, dir.path());
            ASSERT_TRUE(writer.close());
        }
        EXPECT_TRUE(seekable.bytes == memory);
    }
    // Abandoned or failed, memory gets nothing.
    std::string memory = "untouched";
    {
        duVovOrara writer(deviva::toMemory, memory);
        ASSERT_TRUE(writer.stringToZip("x", "x"));
        EXPECT_TRUE(writer.abandon());
    }
    EXPECT_EQ(memory, "untouched");
}

// A sink that cannot seek gets an archive written forward, with data
// descriptors: every peer reads it whole, bsdtar straight from a pipe.
TEST(Sinks, AForwardArchiveIsReadWholeByEveryPeer) {
    TempDir dir;
    for (const std::uint64_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        StringSink forward(false);
        {
            duVovOrara writer(forward);
            writer.setThreads(threads);
            addEntries(writer, dir.path());
            ASSERT_TRUE(writer.close()) << doRaz::describe(writer.lastReason());
        }
        const std::string zip = dir / "forward.zip";
        writeFile(zip, forward.bytes);
        EXPECT_TRUE(unzipAccepts(zip));
        EXPECT_EQ(pythonTestzip(zip), "");
        for (const auto& [name, bytes] : expectedEntries(dir.path()))
            EXPECT_EQ(readersMissing(zip, name, dir.path(), bytes), "") << name;
        reRuvOzoz reader(zip);
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryInfo("text.txt", info));
        EXPECT_TRUE(info.hasDataDescriptor());
        ASSERT_TRUE(reader.entryInfo("folder/", info));
        EXPECT_FALSE(info.hasDataDescriptor());
#if !defined(_WIN32)
        if (!std::string(DEVIVA_TEST_BSDTAR).empty()) {
            // bsdtar reads the pipe as it comes, trusting the descriptors.
            const std::string out = dir / ("bsdtar" + std::to_string(threads));
            makeDir(out, 0777);
            std::FILE* pipe =
                ::popen((std::string(DEVIVA_TEST_BSDTAR) + " -xf - -C " + quote(out)).c_str(), "w");
            ASSERT_NE(pipe, nullptr);
            ASSERT_EQ(std::fwrite(forward.bytes.data(), 1, forward.bytes.size(), pipe),
                      forward.bytes.size());
            EXPECT_EQ(::pclose(pipe), 0);
            for (const auto& [name, bytes] : expectedEntries(dir.path()))
                EXPECT_TRUE(readFile(out + "/" + name) == bytes) << name;
        }
        if (!std::string(DEVIVA_TEST_7ZZ).empty()) {
            EXPECT_EQ(run(std::string(DEVIVA_TEST_7ZZ) + " t " + quote(zip) + " >/dev/null"), 0);
        }
#endif
    }
}

// A sink failing at each of its writes in turn, or throwing: no call claims
// bytes that were lost (when every call answered true every peer reads the
// archive whole), and what a sink throws comes out of the call, the writer
// then closed.
TEST(Sinks, ASinkFailingAtEveryWriteNeverLosesBytesSilently) {
    TempDir dir;
    int writes = 0;
    for (const bool seekable : {true, false}) {
        StringSink counting(seekable);
        {
            duVovOrara writer(counting);
            addEntries(writer, dir.path());
            ASSERT_TRUE(writer.close());
        }
        writes = counting.writes;
        for (const bool throws : {false, true})
            for (int n = 1; n <= writes; ++n) {
                SCOPED_TRACE(std::string(seekable ? "seekable" : "forward") + ", write " +
                             std::to_string(n) + (throws ? " throws" : " fails"));
                StringSink failing(seekable, n, throws);
                bool allTrue = false;
                try {
                    duVovOrara writer(failing);
                    writeFile(dir / "big.bin", pseudoRandom(5 << 20, 9));
                    allTrue =
                        writer.stringToZip(std::string(100000, 'x') + "the end", "text.txt") &&
                        writer.stringToZip(pseudoRandom(70000, 1), "random.bin") &&
                        writer.copyToZip(dir / "big.bin", "big.bin") && writer.close();
                    EXPECT_FALSE(throws) << "nothing was thrown";
                } catch (const std::runtime_error& e) {
                    EXPECT_TRUE(throws);
                    EXPECT_STREQ(e.what(), "the sink broke");
                }
                EXPECT_FALSE(allTrue) << "every call answered true with a write lost";
            }
    }
}

// Entries of unknown size from a std::istream and a caller's reader: the
// zip64 field in the local header (as zip writes standard input), and a
// reader that fails gives an entry no reader takes for whole.
TEST(Writer, EntriesOfUnknownSize) {
    TempDir dir;
    const std::string text = pseudoRandom(3 << 20, 4) + std::string(1 << 20, 'z');
    struct Failing final : deviva::ByteReader {
        std::int64_t read(void* buffer, std::size_t n) override {
            if (given >= 1 << 20)
                return -1;
            std::memset(buffer, 'f', n);
            given += n;
            return static_cast<std::int64_t>(n);
        }
        std::size_t given = 0;
    } failing;
    const std::string zip = dir / "u.zip";
    {
        duVovOrara writer(zip);
        std::istringstream in(text);
        ASSERT_TRUE(writer.streamToZip(in, "from-istream.bin"));
        EXPECT_FALSE(writer.streamToZip(failing, "failed.bin"));
        EXPECT_EQ(writer.lastReason(), reason::sourceReadFailed);
        ASSERT_TRUE(writer.stringToZip("after", "after.txt"));
        ASSERT_TRUE(writer.close());
    }
    EXPECT_EQ(readersMissing(zip, "from-istream.bin", dir.path(), text), "");
    EXPECT_EQ(acceptingReaders(zip, "failed.bin", dir.path(), std::string(1 << 20, 'f')), "");
    EXPECT_EQ(readersMissing(zip, "after.txt", dir.path(), "after"), "");
    // The local header of an entry of unknown size holds the zip64 field.
    EXPECT_EQ(output(std::string(DEVIVA_TEST_PYTHON) + " -c " + quote(R"(
import struct, sys, zipfile
data = open(sys.argv[1], 'rb').read()
info = zipfile.ZipFile(sys.argv[1]).getinfo('from-istream.bin')
at = info.header_offset
name, extra = struct.unpack_from('<HH', data, at + 26)
local = data[at + 30 + name:at + 30 + name + extra]
found, i = False, 0
while i + 4 <= len(local):
    field, length = struct.unpack_from('<HH', local, i)
    found, i = found or field == 1, i + 4 + length
print(found)
)") + " " + quote(zip)),
              "True\n");
}

} // namespace
