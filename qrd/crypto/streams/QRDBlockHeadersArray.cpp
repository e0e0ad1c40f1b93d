/*
 * Grows and shrinks two parallel arrays together and finds a block in the positions by binary
 * search. The vectors are as long as the allocated capacity, so only their first ItemCount entries
 * are valid.
 */
#include "qrd/crypto/streams/QRDBlockHeadersArray.h"

#include <algorithm>

namespace qrd {

void TQRDCompressedStreamBlockHeadersArray::ResizeStorage(int64_t Count) {
    AllocItemCount = Count;
    const auto count = static_cast<size_t>(Count);
    Items.resize(count);
    Items.shrink_to_fit();
    Positions.resize(count);
    Positions.shrink_to_fit();
}

void TQRDCompressedStreamBlockHeadersArray::SetSize(int64_t NewSize) {
    if (NewSize <= 0) {
        ItemCount = 0;
        ResizeStorage(0);
        return;
    }
    if (NewSize > AllocItemCount) {
        // The step doubles before it is used: the first append to an empty array makes AllocBy 20
        // and room for 20 items, the 21st makes it 40 and room for 60.
        AllocBy = std::min(2 * AllocBy, MaxAllocBy);
        ResizeStorage(std::max(AllocItemCount + AllocBy, NewSize));
    } else if (NewSize < ItemCount && AllocItemCount - NewSize > DeAllocBy) {
        DeAllocBy = std::min(2 * DeAllocBy, MaxAllocBy);
        ResizeStorage(NewSize);
    }
    ItemCount = NewSize;
}

void TQRDCompressedStreamBlockHeadersArray::AppendItem(const TQRDCompressedStreamBlockHeader& Value, int64_t Pos) {
    SetSize(ItemCount + 1);
    const auto last = static_cast<size_t>(ItemCount - 1);
    Items[last] = Value;
    Positions[last] = Pos;
}

int32_t TQRDCompressedStreamBlockHeadersArray::FindPosition(int64_t Pos) const {
    if (ItemCount <= 0) return 0;
    // The first start above Pos; the block before it holds Pos.
    const auto end = Positions.begin() + ItemCount;
    // With starts 0, 100, 200 and Pos 150 this points at index 2, so the result is 1.
    const auto above = std::upper_bound(Positions.begin(), end, Pos);
    if (above == Positions.begin()) return 0;
    return static_cast<int32_t>((above - Positions.begin()) - 1);
}

}  // namespace qrd
