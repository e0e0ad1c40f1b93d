#pragma once
// A lockable table double over a memory record manager, with the stored table
// state kept apart from the table's own copy as a disk table keeps it; and a
// session double that keeps a transaction as a local session does. Header-only,
// so the tests of the layers above can reuse them.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTransaction.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/ManagerDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"

namespace qrd::core_test {

// A lockable table whose "file" is the stored table state and the applied count.
class TLockableTableDouble : public TStorageOperationsDouble<TQRDAdvancedTableData> {
public:
    TLockableTableDouble(TQRDDatabaseData* DatabaseData, const std::u16string& Name)
        : TStorageOperationsDouble<TQRDAdvancedTableData>(DatabaseData) {
        SetTableName(Name);
        FLockManager = std::make_unique<TQRDTableLockManager>(this, false);
    }

    // Creates the table as a storage does, in the storage's order.
    void CreateTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                     TQRDConstraintDefs* ConstraintDefs) override {
        CheckFieldDefs(FieldDefs);
        CheckIndexDefs(IndexDefs);
        CheckConstraintDefs(ConstraintDefs);
        FTableState.TableState = 100;
        FTableState.TableMetaDataState = GenerateMetaDataState();
        FTableState.LastTableOperation = ltoCreateTable;
        CreateSequenceManager();
        CreateFieldManager(FieldDefs);
        CreateIndexManager(IndexDefs);
        CreateConstraintManager(ConstraintDefs);
        CreateAutoincSequences();
        CreateRecordManager();
        if (Cursor != nullptr) InitCursorRecordLayout(Cursor);
        Stored = FTableState;
    }
    void Create(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs, TQRDConstraintDefs* ConstraintDefs) {
        CreateTable(nullptr, FieldDefs, IndexDefs, ConstraintDefs);
    }
    void CreateRecordManager() override {
        FRecordManager =
            std::make_unique<TMemoryRecordManager>(FFieldManager->FieldDefs()->GetMemoryRecordBufferSize());
    }

    // The record operations are the lockable table's.
    bool InsertRecord(TQRDCursor* Cursor) override { return TQRDAdvancedTableData::InsertRecord(Cursor); }
    bool DeleteRecord(TQRDCursor* Cursor) override { return TQRDAdvancedTableData::DeleteRecord(Cursor); }
    bool UpdateRecord(TQRDCursor* Cursor) override { return TQRDAdvancedTableData::UpdateRecord(Cursor); }
    void EmptyRecords(int32_t) override { ++EmptyRecordsCalls; }
    // An open cursor holds IS on the table, as on a disk table.
    void OpenTable(TQRDCursor* Cursor) override {
        TQRDAdvancedTableData::OpenTable(Cursor);
        TryToLockTableIS(Cursor->Session()->SessionID());
    }
    void CloseTable(TQRDCursor* Cursor) override {
        TQRDAdvancedTableData::CloseTable(Cursor);
        TryToUnlockTableIS(Cursor->Session()->SessionID());
    }
    // A new lock manager, for lock parameters set after the construction.
    void RenewLockManager() { FLockManager = std::make_unique<TQRDTableLockManager>(this, false); }

    // Physical order: the records in id order, from 1.
    void InternalSetRecNo(TQRDCursor* Cursor, int64_t RecNo) override {
        int64_t n = 0;
        for (const auto& [id, bytes] : Records().Records())
            if (++n == RecNo) Cursor->CurrentRecordID = {id, 0};
    }
    int64_t InternalGetRecNo(TQRDCursor* Cursor) override {
        return Records().GetApproximateRecNo(Cursor->CurrentRecordID, 0);
    }
    int64_t GetBitmapRecNoByRecordID(const TQRDRecordID& RecordID) override { return RecordID.PageNo; }
    TQRDRecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override { return {static_cast<int32_t>(RecordNo), 0}; }
    int32_t CompareRecordID(const TQRDRecordID& A, const TQRDRecordID& B) override {
        return A.PageNo < B.PageNo ? -1 : A.PageNo > B.PageNo ? 1 : 0;
    }

    // The stored state: read at an operation's start, written with its flags.
    TQRDTableState LoadTableState() override { return Stored; }
    void SaveTableState() override {
        Stored = FTableState;
        SavedFlags.push_back(FTableState.TableFailureFlags);
    }
    void ApplyChanges(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) override {
        if (FailApply) RaiseQRDErrorText(10999, u"write failed");
        ++Applies;
        TQRDAdvancedTableData::ApplyChanges(State1, StateType2, State2);
    }
    void LoadMostUpdatedData(int32_t SessionID) override {
        MUDLoads.push_back(SessionID);
        TQRDAdvancedTableData::LoadMostUpdatedData(SessionID);
    }

    TMemoryRecordManager& Records() { return static_cast<TMemoryRecordManager&>(*FRecordManager); }
    TQRDFieldDefs& Fields() { return *FFieldManager->FieldDefs(); }

    TQRDTableState Stored;
    std::vector<uint16_t> SavedFlags;  // the failure flags of every stored state
    std::vector<int32_t> MUDLoads;     // the sessions the most-updated data was loaded for
    int Applies = 0;
    int EmptyRecordsCalls = 0;
    bool FailApply = false;
};

// A session that keeps a transaction, as a local session does.
class TTransactionSessionDouble : public TSessionDouble {
public:
    TTransactionSessionDouble(int32_t SessionID, TQRDDatabaseData* DatabaseData) : FDatabaseData(DatabaseData) {
        SetSessionID(SessionID);
    }
    ~TTransactionSessionDouble() override { FTransaction.reset(); }

    std::string ClassName() const override { return "TTransactionSessionDouble"; }
    TQRDTransaction* GetTransaction() override { return FTransaction.get(); }
    bool GetInTransaction() override { return FTransaction != nullptr; }
    void StartTransaction() override { FTransaction = std::make_unique<TQRDTransaction>(this, FDatabaseData); }
    // A failed commit leaves the transaction, as the local session does.
    void Commit(bool FlushFileBuffers) override {
        FTransaction->Commit(FlushFileBuffers);
        FTransaction.reset();
    }
    void Rollback() override {
        FTransaction->Rollback();
        FTransaction.reset();
    }

private:
    TQRDDatabaseData* FDatabaseData;
    std::unique_ptr<TQRDTransaction> FTransaction;
};

}  // namespace qrd::core_test
