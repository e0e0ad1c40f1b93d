#pragma once
// CRC-32 with the reflected polynomial 0xEDB88320, shared by both engines.
// The caller chooses the start value; nothing is inverted before or after,
// so UpdateCRC32(0xFFFFFFFF, data) ^ 0xFFFFFFFF is the usual CRC-32 check value.
//
// Three cores compute the same value: a table-driven one that runs anywhere, one
// that folds the data 128 bits per multiply with the processor's carry-less
// multiply, and one that folds 512 bits per multiply with its wide form; the
// widest the CPU's flags allow is chosen at the first call.

#include <cstdint>

namespace common {

inline constexpr uint32_t CRC32Polynomial = 0xEDB88320u;

// One byte through the CRC, bit by bit: for values the compiler computes.
constexpr uint32_t UpdateCRC32Bitwise(uint32_t crc, uint8_t value) noexcept {
    crc ^= value;
    for (int bit = 0; bit < 8; ++bit) {
        crc = (crc >> 1) ^ (CRC32Polynomial & (0u - (crc & 1u)));
    }
    return crc;
}

// Size bytes of data through the CRC. Null data or size <= 0 returns crc unchanged.
uint32_t UpdateCRC32(uint32_t crc, const void* data, int64_t size) noexcept;

// The implementation behind UpdateCRC32.
enum class CRC32Core : uint8_t {
    Table,     // table-driven, any processor
    Hardware,  // folding by carry-less multiplication, 128 bits at a time
    Wide,      // folding by the 512-bit carry-less multiplication (VPCLMULQDQ)
};

// Whether this build and processor can run the Hardware core.
bool CRC32HardwareAvailable() noexcept;
// Whether this build and processor can run the Wide core.
bool CRC32WideAvailable() noexcept;
// The core UpdateCRC32 uses: Wide, else Hardware, when available, unless chosen
// otherwise.
CRC32Core ActiveCRC32Core() noexcept;
// Chooses the core for every later call in the process (Wide falls back to
// Hardware and Hardware to Table where they are not available) and returns the
// core now in use. For tests and benchmarks that compare them.
CRC32Core SetCRC32Core(CRC32Core core) noexcept;

}  // namespace common
