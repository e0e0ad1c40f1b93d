/*
 * Splits the pages of a temporary table between an inner memory store and a temporary stream by
 * comparing each page number with FMaxMemoryPageCount. Adding a page picks the number, sets its
 * bit in FAllocatedPageMap and raises FPageCount; reads and writes refuse a page whose bit is
 * clear. FAllocatedPageCount is one past the highest number handed out and does not fall when a
 * page is removed, so it equals the map's size. Saving and loading carry both parts along with the
 * budget that divides them.
 */
#include "qr4/storage/pages/QR4TemporaryPageManager.h"

#include <algorithm>
#include <cstring>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4StoreStreamItems.h"

namespace qr4 {

namespace {

using namespace store_items;

constexpr int32_t MsgIndexPagesNotReleased = 64289;  // "Index pages are not released"
constexpr int32_t MsgNotReleasedPage = 64295;        // "Not released page is allocated"

constexpr int32_t ErrPagesNotReleased = 20036;
// Used for a page whose bit is clear as well as for positioning and reading the temporary stream,
// so the number alone does not tell which step failed.
constexpr int32_t ErrReadPage = 10396;
constexpr int32_t ErrWritePage = 10397;

// The fixed stream items in their order: written with 11196..11201, read with 11202..11207.
constexpr int32_t ErrWriteAllocatedPageCount = 11196;
constexpr int32_t ErrWriteMaxMemoryPageCount = 11197;
constexpr int32_t ErrWritePageSize = 11198;
constexpr int32_t ErrWritePageHeaderSize = 11199;
constexpr int32_t ErrWritePageCount = 11200;
constexpr int32_t ErrWriteStreamSize = 11201;
constexpr int32_t ErrReadAllocatedPageCount = 11202;
constexpr int32_t ErrReadMaxMemoryPageCount = 11203;
constexpr int32_t ErrReadPageSize = 11204;
constexpr int32_t ErrReadPageHeaderSize = 11205;
constexpr int32_t ErrReadPageCount = 11206;
constexpr int32_t ErrReadStreamSize = 11207;

}  // namespace

// The process-wide budget is read once here; a later change to it does not move the boundary of an
// existing store.
TQR4TemporaryPageManager::TQR4TemporaryPageManager() : TQR4TemporaryPageManager(TemporaryPageBudget.load()) {}

TQR4TemporaryPageManager::TQR4TemporaryPageManager(int32_t MaxMemoryPageCount)
    : FMaxMemoryPageCount(MaxMemoryPageCount), FMemoryPageManager(std::make_unique<TQR4MemoryPageManager>()) {
    SetPageGeometry(static_cast<uint16_t>(TemporaryTablePageSize), 0);
}

TQR4TemporaryPageManager::~TQR4TemporaryPageManager() = default;

// Being noexcept, it must catch whatever SetSize raises, or the process would terminate.
// LoadFromStream relies on this when it cleans up during a failure.
void TQR4TemporaryPageManager::ReleaseStorage() noexcept {
    try {
        FAllocatedPageMap.SetSize(0);
    } catch (...) {
        // Shrinking to nothing only releases.
    }
    FAllocatedPageCount = 0;
    FPageCount = 0;
    FTempPageFile.reset();
    FMemoryPageManager->ReleaseStorage();
}

void TQR4TemporaryPageManager::Close() {
    // Tested before anything else, so a refused close leaves pages and storage as they were. The
    // base close may raise too, which is why the release comes last.
    if (FPageCount > 0) RaiseQR4Error(ErrPagesNotReleased, MsgIndexPagesNotReleased);
    TQR4PageManager::Close();
    ReleaseStorage();
}

bool TQR4TemporaryPageManager::IsPageAllocated(int32_t PageNo) const {
    // The range tests must precede GetBit: a negative number or one past the map's end answers
    // false without touching the map.
    return PageNo >= 0 && PageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(PageNo);
}

int64_t TQR4TemporaryPageManager::PagePosition(int32_t PageNo) const {
    // Widened before the arithmetic, since offsets can exceed 32 bits. With a budget of 100 and
    // 4096-byte pages, page 103 starts at 3 x 4096 = 12288.
    return (int64_t{PageNo} - FMaxMemoryPageCount) * FPageSize;
}

void TQR4TemporaryPageManager::MakeTempPageFile() {
    if (!FTempPageFile) FTempPageFile = std::make_unique<TQR4TemporaryStream>();
}

void TQR4TemporaryPageManager::InternalInitPage(TQR4Page* aPage) {
    if (aPage->PageNo() < FMaxMemoryPageCount) {
        FMemoryPageManager->InternalInitPage(aPage);
        return;
    }
    // Only a buffer the page owns is freed; a borrowed one is not this page's to release.
    if (aPage->OwnBuffer()) aPage->FreeAndNilPageBuffer();
    aPage->SetOwnBuffer(true);
    aPage->AllocPageBuffer();
    aPage->ClearPageBuffer();
}

void TQR4TemporaryPageManager::InternalAddPage(TQR4Page* aPage) {
    // The test uses the highest number reached, not the pages in use. With a budget of 2, once
    // pages 0 and 1 have been handed out the next page is 2, even if page 0 was removed meanwhile.
    if (FAllocatedPageCount < FMaxMemoryPageCount) {
        // The inner store gives number and block; it hands out freed numbers first.
        FMemoryPageManager->InternalAddPage(aPage);
        const int32_t pageNo = aPage->PageNo();
        // A reused number lies below the count and needs only its bit set again: after 0, 1 and 2
        // were given and 1 was freed, getting 1 back leaves the count at 3.
        if (pageNo >= FAllocatedPageCount) {
            FAllocatedPageMap.SetSize(pageNo + 1);
            FAllocatedPageCount = pageNo + 1;
        }
        FAllocatedPageMap.SetBit(pageNo, true);
        ++FPageCount;
        return;
    }
    const int32_t pageNo = FAllocatedPageCount;
    FAllocatedPageMap.SetSize(pageNo + 1);
    FAllocatedPageCount = pageNo + 1;
    FAllocatedPageMap.SetBit(pageNo, true);
    ++FPageCount;
    MakeTempPageFile();
    aPage->SetPageNo(pageNo);
    // A buffer the page already owns is kept with its contents. Nothing is written to the stream
    // yet; that waits for InternalWritePage.
    if (!aPage->OwnBuffer() || aPage->PageBuffer() == nullptr) {
        aPage->SetOwnBuffer(true);
        aPage->AllocPageBuffer();
    }
}

// PageNo must be allocated, as the count drops without a look at the bit. For a page at or above
// the budget only the bookkeeping changes; the stream keeps its length.
void TQR4TemporaryPageManager::InternalRemovePage(int32_t PageNo) {
    FAllocatedPageMap.SetBit(PageNo, false);
    --FPageCount;
    if (PageNo < FMaxMemoryPageCount) FMemoryPageManager->InternalRemovePage(PageNo);
}

void TQR4TemporaryPageManager::InternalReadPage(TQR4Page* aPage) {
    const int32_t pageNo = aPage->PageNo();
    if (!IsPageAllocated(pageNo)) RaiseQR4Error(ErrReadPage, MsgNotReleasedPage);
    if (pageNo < FMaxMemoryPageCount) {
        FMemoryPageManager->InternalReadPage(aPage);
        return;
    }
    if (!aPage->OwnBuffer() || aPage->PageBuffer() == nullptr) {
        aPage->SetOwnBuffer(true);
        aPage->AllocPageBuffer();
    }
    uint8_t* buffer = aPage->PageBuffer();
    const int64_t position = PagePosition(pageNo);
    const int64_t size = FTempPageFile ? FTempPageFile->Size() : 0;
    // The part of the page the stream holds. For position 8192 and size 10000 that is 1808 bytes,
    // leaving 2288 to zero; a stream ending before the position gives a negative difference,
    // clamped to 0.
    const auto present = static_cast<int32_t>(std::clamp<int64_t>(size - position, 0, FPageSize));
    if (present > 0) {
        SetStreamPosition(*FTempPageFile, position, ErrReadPage);
        ReadBufferFromStream(buffer, present, *FTempPageFile, ErrReadPage);
    }
    // Bytes of a page that was never written read as zeros.
    if (present < FPageSize) std::memset(buffer + present, 0, static_cast<size_t>(FPageSize - present));
}

void TQR4TemporaryPageManager::InternalWritePage(TQR4Page* aPage) {
    const int32_t pageNo = aPage->PageNo();
    if (!IsPageAllocated(pageNo)) RaiseQR4Error(ErrWritePage, MsgNotReleasedPage);
    if (pageNo < FMaxMemoryPageCount) {
        FMemoryPageManager->InternalWritePage(aPage);
        return;
    }
    MakeTempPageFile();
    SetStreamPosition(*FTempPageFile, PagePosition(pageNo), ErrWritePage);
    WriteBufferToStream(aPage->PageBuffer(), FPageSize, *FTempPageFile, ErrWritePage);
}

// The order of items must match ReadStoredForm exactly. The budget is stored because page
// positions in the stream are counted from it.
void TQR4TemporaryPageManager::SaveToStream(TQR4Stream& Stream) {
    FMemoryPageManager->SaveToStream(Stream);
    FAllocatedPageMap.SaveToStream(Stream);
    WriteInt32(Stream, FAllocatedPageCount, ErrWriteAllocatedPageCount);
    WriteInt32(Stream, FMaxMemoryPageCount, ErrWriteMaxMemoryPageCount);
    WriteUInt16(Stream, FPageSize, ErrWritePageSize);
    WriteUInt16(Stream, FPageHeaderSize, ErrWritePageHeaderSize);
    WriteInt32(Stream, FPageCount, ErrWritePageCount);
    const int64_t streamSize = FTempPageFile ? FTempPageFile->Size() : 0;
    WriteInt64(Stream, streamSize, ErrWriteStreamSize);
    if (streamSize <= 0) return;
    const int64_t start = Stream.Position();
    FTempPageFile->SaveToStream(Stream);
    // The copy puts the position back; what follows goes after the copied bytes.
    Stream.SetPosition(start + streamSize);
}

void TQR4TemporaryPageManager::LoadFromStream(TQR4Stream& Stream) {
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

void TQR4TemporaryPageManager::ReadStoredForm(TQR4Stream& Stream) {
    FMemoryPageManager->LoadFromStream(Stream);
    FAllocatedPageMap.LoadFromStream(Stream);
    const int32_t allocated = ReadInt32(Stream, ErrReadAllocatedPageCount);
    if (allocated < 0) RaiseInvalidSize(ErrReadAllocatedPageCount, allocated);
    // Keeps the rule InternalAddPage maintains, one map bit for each number handed out; without
    // it, later additions would disagree with the map.
    if (FAllocatedPageMap.Size() != allocated) RaiseInvalidSize(ErrReadAllocatedPageCount, FAllocatedPageMap.Size());
    const int32_t budget = ReadInt32(Stream, ErrReadMaxMemoryPageCount);
    // Zero is accepted: every page then lives in the stream.
    if (budget < 0) RaiseInvalidSize(ErrReadMaxMemoryPageCount, budget);
    const int32_t pageCount = ReadPageShape(Stream, TemporaryTablePageSize, allocated, ErrReadPageSize,
                                            ErrReadPageHeaderSize, ErrReadPageCount);
    const int64_t streamSize = ReadInt64(Stream, ErrReadStreamSize);
    if (streamSize > 0) {
        // The byte count comes from outside: its bytes must be in the source before
        // anything is copied.
        const int64_t position = RequireBytesLeft(Stream, streamSize, ErrReadStreamSize);
        MakeTempPageFile();
        FTempPageFile->LoadFromStreamWithPosition(Stream, position, streamSize);
        Stream.SetPosition(position + streamSize);
    }
    // Assigned after the last step that can raise, so a failed load leaves the previous budget in
    // place.
    FAllocatedPageCount = allocated;
    FMaxMemoryPageCount = budget;
    FPageCount = pageCount;
}

}  // namespace qr4
