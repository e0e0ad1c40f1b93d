#include "platform/text/CaseMap.h"

#include <unicode/uchar.h>

#include "platform/text/CodePage.h"

namespace platform {

namespace {

using CodePointMap = UChar32 (*)(UChar32);

// A case mapping: ICU's for a code point, and the same rule for ASCII, where the
// root locale maps the 26 letters and nothing else, computed without asking ICU.
struct CaseRule {
    CodePointMap Map;
    char16_t From;  // 'a' for upper-casing, 'A' for lower-casing
    char16_t To;

    char16_t Ascii(char16_t c) const {
        return c >= From && c < From + 26 ? static_cast<char16_t>(c - From + To) : c;
    }
    UChar32 operator()(UChar32 c) const { return c < 0x80 ? Ascii(static_cast<char16_t>(c)) : Map(c); }
};

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Maps each code point of text on its own into out (text.size() units). A surrogate
// pair is mapped as one code point; a lone surrogate, or a mapping that would change
// the number of code units, keeps the original.
void MapWideTo(std::u16string_view text, char16_t* out, const CaseRule& map) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            out[i] = map.Ascii(c);
            continue;
        }
        out[i] = c;
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            const char16_t low = text[i + 1];
            out[i + 1] = low;
            const UChar32 cp = 0x10000 + ((UChar32(c) - 0xD800) << 10) + (UChar32(low) - 0xDC00);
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
}

std::u16string MapWide(std::u16string_view text, const CaseRule& map) {
    std::u16string out(text.size(), u'\0');
    MapWideTo(text, out.data(), map);
    return out;
}

// Each byte through the code page into out; a character whose mapped form has no
// byte stays as it is.
void MapAnsiTo(std::string_view text, char* out, const CaseRule& map) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out[i] = c;
        if (static_cast<unsigned char>(c) < 0x80) {
            out[i] = static_cast<char>(map.Ascii(static_cast<unsigned char>(c)));
            continue;
        }
        const UChar32 mapped = map(AnsiCharToWide(static_cast<unsigned char>(c)));
        unsigned char b;
        if (mapped < 0x10000 && WideCharToAnsi(static_cast<char16_t>(mapped), b)) out[i] = static_cast<char>(b);
    }
}

std::string MapAnsi(std::string_view text, const CaseRule& map) {
    std::string out(text.size(), '\0');
    MapAnsiTo(text, out.data(), map);
    return out;
}

UChar32 IcuUpper(UChar32 c) { return u_toupper(c); }
UChar32 IcuLower(UChar32 c) { return u_tolower(c); }

constexpr CaseRule ToUpper{&IcuUpper, u'a', u'A'};
constexpr CaseRule ToLower{&IcuLower, u'A', u'a'};

}  // namespace

std::u16string UpperCaseWide(std::u16string_view text) { return MapWide(text, ToUpper); }
std::u16string LowerCaseWide(std::u16string_view text) { return MapWide(text, ToLower); }
std::string UpperCaseAnsi(std::string_view text) { return MapAnsi(text, ToUpper); }
std::string LowerCaseAnsi(std::string_view text) { return MapAnsi(text, ToLower); }
void UpperCaseWideTo(std::u16string_view text, char16_t* out) { MapWideTo(text, out, ToUpper); }
void UpperCaseAnsiTo(std::string_view text, char* out) { MapAnsiTo(text, out, ToUpper); }

}  // namespace platform
