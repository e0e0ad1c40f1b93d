#pragma once
// Which numbered slots of a growing store of fixed-size blocks are taken (for both
// engines' temporary files of parked page images). A slot given back is handed out
// again, the last one given back first, before the store grows by a slot.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

class TSlotRegistry {
public:
    // The slot the next Take hands out: the last one given back, else a new one at the end.
    int32_t Next() const { return FFree.empty() ? FCount : FFree.back(); }

    // Marks Next() taken and answers it; a store calls it once the slot's bytes are written,
    // so that a failed write leaves the slot free.
    int32_t Take() {
        const int32_t slot = Next();
        if (FFree.empty()) {
            FTaken.push_back(true);
            ++FCount;
        } else {
            FFree.pop_back();
            FTaken[static_cast<size_t>(slot)] = true;
        }
        return slot;
    }

    bool IsTaken(int32_t Slot) const { return Slot >= 0 && Slot < FCount && FTaken[static_cast<size_t>(Slot)]; }

    // Gives a taken slot back; any other number is ignored.
    void Release(int32_t Slot) {
        if (!IsTaken(Slot)) return;
        FTaken[static_cast<size_t>(Slot)] = false;
        FFree.push_back(Slot);
    }

    // The slots the store holds, taken or not.
    int32_t Count() const { return FCount; }
    int32_t InUse() const { return FCount - static_cast<int32_t>(FFree.size()); }

private:
    int32_t FCount = 0;
    std::vector<int32_t> FFree;
    std::vector<bool> FTaken;  // by slot
};

}  // namespace common
