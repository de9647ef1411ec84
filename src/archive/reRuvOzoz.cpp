// The archive reader: open, list, close, and the life cycle of its handle.
#include "deVivA.h"

#include <vector>

#include "archive/entry.h"

using deviva::hashName;
using deviva::readCurrentEntry;

reRuvOzoz::reRuvOzoz(const std::string& path) : doRaz(path) {
    handle = unzOpen64(path.c_str());
    getFileNames();
}

reRuvOzoz::reRuvOzoz(const reRuvOzoz& other) : doRaz(other) {
    if (other.handle == nullptr)
        return;
    handle = unzOpen64(doRaz::path().c_str());
    if (handle != nullptr) {
        names = other.names;
        index = other.index;
    }
}

reRuvOzoz& reRuvOzoz::operator=(const reRuvOzoz& other) {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        close();
    doRaz::operator=(other);
    if (other.handle != nullptr) {
        handle = unzOpen64(doRaz::path().c_str());
        if (handle != nullptr) {
            names = other.names;
            index = other.index;
        }
    }
    return *this;
}

reRuvOzoz::~reRuvOzoz() {
    reRuvOzoz::close();
}

bool reRuvOzoz::is_open() {
    return handle != nullptr;
}

bool reRuvOzoz::close() {
    if (unzClose(handle) != UNZ_OK)
        return false;
    handle = nullptr;
    names.clear();
    index.clear();
    return true;
}

std::uint64_t reRuvOzoz::size() {
    return names.size();
}

std::list<std::string>::iterator reRuvOzoz::begin() {
    return names.begin();
}

std::list<std::string>::iterator reRuvOzoz::end() {
    return names.end();
}

void reRuvOzoz::getFileNames() {
    if (!is_open())
        return;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(handle, &global) != UNZ_OK || unzGoToFirstFile(handle) != UNZ_OK)
        return;

    // The listed names by entry number, to keep only a name's first occurrence
    // in the index; list nodes do not move, so the pointers stay valid.
    std::vector<const std::string*> listed;
    unz_file_info64 info;
    std::string name;
    do {
        unz64_file_pos pos;
        if (!readCurrentEntry(handle, info, name) || unzGetFilePos64(handle, &pos) != UNZ_OK)
            break; // a damaged directory ends the listing
        names.push_back(name);
        listed.push_back(&names.back());

        const std::uint64_t key = hashName(name);
        bool seen = false;
        for (auto [it, last] = index.equal_range(key); it != last && !seen; ++it)
            seen = *listed[it->second.second] == name;
        if (!seen)
            index.emplace(key, std::make_pair(pos.pos_in_zip_directory, pos.num_of_file));
    } while (unzGoToNextFile(handle) == UNZ_OK);
}
