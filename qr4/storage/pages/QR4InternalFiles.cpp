/*
 * Stores byte arrays as chains of database pages, each page naming the next and -1 ending the
 * chain. In the cached class, opening only notes the start page; a read walks the chain, lists its
 * pages and fills one buffer, and a write reuses the listed pages, adds more or frees the surplus.
 * When a write or an emptying fails, the list falls back to the start page and the next read
 * rebuilds it. The locked class writes its pages directly, checks the whole chain under a byte
 * lock on opening, and deletes by the list which that walk left.
 */
#include "qr4/storage/pages/QR4InternalFiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4LockRetries.h"

namespace qr4 {

namespace {

// Texts of the message table.
constexpr int32_t MsgClosedFile = 64164;
constexpr int32_t MsgBadSignature = 64369;
constexpr int32_t MsgCannotRead = 64367;
constexpr int32_t MsgNilPointer = 64424;
constexpr int32_t MsgBadPageType = 64477;
constexpr int32_t MsgCannotOpen = 64492;
constexpr int32_t MsgBadSize = 64495;

// Raised when the first page of a file belongs to another object than the one opened.
constexpr const char* MsgBadOwner = "Error - invalid object id = %d instead of %d, pageNo = %d";

constexpr char FileSignature[4] = {'Q', 'R', 'S', 'F'};
static_assert(QR4MinPageSize - QR4DiskPageHeaderSize >= QR4InternalFileHeaderSize,
              "the smallest page must hold an internal file's header");
constexpr uint32_t LockedOpenTimeout = 600000;

// Lowest byte first whatever the machine's own order, so 300 (0x12C) is stored as 2C 01 00 00.
void PutInt32(uint8_t* Dest, int32_t Value) {
    const auto v = static_cast<uint32_t>(Value);
    for (int i = 0; i < 4; ++i) Dest[i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t GetInt32(const uint8_t* Src) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{Src[i]} << (8 * i);
    return static_cast<int32_t>(v);
}

// "QRSF", the size and 0; the three bytes after them are left as they are.
void PutFileHeader(uint8_t* Data, int32_t Size) {
    // Writes 9 of the 12 header bytes, so a caller that wants the last three set must fill them
    // beforehand.
    std::memcpy(Data, FileSignature, 4);
    PutInt32(Data + 4, Size);
    Data[8] = 0;
}

// One hold of a page, ended when the holder leaves its scope.
class HeldPage {
public:
    HeldPage(TQR4PageManager& Manager, TQR4Page* Page) : FManager(Manager), FPage(Page) {}
    ~HeldPage() {
        if (FPage == nullptr) return;
        try {
            FManager.PutPage(FPage);
        } catch (...) {
            // Ending a hold only fails on a page the cache no longer knows.
        }
    }
    HeldPage(const HeldPage&) = delete;
    HeldPage& operator=(const HeldPage&) = delete;

    TQR4Page* operator->() const { return FPage; }
    TQR4Page* Get() const { return FPage; }
    // The pointer is cleared before the call, so a hold whose ending raises here is not ended a
    // second time by the destructor. Unlike the destructor, this lets the error reach the caller.
    void Put() { FManager.PutPage(std::exchange(FPage, nullptr)); }

private:
    TQR4PageManager& FManager;
    TQR4Page* FPage;
};

// The page header is handed over as a whole: it is fetched, one field is changed and it is set
// again, which keeps the link and the object id.
void SetPageType(TQR4Page* Page, uint16_t PageType) {
    TQR4DiskPageHeader header = Page->PageHeader();
    header.PageType = PageType;
    Page->SetPageHeader(header);
}

void SetNextPageNo(TQR4Page* Page, int32_t NextPageNo) {
    TQR4DiskPageHeader header = Page->PageHeader();
    header.NextPageNo = NextPageNo;
    Page->SetPageHeader(header);
}

}  // namespace

// ---- Chained files -----------------------------------------------------------------------------

TQR4InternalDBFile::TQR4InternalDBFile(TQR4DiskPageManager* PageManager, uint16_t PageTypeID,
                                       TQR4IsPageSynchronizationRequired IsSynchronizationRequired)
    : LPageManager(PageManager),
      FPageTypeID(PageTypeID),
      FIsSynchronizationRequired(std::move(IsSynchronizationRequired)) {
    FFileData.Pages = std::make_unique<TQR4IntegerArray>(0, 10, 100);
}

namespace {
// One hook shared by all internal files of the process. It is only pointed to, never freed here,
// so it must outlive its use by running reads and writes.
std::atomic<TQR4InternalFileHook*> InternalFileHook{nullptr};
}  // namespace

// Only one failure can be armed at a time; a second call replaces the first.
void TQR4InternalFileHook::FailNext(int32_t StartPageNo, bool Write, int32_t ErrorCode, std::string Text) {
    std::lock_guard guard(FLock);
    FFailPageNo = StartPageNo;
    FFailWrite = Write;
    FErrorCode = ErrorCode;
    FText = std::move(Text);
}

// Resets the counts only; an armed failure stays armed.
void TQR4InternalFileHook::Clear() {
    std::lock_guard guard(FLock);
    FReads.clear();
    FWrites.clear();
}

int32_t TQR4InternalFileHook::Reads(int32_t StartPageNo) const {
    std::lock_guard guard(FLock);
    // A lookup that adds no entry: a file never read counts as 0.
    const auto found = FReads.find(StartPageNo);
    return found == FReads.end() ? 0 : found->second;
}

int32_t TQR4InternalFileHook::Writes(int32_t StartPageNo) const {
    std::lock_guard guard(FLock);
    const auto found = FWrites.find(StartPageNo);
    return found == FWrites.end() ? 0 : found->second;
}

void TQR4InternalFileHook::Begin(int32_t StartPageNo, bool Write) {
    int32_t code = 0;
    std::string text;
    {
        // The lock covers the counting and the copying of the error, and is released before the
        // error is raised. The operation is counted even when it is the one chosen to fail.
        std::lock_guard guard(FLock);
        ++(Write ? FWrites : FReads)[StartPageNo];
        if (FFailPageNo != StartPageNo || FFailWrite != Write) return;
        // Disarmed before raising, so that one FailNext fails exactly one operation.
        FFailPageNo = -1;
        code = FErrorCode;
        text = FText;
    }
    RaiseQR4ErrorText(code, text);
}

void TQR4InternalDBFile::SetHook(TQR4InternalFileHook* Hook) { InternalFileHook.store(Hook); }

TQR4InternalDBFile::~TQR4InternalDBFile() { DropBuffer(); }

void TQR4InternalDBFile::RequireOpened(const char* Operation) const {
    if (FStartPageNo == -1) RaiseQR4Error(30389, MsgClosedFile, {Operation});
}

// Runs in the destructor and on error paths, so it must not throw. The member is cleared before
// the block is released, so an error in the release cannot lead to a second release of the same
// block.
void TQR4InternalDBFile::DropBuffer() noexcept {
    if (FFileData.Buffer != nullptr) {
        void* buffer = FFileData.Buffer;
        FFileData.Buffer = nullptr;
        try {
            MemoryManager->FreeAndNilMem(buffer);
        } catch (...) {
            // A damaged trailer: the block is released all the same.
        }
    }
    FFileData.Size = 0;
}

// Leaves the list with just the start page, the one page known without reading the chain, or empty
// when no file is open.
void TQR4InternalDBFile::ResetToStart() {
    FFileData.Pages->SetSize(0);
    if (FStartPageNo != -1) FFileData.Pages->Append(FStartPageNo);
}

bool TQR4InternalDBFile::HoldsPages(int64_t Pages, int64_t Size) const {
    // Whole pages behind the file's leading part; a page cut short at the end does not count. With
    // 10000 bytes, an offset of 1000 and pages of 4096 this gives 9000 / 4096 = 2. The lower bound
    // of 1 prevents a division by zero.
    const int64_t bySize = (Size - LPageManager->OffsetToFirstPage()) / std::max<int64_t>(LPageManager->PageSize(), 1);
    return Pages <= std::min<int64_t>(LPageManager->DBHeader().TotalPageCount, bySize);
}

bool TQR4InternalDBFile::FileHoldsPages(int64_t Pages) const {
    TQR4DatabaseFile& file = LPageManager->DatabaseFile();
    return HoldsPages(Pages, file.KnownSize()) || HoldsPages(Pages, file.GetSize());
}

// Pages 0 to 2 are laid out by the free-space manager and never belong to a chain. The end mark -1
// fails this test too, which is how the walks in EmptyFile and DeleteFile stop.
bool TQR4InternalDBFile::IsChainPage(int32_t PageNo) const {
    return PageNo >= 3 && PageNo < LPageManager->DBHeader().TotalPageCount;
}

// Makes a one-page file of size 0 and leaves it open with that page as its list. Contents come
// later through ResizeFileData and WriteFile.
void TQR4InternalDBFile::CreateFile(int32_t SessionID, int32_t ObjectID) {
    HeldPage page(*LPageManager, LPageManager->AddPage(SessionID));
    TQR4DiskPageHeader header = page->PageHeader();
    header.PageType = FPageTypeID;
    header.ObjectID = ObjectID;
    page->SetPageHeader(header);
    PutFileHeader(page->PageData(), 0);
    FStartPageNo = page->PageNo();
    FOwnerID = ObjectID;
    // Ended here and not by the destructor, so that an error in ending the hold is reported.
    page.Put();
    DropBuffer();
    ResetToStart();
}

// Touches no page: whether the chain exists and belongs to this file is found out by ReadFile.
void TQR4InternalDBFile::OpenFile(int32_t StartPageNo, bool OpenExclusive) {
    if (StartPageNo < 3) RaiseQR4Error(10698, MsgCannotOpen, {int32_t{FPageTypeID}, StartPageNo});
    FStartPageNo = StartPageNo;
    DropBuffer();
    ResetToStart();
    FExclusive = OpenExclusive;
    FIsLoaded = false;
}

void TQR4InternalDBFile::ResizeFileData(int32_t NewSize) {
    DropBuffer();
    if (NewSize > 0) FFileData.Buffer = static_cast<uint8_t*>(MemoryManager->AllocMem(NewSize));
    // Set after the allocation, so if that raises, the file is left with no buffer and size 0. A
    // negative size is kept as given and WriteFile treats it as empty.
    FFileData.Size = NewSize;
}

void TQR4InternalDBFile::ReadFile(int32_t SessionID) {
    RequireOpened("ReadFile");
    // Under exclusive opening the buffer already held is taken as current and no page is read. A
    // shared opening reads the chain again on each call.
    if (FExclusive && FIsLoaded) return;
    FIsLoaded = false;
    DropBuffer();
    if (TQR4InternalFileHook* hook = InternalFileHook.load()) hook->Begin(FStartPageNo, false);
    FFileData.Pages->SetSize(0);
    const int32_t dataSize = LPageManager->PageDataSize();
    int32_t declared = 0;
    int64_t copied = 0;
    // Captures by reference, so the message shows the declared size and the bytes copied at the
    // moment of failure. The partly filled buffer is dropped first.
    const auto fail = [&] {
        DropBuffer();
        RaiseQR4Error(10663, MsgCannotRead, {declared, copied});
    };
    // The header is read whole from the first page's data or not at all.
    if (dataSize < QR4InternalFileHeaderSize) fail();
    std::unordered_set<int32_t> visited;
    int32_t pageNo = FStartPageNo;
    for (bool first = true;; first = false) {
        // A link out of range or back to a page already seen ends the read before that page is
        // fetched. Without the visited set a looped chain could keep the walk going.
        if (!IsChainPage(pageNo) || !visited.insert(pageNo).second) fail();
        FFileData.Pages->Append(pageNo);
        HeldPage page(*LPageManager, LPageManager->GetPage(SessionID, pageNo, FIsSynchronizationRequired));
        CheckChainPage(page.Get(), first);
        int32_t offset = 0;
        if (first) {
            // An empty file must consist of its first page alone.
            declared = GetInt32(page->PageData() + 4);
            // A write ends the chain at the page that holds the last byte.
            if (declared <= 0 && page->PageHeader().NextPageNo != -1) fail();
            if (declared <= 0) break;
            // Pages needed, rounded up, with the file header counted in. With 4000 data bytes per
            // page, 8000 bytes need (8000 + 12 + 3999) / 4000 = 3 pages: 3988, 4000 and 12 bytes.
            const int64_t needed = (int64_t{declared} + QR4InternalFileHeaderSize + dataSize - 1) / dataSize;
            // Must come before the allocation, since the declared size is just a number read from
            // the page and could ask for far more memory than the file has data.
            if (!FileHoldsPages(needed)) fail();
            FFileData.Buffer = static_cast<uint8_t*>(MemoryManager->GetMem(declared));
            FFileData.Size = declared;
            offset = QR4InternalFileHeaderSize;
        }
        // The first page gives 12 bytes less than the others, and the last gives only what is
        // still missing, so the copy never runs past the buffer.
        const int64_t n = std::min<int64_t>(dataSize - offset, declared - copied);
        std::memcpy(FFileData.Buffer + copied, page->PageData() + offset, static_cast<size_t>(n));
        copied += n;
        const int32_t next = page->PageHeader().NextPageNo;
        // All bytes are there but the chain goes on, which does not fit the way WriteFile ends a
        // chain.
        if (copied == declared && next != -1) fail();
        if (copied == declared || next == -1) break;
        pageNo = next;
    }
    // Reached with too few bytes when the chain ended early, and also with a negative declared
    // size, since nothing was copied. A size of 0 passes and counts as loaded.
    if (copied != declared) fail();
    FIsLoaded = true;
}

// Called for each page before any of its bytes are used. It drops the buffer before raising,
// because earlier pages may already have been copied into it.
void TQR4InternalDBFile::CheckChainPage(const TQR4Page* Page, bool First) {
    // Every page of the chain carries the file's page type, the first one its header and
    // its owner's id: a link or a directory entry that leads elsewhere is refused before
    // another file's bytes are taken for this one's.
    const TQR4DiskPageHeader header = Page->PageHeader();
    if (header.PageType != FPageTypeID) {
        DropBuffer();
        RaiseQR4Error(10643, MsgBadPageType, {int32_t{header.PageType}, int32_t{FPageTypeID}, Page->PageNo()});
    }
    if (!First) return;
    const uint8_t* data = Page->PageData();
    if (std::memcmp(data, FileSignature, 4) != 0) {
        DropBuffer();
        RaiseQR4Error(10644, MsgBadSignature,
                      {std::string(reinterpret_cast<const char*>(data), 4), std::string(FileSignature, 4)});
    }
    if (FOwnerID != AnyOwner && header.ObjectID != FOwnerID) {
        DropBuffer();
        RaiseQR4ErrorText(10640, MsgBadOwner, {header.ObjectID, FOwnerID, Page->PageNo()});
    }
}

// Writes the whole buffer from the start page on. The page list left by the last read or write
// decides which pages are reused and which are freed, so it should match the chain in the file.
void TQR4InternalDBFile::WriteFile(int32_t SessionID) {
    RequireOpened("WriteFile");
    if (TQR4InternalFileHook* hook = InternalFileHook.load()) {
        try {
            hook->Begin(FStartPageNo, true);
        } catch (...) {
            // The same state as after a failure further down, so callers see no difference between
            // a failure from the hook and a real one.
            FIsLoaded = false;
            ResetToStart();
            throw;
        }
    }
    // No data still leaves a file: the first page stays with a header of size 0 and the other
    // pages are freed.
    if (FFileData.Size <= 0) {
        EmptyFile(SessionID);
        return;
    }
    try {
        TQR4IntegerArray& pages = *FFileData.Pages;
        if (pages.ItemCount == 0) RaiseQR4Error(10666, MsgNilPointer);
        const int32_t dataSize = LPageManager->PageDataSize();
        int64_t written = 0;
        int32_t index = 0;
        for (;; ++index) {
            HeldPage page(*LPageManager, LPageManager->GetPage(SessionID, pages.Items[index], FIsSynchronizationRequired));
            page->SetIsDirty(true);
            int32_t offset = 0;
            if (index == 0) {
                PutFileHeader(page->PageData(), FFileData.Size);
                offset = QR4InternalFileHeaderSize;
            }
            const int64_t n = std::min<int64_t>(dataSize - offset, FFileData.Size - written);
            std::memcpy(page->PageData() + offset, FFileData.Buffer + written, static_cast<size_t>(n));
            written += n;
            // The page with the last byte ends the chain, even if it is exactly full. ReadFile
            // relies on this and refuses a link after the last byte.
            if (written == FFileData.Size) {
                SetNextPageNo(page.Get(), -1);
                break;
            }
            // The list is used up but bytes remain. The new page gets its type at once, is listed,
            // and is then linked from the current page; the next round fetches it again and fills
            // it. With 4000 data bytes per page, a one-page list and 8000 bytes, this happens
            // twice.
            if (index + 1 >= pages.ItemCount) {
                HeldPage added(*LPageManager, LPageManager->AddPage(SessionID));
                SetPageType(added.Get(), FPageTypeID);
                pages.Append(added->PageNo());
            }
            SetNextPageNo(page.Get(), pages.Items[index + 1]);
        }
        // Listed pages that are no longer needed leave the chain.
        while (pages.ItemCount > index + 1) {
            // Done only after the kept chain has been ended with -1, so no page still in the chain
            // links to a freed one. The entry leaves the list after its page is removed.
            LPageManager->RemovePage(SessionID, pages.Items[pages.ItemCount - 1]);
            pages.Delete(pages.ItemCount - 1);
        }
    } catch (...) {
        // The chain may be half changed, so the list can no longer be trusted to match it. The
        // buffer is kept, unlike after a failed read.
        FIsLoaded = false;
        ResetToStart();
        throw;
    }
}

// Follows the links in the pages and not the list, so pages that were never read into the list are
// freed as well.
void TQR4InternalDBFile::EmptyFile(int32_t SessionID) {
    RequireOpened("EmptyFile");
    DropBuffer();
    ResetToStart();
    try {
        std::unordered_set<int32_t> visited;
        int32_t pageNo = FStartPageNo;
        // The walk ends where the chain leaves the file or comes back on itself.
        for (bool first = true; IsChainPage(pageNo) && visited.insert(pageNo).second; first = false) {
            HeldPage page(*LPageManager, LPageManager->GetPage(SessionID, pageNo, FIsSynchronizationRequired));
            // Read before the first page's link is overwritten or a later page is removed, since
            // the rest of the chain could not be found afterwards.
            const int32_t next = page->PageHeader().NextPageNo;
            if (first) {
                page->SetIsDirty(true);
                TQR4DiskPageHeader header = page->PageHeader();
                header.NextPageNo = -1;
                header.PageType = FPageTypeID;
                page->SetPageHeader(header);
                PutFileHeader(page->PageData(), 0);
            } else {
                // This hold must end before the page is removed.
                page.Put();
                LPageManager->RemovePage(SessionID, pageNo);
            }
            pageNo = next;
        }
    } catch (...) {
        FIsLoaded = false;
        ResetToStart();
        throw;
    }
}

// Works from the page number given, not from the file that is open, and leaves the object closed.
// If a page cannot be fetched or removed, the error passes on and the start page number stays set.
void TQR4InternalDBFile::DeleteFile(int32_t SessionID, int32_t StartPageNo) {
    DropBuffer();
    FFileData.Pages->SetSize(0);
    FIsLoaded = false;
    std::unordered_set<int32_t> visited;
    int32_t pageNo = StartPageNo;
    while (IsChainPage(pageNo) && visited.insert(pageNo).second) {
        int32_t next = -1;
        {
            HeldPage page(*LPageManager, LPageManager->GetPage(SessionID, pageNo, FIsSynchronizationRequired));
            next = page->PageHeader().NextPageNo;
        }
        LPageManager->RemovePage(SessionID, pageNo);
        pageNo = next;
    }
    FStartPageNo = -1;
}

// ---- Locked files ------------------------------------------------------------------------------

TQR4InternalLockedDBFile::TQR4InternalLockedDBFile(TQR4DiskPageManager* PageManager, uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

TQR4InternalLockedDBFile::~TQR4InternalLockedDBFile() = default;

// Rounds up with the 12 header bytes included. With 4000 data bytes per page, 3988 bytes fit in
// one page and 3989 need two; size 0 still needs one. The sum is 64-bit, so it cannot overflow for
// sizes up to INT32_MAX.
int32_t TQR4InternalLockedDBFile::PageCountFor(int64_t FileSize) const {
    const int64_t dataSize = LPageManager->PageDataSize();
    return static_cast<int32_t>((FileSize + QR4InternalFileHeaderSize + dataSize - 1) / dataSize);
}

void TQR4InternalLockedDBFile::CreateFile(int64_t FileSize, int32_t ObjectID) {
    // The size is stored in a 32-bit field of the file header, which sets the upper limit.
    if (FileSize < 0 || FileSize > INT32_MAX) RaiseQR4Error(10645, MsgBadSize, {FileSize});
    const int32_t pageCount = PageCountFor(FileSize);
    const int32_t pageSize = LPageManager->PageSize();
    const int32_t dataSize = LPageManager->PageDataSize();
    std::vector<uint8_t> work(static_cast<size_t>(pageSize));
    int32_t pageNo = LPageManager->DirectAddPage();
    const int32_t start = pageNo;
    for (int32_t i = 0; i < pageCount; ++i) {
        // The next page is taken before this one is written, because its number goes into this
        // page's header.
        const int32_t next = i + 1 < pageCount ? LPageManager->DirectAddPage() : -1;
        // Zero first: in a plain database no unwritten byte carries old memory.
        std::fill(work.begin(), work.end(), 0);
        // In an enciphered database the data bytes not set below hold random values instead of
        // zeros.
        if (LPageManager->IsEnciphered()) QR4Crypto::FillRandomBytes(work.data(), pageSize);
        // The random fill also covered the page header's place, so that part is cleared again
        // before the header is written into it.
        std::fill(work.begin(), work.begin() + QR4DiskPageHeaderSize, 0);
        TQR4DiskPageHeader header;
        std::copy(QR4PageSignature.begin(), QR4PageSignature.end(), header.Signature.begin());
        header.PageType = FPageTypeID;
        header.ObjectID = ObjectID;
        header.NextPageNo = next;
        header.WriteTo(work.data());
        // Offsets count from the start of the page's data, so the page header lies at a negative
        // offset.
        LPageManager->WritePageRegion(work.data(), pageNo, -QR4DiskPageHeaderSize, QR4DiskPageHeaderSize);
        uint8_t* const data = work.data() + QR4DiskPageHeaderSize;
        if (i == 0) PutFileHeader(data, static_cast<int32_t>(FileSize));
        LPageManager->WritePageRegion(data, pageNo, 0, dataSize);
        if (i == 0) LPageManager->WritePageRegion(data, pageNo, 0, QR4InternalFileHeaderSize);
        pageNo = next;
    }
    FStartPageNo = start;
    FSize = FileSize;
}

// Reads just the page headers and the file header, not the contents, and fills FPages in chain
// order. The number of pages must match the size exactly.
void TQR4InternalLockedDBFile::WalkChain(int32_t StartPageNo) {
    const int32_t dataSize = LPageManager->PageDataSize();
    const int64_t total = LPageManager->DBHeader().TotalPageCount;
    const int64_t inFile = (LPageManager->DatabaseFile().GetSize() - LPageManager->OffsetToFirstPage()) /
                           std::max<int32_t>(LPageManager->PageSize(), 1);
    // The smaller of the page count in the database header and the whole pages really in the file,
    // so a wrong count in either cannot lead the walk past the end.
    const int64_t holds = std::min(total, inFile);
    FSize = 0;
    int32_t expected = 0;
    int32_t count = 0;
    std::unordered_set<int32_t> visited;
    const auto broken = [&] {
        RaiseQR4Error(10646, MsgCannotRead, {FSize, int64_t{count} * dataSize - QR4InternalFileHeaderSize});
    };
    for (int32_t pageNo = StartPageNo; pageNo != -1;) {
        if (pageNo < 3 || pageNo >= holds || !visited.insert(pageNo).second) broken();
        uint8_t headerBytes[QR4DiskPageHeaderSize];
        LPageManager->ReadPageRegion(headerBytes, pageNo, -QR4DiskPageHeaderSize, QR4DiskPageHeaderSize);
        const TQR4DiskPageHeader header = TQR4DiskPageHeader::ReadFrom(headerBytes);
        if (header.PageType != FPageTypeID)
            RaiseQR4Error(10643, MsgBadPageType, {int32_t{header.PageType}, int32_t{FPageTypeID}, pageNo});
        if (pageNo == StartPageNo) {
            uint8_t fileHeader[QR4InternalFileHeaderSize];
            LPageManager->ReadPageRegion(fileHeader, pageNo, 0, QR4InternalFileHeaderSize);
            if (std::memcmp(fileHeader, FileSignature, 4) != 0)
                RaiseQR4Error(10644, MsgBadSignature,
                              {std::string(reinterpret_cast<char*>(fileHeader), 4), std::string(FileSignature, 4)});
            FSize = GetInt32(fileHeader + 4);
            if (FSize <= 0) RaiseQR4Error(10645, MsgBadSize, {FSize});
            expected = PageCountFor(FSize);
            // Checked before the list is sized by it, so a wrong size cannot demand a huge list.
            if (expected > holds) RaiseQR4Error(10645, MsgBadSize, {FSize});
            FPages.SetSize(expected);
        }
        // Keeps a chain longer than its size allows from writing past the list. The surplus page
        // is counted first so that the message includes it.
        if (count >= expected) {
            ++count;
            broken();
        }
        FPages.Items[count++] = pageNo;
        pageNo = header.NextPageNo;
    }
    // The chain ended before it had enough pages for the declared size.
    if (count != expected) broken();
}

bool TQR4InternalLockedDBFile::OpenFile(int32_t StartPageNo) {
    if (StartPageNo <= 3) RaiseQR4Error(10697, MsgCannotOpen, {int32_t{FPageTypeID}, StartPageNo});
    FStartPageNo = StartPageNo;
    // The byte is tried again after each short pause until it is had or the time is up.
    const auto retry = [&](const std::function<bool()>& Try) {
        TQR4RetryPause pause;
        const uint32_t begin = GetTicks();
        while (!Try()) {
            if (GetTicksElapsed(GetTicks(), begin) >= LockedOpenTimeout) return false;
            // A length of 0 asks for the short rests that grow up to 10 ms, and the empty function
            // means nothing is tried in between; the loop itself makes the next try.
            pause.Pause(0, {});
        }
        return true;
    };
    if (!retry([&] { return LPageManager->LockPageByte(StartPageNo, 0, false); })) return false;
    // A failed walk must not keep the byte locked or leave a partial list that DeleteFile would
    // free.
    try {
        FPages.SetSize(0);
        WalkChain(StartPageNo);
    } catch (...) {
        LPageManager->UnlockPageByte(StartPageNo, 0, false);
        FPages.SetSize(0);
        FSize = 0;
        throw;
    }
    retry([&] { return LPageManager->UnlockPageByte(StartPageNo, 0, false); });
    return true;
}

// Ignores its argument: the pages come from the list OpenFile built, so the chain is not walked
// again.
void TQR4InternalLockedDBFile::DeleteFile(int32_t) {
    if (FStartPageNo == -1) RaiseQR4Error(10642, MsgClosedFile, {"DeleteFile"});
    for (int32_t i = 0; i < FPages.ItemCount; ++i) LPageManager->RemovePage(-2, FPages.Items[i]);
    FPages.SetSize(0);
    FStartPageNo = -1;
    FSize = 0;
}

}  // namespace qr4
