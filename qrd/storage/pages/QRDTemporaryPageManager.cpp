/*
 * Serves pages from two places split by page number: numbers below the budget go to a memory page
 * manager, the others to a temporary stream. One bit map and two counts cover both sides:
 * FAllocatedPageCount is the end of the numbers handed out so far, while FPageCount counts the
 * pages in use now. The side is settled when a number is allocated; after that the number alone
 * decides where reading, writing and removal go. Saving and loading pass the same items in the
 * same order, the memory manager first.
 */
#include "qrd/storage/pages/QRDTemporaryPageManager.h"

#include <algorithm>
#include <cstring>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;             // "Nil pointer occured"
constexpr int32_t MsgNotReleasedPage = 64781;        // "Not released page is allocated"
constexpr int32_t MsgIndexPagesNotReleased = 64775;  // "Index pages are not released"
constexpr int32_t MsgHeaderCorrupted = 64818;        // "Error - cannot write page. Page header is corrupted, ..."

constexpr int32_t ErrReadNotAllocated = 10396;
constexpr int32_t ErrWriteNotAllocated = 10397;
constexpr int32_t ErrWriteNoPage = 12292;
constexpr int32_t ErrWriteCorrupted = 12293;
constexpr int32_t ErrPagesNotReleased = 20036;

// The six fixed stream items in their order; writing 11196..11201, reading 11202..11207.
constexpr int32_t ErrWriteAllocatedPageCount = 11196;
constexpr int32_t ErrWriteMaxMemoryPageCount = 11197;
constexpr int32_t ErrWritePageSize = 11198;
constexpr int32_t ErrWritePageHeaderSize = 11199;
constexpr int32_t ErrWritePageCount = 11200;
constexpr int32_t ErrWriteFileSize = 11201;
constexpr int32_t ErrReadAllocatedPageCount = 11202;
constexpr int32_t ErrReadMaxMemoryPageCount = 11203;
constexpr int32_t ErrReadPageSize = 11204;
constexpr int32_t ErrReadPageHeaderSize = 11205;
constexpr int32_t ErrReadPageCount = 11206;
constexpr int32_t ErrReadFileSize = 11207;

// Sends the low size bytes of value, lowest first; size may be 8 at most, the length of the local
// array. The value 4096 in two bytes goes out as 00 10.
void WriteLE(platform::TStream& stream, uint64_t value, int32_t size, int32_t errorCode) {
    uint8_t bytes[8];
    for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    WriteBufferToStream(bytes, size, stream, errorCode);
}

// The bits above size bytes stay zero, so the caller's cast brings back the sign: FF FF FF FF is
// 4294967295 here and -1 once cast to int32_t.
uint64_t ReadLE(platform::TStream& stream, int32_t size, int32_t errorCode) {
    uint8_t bytes[8];
    ReadBufferFromStream(bytes, size, stream, errorCode);
    uint64_t value = 0;
    for (int32_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}

}  // namespace

TQRDTemporaryPageManager::TQRDTemporaryPageManager() : TQRDTemporaryPageManager(GetTemporaryMaxMemoryPageCount()) {}

// A budget of 0 sends all pages to the stream, since no count is below it.
TQRDTemporaryPageManager::TQRDTemporaryPageManager(int32_t MaxMemoryPageCount)
    : FMaxMemoryPageCount(MaxMemoryPageCount), FMemoryPageManager(std::make_unique<TQRDMemoryPageManager>()) {
    SetPageSizes(QRDMemoryPageSize, 0);
}

TQRDTemporaryPageManager::~TQRDTemporaryPageManager() { FreeCache(); }

void TQRDTemporaryPageManager::Close() {
    if (FPageCount > 0) RaiseQRDError(ErrPagesNotReleased, MsgIndexPagesNotReleased);
    // With the map and the count back at zero, numbering starts again from the beginning.
    FAllocatedPageMap.SetSize(0);
    FAllocatedPageCount = 0;
    FTempPageFile.reset();
    FMemoryPageManager->Close();
}

// The range is tested before the bit, so a negative number or one past the map answers false
// without touching the map.
bool TQRDTemporaryPageManager::IsPageAllocated(int32_t PageNo) const {
    return PageNo >= 0 && PageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(PageNo);
}

// With a budget of 100 and pages of 4096 bytes, page 100 lies at 0 and page 102 at 8192. The sum
// is done in 64 bits, as a large page number times the page size would not fit in 32. A number
// below the budget gives a negative offset, so callers turn those away first.
int64_t TQRDTemporaryPageManager::FileOffset(int32_t PageNo) const {
    return (static_cast<int64_t>(PageNo) - FMaxMemoryPageCount) * FPageSize;
}

void TQRDTemporaryPageManager::MakeTempPageFile() {
    if (!FTempPageFile) FTempPageFile = std::make_unique<TQRDTemporaryStream>();
}

// The side depends on how far numbering has come, not on how many pages are in use: once the count
// reaches the budget, new pages go to the stream even if memory pages were released. Numbers on
// the stream side are not handed out a second time.
int32_t TQRDTemporaryPageManager::AllocateNumber(bool& MemoryPage) {
    MemoryPage = FAllocatedPageCount < FMaxMemoryPageCount;
    int32_t n;
    if (MemoryPage) {
        n = FMemoryPageManager->DirectAddPage();
        // The memory manager picks the number. With a count of 5, number 2 only sets its bit
        // again, while number 5 raises the count to 6 and the map grows before the bit is set.
        if (n >= FAllocatedPageCount) {
            FAllocatedPageCount = n + 1;
            FAllocatedPageMap.SetSize(FAllocatedPageCount);
        }
    } else {
        n = FAllocatedPageCount;
        FAllocatedPageCount = n + 1;
        FAllocatedPageMap.SetSize(FAllocatedPageCount);
        MakeTempPageFile();
    }
    FAllocatedPageMap.SetBit(n, true);
    ++FPageCount;
    return n;
}

int32_t TQRDTemporaryPageManager::DirectAddPage() {
    bool memoryPage = false;
    return AllocateNumber(memoryPage);
}

// The page must carry its number already, because the number picks the side.
void TQRDTemporaryPageManager::InitPage(TQRDPage* aPage) {
    if (aPage->PageNo() < FMaxMemoryPageCount) {
        FMemoryPageManager->InitPage(aPage);
        return;
    }
    aPage->SetOwnBuffer(true);
    aPage->AllocPageBuffer();
}

// The memory branch repeats the bookkeeping of AllocateNumber instead of calling it: the memory
// manager's InternalAddPage gives the page its number itself, and a call to both would use up two.
void TQRDTemporaryPageManager::InternalAddPage(TQRDPage* aPage) {
    if (FAllocatedPageCount < FMaxMemoryPageCount) {
        FMemoryPageManager->InternalAddPage(aPage);
        const int32_t n = aPage->PageNo();
        if (n >= FAllocatedPageCount) {
            FAllocatedPageCount = n + 1;
            FAllocatedPageMap.SetSize(FAllocatedPageCount);
        }
        FAllocatedPageMap.SetBit(n, true);
        ++FPageCount;
        return;
    }
    bool memoryPage = false;
    aPage->SetPageNo(AllocateNumber(memoryPage));
    if (!aPage->OwnBuffer() || aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
}

// Takes the number as allocated and does not check it; a number that is not in use would make
// FPageCount drift from the bits in the map, and LoadFromStream later refuses a saved state where
// the two differ. The stream does not shrink.
void TQRDTemporaryPageManager::InternalRemovePage(int32_t PageNo) {
    FAllocatedPageMap.SetBit(PageNo, false);
    --FPageCount;
    if (PageNo < FMaxMemoryPageCount) FMemoryPageManager->InternalRemovePage(PageNo);
}

void TQRDTemporaryPageManager::InternalReadPage(TQRDPage* aPage) {
    const int32_t n = aPage->PageNo();
    if (!IsPageAllocated(n)) RaiseQRDError(ErrReadNotAllocated, MsgNotReleasedPage);
    if (n < FMaxMemoryPageCount) {
        FMemoryPageManager->InternalReadPage(aPage);
        return;
    }
    if (aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
    uint8_t* buffer = aPage->PageBuffer();
    const int64_t offset = FileOffset(n);
    const int64_t size = FTempPageFile ? FTempPageFile->Size() : 0;
    // How much of the page the stream really holds. With a stream of 8192 bytes, a page at offset
    // 4096 has 4096 bytes present; one at 8192 or beyond gives zero or a negative difference,
    // which the clamp turns into 0, so nothing is read and the whole buffer is zeroed.
    const int32_t present = static_cast<int32_t>(std::clamp<int64_t>(size - offset, 0, FPageSize));
    if (present > 0) {
        SetStreamPosition(*FTempPageFile, offset, QRDErrTempFileReadBlock);
        ReadBufferFromStream(buffer, present, *FTempPageFile, QRDErrTempFileReadBlock);
    }
    // A page that was never written reads as zeros.
    if (present < FPageSize) std::memset(buffer + present, 0, static_cast<size_t>(FPageSize - present));
}

void TQRDTemporaryPageManager::InternalWritePage(TQRDPage* aPage) {
    if (aPage == nullptr) RaiseQRDError(ErrWriteNoPage, MsgNilPointer);
    // The header is checked ahead of the choice of side, so a page with a damaged header reaches
    // neither store.
    if (aPage->IsHeaderCorrupted())
        RaiseQRDError(ErrWriteCorrupted, MsgHeaderCorrupted,
                      {aPage->PageNo(), static_cast<int32_t>(aPage->StateType()), platform::Utf8ToWide(ClassName()),
                       platform::Utf8ToWide(ObjectIdentityText(this))});
    const int32_t n = aPage->PageNo();
    if (!IsPageAllocated(n)) RaiseQRDError(ErrWriteNotAllocated, MsgNotReleasedPage);
    if (n < FMaxMemoryPageCount) {
        FMemoryPageManager->InternalWritePage(aPage);
        return;
    }
    // The stream can be missing for an allocated page: loading a state whose stream pages were
    // never written makes none.
    MakeTempPageFile();
    const int64_t offset = FileOffset(n);
    // Only a size change moves the stream to disk, so the size covers the page first.
    if (FTempPageFile->Size() < offset + FPageSize) FTempPageFile->SetSize(offset + FPageSize);
    SetStreamPosition(*FTempPageFile, offset, QRDErrTempFileWriteBlock);
    WriteBufferToStream(aPage->PageBuffer(), FPageSize, *FTempPageFile, QRDErrTempFileWriteBlock);
}

void TQRDTemporaryPageManager::SaveToStream(platform::TStream& Stream) {
    FMemoryPageManager->SaveToStream(Stream);
    FAllocatedPageMap.SaveToStream(Stream);
    WriteLE(Stream, static_cast<uint32_t>(FAllocatedPageCount), 4, ErrWriteAllocatedPageCount);
    WriteLE(Stream, static_cast<uint32_t>(FMaxMemoryPageCount), 4, ErrWriteMaxMemoryPageCount);
    WriteLE(Stream, FPageSize, 2, ErrWritePageSize);
    WriteLE(Stream, FPageHeaderSize, 2, ErrWritePageHeaderSize);
    WriteLE(Stream, static_cast<uint32_t>(FPageCount), 4, ErrWritePageCount);
    // Pages handed out on the stream side but never written may lie past this size. They are not
    // saved as bytes, and after loading they read as zeros again.
    const int64_t fileSize = FTempPageFile ? FTempPageFile->Size() : 0;
    WriteLE(Stream, static_cast<uint64_t>(fileSize), 8, ErrWriteFileSize);
    if (fileSize > 0) {
        const int64_t start = Stream.Position();
        FTempPageFile->SaveToStream(Stream);
        // The copy puts the position back; what follows goes after the file's bytes.
        Stream.SetPosition(start + fileSize);
    }
}

// The memory manager and the map are loaded ahead of the checks, since the page count is checked
// against the bits of the loaded map. The order of the reads is that of SaveToStream; an item
// added to one has to be added to the other at the same place.
void TQRDTemporaryPageManager::LoadFromStream(platform::TStream& Stream) {
    FMemoryPageManager->LoadFromStream(Stream);
    FAllocatedPageMap.LoadFromStream(Stream);
    const auto allocatedPageCount = static_cast<int32_t>(ReadLE(Stream, 4, ErrReadAllocatedPageCount));
    const auto maxMemoryPageCount = static_cast<int32_t>(ReadLE(Stream, 4, ErrReadMaxMemoryPageCount));
    const auto pageSize = static_cast<uint16_t>(ReadLE(Stream, 2, ErrReadPageSize));
    const auto headerSize = static_cast<uint16_t>(ReadLE(Stream, 2, ErrReadPageHeaderSize));
    const auto pageCount = static_cast<int32_t>(ReadLE(Stream, 4, ErrReadPageCount));
    const auto fileSize = static_cast<int64_t>(ReadLE(Stream, 8, ErrReadFileSize));
    // Values from outside: each is checked before anything is set or any file grows.
    auto refuse = [&Stream](int32_t Code, int64_t Size) {
        RaiseShortStreamRead(Code, Stream.Position(), Stream.Size(), Size, 0);
    };
    if (allocatedPageCount < 0) refuse(ErrReadAllocatedPageCount, 4);
    if (maxMemoryPageCount < 0) refuse(ErrReadMaxMemoryPageCount, 4);
    // This has to come before the file size test, which divides by the page size.
    if (pageSize != 4096) refuse(ErrReadPageSize, 2);
    if (headerSize != 0) refuse(ErrReadPageHeaderSize, 2);
    if (pageCount != FAllocatedPageMap.NonZeroBitCount()) refuse(ErrReadPageCount, 4);
    // A length beyond what is left in the stream is refused, so it cannot make the temporary file
    // grow. It must also be whole pages: 8192 passes, 10000 does not.
    if (fileSize < 0 || fileSize > Stream.Size() - Stream.Position() || fileSize % pageSize != 0)
        refuse(ErrReadFileSize, fileSize);
    FAllocatedPageCount = allocatedPageCount;
    FMaxMemoryPageCount = maxMemoryPageCount;
    SetPageSizes(pageSize, headerSize);
    FPageCount = pageCount;
    if (fileSize > 0) {
        MakeTempPageFile();
        const int64_t start = Stream.Position();
        FTempPageFile->LoadFromStreamWithPosition(Stream, start, fileSize);
        // A size change moves a large page file to disk.
        FTempPageFile->SetSize(fileSize);
        Stream.SetPosition(start + fileSize);
    } else if (FTempPageFile) {
        // Bytes of a former page file would otherwise show up as the contents of pages that the
        // loaded state never wrote.
        FTempPageFile->SetSize(0);
    }
}

}  // namespace qrd
