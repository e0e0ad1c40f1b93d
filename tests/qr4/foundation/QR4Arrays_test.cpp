/*
 * Pins down how the growable arrays manage their storage and how their editing, searching and
 * ordering behave. The storage tests compare the allocated count and the current step with exact
 * numbers, so a change in the growth policy shows up even when the contents stay right. The
 * editing tests start each case from the same four values and compare the whole contents
 * afterwards. The record ID tests first fix the comparison for each kind of array, then rely on it
 * to check sorting and lookup.
 */
#include "qr4/foundation/QR4Arrays.h"

#include <gtest/gtest.h>

#include <vector>

namespace qr4 {
namespace {

// Widens the items to int64_t so that 32-bit and 64-bit arrays can be compared with the same
// expected lists; it stops at ItemCount, leaving out slots that are allocated but unused.
template <class A>
std::vector<int64_t> Contents(const A& array) {
    std::vector<int64_t> out;
    for (decltype(array.ItemCount) i = 0; i < array.ItemCount; ++i) out.push_back(array.Items[i]);
    return out;
}

TEST(QR4GrowableArrays, GrowthFollowsTheDoublingStep) {
    struct Case {
        int32_t Appends;
        int32_t AllocItemCount;
        int32_t AllocBy;
    };
    // The step starts at 10 and doubles before each growth, up to the limit of 100. The first
    // append makes it 20 and allocates 20; item 21 makes it 40, giving 60; item 61 makes it 80,
    // giving 140; item 141 would make it 160 but is held at 100, giving 240.
    const Case cases[] = {{1, 20, 20}, {20, 20, 20}, {21, 60, 40}, {61, 140, 80}, {141, 240, 100}, {241, 340, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Appends);
        TQR4IntegerArray ints(0, 10, 100);
        TQR4Int64Array longs(0, 10, 100);
        for (int32_t i = 0; i < c.Appends; ++i) {
            ints.Append(i);
            longs.Append(i);
        }
        EXPECT_EQ(ints.AllocItemCount, c.AllocItemCount);
        EXPECT_EQ(ints.AllocBy, c.AllocBy);
        EXPECT_EQ(longs.AllocItemCount, c.AllocItemCount);
        EXPECT_EQ(ints.Items.Capacity(), c.AllocItemCount);
        EXPECT_EQ(ints.ItemCount, c.Appends);
    }
}

TEST(QR4GrowableArrays, ShrinkOnlyWhenMoreThanTheStepLiesIdle) {
    struct Case {
        const char* Name;
        int32_t From;  // items appended
        int32_t To;    // SetSize
        int32_t AllocItemCount;
        int32_t deAllocBy;
    };
    // Storage is cut only when the idle slots exceed the step, which starts at 10. Going from 20
    // to 10 items leaves exactly 10 idle, so nothing changes; going to 9 leaves 11, so the
    // allocation drops to 9 and the step doubles to 20. Emptying the array frees everything but
    // leaves the step at 10.
    const Case cases[] = {
        {"within the step", 20, 10, 20, 10},
        {"beyond the step", 20, 9, 9, 20},
        {"to zero", 20, 0, 0, 10},
        {"delete of one", 21, 20, 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4IntegerArray ints(0, 10, 100);
        for (int32_t i = 0; i < c.From; ++i) ints.Append(i);
        // Only the 21 to 20 row takes this branch: 21 appends have allocated 60, so one deletion
        // leaves 40 idle and triggers the cut.
        if (c.To == c.From - 1)
            ints.Delete(0);
        else
            ints.SetSize(c.To);
        EXPECT_EQ(ints.ItemCount, c.To);
        EXPECT_EQ(ints.AllocItemCount, c.AllocItemCount);
        EXPECT_EQ(ints.deAllocBy, c.deAllocBy);
    }
}

TEST(QR4GrowableArrays, CreateWithASize) {
    TQR4Int64Array longs(5, 10, 100);
    EXPECT_EQ(longs.ItemCount, 5);
    // The initial size goes through the same growth, so 5 items already get the doubled step of
    // 20.
    EXPECT_EQ(longs.AllocItemCount, 20);
}

TEST(QR4NumberArrays, EditingOperations) {
    struct Case {
        const char* Name;
        void (*Edit)(TQR4IntegerArray&);
        std::vector<int64_t> Expected;
    };
    // Delete takes an index while Remove takes a value. An insert position past the end appends,
    // and MoveTo leaves the item at the target index in the final order, with the items between
    // shifted by one.
    const Case cases[] = {
        {"insert inside", [](TQR4IntegerArray& a) { a.Insert(1, 9); }, {1, 9, 2, 3, 4}},
        {"insert at end", [](TQR4IntegerArray& a) { a.Insert(4, 9); }, {1, 2, 3, 4, 9}},
        {"insert beyond end", [](TQR4IntegerArray& a) { a.Insert(40, 9); }, {1, 2, 3, 4, 9}},
        {"delete first", [](TQR4IntegerArray& a) { a.Delete(0); }, {2, 3, 4}},
        {"remove present", [](TQR4IntegerArray& a) { a.Remove(3); }, {1, 2, 4}},
        {"remove absent", [](TQR4IntegerArray& a) { a.Remove(7); }, {1, 2, 3, 4}},
        {"add absent", [](TQR4IntegerArray& a) { EXPECT_TRUE(a.Add(5)); }, {1, 2, 3, 4, 5}},
        {"add present", [](TQR4IntegerArray& a) { EXPECT_FALSE(a.Add(2)); }, {1, 2, 3, 4}},
        {"move up by one", [](TQR4IntegerArray& a) { a.MoveTo(1, 2); }, {1, 3, 2, 4}},
        {"move up", [](TQR4IntegerArray& a) { a.MoveTo(0, 3); }, {2, 3, 4, 1}},
        {"move down", [](TQR4IntegerArray& a) { a.MoveTo(3, 0); }, {4, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4IntegerArray a(0, 10, 100);
        for (int32_t v : {1, 2, 3, 4}) a.Append(v);
        c.Edit(a);
        EXPECT_EQ(Contents(a), c.Expected);
    }
}

TEST(QR4NumberArrays, SearchCopyAndAssign) {
    TQR4Int64Array a(0, 10, 100);
    for (int64_t v : {10, 20, 30, 20}) a.Append(v);
    EXPECT_EQ(a.IndexOf(20), 1);
    EXPECT_EQ(a.IndexOf(99), -1);
    EXPECT_TRUE(a.IsValueExists(30));
    EXPECT_FALSE(a.IsValueExists(31));
    int64_t dest[2] = {0, 0};
    a.CopyTo(dest, 1, 2);
    EXPECT_EQ(dest[0], 20);
    EXPECT_EQ(dest[1], 30);
    TQR4Int64Array empty(0, 10, 100);
    // Copying from an empty array must leave the destination as it was, so the 20 from the
    // previous copy is still there.
    empty.CopyTo(dest, 0, 2);
    EXPECT_EQ(dest[0], 20);
    TQR4Int64Array copy(0, 10, 100);
    copy.Assign(a);
    EXPECT_EQ(Contents(copy), Contents(a));
}

TQR4RecordID Id(int32_t page, uint16_t item) { return TQR4RecordID{page, item}; }

TEST(QR4RecordIDArray, OrderByKind) {
    struct Case {
        const char* Name;
        bool InMemory;
        bool Temporary;
        int32_t FiveOneVsThreeTwo;
        int32_t FiveOneVsFiveNine;
    };
    // Against (3, 2), the ID (5, 1) is greater when the page is compared first, but smaller in a
    // temporary array, where the item number comes first. In memory only the page counts, so (5,
    // 1) and (5, 9) are equal.
    const Case cases[] = {
        {"disk", false, false, 1, -1},
        {"temporary", false, true, -1, -1},
        {"in memory", true, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4RecordIDArray ids(0, 10, 100);
        ids.InMemory = c.InMemory;
        ids.Temporary = c.Temporary;
        EXPECT_EQ(ids.CompareRecordID(Id(5, 1), Id(3, 2)), c.FiveOneVsThreeTwo);
        EXPECT_EQ(ids.CompareRecordID(Id(3, 2), Id(5, 1)), -c.FiveOneVsThreeTwo);
        EXPECT_EQ(ids.CompareRecordID(Id(5, 1), Id(5, 9)), c.FiveOneVsFiveNine);
    }
    TQR4RecordIDArray temporary(0, 10, 100);
    temporary.Temporary = true;  // the page number counts as unsigned
    EXPECT_EQ(temporary.CompareRecordID(Id(-1, 1), Id(1, 1)), 1);
}

TEST(QR4RecordIDArray, SortAndFind) {
    for (int32_t count : {5, 11, 64}) {
        SCOPED_TRACE(count);
        TQR4RecordIDArray ids(0, 10, 100);
        // Appends distinct IDs in descending order, three to a page, with even item numbers so
        // that odd ones are sure to be absent. For example, i = 4 gives (10, 2).
        for (int32_t i = count - 1; i >= 0; --i) ids.Append(Id(10 * (i / 3), static_cast<uint16_t>(2 * (i % 3))));
        // Cleared by hand so that the flag checked below must have been set by Sort.
        ids.Sorted = false;
        ids.Sort();
        EXPECT_TRUE(ids.Sorted);
        for (int32_t i = 1; i < ids.ItemCount; ++i) EXPECT_LT(ids.CompareRecordID(ids.Items[i - 1], ids.Items[i]), 0);
        for (int32_t i = 0; i < ids.ItemCount; ++i) EXPECT_EQ(ids.FindRecordByID(ids.Items[i]), i);
        EXPECT_EQ(ids.FindRecordByID(Id(10, 1)), -1);  // between (10, 0) and (10, 2)
        // This ID and the next lie before the first and after the last stored one, so the search
        // must also end properly at both edges.
        EXPECT_EQ(ids.FindRecordByID(Id(-5, 0)), -1);
        EXPECT_EQ(ids.FindRecordByID(Id(100000, 0)), -1);
    }
}

}  // namespace
}  // namespace qr4
