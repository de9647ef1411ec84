// Paths in UTF-8 through the C++ interface's deviva::utf8Paths constructors:
// archives, sources and destinations named outside the ANSI code page (under
// wine in code pages 1252 and 932), entries stored in code page 437 extracted
// by their UTF-8 names, bit 11 by the name's validity; and the C interface's
// boundary: what a C++ callback throws, and memory running out, come back as
// reasons.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "deVivA.h"
#include "deVivA_c.h"
#include "support/testing.h"

#if defined(_WIN32)
#include <windows.h>
#endif

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// u with ring, Devanagari na ma (in neither 1252 nor 932), and Japanese (not
// in 1252).
const std::string odd = "u\xc5\xaf-\xe0\xa4\xa8\xe0\xa4\xae-\xe6\x97\xa5\xe6\x9c\xac";

bool existsUtf8(const std::string& path) {
    return fs::exists(fs::u8path(path));
}

// Python's zipfile reads the archive at path: the flag bits of each entry.
std::string flagsOf(const std::string& path) {
    return output(std::string(DEVIVA_TEST_PYTHON) +
                  " -c 'import sys, zipfile; print(\" \".join(str(i.flag_bits & 0x800) for i in "
                  "zipfile.ZipFile(sys.argv[1]).infolist()))' " +
                  quote(path));
}

TEST(Utf8Paths, ArchivesSourcesAndDestinationsOutsideTheCodePage) {
    const TempDir dir;
    const std::string folder = dir / ("in-" + odd);
    fs::create_directory(fs::u8path(folder));
    const std::string source = folder + "/" + odd + ".txt";
    {
        // The test's own file, named through the wide calls.
        std::FILE* f = nullptr;
#if defined(_WIN32)
        f = _wfopen(fs::u8path(source).c_str(), L"wb");
#else
        f = std::fopen(source.c_str(), "wb");
#endif
        ASSERT_NE(f, nullptr);
        std::fputs("from a source outside the code page", f);
        std::fclose(f);
    }
    const std::string archive = dir / (odd + ".zip");
    {
        duVovOrara writer(deviva::utf8Paths, archive);
        ASSERT_TRUE(writer.is_open()) << doRaz::describe(writer.lastReason());
        EXPECT_TRUE(writer.copyToZip(source, "")) << doRaz::describe(writer.lastReason());
        std::vector<deviva::EntryResult> results;
        EXPECT_TRUE(writer.filesToZip({{source, "listed.txt"}}, results));
        EXPECT_TRUE(writer.folderToZip(folder, "folder/"));
        EXPECT_TRUE(writer.close()) << doRaz::describe(writer.lastReason());
    }
    EXPECT_EQ(output(std::string(DEVIVA_TEST_PYTHON) +
                     " -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                     "print(z.namelist() == [\"" +
                     odd + ".txt\", \"listed.txt\", \"folder/\"] and z.read(\"listed.txt\"))' " +
                     quote(archive)),
              "b'from a source outside the code page'\n");
    reRuvOzoz reader(deviva::utf8Paths, archive);
    ASSERT_TRUE(reader.is_open()) << doRaz::describe(reader.lastReason());
    const std::string dest = dir / ("out-" + odd);
    std::string out;
    EXPECT_TRUE(reader.copyFromZip(odd + ".txt", dest, true, false, false, out));
    EXPECT_EQ(out, dest + "/" + odd + ".txt");
    EXPECT_TRUE(existsUtf8(dest + "/" + odd + ".txt"));
    std::vector<deviva::EntryResult> results;
    EXPECT_TRUE(reader.extractAll(dest + "/all", deviva::ExtractOptions{}, results));
    EXPECT_TRUE(existsUtf8(dest + "/all/listed.txt") && existsUtf8(dest + "/all/folder"));
    // A copy keeps the encoding.
    reRuvOzoz copy(reader);
    EXPECT_TRUE(copy.copyFromZip("listed.txt", dest + "/copy", true, false, false, out));
#if defined(_WIN32)
    // The same bytes read in the ANSI code page name other files.
    reRuvOzoz ansi(archive);
    EXPECT_FALSE(ansi.is_open());
    duVovOrara ansiWriter(dir / "ansi.zip");
    EXPECT_FALSE(ansiWriter.copyToZip(source, "x"));
    EXPECT_EQ(ansiWriter.lastReason(), doRaz::reason::sourceMissing);
    EXPECT_TRUE(ansiWriter.abandon());
#endif
}

// An entry whose name a Windows tool stored in code page 437 (host MS-DOS,
// bit 11 clear): "\x81ber.txt", which is "über.txt".
TEST(Utf8Paths, EntriesStoredInCodePage437TakeTheirUtf8Names) {
    const TempDir dir;
    const std::string archive = dir / "cp437.zip";
    pythonZip(archive, "z = zipfile.ZipFile(out, 'w')\n"
                       "for n in ('Xber.txt', 'Xber/', 'Xber/inner.txt'):\n"
                       "    i = zipfile.ZipInfo(n)\n"
                       "    i.create_system = 0\n"
                       "    z.writestr(i, b'' if n.endswith('/') else b'umlaut')\n"
                       "z.close()\n"
                       "b = open(out, 'rb').read().replace(b'Xber', b'\\x81ber')\n"
                       "open(out, 'wb').write(b)");
    reRuvOzoz reader(deviva::utf8Paths, archive);
    ASSERT_TRUE(reader.is_open());
    EXPECT_EQ(*reader.begin(), "\x81"
                               "ber.txt"); // the stored bytes, as ever
    std::string out;
    EXPECT_TRUE(reader.copyFromZip("\x81"
                                   "ber.txt",
                                   dir / "one", true, false, false, out));
    EXPECT_EQ(out, dir / "one/\xc3\xbc"
                         "ber.txt");
    EXPECT_TRUE(reader.createFolder("\x81"
                                    "ber/",
                                    dir / "one", out));
    std::vector<deviva::EntryResult> results;
    EXPECT_TRUE(reader.extractAll(dir / "all", deviva::ExtractOptions{}, results));
    EXPECT_TRUE(existsUtf8(dir / "all/\xc3\xbc"
                                 "ber.txt"));
    EXPECT_TRUE(existsUtf8(dir / "all/\xc3\xbc"
                                 "ber/inner.txt"));
#if !defined(_WIN32)
    // Without the tag the file is named by the stored bytes.
    reRuvOzoz bytes(archive);
    EXPECT_TRUE(bytes.copyFromZip("\x81"
                                  "ber.txt",
                                  dir / "raw", true, false, false, out));
    EXPECT_TRUE(exists(dir / "raw/\x81"
                             "ber.txt"));
#endif
}

TEST(Utf8Paths, WritersFlagUtf8NamesByTheirValidity) {
    const TempDir dir;
    const std::string archive = dir / "flags.zip";
    {
        duVovOrara writer(deviva::utf8Paths, archive);
        EXPECT_TRUE(writer.stringToZip("x", "caf\xc3\xa9.txt")); // valid UTF-8
        EXPECT_TRUE(writer.stringToZip("x", "caf\xe9.txt"));     // not
        EXPECT_TRUE(writer.stringToZip("x", "plain.txt"));       // plain ASCII
        EXPECT_TRUE(writer.close());
    }
    EXPECT_EQ(flagsOf(archive), "2048 0 0\n");
#if defined(_WIN32)
    // In the ANSI code page, whose names are no UTF-8, none is flagged.
    {
        duVovOrara writer(archive);
        EXPECT_TRUE(writer.stringToZip("x", "caf\xc3\xa9.txt"));
        EXPECT_TRUE(writer.close());
    }
    EXPECT_EQ(flagsOf(archive), GetACP() == CP_UTF8 ? "2048\n" : "0\n");
#endif
    std::string memory;
    {
        duVovOrara writer(deviva::utf8Paths, deviva::toMemory, memory);
        EXPECT_TRUE(writer.stringToZip("x", "caf\xc3\xa9.txt"));
        EXPECT_TRUE(writer.close());
    }
    reRuvOzoz reader(deviva::utf8Paths, deviva::fromMemory, memory.data(), memory.size());
    reRuvOzoz::EntryInfo info;
    ASSERT_TRUE(reader.entryAt(0, info));
    EXPECT_TRUE(info.hasUtf8Name());
}

// What C++ code behind the C interface's callbacks throws is caught there,
// and the call answers as for the callback's failure.
TEST(CInterface, CallbackExceptionsBecomeReasons) {
    deviva_source source{};
    source.size = [](void*) -> std::uint64_t { return 1000; };
    source.read = [](void*, std::uint64_t, void*, std::size_t) -> int {
        throw std::runtime_error("a source's read");
    };
    deviva_reader* reader = nullptr;
    EXPECT_EQ(deviva_reader_open_source(&source, nullptr, &reader), DEVIVA_READ_FAILED);
    deviva_reader_free(reader);

    deviva_writer* writer = nullptr;
    ASSERT_EQ(deviva_writer_open_memory(0, &writer), DEVIVA_OK);
    const deviva_read_fn throwingRead = [](void*, void*, std::size_t) -> std::int64_t {
        throw std::runtime_error("a stream's read");
    };
    EXPECT_EQ(deviva_writer_add_stream(writer, throwingRead, nullptr, "s", 1),
              DEVIVA_SOURCE_READ_FAILED);
    const deviva_progress_fn throwingProgress = [](void*, const deviva_progress_info*) -> int {
        throw std::runtime_error("a progress");
    };
    const TempDir dir;
    writeFile(dir / "file", "bytes");
    EXPECT_EQ(deviva_writer_set_progress(writer, throwingProgress, nullptr), DEVIVA_OK);
    EXPECT_EQ(deviva_writer_add_file(writer, (dir / "file").c_str(), "f", 1), DEVIVA_STOPPED);
    deviva_writer_free(writer);

    ASSERT_EQ(deviva_writer_open_memory(0, &writer), DEVIVA_OK);
    EXPECT_EQ(deviva_writer_add_bytes(writer, "entry", 5, "e", 1), DEVIVA_OK);
    void* data = nullptr;
    std::size_t size = 0;
    ASSERT_EQ(deviva_writer_close_memory(writer, &data, &size), DEVIVA_OK);
    deviva_writer_free(writer);
    ASSERT_EQ(deviva_reader_open_memory(data, size, &reader), DEVIVA_OK);
    const deviva_write_fn throwingWrite = [](void*, const void*, std::size_t) -> int {
        throw std::runtime_error("a stream's write");
    };
    EXPECT_EQ(deviva_reader_stream(reader, "e", 1, throwingWrite, nullptr), DEVIVA_WRITE_FAILED);
    deviva_reader_free(reader);
    deviva_free(data);

    deviva_sink sink{};
    sink.write = [](void*, const void*, std::size_t) -> int {
        throw std::runtime_error("a sink's write");
    };
    sink.can_seek = [](void*) -> int { throw std::runtime_error("a sink's can_seek"); };
    sink.seek = [](void*, std::uint64_t) -> int { return 1; };
    ASSERT_EQ(deviva_writer_open_sink(&sink, 0, &writer), DEVIVA_OK);
    EXPECT_EQ(deviva_writer_add_bytes(writer, "entry", 5, "e", 1), DEVIVA_OK); // buffered
    EXPECT_EQ(deviva_writer_close(writer), DEVIVA_COMMIT_FAILED);
    deviva_writer_free(writer);
}

// An allocation the system refuses (128 TiB for the copy of the bytes, past
// the user address space of x86-64, so refused at once) comes
// back as outOfMemory, not as an exception.
TEST(CInterfaceMemory, RunningOutIsAReason) {
    deviva_writer* writer = nullptr;
    ASSERT_EQ(deviva_writer_open_memory(0, &writer), DEVIVA_OK);
    const char byte = 'x';
    EXPECT_EQ(deviva_writer_add_bytes(writer, &byte, std::size_t{1} << 47, "huge", 4),
              DEVIVA_OUT_OF_MEMORY);
    EXPECT_EQ(deviva_writer_add_bytes(writer, &byte, 1, "small", 5), DEVIVA_OK);
    deviva_writer_free(writer);
}

} // namespace
