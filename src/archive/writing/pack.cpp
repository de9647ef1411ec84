// Many files in one call: filesToZip. On one thread each file is added as
// copyToZip adds it. On more, workers open, read and deflate the files below
// the parallel size into memory, about two per thread ahead of the calling
// thread, which writes them in the order given; larger files are added by
// the calling thread as copyToZip adds them, their blocks deflated on the
// writer's threads. A file deflated whole in memory is the bytes the
// calling thread would have made of it, so the archive does not depend on
// the count.
#include "deVivA.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

#include "archive/state.h"
#include "archive/writing/writing.h"
#include "fs/files.h"
#include "fs/paths.h"

using namespace deviva;
using reason = doRaz::reason;

namespace {

// A file as a worker left it: opened (a large one, for the calling thread),
// or read and deflated whole (or kept as it is, to be stored), or why
// neither. A link stored as a link holds its target as its bytes.
struct Packed {
    reason why = reason::ok;
    FilePtr source;
    SourceStatus status;
    bool large = false;
    std::vector<unsigned char> input;
    std::vector<unsigned char> data; // the deflate stream
    bool stored = false;
    uLong crc = 0;
    int dataType = Z_UNKNOWN; // as zlib told it when the first 64 KiB of output were full
    bool done = false;
};

// Reads the whole opened file (or takes the link's target already in
// packed.input) and deflates it at level with z (a worker's raw deflate
// stream) into packed, or keeps it to be stored: at level 0, or when
// storeCheck and the deflate stream would not be smaller. The decision and
// the bytes are those of the calling thread's.
reason deflateWhole(z_stream& z, int level, bool storeCheck, int& streamLevel, bool& ready,
                    Packed& packed) {
    std::vector<unsigned char>& input = packed.input;
    if (packed.source != nullptr) {
        const std::uint64_t size = packed.status.size;
        input.resize(static_cast<std::size_t>(size) + 1);
        const std::size_t got = std::fread(input.data(), 1, input.size(), packed.source.get());
        // Exactly the size of the opening: a file that grew or shrank is refused.
        if (got != size || std::ferror(packed.source.get()) != 0)
            return reason::sourceReadFailed;
        input.resize(got);
        packed.source.reset();
    }
    packed.crc = crc32_z(0, input.data(), input.size());
    // A file larger than what is judged whole is judged by its first bytes.
    packed.stored = level == 0 || (storeCheck && input.size() > storeJudgedWhole &&
                                   deflatesNoSmaller(input.data(), storeJudgedWhole, level));
    if (packed.stored)
        return reason::ok;
    if (ready && streamLevel != level) {
        deflateEnd(&z);
        ready = false;
    }
    if (!ready) {
        z = z_stream{};
        if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return reason::writeFailed; // no memory for the deflater
        ready = true;
        streamLevel = level;
    } else if (deflateReset(&z) != Z_OK) {
        return reason::writeFailed;
    }
    if (!deflateToMemory(z, input.data(), input.size(), packed.data, packed.dataType))
        return reason::writeFailed;
    packed.stored =
        storeCheck && input.size() <= storeJudgedWhole && packed.data.size() >= input.size();
    return reason::ok;
}

} // namespace

bool duVovOrara::filesToZip(const std::vector<std::pair<std::string, std::string>>& files,
                            std::vector<deviva::EntryResult>& results) {
    results.clear();
    if (!is_open())
        return report(state.get(), reason::closed);
    const ThrowSinkFailure rethrow(*this, state->sink);
    results.reserve(files.size());
    const PathEncoding encoding = state->options.encoding;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [srcPath, nameInZip] = files[i];
        names.push_back(nameInZip.empty() ? fileNameOf(srcPath, encoding) : nameInZip);
        results.push_back(
            deviva::EntryResult{i, names.back(), srcPath, storabilityOf(names.back()), 0});
    }
    // The sizes up front, for the progress's totals.
    std::uint64_t total = 0;
    if (state->progress != nullptr)
        for (const auto& [srcPath, ignored] : files) {
            FilePtr probe;
            SourceStatus status;
            if (openSourceFile(srcPath, probe, status, encoding))
                total += status.size;
        }
    ProgressTicker ticker(state->progress, total, files.size());
    const ChunkHook hook = ticker.hook(true);
    const ChunkHook* told = state->progress != nullptr ? &hook : nullptr;
    WriterParts parts{*state->output, state->deflater, state->pool, state->threads,
                      buffer.get(),   bufferSize,      level,       state->options};
    const bool storeCheck = state->options.storeCheck && state->output->seeks();
    const bool storeLinks = state->options.storeLinks;
    const std::size_t threads = state->threads;

    std::vector<Packed> packed(files.size());
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next = 0, written = 0;
    bool ending = false;
    const std::size_t ahead = 2 * threads;
    // A worker: takes the next file within reach of the calling thread, and
    // opens it, and reads and deflates it unless it is large.
    const auto work = [&] {
        z_stream z{};
        int streamLevel = 0;
        bool ready = false;
        for (;;) {
            std::size_t i = 0;
            int fileLevel = 0;
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(
                    held, [&] { return ending || next >= files.size() || next < written + ahead; });
                if (ending || next >= files.size())
                    break;
                i = next++;
                fileLevel = level;
            }
            Packed& p = packed[i];
            std::string target;
            const bool link = storeLinks && results[i].reason == reason::ok &&
                              readLinkSource(files[i].first, target, p.status, encoding);
            if (link)
                p.input.assign(target.begin(), target.end());
            else if (results[i].reason == reason::ok)
                p.why = openSource(files[i].first, p.source, p.status, encoding);
            if (results[i].reason == reason::ok && p.why == reason::ok) {
                p.large = !link && p.status.size >= parallelThreshold;
                if (!p.large)
                    p.why = deflateWhole(z, fileLevel, storeCheck, streamLevel, ready, p);
            }
            {
                const std::lock_guard<std::mutex> held(lock);
                p.done = true;
            }
            changed.notify_all();
        }
        if (ready)
            deflateEnd(&z);
    };
    std::vector<std::thread> workers;
    if (threads > 1 && files.size() > 1) {
        workers.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) {
            try {
                workers.emplace_back(work);
            } catch (...) {
                break; // no more threads: the ones started do the work
            }
        }
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        deviva::EntryResult& result = results[i];
        Packed& p = packed[i];
        if (!workers.empty()) {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [&] { return p.done; });
        } else if (result.reason == reason::ok) {
            std::string target;
            if (storeLinks && readLinkSource(files[i].first, target, p.status, encoding)) {
                p.input.assign(target.begin(), target.end());
                int streamLevel = 0;
                bool ready = false;
                z_stream z{};
                p.why = deflateWhole(z, level, storeCheck, streamLevel, ready, p);
                if (ready)
                    deflateEnd(&z);
            } else {
                p.why = openSource(files[i].first, p.source, p.status, encoding);
                p.large = true; // added as copyToZip adds it
            }
        }
        if (result.reason == reason::ok)
            result.reason = p.why;
        if (result.reason == reason::ok && p.large) {
            result.reason =
                addOpenedFile(parts, names[i], p.source, p.status, lookOfFile(p.status), told);
        } else if (result.reason == reason::ok) {
            // Written as the calling thread would have written it.
            Entry entry{*state->output, names[i], {}, level};
            describeEntry(entry, lookOfFile(p.status), state->options, false);
            entry.zip64 = needsZip64(p.input.size(), false);
            result.reason =
                writeWhole(entry, p.input.data(), p.input.size(), static_cast<std::uint32_t>(p.crc),
                           p.stored, p.data, p.dataType);
            if (told != nullptr)
                (*told)(p.input.size()); // a stop shows in ticker.stopping()
        }
        if (result.reason == reason::ok)
            replaceNamed(*state, names[i]);
        p = Packed{};
        ticker.entryDone();
        {
            const std::lock_guard<std::mutex> held(lock);
            written = i + 1;
            ending = ticker.stopping();
        }
        changed.notify_all();
        if (ticker.stopping()) {
            for (std::size_t j = i + 1; j < files.size(); ++j)
                results[j].reason = reason::stopped;
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> held(lock);
        ending = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers)
        worker.join();

    reason first = reason::ok;
    for (const deviva::EntryResult& r : results)
        if (r.reason != reason::ok) {
            first = r.reason;
            break;
        }
    if (first == reason::ok)
        ticker.tell(true);
    // Stopped by the progress: the writer abandons its archive.
    if (ticker.stopping()) {
        (void)abandon();
        first = reason::stopped;
    }
    report(state.get(), first);
    ticker.rethrow();
    return first == reason::ok;
}

void duVovOrara::setProgress(deviva::Progress* progress) {
    if (state != nullptr)
        state->progress = progress;
}
