#pragma once
// A table data over a real database file: the record fixture's disk database and a
// table page-map file, with the real disk record manager. It is the record manager's
// owner and keeps its BLOB value blocks in the process's live-block table; its indexes
// are test indexes, which are not stored. It reads the page-map file for its session
// before each operation and writes it after each change. Outside a transaction a change
// takes RW for the session through the database object and applies the session's
// pages; inside one it asks the transaction and leaves the pages to the commit, whose
// Commit hook writes the page-map file once more and whose Rollback hook reads it again.
// It keeps no per-session state, so each session uses a double of its own over the
// same file. While another process writes the file, SynchronizePages makes it check its
// cached pages against the file. Header-only, so the benchmark uses it too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4BaseEngine.h"
#include "qr4/core/base/QR4BlobBlocks.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4Transaction.h"
#include "qr4/storage/pages/QR4SystemFiles.h"
#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "qr4/storage/tables/QR4DiskRecordOwner.h"

namespace qr4_tables_test {

class TStoredTableDouble;

// The record manager's view of the table.
class TStoredTableOwner : public qr4::TQR4DiskRecordOwner {
public:
    explicit TStoredTableOwner(TStoredTableDouble& Table) : FTable(Table) {}
    int32_t TableID() const override;
    std::string TableName() const override;
    qr4::TQR4DatabaseData* DatabaseData() const override;
    qr4::TQR4FieldDefs& FieldDefs() const override;
    qr4::TQR4IsPageSynchronizationRequired IsSynchronizationRequired() const override;
    uint8_t* BLOBValueBlock(uint32_t Handle) const override { return qr4::TQR4BlobBlocks::Find(Handle); }
    void ReleaseBLOBValueBlock(uint32_t Handle) override { qr4::TQR4BlobBlocks::Remove(Handle); }

private:
    TStoredTableDouble& FTable;
};

class TStoredTableDouble : public qr4::TQR4TableData {
public:
    TStoredTableDouble(qr4::TQR4DiskDatabaseData* Data, const std::string& Name, int32_t TableID,
                       int32_t PFSMapPageNo)
        : TQR4TableData(Data), FData(Data), FTableID(TableID), FPFSMapPageNo(PFSMapPageNo), FOwner(*this) {
        SetTableName(Name);
    }

    std::string ClassName() const override { return "TStoredTableDouble"; }

    // Enters the table in the file's table list, so that the database object grants its
    // table locks; answers the new table id.
    static int32_t EnterInTableList(qr4::TQR4DiskDatabaseData* Data, const std::string& Name) {
        qr4::TQR4DiskPageManager* manager = Data->DiskPageManager();
        qr4::TQR4SystemDirectory directory(manager);
        directory.LoadDirectory();
        qr4::TQR4TableListFile tables(manager);
        tables.OpenFile(directory.GetFileFirstPageNo(qr4::dbftTablesList));
        qr4::TQR4TableListItem item;
        item.TableName = Name;
        item.TableID = tables.GetNextTableID();
        tables.CreateTable(item);
        manager->ApplyChanges(-2);
        return item.TableID;
    }

    qr4::TQR4PageManager* GetPageManager() override { return FData->DiskPageManager(); }
    int32_t GetTableID() override { return FTableID; }
    void CreateRecordManager(int32_t StorageParam) override {
        const qr4::TQR4FieldDefs& fields = FFieldManager->FieldDefs();
        const qr4::TQR4FieldDef& last = *fields.GetItem(fields.Count() - 1);
        auto manager = std::make_unique<qr4::TQR4DiskRecordManager>(
            StorageParam, fields.GetMemoryRecordBufferSize(), last.DiskOffset + last.DiskDataSize,
            FData->DiskPageManager(), &FOwner);
        Records = manager.get();
        FRecordManager = std::move(manager);
    }
    // The disk table's order; the indexes are test indexes over no stored pages.
    void CreateTable(qr4::TQR4Cursor*, qr4::TQR4FieldDefs* FieldDefs, qr4::TQR4IndexDefs* IndexDefs,
                     qr4::TQR4ConstraintDefs* ConstraintDefs) override {
        CheckFieldDefs(FieldDefs);
        CheckIndexDefs(IndexDefs);
        CheckConstraintDefs(ConstraintDefs);
        CreateSequenceManager();
        CreateFieldManager(FieldDefs);
        CreateIndexManager(IndexDefs);
        CreateConstraintManager(ConstraintDefs);
        CreateAutoincSequences();
        CreateRecordManager(FPFSMapPageNo);
    }
    void OpenTable(qr4::TQR4Cursor* Cursor) override {
        if (Transaction != nullptr) Transaction->OpenTableForRead(FTableName, false);
        TQR4TableData::OpenTable(Cursor);
    }
    int64_t GetBitmapRecNoByRecordID(const qr4::TQR4RecordID& RecordID) override {
        return Records->GetRecNoByRecordID(RecordID, Session);
    }
    qr4::TQR4RecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override {
        return Records->GetRecordIDByRecNo(RecordNo, Session);
    }
    int32_t CompareRecordID(const qr4::TQR4RecordID& A, const qr4::TQR4RecordID& B) override {
        if (A.PageNo != B.PageNo) return A.PageNo < B.PageNo ? -1 : 1;
        return A.PageItemNo == B.PageItemNo ? 0 : (A.PageItemNo < B.PageItemNo ? -1 : 1);
    }
    bool InsertRecord(qr4::TQR4Cursor* Cursor) override {
        return Change(Cursor, [&] {
            qr4::TQR4RecordID id;
            Records->AddRecord(Cursor->FCurrentRecordBuffer, id, Session);
            Cursor->CurrentRecordID = id;
            Cursor->FirstPosition = Cursor->LastPosition = false;
            if (FIndexManager->IndexDefs().Count() > 0) FIndexManager->InsertRecord(Cursor);
        });
    }
    // The referential actions of an update or delete run before the record changes.
    bool UpdateRecord(qr4::TQR4Cursor* Cursor) override {
        return Change(Cursor, [&] {
            if (FConstraintManager->ConstraintDefs().ForeignKeysActionsUpdateExists())
                ExecuteForeignKeyActions(Cursor, true);
            if (FIndexManager->IndexDefs().Count() > 0) FIndexManager->UpdateRecord(Cursor);
            Records->UpdateRecord(Cursor->FCurrentRecordBuffer, Cursor->CurrentRecordID, Session);
        });
    }
    bool DeleteRecord(qr4::TQR4Cursor* Cursor) override {
        return Change(Cursor, [&] {
            if (FConstraintManager->ConstraintDefs().ForeignKeysActionsDeleteExists())
                ExecuteForeignKeyActions(Cursor, false);
            if (FIndexManager->IndexDefs().Count() > 0) FIndexManager->DeleteRecord(Cursor);
            ClearBLOBFieldsInRecordBuffer(Cursor->FCurrentRecordBuffer);
            qr4::TQR4RecordID id = Cursor->CurrentRecordID;
            Records->DeleteRecord(id, Session);
        });
    }
    // The set operations of the referential actions change the file as single records do.
    void DeleteVisibleRecords(qr4::TQR4Cursor* Cursor) override {
        Change(Cursor, [&] { TQR4TableData::DeleteVisibleRecords(Cursor); });
    }
    void UpdateVisibleRecords(qr4::TQR4Cursor* Cursor, const std::vector<std::string>& FieldNames,
                              const std::vector<std::unique_ptr<qr4::TQR4Variant>>& Values, bool SkipFKCheck) override {
        Change(Cursor, [&] { TQR4TableData::UpdateVisibleRecords(Cursor, FieldNames, Values, SkipFKCheck); });
    }
    void InternalSetRecNo(qr4::TQR4Cursor* Cursor, int64_t RecNo) override {
        Records->ReadTablePFSMapFile(Session);
        Cursor->CurrentRecordID = Records->GetRecordIDByRecNo(RecNo, Session);
    }
    int64_t InternalGetRecNo(qr4::TQR4Cursor* Cursor) override {
        Records->ReadTablePFSMapFile(Session);
        return Records->GetRecNoByRecordID(Cursor->CurrentRecordID, Session);
    }
    int64_t InternalGetRecordCount() override {
        if (Records == nullptr) return 0;
        Records->ReadTablePFSMapFile(Session);
        return Records->GetRecordCount();
    }
    void Commit(int32_t S) override {
        ++Commits;
        if (CommitHook) CommitHook();
        Records->WriteTablePFSMapFile(S);
    }
    void Rollback(int32_t S) override {
        ++Rollbacks;
        Records->ReadTablePFSMapFile(S);
    }

    qr4::TQR4FieldDefs& Fields() const { return FFieldManager->FieldDefs(); }

    qr4::TQR4DiskRecordManager* Records = nullptr;
    // The session this double works for, and its running transaction (nil outside one).
    int32_t Session = 0;
    qr4::TQR4Transaction* Transaction = nullptr;
    std::function<void()> CommitHook;
    // Whether a cached page is checked against the file's change counter before use, as
    // it must be while another process writes the file. Off by default: one process.
    bool SynchronizePages = false;
    int Commits = 0;
    int Rollbacks = 0;

private:
    template <class Body>
    bool Change(qr4::TQR4Cursor*, Body body) {
        Records->ReadTablePFSMapFile(Session);
        if (Transaction != nullptr) {
            Transaction->StartTableModification(FTableName);
            body();
            Records->WriteTablePFSMapFile(Session);
            return true;
        }
        qr4::TQR4TableLockInfo info;
        if (!FData->TryToLockTable(FTableName, Session, qr4::ltRW, &info))
            qr4::RaiseQR4ErrorText(10829, "Error - cannot lock table in 'RW' mode, table name = '%s'", {FTableName});
        try {
            body();
            Records->WriteTablePFSMapFile(Session);
            FData->DiskPageManager()->ApplyChanges(Session);
        } catch (...) {
            FData->DiskPageManager()->CancelChanges(Session);
            Records->ReadTablePFSMapFile(Session);
            FData->UnlockTableAll(FTableName, Session, &info);
            throw;
        }
        FData->UnlockTableAll(FTableName, Session, &info);
        return true;
    }

    qr4::TQR4DiskDatabaseData* FData;
    int32_t FTableID;
    int32_t FPFSMapPageNo;
    TStoredTableOwner FOwner;
};

inline int32_t TStoredTableOwner::TableID() const { return FTable.TableID(); }
inline std::string TStoredTableOwner::TableName() const { return FTable.TableName(); }
inline qr4::TQR4DatabaseData* TStoredTableOwner::DatabaseData() const { return FTable.DatabaseData(); }
inline qr4::TQR4FieldDefs& TStoredTableOwner::FieldDefs() const { return FTable.Fields(); }
inline qr4::TQR4IsPageSynchronizationRequired TStoredTableOwner::IsSynchronizationRequired() const {
    const TStoredTableDouble* table = &FTable;
    return [table](uint32_t) { return table->SynchronizePages; };
}

}  // namespace qr4_tables_test
