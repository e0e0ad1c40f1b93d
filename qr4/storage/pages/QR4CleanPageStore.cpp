/*
 * Holds page buffers in a fixed array of slots, found through an open-addressed table and threaded
 * into a list from oldest to newest or into a free list. Public methods take FGuard, and the
 * private helpers rely on it being held, as the mutex is not recursive. Keeping a page hands the
 * displaced buffer back to the caller, while forgetting and clearing free theirs here. Erase takes
 * a slot out of both structures at once, so the table, the order and the free list stay in step.
 */
#include "qr4/storage/pages/QR4CleanPageStore.h"

#include <algorithm>
#include <cstring>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

// For a Capacity of 3 the doubling runs 2, 4, 8, 16 and stops at the first size not below 12. At
// most a quarter of the cells are taken, so a probe meets an empty one and ends.
size_t CellCountFor(int32_t Capacity) {
    size_t cells = 2;
    while (cells < 4 * static_cast<size_t>(Capacity)) cells *= 2;
    return cells;
}

// The shift folds the high bits of the product into the low ones, which are all that the mask
// keeps.
size_t HomeCell(int32_t PageNo, size_t Mask) {
    uint32_t mixed = static_cast<uint32_t>(PageNo) * 0x9E3779B1u;
    mixed ^= mixed >> 16;
    return mixed & Mask;
}

}  // namespace

TQR4CleanPageStore::TQR4CleanPageStore(int32_t PageSize, int32_t Capacity)
    : FPageSize(PageSize), FCapacity(Capacity > 0 ? Capacity : 0) {
    // FCells stays empty here, so callers of Cell must first check the capacity or FCount.
    if (FCapacity == 0) return;
    FSlots.resize(static_cast<size_t>(FCapacity));
    // Free slots are chained through Newer: three slots give 0, 1, 2, then -1.
    for (int32_t slot = 0; slot < FCapacity; ++slot) FSlots[static_cast<size_t>(slot)].Newer = slot + 1;
    FSlots.back().Newer = -1;
    FFree = 0;
    FCells.assign(CellCountFor(FCapacity), TCell{});
}

TQR4CleanPageStore::~TQR4CleanPageStore() { Clear(); }

void TQR4CleanPageStore::FreeBuffer(uint8_t* Buffer, int32_t PageSize) {
    FreeBuffer(Buffer, PageSize, EncryptionInUse.load());
}

void TQR4CleanPageStore::FreeBuffer(uint8_t* Buffer, int32_t PageSize, bool Wipe) {
    if (Buffer == nullptr) return;
    if (Wipe) std::memset(Buffer, 0, static_cast<size_t>(PageSize));
    try {
        // The call gets a local copy, so the caller's own pointer still names the released block.
        void* block = Buffer;
        MemoryManager->FreeAndNilMem(block);
    } catch (...) {
        // A damaged block trailer: the block is released all the same.
    }
}

// The first empty cell proves the page absent, which holds because Erase closes the gaps it makes.
size_t TQR4CleanPageStore::Cell(int32_t PageNo) const {
    const size_t mask = FCells.size() - 1;
    size_t cell = HomeCell(PageNo, mask);
    while (FCells[cell].Slot >= 0 && FCells[cell].PageNo != PageNo) cell = (cell + 1) & mask;
    return cell;
}

// An end slot has no neighbour there, so FOldest or FNewest takes the link instead. The slot's own
// links are left stale.
void TQR4CleanPageStore::Unlink(int32_t Slot) {
    const TSlot& slot = FSlots[static_cast<size_t>(Slot)];
    (slot.Older >= 0 ? FSlots[static_cast<size_t>(slot.Older)].Newer : FOldest) = slot.Newer;
    (slot.Newer >= 0 ? FSlots[static_cast<size_t>(slot.Newer)].Older : FNewest) = slot.Older;
}

void TQR4CleanPageStore::LinkNewest(int32_t Slot) {
    TSlot& slot = FSlots[static_cast<size_t>(Slot)];
    slot.Older = FNewest;
    slot.Newer = -1;
    (FNewest >= 0 ? FSlots[static_cast<size_t>(FNewest)].Newer : FOldest) = Slot;
    FNewest = Slot;
}

// Does not free the buffer: the caller must have copied or freed its pointer before the slot is
// reset.
void TQR4CleanPageStore::Erase(int32_t Slot) {
    TSlot& slot = FSlots[static_cast<size_t>(Slot)];
    // Out of the table: the cells after it that probed past it move back into the gap.
    const size_t mask = FCells.size() - 1;
    size_t gap = slot.CellNo;
    FCells[gap] = TCell{};
    for (size_t next = (gap + 1) & mask; FCells[next].Slot >= 0; next = (next + 1) & mask) {
        const size_t home = HomeCell(FCells[next].PageNo, mask);
        // Moves an entry only if its home is not past the gap. With the gap at 3 and the entry at
        // 5, a home of 2 gives 3 >= 2 and it moves; a home of 4 gives 1 >= 2 and it stays, since a
        // probe from 4 would miss cell 3.
        if (((next - home) & mask) >= ((next - gap) & mask)) {
            FCells[gap] = FCells[next];
            FSlots[static_cast<size_t>(FCells[gap].Slot)].CellNo = static_cast<uint32_t>(gap);
            FCells[next] = TCell{};
            gap = next;
        }
    }
    // Out of the order, onto the free list.
    Unlink(Slot);
    slot = TSlot{};
    slot.Newer = FFree;
    FFree = Slot;
    --FCount;
}

uint8_t* TQR4CleanPageStore::Keep(const TImage& Image) {
    std::lock_guard<std::mutex> hold(FGuard);
    return KeepHeld(Image);
}

// An image can be pushed out by a later one of the same call: with a capacity of 1 and an empty
// store, Left[1] is the buffer of Images[0].
void TQR4CleanPageStore::KeepMany(const TImage* Images, int32_t Count, uint8_t** Left) {
    std::lock_guard<std::mutex> hold(FGuard);
    for (int32_t i = 0; i < Count; ++i) Left[i] = KeepHeld(Images[i]);
}

uint8_t* TQR4CleanPageStore::KeepHeld(const TImage& Image) {
    // A store without room hands the image's own buffer straight back, so the caller still owns
    // it.
    if (FCapacity == 0) return Image.Buffer;
    size_t cell = Cell(Image.PageNo);
    if (const int32_t held = FCells[cell].Slot; held >= 0) {
        // The page's slot takes the new image and becomes the newest.
        TSlot& slot = FSlots[static_cast<size_t>(held)];
        uint8_t* left = slot.Image.Buffer;
        slot.Image = Image;
        Unlink(held);
        LinkNewest(held);
        return left;
    }
    uint8_t* left = nullptr;
    if (FCount >= FCapacity) {
        left = FSlots[static_cast<size_t>(FOldest)].Image.Buffer;
        Erase(FOldest);
        // The cells may have moved back: the page's cell is looked for again.
        cell = Cell(Image.PageNo);
    }
    const int32_t added = FFree;
    TSlot& slot = FSlots[static_cast<size_t>(added)];
    FFree = slot.Newer;
    slot.Image = Image;
    slot.CellNo = static_cast<uint32_t>(cell);
    LinkNewest(added);
    FCells[cell] = TCell{Image.PageNo, added};
    ++FCount;
    return left;
}

bool TQR4CleanPageStore::Take(int32_t PageNo, TImage& Image) {
    std::lock_guard<std::mutex> hold(FGuard);
    if (FCount == 0) return false;
    const int32_t held = FCells[Cell(PageNo)].Slot;
    if (held < 0) return false;
    Image = FSlots[static_cast<size_t>(held)].Image;
    Erase(held);
    return true;
}

// With pages 10 and 12 kept, asking from page 10 gives binary 101, which is 5. The order of
// keeping is not touched.
uint32_t TQR4CleanPageStore::HeldAmong(int32_t FirstPageNo, int32_t Count) const {
    std::lock_guard<std::mutex> hold(FGuard);
    uint32_t held = 0;
    if (FCount == 0) return held;
    for (int32_t i = 0; i < std::min(Count, 32); ++i)
        if (FCells[Cell(FirstPageNo + i)].Slot >= 0) held |= uint32_t{1} << i;
    return held;
}

void TQR4CleanPageStore::Forget(int32_t PageNo) {
    std::lock_guard<std::mutex> hold(FGuard);
    if (FCount == 0) return;
    const int32_t held = FCells[Cell(PageNo)].Slot;
    if (held < 0) return;
    FreeBuffer(FSlots[static_cast<size_t>(held)].Image.Buffer, FPageSize);
    Erase(held);
}

void TQR4CleanPageStore::ForgetFrom(int32_t PageNo) {
    std::lock_guard<std::mutex> hold(FGuard);
    for (int32_t slot = FOldest; slot >= 0;) {
        const TImage& image = FSlots[static_cast<size_t>(slot)].Image;
        // Read before Erase, which reuses Newer as the free-list link.
        const int32_t newer = FSlots[static_cast<size_t>(slot)].Newer;
        if (image.PageNo >= PageNo) {
            FreeBuffer(image.Buffer, FPageSize);
            Erase(slot);
        }
        slot = newer;
    }
}

void TQR4CleanPageStore::Clear() { Clear(EncryptionInUse.load()); }

void TQR4CleanPageStore::Clear(bool Wipe) {
    std::lock_guard<std::mutex> hold(FGuard);
    while (FOldest >= 0) {
        FreeBuffer(FSlots[static_cast<size_t>(FOldest)].Image.Buffer, FPageSize, Wipe);
        Erase(FOldest);
    }
}

int32_t TQR4CleanPageStore::Count() const {
    std::lock_guard<std::mutex> hold(FGuard);
    return FCount;
}

}  // namespace qr4
