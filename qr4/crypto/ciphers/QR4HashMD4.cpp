// The MD4 family: the shared block framework (buffering, padding, 64-bit byte count)
// and the compression functions of MD4, MD5, RIPEMD-160, RIPEMD-320, SHA and SHA-1.
// RIPEMD-128 and RIPEMD-256 run on the shared compression functions.

#include <bit>
#include <cmath>
#include <cstring>

#include "common/crypto/RIPEMD.h"
#include "qr4/crypto/ciphers/QR4Hash.h"

namespace qr4 {
namespace {

// DigestKey hands out FDigest through a pointer cast and converts nothing, so on a big-endian host
// the little-endian digests would come out with the bytes of their words reversed. The build stops
// there instead.
static_assert(std::endian::native == std::endian::little,
              "digests are the chaining words in little-endian memory order");

// SetStartWords copies sizeof(FDigest) bytes from here, so FDigest must not grow beyond ten words.
// The last five words start the right-hand line of the 320-bit compression, which reads FDigest[5]
// to FDigest[9].
constexpr uint32_t StartWords[10] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0,
                                     0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567, 0x3C2D1E0F};

// Built from single bytes, so the block needs no alignment: 01 02 03 04 gives 0x04030201. Widening
// before the shift keeps a high top byte out of signed arithmetic.
uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void LoadWordsLE(const uint8_t* block, uint32_t x[16]) {
    for (int i = 0; i < 16; ++i) x[i] = ReadLE32(block + 4 * i);
}

uint32_t Rol(uint32_t v, int s) { return std::rotl(v, s); }

// ---- RIPEMD-160/320 tables ---------------------------------------------------------

constexpr uint8_t RL[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                            10, 6,  15, 3,  12, 0,  9,  5,  2,  14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                            2,  7,  0,  6,  13, 11, 5,  12, 1,  9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                            14, 5,  6,  2,  4,  0,  5,  9,  7,  12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
// Both lines read the same sixteen words, but in different orders. A row of sixteen steps uses
// every word once, so changing one index would drop a word from that round.
constexpr uint8_t RR[80] = {5,  14, 7,  0,  9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12, 6,  11, 3,  7,
                            0,  13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,  15, 5,  1,  3,  7,  14, 6,  9,
                            11, 8,  12, 2,  10, 0,  4,  13, 8,  6,  4,  1,  3,  11, 15, 0,  5,  12, 2,  13,
                            9,  7,  10, 14, 12, 15, 10, 4,  1,  5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr uint8_t SL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                            11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                            14, 8,  13, 6,  5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                            8,  6,  5,  12, 9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t SR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                            12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                            12, 13, 5,  14, 13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                            12, 5,  15, 8,  8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
constexpr uint32_t KL[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t KR[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

// Rounds 1 and 3 are bit selections: in round 1 x chooses between y and z, in round 3 z chooses
// between x and y. The right-hand line takes these functions in reverse order, see StepBoth.
uint32_t RipeF(int round, uint32_t x, uint32_t y, uint32_t z) {
    switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
    }
}

// One line of five registers through step j.
struct RipeLine {
    uint32_t a, b, c, d, e;
    void Step(uint32_t f, uint32_t x, uint32_t k, int s) {
        // The new value needs the old a and e, so it is computed before the registers move. The
        // assignments below then run in an order that reads a register before it is overwritten.
        const uint32_t t = Rol(a + f + x + k, s) + e;
        a = e;
        e = d;
        d = Rol(c, 10);
        c = b;
        b = t;
    }
};

void StepBoth(RipeLine& l, RipeLine& r, const uint32_t x[16], int j) {
    // Steps 0 to 79 form five rounds of sixteen. At j = 16 the round is 1: the left line uses
    // function 1 and the right line function 4 - 1 = 3, while both take entry 1 of their own
    // constant table.
    const int round = j / 16;
    l.Step(RipeF(round, l.b, l.c, l.d), x[RL[j]], KL[round], SL[j]);
    r.Step(RipeF(4 - round, r.b, r.c, r.d), x[RR[j]], KR[round], SR[j]);
}

// ---- MD5 constants -----------------------------------------------------------------

struct MD5Table {
    uint32_t T[64];
    // The constants are computed rather than listed: entry i is the integer part of |sin(i + 1)|
    // times 2^32, with the angle in radians. For i = 0, sin(1) = 0.84147... gives 0xD76AA478.
    MD5Table() {
        for (int i = 0; i < 64; ++i)
            T[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(static_cast<double>(i + 1))) * 4294967296.0));
    }
};

const MD5Table& MD5Constants() {
    // A function-local static is built on the first call, and the language guarantees that
    // concurrent first calls construct it once.
    static const MD5Table table;
    return table;
}

}  // namespace

// ---- Framework ---------------------------------------------------------------------

THash_MD4::~THash_MD4() {
    std::memset(FDigest, 0, sizeof(FDigest));
    std::memset(FBuffer, 0, sizeof(FBuffer));
}

// Fills the whole of FDigest whatever the digest length of the class. THash_RipeMD256 overrides
// this because its start state comes from common::RipeMD.
void THash_MD4::SetStartWords() { std::memcpy(FDigest, StartWords, sizeof(FDigest)); }

// Has to run before the first Calc of a new message: Done leaves the finished digest in FDigest
// and the old length in FCount, and both would carry over into the next result.
void THash_MD4::Init() {
    std::memset(FBuffer, 0, sizeof(FBuffer));
    SetStartWords();
    FCount = 0;
    THash::Init();
}

// Takes a message in pieces of any length. With 10 bytes pending, a call with 130 bytes uses 54 to
// complete FBuffer, compresses the next 64 directly from the caller's memory and keeps the last 12
// for the next call or for Done.
void THash_MD4::Calc(const void* Data, int32_t DataSize) {
    CheckCalcData(Data, DataSize);
    if (DataSize <= 0 || Data == nullptr) return;
    const auto* data = static_cast<const uint8_t*>(Data);
    size_t size = static_cast<size_t>(DataSize);
    // The fill level of FBuffer is not stored but derived from FCount, so it must be read before
    // FCount is advanced.
    size_t used = static_cast<size_t>(FCount % 64);
    FCount += size;
    if (used > 0) {
        const size_t take = std::min(size, 64 - used);
        std::memcpy(FBuffer + used, data, take);
        data += take;
        size -= take;
        // The input ran out before the block was full. Going on would compress a partly filled
        // buffer.
        if (used + take < 64) return;
        CompressBlock(FBuffer);
    }
    for (; size >= 64; data += 64, size -= 64) CompressBlock(data);
    // FBuffer is free at this point: either nothing was pending or the pending block has just been
    // compressed. The tail can therefore start at offset 0.
    if (size > 0) std::memcpy(FBuffer, data, size);
}

void THash_MD4::Done() {
    size_t used = static_cast<size_t>(FCount % 64);
    // At most 63 bytes are pending, since Calc compresses a block once it is full, so there is
    // room for the marker byte.
    FBuffer[used++] = 0x80;
    // The last eight bytes of the final block are reserved for the length. With 55 pending bytes
    // used is now 56 and one block is enough; with 56 it is 57, so this block is filled with zeros
    // and compressed, and a second one carries the length.
    if (used > 56) {
        std::memset(FBuffer + used, 0, 64 - used);
        CompressBlock(FBuffer);
        used = 0;
    }
    std::memset(FBuffer + used, 0, 56 - used);
    // FCount holds message bytes only, as the padding is written to FBuffer without going through
    // Calc. The bit length wraps modulo 2^64.
    const uint64_t bits = FCount * 8;
    for (int i = 0; i < 8; ++i) {
        // For a 3-byte message bits is 24, or 0x18. Little-endian hashes store that byte at
        // FBuffer[56], big-endian ones at FBuffer[63].
        const int shift = BigEndianWords() ? 8 * (7 - i) : 8 * i;
        FBuffer[56 + i] = static_cast<uint8_t>(bits >> shift);
    }
    CompressBlock(FBuffer);
    std::memset(FBuffer, 0, sizeof(FBuffer));
    // Swapping the words in place makes their memory order most significant byte first, which is
    // how DigestKey exposes them. FDigest no longer holds chaining words after this, so further
    // data needs Init first.
    if (BigEndianWords())
        for (int i = 0; i < 5; ++i) FDigest[i] = __builtin_bswap32(FDigest[i]);
    THash::Done();
}

// Points into the object and copies nothing: the bytes are the digest only after Done, and the
// next Init overwrites them.
uint8_t* THash_MD4::DigestKey() { return reinterpret_cast<uint8_t*>(FDigest); }

// ---- MD4 ---------------------------------------------------------------------------

void THash_MD4::CompressBlock(const uint8_t* Block) {
    uint32_t x[16];
    LoadWordsLE(Block, x);
    uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
    auto f = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (~x1 & z); };
    auto g = [](uint32_t x1, uint32_t y, uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
    auto h = [](uint32_t x1, uint32_t y, uint32_t z) { return x1 ^ y ^ z; };
    constexpr int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
    // The second round walks the words as columns of a 4 by 4 grid: step 1 reads word 4. The third
    // round reverses the four bits of the step number: step 3 (0011) reads word 12 (1100).
    constexpr int order2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    constexpr int order3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    // The argument is evaluated before the call, so it still sees the old registers. The roles
    // return to their starting places after four steps, and 48 is a multiple of four, so a to d
    // line up with FDigest again at the end.
    auto rotateRegisters = [&](uint32_t t) {
        a = d;
        d = c;
        c = b;
        b = t;
    };
    for (int i = 0; i < 16; ++i) rotateRegisters(Rol(a + f(b, c, d) + x[i], s1[i % 4]));
    for (int i = 0; i < 16; ++i) rotateRegisters(Rol(a + g(b, c, d) + x[order2[i]] + 0x5A827999u, s2[i % 4]));
    for (int i = 0; i < 16; ++i) rotateRegisters(Rol(a + h(b, c, d) + x[order3[i]] + 0x6ED9EBA1u, s3[i % 4]));
    // The old chaining words are added in, modulo 2^32, rather than replaced. Without this the
    // steps could simply be run backwards from the result.
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
}

// ---- MD5 ---------------------------------------------------------------------------

void THash_MD5::CompressBlock(const uint8_t* Block) {
    uint32_t x[16];
    LoadWordsLE(Block, x);
    constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    const uint32_t* t = MD5Constants().T;
    uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
    for (int i = 0; i < 64; ++i) {
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0: f = (b & c) | (~b & d); k = i; break;
        // The full step number can be used because multiples of 16 cancel in these formulas: i =
        // 16 gives 81 % 16 = 1 and i = 17 gives 86 % 16 = 6.
        case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        // Unlike in MD4, b is added after the rotation, so a step also depends directly on the
        // result of the step before.
        const uint32_t next = b + Rol(a + f + x[k] + t[i], shifts[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
}

// ---- RIPEMD ------------------------------------------------------------------------

void THash_RipeMD128::CompressBlock(const uint8_t* Block) { common::RipeMD::Compress128(FDigest, Block); }

void THash_RipeMD256::SetStartWords() {
    // The words not covered by the start state are zeroed, so nothing from an earlier message
    // stays in them. InitialState256 must fit into FDigest.
    std::memset(FDigest, 0, sizeof(FDigest));
    std::memcpy(FDigest, common::RipeMD::InitialState256, sizeof(common::RipeMD::InitialState256));
}

void THash_RipeMD256::CompressBlock(const uint8_t* Block) { common::RipeMD::Compress256(FDigest, Block); }

void THash_RipeMD160::CompressBlock(const uint8_t* Block) {
    uint32_t x[16];
    LoadWordsLE(Block, x);
    RipeLine l{FDigest[0], FDigest[1], FDigest[2], FDigest[3], FDigest[4]};
    RipeLine r = l;
    for (int j = 0; j < 80; ++j) StepBoth(l, r, x, j);
    // A new word joins an old word with one register from either line, each taken one place
    // further on. The sum for word 0 is held in t because the old FDigest[0] is still needed for
    // FDigest[4].
    const uint32_t t = FDigest[1] + l.c + r.d;
    FDigest[1] = FDigest[2] + l.d + r.e;
    FDigest[2] = FDigest[3] + l.e + r.a;
    FDigest[3] = FDigest[4] + l.a + r.b;
    FDigest[4] = FDigest[0] + l.b + r.c;
    FDigest[0] = t;
}

void THash_RipeMD320::CompressBlock(const uint8_t* Block) {
    uint32_t x[16];
    LoadWordsLE(Block, x);
    RipeLine l{FDigest[0], FDigest[1], FDigest[2], FDigest[3], FDigest[4]};
    // The lines start from separate halves of the state and are never summed together, so the
    // register exchanges below are their only link.
    RipeLine r{FDigest[5], FDigest[6], FDigest[7], FDigest[8], FDigest[9]};
    for (int j = 0; j < 80; ++j) {
        StepBoth(l, r, x, j);
        // After each round one register is exchanged between the lines: B, D, A, C, E.
        switch (j) {
        case 15: std::swap(l.b, r.b); break;
        case 31: std::swap(l.d, r.d); break;
        case 47: std::swap(l.a, r.a); break;
        case 63: std::swap(l.c, r.c); break;
        case 79: std::swap(l.e, r.e); break;
        default: break;
        }
    }
    const uint32_t add[10] = {l.a, l.b, l.c, l.d, l.e, r.a, r.b, r.c, r.d, r.e};
    for (int i = 0; i < 10; ++i) FDigest[i] += add[i];
}

// ---- SHA and SHA-1 -----------------------------------------------------------------

void THash_SHA::CompressBlock(const uint8_t* Block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = ReadBE32(Block + 4 * i);
    for (int i = 16; i < 80; ++i) {
        const uint32_t v = w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16];
        // FRotate is the only difference between the two hashes. Without the rotation a schedule
        // bit depends only on bits in the same position of earlier words; with it the positions
        // mix.
        w[i] = FRotate ? Rol(v, 1) : v;
    }
    uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3], e = FDigest[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f;
        uint32_t k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Uses the old values of a to e, so it comes before the registers shift. The new value
        // becomes a, and the former b moves to c rotated by 30.
        const uint32_t t = Rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    }
    FDigest[0] += a;
    FDigest[1] += b;
    FDigest[2] += c;
    FDigest[3] += d;
    FDigest[4] += e;
}

void THash_SHA1::Init() {
    // CompressBlock reads this flag for each block, so Init has to come before the first Calc for
    // the SHA-1 schedule to be used.
    FRotate = true;
    THash_SHA::Init();
}

}  // namespace qr4
