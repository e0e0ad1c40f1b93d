#include "qrd/storage/pages/QRDCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/os/PageBudget.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDCacheThread.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDPageSpill.h"

namespace qrd {

namespace {

// How far the list of pages that joined the shared set since the last commit may
// outgrow the set before it is dropped for a look at every page.
constexpr size_t JoinedPagesSlack = 1024;
// The most changed pages a commit hands to its manager at once to be written together.
constexpr size_t MaxWriteRun = 128;
// The most parked pages it brings back to memory at once to be written together.
constexpr size_t MaxParkedWriteRun = 32;
// About how many bytes of a commit's pages are written before the system is asked to
// start writing them out.
constexpr int32_t WriteBehindBytes = 1 << 20;
constexpr int32_t MsgCacheModificationStarted = 64882;  // "Error in TQRDCache - data modification already started. ..."
constexpr int32_t MsgInvalidTableID = 64887;            // "Error - invalid TableID = %d"
constexpr int32_t MsgGetPageInvalidParameters = 64910;  // "Error in TQRDCache.GetPage - invalid parameters. ..."
constexpr int32_t MsgPageExists = 64911;                // "Error - page already exists. PageNo = %d, index = %d"
constexpr int32_t MsgNilPointer = 64980;                // "Nil pointer occured"

constexpr int32_t ErrGetPageInvalidParameters = 11801;
constexpr int32_t ErrLockActiveNoSets = 11804;
constexpr int32_t ErrUnlockActiveNoSets = 11805;
constexpr int32_t ErrRemovePageTwice = 11807;
constexpr int32_t ErrModificationStarted = 11828;
constexpr int32_t ErrRemovePagesTwice = 11846;
constexpr int32_t ErrInvalidTableID = 11865;

// Step sizes of the sorted sets of a cache.
constexpr int32_t SetAllocBy = 10;
constexpr int32_t SetMaxAllocBy = 1000;
// Every page-number array of the engine: size 0, step 1, maximum step 100.
constexpr int32_t ArrayAllocBy = 1;
constexpr int32_t ArrayMaxAllocBy = 100;

// Releases a lock taken before the hold was made; the destructor never raises.
class TLockHold {
public:
    explicit TLockHold(TQRDReadWriteThreadSync* Sync) : FSync(Sync) {}
    ~TLockHold() {
        if (FSync == nullptr) return;
        try {
            FSync->Unlock();
        } catch (...) {
        }
    }
    TLockHold(const TLockHold&) = delete;
    TLockHold& operator=(const TLockHold&) = delete;

private:
    TQRDReadWriteThreadSync* FSync;
};

// Takes the page's own lock for the hold's lifetime.
class TPageLockHold {
public:
    explicit TPageLockHold(TQRDPage* Page) : FPage(Page) { FPage->Lock(); }
    ~TPageLockHold() {
        try {
            FPage->Unlock();
        } catch (...) {
        }
    }
    TPageLockHold(const TPageLockHold&) = delete;
    TPageLockHold& operator=(const TPageLockHold&) = delete;

private:
    TQRDPage* FPage;
};

// The process's use tick of shared pages: a page that joins the shared set and every
// trim pass advance it, a hit stamps the page with it (see NoteSharedUse).
std::atomic<uint64_t> GSharedUseTick{1};

void FreePage(TQRDPage* Page) noexcept { delete Page; }

// Takes the entry of PageNo out of Set when it holds exactly Page.
bool RemoveIfHeld(TQRDSortedPageArray& Set, int32_t PageNo, const TQRDPage* Page) {
    const int32_t index = Set.IndexOf(PageNo);
    if (index < 0 || Set.ValueAt(index) != Page) return false;
    Set.DeleteAt(index);
    return true;
}

bool RemoveIfHeld(TQRDSharedPageSet& Set, int32_t PageNo, const TQRDPage* Page) {
    return Set.RemoveIfHeld(PageNo, Page);
}

}  // namespace

// ---- TQRDCache ----

TQRDCache::TQRDCache(TQRDPageManager* PageManager) : TQRDCache(PageManager, true) {}

TQRDCache::TQRDCache(TQRDPageManager* PageManager, bool JoinThread)
    : FSharedPages(std::make_unique<TQRDSharedPageSet>()),
      FSharedSync(std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, this, "SharedSync")),
      LPageManager(PageManager) {
    if (JoinThread) JoinCacheThread();
}

TQRDCache::~TQRDCache() {
    LeaveCacheThread();
    // Nobody may hold a page of a cache that is being destroyed: every page goes now.
    FreeAllPages();
    try {
        CancelChanges();
    } catch (...) {
    }
    const int64_t counted = FChangedBytesCounted.exchange(0, std::memory_order_relaxed);
    if (counted != 0) platform::ChangedPageBudget().Add(-counted);
    const int64_t shared = FSharedBytesCounted.exchange(0, std::memory_order_relaxed);
    if (shared != 0) platform::SharedPageBudget().Add(-shared);
}

void TQRDCache::JoinCacheThread() {
    if (FRegistered) return;
    RegisterCacheWithThread(this);
    FRegistered = true;
}

void TQRDCache::LeaveCacheThread() noexcept {
    if (!FRegistered) return;
    FRegistered = false;
    UnregisterCacheFromThread(this);
}

void TQRDCache::FreeAllPages() noexcept {
    FreeSparePages();
    FSharedPages->ForEach([](int32_t, TQRDPage* page) { FreePage(page); });
    FSharedPages->Clear();
    if (FUpdatedPages == nullptr) return;
    for (int32_t i = 0; i < FUpdatedPages->Count(); ++i) FreePage(FUpdatedPages->ValueAt(i));
    try {
        FUpdatedPages->SetSize(0);
    } catch (...) {
    }
}

TQRDPage* TQRDCache::CreatePageObject(int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                                      TQRDPageSet* Parent) {
    auto page = std::make_unique<TQRDPage>(LPageManager, this);
    page->SetPageNo(PageNo);
    LPageManager->InitPage(page.get());
    page->SetState(State);
    page->SetStateType(StateType);
    page->SetParent(Parent);
    page->SetTableID(-1);
    page->SetUpdated(Parent != FSharedPages.get());
    return page.release();
}

// -- locks --

void TQRDCache::LockShared(bool Exclusive) { FSharedSync->Lock(Exclusive); }

void TQRDCache::UnlockShared() { FSharedSync->Unlock(); }

void TQRDCache::LockActive(bool Exclusive) {
    if (!FSessionSetsReady.load()) RaiseQRDError(ErrLockActiveNoSets, MsgNilPointer);
    FActiveSync->Lock(Exclusive);
}

void TQRDCache::UnlockActive() {
    if (!FSessionSetsReady.load()) RaiseQRDError(ErrUnlockActiveNoSets, MsgNilPointer);
    FActiveSync->Unlock();
}

// -- page helpers --

void TQRDCache::ReleaseDetachedPage(TQRDPage* Page) noexcept {
    if (Page == nullptr) return;
    // Holders of a page that stays with them see the stamp it had when it left.
    Page->LeaveStampChain();
    if (Page->Detach()) FreePage(Page);
}

bool TQRDCache::Unpin(TQRDPage* Page) noexcept {
    if (!Page->Unpin()) return false;
    FreePage(Page);
    return true;
}

void TQRDCache::ReplaceShared(int32_t PageNo, TQRDPage* Page) {
    NoteJoiningPage(PageNo);
    TQRDPage* former = FSharedPages->Replace(PageNo, Page);
    if (former != Page) ReleaseDetachedPage(former);
}

void TQRDCache::ShareWrittenPages(int32_t Processed, const std::vector<int32_t>& PageNos,
                                  const std::vector<TQRDPage*>& Pages) {
    // Step 5 looks at the written pages with those that joined the set meanwhile.
    for (const int32_t pageNo : PageNos) NoteJoiningPage(pageNo);
    FUpdatedPages->DeleteRange(0, Processed);
    std::vector<TQRDPage*> replaced;
    FSharedPages->PutMany(PageNos.data(), Pages.data(), static_cast<int32_t>(Pages.size()), replaced);
    for (TQRDPage* former : replaced) ReleaseDetachedPage(former);
}

TQRDPage* TQRDCache::NewSharedPageObject(int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                                         bool ReadWhole) {
    TQRDPage* spare = nullptr;
    {
        std::lock_guard<std::mutex> guard(FSpareGuard);
        if (!FSparePages.empty()) {
            spare = FSparePages.back();
            FSparePages.pop_back();
        }
    }
    if (spare != nullptr) {
        spare->PrepareForReuse(PageNo);
        if (LPageManager->ReinitPage(spare, ReadWhole)) {
            spare->SetState(State);
            spare->SetStateType(StateType);
            spare->SetParent(FSharedPages.get());
            spare->SetTableID(PageTableID());
            return spare;
        }
        FreePage(spare);
    }
    return CreatePageObject(PageNo, StateType, State, FSharedPages.get());
}

void TQRDCache::FreeSparePages() noexcept {
    std::vector<TQRDPage*> spares;
    {
        std::lock_guard<std::mutex> guard(FSpareGuard);
        spares.swap(FSparePages);
    }
    for (TQRDPage* page : spares) FreePage(page);
}

TQRDPage* TQRDCache::ReadSharedPage(int32_t PageNo, TQRDDBStateType StateType, uint32_t State, int32_t TableID) {
    std::unique_ptr<TQRDPage> fresh(NewSharedPageObject(PageNo, StateType, State, true));
    fresh->SetTableID(TableID);
    LPageManager->DirectReadPage(fresh.get());
    return fresh.release();
}

void TQRDCache::CopyPageContents(TQRDPage* Source, TQRDPage* Dest) {
    {
        TPageLockHold hold(Source);
        // Pages of a memory page manager borrow one buffer per number.
        if (Dest->PageBuffer() != Source->PageBuffer())
            std::memcpy(Dest->PageBuffer(), Source->PageBuffer(), static_cast<size_t>(Source->PageSize()));
        Dest->SetState(Source->State());
        Dest->SetStateType(Source->StateType());
        Dest->SetContentsChecked(Source->ContentsChecked());
    }
    Dest->SetLastAccessTime(GetTicks());
}

void TQRDCache::ResetToShared(TQRDPage* Page, uint32_t Now) {
    // The use count stays: a page is freed only when nobody holds it.
    Page->SetLastAccessTime(Now);
    NoteSharedArrival(Page);
    Page->SetUpdated(false);
    Page->SetParent(FSharedPages.get());
}

bool TQRDCache::CheckPageState(TQRDPage* Page, uint32_t aState1, TQRDDBStateType StateType2, uint32_t aState2) {
    const TQRDDBStateType type = Page->StateType();
    if (!Page->Updated() && !TQRDStampChain::StampStays(type, Page->State(), aState1, StateType2, aState2,
                                                        FState1.load(), FState2.load()))
        return false;
    Page->SetState(TQRDStampChain::StampAfter(type, aState1, StateType2, aState2));
    return true;
}

bool TQRDCache::IsPageFreeable(TQRDPage* Page, uint32_t Now) {
    if (Page->UseCount() != 0) {
        // In use now; its LastUse moves once it is put, which the next pass sees.
        Page->SetLastAccessTime(Now);
        return false;
    }
    const uint64_t lastUse = Page->LastUse();
    if (lastUse != Page->TimedUse()) {
        // Used since its time was stamped: no later than now.
        Page->SetLastAccessTime(Now);
        Page->SetTimedUse(lastUse);
        return false;
    }
    return GetTicksElapsed(Now, Page->LastAccessTime()) > QRDCacheIdlePageTime;
}

void TQRDCache::CountSharedBytes() noexcept {
    const int64_t bytes = int64_t{FSharedPages->Count()} * std::max<int32_t>(LPageManager->PageSize(), 0);
    const int64_t before = FSharedBytesCounted.exchange(bytes, std::memory_order_relaxed);
    if (bytes != before) platform::SharedPageBudget().Add(bytes - before);
}

void TQRDCache::NoteTrimDue() {
    CountSharedBytes();
    const platform::PageBudget& budget = platform::SharedPageBudget();
    if (budget.Used() > budget.Limit()) FTrimDue.store(true);
}

void TQRDCache::NoteSharedUse(TQRDPage* Page) noexcept {
    Page->SetLastUse(GSharedUseTick.load(std::memory_order_relaxed));
}

void TQRDCache::NoteSharedArrival(TQRDPage* Page) noexcept {
    // The put-back of the pin the page arrived with stamps the same tick: no use of its own.
    const uint64_t tick = GSharedUseTick.fetch_add(1, std::memory_order_relaxed) + 1;
    Page->SetLastUse(tick);
    Page->SetTimedUse(tick);
    Page->SetArrivalUse(tick);
}

void TQRDCache::NoteArrivalForTrim(int32_t PageNo) noexcept {
    ++FArrivalsSinceTrim;
    if (PageNo < 0 || static_cast<size_t>(PageNo) >= FFreedAt.size()) return;
    const uint32_t freedAt = FFreedAt[static_cast<size_t>(PageNo)];
    const int64_t limit = platform::SharedPageBudget().Limit();
    const int32_t pageSize = LPageManager->PageSize();
    if (freedAt == 0 || limit <= 0 || pageSize <= 0) return;
    if (static_cast<int64_t>(static_cast<uint32_t>(FFreedCount - freedAt)) <= limit / pageSize) ++FRecallsSinceTrim;
}

void TQRDCache::NoteFreedForBudget(int32_t PageNo) noexcept {
    if (PageNo < 0 || PageNo >= QRDTrimRecallPageLimit) return;
    const auto at = static_cast<size_t>(PageNo);
    try {
        if (at >= FFreedAt.size())
            FFreedAt.resize(std::min<size_t>(std::max(at + 1, FFreedAt.size() * 2), QRDTrimRecallPageLimit));
    } catch (...) {
        return;  // not followed
    }
    if (++FFreedCount == 0) FFreedCount = 1;
    FFreedAt[at] = FFreedCount;
}

void TQRDCache::ChooseTrimOrder() noexcept {
    // Too few reads since the last trim to tell: they count towards the next one.
    constexpr int64_t FewestArrivals = 32;
    if (FArrivalsSinceTrim < FewestArrivals) return;
    if (FRecallsSinceTrim * 2 > FArrivalsSinceTrim)
        FKeepOlderPages = true;
    else if (FRecallsSinceTrim * 4 < FArrivalsSinceTrim)
        FKeepOlderPages = false;
    FArrivalsSinceTrim = 0;
    FRecallsSinceTrim = 0;
}

void TQRDCache::TrimIfDue() noexcept {
    if (!FTrimDue.exchange(false)) return;
    try {
        ClearSharedCache();
    } catch (...) {
        // The cache thread's next pass tries again.
    }
}

// -- sessions --

void TQRDCache::BeginChanges(int32_t SessionID, TQRDDBStateType StateType, uint32_t State) {
    // The exchange finds an active session as it is and changes nothing: a session that
    // changes on (every page it asks for update) is answered by a look alone.
    int32_t active = FActiveSessionID.load();
    if (active != SessionID) {
        active = -1;
        if (!FActiveSessionID.compare_exchange_strong(active, SessionID) && active != SessionID)
            RaiseQRDError(ErrModificationStarted, MsgCacheModificationStarted,
                          {SessionID, active, static_cast<int>(StateType), State, ClassName(), ObjectIdentityText(this)});
    }
    if (!FSessionSetsReady.load()) {
        std::lock_guard<std::mutex> guard(FSessionSetsGuard);
        if (!FSessionSetsReady.load()) {
            FAddedPages = std::make_unique<TQRDPageArray>(0, ArrayAllocBy, ArrayMaxAllocBy);
            FDeletedPages = std::make_unique<TQRDPageArray>(0, ArrayAllocBy, ArrayMaxAllocBy);
            FUpdatedPages = std::make_unique<TQRDSortedPageArray>(0, SetAllocBy, SetMaxAllocBy);
            FActiveSync = std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, this, "ActiveSync");
            FSessionSetsReady.store(true);
        }
    }
    NoteChangeState(StateType, State);
}

TQRDPage* TQRDCache::MakeSessionPage(int32_t PageNo, int32_t SessionID, TQRDDBStateType StateType, uint32_t State,
                                     bool DoNotUse) {
    std::unique_ptr<TQRDPage> page(CreatePageObject(PageNo, StateType, State, FUpdatedPages.get()));
    page->SetUseCount(DoNotUse ? 0 : 1);
    page->SetSessionID(SessionID);
    page->SetUpdated(true);
    NoteSessionUse(page.get());
    FUpdatedPages->Insert(PageNo, page.get());
    return page.release();
}

TQRDPage* TQRDCache::AddPage(int32_t SessionID, TQRDDBStateType StateType, uint32_t State, bool DoNotUse) {
    if (FPageOperationHook) FPageOperationHook(TQRDCachePageOperation::AddPage, -1);
    BeginChanges(SessionID, StateType, State);
    LockActive(true);
    TLockHold hold(FActiveSync.get());
    int32_t pageNo = -1;
    for (int32_t i = FDeletedPages->Count() - 1; i >= 0; --i) {
        const int32_t candidate = FDeletedPages->PageNoAt(i);
        if (FUpdatedPages->IndexOf(candidate) < 0) {
            pageNo = candidate;
            FDeletedPages->DeleteByPosition(i);
            break;
        }
    }
    const bool reused = pageNo >= 0;
    if (!reused) {
        // The new page is written at the session's commit: in an exclusive open the
        // gain's map and header writes wait for it too.
        const TQRDDiskPageManager::TPageGainFrame gain(
            LPageManager->DiskPageManager() ? static_cast<const TQRDDiskPageManager*>(LPageManager) : nullptr);
        pageNo = LPageManager->DirectAddPage();
        FAddedPages->Insert(pageNo, false);
    }
    TQRDPage* page = nullptr;
    try {
        page = MakeSessionPage(pageNo, SessionID, StateType, State, DoNotUse);
    } catch (...) {
        if (reused) FDeletedPages->Insert(pageNo, true);
        throw;
    }
    LimitChangedPages();
    return page;
}

void TQRDCache::RemoveSessionObject(int32_t PageNo) noexcept {
    try {
        TQRDPage* page = nullptr;
        if (FUpdatedPages->Find(PageNo, page) < 0 || page == nullptr) return;
        // A held page stays listed, marked: its last PutPage takes it out and frees it.
        if (page->Detach()) {
            FUpdatedPages->Delete(PageNo, true);
            ForgetParkedPage(page);
            FreePage(page);
        }
    } catch (...) {
        // Errors of this step are ignored.
    }
}

void TQRDCache::RemovePage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State) {
    if (FPageOperationHook) FPageOperationHook(TQRDCachePageOperation::RemovePage, PageNo);
    BeginChanges(SessionID, StateType, State);
    LockActive(true);
    TLockHold hold(FActiveSync.get());
    const int32_t index = FDeletedPages->Find(PageNo);
    if (index >= 0) RaiseQRDError(ErrRemovePageTwice, MsgPageExists, {PageNo, index});
    // A number allocated in this session stays in FAddedPages, so that CancelChanges
    // returns it.
    RemoveSessionObject(PageNo);
    FDeletedPages->Insert(PageNo, false);
}

void TQRDCache::AddPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder, int32_t SessionID,
                         TQRDDBStateType StateType, uint32_t State, bool DoNotUse) {
    if (FPageOperationHook) FPageOperationHook(TQRDCachePageOperation::AddPages, -1);
    BeginChanges(SessionID, StateType, State);
    LockActive(true);
    TLockHold hold(FActiveSync.get());
    const int32_t base = Pages.Count();
    std::vector<int32_t> reused;
    // Gives the reused numbers back to FDeletedPages and takes them off Pages.
    auto giveBack = [&]() noexcept {
        for (int32_t pageNo : reused) {
            try {
                TQRDPage* page = nullptr;
                if (FUpdatedPages->Find(pageNo, page) >= 0) {
                    FUpdatedPages->Delete(pageNo, true);
                    FreePage(page);
                }
                Pages.Delete(pageNo);
                FDeletedPages->Insert(pageNo, true);
            } catch (...) {
            }
        }
    };
    if (!ConsecutiveOrder && NumPagesToAdd > 0 && FDeletedPages->Count() > 0) {
        const uint32_t moved = Pages.MoveFrom(*FDeletedPages, NumPagesToAdd);
        std::vector<int32_t> candidates;
        for (uint32_t i = 0; i < moved; ++i) candidates.push_back(Pages.PageNoAt(base + static_cast<int32_t>(i)));
        try {
            for (int32_t pageNo : candidates) {
                if (FUpdatedPages->IndexOf(pageNo) >= 0) {
                    // Still held by its session: the number cannot be reused yet.
                    Pages.Delete(pageNo);
                    FDeletedPages->Insert(pageNo, true);
                    continue;
                }
                reused.push_back(pageNo);
                MakeSessionPage(pageNo, SessionID, StateType, State, DoNotUse);
            }
        } catch (...) {
            for (int32_t pageNo : candidates) {
                bool isReused = false;
                for (int32_t r : reused) isReused = isReused || r == pageNo;
                if (!isReused && Pages.Find(pageNo) >= 0) {
                    Pages.Delete(pageNo);
                    FDeletedPages->Insert(pageNo, true);
                }
            }
            giveBack();
            throw;
        }
    }
    const uint32_t remaining = NumPagesToAdd - static_cast<uint32_t>(reused.size());
    if (remaining == 0) {
        LimitChangedPages();
        return;
    }
    const int32_t before = Pages.Count();
    try {
        try {
            LPageManager->DirectAddPages(Pages, remaining, ConsecutiveOrder);
        } catch (...) {
            // Numbers handed out before the failure are returned by CancelChanges.
            if (Pages.Count() > before)
                FAddedPages->AppendFrom(Pages, static_cast<uint32_t>(Pages.Count() - before));
            throw;
        }
        const int32_t added = Pages.Count() - before;
        if (added > 0) FAddedPages->AppendFrom(Pages, static_cast<uint32_t>(added));
        for (int32_t i = before; i < Pages.Count(); ++i)
            MakeSessionPage(Pages.PageNoAt(i), SessionID, StateType, State, DoNotUse);
    } catch (...) {
        giveBack();
        throw;
    }
    LimitChangedPages();
}

void TQRDCache::RemovePages(TQRDPageArray& Pages, int32_t SessionID, TQRDDBStateType StateType, uint32_t State,
                            uint32_t NumPagesFromEnd) {
    if (FPageOperationHook) FPageOperationHook(TQRDCachePageOperation::RemovePages, -1);
    if (Pages.Count() == 0) return;
    BeginChanges(SessionID, StateType, State);
    LockActive(true);
    TLockHold hold(FActiveSync.get());
    const int32_t count = Pages.Count();
    const int32_t first =
        (NumPagesFromEnd == 0 || NumPagesFromEnd >= static_cast<uint32_t>(count)) ? 0
                                                                                   : count - static_cast<int32_t>(NumPagesFromEnd);
    for (int32_t i = first; i < count; ++i) {
        const int32_t pageNo = Pages.PageNoAt(i);
        const int32_t index = FDeletedPages->Find(pageNo);
        if (index >= 0) RaiseQRDError(ErrRemovePagesTwice, MsgPageExists, {pageNo, index});
    }
    for (int32_t i = first; i < count; ++i) RemoveSessionObject(Pages.PageNoAt(i));
    FDeletedPages->AppendFrom(Pages, static_cast<uint32_t>(count - first));
}

// -- getting and putting pages --
//
// A hit reads no clock: a shared page is stamped with the process's use tick when it is
// put back (PutPage), before its pin goes; a held page is never freeable. The trim
// passes turn ticks into times (IsPageFreeable): a page whose tick moved since the last
// pass is stamped with that pass's time, so an idle time is measured from the pass after
// the page's last use, a pass interval later at most. (A use before anything else moved
// the tick after the page's arrival counts as part of the arrival: a pass interval
// earlier at most.)

namespace {

std::atomic<bool> TablePageReadHookSet{false};
std::mutex& TablePageReadHookLock() {
    static std::mutex lock;
    return lock;
}
TQRDTablePageReadHook& TablePageReadHook() {
    static TQRDTablePageReadHook hook;
    return hook;
}

}  // namespace

void TQRDCache::SetTablePageReadHook(TQRDTablePageReadHook Hook) {
    std::lock_guard guard(TablePageReadHookLock());
    TablePageReadHookSet.store(static_cast<bool>(Hook));
    TablePageReadHook() = std::move(Hook);
}

void TQRDCache::CallGetPageHooks(int32_t PageNo) {
    if (FPageOperationHook) FPageOperationHook(TQRDCachePageOperation::GetPage, PageNo);
    if (!TablePageReadHookSet.load(std::memory_order_relaxed)) return;
    if (const auto* table = dynamic_cast<const TQRDTableCache*>(this); table != nullptr) {
        TQRDTablePageReadHook hook;
        {
            std::lock_guard guard(TablePageReadHookLock());
            hook = TablePageReadHook();
        }
        if (hook) hook(table->TableID(), PageNo);
    }
}

TQRDPage* TQRDCache::GetPage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                             bool ReadPage, bool UpdatePage, bool MakeCopy) {
    if (FPageOperationHook || TablePageReadHookSet.load(std::memory_order_relaxed)) CallGetPageHooks(PageNo);
    // The parameters are checked first, so that session -1 never becomes active.
    if ((MakeCopy && !UpdatePage) || SessionID == -1)
        RaiseQRDError(ErrGetPageInvalidParameters, MsgGetPageInvalidParameters, {PageNo, SessionID});
    // The active session's changed page in memory, the usual answer to that session, is
    // looked for first, under a brief read hold of its set; for an update, BeginChanges
    // of the active session only notes the stamp, which it does here first.
    TBriefLook look = TBriefLook::NotTried;
    if (SessionID == FActiveSessionID.load() && FSessionSetsReady.load()) {
        if (UpdatePage) NoteChangeState(StateType, State);
        if (TQRDPage* changed = PinChangedPageBriefly(PageNo, look); changed != nullptr) return changed;
    }
    if (UpdatePage) {
        BeginChanges(SessionID, StateType, State);
        return GetPageForUpdate(SessionID, PageNo, StateType, State, ReadPage, MakeCopy, look);
    }
    return GetUnchangedPage(SessionID, PageNo, StateType, State, ReadPage, look);
}

TQRDPage* TQRDCache::GetUnchangedPage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                                      bool ReadPage, TBriefLook Look) {
    TQRDPage* page = nullptr;
    if (Look == TBriefLook::Refused) {
        // The brief look was refused or found the page parked: the ordinary way brings
        // it back.
        {
            LockActive(false);
            TLockHold hold(FActiveSync.get());
            if (FUpdatedPages->Find(PageNo, page) >= 0 && page != nullptr && !PinSessionPage(page)) return page;
        }
        if (page != nullptr) {
            // A page came back into memory: others may have to leave it.
            LockActive(true);
            TLockHold hold(FActiveSync.get());
            LimitChangedPages();
            return page;
        }
    }

    TQRDDBStateType heldType = StateType;
    uint32_t heldState = State;
    // Pinned before the lock is released, so that trimming cannot free it. The look-up
    // raises nothing and takes no lock, so it mostly runs under a brief read hold.
    auto pinShared = [&]() noexcept {
        if (FSharedPages->Find(PageNo, page)) {
            page->IncUseCount();
            heldType = page->StateType();
            heldState = page->State();
        }
    };
    if (FSharedSync->TryBriefRead()) {
        pinShared();
        FSharedSync->EndBriefRead();
    } else {
        LockShared(false);
        TLockHold hold(FSharedSync.get());
        pinShared();
    }
    if (page == nullptr) {
        page = GetMissingPage(SessionID, PageNo, StateType, State, ReadPage, false, false);
        TrimIfDue();
        return page;
    }
    if (ReadPage && (heldState != State || heldType != StateType))
        return RenewSharedPage(page, heldType, heldState);
    return page;
}

bool TQRDCache::ReadSharedPageBriefly(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                                      TBriefPageRead Read, void* Context) {
    // What GetPage would do otherwise: call a hook, raise, look among the session's
    // changed pages first, read the page anew or bring it in.
    if (FPageOperationHook || TablePageReadHookSet.load(std::memory_order_relaxed) || SessionID == -1 ||
        SessionID == FActiveSessionID.load())
        return false;
    if (!FSharedSync->TryBriefRead()) return false;
    bool done = false;
    TQRDPage* page = nullptr;
    if (FSharedPages->Find(PageNo, page) && page->StateType() == StateType &&
        page->State() == State && Read(*page, Context)) {
        NoteSharedUse(page);
        done = true;
    }
    FSharedSync->EndBriefRead();
    return done;
}

TQRDPage* TQRDCache::PinChangedPageBriefly(int32_t PageNo, TBriefLook& Look) noexcept {
    Look = TBriefLook::Refused;
    if (!FSessionSetsReady.load() || !FActiveSync->TryBriefRead()) return nullptr;
    TQRDPage* page = nullptr;
    if (FUpdatedPages->Find(PageNo, page) < 0 || page == nullptr) {
        page = nullptr;
        Look = TBriefLook::Absent;
    } else if (page->SpillSlot() >= 0) {
        page = nullptr;
    } else {
        page->IncUseCount();
        NoteSessionUse(page);
        Look = TBriefLook::Found;
    }
    FActiveSync->EndBriefRead();
    return page;
}

TQRDPage* TQRDCache::GetPageForUpdate(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                                      bool ReadPage, bool MakeCopy, TBriefLook Look) {
    if (Look == TBriefLook::NotTried) {
        if (TQRDPage* changed = PinChangedPageBriefly(PageNo, Look); changed != nullptr) return changed;
    }
    TQRDPage* page = nullptr;
    bool stale = false;
    TQRDDBStateType heldType = StateType;
    uint32_t heldState = State;
    {
        // Both sets at once, in lock order: a shared page taken whole moves between
        // them in one step.
        LockActive(true);
        TLockHold activeHold(FActiveSync.get());
        if (FUpdatedPages->Find(PageNo, page) >= 0 && page != nullptr) {
            if (PinSessionPage(page)) LimitChangedPages();
            return page;
        }
        LockShared(true);
        TLockHold sharedHold(FSharedSync.get());
        if (FSharedPages->Find(PageNo, page)) {
            heldType = page->StateType();
            heldState = page->State();
            stale = ReadPage && (heldState != State || heldType != StateType);
            if (!MakeCopy && !stale) {
                FUpdatedPages->Insert(PageNo, page);
                FSharedPages->Remove(PageNo);
                page->SetUpdated(true);
                page->SetParent(FUpdatedPages.get());
                page->SetSessionID(SessionID);
                page->IncUseCount();
                NoteSessionUse(page);
                LimitChangedPages();
                return page;
            }
            // Pinned for the copy or the new read below.
            page->IncUseCount();
        }
    }
    if (page == nullptr) return GetMissingPage(SessionID, PageNo, StateType, State, ReadPage, true, MakeCopy);
    if (stale) page = RenewSharedPage(page, heldType, heldState);
    return TakeSharedPage(page, SessionID, StateType, State, MakeCopy);
}

TQRDPage* TQRDCache::RenewSharedPage(TQRDPage* Held, TQRDDBStateType HeldType, uint32_t HeldState) {
    // The new contents go into a new object; holders of the former one keep reading
    // what they got. The stamp stays, so the next request with another stamp reads again.
    std::unique_ptr<TQRDPage> fresh;
    try {
        fresh.reset(ReadSharedPage(Held->PageNo(), HeldType, HeldState, Held->TableID()));
        fresh->SetUseCount(1);
        LockShared(true);
        TLockHold hold(FSharedSync.get());
        ReplaceShared(fresh->PageNo(), fresh.get());
    } catch (...) {
        DropSharedPage(Held);
        throw;
    }
    Unpin(Held);
    return fresh.release();
}

void TQRDCache::DropSharedPage(TQRDPage* Page) noexcept {
    try {
        LockShared(true);
        TLockHold hold(FSharedSync.get());
        if (RemoveIfHeld(*FSharedPages, Page->PageNo(), Page)) {
            Page->LeaveStampChain();
            Page->SetDeleted(true);
        }
    } catch (...) {
    }
    Unpin(Page);
}

TQRDPage* TQRDCache::GetMissingPage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                                    bool ReadPage, bool UpdatePage, bool MakeCopy) {
    std::unique_ptr<TQRDPage> fresh(UpdatePage ? CreatePageObject(PageNo, StateType, State, FUpdatedPages.get())
                                               : NewSharedPageObject(PageNo, StateType, State, ReadPage));
    if (ReadPage) LPageManager->DirectReadPage(fresh.get());
    fresh->SetUseCount(1);
    if (UpdatePage) {
        std::unique_ptr<TQRDPage> copy;
        if (MakeCopy) {
            copy.reset(CreatePageObject(PageNo, StateType, State, FSharedPages.get()));
            CopyPageContents(fresh.get(), copy.get());
        }
        fresh->SetSessionID(SessionID);
        LockActive(true);
        TLockHold hold(FActiveSync.get());
        TQRDPage* result = nullptr;
        if (FUpdatedPages->Find(PageNo, result) >= 0 && result != nullptr) {
            PinSessionPage(result);
        } else {
            FUpdatedPages->Insert(PageNo, fresh.get());
            result = fresh.release();
            NoteSessionUse(result);
        }
        LimitChangedPages();
        if (copy) {
            LockShared(true);
            TLockHold sharedHold(FSharedSync.get());
            if (FSharedPages->PageOf(PageNo) == nullptr) {
                NoteJoiningPage(PageNo);
                FSharedPages->Insert(PageNo, copy.get());
                copy.release();
            }
        }
        return result;
    }
    LockShared(true);
    TLockHold hold(FSharedSync.get());
    TQRDPage* present = nullptr;
    if (FSharedPages->Find(PageNo, present)) {
        // Another thread inserted this page meanwhile: use its object.
        present->IncUseCount();
        return present;
    }
    NoteJoiningPage(PageNo);
    NoteSharedArrival(fresh.get());
    FSharedPages->Insert(PageNo, fresh.get());
    NoteArrivalForTrim(PageNo);
    NoteTrimDue();
    return fresh.release();
}

TQRDPage* TQRDCache::TakeSharedPage(TQRDPage* Shared, int32_t SessionID, TQRDDBStateType StateType, uint32_t State,
                                    bool MakeCopy) {
    if (MakeCopy) {
        TQRDPage* result = nullptr;
        try {
            std::unique_ptr<TQRDPage> copy(CreatePageObject(Shared->PageNo(), StateType, State, FUpdatedPages.get()));
            CopyPageContents(Shared, copy.get());
            copy->SetSessionID(SessionID);
            copy->SetUpdated(true);
            copy->SetUseCount(1);
            LockActive(true);
            TLockHold hold(FActiveSync.get());
            TQRDPage* present = nullptr;
            if (FUpdatedPages->Find(Shared->PageNo(), present) >= 0 && present != nullptr) {
                PinSessionPage(present);
                result = present;
            } else {
                FUpdatedPages->Insert(Shared->PageNo(), copy.get());
                result = copy.release();
                NoteSessionUse(result);
            }
            LimitChangedPages();
        } catch (...) {
            Unpin(Shared);
            throw;
        }
        Unpin(Shared);
        return result;
    }
    try {
        LockActive(true);
        TLockHold hold(FActiveSync.get());
        FUpdatedPages->Insert(Shared->PageNo(), Shared);
        Shared->SetUpdated(true);
        Shared->SetParent(FUpdatedPages.get());
        Shared->SetSessionID(SessionID);
        NoteSessionUse(Shared);
        LimitChangedPages();
    } catch (...) {
        Unpin(Shared);
        throw;
    }
    {
        LockShared(true);
        TLockHold hold(FSharedSync.get());
        RemoveIfHeld(*FSharedPages, Shared->PageNo(), Shared);
    }
    return Shared;
}

void TQRDCache::UpdatePage(int32_t SessionID, TQRDPage* Page, TQRDDBStateType StateType, uint32_t State,
                           bool MakeCopy) {
    if (FPageOperationHook)
        FPageOperationHook(TQRDCachePageOperation::UpdatePage, Page != nullptr ? Page->PageNo() : -1);
    BeginChanges(SessionID, StateType, State);
    if (Page->Parent() != nullptr && Page->Parent() == FUpdatedPages.get()) return;
    const int32_t pageNo = Page->PageNo();
    if (MakeCopy) {
        std::unique_ptr<TQRDPage> copy(CreatePageObject(pageNo, StateType, State, FSharedPages.get()));
        CopyPageContents(Page, copy.get());
        // The copy starts unheld: the holders of Page put Page, never the copy.
        copy->SetUseCount(0);
        LockShared(true);
        TLockHold hold(FSharedSync.get());
        NoteJoiningPage(pageNo);
        TQRDPage* former = FSharedPages->Replace(pageNo, copy.release());
        if (former != nullptr && former != Page) ReleaseDetachedPage(former);
    }
    {
        LockActive(true);
        TLockHold hold(FActiveSync.get());
        FUpdatedPages->Insert(pageNo, Page);
        Page->SetSessionID(SessionID);
        NoteSessionUse(Page);
        LimitChangedPages();
    }
    if (!MakeCopy) {
        LockShared(true);
        TLockHold hold(FSharedSync.get());
        RemoveIfHeld(*FSharedPages, pageNo, Page);
    }
    Page->SetUpdated(true);
    Page->SetParent(FUpdatedPages.get());
}

void TQRDCache::PutPage(TQRDPage* Page) {
    if (Page == nullptr) return;
    // A shared page is stamped before the pin goes: once it is gone a trimming pass may
    // free the page. A changed page's stamp is read by nobody: trimming looks at shared
    // pages only, and the commit stamps a changed page as it makes it shared
    // (ResetToShared).
    if (!Page->Updated()) NoteSharedUse(Page);
    if (!Page->Unpin()) return;
    if (FSessionSetsReady.load()) {
        try {
            LockActive(true);
            TLockHold hold(FActiveSync.get());
            RemoveIfHeld(*FUpdatedPages, Page->PageNo(), Page);
        } catch (...) {
            // Still listed: keeping the object is better than leaving a dangling entry.
            return;
        }
    }
    FreePage(Page);
}

// -- ending a session --

void TQRDCache::CollectWriteRun(int32_t From, std::vector<TQRDPage*>& Run) const {
    const int32_t count = FUpdatedPages->Count();
    Run.assign(1, FUpdatedPages->ValueAt(From));
    size_t parked = Run.front()->SpillSlot() >= 0 ? 1 : 0;
    for (int32_t next = From + 1; next < count && Run.size() < MaxWriteRun; ++next) {
        TQRDPage* page = FUpdatedPages->ValueAt(next);
        if (FUpdatedPages->KeyAt(next) != FUpdatedPages->KeyAt(next - 1) + 1 || page->Deleted()) break;
        if (page->SpillSlot() >= 0) {
            if (parked == MaxParkedWriteRun) break;
            ++parked;
        }
        Run.push_back(page);
    }
}

void TQRDCache::ApplyChanges(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) {
    if (FActiveSessionID.load() == -1 || !FSessionSetsReady.load()) return;
    std::exception_ptr removeError;
    {
        LockActive(true);
        TLockHold activeHold(FActiveSync.get());
        LockShared(true);
        TLockHold sharedHold(FSharedSync.get());
        // 1. Write every changed page, in ascending page number, and make it shared. A
        //    write error leaves the unwritten pages in the session set. The written pages
        //    move over together once the walk ends or fails.
        const int32_t count = FUpdatedPages->Count();
        std::vector<int32_t> writtenNos;
        std::vector<TQRDPage*> written;
        // Parked pages are written from the temporary file and then go.
        std::vector<TQRDPage*> writtenParked;
        writtenNos.reserve(static_cast<size_t>(count));
        written.reserve(static_cast<size_t>(count));
        int32_t done = 0;
        const uint32_t now = GetTicks();
        // Pages of consecutive numbers are handed to the manager together, which may
        // write them in one transfer.
        std::vector<TQRDPage*> run;
        // Every WriteBehindBytes or so written, the system is asked to start writing the
        // pages out (a hint), so that the flush after the commit finds most of them on
        // their way to the disk.
        const int32_t pageSize = LPageManager->PageSize();
        const int32_t writeBehindPages = pageSize > 0 ? std::max(1, WriteBehindBytes / pageSize) : 0;
        int32_t behindFrom = -1;
        int32_t behindPages = 0;
        const auto writtenOut = [&](int32_t Pages) {
            if (Pages <= 0 || writeBehindPages == 0) return;
            if (behindFrom < 0) behindFrom = run.front()->PageNo();
            behindPages += Pages;
            if (behindPages < writeBehindPages) return;
            LPageManager->StartWriteBack(behindFrom, run[static_cast<size_t>(Pages) - 1]->PageNo());
            behindFrom = -1;
            behindPages = 0;
        };
        // The manager takes what an atomic change needs of the pages before the first
        // of them is written (a journal takes their old images together).
        if (count > 0) {
            std::vector<int32_t> pageNos;
            pageNos.reserve(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i)
                if (!FUpdatedPages->ValueAt(i)->Deleted()) pageNos.push_back(FUpdatedPages->KeyAt(i));
            LPageManager->PrepareAtomicWrite(pageNos.data(), static_cast<int32_t>(pageNos.size()));
        }
        try {
            while (done < count) {
                TQRDPage* page = FUpdatedPages->ValueAt(done);
                // The next page object is fetched while this page is written.
                if (done + 1 < count) FUpdatedPages->ValueAt(done + 1)->Prefetch();
                if (page->Deleted()) {  // its holder frees it
                    ++done;
                    continue;
                }
                // Parked pages and pages in memory of consecutive numbers go together.
                CollectWriteRun(done, run);
                int32_t runWritten = 0;
                const auto settle = [&] {
                    for (int32_t k = 0; k < runWritten; ++k, ++done) {
                        TQRDPage* one = run[static_cast<size_t>(k)];
                        // Parked pages are written from the temporary file and then go.
                        if (one->SpillSlot() >= 0) {
                            writtenParked.push_back(one);
                            continue;
                        }
                        CheckPageState(one, State1, StateType2, State2);
                        ResetToShared(one, now);
                        writtenNos.push_back(FUpdatedPages->KeyAt(done));
                        written.push_back(one);
                    }
                };
                try {
                    WriteRun(run, runWritten);
                } catch (...) {
                    settle();
                    throw;
                }
                settle();
                writtenOut(runWritten);
            }
        } catch (...) {
            ShareWrittenPages(done, writtenNos, written);
            DropWrittenParkedPages(writtenParked);
            throw;
        }
        ShareWrittenPages(done, writtenNos, written);
        DropWrittenParkedPages(writtenParked);
        FParkLookAbove = 0;
        // 2.
        FUpdatedPages->SetSize(0);
        // 3. Release the removed pages; the error comes after the bookkeeping.
        if (FDeletedPages->Count() > 0) {
            try {
                LPageManager->DirectRemovePages(*FDeletedPages, 0);
            } catch (...) {
                removeError = std::current_exception();
            }
            for (int32_t i = 0; i < FDeletedPages->Count(); ++i)
                ReleaseDetachedPage(FSharedPages->Remove(FDeletedPages->PageNoAt(i)));
        }
        // 4.
        FDeletedPages->SetSize(0);
        FAddedPages->SetSize(0);
        // 5. The shared pages that stay valid take the new stamps, the others go. The
        //    pages that have been through a commit share the stamp chain: when all of
        //    them stay, moving the chain restamps them at once, and only the pages that
        //    joined the set since the last commit (the written ones among them) are
        //    looked at one by one. Use counts stay.
        if (!FLookAtAllPages && FStampChain.AllStay(State1, StateType2, State2, FState1.load(), FState2.load()))
            RestampJoinedPages(State1, StateType2, State2);
        else
            RestampAllPages(State1, StateType2, State2);
        // 6.
        FActiveSessionID.store(-1);
        NoteTrimDue();
        CountChangedBytes();
    }
    TrimIfDue();
    if (removeError) std::rethrow_exception(removeError);
}

void TQRDCache::NoteJoiningPage(int32_t PageNo) {
    if (FLookAtAllPages) return;
    if (FJoinedPageNos.size() > static_cast<size_t>(FSharedPages->Count()) + JoinedPagesSlack) {
        FLookAtAllPages = true;
        std::vector<int32_t>().swap(FJoinedPageNos);
        return;
    }
    FJoinedPageNos.push_back(PageNo);
}

void TQRDCache::ChainSharedPage(TQRDPage* Page) {
    Page->SetUpdated(false);
    Page->JoinStampChain(&FStampChain);
    FStampChain.NoteType(Page->StateType());
}

void TQRDCache::RestampJoinedPages(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) {
    // A page found on the chain was looked at already (a number may repeat).
    std::vector<TQRDPage*> dropped;
    for (const int32_t pageNo : FJoinedPageNos) {
        TQRDPage* page = nullptr;
        if (!FSharedPages->Find(pageNo, page) || page->OnStampChain()) continue;
        if (CheckPageState(page, State1, StateType2, State2)) {
            ChainSharedPage(page);
            continue;
        }
        FSharedPages->Remove(pageNo);
        dropped.push_back(page);
    }
    for (TQRDPage* page : dropped) ReleaseDetachedPage(page);
    FStampChain.MoveTo(State1, StateType2, State2);
    FJoinedPageNos.clear();
}

void TQRDCache::RestampAllPages(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) {
    // The pages that go leave the chain under the former stamps, so the chain moves last.
    std::vector<TQRDPage*> dropped;
    dropped.reserve(static_cast<size_t>(FSharedPages->Count()));
    FStampChain.Empty();
    FSharedPages->KeepOnly([&](int32_t, TQRDPage* page) {
        if (CheckPageState(page, State1, StateType2, State2)) {
            ChainSharedPage(page);
            return true;
        }
        dropped.push_back(page);
        return false;
    });
    for (TQRDPage* page : dropped) ReleaseDetachedPage(page);
    FStampChain.MoveTo(State1, StateType2, State2);
    FJoinedPageNos.clear();
    FLookAtAllPages = false;
}

void TQRDCache::CancelChanges() {
    if (FActiveSessionID.load() == -1 || !FSessionSetsReady.load()) return;
    FCancelCount.fetch_add(1, std::memory_order_acq_rel);
    std::exception_ptr removeError;
    {
        LockActive(true);
        TLockHold activeHold(FActiveSync.get());
        LockShared(true);
        TLockHold sharedHold(FSharedSync.get());
        FActiveSessionID.store(-1);
        if (FAddedPages->Count() > 0) {
            try {
                LPageManager->DirectRemovePages(*FAddedPages, 0);
            } catch (...) {
                removeError = std::current_exception();
            }
        }
        FAddedPages->SetSize(0);
        FDeletedPages->SetSize(0);
        for (int32_t i = 0; i < FUpdatedPages->Count(); ++i) {
            ForgetParkedPage(FUpdatedPages->ValueAt(i));
            ReleaseDetachedPage(FUpdatedPages->ValueAt(i));
        }
        FUpdatedPages->SetSize(0);
        FParkLookAbove = 0;
        CountChangedBytes();
    }
    if (removeError) std::rethrow_exception(removeError);
}

// -- clearing --

void TQRDCache::ClearAllSharedPages() {
    LockShared(true);
    TLockHold hold(FSharedSync.get());
    FSharedPages->ForEach([](int32_t, TQRDPage* page) { ReleaseDetachedPage(page); });
    FSharedPages->Clear();
    FreeSparePages();
    FStampChain.Empty();
    CountSharedBytes();
}

void TQRDCache::ClearSharedCache() {
    LockShared(true);
    TLockHold hold(FSharedSync.get());
    // The spare objects the last trim left and no read took go first.
    FreeSparePages();
    // Nobody can pin a shared page while the set is locked for writing, and a holder
    // stamps its page before its pin goes. One walk frees the pages idle too long and
    // notes the others that nobody holds with their last use.
    const uint32_t now = GetTicks();
    const platform::PageBudget& budget = platform::SharedPageBudget();
    const bool overBudget = budget.Used() > budget.Limit();
    if (overBudget) ChooseTrimOrder();
    // The order the pages nobody holds go in over the budget, smallest first: by last use;
    // or, keeping older pages, first those read once since they arrived, the latest
    // arrival first, then the others by last use.
    const uint64_t tick = GSharedUseTick.load(std::memory_order_relaxed);
    const bool keepOlder = FKeepOlderPages;
    const auto trimOrder = [tick, keepOlder](const TQRDPage* page) noexcept -> uint64_t {
        const uint64_t lastUse = page->LastUse();
        if (!keepOlder) return lastUse;
        const uint64_t arrival = page->ArrivalUse();
        if (arrival != 0 && lastUse >= arrival && lastUse - arrival <= QRDArrivalUseSlack)
            return arrival < tick ? tick - arrival : 0;
        return tick + 1 + lastUse;
    };
    std::vector<TQRDPage*> freed;
    std::vector<std::pair<uint64_t, int32_t>>& idle = FTrimCandidates;
    idle.clear();
    FSharedPages->KeepOnly([&](int32_t pageNo, TQRDPage* page) {
        try {
            if (IsPageFreeable(page, now)) {
                freed.push_back(page);
                return false;
            }
            if (overBudget && page->UseCount() == 0) idle.emplace_back(trimOrder(page), pageNo);
        } catch (...) {
            // A failure on one page does not stop the others.
        }
        return true;
    });
    for (TQRDPage* page : freed) FreePage(page);
    CountSharedBytes();
    // Over the budget: the least recently used pages that nobody holds, down to the
    // budget less an eighth, so that a trim is not due again at the next read.
    const int32_t pageSize = LPageManager->PageSize();
    if (budget.Used() > budget.Limit() && pageSize > 0) {
        const int64_t target = budget.Limit() - budget.Limit() / 8;
        const int64_t pagesToFree = (budget.Used() - target + pageSize - 1) / pageSize;
        if (static_cast<int64_t>(idle.size()) > pagesToFree) {
            const auto cut = idle.begin() + static_cast<std::ptrdiff_t>(pagesToFree);
            std::nth_element(idle.begin(), cut, idle.end());
            idle.erase(cut, idle.end());
        }
        // They stay as spare objects for the pages read next.
        std::vector<TQRDPage*> spares;
        try {
            spares.reserve(idle.size());
        } catch (...) {
        }
        for (const auto& [order, pageNo] : idle) {
            NoteFreedForBudget(pageNo);
            TQRDPage* page = FSharedPages->Remove(pageNo);
            if (spares.size() < spares.capacity() && page->HasOwnPageSizeBuffer())
                spares.push_back(page);
            else
                FreePage(page);
        }
        CountSharedBytes();
        {
            std::lock_guard<std::mutex> guard(FSpareGuard);
            FSparePages.swap(spares);
        }
        for (TQRDPage* page : spares) FreePage(page);
    }
    idle.clear();
    // Still under the lock, before anyone can pin a page again: a use from now on stamps
    // a tick past every TimedUse this pass noted.
    GSharedUseTick.fetch_add(1, std::memory_order_relaxed);
    FTrimDue.store(false);
}

// ---- TQRDDatabaseCache ----

TQRDDatabaseCache::TQRDDatabaseCache(TQRDPageManager* PageManager) : TQRDCache(PageManager, false) { JoinCacheThread(); }

TQRDDatabaseCache::~TQRDDatabaseCache() { LeaveCacheThread(); }

void TQRDDatabaseCache::AddChildren(TQRDTableCache* Cache) noexcept {
    try {
        TQRDWriteLockGuard guard(FChildrenSync);
        FChildren.push_back(Cache);
    } catch (...) {
    }
}

void TQRDDatabaseCache::DeleteChildren(TQRDTableCache* Cache) noexcept {
    try {
        TQRDWriteLockGuard guard(FChildrenSync);
        for (auto it = FChildren.begin(); it != FChildren.end(); ++it) {
            if (*it == Cache) {
                FChildren.erase(it);
                break;
            }
        }
    } catch (...) {
    }
}

int32_t TQRDDatabaseCache::ChildrenCount() {
    TQRDReadLockGuard guard(FChildrenSync);
    return static_cast<int32_t>(FChildren.size());
}

// ---- TQRDTableCache ----

TQRDTableCache::TQRDTableCache(TQRDPageManager* PageManager, TQRDCache* ParentCache)
    : TQRDCache(PageManager, false) {
    LParentCache = ParentCache;
    JoinCacheThread();
}

TQRDTableCache::~TQRDTableCache() {
    LeaveCacheThread();
    try {
        if (FActiveSessionID.load() != -1) CancelChanges();
    } catch (...) {
    }
    try {
        ExportPagesToParent();
    } catch (...) {
    }
}

TQRDPage* TQRDTableCache::CreatePageObject(int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                                           TQRDPageSet* Parent) {
    TQRDPage* page = TQRDCache::CreatePageObject(PageNo, StateType, State, Parent);
    page->SetTableID(FTableID);
    return page;
}

void TQRDTableCache::ImportPagesFromParent() {
    if (LParentCache == nullptr) return;
    if (FTableID == -1) RaiseQRDError(ErrInvalidTableID, MsgInvalidTableID, {FTableID});
    LockShared(true);
    TLockHold hold(FSharedSync.get());
    if (auto* database = dynamic_cast<TQRDDatabaseCache*>(LParentCache)) {
        if (!FAddedToParentCache) database->AddChildren(this);
        FAddedToParentCache = true;
    }
    TQRDReadWriteThreadSync* parentSync = LParentCache->FSharedSync.get();
    parentSync->WaitAndLockForWrite();
    TLockHold parentHold(parentSync);
    TQRDSharedPageSet& parentSet = *LParentCache->FSharedPages;
    // The table's pages leave the parent in one walk.
    std::vector<int32_t> keys;
    std::vector<TQRDPage*> pages;
    parentSet.ForEach([&](int32_t pageNo, TQRDPage* page) {
        if (page->TableID() != FTableID) return;
        keys.push_back(pageNo);
        pages.push_back(page);
    });
    if (keys.empty()) {
        CountSharedBytes();
        LParentCache->CountSharedBytes();
        return;
    }
    std::vector<TQRDPage*> replaced;
    FSharedPages->PutMany(keys.data(), pages.data(), static_cast<int32_t>(keys.size()), replaced);
    for (const int32_t pageNo : keys) parentSet.Remove(pageNo);
    for (size_t i = 0; i < keys.size(); ++i) {
        pages[i]->LeaveStampChain();  // the parent's
        pages[i]->SetParent(FSharedPages.get());
        NoteJoiningPage(keys[i]);
    }
    for (TQRDPage* former : replaced) ReleaseDetachedPage(former);
    CountSharedBytes();
    LParentCache->CountSharedBytes();
}

void TQRDTableCache::ExportPagesToParent() {
    if (LParentCache == nullptr || FTableID == -1) return;
    if (FAddedToParentCache) {
        if (auto* database = dynamic_cast<TQRDDatabaseCache*>(LParentCache)) database->DeleteChildren(this);
        FAddedToParentCache = false;
    }
    LockShared(true);
    TLockHold hold(FSharedSync.get());
    TQRDReadWriteThreadSync* parentSync = LParentCache->FSharedSync.get();
    parentSync->WaitAndLockForWrite();
    TLockHold parentHold(parentSync);
    TQRDSharedPageSet& parentSet = *LParentCache->FSharedPages;
    // A page the parent still holds under the same number gives way to the table's.
    if (FSharedPages->Count() > 0) {
        std::vector<int32_t> keys;
        std::vector<TQRDPage*> pages;
        keys.reserve(static_cast<size_t>(FSharedPages->Count()));
        pages.reserve(static_cast<size_t>(FSharedPages->Count()));
        FSharedPages->ForEach([&](int32_t pageNo, TQRDPage* page) {
            keys.push_back(pageNo);
            pages.push_back(page);
        });
        std::vector<TQRDPage*> replaced;
        parentSet.PutMany(keys.data(), pages.data(), static_cast<int32_t>(keys.size()), replaced);
        for (size_t i = 0; i < keys.size(); ++i) {
            pages[i]->LeaveStampChain();
            pages[i]->SetParent(&parentSet);
            LParentCache->NoteJoiningPage(keys[i]);
        }
        for (TQRDPage* former : replaced) ReleaseDetachedPage(former);
    }
    FSharedPages->Clear();
    FStampChain.Empty();
    CountSharedBytes();
    LParentCache->CountSharedBytes();
}

// ---- the page manager's forwarders ----

TQRDDatabaseCache* MakeDatabaseCache(TQRDPageManager& PageManager) { return new TQRDDatabaseCache(&PageManager); }

void FreeDatabaseCache(TQRDDatabaseCache* Cache) noexcept { delete Cache; }

TQRDPage* TQRDPageManager::GetPage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                                   bool ReadPage, bool UpdatePage, bool MakeCopy) {
    return FCache->GetPage(SessionID, PageNo, StateType, State, ReadPage, UpdatePage, MakeCopy);
}

void TQRDPageManager::PutPage(TQRDPage* aPage) { FCache->PutPage(aPage); }

void TQRDPageManager::UpdatePage(int32_t SessionID, TQRDPage* Page, TQRDDBStateType StateType, uint32_t State,
                                 bool MakeCopy) {
    FCache->UpdatePage(SessionID, Page, StateType, State, MakeCopy);
}

void TQRDPageManager::ApplyChanges(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) {
    FCache->ApplyChanges(State1, StateType2, State2);
}

void TQRDPageManager::CancelChanges() { FCache->CancelChanges(); }

void TQRDPageManager::ClearCache() {
    if (FCache != nullptr) FCache->ClearAllSharedPages();
}

}  // namespace qrd
