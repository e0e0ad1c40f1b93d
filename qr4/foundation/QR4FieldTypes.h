#pragma once
// The older engine's field types: the storage type (how a value lies in a record or a
// value buffer) and the public type (what users declare), the SQL type table tying both
// to the data-access layer's TFieldType, the display names, the type tests, the stored
// sizes and value buffers, and the engine's date and time numbers.

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/db/FieldType.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

// Storage type; the ordinals are stored in files.
enum TQR4BaseFieldType : uint8_t {
    bftUnknown,        // 0
    bftChar,           // 1
    bftWideChar,       // 2
    bftVarchar,        // 3
    bftWideVarchar,    // 4
    bftSignedInt8,     // 5
    bftSignedInt16,    // 6
    bftSignedInt32,    // 7
    bftSignedInt64,    // 8
    bftUnsignedInt8,   // 9
    bftUnsignedInt16,  // 10
    bftUnsignedInt32,  // 11
    bftSingle,         // 12
    bftDouble,         // 13
    bftExtended,       // 14
    bftDate,           // 15
    bftTime,           // 16
    bftDateTime,       // 17
    bftBlob,           // 18
    bftClob,           // 19
    bftWideClob,       // 20
    bftLogical,        // 21
    bftCurrency,       // 22
    bftBytes,          // 23
    bftVarBytes,       // 24
    bftBFile           // 25
};
inline constexpr int32_t QR4BaseFieldTypeCount = 26;

// Public type.
enum TQR4AdvancedFieldType : uint8_t {
    aftUnknown,          // 0
    aftChar,             // 1
    aftString,           // 2
    aftWideChar,         // 3
    aftWideString,       // 4
    aftShortint,         // 5
    aftSmallint,         // 6
    aftInteger,          // 7
    aftLargeint,         // 8
    aftByte,             // 9
    aftWord,             // 10
    aftCardinal,         // 11
    aftAutoInc,          // 12
    aftAutoIncShortint,  // 13
    aftAutoIncSmallint,  // 14
    aftAutoIncInteger,   // 15
    aftAutoIncLargeint,  // 16
    aftAutoIncByte,      // 17
    aftAutoIncWord,      // 18
    aftAutoIncCardinal,  // 19
    aftSingle,           // 20
    aftDouble,           // 21
    aftExtended,         // 22
    aftBoolean,          // 23
    aftCurrency,         // 24
    aftDate,             // 25
    aftTime,             // 26
    aftDateTime,         // 27
    aftTimeStamp,        // 28
    aftBytes,            // 29
    aftVarBytes,         // 30
    aftBlob,             // 31
    aftGraphic,          // 32
    aftMemo,             // 33
    aftFormattedMemo,    // 34
    aftWideMemo          // 35
};
inline constexpr int32_t QR4AdvancedFieldTypeCount = 36;

// ---- SQL type table ---------------------------------------------------------------

// One row of the SQL type table.
struct TSQLFieldType {
    std::string_view SqlName;  // ANSI, upper case
    TQR4AdvancedFieldType AdvancedFieldType;
    TQR4BaseFieldType BaseFieldType;
    platform::TFieldType FieldType;
};
inline constexpr int32_t SQLFieldTypeCount = 58;
// The rows in their fixed order; every look-up takes the first row that matches.
std::span<const TSQLFieldType> SQLFieldTypes();

// One row of the display table.
struct TQR4FieldTypeDesc {
    std::string_view Name;  // ANSI
    TQR4AdvancedFieldType AdvancedFieldType;
};
inline constexpr int32_t FieldTypeDescCount = 35;
std::span<const TQR4FieldTypeDesc> FieldTypeDescs();

// The name given when no row matches.
inline constexpr std::string_view UnknownSQLTypeName = "Unknown";

// First row with that public type; bftUnknown when none.
TQR4BaseFieldType AdvancedToBaseFieldType(TQR4AdvancedFieldType AdvancedType);
// First row with that storage type; aftUnknown when none.
TQR4AdvancedFieldType BaseToAdvancedFieldType(TQR4BaseFieldType BaseType);
// First row with that data-access type; 30289 (the ordinal in decimal) when none.
TQR4AdvancedFieldType FieldTypeToAdvancedFieldType(platform::TFieldType FieldType);
// First row with that public type; ftUnknown when none.
platform::TFieldType AdvancedToFieldType(TQR4AdvancedFieldType AdvancedType);
// SQL name of the first row with that type; "Unknown" when none.
std::string_view AdvancedFieldTypeToSQLName(TQR4AdvancedFieldType AdvancedType);
std::string_view BaseFieldTypeToSQLName(TQR4BaseFieldType BaseType);
// The public type of the first row named Name (ASCII letters upper-cased first; every
// type name is ASCII); aftUnknown when none.
TQR4AdvancedFieldType GetAdvancedFieldTypeBySQLName(std::string_view Name);
// The SQL name of the first row with that public type; empty when none.
void GetSQLTypeName(TQR4AdvancedFieldType FieldType, std::string& Name);

// ---- Type tests -------------------------------------------------------------------

bool IsBLOBFieldType(TQR4BaseFieldType BaseType);
bool IsVarcharFieldType(TQR4BaseFieldType BaseType);
bool IsStringFieldType(TQR4BaseFieldType BaseType);
bool IsWideStringFieldType(TQR4BaseFieldType BaseType);
bool IsNumericFieldType(TQR4BaseFieldType BaseType);
bool IsIntegerFieldType(TQR4BaseFieldType BaseType);
bool IsDateTimeFieldType(TQR4BaseFieldType BaseType);
bool IsBLOBAdvancedFieldType(TQR4AdvancedFieldType AdvancedType);
bool IsVarcharAdvancedFieldType(TQR4AdvancedFieldType AdvancedType);
bool IsStringAdvancedFieldType(TQR4AdvancedFieldType AdvancedType);
bool IsWideStringAdvancedFieldType(TQR4AdvancedFieldType AdvancedType);
bool IsBytesAdvancedFieldType(TQR4AdvancedFieldType AdvancedType);
bool IsAutoincFieldType(TQR4AdvancedFieldType AdvancedType);
bool IsSimpleAdvancedFieldType(TQR4AdvancedFieldType AdvancedType);

// ---- Sizes and value buffers --------------------------------------------------------

// The bytes a stored value takes (Length: characters of text, bytes of a byte field).
// 30050 "Unknown DataType: '%s'" for bftUnknown, bftBFile and any other ordinal.
int32_t GetBaseFieldTypeSize(TQR4BaseFieldType BaseType, int32_t Length);

// A new engine buffer holding a value; Buffer is nil first.
// Text forms (bftChar/bftVarchar from ANSI text, bftWideChar/bftWideVarchar from wide
// text): the characters and a zero of their width, zero-filled; empty text gives nil
// and BufferSize 0. Raw form (every other type): GetBaseFieldTypeSize(type, 0) bytes
// copied from Value. A type without a size (bftUnknown, bftBFile) or of size 0
// (bftBytes, bftVarBytes) gives nil without an error. Errors of the memory manager
// propagate. A nil Value once the buffer exists raises 30054 and leaves the buffer in
// Buffer for the caller to free. A text form called with another type raises
// std::invalid_argument. The buffer comes from Manager, or MemoryManager when nil.
void CopyValueToNewBuffer(TQR4BaseFieldType BaseType, std::string_view Value, void*& Buffer,
                          int32_t& BufferSize, TQR4MemoryManager* Manager = nullptr);
void CopyValueToNewBuffer(TQR4BaseFieldType BaseType, std::u16string_view Value, void*& Buffer,
                          int32_t& BufferSize, TQR4MemoryManager* Manager = nullptr);
void CopyValueToNewBuffer(TQR4BaseFieldType BaseType, const void* Value, void*& Buffer,
                          int32_t& BufferSize, TQR4MemoryManager* Manager = nullptr);

// ---- Engine dates and times ---------------------------------------------------------
// Engine date: days with 0001-01-01 = 1 (QR4NoDate: none); engine time: milliseconds
// since midnight (QR4NoTime: none). The platform's date-time is a double counting days
// since 1899-12-30 with the time of day as fraction.

inline constexpr int32_t QR4NoDate = std::numeric_limits<int32_t>::min();
inline constexpr int32_t QR4NoTime = -1;
inline constexpr int32_t QR4DateDelta = 693594;
inline constexpr int32_t QR4MSecsPerDay = 86400000;

// 0 for QR4NoDate, else Date - 693594.
double QR4DateToDateTime(int32_t Date);
// Whole days (toward zero) + 693594; outside Int32 (or not a number) raises the
// platform's range-check error.
int32_t DateTimeToQR4Date(double DateTime);
// 0 for QR4NoTime, else the fraction of Time / 86400000.
double QR4TimeToDateTime(int32_t Time);
// |The fraction| of DateTime x 86400000 (never negative), rounded to nearest with
// ties to even; a time that rounds to a whole day is 0.
int32_t DateTimeToQR4Time(double DateTime);
double QR4DateTimeToDateTime(const TQR4DateTime& Value);
// The date and the time as above; a time that rounds to a whole day is carried into
// the date (the next day); the inverse subtracts the time from a day below zero.
TQR4DateTime DateTimeToQR4DateTime(double DateTime);

}  // namespace qr4
