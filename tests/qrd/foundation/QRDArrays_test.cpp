/*
 * Checks the growable arrays of 32-bit integers, 64-bit integers and record IDs, through their
 * public fields as well as their methods. ItemCount says how many items are in use, while
 * AllocItemCount and Items.size() give the storage, which may be larger and hold stale values.
 * AllocBy and deAllocBy are the steps that decide when storage grows or shrinks, and they change
 * as the array is used. The record-ID tests also set InMemory, Temporary and Sorted, which select
 * the comparison order and the kind of search.
 */
#include "qrd/foundation/QRDArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qrd {
namespace {

// Takes the first ItemCount items only; comparing Items itself would bring in the spare storage
// behind them.
std::vector<int32_t> Contents(const TQRDIntegerArray& a) {
    return std::vector<int32_t>(a.Items.begin(), a.Items.begin() + a.ItemCount);
}

std::vector<int64_t> Contents(const TQRDInt64Array& a) {
    return std::vector<int64_t>(a.Items.begin(), a.Items.begin() + a.ItemCount);
}

// The step doubles before it is used, up to the maximum of 100. From a step of 10, the first
// append allocates 20, append 21 adds 40 for 60, append 61 adds 80 for 140, and append 141 would
// add 160 but is held to 100, for 240.
TEST(QRDIntegerArrayTest, AppendGrowsByDoublingStepUpToMaximum) {
    struct Case {
        int32_t appendNo;
        int32_t allocItemCount;
        int32_t allocBy;
    };
    // The rows sit on both sides of a growth point: the last append that fits and the first that
    // does not. One array serves them all, so appendNo must rise from row to row.
    const Case cases[] = {{1, 20, 20},   {20, 20, 20},   {21, 60, 40},   {60, 60, 40},
                          {61, 140, 80}, {140, 140, 80}, {141, 240, 100}, {241, 340, 100}};
    TQRDIntegerArray a(0, 10, 100);
    EXPECT_EQ(a.AllocItemCount, 0);
    int32_t appended = 0;
    for (const Case& c : cases) {
        // Each value equals its index, which lets the last loop notice an item lost or moved by a
        // reallocation.
        while (appended < c.appendNo)
            a.Append(appended++);
        EXPECT_EQ(a.AllocItemCount, c.allocItemCount) << "append " << c.appendNo;
        EXPECT_EQ(a.AllocBy, c.allocBy) << "append " << c.appendNo;
        EXPECT_EQ(static_cast<int32_t>(a.Items.size()), a.AllocItemCount) << "append " << c.appendNo;
        EXPECT_EQ(a.ItemCount, c.appendNo);
    }
    for (int32_t i = 0; i < a.ItemCount; ++i)
        ASSERT_EQ(a.Items[i], i);
}

TEST(QRDIntegerArrayTest, SetSizeFollowsTheGrowthPolicy) {
    struct Case {
        int32_t newSize;
        int32_t allocItemCount;
        int32_t deAllocBy;
        int32_t allocBy;
    };
    // Each case starts from 50 items made by the constructor with steps of 10 (maximum 100).
    const Case cases[] = {
        {10, 10, 20, 10},  // 40 spare items exceed deAllocBy: cut to exactly 10, deAllocBy doubled
        {40, 50, 10, 10},  // 10 spare items do not exceed deAllocBy: storage kept
        {45, 50, 10, 10},
        {50, 50, 10, 10},
        {55, 70, 10, 20},  // grows by the doubled step
        {200, 200, 10, 20},  // the doubled step is not enough: exactly the new size
        {0, 0, 10, 10},    // released
    };
    for (const Case& c : cases) {
        // A fresh array for each case, because SetSize changes the steps that the next call would
        // use.
        TQRDIntegerArray a(50, 10, 100);
        for (int32_t i = 0; i < 50; ++i)
            a.Items[i] = i * 3;
        a.SetSize(c.newSize);
        EXPECT_EQ(a.ItemCount, c.newSize) << c.newSize;
        EXPECT_EQ(a.AllocItemCount, c.allocItemCount) << c.newSize;
        EXPECT_EQ(static_cast<int32_t>(a.Items.size()), c.allocItemCount) << c.newSize;
        EXPECT_EQ(a.deAllocBy, c.deAllocBy) << c.newSize;
        EXPECT_EQ(a.AllocBy, c.allocBy) << c.newSize;
        // Only the 50 items filled above have known values, so the check stops there when the
        // array has grown.
        for (int32_t i = 0; i < std::min(c.newSize, 50); ++i)
            ASSERT_EQ(a.Items[i], i * 3) << c.newSize;
    }
}

// Deletes at random places and compares with a std::vector that gets the same deletions. The 30
// appends take storage to 20 and then to 60, where it must stay until the array is empty.
TEST(QRDIntegerArrayTest, DeleteNeverLowersAllocItemCount) {
    TQRDIntegerArray a(0, 10, 100);
    for (int32_t i = 0; i < 30; ++i)
        a.Append(i);
    ASSERT_EQ(a.AllocItemCount, 60);
    std::vector<int32_t> expected = Contents(a);
    std::mt19937 rng(7);
    while (a.ItemCount > 0) {
        const int32_t at = static_cast<int32_t>(rng() % static_cast<uint32_t>(a.ItemCount));
        a.Delete(at);
        expected.erase(expected.begin() + at);
        // This also ends the loop if a deletion leaves ItemCount unchanged, since expected is then
        // one item shorter.
        ASSERT_EQ(Contents(a), expected);
        ASSERT_EQ(a.AllocItemCount, 60);
        ASSERT_EQ(a.Items.size(), 60u);
    }
}

// In these rows a forward move counts newItemNo before the item is taken out, so it lands in front
// of the item that stood there: 1 to 4 puts the 1 between 3 and 4, and 0 to 6 puts the 0 last. A
// move to the next place is the exception and swaps the two, so 0 to 1 and 0 to 2 give the same
// result. Backward moves land exactly on newItemNo.
TEST(QRDIntegerArrayTest, MoveToTakesOutAndPutsIn) {
    struct Case {
        std::vector<int32_t> start;
        int32_t itemNo;
        int32_t newItemNo;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {{'a', 'b', 'c'}, 0, 1, {'b', 'a', 'c'}},
        {{'a', 'b', 'c'}, 0, 2, {'b', 'a', 'c'}},
        {{'a', 'b', 'c'}, 2, 0, {'c', 'a', 'b'}},
        {{'a', 'b', 'c'}, 1, 0, {'b', 'a', 'c'}},
        {{'a', 'b', 'c'}, 1, 1, {'a', 'b', 'c'}},
        {{0, 1, 2, 3, 4, 5}, 1, 4, {0, 2, 3, 1, 4, 5}},
        {{0, 1, 2, 3, 4, 5}, 4, 1, {0, 4, 1, 2, 3, 5}},
        {{0, 1, 2, 3, 4, 5}, 0, 6, {1, 2, 3, 4, 5, 0}},
    };
    for (const Case& c : cases) {
        TQRDIntegerArray a(0, 4, 16);
        TQRDInt64Array b(0, 4, 16);
        for (int32_t v : c.start) {
            a.Append(v);
            b.Append(v);
        }
        a.MoveTo(c.itemNo, c.newItemNo);
        b.MoveTo(c.itemNo, c.newItemNo);
        EXPECT_EQ(Contents(a), c.expected) << c.itemNo << " -> " << c.newItemNo;
        EXPECT_EQ(Contents(b), std::vector<int64_t>(c.expected.begin(), c.expected.end()))
            << c.itemNo << " -> " << c.newItemNo;
    }
}

TEST(QRDIntegerArrayTest, AddInsertRemoveAndLookUp) {
    TQRDIntegerArray a(0, 4, 16);
    EXPECT_TRUE(a.Add(5));
    EXPECT_TRUE(a.Add(7));
    EXPECT_FALSE(a.Add(5));
    // The parentheses around the vector keep the macro from splitting its braces at the commas.
    EXPECT_EQ(Contents(a), (std::vector<int32_t>{5, 7}));
    a.Insert(0, 1);    // before the first
    a.Insert(2, 6);    // between
    a.Insert(4, 9);    // at the count: appends
    a.Insert(100, 10);  // beyond: appends
    EXPECT_EQ(Contents(a), (std::vector<int32_t>{1, 5, 6, 7, 9, 10}));
    // Append, unlike Add, takes a value that is already present; the second 6 gives Remove a
    // choice.
    a.Append(6);
    a.Remove(6);  // the first equal item only
    EXPECT_EQ(Contents(a), (std::vector<int32_t>{1, 5, 7, 9, 10, 6}));
    a.Remove(42);  // absent: nothing
    EXPECT_EQ(a.ItemCount, 6);
    EXPECT_EQ(a.IndexOf(6), 5);
    EXPECT_EQ(a.IndexOf(42), -1);
    EXPECT_TRUE(a.IsValueExists(9));
    EXPECT_FALSE(a.IsValueExists(8));
    // Values left behind a deleted item in the storage are not found.
    a.Delete(5);
    EXPECT_EQ(a.IndexOf(6), -1);
}

TEST(QRDIntegerArrayTest, AssignAndCopyTo) {
    TQRDIntegerArray source(0, 4, 16);
    for (int32_t v : {3, 1, 4, 1, 5})
        source.Append(v);
    // The target starts with 20 items, so Assign must also bring the count down to 5.
    TQRDIntegerArray dest(20, 4, 16);
    dest.Assign(source);
    EXPECT_EQ(Contents(dest), Contents(source));

    int32_t buffer[3] = {-1, -1, -1};
    // Copies three items from index 1: out of 3, 1, 4, 1, 5 come 1, 4, 1. The buffer must have
    // room for the count asked for.
    source.CopyTo(buffer, 1, 3);
    EXPECT_EQ(std::vector<int32_t>(buffer, buffer + 3), (std::vector<int32_t>{1, 4, 1}));
    TQRDIntegerArray empty(0, 4, 16);
    empty.CopyTo(buffer, 0, 3);  // nothing copied from an empty array
    // Still the 1 from the copy before.
    EXPECT_EQ(buffer[0], 1);
}

TEST(QRDInt64ArrayTest, ItemsAndReallocKeepTheirWidth) {
    TQRDInt64Array a(0, 10, 100);
    // The low 32 bits of 2 to the power 40 are zero, as are those of its negative. Cut to 32 bits,
    // both would be 0 and Add would refuse the second as a duplicate.
    const int64_t big = int64_t{1} << 40;
    EXPECT_TRUE(a.Add(big));
    EXPECT_FALSE(a.Add(big));
    EXPECT_TRUE(a.Add(-big));
    EXPECT_EQ(a.IndexOf(-big), 1);
    EXPECT_EQ(a.AllocItemCount, 20);

    struct Case {
        int64_t itemCount;
        int64_t allocItemCount;
        int32_t step;
    };
    // Realloc sets both steps to the new storage size, held to the maximum of 100: 50 gives 50,
    // 500 gives 100, 5 gives 5. The rows act on one array in turn.
    const Case cases[] = {{2, 50, 50}, {2, 500, 100}, {0, 5, 5}};
    for (const Case& c : cases) {
        a.Realloc(c.itemCount, c.allocItemCount);
        EXPECT_EQ(a.ItemCount, c.itemCount);
        EXPECT_EQ(a.AllocItemCount, c.allocItemCount);
        EXPECT_EQ(static_cast<int64_t>(a.Items.size()), c.allocItemCount);
        EXPECT_EQ(a.AllocBy, c.step);
        EXPECT_EQ(a.deAllocBy, c.step);
    }
    // ItemCount is 0 by now, so this reads the storage directly; five places are still allocated.
    EXPECT_EQ(a.Items[0], big);  // leading items survive a reallocation
}

// ---------------------------------------------------------------- record IDs

enum class Order { Default, InMemory, Temporary };

// Writes both flags, so Default clears what an earlier order had set.
void SetOrder(TQRDRecordIDArray& a, Order order) {
    a.InMemory = order == Order::InMemory;
    a.Temporary = order == Order::Temporary;
}

// Default compares PageNo as signed and then PageItemNo; InMemory stops after PageNo; Temporary
// starts with PageItemNo and then takes PageNo as unsigned. That is why page -1 comes before page
// 1 in the first two and after it in Temporary, where it counts as 4294967295.
TEST(QRDRecordIDArrayTest, CompareRecordIDInEachOrder) {
    struct Case {
        Order order;
        TQRDRecordID a;
        TQRDRecordID b;
        int32_t expected;
    };
    const Case cases[] = {
        {Order::Temporary, {5, 0}, {1, 1}, -1},  // PageItemNo decides first
        {Order::Default, {5, 0}, {1, 1}, 1},
        {Order::InMemory, {5, 0}, {1, 1}, 1},
        {Order::InMemory, {5, 0}, {5, 9}, 0},  // PageNo alone
        {Order::Default, {5, 0}, {5, 9}, -1},
        {Order::Temporary, {5, 9}, {5, 0}, 1},
        {Order::Temporary, {-1, 0}, {1, 0}, 1},  // PageNo unsigned
        {Order::Default, {-1, 0}, {1, 0}, -1},   // PageNo signed
        {Order::InMemory, {-1, 0}, {1, 0}, -1},
        {Order::Temporary, {7, 3}, {7, 3}, 0},
        {Order::Default, {7, 3}, {7, 3}, 0},
    };
    for (const Case& c : cases) {
        TQRDRecordIDArray a(0, 4, 16);
        SetOrder(a, c.order);
        EXPECT_EQ(a.CompareRecordID(c.a, c.b), c.expected)
            << static_cast<int>(c.order) << ": (" << c.a.PageNo << "," << c.a.PageItemNo << ") vs (" << c.b.PageNo
            << "," << c.b.PageItemNo << ")";
    }
}

TEST(QRDRecordIDArrayTest, SortOrdersEveryModeAndKeepsTheItems) {
    for (Order order : {Order::Default, Order::InMemory, Order::Temporary}) {
        for (int32_t count : {0, 1, 2, 3, 17, 1000}) {
            TQRDRecordIDArray a(0, 10, 1000);
            SetOrder(a, order);
            // The seed depends on count and order, so each combination has its own repeatable
            // data: 17 items in Default order use 527.
            std::mt19937 rng(static_cast<uint32_t>(count) * 31 + static_cast<uint32_t>(order));
            std::vector<TQRDRecordID> ids;
            for (int32_t i = 0; i < count; ++i) {
                // Few distinct values, so equal keys and negative page numbers occur.
                TQRDRecordID id{static_cast<int32_t>(rng() % 41) - 20, static_cast<uint16_t>(rng() % 5)};
                ids.push_back(id);
                a.Append(id);
            }
            // Cleared by hand, so the check after Sort shows that Sort itself sets the flag.
            a.Sorted = false;
            a.Sort();
            EXPECT_TRUE(a.Sorted);
            ASSERT_EQ(a.ItemCount, count);
            // Neighbours may compare equal. In InMemory order, IDs of one page do so even with
            // different item numbers, and their order among themselves is left open.
            for (int32_t i = 1; i < count; ++i)
                ASSERT_LE(a.CompareRecordID(a.Items[i - 1], a.Items[i]), 0)
                    << "order " << static_cast<int>(order) << " count " << count << " at " << i;
            // Compares the items before and after as sorted lists of full pairs, apart from the
            // array's own order, so an item lost, doubled or altered by Sort shows up.
            auto key = [](const TQRDRecordID& r) { return std::make_pair(r.PageNo, r.PageItemNo); };
            std::vector<std::pair<int32_t, uint16_t>> before, after;
            for (const auto& r : ids)
                before.push_back(key(r));
            for (int32_t i = 0; i < count; ++i)
                after.push_back(key(a.Items[i]));
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            ASSERT_EQ(before, after);
        }
    }
}

TEST(QRDRecordIDArrayTest, FindRecordByIDLinearAndBinary) {
    // Unsorted array of 20: the linear search finds every item.
    TQRDRecordIDArray unsorted(0, 10, 100);
    // 7 and 20 share no factor, so the 20 page numbers are all different and each ID has one
    // possible index. Page 5 occurs, but never with item 9, so the absent ID below must be told
    // apart by its item number.
    for (int32_t i = 0; i < 20; ++i)
        unsorted.Append(TQRDRecordID{(i * 7) % 20, static_cast<uint16_t>(i % 3)});
    unsorted.Sorted = false;
    for (int32_t i = 0; i < 20; ++i)
        EXPECT_EQ(unsorted.FindRecordByID(unsorted.Items[i]), i);
    EXPECT_EQ(unsorted.FindRecordByID(TQRDRecordID{5, 9}), -1);

    // Sorted array of 1,000 (pairs in order): the binary search finds every item.
    TQRDRecordIDArray sorted(0, 10, 1000);
    for (int32_t i = 0; i < 1000; ++i)
        sorted.Append(TQRDRecordID{i / 4, static_cast<uint16_t>(i % 4)});
    ASSERT_TRUE(sorted.Sorted);
    for (int32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(sorted.FindRecordByID(sorted.Items[i]), i);
    // Three kinds of miss: behind the last page, 249; between items 10,3 and 11,0; and before the
    // first item.
    EXPECT_EQ(sorted.FindRecordByID(TQRDRecordID{250, 0}), -1);
    EXPECT_EQ(sorted.FindRecordByID(TQRDRecordID{10, 4}), -1);
    EXPECT_EQ(sorted.FindRecordByID(TQRDRecordID{-1, 0}), -1);
}

TEST(QRDRecordIDArrayTest, SearchKindFollowsSortedFlagAndCount) {
    // Items in descending order: only a linear search finds the first one, so the
    // answer shows which search ran.
    struct Case {
        int32_t count;
        bool sorted;
        bool foundFirst;
    };
    // With Sorted set, 10 items are still searched linearly and 11 by halves; with it cleared, the
    // search is linear at both larger sizes.
    const Case cases[] = {{10, true, true}, {11, true, false}, {11, false, true}, {50, false, true}};
    for (const Case& c : cases) {
        TQRDRecordIDArray a(0, 10, 100);
        for (int32_t i = 0; i < c.count; ++i)
            a.Append(TQRDRecordID{c.count - i, 0});
        // The flag is set against the real order on purpose. The search goes by the flag and does
        // not check the items.
        a.Sorted = c.sorted;
        EXPECT_EQ(a.FindRecordByID(TQRDRecordID{c.count, 0}) == 0, c.foundFirst) << c.count << " " << c.sorted;
    }
}

TEST(QRDRecordIDArrayTest, AssignCopiesItemsNotFlags) {
    TQRDRecordIDArray source(0, 4, 16);
    source.Append(TQRDRecordID{3, 1});
    source.Append(TQRDRecordID{1, 2});
    // These flags differ from those of the fresh target, so a copied flag would be seen below.
    source.Temporary = true;
    source.Sorted = false;
    TQRDRecordIDArray dest(0, 4, 16);
    dest.InMemory = true;
    dest.Assign(source);
    ASSERT_EQ(dest.ItemCount, 2);
    EXPECT_EQ(dest.Items[1], (TQRDRecordID{1, 2}));
    EXPECT_TRUE(dest.InMemory);
    EXPECT_FALSE(dest.Temporary);
    EXPECT_TRUE(dest.Sorted);
    // The target now holds 3,1 then 9,9 then 1,2; deleting index 0 leaves the last two.
    dest.Insert(1, TQRDRecordID{9, 9});
    dest.Delete(0);
    ASSERT_EQ(dest.ItemCount, 2);
    EXPECT_EQ(dest.Items[0], (TQRDRecordID{9, 9}));
    EXPECT_EQ(dest.Items[1], (TQRDRecordID{1, 2}));
}

}  // namespace
}  // namespace qrd
