#pragma once
// Shared by the disk table's source files: message numbers and small helpers.

#include <cstdint>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/storage/tables/QRDDiskDatabaseData.h"
#include "qrd/storage/tables/QRDDiskTableData.h"

namespace qrd::disk_table_detail {

inline constexpr int32_t MsgNilPointer = 64980;          // "Nil pointer occured"
inline constexpr int32_t MsgNoFieldsSpecified = 64989;   // "Error creating table - no fields were specified"
inline constexpr int32_t MsgStreamBlockSize = 65017;     // "Stream block size = 0 is not allowed"
inline constexpr int32_t MsgNotExclusive = 65024;        // "Error - table '%s' is not opened in exclusive mode"
inline constexpr int32_t MsgCannotSetRecNo = 65025;      // "Error - cannot set RecNo = %d, TableName = '%s'"
inline constexpr int32_t MsgCannotLockTable = 65031;     // "Error - cannot lock table in '%s' mode, ..."
inline constexpr int32_t MsgInvalidSessionID = 65050;    // "Error - invalid session ID = %d"
inline constexpr int32_t MsgLockTables = 65052;          // "Error locking Tables in database '%s'"
inline constexpr int32_t MsgUnlockTables = 65053;        // "Error unlocking Tables in database '%s'"
inline constexpr int32_t MsgInTransaction = 65056;       // "Cannot perform this operation inside a transaction"
inline constexpr int32_t MsgAlreadyExclusive = 65065;    // "Error - table '%s' is already opened in exclusive mode"
inline constexpr int32_t MsgTableInUse = 65066;          // "Error - table '%s' is in use"
inline constexpr int32_t MsgTableNotInFile = 65067;      // "Table '%s' does not exist in the database file '%s'"
inline constexpr int32_t MsgNotSupported = 65084;        // "Error - operation is not supported"
inline constexpr int32_t MsgEmptyReferenced = 65141;     // "Cannot empty table '%s' - foreign key(s) with delete ..."
inline constexpr int32_t MsgRenameExists = 65142;        // "Cannot rename table '%s' to '%s' - table with such ..."

inline int32_t SessionIDOf(const TQRDCursor* Cursor) {
    return Cursor != nullptr && Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : -1;
}

inline bool FieldIsNull(const uint8_t* RecordBuffer, int32_t FieldNo) {
    return (RecordBuffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}

inline void SetFieldIsNull(uint8_t* RecordBuffer, int32_t FieldNo, bool Null) {
    const auto bit = static_cast<uint8_t>(1u << (FieldNo % 8));
    RecordBuffer[FieldNo / 8] =
        static_cast<uint8_t>(Null ? RecordBuffer[FieldNo / 8] | bit : RecordBuffer[FieldNo / 8] & ~bit);
}

// Holds a sync for writing while the scope lives.
class SyncScope {
public:
    explicit SyncScope(TQRDReadWriteThreadSyncBySingleCriticalSection& Sync) : FSync(Sync) {
        FSync.WaitAndLockForWrite();
    }
    ~SyncScope() { FSync.Unlock(); }
    SyncScope(const SyncScope&) = delete;
    SyncScope& operator=(const SyncScope&) = delete;

private:
    TQRDReadWriteThreadSyncBySingleCriticalSection& FSync;
};

}  // namespace qrd::disk_table_detail

namespace qrd {

// The table list under its lock, reloaded; Work runs with it.
template <class F>
void TQRDDiskTableData::WithTableList(bool Exclusive, int32_t LockCode, int32_t UnlockCode, F&& Work) {
    TQRDTableListFile* list = LDiskDatabaseData->TableListFile();
    if (list == nullptr || !LDiskDatabaseData->InternalLockTableList(Exclusive)) RaiseTableListLock(LockCode, false);
    try {
        list->Load();
        Work(*list);
    } catch (...) {
        if (!LDiskDatabaseData->InternalUnlockTableList()) RaiseTableListLock(UnlockCode, true);
        throw;
    }
    if (!LDiskDatabaseData->InternalUnlockTableList()) RaiseTableListLock(UnlockCode, true);
}

}  // namespace qrd
