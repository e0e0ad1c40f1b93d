// The disk table's object, its files and how cursors open and close it.

#include <algorithm>

#include "qr4/core/base/QR4BlobBlocks.h"
#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4Transaction.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/storage/pages/QR4LockRetries.h"
#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "qr4/storage/tables/QR4DiskTableParts.h"

namespace qr4 {

// ---- The record manager's owner ---------------------------------------------------------------

TQR4FieldDefs& TQR4DiskTableData::TOwner::FieldDefs() const { return FTable.FFieldManager->FieldDefs(); }

uint8_t* TQR4DiskTableData::TOwner::BLOBValueBlock(uint32_t Handle) const { return TQR4BlobBlocks::Find(Handle); }

void TQR4DiskTableData::TOwner::ReleaseBLOBValueBlock(uint32_t Handle) { TQR4BlobBlocks::Remove(Handle); }

// ---- Construction ----------------------------------------------------------------------------

TQR4DiskTableData::TQR4DiskTableData(TQR4DiskDatabaseData* aDiskDatabaseData)
    : TQR4TableData(aDiskDatabaseData),
      FLockParams(aDiskDatabaseData->LockParams()),
      FRandomSearchRetryCount(aDiskDatabaseData->Options().RandomSearchRetryCount),
      LPageManager(aDiskDatabaseData->DiskPageManager()),
      LDiskDatabaseData(aDiskDatabaseData),
      FOwner(*this) {
    FExclusive = false;
    FIsTableOpened = false;
    FInMemory = false;
    FTemporary = false;
    // The two file objects live as long as this table object, while the managers are made by
    // LoadTableFiles and dropped by CloseTableFiles on each load and close.
    FTableMetadataFile = std::make_unique<TQR4TableMetadataFile>(LPageManager);
    FTableMostUpdatedFile = std::make_unique<TQR4TableMostUpdatedFile>(
        LPageManager, [this](uint32_t PageState) { return IsSynchronizationRequired(PageState); });
}

TQR4DiskTableData::~TQR4DiskTableData() {
    FOldPFSMapState.reset();
    FNewPFSMapState.reset();
    // The record manager refers to this object as its owner: it goes first.
    FRecordManager.reset();
    FTableMetadataFile.reset();
    FTableMostUpdatedFile.reset();
}

TQR4PageManager* TQR4DiskTableData::GetPageManager() { return LPageManager; }

// Takes two record sizes: the base class's one and the on-disk one from this class's
// GetRecordSize, so the field definitions must be loaded first. The old manager is destroyed
// before the new one is built, so two never exist at once; if the size cannot be had, the table is
// left with none.
void TQR4DiskTableData::CreateRecordManager(int32_t StorageParam) {
    ForgetViewMarks();
    FRecordManager.reset();
    FRecordManager = std::make_unique<TQR4DiskRecordManager>(StorageParam, TQR4TableData::GetRecordSize(),
                                                             GetRecordSize(), LPageManager, &FOwner);
}

// The disk record ends where its last field ends. With a last field at DiskOffset 40 and a
// DiskDataSize of 8, the record takes 48 bytes. This holds only while the last field in the list
// also lies last on disk, and after RecalcFieldOffsets has run on loaded definitions.
int32_t TQR4DiskTableData::GetRecordSize() {
    if (FFieldManager == nullptr || FFieldManager->FieldDefs().Count() == 0)
        RaiseQR4Error(10515, MsgNoFieldsSpecified);
    const TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    const TQR4FieldDef* last = fields.GetItem(fields.Count() - 1);
    return last->DiskOffset + last->DiskDataSize;
}

// ---- Lock helpers ------------------------------------------------------------------------------

bool TQR4DiskTableData::LockTable(int32_t aSessionID, TQR4LockType LockType) {
    TQR4TableLocksManager* locks = LDiskDatabaseData->TableLocksManager();
    if (locks == nullptr) return false;
    // A shared lock is first sought among the reads that the manager keeps, by the hint that
    // UnlockTable last stored. The acquire load pairs with the release store there, as threads
    // share the hint without another lock. A miss falls through to an ordinary lock request.
    if (LockType == ltS && locks->TakeKeptRead(FKeptReadHint.load(std::memory_order_acquire), aSessionID))
        return true;
    return locks->TryToLockTable(FTableName, aSessionID, LockType, nullptr);
}

bool TQR4DiskTableData::UnlockTable(int32_t aSessionID, TQR4LockType LockType) {
    TQR4TableLocksManager* locks = LDiskDatabaseData->TableLocksManager();
    if (locks == nullptr) return false;
    if (LockType != ltS) return locks->UnlockTable(FTableName, aSessionID, LockType, nullptr, false);
    // An S taken from the manager's keeping goes back to it; another may be kept now.
    if (locks->ReturnKeptRead(FKeptReadHint.load(std::memory_order_acquire), aSessionID)) return true;
    // The hint stays 0 unless the manager reports a kept read, and then the earlier stored hint is
    // left as it is.
    uint64_t hint = 0;
    const bool released = locks->UnlockTableForRead(FTableName, aSessionID, hint);
    if (hint != 0) FKeptReadHint.store(hint, std::memory_order_release);
    return released;
}

void TQR4DiskTableData::RaiseTableLock(int32_t Code, const char* Mode, int32_t SessionID, bool Unlock) const {
    RaiseQR4Error(Code, Unlock ? MsgCannotUnlockTable : MsgCannotLockTable,
                  {std::string(Mode), FTableName, SessionID});
}

void TQR4DiskTableData::RaiseRecordLock(int32_t Code, int32_t SessionID, const TQR4RecordID& RecordID,
                                        bool Unlock) const {
    RaiseQR4Error(Code, Unlock ? MsgCannotUnlockRecord : MsgCannotLockRecord,
                  {std::string("U"), FTableName, SessionID, RecordID.PageNo, int32_t{RecordID.PageItemNo}});
}

// Each attempt goes through a callback run under this table's lock parameters, whereas
// UnlockTableList makes one direct call.
bool TQR4DiskTableData::LockTableList(bool Exclusive) {
    return QR4DiskEngine::TryToLockMode(FLockParams, Exclusive,
                                        [this](bool Mode) { return LDiskDatabaseData->InternalLockTableList(Mode); });
}

bool TQR4DiskTableData::UnlockTableList(bool Exclusive) { return LDiskDatabaseData->InternalUnlockTableList(Exclusive); }

// Changes must be applied before the file buffers are flushed, or the flush would miss them.
void TQR4DiskTableData::ApplyAndFlush(int32_t SessionID) {
    LPageManager->ApplyChanges(SessionID, TQR4PageManager::aeFlush);
    LPageManager->FlushFileBuffers();
}

// ---- The table's files -------------------------------------------------------------------------

void TQR4DiskTableData::WriteMetadataFile(int32_t SessionID) {
    // The version is set before saving, so the field manager holds the database header's version
    // while it writes.
    FFieldManager->EngineVersion = LPageManager->DBHeader().Version;
    TQR4MemoryStream ms;
    // Fields come first and constraints second in one stream, with nothing put between them here.
    // ReadMetadataFile loads them in the same order, so the two methods must change together.
    FFieldManager->SaveToStream(ms);
    FConstraintManager->SaveToStream(ms);
    FTableMetadataFile->WriteFile(SessionID, FTableItem.TableMetaDataFilePageNo, ms);
}

void TQR4DiskTableData::ReadMetadataFile(int32_t SessionID) {
    TQR4MemoryStream ms;
    FTableMetadataFile->ReadFile(SessionID, FTableItem.TableMetaDataFilePageNo, ms);
    FFieldManager->EngineVersion = LPageManager->DBHeader().Version;
    FFieldManager->LoadFromStream(ms);
    TQR4FieldDefs& fields = FFieldManager->FieldDefs();
    // Offsets are recomputed right after loading, because GetRecordSize relies on them when the
    // record manager is made.
    fields.RecalcFieldOffsets();
    FConstraintManager->LoadFromStream(ms);
    // The flag starts from false on each read, so a table that has lost its last BLOB field no
    // longer counts as having one.
    FBLOBFieldsPresent = false;
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsBLOBFieldType(fields.GetItem(i)->BaseFieldType)) FBLOBFieldsPresent = true;
}

void TQR4DiskTableData::WriteMostUpdatedFile(int32_t SessionID) {
    FMostUpdatedMark.Known = false;
    TQR4MemoryStream ms;
    // Sequences precede index definitions, and ReadMostUpdatedFile depends on that order.
    SaveSequencesToStream(ms);
    FIndexManager->SaveToStream(ms);
    TQR4InternalDBFile& file = FTableMostUpdatedFile->Handle();
    const int64_t size = ms.Size();
    // The file buffer is cut or grown to exactly the stream's length, which must fit in 32 bits.
    // Saving leaves the stream at its end, so it is rewound before the bytes are copied into the
    // buffer.
    file.ResizeFileData(static_cast<int32_t>(size));
    ms.SetPosition(0);
    if (size > 0) ms.ReadBuffer(file.Buffer(), size);
    FTableMostUpdatedFile->WriteFile(SessionID);
}

void TQR4DiskTableData::ReadMostUpdatedFile(int32_t SessionID) {
    NoteRecordsChanged();
    FMostUpdatedMark.Known = false;
    FTableMostUpdatedFile->ReadFile(SessionID);
    const TQR4InternalDBFile& file = FTableMostUpdatedFile->Handle();
    TQR4MemoryStream ms;
    if (file.Size() > 0) ms.WriteBuffer(file.Buffer(), file.Size());
    ms.SetPosition(0);
    // Under the cursor list's lock: a cursor opening on another thread copies the
    // index definitions under it while this reload replaces them.
    LockCursorList();
    // While a table is being opened, OpenTable already holds the cursor list's lock when control
    // gets here, so that lock must be one the same thread can take again.
    try {
        LoadSequencesFromStream(ms);
        FIndexManager->LoadFromStream(ms);
        // A running transaction's roots are its own until it commits or rolls back.
        if (FActiveTransactionSessionID == -1) FollowLoadedIndexRoots();
    } catch (...) {
        UnlockCursorList();
        throw;
    }
    UnlockCursorList();
}

// Brings open indexes into line with the reloaded definitions, matching them by ObjectID. If an
// open index has root page 120 and the loaded definition says 135, its copy becomes 135 and its
// cache is cleared, as that was filled under the old root. With equal roots, or no loaded
// definition, the index and its cache stay untouched.
void TQR4DiskTableData::FollowLoadedIndexRoots() {
    // An open index object keeps its own copy of its definition: the root another
    // process made, or emptied, reaches it only from the definitions just loaded.
    for (const auto& index : FIndexManager->OpenIndexList()) {
        TQR4IndexDef* own = index->IndexDef();
        if (own == nullptr) continue;
        const auto* loaded =
            static_cast<const TQR4IndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(own->ObjectID));
        if (loaded == nullptr || loaded->RootPageNo == own->RootPageNo) continue;
        own->RootPageNo = loaded->RootPageNo;
        index->ClearIndexCache(-1);
    }
}

void TQR4DiskTableData::ReadTablePFSMapFile(int32_t SessionID) {
    NoteRecordsChanged();
    // What is known of the maps is dropped before the read starts, so a read that throws halfway
    // cannot leave old knowledge standing. WriteTablePFSMapFile does the same.
    FMapsMark.Known = false;
    FMapsHoldState = nullptr;
    DiskRecordManager()->ReadTablePFSMapFile(SessionID);
}

void TQR4DiskTableData::WriteTablePFSMapFile(int32_t SessionID) {
    FMapsMark.Known = false;
    FMapsHoldState = nullptr;
    DiskRecordManager()->WriteTablePFSMapFile(SessionID);
}

// Points the file objects at the page numbers now in FTableItem, so that item must be up to date
// before the call. A start page of -1 marks a most updated file that was not opened, and it is
// left alone.
void TQR4DiskTableData::ResetFileObjects() {
    ForgetViewMarks();
    if (FTableMostUpdatedFile->Handle().StartPageNo() != -1)
        FTableMostUpdatedFile->OpenFile(FTableItem.MostUpdatedTableMetadataFilePageNo, FExclusive);
    if (FRecordManager != nullptr)
        DiskRecordManager()->TablePageMapsManager().OpenTablePageMapsManager(FTableItem.PFSPageMapFilePageNo,
                                                                             FExclusive);
}

// Finds the highest ObjectID among fields, constraints, sequences and indexes and moves the
// database's id sequence on by it. With fields 1 to 5 and an index numbered 9, it passes 9. With
// no objects, largest stays -1 and the sequence is not touched.
void TQR4DiskTableData::AdvanceObjectIds() {
    int64_t largest = -1;
    const auto note = [&](const TQR4MetaObjectDefs& Defs) {
        for (int32_t i = 0; i < Defs.Count(); ++i) largest = std::max<int64_t>(largest, Defs.GetItem(i)->ObjectID);
    };
    if (FFieldManager != nullptr) note(FFieldManager->FieldDefs());
    if (FConstraintManager != nullptr) note(FConstraintManager->ConstraintDefs());
    if (FSequenceManager != nullptr) note(FSequenceManager->SequenceDefs());
    if (FIndexManager != nullptr) note(FIndexManager->IndexDefs());
    if (largest >= 0) FDatabaseData->AdvanceObjectIdSequence(largest);
}

void TQR4DiskTableData::OpenTableFiles(int32_t SessionID) {
    try {
        LoadTableFiles(SessionID);
    } catch (...) {
        // Half-made managers never stay behind a loaded flag.
        try {
            // An error from this cleanup is swallowed so that the caller gets the load error,
            // which the throw below passes on.
            CloseTableFiles(SessionID);
        } catch (...) {
        }
        throw;
    }
}

// The order matters: the sequence manager must exist before the field manager, which is given a
// pointer to it; the metadata must be read before the record manager is made, since record sizes
// come from the fields; and object ids are advanced once both files have filled the managers.
void TQR4DiskTableData::LoadTableFiles(int32_t SessionID) {
    ForgetViewMarks();
    // The flag goes up before anything is read, which is why OpenTableFiles has to undo a load
    // that fails.
    FIsTableOpened = true;
    FNumLocksForRead = 0;
    if (FConstraintManager == nullptr) FConstraintManager = QR4Own(new TQR4BaseConstraintManager(this));
    if (FSequenceManager == nullptr) CreateSequenceManager();
    if (FFieldManager == nullptr) FFieldManager = std::make_unique<TQR4BaseFieldManager>(this, FSequenceManager.get());
    FIndexManager.reset();
    FIndexManager = QR4Own(new TQR4BaseIndexManager(this));
    FTableMetadataFile->SetOwnerID(FTableItem.TableID);
    FTableMostUpdatedFile->Handle().SetOwnerID(FTableItem.TableID);
    ReadMetadataFile(SessionID);
    FTableMostUpdatedFile->OpenFile(FTableItem.MostUpdatedTableMetadataFilePageNo, FExclusive);
    ReadMostUpdatedFile(SessionID);
    AdvanceObjectIds();
    CreateRecordManager(FTableItem.PFSPageMapFilePageNo);
    // The page maps and record count are read here only for an exclusive table or a running
    // transaction. OpenTable sets FTransactionCount to 0 just before loading, so from there only
    // an exclusive open takes this branch.
    if (FExclusive || FTransactionCount > 0) {
        ReadTablePFSMapFile(SessionID);
        CheckEmptyMapsAgainstIndexes(SessionID);
        FCachedRecordCount = DiskRecordManager()->GetRecordCount();
        SavePFSMapState(SessionID);
    }
}

// Writes out the maps and the most updated file only if the closing session is the one whose
// transaction is active. A failed write is held until all managers are gone and then rethrown, so
// the table ends up closed either way.
void TQR4DiskTableData::CloseTableFiles(int32_t SessionID) {
    ForgetViewMarks();
    std::exception_ptr first;
    if (FActiveTransactionSessionID != -1 && SessionID == FActiveTransactionSessionID && FRecordManager != nullptr) {
        try {
            WriteMostUpdatedFile(SessionID);
            WriteTablePFSMapFile(SessionID);
            SavePFSMapState(SessionID);
        } catch (...) {
            first = std::current_exception();
        }
    }
    FOldPFSMapState.reset();
    FNewPFSMapState.reset();
    FMapsHoldState = nullptr;
    FCommitting.clear();
    // The record manager goes before the field manager, because its owner's FieldDefs reads
    // through FFieldManager.
    FRecordManager.reset();
    FSequenceManager.reset();
    FIndexManager.reset();
    FConstraintManager.reset();
    FFieldManager.reset();
    FIsTableOpened = false;
    if (first) std::rethrow_exception(first);
}

// ---- Opening and closing for cursors -----------------------------------------------------------

void TQR4DiskTableData::OpenTable(TQR4Cursor* Cursor) {
    NoteRecordsChanged();
    const int32_t S = CursorSessionID(Cursor);
    if (S < 0) RaiseQR4Error(10669, MsgInvalidSessionID, {S});
    TQR4TableListItem item;
    // The first cursor looks the table up in the table list and later loads the files; a second
    // one finds them loaded, skips the lookup and takes only its table lock. The answer is
    // provisional, since the cursor list's lock is not held yet, and it is settled again below.
    bool load = !FIsTableOpened;
    if (load) {
        if (!LockTableList(false)) RaiseQR4Error(10796, MsgErrorLockingTables, {LDiskDatabaseData->DatabaseName()});
        bool found = false;
        try {
            found = LDiskDatabaseData->GetTableItemIfExists(Cursor->TableName(), item);
        } catch (...) {
            UnlockTableList(false);
            throw;
        }
        if (!found) {
            UnlockTableList(false);
            RaiseQR4Error(10797, MsgTableNotInFile, {Cursor->TableName(), LDiskDatabaseData->DatabaseName()});
        }
        if (!UnlockTableList(false))
            RaiseQR4Error(10798, MsgErrorUnlockingTables, {LDiskDatabaseData->DatabaseName()});
    } else if (FExclusive) {
        RaiseQR4Error(10810, MsgAlreadyExclusive, {FTableName});
    }
    const bool exclusive = Cursor->FExclusive;
    // The table lock is taken under the cursor's table name: the table may not be
    // loaded yet.
    if (load) SetTableName(Cursor->TableName());
    if (exclusive) {
        if (!TryToLockTableX(S)) RaiseTableLock(10799, "X", S, false);
    } else if (!TryToLockTableIS(S)) {
        RaiseTableLock(10800, "IS", S, false);
    }
    // Used on each failure after the table lock is taken. The unlock results are ignored because
    // an error is already on its way to the caller.
    const auto releaseLock = [&] {
        if (exclusive)
            TryToUnlockTableX(S);
        else
            TryToUnlockTableIS(S);
    };
    TQR4BaseSession* session = Cursor->FSession;
    try {
        if (session != nullptr && session->InTransaction() && session->GetTransaction() != nullptr)
            session->GetTransaction()->OpenTableForRead(FTableName, exclusive);
    } catch (...) {
        releaseLock();
        throw;
    }
    LockCursorList();
    bool loadedHere = false;
    try {
        // Another thread may have loaded or closed the table's files meanwhile.
        if (FIsTableOpened) {
            load = false;
            if (FExclusive) RaiseQR4Error(10810, MsgAlreadyExclusive, {FTableName});
        } else if (!load) {
            // The files were loaded at the first check but have been closed since, so no list item
            // was looked up in this call. CloseTableFiles leaves FTableItem in place, and it
            // serves instead.
            load = true;
            item = FTableItem;
        }
        if (load) {
            FTableItem = item;
            // Table locks live in this process: the mark keeps a table that another
            // process has loaded from being had exclusively here, and the other way round.
            Unmark();
            if (!LPageManager->MarkTableOpen(FTableItem.LockFilePageNo, exclusive))
                RaiseTableLock(exclusive ? 10799 : 10800, exclusive ? "X" : "IS", S, false);
            // The marked page is remembered apart from FTableItem, so Unmark releases the very
            // page that was marked.
            FMarkedPageNo = FTableItem.LockFilePageNo;
            FExclusive = exclusive;
            SetTableName(Cursor->TableName());
            FTransactionCount = 0;
            FActiveTransactionSessionID = -1;
            // Set before the files are loaded, so a failure in the load, in starting the
            // transaction or in the base class's open closes them again.
            loadedHere = true;
            OpenTableFiles(S);
            // A table loaded in the middle of a session's transaction has to join it here.
            if (session != nullptr && session->InTransaction()) StartTransaction(S);
        }
        TQR4TableData::OpenTable(Cursor);
    } catch (...) {
        if (loadedHere) {
            try {
                CloseTableFiles(S);
            } catch (...) {
            }
            FExclusive = false;
        }
        // The mark stays if other cursors still have the table loaded, as it then belongs to their
        // open and not to this failed one.
        if (!FIsTableOpened) Unmark();
        UnlockCursorList();
        releaseLock();
        throw;
    }
    UnlockCursorList();
}

// Does nothing when no page is marked, so failure paths may call it without checking.
void TQR4DiskTableData::Unmark() noexcept {
    if (FMarkedPageNo < 0) return;
    LPageManager->UnmarkTableOpen(FMarkedPageNo);
    FMarkedPageNo = -1;
}

void TQR4DiskTableData::CloseTable(TQR4Cursor* Cursor) {
    if (!FIsTableOpened) return;
    // Both values are read from the cursor before the base class closes it, and are used after the
    // cursor list's lock is released.
    const bool skipUnlock = Cursor->DoNotUnlockTable();
    const int32_t S = CursorSessionID(Cursor);
    bool noneLeft = false;
    LockCursorList();
    try {
        // A cursor that is not in the list leaves quietly, so closing it twice does not release
        // the table lock twice.
        if (std::find(FCursorList.begin(), FCursorList.end(), Cursor) == FCursorList.end()) {
            UnlockCursorList();
            return;
        }
        TQR4TableData::CloseTable(Cursor);
        noneLeft = FCursorList.empty();
        if (noneLeft) {
            // The mark goes with the table's files, also when their close fails.
            try {
                CloseTableFiles(S);
            } catch (...) {
                Unmark();
                throw;
            }
            Unmark();
        }
    } catch (...) {
        UnlockCursorList();
        throw;
    }
    UnlockCursorList();
    // The session is checked only after the cursor and perhaps the files are closed, so a bad id
    // still lets the table go but raises before the table lock is touched.
    if (S < 0) RaiseQR4Error(10801, MsgInvalidSessionID, {S});
    if (!skipUnlock) {
        if (Cursor->FExclusive) {
            if (!TryToUnlockTableX(S)) RaiseTableLock(10802, "X", S, true);
        } else if (!TryToUnlockTableIS(S)) {
            RaiseTableLock(10803, "IS", S, true);
        }
    }
    // Once the last cursor has gone, read locks still counted are reported as an error, unless the
    // cursor asked for the table to stay locked.
    if (noneLeft && FNumLocksForRead > 0 && !skipUnlock) RaiseQR4Error(11246, MsgStillLockedForRead, {FNumLocksForRead});
    if (noneLeft) FExclusive = false;
}

}  // namespace qr4
