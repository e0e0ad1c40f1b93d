// The local cursor's records: reading, positions, editing, posting and deleting,
// autoincrement values, the table state and the table locks.

#include <string_view>
#include <typeinfo>

#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMessages.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/storage/tables/QRDDiskTableData.h"
#include "qrd/storage/tables/QRDTempEngineTables.h"

namespace qrd {

namespace {

// Carries the cursor's record work to its table data and turns the outcome into state that the
// caller reads. Posting and deleting catch the platform's exceptions and leave an error code, a
// native code and a message in the cursor, so callers must check the code after the call; editing
// and cancelling report only a refusal that way and let exceptions through. A record must have
// been read before it is updated or deleted, because its identity is taken from the current record
// buffer. The table data is used unchecked, so the cursor must be open.
constexpr int32_t PostInsertFailed = -1;
constexpr int32_t PostUpdateFailed = -2;
constexpr int32_t DeleteFailed = -3;
constexpr int32_t UndoneByTable = -8;
constexpr int32_t EditRefused = -9;
constexpr int32_t DeleteRefused = -10;
constexpr int32_t CancelRefused = -11;

// An insert-only temporary table refuses edits, cancels and deletes.
bool IsInsertOnlyTable(TQRDTableData* TableData) {
    // The cast also matches classes derived from the temporary table type, and gives false for a
    // null pointer.
    return dynamic_cast<TQRDTemporaryTableData*>(TableData) != nullptr;
}

std::u16string_view FlagText(bool Value) { return Value ? u"-1" : u"0"; }

int32_t NativeCodeOf(const platform::Exception& e) {
    // An exception from outside the engine has no native code and is reported as 0.
    const auto* engineError = dynamic_cast<const EQRDException*>(&e);
    return engineError != nullptr ? engineError->NativeError : 0;
}

}  // namespace

bool TQRDLocalCursor::IsRecordExists() { return FTableData->IsRecordExists(this); }

int64_t TQRDLocalCursor::GetRecordCount() { return FTableData->GetRecordCount(this, false); }

// Only a disk table counts every change of its records; while the session is the
// table's transaction writer no other session or process changes them.
uint64_t TQRDLocalCursor::UnchangedRecordsStamp() {
    // Zero means that no stamp can be given. An index, a restricted view or an active bitmap can
    // change which records are seen, or their order, without any change of the records themselves.
    if (IsIndexApplied() || IsViewRestricted() || FSession == nullptr) return 0;
    if (RecordBitmap() != nullptr && RecordBitmap()->Active()) return 0;
    // The exact type is compared, so a class derived from the disk table gets no stamp either.
    if (FTableData == nullptr || typeid(*FTableData) != typeid(TQRDDiskTableData)) return 0;
    const auto* table = static_cast<const TQRDDiskTableData*>(FTableData);
    if (table->TransactionSessionID() != FSession->SessionID()) return 0;
    return table->RecordsChangeCount();
}

TQRDGetRecordResult TQRDLocalCursor::GetRecordBuffer(TQRDGetRecordMode GetRecordMode) {
    const TQRDGetRecordResult result = FTableData->GetRecordBuffer(this, GetRecordMode);
    // Calculated fields and bookmark data are filled in only for a record that was really read; at
    // either end or after an error the buffer holds nothing to derive them from.
    if (result == grrOK) GetCalcFieldsAndBookMarkData(false);
    return result;
}

void TQRDLocalCursor::SetRecNo(int64_t Value) { FTableData->SetRecNo(this, Value); }

int64_t TQRDLocalCursor::GetRecNo() { return FTableData->GetRecNo(this); }

void TQRDLocalCursor::InternalEdit() {
    FErrorCode = 0;
    FErrorNativeCode = 0;
    if (IsInsertOnlyTable(FTableData)) {
        FErrorCode = EditRefused;
        return;
    }
    FTableData->EditRecord(this);
}

void TQRDLocalCursor::InternalCancel(bool ToInsert) {
    FErrorCode = 0;
    FErrorNativeCode = 0;
    if (IsInsertOnlyTable(FTableData)) {
        FErrorCode = CancelRefused;
        return;
    }
    // Open BLOB streams belong to the edit being dropped, so they are cleared before the table
    // data cancels the record.
    ClearBLOBStreams(true);
    FTableData->CancelRecord(this, ToInsert);
}

void TQRDLocalCursor::InternalPost(bool ToInsert) {
    FErrorCode = 0;
    FErrorNativeCode = 0;
    FErrorMessage.clear();
    ClearBLOBStreams(true);
    if (ToInsert) {
        const auto failureText = [this] {
            // If the text cannot be formatted, the raw message is used, so a failure still has a
            // text.
            return platform::Format(QRDMessageText(LocalMsgErrorAddingRecord),
                                    {FTableName, FlagText(FInMemory), FlagText(FTemporary)})
                .value_or(std::u16string(QRDMessageText(LocalMsgErrorAddingRecord)));
        };
        try {
            if (!FTableData->InsertRecord(this)) {
                FErrorCode = PostInsertFailed;
                FErrorMessage = failureText();
            }
        } catch (const platform::Exception& e) {
            // A code of -8 set while the insert ran is more specific and is kept; any other value
            // becomes -1.
            if (FErrorCode != UndoneByTable) FErrorCode = PostInsertFailed;
            FErrorNativeCode = NativeCodeOf(e);
            // A failed insert gives the general text, a line break, then the exception's message.
            // The update below joins the two without a break.
            FErrorMessage = failureText() + u"\r\n" + e.Message();
        }
        // This runs after a failed insert as well, since the error is only recorded above.
        GetCalcFieldsAndBookMarkData(true);
        return;
    }
    // The record's ID is read from the bookmark bytes of the current buffer, so the update reaches
    // the record this buffer was read from, wherever the cursor stood last.
    CurrentRecordID = ReadQRDRecordID(FCurrentRecordBuffer + FBookmarkOffset);
    FErrorCode = 0;
    const std::u16string prefix(QRDMessageText(LocalMsgErrorUpdatingRecord));
    try {
        if (!FTableData->UpdateRecord(this)) {
            FErrorCode = PostUpdateFailed;
            FErrorMessage = prefix;
        }
    } catch (const platform::Exception& e) {
        if (FErrorCode != UndoneByTable) FErrorCode = PostUpdateFailed;
        FErrorNativeCode = NativeCodeOf(e);
        FErrorMessage = prefix + e.Message();
    }
}

void TQRDLocalCursor::InternalDelete() {
    FErrorMessage.clear();
    FErrorNativeCode = 0;
    if (IsInsertOnlyTable(FTableData)) {
        FErrorCode = DeleteRefused;
        return;
    }
    CurrentRecordID = ReadQRDRecordID(FCurrentRecordBuffer + FBookmarkOffset);
    FErrorCode = 0;
    try {
        // A plain refusal leaves only the code -3, with an empty message and native code 0; an
        // exception fills in all three.
        if (!FTableData->DeleteRecord(this)) FErrorCode = DeleteFailed;
    } catch (const platform::Exception& e) {
        FErrorCode = DeleteFailed;
        FErrorNativeCode = NativeCodeOf(e);
        FErrorMessage = e.Message();
    }
}

void TQRDLocalCursor::DeleteVisibleRecords() { FTableData->DeleteVisibleRecords(this); }

void TQRDLocalCursor::UpdateVisibleRecords(TQRDWideStringList* FieldNames, const std::vector<TQRDVariant*>& Values,
                                           bool SkipFKCheck) {
    FTableData->UpdateVisibleRecords(this, FieldNames, Values, SkipFKCheck);
}

// Reading the last value needs only the session, while setting it passes the whole cursor.
int64_t TQRDLocalCursor::LastAutoincValue(int32_t FieldNo) { return FTableData->LastAutoincValue(FieldNo, FSession); }

void TQRDLocalCursor::SetLastAutoincValue(int64_t Value, int32_t FieldNo) {
    FTableData->SetLastAutoincValue(Value, FieldNo, this);
}

TQRDTableState TQRDLocalCursor::GetTableState() { return FTableData->LoadTableState(); }

// The lock is requested for the session, not for this cursor, and UnlockTable passes the same
// session to give it back.
void TQRDLocalCursor::LockTable(bool bWriteMode) { FTableData->LockTable(bWriteMode, FSession, 11892, true); }

void TQRDLocalCursor::UnlockTable(bool bWriteMode) { FTableData->UnlockTable(bWriteMode, FSession, true); }

}  // namespace qrd
