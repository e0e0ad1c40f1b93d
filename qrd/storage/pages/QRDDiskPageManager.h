#pragma once
// The disk page manager: one database file of format 5/6 as numbered pages. It creates
// and opens the file (header, crypto header, free-space maps), finds the header also
// inside an executable, enciphers every page whole, reads and writes parts of pages and
// the small headers of the file, and keeps the three lock bytes through which processes
// sharing the file serialise their changes to free space, the table list and the stored
// functions.

#include <atomic>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/KeptWrites.h"
#include "common/PageJournal.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDDBHeader.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

class TQRDDatabaseFreeSpaceManager;

// Raised when an open that may not write finds a journal to roll back.
inline constexpr int32_t QRDErrJournalNeedsRecovery = 12710;
// Raised when the commit byte cannot be obtained within the wait time.
inline constexpr int32_t QRDErrLockCommit = 12711;
// Raised when the journal cannot be written, flushed, read or removed.
inline constexpr int32_t QRDErrJournalFailed = 12712;
// Raised when a change whose file could not grow was rolled back, and by every later
// change of the same open.
inline constexpr int32_t QRDErrChangeRolledBack = 12713;
// The byte that a process holds while it changes the file under a journal: far beyond
// any data and beside the share-mode markers, never written.
inline constexpr int64_t QRDCommitLockOffset = (int64_t{1} << 62) + 16;

class TQRDDiskPageManager : public TQRDPageManager {
public:
    explicit TQRDDiskPageManager(const TQRDLockParams& aLockParams);
    // Closes the database without raising (callers run CloseDatabase to see errors),
    // frees the cache, and wipes the crypto record.
    ~TQRDDiskPageManager() override;

    std::string ClassName() const override { return "TQRDDiskPageManager"; }

    // The caller sets CryptoInfo() first.
    void CreateAndOpenDatabase(const std::string& DatabaseFileName, const std::u16string& DatabaseFileNameUnicode,
                               uint32_t MaxSessionCount, uint16_t PageSize, uint16_t ExtentPageCount,
                               bool UnicodeNames, bool Staged = false);
    // The caller sets the password or key in CryptoInfo() first, and reads the cipher
    // choice and mode back from it afterwards.
    void OpenDatabase(const std::string& DatabaseFileName, const std::u16string& DatabaseFileNameUnicode,
                      bool& aReadOnly, bool aExclusive, bool DoNotCheckPassword);
    void CloseDatabase();
    void FlushFileBuffers() override;
    int64_t GetOffsetToDBHeader();

    bool IsQuorandelDatabaseFile(const std::string& DatabaseFileName, const std::u16string& DatabaseFileNameUnicode);
    void RemoveDatabaseFromExe(const std::string& DatabaseFileName, const std::u16string& DatabaseFileNameUnicode);

    int32_t GetTotalPageCount();
    int32_t GetFreePageCount();

    // Header areas.
    void ReadDBHeader();
    void WriteDBHeader();
    void ReadFSMHeader(TQRDFSMHeader& Buffer);
    void WriteFSMHeader(const TQRDFSMHeader& Header);
    void ReadTLHeader(TQRDTLHeader& Buffer);
    void WriteTLHeader(const TQRDTLHeader& Header);
    void ReadSFMHeader(TQRDSFMHeader& Buffer);
    void WriteSFMHeader(const TQRDSFMHeader& Header);

    int64_t GetPageOffset(int32_t PageNo) const;
    void ReadPageBuffer(void* Buffer, int32_t PageNo, int32_t Offset, int32_t Count, bool SkipEncryption);
    void WritePageBuffer(const void* Buffer, int32_t PageNo, int32_t Offset, int32_t Count, bool SkipEncryption);
    void ReadFileBuffer(void* Buffer, int32_t ErrorCode, int64_t Pos, int64_t Count);
    void WriteFileBuffer(const void* Buffer, int32_t ErrorCode, int64_t Pos, int64_t Count);
    bool IsFileRegionLocked(int64_t Offset, int32_t Count);
    bool LockPageByte(int32_t PageNo, uint16_t Offset, bool Exclusive);
    bool UnlockPageByte(int32_t PageNo, uint16_t Offset, bool Exclusive);
    bool IsPageByteLocked(int32_t PageNo, uint16_t Offset);

    // Lock bytes +0, +1, +2 (waiting), each with its in-process lock where there is one.
    bool LockFreeSpaceManager(bool Exclusive);
    bool UnlockFreeSpaceManager();
    bool LockTableList(bool Exclusive);
    bool UnlockTableList();
    bool LockStoredFunctions();
    bool UnlockStoredFunctions();

    // The ANSI name followed directly by the wide name, for messages.
    std::u16string GetDatabaseFileName() const;
    // Brings the file's length in line with the free-space header as far as this process
    // knows the pages involved (see the definition for the rules).
    void AdjustFileSize();

    // Page slots.
    int32_t QueryPageCount() override;
    // Yes at once for a page below the count this process last read from or wrote to
    // the free-space header; otherwise the header is asked again (see the definition).
    bool IsPageNoInFile(int32_t PageNo) override;
    // The count IsPageNoInFile answers yes from, without asking the file.
    int32_t KnownPageCount() const { return FKnownPageCount.load(std::memory_order_acquire); }
    int32_t DirectAddPage() override;
    void InitPage(TQRDPage* aPage) override;
    // A page with its own buffer of PageSize bytes: the buffer zero-filled and headed as
    // InitPage's, or left as it is when a whole read fills it next (a read that comes
    // short raises or zero-fills the rest).
    bool ReinitPage(TQRDPage* aPage, bool ReadWhole = false) override;
    void DirectAddPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder) override;
    void DirectRemovePages(TQRDPageArray& Pages, uint32_t NumPagesFromEnd) override;
    void InternalAddPage(TQRDPage* aPage) override;
    void InternalRemovePage(int32_t PageNo) override;
    void InternalReadPage(TQRDPage* aPage) override;
    void InternalWritePage(TQRDPage* aPage) override;
    // Plain pages of consecutive numbers go to the file in one transfer.
    void DirectWritePages(TQRDPage* const* Pages, int32_t Count, int32_t& Written) override;
    void StartWriteBack(int32_t FromPageNo, int32_t ToPageNo) noexcept override;
    // Changed pages may be parked; they are parked enciphered as the file holds them.
    bool CanParkChangedPages() const override { return true; }
    void EncodeParkedPage(TQRDPage* aPage, uint8_t* Buffer) override;
    void DecodeParkedPage(TQRDPage* aPage, uint8_t* Buffer) override;
    bool IsSystemPage(int32_t PageNo) override;

    // The process's log of repairs made at an open: the database file's name and what
    // was repaired. Empty: repairs are made without a report.
    using TRepairLog = std::function<void(const std::string& FileName, const std::string& Repair)>;
    static void SetRepairLog(TRepairLog Log);

    // Inspection and settings.
    TQRDCryptoInfo& CryptoInfo() { return FCryptoInfo; }
    const TQRDDBHeader& DBHeader() const { return FDBHeader; }
    TQRDDatabaseFile& DatabaseFile() { return *FDatabaseFile; }
    TQRDDatabaseFreeSpaceManager* DatabaseFreeSpaceManager() const { return FDatabaseFreeSpaceManager.get(); }
    const TQRDLockParams& LockParams() const { return FLockParams; }
    int64_t OffsetToDBHeader() const { return FOffsetToDBHeader; }
    int64_t OffsetToFSMHeader() const { return FOffsetToFSMHeader; }
    int64_t OffsetToTLHeader() const { return FOffsetToTLHeader; }
    int64_t OffsetToSFMHeader() const { return FOffsetToSFMHeader; }
    int64_t OffsetToLockedBytes() const { return FOffsetToLockedBytes; }
    int64_t OffsetToFirstPage() const { return FOffsetToFirstPage; }
    bool IsEncrypted() const { return FCryptoInfo.CryptoAlgorithm != 0; }

    // ---- Page gains in an exclusive open (QRDDiskPageDeferred.cpp) ----
    // Whether a page gain keeps its free-space map page and header writes in memory
    // until the file must hold them: the file was opened exclusively for writing, so no
    // other process can open it and read those bytes meanwhile.
    bool DefersPageGains() const { return FDefersPageGains; }
    // While one lives, the free-space map pages and the free-space header that its thread
    // writes for this manager are kept back when the open defers page gains. A cache lives
    // one around the page gain for a session's new page, which the session's commit writes
    // later: a failed write of what was kept back raises from there.
    class TPageGainFrame {
    public:
        explicit TPageGainFrame(const TQRDDiskPageManager* aManager);
        ~TPageGainFrame();
        TPageGainFrame(const TPageGainFrame&) = delete;
        TPageGainFrame& operator=(const TPageGainFrame&) = delete;

    private:
        const TQRDDiskPageManager* FOuter;
    };
    // Puts what page gains kept back into the file as their writes would have left it:
    // the pages in the order of their positions, then the header. A write that fails
    // raises and keeps itself and what follows for the next call.
    void WriteOutDeferredWrites();
    // Whether anything is kept back (for tests).
    bool HasDeferredWrites();

    // ---- Atomic changes under a journal (QRDDiskPageJournal.cpp) ----
    // The outermost begin takes the commit byte (shared opens) and rolls back what a
    // writer that died left; the first write over bytes the file held at the begin
    // creates the journal `<file>-journal`. Every write in place of the file (pages,
    // parts of pages, the header areas, kept-back writes) puts the old image of its page
    // (or of the header area) into the journal first and flushes the journal before the
    // write; bytes past the file's size at the begin need no image. The end flushes the
    // file, then invalidates and removes the journal. The pages and parts of the table
    // lock files and the active-session file hold locks, not data: they are never
    // journaled, so a rollback never takes back another process's lock.
    void BeginAtomicChange() override;
    bool EndAtomicChange(bool Durable) override;
    void PrepareAtomicWrite(const int32_t* PageNos, int32_t Count) override;
    // The journal's name.
    std::string JournalFileName() const;
    // Whether a change is open (for tests).
    bool InAtomicChange() const { return FAtomicDepth > 0; }

private:
    // Area offsets from the header's size fields, relative to FOffsetToDBHeader.
    void ComputeAreaOffsets();
    void SetDefaultAreaOffsets();
    // Whether a page is stored plain, on writing: by its state type or its header.
    bool IsPageUnencrypted(TQRDPage* aPage) const;
    // Whether bytes just read from the file are a plain page: "QRSP" with PageType 6 or 9.
    static bool IsPlainPageImage(const uint8_t* Bytes);
    // Tries the lock byte until it is obtained or the wait time has passed.
    bool WaitForLockByte(int64_t Offset);
    bool InternalLockByte(int64_t Offset, bool& Obtained);
    // The checks of an open (QRDDiskPageManagerChecks.cpp), each raising 11290 with a
    // reason. The header's sizes and offsets, before any page is read:
    void CheckHeaderGeometry();
    // Under the free-space lock: the free-space header against the file's length, the
    // maps against pages 0 to 2, the map pages and (when pages can be read) the system
    // directory's chain.
    void CheckFreeSpaceMaps(bool CanReadPages);
    // The free-space header against the map bits: pages at or past the total marked in
    // use, and the free count against the clear bits below the total. What an
    // interrupted growth leaves (marked pages past the total inside the file, a free
    // count the maps contradict) is repaired at an exclusive read-write open and refused
    // with the remedy at other opens; anything else is refused.
    void CheckFreeCountAgainstMaps();
    int32_t CountClearMapBits(int32_t TotalPageCount);
    // Clears the in-use marks of a PFS page from FirstBit to its end (a repair only).
    void ClearMarksFrom(int32_t PFSPageNo, int32_t FirstBit);
    void CheckSystemDirectoryChain();
    [[noreturn]] void RaiseUnsoundFile(const std::string& Reason);
    // Tells the repair log (when one is set) what an open repaired.
    void LogRepair(const std::string& Repair);
    bool EndsWithinFile(int64_t End);
    // Whether the PFS bit of the page says used, read from the file.
    bool IsMarkedUsed(int32_t PageNo);
    bool FSMHeaderIsValid() const;
    void CloseQuietly() noexcept;
    void ReadHeaderArea(void* Buffer, int32_t Size, int64_t Offset, int32_t ErrorCode);
    // With MayKeepBack a page gain may keep the write back.
    void WriteHeaderArea(const void* Buffer, int32_t Size, int64_t Offset, int32_t ErrorCode,
                         bool MayKeepBack = false);
    static bool FileExists(const std::string& FileName, const std::u16string& FileNameUnicode);
    // The checks RemoveDatabaseFromExe makes before truncating at Offset.
    bool HeaderAllowsRemoval(int64_t Offset);
    // Kept-back writes of page gains. Whether this thread's write of a map page or of
    // the free-space header may be kept back now:
    bool KeepsWritesBack() const;
    // Keeps the write back when it may; false when the caller writes it now.
    bool DeferWrite(const void* Buffer, int32_t Count, int64_t Position, int32_t Code);
    // A write or resize made now: what was kept back goes first.
    void WriteOutBeforeWrite();
    // A read of Count bytes at Position: what was kept back goes first when it overlaps.
    void WriteOutBeforeRead(int64_t Position, int64_t Count);
    void DropDeferredWrites() noexcept;
    // Forgets Count kept writes from the one at From on, those a write-out put in the file.
    void EraseWritten(int64_t From, int32_t Count);

    // Journal (under FDatabaseFileThreadSync). Before Count bytes at Position are written
    // in place: their pages' old images into the journal, which is flushed.
    void JournalBeforeWrite(int64_t Position, int64_t Count);
    // The same without the flush.
    void JournalRange(int64_t Position, int64_t Count);
    // A small write in place while the journal holds records not flushed yet: journaled
    // and kept back (encoded as stored) until the next flush of the journal; false when
    // the caller writes it now.
    bool KeepBackForJournal(const void* Bytes, int32_t Count, int64_t Position, int32_t Code);
    // Before the file is cut to NewSize.
    void JournalBeforeResize(int64_t NewSize);
    // After a write in place while a change is open (the step a test can stop at).
    void NoteWrittenInPlace();
    // The page, or the header area, that holds the byte at Position: its start and size.
    std::pair<int64_t, int64_t> JournalUnitAt(int64_t Position) const;
    void JournalUnit(int64_t Start, int64_t Size);
    void FlushJournal();
    // Whether a page holds locks rather than data (table lock files, active sessions).
    bool HoldsLocks(TQRDPage* aPage) const;
    [[noreturn]] void RaiseJournalError(const std::exception& Error);
    // At an open and at the outermost begin: a journal that a writer left (with the
    // commit byte free) is rolled back, a torn one removed. An open that may not write
    // refuses a journal to roll back.
    void RecoverFromJournal();
    void RollBackJournal(common::TPageJournalReader& Reader);
    // At the close: the journal file kept between changes goes.
    void ReleaseJournal() noexcept;
    // The end of the outermost change, under the file lock.
    bool FinishJournal(bool Durable);
    // Failed changes (QRDDiskPageFailedChange.cpp). Whether a write or size change of the
    // file failed since the outermost begin because the file could not grow.
    bool AtomicWriteFailed() const;
    // The end of such a change, under the file lock: the file is put back from the
    // journal (cut to its former size when nothing was overwritten) and flushed, the
    // journal removed; the open writes no more. A rollback that fails leaves the journal
    // to the next open.
    void RollBackFailedChange() noexcept;
    // At the outermost begin: raises QRDErrChangeRolledBack once a change was rolled back.
    void RefuseAfterRollBack();

    TQRDReadWriteThreadSyncBySingleCriticalSection FDatabaseFileThreadSync;
    // The pieces of a run of pages written together (under FDatabaseFileThreadSync).
    std::vector<platform::File::Piece> FWritePieces;
    std::unique_ptr<TQRDReadWriteThreadSyncByCriticalSections> FFSMThreadSync;
    std::unique_ptr<TQRDReadWriteThreadSyncByCriticalSections> FTLThreadSync;
    std::unique_ptr<TQRDDatabaseFreeSpaceManager> FDatabaseFreeSpaceManager;
    std::unique_ptr<TQRDDatabaseFile> FDatabaseFile;
    TQRDDBHeader FDBHeader;
    int64_t FOffsetToDBHeader = -1;
    int64_t FOffsetToFSMHeader = 0;
    int64_t FOffsetToTLHeader = 0;
    int64_t FOffsetToSFMHeader = -1;
    int64_t FOffsetToLockedBytes = 0;
    int64_t FOffsetToFirstPage = 0;
    TQRDLockParams FLockParams;
    TQRDCryptoInfo FCryptoInfo;
    TQRDMemoryManagerHolder FScratchMemory;
    // The free-space header's TotalPageCount as this process last held it under the
    // free-space lock (set as the lock is given back), 0 while nothing is known.
    std::atomic<int32_t> FKnownPageCount{0};
    // Page gains keep writes back (see DefersPageGains). The kept writes by position in
    // the file, each with its error code, touched under FDatabaseFileThreadSync.
    bool FDefersPageGains = false;
    common::TKeptWrites FDeferredWrites;
    // Atomic changes: one thread's at a time (FAtomicMutex, held from the outermost begin
    // to its end); the depth and the journal are touched under FDatabaseFileThreadSync.
    std::recursive_mutex FAtomicMutex;
    std::atomic<int32_t> FAtomicDepth{0};
    bool FAtomicActive = false;
    bool FHoldsCommitByte = false;
    int64_t FAtomicStartSize = 0;
    uint32_t FAtomicStartFailures = 0;
    // A change of this open was rolled back: what the caches hold may be newer than the file.
    bool FChangeRolledBack = false;
    common::TPageJournalWriter FJournal;
};

}  // namespace qrd
