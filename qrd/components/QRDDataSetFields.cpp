// The dataset component's field data, editing and posting with the database's
// record events, filters, Locate, Lookup, FindRecord, the bulk operations, table
// locks and the definition lists.

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <system_error>

#include "platform/db/FieldBuffer.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDBlobStream.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDDefinitionConverters.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/core/base/QRDRecordLayout.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDMessages.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

using platform::TField;
using platform::TRecordBuffer;

namespace {

// Ids of message texts, looked up by Message() or passed to RaiseQRDError. The text beside an id
// shows its placeholders, and the arguments at a raise must follow them in number and order:
// MsgInvalidFieldNumber, for instance, goes out with the field number and then the field count.
constexpr int32_t MsgNilPointer = 64980;                // "Nil pointer occured"
constexpr int32_t MsgDatasetNotOpened = 64961;          // "Dataset is not opened"
constexpr int32_t MsgDatasetReadOnly = 64962;           // "Dataset is in read only mode"
constexpr int32_t MsgNotInsertOrEdit = 64960;           // "Dataset is not in insert or edit mode"
constexpr int32_t MsgNotEditOrInsert = 64982;           // "Dataset not in edit or insert mode"
constexpr int32_t MsgNotInCurrentIndex = 64798;         // "Field %s is not in the current index"
constexpr int32_t MsgFieldDataCopy = 64981;             // "Error getting field data - FieldNo = %d, ..."
constexpr int32_t MsgInvalidFieldNumber = 64976;        // "Invalid field number - FieldNo = %d, ..."
constexpr int32_t MsgUpdateTemporary = 64955;           // "Cannot update record in temporary mode"
constexpr int32_t MsgDeleteTemporary = 64956;           // "Cannot delete record in temporary mode"
constexpr int32_t MsgErrorAddingRecord = 64963;         // "Error adding record, table name = %s, ..."
constexpr int32_t MsgDeleteModified = 64965;            // "Error deleting record - record was modified ..."
constexpr int32_t MsgDeleteDeleted = 64966;             // "Error deleting record - record was deleted ..."
constexpr int32_t MsgErrorEditing = 64985;              // "Error editing record: "
constexpr int32_t MsgErrorDeleting = 64987;             // "Error deleting record: "
constexpr int32_t MsgNotWideMemo = 65100;               // "Field %s is not a wide memo field"
constexpr int32_t MsgInsertBlocked = 65156;             // "Insert record is blocked by database event"
constexpr int32_t MsgUpdateBlocked = 65157;             // "Update record is blocked by database event"
constexpr int32_t MsgDeleteBlocked = 65158;             // "Delete record is blocked by database event"

// These numbers tell one raise site from another where the message is shared. MsgNilPointer, for
// example, is raised with 10051, 10067, 10071 and 11233, so the number says which method stopped.
constexpr int32_t ErrNotEditOrInsert = 10007;
constexpr int32_t ErrInternalPostNotOpened = 10029;
constexpr int32_t ErrInternalPostState = 10030;
constexpr int32_t ErrInternalPostReadOnly = 10032;
constexpr int32_t ErrInternalPostNoCursor = 10048;
constexpr int32_t ErrGetFieldData = 10050;
constexpr int32_t ErrSetFieldData = 10051;
constexpr int32_t ErrInternalEditNoCursor = 10065;
constexpr int32_t ErrInternalCancel = 10066;
constexpr int32_t ErrInternalEditNoBuffer = 10067;
constexpr int32_t ErrDeleteNotOpened = 10068;
constexpr int32_t ErrDeleteReadOnly = 10069;
constexpr int32_t ErrDeleteNoCursor = 10070;
constexpr int32_t ErrDeleteNoBuffer = 10071;
constexpr int32_t ErrAddRecordNotOpened = 10075;
constexpr int32_t ErrAddRecordState = 10076;
constexpr int32_t ErrAddRecordReadOnly = 10077;
constexpr int32_t ErrAddRecordNoCursor = 10078;
constexpr int32_t ErrCreateBlobStreamReadOnly = 10107;
constexpr int32_t ErrCloseBlob = 10108;
constexpr int32_t ErrSetFilterData = 10266;
constexpr int32_t ErrSetFiltered = 10267;
constexpr int32_t ErrFindRecord = 10268;
constexpr int32_t ErrActivateFilters = 10269;
constexpr int32_t ErrDeactivateFilters = 10270;
constexpr int32_t ErrLocateRecord = 10271;
constexpr int32_t ErrSetOnFilterRecord = 10275;
constexpr int32_t ErrSetSQLFilter = 10300;
constexpr int32_t ErrGetFieldValue = 10315;
constexpr int32_t ErrSetFieldValue = 10316;
constexpr int32_t ErrNotInCurrentIndex = 20019;
constexpr int32_t ErrFieldDataCopy = 60733;
constexpr int32_t ErrWideMemoNoCursor = 11233;
constexpr int32_t ErrWideMemoFieldNo = 11234;
constexpr int32_t ErrDeleteVisibleNotOpened = 11304;
constexpr int32_t ErrDeleteVisibleReadOnly = 11305;
constexpr int32_t ErrDeleteVisibleNoCursor = 11306;
constexpr int32_t ErrUpdateVisibleNotOpened = 11463;
constexpr int32_t ErrUpdateVisibleReadOnly = 11464;
constexpr int32_t ErrUpdateVisibleNoCursor = 11465;

// Cursor codes of a failed edit or delete.
constexpr int32_t CursorEditTemporary = -9;
// Tested in InternalAddRecord, where it gets a message with the table name. InternalPost has no
// special case for it and reports a nonzero code with the cursor's own text.
constexpr int32_t CursorAddFailed = -1;
constexpr int32_t CursorDeleteFailed = -3;
constexpr int32_t CursorDeleteModified = -5;
constexpr int32_t CursorDeleteDeleted = -7;
constexpr int32_t CursorDeleteTemporary = -10;

std::u16string Message(int32_t Id) { return std::u16string(QRDMessageText(Id)); }

// The exception's text is taken to be UTF-8.
std::u16string ExceptionText(const std::exception& E) { return platform::Utf8ToWide(E.what()); }

// Types whose calculated values are copied up to a terminator instead of at full field width.
// GetFieldData and SetFieldData both depend on this test, so that a value is read by the same rule
// it was written by.
bool IsTextType(platform::TFieldType Type) {
    switch (Type) {
        case platform::ftString:
        case platform::ftFixedChar:
        case platform::ftGuid:
        case platform::ftWideString:
        case platform::ftFixedWideChar:
            return true;
        default:
            return false;
    }
}

// Decides the size of a character and of its terminator in a calculated value: 2 bytes for these
// types, 1 for the other text types.
bool IsWideTextType(platform::TFieldType Type) {
    return Type == platform::ftWideString || Type == platform::ftFixedWideChar;
}

// The autoincrement kinds narrower than the layer's 4-byte autoincrement form.
// AutoIncCardinal is a UInt32 field of the layer, held as stored, as Cardinal is.
bool IsNarrowAutoinc(TQRDAdvancedFieldType Type) {
    // The kinds that SetFieldData range-checks and narrows. ReadsThroughScratch names the same
    // four for reading, so a kind added here also belongs there and in ReadEngineInteger,
    // IntegerRange and WriteEngineInteger.
    return Type == aftAutoIncShortint || Type == aftAutoIncSmallint || Type == aftAutoIncByte ||
           Type == aftAutoIncWord;
}

// Widens a stored integer by the signedness of its kind: the byte 0xFF gives -1 for
// aftAutoIncShortint and 255 for aftAutoIncByte. The longer forms are copied with memcpy, which
// puts no alignment demand on Bytes.
int64_t ReadEngineInteger(TQRDAdvancedFieldType Type, const uint8_t* Bytes) {
    switch (Type) {
        case aftAutoIncShortint:
            return static_cast<int8_t>(Bytes[0]);
        case aftAutoIncByte:
            return Bytes[0];
        case aftAutoIncSmallint: {
            int16_t v;
            std::memcpy(&v, Bytes, sizeof v);
            return v;
        }
        case aftAutoIncWord: {
            uint16_t v;
            std::memcpy(&v, Bytes, sizeof v);
            return v;
        }
        default: {
            uint32_t v;
            std::memcpy(&v, Bytes, sizeof v);
            return v;
        }
    }
}

// The range of a narrow autoincrement kind.
void IntegerRange(TQRDAdvancedFieldType Type, int64_t& Min, int64_t& Max) {
    // Both ends are inclusive. The default is the unsigned 4-byte range, in line with how
    // ReadEngineInteger and WriteEngineInteger treat the remaining kinds.
    switch (Type) {
        case aftAutoIncShortint:
            Min = -128, Max = 127;
            return;
        case aftAutoIncByte:
            Min = 0, Max = 255;
            return;
        case aftAutoIncSmallint:
            Min = -32768, Max = 32767;
            return;
        case aftAutoIncWord:
            Min = 0, Max = 65535;
            return;
        default:
            Min = 0, Max = 4294967295LL;
            return;
    }
}

// Signed and unsigned kinds of one width can share a case because the cast keeps the low bits: -2
// for aftAutoIncSmallint is stored as 0xFFFE, which ReadEngineInteger turns back into -2. The
// caller must have checked the range, since higher bits are dropped silently.
void WriteEngineInteger(TQRDAdvancedFieldType Type, int64_t Value, uint8_t* Bytes) {
    switch (Type) {
        case aftAutoIncShortint:
        case aftAutoIncByte:
            Bytes[0] = static_cast<uint8_t>(Value);
            return;
        case aftAutoIncSmallint:
        case aftAutoIncWord: {
            const auto v = static_cast<uint16_t>(Value);
            std::memcpy(Bytes, &v, sizeof v);
            return;
        }
        default: {
            const auto v = static_cast<uint32_t>(Value);
            std::memcpy(Bytes, &v, sizeof v);
            return;
        }
    }
}

}  // namespace

// A double stored as a single: the single nearest to the double's 15-significant-
// digit decimal form, whatever the locale.
float DoubleToStoredSingle(double Value) {
    // Infinities and NaN have no decimal digits to round, so they are cast directly.
    if (!std::isfinite(Value)) return static_cast<float>(Value);
    char text[64];
    // With 15 digits the noise at the end of a double disappears before the rounding to single:
    // 0.30000000000000004 is written as 0.3, and the result is the single nearest to 0.3. The
    // value is thus rounded from the decimal number, not from the exact binary one.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, Value, std::chars_format::general, 15);
    float result = 0;
    const std::from_chars_result read = std::from_chars(text, written.ptr, result, std::chars_format::general);
    // from_chars leaves result unchanged when the number does not fit a single, so without this
    // test a value such as 1e300 would be stored as 0.
    if (read.ec == std::errc::result_out_of_range) return static_cast<float>(Value);
    return result;
}

// ---- Field data -----------------------------------------------------------------

namespace {

// The public type of visible field FieldNo of the cursor; aftUnknown outside the list.
TQRDAdvancedFieldType PublicType(const TQRDCursor& Cursor, int32_t FieldNo) {
    // FieldNo counts from 0 here, while TField::FieldNo() counts from 1 and has 1 subtracted
    // before it is used with the cursor. A cursor without a field list also gives aftUnknown.
    const TQRDFieldDefs* fields = Cursor.VisibleFieldDefs();
    if (fields == nullptr || FieldNo < 0 || FieldNo >= fields->Count()) return aftUnknown;
    return fields->FieldDef(FieldNo)->AdvancedFieldType;
}

// Such fields are kept outside the engine's fields, in the part of the record buffer that begins
// at CalculatedFieldsOffset(), so reads and writes of them bypass the cursor's field access.
bool IsCalculated(const TField* Field) {
    return Field->FieldNo() < 0 || Field->FieldKind() != platform::fkData;
}

// The types whose record form the layer's buffer holds differently: read into a scratch
// value and converted. One look at the type per read.
bool ReadsThroughScratch(TQRDAdvancedFieldType Type) {
    // A type added here needs its own case in GetScratchFieldData, or it falls to the default
    // there and is read as an integer. Its engine value must also fit the 16-byte scratch.
    switch (Type) {
        case aftSingle: case aftExtended: case aftTimeStamp: case aftDate: case aftTime: case aftDateTime:
        case aftAutoIncShortint: case aftAutoIncSmallint: case aftAutoIncByte: case aftAutoIncWord:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Reads a field from the record buffer of the current state; an inactive dataset, a missing record
// or a null value gives false. Calculated fields are copied here, types that both sides hold alike
// come straight from the cursor, and the others pass through GetScratchFieldData. With a null
// Buffer the calculated and scratch routes just tell whether there is a value.
bool TQRDDataSet::GetFieldData(const TField* Field, void* Buffer) {
    // Browsing, the common case, without the call through every state.
    uint8_t* record = FHandle == nullptr || State() != platform::dsBrowse ? GetStateRecordBuffer()
                      : IsEmpty()                                         ? nullptr
                                                                          : ActiveBuffer();
    if (!Active() || record == nullptr) return false;
    TQRDCursor* cursor = FHandle != nullptr ? FHandle : CheckedHandle(ErrGetFieldData);
    if (IsCalculated(Field)) {
        // A calculated value is preceded by one flag byte: 0 stands for null, and SetFieldData
        // writes 0xFF for a value. The value itself starts at slot + 1.
        const uint8_t* slot = record + cursor->CalculatedFieldsOffset() + Field->Offset();
        if (slot[0] == 0) return false;
        if (Buffer == nullptr) return true;
        size_t size = static_cast<size_t>(Field->DataSize());
        if (IsTextType(Field->DataType())) {
            // Text is copied up to and including its terminator. With a DataSize() of 21 and the
            // one-byte text abc, the loop stops at length 3 and 4 bytes are copied. Text that
            // fills the slot without a terminator is held to DataSize() by the min.
            const size_t unit = IsWideTextType(Field->DataType()) ? 2 : 1;
            size_t length = 0;
            while (length + unit <= size &&
                   !(slot[1 + length] == 0 && (unit == 1 || slot[1 + length + 1] == 0)))
                length += unit;
            size = std::min(size, length + unit);
        }
        if (size > static_cast<size_t>(Field->DataSize()))
            RaiseQRDError(ErrFieldDataCopy, MsgFieldDataCopy, {Field->FieldNo(), Field->Offset(), Field->DataSize()});
        std::memcpy(Buffer, slot + 1, size);
        return true;
    }
    // Field numbers of the component layer start at 1, those of the cursor at 0.
    const int32_t fieldNo = Field->FieldNo() - 1;
    // The visible definition is found once for the type and the read; a number outside
    // the list goes to the checked read, which raises.
    const TQRDFieldDef* def = cursor->FindVisibleFieldDef(fieldNo);
    if (def == nullptr) return cursor->GetFieldData(fieldNo, Buffer, record);
    if (!ReadsThroughScratch(def->AdvancedFieldType)) return cursor->GetVisibleFieldData(*def, Buffer, record);
    return GetScratchFieldData(Field, *def, cursor, Buffer, record);
}

// Dates and times in their native sizes are converted through GetDateTimeValue, and other types by
// the base class. A null Buffer has nothing to convert, so it takes the native read.
bool TQRDDataSet::GetFieldData(const TField* Field, void* Buffer, bool NativeFormat) {
    if (NativeFormat || Buffer == nullptr) return GetFieldData(Field, Buffer);
    const platform::TFieldType type = Field->DataType();
    const int32_t size = Field->DataSize();
    if (((type == platform::ftDate || type == platform::ftTime) && size == 4) ||
        (type == platform::ftDateTime && size == 8))
        return GetDateTimeValue(Field, Buffer);
    return platform::TDataSet::GetFieldData(Field, Buffer, false);
}

// Reads the native form first and then has the base class turn it into a date-time value. For a
// null field it returns false and leaves Buffer untouched.
bool TQRDDataSet::GetDateTimeValue(const TField* Field, void* Buffer) {
    // The base dataset's scratch: room for any native read, the field's bytes zeros.
    alignas(8) uint8_t native[256];
    std::memset(native, 0, sizeof(double));
    if (!GetFieldData(Field, native)) return false;
    platform::TDataSet::DataConvert(Field, native, Buffer, false);
    return true;
}

// Fetches the engine's bytes and rewrites them in the form the field layer works with: singles and
// extendeds as doubles, timestamps as TSQLTimeStamp, narrow autoincrement kinds as 4-byte
// integers. SetFieldData makes the opposite conversions, so a change to one side needs its
// counterpart in the other.
bool TQRDDataSet::GetScratchFieldData(const TField* Field, const TQRDFieldDef& Def, TQRDCursor* Cursor, void* Buffer,
                                      const uint8_t* Record) {
    const TQRDAdvancedFieldType type = Def.AdvancedFieldType;
    alignas(8) uint8_t engine[16] = {};
    // Only the fixed values that fit the scratch go through it.
    if (Def.MemoryDataSize < 0 || Def.MemoryDataSize > static_cast<int32_t>(sizeof engine))
        RaiseQRDError(ErrFieldDataCopy, MsgFieldDataCopy, {Field->FieldNo(), Def.MemoryOffset, Def.MemoryDataSize});
    // Null is settled before Buffer is looked at, so a caller that passes a null Buffer still
    // learns whether there is a value.
    if (!Cursor->GetVisibleFieldData(Def, engine, Record)) return false;
    if (Buffer == nullptr) return true;
    switch (type) {
        case aftSingle: {
            float f;
            std::memcpy(&f, engine, sizeof f);
            const double d = f;
            std::memcpy(Buffer, &d, sizeof d);
            break;
        }
        case aftExtended: {
            const double d = static_cast<double>(ReadExtendedLE(engine));
            std::memcpy(Buffer, &d, sizeof d);
            break;
        }
        case aftTimeStamp: {
            TQRDDateTime v;
            std::memcpy(&v, engine, sizeof v);
            const platform::TSQLTimeStamp stamp = platform::DateTimeToSQLTimeStamp(QRDDateTimeToDateTime(v));
            std::memcpy(Buffer, &stamp, sizeof stamp);
            break;
        }
        case aftDate:
        case aftTime:
        case aftDateTime: {
            if (Field->DataType() == platform::ftDate) {
                // The engine's day number read as a date and back: the whole days of
                // QRDDateToDateTime plus QRDDateDelta give the day number itself, and
                // no date its delta.
                int32_t date;
                std::memcpy(&date, engine, sizeof date);
                // QRDNoDate is handed out as QRDDateDelta. SetFieldData subtracts that delta from
                // a day number, so the same number coming back becomes day value 0.
                const int32_t n = date == QRDNoDate ? QRDDateDelta : date;
                std::memcpy(Buffer, &n, sizeof n);
                break;
            }
            // Times and date-times take a detour through a double. ConvertDateTime reads the
            // engine bytes by the field's data type, 4 bytes for ftTime and a TQRDDateTime for
            // ftDateTime. The result goes out in milliseconds, as a 4-byte integer for a time and
            // as a double otherwise.
            double d = 0;
            ConvertDateTime(Field, engine, &d, false);
            if (Field->DataType() == platform::ftTime) {
                const int32_t n = platform::DateTimeToTimeMSecs(d);
                std::memcpy(Buffer, &n, sizeof n);
            } else {
                const double ms = platform::DateTimeToMSecs(d);
                std::memcpy(Buffer, &ms, sizeof ms);
            }
            break;
        }
        default: {  // a narrow autoincrement kind, widened
            const int64_t value = ReadEngineInteger(type, engine);
            if (value > std::numeric_limits<int32_t>::max())
                platform::DatabaseErrorFmt(u"Value %s is out of range for field '%s'",
                                           {platform::Utf8ToWide(std::to_string(value)), Field->DisplayName()}, this);
            const auto n = static_cast<int32_t>(value);
            std::memcpy(Buffer, &n, sizeof n);
            break;
        }
    }
    return true;
}

// Writes a field into the record buffer of the current state; for an edit or insert the record
// goes to the cursor later, in InternalPost. A null Buffer stores null. Calculated fields are
// written to their slot directly, while data fields are validated, converted to the engine's form
// and passed to the cursor.
void TQRDDataSet::SetFieldData(TField* Field, const void* Buffer) {
    using namespace platform;
    const TDataSetState state = State();
    if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
        state != dsNewValue && state != dsInternalCalc)
        RaiseQRDError(ErrNotEditOrInsert, MsgNotEditOrInsert);
    // While a key is being set, fields with a negative number are refused. Fields outside the
    // index are refused too, but just when FIndexFieldCount is above 0.
    if (state == dsSetKey && (Field->FieldNo() < 0 || (FIndexFieldCount > 0 && !GetIsIndexField(Field))))
        RaiseQRDError(ErrNotInCurrentIndex, MsgNotInCurrentIndex, {Field->DisplayName()});
    TQRDCursor* cursor = CheckedHandle(ErrSetFieldData);
    // Editing, the common case, without the call through every state.
    uint8_t* record = state == dsInsert || state == dsEdit ? ActiveBuffer() : GetStateRecordBuffer();
    // Tells InternalPost and InternalAddRecord that the values read for the Before event may be
    // out of date, so that they are read again for the After event. ReadFieldValues resets the
    // flag.
    FValuesChangedByEventHandler = true;
    if (IsCalculated(Field)) {
        // Without a record buffer a calculated value is dropped quietly, whereas a data field in
        // the same position raises further down.
        if (record == nullptr) return;
        uint8_t* slot = record + cursor->CalculatedFieldsOffset() + Field->Offset();
        // For a null Buffer just the flag is cleared. The old value bytes stay behind it, and
        // GetFieldData ignores them.
        slot[0] = Buffer != nullptr ? 0xFF : 0;
        if (Buffer != nullptr) {
            const size_t size = static_cast<size_t>(Field->DataSize());
            if (IsTextType(Field->DataType())) {
                const size_t unit = IsWideTextType(Field->DataType()) ? 2 : 1;
                const auto* text = static_cast<const uint8_t*>(Buffer);
                // The scan has no upper limit, so the text in Buffer has to end with a terminator
                // of the right width.
                size_t length = 0;
                while (!(text[length] == 0 && (unit == 1 || text[length + 1] == 0))) length += unit;
                // Room for the terminator is kept: 12 one-byte characters for a field of 10 bytes
                // are cut to 9, and a zero byte follows. A field smaller than one character gets
                // length 0.
                if (size < length + unit) length = size >= unit ? size - unit : 0;
                if (length > 0) std::memcpy(slot + 1, text, length);
                // The min keeps the zero bytes inside the field when it has less room left than a
                // full terminator.
                std::memset(slot + 1 + length, 0, std::min(unit, size - length));
            } else {
                std::memcpy(slot + 1, Buffer, size);
            }
        }
    } else {
        // Validation comes before the buffer is touched, so a rejected value leaves the record as
        // it was.
        Field->Validate(Buffer);
        if (record == nullptr) RaiseQRDError(ErrSetFieldData, MsgNilPointer);
        const int32_t fieldNo = Field->FieldNo() - 1;
        // The visible definition is found once for the type and the write; a number
        // outside the list goes to the checked write, which raises.
        const TQRDFieldDef* def = cursor->FindVisibleFieldDef(fieldNo);
        const TQRDAdvancedFieldType type = def != nullptr ? def->AdvancedFieldType : aftUnknown;
        alignas(8) uint8_t engine[16] = {};
        // Stays on the caller's bytes for types that both sides hold alike and moves to the
        // scratch in the cases that convert. A null Buffer skips the conversions and reaches the
        // cursor as a null pointer.
        const void* toCursor = Buffer;
        if (Buffer != nullptr) {
            switch (type) {
                case aftDate:
                case aftTime:
                case aftDateTime: {
                    double d = 0;
                    if (Field->DataType() == ftDate) {
                        int32_t n;
                        std::memcpy(&n, Buffer, sizeof n);
                        // The day number from the field layer includes QRDDateDelta. Taking the
                        // delta off gives the day value that ConvertDateTime expects.
                        d = static_cast<double>(n) - QRDDateDelta;
                    } else if (Field->DataType() == ftTime) {
                        int32_t n;
                        std::memcpy(&n, Buffer, sizeof n);
                        d = platform::TimeMSecsToDateTime(n);
                    } else {
                        double ms;
                        std::memcpy(&ms, Buffer, sizeof ms);
                        d = platform::MSecsToDateTime(ms);
                    }
                    ConvertDateTime(Field, &d, engine, true);
                    toCursor = engine;
                    break;
                }
                case aftTimeStamp: {
                    TSQLTimeStamp stamp;
                    std::memcpy(&stamp, Buffer, sizeof stamp);
                    const TQRDDateTime v = DateTimeToQRDDateTime(SQLTimeStampToDateTime(stamp));
                    std::memcpy(engine, &v, sizeof v);
                    toCursor = engine;
                    break;
                }
                case aftSingle: {
                    double d;
                    std::memcpy(&d, Buffer, sizeof d);
                    const float f = DoubleToStoredSingle(d);
                    std::memcpy(engine, &f, sizeof f);
                    toCursor = engine;
                    break;
                }
                case aftExtended: {
                    double d;
                    std::memcpy(&d, Buffer, sizeof d);
                    WriteExtendedLE(engine, static_cast<long double>(d));
                    toCursor = engine;
                    break;
                }
                default:
                    if (IsNarrowAutoinc(type)) {
                        int32_t n;
                        std::memcpy(&n, Buffer, sizeof n);
                        int64_t min = 0, max = 0;
                        IntegerRange(type, min, max);
                        // The field layer supplies a signed 4-byte integer. Unchecked,
                        // WriteEngineInteger would cut it to the stored width, and 70000 for
                        // aftAutoIncWord would be kept as 4464.
                        if (n < min || n > max)
                            DatabaseErrorFmt(u"Value %s is out of range for field '%s'",
                                             {Utf8ToWide(std::to_string(n)), Field->DisplayName()}, this);
                        WriteEngineInteger(type, n, engine);
                        toCursor = engine;
                    }
                    break;
            }
        }
        if (def != nullptr)
            cursor->SetVisibleFieldData(*def, toCursor, record);
        else
            cursor->SetFieldData(fieldNo, toCursor, record);
    }
    // In these three states fields are written while the dataset computes or tests a record, so no
    // field change is announced. The other permitted states, dsSetKey and dsInternalCalc among
    // them, still send the event.
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

void TQRDDataSet::DataConvert(const TField* Field, const void* Source, void* Dest, bool ToNative) {
    platform::TDataSet::DataConvert(Field, Source, Dest, ToNative);
}

// Converts between a double date-time and the engine's form, in the direction given by ToEngine.
// The field's data type decides the width: a 4-byte integer for ftDate and ftTime, a TQRDDateTime
// for ftDateTime. Other types leave Dest untouched, so the callers here set it to zero beforehand.
void TQRDDataSet::ConvertDateTime(const TField* Field, const void* Source, void* Dest, bool ToEngine) {
    switch (Field->DataType()) {
        case platform::ftDate:
        case platform::ftTime: {
            const bool date = Field->DataType() == platform::ftDate;
            if (ToEngine) {
                double d;
                std::memcpy(&d, Source, sizeof d);
                const int32_t n = date ? DateTimeToQRDDate(d) : DateTimeToQRDTime(d);
                std::memcpy(Dest, &n, sizeof n);
            } else {
                int32_t n;
                std::memcpy(&n, Source, sizeof n);
                const double d = date ? QRDDateToDateTime(n) : QRDTimeToDateTime(n);
                std::memcpy(Dest, &d, sizeof d);
            }
            return;
        }
        case platform::ftDateTime: {
            if (ToEngine) {
                double d;
                std::memcpy(&d, Source, sizeof d);
                const TQRDDateTime v = DateTimeToQRDDateTime(d);
                std::memcpy(Dest, &v, sizeof v);
            } else {
                TQRDDateTime v;
                std::memcpy(&v, Source, sizeof v);
                const double d = QRDDateTimeToDateTime(v);
                std::memcpy(Dest, &d, sizeof d);
            }
            return;
        }
        default:
            return;
    }
}

// Loads one field into a variant, from the cursor for ordinary types and through a read stream for
// BLOBs. It points the cursor at the buffer of the current state and leaves it there, which is why
// the posting and deleting methods set their buffer again after reading values.
void TQRDDataSet::GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool DirectAccess, bool CopyFlag) {
    TQRDCursor* cursor = CheckedHandle(ErrGetFieldValue);
    uint8_t* record = GetStateRecordBuffer();
    cursor->SetCurrentRecordBuffer(record);
    const TQRDAdvancedFieldType type = PublicType(*cursor, FieldNo);
    // Without a record the variant becomes null but still takes the base type of the field.
    if (record == nullptr) {
        Value.Clear(AdvancedToBaseFieldType(type));
        return;
    }
    if (!IsBLOBAdvancedFieldType(type)) {
        cursor->GetFieldValue(Value, FieldNo, DirectAccess, CopyFlag);
        return;
    }
    Value.Clear(AdvancedToBaseFieldType(type));
    TQRDBlobStream stream(Fields().Fields(FieldNo), platform::bmRead);
    const int64_t size = stream.Size();
    if (size <= 0) return;
    // The limit leaves room for the two extra bytes below within the 32-bit size that the variant
    // takes.
    if (size > std::numeric_limits<int32_t>::max() - 2)
        platform::DatabaseError(u"BLOB value too large", this);
    auto* buffer = static_cast<uint8_t*>(MemoryManager().GetMem(size + 2));
    try {
        stream.ReadBuffer(buffer, size);
    } catch (...) {
        // Until InternalSetBuffer is called the block belongs to this method, so a failed read has
        // to release it here before the exception goes on.
        void* block = buffer;
        MemoryManager().FreeAndNilMem(block);
        throw;
    }
    // Two zero bytes end the data as narrow or as wide text. They are left out of the reported
    // size: a value of 5 bytes gets a block of 7 and is passed on as 5.
    buffer[size] = 0;
    buffer[size + 1] = 0;
    Value.InternalSetBuffer(buffer, static_cast<int32_t>(size));
}

void TQRDDataSet::SetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool DirectAccess) {
    TQRDCursor* cursor = CheckedHandle(ErrSetFieldValue);
    cursor->SetCurrentRecordBuffer(GetStateRecordBuffer());
    const TQRDAdvancedFieldType type = PublicType(*cursor, FieldNo);
    // Null goes through the cursor even for a BLOB field, as there are no bytes for a stream to
    // write.
    if (!IsBLOBAdvancedFieldType(type) || Value.IsNull()) {
        cursor->SetFieldValue(Value, FieldNo, DirectAccess, nullptr);
        return;
    }
    TQRDBlobStream stream(Fields().Fields(FieldNo), platform::bmWrite);
    int64_t size = Value.DataSize();
    // Text is measured with TextBufferLength instead of being taken at the variant's full data
    // size. A value that is itself a BLOB keeps its full size, since zero bytes can be part of its
    // data.
    if (!Value.IsBlob() && (Value.IsStringDataType() || Value.IsWideStringDataType()))
        size = TextBufferLength(Value.PData(), Value.IsWideStringDataType() ? aftWideString : aftString,
                                Value.DataSize());
    if (size > 0) stream.WriteBuffer(Value.PData(), size);
}

std::unique_ptr<platform::TStream> TQRDDataSet::CreateBlobStream(TField* Field, platform::TBlobStreamMode Mode) {
    // The field may belong to another dataset, and then that dataset's read-only setting counts.
    // FReadOnly is the fallback when the owner is not a TQRDDataSet. Read streams are not
    // restricted.
    const auto* owner = dynamic_cast<const TQRDDataSet*>(Field->DataSet());
    const bool readOnly = owner != nullptr ? owner->ReadOnly() : FReadOnly;
    if (Mode != platform::bmRead && readOnly) RaiseQRDError(ErrCreateBlobStreamReadOnly, MsgDatasetReadOnly);
    auto stream = std::make_unique<TQRDBlobStream>(Field, Mode);
    // Set after the stream has been created, so a failed opening does not mark the values as
    // changed.
    if (Mode != platform::bmRead) FValuesChangedByEventHandler = true;
    return stream;
}

void TQRDDataSet::CloseBlob(TField* Field) {
    TQRDCursor* cursor = CheckedHandle(ErrCloseBlob);
    // The cursor works on its current record buffer, which an earlier call may have left on a
    // different one.
    cursor->SetCurrentRecordBuffer(GetStateRecordBuffer());
    cursor->InternalCloseBLOB(Field->FieldNo() - 1);
}

// What a read stream of the field does before it opens the engine stream (the
// record buffer, the current record's id), then the cursor's read without a stream.
bool TQRDDataSet::ReadBlobValue(TField& Field, std::vector<uint8_t>& Bytes) {
    // Returns false for a null field and leaves Bytes untouched. The cursor is tried when the
    // field belongs to this dataset and is in its field list; otherwise, or when the cursor's read
    // returns false, the field's own AsBytes supplies the value.
    if (Field.IsNull()) return false;
    TQRDCursor* cursor = Handle();
    if (cursor != nullptr && Field.DataSet() == this && Fields().IndexOf(&Field) >= 0) {
        cursor->SetCurrentRecordBuffer(GetStateRecordBuffer());
        bool toInsert = true;
        if (const uint8_t* record = cursor->CurrentRecordBuffer(); record != nullptr) {
            // The id is taken from the bookmark stored in the buffer, because the cursor's own id
            // may belong to a different record by now.
            cursor->CurrentRecordID = ReadBookmarkRecordID(record + cursor->BookmarkOffset());
            // Without a record buffer toInsert keeps its initial true; with one it depends on
            // whether the dataset is inserting.
            toInsert = State() == platform::dsInsert;
        }
        if (cursor->ReadBLOBBytes(toInsert, Field.FieldNo() - 1, Bytes)) return true;
    }
    Bytes = static_cast<platform::TBlobField&>(Field).AsBytes();
    return true;
}

// Raises, instead of answering false, when there is no cursor or the field number is outside the
// visible list. Calculated fields with a negative number therefore raise as well.
bool IsWideMemoField(TQRDDataSet& DataSet, const TField& Field) {
    TQRDCursor* cursor = DataSet.Handle();
    if (cursor == nullptr) RaiseQRDError(ErrWideMemoNoCursor, MsgNilPointer);
    const TQRDFieldDefs* fields = cursor->VisibleFieldDefs();
    const int32_t count = fields != nullptr ? fields->Count() : 0;
    const int32_t fieldNo = Field.FieldNo() - 1;
    if (fieldNo < 0 || fieldNo >= count) RaiseQRDError(ErrWideMemoFieldNo, MsgInvalidFieldNumber, {fieldNo, count});
    return fields->FieldDef(fieldNo)->AdvancedFieldType == aftWideMemo;
}

void TQRDDataSet::SetWideMemoField(TField* Field, const std::u16string& Value) {
    if (!IsWideMemoField(*this, *Field))
        platform::DatabaseErrorFmt(Message(MsgNotWideMemo), {Field->FieldName()}, this);
    std::unique_ptr<platform::TStream> stream = CreateBlobStream(Field, platform::bmWrite);
    // The size is given in bytes, 2 for each UTF-16 unit, and no terminator is written. For an
    // empty value the stream is opened but nothing goes into it.
    if (!Value.empty()) stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size() * 2));
}

std::u16string TQRDDataSet::GetWideMemoField(TField* Field) {
    if (!IsWideMemoField(*this, *Field))
        platform::DatabaseErrorFmt(Message(MsgNotWideMemo), {Field->FieldName()}, this);
    std::unique_ptr<platform::TStream> stream;
    try {
        stream = CreateBlobStream(Field, platform::bmRead);
    } catch (const EQRDException&) {
        throw;  // a value that cannot be read is never an empty one
    } catch (const std::exception&) {
        // Failures to open the stream that are not engine exceptions count as empty text.
        return std::u16string();
    }
    const int64_t size = stream->Size();
    if (size <= 0) return std::u16string();
    // Rounding up leaves room for an odd last byte: 5 bytes give 3 units, with the missing half
    // zero.
    std::u16string text(static_cast<size_t>((size + 1) / 2), u'\0');
    stream->ReadBuffer(text.data(), size);
    // The text ends at the first zero unit, so whatever the stored value holds after it is not
    // returned.
    const size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    return text;
}

// ---- Record events ----------------------------------------------------------------

bool TQRDDataSet::IsBeforeInsertRecordAssigned() const {
    // These tests come before the matching Fire methods, which use FDatabase without checking it.
    // A dataset without a database counts as having no handler.
    return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeInsertRecord);
}
bool TQRDDataSet::IsAfterInsertRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterInsertRecord);
}
bool TQRDDataSet::IsBeforeUpdateRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeUpdateRecord);
}
bool TQRDDataSet::IsAfterUpdateRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterUpdateRecord);
}
bool TQRDDataSet::IsBeforeDeleteRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->BeforeDeleteRecord);
}
bool TQRDDataSet::IsAfterDeleteRecordAssigned() const {
    return FDatabase != nullptr && static_cast<bool>(FDatabase->AfterDeleteRecord);
}

namespace {

std::u16string EventTableName(const TQRDCursor* Cursor) {
    return Cursor != nullptr ? Cursor->TableName() : std::u16string(u"Unknown table");
}

}  // namespace

// The handler may set abort, and the result is the opposite: true lets the insert go on.
// FNewFieldValues must have been filled by ReadFieldValues beforehand.
bool TQRDDataSet::FireBeforeInsertRecord() {
    bool abort = false;
    FDatabase->DoBeforeInsertRecord(FLogComponent, EventTableName(FHandle), FNewFieldValues, abort);
    return !abort;
}
void TQRDDataSet::FireAfterInsertRecord() {
    FDatabase->DoAfterInsertRecord(FLogComponent, EventTableName(FHandle), FNewFieldValues);
}
// An update passes both arrays: the old values captured in InternalEdit when editing began, and
// the new ones read in InternalPost.
bool TQRDDataSet::FireBeforeUpdateRecord() {
    bool abort = false;
    FDatabase->DoBeforeUpdateRecord(FLogComponent, EventTableName(FHandle), FOldFieldValues, FNewFieldValues, abort);
    return !abort;
}
void TQRDDataSet::FireAfterUpdateRecord() {
    FDatabase->DoAfterUpdateRecord(FLogComponent, EventTableName(FHandle), FOldFieldValues, FNewFieldValues);
}
// A deletion has old values alone, which InternalDelete reads just before this call.
bool TQRDDataSet::FireBeforeDeleteRecord() {
    bool abort = false;
    FDatabase->DoBeforeDeleteRecord(FLogComponent, EventTableName(FHandle), FOldFieldValues, abort);
    return !abort;
}
void TQRDDataSet::FireAfterDeleteRecord() {
    FDatabase->DoAfterDeleteRecord(FLogComponent, EventTableName(FHandle), FOldFieldValues);
}

void TQRDDataSet::CreateFieldValueArrays() {
    // Earlier slots are dropped first, since the loop below appends. Afterwards slot i of either
    // array stands for cursor field i, as ReadFieldValues expects. Without a cursor and its field
    // list, the count comes from FAdvFieldDefs.
    FreeFieldValueArrays();
    const int32_t count = FHandle != nullptr && FHandle->VisibleFieldDefs() != nullptr
                              ? FHandle->VisibleFieldDefs()->Count()
                              : FAdvFieldDefs->Count();
    for (int32_t i = 0; i < count; ++i) {
        FOldFieldValues.push_back(std::make_unique<TQRDVariant>(bftUnknown));
        FNewFieldValues.push_back(std::make_unique<TQRDVariant>(bftUnknown));
    }
}

void TQRDDataSet::FreeFieldValueArrays() noexcept {
    FOldFieldValues.clear();
    FNewFieldValues.clear();
}

// Empties the variants but keeps the slots, which the next event needs again. FreeFieldValueArrays
// is the one that removes the slots.
void TQRDDataSet::ClearFieldValues(TQRDArrayOfTQRDVariant& Values) noexcept {
    for (std::unique_ptr<TQRDVariant>& value : Values) value->Clear(bftUnknown);
}

void TQRDDataSet::ReadFieldValues(TQRDArrayOfTQRDVariant& Values) {
    // Reset before the reading starts, so that a later true means a field was written after these
    // values were taken.
    FValuesChangedByEventHandler = false;
    for (size_t i = 0; i < Values.size(); ++i) GetFieldValue(*Values[i], static_cast<int32_t>(i), false, true);
}

// ---- Editing --------------------------------------------------------------------

void TQRDDataSet::FreeEditRecordBuffer() noexcept {
    // Does nothing when no copy is held. InternalPost gives the same pointer to the cursor, so the
    // cursor's reference is cleared together with the buffer.
    if (FEditRecordBuffer == nullptr) return;
    FreeRecordBuffer(FEditRecordBuffer);
    FEditRecordBuffer = nullptr;
    if (FHandle != nullptr) FHandle->SetEditRecordBuffer(nullptr);
}

void TQRDDataSet::InternalInsert() {
    // A read-only or closed dataset returns quietly here; InternalPost is where it is refused with
    // an error.
    if (FReadOnly) return;
    if (FHandle == nullptr) return;
    FHandle->SetCurrentRecordBuffer(GetStateRecordBuffer());
    FHandle->InternalInsert();
}

// ---- Append's window ------------------------------------------------------------

void TQRDDataSet::FillForAppend() {
    // An append works from the end of the table. If the window still shows the record appended by
    // the previous post, it is kept and the fetch from the end is skipped. Either way the base is
    // noted afterwards, for NotePostedAppend to compare with.
    if (WindowHoldsLastAppended()) {
        KeepWindowAtLast();
        FLastFetchError = {};
    } else {
        FillFromLast();
    }
    NoteAppendBase();
}

// Tells whether the window already shows the last record, namely the one noted in FPostedID with
// nothing changed since. Asking uses up the stamp, so one noted post can save at most one refill.
// A failed condition just leads to the ordinary fill from the end.
bool TQRDDataSet::WindowHoldsLastAppended() {
    const uint64_t stamp = FPostedStamp;
    FPostedStamp = 0;
    if (stamp == 0 || FHandle == nullptr || State() != platform::dsBrowse) return false;
    // The shortcut covers a window of exactly one row, so there are no neighbouring rows that
    // would need fetching.
    if (BufferCount() != 1 || WindowRecordCount() != 1 || CurrentRecord() != 0) return false;
    // A filter may exclude the new record, and calculated fields would have to be worked out for
    // the row, so both cases go to the full refill.
    if (CalcFieldsSize() > 0 || Filtered()) return false;
    TQRDCursor* cursor = FHandle;
    const uint8_t* row = ActiveBuffer();
    // The cursor must stand on the posted record itself, not at the position before the first or
    // after the last one. The two tests below then make sure that its buffer and the bookmark in
    // that row refer to the same record.
    if (cursor->FirstPosition || cursor->LastPosition || !(cursor->CurrentRecordID == FPostedID)) return false;
    if (cursor->CurrentRecordBuffer() != row) return false;
    if (ReadBookmarkFlag(row + cursor->BookmarkOffset()) != BookmarkFlagCurrent) return false;
    if (!(ReadBookmarkRecordID(row + cursor->BookmarkOffset()) == FPostedID)) return false;
    // An equal stamp means that the records are still as the post left them.
    return cursor->UnchangedRecordsStamp() == stamp;
}

void TQRDDataSet::NoteAppendBase() {
    // Records what the window was based on: the cursor's stamp and the id of the last row, or that
    // there was no row. A stamp of 0 means that there is no base, and NotePostedAppend then gives
    // up.
    FAppendBaseStamp = FHandle != nullptr ? FHandle->UnchangedRecordsStamp() : 0;
    FAppendBaseEmpty = WindowRecordCount() == 0;
    if (!FAppendBaseEmpty)
        FAppendBaseLast = ReadBookmarkRecordID(Buffers(WindowRecordCount() - 1) + FHandle->BookmarkOffset());
}

// Nothing but this insert changed the records since the append's window was read:
// a record placed after the old last one on its row page is the new last record.
void TQRDDataSet::NotePostedAppend(uint64_t StampBefore) {
    FPostedStamp = 0;
    const uint64_t base = FAppendBaseStamp;
    FAppendBaseStamp = 0;
    // A stamp that differed before the post shows that something else changed the records after
    // the window was read, so the new record cannot be assumed to be the last.
    if (base == 0 || StampBefore != base) return;
    const TQRDRecordID posted = FHandle->CurrentRecordID;
    // With an old last record at page 5, item 3, a new one at page 5, item 4 is accepted. One at
    // page 5, item 2 or on page 6 is not, and the next append fills its window afresh. In an empty
    // window the new record needs no comparison.
    if (!FAppendBaseEmpty &&
        (posted.PageNo != FAppendBaseLast.PageNo || posted.PageItemNo <= FAppendBaseLast.PageItemNo))
        return;
    FPostedID = posted;
    FPostedStamp = FHandle->UnchangedRecordsStamp();
}

// Starts the cursor's edit and, if that succeeds, saves a copy of the record before its changes,
// which InternalPost hands to the cursor. The old values for the update events are read here as
// well, because the buffer will later hold the edited ones.
void TQRDDataSet::InternalEdit() {
    if (FReadOnly) return;
    TQRDCursor* cursor = CheckedHandle(ErrInternalEditNoCursor);
    uint8_t* active = ActiveBuffer();
    if (active == nullptr) RaiseQRDError(ErrInternalEditNoBuffer, MsgNilPointer);
    cursor->SetCurrentRecordBuffer(GetStateRecordBuffer());
    // The cursor reports some failures by code and not by exception, so the code is reset first
    // and tested after the call.
    cursor->SetErrorCode(0);
    try {
        cursor->InternalEdit();
    } catch (const std::exception& e) {
        platform::DatabaseError(Message(MsgErrorEditing) + ExceptionText(e), this);
    }
    if (cursor->ErrorCode() == 0) {
        // A copy left over from an earlier edit is released before the pointer is overwritten.
        FreeEditRecordBuffer();
        FEditRecordBuffer = cursor->AllocateRecordBuffer();
        std::memcpy(FEditRecordBuffer, active, static_cast<size_t>(cursor->RecordSize()));
        if (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()) ReadFieldValues(FOldFieldValues);
    } else if (cursor->ErrorCode() == CursorEditTemporary) {
        platform::DatabaseError(Message(MsgUpdateTemporary), this);
    }
}

void TQRDDataSet::InternalCancel() {
    // InternalEdit reads the old values under the same handler test, so there is nothing to clear
    // for an insert.
    if (State() == platform::dsEdit && (IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned()))
        ClearFieldValues(FOldFieldValues);
    TQRDCursor* cursor = CheckedHandle(ErrInternalCancel);
    // Dropping the copy also takes the cursor's pointer to it away before the cursor cancels.
    FreeEditRecordBuffer();
    cursor->SetCurrentRecordBuffer(GetStateRecordBuffer());
    cursor->InternalCancel(State() == platform::dsInsert);
}

// Sends the new or edited record to the cursor between the Before and After events. A Before
// handler that aborts, or a post that fails, raises, so the After event is not reached. For an
// edit the cursor also gets the copy saved by InternalEdit.
void TQRDDataSet::InternalPost() {
    if (!Active()) RaiseQRDError(ErrInternalPostNotOpened, MsgDatasetNotOpened);
    if (State() != platform::dsInsert && State() != platform::dsEdit)
        RaiseQRDError(ErrInternalPostState, MsgNotInsertOrEdit);
    if (FReadOnly) RaiseQRDError(ErrInternalPostReadOnly, MsgDatasetReadOnly);
    TQRDCursor* cursor = CheckedHandle(ErrInternalPostNoCursor);
    const bool inserting = State() == platform::dsInsert;
    cursor->SetCurrentRecordBuffer(GetStateRecordBuffer());
    if (!inserting) cursor->SetEditRecordBuffer(FEditRecordBuffer);
    const bool handlers = inserting ? IsBeforeInsertRecordAssigned() || IsAfterInsertRecordAssigned()
                                    : IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned();
    // The destructor clears the event values on each way out from here on, exceptions included. An
    // insert has read no old values, so those are left alone.
    struct ClearValues {
        TQRDDataSet& Self;
        bool Handlers, Inserting;
        ~ClearValues() {
            if (!Handlers) return;
            ClearFieldValues(Self.FNewFieldValues);
            if (!Inserting) ClearFieldValues(Self.FOldFieldValues);
        }
    } clear{*this, handlers, inserting};
    if (handlers) ReadFieldValues(FNewFieldValues);
    if (inserting && IsBeforeInsertRecordAssigned() && !FireBeforeInsertRecord())
        platform::DatabaseError(Message(MsgInsertBlocked), this);
    if (!inserting && IsBeforeUpdateRecordAssigned() && !FireBeforeUpdateRecord())
        platform::DatabaseError(Message(MsgUpdateBlocked), this);
    // A Before handler may have written fields: the cursor posts the current buffer.
    cursor->SetCurrentRecordBuffer(GetStateRecordBuffer());
    cursor->SetErrorCode(0);
    // Taken right before the post, so that changes made by a Before handler show up in it. It
    // stays 0 for an edit or for an insert that does not append, and the post is then not noted.
    const uint64_t stampBefore = inserting && InsertAppends() ? cursor->UnchangedRecordsStamp() : 0;
    // The previous note is withdrawn before the post, so a failure leaves none behind.
    FPostedStamp = 0;
    try {
        cursor->InternalPost(inserting);
    } catch (const std::exception& e) {
        platform::DatabaseError((inserting ? u"Error inserting record: " : u"Error updating record: ") +
                                    ExceptionText(e),
                                this);
    }
    if (cursor->ErrorCode() != 0) platform::DatabaseError(cursor->ErrorMessage(), this);
    if (stampBefore != 0) NotePostedAppend(stampBefore);
    // Released after success alone: when the post raises, the copy is still there for another
    // attempt.
    if (!inserting) FreeEditRecordBuffer();
    FInsertOrEditComplete = true;
    if (inserting && IsAfterInsertRecordAssigned()) {
        // Read again when a field was written after the first reading, for instance by the Before
        // handler, so that the After handler sees the values as posted.
        if (FValuesChangedByEventHandler) ReadFieldValues(FNewFieldValues);
        FireAfterInsertRecord();
    } else if (!inserting && IsAfterUpdateRecordAssigned()) {
        if (FValuesChangedByEventHandler) ReadFieldValues(FNewFieldValues);
        FireAfterUpdateRecord();
    }
}

void TQRDDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
    if (!Active()) RaiseQRDError(ErrAddRecordNotOpened, MsgDatasetNotOpened);
    if (State() != platform::dsInsert) RaiseQRDError(ErrAddRecordState, MsgNotInsertOrEdit);
    if (FReadOnly) RaiseQRDError(ErrAddRecordReadOnly, MsgDatasetReadOnly);
    TQRDCursor* cursor = CheckedHandle(ErrAddRecordNoCursor);
    // The record posted is the one passed in, not the buffer of the current state. Apart from that
    // the steps follow those of InternalPost for an insert.
    cursor->SetCurrentRecordBuffer(Buffer);
    const bool handlers = IsBeforeInsertRecordAssigned() || IsAfterInsertRecordAssigned();
    struct ClearValues {
        TQRDDataSet& Self;
        bool Handlers;
        ~ClearValues() {
            if (Handlers) ClearFieldValues(Self.FNewFieldValues);
        }
    } clear{*this, handlers};
    if (handlers) ReadFieldValues(FNewFieldValues);
    if (IsBeforeInsertRecordAssigned() && !FireBeforeInsertRecord())
        platform::DatabaseError(Message(MsgInsertBlocked), this);
    // Reading the event values points the cursor at the state's buffer, so Buffer has to be set
    // again before the post.
    cursor->SetCurrentRecordBuffer(Buffer);
    cursor->SetErrorCode(0);
    cursor->InternalPost(true);
    // This code gets a text naming the table and telling whether it is in memory and temporary,
    // with -1 for yes and 0 for no. Other codes are reported with the cursor's message below.
    if (cursor->ErrorCode() == CursorAddFailed)
        RaiseQRDErrorText(0, QRDMessageText(MsgErrorAddingRecord),
                          {cursor->TableName(), FInMemory ? u"-1" : u"0", FTemporary ? u"-1" : u"0"});
    if (cursor->ErrorCode() != 0) platform::DatabaseError(cursor->ErrorMessage(), this);
    FInsertOrEditComplete = true;
    if (IsAfterInsertRecordAssigned()) {
        if (FValuesChangedByEventHandler) ReadFieldValues(FNewFieldValues);
        FireAfterInsertRecord();
    }
}

// Deletes the current record, with the old values read before the Before event and kept until the
// After event has run. A Before handler that aborts raises before the cursor is asked to delete.
void TQRDDataSet::InternalDelete() {
    if (!Active()) RaiseQRDError(ErrDeleteNotOpened, MsgDatasetNotOpened);
    if (FReadOnly) RaiseQRDError(ErrDeleteReadOnly, MsgDatasetReadOnly);
    TQRDCursor* cursor = CheckedHandle(ErrDeleteNoCursor);
    if (ActiveBuffer() == nullptr) RaiseQRDError(ErrDeleteNoBuffer, MsgNilPointer);
    // Cancelling discards the pending changes and the saved copy before the old values are read
    // for the events.
    if (State() == platform::dsEdit) Cancel();
    const bool handlers = IsBeforeDeleteRecordAssigned() || IsAfterDeleteRecordAssigned();
    struct ClearValues {
        TQRDDataSet& Self;
        bool Handlers;
        ~ClearValues() {
            if (Handlers) ClearFieldValues(Self.FOldFieldValues);
        }
    } clear{*this, handlers};
    if (handlers) ReadFieldValues(FOldFieldValues);
    if (IsBeforeDeleteRecordAssigned() && !FireBeforeDeleteRecord())
        platform::DatabaseError(Message(MsgDeleteBlocked), this);
    // Set again because the reading of the old values, or a handler, may have pointed the cursor
    // elsewhere.
    cursor->SetCurrentRecordBuffer(ActiveBuffer());
    cursor->SetErrorCode(0);
    try {
        cursor->InternalDelete();
    } catch (const std::exception& e) {
        platform::DatabaseError(Message(MsgErrorDeleting) + ExceptionText(e), this);
    }
    switch (cursor->ErrorCode()) {
        case 0:
            FDeleteRecordFlag = true;
            if (IsAfterDeleteRecordAssigned()) FireAfterDeleteRecord();
            break;
        // The error cases have no break of their own and rely on DatabaseError throwing.
        case CursorDeleteTemporary:
            platform::DatabaseError(Message(MsgDeleteTemporary), this);
        case CursorDeleteFailed:
            platform::DatabaseError(Message(MsgErrorDeleting) + cursor->ErrorMessage(), this);
        case CursorDeleteModified:
            platform::DatabaseError(Message(MsgDeleteModified), this);
        case CursorDeleteDeleted:
            platform::DatabaseError(Message(MsgDeleteDeleted), this);
        default:
            break;
    }
}

// ---- Filters ----------------------------------------------------------------------

bool TQRDDataSet::InternalFilterRecord(uint8_t* Buffer) {
    // Reached from the cursor through the function set in ActivateFilters. In the dsFilter state,
    // with FFilterBuffer on the record under test, the handler's field reads concern that record
    // and not the one on show. Without a handler the record is accepted.
    if (!HasFilterHandler()) return true;
    const platform::TDataSetState saved = SetTempState(platform::dsFilter);
    // Saved because a filter buffer may already be in use: LocateRecord sets one for its search,
    // and filtering can run inside that search.
    uint8_t* savedBuffer = FFilterBuffer;
    FFilterBuffer = Buffer;
    // A handler that does not touch the flag accepts the record.
    bool accept = true;
    try {
        OnFilterRecord()(*this, accept);
    } catch (const std::exception& e) {
        InternalHandleException(e);
    }
    FFilterBuffer = savedBuffer;
    RestoreState(saved);
    return accept;
}

void TQRDDataSet::ActivateFilters() {
    // Brings the cursor in line with the current filter text, options and handler. It can be
    // repeated after a change, since each part is either set or removed.
    TQRDCursor* cursor = CheckedHandle(ErrActivateFilters);
    if (!Filter().empty())
        cursor->ActivateFilters(Filter(), FilterOptions().Contains(platform::foCaseInsensitive),
                                !FilterOptions().Contains(platform::foNoPartialCompare));
    else
        cursor->DeactivateFilters();
    // The function captures nothing and gets the dataset from the cursor with each call. A link
    // that is not a TQRDDataSet accepts the record.
    if (HasFilterHandler())
        cursor->FilterRecord = [](uint8_t* Buffer, TQRDCursorDataSetLink* Dataset) {
            auto* dataset = dynamic_cast<TQRDDataSet*>(Dataset);
            return dataset == nullptr || dataset->InternalFilterRecord(Buffer);
        };
    else
        cursor->FilterRecord = nullptr;
}

void TQRDDataSet::DeactivateFilters() {
    TQRDCursor* cursor = CheckedHandle(ErrDeactivateFilters);
    cursor->DeactivateFilters();
    cursor->FilterRecord = nullptr;
}

void TQRDDataSet::SetFiltered(bool Value) {
    // A closed dataset has no cursor to switch, so the property alone is stored.
    if (!Active()) {
        platform::TDataSet::SetFiltered(Value);
        return;
    }
    CheckBrowseMode();
    CheckedHandle(ErrSetFiltered);
    if (Value != Filtered()) {
        // The cursor is switched before the property is stored, so if that throws, Filtered()
        // still gives the old state.
        if (Value)
            ActivateFilters();
        else
            DeactivateFilters();
        platform::TDataSet::SetFiltered(Value);
    }
    // Goes to the first record even when the value did not change.
    First();
}

namespace {

// Compares the two options that ActivateFilters passes on to the cursor.
bool SameOptions(platform::TFilterOptions A, platform::TFilterOptions B) {
    return A.Contains(platform::foCaseInsensitive) == B.Contains(platform::foCaseInsensitive) &&
           A.Contains(platform::foNoPartialCompare) == B.Contains(platform::foNoPartialCompare);
}

}  // namespace

void TQRDDataSet::SetFilterText(const std::u16string& Value) {
    bool changed = false;
    if (Active()) {
        CheckBrowseMode();
        CheckedHandle(ErrSetFilterData);
        // Compared before the base call, which replaces the old text; afterwards the two would be
        // equal.
        changed = Value != Filter();
    }
    platform::TDataSet::SetFilterText(Value);
    if (Active() && Filtered()) {
        // ActivateFilters takes its text from Filter(), so it has to follow the base call.
        if (changed) ActivateFilters();
        First();
    }
}

void TQRDDataSet::SetFilterOptions(platform::TFilterOptions Value) {
    bool changed = false;
    if (Active()) {
        CheckBrowseMode();
        CheckedHandle(ErrSetFilterData);
        changed = !SameOptions(Value, FilterOptions());
    }
    platform::TDataSet::SetFilterOptions(Value);
    if (Active() && Filtered()) {
        if (changed) ActivateFilters();
        First();
    }
}

void TQRDDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
    if (!Active()) {
        platform::TDataSet::SetOnFilterRecord(std::move(Value));
        return;
    }
    CheckedHandle(ErrSetOnFilterRecord);
    CheckBrowseMode();
    const bool had = HasFilterHandler();
    platform::TDataSet::SetOnFilterRecord(std::move(Value));
    // The cursor's hook changes just when a handler appears or disappears. Replacing one handler
    // with another needs no new hook, because InternalFilterRecord looks up OnFilterRecord() each
    // time it runs.
    if (had != HasFilterHandler()) {
        if (Filtered())
            ActivateFilters();
        else
            DeactivateFilters();
    }
    if (Filtered()) First();
}

void TQRDDataSet::SetSQLFilter(TQRDExpressionBase* FilterExpr) { CheckedHandle(ErrSetSQLFilter)->SetSQLFilter(FilterExpr); }

// Moves to the next or previous record that passes the filter, starting from one end when Restart
// is set. It also works while filtering is off, by switching the filters on for a single fetch.
// Without a match the window is not resynchronised and the result is false.
bool TQRDDataSet::FindRecord(bool Restart, bool GoForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    bool found = false;
    TQRDCursor* cursor = CheckedHandle(ErrFindRecord);
    // Puts the cursor on the record on show, so that a search without Restart continues from
    // there. CursorPosChanged then tells the base class that the cursor is leaving that place.
    UpdateCursorPos();
    CursorPosChanged();
    const bool temporaryFilters = !Filtered();
    uint8_t* scratch = nullptr;
    platform::TGetResult result = platform::grError;
    try {
        // Inside the try, so that an activation that fails halfway is also undone by
        // DeactivateFilters.
        if (temporaryFilters) ActivateFilters();
        // The search fetches into a buffer of its own and leaves the window's rows alone until
        // Resync.
        scratch = cursor->AllocateRecordBuffer();
        if (GoForward) {
            if (Restart) InternalFirst();
            result = GetRecord(scratch, platform::gmNext, false);
        } else {
            if (Restart) InternalLast();
            result = GetRecord(scratch, platform::gmPrior, false);
        }
    } catch (...) {
        if (scratch != nullptr) cursor->FreeRecordBuffer(scratch);
        if (temporaryFilters) DeactivateFilters();
        throw;
    }
    cursor->FreeRecordBuffer(scratch);
    // Temporary filters go off before Resync, so the rows gathered around the match are unfiltered
    // again.
    if (temporaryFilters) DeactivateFilters();
    if (result == platform::grOK) {
        Resync(platform::TResyncMode{platform::rmExact, platform::rmCenter});
        found = true;
    }
    if (found) DoAfterScroll();
    return found;
}

// ---- Searching ----------------------------------------------------------------------

bool TQRDDataSet::LocateRecord(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                               platform::TLocateOptions Options) {
    // The search shared by Locate and Lookup. The cursor works on TempBuffer() in the dsFilter
    // state, so the window's rows are not used as its record buffer. The state and the filter
    // buffer are put back on both ways out, and showing the match is left to the caller.
    TQRDCursor* cursor = CheckedHandle(ErrLocateRecord);
    CheckBrowseMode();
    CursorPosChanged();
    const platform::TDataSetState saved = SetTempState(platform::dsFilter);
    uint8_t* savedFilterBuffer = FFilterBuffer;
    FFilterBuffer = TempBuffer();
    bool result = false;
    try {
        cursor->SetCurrentRecordBuffer(FFilterBuffer);
        result = cursor->Locate(std::u16string(KeyFields), KeyValues, Options.Contains(platform::loCaseInsensitive),
                                Options.Contains(platform::loPartialKey));
    } catch (...) {
        FFilterBuffer = savedFilterBuffer;
        RestoreState(saved);
        throw;
    }
    FFilterBuffer = savedFilterBuffer;
    RestoreState(saved);
    return result;
}

bool TQRDDataSet::Locate(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                         platform::TLocateOptions Options) {
    DoBeforeScroll();
    const bool found = LocateRecord(KeyFields, KeyValues, Options);
    if (found) {
        // The window is rebuilt around the cursor's new place: rmExact insists on that very
        // record, and rmCenter asks for it in the middle.
        Resync(platform::TResyncMode{platform::rmExact, platform::rmCenter});
        DoAfterScroll();
    }
    return found;
}

platform::Variant TQRDDataSet::Lookup(std::u16string_view KeyFields, const platform::Variant& KeyValues,
                                      std::u16string_view ResultFields) {
    // The result stays Null when no record matches.
    platform::Variant result = platform::Variant::Null();
    if (!LocateRecord(KeyFields, KeyValues, platform::TLocateOptions{})) return result;
    // The match is read from TempBuffer(), where LocateRecord had the cursor put it, so the window
    // need not move. In dsCalcFields the calculated fields are worked out in that buffer first and
    // can be among ResultFields.
    const platform::TDataSetState saved = SetTempState(platform::dsCalcFields);
    try {
        CalculateFields(TempBuffer());
        result = FieldValues(ResultFields);
    } catch (...) {
        RestoreState(saved);
        throw;
    }
    RestoreState(saved);
    return result;
}

// ---- Bulk operations and locks ------------------------------------------------------

void TQRDDataSet::DeleteVisibleRecords() {
    if (!Active()) RaiseQRDError(ErrDeleteVisibleNotOpened, MsgDatasetNotOpened);
    if (FReadOnly) RaiseQRDError(ErrDeleteVisibleReadOnly, MsgDatasetReadOnly);
    TQRDCursor* cursor = CheckedHandle(ErrDeleteVisibleNoCursor);
    // First() settles a pending edit and goes to the start. The state's buffer is taken after it,
    // since the move can change which buffer is current.
    First();
    cursor->SetCurrentRecordBuffer(GetStateRecordBuffer());
    cursor->DeleteVisibleRecords();
}

void TQRDDataSet::UpdateVisibleRecords(TQRDWideStringList* FieldNames, const std::vector<TQRDVariant*>& Values) {
    // The steps are the same as in DeleteVisibleRecords. The change is handed to the cursor in one
    // call, so the update events fired in InternalPost are not fired from here.
    if (!Active()) RaiseQRDError(ErrUpdateVisibleNotOpened, MsgDatasetNotOpened);
    if (FReadOnly) RaiseQRDError(ErrUpdateVisibleReadOnly, MsgDatasetReadOnly);
    TQRDCursor* cursor = CheckedHandle(ErrUpdateVisibleNoCursor);
    First();
    cursor->SetCurrentRecordBuffer(GetStateRecordBuffer());
    cursor->UpdateVisibleRecords(FieldNames, Values, false);
}

void TQRDDataSet::LockTable(bool bWriteMode) {
    // Raises on a closed dataset, so FHandle can be used below without a test.
    CheckActive();
    FHandle->LockTable(bWriteMode);
}

void TQRDDataSet::UnlockTable(bool bWriteMode) {
    CheckActive();
    FHandle->UnlockTable(bWriteMode);
}

// ---- Definitions ----------------------------------------------------------------------

void TQRDDataSet::GetTableDefinitions(TQRDCursor* Cursor) {
    // Refills the definition lists from the cursor: the engine copies, the component layer's lists
    // and the advanced lists. The restructure lists are then made equal to the refreshed ones.
    if (Cursor == nullptr) return;
    // Empty lists are used where the cursor has none, so the targets end up empty instead of
    // keeping the definitions of an earlier table.
    const TQRDConstraintDefs noConstraints;
    const TQRDFieldDefs noFields;
    const TQRDFieldDefs& visible = Cursor->VisibleFieldDefs() != nullptr ? *Cursor->VisibleFieldDefs() : noFields;
    const TQRDFieldDefs& all = Cursor->FieldDefs() != nullptr ? *Cursor->FieldDefs() : noFields;
    const TQRDConstraintDefs& constraints =
        Cursor->ConstraintDefs() != nullptr ? *Cursor->ConstraintDefs() : noConstraints;
    FQRDFieldDefs->Assign(visible);
    EngineDefsToFieldDefs(visible, constraints, FieldDefs());
    EngineDefsToAdvFieldDefs(visible, all, constraints, *FAdvFieldDefs);
    UpdateIndexDefinitions(Cursor);
    ConstraintDefsToForeignKeyDefs(constraints, *FForeignKeyDefs, true);
    FQRDConstraintDefs->Assign(constraints);
    // These copies must follow the conversions above. The index counterpart is made inside
    // UpdateIndexDefinitions.
    FRestructureFieldDefs->Assign(*FAdvFieldDefs);
    FRestructureForeignKeyDefs->Assign(FForeignKeyDefs.get());
    // Marks the lists as current, so the base class does not update them again on the next use.
    FieldDefs().SetUpdated(true);
    FIndexDefs.SetUpdated(true);
}

void TQRDDataSet::UpdateIndexDefinitions(TQRDCursor* Cursor) {
    // Refreshes the index lists alone, in a chain where each step needs the one before: the
    // engine's list goes into FAdvIndexDefs, from there into FIndexDefs, and from there into the
    // restructure copy.
    if (Cursor == nullptr) return;
    const TQRDIndexDefs* indexes = Cursor->GetIndexDefs();
    if (indexes != nullptr)
        FAdvIndexDefs->Assign(*indexes);
    else
        FAdvIndexDefs->Clear();
    EngineIndexDefsToIndexDefs(*FAdvIndexDefs, FIndexDefs);
    IndexDefsAssign(FIndexDefs, FRestructureIndexDefs);
    FIndexDefs.SetUpdated(true);
}

void TQRDDataSet::IndexDefsAssign(const platform::TIndexDefs& Source, platform::TIndexDefs& Dest) {
    // After the general Assign, the case-insensitive and descending field lists are set once more
    // item by item, so Dest has them in any case. Empty lists in Source are skipped, and the loop
    // stops at the shorter of the two lists.
    Dest.Assign(Source);
    for (int i = 0; i < Source.Count() && i < Dest.Count(); ++i) {
        if (!Source.Items(i)->CaseInsFields().empty()) Dest.Items(i)->SetCaseInsFields(Source.Items(i)->CaseInsFields());
        if (!Source.Items(i)->DescFields().empty()) Dest.Items(i)->SetDescFields(Source.Items(i)->DescFields());
    }
}

void TQRDDataSet::ClearDefinitions() {
    // Clears the layer's and the advanced lists. The engine copies and the restructure lists are
    // left as they are.
    FieldDefs().Clear();
    FAdvFieldDefs->Clear();
    FIndexDefs.Clear();
    FAdvIndexDefs->Clear();
    FForeignKeyDefs->Clear();
}

void TQRDDataSet::AssignDefinitions(TQRDDataSet& Source) {
    // Takes the advanced fields, the indexes and the foreign keys from Source. The indexes go
    // through IndexDefsAssign, which carries over the case-insensitive and descending field lists.
    FAdvFieldDefs->Assign(*Source.FAdvFieldDefs);
    IndexDefsAssign(Source.FIndexDefs, FIndexDefs);
    FForeignKeyDefs->Assign(Source.FForeignKeyDefs.get());
}

}  // namespace qrd
