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

bool ProcessorHasCarryLessMultiply() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse2") != 0;
}

}  // namespace

Function Hardware() noexcept {
    static const bool available = ProcessorHasCarryLessMultiply();
    return available ? &FoldingCRC32 : nullptr;
}

}  // namespace common::crc32_cores

#else  // no carry-less multiply in this build

namespace common::crc32_cores {

Function Hardware() noexcept { return nullptr; }

}  // namespace common::crc32_cores

#endif
