#include "platform/os/Thread.h"

#include <pthread.h>
#include <unistd.h>

#include <cstddef>

namespace platform {

// The id never changes for a thread, so it is fetched once per thread; a forked
// child's thread is a new thread, so the forking thread's copy is dropped there.
thread_local constinit uint32_t detail::tCachedThreadId = 0;

namespace {

void ForgetIdInChild() { detail::tCachedThreadId = 0; }

// The lowest address of the calling thread's stack, fetched once per thread; 0 when the
// system does not say.
uintptr_t StackLowEnd() {
    thread_local const uintptr_t low = [] {
        pthread_attr_t attributes;
        if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return uintptr_t{0};
        void* address = nullptr;
        size_t size = 0;
        const int result = ::pthread_attr_getstack(&attributes, &address, &size);
        ::pthread_attr_destroy(&attributes);
        return result == 0 ? reinterpret_cast<uintptr_t>(address) : uintptr_t{0};
    }();
    return low;
}

}  // namespace

uint32_t detail::FetchCurrentThreadId() {
    static const bool registered = (::pthread_atfork(nullptr, nullptr, &ForgetIdInChild), true);
    (void)registered;
    tCachedThreadId = static_cast<uint32_t>(::gettid());
    return tCachedThreadId;
}

int64_t RemainingStackBytes() {
    const uintptr_t low = StackLowEnd();
    if (low == 0) return -1;
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > low ? static_cast<int64_t>(here - low) : 0;
}

}  // namespace platform
