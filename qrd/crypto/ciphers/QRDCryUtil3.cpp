/*
 * Continues checksums over raw buffers, reads the processor family, reverses the bytes of 32-bit
 * words and scrambles or seeds generator state. The checksum and scrambling routines take a
 * running value and return the next one, so data may be fed in pieces by passing each result to
 * the next call.
 */
#include "qrd/crypto/ciphers/QRDCryUtil3.h"

#include <cstddef>

#include "common/CRC16.h"
#include "common/CRC32.h"

namespace qrd {

uint16_t CalcCRC16(uint16_t CRC, const void* Data, int Size) noexcept {
  // The size must be tested before the cast below, which would turn a negative value into a huge
  // unsigned one.
  if (Data == nullptr || Size <= 0) return CRC;
  return common::UpdateCRC16(CRC, Data, static_cast<std::size_t>(Size));
}

uint32_t CalcCRC32NoInversion(uint32_t CRC, const void* Data, int Size) noexcept {
  if (Data == nullptr || Size <= 0) return CRC;
  return common::UpdateCRC32(CRC, Data, Size);
}

}  // namespace qrd

// ---- Processor, byte order and generator helpers ---------------------------------

#include <chrono>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qrd {

int DetectProcessor() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  int family = static_cast<int>((eax >> 8) & 0x0F);
  // With eax 0x00800F12 the base family is 15 and the extended field is 8, so the result is 23.
  if (family == 0x0F) family += static_cast<int>((eax >> 20) & 0xFF);
  return family;
#else
  return 0;
#endif
}

int ProcessorClass() noexcept {
  static const int processorClass = DetectProcessor();
  return processorClass;
}

uint32_t ReverseInteger(uint32_t Value) noexcept { return __builtin_bswap32(Value); }

void ReverseIntegerBuffer(const void* Source, void* Dest, int Count) noexcept {
  const auto* source = static_cast<const unsigned char*>(Source);
  auto* dest = static_cast<unsigned char*>(Dest);
  // Going from the last word down keeps unread words intact when Dest overlaps Source at a higher
  // address; with Dest overlapping at a lower one they would be overwritten.
  for (int i = Count - 1; i >= 0; --i) {
    uint32_t word;
    std::memcpy(&word, source + 4 * static_cast<std::size_t>(i), 4);
    word = ReverseInteger(word);
    std::memcpy(dest + 4 * static_cast<std::size_t>(i), &word, 4);
  }
}

uint32_t MixLCGBuffer(uint32_t Seed, void* Buffer, int Size) noexcept {
  if (Buffer == nullptr || Size <= 0) return Seed;
  auto* bytes = static_cast<unsigned char*>(Buffer);
  for (int i = 0; i < Size; ++i) {
    // Seed 0 and byte 1 give 134775814, which is 0x08088406, so the byte becomes 0x08. The new
    // seed carries into the next byte, which makes each result depend on the bytes before it.
    Seed = (Seed ^ bytes[i]) * 134775813u + 1u;
    bytes[i] = static_cast<unsigned char>(Seed >> 24);
  }
  return Seed;
}

uint32_t ClockSeed() noexcept {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto msOfDay = static_cast<uint32_t>(sinceEpoch % (24LL * 60 * 60 * 1000));
  const auto ticks = static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
  return msOfDay ^ static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32);
}

}  // namespace qrd
