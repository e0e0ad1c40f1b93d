#include "platform/os/Thread.h"

#include <pthread.h>
#include <unistd.h>

namespace platform {

// The id never changes for a thread, so it is fetched once per thread; a forked
// child's thread is a new thread, so the forking thread's copy is dropped there.
thread_local constinit uint32_t detail::tCachedThreadId = 0;

namespace {

void ForgetIdInChild() { detail::tCachedThreadId = 0; }

}  // namespace

uint32_t detail::FetchCurrentThreadId() {
    static const bool registered = (::pthread_atfork(nullptr, nullptr, &ForgetIdInChild), true);
    (void)registered;
    tCachedThreadId = static_cast<uint32_t>(::gettid());
    return tCachedThreadId;
}

}  // namespace platform
