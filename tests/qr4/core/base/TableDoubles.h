/*
 * Keeps a table's records in memory behind the interfaces of the real table data, so that engine
 * code can run without a disk file. A cursor passes its record calls to the table, which updates
 * the indexes and the visible list and leaves the bytes to the record store. CreateTable must come
 * before any record call, because it builds the managers and the store. The cursor's record
 * buffer, current id and first/last flags are the state that the three share. Counters, logs and
 * error settings are public, so a test can watch calls or make them fail.
 */
#pragma once
// A table-data double over a record-store double, and a test cursor that forwards its
// record slots to it. The record store keeps records in memory slots, record n having
// id (n, 0); the table follows the contract of the single-record changes (constraints
// checked by the caller; indexes, then the record; the visible list kept in step) and
// creates its managers in the disk table's order. Header-only, so the tests on real
// tables and of the layers above reuse it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4BaseEngine.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/foundation/QR4Except.h"
#include "tests/qr4/core/base/CursorDoubles.h"
#include "tests/qr4/storage/pages/PageStoreDouble.h"

namespace qr4::core_test {

// The map is keyed by record number, so record order is number order. NextNo only grows, even over
// Empty, so the number of a deleted record is not given out again.
class TRecordStoreDouble : public TQR4BaseRecordManager {
public:
    // The base class's lock object is supplied here, as the double creates it for itself.
    TRecordStoreDouble() { FThreadSync = std::make_unique<TQR4ReadWriteThreadSyncBySingleCriticalSection>(); }

    int64_t GetRecordCount() override { return static_cast<int64_t>(Records.size()); }
    void Empty(int32_t) override { Records.clear(); }
    // Copies FRecordBufferSize bytes, so SetRecordBufferSize must have been called and the buffer
    // must be at least that long. The new id goes back through RecordID.
    bool AddRecord(uint8_t* RecordBuffer, TQR4RecordID& RecordID, int32_t) override {
        RecordID = {NextNo++, 0};
        Records[RecordID.PageNo] = Bytes(RecordBuffer);
        return true;
    }
    // An unknown record gives false and is not counted in Updates.
    bool UpdateRecord(uint8_t* RecordBuffer, const TQR4RecordID& RecordID, int32_t) override {
        auto found = Records.find(RecordID.PageNo);
        if (found == Records.end()) return false;
        found->second = Bytes(RecordBuffer);
        ++Updates;
        return true;
    }
    // The number is logged even when there is no such record; the result tells whether one was
    // removed.
    bool DeleteRecord(TQR4RecordID& RecordID, int32_t) override {
        Deleted.push_back(RecordID.PageNo);
        return Records.erase(RecordID.PageNo) != 0;
    }
    bool IsRecordExists(TQR4RecordID& RecordID, int32_t) override { return Records.count(RecordID.PageNo) != 0; }
    // Reads the current, next or prior record relative to Info. FirstPosition means before the
    // first record and LastPosition after the last; a successful read clears both, and running off
    // an end sets one and clears the other, so that the walk can turn round.
    void GetRecordBuffer(TQR4NavigationInfo& Info) override {
        ++Reads;
        // Keeps the repair flag as it stood at this read, for a test to look at afterwards.
        ReadRepair = FRepair;
        // Works out beforehand which record the read would reach. With ErrorFor = 3 and the
        // position on 2, grmNext reaches 3 and answers grrError. A prior read is not affected.
        if (ErrorFor != 0) {
            // The record a next or current read reaches answers grrError.
            auto reached = Info.GetRecordMode == grmCurrent ? Records.find(Info.RecordID.PageNo)
                           : Info.GetRecordMode == grmNext
                               ? (Info.FirstPosition ? Records.begin() : Records.upper_bound(Info.RecordID.PageNo))
                               : Records.end();
            if (reached != Records.end() && reached->first == ErrorFor) {
                // Moves onto the failing record, so another grmNext goes on behind it: from 3 the
                // next one found is 4.
                Info.RecordID = {ErrorFor, 0};
                Info.FirstPosition = Info.LastPosition = false;
                Info.GetRecordResult = grrError;
                return;
            }
        }
        auto at = Records.end();
        if (Info.GetRecordMode == grmCurrent) {
            // Stored ids have item number 0, so any other item number counts as a missing record.
            at = Info.RecordID.PageItemNo == 0 ? Records.find(Info.RecordID.PageNo) : Records.end();
            if (at == Records.end()) {
                Info.GetRecordResult = grrError;
                return;
            }
        } else if (Info.GetRecordMode == grmNext) {
            // upper_bound works even if the current record is gone: with records 1, 2 and 4,
            // grmNext from 3 gives 4.
            at = Info.FirstPosition ? Records.begin() : Records.upper_bound(Info.RecordID.PageNo);
            // LastPosition answers EOF whatever the id says. An empty store comes here too, since
            // its begin is its end.
            if (Info.LastPosition || at == Records.end()) {
                Info.FirstPosition = false;
                Info.LastPosition = true;
                Info.GetRecordResult = grrEOF;
                return;
            }
        } else {
            // Finds the first record not below the position and later steps back one: with records
            // 1, 2 and 4, a prior read from 3 finds 4 and lands on 2. From LastPosition the step
            // back gives the last record.
            at = Info.LastPosition ? Records.end() : Records.lower_bound(Info.RecordID.PageNo);
            // Must be tested before the step back, as nothing precedes begin. An empty store also
            // ends here as BOF.
            if (Info.FirstPosition || at == Records.begin()) {
                Info.FirstPosition = true;
                Info.LastPosition = false;
                Info.GetRecordResult = grrBOF;
                return;
            }
            --at;
        }
        Info.RecordID = {at->first, 0};
        // The caller's buffer must have room for the whole stored record.
        std::memcpy(Info.RecordBuffer, at->second.data(), at->second.size());
        Info.FirstPosition = false;
        Info.LastPosition = false;
        Info.GetRecordResult = grrOK;
    }
    int64_t GetApproximateRecNo(const TQR4RecordID&, int32_t) override { return ApproximateRecNo; }

    std::map<int32_t, std::vector<uint8_t>> Records;
    std::vector<int32_t> Deleted;
    int32_t NextNo = 1;
    int64_t ApproximateRecNo = -1;
    int32_t ErrorFor = 0;  // a record number whose reads answer grrError; 0 for none
    int Reads = 0;
    int Updates = 0;
    bool ReadRepair = false;

private:
    std::vector<uint8_t> Bytes(const uint8_t* RecordBuffer) const {
        return std::vector<uint8_t>(RecordBuffer, RecordBuffer + FRecordBufferSize);
    }
};

// Owns its page store directly and its record store through FRecordManager. Store is a second,
// non-owning pointer to that record store, through which tests reach its records and counters.
class TTableDouble : public TQR4TableData {
public:
    TTableDouble(TQR4DatabaseData* DatabaseData, const std::string& Name) : TQR4TableData(DatabaseData) {
        SetTableName(Name);
    }

    std::string ClassName() const override { return "TTableDouble"; }

    TQR4PageManager* GetPageManager() override { return &Pages; }
    // Takes the record size from the field definitions, so the field manager must exist by now.
    void CreateRecordManager(int32_t) override {
        auto store = std::make_unique<TRecordStoreDouble>();
        store->SetRecordBufferSize(GetRecordSize());
        // Taken before the move, after which the local pointer is empty.
        Store = store.get();
        FRecordManager = std::move(store);
    }
    // The disk table's order: checks; sequence, field, index and constraint managers;
    // autoincrement sequences; then the record store.
    void CreateTable(TQR4Cursor*, TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                     TQR4ConstraintDefs* ConstraintDefs) override {
        // The checks come first, so definitions that are refused leave no manager behind.
        CheckFieldDefs(FieldDefs);
        CheckIndexDefs(IndexDefs);
        CheckConstraintDefs(ConstraintDefs);
        CreateSequenceManager();
        CreateFieldManager(FieldDefs);
        CreateIndexManager(IndexDefs);
        CreateConstraintManager(ConstraintDefs);
        CreateAutoincSequences();
        CreateRecordManager(0);
    }
    // Record numbers serve directly as bitmap numbers. The way back assumes item number 0, which
    // holds for the ids the store gives out.
    int64_t GetBitmapRecNoByRecordID(const TQR4RecordID& RecordID) override { return RecordID.PageNo; }
    TQR4RecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override {
        return {static_cast<int32_t>(RecordNo), 0};
    }
    // Page number first, then item number: (1, 5) comes before (2, 0).
    int32_t CompareRecordID(const TQR4RecordID& A, const TQR4RecordID& B) override {
        if (A.PageNo != B.PageNo) return A.PageNo < B.PageNo ? -1 : 1;
        return A.PageItemNo == B.PageItemNo ? 0 : (A.PageItemNo < B.PageItemNo ? -1 : 1);
    }
    bool InsertRecord(TQR4Cursor* Cursor) override {
        // Saved before the cursor moves to the new record, because the update of the visible list
        // needs the old position. It has to be freed on the normal path and on the raising one.
        uint8_t* position = Cursor->SavePosition();
        TQR4RecordID id;
        Store->AddRecord(Cursor->FCurrentRecordBuffer, id, CursorSessionID(Cursor));
        // Set before the index manager is called, which gets nothing but the cursor and so must
        // find the new id there.
        Cursor->CurrentRecordID = id;
        Cursor->FirstPosition = false;
        Cursor->LastPosition = false;
        try {
            if (FIndexManager->IndexDefs().Count() > 0) FIndexManager->InsertRecord(Cursor);
            if (Cursor->FRecordBitmap != nullptr && Cursor->FRecordBitmap->Active())
                UpdateCursorAfterInsert(Cursor, position);
        } catch (...) {
            Cursor->FreePosition(position);
            throw;
        }
        Cursor->FreePosition(position);
        return true;
    }
    // The referential actions of an update or delete run before the record changes.
    bool UpdateRecord(TQR4Cursor* Cursor) override {
        if (FConstraintManager != nullptr && FConstraintManager->ConstraintDefs().ForeignKeysActionsUpdateExists())
            ExecuteForeignKeyActions(Cursor, true);
        // Runs while the store still holds the old bytes and the cursor already holds the new
        // ones. After the store's update the old values could no longer be read.
        if (FIndexManager->IndexDefs().Count() > 0) FIndexManager->UpdateRecord(Cursor);
        const bool done = Store->UpdateRecord(Cursor->FCurrentRecordBuffer, Cursor->CurrentRecordID,
                                              CursorSessionID(Cursor));
        if (Cursor->FRecordBitmap != nullptr && Cursor->FRecordBitmap->Active()) UpdateCursorAfterUpdate(Cursor);
        return done;
    }
    bool DeleteRecord(TQR4Cursor* Cursor) override {
        if (FConstraintManager != nullptr && FConstraintManager->ConstraintDefs().ForeignKeysActionsDeleteExists())
            ExecuteForeignKeyActions(Cursor, false);
        // The index entries go while the record and its buffer are still complete; the BLOB fields
        // are cleared only afterwards.
        if (FIndexManager->IndexDefs().Count() > 0) FIndexManager->DeleteRecord(Cursor);
        ClearBLOBFieldsInRecordBuffer(Cursor->FCurrentRecordBuffer);
        // DeleteRecord takes its id by non-const reference, so it is given a copy and the cursor's
        // own id stays untouched.
        TQR4RecordID id = Cursor->CurrentRecordID;
        return Store->DeleteRecord(id, CursorSessionID(Cursor));
    }
    // RecNo counts from 1 and must not exceed the record count, as nothing checks it here. With
    // records 1, 2 and 4, RecNo 3 gives record 4.
    void InternalSetRecNo(TQR4Cursor* Cursor, int64_t RecNo) override {
        auto at = Store->Records.begin();
        std::advance(at, RecNo - 1);
        Cursor->CurrentRecordID = {at->first, 0};
    }
    // The inverse of InternalSetRecNo: the place in record order counted from 1, or -1 if the
    // current record is not in the store.
    int64_t InternalGetRecNo(TQR4Cursor* Cursor) override {
        auto at = Store->Records.find(Cursor->CurrentRecordID.PageNo);
        return at == Store->Records.end() ? -1 : std::distance(Store->Records.begin(), at) + 1;
    }
    // Before CreateTable there is no store, and the count is 0.
    int64_t InternalGetRecordCount() override {
        return Store != nullptr ? static_cast<int64_t>(Store->Records.size()) : 0;
    }
    void StartTransaction(int32_t S) override { Hooks.push_back("StartTransaction " + std::to_string(S)); }
    void Commit(int32_t S) override {
        // Logged before the raise, so the log also shows the commit that failed.
        Hooks.push_back("Commit " + std::to_string(S));
        if (CommitErrorCode != 0) RaiseQR4ErrorText(CommitErrorCode, "commit hook failed");
    }
    void Rollback(int32_t S) override { Hooks.push_back("Rollback " + std::to_string(S)); }
    void SetActiveTransaction(int32_t S) override { Hooks.push_back("SetActiveTransaction " + std::to_string(S)); }
    // Counted by session id; SaveMetaDataErrorCode makes it raise.
    void SaveMetaData(int32_t SessionID) override {
        // Noted before the raise, so failed saves count as well.
        MetaDataSaves.push_back(SessionID);
        if (SaveMetaDataErrorCode != 0) RaiseQR4ErrorText(SaveMetaDataErrorCode, "metadata save failed");
    }

    TQR4FieldDefs& Fields() const { return FFieldManager->FieldDefs(); }
    using TQR4TableData::CursorSessionID;

    qr4_storage_test::PageStoreDouble Pages;
    TRecordStoreDouble* Store = nullptr;
    std::vector<std::string> Hooks;
    int32_t CommitErrorCode = 0;
    std::vector<int32_t> MetaDataSaves;
    int32_t SaveMetaDataErrorCode = 0;
};

// The dataset link double: its Handle and the dataset's index reloads.
class TDataSetLinkDouble : public TQR4DataSetLink {
public:
    void UpdateIndexDefinitions(TQR4Cursor*) override { ++Reloads; }
    TQR4Cursor* Handle() override { return HandleCursor; }
    TQR4Cursor* HandleCursor = nullptr;
    int Reloads = 0;
};

// A cursor on a table data: the record layout of the local cursor, its buffers, its
// record slots forwarded to the table, and its position calls counted.
class TTableCursor : public TCursorDouble {
public:
    // The table must outlive the cursor, which keeps a reference to it. If the table has been
    // created already, its object ids are copied in.
    TTableCursor(TQR4TableData& Table, const std::vector<FieldSpec>& Fields, TQR4BaseSession* Session)
        : TCursorDouble(Fields, Table.TableName()), FTable(Table) {
        // The table's object ids, as a cursor's copy of the definitions carries them.
        if (Table.FieldManager() != nullptr) {
            const TQR4FieldDefs& own = Table.FieldManager()->FieldDefs();
            for (TQR4FieldDefs* defs : {FFieldDefs.get(), FVisibleFieldDefs.get()})
                for (int32_t i = 0; i < defs->Count(); ++i) {
                    const TQR4FieldDef* field = own.GetFieldDefByName(defs->GetItem(i)->Name());
                    // Matched by name; a field that the table does not have keeps the id it came
                    // with.
                    if (field != nullptr) defs->GetItem(i)->ObjectID = field->ObjectID;
                }
        }
        FSession = Session;
        FCurrentRecordBuffer = AllocateRecordBuffer();
        // Zeroed first, so that bytes which the initialization leaves alone have a known value.
        std::memset(FCurrentRecordBuffer, 0, static_cast<size_t>(FRecordBufferSize));
        InternalInitRecord(FCurrentRecordBuffer, true);
        Bitmap = std::make_unique<TQR4RecordBitmap>(&Table);
        // The base class sees a plain pointer; Bitmap is the owner and frees the object.
        FRecordBitmap = Bitmap.get();
        // A new cursor stands before the first record, so its first grmNext reads that one.
        FirstPosition = true;
    }
    ~TTableCursor() override {
        FreeRecordBuffer(FCurrentRecordBuffer);
        // The edit buffer may be unset, unlike the current buffer, which the constructor
        // allocates.
        if (FEditRecordBuffer != nullptr) FreeRecordBuffer(FEditRecordBuffer);
    }

    TQR4GetRecordResult GetRecordBuffer(TQR4GetRecordMode Mode) override { return FTable.GetRecordBuffer(this, Mode); }
    int64_t GetRecordCount() override { return FTable.GetRecordCount(this, false); }
    void SetRecNo(int64_t Value) override { FTable.SetRecNo(this, Value); }
    int64_t GetRecNo() override { return FTable.GetRecNo(this); }
    bool IsRecordExists() override { return FTable.IsRecordExists(this); }
    // The local cursor's copy of the table's index definitions.
    void UpdateTableDefinitions() override {
        // Without an index manager the cursor keeps the definitions it has.
        if (FTable.IndexManager() != nullptr) FIndexDefs->Assign(FTable.IndexManager()->IndexDefs());
    }
    void SaveCurrentPosition() override { ++PositionSaves; }
    void RestoreSavedPosition() override { ++PositionRestores; }

    // Fills the current buffer with the integer fields given (others NULL) and inserts.
    void InsertInts(const std::vector<std::pair<std::string, int32_t>>& Values) {
        // Clears the buffer so that no value of an earlier record carries over into fields not
        // named this time.
        InternalInitRecord(FCurrentRecordBuffer, true);
        for (const auto& [name, value] : Values) SetInt(name, value);
        FTable.InsertRecord(this);
    }
    void SetInt(const std::string& Name, int32_t Value) {
        // The value is passed as the address of an int32_t, so the field must be an integer field
        // of that width.
        SetRecordBufferFieldData(FFieldDefs->GetDefNumberByName(Name), *FFieldDefs, &Value, FCurrentRecordBuffer);
    }
    int32_t GetInt(const std::string& Name) const {
        // Starts at 0, which is what the caller gets if the read stores nothing.
        int32_t value = 0;
        GetRecordBufferFieldData(FFieldDefs->GetDefNumberByName(Name), *FFieldDefs, &value, FCurrentRecordBuffer);
        return value;
    }

    std::unique_ptr<TQR4RecordBitmap> Bitmap;
    int PositionSaves = 0;
    int PositionRestores = 0;

private:
    TQR4TableData& FTable;
};

// Field definitions made from specs, for CreateTable.
inline std::unique_ptr<TQR4FieldDefs> MakeFieldDefs(const std::vector<FieldSpec>& Fields) {
    // AddCreated returns a pointer into defs, which remains the owner; the caller receives the
    // whole set.
    auto defs = std::make_unique<TQR4FieldDefs>();
    for (const FieldSpec& wanted : Fields) {
        TQR4FieldDef* field = defs->AddCreated();
        field->SetName(wanted.Name);
        field->SetFieldDefDataType(wanted.Type, wanted.Size);
    }
    return defs;
}

}  // namespace qr4::core_test
