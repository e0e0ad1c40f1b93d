/*
 * Expands a key into a caller-provided schedule and encrypts or decrypts single 16-byte blocks
 * with it. The q-permutations and MDS columns are computed at compile time; SetupKey combines them
 * with the key into subkeys and four lookup tables. EncodeBlock and DecodeBlock read only that
 * schedule, through Schedule, so SetupKey must have filled it first. Nothing is kept between
 * calls.
 */
#include "common/crypto/Twofish.h"

#include <array>
#include <cstring>

#include "common/crypto/CipherBytes.h"

namespace common {

namespace {

using cipher_bytes::LoadLE32;
using cipher_bytes::SetWordLE;
using cipher_bytes::StoreLE32;
using cipher_bytes::WordLE;
using ByteTable = std::array<std::uint8_t, 256>;
using WordTable = std::array<std::uint32_t, 256>;
using Nibbles = std::array<std::uint8_t, 16>;

// n must be 1 to 31: at 0 the second shift would be by 32, which is undefined for a 32-bit value.
constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Rotates a 4-bit value right by one; the mask drops what x << 3 pushes above bit 3. For 3: 1 | 24
// = 0x19, masked to 9.
constexpr std::uint8_t Ror4(std::uint8_t x) {
  return static_cast<std::uint8_t>(((x >> 1) | (x << 3)) & 0x0F);
}

// The fixed permutations q0 and q1, built from their four 4-bit tables.
constexpr ByteTable MakeQ(const Nibbles& t0, const Nibbles& t1, const Nibbles& t2, const Nibbles& t3) {
  ByteTable q{};
  // For x = 0 in q0, a and b start at 0, the first two tables give 8 and 0xE, mixing gives a1 = 6
  // and b1 = 0xF, and the last two tables give 9 and 0xA, joined with b on top as 0xA9.
  for (unsigned x = 0; x < 256; ++x) {
    std::uint8_t a = static_cast<std::uint8_t>(x >> 4);
    std::uint8_t b = static_cast<std::uint8_t>(x & 0x0F);
    std::uint8_t a1 = a ^ b;
    std::uint8_t b1 = static_cast<std::uint8_t>(a ^ Ror4(b) ^ ((8 * a) & 0x0F));
    a = t0[a1];
    b = t1[b1];
    a1 = a ^ b;
    b1 = static_cast<std::uint8_t>(a ^ Ror4(b) ^ ((8 * a) & 0x0F));
    a = t2[a1];
    b = t3[b1];
    q[x] = static_cast<std::uint8_t>((b << 4) | a);
  }
  return q;
}

constexpr ByteTable kQ0 = MakeQ({0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
                                {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
                                {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
                                {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA});
constexpr ByteTable kQ1 = MakeQ({0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
                                {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
                                {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
                                {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA});
static_assert(kQ0[0] == 0xA9 && kQ1[0] == 0x75);

// Shift-and-xor product in GF(2^8). The polynomial must contain bit 8, so that the xor also clears
// the bit that overflowed: 0x80 times 2 with 0x169 shifts to 0x100 and is reduced to 0x69.
constexpr std::uint8_t Multiply(std::uint8_t a, std::uint8_t b, unsigned polynomial) {
  unsigned x = a;
  unsigned result = 0;
  while (b != 0) {
    if (b & 1) result ^= x;
    b = static_cast<std::uint8_t>(b >> 1);
    x <<= 1;
    if (x & 0x100) x ^= polynomial;
  }
  return static_cast<std::uint8_t>(result);
}

constexpr unsigned kMdsPolynomial = 0x169;
constexpr unsigned kRsPolynomial = 0x14D;

constexpr std::uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

constexpr std::uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                                    {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                                    {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                                    {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// MDS column j times y, as a little-endian word.
constexpr WordTable MakeMdsColumn(unsigned j) {
  // Matrix row i lands in byte i of the word, so column 0 at y = 1 is 0xEFEF5B01.
  WordTable t{};
  for (unsigned y = 0; y < 256; ++y)
    for (unsigned i = 0; i < 4; ++i)
      t[y] |= static_cast<std::uint32_t>(Multiply(kMds[i][j], static_cast<std::uint8_t>(y), kMdsPolynomial))
              << (8 * i);
  return t;
}

constexpr std::array<WordTable, 4> kMdsColumns = {MakeMdsColumn(0), MakeMdsColumn(1), MakeMdsColumn(2),
                                                  MakeMdsColumn(3)};

constexpr std::uint8_t Byte(std::uint32_t w, unsigned i) { return static_cast<std::uint8_t>(w >> (8 * i)); }

// The q-permutation chains of h for the four byte positions, with the key
// words L[0..k-1].
void HBytes(std::uint8_t y[4], const std::uint32_t* list, unsigned k) noexcept {
  // k must be 2, 3 or 4. A longer key only adds steps in front: 4 runs this block and the next, 3
  // only the next, 2 neither, so list[k] is not read.
  if (k == 4) {
    y[0] = kQ1[y[0]] ^ Byte(list[3], 0);
    y[1] = kQ0[y[1]] ^ Byte(list[3], 1);
    y[2] = kQ0[y[2]] ^ Byte(list[3], 2);
    y[3] = kQ1[y[3]] ^ Byte(list[3], 3);
  }
  if (k >= 3) {
    y[0] = kQ1[y[0]] ^ Byte(list[2], 0);
    y[1] = kQ1[y[1]] ^ Byte(list[2], 1);
    y[2] = kQ0[y[2]] ^ Byte(list[2], 2);
    y[3] = kQ0[y[3]] ^ Byte(list[2], 3);
  }
  y[0] = kQ1[kQ0[kQ0[y[0]] ^ Byte(list[1], 0)] ^ Byte(list[0], 0)];
  y[1] = kQ0[kQ0[kQ1[y[1]] ^ Byte(list[1], 1)] ^ Byte(list[0], 1)];
  y[2] = kQ1[kQ1[kQ0[y[2]] ^ Byte(list[1], 2)] ^ Byte(list[0], 2)];
  y[3] = kQ0[kQ1[kQ1[y[3]] ^ Byte(list[1], 3)] ^ Byte(list[0], 3)];
}

std::uint32_t H(std::uint32_t x, const std::uint32_t* list, unsigned k) noexcept {
  std::uint8_t y[4] = {Byte(x, 0), Byte(x, 1), Byte(x, 2), Byte(x, 3)};
  HBytes(y, list, k);
  // Xoring one column entry per byte is the whole matrix product, because addition in the field is
  // xor.
  return kMdsColumns[0][y[0]] ^ kMdsColumns[1][y[1]] ^ kMdsColumns[2][y[2]] ^ kMdsColumns[3][y[3]];
}

// Reed-Solomon product of key bytes 8i .. 8i+7, as a little-endian word.
std::uint32_t RsWord(const std::uint8_t* bytes) noexcept {
  std::uint32_t word = 0;
  for (unsigned r = 0; r < 4; ++r) {
    std::uint8_t b = 0;
    for (unsigned c = 0; c < 8; ++c) b ^= Multiply(kRs[r][c], bytes[c], kRsPolynomial);
    word |= static_cast<std::uint32_t>(b) << (8 * r);
  }
  return word;
}

// Read-only view of a filled schedule; it keeps only the pointer, so the schedule must outlive it.
// K counts in words while TablesOffset counts in bytes: 40 subkeys of 4 bytes make 160.
class Schedule {
 public:
  explicit Schedule(const std::uint8_t* base) noexcept : base_(base) {}
  std::uint32_t K(unsigned i) const noexcept { return WordLE(base_, i); }
  std::uint32_t G(std::uint32_t x) const noexcept {
    const std::uint8_t* t = base_ + Twofish::TablesOffset;
    return WordLE(t, x & 0xFF) ^ WordLE(t, 256 + ((x >> 8) & 0xFF)) ^ WordLE(t, 512 + ((x >> 16) & 0xFF)) ^
           WordLE(t, 768 + (x >> 24));
  }

 private:
  const std::uint8_t* base_;
};

}  // namespace

void Twofish::SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule,
                       TwofishOddSubkeys oddSubkeys) noexcept {
  std::uint8_t material[32] = {};
  if (size > 0) std::memcpy(material, key, size < KeySize ? size : KeySize);
  // Sizes in between are rounded up and the zeros in material fill the gap: 20 bytes give k = 3
  // with 4 zero bytes at the end. Bytes past 32 are ignored.
  const unsigned k = size <= 16 ? 2 : (size <= 24 ? 3 : 4);

  std::uint32_t even[4] = {};
  std::uint32_t odd[4] = {};
  std::uint32_t sbox[4] = {};
  for (unsigned i = 0; i < k; ++i) {
    even[i] = LoadLE32(material + 8 * i);
    odd[i] = LoadLE32(material + 8 * i + 4);
    // Stored in reverse order: with k = 2 the first eight key bytes give sbox[1], which HBytes
    // applies before sbox[0].
    sbox[k - 1 - i] = RsWord(material + 8 * i);
  }

  constexpr std::uint32_t rho = 0x01010101;
  for (unsigned i = 0; i < 20; ++i) {
    // Multiplying by rho repeats one byte four times: i = 19 gives 0x26262626 here and 0x27272727
    // below, for K38 and K39.
    const std::uint32_t a = H(2 * i * rho, even, k);
    const std::uint32_t b = Rotl(H((2 * i + 1) * rho, odd, k), 8);
    SetWordLE(schedule, 2 * i, a + b);
    // The schedule does not record which rule made it, so a block must be decoded with a schedule
    // made by the same rule. The sums wrap modulo 2^32.
    const std::uint32_t oddSum = oddSubkeys == TwofishOddSubkeys::Published ? a + 2 * b : a + (b >> 1);
    SetWordLE(schedule, 2 * i + 1, Rotl(oddSum, 9));
  }

  std::uint8_t* tables = schedule + TablesOffset;
  for (unsigned x = 0; x < 256; ++x) {
    std::uint8_t y[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x),
                         static_cast<std::uint8_t>(x)};
    // The same x stands in all four positions, so one call yields entry x of every table.
    HBytes(y, sbox, k);
    for (unsigned j = 0; j < 4; ++j) SetWordLE(tables, 256 * j + x, kMdsColumns[j][y[j]]);
  }

  std::memset(material, 0, sizeof material);
  std::memset(even, 0, sizeof even);
  std::memset(odd, 0, sizeof odd);
  std::memset(sbox, 0, sizeof sbox);
}

void Twofish::EncodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept {
  const Schedule s(schedule);
  std::uint32_t a = LoadLE32(source) ^ s.K(0);
  std::uint32_t b = LoadLE32(source + 4) ^ s.K(1);
  std::uint32_t c = LoadLE32(source + 8) ^ s.K(2);
  std::uint32_t d = LoadLE32(source + 12) ^ s.K(3);
  // Each pass is two rounds. The pairs a, b and c, d trade roles instead of being swapped in
  // memory, and pass r uses K(8+4r) to K(11+4r), ending with K36 to K39.
  for (unsigned r = 0; r < 8; ++r) {
    std::uint32_t t0 = s.G(a);
    std::uint32_t t1 = s.G(Rotl(b, 8));
    c = Rotr(c ^ (t0 + t1 + s.K(8 + 4 * r)), 1);
    d = Rotl(d, 1) ^ (t0 + 2 * t1 + s.K(9 + 4 * r));
    t0 = s.G(c);
    t1 = s.G(Rotl(d, 8));
    a = Rotr(a ^ (t0 + t1 + s.K(10 + 4 * r)), 1);
    b = Rotl(b, 1) ^ (t0 + 2 * t1 + s.K(11 + 4 * r));
  }
  StoreLE32(dest, c ^ s.K(4));
  StoreLE32(dest + 4, d ^ s.K(5));
  StoreLE32(dest + 8, a ^ s.K(6));
  StoreLE32(dest + 12, b ^ s.K(7));
}

void Twofish::DecodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept {
  const Schedule s(schedule);
  std::uint32_t c = LoadLE32(source) ^ s.K(4);
  std::uint32_t d = LoadLE32(source + 4) ^ s.K(5);
  std::uint32_t a = LoadLE32(source + 8) ^ s.K(6);
  std::uint32_t b = LoadLE32(source + 12) ^ s.K(7);
  // The test comes before the decrement, so the body sees r from 7 down to 0.
  for (unsigned r = 8; r-- > 0;) {
    std::uint32_t t0 = s.G(c);
    std::uint32_t t1 = s.G(Rotl(d, 8));
    // The second round of the pass is undone first. It left c and d alone, so G returns the same
    // t0 and t1; a was Rotr(a ^ f, 1), hence Rotl(a, 1) ^ f restores it.
    a = Rotl(a, 1) ^ (t0 + t1 + s.K(10 + 4 * r));
    b = Rotr(b ^ (t0 + 2 * t1 + s.K(11 + 4 * r)), 1);
    t0 = s.G(a);
    t1 = s.G(Rotl(b, 8));
    c = Rotl(c, 1) ^ (t0 + t1 + s.K(8 + 4 * r));
    d = Rotr(d ^ (t0 + 2 * t1 + s.K(9 + 4 * r)), 1);
  }
  StoreLE32(dest, a ^ s.K(0));
  StoreLE32(dest + 4, b ^ s.K(1));
  StoreLE32(dest + 8, c ^ s.K(2));
  StoreLE32(dest + 12, d ^ s.K(3));
}

}  // namespace common
