// The temporary database and its tables: names, creation, deletion and emptying,
// records and record numbers. BLOB values and the stream form are in
// QR4TemporaryTableStreams.cpp.

#include "qr4/storage/tables/QR4TemporaryTableData.h"

#include <algorithm>

#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/tables/QR4IndexKeyLimit.h"

namespace qr4 {

namespace {

constexpr int32_t MsgNoFields = 64401;        // "Error creating table - no fields were specified"
constexpr int32_t MsgNotSupported = 64514;    // "Error - operation is not supported"
constexpr int32_t MsgNoForeignKeys = 64568;   // "Foreign keys are not supported in temporary tables"
constexpr int32_t MsgNilPointer = 64424;      // "Nil pointer occured"
constexpr char TemporaryTablePrefix[] = "TEMPORARY_TABLE_";
// The session number of a change made without a session.
constexpr int32_t NoSession = -2;

// Runs Step and drops whatever it throws. The table's destructor puts its clean-up steps in
// separate calls, so a step that fails does not keep the next ones from running, and no exception
// leaves the destructor, which would end the program.
template <class F>
void Quietly(F&& Step) noexcept {
    try {
        Step();
    } catch (...) {
    }
}

}  // namespace

// ---- The database ----------------------------------------------------------------

TQR4TemporaryDatabaseData::TQR4TemporaryDatabaseData() {
    FTemporary = true;
    FInMemory = false;
    FDatabaseName = "TEMP";
    FDatabaseNameUnicode = u"TEMP";
}

// The new table belongs to the unique_ptr until it has joined the list; from then on the list and
// the caller hold plain pointers, and the table frees itself in DeleteTable. The name is drawn and
// the table listed under one hold of the database's lock, so another caller of this method cannot
// take the same name in between.
TQR4TableData* TQR4TemporaryDatabaseData::CreateTableData(TQR4Cursor* Cursor) {
    auto table = std::make_unique<TQR4TemporaryTableData>(this, 10, 1000);
    Lock(true);
    try {
        std::string name;
        uint32_t crc = 0;
        // Compares CRCs, not names, so a name is also drawn again when a different name happens to
        // give the same CRC. The lambda holds crc by reference and so sees the value of the latest
        // draw; null list entries are passed over.
        const auto taken = [&] {
            return std::any_of(FTableDataList.begin(), FTableDataList.end(), [&](const TQR4TableData* Other) {
                return Other != nullptr && Other->TableNameCRC() == crc;
            });
        };
        do {
            name = MakeUniqueName(TemporaryTablePrefix);
            crc = GetNameCRC(name, true);
        } while (taken());
        table->SetTableName(name);
        if (Cursor != nullptr) Cursor->SetTableName(name);
        // This is the last step that can throw. If it does, the list is left without the table,
        // and the unique_ptr frees the table after the handler has unlocked the database.
        FTableDataList.push_back(table.get());
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
    return table.release();
}

TQR4DatabaseData* CreateTemporaryDatabaseData() { return new TQR4TemporaryDatabaseData(); }

// ---- The table: life ---------------------------------------------------------------

TQR4TemporaryTableData::TQR4TemporaryTableData(TQR4DatabaseData* aDatabaseData, int32_t RecordsPerPage,
                                               int32_t AllocRecordsBy)
    : TQR4TableData(aDatabaseData),
      FRecordsPerPage(RecordsPerPage),
      FAllocRecordsBy(AllocRecordsBy),
      FPageManager(std::make_unique<TQR4TemporaryPageManager>()) {
    FInMemory = false;
    FTemporary = true;
}

TQR4TemporaryTableData::~TQR4TemporaryTableData() {
    // The base's close takes each cursor out of the list; the table's own would delete
    // the table again.
    while (!FCursorList.empty()) {
        TQR4Cursor* cursor = FCursorList.front();
        Quietly([&] { TQR4TableData::CloseTable(cursor); });
        // Matters when the base's close threw before it took the cursor out: the loop would
        // otherwise meet the same cursor again and never end.
        std::erase(FCursorList, cursor);
    }
    FreeBLOBFile();
    if (FRecordManager != nullptr) Quietly([&] { FRecordManager->Empty(-1); });
    if (FIndexManager != nullptr) Quietly([&] { FIndexManager->DropAllIndexes(NoSession); });
    // The indexes were dropped under NoSession, so their page changes are applied under that same
    // number, and before the page store closes.
    Quietly([&] { FPageManager->ApplyChanges(NoSession); });
    Quietly([&] { FPageManager->Close(); });
    // The index manager refers to the page store, so both go before it.
    FIndexManager.reset();
    FRecordManager.reset();
    FPageManager.reset();
}

void TQR4TemporaryTableData::CreateBLOBFile() {
    FreeBLOBFile();
    // Without BLOB fields FBLOBFile stays null, and reading or writing a BLOB value then raises
    // 10140 or 10144.
    if (FBLOBFieldsPresent) FBLOBFile = std::make_unique<TQR4TemporaryStream>();
}

void TQR4TemporaryTableData::FreeBLOBFile() noexcept { FBLOBFile.reset(); }

void TQR4TemporaryTableData::ApplyPages(int32_t SessionID) { FPageManager->ApplyChanges(SessionID); }

void TQR4TemporaryTableData::CreateRecordManager(int32_t) {
    // The old store goes before the new one is built. If building fails, FRecordManager stays null
    // and the record methods raise their nil pointer errors instead of using a store made for
    // another record size.
    FRecordManager.reset();
    FRecordManager = std::make_unique<TQR4TemporaryRecordManager>(GetRecordSize(), FRecordsPerPage, FAllocRecordsBy);
}

void TQR4TemporaryTableData::CreateTable(TQR4Cursor* Cursor, TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                                         TQR4ConstraintDefs* ConstraintDefs) {
    if (FieldDefs == nullptr || FieldDefs->Count() == 0) RaiseQR4Error(10132, MsgNoFields);
    // Empty local lists stand in for missing arguments, so the checks and managers below need no
    // null tests.
    TQR4IndexDefs noIndexes;
    TQR4ConstraintDefs noConstraints;
    if (IndexDefs == nullptr) IndexDefs = &noIndexes;
    if (ConstraintDefs == nullptr) ConstraintDefs = &noConstraints;
    // Everything that can refuse the definitions runs before anything is made.
    {
        // The key size check needs field offsets. They are calculated on a copy, so a refused
        // definition leaves the caller's list as it was.
        TQR4FieldDefs laidOut;
        laidOut.Assign(*FieldDefs);
        laidOut.RecalcFieldOffsets();
        CheckIndexKeySizes(*IndexDefs, laidOut, FPageManager->PageSize());
    }
    for (int32_t i = 0; i < ConstraintDefs->Count(); ++i)
        if (ConstraintDefs->GetItem(i)->ConstraintType == ctFK) RaiseQR4Error(11426, MsgNoForeignKeys);
    // Without a cursor the table keeps the name it already has, such as the one drawn in
    // CreateTableData.
    if (Cursor != nullptr) SetTableName(Cursor->TableName());
    CheckFieldDefs(FieldDefs);
    CheckIndexDefs(IndexDefs);
    CheckConstraintDefs(ConstraintDefs);
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateRecordManager(0);
    if (Cursor != nullptr) InitCursorRecordLayout(Cursor);
    CreateBLOBFile();
}

void TQR4TemporaryTableData::DeleteTable(TQR4BaseSession* Session, bool Cascade, bool DesignMode) {
    TQR4TableData::DeleteTable(Session, Cascade, DesignMode);
    if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) {
        const int32_t sessionID = Session != nullptr ? Session->SessionID() : NoSession;
        // The drop and the apply must use the same session number, because ApplyPages settles the
        // changes of that one session.
        FIndexManager->DropAllIndexes(sessionID);
        ApplyPages(sessionID);
    }
    if (DesignMode && !FCursorList.empty()) return;
    // Nothing may touch the table after this call returns, neither the caller nor CloseTable. The
    // early return above is the one normal way out that leaves it alive.
    delete this;
}

void TQR4TemporaryTableData::EmptyTable(TQR4Cursor* Cursor, bool SkipFKCheck) {
    TQR4TableData::EmptyTable(Cursor, SkipFKCheck);
    // The records hold positions into the BLOB store, so both are emptied together; a record kept
    // past this point would refer to an item that is gone.
    FreeBLOBFile();
    if (FRecordManager != nullptr) FRecordManager->Empty(-1);
    // Page changes may stand under no session or under the cursor's session, so both numbers are
    // applied.
    ApplyPages(NoSession);
    if (Cursor != nullptr && Cursor->FSession != nullptr) ApplyPages(Cursor->FSession->SessionID());
    // A table with BLOB fields can take BLOB values again.
    CreateBLOBFile();
}

void TQR4TemporaryTableData::OpenTable(TQR4Cursor* Cursor) {
    SetTableName(Cursor->TableName());
    TQR4TableData::OpenTable(Cursor);
}

void TQR4TemporaryTableData::CloseTable(TQR4Cursor* Cursor) {
    TQR4TableData::CloseTable(Cursor);
    // DesignMode is false here, so DeleteTable ends in the table freeing itself. A cursor with
    // FCreateTableStarted set is exempt: its close leaves the table in place even when no cursor
    // remains.
    if (FCursorList.empty() && !Cursor->FCreateTableStarted) DeleteTable(Cursor->FSession, true, false);
}

void TQR4TemporaryTableData::AddIndex(TQR4IndexDef* IndexDef, TQR4Cursor* Cursor) {
    TQR4TableData::AddIndex(IndexDef, Cursor);
    ApplyPages(CursorSessionID(Cursor));
}

// ---- The table: records ------------------------------------------------------------

int32_t TQR4TemporaryTableData::CompareRecordID(const TQR4RecordID& RecordID1, const TQR4RecordID& RecordID2) {
    // Compares instead of subtracting, since the difference of two Int64 numbers may not fit the
    // Int32 result. Numbers 5 and 3 give 1, 3 and 5 give -1.
    const int64_t a = TemporaryRecordNumber(RecordID1);
    const int64_t b = TemporaryRecordNumber(RecordID2);
    return a == b ? 0 : (a > b ? 1 : -1);
}

bool TQR4TemporaryTableData::InsertRecord(TQR4Cursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQR4Error(10134, MsgNilPointer);
    if (Cursor->FCurrentRecordBuffer == nullptr) RaiseQR4Error(10135, MsgNilPointer);
    // The position from before the insert is needed by UpdateCursorAfterInsert and has to be freed
    // on both ways out, the normal one and the throwing one.
    uint8_t* position = Cursor->SavePosition();
    bool added = false;
    try {
        TQR4RecordID id;
        try {
            // A platform exception from the store counts as a refusal and turns into the result
            // false. Exceptions of other types, and errors of the index update further down, reach
            // the caller.
            added = FRecordManager->AddRecord(Cursor->FCurrentRecordBuffer, id, -1);
        } catch (const platform::Exception&) {
            added = false;
        }
        if (added) {
            // Set before the index update, because the index manager gets nothing but the cursor
            // and has to learn the new record's ID from it.
            Cursor->CurrentRecordID = id;
            if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) {
                FIndexManager->InsertRecord(Cursor);
                ApplyPages(CursorSessionID(Cursor));
            }
            Cursor->FirstPosition = false;
            Cursor->LastPosition = false;
            if (Cursor->FRecordBitmap != nullptr && Cursor->FRecordBitmap->Active())
                UpdateCursorAfterInsert(Cursor, position);
        }
    } catch (...) {
        Cursor->FreePosition(position);
        throw;
    }
    Cursor->FreePosition(position);
    return added;
}

void TQR4TemporaryTableData::DeleteVisibleRecords(TQR4Cursor*) { RaiseQR4Error(11301, MsgNotSupported); }

void TQR4TemporaryTableData::InternalSetRecNo(TQR4Cursor* Cursor, int64_t RecNo) {
    if (FRecordManager == nullptr) RaiseQR4Error(10136, MsgNilPointer);
    // RecNo counts from 1, the store's record numbers from 0: RecNo 5 selects record 4, while 1, 0
    // and negative values select record 0. There is no check against the record count.
    Cursor->CurrentRecordID = TemporaryRecordID(RecNo <= 1 ? 0 : RecNo - 1);
}

int64_t TQR4TemporaryTableData::InternalGetRecNo(TQR4Cursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQR4Error(10137, MsgNilPointer);
    // The reverse of InternalSetRecNo: record 4 is reported as 5.
    return TemporaryRecordNumber(Cursor->CurrentRecordID) + 1;
}

int64_t TQR4TemporaryTableData::InternalGetRecordCount() {
    if (FRecordManager == nullptr) RaiseQR4Error(10133, MsgNilPointer);
    return FRecordManager->GetRecordCount();
}

}  // namespace qr4
