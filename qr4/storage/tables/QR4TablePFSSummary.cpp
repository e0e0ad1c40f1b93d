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

uint16_t TQR4TablePFSSummary::CopyValue(int32_t Slot) const {
    const uint8_t* p = FCopy.data() + 2 * Slot;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint8_t TQR4TablePFSSummary::CopyKind(int32_t Slot) const {
    return static_cast<uint8_t>((FCopy[static_cast<size_t>(2 * FSlotCount + Slot / 4)] >> (2 * (Slot % 4))) & 3);
}

void TQR4TablePFSSummary::RebuildBlock(int32_t Index) {
    Block& block = FBlocks[static_cast<size_t>(Index)];
    std::fill(std::begin(block.Min), std::end(block.Min), NoPage);
    std::fill(std::begin(block.Max), std::end(block.Max), -1);
    const int32_t end = std::min(FSlotCount, (Index + 1) * BlockSize);
    for (int32_t k = Index * BlockSize; k < end; ++k) {
        const uint16_t value = CopyValue(k);
        if (value == NoPage) continue;
        const uint8_t kind = CopyKind(k);
        block.Min[kind] = std::min(block.Min[kind], value);
        block.Max[kind] = std::max(block.Max[kind], int32_t{value});
    }
}

void TQR4TablePFSSummary::Refresh(const uint8_t* Data) {
    if (FBuilt && std::memcmp(Data, FCopy.data(), FCopy.size()) == 0) return;
    std::memcpy(FCopy.data(), Data, FCopy.size());
    for (int32_t b = 0; b < static_cast<int32_t>(FBlocks.size()); ++b) RebuildBlock(b);
    FBuilt = true;
}

void TQR4TablePFSSummary::SlotChanged(const uint8_t* Data, int32_t Slot) {
    if (!FBuilt || Slot < 0 || Slot >= FSlotCount) return;
    std::memcpy(FCopy.data() + 2 * Slot, Data + 2 * Slot, 2);
    const size_t kindByte = static_cast<size_t>(2 * FSlotCount + Slot / 4);
    FCopy[kindByte] = Data[kindByte];
    RebuildBlock(Slot / BlockSize);
}

bool TQR4TablePFSSummary::FindPageWithRoom(const uint8_t* Data, int32_t LastSlot, TQR4TablePageType TablePageType,
                                           uint16_t Size, int32_t& Slot, uint16_t& Value) {
    Refresh(Data);
    const bool rows = TablePageType == tptRowStart;
    const int32_t last = std::min(LastSlot, FSlotCount - 1);
    for (int32_t b = 0; b * BlockSize <= last; ++b) {
        const Block& block = FBlocks[static_cast<size_t>(b)];
        const bool maybe = rows ? block.Min[TablePageType] < Size : block.Max[TablePageType] >= Size;
        if (!maybe) continue;
        const int32_t end = std::min(last, (b + 1) * BlockSize - 1);
        for (int32_t k = b * BlockSize; k <= end; ++k) {
            const uint16_t value = CopyValue(k);
            if (value == NoPage || CopyKind(k) != TablePageType) continue;
            if (rows ? value < Size : value >= Size) {
                Slot = k;
                Value = value;
                return true;
            }
        }
    }
    return false;
}

}  // namespace qr4
