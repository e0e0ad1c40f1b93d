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
    // version up to LastSlot already, the page is not compared again.
    bool FindPageWithRoom(const uint8_t* Data, const TQR4PageVersion& Version, int32_t LastSlot,
                          TQR4TablePageType TablePageType, uint16_t Size, int32_t& Slot, uint16_t& Value);
    // Data's slot changed (its value or its kind): the copy and the block follow.
    void SlotChanged(const uint8_t* Data, int32_t Slot) { SlotChanged(Data, Slot, TQR4PageVersion{}, TQR4PageVersion{}); }
    // The same, where the page went from version Before to After by this change alone.
    void SlotChanged(const uint8_t* Data, int32_t Slot, const TQR4PageVersion& Before, const TQR4PageVersion& After);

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
};

}  // namespace qr4
