/*
 * Implements two lists of untyped pointers, neither of which frees what its items point to.
 * TQRDList manages its own capacity: Add, Delete and SetCount go through SetCapacity, which grows
 * and shrinks in steps that double up to a maximum and keeps FItems as long as FCapacity.
 * TQRDSortedStringPtrArray leaves storage to its vector and keeps items where the caller puts
 * them.
 */
#include "qrd/foundation/QRDList.h"

#include <algorithm>

#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidIndex = 64619;     // "Invalid index %d, count = %d"
constexpr int32_t MsgInvalidCapacity = 64620;  // "Invalid capacity = $d"

int32_t DoubledStep(int32_t step, int32_t maxStep) {
    // Doubled in 64 bits, so a large step is capped by maxStep before it is narrowed again.
    return static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(step), maxStep));
}

void CheckIndex(int32_t Index, int32_t Count, int32_t code) {
    if (Index < 0 || Index >= Count)
        RaiseQRDError(code, MsgInvalidIndex, {Index, Count});
}

}  // namespace

// ---------------------------------------------------------------- TQRDList

TQRDList::TQRDList(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : FDeAllocBy(DefaultAllocBy), FAllocBy(DefaultAllocBy), FMaxAllocBy(MaximumAllocBy) {
    TQRDList::SetCount(0);
    TQRDList::SetCapacity(size);
}

TQRDList::~TQRDList() = default;

void TQRDList::SetCount(int32_t Value) {
    if (Value < 0)
        RaiseQRDError(11613, MsgInvalidCapacity, {Value});
    // A count of zero also gives the storage back, unlike any other lower count.
    if (Value == 0) {
        SetCapacity(0);
        return;
    }
    if (Value > FCapacity)
        SetCapacity(Value);
    // Slots taken into use start empty, never with a pointer left behind by Delete.
    if (Value > FCount)
        std::fill(FItems.begin() + FCount, FItems.begin() + Value, nullptr);
    // Lowering the count leaves the old pointers in the slots above it, which is why the fill
    // above is needed when the count rises again.
    FCount = Value;
}

// Value is a request, and the resulting capacity may be larger. Zero drops all items, while any
// other value below FCount raises.
void TQRDList::SetCapacity(int32_t Value) {
    if (Value < 0 || (Value > 0 && Value < FCount))
        RaiseQRDError(11613, MsgInvalidCapacity, {Value});
    if (Value == 0) {
        FCount = 0;
        FCapacity = 0;
        // Swapping with an empty vector releases the storage, which clear() need not do.
        std::vector<void*>().swap(FItems);
        return;
    }
    if (Value > FCapacity) {
        // The step doubles before it is used. From capacity 0 with step 4 and maximum 64, filling
        // by Add gives capacities 8, 24, 56, 120, then 64 more each time.
        FAllocBy = DoubledStep(FAllocBy, FMaxAllocBy);
        const int64_t grown = static_cast<int64_t>(FCapacity) + FAllocBy;
        FCapacity = grown >= Value ? static_cast<int32_t>(grown) : Value;
    } else if (FCapacity - Value > FDeAllocBy) {
        // Gives back one step, not all the slack, so the capacity stays above Value. Capacity 24
        // with step 4 and Value 19 becomes 20, and the next shrink needs more than 8 free slots.
        FCapacity -= FDeAllocBy;
        FDeAllocBy = DoubledStep(FDeAllocBy, FMaxAllocBy);
    }
    if (static_cast<size_t>(FCapacity) != FItems.size()) {
        std::vector<void*> resized(static_cast<size_t>(FCapacity), nullptr);
        std::copy_n(FItems.begin(), std::min(FItems.size(), resized.size()), resized.begin());
        FItems.swap(resized);
    }
}

void TQRDList::Clear() { SetCapacity(0); }

int32_t TQRDList::IndexOf(void* Item) {
    for (int32_t i = 0; i < FCount; ++i)
        if (FItems[static_cast<size_t>(i)] == Item)
            return i;
    return -1;
}

int32_t TQRDList::Add(void* Item) {
    if (FCount == FCapacity)
        SetCapacity(FCount + 1);
    FItems[static_cast<size_t>(FCount)] = Item;
    return FCount++;
}

// Removes the first match only and returns the index it had, or -1 when Item is absent.
int32_t TQRDList::Remove(void* Item) {
    const int32_t index = IndexOf(Item);
    if (index >= 0)
        Delete(index);
    return index;
}

void TQRDList::Delete(int32_t Index) {
    CheckIndex(Index, FCount, 11612);
    if (FCount == 1) {
        SetCapacity(0);
        return;
    }
    std::move(FItems.begin() + Index + 1, FItems.begin() + FCount, FItems.begin() + Index);
    // Lowered before SetCapacity, which would otherwise refuse a Value below FCount. At least one
    // item remains here, so the call cannot clear the list.
    --FCount;
    FItems[static_cast<size_t>(FCount)] = nullptr;
    SetCapacity(FCount);
}

void* TQRDList::GetItem(int32_t Index) const {
    CheckIndex(Index, FCount, 11611);
    return FItems[static_cast<size_t>(Index)];
}

void TQRDList::SetItem(int32_t Index, void* Item) {
    CheckIndex(Index, FCount, 11610);
    FItems[static_cast<size_t>(Index)] = Item;
}

// ---------------------------------------------------------------- TQRDSortedStringPtrArray

void* TQRDSortedStringPtrArray::GetItem(int32_t Index) const {
    CheckIndex(Index, Count(), 11611);
    return FItems[static_cast<size_t>(Index)];
}

void TQRDSortedStringPtrArray::SetItem(int32_t Index, void* Item) {
    CheckIndex(Index, Count(), 11610);
    FItems[static_cast<size_t>(Index)] = Item;
}

// Appends without comparing, so any ordering comes from the positions the caller passes to Insert.
int32_t TQRDSortedStringPtrArray::Add(void* Item) {
    FItems.push_back(Item);
    return Count() - 1;
}

void TQRDSortedStringPtrArray::Insert(int32_t Index, void* Item) {
    // Index may equal Count() here, which appends; CheckIndex would refuse it.
    if (Index < 0 || Index > Count())
        RaiseQRDError(11610, MsgInvalidIndex, {Index, Count()});
    FItems.insert(FItems.begin() + Index, Item);
}

void TQRDSortedStringPtrArray::Delete(int32_t Index) {
    CheckIndex(Index, Count(), 11612);
    FItems.erase(FItems.begin() + Index);
}

int32_t TQRDSortedStringPtrArray::Remove(void* Item) {
    const int32_t index = IndexOf(Item);
    if (index >= 0)
        Delete(index);
    return index;
}

int32_t TQRDSortedStringPtrArray::IndexOf(void* Item) const {
    const auto it = std::find(FItems.begin(), FItems.end(), Item);
    return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

}  // namespace qrd
