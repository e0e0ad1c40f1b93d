#pragma once
// The engine's pointer lists. TQRDList has virtual operations (descendants such as the
// client's thread list add a lock) and the shared capacity policy; it does not own its
// items. TQRDSortedStringPtrArray is a plain pointer list for definitions and named
// objects.

#include <cstdint>
#include <vector>

namespace qrd {

class TQRDList {
public:
    // Steps set, count 0, capacity `size`. The constructor and the destructor use this
    // class's own SetCount/SetCapacity (a descendant's overrides are not yet or no
    // longer in place there).
    TQRDList(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy);
    virtual ~TQRDList();
    TQRDList(const TQRDList&) = delete;
    TQRDList& operator=(const TQRDList&) = delete;

    // 0 clears the list; a value above the capacity first raises the capacity to it.
    // A negative value: 11613.
    virtual void SetCount(int32_t Value);
    // 11613 for a negative value (and for a value that would cut off items in use).
    virtual void SetCapacity(int32_t Value);
    virtual void Clear();
    // First equal pointer, or -1.
    virtual int32_t IndexOf(void* Item);
    // Stores the item at the end; returns its index.
    virtual int32_t Add(void* Item);
    // Deletes the first equal pointer; returns its former index, or -1.
    virtual int32_t Remove(void* Item);
    // 11612 outside 0 .. Count - 1.
    virtual void Delete(int32_t Index);

    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return FCapacity; }
    // Items[Index]: 11611 on reading, 11610 on writing outside 0 .. Count - 1.
    void* GetItem(int32_t Index) const;
    void SetItem(int32_t Index, void* Item);

protected:
    std::vector<void*> FItems;
    int32_t FCount = 0;
    int32_t FCapacity = 0;
    int32_t FDeAllocBy;
    int32_t FAllocBy;
    int32_t FMaxAllocBy;
};

// A plain list of pointers (not owned).
class TQRDSortedStringPtrArray {
public:
    TQRDSortedStringPtrArray() = default;
    virtual ~TQRDSortedStringPtrArray() = default;
    TQRDSortedStringPtrArray(const TQRDSortedStringPtrArray&) = delete;
    TQRDSortedStringPtrArray& operator=(const TQRDSortedStringPtrArray&) = delete;

    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // Index outside 0 .. Count - 1: 11611 on reading, 11610 on writing.
    void* GetItem(int32_t Index) const;
    void SetItem(int32_t Index, void* Item);
    int32_t Add(void* Item);
    // Index 0 .. Count; 11610 otherwise.
    void Insert(int32_t Index, void* Item);
    // 11612 outside 0 .. Count - 1.
    void Delete(int32_t Index);
    int32_t Remove(void* Item);
    int32_t IndexOf(void* Item) const;
    void Clear() { std::vector<void*>().swap(FItems); }

private:
    std::vector<void*> FItems;
};

}  // namespace qrd
