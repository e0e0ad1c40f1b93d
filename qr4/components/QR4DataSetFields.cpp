// The dataset's field data: the native forms exchanged with the platform's fields, whole
// engine values, BLOB streams and wide memo text.
//
// Native forms (what the platform's field buffers hold) against the record forms:
//   DATE      Int32 day number (0001-01-01 = 1)       Int32, the same numbering
//   TIME      Int32 milliseconds                      Int32 milliseconds, -1 none
//   DATETIME  Double milliseconds since 0000-12-31    date and time Int32s
//   TIMESTAMP the 16-byte SQL time stamp              date and time Int32s
//   SINGLE, EXTENDED  Double                          4 / 10 bytes
//   wide text UTF-16 units and a zero unit (copied)   the same, in the record
//   the 1- and 2-byte autoincrement kinds: Int32, widened and narrowed with a range
//   check; AutoIncCardinal: UInt32, as stored.

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/FixedValueCopy.h"
#include "platform/db/FieldBuffer.h"
#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4BlobStream.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

constexpr std::string_view NilPointer = "Nil pointer occured";

bool IsCalculated(const platform::TField* Field) {
    return Field->FieldKind() != platform::fkData || Field->FieldNo() < 0;
}

bool IsBlobType(TQR4AdvancedFieldType Type) {
    return Type == aftBlob || Type == aftGraphic || Type == aftMemo || Type == aftFormattedMemo ||
           Type == aftWideMemo;
}

// The autoincrement kinds whose record form is not the platform's Int32. AutoIncCardinal
// is a UInt32 field of the platform, held as stored, as Cardinal is.
bool IsNarrowAutoinc(TQR4AdvancedFieldType Type) {
    return Type == aftAutoIncShortint || Type == aftAutoIncSmallint || Type == aftAutoIncByte ||
           Type == aftAutoIncWord;
}

[[noreturn]] void OutOfRange(int64_t Value, const platform::TField* Field) {
    platform::DatabaseErrorFmt(u"Value %s is out of range for field '%s'",
                               {std::to_string(Value), Field->FieldName()});
}

int64_t WidenAutoinc(TQR4AdvancedFieldType Type, const uint8_t* Raw) {
    switch (Type) {
        case aftAutoIncShortint: return static_cast<int8_t>(Raw[0]);
        case aftAutoIncByte: return Raw[0];
        case aftAutoIncSmallint: { int16_t v; std::memcpy(&v, Raw, 2); return v; }
        case aftAutoIncWord: { uint16_t v; std::memcpy(&v, Raw, 2); return v; }
        default: { uint32_t v; std::memcpy(&v, Raw, 4); return v; }
    }
}

// Writes Value in the kind's record form; false when the kind cannot hold it.
bool NarrowAutoinc(TQR4AdvancedFieldType Type, int64_t Value, uint8_t* Raw) {
    switch (Type) {
        case aftAutoIncShortint:
            if (Value < INT8_MIN || Value > INT8_MAX) return false;
            Raw[0] = static_cast<uint8_t>(static_cast<int8_t>(Value));
            return true;
        case aftAutoIncByte:
            if (Value < 0 || Value > UINT8_MAX) return false;
            Raw[0] = static_cast<uint8_t>(Value);
            return true;
        case aftAutoIncSmallint: {
            if (Value < INT16_MIN || Value > INT16_MAX) return false;
            const auto v = static_cast<int16_t>(Value);
            std::memcpy(Raw, &v, 2);
            return true;
        }
        case aftAutoIncWord: {
            if (Value < 0 || Value > UINT16_MAX) return false;
            const auto v = static_cast<uint16_t>(Value);
            std::memcpy(Raw, &v, 2);
            return true;
        }
        default: {
            if (Value < 0 || Value > UINT32_MAX) return false;
            const auto v = static_cast<uint32_t>(Value);
            std::memcpy(Raw, &v, 4);
            return true;
        }
    }
}

// A Double rounded to a Single through its shortest decimal text. NaNs and infinities
// convert directly, so that a NaN keeps its payload.
float ToSingle(double Value) {
    if (!std::isfinite(Value)) return static_cast<float>(Value);
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, Value);
    float result = static_cast<float>(Value);
    std::from_chars(text, written.ptr, result);
    return result;
}

// Reads a field whose record form is wider than the platform's buffer or needs
// converting, through a scratch value, into Out in the native form.
bool ReadConvertedFieldData(const platform::TField* Field, TQR4AdvancedFieldType Type, TQR4Cursor& Cursor,
                            int32_t FieldNo, int32_t MemoryDataSize, const uint8_t* Record, uint8_t* Out) {
    platform::TFieldBuffer scratch(static_cast<size_t>(std::max(MemoryDataSize, 16)));
    if (!Cursor.GetFieldData(FieldNo, scratch.Data(), Record)) return false;
    if (Type == aftSingle) {
        float v;
        std::memcpy(&v, scratch.Data(), sizeof v);
        const double d = v;
        std::memcpy(Out, &d, sizeof d);
    } else if (Type == aftExtended) {
        const double d = static_cast<double>(ReadExtended(scratch.Data()));
        std::memcpy(Out, &d, sizeof d);
    } else if (Type == aftTimeStamp) {
        const double value = QR4DateTimeToDateTime(TQR4DateTime::ReadFrom(scratch.Data()));
        const platform::TSQLTimeStamp stamp = platform::DateTimeToSQLTimeStamp(value);
        std::memcpy(Out, &stamp, sizeof stamp);
    } else if (IsNarrowAutoinc(Type)) {
        const int64_t v = WidenAutoinc(Type, scratch.Data());
        if (v > INT32_MAX) OutOfRange(v, Field);
        const auto n = static_cast<int32_t>(v);
        std::memcpy(Out, &n, sizeof n);
    } else {
        std::memcpy(Out, scratch.Data(), static_cast<size_t>(Field->DataSize()));
    }
    return true;
}

// How a field's record form reaches the platform's buffer, by the field's public type.
enum class TFieldReadForm : uint8_t {
    Blob,       // through its stream only: the read answers NULL or not
    Wide,       // UTF-16 units copied from where they lie in the record
    Converted,  // a record form the platform's buffer holds differently
    AsStored,   // copied as it is, when the platform's buffer is wide enough
};

TFieldReadForm ReadFormOf(TQR4AdvancedFieldType Type) {
    switch (Type) {
        case aftBlob: case aftGraphic: case aftMemo: case aftFormattedMemo: case aftWideMemo:
            return TFieldReadForm::Blob;
        case aftWideChar: case aftWideString:
            return TFieldReadForm::Wide;
        case aftSingle: case aftExtended: case aftTimeStamp:
        case aftAutoIncShortint: case aftAutoIncSmallint: case aftAutoIncByte: case aftAutoIncWord:
            return TFieldReadForm::Converted;
        default:
            return TFieldReadForm::AsStored;
    }
}

// Copies a wide text field's units into Out, up to the field's or the buffer's size,
// zero-filling the rest.
bool ReadWideFieldData(TQR4Cursor& Cursor, int32_t FieldNo, const TQR4FieldDef& EngineField, size_t DataSize,
                       const uint8_t* Record, uint8_t* Out) {
    const char16_t* chars = nullptr;
    if (!Cursor.GetFieldData(FieldNo, &chars, Record)) return false;
    const size_t limit = std::min<size_t>(DataSize, static_cast<size_t>(EngineField.MemoryDataSize)) / 2;
    size_t count = 0;
    // The record keeps the units at any byte offset: each is read by value.
    const auto unitAt = [chars](size_t i) {
        char16_t unit;
        std::memcpy(&unit, reinterpret_cast<const uint8_t*>(chars) + 2 * i, sizeof unit);
        return unit;
    };
    while (count + 1 < limit && unitAt(count) != 0) ++count;
    std::memcpy(Out, chars, count * 2);
    std::memset(Out + count * 2, 0, DataSize - count * 2);
    return true;
}

// The table field behind a visible field when the cursor's read would copy it as fixed
// bytes or as ANSI text, with its number; nil when the cursor's own read must answer (a
// reference outside the table's fields, which it reports, or another kind of field).
const TQR4FieldDef* PlainTableField(const TQR4Cursor& Cursor, const TQR4FieldDef& Visible, int32_t& TableFieldNo) {
    const TQR4FieldDefs* table = Cursor.FieldDefs();
    TableFieldNo = Visible.FieldNoReference;
    if (table == nullptr || TableFieldNo < 0 || TableFieldNo >= table->Count()) return nullptr;
    const TQR4FieldDef* def = table->ItemAt(TableFieldNo);
    switch (def->AdvancedFieldType) {
        case aftBlob: case aftGraphic: case aftMemo: case aftFormattedMemo: case aftWideMemo:
        case aftWideChar: case aftWideString:
            return nullptr;
        case aftChar: case aftString:
            return def->MemoryDataSize >= 1 ? def : nullptr;
        default:
            return def->MemoryDataSize >= 0 ? def : nullptr;
    }
}

// Reads a field stored as it is, as the cursor's read does, without its look-ups through
// the cursor when the table field is a plain one: NULL by the field's bit, else its bytes,
// text up to its terminator (or one byte short of its size) and a terminator after it.
// Inline in the reads out of line that copy a stored form as it is.
[[gnu::always_inline]] inline bool ReadStoredFieldData(TQR4Cursor& Cursor, int32_t FieldNo,
                                                       const TQR4FieldDef& Visible, const uint8_t* Record,
                                                       uint8_t* Out) {
    int32_t tableFieldNo = 0;
    const TQR4FieldDef* def = PlainTableField(Cursor, Visible, tableFieldNo);
    if (def == nullptr) return Cursor.GetFieldData(FieldNo, Out, Record);
    if (((Record[tableFieldNo / 8] >> (tableFieldNo % 8)) & 1) != 0) return false;
    const uint8_t* place = Record + def->MemoryOffset;
    if (def->AdvancedFieldType != aftChar && def->AdvancedFieldType != aftString) {
        common::CopyFixedValue(Out, place, def->MemoryDataSize);
        return true;
    }
    const auto limit = static_cast<size_t>(def->MemoryDataSize - 1);
    const void* zero = std::memchr(place, 0, limit);
    const size_t length = zero == nullptr ? limit : static_cast<size_t>(static_cast<const uint8_t*>(zero) - place);
    std::memcpy(Out, place, length);
    Out[length] = 0;
    return true;
}

// Turns the record's date, time or date-time value in Out into the platform's native form.
void ToNativeDateTime(platform::TFieldType DataType, uint8_t* Out) {
    switch (DataType) {
        case platform::ftDate: {
            int32_t n;
            std::memcpy(&n, Out, sizeof n);
            // The record counts days as the platform does: only the empty date converts.
            if (n == QR4NoDate) n = platform::DateTimeToDateNumber(QR4DateToDateTime(n));
            std::memcpy(Out, &n, sizeof n);
            break;
        }
        case platform::ftTime: {
            int32_t n;
            std::memcpy(&n, Out, sizeof n);
            n = platform::DateTimeToTimeMSecs(QR4TimeToDateTime(n));
            std::memcpy(Out, &n, sizeof n);
            break;
        }
        default: {
            const double ms = platform::DateTimeToMSecs(QR4DateTimeToDateTime(TQR4DateTime::ReadFrom(Out)));
            std::memcpy(Out, &ms, sizeof ms);
            break;
        }
    }
}

}  // namespace

// ---- Native field data ------------------------------------------------------------------

namespace {

// A calculated or lookup field's value from the record's calculated area.
[[gnu::noinline]] bool ReadCalculatedFieldData(const platform::TField* Field, const TQR4Cursor& Cursor,
                                               const uint8_t* Record, void* Buffer) {
    const uint8_t* slot = Record + Cursor.FCalculatedFieldsOffset + Field->Offset();
    const bool present = slot[0] != 0;
    if (present && Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field->DataSize()));
    return present;
}

// Turns a date, time or date-time value read into Out into the platform's native form.
void FinishNativeForm(const platform::TField* Field, uint8_t* Out) {
    const platform::TFieldType dataType = Field->DataType();
    if (dataType == platform::ftDate || dataType == platform::ftTime || dataType == platform::ftDateTime)
        ToNativeDateTime(dataType, Out);
}

// Every read but the plain one of a stored field: only NULL asked, BLOBs, wide text, the
// converted forms, and the stored forms the cursor's own read answers.
// Six arguments, all in registers, so that the field read passes them on by a jump.
[[gnu::noinline]] bool ReadOtherFieldData(const platform::TField* Field, TQR4AdvancedFieldType Type,
                                          TQR4Cursor& Cursor, const TQR4FieldDef& EngineField,
                                          const uint8_t* Record, void* Buffer) {
    const int32_t FieldNo = Field->FieldNo() - 1;
    const TFieldReadForm form = ReadFormOf(Type);
    if (Buffer == nullptr || form == TFieldReadForm::Blob) return Cursor.GetFieldData(FieldNo, nullptr, Record);
    auto* out = static_cast<uint8_t*>(Buffer);
    const auto dataSize = static_cast<size_t>(Field->DataSize());
    if (form == TFieldReadForm::Wide) return ReadWideFieldData(Cursor, FieldNo, EngineField, dataSize, Record, out);
    // Every other form is read in place when the platform's buffer holds the record form
    // as it is, else through a scratch value.
    if (form == TFieldReadForm::AsStored && static_cast<size_t>(EngineField.MemoryDataSize) <= dataSize) {
        if (!ReadStoredFieldData(Cursor, FieldNo, EngineField, Record, out)) return false;
    } else if (!ReadConvertedFieldData(Field, Type, Cursor, FieldNo, EngineField.MemoryDataSize, Record, out)) {
        return false;
    }
    FinishNativeForm(Field, out);
    return true;
}

// The value form of a field: its native form read into a zero-filled scratch value and
// converted, as the platform's base does it.
[[gnu::noinline]] bool ReadValueForm(TQR4DataSet& DataSet, const platform::TField* Field, void* Buffer) {
    // Dates, times and numbers on the stack; larger values through the base's buffer.
    constexpr size_t SmallValue = 16;
    if (static_cast<size_t>(Field->DataSize()) > SmallValue)
        return DataSet.platform::TDataSet::GetFieldData(Field, Buffer, false);
    alignas(8) uint8_t scratch[SmallValue] = {};
    if (!DataSet.TQR4DataSet::GetFieldData(Field, scratch)) return false;
    if (Field->DataType() == platform::ftDate) {
        // The base's DataConvert of a date, without its dispatch: the day number's date.
        int32_t day;
        std::memcpy(&day, scratch, sizeof day);
        const platform::TDateTime value = platform::DateNumberToDateTime(day);
        std::memcpy(Buffer, &value, sizeof value);
        return true;
    }
    DataSet.platform::TDataSet::DataConvert(Field, scratch, Buffer, false);
    return true;
}

}  // namespace

namespace {

// The cursor's own read of a field the plain read does not take, in the native form.
[[gnu::noinline]] bool ReadThroughCursor(const platform::TField* Field, TQR4Cursor& Cursor, int32_t FieldNo,
                                         const uint8_t* Record, uint8_t* Out) {
    if (!Cursor.GetFieldData(FieldNo, Out, Record)) return false;
    FinishNativeForm(Field, Out);
    return true;
}

// Stored ANSI text up to its terminator (or one byte short of its size), with a
// terminator after it, in the native form.
[[gnu::noinline]] bool ReadStoredText(const platform::TField* Field, const uint8_t* Place, int32_t MemoryDataSize,
                                      uint8_t* Out) {
    const auto limit = static_cast<size_t>(MemoryDataSize - 1);
    const void* zero = std::memchr(Place, 0, limit);
    const size_t length = zero == nullptr ? limit : static_cast<size_t>(static_cast<const uint8_t*>(zero) - Place);
    std::memcpy(Out, Place, length);
    Out[length] = 0;
    FinishNativeForm(Field, Out);
    return true;
}

// A fixed value's native form when the platform's type is a time or date-time, or the
// value is the empty date.
[[gnu::noinline]] bool FinishDateTimeForm(platform::TFieldType DataType, uint8_t* Out) {
    ToNativeDateTime(DataType, Out);
    return true;
}

}  // namespace

// The read of a field of a known record. The plain read of a fixed value stays inline
// and every other read leaves by a jump, so that the common read keeps no frame.
inline bool TQR4DataSet::ReadFieldAt(TQR4Cursor& Cursor, const uint8_t* Record, const platform::TField* Field,
                                     void* Buffer) {
    if (IsCalculated(Field)) return ReadCalculatedFieldData(Field, Cursor, Record, Buffer);
    const int32_t fieldNo = Field->FieldNo() - 1;
    const TQR4AdvancedFieldType type = FAdvFieldDefs->GetFieldDef(fieldNo)->DataType;
    const TQR4FieldDef* engineField = Cursor.VisibleFieldDefs()->GetItem(fieldNo);
    // The common read: a stored form the platform's buffer holds as it is, of a plain
    // table field; everything else out of line.
    if (Buffer == nullptr || ReadFormOf(type) != TFieldReadForm::AsStored ||
        static_cast<size_t>(engineField->MemoryDataSize) > static_cast<size_t>(Field->DataSize()))
        return ReadOtherFieldData(Field, type, Cursor, *engineField, Record, Buffer);
    auto* out = static_cast<uint8_t*>(Buffer);
    // As ReadStoredFieldData: NULL by the table field's bit, else its bytes or its text.
    int32_t tableFieldNo = 0;
    const TQR4FieldDef* def = PlainTableField(Cursor, *engineField, tableFieldNo);
    if (def == nullptr) return ReadThroughCursor(Field, Cursor, fieldNo, Record, out);
    if (((Record[tableFieldNo / 8] >> (tableFieldNo % 8)) & 1) != 0) return false;
    const uint8_t* place = Record + def->MemoryOffset;
    if (def->AdvancedFieldType == aftChar || def->AdvancedFieldType == aftString)
        return ReadStoredText(Field, place, def->MemoryDataSize, out);
    common::CopyFixedValue(out, place, def->MemoryDataSize);
    // FinishNativeForm, the date's usual case (any but the empty date) inline.
    const platform::TFieldType dataType = Field->DataType();
    if (dataType == platform::ftDate) {
        int32_t day;
        std::memcpy(&day, out, sizeof day);
        if (day == QR4NoDate) return FinishDateTimeForm(dataType, out);
    } else if (dataType == platform::ftTime || dataType == platform::ftDateTime) {
        return FinishDateTimeForm(dataType, out);
    }
    return true;
}

bool TQR4DataSet::GetFieldDataInState(const platform::TField* Field, void* Buffer) {
    TQR4Cursor* cursor = CheckHandle(10050);
    const uint8_t* record = CurrentStateBuffer();
    if (record == nullptr) return false;
    return ReadFieldAt(*cursor, record, Field, Buffer);
}

bool TQR4DataSet::GetFieldData(const platform::TField* Field, void* Buffer) {
    if (!Active()) return false;
    // Browsing, the common case, without the call through every state; a window with
    // rows has its buffers, so the active row's buffer is ActiveBuffer's answer.
    if (State() != platform::dsBrowse) return GetFieldDataInState(Field, Buffer);
    TQR4Cursor* cursor = CheckHandle(10050);
    const uint8_t* record = IsEmpty() ? nullptr : Buffers(ActiveRecord());
    if (record == nullptr) return false;
    return ReadFieldAt(*cursor, record, Field, Buffer);
}

bool TQR4DataSet::GetFieldData(const platform::TField* Field, void* Buffer, bool NativeFormat) {
    if (NativeFormat || Buffer == nullptr) return TQR4DataSet::GetFieldData(Field, Buffer);
    return ReadValueForm(*this, Field, Buffer);
}

void TQR4DataSet::SetFieldData(platform::TField* Field, const void* Buffer) {
    const platform::TDataSetState state = State();
    if (state != platform::dsEdit && state != platform::dsInsert && state != platform::dsSetKey &&
        state != platform::dsCalcFields && state != platform::dsFilter)
        RaiseQR4ErrorText(10007, "Dataset not in edit or insert mode");
    if (state == platform::dsSetKey &&
        (Field->FieldNo() < 0 || (IsIndexSelected() && !GetIsIndexField(Field))))
        RaiseQR4ErrorText(20019, "Field %s is not in the current index", {Field->DisplayName()});
    TQR4Cursor* cursor = CheckHandle(10051);
    FValuesChangedByEventHandler = true;
    // Editing, the common case, without the call through every state.
    uint8_t* record = state == platform::dsInsert || state == platform::dsEdit ? ActiveBuffer() : CurrentStateBuffer();
    const bool notify = state != platform::dsCalcFields && state != platform::dsFilter;
    if (IsCalculated(Field)) {
        if (record == nullptr) return;
        uint8_t* slot = record + cursor->FCalculatedFieldsOffset + Field->Offset();
        slot[0] = Buffer != nullptr ? 1 : 0;
        if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, static_cast<size_t>(Field->DataSize()));
        if (notify) DataEvent(platform::deFieldChange, reinterpret_cast<intptr_t>(Field));
        return;
    }
    Field->Validate(Buffer);
    const int32_t fieldNo = Field->FieldNo() - 1;
    const TQR4AdvancedFieldType type = FAdvFieldDefs->GetFieldDef(fieldNo)->DataType;
    // The record form, built in a buffer of the dataset's own where it differs.
    alignas(8) uint8_t value[16] = {};
    const void* source = Buffer;
    if (Buffer != nullptr) {
        switch (Field->DataType()) {
            case platform::ftDate: {
                int32_t n;
                std::memcpy(&n, Buffer, sizeof n);
                n = DateTimeToQR4Date(platform::DateNumberToDateTime(n));
                std::memcpy(value, &n, sizeof n);
                source = value;
                break;
            }
            case platform::ftTime: {
                int32_t n;
                std::memcpy(&n, Buffer, sizeof n);
                n = DateTimeToQR4Time(platform::TimeMSecsToDateTime(n));
                std::memcpy(value, &n, sizeof n);
                source = value;
                break;
            }
            case platform::ftDateTime: {
                double ms;
                std::memcpy(&ms, Buffer, sizeof ms);
                DateTimeToQR4DateTime(platform::MSecsToDateTime(ms)).WriteTo(value);
                source = value;
                break;
            }
            case platform::ftTimeStamp: {
                platform::TSQLTimeStamp stamp;
                std::memcpy(&stamp, Buffer, sizeof stamp);
                DateTimeToQR4DateTime(platform::SQLTimeStampToDateTime(stamp)).WriteTo(value);
                source = value;
                break;
            }
            default: break;
        }
        if (type == aftSingle || type == aftExtended) {
            double d;
            std::memcpy(&d, Buffer, sizeof d);
            if (type == aftSingle) {
                const float f = ToSingle(d);
                std::memcpy(value, &f, sizeof f);
            } else {
                WriteExtended(static_cast<long double>(d), value);
            }
            source = value;
        } else if (IsNarrowAutoinc(type)) {
            int32_t n;
            std::memcpy(&n, Buffer, sizeof n);
            if (!NarrowAutoinc(type, n, value)) OutOfRange(n, Field);
            source = value;
        }
    }
    if (record != nullptr) cursor->SetFieldData(fieldNo, source, record);
    if (notify) DataEvent(platform::deFieldChange, reinterpret_cast<intptr_t>(Field));
}

// ---- Stored values from another dataset of this engine -----------------------------------

namespace {

// Whether a value of Type, in a field of the platform's DataType, is read into the native
// form as its stored bytes and written back from them unchanged: neither the read nor the
// write converts it. A date converts only the empty date (QR4NoDate), which the caller
// leaves to the native read and write; a day number is the same on both sides.
bool KeepsStoredForm(TQR4AdvancedFieldType Type, platform::TFieldType DataType) {
    if (ReadFormOf(Type) != TFieldReadForm::AsStored) return false;
    return DataType != platform::ftTime && DataType != platform::ftDateTime && DataType != platform::ftTimeStamp;
}

bool IsEmptyDate(const uint8_t* Value) {
    int32_t n;
    std::memcpy(&n, Value, sizeof n);
    return n == QR4NoDate;
}

// The table field under Visible, field FieldNo of Cursor's visible fields, when it is a
// plain one (PlainTableField), else nil; nil also for a number outside the visible fields.
const TQR4FieldDef* PlainTableFieldAt(const TQR4Cursor& Cursor, int32_t FieldNo, int32_t& TableFieldNo) {
    const TQR4FieldDefs* visible = Cursor.VisibleFieldDefs();
    if (visible == nullptr || FieldNo < 0 || FieldNo >= visible->Count()) return nullptr;
    return PlainTableField(Cursor, *visible->ItemAt(FieldNo), TableFieldNo);
}

}  // namespace

// The checks of GetFieldData on the source and of SetFieldData on this dataset, then the
// cursor's write of the source's stored bytes, where the two table fields are defined
// alike (type and size): the native read would copy those bytes (text up to its
// terminator) into a zero-filled value of the field's size, neither side would convert
// them, and the write would take from that value exactly what it takes from the bytes.
TQR4StoredCopy TQR4DataSet::CopyStoredValue(TQR4DataSet& SourceSet, const platform::TField& Source,
                                            platform::TField& Dest) {
    const platform::TDataSetState state = State();
    if ((state != platform::dsInsert && state != platform::dsEdit) || &SourceSet == this || FHandle == nullptr ||
        SourceSet.FHandle == nullptr || !SourceSet.Active() || Source.Validating() || Dest.ReadOnly() ||
        Dest.OnValidate || IsCalculated(&Source) || IsCalculated(&Dest) || Source.DataSize() != Dest.DataSize())
        return TQR4StoredCopy::Declined;
    const uint8_t* sourceRecord = SourceSet.State() != platform::dsBrowse ? SourceSet.CurrentStateBuffer()
                                  : SourceSet.IsEmpty()                   ? nullptr
                                                         : SourceSet.Buffers(SourceSet.ActiveRecord());
    if (sourceRecord == nullptr) return TQR4StoredCopy::Declined;
    const int32_t sourceNo = Source.FieldNo() - 1;
    const int32_t destNo = Dest.FieldNo() - 1;
    // The look-ups in the order of the source's read and then the write, so that a number
    // outside the definitions raises what the native way would raise first.
    const TQR4AdvancedFieldType sourceType = SourceSet.FAdvFieldDefs->GetFieldDef(sourceNo)->DataType;
    const TQR4FieldDef* engineField = SourceSet.FHandle->VisibleFieldDefs()->GetItem(sourceNo);
    const TQR4AdvancedFieldType destType = FAdvFieldDefs->GetFieldDef(destNo)->DataType;
    if (!KeepsStoredForm(sourceType, Source.DataType()) || !KeepsStoredForm(destType, Dest.DataType()) ||
        static_cast<size_t>(engineField->MemoryDataSize) > static_cast<size_t>(Source.DataSize()))
        return TQR4StoredCopy::Declined;
    int32_t sourceTableNo = 0;
    int32_t destTableNo = 0;
    const TQR4FieldDef* from = PlainTableField(*SourceSet.FHandle, *engineField, sourceTableNo);
    const TQR4FieldDef* to = PlainTableFieldAt(*FHandle, destNo, destTableNo);
    if (from == nullptr || to == nullptr || from->AdvancedFieldType != to->AdvancedFieldType ||
        from->MemoryDataSize != to->MemoryDataSize)
        return TQR4StoredCopy::Declined;
    const bool present = !record_buffer::IsNullBit(sourceTableNo, sourceRecord);
    const uint8_t* place = sourceRecord + from->MemoryOffset;
    if (Source.DataType() == platform::ftDate || Dest.DataType() == platform::ftDate) {
        if (from->MemoryDataSize != static_cast<int32_t>(sizeof(int32_t)) || (present && IsEmptyDate(place)))
            return TQR4StoredCopy::Declined;
    }
    FValuesChangedByEventHandler = true;
    // The write takes the definition found above: field destTableNo of the cursor's own.
    if (uint8_t* record = ActiveBuffer()) SetRecordBufferDefData(destTableNo, *to, present ? place : nullptr, record);
    DataEvent(platform::deFieldChange, reinterpret_cast<intptr_t>(&Dest));
    return present ? TQR4StoredCopy::Value : TQR4StoredCopy::Null;
}

void TQR4DataSet::DataConvert(const platform::TField* Field, const void* Source, void* Dest, bool ToNative) {
    // Time stamps keep their 16 bytes both ways; text never comes here.
    platform::TDataSet::DataConvert(Field, Source, Dest, ToNative);
}

// ---- BLOB streams -------------------------------------------------------------------------

std::unique_ptr<platform::TStream> TQR4DataSet::CreateBlobStream(platform::TField* Field,
                                                                 platform::TBlobStreamMode Mode) {
    if (Mode != platform::bmRead && FReadOnly) RaiseQR4ErrorText(10107, "Dataset is in read only mode");
    auto stream = std::make_unique<TQR4BlobStream>(Field, Mode);
    if (Mode != platform::bmRead) FValuesChangedByEventHandler = true;
    return stream;
}

void TQR4DataSet::CloseBlob(platform::TField* Field) {
    if (FHandle == nullptr) return;
    FHandle->FCurrentRecordBuffer = CurrentStateBuffer();
    FHandle->InternalCloseBLOB(Field->FieldNo() - 1);
}

// ---- Whole values ---------------------------------------------------------------------------

void TQR4DataSet::GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool DirectAccess, bool CopyFlag) {
    TQR4Cursor* cursor = CheckHandle(10315);
    cursor->FCurrentRecordBuffer = CurrentStateBuffer();
    const TQR4AdvancedFieldType type =
        FieldNo >= 0 && FieldNo < FAdvFieldDefs->Count() ? FAdvFieldDefs->GetFieldDef(FieldNo)->DataType : aftUnknown;
    if (!IsBlobType(type)) {
        cursor->GetFieldValue(Value, FieldNo, DirectAccess, CopyFlag);
        return;
    }
    Value.Clear(AdvancedToBaseFieldType(type));
    TQR4BlobStream stream(Fields().FieldByNumber(FieldNo + 1), platform::bmRead);
    const int64_t size = stream.Size();
    if (size <= 0) return;
    if (size > INT32_MAX - 2) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    const auto bytes = static_cast<int32_t>(size);
    void* buffer = MemoryManager->GetMem(bytes + 2);
    try {
        stream.SetPosition(0);
        stream.ReadBuffer(buffer, bytes);
    } catch (...) {
        MemoryManager->FreeAndNilMem(buffer);
        throw;
    }
    std::memset(static_cast<uint8_t*>(buffer) + bytes, 0, 2);
    Value.InternalSetBuffer(buffer, bytes);
}

void TQR4DataSet::SetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool DirectAccess) {
    TQR4Cursor* cursor = CheckHandle(10316);
    cursor->FCurrentRecordBuffer = CurrentStateBuffer();
    const TQR4AdvancedFieldType type =
        FieldNo >= 0 && FieldNo < FAdvFieldDefs->Count() ? FAdvFieldDefs->GetFieldDef(FieldNo)->DataType : aftUnknown;
    if (!IsBlobType(type) || Value.IsNull()) {
        cursor->SetFieldValue(Value, FieldNo, DirectAccess, nullptr);
        return;
    }
    TQR4BlobStream stream(Fields().FieldByNumber(FieldNo + 1), platform::bmWrite);
    const int32_t size =
        (Value.IsStringDataType() || Value.IsWideStringDataType()) && !Value.IsBlobDataType()
            ? Value.StrLen() * (Value.IsWideStringDataType() ? 2 : 1)
            : Value.DataSize();
    stream.WriteBuffer(Value.pData(), size);
}

// ---- Wide memo text --------------------------------------------------------------------------

namespace {

void CheckWideMemo(TQR4Cursor* Cursor, const platform::TField* Field) {
    if (Cursor == nullptr) RaiseQR4ErrorText(11233, NilPointer);
    const int32_t fieldNo = Field->FieldNo() - 1;
    const int32_t count = Cursor->VisibleFieldDefs()->Count();
    if (fieldNo < 0 || fieldNo >= count)
        RaiseQR4ErrorText(11234, "Invalid field number - FieldNo = %d, FieldCount = %d",
                          {static_cast<int>(Field->FieldNo()), static_cast<int>(count)});
    if (Cursor->VisibleFieldDefs()->GetItem(fieldNo)->AdvancedFieldType != aftWideMemo)
        platform::DatabaseErrorFmt(u"Field %s is not a wide memo field", {Field->FieldName()});
}

}  // namespace

std::u16string TQR4DataSet::GetWideMemoField(platform::TField* Field) {
    CheckWideMemo(FHandle, Field);
    std::unique_ptr<TQR4BlobStream> stream;
    try {
        stream = std::make_unique<TQR4BlobStream>(Field, platform::bmRead);
    } catch (...) {
        return std::u16string();
    }
    const int64_t size = stream->Size();
    if (size <= 0) return std::u16string();
    std::u16string text(static_cast<size_t>(size / 2), u'\0');
    stream->SetPosition(0);
    stream->ReadBuffer(text.data(), static_cast<int64_t>(text.size()) * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}

void TQR4DataSet::SetWideMemoField(platform::TField* Field, const std::u16string& Value) {
    CheckWideMemo(FHandle, Field);
    if (Value.empty()) {
        Field->Clear();
        return;
    }
    TQR4BlobStream stream(Field, platform::bmWrite);
    stream.WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()) * 2);
}

}  // namespace qr4
