/*
 * Scans a map of 4-byte entries once, for the sum of sizes, the too-small test and the first entry
 * with a given id. With SSE2 it takes four entries at a time, and the scalar loop finishes the
 * remainder or, without SSE2, does the whole map. Both loops share the index and the result, so
 * the scalar part carries on from the sums of the vector part.
 */
#include "qr4/storage/tables/QR4ItemMapScan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qr4 {

namespace {

inline uint16_t EntryID(const uint8_t* Map, int32_t i) {
    return static_cast<uint16_t>(Map[4 * i] | (Map[4 * i + 1] << 8));
}

inline int32_t EntrySize(const uint8_t* Map, int32_t i) { return Map[4 * i + 2] | (Map[4 * i + 3] << 8); }

#if defined(__SSE2__)
inline int32_t SumOfLanes(__m128i Lanes) {
    const __m128i pairs = _mm_add_epi32(Lanes, _mm_shuffle_epi32(Lanes, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1))));
}
#endif

}  // namespace

TQR4ItemMapScan ScanItemMap(const uint8_t* Map, int32_t Count, uint16_t ItemID, int32_t SmallestSize) {
    TQR4ItemMapScan scan;
    int32_t i = 0;
#if defined(__SSE2__)
    // Four entries a load (the host is little-endian): a lane's low half is the id, its
    // high half the size.
    const __m128i idBits = _mm_set1_epi32(0xFFFF);
    // The id is widened to 32 bits without a sign, so it can equal a lane whose upper half is
    // masked off.
    const __m128i wanted = _mm_set1_epi32(ItemID);
    const __m128i smallest = _mm_set1_epi32(SmallestSize);
    __m128i sums = _mm_setzero_si128();
    __m128i smalls = _mm_setzero_si128();
    for (; i + 4 <= Count; i += 4) {
        __m128i entries;
        std::memcpy(&entries, Map + 4 * i, sizeof entries);
        const __m128i sizes = _mm_srli_epi32(entries, 16);
        if (scan.FoundSize < 0) {
            const int hits =
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(entries, idBits), wanted)));
            if (hits != 0) {
                const int lane = std::countr_zero(static_cast<unsigned>(hits));
                // The sums don't yet hold this group, so they cover the entries before it; the
                // sizes of the lanes ahead of the hit are added singly. A hit in lane 2 adds lanes
                // 0 and 1.
                int32_t before = SumOfLanes(sums);
                for (int k = 0; k < lane; ++k) before += EntrySize(Map, i + k);
                scan.FoundOffset = before;
                scan.FoundSize = EntrySize(Map, i + lane);
            }
        }
        sums = _mm_add_epi32(sums, sizes);
        smalls = _mm_or_si128(smalls, _mm_cmplt_epi32(sizes, smallest));
    }
    scan.Sum = SumOfLanes(sums);
    scan.AnySmall = _mm_movemask_epi8(smalls) != 0;
#endif
    for (; i < Count; ++i) {
        const int32_t size = EntrySize(Map, i);
        // Sizes are not negative, so a found size of 0 also stops later matches.
        if (scan.FoundSize < 0 && EntryID(Map, i) == ItemID) {
            scan.FoundOffset = scan.Sum;
            scan.FoundSize = size;
        }
        scan.Sum += size;
        if (size < SmallestSize) scan.AnySmall = true;
    }
    return scan;
}

}  // namespace qr4
