/*
 * Converts between SQL type names, advanced types, base types and platform field types, copies
 * single values into newly allocated buffers, and translates dates and times between the engine's
 * integers and the platform's floating day number. The type conversions search one constant table
 * from the top, so the order of its rows is part of their behaviour. Value buffers are sized by
 * base type and come from the given memory manager or, without one, from the global manager, which
 * is started on demand. A full date-time is split into a day number and milliseconds, and the two
 * are joined again with the sign rule for days before 1899-12-30.
 */
#include "qr4/foundation/QR4FieldTypes.h"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

using platform::TFieldType;

constexpr int32_t MsgCannotCopyData = 64241;   // "Cannot copy data into new memory"
constexpr int32_t MsgUnknownDataType = 64271;  // "Unknown DataType: '%s'"

// Where several rows share a key, the first one answers, so moving a row can change results. For
// example, aftDouble gives the name FLOAT rather than DOUBLE, and bftSignedInt32 gives aftInteger
// because INTEGER stands above the AUTOINC rows. The four BLOB rows differ in the platform type
// alone: all four platform types lead to aftBlob, while aftBlob leads back to ftBlob, the first of
// them.
constexpr std::array<TSQLFieldType, SQLFieldTypeCount> SQLTypeRows = {{
    {"CHAR", aftChar, bftChar, platform::ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, platform::ftFixedChar},
    {"STRING", aftString, bftVarchar, platform::ftString},
    {"VARCHAR", aftString, bftVarchar, platform::ftString},
    {"VARCHAR2", aftString, bftVarchar, platform::ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, platform::ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, platform::ftFixedWideChar},
    {"WIDESTRING", aftWideString, bftWideVarchar, platform::ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, platform::ftWideString},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, platform::ftSmallint},
    {"SMALLINT", aftSmallint, bftSignedInt16, platform::ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, platform::ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, platform::ftInteger},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, platform::ftLargeint},
    {"LARGEINT", aftLargeint, bftSignedInt64, platform::ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, platform::ftLargeint},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, platform::ftWord},
    {"WORD", aftWord, bftUnsignedInt16, platform::ftWord},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, platform::ftShortint},
    {"SHORTINT", aftShortint, bftSignedInt8, platform::ftShortint},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, platform::ftByte},
    {"BYTE", aftByte, bftUnsignedInt8, platform::ftByte},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, platform::ftLongWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, platform::ftLongWord},
    {"AUTOINC", aftAutoInc, bftSignedInt32, platform::ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, platform::ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, platform::ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, platform::ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, platform::ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, platform::ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, platform::ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, platform::ftLongWord},
    {"FLOAT", aftDouble, bftDouble, platform::ftFloat},
    {"SINGLE", aftSingle, bftSingle, platform::ftFloat},
    {"DOUBLE", aftDouble, bftDouble, platform::ftFloat},
    {"EXTENDED", aftExtended, bftExtended, platform::ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, platform::ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, platform::ftBoolean},
    {"BOOL", aftBoolean, bftLogical, platform::ftBoolean},
    {"BIT", aftBoolean, bftLogical, platform::ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, platform::ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, platform::ftCurrency},
    {"DATE", aftDate, bftDate, platform::ftDate},
    {"TIME", aftTime, bftTime, platform::ftTime},
    {"DATETIME", aftDateTime, bftDateTime, platform::ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, platform::ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, platform::ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, platform::ftVarBytes},
    {"BLOB", aftBlob, bftBlob, platform::ftBlob},
    {"BLOB", aftBlob, bftBlob, platform::ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, platform::ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, platform::ftDBaseOle},
    {"GRAPHIC", aftGraphic, bftBlob, platform::ftGraphic},
    {"MEMO", aftMemo, bftClob, platform::ftMemo},
    {"CLOB", aftMemo, bftClob, platform::ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, platform::ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, platform::ftWideMemo},
    {"WIDECLOB", aftWideMemo, bftWideClob, platform::ftWideMemo},
}};

// One display name per advanced type, unlike the table above with its synonyms. The conversions
// below don't read it; it is handed out through FieldTypeDescs. The array size is a separate
// constant, so a row added here needs that count raised, and a count that is too high leaves
// default rows at the end without a compile error.
constexpr std::array<TQR4FieldTypeDesc, FieldTypeDescCount> DescRows = {{
    {"Char", aftChar},
    {"Varchar", aftString},
    {"WideChar", aftWideChar},
    {"WideVarchar", aftWideString},
    {"ShortInt", aftShortint},
    {"SmallInt", aftSmallint},
    {"Integer", aftInteger},
    {"LargeInt", aftLargeint},
    {"Byte", aftByte},
    {"Word", aftWord},
    {"Cardinal", aftCardinal},
    {"AutoInc", aftAutoInc},
    {"AutoIncShortInt", aftAutoIncShortint},
    {"AutoIncSmallInt", aftAutoIncSmallint},
    {"AutoIncInteger", aftAutoIncInteger},
    {"AutoIncLargeInt", aftAutoIncLargeint},
    {"AutoIncByte", aftAutoIncByte},
    {"AutoIncWord", aftAutoIncWord},
    {"AutoIncCardinal", aftAutoIncCardinal},
    {"Single", aftSingle},
    {"Double", aftDouble},
    {"Extended", aftExtended},
    {"Boolean", aftBoolean},
    {"Currency", aftCurrency},
    {"Date", aftDate},
    {"Time", aftTime},
    {"DateTime", aftDateTime},
    {"TimeStamp", aftTimeStamp},
    {"Memo", aftMemo},
    {"WideMemo", aftWideMemo},
    {"FormattedMemo", aftFormattedMemo},
    {"BLOB", aftBlob},
    {"Graphic", aftGraphic},
    {"Bytes", aftBytes},
    {"VarBytes", aftVarBytes},
}};

// The first row satisfying Match, or nullptr.
template <class Pred>
const TSQLFieldType* FirstRow(Pred Match) {
    // The returned pointer refers to the constant table itself, so it stays valid for the whole
    // run and nobody frees it.
    for (const TSQLFieldType& row : SQLTypeRows)
        if (Match(row)) return &row;
    return nullptr;
}

// A null Manager selects the global one. QR4MemoryStartUp has to leave MemoryManager set, because
// it is dereferenced right after without a second test.
TQR4MemoryManager& ManagerOrDefault(TQR4MemoryManager* Manager) {
    if (Manager != nullptr) return *Manager;
    if (MemoryManager == nullptr) QR4MemoryStartUp();
    return *MemoryManager;
}

// Allocates a zero-filled text buffer and copies Bytes bytes of text into it.
void CopyTextToNewBuffer(const void* Text, int32_t Bytes, int32_t ZeroBytes, void*& Buffer,
                         int32_t& BufferSize, TQR4MemoryManager* Manager) {
    // Empty text makes no buffer. Buffer is left as it came, which is null because the callers
    // clear it first, so an empty value reads as null with size 0.
    if (Bytes == 0) {
        BufferSize = 0;
        return;
    }
    // ZeroBytes is the room for the terminator: "abc" takes 3 + 1 = 4 bytes as ANSI text and 6 + 2
    // = 8 as wide text. The copy below writes the text alone, so the terminator comes from the
    // zero fill of AllocMem; memory that is not cleared would leave the text unterminated.
    const int32_t size = Bytes + ZeroBytes;
    Buffer = ManagerOrDefault(Manager).AllocMem(size);
    BufferSize = size;
    std::memcpy(Buffer, Text, static_cast<size_t>(Bytes));
}

// Signals a date or time outside the engine's range as the platform's arithmetic error, not as
// EQR4Exception, so it carries no native error code.
[[noreturn]] void RaiseRange() {
    throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
}

}  // namespace

// Both spans view the constant tables directly; nothing is copied and they stay valid for the
// whole run.
std::span<const TSQLFieldType> SQLFieldTypes() { return SQLTypeRows; }
std::span<const TQR4FieldTypeDesc> FieldTypeDescs() { return DescRows; }

// Several advanced types share a base type, so the way back can lose detail: aftAutoInc becomes
// bftSignedInt32, which BaseToAdvancedFieldType turns into aftInteger.
TQR4BaseFieldType AdvancedToBaseFieldType(TQR4AdvancedFieldType AdvancedType) {
    const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
    return row ? row->BaseFieldType : bftUnknown;
}

// Picks the topmost advanced type of the base type: bftBlob gives aftBlob, not aftGraphic, and
// bftClob gives aftMemo, not aftFormattedMemo.
TQR4AdvancedFieldType BaseToAdvancedFieldType(TQR4BaseFieldType BaseType) {
    const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseType; });
    return row ? row->AdvancedFieldType : aftUnknown;
}

// Unlike the other table lookups here, this one raises when no row matches instead of returning an
// unknown value. The message shows the type's ordinal, passed as text because its pattern takes a
// %s.
TQR4AdvancedFieldType FieldTypeToAdvancedFieldType(platform::TFieldType FieldType) {
    const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.FieldType == FieldType; });
    if (row == nullptr)
        RaiseQR4Error(30289, MsgUnknownDataType, {std::to_string(static_cast<int>(FieldType))});
    return row->AdvancedFieldType;
}

// The result need not convert back to the same type: aftAutoIncLargeint gives ftLargeint, which
// FieldTypeToAdvancedFieldType turns into aftLargeint.
platform::TFieldType AdvancedToFieldType(TQR4AdvancedFieldType AdvancedType) {
    const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
    return row ? row->FieldType : platform::ftUnknown;
}

// A type without a row gets the placeholder UnknownSQLTypeName; GetSQLTypeName returns an empty
// string in that case.
std::string_view AdvancedFieldTypeToSQLName(TQR4AdvancedFieldType AdvancedType) {
    const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedType; });
    return row ? row->SqlName : UnknownSQLTypeName;
}

// Does not raise for an unknown type, which lets GetBaseFieldTypeSize use it while composing its
// own error message.
std::string_view BaseFieldTypeToSQLName(TQR4BaseFieldType BaseType) {
    const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseType; });
    return row ? row->SqlName : UnknownSQLTypeName;
}

// The whole name must match a row once upper-cased: "varchar" gives aftString, while "varchar(20)"
// or a name with a blank around it gives aftUnknown.
TQR4AdvancedFieldType GetAdvancedFieldTypeBySQLName(std::string_view Name) {
    std::string upper(Name);
    for (char& ch : upper) {
        // Shifts ASCII letters by 32 ('a' 97 to 'A' 65) and leaves other bytes alone, so the match
        // does not depend on the locale.
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    }
    const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.SqlName == upper; });
    return row ? row->AdvancedFieldType : aftUnknown;
}

void GetSQLTypeName(TQR4AdvancedFieldType FieldType, std::string& Name) {
    const auto* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == FieldType; });
    // Name is overwritten in either case, so a previous value does not survive an unknown type.
    Name = row ? std::string(row->SqlName) : std::string();
}

// ---- Type tests -------------------------------------------------------------------

bool IsBLOBFieldType(TQR4BaseFieldType t) { return t == bftBlob || t == bftClob || t == bftWideClob; }
bool IsVarcharFieldType(TQR4BaseFieldType t) { return t == bftVarchar || t == bftWideVarchar; }
// Counts the CLOB kinds as strings, whereas IsStringAdvancedFieldType leaves the memo types out;
// the two tests are not interchangeable.
bool IsStringFieldType(TQR4BaseFieldType t) {
    return t == bftChar || t == bftWideChar || t == bftVarchar || t == bftWideVarchar || t == bftClob ||
           t == bftWideClob;
}
bool IsWideStringFieldType(TQR4BaseFieldType t) {
    return t == bftWideChar || t == bftWideVarchar || t == bftWideClob;
}
// The range test rests on the declaration order of the enum: a kind inserted between bftSignedInt8
// and bftExtended would count as numeric. bftCurrency is tested on its own.
bool IsNumericFieldType(TQR4BaseFieldType t) {
    return (t >= bftSignedInt8 && t <= bftExtended) || t == bftCurrency;
}
bool IsIntegerFieldType(TQR4BaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
bool IsDateTimeFieldType(TQR4BaseFieldType t) { return t == bftDate || t == bftTime || t == bftDateTime; }
bool IsBLOBAdvancedFieldType(TQR4AdvancedFieldType t) {
    return t == aftBlob || t == aftGraphic || t == aftMemo || t == aftFormattedMemo || t == aftWideMemo;
}
bool IsVarcharAdvancedFieldType(TQR4AdvancedFieldType t) { return t == aftString || t == aftWideString; }
bool IsStringAdvancedFieldType(TQR4AdvancedFieldType t) {
    return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString;
}
// Includes aftWideMemo, which IsStringAdvancedFieldType does not accept, so a wide type by this
// test is not necessarily a string type by that one.
bool IsWideStringAdvancedFieldType(TQR4AdvancedFieldType t) {
    return t == aftWideChar || t == aftWideString || t == aftWideMemo;
}
bool IsBytesAdvancedFieldType(TQR4AdvancedFieldType t) { return t == aftBytes || t == aftVarBytes; }
// Also depends on enum order, as does the next test: the auto-increment types must stay together
// from aftAutoInc to aftAutoIncCardinal.
bool IsAutoincFieldType(TQR4AdvancedFieldType t) { return t >= aftAutoInc && t <= aftAutoIncCardinal; }
bool IsSimpleAdvancedFieldType(TQR4AdvancedFieldType t) { return t >= aftChar && t <= aftTimeStamp; }

// ---- Sizes and value buffers --------------------------------------------------------

int32_t GetBaseFieldTypeSize(TQR4BaseFieldType BaseType, int32_t Length) {
    // Length counts characters without the terminator and matters for text and byte types alone.
    // With Length 10, bftVarchar takes 11 bytes and bftWideVarchar 2 * 11 = 22.
    switch (BaseType) {
        case bftChar:
        case bftVarchar:
            return Length + 1;
        case bftWideChar:
        case bftWideVarchar:
            return 2 * (Length + 1);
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
        // Fixed at 10 bytes, independent of the compiler's long double, whose size differs between
        // platforms.
        case bftExtended:
            return 10;
        // Raw bytes have no terminator, so Length 0 gives size 0, which the untyped
        // CopyValueToNewBuffer takes as "no buffer".
        case bftBytes:
        case bftVarBytes:
            return Length;
        default:
            break;
    }
    RaiseQR4Error(30050, MsgUnknownDataType, {std::string(BaseFieldTypeToSQLName(BaseType))});
}

void CopyValueToNewBuffer(TQR4BaseFieldType BaseType, std::string_view Value, void*& Buffer,
                          int32_t& BufferSize, TQR4MemoryManager* Manager) {
    // Cleared before the type check, so a rejected type leaves a null pointer behind. A buffer the
    // variable held before is not freed here; that stays with the caller.
    Buffer = nullptr;
    if (BaseType != bftChar && BaseType != bftVarchar)
        throw std::invalid_argument("CopyValueToNewBuffer: ANSI text for a type that is not ANSI text");
    CopyTextToNewBuffer(Value.data(), static_cast<int32_t>(Value.size()), 1, Buffer, BufferSize, Manager);
}

void CopyValueToNewBuffer(TQR4BaseFieldType BaseType, std::u16string_view Value, void*& Buffer,
                          int32_t& BufferSize, TQR4MemoryManager* Manager) {
    Buffer = nullptr;
    if (BaseType != bftWideChar && BaseType != bftWideVarchar)
        throw std::invalid_argument("CopyValueToNewBuffer: wide text for a type that is not wide text");
    // Sizes are in bytes, two per UTF-16 unit: u"ab" gives 4 bytes of text plus 2 for the
    // terminator.
    CopyTextToNewBuffer(Value.data(), static_cast<int32_t>(2 * Value.size()), 2, Buffer, BufferSize,
                        Manager);
}

void CopyValueToNewBuffer(TQR4BaseFieldType BaseType, const void* Value, void*& Buffer,
                          int32_t& BufferSize, TQR4MemoryManager* Manager) {
    Buffer = nullptr;
    int32_t size = 0;
    try {
        // Length is passed as 0, so this overload suits types whose size does not depend on it,
        // such as 4 bytes for bftSignedInt32.
        size = GetBaseFieldTypeSize(BaseType, 0);
    } catch (const EQR4Exception&) {
        // BufferSize keeps its incoming value on this path, so the null Buffer is what tells the
        // caller that nothing was made.
        return;  // a type without a size makes no buffer
    }
    if (size <= 0) {
        BufferSize = 0;
        return;  // bftBytes, bftVarBytes
    }
    // The copy below overwrites the whole block, so no zero fill is needed.
    Buffer = ManagerOrDefault(Manager).GetMem(size);
    BufferSize = size;
    // Tested after the allocation: when this raises, Buffer and BufferSize already describe the
    // new block, and it is the caller's to release. A null Value for a type without a size returns
    // above and raises nothing.
    if (Value == nullptr) RaiseQR4Error(30054, MsgCannotCopyData);
    std::memcpy(Buffer, Value, static_cast<size_t>(size));
}

// ---- Engine dates and times ---------------------------------------------------------

double QR4DateToDateTime(int32_t Date) {
    // The missing date becomes 0.0, the same number as 1899-12-30, so converting back does not
    // restore QR4NoDate.
    if (Date == QR4NoDate) return 0.0;
    // Widened to 64 bits first, so that the subtraction cannot overflow for dates near the lower
    // end of Int32.
    return static_cast<double>(static_cast<int64_t>(Date) - QR4DateDelta);
}

int32_t DateTimeToQR4Date(double DateTime) {
    // Truncation goes toward zero, which fits the date-time convention: -1.25 belongs to day -1,
    // not -2.
    const double days = std::trunc(DateTime) + QR4DateDelta;
    // Written as a negated "inside the range" so that NaN, which fails every comparison, raises
    // too. The test must precede the cast, because casting a double outside Int32 is undefined.
    if (!(days >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
          days <= static_cast<double>(std::numeric_limits<int32_t>::max())))
        RaiseRange();
    return static_cast<int32_t>(days);
}

double QR4TimeToDateTime(int32_t Time) {
    if (Time == QR4NoTime) return 0.0;
    // Subtracting the whole part keeps the result below one day: 21,600,000 gives 0.25, and
    // 86,400,000 gives 1.0 and then 0.0.
    const double x = static_cast<double>(Time) / QR4MSecsPerDay;
    return x - std::trunc(x);
}

namespace {

// The time of day of X in milliseconds: the absolute value of its fraction (the date-time
// number's convention, so -1.25 is 06:00 of the day before 1899-12-30), rounded to the
// nearest (ties to even); the last half millisecond of a day rounds to a whole day
// (86,400,000), which the callers carry into the next day.
int32_t RoundedTimeOfDay(double DateTime) {
    // Infinity and NaN have no usable fraction, and the cast to an integer below would be
    // undefined for them.
    if (!std::isfinite(DateTime)) RaiseRange();
    const double frac = std::fabs(DateTime - std::trunc(DateTime));
    // frac < 1, so the product stays well inside Int32; nearbyint rounds ties to even.
    return static_cast<int32_t>(std::nearbyint(frac * QR4MSecsPerDay));
}

}  // namespace

int32_t DateTimeToQR4Time(double DateTime) {
    const int32_t time = RoundedTimeOfDay(DateTime);
    // There is no date here to carry into, so a time that rounds up to a full day becomes
    // midnight, 0.
    return time == QR4MSecsPerDay ? 0 : time;
}

double QR4DateTimeToDateTime(const TQR4DateTime& Value) {
    const double date = QR4DateToDateTime(Value.Date);
    if (Value.Time == QR4NoTime) return date;
    // Before 1899-12-30 the time of day lies on the negative side of the day.
    const double time = QR4TimeToDateTime(Value.Time);
    // For day -1 with 21,600,000 ms the result is -1 - 0.25 = -1.25; adding the time would give
    // -0.75, which is a different day. Day 0 takes the adding branch.
    return date < 0 ? date - time : date + time;
}

TQR4DateTime DateTimeToQR4DateTime(double DateTime) {
    TQR4DateTime result;
    // Date and time are derived from the same number separately, the date by truncation and the
    // time by rounding, which is why the carry below is needed. A value just under 2.0 first gives
    // day 1 and 86,400,000 ms, then day 2 and 0. The carry is +1 for negative days as well: just
    // above -2.0 is the end of day -1, and the next midnight is day 0.
    result.Date = DateTimeToQR4Date(DateTime);
    result.Time = RoundedTimeOfDay(DateTime);
    if (result.Time == QR4MSecsPerDay) {
        // A time that rounds to a whole day is the next midnight.
        const int64_t date = int64_t{result.Date} + 1;
        // The sum is held in 64 bits so that a carry from the largest Int32 day is caught here
        // instead of overflowing.
        if (date < std::numeric_limits<int32_t>::min() || date > std::numeric_limits<int32_t>::max()) RaiseRange();
        result.Date = static_cast<int32_t>(date);
        result.Time = 0;
    }
    return result;
}

}  // namespace qr4
