#pragma once
// The page maps of one disk table. For every page of the file a table PFS page keeps a
// 16-bit value and a 2-bit kind: whether the page belongs to the table, whether it holds
// rows or data items, and how full it is. The pages of the file are cut into ranges of
// N = PageDataSize * 8 div 18 page numbers, one table PFS page per range; the table's
// PFS-map file lists the ranges with their record counts. The maps choose pages with
// room, walk the row pages in page order, and turn record numbers into record ids by
// counting.
//
// Table PFS page data: N UInt16 values at offset 0 (0xFFFF: not a page of the table),
// then 2 kind bits per slot, slot k at byte 2N + k div 4, bits 2 (k mod 4) and up.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "qr4/foundation/QR4ConstantDivisor.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4PageCopy.h"
#include "qr4/storage/pages/QR4TableFiles.h"
#include "qr4/storage/tables/QR4DiskRecordOwner.h"
#include "qr4/storage/tables/QR4RangeDraws.h"
#include "qr4/storage/tables/QR4TableFullRanges.h"
#include "qr4/storage/tables/QR4TablePFSSummary.h"

namespace qr4 {


inline constexpr uint16_t QR4NoTablePage = 0xFFFF;

// Little-endian access to page bytes: one load or store of the whole value on a
// little-endian host, the bytes in turn on any other.
namespace pagebytes {
template <class T>
inline T Load(const uint8_t* p) {
    T v;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof(T));
    } else {
        std::make_unsigned_t<T> u = 0;
        for (size_t i = sizeof(T); i-- > 0;) u = static_cast<std::make_unsigned_t<T>>((u << 8) | p[i]);
        v = static_cast<T>(u);
    }
    return v;
}
template <class T>
inline void Store(uint8_t* p, T v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof(T));
    } else {
        auto u = static_cast<std::make_unsigned_t<T>>(v);
        for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
    }
}
inline uint16_t GetUInt16(const uint8_t* p) { return Load<uint16_t>(p); }
inline void PutUInt16(uint8_t* p, uint16_t v) { Store(p, v); }
inline int32_t GetInt32(const uint8_t* p) { return Load<int32_t>(p); }
inline void PutInt32(uint8_t* p, int32_t v) { Store(p, v); }
inline int64_t GetInt64(const uint8_t* p) { return Load<int64_t>(p); }
inline void PutInt64(uint8_t* p, int64_t v) { Store(p, v); }
}  // namespace pagebytes

// Holds a page got from a page manager and gives it back on every way out.
class TQR4HeldPage {
public:
    TQR4HeldPage(TQR4PageManager* Manager, TQR4Page* Page) : LManager(Manager), FPage(Page) {}
    // The test inline, the put-back out of line: most holders are empty when they go (their
    // page put back or handed on), and a walk's steps leave several such holders a record.
    ~TQR4HeldPage() {
        if (FPage != nullptr) PutLeftPage();
    }
    TQR4HeldPage(const TQR4HeldPage&) = delete;
    TQR4HeldPage& operator=(const TQR4HeldPage&) = delete;

    TQR4Page* operator->() const { return FPage; }
    TQR4Page* Get() const { return FPage; }
    uint8_t* Data() const { return FPage->PageData(); }
    // Gives the page back now (errors pass on).
    void Put() {
        TQR4Page* page = FPage;
        FPage = nullptr;
        if (page != nullptr) LManager->PutPage(page);
    }
    // Holds Page instead, giving back the one held before (errors pass on).
    void Hold(TQR4Page* Page) {
        Put();
        FPage = Page;
    }
    // The caller takes the page over.
    TQR4Page* Release() {
        TQR4Page* page = FPage;
        FPage = nullptr;
        return page;
    }

private:
    // The destructor's put-back of a page still held (its errors dropped).
    [[gnu::noinline]] void PutLeftPage() noexcept {
        try {
            LManager->PutPage(FPage);
        } catch (...) {
        }
    }

    TQR4PageManager* LManager;
    TQR4Page* FPage;
};

class TQR4TablePageMapsManager {
public:
    // 10500 without a table, 10501 without database data, 10502 without a page manager.
    TQR4TablePageMapsManager(TQR4DiskRecordOwner* aTableData, int32_t aRandomSearchRetryCount,
                             TQR4IsPageSynchronizationRequired IsSynchronizationRequired);
    TQR4TablePageMapsManager(const TQR4TablePageMapsManager&) = delete;
    TQR4TablePageMapsManager& operator=(const TQR4TablePageMapsManager&) = delete;

    void OpenTablePageMapsManager(int32_t StartPageNo, bool OpenExclusive);

    // A new page of the table, held by the caller; its slot has the kind and the value
    // 0xFFFF. New table PFS pages are made and filled before any is registered.
    TQR4Page* AddPage(int32_t SessionID, TQR4TablePageType TablePageType);
    // The page is no longer the table's (its value 0xFFFF); the caller frees it.
    void RemovePage(int32_t SessionID, int32_t PageNo, TQR4TablePageType TablePageType);
    // A page with room, held by the caller; PageRecordCount its value, 0xFFFF for a new page.
    // With Visit: when the search finds the page with room among the session's changes in
    // place, and a get of it and its put-back right after would do nothing else than answer
    // it (TQR4PageSighting::Visit), the page is answered visited instead of held: it counts
    // as used, and the cache's access stays held in *Visit. Its holder may change the page
    // as the holder of a get would, and sets its value through SetVisitedPageRecordCount,
    // before it lets the access go; it gets, puts and changes no other page meanwhile.
    // Otherwise *Visit is left empty and the page is held.
    TQR4Page* GetPageForAddingNewData(int32_t SessionID, TQR4TablePageType TablePageType, uint16_t Size,
                                      uint16_t& PageRecordCount, std::optional<TQR4PageAccess>* Visit = nullptr);
    // SetPageRecordCount of a visited page with room by the holder of the access (see
    // GetPageForAddingNewData), in place on its range's table PFS page when that page is
    // visited again; false, with nothing done, when it is not (the caller lets the access
    // go and calls SetPageRecordCount).
    bool SetVisitedPageRecordCount(const TQR4PageAccess& Access, int32_t SessionID, int32_t PageNo, uint16_t Value,
                                   TQR4TablePageType TablePageType) {
        if (FVisitAnswer.Access == &Access && FVisitAnswer.PageNo == PageNo) {
            // The page the search just answered visited in this hold: its range's table PFS
            // page is the one that search visited, which the range's sighting would visit
            // again, since the holder got, put and changed no other page and the maps saw
            // no other call meanwhile. It is visited again as the sighting would visit it
            // (counted as used; nil when a list changed since) and its header checked again.
            FVisitAnswer.Access = nullptr;
            TQR4Page* pfs = LPageManager->ChangedPageToVisit(FVisitAnswer.PFS, SessionID, FVisitAnswer.ListView);
            if (pfs == nullptr || !PFSHeaderPasses(pfs->PageBuffer(), FVisitAnswer.TableID)) return false;
            SetSlotValue(pfs, FVisitAnswer.Range, FVisitAnswer.Slot, Value, TablePageType);
            return true;
        }
        const int32_t range = RangeOf(PageNo);
        if (range < 0 || range >= RangeCount()) return false;
        TQR4PageSighting& seen = PFSSeen(range);
        if (!seen.NotesChanged()) return false;
        TQR4Page* pfs = VisitPFSPage(Access, seen, SessionID, range);
        if (pfs == nullptr) return false;
        SetSlotValue(pfs, range, SlotOf(PageNo), Value, TablePageType);
        return true;
    }

    int32_t GetFirstRowBeginPageNo(int32_t SessionID);
    int32_t GetLastRowBeginPageNo(int32_t SessionID);
    int32_t GetNextRowBeginPageNo(int32_t SessionID, int32_t PageNo);
    int32_t GetPriorRowBeginPageNo(int32_t SessionID, int32_t PageNo);
    // The table's records on the row pages before RecordID.PageNo; -1 outside the ranges.
    int64_t GetRecNoByRecordID(int32_t SessionID, const TQR4RecordID& RecordID);
    // RecNo from 0; PageItemNo is the record's position on its page. PageNo -1 when none.
    TQR4RecordID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo);
    int64_t GetRecordCount() const { return FTablePFSMapFile->GetTableRecordCount(); }
    // Inline: a walk asks it at every record. The slot read last answers while a get of its
    // table PFS page would find the bytes it was read from (the page's header passed its
    // check then); else ReadPageTypeAndRecordCount reads it.
    void GetPageTypeAndRecordCount(int32_t SessionID, int32_t PageNo, TQR4TablePageType& TablePageType,
                                   uint16_t& PageRecordCount) {
        const int32_t range = CheckedRange(PageNo, 10515);
        const TSlotSeen& seen = FSlotSeen;
        if (seen.PageNo == PageNo &&
            seen.Sighting.Holds(LPageManager, SessionID, Item(range).PageNo, FIsSynchronizationRequired)) {
            TablePageType = seen.Type;
            PageRecordCount = seen.Value;
            return;
        }
        ReadPageTypeAndRecordCount(SessionID, PageNo, range, TablePageType, PageRecordCount);
    }

    // Reads the map file and checks its items; a damaged map raises 10503 and the maps
    // keep what they held.
    void LoadFile(int32_t SessionID);
    void SaveFile(int32_t SessionID) { FTablePFSMapFile->SaveFile(SessionID); }
    std::unique_ptr<TQR4TablePFSMapState> SaveState() const { return FTablePFSMapFile->SaveState(); }
    void SaveStateTo(TQR4TablePFSMapState& State) const { FTablePFSMapFile->SaveStateTo(State); }
    // Every range's table PFS page and last slot may change: the runs of full ranges end.
    void RestoreState(const TQR4TablePFSMapState* State) {
        FFullRanges.EndRunsAt(0);
        FTablePFSMapFile->RestoreState(State);
    }
    static void FreeState(std::unique_ptr<TQR4TablePFSMapState>& State) { State.reset(); }
    // Frees every page of the table and every table PFS page, then empties the map file.
    void Empty(int32_t SessionID);

    // The pages that changes added, changed or removed (AddPage with its new table PFS
    // pages, RemovePage, Empty, NoteChangedPage) since the last ForgetChangedPages, in order.
    // A page that one of the last few notes names already is not noted again: records
    // added in turn change the same row page and item page over and over.
    const std::vector<int32_t>& ChangedPages() const { return FChangedPages; }
    void NoteChangedPage(int32_t PageNo) {
        const size_t count = FChangedPages.size();
        for (size_t i = count; i > 0 && i + RecentNotes > count; --i)
            if (FChangedPages[i - 1] == PageNo) return;
        FChangedPages.push_back(PageNo);
    }
    void ForgetChangedPages() { FChangedPages.clear(); }
    // Whether the maps name the page: as a table PFS page, or in a slot with a value.
    bool ListsPage(int32_t SessionID, int32_t PageNo);
    // Sets each range's record count to the sum of the row-start values on its table PFS
    // page; true when a count changed.
    bool RecountRecords(int32_t SessionID);

    // The map's value of a page (10515 outside the ranges).
    uint16_t GetPageRecordCount(int32_t SessionID, int32_t PageNo);
    // Sets a page's value; for row pages the range's record count follows (10513).
    void SetPageRecordCount(int32_t SessionID, int32_t PageNo, uint16_t Value, TQR4TablePageType TablePageType);
    // Sets a page's kind (10512).
    void SetTablePageType(int32_t SessionID, int32_t PageNo, TQR4TablePageType TablePageType);

    uint16_t PFSItemsPerPage() const { return FPFSItemsPerPage; }
    uint16_t PageTypeOffset() const { return FPageTypeOffset; }
    int32_t RandomSearchRetryCount() const { return FRandomSearchRetryCount; }
    // The most records a row page holds: a loaded range counting more than its pages in
    // the file can hold is refused.
    void SetRecordsPerPage(int32_t RecordsPerPage) { FRecordsPerPage = RecordsPerPage; }
    TQR4TablePFSMapFile& TablePFSMapFile() { return *FTablePFSMapFile; }
    // Seeds the generator of the random search.
    void SetRandomSeed(uint32_t Seed) { FRandom.seed(Seed); }
    // For tests: how many searches answered their page with room visited.
    int64_t VisitedAnswers() const { return FVisitedAnswers; }
    // For tests: how many ranges the search for room passed as known without room, unread.
    int64_t FullRangesPassed() const { return FFullRangesPassed; }

    // Slot access inside the data of a table PFS page.
    uint16_t SlotValue(const uint8_t* Data, int32_t Slot) const { return pagebytes::GetUInt16(Data + 2 * Slot); }
    TQR4TablePageType SlotType(const uint8_t* Data, int32_t Slot) const {
        return static_cast<TQR4TablePageType>((Data[FPageTypeOffset + Slot / 4] >> (2 * (Slot % 4))) & 3);
    }

private:
    int32_t RangeCount() const { return FTablePFSMapFile->TablePFSPageCount; }
    TQR4TablePFSPageMapItem& Item(int32_t Range) {
        return FTablePFSMapFile->TablePFSPageMapItems[static_cast<size_t>(Range)];
    }
    // The range of a page number: -1 for a negative one.
    int32_t RangeOf(int32_t PageNo) const {
        return PageNo < 0 ? -1 : static_cast<int32_t>(FSlotDivisor.Quotient(static_cast<uint32_t>(PageNo)));
    }
    // The slot of a page number that is not negative on its range's table PFS page.
    int32_t SlotOf(int32_t PageNo) const {
        return static_cast<int32_t>(FSlotDivisor.Remainder(static_cast<uint32_t>(PageNo)));
    }
    int32_t LastSlotInUse(int32_t Range) const;
    // Whether Range's refusal of Kind covers Size and holds for its table PFS page and
    // last slot as they are now.
    bool RefusalHolds(int32_t Range, TQR4TablePageType Kind, uint16_t Size) {
        const TQR4TableFullRanges::TRefusal* refusal = FFullRanges.Refusal(Range, Kind, Size);
        return refusal != nullptr && refusal->PFSPageNo == Item(Range).PageNo &&
               refusal->LastSlot == LastSlotInUse(Range);
    }
    // The ranges after the run of Kind whose refusals hold for Size join it, in order.
    void ExtendFullRun(TQR4TablePageType Kind, uint16_t Size);
    // The table PFS page of a range, its header checked (10504); got through Sighting
    // when one is given (it notes only a page whose header passed), with Again through
    // its GetAgain.
    TQR4Page* GetPFSPage(int32_t SessionID, int32_t Range, TQR4PageSighting* Sighting = nullptr, bool Again = false);
    // With the cache's access held: the range's table PFS page as Sighting noted it among
    // the session's changes, when a get of it and its put-back would answer it and do
    // nothing else (TQR4PageSighting::Visit) and its header passes GetPFSPage's check;
    // else nil, and the caller goes through GetPFSPage.
    TQR4Page* VisitPFSPage(const TQR4PageAccess& Access, TQR4PageSighting& Sighting, int32_t SessionID,
                           int32_t Range) {
        return VisitPFSPage(Access, Sighting, SessionID, Range, LTableData->TableID());
    }
    // The room search of a range whose table PFS page Sighting noted as a clean page of the
    // shared list, in one hold of the cache's access, when a get of it and its put-back right
    // after would answer it and only mark it as used (TQR4PageSighting::SharedInPlace) and
    // its header passes GetPFSPage's check: the page is marked as that get marks it and
    // searched as the search through GetPFSPage searches it (Found, Slot, Value). False
    // when that does not hold: nothing marked, and the caller goes through GetPFSPage.
    bool SearchSharedPFSPage(const TQR4PageSighting& Sighting, int32_t SessionID, int32_t Range,
                             TQR4TablePageType TablePageType, uint16_t Size, int32_t& Slot, uint16_t& Value,
                             bool& Found);
    // The same with the table's id asked once by a caller that visits many ranges.
    TQR4Page* VisitPFSPage(const TQR4PageAccess& Access, TQR4PageSighting& Sighting, int32_t SessionID,
                           int32_t Range, int32_t TableID) {
        TQR4Page* page = Sighting.Visit(Access, LPageManager, SessionID, Item(Range).PageNo);
        return page != nullptr && PFSHeaderPasses(page->PageBuffer(), TableID) ? page : nullptr;
    }
    static bool PFSHeaderPasses(const uint8_t* Head, int32_t TableID) {
        return pagebytes::GetUInt16(Head + TQR4DiskPageHeader::OffsetPageType) == PageTypeIDTablePFS &&
               pagebytes::GetInt32(Head + TQR4DiskPageHeader::OffsetObjectID) == TableID;
    }
    // Sets a slot's value on the range's table PFS page Page (got or visited), as
    // SetPageRecordCount does.
    void SetSlotValue(TQR4Page* Page, int32_t Range, int32_t Slot, uint16_t Value, TQR4TablePageType TablePageType);
    // Table PFS page PageNo, whose header failed the check: forgotten by Sighting, given
    // back, and 10504 raised.
    [[noreturn]] void RefusePFSPage(TQR4Page* Page, TQR4PageSighting* Sighting, uint16_t PageType, int32_t PageNo);
    // GetPageTypeAndRecordCount when the slot read last does not answer: from the table PFS
    // page of Range, the range of PageNo, and noted as the slot read last.
    void ReadPageTypeAndRecordCount(int32_t SessionID, int32_t PageNo, int32_t Range,
                                    TQR4TablePageType& TablePageType, uint16_t& PageRecordCount);
    // GetPageTypeAndRecordCount from the range's table PFS page in place, when the last
    // get of it found it among the session's changes and it would answer again (its
    // header checked as GetPFSPage checks it); false when that does not hold.
    bool SlotOfChangedPage(int32_t SessionID, int32_t PageNo, int32_t Range, TQR4TablePageType& TablePageType,
                           uint16_t& PageRecordCount);
    // The range of PageNo, or ErrorCode with "Invalid PageNo = %d, Count = %d".
    int32_t CheckedRange(int32_t PageNo, int32_t ErrorCode) const {
        const int32_t range = RangeOf(PageNo);
        if (range < 0 || range >= RangeCount()) RaiseRangeError(range, ErrorCode);
        return range;
    }
    [[noreturn]] void RaiseRangeError(int32_t Range, int32_t ErrorCode) const;
    void CheckLoadedItems() const;
    // The summary of a range's table PFS page, made on first need (MakeSummary).
    TQR4TablePFSSummary& Summary(int32_t Range) {
        const auto at = static_cast<size_t>(Range);
        return at < FSummaries.size() && FSummaries[at] ? *FSummaries[at] : MakeSummary(Range);
    }
    TQR4TablePFSSummary& MakeSummary(int32_t Range);
    // A slot of a range's table PFS page changed here, from page version Before to
    // After: its summary, if any, follows, and the range is no longer known without room
    // for the slot's kind.
    void SlotChanged(int32_t Range, const uint8_t* Data, int32_t Slot, const TQR4PageVersion& Before,
                     const TQR4PageVersion& After) {
        if (FFullRanges.Keeps(Range)) FFullRanges.Forget(Range, SlotType(Data, Slot));
        const auto at = static_cast<size_t>(Range);
        if (at < FSummaries.size() && FSummaries[at]) FSummaries[at]->SlotChanged(Data, Slot, Before, After);
    }
    // Whether the search for room may pass ranges known without room (FFullRanges) for
    // SessionID: in a file this open alone changes and with no page-operation hook (which
    // sees every get); FFullRanges is made to hold for the session and the cache's count.
    bool KnowsFullRanges(int32_t SessionID) {
        if (!LPageManager->FileIsExclusive() || LPageManager->PageOperationHook() != nullptr) {
            FFullRanges.Clear();
            return false;
        }
        FFullRanges.Begin(SessionID, LPageManager->PageSetChanges());
        return true;
    }
    bool IsRowStart(const uint8_t* Data, int32_t Slot) const {
        return SlotValue(Data, Slot) != QR4NoTablePage && SlotType(Data, Slot) == tptRowStart;
    }

    TQR4DiskRecordOwner* LTableData;
    TQR4DiskPageManager* LPageManager;
    TQR4IsPageSynchronizationRequired FIsSynchronizationRequired;
    uint16_t FPFSItemsPerPage = 0;
    int32_t FRecordsPerPage = 0xFFFE;
    TQR4ConstantDivisor FSlotDivisor;  // by FPFSItemsPerPage
    uint16_t FPageTypeOffset = 0;
    std::unique_ptr<TQR4TablePFSMapFile> FTablePFSMapFile;
    int32_t FRandomSearchRetryCount = 0;
    std::mt19937 FRandom;
    // GetPageForAddingNewData's ranges drawn in one search.
    TQR4RangeDraws FDraws;
    std::vector<std::unique_ptr<TQR4TablePFSSummary>> FSummaries;
    std::vector<int32_t> FChangedPages;
    int64_t FVisitedAnswers = 0;
    // The page with room that GetPageForAddingNewData answered visited last, until its
    // holder sets its value (SetVisitedPageRecordCount) or the next search (Access nil:
    // none): the hold it was answered in, its range's table PFS page as that search
    // visited it, with the page list view its sighting noted and the table's id, and the
    // page's number, range and slot.
    struct TVisitAnswer {
        const TQR4PageAccess* Access = nullptr;
        TQR4Page* PFS = nullptr;
        uint64_t ListView = 0;
        int32_t PageNo = -1, TableID = 0, Range = 0, Slot = 0;
    };
    TVisitAnswer FVisitAnswer;
    TQR4TableFullRanges FFullRanges;
    int64_t FFullRangesPassed = 0;
    // The slot that GetPageTypeAndRecordCount read last, with the sighting of its table
    // PFS page: a walk over the rows of one page asks for the same slot at every record.
    // Version: the page's when the slot was read.
    struct TSlotSeen {
        TQR4PageSighting Sighting;
        int32_t PageNo = -1;
        TQR4TablePageType Type = tptRowStart;
        uint16_t Value = 0;
        TQR4PageVersion Version;
    };
    TSlotSeen FSlotSeen;
    // The last get of each range's table PFS page and, per range and kind, of a page with
    // room: a record's add gets the same table PFS pages again and again and the same row
    // and item pages for record after record, which a get again answers without the
    // cache's look-ups while the page stays among the session's changes. The random
    // search takes turns among the ranges with room, each with its own page with room.
    std::vector<TQR4PageSighting> FPFSSeen;
    struct TRoomSeen {
        TQR4PageSighting Kinds[4];
    };
    std::vector<TRoomSeen> FRoomSeen;
    // The sighting of a range's table PFS page, made on first need.
    TQR4PageSighting& PFSSeen(int32_t Range) {
        const auto at = static_cast<size_t>(Range);
        return at < FPFSSeen.size() ? FPFSSeen[at] : MakePFSSeen(Range);
    }
    TQR4PageSighting& MakePFSSeen(int32_t Range);
    // The sighting of the page with room of a range and kind, made on first need.
    TQR4PageSighting& RoomSeen(int32_t Range, TQR4TablePageType TablePageType) {
        const auto at = static_cast<size_t>(Range);
        return at < FRoomSeen.size() ? FRoomSeen[at].Kinds[TablePageType & 3] : MakeRoomSeen(Range, TablePageType);
    }
    TQR4PageSighting& MakeRoomSeen(int32_t Range, TQR4TablePageType TablePageType);
    static constexpr size_t RecentNotes = 4;
};

}  // namespace qr4
