#include "platform/os/Thread.h"

#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

// The id never changes for a thread, so it is fetched once per thread; a forked
// child's thread is a new thread, so the forking thread's copy is dropped there.
thread_local uint32_t tCachedId = 0;

void ForgetIdInChild() { tCachedId = 0; }

}  // namespace

uint32_t CurrentThreadId() {
    if (tCachedId == 0) {
        static const bool registered = (::pthread_atfork(nullptr, nullptr, &ForgetIdInChild), true);
        (void)registered;
        tCachedId = static_cast<uint32_t>(::gettid());
    }
    return tCachedId;
}

}  // namespace platform
