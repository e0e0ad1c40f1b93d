#pragma once
// In-memory tables: records in a memory record manager, indexes as B-trees in the
// pages of a memory page manager of their own, and the memory-table stream.

#include <cstdint>
#include <memory>
#include <string>

#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/storage/pages/QRDMemoryPageManager.h"
#include "qrd/storage/tables/QRDMemEngineRecords.h"

namespace qrd {

inline constexpr char QRDMemoryTableSignature[4] = {'Q', 'R', 'S', '5'};
inline constexpr double QRDMemoryTableVersion = 6.0;
inline constexpr int32_t QRDMemoryTableHeaderSize = 42;

// The fixed header of a memory-table stream.
struct TQRDMemoryTableHeader {
    char Signature[4] = {'Q', 'R', 'S', '5'};
    double Version = QRDMemoryTableVersion;
    int64_t RecordCount = 0;
    int64_t UncompressedSize = 0;
    int64_t Reserved = 0;
    int32_t CompressedSize = 0;
    uint8_t CompressionAlgorithm = 0;
    uint8_t CompressionMode = 0;

    void Write(uint8_t* Bytes) const;
    void Read(const uint8_t* Bytes);
};

class TQRDMemoryTableData : public TQRDAdvancedTableData {
public:
    TQRDMemoryTableData(TQRDDatabaseData* aDatabaseData, int32_t AllocRecordsBy);
    // Closes the cursors still open, drops the indexes, empties the records (their
    // BLOB values freed) and frees the pages, dropping errors; no session is made.
    ~TQRDMemoryTableData() override;

    std::string ClassName() const override { return "TQRDMemoryTableData"; }

    TQRDPageManager* GetPageManager() override { return FPageManager.get(); }
    void CreateRecordManager() override;
    void CreateIndexManager(TQRDIndexDefs* IndexDefs) override;
    void CreateTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                     TQRDConstraintDefs* ConstraintDefs) override;
    void DeleteTable(TQRDBaseSession* Session, bool Cascade, bool DesignMode) override;
    void EmptyTable(TQRDCursor* Cursor, bool SkipFKCheck) override;
    void RenameTable(TQRDCursor* Cursor, const std::u16string& NewTableName) override;
    void DeleteConstraint(TQRDCursor* Cursor, const std::u16string& Name, bool Cascade,
                          bool FKPartialDelete) override;
    void LoadTableFromStream(TQRDCursor* Cursor, platform::TStream& Stream) override;
    void SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened) override;
    void OpenTable(TQRDCursor* Cursor) override;
    void CloseTable(TQRDCursor* Cursor) override;
    void AddIndex(TQRDIndexDef* IndexDef, TQRDCursor* Cursor) override;
    void DeleteIndex(int32_t IndexID, TQRDCursor* Cursor) override;
    void EmptyIndex(int32_t IndexID, int32_t SessionID) override;
    void DeleteAllIndexes(TQRDCursor* Cursor) override;
    void EmptyAllIndexes(int32_t SessionID) override;
    int64_t GetBitmapRecNoByRecordID(const TQRDRecordID& RecordID) override { return RecordID.PageNo; }
    TQRDRecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override {
        return {static_cast<int32_t>(RecordNo), 0};
    }
    int32_t CompareRecordID(const TQRDRecordID& RecordID1, const TQRDRecordID& RecordID2) override;
    void InternalSetRecNo(TQRDCursor* Cursor, int64_t RecNo) override;
    int64_t InternalGetRecNo(TQRDCursor* Cursor) override;
    void EmptyRecords(int32_t SessionID) override;

    // One record: its image, with each BLOB slot holding the position of its value's
    // header, then the headers and values. Positions count from Base.
    void WriteRecordToStream(const uint8_t* RecordBuffer, platform::TStream& Stream);
    // The same back; BLOB values go to new value blocks (10201–10204, 12630).
    void ReadRecordFromStream(uint8_t* RecordBuffer, platform::TStream& Stream);

    int32_t AllocRecordsBy() const { return FAllocRecordsBy; }
    TQRDMemoryRecordManager* MemoryRecords() const {
        return static_cast<TQRDMemoryRecordManager*>(FRecordManager.get());
    }

private:
    void SaveBody(platform::TStream& Stream);
    void LoadBody(platform::TStream& Stream);
    void WriteHeaderPart(platform::TStream& Stream, const TQRDMemoryTableHeader& Header);
    void CheckTextFields(const uint8_t* RecordBuffer);
    // Runs Work under the table-data write lock (and the cursor-list write lock when
    // asked), then applies the cache's changes; a failure cancels them.
    template <class F>
    void ChangeUnderLock(bool LockCursors, F&& Work);

    int32_t FLoadedRecordCount = 0;
    int32_t FAllocRecordsBy = 0;
    std::unique_ptr<TQRDMemoryPageManager> FPageManager;
    TQRDMemoryManagerHolder FMemory;
};

// The name of the table a memory-table stream holds; empty when the stream cannot
// say. The position is left where it was.
void ReadTableNameFromStream(platform::TStream& Stream, std::u16string& TableName);

}  // namespace qrd
