// A consumer of the static library that also uses Debian's minizip: each
// library's calls reach its own code. Writes an archive with deVivA, reads it
// with Debian's minizip; writes one with Debian's minizip, reads it through
// deVivA's C interface; and checks that zipOpen, as this program calls it,
// is libminizip's (the static library's minizip is renamed deviva_mz_*).
//
// usage: downstream_static FOLDER
#include <deVivA.h>
#include <deVivA_c.h>
#include <dlfcn.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cstring>
#include <iostream>
#include <string>

namespace {

int fail(const std::string& what) {
    std::cerr << "downstream_static: " << what << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return fail("usage: downstream_static FOLDER");
    const std::string ours = std::string(argv[1]) + "/ours.zip";
    const std::string theirs = std::string(argv[1]) + "/theirs.zip";
    if (deviva_version() != DEVIVA_VERSION_NUMBER)
        return fail("the library's version is not its header's");

    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&zipOpen), &where) == 0 || where.dli_fname == nullptr ||
        std::strstr(where.dli_fname, "libminizip") == nullptr)
        return fail(std::string("zipOpen is not libminizip's but ") +
                    (where.dli_fname != nullptr ? where.dli_fname : "unknown"));

    {
        duVovOrara writer(ours, duVovOrara::create);
        if (!writer.stringToZip("written by deVivA\n", "ours.txt") || !writer.close())
            return fail("deVivA cannot write " + ours);
    }
    unzFile in = unzOpen(ours.c_str());
    char bytes[64] = {};
    if (in == nullptr || unzLocateFile(in, "ours.txt", 0) != UNZ_OK ||
        unzOpenCurrentFile(in) != UNZ_OK ||
        unzReadCurrentFile(in, bytes, sizeof bytes - 1) != 18 || unzCloseCurrentFile(in) != UNZ_OK)
        return fail("Debian's minizip cannot read " + ours);
    unzClose(in);
    if (std::string(bytes) != "written by deVivA\n")
        return fail("Debian's minizip read " + std::string(bytes));

    zipFile out = zipOpen(theirs.c_str(), APPEND_STATUS_CREATE);
    const char text[] = "written by libminizip\n";
    if (out == nullptr ||
        zipOpenNewFileInZip(out, "theirs.txt", nullptr, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_DEFAULT_COMPRESSION) != ZIP_OK ||
        zipWriteInFileInZip(out, text, sizeof text - 1) != ZIP_OK ||
        zipCloseFileInZip(out) != ZIP_OK || zipClose(out, nullptr) != ZIP_OK)
        return fail("Debian's minizip cannot write " + theirs);
    deviva_reader* reader = nullptr;
    void* data = nullptr;
    std::size_t size = 0;
    int reason = deviva_reader_open(theirs.c_str(), &reader);
    if (reason == DEVIVA_OK)
        reason = deviva_reader_read(reader, "theirs.txt", DEVIVA_STRLEN, 1024, &data, &size);
    const std::string read = data != nullptr ? std::string(static_cast<char*>(data), size) : "";
    deviva_free(data);
    deviva_reader_free(reader);
    if (reason != DEVIVA_OK || read != text)
        return fail("deVivA cannot read " + theirs + ": " + deviva_describe(reason));
    std::cout << "ours.txt theirs.txt\n";
    return 0;
}
