/*
 * Maps each page number of a table to a range and a slot: a range is one table PFS page, and each
 * of its slots holds a 16-bit value and a 2-bit kind for one page. Both writers of existing slots
 * take the page's version before the change and report the slot afterwards, so the range's
 * in-memory summary can follow without comparing the page again. A search for room picks ranges,
 * passes those known to be full, asks the summary of each remaining one and adds a new page when
 * the tries run out. The map items keep a record count per range, which lets walks and record
 * numbering skip PFS pages, so every change of a row page's value must also move that count. The
 * map must be opened and loaded before ranges are used, and the remembered full ranges are dropped
 * whenever the map is replaced.
 */
#include "qr4/storage/tables/QR4TablePageMaps.h"

#include <algorithm>
#include <set>
#include <vector>

#include "platform/os/Random.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgInvalidDataSize = 64346;     // "Invalid data size = %d"
constexpr int32_t MsgNilPointer = 64424;          // "Nil pointer occured"
constexpr int32_t MsgInvalidPageNoCount = 64456;  // "Invalid PageNo = %d, Count = %d"
constexpr int32_t MsgInvalidPageNo = 64457;       // "Invalid PageNo = %d"
constexpr int32_t MsgInvalidPageType = 64476;     // "Error - invalid page type = %d, table name = '%s', pageNo = %d"

}  // namespace

TQR4TablePageMapsManager::TQR4TablePageMapsManager(TQR4DiskRecordOwner* aTableData, int32_t aRandomSearchRetryCount,
                                                   TQR4IsPageSynchronizationRequired IsSynchronizationRequired)
    : LTableData(aTableData), LPageManager(nullptr), FIsSynchronizationRequired(std::move(IsSynchronizationRequired)) {
    // Each pointer is checked before the next is taken from it, and each check has its own error
    // code, so the code tells which link was missing. The cast below also gives null when the
    // database's page manager is of another class.
    if (LTableData == nullptr) RaiseQR4Error(10500, MsgNilPointer);
    TQR4DatabaseData* databaseData = LTableData->DatabaseData();
    if (databaseData == nullptr) RaiseQR4Error(10501, MsgNilPointer);
    LPageManager = dynamic_cast<TQR4DiskPageManager*>(databaseData->PageManager());
    if (LPageManager == nullptr) RaiseQR4Error(10502, MsgNilPointer);
    // A slot costs 18 bits, 16 for its value and 2 for its kind. With 4096 data bytes, 32768 / 18
    // gives 1820 slots: values fill bytes 0 to 3639, and kinds the 455 bytes from FPageTypeOffset
    // = 3640.
    FPFSItemsPerPage = static_cast<uint16_t>(LPageManager->PageDataSize() * 8 / 18);
    FSlotDivisor = TQR4ConstantDivisor(FPFSItemsPerPage);
    FPageTypeOffset = static_cast<uint16_t>(2 * FPFSItemsPerPage);
    // The member is passed here, as the parameter was already moved from in the initializer list.
    FTablePFSMapFile = std::make_unique<TQR4TablePFSMapFile>(LPageManager, FIsSynchronizationRequired);
    FRandomSearchRetryCount = aRandomSearchRetryCount;
    FRandom.seed(platform::NonSecretRandom32());
}

void TQR4TablePageMapsManager::OpenTablePageMapsManager(int32_t StartPageNo, bool OpenExclusive) {
    FTablePFSMapFile->OpenFile(StartPageNo, OpenExclusive);
    FTablePFSMapFile->SetOwnerID(LTableData->TableID());
    // Refusals remembered for the map open before say nothing about this one's ranges.
    FFullRanges.Clear();
}

// Ranges before the last use all their slots; the last one ends at the table's last page. With
// 1820 slots and PageCount 2000, range 0 gives 1819 and range 1 gives 179. An empty table gives
// -1, so loops from 0 up to the result do nothing.
int32_t TQR4TablePageMapsManager::LastSlotInUse(int32_t Range) const {
    if (Range < RangeCount() - 1) return FPFSItemsPerPage - 1;
    const int32_t pageCount = FTablePFSMapFile->PageCount;
    if (pageCount <= 0) return -1;
    return SlotOf(pageCount - 1);
}

// The caller gets the page held and must put it back. With a Sighting the get goes through it, and
// Again selects its GetAgain. Whichever way the page came, its header must name a table PFS page
// of this table before a slot is read, or another page's bytes would be taken for values and
// kinds.
TQR4Page* TQR4TablePageMapsManager::GetPFSPage(int32_t SessionID, int32_t Range, TQR4PageSighting* Sighting,
                                               bool Again) {
    const int32_t pageNo = Item(Range).PageNo;
    TQR4Page* page = Sighting == nullptr ? LPageManager->GetPage(SessionID, pageNo, FIsSynchronizationRequired)
                     : Again ? Sighting->GetAgain(LPageManager, SessionID, pageNo, FIsSynchronizationRequired)
                             : Sighting->Get(LPageManager, SessionID, pageNo, FIsSynchronizationRequired);
    // The header's page type and object id, read without the rest of the header (the
    // table's id is a plain read: nothing between the get and the check raises, and a
    // page that fails is given back by the refusal).
    const uint8_t* head = page->PageBuffer();
    const uint16_t pageType = pagebytes::GetUInt16(head + TQR4DiskPageHeader::OffsetPageType);
    if (pageType != PageTypeIDTablePFS ||
        pagebytes::GetInt32(head + TQR4DiskPageHeader::OffsetObjectID) != LTableData->TableID())
        RefusePFSPage(page, Sighting, pageType, pageNo);
    return page;
}

// The result tells whether the page was searched at all, and Found whether it has room; Found,
// Slot and Value mean nothing after false. The caller then goes the ordinary way through
// GetPFSPage.
bool TQR4TablePageMapsManager::SearchSharedPFSPage(const TQR4PageSighting& Sighting, int32_t SessionID,
                                                   int32_t Range, TQR4TablePageType TablePageType, uint16_t Size,
                                                   int32_t& Slot, uint16_t& Value, bool& Found) {
    if (!Sighting.NotesClean()) return false;
    // Lives to the end of the function, so the page is checked, visited and searched within one
    // hold of the cache's access.
    const TQR4PageAccess access(*LPageManager);
    TQR4Page* pfs =
        Sighting.SharedInPlace(access, LPageManager, SessionID, Item(Range).PageNo, FIsSynchronizationRequired);
    // A page with a wrong header is not refused here: false sends the caller to GetPFSPage, which
    // raises the error.
    if (pfs == nullptr || !PFSHeaderPasses(pfs->PageBuffer(), LTableData->TableID())) return false;
    LPageManager->VisitSharedPage(access, pfs, SessionID);
    Found = Summary(Range).FindPageWithRoom(pfs->PageData(), pfs->Version(), LastSlotInUse(Range), TablePageType,
                                            Size, Slot, Value);
    return true;
}

void TQR4TablePageMapsManager::RefusePFSPage(TQR4Page* Page, TQR4PageSighting* Sighting, uint16_t PageType,
                                             int32_t PageNo) {
    // The order matters: the raise leaves this function, so the sighting must have dropped the
    // page and the hold must be given back first. The type and number come as arguments, so the
    // page is not read after it was put back.
    if (Sighting != nullptr) Sighting->Forget();
    LPageManager->PutPage(Page);
    RaiseQR4Error(10504, MsgInvalidPageType, {int32_t{PageType}, LTableData->TableName(), PageNo});
}

void TQR4TablePageMapsManager::RaiseRangeError(int32_t Range, int32_t ErrorCode) const {
    RaiseQR4Error(ErrorCode, MsgInvalidPageNoCount, {Range, RangeCount()});
}

// ---- Values and kinds ------------------------------------------------------------------------------

void TQR4TablePageMapsManager::SetTablePageType(int32_t SessionID, int32_t PageNo, TQR4TablePageType TablePageType) {
    const int32_t range = CheckedRange(PageNo, 10512);
    const int32_t slot = SlotOf(PageNo);
    TQR4HeldPage page(LPageManager, GetPFSPage(SessionID, range, &PFSSeen(range), true));
    // Taken before the page is marked and written: the summary stays known only if its copy holds
    // exactly this version when SlotChanged reports the step to the new one.
    const TQR4PageVersion before = page->Version();
    // Must come before the bits are written below, since SlotType would then give the new kind.
    FFullRanges.Forget(range, SlotType(page.Data(), slot));  // the kind it leaves
    page->SetIsDirty(true);
    uint8_t& bits = page.Data()[FPageTypeOffset + slot / 4];
    const int shift = 2 * (slot % 4);
    // Clears the slot's two bits and puts in the new kind, leaving the byte's three other slots
    // alone. For slot 6 the byte is 1 and the shift 4: with 0xE4 there and kind 1, clearing gives
    // 0xC4 and the result is 0xD4.
    bits = static_cast<uint8_t>((bits & ~(3 << shift)) | ((TablePageType & 3) << shift));
    // Comes after the write, because the summary copies the slot's new bytes out of the page data.
    SlotChanged(range, page.Data(), slot, before, page->Version());
    page.Put();
}

// The kind bits are neither read nor written here. TablePageType is the caller's word for the
// page's kind, and it decides whether the range's record count moves, so it must match the kind in
// the slot.
void TQR4TablePageMapsManager::SetPageRecordCount(int32_t SessionID, int32_t PageNo, uint16_t Value,
                                                  TQR4TablePageType TablePageType) {
    const int32_t range = CheckedRange(PageNo, 10513);
    const int32_t slot = SlotOf(PageNo);
    TQR4PageSighting& seen = PFSSeen(range);
    if (seen.NotesChanged()) {
        // Among the session's changes already: set in place, as between a get and a put-back.
        TQR4PageAccess access(*LPageManager);
        // A null answer is no error: the access ends with its block, and the page is got and put
        // back in the usual way below.
        if (TQR4Page* pfs = VisitPFSPage(access, seen, SessionID, range)) {
            SetSlotValue(pfs, range, slot, Value, TablePageType);
            return;
        }
    }
    TQR4HeldPage page(LPageManager, GetPFSPage(SessionID, range, &seen, true));
    SetSlotValue(page.Get(), range, slot, Value, TablePageType);
    page.Put();
}

void TQR4TablePageMapsManager::SetSlotValue(TQR4Page* Page, int32_t Range, int32_t Slot, uint16_t Value,
                                            TQR4TablePageType TablePageType) {
    const TQR4PageVersion before = Page->Version();
    Page->SetIsDirty(true);
    uint8_t* data = Page->PageData();
    // Read before the new value replaces it, as the range's count moves by the difference.
    const uint16_t old = SlotValue(data, Slot);
    if (TablePageType == tptRowStart) {
        // An unused slot counts as no records, not as 65535. A new page set to 5 adds 5 to the
        // range, a change from 5 to 8 adds 3, and removing the page then takes 8 away. Pages of
        // other kinds leave the count alone.
        const int32_t oldCount = old == QR4NoTablePage ? 0 : old;
        const int32_t newCount = Value == QR4NoTablePage ? 0 : Value;
        Item(Range).PageRecordCount += newCount - oldCount;
    }
    pagebytes::PutUInt16(data + 2 * Slot, Value);
    SlotChanged(Range, data, Slot, before, Page->Version());
}

uint16_t TQR4TablePageMapsManager::GetPageRecordCount(int32_t SessionID, int32_t PageNo) {
    const int32_t range = CheckedRange(PageNo, 10515);
    TQR4HeldPage page(LPageManager, GetPFSPage(SessionID, range));
    // Handed out as stored: for a slot without a page the result is QR4NoTablePage, not 0.
    const uint16_t value = SlotValue(page.Data(), SlotOf(PageNo));
    page.Put();
    return value;
}

void TQR4TablePageMapsManager::ReadPageTypeAndRecordCount(int32_t SessionID, int32_t PageNo, int32_t Range,
                                                          TQR4TablePageType& TablePageType,
                                                          uint16_t& PageRecordCount) {
    if (SlotOfChangedPage(SessionID, PageNo, Range, TablePageType, PageRecordCount)) return;
    const int32_t slot = SlotOf(PageNo);
    TSlotSeen& seen = FSlotSeen;
    // The note is made invalid before the get, which can raise, and gets its page number back only
    // when type, value and version are all filled in. A failure in between thus cannot leave old
    // values under a valid page number.
    seen.PageNo = -1;
    TQR4HeldPage page(LPageManager, GetPFSPage(SessionID, Range, &seen.Sighting));
    TablePageType = SlotType(page.Data(), slot);
    PageRecordCount = SlotValue(page.Data(), slot);
    seen.Version = page->Version();
    page.Put();
    seen.PageNo = PageNo;
    seen.Type = TablePageType;
    seen.Value = PageRecordCount;
}

// Answers from the PFS page where it lies among the session's changes, without a get and put-back.
// False means not answered, and the outputs are then unset; ReadPageTypeAndRecordCount goes on to
// get the page.
bool TQR4TablePageMapsManager::SlotOfChangedPage(int32_t SessionID, int32_t PageNo, int32_t Range,
                                                 TQR4TablePageType& TablePageType, uint16_t& PageRecordCount) {
    TSlotSeen& seen = FSlotSeen;
    if (!seen.Sighting.NotesChanged()) return false;
    TQR4PageAccess access(*LPageManager);
    const TQR4Page* page = seen.Sighting.Changed(access, LPageManager, SessionID, Item(Range).PageNo);
    if (page == nullptr) return false;
    // The remembered type and value stand only for the same page number at the same version of the
    // PFS page. A change to any of its slots that gives a new version makes the slot be read
    // again, even when this slot stayed the same.
    if (seen.PageNo != PageNo || !(page->Version() == seen.Version)) {
        // Checked as GetPFSPage checks the page it gets; a page that fails is left to it.
        const uint8_t* header = page->PageBuffer();
        if (pagebytes::GetUInt16(header + TQR4DiskPageHeader::OffsetPageType) != PageTypeIDTablePFS ||
            pagebytes::GetInt32(header + TQR4DiskPageHeader::OffsetObjectID) != LTableData->TableID())
            return false;
        const int32_t slot = SlotOf(PageNo);
        seen.PageNo = PageNo;
        seen.Type = SlotType(page->PageData(), slot);
        seen.Value = SlotValue(page->PageData(), slot);
        seen.Version = page->Version();
    }
    TablePageType = seen.Type;
    PageRecordCount = seen.Value;
    return true;
}

// ---- Adding and removing pages ---------------------------------------------------------------------

TQR4Page* TQR4TablePageMapsManager::AddPage(int32_t SessionID, TQR4TablePageType TablePageType) {
    TQR4HeldPage page(LPageManager, LPageManager->AddPage(SessionID));
    const int32_t pageNo = page->PageNo();
    // A page number below PageCount already has a range and a slot, so only its kind has to be
    // set.
    if (pageNo >= FTablePFSMapFile->PageCount) {
        // The last range's last slot in use moves (and it may stop being the last).
        FFullRanges.EndRunsAt(RangeCount() - 1);
        // The ranges needed to reach pageNo, rounded up, less those there are. With 1820 slots,
        // one range and page 4000, 5820 / 1820 gives 3, so 2 are made. The sum is 64-bit because a
        // page number near the int32 limit would overflow it. A result of 0 makes none.
        const int64_t needed = (int64_t{pageNo} + 1 + FPFSItemsPerPage - 1) / FPFSItemsPerPage - RangeCount();
        std::vector<int32_t> made;
        for (int64_t i = 0; i < needed; ++i) {
            TQR4HeldPage pfs(LPageManager, LPageManager->AddPage(SessionID));
            if (pfs->PageNo() == -1) RaiseQR4Error(10511, MsgInvalidPageNo, {-1});
            TQR4DiskPageHeader header = pfs->PageHeader();
            header.ObjectID = LTableData->TableID();
            header.PageType = PageTypeIDTablePFS;
            pfs->SetPageHeader(header);
            // Sets every value to 0xFFFF, no page. The fill stops where the kinds begin; a slot's
            // kind is written when its page is added.
            std::memset(pfs.Data(), 0xFF, size_t{2} * FPFSItemsPerPage);
            pfs->SetIsDirty(true);
            made.push_back(pfs->PageNo());
            pfs.Put();
        }
        // The map takes the new pages only after all of them were made, so a raise in the loop
        // above leaves its ranges as they were. PageCount moves after that, when the last range
        // really has a slot for the page.
        for (const int32_t pfsPageNo : made) FTablePFSMapFile->AddPage(SessionID, pfsPageNo);
        FChangedPages.insert(FChangedPages.end(), made.begin(), made.end());
        FTablePFSMapFile->PageCount = pageNo + 1;
    }
    // Only the kind is set. The slot's value stays as it is until the caller stores one with
    // SetPageRecordCount.
    SetTablePageType(SessionID, pageNo, TablePageType);
    FChangedPages.push_back(pageNo);
    return page.Release();
}

// Marks the slot as having no page, which for a row page also takes its records out of the range's
// count. The page manager is not asked to free the page here, unlike in Empty; the kind bits stay
// as they were.
void TQR4TablePageMapsManager::RemovePage(int32_t SessionID, int32_t PageNo, TQR4TablePageType TablePageType) {
    SetPageRecordCount(SessionID, PageNo, QR4NoTablePage, TablePageType);
    FChangedPages.push_back(PageNo);
}

// The table's pages are of two sorts: the PFS pages, found by their number in the map, and the
// pages whose slot has a value. The range and slot limits are checked before the get, so a number
// beyond the table gives false and no error.
bool TQR4TablePageMapsManager::ListsPage(int32_t SessionID, int32_t PageNo) {
    for (int32_t r = 0; r < RangeCount(); ++r)
        if (Item(r).PageNo == PageNo) return true;
    const int32_t range = RangeOf(PageNo);
    if (range < 0 || range >= RangeCount() || SlotOf(PageNo) > LastSlotInUse(range)) return false;
    TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, range));
    const bool listed = SlotValue(pfs.Data(), SlotOf(PageNo)) != QR4NoTablePage;
    pfs.Put();
    return listed;
}

// Sums the slots of each range afresh and corrects the counts in the map items, in memory only.
// True means at least one count was wrong.
bool TQR4TablePageMapsManager::RecountRecords(int32_t SessionID) {
    bool changed = false;
    for (int32_t r = 0; r < RangeCount(); ++r) {
        TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, r));
        int32_t count = 0;
        const int32_t last = LastSlotInUse(r);
        for (int32_t k = 0; k <= last; ++k)
            if (IsRowStart(pfs.Data(), k)) count += SlotValue(pfs.Data(), k);
        pfs.Put();
        if (Item(r).PageRecordCount != count) {
            Item(r).PageRecordCount = count;
            changed = true;
        }
    }
    return changed;
}

TQR4PageSighting& TQR4TablePageMapsManager::MakePFSSeen(int32_t Range) {
    if (static_cast<size_t>(Range) >= FPFSSeen.size()) FPFSSeen.resize(static_cast<size_t>(Range) + 1);
    return FPFSSeen[static_cast<size_t>(Range)];
}

TQR4PageSighting& TQR4TablePageMapsManager::MakeRoomSeen(int32_t Range, TQR4TablePageType TablePageType) {
    if (static_cast<size_t>(Range) >= FRoomSeen.size()) FRoomSeen.resize(static_cast<size_t>(Range) + 1);
    return FRoomSeen[static_cast<size_t>(Range)].Kinds[TablePageType & 3];
}

// Made at the first search of a range. The summary cannot be copied or moved, so the list holds
// pointers, and a summary stays in place when the list grows for a higher range.
TQR4TablePFSSummary& TQR4TablePageMapsManager::MakeSummary(int32_t Range) {
    if (static_cast<size_t>(Range) >= FSummaries.size()) FSummaries.resize(static_cast<size_t>(Range) + 1);
    auto& summary = FSummaries[static_cast<size_t>(Range)];
    if (!summary) summary = std::make_unique<TQR4TablePFSSummary>(FPFSItemsPerPage);
    return *summary;
}

// Grows the run past every following range whose own refusal still holds for this size. If it ends
// at 3 and the refusals of ranges 3 and 4 hold but not that of 5, it ends at 5 afterwards.
void TQR4TablePageMapsManager::ExtendFullRun(TQR4TablePageType Kind, uint16_t Size) {
    for (int32_t r = FFullRanges.RunEnd(Kind); r < RangeCount() && RefusalHolds(r, Kind, Size); ++r)
        FFullRanges.ExtendRun(Kind);
}

TQR4Page* TQR4TablePageMapsManager::GetPageForAddingNewData(int32_t SessionID, TQR4TablePageType TablePageType,
                                                            uint16_t Size, uint16_t& PageRecordCount,
                                                            std::optional<TQR4PageAccess>* Visit) {
    // Cleared first, so that a visit answered by an earlier call is not taken for this one's.
    FVisitAnswer.Access = nullptr;
    // Pages that continue a large row are never searched: they are always new.
    const int32_t count = TablePageType == tptRowContinue ? 0 : RangeCount();
    // With 5 ranges and 10 tries, ranges 0 to 4 are each tried in order. With 100 ranges and 10
    // tries, at most 10 are drawn at random, so a new page may be added while an untried range
    // still has room.
    const bool sequential = FRandomSearchRetryCount >= count;
    // The ranges the random search drew (none for a sequential one), marked in the
    // manager's scratch: no allocation per search once it has grown.
    if (!sequential) FDraws.Begin(count);
    int32_t tries = 0;
    // The range of the next try, -1 when the tries are over. Every try counts, also a
    // random pick of a range already tried, which is skipped unread.
    const auto nextRange = [&]() -> int32_t {
        while (count > 0 && tries < FRandomSearchRetryCount) {
            const int32_t i = tries++;
            if (sequential) return i < count ? i : -1;
            const int32_t range = FDraws.Draw(FRandom);
            if (range < 0) continue;
            return range;
        }
        return -1;
    };
    // Ranges known without room are passed unread, each as a try that found no room (a
    // lone range, when full, is followed by a new one: nothing to pass).
    // A range of the run of full ranges is passed by one comparison (in a sequential
    // search, the rest of the run with it: they are the next tries); another one by its
    // own refusal, and the run then grows when that range comes next to it.
    const bool knowsFull = count > 1 && KnowsFullRanges(SessionID);
    const auto passFull = [&](int32_t range) {
        while (knowsFull && range >= 0) {
            if (!FFullRanges.InRun(range, TablePageType, Size)) {
                if (!RefusalHolds(range, TablePageType, Size)) break;
                if (range == FFullRanges.RunEnd(TablePageType)) ExtendFullRun(TablePageType, Size);
            } else if (sequential) {
                // This range is try number range and the run's last range is a try: the
                // next try is the one after the run.
                const int32_t end = FFullRanges.RunEnd(TablePageType);
                // From range 2 in a run ending at 6, ranges 2 to 5 are passed: 3 are counted here
                // and 1 below. Setting tries to 6 makes nextRange give range 6, or -1 when there
                // is none.
                FFullRangesPassed += end - range - 1;
                tries = end;
            }
            ++FFullRangesPassed;
            range = nextRange();
        }
        return range;
    };
    const auto noteFull = [&](int32_t range) {
        if (!knowsFull) return;
        // Noted before the run is extended, because ExtendFullRun asks about this same range
        // first.
        FFullRanges.NoteRefused(range, Item(range).PageNo, LastSlotInUse(range), TablePageType, Size);
        if (range == FFullRanges.RunEnd(TablePageType)) ExtendFullRun(TablePageType, Size);
    };
    int32_t slot = 0;
    uint16_t value = 0;
    // The loop has no step of its own: each way through the body either returns or moves range on,
    // and a negative range ends it.
    for (int32_t range = passFull(nextRange()); range >= 0;) {
        TQR4PageSighting* seen = &PFSSeen(range);
        if (seen->NotesChanged()) {
            // Among the session's changes already: searched in place, and so are the tries
            // after it whose table PFS pages are too, in the same hold of the cache's
            // access (a range without room, then the next). The page with room is held
            // again in that hold when it is a changed page too.
            TQR4Page* page = nullptr;
            bool found = false;
            std::optional<TQR4PageAccess> own;
            std::optional<TQR4PageAccess>& access = Visit != nullptr ? *Visit : own;
            access.emplace(*LPageManager);
            bool visited = false;
            const int32_t tableID = LTableData->TableID();
            // The loop ends with a page found, with the tries over, or at a range whose PFS page
            // cannot be visited as a changed one. In that last case found is false and range still
            // valid, so the same range is searched again below, through the cache.
            while (TQR4Page* pfs = VisitPFSPage(*access, *seen, SessionID, range, tableID)) {
                found = Summary(range).FindPageWithRoom(pfs->PageData(), pfs->Version(), LastSlotInUse(range),
                                                        TablePageType, Size, slot, value);
                if (found) {
                    const int32_t pageNo = range * FPFSItemsPerPage + slot;
                    TQR4PageSighting& room = RoomSeen(range, TablePageType);
                    // Answered visited, in this hold, to a caller who asked for it.
                    if (Visit != nullptr) page = room.Visit(*access, LPageManager, SessionID, pageNo);
                    visited = page != nullptr;
                    if (!visited) {
                        page = room.GetChangedAgain(*access, LPageManager, SessionID, pageNo);
                        break;
                    }
                    // No list changed since the visit of pfs (the room's visit changes none):
                    // the view is the one its sighting noted.
                    FVisitAnswer = {&*access, pfs, LPageManager->PageListChanges(), pageNo, tableID, range, slot};
                    break;
                }
                noteFull(range);
                range = passFull(nextRange());
                if (range < 0) break;
                seen = &PFSSeen(range);
                if (!seen->NotesChanged()) break;
            }
            // A visited page is not held, so the caller's access must stay open while the page is
            // used. In every other case the access ends here, before the cache is asked for a page
            // in the ordinary way.
            if (visited)
                ++FVisitedAnswers;
            else
                access.reset();
            if (found) {
                // The page with room was not among the changed pages, so it is got now that the
                // access has ended.
                if (page == nullptr)
                    page = RoomSeen(range, TablePageType)
                               .Get(LPageManager, SessionID, range * FPFSItemsPerPage + slot, FIsSynchronizationRequired);
                PageRecordCount = value;
                return page;
            }
            if (range < 0) break;
        }
        // This range's table PFS page got through the cache (or visited where it lies, as
        // that get and its put-back would find it).
        bool found = false;
        if (!SearchSharedPFSPage(*seen, SessionID, range, TablePageType, Size, slot, value, found)) {
            TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, range, seen, true));
            found = Summary(range).FindPageWithRoom(pfs.Data(), pfs->Version(), LastSlotInUse(range), TablePageType,
                                                    Size, slot, value);
            pfs.Put();
        }
        if (found) {
            TQR4Page* page = RoomSeen(range, TablePageType)
                                 .GetAgain(LPageManager, SessionID, range * FPFSItemsPerPage + slot,
                                           FIsSynchronizationRequired);
            PageRecordCount = value;
            return page;
        }
        noteFull(range);
        range = passFull(nextRange());
    }
    TQR4Page* page = AddPage(SessionID, TablePageType);
    // Tells the caller that the page is new and has no count yet.
    PageRecordCount = QR4NoTablePage;
    return page;
}

// ---- Walks and numbers -----------------------------------------------------------------------------

int32_t TQR4TablePageMapsManager::GetFirstRowBeginPageNo(int32_t SessionID) {
    for (int32_t r = 0; r < RangeCount(); ++r) {
        // The walks rely on the range's count here: a range without records is passed without
        // reading its PFS page.
        if (Item(r).PageRecordCount <= 0) continue;
        TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, r));
        const int32_t last = LastSlotInUse(r);
        for (int32_t k = 0; k <= last; ++k)
            if (IsRowStart(pfs.Data(), k)) return r * FPFSItemsPerPage + k;
    }
    return -1;
}

int32_t TQR4TablePageMapsManager::GetLastRowBeginPageNo(int32_t SessionID) {
    for (int32_t r = RangeCount() - 1; r >= 0; --r) {
        if (Item(r).PageRecordCount <= 0) continue;
        TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, r));
        for (int32_t k = LastSlotInUse(r); k >= 0; --k)
            if (IsRowStart(pfs.Data(), k)) return r * FPFSItemsPerPage + k;
    }
    return -1;
}

int32_t TQR4TablePageMapsManager::GetNextRowBeginPageNo(int32_t SessionID, int32_t PageNo) {
    const int32_t start = RangeOf(PageNo);
    if (start < 0 || start >= RangeCount()) return -1;
    // The slot after PageNo, in the first range only; later ranges start at slot 0. With 1820
    // slots, page 1819 gives 1820, which is past the last slot, so range 0 finds nothing and the
    // walk goes on at page 1820.
    int32_t firstSlot = PageNo % FPFSItemsPerPage + 1;
    for (int32_t r = start; r < RangeCount(); ++r, firstSlot = 0) {
        if (Item(r).PageRecordCount <= 0) continue;
        TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, r));
        const int32_t last = LastSlotInUse(r);
        for (int32_t k = firstSlot; k <= last; ++k)
            if (IsRowStart(pfs.Data(), k)) return r * FPFSItemsPerPage + k;
    }
    return -1;
}

int32_t TQR4TablePageMapsManager::GetPriorRowBeginPageNo(int32_t SessionID, int32_t PageNo) {
    int32_t start = RangeOf(PageNo);
    if (start < 0 || RangeCount() == 0) return -1;
    // May be -1: page 1820 is slot 0 of range 1, so nothing in that range is searched and the walk
    // goes on at the end of range 0.
    int32_t firstSlot = PageNo % FPFSItemsPerPage - 1;
    if (start >= RangeCount()) {
        // Every page of the table lies before PageNo.
        start = RangeCount() - 1;
        firstSlot = LastSlotInUse(start);
    }
    for (int32_t r = start; r >= 0; --r) {
        // PageNo may lie in the last range beyond the table's last page, so the start is held to
        // the slots in use.
        const int32_t from = r == start ? std::min(firstSlot, LastSlotInUse(r)) : LastSlotInUse(r);
        if (Item(r).PageRecordCount <= 0) continue;
        TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, r));
        for (int32_t k = from; k >= 0; --k)
            if (IsRowStart(pfs.Data(), k)) return r * FPFSItemsPerPage + k;
    }
    return -1;
}

// Counts the records on row pages before RecordID's page, which is the number, from 0, of that
// page's first record; PageItemNo is not added. With 500 records in range 0 and 10 and 20 in the
// first two slots of range 1, page 1822 gives 530.
int64_t TQR4TablePageMapsManager::GetRecNoByRecordID(int32_t SessionID, const TQR4RecordID& RecordID) {
    const int32_t range = RangeOf(RecordID.PageNo);
    if (range < 0 || range >= RangeCount()) return -1;
    int64_t sum = 0;
    for (int32_t r = 0; r < range; ++r) sum += Item(r).PageRecordCount;
    if (Item(range).PageRecordCount <= 0) return sum;
    TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, range));
    const int32_t end = std::min(RecordID.PageNo % FPFSItemsPerPage, LastSlotInUse(range) + 1);
    for (int32_t k = 0; k < end; ++k)
        if (IsRowStart(pfs.Data(), k)) sum += SlotValue(pfs.Data(), k);
    return sum;
}

TQR4RecordID TQR4TablePageMapsManager::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) {
    TQR4RecordID result;
    result.PageNo = -1;
    if (RecNo < 0) return result;
    int64_t sum = 0;
    for (int32_t r = 0; r < RangeCount(); ++r) {
        const int32_t rangeCount = Item(r).PageRecordCount;
        // Numbers start at 0, so a range covers sum up to sum + rangeCount - 1. With ranges of 500
        // and 40 and RecNo 515, range 0 is passed; in range 1 a page of 10 brings sum to 510, and
        // the next, of 20, holds the record as item 5.
        if (sum + rangeCount <= RecNo) {
            sum += rangeCount;
            continue;
        }
        TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, r));
        const int32_t last = LastSlotInUse(r);
        for (int32_t k = 0; k <= last; ++k) {
            if (!IsRowStart(pfs.Data(), k)) continue;
            const uint16_t value = SlotValue(pfs.Data(), k);
            if (sum + value > RecNo) {
                result.PageNo = r * FPFSItemsPerPage + k;
                result.PageItemNo = static_cast<uint16_t>(RecNo - sum);
                return result;
            }
            sum += value;
        }
        // The range's count promised the record but its slots do not add up to it: the answer is
        // PageNo -1, as for a number past the end, and later ranges are not tried.
        return result;
    }
    return result;
}

// ---- The map file ----------------------------------------------------------------------------------

void TQR4TablePageMapsManager::CheckLoadedItems() const {
    const TQR4TablePFSMapFile& file = *FTablePFSMapFile;
    const int32_t totalPageCount = LPageManager->PageCount();
    std::set<int32_t> seen;
    int64_t firstPage = 0;
    for (const TQR4TablePFSPageMapItem& item : file.TablePFSPageMapItems) {
        // Also refuses a page number listed twice, as two ranges would then write their slots into
        // the same page.
        if (item.PageNo < 3 || item.PageNo >= totalPageCount || !seen.insert(item.PageNo).second)
            RaiseQR4Error(10503, MsgInvalidDataSize, {item.PageNo});
        // A range's count is the sum of its row pages' counts: never more than its pages
        // inside the file can hold.
        const int64_t pagesInFile = std::clamp<int64_t>(totalPageCount - firstPage, 0, FPFSItemsPerPage);
        // With 1820 slots per range and a file of 2000 pages, range 0 may hold the records of 1820
        // pages, range 1 those of 180, and a range 2 none, so its count must be 0.
        if (item.PageRecordCount < 0 || item.PageRecordCount > pagesInFile * FRecordsPerPage)
            RaiseQR4Error(10503, MsgInvalidDataSize, {item.PageRecordCount});
        firstPage += FPFSItemsPerPage;
    }
    if (file.PageCount < 0) RaiseQR4Error(10503, MsgInvalidDataSize, {file.PageCount});
    // Rounded up: 2000 pages need 2 ranges. More PFS pages than that are accepted, fewer are not,
    // since some page would have no slot.
    const int64_t ranges = (int64_t{file.PageCount} + FPFSItemsPerPage - 1) / FPFSItemsPerPage;
    if (file.TablePFSPageCount < ranges) RaiseQR4Error(10503, MsgInvalidDataSize, {file.PageCount});
}

void TQR4TablePageMapsManager::LoadFile(int32_t SessionID) {
    // When the load or the check raises, the map goes back to this state and the error goes on to
    // the caller. The full ranges stay forgotten then, which only means that they are searched
    // again.
    std::unique_ptr<TQR4TablePFSMapState> before = FTablePFSMapFile->SaveState();
    try {
        FFullRanges.Clear();
        FTablePFSMapFile->LoadFile(SessionID);
        CheckLoadedItems();
    } catch (...) {
        FTablePFSMapFile->RestoreState(before.get());
        throw;
    }
}

void TQR4TablePageMapsManager::Empty(int32_t SessionID) {
    FFullRanges.Clear();
    // Every header is checked before anything is freed.
    for (int32_t r = 0; r < RangeCount(); ++r) TQR4HeldPage(LPageManager, GetPFSPage(SessionID, r)).Put();
    for (int32_t r = 0; r < RangeCount(); ++r) {
        TQR4HeldPage pfs(LPageManager, GetPFSPage(SessionID, r));
        const int32_t last = LastSlotInUse(r);
        for (int32_t k = 0; k <= last; ++k)
            if (SlotValue(pfs.Data(), k) != QR4NoTablePage) {
                LPageManager->RemovePage(SessionID, r * FPFSItemsPerPage + k);
                FChangedPages.push_back(r * FPFSItemsPerPage + k);
            }
        pfs.Put();
        LPageManager->RemovePage(SessionID, Item(r).PageNo);
        FChangedPages.push_back(Item(r).PageNo);
    }
    // Comes last, as the loops above take their ranges, page numbers and last slots from the map.
    FTablePFSMapFile->EmptyFile(SessionID);
}

}  // namespace qr4
