#include "platform/text/CodePage.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

// Bytes 0x80..0x9F of Windows-1252. The five bytes the code page leaves
// unassigned map to the C1 control of the same value, so every byte round-trips.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

constexpr char UnmappableChar = '?';

}  // namespace

char16_t AnsiCharToWide(unsigned char c) {
    if (c >= 0x80 && c <= 0x9F) return HighControls[c - 0x80];
    return c;
}

bool WideCharToAnsi(char16_t c, unsigned char& out) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out = static_cast<unsigned char>(c);
        return true;
    }
    for (size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == c) {
            out = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

namespace {

// Widens the leading run of ASCII bytes of Source (they are their own units) into Dest,
// sixteen at a time, and returns how many were widened: a block holding any byte from
// 0x80 up stops the run, and the caller maps it and the rest byte by byte.
size_t WidenAsciiBlocks(const unsigned char* Source, size_t Size, char16_t* Dest) {
    size_t done = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; done + 16 <= Size; done += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + done));
        if (_mm_movemask_epi8(bytes) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + done), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + done + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; done + 8 <= Size; done += 8) {
        uint64_t block;
        std::memcpy(&block, Source + done, sizeof block);
        if ((block & 0x8080808080808080ULL) != 0) break;
        for (size_t i = 0; i < 8; ++i) Dest[done + i] = Source[done + i];
    }
    return done;
}

}  // namespace

std::u16string AnsiToWide(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    char16_t* dest = out.data();
    const auto* source = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = WidenAsciiBlocks(source, text.size(), dest); i < text.size(); ++i)
        dest[i] = AnsiCharToWide(source[i]);
    return out;
}

std::string WideToAnsi(std::u16string_view text) {
    std::string out(text.size(), '\0');
    size_t length = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        auto b = static_cast<unsigned char>(c);
        if (c < 0x80 || WideCharToAnsi(c, b)) {
            out[length++] = static_cast<char>(b);
            continue;
        }
        out[length++] = UnmappableChar;
        // A surrogate pair is one character: one '?' for both halves.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    }
    out.resize(length);
    return out;
}

}  // namespace platform
