// The progress a long call reports, and items run on threads.
#include "archive/progress.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace deviva {

Progress::~Progress() = default;

namespace {

constexpr std::uint64_t leastStep = 64 * 1024;  // at most one call per this much data
constexpr std::uint64_t wakeStep = 1024 * 1024; // a worker wakes the calling thread
// A worker tells the progress itself when this much went untold (the calling
// thread busy): a chunk more of each thread stays within 4 MiB.
constexpr std::uint64_t mostUntold = 3 * 1024 * 1024;
constexpr auto longestWait = std::chrono::milliseconds(100);

} // namespace

ProgressTicker::ProgressTicker(Progress* progress, std::uint64_t bytesTotal,
                               std::uint64_t entriesTotal)
    : progress(progress), bytesTotal(bytesTotal), entriesTotal(entriesTotal) {}

bool ProgressTicker::add(std::uint64_t count) {
    const std::uint64_t before = bytes.fetch_add(count);
    if (progress != nullptr && (before + count) / wakeStep != before / wakeStep)
        wake();
    return !stop.load();
}

void ProgressTicker::entryDone() {
    entries.fetch_add(1);
    wake();
}

bool ProgressTicker::tell(bool final) {
    if (progress == nullptr || stop.load())
        return !stop.load();
    const std::lock_guard<std::mutex> serial(telling);
    const std::uint64_t now = bytes.load();
    const std::uint64_t done = entries.load();
    // At most once per 64 KiB of data (entries done alone move nothing), and
    // at the end whatever came since.
    if (!final && now - toldBytes.load() < leastStep)
        return true;
    if (final && toldOnce && now == toldBytes.load() && done == toldEntries)
        return true;
    toldBytes.store(now);
    toldEntries = done;
    toldOnce = true;
    bool goOn = false;
    try {
        goOn = progress->update(ProgressInfo{now, bytesTotal, done, entriesTotal});
    } catch (...) {
        thrown = std::current_exception();
    }
    if (!goOn)
        stop.store(true);
    return goOn;
}

ChunkHook ProgressTicker::hook(bool callingThread) {
    if (callingThread)
        return [this](std::uint64_t count) { return add(count) && tell(); };
    return [this](std::uint64_t count) {
        return add(count) &&
               (progress == nullptr || bytes.load() - toldBytes.load() < mostUntold || tell());
    };
}

void ProgressTicker::wake() {
    { const std::lock_guard<std::mutex> held(lock); }
    changed.notify_all();
}

void ProgressTicker::waitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> held(lock);
    while (!done()) {
        changed.wait_for(held, longestWait);
        held.unlock();
        tell();
        held.lock();
    }
}

void ProgressTicker::rethrow() {
    std::exception_ptr pending;
    pending.swap(thrown);
    if (pending != nullptr)
        std::rethrow_exception(pending);
}

void runOnThreads(std::size_t count, std::size_t threads, ProgressTicker& ticker,
                  const std::function<void(std::size_t, const ChunkHook&)>& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> running{0};
    const auto take = [&](const ChunkHook& hook) {
        for (std::size_t i; !ticker.stopping() && (i = next.fetch_add(1)) < count;) {
            work(i, hook);
            ticker.entryDone();
        }
    };
    std::vector<std::thread> workers;
    const std::size_t extra = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
    workers.reserve(extra);
    const ChunkHook workerHook = ticker.hook(false);
    for (std::size_t t = 0; t < extra; ++t) {
        running.fetch_add(1);
        try {
            workers.emplace_back([&] {
                take(workerHook);
                running.fetch_sub(1);
                ticker.wake();
            });
        } catch (...) {
            running.fetch_sub(1);
            break; // no more threads: the ones started do the work
        }
    }
    take(ticker.hook(true));
    ticker.waitFor([&] { return running.load() == 0; });
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace deviva
