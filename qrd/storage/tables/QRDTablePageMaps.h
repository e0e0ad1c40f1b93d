#pragma once
// The page map of one disk table: for every page of the database file up to the
// highest the table has used, whether the table uses it, for what (a page on which
// records start, a continuation page of a large record, a varchar or a BLOB page) and
// one 16-bit number (records starting there, or free bytes). The map lives in table
// PFS pages; table PFS page i describes pages i * N .. i * N + N - 1, where N =
// PageDataSize * 8 div 18: N 16-bit values, then N kinds of 2 bits, four per byte,
// the first in the lowest bits. A short index of the table PFS pages (one 8-byte
// item each) is kept in the table's most-updated file.

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

class TQRDTablePageHold;

class TQRDTableData;

struct TQRDTablePFSPageMapItem {
    int32_t PageNo = 0;           // the table PFS page
    int32_t PageRecordCount = 0;  // the sum of its row-start values
    friend bool operator==(const TQRDTablePFSPageMapItem&, const TQRDTablePFSPageMapItem&) = default;
};

inline constexpr uint16_t QRDTablePageUnused = 0xFFFF;

class TQRDTablePageMapsManager {
public:
    // 10500, 10501, 10502 without a table data, its database data or its page manager.
    TQRDTablePageMapsManager(TQRDTableData* aTableData, int32_t aRandomSearchRetryCount);
    TQRDTablePageMapsManager(const TQRDTablePageMapsManager&) = delete;
    TQRDTablePageMapsManager& operator=(const TQRDTablePageMapsManager&) = delete;

    // A new page for the table's data, held (the caller puts it).
    TQRDPage* AddPage(int32_t SessionID, TQRDTablePageType TablePageType);
    // Marks the page unused; the caller removes the page itself.
    void RemovePage(int32_t SessionID, int32_t PageNo, TQRDTablePageType TablePageType);
    // A page of that kind with room, got for update, with its value; else a new page
    // with value 0xFFFF. Size is the records per page for row-start pages, else the
    // bytes needed. With MapPage, the table PFS page whose entry gave the room stays
    // held there when it is already among the session's changed pages, for the
    // SetPageRecordCount of the same page that follows. A table PFS page MapPage holds
    // already is searched as it is held, without a new request.
    TQRDPage* GetPageForAddingNewData(int32_t SessionID, TQRDTablePageType TablePageType, uint16_t Size,
                                      uint16_t& PageRecordCount, TQRDTablePageHold* MapPage = nullptr);
    int32_t GetFirstRowBeginPageNo(int32_t SessionID);
    int32_t GetLastRowBeginPageNo(int32_t SessionID);
    int32_t GetNextRowBeginPageNo(int32_t SessionID, int32_t PageNo);
    int32_t GetPriorRowBeginPageNo(int32_t SessionID, int32_t PageNo);
    // Records starting on lower pages; -1 for an empty map or a page beyond it.
    int64_t GetRecNoByRecordID(int32_t SessionID, const TQRDRecordID& RecordID);
    // The row-start page and the ordinal on it; PageNo -1 beyond the record count.
    TQRDRecordID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo);
    int64_t GetRecordCount() const;
    // Each table PFS page is a page map page of the table (QRDErrForeignPage otherwise)
    // whose row-start values add up to the record count its item stores
    // (QRDErrStoredCountMismatch otherwise).
    void CheckStoredCounts(int32_t SessionID);
    // Removes every page of the table, data and table PFS pages.
    void Empty(int32_t SessionID);
    // FPageCount, FTablePFSPageCount, then the items (11773..11775 / 11770..11772).
    void LoadFileFromStream(platform::TStream& Stream);
    void SaveFileToStream(platform::TStream& Stream);
    // The bytes SaveFileToStream writes: how many, and laid out at Bytes.
    int64_t FileSize() const { return 8 + 8 * static_cast<int64_t>(FTablePFSPageMapItems.size()); }
    void SaveFileToBytes(uint8_t* Bytes) const;
    // 10515 for a page beyond the map.
    void GetPageTypeAndRecordCount(int32_t SessionID, int32_t PageNo, TQRDTablePageType& TablePageType,
                                   uint16_t& PageRecordCount);

    // 10512 for a page beyond the map.
    void SetPageType(int32_t SessionID, int32_t PageNo, TQRDTablePageType TablePageType);
    // Keeps the item's record count in step for row-start pages; 10513 beyond the map.
    // A table PFS page held in MapPage that maps PageNo is written without a new request
    // (and put back). With KeepMapPage the table PFS page written stays held in MapPage
    // instead, for the next entries of the same operation.
    void SetPageRecordCount(int32_t SessionID, int32_t PageNo, uint16_t PageRecordCount,
                            TQRDTablePageType TablePageType, TQRDTablePageHold* MapPage = nullptr,
                            bool KeepMapPage = false);
    // 10515 beyond the map.
    uint16_t GetPageRecordCount(int32_t SessionID, int32_t PageNo);

    uint16_t PFSItemsPerPage() const { return FPFSItemsPerPage; }
    int32_t PageCount() const { return FPageCount; }
    int32_t TablePFSPageCount() const { return FTablePFSPageCount; }
    const std::vector<TQRDTablePFSPageMapItem>& Items() const { return FTablePFSPageMapItems; }
    int32_t RandomSearchRetryCount() const { return FRandomSearchRetryCount; }
    void SetRandomSearchRetryCount(int32_t Value) { FRandomSearchRetryCount = Value; }
    // The random search's generator, for tests.
    void SeedRandomSearch(uint32_t Seed) { FRandom = std::make_unique<std::mt19937>(Seed); }
    // The seed taken when the maps were made, for the random search's first use.
    uint32_t RandomSearchSeed() const { return FRandomSeed; }
    // Page numbers of the table PFS pages read by the last GetPageForAddingNewData.
    const std::vector<int32_t>& LastSearchedPFSPages() const { return FLastSearched; }

    static TQRDDBStateType StateTypeOfKind(TQRDTablePageType Kind);

private:
    uint32_t TableState() const;
    // The table PFS page of index i, read (for update when Update).
    TQRDPage* GetPFSPage(int32_t SessionID, int32_t Index, bool Update);
    // The last entry a scan of table PFS page Index looks at.
    int32_t LastEntry(int32_t Index) const;
    uint16_t Value(const uint8_t* Data, int32_t Entry) const;
    void SetValue(uint8_t* Data, int32_t Entry, uint16_t Value) const;
    TQRDTablePageType Kind(const uint8_t* Data, int32_t Entry) const;
    void SetKind(uint8_t* Data, int32_t Entry, TQRDTablePageType Kind) const;
    // The first entry from From to Last of that kind with room for Size. Bound takes in
    // the entries passed over (see TRoomHint).
    bool FindPageInPFSPage(const uint8_t* Data, int32_t From, int32_t Last, TQRDTablePageType Kind, uint16_t Size,
                           int32_t& Entry, uint16_t& Value, int32_t& Bound) const;
    // Adds D table PFS pages, initialises them all, then registers them.
    void GrowMap(int32_t SessionID, int32_t D);
    void InitPFSPage(TQRDPage* Page);
    void AddPFSPageToMap(int32_t PageNo);
    // The first row-start entry of table PFS page Index from entry From upwards (or,
    // with Down, downwards); -1 when none.
    int32_t ScanRowStart(int32_t SessionID, int32_t Index, int32_t From, bool Down);

    // Where the room search of one table PFS page for one kind may start: no entry of
    // that kind below Start has room for a request that Bound allows. Bound is the
    // largest value passed over for the kinds that need free bytes (a request for more
    // may start at Start), the smallest for row-start pages (a request for at most that
    // many records per page may start at Start). A changed entry below Start moves
    // Start back to it; a reload of the map drops every hint.
    struct TRoomHint {
        int32_t Start = 0;
        int32_t Bound = 0;
    };
    static TRoomHint NoRoomHint(TQRDTablePageType Kind);
    TRoomHint& RoomHint(int32_t Index, TQRDTablePageType Kind) {
        const auto index = static_cast<size_t>(Index);
        if (index >= FRoomHints.size()) AddRoomHints(index + 1);
        return FRoomHints[index][static_cast<size_t>(Kind) & 3];
    }
    // The random search's next number.
    uint32_t NextRandom() {
        if (!FRandom) FRandom = std::make_unique<std::mt19937>(FRandomSeed);
        return static_cast<uint32_t>((*FRandom)());
    }
    // Hints that allow every start for the table PFS pages up to Count.
    void AddRoomHints(size_t Count);
    void EntryChanged(int32_t PageNo);

    TQRDTableData* LTableData;
    uint16_t FPFSItemsPerPage = 0;
    uint16_t FPageTypeOffset = 0;
    int32_t FRandomSearchRetryCount = 0;
    int32_t FPageCount = 0;
    int32_t FTablePFSPageCount = 0;
    std::vector<TQRDTablePFSPageMapItem> FTablePFSPageMapItems;
    // Made and seeded at the random search's first use with FRandomSeed: filling its
    // state costs thousands of instructions, and its 5 KB would make the maps a large
    // allocation, while most opens of a table never search for room.
    uint32_t FRandomSeed;
    std::unique_ptr<std::mt19937> FRandom;
    std::vector<int32_t> FLastSearched;
    // Per table PFS page, per kind; made as searches reach the pages.
    std::vector<std::array<TRoomHint, 4>> FRoomHints;
};

}  // namespace qrd
