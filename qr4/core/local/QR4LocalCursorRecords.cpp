// The local cursor's records, indexes, editing and saved position.

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Messages.h"
#include "qr4/storage/tables/QR4DiskTableData.h"

namespace qr4 {

namespace {

// Carries out a local cursor's work on records and indexes by checking that table data is attached
// and handing the request to it, with the cursor itself as the context. Editing goes through the
// cursor's current record buffer: a post or delete takes the record's id from the bookmark stored
// there, and an insert writes the new id back. Expected failures are left in FErrorCode and
// FErrorMessage, while a missing table and some other errors are raised, so callers must handle
// both. Index changes reload the cursor's own definitions. A position can be saved once, then
// restored or freed.
constexpr int32_t ErrTableNotOpen = 10028;
// These negative codes are left in FErrorCode, where 0 means success; a caller has to test it
// after each edit, post, cancel or delete, as the table repair does after its inserts.
constexpr int32_t PostInsertFailed = -1;
constexpr int32_t PostUpdateFailed = -2;
constexpr int32_t DeleteFailed = -3;
constexpr int32_t ConstraintFailed = -8;
constexpr int32_t EditRefused = -9;
constexpr int32_t DeleteRefused = -10;
constexpr int32_t CancelRefused = -11;
// The bookmark flag of a record the cursor has just inserted.
constexpr uint8_t InsertedBookmarkFlag = 3;

const char* FlagText(bool Value) { return Value ? "-1" : "0"; }

std::string MessageOf(const platform::Exception& E) { return platform::WideToAnsi(E.Message()); }

}  // namespace

void TQR4LocalCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
    // Only insert mode reaches the table data, so a plain initialization also works on a cursor
    // without any.
    if (InsertMode) CheckTableData(ErrTableNotOpen);
    const int32_t fieldCount = FFieldDefs != nullptr ? FFieldDefs->Count() : 0;
    // One null flag per field, rounded up to whole bytes: 9 fields give (9 + 7) / 8 = 2 bytes, no
    // fields give 0. Setting them all makes each field null until a value is stored; the bytes
    // after the flags are left untouched.
    std::memset(RecordBuffer, 0xFF, static_cast<size_t>((fieldCount + 7) / 8));
    if (InsertMode && !FTemporary) FTableData->ApplyDefaultValuesToRecordBuffer(this, RecordBuffer, true);
}

bool TQR4LocalCursor::IsRecordExists() {
    CheckTableData(ErrTableNotOpen);
    return FTableData->IsRecordExists(this);
}

int64_t TQR4LocalCursor::GetRecordCount() {
    CheckTableData(ErrTableNotOpen);
    return FTableData->GetRecordCount(this, false);
}

// Only a disk table counts every change of its records; an exclusive open keeps every
// other session and process away from them. Tables with BLOB fields give no stamp.
uint64_t TQR4LocalCursor::UnchangedRecordsStamp() {
    // A result of 0 means that no stamp can be given, so it must not be compared as if it were a
    // count. A view restriction or an index still to be applied rules the stamp out.
    if (!FExclusive || FSession == nullptr || !IsIndexApplied() || IsViewRestricted()) return 0;
    if (FRecordBitmap != nullptr && FRecordBitmap->Active()) return 0;
    // The null test must come first, since typeid on a dereferenced null pointer throws. The
    // comparison is exact: a class derived from the disk table data would get no stamp either.
    if (FTableData == nullptr || typeid(*FTableData) != typeid(TQR4DiskTableData)) return 0;
    if (FTableData->BLOBFieldsPresent()) return 0;
    return FTableData->RecordsChangeCount();
}

// True only when the first record sorts strictly after the other one over all columns of the
// applied index. Equal keys compare as 0 and give false, and so does a missing index, so false
// does not prove the opposite order.
bool TQR4LocalCursor::FollowsInIndexOrder(const uint8_t* RecordBuffer, const uint8_t* OtherRecordBuffer) {
    if (FTableData == nullptr || !IsIndexApplied() || FTableData->IndexManager() == nullptr) return false;
    TQR4Index* index = FTableData->IndexManager()->FindOpenIndex(FIndexID);
    if (index == nullptr || index->IndexDef() == nullptr) return false;
    return index->CompareRecordBuffersByIndex(RecordBuffer, OtherRecordBuffer, index->IndexDef()->ColumnCount()) > 0;
}

TQR4GetRecordResult TQR4LocalCursor::GetRecordBuffer(TQR4GetRecordMode GetRecordMode) {
    CheckTableData(ErrTableNotOpen);
    return FTableData->GetRecordBuffer(this, GetRecordMode);
}

void TQR4LocalCursor::SetRecNo(int64_t Value) {
    CheckTableData(ErrTableNotOpen);
    FTableData->SetRecNo(this, Value);
}

int64_t TQR4LocalCursor::GetRecNo() {
    CheckTableData(ErrTableNotOpen);
    return FTableData->GetRecNo(this);
}

int64_t TQR4LocalCursor::LastAutoincValue(int32_t FieldNo) {
    CheckTableData(ErrTableNotOpen);
    return FTableData->LastAutoincValue(FieldNo, FSession);
}

void TQR4LocalCursor::SetLastAutoincValue(int64_t Value, int32_t FieldNo) {
    CheckTableData(ErrTableNotOpen);
    FTableData->SetLastAutoincValue(Value, FieldNo, this);
}

// ---- Indexes -------------------------------------------------------------------------

TQR4IndexDefs* TQR4LocalCursor::GetIndexDefs() {
    // Without table data the answer is the cursor's own list as it last stood, which may be null.
    if (FIndexDefs == nullptr || FTableData == nullptr) return FIndexDefs.get();
    // The table's definitions are shared by the cursors of every session: a reload of
    // them on another thread replaces them under the cursor list's lock.
    TQR4CursorListGuard lock(*FTableData);
    // The definitions are copied while the lock is held, so the pointer returned below leads to
    // the cursor's copy and not to the shared list. The next call overwrites that copy.
    if (FTableData->IndexManager() != nullptr) FIndexDefs->Assign(FTableData->IndexManager()->IndexDefs());
    return FIndexDefs.get();
}

void TQR4LocalCursor::AddIndex(TQR4IndexDef* IndexDef) {
    CheckTableData(ErrTableNotOpen);
    // The name is looked up in the cursor's own list, which is why each index change ends with
    // ReloadDefinitions.
    if (FIndexDefs != nullptr && FIndexDefs->GetIndexDefByName(IndexDef->Name()) != nullptr)
        RaiseQR4Error(20022, LocalMsgIndexExists, {IndexDef->Name()});
    FTableData->AddIndex(IndexDef, this);
    ReloadDefinitions();
}

void TQR4LocalCursor::DeleteIndex(const std::string& Name) {
    CheckTableData(ErrTableNotOpen);
    const TQR4IndexDef* index = FIndexDefs != nullptr ? FIndexDefs->GetIndexDefByName(Name) : nullptr;
    if (index == nullptr) RaiseQR4Error(20021, LocalMsgIndexNotFound, {Name});
    // The table data identifies the index by its object id; the name serves only to find it in the
    // cursor's list.
    FTableData->DeleteIndex(index->ObjectID, this);
    ReloadDefinitions();
}

void TQR4LocalCursor::DeleteAllIndexes() {
    CheckTableData(ErrTableNotOpen);
    FTableData->DeleteAllIndexes(this);
    ReloadDefinitions();
}

std::string TQR4LocalCursor::FindIndex(std::vector<std::string>* FieldNamesList,
                                       std::vector<std::string>* AscDescList,
                                       std::vector<std::string>* CaseSensitivityList) {
    CheckTableData(ErrTableNotOpen);
    return FTableData->FindIndex(this, FieldNamesList, AscDescList, CaseSensitivityList);
}

std::string TQR4LocalCursor::FindOrCreateIndex(std::vector<std::string>*, std::vector<std::string>*,
                                               std::vector<std::string>*) {
    RaiseQR4Error(11394, LocalMsgNotSupported);
}

// ---- Editing -------------------------------------------------------------------------

void TQR4LocalCursor::InternalInsert() {}

void TQR4LocalCursor::InternalEdit() {
    CheckTableData(ErrTableNotOpen);
    FErrorCode = 0;
    // The refusal is reported through FErrorCode alone, without an exception, and the table data
    // is not asked to edit.
    if (FTableData->Temporary()) {
        FErrorCode = EditRefused;
        return;
    }
    FTableData->EditRecord(this);
}

void TQR4LocalCursor::InternalCancel(bool ToInsert) {
    CheckTableData(ErrTableNotOpen);
    FErrorCode = 0;
    if (FTableData->Temporary()) {
        FErrorCode = CancelRefused;
        return;
    }
    // The BLOB streams are dropped before the record is cancelled; a refused cancel has returned
    // above and leaves them as they are.
    ClearBLOBStreams(true);
    FTableData->CancelRecord(this, ToInsert);
}

void TQR4LocalCursor::InternalPost(bool ToInsert) {
    CheckTableData(ErrTableNotOpen);
    FErrorMessage.clear();
    if (ToInsert) {
        // An autoincrement field whose sequence had no value left is posted only with a
        // value of its own; otherwise the sequence's overflow is the post's error.
        std::vector<TQR4UnnumberedField> unnumbered = std::move(FUnnumberedFields);
        FUnnumberedFields.clear();
        for (const TQR4UnnumberedField& field : unnumbered)
            if (record_buffer::IsNullBit(field.FieldNo, FCurrentRecordBuffer)) std::rethrow_exception(field.Overflow);
    }
    try {
        // A session id of -1 stands for a cursor without a session. A violated constraint returns
        // before the BLOB streams are cleared, so the pending values survive until a later post or
        // InternalCancel.
        FTableData->CheckConstraints(this, FSession != nullptr ? FSession->SessionID() : -1, FCurrentRecordBuffer,
                                     FEditRecordBuffer, ToInsert, CurrentRecordID, false);
    } catch (const platform::Exception& e) {
        FErrorCode = ConstraintFailed;
        FErrorMessage = MessageOf(e);
        return;
    }
    ClearBLOBStreams(true);
    if (ToInsert) {
        // Unlike an update, an insert that throws is not turned into an error code: the exception
        // leaves this method.
        if (FTableData->InsertRecord(this)) {
            FErrorCode = 0;
        } else {
            FErrorCode = PostInsertFailed;
            const std::string pattern(QR4MessageText(LocalMsgErrorAddingRecord));
            // If the pattern cannot be formatted, its raw text becomes the message. For an
            // in-memory, non-temporary table the arguments are its name, "-1" and "0".
            FErrorMessage = platform::WideToAnsi(
                platform::Format(platform::AnsiToWide(pattern), {FTableName, FlagText(FInMemory), FlagText(FTemporary)})
                    .value_or(platform::AnsiToWide(pattern)));
        }
        // The id goes into the bookmark with the flag byte directly behind it, at FBookmarkOffset
        // + StoredSize. Later updates and deletes read the id from there.
        CurrentRecordID.WriteTo(FCurrentRecordBuffer + FBookmarkOffset);
        FCurrentRecordBuffer[FBookmarkOffset + TQR4RecordID::StoredSize] = InsertedBookmarkFlag;
        return;
    }
    // The record to update is the one named by the buffer's bookmark, whatever CurrentRecordID
    // held before.
    CurrentRecordID = TQR4RecordID::ReadFrom(FCurrentRecordBuffer + FBookmarkOffset);
    FErrorCode = 0;
    const std::string prefix(QR4MessageText(LocalMsgErrorUpdatingRecord));
    try {
        if (!FTableData->UpdateRecord(this)) {
            FErrorCode = PostUpdateFailed;
            FErrorMessage = prefix;
        }
    } catch (const platform::Exception& e) {
        FErrorCode = PostUpdateFailed;
        FErrorMessage = prefix + MessageOf(e);
    }
}

void TQR4LocalCursor::InternalDelete() {
    CheckTableData(ErrTableNotOpen);
    FErrorMessage.clear();
    if (FTableData->Temporary()) {
        FErrorCode = DeleteRefused;
        return;
    }
    CurrentRecordID = TQR4RecordID::ReadFrom(FCurrentRecordBuffer + FBookmarkOffset);
    FErrorCode = 0;
    try {
        // A plain false leaves the message empty; only an exception supplies a text.
        if (!FTableData->DeleteRecord(this)) FErrorCode = DeleteFailed;
    } catch (const platform::Exception& e) {
        FErrorCode = DeleteFailed;
        FErrorMessage = MessageOf(e);
    }
}

void TQR4LocalCursor::DeleteVisibleRecords() {
    CheckTableData(ErrTableNotOpen);
    FTableData->DeleteVisibleRecords(this);
}

void TQR4LocalCursor::UpdateVisibleRecords(const std::vector<std::string>& FieldNames,
                                           const std::vector<TQR4Variant*>& Values, bool SkipFKCheck) {
    CheckTableData(ErrTableNotOpen);
    // The table data takes values it owns; these link the caller's buffers.
    std::vector<std::unique_ptr<TQR4Variant>> values;
    values.reserve(Values.size());
    for (const TQR4Variant* value : Values) {
        auto linked = std::make_unique<TQR4Variant>();
        // A null entry stays a default variant instead of being skipped, so the values keep their
        // places beside FieldNames. The linked ones need the caller's buffers until the call below
        // returns.
        if (value != nullptr) linked->Assign(*value, false);
        values.push_back(std::move(linked));
    }
    FTableData->UpdateVisibleRecords(this, FieldNames, values, SkipFKCheck);
}

// ---- Saved position ------------------------------------------------------------------

void TQR4LocalCursor::SaveCurrentPosition() {
    // Only one position is held at a time; saving again discards the earlier one.
    FreeSavedPosition();
    if (FCurrentRecordBuffer != nullptr) {
        FSavedRecordBuffer = AllocateRecordBuffer();
        std::memcpy(FSavedRecordBuffer, FCurrentRecordBuffer, static_cast<size_t>(FRecordBufferSize));
    }
    try {
        FSavedPosition = SavePosition();
    } catch (...) {
        // FreeSavedPosition does nothing while FSavedPosition is null, so the buffer copy has to
        // be released here when SavePosition throws.
        if (FSavedRecordBuffer != nullptr) FreeRecordBuffer(FSavedRecordBuffer);
        throw;
    }
}

void TQR4LocalCursor::RestoreSavedPosition() {
    if (FSavedPosition == nullptr) return;
    // The position is restored before the buffer is copied back, so the saved bytes have the last
    // word over the current record.
    RestorePosition(FSavedPosition);
    if (FSavedRecordBuffer == nullptr)
        FCurrentRecordBuffer = nullptr;
    else if (FCurrentRecordBuffer != nullptr)
        std::memcpy(FCurrentRecordBuffer, FSavedRecordBuffer, static_cast<size_t>(FRecordBufferSize));
    // A saved position serves for one restore.
    FreeSavedPosition();
}

void TQR4LocalCursor::FreeSavedPosition() {
    // FSavedPosition marks whether anything is saved; the record buffer may be null beside it,
    // when the cursor had no current buffer at the time.
    if (FSavedPosition == nullptr) return;
    FreePosition(FSavedPosition);
    if (FSavedRecordBuffer != nullptr) FreeRecordBuffer(FSavedRecordBuffer);
}

}  // namespace qr4
