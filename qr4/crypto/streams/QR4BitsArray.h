#pragma once
// A bit array in an engine memory block, with a count of its 1 bits and a stream form:
// BitCount (Int32), NonZeroBitCount (Int32), then ceil(BitCount / 8) bit bytes when
// BitCount > 0, all little-endian. Bit n is bit (n mod 8) of byte (n div 8), bit 0
// being the lowest bit of a byte.

#include <array>
#include <cstdint>

#include "platform/os/Stream.h"

namespace qr4 {

class TQR4BitsArray {
public:
    TQR4BitsArray();
    // Releases the buffer (a release error is dropped).
    ~TQR4BitsArray();
    TQR4BitsArray(const TQR4BitsArray&) = delete;
    TQR4BitsArray& operator=(const TQR4BitsArray&) = delete;

    int32_t Size() const { return FBitCount; }
    // Resizes to NewSize bits (NewSize >= 0): new bits are 0; shrinking recounts the 1 bits.
    void SetSize(int32_t NewSize);
    int32_t NonZeroBitCount() const { return FNonZeroBitCount; }

    // 10394 (GetBit) and 10395 (SetBit) for a bit number outside 0 .. Size - 1.
    bool GetBit(int32_t BitNo) const;
    void SetBit(int32_t BitNo, bool Value);
    // The lowest bit number whose bit equals Value; false when none (or empty).
    bool Find(bool Value, int32_t& BitNo) const;
    // Every byte 0xFF; NonZeroBitCount = Size.
    void SetAllBits();
    // The bit number of the (BitPosition + 1)-th 1 bit; 10428 when there are not that
    // many, 10456 when the bytes do not hold them.
    int32_t GetBitNoByBitPosition(int32_t BitPosition) const;
    // The number of 1 bits at 0 .. BitNo, minus one when above 0; 10429 outside the bits.
    int32_t GetBitPositionByBitNo(int32_t BitNo) const;

    // Raise through the stream routines with 10401, 10426, 10402 (load) and 10398,
    // 10427, 10400 (save); a stored count that is negative or whose bytes are not all
    // in the stream raises 10402 before anything changes.
    void LoadFromStream(platform::TStream& Stream);
    void SaveToStream(platform::TStream& Stream) const;

    // The bit bytes (nil when empty).
    const uint8_t* Bits() const { return FBits; }

private:
    static int32_t ByteCount(int32_t BitCount) { return static_cast<int32_t>((int64_t{BitCount} + 7) / 8); }
    int32_t CountOnes(int32_t BitCount) const;

    uint8_t* FBits = nullptr;
    int32_t FBitCount = 0;
    int32_t FNonZeroBitCount = 0;
    std::array<uint8_t, 256> FBitsTable{};
};

}  // namespace qr4
