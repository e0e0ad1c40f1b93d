#pragma once
// Thread identity.

#include <cstdint>

namespace platform {

namespace detail {
// The calling thread's id once fetched, 0 before; see Thread.cpp.
extern thread_local constinit uint32_t tCachedThreadId;
uint32_t FetchCurrentThreadId();
}  // namespace detail

// The calling thread's kernel thread id, as 32 bits.
inline uint32_t CurrentThreadId() {
    const uint32_t id = detail::tCachedThreadId;
    return id != 0 ? id : detail::FetchCurrentThreadId();
}

}  // namespace platform
