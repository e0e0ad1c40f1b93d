/*
 * Growable arrays whose size changes all run through SetSize, which asks PlanGrowth for the new
 * capacity and steps, resizes the block and then stores the count. Append, Insert and Delete
 * combine that call with raw memory moves, so items must be trivially copyable. The number arrays
 * build value lookups on top, while the record id array adds a mode-dependent order that both
 * sorting and binary search use.
 */
#include "qr4/foundation/QR4Arrays.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace qr4 {

// Pure calculation of capacity and steps. With capacity 10, AllocBy 10 and a maximum of 100, size
// 11 doubles the step to 20 and gives capacity 30, while size 50 exceeds 30 and is allocated
// exactly.
TQR4GrowthResult PlanGrowth(int64_t ItemCount, int64_t AllocItemCount, int64_t NewSize, int64_t AllocBy,
                            int64_t deAllocBy, int64_t MaxAllocBy) noexcept {
    // Size 0 drops the whole capacity but keeps both steps as they have grown.
    if (NewSize == 0) return {0, AllocBy, deAllocBy};
    if (NewSize > AllocItemCount) {
        AllocBy = std::min(2 * AllocBy, MaxAllocBy);
        AllocItemCount = NewSize < AllocItemCount + AllocBy ? AllocItemCount + AllocBy : NewSize;
    } else if (NewSize < ItemCount && AllocItemCount - NewSize > deAllocBy) {
        // Capacity 30 with a shrink step of 10: going from 25 items to 19 leaves 11 idle, so
        // capacity becomes 19 and the step 20; going to 20 leaves just 10 and changes nothing.
        deAllocBy = std::min(2 * deAllocBy, MaxAllocBy);
        AllocItemCount = NewSize;
    }
    return {AllocItemCount, AllocBy, deAllocBy};
}

// ---------------------------------------------------------------------------------------
// TQR4GrowableArray

template <class T, class N>
TQR4GrowableArray<T, N>::TQR4GrowableArray(N Size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : AllocBy(DefaultAllocBy), deAllocBy(DefaultAllocBy), MaxAllocBy(MaximumAllocBy) {
    SetSize(Size);
}

template <class T, class N>
void TQR4GrowableArray<T, N>::SetSize(N NewSize) {
    assert(NewSize >= 0);
    const TQR4GrowthResult plan = PlanGrowth(ItemCount, AllocItemCount, NewSize, AllocBy, deAllocBy, MaxAllocBy);
    Items.Resize(plan.AllocItemCount);
    AllocItemCount = static_cast<N>(plan.AllocItemCount);
    AllocBy = static_cast<int32_t>(plan.AllocBy);
    deAllocBy = static_cast<int32_t>(plan.deAllocBy);
    // Set last because PlanGrowth needs the old count to tell shrinking from growing.
    ItemCount = NewSize;
}

template <class T, class N>
void TQR4GrowableArray<T, N>::Assign(const TQR4GrowableArray& Source) {
    // Copying onto itself would hand memcpy overlapping ranges.
    if (&Source == this) return;
    SetSize(Source.ItemCount);
    if (ItemCount > 0)
        std::memcpy(Items.Data(), Source.Items.Data(), static_cast<size_t>(ItemCount) * sizeof(T));
}

template <class T, class N>
void TQR4GrowableArray<T, N>::Append(const T& Value) {
    const T copy = Value;  // Value may live in the storage that SetSize moves
    SetSize(ItemCount + 1);
    Items[ItemCount - 1] = copy;
}

template <class T, class N>
void TQR4GrowableArray<T, N>::Insert(N ItemNo, const T& Value) {
    assert(ItemNo >= 0);
    const T copy = Value;
    SetSize(ItemCount + 1);
    // ItemCount already includes the new slot: with five items before the call, index 5 appends,
    // while index 4 still shifts the last item up.
    if (ItemNo >= ItemCount - 1) {
        Items[ItemCount - 1] = copy;
        return;
    }
    std::memmove(Items.Data() + ItemNo + 1, Items.Data() + ItemNo,
                 static_cast<size_t>(ItemCount - 1 - ItemNo) * sizeof(T));
    Items[ItemNo] = copy;
}

template <class T, class N>
void TQR4GrowableArray<T, N>::Delete(N ItemNo) {
    assert(ItemNo >= 0 && ItemNo < ItemCount);
    // The tail moves down before SetSize, which may cut the storage to the new count.
    std::memmove(Items.Data() + ItemNo, Items.Data() + ItemNo + 1,
                 static_cast<size_t>(ItemCount - 1 - ItemNo) * sizeof(T));
    SetSize(ItemCount - 1);
}

// ---------------------------------------------------------------------------------------
// TQR4NumberArray

template <class T>
T TQR4NumberArray<T>::IndexOf(T Value) const {
    for (T i = 0; i < this->ItemCount; ++i)
        if (this->Items[i] == Value) return i;
    return -1;
}

template <class T>
void TQR4NumberArray<T>::Remove(T Value) {
    const T index = IndexOf(Value);
    if (index >= 0) this->Delete(index);
}

template <class T>
bool TQR4NumberArray<T>::Add(T Value) {
    if (IndexOf(Value) >= 0) return false;
    this->Append(Value);
    return true;
}

template <class T>
void TQR4NumberArray<T>::MoveTo(T itemNo, T newItemNo) {
    assert(itemNo >= 0 && itemNo < this->ItemCount && newItemNo >= 0 && newItemNo < this->ItemCount);
    if (itemNo == newItemNo) return;
    T* data = this->Items.Data();
    // Saved first, since the shift overwrites its slot: moving index 1 to 3 in a, b, c, d gives a,
    // c, d, b.
    const T value = data[itemNo];
    if (itemNo < newItemNo)
        std::memmove(data + itemNo, data + itemNo + 1, static_cast<size_t>(newItemNo - itemNo) * sizeof(T));
    else
        std::memmove(data + newItemNo + 1, data + newItemNo, static_cast<size_t>(itemNo - newItemNo) * sizeof(T));
    data[newItemNo] = value;
}

template <class T>
void TQR4NumberArray<T>::CopyTo(T* Dest, T Start, T Count) const {
    // Tested before the assertion, so an empty array accepts any Start and leaves Dest untouched.
    if (this->ItemCount == 0 || Count <= 0) return;
    assert(Start >= 0 && Start + Count <= this->ItemCount);
    std::memcpy(Dest, this->Items.Data() + Start, static_cast<size_t>(Count) * sizeof(T));
}

// The template bodies live here and the header declares these instantiations extern, so a new item
// type needs a line in both places.
template class TQR4GrowableArray<int32_t, int32_t>;
template class TQR4GrowableArray<int64_t, int64_t>;
template class TQR4GrowableArray<TQR4RecordID, int32_t>;
template class TQR4NumberArray<int32_t>;
template class TQR4NumberArray<int64_t>;

// ---------------------------------------------------------------------------------------
// TQR4RecordIDArray

namespace {

uint64_t As48Bit(const TQR4RecordID& id) {
    return uint64_t{id.PageItemNo} << 32 | uint64_t{static_cast<uint32_t>(id.PageNo)};
}

// Compares instead of subtracting, which could overflow or wrap.
template <class V>
int32_t Sign(V a, V b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

int32_t TQR4RecordIDArray::CompareRecordID(const TQR4RecordID& RecordID1, const TQR4RecordID& RecordID2) const {
    if (InMemory) return Sign(RecordID1.PageNo, RecordID2.PageNo);
    // Here PageItemNo outranks PageNo: page 5 item 1 sorts before page 3 item 2, the reverse of
    // the order below. A negative PageNo counts as a large unsigned value.
    if (Temporary) return Sign(As48Bit(RecordID1), As48Bit(RecordID2));
    const int32_t byPage = Sign(RecordID1.PageNo, RecordID2.PageNo);
    return byPage != 0 ? byPage : Sign(RecordID1.PageItemNo, RecordID2.PageItemNo);
}

void TQR4RecordIDArray::Sort() {
    if (ItemCount > 1) {
        TQR4RecordID* data = Items.Data();
        std::sort(data, data + ItemCount, [this](const TQR4RecordID& a, const TQR4RecordID& b) {
            return CompareRecordID(a, b) < 0;
        });
    }
    Sorted = true;
}

// The binary search relies on Sorted being true for the current InMemory and Temporary settings;
// adding items does not update the flag. Among equal ids it returns the lowest index. With
// InMemory it matches on PageNo alone, whereas the scan compares both fields.
int32_t TQR4RecordIDArray::FindRecordByID(const TQR4RecordID& RecordID) const {
    const TQR4RecordID* data = Items.Data();
    if (Sorted && ItemCount > 10) {
        const TQR4RecordID* found = std::lower_bound(
            data, data + ItemCount, RecordID,
            [this](const TQR4RecordID& a, const TQR4RecordID& b) { return CompareRecordID(a, b) < 0; });
        if (found != data + ItemCount && CompareRecordID(*found, RecordID) == 0)
            return static_cast<int32_t>(found - data);
        return -1;
    }
    for (int32_t i = 0; i < ItemCount; ++i)
        if (data[i].PageNo == RecordID.PageNo && data[i].PageItemNo == RecordID.PageItemNo) return i;
    return -1;
}

}  // namespace qr4
