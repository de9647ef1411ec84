// Entry data read straight from the archive's file: zip64 entries, entries
// with data descriptors (sizes only in the central directory) and archives
// behind other bytes come out whole through copyFromZip, readToMemory and
// testEntry, deflated and stored, over many chunks of input and output.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/testing.h"

using namespace testing_support;

namespace {

// Text that deflates well, then incompressible bytes: more than one chunk
// of output and of compressed input.
std::string contents() {
    std::string text;
    for (int i = 0; text.size() < 900000; ++i)
        text += "line " + std::to_string(i * 7919 % 100003) + " of the fixture\n";
    return text + pseudoRandom(700000, 11);
}

struct Producer {
    const char* label;
    // Makes zip from the file big.bin (and small.txt) in dir.
    std::function<void(const TempDir& dir, const std::string& zip)> make;
};

std::string zipIn(const TempDir& dir, const std::string& options, const std::string& tail) {
    return "cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -q " + options + tail;
}

const std::vector<Producer> producers = {
    {"python zipfile, force_zip64, deflated and stored",
     [](const TempDir& dir, const std::string& zip) {
         pythonZip(zip, "src = " + quote(dir.path()) + R"(
with zipfile.ZipFile(out, 'w') as z:
    for name, method in (('big.bin', zipfile.ZIP_DEFLATED), ('small.txt', zipfile.ZIP_STORED)):
        info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        info.compress_type = method
        with z.open(info, 'w', force_zip64=True) as f:
            f.write(open(os.path.join(src, name), 'rb').read())
)");
     }},
    {"zip -fd (data descriptors)",
     [](const TempDir& dir, const std::string& zip) {
         ASSERT_EQ(run(zipIn(dir, "-fd", " " + quote(zip) + " big.bin small.txt")), 0);
     }},
    {"zip -0 -fd (stored, data descriptors)",
     [](const TempDir& dir, const std::string& zip) {
         ASSERT_EQ(run(zipIn(dir, "-0 -fd", " " + quote(zip) + " big.bin small.txt")), 0);
     }},
    {"zip -fz (zip64 fields)",
     [](const TempDir& dir, const std::string& zip) {
         ASSERT_EQ(run(zipIn(dir, "-fz", " " + quote(zip) + " big.bin small.txt")), 0);
     }},
    {"zip - to a pipe (streamed)",
     [](const TempDir& dir, const std::string& zip) {
         ASSERT_EQ(run(zipIn(dir, "", " - big.bin small.txt | cat > " + quote(zip))), 0);
     }},
    {"zip - - from stdin (streamed, one entry)",
     [](const TempDir& dir, const std::string& zip) {
         ASSERT_EQ(run(zipIn(dir, "", " - - < big.bin | cat > " + quote(zip))), 0);
     }},
    {"python zipfile to an unseekable stream, after other bytes",
     [](const TempDir& dir, const std::string& zip) {
         pythonZip(zip, "src = " + quote(dir.path()) + R"(
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(out, 'wb') as raw:
    raw.write(b'#!/bin/sh\nexit 0\n' * 40)
    with zipfile.ZipFile(Unseekable(raw), 'w', zipfile.ZIP_DEFLATED) as z:
        for name in ('big.bin', 'small.txt'):
            z.write(os.path.join(src, name), name)
)");
     }},
};

TEST(DirectRead, EntriesComeOutWholeFromEveryProducer) {
    const std::string big = contents();
    for (const Producer& p : producers) {
        SCOPED_TRACE(p.label);
        TempDir dir;
        writeFile(dir / "big.bin", big);
        writeFile(dir / "small.txt", "small");
        const std::string zip = dir / "a.zip";
        p.make(dir, zip);
        // unzip agrees that the archive is whole (1: it warns of bytes before it).
        const int tested = run("unzip -tq " + quote(zip) + " >/dev/null 2>&1");
        ASSERT_TRUE(tested == 0 || tested == 1) << tested;

        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        const std::string name = reader.size() == 1 ? "-" : "big.bin";
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryInfo(name, info));
        EXPECT_EQ(info.size, big.size());
        TempDir out;
        std::string outPath;
        ASSERT_TRUE(reader.copyFromZip(name, out.path(), true, true, true, outPath));
        EXPECT_TRUE(readFile(outPath) == big);
        std::string data;
        ASSERT_TRUE(reader.readToMemory(name, big.size(), data));
        EXPECT_TRUE(data == big);
        EXPECT_TRUE(reader.testEntry(name));
        if (reader.size() == 2) {
            ASSERT_TRUE(reader.readToMemory("small.txt", 100, data));
            EXPECT_EQ(data, "small");
        }
    }
}

} // namespace
