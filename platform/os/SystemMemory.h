#pragma once
// Memory figures of the machine.

#include <cstdint>

namespace platform {

// Bytes of physical memory the kernel reports as available for new work
// (its "MemAvailable" figure; free RAM where that figure is missing).
// Returns 0 when neither figure can be read.
uint64_t GetFreePhysicalMemory();

}  // namespace platform
