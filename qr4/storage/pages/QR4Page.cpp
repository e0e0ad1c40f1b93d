#include "qr4/storage/pages/QR4Page.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "qr4/foundation/QR4Arrays.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4CleanPageStore.h"
#include "qr4/storage/pages/QR4PageSpill.h"

namespace qr4 {

namespace {

// Texts of the message table.
constexpr int32_t MsgPageUsedByOtherSession = 64276;
constexpr int32_t MsgNotCommitedPages = 64279;
constexpr int32_t MsgNilBuffer = 64296;
constexpr int32_t MsgInvalidPageNumber = 64297;
constexpr int32_t MsgBadModification = 64298;
constexpr int32_t MsgReleasedTooEarly = 64299;
constexpr int32_t MsgInvalidUseCount = 64494;
constexpr int32_t MsgNotDirty = 64525;
constexpr int32_t MsgUsedPage = 64526;

// The ApplyChanges hook of the tests.
std::mutex HookGuard;
std::function<void()> ApplyHook;

void RunApplyHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(HookGuard);
        hook = ApplyHook;
    }
    if (hook) hook();
}

}  // namespace

// ---- TQR4Page -----------------------------------------------------------------------

namespace {
std::atomic<uint64_t> NextPageSerial{1};
}  // namespace

TQR4Page::TQR4Page(TQR4PageManager* PageManager)
    : LPageManager(PageManager),
      FPageHeaderSize(PageManager->PageHeaderSize()),
      FPageSize(PageManager->PageSize()),
      FSerial(NextPageSerial.fetch_add(1, std::memory_order_relaxed)) {}

TQR4Page::~TQR4Page() {
    if (!FOwnBuffer) return;
    try {
        FreeAndNilPageBuffer();
    } catch (...) {
        // A damaged block trailer: the block is released all the same.
    }
}

void TQR4Page::ClearPageBuffer() { std::memset(FPageBuffer, 0, static_cast<size_t>(FPageSize)); }

bool TQR4Page::WipesBuffer() const { return EncryptionInUse.load() && LPageManager->PagesMayHoldSecrets(); }

void TQR4Page::AllocPageBuffer() {
    // Page buffers come and go by the thousand: slabs save a page fault for each.
    FPageBuffer = static_cast<uint8_t*>(MemoryManager->AllocMemFromSlab(FPageSize));
    FBufferSize = FPageSize;
    InitPageHeader();
}

void TQR4Page::InitPageHeader() {
    TQR4DiskPageHeader header = TQR4DiskPageHeader::ReadFrom(FPageBuffer);  // keeps the reserved bytes
    std::copy(QR4PageSignature.begin(), QR4PageSignature.end(), header.Signature.begin());
    header.State = 0;
    header.PageType = 0;
    header.NextPageNo = -1;
    header.CRC32 = 0;
    header.CRCType = 0;
    header.HashType = 0;
    header.Cipherype = 0;
    header.MACType = 0;
    header.ObjectID = -1;
    header.RecordID = TQR4RecordID{-1, 0};
    header.WriteTo(FPageBuffer);
}

void TQR4Page::FreeAndNilPageBuffer() {
    if (FPageBuffer == nullptr) return;
    if (WipesBuffer()) ClearPageBuffer();
    void* buffer = FPageBuffer;
    FPageBuffer = nullptr;
    FBufferSize = 0;
    MemoryManager->FreeAndNilMem(buffer);
}

uint8_t* TQR4Page::TakeOwnPageBuffer() {
    if (!HasOwnPageSizeBuffer()) return nullptr;
    if (WipesBuffer()) ClearPageBuffer();
    return ReleaseOwnPageBuffer();
}

uint8_t* TQR4Page::ReleaseOwnPageBuffer() {
    if (!HasOwnPageSizeBuffer()) return nullptr;
    uint8_t* buffer = FPageBuffer;
    FPageBuffer = nullptr;
    FBufferSize = 0;
    return buffer;
}

void TQR4Page::AdoptPageBuffer(uint8_t* Buffer) {
    FPageBuffer = Buffer;
    FBufferSize = FPageSize;
    FOwnBuffer = true;
}

void TQR4Page::EnlargePageBuffer(int32_t NewSize) {
    if (FPageBuffer == nullptr) RaiseQR4Error(20038, MsgNilBuffer);
    if (NewSize < FPageSize) RaiseQR4Error(20039, MsgBadModification);
    if (FOwnBuffer) {
        void* buffer = FPageBuffer;
        MemoryManager->ReallocMem(buffer, NewSize, true);
        FPageBuffer = static_cast<uint8_t*>(buffer);
        FBufferSize = NewSize;
        return;
    }
    auto* own = static_cast<uint8_t*>(MemoryManager->AllocMem(NewSize));
    std::memcpy(own, FPageBuffer, static_cast<size_t>(FPageSize));
    FPageBuffer = own;
    FBufferSize = NewSize;
    FOwnBuffer = true;
}

void TQR4Page::ShrinkPageBuffer() {
    if (FPageBuffer == nullptr || !FOwnBuffer || FBufferSize <= FPageSize) return;
    auto* fresh = static_cast<uint8_t*>(MemoryManager->GetMemFromSlab(FPageSize));
    std::memcpy(fresh, FPageBuffer, static_cast<size_t>(FPageSize));
    void* old = FPageBuffer;
    if (WipesBuffer()) std::memset(old, 0, static_cast<size_t>(FBufferSize));
    FPageBuffer = fresh;
    FBufferSize = FPageSize;
    MemoryManager->FreeAndNilMem(old);
}

void TQR4Page::Synchronize() {
    const uint32_t state = LPageManager->GetState();
    if (!LPageManager->IsStateChanged(FState, state, FStateType)) return;
    LPageManager->InternalReadPage(this);
    ++FChanges;
    NoteBytesAsStored();
    FState = state;
    LPageManager->NotePageSetChange();
}

// ---- TQR4PageOperationHook ------------------------------------------------------------

void TQR4PageOperationHook::FailNth(int32_t N, int32_t ErrorCode, std::string Text) {
    FFailIn = std::max(N, 0);
    FErrorCode = ErrorCode;
    FText = std::move(Text);
}

void TQR4PageOperationHook::RunAtNth(int32_t N, std::function<void()> Step) {
    FRunIn = std::max(N, 0);
    FStep = FRunIn > 0 ? std::move(Step) : nullptr;
}

void TQR4PageOperationHook::Clear() {
    FTotal = 0;
    FLog.clear();
}

int32_t TQR4PageOperationHook::Count(TQR4PageOperation Operation, int32_t PageNo) const {
    return static_cast<int32_t>(std::count_if(FLog.begin(), FLog.end(), [&](const TQR4PageOperationRecord& r) {
        return r.Operation == Operation && r.PageNo == PageNo;
    }));
}

void TQR4PageOperationHook::Begin(TQR4PageOperation Operation, int32_t PageNo) {
    ++FTotal;
    // AddPage is logged once its number is known.
    if (Operation != TQR4PageOperation::AddPage) FLog.push_back({Operation, PageNo});
    if (FRunIn > 0 && --FRunIn == 0) {
        // Taken out first: the step may set the next one.
        std::function<void()> step = std::move(FStep);
        FStep = nullptr;
        step();
    }
    if (FFailIn > 0 && --FFailIn == 0) {
        if (Operation == TQR4PageOperation::AddPage) FLog.push_back({Operation, -1});
        RaiseQR4ErrorText(FErrorCode, FText);
    }
}

void TQR4PageOperationHook::Added(int32_t PageNo) { FLog.push_back({TQR4PageOperation::AddPage, PageNo}); }

// ---- TQR4PageManager: frame, records and lists ---------------------------------------

// BeginAccess(True) on entry, EndAccess on every way out.
class TQR4PageManager::AccessFrame {
public:
    explicit AccessFrame(TQR4PageManager& Manager) : FManager(Manager) { FManager.EnterAccess(); }
    ~AccessFrame() { FManager.LeaveAccess(); }
    AccessFrame(const AccessFrame&) = delete;
    AccessFrame& operator=(const AccessFrame&) = delete;

private:
    TQR4PageManager& FManager;
};

void TQR4PageManager::ReadNamedPages(std::vector<int32_t>& PageNos) noexcept {
    try {
        AccessFrame frame(*this);
        ReadNamedRuns(PageNos);
    } catch (...) {
        // No access to the cache: nothing read ahead.
    }
}

TQR4PageManager::TQR4PageManager() : FCacheCapacity(DefaultPageCacheCapacity) {
    // Each manager's list counter starts apart from every other's, so that a changed page
    // noted with one manager never passes for one of a manager made later at its address.
    static std::atomic<uint64_t> listBases{0};
    FPageListChanges.store(listBases.fetch_add(uint64_t{1} << 40, std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    FSharedPages.reserve(static_cast<size_t>(FCacheCapacity));
}

TQR4PageManager::~TQR4PageManager() {
    ReleasePagesAndBuffers();
    if (FChangedBytesCounted != 0) platform::ChangedPageBudget().Add(-FChangedBytesCounted);
}

void TQR4PageManager::CountChangedBytes(int32_t InMemory) noexcept {
    if (InMemory < 0) {
        InMemory = 0;
        for (const auto& info : FSessions)
            for (const TQR4Page* page : info->DirtyPages)
                if (page->SpillSlot() < 0 && page->PageBuffer() != nullptr) ++InMemory;
    }
    const int64_t bytes = int64_t{InMemory} * FPageSize;
    if (bytes != FChangedBytesCounted) platform::ChangedPageBudget().Add(bytes - FChangedBytesCounted);
    FChangedBytesCounted = bytes;
}

void TQR4PageManager::ReleasePagesAndBuffers() noexcept {
    if (FSpareBuffer != nullptr) {
        try {
            void* buffer = FSpareBuffer;
            MemoryManager->FreeAndNilMem(buffer);
        } catch (...) {
            // A damaged block trailer: the block is released all the same.
        }
        FSpareBuffer = nullptr;
    }
    // Wiped by this store's own rule (the spares were wiped by it when they were kept).
    const bool wipe = EncryptionInUse.load() && PagesMayHoldSecrets();
    for (uint8_t* buffer : FFollowingSpares) TQR4CleanPageStore::FreeBuffer(buffer, FPageSize, wipe);
    FFollowingSpares.clear();
    for (TQR4Page* page : FSharedPages) delete page;
    FSharedPages.clear();
    for (auto& info : FSessions) {
        for (TQR4Page* page : info->DirtyPages) delete page;
        info->DirtyPages.clear();
    }
    for (TQR4Page* page : FOrphans) delete page;
    FOrphans.clear();
    if (FCleanPages) FCleanPages->Clear(wipe);
}

int32_t TQR4PageManager::CleanPageCount() const { return FCleanPages ? FCleanPages->Count() : 0; }

void TQR4PageManager::ForgetCleanPage(int32_t PageNo) {
    if (FCleanPages) FCleanPages->Forget(PageNo);
}

void TQR4PageManager::ForgetCleanPagesFrom(int32_t PageNo) {
    if (FCleanPages) FCleanPages->ForgetFrom(PageNo);
}

void TQR4PageManager::ForgetCleanPages() {
    if (FCleanPages) FCleanPages->Clear(EncryptionInUse.load() && PagesMayHoldSecrets());
}

void TQR4PageManager::SetApplyChangesHook(std::function<void()> Hook) {
    std::lock_guard<std::mutex> hold(HookGuard);
    ApplyHook = std::move(Hook);
}

void TQR4PageManager::SetPageGeometry(uint16_t PageSize, uint16_t PageHeaderSize) {
    if (PageSize != FPageSize) {
        // The spare buffers and kept images are of the old size.
        for (uint8_t* buffer : FFollowingSpares) TQR4CleanPageStore::FreeBuffer(buffer, FPageSize);
        FFollowingSpares.clear();
        FCleanPages.reset();
    }
    FPageSize = PageSize;
    FPageHeaderSize = PageHeaderSize;
    FPageDataSize = static_cast<uint16_t>(PageSize - PageHeaderSize);
}

void TQR4PageManager::Close() {
    for (const auto& info : FSessions) {
        if (!info->DirtyPages.empty())
            RaiseQR4Error(20097, MsgNotCommitedPages, {ClassName()});
    }
}

void TQR4PageManager::BeginAccess(bool) {}
void TQR4PageManager::EndAccess() {}
int32_t TQR4PageManager::QueryPageCount() { return FPageCount; }
uint32_t TQR4PageManager::UpdateState(TQR4DBStateType) { return 0; }
uint32_t TQR4PageManager::GetState() { return 0; }
bool TQR4PageManager::IsStateChanged(uint32_t OldState, uint32_t NewState, TQR4DBStateType) {
    return OldState != NewState;
}
void TQR4PageManager::LoadFromStream(TQR4Stream&) {}
void TQR4PageManager::SaveToStream(TQR4Stream&) {}
void TQR4PageManager::InternalInitPage(TQR4Page*) {}
void TQR4PageManager::FlushFileBuffers() {}

TQR4SessionPageInfo* TQR4PageManager::FindSession(int32_t SessionID) {
    for (auto& info : FSessions)
        if (info->SessionID == SessionID) return info.get();
    return nullptr;
}

const TQR4SessionPageInfo* TQR4PageManager::FindSessionInfo(int32_t SessionID) const {
    for (const auto& info : FSessions)
        if (info->SessionID == SessionID) return info.get();
    return nullptr;
}

TQR4SessionPageInfo& TQR4PageManager::SessionInfo(int32_t SessionID) {
    if (FLastSession != nullptr && FLastSession->SessionID == SessionID) return *FLastSession;
    if (TQR4SessionPageInfo* info = FindSession(SessionID)) return *(FLastSession = info);
    auto info = std::make_unique<TQR4SessionPageInfo>();
    info->SessionID = SessionID;
    info->DirtyPages.reserve(static_cast<size_t>(FCacheCapacity));
    info->AddedPageNumbers = std::make_unique<TQR4IntegerArray>(0, 10, 100);
    info->RemovedPageNumbers = std::make_unique<TQR4IntegerArray>(0, 10, 100);
    FSessions.push_back(std::move(info));
    FLastSession = FSessions.back().get();
    return *FLastSession;
}

void TQR4PageManager::Drop(TQR4Page* Page) {
    NotePageListChange();
    if (TQR4PageList* list = Page->ParentList()) list->Erase(Page);
    if (Page->SpillSlot() >= 0) {
        FSpill->Release(Page->SpillSlot());
        Page->SetSpillSlot(-1);
    }
    Page->SetParentList(nullptr);
    if (Page->UseCount() > 0) {
        FOrphans.insert(Page);
        return;
    }
    FOrphans.erase(Page);
    delete Page;
}

void TQR4PageManager::DropAllWithNumber(TQR4PageList& List, int32_t PageNo) {
    while (TQR4Page* page = List.Find(PageNo)) Drop(page);
}

TQR4Page* TQR4PageManager::NewPage(int32_t PageNo, int32_t SessionID) {
    auto* page = new TQR4Page(this);
    page->SetPageNo(PageNo);
    page->SetSessionID(SessionID);
    return page;
}

void TQR4PageManager::AppendTo(TQR4PageList& List, TQR4Page* Page) {
    NotePageListChange();
    List.PushBack(Page);
    Page->SetParentList(&List);
}

// ---- TQR4PageManager: the cache operations ---------------------------------------------

TQR4Page* TQR4PageManager::AddPage(int32_t SessionID) {
    AccessFrame frame(*this);
    if (FPageOperationHook != nullptr) FPageOperationHook->Begin(TQR4PageOperation::AddPage, -1);
    TQR4SessionPageInfo& info = SessionInfo(SessionID);
    TQR4IntegerArray& removed = *info.RemovedPageNumbers;
    std::unique_ptr<TQR4Page> page;
    const bool reuse = removed.ItemCount > 0;
    if (!reuse) {
        page.reset(NewPage(-1, SessionID));
        InternalAddPage(page.get());
        if (page->PageNo() == -1) RaiseQR4Error(20064, MsgInvalidPageNumber);
    } else {
        const int32_t pageNo = removed.Items[removed.ItemCount - 1];
        // A shared copy of the page given up may hold what the session changed in it
        // before; the number starts afresh, and a cancel then reads the stored page.
        DropAllWithNumber(FSharedPages, pageNo);
        ForgetCleanPage(pageNo);
        // A copy kept to be written before the release is not written now.
        DropAllWithNumber(info.DirtyPages, pageNo);
        page.reset(NewPage(pageNo, SessionID));
        removed.Delete(removed.ItemCount - 1);
    }
    page->SetUseCount(1);
    page->SetIsDirty(true);
    page->SetLastUse(++FUseTick);
    ++FChangedInMemory;
    TQR4Page* added = page.release();
    AppendTo(info.DirtyPages, added);
    if (!reuse) {
        info.AddedPageNumbers->Append(added->PageNo());
    } else {
        InternalInitPage(added);
    }
    if (FPageOperationHook != nullptr) FPageOperationHook->Added(added->PageNo());
    return added;
}

void TQR4PageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
    AccessFrame frame(*this);
    if (FPageOperationHook != nullptr) FPageOperationHook->Begin(TQR4PageOperation::RemovePage, PageNo);
    TQR4SessionPageInfo& info = SessionInfo(SessionID);
    info.RemovedPageNumbers->Append(PageNo);
    if (TQR4Page* page = info.DirtyPages.Find(PageNo)) Drop(page);
    ForgetCleanPage(PageNo);
}

void TQR4PageManager::RemovePageAfterWrite(int32_t SessionID, int32_t PageNo) {
    AccessFrame frame(*this);
    if (FPageOperationHook != nullptr) FPageOperationHook->Begin(TQR4PageOperation::RemovePage, PageNo);
    SessionInfo(SessionID).RemovedPageNumbers->Append(PageNo);
    ForgetCleanPage(PageNo);
}

TQR4Page* TQR4PageManager::GetPage(int32_t SessionID, int32_t PageNo,
                                   const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired) {
    AccessFrame frame(*this);
    if (FPageOperationHook != nullptr) FPageOperationHook->Begin(TQR4PageOperation::GetPage, PageNo);
    TQR4SessionPageInfo& info = SessionInfo(SessionID);
    TQR4Page* page = info.DirtyPages.Find(PageNo);
    if (page != nullptr && page->SpillSlot() >= 0) {
        Unspill(page);
        ++FChangedInMemory;
    }
    if (page == nullptr) {
        page = FSharedPages.Find(PageNo);
        if (page == nullptr) {
            page = NewPage(PageNo, SessionID);
            AppendTo(FSharedPages, page);
            bool kept = false;
            try {
                // The counter is read first: a commit that lands in between makes
                // the page look stale, never fresh.
                const uint32_t state = CurrentState();
                kept = TakeCleanImage(page, state);
                if (!kept) {
                    if (FSpareBuffer != nullptr && FSpareBufferSize == page->PageSize()) {
                        page->AdoptPageBuffer(FSpareBuffer);
                        FSpareBuffer = nullptr;
                    }
                    page->SetState(state);
                    ReadPageAndFollowing(page, state);
                    page->NoteBytesAsStored();
                }
            } catch (...) {
                Drop(page);
                throw;
            }
            if (FDiskPageManager && !kept) {
                const TQR4DiskPageHeader header = page->PageHeader();
                if (header.Signature == QR4PageSignature) {
                    if (header.ObjectID == -5) page->SetStateType(dbstFreeSpaceManager);
                    if (header.ObjectID == -4) page->SetStateType(dbstTableList);
                }
            }
        } else if (!FExclusive && (!IsSynchronizationRequired || IsSynchronizationRequired(page->State()))) {
            try {
                page->Synchronize();
            } catch (...) {
                Drop(page);
                throw;
            }
        }
        page->SetParentList(&FSharedPages);
    }
    if (page->IsDirty() && page->UseCount() > 0 && page->SessionID() != SessionID)
        RaiseQR4Error(20090, MsgPageUsedByOtherSession);
    page->SetSessionID(SessionID);
    page->SetUseCount(page->UseCount() + 1);
    page->SetLastUse(++FUseTick);
    return page;
}

void TQR4PageManager::PutPageInFull(TQR4Page* aPage) {
    if (aPage->PageNo() == -1) RaiseQR4Error(20065, MsgInvalidPageNumber);
    AccessFrame frame(*this);
    // A page's parent list is set exactly while the page is listed there: every way out
    // of a list (Drop, a trim, a swap of the list) clears it or deletes the page.
    TQR4PageList* parent = aPage->ParentList();
    const bool listed = parent != nullptr;
    if (!listed) {
        if (FOrphans.count(aPage) == 0) RaiseQR4Error(20040, MsgReleasedTooEarly);
        aPage->SetUseCount(aPage->UseCount() - 1);
        if (aPage->UseCount() <= 0) {
            FOrphans.erase(aPage);
            delete aPage;
        }
        return;
    }
    aPage->SetUseCount(aPage->UseCount() - 1);
    if (aPage->UseCount() < 0) {
        const int32_t useCount = aPage->UseCount();
        aPage->SetUseCount(0);
        RaiseQR4Error(10665, MsgInvalidUseCount, {useCount, aPage->PageNo()});
    }
    if (parent != &FSharedPages) {
        if (MayExceedChangedPageLimit()) LimitChangedPages();
        return;
    }
    if (aPage->UseCount() == 0 && aPage->IsDirty()) {
        NotePageListChange();
        FSharedPages.Erase(aPage);
        AppendTo(SessionInfo(aPage->SessionID()).DirtyPages, aPage);
        ++FChangedInMemory;
        LimitChangedPages();
        return;
    }
    TrimSharedPages();
}

void TQR4PageManager::EncodeParkedPage(uint8_t*, int32_t) {}
void TQR4PageManager::DecodeParkedPage(uint8_t*, int32_t) {}

int32_t TQR4PageManager::SpilledPageCount() const { return FSpill ? FSpill->SlotsInUse() : 0; }

int32_t TQR4PageManager::ChangedPageCount(int32_t SessionID) {
    AccessFrame frame(*this);
    const TQR4SessionPageInfo* info = FindSession(SessionID);
    return info != nullptr ? static_cast<int32_t>(info->DirtyPages.size()) : 0;
}

int64_t TQR4PageManager::SpillReadTransfers() const { return FSpill ? FSpill->ReadTransfers() : 0; }

void TQR4PageManager::Unspill(TQR4Page* Page) {
    Page->AllocPageBuffer();
    try {
        FSpill->Load(Page->SpillSlot(), Page->PageBuffer());
    } catch (...) {
        Page->FreeAndNilPageBuffer();
        throw;
    }
    FSpill->Release(Page->SpillSlot());
    Page->SetSpillSlot(-1);
}

void TQR4PageManager::LimitChangedPages() {
    const int32_t limit = ChangedPageLimit();
    if (FSpillFailed || FChangedInMemory <= std::max(limit, FChangedCheckAt) || !CanParkChangedPages()) return;
    // Pages that cannot leave (held, or not on a buffer of their own) may keep the count
    // above the limit; the next walk then waits for half a limit of new changed pages,
    // so that walks stay in proportion to the changes.
    struct NextCheck {
        TQR4PageManager& Manager;
        int32_t Limit;
        ~NextCheck() {
            Manager.FChangedCheckAt = Manager.FChangedInMemory > Limit ? Manager.FChangedInMemory + Limit / 2 : 0;
        }
    } nextCheck{*this, limit};
    ++FChangedPageWalks;
    std::vector<TQR4Page*> idle;
    int32_t inMemory = 0;
    for (const auto& info : FSessions) {
        for (TQR4Page* page : info->DirtyPages) {
            if (page->SpillSlot() >= 0 || page->PageBuffer() == nullptr) continue;
            ++inMemory;
            if (page->UseCount() == 0 && page->IsDirty() && page->HasOwnPageSizeBuffer()) idle.push_back(page);
        }
    }
    FChangedInMemory = inMemory;
    CountChangedBytes(inMemory);
    if (inMemory <= limit) return;
    const size_t count = std::min(idle.size(), static_cast<size_t>(inMemory - limit / 2));
    std::nth_element(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end(),
                     [](const TQR4Page* a, const TQR4Page* b) { return a->LastUse() < b->LastUse(); });
    // In page order, so that the pages an apply writes together lie in slots that follow
    // one another and come back together.
    std::sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count),
              [](const TQR4Page* a, const TQR4Page* b) { return a->PageNo() < b->PageNo(); });
    try {
        if (!FSpill)
            FSpill = std::make_unique<TQR4PageSpill>(
                FPageSize, [this](uint8_t* Buffer, int32_t Count) { EncodeParkedPage(Buffer, Count); },
                [this](uint8_t* Buffer, int32_t Count) { DecodeParkedPage(Buffer, Count); },
                [this] { return ParkedPagesCoded(); });
        std::vector<const uint8_t*> buffers(count);
        std::vector<int32_t> slots(count);
        for (size_t i = 0; i < count; ++i) buffers[i] = idle[i]->PageBuffer();
        int32_t stored = 0;
        // The pages stored before a failure are parked all the same.
        const auto park = [&] {
            for (int32_t i = 0; i < stored; ++i) {
                TQR4Page* page = idle[static_cast<size_t>(i)];
                page->SetSpillSlot(slots[static_cast<size_t>(i)]);
                page->FreeAndNilPageBuffer();
                --FChangedInMemory;
            }
        };
        try {
            FSpill->StoreMany(buffers.data(), static_cast<int32_t>(count), slots.data(), stored);
        } catch (...) {
            park();
            throw;
        }
        park();
    } catch (...) {
        // The temporary file refuses: the pages stay in memory, as they would without it.
        FSpillFailed = true;
    }
    CountChangedBytes(FChangedInMemory);
}

void TQR4PageManager::TrimSharedPages() {
    // The first pages in list order that nobody holds leave until the list is
    // down to the capacity (or no such page is left), in one pass that ends at the
    // last of them.
    const size_t capacity = static_cast<size_t>(FCacheCapacity);
    if (FSharedPages.size() <= capacity) return;
    NotePageListChange();
    FTrimmedPages.clear();
    FSharedPages.EraseFirstIf(FSharedPages.size() - capacity, [&](TQR4Page* page) {
        if (page->UseCount() > 0) return false;
        FTrimmedPages.push_back(page);
        return true;
    });
    for (TQR4Page* page : FTrimmedPages) {
        try {
            LetTrimmedPageGo(page);
        } catch (...) {
            // No room for the store's bookkeeping: the page goes as it would without it.
        }
        delete page;
    }
    FTrimmedPages.clear();
}

void TQR4PageManager::LetTrimmedPageGo(TQR4Page* Page) {
    if (!FDiskPageManager) return;
    uint8_t* left = nullptr;
    if (CleanPagesInUse() && Page->BytesAsStored() && Page->SpillSlot() < 0 && Page->HasOwnPageSizeBuffer()) {
        TQR4CleanPageStore& store = CleanPages();
        TQR4CleanPageStore::TImage image{Page->PageNo(), Page->State(), Page->StateType(),
                                         Page->ReleaseOwnPageBuffer()};
        try {
            left = store.Keep(image);
        } catch (...) {
            Page->AdoptPageBuffer(image.Buffer);
            throw;
        }
    } else {
        left = Page->TakeOwnPageBuffer();
    }
    // A disk store reads every byte of a page into its buffer: a buffer let go serves
    // the next miss as it is.
    if (left == nullptr) return;
    if (FSpareBuffer == nullptr) {
        if (EncryptionInUse.load() && PagesMayHoldSecrets()) std::memset(left, 0, FPageSize);
        FSpareBuffer = left;
        FSpareBufferSize = FPageSize;
    } else {
        GiveFollowingBuffer(left);
    }
}

bool TQR4PageManager::TakeCleanImage(TQR4Page* Page, uint32_t State) {
    if (!FCleanPages || !CleanPagesInUse()) return false;
    TQR4CleanPageStore::TImage image;
    if (!FCleanPages->Take(Page->PageNo(), image)) return false;
    if ((!FExclusive && IsStateChanged(image.State, State, image.StateType)) ||
        (image.AsStored && !DecodeStoredImage(image.Buffer))) {
        GiveFollowingBuffer(image.Buffer);
        return false;
    }
    Page->AdoptPageBuffer(image.Buffer);
    Page->SetState(image.State);
    Page->SetStateType(image.StateType);
    Page->NoteBytesAsStored();
    return true;
}

void TQR4PageManager::InternalWritePages(TQR4Page* const* Pages, int32_t Count, int32_t& Written) {
    for (Written = 0; Written < Count; ++Written) InternalWritePage(Pages[Written]);
}

std::exception_ptr TQR4PageManager::UnspillRun(TApplyRun& Run) {
    std::exception_ptr failure;
    size_t end = Run.Pages.size();
    std::vector<size_t> parked;
    std::vector<int32_t> slots;
    std::vector<uint8_t*> buffers;
    for (size_t i = 0; i < Run.Pages.size(); ++i) {
        if (!Run.Parked[i]) continue;
        TQR4Page* page = Run.Pages[i];
        try {
            // Uncleared: the load fills every byte of it, and one it did not fill is freed unread.
            page->AdoptPageBuffer(static_cast<uint8_t*>(MemoryManager->GetMemFromSlab(FPageSize)));
        } catch (...) {
            failure = std::current_exception();
            end = i;
            break;
        }
        parked.push_back(i);
        slots.push_back(page->SpillSlot());
        buffers.push_back(page->PageBuffer());
    }
    int32_t loaded = 0;
    if (!parked.empty()) {
        try {
            FSpill->LoadMany(slots.data(), buffers.data(), static_cast<int32_t>(parked.size()), loaded);
        } catch (...) {
            // An earlier page than one whose buffer could not be had.
            failure = std::current_exception();
            end = parked[static_cast<size_t>(loaded)];
        }
    }
    for (size_t k = 0; k < parked.size(); ++k) {
        TQR4Page* page = Run.Pages[parked[k]];
        if (k < static_cast<size_t>(loaded)) {
            FSpill->Release(page->SpillSlot());
            page->SetSpillSlot(-1);
        } else {
            page->FreeAndNilPageBuffer();
        }
    }
    Run.Pages.resize(end);
    Run.Parked.resize(end);
    return failure;
}

void TQR4PageManager::WriteRun(TApplyRun& Run, TApplyProgress& Progress) {
    const std::exception_ptr notBack = UnspillRun(Run);
    int32_t done = 0;
    const auto note = [&] {
        for (int32_t i = 0; i < done; ++i) {
            TQR4Page* page = Run.Pages[static_cast<size_t>(i)];
            page->SetIsDirty(false);
            page->NoteBytesAsStored();
            if (Run.Parked[static_cast<size_t>(i)])
                page->FreeAndNilPageBuffer();
            else
                Progress.Written.push_back(page);
            Progress.TableList = Progress.TableList || page->StateType() == dbstTableList;
        }
        Progress.AnyWritten = Progress.AnyWritten || done > 0;
        Run.Pages.clear();
        Run.Parked.clear();
    };
    try {
        InternalWritePages(Run.Pages.data(), static_cast<int32_t>(Run.Pages.size()), done);
    } catch (...) {
        note();
        throw;
    }
    note();
    if (notBack) std::rethrow_exception(notBack);
}

bool TQR4PageManager::ApplyWrites(TQR4SessionPageInfo& Info, TQR4ApplyEnd End, std::exception_ptr& FirstError) {
    // Pages of consecutive numbers go to the file together, in the list's order; the
    // run is bounded so that the parked pages it brings back stay few.
    constexpr size_t MaxRun = 32;
    TApplyProgress progress;
    TApplyRun run;
    try {
        std::vector<int32_t> numbers;
        numbers.reserve(Info.DirtyPages.size());
        for (TQR4Page* page : Info.DirtyPages) numbers.push_back(page->PageNo());
        PrepareApplyWrites(numbers, End);
        for (TQR4Page* page : Info.DirtyPages) {
            if (!run.Pages.empty() && (page->PageNo() != run.Pages.back()->PageNo() + 1 || run.Pages.size() == MaxRun))
                WriteRun(run, progress);
            // A page that cannot be written ends the apply after the pages before it.
            try {
                if (!page->IsDirty()) RaiseQR4Error(10822, MsgNotDirty, {page->PageNo()});
                if (page->UseCount() > 0)
                    RaiseQR4Error(10823, MsgUsedPage,
                                      {page->PageNo(), page->UseCount()});
            } catch (...) {
                WriteRun(run, progress);
                throw;
            }
            // A parked page comes back for its write only (with its run), and leaves memory
            // after it.
            run.Pages.push_back(page);
            run.Parked.push_back(page->SpillSlot() >= 0);
        }
        WriteRun(run, progress);
    } catch (...) {
        FirstError = std::current_exception();
    }
    std::vector<TQR4Page*>& written = progress.Written;
    const bool anyWritten = progress.AnyWritten;
    const bool tableList = progress.TableList;
    // Written pages replace their shared copies; the rest are dropped unwritten.
    TQR4PageList dirty;
    dirty.swap(Info.DirtyPages);
    for (TQR4Page* page : dirty) {
        page->SetParentList(nullptr);
        if (page->IsDirty()) {
            Drop(page);
            continue;
        }
        DropAllWithNumber(FSharedPages, page->PageNo());
        if (page->PageBuffer() == nullptr) {
            Drop(page);  // written from the spill file: the next read takes the stored page
            continue;
        }
        AppendTo(FSharedPages, page);
    }
    const bool allWritten = !FirstError;
    if (!anyWritten && FirstError) return false;
    try {
        RunApplyHook();
        // The counters move only once the pages they announce are in the file.
        uint32_t state = UpdateState(dbstData);
        if (tableList) state = UpdateState(dbstTableList);
        for (TQR4Page* page : written) page->SetState(state);
    } catch (...) {
        if (!FirstError) FirstError = std::current_exception();
    }
    return allWritten;
}

void TQR4PageManager::ApplyChanges(int32_t SessionID, TQR4ApplyEnd End) {
    AccessFrame frame(*this);
    NotePageSetChange();
    TakeUnreleasedPages(SessionID);
    TQR4SessionPageInfo* info = FindSession(SessionID);
    if (info == nullptr) return;
    std::exception_ptr firstError;
    const bool written = ApplyWrites(*info, End, firstError);
    TQR4IntegerArray& removed = *info->RemovedPageNumbers;
    std::vector<int32_t> unreleased;
    if (written) {
        // Every page is written (a counter that did not move is no reason to keep pages
        // that nothing refers to); each release stands on its own.
        for (int32_t i = 0; i < removed.ItemCount; ++i) {
            const int32_t pageNo = removed.Items[i];
            try {
                InternalRemovePage(pageNo);
            } catch (...) {
                if (!firstError) firstError = std::current_exception();
                if (InternalRemovePageLeftInUse()) unreleased.push_back(pageNo);
            }
            DropAllWithNumber(FSharedPages, pageNo);
        }
    } else {
        for (int32_t i = 0; i < removed.ItemCount; ++i) unreleased.push_back(removed.Items[i]);
        // What the file refers to of the added pages depends on the writes that were made.
        const TQR4IntegerArray& added = *info->AddedPageNumbers;
        for (int32_t i = 0; i < added.ItemCount; ++i) unreleased.push_back(added.Items[i]);
    }
    if (!unreleased.empty()) FUnreleasedPages.emplace_back(SessionID, std::move(unreleased));
    // The session is empty whatever happened; pages not released stay allocated.
    removed.SetSize(0);
    info->AddedPageNumbers->SetSize(0);
    CountChangedBytes();
    if (firstError) std::rethrow_exception(firstError);
    // A change that failed part way keeps its journal for whoever makes the file whole.
    EndOfApply(End);
}

std::vector<int32_t> TQR4PageManager::TakeUnreleasedPages(int32_t SessionID) {
    std::vector<int32_t> pages;
    for (auto it = FUnreleasedPages.begin(); it != FUnreleasedPages.end(); ++it) {
        if (it->first != SessionID) continue;
        pages = std::move(it->second);
        FUnreleasedPages.erase(it);
        break;
    }
    return pages;
}

void TQR4PageManager::CancelChanges(int32_t SessionID) {
    AccessFrame frame(*this);
    NotePageSetChange();
    TQR4SessionPageInfo* info = FindSession(SessionID);
    if (info == nullptr) return;
    std::exception_ptr firstError;
    TQR4IntegerArray& added = *info->AddedPageNumbers;
    for (int32_t i = 0; i < added.ItemCount; ++i) {
        try {
            InternalRemovePage(added.Items[i]);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    added.SetSize(0);
    TQR4PageList dirty;
    dirty.swap(info->DirtyPages);
    for (TQR4Page* page : dirty) {
        try {
            if (!page->IsDirty()) RaiseQR4Error(10820, MsgNotDirty, {page->PageNo()});
            if (page->UseCount() > 0)
                RaiseQR4Error(10821, MsgUsedPage,
                                  {page->PageNo(), page->UseCount()});
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
        page->SetParentList(nullptr);
        Drop(page);
    }
    // A page the session gave up may have been changed in the shared list before it was
    // given up (a merged node); its copy goes too, and the next read takes the stored one.
    TQR4IntegerArray& removed = *info->RemovedPageNumbers;
    for (int32_t i = 0; i < removed.ItemCount; ++i) {
        DropAllWithNumber(FSharedPages, removed.Items[i]);
        ForgetCleanPage(removed.Items[i]);
    }
    removed.SetSize(0);
    CountChangedBytes();
    try {
        WriteOutDeferredWrites();
    } catch (...) {
        if (!firstError) firstError = std::current_exception();
    }
    if (firstError) std::rethrow_exception(firstError);
}

void TQR4PageManager::ClearCache() {
    AccessFrame frame(*this);
    NotePageSetChange();
    TQR4PageList shared;
    shared.swap(FSharedPages);
    for (TQR4Page* page : shared) {
        page->SetParentList(nullptr);
        Drop(page);
    }
    ForgetCleanPages();
}

}  // namespace qr4
