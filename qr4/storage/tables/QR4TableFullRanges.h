#pragma once
// The ranges of one table that the search for a page with room found without room, per
// page kind, kept so that the next searches pass them without getting their table PFS
// pages. Only where nothing but this process changes the file (an exclusive open): there
// a table PFS page's bytes, as one session sees them, change only by a slot set of the
// table's maps (which forgets the range's refusals of the slot's kind), by the page
// cache's apply, cancel or clear, or by a page read again (each moves the cache's
// PageSetChanges, which forgets them all). A range is passed only for the session, the
// cache count, the table PFS page and the last slot in use that its refusal was noted
// with, and for a size that the refusal covers: row pages refuse a size when every value
// is at least it (so every smaller size too), item pages when every value is below it
// (so every larger size too).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4TableFullRanges {
public:
    // Keeps what was noted while SessionID and the cache count Stamp are those it was noted
    // with; forgets it all otherwise.
    void Begin(int32_t SessionID, uint64_t Stamp) {
        if (SessionID == FSessionID && Stamp == FStamp) return;
        Clear();
        FSessionID = SessionID;
        FStamp = Stamp;
    }
    // A range's refusal: the table PFS page and the last slot in use it was noted with.
    struct TRefusal {
        int32_t PFSPageNo = -1;
        int32_t LastSlot = -1;
        unsigned Kinds = 0;  // a bit per kind found without room
        uint16_t Size[4] = {0, 0, 0, 0};
    };
    // Range's refusal when it covers a page of Kind with Size, else nil; it holds for the
    // table PFS page and last slot it names only.
    const TRefusal* Refusal(int32_t Range, TQR4TablePageType Kind, uint16_t Size) const {
        const auto at = static_cast<size_t>(Range);
        if (at >= FRanges.size()) return nullptr;
        const TRefusal& range = FRanges[at];
        const int kind = Kind & 3;
        if (!(range.Kinds & (1u << kind))) return nullptr;
        const bool covered = kind == tptRowStart ? Size <= range.Size[kind] : Size >= range.Size[kind];
        return covered ? &range : nullptr;
    }
    // Whether Range, with that table PFS page and last slot, was found without room for a
    // page of Kind with Size.
    bool Refuses(int32_t Range, int32_t PFSPageNo, int32_t LastSlot, TQR4TablePageType Kind, uint16_t Size) const {
        const TRefusal* refusal = Refusal(Range, Kind, Size);
        return refusal != nullptr && refusal->PFSPageNo == PFSPageNo && refusal->LastSlot == LastSlot;
    }
    // Range, with that table PFS page and last slot, has no room for a page of Kind with Size.
    void NoteRefused(int32_t Range, int32_t PFSPageNo, int32_t LastSlot, TQR4TablePageType Kind, uint16_t Size) {
        const auto at = static_cast<size_t>(Range);
        if (at >= FRanges.size()) FRanges.resize(at + 1);
        TRefusal& range = FRanges[at];
        if (range.PFSPageNo != PFSPageNo || range.LastSlot != LastSlot) range = TRefusal{PFSPageNo, LastSlot};
        const int kind = Kind & 3;
        const unsigned bit = 1u << kind;
        uint16_t& kept = range.Size[kind];
        // Both refusals hold for the same bytes: the wider one is kept.
        if (!(range.Kinds & bit) || (kind == tptRowStart ? Size > kept : Size < kept)) kept = Size;
        range.Kinds |= bit;
        FNoted = true;
    }
    // Whether a refusal of Range is kept (of any kind).
    bool Keeps(int32_t Range) const {
        const auto at = static_cast<size_t>(Range);
        return at < FRanges.size() && FRanges[at].Kinds != 0;
    }
    // A slot of Range's table PFS page of Kind changed (its value, or it joined or left the
    // kind): the search for another kind reads no such slot.
    void Forget(int32_t Range, TQR4TablePageType Kind) {
        const auto at = static_cast<size_t>(Range);
        if (at < FRanges.size()) FRanges[at].Kinds &= ~(1u << (Kind & 3));
    }
    void Clear() {
        if (!FNoted) return;
        FRanges.clear();
        FNoted = false;
    }

private:
    std::vector<TRefusal> FRanges;
    int32_t FSessionID = 0;
    uint64_t FStamp = 0;
    bool FNoted = false;
};

}  // namespace qr4
