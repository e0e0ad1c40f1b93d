#pragma once
// The page object of the current engine with its 21-byte page header, the view base of
// typed page views, and the abstract page manager with its sixteen virtual operations.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/Stream.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDPageArrays.h"
#include "qrd/storage/pages/QRDStampChain.h"

namespace qrd {

class TQRDCache;
class TQRDDatabaseCache;
class TQRDList;
class TQRDPageManager;

// ---- Page header ----

// Layout of the header at the start of a page buffer (all numbers little-endian).
inline constexpr int32_t QRDPageHeaderSignatureOffset = 0;   // 4 bytes "QRSP"
inline constexpr int32_t QRDPageHeaderNextPageNoOffset = 4;  // Int32, -1 when none
inline constexpr int32_t QRDPageHeaderObjectIDOffset = 8;    // Int32, -1 when none
inline constexpr int32_t QRDPageHeaderCRC32Offset = 12;      // UInt32, written as 0
inline constexpr int32_t QRDPageHeaderPageTypeOffset = 16;   // UInt16
inline constexpr int32_t QRDPageHeaderCRCTypeOffset = 18;    // UInt8, written as 0
inline constexpr int32_t QRDPageHeaderCipherTypeOffset = 19; // UInt8, written as 0
inline constexpr int32_t QRDPageHeaderReservedOffset = 20;   // UInt8, never written
inline constexpr int32_t QRDDiskPageHeaderSize = 21;
inline constexpr char QRDPageSignature[4] = {'Q', 'R', 'S', 'P'};

// PageType values.
inline constexpr uint16_t QRDPageTypeGeneric = 0;            // generic header initialisation
inline constexpr uint16_t QRDPageTypeNewDiskPage = 1;        // new page of a disk file
inline constexpr uint16_t QRDPageTypeSystemDirectory = 5;
inline constexpr uint16_t QRDPageTypeActiveSessions = 6;
inline constexpr uint16_t QRDPageTypeTableList = 7;
inline constexpr uint16_t QRDPageTypeTableLock = 9;
inline constexpr uint16_t QRDPageTypeDataItem = 10;
inline constexpr uint16_t QRDPageTypeDataItemContinue = 11;
inline constexpr uint16_t QRDPageTypeRow = 12;
inline constexpr uint16_t QRDPageTypeTablePageMap = 13;
inline constexpr uint16_t QRDPageTypeTableMetaData = 14;
inline constexpr uint16_t QRDPageTypeTableMostUpdated = 15;
inline constexpr uint16_t QRDPageTypeStoredFunctions = 17;

// The header's values, read from and written to a buffer through named offsets.
struct TQRDDiskPageHeader {
    uint8_t Signature[4] = {0, 0, 0, 0};
    int32_t NextPageNo = 0;
    int32_t ObjectID = 0;
    uint32_t CRC32 = 0;
    uint16_t PageType = 0;
    uint8_t CRCType = 0;
    uint8_t CipherType = 0;
    uint8_t Reserved = 0;

    // Reads the 21 bytes at Buffer.
    static TQRDDiskPageHeader Read(const uint8_t* Buffer);
    // Writes all 21 bytes to Buffer.
    void Write(uint8_t* Buffer) const;
    bool HasSignature() const;
};

// A view of the header inside a page buffer: every field is read and written in place.
class PQRDDiskPageHeader {
public:
    explicit PQRDDiskPageHeader(uint8_t* Buffer = nullptr) : FBuffer(Buffer) {}

    uint8_t* Data() const { return FBuffer; }
    explicit operator bool() const { return FBuffer != nullptr; }

    bool HasSignature() const;
    void SetSignature();
    int32_t NextPageNo() const;
    void SetNextPageNo(int32_t Value);
    int32_t ObjectID() const;
    void SetObjectID(int32_t Value);
    uint32_t CRC32() const;
    void SetCRC32(uint32_t Value);
    uint16_t PageType() const;
    void SetPageType(uint16_t Value);
    uint8_t CRCType() const { return FBuffer[QRDPageHeaderCRCTypeOffset]; }
    void SetCRCType(uint8_t Value) { FBuffer[QRDPageHeaderCRCTypeOffset] = Value; }
    uint8_t CipherType() const { return FBuffer[QRDPageHeaderCipherTypeOffset]; }
    void SetCipherType(uint8_t Value) { FBuffer[QRDPageHeaderCipherTypeOffset] = Value; }
    uint8_t Reserved() const { return FBuffer[QRDPageHeaderReservedOffset]; }
    void SetReserved(uint8_t Value) { FBuffer[QRDPageHeaderReservedOffset] = Value; }

private:
    uint8_t* FBuffer;
};

// An object's identity in messages: the low 32 bits of its address as 8 upper-case
// hexadecimal digits.
std::string ObjectIdentityText(const void* Object);

// ---- Page ----

class TQRDPage {
public:
    // 11867 without a page manager.
    TQRDPage(TQRDPageManager* aPageManager, TQRDCache* aCache);
    // Frees an owned buffer; never raises.
    virtual ~TQRDPage();
    TQRDPage(const TQRDPage&) = delete;
    TQRDPage& operator=(const TQRDPage&) = delete;

    // A zero-filled buffer of PageSize bytes (an owned buffer held before is freed),
    // then InitPageHeader.
    void AllocPageBuffer();
    // "QRSP", PageType 0, NextPageNo -1, CRC32 0, CRCType 0, CipherType 0, ObjectID -1
    // into the first 21 bytes, whatever the header size.
    void InitPageHeader();
    void ClearPageBuffer();
    // Zero-fills the buffer first while encryption is in use, frees it, clears the pointer.
    void FreeAndNilPageBuffer();
    // An object that left every set and that nobody holds, taken for another page: its
    // number becomes PageNo and every other field is as the constructor leaves it, but
    // for the buffer, which stays (its page manager's ReinitPage makes it new).
    void PrepareForReuse(int32_t PageNo);
    // 20038 without a buffer, 20039 below PageSize. An owned buffer is reallocated, a
    // borrowed one replaced by an owned copy; the added tail holds zeros. The buffer may
    // be larger than NewSize.
    void EnlargePageBuffer(int32_t NewSize);
    // An enlarged own buffer goes back to PageSize bytes (the first PageSize kept) once
    // the contents fit the page again; any other buffer stays, and so does this one when
    // the memory manager refuses the smaller block (a damaged block still raises).
    void FitPageBuffer();
    void Lock();
    void Unlock();
    bool IsHeaderCorrupted() const;
    // A hint for a loop over many pages: the processor starts fetching the fields the
    // caches read (use count, stamps, flags) before they are needed. No other effect.
    void Prefetch() const {
        __builtin_prefetch(this);
        __builtin_prefetch(&FPinState);
        __builtin_prefetch(&FStateType);
    }

    TQRDPageManager* PageManager() const { return LPageManager; }
    TQRDCache* Cache() const { return LCache; }
    void SetCache(TQRDCache* Value) { LCache = Value; }
    TQRDPageSet* Parent() const { return LParent; }
    // A page that changes sets leaves the stamp chain of the set it was in.
    void SetParent(TQRDPageSet* Value) {
        if (Value != LParent) LeaveStampChain();
        LParent = Value;
    }
    int32_t PageNo() const { return FPageNo; }
    void SetPageNo(int32_t Value) { FPageNo = Value; }
    uint8_t* PageBuffer() const { return FPageBuffer; }
    // Takes Value as the buffer (the current one is not freed).
    void SetPageBuffer(uint8_t* Value) {
        FPageBuffer = Value;
        FBufferSize = 0;
    }
    // Whether the buffer is the page's own, of exactly PageSize bytes (as allocated).
    bool HasOwnPageSizeBuffer() const { return FPageBuffer != nullptr && FOwnBuffer && FBufferSize == FPageSize; }
    // The slot of its cache's spill file that holds the page while its buffer is out of
    // memory; -1 while the buffer holds it.
    int32_t SpillSlot() const { return FSpillSlot.load(std::memory_order_acquire); }
    void SetSpillSlot(int32_t Value) { FSpillSlot.store(Value, std::memory_order_release); }
    // When the page was last used: a changed page in its cache's own tick, a shared page
    // in the process's use tick of shared pages (only an order).
    uint64_t LastUse() const { return FLastUse.load(std::memory_order_relaxed); }
    void SetLastUse(uint64_t Value) { FLastUse.store(Value, std::memory_order_relaxed); }
    bool OwnBuffer() const { return FOwnBuffer; }
    void SetOwnBuffer(bool Value) { FOwnBuffer = Value; }
    // Whether the page is (or is made for) a session's changed pages. A holder of a
    // shared page that a session takes over may ask it while the session sets it.
    bool Updated() const { return FUpdated.load(std::memory_order_relaxed); }
    void SetUpdated(bool Value) { FUpdated.store(Value, std::memory_order_relaxed); }
    // Whether the page's user has found the contents sound, or wrote them itself, since
    // the buffer was last filled from a file: a read of the page or the load of a spilled
    // page clears it, so contents from outside are checked once before they are used.
    bool ContentsChecked() const { return FContentsChecked.load(std::memory_order_relaxed); }
    void SetContentsChecked(bool Value) { FContentsChecked.store(Value, std::memory_order_relaxed); }
    bool Deleted() const { return (FPinState.load() & PinDeleted) != 0; }
    void SetDeleted(bool Value);
    int32_t UseCount() const { return static_cast<int32_t>(FPinState.load() & PinCountMask); }
    // Keeps the Deleted mark; a negative count counts as 0.
    void SetUseCount(int32_t Value);
    // Raises the use count by one; answers the new count.
    int32_t IncUseCount() { return static_cast<int32_t>((FPinState.fetch_add(1) & PinCountMask) + 1); }
    // Lowers the use count by one when it is above 0; answers the new count.
    int32_t DecUseCount();
    // DecUseCount in one step with the question whether the page must go: true when
    // this call took the last pin of a page marked Deleted. The caller then frees it.
    bool Unpin();
    // For a page that has just left every set: true when nobody holds it (the caller
    // frees it now); otherwise the page is marked Deleted for its last Unpin. A page
    // already marked belongs to its holders: false.
    bool Detach();
    TQRDList* ParentList() const { return FParentList; }
    void SetParentList(TQRDList* Value) { FParentList = Value; }
    int32_t SessionID() const { return FSessionID; }
    void SetSessionID(int32_t Value) { FSessionID = Value; }
    // A holder of a shared page may ask while the set's owner takes it off the chain
    // (the page left the set): the chain is read once, and a page off it shows the own
    // stamp stored before it left.
    uint32_t State() const {
        const TQRDStampChain* chain = LStampChain.load(std::memory_order_acquire);
        return chain != nullptr ? chain->StampOf(FStateType) : FState.load(std::memory_order_relaxed);
    }
    // The page's own stamp from now on (it leaves any stamp chain).
    void SetState(uint32_t Value) {
        FState.store(Value, std::memory_order_relaxed);
        LStampChain.store(nullptr, std::memory_order_release);
    }
    TQRDDBStateType StateType() const { return FStateType; }
    void SetStateType(TQRDDBStateType Value) {
        LeaveStampChain();
        FStateType = Value;
    }
    // The stamp follows Chain until the page leaves it; the page must carry Chain's
    // stamp for its type when it joins.
    void JoinStampChain(const TQRDStampChain* Chain) { LStampChain.store(Chain, std::memory_order_relaxed); }
    // The page keeps the stamp it had on the chain as its own.
    void LeaveStampChain() {
        const TQRDStampChain* chain = LStampChain.load(std::memory_order_relaxed);
        if (chain == nullptr) return;
        FState.store(chain->StampOf(FStateType), std::memory_order_relaxed);
        LStampChain.store(nullptr, std::memory_order_release);
    }
    bool OnStampChain() const { return LStampChain.load(std::memory_order_relaxed) != nullptr; }
    // A plain time value: whoever must see a stamp before a change of the use count gets
    // that order from the use count's own operations, so the stamp itself needs none.
    uint32_t LastAccessTime() const { return FLastAccessTime.load(std::memory_order_relaxed); }
    void SetLastAccessTime(uint32_t Value) { FLastAccessTime.store(Value, std::memory_order_relaxed); }
    // The use tick (LastUse) that LastAccessTime stands for: a shared page whose LastUse
    // has moved past it was used since, and its cache's next trim stamps its time anew.
    uint64_t TimedUse() const { return FTimedUse.load(std::memory_order_relaxed); }
    void SetTimedUse(uint64_t Value) { FTimedUse.store(Value, std::memory_order_relaxed); }
    // The use tick at which a page joined its cache's shared set, read from the file or
    // made shared by a commit; 0 for a page object that never did.
    uint64_t ArrivalUse() const { return FArrivalUse.load(std::memory_order_relaxed); }
    void SetArrivalUse(uint64_t Value) { FArrivalUse.store(Value, std::memory_order_relaxed); }
    int32_t TableID() const { return FTableID; }
    void SetTableID(int32_t Value) { FTableID = Value; }

    PQRDDiskPageHeader PageHeader() const { return PQRDDiskPageHeader(FPageBuffer); }
    int32_t PageHeaderSize() const { return FPageHeaderSize; }
    uint8_t* PageData() const { return FPageBuffer == nullptr ? nullptr : FPageBuffer + FPageHeaderSize; }
    int32_t PageDataSize() const { return FPageSize - FPageHeaderSize; }
    int32_t PageSize() const { return FPageSize; }

private:
    TQRDMemoryManagerHolder FMemory;
    TQRDPageManager* LPageManager;
    TQRDCache* LCache;
    TQRDPageSet* LParent = nullptr;
    std::atomic<const TQRDStampChain*> LStampChain{nullptr};
    int32_t FPageNo = -1;
    uint8_t* FPageBuffer = nullptr;
    int32_t FBufferSize = 0;
    std::atomic<int32_t> FSpillSlot{-1};
    std::atomic<uint64_t> FLastUse{0};
    std::atomic<uint64_t> FTimedUse{0};
    std::atomic<uint64_t> FArrivalUse{0};
    bool FOwnBuffer = true;
    std::atomic<bool> FUpdated{false};
    std::atomic<bool> FContentsChecked{false};
    // The use count and the Deleted mark share one word, so that a holder's last Unpin
    // and a set's Detach agree without a lock on who frees the page.
    static constexpr uint32_t PinDeleted = 0x80000000u;
    static constexpr uint32_t PinCountMask = 0x7FFFFFFFu;
    std::atomic<uint32_t> FPinState{0};
    std::atomic<uint32_t> FLastAccessTime{0};
    TQRDList* FParentList = nullptr;
    int32_t FSessionID = 0;
    std::atomic<uint32_t> FState{0};
    int32_t FPageHeaderSize = 0;
    int32_t FPageSize = 0;
    TQRDDBStateType FStateType = dbstData;
    TQRDReadWriteThreadSyncBySingleCriticalSection FThreadSync;
    int32_t FTableID = -1;
};

// ---- Page controller ----

// Base of typed views over a page buffer.
class TQRDPageController {
public:
    explicit TQRDPageController(TQRDPage* aPage = nullptr) : LPage(aPage) {}
    virtual ~TQRDPageController() = default;

    TQRDPage* Page() const { return LPage; }
    void SetPage(TQRDPage* Value) { LPage = Value; }
    int32_t PageNo() const { return LPage->PageNo(); }
    void SetPageNo(int32_t Value) { LPage->SetPageNo(Value); }
    uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
    void SetPageBuffer(uint8_t* Value) { LPage->SetPageBuffer(Value); }
    bool OwnBuffer() const { return LPage->OwnBuffer(); }
    void SetOwnBuffer(bool Value) { LPage->SetOwnBuffer(Value); }
    int32_t UseCount() const { return LPage->UseCount(); }
    void SetUseCount(int32_t Value) { LPage->SetUseCount(Value); }
    int32_t PageSize() const { return LPage->PageSize(); }
    TQRDPageManager* PageManager() const { return LPage->PageManager(); }
    void EnlargePageBuffer(int32_t NewSize) { LPage->EnlargePageBuffer(NewSize); }
    void FitPageBuffer() { LPage->FitPageBuffer(); }

protected:
    TQRDPage* LPage;
};

// ---- Page manager ----

// Every page manager owns one database cache, made and freed by the cache unit
// (QRDCache.cpp). The manager is only partly constructed when its cache is made, so
// the cache's constructor calls none of the manager's operations.
TQRDDatabaseCache* MakeDatabaseCache(TQRDPageManager& PageManager);
void FreeDatabaseCache(TQRDDatabaseCache* Cache) noexcept;

class TQRDPageManager : public TQRDLockOwner {
public:
    TQRDPageManager();
    // Frees the cache (if a descendant has not done so already); never raises.
    ~TQRDPageManager() override;
    TQRDPageManager(const TQRDPageManager&) = delete;
    TQRDPageManager& operator=(const TQRDPageManager&) = delete;

    std::string ClassName() const override { return "TQRDPageManager"; }

    // Slot 0.
    virtual int32_t QueryPageCount();
    // Slots 1, 2: nothing in the base.
    virtual void LoadFromStream(platform::TStream& Stream);
    virtual void SaveToStream(platform::TStream& Stream);
    // Slot 3: -1 in the base.
    virtual int32_t DirectAddPage();
    // Slot 4: nothing in the base.
    virtual void InitPage(TQRDPage* aPage);
    // Makes aPage, an object of this manager that held another page and was made ready
    // by TQRDPage::PrepareForReuse, what InitPage makes of a new object, keeping its
    // buffer. ReadWhole: the caller reads the page whole into the buffer next, so its
    // bytes need not be made new. False in the base: the manager's pages are not
    // reused, and the caller frees the object.
    virtual bool ReinitPage(TQRDPage* aPage, bool ReadWhole = false);
    // Slot 5: NumPagesToAdd new pages through InternalAddPage, their numbers appended to
    // Pages; ConsecutiveOrder is not used by the base.
    virtual void DirectAddPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder);
    // Slot 6: InternalRemovePage for the last NumPagesFromEnd entries (all when 0 or more
    // than Count), last first; Pages is not changed.
    virtual void DirectRemovePages(TQRDPageArray& Pages, uint32_t NumPagesFromEnd);
    // Slots 7 to 10.
    virtual void InternalAddPage(TQRDPage* aPage) = 0;
    virtual void InternalRemovePage(int32_t PageNo) = 0;
    virtual void InternalReadPage(TQRDPage* aPage) = 0;
    virtual void InternalWritePage(TQRDPage* aPage) = 0;
    // Slot 11: false in the base.
    virtual bool IsSystemPage(int32_t PageNo);
    // Slot 12: nothing in the base.
    virtual void FlushFileBuffers();

    // Atomic changes. The writes a manager makes between BeginAtomicChange and
    // EndAtomicChange form one change of the file that a process which dies, or a machine
    // that stops, never leaves half made: the next open finds the file as it was before
    // the change or as the change left it. Pairs nest; the outermost pair is the change.
    // Nothing in the base (its pages live in memory). Use TQRDAtomicChange.
    virtual void BeginAtomicChange();
    // Ends the change: the file holds it and is flushed. Durable: the change must also
    // survive a stop of the machine (a flushed commit); otherwise a stop may undo it,
    // never half of it. Answers whether the file was flushed.
    virtual bool EndAtomicChange(bool Durable);
    // The change is about to write these pages: the manager may take what it needs of
    // them before the first write, together.
    virtual void PrepareAtomicWrite(const int32_t* PageNos, int32_t Count);
    // Slot 13: 11868 without a page, 11869 without a buffer; then InternalReadPage.
    virtual void DirectReadPage(TQRDPage* aPage);
    // Slot 14: 11870 without a page, 11871 without a buffer; then InternalWritePage.
    virtual void DirectWritePage(TQRDPage* aPage);
    // Slot 15: InternalRemovePage.
    virtual void DirectRemovePage(int32_t PageNo);
    // DirectWritePage of each page in turn; Written counts the pages written, also when
    // a write raises. A manager may write pages of consecutive numbers together, with
    // the same bytes and the same error for the same page.
    virtual void DirectWritePages(TQRDPage* const* Pages, int32_t Count, int32_t& Written);
    // Asks for the pages FromPageNo..ToPageNo already written to start going to the disk
    // now, without waiting: only a hint, which makes nothing durable (FlushFileBuffers
    // does) and changes no byte. Nothing in the base.
    virtual void StartWriteBack(int32_t FromPageNo, int32_t ToPageNo) noexcept;
    // Whether PageNo is 0 or more and below QueryPageCount: the bound that checks of
    // stored page references use. A manager whose count is dear to ask may answer yes
    // from a count it learnt earlier; a no always comes from the count asked now.
    virtual bool IsPageNoInFile(int32_t PageNo);

    // Whether a cache may park the changed pages of a session in a temporary file
    // before they are applied (see TQRDCache::ChangedPageLimit): false in the base.
    virtual bool CanParkChangedPages() const { return false; }
    // The form of a page's PageSize bytes in the temporary file, and back, in place;
    // the plain bytes unless a manager says otherwise. Decode sees the page without its
    // buffer.
    virtual void EncodeParkedPage(TQRDPage* aPage, uint8_t* Buffer);
    virtual void DecodeParkedPage(TQRDPage* aPage, uint8_t* Buffer);

    // Forwarders to the database cache; they are defined with the caches.
    TQRDPage* GetPage(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State, bool ReadPage,
                      bool UpdatePage, bool MakeCopy);
    void PutPage(TQRDPage* aPage);
    void UpdatePage(int32_t SessionID, TQRDPage* Page, TQRDDBStateType StateType, uint32_t State, bool MakeCopy);
    void ApplyChanges(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2);
    void CancelChanges();
    void ClearCache();

    TQRDDatabaseCache* Cache() const { return FCache; }
    bool DiskPageManager() const { return FDiskPageManager; }
    uint16_t PageSize() const { return FPageSize; }
    uint16_t PageHeaderSize() const { return FPageHeaderSize; }
    uint16_t PageDataSize() const { return FPageDataSize; }
    int32_t PageCount() { return QueryPageCount(); }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }

protected:
    // Frees the database cache now. A descendant's destructor calls it first, so that
    // the cache releases its pages while the descendant's operations still exist.
    void FreeCache() noexcept;
    // Sets the three sizes at once (data size = page size - header size).
    void SetPageSizes(uint16_t aPageSize, uint16_t aPageHeaderSize);

    TQRDDatabaseCache* FCache = nullptr;
    bool FDiskPageManager = false;
    uint16_t FPageSize = 0;
    uint16_t FPageHeaderSize = 0;
    uint16_t FPageDataSize = 0;
    int32_t FPageCount = 0;
    bool FExclusive = false;
    bool FReadOnly = false;

private:
    TQRDMemoryManagerHolder FMemory;
};

// One atomic change of a page manager (see BeginAtomicChange) for its lifetime. End
// ends it; a scope left without End (an exception) ends it too, keeping what was
// written, as the engine's caches hold it, and the file whole.
class TQRDAtomicChange {
public:
    explicit TQRDAtomicChange(TQRDPageManager* aManager);
    ~TQRDAtomicChange();
    TQRDAtomicChange(const TQRDAtomicChange&) = delete;
    TQRDAtomicChange& operator=(const TQRDAtomicChange&) = delete;
    // Answers whether the file was flushed.
    bool End(bool Durable);

private:
    TQRDPageManager* FManager;
};

}  // namespace qrd
