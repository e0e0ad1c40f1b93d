// The table component's restructure and repair: the table is rebuilt through a new table
// made from the target definitions, into which every record is copied; the table is then
// dropped and the new table takes its name. Foreign keys of other tables that pointed at
// the table are re-created against the new table first ("QR4FKTNP_" + their name), so
// they survive the drop and follow the rename. Pointed at another database, the rebuild
// copies the table there under its own name and changes nothing here.
//
// Every failure of a step is appended to the log and answered False after its clean-up;
// should the final rename fail, the records stay in the new table under its temporary
// name, which the log names.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4DefConverters.h"
#include "qr4/components/QR4RecordCopy.h"
#include "qr4/components/QR4Table.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/local/QR4LocalCursor.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

namespace {

constexpr int32_t ErrLowLevelRepair = 11166;
constexpr int32_t ErrForeignKeyMissing = 11581;
constexpr int32_t MsgForeignKeyNotFound = 64544;  // "Cannot find foreign key '%s'"

const char* const CRLF = "\r\n";
const char* const TemporaryPrefix = "TEMP_TABLE_";
const char* const ReferencePrefix = "QR4FKTNP_";

std::mutex RenameHookLock;
TQR4Table::TRebuildRenameHook RenameHook;

void RunRenameHook(const std::string& OldName, const std::string& NewName) {
    TQR4Table::TRebuildRenameHook hook;
    {
        std::lock_guard<std::mutex> lock(RenameHookLock);
        hook = RenameHook;
    }
    if (hook) hook(OldName, NewName);
}

// A table name (ANSI) as UTF-8 for the log.
std::string LogName(const std::string& Name) { return platform::WideToUtf8(platform::AnsiToWide(Name)); }

// The message of the exception in flight; "Unknown error" when it is not an exception object.
std::string CurrentMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// The copy into a table of a database of its own runs in transactions of that database,
// committed in batches. Nothing sees the new database before it replaces the source, so
// a commit per record would only cost writes, and one transaction for the whole table
// would park the pages changed beyond the page manager's limit in a temporary file until
// the commit read them back (see TQR4PageManager::ChangedPageLimit): a batch is
// committed once the session's changed pages reach three quarters of that limit. A copy
// that fails rolls back its last batch; the new table, dropped after it, gives the pages
// of the batches committed before back to the file.
class TNewDatabaseTransaction {
public:
    // Starts one when NewDatabase is an open disk database without a transaction and the
    // table written is a disk table.
    TNewDatabaseTransaction(TQR4Database* NewDatabase, const TQR4Table& Written) {
        if (NewDatabase == nullptr || !NewDatabase->Connected() || NewDatabase->InMemory() ||
            NewDatabase->Temporary() || Written.InMemory() || Written.Temporary() || NewDatabase->InTransaction())
            return;
        NewDatabase->StartTransaction();
        FDatabase = NewDatabase;
        TQR4BaseSession* session = NewDatabase->Handle();
        TQR4DatabaseData* data = session->GetDatabaseData();
        if (data == nullptr) return;
        FPages = data->PageManager();
        FSessionID = session->SessionID();
    }
    TNewDatabaseTransaction(const TNewDatabaseTransaction&) = delete;
    TNewDatabaseTransaction& operator=(const TNewDatabaseTransaction&) = delete;
    ~TNewDatabaseTransaction() { Rollback(); }

    bool CommitsInBatches() const { return FDatabase != nullptr && FPages != nullptr; }

    // Between two records: commits the batch and starts the next once the session's changed
    // pages reach three quarters of the limit. A failure leaves no transaction behind.
    void CommitFullBatch() {
        if (FDatabase == nullptr || FPages == nullptr) return;
        const int64_t changed = FPages->ChangedPageCount(FSessionID);
        if (changed * 4 < static_cast<int64_t>(FPages->ChangedPageLimit()) * 3) return;
        TQR4Database* database = FDatabase;
        Commit();
        database->StartTransaction();
        FDatabase = database;
    }

    // The records go to the file; they reach the disk when the new file replaces the source.
    void Commit() {
        if (FDatabase == nullptr) return;
        TQR4Database* database = FDatabase;
        FDatabase = nullptr;
        database->Commit(false);
    }

    void Rollback() noexcept {
        if (FDatabase == nullptr) return;
        TQR4Database* database = FDatabase;
        FDatabase = nullptr;
        try {
            database->Rollback();
        } catch (...) {
        }
    }

private:
    TQR4Database* FDatabase = nullptr;
    // The new database's page manager and the session's number there; nil: no batches.
    TQR4PageManager* FPages = nullptr;
    int32_t FSessionID = -1;
};

// One rebuild of Source into NewTable.
class TRebuild {
public:
    TRebuild(TQR4Table& Source, TQR4Table& NewTable, bool Repair, std::string& Log, TQR4Database* NewDatabase,
             TQR4ForeignKeyDefs* ForeignKeyDefs)
        : FSource(Source), FNew(NewTable), FRepair(Repair), FLog(Log), FNewDatabase(NewDatabase),
          FForeignKeyDefs(ForeignKeyDefs), FOperation(Repair ? "repair" : "restructure"), FSourceName(Source.TableName()) {}

    bool Run();

private:
    void MakeNewTable();
    void TargetDefinitions();
    void RecreateReferences();
    void AddReference(const TQR4ConstraintDefForeignKeyAction& Entry);
    // Appends the step's message: "Error - <operation> table '<name>' failed. " + Text,
    // where Text may hold "%s" for the new table's name, then CR LF, the error's message
    // and CR LF.
    void Fail(const std::string& Text, bool NamesNewTable);
    void CloseSource() noexcept;
    void DropNewTable() noexcept;

    TQR4Table& FSource;
    TQR4Table& FNew;
    bool FRepair;
    std::string& FLog;
    TQR4Database* FNewDatabase;
    TQR4ForeignKeyDefs* FForeignKeyDefs;
    std::string FOperation;
    std::string FSourceName;
};

void TRebuild::Fail(const std::string& Text, bool NamesNewTable) {
    const std::string error = CurrentMessage();
    std::string text = Text;
    if (NamesNewTable) {
        const size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, LogName(FNew.TableName()));
    }
    FLog += "Error - " + FOperation + " table '" + LogName(FSourceName) + "' failed. " + text + CRLF + error + CRLF;
}

void TRebuild::CloseSource() noexcept {
    try {
        FSource.Close();
    } catch (...) {
    }
}

void TRebuild::DropNewTable() noexcept {
    try {
        FNew.Close();
    } catch (...) {
    }
    try {
        FNew.DeleteTable(true);
    } catch (...) {
    }
}

void TRebuild::MakeNewTable() {
    FNew.SetInMemory(FSource.InMemory());
    FNew.SetTemporary(FSource.Temporary());
    if (FNewDatabase != nullptr) {
        if (!FNewDatabase->SessionName().empty()) FNew.SetSessionName(FNewDatabase->SessionName());
        FNew.SetDatabaseName(FNewDatabase->DatabaseName());
        FNew.SetTableName(FSourceName);
    } else {
        if (!FSource.SessionName().empty()) FNew.SetSessionName(FSource.SessionName());
        FNew.SetDatabaseName(FSource.DatabaseName());
        do {
            FNew.SetTableName(MakeUniqueName(TemporaryPrefix + FSourceName + "_"));
        } while (FNew.Exists());
    }
    FNew.FieldDefs().Clear();
    FNew.AdvIndexDefs().Clear();
}

void TRebuild::TargetDefinitions() {
    if (!FRepair) {
        FNew.AdvFieldDefs().Assign(FSource.RestructureFieldDefs());
        TQR4DataSet::IndexDefsAssign(FSource.RestructureIndexDefs(), FNew.IndexDefs());
        FNew.ForeignKeyDefs().Assign(FSource.RestructureForeignKeyDefs());
        ReplaceReferencedTableName(FSourceName, FNew.TableName(), FNew.ForeignKeyDefs());
        return;
    }
    FSource.Open();
    FNew.AdvFieldDefs().Assign(FSource.AdvFieldDefs());
    TQR4DataSet::IndexDefsAssign(FSource.IndexDefs(), FNew.IndexDefs());
    if (FNewDatabase != nullptr) {
        if (FForeignKeyDefs != nullptr) FForeignKeyDefs->Assign(FSource.ForeignKeyDefs());
        FNew.ForeignKeyDefs().Clear();
    } else {
        FNew.ForeignKeyDefs().Assign(FSource.ForeignKeyDefs());
        ReplaceReferencedTableName(FSourceName, FNew.TableName(), FNew.ForeignKeyDefs());
    }
    FSource.Close();
}

// Each foreign key of another table that references the source (one action entry in the
// source's constraints per such key) is added again against the new table. The source's
// own self-references are the new table's already.
void TRebuild::RecreateReferences() {
    const TQR4ConstraintDefs& constraints = FSource.QR4ConstraintDefs();
    std::vector<const TQR4ConstraintDefForeignKeyAction*> entries;
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        const TQR4ConstraintDef* def = constraints.GetItem(i);
        if (def->ConstraintType != ctFKAction) continue;
        const auto* entry = static_cast<const TQR4ConstraintDefForeignKeyAction*>(def);
        if (SameDefName(entry->ReferencedTableName, FSourceName)) continue;
        entries.push_back(entry);
    }
    for (const TQR4ConstraintDefForeignKeyAction* entry : entries) AddReference(*entry);
}

void TRebuild::AddReference(const TQR4ConstraintDefForeignKeyAction& Entry) {
    TQR4Table referencing(nullptr);
    referencing.SetInMemory(FNew.InMemory());
    if (!FNew.SessionName().empty()) referencing.SetSessionName(FNew.SessionName());
    referencing.SetDatabaseName(FNew.DatabaseName());
    referencing.SetExclusive(true);
    referencing.SetTableName(Entry.ReferencedTableName);
    referencing.Open();
    TQR4ForeignKeyDef key;
    try {
        const TQR4ForeignKeyDef* found = referencing.ForeignKeyDefs().Find(Entry.ReferencedFKName);
        if (found == nullptr) RaiseQR4Error(ErrForeignKeyMissing, MsgForeignKeyNotFound, {Entry.ReferencedFKName});
        key.Assign(*found);
    } catch (...) {
        try {
            referencing.Close();
        } catch (...) {
        }
        throw;
    }
    referencing.Close();
    key.Name = ReferencePrefix + Entry.ReferencedFKName;
    key.MatchType = static_cast<TQR4ForeignKeyMatchType>(Entry.MatchType);
    key.DeleteAction = static_cast<TQR4ForeignKeyAction>(Entry.DeleteAction);
    key.UpdateAction = static_cast<TQR4ForeignKeyAction>(Entry.UpdateAction);
    key.ReferencedTableName = FNew.TableName();
    referencing.AddForeignKey(key);
}

bool TRebuild::Run() {
    MakeNewTable();
    try {
        TargetDefinitions();
    } catch (...) {
        Fail("Cannot create structure for new table due to error: ", false);
        return false;
    }
    try {
        FNew.CreateTable();
    } catch (...) {
        Fail("Cannot create temporary table '%s' due to error: ", true);
        return false;
    }
    try {
        FNew.Open();
    } catch (...) {
        Fail("Cannot open temporary table '%s' due to error: ", true);
        DropNewTable();
        return false;
    }
    try {
        FSource.Open();
    } catch (...) {
        Fail("Cannot open source table due to error: ", false);
        CloseSource();
        DropNewTable();
        return false;
    }
    const std::string entryLog = FLog;
    std::string copyLog;
    try {
        TNewDatabaseTransaction batch(FNewDatabase, FNew);
        TQR4RecordCopyStep afterRecord;
        if (batch.CommitsInBatches()) afterRecord = [&batch] { batch.CommitFullBatch(); };
        CopyDataSetRecords(FSource, FNew, true, FRepair ? tbopRepair : tbopRestructure, copyLog, afterRecord);
        if (copyLog.empty()) batch.Commit();
    } catch (...) {
        Fail("Cannot copy records to temporary table due to error: ", false);
        CloseSource();
        DropNewTable();
        return false;
    }
    if (!copyLog.empty())
        FLog += "Error - " + FOperation + " table '" + LogName(FSourceName) +
                "' failed. Cannot copy data due to error: " + CRLF + copyLog + CRLF;
    if (FLog != entryLog) {
        CloseSource();
        DropNewTable();
        return false;
    }
    if (FNewDatabase == nullptr) {
        try {
            RecreateReferences();
        } catch (...) {
            Fail("Cannot recreate foreign keys referencing this table due to error: ", false);
            CloseSource();
            DropNewTable();
            return false;
        }
    }
    try {
        FNew.Close();
        FSource.Close();
    } catch (...) {
        Fail("Cannot close temporary table due to error: ", false);
        CloseSource();
        DropNewTable();
        return false;
    }
    if (FNewDatabase != nullptr) return true;
    try {
        FSource.DeleteTable(true);
    } catch (...) {
        Fail("Cannot delete table due to error: ", false);
        CloseSource();
        DropNewTable();
        return false;
    }
    try {
        RunRenameHook(FNew.TableName(), FSourceName);
        FNew.RenameTable(FSourceName);
    } catch (...) {
        // The records live on in the new table under its temporary name.
        Fail("Cannot rename temporary table '%s' due to error: ", true);
        return false;
    }
    return true;
}

}  // namespace

void TQR4Table::SetRebuildRenameHook(TRebuildRenameHook Hook) {
    std::lock_guard<std::mutex> lock(RenameHookLock);
    RenameHook = std::move(Hook);
}

bool TQR4Table::RebuildTable(bool Repair, std::string& Log, TQR4Database* NewDatabase,
                             TQR4ForeignKeyDefs* ForeignKeyDefs) {
    CheckInactive();
    const bool exclusive = FExclusive;
    FExclusive = true;
    SetRepair(Repair);
    std::exception_ptr error;
    bool result = false;
    {
        auto newTable = std::make_unique<TQR4Table>(nullptr);
        try {
            result = TRebuild(*this, *newTable, Repair, Log, NewDatabase, ForeignKeyDefs).Run();
        } catch (...) {
            error = std::current_exception();
        }
        SetRepair(false);
    }
    FExclusive = exclusive;
    try {
        if (Active()) Close();
    } catch (...) {
    }
    if (error) std::rethrow_exception(error);
    return result;
}

bool TQR4Table::RestructureTable(std::string& Log) { return RebuildTable(false, Log, nullptr, nullptr); }

bool TQR4Table::RestructureTable() {
    std::string log;
    return RestructureTable(log);
}

bool TQR4Table::RepairTable(std::string& Log, bool UseLowLevelTableAccess, TQR4Database* NewDatabase) {
    if (!UseLowLevelTableAccess) return RebuildTable(true, Log, NewDatabase, nullptr);
    bool result = false;
    RunTableOperation(ErrLowLevelRepair, true, false, [&](TQR4LocalCursor& cursor) {
        result = cursor.RepairTable(Log, NewDatabase != nullptr ? NewDatabase->Handle() : nullptr);
    });
    return result;
}

bool TQR4Table::RepairTable(bool UseLowLevelTableAccess) {
    std::string log;
    return RepairTable(log, UseLowLevelTableAccess, nullptr);
}

}  // namespace qr4
