// The disk table's creation, deletion, renaming and emptying, and its definition
// changes. Creating, deleting and renaming change the file under session -2, which
// they share with every other such change of the database object: they hold its
// catalog lock from start to end. Deleting and renaming open no cursor, so they mark the
// table exclusively for the other processes themselves, as an exclusive open does.

#include <exception>
#include <mutex>

#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4SystemFiles.h"
#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "qr4/storage/tables/QR4DiskTableParts.h"
#include "qr4/storage/tables/QR4IndexKeyLimit.h"

namespace qr4 {

namespace {

// Pages changed under this id are applied or cancelled together, whichever table they belong to.
// Work that uses it must hold the catalog lock, or one operation's cancel would drop the pages of
// another.
constexpr int32_t DefinitionSession = -2;

// For clean-up inside error handling: a second failure is swallowed, so the error already on its
// way out stays the one the caller sees.
template <class Step>
void Quietly(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

// Runs a step and keeps its error when none was kept before.
template <class Step>
void Keeping(std::exception_ptr& First, Step&& step) noexcept {
    try {
        step();
    } catch (...) {
        // Calls can be nested. An inner call swallows its own error after storing it, so the outer
        // step carries on, and a later failure does not overwrite the stored one.
        if (!First) First = std::current_exception();
    }
}

}  // namespace

// The items lock is held over both the apply and the flush, and is released on an exception too.
// Pass false for Flush when the caller flushes itself or needs no flush.
void TQR4DiskTableData::ApplyDefinitions(bool Flush) {
    std::lock_guard list(LDiskDatabaseData->TableListFile()->ItemsLock());
    LPageManager->ApplyChanges(DefinitionSession);
    if (Flush) LPageManager->FlushFileBuffers();
}

void TQR4DiskTableData::CancelDefinitions() {
    std::lock_guard list(LDiskDatabaseData->TableListFile()->ItemsLock());
    LPageManager->CancelChanges(DefinitionSession);
}

// ---- Creating ----------------------------------------------------------------------------------

void TQR4DiskTableData::CreateTable(TQR4Cursor* Cursor, TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                                    TQR4ConstraintDefs* ConstraintDefs) {
    // The catalog lock is taken before the table's write guard, as in DeleteTable and RenameTable.
    // Keep that order, because two threads taking the pair in opposite orders could block each
    // other for good.
    std::lock_guard catalog(LDiskDatabaseData->CatalogLock());
    TDiskWriteGuard write(*this);
    if (FieldDefs == nullptr || FieldDefs->Count() == 0) RaiseQR4Error(10025, MsgNoFieldsSpecified);
    TQR4IndexDefs noIndexes;
    TQR4ConstraintDefs noConstraints;
    if (IndexDefs == nullptr) IndexDefs = &noIndexes;
    if (ConstraintDefs == nullptr) ConstraintDefs = &noConstraints;
    // All definition checks come before the lookup of an existing table. A definition refused here
    // therefore costs nothing: the old table of that name has not been touched yet.
    CheckFieldDefs(FieldDefs);
    CheckIndexDefs(IndexDefs);
    CheckConstraintDefs(ConstraintDefs);
    {
        // Key sizes depend on the laid-out fields, so the offsets are worked out on a copy and
        // FieldDefs is not given them here.
        TQR4FieldDefs laidOut;
        laidOut.Assign(*FieldDefs);
        laidOut.RecalcFieldOffsets();
        CheckIndexKeySizes(*IndexDefs, laidOut, LPageManager->PageSize());
    }
    const std::string name = Cursor->TableName();
    if (FIsTableOpened) RaiseQR4Error(10779, MsgTableInUse, {name});
    const std::string& databaseName = LDiskDatabaseData->DatabaseName();

    // A table of that name is replaced.
    if (!LockTableList(false)) RaiseQR4Error(11503, MsgErrorLockingTables, {databaseName});
    bool exists = false;
    try {
        exists = LDiskDatabaseData->GetTableItemIfExists(name, FTableItem);
    } catch (...) {
        UnlockTableList(false);
        throw;
    }
    if (!UnlockTableList(false)) RaiseQR4Error(11504, MsgErrorUnlockingTables, {databaseName});
    if (exists) {
        // The deletion finds the list item by FTableName, so it gets the name as the list stores
        // it. The requested name is set again when the new item is built.
        SetTableName(FTableItem.TableName);
        // The deletion is applied and flushed before the creation starts, so a creation that fails
        // later does not bring the old table back.
        InternalDeleteTable(Cursor->FSession, true, false);
    }

    TQR4TableListFile* tableList = LDiskDatabaseData->TableListFile();
    // The exclusive list lock spans everything from taking the next table id to adding the item,
    // so the id and the item belong to one state of the list.
    if (!LockTableList(true)) RaiseQR4Error(10616, MsgErrorLockingTables, {databaseName});
    // Set once LockFilePageNo names a real file. Before that, undoCreation has no locks file to
    // delete.
    bool locksFileMade = false;
    // A failure once the files are begun leaves no item and none of the new pages.
    const auto undoCreation = [&] {
        Quietly([&] { CancelDefinitions(); });
        if (locksFileMade) {
            Quietly([&] {
                TQR4TableLocksFile locksFile(LPageManager, FLockParams);
                locksFile.OpenFile(FTableItem.LockFilePageNo);
                locksFile.DeleteFile(DefinitionSession, FTableItem.LockFilePageNo);
                // This deletion is applied at once, because the later apply in this clean-up
                // happens only if the new item is found in the list.
                ApplyDefinitions(false);
            });
        }
        // The pages are cancelled by now, so reading the list again drops the new item from memory
        // as well.
        Quietly([&] { LDiskDatabaseData->ReloadTableList(); });
        // An apply that failed half-way may have written the table list with the new
        // item but not the table's files: the item goes, or the name would stay listed
        // over files that cannot be opened (their pages are lost to the file).
        Quietly([&] {
            TQR4TableListItem stored;
            if (!LockTableList(true)) return;
            try {
                // The id is compared as well as the name. If this creation took id 7 and the list
                // shows the name with id 8, that item belongs to another table and stays.
                if (LDiskDatabaseData->GetTableItemIfExists(name, stored) && stored.TableID == FTableItem.TableID) {
                    LDiskDatabaseData->TableListFile()->DeleteTable(stored.TableName);
                    ApplyDefinitions(true);
                }
            } catch (...) {
                Quietly([&] { CancelDefinitions(); });
                Quietly([&] { LDiskDatabaseData->ReloadTableList(); });
                UnlockTableList(true);
                throw;
            }
            UnlockTableList(true);
        });
        FRecordManager.reset();
        FFieldManager.reset();
        FSequenceManager.reset();
        FIndexManager.reset();
        // Cleared last, since the steps above read the locks file's page number and the table id
        // from it.
        FTableItem = TQR4TableListItem();
    };
    try {
        SetTableName(name);
        FTableItem = TQR4TableListItem();
        // The item holds at most TableNameCapacity characters, while FTableName keeps the full
        // name.
        FTableItem.TableName = name.substr(0, TQR4TableListItem::TableNameCapacity);
        FTableItem.TableID = tableList->GetNextTableID();
        FTableItem.TableMetaDataFilePageNo = FTableMetadataFile->CreateFile(DefinitionSession, FTableItem.TableID);
        FTableItem.MostUpdatedTableMetadataFilePageNo =
            FTableMostUpdatedFile->CreateFile(DefinitionSession, FTableItem.TableID);
        {
            TQR4TablePFSMapFile pfsMapFile(LPageManager, {});
            FTableItem.PFSPageMapFilePageNo = pfsMapFile.CreateFile(FTableItem.TableID);
        }
        {
            TQR4TableLocksFile locksFile(LPageManager, FLockParams);
            FTableItem.LockFilePageNo =
                locksFile.CreateFile(LDiskDatabaseData->Options().MaxSessionCount, FTableItem.TableID);
            locksFileMade = true;
        }
        FTableItem.CryptoHeader = TQR4CryptoHeaderBytes{};
        // The item is added after the files are created, because it carries the first page numbers
        // of all four: metadata, most-updated, page map and locks.
        tableList->CreateTable(FTableItem);
    } catch (...) {
        // The lock is given back first, because undoCreation asks for the same list lock
        // exclusively.
        UnlockTableList(true);
        undoCreation();
        FConstraintManager.reset();
        throw;
    }
    // A refused unlock counts as a failed creation, so the new files and the item are taken back
    // before the error is raised.
    if (!UnlockTableList(true)) {
        undoCreation();
        FConstraintManager.reset();
        RaiseQR4Error(10617, MsgErrorUnlockingTables, {databaseName});
    }

    // Tells the handler below whether the referenced tables hold records of this table's foreign
    // keys that have to be removed again.
    bool registered = false;
    try {
        CreateSequenceManager();
        CreateFieldManager(FieldDefs);
        CreateIndexManager(IndexDefs);
        CreateConstraintManager(ConstraintDefs);
        CreateAutoincSequences();
        CreateRecordManager(FTableItem.PFSPageMapFilePageNo);
        InitCursorRecordLayout(Cursor);
        if (FConstraintManager->ConstraintDefs().ForeignKeysExists) {
            RegisterForeignKeys(Cursor);
            registered = true;
        }
        WriteMetadataFile(DefinitionSession);
        FTableMostUpdatedFile->OpenFile(FTableItem.MostUpdatedTableMetadataFilePageNo, true);
        WriteMostUpdatedFile(DefinitionSession);
        // The pending pages of session -2, the list item among them, reach the file here, once the
        // metadata and most-updated files are filled. Applying earlier would list a table whose
        // definitions are not written yet.
        ApplyDefinitions(true);
    } catch (...) {
        undoCreation();
        // This reads the keys from FConstraintManager and returns at once if it is null, so the
        // reset has to come after it.
        if (registered) UnregisterForeignKeys(Cursor);
        FConstraintManager.reset();
        throw;
    }
    // The managers were needed only to write the files. The table is not left open, and a later
    // open builds its own; FTableItem keeps the new item.
    FRecordManager.reset();
    FFieldManager.reset();
    FSequenceManager.reset();
    FIndexManager.reset();
    FConstraintManager.reset();
}

void TQR4DiskTableData::UnregisterForeignKeys(TQR4Cursor* Cursor) noexcept {
    if (FConstraintManager == nullptr) return;
    const TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        if (defs.GetItem(i)->ConstraintType != ctFK) continue;
        const auto* key = static_cast<const TQR4ConstraintDefForeignKey*>(defs.GetItem(i));
        // A key on this table itself left with the table's own definitions.
        if (SameDefName(key->ReferencedTableName, FTableName)) continue;
        // Each key has its own guard, so a referenced table that cannot be opened does not stop
        // the clean-up of the others.
        Quietly([&] {
            std::unique_ptr<TQR4Cursor> referenced = OpenForeignKeyCursor(Cursor, key->ReferencedTableName, true, false);
            // The inner handler drops a failed deletion so that the cursor is still closed
            // afterwards.
            try {
                referenced->DeleteConstraint(key->ReferencedFKName, false, true);
            } catch (...) {
            }
            CloseForeignKeyCursor(referenced.get());
        });
    }
}

// ---- Deleting ----------------------------------------------------------------------------------

void TQR4DiskTableData::MarkForDefinitionChange() {
    if (!LPageManager->MarkTableOpen(FTableItem.LockFilePageNo, true)) {
        TryToUnlockTableX(DefinitionSession);
        RaiseTableLock(10799, "X", DefinitionSession, false);
    }
    // Remembered only after the mark was granted, so Unmark has nothing to drop when it was
    // refused.
    FMarkedPageNo = FTableItem.LockFilePageNo;
}

// Works in two phases. Until the item's removal is applied, a failure cancels the pending changes,
// gives back the locks and leaves at once. After that there is no way back: the pages are freed
// step by step and the first error is raised at the end. The caller holds the catalog lock and the
// write guard, and has filled FTableName and FTableItem from the list.
void TQR4DiskTableData::InternalDeleteTable(TQR4BaseSession* Session, bool Cascade, bool LockTableList) {
    if (!TryToLockTableX(DefinitionSession)) RaiseTableLock(10783, "X", DefinitionSession, false);
    MarkForDefinitionChange();
    const std::string& databaseName = LDiskDatabaseData->DatabaseName();
    try {
        OpenTableFiles(DefinitionSession);
        try {
            TQR4TableData::DeleteTable(Session, Cascade, false);
        } catch (...) {
            Quietly([&] { CloseTableFiles(DefinitionSession); });
            throw;
        }
        CloseTableFiles(DefinitionSession);
        ApplyDefinitions(true);
        // The parameter hides the method of the same name, so the call needs this->. Without it
        // the line would try to call a bool and not compile.
        if (LockTableList && !this->LockTableList(true))
            RaiseQR4Error(10785, MsgErrorLockingTables, {databaseName});
        try {
            LDiskDatabaseData->TableListFile()->DeleteTable(FTableName);
            ApplyDefinitions(true);
        } catch (...) {
            if (LockTableList) UnlockTableList(true);
            throw;
        }
    } catch (...) {
        // Until the item's removal is applied, the table stays listed and whole.
        Quietly([&] { CancelDefinitions(); });
        Quietly([&] { LDiskDatabaseData->ReloadTableList(); });
        Unmark();
        TryToUnlockTableX(DefinitionSession);
        throw;
    }
    std::exception_ptr first;
    if (LockTableList && !UnlockTableList(true))
        Keeping(first, [&] { RaiseQR4Error(10786, MsgErrorUnlockingTables, {databaseName}); });
    // The mark goes before the X lock: an open of this process may take its own mark as
    // soon as the lock is free, and the same descriptor's unlock would drop that one too.
    Unmark();
    if (!TryToUnlockTableX(DefinitionSession))
        Keeping(first, [&] { RaiseTableLock(10784, "X", DefinitionSession, true); });
    // The item is gone: its pages are freed whatever happens, and what was done is applied.
    Keeping(first, [&] {
        // The files were closed above and are loaded again, because the index definitions and the
        // page maps tell which pages to free. FTableItem still has their page numbers although the
        // list no longer names the table.
        OpenTableFiles(DefinitionSession);
        Keeping(first, [&] {
            if (HasIndexes()) FIndexManager->DropAllIndexes(DefinitionSession);
            ReadTablePFSMapFile(DefinitionSession);
            // Emptying works from the maps just read, so the page-map file is deleted only after
            // it.
            DiskRecordManager()->Empty(DefinitionSession);
            TQR4TablePFSMapFile pfsMapFile(LPageManager, {});
            pfsMapFile.DeleteFile(DefinitionSession, FTableItem.PFSPageMapFilePageNo);
        });
    });
    Keeping(first, [&] { CloseTableFiles(DefinitionSession); });
    Keeping(first, [&] { FTableMetadataFile->DeleteFile(DefinitionSession, FTableItem.TableMetaDataFilePageNo); });
    Keeping(first, [&] {
        FTableMostUpdatedFile->DeleteFile(DefinitionSession, FTableItem.MostUpdatedTableMetadataFilePageNo);
    });
    Keeping(first, [&] {
        TQR4TableLocksFile locksFile(LPageManager, FLockParams);
        locksFile.OpenFile(FTableItem.LockFilePageNo);
        locksFile.DeleteFile(DefinitionSession, FTableItem.LockFilePageNo);
    });
    // Runs even after failed steps, so whatever could be freed is kept.
    Keeping(first, [&] { ApplyDefinitions(true); });
    // The caller may get an error here although the table has already left the list.
    if (first) std::rethrow_exception(first);
}

void TQR4DiskTableData::DeleteTable(TQR4BaseSession* Session, bool Cascade, bool DesignMode) {
    (void)DesignMode;
    std::lock_guard catalog(LDiskDatabaseData->CatalogLock());
    TDiskWriteGuard write(*this);
    if (FIsTableOpened) RaiseQR4Error(10782, MsgTableInUse, {FTableName});
    const std::string& databaseName = LDiskDatabaseData->DatabaseName();
    if (!LockTableList(false)) RaiseQR4Error(10616, MsgErrorLockingTables, {databaseName});
    bool found = false;
    try {
        // The item is read from the list again, so the deletion works with the page numbers stored
        // now and not with those of an earlier call.
        found = LDiskDatabaseData->GetTableItemIfExists(FTableName, FTableItem);
    } catch (...) {
        UnlockTableList(false);
        throw;
    }
    if (!UnlockTableList(false)) RaiseQR4Error(10624, MsgErrorUnlockingTables, {databaseName});
    if (!found) RaiseQR4Error(10780, MsgTableNotInFile, {FTableName, databaseName});
    // The shared list lock has been returned, so the deletion is told to take the exclusive one
    // itself when it removes the item.
    InternalDeleteTable(Session, Cascade, true);
}

// ---- Renaming ----------------------------------------------------------------------------------

void TQR4DiskTableData::RenameTable(TQR4Cursor* Cursor, const std::string& NewTableName) {
    std::lock_guard catalog(LDiskDatabaseData->CatalogLock());
    TDiskWriteGuard write(*this);
    if (Cursor == nullptr) RaiseQR4Error(11506, MsgNilPointer);
    const int32_t S = CursorSessionID(Cursor);
    // A copy, not a reference: FTableName may change during the rename, and the old name is needed
    // for the list, the unlock and every failure path.
    const std::string oldName = FTableName;
    if (FIsTableOpened) RaiseQR4Error(10789, MsgTableInUse, {FTableName});
    const std::string& databaseName = LDiskDatabaseData->DatabaseName();
    if (!LockTableList(false)) RaiseQR4Error(10790, MsgErrorLockingTables, {databaseName});
    // Both lookups run under one shared lock, so their answers fit together. Renaming a listed
    // table to its own name finds the table itself and raises 11490.
    try {
        TQR4TableListItem other;
        if (LDiskDatabaseData->GetTableItemIfExists(NewTableName, other))
            RaiseQR4Error(11490, MsgRenameExists, {oldName, NewTableName});
        if (!LDiskDatabaseData->GetTableItemIfExists(oldName, FTableItem))
            RaiseQR4Error(10791, MsgTableNotInFile, {oldName, databaseName});
    } catch (...) {
        UnlockTableList(false);
        throw;
    }
    if (!UnlockTableList(false)) RaiseQR4Error(10794, MsgErrorUnlockingTables, {databaseName});
    if (!TryToLockTableX(DefinitionSession)) RaiseTableLock(10792, "X", DefinitionSession, false);
    MarkForDefinitionChange();
    // No cursor opens the table here, so the flag is set by hand to match the X lock and the
    // exclusive mark just taken. Both ways out must clear it.
    FExclusive = true;
    try {
        OpenTableFiles(DefinitionSession);
        try {
            TQR4TableData::RenameTable(Cursor, NewTableName);
            SaveMetaData(S);
        } catch (...) {
            Quietly([&] { CloseTableFiles(DefinitionSession); });
            throw;
        }
        CloseTableFiles(DefinitionSession);
        if (!LockTableList(true)) RaiseQR4Error(11507, MsgErrorLockingTables, {databaseName});
        // The lock manager and the list know the table by its old name until the end.
        SetTableName(oldName);
        try {
            LDiskDatabaseData->TableListFile()->RenameTable(oldName, NewTableName);
            LPageManager->ApplyChanges(S);
            // Two sessions take part: the cursor's session saved the metadata and -2 changed the
            // list. The flush is skipped here so that the one below covers both.
            ApplyDefinitions(false);
            LPageManager->FlushFileBuffers();
        } catch (...) {
            UnlockTableList(true);
            throw;
        }
        if (!UnlockTableList(true)) RaiseQR4Error(11508, MsgErrorUnlockingTables, {databaseName});
    } catch (...) {
        Quietly([&] { CancelDefinitions(); });
        Quietly([&] { LDiskDatabaseData->ReloadTableList(); });
        // The name is put back before the unlock, which has to release the lock under the name it
        // was taken with.
        SetTableName(oldName);
        FExclusive = false;
        Unmark();
        TryToUnlockTableX(DefinitionSession);
        throw;
    }
    FExclusive = false;
    Unmark();
    if (!TryToUnlockTableX(DefinitionSession)) RaiseTableLock(10793, "X", DefinitionSession, true);
    SetTableName(NewTableName);
    // The cached item gets the same cut name that a creation would store.
    FTableItem.TableName = NewTableName.substr(0, TQR4TableListItem::TableNameCapacity);
}

// ---- Emptying ----------------------------------------------------------------------------------

void TQR4DiskTableData::EmptyTable(TQR4Cursor* Cursor, bool SkipFKCheck) {
    TDiskWriteGuard write(*this);
    if (FIsTableOpened) RaiseQR4Error(10785, MsgTableInUse, {FTableName});
    if (InTransaction(Cursor)) RaiseQR4Error(10836, MsgInsideTransaction);
    // The table is opened just for this operation, under the cursor's own session and not -2, so
    // each path from here on has to close it.
    OpenTable(Cursor);
    const int32_t S = CursorSessionID(Cursor);
    try {
        if (!SkipFKCheck && ReferencingActions(false)) RaiseQR4Error(11493, MsgEmptyReferenced, {FTableName});
        // In a shared open another process may have changed the page maps since they were loaded,
        // so they are read afresh. An exclusive open rules that out.
        if (!FExclusive) ReadTablePFSMapFile(S);
        DiskRecordManager()->Empty(S);
        EmptyAllIndexes(S);
        // Emptying changes the index roots and the page maps in memory. Both files are written
        // before the single apply, so they go out with the emptied pages.
        WriteMostUpdatedFile(S);
        WriteTablePFSMapFile(S);
        ApplyAndFlush(S);
    } catch (...) {
        // Cancelled before the close, so that no half-done emptying stays pending in the session.
        Quietly([&] { LPageManager->CancelChanges(S); });
        Quietly([&] { CloseTable(Cursor); });
        throw;
    }
    CloseTable(Cursor);
}

// ---- Definition changes through an open cursor -------------------------------------------------

void TQR4DiskTableData::RenameField(TQR4Cursor* Cursor, const std::string& FieldName, const std::string& NewFieldName) {
    TDiskWriteGuard write(*this);
    // Needs a table already open exclusively; unlike EmptyTable, this method does not open it
    // itself.
    if (!FIsTableOpened || !FExclusive) RaiseQR4Error(10804, MsgNotExclusive, {FTableName});
    if (InTransaction(Cursor)) RaiseQR4Error(10837, MsgInsideTransaction);
    const int32_t S = CursorSessionID(Cursor);
    TQR4TableData::RenameField(Cursor, FieldName, NewFieldName);
    WriteMetadataFile(S);
    ApplyAndFlush(S);
}

void TQR4DiskTableData::AddIndex(TQR4IndexDef* IndexDef, TQR4Cursor* Cursor) {
    TDiskWriteGuard write(*this);
    if (!Cursor->FExclusive) RaiseQR4Error(10609, MsgNotExclusive, {FTableName});
    // Counts the transactions on this table, not just one of the cursor's own session, so any
    // running one refuses the new index.
    if (FTransactionCount > 0) RaiseQR4Error(10834, MsgInsideTransaction);
    const int32_t S = CursorSessionID(Cursor);
    LockCursorList();
    try {
        TQR4TableData::AddIndex(IndexDef, Cursor);
    } catch (...) {
        UnlockCursorList();
        // The pages a failed build took and gave back go with the session's changes.
        Quietly([&] { LPageManager->CancelChanges(S); });
        throw;
    }
    UnlockCursorList();
    // The new index needs both files: its root page goes to the most-updated file and its
    // definition to the metadata file. One apply then writes them together.
    WriteMostUpdatedFile(S);
    WriteMetadataFile(S);
    ApplyAndFlush(S);
}

void TQR4DiskTableData::DeleteIndex(int32_t IndexID, TQR4Cursor* Cursor) {
    TDiskWriteGuard write(*this);
    if (!Cursor->FExclusive) RaiseQR4Error(10610, MsgNotExclusive, {FTableName});
    if (FTransactionCount > 0) RaiseQR4Error(10835, MsgInsideTransaction);
    const int32_t S = CursorSessionID(Cursor);
    LockCursorList();
    // The cursor list is unlocked by hand on both paths; a return added between lock and unlock
    // would leave it locked.
    try {
        TQR4TableData::DeleteIndex(IndexID, Cursor);
    } catch (...) {
        UnlockCursorList();
        throw;
    }
    UnlockCursorList();
    WriteMostUpdatedFile(S);
    WriteMetadataFile(S);
    ApplyAndFlush(S);
}

void TQR4DiskTableData::DeleteAllIndexes(TQR4Cursor* Cursor) {
    TDiskWriteGuard write(*this);
    if (!Cursor->FExclusive) RaiseQR4Error(10611, MsgNotExclusive, {FTableName});
    const int32_t S = CursorSessionID(Cursor);
    TQR4TableData::DeleteAllIndexes(Cursor);
    WriteMostUpdatedFile(S);
    ApplyAndFlush(S);
}

void TQR4DiskTableData::AddForeignKey(TQR4Cursor* Cursor, TQR4ConstraintDefForeignKey* ConstraintDef) {
    TDiskWriteGuard write(*this);
    TQR4TableData::AddForeignKey(Cursor, ConstraintDef);
    // Saved only after the base has accepted the key; if it raises, no metadata is written.
    SaveMetaData(CursorSessionID(Cursor));
}

void TQR4DiskTableData::DeleteConstraint(TQR4Cursor* Cursor, const std::string& Name, bool Cascade,
                                         bool FKPartialDelete) {
    TDiskWriteGuard write(*this);
    TQR4TableData::DeleteConstraint(Cursor, Name, Cascade, FKPartialDelete);
    // Also reached from UnregisterForeignKeys, through a cursor on the referenced table. The
    // changed definitions are then saved in that table's files under that cursor's session.
    SaveMetaData(CursorSessionID(Cursor));
}

void TQR4DiskTableData::RenameReferenceTableName(TQR4Cursor* Cursor, const std::string& OldName,
                                                 const std::string& NewName) {
    TDiskWriteGuard write(*this);
    TQR4TableData::RenameReferenceTableName(Cursor, OldName, NewName);
    SaveMetaData(CursorSessionID(Cursor));
}

void TQR4DiskTableData::SaveMetaData(int32_t SessionID) {
    WriteMetadataFile(SessionID);
    // The apply covers the whole session, so other changes still pending under SessionID reach the
    // file as well.
    ApplyAndFlush(SessionID);
}

// Loading from a stream and saving to one are refused for disk tables whatever the arguments, each
// with its own error code.
void TQR4DiskTableData::LoadTableFromStream(TQR4Cursor*, platform::TStream&) {
    RaiseQR4Error(11668, MsgNotSupported);
}

void TQR4DiskTableData::SaveTableToStream(platform::TStream&, TQR4CompressionAlgorithm, uint8_t, int32_t, bool) {
    RaiseQR4Error(11669, MsgNotSupported);
}

}  // namespace qr4
