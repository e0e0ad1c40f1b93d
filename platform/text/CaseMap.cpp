#include "platform/text/CaseMap.h"

#include <unicode/uchar.h>

#include "platform/text/CodePage.h"

namespace platform {

namespace {

using CodePointMap = UChar32 (*)(UChar32);

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Maps each code point on its own. A surrogate pair is mapped as one code point; a lone
// surrogate, or a mapping that would change the number of code units, keeps the original.
std::u16string MapWide(std::u16string_view text, CodePointMap map) {
    std::u16string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (IsHighSurrogate(c) && i + 1 < out.size() && IsLowSurrogate(out[i + 1])) {
            const UChar32 cp = 0x10000 + ((UChar32(c) - 0xD800) << 10) + (UChar32(out[i + 1]) - 0xDC00);
            const UChar32 mapped = map(cp);
            if (mapped >= 0x10000) {
                out[i] = static_cast<char16_t>(0xD800 + ((mapped - 0x10000) >> 10));
                out[i + 1] = static_cast<char16_t>(0xDC00 + ((mapped - 0x10000) & 0x3FF));
            }
            ++i;
        } else if (!IsHighSurrogate(c) && !IsLowSurrogate(c)) {
            const UChar32 mapped = map(c);
            if (mapped < 0x10000 && !(mapped >= 0xD800 && mapped <= 0xDFFF)) out[i] = static_cast<char16_t>(mapped);
        }
    }
    return out;
}

// Each byte through the code page; a character whose mapped form has no byte stays as it is.
std::string MapAnsi(std::string_view text, CodePointMap map) {
    std::string out(text);
    for (char& c : out) {
        const UChar32 mapped = map(AnsiCharToWide(static_cast<unsigned char>(c)));
        unsigned char b;
        if (mapped < 0x10000 && WideCharToAnsi(static_cast<char16_t>(mapped), b)) c = static_cast<char>(b);
    }
    return out;
}

UChar32 ToUpper(UChar32 c) { return u_toupper(c); }
UChar32 ToLower(UChar32 c) { return u_tolower(c); }

}  // namespace

std::u16string UpperCaseWide(std::u16string_view text) { return MapWide(text, ToUpper); }
std::u16string LowerCaseWide(std::u16string_view text) { return MapWide(text, ToLower); }
std::string UpperCaseAnsi(std::string_view text) { return MapAnsi(text, ToUpper); }
std::string LowerCaseAnsi(std::string_view text) { return MapAnsi(text, ToLower); }

}  // namespace platform
