/*
 * Turns hex text, plain text and counting patterns into byte vectors, and bytes back into
 * lower-case hex, so that tests can state and compare binary data as readable strings.
 */
#pragma once

// Small helpers for the cipher and hash known-answer tests.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common::test {

using Bytes = std::vector<std::uint8_t>;

// Pairs up digits and skips any other character, even in the middle of a pair: "0 1" gives the
// byte 01. An odd digit at the end is dropped.
inline Bytes FromHex(std::string_view hex) {
  Bytes out;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (char c : hex) {
    const int v = nibble(c);
    if (v < 0) continue;  // spaces are allowed for readability
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0F];
  }
  return out;
}

inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }

// Counts upward modulo 256, so 4 bytes from 254 are 254, 255, 0, 1.
inline Bytes Sequence(std::size_t count, std::uint8_t first = 0) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace common::test
