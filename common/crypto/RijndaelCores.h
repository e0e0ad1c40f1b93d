#pragma once

// The two implementations behind common::Rijndael's block calls (not part of
// its interface). Both read the schedule layout of Rijndael.h.

#include <cstddef>
#include <cstdint>

#include "common/crypto/Rijndael.h"

namespace common::rijndael_cores {

struct Functions {
  void (*EncodeBlock)(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                      std::uint8_t* dest) noexcept;
  void (*DecodeBlock)(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                      std::uint8_t* dest) noexcept;
  void (*EncodeBlocks)(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                       std::uint8_t* dest, std::size_t count) noexcept;
  void (*DecodeBlocks)(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                       std::uint8_t* dest, std::size_t count) noexcept;
  void (*EncodeChain)(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                      const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                      RijndaelFeedback rule) noexcept;
  void (*DecodeChain)(const std::uint8_t* schedule, int rounds, std::uint8_t* feedback,
                      const std::uint8_t* source, std::uint8_t* dest, std::size_t count,
                      RijndaelFeedback rule) noexcept;
};

// The table-driven core (Rijndael.cpp).
extern const Functions Table;

// The core on the processor's AES instructions (RijndaelHardware.cpp), or
// nullptr when this build has none or the processor lacks the instructions.
// It handles 10, 12 and 14 rounds and hands any other count to Table.
const Functions* Hardware() noexcept;

}  // namespace common::rijndael_cores
