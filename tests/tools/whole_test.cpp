// Whole archives through the tool: selections by name, folder and pattern
// (against unzip's own matching), extraction and testing on every thread
// count, --skip-unchanged, and symbolic links made on extraction and stored
// by add (against zip -y, bsdtar and python).
#include "tool_fixture.h"

#include <map>

using namespace tool_testing;

namespace {

// Every entry holds its own name and a new line, so that what cat writes
// tells which entries it wrote.
const char* const selectionArchive = R"(
with zipfile.ZipFile(out, 'w') as z:
    for n in ['top.txt', 'a/', 'a/x.txt', 'a/y/z.txt', 'ab.txt', 'b/x.jpg', 'b/y.JPG', 'c[1].txt',
              'c1.txt', 'q1.txt', 'q22.txt']:
        z.writestr(zipfile.ZipInfo(n, (2020, 6, 1, 12, 0, 0)), n.encode() + b'\n')
)";

std::string replaceAllText(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The names as lines, each behind a prefix.
std::string lines(const std::vector<std::string>& names, const std::string& prefix = "") {
    std::string text;
    for (const std::string& name : names)
        text += prefix + name + "\n";
    return text;
}

// extract, test and cat select the same entries for the same NAMEs; a
// pattern selects what unzip's own matching selects ("*" across "/", "?",
// sets with ranges and "!" or "^"), letter case counting; a NAME selects
// its entry and what is below it as a folder, and one that selects nothing
// fails as a missing name does, the others going on.
TEST_F(Tool, SelectionsByNameFolderAndPattern) {
    pythonZip(zip, selectionArchive);
    const std::vector<std::string> allFiles = {"top.txt",  "a/x.txt", "a/y/z.txt", "ab.txt",
                                               "c[1].txt", "c1.txt",  "q1.txt",    "q22.txt"};
    const struct {
        std::vector<std::string> names;
        std::vector<std::string> selected; // by extract and test, in archive order
        std::vector<std::string> written;  // by cat: the files of each NAME, NAME after NAME
        bool asUnzip;                      // unzip -Z1 selects the same (patterns only)
        std::vector<std::string> missing;
    } cases[] = {
        {{"*.txt"}, allFiles, allFiles, true, {}},
        {{"?1.txt"}, {"c1.txt", "q1.txt"}, {"c1.txt", "q1.txt"}, true, {}},
        {{"q[0-9].txt"}, {"q1.txt"}, {"q1.txt"}, true, {}},
        {{"[!a-b]*"},
         {"top.txt", "c[1].txt", "c1.txt", "q1.txt", "q22.txt"},
         {"top.txt", "c[1].txt", "c1.txt", "q1.txt", "q22.txt"},
         true,
         {}},
        {{"[^ab]*"},
         {"top.txt", "c[1].txt", "c1.txt", "q1.txt", "q22.txt"},
         {"top.txt", "c[1].txt", "c1.txt", "q1.txt", "q22.txt"},
         true,
         {}},
        {{"b/*.jpg"}, {"b/x.jpg"}, {"b/x.jpg"}, true, {}},
        {{"*/*"},
         {"a/", "a/x.txt", "a/y/z.txt", "b/x.jpg", "b/y.JPG"},
         {"a/x.txt", "a/y/z.txt", "b/x.jpg", "b/y.JPG"},
         true,
         {}},
        // Its own name, and what it matches as a pattern.
        {{"c[1].txt"}, {"c[1].txt", "c1.txt"}, {"c[1].txt", "c1.txt"}, false, {}},
        {{"a"}, {"a/", "a/x.txt", "a/y/z.txt"}, {"a/x.txt", "a/y/z.txt"}, false, {}},
        {{"a/y/", "top.txt"}, {"top.txt", "a/y/z.txt"}, {"a/y/z.txt", "top.txt"}, false, {}},
        {{"nothing*", "top.txt", "*.png"}, {"top.txt"}, {"top.txt"}, false, {"nothing*", "*.png"}},
    };
    for (const auto& c : cases) {
        const std::string label = c.names[0];
        if (c.asUnzip) {
            std::string command = std::string(DEVIVA_TEST_UNZIP) + " -Z1 " + quote(zip);
            for (const std::string& name : c.names)
                command += " " + quote(name);
            EXPECT_EQ(output(command), lines(c.selected)) << label;
        }
        std::string notFound, noEntry;
        for (const std::string& name : c.missing) {
            notFound += "deviva: a.zip: " + name + ": not found in the archive\n";
            noEntry += "deviva: a.zip: " + name + ": no such entry\n";
        }
        const int code = c.missing.empty() ? 0 : 1;
        const auto argsFor = [&](std::vector<std::string> args) {
            args.insert(args.end(), c.names.begin(), c.names.end());
            return args;
        };

        run("rm -rf " + quote(dir / "o"));
        Result r = deviva(dir, argsFor({"extract", "a.zip", "-d", "o"}));
        EXPECT_EQ(r.code, code) << label;
        EXPECT_EQ(r.out, lines(c.selected, "o/")) << label;
        EXPECT_EQ(r.err, notFound) << label;
        // What was written: those files, and no other.
        std::size_t files = 0;
        for (const std::string& name : c.selected)
            if (name.back() != '/') {
                ++files;
                EXPECT_EQ(readFile(dir / ("o/" + name)), name + "\n") << label;
            }
        EXPECT_EQ(output("find " + quote(dir / "o") + " -type f | wc -l"),
                  std::to_string(files) + "\n")
            << label;

        r = deviva(dir, argsFor({"test", "a.zip"}));
        EXPECT_EQ(r.code, code) << label;
        const std::string count = std::to_string(c.selected.size());
        EXPECT_EQ(r.out, lines(c.selected, "OK ") + (code == 0 ? "no errors in " + count + " of " +
                                                                     count + " entries of a.zip\n"
                                                               : ""))
            << label;
        EXPECT_EQ(r.err,
                  noEntry + (code == 0 ? ""
                                       : "deviva: a.zip: " + std::to_string(c.missing.size()) +
                                             " failures\n"))
            << label;

        r = deviva(dir, argsFor({"cat", "a.zip"}));
        EXPECT_EQ(r.code, code) << label;
        EXPECT_EQ(r.out, lines(c.written)) << label;
        EXPECT_EQ(r.err, noEntry) << label;
    }
}

// One thread or sixteen, the same files, paths and failures: a tree of 40
// files made by zip (a few of them large enough to take several reads) and
// one damaged entry.
TEST_F(Tool, ExtractAndTestGiveTheSameOnEveryThreadCount) {
    for (int i = 0; i < 40; ++i)
        file("tree/d" + std::to_string(i % 5) + "/f" + std::to_string(i) + ".bin",
             pseudoRandom(i % 4 == 0 ? 300000 : 1000 + i, i + 1), {2021, 1, 1 + i % 28, 0, 0, 0});
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -qr a.zip tree"), 0);
    // The stored entry tree/d2/f7.bin, one byte of its data changed.
    pythonZip(zip, R"(
z = zipfile.ZipFile(out)
i = z.getinfo('tree/d2/f7.bin')
z.close()
with open(out, 'r+b') as f:
    f.seek(i.header_offset + 26)
    n, e = int.from_bytes(f.read(2), 'little'), int.from_bytes(f.read(2), 'little')
    f.seek(i.header_offset + 30 + n + e + 100)
    b = f.read(1)
    f.seek(-1, 1)
    f.write(bytes([b[0] ^ 1]))
)");
    std::map<std::string, Result> extracted, tested;
    for (const std::string threads : {"1", "16"}) {
        extracted[threads] =
            deviva(dir, {"extract", "a.zip", "--threads", threads, "-d", "o" + threads});
        tested[threads] = deviva(dir, {"test", "a.zip", "--threads", threads});
        EXPECT_EQ(extracted[threads].code, 1) << threads;
        EXPECT_TRUE(contains(extracted[threads].err,
                             "deviva: a.zip: tree/d2/f7.bin: not extracted: damaged entry"))
            << extracted[threads].err;
        EXPECT_EQ(tested[threads].code, 1) << threads;
        EXPECT_EQ(tested[threads].err,
                  "deviva: a.zip: tree/d2/f7.bin: damaged entry (header, size or CRC)\n"
                  "deviva: a.zip: 1 failure\n")
            << threads;
        EXPECT_FALSE(exists(dir / ("o" + threads + "/tree/d2/f7.bin"))) << threads;
    }
    EXPECT_EQ(replaceAllText(extracted["1"].out, "o1/", "o16/"), extracted["16"].out);
    EXPECT_EQ(tested["1"].out, tested["16"].out);
    // Every other entry is sound: 39 files and 6 folders.
    EXPECT_EQ(linesOf(tested["1"].out).size(), 45u);
    run("rm " + quote(dir / "tree/d2/f7.bin"));
    EXPECT_EQ(run("diff -r " + quote(dir / "tree") + " " + quote(dir / "o1/tree")), 0);
    EXPECT_EQ(run("diff -r " + quote(dir / "o1") + " " + quote(dir / "o16")), 0);
    EXPECT_EQ(mtimeOf(dir / "o16/tree/d3/f3.bin"), (LocalTime{2021, 1, 4, 0, 0, 0}));
}

// --skip-unchanged leaves a file that holds its entry's bytes as it is, its
// time too, whatever the time rule would say; a file with other bytes is
// replaced or kept by the time rule as without it.
TEST_F(Tool, SkipUnchangedLeavesFilesThatHoldTheEntrysBytes) {
    archive(R"(
    for n in ('same.txt', 'other.txt', 'newer.txt', 'new.txt'):
        z.writestr(zipfile.ZipInfo(n, (2020, 6, 1, 12, 0, 0)), b'entry bytes of ' + n.encode())
)");
    const struct {
        const char* option;
        const char* out;
        const char* err;
        const char* other;  // other.txt afterwards
        LocalTime sameTime; // same.txt's time afterwards
    } cases[] = {
        {"--skip-unchanged",
         "o/same.txt (unchanged)\no/other.txt\no/new.txt\n",
         "deviva: a.zip: newer.txt: kept: the existing file is newer than the entry: o/newer.txt "
         "(--overwrite-newer replaces it)\n",
         "entry bytes of other.txt",
         {2030, 1, 1, 0, 0, 0}},
        {nullptr,
         "o/other.txt\no/new.txt\n",
         "deviva: a.zip: same.txt: kept: the existing file is newer than the entry: o/same.txt "
         "(--overwrite-newer replaces it)\n"
         "deviva: a.zip: newer.txt: kept: the existing file is newer than the entry: o/newer.txt "
         "(--overwrite-newer replaces it)\n",
         "entry bytes of other.txt",
         {2030, 1, 1, 0, 0, 0}},
        {"--overwrite-newer",
         "o/same.txt\no/other.txt\no/newer.txt\no/new.txt\n",
         "",
         "entry bytes of other.txt",
         {2020, 6, 1, 12, 0, 0}},
    };
    for (const auto& c : cases) {
        const std::string label = c.option != nullptr ? c.option : "(none)";
        run("rm -rf " + quote(dir / "o"));
        file("o/same.txt", "entry bytes of same.txt", {2030, 1, 1, 0, 0, 0});
        file("o/other.txt", "local bytes of other.txt", {2020, 6, 1, 12, 0, 0});
        file("o/newer.txt", "local bytes of newer.txt", {2030, 1, 1, 0, 0, 0});
        std::vector<std::string> args = {"extract", "a.zip", "-d", "o"};
        if (c.option != nullptr)
            args.push_back(c.option);
        const Result r = deviva(dir, args);
        EXPECT_EQ(r.code, 0) << label << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
        EXPECT_EQ(readFile(dir / "o/same.txt"), "entry bytes of same.txt") << label;
        EXPECT_EQ(mtimeOf(dir / "o/same.txt"), c.sameTime) << label;
        EXPECT_EQ(readFile(dir / "o/other.txt"), c.other) << label;
        EXPECT_EQ(readFile(dir / "o/new.txt"), "entry bytes of new.txt") << label;
    }
}

#if defined(_WIN32)

// Windows makes and stores no links: --links says so and does nothing.
TEST_F(Tool, LinksAreRefusedOnWindows) {
    archive("    z.writestr('a.txt', b'a')\n");
    file("f.txt", "f");
    const std::string before = readFile(zip);
    Result r = deviva(dir, {"extract", "a.zip", "--links", "-d", "o"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "deviva: a.zip: --links: symbolic links cannot be made here\n");
    EXPECT_FALSE(exists(dir / "o"));
    r = deviva(dir, {"add", "a.zip", "--links", "f.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "deviva: a.zip: --links: symbolic links cannot be made here\n");
    EXPECT_TRUE(readFile(zip) == before);
}

#else

std::string linkOf(const std::string& path) {
    return output("readlink " + quote(path));
}

// Link entries stored by zip -y: without --links each is passed over; with
// it, one whose target stays inside the folder becomes a link, one that is
// absolute or climbs out is refused and nothing is made for it.
TEST_F(Tool, ExtractMakesSafeLinksOnlyWithLinks) {
    file("t/a.txt", "a");
    file("t/sub/b.txt", "b");
    ASSERT_EQ(run("cd " + quote(dir / "t") +
                  " && ln -s a.txt near && ln -s ../a.txt sub/up && "
                  "ln -s ../../outside far && ln -s /etc/passwd absolute"),
              0);
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -qry a.zip t"), 0);

    Result r = deviva(dir, {"extract", "a.zip", "-d", "plain"});
    EXPECT_EQ(r.code, 0) << r.err;
    for (const char* link : {"t/near", "t/sub/up", "t/far", "t/absolute"}) {
        EXPECT_TRUE(contains(r.err, std::string("deviva: a.zip: ") + link +
                                        ": passed over: a symbolic-link entry (--links makes "
                                        "it)\n"))
            << r.err;
        EXPECT_FALSE(exists(dir / ("plain/" + std::string(link))));
    }

    r = deviva(dir, {"extract", "a.zip", "--links", "-d", "o"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.out, "o/t/near\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "o/t/sub/up\n")) << r.out;
    for (const char* link : {"t/far", "t/absolute"})
        EXPECT_TRUE(contains(r.err, std::string("deviva: a.zip: ") + link +
                                        ": not extracted: the link's target is unsafe"))
            << r.err;
    EXPECT_EQ(linkOf(dir / "o/t/near"), "a.txt\n");
    EXPECT_EQ(linkOf(dir / "o/t/sub/up"), "../a.txt\n");
    EXPECT_EQ(readFile(dir / "o/t/sub/up"), "a");
    EXPECT_EQ(run("test -e " + quote(dir / "o/t/far") + " || test -L " + quote(dir / "o/t/far")),
              1);
    EXPECT_EQ(run("test -L " + quote(dir / "o/t/absolute")), 1);
    // Again over the same folder: identical links are left as they are.
    r = deviva(dir, {"extract", "a.zip", "--links", "-d", "o", "t/near"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "o/t/near\n");
}

// add --links stores links as zip -y does (the link's own mode, its target
// as data), whatever they point to, a folder or nothing; without it a link
// to a file is followed and one to a folder passed over. bsdtar and the
// tool make the links again.
TEST_F(Tool, AddStoresLinksAsLinksWithLinks) {
    file("t/a.txt", "a text");
    file("t/sub/b.txt", "b");
    ASSERT_EQ(run("cd " + quote(dir / "t") +
                  " && ln -s a.txt link && ln -s sub folder && ln -s nowhere dangling"),
              0);
    // How python sees each entry: its name, whether its mode is a link's, its bytes.
    const std::string entries = R"(
import stat, sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, 'link' if stat.S_ISLNK(i.external_attr >> 16) else 'file',
          zipfile.ZipFile(sys.argv[1]).read(i).decode())
)";
    Result r = deviva(dir, {"add", "plain.zip", "-r", "t"});
    EXPECT_EQ(r.code, 1); // the dangling link names no file
    EXPECT_TRUE(contains(r.err, "t/folder: link to a folder, passed over")) << r.err;
    EXPECT_TRUE(contains(r.err, "t/dangling: cannot add t/dangling: no such source file")) << r.err;
    EXPECT_EQ(python(entries, dir / "plain.zip"),
              "t/a.txt file a text\nt/link file a text\nt/sub/b.txt file b\n");

    r = deviva(dir, {"add", "a.zip", "--links", "-r", "t"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "t/a.txt\nt/dangling\nt/folder\nt/link\nt/sub/b.txt\n");
    EXPECT_EQ(python(entries, zip), "t/a.txt file a text\nt/dangling link nowhere\n"
                                    "t/folder link sub\nt/link link a.txt\nt/sub/b.txt file b\n");
    EXPECT_EQ(run(std::string(DEVIVA_TEST_UNZIP) + " -tqq " + quote(zip)), 0);
    // What zip -y stores for the same links, type and target.
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + DEVIVA_TEST_ZIP + " -qry ref.zip t"), 0);
    const std::string links = R"(
import stat, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(sorted((i.filename, z.read(i)) for i in z.infolist() if stat.S_ISLNK(i.external_attr >> 16)))
)";
    EXPECT_EQ(python(links, zip), python(links, dir / "ref.zip"));

    makeDir(dir / "x", 0755);
    EXPECT_EQ(run("bsdtar -xf " + quote(zip) + " -C " + quote(dir / "x")), 0);
    EXPECT_EQ(linkOf(dir / "x/t/link"), "a.txt\n");
    EXPECT_EQ(linkOf(dir / "x/t/folder"), "sub\n");
    r = deviva(dir, {"extract", "a.zip", "--links", "-d", "back"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(linkOf(dir / "back/t/dangling"), "nowhere\n");
    EXPECT_EQ(run("diff -r --no-dereference " + quote(dir / "t") + " " + quote(dir / "back/t")), 0);
}

#endif

} // namespace
