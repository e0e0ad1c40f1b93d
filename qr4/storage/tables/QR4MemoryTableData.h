#pragma once
// In-memory tables and the databases that hold them. A memory table keeps its records in
// a memory record store, the B-tree pages of its indexes in a memory page store of its
// own, and each BLOB value as a block of the value-block table that its record's field
// refers to by handle. Its record, index and definition work runs under its table lock;
// index page changes are applied at once. A memory database hands out session numbers
// 0, 1, 2 ... and never reuses one; its tables stay until the database is freed.
//
// The memory-table stream ("QRS1"): a 43-byte header, the table name, the Int64 value
// of the database's object-id sequence, then the data section, plain or as one
// compressed block: the autoincrement sequences, the field definitions, the
// constraints, the index definitions with the page store, and, when the table holds
// records, the store's state followed by every live record with its BLOB items. A BLOB
// item's position is absolute in the stream that holds the data section, so a table
// stream reads back only from the position at which it was written. A database stream
// is an Int32 table count followed by one table stream per table.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/storage/pages/QR4MemoryPageManager.h"
#include "qr4/storage/tables/QR4MemoryRecordManager.h"

namespace qr4 {

inline constexpr char QR4MemoryTableSignature[5] = "QRS1";
inline constexpr double QR4MemoryTableVersion = 4.97;
inline constexpr int32_t QR4MemoryTableHeaderSize = 43;
// The smallest table stream: the header, a one-byte name and the object-id value.
inline constexpr int32_t QR4SmallestTableStreamSize = 51;

// The fixed header of a table stream.
struct TQR4MemoryTableHeader {
    char Signature[4] = {'Q', 'R', 'S', '1'};
    double Version = QR4MemoryTableVersion;
    int64_t RecordCount = 0;
    int64_t UncompressedSize = 0;
    int64_t NumBlocks = 0;
    int32_t BlockSize = 0;
    uint8_t CompressionAlgorithm = 0;
    uint8_t CompressionMode = 0;
    uint8_t NameLength = 0;

    void Write(uint8_t* Bytes) const;
    void Read(const uint8_t* Bytes);
};

class TQR4MemoryTableData : public TQR4TableData {
public:
    // In memory, not temporary, with a page store of its own; the record store comes
    // with CreateTable or a load.
    TQR4MemoryTableData(TQR4DatabaseData* aDatabaseData, int32_t AllocRecordsBy);
    // Takes every cursor out of its list, releases every record with its BLOB blocks,
    // drops the indexes and frees the page store, dropping every error; no session is
    // made and nothing stays allocated.
    ~TQR4MemoryTableData() override;

    std::string ClassName() const override { return "TQR4MemoryTableData"; }

    // ---- Overrides, in the base's slot order ------------------------------------------
    TQR4PageManager* GetPageManager() override;
    void CreateRecordManager(int32_t StorageParam) override;
    // 10025 without fields; 20081 for an index key longer than the page store allows.
    void CreateTable(TQR4Cursor* Cursor, TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                     TQR4ConstraintDefs* ConstraintDefs) override;
    // The base's checks and foreign-key clean-up, the indexes dropped; then, unless
    // DesignMode while cursors are open, the table frees itself.
    void DeleteTable(TQR4BaseSession* Session, bool Cascade, bool DesignMode) override;
    // 11494 while foreign keys of other tables delete through this one (unless
    // SkipFKCheck); then every index and record.
    void EmptyTable(TQR4Cursor* Cursor, bool SkipFKCheck) override;
    // 11491 when the database has a table of the new name.
    void RenameTable(TQR4Cursor* Cursor, const std::string& NewTableName) override;
    void DeleteConstraint(TQR4Cursor* Cursor, const std::string& Name, bool Cascade, bool FKPartialDelete) override;
    void LoadTableFromStream(TQR4Cursor* Cursor, platform::TStream& Stream) override;
    void SaveTableToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened) override;
    void OpenTable(TQR4Cursor* Cursor) override;
    void CloseTable(TQR4Cursor* Cursor) override;
    void AddIndex(TQR4IndexDef* IndexDef, TQR4Cursor* Cursor) override;
    void DeleteIndex(int32_t IndexID, TQR4Cursor* Cursor) override;
    void EmptyIndex(int32_t IndexID, int32_t SessionID) override;
    void DeleteAllIndexes(TQR4Cursor* Cursor) override;
    void EmptyAllIndexes(int32_t SessionID) override;
    int64_t GetBitmapRecNoByRecordID(const TQR4RecordID& RecordID) override { return RecordID.PageNo; }
    TQR4RecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override {
        return {static_cast<int32_t>(RecordNo), 0};
    }
    bool FindRecord(TQR4Cursor* Cursor, TQR4ScanConditionSource* SearchExpression,
                    TQR4ScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                    TQR4RecordID* ResultRecordID, TQR4RecordBitmap* RecordBitmap, bool InternalCall,
                    bool StopAtFirstFoundRecord) override;
    bool IsRecordExists(TQR4Cursor* Cursor) override;
    int32_t CompareRecordID(const TQR4RecordID& RecordID1, const TQR4RecordID& RecordID2) override;
    TQR4GetRecordResult GetRecordBuffer(TQR4Cursor* Cursor, TQR4GetRecordMode GetRecordMode) override;
    void CheckConstraints(TQR4Cursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer, uint8_t* OldRecordBuffer,
                          bool ToInsert, const TQR4RecordID& CurrentRecordID, bool SkipFKCheck) override;
    void ApplyDefaultValuesToRecordBuffer(TQR4Cursor* Cursor, uint8_t* RecordBuffer, bool InsertMode) override;
    bool InsertRecord(TQR4Cursor* Cursor) override;
    bool DeleteRecord(TQR4Cursor* Cursor) override;
    bool UpdateRecord(TQR4Cursor* Cursor) override;
    void DeleteVisibleRecords(TQR4Cursor* Cursor) override;
    void UpdateVisibleRecords(TQR4Cursor* Cursor, const std::vector<std::string>& FieldNames,
                              const std::vector<std::unique_ptr<TQR4Variant>>& Values, bool SkipFKCheck) override;
    // The base's, under the table lock: an insert of another thread may move the
    // store's arrays and the index pages meanwhile.
    int64_t GetRecordCount(TQR4Cursor* Cursor, bool InternalCall) override;
    void SetRecNo(TQR4Cursor* Cursor, int64_t RecNo) override;
    int64_t GetRecNo(TQR4Cursor* Cursor) override;
    void InternalSetRecNo(TQR4Cursor* Cursor, int64_t RecNo) override;
    int64_t InternalGetRecNo(TQR4Cursor* Cursor) override;
    int64_t InternalGetRecordCount() override;
    int64_t LastAutoincValue(int32_t FieldNo, TQR4BaseSession* Session) override;
    void SetLastAutoincValue(int64_t Value, int32_t FieldNo, TQR4Cursor* Cursor) override;
    void LockTableForRead(int32_t aSessionID) override;
    void UnlockTableForRead(int32_t aSessionID) override;

    // Releases every record's BLOB blocks, empties the store and applies session -2.
    void FreeAllRecords();

    TQR4MemoryRecordManager* MemoryRecordManager() const {
        return static_cast<TQR4MemoryRecordManager*>(FRecordManager.get());
    }
    TQR4MemoryPageManager* MemoryPageManager() const { return FPageManager.get(); }
    int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
    int32_t LoadedRecordCount() const { return FLoadedRecordCount; }
    // The sequence manager, read through the base's SequenceManager().
    void SetSequenceManager(std::unique_ptr<TQR4BaseSequenceManager> Value) { FSequenceManager = std::move(Value); }

private:
    // Takes back a record stored by an insert whose index change failed.
    void UndoStoredRecord(TQR4Cursor* Cursor) noexcept;
    bool HasIndexes() const;
    // Runs Work under the table lock (and the cursor-list lock when asked), then applies
    // the session's page changes; a failure cancels them.
    template <class Work>
    void ChangeIndexes(bool LockCursors, int32_t SessionID, Work&& Body);
    // Releases the BLOB blocks of the live records up to slot LastPlaced and empties the
    // store, walking no slot that a failed load never filled.
    void ReleaseLoadedRecords(int64_t LastPlaced) noexcept;

    // The stream form.
    void WriteTableStreamHeader(platform::TStream& Stream, const TQR4MemoryTableHeader& Header);
    void ReadTableStreamHeader(platform::TStream& Stream, TQR4MemoryTableHeader& Header);
    void SaveDataSection(platform::TStream& Target);
    void LoadDataSection(platform::TStream& Source);
    void SaveRecordsToTableStream(platform::TStream& Target);
    void LoadRecordsFromTableStream(platform::TStream& Source);
    void WriteRecordToTableStream(const uint8_t* RecordBuffer, platform::TStream& Target);
    void ReadRecordFromTableStream(uint8_t* RecordBuffer, platform::TStream& Source);
    // The items of the BLOB values that the record holds, and the record image with
    // their positions in place of the handles.
    struct TBLOBItem {
        const uint8_t* Block = nullptr;
        int64_t DataSize = 0;
    };
    std::vector<TBLOBItem> PrepareRecordBLOBsForTableStream(uint8_t* Image, int64_t Position);
    // Reads the item at Position into a new value block; answers its handle.
    uint32_t ReadBLOBFromTableStream(platform::TStream& Source, int64_t Position);
    // 12630 for a text field whose terminator is not within the field.
    void CheckTextFields(const uint8_t* RecordBuffer);
    void LoadFailed(TQR4Cursor* Cursor) noexcept;

    int32_t FLoadedRecordCount = 0;
    int32_t FAllocRecordsBy = 0;
    std::unique_ptr<TQR4MemoryPageManager> FPageManager;
    // The slot of the last record placed by a running load; -1 before the first.
    int64_t FLoadedRecordPos = -1;
};

class TQR4MemoryDatabaseData : public TQR4DatabaseData {
public:
    // In memory, not temporary, no page manager, no session yet.
    TQR4MemoryDatabaseData();
    ~TQR4MemoryDatabaseData() override = default;

    std::string ClassName() const override { return "TQR4MemoryDatabaseData"; }

    // Under the write lock: 0 for the first session, then one more than the last.
    void ConnectSession(TQR4BaseSession* Session) override;
    // Through a private local cursor of the session, under the write lock (11760 for the
    // count); a table of a name the stream holds is replaced, the others stay.
    void LoadDatabaseFromStream(TQR4BaseSession* Session, platform::TStream& Stream) override;
    // The table count (11759), then each table in list order.
    void SaveDatabaseToStream(TQR4BaseSession* Session, platform::TStream& Stream,
                              TQR4CompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                              int32_t BlockSize) override;
    // A memory table named after the cursor's table, added to the list.
    TQR4TableData* CreateTableData(TQR4Cursor* Cursor) override;

    int32_t LastSessionID() const { return FLastSessionID; }

private:
    int32_t FLastSessionID = -1;
};

// The table name of the table stream at the stream's position, which is left where it
// was; empty when it cannot be read.
void ReadTableNameFromStream(platform::TStream& Stream, std::string& Name);

}  // namespace qr4
