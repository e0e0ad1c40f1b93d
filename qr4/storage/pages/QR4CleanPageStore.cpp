#include "qr4/storage/pages/QR4CleanPageStore.h"

#include <algorithm>
#include <cstring>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

size_t CellCountFor(int32_t Capacity) {
    size_t cells = 2;
    while (cells < 2 * static_cast<size_t>(Capacity)) cells *= 2;
    return cells;
}

size_t HomeCell(int32_t PageNo, size_t Mask) {
    uint32_t mixed = static_cast<uint32_t>(PageNo) * 0x9E3779B1u;
    mixed ^= mixed >> 16;
    return mixed & Mask;
}

}  // namespace

TQR4CleanPageStore::TQR4CleanPageStore(int32_t PageSize, int32_t Capacity)
    : FPageSize(PageSize), FCapacity(Capacity > 0 ? Capacity : 0) {
    if (FCapacity == 0) return;
    FSlots.resize(static_cast<size_t>(FCapacity));
    for (int32_t slot = 0; slot < FCapacity; ++slot) FSlots[static_cast<size_t>(slot)].Newer = slot + 1;
    FSlots.back().Newer = -1;
    FFree = 0;
    FCells.assign(CellCountFor(FCapacity), -1);
}

TQR4CleanPageStore::~TQR4CleanPageStore() { Clear(); }

void TQR4CleanPageStore::FreeBuffer(uint8_t* Buffer, int32_t PageSize) {
    if (Buffer == nullptr) return;
    if (EncryptionInUse.load()) std::memset(Buffer, 0, static_cast<size_t>(PageSize));
    try {
        void* block = Buffer;
        MemoryManager->FreeAndNilMem(block);
    } catch (...) {
        // A damaged block trailer: the block is released all the same.
    }
}

size_t TQR4CleanPageStore::Cell(int32_t PageNo) const {
    const size_t mask = FCells.size() - 1;
    size_t cell = HomeCell(PageNo, mask);
    while (FCells[cell] >= 0 && FSlots[static_cast<size_t>(FCells[cell])].Image.PageNo != PageNo)
        cell = (cell + 1) & mask;
    return cell;
}

void TQR4CleanPageStore::Erase(int32_t Slot) {
    TSlot& slot = FSlots[static_cast<size_t>(Slot)];
    // Out of the table: the cells after it that probed past it move back into the gap.
    const size_t mask = FCells.size() - 1;
    size_t gap = Cell(slot.Image.PageNo);
    FCells[gap] = -1;
    for (size_t next = (gap + 1) & mask; FCells[next] >= 0; next = (next + 1) & mask) {
        const size_t home = HomeCell(FSlots[static_cast<size_t>(FCells[next])].Image.PageNo, mask);
        if (((next - home) & mask) >= ((next - gap) & mask)) {
            FCells[gap] = FCells[next];
            FCells[next] = -1;
            gap = next;
        }
    }
    // Out of the order, onto the free list.
    (slot.Older >= 0 ? FSlots[static_cast<size_t>(slot.Older)].Newer : FOldest) = slot.Newer;
    (slot.Newer >= 0 ? FSlots[static_cast<size_t>(slot.Newer)].Older : FNewest) = slot.Older;
    slot = TSlot{};
    slot.Newer = FFree;
    FFree = Slot;
    --FCount;
}

uint8_t* TQR4CleanPageStore::Keep(const TImage& Image) {
    std::lock_guard<std::mutex> hold(FGuard);
    return KeepHeld(Image);
}

void TQR4CleanPageStore::KeepMany(const TImage* Images, int32_t Count, uint8_t** Left) {
    std::lock_guard<std::mutex> hold(FGuard);
    for (int32_t i = 0; i < Count; ++i) Left[i] = KeepHeld(Images[i]);
}

uint8_t* TQR4CleanPageStore::KeepHeld(const TImage& Image) {
    if (FCapacity == 0) return Image.Buffer;
    uint8_t* left = nullptr;
    if (const int32_t held = FCells[Cell(Image.PageNo)]; held >= 0) {
        left = FSlots[static_cast<size_t>(held)].Image.Buffer;
        Erase(held);
    } else if (FCount >= FCapacity) {
        left = FSlots[static_cast<size_t>(FOldest)].Image.Buffer;
        Erase(FOldest);
    }
    const int32_t added = FFree;
    TSlot& slot = FSlots[static_cast<size_t>(added)];
    FFree = slot.Newer;
    slot.Image = Image;
    slot.Older = FNewest;
    slot.Newer = -1;
    (FNewest >= 0 ? FSlots[static_cast<size_t>(FNewest)].Newer : FOldest) = added;
    FNewest = added;
    FCells[Cell(Image.PageNo)] = added;
    ++FCount;
    return left;
}

bool TQR4CleanPageStore::Take(int32_t PageNo, TImage& Image) {
    std::lock_guard<std::mutex> hold(FGuard);
    if (FCount == 0) return false;
    const int32_t held = FCells[Cell(PageNo)];
    if (held < 0) return false;
    Image = FSlots[static_cast<size_t>(held)].Image;
    Erase(held);
    return true;
}

uint32_t TQR4CleanPageStore::HeldAmong(int32_t FirstPageNo, int32_t Count) const {
    std::lock_guard<std::mutex> hold(FGuard);
    uint32_t held = 0;
    if (FCount == 0) return held;
    for (int32_t i = 0; i < std::min(Count, 32); ++i)
        if (FCells[Cell(FirstPageNo + i)] >= 0) held |= uint32_t{1} << i;
    return held;
}

void TQR4CleanPageStore::Forget(int32_t PageNo) {
    std::lock_guard<std::mutex> hold(FGuard);
    if (FCount == 0) return;
    const int32_t held = FCells[Cell(PageNo)];
    if (held < 0) return;
    FreeBuffer(FSlots[static_cast<size_t>(held)].Image.Buffer, FPageSize);
    Erase(held);
}

void TQR4CleanPageStore::ForgetFrom(int32_t PageNo) {
    std::lock_guard<std::mutex> hold(FGuard);
    for (int32_t slot = FOldest; slot >= 0;) {
        const TImage& image = FSlots[static_cast<size_t>(slot)].Image;
        const int32_t newer = FSlots[static_cast<size_t>(slot)].Newer;
        if (image.PageNo >= PageNo) {
            FreeBuffer(image.Buffer, FPageSize);
            Erase(slot);
        }
        slot = newer;
    }
}

void TQR4CleanPageStore::Clear() {
    std::lock_guard<std::mutex> hold(FGuard);
    while (FOldest >= 0) {
        FreeBuffer(FSlots[static_cast<size_t>(FOldest)].Image.Buffer, FPageSize);
        Erase(FOldest);
    }
}

int32_t TQR4CleanPageStore::Count() const {
    std::lock_guard<std::mutex> hold(FGuard);
    return FCount;
}

}  // namespace qr4
