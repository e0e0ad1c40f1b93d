/*
 * Builds Blowfish key schedules and runs single 64-bit blocks through them. SetupKey loads the
 * initial tables into the caller's memory, mixes the key into the P words, then runs the cipher
 * over its own unfinished schedule to replace the whole of it. EncodeBlock and DecodeBlock read
 * through a Schedule view of that memory, so SetupKey must have filled it first.
 */
#include "common/crypto/Blowfish.h"

#include "common/crypto/BlowfishTables.h"
#include "common/crypto/CipherBytes.h"

namespace common {

namespace {

using cipher_bytes::LoadBE32;
using cipher_bytes::SetWordLE;
using cipher_bytes::StoreBE32;
using cipher_bytes::WordLE;

constexpr int kRounds = 16;

class Schedule {
 public:
  explicit Schedule(const std::uint8_t* base) noexcept : base_(base) {}

  std::uint32_t S(unsigned box, unsigned index) const noexcept {
    return WordLE(base_, 256u * box + index);
  }
  std::uint32_t P(unsigned index) const noexcept {
    return WordLE(base_ + Blowfish::PArrayOffset, index);
  }
  std::uint32_t F(std::uint32_t x) const noexcept {
    return ((S(0, x >> 24) + S(1, (x >> 16) & 0xFF)) ^ S(2, (x >> 8) & 0xFF)) + S(3, x & 0xFF);
  }

 private:
  const std::uint8_t* base_;
};

void EncodeWords(const Schedule& s, std::uint32_t& left, std::uint32_t& right) noexcept {
  std::uint32_t l = left;
  std::uint32_t r = right;
  for (int i = 0; i < kRounds; i += 2) {
    l ^= s.P(i);
    r ^= s.F(l);
    r ^= s.P(i + 1);
    l ^= s.F(r);
  }
  // Two rounds are done per pass with the halves trading roles instead of being swapped, so the
  // cipher's final exchange appears here: left receives r and right receives l.
  l ^= s.P(16);
  r ^= s.P(17);
  left = r;
  right = l;
}

void DecodeWords(const Schedule& s, std::uint32_t& left, std::uint32_t& right) noexcept {
  std::uint32_t l = left;
  std::uint32_t r = right;
  // The P words run backwards: 17 and 16 in the first pass, 3 and 2 in the last, which leaves 1
  // and 0 for the closing xors.
  for (int i = kRounds + 1; i > 1; i -= 2) {
    l ^= s.P(i);
    r ^= s.F(l);
    r ^= s.P(i - 1);
    l ^= s.F(r);
  }
  l ^= s.P(1);
  r ^= s.P(0);
  left = r;
  right = l;
}

}  // namespace

void Blowfish::SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule) noexcept {
  for (unsigned box = 0; box < 4; ++box)
    for (unsigned i = 0; i < 256; ++i)
      SetWordLE(schedule, 256u * box + i, blowfish_tables::kInitialS[box][i]);
  std::uint8_t* p = schedule + PArrayOffset;
  std::size_t keyIndex = 0;
  for (unsigned i = 0; i < 18; ++i) {
    std::uint32_t word = blowfish_tables::kInitialP[i];
    if (size > 0) {
      std::uint32_t keyWord = 0;
      for (int b = 0; b < 4; ++b) {
        keyWord = (keyWord << 8) | key[keyIndex];
        // With a 5-byte key, word 0 takes bytes 0 1 2 3 and word 1 takes bytes 4 0 1 2.
        if (++keyIndex == size) keyIndex = 0;
      }
      word ^= keyWord;
    }
    SetWordLE(p, i, word);
  }
  // The view reads the live schedule, so each pair stored below already affects the next
  // EncodeWords. The order of the stores is therefore part of the result.
  const Schedule s(schedule);
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  for (unsigned i = 0; i < 18; i += 2) {
    EncodeWords(s, left, right);
    SetWordLE(p, i, left);
    SetWordLE(p, i + 1, right);
  }
  // The four S-boxes are filled as one run of 1024 words, with left and right carried over from
  // the P loop.
  for (unsigned i = 0; i < 1024; i += 2) {
    EncodeWords(s, left, right);
    SetWordLE(schedule, i, left);
    SetWordLE(schedule, i + 1, right);
  }
}

void Blowfish::EncodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                           std::uint8_t* dest) noexcept {
  std::uint32_t left = LoadBE32(source);
  std::uint32_t right = LoadBE32(source + 4);
  EncodeWords(Schedule(schedule), left, right);
  StoreBE32(dest, left);
  StoreBE32(dest + 4, right);
}

void Blowfish::DecodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                           std::uint8_t* dest) noexcept {
  std::uint32_t left = LoadBE32(source);
  std::uint32_t right = LoadBE32(source + 4);
  DecodeWords(Schedule(schedule), left, right);
  StoreBE32(dest, left);
  StoreBE32(dest + 4, right);
}

}  // namespace common
