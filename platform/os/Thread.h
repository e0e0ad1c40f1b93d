#pragma once
// Thread identity and the calling thread's stack.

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

// The bytes of the calling thread's stack below the caller's frame (the stack grows
// down), from the bounds the system reports for the thread; -1 when it reports none.
// Recursive code checks it before it goes one level deeper.
int64_t RemainingStackBytes();

}  // namespace platform
