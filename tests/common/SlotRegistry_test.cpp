#include "common/SlotRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace common {
namespace {

TEST(SlotRegistry, GivenBackSlotsComeBackLastFirstBeforeTheStoreGrows) {
    TSlotRegistry slots;
    EXPECT_EQ(slots.Next(), 0);
    for (int32_t expected = 0; expected < 4; ++expected) EXPECT_EQ(slots.Take(), expected);
    slots.Release(1);
    slots.Release(3);
    slots.Release(3);   // given back twice: once counts
    slots.Release(9);   // never taken
    slots.Release(-1);
    EXPECT_EQ(slots.InUse(), 2);
    EXPECT_EQ(slots.Count(), 4);
    EXPECT_FALSE(slots.IsTaken(1));
    EXPECT_TRUE(slots.IsTaken(2));
    EXPECT_EQ(slots.Next(), 3);
    EXPECT_EQ(slots.Next(), 3);  // asking does not take
    EXPECT_EQ(slots.Take(), 3);
    EXPECT_EQ(slots.Take(), 1);
    EXPECT_EQ(slots.Take(), 4);
    EXPECT_EQ(slots.Count(), 5);
    EXPECT_EQ(slots.InUse(), 5);
}

TEST(SlotRegistry, RandomTakesAndReleasesMatchASetOfTakenSlots) {
    TSlotRegistry slots;
    std::set<int32_t> taken;
    std::vector<int32_t> freed;  // the model's slots to hand out again, last first
    int32_t count = 0;
    std::mt19937 random(4711);
    for (int step = 0; step < 20000; ++step) {
        if (random() % 3 != 0) {
            int32_t expected = count;
            if (!freed.empty()) {
                expected = freed.back();
                freed.pop_back();
            } else {
                ++count;
            }
            ASSERT_EQ(slots.Take(), expected);
            taken.insert(expected);
        } else {
            const auto slot = static_cast<int32_t>(random() % static_cast<uint32_t>(count + 2)) - 1;
            if (taken.erase(slot) != 0) freed.push_back(slot);
            slots.Release(slot);
        }
        ASSERT_EQ(slots.InUse(), static_cast<int32_t>(taken.size()));
        ASSERT_EQ(slots.Count(), count);
    }
    for (int32_t slot = -1; slot <= count; ++slot) EXPECT_EQ(slots.IsTaken(slot), taken.count(slot) != 0) << slot;
}

}  // namespace
}  // namespace common
