#pragma once

// Explicit byte-order loads and stores for the cipher cores. Key schedules
// live in memory the caller provides (often inside a larger work area), so
// every word is read and written through these helpers: no alignment is
// assumed and the byte order never depends on the host.

#include <bit>
#include <cstdint>
#include <cstring>

namespace common::cipher_bytes {

constexpr std::uint32_t ByteSwap32(std::uint32_t v) noexcept {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

inline std::uint32_t LoadLE32(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap32(v);
  return v;
}

inline void StoreLE32(std::uint8_t* p, std::uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap32(v);
  std::memcpy(p, &v, 4);
}

inline std::uint32_t LoadBE32(const std::uint8_t* p) noexcept {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap32(v);
  return v;
}

inline void StoreBE32(std::uint8_t* p, std::uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) v = ByteSwap32(v);
  std::memcpy(p, &v, 4);
}

// Word `index` of a table of little-endian 32-bit words.
inline std::uint32_t WordLE(const std::uint8_t* base, std::size_t index) noexcept {
  return LoadLE32(base + 4 * index);
}

inline void SetWordLE(std::uint8_t* base, std::size_t index, std::uint32_t v) noexcept {
  StoreLE32(base + 4 * index, v);
}

}  // namespace common::cipher_bytes
