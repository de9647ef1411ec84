// Where a writer's archive bytes go: its temporary file, memory, or a
// caller's sink, behind one shape, and the buffer that gathers writes above
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "deVivA.h"

namespace deviva {

class ArchiveSink {
  public:
    virtual ~ArchiveSink() = default;
    // Writes n bytes at offset: anywhere up to size() where canSeek(), only
    // at size() otherwise. false: the write failed (error() tells).
    virtual bool writeAt(std::uint64_t offset, const void* data, std::size_t n) = 0;
    // Reads n bytes at offset of what the sink holds (the copy of an archive
    // to add to). false: it failed, or the sink reads nothing back.
    virtual bool readAt(std::uint64_t offset, void* into, std::size_t n);
    // The bytes the sink holds, or has been given, so far.
    virtual std::uint64_t size() const = 0;
    virtual bool canSeek() const = 0;
    // The last step: the sink's own buffers out (a file: closed, its data on
    // the disk first when durable). false: that failed.
    virtual bool finish(bool durable);
    // The sink's file, for copies between files in the kernel and for
    // truncating; null for sinks of no file.
    virtual std::FILE* file() { return nullptr; }
    // The system's error code of the last failure (0: none, or none given).
    int error() const { return failure; }
    // What a caller's sink threw inside a write (the write then failed),
    // handed over once; null for the library's own sinks.
    virtual std::exception_ptr takeFailure() { return nullptr; }

  protected:
    int failure = 0;
};

// A file the writer writes (its temporary file, a device), which the sink
// closes at finish(); seeks tells whether the writer may move within it (a
// terminal or a tape may not).
std::unique_ptr<ArchiveSink> fileSink(std::FILE* file, bool seeks = true);

// Memory: the bytes gathered in a string of the sink's own.
class MemorySink final : public ArchiveSink {
  public:
    bool writeAt(std::uint64_t offset, const void* data, std::size_t n) override;
    bool readAt(std::uint64_t offset, void* into, std::size_t n) override;
    std::uint64_t size() const override { return bytes.size(); }
    bool canSeek() const override { return true; }
    std::string bytes;
};

// A caller's sink: seeks only where the position must change, and fails
// every write once one failed or threw.
std::unique_ptr<ArchiveSink> callerSink(Sink& sink);

// Writes gathered in memory above a sink, which gets them a buffer at a
// time. A writer that writes a header, then data, then seeks back to fill in
// the header (minizip) finds those seeks and that write within the buffer,
// in memory: a small entry costs the sink no call at all. A write that fails
// fails every later one and the finish: such an archive is never committed.
class BufferedSink {
  public:
    static constexpr std::size_t bufferSize = 256 * 1024;
    // Writes start at position (a sink that seeks may start past its end:
    // what lies before is written later).
    explicit BufferedSink(ArchiveSink& sink, std::uint64_t position = 0)
        : sink(sink), start(position) {}
    bool write(const void* data, std::size_t n);
    // The position: where the next write goes.
    std::uint64_t tell() const { return start + at; }
    // Moves to target (at most the end): within the buffer in memory,
    // otherwise after writing the buffer out. false on a failure.
    bool seek(std::uint64_t target);
    bool seekToEnd();
    // Reads n bytes at the position, which moves past them (what was there
    // before). false on a failure.
    bool read(void* into, std::size_t n, std::size_t& got);
    // Writes the buffer out. false: this or an earlier write failed.
    bool flush();
    bool failed() const { return broken; }
    // Fails every later write and the finish: what was written cannot be
    // taken back (a copy cut short by a failed read).
    void fail() { broken = true; }
    // With on, writes go nowhere from now on (an abandoned archive, or
    // minizip's own directory, which the writer replaces); with off they go
    // to the sink again.
    void discard(bool on) { dropping = on; }
    bool discarding() const { return dropping; }
    ArchiveSink& target() { return sink; }

  private:
    ArchiveSink& sink;
    std::vector<char> pending; // bytes that belong at start on
    std::uint64_t start = 0;
    std::size_t at = 0; // the position within pending
    bool broken = false;
    bool dropping = false;
};

} // namespace deviva
