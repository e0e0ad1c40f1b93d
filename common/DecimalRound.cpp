/*
 * Rounds or truncates a number by working on its decimal text, so binary representation error
 * never enters the cut. Parse reduces the text to a sign, significant digits and a point position;
 * CutDecimals lays out the integer digits and requested places as one digit string, carries a
 * rounding step through it, and only then puts the point and sign back. ShortestDecimal produces
 * text that CutDecimals can take as input.
 */
#include "common/DecimalRound.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace common {

namespace {

// No finite long double has more integer digits than this.
constexpr int64_t MaxIntegerDigits = 5000;
// Exponents beyond this put every digit far outside the places that are kept.
constexpr int64_t ExponentLimit = 100000;

template <class T>
std::string Shortest(T Value) {
    char text[128];
    const std::to_chars_result res = std::to_chars(text, text + sizeof text, Value);
    if (res.ec == std::errc()) return std::string(text, res.ptr);
    // Not reached for the standard formats; the scientific form always fits.
    const std::to_chars_result sci =
        std::to_chars(text, text + sizeof text, Value, std::chars_format::scientific);
    return sci.ec == std::errc() ? std::string(text, sci.ptr) : std::string();
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as its significant digits (no leading or trailing zeros) and
// the count of digits that stand before the point (negative: zeros after it).
struct DecimalDigits {
    bool Negative = false;
    std::string Digits;
    int64_t Point = 0;
};

bool Parse(std::string_view text, DecimalDigits& out) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.Negative = text[i++] == '-';
    bool anyDigit = false;
    bool seenPoint = false;
    std::string digits;
    int64_t point = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            anyDigit = true;
            digits.push_back(c);
            // Leading zeros are counted here too and taken off again below.
            if (!seenPoint) ++point;
        } else if (c == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            break;
        }
    }
    // Texts such as "inf" and "nan" end here, as the scan stops at their first letter without a
    // digit.
    if (!anyDigit) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) negativeExponent = text[i++] == '-';
        if (i >= text.size() || !IsDigit(text[i])) return false;
        int64_t exponent = 0;
        // Clamping after each digit keeps an exponent of any length from overflowing.
        for (; i < text.size() && IsDigit(text[i]); ++i)
            exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), ExponentLimit);
        point += negativeExponent ? -exponent : exponent;
    }
    if (i != text.size()) return false;
    size_t first = 0;
    while (first < digits.size() && digits[first] == '0') ++first;
    size_t last = digits.size();
    while (last > first && digits[last - 1] == '0') --last;
    out.Digits = digits.substr(first, last - first);
    // "0.00120" collects "000120" with point 1; three leading zeros go, leaving Digits "12" and
    // Point 1 - 3 = -2. Zero gets Point 0 whatever its exponent.
    out.Point = out.Digits.empty() ? 0 : point - static_cast<int64_t>(first);
    // This bounds the integer digits CutDecimals writes out; a very negative Point passes and
    // simply yields zeros.
    return out.Point <= MaxIntegerDigits;
}

}  // namespace

std::string ShortestDecimal(float Value) { return Shortest(Value); }
std::string ShortestDecimal(double Value) { return Shortest(Value); }
std::string ShortestDecimal(long double Value) { return Shortest(Value); }

std::string CutDecimals(std::string_view Number, int32_t Decimals, DecimalCut Cut) {
    DecimalDigits number;
    if (!Parse(Number, number)) return {};
    const int64_t places = std::clamp<int64_t>(Decimals, 0, MaxCutDecimals);
    const int64_t size = static_cast<int64_t>(number.Digits.size());
    // Indexes outside the stored digits read as '0': negative ones are zeros just after the point,
    // those past the end are trimmed or absent trailing zeros.
    const auto digitAt = [&number, size](int64_t index) {
        return index >= 0 && index < size ? number.Digits[static_cast<size_t>(index)] : '0';
    };

    // The digits kept: the integer part (at least "0"), then the places.
    std::string kept;
    kept.reserve(static_cast<size_t>(std::max<int64_t>(number.Point, 1) + places + 1));
    if (number.Point <= 0) kept.push_back('0');
    for (int64_t i = 0; i < number.Point; ++i) kept.push_back(digitAt(i));
    for (int64_t j = 0; j < places; ++j) kept.push_back(digitAt(number.Point + j));

    // The first dropped digit alone decides. 9.995 at 2 places keeps "999" and drops a 5; the
    // carry turns that into "000", then a leading 1 makes "1000", printed as "10.00".
    if (Cut == DecimalCut::HalfAwayFromZero && digitAt(number.Point + places) >= '5') {
        bool carry = true;
        for (size_t i = kept.size(); carry && i-- > 0;) {
            if (kept[i] == '9') {
                kept[i] = '0';
            } else {
                ++kept[i];
                carry = false;
            }
        }
        if (carry) kept.insert(kept.begin(), '1');
    }

    // Counted from the right after the carry, because a carry out of the top adds an integer
    // digit.
    const size_t integerDigits = kept.size() - static_cast<size_t>(places);
    // Tested on the rounded digits, so -0.004 at 2 places becomes "0.00" without a sign.
    const bool nonZero = kept.find_first_not_of('0') != std::string::npos;
    std::string result;
    result.reserve(kept.size() + 2);
    if (number.Negative && nonZero) result.push_back('-');
    result.append(kept, 0, integerDigits);
    if (places > 0) {
        result.push_back('.');
        result.append(kept, integerDigits, std::string::npos);
    }
    return result;
}

}  // namespace common
