#pragma once
// The records of one disk table. Every record has the same size on disk: fixed-size
// fields are stored in the record, each varchar and BLOB value apart as a data item
// (a 20-byte header, then its stored bytes) whose 6-byte record id the record holds.
// Records sit in numbered slots of row pages when two or more fit on a page, else
// each is chained over pages of its own. Data items share pages (an item map at the
// page end) when they are small, else each takes a chain of its own. The table's
// page map decides which pages to use.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDRecordManager.h"
#include "qrd/foundation/QRDDeferredFields.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/tables/QRDCheckedItemMap.h"
#include "qrd/storage/tables/QRDKeptPage.h"
#include "qrd/storage/tables/QRDTablePageMaps.h"

namespace qrd {

class TQRDMemoryStream;
class TQRDTablePageHold;

class TQRDTableData;

// One entry of a shared data-item page's item map.
struct TQRDDataItem {
    uint16_t ItemID = 0;
    uint16_t DataSize = 0;  // 20 + the item's stored bytes
};
using TQRDDataItemsMap = std::vector<TQRDDataItem>;

// The smallest item id that no entry of Map holds. Seen is scratch space for the
// call (one flag per entry), kept by the caller so that a page's new item costs no
// allocation.
uint16_t SmallestFreeItemID(const TQRDDataItemsMap& Map, std::vector<uint8_t>& Seen);

// A row page's slot bitmap holds one bit per slot, set while the slot is free.
// The first free slot below Count; -1 when every one is used.
int32_t FirstFreeRowSlot(const uint8_t* Bitmap, int32_t Count);
// The nearest used slot below Count from From on, upwards or (Down) downwards, From
// included; -1 when none. Down from Count or above starts at Count - 1, upwards from
// below 0 at 0.
int32_t NearestUsedRowSlot(const uint8_t* Bitmap, int32_t Count, int32_t From, bool Down);

// ---- Data-item header (20 bytes) ----

inline constexpr int32_t QRDDataItemNumBlocksOffset = 0;         // Int32
inline constexpr int32_t QRDDataItemUncompressedSizeOffset = 4;  // Int64
inline constexpr int32_t QRDDataItemCompressedSizeOffset = 12;   // Int64

struct TQRDDataItemHeader {
    int32_t NumBlocks = -1;
    int64_t UncompressedSize = 0;
    int64_t CompressedSize = 0;

    static constexpr int32_t Size = 20;
    static TQRDDataItemHeader Read(const uint8_t* Bytes);
    void Write(uint8_t* Bytes) const;
};
static_assert(QRDDataItemCompressedSizeOffset + 8 == TQRDDataItemHeader::Size);

class TQRDDiskRecordManager : public TQRDBaseRecordManager, public TQRDDeferredFieldReader {
public:
    // FieldDefs (not owned) describe the record; nil takes the table's field manager's.
    // 11876 / 11877 without a table data or a page manager; 10522 when fewer than two
    // slot records fit a page.
    TQRDDiskRecordManager(int32_t RecordBufferSize, int32_t DiskRecordBufferSize, TQRDTableData* aTableData,
                          int32_t RandomSearchRetryCount, TQRDFieldDefs* FieldDefs = nullptr);
    ~TQRDDiskRecordManager() override;

    int64_t GetRecordCount() override;
    void Empty(int32_t SessionID) override;
    bool AddRecord(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t SessionID) override;
    bool UpdateRecord(uint8_t* RecordBuffer, const TQRDRecordID& RecordID, int32_t SessionID) override;
    bool DeleteRecord(TQRDRecordID& RecordID, int32_t SessionID) override;
    bool IsRecordExists(TQRDRecordID& RecordID, int32_t SessionID) override;
    void GetRecordBuffer(TQRDNavigationInfo& NavigationInfo) override;
    int64_t GetApproximateRecNo(const TQRDRecordID& RecordID, int32_t SessionID) override;
    // Within a run the last row page and the last shared item page read stay pinned.
    void StartReadRun() override { ++FReadRuns; }
    void EndReadRun() noexcept override;

    // Exact conversions with 1-based record numbers.
    int64_t GetRecNoByRecordID(const TQRDRecordID& RecordID, int32_t SessionID);
    TQRDRecordID GetRecordIDByRecNo(int64_t RecNo, int32_t SessionID);
    void LoadTablePFSMapFromStream(platform::TStream& Stream) { FTablePageMapsManager->LoadFileFromStream(Stream); }
    void SaveTablePFSMapToStream(platform::TStream& Stream) { FTablePageMapsManager->SaveFileToStream(Stream); }
    // The same bytes written straight into a memory stream at its position (saved
    // after every change of the table).
    void SaveTablePFSMapToMemory(TQRDMemoryStream& Stream);

    // Reads one data item into Buffer (sized to the stored bytes); DataSize gives
    // their number. Every count and page is checked before anything is allocated.
    void ReadDataItem(int32_t SessionID, const TQRDRecordID& RecordID, int64_t& DataSize,
                      std::vector<uint8_t>& Buffer, TQRDDataItemHeader& Header, bool IsVarchar);
    void WriteDataItem(int32_t SessionID, const TQRDDataItemHeader& Header, TQRDRecordID& RecordID, bool IsVarchar,
                       const uint8_t* Data);
    // Deletes the item whose record id the disk buffer holds for the field.
    void DeleteFieldDataItem(int32_t SessionID, const TQRDFieldDef& FieldDef);

    // The internal reads, open to tests: a stored record into the disk buffer (or
    // Dest), and the disk buffer converted into a memory record.
    // RowPage, when given, is the record's row page already held by the caller.
    void ReadDiskRecord(int32_t SessionID, const TQRDRecordID& RecordID, uint8_t* Dest, TQRDPage* RowPage = nullptr);
    // Deferred, when given, receives the varchar fields left unread (listed, their
    // bytes in RecordBuffer untouched).
    void ConvertToMemoryRecord(int32_t SessionID, uint8_t* RecordBuffer, TQRDDeferredFields* Deferred = nullptr);
    // Reads the texts a read left unread (listed in Fields) into RecordBuffer; a failure
    // is the record read's own (10519).
    void LoadDeferredFields(int32_t SessionID, const TQRDDeferredFields& Fields, uint8_t* RecordBuffer) override;
    void ConvertToDiskRecord(int32_t SessionID, uint8_t* RecordBuffer);

    int32_t RecordsPerPage() const { return FRecordsPerPage; }
    bool LargeRows() const { return FLargeRows; }
    int32_t DiskRecordBufferSize() const { return FDiskRecordBufferSize; }
    uint8_t* DiskRecordBuffer() const { return FDiskRecordBuffer; }
    TQRDTablePageMapsManager* PageMaps() const { return FTablePageMapsManager.get(); }
    // Records per slot page for a disk record size and page data size; 1 or less when
    // two do not fit.
    static int32_t SlotsPerPage(int32_t DiskRecordSize, int32_t PageDataSize);

private:
    bool HasStoredFields() const;
    bool IsNull(const uint8_t* RecordBuffer, int32_t FieldNo) const;
    void SetNull(uint8_t* RecordBuffer, int32_t FieldNo, bool Null) const;
    int32_t NullBitmapSize() const;
    uint32_t TableState() const;
    int32_t TableID() const;
    std::u16string TableName() const;
    int32_t TotalPageCount() const;
    // The page manager's bound for a stored page reference (cheap on a file open to others).
    bool IsPageNoInFile(int32_t PageNo) const;
    int32_t BitmapSize() const { return (FRecordsPerPage + 7) / 8; }
    // A page for a read: Kept's while a read run lasts (Hold stays empty), else got from
    // the table into Hold. Changes of records put the kept pages back first.
    // QRDErrForeignPage unless the page is a row page of this table.
    void CheckRowPageHeader(const TQRDPage& Page, int32_t PageNo) const;
    // A slot row page entered by a scan: CheckRowPageHeader, and its used slots as many
    // as its page map entry counts (QRDErrStoredCountMismatch otherwise).
    void CheckRowStartPage(int32_t SessionID, int32_t PageNo);
    TQRDPage* ReadPage(TQRDKeptPage& Kept, TQRDTablePageHold& Hold, int32_t SessionID, int32_t PageNo,
                       TQRDDBStateType StateType);
    void ReleaseKeptPages() noexcept;
    static bool IsVarchar(const TQRDFieldDef& Def);
    static bool IsBLOB(const TQRDFieldDef& Def);

    // Data items (QRDDataItems.cpp).
    void WriteFieldDataItem(int32_t SessionID, const TQRDFieldDef& FieldDef, uint8_t* RecordBuffer);
    // Reads a varchar into the record buffer; false when the value is refused in
    // repair mode (the caller makes it NULL).
    void ReadFieldDataItem(int32_t SessionID, const TQRDFieldDef& FieldDef, uint8_t* RecordBuffer);
    // The same for the item at ItemID (the record id the disk record held for the field).
    void ReadVarcharItem(int32_t SessionID, const TQRDFieldDef& FieldDef, const TQRDRecordID& ItemID,
                         uint8_t* RecordBuffer);
    // Reads and checks a shared page's item map; Codes: count 0, sizes.
    void ReadItemMap(const uint8_t* Data, TQRDDataItemsMap& Map, int32_t ZeroCountCode, int32_t SizeCode,
                     int32_t PageNo);
    // The same checks, without reading the map into a list: the offset and size of the
    // first item ItemID on the page; false when the page has none. The map passed, or
    // found valid, is kept in Checked.
    bool FindMapItem(const uint8_t* Data, uint16_t ItemID, int32_t ZeroCountCode, int32_t SizeCode, int32_t PageNo,
                     int64_t& Offset, uint16_t& DataSize, TQRDCheckedItemMap& Checked);
    // The map's parts of those checks: its count, each item's size, the items' total.
    uint16_t CheckedItemCount(const uint8_t* Data, int32_t ZeroCountCode, int32_t SizeCode, int32_t PageNo);
    void CheckItemSize(uint16_t DataSize, int32_t SizeCode, int32_t PageNo);
    void CheckItemsTotal(int64_t Total, uint16_t Count, int32_t SizeCode, int32_t PageNo);
    void WriteItemMap(uint8_t* Data, const TQRDDataItemsMap& Map) const;
    // Adds Item behind the entries of the page's map (the entries move 4 bytes down).
    void AppendMapEntry(uint8_t* Data, const TQRDDataItem& Item) const;
    // The item's header and stored bytes at Offset of a shared page's data.
    static void WriteItem(uint8_t* Data, int64_t Offset, const TQRDDataItemHeader& Header, const uint8_t* Bytes);
    // The stored bytes of the item at RecordID when it lies on a shared item page, found
    // and checked with its header (the checks and codes of ReadDataItem); the page stays
    // held in Hold (or kept for the read run) while the caller reads them. Nil, with
    // nothing read but the page's type, when RecordID is the first page of a chain.
    // 12703 when a text's item (IsVarcharItem) holds a BLOB's header, or the reverse.
    void CheckItemKind(const TQRDDataItemHeader& Header, bool IsVarcharItem, const TQRDRecordID& RecordID) const;
    const uint8_t* FindSharedItem(int32_t SessionID, const TQRDRecordID& RecordID, bool IsVarchar,
                                  TQRDTablePageHold& Hold, int64_t& Stored, TQRDDataItemHeader& Header);
    // ReadFieldDataItem of a varchar read while the cache holds its shared page briefly,
    // unpinned: only when the page's map is the kept one and every check passes; false,
    // with nothing written, otherwise (the caller reads it the ordinary way).
    bool ReadVarcharBriefly(int32_t SessionID, const TQRDFieldDef& Def, const TQRDRecordID& RecordID,
                            uint8_t* RecordBuffer);
    // The brief read's copy, of item ItemID of Page into the record buffer.
    bool CopyKeptVarchar(const TQRDPage& Page, int32_t TableID, const TQRDFieldDef& Def, uint16_t ItemID,
                         uint8_t* RecordBuffer) const noexcept;
    // ReadDataItem of an item stored in a chain of pages.
    void ReadChainItem(int32_t SessionID, const TQRDRecordID& RecordID, bool IsVarchar, int64_t& DataSize,
                       std::vector<uint8_t>& Buffer, TQRDDataItemHeader& Header);
    // Copies a varchar's stored text of Length bytes into the record buffer after the
    // checks of its size and terminator (10548).
    static void CopyVarcharText(const TQRDFieldDef& Def, const uint8_t* Text, int64_t Length, uint8_t* RecordBuffer);
    // The pages of the item chain that starts at PageNo, checked: type 11, this table,
    // inside the file, no page twice, exactly the pages its size needs.
    void ChainPages(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, int32_t TypeCode,
                    int32_t SizeCode, std::vector<int32_t>& Pages, TQRDDataItemHeader& Header);

    // Records.
    void AddSlotRow(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t SessionID);
    void AddLargeRow(uint8_t* RecordBuffer, TQRDRecordID& RecordID, int32_t SessionID);
    void DeleteSlotRow(const TQRDRecordID& RecordID, int32_t SessionID);
    void DeleteLargeRow(const TQRDRecordID& RecordID, int32_t SessionID);
    // The pages of the large record at PageNo, checked: type 12, this table, no page
    // twice, exactly the record's pages; Code for a failure.
    std::vector<int32_t> LargeRowPages(int32_t SessionID, int32_t PageNo, int32_t Code);
    void WriteDiskRecord(int32_t SessionID, const TQRDRecordID& RecordID);
    void DeleteDataItemsOfStored(int32_t SessionID, const TQRDRecordID& RecordID, const uint8_t* NewRecordBuffer);
    // Slots of a row page that hold records, ascending.
    bool SlotUsed(const uint8_t* Data, int32_t Slot) const { return (Data[Slot / 8] >> (Slot % 8) & 1) == 0; }
    // A record read straight from its row page by the search for its slot (ReadDiskRecord's
    // copy, made while the cache holds the page briefly).
    struct TRowCopy {
        uint8_t* Dest;        // where the record's stored bytes go
        bool Copied = false;  // set when they went there
    };
    // The next (or previous) used slot of a row page from Slot on; -1 when none. With
    // Copy, a slot found is read into Copy's Dest under the cache's brief hold when it can
    // be; else, with Keep, the page of a slot found stays held there for the read that
    // follows.
    int32_t FindUsedSlot(int32_t SessionID, int32_t PageNo, int32_t From, bool Down, bool& Failed,
                         TQRDTablePageHold* Keep = nullptr, TRowCopy* Copy = nullptr);
    // FindUsedSlot's brief way: false when the cache holds no page to look at so, or a
    // check of ReadDiskRecord fails (the ordinary way follows).
    bool FindUsedSlotBriefly(int32_t SessionID, int32_t PageNo, int32_t From, bool Down, TRowCopy& Copy,
                             int32_t& Found);
    bool CopyRowFromPage(const TQRDPage& Page, int32_t From, bool Down, TRowCopy& Copy,
                         int32_t& Found) const noexcept;
    TQRDGetRecordResult Position(TQRDNavigationInfo& Info, TQRDRecordID& Target, TQRDTablePageHold* Keep,
                                 TRowCopy* Copy = nullptr);
    void CheckFixedField(const TQRDFieldDef& Def, int32_t Code) const;
    [[noreturn]] void RaiseLoadError(int32_t Code, const std::u16string& TableName, int32_t SessionID,
                                     const TQRDRecordID& RecordID) const;

    TQRDMemoryManagerHolder FMemory;
    uint8_t* FDiskRecordBuffer = nullptr;
    std::unique_ptr<TQRDTablePageMapsManager> FTablePageMapsManager;
    TQRDTableData* LTableData;
    TQRDFieldDefs* LFieldDefs;
    int32_t FDiskRecordBufferSize;
    bool FLargeRows = false;
    int32_t FRecordsPerPage = 1;
    uint16_t FPageDataSize = 0;
    // Reused buffers: items read, compressed and decompressed values, item maps.
    std::vector<uint8_t> FItemBuffer;
    std::vector<uint8_t> FPackBuffer;
    TQRDDataItemsMap FItemMap;
    std::vector<uint8_t> FItemIDsSeen;
    // The item map that the last varchar item lookup or write found valid, and the one
    // the last BLOB item lookup or write found valid: a record with a BLOB reads and
    // writes items of both kinds, which lie on pages of their own.
    TQRDCheckedItemMap FCheckedItemMap;
    TQRDCheckedItemMap FCheckedBLOBItemMap;
    // While a slot row is added: the hold of the table PFS page that its items and its
    // row take their room from, so that the record asks for that page once.
    TQRDTablePageHold* FRecordMapPage = nullptr;
    // Read runs open, and the pages they keep.
    int32_t FReadRuns = 0;
    TQRDKeptPage FKeptRowPage;
    TQRDKeptPage FKeptItemPage;
};

}  // namespace qrd
