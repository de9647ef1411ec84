// Names through the tool: a tree with empty files, empty folders and names
// holding control characters round-trips; listings and messages show such
// names escaped, on a terminal too; `list -0` gives them raw.
#include "tool_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace tool_testing;

namespace {

// A file named by a UTF-8 path: on Windows narrow paths are in the ANSI code
// page, which holds few of the characters these tests name.
std::string readUtf8Path(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string toHex(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return hex;
}

// Names made of raw bytes: python writes placeholders of the same length,
// which are then replaced in both headers.
void rawNames(const std::string& zip, const std::vector<std::string>& names) {
    std::string program = "names = [";
    for (const std::string& name : names) {
        program += "b'";
        for (unsigned char c : name) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            program += hex;
        }
        program += "', ";
    }
    program += R"(]
held = [('%03d' % i).encode() + b'#' * (len(n) - 3) for i, n in enumerate(names)]
with zipfile.ZipFile(out, 'w') as z:
    for h in held:
        z.writestr(zipfile.ZipInfo(h.decode(), (2020, 6, 1, 12, 0, 0)), b'x')
data = open(out, 'rb').read()
for h, n in zip(held, names):
    data = data.replace(h, n)
open(out, 'wb').write(data)
)";
    pythonZip(zip, program);
}

TEST_F(Tool, NamesAreShownEscapedAndRawWithNull) {
    const struct {
        std::string stored;
        const char* shown;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"one\nfake-entry", "one\\nfake-entry"},
        {"esc\x1b[31mred", "esc\\x1b[31mred"},
        {"bell\a tab\t cr\r del\x7f", "bell\\a tab\\t cr\\r del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"}, // valid UTF-8 stays
        {"csi \xc2\x9b"
         "31m",
         "csi \\xc2\\x9b31m"}, // a C1 control
        {"bad \xff\xfe", "bad \\xff\\xfe"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
    };
    std::vector<std::string> stored;
    std::string shown, raw;
    for (const auto& c : cases) {
        stored.push_back(c.stored);
        shown += std::string(c.shown) + "\n";
        raw += c.stored + '\0';
    }
    rawNames(zip, stored);
    Result r = deviva(dir, {"list", "a.zip"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, shown);
    r = deviva(dir, {"list", "-0", "a.zip"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out == raw) << r.out;
    // In messages too: a missing name, and each entry's path on extraction.
    r = deviva(dir, {"extract", "a.zip", "-d", "o", "esc\x1b[31mred", "no\nsuch"});
    EXPECT_EQ(r.code, 1);
#if defined(_WIN32)
    // Windows allows no control character in a file name: the failure names
    // the path, escaped.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deviva: a.zip: no\\nsuch: not found in the archive\n"
                     "deviva: a.zip: esc\\x1b[31mred: not extracted: the output file cannot be "
                     "created: o/esc\\x1b[31mred\n");
#else
    EXPECT_EQ(r.out, "o/esc\\x1b[31mred\n");
    EXPECT_EQ(r.err, "deviva: a.zip: no\\nsuch: not found in the archive\n");
    EXPECT_EQ(readFile(dir / "o/esc\x1b[31mred"), "x");
#endif
}

// A name from an MS-DOS host in code page 437 and one with an Info-ZIP
// Unicode path field: the long listing shows them as UTF-8; the plain listing
// and the extracted files keep the stored bytes. A Unicode path field that
// names another file than the stored name is not shown: the listing never
// names a file that extract does not write.
TEST_F(Tool, LongListingShowsTheUtf8Name) {
    pythonZip(zip, R"(
import struct, zlib
def unicodePath(stored, name):
    body = b'\x01' + struct.pack('<I', zlib.crc32(stored)) + name.encode('utf-8')
    return struct.pack('<HH', 0x7075, len(body)) + body
entries = [('XRGER.TXT', b'\x8eRGER.TXT', b''),
           ('cafX.txt', b'caf\x82.txt', unicodePath(b'caf\x82.txt', 'caf\u2615.txt')),
           ('.bashrc', b'.bashrc', unicodePath(b'.bashrc', 'readme.txt'))]
with zipfile.ZipFile(out, 'w') as z:
    for placeholder, stored, extra in entries:
        i = zipfile.ZipInfo(placeholder, (2020, 6, 1, 12, 0, 0))
        i.create_system = 0
        i.extra = extra
        z.writestr(i, b'x')
data = open(out, 'rb').read()
for placeholder, stored, extra in entries:
    data = data.replace(placeholder.encode(), stored)
open(out, 'wb').write(data)
)");
    Result r = deviva(dir, {"list", "-l", "a.zip"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "   \xc3\x84RGER.TXT\n")) << r.out; // Ä
    EXPECT_TRUE(contains(r.out, "   caf\xe2\x98\x95.txt\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "   .bashrc\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "readme")) << r.out;
    r = deviva(dir, {"list", "a.zip"});
    EXPECT_EQ(r.out, "\\x8eRGER.TXT\ncaf\\x82.txt\n.bashrc\n");
    r = deviva(dir, {"extract", "a.zip", "-d", "o"});
    EXPECT_EQ(r.code, 0) << r.err;
#if defined(_WIN32) // Windows names files in UTF-16: the tool gives them the UTF-8 names
    EXPECT_EQ(readUtf8Path(dir / "o/\xc3\x84RGER.TXT"), "x");
    EXPECT_EQ(readUtf8Path(dir / "o/caf\xe2\x98\x95.txt"), "x");
#else
    EXPECT_EQ(readFile(dir / "o/\x8eRGER.TXT"), "x");
    EXPECT_EQ(readFile(dir / "o/caf\x82.txt"), "x");
#endif
    EXPECT_EQ(readFile(dir / "o/.bashrc"), "x");
    EXPECT_FALSE(exists(dir / "o/readme.txt"));
}

// Paths outside any ANSI code page (Cyrillic, an emoji) name the archive, the
// files added and the folder extracted to: the tool takes its arguments as
// UTF-8 on every platform, and the entry name is flagged UTF-8.
TEST_F(Tool, PathsOfAnyCharacterAreReached) {
    const std::string folder = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80"; // Пример
    const std::string name = folder + "/\xf0\x9f\x98\x80.txt";                     // 😀
    const std::string archive = "\xd0\xb0\xd1\x80\xd1\x85\xd0\xb8\xd0\xb2.zip";    // архив
    const std::string out = "\xd0\x92\xd1\x8b\xd0\xb2\xd0\xbe\xd0\xb4";            // Вывод
    std::filesystem::create_directories(std::filesystem::u8path(dir / folder));
    { std::ofstream(std::filesystem::u8path(dir / name), std::ios::binary) << "smile"; }
    Result r = deviva(dir, {"add", archive, "-r", folder});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, name + "\n");
    EXPECT_EQ(python("import sys, zipfile\n"
                     "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                     "    print(i.filename.encode('utf-8').hex(), i.flag_bits & 0x800)",
                     dir / archive),
              toHex(name) + " 2048\n");
    r = deviva(dir, {"list", archive});
    EXPECT_EQ(r.out, name + "\n") << r.err;
    r = deviva(dir, {"extract", archive, "-d", out});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(readUtf8Path(dir / out + "/" + name), "smile");
}

TEST_F(Tool, TreeRoundTripsWithEmptyFilesFoldersAndControlCharacters) {
    file("tree/empty.txt", "");
    file("tree/a/b/deep.txt", "deep");
#if !defined(_WIN32) // Windows allows no control character in a file name
    file("tree/new\nline.txt", "newline");
    file("tree/esc\x1b[0m.txt", "escape");
    const std::string controls[] = {"tree/esc\\x1b[0m.txt\n", "tree/new\\nline.txt\n"};
#else
    const std::string controls[] = {"", ""};
#endif
    file("tree/sub/zero", "");
    ASSERT_EQ(makeDir(dir / "tree/hollow", 0755), 0);
    ASSERT_EQ(makeDir(dir / "tree/a/hollow too", 0755), 0);
    ASSERT_EQ(makeDir(dir / "tree/a/hollow too/nested", 0755), 0);
    setMtime(dir / "tree/hollow", {2021, 3, 4, 5, 6, 8});

    Result r = deviva(dir, {"add", "a.zip", "-r", "tree"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "tree/a/b/deep.txt\n"
                     "tree/a/hollow too/nested/\n"
                     "tree/empty.txt\n" +
                         controls[0] + "tree/hollow/\n" + controls[1] + "tree/sub/zero\n");
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);
    r = deviva(dir, {"extract", "a.zip", "-d", "back"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run("diff -r " + quote(dir / "tree") + " " + quote(dir / "back/tree")), 0);
    EXPECT_EQ(listTree(dir / "back/tree"), listTree(dir / "tree"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "back/tree/hollow"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "back/tree/a/hollow too/nested"));
    EXPECT_EQ(readFile(dir / "back/tree/empty.txt"), "");
    EXPECT_EQ(mtimeOf(dir / "back/tree/hollow"), (LocalTime{2021, 3, 4, 5, 6, 8}));

    // Again into the same folder: files of the same date are replaced, folders
    // already there are reported and are no failure.
    r = deviva(dir, {"extract", "a.zip", "-d", "back"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "deviva: a.zip: tree/hollow/: folder already there: "
                                "back/tree/hollow\n"))
        << r.err;
}

// Runs commands with stdout and stderr on one pseudo-terminal and answers
// every control byte that reached it other than newline and carriage return.
std::string controlsOnTerminal(const std::string& folder, const std::string& commands) {
    return output("cd " + quote(folder) + " && " + DEVIVA_TEST_PYTHON + " -c " +
                  quote(std::string(onTerminalPython) + R"(
import sys
seen = set()
for line in sys.stdin.read().splitlines():
    data, _ = on_terminal(['sh', '-c', line], True)
    if not data:
        seen.add('nothing from: ' + line)
    for b in data:
        if (b < 0x20 and b not in (0x0a, 0x0d)) or b == 0x7f or b == 0xff:
            seen.add('%02x' % b)
    if b'\xc2\x9b' in data:
        seen.add('c2 9b')
print(' '.join(sorted(seen)))
)") + " <<'EOF'\n" +
                  commands + "EOF\n");
}

TEST_F(Tool, NoControlCharacterReachesTheTerminal) {
#if defined(_WIN32)
    GTEST_SKIP() << "wine draws its own console on a terminal (cursor escapes around every "
                    "character), and Windows allows no control character in a file name";
#endif
    rawNames(zip, {"bell\a.txt", "esc\x1b]0;title\a", "line\nbreak",
                   "csi\xc2\x9b"
                   "2J",
                   "bad\xff", "ok.txt", "ok.txt"});
    file("files/e\x1b[1mbold", "e");
    file("files/fifo-dir/keep", "k");
    ASSERT_EQ(run("mkfifo " + quote(dir / "files/f\x1b[7mfifo")), 0);
    file("o/ok.txt", "newer", {2030, 1, 1, 0, 0, 0});
    const std::string tool = quote(DEVIVA_TOOL);
    const std::string commands = tool + " list a.zip\n" + tool + " list -l a.zip\n" + tool +
                                 " list -v a.zip\n" + tool + " test a.zip\n" + tool +
                                 " extract a.zip -d o\n" + tool + " extract a.zip -d o\n" + tool +
                                 " add b.zip -r files\n" + tool + " add b.zip -r files\n";
    EXPECT_EQ(controlsOnTerminal(dir.path(), commands), "\n");
    // Raw names do reach it: the check can fail.
    EXPECT_EQ(controlsOnTerminal(dir.path(), tool + " list -0 a.zip\n"), "00 07 1b c2 9b ff\n");
}

} // namespace

namespace {

// put names its entry as add names a file, unless --as-given.
TEST_F(Tool, PutNamesItsEntryAsAddDoes) {
    const struct {
        std::vector<std::string> args;
        const char* stored;
    } cases[] = {
        {{"notes/a.txt"}, "notes/a.txt"},
        {{"/abs/./x/../y.txt"}, "abs/y.txt"},
        {{"../../up.txt"}, "up.txt"},
        {{"./dot//twice.txt"}, "dot/twice.txt"},
        {{"--as-given", "../../up.txt"}, "../../up.txt"},
        {{"/abs.txt", "--as-given"}, "/abs.txt"},
    };
    for (const auto& c : cases) {
        run("rm -f " + quote(zip));
        std::vector<std::string> args = {"put", "a.zip"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("text");
        const Result r = deviva(dir, args);
        EXPECT_EQ(r.code, 0) << c.stored << ": " << r.err;
        EXPECT_EQ(pythonNames(zip), std::string(c.stored) + "\n");
    }
}

} // namespace
