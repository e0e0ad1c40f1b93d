/*
 * Mixes one 64-byte block into a RIPEMD-128 or RIPEMD-256 chaining state. Both functions unpack
 * the block into sixteen words and run two lines of four rounds over them, with RunRound choosing
 * word order, shifts, constant and boolean function for the line. Compress128 starts both lines
 * from the same state and combines them crosswise at the end, while Compress256 gives each line
 * its own half of the state and exchanges one register after each round.
 */
#include "common/crypto/RIPEMD.h"

#include <utility>

#include "common/crypto/CipherBytes.h"

namespace common {

namespace {

// Message word order and rotation amounts of the four rounds, left and right
// lines.
constexpr std::uint8_t kLeftWord[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15, 7, 4,  13, 1,  10, 6,
    15, 3, 12, 0, 9,  5,  2,  14, 11, 8, 3, 10, 14, 4,  9,  15, 8, 1,  2,  7,  0,  6,
    13, 11, 5, 12, 1, 9,  11, 10, 0,  8, 12, 4,  13, 3,  7,  15, 14, 5, 6,  2};
// Each run of 16 entries uses every message word once. Step j reads the same index in the word and
// shift tables, so the tables must stay aligned.
constexpr std::uint8_t kRightWord[64] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6, 15, 8, 1, 10, 3,  12, 6,  11, 3, 7,  0,  13,
    5,  10, 14, 15, 8, 12, 4, 9,  1,  2, 15, 5, 1, 3,  7,  14, 6,  9,  11, 8, 12, 2,
    10, 0,  4,  13, 8, 6,  4, 1,  3,  11, 15, 0, 5, 12, 2,  13, 9,  7,  10, 14};
constexpr std::uint8_t kLeftShift[64] = {
    11, 14, 15, 12, 5,  8,  7,  9, 11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13, 11, 9,
    7,  15, 7,  12, 15, 9,  11, 7, 13, 12, 11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,
    5,  12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr std::uint8_t kRightShift[64] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7, 8,  11, 14, 14, 12, 6, 9,  13, 15, 7, 12, 8,
    9,  11, 7,  7,  12, 7,  6,  15, 13, 11, 9, 7,  15, 11, 8,  6, 6,  14, 12, 13, 5, 14,
    13, 13, 7,  5,  15, 5,  8,  11, 14, 14, 6, 14, 6,  9,  12, 9, 12, 5,  15, 8};
constexpr std::uint32_t kLeftConstant[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr std::uint32_t kRightConstant[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The boolean function of round r (0..3): F, G, H, I.
std::uint32_t RoundFunction(unsigned r, std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
  switch (r) {
    case 0: return x ^ y ^ z;
    // Takes the bits of y where x is set and those of z where it is clear; the default case
    // selects between x and y by z in the same way.
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    default: return (x & z) | (y & ~z);
  }
}

struct Line {
  std::uint32_t a, b, c, d;
};

// One round (16 steps) of one line. The right line uses the functions in
// reverse order.
void RunRound(Line& line, const std::uint32_t* x, unsigned round, bool right) noexcept {
  // The right line starts with function 3 and ends with function 0, but its constants are still
  // indexed by the round number.
  const unsigned function = right ? 3 - round : round;
  const std::uint32_t constant = right ? kRightConstant[round] : kLeftConstant[round];
  const std::uint8_t* words = right ? kRightWord : kLeftWord;
  const std::uint8_t* shifts = right ? kRightShift : kLeftShift;
  for (unsigned j = 16 * round; j < 16 * round + 16; ++j) {
    const std::uint32_t t =
        Rotl(line.a + RoundFunction(function, line.b, line.c, line.d) + x[words[j]] + constant, shifts[j]);
    // The registers move one place per step and the new value goes into b. Sixteen steps are four
    // full turns, so the names a to d mean the same at each round boundary, which the exchanges in
    // Compress256 rely on.
    line.a = line.d;
    line.d = line.c;
    line.c = line.b;
    line.b = t;
  }
}

void LoadBlock(std::uint32_t x[16], const std::uint8_t* block) noexcept {
  for (unsigned i = 0; i < 16; ++i) x[i] = cipher_bytes::WordLE(block, i);
}

}  // namespace

void RipeMD::Compress128(std::uint32_t state[4], const std::uint8_t* block) noexcept {
  std::uint32_t x[16];
  LoadBlock(x, block);
  Line left{state[0], state[1], state[2], state[3]};
  Line right = left;
  for (unsigned round = 0; round < 4; ++round) {
    RunRound(left, x, round, false);
    RunRound(right, x, round, true);
  }
  // The new state[0] waits in t because the old state[0] is still needed for state[3]. The other
  // words are written in an order that reads each old value before it is replaced.
  const std::uint32_t t = state[1] + left.c + right.d;
  state[1] = state[2] + left.d + right.a;
  state[2] = state[3] + left.a + right.b;
  state[3] = state[0] + left.b + right.c;
  state[0] = t;
}

void RipeMD::Compress256(std::uint32_t state[8], const std::uint8_t* block) noexcept {
  std::uint32_t x[16];
  LoadBlock(x, block);
  Line left{state[0], state[1], state[2], state[3]};
  // The second half of the state feeds the right line, so the register exchanges are the sole
  // mixing between the halves.
  Line right{state[4], state[5], state[6], state[7]};
  for (unsigned round = 0; round < 4; ++round) {
    RunRound(left, x, round, false);
    RunRound(right, x, round, true);
    // After each round one register is exchanged between the lines: A, B, C, D.
    switch (round) {
      case 0: std::swap(left.a, right.a); break;
      case 1: std::swap(left.b, right.b); break;
      case 2: std::swap(left.c, right.c); break;
      default: std::swap(left.d, right.d); break;
    }
  }
  // The registers are added as they stand after the exchanges, with each line going back to its
  // own half of the state.
  state[0] += left.a;
  state[1] += left.b;
  state[2] += left.c;
  state[3] += left.d;
  state[4] += right.a;
  state[5] += right.b;
  state[6] += right.c;
  state[7] += right.d;
}

}  // namespace common
