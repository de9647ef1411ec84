// copyFromZip and links: no symbolic link below destDir is followed, whether a
// directory on the way or the output file itself; destDir itself may be one.
// The links are made by the host's shell, so that under wine a host link
// below destDir is refused as well.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/testing.h"

using namespace testing_support;

namespace {

// Every name below dir with its type, mode, size, time and link target, and
// the checksum of every regular file: what changed shows as a difference.
// Links are listed, never followed.
std::string snapshot(const std::string& dir) {
    return output("test -d " + quote(dir) + " || exit 0; cd " + quote(dir) +
                  " && find . -printf '%p %y %m %s %T@ %l\\n' | LC_ALL=C sort"
                  " && find . -type f -exec md5sum {} + | LC_ALL=C sort");
}

// Removes what a case made through the host's shell, before the TempDir
// holding it goes: under wine, its removal of a host link does not end.
struct HostCleanup {
    std::string dir;
    ~HostCleanup() { run("rm -rf " + quote(dir) + "/*"); }
};

struct LinkCase {
    const char* what;
    const char* setup; // run in the case's own directory; dest is destDir
    const char* entry;
    bool done;
    const char* written; // where the entry's bytes land, when done
    // A link to a file at the output path: wine shows a host's link to a file
    // as that file (no reparse point), so under wine only "nothing changed
    // outside" is checked.
    bool fileLink = false;
};

const LinkCase linkCases[] = {
    {"a directory link below destDir to outside",
     "mkdir -p dest outside && ln -s ../outside dest/link", "link/evil.txt", false, ""},
    {"a link to a directory inside destDir", "mkdir -p dest/real && ln -s real dest/alias",
     "alias/evil.txt", false, ""},
    {"a link in the middle of a deep path",
     "mkdir -p dest/a/b outside/c/d && ln -s ../../../outside dest/a/b/link",
     "a/b/link/c/d/evil.txt", false, ""},
    {"a dangling directory link", "mkdir -p dest && ln -s ../nowhere dest/gone", "gone/evil.txt",
     false, ""},
    {"a link at the output file to a file outside",
     "mkdir -p dest outside && echo victim >outside/victim.txt && "
     "ln -s ../outside/victim.txt dest/evil.txt",
     "evil.txt", false, "", true},
    {"a link at the output file to a 4755 file",
     "mkdir -p dest outside && printf tool >outside/tool && chmod 4755 outside/tool && "
     "ln -s ../outside/tool dest/tool",
     "tool", false, "", true},
    {"a dangling link at the output file", "mkdir -p dest && ln -s ../planted.txt dest/evil.txt",
     "evil.txt", false, "", true},
    {"destDir itself a link", "mkdir -p real-dest/sub && ln -s real-dest dest", "sub/ok.txt", true,
     "real-dest/sub/ok.txt"},
    {"a link elsewhere in destDir", "mkdir -p dest/a outside && ln -s ../outside dest/link",
     "a/ok.txt", true, "dest/a/ok.txt"},
    {"a deep path of real directories", "mkdir -p dest/x/y/z", "x/y/z/ok.txt", true,
     "dest/x/y/z/ok.txt"},
};

class Links : public ::testing::Test {
  protected:
    TempDir fixtures;
    std::string zip = fixtures / "links.zip";

    void SetUp() override {
        pythonZip(zip, R"(
with zipfile.ZipFile(out, 'w') as z:
    for name in ['link/evil.txt', 'alias/evil.txt', 'a/b/link/c/d/evil.txt', 'gone/evil.txt',
                 'evil.txt', 'tool', 'sub/ok.txt', 'a/ok.txt', 'x/y/z/ok.txt']:
        z.writestr(zipfile.ZipInfo(name, (2010, 6, 15, 12, 0, 0)), b'payload')
)");
    }

    // Runs every case in a fresh directory, extracting into destDirOf(its
    // directory) from the working directory cwdOf(its directory).
    void runCases(const std::function<std::string(const std::string&)>& destDirOf,
                  const std::function<std::string(const std::string&)>& cwdOf) {
        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open());
        for (const LinkCase& c : linkCases) {
            TempDir dir;
            const HostCleanup cleanup{dir.path()};
            ASSERT_EQ(run("cd " + quote(dir.path()) + " && " + c.setup), 0) << c.what;
            const std::string before = snapshot(dir.path());
            const std::string outsideBefore = snapshot(dir / "outside");
            std::string outPath;
            bool done = false;
            {
                const WorkingDirectory cwd(cwdOf(dir.path()));
                done =
                    reader.copyFromZip(c.entry, destDirOf(dir.path()), true, true, true, outPath);
            }
#if defined(_WIN32)
            if (c.fileLink) {
                EXPECT_EQ(snapshot(dir / "outside"), outsideBefore) << c.what;
                EXPECT_FALSE(exists(dir / "planted.txt")) << c.what;
                continue;
            }
#endif
            EXPECT_EQ(done, c.done) << c.what;
            EXPECT_FALSE(outPath.empty()) << c.what;
            if (c.done) {
                EXPECT_EQ(readFile(dir / c.written), "payload") << c.what;
                EXPECT_EQ(snapshot(dir / "outside"), outsideBefore) << c.what;
            } else {
                // Nothing written, created or changed anywhere: outside, in
                // destDir, or at a link's target.
                EXPECT_EQ(snapshot(dir.path()), before) << c.what;
            }
        }
    }
};

TEST_F(Links, NoLinkBelowDestDirIsFollowed) {
    runCases([](const std::string& dir) { return dir + "/dest"; },
             [](const std::string& dir) { return dir; });
}

// An empty destDir is the working directory, walked the same way.
TEST_F(Links, EmptyDestDirIsWalkedTheSameWay) {
    runCases([](const std::string&) { return std::string(); },
             [](const std::string& dir) { return dir + "/dest"; });
}

// A link made below destDir after an extraction into the same directory is
// refused too: nothing is remembered from one call to the next.
TEST_F(Links, LinkPlantedBetweenCallsIsRefused) {
    TempDir dir;
    const HostCleanup cleanup{dir.path()};
    const std::string dest = dir / "dest";
    reRuvOzoz reader(zip);
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("link/evil.txt", dest, true, true, true, outPath));
    EXPECT_EQ(readFile(dest + "/link/evil.txt"), "payload");
    ASSERT_EQ(run("cd " + quote(dir.path()) +
                  " && mkdir outside && rm -r dest/link && ln -s ../outside dest/link"),
              0);
    const std::string before = snapshot(dir.path());
    EXPECT_FALSE(reader.copyFromZip("link/evil.txt", dest, true, true, true, outPath));
    EXPECT_EQ(snapshot(dir.path()), before);
}

// ---------------------------------------------------------------- links made

using reason = doRaz::reason;

// The lines of a python program that defines link(name, target, method),
// file(name, data) and folder(name), which write to the ZipFile z opened
// after them: entries made on Unix with a link's, a file's and a folder's
// mode.
const char* const linkHelpers = R"(
def info(name, mode):
    i = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 2))
    i.create_system = 3
    i.external_attr = mode << 16 | (0x10 if name.endswith('/') else 0)
    return i
def link(name, target, method=zipfile.ZIP_STORED):
    z.writestr(info(name, 0o120777), target, method)
def file(name, data=b'evil'):
    z.writestr(info(name, 0o100644), data)
def folder(name):
    z.writestr(info(name, 0o40755), b'')
)";

// An archive of the python lines of body, which call the helpers above.
void linkArchive(const std::string& zip, const std::string& body) {
    pythonZip(zip, std::string(linkHelpers) + "with zipfile.ZipFile(out, 'w') as z:\n" + body);
}

// Link entries are passed over unless asked for: linkEntry from copyFromZip
// and extractAll alike; on Windows asking answers linksUnsupported.
TEST(MadeLinks, OnlyWhenAsked) {
    TempDir dir;
    const std::string zip = dir / "l.zip";
    linkArchive(zip, "    link('l', 'f')\n    file('f', b'file')\n");
    reRuvOzoz reader(zip);
    std::string outPath;
    EXPECT_FALSE(reader.copyFromZip("l", dir / "one", true, false, false, outPath));
    EXPECT_EQ(reader.lastReason(), reason::linkEntry);
    std::vector<deviva::EntryResult> results;
    EXPECT_FALSE(reader.extractAll(dir / "all", deviva::ExtractOptions{}, results));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].reason, reason::linkEntry);
    EXPECT_EQ(results[1].reason, reason::ok);
    EXPECT_EQ(listTree(dir / "all"), "f\n");
    EXPECT_TRUE(reader.setLinks(false));
#if defined(_WIN32)
    // Windows makes none: asking changes nothing, and extractAll answers
    // linksUnsupported for each link entry.
    EXPECT_FALSE(reader.setLinks(true));
    EXPECT_EQ(reader.lastReason(), reason::linksUnsupported);
    EXPECT_FALSE(reader.copyFromZip("l", dir / "one", true, false, false, outPath));
    EXPECT_EQ(reader.lastReason(), reason::linkEntry);
    deviva::ExtractOptions options;
    options.links = true;
    EXPECT_FALSE(reader.extractAll(dir / "on", options, results));
    EXPECT_EQ(reader.lastReason(), reason::linksUnsupported);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].reason, reason::linksUnsupported);
    EXPECT_EQ(results[1].reason, reason::ok);
    EXPECT_EQ(listTree(dir / "on"), "f\n");
#else
    EXPECT_TRUE(reader.setLinks(true));
    EXPECT_EQ(reader.lastReason(), reason::ok);
    // Copies take it.
    reRuvOzoz copy(reader);
    ASSERT_TRUE(copy.copyFromZip("l", dir / "one", true, false, false, outPath));
    EXPECT_EQ(output("readlink " + quote(outPath)), "f\n");
#endif
}

#if !defined(_WIN32)

// The tree below dest as find lists it: path, type, size of files and link
// target, sorted; links never followed.
std::string treeOf(const std::string& dest) {
    return output("cd " + quote(dest) +
                  " && find . -mindepth 1 -printf '%P %y %s %l\\n' | LC_ALL=C sort | "
                  "sed 's/ l [0-9]* / l /; s/ d [0-9]* *$/ d/; s/ f \\([0-9]*\\) $/ f \\1/'");
}

// What escaped dest, a folder of dir: every name of dir outside dest with its
// type, mode, size, time and bytes (to compare with before), and every link
// below dest whose path, resolved, leaves dest.
std::string outsideOf(const std::string& dir) {
    return output("cd " + quote(dir) +
                  " && find . -path ./dest -prune -o -printf '%p %y %m %s %T@ %l\\n' |"
                  " LC_ALL=C sort && find . -path ./dest -prune -o -type f -exec md5sum {} + |"
                  " LC_ALL=C sort") +
           output("cd " + quote(dir) +
                  " && d=$(realpath dest) && find dest -type l | while read -r l; do"
                  " r=$(realpath -m \"$l\"); case \"$r\" in \"$d\"|\"$d\"/*) ;;"
                  " *) echo \"escapes: $l -> $r\";; esac; done");
}

// One attack: entries that try to reach out of destDir (dest) through links,
// or to replace what is there. OUT in the python lines is the absolute path
// of the folder beside dest that holds a victim file.
struct Attack {
    const char* what;
    const char* setup; // shell, in the case's folder, after dest and outside were made
    const char* entries;
    // The answers, entry by entry in the order of the listing: copyFromZip
    // called for each in that order, and extractAll (links after files).
    std::vector<reason> one;
    std::vector<reason> all;
    // dest afterwards, as treeOf lists it.
    const char* oneTree;
    const char* allTree;
};

const reason ok = reason::ok, unsafe = reason::unsafeLink;

const Attack attacks[] = {
    {"absolute targets",
     "",
     "    link('abs', OUT)\n"
     "    link('a/abs', OUT + '/victim.txt')\n",
     {unsafe, unsafe},
     {unsafe, unsafe},
     "",
     ""},
    {"targets climbing out with ../",
     "",
     "    link('up', '../outside')\n"
     "    link('a/b/up', '../../../outside/victim.txt')\n"
     "    link('a//up', '../../outside')\n"
     "    link('a/./up', '../..')\n"
     "    link('a/b/in', '../../x')\n",
     {unsafe, unsafe, unsafe, unsafe, ok},
     {unsafe, unsafe, unsafe, unsafe, ok},
     "a d\na/b d\na/b/in l ../../x\n",
     "a d\na/b d\na/b/in l ../../x\n"},
    {"a chain of two links (x -> y/.., y -> .) and a file through it",
     "",
     "    link('x', 'y/..')\n"
     "    link('y', '.')\n"
     "    file('x/evil.txt')\n",
     {unsafe, unsafe, ok},
     {unsafe, unsafe, ok},
     "x d\nx/evil.txt f 4\n",
     "x d\nx/evil.txt f 4\n"},
    {"a link out, then a file through it",
     "",
     "    link('l', OUT)\n"
     "    file('l/evil.txt')\n"
     "    link('m', '..')\n"
     "    file('m/evil.txt')\n",
     {unsafe, ok, unsafe, ok},
     {unsafe, ok, unsafe, ok},
     "l d\nl/evil.txt f 4\nm d\nm/evil.txt f 4\n",
     "l d\nl/evil.txt f 4\nm d\nm/evil.txt f 4\n"},
    // One by one the link is made and the file after it refused; extractAll
    // writes the file into a real folder and refuses the link at its name.
    {"a link to a folder inside, then a file below it",
     "",
     "    folder('sub/')\n"
     "    link('d', 'sub')\n"
     "    file('d/evil.txt')\n",
     {ok, ok, reason::linkInTheWay},
     {ok, reason::cannotCreateOutput, ok},
     "d l sub\nsub d\n",
     "d d\nd/evil.txt f 4\nsub d\n"},
    {"links over what is there",
     "echo keep >dest/victim.txt && mkdir dest/folder &&"
     " ln -s elsewhere dest/other && ln -s same dest/twin",
     "    link('victim.txt', 'x')\n"
     "    link('folder', 'x')\n"
     "    link('other', 'x')\n"
     "    link('twin', 'same')\n",
     {reason::cannotCreateOutput, reason::cannotCreateOutput, reason::linkInTheWay, ok},
     {reason::cannotCreateOutput, reason::cannotCreateOutput, reason::linkInTheWay, ok},
     "folder d\nother l elsewhere\ntwin l same\nvictim.txt f 5\n",
     "folder d\nother l elsewhere\ntwin l same\nvictim.txt f 5\n"},
};

// Every attack, one entry at a time and in one extractAll on 1 and 4
// threads: nothing outside dest is created or changed, no link below dest
// leads out of it, and every answer and the tree left are as listed.
TEST(MadeLinks, AttacksEscapeNothing) {
    for (const Attack& a : attacks) {
        for (const int threads : {0, 1, 4}) { // 0: entry by entry (createFolder, copyFromZip)
            const std::string what = std::string(a.what) + ", threads " + std::to_string(threads);
            TempDir dir;
            ASSERT_EQ(run("cd " + quote(dir.path()) +
                          " && mkdir dest outside && echo victim >outside/victim.txt" +
                          (*a.setup != '\0' ? std::string(" && ") + a.setup : std::string())),
                      0)
                << what;
            const std::string zip = dir / "case.zip";
            linkArchive(zip, std::string("    OUT = os.path.join(os.path.dirname(os.path.abspath("
                                         "out)), 'outside')\n") +
                                 a.entries);
            const std::string before = outsideOf(dir.path());
            reRuvOzoz reader(zip);
            ASSERT_TRUE(reader.setLinks(true));
            std::vector<reason> answers;
            if (threads == 0) {
                for (const std::string& name : reader) {
                    std::string outPath;
                    if (name.back() == '/')
                        (void)reader.createFolder(name, dir / "dest", outPath);
                    else
                        (void)reader.copyFromZip(name, dir / "dest", true, false, false, outPath);
                    answers.push_back(reader.lastReason());
                }
            } else {
                deviva::ExtractOptions options;
                options.links = true;
                options.threads = static_cast<std::uint64_t>(threads);
                std::vector<deviva::EntryResult> results;
                (void)reader.extractAll(dir / "dest", options, results);
                for (const deviva::EntryResult& r : results)
                    answers.push_back(r.reason);
            }
            EXPECT_EQ(outsideOf(dir.path()), before) << what;
            EXPECT_EQ(answers, threads == 0 ? a.one : a.all) << what;
            EXPECT_EQ(treeOf(dir / "dest"), threads == 0 ? a.oneTree : a.allTree) << what;
        }
    }
}

// Targets one by one: canonical ones inside destDir are made as given,
// every other one is refused (unsafeLink) and creates nothing; a damaged
// link entry is damagedEntry, as any entry.
TEST(MadeLinks, OnlyCanonicalTargetsInsideDestDir) {
    TempDir dir;
    const std::string zip = dir / "targets.zip";
    linkArchive(zip, R"(
    link('plain', 'x')
    link('deep', 'x/y/z')
    link('a/up', '../x')
    link('a/b/up-to-top', '../../x/y')
    link('a/b/folder-above', '..')
    link('a/./dot-folder', '../x')
    link('deflated', 'x/deflated', zipfile.ZIP_DEFLATED)
    link('absolute', '/etc/passwd')
    link('empty', '')
    link('dot', '.')
    link('dot-first', './x')
    link('dot-between', 'x/./y')
    link('up-after-plain', 'x/../y')
    link('up-above', '..')
    link('a/up-above', '../../x')
    link('a//empty-folder', '../../x')
    link('a/b/up-past', '../../../x')
    link('double-slash', 'x//y')
    link('trailing-slash', 'x/')
    link('backslash', 'a\\..\\..\\x')
    link('backslash-plain', 'x\\y')
    link('zero-byte', 'x\0y')
    link('long', 'a' * 5000)
    link('damaged', 'TARGETDATA')
data = open(out, 'rb').read().replace(b'TARGETDATA', b'TARGETDATB', 1)
open(out, 'wb').write(data)
)");
    const struct {
        const char* name;
        reason expected;
        const char* target; // what readlink gives, when made
    } cases[] = {
        {"plain", ok, "x"},
        {"deep", ok, "x/y/z"},
        {"a/up", ok, "../x"},
        {"a/b/up-to-top", ok, "../../x/y"},
        {"a/b/folder-above", ok, ".."},
        {"a/./dot-folder", ok, "../x"},
        {"deflated", ok, "x/deflated"},
        {"absolute", unsafe, nullptr},
        {"empty", unsafe, nullptr},
        {"dot", unsafe, nullptr},
        {"dot-first", unsafe, nullptr},
        {"dot-between", unsafe, nullptr},
        {"up-after-plain", unsafe, nullptr},
        {"up-above", unsafe, nullptr},
        {"a/up-above", unsafe, nullptr},
        {"a//empty-folder", unsafe, nullptr},
        {"a/b/up-past", unsafe, nullptr},
        {"double-slash", unsafe, nullptr},
        {"trailing-slash", unsafe, nullptr},
        {"backslash", unsafe, nullptr},
        {"backslash-plain", unsafe, nullptr},
        {"zero-byte", unsafe, nullptr},
        {"long", unsafe, nullptr},
        {"damaged", reason::damagedEntry, nullptr},
    };
    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.setLinks(true));
    const std::string dest = dir / "dest";
    for (const auto& c : cases) {
        std::string outPath;
        EXPECT_EQ(reader.copyFromZip(c.name, dest, true, false, false, outPath), c.expected == ok)
            << c.name;
        EXPECT_EQ(reader.lastReason(), c.expected) << c.name;
        if (c.target != nullptr) {
            EXPECT_EQ(output("readlink " + quote(outPath)), std::string(c.target) + "\n") << c.name;
        }
    }
    // The made links alone, in the folders they needed.
    EXPECT_EQ(treeOf(dest), "a d\na/b d\na/b/folder-above l ..\na/b/up-to-top l ../../x/y\n"
                            "a/dot-folder l ../x\na/up l ../x\ndeep l x/y/z\n"
                            "deflated l x/deflated\nplain l x\n");
}

// A tree with links inside it, zipped by Info-ZIP (zip -y stores each link
// with its own time), extracted with links on 1 and 4 threads: the same tree
// as unzip makes, every link's target and time as stored, the files behind
// them readable. Extracting it again leaves each link as it is; a later
// archive cannot write through them.
TEST(MadeLinks, TreeOfInternalLinksRoundTrips) {
    TempDir dir;
    ASSERT_EQ(run("cd " + quote(dir.path()) +
                  " && mkdir -p src/lib src/bin src/v1 src/v2 && printf tool >src/lib/tool &&"
                  " printf one >src/v1/data.txt && printf two >src/v2/data.txt &&"
                  " ln -s ../lib/tool src/bin/tool && ln -s v2 src/current &&"
                  " ln -s current/data.txt src/data &&"
                  " touch -h -d '2020-01-01 00:00:01 UTC' src/bin/tool src/current src/data &&"
                  " cd src && " +
                  std::string(DEVIVA_TEST_ZIP) +
                  " -qry ../tree.zip lib bin v1 v2 current data && cd .. &&"
                  " mkdir unzipped && cd unzipped && " +
                  DEVIVA_TEST_UNZIP + " -q ../tree.zip"),
              0);
    const std::string expected = treeOf(dir / "unzipped");
    EXPECT_EQ(expected, "bin d\nbin/tool l ../lib/tool\ncurrent l v2\ndata l current/data.txt\n"
                        "lib d\nlib/tool f 4\nv1 d\nv1/data.txt f 3\nv2 d\nv2/data.txt f 3\n");
    reRuvOzoz reader(dir / "tree.zip");
    for (const int threads : {1, 4}) {
        const std::string dest = dir / ("dest" + std::to_string(threads));
        deviva::ExtractOptions options;
        options.links = true;
        options.threads = static_cast<std::uint64_t>(threads);
        std::vector<deviva::EntryResult> results;
        for (int round = 0; round < 2; ++round) {
            const std::string inode = output("stat -c %i " + quote(dest + "/current") + " 2>&1");
            EXPECT_TRUE(reader.extractAll(dest, options, results)) << threads;
            for (const deviva::EntryResult& r : results)
                EXPECT_EQ(r.reason, ok) << r.name << ", threads " << threads;
            EXPECT_EQ(treeOf(dest), expected) << threads;
            EXPECT_EQ(readFile(dest + "/bin/tool"), "tool");
            EXPECT_EQ(readFile(dest + "/current/data.txt"), "two");
            EXPECT_EQ(readFile(dest + "/data"), "two");
            EXPECT_EQ(
                output("stat -c %Y " + quote(dest + "/current") + " " + quote(dest + "/bin/tool")),
                "1577836801\n1577836801\n");
            if (round == 1) { // the link left as it was, not made again
                EXPECT_EQ(output("stat -c %i " + quote(dest + "/current")), inode) << threads;
            }
        }
    }

    // A later archive's entries through those links, and over them, are
    // refused; nothing behind the links changes.
    const std::string dest = dir / "dest1";
    const std::string zip = dir / "later.zip";
    linkArchive(zip, R"(
    file('current/evil.txt')
    file('bin/tool/evil.txt')
    file('bin/tool', b'replaced')
    file('current', b'replaced')
    link('data', 'v1/data.txt')
)");
    const std::string before = treeOf(dest);
    reRuvOzoz later(zip);
    deviva::ExtractOptions options;
    options.links = true;
    options.overwriteNewer = options.overwriteOlder = true;
    std::vector<deviva::EntryResult> results;
    EXPECT_FALSE(later.extractAll(dest, options, results));
    std::vector<reason> answers;
    for (const deviva::EntryResult& r : results)
        answers.push_back(r.reason);
    EXPECT_EQ(answers,
              (std::vector<reason>{reason::linkInTheWay, reason::linkInTheWay, reason::linkInTheWay,
                                   reason::linkInTheWay, reason::linkInTheWay}));
    EXPECT_EQ(treeOf(dest), before);
    EXPECT_EQ(readFile(dest + "/lib/tool"), "tool");
}

// 7zz stores a link (-snl) with its NTFS time: the link itself is stamped to
// the 100 ns, what it leads to keeps its own time.
TEST(MadeLinks, LinkTimeToTheHundredNanoseconds) {
    const std::string sevenZip = DEVIVA_TEST_7ZZ;
    if (sevenZip.empty())
        GTEST_SKIP() << "no 7zz";
    TempDir dir;
    ASSERT_EQ(run("cd " + quote(dir.path()) +
                  " && mkdir src && printf f >src/f && ln -s f src/l &&"
                  " touch -d '2019-01-01 00:00:00 UTC' src/f &&"
                  " touch -h -d '2021-03-04 05:06:07.123456789 UTC' src/l && cd src && " +
                  sevenZip + " a -tzip -snl ../l.zip f l >/dev/null"),
              0);
    reRuvOzoz reader(dir / "l.zip");
    ASSERT_TRUE(reader.setLinks(true));
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("f", dir / "out", true, false, false, outPath));
    ASSERT_TRUE(reader.copyFromZip("l", dir / "out", true, false, false, outPath));
    EXPECT_EQ(output("readlink " + quote(outPath)), "f\n");
    EXPECT_EQ(output("stat -c %.9Y " + quote(outPath) + " " + quote(dir / "out/f")),
              "1614834367.123456700\n1546300800.000000000\n");
}

#endif

} // namespace
