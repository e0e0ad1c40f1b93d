#pragma once
// The index of a compressed BLOB chain: for each block its 20-byte header and
// a position, kept in two arrays of the same size. FindPosition searches the
// positions as the uncompressed start of each block. The compressed BLOB
// stream stores each header's offset in the underlying stream there instead
// (also ascending) and finds a block by position div block size, so it never
// calls FindPosition.

#include <cstdint>
#include <vector>

#include "qrd/crypto/streams/QRDBlobHeader.h"

namespace qrd {

class TQRDCompressedStreamBlockHeadersArray {
public:
    TQRDCompressedStreamBlockHeadersArray() = default;
    ~TQRDCompressedStreamBlockHeadersArray() = default;
    TQRDCompressedStreamBlockHeadersArray(const TQRDCompressedStreamBlockHeadersArray&) = delete;
    TQRDCompressedStreamBlockHeadersArray& operator=(const TQRDCompressedStreamBlockHeadersArray&) = delete;

    // The shared growth policy, with both arrays sized together.
    void SetSize(int64_t NewSize);
    void AppendItem(const TQRDCompressedStreamBlockHeader& Value, int64_t Pos);
    // The index of the last block that starts at or below Pos (block 0 for a
    // Pos before the first); 0 for an empty array.
    int32_t FindPosition(int64_t Pos) const;

    int64_t AllocBy = 10;
    int64_t DeAllocBy = 10;
    int64_t MaxAllocBy = 10000;
    int64_t AllocItemCount = 0;
    int64_t ItemCount = 0;
    std::vector<TQRDCompressedStreamBlockHeader> Items;
    std::vector<int64_t> Positions;

private:
    void ResizeStorage(int64_t Count);
};

}  // namespace qrd
