#include "platform/text/CodePage.h"

#include <algorithm>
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

// Widens the ASCII run of Source from Done on, eight bytes at a time, and returns where it
// stopped (see WidenAsciiBlocks).
size_t WidenAsciiEights(const unsigned char* Source, size_t Size, char16_t* Dest, size_t Done) {
    // Widens the eight bytes at At when all are ASCII; otherwise writes nothing.
    const auto widen8 = [&](size_t At) {
#if defined(__SSE2__)
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Source + At));
        if (_mm_movemask_epi8(bytes) != 0) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + At), _mm_unpacklo_epi8(bytes, _mm_setzero_si128()));
#else
        uint64_t block;
        std::memcpy(&block, Source + At, sizeof block);
        if ((block & 0x8080808080808080ULL) != 0) return false;
        for (size_t i = 0; i < 8; ++i) Dest[At + i] = Source[At + i];
#endif
        return true;
    };
    for (; Done + 8 <= Size; Done += 8)
        if (!widen8(Done)) return Done;
    if (Done == Size || Done == 0 || !widen8(Size - 8)) return Done;
    return Size;
}

// Widens the leading run of ASCII bytes of Source (they are their own units) into Dest,
// sixteen at a time, and returns how many were widened: a block holding any byte from
// 0x80 up stops the run, and the caller maps it and the rest byte by byte. A run that
// only the end cut short ends with the last whole block of the text when that one is
// ASCII too: its first bytes, widened already, are written again as they were.
size_t WidenAsciiBlocks(const unsigned char* Source, size_t Size, char16_t* Dest) {
    size_t done = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const auto widen16 = [&](size_t At) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + At));
        if (_mm_movemask_epi8(bytes) != 0) return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + At), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + At + 8), _mm_unpackhi_epi8(bytes, zero));
        return true;
    };
    for (; done + 16 <= Size; done += 16)
        if (!widen16(done)) return WidenAsciiEights(Source, Size, Dest, done);
    if (done == Size || (done > 0 && widen16(Size - 16))) return Size;
#endif
    return WidenAsciiEights(Source, Size, Dest, done);
}

}  // namespace

std::u16string AnsiToWide(std::string_view text) {
    std::u16string out;
    AnsiToWideInto(text, out);
    return out;
}

void AnsiToWideInto(std::string_view text, std::u16string& out) {
    out.resize(text.size());
    char16_t* dest = out.data();
    const auto* source = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = WidenAsciiBlocks(source, text.size(), dest); i < text.size(); ++i)
        dest[i] = AnsiCharToWide(source[i]);
}

namespace {

// Narrows the leading run of ASCII units of Source (they are their own bytes) into Dest,
// sixteen (then eight) at a time, and returns how many were narrowed: a block holding any
// unit from 0x80 up stops the run, and the caller maps it and the rest one by one.
size_t NarrowAsciiBlocks(const char16_t* Source, size_t Size, char* Dest) {
    size_t done = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; done + 16 <= Size; done += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + done));
        const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + done + 8));
        const __m128i any = _mm_and_si128(_mm_or_si128(low, upper), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + done), _mm_packus_epi16(low, upper));
    }
#endif
    for (; done + 8 <= Size; done += 8) {
        uint64_t first, second;
        std::memcpy(&first, Source + done, sizeof first);
        std::memcpy(&second, Source + done + 4, sizeof second);
        if (((first | second) & 0xFF80FF80FF80FF80ULL) != 0) break;
        for (size_t i = 0; i < 8; ++i) Dest[done + i] = static_cast<char>(Source[done + i]);
    }
    return done;
}

}  // namespace

size_t WideToAnsiInto(std::u16string_view text, char* out, size_t capacity) {
    size_t length = NarrowAsciiBlocks(text.data(), std::min(text.size(), capacity), out);
    for (size_t i = length; i < text.size() && length < capacity; ++i) {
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
    return length;
}

std::string WideToAnsi(std::u16string_view text) {
    std::string out(text.size(), '\0');
    out.resize(WideToAnsiInto(text, out.data(), out.size()));
    return out;
}

}  // namespace platform
