// The runs of pages a disk store's miss reads with the page it missed, and the runs of
// pages a caller names, kept as clean images (see TQR4PageManager::ReadPageAndFollowing
// and ReadNamedPages).

#include <algorithm>
#include <cstring>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4CleanPageStore.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

int32_t TQR4PageManager::PagesInFile() { return 0; }

int32_t TQR4PageManager::FollowingPagesInFile(int32_t PageNo) {
    if (PageNo < 0) return 0;
    return std::max(PagesInFile() - PageNo - 1, 0);
}

int32_t TQR4PageManager::InternalReadRun(int32_t, uint8_t* const*, int32_t) noexcept { return 0; }

int32_t TQR4PageManager::InternalReadPageAndFollowing(TQR4Page* aPage, uint8_t* const*, int32_t) {
    InternalReadPage(aPage);
    return 0;
}

bool TQR4PageManager::MayKeepFollowingPage(const uint8_t*) const { return false; }

void TQR4PageManager::DecodeFollowingPage(uint8_t*) {}

bool TQR4PageManager::DecodeStoredImage(uint8_t* Buffer) noexcept {
    try {
        DecodeFollowingPage(Buffer);
    } catch (...) {
        return false;
    }
    return MayKeepFollowingPage(Buffer);
}

TQR4CleanPageStore& TQR4PageManager::CleanPages() {
    if (!FCleanPages) {
        const int32_t capacity = CleanPageStoreBytes / std::max<int32_t>(FPageSize, 1);
        FCleanPages = std::make_unique<TQR4CleanPageStore>(FPageSize, capacity);
    }
    return *FCleanPages;
}

bool TQR4PageManager::NoteMissContinuesWalk(int32_t PageNo) {
    const int64_t noted = std::min<int64_t>(FMissCount, RecentMisses);
    bool walk = noted == 0;
    for (int64_t i = 0; i < noted && !walk; ++i) {
        const int32_t earlier = FRecentMisses[static_cast<size_t>(i)];
        walk = PageNo > earlier && PageNo - earlier <= ReadAheadPages + 1;
    }
    FRecentMisses[static_cast<size_t>(FMissCount % RecentMisses)] = PageNo;
    ++FMissCount;
    return walk;
}

void TQR4PageManager::ReadPageAndFollowing(TQR4Page* Page, uint32_t State) {
    const int32_t count =
        CleanPagesInUse() && NoteMissContinuesWalk(Page->PageNo()) ? PlanFollowing(Page->PageNo()) : 0;
    if (count == 0) {
        InternalReadPage(Page);
        return;
    }
    int32_t filled = 0;
    try {
        filled = InternalReadPageAndFollowing(Page, FFollowing.data(), count);
    } catch (...) {
        KeepFollowing(Page->PageNo(), State, 0, count);
        throw;
    }
    KeepFollowing(Page->PageNo(), State, filled, count);
}

bool TQR4PageManager::MayReadAhead(int32_t PageNo) const {
    if (FSharedPages.Find(PageNo) != nullptr) return false;
    return std::none_of(FSessions.begin(), FSessions.end(),
                        [&](const auto& info) { return info->DirtyPages.Find(PageNo) != nullptr; });
}

bool TQR4PageManager::PlanPage(int32_t PageNo, bool Kept, size_t Index, bool& Spent) {
    if (Spent || Kept || !MayReadAhead(PageNo)) return false;
    try {
        FFollowing[Index] = TakeFollowingBuffer();
        return true;
    } catch (...) {
        Spent = true;
        return false;
    }
}

int32_t TQR4PageManager::PlanFollowing(int32_t PageNo) {
    const int32_t room = std::min(ReadAheadPages, FollowingPagesInFile(PageNo));
    if (room <= 0) return 0;
    TQR4CleanPageStore& store = CleanPages();
    if (store.Capacity() == 0) return 0;
    const uint32_t kept = store.HeldAmong(PageNo + 1, room);
    FFollowing.assign(static_cast<size_t>(room), nullptr);
    int32_t count = 0;
    // No memory for more buffers: the run ends before the page that found none.
    bool spent = false;
    for (int32_t i = 0; i < room; ++i)
        if (PlanPage(PageNo + 1 + i, (kept >> i & 1u) != 0, static_cast<size_t>(i), spent)) count = i + 1;
    return count;
}

int32_t TQR4PageManager::PlanNamedRun(const std::vector<int32_t>& PageNos, size_t First, int32_t Limit,
                                      size_t& Next) {
    const int32_t first = PageNos[First];
    Next = First + 1;
    // The run's last named page: the next one lies within the gap and the run's length.
    while (Next < PageNos.size() && PageNos[Next] < Limit && PageNos[Next] - PageNos[Next - 1] <= NamedRunGap + 1 &&
           PageNos[Next] - first < ReadAheadPages)
        ++Next;
    const int32_t room = PageNos[Next - 1] - first + 1;
    const uint32_t kept = FCleanPages->HeldAmong(first, room);
    FFollowing.assign(static_cast<size_t>(room), nullptr);
    bool spent = false;
    if (!PlanPage(first, (kept & 1u) != 0, 0, spent)) {
        // The next named page may start a run of its own.
        Next = First + 1;
        return 0;
    }
    int32_t count = 1;
    for (int32_t i = 1; i < room; ++i)
        if (PlanPage(first + i, (kept >> i & 1u) != 0, static_cast<size_t>(i), spent)) count = i + 1;
    return count;
}

void TQR4PageManager::ReadNamedRuns(std::vector<int32_t>& PageNos) noexcept {
    try {
        if (!CleanPagesInUse() || PageNos.empty() || CleanPages().Capacity() == 0) return;
        std::sort(PageNos.begin(), PageNos.end());
        PageNos.erase(std::unique(PageNos.begin(), PageNos.end()), PageNos.end());
        const int32_t limit = PagesInFile();
        // The counter is read first, as for a miss: a commit that lands during the
        // transfers makes the pages look stale, never fresh.
        const uint32_t state = CurrentState();
        size_t next = 0;
        for (size_t i = std::lower_bound(PageNos.begin(), PageNos.end(), 0) - PageNos.begin();
             i < PageNos.size() && PageNos[i] < limit; i = next) {
            const int32_t count = PlanNamedRun(PageNos, i, limit, next);
            if (count == 0) continue;
            const int32_t filled = InternalReadRun(PageNos[i], FFollowing.data(), count);
            KeepRun(PageNos[i], state, filled, count);
            if (filled == 0) return;
        }
    } catch (...) {
        // Nothing read ahead: every page is read when asked for, as before.
    }
}

void TQR4PageManager::KeepRun(int32_t FirstPageNo, uint32_t State, int32_t Filled, int32_t Count) noexcept {
    // Encoded pages are told apart when taken (see TakeCleanImage).
    const bool encoded = FollowingPagesEncoded();
    TQR4CleanPageStore::TImage images[ReadAheadPages];
    uint8_t* left[ReadAheadPages];
    int32_t keeping = 0;
    for (int32_t i = 0; i < Count; ++i) {
        uint8_t*& buffer = FFollowing[static_cast<size_t>(i)];
        if (buffer == nullptr) continue;
        // A buffer not kept is freed: the spares hold only buffers the store let go, so
        // that memory stays within what the store and the cache hold.
        if (i < Filled && (encoded || MayKeepFollowingPage(buffer)))
            images[keeping++] = {FirstPageNo + i, State, dbstData, buffer, encoded};
        else
            TQR4CleanPageStore::FreeBuffer(buffer, FPageSize, EncryptionInUse.load() && PagesMayHoldSecrets());
        buffer = nullptr;
    }
    try {
        FCleanPages->KeepMany(images, keeping, left);
    } catch (...) {
        // No hold of the store: the images go.
        for (int32_t i = 0; i < keeping; ++i) left[i] = images[i].Buffer;
    }
    for (int32_t i = 0; i < keeping; ++i) GiveFollowingBuffer(left[i]);
}

uint8_t* TQR4PageManager::TakeFollowingBuffer() {
    if (!FFollowingSpares.empty()) {
        uint8_t* buffer = FFollowingSpares.back();
        FFollowingSpares.pop_back();
        return buffer;
    }
    // Not cleared, as a spare is not: a read fills every byte of a buffer that is kept,
    // and a buffer the read did not fill is freed unread (see KeepFollowing, KeepRun).
    return static_cast<uint8_t*>(MemoryManager->GetMemFromSlab(FPageSize));
}

void TQR4PageManager::GiveFollowingBuffer(uint8_t* Buffer) noexcept {
    if (Buffer == nullptr) return;
    if (FFollowingSpares.size() < static_cast<size_t>(ReadAheadPages)) {
        try {
            FFollowingSpares.reserve(static_cast<size_t>(ReadAheadPages));
            if (EncryptionInUse.load() && PagesMayHoldSecrets()) std::memset(Buffer, 0, FPageSize);
            FFollowingSpares.push_back(Buffer);
            return;
        } catch (...) {
            // No room to list it: freed below.
        }
    }
    TQR4CleanPageStore::FreeBuffer(Buffer, FPageSize, EncryptionInUse.load() && PagesMayHoldSecrets());
}

}  // namespace qr4
