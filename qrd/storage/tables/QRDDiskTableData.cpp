// The disk table: construction, the table's files, loading and unloading its data,
// opening and closing for cursors, the lock file, record numbers and BLOB streams.

#include "qrd/storage/tables/QRDDiskTableData.h"

#include <algorithm>
#include <cstring>

#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDDatabaseNames.h"
#include "qrd/core/base/QRDLocalBLOBStream.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/crypto/streams/QRDBlobStream.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDDamage.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/storage/tables/QRDDiskDatabaseData.h"
#include "qrd/storage/tables/QRDDiskRecordManager.h"
#include "qrd/storage/tables/QRDDiskTableSupport.h"

namespace qrd {

using namespace disk_table_detail;

// ---- Life -----------------------------------------------------------------------

TQRDDiskTableData::TQRDDiskTableData(TQRDDiskDatabaseData* aDiskDatabaseData)
    : TQRDAdvancedTableData(aDiskDatabaseData),
      LPageManager(aDiskDatabaseData->DiskPageManager()),
      LDiskDatabaseData(aDiskDatabaseData) {
    FRandomSearchRetryCount = static_cast<int32_t>(aDiskDatabaseData->Options().RandomSearchRetryCount);
    // The value -1 means no session's transaction owns this table data. LoadTableData and
    // UnloadTableData exchange pages with the parent cache only in that state.
    FTransactionSessionID = -1;
    // Table locks go through the database file only when the header allows for sessions and the
    // file is not opened exclusively. The choice is made once, here, and FileServer reports it
    // from then on.
    const bool fileServer = LPageManager != nullptr && LPageManager->DBHeader().MaxSessionCount != 0 &&
                            !LPageManager->Exclusive();
    FLockManager = std::make_unique<TQRDTableLockManager>(this, fileServer);
}

TQRDDiskTableData::~TQRDDiskTableData() {
    // The lock manager releases its remaining locks through the lock file's
    // callbacks, so it goes while the lock file object still exists.
    FLockManager.reset();
    FTableMetaDataFile.reset();
    FTableMostUpdatedFile.reset();
    FTableLockFile.reset();
}

// Takes a use merely to give it back, so the test for an unused table lives in one method. The
// object may be deleted on return, so the caller must not touch it afterwards.
void TQRDDiskTableData::FreeIfNoSessionsConnected() {
    AddUse();
    ReleaseUseAndFreeIfUnused();
}

void TQRDDiskTableData::ReleaseUseAndFreeIfUnused() {
    if (Private()) {  // its maker frees it
        ReleaseUse();
        return;
    }
    // Decided and unlisted under the database data's write lock, under which every
    // look-up takes its hold: once unlisted, no session can find this table data.
    bool unused = false;
    LDiskDatabaseData->Lock(true);
    try {
        ReleaseUse();
        // An open table, a remaining use or a running transaction each keeps the object alive.
        // FTransactionSync is taken inside the database data's lock, and the count is read under
        // it.
        if (!FIsTableOpened && UseCount() == 0) {
            SyncScope transactionSync(FTransactionSync);
            unused = FTransactionCount == 0;
        }
        if (unused) LDiskDatabaseData->RemoveTableDataUnlocked(this);
    } catch (...) {
        LDiskDatabaseData->Unlock();
        throw;
    }
    LDiskDatabaseData->Unlock();
    // Must come last: the unlock above still reads LDiskDatabaseData, a member of this object.
    if (unused) delete this;
}

TQRDPageManager* TQRDDiskTableData::GetPageManager() { return LPageManager; }

// The cast rests on CreateRecordManager, which puts a disk record manager here. The result is null
// while no table is loaded, so callers that can run then test it.
TQRDDiskRecordManager* TQRDDiskTableData::DiskRecordManager() const {
    return static_cast<TQRDDiskRecordManager*>(FRecordManager.get());
}

bool TQRDDiskTableData::FileServer() const { return FLockManager != nullptr && FLockManager->FileServer(); }

std::u16string TQRDDiskTableData::DatabasePath() const {
    return platform::Utf8ToWide(
        DatabaseFilePath(LDiskDatabaseData->DatabaseName(), LDiskDatabaseData->DatabaseNameUnicode()));
}

void TQRDDiskTableData::RaiseTableListLock(int32_t Code, bool Unlocking) const {
    RaiseQRDError(Code, Unlocking ? MsgUnlockTables : MsgLockTables, {DatabasePath()});
}

// ---- State, sizes and the record manager ----------------------------------------

TQRDTableState TQRDDiskTableData::LoadTableState() {
    // Cleared before the read, so a load that throws leaves no remembered state behind that could
    // pass for current.
    FKnownState.Valid = false;
    const TQRDTableState state = LDiskDatabaseData->LoadTableState(FTableItem);
    RememberStoredState(state);
    return state;
}

void TQRDDiskTableData::SaveTableState() {
    FKnownState.Valid = false;
    LDiskDatabaseData->SaveTableState(FTableItem, FTableState);
    RememberStoredState(FTableState);
}

void TQRDDiskTableData::RememberStoredState(const TQRDTableState& State) noexcept {
    FKnownState.State = State;
    FKnownState.Address = FTableItem.TableStateAddress;
    FKnownState.Mark = FTableLockFile ? FTableLockFile->ReadLockMark() : 0;
    // A mark of 0, as when there is no lock file, gives no point to measure from. The state then
    // counts as unknown and StoredTableStateUnchanged answers false.
    FKnownState.Valid = FKnownState.Mark != 0;
    FKnownState.HeldSession = -1;
}

// Answers whether FTableState still matches the stored state without reading that state again.
// Three things must hold: the remembered copy equals FTableState, its address is still the
// table's, and the lock file confirms this session's read lock since the mark. False means only
// that this could not be shown.
bool TQRDDiskTableData::StoredTableStateUnchanged(int32_t SessionID) {
    const TQRDTableState& known = FKnownState.State;
    const bool same = FKnownState.Valid && FKnownState.Address == FTableItem.TableStateAddress &&
                      known.TableState == FTableState.TableState &&
                      known.TableMetaDataState == FTableState.TableMetaDataState &&
                      known.TableFailureFlags == FTableState.TableFailureFlags &&
                      known.LastTableOperation == FTableState.LastTableOperation &&
                      known.LastModificationDate == FTableState.LastModificationDate;
    if (!same || !FTableLockFile) return false;
    // The answer found last stands while the lock file's stamp has not moved; the
    // stamp is read before the question, so that a change meanwhile moves it.
    const uint64_t stamp = FTableLockFile->ReadLockStamp();
    // Saves the question to the lock file for the same session and stamp. A stamp of 0 is not
    // accepted as a match, so the question is then asked anew.
    if (stamp != 0 && FKnownState.HeldSession == SessionID && FKnownState.HeldStamp == stamp) return true;
    if (!FTableLockFile->ReadLockHeldSince(SessionID, FKnownState.Mark)) return false;
    // Only a positive answer is remembered; after a refusal the next call asks again.
    FKnownState.HeldSession = SessionID;
    FKnownState.HeldStamp = stamp;
    return true;
}

int32_t TQRDDiskTableData::GetRecordSize() {
    const TQRDFieldDefs* fields = FFieldManager != nullptr ? FFieldManager->FieldDefs() : nullptr;
    if (fields == nullptr || fields->Count() == 0) RaiseQRDError(10515, MsgNoFieldsSpecified);
    const TQRDFieldDef* last = fields->FieldDef(fields->Count() - 1);
    // The record ends where its last field ends: an offset of 20 and a size of 8 give 28 bytes.
    // This needs the disk offsets to be worked out first, with the last field laid out last.
    return last->DiskOffset + last->DiskDataSize;
}

namespace {

bool HasAutoincField(const TQRDFieldDefs& Fields) {
    for (int32_t i = 0; i < Fields.Count(); ++i)
        if (IsAutoincFieldType(Fields.FieldDef(i)->AdvancedFieldType)) return true;
    return false;
}

}  // namespace

// Needs the field definitions already loaded, since both record sizes come from them. The former
// manager is freed first, so if a size cannot be found the table is left with none.
void TQRDDiskTableData::CreateRecordManager() {
    NoteRecordsChanged();
    FRecordManager.reset();
    // The two qualified calls bypass virtual dispatch: the base's method gives the size of a
    // record in memory, this class's the size on disk.
    const int32_t memorySize = TQRDTableData::GetRecordSize();
    const int32_t diskSize = TQRDDiskTableData::GetRecordSize();
    FRecordManager = std::make_unique<TQRDDiskRecordManager>(memorySize, diskSize, this, FRandomSearchRetryCount);
    // Kept as a flag because each save of the most-updated data asks for it, and the fields need
    // not be scanned again.
    FHasAutoincFields = HasAutoincField(*FFieldManager->FieldDefs());
}

int32_t TQRDDiskTableData::CompareRecordID(const TQRDRecordID& RecordID1, const TQRDRecordID& RecordID2) {
    // Page first, then item within the page, so page 3 item 9 sorts before page 4 item 0.
    // Comparing instead of subtracting leaves no room for overflow.
    if (RecordID1.PageNo != RecordID2.PageNo) return RecordID1.PageNo > RecordID2.PageNo ? 1 : -1;
    if (RecordID1.PageItemNo != RecordID2.PageItemNo) return RecordID1.PageItemNo > RecordID2.PageItemNo ? 1 : -1;
    return 0;
}

void TQRDDiskTableData::LoadTableFromStream(TQRDCursor*, platform::TStream&) {
    RaiseQRDError(11668, MsgNotSupported);
}

void TQRDDiskTableData::SaveTableToStream(platform::TStream&, TQRDCompressionAlgorithm, uint8_t, int32_t, bool) {
    RaiseQRDError(11669, MsgNotSupported);
}

void TQRDDiskTableData::EmptyRecords(int32_t) { throw platform::EAbstractError("TQRDDiskTableData", "EmptyRecords"); }

// ---- The table's files ----------------------------------------------------------

void TQRDDiskTableData::CreateInternalFiles() {
    // Builds the two file objects without opening them; LoadTableData opens each at its page
    // number from the table item. Both work through this table's cache.
    const int32_t id = GetTableID();
    FTableMetaDataFile =
        std::make_unique<TQRDInternalDBFile>(LPageManager, QRDPageTypeTableMetaData, id, false, false, FCache.get());
    FTableMostUpdatedFile = std::make_unique<TQRDInternalDBFile>(LPageManager, QRDPageTypeTableMostUpdated, id, false,
                                                                 false, FCache.get());
}

void TQRDDiskTableData::FreeInternalFiles() {
    // A kept save refers to the file object freed just below, so it must be forgotten first. A
    // caller that still wants it stored has to write it beforehand, as CloseTable does.
    DropPendingMostUpdatedData();
    FTableMetaDataFile.reset();
    FTableMostUpdatedFile.reset();
    // The lock manager's callbacks point at the direct-access lock file: only
    // OpenTableLockFile replaces it.
    if (!FileServer()) FTableLockFile.reset();
}

void TQRDDiskTableData::LoadMetaData(int32_t SessionID) {
    // FTableState must be current, since its metadata state goes into the read. Fields, indexes
    // and constraints then lie one after another in a single stream with no seek between them, so
    // this order must stay the same as in SaveMetaData.
    FTableMetaDataFile->ReadFile(SessionID, dbstTableMetaData, FTableState.TableMetaDataState);
    TQRDMemoryStream& stream = *FTableMetaDataFile->DataStream();
    stream.SetPosition(0);
    FFieldManager->SetEngineVersion(LPageManager->DBHeader().Version);
    FFieldManager->FieldDefs()->TableName = FTableName;
    FFieldManager->LoadFromStream(stream);
    TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    // CreateRecordManager later takes its sizes from these offsets, so they are settled before the
    // metadata counts as loaded.
    fields->RecalcFieldOffsets();
    FIndexManager->LoadFromStream(stream);
    FConstraintManager->LoadFromStream(stream);
    // Reset first because the metadata can be loaded again into the same object.
    // ClearBLOBFieldInRecordBuffer returns early while it is false.
    FBLOBFieldsPresent = false;
    for (int32_t i = 0; i < fields->Count(); ++i)
        if (IsBLOBFieldType(fields->FieldDef(i)->BaseFieldType)) FBLOBFieldsPresent = true;
}

void TQRDDiskTableData::SaveMetaData(int32_t SessionID) {
    TQRDMemoryStream& stream = *FTableMetaDataFile->DataStream();
    // Emptied before writing, so that metadata shorter than the last leaves no old bytes at the
    // end.
    stream.SetSize(0);
    stream.SetPosition(0);
    FFieldManager->SetEngineVersion(LPageManager->DBHeader().Version);
    FFieldManager->SaveToStream(stream);
    FIndexManager->SaveToStream(stream);
    FConstraintManager->SaveToStream(stream);
    FTableMetaDataFile->WriteFile(SessionID, dbstTableMetaData, FTableState.TableState);
}

void TQRDDiskTableData::LoadMostUpdatedData(int32_t SessionID) {
    NoteRecordsChanged();
    // The writer's kept save goes to its pages before anything is read over it.
    WritePendingMostUpdatedData();
    // Nothing is kept outside the cache while the table's files are not open.
    if (FTableMostUpdatedFile == nullptr || FRecordManager == nullptr) {
        TQRDAdvancedTableData::LoadMostUpdatedData(SessionID);
        return;
    }
    FTableMostUpdatedFile->ReadFile(SessionID, dbstTableMostUpdatedData, FTableState.TableState);
    TQRDMemoryStream& stream = *FTableMostUpdatedFile->DataStream();
    stream.SetPosition(0);
    // The stream holds the sequences first and the page map straight after them, the order in
    // which StreamMostUpdatedData lays them out.
    LoadSequencesFromStream(stream);
    DiskRecordManager()->LoadTablePFSMapFromStream(stream);
    // The stored counts are the page maps' own: a disagreement is a damaged table.
    DiskRecordManager()->PageMaps()->CheckStoredCounts(SessionID);
    // Recorded only after the stored counts have been checked, so this call does not mark damaged
    // data as loaded.
    FMUDState = FTableState.TableState;
    FMUDLoaded = true;
}

namespace {

// The sequences' part of a table without autoincrement fields at the start of
// Stream: their count, 0, as SaveSequencesToStream writes it, laid into the block.
void PutNoSequencesAtStart(TQRDMemoryStream& Stream) {
    constexpr int64_t CountSize = 4;
    // Only grows the stream: a longer former content keeps its block, and the caller cuts off the
    // surplus after the page map is written.
    if (Stream.StreamSize() < CountSize) Stream.SetSize(CountSize);
    std::memset(Stream.Buffer(), 0, CountSize);
    Stream.SetPosition(CountSize);
}

}  // namespace

void TQRDDiskTableData::StreamMostUpdatedData(TQRDMemoryStream& Stream) {
    // Written over the former content and cut after it: the stream keeps its block
    // from one save to the next.
    // Every insert saves this; a table's sequences change with every autoincrement
    // value taken, and a table without such fields has none to write but their count.
    if (FHasAutoincFields) {
        Stream.SetPosition(0);
        SaveSequencesToStream(Stream);
    } else {
        PutNoSequencesAtStart(Stream);
    }
    DiskRecordManager()->SaveTablePFSMapToMemory(Stream);
    // If the former save took 900 bytes and this one ends at position 850, the last 50 are dropped
    // here. The page map must therefore leave the position at its own end.
    Stream.SetSize(Stream.Position());
}

void TQRDDiskTableData::SaveMostUpdatedData(int32_t SessionID) {
    if (FTableMostUpdatedFile == nullptr || FRecordManager == nullptr) return;
    // A kept save's bytes lie in the same data stream that is filled next, so they must reach
    // their pages before being overwritten.
    WritePendingMostUpdatedData();
    StreamMostUpdatedData(*FTableMostUpdatedFile->DataStream());
    FTableMostUpdatedFile->WriteFile(SessionID, dbstTableMostUpdatedData, FTableState.TableState);
}

// The short way for a table without autoincrement fields. False means nothing was touched and the
// caller must take the general way; true means the save now waits in the data stream.
bool TQRDDiskTableData::KeepSaveWithoutSequences(int32_t SessionID) {
    if (FHasAutoincFields) return false;
    // The sequences' count (0) and the page map: their size is known before they are
    // laid out, so a save whose write waits goes straight over the kept one.
    const TQRDTablePageMapsManager& maps = *DiskRecordManager()->PageMaps();
    constexpr int64_t CountSize = 4;
    // A page map of 300 bytes makes a save of 304, the first four being the sequences' count.
    const int64_t size = CountSize + maps.FileSize();
    // Asked before the stream is altered, so a refusal leaves an earlier kept save whole for the
    // caller to write.
    if (!FTableMostUpdatedFile->WriteKeepsPages(size)) return false;
    TQRDMemoryStream& stream = *FTableMostUpdatedFile->DataStream();
    stream.SetSize(size);
    std::memset(stream.Buffer(), 0, CountSize);
    maps.SaveFileToBytes(stream.Buffer() + CountSize);
    KeepPendingMostUpdatedData(SessionID);
    return true;
}

// Puts off the write while the file's pages stay the same. Each later save replaces the kept one,
// so a hundred such saves in a row end in one WriteFile, made when WritePendingMostUpdatedData
// runs.
void TQRDDiskTableData::SaveMostUpdatedDataInTransaction(int32_t SessionID) {
    if (FTableMostUpdatedFile == nullptr || FRecordManager == nullptr) return;
    if (KeepSaveWithoutSequences(SessionID)) return;
    // Made aside first: a kept save stays whole until this one has taken its place.
    StreamMostUpdatedData(FMUDScratch);
    const int64_t size = FMUDScratch.StreamSize();
    const bool keepsPages = FTableMostUpdatedFile->WriteKeepsPages(size);
    // A write that adds or frees pages is made now, after the kept one.
    if (!keepsPages) WritePendingMostUpdatedData();
    // Any kept save has either been written by now or is replaced by this copy, whose write waits
    // in its place.
    TQRDMemoryStream& stream = *FTableMostUpdatedFile->DataStream();
    stream.SetSize(size);
    // The test keeps memcpy away from a buffer that may be null when the size is 0.
    if (size > 0) std::memcpy(stream.Buffer(), FMUDScratch.Buffer(), static_cast<size_t>(size));
    if (keepsPages) {
        KeepPendingMostUpdatedData(SessionID);
        return;
    }
    FTableMostUpdatedFile->WriteFile(SessionID, dbstTableMostUpdatedData, FTableState.TableState);
}

void TQRDDiskTableData::KeepPendingMostUpdatedData(int32_t SessionID) {
    std::lock_guard<std::mutex> hold(FPendingMUDLock);
    // Only the session and the state number are noted, as the bytes already lie in the file's data
    // stream. The state is copied because FTableState may move on before the write is made.
    FPendingMUDWrite = {true, SessionID, FTableState.TableState};
}

void TQRDDiskTableData::WritePendingMostUpdatedData() {
    std::lock_guard<std::mutex> hold(FPendingMUDLock);
    if (!FPendingMUDWrite.Pending) return;
    FTableMostUpdatedFile->WriteFile(FPendingMUDWrite.SessionID, dbstTableMostUpdatedData, FPendingMUDWrite.State);
    // Cleared only after the write returns: if WriteFile throws, the save stays pending and can be
    // tried again.
    FPendingMUDWrite.Pending = false;
}

void TQRDDiskTableData::DropPendingMostUpdatedData() noexcept {
    std::lock_guard<std::mutex> hold(FPendingMUDLock);
    FPendingMUDWrite.Pending = false;
}

void TQRDDiskTableData::LoadTableData(int32_t SessionID) {
    FCache->SetTableID(GetTableID());
    // Pages come over from the parent cache only outside a transaction. UnloadTableData hands them
    // back under the same condition.
    if (FTransactionSessionID == -1) FCache->ImportPagesFromParent();
    try {
        // These three managers are kept when they already exist, while the index manager is made
        // anew for each load.
        if (FConstraintManager == nullptr) CreateConstraintManager(nullptr);
        if (FSequenceManager == nullptr) CreateSequenceManager();
        if (FFieldManager == nullptr) CreateFieldManager(nullptr);
        CreateIndexManager(nullptr);
        CreateInternalFiles();
        // The state is needed before the metadata, because LoadMetaData passes the metadata state
        // number to its read.
        FTableState = LoadTableState();
        FTableMetaDataFile->OpenFile(FTableItem.MetaDataFilePageNo);
        LoadMetaData(SessionID);
        CreateRecordManager();
        FTableMostUpdatedFile->OpenFile(FTableItem.MostUpdatedDataFilePageNo);
        // Read a second time so that the most-updated data is loaded under the state as it is now,
        // which may have moved while the metadata was being read.
        FTableState = LoadTableState();
        LoadMostUpdatedData(SessionID);
    } catch (...) {
        // Frees whatever managers were made and leaves the table marked as not open, so the next
        // OpenTable starts the load afresh.
        UnloadTableData();
        throw;
    }
    FMUDLoaded = true;
    FMUDState = FTableState.TableState;
    // True only when the loading session is the one in a transaction. Without a transaction the
    // right side is -1, which OpenTable does not accept as a session number.
    FTransactionMUD = SessionID == FTransactionSessionID;
    FIsTableOpened = true;
}

void TQRDDiskTableData::FreeManagers() noexcept {
    FRecordManager.reset();
    FIndexManager.reset();
    FConstraintManager.reset();
    FFieldManager.reset();
    FSequenceManager.reset();
}

void TQRDDiskTableData::UnloadTableData() noexcept {
    FreeManagers();
    FMUDLoaded = false;
    FIsTableOpened = false;
    // During a transaction the pages stay in this table's own cache and are not shown to the
    // parent.
    if (FTransactionSessionID != -1 || FCache == nullptr) return;
    try {
        // A failure here is swallowed: the method is noexcept and also runs while another
        // exception is being handled, which must stay the one reported.
        FCache->ExportPagesToParent();
    } catch (...) {
    }
}

// ---- The lock file --------------------------------------------------------------

std::unique_ptr<TQRDTableLockFile> TQRDDiskTableData::NewCacheLockFile() {
    // Differs from the file OpenTableLockFile makes in working through this table's cache. The
    // caller owns it, and FTableLockFile is not touched.
    return std::make_unique<TQRDTableLockFile>(LPageManager, FCache.get(), GetTableID(), MaxWaitLockTime(),
                                               LDiskDatabaseData->ActiveSessionsFile());
}

void TQRDDiskTableData::OpenTableLockFile() {
    if (!FileServer()) return;
    auto file = std::make_unique<TQRDTableLockFile>(LPageManager, nullptr, GetTableID(), MaxWaitLockTime(),
                                                    LDiskDatabaseData->ActiveSessionsFile());
    // Opened before any callback is moved. If this throws, the former lock file and its callbacks
    // are still in place and in use.
    file->OpenFile(FTableItem.LockFilePageNo);
    file->KeepReadLocks();
    // The callbacks move to the new object before the old one goes.
    TQRDTableLockFile* target = file.get();
    FLockManager->SetLockTableInFileServer([target](PQRDSessionLockInfo Info) { return target->LockTable(Info); });
    FLockManager->SetUnlockTableInFileServer(
        [target](PQRDSessionLockInfo Info) { return target->UnlockTable(Info); });
    FLockManager->SetClearWaitLevelInFileServer(
        [target](PQRDSessionLockInfo Info) { target->ClearWaitLevel(Info); });
    FLockManager->SetReadLockKeeper(target);
    FTableLockFile = std::move(file);
    // Lets OpenTable notice that the table item now names another page and open the lock file
    // anew.
    FLockFileOpenedAt = FTableItem.LockFilePageNo;
}

// ---- Opening and closing --------------------------------------------------------

void TQRDDiskTableData::OpenTable(TQRDCursor* Cursor) {
    // Locks nest in a fixed order: the table data's lock, the table lock in X or IS mode, then the
    // cursor list. The handlers below release them the other way round.
    Lock(true);
    try {
        const int32_t sessionID = SessionIDOf(Cursor);
        if (sessionID < 0) RaiseQRDError(10669, MsgInvalidSessionID, {sessionID});
        if (!FIsTableOpened) {
            // Objects left from an earlier load are dropped and the table item is looked up again,
            // since its page numbers may have changed while the table was closed.
            FreeInternalFiles();
            WithTableList(false, 10796, 10798, [&](TQRDTableListFile& List) {
                std::u16string comment;
                if (!List.GetTableItemIfExists(GetNameCRC(FTableName, true), FTableName, FTableItem, comment))
                    RaiseQRDError(10797, MsgTableNotInFile, {FTableName, DatabasePath()});
                FComment = comment;
            });
            SetTableName(Cursor->TableName());
        } else if (CheckCannotOpenExclusive(Cursor)) {
            RaiseQRDError(10810, MsgAlreadyExclusive, {FTableName});
        }
        // Must come before the first table lock, because in file-server mode the lock manager's
        // callbacks lead into this file.
        if (FileServer() && (FTableLockFile == nullptr || FLockFileOpenedAt != FTableItem.LockFilePageNo))
            OpenTableLockFile();
        const bool exclusive = Cursor->Exclusive();
        if (exclusive) {
            if (!TryToLockTableX(sessionID)) RaiseQRDError(10799, MsgCannotLockTable, {u"X", FTableName, sessionID});
            FExclusive = true;
        } else if (!TryToLockTableIS(sessionID)) {
            RaiseQRDError(10800, MsgCannotLockTable, {u"IS", FTableName, sessionID});
        }
        LockCursorList(true);
        try {
            if (!FIsTableOpened) {
                // Set before the load, so that LoadTableData already sees the mode in which the
                // table is being opened.
                FExclusive = exclusive;
                LoadTableData(sessionID);
            }
            TQRDAdvancedTableData::OpenTable(Cursor);
        } catch (...) {
            UnlockCursorList();
            try {
                // Gives back the table lock taken above. An error in doing so is swallowed so that
                // the first failure is the one the caller gets.
                if (exclusive)
                    TryToUnlockTableX(sessionID);
                else
                    TryToUnlockTableIS(sessionID);
            } catch (...) {
            }
            // Other cursors may still have the table open, so the flag is cleared only when none
            // is listed.
            if (FCursorList.empty()) FExclusive = false;
            throw;
        }
        UnlockCursorList();
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void TQRDDiskTableData::CloseTable(TQRDCursor* Cursor) {
    if (!FIsTableOpened) return;
    // Held from before the cursor leaves the list until its table lock is given
    // back: another session's close, perhaps the last one then, cannot free this
    // table data meanwhile. The caller's FreeIfNoSessionsConnected comes after.
    AddUse();
    // Releases the use on every way out, including a throw. It calls plain ReleaseUse, which
    // leaves the decision to free the object to the caller's later step.
    struct TUseRelease {
        TQRDTableData& Table;
        ~TUseRelease() { Table.ReleaseUse(); }
    } release{*this};
    LockCursorList(true);
    bool listed = false;
    try {
        listed = std::find(FCursorList.begin(), FCursorList.end(), Cursor) != FCursorList.end();
        if (listed) {
            TQRDAdvancedTableData::CloseTable(Cursor);
            if (FCursorList.empty()) {
                // The kept save must be written while its file and data are in place, and before
                // UnloadTableData exports the cached pages. If the write throws, the table stays
                // loaded.
                WritePendingMostUpdatedData();
                UnloadTableData();
            }
        }
    } catch (...) {
        UnlockCursorList();
        throw;
    }
    UnlockCursorList();
    // A cursor that was not in the list has no table lock to give back here, so a second close of
    // the same cursor does not unlock twice.
    if (!listed) return;
    const int32_t sessionID = SessionIDOf(Cursor);
    if (sessionID < 0) RaiseQRDError(10801, MsgInvalidSessionID, {sessionID});
    if (Cursor->DoNotUnlockTable()) return;
    if (Cursor->Exclusive())
        TryToUnlockTableX(sessionID);
    else
        TryToUnlockTableIS(sessionID);
}

// ---- Record numbers -------------------------------------------------------------

int32_t TQRDDiskTableData::BitmapRecNoBits() const {
    const TQRDDiskRecordManager* records = DiskRecordManager();
    // With no record manager, or with large rows, one bit is set aside for the item number.
    if (records == nullptr || records->LargeRows()) return 1;
    const auto perPage = static_cast<uint32_t>(records->RecordsPerPage()) & 0xFFFFu;
    int32_t bits = 0;
    // Ends with the position of the highest set bit: 50 records per page (binary 110010) need 6
    // bits and 64 need 7. Item numbers below the page's record count therefore fit, and a count of
    // 0 is raised to one bit at the end.
    for (int32_t b = 0; b < 16; ++b)
        if ((perPage >> b & 1u) != 0) bits = b + 1;
    return std::max(bits, 1);
}

int64_t TQRDDiskTableData::GetBitmapRecNoByRecordID(const TQRDRecordID& RecordID) {
    const int32_t bits = BitmapRecNoBits();
    const int64_t mask = (int64_t{1} << bits) - 1;
    // With 6 bits, page 10 and item 5 give 10 * 64 + 5 = 645. Multiplying instead of shifting
    // keeps a negative page number well defined.
    return static_cast<int64_t>(RecordID.PageNo) * (int64_t{1} << bits) + (RecordID.PageItemNo & mask);
}

TQRDRecordID TQRDDiskTableData::GetRecordIDByBitmapRecNo(int64_t RecordNo) {
    const int32_t bits = BitmapRecNoBits();
    const int64_t mask = (int64_t{1} << bits) - 1;
    TQRDRecordID id;
    // Undoes the packing: 645 shifted right by 6 is page 10, and 645 & 63 is item 5. Both
    // directions must use the same bit count, so a number is meaningful only with the records per
    // page it was made under.
    id.PageNo = static_cast<int32_t>(RecordNo >> bits);
    id.PageItemNo = static_cast<uint16_t>(RecordNo & mask);
    return id;
}

void TQRDDiskTableData::InternalSetRecNo(TQRDCursor* Cursor, int64_t RecNo) {
    TQRDDiskRecordManager* records = DiskRecordManager();
    if (records == nullptr) RaiseQRDError(10566, MsgNilPointer);
    const TQRDRecordID id = records->GetRecordIDByRecNo(RecNo, SessionIDOf(Cursor));
    // A page number of -1 means no record has that number. The error is raised before the cursor
    // is touched, so it stays on its current record.
    if (id.PageNo == -1) RaiseQRDError(10580, MsgCannotSetRecNo, {RecNo, FTableName});
    Cursor->CurrentRecordID = id;
}

int64_t TQRDDiskTableData::InternalGetRecNo(TQRDCursor* Cursor) {
    TQRDDiskRecordManager* records = DiskRecordManager();
    if (records == nullptr) RaiseQRDError(10567, MsgNilPointer);
    return records->GetRecNoByRecordID(Cursor->CurrentRecordID, SessionIDOf(Cursor));
}

// ---- BLOB values ----------------------------------------------------------------

std::unique_ptr<TQRDStream> TQRDDiskTableData::InternalCreateBlobStream(TQRDCursor* Cursor, bool ToInsert,
                                                                        int32_t FieldNo, TQRDBLOBOpenMode OpenMode) {
    const TQRDFieldDef* def = FFieldManager->FieldDefs()->FieldDef(FieldNo);
    const uint8_t* buffer = Cursor->CurrentRecordBuffer();
    // A value in memory, or a new one, is the base's.
    if (OpenMode == bomWrite || buffer == nullptr || FieldIsNull(buffer, FieldNo) || IsBLOBModified(buffer, def))
        return TQRDAdvancedTableData::InternalCreateBlobStream(Cursor, ToInsert, FieldNo, OpenMode);
    if (def->BLOBBlockSize == 0) RaiseQRDError(10628, MsgStreamBlockSize);
    TQRDBLOBDescriptor descriptor;
    descriptor.BlockSize = def->BLOBBlockSize;
    descriptor.CompressionAlgorithm = def->BLOBCompressionAlgorithm;
    descriptor.CompressionMode = def->BLOBCompressionMode;
    descriptor.StartPosition = 0;
    auto data = std::make_unique<TQRDTemporaryStream>();
    TQRDBaseSession* session = Cursor->Session();
    // The table lock is taken outside the data lock, and both are held only while the item's bytes
    // are copied out. Checking and decoding work afterwards on the private copy.
    LockTable(false, session, 10629, false);
    std::vector<uint8_t> bytes;
    try {
        Lock(true);
        try {
            // The slot of an unmodified value holds the record id of its data item, not the value
            // itself. Modified values were sent to the base above, so reading an id here is valid.
            const TQRDRecordID id = ReadQRDRecordID(buffer + def->MemoryOffset);
            int64_t size = 0;
            TQRDDataItemHeader header;
            DiskRecordManager()->ReadDataItem(SessionIDOf(Cursor), id, size, bytes, header, false);
            if (size <= 0) RaiseQRDError(10631, MsgNilPointer);
            descriptor.NumBlocks = header.NumBlocks;
            descriptor.UncompressedSize = header.UncompressedSize;
            WriteBufferToStream(bytes.data(), static_cast<int32_t>(size), *data, 10631);
            data->SetPosition(0);
        } catch (...) {
            Unlock();
            throw;
        }
        Unlock();
    } catch (...) {
        // The working buffer is overwritten with zeros on this path and on the successful one, so
        // the value's bytes do not linger in freed memory.
        std::fill(bytes.begin(), bytes.end(), uint8_t{0});
        UnlockTable(false, session, false);
        throw;
    }
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    UnlockTable(false, session, false);
    auto value = std::make_unique<TQRDCompressedBLOBStream>(*data, descriptor, false, false);
    // The blocks' sizes add up to the size the item stores, and an uncompressed value
    // is all of the item's bytes: anything else is a damaged item, never a shorter value.
    if (value->Size() != descriptor.UncompressedSize ||
        (descriptor.CompressionAlgorithm == qcaNone && data->Size() != descriptor.UncompressedSize))
        RaiseTableDamaged(QRDErrDamagedBLOB, FTableName,
                          "the BLOB of field '" + platform::WideToUtf8(def->Name()) + "' holds " +
                              std::to_string(value->Size()) + " bytes instead of the " +
                              std::to_string(descriptor.UncompressedSize) + " its data item stores");
    // The decoding stream reads from the temporary stream by reference, so both are handed over
    // together and the data lives as long as its reader.
    return std::make_unique<TQRDLocalBLOBStream>(std::move(value), Cursor, OpenMode, FieldNo, std::move(data));
}

void TQRDDiskTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
    if (!FBLOBFieldsPresent || FieldIsNull(RecordBuffer, FieldNo)) return;
    const TQRDFieldDef* def = FFieldManager->FieldDefs()->FieldDef(FieldNo);
    // A stored value's slot holds its item's record id; only a modified one has a block.
    if (IsBLOBModified(RecordBuffer, def)) {
        // Remove answers false when the table knows no such handle, and that is raised as an
        // error. For a stored value nothing is freed here: the item stays on disk and only the
        // null flag changes.
        if (!TQRDBLOBValueTable::Remove(ReadBLOBSlotHandle(RecordBuffer, *def))) RaiseQRDError(10118, MsgNilPointer);
        // Zeroed after the removal, so the slot cannot lead to a block that no longer exists.
        WriteBLOBSlotHandle(RecordBuffer, *def, 0);
    }
    SetFieldIsNull(RecordBuffer, FieldNo, true);
}

}  // namespace qrd
