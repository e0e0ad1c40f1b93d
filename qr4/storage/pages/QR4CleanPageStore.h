#pragma once
// TQR4CleanPageStore: the bytes of clean pages that a disk store's cache let go, kept
// in their page buffers up to a fixed count, so that reading such a page again can take
// its buffer back instead of reading the file. Each image keeps the state its page was
// marked with; the page manager decides whether an image may still serve (see
// TQR4PageManager::GetPage) and forgets the images of pages it writes. The least
// recently kept image leaves first. Buffers are wiped before they are freed while
// encryption is in use, as page buffers are.

#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4CleanPageStore {
public:
    struct TImage {
        int32_t PageNo = -1;
        uint32_t State = 0;
        TQR4DBStateType StateType = dbstData;
        uint8_t* Buffer = nullptr;  // PageSize bytes from the memory manager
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
    // Hands the page's image (and its buffer) out, and forgets it; false without one.
    bool Take(int32_t PageNo, TImage& Image);
    void Forget(int32_t PageNo);
    // Forgets the images of pages PageNo and after.
    void ForgetFrom(int32_t PageNo);
    void Clear();

    int32_t Count() const;
    int32_t Capacity() const { return FCapacity; }
    // A buffer of PageSize bytes back to the memory manager, wiped first while encryption
    // is in use; never raises.
    static void FreeBuffer(uint8_t* Buffer, int32_t PageSize);

private:
    using TOrder = std::list<TImage>;
    void Erase(TOrder::iterator It);

    int32_t FPageSize;
    int32_t FCapacity;
    mutable std::mutex FGuard;
    TOrder FOrder;  // oldest first
    std::unordered_map<int32_t, TOrder::iterator> FByPageNo;
};

}  // namespace qr4
