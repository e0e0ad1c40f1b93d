/*
 * Keeps block headers and their start positions in two parallel columns, so one index describes
 * one block in both. Lookup is a binary search, so positions must be appended in ascending order.
 */
#include "qr4/crypto/streams/QR4BlockHeadersArray.h"

#include <algorithm>
#include <cassert>

namespace qr4 {

void TQR4CompressedStreamBlockHeadersArray::SetSize(int64_t NewSize) {
    assert(NewSize >= 0);
    const TQR4GrowthResult plan = PlanGrowth(ItemCount, AllocItemCount, NewSize, AllocBy, DeAllocBy, MaxAllocBy);
    if (plan.AllocItemCount > Items.Capacity()) {
        // Grow both blocks before anything changes, so a failure leaves the array as it was.
        Positions.Resize(plan.AllocItemCount);
        // Items grows last because its capacity is the one tested above; if this throws, the next
        // call takes this branch again.
        Items.Resize(plan.AllocItemCount);
    } else {
        Items.Resize(plan.AllocItemCount);
        Positions.Resize(plan.AllocItemCount);
    }
    AllocItemCount = plan.AllocItemCount;
    AllocBy = plan.AllocBy;
    DeAllocBy = plan.deAllocBy;
    ItemCount = NewSize;
}

void TQR4CompressedStreamBlockHeadersArray::AppendItem(const TQR4CompressedStreamBlockHeader& Value, int64_t Pos) {
    // Value may refer to an item of this array, whose storage the resize can move.
    const TQR4CompressedStreamBlockHeader copy = Value;
    SetSize(ItemCount + 1);
    Items[ItemCount - 1] = copy;
    Positions[ItemCount - 1] = Pos;
}

int32_t TQR4CompressedStreamBlockHeadersArray::FindPosition(int64_t Pos) const {
    if (ItemCount == 0) return 0;
    const int64_t* starts = Positions.Data();
    // With starts 0, 100, 200, Pos 100 finds 200 at index 2 and gives block 1.
    const int64_t* above = std::upper_bound(starts, starts + ItemCount, Pos);
    if (above == starts) return 0;
    return static_cast<int32_t>(above - starts - 1);
}

}  // namespace qr4
