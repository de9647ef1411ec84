// Paths as Windows reads them: names in a double-byte code page whose trail
// byte is 0x5C, names that do not convert, and paths longer than MAX_PATH.
// The long paths run everywhere; the code-page cases only on Windows, in a
// process of code page 932 (the suite runs them under wine with
// LC_ALL=ja_JP.UTF-8). Wine takes long paths even without the "\\?\" prefix,
// so these tests show that long paths work, not that the prefix was used.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/output.h"
#include "fs/paths.h"
#include "support/testing.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace testing_support;
using reason = doRaz::reason;

namespace {

// What the host sees below dir: every path relative to it, sorted, one a line
// ("./a", "./a/b"), directories marked with a trailing '/'. Under wine the
// host's names are UTF-8.
std::string hostTree(const std::string& dir) {
    return output("cd " + quote(dir) +
                  " && find . -mindepth 1 \\( -type d -printf '%p/\\n' \\) -o -printf '%p\\n' |"
                  " LC_ALL=C sort");
}

std::string hexOf(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[(static_cast<unsigned char>(c) >> 4) & 15];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// The names of an archive's entries as stored, in hex, one a line, as python
// reads them.
std::string storedNames(const std::string& zip) {
    return output(std::string(DEVIVA_TEST_PYTHON) + " -c " +
                  quote("import sys, zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                        "    print(i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 "
                        "else 'cp437').hex())\n") +
                  " " + quote(zip));
}

// Paths past MAX_PATH (260): an archive written, added to and read there, a
// source added from there, and entries extracted, new and replacing, to a
// destination deeper still.
TEST(LongPaths, ArchivesSourcesAndDestinationsPastMaxPath) {
    TempDir dir;
    const std::string deep = dir.path() + "/" + std::string(100, 'a') + "/" +
                             std::string(100, 'b') + "/" + std::string(100, 'c');
    ASSERT_EQ(run("mkdir -p " + quote(deep)), 0);
    const std::string source = deep + "/source.bin";
    ASSERT_GE(source.size(), 300u);
    ASSERT_EQ(run(std::string(DEVIVA_TEST_PYTHON) + " -c " +
                  quote("import sys; open(sys.argv[1], 'wb').write(bytes(range(256)) * 300)") +
                  " " + quote(source)),
              0);
    // An odd second, which the entry's DOS time cannot hold.
    ASSERT_EQ(run("touch -d '2024-05-01 10:00:03' " + quote(source)), 0);
    const std::string zip = deep + "/archive.zip";
    {
        duVovOrara writer(zip);
        ASSERT_TRUE(writer.is_open());
        EXPECT_TRUE(writer.copyToZip(source, ""));
        EXPECT_TRUE(writer.folderToZip(deep, "deep/"));
        EXPECT_TRUE(writer.close());
    }
    {
        duVovOrara adder(zip, duVovOrara::addInZip);
        ASSERT_TRUE(adder.is_open());
        EXPECT_TRUE(adder.stringToZip("more", "more.txt"));
        EXPECT_TRUE(adder.close());
    }
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);
    EXPECT_EQ(storedNames(zip),
              hexOf("source.bin") + "\n" + hexOf("deep/") + "\n" + hexOf("more.txt") + "\n");
    EXPECT_EQ(hostTree(deep), "./archive.zip\n./source.bin\n"); // no temporary file left

    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    const std::string dest = deep + "/" + std::string(100, 'd') + "/out";
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("source.bin", dest, false, false, false, outPath));
    EXPECT_EQ(outPath, dest + "/source.bin");
    EXPECT_EQ(run("cmp " + quote(source) + " " + quote(outPath)), 0);
    // Replaced: a newer file of other bytes there gives way to the entry,
    // which leaves its own time on it.
    ASSERT_EQ(run("printf old > " + quote(outPath)), 0);
    ASSERT_TRUE(reader.copyFromZip("source.bin", dest, false, true, true, outPath));
    EXPECT_EQ(run("cmp " + quote(source) + " " + quote(outPath)), 0);
    // The entry keeps the source's exact second (its extended timestamp),
    // and the extracted file is stamped with it. Read on the host: wine's
    // ANSI calls, which the helpers use, stop at MAX_PATH.
    reRuvOzoz::EntryInfo entry;
    ASSERT_TRUE(reader.entryInfo("source.bin", entry));
    EXPECT_TRUE(entry.hasUnixTime);
    const std::string stampOf = "date '+%Y-%m-%d %H:%M:%S' -r ";
    EXPECT_EQ(output(stampOf + quote(outPath)), output(stampOf + quote(source)));
    std::string folder;
    ASSERT_TRUE(reader.createFolder("deep/", dest, folder));
    EXPECT_EQ(hostTree(dest), "./deep/\n./source.bin\n");
}

#if defined(_WIN32)

std::string hostRead(const std::string& path) {
    return output("cat " + quote(path));
}

// An archive made by python's zipfile whose entries carry exactly the name
// bytes given (no UTF-8 flag), each holding the hex of its name; a name
// ending in '/' is an empty directory entry.
void rawArchive(const std::string& zip, const std::vector<std::string>& names) {
    std::string list;
    for (const auto& name : names)
        list += "'" + hexOf(name) + "', ";
    pythonZip(zip, "class Raw(zipfile.ZipInfo):\n"
                   "    __slots__ = ('raw',)\n"
                   "    def _encodeFilenameFlags(self):\n"
                   "        return self.raw, self.flag_bits\n"
                   "with zipfile.ZipFile(out, 'w') as z:\n"
                   "    for h in [" +
                       list +
                       "]:\n"
                       "        i = Raw(bytes.fromhex(h).decode('cp437'), (2001, 9, 11, 9, 0, 0))\n"
                       "        i.raw = bytes.fromhex(h)\n"
                       "        z.writestr(i, b'' if i.raw.endswith(b'/') else h.encode())\n");
}

// Shift-JIS: "ソ.txt" is 83 5C 2E 74 78 74, "表" is 95 5C; on the host (UTF-8)
// E3 82 BD and E8 A1 A8.
const std::string so = "\x83\x5c.txt";
const std::string hyou = "\x95\x5c";
const std::string soOnHost = "\xe3\x82\xbd.txt";
const std::string hyouOnHost = "\xe8\xa1\xa8";

class CodePage932 : public ::testing::Test {
  protected:
    // Without the host locale wine falls back to another code page: skipped
    // then (scripts/windows-test.sh generates it as root), failed otherwise.
    void SetUp() override {
        if (GetACP() != 932 && run("locale -a | grep -qix 'ja_JP[.]utf-\\?8'") != 0)
            GTEST_SKIP() << "the host has no ja_JP.UTF-8 locale, which gives wine code page "
                            "932: as root, apt-get install locales, add 'ja_JP.UTF-8 UTF-8' "
                            "to /etc/locale.gen and run locale-gen";
        ASSERT_EQ(GetACP(), 932u) << "run with LC_ALL=ja_JP.UTF-8";
    }
    TempDir dir;
    std::string zip = dir / "names.zip";
};

TEST_F(CodePage932, ExtractsNamesWithTrailByte5CToTheirFiles) {
    rawArchive(zip, {so, hyou, hyou + "/x.txt", hyou + "\\y.txt", hyou + "/"});
    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    struct Case {
        std::string name;
        bool keepPath;
        std::string outName; // as outPath ends
        std::string tree;    // what the host finds below the destination
        std::string file;    // the extracted file there
    };
    const Case cases[] = {
        {so, false, so, "./" + soOnHost + "\n", soOnHost},
        {so, true, so, "./" + soOnHost + "\n", soOnHost},
        {hyou, false, hyou, "./" + hyouOnHost + "\n", hyouOnHost},
        {hyou, true, hyou, "./" + hyouOnHost + "\n", hyouOnHost},
        {hyou + "/x.txt", true, hyou + "/x.txt",
         "./" + hyouOnHost + "/\n./" + hyouOnHost + "/x.txt\n", hyouOnHost + "/x.txt"},
        {hyou + "/x.txt", false, "x.txt", "./x.txt\n", "x.txt"},
        {hyou + "\\y.txt", true, hyou + "\\y.txt",
         "./" + hyouOnHost + "/\n./" + hyouOnHost + "/y.txt\n", hyouOnHost + "/y.txt"},
        {hyou + "\\y.txt", false, "y.txt", "./y.txt\n", "y.txt"},
    };
    for (const auto& c : cases) {
        const TempDir out;
        const std::string dest = out / "dest";
        std::string outPath;
        ASSERT_TRUE(reader.copyFromZip(c.name, dest, c.keepPath, false, false, outPath))
            << hexOf(c.name) << " " << doRaz::describe(reader.lastReason());
        EXPECT_EQ(outPath, dest + "/" + c.outName) << hexOf(c.name);
        EXPECT_EQ(hostTree(dest), c.tree) << hexOf(c.name) << " keepPath " << c.keepPath;
        EXPECT_EQ(hostRead(dest + "/" + c.file), hexOf(c.name)) << hexOf(c.name);
    }
    // 表 is a file, 表/ the directory entry, made as the folder 表.
    reRuvOzoz::EntryInfo entry;
    ASSERT_TRUE(reader.entryInfo(hyou, entry));
    EXPECT_FALSE(entry.isDirectory());
    ASSERT_TRUE(reader.entryInfo(hyou + "/", entry));
    EXPECT_TRUE(entry.isDirectory());
    const std::string dest = dir / "folders";
    std::string outPath;
    ASSERT_TRUE(reader.createFolder(hyou + "/", dest, outPath));
    EXPECT_EQ(outPath, dest + "/" + hyou);
    EXPECT_EQ(hostTree(dest), "./" + hyouOnHost + "/\n");
}

TEST_F(CodePage932, FileNamesAndDirectoriesFollowTheCodePage) {
    const std::pair<std::string, std::string> cases[] = {
        {hyou, hyou},
        {so, so},
        {"dir\\" + so, so},
        {"a/" + hyou, hyou},
        {hyou + "\\" + so, so},
        {hyou + "/x.txt", "x.txt"},
        {"C:" + hyou, hyou},
        {hyou + "\\", ""},
        {"\x83\x5c\x95\x5c", "\x83\x5c\x95\x5c"}, // ソ表
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(deviva::fileNameOf(path), name) << hexOf(path);
    EXPECT_TRUE(deviva::createDirectories(dir / hyou + "/" + so + "\\f"));
    EXPECT_EQ(hostTree(dir.path()),
              "./" + hyouOnHost + "/\n./" + hyouOnHost + "/" + soOnHost + "/\n");
}

TEST_F(CodePage932, CopyToZipNamesTheEntryByTheConvertedFileName) {
    const std::string src = dir / "src";
    ASSERT_EQ(run("mkdir -p " + quote(src + "/sub/" + hyouOnHost) + " && cd " + quote(src) +
                  " && printf so > " + soOnHost + " && printf hyou > " + hyouOnHost +
                  " && printf x > sub/" + hyouOnHost + "/x.txt"),
              0);
    const std::string archive = dir / "added.zip";
    {
        duVovOrara writer(archive);
        ASSERT_TRUE(writer.is_open());
        EXPECT_TRUE(writer.copyToZip(src + "/" + so, ""));
        EXPECT_TRUE(writer.copyToZip(src + "\\" + hyou, ""));
        EXPECT_TRUE(writer.copyToZip(src + "/sub/" + hyou + "\\x.txt", ""));
        EXPECT_TRUE(writer.close());
    }
    EXPECT_EQ(storedNames(archive), hexOf(so) + "\n" + hexOf(hyou) + "\n" + hexOf("x.txt") + "\n");
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(archive)), 0);
    reRuvOzoz reader(archive);
    std::string bytes;
    ASSERT_TRUE(reader.readToMemory(hyou, 100, bytes));
    EXPECT_EQ(bytes, "hyou");
}

TEST_F(CodePage932, NamesThatDoNotConvertAreRefused) {
    // 95 alone lacks its trail byte; 81 2F is no character (2F is no trail byte).
    const std::string lone = "\x95";
    const std::string badTrail = "\x81/x.txt";
    rawArchive(zip, {lone, badTrail, "\x81/", "ok.txt"});
    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open());
    const std::string dest = dir / "dest";
    for (const std::string& name : {lone, badTrail})
        for (const bool keepPath : {false, true}) {
            std::string outPath = "unchanged";
            EXPECT_FALSE(reader.copyFromZip(name, dest, keepPath, true, true, outPath))
                << hexOf(name);
            EXPECT_EQ(reader.lastReason(), reason::cannotCreateOutput) << hexOf(name);
            EXPECT_EQ(outPath, "unchanged");
        }
    std::string outPath = "unchanged";
    EXPECT_FALSE(reader.createFolder("\x81/", dest, outPath));
    EXPECT_EQ(reader.lastReason(), reason::cannotCreateOutput);
    EXPECT_EQ(outPath, "unchanged");
    // A destination that does not convert.
    EXPECT_FALSE(reader.copyFromZip("ok.txt", dir / lone, true, true, true, outPath));
    EXPECT_EQ(reader.lastReason(), reason::cannotCreateOutput);
    // A source that does not convert names no file there can be.
    {
        duVovOrara writer(dir / "refused.zip");
        EXPECT_FALSE(writer.copyToZip(dir / lone, ""));
        EXPECT_EQ(writer.lastReason(), reason::sourceMissing);
        EXPECT_FALSE(writer.folderToZip(dir / lone, "f/"));
        EXPECT_EQ(writer.lastReason(), reason::sourceMissing);
        EXPECT_TRUE(writer.abandon());
    }
    EXPECT_EQ(hostTree(dir.path()), "./names.zip\n"); // nothing else was made
    ASSERT_TRUE(reader.copyFromZip("ok.txt", dest, true, true, true, outPath));
    EXPECT_EQ(hostRead(dest + "/ok.txt"), hexOf("ok.txt"));
}

#endif

} // namespace
