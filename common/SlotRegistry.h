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

    // Marks Count new slots at the end taken and answers the first of them; the slots
    // given back stay free (a store that writes them in one transfer with the file's end).
    int32_t TakeNew(int32_t Count) {
        const int32_t first = FCount;
        FTaken.resize(FTaken.size() + static_cast<size_t>(Count), true);
        FCount += Count;
        return first;
    }

    // Marks the given-back slots among Slots taken; any other number is ignored. The
    // other given-back slots keep their order for Next.
    void TakeGivenBack(const int32_t* Slots, int32_t Count) {
        bool any = false;
        for (int32_t i = 0; i < Count; ++i) {
            const int32_t slot = Slots[i];
            if (slot < 0 || slot >= FCount || FTaken[static_cast<size_t>(slot)]) continue;
            FTaken[static_cast<size_t>(slot)] = true;
            any = true;
        }
        if (any) std::erase_if(FFree, [&](int32_t Slot) { return FTaken[static_cast<size_t>(Slot)]; });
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
    int32_t GivenBack() const { return static_cast<int32_t>(FFree.size()); }
    // The slots given back and not taken again, the last given back last.
    const std::vector<int32_t>& GivenBackSlots() const { return FFree; }

private:
    int32_t FCount = 0;
    std::vector<int32_t> FFree;
    std::vector<bool> FTaken;  // by slot
};

}  // namespace common
