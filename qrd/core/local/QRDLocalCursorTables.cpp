// The local cursor's table operations: create, delete, empty and rename a table,
// rename a column, constraints, indexes, and the memory-table stream.
//
// Each operation takes the table data as its kind of table needs: an in-memory or
// temporary table's is registered in its database data and only forgotten at the
// end; a disk table's may be the one other cursors of the process have open, so
// it is released through FreeIfNoSessionsConnected, never freed, except for the
// private table data that deleting a table or renaming a column makes for itself.

#include <exception>
#include <memory>
#include <utility>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/tables/QRDMemEngineDatabase.h"
#include "qrd/storage/tables/QRDMemEngineTables.h"

namespace qrd {

namespace {

inline constexpr int32_t ErrCreateTableNil = 10523;
inline constexpr int32_t ErrDeleteInTransaction = 10838;
inline constexpr int32_t ErrDeleteNotFound = 10027;
inline constexpr int32_t ErrEmptyNotFound = 10073;
inline constexpr int32_t ErrRenameInTransaction = 10839;
inline constexpr int32_t ErrRenameNotFound = 10151;
inline constexpr int32_t ErrRenameFieldInTransaction = 11165;
inline constexpr int32_t ErrRenameFieldNotFound = 11166;
inline constexpr int32_t ErrStreamTableNotFound = 10154;
inline constexpr int32_t ErrSaveNoDatabaseData = 11761;
inline constexpr int32_t ErrSaveNoSession = 11762;
inline constexpr int32_t ErrLoadNotSupported = 11668;
inline constexpr int32_t ErrAddForeignKeyNoTable = 11582;
inline constexpr int32_t ErrAddForeignKeyShared = 11583;
inline constexpr int32_t ErrDeleteConstraintNoTable = 11484;
inline constexpr int32_t ErrDeleteConstraintShared = 11486;
inline constexpr int32_t ErrIndexNotFound = 20021;
inline constexpr int32_t ErrIndexExists = 20022;

const char16_t* TrueFalse(bool Value) { return Value ? u"True" : u"False"; }

bool InsideTransaction(TQRDBaseSession* Session) { return Session != nullptr && Session->InTransaction(); }

// The cursor's copies of the index and constraint definitions take the table's.
void RefreshDefinitionCopies(TQRDTableData& TableData, TQRDIndexDefs* IndexDefs, TQRDConstraintDefs* ConstraintDefs) {
    if (IndexDefs != nullptr && TableData.IndexManager() != nullptr)
        IndexDefs->Assign(*TableData.IndexManager()->IndexDefs());
    if (ConstraintDefs != nullptr && TableData.ConstraintManager() != nullptr)
        ConstraintDefs->Assign(*TableData.ConstraintManager()->ConstraintDefs());
}

}  // namespace

// ---- Creating, deleting, emptying and renaming ----

void TQRDLocalCursor::CreateTable(TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                  TQRDConstraintDefs* ConstraintDefs) {
    CloseTable();
    TQRDDatabaseData* database = TakeSessionDatabaseData();
    if (database == nullptr) RaiseQRDError(ErrCreateTableNil, LocalMsgNilPointer);
    if ((FInMemory || FTemporary) && database->TableExists(FSession, FTableName)) DeleteTable(false);
    const bool madeHere = database->FindTableData(this) == nullptr;
    FTableData = database->FindOrCreateTableData(this);
    if (FTableData == nullptr) RaiseQRDError(ErrCreateTableNil, LocalMsgNilPointer);
    // Only a disk table data, which frees itself once unused, needs the hold.
    if (FInMemory || FTemporary) FTableData->ReleaseUse();
    // The storage gives every index a new root.
    if (IndexDefs != nullptr)
        for (int32_t i = 0; i < IndexDefs->Count(); ++i) IndexDefs->GetIndexDef(i)->RootPageNo = -1;
    // The cursor keeps the table data but stays closed.
    try {
        FTableData->CreateTable(this, FieldDefs, IndexDefs, ConstraintDefs);
    } catch (...) {
        // A registered table data that this creation made and could not fill would
        // stand for a table that does not exist: it goes. A disk table data is
        // released, as others may use it.
        if (madeHere && (FInMemory || FTemporary)) {
            delete std::exchange(FTableData, nullptr);
        } else {
            ReleaseTableData();
        }
        throw;
    }
    // A disk table data is shared and not held by a closed cursor: it is given back.
    if (!FInMemory && !FTemporary) ReleaseTableData();
}

void TQRDLocalCursor::DeleteTable(bool Cascade) {
    CloseTable();
    TQRDDatabaseData* database = TakeSessionDatabaseData();
    if (database == nullptr) RaiseQRDError(ErrDeleteNotFound, LocalMsgTableNotFound, {FTableName});
    if (FInMemory || FTemporary) {
        FTableData = database->FindTableData(this);
    } else {
        if (InsideTransaction(FSession)) RaiseQRDError(ErrDeleteInTransaction, LocalMsgInsideTransaction);
        // A private table data, so that no second object of the name stays listed.
        FTableData = database->CreatePrivateTableData(this);
    }
    if (FTableData != nullptr) {
        TQRDTableData* tableData = std::exchange(FTableData, nullptr);
        if (FInMemory || FTemporary) {
            // Registered and shared: freed once the table is gone.
            tableData->DeleteTable(FSession, Cascade, false);
            delete tableData;
            return;
        }
        const std::unique_ptr<TQRDTableData> privateData(tableData);
        privateData->DeleteTable(FSession, Cascade, false);
        return;
    }
    // Only an in-memory or temporary table gets here: the name may be a view.
    auto* memory = dynamic_cast<TQRDMemoryDatabaseData*>(database);
    if (memory == nullptr) RaiseQRDError(ErrDeleteNotFound, LocalMsgTableNotFound, {FTableName});
    memory->DropView(FSession, FTableName, Cascade);
}

void TQRDLocalCursor::EmptyTable() {
    CloseTable();
    TQRDDatabaseData* database = TakeSessionDatabaseData();
    if (database != nullptr)
        FTableData = FInMemory || FTemporary ? database->FindTableData(this) : database->FindOrCreateTableData(this);
    CheckTableData(ErrEmptyNotFound);
    try {
        FTableData->EmptyTable(this, false);
    } catch (...) {
        ReleaseTableData();
        throw;
    }
    ReleaseTableData();
}

void TQRDLocalCursor::RenameTable(const std::u16string& NewTableName) {
    CloseTable();
    TQRDDatabaseData* database = TakeSessionDatabaseData();
    if (FInMemory || FTemporary) {
        if (database != nullptr) FTableData = database->FindTableData(this);
    } else {
        if (InsideTransaction(FSession)) RaiseQRDError(ErrRenameInTransaction, LocalMsgInsideTransaction);
        if (database != nullptr) FTableData = database->FindOrCreateTableData(this);
    }
    CheckTableData(ErrRenameNotFound);
    try {
        FTableData->RenameTable(this, NewTableName);
    } catch (...) {
        ReleaseTableData();
        throw;
    }
    FTableName = NewTableName;
    ReleaseTableData();
}

void TQRDLocalCursor::RenameField(const std::u16string& FieldName, const std::u16string& NewFieldName) {
    CloseTable();
    TQRDDatabaseData* database = TakeSessionDatabaseData();
    const bool disk = !FInMemory && !FTemporary;
    if (!disk) {
        if (database != nullptr) FTableData = database->FindTableData(this);
    } else {
        if (InsideTransaction(FSession)) RaiseQRDError(ErrRenameFieldInTransaction, LocalMsgInsideTransaction);
        if (database != nullptr) FTableData = database->CreatePrivateTableData(this);
    }
    CheckTableData(ErrRenameFieldNotFound);
    TQRDTableData* tableData = FTableData;
    std::exception_ptr failure;
    try {
        tableData->OpenTable(this);
        try {
            tableData->RenameField(this, FieldName, NewFieldName);
        } catch (...) {
            failure = std::current_exception();
        }
        tableData->CloseTable(this);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // The table data's open filled the cursor's definitions: the cursor is closed
    // again without the table data, which is freed (private) or forgotten.
    FTableData = nullptr;
    try {
        CloseTable();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (disk) delete tableData;
    if (failure) std::rethrow_exception(failure);
}

// ---- The memory-table stream ----

void TQRDLocalCursor::LoadTableFromStream(platform::TStream& Stream) {
    CloseTable();
    // A disk table has no such stream; refused before a table is deleted.
    if (!FInMemory && !FTemporary) RaiseQRDError(ErrLoadNotSupported, LocalMsgNotSupported);
    FCreateTableStarted = true;
    struct TResetCreateStarted {
        bool& Flag;
        ~TResetCreateStarted() { Flag = false; }
    } reset{FCreateTableStarted};
    TQRDDatabaseData* database = TakeSessionDatabaseData();
    if (database == nullptr) RaiseQRDError(ErrStreamTableNotFound, LocalMsgTableNotFound, {FTableName});
    if (!FTemporary) {
        std::u16string name;
        ReadTableNameFromStream(Stream, name);
        FTableName = name;
        if (database->TableExists(FSession, FTableName)) {
            // The table it replaces goes only once the stream has loaded: first into a
            // private, unregistered memory database, then for real from the same start.
            const int64_t start = Stream.Position();
            {
                TQRDMemoryDatabaseData trial;
                TQRDTableData* trialTable = trial.FindOrCreateTableData(this);
                if (trialTable == nullptr) RaiseQRDError(ErrStreamTableNotFound, LocalMsgTableNotFound, {FTableName});
                trialTable->LoadTableFromStream(this, Stream);
            }
            Stream.SetPosition(start);
            DeleteTable(true);
        }
    }
    FTableData = database->FindOrCreateTableData(this);
    if (FTableData == nullptr) RaiseQRDError(ErrStreamTableNotFound, LocalMsgTableNotFound, {FTableName});
    try {
        FTableData->LoadTableFromStream(this, Stream);
    } catch (...) {
        delete FTableData;
        FTableData = nullptr;
        throw;
    }
    // The loaded table stays registered in the database data.
    FTableName = FTableData->TableName();
    FTableData = nullptr;
}

void TQRDLocalCursor::SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                                        uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened,
                                        bool DoNotCloseTable) {
    if (FSession == nullptr) RaiseQRDError(ErrSaveNoSession, LocalMsgNilPointer);
    TQRDDatabaseData* database = TakeSessionDatabaseData();
    if (database == nullptr)
        RaiseQRDError(ErrSaveNoDatabaseData, LocalMsgDatabaseDataNotFound,
                      {FSession->DatabaseName(), FSession->DatabaseFileName(), FSession->DatabaseFileNameUnicode(),
                       TrueFalse(FSession->InMemory()), TrueFalse(FSession->Temporary())});
    TQRDTableData* tableData = database->FindTableData(this);
    if (tableData == nullptr) RaiseQRDError(ErrStreamTableNotFound, LocalMsgTableNotFound, {FTableName});
    FTableData = tableData;
    tableData->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize, SkipCheckIsTableOpened);
    if (!DoNotCloseTable) {
        tableData->CloseTable(this);
        FTableData = nullptr;
    }
}

// ---- Constraints ----

void TQRDLocalCursor::AddForeignKey(TQRDConstraintDefForeignKey* ConstraintDef) {
    CheckTableData(ErrAddForeignKeyNoTable);
    if (!FExclusive) RaiseQRDError(ErrAddForeignKeyShared, LocalMsgNotExclusive, {FTableName});
    FTableData->AddForeignKey(this, ConstraintDef);
}

void TQRDLocalCursor::DeleteConstraint(const std::u16string& Name, bool Cascade, bool FKPartialDelete) {
    CheckTableData(ErrDeleteConstraintNoTable);
    if (!FExclusive) RaiseQRDError(ErrDeleteConstraintShared, LocalMsgNotExclusive, {FTableName});
    FTableData->DeleteConstraint(this, Name, Cascade, FKPartialDelete);
}

// ---- Definitions and indexes ----

void TQRDLocalCursor::UpdateTableDefinitions() {
    if (!FIsOpen || FTableData == nullptr) return;
    auto indexDefs = std::make_unique<TQRDIndexDefs>();
    if (FTableData->IndexManager() != nullptr) indexDefs->Assign(*FTableData->IndexManager()->IndexDefs());
    FIndexDefs = std::move(indexDefs);
    auto constraintDefs = std::make_unique<TQRDConstraintDefs>();
    if (FTableData->ConstraintManager() != nullptr)
        constraintDefs->Assign(*FTableData->ConstraintManager()->ConstraintDefs());
    FConstraintDefs = std::move(constraintDefs);
    InternalInitFieldDefs();
}

TQRDIndexDefs* TQRDLocalCursor::GetIndexDefs() {
    if (FIndexDefs != nullptr && FTableData != nullptr && FTableData->IndexManager() != nullptr)
        FIndexDefs->Assign(*FTableData->IndexManager()->IndexDefs());
    return FIndexDefs.get();
}

// The index operations need an open table; a closed cursor answers with the
// operation's own code and the table's name instead of reaching a missing table.
void TQRDLocalCursor::AddIndex(TQRDIndexDef* IndexDef) {
    CheckTableData(ErrIndexExists);
    if (FIndexDefs != nullptr && FIndexDefs->GetIndexDefByName(IndexDef->Name()) != nullptr)
        RaiseQRDError(ErrIndexExists, LocalMsgIndexExists, {IndexDef->Name()});
    FTableData->AddIndex(IndexDef, this);
    RefreshDefinitionCopies(*FTableData, FIndexDefs.get(), FConstraintDefs.get());
}

void TQRDLocalCursor::DeleteIndex(const std::u16string& Name) {
    CheckTableData(ErrIndexNotFound);
    const TQRDIndexDef* def = FIndexDefs != nullptr ? FIndexDefs->GetIndexDefByName(Name) : nullptr;
    if (def == nullptr) RaiseQRDError(ErrIndexNotFound, LocalMsgIndexNotFound, {Name});
    FTableData->DeleteIndex(def->ObjectID(), this);
    RefreshDefinitionCopies(*FTableData, FIndexDefs.get(), FConstraintDefs.get());
}

void TQRDLocalCursor::DeleteAllIndexes() {
    CheckTableData(ErrIndexNotFound);
    FTableData->DeleteAllIndexes(this);
    RefreshDefinitionCopies(*FTableData, FIndexDefs.get(), FConstraintDefs.get());
}

std::u16string TQRDLocalCursor::FindIndex(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AscDescList,
                                          TQRDWideStringList* CaseSensitivityList) {
    CheckTableData(ErrIndexNotFound);
    return FTableData->FindIndex(this, FieldNamesList, AscDescList, CaseSensitivityList);
}

// ---- Helpers ----

void TQRDLocalCursor::ReleaseTableData() noexcept {
    TQRDTableData* tableData = FTableData;
    FTableData = nullptr;
    if (tableData == nullptr || FInMemory || FTemporary) return;
    try {
        tableData->ReleaseUseAndFreeIfUnused();  // the hold FindOrCreateTableData took
    } catch (...) {
    }
}

}  // namespace qrd
