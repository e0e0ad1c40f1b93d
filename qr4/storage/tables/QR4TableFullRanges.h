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
//
// Per kind, the ranges 0 .. End - 1 that all refuse it as they are now (their table PFS
// pages and last slots checked when they joined) are also kept as one run, with a size
// all of them cover, so that a search passes a range of the run by one comparison. A
// change that would fail a member's refusal ends the run before that member: a slot
// set (Forget), a refusal noted anew for another page or last slot, and, from the
// maps, a range's last slot or table PFS page that changes (EndRunsAt).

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
        return Covers(kind, Size, range.Size[kind]) ? &range : nullptr;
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
        if (range.PFSPageNo != PFSPageNo || range.LastSlot != LastSlot) {
            range = TRefusal{PFSPageNo, LastSlot};
            EndRunsAt(Range);
        }
        const int kind = Kind & 3;
        const unsigned bit = 1u << kind;
        uint16_t& kept = range.Size[kind];
        // Both refusals hold for the same bytes: the wider one is kept.
        if (!(range.Kinds & bit) || (kind == tptRowStart ? Size > kept : Size < kept)) {
            kept = Size;
            // A member's wider refusal: the run may cover more, counted when asked.
            if (Range < FRuns[kind].End) FRuns[kind].Recount = true;
        }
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
        TRun& run = FRuns[Kind & 3];
        if (Range < run.End) run.End = Range;
    }
    void Clear() {
        if (!FNoted) return;
        FRanges.clear();
        for (TRun& run : FRuns) run = TRun{};
        FNoted = false;
    }

    // Whether Range lies in the run of Kind and the run covers Size: then the range's
    // refusal holds for its table PFS page and last slot as they are now.
    bool InRun(int32_t Range, TQR4TablePageType Kind, uint16_t Size) {
        const int kind = Kind & 3;
        TRun& run = FRuns[kind];
        if (Range >= run.End) return false;
        if (Covers(kind, Size, run.Size)) return true;
        if (!run.Recount) return false;
        run.Recount = false;
        run.Size = FRanges[0].Size[kind];
        for (int32_t r = 1; r < run.End; ++r)
            run.Size = Narrower(kind, run.Size, FRanges[static_cast<size_t>(r)].Size[kind]);
        return Covers(kind, Size, run.Size);
    }
    // The first range after the run of Kind.
    int32_t RunEnd(TQR4TablePageType Kind) const { return FRuns[Kind & 3].End; }
    // The range at RunEnd(Kind) joins the run: the caller found its refusal of Kind to
    // hold for its table PFS page and last slot as they are now.
    void ExtendRun(TQR4TablePageType Kind) {
        const int kind = Kind & 3;
        TRun& run = FRuns[kind];
        const uint16_t size = FRanges[static_cast<size_t>(run.End)].Size[kind];
        run.Size = run.End == 0 ? size : Narrower(kind, run.Size, size);
        ++run.End;
    }
    // Range's table PFS page or last slot changed (or may have): every run ends before it.
    void EndRunsAt(int32_t Range) {
        for (TRun& run : FRuns)
            if (Range < run.End) run.End = Range < 0 ? 0 : Range;
    }

private:
    struct TRun {
        int32_t End = 0;
        uint16_t Size = 0;     // covered by every member's refusal
        bool Recount = false;  // a member's refusal widened since Size was taken
    };
    // Whether a refusal of kind Kind kept for Kept covers Size.
    static bool Covers(int Kind, uint16_t Size, uint16_t Kept) {
        return Kind == tptRowStart ? Size <= Kept : Size >= Kept;
    }
    // The size both refusals of kind Kind cover.
    static uint16_t Narrower(int Kind, uint16_t A, uint16_t B) {
        return Kind == tptRowStart ? (A < B ? A : B) : (A > B ? A : B);
    }

    std::vector<TRefusal> FRanges;
    TRun FRuns[4];
    int32_t FSessionID = 0;
    uint64_t FStamp = 0;
    bool FNoted = false;
};

}  // namespace qr4
