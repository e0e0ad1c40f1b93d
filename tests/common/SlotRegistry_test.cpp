#include "common/SlotRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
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
    std::vector<int32_t> runSlots;
    slots.ForEachGivenBackRun([&](int32_t First, int32_t Length) {
        EXPECT_GT(Length, 0);
        EXPECT_TRUE(runSlots.empty() || First > runSlots.back() + 1) << First;
        for (int32_t i = 0; i < Length; ++i) runSlots.push_back(First + i);
    });
    std::vector<int32_t> givenBack;
    for (int32_t slot = 0; slot < count; ++slot)
        if (taken.count(slot) == 0) givenBack.push_back(slot);
    EXPECT_EQ(runSlots, givenBack);
}

// The runs of given-back slots, in slot order, across the words of the map; room made
// after the last slot makes no run.
TEST(SlotRegistry, GivenBackSlotsComeInRuns) {
    struct Case {
        const char* Name;
        int32_t Count;  // slots taken first
        std::vector<int32_t> GivenBack;
        int32_t RangeFirst, RangeEnd;  // and these given back
        std::vector<std::pair<int32_t, int32_t>> Runs;  // first, length
    };
    const Case cases[] = {
        {"none given back", 130, {}, 0, 0, {}},
        {"no slots", 0, {}, 0, 0, {}},
        {"single slots", 10, {1, 3, 9}, 0, 0, {{1, 1}, {3, 1}, {9, 1}}},
        {"across words", 130, {65, 64, 63, 0, 127, 128, 129}, 0, 0, {{0, 1}, {63, 3}, {127, 3}}},
        {"all of them", 70, {}, 0, 70, {{0, 70}}},
        {"a whole word", 192, {}, 64, 128, {{64, 64}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSlotRegistry slots;
        slots.TakeNew(c.Count);
        for (const int32_t slot : c.GivenBack) slots.Release(slot);
        for (int32_t slot = c.RangeFirst; slot < c.RangeEnd; ++slot) slots.Release(slot);
        slots.Reserve(c.Count + 200);  // room after the last slot is no run
        std::vector<std::pair<int32_t, int32_t>> runs;
        slots.ForEachGivenBackRun([&](int32_t First, int32_t Length) { runs.emplace_back(First, Length); });
        EXPECT_EQ(runs, c.Runs);
    }
}

// Slots taken at the end or from among those given back, on a registry of six slots taken
// of which 1, 3 and 4 were given back in that order: the rest given back keep their order
// for Take, and numbers not given back are ignored.
TEST(SlotRegistry, SlotsTakenAtTheEndOrFromThoseGivenBack) {
    struct Case {
        const char* Name;
        int32_t New;                    // TakeNew(New) first when above 0
        int32_t FirstNew;               // what it answers
        std::vector<int32_t> GivenBack;  // then TakeGivenBack of these
        int32_t Count;
        int32_t InUse;
        std::vector<int32_t> Left;   // GivenBackSlots then
        std::vector<int32_t> Takes;  // what Take answers next, in turn
    };
    const Case cases[] = {
        {"new slots only", 3, 6, {}, 9, 6, {1, 3, 4}, {4, 3, 1, 9}},
        {"no new slot", 0, 0, {}, 6, 3, {1, 3, 4}, {4, 3, 1, 6}},
        {"given back ones", 0, 0, {3, 1}, 6, 5, {4}, {4, 6}},
        {"taken twice, taken, unknown and below zero: ignored", 0, 0, {4, 4, 0, 5, 6, -1}, 6, 4, {1, 3}, {3, 1, 6}},
        {"both", 2, 6, {1, 7}, 8, 6, {3, 4}, {4, 3, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TSlotRegistry slots;
        for (int32_t i = 0; i < 6; ++i) slots.Take();
        for (const int32_t slot : {1, 3, 4}) slots.Release(slot);
        EXPECT_EQ(slots.GivenBack(), 3);
        if (c.New > 0) {
            EXPECT_EQ(slots.TakeNew(c.New), c.FirstNew);
        }
        slots.TakeGivenBack(c.GivenBack.data(), static_cast<int32_t>(c.GivenBack.size()));
        EXPECT_EQ(slots.Count(), c.Count);
        EXPECT_EQ(slots.InUse(), c.InUse);
        EXPECT_EQ(slots.GivenBack(), c.Count - c.InUse);
        EXPECT_EQ(slots.GivenBackSlots(), c.Left);
        for (const int32_t slot : c.GivenBack) {
            if (slot >= 0 && slot < c.Count) {
                EXPECT_TRUE(slots.IsTaken(slot)) << slot;
            }
        }
        for (const int32_t expected : c.Takes) EXPECT_EQ(slots.Take(), expected);
    }
}

}  // namespace
}  // namespace common
