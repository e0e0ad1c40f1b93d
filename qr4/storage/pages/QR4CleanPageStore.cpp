#include "qr4/storage/pages/QR4CleanPageStore.h"

#include <cstring>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

TQR4CleanPageStore::TQR4CleanPageStore(int32_t PageSize, int32_t Capacity)
    : FPageSize(PageSize), FCapacity(Capacity > 0 ? Capacity : 0) {
    FByPageNo.reserve(static_cast<size_t>(FCapacity) + 1);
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

void TQR4CleanPageStore::Erase(TOrder::iterator It) {
    FByPageNo.erase(It->PageNo);
    FOrder.erase(It);
}

uint8_t* TQR4CleanPageStore::Keep(const TImage& Image) {
    std::lock_guard<std::mutex> hold(FGuard);
    if (FCapacity == 0) return Image.Buffer;
    uint8_t* left = nullptr;
    if (auto found = FByPageNo.find(Image.PageNo); found != FByPageNo.end()) {
        left = found->second->Buffer;
        Erase(found->second);
    } else if (static_cast<int32_t>(FOrder.size()) >= FCapacity) {
        left = FOrder.front().Buffer;
        Erase(FOrder.begin());
    }
    FOrder.push_back(Image);
    FByPageNo.emplace(Image.PageNo, std::prev(FOrder.end()));
    return left;
}

bool TQR4CleanPageStore::Take(int32_t PageNo, TImage& Image) {
    std::lock_guard<std::mutex> hold(FGuard);
    const auto found = FByPageNo.find(PageNo);
    if (found == FByPageNo.end()) return false;
    Image = *found->second;
    Erase(found->second);
    return true;
}

void TQR4CleanPageStore::Forget(int32_t PageNo) {
    std::lock_guard<std::mutex> hold(FGuard);
    const auto found = FByPageNo.find(PageNo);
    if (found == FByPageNo.end()) return;
    FreeBuffer(found->second->Buffer, FPageSize);
    Erase(found->second);
}

void TQR4CleanPageStore::ForgetFrom(int32_t PageNo) {
    std::lock_guard<std::mutex> hold(FGuard);
    for (auto it = FOrder.begin(); it != FOrder.end();) {
        const auto next = std::next(it);
        if (it->PageNo >= PageNo) {
            FreeBuffer(it->Buffer, FPageSize);
            Erase(it);
        }
        it = next;
    }
}

void TQR4CleanPageStore::Clear() {
    std::lock_guard<std::mutex> hold(FGuard);
    for (TImage& image : FOrder) FreeBuffer(image.Buffer, FPageSize);
    FOrder.clear();
    FByPageNo.clear();
}

int32_t TQR4CleanPageStore::Count() const {
    std::lock_guard<std::mutex> hold(FGuard);
    return static_cast<int32_t>(FOrder.size());
}

}  // namespace qr4
