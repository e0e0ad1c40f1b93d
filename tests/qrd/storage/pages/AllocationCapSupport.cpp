// The replacement operator new and delete of the storage test program, with the cap of
// AllocationCapSupport.h. Without a cap they behave as the library's own.

#include "tests/qrd/storage/pages/AllocationCapSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace storage_test {

namespace {

std::atomic<size_t> Cap{0};
std::atomic<size_t> LargestRefused{0};

}  // namespace

size_t SetOperatorNewCap(size_t cap) { return Cap.exchange(cap); }

size_t LargestRefusedAllocation() { return LargestRefused.load(); }

}  // namespace storage_test

namespace {

void* AllocateCapped(std::size_t size) {
    const size_t cap = storage_test::Cap.load(std::memory_order_relaxed);
    if (cap != 0 && size > cap) {
        size_t largest = storage_test::LargestRefused.load();
        while (size > largest && !storage_test::LargestRefused.compare_exchange_weak(largest, size)) {
        }
        throw std::bad_alloc();
    }
    for (;;) {
        if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) { return AllocateCapped(size); }
void* operator new[](std::size_t size) { return AllocateCapped(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
