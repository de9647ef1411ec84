// The progress a long call reports to the caller, and the running of a
// call's items on threads, which reading and writing share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "deVivA.h"

namespace deviva {

// Told the bytes of each chunk of an entry once they are done with; false
// stops the work (stopped).
using ChunkHook = std::function<bool(std::uint64_t)>;

// How far a call got, told to the caller's progress (none: null), one call
// at a time: at most once per 64 KiB of data, at least once per 4 MiB, and at
// the end. Any thread counts its bytes and entries; the calling thread tells,
// or a worker when 3 MiB went untold (the calling thread busy). What the
// progress throws is kept: the call stops as when it answered false, and
// rethrow() throws it once the call let go of what it held.
class ProgressTicker {
  public:
    ProgressTicker(Progress* progress, std::uint64_t bytesTotal, std::uint64_t entriesTotal);
    // Counts bytes of any thread. false: the call is to stop.
    bool add(std::uint64_t bytes);
    void entryDone();
    // The calling thread's turn: tells the progress when due (at the end,
    // final: always). false: the call is to stop.
    bool tell(bool final = false);
    bool stopping() const { return stop.load(); }
    // A hook that counts each chunk; the calling thread's also tells.
    ChunkHook hook(bool callingThread);
    // Waits, on the calling thread, until done() answers true, telling the
    // progress meanwhile.
    void waitFor(const std::function<bool()>& done);
    // Wakes waitFor.
    void wake();
    // Throws what the progress threw, if anything.
    void rethrow();

  private:
    Progress* progress;
    std::uint64_t bytesTotal;
    std::uint64_t entriesTotal;
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::uint64_t> entries{0};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> toldBytes{0};
    std::uint64_t toldEntries = 0;
    bool toldOnce = false;
    std::exception_ptr thrown;
    std::mutex lock;
    std::mutex telling; // held while the progress is told
    std::condition_variable changed;
};

// Runs work(i, hook) for every i below count, each once, on threads threads
// at once (the calling thread among them, which tells the progress), taking
// them in order; none is begun once ticker is stopping. hook counts the
// work's bytes in ticker.
void runOnThreads(std::size_t count, std::size_t threads, ProgressTicker& ticker,
                  const std::function<void(std::size_t, const ChunkHook&)>& work);

} // namespace deviva
