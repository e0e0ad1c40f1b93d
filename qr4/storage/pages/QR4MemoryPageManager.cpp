#include "qr4/storage/pages/QR4MemoryPageManager.h"

#include <algorithm>
#include <cstring>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4StoreStreamItems.h"

namespace qr4 {

namespace {

using namespace store_items;

constexpr int32_t MsgIndexPagesNotReleased = 64289;  // "Index pages are not released"
constexpr int32_t MsgNotReleasedPage = 64295;        // "Not released page is allocated"

constexpr int32_t ErrPagesNotReleased = 20023;
constexpr int32_t ErrReadNotAllocated = 10392;
constexpr int32_t ErrWriteNotAllocated = 10393;

// The stream items in their order: written with 10362..10368, read with 10369..10375.
constexpr int32_t ErrWriteAllocatedPageCount = 10362;
constexpr int32_t ErrWriteLastAllocatedPageNo = 10363;
constexpr int32_t ErrWriteAllocateBy = 10364;
constexpr int32_t ErrWritePageSize = 10365;
constexpr int32_t ErrWritePageHeaderSize = 10366;
constexpr int32_t ErrWritePageCount = 10367;
constexpr int32_t ErrWritePageImage = 10368;
constexpr int32_t ErrReadAllocatedPageCount = 10369;
constexpr int32_t ErrReadLastAllocatedPageNo = 10370;
constexpr int32_t ErrReadAllocateBy = 10371;
constexpr int32_t ErrReadPageSize = 10372;
constexpr int32_t ErrReadPageHeaderSize = 10373;
constexpr int32_t ErrReadPageCount = 10374;
constexpr int32_t ErrReadPageImage = 10375;

}  // namespace

TQR4MemoryPageManager::TQR4MemoryPageManager() {
    SetPageGeometry(static_cast<uint16_t>(MemoryTablePageSize), 0);
}

TQR4MemoryPageManager::~TQR4MemoryPageManager() { ReleaseStorage(); }

void TQR4MemoryPageManager::ReleaseStorage() noexcept {
    for (uint8_t*& block : FDataPtrs) {
        if (block == nullptr) continue;
        if (EncryptionInUse.load()) std::memset(block, 0, FPageSize);
        try {
            void* buffer = block;
            block = nullptr;
            MemoryManager->FreeAndNilMem(buffer);
        } catch (...) {
            // A damaged trailer: the block is released all the same, the others follow.
        }
    }
    FDataPtrs.clear();
    FDataPtrs.shrink_to_fit();
    try {
        FAllocatedPageMap.SetSize(0);
    } catch (...) {
        // Shrinking to nothing only releases.
    }
    FAllocatedPageCount = 0;
    FAllocateBy = MemoryPageAllocateBy;
    FLastAllocatedPageNo = 0;
    FPageCount = 0;
}

void TQR4MemoryPageManager::Close() {
    if (FPageCount > 0) RaiseQR4Error(ErrPagesNotReleased, MsgIndexPagesNotReleased);
    TQR4PageManager::Close();
    ReleaseStorage();
}

uint8_t* TQR4MemoryPageManager::DataPtr(int32_t PageNo) const {
    if (PageNo < 0 || PageNo >= DataPtrCount()) return nullptr;
    return FDataPtrs[static_cast<size_t>(PageNo)];
}

bool TQR4MemoryPageManager::IsPageAllocated(int32_t PageNo) const {
    return PageNo >= 0 && PageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(PageNo);
}

void TQR4MemoryPageManager::GrowDataPtrs(size_t NewLength) {
    FDataPtrs.reserve(NewLength);
    while (FDataPtrs.size() < NewLength)
        FDataPtrs.push_back(static_cast<uint8_t*>(MemoryManager->AllocMem(FPageSize)));
}

void TQR4MemoryPageManager::InternalInitPage(TQR4Page* aPage) {
    if (aPage->OwnBuffer()) aPage->FreeAndNilPageBuffer();
    aPage->SetOwnBuffer(false);
    aPage->SetPageBuffer(DataPtr(aPage->PageNo()));
}

void TQR4MemoryPageManager::InternalAddPage(TQR4Page* aPage) {
    int32_t pageNo = 0;
    if (!FAllocatedPageMap.Find(false, pageNo)) {
        // Every slot is in use, so the next number lies past them; the store itself
        // keeps LastAllocatedPageNo + 1 equal to the slot count then.
        pageNo = FAllocatedPageCount == 0 ? 0 : std::max(FLastAllocatedPageNo + 1, FAllocatedPageCount);
        if (pageNo >= FAllocatedPageCount) {
            const int32_t slots = std::max(FAllocatedPageCount + FAllocateBy, pageNo + 1);
            FAllocatedPageMap.SetSize(slots);
            FAllocatedPageCount = slots;
        }
    }
    const size_t slot = static_cast<size_t>(pageNo);
    if (slot >= FDataPtrs.size())
        GrowDataPtrs(std::max(slot + 1, FDataPtrs.size() + static_cast<size_t>(FAllocateBy)));
    else
        // A number handed out again starts from zeros, never from a freed page's bytes.
        std::memset(FDataPtrs[slot], 0, FPageSize);
    FAllocatedPageMap.SetBit(pageNo, true);
    ++FPageCount;
    FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, pageNo);
    aPage->SetPageNo(pageNo);
    InternalInitPage(aPage);
}

void TQR4MemoryPageManager::InternalRemovePage(int32_t PageNo) {
    FAllocatedPageMap.SetBit(PageNo, false);
    --FPageCount;
}

void TQR4MemoryPageManager::InternalReadPage(TQR4Page* aPage) {
    if (!IsPageAllocated(aPage->PageNo())) RaiseQR4Error(ErrReadNotAllocated, MsgNotReleasedPage);
    InternalInitPage(aPage);
}

void TQR4MemoryPageManager::InternalWritePage(TQR4Page* aPage) {
    if (!IsPageAllocated(aPage->PageNo())) RaiseQR4Error(ErrWriteNotAllocated, MsgNotReleasedPage);
    uint8_t* block = DataPtr(aPage->PageNo());
    if (aPage->OwnBuffer() && block != nullptr && aPage->PageBuffer() != nullptr && block != aPage->PageBuffer())
        std::memcpy(block, aPage->PageBuffer(), FPageSize);
}

void TQR4MemoryPageManager::SaveToStream(TQR4Stream& Stream) {
    WriteInt32(Stream, FAllocatedPageCount, ErrWriteAllocatedPageCount);
    WriteInt32(Stream, FLastAllocatedPageNo, ErrWriteLastAllocatedPageNo);
    WriteInt32(Stream, FAllocateBy, ErrWriteAllocateBy);
    WriteUInt16(Stream, FPageSize, ErrWritePageSize);
    WriteUInt16(Stream, FPageHeaderSize, ErrWritePageHeaderSize);
    WriteInt32(Stream, FPageCount, ErrWritePageCount);
    FAllocatedPageMap.SaveToStream(Stream);
    for (int32_t n = 0; n < FAllocatedPageCount; ++n) {
        if (const uint8_t* block = DataPtr(n)) {
            WriteBufferToStream(block, FPageSize, Stream, ErrWritePageImage);
        } else {
            // A slot without a block yet holds zeros.
            TQR4MemoryBlock zeros(*MemoryManager, FPageSize, true);
            WriteBufferToStream(zeros.Data(), FPageSize, Stream, ErrWritePageImage);
        }
    }
}

void TQR4MemoryPageManager::LoadFromStream(TQR4Stream& Stream) {
    // Cached pages would still point at the blocks and bytes being replaced.
    ClearCache();
    ReleaseStorage();
    try {
        ReadStoredForm(Stream);
    } catch (...) {
        ReleaseStorage();
        throw;
    }
}

void TQR4MemoryPageManager::ReadStoredForm(TQR4Stream& Stream) {
    // The form comes from outside: each value is checked as it is read, and the page
    // images are known to be in the stream before a block is made.
    const int32_t allocated = ReadInt32(Stream, ErrReadAllocatedPageCount);
    if (allocated < 0) RaiseInvalidSize(ErrReadAllocatedPageCount, allocated);
    const int32_t last = ReadInt32(Stream, ErrReadLastAllocatedPageNo);
    if (last < 0 || last > std::max(0, allocated - 1)) RaiseInvalidSize(ErrReadLastAllocatedPageNo, last);
    const int32_t allocateBy = ReadInt32(Stream, ErrReadAllocateBy);
    if (allocateBy < 1) RaiseInvalidSize(ErrReadAllocateBy, allocateBy);
    const int32_t pageCount = ReadPageShape(Stream, MemoryTablePageSize, allocated, ErrReadPageSize,
                                            ErrReadPageHeaderSize, ErrReadPageCount);
    FAllocatedPageMap.LoadFromStream(Stream);
    // A set bit beyond the slots would hand a read the block of a slot that does not exist.
    if (FAllocatedPageMap.Size() != allocated) RaiseInvalidSize(ErrReadAllocatedPageCount, FAllocatedPageMap.Size());

    const int32_t pageSize = MemoryTablePageSize;
    RequireBytesLeft(Stream, int64_t{allocated} * pageSize, ErrReadPageImage);
    GrowDataPtrs(static_cast<size_t>(allocated));
    for (int32_t n = 0; n < allocated; ++n)
        ReadBufferFromStream(FDataPtrs[static_cast<size_t>(n)], pageSize, Stream, ErrReadPageImage);

    FAllocatedPageCount = allocated;
    FLastAllocatedPageNo = last;
    FAllocateBy = allocateBy;
    FPageCount = pageCount;
}

}  // namespace qr4
