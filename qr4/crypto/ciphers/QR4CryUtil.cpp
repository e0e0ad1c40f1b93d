/*
 * Helpers the cipher units build on: line breaks in text, running CRCs, byte stirring, a
 * clock-based seed, and comparison, xor, rotation and byte swapping on raw memory. The routines
 * keep no state between calls; a CRC or a stirred seed continues when the caller passes the
 * returned value into the next call. The start-up and shut-down pair fills and empties the
 * registry of string formats.
 */
#include "qr4/crypto/ciphers/QR4CryUtil.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#include "common/CRC16.h"
#include "common/CRC32.h"

namespace qr4 {

std::string InsertLineBreaks(const std::string& Value, int32_t LineLength) {
    const size_t length = Value.size();
    if (LineLength <= 0 || static_cast<size_t>(LineLength) >= length) return Value;
    const size_t line = static_cast<size_t>(LineLength);
    std::string result;
    // Room for one two-character break per complete line: 10 characters at 4 per line get two
    // breaks, 14 characters in all. With 8 characters the second line is complete too, so the
    // result ends in a break.
    result.reserve(length + 2 * (length / line));
    for (size_t start = 0; start < length; start += line) {
        const size_t count = std::min(line, length - start);
        result.append(Value, start, count);
        if (count == line) result += "\r\n";
    }
    return result;
}

std::string RemoveLineBreaks(const std::string& Value) {
    std::string result;
    result.reserve(Value.size());
    for (char c : Value)
        if (c != '\r' && c != '\n') result += c;
    return result;
}

uint16_t UpdateCRC16(uint16_t CRC, const void* Data, int32_t Size) {
    // Empty input hands the running value back, so a chain of calls may include empty pieces.
    if (Data == nullptr || Size <= 0) return CRC;
    return common::UpdateCRC16(CRC, Data, static_cast<size_t>(Size));
}

uint32_t UpdateCRC32(uint32_t CRC, const void* Data, int32_t Size) {
    if (Data == nullptr || Size <= 0) return CRC;
    return common::UpdateCRC32(CRC, Data, Size);
}

uint32_t StirBuffer(uint32_t Seed, void* Buffer, int32_t Size) {
    auto* bytes = static_cast<uint8_t*>(Buffer);
    for (int32_t i = 0; i < Size; ++i) {
        // The data enters through the low byte alone, and the multiplication spreads it upwards.
        // From seed 0, a byte of 1 leads to 0x08088406, so 0x08 is stored.
        Seed = (Seed & 0xFFFFFF00u) | ((Seed ^ bytes[i]) & 0xFFu);
        Seed = Seed * 134775813u + 1u;
        bytes[i] = static_cast<uint8_t>(Seed >> 24);
    }
    return Seed;
}

uint32_t TimeSeed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t msOfDay = (static_cast<uint64_t>(now.tv_sec) % 86400u) * 1000u +
                             static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    timespec raw{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
    const uint64_t counter = static_cast<uint64_t>(raw.tv_sec) * 1000000000u + static_cast<uint64_t>(raw.tv_nsec);
    return static_cast<uint32_t>(msOfDay) ^ static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32);
}

void XorBuffers(const void* Source1, const void* Source2, int32_t Size, void* Dest) {
    const auto* a = static_cast<const uint8_t*>(Source1);
    const auto* b = static_cast<const uint8_t*>(Source2);
    auto* d = static_cast<uint8_t*>(Dest);
    for (int32_t i = 0; i < Size; ++i) d[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

int32_t CompareMemory(const void* P1, const void* P2, int32_t Size) {
    const auto* a = static_cast<const uint8_t*>(P1);
    const auto* b = static_cast<const uint8_t*>(P2);
    for (int32_t i = 0; i < Size; ++i)
        if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
    return 0;
}

// The shift counts modulo 32: 33 turns by one bit, and 32 leaves Value as it is.
uint32_t RotateLeft(uint32_t Value, uint8_t Shift) { return std::rotl(Value, Shift % 32); }

uint32_t RotateRight(uint32_t Value, uint8_t Shift) { return std::rotr(Value, Shift % 32); }

uint32_t SwapBytes32(uint32_t Value) {
    return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

void SwapBytes32Buffer(const void* Source, void* Dest, int32_t Count) {
    const auto* s = static_cast<const uint8_t*>(Source);
    auto* d = static_cast<uint8_t*>(Dest);
    for (int32_t i = Count - 1; i >= 0; --i) {
        uint8_t word[4];
        // Each word is copied out before its place is written, which is what permits working in
        // place. Going downwards also keeps the unread words intact when Dest overlaps Source at a
        // higher address.
        std::memcpy(word, s + 4 * i, 4);
        const uint8_t swapped[4] = {word[3], word[2], word[1], word[0]};
        std::memcpy(d + 4 * i, swapped, 4);
    }
}

void QR4CryUtilStartUp() { RegisterStandardStringFormats(); }

void QR4CryUtilShutDown() { ClearStringFormats(); }

}  // namespace qr4
