// The table data object: creation and destruction, its name and record size, its
// locks, the cursors that have it open, and the base answers of its storage slots.

#include "qr4/core/base/QR4TableData.h"

#include <algorithm>

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"

namespace qr4 {

// Each lock gets this table as its owner. The managers stay nil until a descendant creates them,
// so the methods here test for nil before using one.
TQR4TableData::TQR4TableData(TQR4DatabaseData* DatabaseData)
    : FThreadSync(std::make_unique<TQR4ReadWriteThreadSyncBySingleCriticalSection>()),
      FDatabaseData(DatabaseData),
      FCursorListThreadSync(std::make_unique<TQR4ReadWriteThreadSyncBySingleCriticalSection>()),
      FLockForReadThreadSync(std::make_unique<TQR4ReadWriteThreadSyncBySingleCriticalSection>()) {
    FThreadSync->SetOwner(this);
    FCursorListThreadSync->SetOwner(this);
    FLockForReadThreadSync->SetOwner(this);
}

TQR4TableData::~TQR4TableData() {
    FRecordBufferCache.reset();
    FIndexManager.reset();
    FFieldManager.reset();
    FConstraintManager.reset();
    FRecordManager.reset();
    // The field manager refers to the sequence manager, so it goes first.
    FSequenceManager.reset();
    // Drops the pointers only; the cursors belong to others and are not closed here.
    FCursorList.clear();
    FThreadSync.reset();
    FCursorListThreadSync.reset();
    FLockForReadThreadSync.reset();
    // A table made without database data is on no list, so there is nothing to leave.
    if (FDatabaseData == nullptr) return;
    if (FDoNotLockDatabaseData) {
        FDatabaseData->RemoveTableDataUnlocked(this);
        return;
    }
    // An exception that left a destructor would end the program, so a failed lock is caught here.
    try {
        FDatabaseData->RemoveTableData(this);
    } catch (...) {
        // The lock waits without a time-out; a refusal (a thread that holds it for
        // reading asking to write) leaves the entry, which is then taken out bare.
        FDatabaseData->RemoveTableDataUnlocked(this);
    }
}

void TQR4TableData::SetTableName(const std::string& Value) {
    FTableName = Value;
    // The name and its CRC must change together, so a new name goes through this method. "Orders"
    // and "ORDERS" give the same CRC while FTableName keeps the spelling; as CRCs can collide, an
    // equal one does not prove an equal name.
    FTableNameCRC = GetNameCRC(Value, true);
}

int32_t TQR4TableData::GetRecordSize() {
    TQR4FieldDefs* fields = FFieldManager != nullptr ? &FFieldManager->FieldDefs() : nullptr;
    if (fields == nullptr || fields->Count() == 0) RaiseQR4Error(10131, MsgNoFieldsSpecified);
    const TQR4FieldDef* last = fields->GetItem(fields->Count() - 1);
    // The last field marks the end of the record, which holds only while the definitions stand in
    // ascending memory order. A last field at offset 12 with 4 bytes gives a record of 16.
    return last->MemoryOffset + last->MemoryDataSize;
}

void TQR4TableData::InitCursorRecordLayout(TQR4Cursor* Cursor) {
    // Asked first because it raises when there are no fields: item 0 then surely exists below, and
    // the cursor is not left half set.
    const int32_t size = GetRecordSize();
    Cursor->FFieldValuesOffset = FFieldManager->FieldDefs().GetItem(0)->MemoryOffset;
    Cursor->FRecordSize = size;
}

// Either mode is released by the same Unlock, which takes no mode, so each call needs exactly one
// Unlock.
void TQR4TableData::Lock(bool WriteMode) {
    if (WriteMode)
        FThreadSync->TSectionSync::WaitAndLockForWrite();
    else
        FThreadSync->TSectionSync::WaitAndLockForRead();
}

void TQR4TableData::Unlock() { FThreadSync->TSectionSync::Unlock(); }

// OpenTable and CloseTable change the list without taking this lock themselves, so their caller
// has to hold it. TQR4CursorListGuard releases it also when an exception ends the scope.
void TQR4TableData::LockCursorList() { FCursorListThreadSync->TSectionSync::WaitAndLockForWrite(); }

void TQR4TableData::UnlockCursorList() { FCursorListThreadSync->TSectionSync::Unlock(); }

// ---- Cursors --------------------------------------------------------------------

void TQR4TableData::OpenTable(TQR4Cursor* Cursor) {
    FCursorList.push_back(Cursor);
    // Sized once, by the first cursor, and shared by the later ones. The record size may therefore
    // not change while a cursor is open.
    if (FRecordBufferCache == nullptr) FRecordBufferCache = QR4Own(new TQR4RecordBufferCache(GetRecordSize()));
    Cursor->FIsOpen = true;
    Cursor->UpdateTableDefinitions();
}

void TQR4TableData::CloseTable(TQR4Cursor* Cursor) {
    // Goes first so that the closing cursor does not count as one its session still has open. A
    // cursor that is not listed changes nothing here.
    std::erase(FCursorList, Cursor);
    if (Cursor->FSession == nullptr) RaiseQR4Error(11631, MsgNilPointer);
    const int32_t sessionID = Cursor->FSession->SessionID();
    // The index cache is kept per session. With two cursors of session 3 open, closing the first
    // keeps its cache and closing the second clears it; cursors of session 4 play no part.
    if (FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0) {
        const bool sessionLeft = std::any_of(FCursorList.begin(), FCursorList.end(), [&](const TQR4Cursor* Other) {
            return Other->FSession != nullptr && Other->FSession->SessionID() == sessionID;
        });
        if (!sessionLeft) FIndexManager->ClearIndexCache(sessionID);
    }
    // The next OpenTable makes a new cache, with the record size valid at that time.
    if (FCursorList.empty()) FRecordBufferCache.reset();
}

// ---- Slots without a base body ------------------------------------------------------

TQR4PageManager* TQR4TableData::GetPageManager() { throw platform::EAbstractError(ClassName(), "GetPageManager"); }

int32_t TQR4TableData::GetTableID() { return -1; }

// The slots that raise like this one are ordinary virtuals, not pure ones, so a descendant that
// leaves one out still compiles and fails only when it is called. ClassName is virtual too, so the
// error can name the descendant's class.
void TQR4TableData::CreateRecordManager(int32_t) { throw platform::EAbstractError(ClassName(), "CreateRecordManager"); }

void TQR4TableData::CreateTable(TQR4Cursor*, TQR4FieldDefs*, TQR4IndexDefs*, TQR4ConstraintDefs*) {
    throw platform::EAbstractError(ClassName(), "CreateTable");
}

int64_t TQR4TableData::GetBitmapRecNoByRecordID(const TQR4RecordID&) {
    throw platform::EAbstractError(ClassName(), "GetBitmapRecNoByRecordID");
}

TQR4RecordID TQR4TableData::GetRecordIDByBitmapRecNo(int64_t) {
    throw platform::EAbstractError(ClassName(), "GetRecordIDByBitmapRecNo");
}

int32_t TQR4TableData::CompareRecordID(const TQR4RecordID&, const TQR4RecordID&) {
    throw platform::EAbstractError(ClassName(), "CompareRecordID");
}

bool TQR4TableData::InsertRecord(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "InsertRecord"); }

bool TQR4TableData::DeleteRecord(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "DeleteRecord"); }

bool TQR4TableData::UpdateRecord(TQR4Cursor*) { throw platform::EAbstractError(ClassName(), "UpdateRecord"); }

void TQR4TableData::InternalSetRecNo(TQR4Cursor*, int64_t) {
    throw platform::EAbstractError(ClassName(), "InternalSetRecNo");
}

int64_t TQR4TableData::InternalGetRecNo(TQR4Cursor*) {
    throw platform::EAbstractError(ClassName(), "InternalGetRecNo");
}

int64_t TQR4TableData::InternalGetRecordCount() {
    throw platform::EAbstractError(ClassName(), "InternalGetRecordCount");
}

// ---- Small base answers -------------------------------------------------------------

void TQR4TableData::SaveMetaData(int32_t) {}

void TQR4TableData::EditRecord(TQR4Cursor*) {}

// The base stores no autoincrement value: what SetLastAutoincValue is given is dropped, and this
// answer stays 0.
int64_t TQR4TableData::LastAutoincValue(int32_t, TQR4BaseSession*) { return 0; }

void TQR4TableData::SetLastAutoincValue(int64_t, int32_t, TQR4Cursor*) {}

// One count for all sessions, as the id is ignored: two locks by session 3 and one by session 4
// make 3. The counter is a plain integer, so callers on several threads must hold the lock of
// LockForReadThreadSync around the change.
void TQR4TableData::LockTableForRead(int32_t) { ++FNumLocksForRead; }

// Nothing stops the count from going below 0, so each call must match an earlier LockTableForRead.
void TQR4TableData::UnlockTableForRead(int32_t) { --FNumLocksForRead; }

// The transaction hooks have empty bodies, so a transaction can call them on a table that keeps no
// state of its own for it.
void TQR4TableData::StartTransaction(int32_t) {}

void TQR4TableData::Commit(int32_t) {}

void TQR4TableData::Rollback(int32_t) {}

void TQR4TableData::SetActiveTransaction(int32_t) {}

// With this answer a cached page is kept whatever its state; storage whose pages can change
// elsewhere has to override it.
bool TQR4TableData::IsSynchronizationRequired(uint32_t) { return false; }

}  // namespace qr4
