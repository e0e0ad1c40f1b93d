/*
 * Keeps a table's page map: for each page number below FPageCount, a 16-bit value and a 2-bit
 * kind, packed into table PFS pages, while a list of those pages with their record totals stays in
 * memory. SetPageType and SetPageRecordCount change an entry in its map page and then call
 * EntryChanged, so that the room hints stay true. GetPageForAddingNewData searches the map pages
 * with the help of these hints and falls back to AddPage, which grows the map when the new page's
 * number lies beyond it. Walks and record number lookups use the totals to pass over whole map
 * pages without reading them. The stream form holds the counts and the list alone; the entries
 * stay in the map pages.
 */
#include "qrd/storage/tables/QRDTablePageMaps.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <optional>
#include <string>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDDamage.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDPageArrays.h"
#include "qrd/storage/tables/QRDTablePageHold.h"

namespace qrd {
namespace {

constexpr int32_t MsgNilPointer = 64980;        // "Nil pointer occured"
constexpr int32_t MsgInvalidPageNo = 65009;     // "Invalid PageNo = %d, Count = %d"
constexpr int32_t MsgCannotAddPFSPage = 64917;  // "Error - cannot add table PFS page. PageCount = %d, ..."

using TPageHold = TQRDTablePageHold;

// Puts the value together byte by byte, lowest first, so the stored form doesn't depend on the
// machine. Each byte is widened to unsigned before its shift, because a high byte shifted by 24
// could overflow a signed int.
int32_t ReadInt32(platform::TStream& Stream, int32_t Code) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, Stream, Code);
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

// The inverse of GetInt32: 258 (0x102) is written as the bytes 2, 1, 0, 0. Going through unsigned
// keeps the shifts well defined for negative values.
void PutInt32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Seeds the random room search of one table's page maps. The entropy source is asked once
// per process (opening it costs tens of microseconds, and a table's maps are made on every
// load of its data); each call then gets its own well-mixed value. Not a secret.
uint32_t NextRandomSearchSeed() {
    // A fixed value, when there is one, is returned unmixed, and the counter doesn't advance.
    if (const std::optional<uint32_t> fixed = NextFixedRandom()) return *fixed;
    static const uint64_t base = std::random_device{}();
    static std::atomic<uint64_t> counter{0};
    // The mixing steps of SplitMix64. The counter gives every call its own input, and relaxed
    // order is enough because only the distinctness of the counts matters, not their order against
    // other memory.
    uint64_t z = base + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(z ^ (z >> 31));
}

}  // namespace

// The table data is kept as a plain pointer and used by nearly every later call, so it must
// outlive this object. The checks run from the outside in, each pointer before it is followed.
TQRDTablePageMapsManager::TQRDTablePageMapsManager(TQRDTableData* aTableData, int32_t aRandomSearchRetryCount)
    : LTableData(aTableData), FRandomSearchRetryCount(aRandomSearchRetryCount), FRandomSeed(NextRandomSearchSeed()) {
    if (aTableData == nullptr) RaiseQRDError(10500, MsgNilPointer);
    if (aTableData->DatabaseData() == nullptr) RaiseQRDError(10501, MsgNilPointer);
    TQRDPageManager* manager = aTableData->DatabaseData()->PageManager();
    if (manager == nullptr) RaiseQRDError(10502, MsgNilPointer);
    // An entry takes 18 bits: 16 for the value and 2 for the kind. With 4096 data bytes this gives
    // 32768 / 18 = 1820 entries, so the values fill bytes 0 to 3639 and the kinds the 455 bytes
    // from 3640 on. The division rounds down, so both areas fit in the page.
    FPFSItemsPerPage = static_cast<uint16_t>(manager->PageDataSize() * 8 / 18);
    FPageTypeOffset = static_cast<uint16_t>(2 * FPFSItemsPerPage);
}

// Any kind other than varchar and BLOB falls through to the row state type.
TQRDDBStateType TQRDTablePageMapsManager::StateTypeOfKind(TQRDTablePageType Kind) {
    if (Kind == tptVarchar) return dbstVarchar;
    if (Kind == tptBLOB) return dbstBLOB;
    return dbstRow;
}

uint32_t TQRDTablePageMapsManager::TableState() const { return LTableData->TableState().TableState; }

// ---- Entries --------------------------------------------------------------------

uint16_t TQRDTablePageMapsManager::Value(const uint8_t* Data, int32_t Entry) const {
    // Values are stored low byte first, two bytes per entry, from the start of the page data.
    return static_cast<uint16_t>(Data[2 * Entry] | Data[2 * Entry + 1] << 8);
}

void TQRDTablePageMapsManager::SetValue(uint8_t* Data, int32_t Entry, uint16_t V) const {
    Data[2 * Entry] = static_cast<uint8_t>(V);
    Data[2 * Entry + 1] = static_cast<uint8_t>(V >> 8);
}

TQRDTablePageType TQRDTablePageMapsManager::Kind(const uint8_t* Data, int32_t Entry) const {
    // Four kinds share a byte, the lowest bits first: entry 5 lies in the second kind byte at bits
    // 2 and 3. The shift binds tighter than the mask, so the & 3 applies to the shifted byte.
    return static_cast<TQRDTablePageType>(Data[FPageTypeOffset + Entry / 4] >> (2 * (Entry % 4)) & 3);
}

void TQRDTablePageMapsManager::SetKind(uint8_t* Data, int32_t Entry, TQRDTablePageType K) const {
    uint8_t& byte = Data[FPageTypeOffset + Entry / 4];
    const int shift = 2 * (Entry % 4);
    // Clears the entry's two bits before setting them, which leaves the three neighbours in the
    // byte as they were.
    byte = static_cast<uint8_t>((byte & ~(3 << shift)) | (static_cast<uint8_t>(K) & 3) << shift);
}

// The last map page is in use only up to FPageCount; the ones before it are full. With 1820
// entries per page and FPageCount 2000, page 1 ends at entry 1999 % 1820 = 179. The test for a
// positive count keeps an empty map from yielding entry -1.
int32_t TQRDTablePageMapsManager::LastEntry(int32_t Index) const {
    if (Index == FTablePFSPageCount - 1 && FPageCount > 0) return (FPageCount - 1) % FPFSItemsPerPage;
    return FPFSItemsPerPage - 1;
}

// Index is not checked here, so callers check it against FTablePFSPageCount first. The page must
// be put back, which is why callers wrap it in a TPageHold at once; Update has to be true when the
// page's bytes will be changed.
TQRDPage* TQRDTablePageMapsManager::GetPFSPage(int32_t SessionID, int32_t Index, bool Update) {
    return LTableData->GetPage(SessionID, FTablePFSPageMapItems[static_cast<size_t>(Index)].PageNo, dbstTablePFS,
                               TableState(), true, Update, false);
}

void TQRDTablePageMapsManager::SetPageType(int32_t SessionID, int32_t PageNo, TQRDTablePageType TablePageType) {
    const int32_t index = PageNo / FPFSItemsPerPage;
    // The sign is tested on PageNo itself because integer division rounds toward zero: -5 / 1820
    // is 0, which would pass as a valid index.
    if (PageNo < 0 || index >= FTablePFSPageCount)
        RaiseQRDError(10512, MsgInvalidPageNo, {index, FTablePFSPageCount});
    TPageHold page(LTableData, GetPFSPage(SessionID, index, true));
    SetKind(page.Data(), PageNo % FPFSItemsPerPage, TablePageType);
    // Put explicitly rather than by the destructor, which would swallow an error from putting back
    // a changed page.
    page.Put();
    EntryChanged(PageNo);
}

// Writes an entry's value and keeps the in-memory total of its map page in step. MapPage may bring
// in a map page the caller already holds, which spares getting it again; with KeepMapPage it also
// holds the map page afterwards, ready for the next call. A held page that serves the entry must
// have been got for update, since its bytes are written directly.
void TQRDTablePageMapsManager::SetPageRecordCount(int32_t SessionID, int32_t PageNo, uint16_t PageRecordCount,
                                                  TQRDTablePageType TablePageType, TQRDTablePageHold* MapPage,
                                                  bool KeepMapPage) {
    const int32_t index = PageNo / FPFSItemsPerPage;
    if (PageNo < 0 || index >= FTablePFSPageCount)
        RaiseQRDError(10513, MsgInvalidPageNo, {index, FTablePFSPageCount});
    TQRDPage* held = MapPage != nullptr ? MapPage->Page() : nullptr;
    // The held page serves only if it is the very map page that covers PageNo; otherwise the right
    // one is got for update.
    const bool useHeld = held != nullptr && held->PageNo() == FTablePFSPageMapItems[static_cast<size_t>(index)].PageNo;
    const bool keep = KeepMapPage && MapPage != nullptr;
    // Three cases: a newly got page belongs to this local hold; a matching page the caller keeps
    // stays in MapPage, and the local hold is empty; a matching page the caller doesn't keep moves
    // into the local hold, which puts it back below.
    TPageHold page(LTableData, !useHeld ? GetPFSPage(SessionID, index, true) : keep ? nullptr : MapPage->Release());
    uint8_t* data = useHeld && keep ? held->PageData() : page.Data();
    const int32_t entry = PageNo % FPFSItemsPerPage;
    const uint16_t old = Value(data, entry);
    // Only row start pages count toward the total, and it is the kind passed in that decides, not
    // the stored one, so the caller must pass the page's true kind. An unused entry counts as 0
    // records: unused to 1 adds 1, 5 to 6 adds 1, and 6 to unused takes 6 away.
    if (TablePageType == tptRowStart) {
        int32_t diff;
        if (old == QRDTablePageUnused && PageRecordCount == QRDTablePageUnused)
            diff = 0;
        else if (old == QRDTablePageUnused)
            diff = PageRecordCount;
        else if (PageRecordCount == QRDTablePageUnused)
            diff = -old;
        else
            diff = PageRecordCount - old;
        FTablePFSPageMapItems[static_cast<size_t>(index)].PageRecordCount += diff;
    }
    SetValue(data, entry, PageRecordCount);
    // A page got for update here is among the session's changed pages: it may stay held.
    if (keep && !useHeld)
        MapPage->Replace(page.Release());
    else
        page.Put();
    // The new value may leave room where a hint says there is none, so the hints have to be
    // lowered after each change.
    EntryChanged(PageNo);
}

uint16_t TQRDTablePageMapsManager::GetPageRecordCount(int32_t SessionID, int32_t PageNo) {
    const int32_t index = PageNo / FPFSItemsPerPage;
    if (PageNo < 0 || index >= FTablePFSPageCount)
        RaiseQRDError(10515, MsgInvalidPageNo, {index, FTablePFSPageCount});
    // The page is only read, so the destructor puts it back, also on the way out through an
    // exception.
    TPageHold page(LTableData, GetPFSPage(SessionID, index, false));
    return Value(page.Data(), PageNo % FPFSItemsPerPage);
}

// Reads both parts of the entry under a single hold, so the map page is got once instead of twice.
void TQRDTablePageMapsManager::GetPageTypeAndRecordCount(int32_t SessionID, int32_t PageNo,
                                                         TQRDTablePageType& TablePageType, uint16_t& PageRecordCount) {
    const int32_t index = PageNo / FPFSItemsPerPage;
    if (PageNo < 0 || index >= FTablePFSPageCount)
        RaiseQRDError(10515, MsgInvalidPageNo, {index, FTablePFSPageCount});
    TPageHold page(LTableData, GetPFSPage(SessionID, index, false));
    const int32_t entry = PageNo % FPFSItemsPerPage;
    TablePageType = Kind(page.Data(), entry);
    PageRecordCount = Value(page.Data(), entry);
}

// ---- Growing --------------------------------------------------------------------

void TQRDTablePageMapsManager::InitPFSPage(TQRDPage* Page) {
    Page->InitPageHeader();
    Page->PageHeader().SetObjectID(LTableData->TableID());
    Page->PageHeader().SetPageType(QRDPageTypeTablePageMap);
    uint8_t* data = Page->PageData();
    // Zero gives every entry kind 0 and clears the spare bytes at the end; the next line then
    // overwrites the value area, so that each value starts as 0xFFFF. The order matters, because
    // the first fill covers the whole page.
    std::fill(data, data + Page->PageDataSize(), uint8_t{0});
    std::fill(data, data + FPageTypeOffset, uint8_t{0xFF});
}

void TQRDTablePageMapsManager::AddPFSPageToMap(int32_t PageNo) {
    // A page listed twice would back two ranges of page numbers with the same bytes, so a
    // duplicate raises an error before the list changes.
    for (size_t i = 0; i < FTablePFSPageMapItems.size(); ++i)
        if (FTablePFSPageMapItems[i].PageNo == PageNo)
            RaiseQRDError(10480, MsgCannotAddPFSPage,
                          {FTablePFSPageCount, static_cast<int32_t>(i), FTablePFSPageMapItems[i].PageNo, PageNo});
    // The position in the list decides which page numbers a map page covers, so new ones go at the
    // end. FTablePFSPageCount has to stay equal to the size of the list.
    FTablePFSPageMapItems.push_back({PageNo, 0});
    ++FTablePFSPageCount;
}

// Adds D map pages in three passes: initialise them all, look for duplicates, then register them.
// A failure in the first two passes leaves the list untouched.
void TQRDTablePageMapsManager::GrowMap(int32_t SessionID, int32_t D) {
    TQRDPageArray pages(0, 10, 100);
    LTableData->AddPages(pages, static_cast<uint32_t>(D), false, SessionID, dbstTablePFS, TableState(), true);
    // Every new table PFS page is initialised before any is registered, so that a
    // failure leaves the map in memory as it was (the pages stay among the session's
    // changes for its cancel).
    for (int32_t k = 0; k < pages.Count(); ++k) {
        TPageHold page(LTableData, LTableData->GetPage(SessionID, pages.PageNoAt(k), dbstTablePFS, TableState(),
                                                       false, true, false));
        InitPFSPage(page.Page());
        page.Put();
    }
    // A page already in the map is refused (10480) before any new one is registered.
    for (int32_t k = 0; k < pages.Count(); ++k)
        for (const TQRDTablePFSPageMapItem& item : FTablePFSPageMapItems)
            if (item.PageNo == pages.PageNoAt(k)) AddPFSPageToMap(item.PageNo);
    // Pages are registered in the order of the array, and each one covers the next
    // FPFSItemsPerPage page numbers.
    for (int32_t k = 0; k < pages.Count(); ++k) AddPFSPageToMap(pages.PageNoAt(k));
}

// Adds a page to the table and records its kind in the map, first growing the map if it doesn't
// reach that far. The entry's value is not set here: it stays unused, and the room search passes
// over it, until SetPageRecordCount is called. The page is returned held, and the caller puts it
// back.
TQRDPage* TQRDTablePageMapsManager::AddPage(int32_t SessionID, TQRDTablePageType TablePageType) {
    TQRDPage* page = LTableData->AddPage(SessionID, StateTypeOfKind(TablePageType), TableState(), false);
    try {
        const int32_t pageNo = page->PageNo();
        if (pageNo >= FPageCount) {
            // Computed in 64 bits so that adding 1 and rounding up can't overflow. With 1820
            // entries per map page, page number 3640 needs 3641 entries and so 3 map pages; if
            // there are 2, the map grows by 1.
            const int64_t needed = static_cast<int64_t>(pageNo) + 1;
            const int64_t pfsPages = (needed + FPFSItemsPerPage - 1) / FPFSItemsPerPage;
            if (pfsPages > FTablePFSPageCount) GrowMap(SessionID, static_cast<int32_t>(pfsPages - FTablePFSPageCount));
            // Raised only after the map has grown, so a failed GrowMap doesn't leave FPageCount
            // beyond the entries that exist.
            FPageCount = static_cast<int32_t>(needed);
        }
        SetPageType(SessionID, pageNo, TablePageType);
    } catch (...) {
        // An error from putting the page back is dropped, so the caller sees the one that made the
        // add fail.
        try {
            LTableData->PutPage(page);
        } catch (...) {
        }
        throw;
    }
    return page;
}

// Marks the entry unused and, for a row start page, takes its records off the total. The stored
// kind stays, and FPageCount doesn't shrink; readers test the value for unused, so the old kind
// does no harm.
void TQRDTablePageMapsManager::RemovePage(int32_t SessionID, int32_t PageNo, TQRDTablePageType TablePageType) {
    SetPageRecordCount(SessionID, PageNo, QRDTablePageUnused, TablePageType);
}

// ---- Finding room ---------------------------------------------------------------

TQRDTablePageMapsManager::TRoomHint TQRDTablePageMapsManager::NoRoomHint(TQRDTablePageType Kind) {
    // A bound that lets every request start at entry 0.
    return {0, Kind == tptRowStart ? QRDTablePageUnused + 1 : -1};
}

void TQRDTablePageMapsManager::AddRoomHints(size_t Count) {
    // One hint for each of the four kinds a 2-bit field can hold, indexed by the kind. Growing the
    // list keeps the hints already there.
    std::array<TRoomHint, 4> none;
    for (size_t k = 0; k < none.size(); ++k) none[k] = NoRoomHint(static_cast<TQRDTablePageType>(k));
    FRoomHints.resize(Count, none);
}

// A hint promises that no entry below Start has room for a request within its Bound. Pulling Start
// back to the changed entry keeps that true without touching Bound. All kinds are lowered, because
// the change may have moved the entry from one kind to another.
void TQRDTablePageMapsManager::EntryChanged(int32_t PageNo) {
    const auto index = static_cast<size_t>(PageNo / FPFSItemsPerPage);
    // A map page without hints has nothing to lower; its first search starts at entry 0.
    if (index >= FRoomHints.size()) return;
    const int32_t entry = PageNo % FPFSItemsPerPage;
    for (TRoomHint& hint : FRoomHints[index]) hint.Start = std::min(hint.Start, entry);
}

// Looks for the first entry of kind K with room, from From to Last. Bound gathers the refused
// values, so that the caller can tell later which requests would be refused by the same entries.
// Entry and V are set only when the result is true.
bool TQRDTablePageMapsManager::FindPageInPFSPage(const uint8_t* Data, int32_t From, int32_t Last,
                                                 TQRDTablePageType K, uint16_t Size, int32_t& Entry, uint16_t& V,
                                                 int32_t& Bound) const {
    for (int32_t j = From; j <= Last; ++j) {
        const uint16_t value = Value(Data, j);
        if (value == QRDTablePageUnused || Kind(Data, j) != K) continue;
        // For row starts the value is a record count and Size its limit, so a page fits while its
        // count is below Size; for the other kinds the value must be at least Size.
        if (K == tptRowStart ? value < Size : value >= Size) {
            Entry = j;
            V = value;
            return true;
        }
        // Keeps the refused value that came closest to fitting. Row starts of 12 and 10 refused
        // for Size 10 give Bound 10: a later Size up to 10 can skip them, while Size 11 has to
        // look again, since 10 would now fit. The other kinds mirror this with the largest value.
        Bound = K == tptRowStart ? std::min<int32_t>(Bound, value) : std::max<int32_t>(Bound, value);
    }
    return false;
}

// Returns a page of the given kind with room for Size, got for update, which the caller puts back.
// PageRecordCount receives the entry's value as it stands, or unused for a newly added page. The
// entry is not changed here: the caller records the new value with SetPageRecordCount, and can
// pass on MapPage to save a second read of the map page.
TQRDPage* TQRDTablePageMapsManager::GetPageForAddingNewData(int32_t SessionID, TQRDTablePageType TablePageType,
                                                            uint16_t Size, uint16_t& PageRecordCount,
                                                            TQRDTablePageHold* MapPage) {
    FLastSearched.clear();
    const int32_t n = FTablePFSPageCount;
    const int32_t tries = FRandomSearchRetryCount;
    // With enough tries for every map page, all are searched from the last to the first: for 3
    // pages the order is 2, 1, 0. Otherwise the last page is tried first and the rest are picked
    // at random. A repeated pick still uses up a try, so the loop always ends.
    const bool sequential = tries >= n;
    for (int32_t t = 0; n > 0 && t < tries && (!sequential || t < n); ++t) {
        int32_t index;
        if (t == 0)
            index = n - 1;
        else if (sequential)
            index = n - t - 1;
        else
            index = static_cast<int32_t>((NextRandom() % static_cast<uint32_t>(INT_MAX)) % static_cast<uint32_t>(n));
        const int32_t pfsPageNo = FTablePFSPageMapItems[static_cast<size_t>(index)].PageNo;
        // The random search looks at each table PFS page once: the pages it read so
        // far are the ones listed for this search.
        if (!sequential && std::find(FLastSearched.begin(), FLastSearched.end(), pfsPageNo) != FLastSearched.end())
            continue;
        FLastSearched.push_back(pfsPageNo);
        int32_t entry = -1;
        uint16_t value = 0;
        bool found;
        {
            // A held table PFS page is the session's own changed page, the one a read
            // would give.
            const TQRDPage* held = MapPage != nullptr ? MapPage->Page() : nullptr;
            const bool useHeld = held != nullptr && held->PageNo() == pfsPageNo;
            // Empty when the held page is used, so that this scope doesn't put back a page that
            // belongs to MapPage.
            TPageHold page(LTableData, useHeld ? nullptr : GetPFSPage(SessionID, index, false));
            // The entries below the hint's start have no room for this request when
            // its bound allows it; the search then starts there.
            TRoomHint& hint = RoomHint(index, TablePageType);
            // The hint holds for requests no easier to meet than the ones already refused: a limit
            // no higher than Bound for row starts, a size above Bound for the others. An easier
            // request starts again at entry 0 with a fresh bound.
            const bool skip = TablePageType == tptRowStart ? Size <= hint.Bound : Size > hint.Bound;
            TRoomHint next = skip ? hint : NoRoomHint(TablePageType);
            const int32_t last = LastEntry(index);
            const uint8_t* data = useHeld ? held->PageData() : page.Data();
            found = FindPageInPFSPage(data, next.Start, last, TablePageType, Size, entry, value, next.Bound);
            // A found entry stays at Start rather than below it, since it wasn't refused and may
            // have room again. With nothing found, Start moves past the last entry, so a similar
            // search of this map page ends at once until an entry changes or is added.
            next.Start = found ? entry : last + 1;
            hint = next;
            // A read of the session's own changed page gives the page an update would
            // give: the entry's write that follows can use it as it is.
            if (!useHeld) {
                const TQRDPage* p = page.Page();
                if (found && MapPage != nullptr && p->Updated() && p->SessionID() == SessionID)
                    MapPage->Replace(page.Release());
                else
                    page.Put();
            }
        }
        if (found) {
            // A page's number is its position across all map pages: with 1820 entries each, entry
            // 7 of map page 2 is page 3647.
            TQRDPage* result = LTableData->GetPage(SessionID, index * FPFSItemsPerPage + entry,
                                                   StateTypeOfKind(TablePageType), TableState(), true, true, false);
            PageRecordCount = value;
            return result;
        }
    }
    // Reached when the map is empty, when no try is allowed, or when none of the searched map
    // pages had room. After a random search, pages not looked at may still have some.
    TQRDPage* page = AddPage(SessionID, TablePageType);
    PageRecordCount = QRDTablePageUnused;
    return page;
}

// ---- Walks and record numbers ---------------------------------------------------

int32_t TQRDTablePageMapsManager::ScanRowStart(int32_t SessionID, int32_t Index, int32_t From, bool Down) {
    // Limits the scan to the entries in use, so a last map page that is partly filled isn't read
    // beyond FPageCount.
    const int32_t last = LastEntry(Index);
    if (Down) {
        From = std::min(From, last);
        // Both early returns save getting the map page when From already lies outside it, as when
        // a walk steps down from entry 0 or up from the last entry.
        if (From < 0) return -1;
    } else if (From > last) {
        return -1;
    }
    TPageHold page(LTableData, GetPFSPage(SessionID, Index, false));
    const uint8_t* data = page.Data();
    for (int32_t j = std::max(From, 0); Down ? j >= 0 : j <= last; Down ? --j : ++j)
        if (Value(data, j) != QRDTablePageUnused && Kind(data, j) == tptRowStart) return j;
    return -1;
}

int32_t TQRDTablePageMapsManager::GetFirstRowBeginPageNo(int32_t SessionID) {
    // -1 stands for the position before the first entry, so the first page is the next one after
    // it.
    return GetNextRowBeginPageNo(SessionID, -1);
}

int32_t TQRDTablePageMapsManager::GetLastRowBeginPageNo(int32_t SessionID) {
    for (int32_t i = FTablePFSPageCount - 1; i >= 0; --i) {
        // A map page with no records is passed over without being read. Within a page that has
        // some, a row start entry with a count of 0 is still returned.
        if (FTablePFSPageMapItems[static_cast<size_t>(i)].PageRecordCount <= 0) continue;
        const int32_t entry = ScanRowStart(SessionID, i, LastEntry(i), true);
        if (entry >= 0) return i * FPFSItemsPerPage + entry;
    }
    return -1;
}

int32_t TQRDTablePageMapsManager::GetNextRowBeginPageNo(int32_t SessionID, int32_t PageNo) {
    // PageNo -1 starts before the first entry.
    const int32_t first = PageNo < 0 ? 0 : PageNo / FPFSItemsPerPage;
    if (first >= FTablePFSPageCount) return -1;
    // When PageNo is the last entry of its map page, this lies one past the end; ScanRowStart then
    // gives -1 and the walk goes on at entry 0 of the next map page.
    int32_t from = PageNo < 0 ? 0 : PageNo % FPFSItemsPerPage + 1;
    for (int32_t i = first; i < FTablePFSPageCount; ++i, from = 0) {
        if (FTablePFSPageMapItems[static_cast<size_t>(i)].PageRecordCount <= 0) continue;
        const int32_t entry = ScanRowStart(SessionID, i, from, false);
        if (entry >= 0) return i * FPFSItemsPerPage + entry;
    }
    return -1;
}

int32_t TQRDTablePageMapsManager::GetPriorRowBeginPageNo(int32_t SessionID, int32_t PageNo) {
    if (PageNo < 0) return -1;
    const int32_t first = PageNo / FPFSItemsPerPage;
    if (first >= FTablePFSPageCount) return -1;
    // For the first entry of a map page this is -1, which makes ScanRowStart give up at once, and
    // the walk continues from the end of the map page before it.
    int32_t from = PageNo % FPFSItemsPerPage - 1;
    for (int32_t i = first; i >= 0; --i) {
        if (i != first) from = LastEntry(i);
        if (FTablePFSPageMapItems[static_cast<size_t>(i)].PageRecordCount <= 0) continue;
        const int32_t entry = ScanRowStart(SessionID, i, from, true);
        if (entry >= 0) return i * FPFSItemsPerPage + entry;
    }
    return -1;
}

// Counts the records on the row start pages before RecordID.PageNo: totals for the whole map pages
// in front, then single entries in the page's own map page. PageItemNo takes no part in the
// result. Returns -1 for a page outside the map.
int64_t TQRDTablePageMapsManager::GetRecNoByRecordID(int32_t SessionID, const TQRDRecordID& RecordID) {
    if (FTablePFSPageCount == 0 || RecordID.PageNo < 0) return -1;
    const int32_t index = RecordID.PageNo / FPFSItemsPerPage;
    if (index >= FTablePFSPageCount) return -1;
    int64_t result = 0;
    for (int32_t i = 0; i < index; ++i) result += FTablePFSPageMapItems[static_cast<size_t>(i)].PageRecordCount;
    if (FTablePFSPageMapItems[static_cast<size_t>(index)].PageRecordCount <= 0) return result;
    TPageHold page(LTableData, GetPFSPage(SessionID, index, false));
    const uint8_t* data = page.Data();
    const int32_t upTo = RecordID.PageNo % FPFSItemsPerPage;
    for (int32_t j = 0; j < upTo; ++j) {
        const uint16_t value = Value(data, j);
        if (value != QRDTablePageUnused && Kind(data, j) == tptRowStart) result += value;
    }
    return result;
}

// RecNo counts from 0. With row pages of 10 and 5 records, RecNo 12 passes the first page, leaves
// 12 - 10 = 2 and gives item 2 of the second. PageNo stays -1 for a negative RecNo or one at or
// past the record count.
TQRDRecordID TQRDTablePageMapsManager::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo) {
    TQRDRecordID result{-1, 0};
    if (RecNo < 0) return result;
    int64_t running = 0;
    for (int32_t i = 0; i < FTablePFSPageCount; ++i) {
        const int32_t count = FTablePFSPageMapItems[static_cast<size_t>(i)].PageRecordCount;
        // The total decides whether the record lies in this map page; if not, the page needn't be
        // read.
        if (running + count <= RecNo) {
            running += count;
            continue;
        }
        TPageHold page(LTableData, GetPFSPage(SessionID, i, false));
        const uint8_t* data = page.Data();
        for (int32_t j = 0; j <= LastEntry(i); ++j) {
            const uint16_t value = Value(data, j);
            if (value == QRDTablePageUnused || Kind(data, j) != tptRowStart) continue;
            if (running + value > RecNo) {
                result.PageNo = i * FPFSItemsPerPage + j;
                result.PageItemNo = static_cast<uint16_t>(RecNo - running);
                return result;
            }
            running += value;
        }
        // The total said the record was here, but the entries don't reach it; the search ends with
        // PageNo -1 instead of going on with a wrong running count.
        return result;
    }
    return result;
}

// Recounts each map page's row start entries and compares the sum with the stored total. Walks and
// record numbers rely on these totals to skip pages, so a wrong one would hide records or shift
// their numbers.
void TQRDTablePageMapsManager::CheckStoredCounts(int32_t SessionID) {
    const int32_t tableID = LTableData->GetTableID();
    for (int32_t i = 0; i < FTablePFSPageCount; ++i) {
        const TQRDTablePFSPageMapItem& item = FTablePFSPageMapItems[static_cast<size_t>(i)];
        TPageHold page(LTableData, GetPFSPage(SessionID, i, false));
        const PQRDDiskPageHeader header = page.Page()->PageHeader();
        // Tested before counting, because the bytes of a foreign page would make a meaningless sum
        // and report the wrong kind of damage.
        if (header.PageType() != QRDPageTypeTablePageMap || header.ObjectID() != tableID)
            RaiseTableDamaged(QRDErrForeignPage, LTableData->TableName(),
                              "page map page " + std::to_string(item.PageNo) + " is a page of type " +
                                  std::to_string(header.PageType()) + " of object " +
                                  std::to_string(header.ObjectID()));
        const uint8_t* data = page.Data();
        int64_t counted = 0;
        for (int32_t j = 0; j <= LastEntry(i); ++j)
            if (Kind(data, j) == tptRowStart && Value(data, j) != QRDTablePageUnused) counted += Value(data, j);
        if (counted != item.PageRecordCount)
            RaiseTableDamaged(QRDErrStoredCountMismatch, LTableData->TableName(),
                              "page map page " + std::to_string(item.PageNo) + " counts " + std::to_string(counted) +
                                  " records, the table's stored count for it is " +
                                  std::to_string(item.PageRecordCount));
    }
}

// Adds up the totals in memory, without reading a page.
int64_t TQRDTablePageMapsManager::GetRecordCount() const {
    int64_t count = 0;
    for (const TQRDTablePFSPageMapItem& item : FTablePFSPageMapItems) count += item.PageRecordCount;
    return count;
}

// Removes every page with a used entry, of whatever kind, together with the map pages themselves.
// The numbers are gathered first, since the entries have to be read before their map pages go.
void TQRDTablePageMapsManager::Empty(int32_t SessionID) {
    if (FTablePFSPageCount == 0) return;
    TQRDPageArray pages(0, 100, 10000);
    for (int32_t i = 0; i < FTablePFSPageCount; ++i) {
        {
            TPageHold page(LTableData, GetPFSPage(SessionID, i, false));
            const uint8_t* data = page.Data();
            for (int32_t j = 0; j <= LastEntry(i); ++j)
                if (Value(data, j) != QRDTablePageUnused) pages.Insert(i * FPFSItemsPerPage + j, true);
            page.Put();
        }
        pages.Insert(FTablePFSPageMapItems[static_cast<size_t>(i)].PageNo, true);
    }
    // The map in memory is cleared only after this call returns, so if it throws, the list still
    // names the map pages.
    LTableData->RemovePages(pages, SessionID, dbstData, TableState(), 0);
    FRoomHints.clear();
    FTablePFSPageMapItems.clear();
    FTablePFSPageCount = 0;
    FPageCount = 0;
}

// ---- Stream form ----------------------------------------------------------------

void TQRDTablePageMapsManager::SaveFileToStream(platform::TStream& Stream) {
    // The layout is two 4-byte counts, then 8 bytes per map page: its number and its record total.
    // LoadFileFromStream and SaveFileToBytes depend on the same layout.
    uint8_t bytes[4];
    PutInt32(bytes, FPageCount);
    WriteBufferToStream(bytes, 4, Stream, 11770);
    PutInt32(bytes, FTablePFSPageCount);
    WriteBufferToStream(bytes, 4, Stream, 11771);
    // Saved at every write of the table: a small map is laid out on the stack.
    const size_t size = FTablePFSPageMapItems.size() * 8;
    std::array<uint8_t, 512> local;
    std::vector<uint8_t> large;
    uint8_t* items = local.data();
    // 512 bytes hold 64 items; from 65 on, the vector is used.
    if (size > local.size()) {
        large.resize(size);
        items = large.data();
    }
    for (size_t i = 0; i < FTablePFSPageMapItems.size(); ++i) {
        PutInt32(items + 8 * i, FTablePFSPageMapItems[i].PageNo);
        PutInt32(items + 8 * i + 4, FTablePFSPageMapItems[i].PageRecordCount);
    }
    WriteBufferToStream(items, static_cast<int32_t>(size), Stream, 11772);
}

void TQRDTablePageMapsManager::SaveFileToBytes(uint8_t* Bytes) const {
    // Bytes must have room for 8 bytes plus 8 per map page: a map with 3 map pages takes 32.
    PutInt32(Bytes, FPageCount);
    PutInt32(Bytes + 4, FTablePFSPageCount);
    uint8_t* items = Bytes + 8;
    for (size_t i = 0; i < FTablePFSPageMapItems.size(); ++i) {
        PutInt32(items + 8 * i, FTablePFSPageMapItems[i].PageNo);
        PutInt32(items + 8 * i + 4, FTablePFSPageMapItems[i].PageRecordCount);
    }
}

// Reads everything into locals and assigns the members last, so a refused stream leaves the map as
// it was.
void TQRDTablePageMapsManager::LoadFileFromStream(platform::TStream& Stream) {
    // Every value from the stream is checked before anything is allocated for it.
    const int64_t countAt = Stream.Position();
    const int32_t pageCount = ReadInt32(Stream, 11773);
    if (pageCount < 0) RaiseShortStreamRead(11773, countAt, Stream.Size(), 4, 4);
    const int64_t pfsAt = Stream.Position();
    const int32_t pfsCount = ReadInt32(Stream, 11774);
    const int64_t left = Stream.Size() - Stream.Position();
    // The map pages that pageCount entries need, rounded up: 2000 entries at 1820 per page need 2.
    // More than that are accepted. As this is never negative, the comparison below also refuses a
    // negative pfsCount.
    const int64_t needed = (static_cast<int64_t>(pageCount) + FPFSItemsPerPage - 1) / FPFSItemsPerPage;
    if (pfsCount < needed || pfsCount > left / 8)
        RaiseShortStreamRead(11774, pfsAt, Stream.Size(), static_cast<int64_t>(pfsCount) * 8, left);
    const int64_t itemsAt = Stream.Position();
    std::vector<uint8_t> bytes(static_cast<size_t>(pfsCount) * 8);
    ReadBufferFromStream(bytes.data(), static_cast<int32_t>(bytes.size()), Stream, 11775);
    const int32_t total = LTableData->DatabaseData()->PageManager()->QueryPageCount();
    std::vector<TQRDTablePFSPageMapItem> items(static_cast<size_t>(pfsCount));
    for (size_t i = 0; i < items.size(); ++i) {
        items[i] = {GetInt32(bytes.data() + 8 * i), GetInt32(bytes.data() + 8 * i + 4)};
        // A map page must exist in the database, and a negative total would upset the sums and the
        // skipping that rely on it.
        if (items[i].PageNo < 0 || items[i].PageNo >= total || items[i].PageRecordCount < 0)
            RaiseShortStreamRead(11775, itemsAt + static_cast<int64_t>(8 * i), Stream.Size(), 8, 0);
    }
    FPageCount = pageCount;
    FTablePFSPageCount = pfsCount;
    FTablePFSPageMapItems = std::move(items);
    // The table PFS pages may hold other values now (another process's, or the ones
    // before a cancelled change).
    FRoomHints.clear();
}

}  // namespace qrd
