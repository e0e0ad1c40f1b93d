#pragma once
// The engine's slabs for the memory manager's blocks of one size that come and go in
// numbers (the page caches' buffers): one platform::TMemorySlabs for the process, with
// the engine's own region mark, so that its regions are never mixed with another
// engine's in one process.

#include <cstddef>

#include "platform/os/MemorySlabs.h"

namespace qr4 {

class TQR4MemorySlabs {
public:
    // The largest allocation that slabs serve.
    static constexpr size_t MaxAllocationSize = platform::TMemorySlabs::MaxAllocationSize;

    // An allocation of Size bytes, 16-byte aligned; nullptr when Size is beyond
    // MaxAllocationSize or the system gives no region. Its bytes are undefined.
    static void* Take(size_t Size);
    // Takes back an allocation of Take.
    static void Give(void* Allocation);
    // Regions held now, spares included (for tests).
    static size_t RegionCount();
};

}  // namespace qr4
