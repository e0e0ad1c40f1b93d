/*
 * Keeps pages in heap buffers and saves or loads the whole set as one stream. The bit map tells
 * which page numbers are in use, FPageCount how many, and FDataPtrs holds the buffers, which stay
 * when a page is removed and serve the next page of that number. Pages borrow these buffers, so
 * reading hands out a pointer and writing copies only from a page with a buffer of its own.
 * Adding, removing and loading take FThreadSync for writing; lending, copying and saving take it
 * for reading. A load must take the stream's items in the order a save wrote them.
 */
#include "qrd/storage/pages/QRDMemoryPageManager.h"

#include <algorithm>
#include <cstring>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;             // "Nil pointer occured"
constexpr int32_t MsgNotReleasedPage = 64781;        // "Not released page is allocated"
constexpr int32_t MsgIndexPagesNotReleased = 64775;  // "Index pages are not released"
constexpr int32_t MsgHeaderCorrupted = 64818;        // "Error - cannot write page. Page header is corrupted, ..."

constexpr int32_t ErrPageAlreadyAllocated = 20037;
constexpr int32_t ErrReadNotAllocated = 10392;
constexpr int32_t ErrWriteNotAllocated = 10393;
constexpr int32_t ErrWriteNoPage = 12294;
constexpr int32_t ErrWriteCorrupted = 12295;
constexpr int32_t ErrPagesNotReleased = 20023;

// Stream items in their order; writing 10362..10368, reading 10369..10375.
constexpr int32_t ErrWriteAllocatedPageCount = 10362;
constexpr int32_t ErrWriteLastAllocatedPageNo = 10363;
constexpr int32_t ErrWriteAllocateBy = 10364;
constexpr int32_t ErrWritePageSize = 10365;
constexpr int32_t ErrWritePageHeaderSize = 10366;
constexpr int32_t ErrWritePageCount = 10367;
constexpr int32_t ErrWritePageBuffer = 10368;
constexpr int32_t ErrReadAllocatedPageCount = 10369;
constexpr int32_t ErrReadLastAllocatedPageNo = 10370;
constexpr int32_t ErrReadAllocateBy = 10371;
constexpr int32_t ErrReadPageSize = 10372;
constexpr int32_t ErrReadPageHeaderSize = 10373;
constexpr int32_t ErrReadPageCount = 10374;
constexpr int32_t ErrReadPageBuffer = 10375;

// Puts the lowest byte first whatever the processor's own order: 4096 goes out as 0, 16, 0, 0.
void WriteInt32(platform::TStream& stream, int32_t value, int32_t errorCode) {
    const auto u = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 24)};
    WriteBufferToStream(bytes, 4, stream, errorCode);
}

void WriteUInt16(platform::TStream& stream, uint16_t value, int32_t errorCode) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    WriteBufferToStream(bytes, 2, stream, errorCode);
}

int32_t ReadInt32(platform::TStream& stream, int32_t errorCode) {
    uint8_t b[4];
    ReadBufferFromStream(b, 4, stream, errorCode);
    // Each byte is made unsigned 32-bit before its shift, since 128 or more moved up by 24 does
    // not fit a signed int. The outer cast restores negative values: four bytes of 255 give -1.
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

uint16_t ReadUInt16(platform::TStream& stream, int32_t errorCode) {
    uint8_t b[2];
    ReadBufferFromStream(b, 2, stream, errorCode);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

}  // namespace

TQRDMemoryPageManager::TQRDMemoryPageManager() : FThreadSync(false, this, "") {
    // The header size is 0, so all 4096 bytes of a buffer are page data. ReadHeaderItems accepts
    // just this pair of sizes.
    SetPageSizes(QRDMemoryPageSize, 0);
}

TQRDMemoryPageManager::~TQRDMemoryPageManager() {
    // Cached pages may borrow stored buffers, so the cache goes before the storage.
    FreeCache();
    ReleaseStorage();
}

void TQRDMemoryPageManager::ReleaseStorage() noexcept {
    for (uint8_t*& buffer : FDataPtrs) {
        if (buffer == nullptr) continue;
        try {
            void* block = buffer;
            // Cleared before the release, so that a buffer whose release raises is not left in the
            // list to be freed again.
            buffer = nullptr;
            FMemory.Manager().FreeAndNilMem(block);
        } catch (...) {
            // One failed release does not stop the others.
        }
    }
    // The counts are not touched here: Close zeroes its own, and LoadFromStream takes new ones
    // from the stream.
    FDataPtrs.clear();
    FAllocatedPageMap.SetSize(0);
}

void TQRDMemoryPageManager::Close() {
    if (FPageCount > 0) RaiseQRDError(ErrPagesNotReleased, MsgIndexPagesNotReleased);
    ReleaseStorage();
    // With both at 0 the next DirectAddPage starts again at page 0; FAllocateBy and the page sizes
    // stay.
    FAllocatedPageCount = 0;
    FLastAllocatedPageNo = 0;
}

void TQRDMemoryPageManager::Lock(bool Exclusive) { FThreadSync.Lock(Exclusive); }

void TQRDMemoryPageManager::Unlock() { FThreadSync.Unlock(); }

uint8_t* TQRDMemoryPageManager::DataPtr(int32_t PageNo) const {
    if (PageNo < 0 || PageNo >= DataPtrCount()) return nullptr;
    return FDataPtrs[static_cast<size_t>(PageNo)];
}

// The map decides, not DataPtr: buffers are made ahead of need and outlive their page, so a number
// can have a buffer without being in use.
bool TQRDMemoryPageManager::IsPageAllocated(int32_t PageNo) const {
    return PageNo >= 0 && PageNo < FAllocatedPageMap.Size() && FAllocatedPageMap.GetBit(PageNo);
}

// Only the list of pointers may move when it grows. The buffers keep their addresses, so pages
// that borrow them stay valid while others are added.
void TQRDMemoryPageManager::GrowDataPtrs(size_t NewLength) {
    // Room first: otherwise push_back could fail after AllocMem had answered, and that buffer
    // would be lost.
    FDataPtrs.reserve(NewLength);
    while (FDataPtrs.size() < NewLength)
        FDataPtrs.push_back(static_cast<uint8_t*>(FMemory.Manager().AllocMem(FPageSize)));
}

int32_t TQRDMemoryPageManager::DirectAddPage() {
    TQRDWriteLockGuard guard(FThreadSync);
    int32_t n = 0;
    // A clear bit is looked for first, so numbers of removed pages are used again before the map
    // grows.
    if (!FAllocatedPageMap.Find(false, n)) {
        // No free number, so the one behind the highest is taken. In an empty manager n is 0 and
        // the map grows to 50; with pages 0 to 49 in use n is 50 and the map grows to max(50 + 50,
        // 51) = 100.
        n = FAllocatedPageCount > 0 ? FLastAllocatedPageNo + 1 : 0;
        if (n >= FAllocatedPageCount) {
            FAllocatedPageCount = std::max(FAllocatedPageCount + FAllocateBy, n + 1);
            FAllocatedPageMap.SetSize(FAllocatedPageCount);
        }
    }
    if (n < FPageCount && FAllocatedPageMap.GetBit(n)) RaiseQRDError(ErrPageAlreadyAllocated, MsgNotReleasedPage);
    const bool bufferExists = static_cast<size_t>(n) < FDataPtrs.size();
    // New buffers come zero-filled and FAllocateBy or more at a time, so with the default step the
    // first page brings 50. Only a buffer that was there before this call needs clearing.
    if (!bufferExists)
        GrowDataPtrs(std::max(static_cast<size_t>(n) + 1, FDataPtrs.size() + static_cast<size_t>(FAllocateBy)));
    else
        // A number handed out again starts with zeros, never with a former page's bytes.
        std::memset(FDataPtrs[static_cast<size_t>(n)], 0, static_cast<size_t>(FPageSize));
    // Bit and count change together and only once the buffer exists, so a failed allocation leaves
    // the number free. FPageCount must equal the number of set bits, which LoadFromStream checks.
    FAllocatedPageMap.SetBit(n, true);
    ++FPageCount;
    // A reused number can lie below the highest one, which must not drop.
    FLastAllocatedPageNo = std::max(FLastAllocatedPageNo, n);
    return n;
}

void TQRDMemoryPageManager::InitPage(TQRDPage* aPage) {
    TQRDReadLockGuard guard(FThreadSync);
    aPage->SetPageBuffer(DataPtr(aPage->PageNo()));
    // The buffer stays the manager's, so the page must not free it. The page number must be set
    // before this call, as it picks the buffer.
    aPage->SetOwnBuffer(false);
}

void TQRDMemoryPageManager::InternalAddPage(TQRDPage* aPage) {
    // The write lock is given up before InitPage takes the read lock. The number is already marked
    // as used by then, so no other thread can be given it in between.
    aPage->SetPageNo(DirectAddPage());
    InitPage(aPage);
}

void TQRDMemoryPageManager::InternalRemovePage(int32_t PageNo) {
    TQRDWriteLockGuard guard(FThreadSync);
    // The buffer stays in FDataPtrs and is zeroed when the number is handed out again. PageNo must
    // be in use: removing it twice would lower FPageCount twice.
    FAllocatedPageMap.SetBit(PageNo, false);
    --FPageCount;
}

void TQRDMemoryPageManager::InternalReadPage(TQRDPage* aPage) {
    if (!IsPageAllocated(aPage->PageNo())) RaiseQRDError(ErrReadNotAllocated, MsgNotReleasedPage);
    // InitPage overwrites the page's pointer, so a buffer the page owns has to be freed first or
    // it would be lost.
    if (aPage->OwnBuffer()) aPage->FreeAndNilPageBuffer();
    InitPage(aPage);
}

void TQRDMemoryPageManager::InternalWritePage(TQRDPage* aPage) {
    if (aPage == nullptr) RaiseQRDError(ErrWriteNoPage, MsgNilPointer);
    if (aPage->IsHeaderCorrupted())
        RaiseQRDError(ErrWriteCorrupted, MsgHeaderCorrupted,
                      {aPage->PageNo(), static_cast<int32_t>(aPage->StateType()), platform::Utf8ToWide(ClassName()),
                       platform::Utf8ToWide(ObjectIdentityText(this))});
    if (!IsPageAllocated(aPage->PageNo())) RaiseQRDError(ErrWriteNotAllocated, MsgNotReleasedPage);
    TQRDReadLockGuard guard(FThreadSync);
    uint8_t* stored = DataPtr(aPage->PageNo());
    // A borrowing page has changed the stored bytes in place and needs no copy. The address test
    // also keeps memcpy from copying a buffer onto itself, which it does not allow.
    if (aPage->OwnBuffer() && stored != nullptr && stored != aPage->PageBuffer())
        std::memcpy(stored, aPage->PageBuffer(), static_cast<size_t>(FPageSize));
}

void TQRDMemoryPageManager::WriteHeaderItems(platform::TStream& Stream) {
    // The six items take 4 + 4 + 4 + 2 + 2 + 4 = 20 bytes. ReadHeaderItems depends on this order
    // and these widths.
    WriteInt32(Stream, FAllocatedPageCount, ErrWriteAllocatedPageCount);
    WriteInt32(Stream, FLastAllocatedPageNo, ErrWriteLastAllocatedPageNo);
    WriteInt32(Stream, FAllocateBy, ErrWriteAllocateBy);
    WriteUInt16(Stream, FPageSize, ErrWritePageSize);
    WriteUInt16(Stream, FPageHeaderSize, ErrWritePageHeaderSize);
    WriteInt32(Stream, FPageCount, ErrWritePageCount);
}

void TQRDMemoryPageManager::ReadHeaderItems(platform::TStream& Stream) {
    const int32_t allocatedPageCount = ReadInt32(Stream, ErrReadAllocatedPageCount);
    const int32_t lastAllocatedPageNo = ReadInt32(Stream, ErrReadLastAllocatedPageNo);
    const int32_t allocateBy = ReadInt32(Stream, ErrReadAllocateBy);
    const uint16_t pageSize = ReadUInt16(Stream, ErrReadPageSize);
    const uint16_t headerSize = ReadUInt16(Stream, ErrReadPageHeaderSize);
    const int32_t pageCount = ReadInt32(Stream, ErrReadPageCount);
    // Values from outside: each is checked before anything is set or allocated.
    auto refuse = [&Stream](int32_t Code, int64_t Size) {
        // A value out of range is reported as a short read of its item, with that item's own code
        // and 0 bytes read.
        RaiseShortStreamRead(Code, Stream.Position(), Stream.Size(), Size, 0);
    };
    if (allocatedPageCount < 0) refuse(ErrReadAllocatedPageCount, 4);
    // With no pages allocated the highest number is stored as 0, not -1, hence the max.
    if (lastAllocatedPageNo < 0 || lastAllocatedPageNo > std::max(allocatedPageCount - 1, 0))
        refuse(ErrReadLastAllocatedPageNo, 4);
    if (allocateBy < 1) refuse(ErrReadAllocateBy, 4);
    if (pageSize != QRDMemoryPageSize) refuse(ErrReadPageSize, 2);
    if (headerSize != 0) refuse(ErrReadPageHeaderSize, 2);
    // Only an upper limit; LoadFromStream compares the count with the map once that is read.
    if (pageCount < 0 || pageCount > allocatedPageCount) refuse(ErrReadPageCount, 4);
    FAllocatedPageCount = allocatedPageCount;
    FLastAllocatedPageNo = lastAllocatedPageNo;
    FAllocateBy = allocateBy;
    SetPageSizes(pageSize, headerSize);
    FPageCount = pageCount;
}

void TQRDMemoryPageManager::SaveToStream(platform::TStream& Stream) {
    TQRDReadLockGuard guard(FThreadSync);
    WriteHeaderItems(Stream);
    FAllocatedPageMap.SaveToStream(Stream);
    // Every number is written, in use or not, so a buffer's place in the stream follows from its
    // number alone. With 60 pages in a map of 100, 100 * 4096 = 409600 bytes go out.
    for (int32_t n = 0; n < FAllocatedPageCount; ++n) {
        uint8_t* buffer = DataPtr(n);
        if (buffer != nullptr) {
            WriteBufferToStream(buffer, FPageSize, Stream, ErrWritePageBuffer);
        } else {
            // A number the list does not cover yet holds zeros.
            TQRDMemoryBlock zeros(FMemory.Manager(), FPageSize, true);
            WriteBufferToStream(zeros.Data(), FPageSize, Stream, ErrWritePageBuffer);
        }
    }
}

void TQRDMemoryPageManager::LoadFromStream(platform::TStream& Stream) {
    TQRDWriteLockGuard guard(FThreadSync);
    // The former buffers go before anything is read, so no page may still borrow one, and a load
    // that raises does not bring them back.
    ReleaseStorage();
    ReadHeaderItems(Stream);
    FAllocatedPageMap.LoadFromStream(Stream);
    if (FAllocatedPageMap.NonZeroBitCount() != FPageCount)
        RaiseShortStreamRead(ErrReadPageCount, Stream.Position(), Stream.Size(), 4, 0);
    if (FAllocatedPageCount > 0) {
        // The page count comes from outside: refuse one whose pages the stream
        // cannot hold before any buffer is taken.
        const int64_t position = Stream.Position();
        const int64_t streamSize = Stream.Size();
        const int64_t left = std::max<int64_t>(0, streamSize - position);
        // Taken in 64 bits: 1000000 pages need 4096000000 bytes, too many for a signed 32-bit
        // number. For 50 pages it is 204800, so a stream with 100000 bytes left is refused.
        const int64_t needed = static_cast<int64_t>(FAllocatedPageCount) * std::max<int64_t>(FPageSize, 1);
        if (needed > left) RaiseShortStreamRead(ErrReadPageBuffer, position, streamSize, needed, left);
        // The list is empty after ReleaseStorage, so this gives exactly one buffer for each
        // number, and the loop below can index it unchecked.
        GrowDataPtrs(static_cast<size_t>(FAllocatedPageCount));
    }
    for (int32_t n = 0; n < FAllocatedPageCount; ++n)
        ReadBufferFromStream(FDataPtrs[static_cast<size_t>(n)], FPageSize, Stream, ErrReadPageBuffer);
}

}  // namespace qrd
