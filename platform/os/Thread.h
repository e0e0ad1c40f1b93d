#pragma once
// Thread identity.

#include <cstdint>

namespace platform {

// The calling thread's kernel thread id, as 32 bits.
uint32_t CurrentThreadId();

}  // namespace platform
