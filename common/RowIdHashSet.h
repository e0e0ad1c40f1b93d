#pragma once
// The rows kept so far by a duplicate test, for both engines: per row its 32-bit hash
// and the id under which the engine can read the row back (a record id), nothing else.
// The values themselves stay where the engine keeps the rows (a table that may go to
// disk); on an equal hash the caller reads the row back and compares.
//
// Open addressing with linear probing in one block of the engine's memory (TBlockSource,
// whose allocation may raise: a failed growth leaves the set as it was). The block starts
// small and doubles when three quarters are taken, so the memory follows the rows kept,
// never an estimate of them; a look-up costs O(1) on average.

#include <cstdint>
#include <cstring>

#include "common/GroupStore.h"

namespace common {

class TRowIdHashSet {
public:
    explicit TRowIdHashSet(TBlockSource Memory) : FMemory(Memory) {}
    ~TRowIdHashSet() { Free(); }
    TRowIdHashSet(const TRowIdHashSet&) = delete;
    TRowIdHashSet& operator=(const TRowIdHashSet&) = delete;

    // Ids below 2^63.
    static constexpr uint64_t MaxRowId = (uint64_t{1} << 63) - 1;

    int64_t Count() const { return FCount; }
    // The bytes of the block held (0 while empty).
    int64_t BytesHeld() const { return FCapacity * static_cast<int64_t>(sizeof(TSlot)); }

    // Calls SameRow(id) for the kept rows of this hash until one answers true.
    template <class SameRowFn>
    bool Find(uint32_t Hash, SameRowFn&& SameRow) const {
        if (FCount == 0) return false;
        for (int64_t i = Home(Hash, FMask);; i = (i + 1) & FMask) {
            const TSlot& slot = FSlots[i];
            if (!slot.Used()) return false;
            if (slot.Hash == Hash && SameRow(slot.Id())) return true;
        }
    }

    // Keeps RowId under Hash (a row equal to a kept one is the caller's to refuse).
    void Add(uint32_t Hash, uint64_t RowId) {
        if ((FCount + 1) * 4 > FCapacity * 3) Grow();
        Place(FSlots, FMask, Hash, RowId);
        ++FCount;
    }

    void Free() {
        if (FSlots != nullptr) FMemory.Free(FSlots);
        FSlots = nullptr;
        FCapacity = 0;
        FMask = 0;
        FCount = 0;
    }

private:
    // 12 bytes: the hash and the id with its top bit marking a taken slot.
    struct TSlot {
        uint32_t Hash;
        uint32_t Low;
        uint32_t High;
        bool Used() const { return (High & 0x80000000u) != 0; }
        uint64_t Id() const { return (static_cast<uint64_t>(High & 0x7FFFFFFFu) << 32) | Low; }
    };
    static constexpr int64_t InitialCapacity = 64;

    // The hash's bits mixed, so that hashes differing in their high bits only spread.
    static int64_t Home(uint32_t Hash, int64_t Mask) {
        uint32_t h = Hash;
        h ^= h >> 16;
        h *= 0x7FEB352Du;
        h ^= h >> 15;
        h *= 0x846CA68Bu;
        h ^= h >> 16;
        return static_cast<int64_t>(h) & Mask;
    }

    static void Place(TSlot* Slots, int64_t Mask, uint32_t Hash, uint64_t RowId) {
        int64_t i = Home(Hash, Mask);
        while (Slots[i].Used()) i = (i + 1) & Mask;
        Slots[i].Hash = Hash;
        Slots[i].Low = static_cast<uint32_t>(RowId);
        Slots[i].High = static_cast<uint32_t>(RowId >> 32) | 0x80000000u;
    }

    void Grow() {
        const int64_t capacity = FCapacity == 0 ? InitialCapacity : FCapacity * 2;
        auto* slots = static_cast<TSlot*>(FMemory.Get(capacity * static_cast<int64_t>(sizeof(TSlot))));
        std::memset(slots, 0, static_cast<size_t>(capacity) * sizeof(TSlot));
        for (int64_t i = 0; i < FCapacity; ++i)
            if (FSlots[i].Used()) Place(slots, capacity - 1, FSlots[i].Hash, FSlots[i].Id());
        if (FSlots != nullptr) FMemory.Free(FSlots);
        FSlots = slots;
        FCapacity = capacity;
        FMask = capacity - 1;
    }

    TBlockSource FMemory;
    TSlot* FSlots = nullptr;
    int64_t FCapacity = 0;
    int64_t FMask = 0;
    int64_t FCount = 0;
};

}  // namespace common
