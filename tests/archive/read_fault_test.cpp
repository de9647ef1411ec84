// A source that goes wrong while copyToZip reads it: reads that fail after
// about 200 KB of a 1 MB file, a file cut shorter or grown longer than its size
// said when it was opened. read_fault_writer runs the writer with
// read_fault_shim preloaded (LD_PRELOAD, so these tests are labelled nosan:
// AddressSanitizer refuses preloaded libraries). The call answers false; the
// entry is absent or no reader accepts it; the entries before and after it
// and close() work as usual. A write that fails once (a disk full for a
// moment) leaves the archive as it was, whatever later writes do.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/entry_checks.h"
#include "support/testing.h"

using namespace testing_support;
using namespace entry_checks;

namespace {

// The answers of read_fault_writer on archive with the sources, under fault
// (a read fault; with variable, that variable of the shim's).
std::string writeWithFault(const std::string& fault, const std::string& archive,
                           const std::vector<std::pair<std::string, std::string>>& sources,
                           const std::string& variable = "DEVIVA_READ_FAULT") {
    std::string command = "LD_PRELOAD=" + quote(DEVIVA_TEST_READ_FAULT_SHIM) + " " + variable +
                          "=" + quote(fault) + " " + quote(DEVIVA_TEST_READ_FAULT_WRITER) + " " +
                          quote(archive);
    for (const auto& [source, name] : sources)
        command += " " + quote(source) + " " + quote(name);
    return output(command);
}

// A fault 200 KB into a 3 MB source (past the size read whole before
// writing), for each way of going wrong. An incompressible source has
// reached the archive by then (its first 64 KiB window of deflate output was
// handed on), so the entry stays, closed with a CRC that cannot match:
// unzip, python, bsdtar, 7zz and reRuvOzoz all refuse it. A repetitive one
// has not (its first window is not full), so it is absent and the archive
// tests clean; so is a small source, read whole before anything is written.
TEST(ReadFaults, FailedEntryIsAbsentOrReadByNoReader) {
    TempDir dir;
    const std::string before = pseudoRandom(100000, 21), after = pseudoRandom(70000, 22);
    writeFile(dir / "before.src", before);
    writeFile(dir / "after.src", after);
    std::string repetitive;
    for (int i = 0; repetitive.size() < 3000000; ++i)
        repetitive += "a line that repeats, number " + std::to_string(i % 50) + "\n";
    repetitive.resize(3000000);
    struct Case {
        const char* mode;
        bool incompressible;
        std::size_t size;
    };
    int n = 0;
    for (const Case& c :
         {Case{"fail", true, 3000000}, Case{"shrink", true, 3000000}, Case{"grow", true, 3000000},
          Case{"fail", false, 3000000}, Case{"shrink", false, 3000000},
          Case{"grow", false, 3000000}, Case{"fail", true, 1000000}, Case{"grow", true, 1000000}}) {
        const bool stays = c.incompressible && c.size > 1000000;
        const std::string what = std::string(c.mode) +
                                 (c.incompressible ? ", incompressible" : ", repetitive") + ", " +
                                 std::to_string(c.size);
        SCOPED_TRACE(what);
        const std::string source = dir / ("faulty" + std::to_string(n) + ".src");
        const std::string archive = dir / ("f" + std::to_string(n++) + ".zip");
        const std::string bytes =
            c.incompressible ? pseudoRandom(c.size, 23) : repetitive.substr(0, c.size);
        writeFile(source, bytes);
        const std::string answers =
            writeWithFault(std::string(c.mode) + ":200000:" + source, archive,
                           {{dir / "before.src", "before.bin"},
                            {source, "faulty.bin"},
                            {dir / "after.src", "after.bin"}});
        EXPECT_EQ(answers, "1 0 1 1\n");
        EXPECT_EQ(readersMissing(archive, "before.bin", dir.path(), before), "");
        EXPECT_EQ(readersMissing(archive, "after.bin", dir.path(), after), "");
        EXPECT_EQ(acceptingReaders(archive, "faulty.bin", dir.path(), bytes), "");
        if (stays) {
            EXPECT_EQ(listedNames(archive),
                      (std::vector<std::string>{"before.bin", "faulty.bin", "after.bin"}));
            EXPECT_FALSE(unzipAccepts(archive));
            EXPECT_EQ(pythonTestzip(archive), "faulty.bin");
        } else {
            EXPECT_EQ(listedNames(archive), (std::vector<std::string>{"before.bin", "after.bin"}));
            EXPECT_TRUE(unzipAccepts(archive));
            EXPECT_EQ(pythonTestzip(archive), "");
        }
    }
}

// Without a fault the shim changes nothing: the same sources copy whole (so
// the refusals above come from the faults alone).
TEST(ReadFaults, ShimWithoutFaultChangesNothing) {
    TempDir dir;
    const std::string bytes = pseudoRandom(1000000, 24);
    writeFile(dir / "whole.src", bytes);
    const std::string archive = dir / "w.zip";
    EXPECT_EQ(writeWithFault("fail:2000000:" + dir / "whole.src", archive,
                             {{dir / "whole.src", "whole.bin"}}),
              "1 1\n");
    EXPECT_EQ(readersMissing(archive, "whole.bin", dir.path(), bytes), "");
    EXPECT_TRUE(unzipAccepts(archive));
}

// Each of the first writes of the archive's bytes to its file fails once in
// turn, and every later one would succeed: the call of the failed write and
// every later one answer false, close() too (also when entries before it had
// answered true, whose bytes the failed write held), and the archive at the
// path is the one that was there, with no temporary file beside it. Without
// the fault the same writes make a sound archive.
TEST(WriteFaults, OneFailedWriteLeavesTheArchiveAsItWas) {
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> sources;
    for (int i = 0; i < 3; ++i) {
        const std::string source = dir / ("s" + std::to_string(i) + ".src");
        writeFile(source, pseudoRandom(300000, 30 + i));
        sources.emplace_back(source, "s" + std::to_string(i) + ".bin");
    }
    const std::string archive = dir / "kept.zip";
    pythonZip(archive, "with zipfile.ZipFile(out, 'w') as z:\n"
                       "    z.writestr('old.txt', 'the archive that was there')\n");
    const std::string original = readFile(archive);
    bool lostAfterTrue = false;
    for (int fault = 1; fault <= 7; ++fault) {
        SCOPED_TRACE(fault);
        const std::string answers =
            writeWithFault(std::to_string(fault), archive, sources, "DEVIVA_WRITE_FAULT");
        // Some calls answer true, then every one false, close() last.
        const std::size_t firstFalse = answers.find('0');
        EXPECT_NE(firstFalse, std::string::npos) << answers;
        EXPECT_EQ(answers.find('1', firstFalse), std::string::npos) << answers;
        lostAfterTrue = lostAfterTrue || answers.rfind("1 ", 0) == 0;
        EXPECT_TRUE(readFile(archive) == original);
        EXPECT_EQ(output("ls -A " + quote(dir.path())), "kept.zip\ns0.src\ns1.src\ns2.src\n");
    }
    EXPECT_TRUE(lostAfterTrue); // some failed write held an accepted entry's bytes
    EXPECT_EQ(writeWithFault("0", archive, sources, "DEVIVA_WRITE_FAULT"), "1 1 1 1\n");
    EXPECT_TRUE(unzipAccepts(archive));
}

} // namespace
