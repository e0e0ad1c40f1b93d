// The local cursor's life, its open and close, and its field definitions.

#include <algorithm>
#include <exception>
#include <mutex>

#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/tables/QRDDiskDatabaseData.h"

namespace qrd {

namespace {

// Runs Step; keeps the first error in Error and goes on.
template <class Step>
void RunStep(std::exception_ptr& Error, Step&& step) {
    try {
        step();
    } catch (...) {
        // Later errors are dropped in favour of the first, which is usually the cause of the
        // others. CloseTable rethrows it once every step has run.
        if (!Error) Error = std::current_exception();
    }
}

// Whether Cursor is in its table's cursor list, read under the list's lock: the opens and
// closes of other sessions change the list meanwhile.
bool ListedIn(TQRDTableData& Table, const TQRDCursor* Cursor) {
    Table.LockCursorList(false);
    bool listed = false;
    try {
        // The search compares pointers, so it finds this very cursor object and not another cursor
        // open on the same table.
        listed = std::ranges::find(Table.CursorList(), Cursor) != Table.CursorList().end();
    } catch (...) {
        // The lock is given back on the error path too, or the other sessions could no longer open
        // or close the table.
        Table.UnlockCursorList();
        throw;
    }
    Table.UnlockCursorList();
    return listed;
}

// Whether two definition lists differ in what a design-time open compares.
bool FieldsDiffer(const TQRDFieldDefs& Stored, const TQRDFieldDefs& Given) {
    // Equal counts are checked first, which lets the loop index both lists with one counter. The
    // comparison goes by position: fields A, B against B, A count as different although the sets
    // are equal.
    if (Stored.Count() != Given.Count()) return true;
    for (int32_t i = 0; i < Stored.Count(); ++i) {
        const TQRDFieldDef& a = *Stored.FieldDef(i);
        const TQRDFieldDef& b = *Given.FieldDef(i);
        if (a.NameCRC() != b.NameCRC() || a.AdvancedFieldType != b.AdvancedFieldType || a.FieldSize != b.FieldSize)
            return true;
    }
    return false;
}

bool IndexesDiffer(const TQRDIndexDefs& Stored, const TQRDIndexDefs& Given) {
    if (Stored.Count() != Given.Count()) return true;
    for (int32_t i = 0; i < Stored.Count(); ++i) {
        const TQRDIndexDef& a = *Stored.GetIndexDef(i);
        const TQRDIndexDef& b = *Given.GetIndexDef(i);
        // Only the number of columns is compared, not which columns they are: an index moved from
        // one column to another under the same name and flags counts as unchanged.
        if (a.NameCRC() != b.NameCRC() || a.ColumnCount() != b.ColumnCount() || a.IndexType != b.IndexType ||
            a.Primary != b.Primary || a.Unique != b.Unique)
            return true;
    }
    return false;
}

bool ConstraintsDiffer(const TQRDConstraintDefs& Stored, const TQRDConstraintDefs& Given) {
    if (Stored.Count() != Given.Count()) return true;
    for (int32_t i = 0; i < Stored.Count(); ++i) {
        const TQRDConstraintDef& a = *Stored.ConstraintDef(i);
        const TQRDConstraintDef& b = *Given.ConstraintDef(i);
        // Name and kind decide here; a changed expression inside a constraint of the same name and
        // kind is not noticed.
        if (a.NameCRC() != b.NameCRC() || a.ConstraintType() != b.ConstraintType()) return true;
    }
    return false;
}

}  // namespace

TQRDLocalCursor::TQRDLocalCursor() {
    FMemoryTableAllocBy = 1000;
    FIndexID = -1;
    // The design mode is read once, so a cursor keeps the mode it was created under even if the
    // global flag changes later.
    FIsDesignMode = DesignTimeMode.load();
}

TQRDLocalCursor::~TQRDLocalCursor() {
    // CloseTable rethrows its first error and a destructor must not let one out. Each step has its
    // own try block, so a failed close still lets the buffer, the saved position and the owned
    // session be released.
    try {
        CloseTable();
    } catch (...) {
    }
    try {
        FTempRecordBuffer.reset();
    } catch (...) {
    }
    try {
        FreeSavedPosition();
    } catch (...) {
    }
    try {
        FreeOwnedSession();
    } catch (...) {
    }
}

void TQRDLocalCursor::TakeOwnedSession(std::unique_ptr<TQRDBaseSession> Session) {
    // The previous private session is freed before the new one is stored. Passing null therefore
    // just drops the old session, and FSession becomes null if it pointed to it.
    if (FOwnedSession != nullptr && FOwnedSession != Session) FreeOwnedSession();
    FOwnedSession = std::move(Session);
    if (FOwnedSession != nullptr) FSession = FOwnedSession.get();
}

void TQRDLocalCursor::FreeOwnedSession() {
    if (FOwnedSession == nullptr) return;
    // FSession is cleared only when it points to the session about to be freed; a session set from
    // outside stays in use.
    if (FSession == FOwnedSession.get()) FSession = nullptr;
    // Free() disconnects first and frees the session whatever the disconnect did.
    FOwnedSession.release()->Free();
}

TQRDDatabaseData* TQRDLocalCursor::TakeSessionDatabaseData() {
    // The database data is taken afresh from the session at each call; without a session it
    // becomes null, which OpenTableByFieldDefs reports as a missing table.
    FDatabaseData = FSession != nullptr ? FSession->GetDatabaseData() : nullptr;
    return FDatabaseData;
}

void TQRDLocalCursor::CheckTableData(int32_t Code) const {
    if (FTableData == nullptr) RaiseQRDError(Code, LocalMsgTableNotFound, {FTableName});
}

void TQRDLocalCursor::FreeSavedPosition() {
    if (FSavedPosition == nullptr) return;
    FreePosition(FSavedPosition);
    if (FSavedRecordBuffer != nullptr) FreeRecordBuffer(FSavedRecordBuffer);
}

void TQRDLocalCursor::InternalInitFieldDefs() {
    // The cursor works on its own copies of the table's definitions. Without table data or a
    // manager the lists are empty, not null.
    auto fields = std::make_unique<TQRDFieldDefs>();
    if (FTableData != nullptr && FTableData->FieldManager() != nullptr)
        fields->Assign(*FTableData->FieldManager()->FieldDefs());
    fields->RecalcFieldOffsets();
    FFieldDefs = std::move(fields);
    SetRecordLayout();
    // While a projection is being set, the visible fields are left alone. Otherwise every table
    // field becomes visible and refers to itself: visible field 2 has FieldNoReference 2.
    if (!FSettingProjection) {
        auto visible = std::make_unique<TQRDFieldDefs>();
        visible->Assign(*FFieldDefs);
        for (int32_t i = 0; i < visible->Count(); ++i) visible->FieldDef(i)->FieldNoReference = i;
        FVisibleFieldDefs = std::move(visible);
    }
    auto constraints = std::make_unique<TQRDConstraintDefs>();
    if (FTableData != nullptr && FTableData->ConstraintManager() != nullptr)
        constraints->Assign(*FTableData->ConstraintManager()->ConstraintDefs());
    FConstraintDefs = std::move(constraints);
}

void TQRDLocalCursor::ReleaseOpenedTableData(bool FreeMemoryTable, bool Held) noexcept {
    // The members are cleared before anything is freed, so the cursor never keeps a pointer to
    // freed table data.
    TQRDTableData* tableData = FTableData;
    FTableData = nullptr;
    FIsOpen = false;
    if (tableData == nullptr) return;
    try {
        // A disk table data may serve other cursors, so it is freed only if unused; Held says that
        // this open still has a hold to give back. A memory or temporary one is deleted only when
        // the caller asks, since otherwise it existed before this open. Errors are swallowed
        // because the caller is about to rethrow the error that made the open fail.
        if (!FInMemory && !FTemporary)
            Held ? tableData->ReleaseUseAndFreeIfUnused() : tableData->FreeIfNoSessionsConnected();
        else if (FreeMemoryTable)
            delete tableData;
    } catch (...) {
    }
}

bool TQRDLocalCursor::DefinitionsDiffer(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                        TQRDConstraintDefs* ConstraintDefs) {
    // Empty lists stand in for a missing manager or a null argument, so "no indexes given" equals
    // "no indexes stored". FieldDefs has no such substitute and must not be null; the open checks
    // that first.
    const TQRDFieldDefs noFields;
    const TQRDIndexDefs noIndexes;
    const TQRDConstraintDefs noConstraints;
    const TQRDFieldDefs& storedFields =
        FTableData->FieldManager() != nullptr ? *FTableData->FieldManager()->FieldDefs() : noFields;
    const TQRDIndexDefs& storedIndexes =
        FTableData->IndexManager() != nullptr ? *FTableData->IndexManager()->IndexDefs() : noIndexes;
    const TQRDConstraintDefs& storedConstraints =
        FTableData->ConstraintManager() != nullptr ? *FTableData->ConstraintManager()->ConstraintDefs()
                                                   : noConstraints;
    return FieldsDiffer(storedFields, *FieldDefs) ||
           IndexesDiffer(storedIndexes, IndexDefs != nullptr ? *IndexDefs : noIndexes) ||
           ConstraintsDiffer(storedConstraints, ConstraintDefs != nullptr ? *ConstraintDefs : noConstraints);
}

void TQRDLocalCursor::OpenTableByFieldDefs(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                           TQRDConstraintDefs* ConstraintDefs) {
    if (FIsView) return;
    FreeSavedPosition();
    if (FIsOpen) return;
    TQRDDatabaseData* database = TakeSessionDatabaseData();
    if (database == nullptr) RaiseQRDError(12434, LocalMsgTableDoesNotExist, {FTableName});
    // A disk table data comes held, so that no other session's last close frees it
    // before this cursor is listed; the hold is given back once it is, or once the
    // open has failed.
    const bool held = !FInMemory && !FTemporary;
    FTableData = held ? database->FindOrCreateTableData(this) : database->FindTableData(this);
    TQRDTableData* heldTableData = held ? FTableData : nullptr;
    const bool givenFields = FieldDefs != nullptr && FieldDefs->Count() > 0;
    // Only a memory table can be made by opening it, and only when fields are given and no table
    // data of that name was found. Any other missing table is an error.
    const bool create = FInMemory && givenFields && FTableData == nullptr;
    // A memory or temporary table data is freed on failure when the open made it or
    // began to make it again.
    bool freeOnFailure = false;
    try {
        if (FTableData == nullptr) {
            if (!create && !database->TableExists(FSession, FTableName))
                RaiseQRDError(12434, LocalMsgTableDoesNotExist, {FTableName});
            FTableData = database->CreateTableData(this);
            freeOnFailure = true;
            if (create) FTableData->CreateTable(this, FieldDefs, IndexDefs, ConstraintDefs);
        }
        // This runs for a found, a newly wrapped and a just created table alike; from here on the
        // failure path may have to close the table data again.
        FTableData->OpenTable(this);
        // At design time a memory table whose definitions have changed is made again, but only
        // while it is empty, so no records are lost. With one record in it, the stored definitions
        // win.
        if (FInMemory && givenFields && FIsDesignMode && DefinitionsDiffer(FieldDefs, IndexDefs, ConstraintDefs) &&
            FTableData->GetRecordCount(this, false) == 0) {
            freeOnFailure = true;
            FTableData->CloseTable(this);
            FTableData->CreateTable(this, FieldDefs, IndexDefs, ConstraintDefs);
            FTableData->OpenTable(this);
        }
    } catch (...) {
        if (FTableData != nullptr) {
            try {
                // The error may have come before or after the cursor was listed, and only a listed
                // cursor has something to close. A second error here is ignored so that the first
                // one reaches the caller.
                if (ListedIn(*FTableData, this)) FTableData->CloseTable(this);
            } catch (...) {
            }
        }
        ReleaseOpenedTableData(freeOnFailure, heldTableData != nullptr);
        throw;
    }
    // The cursor is open on the table data by now, so the temporary hold is no longer needed to
    // keep it alive.
    if (heldTableData != nullptr) heldTableData->ReleaseUse();
    FinishOpen();
    // This cursor opened the table data itself, so CloseTable must close it there too.
    FDoNotCloseTableData = false;
}

// Attaches the cursor to table data that its caller already has. The table data's own OpenTable is
// not called, and FDoNotCloseTableData makes CloseTable merely drop the pointer, so the owner must
// keep the table data alive while this cursor is open.
void TQRDLocalCursor::OpenTable(TQRDTableData* aTableData) {
    if (FIsView) return;
    FreeSavedPosition();
    FTableData = aTableData;
    FDatabaseData = aTableData != nullptr ? aTableData->DatabaseData() : nullptr;
    InternalFirst();
    auto indexDefs = std::make_unique<TQRDIndexDefs>();
    if (aTableData->IndexManager() != nullptr) indexDefs->Assign(*aTableData->IndexManager()->IndexDefs());
    FIndexDefs = std::move(indexDefs);
    FBLOBStreams = std::make_unique<TQRDBLOBStreamList>();
    InternalInitFieldDefs();
    SetRecordBitmap(std::make_unique<TQRDRecordBitmap>(aTableData));
    FIsOpen = true;
    FDoNotCloseTableData = true;
}

void TQRDLocalCursor::FinishOpen() {
    InternalFirst();
    FBLOBStreams = std::make_unique<TQRDBLOBStreamList>();
    SetRecordBitmap(std::make_unique<TQRDRecordBitmap>(FTableData));
    FIsOpen = true;
}

void TQRDLocalCursor::CloseTable() {
    // Every step runs even if an earlier one fails, and the first error is rethrown at the end,
    // when the cursor is already fully reset.
    std::exception_ptr error;
    RunStep(error, [&] { FreeSavedPosition(); });
    FTempRecordBuffer.reset();
    // The streams go first: a component stream's release closes its field through
    // this cursor, which still needs the field definitions and the table data.
    RunStep(error, [&] { ClearBLOBStreams(false); });
    // A client's result table: its private session goes once its table data is closed.
    bool freeOwnedSession = false;
    if (FTableData != nullptr) {
        TQRDTableData* tableData = FTableData;
        // Decided before the close, because the table data may be gone after it and Temporary()
        // could no longer be asked.
        freeOwnedSession = FIsClientCursor && FOwnedSession != nullptr && !FDoNotCloseTableData &&
                           tableData->Temporary();
        if (!FDoNotCloseTableData) {
            // A disk table data is held from before the close to the free decision:
            // another session closing its last cursor at once cannot free it under this
            // one. (A temporary table data goes with its last close.)
            const bool shared = !FInMemory && !FTemporary;
            if (shared) tableData->AddUse();
            RunStep(error, [&] { tableData->CloseTable(this); });
            if (shared) RunStep(error, [&] { tableData->ReleaseUseAndFreeIfUnused(); });
        }
        FTableData = nullptr;
    }
    FDoNotCloseTableData = false;
    FRecordBitmap.reset();
    FFilterExpression.reset();
    FSQLFilterExpression = nullptr;
    FFieldDefs.reset();
    // A projection being set has to survive the close and reopen, so its visible fields are kept.
    if (!FSettingProjection) FVisibleFieldDefs.reset();
    FIndexDefs.reset();
    FBLOBStreams.reset();
    FConstraintDefs.reset();
    if (freeOwnedSession) RunStep(error, [&] { FreeOwnedSession(); });
    FIsOpen = false;
    if (error) std::rethrow_exception(error);
}

// The answer comes from the table data, not from the cursor's own flags, so a closed cursor
// answers false; IsMemoryTable works the same way.
bool TQRDLocalCursor::IsTemporaryTable() { return FTableData != nullptr && FTableData->Temporary(); }

bool TQRDLocalCursor::IsMemoryTable() { return FTableData != nullptr && FTableData->InMemory(); }

// ---- Start-up ----

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;

TQRDCursor* CreateLocalCursor(TQRDBaseSession* Session, const std::u16string& TableName, bool InMemory,
                              TQRDTableData* TableData) {
    // The unique_ptr frees the cursor if its setup or open throws; on success ownership passes to
    // the caller.
    auto cursor = std::make_unique<TQRDLocalCursor>();
    cursor->SetSession(Session);
    cursor->SetTableName(TableName);
    cursor->SetInMemory(InMemory);
    if (TableData != nullptr) cursor->OpenTable(TableData);
    return cursor.release();
}

}  // namespace

void StartUpLocalEngine() {
    std::lock_guard guard(StartupLock);
    // Only the first start does the work. With two starts and two shutdowns the count goes 1, 2,
    // 1, 0: the first start sets up, and the second shutdown takes down.
    if (StartupCount++ > 0) return;
    StartUpStorageTables();
    TQRDCreators::SetPrivateLocalCursor(CreateLocalCursor);
}

void ShutDownLocalEngine() {
    std::lock_guard guard(StartupLock);
    // A shutdown without a matching start does nothing, so the count never falls below zero.
    if (StartupCount == 0 || --StartupCount > 0) return;
    // The order reverses the start: the creator goes first, so no new local cursor is made through
    // it while the storage tables shut down.
    TQRDCreators::SetPrivateLocalCursor(nullptr);
    ShutDownStorageTables();
}

}  // namespace qrd
