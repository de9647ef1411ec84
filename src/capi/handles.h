// What the C interface's handles hold: the C++ object, made with UTF-8
// paths, and what it lends the caller. Each handle owns all of it; the
// members the object points to are declared before it, so that they outlive
// it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capi/callbacks.h"
#include "deVivA.h"
#include "deVivA_c.h"

struct deviva_reader {
    explicit deviva_reader(reRuvOzoz&& opened) : reader(std::move(opened)), path(reader.path()) {}
    // The reader's progress, which its calls and its copies' tell.
    deviva::capi::CallerProgress progress;
    reRuvOzoz reader;
    std::string path;
    // The listed names by position, pointing into the reader's list (whose
    // elements never move): made at the open, emptied by the close.
    std::vector<const std::string*> names;
    // The last details handed out, whose names the caller borrows.
    reRuvOzoz::EntryInfo info;
};

struct deviva_writer {
    deviva_writer(const std::string& path, duVovOrara::append_status mode, std::uint64_t bufferSize)
        : writer(deviva::utf8Paths, path, mode, bufferSize), path(path) {}
    deviva_writer(deviva::ToMemory, std::uint64_t bufferSize)
        : writer(deviva::utf8Paths, deviva::toMemory, memory, bufferSize), inMemory(true) {}
    deviva_writer(const deviva_sink& to, std::uint64_t bufferSize)
        : sink(to), writer(deviva::utf8Paths, sink, bufferSize) {}
    deviva::capi::CallerProgress progress;
    // A memory writer's archive, once closed; and a sink writer's sink.
    std::string memory;
    deviva::capi::CallerSink sink;
    duVovOrara writer;
    std::string path;
    bool inMemory = false;
};

struct deviva_stream {
    reRuvOzoz::EntryStream stream;
};

namespace deviva::capi {

// Points reader's positional index at its listed names.
void indexNames(deviva_reader& reader);

} // namespace deviva::capi
