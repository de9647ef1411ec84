// A small program for tests that watch a writer from outside (its system
// calls): adds one file to an archive and closes it.
//   deviva_commit_helper create|addInZip ARCHIVE NAME FILE
// Exit status 0 when every call answered true, 1 otherwise, 2 usage.
#include "deVivA.h"

#include <string>

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    const std::string mode = argv[1];
    if (mode != "create" && mode != "addInZip")
        return 2;
    duVovOrara writer(argv[2], mode == "create" ? duVovOrara::create : duVovOrara::addInZip);
    const bool added = writer.copyToZip(argv[4], argv[3]);
    return writer.close() && added ? 0 : 1;
}
