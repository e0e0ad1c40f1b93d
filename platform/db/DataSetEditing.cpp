// The dataset's editing operations: insert, append, edit, post, cancel,
// delete, refresh and browse mode.

#include <algorithm>

#include "platform/db/DataSet.h"

namespace platform {

// The bookmark flag is written last, once InternalInitRecord and ClearCalcFields have prepared the
// buffer, and it marks the row as inserted rather than as one read from the data.
void TDataSet::InitRecord(TRecordBuffer Buffer) {
    InternalInitRecord(Buffer);
    ClearCalcFields(Buffer);
    SetBookmarkFlag(Buffer, bfInserted);
}

// Settles pending work before another operation. The closed check comes first, then listeners hear
// the event, and only then is the state examined, so whatever they did to it is taken into
// account.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (FState) {
        case dsEdit:
        case dsInsert:
            // FModified is read only after UpdateRecord, so a change flagged during that event
            // leads to Post, while an untouched record is cancelled.
            UpdateRecord();
            if (FModified)
                Post();
            else
                Cancel();
            break;
        case dsSetKey:
            Post();
            break;
        default:
            break;
    }
}

void TDataSet::UpdateRecord() {
    if (FState != dsEdit && FState != dsInsert && FState != dsSetKey)
        DatabaseError(u"Dataset not in edit or insert mode", this);
    DataEvent(deUpdateRecord, 0);
}

// Places a new buffer in the window (at the active row, or after the last
// row for an append), initialises it and enters dsInsert; a failure returns
// to the record active before.
void TDataSet::StartInsert(bool Append) {
    FInsertAppend = Append;
    if (Append) FillForAppend();
    // The bookmark has to be taken before the window changes, because ReturnToInsertOrigin later
    // depends on it to find the old record.
    ReadBookmark(FInsertBookmark);
    try {
        if (Append) {
            if (FRecordCount == 0) {
                FRecordCount = 1;
                FActiveRecord = 0;
            } else if (FRecordCount < FBufferCount) {
                FActiveRecord = FRecordCount;
                ++FRecordCount;
            } else {
                // In a full window the first row gives way. With three rows, buffer 0 moves to
                // index 3, the others shift down by one, and the new record takes row 2.
                MoveBuffer(0, FRecordCount);
                FActiveRecord = FRecordCount - 1;
            }
        } else {
            // The spare buffer behind the rows moves to the active row and pushes that row and the
            // later ones back. With two rows and row 1 active, buffer 2 becomes row 1 and the old
            // row 1 becomes row 2. If the window was full, its last row ends up as the spare.
            MoveBuffer(FRecordCount, FActiveRecord);
            if (FRecordCount < FBufferCount) ++FRecordCount;
        }
        // The cursor belongs to the new record from here on.
        FCurrentRecord = FActiveRecord;
        FBOF = false;
        FEOF = false;
        InitRecord(ActiveBuffer());
        InternalInsert();
        SetState(dsInsert);
        DoOnNewRecord();
    } catch (...) {
        AbandonInsert();
        throw;
    }
}

// Runs inside catch blocks whose exception is rethrown afterwards, so its own errors go to
// InternalHandleException instead of replacing the first one. The two separate try blocks let the
// window be restored even when InternalCancel fails.
void TDataSet::AbandonInsert() noexcept {
    try {
        // StartInsert sets dsInsert only after InternalInsert has succeeded, so an earlier failure
        // leaves nothing for InternalCancel to undo.
        if (FState == dsInsert) InternalCancel();
    } catch (const std::exception& e) {
        InternalHandleException(e);
    }
    try {
        SetState(dsBrowse);
        ReturnToInsertOrigin();
    } catch (const std::exception& e) {
        InternalHandleException(e);
    }
}

// Back to the record that was active before the insert (the last one for an
// append), from the bookmark taken then.
void TDataSet::ReturnToInsertOrigin() {
    CursorPosChanged();
    // With no bookmark there is no record to return to, so the window is refilled from the start.
    // FillFromFirst sends no event itself, unlike Resync, hence the explicit one.
    if (!FInsertBookmark.empty()) {
        InternalGotoBookmark(FInsertBookmark.data());
        Resync({});
    } else {
        FillFromFirst();
        DataEvent(deDataSetChange, 0);
    }
}

void TDataSet::BeginInsert(bool Append) {
    CheckBrowseMode();
    if (!GetCanModify()) DatabaseError(u"Cannot modify a read-only dataset", this);
    Fire(BeforeInsert);
    DoBeforeScroll();
    StartInsert(Append);
    // Cleared after StartInsert, so defaults assigned in DoOnNewRecord do not count as changes and
    // CheckBrowseMode cancels a record nobody touched.
    FModified = false;
    DataEvent(deDataSetChange, 0);
    Fire(AfterInsert);
    DoAfterScroll();
}

void TDataSet::AddRecordValues(std::span<const Variant> Values, bool Append) {
    CheckBrowseMode();
    if (!GetCanModify()) DatabaseError(u"Cannot modify a read-only dataset", this);
    Fire(BeforeInsert);
    DoBeforeScroll();
    StartInsert(Append);
    try {
        // Surplus values are ignored and surplus fields keep their initial contents: five values
        // for three fields assign three.
        size_t count = std::min(Values.size(), static_cast<size_t>(FFields.Count()));
        for (size_t i = 0; i < count; ++i) FFields.Fields(static_cast<int>(i))->AssignValue(Values[i]);
        Fire(BeforePost);
        InternalAddRecord(ActiveBuffer(), Append);
    } catch (...) {
        AbandonInsert();
        throw;
    }
    FCurrentRecord = FActiveRecord;
    SetState(dsBrowse);
    Resync({});
    Fire(AfterPost);
    DoAfterScroll();
}

void TDataSet::Edit() {
    if (FState == dsEdit || FState == dsInsert) return;
    // An empty dataset has no record to edit, so the call turns into an insert.
    if (FRecordCount == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    if (!GetCanModify()) DatabaseError(u"Cannot modify a read-only dataset", this);
    Fire(BeforeEdit);
    CheckOperation(
        [this] {
            UpdateCursorPos();
            InternalEdit();
        },
        OnEditError);
    SetState(dsEdit);
    FModified = false;
    DataEvent(deRecordChange, 0);
    Fire(AfterEdit);
}

void TDataSet::Post() {
    // UpdateRecord raises an error in browse state, so the test below returns early only for
    // dsSetKey, where no record is written.
    UpdateRecord();
    if (FState != dsEdit && FState != dsInsert) return;
    Fire(BeforePost);
    CheckOperation([this] { InternalPost(); }, OnPostError);
    // The cursor stands on the posted record, held in the active row.
    FCurrentRecord = FActiveRecord;
    // The state changes only after CheckOperation returns, so an exception from it leaves the
    // record in edit or insert state, to be posted again or cancelled.
    SetState(dsBrowse);
    Resync({});
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    if (FState != dsEdit && FState != dsInsert) return;
    Fire(BeforeCancel);
    // Noted now because SetState overwrites the state that decides which way back to take.
    bool inserting = FState == dsInsert;
    InternalCancel();
    SetState(dsBrowse);
    if (inserting) {
        ReturnToInsertOrigin();
    } else {
        UpdateCursorPos();
        Resync({});
    }
    Fire(AfterCancel);
}

void TDataSet::Delete() {
    CheckActive();
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (FState == dsSetKey) return;
    if (FRecordCount == 0) DatabaseError(u"Cannot perform this operation on an empty dataset", this);
    // Only the event is sent, not CheckBrowseMode, so this method does not itself post a pending
    // edit of the row about to go.
    DataEvent(deCheckBrowseMode, 0);
    Fire(BeforeDelete);
    DoBeforeScroll();
    CheckOperation(
        [this] {
            UpdateCursorPos();
            InternalDelete();
        },
        OnDeleteError);
    SetState(dsBrowse);
    // With the record gone, Resync tries the current position, then the next record, then the
    // prior one, and empties the window if none can be read.
    Resync({});
    Fire(AfterDelete);
    DoAfterScroll();
}

bool TDataSet::RetryAfterError(const Exception& E, const TDataSetErrorEvent& ErrorEvent) {
    // A handler that leaves the action alone gets daFail and a false result; daRetry returns true,
    // and daAbort leaves through EAbort.
    TDataAction action = daFail;
    ErrorEvent(*this, E, action);
    if (action == daAbort) throw EAbort();
    return action == daRetry;
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    // Resync reads from the cursor, so the cursor is put on the active row before the data is
    // refreshed.
    UpdateCursorPos();
    Fire(BeforeRefresh);
    InternalRefresh();
    Resync({});
    Fire(AfterRefresh);
}

}  // namespace platform
