// The archive writer's life cycle: open in one of three modes, copies and
// moves, levels, finish.
#include "deVivA.h"

#include <limits>
#include <memory>

#include <zip.h>

#include "archive/state.h"

using namespace deviva;

namespace {

// zlib's minizip no longer checks that the file holds an archive when adding
// to it, and reads a cut end record as zeros, so the reader checks first.
bool holdsArchive(const std::string& path) {
    return reRuvOzoz(path).is_open();
}

} // namespace

duVovOrara::duVovOrara(const std::string& path, append_status status, std::uint64_t bufferSize)
    : doRaz(path), status(status), bufferSize(bufferSize == 0 ? defaultBufferSize : bufferSize),
      state(std::make_unique<State>()) {
    buffer.reset(new char[this->bufferSize]);
    if (status != addInZip || holdsArchive(path))
        handle = zipOpen64(path.c_str(), status);
}

duVovOrara::duVovOrara(const duVovOrara& other)
    : doRaz(other), status(other.status), buffer(new char[other.bufferSize]),
      bufferSize(other.bufferSize), level(other.level), state(std::make_unique<State>()) {}

duVovOrara& duVovOrara::operator=(const duVovOrara& other) {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        close();
    doRaz::operator=(other);
    if (buffer == nullptr || bufferSize != other.bufferSize) {
        buffer.reset(new char[other.bufferSize]);
        bufferSize = other.bufferSize;
    }
    status = other.status;
    level = other.level;
    if (state == nullptr)
        state = std::make_unique<State>();
    return *this;
}

duVovOrara::duVovOrara(duVovOrara&& other) noexcept
    : doRaz(std::move(other)), status(other.status), handle(other.handle),
      buffer(std::move(other.buffer)), bufferSize(other.bufferSize), level(other.level),
      state(std::move(other.state)) {
    other.handle = nullptr;
    other.bufferSize = 0;
}

duVovOrara& duVovOrara::operator=(duVovOrara&& other) noexcept {
    if (this == &other)
        return *this;
    if (handle != nullptr)
        close();
    if (state != nullptr)
        releaseDeflater(state->deflater);
    doRaz::operator=(std::move(other));
    status = other.status;
    handle = other.handle;
    buffer = std::move(other.buffer);
    bufferSize = other.bufferSize;
    level = other.level;
    state = std::move(other.state);
    other.handle = nullptr;
    other.bufferSize = 0;
    return *this;
}

duVovOrara::~duVovOrara() {
    duVovOrara::close();
    if (state != nullptr)
        releaseDeflater(state->deflater);
}

bool duVovOrara::is_open() {
    return handle != nullptr;
}

bool duVovOrara::close() {
    if (!is_open())
        return false;
    releaseDeflater(state->deflater);
    // minizip releases the handle whether or not zipClose succeeds.
    const int result = zipClose(handle, nullptr);
    handle = nullptr;
    return result == ZIP_OK;
}

void duVovOrara::setCompression(std::uint64_t level) {
    if (level == std::numeric_limits<std::uint64_t>::max())
        setDefaultCompression();
    else
        this->level = level > 9 ? 9 : static_cast<std::int32_t>(level);
}

void duVovOrara::setDefaultCompression() {
    level = Z_DEFAULT_COMPRESSION;
}

static_assert(duVovOrara::create == APPEND_STATUS_CREATE &&
                  duVovOrara::createAfter == APPEND_STATUS_CREATEAFTER &&
                  duVovOrara::addInZip == APPEND_STATUS_ADDINZIP,
              "append_status values are handed to zipOpen unchanged");
