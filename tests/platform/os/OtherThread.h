#pragma once
// Test helpers: run a body on another thread.

#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <thread>

namespace platform_test {

// Runs `body` on another thread and waits for it.
template <typename Body>
auto OnOtherThread(Body body) {
    decltype(body()) result{};
    std::jthread([&] { result = body(); }).join();
    return result;
}

// Runs `body` on a new thread whose whole stack is StackBytes, waits for it and passes on
// what it threw. The stack is mapped here: a size asked of the system may be met with a
// larger cached stack of an earlier thread.
template <typename Body>
void OnThreadWithStack(size_t StackBytes, Body body) {
    struct Call {
        Body* F;
        std::exception_ptr Error;
    } call{&body, nullptr};
    void* stack = ::mmap(nullptr, StackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) throw std::runtime_error("mmap of a thread stack failed");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, StackBytes);
    pthread_t thread;
    auto run = [](void* Argument) -> void* {
        auto* c = static_cast<Call*>(Argument);
        try {
            (*c->F)();
        } catch (...) {
            c->Error = std::current_exception();
        }
        return nullptr;
    };
    const int created = pthread_create(&thread, &attributes, run, &call);
    pthread_attr_destroy(&attributes);
    if (created == 0) pthread_join(thread, nullptr);
    ::munmap(stack, StackBytes);
    if (created != 0) throw std::runtime_error("pthread_create failed");
    if (call.Error) std::rethrow_exception(call.Error);
}

// Whether another thread can take `mutex` now (a try, released again when it took it).
template <typename Lockable>
bool EntersOnOtherThread(Lockable& mutex) {
    return OnOtherThread([&] {
        const bool entered = mutex.TryLock();
        if (entered) mutex.Unlock();
        return entered;
    });
}

}  // namespace platform_test
