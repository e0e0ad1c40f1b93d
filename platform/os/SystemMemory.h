#pragma once
// Memory figures of the machine.

#include <cstddef>
#include <cstdint>

namespace platform {

// Bytes of physical memory the kernel reports as available for new work
// (its "MemAvailable" figure; free RAM where that figure is missing).
// Returns 0 when neither figure can be read.
uint64_t GetFreePhysicalMemory();

// Bytes the process's heap holds free: memory the program gave back that the allocator keeps
// for reuse instead of returning it to the system.
uint64_t HeapFreeBytes();
// When the heap holds more than KeepBytes free, hands its free pages back to the system (the
// memory stays the heap's to reuse, but no longer counts as resident); true when it did.
bool ReleaseFreeHeap(uint64_t KeepBytes);

// The size of the kernel's large pages that MapLargePageRegion asks for.
inline constexpr size_t LargePageSize = size_t{2} << 20;

// A private zero-filled region of Size bytes (a positive multiple of LargePageSize) that
// starts at a multiple of LargePageSize, with the kernel asked to back it with large
// pages: a first touch then maps a whole large page at once instead of one small page
// (the kernel may still give small pages). nullptr when the system gives no memory.
void* MapLargePageRegion(size_t Size);
// Gives a region of MapLargePageRegion back to the system.
void UnmapRegion(void* Region, size_t Size);

}  // namespace platform
