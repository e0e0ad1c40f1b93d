#pragma once
// Growable arrays of Int32, Int64 and record IDs.
//
// All three share one growth policy: the growth step (AllocBy) doubles up to MaxAllocBy
// each time the storage must grow; growing through Append/Insert never shrinks, only a
// direct SetSize to a smaller count cuts the storage (and doubles deAllocBy). The
// storage always holds exactly AllocItemCount items. The arrays do not check item
// numbers: callers keep them in range.

#include <cstdint>
#include <vector>

#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDIntegerArray {
public:
    TQRDIntegerArray(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy);
    virtual ~TQRDIntegerArray() = default;
    TQRDIntegerArray(const TQRDIntegerArray&) = delete;
    TQRDIntegerArray& operator=(const TQRDIntegerArray&) = delete;

    void SetSize(int32_t newSize);
    // Same count and items as v.
    void Assign(const TQRDIntegerArray& v);
    void Append(int32_t value);
    // An ItemNo at or beyond the count appends.
    void Insert(int32_t ItemNo, int32_t value);
    // Items behind ItemNo move down one place.
    void Delete(int32_t ItemNo);
    // Deletes the first equal item, if any.
    void Remove(int32_t value);
    void MoveTo(int32_t itemNo, int32_t newItemNo);
    // Copies Count items from StartItemNo into Dest (nothing when the array is empty).
    void CopyTo(int32_t* Dest, int32_t StartItemNo, int32_t Count) const;
    int32_t IndexOf(int32_t value) const;
    bool IsValueExists(int32_t value) const { return IndexOf(value) >= 0; }
    // Appends unless present; true when it appended.
    bool Add(int32_t value);

    std::vector<int32_t> Items;
    int32_t ItemCount = 0;
    int32_t AllocBy;
    int32_t deAllocBy;
    int32_t MaxAllocBy;
    int32_t AllocItemCount = 0;
};

class TQRDInt64Array {
public:
    TQRDInt64Array(int64_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy);
    virtual ~TQRDInt64Array() = default;
    TQRDInt64Array(const TQRDInt64Array&) = delete;
    TQRDInt64Array& operator=(const TQRDInt64Array&) = delete;

    void SetSize(int64_t newSize);
    // Sets the allocated count (reallocating), both steps to min(MaxAllocBy, that
    // count) and the count in use; for a whole array received at once.
    void Realloc(int64_t NewItemCount, int64_t NewAllocItemCount);
    void Assign(const TQRDInt64Array& v);
    void Append(int64_t value);
    void Insert(int64_t ItemNo, int64_t value);
    void Delete(int64_t ItemNo);
    void Remove(int64_t value);
    void MoveTo(int64_t itemNo, int64_t newItemNo);
    void CopyTo(int64_t* Dest, int64_t StartItemNo, int64_t Count) const;
    int64_t IndexOf(int64_t value) const;
    bool IsValueExists(int64_t value) const { return IndexOf(value) >= 0; }
    bool Add(int64_t value);

    std::vector<int64_t> Items;
    int64_t ItemCount = 0;
    int32_t AllocBy;
    int32_t deAllocBy;
    int32_t MaxAllocBy;
    int64_t AllocItemCount = 0;
};

class TQRDRecordIDArray {
public:
    // Sorted is true after construction.
    TQRDRecordIDArray(int32_t Size, int32_t DefaultAllocBy, int32_t MaximumAllocBy);
    virtual ~TQRDRecordIDArray() = default;
    TQRDRecordIDArray(const TQRDRecordIDArray&) = delete;
    TQRDRecordIDArray& operator=(const TQRDRecordIDArray&) = delete;

    void SetSize(int32_t newSize);
    void Realloc(int32_t NewItemCount, int32_t NewAllocItemCount);
    // Items only; the flags stay as they are.
    void Assign(const TQRDRecordIDArray& v);
    void Append(const TQRDRecordID& value);
    void Insert(int32_t ItemNo, const TQRDRecordID& value);
    void Delete(int32_t ItemNo);

    // -1, 0 or 1 in the array's order: InMemory by PageNo alone; Temporary by the six
    // bytes read as one unsigned 48-bit little-endian number; otherwise PageNo, then
    // PageItemNo.
    int32_t CompareRecordID(const TQRDRecordID& RecordID1, const TQRDRecordID& RecordID2) const;
    // Quicksort in the array's order; 11329 on a broken partition. Sets Sorted.
    void Sort();
    // Binary search when Sorted and more than 10 items, else a linear search for an
    // equal PageNo and PageItemNo. -1 when not found.
    int32_t FindRecordByID(const TQRDRecordID& RecordID) const;

    std::vector<TQRDRecordID> Items;
    int32_t ItemCount = 0;
    int32_t AllocBy;
    int32_t deAllocBy;
    int32_t MaxAllocBy;
    int32_t AllocItemCount = 0;
    bool Sorted = true;
    bool InMemory = false;
    bool Temporary = false;
    TQRDRecordID MaxRecordID{};

private:
    void QuickSort(int32_t iLo, int32_t iHi);
};

}  // namespace qrd
