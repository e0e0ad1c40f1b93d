/*
 * Indexes rows by integer keys in a hash table with open addressing. Add appends keys and values,
 * Seal builds the slots and links rows of equal key through FNext, and Find returns the first row
 * of a key.
 */
#include "qr4/query/QR4JoinRowTable.h"


namespace qr4 {

namespace {

// Keys are a few numbers: compared in place rather than through a memory comparison call.
bool SameKey(const int64_t* A, const int64_t* B, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i)
        if (A[i] != B[i]) return false;
    return true;
}

}  // namespace

bool TQR4JoinRowTable::SameKeyAs(const int64_t* Key, int64_t Row) const { return SameKey(Key, KeyOf(Row), FKeyCount); }

void TQR4JoinRowTable::Add(const int64_t* Key, TValues& Values) {
    FKeys.insert(FKeys.end(), Key, Key + FKeyCount);
    // Values must hold exactly FFieldCount entries, because Value computes a position as row times
    // FFieldCount.
    for (auto& value : Values) {
        FValues.push_back(std::move(value));
        value = std::make_unique<TQR4Variant>(bftUnknown);
    }
    FNext.push_back(-1);
}

uint64_t TQR4JoinRowTable::Home(const int64_t* Key) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int32_t i = 0; i < FKeyCount; ++i) {
        h ^= static_cast<uint64_t>(Key[i]) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    return h & FMask;
}

void TQR4JoinRowTable::Seal() {
    // A power of two lets FMask replace a division, and twice the row count guarantees empty slots
    // that end a probe: 20 rows get 64 slots.
    uint64_t capacity = 16;
    while (capacity < static_cast<uint64_t>(RowCount()) * 2) capacity *= 2;
    FSlots.assign(capacity, TSlot{});
    FMask = capacity - 1;
    // The last row of each slot's key while the chains are made, in the order added.
    std::vector<int64_t> last(capacity, -1);
    for (int64_t row = 0; row < RowCount(); ++row) {
        const int64_t* key = KeyOf(row);
        for (uint64_t i = Home(key);; i = (i + 1) & FMask) {
            if (FSlots[i].Row < 0) {
                FSlots[i] = TSlot{row, key[0]};
                last[i] = row;
                break;
            }
            // For keys 7, 9, 7 the slot of 7 keeps row 0, and FNext[0] becomes 2.
            if (Matches(FSlots[i], key)) {
                FNext[static_cast<size_t>(last[i])] = row;
                last[i] = row;
                break;
            }
        }
    }
}

int64_t TQR4JoinRowTable::Find(const int64_t* Key) const {
    // Before Seal there are no slots to probe.
    if (FSlots.empty()) return -1;
    for (uint64_t i = Home(Key);; i = (i + 1) & FMask) {
        const TSlot& slot = FSlots[i];
        if (slot.Row < 0) return -1;
        if (Matches(slot, Key)) return slot.Row;
    }
}

}  // namespace qr4
