/*
 * Reads, writes and locks data bytes of a paged internal file straight in the database file. A
 * position counts data bytes only; the page list FPages turns it into a page number, and the disk
 * page manager turns that into an offset behind the page header. Reads and writes need the file to
 * have been read first (FFileRead), then check the whole range, then go page by page. Locks are
 * taken either on one byte that stands for the whole file or on single data bytes. Any page
 * manager but the disk one is refused.
 */
#include <algorithm>
#include <cstring>

#include "platform/os/Clock.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDInternalFile.h"

namespace qrd {

namespace {

constexpr int32_t MsgNotRead = 64883;         // "Error - internal file is not read, type = %d"
constexpr int32_t MsgNotSupported = 65084;    // "Error - operation is not supported"
// "Cannot read from file. Position = %d, Count = %d, PageCount = %d, FSize = %d"
constexpr int32_t MsgCannotRead = 64919;
constexpr int32_t MsgCannotAccessByte = 64920;  // "Cannot access byte in the file. Position = %d, ..."
constexpr int32_t MsgInvalidItemCount = 64979;  // "Invalid item count - ItemCount = %d"

constexpr int32_t ErrReadNotRead = 11853;
constexpr int32_t ErrWriteNotRead = 11854;
// A range check gets only the first code of its three: CheckRange adds 0, 1 or 2, so 10648 means a
// read that ends behind the last listed page.
constexpr int32_t ErrReadRange = 10647;    // 10647 .. 10649
constexpr int32_t ErrReadFile = 10650;
constexpr int32_t ErrWriteRange = 10651;   // 10651 .. 10653
constexpr int32_t ErrWriteFile = 10654;
constexpr int32_t ErrLockByte = 10655;
constexpr int32_t ErrUnlockByte = 10656;
constexpr int32_t ErrIsByteLocked = 10657;
constexpr int32_t ErrRegionRange = 10658;  // 10658 .. 10660
constexpr int32_t ErrRegionCount = 10729;
constexpr int32_t ErrHeaderIO = 11851;

// The shortest wait of a lock, in milliseconds, whatever the lock parameters say.
constexpr uint32_t MinLockWaitTime = 10000;
constexpr uint32_t MaxLockPause = 10;

}  // namespace

// The cast yields nil for another kind of manager and also when none is set; ErrorCode then tells
// which operation was refused.
TQRDDiskPageManager& TQRDInternalDBFile::DiskPageManager(int32_t ErrorCode) const {
    auto* disk = dynamic_cast<TQRDDiskPageManager*>(LPageManager);
    if (disk == nullptr) RaiseQRDError(ErrorCode, MsgNotSupported);
    return *disk;
}

// Asks only for the page header and, on the first page, the file header behind it. The rest of
// FPage's buffer must not be taken for data of this page.
void TQRDInternalDBFile::ReadChainHeaderDirect(int32_t PageNo, bool IsFirst) {
    const int32_t count = FPage->PageHeaderSize() + (IsFirst ? QRDInternalFileHeaderSize : 0);
    DiskPageManager(ErrHeaderIO).ReadPageBuffer(FPage->PageBuffer(), PageNo, 0, count, true);
    // Set last, so a read that raises leaves FPage with its former number.
    FPage->SetPageNo(PageNo);
}

void TQRDInternalDBFile::WriteChainPageDirect(int32_t PageNo, int32_t Count) {
    FPage->SetPageNo(PageNo);
    DiskPageManager(ErrHeaderIO).WritePageBuffer(FPage->PageBuffer(), PageNo, 0, Count, true);
}

// ---- Ranges ----

void TQRDInternalDBFile::CheckRange(int32_t Count, int32_t Position, int32_t FirstCode) const {
    const int32_t pageCount = FPages->Count();
    auto fail = [&](int32_t code) {
        RaiseQRDError(code, MsgCannotRead, {Position, Count, pageCount, static_cast<int32_t>(FSize)});
    };
    // A negative position would address the file's own header on the first page, and a
    // negative count no range at all. The end of the range is taken in 64 bits.
    const int64_t end = static_cast<int64_t>(Position) + Count;
    if (Position < 0 || Count < 0 || PageIndexOfPosition(Position) >= pageCount) fail(FirstCode);
    // Tests the last byte, not the end, so a range that stops exactly at a page border does not
    // need a further page.
    if (PageIndexOfPosition(end - 1) >= pageCount) fail(FirstCode + 1);
    // Count 1000 at Position 2147483000 ends at 2147484000, more than a signed 32-bit number
    // holds. An end equal to FSize is still inside.
    if (end > static_cast<int64_t>(FSize)) fail(FirstCode + 2);
}

int32_t TQRDInternalDBFile::ChainPageOfByte(int32_t ByteNo, int32_t ErrorCode) const {
    const int32_t pageCount = FPages->Count();
    const int64_t index = PageIndexOfPosition(ByteNo);
    bool outside = ByteNo < 0 || index < 0 || index >= pageCount;
    // Only a lock asks for a byte below FSize. A byte locked before the file became shorter can
    // still be unlocked or asked about while its page is listed.
    if (ErrorCode == ErrLockByte && static_cast<int64_t>(ByteNo) >= static_cast<int64_t>(FSize)) outside = true;
    if (outside)
        RaiseQRDError(ErrorCode, MsgCannotAccessByte, {ByteNo, 1, pageCount, static_cast<int32_t>(FSize)});
    return FPages->PageNoAt(static_cast<int32_t>(index));
}

// For a byte 100 into the data of a page that starts at offset 8192 with a 20-byte header, this
// gives 8192 + 20 + 100 = 8312. The index is not checked here, so the position must have passed
// CheckRange.
int64_t TQRDInternalDBFile::FileOffsetOfByte(TQRDDiskPageManager& Disk, int64_t Position) const {
    const auto index = static_cast<int32_t>(PageIndexOfPosition(Position));
    return Disk.GetPageOffset(FPages->PageNoAt(index)) + Disk.PageHeaderSize() + PositionInPage(Position);
}

// ---- Direct reads and writes ----

void TQRDInternalDBFile::DirectReadBuffer(void* Buffer, int32_t Count, int32_t Position, bool DoNotEncrypt) {
    if (!FFileRead) RaiseQRDError(ErrReadNotRead, MsgNotRead, {static_cast<int32_t>(FPageTypeID)});
    TQRDDiskPageManager& disk = DiskPageManager(ErrReadRange);
    CheckRange(Count, Position, ErrReadRange);
    auto* out = static_cast<uint8_t*>(Buffer);
    const int32_t dataSize = disk.PageDataSize();
    int32_t done = 0;
    while (done < Count) {
        const int64_t pos = static_cast<int64_t>(Position) + done;
        // Neighbouring pages of the file may lie apart on disk, so each piece ends at a page
        // border. With 4000 data bytes a page, 5000 bytes starting 3900 into a page are read as
        // 100, 4000 and 900.
        const int32_t bytes = std::min(Count - done, dataSize - PositionInPage(pos));
        disk.ReadFileBuffer(out + done, ErrReadFile, FileOffsetOfByte(disk, pos), bytes);
        done += bytes;
    }
    // Decrypts the range as one buffer once all pieces are in, because DirectWriteBuffer encrypts
    // the whole range before cutting it. With DoNotEncrypt the caller gets the bytes as stored.
    if (!DoNotEncrypt && disk.IsEncrypted()) QRDCrypto::DecryptBuffer(disk.CryptoInfo(), Buffer, Count);
}

void TQRDInternalDBFile::DirectWriteBuffer(const void* Buffer, int32_t Count, int32_t Position, bool DoNotEncrypt) {
    if (!FFileRead) RaiseQRDError(ErrWriteNotRead, MsgNotRead, {static_cast<int32_t>(FPageTypeID)});
    TQRDDiskPageManager& disk = DiskPageManager(ErrWriteRange);
    // The range must already exist: writing here neither adds pages nor raises FSize.
    CheckRange(Count, Position, ErrWriteRange);
    const auto* source = static_cast<const uint8_t*>(Buffer);
    // Declared outside the branch because source may point into it until the last piece is
    // written. The caller's buffer is const, so encryption needs a copy.
    TQRDMemoryBlock copy;
    if (!DoNotEncrypt && disk.IsEncrypted()) {
        copy = TQRDMemoryBlock(FMemory.Manager(), Count);
        std::memcpy(copy.Data(), Buffer, static_cast<size_t>(Count));
        QRDCrypto::EncryptBuffer(disk.CryptoInfo(), copy.Data(), Count);
        source = static_cast<const uint8_t*>(copy.Data());
    }
    const int32_t dataSize = disk.PageDataSize();
    int32_t done = 0;
    while (done < Count) {
        const int64_t pos = static_cast<int64_t>(Position) + done;
        const int32_t bytes = std::min(Count - done, dataSize - PositionInPage(pos));
        // Pieces written before one that raises are not taken back here.
        disk.WriteFileBuffer(source + done, ErrWriteFile, FileOffsetOfByte(disk, pos), bytes);
        done += bytes;
    }
}

// ---- File lock ----

bool TQRDInternalDBFile::TryLockFile(bool Exclusive) {
    // One try without waiting, on byte 0 of the start page. LockByte adds the page header size to
    // its place, so it aims behind the header instead. FExclusiveLock is left to LockFile.
    return DiskPageManager(ErrLockByte).LockPageByte(FStartPageNo, 0, Exclusive);
}

bool TQRDInternalDBFile::TryUnlockFile(bool Exclusive) {
    return DiskPageManager(ErrUnlockByte).UnlockPageByte(FStartPageNo, 0, Exclusive);
}

bool TQRDInternalDBFile::LockFile(bool Exclusive) {
    TQRDDiskPageManager& disk = DiskPageManager(ErrLockByte);
    // The parameters can only lengthen the wait: 3000 becomes 10000, while 15000 stays.
    const uint32_t waitTime = std::max(GetLockWaitTime(disk.LockParams()), MinLockWaitTime);
    const uint32_t start = GetTicks();
    uint32_t pause = 1;
    while (!TryLockFile(Exclusive)) {
        // Looked at only after a failed try, so the lock is tried at least once.
        if (GetTicksElapsed(GetTicks(), start) > waitTime) return false;
        platform::SleepMs(pause);
        // Pauses run 1, 2, 4, 8 and then 10 ms, so a lock soon freed is taken quickly and a long
        // wait does not spin.
        pause = std::min(pause * 2, MaxLockPause);
    }
    // Reached only with the lock held; taking a shared lock sets the flag to false.
    FExclusiveLock = Exclusive;
    return true;
}

bool TQRDInternalDBFile::UnlockFile(bool Exclusive) {
    const bool released = TryUnlockFile(Exclusive);
    // Cleared whatever the release answered; only the result tells a failure.
    if (Exclusive) FExclusiveLock = false;
    return released;
}

// ---- Byte locks on data bytes ----

bool TQRDInternalDBFile::LockByte(int32_t ByteNo) {
    TQRDDiskPageManager& disk = DiskPageManager(ErrLockByte);
    const int32_t pageNo = ChainPageOfByte(ByteNo, ErrLockByte);
    return disk.LockPageByte(pageNo, static_cast<uint16_t>(disk.PageHeaderSize() + PositionInPage(ByteNo)), true);
}

bool TQRDInternalDBFile::UnlockByte(int32_t ByteNo) {
    TQRDDiskPageManager& disk = DiskPageManager(ErrUnlockByte);
    const int32_t pageNo = ChainPageOfByte(ByteNo, ErrUnlockByte);
    // Page, place and exclusive mode must be worked out just as in LockByte, or another lock would
    // be addressed.
    return disk.UnlockPageByte(pageNo, static_cast<uint16_t>(disk.PageHeaderSize() + PositionInPage(ByteNo)), true);
}

bool TQRDInternalDBFile::IsByteLocked(int32_t ByteNo) {
    TQRDDiskPageManager& disk = DiskPageManager(ErrIsByteLocked);
    const int32_t pageNo = ChainPageOfByte(ByteNo, ErrIsByteLocked);
    return disk.IsPageByteLocked(pageNo, static_cast<uint16_t>(disk.PageHeaderSize() + PositionInPage(ByteNo)));
}

bool TQRDInternalDBFile::IsRegionLocked(int32_t Position, int32_t Count) {
    // An empty region is refused, whereas reads and writes treat a count of 0 as nothing to move.
    if (Count <= 0) RaiseQRDError(ErrRegionCount, MsgInvalidItemCount, {Count});
    TQRDDiskPageManager& disk = DiskPageManager(ErrRegionRange);
    CheckRange(Count, Position, ErrRegionRange);
    const int32_t dataSize = disk.PageDataSize();
    int32_t done = 0;
    while (done < Count) {
        const int64_t pos = static_cast<int64_t>(Position) + done;
        const int32_t bytes = std::min(Count - done, dataSize - PositionInPage(pos));
        // Cut at page borders as in DirectReadBuffer; the first locked piece answers for the whole
        // region.
        if (disk.IsFileRegionLocked(FileOffsetOfByte(disk, pos), bytes)) return true;
        done += bytes;
    }
    return false;
}

}  // namespace qrd
