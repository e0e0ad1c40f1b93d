// The table data's record reading, positions, record counts, visible-list upkeep,
// constraint checks, the records a cursor sees handled all at once, and the values
// of BLOB fields while a record is being edited.

#include <cstring>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDLocalBLOBStream.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/crypto/streams/QRDBlobStream.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;          // "Nil pointer occured"
constexpr int32_t MsgStreamBlockSize = 65017;     // "Stream block size = 0 is not allowed"
constexpr int32_t MsgInvalidItemNumber = 64977;   // "Invalid item number - ItemNo = %d, ItemCount = %d"
constexpr int32_t MsgCannotFindField = 64999;     // "Cannot find field %s in table %s"
constexpr int32_t MsgCannotLoadRecord = 65151;    // "Error - cannot load record (PageNo = %d, ...) in table '%s'"
constexpr int32_t MsgCheckOptionUpdate = 64804;   // "Error - cannot update record in table '%s' from view '%s' ..."

int32_t SessionIDOf(const TQRDCursor* Cursor) {
    return Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : -1;
}

// A set bit means null. Field 10 is bit 2 of byte 1: 10 / 8 = 1, 10 % 8 = 2, so the mask is 4.
bool IsFieldNull(const uint8_t* RecordBuffer, int32_t FieldNo) {
    return (RecordBuffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}

void SetFieldNull(uint8_t* RecordBuffer, int32_t FieldNo, bool Null) {
    const auto bit = static_cast<uint8_t>(1u << (FieldNo % 8));
    RecordBuffer[FieldNo / 8] = static_cast<uint8_t>(Null ? RecordBuffer[FieldNo / 8] | bit
                                                          : RecordBuffer[FieldNo / 8] & ~bit);
}

// A request for the cursor's record in its order.
TQRDNavigationInfo CursorRequest(TQRDCursor* Cursor, TQRDGetRecordMode Mode) {
    TQRDNavigationInfo info;
    info.SessionID = SessionIDOf(Cursor);
    info.GetRecordMode = Mode;
    info.IndexID = Cursor->IndexID();
    info.RecordID = Cursor->CurrentRecordID;
    // The request points at the cursor's own buffer, so a read through it replaces the cursor's
    // record bytes. The id and the position flags are copies and go back to the cursor through
    // CopyBack.
    info.RecordBuffer = Cursor->CurrentRecordBuffer();
    info.FirstPosition = Cursor->FirstPosition;
    info.LastPosition = Cursor->LastPosition;
    return info;
}

void CopyBack(TQRDCursor* Cursor, const TQRDNavigationInfo& Info) {
    Cursor->CurrentRecordID = Info.RecordID;
    Cursor->FirstPosition = Info.FirstPosition;
    Cursor->LastPosition = Info.LastPosition;
}

}  // namespace

// ---- Reading ----

void TQRDTableData::ReadRecord(int32_t SessionID, TQRDNavigationInfo& NavigationInfo) {
    if (FRecordManager == nullptr) RaiseQRDError(10015, MsgNilPointer);
    if (FIndexManager == nullptr) RaiseQRDError(10380, MsgNilPointer);
    if (NavigationInfo.RecordBuffer == nullptr) RaiseQRDError(10016, MsgNilPointer);
    NavigationInfo.SessionID = SessionID;
    // An index is needed for moving in its order. A request for the current record names that
    // record by id, so it goes to the record manager even with an index set.
    if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent) {
        FIndexManager->GetRecordBuffer(SessionID, NavigationInfo);
    } else {
        FRecordManager->SetRepair(FRepair);
        FRecordManager->GetRecordBuffer(NavigationInfo);
    }
    // Records are read under the table's operation lock, one read at a time: a load and a
    // store count them without a locked step per record.
    if (NavigationInfo.GetRecordResult == grrOK)
        FReadRecordCount.store(FReadRecordCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

TQRDGetRecordResult TQRDTableData::GetRecordBuffer(TQRDCursor* Cursor, TQRDGetRecordMode GetRecordMode) {
    // An empty table answers grrEOF in any mode, and the cursor's id, flags and buffer stay as
    // they were.
    if (InternalGetRecordCount() == 0) return grrEOF;
    TQRDNavigationInfo info = CursorRequest(Cursor, GetRecordMode);
    if (Cursor->IsViewRestricted()) {
        if (Cursor->RecordBitmap() == nullptr || !Cursor->RecordBitmap()->Active()) BuildVisibleRecordBitmap(Cursor);
        // The bitmap settles which record is meant, and the record manager then reads that record
        // by its id.
        Cursor->RecordBitmap()->GetRecord(info);
        if (info.GetRecordResult == grrOK) {
            // The copy shares the buffer pointer, so the bytes land in the cursor's buffer, while
            // info keeps the id found by the bitmap. This read goes straight to the record
            // manager, so FReadRecordCount does not count it.
            TQRDNavigationInfo read = info;
            read.GetRecordMode = grmCurrent;
            read.FirstPosition = false;
            read.LastPosition = false;
            FRecordManager->SetRepair(FRepair);
            FRecordManager->GetRecordBuffer(read);
            info.GetRecordResult = read.GetRecordResult;
            info.FirstPosition = false;
            info.LastPosition = false;
        }
        // Runs also when no record was found, so the position flags in the request still reach the
        // cursor.
        CopyBack(Cursor, info);
        return info.GetRecordResult;
    }
    // A read that fails raises: the caller learns why, never only that no record came.
    ReadRecord(info.SessionID, info);
    CopyBack(Cursor, info);
    return info.GetRecordResult;
}

bool TQRDTableData::IsRecordExists(TQRDCursor* Cursor) {
    TQRDRecordID id = Cursor->CurrentRecordID;
    return FRecordManager->IsRecordExists(id, SessionIDOf(Cursor));
}

int64_t TQRDTableData::InternalGetRecordCount() {
    return FRecordManager != nullptr ? FRecordManager->GetRecordCount() : 0;
}

int64_t TQRDTableData::GetRecordCount(TQRDCursor* Cursor, bool) {
    if (!Cursor->IsViewRestricted()) return InternalGetRecordCount();
    if (Cursor->RecordBitmap() == nullptr || !Cursor->RecordBitmap()->Active()) BuildVisibleRecordBitmap(Cursor);
    return Cursor->RecordBitmap()->GetRecordCount();
}

void TQRDTableData::SetRecNo(TQRDCursor* Cursor, int64_t RecNo) {
    // Besides counting, this builds the visible list of a restricted cursor, which the code below
    // uses without a test of its own.
    const int64_t count = GetRecordCount(Cursor, true);
    if (count == 0) return;
    // Numbers past the end mean the last record: 50 among 20 records becomes 20.
    if (RecNo >= count) RecNo = count;
    Cursor->FirstPosition = false;
    Cursor->LastPosition = false;
    if (Cursor->IsViewRestricted())
        Cursor->CurrentRecordID = Cursor->RecordBitmap()->GetRecordIDByRecNo(RecNo);
    else if (Cursor->IsIndexApplied())
        Cursor->CurrentRecordID = FIndexManager->OpenIndex(Cursor->IndexID())
                                      ->GetRecordIDByRecNo(SessionIDOf(Cursor), RecNo, Cursor->RecordBitmap());
    else
        InternalSetRecNo(Cursor, RecNo);
}

int64_t TQRDTableData::GetRecNo(TQRDCursor* Cursor) {
    // The result -1 stands for no record number: the cursor is before the first or after the last
    // record, there are no records, or its record cannot be read.
    if (Cursor->FirstPosition || Cursor->LastPosition) return -1;
    if (GetRecordCount(Cursor, true) == 0) return -1;
    if (Cursor->IsViewRestricted()) return Cursor->RecordBitmap()->GetRecNoByRecordID(Cursor->CurrentRecordID);
    if (!Cursor->IsIndexApplied()) return InternalGetRecNo(Cursor);
    // A separate buffer is used, since reading into the cursor's would overwrite a record that may
    // be under edit. The index gets these bytes together with the record id.
    std::vector<uint8_t> buffer(static_cast<size_t>(GetRecordSize()), 0);
    TQRDNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.IndexID = -1;
    info.IndexID = Cursor->IndexID();
    info.RecordID = Cursor->CurrentRecordID;
    info.RecordBuffer = buffer.data();
    try {
        ReadRecord(SessionIDOf(Cursor), info);
    } catch (...) {
        // A failed read gives no number instead of an error, unlike GetRecordBuffer, which lets
        // the error through.
        return -1;
    }
    if (info.GetRecordResult != grrOK) return -1;
    return FIndexManager->OpenIndex(Cursor->IndexID())
        ->GetRecNoByRecordID(SessionIDOf(Cursor), Cursor->CurrentRecordID, buffer.data(), Cursor->RecordBitmap());
}

// ---- The visible-record list of a cursor whose bitmap is active ----

void TQRDTableData::ShowRecord(TQRDCursor* Cursor) {
    // Puts the cursor's record into the visible list by walking back from it, in the cursor's
    // order, to the nearest record the cursor sees. With records 1 to 4 in order, the cursor on 4
    // and 3 not visible, 4 goes in behind 2.
    const int32_t size = GetRecordSize();
    uint8_t* current = Cursor->CurrentRecordBuffer();
    // The walk reads into the cursor's current buffer, where the visibility test finds each
    // record, so the bytes are saved here and put back on both ways out. What the temporary buffer
    // held before is lost.
    std::memcpy(Cursor->TempRecordBuffer(), current, static_cast<size_t>(size));
    bool found = false;
    TQRDNavigationInfo info = CursorRequest(Cursor, grmPrior);
    info.FirstPosition = false;
    info.LastPosition = false;
    try {
        for (;;) {
            ReadRecord(info.SessionID, info);
            if (info.GetRecordResult != grrOK) break;
            if (IsCursorRecordVisible(Cursor)) {
                found = true;
                break;
            }
            info.GetRecordMode = grmPrior;
            info.FirstPosition = false;
            info.LastPosition = false;
        }
    } catch (...) {
        std::memcpy(current, Cursor->TempRecordBuffer(), static_cast<size_t>(size));
        throw;
    }
    std::memcpy(current, Cursor->TempRecordBuffer(), static_cast<size_t>(size));
    // The walk moved only the request, so CurrentRecordID still names the record to insert, while
    // info.RecordID is the one the walk stopped at.
    TQRDRecordID id = Cursor->CurrentRecordID;
    if (found)
        Cursor->RecordBitmap()->InsertVisibleRecord(id, info.RecordID, false, false);
    else
        Cursor->RecordBitmap()->InsertVisibleRecord(id, TQRDRecordID{}, true, false);
}

void TQRDTableData::UpdateCursorAfterInsert(TQRDCursor* Cursor, void* Pos) {
    if (!IsCursorRecordVisible(Cursor)) {
        Cursor->RestorePosition(Pos);
        // The record at the restored position is read into the buffer again; before the first or
        // after the last record there is none to read.
        if (!Cursor->FirstPosition && !Cursor->LastPosition) GetRecordBuffer(Cursor, grmCurrent);
        return;
    }
    if (Cursor->IsIndexApplied()) {
        ShowRecord(Cursor);
        return;
    }
    TQRDRecordID id = Cursor->CurrentRecordID;
    // Without an index no neighbour is searched for: the record's own id stands in its place, and
    // the last flag is set instead.
    Cursor->RecordBitmap()->InsertVisibleRecord(id, id, false, true);
}

void TQRDTableData::UpdateCursorAfterUpdate(TQRDCursor* Cursor) {
    if (IsCursorRecordVisible(Cursor)) {
        // A record that is still visible has to move in the list only if its key changed. The
        // current buffer holds the new values, the edit buffer the old ones.
        if (Cursor->IsIndexApplied() &&
            FIndexManager->CompareRecordBuffersByIndex(Cursor->IndexID(), Cursor->CurrentRecordBuffer(),
                                                       Cursor->EditRecordBuffer(), 0) != 0) {
            Cursor->RecordBitmap()->HideRecord(Cursor->CurrentRecordID);
            ShowRecord(Cursor);
        }
        return;
    }
    const TQRDRecordID old = Cursor->CurrentRecordID;
    // The cursor moves before the record is hidden, because the step starts from the record's
    // place in the list. With 5, 8 and 9 listed, a cursor on 8 goes to 9 and then 8 is hidden; on
    // 9 there is no next record, so it goes back to 8.
    if (GetRecordBuffer(Cursor, grmNext) != grrOK) GetRecordBuffer(Cursor, grmPrior);
    Cursor->RecordBitmap()->HideRecord(old);
}

// ---- Constraints ----

void TQRDTableData::CheckConstraints(TQRDCursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                                     uint8_t* OldRecordBuffer, bool ToInsert, const TQRDRecordID& CurrentRecordID,
                                     bool SkipFKCheck) {
    if (FConstraintManager == nullptr || FConstraintManager->Empty()) return;
    FConstraintManager->CheckConstraints(Cursor, SessionID, NewRecordBuffer, OldRecordBuffer, ToInsert,
                                         CurrentRecordID, SkipFKCheck);
}

bool TQRDTableData::IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, uint8_t* NewRecordBuffer,
                                             uint8_t* OldRecordBuffer, bool ToInsert, const TQRDRecordID&) {
    if (InternalGetRecordCount() == 0) return false;
    TQRDIndex* index = FIndexManager->OpenIndex(IndexID);
    return ToInsert ? !index->CanInsertRecord(SessionID, NewRecordBuffer)
                    : !index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

// ---- The records a cursor sees, all at once ----

namespace {

// Walks the records a cursor sees: the active bitmap's records by number, or every
// record in physical order; each is read into the cursor's current buffer and
// becomes its current record. A failed read raises ErrorCode, unless SkipGone is set
// and the record is no longer there (a referential action of the same operation
// deleted it): such a record is passed over.
class TVisibleRecordWalk {
public:
    TVisibleRecordWalk(TQRDTableData* TableData, TQRDCursor* Cursor, int32_t ErrorCode, bool SkipGone = false)
        : FTableData(TableData), FCursor(Cursor), FErrorCode(ErrorCode), FSkipGone(SkipGone) {
        Cursor->FirstPosition = false;
        Cursor->LastPosition = false;
        // A filtered or ranged cursor that has not read yet has no visible-record list:
        // walking the physical order would reach records it does not see.
        if (Cursor->IsViewRestricted() && (Cursor->RecordBitmap() == nullptr || !Cursor->RecordBitmap()->Active()))
            TableData->BuildVisibleRecordBitmap(Cursor);
        // An active bitmap is used even if the cursor is not restricted; null chooses the walk in
        // physical order.
        FBitmap = Cursor->RecordBitmap() != nullptr && Cursor->RecordBitmap()->Active() ? Cursor->RecordBitmap()
                                                                                          : nullptr;
        // The count is fixed here, so records that appear during the walk do not make it longer.
        FCount = FBitmap != nullptr ? FBitmap->GetRecordCount() : TableData->InternalGetRecordCount();
    }

    bool Next() {
        while (FDone < FCount) {
            // Counted before the read: record numbers start at 1, and a record that is passed over
            // still uses up its number.
            ++FDone;
            TQRDNavigationInfo info;
            info.IndexID = -1;
            info.RecordBuffer = FCursor->CurrentRecordBuffer();
            if (FBitmap != nullptr) {
                info.GetRecordMode = grmCurrent;
                // The list has to stay as it is during the walk: if the first entry were taken
                // out, number 2 would name what had been the third.
                info.RecordID = FBitmap->GetRecordIDByRecNo(FDone);
                TQRDRecordID probe = info.RecordID;
                if (FSkipGone && !FTableData->RecordManager()->IsRecordExists(probe, SessionIDOf(FCursor))) continue;
            } else {
                info.GetRecordMode = grmNext;
                // The step starts from FLast rather than from the cursor's id, which may have been
                // moved between two calls. On the first step FLast is still empty, and
                // FirstPosition asks for the start of the table instead.
                info.RecordID = FLast;
                info.FirstPosition = FDone == 1;
            }
            FTableData->ReadRecord(SessionIDOf(FCursor), info);
            if (info.GetRecordResult != grrOK) {
                // Records an action deleted are passed over by the physical walk, which
                // then meets the table's end before its count.
                if (FSkipGone && FBitmap == nullptr && info.GetRecordResult == grrEOF) return false;
                RaiseQRDError(FErrorCode, MsgCannotLoadRecord,
                              {info.RecordID.PageNo, static_cast<int32_t>(info.RecordID.PageItemNo),
                               FTableData->TableName()});
            }
            // Kept as an id, since DeleteVisibleRecords deletes the record before the next step
            // starts from here.
            FLast = info.RecordID;
            FCursor->CurrentRecordID = info.RecordID;
            return true;
        }
        return false;
    }

private:
    TQRDTableData* FTableData;
    TQRDCursor* FCursor;
    int32_t FErrorCode;
    bool FSkipGone;
    TQRDRecordBitmap* FBitmap;
    int64_t FCount;
    int64_t FDone = 0;
    TQRDRecordID FLast;
};

}  // namespace

void TQRDTableData::DeleteVisibleRecords(TQRDCursor* Cursor) {
    // The record goes first, then its actions, which read it from the current buffer:
    // an action that reached the record itself would find it again and again.
    const bool actions =
        FConstraintManager != nullptr && FConstraintManager->ConstraintDefs()->ForeignKeysActionsDeleteExists();
    // Gone records are passed over only if there are delete actions; without them a missing record
    // raises.
    TVisibleRecordWalk walk(this, Cursor, 11466, actions);
    const int32_t sessionID = SessionIDOf(Cursor);
    while (walk.Next()) {
        if (FIndexManager->IndexDefs()->Count() > 0) FIndexManager->DeleteRecord(Cursor);
        // Frees the BLOB values this buffer refers to before the next read overwrites their
        // handles. It also marks those fields null, while the other values stay for the actions
        // below.
        ClearBLOBFieldsInRecordBuffer(Cursor->CurrentRecordBuffer());
        FRecordManager->DeleteRecord(Cursor->CurrentRecordID, sessionID);
        if (actions) ExecuteForeignKeyActions(Cursor, false);
    }
}

void TQRDTableData::UpdateVisibleRecords(TQRDCursor* Cursor, TQRDWideStringList* FieldNames,
                                         const std::vector<TQRDVariant*>& Values, bool SkipFKCheck) {
    const auto valueCount = static_cast<int32_t>(Values.size());
    if (valueCount <= 0 || valueCount != FieldNames->Count())
        RaiseQRDError(11448, MsgInvalidItemNumber, {valueCount, FieldNames->Count()});
    const int32_t sessionID = SessionIDOf(Cursor);
    // The edit buffer is swapped for one that belongs to this call, so an image the cursor held
    // there survives. Both ways out put the old one back and free the new one.
    uint8_t* savedEdit = Cursor->EditRecordBuffer();
    uint8_t* edit = Cursor->AllocateRecordBuffer();
    Cursor->SetEditRecordBuffer(edit);
    try {
        // The walk is made inside the try, as its constructor can raise and the edit buffer must
        // be restored then too.
        TVisibleRecordWalk walk(this, Cursor, 11449);
        while (walk.Next()) {
            uint8_t* current = Cursor->CurrentRecordBuffer();
            // From here edit holds the old image and current takes the new values, which is how
            // CheckConstraints gets them below.
            std::memcpy(edit, current, static_cast<size_t>(Cursor->RecordBufferSize()));
            for (int32_t i = 0; i < valueCount; ++i) {
                const std::u16string name = FieldNames->GetStrings(i);
                const int32_t no = Cursor->VisibleFieldDefs()->GetDefNumberByName(name);
                // Names are looked up again for each record, so an unknown name raises at the
                // first record, and not at all when the cursor sees none.
                if (no < 0) RaiseQRDError(11447, MsgCannotFindField, {name, FTableName});
                Cursor->SetFieldValue(*Values[static_cast<size_t>(i)], no, false, current);
            }
            CheckConstraints(Cursor, sessionID, current, edit, false, Cursor->CurrentRecordID, SkipFKCheck);
            // Tested once the new values are in and before this record is written. Records updated
            // earlier in the walk are not undone here.
            if (Cursor->IsViewWithCheckOption() && !IsCursorRecordVisible(Cursor))
                RaiseQRDError(12608, MsgCheckOptionUpdate, {FTableName, Cursor->ViewName()});
            // The record is written first, then its actions run: an action that reached
            // the record itself would otherwise be written over by the old image.
            if (FIndexManager->IndexDefs()->Count() > 0) FIndexManager->UpdateRecord(Cursor);
            FRecordManager->UpdateRecord(current, Cursor->CurrentRecordID, sessionID);
            if (FConstraintManager != nullptr &&
                FConstraintManager->ConstraintDefs()->ForeignKeysActionsUpdateExists())
                ExecuteForeignKeyActions(Cursor, true);
        }
    } catch (...) {
        Cursor->SetEditRecordBuffer(savedEdit);
        Cursor->FreeRecordBuffer(edit);
        throw;
    }
    Cursor->SetEditRecordBuffer(savedEdit);
    Cursor->FreeRecordBuffer(edit);
}

void TQRDTableData::CancelRecord(TQRDCursor* Cursor, bool) { ClearTemporaryBLOBValues(Cursor); }

// ---- BLOB fields ----

bool TQRDTableData::IsBLOBModified(const uint8_t* RecordBuffer, const TQRDFieldDef* FieldDef) {
    return ReadBLOBSlotMarker(RecordBuffer, *FieldDef) == QRDBLOBMarkerModified;
}

void TQRDTableData::SetBLOBModified(bool Modified, uint8_t* RecordBuffer, const TQRDFieldDef* FieldDef) {
    WriteBLOBSlotMarker(RecordBuffer, *FieldDef, Modified ? QRDBLOBMarkerModified : QRDBLOBMarkerNotModified);
}

std::unique_ptr<TQRDStream> TQRDTableData::InternalCreateBlobStream(TQRDCursor* Cursor, bool, int32_t FieldNo,
                                                                    TQRDBLOBOpenMode OpenMode) {
    const TQRDFieldDef* def = FFieldManager->FieldDefs()->FieldDef(FieldNo);
    if (def->BLOBBlockSize == 0) RaiseQRDError(10420, MsgStreamBlockSize);
    TQRDBLOBDescriptor descriptor;
    descriptor.BlockSize = def->BLOBBlockSize;
    descriptor.CompressionAlgorithm = def->BLOBCompressionAlgorithm;
    descriptor.CompressionMode = def->BLOBCompressionMode;
    auto data = std::make_unique<TQRDTemporaryStream>();
    const uint8_t* buffer = Cursor->CurrentRecordBuffer();
    std::unique_ptr<TQRDStream> value;
    // Opening for writing starts with an empty stream even when the field holds a value, as do a
    // null field and a missing buffer.
    if (OpenMode == bomWrite || buffer == nullptr || IsFieldNull(buffer, FieldNo)) {
        value = std::make_unique<TQRDCompressedBLOBStream>(*data, descriptor, true, false);
    } else {
        const auto* block = static_cast<const uint8_t*>(TQRDBLOBValueTable::Find(ReadBLOBSlotHandle(buffer, *def)));
        if (block == nullptr) RaiseQRDError(10112, MsgNilPointer);
        const int64_t size = MemoryManager().GetMemoryBufferSize(block);
        // A block is a header followed by the value's bytes; one that is only a header has nothing
        // to copy.
        if (size > BLOBValueHeaderSize)
            WriteBufferToStream(block + BLOBValueHeaderSize, static_cast<int32_t>(size - BLOBValueHeaderSize), *data,
                                10112);
        data->SetPosition(0);
        descriptor.NumBlocks = static_cast<int32_t>(ReadUInt32LE(block));
        // The size is stored as two 32-bit halves, the low one first: 16 and 1 give 4294967312.
        descriptor.UncompressedSize =
            static_cast<int64_t>(static_cast<uint64_t>(ReadUInt32LE(block + 4)) |
                                 static_cast<uint64_t>(ReadUInt32LE(block + 8)) << 32);
        value = std::make_unique<TQRDCompressedBLOBStream>(*data, descriptor, false, false);
    }
    // The value stream is built on the object data points to, so the returned stream takes over
    // both. Moving the pointer does not move that object, so the value stream can go on using it.
    return std::make_unique<TQRDLocalBLOBStream>(std::move(value), Cursor, OpenMode, FieldNo, std::move(data));
}

void TQRDTableData::WriteBLOBFieldToRecordBuffer(TQRDCursor* Cursor, int32_t FieldNo, TQRDStream* BLOBStream) {
    if (!BLOBStream->Modified()) return;
    const TQRDFieldDef* def = FFieldManager->FieldDefs()->FieldDef(FieldNo);
    uint8_t* buffer = Cursor->CurrentRecordBuffer();
    // True only for a value marked as modified. A value without the mark is not freed here, even
    // though the slot gets a new handle.
    const bool written = !IsFieldNull(buffer, FieldNo) && IsBLOBModified(buffer, def);
    // An empty stream is stored as null, so an empty value and a null look the same afterwards.
    if (BLOBStream->GetSize() == 0) {
        if (written) ClearBLOBFieldInRecordBuffer(buffer, FieldNo);
        WriteBLOBSlotHandle(buffer, *def, 0);
        SetFieldNull(buffer, FieldNo, true);
        return;
    }
    // The replaced value is freed while the slot still has its handle, which the new handle then
    // overwrites.
    if (written) ClearBLOBFieldInRecordBuffer(buffer, FieldNo);
    auto* local = dynamic_cast<TQRDLocalBLOBStream*>(BLOBStream);
    auto* value = local != nullptr ? dynamic_cast<TQRDCompressedBLOBStream*>(local->TemporaryStream()) : nullptr;
    if (value == nullptr) RaiseQRDError(10117, MsgNilPointer);
    void* block = CreateBLOBValueBlock(*value, 10117);
    WriteBLOBSlotHandle(buffer, *def, TQRDBLOBValueTable::Add(block));
    // The mark is what lets CancelRecord free this value and a later write replace it.
    SetBLOBModified(true, buffer, def);
    SetFieldNull(buffer, FieldNo, false);
}

void TQRDTableData::ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) {
    if (!FBLOBFieldsPresent || IsFieldNull(RecordBuffer, FieldNo)) return;
    const TQRDFieldDef* def = FFieldManager->FieldDefs()->FieldDef(FieldNo);
    if (!TQRDBLOBValueTable::Remove(ReadBLOBSlotHandle(RecordBuffer, *def))) RaiseQRDError(10118, MsgNilPointer);
    // With the handle at 0 and the null bit set, a second call returns at the test above instead
    // of raising.
    WriteBLOBSlotHandle(RecordBuffer, *def, 0);
    SetFieldNull(RecordBuffer, FieldNo, true);
}

void TQRDTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer) {
    if (!FBLOBFieldsPresent) return;
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields->Count(); ++i)
        if (IsBLOBFieldType(fields->FieldDef(i)->BaseFieldType)) ClearBLOBFieldInRecordBuffer(RecordBuffer, i);
}

void TQRDTableData::ClearTemporaryBLOBValues(TQRDCursor* Cursor) {
    if (!FBLOBFieldsPresent) return;
    uint8_t* buffer = Cursor->CurrentRecordBuffer();
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const TQRDFieldDef* def = fields->FieldDef(i);
        // Only marked values go. A mark left on a null field does not matter, as
        // ClearBLOBFieldInRecordBuffer returns at once for it.
        if (IsBLOBFieldType(def->BaseFieldType) && IsBLOBModified(buffer, def))
            ClearBLOBFieldInRecordBuffer(buffer, i);
    }
}

void TQRDTableData::SetBLOBValuesModified(bool Modified, TQRDCursor* Cursor) {
    if (!FBLOBFieldsPresent) return;
    uint8_t* buffer = Cursor->CurrentRecordBuffer();
    const TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    for (int32_t i = 0; i < fields->Count(); ++i) {
        const TQRDFieldDef* def = fields->FieldDef(i);
        // Null fields have no value to mark. Values set to not modified here are passed over by
        // ClearTemporaryBLOBValues, and so outlive a CancelRecord.
        if (IsBLOBFieldType(def->BaseFieldType) && !IsFieldNull(buffer, i)) SetBLOBModified(Modified, buffer, def);
    }
}

}  // namespace qrd
