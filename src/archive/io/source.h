// Where a reader's archive bytes come from: a file, memory or a caller's
// reader, behind one shape. Every read names its offset, so that one source
// serves every copy of a reader, and every thread, at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "deVivA.h"
#include "fs/paths.h"

namespace deviva {

class ArchiveSource {
  public:
    virtual ~ArchiveSource() = default;
    // The archive's size in bytes.
    virtual std::uint64_t size() const = 0;
    // Reads n bytes at offset into into. false: a read failed (error: the
    // system's code, or callerFailure) or the source ends first (error 0).
    // Safe to call from several threads at once.
    virtual bool readAt(std::uint64_t offset, void* into, std::size_t n, int& error) = 0;
    // Throws, once, what a caller's source threw inside a read (which then
    // answered a failure): the library's calls end with it, after releasing
    // what they hold. Nothing for the library's own sources.
    virtual void rethrowFailure() {}
};

// The error of a read that a caller's source failed, which names no system
// error: readFailed, with lastSystemError() 0.
constexpr int callerFailure = -1;

// Rethrows, when its scope ends, what the caller's source threw meanwhile,
// unless another exception is on its way: declared first in a call that
// reads a source, so that everything declared after it is released first.
class RethrowOnExit {
  public:
    explicit RethrowOnExit(ArchiveSource* source) : source(source) {}
    RethrowOnExit(const RethrowOnExit&) = delete;
    RethrowOnExit& operator=(const RethrowOnExit&) = delete;
    ~RethrowOnExit() noexcept(false) {
        if (source != nullptr && std::uncaught_exceptions() == 0)
            source->rethrowFailure();
    }

  private:
    ArchiveSource* source;
};

// The regular file at path as a source, opened without blocking. null, with
// why (notAnArchive: missing or unreadable; notARegularFile: a folder, FIFO,
// socket or device) and the system's error code, when it cannot be had.
std::shared_ptr<ArchiveSource> openFileSource(const std::string& path, doRaz::reason& why,
                                              int& error, PathEncoding encoding);

// Bytes in memory as a source: borrowed (the caller keeps them alive), or
// owned (moved in).
std::shared_ptr<ArchiveSource> memorySource(const void* data, std::uint64_t size);
std::shared_ptr<ArchiveSource> memorySource(std::string&& bytes);

// A caller's source, kept alive by the source made of it. Its reads come in
// blocks of at least 64 KiB, aligned, a few of them kept (header fields are
// read a few bytes at a time), and one at a time: the caller's source is
// called from one thread at a time. null when source is.
std::shared_ptr<ArchiveSource> callerSource(std::shared_ptr<deviva::Source> source);

// Sequential and nearby reads of a source through a buffer of its own, so
// that the many small reads of header fields cost a copy each instead of a
// read of the source. One cursor is used by one thread.
class SourceCursor {
  public:
    SourceCursor(ArchiveSource& source, std::size_t bufferSize);
    // Reads n bytes at offset (a request larger than the buffer goes to the
    // source as it is). false as for ArchiveSource::readAt; error() tells.
    bool readAt(std::uint64_t offset, void* into, std::size_t n);
    // The system's code of the last failed read, 0 when none failed or the
    // source ended first.
    int error() const { return failure; }
    ArchiveSource& source() { return from; }

  private:
    ArchiveSource& from;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity;
    std::uint64_t start = 0; // the offset of buffer[0]
    std::size_t held = 0;    // bytes of buffer holding the source's
    int failure = 0;
};

} // namespace deviva
