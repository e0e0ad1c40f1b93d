#pragma once
// Slabs for memory blocks of one size that come and go in numbers (page buffers):
// allocations carved from regions of large pages, one region shared by many allocations
// of the same size. A first touch of a region maps a whole large page where a heap
// allocation would fault in its small pages one by one.
//
// Each TMemorySlabs owns its regions and is thread-safe. A region whose last allocation
// goes back is kept as a spare of its size (up to four, 8 MiB), or returned to the
// system. The region mark tells one owner's regions from another's: an allocation that
// does not lie in a region of this owner is left alone by Give.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class TMemorySlabs {
public:
    // The largest allocation that slabs serve.
    static constexpr size_t MaxAllocationSize = 256 * 1024;

    explicit TMemorySlabs(uint32_t RegionMark);
    // Gives the spare regions back; every allocation should have gone back before.
    ~TMemorySlabs();
    TMemorySlabs(const TMemorySlabs&) = delete;
    TMemorySlabs& operator=(const TMemorySlabs&) = delete;

    // An allocation of Size bytes, 16-byte aligned; nullptr when Size is beyond
    // MaxAllocationSize or the system gives no region. Its bytes are undefined.
    void* Take(size_t Size);
    // Takes back an allocation of Take.
    void Give(void* Allocation);
    // Regions held now, spares included.
    size_t RegionCount();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

}  // namespace platform
