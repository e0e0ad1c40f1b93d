// CRC-32 by folding with carry-less multiplication. Only the functions here are
// compiled for that instruction set (function target attributes); Hardware()
// hands them out only when the CPU's flags say the instruction exists.
//
// The reflected CRC maps the data to a polynomial over GF(2) whose first bit is
// the highest power; loaded little-endian, bit i of a 128-bit register stands for
// x^(127 - i) of its 16 bytes. A 16-byte chunk A followed by D more bits of data
// contributes A * x^D, and only its remainder modulo the CRC polynomial P matters.
// With A = H * x^64 + L (H in the low 64 bits of the register), the carry-less
// products H * k1 and L * k2, with k1 and k2 the remainders of x^(D+32) and
// x^(D-32) held in the register's reflected form, give a value of at most 128
// bits congruent to A * x^D (one power of x comes from the product of two
// reflected 64-bit operands, thirty-two from the way the constants are stored).
// Xored into the chunk D bits later, it folds A away. Four chunks are carried
// side by side and folded 512 bits at a time, then into one another; the last
// 16 bytes left behind are congruent to all the data, so the table CRC of
// those bytes from 0, continued over the remaining tail, is the result.

#include "common/CRC32Cores.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define QRD_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

namespace common::crc32_cores {

namespace {

// x^power modulo the CRC polynomial (normal form 0x04C11DB7, x^32 implied).
constexpr uint32_t PowerOfX(unsigned power) {
    uint32_t r = 1;
    for (unsigned i = 0; i < power; ++i) r = (r << 1) ^ ((r >> 31) ? 0x04C11DB7u : 0u);
    return r;
}

constexpr uint32_t Reflect(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

// The folding constant for x^power in the form the folding multiplies by.
constexpr uint64_t FoldConstant(unsigned power) { return static_cast<uint64_t>(Reflect(PowerOfX(power))) << 1; }

constexpr unsigned LaneBits = 128;
constexpr unsigned Lanes = 4;
constexpr uint64_t Fold512High = FoldConstant(Lanes * LaneBits + 32);
constexpr uint64_t Fold512Low = FoldConstant(Lanes * LaneBits - 32);
constexpr uint64_t Fold128High = FoldConstant(LaneBits + 32);
constexpr uint64_t Fold128Low = FoldConstant(LaneBits - 32);
static_assert(Fold512High == 0x154442BD4u && Fold512Low == 0x1C6E41596u);
static_assert(Fold128High == 0x1751997D0u && Fold128Low == 0x0CCAA009Eu);

// Below this many bytes the table core is as fast.
constexpr uint64_t FoldThreshold = 64;

QRD_CLMUL_TARGET inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// chunk folded forward onto next; constants: low half for the chunk's first 8
// bytes, high half for its last 8.
QRD_CLMUL_TARGET inline __m128i Fold(__m128i chunk, __m128i constants, __m128i next) {
    const __m128i first = _mm_clmulepi64_si128(chunk, constants, 0x00);
    const __m128i second = _mm_clmulepi64_si128(chunk, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

QRD_CLMUL_TARGET uint32_t FoldingCRC32(uint32_t crc, const uint8_t* p, uint64_t size) noexcept {
    if (size < FoldThreshold) return Table(crc, p, size);
    // The start value enters as if xored into the first four bytes.
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load(p + 16);
    __m128i x2 = Load(p + 32);
    __m128i x3 = Load(p + 48);
    p += 64;
    size -= 64;
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(Fold512Low), static_cast<long long>(Fold512High));
    for (; size >= 64; size -= 64, p += 64) {
        x0 = Fold(x0, by512, Load(p));
        x1 = Fold(x1, by512, Load(p + 16));
        x2 = Fold(x2, by512, Load(p + 32));
        x3 = Fold(x3, by512, Load(p + 48));
    }
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(Fold128Low), static_cast<long long>(Fold128High));
    x1 = Fold(x0, by128, x1);
    x2 = Fold(x1, by128, x2);
    x3 = Fold(x2, by128, x3);
    for (; size >= 16; size -= 16, p += 16) x3 = Fold(x3, by128, Load(p));
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x3);
    return Table(Table(0, rest, sizeof rest), p, size);
}

// The wide core: the same folding on 512-bit registers, each holding four 16-byte
// chunks side by side, whose carry-less multiply folds every chunk at once. Four
// registers (256 bytes) are carried and folded 2048 bits at a time, then into one
// another 512 bits at a time, then the four chunks of the last register into one
// another 128 bits at a time, after which the 128-bit tail runs as above.
#define QRD_WIDE_CLMUL_TARGET __attribute__((target("vpclmulqdq,avx512f,pclmul,sse2")))

constexpr uint64_t Fold2048High = FoldConstant(2048 + 32);
constexpr uint64_t Fold2048Low = FoldConstant(2048 - 32);

// Below this many bytes the 128-bit core is as fast.
constexpr uint64_t WideThreshold = 512;

QRD_WIDE_CLMUL_TARGET inline __m512i WideLoad(const uint8_t* p) { return _mm512_loadu_si512(p); }

// The pair of constants in every 128-bit lane (set element by element: the broadcast
// and lane intrinsics start from an undefined register, which g++ 12 warns about).
QRD_WIDE_CLMUL_TARGET inline __m512i WideConstants(uint64_t high, uint64_t low) {
    const auto h = static_cast<long long>(high);
    const auto l = static_cast<long long>(low);
    return _mm512_set_epi64(l, h, l, h, l, h, l, h);
}

QRD_WIDE_CLMUL_TARGET inline __m512i WideFold(__m512i chunks, __m512i constants, __m512i next) {
    const __m512i first = _mm512_clmulepi64_epi128(chunks, constants, 0x00);
    const __m512i second = _mm512_clmulepi64_epi128(chunks, constants, 0x11);
    return _mm512_ternarylogic_epi64(first, second, next, 0x96);  // three-way xor
}

QRD_WIDE_CLMUL_TARGET uint32_t WideFoldingCRC32(uint32_t crc, const uint8_t* p, uint64_t size) noexcept {
    if (size < WideThreshold) return FoldingCRC32(crc, p, size);
    __m512i z0 = _mm512_xor_si512(WideLoad(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(crc)));
    __m512i z1 = WideLoad(p + 64);
    __m512i z2 = WideLoad(p + 128);
    __m512i z3 = WideLoad(p + 192);
    p += 256;
    size -= 256;
    const __m512i by2048 = WideConstants(Fold2048High, Fold2048Low);
    for (; size >= 256; size -= 256, p += 256) {
        z0 = WideFold(z0, by2048, WideLoad(p));
        z1 = WideFold(z1, by2048, WideLoad(p + 64));
        z2 = WideFold(z2, by2048, WideLoad(p + 128));
        z3 = WideFold(z3, by2048, WideLoad(p + 192));
    }
    const __m512i by512 = WideConstants(Fold512High, Fold512Low);
    z1 = WideFold(z0, by512, z1);
    z2 = WideFold(z1, by512, z2);
    z3 = WideFold(z2, by512, z3);
    for (; size >= 64; size -= 64, p += 64) z3 = WideFold(z3, by512, WideLoad(p));
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(Fold128Low), static_cast<long long>(Fold128High));
    alignas(64) uint8_t lanes[64];
    _mm512_store_si512(lanes, z3);
    __m128i x = Fold(Load(lanes), by128, Load(lanes + 16));
    x = Fold(x, by128, Load(lanes + 32));
    x = Fold(x, by128, Load(lanes + 48));
    for (; size >= 16; size -= 16, p += 16) x = Fold(x, by128, Load(p));
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return Table(Table(0, rest, sizeof rest), p, size);
}

bool ProcessorHasWideCarryLessMultiply() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("vpclmulqdq") != 0 && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("pclmul") != 0;
}

bool ProcessorHasCarryLessMultiply() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse2") != 0;
}

}  // namespace

Function Hardware() noexcept {
    static const bool available = ProcessorHasCarryLessMultiply();
    return available ? &FoldingCRC32 : nullptr;
}

Function Wide() noexcept {
    static const bool available = ProcessorHasWideCarryLessMultiply();
    return available ? &WideFoldingCRC32 : nullptr;
}

}  // namespace common::crc32_cores

#else  // no carry-less multiply in this build

namespace common::crc32_cores {

Function Hardware() noexcept { return nullptr; }
Function Wide() noexcept { return nullptr; }

}  // namespace common::crc32_cores

#endif
