/*
 * Builds AES key schedules, enciphers and deciphers 16-byte blocks, and chooses the code that does
 * the block work. SetupKey writes the encryption round keys and, from DecodeOffset on, the
 * decryption round keys into the caller's memory; it returns the round count that the block calls
 * must be given. The block, multi-block and chain calls go through Active, which settles on the
 * hardware core if there is one and otherwise on the table core defined here. SetRijndaelCore
 * replaces that choice for later calls. The lookup tables are computed at compile time from the
 * field arithmetic at the top.
 */
#include "common/crypto/Rijndael.h"

#include <array>
#include <atomic>
#include <cstring>

#include "common/crypto/CipherBytes.h"
#include "common/crypto/RijndaelCores.h"

namespace common {

namespace {

using cipher_bytes::LoadLE32;
using cipher_bytes::SetWordLE;
using cipher_bytes::StoreLE32;
using cipher_bytes::WordLE;
using ByteTable = std::array<std::uint8_t, 256>;
using WordTable = std::array<std::uint32_t, 256>;

// Multiplies by 2 in GF(2^8): a bit shifted out at the top is folded back in as 0x1B, so 0x80
// gives 0x1B.
constexpr std::uint8_t XTime(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

// Shift-and-xor multiplication in the same field, adding a doubled copy of a for each set bit of
// b. For 3 times 3 the result goes 3, then 3 ^ 6 = 5.
constexpr std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) {
  std::uint8_t result = 0;
  while (b != 0) {
    if (b & 1) result ^= a;
    a = XTime(a);
    b = static_cast<std::uint8_t>(b >> 1);
  }
  return result;
}

constexpr std::uint8_t Rotl8(std::uint8_t x, unsigned n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// Multiplicative inverse in GF(2^8) followed by the affine map.
constexpr ByteTable MakeSBox() {
  ByteTable box{};
  for (unsigned x = 0; x < 256; ++x) {
    std::uint8_t inverse = 0;
    // Zero has no inverse, so the search is skipped and inverse stays 0, which makes box[0] 0x63.
    for (unsigned y = 1; y < 256 && x != 0; ++y) {
      if (Multiply(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) {
        inverse = static_cast<std::uint8_t>(y);
        break;
      }
    }
    box[x] = static_cast<std::uint8_t>(inverse ^ Rotl8(inverse, 1) ^ Rotl8(inverse, 2) ^
                                       Rotl8(inverse, 3) ^ Rotl8(inverse, 4) ^ 0x63);
  }
  return box;
}

// Works because box holds each byte value once, so each slot of inverse is filled exactly once.
constexpr ByteTable MakeInverse(const ByteTable& box) {
  ByteTable inverse{};
  for (unsigned i = 0; i < 256; ++i) inverse[box[i]] = static_cast<std::uint8_t>(i);
  return inverse;
}

constexpr ByteTable kSBox = MakeSBox();
constexpr ByteTable kInverseSBox = MakeInverse(kSBox);
// Stops the build if the generated table is wrong at its first entry, its last entry or one in
// between.
static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xED && kSBox[0xFF] == 0x16);

constexpr std::uint32_t Rotl(std::uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Column contribution of a row-0 byte: (c0 s, c1 s, c2 s, c3 s) as a
// little-endian column word; the other rows are rotations of it.
constexpr WordTable MakeColumnTable(const ByteTable& box, std::uint8_t c0, std::uint8_t c1,
                                    std::uint8_t c2, std::uint8_t c3) {
  WordTable t{};
  for (unsigned x = 0; x < 256; ++x) {
    const std::uint8_t s = box[x];
    // c0 goes into the lowest byte, which is row 0. For kEncode0[0] the S-box gives 0x63, the
    // products are 0xC6, 0x63, 0x63 and 0xA5, and the word is 0xA56363C6.
    t[x] = static_cast<std::uint32_t>(Multiply(c0, s)) |
           (static_cast<std::uint32_t>(Multiply(c1, s)) << 8) |
           (static_cast<std::uint32_t>(Multiply(c2, s)) << 16) |
           (static_cast<std::uint32_t>(Multiply(c3, s)) << 24);
  }
  return t;
}

constexpr WordTable Rotated(const WordTable& t, unsigned n) {
  WordTable r{};
  for (unsigned i = 0; i < 256; ++i) r[i] = Rotl(t[i], n);
  return r;
}

// One lookup does the byte substitution and the column mixing together. Rotating by 8, 16 or 24
// bits gives the tables for bytes from rows 1, 2 and 3.
constexpr WordTable kEncode0 = MakeColumnTable(kSBox, 2, 1, 1, 3);
constexpr WordTable kEncode1 = Rotated(kEncode0, 8);
constexpr WordTable kEncode2 = Rotated(kEncode0, 16);
constexpr WordTable kEncode3 = Rotated(kEncode0, 24);
// The same scheme for decryption, with the inverse S-box and the inverse mixing factors.
constexpr WordTable kDecode0 = MakeColumnTable(kInverseSBox, 0x0E, 0x09, 0x0D, 0x0B);
constexpr WordTable kDecode1 = Rotated(kDecode0, 8);
constexpr WordTable kDecode2 = Rotated(kDecode0, 16);
constexpr WordTable kDecode3 = Rotated(kDecode0, 24);

std::uint32_t SubWord(std::uint32_t w) noexcept {
  return static_cast<std::uint32_t>(kSBox[w & 0xFF]) |
         (static_cast<std::uint32_t>(kSBox[(w >> 8) & 0xFF]) << 8) |
         (static_cast<std::uint32_t>(kSBox[(w >> 16) & 0xFF]) << 16) |
         (static_cast<std::uint32_t>(kSBox[w >> 24]) << 24);
}

// RotWord on a little-endian word: bytes (a0, a1, a2, a3) become (a1, a2, a3, a0).
std::uint32_t RotWord(std::uint32_t w) noexcept { return (w >> 8) | (w << 24); }

// The kDecode tables apply the inverse S-box first, so passing each byte through kSBox cancels
// that step and leaves the inverse column mixing alone.
std::uint32_t InvMixColumn(std::uint32_t w) noexcept {
  return kDecode0[kSBox[w & 0xFF]] ^ kDecode1[kSBox[(w >> 8) & 0xFF]] ^
         kDecode2[kSBox[(w >> 16) & 0xFF]] ^ kDecode3[kSBox[w >> 24]];
}

// The caller must have placed the key in w[0..keyWords); each later word is built from the one
// before it and the one keyWords back.
void ExpandFips197(std::uint32_t* w, unsigned keyWords, unsigned totalWords) noexcept {
  std::uint8_t rcon = 1;
  for (unsigned i = keyWords; i < totalWords; ++i) {
    std::uint32_t temp = w[i - 1];
    if (i % keyWords == 0) {
      // rcon is xored into the low byte because that is byte 0 of a little-endian word.
      temp = SubWord(RotWord(temp)) ^ rcon;
      rcon = XTime(rcon);
    } else if (keyWords > 6 && i % keyWords == 4) {
      // This extra substitution happens halfway through each group of eight words, so it affects
      // 8-word keys but not those of 4 or 6 words.
      temp = SubWord(temp);
    }
    w[i] = w[i - keyWords] ^ temp;
  }
}

// The older engine's expansion of 256-bit keys: every step chains all eight
// words before the SubWord of word 3 is mixed into word 4.
void ExpandLegacy32Byte(std::uint32_t* w, unsigned totalWords) noexcept {
  std::uint32_t k[8];
  std::memcpy(k, w, sizeof k);
  std::uint8_t rcon = 1;
  for (unsigned produced = 8; produced < totalWords;) {
    k[0] ^= SubWord(RotWord(k[7])) ^ rcon;
    rcon = XTime(rcon);
    for (unsigned j = 1; j < 8; ++j) k[j] ^= k[j - 1];
    // k[4] has already been chained with k[3] above, so it now gets SubWord(k[3]) on top, and k[5]
    // to k[7] are chained a second time. ExpandFips197 gives different words, so data enciphered
    // under one expansion needs the same one to be deciphered.
    k[4] ^= SubWord(k[3]);
    for (unsigned j = 5; j < 8; ++j) k[j] ^= k[j - 1];
    // For 60 words, six full steps bring the 8 key words to 56 and the seventh step is cut off
    // after four.
    for (unsigned j = 0; j < 8 && produced < totalWords; ++j) w[produced++] = k[j];
  }
}

}  // namespace

// Sizes between the standard ones count as the next larger: 20 bytes give 12 rounds, and anything
// above 24 gives 14.
int Rijndael::RoundsForKeySize(std::size_t size) noexcept {
  if (size <= 16) return 10;
  if (size <= 24) return 12;
  return 14;
}

int Rijndael::SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule,
                       RijndaelKeyExpansion expansion) noexcept {
  const int rounds = RoundsForKeySize(size);
  // 10, 12 and 14 rounds correspond to 4, 6 and 8 key words, and the schedule needs four words for
  // each round plus four for the initial xor.
  const unsigned keyWords = static_cast<unsigned>(rounds) - 6;
  const unsigned totalWords = 4 * (static_cast<unsigned>(rounds) + 1);
  std::memset(schedule, 0, ScheduleSize);
  // The start of the schedule serves as the padding buffer: the zeros written above fill up a
  // short key, and bytes beyond KeySize are ignored. The expanded words overwrite it below.
  if (size > 0) std::memcpy(schedule, key, size < KeySize ? size : KeySize);

  std::uint32_t w[60] = {};
  for (unsigned i = 0; i < keyWords; ++i) w[i] = WordLE(schedule, i);
  if (keyWords == 8 && expansion == RijndaelKeyExpansion::Legacy32Byte)
    ExpandLegacy32Byte(w, totalWords);
  else
    ExpandFips197(w, keyWords, totalWords);
  for (unsigned i = 0; i < totalWords; ++i) SetWordLE(schedule, i, w[i]);

  std::uint8_t* decode = schedule + DecodeOffset;
  const unsigned last = 4 * static_cast<unsigned>(rounds);
  // The decryption keys are the encryption keys in reverse round order. The inner ones go through
  // InvMixColumn because the decode tables mix the columns before the round key is xored in; the
  // first and last are copied as they are, since no mixing surrounds them. With 10 rounds,
  // decryption round 1 is made from words 36 to 39.
  for (unsigned c = 0; c < 4; ++c) {
    SetWordLE(decode, c, w[last + c]);
    for (unsigned r = 1; r < static_cast<unsigned>(rounds); ++r)
      SetWordLE(decode, 4 * r + c, InvMixColumn(w[last - 4 * r + c]));
    SetWordLE(decode, last + c, w[c]);
  }
  std::memset(w, 0, sizeof w);
  return rounds;
}

namespace {

void TableEncodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                      std::uint8_t* dest) noexcept {
  std::uint32_t s[4];
  // The whole source block is in s before dest is written, so both may be the same memory.
  for (unsigned c = 0; c < 4; ++c) s[c] = LoadLE32(source + 4 * c) ^ WordLE(schedule, c);
  const std::uint8_t* key = schedule + 16;
  for (int r = 1; r < rounds; ++r, key += 16) {
    std::uint32_t t[4];
    // Row r of output column c comes from input column c + r, wrapping at 4, so the row shift is
    // done by the choice of index.
    for (unsigned c = 0; c < 4; ++c)
      t[c] = kEncode0[s[c] & 0xFF] ^ kEncode1[(s[(c + 1) & 3] >> 8) & 0xFF] ^
             kEncode2[(s[(c + 2) & 3] >> 16) & 0xFF] ^ kEncode3[s[(c + 3) & 3] >> 24] ^
             WordLE(key, c);
    // s is replaced after all four columns are done, because each new column reads from all four
    // old ones.
    std::memcpy(s, t, sizeof s);
  }
  // The last round has no column mixing, so it uses the plain S-box; the loop has left key at the
  // final round key.
  for (unsigned c = 0; c < 4; ++c) {
    const std::uint32_t column = static_cast<std::uint32_t>(kSBox[s[c] & 0xFF]) |
                                 (static_cast<std::uint32_t>(kSBox[(s[(c + 1) & 3] >> 8) & 0xFF]) << 8) |
                                 (static_cast<std::uint32_t>(kSBox[(s[(c + 2) & 3] >> 16) & 0xFF]) << 16) |
                                 (static_cast<std::uint32_t>(kSBox[s[(c + 3) & 3] >> 24]) << 24);
    StoreLE32(dest + 4 * c, column ^ WordLE(key, c));
  }
}

void TableDecodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                      std::uint8_t* dest) noexcept {
  const std::uint8_t* key = schedule + Rijndael::DecodeOffset;
  std::uint32_t s[4];
  for (unsigned c = 0; c < 4; ++c) s[c] = LoadLE32(source + 4 * c) ^ WordLE(key, c);
  key += 16;
  for (int r = 1; r < rounds; ++r, key += 16) {
    std::uint32_t t[4];
    // The row shift runs the other way here: row 1 comes from column c - 1, written as (c + 3) & 3
    // to stay within 0..3.
    for (unsigned c = 0; c < 4; ++c)
      t[c] = kDecode0[s[c] & 0xFF] ^ kDecode1[(s[(c + 3) & 3] >> 8) & 0xFF] ^
             kDecode2[(s[(c + 2) & 3] >> 16) & 0xFF] ^ kDecode3[s[(c + 1) & 3] >> 24] ^
             WordLE(key, c);
    std::memcpy(s, t, sizeof s);
  }
  for (unsigned c = 0; c < 4; ++c) {
    const std::uint32_t column =
        static_cast<std::uint32_t>(kInverseSBox[s[c] & 0xFF]) |
        (static_cast<std::uint32_t>(kInverseSBox[(s[(c + 3) & 3] >> 8) & 0xFF]) << 8) |
        (static_cast<std::uint32_t>(kInverseSBox[(s[(c + 2) & 3] >> 16) & 0xFF]) << 16) |
        (static_cast<std::uint32_t>(kInverseSBox[s[(c + 1) & 3] >> 24]) << 24);
    StoreLE32(dest + 4 * c, column ^ WordLE(key, c));
  }
}

void TableEncodeBlocks(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                       std::uint8_t* dest, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i, source += 16, dest += 16)
    TableEncodeBlock(schedule, rounds, source, dest);
}

void TableDecodeBlocks(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                       std::uint8_t* dest, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i, source += 16, dest += 16)
    TableDecodeBlock(schedule, rounds, source, dest);
}

// Under the CipherBlock rule the new feedback is the cipher block itself. Under any other rule the
// cipher block is xored into the old feedback, so all earlier blocks stay part of it.
void MoveFeedbackOn(std::uint8_t* feedback, const std::uint8_t* cipherBlock, RijndaelFeedback rule) noexcept {
  for (unsigned i = 0; i < 16; ++i)
    feedback[i] = rule == RijndaelFeedback::CipherBlock ? cipherBlock[i]
                                                        : static_cast<std::uint8_t>(feedback[i] ^ cipherBlock[i]);
}

// Xors the feedback into each block before enciphering it. The feedback is updated in the caller's
// memory, so a further call with the same buffer continues the chain.
void TableEncodeChain(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                      const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                      RijndaelFeedback rule) noexcept {
  std::uint8_t block[16];
  for (std::size_t n = 0; n < count; ++n, source += 16, dest += 16) {
    for (unsigned i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(source[i] ^ feedback[i]);
    TableEncodeBlock(schedule, rounds, block, dest);
    MoveFeedbackOn(feedback, dest, rule);
  }
  std::memset(block, 0, sizeof block);
}

void TableDecodeChain(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                      const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                      RijndaelFeedback rule) noexcept {
  std::uint8_t cipherBlock[16];
  for (std::size_t n = 0; n < count; ++n, source += 16, dest += 16) {
    // The cipher block is kept aside because dest may be the same memory as source, and the
    // feedback step still needs it after the plain text has been written.
    std::memcpy(cipherBlock, source, 16);
    TableDecodeBlock(schedule, rounds, cipherBlock, dest);
    for (unsigned i = 0; i < 16; ++i) dest[i] ^= feedback[i];
    MoveFeedbackOn(feedback, cipherBlock, rule);
  }
  std::memset(cipherBlock, 0, sizeof cipherBlock);
}

// The core in use; nullptr until the first call chooses one from the CPU's flags.
std::atomic<const rijndael_cores::Functions*> ActiveFunctions{nullptr};

// Returns the stored choice, or makes it on first use. Threads that meet in the first call each
// make the selection and store the pointer they found.
const rijndael_cores::Functions& Active() noexcept {
  const rijndael_cores::Functions* active = ActiveFunctions.load(std::memory_order_relaxed);
  if (active != nullptr) return *active;
  const rijndael_cores::Functions* hardware = rijndael_cores::Hardware();
  active = hardware != nullptr ? hardware : &rijndael_cores::Table;
  ActiveFunctions.store(active, std::memory_order_relaxed);
  return *active;
}

}  // namespace

namespace rijndael_cores {

// The entries are given by position and must keep the order that Functions expects.
const Functions Table{&TableEncodeBlock, &TableDecodeBlock, &TableEncodeBlocks,
                      &TableDecodeBlocks, &TableEncodeChain, &TableDecodeChain};

}  // namespace rijndael_cores

void Rijndael::EncodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                           std::uint8_t* dest) noexcept {
  Active().EncodeBlock(schedule, rounds, source, dest);
}

void Rijndael::DecodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                           std::uint8_t* dest) noexcept {
  Active().DecodeBlock(schedule, rounds, source, dest);
}

void Rijndael::EncodeBlocks(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                            std::uint8_t* dest, std::size_t count) noexcept {
  // An empty run returns before a core is chosen and leaves dest alone.
  if (count > 0) Active().EncodeBlocks(schedule, rounds, source, dest, count);
}

void Rijndael::DecodeBlocks(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                            std::uint8_t* dest, std::size_t count) noexcept {
  if (count > 0) Active().DecodeBlocks(schedule, rounds, source, dest, count);
}

void Rijndael::EncodeChain(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                           const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                           RijndaelFeedback rule) noexcept {
  // With count 0 the feedback stays unchanged too.
  if (count > 0) Active().EncodeChain(schedule, rounds, feedback, source, dest, count, rule);
}

void Rijndael::DecodeChain(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                           const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                           RijndaelFeedback rule) noexcept {
  if (count > 0) Active().DecodeChain(schedule, rounds, feedback, source, dest, count, rule);
}

// Asks about the hardware core itself, whatever core is in use at the moment.
bool RijndaelHardwareAvailable() noexcept { return rijndael_cores::Hardware() != nullptr; }

// Going through Active means that this query also makes the first choice if none was made yet. Any
// core other than the table one is reported as Hardware.
RijndaelCore ActiveRijndaelCore() noexcept {
  return &Active() == &rijndael_cores::Table ? RijndaelCore::Table : RijndaelCore::Hardware;
}

// A request for Hardware falls back to the table core when there is none, so the caller should
// look at the returned value to learn which core was set.
RijndaelCore SetRijndaelCore(RijndaelCore core) noexcept {
  const rijndael_cores::Functions* hardware = rijndael_cores::Hardware();
  const rijndael_cores::Functions* chosen =
      core == RijndaelCore::Hardware && hardware != nullptr ? hardware : &rijndael_cores::Table;
  ActiveFunctions.store(chosen, std::memory_order_relaxed);
  return ActiveRijndaelCore();
}

}  // namespace common
