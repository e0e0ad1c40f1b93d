// The dataset's record editing with the database's record events, the bulk operations
// over the visible records and the table read lock.
//
// The cursor reports a failed insert, update or delete through its ErrorCode and
// ErrorMessage; a code no branch below names raises the cursor's message as it is.
// The value arrays handed to the record events are cleared after every post and
// delete, also a failed one.

#include <cstring>

#include "platform/text/CodePage.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Database.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr std::string_view NilPointer = "Nil pointer occured";

[[noreturn]] void RaiseNil(int32_t Code) { RaiseQR4ErrorText(Code, NilPointer); }

// A platform exception carries its own wide text, which is taken unconverted; any other exception
// has only the narrow what() text, which is widened.
std::u16string MessageOf(const std::exception& E) {
    if (const auto* e = dynamic_cast<const platform::Exception*>(&E)) return e->Message();
    return platform::AnsiToWide(E.what());
}

// Raises Prefix followed by the message of the exception being handled.
[[noreturn]] void RaiseWithCause(std::u16string_view Prefix) {
    // The bare throw raises the current exception again to learn its type, so this may be called
    // only from inside a catch block; elsewhere the program would terminate. An exception not
    // derived from std::exception passes on without the prefix.
    try {
        throw;
    } catch (const std::exception& e) {
        platform::DatabaseError(std::u16string(Prefix) + MessageOf(e));
    }
}

[[noreturn]] void RaiseCursorMessage(const TQR4Cursor& Cursor) {
    platform::DatabaseError(platform::AnsiToWide(Cursor.FErrorMessage));
}

// Runs Body, then Finally, also when Body raises.
template <class Body, class Finally>
void WithFinally(Body&& body, Finally&& finally) {
    // Finally runs exactly once on either path. On failure it runs before the rethrow, so an
    // exception thrown by Finally itself would replace the one from Body.
    try {
        body();
    } catch (...) {
        finally();
        throw;
    }
    finally();
}

}  // namespace

// ---- Event questions ----------------------------------------------------------------------

bool TQR4DataSet::IsBeforeInsertRecordAssigned() const {
    // A dataset without a database answers false here and in the questions below. Code that got
    // true may therefore use FDatabase without another null check.
    return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeInsertRecord);
}
bool TQR4DataSet::IsAfterInsertRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterInsertRecord);
}
bool TQR4DataSet::IsBeforeUpdateRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeUpdateRecord);
}
bool TQR4DataSet::IsAfterUpdateRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterUpdateRecord);
}
bool TQR4DataSet::IsBeforeDeleteRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeDeleteRecord);
}
bool TQR4DataSet::IsAfterDeleteRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterDeleteRecord);
}
bool TQR4DataSet::IsBeforeExecuteSQLAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeExecuteSQL);
}
bool TQR4DataSet::IsAfterExecuteSQLAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterExecuteSQL);
}

// ---- Insert, edit, cancel -----------------------------------------------------------------

void TQR4DataSet::InternalInsert() {
    // A read-only dataset or a missing cursor is passed over silently here; InternalPost is where
    // a read-only insert raises.
    if (!FReadOnly && FHandle != nullptr) FHandle->InternalInsert();
}

void TQR4DataSet::InternalEdit() {
    if (FReadOnly) return;
    TQR4Cursor* cursor = CheckHandle(10065);
    uint8_t* active = ActiveBuffer();
    if (active == nullptr) RaiseNil(10067);
    // The cursor works on the buffer this pointer names, so it is set before the cursor's own edit
    // call.
    cursor->FCurrentRecordBuffer = active;
    try {
        cursor->InternalEdit();
    } catch (...) {
        RaiseWithCause(u"Error editing record: ");
    }
    if (cursor->FErrorCode == -9) platform::DatabaseError(u"Cannot update record in temporary mode");
    if (cursor->FErrorCode != 0) return;
    // Any earlier copy is freed before the pointer is overwritten. The new copy holds the record
    // as it was before the user's changes, FRecordSize bytes long, and InternalPost hands it to
    // the cursor beside the changed record.
    FreeEditRecordBuffer();
    FEditRecordBuffer = cursor->AllocateRecordBuffer();
    std::memcpy(FEditRecordBuffer, active, static_cast<size_t>(cursor->FRecordSize));
    // The old values must be gathered now, while the active buffer is still unchanged. They are
    // kept until the post or the cancel clears them.
    if (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()) FillFieldValues(FOldFieldValues);
}

void TQR4DataSet::InternalCancel() {
    // Only an edit has filled the old values, and only with an update event assigned, so the same
    // condition guards the clearing.
    if (State() == platform::dsEdit && (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()))
        ClearFieldValues(FOldFieldValues);
    TQR4Cursor* cursor = CheckHandle(10066);
    FreeEditRecordBuffer();
    cursor->FCurrentRecordBuffer = CurrentStateBuffer();
    // The argument tells the cursor which operation is given up: true for a pending insert, false
    // for an edit.
    cursor->InternalCancel(State() == platform::dsInsert);
}

// ---- Post ------------------------------------------------------------------------------------

void TQR4DataSet::InternalPost() {
    if (!Active()) RaiseQR4ErrorText(10029, "Dataset is not opened");
    if (State() != platform::dsInsert && State() != platform::dsEdit)
        RaiseQR4ErrorText(10030, "Dataset is not in insert or edit mode");
    if (FReadOnly) RaiseQR4ErrorText(10032, "Dataset is in read only mode");
    TQR4Cursor* cursor = CheckHandle(10048);
    // The mode is read once, so the post, the events and the cleanup all follow the same branch
    // even if a handler changes the dataset's state.
    const bool inserting = State() == platform::dsInsert;
    cursor->FCurrentRecordBuffer = ActiveBuffer();
    if (!inserting) cursor->FEditRecordBuffer = FEditRecordBuffer;
    const bool insertEvents = IsBeforeInsertRecordAssigned() || IsAfterInsertRecordAssigned();
    const bool updateEvents = IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned();
    // One assigned event of the pair is enough: the after event uses the values gathered here too,
    // unless they are read again after the post.
    if ((inserting && insertEvents) || (!inserting && updateEvents)) FillFieldValues(FNewFieldValues);
    // The table's name for the events, taken at the first event called: a post without
    // events copies no name (no other code runs before the first event that could change it).
    std::string eventTable;
    // A separate flag marks the name as fetched, so an empty name is not fetched twice.
    bool named = false;
    const auto tableName = [&]() -> const std::string& {
        if (!named) {
            eventTable = EventTableName();
            named = true;
        }
        return eventTable;
    };
    WithFinally(
        [&] {
            bool abort = false;
            if (inserting && IsBeforeInsertRecordAssigned()) {
                FDatabase->DoBeforeInsertRecord(FLogComponent, tableName(), FNewFieldValues, abort);
                // Raising here leaves before the cursor is called, so a blocked record is not
                // written; the cleanup below still runs.
                if (abort) platform::DatabaseError(u"Insert record is blocked by database event", this);
            } else if (!inserting && IsBeforeUpdateRecordAssigned()) {
                FDatabase->DoBeforeUpdateRecord(FLogComponent, tableName(), FOldFieldValues, FNewFieldValues, abort);
                if (abort) platform::DatabaseError(u"Update record is blocked by database event", this);
            }
            // The handler may have written through the dataset: the cursor posts the
            // active buffer again.
            cursor->FCurrentRecordBuffer = ActiveBuffer();
            // The stamp is read after the before event and right before the insert, so that
            // NotePostedAppend can see any change made since the append window was set. With a
            // base stamp of 7, a 7 here lets the check go on, while an 8 means the records changed
            // in between and the proof is dropped. Zero means there is nothing to prove.
            const uint64_t stampBefore = inserting && InsertAppends() ? cursor->UnchangedRecordsStamp() : 0;
            // Any post, also an update or one that fails, ends the earlier proof. With zero here
            // WindowHoldsLastAppended answers false and the next append reads the window back.
            FPostedStamp = 0;
            try {
                cursor->InternalPost(inserting);
            } catch (...) {
                // Failure arrives in two ways: an exception from the cursor gets a prefix naming
                // the operation, while an error code raises the cursor's own message without one.
                RaiseWithCause(inserting ? u"Error inserting record: " : u"Error updating record: ");
            }
            if (cursor->FErrorCode != 0) RaiseCursorMessage(*cursor);
            // Noted before the after event runs. If that handler changes records, the stamp taken
            // here no longer matches at the next append and the window is read back.
            if (stampBefore != 0) NotePostedAppend(stampBefore);
            // Freed only after success, so a failed update keeps the original record for another
            // post or for the cancel.
            if (!inserting) FreeEditRecordBuffer();
            FInsertOrEditComplete = true;
            if (inserting && IsAfterInsertRecordAssigned()) {
                // The values are gathered a second time only when the flag is set; otherwise the
                // after event receives those from before the post.
                if (FValuesChangedByEventHandler) FillFieldValues(FNewFieldValues);
                FDatabase->DoAfterInsertRecord(FLogComponent, tableName(), FNewFieldValues);
            } else if (!inserting && IsAfterUpdateRecordAssigned()) {
                if (FValuesChangedByEventHandler) FillFieldValues(FNewFieldValues);
                FDatabase->DoAfterUpdateRecord(FLogComponent, tableName(), FOldFieldValues, FNewFieldValues);
            }
        },
        [&] {
            // The flags taken before any handler ran decide what is cleared, so values that were
            // filled are cleared even if a handler unassigns an event meanwhile.
            if (inserting && insertEvents) ClearFieldValues(FNewFieldValues);
            if (!inserting && updateEvents) {
                ClearFieldValues(FOldFieldValues);
                ClearFieldValues(FNewFieldValues);
            }
        });
}

// Posts a record from the caller's buffer instead of the active one, and always as an insert.
// Unlike InternalPost, it lets an exception from the cursor through without a prefix. The unnamed
// flag is ignored.
void TQR4DataSet::InternalAddRecord(platform::TRecordBuffer Buffer, bool) {
    if (!Active()) RaiseQR4ErrorText(10075, "Dataset is not opened");
    if (State() != platform::dsInsert) RaiseQR4ErrorText(10076, "Dataset is not in insert or edit mode");
    if (FReadOnly) RaiseQR4ErrorText(10077, "Dataset is in read only mode");
    TQR4Cursor* cursor = CheckHandle(10078);
    cursor->FCurrentRecordBuffer = Buffer;
    const bool insertEvents = IsBeforeInsertRecordAssigned() || IsAfterInsertRecordAssigned();
    if (insertEvents) FillFieldValues(FNewFieldValues);
    const std::string tableName = EventTableName();
    WithFinally(
        [&] {
            if (IsBeforeInsertRecordAssigned()) {
                bool abort = false;
                FDatabase->DoBeforeInsertRecord(FLogComponent, tableName, FNewFieldValues, abort);
                if (abort) platform::DatabaseError(u"Insert record is blocked by database event", this);
            }
            // No NotePostedAppend follows here, so after this insert the next append reads its
            // window back.
            FPostedStamp = 0;
            cursor->InternalPost(true);
            switch (cursor->FErrorCode) {
                case 0: break;
                case -1:
                    // The two flags are written as "-1" for true and "0" for false. An in-memory
                    // table T that is not temporary gives "table name = T, InMemory = -1,
                    // Temporary = 0".
                    platform::DatabaseErrorFmt(u"Error adding record, table name = %s, InMemory = %s, Temporary = %s",
                                               {cursor->TableName(), std::string_view(cursor->FInMemory ? "-1" : "0"),
                                                std::string_view(cursor->FTemporary ? "-1" : "0")});
                default: RaiseCursorMessage(*cursor);
            }
            FInsertOrEditComplete = true;
            if (IsAfterInsertRecordAssigned()) {
                if (FValuesChangedByEventHandler) FillFieldValues(FNewFieldValues);
                FDatabase->DoAfterInsertRecord(FLogComponent, tableName, FNewFieldValues);
            }
        },
        [&] {
            if (insertEvents) ClearFieldValues(FNewFieldValues);
        });
}

// ---- Delete ------------------------------------------------------------------------------------

void TQR4DataSet::InternalDelete() {
    if (!Active()) RaiseQR4ErrorText(10068, "Dataset is not opened");
    if (FReadOnly) RaiseQR4ErrorText(10069, "Dataset is in read only mode");
    TQR4Cursor* cursor = CheckHandle(10070);
    if (ActiveBuffer() == nullptr) RaiseNil(10071);
    // A pending edit is given up first. InternalCancel clears FOldFieldValues when update events
    // are assigned, so cancelling after they are filled for the delete events would lose them.
    if (State() == platform::dsEdit) Cancel();
    const bool deleteEvents = IsBeforeDeleteRecordAssigned() || IsAfterDeleteRecordAssigned();
    const std::string tableName = EventTableName();
    WithFinally(
        [&] {
            // Gathered before the delete because the after event still needs the values once the
            // record is gone.
            if (deleteEvents) FillFieldValues(FOldFieldValues);
            if (IsBeforeDeleteRecordAssigned()) {
                bool abort = false;
                FDatabase->DoBeforeDeleteRecord(FLogComponent, tableName, FOldFieldValues, abort);
                if (abort) platform::DatabaseError(u"Delete record is blocked by database event", this);
            }
            // Set after the cancel and the before event, since either may have changed which
            // buffer is active.
            cursor->FCurrentRecordBuffer = ActiveBuffer();
            try {
                cursor->InternalDelete();
            } catch (...) {
                RaiseWithCause(u"Error deleting record: ");
            }
            switch (cursor->FErrorCode) {
                case 0: break;
                // Code -10 gets a fixed text and -3 a prefix before the cursor's message. Each
                // case other than 0 raises, so none falls through to the next.
                case -10: platform::DatabaseError(u"Cannot delete record in temporary mode");
                case -3: platform::DatabaseError(u"Error deleting record: " + platform::AnsiToWide(cursor->FErrorMessage));
                default: RaiseCursorMessage(*cursor);
            }
            // Reached only when the cursor reported no error, and set before the after event, so
            // an exception in that handler does not undo it.
            FDeleteRecordFlag = true;
            if (IsAfterDeleteRecordAssigned()) FDatabase->DoAfterDeleteRecord(FLogComponent, tableName, FOldFieldValues);
        },
        [&] {
            if (deleteEvents) ClearFieldValues(FOldFieldValues);
        });
}

// ---- Bulk operations and locks -----------------------------------------------------------------

int64_t TQR4DataSet::CountRecords() {
    // A closed dataset counts as 0 records instead of raising, unlike the bulk operations below.
    if (!Active()) return 0;
    return CheckHandle(10056)->GetRecordCount();
}

void TQR4DataSet::DeleteVisibleRecords() {
    if (!Active()) RaiseQR4ErrorText(11304, "Dataset is not opened");
    if (FReadOnly) RaiseQR4ErrorText(11305, "Dataset is in read only mode");
    TQR4Cursor* cursor = CheckHandle(11306);
    // The dataset moves to its first record before the cursor starts, and the buffer pointer is
    // taken only afterwards because the move can change the current buffer. The record events are
    // not called from this method.
    First();
    cursor->FCurrentRecordBuffer = CurrentStateBuffer();
    cursor->DeleteVisibleRecords();
}

void TQR4DataSet::UpdateVisibleRecords(const std::vector<std::string>& FieldNames,
                                       const std::vector<TQR4Variant*>& Values) {
    if (!Active()) RaiseQR4ErrorText(11463, "Dataset is not opened");
    if (FReadOnly) RaiseQR4ErrorText(11464, "Dataset is in read only mode");
    TQR4Cursor* cursor = CheckHandle(11465);
    // The same order as in DeleteVisibleRecords: move first, then take the buffer.
    First();
    cursor->FCurrentRecordBuffer = CurrentStateBuffer();
    cursor->UpdateVisibleRecords(FieldNames, Values, false);
}

// A closed dataset raises in CheckActive, while an open one without a cursor does nothing. The
// lock is not released here, so each successful call needs a matching UnlockTable.
void TQR4DataSet::LockTable() {
    CheckActive();
    if (FHandle != nullptr) FHandle->LockTableForRead();
}

void TQR4DataSet::UnlockTable() {
    // The dataset must still be open here, so unlock before closing it.
    CheckActive();
    if (FHandle != nullptr) FHandle->UnlockTableForRead();
}

}  // namespace qr4
