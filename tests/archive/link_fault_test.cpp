// Extraction where the file system has neither renameat2's RENAME_NOREPLACE
// nor hard links (link_fault_shim preloaded into extract_one, so labelled
// nosan): each answer of linkat that says "no hard links here" (ENOSYS,
// EPERM, EMLINK) falls back to a check just before a plain rename, and a new
// file is extracted whole.
#include "deVivA.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testing.h"

using namespace testing_support;

namespace {

TEST(LinkFaults, NoHardLinksStillExtractsANewFile) {
    TempDir dir;
    const std::string zip = dir / "a.zip";
    pythonZip(zip, "zipfile.ZipFile(out, 'w').writestr('f.txt', 'the bytes')");
    for (const char* error : {"ENOSYS", "EPERM", "EMLINK"}) {
        SCOPED_TRACE(error);
        const std::string dest = dir / error;
        const int status =
            run(std::string("LD_PRELOAD=") + quote(DEVIVA_TEST_LINK_FAULT_SHIM) +
                " DEVIVA_LINKAT_ERRNO=" + error + " " + quote(DEVIVA_TEST_EXTRACT_ONE) + " " +
                quote(zip) + " f.txt " + quote(dest));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(readFile(dest + "/f.txt"), "the bytes");
        EXPECT_EQ(listTree(dest), "f.txt\n"); // no temporary file left
    }
}

} // namespace
