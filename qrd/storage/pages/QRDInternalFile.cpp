/*
 * Keeps byte streams of variable length as chains of pages, loaded whole into a memory stream and
 * stored whole again. ReadFile follows the next-page links from the start page, rebuilds the page
 * list, gathers the bytes and unpacks them. WriteFile goes the other way: it packs the stream,
 * fits the chain to the packed size, then rewrites and relinks every page. Writing, emptying and
 * deleting work from the page list, so they need a CreateFile or ReadFile first. GetChainPage and
 * PutChainPage hide whether a page comes from the cache or is the object's own buffer, and
 * DropChainPage gives a cached page back after a failure.
 */
#include "qrd/storage/pages/QRDInternalFile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/crypto/streams/QRDPackBuffer.h"
#include "qrd/storage/pages/QRDCache.h"

namespace qrd {

namespace {

constexpr int32_t MsgNotRead = 64883;          // "Error - internal file is not read, type = %d"
constexpr int32_t MsgNotOpened = 64884;        // "Error - internal file is not opened, type = %d"
constexpr int32_t MsgCannotOpen = 65049;       // "Error - cannot open internal file, type = %d, pageNo = %d"
constexpr int32_t MsgInvalidSignature = 64957; // "Invalid signature = %s. Should be %s"
constexpr int32_t MsgNotSupported = 65084;     // "Error - operation is not supported"
constexpr int32_t MsgInvalidStreamSize = 64948;  // "Invalid stream size = %d. Should be = %d"
constexpr int32_t MsgDecompressFailed = 64944;   // "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d"

// The code tells which check failed even where the text is shared: MsgNotRead goes out with 11835
// from DeleteFile, 11850 from WriteFile and 11852 from EmptyFile.
constexpr int32_t ErrCannotOpen = 10698;
constexpr int32_t ErrNotOpened = 11849;
constexpr int32_t ErrDeleteNotRead = 11835;
constexpr int32_t ErrWriteNotRead = 11850;
constexpr int32_t ErrEmptyNotRead = 11852;
constexpr int32_t ErrInvalidSignature = 11847;
constexpr int32_t ErrChainLength = 11848;
constexpr int32_t ErrForeignPage = 12701;
constexpr int32_t ErrWriteDirect = 11851;
constexpr int32_t ErrPackDirect = 11859;
constexpr int32_t ErrUnpackDirect = 11860;
constexpr int32_t ErrEmptyPacked = 11872;
constexpr int32_t ErrUnpackFailed = 11873;

// Puts the number together byte by byte, lowest first, so neither alignment nor the byte order of
// the machine matters: 10 27 00 00 in hex gives 10000. The casts come before the shifts because a
// byte promoted to int could overflow when shifted by 24.
uint32_t ReadUInt32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void WriteUInt32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Whether the Count bytes at Start are all zero.
bool AllZero(const uint8_t* Start, size_t Count) {
    // Compares against a constant block of zeros in pieces: 10000 bytes take pieces of 4096, 4096
    // and 1808. A count of 0 skips the loop and counts as all zero.
    static constexpr uint8_t Zeros[4096] = {};
    while (Count > 0) {
        const size_t n = std::min(Count, sizeof Zeros);
        if (std::memcmp(Start, Zeros, n) != 0) return false;
        Start += n;
        Count -= n;
    }
    return true;
}

// Each raw byte becomes one character, so the message can show whatever stood in place of the
// signature, with no need for a terminating zero.
std::u16string SignatureText(const uint8_t* bytes) {
    std::u16string text;
    for (int i = 0; i < 4; ++i) text.push_back(static_cast<char16_t>(bytes[i]));
    return text;
}

// Lets RunOperationHook return without taking the mutex while no hook is installed, which keeps
// ordinary operations cheap.
std::atomic<bool> OperationHookSet{false};
std::mutex& OperationHookLock() {
    static std::mutex lock;
    return lock;
}
TQRDInternalFileHook& OperationHook() {
    static TQRDInternalFileHook hook;
    return hook;
}

void RunOperationHook(const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
    if (!OperationHookSet.load()) return;
    TQRDInternalFileHook hook;
    {
        // The hook is copied under the lock and called after it is released, so a hook may itself
        // call SetOperationHook without a deadlock.
        std::lock_guard guard(OperationHookLock());
        hook = OperationHook();
    }
    // The hook may have been removed between the flag test and the copy, and calling an empty
    // std::function would throw.
    if (hook) hook(File, Operation);
}

}  // namespace

void TQRDInternalDBFile::SetOperationHook(TQRDInternalFileHook Hook) {
    std::lock_guard guard(OperationHookLock());
    // Flag and hook change under one lock, so the copy taken in RunOperationHook is either the old
    // hook or the new one, never a half-assigned one.
    OperationHookSet.store(static_cast<bool>(Hook));
    OperationHook() = std::move(Hook);
}

TQRDInternalDBFile::TQRDInternalDBFile(TQRDPageManager* PageManager, uint16_t PageTypeID, int32_t ObjectID,
                                       bool bDirectAccess, bool bCompressed, TQRDCache* Cache)
    : LPageManager(PageManager),
      LCache(Cache),
      FPageTypeID(PageTypeID),
      FObjectID(ObjectID),
      FDirectAccess(bDirectAccess),
      FCompressed(bCompressed),
      FPages(std::make_unique<TQRDPageArray>(0, 1, 100)) {
    // A direct-access file has no stream at all, which is why the shared methods test FDataStream
    // before they use it.
    if (!bDirectAccess) FDataStream = std::make_unique<TQRDMemoryStream>();
    FCryptoInfo.CryptoAlgorithm = craNone;
}

TQRDInternalDBFile::~TQRDInternalDBFile() {
    // If a packed buffer is still swapped in, the stream must get its own buffer back before the
    // members are destroyed; otherwise the buffer held in FTempBuffer would be lost.
    RestoreDataBuffer();
    FreePageObject();
}

// ---- Positions ----

int32_t TQRDInternalDBFile::PositionInPage(int64_t Position) const {
    const int32_t dataSize = LPageManager == nullptr ? 0 : LPageManager->PageDataSize();
    if (dataSize == 0) return -1;
    // The file header shifts all data by 10 bytes. With 4000 data bytes per page, position 0 lies
    // at offset 10 of the first page and position 3990 at offset 0 of the second. The result is -1
    // when there is no page size to divide by.
    return static_cast<int32_t>((Position + QRDInternalFileHeaderSize) % dataSize);
}

int64_t TQRDInternalDBFile::PageIndexOfPosition(int64_t Position) const {
    const int32_t dataSize = LPageManager == nullptr ? 0 : LPageManager->PageDataSize();
    if (dataSize == 0) return -1;
    // Counts from 0 along the chain: with 4000 data bytes per page, position 3989 gives 0 and
    // position 3990 gives 1.
    return (Position + QRDInternalFileHeaderSize) / dataSize;
}

int32_t TQRDInternalDBFile::PageCountOfSize(uint32_t aSize) const {
    const int64_t dataSize = LPageManager->PageDataSize();
    // Rounds up after adding the header. With 4000 data bytes per page, 3990 bytes still fit one
    // page and 3991 need two. A size of 0 gives 1, because the header alone needs a page, so a
    // chain never shrinks to nothing.
    return static_cast<int32_t>((static_cast<int64_t>(aSize) + QRDInternalFileHeaderSize + dataSize - 1) / dataSize);
}

void TQRDInternalDBFile::RaiseNotRead(int32_t Code) const {
    RaiseQRDError(Code, MsgNotRead, {static_cast<int32_t>(FPageTypeID)});
}

// ---- Page in work ----

void TQRDInternalDBFile::EnsurePageObject() {
    // With a cache the pages come from there and no own page is made; without one, a single page
    // object is reused for the whole chain.
    if (LCache != nullptr || FOwnPage) return;
    auto page = std::make_unique<TQRDPage>(LPageManager, nullptr);
    LPageManager->InitPage(page.get());
    // A page manager whose InitPage gives no buffer of its own (as the base's) still
    // needs one for the chain pages.
    if (page->PageBuffer() == nullptr || !page->OwnBuffer()) page->AllocPageBuffer();
    // Handed over only once it has a buffer, so an exception above leaves no half-made page
    // behind.
    FOwnPage = std::move(page);
    FPage = FOwnPage.get();
}

void TQRDInternalDBFile::FreePageObject() noexcept {
    // FPage may point at the object about to be freed and must not outlive it.
    if (FOwnPage && FPage == FOwnPage.get()) FPage = nullptr;
    FOwnPage.reset();
}

void TQRDInternalDBFile::GetChainPage(int32_t PageNo, bool ForWrite, int32_t SessionID, TQRDDBStateType StateType,
                                      uint32_t State) {
    // A caller that asks for writing must fill the whole data area itself: without a cache nothing
    // is read, and the own buffer still holds the page worked on before.
    if (LCache != nullptr) {
        FPage = LCache->GetPage(SessionID, PageNo, StateType, State, !ForWrite, ForWrite, false);
        return;
    }
    EnsurePageObject();
    FPage->SetPageNo(PageNo);
    if (!ForWrite) LPageManager->DirectReadPage(FPage);
}

void TQRDInternalDBFile::PutChainPage(bool Written) {
    if (LCache != nullptr) {
        TQRDPage* page = FPage;
        // Cleared before the page is put back, so that if PutPage raises, the DropChainPage in the
        // caller's handler does not put the same page a second time.
        FPage = nullptr;
        if (page != nullptr) LCache->PutPage(page);
        return;
    }
    if (Written) LPageManager->DirectWritePage(FPage);
}

void TQRDInternalDBFile::DropChainPage() noexcept {
    // Without a cache there is nothing to give back; the own page stays for the next use.
    if (LCache == nullptr || FPage == nullptr) return;
    TQRDPage* page = FPage;
    FPage = nullptr;
    try {
        LCache->PutPage(page);
    } catch (...) {
        // The error that brought us here is the one reported.
    }
}

void TQRDInternalDBFile::WriteChainPageHeader(bool IsFirst, int32_t NextPageNo) {
    PQRDDiskPageHeader header = FPage->PageHeader();
    header.SetPageType(FPageTypeID);
    header.SetObjectID(FObjectID);
    header.SetNextPageNo(NextPageNo);
    // Later pages carry only the page header, and their data begins at offset 0. On the first page
    // FSize and the compression fields must already be final, because they are stored here.
    if (!IsFirst) return;
    uint8_t* data = FPage->PageData();
    std::memcpy(data + QRDInternalFileSignatureOffset, QRDInternalFileSignature, 4);
    WriteUInt32(data + QRDInternalFileSizeOffset, FSize);
    data[QRDInternalFileAlgorithmOffset] = static_cast<uint8_t>(FCompressionAlgorithm);
    data[QRDInternalFileModeOffset] = FCompressionMode;
}

// ---- Chain size ----

void TQRDInternalDBFile::ResizeFileData(uint32_t NewSize, int32_t SessionID, TQRDDBStateType StateType,
                                        uint32_t State) {
    // Only the difference is added or removed, always at the end of the chain, so the kept pages
    // hold their numbers and order. Going from 1 page to 3 adds 2. The pages themselves are not
    // relinked here: the caller must write the headers again afterwards.
    const int32_t needed = PageCountOfSize(NewSize);
    const int32_t current = FPages->Count();
    try {
        if (needed > current) {
            const auto add = static_cast<uint32_t>(needed - current);
            if (LCache != nullptr) {
                if (add == 1) {
                    TQRDPage* page = LCache->AddPage(SessionID, StateType, State, true);
                    FPages->Insert(page->PageNo(), false);
                } else {
                    LCache->AddPages(*FPages, add, !FDirectAccess, SessionID, StateType, State, true);
                }
            } else if (add == 1) {
                FPages->Insert(LPageManager->DirectAddPage(), false);
            } else {
                LPageManager->DirectAddPages(*FPages, add, !FDirectAccess);
            }
        } else if (needed < current) {
            const auto remove = static_cast<uint32_t>(current - needed);
            if (LCache != nullptr) {
                if (remove == 1)
                    LCache->RemovePage(SessionID, FPages->PageNoAt(current - 1), StateType, State);
                else
                    LCache->RemovePages(*FPages, SessionID, StateType, State, remove);
            } else if (remove == 1) {
                LPageManager->DirectRemovePage(FPages->PageNoAt(current - 1));
            } else {
                LPageManager->DirectRemovePages(*FPages, remove);
            }
            // Removing a single page passes only its number, not the list, so the list is cut here
            // for both cases.
            FPages->SetSize(needed);
        }
    } catch (...) {
        // Page numbers appended before the failure are dropped again, and the sizes below are not
        // yet touched, so list and size still describe the same chain.
        FPages->SetSize(current);
        throw;
    }
    // For a packed file this is the packed size, since WriteFile passes the length of the packed
    // stream.
    FSize = NewSize;
    FTotalSize = NewSize + QRDInternalFileHeaderSize;
    // Index 0 exists because PageCountOfSize never gives less than 1.
    FStartPageNo = FPages->PageNoAt(0);
}

void TQRDInternalDBFile::CheckChainLength() const {
    const int32_t pages = FPages->Count();
    if (pages == PageCountOfSize(FSize)) return;
    // The room the chain really has for data, used for the message only. Two pages of 4000 data
    // bytes hold 7990, so a stored size of 3000, which needs one page, is reported as 7990 against
    // 3000.
    const int64_t held = static_cast<int64_t>(pages) * LPageManager->PageDataSize() - QRDInternalFileHeaderSize;
    RaiseQRDError(ErrChainLength, MsgInvalidStreamSize, {static_cast<int32_t>(held), static_cast<int32_t>(FSize)});
}

// ---- Whole-file operations ----

void TQRDInternalDBFile::OpenFile(int32_t StartPageNo) {
    FStartPageNo = StartPageNo;
    if (StartPageNo < 3) RaiseQRDError(ErrCannotOpen, MsgCannotOpen, {static_cast<int32_t>(FPageTypeID), StartPageNo});
    FPages->SetSize(0);
    FPages->Insert(StartPageNo, false);
    // The true size is not known until ReadFile takes it from the file header. Until then the list
    // holds just the start page, and FFileRead stays false to keep the writing operations out.
    FSize = 0;
    FTotalSize = QRDInternalFileHeaderSize;
    if (FDataStream) FDataStream->Reset();
    FFileRead = false;
}

void TQRDInternalDBFile::CreateFile(uint32_t FileSize, int32_t SessionID, TQRDDBStateType StateType,
                                    uint32_t State) {
    if (FDataStream) FDataStream->Reset();
    // Set before the pages are written, because the first page's header stores both fields.
    FCompressionAlgorithm = qcaNone;
    FCompressionMode = 0;
    ResizeFileData(FileSize, SessionID, StateType, State);
    EnsurePageObject();
    const int32_t count = FPages->Count();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t pageNo = FPages->PageNoAt(i);
        GetChainPage(pageNo, true, SessionID, StateType, State);
        try {
            // A new chain never shows what its pages held before.
            std::memset(FPage->PageData(), 0, static_cast<size_t>(FPage->PageDataSize()));
            // All page numbers are known by now, so each page can be linked to its successor at
            // once; -1 ends the chain.
            WriteChainPageHeader(i == 0, i + 1 < count ? FPages->PageNoAt(i + 1) : -1);
            if (HeadersOnly())
                WriteChainPageDirect(pageNo, FPage->PageSize());
            else
                PutChainPage(true);
        } catch (...) {
            DropChainPage();
            throw;
        }
    }
    // The page list is complete, so WriteFile, EmptyFile or DeleteFile may follow without a
    // ReadFile.
    FFileRead = true;
    if (LCache != nullptr) FPage = nullptr;
}

void TQRDInternalDBFile::ReadFile(int32_t SessionID, TQRDDBStateType StateType, uint32_t State) {
    ++FReadCount;
    RunOperationHook(*this, TQRDInternalFileOperation::Read);
    if (FStartPageNo == -1) RaiseQRDError(ErrNotOpened, MsgNotOpened, {static_cast<int32_t>(FPageTypeID)});
    // The list is rebuilt from the links on the pages, so a chain whose length has changed since
    // the last read is taken up as it is now.
    FPages->SetSize(0);
    FPages->Insert(FStartPageNo, false);
    EnsurePageObject();
    if (FDataStream) FDataStream->Reset();
    const int32_t dataSize = LPageManager->PageDataSize();
    int32_t pageNo = FStartPageNo;
    int64_t done = 0;  // bytes of the header and data passed so far
    bool first = true;
    while (pageNo != -1) {
        // A page met again (a loop) is refused by the page list.
        if (!first) FPages->Insert(pageNo, false);
        if (HeadersOnly())
            ReadChainHeaderDirect(pageNo, first);
        else
            GetChainPage(pageNo, false, SessionID, StateType, State);
        try {
            // Every page of the chain is of the file's kind. (The object field of a
            // stamped page holds its stamp, not its owner.)
            const PQRDDiskPageHeader header = FPage->PageHeader();
            if (header.PageType() != FPageTypeID)
                RaiseQRDErrorText(ErrForeignPage,
                                  u"Error - page %d of the internal file of type %d and object %d is a page of "
                                  u"type %d",
                                  {pageNo, static_cast<int32_t>(FPageTypeID), FObjectID,
                                   static_cast<int32_t>(header.PageType())});
            const uint8_t* data = FPage->PageData();
            if (first) {
                if (std::memcmp(data + QRDInternalFileSignatureOffset, QRDInternalFileSignature, 4) != 0)
                    RaiseQRDError(ErrInvalidSignature, MsgInvalidSignature,
                                  {SignatureText(data), std::u16string(u"QRSF")});
                // The number of stored bytes, which for a packed file is the packed length. It
                // must be known before the copy below, which uses FTotalSize to find the end of
                // the data.
                FSize = ReadUInt32(data + QRDInternalFileSizeOffset);
                FTotalSize = FSize + QRDInternalFileHeaderSize;
                FCompressionAlgorithm = static_cast<TQRDCompressionAlgorithm>(data[QRDInternalFileAlgorithmOffset]);
                FCompressionMode = data[QRDInternalFileModeOffset];
            }
            if (FDataStream) {
                const int32_t from = first ? QRDInternalFileHeaderSize : 0;
                // With 4000 data bytes per page and 5000 bytes stored, FTotalSize is 5010: the
                // first page gives bytes 10 to 3999, which is 3990, and the second gives the
                // remaining 1010. On a page past the end the limit is not above the start, so
                // nothing is copied.
                const int64_t upTo = std::min<int64_t>(dataSize, static_cast<int64_t>(FTotalSize) - done);
                if (upTo > from) FDataStream->Write(data + from, upTo - from);
            }
            done += dataSize;
            // Taken before the page is put back, because with a cache PutChainPage clears FPage.
            pageNo = FPage->PageHeader().NextPageNo();
            if (!HeadersOnly()) PutChainPage(false);
        } catch (...) {
            DropChainPage();
            throw;
        }
        first = false;
    }
    // Comes before unpacking, so a chain that is too short or too long is reported as such and not
    // as a decompression failure.
    CheckChainLength();
    if (FDataStream) UnpackData();
    if (LCache != nullptr) FPage = nullptr;
    FFileRead = true;
}

void TQRDInternalDBFile::WriteFile(int32_t SessionID, TQRDDBStateType StateType, uint32_t State) {
    RunOperationHook(*this, TQRDInternalFileOperation::Write);
    if (!FFileRead) RaiseNotRead(ErrWriteNotRead);
    if (FDirectAccess) RaiseQRDError(ErrWriteDirect, MsgNotSupported);
    // Must come before the resize: from here until RestoreDataBuffer the stream may hold the
    // packed bytes, and their length decides how many pages are needed.
    PackData();
    try {
        ResizeFileData(static_cast<uint32_t>(FDataStream->StreamSize()), SessionID, StateType, State);
        EnsurePageObject();
        const int32_t dataSize = LPageManager->PageDataSize();
        const uint8_t* source = FDataStream->Buffer();
        int64_t done = 0;  // header and data bytes placed so far
        const int32_t count = FPages->Count();
        for (int32_t i = 0; i < count; ++i) {
            GetChainPage(FPages->PageNoAt(i), true, SessionID, StateType, State);
            try {
                WriteChainPageHeader(i == 0, i + 1 < count ? FPages->PageNoAt(i + 1) : -1);
                uint8_t* data = FPage->PageData();
                const int32_t from = i == 0 ? QRDInternalFileHeaderSize : 0;
                const int64_t upTo = std::min<int64_t>(dataSize, static_cast<int64_t>(FTotalSize) - done);
                const int64_t bytes = std::max<int64_t>(upTo - from, 0);
                // The source has no file header, hence the 10 taken off. With 4000 data bytes per
                // page the first page copies from source offset 0 and the second from 3990.
                if (bytes > 0) std::memcpy(data + from, source + (done + from - QRDInternalFileHeaderSize),
                                           static_cast<size_t>(bytes));
                // The rest of the last page never keeps older bytes. It is nearly always
                // clear already (a rewrite of the same size), and then it is only read.
                uint8_t* rest = data + from + bytes;
                const auto restSize = static_cast<size_t>(dataSize - from - bytes);
                if (!AllZero(rest, restSize)) std::memset(rest, 0, restSize);
                done += dataSize;
                PutChainPage(true);
            } catch (...) {
                DropChainPage();
                throw;
            }
        }
    } catch (...) {
        // Callers keep using the stream after a failed write, so it gets its plain content back on
        // this path too.
        RestoreDataBuffer();
        if (LCache != nullptr) FPage = nullptr;
        throw;
    }
    RestoreDataBuffer();
    if (LCache != nullptr) FPage = nullptr;
}

bool TQRDInternalDBFile::WriteKeepsPages(int64_t DataSize) const {
    // For a compressed file the stored size is known only after packing, so no promise can be made
    // from DataSize.
    if (!FFileRead || FDirectAccess || FCompressed || LCache == nullptr || !FDataStream) return false;
    return PageCountOfSize(static_cast<uint32_t>(DataSize)) == FPages->Count();
}

void TQRDInternalDBFile::EmptyFile(int32_t SessionID, TQRDDBStateType StateType, uint32_t State) {
    RunOperationHook(*this, TQRDInternalFileOperation::Write);
    if (!FFileRead) RaiseNotRead(ErrEmptyNotRead);
    // Size 0 still needs one page, so the start page stays and the file keeps its start page
    // number.
    ResizeFileData(0, SessionID, StateType, State);
    if (HeadersOnly()) {
        EnsurePageObject();
        // The own buffer may hold another page's header, so this page's own is read first; then
        // only the changed fields are replaced, and the write covers just the two headers.
        ReadChainHeaderDirect(FStartPageNo, true);
        WriteChainPageHeader(true, -1);
        WriteChainPageDirect(FStartPageNo, FPage->PageHeaderSize() + QRDInternalFileHeaderSize);
        return;
    }
    GetChainPage(FStartPageNo, true, SessionID, StateType, State);
    try {
        // An empty file keeps none of its former bytes on its page.
        std::memset(FPage->PageData(), 0, static_cast<size_t>(FPage->PageDataSize()));
        WriteChainPageHeader(true, -1);
        PutChainPage(true);
    } catch (...) {
        DropChainPage();
        throw;
    }
    if (LCache != nullptr) FPage = nullptr;
}

void TQRDInternalDBFile::DeleteFile(int32_t SessionID, TQRDDBStateType StateType, uint32_t State) {
    RunOperationHook(*this, TQRDInternalFileOperation::Delete);
    // After OpenFile alone the list holds only the start page, and the rest of the chain would not
    // be freed.
    if (!FFileRead) RaiseNotRead(ErrDeleteNotRead);
    FreePageObject();
    if (LCache != nullptr)
        LCache->RemovePages(*FPages, SessionID, StateType, State, 0);
    else
        LPageManager->DirectRemovePages(*FPages, 0);
}

// ---- Packing ----

void TQRDInternalDBFile::PackData() {
    // A null FTempBuffer tells RestoreDataBuffer that nothing was swapped, as in both early
    // returns below.
    FTempBuffer = nullptr;
    if (FDirectAccess) RaiseQRDError(ErrPackDirect, MsgNotSupported);
    const int64_t size = FDataStream->StreamSize();
    // The algorithm is chosen anew on each write, so a compressed file that has shrunk to the
    // threshold or below is stored plain and its header says so.
    if (!FCompressed || size <= InternalFileCompressionThreshold) {
        FCompressionAlgorithm = qcaNone;
        FCompressionMode = 0;
        FDataStream->Seek(0, platform::soBeginning);
        return;
    }
    FCompressionAlgorithm = qcaZLIB;
    FCompressionMode = 1;
    char* out = nullptr;
    int32_t outSize = 0;
    PackBuffer(FCryptoInfo, FCompressionAlgorithm, FCompressionMode, reinterpret_cast<char*>(FDataStream->Buffer()),
               static_cast<int32_t>(size), out, outSize);
    if (out == nullptr || outSize <= 0) {
        // Nothing came out of the compressor: the data are stored as they are.
        FCompressionAlgorithm = qcaNone;
        FCompressionMode = 0;
        FDataStream->Seek(0, platform::soBeginning);
        return;
    }
    // The plain buffer is set aside, not freed, while the stream carries the packed one. This
    // comes after PackBuffer, so an exception there leaves the stream as it was.
    FTempBuffer = FDataStream->Buffer();
    FTempSize = static_cast<int32_t>(size);
    FDataStream->SetBuffer(out, outSize);
}

void TQRDInternalDBFile::RestoreDataBuffer() noexcept {
    // Does nothing when no buffer was swapped, so it may be called on every path and again from
    // the destructor.
    if (FTempBuffer == nullptr || !FDataStream) return;
    void* packed = FDataStream->Buffer();
    FDataStream->SetBuffer(FTempBuffer, FTempSize);
    FTempBuffer = nullptr;
    FTempSize = 0;
    try {
        if (packed != nullptr) FMemory.Manager().FreeAndNilMem(packed);
    } catch (...) {
        // A release failure does not stop the restore.
    }
}

void TQRDInternalDBFile::UnpackData() {
    if (FDirectAccess) RaiseQRDError(ErrUnpackDirect, MsgNotSupported);
    // The algorithm comes from the file header just read, not from FCompressed, so a plain file
    // opened as compressed is still read correctly.
    if (FCompressionAlgorithm == qcaNone) {
        FDataStream->Seek(0, platform::soBeginning);
        return;
    }
    const int64_t size = FDataStream->StreamSize();
    if (size <= 0)
        RaiseQRDError(ErrEmptyPacked, MsgInvalidStreamSize, {static_cast<int32_t>(size), static_cast<int32_t>(FSize)});
    char* buffer = reinterpret_cast<char*>(FDataStream->Buffer());
    int32_t bufferSize = static_cast<int32_t>(size);
    // The stream lets go of the buffer while UnpackBuffer works, because the call may change both
    // pointer and size.
    FDataStream->SetBuffer(nullptr, 0);
    bool unpacked = false;
    try {
        unpacked = UnpackBuffer(FCryptoInfo, FCompressionAlgorithm, FCompressionMode, buffer, bufferSize);
    } catch (...) {
        // The stream takes the buffer back, so it still has an owner when the exception leaves.
        FDataStream->SetBuffer(buffer, bufferSize);
        throw;
    }
    // Here the block is freed by hand, since the stream no longer refers to it, and the stream
    // stays empty.
    if (!unpacked || bufferSize <= 0) {
        const int32_t resultSize = unpacked ? bufferSize : 0;
        if (buffer != nullptr) {
            void* block = buffer;
            FMemory.Manager().FreeAndNilMem(block);
        }
        RaiseQRDError(ErrUnpackFailed, MsgDecompressFailed,
                      {static_cast<int32_t>(FCompressionAlgorithm), static_cast<int32_t>(FSize), resultSize});
    }
    FDataStream->SetBuffer(buffer, bufferSize);
}

}  // namespace qrd
