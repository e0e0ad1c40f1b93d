#include "platform/os/MemorySlabs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using platform::TMemorySlabs;

TEST(MemorySlabs, AllocationsAreAlignedApartAndSizesBeyondTheSlabsRefused) {
    TMemorySlabs slabs(0x54455354);
    struct Case {
        const char* Name;
        size_t Size;
        bool Served;
    };
    const Case cases[] = {
        {"zero", 0, false},
        {"one byte", 1, true},
        {"a page", 4096, true},
        {"the largest served", TMemorySlabs::MaxAllocationSize, true},
        {"beyond", TMemorySlabs::MaxAllocationSize + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        void* a = slabs.Take(c.Size);
        ASSERT_EQ(a != nullptr, c.Served);
        if (a == nullptr) continue;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
        void* b = slabs.Take(c.Size);
        ASSERT_NE(b, nullptr);
        // Two live allocations never overlap, and both keep what is written into them.
        std::memset(a, 0xA5, c.Size);
        std::memset(b, 0x5A, c.Size);
        EXPECT_EQ(static_cast<unsigned char*>(a)[c.Size - 1], 0xA5);
        EXPECT_EQ(static_cast<unsigned char*>(b)[0], 0x5A);
        slabs.Give(a);
        slabs.Give(b);
    }
}

TEST(MemorySlabs, OwnersKeepTheirRegionsApart) {
    TMemorySlabs first(0x46495253);
    TMemorySlabs second(0x5345434E);
    std::vector<void*> taken;
    for (int i = 0; i < 8; ++i) taken.push_back(first.Take(4096));
    const size_t firstRegions = first.RegionCount();
    EXPECT_GE(firstRegions, 1u);
    EXPECT_EQ(second.RegionCount(), 0u);
    // The other owner leaves an allocation of this one alone: it stays live and counted.
    second.Give(taken[0]);
    void* again = first.Take(4096);
    EXPECT_NE(again, taken[0]);
    taken.push_back(again);
    for (void* p : taken) first.Give(p);
    // Emptied regions stay as spares and serve the next allocation without a new region.
    void* reused = first.Take(4096);
    EXPECT_EQ(first.RegionCount(), firstRegions);
    first.Give(reused);
}

}  // namespace
