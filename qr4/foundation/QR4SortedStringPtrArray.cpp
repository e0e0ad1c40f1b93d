/*
 * Keeps untyped pointers in a vector at positions the caller chooses; nothing here compares or
 * sorts them, and removal does not free what they point to. Indexes are checked by assert alone,
 * which NDEBUG removes, so callers must pass valid ones.
 */
#include "qr4/foundation/QR4SortedStringPtrArray.h"

#include <cassert>

namespace qr4 {

int32_t TQR4SortedStringPtrArray::Add(void* Item) {
    FItems.push_back(Item);
    return Count() - 1;
}

void TQR4SortedStringPtrArray::Insert(int32_t Index, void* Item) {
    assert(Index >= 0 && Index <= Count());
    FItems.insert(FItems.begin() + Index, Item);
}

void TQR4SortedStringPtrArray::Delete(int32_t Index) {
    assert(Index >= 0 && Index < Count());
    FItems.erase(FItems.begin() + Index);
}

void TQR4SortedStringPtrArray::Move(int32_t CurIndex, int32_t NewIndex) {
    assert(CurIndex >= 0 && CurIndex < Count() && NewIndex >= 0 && NewIndex < Count());
    if (CurIndex == NewIndex) return;
    void* item = FItems[CurIndex];
    FItems.erase(FItems.begin() + CurIndex);
    // NewIndex is the final position, counted after the removal: moving 0 to 2 in A B C D gives B
    // C A D.
    FItems.insert(FItems.begin() + NewIndex, item);
}

void* TQR4SortedStringPtrArray::Get(int32_t Index) const {
    assert(Index >= 0 && Index < Count());
    return FItems[Index];
}

void TQR4SortedStringPtrArray::Put(int32_t Index, void* Item) {
    assert(Index >= 0 && Index < Count());
    FItems[Index] = Item;
}

}  // namespace qr4
