#include "qr4/foundation/QR4Like.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/CRC32.h"
#include "platform/text/CaseMap.h"
#include "platform/text/Collation.h"
#include "qr4/foundation/QR4StringFormats.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

constexpr int32_t MsgUnknownReturnCode = 64270;  // "Unknown return code: %d"
constexpr int32_t HexFormat = 16;
constexpr int32_t MIME64Format = 4196;

// For every byte, the smallest byte the collator holds equal to it at secondary
// strength; two bytes are equal ignoring case when their classes are equal. Built once.
std::array<uint8_t, 256> BuildAnsiClasses() {
    std::array<uint8_t, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        classes[b] = static_cast<uint8_t>(b);
        const char cb = static_cast<char>(b);
        for (int c = 0; c < b; ++c) {
            if (classes[c] != c) continue;  // only class representatives
            const char cc = static_cast<char>(c);
            if (platform::CompareTextAnsi(std::string_view(&cb, 1), std::string_view(&cc, 1), true) == 0) {
                classes[b] = static_cast<uint8_t>(c);
                break;
            }
        }
    }
    return classes;
}

const std::array<uint8_t, 256>& AnsiClasses() {
    static const std::array<uint8_t, 256> classes = [] {
        try {
            return BuildAnsiClasses();
        } catch (const platform::CollationError& e) {
            RaiseQR4Error(30045, MsgUnknownReturnCode, {e.Status});
        }
    }();
    return classes;
}

struct AnsiEqual {
    bool CaseInsensitive;
    const std::array<uint8_t, 256>* Classes;
    bool operator()(char a, char b) const {
        if (a == b) return true;
        if (!CaseInsensitive) return false;
        return (*Classes)[static_cast<uint8_t>(a)] == (*Classes)[static_cast<uint8_t>(b)];
    }
};

struct WideEqual {
    bool CaseInsensitive;
    bool operator()(char16_t a, char16_t b) const {
        if (a == b) return true;
        if (!CaseInsensitive) return false;
        try {
            return platform::CompareText(std::u16string_view(&a, 1), std::u16string_view(&b, 1), true) == 0;
        } catch (const platform::CollationError& e) {
            RaiseQR4Error(30046, MsgUnknownReturnCode, {e.Status});
        }
    }
};

// Greedy wildcard scan: on a mismatch, return to the last "%" and let it take one more
// character. Each "%" resumes at most once per value position, so the cost is bounded
// by value length times pattern length.
template <class Char, class Equal>
bool MatchLike(const Char* value, size_t valueLen, const Char* pattern, size_t patternLen, Equal equal) {
    constexpr Char Percent = static_cast<Char>('%');
    constexpr Char Underscore = static_cast<Char>('_');
    size_t v = 0;
    size_t p = 0;
    size_t starP = SIZE_MAX;
    size_t starV = 0;
    while (v < valueLen) {
        if (p < patternLen && pattern[p] == Percent) {
            starP = p++;
            starV = v;
            continue;
        }
        if (p < patternLen && (pattern[p] == Underscore || equal(pattern[p], value[v]))) {
            ++p;
            ++v;
            continue;
        }
        if (starP == SIZE_MAX) return false;
        p = starP + 1;
        v = ++starV;
    }
    while (p < patternLen && pattern[p] == Percent) ++p;
    return p == patternLen;
}

size_t WideLength(const char16_t* text) {
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0) ++n;
    return n;
}

void* CopyToEngineBlock(const std::string& bytes, int32_t* Size) {
    if (Size != nullptr) *Size = static_cast<int32_t>(bytes.size());
    if (bytes.empty()) return nullptr;
    if (MemoryManager == nullptr) QR4MemoryStartUp();
    void* block = MemoryManager->GetMem(static_cast<int64_t>(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

}  // namespace

bool MatchLikePattern(const char* Value, const char* Pattern, bool CaseInsensitive) {
    const char* value = Value != nullptr ? Value : "";
    const char* pattern = Pattern != nullptr ? Pattern : "";
    const AnsiEqual equal{CaseInsensitive, CaseInsensitive ? &AnsiClasses() : nullptr};
    return MatchLike(value, std::strlen(value), pattern, std::strlen(pattern), equal);
}

bool MatchLikePatternWide(const char16_t* Value, const char16_t* Pattern, bool CaseInsensitive) {
    const char16_t* value = Value != nullptr ? Value : u"";
    const char16_t* pattern = Pattern != nullptr ? Pattern : u"";
    return MatchLike(value, WideLength(value), pattern, WideLength(pattern), WideEqual{CaseInsensitive});
}

int32_t TextBufferLength(const void* Buffer, TQR4AdvancedFieldType AdvancedType) {
    if (Buffer == nullptr) return 0;
    const auto* bytes = static_cast<const uint8_t*>(Buffer);
    if (IsWideStringAdvancedFieldType(AdvancedType)) {
        int32_t n = 0;
        while (bytes[n] != 0 || bytes[n + 1] != 0) n += 2;
        return n;
    }
    return static_cast<int32_t>(std::strlen(static_cast<const char*>(Buffer)));
}

std::string_view GetReservedWordText(TReservedWord Word) {
    const auto index = static_cast<size_t>(Word);
    if (index >= ReservedWordTexts.size()) return {};
    return ReservedWordTexts[index];
}

std::string EncodeMIME64(const void* Data, int32_t Length) {
    if (Data == nullptr || Length <= 0) return {};
    return BytesToFormatText(static_cast<const char*>(Data), Length, MIME64Format);
}

void* DecodeHEXToBuffer(std::string_view Text, int32_t* Size) {
    return CopyToEngineBlock(FormatTextToBytes(Text, HexFormat), Size);
}

void* DecodeMIME64ToBuffer(std::string_view Text, int32_t* Size) {
    return CopyToEngineBlock(FormatTextToBytes(Text, MIME64Format), Size);
}

uint32_t GetNameCRC(std::string_view Name, bool UpperCase) {
    if (Name.empty()) return 0;
    if (!UpperCase) return common::UpdateCRC32(0, Name.data(), static_cast<int64_t>(Name.size()));
    // Upper-cased a piece at a time into a buffer on the stack: no allocation for a
    // name of any length (the mapping is one byte to one byte).
    constexpr size_t PieceLength = 128;
    char piece[PieceLength];
    uint32_t crc = 0;
    while (!Name.empty()) {
        const size_t n = std::min(Name.size(), PieceLength);
        platform::UpperCaseAnsiTo(Name.substr(0, n), piece);
        crc = common::UpdateCRC32(crc, piece, static_cast<int64_t>(n));
        Name.remove_prefix(n);
    }
    return crc;
}

}  // namespace qr4
