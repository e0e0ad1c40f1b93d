#include "qrd/storage/pages/QRDDiskPageManager.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/os/Clock.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDFreeSpaceManager.h"

namespace qrd {

namespace {

constexpr int32_t MsgNotOpened = 64915;          // "Error - database file is not opened."
constexpr int32_t MsgInUse = 64916;              // "Error - database file %s is in use."
constexpr int32_t MsgInvalidSignature = 64957;   // "Invalid signature = %s. Should be %s"
constexpr int32_t MsgInvalidVersion = 64958;     // "Invalid version number = %f. Should be %f"
constexpr int32_t MsgNilPointer = 64980;         // "Nil pointer occured"
constexpr int32_t MsgHeaderCorrupted = 64818;    // "Error - cannot write page. Page header is corrupted, ..."
constexpr int32_t MsgInvalidPageOffset = 65008;  // "Error - invalid page offset = %d, page size = %d"
constexpr int32_t MsgInvalidPageNo = 65010;      // "Invalid PageNo = %d"
constexpr int32_t MsgCannotOpen = 65040;         // "Cannot open database file '%s' due to error: %s"
constexpr int32_t MsgInvalidKey = 65046;         // "Error opening database file '%s', invalid encryption key"
constexpr int32_t MsgLockFSM = 65054;            // "Error locking FreeSpaceManager in database '%s'"
constexpr int32_t MsgDatabaseNotOpened = 65061;  // "Database is not opened"
constexpr int32_t MsgSignatureNotFound = 65095;  // "Invalid database file %s - Quorandel signature not found"
constexpr int32_t MsgInvalidParameter = 65096;   // "Invalid parameter DatabaseFileName = %s, ..."

constexpr int32_t ErrReadHeaderClosed = 10459;
constexpr int32_t ErrCreateInUse = 10461;
constexpr int32_t ErrOpenInUse = 10462;
constexpr int32_t ErrWriteDBHeader = 10462;
constexpr int32_t ErrReadDBHeader = 10464;
constexpr int32_t ErrReadPage = 10466;
constexpr int32_t ErrWritePage = 10469;
constexpr int32_t ErrInvalidSignature = 10470;
constexpr int32_t ErrPageOffsetNo = 10471;
constexpr int32_t ErrReadPart = 10474;
constexpr int32_t ErrWritePart = 10475;
constexpr int32_t ErrReadPartRange = 10476;
constexpr int32_t ErrWritePartRange = 10477;
constexpr int32_t ErrInvalidVersion = 10637;
constexpr int32_t ErrAddedPageNo = 10707;
constexpr int32_t ErrInvalidKey = 10712;
constexpr int32_t ErrWriteEncryptedPage = 10715;
constexpr int32_t ErrReadEncryptedPage = 10716;
constexpr int32_t ErrReadEncryptedPart = 10724;
constexpr int32_t ErrWriteEncryptedPart = 10725;
constexpr int32_t ErrTotalNotOpened = 11778;
constexpr int32_t ErrFreeNotOpened = 11779;
constexpr int32_t ErrReadFSMHeader = 11780;
constexpr int32_t ErrWriteFSMHeader = 11781;
constexpr int32_t ErrReadTLHeader = 11782;
constexpr int32_t ErrWriteTLHeader = 11783;
constexpr int32_t ErrSignatureNotFound = 11289;
constexpr int32_t ErrInvalidFSMHeader = 11290;
constexpr int32_t ErrInvalidParameter = 11296;
constexpr int32_t ErrRemoveInUse = 11832;
constexpr int32_t ErrReadSFMHeader = 12173;
constexpr int32_t ErrWriteSFMHeader = 12174;
constexpr int32_t ErrNilPage = 12290;
constexpr int32_t ErrHeaderCorrupted = 12291;
constexpr int32_t ErrLockFSMOpen = 12297;
constexpr int32_t ErrLockFSMClose = 12298;
constexpr int32_t ErrLockFSMTotal = 12299;
constexpr int32_t ErrLockFSMFree = 12300;

// Lock bytes are tried for at least this long.
constexpr uint32_t MinLockByteWaitTime = 10000;
// Pauses between tries grow from 1 ms to this.
constexpr uint32_t LongestLockByteStep = 10;
constexpr uint16_t DiskPageHeaderSize = QRDDiskPageHeaderSize;

// A scratch buffer from the memory manager, zeroed before it is released.
class TScratch {
public:
    TScratch(TQRDMemoryManager& Manager, int64_t Size) : FBlock(Manager, Size), FSize(Size) {}
    ~TScratch() {
        if (FBlock) std::memset(FBlock.Data(), 0, static_cast<size_t>(FSize));
    }
    uint8_t* Data() const { return FBlock.As<uint8_t>(); }

private:
    TQRDMemoryBlock FBlock;
    int64_t FSize;
};

// Holds the exclusive file lock for its lifetime.
using TFileLock = TQRDWriteLockGuard;

}  // namespace

TQRDDiskPageManager::TQRDDiskPageManager(const TQRDLockParams& aLockParams)
    : FFSMThreadSync(std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, this, "FreeSpaceManager")),
      FTLThreadSync(std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, this, "TablesList")),
      FDatabaseFile(std::make_unique<TQRDDatabaseFile>()),
      FLockParams(aLockParams) {
    FDiskPageManager = true;
}

TQRDDiskPageManager::~TQRDDiskPageManager() {
    // The map pages go back to the cache while it still exists; then the cache goes
    // while this object's operations still exist.
    try {
        CloseDatabase();
    } catch (...) {
    }
    CloseQuietly();
    FreeCache();
    FCryptoInfo.Clear();
}

void TQRDDiskPageManager::CloseQuietly() noexcept {
    ReleaseJournal();
    DropDeferredWrites();
    FDefersPageGains = false;
    FDatabaseFreeSpaceManager.reset();
    FKnownPageCount.store(0, std::memory_order_release);
    if (FDatabaseFile->IsOpened()) {
        try {
            FDatabaseFile->CloseFile();
        } catch (...) {
        }
    }
    FOffsetToDBHeader = -1;
}

// ---- Names ----

std::u16string TQRDDiskPageManager::GetDatabaseFileName() const {
    return platform::Utf8ToWide(FDatabaseFile->FileName()) + FDatabaseFile->FileNameUnicode();
}

bool TQRDDiskPageManager::FileExists(const std::string& FileName, const std::u16string& FileNameUnicode) {
    const std::string path = FileNameUnicode.empty() ? FileName : platform::WideToUtf8(FileNameUnicode);
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// ---- Area offsets ----

void TQRDDiskPageManager::SetDefaultAreaOffsets() {
    FOffsetToDBHeader = 0;
    FOffsetToFSMHeader = 298;
    FOffsetToTLHeader = 310;
    FOffsetToSFMHeader = 322;
    FOffsetToLockedBytes = 330;
    FOffsetToFirstPage = 333;
}

void TQRDDiskPageManager::ComputeAreaOffsets() {
    FOffsetToFSMHeader = FOffsetToDBHeader + FDBHeader.HeaderSize;
    FOffsetToTLHeader = FOffsetToFSMHeader + FDBHeader.FSMHeaderSize;
    if (FDBHeader.HasStoredFunctionsHeader()) {
        FOffsetToSFMHeader = FOffsetToTLHeader + FDBHeader.TLHeaderSize;
        FOffsetToLockedBytes = FOffsetToSFMHeader + QRDSFMHeaderSize;
    } else {
        FOffsetToSFMHeader = -1;
        FOffsetToLockedBytes = FOffsetToTLHeader + FDBHeader.TLHeaderSize;
    }
    FOffsetToFirstPage = FOffsetToLockedBytes + FDBHeader.LockedBytesCount + FDBHeader.ReservedSize;
}

int64_t TQRDDiskPageManager::GetPageOffset(int32_t PageNo) const {
    // A negative page would address the header area.
    if (PageNo < 0) RaiseQRDError(ErrPageOffsetNo, MsgInvalidPageNo, {PageNo});
    return FOffsetToFirstPage + static_cast<int64_t>(PageNo) * FPageSize;
}

bool TQRDDiskPageManager::IsSystemPage(int32_t PageNo) {
    const int32_t last = FDBHeader.HasStoredFunctionsHeader() ? 6 : 5;
    return PageNo >= 0 && PageNo <= last;
}

// ---- Create, open, close ----

void TQRDDiskPageManager::CreateAndOpenDatabase(const std::string& DatabaseFileName,
                                                const std::u16string& DatabaseFileNameUnicode,
                                                uint32_t MaxSessionCount, uint16_t PageSize,
                                                uint16_t ExtentPageCount, bool UnicodeNames, bool Staged) {
    if (FDatabaseFile->IsOpened())
        RaiseQRDError(ErrCreateInUse, MsgInUse, {platform::Utf8ToWide(FDatabaseFile->FileName())});
    DropDeferredWrites();
    FDefersPageGains = false;
    FDatabaseFile->CreateAndOpenFile(DatabaseFileName, DatabaseFileNameUnicode, Staged);
    try {
        FDBHeader = TQRDDBHeader{};
        SetDefaultAreaOffsets();
        FDBHeader.FUnicodeNames = UnicodeNames ? 0xFF : 0;
        FDBHeader.MaxSessionCount = MaxSessionCount;
        FDBHeader.PageSize = PageSize;
        FDBHeader.ExtentPageCount = ExtentPageCount;
        QRDCrypto::MakeCryptoHeader(FCryptoInfo, FDBHeader.CryptoHeader);
        SetPageSizes(PageSize, DiskPageHeaderSize);
        FReadOnly = false;
        FExclusive = true;
        WriteDBHeader();
        FDatabaseFreeSpaceManager = std::make_unique<TQRDDatabaseFreeSpaceManager>(this, FLockParams);
        FDatabaseFreeSpaceManager->CreateFreeSpaceManager();
    } catch (...) {
        FDatabaseFile->AbandonCreation();
        CloseQuietly();
        try {
            FDatabaseFile->DeleteFile();
        } catch (...) {
        }
        throw;
    }
}

void TQRDDiskPageManager::OpenDatabase(const std::string& DatabaseFileName,
                                       const std::u16string& DatabaseFileNameUnicode, bool& aReadOnly,
                                       bool aExclusive, bool DoNotCheckPassword) {
    FExclusive = aExclusive;
    FReadOnly = aReadOnly;
    if (FDatabaseFile->IsOpened())
        RaiseQRDError(ErrOpenInUse, MsgInUse, {platform::Utf8ToWide(FDatabaseFile->FileName())});
    DropDeferredWrites();
    FDefersPageGains = false;
    TQRDAccessMode accessMode = aReadOnly ? amReadOnly : amReadWrite;
    TQRDShareMode shareMode = aExclusive ? smExclusive : smShared;
    FDatabaseFile->OpenFile(DatabaseFileName, DatabaseFileNameUnicode, accessMode, shareMode, false);
    if (accessMode == amReadOnly) {
        aReadOnly = true;
        FReadOnly = true;
    }
    RecoverFromJournal();
    FOffsetToDBHeader = GetOffsetToDBHeader();
    if (FOffsetToDBHeader < 0) {
        // The name the file was opened by: the ANSI name, or the wide one when that is empty.
        const std::u16string name =
            DatabaseFileName.empty() ? DatabaseFileNameUnicode : platform::Utf8ToWide(DatabaseFileName);
        RaiseQRDError(ErrSignatureNotFound, MsgSignatureNotFound, {name});
    }

    ReadDBHeader();
    ComputeAreaOffsets();
    SetPageSizes(FDBHeader.PageSize, DiskPageHeaderSize);
    FCryptoInfo.CryptoAlgorithm = FDBHeader.CryptoHeader.CryptoAlgorithm;
    FCryptoInfo.CryptoMode = FDBHeader.CryptoHeader.CryptoMode;

    const TQRDSignature expected = QRDDatabaseSignature();
    if (FDBHeader.Signature != expected)
        RaiseQRDError(ErrInvalidSignature, MsgInvalidSignature,
                      {std::string(FDBHeader.Signature.data(), 4), std::string(expected.data(), 4)});
    if (!(FDBHeader.Version >= QRDDBMinFileVersion && FDBHeader.Version <= QRDDBMaxFileVersion))
        RaiseQRDError(ErrInvalidVersion, MsgInvalidVersion, {FDBHeader.Version, QRDDBFileVersion});
    CheckHeaderGeometry();

    if (!DoNotCheckPassword) {
        if (!QRDCrypto::CheckCryptoHeader(FDBHeader.CryptoHeader, FCryptoInfo))
            RaiseQRDError(ErrInvalidKey, MsgInvalidKey, {GetDatabaseFileName()});
        // Never cleared here: another encrypted database may still be open.
        if (FCryptoInfo.CryptoAlgorithm != 0) EncryptionInUse.store(true);
    }

    FDatabaseFreeSpaceManager = std::make_unique<TQRDDatabaseFreeSpaceManager>(this, FLockParams);
    if (FExclusive) FDatabaseFreeSpaceManager->ReadHeader();

    if (!LockFreeSpaceManager(true)) RaiseQRDError(ErrLockFSMOpen, MsgLockFSM, {GetDatabaseFileName()});
    try {
        // The pages of an encrypted file opened without its key cannot be read.
        CheckFreeSpaceMaps(!DoNotCheckPassword || !IsEncrypted());
        AdjustFileSize();
    } catch (...) {
        UnlockFreeSpaceManager();
        throw;
    }
    UnlockFreeSpaceManager();
    // Nobody else can open the file until it is closed: what a page gain writes is read
    // by this open only, which answers from memory.
    FDefersPageGains = !FReadOnly && FDatabaseFile->AccessMode() == amReadWrite &&
                       FDatabaseFile->ShareMode() == smExclusive;
}

void TQRDDiskPageManager::CloseDatabase() {
    std::exception_ptr failure;
    if (FDatabaseFile->IsOpened() && !FReadOnly && !FChangeRolledBack) {
        try {
            WriteOutDeferredWrites();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    DropDeferredWrites();
    FDefersPageGains = false;
    // After a change was rolled back, the free-space counts in memory may be newer than
    // the file: its size stays as the rollback left it.
    if (FDatabaseFile->IsOpened() && FOffsetToDBHeader >= 0 && FDatabaseFreeSpaceManager && !FChangeRolledBack) {
        try {
            if (!LockFreeSpaceManager(true)) RaiseQRDError(ErrLockFSMClose, MsgLockFSM, {GetDatabaseFileName()});
            try {
                AdjustFileSize();
            } catch (...) {
                UnlockFreeSpaceManager();
                throw;
            }
            UnlockFreeSpaceManager();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    FDatabaseFreeSpaceManager.reset();
    FKnownPageCount.store(0, std::memory_order_release);
    FChangeRolledBack = false;
    FOffsetToDBHeader = -1;
    ReleaseJournal();
    if (FDatabaseFile->IsOpened()) {
        try {
            FDatabaseFile->CloseFile();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void TQRDDiskPageManager::FlushFileBuffers() {
    if (FReadOnly) return;
    TFileLock lock(FDatabaseFileThreadSync);
    WriteOutBeforeWrite();
    FDatabaseFile->FlushFileBuffers();
}

int64_t TQRDDiskPageManager::GetOffsetToDBHeader() {
    TFileLock lock(FDatabaseFileThreadSync);
    WriteOutBeforeWrite();  // the search reads the file's start
    return FDatabaseFile->GetOffsetToSignature(QRDDatabaseSignature(), 0);
}

bool TQRDDiskPageManager::FSMHeaderIsValid() const {
    return FDatabaseFreeSpaceManager && FDatabaseFreeSpaceManager->Header().IsValid();
}

// The length of a database file changes here only where this process knows what the
// pages involved hold: an open or a close never resizes a file it did not grow.
// - A file open to others, or open read-only, never changes its length here: another
//   process may have handed out pages past the end that it has not written yet, and a
//   read-only open writes nothing.
// - The file is extended only over pages that this process appended to the maps (the
//   three map pages of a new file among them) and that have not been written yet.
//   Pages past the end that another process handed out are left alone; each is written
//   where it lies when its session commits.
// - The file is cut only through pages that a trim of this process dropped from the
//   free-space header, and only when nothing lies after them: a longer tail was there
//   before this process looked at the file (pages trimmed by a process that has not
//   closed, left behind by one that ended without closing, or data that a damaged
//   count no longer covers), and nothing proves it free.
void TQRDDiskPageManager::AdjustFileSize() {
    if (!FDatabaseFile->IsOpened() || FDatabaseFile->AccessMode() != amReadWrite || FOffsetToDBHeader < 0) return;
    if (!FExclusive || FDatabaseFile->ShareMode() != smExclusive || !FSMHeaderIsValid()) return;
    TFileLock lock(FDatabaseFileThreadSync);
    WriteOutBeforeWrite();
    const TQRDDatabaseFreeSpaceManager& maps = *FDatabaseFreeSpaceManager;
    const auto end = [&](int32_t pageCount) { return FOffsetToFirstPage + static_cast<int64_t>(pageCount) * FPageSize; };
    const int64_t size = end(maps.Header().TotalPageCount);
    const int64_t current = FDatabaseFile->GetSize();
    if (current < size) {
        const int64_t grown = std::min(size, end(maps.GrownPageCount()));
        if (grown > current) FDatabaseFile->SetSize(grown);
    } else if (current > size && current <= end(maps.TrimmedPageCount())) {
        JournalBeforeResize(size);
        FDatabaseFile->SetSize(size);
    }
}

// ---- Executables ----

bool TQRDDiskPageManager::IsQuorandelDatabaseFile(const std::string& DatabaseFileName,
                                                  const std::u16string& DatabaseFileNameUnicode) {
    if (FDatabaseFile->IsOpened()) {
        if (FDatabaseFile->FileName() != DatabaseFileName &&
            FDatabaseFile->FileNameUnicode() != DatabaseFileNameUnicode)
            RaiseQRDError(ErrInvalidParameter, MsgInvalidParameter,
                          {platform::Utf8ToWide(DatabaseFileName), platform::Utf8ToWide(FDatabaseFile->FileName())});
        return true;
    }
    if (!FileExists(DatabaseFileName, DatabaseFileNameUnicode)) return false;
    try {
        TQRDAccessMode accessMode = amReadWrite;
        TQRDShareMode shareMode = smShared;
        FDatabaseFile->OpenFile(DatabaseFileName, DatabaseFileNameUnicode, accessMode, shareMode, true);
        const bool found = GetOffsetToDBHeader() >= 0;
        FDatabaseFile->CloseFile();
        return found;
    } catch (...) {
        CloseQuietly();
        return false;
    }
}

bool TQRDDiskPageManager::HeaderAllowsRemoval(int64_t Offset) {
    std::array<uint8_t, TQRDDBHeader::Size> bytes{};
    FDatabaseFile->ReadBuffer(bytes.data(), TQRDDBHeader::Size, Offset, ErrReadDBHeader);
    const TQRDDBHeader header = TQRDDBHeader::Read(bytes);
    if (header.HeaderSize != QRDDBDefaultHeaderSize || header.FSMHeaderSize != QRDFSMHeaderSize ||
        header.TLHeaderSize != QRDTLHeaderSize || header.LockedBytesCount != QRDLockedBytesCount)
        return false;
    const uint8_t choice = header.CryptoHeader.CryptoAlgorithm;
    if (choice > craDES_Triple_24 || (choice != 0 && header.CryptoHeader.CryptoMode > qcmCFS8)) return false;

    const int64_t size = FDatabaseFile->GetSize();
    const int64_t fsmOffset = Offset + header.HeaderSize;
    if (fsmOffset + TQRDFSMHeader::Size > size) return false;
    std::array<uint8_t, TQRDFSMHeader::Size> fsmBytes{};
    FDatabaseFile->ReadBuffer(fsmBytes.data(), TQRDFSMHeader::Size, fsmOffset, ErrReadFSMHeader);
    if (!TQRDFSMHeader::Read(fsmBytes).IsValid()) return false;

    int64_t lockedBytes = fsmOffset + header.FSMHeaderSize + header.TLHeaderSize;
    if (header.HasStoredFunctionsHeader()) lockedBytes += QRDSFMHeaderSize;
    const int64_t firstPage = lockedBytes + header.LockedBytesCount + header.ReservedSize;
    return firstPage + 3 * static_cast<int64_t>(header.PageSize) <= size;
}

void TQRDDiskPageManager::RemoveDatabaseFromExe(const std::string& DatabaseFileName,
                                                const std::u16string& DatabaseFileNameUnicode) {
    if (FDatabaseFile->IsOpened()) RaiseQRDError(ErrRemoveInUse, MsgInUse, {GetDatabaseFileName()});
    if (!FileExists(DatabaseFileName, DatabaseFileNameUnicode)) return;
    TQRDAccessMode accessMode = amReadWrite;
    TQRDShareMode shareMode = smExclusive;
    FDatabaseFile->OpenFile(DatabaseFileName, DatabaseFileNameUnicode, accessMode, shareMode, false);
    try {
        const int64_t offset = GetOffsetToDBHeader();
        if (offset >= 0 && HeaderAllowsRemoval(offset)) FDatabaseFile->SetSize(offset);
        FDatabaseFile->CloseFile();
    } catch (...) {
        CloseQuietly();
        throw;
    }
}

// ---- Counts ----

int32_t TQRDDiskPageManager::GetTotalPageCount() {
    if (!FDatabaseFile->IsOpened() || !FDatabaseFreeSpaceManager)
        RaiseQRDError(ErrTotalNotOpened, MsgDatabaseNotOpened);
    if (!LockFreeSpaceManager(false)) RaiseQRDError(ErrLockFSMTotal, MsgLockFSM, {GetDatabaseFileName()});
    const int32_t result = FDatabaseFreeSpaceManager->Header().TotalPageCount;
    UnlockFreeSpaceManager();
    return result;
}

int32_t TQRDDiskPageManager::GetFreePageCount() {
    if (!FDatabaseFile->IsOpened() || !FDatabaseFreeSpaceManager)
        RaiseQRDError(ErrFreeNotOpened, MsgDatabaseNotOpened);
    if (!LockFreeSpaceManager(false)) RaiseQRDError(ErrLockFSMFree, MsgLockFSM, {GetDatabaseFileName()});
    const int32_t result = FDatabaseFreeSpaceManager->Header().FreePageCount;
    UnlockFreeSpaceManager();
    return result;
}

int32_t TQRDDiskPageManager::QueryPageCount() { return GetTotalPageCount(); }

// A page reference read from the file is checked against the page count many times a
// record (each level of a B-tree descent, each item of a row). On a file open to other
// processes, asking the count means the free-space lock byte, a read of the header and
// the byte given back, so the count last seen under that lock answers yes by itself:
// - Another process can grow the count at any time: a page it added lies at or past
//   the known count, so the check asks the header again before it says no. A refusal
//   (and its error) therefore always rests on the count as the file has it now.
// - Another process can lower the count by trimming free pages off the end (the
//   file's length stays while others have it open). A page between the new count and
//   the known one is a free page, and the check never told free pages from used ones:
//   every free page below the count passes it too. Pages are freed only by a writer of
//   their table, and a reader meets the table's new pages only after its table lock
//   has seen that writer's change, so no sound reference leads there.
// An exclusive open changes the header alone; its known count is the header it holds.
bool TQRDDiskPageManager::IsPageNoInFile(int32_t PageNo) {
    if (PageNo < 0) return false;
    if (PageNo < FKnownPageCount.load(std::memory_order_acquire)) return true;
    return PageNo < GetTotalPageCount();
}

// ---- Header areas ----

void TQRDDiskPageManager::ReadHeaderArea(void* Buffer, int32_t Size, int64_t Offset, int32_t ErrorCode) {
    TFileLock lock(FDatabaseFileThreadSync);
    WriteOutBeforeRead(Offset, Size);
    FDatabaseFile->ReadBuffer(Buffer, Size, Offset, ErrorCode);
}

void TQRDDiskPageManager::WriteHeaderArea(const void* Buffer, int32_t Size, int64_t Offset, int32_t ErrorCode,
                                          bool MayKeepBack) {
    TFileLock lock(FDatabaseFileThreadSync);
    if (MayKeepBack && DeferWrite(Buffer, Size, Offset, ErrorCode)) return;
    WriteOutBeforeWrite();
    JournalBeforeWrite(Offset, Size);
    FDatabaseFile->WriteBuffer(Buffer, Size, Offset, ErrorCode);
    NoteWrittenInPlace();
}

void TQRDDiskPageManager::ReadDBHeader() {
    if (!FDatabaseFile->IsOpened()) RaiseQRDError(ErrReadHeaderClosed, MsgNotOpened);
    std::array<uint8_t, TQRDDBHeader::Size> bytes{};
    ReadHeaderArea(bytes.data(), TQRDDBHeader::Size, FOffsetToDBHeader, ErrReadDBHeader);
    FDBHeader = TQRDDBHeader::Read(bytes);
}

void TQRDDiskPageManager::WriteDBHeader() {
    if (!FDatabaseFile->IsOpened() || (FReadOnly && !FExclusive)) return;
    std::array<uint8_t, TQRDDBHeader::Size> bytes{};
    FDBHeader.Write(bytes);
    WriteHeaderArea(bytes.data(), TQRDDBHeader::Size, FOffsetToDBHeader, ErrWriteDBHeader);
}

void TQRDDiskPageManager::ReadFSMHeader(TQRDFSMHeader& Buffer) {
    std::array<uint8_t, TQRDFSMHeader::Size> bytes{};
    ReadHeaderArea(bytes.data(), TQRDFSMHeader::Size, FOffsetToFSMHeader, ErrReadFSMHeader);
    Buffer = TQRDFSMHeader::Read(bytes);
}

void TQRDDiskPageManager::WriteFSMHeader(const TQRDFSMHeader& Header) {
    std::array<uint8_t, TQRDFSMHeader::Size> bytes{};
    Header.Write(bytes);
    WriteHeaderArea(bytes.data(), TQRDFSMHeader::Size, FOffsetToFSMHeader, ErrWriteFSMHeader, true);
}

void TQRDDiskPageManager::ReadTLHeader(TQRDTLHeader& Buffer) {
    std::array<uint8_t, TQRDTLHeader::Size> bytes{};
    ReadHeaderArea(bytes.data(), TQRDTLHeader::Size, FOffsetToTLHeader, ErrReadTLHeader);
    Buffer = TQRDTLHeader::Read(bytes);
}

void TQRDDiskPageManager::WriteTLHeader(const TQRDTLHeader& Header) {
    std::array<uint8_t, TQRDTLHeader::Size> bytes{};
    Header.Write(bytes);
    WriteHeaderArea(bytes.data(), TQRDTLHeader::Size, FOffsetToTLHeader, ErrWriteTLHeader);
}

void TQRDDiskPageManager::ReadSFMHeader(TQRDSFMHeader& Buffer) {
    if (FOffsetToSFMHeader < 0) return;
    std::array<uint8_t, TQRDSFMHeader::Size> bytes{};
    ReadHeaderArea(bytes.data(), TQRDSFMHeader::Size, FOffsetToSFMHeader, ErrReadSFMHeader);
    Buffer = TQRDSFMHeader::Read(bytes);
}

void TQRDDiskPageManager::WriteSFMHeader(const TQRDSFMHeader& Header) {
    if (FOffsetToSFMHeader < 0) return;
    std::array<uint8_t, TQRDSFMHeader::Size> bytes{};
    Header.Write(bytes);
    WriteHeaderArea(bytes.data(), TQRDSFMHeader::Size, FOffsetToSFMHeader, ErrWriteSFMHeader);
}

// ---- Raw file access and page bytes ----

void TQRDDiskPageManager::ReadFileBuffer(void* Buffer, int32_t ErrorCode, int64_t Pos, int64_t Count) {
    TFileLock lock(FDatabaseFileThreadSync);
    WriteOutBeforeRead(Pos, Count);
    FDatabaseFile->ReadBuffer(Buffer, Count, Pos, ErrorCode);
}

void TQRDDiskPageManager::WriteFileBuffer(const void* Buffer, int32_t ErrorCode, int64_t Pos, int64_t Count) {
    TFileLock lock(FDatabaseFileThreadSync);
    WriteOutBeforeWrite();
    FDatabaseFile->WriteBuffer(Buffer, Count, Pos, ErrorCode);
}

bool TQRDDiskPageManager::IsFileRegionLocked(int64_t Offset, int32_t Count) {
    TFileLock lock(FDatabaseFileThreadSync);
    return FDatabaseFile->IsRegionLocked(Offset, Count);
}

bool TQRDDiskPageManager::LockPageByte(int32_t PageNo, uint16_t Offset, bool Exclusive) {
    const int64_t position = GetPageOffset(PageNo) + Offset;
    TFileLock lock(FDatabaseFileThreadSync);
    return FDatabaseFile->LockByte(position, 1, Exclusive);
}

bool TQRDDiskPageManager::UnlockPageByte(int32_t PageNo, uint16_t Offset, bool Exclusive) {
    const int64_t position = GetPageOffset(PageNo) + Offset;
    TFileLock lock(FDatabaseFileThreadSync);
    return FDatabaseFile->UnlockByte(position, 1, Exclusive);
}

bool TQRDDiskPageManager::IsPageByteLocked(int32_t PageNo, uint16_t Offset) {
    const int64_t position = GetPageOffset(PageNo) + Offset;
    TFileLock lock(FDatabaseFileThreadSync);
    return FDatabaseFile->IsByteLocked(position);
}

void TQRDDiskPageManager::ReadPageBuffer(void* Buffer, int32_t PageNo, int32_t Offset, int32_t Count,
                                         bool SkipEncryption) {
    const int64_t end = static_cast<int64_t>(Offset) + Count;
    if (end > FPageSize) RaiseQRDError(ErrReadPartRange, MsgInvalidPageOffset, {end, static_cast<int32_t>(FPageSize)});
    const int64_t position = GetPageOffset(PageNo) + Offset;
    TFileLock lock(FDatabaseFileThreadSync);
    WriteOutBeforeRead(position, Count);
    if (!IsEncrypted() || SkipEncryption) {
        FDatabaseFile->ReadBuffer(Buffer, Count, position, ErrReadPart);
        return;
    }
    FDatabaseFile->ReadBuffer(Buffer, Count, position, ErrReadEncryptedPart);
    QRDCrypto::DecryptBuffer(FCryptoInfo, Buffer, Count);
}

void TQRDDiskPageManager::WritePageBuffer(const void* Buffer, int32_t PageNo, int32_t Offset, int32_t Count,
                                          bool SkipEncryption) {
    const int64_t end = static_cast<int64_t>(Offset) + Count;
    if (end > FPageSize) RaiseQRDError(ErrWritePartRange, MsgInvalidPageOffset, {end, static_cast<int32_t>(FPageSize)});
    const int64_t position = GetPageOffset(PageNo) + Offset;
    TFileLock lock(FDatabaseFileThreadSync);
    WriteOutBeforeWrite();
    const bool plain = !IsEncrypted() || SkipEncryption;
    const int32_t code = plain ? ErrWritePart : ErrWriteEncryptedPart;
    std::optional<TScratch> scratch;
    const void* bytes = Buffer;
    if (!plain) {
        scratch.emplace(FScratchMemory.Manager(), Count);
        std::memcpy(scratch->Data(), Buffer, static_cast<size_t>(Count));
        QRDCrypto::EncryptBuffer(FCryptoInfo, scratch->Data(), Count);
        bytes = scratch->Data();
    }
    if (KeepBackForJournal(bytes, Count, position, code)) return;
    JournalBeforeWrite(position, Count);
    FDatabaseFile->WriteBuffer(bytes, Count, position, code);
    NoteWrittenInPlace();
}

// ---- Whole pages ----

bool TQRDDiskPageManager::IsPlainPageImage(const uint8_t* Bytes) {
    if (std::memcmp(Bytes, QRDPageSignature, 4) != 0) return false;
    const auto pageType = static_cast<uint16_t>(Bytes[QRDPageHeaderPageTypeOffset] |
                                                Bytes[QRDPageHeaderPageTypeOffset + 1] << 8);
    return pageType == QRDPageTypeActiveSessions || pageType == QRDPageTypeTableLock;
}

bool TQRDDiskPageManager::IsPageUnencrypted(TQRDPage* aPage) const {
    const TQRDDBStateType stateType = aPage->StateType();
    if (stateType == dbstFreeSpaceManager || stateType == dbstTableLockFile) return true;
    if (aPage->PageBuffer() == nullptr) return false;
    const uint16_t pageType = aPage->PageHeader().PageType();
    return pageType == QRDPageTypeActiveSessions || pageType == QRDPageTypeTableLock;
}

void TQRDDiskPageManager::InitPage(TQRDPage* aPage) {
    // A zero-filled buffer in every database, then the header of a new disk page.
    aPage->AllocPageBuffer();
    aPage->SetOwnBuffer(true);
    aPage->PageHeader().SetPageType(QRDPageTypeNewDiskPage);
}

bool TQRDDiskPageManager::ReinitPage(TQRDPage* aPage, bool ReadWhole) {
    if (aPage->PageManager() != this || !aPage->HasOwnPageSizeBuffer() || aPage->PageSize() != FPageSize ||
        aPage->PageHeaderSize() != FPageHeaderSize)
        return false;
    if (ReadWhole) return true;
    aPage->ClearPageBuffer();
    aPage->InitPageHeader();
    aPage->PageHeader().SetPageType(QRDPageTypeNewDiskPage);
    return true;
}

void TQRDDiskPageManager::InternalReadPage(TQRDPage* aPage) {
    if (aPage == nullptr) RaiseQRDError(ErrNilPage, MsgNilPointer);
    TFileLock lock(FDatabaseFileThreadSync);
    if (aPage->PageBuffer() == nullptr) aPage->AllocPageBuffer();
    const int64_t position = GetPageOffset(aPage->PageNo());
    WriteOutBeforeRead(position, FPageSize);
    const TQRDDBStateType stateType = aPage->StateType();
    if (!IsEncrypted() || stateType == dbstFreeSpaceManager || stateType == dbstTableLockFile) {
        FDatabaseFile->ReadBuffer(aPage->PageBuffer(), FPageSize, position, ErrReadPage);
        return;
    }
    TScratch scratch(FScratchMemory.Manager(), FPageSize);
    FDatabaseFile->ReadBuffer(scratch.Data(), FPageSize, position, ErrReadEncryptedPage);
    // Pages stored plain are told by the bytes just read, never by the buffer's older contents.
    std::memcpy(aPage->PageBuffer(), scratch.Data(), FPageSize);
    if (!IsPlainPageImage(scratch.Data())) QRDCrypto::DecryptBuffer(FCryptoInfo, aPage->PageBuffer(), FPageSize);
}

void TQRDDiskPageManager::InternalWritePage(TQRDPage* aPage) {
    if (aPage == nullptr) RaiseQRDError(ErrNilPage, MsgNilPointer);
    if (aPage->IsHeaderCorrupted())
        RaiseQRDError(ErrHeaderCorrupted, MsgHeaderCorrupted,
                      {aPage->PageNo(), static_cast<int32_t>(aPage->StateType()), ClassName(),
                       ObjectIdentityText(this)});
    const int64_t position = GetPageOffset(aPage->PageNo());
    TFileLock lock(FDatabaseFileThreadSync);
    // A free-space map page (stored plain) written by a page gain may be kept back.
    if (aPage->StateType() == dbstFreeSpaceManager && DeferWrite(aPage->PageBuffer(), FPageSize, position, ErrWritePage))
        return;
    WriteOutBeforeWrite();
    if (!HoldsLocks(aPage)) JournalBeforeWrite(position, FPageSize);
    if (!IsEncrypted() || IsPageUnencrypted(aPage)) {
        FDatabaseFile->WriteBuffer(aPage->PageBuffer(), FPageSize, position, ErrWritePage);
        NoteWrittenInPlace();
        return;
    }
    TScratch scratch(FScratchMemory.Manager(), FPageSize);
    std::memcpy(scratch.Data(), aPage->PageBuffer(), FPageSize);
    QRDCrypto::EncryptBuffer(FCryptoInfo, scratch.Data(), FPageSize);
    FDatabaseFile->WriteBuffer(scratch.Data(), FPageSize, position, ErrWriteEncryptedPage);
    NoteWrittenInPlace();
}

void TQRDDiskPageManager::DirectWritePages(TQRDPage* const* Pages, int32_t Count, int32_t& Written) {
    Written = 0;
    // A page gain's map pages go one by one, each of them kept back.
    if (IsEncrypted() || Count < 2 || KeepsWritesBack()) {
        TQRDPageManager::DirectWritePages(Pages, Count, Written);
        return;
    }
    // The run ends before a page that DirectWritePage would refuse, or whose number does
    // not follow; that page and the rest are written one by one, which raises as before.
    int32_t run = 0;
    for (; run < Count; ++run) {
        const TQRDPage* page = Pages[run];
        if (page == nullptr || page->PageBuffer() == nullptr || page->IsHeaderCorrupted() || page->PageNo() < 0)
            break;
        if (run > 0 && page->PageNo() != Pages[run - 1]->PageNo() + 1) break;
    }
    if (run > 1) {
        const int64_t position = GetPageOffset(Pages[0]->PageNo());
        TFileLock lock(FDatabaseFileThreadSync);
        WriteOutBeforeWrite();
        std::vector<platform::File::Piece>& pieces = FWritePieces;  // under the file's lock
        pieces.clear();
        for (int32_t i = 0; i < run; ++i) pieces.push_back({Pages[i]->PageBuffer(), static_cast<size_t>(FPageSize)});
        JournalBeforeWrite(position, static_cast<int64_t>(run) * FPageSize);
        FDatabaseFile->WriteBuffers(pieces.data(), run, position, ErrWritePage, Written);
        NoteWrittenInPlace();
    }
    for (; Written < Count; ++Written) DirectWritePage(Pages[Written]);
}

void TQRDDiskPageManager::StartWriteBack(int32_t FromPageNo, int32_t ToPageNo) noexcept {
    if (FReadOnly || FromPageNo < 0 || ToPageNo < FromPageNo) return;
    try {
        TFileLock lock(FDatabaseFileThreadSync);
        if (FDatabaseFile)
            FDatabaseFile->StartWriteBack(GetPageOffset(FromPageNo),
                                          (static_cast<int64_t>(ToPageNo) - FromPageNo + 1) * FPageSize);
    } catch (...) {
        // Only a hint: the flush writes what it did not start.
    }
}

void TQRDDiskPageManager::EncodeParkedPage(TQRDPage* aPage, uint8_t* Buffer) {
    if (IsEncrypted() && !IsPageUnencrypted(aPage)) QRDCrypto::EncryptBuffer(FCryptoInfo, Buffer, FPageSize);
}

void TQRDDiskPageManager::DecodeParkedPage(TQRDPage* aPage, uint8_t* Buffer) {
    // As a read from the file: pages stored plain are told by their bytes.
    const TQRDDBStateType stateType = aPage->StateType();
    if (!IsEncrypted() || stateType == dbstFreeSpaceManager || stateType == dbstTableLockFile) return;
    if (!IsPlainPageImage(Buffer)) QRDCrypto::DecryptBuffer(FCryptoInfo, Buffer, FPageSize);
}

// ---- Page allocation ----

int32_t TQRDDiskPageManager::DirectAddPage() {
    if (!FDatabaseFreeSpaceManager) RaiseQRDError(ErrReadHeaderClosed, MsgNotOpened);
    const int32_t pageNo = FDatabaseFreeSpaceManager->GetPage();
    if (pageNo == -1 || pageNo >= FDatabaseFreeSpaceManager->Header().TotalPageCount)
        RaiseQRDError(ErrAddedPageNo, MsgInvalidPageNo, {pageNo});
    return pageNo;
}

void TQRDDiskPageManager::InternalAddPage(TQRDPage* aPage) {
    if (aPage == nullptr) RaiseQRDError(ErrNilPage, MsgNilPointer);
    aPage->SetPageNo(DirectAddPage());
    InitPage(aPage);
}

void TQRDDiskPageManager::InternalRemovePage(int32_t PageNo) {
    if (!FDatabaseFreeSpaceManager) RaiseQRDError(ErrReadHeaderClosed, MsgNotOpened);
    FDatabaseFreeSpaceManager->FreePage(PageNo);
}

void TQRDDiskPageManager::DirectAddPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder) {
    if (!FDatabaseFreeSpaceManager) RaiseQRDError(ErrReadHeaderClosed, MsgNotOpened);
    FDatabaseFreeSpaceManager->GetPages(Pages, NumPagesToAdd, ConsecutiveOrder);
}

void TQRDDiskPageManager::DirectRemovePages(TQRDPageArray& Pages, uint32_t NumPagesFromEnd) {
    if (!FDatabaseFreeSpaceManager) RaiseQRDError(ErrReadHeaderClosed, MsgNotOpened);
    FDatabaseFreeSpaceManager->FreePages(&Pages, NumPagesFromEnd);
}

// ---- Lock bytes ----

bool TQRDDiskPageManager::InternalLockByte(int64_t Offset, bool& Obtained) {
    TFileLock lock(FDatabaseFileThreadSync);
    Obtained = FDatabaseFile->LockByte(Offset, 1, true);
    return Obtained;
}

bool TQRDDiskPageManager::WaitForLockByte(int64_t Offset) {
    const uint32_t waitTime = std::max(GetLockWaitTime(FLockParams), MinLockByteWaitTime);
    const uint32_t start = GetTicks();
    uint32_t step = 1;
    bool obtained = false;
    for (;;) {
        if (InternalLockByte(Offset, obtained)) return true;
        if (GetTicksElapsed(GetTicks(), start) > waitTime) return false;
        platform::SleepMs(step);
        if (step < LongestLockByteStep) ++step;
    }
}

bool TQRDDiskPageManager::LockFreeSpaceManager(bool Exclusive) {
    const bool shared = !FExclusive;
    const int64_t lockByte = FOffsetToLockedBytes;
    if (shared && !WaitForLockByte(lockByte)) return false;
    try {
        FFSMThreadSync->Lock(Exclusive);
    } catch (...) {
        if (shared) {
            TFileLock lock(FDatabaseFileThreadSync);
            FDatabaseFile->UnlockByte(lockByte, 1, true);
        }
        throw;
    }
    if (shared && FDatabaseFreeSpaceManager) {
        // Another process may have changed the maps since.
        try {
            FDatabaseFreeSpaceManager->ReadHeader();
        } catch (...) {
            UnlockFreeSpaceManager();
            throw;
        }
    }
    return true;
}

bool TQRDDiskPageManager::UnlockFreeSpaceManager() {
    if (FDatabaseFreeSpaceManager)
        FKnownPageCount.store(FDatabaseFreeSpaceManager->Header().TotalPageCount, std::memory_order_release);
    bool result = true;
    if (!FExclusive) {
        TFileLock lock(FDatabaseFileThreadSync);
        result = FDatabaseFile->UnlockByte(FOffsetToLockedBytes, 1, true);
    }
    FFSMThreadSync->Unlock();
    return result;
}

bool TQRDDiskPageManager::LockTableList(bool Exclusive) {
    const bool shared = !FExclusive;
    const int64_t lockByte = FOffsetToLockedBytes + 1;
    if (shared && !WaitForLockByte(lockByte)) return false;
    try {
        FTLThreadSync->Lock(Exclusive);
    } catch (...) {
        if (shared) {
            TFileLock lock(FDatabaseFileThreadSync);
            FDatabaseFile->UnlockByte(lockByte, 1, true);
        }
        throw;
    }
    return true;
}

bool TQRDDiskPageManager::UnlockTableList() {
    bool result = true;
    if (!FExclusive) {
        TFileLock lock(FDatabaseFileThreadSync);
        result = FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 1, 1, true);
    }
    FTLThreadSync->Unlock();
    return result;
}

bool TQRDDiskPageManager::LockStoredFunctions() {
    if (FExclusive) return true;
    return WaitForLockByte(FOffsetToLockedBytes + 2);
}

bool TQRDDiskPageManager::UnlockStoredFunctions() {
    if (FExclusive) return true;
    TFileLock lock(FDatabaseFileThreadSync);
    return FDatabaseFile->UnlockByte(FOffsetToLockedBytes + 2, 1, true);
}

}  // namespace qrd
