// The table component's restructure and repair: the rebuild through a work table,
// the foreign keys of other tables made again on the rebuilt table, and the
// engine's repair of a table's storage.

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionConverters.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDRecordCopy.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMessages.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

namespace {

// The step texts of a failed rebuild: "Error - %s table '%s' failed. <step> due to
// error: " CR LF "%s" CR LF, the steps that name the work table with a third "%s".
constexpr int32_t MsgCopyData = 64912;
constexpr int32_t MsgDeleteTable = 64913;
constexpr int32_t MsgRenameWorkTable = 64914;
constexpr int32_t MsgCreateStructure = 64937;
constexpr int32_t MsgCreateWorkTable = 64938;
constexpr int32_t MsgOpenWorkTable = 64939;
constexpr int32_t MsgOpenSourceTable = 64940;
constexpr int32_t MsgCopyRecords = 64941;
constexpr int32_t MsgRecreateForeignKeys = 64942;
constexpr int32_t MsgCloseWorkTable = 64943;
constexpr int32_t MsgUnknownError = 65165;        // "Unknown error"
constexpr int32_t MsgForeignKeyMissing = 65109;   // "Cannot find foreign key '%s'"

constexpr std::u16string_view WorkTablePrefix = u"TEMP_TABLE_";
constexpr std::u16string_view RecreatedKeyPrefix = u"QRDFKTNP_";

std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

TQRDTable::TRebuildRenameHook& RenameHook() {
    static TQRDTable::TRebuildRenameHook hook;
    return hook;
}

// Runs the rename hook, if any, outside its lock.
void RunRenameHook(const std::u16string& WorkTableName) {
    TQRDTable::TRebuildRenameHook hook;
    {
        std::lock_guard<std::mutex> guard(HookLock());
        hook = RenameHook();
    }
    if (hook) hook(WorkTableName);
}

// The page manager of the file behind Database, if it has one.
TQRDPageManager* PageManagerOf(const TQRDDatabase* Database) {
    TQRDBaseSession* session = Database != nullptr ? Database->Handle() : nullptr;
    TQRDDatabaseData* data = session != nullptr ? session->GetDatabaseData() : nullptr;
    return data != nullptr ? data->PageManager() : nullptr;
}

// Closes Table when it is open, ignoring its errors.
void CloseQuietly(TQRDTable& Table) noexcept {
    try {
        if (Table.Active()) Table.Close();
    } catch (...) {
    }
}

// Closes and deletes the work table with the keys that reference it, ignoring errors.
void DropQuietly(TQRDTable& WorkTable) noexcept {
    CloseQuietly(WorkTable);
    try {
        WorkTable.DeleteTable(true);
    } catch (...) {
    }
}

// One rebuild: its operation word, the table's name and the log lines of its steps.
class TRebuildLog {
public:
    TRebuildLog(bool Repair, const std::u16string& TableName, std::string& Log)
        : FWord(Repair ? u"repair" : u"restructure"), FTableName(TableName), FLog(Log) {}

    // Runs Step; an error it raises is logged with the step's text and answers false.
    template <typename Step>
    bool Run(int32_t MessageId, const std::u16string* WorkTableName, Step&& DoStep) {
        try {
            DoStep();
            return true;
        } catch (const platform::Exception& e) {
            Add(MessageId, WorkTableName, e.Message());
        } catch (const std::exception&) {
            Add(MessageId, WorkTableName, std::u16string(QRDMessageText(MsgUnknownError)));
        }
        return false;
    }

    void Add(int32_t MessageId, const std::u16string* WorkTableName, const std::u16string& Cause) {
        const std::u16string_view pattern = QRDMessageText(MessageId);
        std::optional<std::u16string> text =
            WorkTableName != nullptr ? platform::Format(pattern, {FWord, FTableName, *WorkTableName, Cause})
                                     : platform::Format(pattern, {FWord, FTableName, Cause});
        FLog += platform::WideToUtf8(text.value_or(std::u16string(pattern)));
    }

private:
    std::u16string FWord;
    std::u16string FTableName;
    std::string& FLog;
};

// The copy into a work table in a database of its own runs in one transaction of that
// database. Nothing sees the new database before it replaces the source, so a commit
// per record would only cost writes; a copy that fails is rolled back before the work
// table is dropped.
class TWorkTransaction {
public:
    // Starts one when NewDatabase is an open disk database without a transaction and the
    // table written is a disk table.
    TWorkTransaction(TQRDDatabase* NewDatabase, const TQRDTable& Written) {
        if (NewDatabase == nullptr || !NewDatabase->Connected() || NewDatabase->InMemory() ||
            NewDatabase->Temporary() || Written.InMemory() || Written.Temporary() || NewDatabase->InTransaction())
            return;
        NewDatabase->StartTransaction();
        FDatabase = NewDatabase;
    }
    TWorkTransaction(const TWorkTransaction&) = delete;
    TWorkTransaction& operator=(const TWorkTransaction&) = delete;
    ~TWorkTransaction() { Rollback(); }

    // The records go to the file; they reach the disk when the new file replaces the source.
    void Commit() {
        if (FDatabase == nullptr) return;
        TQRDDatabase* database = FDatabase;
        FDatabase = nullptr;
        database->Commit(false);
    }

    void Rollback() noexcept {
        if (FDatabase == nullptr) return;
        TQRDDatabase* database = FDatabase;
        FDatabase = nullptr;
        try {
            database->Rollback();
        } catch (...) {
        }
    }

private:
    TQRDDatabase* FDatabase = nullptr;
};

}  // namespace

void TQRDTable::SetRebuildRenameHook(TRebuildRenameHook Hook) {
    std::lock_guard<std::mutex> guard(HookLock());
    RenameHook() = std::move(Hook);
}

bool TQRDTable::RestructureTable(std::string& Log) { return RebuildTable(false, Log, nullptr, nullptr); }

bool TQRDTable::RestructureTable() {
    std::string log;
    return RestructureTable(log);
}

bool TQRDTable::RepairTable(std::string& Log, bool UseLowLevelTableAccess, TQRDDatabase* NewDatabase,
                            TQRDForeignKeyDefs* FKDefs) {
    if (!UseLowLevelTableAccess) return RebuildTable(true, Log, NewDatabase, FKDefs);
    CheckInactive();
    CheckTableName();
    bool repaired = false;
    RunTableOperation(QRDErrRepairTableCursor, true, false, [&](TQRDCursor& Cursor) {
        // The keys are handed back instead of made in the new table.
        std::unique_ptr<TQRDConstraintDefs> keys;
        if (FKDefs != nullptr) keys = std::make_unique<TQRDConstraintDefs>();
        repaired = Cursor.RepairTable(Log, NewDatabase != nullptr ? NewDatabase->Handle() : nullptr, keys.get());
        if (keys != nullptr && keys->Count() > 0) ConstraintDefsToForeignKeyDefs(*keys, *FKDefs, true);
    });
    return repaired;
}

bool TQRDTable::RepairTable(bool UseLowLevelTableAccess) {
    std::string log;
    return RepairTable(log, UseLowLevelTableAccess, nullptr, nullptr);
}

bool TQRDTable::RebuildTable(bool Repair, std::string& Log, TQRDDatabase* NewDatabase, TQRDForeignKeyDefs* FKDefs) {
    CheckInactive();
    const bool exclusive = FExclusive;
    FExclusive = true;
    SetRepair(Repair);
    auto work = std::make_unique<TQRDTable>(nullptr);
    struct TRestore {
        TQRDTable& Table;
        bool Exclusive;
        std::unique_ptr<TQRDTable>& Work;
        ~TRestore() {
            Table.SetRepair(false);
            Work.reset();
            Table.FExclusive = Exclusive;
            CloseQuietly(Table);
            Table.SetDBFlag(QRDDBFlagRebuild, false);
        }
    } restore{*this, exclusive, work};

    // Rebuilt in its own file, the whole rebuild is one atomic change of that file: a
    // process that dies in the middle of it leaves the table as it was or rebuilt, never
    // the work table beside it or in its place. A failure that returns ends the change
    // with what the rebuild left, as before.
    std::optional<TQRDAtomicChange> change;
    if (NewDatabase == nullptr && !InMemory() && !Temporary()) {
        SetDBFlag(QRDDBFlagRebuild, true);
        change.emplace(PageManagerOf(Database()));
    }

    TRebuildLog log(Repair, TableName(), Log);
    // The work table: beside the table, or in the new database under the table's name.
    work->SetInMemory(InMemory());
    if (Temporary()) work->SetTemporary(true);
    work->SetDatabaseName(NewDatabase != nullptr ? NewDatabase->DatabaseName() : DatabaseName());
    work->SetSessionName(SessionName());
    if (NewDatabase != nullptr) {
        work->SetTableName(TableName());
    } else {
        const std::u16string stem = std::u16string(WorkTablePrefix) + TableName() + u"_";
        do
            work->SetTableName(MakeUniqueName(stem));
        while (work->Exists());
    }
    const std::u16string workName = work->TableName();
    work->SetComment(Comment());
    work->FieldDefs().Clear();
    work->AdvIndexDefs()->Clear();

    const bool structured = log.Run(MsgCreateStructure, nullptr, [&] {
        if (Repair) {
            // Opened in repair mode only to read the definitions, which are taken
            // before the close empties the public ones.
            Open();
            work->AdvFieldDefs()->Assign(*AdvFieldDefs());
            IndexDefsAssign(IndexDefs(), work->IndexDefs());
            if (NewDatabase != nullptr) {
                if (FKDefs != nullptr) FKDefs->Assign(ForeignKeyDefs());
            } else {
                work->ForeignKeyDefs()->Assign(ForeignKeyDefs());
            }
            Close();
        } else {
            work->AdvFieldDefs()->Assign(*RestructureFieldDefs());
            IndexDefsAssign(RestructureIndexDefs(), work->IndexDefs());
            work->ForeignKeyDefs()->Assign(RestructureForeignKeyDefs());
        }
        // A key of the table to itself refers to the work table.
        if (NewDatabase == nullptr) RenameReferencedTable(TableName(), workName, *work->ForeignKeyDefs());
    });
    if (!structured) return false;
    if (!log.Run(MsgCreateWorkTable, &workName, [&] { work->CreateTable(); })) return false;
    if (!log.Run(MsgOpenWorkTable, &workName, [&] { work->Open(); })) {
        DropQuietly(*work);
        return false;
    }
    if (!log.Run(MsgOpenSourceTable, nullptr, [&] { Open(); })) {
        CloseQuietly(*this);
        DropQuietly(*work);
        return false;
    }

    const std::string entryLog = Log;
    std::optional<TWorkTransaction> batch;
    const bool copied = log.Run(MsgCopyRecords, nullptr, [&] {
        batch.emplace(NewDatabase, *work);
        std::u16string copyLog;
        CopyDataSetRecords(*this, *work, true, Repair ? tbopRepair : tbopRestructure, true, nullptr, copyLog);
        if (!copyLog.empty()) {
            log.Add(MsgCopyData, nullptr, copyLog);
            return;
        }
        batch->Commit();
    });
    batch.reset();
    if (!copied || Log != entryLog) {
        CloseQuietly(*this);
        DropQuietly(*work);
        return false;
    }
    if (!log.Run(MsgCloseWorkTable, &workName, [&] { work->Close(); })) {
        CloseQuietly(*this);
        DropQuietly(*work);
        return false;
    }
    if (NewDatabase == nullptr &&
        !log.Run(MsgRecreateForeignKeys, nullptr, [&] { RecreateReferencingForeignKeys(*work); })) {
        CloseQuietly(*this);
        DropQuietly(*work);
        return false;
    }
    CloseQuietly(*this);
    if (NewDatabase == nullptr) {
        // The cascade takes the other tables' keys to the old table with it.
        if (!log.Run(MsgDeleteTable, nullptr, [&] { DeleteTable(true); })) {
            DropQuietly(*work);
            return false;
        }
        // The old table is gone: whatever happens now, the records stay in the work table.
        if (!log.Run(MsgRenameWorkTable, &workName, [&] {
                RunRenameHook(workName);
                work->RenameTable(TableName());
            }))
            return false;
    }
    if (change) change->End(false);
    return true;
}

void TQRDTable::RecreateReferencingForeignKeys(TQRDTable& WorkTable) {
    const TQRDConstraintDefs& constraints = *QRDConstraintDefs();
    for (int32_t i = 0; i < constraints.Count(); ++i) {
        const TQRDConstraintDef* constraint = constraints.ConstraintDef(i);
        if (constraint->ConstraintType() != ctFKAction) continue;
        const auto& action = static_cast<const TQRDConstraintDefForeignKeyAction&>(*constraint);
        auto referencing = std::make_unique<TQRDTable>(nullptr);
        referencing->SetDatabaseName(WorkTable.DatabaseName());
        referencing->SetInMemory(WorkTable.InMemory());
        referencing->SetExclusive(true);
        referencing->SetTableName(action.ReferencedTableName);
        referencing->Open();
        const TQRDForeignKeyDef* key = referencing->ForeignKeyDefs()->Find(action.ReferencedFKName);
        if (key == nullptr) RaiseQRDError(QRDErrReferencingKeyMissing, MsgForeignKeyMissing, {action.ReferencedFKName});
        TQRDForeignKeyDef recreated;
        recreated.Name = std::u16string(RecreatedKeyPrefix) + action.ReferencedFKName;
        recreated.Columns = key->Columns;
        recreated.ReferencedTableName = WorkTable.TableName();
        recreated.MatchType = static_cast<TQRDForeignKeyMatchType>(action.MatchType);
        recreated.DeleteAction = static_cast<TQRDForeignKeyAction>(action.DeleteAction);
        recreated.UpdateAction = static_cast<TQRDForeignKeyAction>(action.UpdateAction);
        referencing->Close();
        referencing->AddForeignKey(recreated);
    }
}

}  // namespace qrd
