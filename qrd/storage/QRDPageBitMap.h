#pragma once
// The allocation map of the memory and temporary page managers: bit n is set while page
// n is allocated. It keeps a count of the set bits and has a stream form:
// Int32 number of bits, Int32 number of set bits, then ceil(bits / 8) bytes, bit n at bit
// n mod 8 (least significant first) of byte n div 8.

#include <cstdint>
#include <vector>

#include "platform/os/Stream.h"

namespace qrd {

class TQRDPageBitMap {
public:
    TQRDPageBitMap() = default;

    int32_t Size() const { return FBitCount; }
    // 0 empties the map; otherwise bits beyond the old size read 0, and a shrink recounts
    // the set bits.
    void SetSize(int32_t Value);
    int32_t NonZeroBitCount() const { return FNonZeroBitCount; }
    // 10394 / 10395 outside 0 .. Size - 1.
    bool GetBit(int32_t BitNo) const;
    void SetBit(int32_t BitNo, bool Value);
    // The first bit from 0 with that value.
    bool Find(bool Value, int32_t& BitNo) const;
    // Write errors 10398, 10427, 10400; read errors 10401, 10426, 10402.
    void SaveToStream(platform::TStream& Stream) const;
    void LoadFromStream(platform::TStream& Stream);

private:
    std::vector<uint8_t> FBits;
    int32_t FBitCount = 0;
    int32_t FNonZeroBitCount = 0;
};

}  // namespace qrd
