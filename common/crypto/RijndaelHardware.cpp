// Rijndael on the processor's AES instructions. Only the functions here are
// compiled for that instruction set (function target attributes); Hardware()
// hands them out only when the CPU's flags say the instructions exist.
//
// The schedule layout of Rijndael.h is what the instructions take: the
// encryption round keys in order, and the decryption round keys of the
// equivalent inverse cipher (InvMixColumns already applied to the inner ones)
// in the order the decryption uses them. Each 16-byte round key is loaded as
// it lies in memory, byte i of the key against byte i of the block.

#include "common/crypto/RijndaelCores.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define QRD_AES_TARGET __attribute__((target("aes,sse2")))

namespace common::rijndael_cores {

namespace {

// Blocks kept in flight where no chain runs between them: enough to cover the
// latency of one round instruction with independent work.
constexpr std::size_t Lanes = 8;

template <int Rounds>
struct RoundKeys {
  __m128i Key[Rounds + 1];

  QRD_AES_TARGET explicit RoundKeys(const std::uint8_t* keys) {
    for (int r = 0; r <= Rounds; ++r)
      Key[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
  }
};

QRD_AES_TARGET inline __m128i Load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QRD_AES_TARGET inline void Store(std::uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <int Rounds>
QRD_AES_TARGET inline __m128i Encrypt(const RoundKeys<Rounds>& k, __m128i b) {
  b = _mm_xor_si128(b, k.Key[0]);
  for (int r = 1; r < Rounds; ++r) b = _mm_aesenc_si128(b, k.Key[r]);
  return _mm_aesenclast_si128(b, k.Key[Rounds]);
}

template <int Rounds>
QRD_AES_TARGET inline __m128i Decrypt(const RoundKeys<Rounds>& k, __m128i b) {
  b = _mm_xor_si128(b, k.Key[0]);
  for (int r = 1; r < Rounds; ++r) b = _mm_aesdec_si128(b, k.Key[r]);
  return _mm_aesdeclast_si128(b, k.Key[Rounds]);
}

// Lanes blocks through the rounds side by side, round key by round key.
template <int Rounds, bool Encoding>
QRD_AES_TARGET inline void RunLanes(const RoundKeys<Rounds>& k, __m128i* b) {
  for (std::size_t i = 0; i < Lanes; ++i) b[i] = _mm_xor_si128(b[i], k.Key[0]);
  for (int r = 1; r < Rounds; ++r) {
    const __m128i key = k.Key[r];
    for (std::size_t i = 0; i < Lanes; ++i)
      b[i] = Encoding ? _mm_aesenc_si128(b[i], key) : _mm_aesdec_si128(b[i], key);
  }
  const __m128i last = k.Key[Rounds];
  for (std::size_t i = 0; i < Lanes; ++i)
    b[i] = Encoding ? _mm_aesenclast_si128(b[i], last) : _mm_aesdeclast_si128(b[i], last);
}

template <int Rounds, bool Encoding>
QRD_AES_TARGET void Blocks(const std::uint8_t* keys, const std::uint8_t* source, std::uint8_t* dest,
                           std::size_t count) {
  const RoundKeys<Rounds> k(keys);
  for (; count >= Lanes; count -= Lanes, source += 16 * Lanes, dest += 16 * Lanes) {
    __m128i b[Lanes];
    for (std::size_t i = 0; i < Lanes; ++i) b[i] = Load(source + 16 * i);
    RunLanes<Rounds, Encoding>(k, b);
    for (std::size_t i = 0; i < Lanes; ++i) Store(dest + 16 * i, b[i]);
  }
  for (; count > 0; --count, source += 16, dest += 16)
    Store(dest, Encoding ? Encrypt(k, Load(source)) : Decrypt(k, Load(source)));
}

QRD_AES_TARGET inline __m128i MoveOn(__m128i feedback, __m128i cipherBlock, RijndaelFeedback rule) {
  return rule == RijndaelFeedback::CipherBlock ? cipherBlock : _mm_xor_si128(feedback, cipherBlock);
}

// Encoding chains each block to the one before, so it runs one block at a time
// with the chaining value kept in a register.
template <int Rounds>
QRD_AES_TARGET void EncodeChainOf(const std::uint8_t* keys, std::uint8_t* feedback, const std::uint8_t* source,
                                  std::uint8_t* dest, std::size_t count, RijndaelFeedback rule) {
  const RoundKeys<Rounds> k(keys);
  __m128i f = Load(feedback);
  for (; count > 0; --count, source += 16, dest += 16) {
    const __m128i y = Encrypt(k, _mm_xor_si128(Load(source), f));
    Store(dest, y);
    f = MoveOn(f, y, rule);
  }
  Store(feedback, f);
}

// Decoding needs only cipher blocks, all known beforehand: Lanes blocks go
// through the inverse cipher together. Each cipher block is read again just
// before its plain block is stored in its place, so the same memory works.
template <int Rounds>
QRD_AES_TARGET void DecodeChainOf(const std::uint8_t* keys, std::uint8_t* feedback, const std::uint8_t* source,
                                  std::uint8_t* dest, std::size_t count, RijndaelFeedback rule) {
  const RoundKeys<Rounds> k(keys);
  __m128i f = Load(feedback);
  for (; count >= Lanes; count -= Lanes, source += 16 * Lanes, dest += 16 * Lanes) {
    __m128i b[Lanes];
    for (std::size_t i = 0; i < Lanes; ++i) b[i] = Load(source + 16 * i);
    RunLanes<Rounds, false>(k, b);
    for (std::size_t i = 0; i < Lanes; ++i) {
      const __m128i y = Load(source + 16 * i);
      Store(dest + 16 * i, _mm_xor_si128(b[i], f));
      f = MoveOn(f, y, rule);
    }
  }
  for (; count > 0; --count, source += 16, dest += 16) {
    const __m128i y = Load(source);
    Store(dest, _mm_xor_si128(Decrypt(k, y), f));
    f = MoveOn(f, y, rule);
  }
  Store(feedback, f);
}

// ---- entry points: the round count picks the unrolled form ----

template <template <int> class Body, typename... Args>
QRD_AES_TARGET bool ByRounds(int rounds, Args... args) {
  switch (rounds) {
    case 10: Body<10>::Run(args...); return true;
    case 12: Body<12>::Run(args...); return true;
    case 14: Body<14>::Run(args...); return true;
    default: return false;
  }
}

template <int Rounds>
struct EncodeBlocksBody {
  QRD_AES_TARGET static void Run(const std::uint8_t* schedule, const std::uint8_t* source, std::uint8_t* dest,
                                 std::size_t count) {
    Blocks<Rounds, true>(schedule, source, dest, count);
  }
};

template <int Rounds>
struct DecodeBlocksBody {
  QRD_AES_TARGET static void Run(const std::uint8_t* schedule, const std::uint8_t* source, std::uint8_t* dest,
                                 std::size_t count) {
    Blocks<Rounds, false>(schedule + Rijndael::DecodeOffset, source, dest, count);
  }
};

template <int Rounds>
struct EncodeChainBody {
  QRD_AES_TARGET static void Run(const std::uint8_t* schedule, std::uint8_t* feedback, const std::uint8_t* source,
                                 std::uint8_t* dest, std::size_t count, RijndaelFeedback rule) {
    EncodeChainOf<Rounds>(schedule, feedback, source, dest, count, rule);
  }
};

template <int Rounds>
struct DecodeChainBody {
  QRD_AES_TARGET static void Run(const std::uint8_t* schedule, std::uint8_t* feedback, const std::uint8_t* source,
                                 std::uint8_t* dest, std::size_t count, RijndaelFeedback rule) {
    DecodeChainOf<Rounds>(schedule + Rijndael::DecodeOffset, feedback, source, dest, count, rule);
  }
};

QRD_AES_TARGET void HardwareEncodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                                        std::uint8_t* dest) noexcept {
  if (!ByRounds<EncodeBlocksBody>(rounds, schedule, source, dest, std::size_t{1}))
    Table.EncodeBlock(schedule, rounds, source, dest);
}

QRD_AES_TARGET void HardwareDecodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                                        std::uint8_t* dest) noexcept {
  if (!ByRounds<DecodeBlocksBody>(rounds, schedule, source, dest, std::size_t{1}))
    Table.DecodeBlock(schedule, rounds, source, dest);
}

QRD_AES_TARGET void HardwareEncodeBlocks(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                                         std::uint8_t* dest, std::size_t count) noexcept {
  if (!ByRounds<EncodeBlocksBody>(rounds, schedule, source, dest, count))
    Table.EncodeBlocks(schedule, rounds, source, dest, count);
}

QRD_AES_TARGET void HardwareDecodeBlocks(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                                         std::uint8_t* dest, std::size_t count) noexcept {
  if (!ByRounds<DecodeBlocksBody>(rounds, schedule, source, dest, count))
    Table.DecodeBlocks(schedule, rounds, source, dest, count);
}

QRD_AES_TARGET void HardwareEncodeChain(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                                        const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                                        RijndaelFeedback rule) noexcept {
  if (!ByRounds<EncodeChainBody>(rounds, schedule, feedback, source, dest, count, rule))
    Table.EncodeChain(schedule, rounds, feedback, source, dest, count, rule);
}

QRD_AES_TARGET void HardwareDecodeChain(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                                        const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                                        RijndaelFeedback rule) noexcept {
  if (!ByRounds<DecodeChainBody>(rounds, schedule, feedback, source, dest, count, rule))
    Table.DecodeChain(schedule, rounds, feedback, source, dest, count, rule);
}

const Functions HardwareFunctions{&HardwareEncodeBlock,  &HardwareDecodeBlock,  &HardwareEncodeBlocks,
                                  &HardwareDecodeBlocks, &HardwareEncodeChain, &HardwareDecodeChain};

bool ProcessorHasAES() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") != 0 && __builtin_cpu_supports("sse2") != 0;
}

}  // namespace

const Functions* Hardware() noexcept {
  static const bool available = ProcessorHasAES();
  return available ? &HardwareFunctions : nullptr;
}

}  // namespace common::rijndael_cores

#else  // no AES instructions in this build

namespace common::rijndael_cores {

const Functions* Hardware() noexcept { return nullptr; }

}  // namespace common::rijndael_cores

#endif
