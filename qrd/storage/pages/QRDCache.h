#pragma once
// Page caches of the current engine. A cache keeps a shared set of page objects whose
// contents are valid under a state stamp, and the changes of one session at a time
// (pages added, removed and changed) apart from the shared set until that session
// applies or cancels them. Each page manager owns one database cache; each table owns
// a table cache whose parent is its page manager's database cache.
//
// Lock order, outermost first: the cache thread's guard lock; the thread's cache-list
// lock; a cache's FActiveSync; that cache's FSharedSync; a parent's FSharedSync; a
// page's own lock; the memory manager's lock. A database cache's children lock is
// innermost to the caches' set locks.
//
// Held pages: a page object is freed only when nobody holds it. A page that leaves its
// set while its UseCount is above 0 is marked Deleted, and the PutPage that brings the
// count to 0 frees it. The count and the mark are one atomic word of the page (Detach,
// Unpin), so exactly one party frees a page.
//
// The contents of a shared page never change while it is held: a page read anew under
// another stamp is a new object that takes the former one's place in the shared set.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDPageArrays.h"
#include "qrd/storage/pages/QRDPageManager.h"
#include "qrd/storage/pages/QRDStampChain.h"

namespace qrd {

class TQRDPageSpill;
class TQRDTableCache;

// Trimming: a shared page not in use goes when it has been idle longer than this. The
// shared pages of all caches of the process are counted against one budget
// (platform::SharedPageBudget, 64 MiB unless set at start-up); once they pass it, a trim
// frees the least recently used shared pages that nobody holds until the pages are back
// under the budget less an eighth of it. A page's use is stamped from a process-wide tick
// that every page read from the file advances: an index's inner page, used by every
// descent through it, is always more recent than the leaves read below it since, so a
// trim frees those leaves first. A use reads no clock: each trim pass advances the tick
// too, and stamps the time of the pass on the pages whose tick moved since the last one,
// so the idle time counts from the first pass after a page's last use. Between the cache thread's passes a cache trims itself
// once the budget is passed: after a commit, and after a read that added a page.
// Least recently used first fails a cycle over more pages than the budget holds (every
// page goes just before it is wanted again). A cache notes the pages it reads anew soon
// after a trim freed them (recalls); when most of its reads since the last trim were
// recalls, its trims keep the older pages instead and free those read once since they
// arrived, the latest first (then the others by last use), so that a part of the cycle
// stays; when recalls become rare, it goes back to least recently used first. Inner
// pages, used by every descent, are used again after their arrival and go last either way.
inline constexpr uint32_t QRDCacheIdlePageTime = 3600000;
// The changed pages that the sessions keep in memory are counted, by all caches of the
// process together, against one budget (platform::ChangedPageBudget, 64 MiB unless set at
// start-up); beyond it the least recently used of a cache's changed pages are parked in a
// temporary file (see ChangedPageLimit). A cache may always keep this many of its own.
inline constexpr int32_t QRDChangedPagesAlwaysInMemory = 16;
// Page numbers from here on are not followed for recalls (the record of freed pages
// takes four bytes per page number below it).
inline constexpr int32_t QRDTrimRecallPageLimit = 1 << 22;
// A use of a shared page within this many ticks of its arrival is part of the arrival
// (the pages read for one record or one descent).
inline constexpr uint64_t QRDArrivalUseSlack = 16;

// The page operations a test hook sees, named by the cache operation that runs them.
enum class TQRDCachePageOperation : uint8_t { GetPage, AddPage, AddPages, RemovePage, RemovePages, UpdatePage };
// Called first by each page operation of a cache that has one; it may raise, and the
// operation then does nothing. PageNo is -1 where the operation names no page.
using TQRDCachePageOperationHook = std::function<void(TQRDCachePageOperation Operation, int32_t PageNo)>;
// Called first by each GetPage of every table cache of the process, with the cache's
// table id; it may raise, and the GetPage then does nothing. It reaches the caches
// of table objects that a test cannot get hold of before they read (a table object
// an operation makes for itself).
using TQRDTablePageReadHook = std::function<void(int32_t TableID, int32_t PageNo)>;

class TQRDCache : public TQRDLockOwner {
    // A table cache moves pages between its own shared set and its parent's.
    friend class TQRDTableCache;

public:
    // Registers with the cache thread (a plain cache goes to the thread's table list).
    explicit TQRDCache(TQRDPageManager* PageManager);
    // Leaves the cache thread, then frees every page; never raises.
    ~TQRDCache() override;
    TQRDCache(const TQRDCache&) = delete;
    TQRDCache& operator=(const TQRDCache&) = delete;

    std::string ClassName() const override { return "TQRDCache"; }

    // Slot 0: a new page object of this cache with its buffer from the page manager.
    virtual TQRDPage* CreatePageObject(int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                                       TQRDPageSet* Parent);

    TQRDPage* AddPage(int32_t SessionID, TQRDDBStateType StateType, uint32_t State, bool DoNotUse);
    void RemovePage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State);
    void AddPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder, int32_t SessionID,
                  TQRDDBStateType StateType, uint32_t State, bool DoNotUse);
    void RemovePages(TQRDPageArray& Pages, int32_t SessionID, TQRDDBStateType StateType, uint32_t State,
                     uint32_t NumPagesFromEnd);
    // Every page got must be given back with PutPage.
    TQRDPage* GetPage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State, bool ReadPage,
                      bool UpdatePage, bool MakeCopy);
    void PutPage(TQRDPage* Page);
    // A look at a shared page without pinning it: Read runs on the page under a brief
    // read hold of the shared set, and the page's last use is stamped as its PutPage
    // stamps it. Only for the page a reading GetPage would hand out at once from the
    // shared set (no hook set, not the changing session's, in the set under StateType
    // and State); otherwise, or when Read answers false, the answer is false and the
    // caller gets the page the ordinary way. Read runs inside the hold: it takes no
    // lock and raises nothing.
    using TBriefPageRead = bool (*)(const TQRDPage& Page, void* Context) noexcept;
    bool ReadSharedPageBriefly(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                               TBriefPageRead Read, void* Context);
    void UpdatePage(int32_t SessionID, TQRDPage* Page, TQRDDBStateType StateType, uint32_t State, bool MakeCopy);
    void ApplyChanges(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2);
    void CancelChanges();
    // How many times CancelChanges has run: pages may have gone back to an earlier
    // content in between two readings that differ.
    uint64_t CancelCount() const { return FCancelCount.load(std::memory_order_acquire); }
    // Test support: a hook on this cache's page operations (an empty one removes it).
    void SetPageOperationHook(TQRDCachePageOperationHook Hook) { FPageOperationHook = std::move(Hook); }
    // Test support: a hook on the GetPage of every table cache (an empty one removes it).
    static void SetTablePageReadHook(TQRDTablePageReadHook Hook);
    // Frees every shared page (held ones when they are put).
    void ClearAllSharedPages();
    // Frees the shared pages that may go: those idle too long (IsPageFreeable), then,
    // while the process's shared pages pass their budget, the least recently used that
    // nobody holds.
    void ClearSharedCache();
    // ClearSharedCache when a trim is due (the budget was passed); never raises.
    void TrimIfDue() noexcept;
    // How many changed pages of the active session may stay in memory when nobody holds
    // them. Beyond it, when the page manager allows it, the least recently used of them
    // are parked in a temporary file, down to half of it: they stay in the session's
    // changes, a GetPage brings one back, ApplyChanges writes them from that file and
    // CancelChanges or a removal gives their slots back. When the file cannot be made
    // or written the pages stay in memory. 0: the default, the pages that the process's
    // budget of changed pages leaves to this cache beside the other caches' (at least
    // QRDChangedPagesAlwaysInMemory).
    int32_t ChangedPageLimit() const;
    void SetChangedPageLimit(int32_t Pages) { FChangedPageLimit = Pages; }
    // Changed pages whose bytes are in the temporary file now.
    int32_t ParkedPageCount() const { return FParkedCount.load(); }
    // The temporary file's path; empty while none was made.
    std::string ParkingFileName() const;

    // Diagnostics.
    TQRDPageManager* PageManager() const { return LPageManager; }
    TQRDCache* ParentCache() const { return LParentCache; }
    int32_t ActiveSessionID() const { return FActiveSessionID.load(); }
    uint32_t State1() const { return FState1.load(); }
    uint32_t State2() const { return FState2.load(); }
    // The shared set; read it only while no other thread uses the cache.
    const TQRDSharedPageSet& SharedPages() const { return *FSharedPages; }
    // The session sets; nil until the first session began changes.
    const TQRDPageArray* AddedPages() const { return FAddedPages.get(); }
    const TQRDPageArray* DeletedPages() const { return FDeletedPages.get(); }
    const TQRDSortedPageArray* UpdatedPages() const { return FUpdatedPages.get(); }
    bool IsSharedSet(const TQRDPageSet* Set) const { return Set == FSharedPages.get(); }
    bool IsSessionSet(const TQRDPageSet* Set) const { return Set != nullptr && Set == FUpdatedPages.get(); }

protected:
    // For descendants, which register once they are whole (JoinCacheThread).
    TQRDCache(TQRDPageManager* PageManager, bool JoinThread);

    void LockShared(bool Exclusive);
    void UnlockShared();
    // 11804 / 11805 before the session sets exist.
    void LockActive(bool Exclusive);
    void UnlockActive();
    // 11828 while another session is active; makes the session sets on first use.
    void BeginChanges(int32_t SessionID, TQRDDBStateType StateType, uint32_t State);
    // What CreatePageObject makes for the shared set, from a spare object when the last
    // trim left one (the object is the caller's). ReadWhole: the caller reads the page
    // into it next, so a spare's buffer is not cleared first.
    TQRDPage* NewSharedPageObject(int32_t PageNo, TQRDDBStateType StateType, uint32_t State, bool ReadWhole);
    // The table id of the page objects this cache makes.
    virtual int32_t PageTableID() const { return -1; }
    // A new shared-set object of PageNo with the given stamp and table, its contents
    // read from the page manager (the object is the caller's).
    TQRDPage* ReadSharedPage(int32_t PageNo, TQRDDBStateType StateType, uint32_t State, int32_t TableID);
    void CopyPageContents(TQRDPage* Source, TQRDPage* Dest);
    // Now is the time of the commit that makes the page shared.
    void ResetToShared(TQRDPage* Page, uint32_t Now);
    bool CheckPageState(TQRDPage* Page, uint32_t aState1, TQRDDBStateType StateType2, uint32_t aState2);
    // A trim pass's look at a shared page at time Now: a page used since its time was
    // stamped (its LastUse moved past TimedUse) or held now is stamped with Now; one
    // that nobody holds is freeable once its time is older than QRDCacheIdlePageTime.
    bool IsPageFreeable(TQRDPage* Page, uint32_t Now);
    // Under FSharedSync: counts the shared set in the process's budget and notes whether
    // the budget is passed, for TrimIfDue to trim.
    void NoteTrimDue();
    // Brings this cache's count in the process's budget of shared pages up to date.
    void CountSharedBytes() noexcept;
    // Marks a shared page's use with the process's use tick (a relaxed load; no clock).
    static void NoteSharedUse(TQRDPage* Page) noexcept;
    // Marks a page that has just joined the shared set, its LastAccessTime being the time
    // of its arrival (the tick advances).
    static void NoteSharedArrival(TQRDPage* Page) noexcept;

    // A page that has just left every set: freed now when nobody holds it, else marked
    // Deleted for its last PutPage. A page already marked Deleted belongs to its holder.
    static void ReleaseDetachedPage(TQRDPage* Page) noexcept;
    // Drops one pin of a page; frees it when it is marked Deleted and the pin was the last.
    // Answers true when the page was freed.
    static bool Unpin(TQRDPage* Page) noexcept;
    // Puts a page into the shared set under FSharedSync held for writing: an object of
    // the same number that is not Page is replaced and released.
    void ReplaceShared(int32_t PageNo, TQRDPage* Page);
    // ApplyChanges step 1: the session set's page at From and the pages after it whose
    // numbers follow on and that are not removed, in memory or parked (a bounded run: at
    // most MaxWriteRun pages, of which at most MaxParkedWriteRun parked), to be written
    // together.
    void CollectWriteRun(int32_t From, std::vector<TQRDPage*>& Run) const;
    // ApplyChanges step 1: the first Processed entries leave the session set, and the
    // written ones among them (ascending numbers) replace or join the shared ones.
    void ShareWrittenPages(int32_t Processed, const std::vector<int32_t>& PageNos,
                           const std::vector<TQRDPage*>& Pages);
    // Called under FSharedSync held for writing before a page that is on no stamp
    // chain joins the shared set: the next ApplyChanges looks at it. A list longer than
    // the set (reads without commits) is dropped, and that commit looks at every page.
    void NoteJoiningPage(int32_t PageNo);
    // ApplyChanges step 5 while every page on the stamp chain stays valid: only the
    // pages that joined the shared set since the last commit are looked at.
    void RestampJoinedPages(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2);
    // ApplyChanges step 5 otherwise: every shared page is looked at.
    void RestampAllPages(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2);
    // A shared page that stays valid after CheckPageState: it joins the stamp chain.
    void ChainSharedPage(TQRDPage* Page);
    // Frees every page of every set at once, held or not (destruction only).
    void FreeAllPages() noexcept;
    // Called by the destructors of this family before anything else.
    void LeaveCacheThread() noexcept;
    // Registers with the cache thread (making it when there is none).
    void JoinCacheThread();

    std::unique_ptr<TQRDSharedPageSet> FSharedPages;
    std::unique_ptr<TQRDReadWriteThreadSyncByCriticalSections> FSharedSync;
    TQRDPageManager* LPageManager;
    std::atomic<int32_t> FActiveSessionID{-1};
    std::atomic<uint64_t> FCancelCount{0};
    std::unique_ptr<TQRDPageArray> FAddedPages;
    std::unique_ptr<TQRDPageArray> FDeletedPages;
    std::unique_ptr<TQRDSortedPageArray> FUpdatedPages;
    std::unique_ptr<TQRDReadWriteThreadSyncByCriticalSections> FActiveSync;
    std::atomic<uint32_t> FState1{0};
    std::atomic<uint32_t> FState2{0};
    TQRDCache* LParentCache = nullptr;
    // The stamps of the shared pages that have been through a commit.
    TQRDStampChain FStampChain;
    // The numbers of the pages that joined the shared set since the last commit
    // (repeats and numbers of pages gone since do no harm).
    std::vector<int32_t> FJoinedPageNos;
    bool FLookAtAllPages = false;
    // Whether a trim is due, and the bytes this cache counts in the process's budget of
    // shared pages.
    std::atomic<bool> FTrimDue{false};
    std::atomic<int64_t> FSharedBytesCounted{0};
    // A trim's pages that nobody holds, by the order they go in and number (kept between
    // trims).
    std::vector<std::pair<uint64_t, int32_t>> FTrimCandidates;
    // Recalls: reads of pages that a trim freed for the budget while the trims since freed
    // no more pages than the budget holds. FFreedAt holds, by page number, the count of
    // freed pages (FFreedCount) when the page went, 0 for none; numbers from
    // QRDTrimRecallPageLimit on are not followed. Under FSharedSync's write lock.
    std::vector<uint32_t> FFreedAt;
    uint32_t FFreedCount = 0;
    int64_t FArrivalsSinceTrim = 0;
    int64_t FRecallsSinceTrim = 0;
    // Set by a trim when most pages read since the last one were recalls (a cycle over
    // more pages than the budget holds, where the least recently used page is always the
    // next one wanted): the trims then free the pages read once since they arrived, the
    // latest first, and keep the older ones. Cleared when recalls become rare again.
    bool FKeepOlderPages = false;
    // Counts a page read into the shared set for the recall rate.
    void NoteArrivalForTrim(int32_t PageNo) noexcept;
    // Records the pages a trim frees for the budget, for NoteArrivalForTrim.
    void NoteFreedForBudget(int32_t PageNo) noexcept;
    // Decides FKeepOlderPages from the reads since the last trim, and resets the counts.
    void ChooseTrimOrder() noexcept;
    // Spare objects: the pages the last trim freed for the budget, kept with their
    // buffers for the pages read next (a read past the budget frees one page and makes
    // another), at most as many as that trim freed. The next trim, a ClearAllSharedPages
    // or the cache's end frees the ones not taken. FSpareGuard is innermost to every
    // lock of the cache.
    std::mutex FSpareGuard;
    std::vector<TQRDPage*> FSparePages;
    // Frees the spare objects; never raises.
    void FreeSparePages() noexcept;

private:
    // A new page of the active session in the session set (AddPage step 4).
    TQRDPage* MakeSessionPage(int32_t PageNo, int32_t SessionID, TQRDDBStateType StateType, uint32_t State,
                              bool DoNotUse);
    // Takes the object of PageNo out of the session set (RemovePage step 3).
    void RemoveSessionObject(int32_t PageNo) noexcept;
    // What a brief look among the session's changed pages found: not tried; the page,
    // pinned; no page of the number; or nothing settled (the hold was refused or the
    // page is parked), so that the set's lock must be taken.
    enum class TBriefLook : uint8_t { NotTried, Found, Absent, Refused };
    // BeginChanges' step for a session that is active already: the stamp of its type.
    void NoteChangeState(TQRDDBStateType StateType, uint32_t State) noexcept {
        std::atomic<uint32_t>& state = StateType == dbstTableMetaData ? FState2 : FState1;
        if (state.load() != State) state.store(State);
    }
    // GetPage's first step while a hook is set: the hooks, which may raise.
    void CallGetPageHooks(int32_t PageNo);
    // GetPage with UpdatePage: the session set, then the shared set, under both locks.
    // A page the session has changed already and that is in memory is pinned under a
    // brief read hold first, as a read of it would be, unless Look tells what GetPage's
    // own brief look found: nothing moves between the sets.
    TQRDPage* GetPageForUpdate(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                               bool ReadPage, bool MakeCopy, TBriefLook Look);
    // GetPage for reading once Look (GetPage's brief look among the session's changed
    // pages) found no page: the session set under its lock when the look settled
    // nothing, then the shared set, then the page manager.
    TQRDPage* GetUnchangedPage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                               bool ReadPage, TBriefLook Look);
    // The session set's page of PageNo pinned for the caller under a brief read hold of
    // the set; nil, with nothing pinned, when the set has none, the page is parked or
    // the hold was refused (the caller then takes the set's lock). Look tells which.
    TQRDPage* PinChangedPageBriefly(int32_t PageNo, TBriefLook& Look) noexcept;
    // GetPage step 5: a page found nowhere.
    TQRDPage* GetMissingPage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                             bool ReadPage, bool UpdatePage, bool MakeCopy);
    // GetPage step 4, a shared page under another stamp: Held (pinned by the caller) is
    // read anew into a new object that takes its place in the shared set, pinned for
    // the caller; Held loses the caller's pin and lives on until its holders put it.
    // On failure Held leaves the set and loses the pin, and the error propagates.
    TQRDPage* RenewSharedPage(TQRDPage* Held, TQRDDBStateType HeldType, uint32_t HeldState);
    // GetPage step 6: a pinned shared page taken for update.
    TQRDPage* TakeSharedPage(TQRDPage* Shared, int32_t SessionID, TQRDDBStateType StateType, uint32_t State,
                             bool MakeCopy);
    // GetPage step 4 failure: the shared page leaves the set and loses its pin.
    void DropSharedPage(TQRDPage* Page) noexcept;

    // -- parking of changed pages (QRDCachePark.cpp) --
    // Under FActiveSync: a session page is handed out. The tick only orders the pages
    // for parking, so a step lost to a concurrent reader of the session does no harm.
    void NoteSessionUse(TQRDPage* Page) noexcept {
        const uint64_t tick = FUseTick.load(std::memory_order_relaxed) + 1;
        FUseTick.store(tick, std::memory_order_relaxed);
        Page->SetLastUse(tick);
    }
    // Under FActiveSync held for writing: parks the least recently used session pages
    // that nobody holds once more pages than ChangedPageLimit are in memory. A failure
    // to park keeps the pages in memory and ends parking for the cache's life.
    void LimitChangedPages() noexcept;
    // Brings this cache's count in the process's budget of changed pages up to date (the
    // bytes of its session pages in memory).
    void CountChangedBytes() noexcept;
    // Parks the Count pages in turn (their images stored together where the temporary
    // file allows); a refusal raises after the pages before it were parked.
    void ParkPages(TQRDPage* const* Pages, size_t Count);
    // The part of ParkPages for pages whose Ready images lie in FParkScratch: the
    // stored ones leave memory; raises as the store of the first image not stored.
    void ParkStoredImages(TQRDPage* const* Pages, int32_t Ready);
    // Under FActiveSync: brings a parked page that the caller holds back into memory
    // (nothing for a page in memory); the slot is given back.
    void BringBack(TQRDPage* Page);
    // Under FActiveSync: pins a page of the session set for the caller, marks its use and
    // brings it back if it is parked (a failed bring-back leaves it unpinned). Answers
    // whether it came back, so that others may have to leave memory.
    bool PinSessionPage(TQRDPage* Page);
    // Under FActiveSync held for writing: ApplyChanges' write of a run of pages, each
    // page as its own write would be, in turn; its parked pages are read back from the
    // temporary file first (a page's read, then its write) and stay parked. A parked page
    // that gets no buffer ends the run before it (the first page always gets one, or the
    // error is raised): Run is cut there. A parked page that is not read back ends the
    // pages written before it, and its error is raised after their write. Written counts
    // the pages written, also when it raises.
    void WriteRun(std::vector<TQRDPage*>& Run, int32_t& Written);
    // Under both locks held for writing: the parked pages written by ApplyChanges
    // (already out of the session set) go, with any shared object of their numbers:
    // the next read takes the stored page.
    void DropWrittenParkedPages(const std::vector<TQRDPage*>& Pages) noexcept;
    // Gives a parked page's slot back before the page goes.
    void ForgetParkedPage(TQRDPage* Page) noexcept;

    std::mutex FSessionSetsGuard;
    std::atomic<bool> FSessionSetsReady{false};
    bool FRegistered = false;
    TQRDCachePageOperationHook FPageOperationHook;
    std::unique_ptr<TQRDPageSpill> FSpill;
    std::vector<uint8_t> FParkScratch;
    std::atomic<int32_t> FParkedCount{0};
    std::atomic<uint64_t> FUseTick{0};
    int32_t FChangedPageLimit = 0;
    // The bytes this cache counts in the process's budget of changed pages.
    std::atomic<int64_t> FChangedBytesCounted{0};
    // No look for pages to park until more than this many are in memory (set when a
    // look found too few that nobody holds).
    int32_t FParkLookAbove = 0;
    bool FParkingFailed = false;
};

class TQRDDatabaseCache : public TQRDCache {
public:
    explicit TQRDDatabaseCache(TQRDPageManager* PageManager);
    ~TQRDDatabaseCache() override;

    std::string ClassName() const override { return "TQRDDatabaseCache"; }

    // Both ignore failures.
    void AddChildren(TQRDTableCache* Cache) noexcept;
    void DeleteChildren(TQRDTableCache* Cache) noexcept;
    // Diagnostics: the number of registered table caches.
    int32_t ChildrenCount();

private:
    std::vector<TQRDTableCache*> FChildren;
    TQRDReadWriteThreadSyncBySingleCriticalSection FChildrenSync;
};

class TQRDTableCache : public TQRDCache {
public:
    TQRDTableCache(TQRDPageManager* PageManager, TQRDCache* ParentCache);
    // Cancels an active session and exports its pages to the parent (failures ignored).
    ~TQRDTableCache() override;

    std::string ClassName() const override { return "TQRDTableCache"; }

    TQRDPage* CreatePageObject(int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                               TQRDPageSet* Parent) override;

    // 11865 while TableID is -1; moves the parent's shared pages of this table here.
    void ImportPagesFromParent();
    // Moves every shared page of this cache to the parent.
    void ExportPagesToParent();

    int32_t TableID() const { return FTableID; }
    void SetTableID(int32_t Value) { FTableID = Value; }

protected:
    int32_t PageTableID() const override { return FTableID; }

public:
    bool AddedToParentCache() const { return FAddedToParentCache; }

private:
    int32_t FTableID = -1;
    bool FAddedToParentCache = false;
};

}  // namespace qrd
