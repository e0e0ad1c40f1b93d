// The table data's records for a cursor: the record read shared by navigation and
// search (here, beside the record step that calls it for every record), reading the
// current, next or prior record, record existence, counts and numbers, the record
// bitmap of a restricted view and keeping it in step with the cursor's own inserts and
// updates, and the set operations over every record a cursor sees.

#include <cstring>

#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4ReferentialChain.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

// Takes the cursor's position as the start of a read. The buffer is the cursor's own, so a read
// fills it in place. SessionID is left for the caller: ReadRecord sets it, while GetRecordBuffer
// must set it before asking the bitmap.
TQR4NavigationInfo CursorNavigation(TQR4Cursor* Cursor, TQR4GetRecordMode Mode, int32_t IndexID) {
    TQR4NavigationInfo info;
    info.GetRecordMode = Mode;
    info.IndexID = IndexID;
    info.RecordID = Cursor->CurrentRecordID;
    info.RecordBuffer = Cursor->FCurrentRecordBuffer;
    info.FirstPosition = Cursor->FirstPosition;
    info.LastPosition = Cursor->LastPosition;
    return info;
}

// Taken over after a failed read too, so that a cursor that ran off either end keeps the edge
// flags the read reported. The record bytes need no copying, as the info pointed at the cursor's
// buffer.
void TakeNavigation(TQR4Cursor* Cursor, const TQR4NavigationInfo& Info) {
    Cursor->CurrentRecordID = Info.RecordID;
    Cursor->FirstPosition = Info.FirstPosition;
    Cursor->LastPosition = Info.LastPosition;
}

}  // namespace

int32_t TQR4TableData::CursorSessionID(const TQR4Cursor* Cursor) {
    if (Cursor == nullptr || Cursor->FSession == nullptr) return NoSessionID;
    return Cursor->FSession->SessionID();
}

// Raises for a missing manager or buffer, but leaves the outcome of the read in
// NavigationInfo.GetRecordResult, so each caller must test that before it uses the buffer.
void TQR4TableData::ReadRecord(int32_t SessionID, TQR4NavigationInfo& NavigationInfo) {
    if (FRecordManager == nullptr) RaiseQR4Error(10015, MsgNilPointer);
    if (FIndexManager == nullptr) RaiseQR4Error(10380, MsgNilPointer);
    if (NavigationInfo.RecordBuffer == nullptr) RaiseQR4Error(10016, MsgNilPointer);
    NavigationInfo.SessionID = SessionID;
    // An index matters just for stepping to a neighbour. A current read already has its record id,
    // so it goes to the record manager even when an index is given, and so does a step in record
    // order (IndexID -1).
    if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent) {
        FIndexManager->GetRecordBuffer(SessionID, NavigationInfo);
        return;
    }
    FRecordManager->SetRepair(FRepair);
    FRecordManager->GetRecordBuffer(NavigationInfo);
}

// An unrestricted view steps along the cursor's index or the record order. A restricted one lets
// the bitmap choose the record, then loads that record by id.
TQR4GetRecordResult TQR4TableData::GetRecordBuffer(TQR4Cursor* Cursor, TQR4GetRecordMode GetRecordMode) {
    // With no records at all the cursor's id and edge flags stay as they were; just the result
    // says that there is nothing to read.
    if (InternalGetRecordCount() == 0) return grrEOF;
    if (!Cursor->IsViewRestricted()) return NavigateRecord(Cursor, GetRecordMode);
    TQR4RecordBitmap* bitmap = Cursor->FRecordBitmap;
    // The visible list is filled at the first read that needs it. A fill that threw has left it
    // inactive, so this also tries again.
    if (!bitmap->Active()) ActivateRecordBitmap(Cursor);
    // IndexID is -1 because the list was already put in the cursor's order when it was filled; the
    // step is taken within the list, not along the index.
    TQR4NavigationInfo info = CursorNavigation(Cursor, GetRecordMode, -1);
    info.SessionID = CursorSessionID(Cursor);
    bitmap->GetRecord(info);
    // The bitmap has settled which record it is. The second read is therefore a current one with
    // both edge flags cleared, and it brings the bytes into the cursor's buffer.
    if (info.GetRecordResult == grrOK) {
        info.GetRecordMode = grmCurrent;
        info.FirstPosition = false;
        info.LastPosition = false;
        ReadRecord(CursorSessionID(Cursor), info);
    }
    TakeNavigation(Cursor, info);
    return info.GetRecordResult;
}

TQR4GetRecordResult TQR4TableData::NavigateRecord(TQR4Cursor* Cursor, TQR4GetRecordMode GetRecordMode) {
    TQR4NavigationInfo info = CursorNavigation(Cursor, GetRecordMode, Cursor->FIndexID);
    ReadRecord(CursorSessionID(Cursor), info);
    TakeNavigation(Cursor, info);
    return info.GetRecordResult;
}

// Fills the visible list by running a search over the table with the bitmap as its target. The
// search tests records through the cursor, so the cursor's buffer and position are borrowed and
// put back on both ways out.
void TQR4TableData::ActivateRecordBitmap(TQR4Cursor* Cursor) {
    TQR4RecordBitmap* bitmap = Cursor->FRecordBitmap;
    // Switched off for the whole refill, so a list that is half filled does not count as usable.
    // The switch back on comes after the search has ended without an exception.
    bitmap->SetActive(false);
    bitmap->SetIndexed(Cursor->FIndexID != -1);
    bitmap->PrepareBitmapForActivation();
    if (InternalGetRecordCount() == 0) return;
    uint8_t* savedBuffer = Cursor->FCurrentRecordBuffer;
    uint8_t* position = Cursor->SavePosition();
    // A whole record buffer: the dataset's record filter reads its bookmark and
    // calculated fields from the buffer it is given.
    uint8_t* scratch = nullptr;
    // The cursor gets its own buffer back before the scratch is freed, so it is not left pointing
    // at freed memory. The null test covers an allocation that threw before there was a scratch.
    auto restore = [&] {
        Cursor->FCurrentRecordBuffer = savedBuffer;
        if (scratch != nullptr) Cursor->FreeRecordBuffer(scratch);
        Cursor->RestorePosition(position);
        Cursor->FreePosition(position);
    };
    try {
        // Allocated inside the try, so that a failure here still gives back the saved position.
        scratch = Cursor->AllocateRecordBuffer();
        std::memset(scratch, 0, static_cast<size_t>(Cursor->FRecordBufferSize));
        Cursor->FCurrentRecordBuffer = scratch;
        // Before the first record, so the fill starts at the beginning of the table wherever the
        // cursor stood.
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        FindRecord(Cursor, nullptr, nullptr, true, true, nullptr, bitmap, true, false);
        bitmap->SetActive(true);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

bool TQR4TableData::IsRecordExists(TQR4Cursor* Cursor) {
    TQR4RecordID id = Cursor->CurrentRecordID;
    return FRecordManager->IsRecordExists(id, CursorSessionID(Cursor));
}

// For a restricted view this is the number of visible records, and the first call may scan the
// table to fill the list. Otherwise it is the table's own count.
int64_t TQR4TableData::GetRecordCount(TQR4Cursor* Cursor, bool InternalCall) {
    (void)InternalCall;
    if (!Cursor->IsViewRestricted()) return InternalGetRecordCount();
    if (!Cursor->FRecordBitmap->Active()) ActivateRecordBitmap(Cursor);
    return Cursor->FRecordBitmap->GetRecordCount();
}

void TQR4TableData::SetRecNo(TQR4Cursor* Cursor, int64_t RecNo) {
    const int64_t count = GetRecordCount(Cursor, true);
    if (count <= 0) return;
    // A number past the end means the last record: with 10 records, 15 becomes 10.
    if (RecNo >= count) RecNo = count;
    Cursor->FirstPosition = false;
    Cursor->LastPosition = false;
    if (Cursor->IsViewRestricted()) {
        // Here and in the index branch just the id moves. The cursor's buffer still holds the
        // earlier record until a current read is made.
        Cursor->CurrentRecordID = Cursor->FRecordBitmap->GetRecordIDByRecNo(RecNo);
    } else if (Cursor->IsIndexApplied()) {
        TQR4Index* index = FIndexManager->OpenIndex(Cursor->FIndexID);
        Cursor->CurrentRecordID = index->GetRecordIDByRecNo(CursorSessionID(Cursor), RecNo, Cursor->FRecordBitmap);
    } else {
        InternalSetRecNo(Cursor, RecNo);
    }
}

// Gives -1 when the cursor stands before the first or after the last record, when it sees no
// records, and when the current record cannot be read.
int64_t TQR4TableData::GetRecNo(TQR4Cursor* Cursor) {
    if (Cursor->FirstPosition || Cursor->LastPosition) return -1;
    if (GetRecordCount(Cursor, true) == 0) return -1;
    if (Cursor->IsViewRestricted()) return Cursor->FRecordBitmap->GetRecNoByRecordID(Cursor->CurrentRecordID);
    if (!Cursor->IsIndexApplied()) return InternalGetRecNo(Cursor);
    const int32_t sessionID = CursorSessionID(Cursor);
    // The index is given the record's contents as well as its id. They are read into a scratch
    // block so that the cursor's own buffer, which may hold other data, is not overwritten.
    TQR4MemoryBlock scratch(*MemoryManager, GetRecordSize(), true);
    TQR4NavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.IndexID = -1;
    info.RecordID = Cursor->CurrentRecordID;
    info.RecordBuffer = static_cast<uint8_t*>(scratch.Data());
    ReadRecord(sessionID, info);
    if (info.GetRecordResult != grrOK) return -1;
    TQR4Index* index = FIndexManager->OpenIndex(Cursor->FIndexID);
    return index->GetRecNoByRecordID(sessionID, Cursor->CurrentRecordID, info.RecordBuffer, Cursor->FRecordBitmap);
}

void TQR4TableData::ApplyDefaultValuesToRecordBuffer(TQR4Cursor* Cursor, uint8_t* RecordBuffer, bool InsertMode) {
    // The fields a new record makes without a value are the cursor's to check at its post.
    if (InsertMode) Cursor->FUnnumberedFields.clear();
    FFieldManager->ApplyDefaultValuesToRecordBuffer(Cursor->FSession, RecordBuffer, InsertMode,
                                                    InsertMode ? &Cursor->FUnnumberedFields : nullptr);
}

// ---- Visibility -----------------------------------------------------------------

bool TQR4TableData::IsRecordInRange(TQR4Cursor* Cursor) {
    // Either bound may be missing, which leaves that side open. With bounds 10 and 20 and an
    // exclusive end, a key of 20 compares as 0, fails cmp < 0 and is out, while 10 passes cmp >= 0
    // and is in.
    bool inRange = true;
    if (Cursor->FRangeStartBuffer != nullptr) {
        const int32_t cmp = FIndexManager->CompareRecordBuffersByIndex(
            Cursor->FIndexID, Cursor->FCurrentRecordBuffer, Cursor->FRangeStartBuffer, Cursor->FRangeStartKeyFieldCount);
        inRange = Cursor->FRangeStartExclusive ? cmp > 0 : cmp >= 0;
    }
    if (inRange && Cursor->FRangeEndBuffer != nullptr) {
        const int32_t cmp = FIndexManager->CompareRecordBuffersByIndex(
            Cursor->FIndexID, Cursor->FCurrentRecordBuffer, Cursor->FRangeEndBuffer, Cursor->FRangeEndKeyFieldCount);
        inRange = Cursor->FRangeEndExclusive ? cmp < 0 : cmp <= 0;
    }
    return inRange;
}

// Tests the record in the cursor's current buffer, so that buffer must be loaded first. The first
// refusal ends the test: the handler is called just for records that passed the range and both
// filter expressions.
bool TQR4TableData::IsRecordAccepted(TQR4Cursor* Cursor) {
    if (!IsRecordInRange(Cursor)) return false;
    for (TQR4ScanConditionSource* filter : {Cursor->FFilterExpression.get(), Cursor->FSQLFilterExpression.get()}) {
        if (filter == nullptr) continue;
        // Assigned anew for each record, because the cursor's buffer pointer changes: filling the
        // bitmap and looking for a neighbour both put a scratch buffer in its place.
        filter->AssignCursorBuffer(Cursor->FCurrentRecordBuffer);
        if (!filter->GetResult()) return false;
    }
    if (!Cursor->FilterRecord) return true;
    // The dataset's handler may move its cursor's current buffer; it gets it back.
    TQR4Cursor* handle = Cursor->Dataset != nullptr ? Cursor->Dataset->Handle() : nullptr;
    uint8_t* saved = handle != nullptr ? handle->FCurrentRecordBuffer : nullptr;
    bool accepted;
    try {
        accepted = Cursor->FilterRecord(Cursor->FCurrentRecordBuffer, Cursor->Dataset);
    } catch (...) {
        // An exception from the handler must not leave the dataset's cursor on whatever buffer the
        // handler chose.
        if (handle != nullptr) handle->FCurrentRecordBuffer = saved;
        throw;
    }
    if (handle != nullptr) handle->FCurrentRecordBuffer = saved;
    return accepted;
}

// Puts the current record into the visible list at its place in the cursor's index. It walks back
// from the record to the nearest visible one and inserts after that. If the list holds A and C and
// the new B sorts between them, the prior read gives A and B goes in behind it. The index must
// already hold the record under its present key.
void TQR4TableData::ShowRecord(TQR4Cursor* Cursor) {
    TQR4RecordBitmap* bitmap = Cursor->FRecordBitmap;
    uint8_t* current = Cursor->FCurrentRecordBuffer;
    const size_t size = static_cast<size_t>(Cursor->FRecordBufferSize);
    // IsRecordAccepted looks at the cursor's current buffer, so the walk has to read into it. The
    // record's own bytes wait in the temp buffer and come back on both ways out.
    std::memcpy(Cursor->FTempRecordBuffer, current, size);
    TQR4RecordID newID = Cursor->CurrentRecordID;
    TQR4RecordID prior;
    bool found = false;
    try {
        TQR4NavigationInfo info;
        info.GetRecordMode = grmPrior;
        info.IndexID = Cursor->FIndexID;
        info.RecordID = newID;
        info.RecordBuffer = current;
        const int32_t sessionID = CursorSessionID(Cursor);
        // The nearest predecessor that the view accepts and that is in the visible
        // list: another session's record accepted by the filter but inserted after
        // the bitmap was filled is passed over.
        while (true) {
            // The info carries the id just read into the next pass, so each read goes one record
            // further back.
            ReadRecord(sessionID, info);
            if (info.GetRecordResult != grrOK) break;
            Cursor->CurrentRecordID = info.RecordID;
            if (IsRecordAccepted(Cursor) && bitmap->IsRecordVisible(info.RecordID)) {
                prior = info.RecordID;
                found = true;
                break;
            }
        }
    } catch (...) {
        std::memcpy(current, Cursor->FTempRecordBuffer, size);
        Cursor->CurrentRecordID = newID;
        throw;
    }
    std::memcpy(current, Cursor->FTempRecordBuffer, size);
    Cursor->CurrentRecordID = newID;
    // When no predecessor was found, prior holds no id and the third argument tells the bitmap so.
    bitmap->InsertVisibleRecord(newID, prior, !found, false);
}

// Finds the record to stand on should the current one go: the next, or failing that the prior. The
// cursor ends as it began, and Neighbour is written just when the answer is true.
bool TQR4TableData::FindNeighbourOfCurrentRecord(TQR4Cursor* Cursor, TQR4RecordID& Neighbour) {
    const TQR4RecordID recordID = Cursor->CurrentRecordID;
    uint8_t* current = Cursor->FCurrentRecordBuffer;
    uint8_t* scratch = Cursor->AllocateRecordBuffer();
    uint8_t* position = Cursor->SavePosition();
    // From here the reads land in the scratch buffer, so the current record's bytes survive the
    // search.
    Cursor->FCurrentRecordBuffer = scratch;
    const auto putBack = [&] {
        Cursor->RestorePosition(position);
        Cursor->FCurrentRecordBuffer = current;
        Cursor->CurrentRecordID = recordID;
        Cursor->FreePosition(position);
        Cursor->FreeRecordBuffer(scratch);
    };
    bool found = false;
    try {
        found = GetRecordBuffer(Cursor, grmNext) == grrOK;
        if (!found) {
            // The failed step has already moved the cursor's id and edge flags. On the last of
            // five records, a prior read from past the end could give the fifth again instead of
            // the fourth.
            Cursor->RestorePosition(position);
            found = GetRecordBuffer(Cursor, grmPrior) == grrOK;
        }
        if (found) Neighbour = Cursor->CurrentRecordID;
    } catch (...) {
        putBack();
        throw;
    }
    putBack();
    return found;
}

// Expects the new record in the cursor's current buffer and id. A record the view refuses stays
// out of the list, and the cursor goes back to where it stood before the insert.
void TQR4TableData::UpdateCursorAfterInsert(TQR4Cursor* Cursor, const uint8_t* SavedPosition) {
    if (!IsRecordAccepted(Cursor)) {
        Cursor->RestorePosition(SavedPosition);
        // At either edge there is no record to load; elsewhere the buffer still holds the new
        // record and must be read again.
        if (!Cursor->FirstPosition && !Cursor->LastPosition) GetRecordBuffer(Cursor, grmCurrent);
        return;
    }
    if (Cursor->IsIndexApplied()) {
        ShowRecord(Cursor);
        return;
    }
    TQR4RecordID id = Cursor->CurrentRecordID;
    Cursor->FRecordBitmap->InsertVisibleRecord(id, id, false, true);
}

// Needs the new contents in the current buffer and the old ones in the edit buffer. An accepted
// record keeps its place unless its key in the cursor's index changed; a refused one leaves the
// list and the cursor moves to a neighbour.
void TQR4TableData::UpdateCursorAfterUpdate(TQR4Cursor* Cursor) {
    const bool accepted = IsRecordAccepted(Cursor);
    if (Cursor->IsIndexApplied()) {
        if (accepted) {
            if (FIndexManager->CompareRecordBuffersByIndex(Cursor->FIndexID, Cursor->FCurrentRecordBuffer,
                                                           Cursor->FEditRecordBuffer, 0) != 0) {
                // Taken out before it is shown again, or the list would hold the record twice, at
                // its old place and its new one.
                Cursor->FRecordBitmap->HideRecord(Cursor->CurrentRecordID);
                ShowRecord(Cursor);
            }
            return;
        }
    } else if (accepted) {
        return;
    }
    // The cursor moves while the record is still listed, since the step starts from its place in
    // the list. With 3, 5 and 8 visible and 5 now refused, the cursor goes to 8 and then 5 is
    // hidden; if 8 is refused, the next read fails and the prior gives 5.
    const TQR4RecordID updated = Cursor->CurrentRecordID;
    if (GetRecordBuffer(Cursor, grmNext) != grrOK) {
        // From the updated record itself, not from past the end.
        Cursor->CurrentRecordID = updated;
        Cursor->FirstPosition = false;
        Cursor->LastPosition = false;
        GetRecordBuffer(Cursor, grmPrior);
    }
    Cursor->FRecordBitmap->HideRecord(updated);
}

// ---- Set operations -------------------------------------------------------------

namespace {

// Reads the RecNo-th record a set operation visits: by id from an active bitmap, else
// the next in record order. A failed read raises Code with the record's address, unless
// MayBeGone and the record manager says the record is gone (an action of the same
// operation deleted it): then the answer is false, and Info.GetRecordResult tells an
// exhausted walk (grrEOF) from a record to skip.
bool ReadVisited(TQR4TableData& Table, TQR4Cursor* Cursor, TQR4NavigationInfo& Info, int64_t RecNo,
                 bool BitmapActive, int32_t Code, bool MayBeGone) {
    if (BitmapActive) {
        Info.RecordID = Cursor->FRecordBitmap->GetRecordIDByRecNo(RecNo);
        Info.GetRecordMode = grmCurrent;
        Info.FirstPosition = false;
        Info.LastPosition = false;
    } else {
        // A step on from the id the last pass left in Info, so the same Info must be handed in for
        // the whole walk.
        Info.GetRecordMode = grmNext;
    }
    // Kept apart because the read may change Info.RecordID, and both the existence test and the
    // error need the id that was asked for.
    TQR4RecordID asked = Info.RecordID;
    Table.ReadRecord(Info.SessionID, Info);
    Cursor->CurrentRecordID = Info.RecordID;
    if (Info.GetRecordResult == grrOK) return true;
    if (MayBeGone) {
        if (!BitmapActive && Info.GetRecordResult == grrEOF) return false;
        if (BitmapActive && !Table.RecordManager()->IsRecordExists(asked, Info.SessionID)) {
            // Set so that the caller does not take one missing record for the end. If deleting the
            // 2nd visible record also deleted the 7th, the 7th visit is skipped and the 8th still
            // follows.
            Info.GetRecordResult = grrError;
            return false;
        }
    }
    const TQR4RecordID shown = BitmapActive ? asked : Info.RecordID;
    RaiseQR4Error(Code, MsgCannotLoadRecord, {shown.PageNo, int32_t{shown.PageItemNo}, Table.TableName()});
}

// True when the record's referential actions run higher in the chain for a delete: that
// level deletes it. A record being updated there may not change here.
bool LeftToTheChain(const TQR4TableData& Table, const TQR4RecordID& RecordID) {
    const TQR4ReferentialLink* link = TQR4ReferentialChain::Find(&Table, RecordID);
    // No link means that no action higher up is at work on this record, so the caller deals with
    // it itself.
    if (link == nullptr) return false;
    if (link->Deleting) return true;
    RaiseQR4ErrorText(11336, "Error - referential action reaches record (PageNo = %d, PageItemNo = %d) of table '%s' again",
                      {RecordID.PageNo, int32_t{RecordID.PageItemNo}, Table.TableName()});
}

}  // namespace

// A filtered or ranged cursor that has not read yet has no visible-record list: a
// walk in physical order would reach records it does not see.
void TQR4TableData::ActivateBitmapOfARestrictedView(TQR4Cursor* Cursor) {
    if (Cursor->IsViewRestricted() && Cursor->FRecordBitmap != nullptr && !Cursor->FRecordBitmap->Active())
        ActivateRecordBitmap(Cursor);
}

void TQR4TableData::DeleteVisibleRecords(TQR4Cursor* Cursor) {
    Cursor->FirstPosition = false;
    Cursor->LastPosition = false;
    ActivateBitmapOfARestrictedView(Cursor);
    const bool bitmapActive = Cursor->FRecordBitmap != nullptr && Cursor->FRecordBitmap->Active();
    // Counted once, before anything goes. If the bound were read again in each pass, deleting from
    // 5 records would stop after 3, when recNo is 4 and 2 remain.
    const int64_t count = bitmapActive ? Cursor->FRecordBitmap->GetRecordCount() : InternalGetRecordCount();
    const int32_t sessionID = CursorSessionID(Cursor);
    TQR4NavigationInfo info;
    info.SessionID = sessionID;
    info.IndexID = -1;
    info.RecordBuffer = Cursor->FCurrentRecordBuffer;
    // Makes the first next-read of a plain walk start at the first record. With a bitmap,
    // ReadVisited clears the flag and reads by id.
    info.FirstPosition = true;
    // Also decides how a failed read is taken: where deletes cascade, a record may rightly be gone
    // already; elsewhere a failed read raises.
    const bool deleteActions =
        FConstraintManager != nullptr && FConstraintManager->ConstraintDefs().ForeignKeysActionsDeleteExists();
    for (int64_t recNo = 1; recNo <= count; ++recNo) {
        if (!ReadVisited(*this, Cursor, info, recNo, bitmapActive, 11466, deleteActions)) {
            // Cascaded deletes can use up the table before recNo reaches the count taken at the
            // start.
            if (info.GetRecordResult == grrEOF) break;
            continue;
        }
        if (LeftToTheChain(*this, Cursor->CurrentRecordID)) continue;
        if (deleteActions) ExecuteForeignKeyActions(Cursor, false);
        // The index entries go while the cursor's buffer still holds the record as it was read.
        // The BLOB fields are cleared after that, and the record itself is deleted last, since the
        // steps before it work from its contents.
        if (FIndexManager->IndexDefs().Count() > 0) FIndexManager->DeleteRecord(Cursor);
        ClearBLOBFieldsInRecordBuffer(Cursor->FCurrentRecordBuffer);
        TQR4RecordID id = Cursor->CurrentRecordID;
        NoteRecordsChanged();
        FRecordManager->DeleteRecord(id, sessionID);
    }
}

void TQR4TableData::UpdateVisibleRecords(TQR4Cursor* Cursor, const std::vector<std::string>& FieldNames,
                                         const std::vector<std::unique_ptr<TQR4Variant>>& Values, bool SkipFKCheck) {
    // There must be one value for each field name, and an empty list is an error too, not an
    // update that does nothing.
    if (Values.empty() || Values.size() != FieldNames.size())
        RaiseQR4Error(11448, MsgInvalidItemNumber,
                      {static_cast<int32_t>(Values.size()), static_cast<int32_t>(FieldNames.size())});
    Cursor->FirstPosition = false;
    Cursor->LastPosition = false;
    ActivateBitmapOfARestrictedView(Cursor);
    const bool bitmapActive = Cursor->FRecordBitmap != nullptr && Cursor->FRecordBitmap->Active();
    const int64_t count = bitmapActive ? Cursor->FRecordBitmap->GetRecordCount() : InternalGetRecordCount();
    const int32_t sessionID = CursorSessionID(Cursor);
    // Holds each record's old contents for the constraint check and for the index update, which
    // gets it through the cursor. It belongs to this call: both ways out free it and set the
    // pointer to null.
    Cursor->FEditRecordBuffer = Cursor->AllocateRecordBuffer();
    try {
        TQR4NavigationInfo info;
        info.SessionID = sessionID;
        // Not along an index: setting an indexed field to 9 would move a record from key 3 to key
        // 9, where a walk along that index would meet it again.
        info.IndexID = -1;
        info.RecordBuffer = Cursor->FCurrentRecordBuffer;
        info.FirstPosition = true;
        for (int64_t recNo = 1; recNo <= count; ++recNo) {
            // The answer can be ignored: with MayBeGone false, a failed read raises instead of
            // returning false.
            ReadVisited(*this, Cursor, info, recNo, bitmapActive, 11449, false);
            if (LeftToTheChain(*this, Cursor->CurrentRecordID)) continue;
            // Must come before the values are set, since the fields are changed in the current
            // buffer itself.
            std::memcpy(Cursor->FEditRecordBuffer, Cursor->FCurrentRecordBuffer,
                        static_cast<size_t>(Cursor->FRecordBufferSize));
            for (size_t i = 0; i < FieldNames.size(); ++i) {
                const int32_t fieldNo = Cursor->FVisibleFieldDefs->GetDefNumberByName(FieldNames[i]);
                // Names are looked up as each record is visited, so an unknown name raises at the
                // first one updated and goes unnoticed when there is none.
                if (fieldNo < 0) RaiseQR4Error(11447, MsgFieldNotInTable, {FieldNames[i], FTableName});
                Cursor->SetFieldValue(*Values[i], fieldNo, false, Cursor->FCurrentRecordBuffer);
            }
            // Before the referential actions and both writes, so a record that breaks a constraint
            // raises with its index entries and stored contents still unchanged.
            CheckConstraints(Cursor, sessionID, Cursor->FCurrentRecordBuffer, Cursor->FEditRecordBuffer, false,
                             Cursor->CurrentRecordID, SkipFKCheck);
            if (FConstraintManager != nullptr && FConstraintManager->ConstraintDefs().ForeignKeysActionsUpdateExists())
                ExecuteForeignKeyActions(Cursor, true);
            NoteRecordsChanged();
            if (FIndexManager->IndexDefs().Count() > 0) FIndexManager->UpdateRecord(Cursor);
            FRecordManager->UpdateRecord(Cursor->FCurrentRecordBuffer, Cursor->CurrentRecordID, sessionID);
        }
    } catch (...) {
        Cursor->FreeRecordBuffer(Cursor->FEditRecordBuffer);
        Cursor->FEditRecordBuffer = nullptr;
        throw;
    }
    Cursor->FreeRecordBuffer(Cursor->FEditRecordBuffer);
    Cursor->FEditRecordBuffer = nullptr;
}

}  // namespace qr4
