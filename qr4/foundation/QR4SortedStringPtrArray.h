#pragma once
// An ordered list of pointers, kept in the order items are added, inserted and moved
// (the name is historical: nothing sorts it). The list does not own what it points at.
// Indexes are checked by assertions only: callers pass valid ones.

#include <cstdint>
#include <vector>

namespace qr4 {

class TQR4SortedStringPtrArray {
public:
    // Appends; returns the new item's index.
    int32_t Add(void* Item);
    // Puts Item at Index (0 .. Count); later items move up.
    void Insert(int32_t Index, void* Item);
    // Later items move down.
    void Delete(int32_t Index);
    // Takes the item out of CurIndex and puts it in so that it ends at NewIndex.
    void Move(int32_t CurIndex, int32_t NewIndex);
    void* Get(int32_t Index) const;
    void Put(int32_t Index, void* Item);
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    void Clear() { FItems.clear(); }

    // Typed read of an item.
    template <class T>
    T* Item(int32_t Index) const {
        return static_cast<T*>(Get(Index));
    }

private:
    std::vector<void*> FItems;
};

}  // namespace qr4
