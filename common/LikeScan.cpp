// The length of zero-terminated UTF-16 text for the LIKE matcher.

#include "common/LikeScan.h"

namespace common::like_detail {

#if defined(__SSE2__)

// Loads from a 32-byte aligned address never cross a page, so reading the 32 bytes
// that hold the closing zero is safe even where the text's memory ends among them; the
// address sanitizer, which cannot know that, does not watch these loads.
__attribute__((no_sanitize_address)) size_t WideLength(const char16_t* Text) {
    if ((reinterpret_cast<uintptr_t>(Text) & 1) != 0) return WideLengthPlain(Text);
    const char16_t* at = Text;
    for (; (reinterpret_cast<uintptr_t>(at) & 31) != 0; ++at)
        if (*at == 0) return static_cast<size_t>(at - Text);
    const __m128i zero = _mm_setzero_si128();
    for (;; at += 16) {
        const __m128i one = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(at)), zero);
        const __m128i two = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(at + 8)), zero);
        if (_mm_movemask_epi8(_mm_or_si128(one, two)) == 0) continue;
        const size_t start = static_cast<size_t>(at - Text);
        return _mm_movemask_epi8(one) != 0 ? scan::FirstHit<char16_t>(start, one) : scan::FirstHit<char16_t>(start + 8, two);
    }
}

#else

size_t WideLength(const char16_t* Text) { return WideLengthPlain(Text); }

#endif

size_t WideLengthPlain(const char16_t* Text) {
    size_t n = 0;
    while (Text[n] != 0) ++n;
    return n;
}

}  // namespace common::like_detail
