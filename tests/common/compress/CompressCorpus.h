#pragma once
// Inputs shared by the compression tests: small, fixed-seed and quick to
// build, so every run sees the same bytes.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace common::test {

using ByteVector = std::vector<uint8_t>;

struct CorpusCase {
  const char* name;
  ByteVector bytes;
};

inline ByteVector RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 engine(seed);
  ByteVector bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(engine() >> 24);
  return bytes;
}

// Record-like text: field names, numbers and separators that repeat with
// variation.
inline ByteVector RecordText(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "Customer",
                                       "Invoice", "Amount", "2024-01-31", "London", "NULL"};
  std::mt19937 engine(seed);
  std::string text;
  while (text.size() < size) {
    text += "ID=" + std::to_string(engine() % 100000) + ";";
    text += kWords[engine() % 10];
    text += ',';
    text += kWords[engine() % 10];
    text += "\r\n";
  }
  text.resize(size);
  return ByteVector(text.begin(), text.end());
}

inline ByteVector Repeated(size_t size, const std::string& unit) {
  ByteVector bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(unit[i % unit.size()]);
  return bytes;
}

// Non-empty inputs for round trips; the large one stays a few hundred KB.
inline std::vector<CorpusCase> CompressCorpus() {
  return {
      {"OneByte", ByteVector{0x5A}},
      {"ThreeBytes", ByteVector{'a', 'b', 'c'}},
      {"Repetitive64K", Repeated(65536, "ab")},
      {"Zeros10K", ByteVector(10000, 0)},
      {"Random64K", RandomBytes(65536, 7)},
      {"Text20K", RecordText(20000, 1)},
      {"Text300K", RecordText(300000, 2)},
  };
}

// Appends guard bytes after a bound so a write past it shows.
constexpr uint8_t kGuardByte = 0xA5;
constexpr size_t kGuardSize = 64;

inline bool GuardIntact(const ByteVector& buffer, size_t bound) {
  for (size_t i = bound; i < buffer.size(); ++i) {
    if (buffer[i] != kGuardByte) return false;
  }
  return true;
}

}  // namespace common::test
