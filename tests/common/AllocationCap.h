#pragma once
// The largest single heap block asked for on the calling thread while a
// LargestAllocation is alive, seen through the sanitizer runtime's
// allocation hooks (the test build runs under AddressSanitizer). Every
// malloc, calloc and operator new counts, the compression libraries' working
// memory included. Without that runtime nothing is seen: Measured() is false
// and Largest() and Count() stay 0.

#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace common::test {

// A bound for code that must not allocate from a size it read: far above
// what the tests' own data need, far below what a damaged size asks for.
constexpr size_t kSmallAllocationCap = size_t{64} << 20;

class LargestAllocation {
 public:
  LargestAllocation() {
    Armed() = true;
    Seen() = 0;
    Counted() = 0;
    static const bool installed = Install();
    measured_ = installed;
  }
  ~LargestAllocation() { Armed() = false; }
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;

  bool Measured() const { return measured_; }
  size_t Largest() const { return Seen(); }
  // How many blocks were asked for on the calling thread so far.
  size_t Count() const { return Counted(); }

 private:
  static bool Install() {
    return __sanitizer_install_malloc_and_free_hooks != nullptr &&
           __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  }
  static void OnMalloc(const volatile void*, size_t size) {
    if (!Armed()) return;
    if (size > Seen()) Seen() = size;
    ++Counted();
  }
  static void OnFree(const volatile void*) {}
  // Plain thread-local values: reading them allocates nothing.
  static bool& Armed() {
    static thread_local bool armed = false;
    return armed;
  }
  static size_t& Seen() {
    static thread_local size_t seen = 0;
    return seen;
  }
  static size_t& Counted() {
    static thread_local size_t counted = 0;
    return counted;
  }

  bool measured_ = false;
};

}  // namespace common::test
