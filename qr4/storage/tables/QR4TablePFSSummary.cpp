#include "qr4/storage/tables/QR4TablePFSSummary.h"

#include <algorithm>
#include <cstring>
#include <string.h>  // explicit_bzero

namespace qr4 {

namespace {
constexpr uint16_t NoPage = 0xFFFF;
}  // namespace

TQR4TablePFSSummary::TQR4TablePFSSummary(int32_t SlotCount)
    : FSlotCount(SlotCount),
      FCopy(static_cast<size_t>(2 * SlotCount + (SlotCount + 3) / 4)),
      FBlocks(static_cast<size_t>((SlotCount + BlockSize - 1) / BlockSize)) {}

TQR4TablePFSSummary::~TQR4TablePFSSummary() { explicit_bzero(FCopy.data(), FCopy.size()); }

void TQR4TablePFSSummary::RebuildBlock(int32_t Index) {
    uint16_t low[4] = {NoPage, NoPage, NoPage, NoPage};
    int32_t high[4] = {-1, -1, -1, -1};
    const int32_t first = Index * BlockSize;
    const int32_t end = std::min(FSlotCount, first + BlockSize);
    const uint8_t* values = FCopy.data();
    // A block starts at a multiple of 4 slots: its kinds start at a byte boundary.
    const uint8_t* kinds = FCopy.data() + 2 * FSlotCount + first / 4;
    for (int32_t k = first; k < end; ++k) {
        const auto value = static_cast<uint16_t>(values[2 * k] | (values[2 * k + 1] << 8));
        if (value == NoPage) continue;
        const int32_t at = k - first;
        const auto kind = static_cast<uint8_t>((kinds[at / 4] >> (2 * (at % 4))) & 3);
        low[kind] = std::min(low[kind], value);
        high[kind] = std::max(high[kind], int32_t{value});
    }
    Block& block = FBlocks[static_cast<size_t>(Index)];
    // The bounds of the first blocks follow this one, unless it held one of them and let
    // it go: then they are gathered again by the next search that passes every block.
    for (int kind = 0; kind < 4; ++kind) {
        if (Index >= FBoundsBlocks[kind]) continue;
        if (low[kind] <= FBounds.Min[kind])
            FBounds.Min[kind] = low[kind];
        else if (block.Min[kind] == FBounds.Min[kind])
            FBoundsBlocks[kind] = 0;
        if (high[kind] >= FBounds.Max[kind])
            FBounds.Max[kind] = high[kind];
        else if (block.Max[kind] == FBounds.Max[kind])
            FBoundsBlocks[kind] = 0;
    }
    std::copy(std::begin(low), std::end(low), std::begin(block.Min));
    std::copy(std::begin(high), std::end(high), std::begin(block.Max));
}

bool TQR4TablePFSSummary::Refresh(const uint8_t* Data, int32_t LastSlot) {
    // Only the slots up to LastSlot decide a search: a block's bounds over later slots
    // that are out of date can only make it searched, and the search reads the checked
    // copy up to LastSlot alone. A later search that reaches them compares them first.
    if (FBuilt) {
        const size_t values = 2 * static_cast<size_t>(LastSlot + 1);
        const size_t kinds = static_cast<size_t>(2 * FSlotCount);
        const size_t kindBytes = static_cast<size_t>(LastSlot / 4 + 1);
        if (std::memcmp(Data, FCopy.data(), values) == 0 &&
            std::memcmp(Data + kinds, FCopy.data() + kinds, kindBytes) == 0)
            return false;
    }
    std::memcpy(FCopy.data(), Data, FCopy.size());
    std::fill(std::begin(FBoundsBlocks), std::end(FBoundsBlocks), 0);
    for (int32_t b = 0; b < static_cast<int32_t>(FBlocks.size()); ++b) RebuildBlock(b);
    FBuilt = true;
    return true;
}

void TQR4TablePFSSummary::SlotChanged(const uint8_t* Data, int32_t Slot, const TQR4PageVersion& Before,
                                      const TQR4PageVersion& After) {
    // Only a change from the version the copy holds keeps it known.
    FVersion = Before.Serial != 0 && FVersion == Before ? After : TQR4PageVersion{};
    if (!FBuilt || Slot < 0 || Slot >= FSlotCount) return;
    std::memcpy(FCopy.data() + 2 * Slot, Data + 2 * Slot, 2);
    const size_t kindByte = static_cast<size_t>(2 * FSlotCount + Slot / 4);
    FCopy[kindByte] = Data[kindByte];
    RebuildBlock(Slot / BlockSize);
}

bool TQR4TablePFSSummary::FindPageWithRoom(const uint8_t* Data, const TQR4PageVersion& Version, int32_t LastSlot,
                                           TQR4TablePageType TablePageType, uint16_t Size, int32_t& Slot,
                                           uint16_t& Value) {
    const bool rows = TablePageType == tptRowStart;
    const int32_t last = std::min(LastSlot, FSlotCount - 1);
    if (last < 0) return false;
    const bool known = FBuilt && Version.Serial != 0 && Version == FVersion;
    if (!known || last > FCheckedLast) {
        if (Refresh(Data, last))
            FCheckedLast = FSlotCount - 1;
        else
            FCheckedLast = known ? std::max(FCheckedLast, last) : last;
        FVersion = Version;
    }
    const auto hasRoom = [&](const Block& Bounds) {
        return rows ? Bounds.Min[TablePageType] < Size : Bounds.Max[TablePageType] >= Size;
    };
    // The bounds of the blocks up to the last one searched can rule them all out at once.
    const int32_t lastBlock = last / BlockSize;
    const bool gather = FBoundsBlocks[TablePageType] <= lastBlock;
    if (!gather && !hasRoom(FBounds)) return false;
    for (int32_t b = 0; b <= lastBlock; ++b) {
        const Block& block = FBlocks[static_cast<size_t>(b)];
        const bool maybe = hasRoom(block);
        if (!maybe) continue;
        const int32_t end = std::min(last, (b + 1) * BlockSize - 1);
        const uint8_t* values = FCopy.data();
        const uint8_t* kinds = FCopy.data() + 2 * FSlotCount;
        for (int32_t k = b * BlockSize; k <= end; ++k) {
            const auto value = static_cast<uint16_t>(values[2 * k] | (values[2 * k + 1] << 8));
            if (value == NoPage || ((kinds[k / 4] >> (2 * (k % 4))) & 3) != TablePageType) continue;
            if (rows ? value < Size : value >= Size) {
                Slot = k;
                Value = value;
                return true;
            }
        }
    }
    if (gather) {
        // No room: the bounds of the blocks searched, of every kind, are kept where they
        // cover more blocks than before.
        Block bounds;
        std::fill(std::begin(bounds.Min), std::end(bounds.Min), NoPage);
        std::fill(std::begin(bounds.Max), std::end(bounds.Max), -1);
        for (int32_t b = 0; b <= lastBlock; ++b) {
            const Block& block = FBlocks[static_cast<size_t>(b)];
            for (int kind = 0; kind < 4; ++kind) {
                bounds.Min[kind] = std::min(bounds.Min[kind], block.Min[kind]);
                bounds.Max[kind] = std::max(bounds.Max[kind], block.Max[kind]);
            }
        }
        for (int kind = 0; kind < 4; ++kind) {
            if (FBoundsBlocks[kind] > lastBlock) continue;
            FBounds.Min[kind] = bounds.Min[kind];
            FBounds.Max[kind] = bounds.Max[kind];
            FBoundsBlocks[kind] = lastBlock + 1;
        }
    }
    return false;
}

}  // namespace qr4
