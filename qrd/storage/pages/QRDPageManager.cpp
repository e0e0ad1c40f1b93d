/*
 * Implements the in-memory page and the base behaviour of the manager that pages belong to. A page
 * takes its sizes from its manager, gets a buffer through AllocPageBuffer, and only then can pass
 * DirectReadPage or DirectWritePage, which check it and hand over to the manager's internal read
 * and write. Page header fields are stored low byte first, whatever the host's byte order. Use
 * count and deletion mark share one atomic word, so pinning, unpinning and detaching agree on who
 * disposes of a page without taking its lock. Several manager methods do nothing here or give a
 * fixed answer.
 */
#include "qrd/storage/pages/QRDPageManager.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;               // "Nil pointer occured"
constexpr int32_t MsgInvalidPageBuffer = 64782;        // "Invalid page buffer. Buffer is Nil"
constexpr int32_t MsgInvalidPageModification = 64783;  // "Invalid page modification"

// Each of these codes is raised at one place, so the code alone identifies the failed check even
// where several checks share the nil pointer message.
constexpr int32_t ErrPageWithoutManager = 11867;
constexpr int32_t ErrReadNoPage = 11868;
constexpr int32_t ErrReadNoBuffer = 11869;
constexpr int32_t ErrWriteNoPage = 11870;
constexpr int32_t ErrWriteNoBuffer = 11871;
constexpr int32_t ErrEnlargeNoBuffer = 20038;
constexpr int32_t ErrEnlargeTooSmall = 20039;

// Builds the value from single bytes, so the buffer needs no alignment. Each byte is widened to
// unsigned before its shift, because moving a high byte into bit 31 of a signed int is not
// portable. Bytes 01 02 00 00 give 513, and four FF bytes give -1.
int32_t ReadInt32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

uint32_t ReadUInt32(const uint8_t* p) { return static_cast<uint32_t>(ReadInt32(p)); }

uint16_t ReadUInt16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void WriteUInt32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void WriteUInt16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

// ---- TQRDDiskPageHeader ----

TQRDDiskPageHeader TQRDDiskPageHeader::Read(const uint8_t* Buffer) {
    // The result is a detached copy: later changes to it reach the buffer only through Write. The
    // signature is copied unchecked, so callers ask HasSignature themselves.
    TQRDDiskPageHeader h;
    std::memcpy(h.Signature, Buffer + QRDPageHeaderSignatureOffset, 4);
    h.NextPageNo = ReadInt32(Buffer + QRDPageHeaderNextPageNoOffset);
    h.ObjectID = ReadInt32(Buffer + QRDPageHeaderObjectIDOffset);
    h.CRC32 = ReadUInt32(Buffer + QRDPageHeaderCRC32Offset);
    h.PageType = ReadUInt16(Buffer + QRDPageHeaderPageTypeOffset);
    h.CRCType = Buffer[QRDPageHeaderCRCTypeOffset];
    h.CipherType = Buffer[QRDPageHeaderCipherTypeOffset];
    h.Reserved = Buffer[QRDPageHeaderReservedOffset];
    return h;
}

void TQRDDiskPageHeader::Write(uint8_t* Buffer) const {
    std::memcpy(Buffer + QRDPageHeaderSignatureOffset, Signature, 4);
    WriteUInt32(Buffer + QRDPageHeaderNextPageNoOffset, static_cast<uint32_t>(NextPageNo));
    WriteUInt32(Buffer + QRDPageHeaderObjectIDOffset, static_cast<uint32_t>(ObjectID));
    WriteUInt32(Buffer + QRDPageHeaderCRC32Offset, CRC32);
    WriteUInt16(Buffer + QRDPageHeaderPageTypeOffset, PageType);
    Buffer[QRDPageHeaderCRCTypeOffset] = CRCType;
    Buffer[QRDPageHeaderCipherTypeOffset] = CipherType;
    Buffer[QRDPageHeaderReservedOffset] = Reserved;
}

bool TQRDDiskPageHeader::HasSignature() const { return std::memcmp(Signature, QRDPageSignature, 4) == 0; }

// ---- PQRDDiskPageHeader ----

bool PQRDDiskPageHeader::HasSignature() const {
    // Works directly on the page's bytes, unlike TQRDDiskPageHeader, so the setters below take
    // effect in the buffer at once.
    return std::memcmp(FBuffer + QRDPageHeaderSignatureOffset, QRDPageSignature, 4) == 0;
}
void PQRDDiskPageHeader::SetSignature() { std::memcpy(FBuffer + QRDPageHeaderSignatureOffset, QRDPageSignature, 4); }
int32_t PQRDDiskPageHeader::NextPageNo() const { return ReadInt32(FBuffer + QRDPageHeaderNextPageNoOffset); }
void PQRDDiskPageHeader::SetNextPageNo(int32_t Value) {
    WriteUInt32(FBuffer + QRDPageHeaderNextPageNoOffset, static_cast<uint32_t>(Value));
}
int32_t PQRDDiskPageHeader::ObjectID() const { return ReadInt32(FBuffer + QRDPageHeaderObjectIDOffset); }
void PQRDDiskPageHeader::SetObjectID(int32_t Value) {
    WriteUInt32(FBuffer + QRDPageHeaderObjectIDOffset, static_cast<uint32_t>(Value));
}
uint32_t PQRDDiskPageHeader::CRC32() const { return ReadUInt32(FBuffer + QRDPageHeaderCRC32Offset); }
void PQRDDiskPageHeader::SetCRC32(uint32_t Value) { WriteUInt32(FBuffer + QRDPageHeaderCRC32Offset, Value); }
uint16_t PQRDDiskPageHeader::PageType() const { return ReadUInt16(FBuffer + QRDPageHeaderPageTypeOffset); }
void PQRDDiskPageHeader::SetPageType(uint16_t Value) { WriteUInt16(FBuffer + QRDPageHeaderPageTypeOffset, Value); }

// Uses only the low 32 bits of the address, always as eight hex digits. On a 64-bit platform two
// objects whose addresses differ only above those bits get the same text, so it suits display
// rather than lookup.
std::string ObjectIdentityText(const void* Object) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(Object) & 0xFFFFFFFFu));
    return text;
}

// ---- TQRDPage ----

TQRDPage::TQRDPage(TQRDPageManager* aPageManager, TQRDCache* aCache) : LPageManager(aPageManager), LCache(aCache) {
    // Must come first, as the next lines call the manager. The sizes are copied here, so a later
    // SetPageSizes on the manager does not reach pages already built.
    if (aPageManager == nullptr) RaiseQRDError(ErrPageWithoutManager, MsgNilPointer);
    FPageHeaderSize = aPageManager->PageHeaderSize();
    FPageSize = aPageManager->PageSize();
    FLastAccessTime.store(GetTicks());
}

TQRDPage::~TQRDPage() {
    // A buffer the page does not own is left to its holder.
    if (!FOwnBuffer || FPageBuffer == nullptr) return;
    try {
        FreeAndNilPageBuffer();
    } catch (...) {
        // A destructor only releases.
    }
}

void TQRDPage::AllocPageBuffer() {
    // Only an owned buffer is released; a borrowed one is merely replaced by the new allocation.
    if (FOwnBuffer && FPageBuffer != nullptr) FreeAndNilPageBuffer();
    // Page buffers come and go by the thousand in a long transaction or scan: carved from
    // the memory manager's large-page regions, a page freed or parked leaves its place to
    // the next one, and fresh memory is faulted in a large page at a time.
    FPageBuffer = static_cast<uint8_t*>(FMemory.Manager().AllocMemFromSlab(FPageSize));
    FBufferSize = FPageSize;
    FOwnBuffer = true;
    InitPageHeader();
}

void TQRDPage::InitPageHeader() {
    PQRDDiskPageHeader header(FPageBuffer);
    header.SetSignature();
    header.SetPageType(QRDPageTypeGeneric);
    // -1 means no next page, and likewise no object below; 0 could not say so, since it is a valid
    // page number.
    header.SetNextPageNo(-1);
    header.SetCRC32(0);
    header.SetCRCType(0);
    header.SetCipherType(0);
    header.SetObjectID(-1);
}

void TQRDPage::ClearPageBuffer() {
    // Clears one page length, header included, so the signature is gone afterwards until
    // InitPageHeader or a read puts it back.
    if (FPageBuffer != nullptr) std::memset(FPageBuffer, 0, static_cast<size_t>(FPageSize));
}

// Does not look at FOwnBuffer: callers must make sure the page owns the buffer before coming here.
void TQRDPage::FreeAndNilPageBuffer() {
    if (FPageBuffer == nullptr) return;
    if (EncryptionInUse.load()) std::memset(FPageBuffer, 0, static_cast<size_t>(FPageSize));
    // The fields are reset before the memory is given back, so the page never points at released
    // memory, even if the release raises.
    void* buffer = FPageBuffer;
    FPageBuffer = nullptr;
    FBufferSize = 0;
    FMemory.Manager().FreeAndNilMem(buffer);
}

// Gives a used page object a new number and the state of a fresh one. The buffer, its size and its
// ownership stay, so the old bytes remain until something overwrites them. Many stores are relaxed
// and others are plain writes, so no other thread may be using the page meanwhile.
void TQRDPage::PrepareForReuse(int32_t PageNo) {
    FPageNo = PageNo;
    LParent = nullptr;
    LStampChain.store(nullptr, std::memory_order_relaxed);
    FPinState.store(0);
    FSpillSlot.store(-1, std::memory_order_relaxed);
    FLastUse.store(0, std::memory_order_relaxed);
    FTimedUse.store(0, std::memory_order_relaxed);
    FArrivalUse.store(0, std::memory_order_relaxed);
    FUpdated.store(false, std::memory_order_relaxed);
    FContentsChecked.store(false, std::memory_order_relaxed);
    FLastAccessTime.store(GetTicks());
    FParentList = nullptr;
    FSessionID = 0;
    FState.store(0, std::memory_order_relaxed);
    FStateType = dbstData;
    FTableID = -1;
}

// A B-tree node takes one entry over its page just before it splits, once per split: the
// larger buffer comes from the slabs in one size per page size (twice the page), so that
// a long run of splits makes no heap allocation of an odd size, and FitPageBuffer gives
// it back after the split.
void TQRDPage::EnlargePageBuffer(int32_t NewSize) {
    if (FPageBuffer == nullptr) RaiseQRDError(ErrEnlargeNoBuffer, MsgInvalidPageBuffer);
    if (NewSize < FPageSize) RaiseQRDError(ErrEnlargeTooSmall, MsgInvalidPageModification);
    // With a page of 4096 bytes, a request for 4100 gets 8192, while a request for 9000 gets
    // exactly 9000.
    const int32_t size = NewSize <= 2 * FPageSize ? 2 * FPageSize : NewSize;
    // Taken before the old buffer is released, so a refused allocation leaves the page as it was.
    auto* larger = static_cast<uint8_t*>(FMemory.Manager().GetMemFromSlab(size));
    // A borrowed buffer is only relied on for one page length. An owned one may already be
    // enlarged: with 8192 bytes held and NewSize 5000, the first 5000 are kept and the other 3192
    // are zeroed.
    const int32_t kept = FOwnBuffer ? std::min(FBufferSize, NewSize) : FPageSize;
    std::memcpy(larger, FPageBuffer, static_cast<size_t>(kept));
    std::memset(larger + kept, 0, static_cast<size_t>(size - kept));
    if (FOwnBuffer) FreeAndNilPageBuffer();
    FPageBuffer = larger;
    FBufferSize = size;
    FOwnBuffer = true;
}

// Counterpart of EnlargePageBuffer. Only the first FPageSize bytes survive, so the contents must
// already fit one page when this is called.
void TQRDPage::FitPageBuffer() {
    if (FPageBuffer == nullptr || !FOwnBuffer || FBufferSize <= FPageSize) return;
    uint8_t* fitted = nullptr;
    try {
        fitted = static_cast<uint8_t*>(FMemory.Manager().GetMemFromSlab(FPageSize));
    } catch (...) {
        return;  // refused (a memory limit): the larger buffer serves as well
    }
    std::memcpy(fitted, FPageBuffer, static_cast<size_t>(FPageSize));
    FreeAndNilPageBuffer();
    FPageBuffer = fitted;
    FBufferSize = FPageSize;
}

void TQRDPage::Lock() { FThreadSync.WaitAndLockForWrite(); }

void TQRDPage::Unlock() { FThreadSync.Unlock(); }

// Clearing the mark keeps just the count bits; setting it leaves the count alone. Neither disturbs
// a pin or unpin running at the same time.
void TQRDPage::SetDeleted(bool Value) {
    if (Value)
        FPinState.fetch_or(PinDeleted);
    else
        FPinState.fetch_and(PinCountMask);
}

// Replaces the count but keeps the deletion mark; negative values count as 0. A failed exchange
// reloads current, so each retry works from the latest mark.
void TQRDPage::SetUseCount(int32_t Value) {
    const uint32_t count = Value > 0 ? static_cast<uint32_t>(Value) : 0u;
    uint32_t current = FPinState.load();
    while (!FPinState.compare_exchange_weak(current, (current & PinDeleted) | count)) {
    }
}

// Answers the count after the call: 3 becomes 2, while 0 stays 0 and nothing is written. After a
// successful exchange current still holds the old value, hence the subtraction below.
int32_t TQRDPage::DecUseCount() {
    uint32_t current = FPinState.load();
    while ((current & PinCountMask) != 0 && !FPinState.compare_exchange_weak(current, current - 1)) {
    }
    const uint32_t count = current & PinCountMask;
    return static_cast<int32_t>(count > 0 ? count - 1 : 0);
}

// Partner of Detach. For a marked page with two pins, the first call answers false and the second
// true, which tells that caller the page is now its to dispose of.
bool TQRDPage::Unpin() {
    uint32_t current = FPinState.load();
    while ((current & PinCountMask) != 0 && !FPinState.compare_exchange_weak(current, current - 1)) {
    }
    // Only the call that moved the count from 1 to 0 of a marked page answers true.
    return current == (PinDeleted | 1u);
}

// True means nobody pins the page and the caller may dispose of it at once; the state is then left
// unchanged. If pinned, the page gets the mark and the answer is false, leaving the disposal to
// the last Unpin. A page already marked also answers false, so it is not disposed of twice.
bool TQRDPage::Detach() {
    uint32_t current = FPinState.load();
    for (;;) {
        if ((current & PinDeleted) != 0) return false;
        if ((current & PinCountMask) == 0) return true;
        if (FPinState.compare_exchange_weak(current, current | PinDeleted)) return false;
    }
}

bool TQRDPage::IsHeaderCorrupted() const {
    if (FPageBuffer == nullptr) return true;
    // Index pages outside the system pages are not held to the signature, so its absence there is
    // no sign of damage.
    if (FStateType == dbstIndex && !LPageManager->IsSystemPage(FPageNo)) return false;
    return !PageHeader().HasSignature();
}

// ---- TQRDPageManager ----

TQRDPageManager::TQRDPageManager() { FCache = MakeDatabaseCache(*this); }

TQRDPageManager::~TQRDPageManager() { FreeCache(); }

// The field is cleared before the cache is freed, so a second call, such as the destructor's after
// an earlier one, does nothing.
void TQRDPageManager::FreeCache() noexcept {
    TQRDDatabaseCache* cache = FCache;
    FCache = nullptr;
    if (cache == nullptr) return;
    FreeDatabaseCache(cache);
}

// The header must not be larger than the page, since the unsigned 16-bit difference would wrap.
// Sizes 4096 and 16 leave 4080 bytes of data.
void TQRDPageManager::SetPageSizes(uint16_t aPageSize, uint16_t aPageHeaderSize) {
    FPageSize = aPageSize;
    FPageHeaderSize = aPageHeaderSize;
    FPageDataSize = static_cast<uint16_t>(aPageSize - aPageHeaderSize);
}

int32_t TQRDPageManager::QueryPageCount() { return FPageCount; }
// In a file of 10 pages, 0 to 9 are inside; -1 and 10 are not.
bool TQRDPageManager::IsPageNoInFile(int32_t PageNo) { return PageNo >= 0 && PageNo < QueryPageCount(); }

void TQRDPageManager::LoadFromStream(platform::TStream&) {}

void TQRDPageManager::SaveToStream(platform::TStream&) {}

int32_t TQRDPageManager::DirectAddPage() { return -1; }

void TQRDPageManager::InitPage(TQRDPage*) {}

bool TQRDPageManager::ReinitPage(TQRDPage*, bool) { return false; }

void TQRDPageManager::DirectAddPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool /*ConsecutiveOrder*/) {
    // One scratch page without cache or buffer serves all rounds; it only carries the number out
    // of InternalAddPage.
    TQRDPage page(this, nullptr);
    for (uint32_t i = 0; i < NumPagesToAdd; ++i) {
        page.SetPageNo(-1);
        InternalAddPage(&page);
        // Insert raises on a number already in the list. Numbers added in earlier rounds stay in
        // Pages when a later round raises.
        Pages.Insert(page.PageNo(), false);
    }
}

// Removes from the end backwards: with 5 entries and NumPagesFromEnd 2, positions 4 and 3 go.
// Zero, or more than the list holds, takes them all. The list itself is not changed.
void TQRDPageManager::DirectRemovePages(TQRDPageArray& Pages, uint32_t NumPagesFromEnd) {
    const int32_t count = Pages.Count();
    const int32_t take = (NumPagesFromEnd == 0 || NumPagesFromEnd > static_cast<uint32_t>(count))
                             ? count
                             : static_cast<int32_t>(NumPagesFromEnd);
    for (int32_t i = count - 1; i >= count - take; --i) InternalRemovePage(Pages.PageNoAt(i));
}

bool TQRDPageManager::IsSystemPage(int32_t) { return false; }

void TQRDPageManager::FlushFileBuffers() {}

void TQRDPageManager::BeginAtomicChange() {}

bool TQRDPageManager::EndAtomicChange(bool) { return false; }

void TQRDPageManager::PrepareAtomicWrite(const int32_t*, int32_t) {}

// Ties an atomic change to a scope. A null manager makes the object inert.
TQRDAtomicChange::TQRDAtomicChange(TQRDPageManager* aManager) : FManager(aManager) {
    if (FManager != nullptr) FManager->BeginAtomicChange();
}

// Reached with a manager still set only when End was not called, for instance while an exception
// unwinds. The change is then ended as not durable, and errors are swallowed because a destructor
// must not throw.
TQRDAtomicChange::~TQRDAtomicChange() {
    if (FManager == nullptr) return;
    try {
        FManager->EndAtomicChange(false);
    } catch (...) {
    }
}

bool TQRDAtomicChange::End(bool Durable) {
    // The manager is let go before the change ends, so if EndAtomicChange raises, the destructor
    // does not end it again. A second End answers false.
    TQRDPageManager* manager = std::exchange(FManager, nullptr);
    return manager != nullptr && manager->EndAtomicChange(Durable);
}

void TQRDPageManager::EncodeParkedPage(TQRDPage*, uint8_t*) {}

void TQRDPageManager::DecodeParkedPage(TQRDPage*, uint8_t*) {}

void TQRDPageManager::DirectReadPage(TQRDPage* aPage) {
    if (aPage == nullptr) RaiseQRDError(ErrReadNoPage, MsgNilPointer);
    if (aPage->PageBuffer() == nullptr) RaiseQRDError(ErrReadNoBuffer, MsgNilPointer);
    // Cleared before the read, so an earlier check never vouches for the new bytes, even if the
    // read fails halfway.
    aPage->SetContentsChecked(false);
    InternalReadPage(aPage);
}

void TQRDPageManager::DirectWritePage(TQRDPage* aPage) {
    if (aPage == nullptr) RaiseQRDError(ErrWriteNoPage, MsgNilPointer);
    if (aPage->PageBuffer() == nullptr) RaiseQRDError(ErrWriteNoBuffer, MsgNilPointer);
    InternalWritePage(aPage);
}

void TQRDPageManager::DirectWritePages(TQRDPage* const* Pages, int32_t Count, int32_t& Written) {
    // Written is itself the loop counter, so when a write raises, the caller still learns how many
    // pages went before it: a failure on the third page leaves 2.
    for (Written = 0; Written < Count; ++Written) DirectWritePage(Pages[Written]);
}

void TQRDPageManager::StartWriteBack(int32_t, int32_t) noexcept {}

void TQRDPageManager::DirectRemovePage(int32_t PageNo) { InternalRemovePage(PageNo); }

}  // namespace qrd
