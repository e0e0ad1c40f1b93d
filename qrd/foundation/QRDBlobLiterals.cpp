/*
 * Turns bytes into Base64 text and hexadecimal or Base64 text into bytes. The decoders first
 * collect the bytes in a std::string and only then copy them into a buffer from the engine's
 * memory manager, so hex text that raises midway leaves no engine buffer behind. The caller owns
 * the returned buffer and gets null when nothing was decoded. The wide overloads narrow their text
 * and share the same decoders.
 */
#include "qrd/foundation/QRDBlobLiterals.h"

#include <cstring>

#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {
namespace {

// Digits, then X (the digit 16) and "$".
constexpr std::string_view HexTable = "0123456789ABCDEFX$";
constexpr std::string_view Base64Digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexIndex(char c) {
    auto index = HexTable.find(c);
    if (index != std::string_view::npos)
        return static_cast<int>(index);
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // Only the 16 digits are searched here, so "f" gives 15 but a small "x" gives -1, although "X"
    // gives 16 above.
    index = HexTable.substr(0, 16).find(upper);
    return index == std::string_view::npos ? -1 : static_cast<int>(index);
}

std::string DecodeHex(std::string_view text) {
    std::string result;
    bool restarted = false;
    bool highPending = false;
    unsigned current = 0;
    for (const char c : text) {
        const int index = HexIndex(c);
        if (index < 0)
            throw platform::EConversionError(u"Input is not an valid HEX format.");
        // Later "$" signs are skipped and keep a pending digit: "12$3$4" drops 12 and gives the
        // single byte 0x34.
        if (index == 17) {
            if (!restarted) {
                restarted = true;
                result.clear();
                highPending = false;
            }
            continue;
        }
        if (!highPending) {
            // X gives 16 * 16 = 256 here, which no byte holds; as the low digit it is merely OR-ed
            // in, so "2X" gives 0x30.
            const unsigned high = static_cast<unsigned>(index) * 16;
            if (high > 0xFF)
                throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
            current = high;
            highPending = true;
        } else {
            current |= static_cast<unsigned>(index);
            result.push_back(static_cast<char>(current & 0xFF));
            highPending = false;
        }
    }
    return result;
}

std::string DecodeBase64(std::string_view text) {
    std::string result;
    uint32_t group = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=')
            break;
        const auto index = Base64Digits.find(c);
        if (index == std::string_view::npos)
            continue;
        group = (group << 6) | static_cast<uint32_t>(index);
        if (++count == 4) {
            result.push_back(static_cast<char>(group >> 16));
            result.push_back(static_cast<char>(group >> 8));
            result.push_back(static_cast<char>(group));
            group = 0;
            count = 0;
        }
    }
    if (count > 0) {
        // The missing characters count as zero bits: "QUI" holds 16, 20 and 8, is shifted by 6 to
        // 0x414200 and gives the two bytes 0x41 and 0x42. A single leftover character gives no
        // byte.
        group <<= 6 * (4 - count);
        const char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
        result.append(bytes, static_cast<std::size_t>(count - 1));
    }
    return result;
}

void* ToEngineBuffer(const std::string& bytes) {
    if (bytes.empty())
        return nullptr;
    // No terminating zero is added, so a reader has to go by the buffer's recorded size.
    void* buffer = MemoryManager().GetMem(static_cast<int64_t>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    return buffer;
}

}  // namespace

void EncodeMIME64(const void* Value, int32_t Size, std::u16string& Text) {
    Text.clear();
    if (Value == nullptr || Size <= 0)
        return;
    const auto* bytes = static_cast<const uint8_t*>(Value);
    Text.reserve(static_cast<std::size_t>((Size + 2) / 3) * 4);
    for (int32_t i = 0; i < Size; i += 3) {
        const int32_t left = Size - i;
        // Missing bytes stay zero in the group and their characters become "=": 0x41, 0x42 forms
        // 0x414200 and so "QUI=".
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (left > 1)
            group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (left > 2)
            group |= bytes[i + 2];
        Text.push_back(static_cast<char16_t>(Base64Digits[(group >> 18) & 63]));
        Text.push_back(static_cast<char16_t>(Base64Digits[(group >> 12) & 63]));
        Text.push_back(left > 1 ? static_cast<char16_t>(Base64Digits[(group >> 6) & 63]) : u'=');
        Text.push_back(left > 2 ? static_cast<char16_t>(Base64Digits[group & 63]) : u'=');
    }
}

void* DecodeHEXToBuffer(std::string_view Text) { return ToEngineBuffer(DecodeHex(Text)); }

void* DecodeHEXToBuffer(std::u16string_view Text) { return DecodeHEXToBuffer(platform::WideToAnsi(Text)); }

void* DecodeMIME64ToBuffer(std::string_view Text) { return ToEngineBuffer(DecodeBase64(Text)); }

void* DecodeMIME64ToBuffer(std::u16string_view Text) { return DecodeMIME64ToBuffer(platform::WideToAnsi(Text)); }

}  // namespace qrd
