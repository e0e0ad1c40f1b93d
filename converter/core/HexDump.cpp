/*
 * Turns bytes into hex text for display, reads typed hex back into bytes, and tests whether bytes
 * form UTF-8 text. The full dump is a loop over the single-line function, so a caller can also
 * format just the lines it needs. The functions share no state beyond constant digit tables.
 */
#include "converter/core/HexDump.h"

#include <algorithm>

namespace converter {

namespace {

const char HexDigits[] = "0123456789abcdef";
const char UpperHexDigits[] = "0123456789ABCDEF";

int HexValue(char16_t C) {
    if (C >= u'0' && C <= u'9') return C - u'0';
    if (C >= u'a' && C <= u'f') return C - u'a' + 10;
    if (C >= u'A' && C <= u'F') return C - u'A' + 10;
    return -1;
}

}  // namespace

// Rounds up, so a partly filled last line counts; with a width of 16, 17 bytes give (17 + 15) / 16
// = 2 lines, and no bytes give 0.
size_t HexDumpLineCount(size_t Size) { return (Size + HexDumpWidth - 1) / HexDumpWidth; }

// Line must be below HexDumpLineCount(Bytes.size()); beyond that, Bytes.size() - offset would wrap
// around.
std::string HexDumpLine(std::span<const uint8_t> Bytes, size_t Line) {
    const size_t offset = Line * HexDumpWidth;
    const std::span<const uint8_t> bytes = Bytes.subspan(offset, std::min(HexDumpWidth, Bytes.size() - offset));
    std::string text;
    text.reserve(80);
    // Eight digits from the highest down: offset 0x1a0 shows as "000001a0". Only the low 32 bits
    // of the offset appear.
    for (int shift = 28; shift >= 0; shift -= 4) text += HexDigits[(offset >> shift) & 0xF];
    text += ' ';
    for (size_t i = 0; i < HexDumpWidth; ++i) {
        if (i % 8 == 0) text += ' ';
        if (i < bytes.size()) {
            text += HexDigits[bytes[i] >> 4];
            text += HexDigits[bytes[i] & 0xF];
            text += ' ';
        } else {
            // Three blanks stand in for a missing byte's two digits and blank, so the text column
            // of a short last line stays aligned.
            text += "   ";
        }
    }
    text += " |";
    for (const uint8_t byte : bytes) text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    text += '|';
    return text;
}

std::vector<std::string> HexDump(std::span<const uint8_t> Bytes) {
    std::vector<std::string> lines;
    const size_t count = HexDumpLineCount(Bytes.size());
    lines.reserve(count);
    for (size_t line = 0; line < count; ++line) lines.push_back(HexDumpLine(Bytes, line));
    return lines;
}

// The bytes 0x0A and 0xFF give "0A FF", a form that HexToBytes reads back.
std::string BytesToHex(std::span<const uint8_t> Bytes) {
    std::string text;
    text.reserve(Bytes.size() * 3);
    for (const uint8_t byte : Bytes) {
        if (!text.empty()) text += ' ';
        text += UpperHexDigits[byte >> 4];
        text += UpperHexDigits[byte & 0xF];
    }
    return text;
}

// Blanks are skipped even inside a pair, so "4 1" gives 0x41. On false Bytes keeps the pairs read
// so far.
bool HexToBytes(std::u16string_view Text, std::vector<uint8_t>& Bytes) {
    Bytes.clear();
    int high = -1;
    for (const char16_t c : Text) {
        if (c == u' ') continue;
        const int value = HexValue(c);
        if (value < 0) return false;
        if (high < 0) {
            high = value;
        } else {
            Bytes.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    // A digit still waiting for its partner means an odd count, which is refused; an empty text is
    // valid and gives no bytes.
    return high < 0;
}

// Empty input counts as text, a zero byte does not. The leads 0xC0 and 0xC1 are left out because
// they could only start overlong two-byte forms.
bool IsUtf8Text(std::span<const uint8_t> Bytes) {
    size_t i = 0;
    while (i < Bytes.size()) {
        const uint8_t lead = Bytes[i];
        if (lead == 0) return false;
        size_t length = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data is refused before its missing bytes would be
        // read.
        if (i + length > Bytes.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const uint8_t next = Bytes[i + k];
            if ((next & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = code << 6 | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values beyond the code space are not text.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace converter
