#pragma once
// Random numbers: secret bytes from the kernel, and one seeded generator for non-secret draws.

#include <cstddef>
#include <cstdint>

namespace platform {

// Fills the buffer from getrandom(); raises platform::EOSError on failure (no weaker fallback).
void RandomBytes(void* buffer, size_t size);

// Non-secret: a process-wide generator seeded once from RandomBytes; thread-safe.
uint32_t NonSecretRandom32();

}  // namespace platform
