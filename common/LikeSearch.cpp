// The scans of LIKE: the first unit of a text that passes a filter (one of up to four
// values, or at least a threshold), alone or paired with a second unit at a fixed
// distance, and the length of zero-terminated UTF-16 text. SSE2 where the compiler
// targets it (every x86-64 processor has it), the plain loops elsewhere.

#include <cstring>

#include "common/LikeMatch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common::like_detail {

namespace {

template <class Unit>
bool Passes(Unit unit, const TUnitFilter<Unit>& filter) {
    for (int i = 0; i < filter.Count; ++i)
        if (unit == filter.Values[i]) return true;
    return filter.HasThreshold && unit >= filter.Threshold;
}

template <class Unit>
size_t PlainFind(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& filter) {
    for (; from < to; ++from)
        if (Passes(text[from], filter)) return from;
    return to;
}

template <class Unit>
size_t PlainFindPair(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& first, size_t distance,
                     const TUnitFilter<Unit>& last) {
    for (; from < to; ++from)
        if (Passes(text[from], first) && Passes(text[from + distance], last)) return from;
    return to;
}

// A threshold of 0 lets every unit pass.
template <class Unit>
bool PassesAll(const TUnitFilter<Unit>& filter) {
    return filter.HasThreshold && filter.Threshold == 0;
}

#if defined(__SSE2__)

template <class Unit>
struct TLanes;

template <>
struct TLanes<uint8_t> {
    static constexpr size_t Count = 16;
    static constexpr int BitsPerUnit = 1;
    static __m128i Splat(uint8_t v) { return _mm_set1_epi8(static_cast<char>(v)); }
    static __m128i Equal(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
    static __m128i Greater(__m128i a, __m128i b) { return _mm_cmpgt_epi8(a, b); }
};

template <>
struct TLanes<char16_t> {
    static constexpr size_t Count = 8;
    static constexpr int BitsPerUnit = 2;
    static __m128i Splat(char16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static __m128i Equal(__m128i a, __m128i b) { return _mm_cmpeq_epi16(a, b); }
    static __m128i Greater(__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); }
};

// One value in every lane: the common case of a case-sensitive scan.
template <class Unit>
struct TSingleHits {
    __m128i Value;

    explicit TSingleHits(const TUnitFilter<Unit>& filter) : Value(TLanes<Unit>::Splat(filter.Values[0])) {}
    __m128i operator()(__m128i units) const { return TLanes<Unit>::Equal(units, Value); }
};

// The values of a filter as compares under a mask: two values that differ in one bit
// (an ASCII letter and its other case) make one compare of the units with that bit set.
template <class Unit>
struct TMaskedValues {
    Unit Masks[4] = {};
    Unit Values[4] = {};
    int Count = 0;

    explicit TMaskedValues(const TUnitFilter<Unit>& filter) {
        bool merged[4] = {false, false, false, false};
        for (int i = 0; i < filter.Count; ++i) {
            if (merged[i]) continue;
            Unit mask = 0;
            for (int j = i + 1; j < filter.Count && mask == 0; ++j) {
                const auto bit = static_cast<Unit>(filter.Values[i] ^ filter.Values[j]);
                if (!merged[j] && bit != 0 && (bit & (bit - 1)) == 0) {
                    merged[j] = true;
                    mask = bit;
                }
            }
            Masks[Count] = mask;
            Values[Count++] = static_cast<Unit>(filter.Values[i] | mask);
        }
    }
};

// Entries compares under a mask (the last one repeated when there are fewer) and the
// threshold test: a unit is at least the threshold T when, with its top bit flipped,
// it is greater than T - 1 with its top bit flipped, as signed numbers.
template <class Unit, int Entries>
struct TFilterHits {
    __m128i Masks[Entries];
    __m128i Values[Entries];
    __m128i TopBit;
    __m128i BelowThreshold;
    bool HasThreshold;

    explicit TFilterHits(const TUnitFilter<Unit>& filter) : HasThreshold(filter.HasThreshold) {
        const TMaskedValues<Unit> masked(filter);
        for (int i = 0; i < Entries; ++i) {
            const int from = i < masked.Count ? i : (masked.Count > 0 ? masked.Count - 1 : 0);
            Masks[i] = TLanes<Unit>::Splat(masked.Masks[from]);
            Values[i] = TLanes<Unit>::Splat(masked.Values[from]);
        }
        constexpr auto top = static_cast<Unit>(Unit(1) << (8 * sizeof(Unit) - 1));
        TopBit = TLanes<Unit>::Splat(top);
        BelowThreshold = TLanes<Unit>::Splat(static_cast<Unit>(static_cast<Unit>(filter.Threshold - 1) ^ top));
    }

    __m128i operator()(__m128i units) const {
        using L = TLanes<Unit>;
        __m128i hit = L::Equal(_mm_or_si128(units, Masks[0]), Values[0]);
        for (int i = 1; i < Entries; ++i) hit = _mm_or_si128(hit, L::Equal(_mm_or_si128(units, Masks[i]), Values[i]));
        if (HasThreshold) hit = _mm_or_si128(hit, L::Greater(_mm_xor_si128(units, TopBit), BelowThreshold));
        return hit;
    }
};

template <class Unit>
int EntriesOf(const TUnitFilter<Unit>& filter) {
    return TMaskedValues<Unit>(filter).Count;
}

template <class Unit>
__m128i Load(const Unit* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

template <class Unit>
size_t FirstHit(size_t at, __m128i hits) {
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    return at + static_cast<size_t>(__builtin_ctz(mask)) / TLanes<Unit>::BitsPerUnit;
}

// Two blocks a step, so that the loads and compares of one overlap the other's test.
template <class Unit, class Hits>
size_t Scan(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& filter) {
    const Hits hits(filter);
    constexpr size_t lanes = TLanes<Unit>::Count;
    for (; from < to && to - from >= 2 * lanes; from += 2 * lanes) {
        const __m128i first = hits(Load(text + from));
        const __m128i second = hits(Load(text + from + lanes));
        if (_mm_movemask_epi8(_mm_or_si128(first, second)) != 0)
            return _mm_movemask_epi8(first) != 0 ? FirstHit<Unit>(from, first) : FirstHit<Unit>(from + lanes, second);
    }
    if (from < to && to - from >= lanes) {
        const __m128i first = hits(Load(text + from));
        if (_mm_movemask_epi8(first) != 0) return FirstHit<Unit>(from, first);
        from += lanes;
    }
    return PlainFind(text, from, to, filter);
}

template <class Unit, class FirstHits, class LastHits>
size_t ScanPair(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& first, size_t distance,
                const TUnitFilter<Unit>& last) {
    const FirstHits firstHits(first);
    const LastHits lastHits(last);
    constexpr size_t lanes = TLanes<Unit>::Count;
    for (; from < to && to - from >= 2 * lanes; from += 2 * lanes) {
        const __m128i firstOne = firstHits(Load(text + from));
        const __m128i firstTwo = firstHits(Load(text + from + lanes));
        if (_mm_movemask_epi8(_mm_or_si128(firstOne, firstTwo)) == 0) continue;
        const __m128i one = _mm_and_si128(firstOne, lastHits(Load(text + from + distance)));
        const __m128i two = _mm_and_si128(firstTwo, lastHits(Load(text + from + lanes + distance)));
        if (_mm_movemask_epi8(_mm_or_si128(one, two)) != 0)
            return _mm_movemask_epi8(one) != 0 ? FirstHit<Unit>(from, one) : FirstHit<Unit>(from + lanes, two);
    }
    return PlainFindPair(text, from, to, first, distance, last);
}

template <class Unit>
bool IsSingle(const TUnitFilter<Unit>& filter) {
    return filter.Count == 1 && !filter.HasThreshold;
}

template <class Unit>
size_t VectorFind(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& filter) {
    if (PassesAll(filter)) return from < to ? from : to;
    if (IsSingle(filter)) return Scan<Unit, TSingleHits<Unit>>(text, from, to, filter);
    switch (EntriesOf(filter)) {
        case 1:
            return Scan<Unit, TFilterHits<Unit, 1>>(text, from, to, filter);
        case 2:
            return Scan<Unit, TFilterHits<Unit, 2>>(text, from, to, filter);
        default:
            return Scan<Unit, TFilterHits<Unit, 4>>(text, from, to, filter);
    }
}

// The second filter is tested only in blocks where the first one hits, so it takes
// the general form.
template <class Unit>
size_t VectorFindPair(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& first, size_t distance,
                      const TUnitFilter<Unit>& last) {
    if (PassesAll(last)) return VectorFind(text, from, to, first);
    if (PassesAll(first)) return VectorFind(text, from + distance, to + distance, last) - distance;
    if (IsSingle(first) && IsSingle(last))
        return ScanPair<Unit, TSingleHits<Unit>, TSingleHits<Unit>>(text, from, to, first, distance, last);
    if (IsSingle(first))
        return ScanPair<Unit, TSingleHits<Unit>, TFilterHits<Unit, 4>>(text, from, to, first, distance, last);
    switch (EntriesOf(first)) {
        case 1:
            return ScanPair<Unit, TFilterHits<Unit, 1>, TFilterHits<Unit, 4>>(text, from, to, first, distance, last);
        case 2:
            return ScanPair<Unit, TFilterHits<Unit, 2>, TFilterHits<Unit, 4>>(text, from, to, first, distance, last);
        default:
            return ScanPair<Unit, TFilterHits<Unit, 4>, TFilterHits<Unit, 4>>(text, from, to, first, distance, last);
    }
}

#endif

}  // namespace

size_t FindUnitPlain(const uint8_t* Text, size_t From, size_t To, const TUnitFilter<uint8_t>& Filter) {
    return PlainFind(Text, From, To, Filter);
}

size_t FindUnitPlain(const char16_t* Text, size_t From, size_t To, const TUnitFilter<char16_t>& Filter) {
    return PlainFind(Text, From, To, Filter);
}

size_t FindUnitPairPlain(const uint8_t* Text, size_t From, size_t To, const TUnitFilter<uint8_t>& First,
                         size_t Distance, const TUnitFilter<uint8_t>& Last) {
    return PlainFindPair(Text, From, To, First, Distance, Last);
}

size_t FindUnitPairPlain(const char16_t* Text, size_t From, size_t To, const TUnitFilter<char16_t>& First,
                         size_t Distance, const TUnitFilter<char16_t>& Last) {
    return PlainFindPair(Text, From, To, First, Distance, Last);
}

#if defined(__SSE2__)

size_t FindUnit(const uint8_t* Text, size_t From, size_t To, const TUnitFilter<uint8_t>& Filter) {
    return VectorFind(Text, From, To, Filter);
}

size_t FindUnit(const char16_t* Text, size_t From, size_t To, const TUnitFilter<char16_t>& Filter) {
    return VectorFind(Text, From, To, Filter);
}

size_t FindUnitPair(const uint8_t* Text, size_t From, size_t To, const TUnitFilter<uint8_t>& First, size_t Distance,
                    const TUnitFilter<uint8_t>& Last) {
    return VectorFindPair(Text, From, To, First, Distance, Last);
}

size_t FindUnitPair(const char16_t* Text, size_t From, size_t To, const TUnitFilter<char16_t>& First,
                    size_t Distance, const TUnitFilter<char16_t>& Last) {
    return VectorFindPair(Text, From, To, First, Distance, Last);
}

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
        return _mm_movemask_epi8(one) != 0 ? FirstHit<char16_t>(start, one) : FirstHit<char16_t>(start + 8, two);
    }
}

#else

size_t FindUnit(const uint8_t* Text, size_t From, size_t To, const TUnitFilter<uint8_t>& Filter) {
    return PlainFind(Text, From, To, Filter);
}

size_t FindUnit(const char16_t* Text, size_t From, size_t To, const TUnitFilter<char16_t>& Filter) {
    return PlainFind(Text, From, To, Filter);
}

size_t FindUnitPair(const uint8_t* Text, size_t From, size_t To, const TUnitFilter<uint8_t>& First, size_t Distance,
                    const TUnitFilter<uint8_t>& Last) {
    return PlainFindPair(Text, From, To, First, Distance, Last);
}

size_t FindUnitPair(const char16_t* Text, size_t From, size_t To, const TUnitFilter<char16_t>& First,
                    size_t Distance, const TUnitFilter<char16_t>& Last) {
    return PlainFindPair(Text, From, To, First, Distance, Last);
}

size_t WideLength(const char16_t* Text) { return WideLengthPlain(Text); }

#endif

size_t WideLengthPlain(const char16_t* Text) {
    size_t n = 0;
    while (Text[n] != 0) ++n;
    return n;
}

}  // namespace common::like_detail
