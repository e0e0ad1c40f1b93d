#pragma once
// TQR4CleanPageStore: the bytes of clean pages that a disk store's cache let go, kept
// in their page buffers up to a fixed count, so that reading such a page again can take
// its buffer back instead of reading the file. Each image keeps the state its page was
// marked with; the page manager decides whether an image may still serve (see
// TQR4PageManager::GetPage) and forgets the images of pages it writes. The least
// recently kept image leaves first. Buffers are wiped before they are freed while
// encryption is in use, as page buffers are.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4CleanPageStore {
public:
    struct TImage {
        int32_t PageNo = -1;
        uint32_t State = 0;
        TQR4DBStateType StateType = dbstData;
        uint8_t* Buffer = nullptr;  // PageSize bytes from the memory manager
        // The bytes as the file stores them (enciphered), to be made what a read of the
        // page gives when the image is taken.
        bool AsStored = false;
    };

    // Keeps at most Capacity images of PageSize bytes.
    TQR4CleanPageStore(int32_t PageSize, int32_t Capacity);
    // Frees every kept buffer; never raises.
    ~TQR4CleanPageStore();
    TQR4CleanPageStore(const TQR4CleanPageStore&) = delete;
    TQR4CleanPageStore& operator=(const TQR4CleanPageStore&) = delete;

    // Takes Image (and its buffer) as the page's image, in place of one it held; answers
    // the buffer of the image that left to make room (nil when none left), for the caller.
    uint8_t* Keep(const TImage& Image);
    // Keep of each of the Count images in turn, under one hold of the store; Left[i]: the
    // buffer that left for image i.
    void KeepMany(const TImage* Images, int32_t Count, uint8_t** Left);
    // Hands the page's image (and its buffer) out, and forgets it; false without one.
    bool Take(int32_t PageNo, TImage& Image);
    void Forget(int32_t PageNo);
    // Which of the Count pages from FirstPageNo (at most 32) have an image kept: bit i for
    // page FirstPageNo + i.
    uint32_t HeldAmong(int32_t FirstPageNo, int32_t Count) const;
    // Forgets the images of pages PageNo and after.
    void ForgetFrom(int32_t PageNo);
    // Frees every image, their buffers wiped while encryption is in use.
    void Clear();
    // Frees every image, their buffers wiped when Wipe says so (the page manager's rule
    // for its own pages, see TQR4PageManager::PagesMayHoldSecrets).
    void Clear(bool Wipe);

    int32_t Count() const;
    int32_t Capacity() const { return FCapacity; }
    // A buffer of PageSize bytes back to the memory manager, wiped first while encryption
    // is in use; never raises.
    static void FreeBuffer(uint8_t* Buffer, int32_t PageSize);
    // FreeBuffer, wiped first when Wipe says so.
    static void FreeBuffer(uint8_t* Buffer, int32_t PageSize, bool Wipe);

private:
    // One image and its neighbours in the order of keeping (slot numbers, -1 at the ends;
    // a free slot's Next is the next free one), and the table cell that names it.
    struct TSlot {
        TImage Image;
        int32_t Older = -1;
        int32_t Newer = -1;
        uint32_t CellNo = 0;
    };
    // A table cell: the page number beside its slot's number (-1: empty), so that a probe
    // or a move of the cells reads the table alone.
    struct TCell {
        int32_t PageNo = -1;
        int32_t Slot = -1;
    };
    // The cell of PageNo's slot, or of the empty cell where it would go.
    size_t Cell(int32_t PageNo) const;
    // Takes the slot out of the order and the table, onto the free list.
    void Erase(int32_t Slot);
    // Takes the slot out of the order of keeping (it stays in the table).
    void Unlink(int32_t Slot);
    // Puts the slot at the newest end of the order of keeping.
    void LinkNewest(int32_t Slot);
    uint8_t* KeepHeld(const TImage& Image);

    int32_t FPageSize;
    int32_t FCapacity;
    mutable std::mutex FGuard;
    // The slots (FCapacity), and a table of slot numbers by page number with linear
    // probing (a power of two of at least four times FCapacity cells, so that runs of
    // taken cells stay short), so that keeping and taking an image allocate nothing.
    std::vector<TSlot> FSlots;
    std::vector<TCell> FCells;
    int32_t FOldest = -1;
    int32_t FNewest = -1;
    int32_t FFree = -1;
    int32_t FCount = 0;
};

}  // namespace qr4
