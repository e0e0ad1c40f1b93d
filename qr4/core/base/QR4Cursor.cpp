/*
 * Implements the cursor work that needs no table access: moving field values in and out of record
 * buffers, allocating those buffers, and saving the position. A visible field number goes through
 * FieldNoReference to a table field, whose number selects the NULL bit and whose MemoryOffset
 * locates the bytes. BLOB contents are not taken from the record but read through a stream that
 * the descendant opens. The descendant must set the definitions and buffer sizes before these
 * methods are used. Blocks come from MemoryManager and must go back to it through the matching
 * free method.
 */
#include "qr4/core/base/QR4Cursor.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4StreamRoutines.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

namespace {

// An Err code tells which operation failed, a Msg number selects its text. The four FieldValue
// codes share MsgInvalidFieldNumber, and their All or Visible ending tells which field list the
// caller was counting in.
constexpr int32_t ErrGetFieldData = 10005;
constexpr int32_t ErrSetFieldData = 10006;
constexpr int32_t ErrGetFieldValueAll = 10317;
constexpr int32_t ErrGetFieldValueVisible = 10737;
constexpr int32_t ErrSetFieldValueAll = 10318;
constexpr int32_t ErrSetFieldValueVisible = 10738;
constexpr int32_t ErrSetBLOBValueAll = 11589;
constexpr int32_t ErrSetBLOBValueVisible = 11591;
constexpr int32_t ErrNoFields = 11625;
constexpr int32_t ErrFieldNotFound = 30345;
constexpr int32_t ErrFieldExists = 30346;
constexpr int32_t ErrReadFieldNoReference = 11186;

constexpr int32_t MsgInvalidFieldNumber = 64420;  // "Invalid field number - FieldNo = %d, FieldCount = %d"
constexpr int32_t MsgSetBLOBValue = 64598;        // "Setting blob field value is not allowed in this method, ..."
constexpr int32_t MsgNoFields = 64401;            // "Error creating table - no fields were specified"
constexpr int32_t MsgFieldNotFound = 64214;       // "Field '%s' not found"
constexpr int32_t MsgFieldExists = 64206;         // "Cannot rename field '%s'. Field '%s' already exists"

// A missing list counts as empty, so the range checks refuse every number before the list pointer
// is used.
int32_t CountOf(const TQR4FieldDefs* Defs) { return Defs != nullptr ? Defs->Count() : 0; }

// At most the field's size; text longer than the field is cut so that its terminator
// fits, as every reader of a record buffer expects one.
void CopyValueIntoField(const TQR4Variant& Value, const TQR4FieldDef& Field, uint8_t* Place) {
    const int32_t room = Field.MemoryDataSize;
    if (IsStringFieldType(Field.BaseFieldType) && !IsBLOBFieldType(Field.BaseFieldType)) {
        const int32_t width = IsWideStringFieldType(Field.BaseFieldType) ? 2 : 1;
        // The cut leaves room for one terminator and falls on a whole character. A narrow field of
        // 11 bytes keeps 10 bytes of text and a zero at offset 10; a wide field of 21 bytes gives
        // 19, rounded down to 18, with the terminator at 18 and 19.
        int32_t cut = room - width;
        cut -= cut % width;
        // The length is widened before it is multiplied, so a very long text cannot overflow the
        // comparison. Text of exactly cut bytes is not shortened and takes the general copy below.
        if (cut >= 0 && static_cast<int64_t>(Value.StrLen()) * width > cut) {
            std::memcpy(Place, Value.pData(), static_cast<size_t>(cut));
            std::memset(Place + cut, 0, static_cast<size_t>(width));
            return;
        }
    }
    Value.CopyDataToAddress(Place, room);
}

}  // namespace

// ---- The three slots with a body ----------------------------------------------------

void TQR4Cursor::RenameField(const std::string& FieldName, const std::string& NewFieldName) {
    // Without field definitions the field counts as not found.
    TQR4FieldDef* field = FFieldDefs ? FFieldDefs->GetFieldDefByName(FieldName) : nullptr;
    if (field == nullptr) RaiseQR4Error(ErrFieldNotFound, MsgFieldNotFound, {FieldName});
    // The new name is looked up among all fields, the renamed one included, so renaming a field to
    // its present name also raises the error.
    if (FFieldDefs->GetFieldDefByName(NewFieldName) != nullptr)
        RaiseQR4Error(ErrFieldExists, MsgFieldExists, {FieldName, NewFieldName});
    field->SetName(NewFieldName);
}

void TQR4Cursor::UpdateTableDefinitions() {}

void TQR4Cursor::SaveCurrentPosition() {}

void TQR4Cursor::RestoreSavedPosition() {}

// Nil while the cursor has no index definitions; the list stays owned by the cursor.
TQR4IndexDefs* TQR4Cursor::GetIndexDefs() { return FIndexDefs.get(); }

// ---- Field access -------------------------------------------------------------------

// The record-buffer reader and writer are inline, and the field-number error is raised
// out of line: a record read asks for every field.
bool TQR4Cursor::GetFieldData(int32_t FieldNo, void* Buffer, const uint8_t* RecordBuffer) {
    const int32_t count = CountOf(FVisibleFieldDefs.get());
    if (!record_buffer::IsFieldNumberIn(FieldNo, count)) RaiseRecordBufferFieldNumber(ErrGetFieldData, FieldNo, count);
    // If the visible fields stand for table fields 2 and 5, visible number 1 becomes 5 here.
    // FFieldDefs is dereferenced next, so it must exist whenever there are visible fields.
    const int32_t tableFieldNo = FVisibleFieldDefs->ItemAt(FieldNo)->FieldNoReference;
    return GetRecordBufferFieldData(tableFieldNo, *FFieldDefs, Buffer, RecordBuffer);
}

void TQR4Cursor::SetFieldData(int32_t FieldNo, const void* Buffer, uint8_t* RecordBuffer) {
    const int32_t count = CountOf(FVisibleFieldDefs.get());
    if (!record_buffer::IsFieldNumberIn(FieldNo, count)) RaiseRecordBufferFieldNumber(ErrSetFieldData, FieldNo, count);
    const int32_t tableFieldNo = FVisibleFieldDefs->ItemAt(FieldNo)->FieldNoReference;
    SetRecordBufferFieldData(tableFieldNo, *FFieldDefs, Buffer, RecordBuffer);
}

// Returns the definition from FFieldDefs in both modes, because the memory offsets used by the
// callers are those of the table's record. The visible list only supplies the reference.
TQR4FieldDef* TQR4Cursor::FieldForValue(int32_t FieldNo, bool DirectAccess, int32_t Code) const {
    const TQR4FieldDefs* counted = DirectAccess ? FFieldDefs.get() : FVisibleFieldDefs.get();
    const int32_t count = CountOf(counted);
    if (FieldNo < 0 || FieldNo >= count) RaiseQR4Error(Code, MsgInvalidFieldNumber, {FieldNo, count});
    if (DirectAccess) return FFieldDefs->GetItem(FieldNo);
    // The table field is checked too: a reference outside the table's fields would
    // reach beyond the record buffer.
    const int32_t tableFieldNo = FVisibleFieldDefs->GetItem(FieldNo)->FieldNoReference;
    // A bad reference raises the caller's code too, but the message then carries the table field
    // number and the table's field count, not the number that was passed in.
    const int32_t tableCount = CountOf(FFieldDefs.get());
    if (tableFieldNo < 0 || tableFieldNo >= tableCount)
        RaiseQR4Error(Code, MsgInvalidFieldNumber, {tableFieldNo, tableCount});
    return FFieldDefs->GetItem(tableFieldNo);
}

void TQR4Cursor::ReadBLOBValue(TQR4Variant& Value, int32_t FieldNo, const TQR4FieldDef& Field) {
    // The type is set before the stream is opened, so an empty BLOB or a nil stream leaves a typed
    // NULL.
    Value.Clear(Field.BaseFieldType);
    TQR4Stream* stream = InternalCreateBlobStream(false, FieldNo, bomRead);
    try {
        const int64_t size = stream != nullptr ? stream->Size() : 0;
        if (size > 0) {
            // The terminator is not part of the stream and is added to the value's size: 10 bytes
            // of a wide CLOB make a value of 12 bytes, 10 bytes of another BLOB type make 11.
            const int32_t terminator = Field.BaseFieldType == bftWideClob ? 2 : 1;
            // Subtracting on the right keeps the check itself from overflowing; past it, both the
            // narrowing to 32 bits and the added terminator fit.
            if (size > INT32_MAX - terminator) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
            const auto bytes = static_cast<int32_t>(size);
            Value.SetDataSize(bytes + terminator);
            stream->SetPosition(0);
            stream->ReadBuffer(Value.pData(), bytes);
            std::memset(static_cast<uint8_t*>(Value.pData()) + bytes, 0, static_cast<size_t>(terminator));
        }
    } catch (...) {
        // The stream is given back on failure as well as on success, under the same FieldNo it was
        // opened with.
        FreeBLOBStream(FieldNo, stream);
        throw;
    }
    FreeBLOBStream(FieldNo, stream);
}

void TQR4Cursor::FreeBLOBStream(int32_t FieldNo, TQR4Stream*) { InternalCloseBLOB(FieldNo); }

void TQR4Cursor::GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool DirectAccess, bool CopyFlag) {
    const TQR4FieldDef* field =
        FieldForValue(FieldNo, DirectAccess, DirectAccess ? ErrGetFieldValueAll : ErrGetFieldValueVisible);
    const int32_t tableFieldNo = DirectAccess ? FieldNo : FVisibleFieldDefs->GetItem(FieldNo)->FieldNoReference;
    // The NULL bit is tested before the type, so no stream is opened for a NULL BLOB. The result
    // here has type bftUnknown, unlike an empty BLOB, which keeps its field's type.
    if (GetBufferBit(tableFieldNo, FCurrentRecordBuffer)) {
        Value.Clear(bftUnknown);
        return;
    }
    if (IsBLOBFieldType(field->BaseFieldType)) {
        ReadBLOBValue(Value, FieldNo, *field);
        return;
    }
    Value.SetData(FCurrentRecordBuffer + field->MemoryOffset, field->MemoryDataSize, field->BaseFieldType, CopyFlag);
}

void TQR4Cursor::SetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool DirectAccess, uint8_t* RecordBuffer) {
    uint8_t* record = RecordBuffer != nullptr ? RecordBuffer : FCurrentRecordBuffer;
    const TQR4FieldDef* field =
        FieldForValue(FieldNo, DirectAccess, DirectAccess ? ErrSetFieldValueAll : ErrSetFieldValueVisible);
    const int32_t tableFieldNo = DirectAccess ? FieldNo : FVisibleFieldDefs->GetItem(FieldNo)->FieldNoReference;
    // NULL is accepted for every field type, BLOBs included, and sets only the bit. The old bytes
    // stay in the record, so a reader must test the bit before it uses them.
    if (Value.IsNull()) {
        SetBufferBit(true, tableFieldNo, record);
        return;
    }
    // Refused values leave the record as it was: the BLOB test and the cast come
    // before the NULL bit is touched.
    if (IsBLOBFieldType(field->BaseFieldType))
        RaiseQR4Error(DirectAccess ? ErrSetBLOBValueAll : ErrSetBLOBValueVisible, MsgSetBLOBValue,
                      {FieldNo, FTableName});
    // The cast works on the caller's own Value, which has the field's type afterwards.
    Value.Cast(field->BaseFieldType);
    SetBufferBit(false, tableFieldNo, record);
    CopyValueIntoField(Value, *field, record + field->MemoryOffset);
}

void TQR4Cursor::ReceiveFieldNoReferences(platform::TStream& Stream) {
    for (int32_t i = 0; i < CountOf(FVisibleFieldDefs.get()); ++i) {
        uint8_t bytes[4];
        // The stream carries no count here: the visible list must already be built, and the sender
        // must have written exactly one number for each of its fields in the same order.
        ReadBufferFromStream(bytes, 4, Stream, ErrReadFieldNoReference);
        // The bytes are joined lowest first, whatever the byte order of the machine: 5, 1, 0, 0
        // gives 261.
        FVisibleFieldDefs->GetItem(i)->FieldNoReference = static_cast<int32_t>(
            uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
    }
}

// ---- Buffers and position -------------------------------------------------------------

TQR4Cursor::~TQR4Cursor() {
    if (FTempRecordBuffer != nullptr) {
        void* block = FTempRecordBuffer;
        FTempRecordBuffer = nullptr;
        // An exception leaving a destructor would end the process, so a failed release is
        // swallowed.
        try {
            MemoryManager->FreeAndNilMem(block);
        } catch (...) {
        }
    }
}

uint8_t* TQR4Cursor::AllocateRecordBuffer() {
    auto* buffer = static_cast<uint8_t*>(MemoryManager->GetMem(FRecordBufferSize));
    // The scratch buffer is made once and keeps the size it had then, so FRecordBufferSize must be
    // final before the first call.
    if (FTempRecordBuffer == nullptr) {
        try {
            FTempRecordBuffer = static_cast<uint8_t*>(MemoryManager->GetMem(FRecordBufferSize));
        } catch (...) {
            // When the scratch buffer cannot be had, the first block is returned so that it does
            // not leak. FTempRecordBuffer is still nil, and the next call tries again.
            void* block = buffer;
            MemoryManager->FreeAndNilMem(block);
            throw;
        }
    }
    return buffer;
}

void TQR4Cursor::FreeRecordBuffer(uint8_t*& Buffer) {
    // The caller's pointer is cleared before the release, so it does not keep a stale address even
    // if the release throws.
    void* block = Buffer;
    Buffer = nullptr;
    MemoryManager->FreeAndNilMem(block);
}

uint8_t* TQR4Cursor::AllocateKeyRecordBuffer() { return static_cast<uint8_t*>(MemoryManager->GetMem(FKeyBufferSize)); }

void TQR4Cursor::InternalInitKeyBuffer(uint8_t* RecordBuffer) {
    // Zeroing has to come first: done after InternalInitRecord it would wipe the NULL bits just
    // set, and the fields would read as zero values.
    std::memset(RecordBuffer, 0, static_cast<size_t>(FKeyBufferSize));
    InternalInitRecord(RecordBuffer, false);
}

// Only the two flags change, and they exclude each other. No record is read, and CurrentRecordID
// keeps its value.
void TQR4Cursor::InternalFirst() {
    FirstPosition = true;
    LastPosition = false;
}

void TQR4Cursor::InternalLast() {
    FirstPosition = false;
    LastPosition = true;
}

uint8_t* TQR4Cursor::SavePosition() {
    auto* pos = static_cast<uint8_t*>(MemoryManager->GetMem(QR4SavedPositionSize));
    SavePositionTo(pos);
    return pos;
}

void TQR4Cursor::SavePositionTo(uint8_t* Pos) const {
    // After InternalFirst the block starts with 1, 0, and the six bytes of the record id follow at
    // offset 2.
    Pos[QR4SavedPositionFirst] = FirstPosition ? 1 : 0;
    Pos[QR4SavedPositionLast] = LastPosition ? 1 : 0;
    CurrentRecordID.WriteTo(Pos + QR4SavedPositionPageNo);
}

void TQR4Cursor::RestorePosition(const uint8_t* Pos) {
    // Only the flags and the record id come back. The current record buffer is not reloaded and
    // still holds whatever was read last.
    FirstPosition = Pos[QR4SavedPositionFirst] != 0;
    LastPosition = Pos[QR4SavedPositionLast] != 0;
    CurrentRecordID = TQR4RecordID::ReadFrom(Pos + QR4SavedPositionPageNo);
}

void TQR4Cursor::FreePosition(uint8_t*& Pos) {
    if (Pos == nullptr) return;
    void* block = Pos;
    Pos = nullptr;
    MemoryManager->FreeAndNilMem(block);
}

int32_t TQR4Cursor::GetDiskRecordSize() {
    if (CountOf(FFieldDefs.get()) == 0) RaiseQR4Error(ErrNoFields, MsgNoFields);
    // The last definition must also be the one that lies last on disk: at disk offset 20 with 4
    // bytes it gives a record of 24.
    const TQR4FieldDef* last = FFieldDefs->GetItem(FFieldDefs->Count() - 1);
    return last->DiskOffset + last->DiskDataSize;
}

void TQR4Cursor::UpdateIndexDefinitions() {
    if (Dataset != nullptr) Dataset->UpdateIndexDefinitions(this);
}

void TQR4Cursor::SetIndexName(const std::string& Value) {
    FIndexName = Value;
    // An unknown name is still stored, but the id becomes -1 and IsIndexApplied answers false. The
    // id is looked up only here, so the name must be set again after the index definitions change.
    const TQR4IndexDef* index = FIndexDefs ? FIndexDefs->GetIndexDefByName(Value) : nullptr;
    FIndexID = index != nullptr ? index->ObjectID : -1;
}

}  // namespace qr4
