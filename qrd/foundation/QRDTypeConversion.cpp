/*
 * Converts raw field values between base field types and finds the common type of two operands. A
 * conversion enters at ConvertBuffer, which has the pair vetted, lets Convert read the source with
 * the reader of its family, and receives the result as a TTargetValue built by the matching From
 * function. Only a non-empty result is then copied into engine memory. Failures on the way are
 * thrown as exceptions and leave as cast errors. Promotion is separate: it is a lookup in a
 * constant table, and nothing here keeps state between calls.
 */
#include "qrd/foundation/QRDTypeConversion.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "platform/text/NumberText.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {
namespace {

// ---- Promotion table ------------------------------------------------------------

constexpr TQRDBaseFieldType No = bftUnknown;
constexpr TQRDBaseFieldType Ch = bftChar;
constexpr TQRDBaseFieldType WCh = bftWideChar;
constexpr TQRDBaseFieldType Vc = bftVarchar;
constexpr TQRDBaseFieldType WVc = bftWideVarchar;
constexpr TQRDBaseFieldType I8 = bftSignedInt8;
constexpr TQRDBaseFieldType I16 = bftSignedInt16;
constexpr TQRDBaseFieldType I32 = bftSignedInt32;
constexpr TQRDBaseFieldType I64 = bftSignedInt64;
constexpr TQRDBaseFieldType U8 = bftUnsignedInt8;
constexpr TQRDBaseFieldType U16 = bftUnsignedInt16;
constexpr TQRDBaseFieldType U32 = bftUnsignedInt32;
constexpr TQRDBaseFieldType Sg = bftSingle;
constexpr TQRDBaseFieldType Db = bftDouble;
constexpr TQRDBaseFieldType Ex = bftExtended;
constexpr TQRDBaseFieldType Da = bftDate;
constexpr TQRDBaseFieldType Ti = bftTime;
constexpr TQRDBaseFieldType DT = bftDateTime;
constexpr TQRDBaseFieldType Cl = bftClob;
constexpr TQRDBaseFieldType WCl = bftWideClob;
constexpr TQRDBaseFieldType Lg = bftLogical;
constexpr TQRDBaseFieldType Cu = bftCurrency;

// Rows: the left type, columns: the right type, both bftChar .. bftCurrency in
// ordinal order; every other type promotes to bftUnknown with anything. Currency
// with an integer is currency in both orders, so no amount loses its fraction.
constexpr int PromotionFirst = bftChar;
constexpr int PromotionLast = bftCurrency;
constexpr int PromotionSize = PromotionLast - PromotionFirst + 1;

// Indexed by ordinal minus PromotionFirst, so a type added to or moved within the range needs the
// same change in rows and columns. Argument order counts: signed 8-bit on the left with unsigned
// 16-bit on the right gives unsigned 16-bit, while the swapped pair gives signed 32-bit. The Bl
// row and column hold No throughout, so a BLOB has no common type even with another BLOB.
constexpr TQRDBaseFieldType PromotionTable[PromotionSize][PromotionSize] = {
    //        Ch   WCh   Vc   WVc   I8   I16  I32  I64   U8   U16  U32   Sg   Db   Ex   Da   Ti   DT   Bl   Cl   WCl  Lg   Cu
    /* Ch  */ { Ch, WCh,  Vc, WVc,  Ch,  Ch,  Ch,  Ch,  Ch,  Ch,  Ch,  Ch,  Ch,  Ch,  Da,  Ti,  DT,  No,  Ch, WCh,  Ch,  Ch},
    /* WCh */ {WCh, WCh, WCh, WVc, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh, WCh,  Da,  Ti,  DT,  No,  Ch, WCh, WCh, WCh},
    /* Vc  */ { Vc, WCh,  Vc, WVc,  Vc,  Vc,  Vc,  Vc,  Vc,  Vc,  Vc,  Vc,  Vc,  Vc,  Da,  Ti,  DT,  No,  Ch, WCh,  Vc,  Vc},
    /* WVc */ {WVc, WVc, WVc, WVc, WVc, WVc, WVc, WVc, WVc, WVc, WVc, WVc, WVc, WVc,  Da,  Ti,  DT,  No,  Ch, WCh, WVc, WVc},
    /* I8  */ { Ch, WCh,  Vc, WVc,  I8, I16, I32, I64, I16, U16, U32,  Sg,  Db,  Ex,  Da,  Ti,  DT,  No,  No,  No,  I8,  Cu},
    /* I16 */ { Ch, WCh,  Vc, WVc, I16, I16, I32, I64, I16, U16, U32,  Sg,  Db,  Ex,  Da,  Ti,  DT,  No,  No,  No, I16,  Cu},
    /* I32 */ { Ch, WCh,  Vc, WVc, I32, I32, I32, I64, I32, I32, I64,  Sg,  Db,  Ex,  Da,  Ti,  DT,  No,  No,  No, I32,  Cu},
    /* I64 */ { Ch, WCh,  Vc, WVc, I64, I64, I64, I64, I64, I64, I64,  Sg,  Db,  Ex,  Da,  Ti,  DT,  No,  No,  No, I64,  Cu},
    /* U8  */ { Ch, WCh,  Vc, WVc, I16, I16, I32, I64,  U8, U16, U32,  Sg,  Db,  Ex,  Da,  Ti,  DT,  No,  No,  No,  U8,  Cu},
    /* U16 */ { Ch, WCh,  Vc, WVc, I32, I32, I32, I64, U16, U16, U32,  Sg,  Db,  Ex,  Da,  Ti,  DT,  No,  No,  No, U16,  Cu},
    /* U32 */ { Ch, WCh,  Vc, WVc, I64, I64, I64, I64, U32, U32, U32,  Sg,  Db,  Ex,  Da,  Ti,  DT,  No,  No,  No, U32,  Cu},
    /* Sg  */ { Ch, WCh,  Vc, WVc,  Sg,  Sg,  Sg,  Sg,  Sg,  Sg,  Sg,  Sg,  Db,  Ex,  Da,  Ti,  DT,  No,  No,  No,  Sg,  Cu},
    /* Db  */ { Ch, WCh,  Vc, WVc,  Db,  Db,  Db,  Db,  Db,  Db,  Db,  Db,  Db,  Ex,  Da,  Ti,  DT,  No,  No,  No,  Db,  Cu},
    /* Ex  */ { Ch, WCh,  Vc, WVc,  Ex,  Ex,  Ex,  Ex,  Ex,  Ex,  Ex,  Ex,  Ex,  Ex,  Da,  Ti,  DT,  No,  No,  No,  Ex,  Cu},
    /* Da  */ { Da,  Da,  Da,  Da,  Da,  Da,  Da,  Da,  Da,  Da,  Da,  Da,  Da,  Da,  Da,  DT,  Da,  No,  No,  No,  No,  No},
    /* Ti  */ { Ti,  Ti,  Ti,  Ti,  Ti,  Ti,  Ti,  Ti,  Ti,  Ti,  Ti,  Ti,  Ti,  Ti,  DT,  Ti,  Ti,  No,  No,  No,  No,  No},
    /* DT  */ { DT,  DT,  DT,  DT,  DT,  DT,  DT,  DT,  DT,  DT,  DT,  DT,  DT,  DT,  Da,  Ti,  DT,  No,  No,  No,  No,  No},
    /* Bl  */ { No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No},
    /* Cl  */ { Ch, WCh,  Vc, WVc,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  Cl, WCl,  No,  No},
    /* WCl */ {WCh, WCh, WVc, WVc,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No,  No, WCl, WCl,  No,  No},
    /* Lg  */ { Ch, WCh,  Vc, WVc,  I8, I16, I32, I64,  U8, U16, U32,  Sg,  Db,  Ex,  No,  No,  No,  No,  No,  No,  Lg,  No},
    /* Cu  */ { Ch, WCh,  Vc, WVc,  Cu,  Cu,  Cu,  Cu,  Cu,  Cu,  Cu,  Sg,  Db,  Ex,  No,  No,  No,  No,  No,  No,  No,  Cu},
};

// ---- Type families --------------------------------------------------------------

constexpr int32_t MsgCannotCast = 64722;  // "Cannot cast from '%s' to '%s'"

// These family tests compare ordinals and hold only while the members of a family stay adjacent in
// the enum. The CLOB types lie outside the text range, so code that wants them as text must ask
// for them separately.
bool IsTextType(TQRDBaseFieldType t) { return t >= bftChar && t <= bftWideVarchar; }
bool IsWideTextType(TQRDBaseFieldType t) { return t == bftWideChar || t == bftWideVarchar; }
bool IsIntegerType(TQRDBaseFieldType t) { return t >= bftSignedInt8 && t <= bftUnsignedInt32; }
bool IsFloatType(TQRDBaseFieldType t) { return t >= bftSingle && t <= bftExtended; }
bool IsDateType(TQRDBaseFieldType t) { return t >= bftDate && t <= bftDateTime; }

[[noreturn]] void RaiseCastError(int32_t code, TQRDBaseFieldType from, TQRDBaseFieldType to) {
    RaiseQRDError(code, MsgCannotCast, {BaseFieldTypeToSQLName(from), BaseFieldTypeToSQLName(to)});
}

// Thrown inside a conversion, this does not reach the caller as it is: ConvertBuffer catches it
// and raises cast error 30051 instead.
[[noreturn]] void RangeError() { throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError); }

// ---- The converted value ----------------------------------------------------------

// The target's bytes before they go into engine memory. Text is kept without its
// zero; Empty marks a result that has no value (empty text or no bytes).
struct TTargetValue {
    // The target type decides which member is filled: Ansi for char and varchar, Wide for their
    // wide forms, Bytes for the rest. IsEmpty and ToEngineBuffer choose by the same rule, so a
    // value put in the wrong member would count as empty.
    std::string Ansi;
    std::u16string Wide;
    std::vector<uint8_t> Bytes;
};

// Zero-filled to the full size at once, so a fixed-size result is never taken for an empty one,
// even when its value is 0.
TTargetValue FixedBytes(int32_t size) {
    TTargetValue v;
    v.Bytes.assign(static_cast<std::size_t>(size), 0);
    return v;
}

// Text for a text target.
TTargetValue TextTarget(std::string ansi, TQRDBaseFieldType to) {
    TTargetValue v;
    // The target's width, not the source's, decides the member; the code page is used only when
    // the two differ.
    if (IsWideTextType(to))
        v.Wide = platform::AnsiToWide(ansi);
    else
        v.Ansi = std::move(ansi);
    return v;
}

TTargetValue TextTarget(std::u16string wide, TQRDBaseFieldType to) {
    TTargetValue v;
    if (IsWideTextType(to))
        v.Wide = std::move(wide);
    else
        v.Ansi = platform::WideToAnsi(wide);
    return v;
}

// Writes the low byte first whatever the host's byte order, so 0x0041 becomes 41 00.
void AppendWide(std::vector<uint8_t>& bytes, std::u16string_view text) {
    for (const char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
}

// Text and its zero as the bytes of a BLOB-type target.
TTargetValue AnsiBlob(std::string_view text) {
    TTargetValue v;
    // Empty text gets no terminator either. A lone zero byte would make Bytes non-empty and hide
    // the missing value from IsEmpty.
    if (!text.empty()) {
        v.Bytes.assign(text.begin(), text.end());
        v.Bytes.push_back(0);
    }
    return v;
}

TTargetValue WideBlob(std::u16string_view text) {
    TTargetValue v;
    if (!text.empty()) {
        AppendWide(v.Bytes, text);
        // The terminator is one whole UTF-16 unit, hence two zero bytes.
        v.Bytes.push_back(0);
        v.Bytes.push_back(0);
    }
    return v;
}

// The value arrives as a signed 64-bit number, so unsigned targets need a lower bound too: 200
// fits unsigned 8-bit but not signed 8-bit, and -1 fits no unsigned type.
bool FitsInteger(int64_t value, TQRDBaseFieldType to) {
    switch (to) {
        case bftSignedInt8: return value >= INT8_MIN && value <= INT8_MAX;
        case bftSignedInt16: return value >= INT16_MIN && value <= INT16_MAX;
        case bftSignedInt32: return value >= INT32_MIN && value <= INT32_MAX;
        case bftSignedInt64: return true;
        case bftUnsignedInt8: return value >= 0 && value <= UINT8_MAX;
        case bftUnsignedInt16: return value >= 0 && value <= UINT16_MAX;
        case bftUnsignedInt32: return value >= 0 && value <= UINT32_MAX;
        default: return false;
    }
}

// The low bits of the value in the integer target's width.
TTargetValue IntegerBits(int64_t value, TQRDBaseFieldType to) {
    // No range check is made here; callers either use CheckedInteger or pass a value that fits
    // every width. Bytes go out lowest first, so -2 for a 16-bit target is FE FF.
    const int32_t size = GetBaseFieldTypeSize(to, 0);
    TTargetValue v = FixedBytes(size);
    const auto bits = static_cast<uint64_t>(value);
    for (int32_t i = 0; i < size; ++i)
        v.Bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
    return v;
}

// An integer that must fit the target.
TTargetValue CheckedInteger(int64_t value, TQRDBaseFieldType to) {
    if (!FitsInteger(value, to))
        RangeError();
    return IntegerBits(value, to);
}

// A floating value rounded to the target's precision; a finite value that does not
// fit raises the floating overflow.
TTargetValue FloatValue(long double value, TQRDBaseFieldType to) {
    // Remembered before narrowing, because an infinite source may stay infinite while a finite one
    // must not turn into infinity. For example, 1e39 is finite but beyond the single range, so it
    // raises.
    const bool finite = std::isfinite(value);
    switch (to) {
        case bftSingle: {
            const auto f = static_cast<float>(value);
            if (finite && std::isinf(f))
                throw platform::EArithmeticError(platform::ArithmeticErrorKind::FloatingOverflow);
            TTargetValue v = FixedBytes(4);
            WriteSingleLE(v.Bytes.data(), f);
            return v;
        }
        case bftDouble:
        // Currency is stored as a double, in the same eight bytes. Nothing is rounded to four
        // decimals here; a caller that needs that, such as DateNumber, does it beforehand.
        case bftCurrency: {
            const auto d = static_cast<double>(value);
            if (finite && std::isinf(d))
                throw platform::EArithmeticError(platform::ArithmeticErrorKind::FloatingOverflow);
            TTargetValue v = FixedBytes(8);
            WriteDoubleLE(v.Bytes.data(), d);
            return v;
        }
        default: {
            TTargetValue v = FixedBytes(QRDExtendedSize);
            WriteExtendedLE(v.Bytes.data(), value);
            return v;
        }
    }
}

TTargetValue DateValue(int32_t date) {
    TTargetValue v = FixedBytes(4);
    WriteUInt32LE(v.Bytes.data(), static_cast<uint32_t>(date));
    return v;
}

// A time has the same layout as a date, a 32-bit little-endian number, so the bytes are built the
// same way.
TTargetValue TimeValue(int32_t time) { return DateValue(time); }

// Either part may be its marker, QRDNoDate or QRDNoTime; both are written as they come.
TTargetValue DateTimeValue(int32_t date, int32_t time) {
    TTargetValue v = FixedBytes(8);
    WriteQRDDateTimeLE(v.Bytes.data(), TQRDDateTime{date, time});
    return v;
}

// Keeps the 16 bits exactly as given, which lets a logical-to-logical conversion preserve any
// non-zero pattern.
TTargetValue LogicalValue(uint16_t raw) {
    TTargetValue v = FixedBytes(2);
    WriteUInt16LE(v.Bytes.data(), raw);
    return v;
}

// The zero is typed as uint16_t so that the whole expression keeps that type and picks the raw
// overload. A plain 0 would make it an int, and the call would be ambiguous between the two
// overloads.
TTargetValue LogicalValue(bool value) { return LogicalValue(value ? QRDLogicalTrue : uint16_t{0}); }

int32_t CheckedInt32(int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX)
        RangeError();
    return static_cast<int32_t>(value);
}

// Ties go to the even neighbour.
long double RoundHalfEven(long double x) {
    // std::round sends ties away from zero, so an odd result of a tie is moved one step back: 2.5
    // gives 3 and then 2, 3.5 gives 4 and stays, -2.5 gives -3 and then -2.
    const long double r = std::round(x);
    if (std::fabs(x - std::trunc(x)) == 0.5L && std::fmod(r, 2.0L) != 0)
        return r - std::copysign(1.0L, x);
    return r;
}

// A whole number in the 64-bit range (NaN and anything outside raise the range error).
int64_t WholeToInt64(long double whole) {
    // The range is tested as a negated condition because NaN fails every comparison and so ends in
    // the error. The upper bound is exclusive: 2^63 is one more than the largest signed 64-bit
    // value.
    if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L))
        RangeError();
    return static_cast<int64_t>(whole);
}

int32_t WholeToInt32(long double whole) {
    const int64_t value = WholeToInt64(whole);
    if (value < INT32_MIN || value > INT32_MAX)
        RangeError();
    return static_cast<int32_t>(value);
}

// ---- From text ------------------------------------------------------------------

// Source text in either width; the other width is made through the code page.
struct TSourceText {
    // Tells which of the two strings was filled by ReadSourceText; the other stays empty and must
    // not be read directly.
    bool IsWide = false;
    std::string Ansi;
    std::u16string Wide;

    std::string AsAnsi() const { return IsWide ? platform::WideToAnsi(Wide) : Ansi; }
    std::u16string AsWide() const { return IsWide ? Wide : platform::AnsiToWide(Ansi); }
    bool Empty() const { return IsWide ? Wide.empty() : Ansi.empty(); }
};

// Parsed in the width it came in, so number text does not pass through the code page.
int64_t ParseInt64(const TSourceText& text) {
    return text.IsWide ? platform::TextToInt64(text.Wide) : platform::TextToInt64(text.Ansi);
}

TTargetValue FromText(const TSourceText& text, TQRDBaseFieldType to) {
    switch (to) {
        case bftChar:
        case bftVarchar:
            // Empty text is not refused at this point. It passes through as an empty result, which
            // ConvertBuffer rejects afterwards.
            return TextTarget(text.AsAnsi(), to);
        case bftWideChar:
        case bftWideVarchar:
            return TextTarget(text.AsWide(), to);
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftSignedInt64:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32:
            // Parsed as a 64-bit number first and then checked against the target, so "300" for an
            // unsigned 8-bit target raises instead of wrapping to 44.
            return CheckedInteger(ParseInt64(text), to);
        case bftSingle:
        case bftDouble:
        case bftExtended:
            return FloatValue(text.IsWide ? platform::TextToExtended(text.Wide) : platform::TextToExtended(text.Ansi),
                              to);
        case bftDate:
            return DateValue(DateTimeToQRDDate(platform::StrToDate(text.AsWide())));
        case bftTime:
            return TimeValue(DateTimeToQRDTime(platform::StrToTime(text.AsWide())));
        case bftDateTime: {
            const TQRDDateTime value = DateTimeToQRDDateTime(platform::StrToDateTime(text.AsWide()));
            return DateTimeValue(value.Date, value.Time);
        }
        case bftBlob:
            // A plain BLOB keeps the width of the source text, while the two CLOB targets below
            // force their own width. All three append a terminator to non-empty text.
            return text.IsWide ? WideBlob(text.Wide) : AnsiBlob(text.Ansi);
        case bftClob:
            return AnsiBlob(text.AsAnsi());
        case bftWideClob:
            return WideBlob(text.AsWide());
        case bftLogical: {
            const std::u16string upper = platform::UpperCaseWide(text.AsWide());
            // Only "1" and "true" in any case are true. All other text, such as "yes", "2" or an
            // empty string, gives false and no error, so a logical target never fails on its text.
            return LogicalValue(upper == u"1" || upper == u"TRUE");
        }
        case bftCurrency: {
            const double amount =
                text.IsWide ? platform::TextToCurrency(text.Wide) : platform::TextToCurrency(text.Ansi);
            return FloatValue(amount, to);
        }
        default:
            RangeError();  // not reached: the pair was checked
    }
}

// ---- From BLOB types to BLOB types ------------------------------------------------

TTargetValue BlobToBlob(const uint8_t* data, int32_t size, TQRDBaseFieldType from, TQRDBaseFieldType to) {
    // Works on the full data size: zero bytes inside the data are kept and no terminator is added,
    // unlike the route through ReadSourceText. No bytes in means no bytes out, which ConvertBuffer
    // reports as an empty result.
    TTargetValue v;
    if (from == bftClob && to == bftWideClob) {
        AppendWide(v.Bytes, platform::AnsiToWide(std::string_view(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::size_t>(size))));
    } else if (from == bftWideClob && to == bftClob) {
        // Halving the size drops an odd last byte, so 5 bytes give 2 code units and the loop stays
        // within the data.
        std::u16string wide(static_cast<std::size_t>(size / 2), u'\0');
        for (std::size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<char16_t>(ReadUInt16LE(data + 2 * i));
        const std::string ansi = platform::WideToAnsi(wide);
        v.Bytes.assign(ansi.begin(), ansi.end());
    } else if (size > 0) {
        v.Bytes.assign(data, data + size);
    }
    return v;
}

// ---- From integers and floating types ----------------------------------------------

TTargetValue FromInteger(int64_t value, TQRDBaseFieldType to) {
    if (IsTextType(to))
        return TextTarget(platform::IntToText(value), to);
    // Narrowing is checked, not wrapped: 70,000 for a 16-bit target raises the range error.
    if (IsIntegerType(to))
        return CheckedInteger(value, to);
    if (IsFloatType(to) || to == bftCurrency)
        return FloatValue(static_cast<long double>(value), to);
    switch (to) {
        // For date and time targets the integer is the stored number itself, a day number or a
        // count of milliseconds, and only its 32-bit range is checked. A datetime takes it as the
        // date and leaves the time marked as absent.
        case bftDate: return DateValue(CheckedInt32(value));
        case bftTime: return TimeValue(CheckedInt32(value));
        case bftDateTime: return DateTimeValue(CheckedInt32(value), QRDNoTime);
        case bftLogical: return LogicalValue(value != 0);
        default: RangeError();
    }
}

std::string FloatText(long double value, TQRDBaseFieldType from) {
    if (from == bftExtended)
        return platform::ExtendedToText(value);
    return platform::FloatToText(static_cast<double>(value));  // a single is widened first
}

// The time of day in milliseconds from a count of milliseconds (or a fraction of a
// day times 86,400,000): truncated for single and extended, rounded for double.
long double WholeMilliseconds(long double value, TQRDBaseFieldType from) {
    // From a double, 1501.5 becomes 1502 and 1500.5 becomes 1500, since ties go to the even
    // neighbour; from a single or an extended, 1501.5 becomes 1501.
    return from == bftDouble ? RoundHalfEven(value) : std::trunc(value);
}

TTargetValue FromFloat(long double value, TQRDBaseFieldType from, TQRDBaseFieldType to) {
    if (IsTextType(to))
        return TextTarget(FloatText(value, from), to);
    // The fraction is cut off before the range check, so 255.9 still fits an unsigned 8-bit target
    // as 255 and -0.5 becomes 0.
    if (IsIntegerType(to))
        return CheckedInteger(WholeToInt64(std::trunc(value)), to);
    if (IsFloatType(to) || to == bftCurrency)
        return FloatValue(value, to);
    switch (to) {
        case bftDate:
            return DateValue(WholeToInt32(std::trunc(value)));
        case bftTime: {
            // Here the number is a count of milliseconds, not a fraction of a day. Whole days are
            // dropped by the remainder, so 86,400,500 gives 500; a negative count keeps its sign.
            // The remainder is also what makes the cast to 32 bits fit.
            const int64_t ms = WholeToInt64(WholeMilliseconds(value, from));
            return TimeValue(static_cast<int32_t>(ms % QRDMSecsPerDay));
        }
        case bftDateTime: {
            // The whole part is the date and the fraction the time: 2.75 gives date 2 and
            // 64,800,000 ms. Both parts keep the sign, so -1.25 gives date -1 and -21,600,000 ms.
            const long double whole = std::trunc(value);
            // Kept in 64 bits until the end, so that a carry past the 32-bit limit is caught by
            // CheckedInt32 instead of overflowing.
            int64_t date = WholeToInt64(whole);
            int32_t time = WholeToInt32(WholeMilliseconds((value - whole) * QRDMSecsPerDay, from));
            // A double just below a whole day gets here: 2.9999999999 has a fraction worth
            // 86,399,999.99 ms, which rounds to 86,400,000. Left alone, that would be a time
            // outside the day; the carry makes it date 3, time 0.
            if (time == QRDMSecsPerDay || time == -QRDMSecsPerDay) {
                // Rounded to a whole day: the next (or previous) midnight.
                date += time > 0 ? 1 : -1;
                time = 0;
            }
            return DateTimeValue(CheckedInt32(date), time);
        }
        case bftLogical:
            // NaN is unequal to 0 and therefore counts as true.
            return LogicalValue(value != 0);
        default:
            RangeError();
    }
}

// ---- From dates and times -----------------------------------------------------------

// The value as a number of days: (date or 0) + (time / 86,400,000 or 0).
long double DateTimeSum(const TQRDDateTime& value) {
    // An absent part adds nothing, so date 10 with time 43,200,000 gives 10.5, the same time
    // without a date gives 0.5, and a value with neither part gives 0.
    long double sum = value.Date == QRDNoDate ? 0 : value.Date;
    if (value.Time != QRDNoTime)
        sum += static_cast<long double>(value.Time) / QRDMSecsPerDay;
    return sum;
}

// A number for a floating or currency target; currency keeps four decimals.
TTargetValue DateNumber(long double value, TQRDBaseFieldType to) {
    // Scaled, rounded to a whole number and scaled back: date 10 with time 20,000,000 is
    // 10.23148..., which becomes 10.2315.
    if (to == bftCurrency)
        value = RoundHalfEven(value * 10000) / 10000;
    return FloatValue(value, to);
}

TTargetValue FromDateTimeFamily(const TQRDDateTime& value, TQRDBaseFieldType from, TQRDBaseFieldType to) {
    const bool hasDate = value.Date != QRDNoDate;
    const bool hasTime = value.Time != QRDNoTime;
    // The one number that stands for the value where a single number is taken.
    const int32_t number = from == bftTime ? value.Time : value.Date;
    if (IsTextType(to)) {
        // Stays empty when the source holds no date or time at all; ConvertBuffer then raises
        // 30052 rather than returning empty text.
        std::string text;
        if (from == bftDate && hasDate)
            text = platform::DateToAnsiStr(QRDDateToDateTime(value.Date));
        else if (from == bftTime && hasTime)
            text = platform::TimeToAnsiStr(QRDTimeToDateTime(value.Time));
        else if (from == bftDateTime && (hasDate || hasTime))
            text = platform::DateTimeToAnsiStr(QRDDateTimeToDateTime(value));
        return TextTarget(std::move(text), to);
    }
    if (IsIntegerType(to))
        return CheckedInteger(number, to);
    if (IsFloatType(to) || to == bftCurrency) {
        // Only a datetime is combined into days. A plain time hands over its milliseconds, so
        // 43,200,000 stays 43,200,000 here, while a datetime with that time and no date becomes
        // 0.5.
        if (from == bftDateTime)
            return DateNumber(DateTimeSum(value), to);
        return FloatValue(number, to);
    }
    switch (to) {
        case bftDate:
            return DateValue(number);
        case bftTime:
            return TimeValue(from == bftDate ? value.Date % QRDMSecsPerDay : value.Time);
        case bftDateTime:
            // The part that the source lacks is set to its marker and not to 0, so that a later
            // conversion can still tell an absent time from midnight.
            if (from == bftDate)
                return DateTimeValue(value.Date, QRDNoTime);
            if (from == bftTime)
                return DateTimeValue(QRDNoDate, value.Time);
            return DateTimeValue(value.Date, value.Time);
        // Logical here means that a value is present, not that it is non-zero: midnight is true
        // because its time is set. One present part is enough for a datetime.
        case bftLogical:
            if (from == bftDate)
                return LogicalValue(hasDate);
            if (from == bftTime)
                return LogicalValue(hasTime);
            return LogicalValue(hasDate || hasTime);
        default:
            RangeError();
    }
}

// ---- From logical and currency ------------------------------------------------------

TTargetValue FromLogical(uint16_t raw, TQRDBaseFieldType to) {
    const bool value = raw != 0;
    if (IsTextType(to))
        return TextTarget(std::string(value ? "True" : "False"), to);
    // Needs no range check, because 0 and 1 fit every integer type.
    if (IsIntegerType(to))
        return IntegerBits(value ? 1 : 0, to);
    if (IsFloatType(to))
        return FloatValue(value ? 1.0L : 0.0L, to);
    // Only a logical target is left, since IsConvertiblePair lets a logical become text, a number
    // or a logical. The raw bits are passed on, not the normalised value.
    return LogicalValue(raw);
}

TTargetValue FromCurrency(double amount, TQRDBaseFieldType to) {
    if (IsTextType(to))
        return TextTarget(platform::CurrencyToText(amount), to);
    if (to == bftLogical)
        return LogicalValue(amount != 0);
    // Treated as a double from here on, so an integer target cuts the decimals: 12.99 gives 12.
    // Date targets do not arrive, because IsConvertiblePair refuses them for currency.
    return FromFloat(amount, bftDouble, to);
}

// ---- Reading the source -------------------------------------------------------------

const uint8_t* NeedBytes(const void* buffer, int32_t dataSize, int32_t size) {
    // A buffer longer than the type is accepted and only its first bytes are read; a missing or
    // short one is an error, so the fixed-size readers never read past the data.
    if (buffer == nullptr || dataSize < size)
        RangeError();
    return static_cast<const uint8_t*>(buffer);
}

// ANSI text up to the first zero byte within the data.
std::string ReadAnsiText(const void* buffer, int32_t dataSize) {
    if (buffer == nullptr || dataSize <= 0)
        return {};
    const auto* bytes = static_cast<const char*>(buffer);
    // The search is limited to the data size, so the terminator is optional: without one, all of
    // the data is the text.
    const auto* end = static_cast<const char*>(std::memchr(bytes, 0, static_cast<std::size_t>(dataSize)));
    return std::string(bytes, end != nullptr ? end : bytes + dataSize);
}

// UTF-16LE text up to the first zero code unit within the data.
std::u16string ReadWideText(const void* buffer, int32_t dataSize) {
    std::u16string text;
    if (buffer == nullptr || dataSize <= 0)
        return text;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Needs two whole bytes for each unit, so an odd last byte is ignored: 5 bytes hold at most 2
    // units.
    for (int32_t i = 0; i + 1 < dataSize; i += 2) {
        const char16_t c = static_cast<char16_t>(ReadUInt16LE(bytes + i));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

int64_t ReadInteger(const void* buffer, int32_t dataSize, TQRDBaseFieldType from) {
    const uint8_t* p = NeedBytes(buffer, dataSize, GetBaseFieldTypeSize(from, 0));
    switch (from) {
        // Each signed width is cast to its own type before it widens to 64 bits, which extends the
        // sign: the byte FF is -1 as signed 8-bit and 255 as unsigned.
        case bftSignedInt8: return static_cast<int8_t>(p[0]);
        case bftSignedInt16: return static_cast<int16_t>(ReadUInt16LE(p));
        case bftSignedInt32: return static_cast<int32_t>(ReadUInt32LE(p));
        case bftSignedInt64: return static_cast<int64_t>(ReadUInt64LE(p));
        case bftUnsignedInt8: return p[0];
        case bftUnsignedInt16: return ReadUInt16LE(p);
        default: return ReadUInt32LE(p);
    }
}

long double ReadFloat(const void* buffer, int32_t dataSize, TQRDBaseFieldType from) {
    const uint8_t* p = NeedBytes(buffer, dataSize, GetBaseFieldTypeSize(from, 0));
    switch (from) {
        case bftSingle: return ReadSingleLE(p);
        case bftDouble: return ReadDoubleLE(p);
        default: return ReadExtendedLE(p);
    }
}

TQRDDateTime ReadDateTimeFamily(const void* buffer, int32_t dataSize, TQRDBaseFieldType from) {
    const uint8_t* p = NeedBytes(buffer, dataSize, GetBaseFieldTypeSize(from, 0));
    if (from == bftDateTime)
        return ReadQRDDateTimeLE(p);
    const auto value = static_cast<int32_t>(ReadUInt32LE(p));
    // The half that the source type does not have is set to its marker, which FromDateTimeFamily
    // tests to see what is present.
    return from == bftDate ? TQRDDateTime{value, QRDNoTime} : TQRDDateTime{QRDNoDate, value};
}

TSourceText ReadSourceText(const void* buffer, int32_t dataSize, TQRDBaseFieldType from) {
    TSourceText text;
    // A plain BLOB is not listed as wide, so its bytes are read as ANSI text and end at the first
    // zero byte.
    text.IsWide = from == bftWideChar || from == bftWideVarchar || from == bftWideClob;
    if (text.IsWide)
        text.Wide = ReadWideText(buffer, dataSize);
    else
        text.Ansi = ReadAnsiText(buffer, dataSize);
    return text;
}

// Expects a pair that IsConvertiblePair has accepted. The From functions lean on this too: targets
// they do not handle end in a range error or, for logical, in the final return.
TTargetValue Convert(const void* buffer, int32_t dataSize, TQRDBaseFieldType from, TQRDBaseFieldType to) {
    // Has to come before the text branch, which also accepts BLOB types: taken that way, binary
    // data would be cut at its first zero.
    if (IsBLOBFieldType(from) && IsBLOBFieldType(to)) {
        if (dataSize > 0 && buffer == nullptr)
            RangeError();
        return BlobToBlob(static_cast<const uint8_t*>(buffer), dataSize, from, to);
    }
    if (IsTextType(from) || IsBLOBFieldType(from))
        return FromText(ReadSourceText(buffer, dataSize, from), to);
    if (IsIntegerType(from))
        return FromInteger(ReadInteger(buffer, dataSize, from), to);
    if (IsFloatType(from))
        return FromFloat(ReadFloat(buffer, dataSize, from), from, to);
    if (IsDateType(from))
        return FromDateTimeFamily(ReadDateTimeFamily(buffer, dataSize, from), from, to);
    if (from == bftLogical)
        return FromLogical(ReadUInt16LE(NeedBytes(buffer, dataSize, 2)), to);
    // Currency is the one source type left for an accepted pair, so it is read without a test.
    return FromCurrency(ReadDoubleLE(NeedBytes(buffer, dataSize, 8)), to);
}

// In practice only text and BLOB-type targets can be empty, as fixed-size results are created at
// their full size.
bool IsEmpty(const TTargetValue& value, TQRDBaseFieldType to) {
    if (to == bftChar || to == bftVarchar)
        return value.Ansi.empty();
    if (IsWideTextType(to))
        return value.Wide.empty();
    return value.Bytes.empty();
}

// Moves the converted value into a new engine buffer.
void* ToEngineBuffer(const TTargetValue& value, TQRDBaseFieldType to, int32_t& newSize) {
    void* buffer = nullptr;
    if (to == bftChar || to == bftVarchar) {
        CopyValueToNewBuffer(to, std::string_view(value.Ansi), buffer, newSize);
    } else if (IsWideTextType(to)) {
        CopyValueToNewBuffer(to, std::u16string_view(value.Wide), buffer, newSize);
    } else if (IsBLOBFieldType(to)) {
        // Sizes are not known from the type for BLOB targets, so the buffer is allocated here with
        // the exact byte count. ConvertBuffer has already refused empty values, so the count is
        // above zero.
        const auto size = static_cast<int32_t>(value.Bytes.size());
        buffer = MemoryManager().GetMem(size);
        std::memcpy(buffer, value.Bytes.data(), value.Bytes.size());
        newSize = size;
    } else {
        CopyValueToNewBuffer(to, static_cast<const void*>(value.Bytes.data()), buffer, newSize);
    }
    return buffer;
}

}  // namespace

// ---- Promotion --------------------------------------------------------------------

TQRDBaseFieldType GetCompatibleBaseFieldType(TQRDBaseFieldType Type1, TQRDBaseFieldType Type2) {
    // Ordinals outside the table must be turned away before the subtraction below, which would
    // otherwise index beyond the array.
    if (Type1 < PromotionFirst || Type1 > PromotionLast || Type2 < PromotionFirst || Type2 > PromotionLast)
        return bftUnknown;
    return PromotionTable[Type1 - PromotionFirst][Type2 - PromotionFirst];
}

TQRDAdvancedFieldType GetCompatibleAdvancedFieldType(TQRDAdvancedFieldType Type1, TQRDAdvancedFieldType Type2) {
    const TQRDBaseFieldType base1 = AdvancedToBaseFieldType(Type1);
    const TQRDBaseFieldType base2 = AdvancedToBaseFieldType(Type2);
    const TQRDBaseFieldType common = GetCompatibleBaseFieldType(base1, base2);
    if (common == bftUnknown)
        return BaseToAdvancedFieldType(bftUnknown);
    // An argument's own advanced type is preferred to the one mapped from the base type, and Type1
    // wins when both share the base. Signed 16-bit with signed 32-bit returns Type2; signed 32-bit
    // with unsigned 32-bit matches neither, as the common base is signed 64-bit, so the mapped
    // type is returned.
    if (common == base1)
        return Type1;
    if (common == base2)
        return Type2;
    return BaseToAdvancedFieldType(common);
}

// True only for two string types that are both wide or both not wide; a type that is no string
// makes it false.
bool IsSameStringWidth(TQRDBaseFieldType Type1, TQRDBaseFieldType Type2) {
    const bool wide1 = IsWideStringFieldType(Type1);
    const bool wide2 = IsWideStringFieldType(Type2);
    if (wide1 && wide2)
        return true;
    return IsStringFieldType(Type1) && IsStringFieldType(Type2) && !wide1 && !wide2;
}

// ---- Conversion -------------------------------------------------------------------

bool IsConvertiblePair(TQRDBaseFieldType FromType, TQRDBaseFieldType ToType) {
    const bool toText = IsTextType(ToType);
    const bool toNumber = IsIntegerType(ToType) || IsFloatType(ToType);
    if (IsTextType(FromType) || IsBLOBFieldType(FromType))
        return ToType >= bftChar && ToType <= bftCurrency;
    if (IsIntegerType(FromType) || IsFloatType(FromType) || IsDateType(FromType))
        return toText || toNumber || IsDateType(ToType) || ToType == bftLogical || ToType == bftCurrency;
    if (FromType == bftLogical)
        return toText || toNumber || ToType == bftLogical;
    if (FromType == bftCurrency)
        return toText || toNumber || ToType == bftLogical || ToType == bftCurrency;
    return false;
}

void* ConvertBuffer(const void* Buffer, int32_t DataSize, TQRDBaseFieldType FromType, TQRDBaseFieldType ToType,
                    int32_t& NewSize) {
    if (!IsConvertiblePair(FromType, ToType))
        RaiseCastError(30052, FromType, ToType);
    TTargetValue value;
    // Every exception, from unreadable text to a range error, is replaced by 30051 with the two
    // type names; the original cause is not passed on.
    try {
        value = Convert(Buffer, DataSize, FromType, ToType);
    } catch (...) {
        RaiseCastError(30051, FromType, ToType);
    }
    // Tested outside the try blocks, so that this 30052 is not caught and turned into 30051.
    if (IsEmpty(value, ToType))
        RaiseCastError(30052, FromType, ToType);
    void* result = nullptr;
    int32_t size = 0;
    try {
        result = ToEngineBuffer(value, ToType, size);
    } catch (...) {
        RaiseCastError(30051, FromType, ToType);
    }
    // Assigned only after everything has succeeded, so the caller's variable is unchanged when an
    // error is raised.
    NewSize = size;
    // The buffer is handed to the caller and nothing here keeps or frees it.
    return result;
}

// Same checks and errors as ConvertBuffer, but the length of the result is dropped, so a caller
// that needs it, as for BLOB data, must use ConvertBuffer.
void* CastBuffer(const void* Buffer, int32_t DataSize, TQRDBaseFieldType FromType, TQRDBaseFieldType ToType) {
    int32_t size = 0;
    return ConvertBuffer(Buffer, DataSize, FromType, ToType, size);
}

}  // namespace qrd
