#include "platform/os/MemorySlabs.h"

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/os/SystemMemory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SLAB_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define SLAB_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define SLAB_POISON(at, size) ((void)(at), (void)(size))
#define SLAB_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace platform {

namespace {

constexpr size_t RegionSize = platform::LargePageSize;
constexpr size_t Alignment = 16;
constexpr size_t MaxSizes = 8;
// Empty regions kept per size: as many as the changed pages a page cache holds in memory
// (8 MiB), so that one transaction after another takes its buffers without new faults.
constexpr uint32_t MaxSpares = 4;

struct SizeClass;

// The head of a region; its allocations follow at FirstOffset, Stride bytes apart.
struct Region {
    uint32_t Mark;
    uint32_t InUse;    // allocations handed out
    uint32_t Carved;   // allocations carved so far (the rest were never touched)
    SizeClass* Class;
    Region* Prev;      // in the class's list of regions with room
    Region* Next;
    void* Released;    // allocations given back, linked through their first bytes
};

constexpr size_t FirstOffset = (sizeof(Region) + 63) / 64 * 64;

struct SizeClass {
    size_t Stride = 0;
    uint32_t Capacity = 0;
    Region* WithRoom = nullptr;
    Region* Spares = nullptr;  // empty regions, linked through Next
    uint32_t SpareCount = 0;
    uint32_t Regions = 0;      // the spares included
};

struct Slabs {
    uint32_t Mark = 0;
    std::mutex Guard;
    std::array<SizeClass, MaxSizes> Classes;
    size_t Regions = 0;
};

SizeClass* ClassOf(Slabs& slabs, size_t stride) {
    for (SizeClass& c : slabs.Classes)
        if (c.Stride == stride) return &c;
    // A class without regions serves the new size.
    for (SizeClass& c : slabs.Classes) {
        if (c.Regions > 0) continue;
        c.Stride = stride;
        c.Capacity = static_cast<uint32_t>((RegionSize - FirstOffset) / stride);
        return &c;
    }
    return nullptr;
}

void Link(SizeClass& c, Region* r) {
    r->Prev = nullptr;
    r->Next = c.WithRoom;
    if (c.WithRoom != nullptr) c.WithRoom->Prev = r;
    c.WithRoom = r;
}

void Unlink(SizeClass& c, Region* r) {
    if (r->Prev != nullptr) r->Prev->Next = r->Next;
    else c.WithRoom = r->Next;
    if (r->Next != nullptr) r->Next->Prev = r->Prev;
    r->Prev = r->Next = nullptr;
}

Region* NewRegion(Slabs& slabs, SizeClass& c) {
    Region* r = c.Spares;
    if (r != nullptr) {
        c.Spares = r->Next;
        --c.SpareCount;
    } else {
        void* at = platform::MapLargePageRegion(RegionSize);
        if (at == nullptr) return nullptr;
        ++slabs.Regions;
        ++c.Regions;
        r = static_cast<Region*>(at);
        SLAB_POISON(static_cast<uint8_t*>(at) + FirstOffset, RegionSize - FirstOffset);
    }
    *r = Region{slabs.Mark, 0, 0, &c, nullptr, nullptr, nullptr};
    Link(c, r);
    return r;
}

void DropRegion(Slabs& slabs, SizeClass& c, Region* r) {
    Unlink(c, r);
    if (c.SpareCount < MaxSpares) {
        // Its allocations are carved again from the start.
        SLAB_POISON(reinterpret_cast<uint8_t*>(r) + FirstOffset, RegionSize - FirstOffset);
        r->Next = c.Spares;
        c.Spares = r;
        ++c.SpareCount;
        return;
    }
    SLAB_UNPOISON(r, RegionSize);
    platform::UnmapRegion(r, RegionSize);
    --slabs.Regions;
    --c.Regions;
}

}  // namespace

struct TMemorySlabs::TState : Slabs {};

TMemorySlabs::TMemorySlabs(uint32_t RegionMark) : FState(std::make_unique<TState>()) {
    FState->Mark = RegionMark;
}

TMemorySlabs::~TMemorySlabs() {
    // The spares go back to the system; a region with allocations still out stays mapped.
    for (SizeClass& c : FState->Classes) {
        while (c.Spares != nullptr) {
            Region* r = c.Spares;
            c.Spares = r->Next;
            SLAB_UNPOISON(r, RegionSize);
            UnmapRegion(r, RegionSize);
        }
    }
}

void* TMemorySlabs::Take(size_t Size) {
    if (Size == 0 || Size > MaxAllocationSize) return nullptr;
    const size_t stride = (Size + Alignment - 1) / Alignment * Alignment;
    Slabs& slabs = *FState;
    std::lock_guard<std::mutex> hold(slabs.Guard);
    SizeClass* c = ClassOf(slabs, stride);
    if (c == nullptr) return nullptr;
    Region* r = c->WithRoom != nullptr ? c->WithRoom : NewRegion(slabs, *c);
    if (r == nullptr) return nullptr;
    void* allocation;
    if (r->Released != nullptr) {
        allocation = r->Released;
        SLAB_UNPOISON(allocation, Size);
        r->Released = *static_cast<void**>(allocation);
    } else {
        allocation = reinterpret_cast<uint8_t*>(r) + FirstOffset + r->Carved * stride;
        ++r->Carved;
        SLAB_UNPOISON(allocation, Size);
    }
    ++r->InUse;
    if (r->Released == nullptr && r->Carved == c->Capacity) Unlink(*c, r);
    return allocation;
}

void TMemorySlabs::Give(void* Allocation) {
    if (Allocation == nullptr) return;
    const auto at = reinterpret_cast<uintptr_t>(Allocation);
    auto* r = reinterpret_cast<Region*>(at & ~(uintptr_t{RegionSize} - 1));
    Slabs& slabs = *FState;
    std::lock_guard<std::mutex> hold(slabs.Guard);
    // Not an allocation of one of these regions (another owner's, or a damaged block
    // header): left alone.
    if (r->Mark != slabs.Mark || r->InUse == 0) return;
    SizeClass& c = *r->Class;
    const bool wasFull = r->Released == nullptr && r->Carved == c.Capacity;
    SLAB_UNPOISON(Allocation, sizeof(void*));
    *static_cast<void**>(Allocation) = r->Released;
    r->Released = Allocation;
    SLAB_POISON(Allocation, c.Stride);
    --r->InUse;
    if (wasFull) Link(c, r);
    if (r->InUse == 0) DropRegion(slabs, c, r);
}

size_t TMemorySlabs::RegionCount() {
    Slabs& slabs = *FState;
    std::lock_guard<std::mutex> hold(slabs.Guard);
    return slabs.Regions;
}

}  // namespace platform
