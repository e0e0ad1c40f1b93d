/*
 * Implements three growable arrays over one shared template, GrowthState, which holds references
 * to an array's storage, counts and steps and changes them in place. The growth calls build a
 * short-lived GrowthState and forward to it, so a change of policy reaches all three types. Slots
 * beyond ItemCount are spare and may hold stale values, which is why searches and sorting take
 * their limit from ItemCount and not from the vector's size. Record IDs add an order chosen by
 * flags; Sort establishes it and FindRecordByID relies on it through Sorted.
 */
#include "qrd/foundation/QRDArrays.h"

#include <algorithm>
#include <utility>

#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgSortingError = 65092;  // "Sorting error in TQRDRecordIDArray: ..."

// Gives the storage exactly `count` items, keeping the leading ones.
template <class T, class N>
void ResizeStorage(std::vector<T>& items, N count) {
    if (count <= 0) {
        std::vector<T>().swap(items);
        return;
    }
    // A fresh vector is built and swapped in because resize() does not give memory back when it
    // shrinks. Slots past the kept ones are value-initialised.
    std::vector<T> resized(static_cast<size_t>(count));
    const size_t kept = std::min(items.size(), resized.size());
    std::copy_n(items.begin(), kept, resized.begin());
    items.swap(resized);
}

// The product is formed in 64 bits so that it cannot overflow before the cap applies: a step of 10
// with a cap of 15 gives 15.
int32_t DoubledStep(int32_t step, int32_t maxStep) {
    return static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(step), maxStep));
}

// The shared growth policy of the arrays.
template <class T, class N>
struct GrowthState {
    std::vector<T>& Items;
    N& ItemCount;
    N& AllocItemCount;
    int32_t& AllocBy;
    int32_t& deAllocBy;
    int32_t MaxAllocBy;

    void SetSize(N newSize) {
        if (newSize == 0) {
            ItemCount = 0;
            AllocItemCount = 0;
            ResizeStorage(Items, N(0));
            return;
        }
        if (newSize > AllocItemCount) {
            // The step doubles before it is used: with 10 slots, a step of 10 and a cap of 100,
            // asking for 11 items gives 10 + 20 = 30 slots, while asking for 50 gives 50, since 30
            // would not do.
            AllocBy = DoubledStep(AllocBy, MaxAllocBy);
            const N grown = AllocItemCount + AllocBy;
            AllocItemCount = grown >= newSize ? grown : newSize;
            ResizeStorage(Items, AllocItemCount);
        } else if (newSize < ItemCount && AllocItemCount - newSize > deAllocBy) {
            // Only a cut that leaves more than deAllocBy unused slots reallocates, and then to
            // exactly newSize. With 100 slots in use and a step of 10, going to 90 keeps the
            // storage, while going to 89 cuts it to 89 slots and doubles the step, up to the cap.
            deAllocBy = DoubledStep(deAllocBy, MaxAllocBy);
            AllocItemCount = newSize;
            ResizeStorage(Items, AllocItemCount);
        }
        ItemCount = newSize;
    }

    // Count raised first, so the policy only grows.
    void Append(const T& value) {
        SetSize(ItemCount + 1);
        Items[static_cast<size_t>(ItemCount - 1)] = value;
    }

    void Insert(N itemNo, const T& value) {
        if (itemNo >= ItemCount) {
            Append(value);
            return;
        }
        SetSize(ItemCount + 1);
        auto first = Items.begin() + itemNo;
        // Backwards, since source and target overlap: inserting at 1 into three items moves item 2
        // to slot 3 and then item 1 to slot 2.
        std::move_backward(first, Items.begin() + (ItemCount - 1), Items.begin() + ItemCount);
        *first = value;
    }

    // The count is lowered and never the storage (also when the last item goes).
    void Delete(N itemNo) {
        // The vacated last slot keeps its old value; lowering ItemCount is what removes it. itemNo
        // must be below ItemCount.
        std::move(Items.begin() + itemNo + 1, Items.begin() + ItemCount, Items.begin() + itemNo);
        --ItemCount;
    }

    void Assign(const std::vector<T>& sourceItems, N sourceCount) {
        SetSize(sourceCount);
        std::copy_n(sourceItems.begin(), sourceCount, Items.begin());
    }

    // Sets the storage to newAlloc items and both steps to min(MaxAllocBy, newAlloc).
    void Realloc(N newItemCount, N newAlloc) {
        AllocItemCount = newAlloc;
        ResizeStorage(Items, newAlloc);
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(MaxAllocBy, newAlloc));
        AllocBy = step;
        deAllocBy = step;
        ItemCount = newItemCount;
    }
};

// In a longer move towards the end, newItemNo names the item to land in front of: in A B C D E,
// moving 1 to 3 gives A C B D E. Moving 3 to 1 gives A D B C E. Neighbours are swapped, so 1 to 2
// also gives A C B D E.
template <class T, class N>
void MoveItem(std::vector<T>& items, N itemNo, N newItemNo) {
    if (itemNo == newItemNo)
        return;
    if (newItemNo == itemNo + 1 || newItemNo + 1 == itemNo) {
        std::swap(items[itemNo], items[newItemNo]);
        return;
    }
    auto base = items.begin();
    if (newItemNo < itemNo) {
        // Taken out and put in at newItemNo; the items between move up.
        std::rotate(base + newItemNo, base + itemNo, base + itemNo + 1);
    } else {
        // Taken out and put in at newItemNo - 1; the items between move down.
        std::rotate(base + itemNo, base + itemNo + 1, base + newItemNo);
    }
}

template <class T, class N>
N FindValue(const std::vector<T>& items, N count, const T& value) {
    // Stops at count and not at items.size(), so stale values in spare slots are not found. The
    // first match wins.
    for (N i = 0; i < count; ++i)
        if (items[static_cast<size_t>(i)] == value)
            return i;
    return -1;
}

// PageItemNo lands in bits 32 and up and so outweighs PageNo: page 5, item 1 sorts after page 900,
// item 0. The cast through uint32_t keeps PageNo inside the low 32 bits.
uint64_t TemporaryKey(const TQRDRecordID& id) {
    return static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) |
           (static_cast<uint64_t>(id.PageItemNo) << 32);
}

template <class V>
int32_t CompareValues(V a, V b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------- TQRDIntegerArray

TQRDIntegerArray::TQRDIntegerArray(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : AllocBy(DefaultAllocBy), deAllocBy(DefaultAllocBy), MaxAllocBy(MaximumAllocBy) {
    // The array starts with this many zeroed items counted as in use, not just reserved; a size of
    // 0 or less leaves it empty.
    if (size > 0) {
        ResizeStorage(Items, size);
        AllocItemCount = size;
        ItemCount = size;
    }
}

void TQRDIntegerArray::SetSize(int32_t newSize) {
    // The braces fill the fields of GrowthState by position, so their order must follow its
    // declaration; swapping AllocBy and deAllocBy would still compile.
    GrowthState<int32_t, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.SetSize(newSize);
}

void TQRDIntegerArray::Assign(const TQRDIntegerArray& v) {
    if (&v == this)
        return;
    GrowthState<int32_t, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Assign(
        v.Items, v.ItemCount);
}

void TQRDIntegerArray::Append(int32_t value) {
    GrowthState<int32_t, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Append(value);
}

void TQRDIntegerArray::Insert(int32_t ItemNo, int32_t value) {
    GrowthState<int32_t, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Insert(ItemNo,
                                                                                                          value);
}

void TQRDIntegerArray::Delete(int32_t ItemNo) {
    GrowthState<int32_t, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Delete(ItemNo);
}

void TQRDIntegerArray::Remove(int32_t value) {
    const int32_t i = IndexOf(value);
    if (i >= 0)
        Delete(i);
}

void TQRDIntegerArray::MoveTo(int32_t itemNo, int32_t newItemNo) { MoveItem(Items, itemNo, newItemNo); }

void TQRDIntegerArray::CopyTo(int32_t* Dest, int32_t StartItemNo, int32_t Count) const {
    if (ItemCount == 0 || Count <= 0)
        return;
    // The range is not checked: StartItemNo + Count must stay within ItemCount and Dest must have
    // room for Count values.
    std::copy_n(Items.begin() + StartItemNo, Count, Dest);
}

int32_t TQRDIntegerArray::IndexOf(int32_t value) const { return FindValue(Items, ItemCount, value); }

bool TQRDIntegerArray::Add(int32_t value) {
    if (IsValueExists(value))
        return false;
    Append(value);
    return true;
}

// ---------------------------------------------------------------- TQRDInt64Array

TQRDInt64Array::TQRDInt64Array(int64_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : AllocBy(DefaultAllocBy), deAllocBy(DefaultAllocBy), MaxAllocBy(MaximumAllocBy) {
    if (size > 0) {
        ResizeStorage(Items, size);
        AllocItemCount = size;
        ItemCount = size;
    }
}

void TQRDInt64Array::SetSize(int64_t newSize) {
    GrowthState<int64_t, int64_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.SetSize(newSize);
}

// The two counts are not compared: NewItemCount must not exceed NewAllocItemCount, or the count
// would cover slots that do not exist.
void TQRDInt64Array::Realloc(int64_t NewItemCount, int64_t NewAllocItemCount) {
    GrowthState<int64_t, int64_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Realloc(
        NewItemCount, NewAllocItemCount);
}

void TQRDInt64Array::Assign(const TQRDInt64Array& v) {
    if (&v == this)
        return;
    GrowthState<int64_t, int64_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Assign(
        v.Items, v.ItemCount);
}

void TQRDInt64Array::Append(int64_t value) {
    GrowthState<int64_t, int64_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Append(value);
}

void TQRDInt64Array::Insert(int64_t ItemNo, int64_t value) {
    GrowthState<int64_t, int64_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Insert(ItemNo,
                                                                                                          value);
}

void TQRDInt64Array::Delete(int64_t ItemNo) {
    GrowthState<int64_t, int64_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Delete(ItemNo);
}

void TQRDInt64Array::Remove(int64_t value) {
    const int64_t i = IndexOf(value);
    if (i >= 0)
        Delete(i);
}

void TQRDInt64Array::MoveTo(int64_t itemNo, int64_t newItemNo) { MoveItem(Items, itemNo, newItemNo); }

void TQRDInt64Array::CopyTo(int64_t* Dest, int64_t StartItemNo, int64_t Count) const {
    if (ItemCount == 0 || Count <= 0)
        return;
    std::copy_n(Items.begin() + StartItemNo, Count, Dest);
}

int64_t TQRDInt64Array::IndexOf(int64_t value) const { return FindValue(Items, ItemCount, value); }

bool TQRDInt64Array::Add(int64_t value) {
    if (IsValueExists(value))
        return false;
    Append(value);
    return true;
}

// ---------------------------------------------------------------- TQRDRecordIDArray

TQRDRecordIDArray::TQRDRecordIDArray(int32_t Size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : AllocBy(DefaultAllocBy), deAllocBy(DefaultAllocBy), MaxAllocBy(MaximumAllocBy) {
    if (Size > 0) {
        ResizeStorage(Items, Size);
        AllocItemCount = Size;
        ItemCount = Size;
    }
}

void TQRDRecordIDArray::SetSize(int32_t newSize) {
    GrowthState<TQRDRecordID, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.SetSize(
        newSize);
}

void TQRDRecordIDArray::Realloc(int32_t NewItemCount, int32_t NewAllocItemCount) {
    GrowthState<TQRDRecordID, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Realloc(
        NewItemCount, NewAllocItemCount);
}

void TQRDRecordIDArray::Assign(const TQRDRecordIDArray& v) {
    if (&v == this)
        return;
    GrowthState<TQRDRecordID, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Assign(
        v.Items, v.ItemCount);
}

// Sorted is left as it is, so appending out of order obliges the caller to clear it or call Sort
// before a search.
void TQRDRecordIDArray::Append(const TQRDRecordID& value) {
    GrowthState<TQRDRecordID, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Append(
        value);
}

void TQRDRecordIDArray::Insert(int32_t ItemNo, const TQRDRecordID& value) {
    GrowthState<TQRDRecordID, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Insert(
        ItemNo, value);
}

void TQRDRecordIDArray::Delete(int32_t ItemNo) {
    GrowthState<TQRDRecordID, int32_t>{Items, ItemCount, AllocItemCount, AllocBy, deAllocBy, MaxAllocBy}.Delete(
        ItemNo);
}

int32_t TQRDRecordIDArray::CompareRecordID(const TQRDRecordID& RecordID1, const TQRDRecordID& RecordID2) const {
    // InMemory is tested first and wins when both flags are set. The flags must not change between
    // Sort and a search, as the binary search needs the order the sort used.
    if (InMemory)
        return CompareValues(RecordID1.PageNo, RecordID2.PageNo);
    if (Temporary)
        return CompareValues(TemporaryKey(RecordID1), TemporaryKey(RecordID2));
    const int32_t byPage = CompareValues(RecordID1.PageNo, RecordID2.PageNo);
    return byPage != 0 ? byPage : CompareValues(RecordID1.PageItemNo, RecordID2.PageItemNo);
}

void TQRDRecordIDArray::QuickSort(int32_t iLo, int32_t iHi) {
    int32_t lo = iLo;
    int32_t hi = iHi;
    // A copy, because the swaps below may move the pivot item. For pages 3, 1, 2 in page order the
    // pivot is 1: hi stops at index 1, the swap gives 1, 3, 2, and lo = 1, hi = 0 leave only
    // indexes 1 to 2 to sort.
    const TQRDRecordID pivot = Items[static_cast<size_t>((iLo + iHi) / 2)];
    do {
        while (lo < iHi && CompareRecordID(Items[lo], pivot) < 0)
            ++lo;
        while (hi > 0 && CompareRecordID(Items[hi], pivot) > 0)
            --hi;
        if (lo <= hi) {
            std::swap(Items[lo], Items[hi]);
            ++lo;
            --hi;
        }
    } while (lo <= hi);
    // A partition that leaves the upper bound in place would never end.
    if (hi == iHi)
        RaiseQRDError(11329, MsgSortingError, {hi, lo, iHi, iLo, ItemCount});
    if (iLo < hi)
        QuickSort(iLo, hi);
    if (lo < iHi)
        QuickSort(lo, iHi);
}

void TQRDRecordIDArray::Sort() {
    // Fewer than two items must not reach QuickSort, which reads a pivot at once. Sorted is set
    // last, so an error raised while sorting leaves it unchanged.
    if (ItemCount >= 2)
        QuickSort(0, ItemCount - 1);
    Sorted = true;
}

int32_t TQRDRecordIDArray::FindRecordByID(const TQRDRecordID& RecordID) const {
    // The binary search returns whichever equal item it meets, the linear one the first. Its
    // equality is CompareRecordID's, so with InMemory the PageNo alone decides, while the linear
    // search wants both parts to match.
    if (Sorted && ItemCount > 10) {
        int32_t lo = 0;
        int32_t hi = ItemCount - 1;
        while (lo <= hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            const int32_t c = CompareRecordID(Items[mid], RecordID);
            if (c == 0)
                return mid;
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return -1;
    }
    for (int32_t i = 0; i < ItemCount; ++i)
        if (Items[i].PageNo == RecordID.PageNo && Items[i].PageItemNo == RecordID.PageItemNo)
            return i;
    return -1;
}

}  // namespace qrd
