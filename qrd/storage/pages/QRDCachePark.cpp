// The parking of a session's changed pages in a temporary file (TQRDCache).

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "platform/os/PageBudget.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDPageSpill.h"

namespace qrd {

namespace {

// About how many bytes of page images are stored in the temporary file together.
constexpr size_t ParkBatchBytes = 256 * 1024;

}  // namespace

int32_t TQRDCache::ChangedPageLimit() const {
    if (FChangedPageLimit > 0) return FChangedPageLimit;
    const int32_t pageSize = LPageManager->PageSize();
    if (pageSize <= 0) return std::numeric_limits<int32_t>::max();
    const platform::PageBudget& budget = platform::ChangedPageBudget();
    const int64_t others = budget.Used() - FChangedBytesCounted.load(std::memory_order_relaxed);
    const int64_t pages = (budget.Limit() - others) / pageSize;
    return static_cast<int32_t>(std::clamp<int64_t>(pages, QRDChangedPagesAlwaysInMemory,
                                                    std::numeric_limits<int32_t>::max()));
}

void TQRDCache::CountChangedBytes() noexcept {
    int64_t bytes = 0;
    if (FUpdatedPages)
        bytes = int64_t{FUpdatedPages->Count() - FParkedCount.load()} * std::max<int32_t>(LPageManager->PageSize(), 0);
    const int64_t before = FChangedBytesCounted.exchange(bytes, std::memory_order_relaxed);
    if (bytes != before) platform::ChangedPageBudget().Add(bytes - before);
}

std::string TQRDCache::ParkingFileName() const { return FSpill ? FSpill->FileName() : std::string(); }

void TQRDCache::LimitChangedPages() noexcept {
    CountChangedBytes();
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
        const auto chosen = idle.begin() + static_cast<std::ptrdiff_t>(count);
        std::nth_element(idle.begin(), chosen, idle.end(),
                         [](const TQRDPage* a, const TQRDPage* b) { return a->LastUse() < b->LastUse(); });
        // In page order, so that the commit finds pages of consecutive numbers in
        // consecutive slots and reads them back together.
        std::sort(idle.begin(), chosen, [](const TQRDPage* a, const TQRDPage* b) { return a->PageNo() < b->PageNo(); });
        if (!FSpill) FSpill = std::make_unique<TQRDPageSpill>(LPageManager->PageSize());
        ParkPages(idle.data(), count);
        CountChangedBytes();
        // Held pages cannot go: the next look waits until half the limit more are in.
        const int32_t left = inMemory - static_cast<int32_t>(count);
        FParkLookAbove = left > limit ? left + limit / 2 : 0;
    } catch (...) {
        // The temporary file refuses: the pages stay in memory, as they would without it.
        FParkingFailed = true;
    }
}

void TQRDCache::ParkPages(TQRDPage* const* Pages, size_t Count) {
    const auto size = static_cast<size_t>(LPageManager->PageSize());
    const size_t batch = std::max<size_t>(1, std::min(Count, ParkBatchBytes / std::max<size_t>(size, 1)));
    FParkScratch.resize(batch * size);
    for (size_t from = 0; from < Count; from += batch) {
        const auto n = static_cast<int32_t>(std::min(batch, Count - from));
        // The images first, each as the page would be parked alone; an image that cannot
        // be made ends the batch after the images before it are stored.
        int32_t ready = 0;
        std::exception_ptr failure;
        try {
            for (; ready < n; ++ready) {
                uint8_t* image = FParkScratch.data() + static_cast<size_t>(ready) * size;
                std::memcpy(image, Pages[from + static_cast<size_t>(ready)]->PageBuffer(), size);
                LPageManager->EncodeParkedPage(Pages[from + static_cast<size_t>(ready)], image);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        ParkStoredImages(Pages + from, ready);
        if (failure) std::rethrow_exception(failure);
    }
    std::vector<uint8_t>().swap(FParkScratch);  // no images kept between parkings
}

void TQRDCache::ParkStoredImages(TQRDPage* const* Pages, int32_t Ready) {
    std::vector<int32_t> slots(static_cast<size_t>(std::max(Ready, 1)));
    int32_t stored = 0;
    const auto settle = [&] {
        for (int32_t i = 0; i < stored; ++i) {
            Pages[i]->FreeAndNilPageBuffer();
            Pages[i]->SetSpillSlot(slots[static_cast<size_t>(i)]);
            FParkedCount.fetch_add(1);
        }
    };
    try {
        FSpill->StoreRun(FParkScratch.data(), Ready, slots.data(), stored);
    } catch (...) {
        settle();
        throw;
    }
    settle();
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
            Page->SetContentsChecked(false);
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

void TQRDCache::WriteRun(std::vector<TQRDPage*>& Run, int32_t& Written) {
    Written = 0;
    if (std::none_of(Run.begin(), Run.end(), [](const TQRDPage* Page) { return Page->SpillSlot() >= 0; })) {
        LPageManager->DirectWritePages(Run.data(), static_cast<int32_t>(Run.size()), Written);
        return;
    }
    // The parked pages get buffers in turn; the run ends before one that gets none.
    std::vector<TQRDPage*> parked;
    parked.reserve(Run.size());
    size_t ready = 0;
    try {
        for (; ready < Run.size(); ++ready) {
            TQRDPage* page = Run[ready];
            if (page->SpillSlot() < 0) continue;
            page->AllocPageBuffer();
            parked.push_back(page);
        }
    } catch (...) {
        if (ready == 0) throw;  // as the write of that page alone
    }
    Run.resize(ready);
    const auto freeBuffers = [&] {
        for (TQRDPage* page : parked) page->FreeAndNilPageBuffer();
    };
    // Read and decoded in turn up to the first parked page that fails; the pages before
    // it are written before its error is raised, as page by page.
    std::exception_ptr failure;
    size_t loaded = 0;
    try {
        std::vector<int32_t> slots;
        std::vector<uint8_t*> buffers;
        slots.reserve(parked.size());
        buffers.reserve(parked.size());
        for (TQRDPage* page : parked) {
            slots.push_back(page->SpillSlot());
            buffers.push_back(page->PageBuffer());
        }
        int32_t read = 0;
        try {
            FSpill->LoadRun(slots.data(), buffers.data(), static_cast<int32_t>(parked.size()), read);
        } catch (...) {
            failure = std::current_exception();
        }
        for (; loaded < static_cast<size_t>(read); ++loaded)
            LPageManager->DecodeParkedPage(parked[loaded], buffers[loaded]);
    } catch (...) {
        failure = std::current_exception();
    }
    size_t count = Run.size();
    if (loaded < parked.size())
        count = static_cast<size_t>(std::find(Run.begin(), Run.end(), parked[loaded]) - Run.begin());
    try {
        LPageManager->DirectWritePages(Run.data(), static_cast<int32_t>(count), Written);
    } catch (...) {
        freeBuffers();
        throw;
    }
    freeBuffers();
    if (failure) std::rethrow_exception(failure);
}

void TQRDCache::DropWrittenParkedPages(const std::vector<TQRDPage*>& Pages) noexcept {
    for (TQRDPage* page : Pages) {
        try {
            ReleaseDetachedPage(FSharedPages->Remove(page->PageNo()));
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
