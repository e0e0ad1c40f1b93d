#pragma once
// The records of one disk table in the database file. A record is stored as a row of
// fixed size D: small rows share row pages (a slot bitmap of B = ceil(RPP / 8) bytes, 1 =
// free, then RPP slots of D bytes); a row too big for two to a page is a large row on a
// chain of pages of its own. Varchar and BLOB values live in data items outside the row,
// which keeps their 6-byte addresses: a 20-byte header and the bytes, either among other
// items on a shared page (the item map at the page's end) or alone on a chain of pages.
//
// The manager never applies or cancels a session: a failed operation leaves its page
// changes among the session's changes, for the caller's CancelChanges followed by
// ReadTablePFSMapFile.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qr4/core/base/QR4Managers.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/tables/QR4DiskRecordOwner.h"
#include "qr4/storage/tables/QR4DiskRowPlan.h"
#include "qr4/storage/tables/QR4TablePageMaps.h"

namespace qr4 {

// The 20-byte header of a data item.
struct TQR4DataItemHeader {
    static constexpr int32_t OffsetNumBlocks = 0;
    static constexpr int32_t OffsetUncompressedSize = 4;
    static constexpr int32_t OffsetDataSize = 12;
    static constexpr int32_t StoredSize = 20;

    int32_t NumBlocks = 0;
    int64_t UncompressedSize = 0;
    int64_t DataSize = 0;

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4DataItemHeader ReadFrom(const uint8_t* src) noexcept {
        TQR4DataItemHeader header;
        header.NumBlocks = pagebytes::GetInt32(src + OffsetNumBlocks);
        header.UncompressedSize = pagebytes::GetInt64(src + OffsetUncompressedSize);
        header.DataSize = pagebytes::GetInt64(src + OffsetDataSize);
        return header;
    }
};
static_assert(TQR4DataItemHeader::OffsetDataSize + 8 == TQR4DataItemHeader::StoredSize);

// The two fields of a page header that a read checks, read without the rest of it.
inline uint16_t StoredPageType(const uint8_t* PageBuffer) {
    return pagebytes::GetUInt16(PageBuffer + TQR4DiskPageHeader::OffsetPageType);
}
inline int32_t StoredObjectID(const uint8_t* PageBuffer) {
    return pagebytes::GetInt32(PageBuffer + TQR4DiskPageHeader::OffsetObjectID);
}

// The markers of a BLOB field in a memory record buffer (the Word after its 6 bytes).
inline constexpr uint16_t QR4BLOBModified = 0x0F0F;
inline constexpr uint16_t QR4BLOBNotModified = 0xF0F0;

// How a row holds a field: a varchar's item address (IsVarcharFieldType), a BLOB's
// item address (IsBLOBFieldType), or the value itself. Told inline, since a row's
// conversion asks it for every field of every record read.
enum class TQR4RowFieldKind : uint8_t { Fixed, VarcharItem, BLOBAddress };
inline TQR4RowFieldKind RowFieldKind(TQR4BaseFieldType Type) {
    switch (Type) {
        case bftVarchar:
        case bftWideVarchar: return TQR4RowFieldKind::VarcharItem;
        case bftBlob:
        case bftClob:
        case bftWideClob: return TQR4RowFieldKind::BLOBAddress;
        default: return TQR4RowFieldKind::Fixed;
    }
}

// The lowest set bit among the first Size bytes of a row page's slot bitmap (bit k of
// byte i is slot 8 * i + k), or -1 when none is set.
int32_t FirstSetBit(const uint8_t* Bits, int32_t Size);

class TQR4DiskRecordManager : public TQR4BaseRecordManager {
public:
    TQR4DiskRecordManager(int32_t TablePFSMapFileStartPageNo, int32_t RecordBufferSize, int32_t DiskRecordBufferSize,
                          TQR4DiskPageManager* aPageManager, TQR4DiskRecordOwner* aTableData);
    // Frees the row buffer and the scratch buffers (wiped while encryption is in use).
    ~TQR4DiskRecordManager() override;

    std::string ClassName() const override { return "TQR4DiskRecordManager"; }

    int64_t GetRecordCount() override;
    void Empty(int32_t SessionID) override;
    bool AddRecord(uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t SessionID) override;
    bool UpdateRecord(uint8_t* RecordBuffer, const TQR4RecordID& RecordID, int32_t SessionID) override;
    bool DeleteRecord(TQR4RecordID& RecordID, int32_t SessionID) override;
    bool IsRecordExists(TQR4RecordID& RecordID, int32_t SessionID) override;
    void GetRecordBuffer(TQR4NavigationInfo& NavigationInfo) override;
    int64_t GetApproximateRecNo(const TQR4RecordID& RecordID, int32_t SessionID) override;

    // Test-only: called after each record GetRecordBuffer read, with the record's id and
    // buffer in NavigationInfo. It may raise, answer grrError through GetRecordResult,
    // or change the buffer. An empty function removes it.
    using TReadHook = std::function<void(TQR4NavigationInfo& NavigationInfo)>;
    static void SetReadHook(TReadHook Hook);

    int64_t GetRecNoByRecordID(const TQR4RecordID& RecordID, int32_t SessionID);
    TQR4RecordID GetRecordIDByRecNo(int64_t RecNo, int32_t SessionID);

    void ReadTablePFSMapFile(int32_t SessionID) { FTablePageMapsManager->LoadFile(SessionID); }
    void WriteTablePFSMapFile(int32_t SessionID) { FTablePageMapsManager->SaveFile(SessionID); }
    std::unique_ptr<TQR4TablePFSMapState> SaveState() const { return FTablePageMapsManager->SaveState(); }
    void SaveStateTo(TQR4TablePFSMapState& State) const { FTablePageMapsManager->SaveStateTo(State); }
    void RestoreState(const TQR4TablePFSMapState* State) { FTablePageMapsManager->RestoreState(State); }
    static void FreeState(std::unique_ptr<TQR4TablePFSMapState>& State) { State.reset(); }

    // After AddRecord or UpdateRecord succeeded: frees the value blocks of the BLOB
    // fields it wrote and puts their new addresses and the not-modified marker into the
    // record buffer. Nothing to do (inline) after a change of a record without BLOB values.
    void AcceptWrittenBLOBFields(uint8_t* RecordBuffer) {
        if (!FWrittenBLOBFields.empty()) AcceptWrittenBLOBFieldsOf(RecordBuffer);
    }
    // After a failed AddRecord or UpdateRecord: forgets the BLOB fields it wrote.
    void ForgetWrittenBLOBFields() { FWrittenBLOBFields.clear(); }

    // Reads a data item: its header, and its data into Buffer (resized to DataSize).
    void ReadDataItem(int32_t SessionID, const TQR4RecordID& Address, int64_t& DataSize, std::vector<uint8_t>& Buffer,
                      TQR4DataItemHeader& Header);
    // ReadDataItem without the copy of a small item: answers its DataSize bytes where they
    // lie, good while Page stays held and until the next item read; a large item's data is
    // gathered into Buffer and answered there (Buffer.data()).
    const uint8_t* ReadDataItemInPlace(int32_t SessionID, const TQR4RecordID& Address, int64_t& DataSize,
                                       std::vector<uint8_t>& Buffer, TQR4DataItemHeader& Header, TQR4HeldPage& Page);

    // For a change whose apply failed, with the maps read again: each of Pages that the
    // maps still list as the table's small-row page or shared item page, and whose header
    // says so, takes the map value its bytes show (its records, its room); a row page
    // without records leaves the table, and so does a listed page whose header is not the
    // table's page of its kind (its write never came), and a large row whose chain the
    // apply cut short with the pages of it among Pages. True when a value changed.
    bool MatchMapValuesToPages(int32_t SessionID, const std::vector<int32_t>& Pages);

    // After MatchMapValuesToPages: the items of each row that a failed change deleted and
    // that the file no longer shows are freed where the file still shows them. True when
    // an item was freed.
    bool FreeItemsOfGoneRows(int32_t SessionID);
    // A change starts: it forgets the pages and rows the last one touched.
    void ForgetChanges() {
        FTablePageMapsManager->ForgetChangedPages();
        FDeletedRows.clear();
    }

    int32_t RecordsPerPage() const { return FRecordsPerPage; }
    bool LargeRows() const { return FLargeRows; }
    int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
    int32_t BitmapSize() const { return (FRecordsPerPage + 7) / 8; }
    const uint8_t* DiskRecordBuffer() const { return FDiskRecordBuffer; }
    TQR4TablePageMapsManager& TablePageMapsManager() { return *FTablePageMapsManager; }
    // For tests: how often an item page's map was indexed.
    int64_t ItemIndexesMade() const { return FItemIndexesMade; }
    // For tests: how often an item page's map was checked entry by entry at a look.
    int64_t ItemMapsChecked() const { return FItemMapsChecked; }

private:
    struct TWrittenBLOBField {
        int32_t FieldNo;
        TQR4RecordID Address;
    };
    struct TDeletedItem {
        int32_t FieldNo;
        TQR4RecordID Address;
    };
    // A row that a change deleted, with the addresses of its items.
    struct TDeletedRow {
        TQR4RecordID RecordID;
        std::vector<TDeletedItem> Items;
    };
    // Notes the row in the disk record buffer as deleted by the change.
    void NoteDeletedRow(const TQR4RecordID& RecordID);

    // ---- Rows ----
    void RecordBufferToDiskRecordBuffer(int32_t SessionID, const uint8_t* RecordBuffer);
    // The plan of the row conversion: the one made with the manager, or, for definitions
    // that are not the ones it was made from, a plan made now in MadeNow.
    const TQR4DiskRowPlan& RowPlanOf(const TQR4FieldDefs& Defs, std::unique_ptr<TQR4DiskRowPlan>& MadeNow) const {
        if (FRowPlan.MadeFrom(Defs)) return FRowPlan;
        MadeNow = std::make_unique<TQR4DiskRowPlan>(Defs);
        return *MadeNow;
    }
    // Defs are the table's definitions (the caller's ask of them serves the fill too). With
    // Access (the page cache's, held by the caller), the items are read as ReadHeldDataItem
    // reads them with it.
    void DiskRecordBufferToRecordBuffer(int32_t SessionID, const TQR4FieldDefs& Defs, uint8_t* RecordBuffer,
                                        const TQR4PageAccess* Access);
    void AddSmallRow(const uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t SessionID);
    void AddLargeRow(const uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t SessionID);
    void UpdateSmallRow(const uint8_t* RecordBuffer, const TQR4RecordID& RecordID, int32_t SessionID);
    void UpdateLargeRow(const uint8_t* RecordBuffer, const TQR4RecordID& RecordID, int32_t SessionID);
    void DeleteSmallRow(const TQR4RecordID& RecordID, int32_t SessionID);
    void DeleteLargeRow(const TQR4RecordID& RecordID, int32_t SessionID);
    void ReadRow(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* Buffer);
    void ReadSmallRow(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* Buffer);
    void ReadLargeRow(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* Buffer);
    // An update's read of its old small row from the row page in place, when the last get
    // through the row copy found that page among the session's changes and a get would
    // answer it again (a read just before took the record from it): true, with the row in
    // Buffer, when the page passes ReadRow's checks of a read; false otherwise (the row
    // page neither got nor put), and ReadRow reads it, raising what it raised before.
    bool ReadChangedRowInPlace(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* Buffer);
    bool IsSmallRowExists(int32_t SessionID, const TQR4RecordID& RecordID);
    bool IsLargeRowExists(int32_t SessionID, const TQR4RecordID& RecordID);
    // The checks before a record id is used. Purpose: 0 read, 1 update, 2 delete.
    // Answers the held row page (first page of a large row).
    TQR4Page* GetCheckedRowPage(int32_t SessionID, const TQR4RecordID& RecordID, int Purpose);
    // The pages of a large row's chain, checked (ErrorCode on a damaged chain).
    // Pieces are copied to CopyTo when given.
    std::vector<int32_t> LargeRowChain(int32_t SessionID, int32_t FirstPageNo, int32_t ErrorCode, uint8_t* CopyTo);
    bool IsSlotFree(const uint8_t* PageData, int32_t Slot) const {
        return (PageData[Slot / 8] >> (Slot % 8) & 1) != 0;
    }
    int32_t GetFirstRecordSlot(const uint8_t* PageData) const;
    int32_t GetLastRecordSlot(const uint8_t* PageData) const;
    int32_t GetNextRecordSlot(const uint8_t* PageData, int32_t Slot) const;
    int32_t GetPriorRecordSlot(const uint8_t* PageData, int32_t Slot) const;
    // The page a navigation step found a small row on, once it passed the checks of a
    // read (its slot a row start, its header the table's row page, the slot below RPP and
    // in use): Data is its data, from the page held in Page or from the row copy, so that
    // the row is read without a second look-up. Nil otherwise.
    // Access: the page cache's, held for the row's life when the read may take a row
    // page or an item page in place (the last get through the row copy or the item copy
    // found it among the session's changes), so that what is read in place stays as it is
    // until it is copied.
    struct TNavigatedRow {
        explicit TNavigatedRow(TQR4PageManager* Manager) : Page(Manager, nullptr) {}
        std::optional<TQR4PageAccess> Access;
        TQR4HeldPage Page;
        const uint8_t* Data = nullptr;
    };
    TQR4GetRecordResult GetFirstRecordID(int32_t SessionID, TQR4GetRecordMode Mode, TQR4RecordID& RecordID,
                                         TNavigatedRow& Row);
    TQR4GetRecordResult GetLastRecordID(int32_t SessionID, TQR4GetRecordMode Mode, TQR4RecordID& RecordID,
                                        TNavigatedRow& Row);
    TQR4GetRecordResult GetNextRecordID(int32_t SessionID, TQR4GetRecordMode Mode, TQR4RecordID& RecordID,
                                        TNavigatedRow& Row);
    // A row page's record slot (first or last), 0 for large rows; 0xFFFF when the page
    // cannot be got or holds no record. A small row's page comes in Row.
    int32_t RecordSlotOfPage(int32_t SessionID, int32_t PageNo, bool Last, TNavigatedRow& Row);
    // The buffer of a row page for a navigation step: the row copy's when it answers for
    // the page, the page's in place when the last get through the copy found it among the
    // session's changes and it would be answered again (good while Access is held and no
    // page is got or put), else the page's, held in Page.
    const uint8_t* NavigatedPageBuffer(const std::optional<TQR4PageAccess>& Access, int32_t SessionID, int32_t PageNo,
                                       TQR4HeldPage& Page);
    // The data of row page PageNo for a navigation step (NavigatedPageBuffer's, held in
    // Page); nil when the page map or the page's header says it is not one of this
    // table's row pages.
    const uint8_t* NavigatedRowPageData(int32_t SessionID, int32_t PageNo, TNavigatedRow& Row, TQR4HeldPage& Page);
    // NavigatedPageBuffer when the row copy does not answer.
    const uint8_t* UncopiedPageBuffer(const TQR4PageAccess* Access, int32_t SessionID, int32_t PageNo,
                                      TQR4HeldPage& Page);
    // The (p + 1)-th record slot of a row page; -1 when it has fewer.
    int32_t NthRecordSlot(int32_t SessionID, int32_t PageNo, int32_t Position);
    // Reads the navigated record; from Row when it has the record's checked page.
    void ReadNavigatedRow(TQR4NavigationInfo& NavigationInfo, TNavigatedRow& Row);
    // A small row's page for a read of that record, got through the row copy (which then
    // answers for the next reads of the page while the cache shows it unchanged): true,
    // with Row's Data and Page set, when the page passes GetCheckedRowPage's checks of a
    // read; false otherwise, and ReadRow then raises the check's error.
    bool CheckedRowThroughCopy(int32_t SessionID, const TQR4RecordID& RecordID, TNavigatedRow& Row);
    void RaiseRowError(int32_t Code, int32_t Offset, int32_t Size, int32_t PageNo, int32_t NextPageNo) const;
    void RaiseDeleted(int32_t Code, const TQR4RecordID& RecordID) const;

    // ---- Data items ----
    void AddDataItem(int32_t SessionID, const TQR4DataItemHeader& Header, TQR4RecordID& Address, bool IsVarchar,
                     const uint8_t* Data);
    void AddChainedItem(int32_t SessionID, const TQR4DataItemHeader& Header, TQR4RecordID& Address,
                        TQR4TablePageType Type, const uint8_t* Data, TQR4Page* First);
    void WriteFieldDataItem(int32_t SessionID, int32_t FieldNo, const uint8_t* RecordBuffer);
    // Reads the field's item through ItemPage (see ReadHeldDataItem).
    void ReadFieldDataItem(int32_t SessionID, const TQR4FieldDef& FieldDef, uint8_t* RecordBuffer,
                           TQR4HeldPage& ItemPage, const TQR4PageAccess* Access = nullptr);
    struct TItemReader;
    // ReadDataItem through Reader's page copy and map index (FRowItems for the items of the
    // rows a walk converts), taking the item from the page ItemPage holds when it is the
    // item's page, else holding the item's page there in place of the one held before; the
    // page stays held for the next item of the record. Answers where the DataSize bytes are:
    // an item on a shared page is left where it lies (in the held page or the item copy,
    // good until the next item is read), an item chain's bytes are read into Buffer.
    // With Access (the page cache's, held by the caller until it has taken the bytes), an
    // item page that the last get found among the session's changes and that would be
    // answered again is read in place, unheld (TQR4PageSighting::Changed).
    const uint8_t* ReadHeldDataItem(TItemReader& Reader, int32_t SessionID, const TQR4RecordID& Address,
                                    int64_t& DataSize, std::vector<uint8_t>& Buffer, TQR4DataItemHeader& Header,
                                    TQR4HeldPage& ItemPage, const TQR4PageAccess* Access);
    void DeleteFieldDataItem(int32_t SessionID, const TQR4FieldDef& FieldDef);
    void DeleteDataItem(int32_t SessionID, const TQR4RecordID& Address, TQR4TablePageType Type,
                        const std::string& FieldName);
    // The map of a shared page, checked against the page (ErrorCode when it fails).
    void ReadDataItemsMap(const TQR4Page* Page, int32_t ErrorCode, TQR4DataItemsMap& Items);
    void WriteDataItemsMap(TQR4Page* Page, const TQR4DataItemsMap& Items);
    // Checks the map of a shared page (its data, the page or a copy of it at Version) as
    // ReadDataItemsMap does and answers the entry size of ItemID, with the item's offset
    // in Offset; -1 when no entry has that id.
    int32_t FindDataItem(const uint8_t* PageData, const TQR4PageVersion& Version, int32_t ErrorCode,
                         uint16_t ItemID, int32_t& Offset) const {
        return FindDataItem(FRowItems.IndexFor(PageData, Version), PageData, PageData, Version, ErrorCode, ItemID,
                            Offset);
    }
    struct TItemIndex;
    // FindDataItem through Index (the map index of the reads it serves). Key is the data of
    // the page the bytes at PageData are (or were copied from) at Version: a page's map
    // checked or indexed serves its copy and the page alike.
    int32_t FindDataItem(TItemIndex& Index, const uint8_t* PageData, const uint8_t* Key,
                         const TQR4PageVersion& Version, int32_t ErrorCode, uint16_t ItemID, int32_t& Offset) const;
    // Checks a shared item page's map as ReadDataItemsMap does (10535), and that an item of
    // Size bytes fits after the last item once the map has grown; then adds its entry at
    // the map's end with the lowest free id, which it answers, and sets Offset to where the
    // item goes. The page is marked dirty before its bytes change.
    uint16_t AppendItemEntry(TQR4Page* Page, int32_t Size, int32_t& Offset);
    // The pages of an item chain, checked: type 11, the table's, no page twice, the
    // length its DataSize needs. Read codes or delete codes.
    // Reads the header and, with Buffer, the data. Answers the chain's pages.
    std::vector<int32_t> WalkItemChain(int32_t SessionID, int32_t FirstPageNo, bool Deleting,
                                       std::vector<uint8_t>* Buffer, TQR4DataItemHeader& Header);
    void RaiseTooLong(const TQR4FieldDef& FieldDef, int64_t StoredLength) const;
    // The page leaves the maps and the table.
    void DropListedPage(int32_t SessionID, int32_t PageNo, TQR4TablePageType Type);
    int32_t TotalPageCount() const {
        const int32_t known = LPageManager->KnownPageCount();
        return known >= 0 ? known : LPageManager->PageCount();
    }

    void WipeAndClear(std::vector<uint8_t>& Buffer);
    // The rest of AcceptWrittenBLOBFields, for a change that wrote BLOB values.
    void AcceptWrittenBLOBFieldsOf(uint8_t* RecordBuffer);

    uint8_t* FDiskRecordBuffer = nullptr;
    // The row conversion's plan, made from the table's definitions with the manager.
    TQR4DiskRowPlan FRowPlan;
    std::unique_ptr<TQR4TablePageMapsManager> FTablePageMapsManager;
    TQR4DiskPageManager* LPageManager;
    TQR4DiskRecordOwner* LTableData;
    TQR4IsPageSynchronizationRequired FIsSynchronizationRequired;
    int32_t FDiskRecordBufferSize;
    bool FLargeRows = false;
    int32_t FRecordsPerPage = 0;
    int32_t FPageDataSize = 0;
    std::vector<TWrittenBLOBField> FWrittenBLOBFields;
    std::vector<TDeletedRow> FDeletedRows;
    // Scratch buffers reused across records.
    std::vector<uint8_t> FItemBuffer;
    std::vector<uint8_t> FCompressBuffer;
    TQR4DataItemsMap FItemsMap;
    // AppendItemEntry: what it found of the maps it looked at last, one page each, with
    // a flag per item id 0 .. count. A map it grew is known from its own change: while
    // the page object, its buffer, its version and its item count are the ones it left,
    // the next append to it takes the sums instead of walking the map again. Several
    // pages are kept, as the room search may take turns among a few item pages.
    struct TAppendState {
        TQR4PageVersion Version;  // Serial 0: nothing known
        const uint8_t* Data = nullptr;
        int32_t Count = 0;
        int32_t Sum = 0;       // the sizes of the entries together
        int32_t Smallest = 0;  // the smallest size, at most an item header's
        int32_t FreeId = 0;    // the lowest id no item has
        std::vector<uint8_t> Used;
    };
    static constexpr size_t AppendStateCount = 4;
    TAppendState FAppendStates[AppendStateCount];
    size_t FNextAppendState = 0;  // the one taken over next for a page none of them holds
    // The state that knows the map of Data at Version with Count entries, or nil.
    TAppendState* KnownAppendState(const uint8_t* Data, const TQR4PageVersion& Version, int32_t Count) {
        for (TAppendState& state : FAppendStates)
            if (state.Version.Serial != 0 && state.Version == Version && state.Data == Data && state.Count == Count)
                return &state;
        return nullptr;
    }
    // The state to walk the map of Data into: the one that held that buffer last, else
    // the next in turn.
    TAppendState& AppendStateFor(const uint8_t* Data);
    // The checked map of the shared item page looked at last, by item id: the entry of
    // each id (its first in map order). It holds while the page object, its buffer and
    // its version are the same, so that reading the items of one page in turn checks
    // and walks the page's map once instead of once per item. A map is indexed at its
    // second look: the first checks it and finds its item in one pass, and a page that
    // changes between its reads (an update moves each record's items) never pays for an
    // index it would not use.
    struct TItemIndex {
        TQR4PageVersion Version;  // Serial 0: nothing held
        const uint8_t* Data = nullptr;
        struct TEntry {
            int32_t Offset = -1;  // -1: no entry has the id
            int32_t Size = 0;
        };
        std::vector<TEntry> Entries;  // by item id
        // The map checked last without an index (Serial 0: none).
        TQR4PageVersion CheckedVersion;
        const uint8_t* CheckedData = nullptr;
        // When its reader last answered it (TItemReader::IndexFor).
        uint64_t LastUse = 0;
    };
    // The copy of the item page a kind of item read took last, with the indexes of the
    // maps of the last few item pages it read: the rows a walk reads in turn take turns
    // among the pages their items went to, and each page's map is checked and indexed
    // once while it stays the same.
    struct TItemReader {
        static constexpr size_t IndexCount = 8;
        TQR4PageCopy Copy;
        TItemIndex Indexes[IndexCount];
        uint64_t Uses = 0;
        size_t LastAnswered = 0;
        // The index that holds the map of PageData at Version, or that checked it last;
        // else the one used least lately, to serve this page from now on. The one answered
        // last is asked first: it stays the most lately used.
        TItemIndex& IndexFor(const uint8_t* PageData, const TQR4PageVersion& Version) {
            TItemIndex& last = Indexes[LastAnswered];
            if (last.Data == PageData && last.Version == Version) return last;
            TItemIndex* found = nullptr;
            for (TItemIndex& index : Indexes)
                if (index.Data == PageData && index.Version == Version) {
                    found = &index;
                    break;
                }
            if (found == nullptr)
                for (TItemIndex& index : Indexes)
                    if (index.CheckedData == PageData && index.CheckedVersion == Version) {
                        found = &index;
                        break;
                    }
            if (found == nullptr) {
                found = &Indexes[0];
                for (TItemIndex& index : Indexes)
                    if (index.LastUse < found->LastUse) found = &index;
            }
            found->LastUse = ++Uses;
            LastAnswered = static_cast<size_t>(found - Indexes);
            return *found;
        }
    };
    // The items of the rows a walk converts, and the items read one by one on their own
    // (ReadDataItem: the BLOB values a cursor opens between its steps), each with its own
    // copy and index, so that the one kind of read does not make the other's pages and
    // maps stale.
    mutable TItemReader FRowItems;
    mutable TItemReader FValueItems;
    mutable int64_t FItemIndexesMade = 0;
    mutable int64_t FItemMapsChecked = 0;
    // The map this manager wrote last, from a map that passed the checks: an item taken
    // out of it or one entry appended after the checks of the append. While the page
    // object, its buffer and its version are the ones the write left, the bytes are that
    // sound map and the first look of either kind of read finds the item without checking
    // it again (Serial 0: none).
    TQR4PageVersion FWrittenItemMapVersion;
    const uint8_t* FWrittenItemMapData = nullptr;
    // After a change of Page's map by this manager (the map was checked first).
    void NoteWrittenItemMap(const TQR4Page* Page) {
        FWrittenItemMapVersion = Page->Version();
        FWrittenItemMapData = Page->PageData();
    }
    // Builds Index, under Key, for a page whose map passed the checks; false when its ids
    // are too large to index (the page is then searched entry by entry).
    bool IndexDataItems(TItemIndex& Index, const uint8_t* PageData, const uint8_t* Key,
                        const TQR4PageVersion& Version, int32_t Count) const;
    // The size of ItemID's first entry in a map known to pass the checks, with its item's
    // offset; -1 when no entry has the id.
    static int32_t FindWrittenItem(const uint8_t* Map, int32_t Count, uint16_t ItemID, int32_t& Offset);
    // The look ahead of a forward walk over small rows: on entering the row page PageNo it
    // may name the item pages of the varchar values on the row pages after it and have the
    // page manager read them in runs (ReadNamedPages), before the walk gets them one by
    // one. Only speed depends on it: it reads nothing for any answer and never raises. Not
    // taken by a read that holds the cache's access (one that may read changed pages in
    // place).
    void LookAhead(int32_t SessionID, int32_t PageNo, bool First) noexcept;
    // Whether a forward walk looks ahead at all.
    bool WalkLooksAhead() const;
    // Adds to Names the page numbers of the item addresses of the varchar values (those of
    // FAhead.Fields) in the rows of a row page's data (bytes as stored; a number that cannot
    // be a page is left out, for the read of the row to raise).
    void NameItemPages(const uint8_t* PageData, std::vector<int32_t>& Names) const;
    // The varchar fields' NULL bits and item addresses in a stored row, into FAhead.Fields.
    void NoteVarcharFields();
    struct TLookAhead {
        struct TField {
            int32_t NullByte;
            uint8_t NullBit;
            int32_t DiskOffset;
        };
        std::vector<TField> Fields;
        int32_t Trigger = -1;  // the row page whose entry names the next row pages
        int32_t Last = -1;     // the last row page named (-1: none)
        int32_t Steps = 0;     // row pages entered since the last naming
        std::vector<int32_t> Names;
    };
    TLookAhead FAhead;
    // Copy of the row page a walk reads its rows from (the item pages' copies are the item
    // readers'), which stands in for gets of it while the cache shows the same bytes
    // (TQR4PageCopy).
    TQR4PageCopy FRowCopy;
};

}  // namespace qr4
