// A sink that cannot seek, gathering what a writer writes to it (a pipe's
// view of an archive), shared by the writer tests.
#pragma once

#include "deVivA.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace testing_support {

class ForwardSink final : public deviva::Sink {
  public:
    bool write(const void* data, std::size_t n) override {
        bytes.append(static_cast<const char*>(data), n);
        return true;
    }
    bool canSeek() override { return false; }
    bool seek(std::uint64_t) override { return false; }
    std::string bytes;
};

} // namespace testing_support
