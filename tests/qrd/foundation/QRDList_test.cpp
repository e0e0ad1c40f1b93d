/*
 * Checks the pointer list: its range errors, how its capacity follows the count up and down, and
 * how items shift on delete and insert. Growth and shrinkage go by steps that double up to a
 * maximum, so the capacity depends on earlier calls as well as on the count. A counting descendant
 * shows that the list's inner calls go through its virtual methods, and the last test takes the
 * sorted string pointer array through the same basic operations.
 */
#include "qrd/foundation/QRDList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using test_support::Raised;
using test_support::RaisedError;

// Turns a small number into a pointer value. The tests only store and compare these pointers and
// must never read through them.
void* P(intptr_t v) { return reinterpret_cast<void*>(v); }

TEST(QRDListTest, RangeErrors) {
    TQRDList list(0, 4, 16);
    list.Add(P(1));
    list.Add(P(2));
    struct Case {
        const char* what;
        std::function<void()> action;
        int32_t code;
        const char* message;
    };
    // Reading, writing, deleting and resizing each have a code of their own. All cases share one
    // list, so each relies on the one before having left its two items in place.
    const Case cases[] = {
        {"read Items[Count]", [&] { (void)list.GetItem(2); }, 11611,
         "Invalid index 2, count = 2 - Native error: 11611"},
        {"read Items[-1]", [&] { (void)list.GetItem(-1); }, 11611, "Invalid index -1, count = 2 - Native error: 11611"},
        {"write Items[Count]", [&] { list.SetItem(2, P(3)); }, 11610,
         "Invalid index 2, count = 2 - Native error: 11610"},
        {"Delete(Count)", [&] { list.Delete(2); }, 11612, "Invalid index 2, count = 2 - Native error: 11612"},
        {"Delete(-1)", [&] { list.Delete(-1); }, 11612, "Invalid index -1, count = 2 - Native error: 11612"},
        {"negative capacity", [&] { list.SetCapacity(-1); }, 11613, "Invalid capacity = $d - Native error: 11613"},
        {"capacity below the count", [&] { list.SetCapacity(1); }, 11613,
         "Invalid capacity = $d - Native error: 11613"},
        {"negative count", [&] { list.SetCount(-3); }, 11613, "Invalid capacity = $d - Native error: 11613"},
    };
    for (const Case& c : cases) {
        const RaisedError e = Raised(c.action);
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.message, c.message) << c.what;
        // The list is unchanged.
        ASSERT_EQ(list.Count(), 2) << c.what;
        EXPECT_EQ(list.GetItem(0), P(1)) << c.what;
        EXPECT_EQ(list.GetItem(1), P(2)) << c.what;
    }
}

// Removing the last remaining item gives up the storage as well, even the ten slots reserved by
// the constructor. Remove returns the index the item had, here 0.
TEST(QRDListTest, DeletingTheOnlyItemClearsTheList) {
    TQRDList list(10, 4, 16);
    list.Add(P(1));
    list.Delete(0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
    list.Add(P(2));
    EXPECT_EQ(list.Remove(P(2)), 0);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 0);
}

TEST(QRDListTest, CapacityGrowsAndShrinksByDoublingSteps) {
    TQRDList list(0, 4, 16);
    EXPECT_EQ(list.Capacity(), 0);
    struct AddCase {
        int32_t count;
        int32_t capacity;
    };
    // First Add: step 8 (doubled from 4); then 16, 16 (the maximum).
    const AddCase adds[] = {{1, 8}, {8, 8}, {9, 24}, {24, 24}, {25, 40}, {40, 40}};
    intptr_t next = 1;
    // Growth runs 0 + 8, 8 + 16, 24 + 16. The same list is carried from case to case, because the
    // next step depends on the growth before it.
    for (const AddCase& c : adds) {
        while (list.Count() < c.count)
            list.Add(P(next++));
        EXPECT_EQ(list.Capacity(), c.capacity) << c.count;
    }
    // Deleting from the front: the spare room is cut by deAllocBy (4, then 8, then 16)
    // once it exceeds it.
    const AddCase deletes[] = {{36, 40}, {35, 36}, {28, 36}, {27, 28}, {12, 28}, {11, 12}, {1, 12}, {0, 0}};
    // At 36 items the spare room is 4, which is still allowed. At 35 it is 5, so 4 slots go and 36
    // remain. Then 9 spare against a step of 8 gives 28, and 17 against 16 gives 12. The last item
    // takes the rest with it.
    for (const AddCase& c : deletes) {
        while (list.Count() > c.count)
            list.Delete(0);
        EXPECT_EQ(list.Capacity(), c.capacity) << c.count;
    }
}

TEST(QRDListTest, ItemsMoveDownOnDelete) {
    TQRDList list(0, 2, 8);
    for (intptr_t v = 1; v <= 5; ++v)
        EXPECT_EQ(list.Add(P(v)), v - 1);
    list.Delete(1);
    list.SetItem(0, P(10));
    ASSERT_EQ(list.Count(), 4);
    const intptr_t expected[] = {10, 3, 4, 5};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(list.GetItem(i), P(expected[i]));
    EXPECT_EQ(list.IndexOf(P(4)), 2);
    EXPECT_EQ(list.IndexOf(P(2)), -1);
    // A pointer that is not in the list gives -1 without an error, whereas Delete(-1) raises.
    EXPECT_EQ(list.Remove(P(2)), -1);
}

TEST(QRDListTest, ConstructorAndSetCount) {
    TQRDList list(10, 4, 16);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Capacity(), 10);  // step 8 is not enough: exactly the size
    list.Add(P(1));
    // Deleting the only item drops the capacity to 0, so the SetCount below starts with no
    // storage.
    list.Delete(0);
    list.SetCount(5);  // empty list: raised by the step, doubled again to 16
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Capacity(), 16);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(list.GetItem(i), nullptr);
    // Fills the slot that the next two calls give up and take back, so a leftover pointer would
    // show.
    list.SetItem(4, P(4));
    list.SetCount(3);
    list.SetCount(5);  // slots taken into use again start empty
    EXPECT_EQ(list.GetItem(4), nullptr);
    list.SetCount(0);
    EXPECT_EQ(list.Capacity(), 0);
}

// The list's operations are virtual: a descendant sees every call the list makes.
class TCountingList : public TQRDList {
public:
    TCountingList() : TQRDList(0, 4, 16) {}
    // Counts the call and passes it on, so the list behaves as usual and only the dispatch is
    // observed.
    void Delete(int32_t Index) override {
        ++DeleteCalls;
        TQRDList::Delete(Index);
    }
    void SetCapacity(int32_t Value) override {
        ++SetCapacityCalls;
        TQRDList::SetCapacity(Value);
    }
    int DeleteCalls = 0;
    int SetCapacityCalls = 0;
};

TEST(QRDListTest, OperationsDispatchToADescendant) {
    TCountingList list;
    // Calls go through the base type, and Remove and Clear run base code, so the counters move
    // only if that code calls the virtual methods.
    TQRDList& base = list;
    base.Add(P(1));
    EXPECT_EQ(list.SetCapacityCalls, 1);  // the full list grew through SetCapacity
    base.Add(P(2));
    base.Remove(P(1));
    EXPECT_EQ(list.DeleteCalls, 1);
    base.Clear();
    EXPECT_EQ(list.Count(), 0);
    // The first Add made one call. After Remove, 7 slots are spare against a step of 4, so the
    // list shrinks, and Clear gives up the rest.
    EXPECT_GE(list.SetCapacityCalls, 3);
}

TEST(QRDSortedStringPtrArrayTest, PlainPointerList) {
    TQRDSortedStringPtrArray a;
    EXPECT_EQ(a.Add(P(1)), 0);
    EXPECT_EQ(a.Add(P(3)), 1);
    // Moves P(3) up to slot 2. The next insert is at index 3, equal to the count, and so appends.
    a.Insert(1, P(2));
    a.Insert(3, P(4));
    ASSERT_EQ(a.Count(), 4);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(a.GetItem(i), P(i + 1));
    EXPECT_EQ(a.Remove(P(2)), 1);
    EXPECT_EQ(a.IndexOf(P(3)), 1);
    a.Delete(0);
    a.SetItem(0, P(9));
    EXPECT_EQ(a.GetItem(0), P(9));
    EXPECT_EQ(Raised([&] { (void)a.GetItem(2); }).code, 11611);
    EXPECT_EQ(Raised([&] { a.SetItem(2, nullptr); }).code, 11610);
    // An insert position may equal the count but not pass it. Two items are left here, so 2 would
    // append while 3 raises the code of a bad write.
    EXPECT_EQ(Raised([&] { a.Insert(3, nullptr); }).code, 11610);
    EXPECT_EQ(Raised([&] { a.Delete(2); }).code, 11612);
    a.Clear();
    EXPECT_EQ(a.Count(), 0);
}

}  // namespace
}  // namespace qrd
