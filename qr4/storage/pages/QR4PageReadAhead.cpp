// The runs of pages a disk store's miss reads with the page it missed, kept as clean
// images (see TQR4PageManager::ReadPageAndFollowing).

#include <algorithm>
#include <cstring>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4CleanPageStore.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

int32_t TQR4PageManager::FollowingPagesInFile(int32_t) { return 0; }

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

void TQR4PageManager::ReadPageAndFollowing(TQR4Page* Page, uint32_t State) {
    const int32_t count = CleanPagesInUse() ? PlanFollowing(Page->PageNo()) : 0;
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

int32_t TQR4PageManager::PlanFollowing(int32_t PageNo) {
    const int32_t room = std::min(ReadAheadPages, FollowingPagesInFile(PageNo));
    if (room <= 0) return 0;
    TQR4CleanPageStore& store = CleanPages();
    if (store.Capacity() == 0) return 0;
    const uint32_t kept = store.HeldAmong(PageNo + 1, room);
    FFollowing.assign(static_cast<size_t>(room), nullptr);
    int32_t count = 0;
    try {
        for (int32_t i = 0; i < room; ++i) {
            const int32_t pageNo = PageNo + 1 + i;
            if ((kept >> i & 1u) != 0 || FSharedPages.Find(pageNo) != nullptr) continue;
            const bool changed = std::any_of(FSessions.begin(), FSessions.end(), [&](const auto& info) {
                return info->DirtyPages.Find(pageNo) != nullptr;
            });
            if (changed) continue;
            FFollowing[static_cast<size_t>(i)] = TakeFollowingBuffer();
            count = i + 1;
        }
    } catch (...) {
        // No memory for more buffers: the run ends before the page that found none.
        for (int32_t i = count; i < room; ++i) FFollowing[static_cast<size_t>(i)] = nullptr;
    }
    return count;
}

void TQR4PageManager::KeepFollowing(int32_t PageNo, uint32_t State, int32_t Filled, int32_t Count) noexcept {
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
            images[keeping++] = {PageNo + 1 + i, State, dbstData, buffer, encoded};
        else
            TQR4CleanPageStore::FreeBuffer(buffer, FPageSize);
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
    return static_cast<uint8_t*>(MemoryManager->AllocMemFromSlab(FPageSize));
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
    TQR4CleanPageStore::FreeBuffer(Buffer, FPageSize);
}

}  // namespace qr4
