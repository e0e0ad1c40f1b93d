/*
 * Translates between the engine's field types, the data-access types and the SQL type names, and
 * works out the stored form of values. The translations all search one constant table through
 * FirstRow, so the order of its rows decides the answer wherever several rows match. Sizes come
 * from SizeOrMinusOne, which the raising size function and the raw buffer copy share but treat
 * differently when a type has no size. The date and time routines convert between day and
 * millisecond integers and a floating-point day count, carrying a time that rounds up to midnight
 * into the date.
 */
#include "qrd/foundation/QRDFieldTypes.h"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "platform/text/Errors.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {
namespace {

using platform::TFieldType;

// These are message ids for RaiseQRDError; the 30xxx number passed beside them is the native error
// code of the raise site.
constexpr int32_t MsgUnknownDataType = 64721;      // "Unknown DataType: '%s'"
constexpr int32_t MsgCannotCopyToNewMemory = 64723;  // "Cannot copy data into new memory"

// Row order is part of the behaviour: bftSignedInt32 maps to aftInteger because INTEGER stands
// before the AUTOINC rows, and aftBlob maps to ftBlob because that is the first of the four BLOB
// rows. Add new aliases after the row that should stay the default. SQLFieldTypeCount must grow
// with the table: too many rows do not compile, but too few would leave zeroed rows at the end
// without an error.
constexpr std::array<TSQLFieldType, SQLFieldTypeCount> SQLTypeTable{{
    {"CHAR", aftChar, bftChar, TFieldType::ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, TFieldType::ftFixedChar},
    {"STRING", aftString, bftVarchar, TFieldType::ftString},
    {"VARCHAR", aftString, bftVarchar, TFieldType::ftString},
    {"VARCHAR2", aftString, bftVarchar, TFieldType::ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, TFieldType::ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, TFieldType::ftFixedWideChar},
    {"WIDESTRING", aftWideString, bftWideVarchar, TFieldType::ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, TFieldType::ftWideString},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, TFieldType::ftSmallint},
    {"SMALLINT", aftSmallint, bftSignedInt16, TFieldType::ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, TFieldType::ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, TFieldType::ftInteger},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, TFieldType::ftLargeint},
    {"LARGEINT", aftLargeint, bftSignedInt64, TFieldType::ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, TFieldType::ftLargeint},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, TFieldType::ftWord},
    {"WORD", aftWord, bftUnsignedInt16, TFieldType::ftWord},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, TFieldType::ftShortint},
    {"SHORTINT", aftShortint, bftSignedInt8, TFieldType::ftShortint},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, TFieldType::ftByte},
    {"BYTE", aftByte, bftUnsignedInt8, TFieldType::ftByte},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, TFieldType::ftLongWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, TFieldType::ftLongWord},
    {"AUTOINC", aftAutoInc, bftSignedInt32, TFieldType::ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, TFieldType::ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, TFieldType::ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, TFieldType::ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, TFieldType::ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, TFieldType::ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, TFieldType::ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, TFieldType::ftLongWord},
    {"FLOAT", aftDouble, bftDouble, TFieldType::ftFloat},
    {"SINGLE", aftSingle, bftSingle, TFieldType::ftFloat},
    {"DOUBLE", aftDouble, bftDouble, TFieldType::ftFloat},
    {"EXTENDED", aftExtended, bftExtended, TFieldType::ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, TFieldType::ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, TFieldType::ftBoolean},
    {"BOOL", aftBoolean, bftLogical, TFieldType::ftBoolean},
    {"BIT", aftBoolean, bftLogical, TFieldType::ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, TFieldType::ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, TFieldType::ftCurrency},
    {"DATE", aftDate, bftDate, TFieldType::ftDate},
    {"TIME", aftTime, bftTime, TFieldType::ftTime},
    {"DATETIME", aftDateTime, bftDateTime, TFieldType::ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, TFieldType::ftTimeStamp},
    {"BLOB", aftBlob, bftBlob, TFieldType::ftBlob},
    {"BLOB", aftBlob, bftBlob, TFieldType::ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, TFieldType::ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, TFieldType::ftDBaseOle},
    {"GRAPHIC", aftGraphic, bftBlob, TFieldType::ftGraphic},
    {"MEMO", aftMemo, bftClob, TFieldType::ftMemo},
    {"CLOB", aftMemo, bftClob, TFieldType::ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, TFieldType::ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, TFieldType::ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, TFieldType::ftWideMemo},
    {"GUID", aftChar, bftChar, TFieldType::ftGuid},
    {"BYTES", aftBytes, bftBytes, TFieldType::ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, TFieldType::ftVarBytes},
}};

// The CRCs are computed once, on the first call, and entry i belongs to row i of SQLTypeTable. The
// second argument of GetNameCRCAnsi must be the same here as in SQLNameToBaseFieldType, or no name
// would be found.
const std::array<uint32_t, SQLFieldTypeCount>& NameCRCs() {
    static const std::array<uint32_t, SQLFieldTypeCount> crcs = [] {
        std::array<uint32_t, SQLFieldTypeCount> result{};
        for (std::size_t i = 0; i < SQLTypeTable.size(); ++i)
            result[i] = GetNameCRCAnsi(SQLTypeTable[i].SqlName, true);
        return result;
    }();
    return crcs;
}

// The pointer refers into the constant table, so it stays valid for the whole run and callers must
// not free it.
template <class Pred>
const TSQLFieldType* FirstRow(Pred pred) {
    for (const TSQLFieldType& row : SQLTypeTable)
        if (pred(row))
            return &row;
    return nullptr;
}

// Size of a type without raising; -1 when the type has none.
int32_t SizeOrMinusOne(TQRDBaseFieldType BaseType, int32_t Length) {
    switch (BaseType) {
        case bftChar:
        case bftVarchar:
        case bftWideChar:
        case bftWideVarchar: {
            // A stored length near the Int32 limit must not wrap.
            const int32_t width = BaseType == bftWideChar || BaseType == bftWideVarchar ? 2 : 1;
            int32_t size = 0;
            // The extra 1 is the terminating zero, counted before the width is applied: 10 wide
            // characters take (10 + 1) * 2 = 22 bytes. A wide length of 1,073,741,823 passes the
            // addition but overflows the multiplication, which is why both steps are checked.
            if (__builtin_add_overflow(Length, 1, &size) || __builtin_mul_overflow(size, width, &size))
                throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
            return size;
        }
        // From here to bftExtended the size is fixed and Length plays no part, for the BLOB types
        // too.
        case bftSignedInt8:
        case bftUnsignedInt8:
            return 1;
        case bftSignedInt16:
        case bftUnsignedInt16:
        case bftLogical:
            return 2;
        case bftSignedInt32:
        case bftUnsignedInt32:
        case bftSingle:
        case bftDate:
        case bftTime:
            return 4;
        case bftSignedInt64:
        case bftDouble:
        case bftDateTime:
        case bftBlob:
        case bftClob:
        case bftWideClob:
        case bftCurrency:
            return 8;
        case bftExtended:
            return 10;
        // Byte fields have no terminator, so Length 0 gives size 0, which the raw
        // CopyValueToNewBuffer takes as no buffer at all.
        case bftBytes:
        case bftVarBytes:
            return Length;
        // Returning -1 leaves the reaction to the caller: GetBaseFieldTypeSize raises, the raw
        // CopyValueToNewBuffer quietly returns nil.
        default:
            return -1;
    }
}

TQRDMemoryManager& ManagerOrShared(TQRDMemoryManager* manager) {
    return manager != nullptr ? *manager : MemoryManager();
}

// A new engine block holding `size` bytes from `data` (size > 0).
void* NewBufferWith(TQRDMemoryManager& manager, const void* data, int32_t size) {
    // GetMem is enough here because the copy overwrites every byte of the block.
    void* buffer = manager.GetMem(size);
    std::memcpy(buffer, data, static_cast<std::size_t>(size));
    return buffer;
}

// Ties go to the even neighbour.
double RoundHalfEven(double x) {
    const double r = std::round(x);  // halves away from zero
    // Only an exact half needs correcting: 2.5 rounds to 3, which is odd, and goes back to 2,
    // while 3.5 rounds to 4 and stays. copysign moves toward zero on both sides, so -2.5 becomes
    // -3 and then -2.
    if (std::fabs(x - std::trunc(x)) == 0.5 && std::fmod(r, 2.0) != 0.0)
        return r - std::copysign(1.0, x);
    return r;
}

}  // namespace

// ---- SQL type table -------------------------------------------------------------

std::span<const TSQLFieldType> SQLFieldTypes() { return SQLTypeTable; }

std::span<const uint32_t> SQLFieldTypeNameCRCs() { return NameCRCs(); }

TQRDBaseFieldType AdvancedToBaseFieldType(TQRDAdvancedFieldType AdvancedType) {
    const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
    return row != nullptr ? row->BaseFieldType : bftUnknown;
}

// Several advanced types share one storage type, so a round trip can lose detail: aftTimeStamp is
// stored as bftDateTime, which comes back as aftDateTime, and aftGraphic comes back as aftBlob.
TQRDAdvancedFieldType BaseToAdvancedFieldType(TQRDBaseFieldType BaseType) {
    const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseType; });
    return row != nullptr ? row->AdvancedFieldType : aftUnknown;
}

TQRDAdvancedFieldType FieldTypeToAdvancedFieldType(platform::TFieldType FieldType) {
    const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.FieldType == FieldType; });
    if (row == nullptr) {
        // An unmatched type has no SQL name to show, so the message carries its ordinal. The
        // string is a named local because the argument only views it and it must live through the
        // call.
        const std::string ordinal = std::to_string(static_cast<int>(FieldType));
        RaiseQRDError(30289, MsgUnknownDataType, {std::string_view(ordinal)});
    }
    return row->AdvancedFieldType;
}

platform::TFieldType AdvancedToFieldType(TQRDAdvancedFieldType AdvancedType) {
    const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
    return row != nullptr ? row->FieldType : TFieldType::ftUnknown;
}

// Aliases collapse to the first name: aftString gives STRING, never VARCHAR, and a GUID column,
// being aftChar, gives CHAR.
std::string_view AdvancedFieldTypeToSQLName(TQRDAdvancedFieldType AdvancedType) {
    const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
    return row != nullptr ? row->SqlName : UnknownSQLTypeName;
}

std::string_view BaseFieldTypeToSQLName(TQRDBaseFieldType BaseType) {
    const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseType; });
    return row != nullptr ? row->SqlName : UnknownSQLTypeName;
}

TQRDBaseFieldType SQLNameToBaseFieldType(std::string_view Name) {
    const uint32_t crc = GetNameCRCAnsi(Name, true);
    const auto& crcs = NameCRCs();
    std::string upper;
    bool upperDone = false;
    for (std::size_t i = 0; i < SQLTypeTable.size(); ++i) {
        // The CRC is a cheap filter that spares a text comparison for rows that cannot match.
        if (crcs[i] != crc)
            continue;
        // The name is upper-cased at most once, and not at all when no CRC matches.
        if (!upperDone) {
            upper = platform::UpperCaseAnsi(Name);
            upperDone = true;
        }
        // Different names can share a CRC, so the text decides; on a mismatch the search goes on
        // with the next row.
        if (upper == SQLTypeTable[i].SqlName)
            return SQLTypeTable[i].BaseFieldType;
    }
    return bftUnknown;
}

TQRDBaseFieldType SQLNameToBaseFieldType(std::u16string_view Name) {
    // The names are plain ASCII, so a name with a character outside the code page
    // cannot match; its '?' stand-in cannot either.
    return SQLNameToBaseFieldType(std::string_view(platform::WideToAnsi(Name)));
}

// ---- Type tests -----------------------------------------------------------------

bool IsBLOBFieldType(TQRDBaseFieldType t) { return t == bftBlob || t == bftClob || t == bftWideClob; }

// These are the advanced types that the table stores as bftBlob, bftClob or bftWideClob. A new one
// must be added here as well as to the table.
bool IsBLOBAdvancedFieldType(TQRDAdvancedFieldType t) {
    return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}

bool IsVarcharFieldType(TQRDBaseFieldType t) { return t == bftVarchar || t == bftWideVarchar; }

bool IsVarcharAdvancedFieldType(TQRDAdvancedFieldType t) { return t == aftString || t == aftWideString; }

bool IsStringFieldType(TQRDBaseFieldType t) {
    return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar || t == bftClob ||
           t == bftWideClob;
}

// Unlike IsStringFieldType, this leaves the memo types out: bftClob counts as a string there,
// aftMemo does not here. The two tests are not interchangeable.
bool IsStringAdvancedFieldType(TQRDAdvancedFieldType t) {
    return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString;
}

bool IsWideStringFieldType(TQRDBaseFieldType t) {
    return t == bftWideChar || t == bftWideVarchar || t == bftWideClob;
}

bool IsWideStringAdvancedFieldType(TQRDAdvancedFieldType t) {
    return t == aftWideChar || t == aftWideString || t == aftWideMemo;
}

bool IsBytesAdvancedFieldType(TQRDAdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }

// This and the other range tests below rest on the declaration order of the enumerations; a value
// inserted between the bounds joins the range.
bool IsAutoincFieldType(TQRDAdvancedFieldType t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }

bool IsNumericFieldType(TQRDBaseFieldType t) { return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency; }

bool IsIntegerFieldType(TQRDBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }

bool IsDateTimeFieldType(TQRDBaseFieldType t) { return t == bftDate || t == bftTime || t == bftDateTime; }

bool IsSimpleAdvancedFieldType(TQRDAdvancedFieldType t) { return t >= aftChar && t <= aftTimeStamp; }

// ---- Sizes and buffers ----------------------------------------------------------

int32_t GetBaseFieldTypeSize(TQRDBaseFieldType BaseType, int32_t Length) {
    const int32_t size = SizeOrMinusOne(BaseType, Length);
    // bftUnknown and bftBFile have no table row, so the message names them with
    // UnknownSQLTypeName.
    if (size < 0)
        RaiseQRDError(30050, MsgUnknownDataType, {BaseFieldTypeToSQLName(BaseType)});
    return size;
}

void CopyValueToNewBuffer(TQRDBaseFieldType BaseType, std::string_view Value, void*& Buffer,
                          int32_t& BufferSize, TQRDMemoryManager* Manager) {
    if (BaseType != bftChar && BaseType != bftVarchar)
        throw std::invalid_argument("CopyValueToNewBuffer: ANSI text for a type that is not ANSI text");
    // Whatever Buffer held before is overwritten, not released, so it must not be the only pointer
    // to a live block. Clearing it before the allocation leaves nil if the memory manager raises.
    Buffer = nullptr;
    if (Value.empty()) {
        BufferSize = 0;
        return;
    }
    const int32_t size = static_cast<int32_t>(Value.size()) + 1;
    // No terminator is written below: the code relies on AllocMem returning zeroed memory for the
    // last byte. The text "abc" takes 4 bytes.
    void* block = ManagerOrShared(Manager).AllocMem(size);
    std::memcpy(block, Value.data(), Value.size());
    Buffer = block;
    BufferSize = size;
}

void CopyValueToNewBuffer(TQRDBaseFieldType BaseType, std::u16string_view Value, void*& Buffer,
                          int32_t& BufferSize, TQRDMemoryManager* Manager) {
    if (BaseType != bftWideChar && BaseType != bftWideVarchar)
        throw std::invalid_argument("CopyValueToNewBuffer: wide text for a type that is not wide text");
    Buffer = nullptr;
    if (Value.empty()) {
        BufferSize = 0;
        return;
    }
    const int32_t size = 2 * (static_cast<int32_t>(Value.size()) + 1);
    auto* block = static_cast<uint8_t*>(ManagerOrShared(Manager).AllocMem(size));
    // The units are written low byte first whatever the byte order of the machine. "AB" becomes 41
    // 00 42 00 in hex, followed by the two zero bytes left by AllocMem, 6 bytes in all.
    for (std::size_t i = 0; i < Value.size(); ++i) {
        block[2 * i] = static_cast<uint8_t>(Value[i]);
        block[2 * i + 1] = static_cast<uint8_t>(Value[i] >> 8);
    }
    Buffer = block;
    BufferSize = size;
}

void CopyValueToNewBuffer(TQRDBaseFieldType BaseType, const void* Value, void*& Buffer, int32_t& BufferSize,
                          TQRDMemoryManager* Manager) {
    Buffer = nullptr;
    // Length 0 is passed because a raw value brings no length of its own; only the type sets the
    // number of bytes read from Value, so Value must point to at least that many.
    const int32_t size = SizeOrMinusOne(BaseType, 0);
    if (size < 0)
        return;  // a type without a size: no buffer, size untouched
    if (size == 0) {
        BufferSize = 0;
        return;
    }
    // This is tested before anything is allocated, so raising leaves nothing to release. Types
    // with no size or size 0 have already returned, and for them a nil Value is accepted.
    if (Value == nullptr) {
        // The buffer would exist but there is nothing to copy into it.
        RaiseQRDError(30054, MsgCannotCopyToNewMemory);
    }
    Buffer = NewBufferWith(ManagerOrShared(Manager), Value, size);
    BufferSize = size;
}

int32_t TextBufferLength(const void* Buffer, TQRDAdvancedFieldType AdvancedType, int32_t MaxSize) {
    if (Buffer == nullptr)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    const bool bounded = MaxSize >= 0;
    if (IsWideStringAdvancedFieldType(AdvancedType)) {
        int32_t n = 0;
        // Both bytes of a unit must be zero to end the text, since one zero byte is normal in wide
        // characters. With MaxSize 5 the scan reads the units at 0 and 2 and stops at 4, leaving
        // the odd byte unread. The result counts bytes, not characters.
        while ((!bounded || n + 2 <= MaxSize) && (bytes[n] != 0 || bytes[n + 1] != 0))
            n += 2;
        return n;
    }
    if (!bounded) return static_cast<int32_t>(std::strlen(static_cast<const char*>(Buffer)));
    const void* zero = std::memchr(bytes, 0, static_cast<size_t>(MaxSize));
    // Text that fills the field needs no terminator; its length is then MaxSize.
    return zero != nullptr ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - bytes) : MaxSize;
}

int32_t AnsiStrLen(const char* Text) {
    return Text == nullptr ? 0 : static_cast<int32_t>(std::strlen(Text));
}

// ---- Engine dates and times -----------------------------------------------------

double QRDDateToDateTime(int32_t Date) {
    // No date gives 0, the same number as the real date 1899-12-30 (693594), so the difference
    // does not survive the conversion.
    if (Date == QRDNoDate)
        return 0;
    return static_cast<double>(Date) - QRDDateDelta;
}

int32_t DateTimeToQRDDate(double DateTime) {
    const double days = std::trunc(DateTime) + QRDDateDelta;
    // The range is checked on the double because converting an out-of-range value to an integer is
    // undefined. The negated form also rejects NaN, for which both comparisons are false.
    if (!(days >= static_cast<double>(INT32_MIN) && days <= static_cast<double>(INT32_MAX)))
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    return static_cast<int32_t>(days);
}

double QRDTimeToDateTime(int32_t Time) {
    if (Time == QRDNoTime)
        return 0;
    const double days = static_cast<double>(Time) / QRDMSecsPerDay;
    // Only the part below one day is kept: 21,600,000 gives 0.25, and a full 86,400,000 gives 0.
    return days - std::trunc(days);
}

namespace {

// The time of day of X in milliseconds: the absolute value of its fraction (the date-time
// number's convention, so -1.25 is 06:00 of the day before 1899-12-30), rounded to the
// nearest (ties to even); the last half millisecond of a day rounds to a whole day
// (86,400,000), which the callers carry into the next day.
int32_t RoundedTimeOfDay(double DateTime) {
    // An infinity or NaN has no usable fraction, and converting the result to an integer would be
    // undefined.
    if (!std::isfinite(DateTime))
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::InvalidFloatingOperation);
    const double fraction = std::fabs(DateTime - std::trunc(DateTime));
    return static_cast<int32_t>(RoundHalfEven(fraction * QRDMSecsPerDay));
}

bool IsWholeDay(int32_t Time) { return Time == QRDMSecsPerDay; }

}  // namespace

int32_t DateTimeToQRDTime(double DateTime) {
    const int32_t time = RoundedTimeOfDay(DateTime);
    // There is no date here to carry into, so a time that rounds up to midnight wraps to 0.
    return IsWholeDay(time) ? 0 : time;
}

double QRDDateTimeToDateTime(const TQRDDateTime& Value) {
    const double date = QRDDateToDateTime(Value.Date);
    if (Value.Time == QRDNoTime)
        return date;
    // Before 1899-12-30 the time of day lies on the negative side of the day.
    const double time = QRDTimeToDateTime(Value.Time);
    // With day -1 and 06:00 the result is -1 - 0.25 = -1.25, which DateTimeToQRDDateTime splits
    // back into the same date and time. Adding would give -0.75, which falls on day 0.
    return date < 0 ? date - time : date + time;
}

TQRDDateTime DateTimeToQRDDateTime(double DateTime) {
    TQRDDateTime result;
    // The date goes first, so NaN and infinities raise the range error here and never reach the
    // check in RoundedTimeOfDay.
    result.Date = DateTimeToQRDDate(DateTime);
    result.Time = RoundedTimeOfDay(DateTime);
    // For example, 1.999999999999 gives date 693595 and a time that rounds to 86,400,000; the
    // result is date 693596 with time 0.
    if (IsWholeDay(result.Time)) {
        // A time that rounds to a whole day is the next midnight.
        const int64_t date = int64_t{result.Date} + 1;
        if (date < INT32_MIN || date > INT32_MAX)
            throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
        result.Date = static_cast<int32_t>(date);
        result.Time = 0;
    }
    return result;
}

// ---- Wide text ------------------------------------------------------------------

std::u16string UpperCaseWide(std::u16string_view Text) { return platform::UpperCaseWide(Text); }

std::u16string LowerCaseWide(std::u16string_view Text) { return platform::LowerCaseWide(Text); }

// CompareText takes an ignore-case flag, the opposite of CaseSensitive, hence the negation.
int32_t CompareWide(std::u16string_view S1, std::u16string_view S2, bool CaseSensitive) {
    return platform::CompareText(S1, S2, !CaseSensitive);
}

}  // namespace qrd
