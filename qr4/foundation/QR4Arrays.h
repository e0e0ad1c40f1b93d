#pragma once
// Growable arrays of Int32, Int64 and record ids. All share one growth policy (see
// PlanGrowth): the growth step doubles before each growth up to MaxAllocBy, and the
// storage shrinks only when more than the likewise doubling shrink step would lie idle.
// The storage always holds exactly AllocItemCount items. Item numbers are not checked
// against the bounds (assertions only): callers pass valid ones.

#include <cstdint>

#include "qr4/foundation/QR4ItemBlock.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

// What the three arrays share: T is the item, N the count type.
template <class T, class N>
class TQR4GrowableArray {
public:
    TQR4GrowableArray(N Size, int32_t DefaultAllocBy, int32_t MaximumAllocBy);
    virtual ~TQR4GrowableArray() = default;
    TQR4GrowableArray(const TQR4GrowableArray&) = delete;
    TQR4GrowableArray& operator=(const TQR4GrowableArray&) = delete;

    void SetSize(N NewSize);
    // Same count and items as Source.
    void Assign(const TQR4GrowableArray& Source);
    void Append(const T& Value);
    // An ItemNo at or beyond the last index appends; else later items move up.
    void Insert(N ItemNo, const T& Value);
    // Later items move down one place.
    void Delete(N ItemNo);

    TQR4ItemBlock<T> Items;
    N ItemCount = 0;
    int32_t AllocBy;
    int32_t deAllocBy;
    int32_t MaxAllocBy;
    N AllocItemCount = 0;
};

// The Int32 and Int64 arrays add value operations.
template <class T>
class TQR4NumberArray : public TQR4GrowableArray<T, T> {
public:
    using TQR4GrowableArray<T, T>::TQR4GrowableArray;

    // Deletes the first equal item, if any.
    void Remove(T Value);
    // First index of Value, or -1 (linear).
    T IndexOf(T Value) const;
    bool IsValueExists(T Value) const { return IndexOf(Value) >= 0; }
    // Appends unless present; true when it appended.
    bool Add(T Value);
    // Takes the item out of itemNo and puts it in at newItemNo, so that it ends at newItemNo.
    void MoveTo(T itemNo, T newItemNo);
    // Copies Count items from index Start into the beginning of Dest; nothing when empty.
    void CopyTo(T* Dest, T Start, T Count) const;
};

extern template class TQR4GrowableArray<int32_t, int32_t>;
extern template class TQR4GrowableArray<int64_t, int64_t>;
extern template class TQR4GrowableArray<TQR4RecordID, int32_t>;
extern template class TQR4NumberArray<int32_t>;
extern template class TQR4NumberArray<int64_t>;

class TQR4IntegerArray : public TQR4NumberArray<int32_t> {
public:
    using TQR4NumberArray<int32_t>::TQR4NumberArray;
};

class TQR4Int64Array : public TQR4NumberArray<int64_t> {
public:
    using TQR4NumberArray<int64_t>::TQR4NumberArray;
};

class TQR4RecordIDArray : public TQR4GrowableArray<TQR4RecordID, int32_t> {
public:
    // Sorted is true after construction.
    TQR4RecordIDArray(int32_t Size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
        : TQR4GrowableArray(Size, DefaultAllocBy, MaximumAllocBy) {}

    // -1, 0 or 1 in the array's order: InMemory by PageNo alone (signed); else Temporary
    // by the six stored bytes read as one unsigned 48-bit little-endian number (PageItemNo
    // first, then PageNo as unsigned); else PageNo (signed), then PageItemNo.
    int32_t CompareRecordID(const TQR4RecordID& RecordID1, const TQR4RecordID& RecordID2) const;
    // Orders the items by CompareRecordID and sets Sorted.
    void Sort();
    // Sorted with more than 10 items: a binary search by CompareRecordID; otherwise the
    // first item with equal PageNo and PageItemNo. -1 when not found.
    int32_t FindRecordByID(const TQR4RecordID& RecordID) const;

    bool Sorted = true;
    bool InMemory = false;
    bool Temporary = false;
    TQR4RecordID MaxRecordID;
};

}  // namespace qr4
