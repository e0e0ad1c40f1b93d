#include "common/RowIdHashSet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <vector>

namespace common {
namespace {

// Heap blocks, refused (std::bad_alloc) once Budget bytes would be held.
struct CountedHeap {
    static inline int64_t Held = 0;
    static inline int64_t Budget = -1;
    static TBlockSource Source() {
        return {[](int64_t Bytes) {
                    if (Budget >= 0 && Held + Bytes > Budget) throw std::bad_alloc();
                    auto* block = static_cast<int64_t*>(std::malloc(static_cast<size_t>(Bytes) + 16));
                    *block = Bytes;
                    Held += Bytes;
                    return static_cast<void*>(reinterpret_cast<char*>(block) + 16);
                },
                [](void* Block) {
                    auto* start = reinterpret_cast<int64_t*>(static_cast<char*>(Block) - 16);
                    Held -= *start;
                    std::free(start);
                }};
    }
};

// The ids Find offers for Hash.
std::set<uint64_t> Offered(const TRowIdHashSet& Set, uint32_t Hash) {
    std::set<uint64_t> ids;
    Set.Find(Hash, [&](uint64_t Id) {
        ids.insert(Id);
        return false;
    });
    return ids;
}

// Every id is offered under its own hash and no other, across the growths, for ids of
// 48 bits and hashes that collide in many ways (the same hash, hashes equal in their
// low or high bits).
TEST(RowIdHashSet, OffersEveryRowOfItsHashAcrossGrowths) {
    TRowIdHashSet set(CountedHeap::Source());
    EXPECT_FALSE(set.Find(1, [](uint64_t) { return true; }));
    std::vector<uint32_t> hashes{0, 1, 7, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (uint32_t i = 0; i < 3000; ++i) hashes.push_back(i * 0x10000u);
    uint64_t id = 0;
    for (uint32_t hash : hashes) {
        set.Add(hash, (id << 20) | 0xABCDE);
        set.Add(7, id);
        ++id;
    }
    EXPECT_EQ(set.Count(), static_cast<int64_t>(hashes.size() * 2));
    EXPECT_EQ(Offered(set, 7).size(), hashes.size() + 1);
    EXPECT_EQ(Offered(set, 0x7FFFFFFF), (std::set<uint64_t>{(uint64_t{4} << 20) | 0xABCDE}));
    EXPECT_TRUE(Offered(set, 12345).empty());
    EXPECT_TRUE(set.Find(7, [](uint64_t Id) { return Id == 2999; }));
    set.Add(5, TRowIdHashSet::MaxRowId);
    EXPECT_EQ(Offered(set, 5), (std::set<uint64_t>{TRowIdHashSet::MaxRowId}));
    // The block follows the rows: at most three quarters taken, at least a quarter after
    // the last doubling.
    EXPECT_EQ(CountedHeap::Held, set.BytesHeld());
    EXPECT_LE(set.Count() * 12 * 4, set.BytesHeld() * 3);
    EXPECT_GE(set.Count() * 12 * 4, set.BytesHeld());
    set.Free();
    EXPECT_EQ(CountedHeap::Held, 0);
}

// A growth the memory refuses raises and leaves the set as it was.
TEST(RowIdHashSet, ARefusedGrowthLeavesTheSetAsItWas) {
    TRowIdHashSet set(CountedHeap::Source());
    int64_t added = 0;
    CountedHeap::Budget = 64 * 12 + 128 * 12;  // the second block, not the third
    try {
        for (;; ++added) set.Add(static_cast<uint32_t>(added * 2654435761u), static_cast<uint64_t>(added));
    } catch (const std::bad_alloc&) {
    }
    CountedHeap::Budget = -1;
    EXPECT_EQ(added, 96);
    EXPECT_EQ(set.Count(), 96);
    for (int64_t i = 0; i < added; ++i)
        EXPECT_TRUE(set.Find(static_cast<uint32_t>(i * 2654435761u), [&](uint64_t Id) { return Id == static_cast<uint64_t>(i); }));
    set.Add(1, 1000);
    EXPECT_EQ(set.Count(), 97);
}

}  // namespace
}  // namespace common
