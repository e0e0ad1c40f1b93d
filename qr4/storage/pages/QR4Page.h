#pragma once
// Pages and the page cache: TQR4Page (one page's buffer and bookkeeping), the view
// TQR4PageController, and TQR4PageManager, the base of every page store. Callers
// hold pages between GetPage (or AddPage) and PutPage; a session's changed pages
// stay private to it until ApplyChanges writes them and makes them shared, or
// CancelChanges drops them. Subclasses implement the raw page operations.
//
// A page that leaves its list while another holder still has it (replaced by a
// commit, dropped by a failed one, cleared from the cache) stays alive until its
// holder's last PutPage, so no holder ever sees a freed page.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/os/PageBudget.h"
#include "qr4/foundation/QR4CriticalSection.h"  // TQR4LockOwner
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

class TQR4Stream;
class TQR4CleanPageStore;
class TQR4PageManager;
class TQR4PageSpill;
class TQR4PageAccess;

// The bytes of clean pages a disk store keeps beyond its cache, per open file: enough
// for the row and item pages that a walk over a table of a few hundred thousand records
// comes back to at random. With the runs a miss reads (ReadAheadPages), 16, 32 and 64 MiB
// were no faster on a table of a million records (158 MB) than 8: fewer reads of the
// file, but each new buffer costs the system a fresh page of memory at its first touch,
// which eats what the reads saved.
inline constexpr int32_t CleanPageStoreBytes = 8 * 1024 * 1024;
// The pages after a page that a disk store's miss reads with it, in the same transfer, to
// keep them as clean images: with 15 (a run of 64 KiB) the walk over a million records
// made a seventh of its reads and ran fastest; 31 made fewer reads but copied more bytes
// than the walk came back to.
inline constexpr int32_t ReadAheadPages = 15;
// The misses a disk store remembers to tell a walk from look-ups at random: a miss reads
// the run after its page only when it lands within ReadAheadPages + 1 pages after one of
// them (or none is remembered yet). Look-ups at random over a file larger than the cache
// would otherwise read sixteen pages for each one they need, and the pages read ahead
// would push the ones let go by the cache out of the clean-page store.
inline constexpr int32_t RecentMisses = 8;
// The pages between two named pages that a read of named pages takes with them rather
// than start a second transfer (see TQR4PageManager::ReadNamedPages).
inline constexpr int32_t NamedRunGap = 2;

// The signature at the start of every page header.
inline constexpr std::array<char, 4> QR4PageSignature{'Q', 'R', 'S', 'P'};

// A version of a page's bytes, for those who keep a copy of them: the serial of the
// page object (new for every object) and a count of its changes. SetIsDirty, which every
// change of a page's bytes follows the convention of calling first, and every read into
// its buffer move the count. Serial 0 is no version.
struct TQR4PageVersion {
    uint64_t Serial = 0;
    uint64_t Changes = 0;
    bool operator==(const TQR4PageVersion&) const = default;
};

class TQR4Page {
public:
    explicit TQR4Page(TQR4PageManager* PageManager);
    // Frees an own buffer (wiped first, see WipesBuffer); never raises.
    ~TQR4Page();
    TQR4Page(const TQR4Page&) = delete;
    TQR4Page& operator=(const TQR4Page&) = delete;

    void ClearPageBuffer();
    // A new zero-filled buffer of PageSize bytes with the default page header.
    void AllocPageBuffer();
    void InitPageHeader();
    void FreeAndNilPageBuffer();
    // Hands the page's own buffer of PageSize bytes over (wiped first, see WipesBuffer)
    // and leaves the page without a buffer; nil, and nothing changed, without one.
    uint8_t* TakeOwnPageBuffer();
    // TakeOwnPageBuffer without the wipe, for a caller that keeps the bytes.
    uint8_t* ReleaseOwnPageBuffer();
    // Takes Buffer, a block of PageSize bytes from the memory manager, as its own.
    void AdoptPageBuffer(uint8_t* Buffer);
    // Grows the buffer to NewSize bytes, keeping its content; the added tail is zero.
    void EnlargePageBuffer(int32_t NewSize);
    // Gives an enlarged buffer back for one of PageSize bytes holding its first PageSize
    // bytes (the old one is wiped first, see WipesBuffer), so that the page can
    // be parked again; nothing for a buffer of PageSize bytes or one not its own.
    void ShrinkPageBuffer();
    // Reads the page again when the counter that governs it has moved.
    void Synchronize();

    int32_t PageNo() const { return FPageNo; }
    void SetPageNo(int32_t Value) { FPageNo = Value; }
    uint8_t* PageBuffer() const { return FPageBuffer; }
    // Takes a buffer; with Own false the buffer belongs to someone else.
    void SetPageBuffer(uint8_t* Value) {
        FPageBuffer = Value;
        FBufferSize = 0;
    }
    // Whether the buffer is the page's own, of exactly PageSize bytes (as allocated).
    bool HasOwnPageSizeBuffer() const { return FPageBuffer != nullptr && FOwnBuffer && FBufferSize == FPageSize; }
    // The slot of the manager's spill file that holds the page while its buffer is out of
    // memory; -1 while the buffer holds it.
    int32_t SpillSlot() const { return FSpillSlot; }
    void SetSpillSlot(int32_t Value) { FSpillSlot = Value; }
    // When the manager last handed the page out (its own tick).
    uint64_t LastUse() const { return FLastUse; }
    void SetLastUse(uint64_t Value) { FLastUse = Value; }
    bool OwnBuffer() const { return FOwnBuffer; }
    void SetOwnBuffer(bool Value) { FOwnBuffer = Value; }
    bool IsDirty() const { return FIsDirty; }
    // Also moves the manager's view of its pages (TQR4PageManager::PageViewChanges),
    // unless the page is listed among a session's changes (see the definition).
    inline void SetIsDirty(bool Value);
    TQR4PageVersion Version() const { return {FSerial, FChanges}; }
    // Marks the buffer as holding what the file holds of the page (just read or written);
    // any change of the bytes (SetIsDirty) ends that.
    void NoteBytesAsStored() {
        FStoredChanges = FChanges;
        FBytesAsStored = true;
    }
    bool BytesAsStored() const { return FBytesAsStored && FStoredChanges == FChanges && !FIsDirty; }
    int32_t UseCount() const { return FUseCount; }
    void SetUseCount(int32_t Value) { FUseCount = Value; }
    TQR4PageManager* PageManager() const { return LPageManager; }
    TQR4PageList* ParentList() const { return FParentList; }
    void SetParentList(TQR4PageList* Value) { FParentList = Value; }
    int32_t SessionID() const { return FSessionID; }
    void SetSessionID(int32_t Value) { FSessionID = Value; }
    uint32_t State() const { return FState; }
    void SetState(uint32_t Value) { FState = Value; }
    TQR4DBStateType StateType() const { return FStateType; }
    void SetStateType(TQR4DBStateType Value) { FStateType = Value; }

    int32_t PageSize() const { return FPageSize; }
    int32_t PageHeaderSize() const { return FPageHeaderSize; }
    TQR4DiskPageHeader PageHeader() const { return TQR4DiskPageHeader::ReadFrom(FPageBuffer); }
    void SetPageHeader(const TQR4DiskPageHeader& Header) { Header.WriteTo(FPageBuffer); }
    uint8_t* PageData() const { return FPageBuffer + FPageHeaderSize; }
    int32_t PageDataSize() const { return FPageSize - FPageHeaderSize; }

private:
    // Whether a buffer leaving the page is wiped: while encryption is in use, for a store
    // whose pages may hold secrets (TQR4PageManager::PagesMayHoldSecrets).
    bool WipesBuffer() const;

    TQR4PageManager* LPageManager;
    int32_t FPageNo = -1;
    uint8_t* FPageBuffer = nullptr;
    bool FOwnBuffer = true;
    bool FIsDirty = false;
    int32_t FUseCount = 0;
    TQR4PageList* FParentList = nullptr;
    int32_t FSessionID = 0;
    uint32_t FState = 0;
    int32_t FPageHeaderSize = 0;
    int32_t FPageSize = 0;
    TQR4DBStateType FStateType = dbstData;
    uint64_t FSerial;
    uint64_t FChanges = 0;
    uint64_t FStoredChanges = 0;
    bool FBytesAsStored = false;
    int32_t FBufferSize = 0;
    int32_t FSpillSlot = -1;
    uint64_t FLastUse = 0;
};

class TQR4PageController {
public:
    explicit TQR4PageController(TQR4Page* Page) : LPage(Page) {}

    TQR4Page* Page() const { return LPage; }
    int32_t PageNo() const { return LPage->PageNo(); }
    void SetPageNo(int32_t Value) { LPage->SetPageNo(Value); }
    uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
    void SetPageBuffer(uint8_t* Value) { LPage->SetPageBuffer(Value); }
    bool OwnBuffer() const { return LPage->OwnBuffer(); }
    void SetOwnBuffer(bool Value) { LPage->SetOwnBuffer(Value); }
    bool IsDirty() const { return LPage->IsDirty(); }
    void SetIsDirty(bool Value) { LPage->SetIsDirty(Value); }
    int32_t UseCount() const { return LPage->UseCount(); }
    void SetUseCount(int32_t Value) { LPage->SetUseCount(Value); }
    int32_t PageSize() const { return LPage->PageSize(); }
    TQR4PageManager* PageManager() const { return LPage->PageManager(); }
    void EnlargePageBuffer(int32_t NewSize) { LPage->EnlargePageBuffer(NewSize); }
    void ShrinkPageBuffer() { LPage->ShrinkPageBuffer(); }

private:
    TQR4Page* LPage;
};

// The cache operations a page-operation hook sees.
enum class TQR4PageOperation : uint8_t { GetPage, AddPage, RemovePage };

struct TQR4PageOperationRecord {
    TQR4PageOperation Operation;
    int32_t PageNo;  // for AddPage the number handed out; -1 when it failed

    bool operator==(const TQR4PageOperationRecord&) const = default;
};

// Test hook of a page manager (none is set outside tests): counts GetPage, AddPage and
// RemovePage per page number, logs them in order, and fails a chosen one of them.
class TQR4PageOperationHook {
public:
    // The N-th operation from now (1: the next, of any of the three) raises ErrorCode
    // with Text before it does anything; N 0 withdraws the failure.
    void FailNth(int32_t N, int32_t ErrorCode, std::string Text);
    // The N-th operation from now runs Step before it does anything (before a failure
    // chosen for the same one); N 0 withdraws it. Step runs once, on the calling thread.
    void RunAtNth(int32_t N, std::function<void()> Step);
    // Forgets the counts and the log (not a pending failure).
    void Clear();

    // Operations seen since the last Clear, failed ones included.
    int32_t Total() const { return FTotal; }
    // Operations of that kind on that page number (AddPage: the numbers handed out).
    int32_t Count(TQR4PageOperation Operation, int32_t PageNo) const;
    const std::vector<TQR4PageOperationRecord>& Log() const { return FLog; }

    // For the page manager: an operation begins (raises when it is the chosen one) ...
    void Begin(TQR4PageOperation Operation, int32_t PageNo);
    // ... and AddPage ended with PageNo.
    void Added(int32_t PageNo);

private:
    int32_t FTotal = 0;
    int32_t FFailIn = 0;
    int32_t FRunIn = 0;
    std::function<void()> FStep;
    int32_t FErrorCode = 0;
    std::string FText;
    std::vector<TQR4PageOperationRecord> FLog;
};

class TQR4PageManager : public TQR4LockOwner {
public:
    TQR4PageManager();
    // Frees every page and session record without raising; run Close() first to
    // learn of uncommitted pages.
    ~TQR4PageManager() override;
    TQR4PageManager(const TQR4PageManager&) = delete;
    TQR4PageManager& operator=(const TQR4PageManager&) = delete;

    std::string ClassName() const override { return "TQR4PageManager"; }

    // 20097 for the first session, in record order, whose dirty list is not empty.
    void Close();

    // The manager's slots; Internal... are the raw page operations of a store.
    virtual void BeginAccess(bool Write);
    virtual void EndAccess();
    // BeginAccess(true) and EndAccess, entered and left inline when the store named the
    // section they take (FAccessSection).
    void EnterAccess() {
        if (FAccessSection != nullptr)
            FAccessSection->Enter();
        else
            BeginAccess(true);
    }
    void LeaveAccess() {
        if (FAccessSection != nullptr)
            FAccessSection->Leave();
        else
            EndAccess();
    }
    virtual int32_t QueryPageCount();
    virtual uint32_t UpdateState(TQR4DBStateType StateType);
    virtual uint32_t GetState();
    // The state a page read now is marked with: GetState, unless a store knows the
    // same value without asking the file.
    virtual uint32_t CurrentState() { return GetState(); }
    virtual bool IsStateChanged(uint32_t OldState, uint32_t NewState, TQR4DBStateType StateType);
    virtual void LoadFromStream(TQR4Stream& Stream);
    virtual void SaveToStream(TQR4Stream& Stream);
    virtual void InternalInitPage(TQR4Page* aPage);
    virtual void InternalAddPage(TQR4Page* aPage) = 0;
    virtual void InternalRemovePage(int32_t PageNo) = 0;
    // After an InternalRemovePage that raised: whether the page is still in use with
    // nothing of its release done, so that releasing it again is safe.
    virtual bool InternalRemovePageLeftInUse() const { return false; }
    virtual void InternalReadPage(TQR4Page* aPage) = 0;
    // How many pages the file holds from page 0 as far as the store knows without asking
    // it (0: a store that reads no runs).
    virtual int32_t PagesInFile();
    // How many of those follow PageNo.
    int32_t FollowingPagesInFile(int32_t PageNo);
    // InternalReadPage of the page (the same bytes and failures), whose transfer goes on
    // over the Count pages that follow it, into Following (PageSize bytes each; nil: a
    // page not wanted), as the file stores them. Answers how many of the pages that follow
    // the file held whole; a file that ends early is no failure.
    virtual int32_t InternalReadPageAndFollowing(TQR4Page* aPage, uint8_t* const* Following, int32_t Count);
    // Whether the file stores pages otherwise than a read gives them (enciphered): pages
    // read after a missed one are then kept as stored and made what a read gives
    // (DecodeFollowingPage) only when taken, so that pages never asked for cost no work.
    virtual bool FollowingPagesEncoded() const { return false; }
    // The Count pages from FirstPageNo in one transfer into Buffers (PageSize bytes each;
    // the first given, nil: a page not wanted), as the file stores them. Answers Count
    // when the file held them all, else 0: a failure or a file that ends early raises
    // nothing (0 in a store that reads no runs).
    virtual int32_t InternalReadRun(int32_t FirstPageNo, uint8_t* const* Buffers, int32_t Count) noexcept;
    virtual void DecodeFollowingPage(uint8_t* Buffer);
    // Whether a page read after a missed one (PageSize bytes as a read gives them) may
    // serve as a clean image: a page that only a commit changes, moving the data counter
    // (none in a store that reads no runs).
    virtual bool MayKeepFollowingPage(const uint8_t* Buffer) const;
    virtual void InternalWritePage(TQR4Page* aPage) = 0;
    // Pages of consecutive numbers, written as InternalWritePage of each in turn would;
    // Written: how many were, also when it raises.
    virtual void InternalWritePages(TQR4Page* const* Pages, int32_t Count, int32_t& Written);
    virtual void FlushFileBuffers();
    // Puts into the file what the manager kept back of its page gains (none here).
    virtual void WriteOutDeferredWrites() {}
    // How a successful ApplyChanges ends its change in a store with a journal:
    // aeQuick, the journal guards against a process that dies and goes after the writes
    // (writes outside a transaction); aeFlush, the journal reaches the disk before the
    // writes and the file is flushed before it goes (a commit with a flush); aeKeep, as
    // aeFlush but the change, and its journal, last until the next flush (a commit
    // without one). Each apply passes its own: sessions share the manager.
    enum TQR4ApplyEnd : uint8_t { aeQuick, aeFlush, aeKeep };

    TQR4Page* AddPage(int32_t SessionID);
    void RemovePage(int32_t SessionID, int32_t PageNo);
    // Gives the page up as RemovePage does, but the session's changed copy of it stays
    // among its changes: the apply writes it in its place, before the release, so that the
    // file never keeps what the page held before it was given up.
    void RemovePageAfterWrite(int32_t SessionID, int32_t PageNo);
    TQR4Page* GetPage(int32_t SessionID, int32_t PageNo,
                      const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired = {});
    // Inline for a changed page held more than its put-back gives up that leaves the
    // changed pages within their limit (the put-backs of a record's pages); the rest, in
    // the same hold of the access, through PutPageInFull.
    void PutPage(TQR4Page* aPage);
    // Writes the session's changed pages, then releases the pages it removed. A write that
    // fails stops the writes and releases nothing; a release that fails does not stop the
    // next ones. The first error is raised once the session is empty.
    void ApplyChanges(int32_t SessionID, TQR4ApplyEnd End = aeQuick);
    void CancelChanges(int32_t SessionID);
    // After an ApplyChanges of the session that raised: the removed pages it left in use
    // (all of them when a write failed, else those whose release failed before it changed
    // anything), and when a write failed the pages the session had added, for a caller
    // that can tell from the file which of them nothing refers to any more. Forgets them;
    // empty otherwise.
    std::vector<int32_t> TakeUnreleasedPages(int32_t SessionID);
    void ClearCache();
    // Whether ReadNamedPages may read anything: a disk store without a page-operation hook.
    bool ReadsNamedPages() const { return CleanPagesInUse(); }
    // Reads the named pages (in any order, repeats allowed; sorted here) into the
    // clean-page store, as the pages after a miss are read (see PlanFollowing): those that
    // the file holds and nothing in memory holds, in runs of at most ReadAheadPages that
    // take the pages between two named ones when at most NamedRunGap lie between, one
    // transfer a run, marked with the counter read before the first. Never raises: a
    // failure reads no more and keeps nothing of its run.
    void ReadNamedPages(std::vector<int32_t>& PageNos) noexcept;

    uint16_t PageSize() const { return FPageSize; }
    uint16_t PageHeaderSize() const { return FPageHeaderSize; }
    uint16_t PageDataSize() const { return FPageDataSize; }
    int32_t PageCount() { return QueryPageCount(); }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool IsDiskPageManager() const { return FDiskPageManager; }
    int32_t CacheCapacity() const { return FCacheCapacity; }
    // Clean page images a disk store keeps beyond its cache (for tests).
    int32_t CleanPageCount() const;
    const TQR4PageList& SharedPages() const { return FSharedPages; }
    // How many changed pages that nobody holds a disk store keeps in memory before it parks
    // the least recently used of them in a temporary file until they are used, applied or
    // cancelled (0: the default, the pages that the process's budget of changed pages,
    // platform::ChangedPageBudget, leaves to this store beside the other stores and caches
    // of the process, at least the cache capacity). The pages stay in their session's
    // changes all the same.
    // Inline: every put-back of a changed page asks it (MayExceedChangedPageLimit).
    int32_t ChangedPageLimit() const {
        return FChangedPageLimit > 0 ? FChangedPageLimit : std::max(FCacheCapacity, BudgetedChangedPages());
    }
    void SetChangedPageLimit(int32_t Pages) {
        FChangedPageLimit = Pages;
        FChangedCheckAt = 0;
    }
    // Changed pages whose bytes are parked in the temporary file.
    int32_t SpilledPageCount() const;
    // The pages in the session's changes (those it added, and those it changed and put
    // back), in memory or parked; 0 for a session that never used the manager.
    int32_t ChangedPageCount(int32_t SessionID);
    // How often the changed pages were walked to park some (for tests).
    int64_t ChangedPageWalks() const { return FChangedPageWalks; }
    // Transfers that brought parked pages back from the spill file (for tests).
    int64_t SpillReadTransfers() const;
    // Moves at every apply, cancel and cache clear, and whenever a page is read again for
    // another process's changes: a place in pages found before it moved may be stale.
    uint64_t PageSetChanges() const { return FPageSetChanges.load(std::memory_order_acquire); }
    void NotePageSetChange() {
        FPageSetChanges.fetch_add(1, std::memory_order_acq_rel);
        NotePageListChange();
    }
    // Moves whenever a get of some page number could answer another page object or other
    // bytes than before: a page enters or leaves a list, a page's bytes change (SetIsDirty)
    // or are read again, and with PageSetChanges. Copies of pages are checked against it
    // (TQR4PageSighting).
    uint64_t PageViewChanges() const { return FPageViewChanges.load(std::memory_order_acquire); }
    void NotePageViewChange() { FPageViewChanges.fetch_add(1, std::memory_order_acq_rel); }
    // Moves whenever a page enters or leaves a list, and with PageSetChanges; not when a
    // page's bytes change. While it stands, a page found in a list is still there, the
    // first of its number, and alive. Moves PageViewChanges too.
    uint64_t PageListChanges() const { return FPageListChanges.load(std::memory_order_acquire); }
    void NotePageListChange() {
        FPageListChanges.fetch_add(1, std::memory_order_acq_rel);
        NotePageViewChange();
    }
    // With the manager's access held (TQR4PageAccess): Page, a changed page that a get by
    // SessionID found in the session's changes when PageListChanges showed ListView, when
    // a get of its number by that session would answer it now in memory (no list has
    // changed since, the page is not parked, no page-operation hook is set), else nil. A
    // page answered counts as used now, as a get would count it, for the choice of the
    // changed pages to park; its bytes may be read, and changed by a holder of the page,
    // while the access is held.
    TQR4Page* ChangedPageInPlace(TQR4Page* Page, int32_t SessionID, uint64_t ListView) {
        // The page has been in its list since the get that found it: alive, and the first
        // of its number among the session's changes, which a get looks at first.
        if (Page == nullptr || FPageOperationHook != nullptr || PageListChanges() != ListView) return nullptr;
        if (Page->SpillSlot() >= 0 || Page->PageBuffer() == nullptr || Page->SessionID() != SessionID) return nullptr;
        Page->SetLastUse(++FUseTick);
        return Page;
    }
    // With the manager's access held: Page (see ChangedPageInPlace) when a get of its
    // number by SessionID and the page's put-back right after would do nothing else than
    // answer it and count it as used (no park of changed pages is due at the put-back),
    // else nil. Page counts as used now; while the access is held its bytes may be read,
    // and changed (SetIsDirty first) as the holder of that get would change them.
    TQR4Page* ChangedPageToVisit(TQR4Page* Page, int32_t SessionID, uint64_t ListView) {
        if (MayExceedChangedPageLimit()) return nullptr;
        return ChangedPageInPlace(Page, SessionID, ListView);
    }
    // With the manager's access held: Page, a clean page of the shared list that a get by
    // SessionID answered when PageViewChanges showed View, when a get of its number by
    // that session and the page's put-back right after would answer it and do nothing else
    // than mark it as used: no page entered or left a list and no shared page changed
    // since (the session's changes hold no page of its number, and Page is the shared
    // list's), the get would not synchronize it, the session is the one the cache asked
    // for last, the put-back trims nothing (the shared list is within the capacity) and no
    // page-operation hook is set. Else nil. Nothing is marked here (VisitSharedPage does
    // it); the page's bytes may be read while the access is held.
    const TQR4Page* SharedPageInPlace(const TQR4Page* Page, int32_t SessionID, uint64_t View,
                                      const TQR4IsPageSynchronizationRequired& IsSynchronizationRequired) const {
        if (Page == nullptr || FPageOperationHook != nullptr || PageViewChanges() != View) return nullptr;
        if (Page->ParentList() != &FSharedPages || Page->IsDirty() || FLastSession == nullptr ||
            FLastSession->SessionID != SessionID || FSharedPages.size() > static_cast<size_t>(FCacheCapacity))
            return nullptr;
        // GetPage synchronizes a shared page under exactly the opposite condition.
        if (!FExclusive && (!IsSynchronizationRequired || IsSynchronizationRequired(Page->State()))) return nullptr;
        return Page;
    }
    // What the get and the put-back of a page SharedPageInPlace answered leave on it: the
    // session that used it last and its last use (its use count goes up and down again).
    void VisitSharedPage(const TQR4PageAccess&, TQR4Page* Page, int32_t SessionID) {
        Page->SetSessionID(SessionID);
        Page->SetLastUse(++FUseTick);
    }
    // GetPage(SessionID, Page->PageNo()) for Page, a changed page that a get by SessionID
    // found in the session's changes when PageListChanges showed ListView: when the get
    // would answer Page now (see ChangedPageInPlace), Page is held and counted as used as
    // that get would hold and count it, without its look-ups; nil otherwise, and nothing
    // changed (the caller gets the page through GetPage).
    TQR4Page* GetChangedPageAgain(TQR4Page* Page, int32_t SessionID, uint64_t ListView);
    // GetChangedPageAgain by a holder of the manager's access, who need not take it again.
    TQR4Page* GetChangedPageAgain(const TQR4PageAccess&, TQR4Page* Page, int32_t SessionID, uint64_t ListView) {
        if (ChangedPageInPlace(Page, SessionID, ListView) == nullptr) return nullptr;
        Page->SetUseCount(Page->UseCount() + 1);
        return Page;
    }
    // The session's record, nil when the session never used the manager.
    const TQR4SessionPageInfo* FindSessionInfo(int32_t SessionID) const;
    // Whether the buffers of this store's pages may hold bytes that must not outlive them
    // while encryption is in use (their wipe on release): yes, unless the store knows its
    // pages hold only what its file holds in the clear.
    virtual bool PagesMayHoldSecrets() const { return true; }

    // Test hook: runs inside ApplyChanges after the page writes and before the
    // counters move. Empty outside tests.
    static void SetApplyChangesHook(std::function<void()> Hook);
    // Test hook of this manager (not owned; nil withdraws it).
    void SetPageOperationHook(TQR4PageOperationHook* Hook) { FPageOperationHook = Hook; }
    TQR4PageOperationHook* PageOperationHook() const { return FPageOperationHook; }

protected:
    // For subclasses: the page geometry (data size follows).
    void SetPageGeometry(uint16_t PageSize, uint16_t PageHeaderSize);
    // Before an apply writes these pages (in this order): a store with a journal puts
    // their old images into it at once (none here).
    virtual void PrepareApplyWrites(const std::vector<int32_t>& PageNumbers, TQR4ApplyEnd End) {
        (void)PageNumbers;
        (void)End;
    }
    // After a successful apply: a store with a journal ends the change as ApplyEnd
    // asks (none here).
    virtual void EndOfApply(TQR4ApplyEnd End) { (void)End; }
    // Whether changed pages of own page-size buffers may leave memory for the temporary
    // file before they are applied (see ChangedPageLimit).
    virtual bool CanParkChangedPages() const { return false; }
    // The form a parked page takes in the temporary file, and back (PageSize bytes in
    // place); the plain bytes unless a store says otherwise.
    virtual void EncodeParkedPage(uint8_t* Buffer, int32_t Count);
    virtual void DecodeParkedPage(uint8_t* Buffer, int32_t Count);
    // Whether those two change the bytes at this moment (a store that overrides them
    // answers true whenever they do); while not, a parked page goes out and comes back
    // as it is, without them.
    virtual bool ParkedPagesCoded() const { return false; }
    // A disk store forgets the kept clean image of every page it writes or cuts off
    // (see FCleanPages), and all of them when it opens or closes a file.
    void ForgetCleanPage(int32_t PageNo);
    void ForgetCleanPagesFrom(int32_t PageNo);
    void ForgetCleanPages();
    // Deletes every page and frees every page buffer the manager holds, each wiped by
    // this store's PagesMayHoldSecrets; a descendant whose answer differs calls it in its
    // destructor, while that answer still stands. Leaves the lists empty.
    void ReleasePagesAndBuffers() noexcept;

    int32_t FCacheCapacity;
    // A store whose BeginAccess(Write) and EndAccess do nothing but enter and leave this
    // section, whatever Write says, names it here (and does not let them be overridden).
    TQR4ReadWriteThreadSyncBySingleCriticalSection* FAccessSection = nullptr;
    bool FDiskPageManager = false;
    uint16_t FPageSize = 0;
    uint16_t FPageHeaderSize = 0;
    uint16_t FPageDataSize = 0;
    int32_t FPageCount = 0;
    bool FExclusive = false;

private:
    class AccessFrame;


    void PutPageInFull(TQR4Page* aPage);

    TQR4SessionPageInfo& SessionInfo(int32_t SessionID);
    TQR4SessionPageInfo* FindSession(int32_t SessionID);
    // Takes the page out of its list: destroyed when nobody holds it, else kept
    // until its holder's last PutPage.
    void Drop(TQR4Page* Page);
    void DropAllWithNumber(TQR4PageList& List, int32_t PageNo);
    TQR4Page* NewPage(int32_t PageNo, int32_t SessionID);
    void AppendTo(TQR4PageList& List, TQR4Page* Page);
    void TrimSharedPages();
    // A trimmed page's buffer into the clean-page store when its bytes are the file's, else
    // kept as the spare buffer or freed with the page.
    void LetTrimmedPageGo(TQR4Page* Page);
    // Gives the new Page the kept image of its page when the image may serve: the counter
    // that governs it shows no change since (State: the one the read would be marked
    // with), or the manager is exclusive, as for a page the cache holds.
    bool TakeCleanImage(TQR4Page* Page, uint32_t State);
    // The bytes of an image kept as stored made what a read gives; false when they cannot
    // be or the page may not serve as an image.
    bool DecodeStoredImage(uint8_t* Buffer) noexcept;
    bool CleanPagesInUse() const { return FDiskPageManager && FPageOperationHook == nullptr; }
    // The clean-page store, made at the first use.
    TQR4CleanPageStore& CleanPages();
    // Reads the page a get missed (InternalReadPage), and with it, while clean images are
    // in use, the pages after it that nothing in memory holds (see PlanFollowing): their
    // bytes become clean images marked with State, as if each had been read at this
    // moment and let go by the cache.
    void ReadPageAndFollowing(TQR4Page* Page, uint32_t State);
    // Notes a miss of PageNo; answers whether it continues one of the recent misses (a
    // walk), or whether none is remembered yet (see RecentMisses).
    bool NoteMissContinuesWalk(int32_t PageNo);
    // Buffers in FFollowing for the pages after PageNo that the file holds and that are
    // neither in the cache, nor among a session's changes (parked or not), nor kept as
    // clean images; answers the length of the run up to the last of them (0: none).
    int32_t PlanFollowing(int32_t PageNo);
    // Whether a page read ahead may become a clean image: neither in the cache nor among
    // a session's changes (the caller tells whether the store keeps one already).
    bool MayReadAhead(int32_t PageNo) const;
    // A buffer in FFollowing[Index] for PageNo when it may be read ahead; false when not,
    // or when no memory is left for one (Spent then set).
    bool PlanPage(int32_t PageNo, bool Kept, size_t Index, bool& Spent);
    // ReadNamedPages within the access.
    void ReadNamedRuns(std::vector<int32_t>& PageNos) noexcept;
    // The run of named pages from PageNos[First] (sorted, below Limit): its buffers in
    // FFollowing; answers its length (0: the first cannot be read ahead) and sets Next to
    // the first name after it.
    int32_t PlanNamedRun(const std::vector<int32_t>& PageNos, size_t First, int32_t Limit, size_t& Next);
    // The first Filled buffers of FFollowing into the clean-page store as images of the
    // pages after PageNo marked with State, those that MayKeepFollowingPage lets serve
    // (encoded ones all, told apart when taken); every other buffer of the first Count is
    // freed.
    void KeepFollowing(int32_t PageNo, uint32_t State, int32_t Filled, int32_t Count) noexcept {
        KeepRun(PageNo + 1, State, Filled, Count);
    }
    // The same for a run whose first buffer is FirstPageNo's.
    void KeepRun(int32_t FirstPageNo, uint32_t State, int32_t Filled, int32_t Count) noexcept;
    uint8_t* TakeFollowingBuffer();
    // A page buffer back to the spares of the runs (wiped as FSpareBuffer is), or freed
    // when they are full; never raises.
    void GiveFollowingBuffer(uint8_t* Buffer) noexcept;
    // Writes the dirty pages and moves the counters; true when every page was written.
    bool ApplyWrites(TQR4SessionPageInfo& Info, TQR4ApplyEnd End, std::exception_ptr& FirstError);
    // What an apply has written so far.
    struct TApplyProgress {
        std::vector<TQR4Page*> Written;  // the written pages that stay in memory
        bool AnyWritten = false;
        bool TableList = false;
    };
    // Pages of consecutive numbers that the apply writes together (the parked ones are
    // back in memory for it).
    struct TApplyRun {
        std::vector<TQR4Page*> Pages;
        std::vector<bool> Parked;
    };
    // Brings the run's parked pages back, then writes the run and empties it; the written
    // pages that were parked leave memory again. The pages written before a failure count
    // as written; a page that cannot come back ends the run before it, and its error is
    // raised once the pages before it are written.
    void WriteRun(TApplyRun& Run, TApplyProgress& Progress);
    // Brings the run's parked pages back in list order, as Unspill of each in turn would,
    // slots that follow one another read together. When one cannot come back, the run is
    // cut before it (the pages after it stay parked) and its error is answered.
    std::exception_ptr UnspillRun(TApplyRun& Run);
    // Brings a parked page's bytes back into a buffer of its own (the slot is freed).
    void Unspill(TQR4Page* Page);
    // Parks the least recently used changed pages that nobody holds once more of them are
    // in memory than the limit allows, down to half of it. A failure to park keeps the
    // pages in memory and ends parking for the manager's life.
    void LimitChangedPages();
    // False when LimitChangedPages would do nothing at its first test: parking has not
    // failed and no more changed pages are in memory than the limit and the next check
    // allow.
    // The pages of FPageSize that the process's budget of changed pages leaves to this store.
    int32_t BudgetedChangedPages() const {
        if (FPageSize == 0) return 0;
        const platform::PageBudget& budget = platform::ChangedPageBudget();
        const int64_t pages = (budget.Limit() - (budget.Used() - FChangedBytesCounted)) / FPageSize;
        return pages < 0 ? 0 : pages > INT32_MAX ? INT32_MAX : static_cast<int32_t>(pages);
    }
    // Brings this store's count in the process's budget of changed pages up to date: its
    // changed pages in memory (InMemory, or counted here when -1).
    void CountChangedBytes(int32_t InMemory = -1) noexcept;
    bool MayExceedChangedPageLimit() const {
        return !FSpillFailed && FChangedInMemory > FChangedCheckAt && FChangedInMemory > ChangedPageLimit();
    }

    TQR4PageList FSharedPages;
    std::vector<TQR4Page*> FTrimmedPages;  // TrimSharedPages' own, kept between calls
    // A disk store's buffer of the last page trimmed from the cache, kept for the next
    // page read into it, so that a miss neither frees nor allocates one (FSpareBufferSize
    // bytes; nil when none is kept).
    uint8_t* FSpareBuffer = nullptr;
    int32_t FSpareBufferSize = 0;
    // A disk store's clean pages that the cache let go (made at the first), bounded by
    // CleanPageStoreBytes; not used while a page-operation hook is set.
    std::unique_ptr<TQR4CleanPageStore> FCleanPages;
    // The buffers of the run a miss reads (see PlanFollowing), and page buffers kept for
    // the next runs (at most ReadAheadPages), so that the store's turnover of images
    // neither frees nor allocates memory.
    std::vector<uint8_t*> FFollowing;
    std::vector<uint8_t*> FFollowingSpares;
    // The pages of the last misses that took the read path of clean images (a ring;
    // FMissCount of them noted so far, the slot FMissCount % RecentMisses next).
    std::array<int32_t, RecentMisses> FRecentMisses{};
    int64_t FMissCount = 0;
    std::vector<std::unique_ptr<TQR4SessionPageInfo>> FSessions;
    // The session SessionInfo answered last (sessions stay for the manager's life).
    TQR4SessionPageInfo* FLastSession = nullptr;
    // Pages that left their list while held.
    std::unordered_set<TQR4Page*> FOrphans;
    TQR4PageOperationHook* FPageOperationHook = nullptr;
    // Per session, the removed pages that its last failed ApplyChanges never released.
    std::vector<std::pair<int32_t, std::vector<int32_t>>> FUnreleasedPages;
    std::unique_ptr<TQR4PageSpill> FSpill;
    int32_t FChangedPageLimit = 0;
    // The bytes this store counts in the process's budget of changed pages.
    int64_t FChangedBytesCounted = 0;
    // Changed pages in memory since the last count (more when some have left since).
    int32_t FChangedInMemory = 0;
    int32_t FChangedCheckAt = 0;  // no walk of the changed pages while the count is not above it
    int64_t FChangedPageWalks = 0;
    std::atomic<uint64_t> FPageSetChanges{0};
    std::atomic<uint64_t> FPageViewChanges{0};
    std::atomic<uint64_t> FPageListChanges{0};
    uint64_t FUseTick = 0;
    bool FSpillFailed = false;
};

// Holds a page manager's access (its lock) for the guard's life: what the manager's lists
// hold stays as it is between the holder's steps, except for what the holder itself does
// through the manager (see TQR4PageManager::ChangedPageInPlace).
class TQR4PageAccess {
public:
    explicit TQR4PageAccess(TQR4PageManager& Manager) : FManager(Manager) { FManager.EnterAccess(); }
    ~TQR4PageAccess() { FManager.LeaveAccess(); }
    TQR4PageAccess(const TQR4PageAccess&) = delete;
    TQR4PageAccess& operator=(const TQR4PageAccess&) = delete;

private:
    TQR4PageManager& FManager;
};

// Inline: the table page maps get their table PFS pages and the pages with room this way
// several times a record.
inline TQR4Page* TQR4PageManager::GetChangedPageAgain(TQR4Page* Page, int32_t SessionID, uint64_t ListView) {
    // Found among the session's own changes, the page is the session's: GetPage's check
    // of a changed page held by another session passes, and its session stays.
    const TQR4PageAccess access(*this);
    return GetChangedPageAgain(access, Page, SessionID, ListView);
}

inline void TQR4PageManager::PutPage(TQR4Page* aPage) {
    if (aPage->PageNo() == -1) return PutPageInFull(aPage);
    TQR4PageAccess access(*this);
    // A page listed among a session's changes (not the shared list) whose use count stays
    // above 0 and no park of changed pages due: the count goes down and nothing else.
    const TQR4PageList* parent = aPage->ParentList();
    if (parent != nullptr && parent != &FSharedPages && aPage->UseCount() > 0 && !MayExceedChangedPageLimit()) {
        aPage->SetUseCount(aPage->UseCount() - 1);
        return;
    }
    // A page of the shared list that stays held, or that leaves its last holder clean,
    // while the list is within the cache's capacity: no move to the session's changes and
    // no trim are due, so the count goes down and nothing else.
    if (parent == &FSharedPages && aPage->UseCount() > 0 && (aPage->UseCount() > 1 || !aPage->IsDirty()) &&
        FSharedPages.size() <= static_cast<size_t>(FCacheCapacity)) {
        aPage->SetUseCount(aPage->UseCount() - 1);
        return;
    }
    PutPageInFull(aPage);
}

inline void TQR4Page::SetIsDirty(bool Value) {
    FIsDirty = Value;
    ++FChanges;
    // The view serves those who noted a clean page of the shared list (TQR4PageSighting).
    // A page listed among a session's changes is none of those: it got there through a
    // list change, which moved the view, and it leaves only through another (or an apply
    // or cancel, which move it too). Only its session changes it or moves it.
    const TQR4PageList* parent = FParentList;
    if (parent == nullptr || parent == &LPageManager->SharedPages()) LPageManager->NotePageViewChange();
}

}  // namespace qr4
