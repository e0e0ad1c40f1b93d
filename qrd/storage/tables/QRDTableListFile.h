#pragma once
// The table list of a disk database: for every table its name, comment and a 34-byte
// item (name key, id, where its 16-byte state lives, creation date, first pages of its
// three internal files), and the view definitions, kept in an internal file of the
// database. Table states live apart in 16-byte slots of raw state pages, so that a
// state can be written without rewriting the list. A 12-byte header in the file's
// header area holds the table count, a change counter and the number of state pages.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/crypto/streams/QRDObjectNameArray.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDDBHeader.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDInternalFile.h"

namespace qrd {

// ---- Table list item (34 bytes) ----

inline constexpr int32_t QRDTableListItemNameCRCOffset = 0;              // UInt32
inline constexpr int32_t QRDTableListItemTableIDOffset = 4;              // Int32
inline constexpr int32_t QRDTableListItemStateAddressOffset = 8;         // record id, 6 bytes
inline constexpr int32_t QRDTableListItemCreationDateOffset = 14;        // Double
inline constexpr int32_t QRDTableListItemMetaDataFileOffset = 22;        // Int32
inline constexpr int32_t QRDTableListItemMostUpdatedFileOffset = 26;     // Int32
inline constexpr int32_t QRDTableListItemLockFileOffset = 30;            // Int32

struct TQRDTableListItem {
    uint32_t TableNameCRC = 0;
    int32_t TableID = 0;
    TQRDRecordID TableStateAddress;
    double CreationDate = 0;
    int32_t MetaDataFilePageNo = 0;
    int32_t MostUpdatedDataFilePageNo = 0;
    int32_t LockFilePageNo = 0;

    static constexpr int32_t Size = 34;
    static TQRDTableListItem Read(const uint8_t* Bytes);
    void Write(uint8_t* Bytes) const;
    friend bool operator==(const TQRDTableListItem&, const TQRDTableListItem&) = default;
};
static_assert(QRDTableListItemLockFileOffset + 4 == TQRDTableListItem::Size);

// ---- Stored table state (16 bytes) ----

inline constexpr int32_t QRDTableStateSize = 16;
inline constexpr int32_t QRDTableStateTableStateOffset = 0;           // UInt32
inline constexpr int32_t QRDTableStateMetaDataStateOffset = 4;        // UInt8
inline constexpr int32_t QRDTableStateFailureFlagsOffset = 5;         // UInt16
inline constexpr int32_t QRDTableStateLastOperationOffset = 7;        // UInt8
inline constexpr int32_t QRDTableStateLastModificationOffset = 8;     // Double
static_assert(QRDTableStateLastModificationOffset + 8 == QRDTableStateSize);

TQRDTableState ReadTableState(const uint8_t* Bytes);
void WriteTableState(uint8_t* Bytes, const TQRDTableState& State);

class TQRDTableListFile {
public:
    // 11857 without a page manager.
    explicit TQRDTableListFile(TQRDDiskPageManager* PageManager);
    ~TQRDTableListFile();
    TQRDTableListFile(const TQRDTableListFile&) = delete;
    TQRDTableListFile& operator=(const TQRDTableListFile&) = delete;

    // A new list file with zero counts; answers its first page.
    int32_t CreateFile();
    void OpenFile(int32_t aStartPageNo);
    // Reads the header, and the list when it changed or was marked not loaded.
    void Load();
    // Writes the list (or empties it) and the header with its counter raised; state
    // pages emptied since the last save are released once the header is written.
    void Save();

    bool GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName, TQRDTableListItem& TableItem);
    bool GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName, TQRDTableListItem& TableItem,
                              std::u16string& Comment);
    bool GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName, TQRDTableListItem& TableItem,
                              int32_t& ItemIndex);
    void UpdateTableItem(int32_t ItemIndex, const TQRDTableListItem& TableItem, const std::u16string& Comment);

    // Adds a table (30394 when a table or view has the name) and gives it a state slot.
    void CreateTable(TQRDTableListItem& TableItem, const TQRDTableState& TableState, const std::u16string& TableName,
                     const std::u16string& Comment);
    void DeleteTable(uint32_t TableNameCRC, const std::u16string& TableName);
    void RenameTable(const std::u16string& OldTableName, const std::u16string& NewTableName);
    // Table names in list order, then view names.
    void GetTablesList(TQRDWideStringList* List);
    TQRDTableInfoArray GetTablesInfo(bool SortByTableName);
    int32_t GetNewTableID();

    TQRDTableState LoadTableState(const TQRDTableListItem& TableItem);
    void SaveTableState(const TQRDTableListItem& TableItem, const TQRDTableState& TableState);

    std::u16string GetTableComment(const std::u16string& TableName);
    void SetTableComment(const std::u16string& TableName, const std::u16string& Comment);

    // The list owns ViewDef from here on; its creation date becomes now.
    void CreateView(const std::u16string& ViewName, std::unique_ptr<TQRDViewDef> ViewDef);
    // A copy of the definition, nil when there is none.
    std::unique_ptr<TQRDViewDef> FindView(const std::u16string& ViewName);
    bool ViewExists(const std::u16string& ViewName);
    void DropView(const std::u16string& ViewName, bool Cascade);
    void DeleteViewsByTable(const std::u16string& TableName, bool Cascade);
    bool TableExists(const std::u16string& TableName);

    // The item index of a table with that key and name; with IncludeViews, the
    // position of such a view when no table has it; -1 otherwise.
    int32_t FindTableIndex(uint32_t TableNameCRC, const std::u16string& TableName, bool IncludeViews);

    TQRDTLHeader& Header() { return FHeader; }
    bool NotLoaded() const { return FNotLoaded; }
    void SetNotLoaded(bool Value) { FNotLoaded = Value; }
    int32_t TableCount() const { return static_cast<int32_t>(FTableList.size()); }
    const TQRDTableListItem& Item(int32_t Index) const { return FTableList[static_cast<size_t>(Index)]; }
    std::u16string TableName(int32_t Index) const { return FNames.GetNames(Index); }
    std::u16string TableComment(int32_t Index) const { return FComments.GetNames(Index); }
    TQRDViewDefs& Views() { return *FViews; }
    TQRDInternalDBFile* Handle() const { return FHandle.get(); }
    uint16_t StatesPerPage() const { return FStatesPerPage; }
    const std::vector<int32_t>& StatePages() const { return FStatePages; }
    uint32_t StateMapSize() const { return static_cast<uint32_t>(FStateMap.size()); }
    // State pages emptied since the last save; released by the next one.
    const std::vector<int32_t>& StatePagesToRelease() const { return FStatePagesToRelease; }

private:
    void LoadList();
    void WriteListStream();
    void ResizeStateMap();
    void AllocateStateSlot(TQRDTableListItem& TableItem);
    void FreeStateSlot(const TQRDTableListItem& TableItem);
    void CheckStatePageCount();
    void RebuildStateMap(bool CountPages);
    // Appends a new state page to the pages and the map.
    int32_t AddStatePage();
    bool SlotUsed(size_t PagePosition, uint32_t Slot) const;
    void SetSlot(size_t PagePosition, uint32_t Slot, bool Used);
    int32_t FindViewIndex(const std::u16string& ViewName) const;

    TQRDDiskPageManager* LPageManager;
    std::unique_ptr<TQRDInternalDBFile> FHandle;
    TQRDTLHeader FHeader;
    std::vector<TQRDTableListItem> FTableList;
    uint32_t FState = 0;
    bool FNotLoaded = true;
    TQRDReadWriteThreadSyncBySingleCriticalSection FThreadSync;
    uint16_t FStatesPerPage = 0;
    uint16_t FStateMapBytesPerPage = 0;
    std::vector<int32_t> FStatePages;
    std::vector<uint8_t> FStateMap;
    std::vector<int32_t> FStatePagesToRelease;
    TQRDObjectNameArray FNames;
    TQRDObjectNameArray FComments;
    std::unique_ptr<TQRDViewDefs> FViews;
};

}  // namespace qrd
