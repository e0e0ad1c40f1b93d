#pragma once
// ROUND and TRUNCATE at a count of decimals, done on the decimal digits a number
// shows rather than on its binary value: 2.345 rounds to 2.35 and 0.29 truncates
// to 0.29, although the binary64 neighbours of both lie just below them. Both
// engines use it, so both give the same answers.

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// Decimals beyond this many change no value: the smallest positive 80-bit
// extended number starts at the 4951st decimal and its shortest text has at most
// 21 significant digits.
inline constexpr int32_t MaxCutDecimals = 4972;

enum class DecimalCut : uint8_t {
    HalfAwayFromZero,  // ROUND: a 5 in the first dropped place rounds the magnitude up
    TowardZero,        // TRUNCATE: the dropped places go
};

// The shortest decimal text that reads back as exactly this value ("2.345",
// "1e+20", "-5e-324"); "inf", "-inf" or "nan" for the values that are no number.
std::string ShortestDecimal(float Value);
std::string ShortestDecimal(double Value);
std::string ShortestDecimal(long double Value);

// Number (decimal text, plain or with an exponent, as ShortestDecimal writes it)
// cut to Decimals places after the point: a count below 0 counts as 0 and one
// above MaxCutDecimals as MaxCutDecimals. The result is fixed-point text with
// exactly that many places ("2.35", "3", "0.000"), with no minus sign when every
// digit is 0. Empty when Number is no finite decimal number.
std::string CutDecimals(std::string_view Number, int32_t Decimals, DecimalCut Cut);

}  // namespace common
