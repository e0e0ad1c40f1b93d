#pragma once
// The scans of the LIKE matcher (LikeMatch.cpp): the positions of a text whose unit passes a filter (one of up to
// four values, or at least a threshold), alone or paired with a second unit at a fixed
// distance, offered one by one, leftmost first, to Accept until it takes one. SSE2
// where the compiler targets it (every x86-64 processor has it), plain loops elsewhere.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common::like_detail {

// The units that pass: one of Values (Count of them, 1 to 4) or, with HasThreshold,
// any unit at least Threshold (a threshold of 0 lets every unit pass).
template <class Unit>
struct TUnitFilter {
    Unit Values[4];
    int Count;
    bool HasThreshold;
    Unit Threshold;
};

// The length of zero-terminated UTF-16 text, by vector scan and by the plain loop.
size_t WideLength(const char16_t* Text);
size_t WideLengthPlain(const char16_t* Text);

namespace scan {

template <class Unit>
inline bool Passes(Unit unit, const TUnitFilter<Unit>& filter) {
    for (int i = 0; i < filter.Count; ++i)
        if (unit == filter.Values[i]) return true;
    return filter.HasThreshold && unit >= filter.Threshold;
}

// A threshold of 0 lets every unit pass.
template <class Unit>
inline bool PassesAll(const TUnitFilter<Unit>& filter) {
    return filter.HasThreshold && filter.Threshold == 0;
}

template <class Unit>
inline bool IsSingle(const TUnitFilter<Unit>& filter) {
    return filter.Count == 1 && !filter.HasThreshold;
}

template <class Unit, class Accept>
size_t PlainScan(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& filter, Accept&& accept) {
    for (; from < to; ++from)
        if (Passes(text[from], filter) && accept(from)) return from;
    return to;
}

template <class Unit, class Accept>
size_t PlainScanPair(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& first, size_t distance,
                     const TUnitFilter<Unit>& last, Accept&& accept) {
    for (; from < to; ++from)
        if (Passes(text[from], first) && Passes(text[from + distance], last) && accept(from)) return from;
    return to;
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
inline int EntriesOf(const TUnitFilter<Unit>& filter) {
    return TMaskedValues<Unit>(filter).Count;
}

template <class Unit>
inline __m128i Load(const Unit* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The position of the first passing unit of a block that has one.
template <class Unit>
inline size_t FirstHit(size_t at, __m128i hits) {
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    return at + static_cast<size_t>(__builtin_ctz(mask)) / TLanes<Unit>::BitsPerUnit;
}

// The passing units of one block, leftmost first, until Accept takes one.
template <class Unit, class Accept>
inline size_t OfferBlock(size_t at, __m128i hits, Accept& accept) {
    constexpr unsigned unitBits = TLanes<Unit>::BitsPerUnit == 1 ? 1u : 3u;
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    while (mask != 0) {
        const auto bit = static_cast<unsigned>(__builtin_ctz(mask));
        const size_t position = at + bit / TLanes<Unit>::BitsPerUnit;
        if (accept(position)) return position;
        mask &= ~(unitBits << bit);
    }
    return static_cast<size_t>(-1);
}

// Two blocks a step, so that the loads and compares of one overlap the other's test.
template <class Unit, class Hits, class Accept>
size_t VectorScan(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& filter, Accept& accept) {
    const Hits hits(filter);
    constexpr size_t lanes = TLanes<Unit>::Count;
    constexpr size_t none = static_cast<size_t>(-1);
    for (; from < to && to - from >= 2 * lanes; from += 2 * lanes) {
        const __m128i one = hits(Load(text + from));
        const __m128i two = hits(Load(text + from + lanes));
        if (_mm_movemask_epi8(_mm_or_si128(one, two)) == 0) continue;
        size_t found = OfferBlock<Unit>(from, one, accept);
        if (found == none) found = OfferBlock<Unit>(from + lanes, two, accept);
        if (found != none) return found;
    }
    return PlainScan(text, from, to, filter, accept);
}

// The second filter is tested only in blocks where the first one hits.
template <class Unit, class FirstHits, class LastHits, class Accept>
size_t VectorScanPair(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& first, size_t distance,
                      const TUnitFilter<Unit>& last, Accept& accept) {
    const FirstHits firstHits(first);
    const LastHits lastHits(last);
    constexpr size_t lanes = TLanes<Unit>::Count;
    constexpr size_t none = static_cast<size_t>(-1);
    for (; from < to && to - from >= 2 * lanes; from += 2 * lanes) {
        const __m128i firstOne = firstHits(Load(text + from));
        const __m128i firstTwo = firstHits(Load(text + from + lanes));
        if (_mm_movemask_epi8(_mm_or_si128(firstOne, firstTwo)) == 0) continue;
        const __m128i one = _mm_and_si128(firstOne, lastHits(Load(text + from + distance)));
        const __m128i two = _mm_and_si128(firstTwo, lastHits(Load(text + from + lanes + distance)));
        if (_mm_movemask_epi8(_mm_or_si128(one, two)) == 0) continue;
        size_t found = OfferBlock<Unit>(from, one, accept);
        if (found == none) found = OfferBlock<Unit>(from + lanes, two, accept);
        if (found != none) return found;
    }
    return PlainScanPair(text, from, to, first, distance, last, accept);
}

template <class Unit, class Accept>
size_t Scan(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& filter, Accept&& accept) {
    if (PassesAll(filter)) {
        for (; from < to; ++from)
            if (accept(from)) return from;
        return to;
    }
    if (IsSingle(filter)) return VectorScan<Unit, TSingleHits<Unit>>(text, from, to, filter, accept);
    switch (EntriesOf(filter)) {
        case 1:
            return VectorScan<Unit, TFilterHits<Unit, 1>>(text, from, to, filter, accept);
        case 2:
            return VectorScan<Unit, TFilterHits<Unit, 2>>(text, from, to, filter, accept);
        default:
            return VectorScan<Unit, TFilterHits<Unit, 4>>(text, from, to, filter, accept);
    }
}

template <class Unit, class Accept>
size_t ScanPair(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& first, size_t distance,
                const TUnitFilter<Unit>& last, Accept&& accept) {
    if (PassesAll(last)) return Scan(text, from, to, first, accept);
    if (PassesAll(first)) {
        auto shifted = [&](size_t at) { return accept(at - distance); };
        return Scan(text, from + distance, to + distance, last, shifted) - distance;
    }
    if (IsSingle(first) && IsSingle(last))
        return VectorScanPair<Unit, TSingleHits<Unit>, TSingleHits<Unit>>(text, from, to, first, distance, last, accept);
    if (IsSingle(first))
        return VectorScanPair<Unit, TSingleHits<Unit>, TFilterHits<Unit, 4>>(text, from, to, first, distance, last,
                                                                             accept);
    switch (EntriesOf(first)) {
        case 1:
            return VectorScanPair<Unit, TFilterHits<Unit, 1>, TFilterHits<Unit, 4>>(text, from, to, first, distance,
                                                                                    last, accept);
        case 2:
            return VectorScanPair<Unit, TFilterHits<Unit, 2>, TFilterHits<Unit, 4>>(text, from, to, first, distance,
                                                                                    last, accept);
        default:
            return VectorScanPair<Unit, TFilterHits<Unit, 4>, TFilterHits<Unit, 4>>(text, from, to, first, distance,
                                                                                    last, accept);
    }
}

#else

template <class Unit, class Accept>
size_t Scan(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& filter, Accept&& accept) {
    return PlainScan(text, from, to, filter, accept);
}

template <class Unit, class Accept>
size_t ScanPair(const Unit* text, size_t from, size_t to, const TUnitFilter<Unit>& first, size_t distance,
                const TUnitFilter<Unit>& last, Accept&& accept) {
    return PlainScanPair(text, from, to, first, distance, last, accept);
}

#endif

}  // namespace scan

}  // namespace common::like_detail
