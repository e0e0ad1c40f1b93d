/*
 * Expands a pattern with %d, %x, %f and %s specifiers into UTF-16 text. Format copies literal
 * characters and, at each specifier, has ParseSpecifier read it, FormatOne render the next
 * argument and AppendPadded add it at the wanted width. Arguments are taken strictly in order. A
 * malformed specifier, a missing argument or an argument of the wrong kind travels up as an empty
 * optional, so the caller gets either the whole text or none.
 */
#include "platform/text/Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/text/CodePage.h"

namespace platform {

namespace {

// Width and precision above this are refused rather than allocating without bound.
constexpr int MaxFieldSize = 4096;
constexpr int DefaultFloatDecimals = 2;

// One parsed specifier. Precision means minimum digits for d and x, decimals for f and maximum
// length for s.
struct Specifier {
    bool LeftAlign = false;
    int Width = 0;
    int Precision = -1;  // -1: none given
    char16_t Kind = 0;
};

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads a run of decimal digits; false when the number is too large.
bool ReadNumber(std::u16string_view pattern, size_t& pos, int& value) {
    value = 0;
    while (pos < pattern.size() && IsDigit(pattern[pos])) {
        value = value * 10 + (pattern[pos] - u'0');
        // Testing after each digit also keeps the arithmetic in range: value is at most 4096
        // before the next step, so it never exceeds 40969.
        if (value > MaxFieldSize) return false;
        ++pos;
    }
    return true;
}

// Parses what follows a '%' (pos points after it). False for a malformed or unknown specifier.
bool ParseSpecifier(std::u16string_view pattern, size_t& pos, Specifier& fmt) {
    if (pos < pattern.size() && pattern[pos] == u'-') {
        fmt.LeftAlign = true;
        ++pos;
    }
    // A leading zero is just a digit of the width: "%05d" pads with blanks, while "%.5d" gives
    // zeros.
    if (!ReadNumber(pattern, pos, fmt.Width)) return false;
    if (pos < pattern.size() && pattern[pos] == u'.') {
        ++pos;
        // A point without digits sets the precision to 0, not -1, so "%.f" shows no decimals
        // instead of the default two.
        if (!ReadNumber(pattern, pos, fmt.Precision)) return false;
    }
    if (pos >= pattern.size()) return false;
    fmt.Kind = pattern[pos++];
    return fmt.Kind == u'd' || fmt.Kind == u's' || fmt.Kind == u'f' || fmt.Kind == u'x';
}

// Widens char by char, which is right only for ASCII; the number texts made here hold nothing
// else.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string ZeroPad(std::string digits, int precision) {
    if (precision > 0 && digits.size() < static_cast<size_t>(precision))
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    return digits;
}

// The buffer fits the largest 64-bit value in base 10 (20 digits) or 16 (16 digits); base 2 would
// need 64. Letters are raised to upper case because to_chars writes them in lower case.
std::string UnsignedDigits(uint64_t value, int base) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value, base);
    std::string s(buf, res.ptr);
    for (char& c : s)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::optional<std::string> FormatDecimal(const FormatArg& arg, int precision) {
    using K = FormatArg::Kind;
    switch (arg.GetKind()) {
        case K::Int32:
        case K::Int64: {
            const int64_t v = arg.AsInt64();
            // Negating as unsigned is defined even for the smallest int64_t, whose magnitude,
            // 2^63, does not fit in int64_t.
            const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            std::string s = ZeroPad(UnsignedDigits(magnitude, 10), precision);
            // The sign goes on after the padding and does not count as a digit: -5 with "%.3d"
            // gives -005.
            return v < 0 ? "-" + s : s;
        }
        case K::UInt32:
        case K::UInt64:
            return ZeroPad(UnsignedDigits(arg.AsUInt64(), 10), precision);
        default:
            return std::nullopt;
    }
}

// Two's complement in the argument's own width.
std::optional<std::string> FormatHex(const FormatArg& arg, int precision) {
    using K = FormatArg::Kind;
    uint64_t bits;
    switch (arg.GetKind()) {
        // Narrowing to 32 bits drops the sign extension, so an Int32 of -1 prints as FFFFFFFF and
        // not as sixteen F digits.
        case K::Int32: bits = static_cast<uint32_t>(static_cast<int32_t>(arg.AsInt64())); break;
        case K::Int64: bits = static_cast<uint64_t>(arg.AsInt64()); break;
        case K::UInt32: bits = static_cast<uint32_t>(arg.AsUInt64()); break;
        case K::UInt64: bits = arg.AsUInt64(); break;
        default: return std::nullopt;
    }
    return ZeroPad(UnsignedDigits(bits, 16), precision);
}

// Adds one unit in the last place of a digit string that may hold one '.'.
void IncrementDigits(std::string& s) {
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == '.') continue;
        if (s[i] != '9') {
            ++s[i];
            return;
        }
        s[i] = '0';
    }
    // Reached only when every digit was 9 and is now 0: "9.99" has become "0.00" and ends as
    // "10.00".
    s.insert(0, 1, '1');
}

// Fixed notation with `decimals` digits after the point; exact halves round away from zero.
std::string FixedText(double value, int decimals) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";

    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    int exponent = 0;
    std::frexp(magnitude, &exponent);
    // A double is an integer times 2^(exponent-53); this many decimals show it exactly.
    const int exactDecimals = std::max(decimals + 1, 53 - exponent);
    // The extra 400 characters cover the point and the integer part, which has at most 309 digits
    // for a double.
    std::string buf(static_cast<size_t>(exactDecimals) + 400, '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), magnitude, std::chars_format::fixed, exactDecimals);
    buf.resize(static_cast<size_t>(res.ptr - buf.data()));

    const size_t point = buf.find('.');
    // All digits are exact here, so the first dropped digit alone decides. With two decimals 0.125
    // gives 0.13, but 1.005, stored slightly below that value, gives 1.00. The digit exists
    // because exactDecimals is at least decimals + 1.
    const bool roundUp = buf[point + 1 + static_cast<size_t>(decimals)] >= '5';
    std::string text = buf.substr(0, decimals > 0 ? point + 1 + static_cast<size_t>(decimals) : point);
    if (roundUp) IncrementDigits(text);

    // A negative value that rounds to zero loses its sign: -0.001 with two decimals gives 0.00.
    const bool allZero = text.find_first_not_of("0.") == std::string::npos;
    return negative && !allZero ? "-" + text : text;
}

std::optional<std::u16string> FormatOne(const Specifier& fmt, const FormatArg& arg) {
    switch (fmt.Kind) {
        case u'd': {
            auto s = FormatDecimal(arg, fmt.Precision);
            if (!s) return std::nullopt;
            return Ascii(*s);
        }
        case u'x': {
            auto s = FormatHex(arg, fmt.Precision);
            if (!s) return std::nullopt;
            return Ascii(*s);
        }
        case u'f':
            if (arg.GetKind() != FormatArg::Kind::Float) return std::nullopt;
            return Ascii(FixedText(arg.AsFloat(), fmt.Precision >= 0 ? fmt.Precision : DefaultFloatDecimals));
        case u's': {
            if (!arg.IsText()) return std::nullopt;
            // ANSI text is converted first, so the precision counts UTF-16 units and not bytes of
            // the source.
            std::u16string s = arg.GetKind() == FormatArg::Kind::Wide ? std::u16string(arg.AsWide()) : AnsiToWide(arg.AsAnsi());
            // A precision is the largest number of characters shown.
            if (fmt.Precision >= 0 && s.size() > static_cast<size_t>(fmt.Precision)) s.resize(static_cast<size_t>(fmt.Precision));
            return s;
        }
        default:
            return std::nullopt;
    }
}

// The width is a minimum: 42 with "%5d" gets three blanks in front, and a longer field is never
// cut.
void AppendPadded(std::u16string& out, const std::u16string& field, const Specifier& fmt) {
    const size_t width = static_cast<size_t>(fmt.Width);
    const size_t blanks = field.size() < width ? width - field.size() : 0;
    if (!fmt.LeftAlign) out.append(blanks, u' ');
    out += field;
    if (fmt.LeftAlign) out.append(blanks, u' ');
}

}  // namespace

std::optional<std::u16string> Format(std::u16string_view pattern, std::span<const FormatArg> args) {
    std::u16string out;
    out.reserve(pattern.size() + 16);
    size_t nextArg = 0;
    size_t pos = 0;
    while (pos < pattern.size()) {
        const char16_t c = pattern[pos++];
        if (c != u'%') {
            out.push_back(c);
            continue;
        }
        // "%%" is handled before parsing and uses up no argument. A single '%' at the end of the
        // pattern falls through to ParseSpecifier and fails.
        if (pos < pattern.size() && pattern[pos] == u'%') {
            out.push_back(u'%');
            ++pos;
            continue;
        }
        Specifier fmt;
        if (!ParseSpecifier(pattern, pos, fmt)) return std::nullopt;
        if (nextArg >= args.size()) return std::nullopt;
        auto field = FormatOne(fmt, args[nextArg++]);
        if (!field) return std::nullopt;
        AppendPadded(out, *field, fmt);
    }
    // Arguments left over after the last specifier are ignored.
    return out;
}

}  // namespace platform
