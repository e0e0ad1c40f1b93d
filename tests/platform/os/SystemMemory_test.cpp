/*
 * Asks the live system for its free memory, maps large-page regions and trims the heap. Free
 * memory has no fixed expected value, so it is only held between zero and what sysinfo reports as
 * installed, while the mapping cases have exact outcomes. Each region that is given is written
 * through and then unmapped with the size it was mapped with.
 */
#include "platform/os/SystemMemory.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

namespace {

TEST(GetFreePhysicalMemory, IsPositiveAndNoMoreThanInstalledMemory) {
    const uint64_t available = platform::GetFreePhysicalMemory();
    EXPECT_GT(available, 0u);
    struct sysinfo info {};
    ASSERT_EQ(::sysinfo(&info), 0);
    // totalram counts units of mem_unit bytes, so 1000 units of 4096 make 4096000 bytes. A unit of
    // zero is read as one byte, or the bound would become 0. Widening first keeps the product in
    // 64 bits.
    const uint64_t installed = static_cast<uint64_t>(info.totalram) * (info.mem_unit == 0 ? 1u : info.mem_unit);
    EXPECT_LE(available, installed);
}

}  // namespace

namespace {

TEST(MapLargePageRegion, GivesAlignedZeroWritableRegionsAndRefusesOtherSizes) {
    struct Case {
        const char* Name;
        size_t Size;
        bool Given;
    };
    const Case cases[] = {
        {"one large page", platform::LargePageSize, true},
        {"three large pages", 3 * platform::LargePageSize, true},
        {"zero", 0, false},
        {"not a multiple", platform::LargePageSize + 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        void* region = platform::MapLargePageRegion(c.Size);
        ASSERT_EQ(region != nullptr, c.Given);
        if (region == nullptr) continue;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % platform::LargePageSize, 0u);
        auto* bytes = static_cast<unsigned char*>(region);
        // Zero at both ends and in every small page, and writable throughout.
        for (size_t at = 0; at < c.Size; at += 4096) {
            ASSERT_EQ(bytes[at], 0u) << at;
            bytes[at] = 0x5A;
        }
        // The loop touches only the first byte of every 4096, so the region's last byte is still
        // unwritten here.
        EXPECT_EQ(bytes[c.Size - 1], 0u);
        bytes[c.Size - 1] = 0xA5;
        EXPECT_EQ(bytes[0], 0x5Au);
        platform::UnmapRegion(region, c.Size);
    }
}

}  // namespace

namespace {

// The heap's free memory is given back only above the amount to keep.
TEST(ReleaseFreeHeap, TrimsOnlyAboveTheAmountToKeep) {
    EXPECT_FALSE(platform::ReleaseFreeHeap(UINT64_MAX));
    const uint64_t free = platform::HeapFreeBytes();
    if (free > 0) {
        // The guard keeps free - 1 from wrapping round to UINT64_MAX, the amount that is never
        // exceeded.
        EXPECT_TRUE(platform::ReleaseFreeHeap(free - 1));
    }
    EXPECT_FALSE(platform::ReleaseFreeHeap(UINT64_MAX));
}

}  // namespace
