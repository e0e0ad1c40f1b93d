#pragma once
// The rows of one side of an equality join over integer columns, held in memory with
// their values and found by their key: the rows of one key in the order they were added.

#include <cstdint>
#include <memory>
#include <vector>

#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4JoinRowTable {
public:
    using TValues = std::vector<std::unique_ptr<TQR4Variant>>;

    // Rows of KeyCount key values and FieldCount values each.
    TQR4JoinRowTable(int32_t KeyCount, int32_t FieldCount) : FKeyCount(KeyCount), FFieldCount(FieldCount) {}

    // Adds a row (the values are taken over; the vector keeps FieldCount fresh values).
    void Add(const int64_t* Key, TValues& Values);
    // Makes the rows findable; no row is added after it.
    void Seal();
    // The first row of Key, -1 when none; the next row of the same key, -1 after its last.
    int64_t Find(const int64_t* Key) const;
    int64_t NextOfKey(int64_t Row) const { return FNext[static_cast<size_t>(Row)]; }
    const TQR4Variant& Value(int64_t Row, int32_t FieldNo) const {
        return *FValues[static_cast<size_t>(Row * FFieldCount + FieldNo)];
    }
    int64_t RowCount() const { return static_cast<int64_t>(FNext.size()); }

private:
    const int64_t* KeyOf(int64_t Row) const { return FKeys.data() + Row * FKeyCount; }
    uint64_t Home(const int64_t* Key) const;

    int32_t FKeyCount;
    int32_t FFieldCount;
    std::vector<int64_t> FKeys;
    TValues FValues;
    std::vector<int64_t> FNext;
    // Each slot holds the first row of one key (-1: empty) and the key's first value, so
    // that a probe reads the row's key only when that value matches (one cache line per
    // probe of a single-column key instead of two).
    struct TSlot {
        int64_t Row = -1;
        int64_t First = 0;
    };
    bool Matches(const TSlot& Slot, const int64_t* Key) const {
        return Slot.First == Key[0] && (FKeyCount == 1 || SameKeyAs(Key, Slot.Row));
    }
    bool SameKeyAs(const int64_t* Key, int64_t Row) const;
    std::vector<TSlot> FSlots;
    uint64_t FMask = 0;
};

}  // namespace qr4
