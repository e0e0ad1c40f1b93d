#pragma once
// A summary of one table PFS page's slots, kept in memory so that the search for a page
// with room skips whole blocks of slots. It holds a copy of the page's slot bytes and,
// per block of 32 slots and per page kind, bounds of the values in use: at most the
// smallest and at least the largest. A value that leaves the bounds' edge leaves them
// wider than the values until a search walks the whole block; a wider bound can only
// make a block searched.
// Every search first compares the page's slots up to its last one with the copy and
// rebuilds the summary when they differ, so the answer is always the slot-by-slot
// search's answer; a change this manager makes to one slot is copied in as it happens.
// Given the page's version, a search skips the comparison when the copy was checked
// against that version already, over the slots it searches (see TQR4PageVersion).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qr4/foundation/QR4Records.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

class TQR4TablePFSSummary {
public:
    // SlotCount: the slots of a table PFS page; their kinds start at byte 2 * SlotCount.
    explicit TQR4TablePFSSummary(int32_t SlotCount);
    // Wipes the copy of the page (pages of an enciphered database are secret).
    ~TQR4TablePFSSummary();
    TQR4TablePFSSummary(const TQR4TablePFSSummary&) = delete;
    TQR4TablePFSSummary& operator=(const TQR4TablePFSSummary&) = delete;

    // The first slot up to LastSlot whose page is of TablePageType and has room for Size
    // (row pages: value < Size; item pages: value >= Size; 0xFFFF is never a page).
    bool FindPageWithRoom(const uint8_t* Data, int32_t LastSlot, TQR4TablePageType TablePageType, uint16_t Size,
                          int32_t& Slot, uint16_t& Value) {
        return FindPageWithRoom(Data, TQR4PageVersion{}, LastSlot, TablePageType, Size, Slot, Value);
    }
    // The same for the page of that Version: when the copy was checked against this
    // version up to LastSlot already, the page is not compared again. Inline when that
    // holds and the slot answered last for the kind answers again (see FAnswered); the
    // rest through FindPageWithRoomInFull.
    bool FindPageWithRoom(const uint8_t* Data, const TQR4PageVersion& Version, int32_t LastSlot,
                          TQR4TablePageType TablePageType, uint16_t Size, int32_t& Slot, uint16_t& Value) {
        const int32_t last = std::min(LastSlot, FSlotCount - 1);
        if (last >= 0 && FBuilt && Version.Serial != 0 && Version == FVersion && last <= FCheckedLast) {
            // The bounds of every block up to the last one rule them all out at once: a
            // range whose pages are full is passed over here, search after search. Asked
            // first: no slot has room then, the answer kept included, so that answer's
            // check would refuse too.
            if (FBoundsBlocks[TablePageType] > last / BlockSize && !BoundsHaveRoom(FBounds, TablePageType, Size)) {
                ++FBoundsRefusals;
                return false;
            }
            const TAnswer& answered = FAnswered[TablePageType];
            const int32_t k = answered.Slot;
            if (k >= 0 && k <= last && AnswersAgain(answered, TablePageType, Size, Value)) {
                Slot = k;
                ++FLastAnswersReused;
                return true;
            }
        }
        return FindPageWithRoomInFull(Data, Version, LastSlot, TablePageType, Size, Slot, Value);
    }
    // Data's slot changed (its value or its kind): the copy and the block follow.
    void SlotChanged(const uint8_t* Data, int32_t Slot) { SlotChanged(Data, Slot, TQR4PageVersion{}, TQR4PageVersion{}); }
    // The same, where the page went from version Before to After by this change alone.
    // Inline while the slot's kinds byte stays as the copy has it (a page's value set),
    // the rest through SlotChangedWithKinds.
    void SlotChanged(const uint8_t* Data, int32_t Slot, const TQR4PageVersion& Before, const TQR4PageVersion& After) {
        // Only a change from the version the copy holds keeps it known.
        FVersion = Before.Serial != 0 && FVersion == Before ? After : TQR4PageVersion{};
        if (!FBuilt || Slot < 0 || Slot >= FSlotCount) return;
        const size_t kindByte = static_cast<size_t>(2 * FSlotCount + Slot / 4);
        if (FCopy[kindByte] != Data[kindByte]) return SlotChangedWithKinds(Data, Slot);
        uint8_t* value = FCopy.data() + 2 * Slot;
        value[0] = Data[2 * Slot];
        value[1] = Data[2 * Slot + 1];
        ValueCopied(Slot, (FCopy[kindByte] >> (2 * (Slot % 4))) & 3);
    }

    // For tests: how many searches the slot answered last for their kind answered again.
    int64_t LastAnswersReused() const { return FLastAnswersReused; }
    // For tests: how many searches the kept bounds of the whole page refused without a call.
    int64_t BoundsRefusals() const { return FBoundsRefusals; }

    static constexpr int32_t BlockSize = 32;

private:
    struct Block {
        uint16_t Min[4];  // 0xFFFF: no page of that kind
        int32_t Max[4];   // -1: no page of that kind
        // Per kind, the block's slots of that kind in the copy, a bit each (bit 0: its
        // first slot); they follow every change of the copy's kinds.
        uint32_t Slots[4];
    };

    static constexpr unsigned AllKinds = 0xF;

    // The slots of block Index of that kind in the copy, a bit each (bit 0: its first slot).
    uint32_t KindSlots(int32_t Index, int Kind) const { return FBlocks[static_cast<size_t>(Index)].Slots[Kind]; }
    // Sets the slot masks of block Index from the copy's kinds bytes, all of them or the
    // one that holds Slot.
    void GatherKindSlots(int32_t Index);
    void GatherKindSlots(int32_t Index, int32_t Slot);
    // Gathers the bounds of the kinds in Kinds (a bit per kind) of block Index from the copy.
    void RebuildBlock(int32_t Index, unsigned Kinds);
    // Sets a block's bounds of one kind, and what depends on them.
    void SetBlockBounds(int32_t Index, int Kind, uint16_t Low, int32_t High);
    // Makes the copy and the bounds match Data wherever slots up to LastSlot differ;
    // true when it copied the whole page.
    bool Refresh(const uint8_t* Data, int32_t LastSlot);
    bool FindPageWithRoomInFull(const uint8_t* Data, const TQR4PageVersion& Version, int32_t LastSlot,
                                TQR4TablePageType TablePageType, uint16_t Size, int32_t& Slot, uint16_t& Value);
    struct TAnswer;
    // Whether a block's (or blocks') bounds leave room for Size in a page of Kind (row
    // pages: a value below it; item pages: one of at least it).
    static bool BoundsHaveRoom(const Block& Bounds, int Kind, uint16_t Size) {
        return Kind == tptRowStart ? Bounds.Min[Kind] < Size : Bounds.Max[Kind] >= Size;
    }
    // Whether Answer's slot answers a search of Kind for Size in the copy (checked up to
    // it): the size is one the slots before it cannot hold either, and the slot is still
    // of the kind with room. Value: its value then.
    bool AnswersAgain(const TAnswer& Answer, int Kind, uint16_t Size, uint16_t& Value) const {
        const bool rows = Kind == tptRowStart;
        if (rows ? Size > Answer.Size : Size < Answer.Size) return false;
        const int32_t k = Answer.Slot;
        const auto value = static_cast<uint16_t>(FCopy[2 * k] | (FCopy[2 * k + 1] << 8));
        const int slotKind = (FCopy[2 * FSlotCount + k / 4] >> (2 * (k % 4))) & 3;
        if (slotKind != Kind || value == NoPageValue || (rows ? value >= Size : value < Size)) return false;
        Value = value;
        return true;
    }
    // SlotChanged where the slot's kinds byte in Data differs from the copy's.
    void SlotChangedWithKinds(const uint8_t* Data, int32_t Slot);
    // The copy took Slot's new value, of kind Kind in the copy: the answer kept for that
    // kind is forgotten when the slot lies before it, and the block's bounds of the kind
    // widen to the value.
    void ValueCopied(int32_t Slot, int Kind) {
        if (Slot < FAnswered[Kind].Slot) FAnswered[Kind].Slot = -1;
        const auto newValue = static_cast<uint16_t>(FCopy[2 * Slot] | (FCopy[2 * Slot + 1] << 8));
        const Block& block = FBlocks[static_cast<size_t>(Slot / BlockSize)];
        // The old value needs nothing: bounds may be wider than the values they cover, and
        // a search that walks the whole block narrows them. The new value can only widen
        // the bounds of its kind.
        if (newValue != NoPageValue && (newValue < block.Min[Kind] || int32_t{newValue} > block.Max[Kind]))
            SetBlockBounds(Slot / BlockSize, Kind, std::min(block.Min[Kind], newValue),
                           std::max(block.Max[Kind], int32_t{newValue}));
    }
    void ForgetAnswers() {
        for (TAnswer& answer : FAnswered) answer.Slot = -1;
    }

    int32_t FSlotCount;
    bool FBuilt = false;
    // The copy holds the bytes of the page of version FVersion for the slots up to
    // FCheckedLast (no version: compare before every search).
    TQR4PageVersion FVersion;
    int32_t FCheckedLast = -1;
    std::vector<uint8_t> FCopy;
    std::vector<Block> FBlocks;
    // Per kind, the bounds of blocks 0 .. FBoundsBlocks[kind] - 1 together (0: none).
    Block FBounds{};
    int32_t FBoundsBlocks[4] = {0, 0, 0, 0};
    // Per kind, blocks 0 .. FSkipBlocks[kind] - 1 hold no value below FSkipBound[kind] (row
    // pages) or above it (item pages): a search for a size they cannot hold starts after them.
    int32_t FSkipBlocks[4] = {0, 0, 0, 0};
    int32_t FSkipBound[4] = {0, 0, 0, 0};
    // Per kind, the slot the last search of that kind answered in the copy (-1: none) and
    // the size it was searched for: no slot of the kind before it had room for that size,
    // and no slot before it has been set to the kind since (a told change that does so,
    // an untold one seen in a kinds byte, and the copy taken again forget it; a slot set
    // to another kind has no room for this one). A search of the kind for a size that
    // those slots cannot hold either (row pages: not above it; item pages: not below it)
    // is answered by the slot when it still is of the kind and has room.
    struct TAnswer {
        int32_t Slot = -1;
        uint16_t Size = 0;
    };
    TAnswer FAnswered[4];
    int64_t FLastAnswersReused = 0;
    int64_t FBoundsRefusals = 0;
    static constexpr uint16_t NoPageValue = 0xFFFF;
};

}  // namespace qr4
