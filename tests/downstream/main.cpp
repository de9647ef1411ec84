// A consumer of the installed library: checks that the library loaded is the
// one its header describes, writes an archive with duVovOrara, opens it with
// reRuvOzoz and lists it.
//
// usage: downstream ARCHIVE
#include <deVivA.h>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: downstream ARCHIVE\n";
        return 2;
    }
    if (deviva_version() != DEVIVA_VERSION_NUMBER) {
        std::cerr << "the library is version " << deviva_version() << ", the header "
                  << DEVIVA_VERSION_NUMBER << "\n";
        return 1;
    }
    {
        duVovOrara writer(argv[1], duVovOrara::create);
        writer.setCompression(9);
        if (!writer.stringToZip("hello from downstream\n", "hello.txt") ||
            !writer.copyToZip(argv[0], "bin/downstream") || !writer.close()) {
            std::cerr << "cannot write " << argv[1] << "\n";
            return 1;
        }
    }
    reRuvOzoz reader(argv[1]);
    if (!reader.is_open()) {
        std::cerr << "cannot open " << reader.path() << "\n";
        return 1;
    }
    for (auto it = reader.begin(); it != reader.end(); ++it)
        std::cout << *it << "\n";
    return reader.size() == 2 ? 0 : 1;
}
