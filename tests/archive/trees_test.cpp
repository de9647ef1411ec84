// Real trees and real archives: UTF-8 names written and read, Unix modes kept
// and applied under the umask, symbolic-link entries refused, extended
// timestamps written and read (and hostile ones ignored), and zip64 archives
// behind leading bytes. Peers (python's zipfile, Info-ZIP, bsdtar) make the
// fixtures and check what the library writes.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/testing.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testing_support;
using reason = doRaz::reason;

namespace {

const std::string python = DEVIVA_TEST_PYTHON;
const std::string zipTool = DEVIVA_TEST_ZIP;
const std::string unzipTool = DEVIVA_TEST_UNZIP;

// What python's zipfile says of each entry of archive: the stored name's
// bytes in hex, the flags, the host and the Unix mode, one line each.
std::vector<std::string> pythonView(const std::string& archive) {
    const char* const program = R"(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    raw = i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')
    print(raw.hex(), i.flag_bits & 0x800, i.create_system, oct(i.external_attr >> 16))
)";
    return linesOf(output(python + " -c " + quote(program) + " " + quote(archive)));
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// Whether this process hands names over as UTF-8 as far as the system says.
bool systemNamesAreUtf8() {
#if defined(_WIN32)
    return GetACP() == CP_UTF8;
#else
    return true;
#endif
}

// ---------------------------------------------------------------- names

const std::vector<std::string> scriptNames = {
    "Müller/äöü ß.txt",  // Latin
    "Привет/мир.txt",    // Cyrillic
    "日本語/中文名.txt", // CJK
    "😀/🎉 party.txt",     // emoji, outside the basic plane
};

// Bit 11 goes with valid, non-ASCII UTF-8 only; the bytes are stored as given.
TEST(Names, Utf8FlagOnlyForValidNonAsciiUtf8) {
    TempDir dir;
    const std::string zip = dir / "n.zip";
    struct Case {
        std::string name;
        bool flagged;
    };
    std::vector<Case> cases = {{"plain/ascii.txt", false},
                               {"latin1-caf\xe9.txt", false},
                               {"cut-\xe6\x97.txt", false},
                               {"surrogate-\xed\xa0\x80.txt", false}};
    for (const std::string& name : scriptNames)
        cases.push_back({name, systemNamesAreUtf8()});
    {
        duVovOrara writer(zip);
        for (const Case& c : cases)
            ASSERT_TRUE(writer.stringToZip("bytes of " + c.name, c.name)) << c.name;
        ASSERT_TRUE(writer.close());
    }
    const std::vector<std::string> view = pythonView(zip);
    ASSERT_EQ(view.size(), cases.size());
    reRuvOzoz reader(zip);
    ASSERT_EQ(reader.size(), cases.size());
    auto listed = reader.begin();
    for (std::size_t i = 0; i < cases.size(); ++i, ++listed) {
        const Case& c = cases[i];
        EXPECT_EQ(*listed, c.name);
        std::istringstream fields(view[i]);
        std::string hex;
        int flag = 0;
        fields >> hex >> flag;
        EXPECT_EQ(hex, hexOf(c.name)) << c.name;
        EXPECT_EQ(flag != 0, c.flagged) << c.name;
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryInfo(c.name, info)) << c.name;
        EXPECT_EQ(info.hasUtf8Name(), c.flagged) << c.name;
        std::string back;
        ASSERT_TRUE(reader.readToMemory(c.name, 1000, back));
        EXPECT_EQ(back, "bytes of " + c.name);
    }
}

#if !defined(_WIN32)
const std::string bsdtar = DEVIVA_TEST_BSDTAR;

// Files of every script added by the library come out of python, unzip and
// bsdtar under exactly their names.
TEST(Names, PeersListAndExtractExactlyTheNamesWritten) {
    TempDir dir;
    const std::string zip = dir / "scripts.zip";
    {
        duVovOrara writer(zip);
        for (std::size_t i = 0; i < scriptNames.size(); ++i) {
            const std::string source = dir / ("source" + std::to_string(i));
            writeFile(source, "content " + std::to_string(i) + "\n");
            ASSERT_TRUE(writer.copyToZip(source, scriptNames[i])) << scriptNames[i];
        }
        ASSERT_TRUE(writer.close());
    }
    const std::string utf8 = "LC_ALL=C.UTF-8 ";
    const std::string listing = python + " -c " +
                                quote("import sys, zipfile; print('\\n'.join(zipfile.ZipFile("
                                      "sys.argv[1]).namelist()))") +
                                " " + quote(zip);
    EXPECT_EQ(linesOf(output(utf8 + listing)), scriptNames);
    struct Peer {
        const char* label;
        std::string list, extract;
    };
    std::vector<Peer> peers = {
        {"unzip", utf8 + unzipTool + " -Z1 {zip}", utf8 + unzipTool + " -qq {zip} -d {out}"}};
    if (!bsdtar.empty())
        peers.push_back({"bsdtar", utf8 + bsdtar + " -tf {zip}",
                         "mkdir -p {out} && " + utf8 + bsdtar + " -xf {zip} -C {out}"});
    for (const Peer& p : peers) {
        const std::string out = dir / (std::string("out-") + p.label);
        auto fill = [&](std::string command) {
            for (const auto& [key, value] :
                 {std::pair<std::string, std::string>{"{zip}", zip}, {"{out}", out}})
                for (std::size_t at; (at = command.find(key)) != std::string::npos;)
                    command.replace(at, key.size(), quote(value));
            return command;
        };
        EXPECT_EQ(linesOf(output(fill(p.list))), scriptNames) << p.label;
        ASSERT_EQ(run(fill(p.extract) + " 2>&1"), 0) << p.label;
        for (std::size_t i = 0; i < scriptNames.size(); ++i) {
            const std::string path = out + "/" + scriptNames[i];
            ASSERT_TRUE(exists(path)) << p.label << ": " << scriptNames[i];
            EXPECT_EQ(readFile(path), "content " + std::to_string(i) + "\n") << p.label;
        }
        // Nothing else: no name came out in another spelling.
        std::vector<std::string> files;
        for (const std::string& line : linesOf(listTree(out)))
            if (!line.empty() && line.back() != '/' && exists(out + "/" + line) &&
                (statOf(out + "/" + line).st_mode & S_IFMT) == S_IFREG)
                files.push_back(line);
        EXPECT_EQ(files.size(), scriptNames.size()) << p.label << ":\n" << listTree(out);
    }
}
#endif

// The UTF-8 name of the details, archive by archive: python's flag, a 0x7075
// field, hosts Unix and MS-DOS without either.
TEST(Names, DetailsGiveTheUtf8Name) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string program; // writes `out`; placeholder names are patched to stored
        std::string stored;  // the stored name's bytes
        std::string utf8;    // the name the details give
        bool flagged;
    };
    // Writes entries named by placeholders of the stored names' lengths, then
    // puts the stored bytes in (names python would flag or re-encode).
    const std::string patch = R"(
def write(entries):
    with zipfile.ZipFile(out, 'w') as z:
        for placeholder, stored, host, extra in entries:
            i = zipfile.ZipInfo(placeholder, (2010, 6, 15, 12, 0, 0))
            i.create_system = host
            i.extra = extra
            z.writestr(i, b'x')
    data = open(out, 'rb').read()
    for placeholder, stored, host, extra in entries:
        data = data.replace(placeholder.encode(), stored)
    open(out, 'wb').write(data)
import struct, zlib
def unicodePath(stored, name, crc=None):
    crc = zlib.crc32(stored) if crc is None else crc
    body = b'\x01' + struct.pack('<I', crc) + name.encode('utf-8', 'surrogateescape')
    return struct.pack('<HH', 0x7075, len(body)) + body
)";
    const Case cases[] = {
        {"python, flag set",
         "with zipfile.ZipFile(out, 'w') as z:\n    z.writestr('Ünï/café.txt', b'x')\n",
         "Ünï/café.txt", "Ünï/café.txt", true},
        {"Unicode path field, CRC right",
         patch + "write([('cafX.txt', b'caf\\x82.txt', 0, unicodePath(b'caf\\x82.txt', "
                 "'caf☕.txt'))])\n",
         "caf\x82.txt", "caf☕.txt", false},
        {"Unicode path field naming another file: code page 437",
         patch + "write([('.bashrc', b'.bashrc', 0, unicodePath(b'.bashrc', 'readme.txt'))])\n",
         ".bashrc", ".bashrc", false},
        {"Unicode path field, ASCII in another order: code page 437",
         patch + "write([('aXb.txt', b'a\\x82b.txt', 0, unicodePath(b'a\\x82b.txt', "
                 "'b☕a.txt'))])\n",
         "a\x82"
         "b.txt",
         "aéb.txt", false},
        {"Unicode path field, a run where none is stored: code page 437",
         patch + "write([('cafe.txt', b'cafe.txt', 0, unicodePath(b'cafe.txt', "
                 "'cafe☕.txt'))])\n",
         "cafe.txt", "cafe.txt", false},
        {"Unicode path field, CRC wrong: code page 437",
         patch + "write([('cafX.txt', b'caf\\x82.txt', 0, unicodePath(b'caf\\x82.txt', "
                 "'Kaffee.txt', 1234))])\n",
         "caf\x82.txt", "café.txt", false},
        {"Unicode path field, empty name: code page 437",
         patch + "write([('cafX.txt', b'caf\\x82.txt', 0, unicodePath(b'caf\\x82.txt', "
                 "''))])\n",
         "caf\x82.txt", "café.txt", false},
        {"Unicode path field, not UTF-8: code page 437",
         patch + "write([('cafX.txt', b'caf\\x82.txt', 0, unicodePath(b'caf\\x82.txt', "
                 "'caf\\udce9.txt'))])\n",
         "caf\x82.txt", "café.txt", false},
        {"MS-DOS host: code page 437",
         patch + "write([('XRGER.TXT', b'\\x8eRGER.TXT', 0, b''), ('XX.TXT', b'\\x94\\xe1.TXT', "
                 "0, b'')])\n",
         "\x8eRGER.TXT", "ÄRGER.TXT", false},
        {"Unix host, not UTF-8: code page 437",
         patch + "write([('cafX.txt', b'caf\\xe9.txt', 3, b'')])\n", "caf\xe9.txt", "cafΘ.txt",
         false},
        {"Unix host, UTF-8 without flag",
         patch + "write([('GrXXXXe.txt', 'Grüße.txt'.encode(), 3, b'')])\n", "Grüße.txt",
         "Grüße.txt", false},
        {"NTFS host, UTF-8 bytes without flag: code page 437",
         patch + "write([('XXXX', 'ÄÖ'.encode(), 10, b'')])\n", "ÄÖ", "├ä├û", false},
    };
    for (const Case& c : cases) {
        const std::string zip = dir / "names.zip";
        pythonZip(zip, c.program);
        reRuvOzoz reader(zip);
        ASSERT_TRUE(reader.is_open()) << c.what;
        EXPECT_EQ(*reader.begin(), c.stored) << c.what;
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryInfo(c.stored, info)) << c.what;
        EXPECT_EQ(info.name, c.stored) << c.what;
        EXPECT_EQ(info.utf8Name, c.utf8) << c.what;
        EXPECT_EQ(info.hasUtf8Name(), c.flagged) << c.what;
        ASSERT_TRUE(reader.entryAt(0, info));
        EXPECT_EQ(info.utf8Name, c.utf8) << c.what;
    }
}

#if !defined(_WIN32)
// Debian's zip stores UTF-8 names with host Unix and neither the flag nor a
// Unicode path field.
TEST(Names, DebianZipNamesAreTakenForUtf8) {
    TempDir dir;
    const std::string name = "Grüße 日本.txt";
    writeFile(dir / name, "x");
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && LC_ALL=C.UTF-8 " + zipTool + " -q d.zip " +
                  quote(name)),
              0);
    reRuvOzoz reader(dir / "d.zip");
    reRuvOzoz::EntryInfo info;
    ASSERT_TRUE(reader.entryInfo(name, info));
    EXPECT_EQ(info.hostSystem(), 3);
    EXPECT_FALSE(info.hasUtf8Name());
    EXPECT_EQ(info.utf8Name, name);
}

// ---------------------------------------------------------------- modes

// Runs body in a forked child under umask mask; its answer.
bool underUmask(mode_t mask, const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::umask(mask);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::string lsModeOf(mode_t mode) {
    std::string text = "-rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        if ((mode & (0400 >> bit)) == 0)
            text[1 + bit] = '-';
    if ((mode & 04000) != 0)
        text[3] = (mode & 0100) != 0 ? 's' : 'S';
    return text;
}

TEST(Modes, StoredAsTheSourceHasThemAndAppliedUnderTheUmask) {
    TempDir dir;
    const mode_t modes[] = {0755, 0644, 0600, 04755};
    const std::string zip = dir / "m.zip";
    {
        duVovOrara writer(zip);
        for (const mode_t mode : modes) {
            std::ostringstream name;
            name << std::oct << mode << ".bin";
            const std::string source = dir / name.str();
            writeFile(source, "mode " + name.str());
            ASSERT_EQ(::chmod(source.c_str(), mode), 0);
            ASSERT_EQ(statOf(source).st_mode & 07777, mode);
            ASSERT_TRUE(writer.copyToZip(source, name.str()));
        }
        ASSERT_TRUE(writer.stringToZip("a string", "string.txt"));
        ASSERT_TRUE(writer.folderToZip("folder", doRaz::DateTime{2010, 6, 15, 12, 0, 0}));
        ASSERT_TRUE(writer.close());
    }
    // python's external_attr and unzip -Z read the modes as stored.
    const std::vector<std::string> view = pythonView(zip);
    const std::vector<std::string> zipinfo =
        linesOf(output(unzipTool + " -Z " + quote(zip) + " | grep ' unx '"));
    ASSERT_EQ(view.size(), 6u);
    ASSERT_EQ(zipinfo.size(), 6u);
    for (std::size_t i = 0; i < 4; ++i) {
        std::ostringstream expected;
        expected << "3 0o" << std::oct << (0100000 | modes[i]);
        EXPECT_NE(view[i].find(expected.str()), std::string::npos) << view[i];
        EXPECT_EQ(zipinfo[i].substr(0, 10), lsModeOf(modes[i])) << zipinfo[i];
    }
    EXPECT_NE(view[4].find("3 0o100644"), std::string::npos) << view[4];
    EXPECT_NE(view[5].find("3 0o40755"), std::string::npos) << view[5];
    EXPECT_EQ(zipinfo[5].substr(0, 10), "drwxr-xr-x");

    reRuvOzoz reader(zip);
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        for (const mode_t mode : modes) {
            std::ostringstream name;
            name << std::oct << mode << ".bin";
            reRuvOzoz::EntryInfo info;
            ASSERT_TRUE(reader.entryInfo(name.str(), info));
            EXPECT_EQ(info.unixMode(), 0100000u | mode);
            const std::string out = dir / ("out" + std::to_string(mask));
            const mode_t expected = mode & 0777 & ~mask;
            // New, then over a file of other bits: the entry's bits win.
            for (const mode_t existing : {mode_t{0}, mode_t{0606}}) {
                const std::string path = out + "/" + name.str();
                if (existing != 0) {
                    ASSERT_EQ(::chmod(path.c_str(), existing), 0);
                }
                // The child opens its own reader: a shared stream's offset
                // would move under this process's.
                const bool done = underUmask(mask, [&] {
                    reRuvOzoz own(zip);
                    std::string outPath;
                    return own.copyFromZip(name.str(), out, true, true, true, outPath);
                });
                ASSERT_TRUE(done) << name.str();
                EXPECT_EQ(statOf(path).st_mode & 07777, expected)
                    << std::oct << mode << " umask " << mask << " over " << existing;
                EXPECT_EQ(readFile(path), "mode " + name.str());
            }
        }
    }
}

// Entries whose mode holds no permission bits (host Unix with external
// attributes 0, or a file type alone), and those of other hosts, keep the rule
// for files without a mode: a new file gets a new file's bits, a replaced
// file lends its own.
TEST(Modes, EntriesWithoutPermissionBitsKeepTheRuleForFilesWithoutAMode) {
    TempDir dir;
    const std::string zip = dir / "p.zip";
    // zipfile stores 0600 for external attributes 0, so zero.txt's are
    // written as a marker and then zeroed in the central record.
    pythonZip(zip, R"(
marker = 0x5A5A5A5A
with zipfile.ZipFile(out, 'w') as z:
    for name, host, attr in (('zero.txt', 3, marker), ('bare.txt', 3, 0o100000 << 16),
                             ('dos.txt', 0, 0o100755 << 16), ('ntfs.txt', 10, 0o100700 << 16)):
        i = zipfile.ZipInfo(name, (2010, 6, 15, 12, 0, 0))
        i.create_system = host
        i.external_attr = attr
        z.writestr(i, b'x')
data = open(out, 'rb').read()
assert data.count(b'\x5a' * 4) == 1
open(out, 'wb').write(data.replace(b'\x5a' * 4, b'\0' * 4))
)");
    for (const char* name : {"zero.txt", "bare.txt", "dos.txt", "ntfs.txt"}) {
        const std::string path = dir / "out" + "/" + name;
        // New under umask 027: 0666 & ~027. Then over a file of 0604: 0604.
        for (const mode_t existing : {mode_t{0}, mode_t{0604}}) {
            if (existing != 0) {
                ASSERT_EQ(::chmod(path.c_str(), existing), 0);
            }
            ASSERT_TRUE(underUmask(027, [&] {
                reRuvOzoz own(zip);
                std::string outPath;
                return own.copyFromZip(name, dir / "out", true, true, true, outPath);
            })) << name;
            EXPECT_EQ(statOf(path).st_mode & 07777, existing != 0 ? existing : 0640u)
                << name << " over " << std::oct << existing;
        }
    }
}

#endif

// ---------------------------------------------------------------- links

TEST(LinkEntries, RefusedAndCreateNothing) {
    TempDir dir;
    ASSERT_EQ(makeDir(dir / "src", 0755), 0);
    writeFile(dir / "src/target.txt", "target\n");
    // The link lives only while zip reads it (a Windows process could not
    // walk it to remove the folder).
    ASSERT_EQ(run("cd " + quote(dir / "src") + " && ln -s target.txt link && " + zipTool +
                  " -qy ../l.zip link target.txt && rm link"),
              0);
    reRuvOzoz reader(dir / "l.zip");
    reRuvOzoz::EntryInfo info;
    ASSERT_TRUE(reader.entryInfo("link", info));
    EXPECT_TRUE(info.isSymbolicLink());
    const std::string out = dir / "out";
    for (const bool keepPath : {true, false}) {
        std::string outPath = "untouched";
        EXPECT_FALSE(reader.copyFromZip("link", out, keepPath, true, true, outPath));
        EXPECT_EQ(reader.lastReason(), reason::linkEntry);
        EXPECT_EQ(outPath, "untouched");
        EXPECT_FALSE(exists(out));
    }
    EXPECT_STREQ(doRaz::describe(reason::linkEntry), "a symbolic-link entry");
    std::string outPath;
    EXPECT_TRUE(reader.copyFromZip("target.txt", out, true, false, false, outPath));
    EXPECT_EQ(readFile(outPath), "target\n");
    EXPECT_EQ(listTree(out), "target.txt\n");
}

// ---------------------------------------------------------------- times

// An archive made by zip in Tokyo and extracted in Berlin stamps the source's
// UTC second; the DOS fields alone would be 7 or 8 hours off.
TEST(Times, ArchiveMadeInTokyoExtractedInBerlinKeepsTheUtcSecond) {
    TempDir dir;
    const std::int64_t second = 1700000001; // 2023-11-14 22:13:21 UTC, odd
    writeFile(dir / "t.txt", "tokyo\n");
    setFileTimes(dir / "t.txt", second, second, 500000000);
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && TZ=Asia/Tokyo " + zipTool + " -q t.zip t.txt"),
              0);
    const TimeZone zone("Europe/Berlin");
    reRuvOzoz reader(dir / "t.zip");
    reRuvOzoz::EntryInfo info;
    ASSERT_TRUE(reader.entryInfo("t.txt", info));
    EXPECT_TRUE(info.hasUnixTime);
    EXPECT_EQ(info.unixTime, second);
    // The DOS fields hold Tokyo's wall clock, to even seconds.
    EXPECT_EQ(info.time.hour, 7);
    EXPECT_EQ(info.time.minute, 13);
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("t.txt", dir / "out", true, false, false, outPath));
    EXPECT_EQ(statOf(outPath).st_mtime, second);
    // The time rule goes by the same second: an equal file is replaced, a
    // file a second newer is kept.
    EXPECT_TRUE(reader.copyFromZip("t.txt", dir / "out", true, false, false, outPath));
    setFileTimes(outPath, second, second + 1);
    EXPECT_FALSE(reader.copyFromZip("t.txt", dir / "out", true, false, false, outPath));
    EXPECT_EQ(reader.lastReason(), reason::keptNewer);
}

// A source with an odd second comes back at that second, and peers read the
// field the library writes.
TEST(Times, OddSecondRoundTrips) {
    TempDir dir;
    const std::int64_t second = 1234567891; // 2009-02-13 23:31:31 UTC
    writeFile(dir / "odd.txt", "odd\n");
    setFileTimes(dir / "odd.txt", second, second, 250000000);
    const std::string zip = dir / "odd.zip";
    {
        duVovOrara writer(zip);
        ASSERT_TRUE(writer.copyToZip(dir / "odd.txt", "odd.txt"));
        ASSERT_TRUE(writer.stringToZip("fixed date", "string.txt"));
        ASSERT_TRUE(writer.close());
    }
    // The field's time in the central and in the local header.
    const char* const program = R"(
import struct, sys, zipfile
def stamp(extra):
    at = extra.find(b'UT\x05\x00\x01')
    return str(struct.unpack('<i', extra[at + 5:at + 9])[0]) if at >= 0 else '-'
with open(sys.argv[1], 'rb') as f:
    for i in zipfile.ZipFile(sys.argv[1]).infolist():
        f.seek(i.header_offset)
        header = f.read(30)
        nameLength, extraLength = struct.unpack('<HH', header[26:30])
        f.seek(nameLength, 1)
        print(i.filename, stamp(i.extra), stamp(f.read(extraLength)))
)";
    const std::string utc = std::to_string(second);
    EXPECT_EQ(linesOf(output(python + " -c " + quote(program) + " " + quote(zip))),
              (std::vector<std::string>{"odd.txt " + utc + " " + utc, "string.txt - -"}));
    reRuvOzoz reader(zip);
    reRuvOzoz::EntryInfo info;
    ASSERT_TRUE(reader.entryInfo("odd.txt", info));
    EXPECT_TRUE(info.hasUnixTime);
    EXPECT_EQ(info.unixTime, second);
    EXPECT_EQ(info.time.second % 2, 0);
    ASSERT_TRUE(reader.entryInfo("string.txt", info));
    EXPECT_FALSE(info.hasUnixTime);
    std::string outPath;
    ASSERT_TRUE(reader.copyFromZip("odd.txt", dir / "out", true, false, false, outPath));
    EXPECT_EQ(statOf(outPath).st_mtime, second);
#if !defined(_WIN32)
    EXPECT_EQ(statOf(outPath).st_mtim.tv_nsec, 0);
    const std::string peer = dir / "peer";
    ASSERT_EQ(run(unzipTool + " -qq " + quote(zip) + " odd.txt -d " + quote(peer)), 0);
    EXPECT_EQ(statOf(peer + "/odd.txt").st_mtime, second);
#endif
}

// Extended timestamps that are short, overrun their record or announce no
// time fall back to the DOS fields; a sound one beside them is used.
TEST(Times, HostileExtendedTimestampsFallBackToTheDosFields) {
    TempDir dir;
    const std::string zip = dir / "h.zip";
    pythonZip(zip, R"(
import struct
fields = {
    'short.txt': b'UT\x03\x00\x01\x10\x20',
    'huge.txt': b'UT\xff\xff\x01\x00\x00\x00\x00',
    'no-time.txt': b'UT\x05\x00\x00' + struct.pack('<i', 1000000000),
    'empty.txt': b'UT\x00\x00',
    'after-other.txt': b'xx\x02\x00ab' + b'UT\x01\x00\x01',
    'sound.txt': b'UT\x05\x00\x01' + struct.pack('<i', 1000000001),
}
with zipfile.ZipFile(out, 'w') as z:
    for name, extra in fields.items():
        i = zipfile.ZipInfo(name, (2010, 6, 15, 12, 0, 0))
        i.extra = extra
        z.writestr(i, b'data of ' + name.encode())
)");
    reRuvOzoz reader(zip);
    ASSERT_EQ(reader.size(), 6u);
    const LocalTime dos{2010, 6, 15, 12, 0, 0};
    for (const std::string name :
         {"short.txt", "huge.txt", "no-time.txt", "empty.txt", "after-other.txt", "sound.txt"}) {
        const bool sound = name == "sound.txt";
        reRuvOzoz::EntryInfo info;
        ASSERT_TRUE(reader.entryInfo(name, info)) << name;
        EXPECT_EQ(info.hasUnixTime, sound) << name;
        EXPECT_EQ(info.unixTime, sound ? 1000000001 : 0) << name;
        EXPECT_TRUE(reader.testEntry(name)) << name;
        std::string outPath;
        ASSERT_TRUE(reader.copyFromZip(name, dir / "out", true, false, false, outPath)) << name;
        EXPECT_EQ(readFile(outPath), "data of " + name);
        if (sound) {
            EXPECT_EQ(statOf(outPath).st_mtime, 1000000001);
        } else {
            EXPECT_EQ(mtimeOf(outPath), dos) << name;
        }
    }
}

// ---------------------------------------------------------------- zip64 behind leading bytes

TEST(Zip64, ArchiveBehindLeadingBytesListsAndExtractsExactly) {
    TempDir dir;
    ASSERT_EQ(makeDir(dir / "src", 0755), 0);
    writeFile(dir / "src/a.txt", "hello zip64\n");
    writeFile(dir / "src/b.bin", pseudoRandom(100000, 7));
    ASSERT_EQ(run("cd " + quote(dir / "src") + " && " + zipTool + " -q -fz ../fz.zip a.txt b.bin"),
              0);
    pythonZip(dir / "py.zip", R"(
zipfile.ZIP64_LIMIT = 0  # a zip64 end record and extra fields for every entry
zipfile.ZIP_FILECOUNT_LIMIT = 0
os.chdir(os.path.join(os.path.dirname(out), 'src'))
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.write('a.txt')
    z.write('b.bin')
)");
    const std::string script = "#!/bin/sh\n" + std::string(697, '#') + "\nexit\n";
    ASSERT_EQ(script.size(), 713u);
    const std::string junk = "fourteen bytes";
    ASSERT_EQ(junk.size(), 14u);
    for (const char* producer : {"fz.zip", "py.zip"}) {
        const std::string plain = readFile(dir / producer);
        ASSERT_NE(plain.find("PK\x06\x06"), std::string::npos) << producer << ": no zip64 record";
        for (const std::string& prefix : {std::string(), script, junk}) {
            const std::string zip = dir / "prefixed.zip";
            writeFile(zip, prefix + plain);
            ASSERT_EQ(run(python + " -c " +
                          quote("import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1])."
                                "testzip() is not None)") +
                          " " + quote(zip)),
                      0);
            const std::string what =
                std::string(producer) + " behind " + std::to_string(prefix.size()) + " bytes";
            reRuvOzoz reader(zip);
            ASSERT_TRUE(reader.is_open()) << what;
            EXPECT_TRUE(reader.isComplete()) << what;
            EXPECT_EQ(std::vector<std::string>(reader.begin(), reader.end()),
                      (std::vector<std::string>{"a.txt", "b.bin"}))
                << what;
            reRuvOzoz::EntryInfo info;
            ASSERT_TRUE(reader.entryInfo("a.txt", info)) << what;
            EXPECT_EQ(readFile(zip).substr(info.localHeaderOffset, 4), "PK\x03\x04") << what;
            const std::string out = dir / "out";
            for (const char* name : {"a.txt", "b.bin"}) {
                std::string outPath;
                ASSERT_TRUE(reader.copyFromZip(name, out, true, true, true, outPath))
                    << what << ": " << name << " " << doRaz::describe(reader.lastReason());
                EXPECT_TRUE(readFile(outPath) == readFile(dir / "src/" + name)) << what;
                EXPECT_TRUE(reader.testEntry(name)) << what;
            }
        }
    }
}

// An archive without zip64 records behind a whole zip64 archive (as an edit
// keeps the bytes in front of an archive): the zip64 locator of the one in
// front belongs to it, not to the end record, and every reader lists the
// archive at the end.
TEST(Zip64, LocatorOfAnArchiveInFrontIsNotTaken) {
    TempDir dir;
    ASSERT_EQ(makeDir(dir / "src", 0755), 0);
    writeFile(dir / "src/front.txt", "in front\n");
    ASSERT_EQ(run("cd " + quote(dir / "src") + " && " + zipTool + " -q -fz ../front.zip front.txt"),
              0);
    pythonZip(dir / "back.zip", R"(
z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)
z.writestr('back.txt', 'at the end\n')
z.close()
)");
    const std::string front = readFile(dir / "front.zip");
    ASSERT_NE(front.find("PK\x06\x07"), std::string::npos) << "no zip64 locator";
    const std::string zip = dir / "both.zip";
    writeFile(zip, front + readFile(dir / "back.zip"));
    EXPECT_EQ(output(python + " -c " +
                     quote("import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).namelist())") +
                     " " + quote(zip)),
              "['back.txt']\n");
    // 1: every entry tested fine, with a warning of the bytes in front.
    EXPECT_EQ(run(unzipTool + " -tqq " + quote(zip) + " 2>/dev/null"), 1);
    reRuvOzoz reader(zip);
    ASSERT_TRUE(reader.is_open()) << doRaz::describe(reader.lastReason());
    EXPECT_EQ(std::vector<std::string>(reader.begin(), reader.end()),
              std::vector<std::string>{"back.txt"});
    std::string bytes;
    EXPECT_TRUE(reader.readToMemory("back.txt", 100, bytes));
    EXPECT_EQ(bytes, "at the end\n");
}

} // namespace
