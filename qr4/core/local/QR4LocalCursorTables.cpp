// The local cursor's table operations: create, delete, empty and rename a table,
// rename a field, foreign keys and constraints, and the memory-table streams.
//
// Which table data an operation works on: an in-memory or temporary table's is the
// one registered in its database data, shared by every cursor; a disk table's is the
// shared one (FindOrCreateTableData) or, to delete or rename, a private one
// (CreateTableData) that the operation frees in every case. The cursor never keeps a
// table data it did not open, except that CreateTable leaves it set on the closed
// cursor for the open that follows.

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"
#include "qr4/storage/tables/QR4TemporaryTableData.h"

namespace qr4 {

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
inline constexpr int32_t ErrLoadNotSupported = 11668;
inline constexpr int32_t ErrAddForeignKeyNoTable = 11582;
inline constexpr int32_t ErrAddForeignKeyShared = 11583;
inline constexpr int32_t ErrDeleteConstraintNoTable = 11484;
inline constexpr int32_t ErrDeleteConstraintShared = 11486;

// Resets a flag when the scope ends.
class TFlagScope {
public:
    explicit TFlagScope(bool& Flag) : FFlag(Flag) { FFlag = true; }
    ~TFlagScope() { FFlag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
};

}  // namespace

// ---- Creating, deleting, emptying and renaming ----

void TQR4LocalCursor::CreateTable(TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                                  TQR4ConstraintDefs* ConstraintDefs) {
    CloseTable();
    TQR4DatabaseData* database = TakeSessionDatabaseData();
    // An in-memory or temporary table of that name is replaced.
    if ((FInMemory || FTemporary) && database->FindTableData(this) != nullptr) DeleteTable(false);
    const bool madeHere = database->FindTableData(this) == nullptr;
    FTableData = database->FindOrCreateTableData(this);
    if (FTableData == nullptr) RaiseQR4Error(ErrCreateTableNil, LocalMsgNilPointer);
    // The storage gives every index a new root.
    if (IndexDefs != nullptr)
        for (int32_t i = 0; i < IndexDefs->Count(); ++i) IndexDefs->GetIndexDef(i)->RootPageNo = -1;
    try {
        FTableData->CreateTable(this, FieldDefs, IndexDefs, ConstraintDefs);
    } catch (...) {
        // A table data made here for a table that could not be created would stand for
        // a table that does not exist.
        TQR4TableData* tableData = std::exchange(FTableData, nullptr);
        if (madeHere && tableData->CursorList().empty()) delete tableData;
        throw;
    }
    // FTableData stays set on the closed cursor.
}

void TQR4LocalCursor::DeleteTable(bool Cascade) {
    CloseTable();
    TQR4DatabaseData* database = TakeSessionDatabaseData();
    if (FInMemory || FTemporary) {
        FTableData = database->FindTableData(this);
        CheckTableData(ErrDeleteNotFound);
        // The table data frees itself once its table is gone.
        TQR4TableData* tableData = std::exchange(FTableData, nullptr);
        tableData->DeleteTable(FSession, Cascade, false);
        return;
    }
    if (SessionInTransaction()) RaiseQR4Error(ErrDeleteInTransaction, LocalMsgInsideTransaction);
    FTableData = database->CreateTableData(this);
    CheckTableData(ErrDeleteNotFound);
    const std::unique_ptr<TQR4TableData> privateData(std::exchange(FTableData, nullptr));
    privateData->DeleteTable(FSession, Cascade, false);
}

void TQR4LocalCursor::EmptyTable() {
    CloseTable();
    TQR4DatabaseData* database = TakeSessionDatabaseData();
    const bool disk = !FInMemory && !FTemporary;
    FTableData = disk ? database->FindOrCreateTableData(this) : database->FindTableData(this);
    CheckTableData(ErrEmptyNotFound);
    TQR4TableData* tableData = std::exchange(FTableData, nullptr);
    // Other cursors may use a disk table's shared object: it goes only when none has
    // it open (the table data refuses a table that any cursor has open).
    const auto release = [&] {
        if (disk && tableData->CursorList().empty()) delete tableData;
    };
    try {
        tableData->EmptyTable(this, false);
    } catch (...) {
        release();
        throw;
    }
    release();
}

void TQR4LocalCursor::RenameTable(const std::string& NewTableName) {
    CloseTable();
    TQR4DatabaseData* database = TakeSessionDatabaseData();
    if (FInMemory || FTemporary) {
        FTableData = database->FindTableData(this);
        CheckTableData(ErrRenameNotFound);
        TQR4TableData* tableData = std::exchange(FTableData, nullptr);
        tableData->RenameTable(this, NewTableName);
        FTableName = NewTableName;
        return;
    }
    if (SessionInTransaction()) RaiseQR4Error(ErrRenameInTransaction, LocalMsgInsideTransaction);
    FTableData = database->CreateTableData(this);
    CheckTableData(ErrRenameNotFound);
    const std::unique_ptr<TQR4TableData> privateData(std::exchange(FTableData, nullptr));
    privateData->RenameTable(this, NewTableName);
    FTableName = NewTableName;
}

void TQR4LocalCursor::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    CloseTable();
    TQR4DatabaseData* database = TakeSessionDatabaseData();
    const bool disk = !FInMemory && !FTemporary;
    if (disk && SessionInTransaction()) RaiseQR4Error(ErrRenameFieldInTransaction, LocalMsgInsideTransaction);
    FTableData = disk ? database->CreateTableData(this) : database->FindTableData(this);
    CheckTableData(ErrRenameFieldNotFound);
    TQR4TableData* tableData = FTableData;
    std::unique_ptr<TQR4TableData> privateData(disk ? tableData : nullptr);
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
    // The table data's open filled the cursor's definitions and marked it open: the
    // cursor's own close, without the table data, leaves it closed.
    FTableData = nullptr;
    try {
        CloseTable();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    privateData.reset();
    if (failure) std::rethrow_exception(failure);
}

// ---- Constraints ----

void TQR4LocalCursor::AddForeignKey(TQR4ConstraintDefForeignKey* ConstraintDef) {
    CheckTableData(ErrAddForeignKeyNoTable);
    if (!FExclusive) RaiseQR4Error(ErrAddForeignKeyShared, LocalMsgNotExclusive, {FTableName});
    FTableData->AddForeignKey(this, ConstraintDef);
}

void TQR4LocalCursor::DeleteConstraint(const std::string& Name, bool Cascade, bool FKPartialDelete) {
    CheckTableData(ErrDeleteConstraintNoTable);
    if (!FExclusive) RaiseQR4Error(ErrDeleteConstraintShared, LocalMsgNotExclusive, {FTableName});
    FTableData->DeleteConstraint(this, Name, Cascade, FKPartialDelete);
}

// ---- The memory-table streams ----

namespace {

// Loads the stream once into a private database of the cursor's kind, never
// registered and freed on every path, so that a damaged stream raises before a table
// is replaced. The stream and the cursor's table name are left as they were.
void TryLoadTableStream(TQR4Cursor& Cursor, platform::TStream& Stream) {
    const int64_t start = Stream.Position();
    const std::string name = Cursor.TableName();
    std::unique_ptr<TQR4DatabaseData> trial;
    if (Cursor.FTemporary)
        trial = std::make_unique<TQR4TemporaryDatabaseData>();
    else
        trial = std::make_unique<TQR4MemoryDatabaseData>();
    try {
        TQR4TableData* table = trial->FindOrCreateTableData(&Cursor);
        if (table == nullptr) RaiseQR4Error(ErrStreamTableNotFound, LocalMsgTableNotFound, {name});
        table->LoadTableFromStream(&Cursor, Stream);
    } catch (...) {
        Cursor.SetTableName(name);
        trial.reset();
        Stream.SetPosition(start);
        throw;
    }
    Cursor.SetTableName(name);
    trial.reset();
    Stream.SetPosition(start);
}

}  // namespace

void TQR4LocalCursor::LoadTableFromStream(platform::TStream& Stream) {
    // A disk table has no such stream: refused before a table is deleted.
    if (!FInMemory && !FTemporary) RaiseQR4Error(ErrLoadNotSupported, LocalMsgNotSupported);
    CloseTable();
    TFlagScope started(FCreateTableStarted);
    TQR4DatabaseData* database = TakeSessionDatabaseData();
    std::string storedName;
    ReadTableNameFromStream(Stream, storedName);
    FTableName = storedName;
    // The table it replaces goes only once the stream has loaded.
    if (database->FindTableData(this) != nullptr) {
        TryLoadTableStream(*this, Stream);
        DeleteTable(true);
    }
    FTableData = database->FindOrCreateTableData(this);
    CheckTableData(ErrStreamTableNotFound);
    try {
        FTableData->LoadTableFromStream(this, Stream);
    } catch (...) {
        delete std::exchange(FTableData, nullptr);
        throw;
    }
    // The loaded table stays with the database data.
    FTableName = FTableData->TableName();
    FTableData = nullptr;
}

void TQR4LocalCursor::SaveTableToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                                        uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened,
                                        bool DoNotCloseTable) {
    TQR4DatabaseData* database = TakeSessionDatabaseData();
    TQR4TableData* tableData = database->FindTableData(this);
    if (tableData == nullptr) RaiseQR4Error(ErrStreamTableNotFound, LocalMsgTableNotFound, {FTableName});
    TQR4TableData* before = std::exchange(FTableData, tableData);
    try {
        tableData->SaveTableToStream(Stream, CompressionAlgorithm, CompressionMode, BlockSize, SkipCheckIsTableOpened);
    } catch (...) {
        if (!FIsOpen) FTableData = before;
        throw;
    }
    if (!DoNotCloseTable) CloseTable();
}

}  // namespace qr4
