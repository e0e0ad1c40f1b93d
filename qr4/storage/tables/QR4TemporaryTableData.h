#pragma once
// Temporary tables: append-only work tables of the "TEMP" database that live as long as
// a cursor has them open. Records live in a temporary record store, index pages in a
// temporary page store of the table's own, BLOB values in an append-only BLOB store
// (a temporary stream of items: Int32 NumBlocks, Int64 UncompressedSize, Int64
// DataSize, then DataSize compressed bytes). A BLOB field holding a value keeps its
// item's Int64 position in its 8 bytes. The table takes no lock: one thread uses it.

#include <cstdint>
#include <memory>
#include <string>

#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/storage/pages/QR4TemporaryPageManager.h"
#include "qr4/storage/tables/QR4TemporaryRecordManager.h"

namespace qr4 {

class TQR4TemporaryDatabaseData : public TQR4DatabaseData {
public:
    // "TEMP", temporary, not in memory.
    TQR4TemporaryDatabaseData();
    std::string ClassName() const override { return "TQR4TemporaryDatabaseData"; }

    // A new temporary table under a unique "TEMPORARY_TABLE_…" name (drawn again while
    // a table has the same name CRC), which the cursor takes; the table joins the list.
    TQR4TableData* CreateTableData(TQR4Cursor* Cursor) override;
};

// The temporary database "TEMP" as the start-up routine registers it.
TQR4DatabaseData* CreateTemporaryDatabaseData();

class TQR4TemporaryTableData : public TQR4TableData {
public:
    TQR4TemporaryTableData(TQR4DatabaseData* aDatabaseData, int32_t RecordsPerPage, int32_t AllocRecordsBy);
    // Takes every cursor still listed out of the list, releases records, BLOB store and
    // indexes, and closes and frees the page store, dropping every error; then leaves
    // the database's list. Never raises.
    ~TQR4TemporaryTableData() override;

    std::string ClassName() const override { return "TQR4TemporaryTableData"; }

    TQR4PageManager* GetPageManager() override { return FPageManager.get(); }
    // A new record store for the record size; any previous one is freed.
    void CreateRecordManager(int32_t StorageParam) override;
    void Lock(bool) override {}
    void Unlock() override {}
    // 10132 without fields, 20081 for an index key that is too long, 11426 for a
    // foreign key; nothing is made then.
    void CreateTable(TQR4Cursor* Cursor, TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                     TQR4ConstraintDefs* ConstraintDefs) override;
    // The base's checks, the indexes dropped; then the table frees itself unless
    // DesignMode is set while cursors have it open.
    void DeleteTable(TQR4BaseSession* Session, bool Cascade, bool DesignMode) override;
    // Every record, index entry and BLOB value gone; a table with BLOB fields gets a
    // new empty BLOB store.
    void EmptyTable(TQR4Cursor* Cursor, bool SkipFKCheck) override;
    // Fields, index definitions and pages, records and the BLOB store under a new
    // generated name (11333, 11195 and the read codes of the sections).
    void LoadTableFromStream(TQR4Cursor* Cursor, platform::TStream& Stream) override;
    // The sections one after the other from the stream's position; the arguments after
    // Stream are not used.
    void SaveTableToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened) override;
    void OpenTable(TQR4Cursor* Cursor) override;
    // The last cursor's close deletes the table, which frees itself.
    void CloseTable(TQR4Cursor* Cursor) override;
    void AddIndex(TQR4IndexDef* IndexDef, TQR4Cursor* Cursor) override;
    int64_t GetBitmapRecNoByRecordID(const TQR4RecordID& RecordID) override {
        return TemporaryRecordNumber(RecordID);
    }
    TQR4RecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override { return TemporaryRecordID(RecordNo); }
    int32_t CompareRecordID(const TQR4RecordID& RecordID1, const TQR4RecordID& RecordID2) override;
    // The field's value read from the BLOB store (10140-10142), or a new empty value
    // when inserting, writing or the field is NULL.
    std::unique_ptr<TQR4Stream> InternalCreateBlobStream(TQR4Cursor* Cursor, bool ToInsert, int32_t FieldNo,
                                                         TQR4BLOBOpenMode OpenMode) override;
    // Appends a modified value to the BLOB store and keeps its item's position in the
    // record (10144, 10145, 10422); an empty value makes the field NULL.
    void WriteBLOBFieldToRecordBuffer(TQR4Cursor* Cursor, int32_t FieldNo, TQR4Stream* BLOBStream) override;
    void ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) override {}
    // False when the store refuses the record (nothing raised).
    bool InsertRecord(TQR4Cursor* Cursor) override;
    bool DeleteRecord(TQR4Cursor*) override { return false; }
    bool UpdateRecord(TQR4Cursor*) override { return false; }
    // 11301.
    void DeleteVisibleRecords(TQR4Cursor* Cursor) override;
    // Record 0 for RecNo up to 1, else RecNo - 1 (10136 without a store).
    void InternalSetRecNo(TQR4Cursor* Cursor, int64_t RecNo) override;
    int64_t InternalGetRecNo(TQR4Cursor* Cursor) override;
    int64_t InternalGetRecordCount() override;

    TQR4TemporaryRecordManager* TemporaryRecords() const {
        return static_cast<TQR4TemporaryRecordManager*>(FRecordManager.get());
    }
    TQR4TemporaryStream* BLOBFile() const { return FBLOBFile.get(); }
    int32_t RecordsPerPage() const { return FRecordsPerPage; }
    int32_t AllocRecordsBy() const { return FAllocRecordsBy; }

private:
    // With BLOB fields: a new empty BLOB store in place of any old one.
    void CreateBLOBFile();
    void FreeBLOBFile() noexcept;
    void ApplyPages(int32_t SessionID);

    std::unique_ptr<TQR4TemporaryStream> FBLOBFile;
    int32_t FRecordsPerPage;
    int32_t FAllocRecordsBy;
    std::unique_ptr<TQR4TemporaryPageManager> FPageManager;
};

}  // namespace qr4
