// The disk table's table operations: create (or replace), delete, empty and rename a
// table, and the definition changes that reach its metadata file.

#include <algorithm>
#include <optional>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDDatabaseNames.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "qrd/storage/tables/QRDDiskDatabaseData.h"
#include "qrd/storage/tables/QRDDiskRecordManager.h"
#include "qrd/storage/tables/QRDDiskTableData.h"
#include "qrd/storage/tables/QRDDiskTableSupport.h"

namespace qrd {

using namespace disk_table_detail;

namespace {

// Holds the table-data lock for writing while the scope lives.
class TableDataLock {
public:
    // Lock(true) asks for the writing side. The release sits in the destructor, so every
    // RaiseQRDError and rethrow in a guarded operation gives the lock back without code of its
    // own.
    explicit TableDataLock(TQRDTableData& Table) : FTable(Table) { FTable.Lock(true); }
    ~TableDataLock() { FTable.Unlock(); }
    TableDataLock(const TableDataLock&) = delete;
    TableDataLock& operator=(const TableDataLock&) = delete;

private:
    // Not owned: the table must outlive the guard. Copying is deleted because a second guard on
    // the same lock would release it twice.
    TQRDTableData& FTable;
};

// A missing session counts as being in no transaction, so callers need to check only the cursor
// for null.
bool InTransaction(TQRDBaseSession* Session) { return Session != nullptr && Session->InTransaction(); }

}  // namespace

// Every operation below that writes is one atomic change of the file (see
// TQRDAtomicChange): a process that dies, or a machine that stops, in the middle of it
// leaves the file as it was before the operation or as the operation left it. The change
// starts once the table data is locked and before the table list is: a commit takes its
// change before the list too.

// ---- Creating -------------------------------------------------------------------

void TQRDDiskTableData::BuildDefinitions(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                         TQRDConstraintDefs* ConstraintDefs) {
    // The order matters. The autoincrement sequences come after both the sequence manager and the
    // field manager, and the record manager after the field definitions it is made for. The
    // foreign keys are registered last, since the test for them reads the new constraint manager.
    CreateSequenceManager();
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateAutoincSequences();
    CreateRecordManager();
    // Without a cursor there is no record to lay out; the managers are still built in full.
    if (Cursor != nullptr) InitCursorRecordLayout(Cursor);
    if (FConstraintManager->ConstraintDefs()->ForeignKeysExists) RegisterForeignKeys(Cursor);
}

// Checks the definitions, looks the name up in the table list, then either replaces the contents
// of a listed table or makes a new one. The list is locked in separate short spans, not
// throughout, because CreateNewTable takes the list lock itself for its own entry.
void TQRDDiskTableData::CreateTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                    TQRDConstraintDefs* ConstraintDefs) {
    TableDataLock lock(*this);
    FExclusive = true;
    if (FieldDefs == nullptr || FieldDefs->Count() == 0) RaiseQRDError(10025, MsgNoFieldsSpecified);
    // The limit on index keys depends on the page size, so this check can run only when there is a
    // page manager.
    if (LPageManager != nullptr) CheckIndexKeySizes(FieldDefs, IndexDefs, LPageManager->PageSize());
    CheckFieldDefs(FieldDefs);
    CheckIndexDefs(IndexDefs);
    CheckConstraintDefs(ConstraintDefs);
    if (FIsTableOpened) RaiseQRDError(10779, MsgTableInUse, {FTableName});
    // Declared after the table-data lock, so it is destroyed before that lock is released on every
    // way out. Only the path without an exception reaches End.
    TQRDAtomicChange change(LPageManager);
    // Kept outside the lambda because the choice below and the cleanup in the catch block both
    // need it after the list lock is gone.
    bool exists = false;
    int32_t newID = 0;
    WithTableList(true, 10616, 10617, [&](TQRDTableListFile& List) {
        int32_t index = -1;
        TQRDTableListItem item;
        exists = List.GetTableItemIfExists(GetNameCRC(FTableName, true), FTableName, item, index);
        if (exists)
            FTableItem = item;
        else
            newID = List.GetNewTableID();
    });
    // From here on a failure has to undo page changes, the loaded list and, for a new table, the
    // registered foreign keys.
    try {
        if (exists) {
            ReplaceTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
            // A replaced table keeps its list entry, with its TableID and file pages; only the
            // creation date and the comment are renewed. The entry is looked up again because its
            // index may have moved while the list was unlocked.
            WithTableList(true, 12385, 12386, [&](TQRDTableListFile& List) {
                int32_t index = -1;
                TQRDTableListItem item;
                if (!List.GetTableItemIfExists(GetNameCRC(FTableName, true), FTableName, item, index)) return;
                item.CreationDate = FileStampTime();
                List.UpdateTableItem(index, item, FComment);
                List.Save();
                // The copies in memory follow only after Save, so a failed save does not leave
                // them ahead of the list.
                FTableItem = item;
                FCreationDate = item.CreationDate;
            });
        } else {
            // The entry starts empty, so no page number of an earlier table under this object can
            // slip into the new one.
            FTableItem = TQRDTableListItem{};
            FTableItem.TableID = newID;
            CreateNewTable(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
        }
    } catch (...) {
        // An error raised by the cancelling is swallowed, so that the caller gets the one that
        // stopped the creation.
        try {
            CancelChanges();
        } catch (...) {
        }
        // The list in memory may hold changes that were not saved, so it is marked as not loaded
        // and must be read again before it is used.
        if (TQRDTableListFile* list = LDiskDatabaseData->TableListFile(); list != nullptr) list->SetNotLoaded(true);
        // A new table that is not made leaves no action half naming it in the tables it references.
        if (!exists && ConstraintDefs != nullptr && ConstraintDefs->ForeignKeysExists)
            UnregisterForeignKeys(Cursor, ConstraintDefs);
        throw;
    }
    change.End(false);
    // The table is complete once the change has ended. A failure to export the pages must not be
    // reported as a failed creation, so it ends here.
    try {
        FCache->ExportPagesToParent();
    } catch (...) {
    }
}

// Builds the table from the inside out: definitions, indexes and the three internal files first,
// with their start pages gathered in FTableItem, then the pages are applied, and the list entry
// comes last. That way the list does not name a table whose pages were not applied.
void TQRDDiskTableData::CreateNewTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                       TQRDConstraintDefs* ConstraintDefs) {
    const int32_t sessionID = SessionIDOf(Cursor);
    // The states must exist before the files are created, because CreateFile and ApplyChanges are
    // given them.
    FTableState.TableState = GenerateTableState();
    FTableState.TableMetaDataState = GenerateMetaDataState();
    FTableState.TableFailureFlags = 0;
    FTableState.LastTableOperation = ltoCreateTable;
    if (Cursor != nullptr) {
        // The cursor's name has to be in place before the name CRC below is computed, or the entry
        // would carry the CRC of another name.
        SetTableName(Cursor->TableName());
        FComment = Cursor->Comment();
    }
    FTableItem.TableNameCRC = GetNameCRC(FTableName, true);
    // The cache gets the table's ID before the steps below create pages through it.
    FCache->SetTableID(FTableItem.TableID);
    FreeInternalFiles();
    CreateInternalFiles();
    // This object works through the table cache, so the lock file's page is created among the same
    // changes as the other pages of the table.
    std::unique_ptr<TQRDTableLockFile> lockFile = NewCacheLockFile();
    try {
        BuildDefinitions(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
        FIndexManager->CreateAllIndexes(sessionID);
        FTableMetaDataFile->CreateFile(0, sessionID, dbstTableMetaData, FTableState.TableMetaDataState);
        FTableItem.MetaDataFilePageNo = FTableMetaDataFile->StartPageNo();
        FTableMostUpdatedFile->CreateFile(0, sessionID, dbstTableMostUpdatedData, FTableState.TableState);
        FTableItem.MostUpdatedDataFilePageNo = FTableMostUpdatedFile->StartPageNo();
        // The start page is kept in the list entry; DeleteTableFromList later uses it to open the
        // lock file for the X lock and to delete it.
        FTableItem.LockFilePageNo = lockFile->CreateFile(sessionID, FTableState.TableState);
        FTableItem.CreationDate = FileStampTime();
        FCreationDate = FTableItem.CreationDate;
        // Contents are written only now, when the indexes are built and both files have their
        // start pages.
        SaveMetaData(sessionID);
        SaveMostUpdatedData(sessionID);
    } catch (...) {
        // Only the managers are freed here. The pages are taken back by CancelChanges in
        // CreateTable's catch block.
        FreeManagers();
        throw;
    }
    // The table stays unloaded until it is opened.
    FreeManagers();
    // The start pages live on in FTableItem, so the file objects are no longer needed.
    lockFile.reset();
    FTableMetaDataFile.reset();
    FTableMostUpdatedFile.reset();
    ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
    FTableState.LastModificationDate = FileStampTime();
    WithTableList(true, 12387, 12388, [&](TQRDTableListFile& List) {
        // CreateTable gives the entry its state slot, so SaveTableState can only come after it;
        // Save then stores the list with the finished entry.
        List.CreateTable(FTableItem, FTableState, FTableName, FComment);
        List.SaveTableState(FTableItem, FTableState);
        List.Save();
    });
}

// Reuses the listed table instead of deleting it: the old definitions are loaded, used to free
// indexes and records, and then replaced by new ones in the same files.
void TQRDDiskTableData::ReplaceTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                                     TQRDConstraintDefs* ConstraintDefs) {
    const int32_t sessionID = SessionIDOf(Cursor);
    FExclusive = true;
    if (Cursor != nullptr) FComment = Cursor->Comment();
    LoadTableData(sessionID);
    try {
        // Runs while the old definitions are still loaded, since they tell what has to be undone.
        TQRDAdvancedTableData::DeleteTable(Cursor != nullptr ? Cursor->Session() : nullptr, true, false);
        // The old indexes go with their pages; the new ones get pages of their own.
        if (FIndexManager != nullptr && FIndexManager->IndexDefs()->Count() > 0)
            FIndexManager->DropAllIndexes(sessionID);
        // The old record manager must empty the table before BuildDefinitions makes a new one for
        // the new record layout.
        DiskRecordManager()->Empty(sessionID);
        BuildDefinitions(Cursor, FieldDefs, IndexDefs, ConstraintDefs);
        FIndexManager->CreateAllIndexes(sessionID);
        SaveMetaData(sessionID);
        SaveMostUpdatedData(sessionID);
        // Both states are renewed before ApplyChanges, which takes them, and before SaveTableState
        // writes them to the table's slot.
        FTableState.TableState = GenerateTableState();
        FTableState.TableMetaDataState = GenerateMetaDataState();
        FTableState.TableFailureFlags = 0;
        FTableState.LastTableOperation = ltoCreateTable;
        ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
        FTableState.LastModificationDate = FileStampTime();
        SaveTableState();
    } catch (...) {
        UnloadTableData();
        throw;
    }
    // As after CreateNewTable, the table stays unloaded until it is opened.
    UnloadTableData();
}

// ---- Deleting -------------------------------------------------------------------

void TQRDDiskTableData::DeleteTable(TQRDBaseSession* Session, bool Cascade, bool DesignMode) {
    TableDataLock lock(*this);
    FExclusive = true;
    // This test covers use through this object. Use elsewhere is kept out by the X lock that
    // DeleteTableFromList takes.
    if (FIsTableOpened) RaiseQRDError(10782, MsgTableInUse, {FTableName});
    DeleteTableFromList(Session, Cascade, DesignMode);
}

void TQRDDiskTableData::DeleteTableFromList(TQRDBaseSession* Session, bool Cascade, bool) {
    // Without a session the work is done under session ID -1.
    const int32_t sessionID = Session != nullptr ? Session->SessionID() : -1;
    const uint32_t crc = GetNameCRC(FTableName, true);
    TQRDTableListFile* list = LDiskDatabaseData->TableListFile();
    // 1. A table, a view or nothing of that name. The lock is not kept: the base's
    // deletion opens other tables.
    bool isTable = false;
    TQRDAtomicChange dropView(LPageManager);
    WithTableList(true, 10618, 12171, [&](TQRDTableListFile& List) {
        TQRDTableListItem item;
        if (List.GetTableItemIfExists(crc, FTableName, item)) {
            // Called with false before anything is changed. The same call is repeated in step 3,
            // because the list lock is released in between and views may have been added by then.
            if (!Cascade) List.DeleteViewsByTable(FTableName, false);
            FTableItem = item;
            isTable = true;
            return;
        }
        if (!List.ViewExists(FTableName))
            RaiseQRDError(10780, MsgTableNotInFile, {FTableName, DatabasePath()});
        // A view exists only in the list, so dropping it and saving the list is the whole
        // deletion.
        List.DropView(FTableName, true);
        try {
            List.Save();
        } catch (...) {
            List.SetNotLoaded(true);
            throw;
        }
    });
    // Ended on the table path too, where nothing was saved, so that the table's deletion gets a
    // change of its own in step 3.
    dropView.End(false);
    if (!isTable) return;
    // 2. The table for this session alone.
    if (FileServer() && (FTableLockFile == nullptr || FLockFileOpenedAt != FTableItem.LockFilePageNo))
        OpenTableLockFile();
    // In file-server mode the lock goes through FTableLockFile, which therefore must be the file
    // at this entry's LockFilePageNo. An object left open at page 40 while the entry says 52 is
    // replaced first, or the lock would be taken in the wrong file.
    if (!TryToLockTableX(sessionID)) RaiseQRDError(11891, MsgNotExclusive, {FTableName});
    // Used mostly while another exception is on its way out, so an error from the unlocking is
    // swallowed and cannot replace it.
    const auto releaseX = [&]() noexcept {
        try {
            TryToUnlockTableX(sessionID);
        } catch (...) {
        }
    };
    try {
        // Step 4 needs the index and record managers, which know the pages to free, so the
        // definitions are loaded even though the table is going away.
        LoadTableData(sessionID);
    } catch (...) {
        releaseX();
        throw;
    }
    // 3. Out of the list first: a table whose pages are freed is never listed. Steps 3
    // and 4 are one change of the file.
    std::optional<TQRDAtomicChange> change;
    // The optional lets a failing start be handled on its own, with the table unloaded and X
    // released, while the change still spans steps 3 and 4.
    try {
        change.emplace(LPageManager);
    } catch (...) {
        UnloadTableData();
        releaseX();
        throw;
    }
    // Entry and name are copied as they are now: step 4 unloads the table, and PutTableBack needs
    // the old values.
    const TQRDTableListItem item = FTableItem;
    const std::u16string name = FTableName;
    std::u16string comment;
    std::vector<std::unique_ptr<TQRDViewDef>> removedViews;
    try {
        WithTableList(true, 10618, 12171, [&](TQRDTableListFile& List) {
            const int32_t index = List.FindTableIndex(crc, name, false);
            // The name alone is not enough, since the list was unlocked after step 1. If TableID 5
            // was read there and the name now belongs to TableID 9, error 10780 is raised and the
            // newcomer stays.
            if (index < 0 || List.Item(index).TableID != item.TableID)
                RaiseQRDError(10780, MsgTableNotInFile, {name, DatabasePath()});
            if (!Cascade) List.DeleteViewsByTable(name, false);
            comment = List.TableComment(index);
            std::vector<std::unique_ptr<TQRDViewDef>> before;
            // Every view is copied first because the deletion does not report which ones it
            // removed. With views A, B and C, of which only B uses the table, three copies are
            // made, only B is missing afterwards, and only B goes into removedViews.
            for (int32_t v = 0; v < List.Views().Count(); ++v) {
                auto copy = std::make_unique<TQRDViewDef>();
                copy->Assign(*List.Views().ViewDef(v));
                before.push_back(std::move(copy));
            }
            List.DeleteViewsByTable(name, true);
            List.DeleteTable(crc, name);
            List.Save();
            for (auto& view : before)
                if (!List.ViewExists(view->Name())) removedViews.push_back(std::move(view));
        });
    } catch (...) {
        // No page of the table has been touched yet, so dropping the changed list from memory,
        // unloading and releasing X is enough.
        if (list != nullptr) list->SetNotLoaded(true);
        UnloadTableData();
        releaseX();
        throw;
    }
    // 4. The table's pages and files go among this session's changes.
    try {
        TQRDAdvancedTableData::DeleteTable(Session, Cascade, false);
        if (FIndexManager != nullptr && FIndexManager->IndexDefs()->Count() > 0)
            FIndexManager->DropAllIndexes(sessionID);
        DiskRecordManager()->Empty(sessionID);
        // Frees what was loaded but leaves the file objects and FTableState, which the deletions
        // below still use.
        UnloadTableData();
        FTableMetaDataFile->DeleteFile(sessionID, dbstTableMetaData, FTableState.TableMetaDataState);
        FTableMostUpdatedFile->DeleteFile(sessionID, dbstTableMostUpdatedData, FTableState.TableState);
        // A separate object on the table cache deletes the file. FTableLockFile is left alone,
        // since in file-server mode X is held through it until the end.
        NewCacheLockFile()->DeleteFile(item.LockFilePageNo, sessionID, FTableState.TableState);
        ApplyChanges(FTableState.TableState, dbstNone, 0);
        // Pages kept in the shared cache belong to a table that is gone.
        FCache->ClearSharedCache();
    } catch (...) {
        // 5. Nothing of the table was freed: it goes back into the list.
        try {
            // The freed pages are taken back before PutTableBack lists the table again, so that
            // the list does not point at freed pages.
            CancelChanges();
        } catch (...) {
        }
        UnloadTableData();
        PutTableBack(item, name, comment, removedViews);
        releaseX();
        throw;
    }
    FTableMetaDataFile.reset();
    FTableMostUpdatedFile.reset();
    try {
        // X is still held here, so both ways out have to release it.
        change->End(false);
    } catch (...) {
        releaseX();
        throw;
    }
    // 6. X goes last.
    releaseX();
}

// Runs inside a catch block whose exception must reach the caller, so it never raises. Each view
// is moved back only if no view of that name has appeared meanwhile.
void TQRDDiskTableData::PutTableBack(const TQRDTableListItem& Item, const std::u16string& Name,
                                     const std::u16string& Comment,
                                     std::vector<std::unique_ptr<TQRDViewDef>>& RemovedViews) noexcept {
    TQRDTableListFile* list = LDiskDatabaseData->TableListFile();
    try {
        WithTableList(true, 10618, 12171, [&](TQRDTableListFile& List) {
            // A copy, because CreateTable writes the new slot into the entry it is given and Item
            // is const.
            TQRDTableListItem back = Item;
            // A new state slot, written with the state kept in memory.
            List.CreateTable(back, FTableState, Name, Comment);
            List.SaveTableState(back, FTableState);
            for (auto& view : RemovedViews)
                if (view != nullptr && !List.ViewExists(view->Name())) List.Views().Add(std::move(view));
            List.Save();
            // Taken over only after Save, so that the object refers to the new slot once the list
            // holds it.
            FTableItem = back;
        });
    } catch (...) {
        // The table's pages stay allocated but unlisted: space is lost, no data.
        if (list != nullptr) list->SetNotLoaded(true);
    }
}

// ---- Emptying and renaming ------------------------------------------------------

void TQRDDiskTableData::CancelAndReloadState() noexcept {
    NoteRecordsChanged();
    try {
        // Cancelling comes first, so the state is then read without the failed changes. The two
        // steps have separate try blocks: the state is reloaded even if cancelling fails.
        CancelChanges();
    } catch (...) {
    }
    try {
        // The state in memory may be ahead of the slot. EmptyTable, for instance, calls
        // IncTableState before ApplyChanges; if the latter raises, the slot still holds the
        // earlier state, which is read back here.
        FTableState = LoadTableState();
    } catch (...) {
    }
}

void TQRDDiskTableData::EmptyTable(TQRDCursor* Cursor, bool SkipFKCheck) {
    NoteRecordsChanged();
    TableDataLock lock(*this);
    // The table must be closed because this method opens it for the given cursor itself and closes
    // it again on every path.
    if (FIsTableOpened) RaiseQRDError(10785, MsgTableInUse, {FTableName});
    if (Cursor != nullptr && InTransaction(Cursor->Session())) RaiseQRDError(10836, MsgInTransaction);
    TQRDAtomicChange change(LPageManager);
    OpenTable(Cursor);
    try {
        // Needs the constraint definitions, so it can only run after OpenTable. It stands outside
        // the inner try because nothing has been changed yet and a refusal needs no cancelling.
        if (!SkipFKCheck && FConstraintManager->ConstraintDefs()->ForeignKeysActionsDeleteExists())
            RaiseQRDError(11493, MsgEmptyReferenced, {FTableName});
        const int32_t sessionID = SessionIDOf(Cursor);
        try {
            EmptyAllIndexes(sessionID);
            DiskRecordManager()->Empty(sessionID);
            // The state moves on before the save and ApplyChanges, so both work with the new one;
            // the slot is written last.
            IncTableState(ltoEmpty);
            SaveMostUpdatedData(sessionID);
            ApplyChanges(FTableState.TableState, dbstNone, 0);
            SaveTableState();
        } catch (...) {
            CancelAndReloadState();
            throw;
        }
    } catch (...) {
        try {
            CloseTable(Cursor);
        } catch (...) {
        }
        throw;
    }
    CloseTable(Cursor);
    change.End(false);
}

void TQRDDiskTableData::RenameTable(TQRDCursor* Cursor, const std::u16string& NewTableName) {
    TableDataLock lock(*this);
    if (Cursor == nullptr) RaiseQRDError(11506, MsgNilPointer);
    FExclusive = true;
    const std::u16string oldName = FTableName;
    const uint32_t oldCRC = GetNameCRC(oldName, true);
    const uint32_t newCRC = GetNameCRC(NewTableName, true);
    if (FIsTableOpened) RaiseQRDError(10789, MsgTableInUse, {FTableName});
    const int32_t sessionID = SessionIDOf(Cursor);
    TQRDAtomicChange change(LPageManager);
    // A shared lock is enough, as the list is only read here. Loading the table inside it keeps
    // the entry from changing between the lookup and the load.
    WithTableList(false, 10790, 10794, [&](TQRDTableListFile& List) {
        const int32_t other = List.FindTableIndex(newCRC, NewTableName, false);
        // Renaming Orders to ORDERS finds the same entry twice, say index 3 for both, and passes.
        // If other is 5 and own is 3, the name is taken and 11490 is raised.
        const int32_t own = List.FindTableIndex(oldCRC, oldName, false);
        // A new spelling of the same name is no other table.
        if (other >= 0 && other != own) RaiseQRDError(11490, MsgRenameExists, {oldName, NewTableName});
        if (own < 0) RaiseQRDError(10791, MsgTableNotInFile, {oldName, DatabasePath()});
        FTableItem = List.Item(own);
        LoadTableData(sessionID);
    });
    try {
        TQRDAdvancedTableData::RenameTable(Cursor, NewTableName);
        // The list is renamed under the remembered name.
        SetTableName(oldName);
        // Metadata, list and state are all written under one exclusive list lock, so no other user
        // of the list sees the new name before the metadata that goes with it.
        WithTableList(true, 12169, 12170, [&](TQRDTableListFile& List) {
            try {
                List.RenameTable(oldName, NewTableName);
                SaveMetaData(sessionID);
                ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
                List.Save();
                SaveTableState();
            } catch (...) {
                // Undoes the data side while the list is still locked; the outer catch block then
                // restores the name and unloads the table.
                CancelAndReloadState();
                List.SetNotLoaded(true);
                throw;
            }
        });
        // The object takes the new name only after the list was saved, and the entry's CRC has to
        // follow, since lookups use CRC and name together.
        SetTableName(NewTableName);
        FTableItem.TableNameCRC = newCRC;
    } catch (...) {
        SetTableName(oldName);
        UnloadTableData();
        throw;
    }
    UnloadTableData();
    change.End(false);
}

// ---- Definition changes ---------------------------------------------------------

void TQRDDiskTableData::ApplyMetaDataChanges(int32_t SessionID, bool SaveMostUpdated) {
    try {
        SaveMetaData(SessionID);
        // The index operations pass true, because building or dropping an index changes the
        // table's pages. Callers that change only fields or constraints pass false.
        if (SaveMostUpdated) SaveMostUpdatedData(SessionID);
        ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
        SaveTableState();
    } catch (...) {
        CancelAndReloadState();
        throw;
    }
}

void TQRDDiskTableData::RenameField(TQRDCursor* Cursor, const std::u16string& FieldName,
                                    const std::u16string& NewFieldName) {
    TableDataLock lock(*this);
    // Unlike the operations on whole tables, a field is renamed on an open table, and it must be
    // open exclusively.
    if (!FIsTableOpened || !FExclusive) RaiseQRDError(10804, MsgNotExclusive, {FTableName});
    if (Cursor != nullptr && InTransaction(Cursor->Session())) RaiseQRDError(10837, MsgInTransaction);
    TQRDAtomicChange change(LPageManager);
    try {
        TQRDAdvancedTableData::RenameField(Cursor, FieldName, NewFieldName);
    } catch (...) {
        CancelAndReloadState();
        throw;
    }
    ApplyMetaDataChanges(SessionIDOf(Cursor), false);
    change.End(false);
}

void TQRDDiskTableData::AddIndex(TQRDIndexDef* IndexDef, TQRDCursor* Cursor) {
    TableDataLock lock(*this);
    if (Cursor == nullptr || !Cursor->Exclusive()) RaiseQRDError(10609, MsgNotExclusive, {FTableName});
    // A value of -1 means that no session has a transaction on this table. This is wider than the
    // check in RenameField, which asks only about the cursor's own session.
    if (FTransactionSessionID != -1) RaiseQRDError(10834, MsgInTransaction);
    TQRDAtomicChange change(LPageManager);
    // Keeps the cursor list still while the base changes the set of indexes. No guard object holds
    // this lock, so the normal path and the catch block each release it.
    LockCursorList(true);
    try {
        TQRDAdvancedTableData::AddIndex(IndexDef, Cursor);
    } catch (...) {
        // Released before the cancelling, which does not need the cursor list.
        UnlockCursorList();
        CancelAndReloadState();
        throw;
    }
    UnlockCursorList();
    ApplyMetaDataChanges(SessionIDOf(Cursor), true);
    change.End(false);
}

void TQRDDiskTableData::DeleteIndex(int32_t IndexID, TQRDCursor* Cursor) {
    TableDataLock lock(*this);
    if (Cursor == nullptr || !Cursor->Exclusive()) RaiseQRDError(10610, MsgNotExclusive, {FTableName});
    if (FTransactionSessionID != -1) RaiseQRDError(10835, MsgInTransaction);
    TQRDAtomicChange change(LPageManager);
    LockCursorList(true);
    try {
        TQRDAdvancedTableData::DeleteIndex(IndexID, Cursor);
    } catch (...) {
        UnlockCursorList();
        CancelAndReloadState();
        throw;
    }
    UnlockCursorList();
    ApplyMetaDataChanges(SessionIDOf(Cursor), true);
    change.End(false);
}

void TQRDDiskTableData::DeleteAllIndexes(TQRDCursor* Cursor) {
    TableDataLock lock(*this);
    if (Cursor == nullptr || !Cursor->Exclusive()) RaiseQRDError(10611, MsgNotExclusive, {FTableName});
    TQRDAtomicChange change(LPageManager);
    // One hold of the cursor list covers all the deletions, so no cursor is added or removed
    // between two of them.
    LockCursorList(true);
    try {
        // The base's own deletion of each index; the changes are applied once.
        while (FIndexManager != nullptr && FIndexManager->IndexDefs()->Count() > 0)
            TQRDAdvancedTableData::DeleteIndex(FIndexManager->IndexDefs()->Items(0)->ObjectID(), Cursor);
    } catch (...) {
        UnlockCursorList();
        CancelAndReloadState();
        throw;
    }
    UnlockCursorList();
    // Reached for a table without indexes too, where the definitions are simply saved again.
    ApplyMetaDataChanges(SessionIDOf(Cursor), true);
    change.End(false);
}

// Does not save the metadata at this level, unlike the other constraint changes: that step is
// SaveAddedForeignKey, with a change of its own.
void TQRDDiskTableData::AddForeignKey(TQRDCursor* Cursor, TQRDConstraintDefForeignKey* ConstraintDef) {
    TableDataLock lock(*this);
    TQRDAtomicChange change(LPageManager);
    try {
        TQRDAdvancedTableData::AddForeignKey(Cursor, ConstraintDef);
    } catch (...) {
        CancelAndReloadState();
        throw;
    }
    change.End(false);
}

// Takes no table-data lock itself; a caller that needs the table held must already hold it. The
// same goes for RenameReferenceTableName and AddForeignKeyAction.
void TQRDDiskTableData::SaveAddedForeignKey(TQRDCursor* Cursor) {
    TQRDAtomicChange change(LPageManager);
    ApplyMetaDataChanges(SessionIDOf(Cursor), false);
    change.End(false);
}

void TQRDDiskTableData::DeleteConstraint(TQRDCursor* Cursor, const std::u16string& Name, bool Cascade,
                                         bool FKPartialDelete) {
    TableDataLock lock(*this);
    TQRDAtomicChange change(LPageManager);
    try {
        TQRDAdvancedTableData::DeleteConstraint(Cursor, Name, Cascade, FKPartialDelete);
    } catch (...) {
        CancelAndReloadState();
        throw;
    }
    // Outside the try block above because ApplyMetaDataChanges cancels and reloads by itself when
    // it fails; inside, the cancelling would run twice.
    ApplyMetaDataChanges(SessionIDOf(Cursor), false);
    change.End(false);
}

void TQRDDiskTableData::RenameReferenceTableName(TQRDCursor* Cursor, const std::u16string& OldName,
                                                 const std::u16string& NewName) {
    TQRDAtomicChange change(LPageManager);
    try {
        TQRDAdvancedTableData::RenameReferenceTableName(Cursor, OldName, NewName);
    } catch (...) {
        CancelAndReloadState();
        throw;
    }
    ApplyMetaDataChanges(SessionIDOf(Cursor), false);
    change.End(false);
}

TQRDConstraintDefForeignKeyAction* TQRDDiskTableData::AddForeignKeyAction(TQRDCursor* Cursor,
                                                                          TQRDConstraintDefForeignKey* ConstraintDef,
                                                                          const std::u16string& ReferencingTableName,
                                                                          int32_t ReferencingTableObjectID) {
    // Checked before the change starts, so a refusal has nothing to undo.
    if (!FIsTableOpened || !FExclusive) RaiseQRDError(11874, MsgNotExclusive, {FTableName});
    TQRDAtomicChange change(LPageManager);
    TQRDConstraintDefForeignKeyAction* action = nullptr;
    try {
        action = TQRDAdvancedTableData::AddForeignKeyAction(Cursor, ConstraintDef, ReferencingTableName,
                                                            ReferencingTableObjectID);
    } catch (...) {
        CancelAndReloadState();
        throw;
    }
    ApplyMetaDataChanges(SessionIDOf(Cursor), false);
    change.End(false);
    // Handed out only after the metadata is stored and the change has ended; a failed save raises
    // instead of returning the action.
    return action;
}

}  // namespace qrd
