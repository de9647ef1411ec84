// The caller's callbacks, each call guarded: a null function or an exception
// answers as the callback's failure.
#include "capi/callbacks.h"

namespace deviva::capi {

CallerSource::~CallerSource() {
    // Destructors are noexcept by default, so an exception leaving release here would end the
    // program.
    if (source.release != nullptr) {
        try {
            source.release(source.context);
        } catch (...) {
            // nothing to tell: the source is gone either way
        }
    }
}

std::uint64_t CallerSource::size() {
    try {
        return source.size != nullptr ? source.size(source.context) : 0;
    } catch (...) {
        return 0; // no archive found there
    }
}

bool CallerSource::read(std::uint64_t offset, void* buffer, std::size_t n) {
    try {
        // The null test comes first, so a missing function is never called; any nonzero answer, a
        // negative one too, counts as success.
        return source.read != nullptr && source.read(source.context, offset, buffer, n) != 0;
    } catch (...) {
        return false;
    }
}

bool CallerSink::write(const void* data, std::size_t n) {
    try {
        return sink.write != nullptr && sink.write(sink.context, data, n) != 0;
    } catch (...) {
        return false;
    }
}

bool CallerSink::canSeek() {
    try {
        // can_seek alone is not enough: without a seek function the answer is false, or the first
        // seek would fail.
        return sink.can_seek != nullptr && sink.seek != nullptr && sink.can_seek(sink.context) != 0;
    } catch (...) {
        return false; // the writer goes forward, never calling seek
    }
}

bool CallerSink::seek(std::uint64_t offset) {
    try {
        return sink.seek != nullptr && sink.seek(sink.context, offset) != 0;
    } catch (...) {
        return false;
    }
}

bool CallerProgress::take(deviva_progress_fn function, void* data) {
    fn = function;
    context = data;
    return fn != nullptr;
}

bool CallerProgress::update(const deviva::ProgressInfo& progress) {
    // This structure lives on the stack, so the callback may use the pointer only until it
    // returns.
    const deviva_progress_info info{progress.bytesDone, progress.bytesTotal, progress.entriesDone,
                                    progress.entriesTotal};
    try {
        // Unlike a missing read or write, a missing function here is no failure: true lets the
        // work go on.
        return fn == nullptr || fn(context, &info) != 0;
    } catch (...) {
        return false; // stop
    }
}

bool CallerWriter::write(const void* data, std::size_t n) {
    try {
        return fn != nullptr && fn(context, data, n) != 0;
    } catch (...) {
        return false;
    }
}

std::int64_t CallerReader::read(void* buffer, std::size_t n) {
    try {
        if (fn == nullptr)
            return -1;
        const std::int64_t got = fn(context, buffer, n);
        // A count above n would claim bytes the buffer cannot hold: with n 10, an answer of 11
        // becomes -1, while 0 and 10 pass unchanged. The sign is tested first, since the cast
        // makes a negative count huge.
        return got < 0 || static_cast<std::uint64_t>(got) > n ? -1 : got;
    } catch (...) {
        return -1;
    }
}

} // namespace deviva::capi
