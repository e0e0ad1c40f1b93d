#pragma once
// The implementations behind common::UpdateCRC32 (not part of its interface).

#include <cstdint>

namespace common::crc32_cores {

using Function = uint32_t (*)(uint32_t crc, const uint8_t* data, uint64_t size) noexcept;

// The table-driven core (CRC32.cpp).
uint32_t Table(uint32_t crc, const uint8_t* data, uint64_t size) noexcept;

// The folding core on carry-less multiplication (CRC32Hardware.cpp), or nullptr
// when this build has none or the processor lacks the instruction.
Function Hardware() noexcept;
// The folding core on the 512-bit carry-less multiplication (CRC32Hardware.cpp),
// or nullptr when this build has none or the processor lacks the instructions.
Function Wide() noexcept;

}  // namespace common::crc32_cores
