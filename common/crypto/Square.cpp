/*
 * Encrypts and decrypts single 16-byte blocks with one shared round routine, which is handed
 * different round keys, lookup table and byte box for each direction. The tables are computed at
 * compile time from the substitution box and the theta coefficients. SetupKey must fill the
 * schedule first; the block calls only read it, and no other state is kept between calls.
 */
#include "common/crypto/Square.h"

#include <array>
#include <cstring>

#include "common/crypto/CipherBytes.h"

namespace common {

namespace {

using cipher_bytes::LoadLE32;
using cipher_bytes::SetWordLE;
using cipher_bytes::StoreLE32;
using cipher_bytes::WordLE;
using Table = std::array<std::uint32_t, 256>;

// SetupKey writes kRounds + 1 keys of 16 bytes, so 8 rounds fill exactly the 144 bytes before
// DecodeOffset. Another count needs new schedule sizes in the header.
constexpr int kRounds = 8;

// The substitution: inversion in GF(2^8) modulo x^8+x^7+x^6+x^5+x^4+x^2+1
// followed by the designers' affine map.
constexpr std::array<std::uint8_t, 256> kSBox = {
    0xB1, 0xCE, 0xC3, 0x95, 0x5A, 0xAD, 0xE7, 0x02, 0x4D, 0x44, 0xFB, 0x91, 0x0C, 0x87, 0xA1, 0x50,
    0xCB, 0x67, 0x54, 0xDD, 0x46, 0x8F, 0xE1, 0x4E, 0xF0, 0xFD, 0xFC, 0xEB, 0xF9, 0xC4, 0x1A, 0x6E,
    0x5E, 0xF5, 0xCC, 0x8D, 0x1C, 0x56, 0x43, 0xFE, 0x07, 0x61, 0xF8, 0x75, 0x59, 0xFF, 0x03, 0x22,
    0x8A, 0xD1, 0x13, 0xEE, 0x88, 0x00, 0x0E, 0x34, 0x15, 0x80, 0x94, 0xE3, 0xED, 0xB5, 0x53, 0x23,
    0x4B, 0x47, 0x17, 0xA7, 0x90, 0x35, 0xAB, 0xD8, 0xB8, 0xDF, 0x4F, 0x57, 0x9A, 0x92, 0xDB, 0x1B,
    0x3C, 0xC8, 0x99, 0x04, 0x8E, 0xE0, 0xD7, 0x7D, 0x85, 0xBB, 0x40, 0x2C, 0x3A, 0x45, 0xF1, 0x42,
    0x65, 0x20, 0x41, 0x18, 0x72, 0x25, 0x93, 0x70, 0x36, 0x05, 0xF2, 0x0B, 0xA3, 0x79, 0xEC, 0x08,
    0x27, 0x31, 0x32, 0xB6, 0x7C, 0xB0, 0x0A, 0x73, 0x5B, 0x7B, 0xB7, 0x81, 0xD2, 0x0D, 0x6A, 0x26,
    0x9E, 0x58, 0x9C, 0x83, 0x74, 0xB3, 0xAC, 0x30, 0x7A, 0x69, 0x77, 0x0F, 0xAE, 0x21, 0xDE, 0xD0,
    0x2E, 0x97, 0x10, 0xA4, 0x98, 0xA8, 0xD4, 0x68, 0x2D, 0x62, 0x29, 0x6D, 0x16, 0x49, 0x76, 0xC7,
    0xE8, 0xC1, 0x96, 0x37, 0xE5, 0xCA, 0xF4, 0xE9, 0x63, 0x12, 0xC2, 0xA6, 0x14, 0xBC, 0xD3, 0x28,
    0xAF, 0x2F, 0xE6, 0x24, 0x52, 0xC6, 0xA0, 0x09, 0xBD, 0x8C, 0xCF, 0x5D, 0x11, 0x5F, 0x01, 0xC5,
    0x9F, 0x3D, 0xA2, 0x9B, 0xC9, 0x3B, 0xBE, 0x51, 0x19, 0x1F, 0x3F, 0x5C, 0xB2, 0xEF, 0x4A, 0xCD,
    0xBF, 0xBA, 0x6F, 0x64, 0xD9, 0xF3, 0x3E, 0xB4, 0xAA, 0xDC, 0xD5, 0x06, 0xC0, 0x7E, 0xF6, 0x66,
    0x6C, 0x84, 0x71, 0x38, 0xB9, 0x1D, 0x7F, 0x9D, 0x48, 0x8B, 0x2A, 0xDA, 0xA5, 0x33, 0x82, 0x39,
    0xD6, 0x78, 0x86, 0xFA, 0xE4, 0x2B, 0xA9, 0x1E, 0x89, 0x60, 0x6B, 0xEA, 0x55, 0x4C, 0xF7, 0xE2,
};

constexpr std::array<std::uint8_t, 256> MakeInverse(const std::array<std::uint8_t, 256>& box) {
  std::array<std::uint8_t, 256> inverse{};
  // Relies on the box being a permutation: a repeated value would overwrite one entry and leave
  // another at 0. For example, kSBox[0] is 0xB1, so inverse[0xB1] becomes 0.
  for (unsigned i = 0; i < 256; ++i) inverse[box[i]] = static_cast<std::uint8_t>(i);
  return inverse;
}

constexpr std::array<std::uint8_t, 256> kInverseSBox = MakeInverse(kSBox);

constexpr std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
  unsigned x = a;
  unsigned result = 0;
  while (b != 0) {
    if (b & 1) result ^= x;
    b = static_cast<std::uint8_t>(b >> 1);
    x <<= 1;
    // Reduces as soon as bit 8 appears, so x stays a byte. Multiply(0x80, 2) shifts to 0x100,
    // which becomes 0xF5.
    if (x & 0x100) x ^= 0x1F5;
  }
  return static_cast<std::uint8_t>(result);
}

// Row multiplication by c(x) = 2 + x + x^2 + 3x^3 (theta) and its inverse
// d(x) = 0E + 09x + 0Dx^2 + 0Bx^3, modulo x^4 + 1.
constexpr std::array<std::uint8_t, 4> kTheta = {0x02, 0x01, 0x01, 0x03};
constexpr std::array<std::uint8_t, 4> kInverseTheta = {0x0E, 0x09, 0x0D, 0x0B};

// n must be 1 to 31, since n = 0 would shift by 32, which is undefined; row 0 is therefore used
// without a rotation.
constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Table for the byte of row k: byte j of the entry is c[(j - k) mod 4] * box(x);
// row k's table is that of row 0 rotated left by 8k bits.
constexpr Table MakeRoundTable(const std::array<std::uint8_t, 256>& box,
                               const std::array<std::uint8_t, 4>& c) {
  Table t{};
  for (unsigned x = 0; x < 256; ++x) {
    const std::uint8_t s = box[x];
    // With kSBox and kTheta, x = 0 gives s = 0xB1, the products 0x97, 0xB1, 0xB1, 0x26 and the
    // entry 0x26B1B197.
    t[x] = static_cast<std::uint32_t>(Multiply(c[0], s)) |
           (static_cast<std::uint32_t>(Multiply(c[1], s)) << 8) |
           (static_cast<std::uint32_t>(Multiply(c[2], s)) << 16) |
           (static_cast<std::uint32_t>(Multiply(c[3], s)) << 24);
  }
  return t;
}

constexpr Table kEncodeTable = MakeRoundTable(kSBox, kTheta);
// Inverse theta is linear, so it can be applied before the key is added instead of after. That
// gives decryption the same round shape as encryption, with untransformed inner round keys.
constexpr Table kDecodeTable = MakeRoundTable(kInverseSBox, kInverseTheta);

// c(x) * d(x) = 1: the constant term of the product.
static_assert((Multiply(0x02, 0x0E) ^ Multiply(0x01, 0x0B) ^ Multiply(0x01, 0x0D) ^ Multiply(0x03, 0x09)) == 1);

std::uint32_t ThetaRow(std::uint32_t row, const std::array<std::uint8_t, 4>& c) noexcept {
  std::uint32_t result = 0;
  for (unsigned j = 0; j < 4; ++j) {
    std::uint8_t b = 0;
    // The unsigned j - k may wrap, but & 3 still yields the index modulo 4: j = 0, k = 1 picks
    // c[3]. A row of 0x00000001 under kTheta becomes 0x03010102.
    for (unsigned k = 0; k < 4; ++k)
      b ^= Multiply(c[(j - k) & 3], static_cast<std::uint8_t>(row >> (8 * k)));
    result |= static_cast<std::uint32_t>(b) << (8 * j);
  }
  return result;
}

// Rounds shared by both directions: state ^= first key; 7 table rounds;
// a final substitution and transposition with the last key.
void Transform(const std::uint8_t* keys, const Table& table, const std::array<std::uint8_t, 256>& box,
               const std::uint8_t* source, std::uint8_t* dest) noexcept {
  std::uint32_t s[4];
  for (unsigned i = 0; i < 4; ++i) s[i] = LoadLE32(source + 4 * i) ^ WordLE(keys, i);
  for (int round = 1; round < kRounds; ++round) {
    // Each new row takes byte i from all four old rows, so s must stay unchanged until the round
    // is complete.
    std::uint32_t t[4];
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned shift = 8 * i;
      t[i] = table[(s[0] >> shift) & 0xFF] ^ Rotl(table[(s[1] >> shift) & 0xFF], 8) ^
             Rotl(table[(s[2] >> shift) & 0xFF], 16) ^ Rotl(table[(s[3] >> shift) & 0xFF], 24) ^
             WordLE(keys, 4 * round + i);
    }
    std::memcpy(s, t, sizeof s);
  }
  // The last round has no theta, so it uses the plain box instead of the table. The input is
  // already held in s, which is why writing dest here is harmless when it is also the source.
  for (unsigned i = 0; i < 4; ++i) {
    const unsigned shift = 8 * i;
    const std::uint32_t row = static_cast<std::uint32_t>(box[(s[0] >> shift) & 0xFF]) |
                              (static_cast<std::uint32_t>(box[(s[1] >> shift) & 0xFF]) << 8) |
                              (static_cast<std::uint32_t>(box[(s[2] >> shift) & 0xFF]) << 16) |
                              (static_cast<std::uint32_t>(box[(s[3] >> shift) & 0xFF]) << 24);
    StoreLE32(dest + 4 * i, row ^ WordLE(keys, 4 * kRounds + i));
  }
}

}  // namespace

void Square::SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule) noexcept {
  std::memset(schedule, 0, ScheduleSize);
  // Longer keys are cut to 16 bytes, and shorter ones keep the zeros set above. With size 0 the
  // key pointer is never read.
  if (size > 0) std::memcpy(schedule, key, size < KeySize ? size : KeySize);
  // Plain round keys k0..k8 first, in the encryption half.
  for (unsigned t = 1; t <= kRounds; ++t) {
    const std::uint8_t* prev = schedule + 16 * (t - 1);
    std::uint8_t* next = schedule + 16 * t;
    const std::uint32_t last = WordLE(prev, 3);
    // Moves the row's first byte to its end: 0x04030201 becomes 0x01040302.
    const std::uint32_t rotated = (last >> 8) | (last << 24);
    // The round constant runs from 1 to 0x80 over the eight steps, so it only touches the row's
    // first byte.
    std::uint32_t row = WordLE(prev, 0) ^ rotated ^ (1u << (t - 1));
    SetWordLE(next, 0, row);
    for (unsigned i = 1; i < 4; ++i) {
      // Each row also chains in the new row before it, so a change in row 0 reaches all four.
      row ^= WordLE(prev, i);
      SetWordLE(next, i, row);
    }
  }
  std::uint8_t* decode = schedule + DecodeOffset;
  // Must run while the encryption half still holds plain keys, because decryption needs k8 to k1
  // untransformed and theta only on k0.
  for (unsigned i = 0; i < 4; ++i) {
    SetWordLE(decode, i, WordLE(schedule, 4 * kRounds + i));
    for (unsigned t = 1; t < kRounds; ++t)
      SetWordLE(decode, 4 * t + i, WordLE(schedule, 4 * (kRounds - t) + i));
    SetWordLE(decode, 4 * kRounds + i, ThetaRow(WordLE(schedule, i), kTheta));
  }
  // Encryption adds its keys after theta, so k0 to k7 are transformed in place to match; k8
  // follows the theta-free last round and stays plain.
  for (unsigned t = 0; t < kRounds; ++t)
    for (unsigned i = 0; i < 4; ++i)
      SetWordLE(schedule, 4 * t + i, ThetaRow(WordLE(schedule, 4 * t + i), kTheta));
}

void Square::EncodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                         std::uint8_t* dest) noexcept {
  Transform(schedule, kEncodeTable, kSBox, source, dest);
}

void Square::DecodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                         std::uint8_t* dest) noexcept {
  Transform(schedule + DecodeOffset, kDecodeTable, kInverseSBox, source, dest);
}

}  // namespace common
