/*
 * Turns a variant of one kind into a wanted C++ type by sorting kinds into groups (void, integer,
 * floating, text) and treating each group alike. Text is widened before parsing, so the parsers
 * see only UTF-16. The conversions build on each other: date-times fall back to VarToDouble, ANSI
 * text to VarToWideString and bytes to VarToAnsiString, so a change in one reaches its callers.
 * VarSameValue applies the same groups to a pair of values.
 */
#include "platform/db/VariantConvert.h"

#include <cmath>

#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/text/NumberText.h"

namespace platform {

namespace {

[[noreturn]] void Mismatch() {
    throw EConversionError(ConversionErrorKind::VariantTypeMismatch, std::u16string_view());
}

// Boolean is not counted, so callers that accept it test for it separately, and VarSameValue can
// keep true apart from 1.
bool IsIntegerKind(VariantKind k) {
    switch (k) {
        case VariantKind::Int8: case VariantKind::Int16: case VariantKind::Int32: case VariantKind::Int64:
        case VariantKind::UInt8: case VariantKind::UInt16: case VariantKind::UInt32:
            return true;
        default:
            return false;
    }
}

bool IsFloatKind(VariantKind k) {
    return k == VariantKind::Single || k == VariantKind::Double || k == VariantKind::Currency ||
           k == VariantKind::DateTime;
}

bool IsTextKind(VariantKind k) { return k == VariantKind::AnsiString || k == VariantKind::WideString; }

bool IsVoid(const Variant& v) { return v.IsNull() || v.IsEmpty(); }

// V must hold text: for a kind that is neither text kind, AnsiStringValue throws the mismatch
// error.
std::u16string WideText(const Variant& v) {
    return v.Kind() == VariantKind::WideString ? v.WideStringValue() : AnsiToWide(v.AnsiStringValue());
}

// The lower bound is the next double below -2^63, since doubles there lie 2048 apart, so the
// strict test still admits -2^63 itself. 2^63 is shut out because it does not fit. Negating the
// whole test also catches NaN, for which both comparisons are false.
int64_t FloatToInt64(double d) {
    // -2^63 <= trunc(d) < 2^63
    if (!(d > -9223372036854777856.0 && d < 9223372036854775808.0))
        throw EArithmeticError(ArithmeticErrorKind::RangeError);
    return static_cast<int64_t>(std::trunc(d));
}

// Exact comparison of a 64-bit integer with a binary64 value.
bool SameIntAndFloat(int64_t i, double d) {
    // A fraction, an infinity or NaN can equal no integer.
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // Must come before the cast below, because casting a double outside the int64_t range is
    // undefined.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
    // Comparing as integers keeps all 64 bits: 9007199254740993 differs from 9007199254740992.0,
    // though converting the integer to double would make them equal.
    return static_cast<int64_t>(d) == i;
}

}  // namespace

int64_t VarToInt64(const Variant& V) {
    VariantKind k = V.Kind();
    if (IsVoid(V)) return 0;
    if (IsIntegerKind(k) || k == VariantKind::Boolean) return V.ToInt64();
    if (IsFloatKind(k)) return FloatToInt64(V.ToDouble());
    if (IsTextKind(k)) {
        std::u16string text = WideText(V);
        int64_t i = 0;
        // The integer parse goes first because a double carries only 53 significant bits and could
        // alter a long integer. Text that only the float parser accepts is truncated, so a parsed
        // 2.7 gives 2.
        if (TryTextToInt64(text, i)) return i;
        double d = 0;
        if (TryTextToFloat(text, d)) return FloatToInt64(d);
        throw EConversionError(ConversionErrorKind::InvalidInteger, std::u16string_view(text));
    }
    Mismatch();
}

double VarToDouble(const Variant& V) {
    VariantKind k = V.Kind();
    if (IsVoid(V)) return 0.0;
    if (IsIntegerKind(k) || IsFloatKind(k) || k == VariantKind::Boolean) return V.ToDouble();
    if (IsTextKind(k)) {
        std::u16string text = WideText(V);
        double d = 0;
        if (TryTextToFloat(text, d)) return d;
        throw EConversionError(ConversionErrorKind::InvalidFloat, std::u16string_view(text));
    }
    Mismatch();
}

bool VarToBoolean(const Variant& V) {
    VariantKind k = V.Kind();
    if (IsVoid(V)) return false;
    if (k == VariantKind::Boolean || IsIntegerKind(k)) return V.ToInt64() != 0;
    // NaN reads as true, because it compares unequal to 0.0.
    if (IsFloatKind(k)) return V.ToDouble() != 0.0;
    if (IsTextKind(k)) {
        std::u16string text = WideText(V);
        std::u16string upper;
        // Folds only ASCII letters, whose cases lie 32 apart, so no locale is involved. The
        // original text is kept for the error message.
        for (char16_t c : text) upper.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c);
        if (upper == u"TRUE" || upper == u"1") return true;
        if (upper == u"FALSE" || upper == u"0") return false;
        throw EConversionError(u"'" + text + u"' is not a valid Boolean value");
    }
    Mismatch();
}

std::u16string VarToWideString(const Variant& V) {
    switch (V.Kind()) {
        case VariantKind::Empty: case VariantKind::Null: return std::u16string();
        case VariantKind::Boolean: return V.BooleanValue() ? u"True" : u"False";
        case VariantKind::DateTime: return DateTimeToStr(V.DateTimeValue());
        case VariantKind::Single: case VariantKind::Double: case VariantKind::Currency:
            return FloatToWideText(V.ToDouble());
        case VariantKind::AnsiString: return AnsiToWide(V.AnsiStringValue());
        case VariantKind::WideString: return V.WideStringValue();
        case VariantKind::ByteArray: {
            const auto& b = V.Bytes();
            // The length is passed explicitly, so a zero byte inside the array does not end the
            // text.
            return AnsiToWide(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        case VariantKind::VariantArray: Mismatch();
        default: return IntToWideText(V.ToInt64());
    }
}

std::string VarToAnsiString(const Variant& V) {
    switch (V.Kind()) {
        // ANSI text and byte arrays skip the trip through UTF-16, which could change bytes the
        // code page does not map.
        case VariantKind::AnsiString: return V.AnsiStringValue();
        case VariantKind::ByteArray: return std::string(V.Bytes().begin(), V.Bytes().end());
        default: return WideToAnsi(VarToWideString(V));
    }
}

TDateTime VarToDateTime(const Variant& V) {
    VariantKind k = V.Kind();
    if (IsTextKind(k)) {
        std::u16string text = WideText(V);
        TDateTime d = 0;
        // A parser runs only if the one before it refused the text, so this order decides which
        // reading wins.
        if (TryStrToDateTime(text, d) || TryStrToDate(text, d) || TryStrToTime(text, d)) return d;
        throw EConversionError(ConversionErrorKind::InvalidDateTime, std::u16string_view(text));
    }
    // Other kinds are taken as a day count: Int32 2 gives 2.0, and Null or Empty gives 0.0.
    return VarToDouble(V);
}

std::vector<uint8_t> VarToBytes(const Variant& V) {
    if (IsVoid(V)) return {};
    if (V.Kind() == VariantKind::ByteArray) return V.Bytes();
    // Numbers yield the characters of their text, not their binary form: Int32 12 gives two bytes.
    // A variant array raises the mismatch error on this path.
    std::string ansi = VarToAnsiString(V);
    return std::vector<uint8_t>(ansi.begin(), ansi.end());
}

bool VarSameValue(const Variant& A, const Variant& B) {
    VariantKind a = A.Kind();
    VariantKind b = B.Kind();
    if (IsVoid(A) || IsVoid(B)) return IsVoid(A) && IsVoid(B);
    if (IsIntegerKind(a) && IsIntegerKind(b)) return A.ToInt64() == B.ToInt64();
    if (IsIntegerKind(a) && IsFloatKind(b)) return SameIntAndFloat(A.ToInt64(), B.ToDouble());
    if (IsFloatKind(a) && IsIntegerKind(b)) return SameIntAndFloat(B.ToInt64(), A.ToDouble());
    // A Single is compared in its widened form, so Single 0.5 equals Double 0.5, but Single 0.1
    // does not equal Double 0.1.
    if (IsFloatKind(a) && IsFloatKind(b)) return A.ToDouble() == B.ToDouble();
    // The kinds are compared first, so BooleanValue runs only when both sides are Boolean;
    // otherwise it would throw.
    if (a == VariantKind::Boolean || b == VariantKind::Boolean) return a == b && A.BooleanValue() == B.BooleanValue();
    if (IsTextKind(a) && IsTextKind(b)) return WideText(A) == WideText(B);
    // Low bounds are ignored here and for variant arrays, unlike in Variant's own operator==.
    if (a == VariantKind::ByteArray && b == VariantKind::ByteArray) return A.Bytes() == B.Bytes();
    if (a == VariantKind::VariantArray && b == VariantKind::VariantArray) {
        const auto& x = A.Items();
        const auto& y = B.Items();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!VarSameValue(x[i], y[i])) return false;
        return true;
    }
    // Mixed pairs left over, such as text against a number, are unequal; text is not parsed for
    // the comparison.
    return false;
}

}  // namespace platform
