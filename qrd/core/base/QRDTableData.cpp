/*
 * Builds and tears down the object that all cursors of one table share, keeps its state counters
 * and its name, and forwards page work to the table's cache. A change is counted in the in-memory
 * table state, while pages go through the table cache, which exists only if construction found a
 * page manager. Three locks divide the shared state: "Main" and "CursorList", which callers take
 * and release themselves, and a mutex for the name, taken here. Most virtual operations defined
 * here are empty or return a fixed value, so a storage kind overrides just what it needs.
 * Destruction starts by leaving the database data's list and only then frees the parts.
 */
#include "qrd/core/base/QRDTableData.h"

#include "platform/text/CaseMap.h"
#include "platform/text/DateTime.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/base/QRDDatabaseNames.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

void SetTableFailureFlag(TQRDTableState& TableState, bool Failed, bool DoNotChange) {
    if (DoNotChange) return;
    // Only bit 0 changes: flags 0x0006 become 0x0007 on failure, and 0x0007 goes back to 0x0006 on
    // success. The cast narrows the wider result of the bit operation to 16 bits again.
    if (Failed)
        TableState.TableFailureFlags = static_cast<uint16_t>(TableState.TableFailureFlags | 1u);
    else
        TableState.TableFailureFlags = static_cast<uint16_t>(TableState.TableFailureFlags & ~1u);
}

TQRDTableData::TQRDTableData(TQRDDatabaseData* aDatabaseData)
    : FThreadSync(std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, this, "Main")),
      FDatabaseData(aDatabaseData),
      FCursorListThreadSync(std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, this, "CursorList")) {
    FTableState.LastModificationDate = FileStampTime();
    TQRDPageManager* pageManager = aDatabaseData != nullptr ? aDatabaseData->PageManager() : nullptr;
    // Without database data or a page manager FCache stays null. The page wrappers, ApplyChanges
    // and CancelChanges use it untested, so they may be called only on a table data built with a
    // page manager.
    if (pageManager != nullptr) FCache = std::make_unique<TQRDTableCache>(pageManager, pageManager->Cache());
}

namespace {

// Takes Table off Database's list. A table data still listed after its destruction would
// be used after free, so a time-out of the lock is waited out.
void UnlistTableData(TQRDDatabaseData& Database, TQRDTableData* Table, bool Unlocked) noexcept {
    // The caller already holds the database data's lock here, so the entry is removed without
    // taking it again.
    if (Unlocked) {
        Database.RemoveTableDataUnlocked(Table);
        return;
    }
    // Only a successful removal ends the loop. Every exception is swallowed, because one that left
    // this noexcept function would end the process.
    for (;;) {
        try {
            Database.RemoveTableData(Table);
            return;
        } catch (...) {
        }
    }
}

}  // namespace

TQRDTableData::~TQRDTableData() {
    // Unlisted first: the other sessions reach a listed table data (its name, its cursor
    // list and that list's lock) under the database data's lock, so none of them may find
    // it while its parts go.
    if (FDatabaseData != nullptr) UnlistTableData(*FDatabaseData, this, FDoNotLockDatabaseData);
    // The caches and managers go before the locks and the table cache, so those still exist while
    // the destructors of the former run. This explicit order differs from the reverse declaration
    // order the members would otherwise follow.
    FRecordBufferCache.reset();
    FFindRecordCache.reset();
    FIndexManager.reset();
    FFieldManager.reset();
    FConstraintManager.reset();
    FRecordManager.reset();
    FSequenceManager.reset();
    // Drops the pointers only; the cursors belong to others.
    FCursorList.clear();
    FThreadSync.reset();
    FCursorListThreadSync.reset();
    FCache.reset();
}

// ---- Base behaviours of the virtual operations ----

int32_t TQRDTableData::GetTableID() { return -1; }
TQRDTableState TQRDTableData::LoadTableState() { return FTableState; }
void TQRDTableData::SaveTableState() {}
TQRDLastTableOperation TQRDTableData::GetLastTableOperation() { return FTableState.LastTableOperation; }

void TQRDTableData::IncTableState(TQRDLastTableOperation Operation) {
    // The counter wraps, so two states can be compared for equality but not for which is newer. No
    // lock is taken here, and FTableState is a plain struct, so callers must serialise the
    // changes.
    FTableState.TableState = FTableState.TableState == 0xFFFFFFFFu ? 0 : FTableState.TableState + 1;
    FTableState.LastTableOperation = Operation;
    FTableState.LastModificationDate = FileStampTime();
}

void TQRDTableData::IncTableMetaDataState(TQRDLastTableOperation Operation) {
    // This counter has only 8 bits: 0xFE goes to 0xFF, then to 0, and after 256 changes it shows
    // the same value again.
    FTableState.TableMetaDataState =
        FTableState.TableMetaDataState == 0xFF ? 0 : static_cast<uint8_t>(FTableState.TableMetaDataState + 1);
    FTableState.LastModificationDate = FileStampTime();
    FTableState.LastTableOperation = Operation;
}

void TQRDTableData::Lock(bool WriteMode) { FThreadSync->Lock(WriteMode); }
void TQRDTableData::Unlock() { FThreadSync->Unlock(); }
void TQRDTableData::SaveMetaData(int32_t) {}
void TQRDTableData::FreeIfNoSessionsConnected() {}
void TQRDTableData::LockTable(bool, TQRDBaseSession*, int32_t, bool) {}
void TQRDTableData::UnlockTable(bool, TQRDBaseSession*, bool) {}
void TQRDTableData::EditRecord(TQRDCursor*) {}
int64_t TQRDTableData::LastAutoincValue(int32_t, TQRDBaseSession*) { return 0; }
void TQRDTableData::SetLastAutoincValue(int64_t, int32_t, TQRDCursor*) {}

void TQRDTableData::ApplyChanges(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) {
    FCache->ApplyChanges(State1, StateType2, State2);
}

// ---- Routines ----

void TQRDTableData::SetTableName(const std::u16string& Value) {
    // Computed before the lock is taken, which keeps the time under the name's mutex short.
    const uint32_t crc = GetNameCRC(Value, true);
    std::lock_guard<std::mutex> hold(FNameLock);
    if (FTableName == Value && FTableNameCRC.load(std::memory_order_relaxed) == crc) return;
    FTableName = Value;
    // The release store pairs with the acquire load in TableNameCRC(), which reads the checksum
    // without the mutex. Under the mutex a relaxed load is enough, since writers hold it too.
    FTableNameCRC.store(crc, std::memory_order_release);
}

bool TQRDTableData::HasName(uint32_t Crc, const std::u16string& UpperName) const {
    std::lock_guard<std::mutex> hold(FNameLock);
    // The cheap checksum test comes first, so the name is upper-cased only on a match; the full
    // comparison then rules out different names with equal checksums. UpperName must arrive
    // already upper-cased.
    return FTableNameCRC.load(std::memory_order_relaxed) == Crc && platform::UpperCaseWide(FTableName) == UpperName;
}

uint32_t TQRDTableData::GenerateTableState() { return static_cast<uint32_t>(GenerateRandomID()); }

uint8_t TQRDTableData::GenerateMetaDataState() {
    const auto r1 = static_cast<uint32_t>(GenerateRandomID());
    const auto r2 = static_cast<uint32_t>(GenerateRandomID());
    // The mask keeps the shift within 0 to 31, as shifting a 32-bit value by 32 or more is
    // undefined. With r1 = 0x12345678 and r2 = 40 the shift is 8, giving 0x123456, and the low
    // byte 0x56 is returned.
    return static_cast<uint8_t>((r1 >> (r2 & 31u)) & 0xFFu);
}

void TQRDTableData::SetTableFailureFlag(bool Failed, bool DoNotChange) {
    // The qualification is needed: inside the class the member of the same name hides the free
    // function.
    qrd::SetTableFailureFlag(FTableState, Failed, DoNotChange);
}

void TQRDTableData::LockCursorList(bool WriteMode) { FCursorListThreadSync->Lock(WriteMode); }
void TQRDTableData::UnlockCursorList() { FCursorListThreadSync->Unlock(); }

// ---- Page wrappers: the table cache, present whenever the database data has a page manager ----

TQRDPage* TQRDTableData::AddPage(int32_t SessionID, TQRDDBStateType StateType, uint32_t State, bool DoNotUse) {
    return FCache->AddPage(SessionID, StateType, State, DoNotUse);
}

void TQRDTableData::RemovePage(int32_t SessionID, int32_t pageNo, TQRDDBStateType StateType, uint32_t State) {
    FCache->RemovePage(SessionID, pageNo, StateType, State);
}

void TQRDTableData::AddPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder, int32_t SessionID,
                             TQRDDBStateType StateType, uint32_t State, bool DoNotUse) {
    FCache->AddPages(Pages, NumPagesToAdd, ConsecutiveOrder, SessionID, StateType, State, DoNotUse);
}

void TQRDTableData::RemovePages(TQRDPageArray& Pages, int32_t SessionID, TQRDDBStateType StateType, uint32_t State,
                                uint32_t NumPagesFromEnd) {
    FCache->RemovePages(Pages, SessionID, StateType, State, NumPagesFromEnd);
}

TQRDPage* TQRDTableData::GetPage(int32_t SessionID, int32_t pageNo, TQRDDBStateType StateType, uint32_t State,
                                 bool ReadPage, bool UpdatePage, bool MakeCopy) {
    return FCache->GetPage(SessionID, pageNo, StateType, State, ReadPage, UpdatePage, MakeCopy);
}

void TQRDTableData::PutPage(TQRDPage* Page) { FCache->PutPage(Page); }

bool TQRDTableData::ReadSharedPageBriefly(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType,
                                          uint32_t State, TQRDCache::TBriefPageRead Read, void* Context) {
    return FCache->ReadSharedPageBriefly(SessionID, PageNo, StateType, State, Read, Context);
}

void TQRDTableData::UpdatePage(int32_t SessionID, TQRDPage* Page, TQRDDBStateType StateType, uint32_t State,
                               bool MakeCopy) {
    FCache->UpdatePage(SessionID, Page, StateType, State, MakeCopy);
}

void TQRDTableData::CancelChanges() {
    // Undoing changes alters what readers see, so the count moves on here too; a reader that
    // remembered the earlier count then knows its result is out of date.
    NoteRecordsChanged();
    FCache->CancelChanges();
}

}  // namespace qrd
