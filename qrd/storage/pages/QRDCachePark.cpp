// The parking of a session's changed pages in a temporary file (TQRDCache).

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDPageSpill.h"

namespace qrd {

int32_t TQRDCache::ChangedPageLimit() const {
    if (FChangedPageLimit > 0) return FChangedPageLimit;
    const int32_t pageSize = LPageManager->PageSize();
    return pageSize > 0 ? QRDChangedPagesInMemory / pageSize : std::numeric_limits<int32_t>::max();
}

std::string TQRDCache::ParkingFileName() const { return FSpill ? FSpill->FileName() : std::string(); }

void TQRDCache::LimitChangedPages() noexcept {
    const int32_t limit = ChangedPageLimit();
    const int32_t inMemory = FUpdatedPages->Count() - FParkedCount.load();
    if (inMemory <= limit || inMemory <= FParkLookAbove || FParkingFailed || !LPageManager->CanParkChangedPages())
        return;
    try {
        std::vector<TQRDPage*> idle;
        for (int32_t i = 0; i < FUpdatedPages->Count(); ++i) {
            TQRDPage* page = FUpdatedPages->ValueAt(i);
            if (page->SpillSlot() < 0 && page->UseCount() == 0 && !page->Deleted() && page->HasOwnPageSizeBuffer())
                idle.push_back(page);
        }
        const size_t count = std::min(idle.size(), static_cast<size_t>(inMemory - limit / 2));
        std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end(),
                         [](const TQRDPage* a, const TQRDPage* b) { return a->LastUse() < b->LastUse(); });
        if (!FSpill) FSpill = std::make_unique<TQRDPageSpill>(LPageManager->PageSize());
        for (size_t i = 0; i < count; ++i) ParkPage(idle[i]);
        // Held pages cannot go: the next look waits until half the limit more are in.
        const int32_t left = inMemory - static_cast<int32_t>(count);
        FParkLookAbove = left > limit ? left + limit / 2 : 0;
    } catch (...) {
        // The temporary file refuses: the pages stay in memory, as they would without it.
        FParkingFailed = true;
    }
}

void TQRDCache::ParkPage(TQRDPage* Page) {
    const auto size = static_cast<size_t>(LPageManager->PageSize());
    FParkScratch.resize(size);
    std::memcpy(FParkScratch.data(), Page->PageBuffer(), size);
    LPageManager->EncodeParkedPage(Page, FParkScratch.data());
    const int32_t slot = FSpill->Store(FParkScratch.data());
    Page->FreeAndNilPageBuffer();
    Page->SetSpillSlot(slot);
    FParkedCount.fetch_add(1);
}

bool TQRDCache::PinSessionPage(TQRDPage* Page) {
    Page->IncUseCount();
    NoteSessionUse(Page);
    if (Page->SpillSlot() < 0) return false;
    try {
        BringBack(Page);
    } catch (...) {
        Unpin(Page);
        throw;
    }
    return true;
}

void TQRDCache::BringBack(TQRDPage* Page) {
    Page->Lock();
    try {
        const int32_t slot = Page->SpillSlot();
        if (slot >= 0) {
            Page->AllocPageBuffer();
            try {
                FSpill->Load(slot, Page->PageBuffer());
                LPageManager->DecodeParkedPage(Page, Page->PageBuffer());
            } catch (...) {
                Page->FreeAndNilPageBuffer();
                throw;
            }
            FSpill->Release(slot);
            Page->SetSpillSlot(-1);
            FParkedCount.fetch_sub(1);
        }
    } catch (...) {
        Page->Unlock();
        throw;
    }
    Page->Unlock();
}

void TQRDCache::WriteParkedPage(TQRDPage* Page) {
    Page->AllocPageBuffer();
    try {
        FSpill->Load(Page->SpillSlot(), Page->PageBuffer());
        LPageManager->DecodeParkedPage(Page, Page->PageBuffer());
        LPageManager->DirectWritePage(Page);
    } catch (...) {
        Page->FreeAndNilPageBuffer();
        throw;
    }
    Page->FreeAndNilPageBuffer();
}

void TQRDCache::DropWrittenParkedPages(const std::vector<TQRDPage*>& Pages) noexcept {
    for (TQRDPage* page : Pages) {
        try {
            const int32_t index = FSharedPages->IndexOf(page->PageNo());
            if (index >= 0) {
                TQRDPage* former = FSharedPages->ValueAt(index);
                FSharedPages->DeleteAt(index);
                ReleaseDetachedPage(former);
            }
        } catch (...) {
        }
        ForgetParkedPage(page);
        ReleaseDetachedPage(page);
    }
}

void TQRDCache::ForgetParkedPage(TQRDPage* Page) noexcept {
    const int32_t slot = Page->SpillSlot();
    if (slot < 0) return;
    try {
        FSpill->Release(slot);
    } catch (...) {
    }
    Page->SetSpillSlot(-1);
    FParkedCount.fetch_sub(1);
}

}  // namespace qrd
