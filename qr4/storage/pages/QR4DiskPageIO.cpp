// The page level of the disk page manager: addressing, whole-page and region
// transfers with whole-buffer encryption, growth and shrinking, page-byte locks.

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"

namespace qr4 {

namespace {

constexpr int32_t MsgInvalidPageNo = 64457;
constexpr int32_t MsgInvalidPageOffset = 64455;

}  // namespace

// Pages lie one after another from FOffsetToFirstPage: with the first page at 1000 and pages of
// 4096 bytes, page 3 starts at 1000 + 3 * 4096 = 13288. PageNo is widened before the product so
// that it cannot overflow 32 bits. Only a negative number is refused here, not one past the page
// count.
int64_t TQR4DiskPageManager::GetPageOffset(int32_t PageNo) {
    if (PageNo < 0) RaiseQR4Error(10471, MsgInvalidPageNo, {PageNo});
    return FOffsetToFirstPage + int64_t{PageNo} * FPageSize;
}

int64_t TQR4DiskPageManager::PageEnd(int32_t PageCount) const {
    return FOffsetToFirstPage + int64_t{PageCount} * FPageSize;
}

int32_t TQR4DiskPageManager::QueryPageCount() {
    // A writing open knows the count without the free-space lock: no other process
    // can change the header while it has the file (see HeaderChangesOnlyHere).
    int32_t count = 0;
    if (TakeFileHeader(count)) return count;
    ReadDBHeader(false);
    return FDBHeader.TotalPageCount;
}

void TQR4DiskPageManager::InternalInitPage(TQR4Page* aPage) {
    if (aPage->PageBuffer() != nullptr && aPage->OwnBuffer()) aPage->FreeAndNilPageBuffer();
    aPage->SetOwnBuffer(true);
    aPage->AllocPageBuffer();
    // The fill covers the whole page, header area included, so it has to come before the header is
    // set.
    if (IsEnciphered()) QR4Crypto::FillRandomBytes(aPage->PageBuffer(), FPageSize);
    TQR4DiskPageHeader header = aPage->PageHeader();
    std::copy(QR4PageSignature.begin(), QR4PageSignature.end(), header.Signature.begin());
    header.PageType = PageTypeIDEmpty;
    header.State = 0;
    header.NextPageNo = -1;
    header.ObjectID = -1;
    aPage->SetPageHeader(header);
}

int32_t TQR4DiskPageManager::DirectAddPage() {
    if (!FDatabaseFreeSpaceManager) RaiseQR4Error(10707, MsgInvalidPageNo, {-1});
    const int32_t pageNo = FDatabaseFreeSpaceManager->GetPage(-1);
    if (pageNo == -1 || pageNo >= FDBHeader.TotalPageCount) RaiseQR4Error(10707, MsgInvalidPageNo, {pageNo});
    return pageNo;
}

void TQR4DiskPageManager::InternalAddPage(TQR4Page* aPage) {
    aPage->SetPageNo(DirectAddPage());
    InternalInitPage(aPage);
}

void TQR4DiskPageManager::InternalRemovePage(int32_t PageNo) {
    if (!FDatabaseFreeSpaceManager) RaiseQR4Error(10707, MsgInvalidPageNo, {PageNo});
    FDatabaseFreeSpaceManager->FreePage(PageNo);
}

bool TQR4DiskPageManager::InternalRemovePageLeftInUse() const {
    return FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->LastFreeLeftPageInUse();
}

void TQR4DiskPageManager::InternalReadPage(TQR4Page* aPage) {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
    const int64_t offset = GetPageOffset(aPage->PageNo());
    // A write kept back over this page is newer than the file, so it is written out before the
    // read; otherwise the read would answer old bytes.
    WriteOutBeforeRead(offset, FPageSize);
    if (!IsEnciphered()) {
        FDatabaseFile.ReadBuffer(aPage->PageBuffer(), FPageSize, offset, 10466);
        return;
    }
    TQR4MemoryBlock scratch(*MemoryManager, FPageSize);
    FDatabaseFile.ReadBuffer(scratch.Data(), FPageSize, offset, 10716);
    QR4Crypto::DecryptBuffer(FCryptoInfo, scratch.Data(), FPageSize);
    std::memcpy(aPage->PageBuffer(), scratch.Data(), FPageSize);
}

// Counts the whole pages that both the header and the file vouch for. With the first page at 1000,
// pages of 4096 and a file of 10000 bytes, (10000 - 1000) / 4096 gives 2, even when the header
// counts 3. A file shorter than the first page's offset is clamped to 0.
int32_t TQR4DiskPageManager::PagesInFile() {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (!FDatabaseFile.IsOpened() || FPageSize == 0) return 0;
    const int64_t inFile = (FDatabaseFile.KnownSize() - FOffsetToFirstPage) / FPageSize;
    return static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(FDBHeader.TotalPageCount, inFile), 0, INT32_MAX));
}

// The pieces live in the member FReadPieces, so the returned reference holds until the next call,
// and callers take FDatabaseFileThreadSync first. The scratch page belongs to the caller's
// Unwanted, which has to outlive the read because the pieces point into it.
std::vector<TQR4ReadPiece>& TQR4DiskPageManager::GatherPieces(uint8_t* const* Buffers, int32_t Count,
                                                              std::optional<TQR4MemoryBlock>& Unwanted) {
    // The pages not wanted all land in one scratch page.
    std::vector<TQR4ReadPiece>& pieces = FReadPieces;
    pieces.clear();
    for (int32_t i = 0; i < Count; ++i) {
        void* room = Buffers[i];
        if (room == nullptr) {
            if (!Unwanted) Unwanted.emplace(*MemoryManager, FPageSize);
            room = Unwanted->Data();
        }
        pieces.push_back({room, static_cast<size_t>(FPageSize)});
    }
    return pieces;
}

// Reads the page and up to Count pages behind it in one transfer and returns how many of those
// were filled whole. The page itself comes back deciphered; the following ones stay as stored
// until DecodeFollowingPage is called on them.
int32_t TQR4DiskPageManager::InternalReadPageAndFollowing(TQR4Page* aPage, uint8_t* const* Following,
                                                          int32_t Count) {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
    const int64_t offset = GetPageOffset(aPage->PageNo());
    WriteOutBeforeRead(offset, (int64_t{Count} + 1) * FPageSize);
    std::optional<TQR4MemoryBlock> unwanted;
    const std::vector<TQR4ReadPiece>& pieces = GatherPieces(Following, Count, unwanted);
    // Rounds down, so a page that was read in part is not counted: 10000 bytes beyond the first
    // page at a page size of 4096 make 2.
    const auto filledOf = [&](int64_t bytes) {
        return static_cast<int32_t>(std::min<int64_t>(bytes / FPageSize, Count));
    };
    if (!IsEnciphered())
        return filledOf(FDatabaseFile.ReadBufferAndMore(aPage->PageBuffer(), FPageSize, pieces.data(), Count,
                                                        offset, 10466));
    TQR4MemoryBlock scratch(*MemoryManager, FPageSize);
    const int32_t filled =
        filledOf(FDatabaseFile.ReadBufferAndMore(scratch.Data(), FPageSize, pieces.data(), Count, offset, 10716));
    QR4Crypto::DecryptBuffer(FCryptoInfo, scratch.Data(), FPageSize);
    std::memcpy(aPage->PageBuffer(), scratch.Data(), FPageSize);
    return filled;
}

// Answers all or nothing: Count when the whole run was read, 0 when it was cut short or something
// threw. The first buffer must not be null; later ones may be. After a 0 the buffers may have been
// partly overwritten.
int32_t TQR4DiskPageManager::InternalReadRun(int32_t FirstPageNo, uint8_t* const* Buffers, int32_t Count) noexcept {
    if (Count <= 0 || Buffers[0] == nullptr) return 0;
    try {
        TQR4WriteLockGuard file(FDatabaseFileThreadSync);
        const int64_t offset = GetPageOffset(FirstPageNo);
        std::optional<TQR4MemoryBlock> unwanted;
        const std::vector<TQR4ReadPiece>& pieces = GatherPieces(Buffers + 1, Count - 1, unwanted);
        // The bytes stay as stored: an enciphered page is deciphered when taken.
        const int64_t more = FDatabaseFile.ReadBufferAndMore(Buffers[0], FPageSize, pieces.data(), Count - 1, offset,
                                                             IsEnciphered() ? 10716 : 10466);
        // The returned bytes are those beyond the first page, so a run of 4 needs 3 whole pages,
        // 12288 bytes at a page size of 4096, and a run of 1 needs none.
        return more / FPageSize >= Count - 1 ? Count : 0;
    } catch (...) {
        return 0;
    }
}

void TQR4DiskPageManager::DecodeFollowingPage(uint8_t* Buffer) {
    if (IsEnciphered()) QR4Crypto::DecryptBuffer(FCryptoInfo, Buffer, FPageSize);
}

// Expects plain bytes, so an enciphered page goes through DecodeFollowingPage first. Signature,
// page type and object ID must all pass for the page to be kept.
bool TQR4DiskPageManager::MayKeepFollowingPage(const uint8_t* Buffer) const {
    if (std::memcmp(Buffer + TQR4DiskPageHeader::OffsetSignature, QR4PageSignature.data(), QR4PageSignature.size()) !=
        0)
        return false;
    const uint16_t type = static_cast<uint16_t>(Buffer[TQR4DiskPageHeader::OffsetPageType] |
                                                Buffer[TQR4DiskPageHeader::OffsetPageType + 1] << 8);
    if (type != PageTypeIDTableRows && type != PageTypeIDTableDataSmall && type != PageTypeIDTableDataLarge &&
        type != PageTypeIDTablePFS)
        return false;
    const uint8_t* id = Buffer + TQR4DiskPageHeader::OffsetObjectID;
    // The bytes are joined unsigned, low byte first, and then cast, which is how negative IDs come
    // out: FB FF FF FF becomes 0xFFFFFFFB, that is -5.
    const auto objectID = static_cast<int32_t>(uint32_t{id[0]} | uint32_t{id[1]} << 8 | uint32_t{id[2]} << 16 |
                                               uint32_t{id[3]} << 24);
    return objectID != -5 && objectID != -4;
}

void TQR4DiskPageManager::EncodeParkedPage(uint8_t* Buffer, int32_t Count) {
    if (IsEnciphered()) QR4Crypto::EncryptBuffer(FCryptoInfo, Buffer, Count);
}

void TQR4DiskPageManager::DecodeParkedPage(uint8_t* Buffer, int32_t Count) {
    if (IsEnciphered()) QR4Crypto::DecryptBuffer(FCryptoInfo, Buffer, Count);
}

void TQR4DiskPageManager::InternalWritePage(TQR4Page* aPage) {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    const int64_t offset = GetPageOffset(aPage->PageNo());
    WriteOutBeforeWrite();
    if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->ForgetPage(aPage->PageNo());
    // Forgotten before the write: a write that fails may have changed the page.
    ForgetCleanPage(aPage->PageNo());
    if (!IsEnciphered()) {
        FDatabaseFile.WriteBuffer(aPage->PageBuffer(), FPageSize, offset, 10469);
        return;
    }
    // The page's own buffer is never enciphered in place.
    TQR4MemoryBlock scratch(*MemoryManager, FPageSize);
    std::memcpy(scratch.Data(), aPage->PageBuffer(), FPageSize);
    QR4Crypto::EncryptBuffer(FCryptoInfo, scratch.Data(), FPageSize);
    FDatabaseFile.WriteBuffer(scratch.Data(), FPageSize, offset, 10715);
}

// Has to run before the pages themselves are written. positions[i] and counts[i] describe one
// range, with the header as entry 0, so 3 pages make 4 ranges.
void TQR4DiskPageManager::PrepareApplyWrites(const std::vector<int32_t>& PageNumbers, TQR4ApplyEnd End) {
    if (FReadOnly || !FDatabaseFile.IsOpened()) return;
    // The pages, and the header whose counters the apply moves, in one flush of the journal.
    std::vector<int64_t> positions{FOffsetToDBHeader};
    std::vector<int64_t> counts{FDBHeader.HeaderSize};
    for (const int32_t pageNo : PageNumbers) {
        positions.push_back(GetPageOffset(pageNo));
        counts.push_back(FPageSize);
    }
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    FDatabaseFile.SetDurableChange(End != aeQuick);
    FDatabaseFile.PrepareWrites(positions.data(), counts.data(), static_cast<int32_t>(positions.size()), 10469);
}

// Ends what PrepareApplyWrites began. aeFlush flushes the file, aeQuick ends the change without
// asking for a flush here, and aeKeep leaves the change open. In all three cases the durable
// request is withdrawn afterwards, so it does not carry over to the next change.
void TQR4DiskPageManager::EndOfApply(TQR4ApplyEnd End) {
    if (FReadOnly || !FDatabaseFile.IsOpened()) return;
    switch (End) {
        case aeFlush:
            if (FDatabaseFile.ChangeJournaled() || HasDeferredWrites()) FlushFileBuffers();
            break;
        case aeQuick:
            // The kept-back writes are part of this change, so they go to the file before
            // EndChange; written later they would fall outside it.
            WriteOutDeferredWrites();
            FDatabaseFile.EndChange();
            break;
        case aeKeep:
            break;
    }
    FDatabaseFile.SetDurableChange(false);
}

// Only the first page's offset is used, so the pages have to be consecutive by number and in that
// order. Enciphered pages cannot be sent from their own plain buffers, so they go through the base
// class, as does a run of fewer than two.
void TQR4DiskPageManager::InternalWritePages(TQR4Page* const* Pages, int32_t Count, int32_t& Written) {
    Written = 0;
    if (IsEnciphered() || Count < 2) {
        TQR4PageManager::InternalWritePages(Pages, Count, Written);
        return;
    }
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    const int64_t offset = GetPageOffset(Pages[0]->PageNo());
    WriteOutBeforeWrite();
    std::vector<TQR4WritePiece>& pieces = FWritePieces;
    pieces.clear();
    for (int32_t i = 0; i < Count; ++i) {
        if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->ForgetPage(Pages[i]->PageNo());
        ForgetCleanPage(Pages[i]->PageNo());
        pieces.push_back({Pages[i]->PageBuffer(), static_cast<size_t>(FPageSize)});
    }
    FDatabaseFile.WriteBuffers(pieces.data(), Count, offset, 10469, Written);
}

// Offset counts from the end of the page header, so -QR4DiskPageHeaderSize is the first byte of
// the page. With that offset and a Count of FPageSize the end is exactly FPageSize, which passes;
// one byte more raises. GetPageOffset is called just for its refusal of a negative page number.
void TQR4DiskPageManager::TransferRegionChecks(int32_t Code, int32_t PageNo, int32_t Offset, int32_t Count) {
    const int64_t end = int64_t{Offset} + Count + QR4DiskPageHeaderSize;
    if (end > FPageSize) RaiseQR4Error(Code, MsgInvalidPageOffset, {end, static_cast<int32_t>(FPageSize)});
    // A region never starts before its page or runs backwards.
    if (int64_t{Offset} + QR4DiskPageHeaderSize < 0 || Count < 0)
        RaiseQR4Error(Code, MsgInvalidPageOffset, {int64_t{Offset} + QR4DiskPageHeaderSize, int32_t{FPageSize}});
    (void)GetPageOffset(PageNo);
}

void TQR4DiskPageManager::ReadPageRegion(void* Buffer, int32_t PageNo, int32_t Offset, int32_t Count) {
    TransferRegionChecks(10476, PageNo, Offset, Count);
    const int64_t position = GetPageOffset(PageNo) + QR4DiskPageHeaderSize + Offset;
    WriteOutBeforeRead(position, Count);
    if (!IsEnciphered()) {
        FDatabaseFile.ReadBuffer(Buffer, Count, position, 10474);
        return;
    }
    // Read into scratch space first, so a refused decipherment leaves the caller's bytes.
    TQR4MemoryBlock scratch(*MemoryManager, std::max(Count, 1));
    FDatabaseFile.ReadBuffer(scratch.Data(), Count, position, 10724);
    QR4Crypto::DecryptBuffer(FCryptoInfo, scratch.Data(), Count);
    std::memcpy(Buffer, scratch.Data(), static_cast<size_t>(Count));
}

void TQR4DiskPageManager::WritePageRegion(const void* Buffer, int32_t PageNo, int32_t Offset, int32_t Count) {
    TransferRegionChecks(10477, PageNo, Offset, Count);
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    // The free-space maps keep what the file holds of their pages.
    if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->ForgetPage(PageNo);
    ForgetCleanPage(PageNo);
    const int64_t position = GetPageOffset(PageNo) + QR4DiskPageHeaderSize + Offset;
    // Only whole pages (those of the free-space maps) are kept back by a page gain.
    const bool whole = Offset == -QR4DiskPageHeaderSize && Count == FPageSize;
    // WriteOutBeforeWrite does nothing while writes are being kept back, so a whole page may join
    // them. A smaller region forces out everything kept; otherwise an older whole page still in
    // memory would later be written over it.
    if (whole)
        WriteOutBeforeWrite();
    else
        WriteOutNow();
    if (!IsEnciphered()) {
        // DeferWrite answers false when nothing is being kept back, or when the write overlaps
        // part of a kept one; then the bytes go to the file here.
        if (!whole || !DeferWrite(Buffer, Count, position, 10475))
            FDatabaseFile.WriteBuffer(Buffer, Count, position, 10475);
        return;
    }
    TQR4MemoryBlock scratch(*MemoryManager, std::max(Count, 1));
    std::memcpy(scratch.Data(), Buffer, static_cast<size_t>(Count));
    QR4Crypto::EncryptBuffer(FCryptoInfo, scratch.Data(), Count);
    // What is kept back is the enciphered copy, because WriteOutDeferredWrites later writes the
    // kept bytes as they are.
    if (!whole || !DeferWrite(scratch.Data(), Count, position, 10725))
        FDatabaseFile.WriteBuffer(scratch.Data(), Count, position, 10725);
}

void TQR4DiskPageManager::ExtendFile(int32_t PageCount) {
    if (PageCount < 1) return;
    const int32_t total = FDBHeader.TotalPageCount + PageCount;
    const int64_t end = PageEnd(total);
    // A file that is already long enough keeps its size. The count moves after the resize, so a
    // resize that throws leaves the old count, and the caller still has to write the header.
    if (FileSize() < end) ResizeFile(end);
    FDBHeader.TotalPageCount = total;
}

// Takes the last page to keep, not a count: LastPageNo 9 leaves pages 0 to 9 and a count of 10.
void TQR4DiskPageManager::SetPageCount(int32_t LastPageNo) {
    if (FDatabaseFreeSpaceManager) FDatabaseFreeSpaceManager->ForgetPagesFrom(LastPageNo + 1);
    ForgetCleanPagesFrom(LastPageNo + 1);
    FDBHeader.TotalPageCount = LastPageNo + 1;
    // The header goes before the size, so on a shrink it has stopped counting the pages by the
    // time they are cut. The argument true skips the free-space lock, which the caller must hold
    // in a shared open.
    WriteDBHeader(true);
    const int64_t end = PageEnd(FDBHeader.TotalPageCount);
    if (FileSize() != end) ResizeFile(end);
}

// Offset counts from the first byte of the page, unlike in the region transfers above, which count
// from the end of the page header.
bool TQR4DiskPageManager::LockPageByte(int32_t PageNo, uint16_t Offset, bool Exclusive) {
    return FDatabaseFile.LockByte(GetPageOffset(PageNo) + Offset, 1, Exclusive);
}

bool TQR4DiskPageManager::MarkTableOpen(int32_t LocksFilePageNo, bool Exclusive) {
    return FDatabaseFile.TryMarkByte(GetPageOffset(LocksFilePageNo) + 1, Exclusive);
}

// Works out the position of MarkTableOpen's byte itself, because GetPageOffset raises on a
// negative number and a noexcept method cannot let that out.
void TQR4DiskPageManager::UnmarkTableOpen(int32_t LocksFilePageNo) noexcept {
    if (LocksFilePageNo >= 0) FDatabaseFile.UnmarkByte(FOffsetToFirstPage + int64_t{LocksFilePageNo} * FPageSize + 1);
}

bool TQR4DiskPageManager::UnlockPageByte(int32_t PageNo, uint16_t Offset, bool Exclusive) {
    return FDatabaseFile.UnlockByte(GetPageOffset(PageNo) + Offset, 1, Exclusive);
}

bool TQR4DiskPageManager::IsPageByteLocked(int32_t PageNo, uint16_t Offset) {
    return FDatabaseFile.IsByteLocked(GetPageOffset(PageNo) + Offset);
}

bool TQR4DiskPageManager::IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count) {
    return FDatabaseFile.IsRegionLocked(GetPageOffset(PageNo) + Offset, Count);
}

}  // namespace qr4
