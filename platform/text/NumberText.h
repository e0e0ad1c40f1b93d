#pragma once
// Numbers as text and back, in the one fixed format set of the system:
// "." as decimal point, never the machine's locale, no global state.
//
// Floating to text: up to 15 significant digits, trailing zeros dropped; the
// exponent form "<mantissa>E<exponent>" (no "+", no leading zeros: "1E20",
// "1.5E-7") when the decimal exponent is below -4 or at least 15, otherwise
// the plain form (as printf's "%.15G"). Not-a-number and infinities read
// "NAN", "INF" and "-INF".
//
// Currency to text: the amount times 10,000 rounded to an integer (ties to
// even), shown with as many decimals as needed, at most four ("1.2346", "2").
//
// Parsing accepts blanks (space, tab) around, an optional sign ("+" or "-"),
// digits with "." as decimal point and an optional exponent ("e" or "E",
// optional sign, digits). Integers take decimal digits, or hexadecimal digits
// after "$", "0x" or "0X" (up to 16 digits, taken as the 64-bit pattern).
// Anything else raises EConversionError; a floating number beyond the range
// of its type raises EConversionError too, while one below it reads as the
// nearest representable value (0 or a subnormal).

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Floating and extended values as text.
std::string FloatToText(double value);
std::string ExtendedToText(long double value);
std::u16string FloatToWideText(double value);
std::u16string ExtendedToWideText(long double value);

// Currency amounts (held as binary64) as text. A NaN raises EArithmeticError
// (InvalidFloatingOperation); an amount whose scaled value does not fit in 64
// bits raises EArithmeticError (FloatingOverflow).
std::string CurrencyToText(double amount);
std::u16string CurrencyToWideText(double amount);
// The amount times 10,000, rounded ties to even, with the errors above.
int64_t CurrencyToScaled(double amount);

// Integers as text (decimal, "-" for negatives).
std::string IntToText(int64_t value);
std::string UIntToText(uint64_t value);
std::u16string IntToWideText(int64_t value);

// Text to numbers; the Try forms return false instead of raising and leave
// `value` unchanged. Wide text must be ASCII to parse.
bool TryTextToFloat(std::string_view text, double& value);
bool TryTextToFloat(std::u16string_view text, double& value);
double TextToFloat(std::string_view text);
double TextToFloat(std::u16string_view text);

bool TryTextToExtended(std::string_view text, long double& value);
bool TryTextToExtended(std::u16string_view text, long double& value);
long double TextToExtended(std::string_view text);
long double TextToExtended(std::u16string_view text);

// A currency amount, rounded to four decimals (ties to even), as binary64.
bool TryTextToCurrency(std::string_view text, double& value);
bool TryTextToCurrency(std::u16string_view text, double& value);
double TextToCurrency(std::string_view text);
double TextToCurrency(std::u16string_view text);

// A 64-bit signed integer: decimal (range-checked) or hexadecimal.
bool TryTextToInt64(std::string_view text, int64_t& value);
bool TryTextToInt64(std::u16string_view text, int64_t& value);
int64_t TextToInt64(std::string_view text);
int64_t TextToInt64(std::u16string_view text);

// A 32-bit signed integer: parsed as TextToInt64, then refused when outside
// the 32-bit signed range.
bool TryTextToInt32(std::string_view text, int32_t& value);
bool TryTextToInt32(std::u16string_view text, int32_t& value);
int32_t TextToInt32(std::string_view text);
int32_t TextToInt32(std::u16string_view text);

}  // namespace platform
