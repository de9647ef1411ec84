// The boundary of every C function: no exception leaves it.
#pragma once

#include <new>

#include "deVivA.h"
#include "deVivA_c.h"

namespace deviva::capi {

// A reason as the C interface answers it.
inline int codeOf(doRaz::reason r) {
    return static_cast<int>(r);
}

// Runs call, which answers a reason code; memory running out answers
// DEVIVA_OUT_OF_MEMORY, any other exception fallback (the reason of a
// failed read or write for the object's kind of call). The library's own
// code throws nothing else, and the callbacks catch what the caller's code
// throws (callbacks.h), so fallback is the last guard only.
template <typename Call> int guarded(int fallback, Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return DEVIVA_OUT_OF_MEMORY;
    } catch (...) {
        return fallback;
    }
}

} // namespace deviva::capi
