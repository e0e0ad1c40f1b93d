// The server's table and cursor requests: table operations on a short-lived cursor, and
// the requests of the cursors a client opened.

#include <algorithm>
#include <cstring>
#include <map>

#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/core/base/QRDRecordLayout.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDSQLParams.h"
#include "qrd/server/QRDServerCommandState.h"
#include "qrd/server/QRDServerDatabases.h"

namespace qrd {

namespace {

// Runs table, index and cursor requests on a session's local cursors and writes the results into
// the call's answer stream. Whole-table operations parse their request, work through a temporary
// cursor and drop it on return, while the other requests look up a cursor by the ID OpenTable gave
// out, bring it to the position or index the client sent, and act there. BlockRecords bounds the
// number of records a block answer carries. Refusals leave as exceptions, raised directly or
// converted from a cursor's ErrorCode. LastState in a server cursor remembers the table state last
// reported, and RecordChange compares against it to notice foreign changes.
constexpr int32_t ErrUnknown = 60000;

// A cursor of the named table, not opened, closed and freed when it goes.
struct ShortCursor {
    // Exclusive, as a table component's cursor for a table operation is.
    ShortCursor(TQRDBaseSession& session, const std::u16string& name) : C(session.CreateCursor(name, false)) {
        // The constructor opens nothing; IndexCursor opens the table later if an index request
        // needs it, so the mode has to be set by then.
        C->SetExclusive(true);
    }
    // Closes the table if the request left it open, before the member C frees the cursor. A
    // failure while closing is swallowed, because an exception leaving a destructor during
    // unwinding would end the process and hide the request's own error.
    ~ShortCursor() {
        try {
            if (C && C->IsOpen()) C->CloseTable();
        } catch (...) {
        }
    }
    std::unique_ptr<TQRDCursor> C;
};

// The cursor an index request runs on: the session's own open cursor of the table, which
// holds the table as a table component's open cursor does (a second open of a table held
// exclusively would be refused), else the short cursor opened exclusively for the request.
TQRDCursor& IndexCursor(const std::map<int32_t, std::unique_ptr<TQRDServerCursor>>& open, ShortCursor& own) {
    // Both names come from TableName() of a cursor, so they are compared in the same form. The map
    // runs in ID order: with cursors 3 and 7 on the same table, 3 is used. The short cursor then
    // stays unopened and its destructor has nothing to close.
    for (const auto& [id, cursor] : open)
        if (cursor->Cursor().TableName() == own.C->TableName()) return cursor->Cursor();
    // Reached when the session has no cursor on the table. The returned reference points into own,
    // so the caller must keep own alive until the index operation is done; its destructor then
    // closes the table.
    own.C->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    return *own.C;
}

// Raises the refusal a local cursor left in ErrorCode (the engine's native code behind
// it, 60000 when there was none).
void RaiseCursorError(TQRDCursor& cursor) {
    // Zero means success, so callers can run this after an operation without testing anything
    // first.
    if (cursor.ErrorCode() == 0) return;
    // The cast yields null for a cursor that is not a local one; such a cursor, like a local one
    // with native code 0, is reported as ErrUnknown.
    const auto* local = dynamic_cast<TQRDLocalCursor*>(&cursor);
    const int32_t native = local != nullptr && local->ErrorNativeCode() != 0 ? local->ErrorNativeCode() : ErrUnknown;
    std::u16string message = cursor.ErrorMessage();
    const std::u16string suffix = u" - Native error: ";
    // The native code travels separately in the exception, so its textual copy is cut off, but
    // only when exactly five characters follow the suffix at the end. "Locked - Native error:
    // 60045" has the suffix at 6, and 6 + 17 + 5 equals its length of 28, so "Locked" remains. Any
    // other ending leaves the message whole.
    if (const auto at = message.rfind(suffix); at != std::u16string::npos && at + suffix.size() + 5 == message.size())
        message.resize(at);
    RaiseQRDErrorText(native, message.empty() ? u"Error - the operation failed" : message);
}

// A query result the client asked for read-only refuses every change.
void CheckWritable(const TQRDServerCursor& cursor) {
    // Callers check this before they move the cursor or fill its buffers, so a refused change
    // leaves the cursor as it was.
    if (cursor.RefusesChanges) RaiseQRDErrorText(ErrUnknown, u"Error - cursor %d is read-only", {cursor.ID()});
}

// Copies every BLOB field's slot and NULL bit from one record buffer into another.
void CopyBLOBSlots(const TQRDFieldDefs& fields, const uint8_t* from, uint8_t* to) {
    // Both buffers must have the layout described by fields, since the same offsets are used for
    // reading and writing. Fields that are not BLOBs keep what the target holds.
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQRDFieldDef& def = *fields.FieldDef(i);
        if (!IsBLOBFieldType(def.BaseFieldType)) continue;
        std::memcpy(to + def.MemoryOffset, from + def.MemoryOffset, static_cast<size_t>(def.MemoryDataSize));
        // The NULL bit is addressed by field index and lies outside the copied slot, so it has to
        // be carried over separately.
        SetRecordBufferFieldNull(to, i, IsRecordBufferFieldNull(from, i));
    }
}

}  // namespace

// Looks in the given session's cursors only, so an ID opened by another session is not found
// through it. An unknown or closed ID raises, which lets callers use the result unchecked; the
// reference stays valid until CloseTable erases that cursor.
TQRDServerCursor& TQRDServerCommandHandler::FindCursor(TSessionState& state, int32_t cursorID) {
    auto it = state.Cursors.find(cursorID);
    if (it == state.Cursors.end()) RaiseQRDErrorText(ErrCursorNotOpen, TextCursorNotOpen, {cursorID});
    return *it->second;
}

// Turns a wanted record count into one that fits the byte limits. With a record size of 86 an
// entry counts 100 bytes, so a MaxCacheSize of 1000 allows 10 records: 50 wanted gives 10, and 0
// wanted gives 1. With minimum set, wanted is ignored and replaced, so a MinCacheSize of 430 gives
// 430 / 86 = 5.
int32_t TQRDServerCommandHandler::BlockRecords(const TSessionState& state, const TQRDServerCursor& cursor,
                                               int64_t wanted, bool minimum) const {
    // The floor of 1 keeps the division by recordSize below from dividing by zero.
    const int64_t recordSize = std::max(cursor.RecordSize(), 1);
    const int64_t entry = recordSize + 14;
    // A session value of zero or less means the server's transfer limit applies; a positive one
    // can lower that limit but not raise it.
    int64_t limit = std::min<int64_t>(state.MaxCacheSize > 0 ? state.MaxCacheSize : FSettings.MaxTransferBytes,
                                      FSettings.MaxTransferBytes);
    // A record larger than the whole limit still counts as one, so a block can make progress and
    // the clamp below has a valid range.
    limit = std::max<int64_t>(limit / entry, 1);
    if (minimum) wanted = state.MinCacheSize / recordSize;
    // Capping at INT32_MAX before the cast keeps a large count from being changed by the
    // narrowing.
    return static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, std::min<int64_t>(limit, INT32_MAX)));
}

void TQRDServerCommandHandler::TableRequest(TCall& call) {
    TQRDLocalSession& session = *call.State.Session;
    TQRDMemoryStream& in = call.In;
    switch (call.Request) {
        case qrcrqCreateTable: {
            TQRDCreateTableRequest r;
            ReadCreateTableRequest(in, r);
            // The offsets are recalculated from the received definitions before the record buffer
            // size is asked for.
            r.FieldDefs.RecalcFieldOffsets();
            const int64_t size = r.FieldDefs.GetMemoryRecordBufferSize();
            // Tested before a cursor exists, so an oversized definition is refused without
            // touching the table. A size equal to the limit passes.
            if (size > FSettings.MaxRecordBytes)
                RaiseQRDErrorText(ErrRecordsTooLarge, TextRecordsTooLarge, {size, FSettings.MaxRecordBytes});
            ShortCursor c(session, r.TableName);
            return c.C->CreateTable(&r.FieldDefs, &r.IndexDefs, &r.ConstraintDefs);
        }
        case qrcrqDeleteTable: {
            TQRDDeleteTableRequest r;
            ReadDeleteTableRequest(in, r);
            ShortCursor c(session, r.TableName);
            return c.C->DeleteTable(r.Cascade);
        }
        case qrcrqEmptyTable: {
            ShortCursor c(session, ReadEmptyTableRequest(in));
            return c.C->EmptyTable();
        }
        case qrcrqRenameTable: {
            TQRDRenameTableRequest r;
            ReadRenameTableRequest(in, r);
            ShortCursor c(session, r.TableName);
            return c.C->RenameTable(r.NewTableName);
        }
        case qrcrqRenameField: {
            TQRDRenameFieldRequest r;
            ReadRenameFieldRequest(in, r);
            ShortCursor c(session, r.TableName);
            return c.C->RenameField(r.FieldName, r.NewFieldName);
        }
        case qrcrqAddIndex: {
            TQRDAddIndexRequest r;
            ReadAddIndexRequest(in, r);
            ShortCursor c(session, r.TableName);
            return IndexCursor(call.State.Cursors, c).AddIndex(&r.IndexDef);
        }
        case qrcrqDeleteIndex: {
            TQRDDeleteIndexRequest r;
            ReadDeleteIndexRequest(in, r);
            ShortCursor c(session, r.TableName);
            return IndexCursor(call.State.Cursors, c).DeleteIndex(r.IndexName);
        }
        // Any code without a case above is parsed as a request to delete all indexes, so a new
        // table request routed here needs its own case.
        default: {
            ShortCursor c(session, ReadDeleteAllIndexesRequest(in));
            return IndexCursor(call.State.Cursors, c).DeleteAllIndexes();
        }
    }
}

// Opens a table under a new cursor ID and sends its definitions. The cursor joins the session's
// map as the last step: if writing the answer throws, the cursor is destroyed on the way out and
// the client has no ID to close.
void TQRDServerCommandHandler::OpenTable(TCall& call) {
    TQRDOpenTableRequest r;
    ReadOpenTableRequest(call.In, r);
    TSessionState& state = call.State;
    // A view opens on the result of its SELECT.
    state.EnsureSQLScope();
    // The limit is per session and is tested before the table is opened. With MaxCursors at 1024,
    // the session's 1025th simultaneous cursor is refused.
    if (static_cast<int32_t>(state.Cursors.size()) >= FSettings.MaxCursors)
        RaiseQRDErrorText(ErrTooManyCursors, TextTooManyCursors, {FSettings.MaxCursors});
    const int32_t id = state.NextCursorID;
    auto cursor = std::make_unique<TQRDServerCursor>(id, *state.Session, r.TableName, r.Exclusive,
                                                     FSettings.MaxRecordBytes);
    // Advanced after the constructor has succeeded, so a failed open does not use up an ID.
    ++state.NextCursorID;
    TQRDCursor& c = cursor->Cursor();
    WriteOpenTableAnswer(call.Out, id, c.Comment(), c.FieldDefs(), c.VisibleFieldDefs(), c.IndexDefs(),
                         c.ConstraintDefs());
    // The starting point for RecordChange, which measures later table states against it.
    cursor->LastState = c.GetTableState();
    state.Cursors[id] = std::move(cursor);
}

// Erasing the map entry destroys the cursor. An unknown ID erases nothing and raises nothing, so
// closing twice succeeds, unlike requests that go through FindCursor.
void TQRDServerCommandHandler::CloseTable(TCall& call) {
    call.State.Cursors.erase(ReadCloseTableRequest(call.In));
}

// Moves the cursor to the client's position, reads one record in the requested mode and then fills
// a block in that same mode. The order matters: the refresh has to follow TakePosition to act on
// the client's position instead of the one left by the previous request.
void TQRDServerCommandHandler::LoadRecords(TCall& call) {
    TQRDLoadRecordsRequest r;
    ReadLoadRecordsRequest(call.In, r);
    TQRDServerCursor& cursor = FindCursor(call.State, r.Position.CursorID);
    TQRDCursor& c = cursor.Cursor();
    cursor.TakePosition(r.Position);
    if (r.Refresh) c.InternalRefresh();
    TQRDLoadRecordsAnswer a;
    a.Result = c.GetRecordBuffer(r.Position.GetRecordMode);
    // Taken before BuildBlock works on the cursor, so these values describe the position right
    // after the single read.
    a.FirstPosition = c.FirstPosition;
    a.LastPosition = c.LastPosition;
    a.CurrentRecordID = c.CurrentRecordID;
    TQRDBaseRecordCache block(1, 1, &c);
    // After a failed read the block is written without being built and LastState stays untouched;
    // the client learns of the failure from a.Result. Any other result, including one that found
    // no record, still builds the block.
    if (a.Result != grrError) {
        cursor.BuildBlock(block, BlockRecords(call.State, cursor, r.WantedCount, false), r.Position.GetRecordMode);
        // The state comes from the block, so the baseline belongs to the records actually sent.
        cursor.LastState = block.State();
    }
    WriteLoadRecordsAnswer(call.Out, a, block);
}

// Posts or deletes one record, then reports the new position, count and table state in a tail
// shared by both branches. Failures raise before that tail, so no answer is written and LastState
// keeps its old value.
void TQRDServerCommandHandler::RecordChange(TCall& call) {
    TSessionState& state = call.State;
    TQRDRecordChangeAnswer a;
    TQRDServerCursor* cursor = nullptr;
    if (call.Request == qrcrqInternalPost) {
        TQRDInternalPostRequest r;
        // The parser needs the cursor's record size to read the record images, so it asks back
        // with the ID it has just read. An unknown ID therefore raises in the middle of parsing.
        ReadInternalPostRequest(call.In, r, [&](int32_t id) { return FindCursor(state, id).RecordSize(); });
        cursor = &FindCursor(state, r.CursorID);
        CheckWritable(*cursor);
        TQRDCursor& c = cursor->Cursor();
        cursor->UseIndex(r.IndexID);
        const TQRDFieldDefs& fields = *c.FieldDefs();
        // An update keeps the stored BLOB slots (and their NULL bits): the sent ones are
        // clean, and a BLOB value changes only through the values listed below.
        std::vector<uint8_t> stored;
        if (!r.ToInsert) {
            cursor->TakePosition({r.CursorID, grmCurrent, false, false, r.CurrentRecordID, r.IndexID});
            // The snapshot is taken only if the cursor really stands on the requested record.
            // Otherwise, and for an insert, stored stays empty and the cleaned slots are used as
            // they are.
            if (c.CurrentRecordID == r.CurrentRecordID)
                stored.assign(cursor->Current(), cursor->Current() + c.RecordBufferSize());
        }
        // Overwrites the buffer the snapshot was read from, so the snapshot must come first.
        // Cleaning precedes restoring for a similar reason: the other way round it would wipe the
        // slots just put back.
        std::memcpy(cursor->Current(), r.CurrentRecord.data(), r.CurrentRecord.size());
        CleanRecordBLOBSlots(fields, cursor->Current());
        if (!stored.empty()) CopyBLOBSlots(fields, stored.data(), cursor->Current());
        // The old image gets the same stored slots as the new one, so the two start with identical
        // BLOB fields and differ there only through the values applied below.
        if (!r.NoOldRecord) {
            std::memcpy(cursor->Edit(), r.EditRecord.data(), r.EditRecord.size());
            CleanRecordBLOBSlots(fields, cursor->Edit());
            if (!stored.empty()) CopyBLOBSlots(fields, stored.data(), cursor->Edit());
        }
        // An update finds its record by the bookmark, which names the sent record.
        if (!r.ToInsert) WriteBookmark(cursor->Current() + c.BookmarkOffset(), r.CurrentRecordID, BookmarkFlagCurrent);
        // An insert skips TakePosition, so without these lines the ID and flags would still be
        // those of the cursor's previous request.
        c.CurrentRecordID = r.CurrentRecordID;
        c.FirstPosition = false;
        c.LastPosition = false;
        // Each value is opened, written and closed on its own, all before InternalPost, so the
        // post sees the finished slots. Empty data opens the stream for writing but writes
        // nothing.
        for (const TQRDBLOBValue& value : r.BLOBValues) {
            const int32_t fieldNo = cursor->VisibleFieldOf(value.FieldNo);
            TQRDStream* stream = c.InternalCreateBlobStream(r.ToInsert, fieldNo, bomWrite);
            if (!value.Data.empty()) stream->Write(value.Data.data(), static_cast<int64_t>(value.Data.size()));
            c.InternalCloseBLOB(fieldNo);
            // An emptied value is NULL, as a local post of it makes it; the stored slot copied
            // back above would otherwise keep the stored value.
            if (value.Data.empty()) SetRecordBufferFieldNull(cursor->Current(), value.FieldNo, true);
        }
        c.InternalPost(r.ToInsert);
        // The post reports a refusal through ErrorCode; raising here keeps a failed post from
        // being answered as a success.
        RaiseCursorError(c);
        // The record is read again after the post. If it can no longer be read, RecNo becomes -1,
        // which also sets SingleRecordInCache below.
        a.RecNo = c.GetRecordBuffer(grmCurrent) == grrOK ? c.GetRecNo() : -1;
        a.Record = cursor->CurrentRecord();
    } else {
        TQRDInternalDeleteRequest r;
        ReadInternalDeleteRequest(call.In, r);
        cursor = &FindCursor(state, r.CursorID);
        CheckWritable(*cursor);
        TQRDCursor& c = cursor->Cursor();
        cursor->TakePosition({r.CursorID, grmCurrent, false, false, r.CurrentRecordID, r.IndexID});
        c.InternalDelete();
        RaiseCursorError(c);
        // The deleted record was the cursor's position, so the cursor is refreshed before a record
        // to stand on is looked for.
        c.InternalRefresh();
        // A position before the first or after the last record does not count as a record. In that
        // case RecNo is -1 and the answer's Record stays empty.
        const bool found = !c.FirstPosition && !c.LastPosition && c.GetRecordBuffer(grmCurrent) == grrOK;
        a.RecNo = found ? c.GetRecNo() : -1;
        if (found) a.Record = cursor->CurrentRecord();
    }
    TQRDCursor& c = cursor->Cursor();
    a.FirstPosition = c.FirstPosition;
    a.LastPosition = c.LastPosition;
    a.CurrentRecordID = c.CurrentRecordID;
    a.RecordCount = c.GetRecordCount();
    a.State = c.GetTableState();
    // Another session's change since this cursor's last answer makes the client reload.
    const bool othersChanged = a.State.TableState - cursor->LastState.TableState > 1u;
    // One step in TableState is put down to this request itself. From 7 to 8 the difference is 1
    // and does not set the flag; from 7 to 9 it is 2, so someone else changed the table in
    // between.
    a.SingleRecordInCache = c.IsViewRestricted() || a.RecNo < 0 || othersChanged;
    // Must follow the comparison above, which would otherwise find a difference of zero every
    // time.
    cursor->LastState = a.State;
    if (call.Request == qrcrqInternalPost)
        WriteInternalPostAnswer(call.Out, a);
    else
        WriteInternalDeleteAnswer(call.Out, a);
}

// Serves the requests on an open cursor other than opening, closing, loading and changing records.
// Those that change which records are seen answer with a fresh block; searches and existence
// checks answer through call.Reply, with data only on a hit.
void TQRDServerCommandHandler::CursorRequest(TCall& call) {
    TSessionState& state = call.State;
    TQRDMemoryStream& in = call.In;
    TQRDMemoryStream& out = call.Out;
    const auto recordSizeOf = [&](int32_t id) { return FindCursor(state, id).RecordSize(); };
    // Filter and range requests pass fromFirst, since the old position may no longer belong to the
    // visible records; qrcrqSetRecNo keeps the position it has just set. The wanted count of 0 is
    // ignored because minimum is true: the session's MinCacheSize decides, with at least one
    // record.
    const auto answerBlock = [&](TQRDServerCursor& cursor, bool fromFirst) {
        TQRDCursor& c = cursor.Cursor();
        if (fromFirst) c.InternalFirst();
        TQRDBaseRecordCache block(1, 1, &c);
        cursor.BuildBlock(block, BlockRecords(state, cursor, 0, true), grmNext);
        cursor.LastState = block.State();
        WriteRecordBlockAnswer(out, block);
    };
    switch (call.Request) {
        case qrcrqSetRecNo: {
            TQRDSetRecNoRequest r;
            ReadSetRecNoRequest(in, r);
            TQRDServerCursor& cursor = FindCursor(state, r.CursorID);
            // A record number has meaning only within an order, so the client's index is selected
            // before the number is applied.
            cursor.UseIndex(r.IndexID);
            cursor.Cursor().SetRecNo(r.RecNo);
            cursor.Cursor().GetRecordBuffer(grmCurrent);
            return answerBlock(cursor, false);
        }
        case qrcrqInternalEdit: {
            TQRDRecordRequest r;
            ReadInternalEditRequest(in, r);
            TQRDServerCursor& cursor = FindCursor(state, r.CursorID);
            CheckWritable(cursor);
            // The position is taken under the index the cursor already uses, so an edit does not
            // change the record order.
            cursor.TakePosition({r.CursorID, grmCurrent, false, false, r.CurrentRecordID, cursor.Cursor().IndexID()});
            cursor.Cursor().InternalEdit();
            // If the cursor ended up on a different record, nothing is written after this and no
            // error is raised: the client gets an answer without record data.
            RaiseCursorError(cursor.Cursor());
            // The record as the edit read it: the client edits these values.
            if (cursor.Cursor().CurrentRecordID == r.CurrentRecordID)
                WriteInternalEditAnswer(out, cursor.CurrentRecord());
            return;
        }
        case qrcrqInternalCancel: {
            TQRDInternalCancelRequest r;
            ReadInternalCancelRequest(in, r);
            TQRDServerCursor& cursor = FindCursor(state, r.CursorID);
            // Only the ID is set; the record is not read, as InternalCancel is told by ToInsert
            // which kind of change to drop.
            cursor.Cursor().CurrentRecordID = r.CurrentRecordID;
            cursor.Cursor().InternalCancel(r.ToInsert);
            return RaiseCursorError(cursor.Cursor());
        }
        case qrcrqActivateFilters: {
            TQRDActivateFiltersRequest r;
            ReadActivateFiltersRequest(in, r);
            TQRDServerCursor& cursor = FindCursor(state, r.CursorID);
            cursor.Cursor().ActivateFilters(r.FilterText, r.CaseInsensitive, r.PartialKey);
            return answerBlock(cursor, true);
        }
        case qrcrqDeactivateFilters: {
            TQRDServerCursor& cursor = FindCursor(state, ReadDeactivateFiltersRequest(in));
            cursor.Cursor().DeactivateFilters();
            return answerBlock(cursor, true);
        }
        case qrcrqResetRange: {
            TQRDServerCursor& cursor = FindCursor(state, ReadResetRangeRequest(in));
            cursor.Cursor().ResetRange();
            return answerBlock(cursor, true);
        }
        case qrcrqApplyRange: {
            TQRDApplyRangeRequest r;
            ReadApplyRangeRequest(in, r, recordSizeOf);
            TQRDServerCursor& cursor = FindCursor(state, r.CursorID);
            TQRDCursor& c = cursor.Cursor();
            // The keys belong to the index named in the request, so it is selected before the key
            // buffers are filled and the range applied.
            cursor.UseIndex(r.IndexID);
            // A null pointer tells ApplyRange that this side has no bound.
            uint8_t* start = nullptr;
            uint8_t* end = nullptr;
            if (!r.NoStartBuffer) {
                // Start and end use separate buffers, 1 and 2, because both must be intact when
                // ApplyRange is called; qrcrqFindKey uses buffer 0.
                start = cursor.KeyBuffer(1);
                // Copies no more than the key buffer holds: 40 bytes sent for a 32-byte buffer
                // copy 32, while a shorter key fills just the front.
                std::memcpy(start, r.StartKey.data(), std::min<size_t>(r.StartKey.size(), c.KeyBufferSize()));
            }
            if (!r.NoEndBuffer) {
                end = cursor.KeyBuffer(2);
                std::memcpy(end, r.EndKey.data(), std::min<size_t>(r.EndKey.size(), c.KeyBufferSize()));
            }
            c.ApplyRange(start, end, r.StartKeyFieldCount, r.EndKeyFieldCount, r.StartExclusive, r.EndExclusive);
            return answerBlock(cursor, true);
        }
        case qrcrqLocate: {
            TQRDLocateRequest r;
            ReadLocateRequest(in, r);
            TQRDServerCursor& cursor = FindCursor(state, r.CursorID);
            cursor.UseIndex(r.IndexID);
            // Locate takes its values as one variant, so the received values are first gathered in
            // a parameter list, in the order they were sent.
            TQRDSQLParams values;
            for (const auto& value : r.Values) values.AddCreated()->Assign(value.get(), true, false);
            // A miss is an ordinary answer, not an error: the reply code says no and no data
            // follows.
            if (!cursor.Cursor().Locate(r.KeyFields, values.AsVariant(), r.CaseInsensitive, r.PartialKey)) {
                call.Reply = qrcrplNo;
                return;
            }
            call.Reply = qrcrplYes;
            return WriteLocateAnswer(out, {cursor.Cursor().CurrentRecordID, cursor.CurrentRecord()});
        }
        case qrcrqFindKey: {
            TQRDFindKeyRequest r;
            ReadFindKeyRequest(in, r, recordSizeOf);
            TQRDServerCursor& cursor = FindCursor(state, r.CursorID);
            TQRDCursor& c = cursor.Cursor();
            cursor.UseIndex(r.IndexID);
            uint8_t* key = cursor.KeyBuffer(0);
            std::memcpy(key, r.Key.data(), std::min<size_t>(r.Key.size(), c.KeyBufferSize()));
            // The search reads its key from the cursor, so the buffer and the number of key fields
            // must both be set before FindKey runs.
            c.SetKeyBuffer(key);
            c.SetKeyFieldCount(r.KeyFieldCount);
            const bool found = c.FindKey(r.SearchCondition);
            call.Reply = found ? qrcrplYes : qrcrplNo;
            // A hit returns just the record ID, unlike Locate, which also sends the record.
            if (found) WriteFindKeyAnswer(out, c.CurrentRecordID);
            return;
        }
        case qrcrqReadBLOBValue: {
            TQRDReadBLOBValueRequest r;
            ReadReadBLOBValueRequest(in, r);
            TQRDServerCursor& cursor = FindCursor(state, r.CursorID);
            const int32_t fieldNo = cursor.VisibleFieldOf(r.FieldNo);
            cursor.TakePosition({r.CursorID, grmCurrent, false, false, r.CurrentRecordID, cursor.Cursor().IndexID()});
            std::vector<uint8_t> bytes;
            cursor.Cursor().ReadBLOBBytes(false, fieldNo, bytes);
            const auto size = static_cast<int64_t>(bytes.size());
            // The size is known once the value has been read. A value of exactly the limit is
            // sent; a larger one raises before anything is written to the answer.
            if (size > FSettings.MaxTransferBytes)
                RaiseQRDErrorText(ErrTransferTooLarge, TextTransferTooLarge, {size, FSettings.MaxTransferBytes});
            return WriteReadBLOBValueAnswer(out, bytes.data(), size);
        }
        case qrcrqIsRecordExists: {
            TQRDRecordRequest r;
            ReadIsRecordExistsRequest(in, r);
            TQRDCursor& c = FindCursor(state, r.CursorID).Cursor();
            // Sets the position by hand instead of through TakePosition: the index stays as it is,
            // and whether the ID still names a record is left to IsRecordExists.
            c.CurrentRecordID = r.CurrentRecordID;
            c.FirstPosition = false;
            c.LastPosition = false;
            call.Reply = c.IsRecordExists() ? qrcrplYes : qrcrplNo;
            return;
        }
        case qrcrqExportTableToSQL: {
            TQRDExportTableToSQLRequest r;
            ReadExportTableToSQLRequest(in, r);
            TQRDCursor& c = FindCursor(state, r.CursorID).Cursor();
            return WriteExportTableToSQLAnswer(
                out, c.ExportTableToSQL(r.ExportStructure, r.AddDropTableCommand, r.ExportIndexes,
                                        r.AddDropIndexCommand, r.ExportData, r.ExportBLOBFields,
                                        r.UseBracketsForNames, r.ExportForeignKeys));
        }
        // Takes any code without a case above as a question for the table state. LastState is not
        // updated, so asking does not hide another session's change from the next RecordChange.
        default: {
            TQRDCursor& c = FindCursor(state, ReadGetTableStateCursorRequest(in)).Cursor();
            return WriteGetTableStateCursorAnswer(out, c.GetTableState());
        }
    }
}

}  // namespace qrd
