#pragma once
// A bit set in engine memory with a count of its 1 bits. Bit n is bit n mod 8
// (least significant first) of byte n div 8.
//
// Stream form (little-endian): Int32 Size (bits), Int32 NonZeroBitCount, then
// ceil(Size / 8) bytes of bits (nothing when Size is 0).

#include <array>
#include <cstdint>

#include "platform/os/Stream.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

inline constexpr int32_t QRDErrBitsGetBit = 10394;
inline constexpr int32_t QRDErrBitsSetBit = 10395;
inline constexpr int32_t QRDErrBitsBitPosition = 10428;
inline constexpr int32_t QRDErrBitsPastLastByte = 10456;
inline constexpr int32_t QRDErrBitsBitNo = 10429;
inline constexpr int32_t QRDErrBitsWriteSize = 10398;
inline constexpr int32_t QRDErrBitsWriteNonZeroCount = 10427;
inline constexpr int32_t QRDErrBitsWriteBits = 10400;
inline constexpr int32_t QRDErrBitsNoBuffer = 10399;
inline constexpr int32_t QRDErrBitsReadSize = 10401;
inline constexpr int32_t QRDErrBitsReadNonZeroCount = 10426;
inline constexpr int32_t QRDErrBitsReadBits = 10402;

class TQRDBitsArray {
public:
    TQRDBitsArray();
    ~TQRDBitsArray();
    TQRDBitsArray(const TQRDBitsArray&) = delete;
    TQRDBitsArray& operator=(const TQRDBitsArray&) = delete;

    int32_t Size() const { return FBitCount; }
    // 0 frees the bits; otherwise bits beyond the old size read 0, and a
    // shrink recounts NonZeroBitCount over the bits kept.
    void SetSize(int32_t Value);
    int32_t NonZeroBitCount() const { return FNonZeroBitCount; }

    // 10394 / 10395 outside 0 .. Size - 1.
    bool GetBit(int32_t BitNo) const;
    void SetBit(int32_t BitNo, bool Value);
    // Every byte becomes $FF (unused high bits of the last byte included).
    void SetAllBits();
    // The first bit from 0 with that value.
    bool Find(bool Value, int32_t& BitNo) const;
    // The number of the (BitPosition + 1)-th 1 bit (10428, 10456).
    int32_t GetBitNoByBitPosition(int32_t BitPosition) const;
    // The zero-based rank of bit BitNo among the 1 bits (10429).
    int32_t GetBitPositionByBitNo(int32_t BitNo) const;

    // Writes 10398, 10427, 10400; reads 10401, 10426, 10402. A stored size
    // is checked against the bytes left before anything is allocated.
    void SaveToStream(platform::TStream& Stream);
    void LoadFromStream(platform::TStream& Stream);

    const uint8_t* Bits() const { return FBits; }

private:
    int32_t ByteCount() const { return static_cast<int32_t>((static_cast<int64_t>(FBitCount) + 7) / 8); }
    bool BitAt(int32_t BitNo) const { return (FBits[BitNo >> 3] >> (BitNo & 7)) & 1; }
    int32_t CountOnes(int32_t BitCount) const;
    void FreeBits();

    TQRDMemoryManagerHolder FMemory;
    uint8_t* FBits = nullptr;
    int32_t FBitCount = 0;
    int32_t FNonZeroBitCount = 0;
    std::array<uint8_t, 256> FBitsTable{};
};

}  // namespace qrd
