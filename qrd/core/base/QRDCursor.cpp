/*
 * Implements what cursors have in common: access to fields by number, record and key buffers,
 * saved positions and finding the place again after a refresh. Access by field number passes
 * through CheckedFieldDef, which turns a visible number into the field's number among all fields;
 * that number selects the NULL bit. Record buffers begin with those NULL bits, and field values
 * and the bookmark lie at offsets taken from the layout. SetRecordLayout, or the matching setters,
 * must therefore give the sizes before a buffer is allocated. Moving and restoring only change the
 * position flags and record id, while reading a record is left to the virtual GetRecordBuffer.
 */
#include "qrd/core/base/QRDCursor.h"

#include <climits>
#include <cstring>
#include <exception>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/core/base/QRDSQLProcessor.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDDeferredFields.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidFieldNumber = 64976;  // "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int32_t MsgNoFields = 64989;            // "Error creating table - no fields were specified"
constexpr int32_t MsgFieldNotFound = 64695;       // "Field '%s' not found"
constexpr int32_t MsgFieldExists = 64686;         // "Cannot rename field '%s'. Field '%s' already exists"
constexpr int32_t MsgSetBLOBValue = 65161;  // "Setting blob field value is not allowed in this method, FieldNo = %d, TableName = %s"

// A missing list counts as empty, so the range checks below refuse every number before the null
// pointer could be followed.
int32_t CountOf(const TQRDFieldDefs* Defs) { return Defs != nullptr ? Defs->Count() : 0; }


// At most the field's size; text longer than the field is cut so that its
// terminator fits, as every reader of a record buffer expects one.
void CopyValueIntoField(const TQRDVariant& Value, const TQRDFieldDef& Def, uint8_t* Place) {
    const int32_t room = Def.MemoryDataSize;
    if (IsStringFieldType(Def.BaseFieldType) && !IsBLOBFieldType(Def.BaseFieldType)) {
        const int32_t width = IsWideStringFieldType(Def.BaseFieldType) ? 2 : 1;
        // For wide text in a 10-byte field, cut is 8: a text of 5 characters needs 10 bytes, so 4
        // characters are copied and bytes 8 and 9 become the terminator. The remainder step keeps
        // cut on a character boundary, so an 11-byte field also gives 8.
        int32_t cut = room - width;
        cut -= cut % width;
        if (cut >= 0 && static_cast<int64_t>(Value.StrLen()) * width > cut) {
            std::memcpy(Place, Value.PData(), static_cast<size_t>(cut));
            std::memset(Place + cut, 0, static_cast<size_t>(width));
            return;
        }
    }
    // Values that are not text, and text short enough to leave room for its terminator, are
    // written here with the field's size as the limit.
    Value.CopyDataToAddress(Place, room);
}

uint8_t* NewBlock(int32_t Size) { return static_cast<uint8_t*>(MemoryManager().GetMem(Size)); }

}  // namespace

void TQRDEngineBlockDeleter::operator()(uint8_t* Block) const noexcept {
    TQRDMemoryManager* manager = GetMemoryManager();
    // The manager is looked up when the block is freed, not when it was allocated; with no manager
    // left, the block is not touched.
    if (Block == nullptr || manager == nullptr) return;
    // The operator is noexcept, so an exception leaving it would end the program.
    try {
        manager->FreeAndNilMem(Block);
    } catch (...) {
        // Released all the same or refused; nothing more can be done here.
    }
}

// The mode is read once here; a later change of DesignTimeMode does not reach a cursor that
// already exists.
TQRDCursor::TQRDCursor() : FIsDesignMode(DesignTimeMode.load()) {}

TQRDCursor::~TQRDCursor() {
    // The cursor class has closed the table; the result's source goes before anything
    // else the cursor owns.
    FResultSource.reset();
}

// Defined here because the header only forward-declares the processor, and the assignment destroys
// the one held before, which needs the complete type.
void TQRDCursor::KeepResultSource(std::unique_ptr<TQRDSQLProcessor> Source) { FResultSource = std::move(Source); }

void TQRDCursor::SetRecordBitmap(std::unique_ptr<TQRDRecordBitmap> Value) { FRecordBitmap = std::move(Value); }

// ---- Virtual operations with a base behaviour ----

void TQRDCursor::SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }

void TQRDCursor::RenameField(const std::u16string& FieldName, const std::u16string& NewFieldName) {
    TQRDFieldDef* def = FFieldDefs != nullptr ? FFieldDefs->GetFieldDefByName(FieldName) : nullptr;
    if (def == nullptr) RaiseQRDError(QRDErrCursorRenameFieldNotFound, MsgFieldNotFound, {FieldName});
    // The field being renamed takes part in this search too, so giving a field the name it already
    // has raises the same error.
    if (FFieldDefs->GetFieldDefByName(NewFieldName) != nullptr)
        RaiseQRDError(QRDErrCursorRenameFieldExists, MsgFieldExists, {FieldName, NewFieldName});
    def->SetName(NewFieldName);
}

void TQRDCursor::UpdateTableDefinitions() {}

void TQRDCursor::InternalInitRecord(uint8_t* RecordBuffer, bool InsertMode) {
    const int32_t count = CountOf(FFieldDefs.get());
    // A set bit means NULL. The byte count is rounded up: 10 fields give (10 + 7) / 8 = 2 bytes,
    // and the 6 spare bits are set as well.
    std::memset(RecordBuffer, 0xFF, static_cast<size_t>((count + 7) / 8));
    // Defaults must follow the fill above, which would otherwise mark their fields NULL again.
    if (!FTemporary && InsertMode && count > 0) FFieldDefs->ApplyDefaultValuesToRecordBuffer(RecordBuffer);
}

TQRDIndexDefs* TQRDCursor::GetIndexDefs() { return FIndexDefs.get(); }

void TQRDCursor::InternalRefresh() {
    if (IsFilterApplied()) {
        DeactivateFilters();
        if (Dataset != nullptr) Dataset->ActivateFilters();
    }
    // Without a current buffer there is no record to find again, so the cursor just goes before
    // the first one.
    if (FCurrentRecordBuffer == nullptr) {
        InternalFirst();
        return;
    }
    // A record gone since it was read (deleted, or taken away by a rollback) is not read
    // again. In physical order the cursor goes on to its neighbour; an index no longer
    // holds the record's entry to move from, so the cursor goes to the first record.
    if (!FirstPosition && !LastPosition && !IsRecordExists()) {
        if (!IsIndexApplied()) {
            if (GetRecordBuffer(grmNext) == grrOK) return;
            if (GetRecordBuffer(grmPrior) == grrOK) return;
        }
        InternalFirst();
        return;
    }
    // The order keeps the cursor as near as possible to where it was. If the current record was
    // the last and no longer passes the filter, the next read fails as well and the prior record
    // is taken.
    if (GetRecordBuffer(grmCurrent) == grrOK) return;
    if (GetRecordBuffer(grmNext) == grrOK) return;
    if (GetRecordBuffer(grmPrior) == grrOK) return;
    InternalFirst();
}

void TQRDCursor::InternalInsert() {}

// ---- Field access ----

const TQRDFieldDef& TQRDCursor::CheckedFieldDef(int32_t FieldNo, bool DirectAccess, int32_t Code,
                                                 int32_t& BitNo) const {
    const TQRDFieldDefs* defs = DirectAccess ? FFieldDefs.get() : FVisibleFieldDefs.get();
    const int32_t count = CountOf(defs);
    if (FieldNo < 0 || FieldNo >= count) RaiseQRDError(Code, MsgInvalidFieldNumber, {FieldNo, count});
    const TQRDFieldDef& def = *defs->FieldDef(FieldNo);
    // If visible field 0 refers to table field 3, BitNo becomes 3 while the returned definition is
    // still the visible one. Callers must use BitNo, not FieldNo, for NULL bits and for the full
    // field list.
    BitNo = DirectAccess ? FieldNo : def.FieldNoReference;
    // A visible field's reference may have come over the network: it must name a
    // table field before any NULL bit or field byte is touched through it.
    const int32_t tableCount = CountOf(FFieldDefs.get());
    if (BitNo < 0 || BitNo >= tableCount) RaiseQRDError(Code, MsgInvalidFieldNumber, {BitNo, tableCount});
    return def;
}

// The stream holds no count, so the visible definitions must already be in place and match the
// sender's in number and order. A short stream raises partway, with the earlier references already
// replaced.
void TQRDCursor::ReceiveFieldNoReferences(platform::TStream& Stream) {
    const int32_t count = CountOf(FVisibleFieldDefs.get());
    for (int32_t i = 0; i < count; ++i) {
        uint8_t bytes[4];
        ReadBufferFromStream(bytes, 4, Stream, QRDErrCursorReceiveFieldNoReferences);
        // Stored unchecked: four bytes of FF become -1, which is refused when the field is first
        // used.
        FVisibleFieldDefs->FieldDef(i)->FieldNoReference = static_cast<int32_t>(ReadUInt32LE(bytes));
    }
}

bool TQRDCursor::GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer) {
    int32_t bitNo = 0;
    CheckedFieldDef(FieldNo, false, QRDErrCursorGetFieldData, bitNo);
    // Must come before the copy, so that a field whose loading was put off is in the buffer when
    // it is read.
    TQRDDeferredFields::LoadFor(RecordBuffer);
    return GetRecordBufferFieldData(bitNo, *FFieldDefs, Buffer, RecordBuffer, FRecordBufferSize);
}

// Kept out of the inline GetVisibleFieldData because the message number and CountOf exist only in
// this source file.
void TQRDCursor::RaiseBadFieldReference(int32_t BitNo) const {
    RaiseQRDError(QRDErrCursorGetFieldData, MsgInvalidFieldNumber, {BitNo, CountOf(FFieldDefs.get())});
}

void TQRDCursor::SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer) {
    int32_t bitNo = 0;
    CheckedFieldDef(FieldNo, false, QRDErrCursorSetFieldData, bitNo);
    SetRecordBufferFieldData(bitNo, *FFieldDefs, Buffer, RecordBuffer, FRecordBufferSize);
}

void TQRDCursor::SetVisibleFieldData(const TQRDFieldDef& Def, const void* Buffer, uint8_t* RecordBuffer) {
    // A visible field's reference may have come over the network: it must name a
    // table field before any NULL bit or field byte is touched through it.
    const int32_t bitNo = Def.FieldNoReference;
    const int32_t tableCount = CountOf(FFieldDefs.get());
    if (bitNo < 0 || bitNo >= tableCount)
        RaiseQRDError(QRDErrCursorSetFieldData, MsgInvalidFieldNumber, {bitNo, tableCount});
    // The write goes by the table's own definition; Def supplies nothing but the reference.
    SetRecordBufferFieldDataOf(bitNo, *FFieldDefs->FieldDef(bitNo), Buffer, RecordBuffer, FRecordBufferSize);
}

void TQRDCursor::GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool DirectAccess, bool CopyFlag) {
    int32_t bitNo = 0;
    const TQRDFieldDef& def = CheckedFieldDef(
        FieldNo, DirectAccess, DirectAccess ? QRDErrCursorGetFieldValueDirect : QRDErrCursorGetFieldValue, bitNo);
    // NULL and BLOB fields are settled before the deferred load, as neither case reads the field's
    // bytes from the buffer here.
    if (IsRecordBufferFieldNull(FCurrentRecordBuffer, bitNo)) {
        Value.Clear(bftUnknown);
        return;
    }
    if (IsBLOBFieldType(def.BaseFieldType)) {
        GetBLOBValue(Value, bitNo);
        return;
    }
    TQRDDeferredFields::LoadFor(FCurrentRecordBuffer);
    // With visible numbering, def is the visible definition, so its memory offset and size must
    // agree with those of the table field. A value linked rather than copied lasts only as long as
    // the buffer's content.
    Value.SetData(FCurrentRecordBuffer + def.MemoryOffset, def.MemoryDataSize, def.BaseFieldType, CopyFlag);
}

void TQRDCursor::SetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool DirectAccess, uint8_t* RecordBuffer) {
    uint8_t* buffer = RecordBuffer != nullptr ? RecordBuffer : FCurrentRecordBuffer;
    int32_t bitNo = 0;
    const TQRDFieldDef& def = CheckedFieldDef(
        FieldNo, DirectAccess, DirectAccess ? QRDErrCursorSetFieldValueDirect : QRDErrCursorSetFieldValue, bitNo);
    // Tested before the BLOB check, so a BLOB field can be made NULL here. Only the NULL bit
    // changes; the field's bytes stay as they were.
    if (Value.IsNull()) {
        SetRecordBufferFieldNull(buffer, bitNo, true);
        return;
    }
    // Refused before anything changes: a BLOB value is set through its stream only.
    if (IsBLOBFieldType(def.BaseFieldType))
        RaiseQRDError(DirectAccess ? QRDErrCursorSetBLOBValueDirect : QRDErrCursorSetBLOBValue, MsgSetBLOBValue,
                      {FieldNo, FTableName});
    // The cast precedes any write to the buffer, so a failed conversion leaves the record as it
    // was. It also lets CopyValueIntoField measure text in the field's own character width. The
    // caller's Value keeps the new type.
    if (Value.DataType() != def.BaseFieldType) Value.Cast(def.BaseFieldType);
    SetRecordBufferFieldNull(buffer, bitNo, false);
    CopyValueIntoField(Value, def, buffer + def.MemoryOffset);
}

bool TQRDCursor::ReadBLOBBytes(bool, int32_t, std::vector<uint8_t>&) { return false; }

void TQRDCursor::GetBLOBValue(TQRDVariant& V, int32_t aFieldNo) {
    // The stream is opened on the visible field that stands for the table field.
    const int32_t visibleCount = CountOf(FVisibleFieldDefs.get());
    int32_t visibleNo = -1;
    for (int32_t i = 0; i < visibleCount && visibleNo < 0; ++i)
        if (FVisibleFieldDefs->FieldDef(i)->FieldNoReference == aFieldNo) visibleNo = i;
    // The match alone is not enough: the number must also lie within the table's list before it is
    // used as an index below.
    if (visibleNo < 0 || aFieldNo >= CountOf(FFieldDefs.get()))
        RaiseQRDError(QRDErrCursorGetFieldValue, MsgInvalidFieldNumber, {aFieldNo, visibleCount});
    const TQRDBaseFieldType type = FFieldDefs->FieldDef(aFieldNo)->BaseFieldType;
    // With no content the value stays as set here, which is how an empty BLOB comes back as NULL
    // of the field's type.
    V.Clear(type);
    TQRDStream* stream = InternalCreateBlobStream(false, visibleNo, bomRead);
    try {
        const int64_t size = stream->Size();
        if (size > 0) {
            const int32_t terminator = type == bftWideClob ? 2 : 1;
            // Compared in 64 bits before narrowing. For one terminator byte the largest size
            // accepted is 2147483646, whose sum with the terminator still fits an int32_t.
            if (size > INT32_MAX - terminator)
                throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
            // A 5-byte narrow text takes 6 bytes, and a 10-byte wide text takes 12.
            V.SetDataSize(static_cast<int32_t>(size) + terminator);
            auto* data = static_cast<uint8_t*>(V.PData());
            stream->ReadBuffer(data, size);
            std::memset(data + size, 0, static_cast<size_t>(terminator));
        }
    } catch (...) {
        // Held explicitly because closing the stream may raise an error of its own.
        const std::exception_ptr error = std::current_exception();
        try {
            InternalCloseBLOB(visibleNo);
        } catch (...) {
            // The read's error is the one to report.
        }
        std::rethrow_exception(error);
    }
    // Outside the try block, so an error from this close reaches the caller and does not cause a
    // second close.
    InternalCloseBLOB(visibleNo);
}

// ---- Buffers and positions ----

uint8_t* TQRDCursor::AllocateRecordBuffer() {
    uint8_t* buffer = NewBlock(FRecordBufferSize);
    // The scratch buffer is made once and not resized here, so the record buffer size must be
    // final before the first call.
    if (FTempRecordBuffer == nullptr) {
        try {
            FTempRecordBuffer.reset(NewBlock(FRecordBufferSize));
        } catch (...) {
            // The caller has not received the new buffer yet, so it must be given back before the
            // error goes on.
            FreeRecordBuffer(buffer);
            throw;
        }
    }
    return buffer;
}

void TQRDCursor::FreeRecordBuffer(uint8_t*& Buffer) { MemoryManager().FreeAndNilMem(Buffer); }

uint8_t* TQRDCursor::AllocateKeyRecordBuffer() { return NewBlock(FKeyBufferSize); }

void TQRDCursor::InternalInitKeyBuffer(uint8_t* RecordBuffer) {
    // The zero fill has to come first, since afterwards it would wipe out the NULL bits.
    // InsertMode is false, so a key buffer gets no defaults in the base.
    std::memset(RecordBuffer, 0, static_cast<size_t>(FKeyBufferSize));
    InternalInitRecord(RecordBuffer, false);
}

// Only the flags change: no record is read, and CurrentRecordID and the current buffer keep their
// old content.
void TQRDCursor::InternalFirst() {
    FirstPosition = true;
    LastPosition = false;
}

void TQRDCursor::InternalLast() {
    FirstPosition = false;
    LastPosition = true;
}

void* TQRDCursor::SavePosition() { return SavePositionIn(NewBlock(SavedPositionSize)); }

void* TQRDCursor::SavePositionIn(uint8_t* Saved) const {
    WriteSavedPosition(Saved, TQRDSavedPosition{FirstPosition, LastPosition, CurrentRecordID});
    return Saved;
}

// Does not read the record again or free Pos. Until the next read, the current buffer may hold a
// different record from the one CurrentRecordID names.
void TQRDCursor::RestorePosition(void* Pos) {
    const TQRDSavedPosition position = ReadSavedPosition(static_cast<const uint8_t*>(Pos));
    FirstPosition = position.FirstPosition;
    LastPosition = position.LastPosition;
    CurrentRecordID = position.RecordID;
}

void TQRDCursor::FreePosition(void*& Pos) {
    if (Pos != nullptr) MemoryManager().FreeAndNilMem(Pos);
}

void TQRDCursor::GetCalcFieldsAndBookMarkData(bool bInsert) {
    // Written before the dataset is called, so the buffer already carries its bookmark while
    // calculated fields are computed.
    WriteBookmark(FCurrentRecordBuffer + FBookmarkOffset, CurrentRecordID,
                  bInsert ? BookmarkFlagInserted : BookmarkFlagCurrent);
    if (Dataset != nullptr) Dataset->ClearAndGetCalcFields(FCurrentRecordBuffer);
}

int32_t TQRDCursor::GetDiskRecordSize() {
    const int32_t count = CountOf(FFieldDefs.get());
    if (count == 0) RaiseQRDError(QRDErrCursorNoFields, MsgNoFields);
    // The last definition must also be the last on disk, because its end is taken as the record's
    // end: offset 40 with size 4 gives 44.
    const TQRDFieldDef* last = FFieldDefs->FieldDef(count - 1);
    int32_t size = 0;
    if (__builtin_add_overflow(last->DiskOffset, last->DiskDataSize, &size))
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    return size;
}

void TQRDCursor::UpdateIndexDefinitions() {
    if (Dataset != nullptr) Dataset->UpdateIndexDefinitions(this);
}

void TQRDCursor::SetRecordLayout() {
    const TQRDFieldDefs empty;
    // The whole layout is computed before any member is assigned, so an overflow error leaves the
    // previous layout intact. Call this again whenever the field definitions change, before
    // allocating buffers.
    const TQRDRecordLayout layout = ComputeRecordLayout(FFieldDefs != nullptr ? *FFieldDefs : empty);
    FFieldValuesOffset = layout.FieldValuesOffset;
    FBookmarkOffset = layout.BookmarkOffset;
    FKeyOffset = layout.KeyOffset;
    FKeyBufferSize = layout.KeyBufferSize;
    FRecordSize = layout.RecordSize;
    FRecordBufferSize = layout.RecordBufferSize;
    FCalculatedFieldsOffset = layout.CalculatedFieldsOffset;
}

void TQRDCursor::SetIndexName(const std::u16string& Value) {
    FIndexName = Value;
    const TQRDIndexDef* def = FIndexDefs != nullptr ? FIndexDefs->GetIndexDefByName(Value) : nullptr;
    // An unknown name is still stored but raises no error; the id of -1 makes IsIndexApplied
    // false.
    FIndexID = def != nullptr ? def->ObjectID() : -1;
}

}  // namespace qrd
