#pragma once
// Slabs for the memory manager's blocks of one size that come and go in numbers (the
// page caches' buffers): allocations carved from regions of large pages, one region
// shared by many allocations of the same size. A first touch of a region maps a whole
// large page where a heap allocation would fault in its small pages one by one.
//
// The slabs are shared by the process; they are thread-safe. A region whose last
// allocation goes back is kept as a spare of its size (up to four, 8 MiB), or returned
// to the system.

#include <cstddef>

namespace qrd {

class TQRDMemorySlabs {
public:
    // The largest allocation that slabs serve.
    static constexpr size_t MaxAllocationSize = 256 * 1024;

    // An allocation of Size bytes, 16-byte aligned; nullptr when Size is beyond
    // MaxAllocationSize or the system gives no region. Its bytes are undefined.
    static void* Take(size_t Size);
    // Takes back an allocation of Take.
    static void Give(void* Allocation);
    // Regions held now, spares included (for tests).
    static size_t RegionCount();
};

}  // namespace qrd
