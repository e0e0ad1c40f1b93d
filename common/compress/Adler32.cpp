#include "common/compress/Adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common {
namespace {

constexpr uint32_t kBase = 65521;
// The most bytes whose sums fit 32 bits before the next reduction (from sums below kBase),
// a multiple of 16.
constexpr size_t kMostBeforeReduction = 5552;

// Adds Size bytes one at a time to the sums A and B (below kBase), reduced at the end.
void AddBytes(const uint8_t* Data, size_t Size, uint32_t& A, uint32_t& B) {
  while (Size > 0) {
    const size_t n = Size < kMostBeforeReduction ? Size : kMostBeforeReduction;
    for (size_t i = 0; i < n; ++i) {
      A += Data[i];
      B += A;
    }
    A %= kBase;
    B %= kBase;
    Data += n;
    Size -= n;
  }
}

#if defined(__SSE2__)

uint32_t SumLanes(__m128i V) {
  V = _mm_add_epi32(V, _mm_shuffle_epi32(V, 0x4E));
  V = _mm_add_epi32(V, _mm_shuffle_epi32(V, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(V));
}

// Adds Chunks runs of 16 bytes (Chunks * 16 <= kMostBeforeReduction) to A and B, reduced.
// A run adds its byte sum to A and to B sixteen times A before it plus each byte weighed
// by 16 down to 1.
void AddChunks(const uint8_t* Data, size_t Chunks, uint32_t& A, uint32_t& B) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i lastWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  __m128i sums = zero;      // the byte sums so far (in lanes 0 and 2)
  __m128i priorSums = zero;  // the byte sums before each run, added up
  __m128i weighed = zero;   // the weighed bytes
  for (size_t c = 0; c < Chunks; ++c) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * c));
    priorSums = _mm_add_epi32(priorSums, sums);
    sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
    weighed = _mm_add_epi32(weighed, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), firstWeights));
    weighed = _mm_add_epi32(weighed, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), lastWeights));
  }
  const uint64_t b = uint64_t{B} + uint64_t{A} * 16 * Chunks + uint64_t{SumLanes(priorSums)} * 16 + SumLanes(weighed);
  A = static_cast<uint32_t>((uint64_t{A} + SumLanes(sums)) % kBase);
  B = static_cast<uint32_t>(b % kBase);
}

#endif

}  // namespace

uint32_t Adler32(const uint8_t* Data, size_t Size) {
  uint32_t a = 1;
  uint32_t b = 0;
#if defined(__SSE2__)
  while (Size >= 16) {
    const size_t bytes = Size < kMostBeforeReduction ? Size & ~size_t{15} : kMostBeforeReduction;
    AddChunks(Data, bytes / 16, a, b);
    Data += bytes;
    Size -= bytes;
  }
#endif
  AddBytes(Data, Size, a, b);
  return (b << 16) | a;
}

}  // namespace common
