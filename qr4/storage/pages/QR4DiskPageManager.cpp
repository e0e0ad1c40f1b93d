/*
 * Creates, opens and closes a paged database file and keeps its header in step with memory. An
 * open first searches the file for the header, which need not lie at byte 0, and derives from it
 * where the lock bytes and the first page are. Header updates run as read, change and write under
 * the free-space lock, which an exclusive open skips. The header last read or written is kept as a
 * copy that answers instead of the file while no one else can change it. Size changes and header
 * writes may also wait in memory, and CloseDatabase writes them out.
 */
#include "qr4/storage/pages/QR4DiskPageManager.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/pages/QR4LockRetries.h"

namespace qr4 {

namespace {

// Texts of the message table.
constexpr int32_t MsgNotOpened = 64359;
constexpr int32_t MsgInUse = 64360;
constexpr int32_t MsgBadSignature = 64369;
constexpr int32_t MsgBadVersion = 64370;
constexpr int32_t MsgLockFreeSpace = 64467;
constexpr int32_t MsgUnlockFreeSpace = 64468;
constexpr int32_t MsgCannotCreateDatabase = 64482;
constexpr int32_t MsgCannotOpenDatabase = 64483;
constexpr int32_t MsgInvalidKey = 64489;
constexpr int32_t MsgSignatureNotFound = 64528;
constexpr int32_t MsgBadParameter = 64529;

constexpr double WrittenVersion = 4.97;
// The stored version must lie above the double nearest 1.299999 and below the double
// nearest 100.00001: the bounds of the comparison in extended precision, as doubles.
const double LowestVersion = std::bit_cast<double>(uint64_t{0x3FF4CCCBC05D52C2});
const double HighestVersion = std::bit_cast<double>(uint64_t{0x4059000029F16B11});

constexpr int32_t MinHeaderSize = TQR4DBHeader::StoredSize;
// The two bytes are the one LockFreeSpaceManager takes and, right after it, the one for the table
// list.
constexpr int32_t MinLockedByteCount = 2;
constexpr int32_t MinTotalPageCount = 3;
constexpr int32_t MinExtentPageCount = 4;
// Bytes of one chunk carried into the next, so a signature across two chunks is found.
constexpr int64_t SignatureCarry = 3;

bool VersionAccepted(double Version) { return Version >= LowestVersion && Version <= HighestVersion; }

// Whether the page geometry keeps the free-space arithmetic within Int32 and away
// from a division by zero.
bool GeometryUsable(uint16_t PageSize, uint16_t ExtentPageCount) {
    if (PageSize < QR4MinPageSize || ExtentPageCount < MinExtentPageCount) return false;
    // Worked out in 64 bits because the product of two 16-bit values and 8 can pass Int32. An
    // extent of 8 pages with 4000 data bytes per page gives 8 * 4000 * 8 = 256000, which is
    // accepted.
    const int64_t pagePerExt = int64_t{ExtentPageCount} * (PageSize - QR4DiskPageHeaderSize) * 8;
    return pagePerExt <= INT32_MAX;
}

std::u16string Joined(const std::string& Name, const std::u16string& NameUnicode) {
    return platform::Utf8ToWide(Name) + NameUnicode;
}

}  // namespace

TQR4DiskPageManager::TQR4DiskPageManager(const TQR4LockParams& aLockParams) : FLockParams(aLockParams) {
    FDiskPageManager = true;
    FAccessSection = &FThreadSync;
}

TQR4DiskPageManager::~TQR4DiskPageManager() {
    // The pages go while this store's PagesMayHoldSecrets still answers for them.
    ReleasePagesAndBuffers();
    try {
        if (FDatabaseFile.IsOpened()) FDatabaseFile.CloseFile();
    } catch (...) {
        // A failed close is reported by CloseDatabase only.
    }
    FCryptoInfo.Clear();
}

// ---- Access and file locks ---------------------------------------------------------------

void TQR4DiskPageManager::BeginAccess(bool Write) {
    if (Write)
        FThreadSync.WaitAndLockForWrite();
    else
        FThreadSync.WaitAndLockForRead();
}

void TQR4DiskPageManager::EndAccess() { FThreadSync.Unlock(); }

void TQR4DiskPageManager::FlushFileBuffers() {
    if (FReadOnly) return;
    WriteOutBeforeWrite();
    FDatabaseFile.FlushFileBuffers();
}

void TQR4DiskPageManager::RequireFileOpened(int32_t Code) {
    if (!FDatabaseFile.IsOpened()) RaiseQR4Error(Code, MsgNotOpened);
}

// An exclusive open keeps other opens out, so it answers true without touching the file. A shared
// open makes one attempt at the first lock byte and reports the result; trying again is up to the
// caller.
bool TQR4DiskPageManager::LockFreeSpaceManager() {
    if (FExclusive) return true;
    return FDatabaseFile.LockByte(FOffsetToLockedBytes, 1, true);
}

bool TQR4DiskPageManager::UnlockFreeSpaceManager() {
    if (FExclusive) return true;
    return FDatabaseFile.UnlockByte(FOffsetToLockedBytes, 1, true);
}

bool TQR4DiskPageManager::InternalLockTableList(bool Exclusive) {
    if (FExclusive) return true;
    return FDatabaseFile.LockByte(FOffsetToLockedBytes + 1, 1, Exclusive);
}

bool TQR4DiskPageManager::InternalUnlockTableList(bool Exclusive) {
    if (FExclusive) return true;
    return FDatabaseFile.UnlockByte(FOffsetToLockedBytes + 1, 1, Exclusive);
}

// Runs Body while this open holds the free-space lock. When Body throws, the lock is given back
// and the result of that is ignored, so the caller sees Body's own error; a failed unlock is
// raised only after Body succeeded. Body must use the NoLock forms of the header methods, since
// the lock is already held.
void TQR4DiskPageManager::WithFreeSpaceLock(int32_t LockCode, int32_t UnlockCode, const std::function<void()>& Body) {
    if (FExclusive) {
        Body();
        return;
    }
    if (!QR4DiskEngine::TryToLock(FLockParams, [this] { return LockFreeSpaceManager(); }))
        RaiseQR4Error(LockCode, MsgLockFreeSpace, {FDatabaseFile.FileName()});
    try {
        Body();
    } catch (...) {
        UnlockFreeSpaceManager();
        throw;
    }
    if (!UnlockFreeSpaceManager()) RaiseQR4Error(UnlockCode, MsgUnlockFreeSpace, {FDatabaseFile.FileName()});
}

// ---- Header ---------------------------------------------------------------------------------

void TQR4DiskPageManager::ReadDBHeader(bool NoLock) {
    RequireFileOpened(10459);
    const auto read = [this] {
        TQR4WriteLockGuard file(FDatabaseFileThreadSync);
        // The newest header may still be among the writes kept back, so these go to the file
        // before it is read.
        WriteOutNow();
        // The copy counts as unknown until both reads have succeeded, so a read that throws cannot
        // leave a stale header answering for the file.
        SetFileHeaderKnown(false);
        uint8_t bytes[TQR4DBHeader::StoredSize];
        FDatabaseFile.ReadBuffer(bytes, TQR4DBHeader::StoredSize, FOffsetToDBHeader, 10464);
        const TQR4DBHeader header = TQR4DBHeader::ReadFrom(bytes);
        uint8_t count[TQR4LockedBytes::StoredSize];
        // The locked-byte count lies behind the header at the distance the stored HeaderSize
        // gives, so the header has to be parsed first.
        FDatabaseFile.ReadBuffer(count, TQR4LockedBytes::StoredSize, FOffsetToDBHeader + header.HeaderSize, 10465);
        FDBHeader = header;
        FLockedBytes = TQR4LockedBytes::ReadFrom(count);
        FFileHeader = FDBHeader;
        FFileLockedBytes = FLockedBytes;
        SetFileHeaderKnown(true);
    };
    // NoLock is for callers that already hold the lock, and for the first read of an open, when
    // the place of the lock bytes is not known yet.
    if (NoLock)
        read();
    else
        WithFreeSpaceLock(11702, 11703, read);
}

void TQR4DiskPageManager::WriteDBHeader(bool NoLock) {
    if (FReadOnly) return;
    const auto write = [this] {
        TQR4WriteLockGuard file(FDatabaseFileThreadSync);
        RequireFileOpened(10460);
        WriteOutBeforeWrite();
        SetFileHeaderKnown(false);
        // The header and the locked-byte count after it, in one transfer when nothing lies
        // between them.
        uint8_t bytes[TQR4DBHeader::StoredSize + TQR4LockedBytes::StoredSize];
        FDBHeader.WriteTo(bytes);
        FLockedBytes.WriteTo(bytes + TQR4DBHeader::StoredSize);
        const auto write = [this](const uint8_t* Bytes, int32_t Count, int64_t Position, int32_t Code) {
            if (!DeferWrite(Bytes, Count, Position, Code)) FDatabaseFile.WriteBuffer(Bytes, Count, Position, Code);
        };
        // A header of exactly StoredSize has the count right behind it, so both go in one write. A
        // longer one has bytes in between that this code does not know; two separate writes leave
        // them untouched.
        if (FDBHeader.HeaderSize == TQR4DBHeader::StoredSize) {
            write(bytes, sizeof(bytes), FOffsetToDBHeader, 10462);
        } else {
            write(bytes, TQR4DBHeader::StoredSize, FOffsetToDBHeader, 10462);
            write(bytes + TQR4DBHeader::StoredSize, TQR4LockedBytes::StoredSize,
                  FOffsetToDBHeader + FDBHeader.HeaderSize, 10463);
        }
        // The copy is renewed even when the write was only kept back in memory, so later questions
        // are answered with the new header.
        FFileHeader = FDBHeader;
        FFileLockedBytes = FLockedBytes;
        SetFileHeaderKnown(true);
        // The header area ends behind the lock bytes, where page 0 starts. A shorter file, such as
        // one just created, is grown to that point so that the lock bytes lie inside it.
        const int64_t end = FOffsetToDBHeader + FDBHeader.HeaderSize + TQR4LockedBytes::StoredSize +
                            FLockedBytes.LockedByteCount;
        if (FileSize() < end) ResizeFile(end);
    };
    if (NoLock)
        write();
    else
        WithFreeSpaceLock(11704, 11705, write);
}

// Reading, counting up and writing happen under one hold of the lock; otherwise two processes
// could read the same state and one of the steps would be lost. The inner calls pass true because
// the lock is already taken.
uint32_t TQR4DiskPageManager::UpdateState(TQR4DBStateType StateType) {
    uint32_t state = 0;
    WithFreeSpaceLock(10638, 10639, [&] {
        TQR4WriteLockGuard file(FDatabaseFileThreadSync);
        ReadDBHeader(true);
        state = GenerateNewState(FDBHeader.State, StateType);
        FDBHeader.State = state;
        WriteDBHeader(true);
    });
    return state;
}

uint32_t TQR4DiskPageManager::GetState() {
    ReadDBHeader(false);
    return FDBHeader.State;
}

bool TQR4DiskPageManager::KnownState(uint32_t& State) {
    if (!HeaderChangesOnlyHere()) return false;
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (!FFileHeaderKnown) return false;
    State = FFileHeader.State;
    return true;
}

uint32_t TQR4DiskPageManager::CurrentState() {
    uint32_t state = 0;
    return KnownState(state) ? state : GetState();
}

// Reads without taking the free-space lock, so in a shared open the caller must hold it.
void TQR4DiskPageManager::ReadDBHeaderUnlessKnown() {
    int32_t count = 0;
    if (!TakeFileHeader(count)) ReadDBHeader(true);
}

// A size kept back by a page gain comes first, because the file itself has not reached it yet. The
// remembered size is used only while no other process can change the file; otherwise the file is
// asked again and the answer remembered.
int64_t TQR4DiskPageManager::FileSize() {
    if (FDeferredFileSize >= 0) return FDeferredFileSize;  // the size a page gain reached
    if (FKnownFileSize >= 0 && HeaderChangesOnlyHere()) return FKnownFileSize;
    FKnownFileSize = FDatabaseFile.GetSize();
    return FKnownFileSize;
}

void TQR4DiskPageManager::ResizeFile(int64_t NewSize) {
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    // While writes are kept back only the latest size is noted, so several growths in a row become
    // a single SetSize in WriteOutDeferredWrites.
    if (KeepsWritesBack()) {
        FDeferredFileSize = NewSize;
        return;
    }
    WriteOutBeforeWrite();
    // Unknown during the call, so that after a SetSize that throws the size is asked from the file
    // again.
    FKnownFileSize = -1;
    FDatabaseFile.SetSize(NewSize);
    FKnownFileSize = NewSize;
}

// On success FDBHeader and FLockedBytes are overwritten with the kept copy, so a change made to
// FDBHeader but not yet passed to WriteDBHeader is lost. On false nothing is touched,
// TotalPageCount included.
bool TQR4DiskPageManager::TakeFileHeader(int32_t& TotalPageCount) {
    // Only this open writes the header, and it keeps what it last wrote or read: the
    // file holds FFileHeader, so reading it again would answer the same bytes.
    if (!HeaderChangesOnlyHere()) return false;
    TQR4WriteLockGuard file(FDatabaseFileThreadSync);
    if (!FFileHeaderKnown) return false;
    FDBHeader = FFileHeader;
    FLockedBytes = FFileLockedBytes;
    TotalPageCount = FDBHeader.TotalPageCount;
    return true;
}

namespace {

// The bits of State that hold the counter of StateType, and the counter's lowest bit.
struct CounterBits {
    uint32_t Mask;
    uint32_t One;
};

CounterBits BitsOf(TQR4DBStateType StateType) {
    switch (StateType) {
        case dbstTableList: return {0x000000FFu, 0x00000001u};
        case dbstFreeSpaceManager: return {0x0000FF00u, 0x00000100u};
        case dbstData: return {0xFFFF0000u, 0x00010000u};
    }
    // With an empty mask an unknown type leaves the state as it is.
    return {0, 0};
}

}  // namespace

// Counts up one of the three counters packed into State without a carry into its neighbour. For
// dbstTableList, 0x000001FF plus 1 is 0x00000200; the mask takes the low byte 00 from that and the
// rest from the old value, giving 0x00000100.
uint32_t TQR4DiskPageManager::GenerateNewState(uint32_t OldState, TQR4DBStateType StateType) {
    const CounterBits bits = BitsOf(StateType);
    const uint32_t newState = (OldState & ~bits.Mask) | ((OldState + bits.One) & bits.Mask);
    (void)IsStateChanged(OldState, newState, StateType);
    return newState;
}

// Looks at one counter and ignores the others: 0x00010005 against 0x00020005 differs in
// 0x00030000, which is a change for dbstData but not for dbstTableList.
bool TQR4DiskPageManager::IsStateChanged(uint32_t OldState, uint32_t NewState, TQR4DBStateType StateType) {
    return ((OldState ^ NewState) & BitsOf(StateType).Mask) != 0;
}

// ---- Header search ----------------------------------------------------------------------------

bool TQR4DiskPageManager::IsDBHeaderValid(int64_t Offset) {
    const int64_t position = FDatabaseFile.GetPosition();
    bool valid = false;
    try {
        int64_t end = 0;
        // An offset so large that the sum overflows counts as invalid. The comparison is strict,
        // so a header that ends exactly at the end of the file, with nothing behind it, is refused
        // too.
        if (Offset >= 0 && !__builtin_add_overflow(Offset, int64_t{TQR4DBHeader::StoredSize}, &end) &&
            end < FDatabaseFile.GetSize()) {
            uint8_t bytes[TQR4DBHeader::StoredSize];
            FDatabaseFile.ReadBuffer(bytes, TQR4DBHeader::StoredSize, Offset, 11295);
            const TQR4DBHeader header = TQR4DBHeader::ReadFrom(bytes);
            valid = header.Signature == DatabaseSignature && VersionAccepted(header.Version) &&
                    GeometryUsable(header.PageSize, header.ExtentPageCount);
        }
    } catch (...) {
        FDatabaseFile.SetPosition(position);
        throw;
    }
    FDatabaseFile.SetPosition(position);
    return valid;
}

// Tries byte 0 first, the place CreateAndOpenDatabase uses, and scans the whole file only when
// that fails, as for a database behind an executable. Returns -1 when no valid header is found.
int64_t TQR4DiskPageManager::GetOffsetToDBHeader() {
    if (IsDBHeaderValid(0)) return 0;
    const int64_t position = FDatabaseFile.GetPosition();
    const int64_t size = FDatabaseFile.GetSize();
    // The chunk is read behind room for the bytes carried from the chunk before.
    TQR4MemoryBlock block(*MemoryManager, SignatureCarry + QR4SignatureChunkSize);
    uint8_t* const chunk = block.As<uint8_t>() + SignatureCarry;
    int64_t found = -1;
    int64_t carried = 0;
    for (int64_t chunkStart = 0; chunkStart < size && found < 0;) {
        const int64_t count = std::min(QR4SignatureChunkSize, size - chunkStart);
        FDatabaseFile.ReadBuffer(chunk, count, chunkStart, 11293);
        // The window is the carried bytes followed by the new chunk. With chunks of N bytes, a
        // signature starting at N - 2 is split; the second window starts at N - 3, so the
        // signature is found at i = 1, and windowStart + 1 is N - 2 again.
        uint8_t* const window = chunk - carried;
        const int64_t windowSize = carried + count;
        const int64_t windowStart = chunkStart - carried;
        // The last three starting places lack four bytes in this window. They are the bytes
        // carried on, so each place is tested once. Four matching bytes alone may be chance, hence
        // the full header check.
        for (int64_t i = 0; i + 4 <= windowSize && found < 0; ++i) {
            if (std::memcmp(window + i, DatabaseSignature.data(), 4) == 0 && IsDBHeaderValid(windowStart + i))
                found = windowStart + i;
        }
        carried = std::min(SignatureCarry, windowSize);
        std::memmove(chunk - carried, window + windowSize - carried, static_cast<size_t>(carried));
        chunkStart += count;
    }
    FDatabaseFile.SetPosition(position);
    return found;
}

// A file that is already open is searched as it stands and stays open. Otherwise the file is
// opened read-only and shared for the search and closed again, also when the search throws.
bool TQR4DiskPageManager::IsQuorandelDatabaseFile(const std::string& DatabaseFileName,
                                                  const std::u16string& DatabaseFileNameUnicode) {
    const bool wasOpen = FDatabaseFile.IsOpened();
    if (wasOpen && FDatabaseFile.FileName() != DatabaseFileName &&
        FDatabaseFile.FileNameUnicode() != DatabaseFileNameUnicode)
        RaiseQR4Error(11296, MsgBadParameter,
                      {Joined(DatabaseFileName, DatabaseFileNameUnicode), FDatabaseFile.FileName()});
    if (!wasOpen) {
        TQR4AccessMode access = amReadOnly;
        TQR4ShareMode share = smShared;
        FDatabaseFile.OpenFile(DatabaseFileName, DatabaseFileNameUnicode, access, share);
    }
    bool found = false;
    try {
        found = GetOffsetToDBHeader() >= 0;
    } catch (...) {
        if (!wasOpen) FDatabaseFile.CloseFile();
        throw;
    }
    if (!wasOpen) FDatabaseFile.CloseFile();
    return found;
}

// Cuts the file at the header found, so what lies before it, such as the executable, stays. A
// missing file, or one without a header that passes the checks, is left unchanged and raises
// nothing from here.
void TQR4DiskPageManager::RemoveDatabaseFromExe(const std::string& DatabaseFileName,
                                                const std::u16string& DatabaseFileNameUnicode) {
    // Cutting an open database would break every session on it.
    if (FDatabaseFile.IsOpened())
        RaiseQR4ErrorText(11832, "Error - database file %s is in use.", {FDatabaseFile.FileName()});
    if (!FileExistsEx(DatabaseFileName, DatabaseFileNameUnicode)) return;
    TQR4AccessMode access = amReadWrite;
    TQR4ShareMode share = smExclusive;
    FDatabaseFile.OpenFile(DatabaseFileName, DatabaseFileNameUnicode, access, share);
    try {
        const int64_t offset = GetOffsetToDBHeader();
        if (offset >= 0) {
            // Only a header whose file holds what it describes up to page 2 is cut at.
            uint8_t bytes[TQR4DBHeader::StoredSize];
            FDatabaseFile.ReadBuffer(bytes, TQR4DBHeader::StoredSize, offset, 11295);
            const TQR4DBHeader header = TQR4DBHeader::ReadFrom(bytes);
            const TQR4CryptoHeader crypto = TQR4CryptoHeader::Read(header.CryptoHeader);
            bool intact = header.HeaderSize >= MinHeaderSize && crypto.CryptoAlgorithm <= 12 && crypto.CryptoMode <= 3;
            if (intact) {
                uint8_t count[TQR4LockedBytes::StoredSize];
                FDatabaseFile.ReadBuffer(count, TQR4LockedBytes::StoredSize, offset + header.HeaderSize, 11295);
                const int64_t lockedBytes = TQR4LockedBytes::ReadFrom(count).LockedByteCount;
                const int64_t pagesEnd = offset + header.HeaderSize + TQR4LockedBytes::StoredSize + lockedBytes +
                                         int64_t{MinTotalPageCount} * header.PageSize;
                intact = lockedBytes >= MinLockedByteCount && FDatabaseFile.GetSize() >= pagesEnd;
            }
            if (intact) {
                // A database whose header is at byte 0 leaves an empty file behind.
                FDatabaseFile.SetSize(offset);
                FDatabaseFile.FlushFileBuffers();
            }
        }
    } catch (...) {
        FDatabaseFile.CloseFile();
        throw;
    }
    FDatabaseFile.CloseFile();
}

// ---- Open and close ------------------------------------------------------------------------------

void TQR4DiskPageManager::CheckHeaderGeometry() {
    // The same sum that OpenDatabase uses for FOffsetToFirstPage, taken here before that member is
    // set.
    const int64_t firstPage = FOffsetToDBHeader + FDBHeader.HeaderSize + TQR4LockedBytes::StoredSize +
                              FLockedBytes.LockedByteCount;
    // The lock bytes must lie inside the file: a header write never grows a file
    // that this manager did not make.
    if (FDBHeader.HeaderSize < MinHeaderSize || FLockedBytes.LockedByteCount < MinLockedByteCount ||
        FDBHeader.TotalPageCount < MinTotalPageCount || FDatabaseFile.GetSize() < firstPage) {
        const std::string reason = "invalid header, HeaderSize = " + std::to_string(FDBHeader.HeaderSize) +
                                   ", LockedByteCount = " + std::to_string(FLockedBytes.LockedByteCount) +
                                   ", TotalPageCount = " + std::to_string(FDBHeader.TotalPageCount);
        RaiseQR4Error(11290, MsgCannotOpenDatabase, {FDatabaseFile.FileName(), reason});
    }
}

// FCryptoInfo has to be set before the call, since the stored crypto header is made from it. The
// new file counts as opened exclusively. The header and geometry are in place before the
// free-space manager is created, because that one works through this object.
void TQR4DiskPageManager::CreateAndOpenDatabase(const std::string& DatabaseFileName,
                                                const std::u16string& DatabaseFileNameUnicode, uint16_t PageSize,
                                                uint16_t ExtentPageCount, bool Staged) {
    if (FDatabaseFile.IsOpened()) RaiseQR4Error(10461, MsgInUse, {FDatabaseFile.FileName()});
    // Every check comes before the file is made: a refused creation leaves no file.
    const auto refuse = [&](const std::string& reason) {
        RaiseQR4Error(11291, MsgCannotCreateDatabase, {Joined(DatabaseFileName, DatabaseFileNameUnicode), reason});
    };
    if (PageSize < QR4MinPageSize) refuse("invalid PageSize = " + std::to_string(PageSize));
    if (ExtentPageCount < MinExtentPageCount) RaiseQR4Error(50028, 64173);
    // The data bits of a page must divide evenly into extents: 4000 data bytes give 32000 bits,
    // which 8 divides, while 7 leaves a remainder of 3 and is refused.
    const int32_t bits = (PageSize - QR4DiskPageHeaderSize) * 8;
    if (bits % ExtentPageCount != 0)
        RaiseQR4ErrorText(50030, "Error - invalid ExtentPageCount = %d, it must divide PageDataSize * 8 = %d",
                          {int32_t{ExtentPageCount}, bits});
    if (!GeometryUsable(PageSize, ExtentPageCount))
        refuse("invalid ExtentPageCount = " + std::to_string(ExtentPageCount));

    // What is remembered of an earlier file, its header, size, clean pages and kept-back writes,
    // must not answer for the new one.
    SetFileHeaderKnown(false);
    FKnownFileSize = -1;
    DropDeferredWrites();
    FDefersPageGains = false;
    ForgetCleanPages();
    FDatabaseFile.CreateAndOpenFile(DatabaseFileName, DatabaseFileNameUnicode, Staged);
    // The state counters are carried over from the header still in memory; the rest of it is
    // reset.
    const uint32_t state = FDBHeader.State;
    FDBHeader = TQR4DBHeader();
    FDBHeader.Signature = DatabaseSignature;
    FDBHeader.Version = WrittenVersion;
    FDBHeader.HeaderSize = MinHeaderSize;
    FDBHeader.PageSize = PageSize;
    FDBHeader.ExtentPageCount = ExtentPageCount;
    FDBHeader.State = state;
    FLockedBytes.LockedByteCount = MinLockedByteCount;
    FOffsetToDBHeader = 0;
    // The layout from byte 0 is header, locked-byte count, lock bytes, then page 0.
    FOffsetToLockedBytes = MinHeaderSize + TQR4LockedBytes::StoredSize;
    FOffsetToFirstPage = FOffsetToLockedBytes + MinLockedByteCount;
    FReadOnly = false;
    FExclusive = true;
    // Fills the crypto header in FDBHeader, so it has to come before WriteDBHeader puts that into
    // the file.
    QR4Crypto::MakeCryptoHeader(FCryptoInfo, FDBHeader.CryptoHeader);
    if (IsEnciphered()) FOpenedEnciphered = true;
    SetPageGeometry(PageSize, QR4DiskPageHeaderSize);
    FDatabaseFile.SetJournalGeometry(FOffsetToDBHeader, FOffsetToFirstPage, PageSize);
    WriteDBHeader(true);
    FDatabaseFreeSpaceManager = std::make_unique<TQR4DatabaseFreeSpaceManager>(this, FLockParams);
    FDatabaseFreeSpaceManager->CreateFreeSpaceManager();
}

// aReadOnly works both ways: it asks for a read-only open and comes back true when the file could
// only be opened that way. An error raised after OpenFile leaves the file open; CloseDatabase or
// the destructor closes it.
void TQR4DiskPageManager::OpenDatabase(const std::string& DatabaseFileName,
                                       const std::u16string& DatabaseFileNameUnicode, bool& aReadOnly,
                                       bool aExclusive, bool DoNotCheckPassword) {
    if (FDatabaseFile.IsOpened()) RaiseQR4Error(10462, MsgInUse, {FDatabaseFile.FileName()});
    FExclusive = aExclusive;
    FReadOnly = aReadOnly;
    SetFileHeaderKnown(false);
    FKnownFileSize = -1;
    DropDeferredWrites();
    FDefersPageGains = false;
    ForgetCleanPages();
    TQR4AccessMode access = aReadOnly ? amReadOnly : amReadWrite;
    TQR4ShareMode share = aExclusive ? smExclusive : smShared;
    FDatabaseFile.OpenFile(DatabaseFileName, DatabaseFileNameUnicode, access, share);
    if (access == amReadOnly) {
        aReadOnly = true;
        FReadOnly = true;
    }
    FOffsetToDBHeader = GetOffsetToDBHeader();
    if (FOffsetToDBHeader < 0) RaiseQR4Error(11289, MsgSignatureNotFound, {Joined(DatabaseFileName, DatabaseFileNameUnicode)});
    // The lock bytes are found only once the header is read: read it without them first.
    ReadDBHeader(true);
    CheckHeaderGeometry();
    FOffsetToLockedBytes = FOffsetToDBHeader + FDBHeader.HeaderSize + TQR4LockedBytes::StoredSize;
    FOffsetToFirstPage = FOffsetToLockedBytes + FLockedBytes.LockedByteCount;
    // Now that the lock bytes are known, the header is read again under the lock, since another
    // process may have been writing it during the first read. The checks are repeated because the
    // values may differ.
    ReadDBHeader(false);
    CheckHeaderGeometry();

    // Algorithm and mode come from the file and replace what the caller had set. CheckCryptoHeader
    // below gets FCryptoInfo with them in place.
    const TQR4CryptoHeader crypto = TQR4CryptoHeader::Read(FDBHeader.CryptoHeader);
    FCryptoInfo.CryptoAlgorithm = crypto.CryptoAlgorithm;
    FCryptoInfo.CryptoMode = crypto.CryptoMode;
    if (IsEnciphered()) FOpenedEnciphered = true;
    if (FDBHeader.Signature != DatabaseSignature) {
        const std::string read(FDBHeader.Signature.begin(), FDBHeader.Signature.end());
        const std::string wanted(DatabaseSignature.begin(), DatabaseSignature.end());
        RaiseQR4Error(10470, MsgBadSignature, {read, wanted});
    }
    if (!VersionAccepted(FDBHeader.Version))
        RaiseQR4Error(10637, MsgBadVersion, {FDBHeader.Version, WrittenVersion});
    // Without the check a wrong key goes unnoticed here, and EncryptionInUse is not set.
    if (!DoNotCheckPassword) {
        if (!QR4Crypto::CheckCryptoHeader(FDBHeader.CryptoHeader, FCryptoInfo))
            RaiseQR4Error(10712, MsgInvalidKey, {Joined(DatabaseFileName, DatabaseFileNameUnicode)});
        EncryptionInUse.store(true);
    }
    SetPageGeometry(FDBHeader.PageSize, QR4DiskPageHeaderSize);
    FDatabaseFile.SetJournalGeometry(FOffsetToDBHeader, FOffsetToFirstPage, FDBHeader.PageSize);
    FDatabaseFreeSpaceManager = std::make_unique<TQR4DatabaseFreeSpaceManager>(this, FLockParams);
    // Nobody else can open the file until it is closed: what a page gain writes is seen
    // by this open only, which answers from memory.
    FDefersPageGains =
        !FReadOnly && FDatabaseFile.AccessMode() == amReadWrite && FDatabaseFile.ShareMode() == smExclusive;
}

// A step that fails does not stop the later ones: the file is still closed and the members reset,
// and an error is rethrown at the very end. Kept-back writes go out first, while the file is open
// and their positions still hold.
void TQR4DiskPageManager::CloseDatabase() {
    std::exception_ptr firstError;
    if (FDatabaseFile.IsOpened() && !FReadOnly) {
        try {
            WriteOutDeferredWrites();
        } catch (...) {
            firstError = std::current_exception();
        }
    }
    // After a successful write-out nothing is left to drop. After a failed one the remains must
    // go, or they would be written into the next file opened here.
    DropDeferredWrites();
    FDefersPageGains = false;
    SetFileHeaderKnown(false);
    FKnownFileSize = -1;
    ForgetCleanPages();
    if (FDatabaseFile.IsOpened()) {
        try {
            FlushFileBuffers();
        } catch (...) {
            firstError = std::current_exception();
        }
        try {
            FDatabaseFile.CloseFile();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    FDatabaseFreeSpaceManager.reset();
    if (firstError) std::rethrow_exception(firstError);
}

}  // namespace qr4
