#pragma once
// The engine's field types in their three vocabularies (advanced, storage and the
// data-access layer's TFieldType) and the SQL type names that tie them together;
// the type tests, stored sizes, value buffers, engine date and time values and the
// wide-text case and comparison routines.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/db/FieldType.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

// ---- SQL type table -------------------------------------------------------------

// One row of the SQL type table.
struct TSQLFieldType {
    std::string_view SqlName;  // 8-bit text
    TQRDAdvancedFieldType AdvancedFieldType;
    TQRDBaseFieldType BaseFieldType;
    platform::TFieldType FieldType;
};

inline constexpr int32_t SQLFieldTypeCount = 59;

// The rows in their fixed order; every look-up takes the first row that matches.
std::span<const TSQLFieldType> SQLFieldTypes();
// The name CRC (upper-cased) of each row's SQL name, in row order.
std::span<const uint32_t> SQLFieldTypeNameCRCs();

// The name given when no row matches.
inline constexpr std::string_view UnknownSQLTypeName = "Unknown";

// First row with that advanced type; bftUnknown when none.
TQRDBaseFieldType AdvancedToBaseFieldType(TQRDAdvancedFieldType AdvancedType);
// First row with that storage type; aftUnknown when none.
TQRDAdvancedFieldType BaseToAdvancedFieldType(TQRDBaseFieldType BaseType);
// First row with that data-access type; 30289 when none.
TQRDAdvancedFieldType FieldTypeToAdvancedFieldType(platform::TFieldType FieldType);
// First row with that advanced type; ftUnknown when none.
platform::TFieldType AdvancedToFieldType(TQRDAdvancedFieldType AdvancedType);
// SQL name of the first row; "Unknown" when none.
std::string_view AdvancedFieldTypeToSQLName(TQRDAdvancedFieldType AdvancedType);
std::string_view BaseFieldTypeToSQLName(TQRDBaseFieldType BaseType);
// The storage type of an SQL type name in any case: the first row whose name CRC
// equals the name's upper-cased CRC and whose name equals the upper-cased name;
// bftUnknown when none.
TQRDBaseFieldType SQLNameToBaseFieldType(std::string_view Name);
TQRDBaseFieldType SQLNameToBaseFieldType(std::u16string_view Name);

// ---- Type tests -----------------------------------------------------------------

bool IsBLOBFieldType(TQRDBaseFieldType BaseType);
bool IsBLOBAdvancedFieldType(TQRDAdvancedFieldType AdvancedType);
bool IsVarcharFieldType(TQRDBaseFieldType BaseType);
bool IsVarcharAdvancedFieldType(TQRDAdvancedFieldType AdvancedType);
bool IsStringFieldType(TQRDBaseFieldType BaseType);
bool IsStringAdvancedFieldType(TQRDAdvancedFieldType AdvancedType);
bool IsWideStringFieldType(TQRDBaseFieldType BaseType);
bool IsWideStringAdvancedFieldType(TQRDAdvancedFieldType AdvancedType);
bool IsBytesAdvancedFieldType(TQRDAdvancedFieldType AdvancedType);
bool IsAutoincFieldType(TQRDAdvancedFieldType AdvancedType);
bool IsNumericFieldType(TQRDBaseFieldType BaseType);
bool IsIntegerFieldType(TQRDBaseFieldType BaseType);
bool IsDateTimeFieldType(TQRDBaseFieldType BaseType);
bool IsSimpleAdvancedFieldType(TQRDAdvancedFieldType AdvancedType);

// ---- Sizes and buffers ----------------------------------------------------------

// The bytes a stored value of the type takes (Length: characters of text, bytes of
// a byte field). 30050 for bftUnknown, bftBFile and any other ordinal.
int32_t GetBaseFieldTypeSize(TQRDBaseFieldType BaseType, int32_t Length);

// A new engine buffer holding a value; Buffer starts as nil.
// Text forms (bftChar/bftVarchar from ANSI text, bftWideChar/bftWideVarchar from
// wide text): the characters and a zero of their width; empty text gives nil, 0.
// Raw form, every other type: GetBaseFieldTypeSize(type, 0) bytes copied from Value
// (10 for bftExtended); a type of size 0 (bftBytes, bftVarBytes) gives nil, 0, and
// bftUnknown, bftBFile give nil with BufferSize untouched. Errors of the memory
// manager pass through; a nil Value after the buffer was made raises 30054 (and
// nothing stays allocated). A text form called with a type that is not its own text
// type raises std::invalid_argument. The buffer comes from Manager, or from the
// shared memory manager when Manager is nil.
void CopyValueToNewBuffer(TQRDBaseFieldType BaseType, std::string_view Value, void*& Buffer,
                          int32_t& BufferSize, TQRDMemoryManager* Manager = nullptr);
void CopyValueToNewBuffer(TQRDBaseFieldType BaseType, std::u16string_view Value, void*& Buffer,
                          int32_t& BufferSize, TQRDMemoryManager* Manager = nullptr);
void CopyValueToNewBuffer(TQRDBaseFieldType BaseType, const void* Value, void*& Buffer, int32_t& BufferSize,
                          TQRDMemoryManager* Manager = nullptr);

// Bytes before the first zero 16-bit unit (wide advanced types) or the first zero
// byte (other types); nil gives 0. With MaxSize >= 0 the scan stays within MaxSize
// bytes (a wide scan within its whole units) and gives at most that.
int32_t TextBufferLength(const void* Buffer, TQRDAdvancedFieldType AdvancedType, int32_t MaxSize = -1);
// Bytes before the terminating zero; nil gives 0.
int32_t AnsiStrLen(const char* Text);

// ---- Engine dates and times -----------------------------------------------------
// Engine date: days with 0001-01-01 = 1 (QRDNoDate = none); engine time:
// milliseconds since midnight (QRDNoTime = none; QRDNoDate is in QRDConst); a date-time (double) counts days
// since 1899-12-30 with the time as fraction.

inline constexpr int32_t QRDNoTime = -1;
inline constexpr int32_t QRDDateDelta = 693594;
inline constexpr int32_t QRDMSecsPerDay = 86400000;

double QRDDateToDateTime(int32_t Date);
// Whole days (toward zero) + 693594; a result outside Int32 raises the range error.
int32_t DateTimeToQRDDate(double DateTime);
double QRDTimeToDateTime(int32_t Time);
// |Fraction| x 86,400,000 rounded to nearest, ties to even (never negative: before
// 1899-12-30 it is the time of day); a time that rounds to a whole day is 0.
int32_t DateTimeToQRDTime(double DateTime);
double QRDDateTimeToDateTime(const TQRDDateTime& Value);
// The date and the time as above; a time that rounds to a whole day is carried into
// the date (the next day); the inverse subtracts the time from a day below zero.
TQRDDateTime DateTimeToQRDDateTime(double DateTime);

// ---- Wide text ------------------------------------------------------------------

std::u16string UpperCaseWide(std::u16string_view Text);
std::u16string LowerCaseWide(std::u16string_view Text);
// Negative, 0 or positive, by the collator of platform/text (ignoring case when
// CaseSensitive is false).
int32_t CompareWide(std::u16string_view S1, std::u16string_view S2, bool CaseSensitive);

}  // namespace qrd
