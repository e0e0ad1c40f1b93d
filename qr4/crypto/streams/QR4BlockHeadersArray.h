#pragma once
// The headers of the blocks of one compressed BLOB stream, each with the uncompressed
// position at which its block starts (ascending). Grows by the arrays' shared policy.

#include <cstdint>

#include "qr4/foundation/QR4ItemBlock.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4CompressedStreamBlockHeadersArray {
public:
    // Empty; AllocBy 10, DeAllocBy 10, MaxAllocBy 10000.
    TQR4CompressedStreamBlockHeadersArray() = default;
    TQR4CompressedStreamBlockHeadersArray(const TQR4CompressedStreamBlockHeadersArray&) = delete;
    TQR4CompressedStreamBlockHeadersArray& operator=(const TQR4CompressedStreamBlockHeadersArray&) = delete;

    void SetSize(int64_t NewSize);
    void AppendItem(const TQR4CompressedStreamBlockHeader& Value, int64_t Pos);
    // The index of the block holding Pos: the last index whose start is not above Pos;
    // 0 when empty or when Pos lies before the first start.
    int32_t FindPosition(int64_t Pos) const;

    int64_t AllocBy = 10;
    int64_t DeAllocBy = 10;
    int64_t MaxAllocBy = 10000;
    int64_t AllocItemCount = 0;
    TQR4ItemBlock<TQR4CompressedStreamBlockHeader> Items;
    TQR4ItemBlock<int64_t> Positions;
    int64_t ItemCount = 0;
};

}  // namespace qr4
