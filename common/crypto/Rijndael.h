#pragma once

// Rijndael with a 128-bit block (AES): block core.
//
// Key schedule layout (ScheduleSize = 480 bytes, in memory the caller
// provides). Round keys are stored as bytes in the order of the key
// expansion (round-key word i at bytes 4i .. 4i+3, its first byte first):
//   bytes   0 .. 239  the encryption round keys, 4 * (Rounds + 1) words;
//   bytes 240 .. 479  the decryption round keys of the equivalent inverse
//                     cipher, in the order the decryption uses them: the
//                     last encryption round key first, then InvMixColumns
//                     of the inner round keys from the last to the first,
//                     then the first encryption round key.
// Bytes beyond the rounds in use are zero. This is also the form the
// processor's AES instructions take, so both cores read the same schedule.
//
// Two cores compute the same bytes: a table-driven one that runs anywhere
// and one on the processor's AES instructions, chosen at run time from the
// CPU's flags. The multi-block calls keep several blocks in flight on the
// instruction core wherever no chain runs between the blocks.

#include <cstddef>
#include <cstdint>

namespace common {

// How a key is expanded. Both engines name theirs explicitly: there is no
// default, so no caller gets the other engine's schedule by accident.
enum class RijndaelKeyExpansion : std::uint8_t {
  Fips197,       // the published key expansion for 128-, 192- and 256-bit keys
  Legacy32Byte,  // as Fips197, except that 256-bit keys are expanded by the
                 // older engine's rule (each step chains all eight words)
};

// How the chaining value moves on after each cipher block Y of a chain.
enum class RijndaelFeedback : std::uint8_t {
  CipherBlock,     // F := Y (cipher block chaining)
  XorCipherBlock,  // F := F xor Y (both engines' CTS form)
};

// The implementation behind the block calls.
enum class RijndaelCore : std::uint8_t {
  Table,     // table-driven, any processor
  Hardware,  // the processor's AES instructions
};

struct Rijndael {
  static constexpr std::size_t BlockSize = 16;
  static constexpr std::size_t KeySize = 32;
  static constexpr std::size_t ScheduleSize = 480;
  static constexpr std::size_t DecodeOffset = 240;

  // Rounds for a key of `size` bytes: 10 up to 16 bytes, 12 up to 24, else 14.
  static int RoundsForKeySize(std::size_t size) noexcept;

  // Zeroes the schedule, copies the first min(size, 32) key bytes into its
  // start (so a shorter key is zero-padded to 16, 24 or 32 bytes) and expands
  // it. Returns the number of rounds, which the block calls need.
  static int SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule,
                      RijndaelKeyExpansion expansion) noexcept;

  // One block; `source` and `dest` may be the same memory.
  static void EncodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;
  static void DecodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;

  // In the calls below `source` and `dest` are either the same memory or do
  // not overlap at all.

  // `count` blocks, each on its own (no chaining between them).
  static void EncodeBlocks(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                           std::uint8_t* dest, std::size_t count) noexcept;
  static void DecodeBlocks(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                           std::uint8_t* dest, std::size_t count) noexcept;

  // A chain over `count` blocks through the 16-byte chaining value
  // `feedback`, which is updated. Encoding: Y := E(P xor F), then F moves on
  // by `rule`. Decoding is its inverse: P := D(Y) xor F, then F moves on by
  // `rule` with the same Y.
  static void EncodeChain(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                          const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                          RijndaelFeedback rule) noexcept;
  static void DecodeChain(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                          const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                          RijndaelFeedback rule) noexcept;
};

// Whether this build and processor can run the Hardware core.
bool RijndaelHardwareAvailable() noexcept;
// The core the block calls use: Hardware when available, unless chosen otherwise.
RijndaelCore ActiveRijndaelCore() noexcept;
// Chooses the core for every later call in the process (Hardware falls back to
// Table where it is not available) and returns the core now in use. For tests
// and benchmarks that compare the two.
RijndaelCore SetRijndaelCore(RijndaelCore core) noexcept;

}  // namespace common
