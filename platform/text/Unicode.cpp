/*
 * Converts text between UTF-8, UTF-16 and UTF-16 stored as little-endian bytes. The UTF-8
 * conversions go through single code points and never fail: ill-formed input becomes U+FFFD and
 * the work continues. The byte conversions copy units as they are, without checking surrogates and
 * without adding or removing a byte order mark.
 */
#include "platform/text/Unicode.h"

namespace platform {

namespace {

constexpr char16_t ReplacementChar = 0xFFFD;

// Continuation bytes have 10 as their top two bits, the range 0x80 to 0xBF.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one code point starting at text[pos] and advances pos. An ill-formed
// sequence yields U+FFFD and consumes its maximal valid prefix (at least one byte),
// so a broken sequence never swallows the byte that follows it.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
    // The caller must ensure pos < text.size(). At least one byte is consumed on every path, which
    // is what lets the loop in Utf8ToWide end.
    const unsigned char lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;

    int extra;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms. Those, stray
    // continuation bytes and F5 upward fall to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;       // no overlong forms
        else if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;       // no overlong forms
        else if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return ReplacementChar;
    }

    for (int i = 0; i < extra; ++i) {
        if (pos >= text.size()) return ReplacementChar;
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        const bool ok = i == 0 ? (c >= lo && c <= hi) : IsContinuation(c);
        // pos still points at the offending byte, so it is decoded next as a lead: E2 82 41 gives
        // U+FFFD and then "A".
        if (!ok) return ReplacementChar;
        // Each byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
        ++pos;
    }
    return cp;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The remaining 20 bits are split in two halves of ten: U+1F600 leaves 0xF600, which gives
        // D83D and DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void AppendUtf8(std::string& out, char32_t cp) {
    // Expects a valid code point; surrogates are not checked here, so WideToUtf8 replaces lone
    // ones first.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    // Enough for any input, as no UTF-8 sequence yields more units than it has bytes.
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) AppendUtf16(out, DecodeUtf8(text, pos));
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    // Exact for ASCII only; other units can need up to three bytes, and the string then grows.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Reverses the split in AppendUtf16: D83D and DE00 give 0xF400 + 0x200 + 0x10000 =
            // 0x1F600.
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            AppendUtf8(out, cp);
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            AppendUtf8(out, ReplacementChar);  // a lone surrogate has no UTF-8 form
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string WideToLEBytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        // Low byte first by arithmetic, so the result does not depend on the machine's byte order.
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

std::u16string LEBytesToWide(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    // A last odd byte is ignored. Writing the test as i + 1 < size also avoids the wraparound that
    // size - 1 would have for empty input.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Going through unsigned char prevents bytes from 0x80 up from being sign-extended and
        // spoiling the other half.
        const unsigned lo = static_cast<unsigned char>(bytes[i]);
        const unsigned hi = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return out;
}

}  // namespace platform
