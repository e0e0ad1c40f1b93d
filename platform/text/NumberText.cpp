/*
 * Turns floating, currency and integer values into text and back through local helpers that keep
 * no state between calls. Wide input is first narrowed to ASCII, so one set of char parsers serves
 * both text widths. Floating and currency input share one grammar scan and then part ways:
 * floating text goes to from_chars, while currency is rounded in decimal to an integer count of
 * ten-thousandths. Currency output goes through the same kind of integer, and doubles try a quick
 * exact path before the general 15-digit one. Parsers report failure as false, which the raising
 * functions turn into EConversionError.
 */
#include "platform/text/NumberText.h"

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <type_traits>

#include "platform/text/Errors.h"

namespace platform {

namespace {

// ---- shared helpers ----

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Compares ASCII codes directly, so the result does not depend on the C locale as std::isdigit
// may.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the caller's storage. Text of blanks alone comes back empty, which
// both scanners refuse because they require at least one digit.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// ASCII text from wide text; false when a unit is outside ASCII.
bool Narrowed(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    // On failure `out` keeps the units copied so far, so callers use it only after a true result.
    for (char16_t c : text) {
        if (c >= 0x80) return false;
        out += static_cast<char>(c);
    }
    return true;
}

// Copies one char to one unit, which is right only for ASCII. The number texts passed here consist
// of digits, "-" and ".".
std::u16string Widened(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A decimal number split into its parts: sign, the mantissa's digits (without
// the point), how many of them follow the point, and the exponent.
struct DecimalParts {
    bool Negative = false;
    // Body and Digits point into the text given to ScanDecimal, so that text must outlive the
    // parts.
    std::string_view Body;    // the text after the sign, as from_chars takes it
    std::string_view Digits;  // mantissa with the point, without the exponent
    int64_t Exponent = 0;     // clamped to +-1,000,000
};

// Checks the grammar: sign? (digits ('.' digits?)? | '.' digits) ([eE] sign? digits)?
bool ScanDecimal(std::string_view text, DecimalParts& parts) {
    // `parts` is filled in as the scan proceeds and may be half set when the result is false.
    text = Trimmed(text);
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        parts.Negative = text[i] == '-';
        ++i;
    }
    const size_t bodyStart = i;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." and a
    // bare sign fail.
    size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    parts.Digits = text.substr(bodyStart, i - bodyStart);
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        const size_t expStart = i;
        int64_t exponent = 0;
        while (i < text.size() && IsDigit(text[i])) {
            // Once the value reaches 1,000,000 further digits are still consumed but no longer
            // added. It therefore stays at or below 9,999,999 and cannot overflow, however long
            // the exponent is.
            if (exponent < 1000000) exponent = exponent * 10 + (text[i] - '0');
            ++i;
        }
        // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
        if (i == expStart) return false;
        parts.Exponent = negativeExponent ? -exponent : exponent;
    }
    // Anything left over, such as the second point in "1.2.3" or a blank between digits, makes the
    // whole text invalid.
    if (i != text.size()) return false;
    parts.Body = text.substr(bodyStart);
    return true;
}

// The decimal exponent of the leading non-zero digit (value ~ 10^result), or
// a very small number for zero.
int64_t Magnitude(const DecimalParts& parts) {
    int64_t position = 0;  // digits seen before the point
    bool beforePoint = true;
    int64_t leading = 0;
    for (char c : parts.Digits) {
        if (c == '.') {
            beforePoint = false;
            continue;
        }
        if (c != '0') return (beforePoint ? position : -leading) + parts.Exponent;
        if (beforePoint) ++position;
        else ++leading;
    }
    return std::numeric_limits<int32_t>::min();
}

// Parses into T, writing `value` only on success. The grammar scan comes first because from_chars
// alone would also accept words such as "inf" and "nan", and would stop quietly before trailing
// characters.
template <typename T>
bool ParseFloating(std::string_view text, T& value) {
    DecimalParts parts;
    if (!ScanDecimal(text, parts)) return false;
    T result{};
    // Body starts after the sign because from_chars does not accept a leading "+". The sign is put
    // back at the end.
    const char* first = parts.Body.data();
    const char* last = first + parts.Body.size();
    auto [ptr, ec] = std::from_chars(first, last, result, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        if (Magnitude(parts) > 0) return false;  // beyond the type's range
        long double wide = 0.0L;
        auto [p2, ec2] = std::from_chars(first, last, wide, std::chars_format::general);
        result = ec2 == std::errc() ? static_cast<T>(wide) : T(0);
    } else if (ec != std::errc() || ptr != last) {
        return false;
    }
    if (!std::isfinite(result)) return false;
    // Negating the finished result keeps the sign of zero, so "-0" reads as -0.0.
    value = parts.Negative ? -result : result;
    return true;
}

// ---- floating to text ----

// The longest text FloatText writes: a sign, 15 digits, a point, and either up to
// four zeros after "0." or an exponent of up to five characters.
constexpr size_t MaxFloatText = 32;

// Appends Count copies of C, or the characters First..Last, at Out; answers the end.
char* PutChars(char* Out, size_t Count, char C) {
    // Neither overload checks for room; the caller's buffer must be large enough for the whole
    // text.
    for (size_t i = 0; i < Count; ++i) *Out++ = C;
    return Out;
}
char* PutChars(char* Out, const char* First, const char* Last) {
    while (First != Last) *Out++ = *First++;
    return Out;
}

// The text of a value rounded to 15 significant digits, from its scientific form
// "d.dddddddddddddde[+-]x" (First..Last), written at Out (room for MaxFloatText
// characters); answers the text's end.
char* FormatDigits(const char* first, const char* last, char* out) {
    std::string_view sci(first, static_cast<size_t>(last - first));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    // The input must contain an "e", since the exponent is read from the position after it. The
    // scientific to_chars call in FloatText provides that form for finite values.
    const size_t e = sci.find('e');
    char digitText[24];
    size_t digitCount = 0;
    // Collects the digits without the point: "1.23456700000000e+05" gives 123456700000000, which
    // the trimming below cuts to 1234567. That trimming keeps at least one digit, so zero still
    // prints as "0".
    for (char c : sci.substr(0, e)) {
        if (c != '.') digitText[digitCount++] = c;
    }
    int exponent = 0;
    // from_chars refuses a leading "+", so it is stepped over; a "-" is left for it to read.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    while (digitCount > 1 && digitText[digitCount - 1] == '0') --digitCount;
    const char* digits = digitText;
    const char* digitsEnd = digitText + digitCount;

    if (negative) *out++ = '-';
    // The form is chosen from the exponent after rounding. 999999999999999.875 rounds to
    // 1.00000000000000e+15 at 15 digits, so it is written "1E15" and not as a 16-digit number.
    if (exponent < -4 || exponent >= 15) {
        *out++ = digits[0];
        if (digitCount > 1) {
            *out++ = '.';
            out = PutChars(out, digits + 1, digitsEnd);
        }
        *out++ = 'E';
        out = std::to_chars(out, out + 8, exponent).ptr;
    } else if (exponent >= 0) {
        // An exponent of 5 means six digits before the point: digits 1234567 become "123456.7".
        // With fewer digits than that the gap is filled with zeros, so digit 1 with exponent 5
        // becomes "100000".
        const size_t intDigits = static_cast<size_t>(exponent) + 1;
        if (digitCount <= intDigits) {
            out = PutChars(out, digits, digitsEnd);
            out = PutChars(out, intDigits - digitCount, '0');
        } else {
            out = PutChars(out, digits, digits + intDigits);
            *out++ = '.';
            out = PutChars(out, digits + intDigits, digitsEnd);
        }
    } else {
        *out++ = '0';
        *out++ = '.';
        // Zeros between the point and the first digit: exponent -3 with digits 15 needs two,
        // giving "0.0015".
        out = PutChars(out, static_cast<size_t>(-exponent - 1), '0');
        out = PutChars(out, digits, digitsEnd);
    }
    return out;
}

// The most binary places after the point a short value has (see ShortFloatText):
// 2^-10 is above 1E-4, so such a value is never written with an exponent.
constexpr int MaxShortPlaces = 10;

// Writes the text of a value whose exact decimal form has at most 15 digits and at
// most MaxShortPlaces binary places after the point (amounts such as 1234.75, whole
// numbers below 1E15): its 15-digit rounding is the value itself, so the text is its
// exact digits, as FormatDigits writes them. Answers nullptr, writing nothing, for
// any other value (zeros, whose sign the general path keeps, included).
char* ShortFloatText(double value, char* out) {
    constexpr int64_t fifteenDigits = 1'000'000'000'000'000;
    // The comparison is negated so that NaN, for which every ordering test is false, is turned
    // away here along with infinities and large values.
    if (!(std::fabs(value) < 1e15) || value == 0.0) return nullptr;
    // Value = scaled / 2^places exactly (doubling is exact here).
    double scaled = std::fabs(value);
    int places = 0;
    // Doubles until no fraction is left. 1234.75 becomes 2469.5 and then 4939, so places is 2. A
    // value such as 0.1, whose binary fraction is longer than ten places, leaves through the
    // limit.
    while (scaled != std::trunc(scaled)) {
        if (++places > MaxShortPlaces) return nullptr;
        scaled *= 2.0;
    }
    // ... = digits / 10^places, digits = scaled * 5^places.
    auto digits = static_cast<int64_t>(scaled);
    // Continuing the example, 4939 times 5 twice is 123475, which is 1234.75 without its point.
    // The check comes before each multiplication so the product stays below 1E15.
    for (int i = 0; i < places; ++i) {
        if (digits >= fifteenDigits / 5) return nullptr;
        digits *= 5;
    }
    if (digits >= fifteenDigits) return nullptr;
    char text[20];
    const char* end = std::to_chars(text, text + sizeof text, digits).ptr;
    const auto count = static_cast<size_t>(end - text);
    // Scaled is odd when places > 0, because the doubling stops at the first whole number. An odd
    // number times a power of five ends in 5, so there are no trailing zeros to trim.
    const auto fraction = static_cast<size_t>(places);  // the last digit is not 0 when places > 0
    if (value < 0) *out++ = '-';
    if (fraction == 0) return PutChars(out, text, end);
    if (count > fraction) {
        out = PutChars(out, text, end - fraction);
        *out++ = '.';
        return PutChars(out, end - fraction, end);
    }
    *out++ = '0';
    *out++ = '.';
    // Reached when there are no more digits than decimal places. 0.03125 gives digits 3125 with
    // five places, so one zero goes between the point and the digits.
    out = PutChars(out, fraction - count, '0');
    return PutChars(out, text, end);
}

// Writes Value's text at Out (room for MaxFloatText characters); answers its end.
template <typename T>
char* FloatText(T value, char* out) {
    // Limited to double because ShortFloatText takes a double: a long double passed to it could
    // lose digits before the exactness test. Long doubles go straight to the general path.
    if constexpr (std::is_same_v<T, double>) {
        if (char* end = ShortFloatText(value, out)) return end;
    }
    // Non-finite values are settled before to_chars, whose output for them has no "e" for
    // FormatDigits to find. NaN is tested first and prints the same text whatever its sign.
    const std::string_view special = std::isnan(value)   ? "NAN"
                                     : !std::isinf(value) ? ""
                                     : value < 0          ? "-INF"
                                                          : "INF";
    if (!special.empty()) return PutChars(out, special.data(), special.data() + special.size());
    char buffer[64];
    // A precision of 14 counts the digits after the point, which with the one before it makes 15
    // significant digits.
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
    (void)ec;  // 64 characters always suffice
    return FormatDigits(buffer, ptr, out);
}

// FloatText adds no terminating null, so the string is built from the start and end pointers.
template <typename T>
std::string FloatingText(T value) {
    char text[MaxFloatText];
    return std::string(text, FloatText(value, text));
}

template <typename T>
std::u16string WideFloatingText(T value) {
    char text[MaxFloatText];
    const char* end = FloatText(value, text);
    // The cast gives both iterators the same type, as the range constructor requires. Widening
    // char by char is enough because the text is ASCII.
    return std::u16string(static_cast<const char*>(text), end);
}

// ---- integers ----

int HexDigit(char c) {
    // Returns 0 to 15, or -1 for a character that is not a hexadecimal digit.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accumulates an unsigned magnitude and applies the sign at the end. `value` is written only when
// the whole text is valid.
bool ParseInt64(std::string_view text, int64_t& value) {
    text = Trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    // The prefix is looked for after the sign, so "-$10" is accepted and gives -16.
    if (!text.empty() && (text.front() == '$' || (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')))) {
        text.remove_prefix(text.front() == '$' ? 1 : 2);
        if (text.empty()) return false;
        int significant = 0;
        for (char c : text) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            // Leading zeros are not counted, so the limit of 16 applies to significant digits: "$"
            // followed by twenty zeros and a 1 still reads as 1. Without the limit the shift would
            // push high bits out.
            if (significant > 0 || d != 0) ++significant;
            if (significant > 16) return false;
            magnitude = (magnitude << 4) | static_cast<uint64_t>(d);
        }
        // Hexadecimal digits give the 64-bit pattern.
        value = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
        return true;
    }
    if (text.empty()) return false;
    // The negative range reaches one further than the positive one, so "-9223372036854775808" is
    // accepted while the same digits without the sign are refused.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        const auto d = static_cast<uint64_t>(c - '0');
        // Tests before multiplying that magnitude * 10 + d stays within the limit, so the unsigned
        // arithmetic never wraps.
        if (magnitude > (limit - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    // Negating in unsigned arithmetic is defined for every magnitude, including 2^63, where
    // negating a signed value would overflow.
    value = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
    return true;
}

// ---- currency ----

constexpr int64_t kCurrencyScale = 10000;

// The amount of `parts` times 10,000, rounded ties to even; false when it
// does not fit in 64 bits.
bool ScaledDecimal(const DecimalParts& parts, int64_t& scaled) {
    // For "1.23456" the digits are 123456 with five after the point, so shift is -1. Five digits
    // are kept, giving 12345, and the dropped 6 rounds it up to 12346, the amount 1.2346.
    std::string digits;  // significant digits, leading zeros dropped
    int64_t fraction = 0;
    bool afterPoint = false;
    for (char c : parts.Digits) {
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        if (afterPoint) ++fraction;
        if (digits.empty() && c == '0') continue;
        digits += c;
    }
    // amount x 10,000 = digits x 10^shift
    const int64_t shift = parts.Exponent - fraction + 4;
    // 128 bits leave room for one more multiplication by ten beyond the 63-bit limit, so each step
    // can be checked after it is done.
    const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 63) - (parts.Negative ? 0 : 1);
    const int64_t length = static_cast<int64_t>(digits.size());
    // How many leading digits survive. It is negative when the amount is below a tenth of a unit,
    // in which case nothing is accumulated and the result is zero.
    const int64_t keep = shift < 0 ? length + shift : length;
    unsigned __int128 magnitude = 0;
    for (int64_t i = 0; i < keep; ++i) {
        magnitude = magnitude * 10 + static_cast<unsigned>(digits[static_cast<size_t>(i)] - '0');
        if (magnitude > limit) return false;
    }
    // Zero is skipped because it would never exceed the limit, and a huge exponent as in
    // "0e9999999" would run the loop to its end. Any other magnitude passes the limit within about
    // 19 steps.
    if (shift > 0 && magnitude != 0) {
        for (int64_t i = 0; i < shift; ++i) {
            magnitude *= 10;
            if (magnitude > limit) return false;
        }
    }
    // With keep at 0 the first digit itself decides: "0.00005" is exactly half a unit and goes to
    // the even 0, while "0.00006" becomes 1. "0.00015" is a tie above an odd 1 and becomes 2.
    if (shift < 0 && keep >= 0 && keep < length) {
        // Round on the dropped digits: above half up, exactly half to even.
        const char firstDropped = digits[static_cast<size_t>(keep)];
        bool restNonZero = false;
        for (size_t i = static_cast<size_t>(keep) + 1; i < digits.size(); ++i) {
            if (digits[i] != '0') restNonZero = true;
        }
        const bool up = firstDropped > '5' || (firstDropped == '5' && (restNonZero || (magnitude & 1) != 0));
        // Rounding up can itself step past the limit, so the range is checked once more.
        if (up && ++magnitude > limit) return false;
    }
    const auto bits = static_cast<uint64_t>(magnitude);
    scaled = static_cast<int64_t>(parts.Negative ? uint64_t{0} - bits : bits);
    return true;
}

// Up to 2^53 the integer converts to double exactly and the division is the only rounding. Larger
// values are divided as long double and then narrowed.
double ScaledToAmount(int64_t scaled) {
    constexpr int64_t exactLimit = int64_t{1} << 53;
    if (scaled <= exactLimit && scaled >= -exactLimit) {
        return static_cast<double>(scaled) / static_cast<double>(kCurrencyScale);
    }
    return static_cast<double>(static_cast<long double>(scaled) / static_cast<long double>(kCurrencyScale));
}

std::string ScaledToText(int64_t scaled) {
    std::string out;
    // Works on the unsigned magnitude so that the lowest int64_t value can be negated too.
    uint64_t magnitude = static_cast<uint64_t>(scaled);
    if (scaled < 0) {
        out += '-';
        magnitude = uint64_t{0} - magnitude;
    }
    out += std::to_string(magnitude / kCurrencyScale);
    uint64_t fraction = magnitude % kCurrencyScale;
    if (fraction != 0) {
        char decimals[5] = {'0', '0', '0', '0', '\0'};
        // Fills the four decimals from the right so inner zeros stay: -10500 has a remainder of
        // 500, which gives "0500", is trimmed to "05" and ends as "-1.05". The remainder is not
        // zero here, so the trimming stops before it runs out of digits.
        for (int i = 3; i >= 0; --i) {
            decimals[i] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        int length = 4;
        while (decimals[length - 1] == '0') --length;
        out += '.';
        out.append(decimals, static_cast<size_t>(length));
    }
    return out;
}

// Shared by the raising functions: runs the parser on a local value and throws with the given kind
// and the caller's text when it fails.
template <typename T, typename Parser>
T ParseOrRaise(std::string_view text, ConversionErrorKind kind, Parser parse) {
    T value{};
    if (!parse(text, value)) throw EConversionError(kind, text);
    return value;
}

// As above for wide text. Text outside ASCII fails in the same way as bad syntax, and the
// exception gets the original wide text, not the narrowed copy.
template <typename T, typename Parser>
T ParseWideOrRaise(std::u16string_view text, ConversionErrorKind kind, Parser parse) {
    std::string narrow;
    T value{};
    if (!Narrowed(text, narrow) || !parse(narrow, value)) throw EConversionError(kind, text);
    return value;
}

}  // namespace

// ---- to text ----

std::string FloatToText(double value) { return FloatingText(value); }
std::string ExtendedToText(long double value) { return FloatingText(value); }
std::u16string FloatToWideText(double value) { return WideFloatingText(value); }
std::u16string ExtendedToWideText(long double value) { return WideFloatingText(value); }

int64_t CurrencyToScaled(double amount) {
    // Both tests must precede the frexp step, whose exponent is unspecified for NaN and
    // infinities.
    if (std::isnan(amount)) throw EArithmeticError(ArithmeticErrorKind::InvalidFloatingOperation);
    if (std::isinf(amount)) throw EArithmeticError(ArithmeticErrorKind::FloatingOverflow);
    if (amount == 0.0) return 0;
    // |amount| = m x 2^q exactly, m a 53-bit integer.
    int exponent = 0;
    // frexp gives a fraction from 0.5 up to 1, so scaling it by 2^53 yields a whole number with no
    // rounding. The product with 10,000 stays below 2^67 and is exact in 128 bits.
    const double fraction = std::frexp(std::fabs(amount), &exponent);
    const auto m = static_cast<uint64_t>(std::ldexp(fraction, 53));
    const int q = exponent - 53;
    const unsigned __int128 limit = (static_cast<unsigned __int128>(1) << 63) - (amount < 0 ? 0 : 1);
    unsigned __int128 n = static_cast<unsigned __int128>(m) * kCurrencyScale;
    if (q >= 0) {
        if (q > 63) throw EArithmeticError(ArithmeticErrorKind::FloatingOverflow);
        if (n > (limit >> q)) throw EArithmeticError(ArithmeticErrorKind::FloatingOverflow);
        n <<= q;
    } else {
        const int s = -q;
        // n is below 2^67, so dividing by 2^127 or more leaves practically nothing. The branch
        // also keeps the shifts below within the width of the type.
        if (s >= 127) {
            n = 0;  // far below half a unit
        } else {
            const unsigned __int128 one = 1;
            // The bits about to be shifted out, compared with half a unit. 0.03125 scales to
            // 312.5, a tie that stays at the even 312; 0.09375 scales to 937.5 and goes up to 938.
            const unsigned __int128 remainder = n & ((one << s) - 1);
            const unsigned __int128 half = one << (s - 1);
            n >>= s;
            if (remainder > half || (remainder == half && (n & 1) != 0)) n += 1;
        }
        if (n > limit) throw EArithmeticError(ArithmeticErrorKind::FloatingOverflow);
    }
    const auto magnitude = static_cast<uint64_t>(n);
    return amount < 0 ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
}

// An amount that rounds to zero prints as "0" even when negative, because the integer in between
// has no sign for zero.
std::string CurrencyToText(double amount) { return ScaledToText(CurrencyToScaled(amount)); }
std::u16string CurrencyToWideText(double amount) { return Widened(CurrencyToText(amount)); }

std::string IntToText(int64_t value) { return std::to_string(value); }
std::string UIntToText(uint64_t value) { return std::to_string(value); }
std::u16string IntToWideText(int64_t value) { return Widened(IntToText(value)); }

// ---- from text ----

bool TryTextToFloat(std::string_view text, double& value) { return ParseFloating(text, value); }
bool TryTextToFloat(std::u16string_view text, double& value) {
    // The narrowed copy lives until the parser returns, which matters because the parser works on
    // views into it. Text that fails to narrow never reaches the parser, so `value` is left alone.
    std::string narrow;
    return Narrowed(text, narrow) && ParseFloating(std::string_view(narrow), value);
}
double TextToFloat(std::string_view text) {
    // ParseFloating is a template and cannot be passed by its bare name; the lambda fixes the type
    // through its second parameter.
    return ParseOrRaise<double>(text, ConversionErrorKind::InvalidFloat,
                                [](std::string_view t, double& v) { return ParseFloating(t, v); });
}
double TextToFloat(std::u16string_view text) {
    return ParseWideOrRaise<double>(text, ConversionErrorKind::InvalidFloat,
                                    [](std::string_view t, double& v) { return ParseFloating(t, v); });
}

bool TryTextToExtended(std::string_view text, long double& value) { return ParseFloating(text, value); }
bool TryTextToExtended(std::u16string_view text, long double& value) {
    std::string narrow;
    return Narrowed(text, narrow) && ParseFloating(std::string_view(narrow), value);
}
long double TextToExtended(std::string_view text) {
    return ParseOrRaise<long double>(text, ConversionErrorKind::InvalidFloat,
                                     [](std::string_view t, long double& v) { return ParseFloating(t, v); });
}
long double TextToExtended(std::u16string_view text) {
    return ParseWideOrRaise<long double>(text, ConversionErrorKind::InvalidFloat,
                                         [](std::string_view t, long double& v) { return ParseFloating(t, v); });
}

namespace {

// Rounds in decimal on the text's own digits, not on a parsed double, so a tie in the text is seen
// as a tie.
bool ParseCurrency(std::string_view text, double& value) {
    DecimalParts parts;
    int64_t scaled = 0;
    if (!ScanDecimal(text, parts) || !ScaledDecimal(parts, scaled)) return false;
    value = ScaledToAmount(scaled);
    // The integer cannot hold a negative zero, so the sign is restored here: "-0.00001" rounds to
    // 0 and reads as -0.0.
    if (scaled == 0 && parts.Negative) value = -0.0;
    return true;
}

// Hexadecimal is read as a 64-bit pattern before the range check. "$FFFFFFFF" is therefore
// 4294967295 and refused, while sixteen F digits give -1 and are accepted.
bool ParseInt32(std::string_view text, int32_t& value) {
    int64_t wide = 0;
    if (!ParseInt64(text, wide)) return false;
    if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) return false;
    value = static_cast<int32_t>(wide);
    return true;
}

}  // namespace

bool TryTextToCurrency(std::string_view text, double& value) { return ParseCurrency(text, value); }
bool TryTextToCurrency(std::u16string_view text, double& value) {
    std::string narrow;
    return Narrowed(text, narrow) && ParseCurrency(narrow, value);
}
double TextToCurrency(std::string_view text) {
    // ParseCurrency is an ordinary function with a fixed double result, so it is passed directly,
    // without a lambda.
    return ParseOrRaise<double>(text, ConversionErrorKind::InvalidCurrency, ParseCurrency);
}
double TextToCurrency(std::u16string_view text) {
    return ParseWideOrRaise<double>(text, ConversionErrorKind::InvalidCurrency, ParseCurrency);
}

bool TryTextToInt64(std::string_view text, int64_t& value) { return ParseInt64(text, value); }
bool TryTextToInt64(std::u16string_view text, int64_t& value) {
    std::string narrow;
    return Narrowed(text, narrow) && ParseInt64(narrow, value);
}
int64_t TextToInt64(std::string_view text) {
    return ParseOrRaise<int64_t>(text, ConversionErrorKind::InvalidInteger, ParseInt64);
}
int64_t TextToInt64(std::u16string_view text) {
    return ParseWideOrRaise<int64_t>(text, ConversionErrorKind::InvalidInteger, ParseInt64);
}

bool TryTextToInt32(std::string_view text, int32_t& value) { return ParseInt32(text, value); }
bool TryTextToInt32(std::u16string_view text, int32_t& value) {
    std::string narrow;
    return Narrowed(text, narrow) && ParseInt32(narrow, value);
}
int32_t TextToInt32(std::string_view text) {
    return ParseOrRaise<int32_t>(text, ConversionErrorKind::InvalidInteger, ParseInt32);
}
int32_t TextToInt32(std::u16string_view text) {
    return ParseWideOrRaise<int32_t>(text, ConversionErrorKind::InvalidInteger, ParseInt32);
}

}  // namespace platform
