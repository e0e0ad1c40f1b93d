/*
 * Runs the DES block cipher with tables that are worked out at compile time. MakeSchedule turns
 * eight key bytes into sixteen round keys, SetupKey stores an encryption and a decryption schedule
 * one after the other, and TransformBlock takes a block through whichever schedule it is given.
 * The S-boxes and the permutation P are merged into kSP, so a round is just shifts, lookups and
 * xors. The rounds keep both halves rotated left by one bit, and kSP and TransformBlock must agree
 * on that.
 */
#include "common/crypto/DES.h"

#include <array>
#include <cstring>

#include "common/crypto/CipherBytes.h"

namespace common {

namespace {

using cipher_bytes::LoadBE32;
using cipher_bytes::SetWordLE;
using cipher_bytes::StoreBE32;
using cipher_bytes::WordLE;

// Bit positions are numbered 1 .. n from the most significant bit, as the
// standard numbers them.
constexpr std::uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Positions 8, 16 and so on up to 64 do not occur, which is how the lowest bit of each key byte
// gets ignored. The first 28 entries fill C, the other 28 fill D.
constexpr std::uint8_t kPermutedChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Positions count from the top of the joined 56 bits: the first 24 entries pick from C (1..28),
// the last 24 from D (29..56).
constexpr std::uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The amounts add up to 28, so after the last round C and D are back at their starting position.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Entry i names the input bit that becomes output bit i + 1.
constexpr std::uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// S-box k, row r (outer bits), column c (inner bits) at [k][16 * r + c].
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0,  13, 3, 4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9, 14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7, 4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1, 15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2, 0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5, 6,  11}};

// Sixteen entries can set all 16 bits of seen only when no value repeats, so a mistyped entry in a
// row stops the build. Two entries exchanged within a row would still pass.
constexpr bool SBoxRowsArePermutations() {
  for (const auto& box : kSBoxes)
    for (unsigned row = 0; row < 4; ++row) {
      unsigned seen = 0;
      for (unsigned c = 0; c < 16; ++c) seen |= 1u << box[16 * row + c];
      if (seen != 0xFFFF) return false;
    }
  return true;
}
static_assert(SBoxRowsArePermutations());

// Both rotations need n in 1..31, since n = 0 would shift a 32-bit value by 32, which is
// undefined.
constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }
constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Combined table for S-box k: the 4-bit output placed at its position in the
// round function's output, then the permutation P, then rotated left by one
// bit (the rounds keep both halves rotated that way).
constexpr std::array<std::uint32_t, 64> MakeSPTable(unsigned k) {
  std::array<std::uint32_t, 64> table{};
  for (unsigned x = 0; x < 64; ++x) {
    // The outer two bits of x choose the row and the inner four the column. For x = 38 (binary
    // 100110) the row is 2 and the column 3, so entry 35 is read.
    const unsigned row = ((x >> 4) & 2) | (x & 1);
    const unsigned column = (x >> 1) & 0x0F;
    // Table 0 lands in the top four bits and table 7 in the lowest four. For k = 0 and x = 38 the
    // entry is 8, so raw is 0x80000000; P moves that bit to 0x00800000 and the rotation makes it
    // 0x01000000.
    const std::uint32_t raw = static_cast<std::uint32_t>(kSBoxes[k][16 * row + column]) << (28 - 4 * k);
    std::uint32_t permuted = 0;
    for (unsigned i = 0; i < 32; ++i)
      if (raw & (0x80000000u >> (kPermutation[i] - 1))) permuted |= 0x80000000u >> i;
    table[x] = Rotl(permuted, 1);
  }
  return table;
}

constexpr std::array<std::array<std::uint32_t, 64>, 8> kSP = {MakeSPTable(0), MakeSPTable(1), MakeSPTable(2),
                                                              MakeSPTable(3), MakeSPTable(4), MakeSPTable(5),
                                                              MakeSPTable(6), MakeSPTable(7)};

// A 64-bit permutation as eight byte-indexed tables: the permuted value is
// the or of table[i][byte i of the input], byte 0 the most significant.
using PermutationTables = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr PermutationTables MakePermutationTables(bool inverse) {
  std::uint8_t map[64] = {};  // map[output bit] = input bit, both 0-based from the top
  for (unsigned i = 0; i < 64; ++i) {
    // The first entry is 58: going forward, output bit 0 takes input bit 57, while in the inverse
    // output bit 57 takes input bit 0.
    if (inverse)
      map[kInitialPermutation[i] - 1] = static_cast<std::uint8_t>(i);
    else
      map[i] = static_cast<std::uint8_t>(kInitialPermutation[i] - 1);
  }
  PermutationTables tables{};
  for (unsigned out = 0; out < 64; ++out) {
    const unsigned in = map[out];
    const unsigned byteIndex = in / 8;
    const unsigned bitInByte = 7 - in % 8;
    // The output bit is set for all byte values that contain the input bit. Input bit 57, for
    // example, is bit 6 of byte 7, so it marks half of the entries of tables[7].
    for (unsigned v = 0; v < 256; ++v)
      if (v & (1u << bitInByte)) tables[byteIndex][v] |= std::uint64_t{1} << (63 - out);
  }
  return tables;
}

constexpr PermutationTables kIP = MakePermutationTables(false);
constexpr PermutationTables kFP = MakePermutationTables(true);

std::uint64_t Permute(const PermutationTables& tables, std::uint64_t value) noexcept {
  std::uint64_t result = 0;
  for (unsigned i = 0; i < 8; ++i) result |= tables[i][(value >> (56 - 8 * i)) & 0xFF];
  return result;
}

}  // namespace

void DES::MakeSchedule(const std::uint8_t* key8, bool decode, std::uint8_t* schedule) noexcept {
  std::uint64_t key = 0;
  // The first key byte ends up on top, so that position 1 of the permutation tables is the highest
  // bit of key8[0].
  for (unsigned i = 0; i < 8; ++i) key = (key << 8) | key8[i];
  std::uint64_t cd = 0;  // 56 bits, C in the upper 28
  for (unsigned i = 0; i < 56; ++i)
    if (key & (std::uint64_t{1} << (63 - (kPermutedChoice1[i] - 1)))) cd |= std::uint64_t{1} << (55 - i);
  std::uint32_t c = static_cast<std::uint32_t>(cd >> 28);
  std::uint32_t d = static_cast<std::uint32_t>(cd & 0x0FFFFFFF);
  for (unsigned round = 0; round < 16; ++round) {
    const unsigned s = kShifts[round];
    // C and D rotate as 28-bit values; the mask drops the bits that the left shift pushes above
    // bit 27.
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
    const std::uint64_t joined = (static_cast<std::uint64_t>(c) << 28) | d;
    std::uint64_t subkey = 0;  // 48 bits
    for (unsigned i = 0; i < 48; ++i)
      if (joined & (std::uint64_t{1} << (55 - (kPermutedChoice2[i] - 1)))) subkey |= std::uint64_t{1} << (47 - i);
    std::uint32_t group[8];
    // Group 0 is the top six bits (shift 42) and group 7 the lowest six (shift 0).
    for (unsigned g = 0; g < 8; ++g) group[g] = static_cast<std::uint32_t>(subkey >> (42 - 6 * g)) & 0x3F;
    const std::uint32_t word0 = group[0] << 24 | group[2] << 16 | group[4] << 8 | group[6];
    const std::uint32_t word1 = group[1] << 24 | group[3] << 16 | group[5] << 8 | group[7];
    // Decryption uses the same round keys in opposite slots, round 0 going to slot 15.
    // TransformBlock always walks the slots upwards, so this reversal alone turns it into the
    // decoder.
    const unsigned slot = decode ? 15 - round : round;
    SetWordLE(schedule, 2 * slot, word0);
    SetWordLE(schedule, 2 * slot + 1, word1);
  }
}

void DES::SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule) noexcept {
  std::uint8_t key8[KeySize] = {};
  // With size 0 the key pointer is not touched and the schedules are those of eight zero bytes.
  if (size > 0) std::memcpy(key8, key, size < KeySize ? size : KeySize);
  MakeSchedule(key8, false, schedule);
  MakeSchedule(key8, true, schedule + ScheduleSize);
  std::memset(key8, 0, sizeof key8);
}

void DES::TransformBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                         std::uint8_t* dest) noexcept {
  const std::uint64_t block =
      (static_cast<std::uint64_t>(LoadBE32(source)) << 32) | LoadBE32(source + 4);
  const std::uint64_t permuted = Permute(kIP, block);
  // The one-bit rotation lines up the six-bit groups, which overlap their neighbours, with byte
  // boundaries, so the expansion of the right half needs no table of its own.
  std::uint32_t left = Rotl(static_cast<std::uint32_t>(permuted >> 32), 1);
  std::uint32_t right = Rotl(static_cast<std::uint32_t>(permuted), 1);
  for (unsigned round = 0; round < 16; ++round) {
    const std::uint32_t k0 = WordLE(schedule, 2 * round);
    const std::uint32_t k1 = WordLE(schedule, 2 * round + 1);
    // Rotating right by 4 puts the inputs of S-boxes 1, 3, 5 and 7 into the low six bits of the
    // four bytes, matching word 0 of the round key. The unrotated half below does the same for
    // S-boxes 2, 4, 6 and 8. The 0x3F masks drop the two stray bits in each byte.
    std::uint32_t work = Rotr(right, 4) ^ k0;
    std::uint32_t f = kSP[6][work & 0x3F] | kSP[4][(work >> 8) & 0x3F] | kSP[2][(work >> 16) & 0x3F] |
                      kSP[0][(work >> 24) & 0x3F];
    work = right ^ k1;
    f |= kSP[7][work & 0x3F] | kSP[5][(work >> 8) & 0x3F] | kSP[3][(work >> 16) & 0x3F] |
         kSP[1][(work >> 24) & 0x3F];
    // f comes out of kSP already rotated by one bit, so it can be xored into the rotated half
    // directly.
    const std::uint32_t next = left ^ f;
    left = right;
    right = next;
  }
  // The halves are joined with right on top, which undoes the exchange of the last round, and the
  // one-bit rotation is taken back before the final permutation. Without the exchange a reversed
  // schedule would not decrypt.
  const std::uint64_t preoutput =
      (static_cast<std::uint64_t>(Rotr(right, 1)) << 32) | Rotr(left, 1);
  const std::uint64_t result = Permute(kFP, preoutput);
  StoreBE32(dest, static_cast<std::uint32_t>(result >> 32));
  StoreBE32(dest + 4, static_cast<std::uint32_t>(result));
}

}  // namespace common
