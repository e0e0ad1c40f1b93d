#pragma once
// Which numbered slots of a growing store of fixed-size blocks are taken (for both
// engines' temporary files of parked page images). A slot given back is handed out
// again, the last one given back first, before the store grows by a slot.

#include <bit>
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
            TakeNew(1);
        } else {
            FFree.pop_back();
            Mark(slot);
        }
        return slot;
    }

    // Marks Count new slots at the end taken and answers the first of them; the slots
    // given back stay free (a store that writes them in one transfer with the file's end).
    int32_t TakeNew(int32_t Count) {
        const int32_t first = FCount;
        FCount += Count;
        Reserve(FCount);
        for (int32_t slot = first; slot < FCount; ++slot) Mark(slot);
        return first;
    }

    // Makes room for Count slots in all, so that TakeNew up to there and TakeGivenBack
    // allocate nothing (a store that takes its slots once their bytes are written).
    void Reserve(int32_t Count) {
        const size_t words = (static_cast<size_t>(Count) + 63) / 64;
        if (words > FTaken.size()) FTaken.resize(words, 0);
    }

    // Marks the given-back slots among Slots taken; any other number is ignored. The
    // other given-back slots keep their order for Next.
    void TakeGivenBack(const int32_t* Slots, int32_t Count) {
        bool any = false;
        for (int32_t i = 0; i < Count; ++i) {
            const int32_t slot = Slots[i];
            if (slot < 0 || slot >= FCount || IsTaken(slot)) continue;
            Mark(slot);
            any = true;
        }
        if (any) std::erase_if(FFree, [&](int32_t Slot) { return IsTaken(Slot); });
    }

    bool IsTaken(int32_t Slot) const {
        return Slot >= 0 && Slot < FCount && (FTaken[static_cast<size_t>(Slot) / 64] >> (Slot % 64) & 1) != 0;
    }

    // Gives a taken slot back; any other number is ignored.
    void Release(int32_t Slot) {
        if (!IsTaken(Slot)) return;
        FTaken[static_cast<size_t>(Slot) / 64] &= ~(uint64_t{1} << (Slot % 64));
        FFree.push_back(Slot);
    }

    // Visit(First, Length) for each run of given-back slots that follow one another, in
    // slot order.
    template <class TVisit>
    void ForEachGivenBackRun(TVisit&& Visit) const {
        for (int32_t slot = NextWith(0, false); slot < FCount;) {
            const int32_t end = NextWith(slot, true);
            Visit(slot, end - slot);
            slot = end < FCount ? NextWith(end, false) : FCount;
        }
    }

    // The slots the store holds, taken or not.
    int32_t Count() const { return FCount; }
    int32_t InUse() const { return FCount - static_cast<int32_t>(FFree.size()); }
    int32_t GivenBack() const { return static_cast<int32_t>(FFree.size()); }
    // The slots given back and not taken again, the last given back last.
    const std::vector<int32_t>& GivenBackSlots() const { return FFree; }

private:
    void Mark(int32_t Slot) { FTaken[static_cast<size_t>(Slot) / 64] |= uint64_t{1} << (Slot % 64); }

    // The first slot from Slot on that is taken (Taken) or not, FCount when none is.
    int32_t NextWith(int32_t Slot, bool Taken) const {
        size_t word = static_cast<size_t>(Slot) / 64;
        if (word >= FTaken.size()) return FCount;
        uint64_t bits = (Taken ? FTaken[word] : ~FTaken[word]) & (~uint64_t{0} << (Slot % 64));
        while (bits == 0) {
            if (++word >= FTaken.size()) return FCount;
            bits = Taken ? FTaken[word] : ~FTaken[word];
        }
        const int64_t found = static_cast<int64_t>(word * 64) + std::countr_zero(bits);
        return found < FCount ? static_cast<int32_t>(found) : FCount;
    }

    int32_t FCount = 0;
    std::vector<int32_t> FFree;
    // Bit Slot % 64 of word Slot / 64: taken; the bits from FCount on are clear.
    std::vector<uint64_t> FTaken;
};

}  // namespace common
