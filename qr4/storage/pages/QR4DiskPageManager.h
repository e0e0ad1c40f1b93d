#pragma once
// The page manager of one format-4 database file: the file header with its three
// change counters and its two lock bytes, the search for the header (also behind
// other data, as in an executable), opening and closing, and the page level: page
// addressing, whole-page and region transfers with whole-buffer encryption, and the
// page-byte locks of locked internal files.
//
// Limits that the format sets and that stay: one key and vector for every page and
// region; the header and lock bytes are never enciphered; the counters are 8 and 16
// bits wide and wrap. Format 4 has no table locks between processes: one process
// writes a file (the writer marker of the database file) and others may read it;
// a reading process whose operation overlaps a commit may see part of it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/KeptWrites.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/pages/QR4DatabaseFile.h"
#include "qr4/storage/pages/QR4FreeSpaceManager.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

// Page type ids of the page header; their names are PageTypeNames.
inline constexpr uint16_t PageTypeIDUnknown = 0;
inline constexpr uint16_t PageTypeIDEmpty = 1;
inline constexpr uint16_t PageTypeIDGAM = 2;
inline constexpr uint16_t PageTypeIDSGAM = 3;
inline constexpr uint16_t PageTypeIDPFS = 4;
inline constexpr uint16_t PageTypeIDFileSystemDirectory = 5;
inline constexpr uint16_t PageTypeIDActiveSessionList = 6;
inline constexpr uint16_t PageTypeIDTableList = 7;
inline constexpr uint16_t PageTypeIDTablePFSMap = 8;
inline constexpr uint16_t PageTypeIDTableLocks = 9;
inline constexpr uint16_t PageTypeIDTableDataSmall = 10;
inline constexpr uint16_t PageTypeIDTableDataLarge = 11;
inline constexpr uint16_t PageTypeIDTableRows = 12;
inline constexpr uint16_t PageTypeIDTablePFS = 13;
inline constexpr uint16_t QR4PageTypeIDTableMetadata = 14;
inline constexpr uint16_t QR4PageTypeIDTableMostUpdated = 15;

// Sizes of the file's fixed parts.
inline constexpr int32_t QR4DiskPageHeaderSize = 40;
// The smallest page: its data area holds the header of an internal file (signature,
// size and flags), the widest fixed part read from the start of a page's data.
inline constexpr int32_t QR4MinPageSize = QR4DiskPageHeaderSize + 12;
inline constexpr int64_t QR4SignatureChunkSize = 65535;

class TQR4DiskPageManager : public TQR4PageManager {
public:
    explicit TQR4DiskPageManager(const TQR4LockParams& aLockParams);
    // Closes the file without raising and wipes the crypto parameters.
    ~TQR4DiskPageManager() override;

    std::string ClassName() const override { return "TQR4DiskPageManager"; }

    // ---- Header level ----
    // Makes a new file (after checking the geometry; a refused one leaves no file)
    // and opens it exclusively.
    void CreateAndOpenDatabase(const std::string& DatabaseFileName, const std::u16string& DatabaseFileNameUnicode,
                               uint16_t PageSize, uint16_t ExtentPageCount, bool Staged = false);
    // Opens an existing file; aReadOnly comes back true when the file could only
    // be opened for reading.
    void OpenDatabase(const std::string& DatabaseFileName, const std::u16string& DatabaseFileNameUnicode,
                      bool& aReadOnly, bool aExclusive, bool DoNotCheckPassword);
    // Flushes and closes the file and frees the free-space manager, then raises the
    // first error of the flush or the close.
    void CloseDatabase();
    bool IsOpened() const { return FDatabaseFile.IsOpened(); }

    void ReadDBHeader(bool NoLock);
    // ReadDBHeader(True), except in an open whose header only it can change and that
    // knows what the file holds (see QueryPageCount): that copy is taken without a read.
    void ReadDBHeaderUnlessKnown();
    void WriteDBHeader(bool NoLock);
    uint32_t UpdateState(TQR4DBStateType StateType) override;
    uint32_t GetState() override;
    // The State the file holds, known without a read while only this open can change the
    // header and its last read or write of it is known (see HeaderChangesOnlyHere): no
    // other process can move a counter meanwhile. False otherwise.
    bool KnownState(uint32_t& State);
    // KnownState, else GetState: the same value, without a read or a lock byte when it
    // can be known.
    uint32_t CurrentState() override;
    uint32_t GenerateNewState(uint32_t OldState, TQR4DBStateType StateType);
    bool IsStateChanged(uint32_t OldState, uint32_t NewState, TQR4DBStateType StateType) override;

    bool LockFreeSpaceManager();
    bool UnlockFreeSpaceManager();
    bool InternalLockTableList(bool Exclusive);
    bool InternalUnlockTableList(bool Exclusive);
    // Runs Body under the free-space lock (retried by the lock parameters) unless the
    // manager is exclusive; LockCode and UnlockCode are the caller's codes.
    void WithFreeSpaceLock(int32_t LockCode, int32_t UnlockCode, const std::function<void()>& Body);

    // Whether a usable header lies at Offset, ending before the end of the file.
    bool IsDBHeaderValid(int64_t Offset);
    // The header offset, -1 when the file holds no usable header.
    int64_t GetOffsetToDBHeader();
    bool IsQuorandelDatabaseFile(const std::string& DatabaseFileName, const std::u16string& DatabaseFileNameUnicode);
    // Cuts the named file at its header; refused (11832) while this manager has a file open.
    void RemoveDatabaseFromExe(const std::string& DatabaseFileName, const std::u16string& DatabaseFileNameUnicode);

    // Both enter and leave FThreadSync's section, which FAccessSection names.
    void BeginAccess(bool Write) final;
    void EndAccess() final;
    // Writes back what page gains kept back, then flushes the file.
    void FlushFileBuffers() override;

    // ---- Page gains in an exclusive open ----
    // Whether page gains keep what they change of the file (its size, whole map pages,
    // the header) in memory until the file must hold it: the file was opened exclusively
    // for writing, so no other process can open it and read those bytes meanwhile.
    bool DefersPageGains() const { return FDefersPageGains; }
    // Whether the file is open for this open alone (made by it, or opened exclusively):
    // no other process or open reads or changes its pages meanwhile.
    bool FileIsExclusive() const { return FDatabaseFile.IsOpened() && FDatabaseFile.ShareMode() == smExclusive; }
    // While one lives, the growth and the map and header writes of a page gain are kept
    // back when the open defers page gains. Lives only while its thread holds the file
    // lock (DatabaseFileThreadSync), under which alone it is looked at.
    class TPageGainFrame {
    public:
        explicit TPageGainFrame(TQR4DiskPageManager& aManager) : FManager(aManager) { ++FManager.FInPageGain; }
        ~TPageGainFrame() { --FManager.FInPageGain; }
        TPageGainFrame(const TPageGainFrame&) = delete;
        TPageGainFrame& operator=(const TPageGainFrame&) = delete;

    private:
        TQR4DiskPageManager& FManager;
    };
    // Puts into the file what page gains kept back, as the writes themselves would have
    // left it: one resize to the size reached, the pages, then the header. A write that
    // fails raises and keeps itself and what follows for the next call.
    void WriteOutDeferredWrites() override;
    // Whether anything is kept back (for tests).
    bool HasDeferredWrites();

    // ---- Page level ----
    int64_t GetPageOffset(int32_t PageNo);
    // The header's TotalPageCount, read again from the file under the free-space lock,
    // except in an open that writes the file or has it alone, which answers the count
    // it last read or wrote (no other process can change it meanwhile).
    int32_t QueryPageCount() override;
    // The count QueryPageCount answers without a read when only this open can change the
    // header and its last read or write of it is known, taken without a lock and without
    // putting the header into the copy in memory (for checks of page numbers); -1 when
    // QueryPageCount has to be asked.
    int32_t KnownPageCount() const {
        return HeaderChangesOnlyHere() ? FKnownPageCount.load(std::memory_order_acquire) : -1;
    }
    void InternalInitPage(TQR4Page* aPage) override;
    void InternalAddPage(TQR4Page* aPage) override;
    void InternalRemovePage(int32_t PageNo) override;
    bool InternalRemovePageLeftInUse() const override;
    void InternalReadPage(TQR4Page* aPage) override;
    // Bounded by the page count in memory and the file size as last seen: pages that
    // another open added since are left to their own reads.
    int32_t PagesInFile() override;
    int32_t InternalReadPageAndFollowing(TQR4Page* aPage, uint8_t* const* Following, int32_t Count) override;
    int32_t InternalReadRun(int32_t FirstPageNo, uint8_t* const* Buffers, int32_t Count) noexcept override;
    bool FollowingPagesEncoded() const override { return IsEnciphered(); }
    // Deciphers the page on its own, as InternalReadPage deciphers one.
    void DecodeFollowingPage(uint8_t* Buffer) override;
    // Whether a page read ahead may be kept: a page of a table's rows, data items or page
    // map, which only a session's commit changes, moving the data counter. Anything else is
    // read when asked for: pages of the free-space map (object -5) and of the table list (-4)
    // follow counters of their own, and those of the internal files are written in place.
    bool MayKeepFollowingPage(const uint8_t* Buffer) const override;
    void InternalWritePage(TQR4Page* aPage) override;
    void PrepareApplyWrites(const std::vector<int32_t>& PageNumbers, TQR4ApplyEnd End) override;
    void EndOfApply(TQR4ApplyEnd End) override;
    void InternalWritePages(TQR4Page* const* Pages, int32_t Count, int32_t& Written) override;
    int32_t DirectAddPage();
    // Count bytes starting Offset bytes after the page header (a negative offset
    // reaches into the header: -40 is the page start), enciphered as one buffer.
    void ReadPageRegion(void* Buffer, int32_t PageNo, int32_t Offset, int32_t Count);
    void WritePageRegion(const void* Buffer, int32_t PageNo, int32_t Offset, int32_t Count);
    // Adds pages at the end: the file size and the count in memory (the caller writes
    // the header once the new pages are described).
    void ExtendFile(int32_t PageCount);
    // Makes LastPageNo the last page: the header first, then the file is cut.
    void SetPageCount(int32_t LastPageNo);
    bool LockPageByte(int32_t PageNo, uint16_t Offset, bool Exclusive);
    bool UnlockPageByte(int32_t PageNo, uint16_t Offset, bool Exclusive);
    bool IsPageByteLocked(int32_t PageNo, uint16_t Offset);
    bool IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count);
    // The mark of a table that this open has loaded, seen by the other processes on the
    // file (TQR4DatabaseFile::TryMarkByte): on the second byte of the table's locks file,
    // whose first byte its opens lock for a moment.
    bool MarkTableOpen(int32_t LocksFilePageNo, bool Exclusive);
    void UnmarkTableOpen(int32_t LocksFilePageNo) noexcept;

    // ---- Parts ----
    TQR4DatabaseFile& DatabaseFile() { return FDatabaseFile; }
    TQR4ReadWriteThreadSync& DatabaseFileThreadSync() { return FDatabaseFileThreadSync; }
    TQR4DBHeader& DBHeader() { return FDBHeader; }
    const TQR4LockedBytes& LockedBytes() const { return FLockedBytes; }
    TQR4CryptoInfo& CryptoInfo() { return FCryptoInfo; }
    bool IsEnciphered() const { return FCryptoInfo.CryptoAlgorithm != 0; }
    // The pages of an enciphered file hold its bytes deciphered; those of a plain file only
    // what the file shows to anyone. Once opened or created enciphered, a store keeps
    // answering yes.
    bool PagesMayHoldSecrets() const override { return FOpenedEnciphered || IsEnciphered(); }
    const TQR4LockParams& LockParams() const { return FLockParams; }
    bool ReadOnly() const { return FReadOnly; }
    int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
    int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
    int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
    TQR4DatabaseFreeSpaceManager* FreeSpaceManager() const { return FDatabaseFreeSpaceManager.get(); }
    // Whether only this open can change the header bytes in the file: it writes the
    // file (a read-write open holds the file's writer marker or has it exclusively), or
    // nobody else has the file open. Inline: every check of an item's page number asks it.
    bool HeaderChangesOnlyHere() const {
        return FDatabaseFile.IsOpened() &&
               (FDatabaseFile.AccessMode() == amReadWrite || FDatabaseFile.ShareMode() == smExclusive);
    }

protected:
    bool CanParkChangedPages() const override { return true; }
    // Parked pages of an enciphered database are enciphered as its pages are in the file.
    void EncodeParkedPage(uint8_t* Buffer, int32_t Count) override;
    void DecodeParkedPage(uint8_t* Buffer, int32_t Count) override;
    bool ParkedPagesCoded() const override { return IsEnciphered(); }

private:
    void RequireFileOpened(int32_t Code);
    // The header fields that the rest of the file depends on, checked before use.
    void CheckHeaderGeometry();
    void TransferRegionChecks(int32_t Code, int32_t PageNo, int32_t Offset, int32_t Count);
    int64_t PageEnd(int32_t PageCount) const;
    // When the header that the file holds is known (see FFileHeader) and only this open
    // can change it, puts it into the copy in memory, as a re-read would, and answers
    // its page count.
    bool TakeFileHeader(int32_t& TotalPageCount);
    // The file's size: the last one this manager read or set while only this open can
    // change the file (HeaderChangesOnlyHere), else read from the file.
    int64_t FileSize();
    void ResizeFile(int64_t NewSize);
    // FReadPieces for a read into the Count buffers (PageSize bytes each; nil: a page not
    // wanted, read into Unwanted, made once).
    std::vector<TQR4ReadPiece>& GatherPieces(uint8_t* const* Buffers, int32_t Count,
                                             std::optional<TQR4MemoryBlock>& Unwanted);

    // ---- Kept-back writes of page gains (QR4DiskPageDeferred.cpp) ----
    bool KeepsWritesBack() const { return FDefersPageGains && FInPageGain > 0; }
    // Keeps a write back when a page gain may; false when the caller writes it now.
    bool DeferWrite(const void* Buffer, int32_t Count, int64_t Position, int32_t Code);
    // A write or resize made now outside a page gain: what was kept back goes first.
    void WriteOutBeforeWrite();
    // What was kept back goes into the file now, in a page gain too.
    void WriteOutNow();
    // A read of Count bytes at Position: what was kept back goes first when the read
    // reaches bytes kept back or beyond the size the file has now.
    void WriteOutBeforeRead(int64_t Position, int64_t Count);
    void DropDeferredWrites();

    TQR4ReadWriteThreadSyncBySingleCriticalSection FThreadSync;
    TQR4ReadWriteThreadSyncBySingleCriticalSection FDatabaseFileThreadSync;
    // The pieces of the last run of pages written together, kept from one run to the next.
    std::vector<TQR4WritePiece> FWritePieces;
    // The pieces of the last run of pages read together, kept likewise.
    std::vector<TQR4ReadPiece> FReadPieces;
    std::unique_ptr<TQR4DatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
    TQR4DatabaseFile FDatabaseFile;
    TQR4DBHeader FDBHeader;
    TQR4LockedBytes FLockedBytes;
    // The header and lock-byte count as the file holds them: the last ones read from or
    // written to it, under the file lock. Used in place of a re-read only while no other
    // process can write the header (HeaderChangesOnlyHere); forgotten when a transfer
    // fails and when the file is opened or closed.
    TQR4DBHeader FFileHeader;
    TQR4LockedBytes FFileLockedBytes;
    bool FFileHeaderKnown = false;
    // FFileHeader's TotalPageCount while FFileHeaderKnown, else -1.
    std::atomic<int32_t> FKnownPageCount{-1};
    void SetFileHeaderKnown(bool Known) {
        FFileHeaderKnown = Known;
        FKnownPageCount.store(Known ? FFileHeader.TotalPageCount : -1, std::memory_order_release);
    }
    // The file size as this manager last read or set it; -1 unknown (see FileSize).
    int64_t FKnownFileSize = -1;
    int64_t FOffsetToFirstPage = 0;
    int64_t FOffsetToLockedBytes = 0;
    int64_t FOffsetToDBHeader = 0;
    TQR4LockParams FLockParams;
    TQR4CryptoInfo FCryptoInfo;
    bool FOpenedEnciphered = false;
    bool FReadOnly = false;
    // Page gains keep writes back (DefersPageGains), and how many page-gain frames live.
    bool FDefersPageGains = false;
    int32_t FInPageGain = 0;
    // The writes kept back by position in the file, each with its error code; the file
    // size to reach, -1 when none is kept back. Touched under FDatabaseFileThreadSync.
    common::TKeptWrites FDeferredWrites;
    int64_t FDeferredFileSize = -1;
};

}  // namespace qr4
