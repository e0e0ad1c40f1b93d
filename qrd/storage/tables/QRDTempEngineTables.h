#pragma once
// Temporary tables: append-only work tables of the "TEMP" database that live as long
// as their cursors, with their records in a temporary record manager and their index
// pages in a temporary page manager of their own.

#include <cstdint>
#include <memory>
#include <string>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/storage/pages/QRDTemporaryPageManager.h"
#include "qrd/storage/tables/QRDTempEngineRecords.h"

namespace qrd {

class TQRDTemporaryDatabaseData : public TQRDDatabaseData {
public:
    TQRDTemporaryDatabaseData();
    std::string ClassName() const override { return "TQRDTemporaryDatabaseData"; }

    // The base's, then the session id is 0.
    void ConnectSession(TQRDBaseSession* Session) override;
    // The temporary database has no stream form as a whole: both raise the abstract
    // error, as the disk database's do.
    void LoadDatabaseFromStream(TQRDBaseSession*, platform::TStream&) override;
    void SaveDatabaseToStream(TQRDBaseSession*, platform::TStream&, TQRDCompressionAlgorithm, uint8_t,
                              int32_t) override;
    // A new temporary table under a unique "TEMPORARY_TABLE_…" name, which the cursor takes.
    TQRDTableData* CreateTableData(TQRDCursor* Cursor) override;
};

class TQRDTemporaryTableData : public TQRDTableData {
public:
    TQRDTemporaryTableData(TQRDDatabaseData* aDatabaseData, int32_t RecordsPerPage, int32_t AllocRecordsBy);
    ~TQRDTemporaryTableData() override;

    std::string ClassName() const override { return "TQRDTemporaryTableData"; }

    TQRDPageManager* GetPageManager() override { return FPageManager.get(); }
    void CreateRecordManager() override;
    void Lock(bool) override {}
    void Unlock() override {}
    // 10132 without fields, 20081 for too long index keys, 11426 for a foreign key.
    void CreateTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                     TQRDConstraintDefs* ConstraintDefs) override;
    // Frees the table afterwards unless DesignMode is set and cursors still have it open.
    void DeleteTable(TQRDBaseSession* Session, bool Cascade, bool DesignMode) override;
    void EmptyTable(TQRDCursor* Cursor, bool SkipFKCheck) override;
    void LoadTableFromStream(TQRDCursor* Cursor, platform::TStream& Stream) override;
    void SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened) override;
    void OpenTable(TQRDCursor* Cursor) override;
    // The last cursor's close deletes the table, which frees itself.
    void CloseTable(TQRDCursor* Cursor) override;
    // A failed build cancels the cache's changes, so no page of its tree stays.
    void AddIndex(TQRDIndexDef* IndexDef, TQRDCursor* Cursor) override;
    int64_t GetBitmapRecNoByRecordID(const TQRDRecordID& RecordID) override {
        return TemporaryRecordNumber(RecordID);
    }
    TQRDRecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override { return TemporaryRecordID(RecordNo); }
    int32_t CompareRecordID(const TQRDRecordID& RecordID1, const TQRDRecordID& RecordID2) override;
    // The stored value of field FieldNo, read from the BLOB file (10140–10142), or a new
    // empty value when inserting, writing or the field is NULL.
    std::unique_ptr<TQRDStream> InternalCreateBlobStream(TQRDCursor* Cursor, bool ToInsert, int32_t FieldNo,
                                                         TQRDBLOBOpenMode OpenMode) override;
    // Appends a modified value to the BLOB file and stores its entry's position in the
    // record (10144, 10145, 10422); an empty value makes the field NULL.
    void WriteBLOBFieldToRecordBuffer(TQRDCursor* Cursor, int32_t FieldNo, TQRDStream* BLOBStream) override;
    void ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) override {}
    bool InsertRecord(TQRDCursor* Cursor) override;
    bool DeleteRecord(TQRDCursor*) override { return false; }
    bool UpdateRecord(TQRDCursor*) override { return false; }
    // 11301.
    void DeleteVisibleRecords(TQRDCursor* Cursor) override;
    void InternalSetRecNo(TQRDCursor* Cursor, int64_t RecNo) override;
    int64_t InternalGetRecNo(TQRDCursor* Cursor) override;

    TQRDTemporaryRecordManager* TemporaryRecords() const {
        return static_cast<TQRDTemporaryRecordManager*>(FRecordManager.get());
    }
    TQRDTemporaryStream* BLOBFile() const { return FBLOBFile.get(); }

private:
    void ApplyOwnChanges();

    std::unique_ptr<TQRDTemporaryStream> FBLOBFile;
    int32_t FRecordsPerPage;
    int32_t FAllocRecordsBy;
    std::unique_ptr<TQRDTemporaryPageManager> FPageManager;
};

// Takes the unit's reference on the engine's memory manager and adds the temporary
// database "TEMP" to the registry; ShutDown gives the reference back. Called by the
// storage tables' start-up after the memory database is added.
void StartUpTempEngine();
void ShutDownTempEngine();

}  // namespace qrd
