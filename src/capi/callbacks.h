// The caller's C callbacks behind the C++ interfaces the library calls
// (deviva::Source, Sink, Progress, ByteWriter, ByteReader). An exception
// thrown through a callback (C++ code behind a C function pointer) is caught
// here and counts as that callback's failure, so that none reaches the
// library or the caller's C frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "deVivA.h"
#include "deVivA_c.h"

namespace deviva::capi {

// A source of the caller's: its functions, and release called once when the
// last reader, copy or stream lets go of it.
class CallerSource : public deviva::Source {
  public:
    explicit CallerSource(const deviva_source& source) : source(source) {}
    CallerSource(const CallerSource&) = delete;
    CallerSource& operator=(const CallerSource&) = delete;
    ~CallerSource() override;
    std::uint64_t size() override;
    bool read(std::uint64_t offset, void* buffer, std::size_t n) override;

  private:
    deviva_source source;
};

// A sink of the caller's; an empty one (no functions) for writers of a path
// or of memory, which never call it.
class CallerSink : public deviva::Sink {
  public:
    CallerSink() = default;
    explicit CallerSink(const deviva_sink& sink) : sink(sink) {}
    CallerSink(const CallerSink&) = delete;
    CallerSink& operator=(const CallerSink&) = delete;
    bool write(const void* data, std::size_t n) override;
    bool canSeek() override;
    bool seek(std::uint64_t offset) override;

  private:
    deviva_sink sink{};
};

// A progress function of the caller's, set and removed on one object.
class CallerProgress : public deviva::Progress {
  public:
    CallerProgress() = default;
    CallerProgress(const CallerProgress&) = delete;
    CallerProgress& operator=(const CallerProgress&) = delete;
    // Takes fn and context (a null fn: none); whether there is one now.
    bool take(deviva_progress_fn fn, void* context);
    // The function and context of other.
    bool take(const CallerProgress& other) { return take(other.fn, other.context); }
    bool update(const deviva::ProgressInfo& progress) override;

  private:
    deviva_progress_fn fn = nullptr;
    void* context = nullptr;
};

class CallerWriter : public deviva::ByteWriter {
  public:
    CallerWriter(deviva_write_fn fn, void* context) : fn(fn), context(context) {}
    bool write(const void* data, std::size_t n) override;

  private:
    deviva_write_fn fn;
    void* context;
};

class CallerReader : public deviva::ByteReader {
  public:
    CallerReader(deviva_read_fn fn, void* context) : fn(fn), context(context) {}
    std::int64_t read(void* buffer, std::size_t n) override;

  private:
    deviva_read_fn fn;
    void* context;
};

} // namespace deviva::capi
