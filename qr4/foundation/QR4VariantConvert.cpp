// Promotion of storage types and conversion of value buffers between them.

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/text/CodePage.h"
#include "platform/text/DateTime.h"
#include "platform/text/NumberText.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Variant.h"
#include "qr4/foundation/QR4VariantInternal.h"

namespace qr4 {

using namespace variant_detail;

namespace {

// Rows Type1 = bftChar..bftCurrency, columns Type2 likewise; the ordinals of the result.
// Currency with an integer is currency in both orders, so no amount loses its fraction.
constexpr uint8_t PromotionTable[22][22] = {
    { 1,  2,  3,  4,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1, 15, 16, 17,  0,  1,  2,  1,  1},  // 1 bftChar
    { 2,  2,  2,  4,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2, 15, 16, 17,  0,  1,  2,  2,  2},  // 2 bftWideChar
    { 3,  2,  3,  4,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3, 15, 16, 17,  0,  1,  2,  3,  3},  // 3 bftVarchar
    { 4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4, 15, 16, 17,  0,  1,  2,  4,  4},  // 4 bftWideVarchar
    { 1,  2,  3,  4,  5,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  5, 22},  // 5 bftSignedInt8
    { 1,  2,  3,  4,  6,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  6, 22},  // 6 bftSignedInt16
    { 1,  2,  3,  4,  7,  7,  7,  8,  7,  7,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  7, 22},  // 7 bftSignedInt32
    { 1,  2,  3,  4,  8,  8,  8,  8,  8,  8,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  8, 22},  // 8 bftSignedInt64
    { 1,  2,  3,  4,  6,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  9, 22},  // 9 bftUnsignedInt8
    { 1,  2,  3,  4,  7,  7,  7,  8, 10, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 10, 22},  // 10 bftUnsignedInt16
    { 1,  2,  3,  4,  8,  8,  8,  8, 11, 11, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 11, 22},  // 11 bftUnsignedInt32
    { 1,  2,  3,  4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17,  0,  0,  0, 12, 22},  // 12 bftSingle
    { 1,  2,  3,  4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17,  0,  0,  0, 13, 22},  // 13 bftDouble
    { 1,  2,  3,  4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17,  0,  0,  0, 14, 22},  // 14 bftExtended
    {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 15,  0,  0,  0,  0,  0},  // 15 bftDate
    {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 16,  0,  0,  0,  0,  0},  // 16 bftTime
    {17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 15, 16, 17,  0,  0,  0,  0,  0},  // 17 bftDateTime
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},  // 18 bftBlob
    { 1,  2,  3,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 19, 20,  0,  0},  // 19 bftClob
    { 2,  2,  4,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 20, 20,  0,  0},  // 20 bftWideClob
    { 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,  0,  0,  0,  0,  0,  0, 21,  0},  // 21 bftLogical
    { 1,  2,  3,  4, 22, 22, 22, 22, 22, 22, 22, 12, 13, 14,  0,  0,  0,  0,  0,  0,  0, 22},  // 22 bftCurrency
};

}  // namespace

// Type1 picks the row and Type2 the column, both shifted by one because the ordinals start at 1
// and the table at 0. Signed int8 (5) with unsigned int8 (9) reads 6, signed int16, which holds
// both ranges. The table is not symmetric, so argument order matters: signed int16 with unsigned
// int16 gives 10, the reverse gives 7.
TQR4BaseFieldType GetCompatibleBaseFieldType(TQR4BaseFieldType Type1, TQR4BaseFieldType Type2) {
    // This range check must come before the lookup, since an ordinal outside bftChar..bftCurrency
    // would index past the 22 by 22 table.
    if (Type1 < bftChar || Type1 > bftCurrency || Type2 < bftChar || Type2 > bftCurrency) return bftUnknown;
    return static_cast<TQR4BaseFieldType>(PromotionTable[Type1 - 1][Type2 - 1]);
}

// The promotion is decided on base types, then mapped back. An argument whose base type already is
// the result is returned as it came, so its advanced type is kept instead of being replaced by the
// general one for that base. When both qualify, Type1 wins.
TQR4AdvancedFieldType GetCompatibleAdvancedFieldType(TQR4AdvancedFieldType Type1, TQR4AdvancedFieldType Type2) {
    const TQR4BaseFieldType base1 = AdvancedToBaseFieldType(Type1);
    const TQR4BaseFieldType base2 = AdvancedToBaseFieldType(Type2);
    const TQR4BaseFieldType result = GetCompatibleBaseFieldType(base1, base2);
    if (result == base1) return Type1;
    if (result == base2) return Type2;
    return BaseToAdvancedFieldType(result);
}

// Two non-string types give false, even though neither of them is wide; the width is compared only
// once both are known to be strings.
bool IsSameStringWidth(TQR4BaseFieldType Type1, TQR4BaseFieldType Type2) {
    if (!IsStringFieldType(Type1) || !IsStringFieldType(Type2)) return false;
    return IsWideStringFieldType(Type1) == IsWideStringFieldType(Type2);
}

// ---- Conversion -------------------------------------------------------------------------

namespace {

// Groups the storage types that convert alike, so the SourceAs functions switch on a few kinds
// instead of on each type. None marks a type that ReadSource does not read, and ComputeTarget then
// produces nothing.
enum class SourceKind { Text, Integer, Floating, Date, Time, DateTime, Logical, Currency, None };

// The source value read by its type.
struct SourceValue {
    // Kind tells which of the fields below were filled; the others keep their defaults and carry
    // no meaning.
    SourceKind Kind = SourceKind::None;
    // The exact storage type is kept beside Kind because single, double and extended share one
    // kind but differ in text formatting and in the rounding of milliseconds.
    TQR4BaseFieldType Type = bftUnknown;
    // For text, tells which string holds the value: WideText when true, Ansi when false. The other
    // one stays empty.
    bool Wide = false;
    std::string Ansi;
    std::u16string WideText;
    // 64 signed bits hold the full range of the integer types read here, the widest unsigned one
    // being 32 bits.
    int64_t Integer = 0;
    long double Floating = 0;
    int32_t Date = 0;
    int32_t Time = 0;
    uint16_t Logical = 0;
    double Currency = 0;
};

// The result: a text of one width, or the stored bytes of a fixed-size type.
struct TargetValue {
    // Form says which member below is valid. Nothing is the default, so a path through
    // ComputeTarget that returns early reports an uncovered pair without further work.
    enum { Nothing, AnsiText, WideText, Raw } Form = Nothing;
    std::string Ansi;
    std::u16string Wide;
    uint8_t Bytes[16] = {};
};

// Copies the value out of the buffer, so the result does not depend on the source memory
// afterwards. sourceSize bounds the text reads only; fixed-size types read their full width, which
// is why ConvertBuffer pads short buffers first.
SourceValue ReadSource(const void* source, TQR4BaseFieldType type, int32_t sourceSize) {
    SourceValue s;
    s.Type = type;
    switch (type) {
        case bftChar: case bftVarchar: case bftBlob: case bftClob:
            s.Kind = SourceKind::Text;
            // The text ends at the first zero byte or at sourceSize, whichever comes first; a
            // negative size relies on the terminator alone. This holds for a BLOB too, so its
            // bytes after a zero are not taken.
            s.Ansi = std::string(AnsiTextAt(source, sourceSize));
            break;
        case bftWideChar: case bftWideVarchar: case bftWideClob:
            s.Kind = SourceKind::Text;
            s.Wide = true;
            // Reads two bytes per character, low byte first, up to a zero character. An odd last
            // byte is ignored: a size of 5 yields at most two characters.
            s.WideText = WideTextAt(source, sourceSize);
            break;
        case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64:
        case bftUnsignedInt8: case bftUnsignedInt16: case bftUnsignedInt32:
            s.Kind = SourceKind::Integer;
            // Extends by signedness: the byte 0xFF becomes -1 for bftSignedInt8 and 255 for
            // bftUnsignedInt8.
            s.Integer = ReadInteger(source, type);
            break;
        case bftSingle:
            s.Kind = SourceKind::Floating;
            s.Floating = ReadSingle(source);
            break;
        case bftDouble:
            s.Kind = SourceKind::Floating;
            s.Floating = ReadDouble(source);
            break;
        case bftExtended:
            s.Kind = SourceKind::Floating;
            s.Floating = ReadExtended(source);
            break;
        case bftDate:
            s.Kind = SourceKind::Date;
            s.Date = static_cast<int32_t>(ReadSignedLE(source, 4));
            break;
        case bftTime:
            s.Kind = SourceKind::Time;
            s.Time = static_cast<int32_t>(ReadSignedLE(source, 4));
            break;
        case bftDateTime: {
            const TQR4DateTime dt = TQR4DateTime::ReadFrom(static_cast<const uint8_t*>(source));
            s.Kind = SourceKind::DateTime;
            s.Date = dt.Date;
            s.Time = dt.Time;
            break;
        }
        case bftLogical:
            s.Kind = SourceKind::Logical;
            s.Logical = static_cast<uint16_t>(ReadUnsignedLE(source, 2));
            break;
        case bftCurrency:
            s.Kind = SourceKind::Currency;
            s.Currency = ReadDouble(source);
            break;
        default:
            break;
    }
    return s;
}

// Gives the number, date and logical parsers one narrow form to work on, whatever the width of the
// source. Meaningful for the Text kind only.
std::string TextOfSourceAnsi(const SourceValue& s) { return s.Wide ? platform::WideToAnsi(s.WideText) : s.Ansi; }

// The value as text (ANSI); empty for the no-date and no-time values.
std::string SourceAsText(const SourceValue& s) {
    switch (s.Kind) {
        case SourceKind::Text: return TextOfSourceAnsi(s);
        case SourceKind::Integer: return platform::IntToText(s.Integer);
        case SourceKind::Floating:
            // Extended has its own formatter because the other one takes a double, and narrowing
            // to that could drop digits. Single and double fit a double exactly.
            return s.Type == bftExtended ? platform::ExtendedToText(s.Floating)
                                         : platform::FloatToText(static_cast<double>(s.Floating));
        case SourceKind::Date:
            return s.Date == QR4NoDate ? std::string() : platform::DateToAnsiStr(QR4DateToDateTime(s.Date));
        case SourceKind::Time:
            return s.Time == QR4NoTime ? std::string() : platform::TimeToAnsiStr(QR4TimeToDateTime(s.Time));
        case SourceKind::DateTime:
            // Only a value with both halves missing is empty text; with one half present it goes
            // on to the formatter.
            if (s.Date == QR4NoDate && s.Time == QR4NoTime) return {};
            return platform::DateTimeToAnsiStr(QR4DateTimeToDateTime(TQR4DateTime{s.Date, s.Time}));
        case SourceKind::Logical: return s.Logical != 0 ? "True" : "False";
        case SourceKind::Currency: return platform::CurrencyToText(s.Currency);
        case SourceKind::None: break;
    }
    return {};
}

// Drops the fraction toward zero, so 12.99 gives 12 and -1.9 gives -1.
int64_t TruncToInt64(long double x) {
    const long double t = std::trunc(x);
    // The test is written as a negation so that NaN, which fails every comparison, raises too. The
    // upper bound is exclusive because 2^63 itself does not fit an int64_t, while -2^63 does.
    if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) RaiseRangeError();
    return static_cast<int64_t>(t);
}

// Raises a range error instead of letting a day number or millisecond count wrap on narrowing.
int32_t CheckedInt32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) RaiseRangeError();
    return static_cast<int32_t>(v);
}

// The whole-number view of the source, for integer targets; false when not covered.
bool SourceAsInteger(const SourceValue& s, int64_t& v) {
    switch (s.Kind) {
        case SourceKind::Text: v = platform::TextToInt64(TextOfSourceAnsi(s)); return true;
        case SourceKind::Integer: v = s.Integer; return true;
        case SourceKind::Floating: v = TruncToInt64(s.Floating); return true;
        case SourceKind::Date: v = s.Date; return true;
        case SourceKind::Time: v = s.Time; return true;
        // Only the day number is taken; the time of day is dropped.
        case SourceKind::DateTime: v = s.Date; return true;
        // Any nonzero logical becomes 1, so a stored 0xFFFF does not turn into 65535.
        case SourceKind::Logical: v = s.Logical != 0 ? 1 : 0; return true;
        case SourceKind::Currency: v = TruncToInt64(s.Currency); return true;
        case SourceKind::None: break;
    }
    return false;
}

// The number view of the source, for floating and currency targets.
bool SourceAsNumber(const SourceValue& s, TQR4BaseFieldType target, long double& v) {
    switch (s.Kind) {
        case SourceKind::Text: {
            const std::string text = TextOfSourceAnsi(s);
            // The parser follows the target, not the source, so that the text is read by the rules
            // and precision of the type it will be stored as.
            if (target == bftExtended)
                v = platform::TextToExtended(text);
            else if (target == bftCurrency)
                v = platform::TextToCurrency(text);
            else
                v = platform::TextToFloat(text);
            return true;
        }
        case SourceKind::Integer: v = static_cast<long double>(s.Integer); return true;
        case SourceKind::Floating: v = s.Floating; return true;
        case SourceKind::Date: v = s.Date; return true;
        case SourceKind::Time: v = s.Time; return true;
        case SourceKind::DateTime:
            // Days plus the fraction of a day, with a missing half counted as 0. Day 100 at noon
            // is 100 + 43,200,000 / 86,400,000 = 100.5.
            v = (s.Date == QR4NoDate ? 0.0L : static_cast<long double>(s.Date)) +
                (s.Time == QR4NoTime ? 0.0L : static_cast<long double>(s.Time) / QR4MSecsPerDay);
            return true;
        case SourceKind::Logical:
            // Logical to currency is not covered, in line with the 0 for that pair in the
            // promotion table; ConvertBuffer ends up raising 30052.
            if (target == bftCurrency) return false;
            v = s.Logical != 0 ? 1.0L : 0.0L;
            return true;
        case SourceKind::Currency: v = s.Currency; return true;
        case SourceKind::None: break;
    }
    return false;
}

// Milliseconds of a floating source: truncated (single, extended) or rounded (double).
long double FloatingMilliseconds(const SourceValue& s, long double x) {
    // nearbyint follows the current rounding mode, by default to nearest with ties to even. So 0.7
    // ms gives 1 from a double source but 0 from a single or extended one.
    return s.Type == bftDouble ? std::nearbyint(static_cast<double>(x)) : std::trunc(x);
}

// The engine date-time view of the source, for the date and time targets.
bool SourceAsDateTime(const SourceValue& s, TQR4BaseFieldType target, TQR4DateTime& dt) {
    switch (s.Kind) {
        case SourceKind::Text: {
            const std::string text = TextOfSourceAnsi(s);
            // A target with one half gets the missing-value marker in the other, so a plain date
            // is not mistaken for midnight nor a plain time for a day.
            if (target == bftDate)
                dt = {DateTimeToQR4Date(platform::StrToDate(text)), QR4NoTime};
            else if (target == bftTime)
                dt = {QR4NoDate, DateTimeToQR4Time(platform::StrToTime(text))};
            else
                dt = DateTimeToQR4DateTime(platform::StrToDateTime(text));
            return true;
        }
        case SourceKind::Integer: {
            const int32_t v = CheckedInt32(s.Integer);
            // The same integer is milliseconds for a time target, but a day number without a time
            // for a date or date-time target.
            dt = target == bftTime ? TQR4DateTime{QR4NoDate, v} : TQR4DateTime{v, QR4NoTime};
            return true;
        }
        case SourceKind::Floating: {
            // NaN and infinity must be stopped here: fmod of an infinity is NaN, and converting
            // that to an integer is undefined.
            if (!std::isfinite(s.Floating)) RaiseRangeError();
            if (target == bftTime) {
                // For a time target the number counts milliseconds, not days, and whole days are
                // removed: 86,400,500 gives 500. fmod keeps the sign, and the remainder fits an
                // int32_t.
                const long double ms = std::fmod(FloatingMilliseconds(s, s.Floating), 86400000.0L);
                dt = {QR4NoDate, static_cast<int32_t>(ms)};
            } else {
                // Kept in 64 bits until the final CheckedInt32, so the midnight correction below
                // cannot overflow before the range is tested.
                int64_t day = TruncToInt64(s.Floating);
                int32_t time = QR4NoTime;
                if (target == bftDateTime) {
                    // The fraction has the sign of the source: -1.25 splits into day -1 and -0.25,
                    // which is -21,600,000 ms.
                    const long double frac = s.Floating - std::trunc(s.Floating);
                    time = static_cast<int32_t>(FloatingMilliseconds(s, frac * QR4MSecsPerDay));
                    // Rounding can reach a full day, which is not a valid time of day. A double
                    // 1.9999999999 has a fraction of about 86,399,999.99 ms, rounds to 86,400,000
                    // and becomes day 2, time 0.
                    if (time == QR4MSecsPerDay || time == -QR4MSecsPerDay) {
                        // Rounded to a whole day: the next (or previous) midnight.
                        day += time > 0 ? 1 : -1;
                        time = 0;
                    }
                }
                dt = {CheckedInt32(day), time};
            }
            return true;
        }
        case SourceKind::Date:
            // For a time target the day number is reused as a millisecond count and kept within
            // one day.
            dt = target == bftTime ? TQR4DateTime{QR4NoDate, s.Date % QR4MSecsPerDay} : TQR4DateTime{s.Date, QR4NoTime};
            return true;
        case SourceKind::Time:
            // For a date target the millisecond count is reused as the day number; otherwise the
            // time stays and the date is marked missing.
            dt = target == bftDate ? TQR4DateTime{s.Time, QR4NoTime} : TQR4DateTime{QR4NoDate, s.Time};
            return true;
        case SourceKind::DateTime:
            // Both halves are passed on whatever the target; ComputeTarget stores just the one
            // that was asked for.
            dt = {s.Date, s.Time};
            return true;
        default:
            break;
    }
    return false;
}

// True is produced as 0xFFFF and false as 0, the two-byte form that ComputeTarget writes.
bool SourceAsLogical(const SourceValue& s, uint16_t& b) {
    switch (s.Kind) {
        case SourceKind::Text: {
            std::string text = TextOfSourceAnsi(s);
            // Folds ASCII letters only, so the result does not depend on a locale. It also lets
            // the "True" written by SourceAsText read back as true.
            for (char& c : text)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            // The match is exact and nothing is trimmed: " true", "yes" and "2" all give false
            // without an error, although the integer 2 gives true.
            b = (text == "1" || text == "TRUE") ? 0xFFFF : 0;
            return true;
        }
        case SourceKind::Integer: b = s.Integer != 0 ? 0xFFFF : 0; return true;
        case SourceKind::Floating: b = s.Floating != 0 ? 0xFFFF : 0; return true;
        // Dates and times are tested against their missing-value markers and not against zero, so
        // the question is whether a value is present.
        case SourceKind::Date: b = s.Date != QR4NoDate ? 0xFFFF : 0; return true;
        case SourceKind::Time: b = s.Time != QR4NoTime ? 0xFFFF : 0; return true;
        case SourceKind::DateTime: b = (s.Date == QR4NoDate && s.Time == QR4NoTime) ? 0 : 0xFFFF; return true;
        // A logical keeps its stored bits; a nonzero value other than 0xFFFF is not normalized.
        case SourceKind::Logical: b = s.Logical; return true;
        case SourceKind::Currency: b = s.Currency != 0 ? 0xFFFF : 0; return true;
        case SourceKind::None: break;
    }
    return false;
}

// Narrows to the target's width. A finite number that becomes infinite on the way raises a range
// error, for example 1e39 to single, while a source that already is infinite or NaN is stored as
// such.
void StoreNumber(long double v, TQR4BaseFieldType target, uint8_t* out) {
    const bool finite = std::isfinite(v);
    switch (target) {
        case bftSingle: {
            const auto f = static_cast<float>(v);
            if (finite && !std::isfinite(f)) RaiseRangeError();
            WriteSingle(f, out);
            break;
        }
        case bftExtended:
            WriteExtended(v, out);
            break;
        // Covers double and also currency, which is stored as a double.
        default: {
            const auto d = static_cast<double>(v);
            if (finite && !std::isfinite(d)) RaiseRangeError();
            WriteDouble(d, out);
            break;
        }
    }
}

// Computes the target value; Form stays Nothing for a pair that is not covered.
TargetValue ComputeTarget(const SourceValue& s, TQR4BaseFieldType target) {
    TargetValue r;
    if (s.Kind == SourceKind::None) return r;
    switch (target) {
        case bftChar: case bftVarchar:
            r.Form = TargetValue::AnsiText;
            r.Ansi = SourceAsText(s);
            return r;
        case bftWideChar: case bftWideVarchar:
            r.Form = TargetValue::WideText;
            // Wide text is copied directly, since a detour through ANSI could lose characters that
            // the code page lacks. Other sources are formatted as ANSI first and then widened.
            r.Wide = s.Kind == SourceKind::Text && s.Wide ? s.WideText : platform::AnsiToWide(SourceAsText(s));
            return r;
        case bftBlob: case bftClob: case bftWideClob:
            // Large objects accept only text sources, which here include BLOB and CLOB themselves;
            // a number or date leaves Form at Nothing.
            if (s.Kind != SourceKind::Text) return r;
            // A CLOB takes the text in its own width; a BLOB in the width it was read.
            if (target == bftWideClob || (target == bftBlob && s.Wide)) {
                r.Form = TargetValue::WideText;
                r.Wide = s.Wide ? s.WideText : platform::AnsiToWide(s.Ansi);
            } else {
                r.Form = TargetValue::AnsiText;
                r.Ansi = TextOfSourceAnsi(s);
            }
            return r;
        case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64:
        case bftUnsignedInt8: case bftUnsignedInt16: case bftUnsignedInt32: {
            int64_t v = 0;
            if (!SourceAsInteger(s, v)) return r;
            // The limits are those of the target: 300 or -1 to bftUnsignedInt8 raises, as its
            // range is 0 to 255. Without this check WriteLE would silently keep the low bytes
            // only.
            if (v < IntegerMin(target) || v > IntegerMax(target)) RaiseRangeError();
            r.Form = TargetValue::Raw;
            // The cast keeps the two's complement pattern, so -2 as a signed int16 is stored as FE
            // FF.
            WriteLE(static_cast<uint64_t>(v), r.Bytes, IntegerWidth(target));
            return r;
        }
        case bftSingle: case bftDouble: case bftExtended: case bftCurrency: {
            long double v = 0;
            if (!SourceAsNumber(s, target, v)) return r;
            r.Form = TargetValue::Raw;
            StoreNumber(v, target, r.Bytes);
            return r;
        }
        case bftDate: case bftTime: case bftDateTime: {
            TQR4DateTime dt;
            if (s.Kind == SourceKind::Logical || s.Kind == SourceKind::Currency) return r;
            if (!SourceAsDateTime(s, target, dt)) return r;
            r.Form = TargetValue::Raw;
            if (target == bftDateTime)
                dt.WriteTo(r.Bytes);
            else
                WriteLE(static_cast<uint32_t>(target == bftDate ? dt.Date : dt.Time), r.Bytes, 4);
            return r;
        }
        case bftLogical: {
            uint16_t b = 0;
            if (!SourceAsLogical(s, b)) return r;
            r.Form = TargetValue::Raw;
            WriteLE(b, r.Bytes, 2);
            return r;
        }
        default:
            return r;
    }
}

// A new buffer holding text with its terminator (the size counts it).
void* TextBuffer(const void* data, size_t bytes, int32_t unit, int32_t& size) {
    // Empty text yields no buffer, not one holding a lone terminator. ConvertBuffer treats the
    // null as a failed cast, so converting an empty string or a missing date to text raises 30052.
    if (bytes == 0) return nullptr;
    // Added in 64 bits so that the limit check sees the true sum. "abc" takes 3 + 1 = 4 bytes as
    // ANSI and 6 + 2 = 8 as wide text.
    const int64_t total = static_cast<int64_t>(bytes) + unit;
    if (total > std::numeric_limits<int32_t>::max()) RaiseRangeError();
    void* buffer = MemoryManager->GetMem(total);
    std::memcpy(buffer, data, bytes);
    std::memset(static_cast<uint8_t*>(buffer) + bytes, 0, static_cast<size_t>(unit));
    size = static_cast<int32_t>(total);
    return buffer;
}

// Turns the computed value into newly allocated memory and sets size to match. A null return
// leaves size untouched, so the caller must reset it.
void* BuildBuffer(const TargetValue& t, TQR4BaseFieldType target, int32_t& size) {
    void* buffer = nullptr;
    switch (t.Form) {
        case TargetValue::Nothing:
            return nullptr;
        case TargetValue::AnsiText:
            return TextBuffer(t.Ansi.data(), t.Ansi.size(), 1, size);
        case TargetValue::WideText: {
            // The characters are laid out low byte first by hand, which makes the stored form
            // independent of the machine's byte order: U+20AC becomes AC 20. WideTextAt reads the
            // same layout.
            std::string bytes(2 * t.Wide.size(), '\0');
            for (size_t i = 0; i < t.Wide.size(); ++i) {
                bytes[2 * i] = static_cast<char>(t.Wide[i] & 0xFF);
                bytes[2 * i + 1] = static_cast<char>(t.Wide[i] >> 8);
            }
            return TextBuffer(bytes.data(), bytes.size(), 2, size);
        }
        case TargetValue::Raw:
            CopyValueToNewBuffer(target, t.Bytes, buffer, size);
            return buffer;
    }
    return nullptr;
}

}  // namespace

// Runs read, compute and build in turn. The returned buffer is new and nothing here keeps a
// pointer to it, so it belongs to the caller. Failure is always raised, never returned as null:
// 30051 when a step threw, 30052 when no value came out.
void* ConvertBuffer(const void* Source, TQR4BaseFieldType SourceType, TQR4BaseFieldType TargetType,
                    int32_t& TargetSize, int32_t SourceSize) {
    TargetSize = 0;
    void* buffer = nullptr;
    // A known size shorter than the type's fixed size (a value read from a damaged
    // stream) is read from a zero-padded copy, so nothing past it is read.
    constexpr int32_t LongestFixedSize = 16;
    uint8_t padded[LongestFixedSize] = {};
    // Applies to sizes 0 to 15; a negative size means unknown and leaves the source as it is. An
    // int32 with just the bytes 01 02 is read as 01 02 00 00, which is 513. Short text takes this
    // path too and is still bounded by SourceSize.
    if (SourceSize >= 0 && SourceSize < LongestFixedSize && Source != nullptr) {
        std::memcpy(padded, Source, static_cast<size_t>(SourceSize));
        Source = padded;
    }
    try {
        const SourceValue s = ReadSource(Source, SourceType, SourceSize);
        // The target type is needed twice: to compute the value, and to tell CopyValueToNewBuffer
        // which fixed-size type the raw bytes hold.
        buffer = BuildBuffer(ComputeTarget(s, TargetType), TargetType, TargetSize);
    } catch (...) {
        // Whatever was thrown, be it a parse failure, a range error or a failed allocation, is
        // replaced by one cast error naming both types, so callers handle a single kind. The size
        // is cleared first so it never describes a buffer that was not returned.
        TargetSize = 0;
        RaiseQR4Error(30051, MsgCannotCast, {SqlName(SourceType), SqlName(TargetType)});
    }
    // Reached for a pair that is not covered and for an empty text result. It stands outside the
    // try block, as the handler there would otherwise catch this error and turn it into 30051.
    if (buffer == nullptr) {
        TargetSize = 0;
        RaiseQR4Error(30052, MsgCannotCast, {SqlName(SourceType), SqlName(TargetType)});
    }
    return buffer;
}

// For callers that do not need the size, because the target type fixes it or the text's terminator
// marks the end. Errors and ownership are those of ConvertBuffer.
void* ConvertBufferOnly(const void* Source, TQR4BaseFieldType SourceType, TQR4BaseFieldType TargetType,
                        int32_t SourceSize) {
    int32_t size = 0;
    return ConvertBuffer(Source, SourceType, TargetType, size, SourceSize);
}

}  // namespace qr4
