#include "qrd/storage/pages/QRDDatabaseFile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/os/ByteLock.h"
#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDFileRoutines.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

// Texts of the message table.
constexpr int32_t MsgSize = 64640;
constexpr int32_t MsgBlankName = 64641;
constexpr int32_t MsgFlush = 64642;
constexpr int32_t MsgClosed = 64658;
constexpr int32_t MsgOpened = 64659;
constexpr int32_t MsgCreate = 64660;
constexpr int32_t MsgDelete = 64661;
constexpr int32_t MsgRename = 64662;
constexpr int32_t MsgOpen = 64663;
constexpr int32_t MsgClose = 64664;
constexpr int32_t MsgSeek = 64667;
constexpr int32_t MsgRead = 64669;
constexpr int32_t MsgWrite = 64670;
constexpr int32_t MsgTruncate = 64671;
constexpr int32_t MsgBeyondEOF = 64899;
constexpr int32_t MsgNotExists = 65116;

// Header fields that decide whether a header is usable.
constexpr size_t HeaderVersionOffset = 4;
constexpr size_t HeaderPageSizeOffset = 12;
constexpr size_t HeaderExtentPageCountOffset = 16;
constexpr double MinHeaderVersion = 5.0;
constexpr double MaxHeaderVersion = 6.999999;
constexpr uint16_t PageHeaderSize = 21;
constexpr uint16_t MinExtentPageCount = 4;

// Bytes of one chunk carried into the next, so that a signature across two
// chunks is found.
constexpr int64_t SignatureCarry = 3;

// The write fault: the errno value and the writes left until it strikes.
std::atomic<int> FailWriteError{0};
std::atomic<int32_t> FailWriteCountdown{0};

std::atomic<bool> WriteLogSet{false};
std::mutex& WriteLogLock() {
    static std::mutex lock;
    return lock;
}
std::function<void(int64_t, int64_t)>& WriteLog() {
    static std::function<void(int64_t, int64_t)> log;
    return log;
}

// The errno value of the write fault when this write is the one it waits for, else 0.
int TakeWriteFault() {
    int32_t left = FailWriteCountdown.load();
    while (left > 0) {
        if (FailWriteCountdown.compare_exchange_weak(left, left - 1)) return left == 1 ? FailWriteError.load() : 0;
    }
    return 0;
}

void LogWrite(int64_t Offset, int64_t Count) {
    if (!WriteLogSet.load()) return;
    std::lock_guard guard(WriteLogLock());
    if (WriteLog()) WriteLog()(Offset, Count);
}

// The text of an errno value, as messages show it.
std::u16string ErrnoMessage(int error) { return platform::Utf8ToWide(platform::ErrnoText(error)); }

bool SumPasses(int64_t a, int64_t b, int64_t limit) {
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) || sum > limit;
}

// Opens a path exclusively for a moment: fails with EBUSY while any other open
// holds the file. A file we may not read is let through (the caller's own call
// then reports what the system says).
platform::File GuardAgainstOtherOpens(const std::string& path) {
    try {
        return platform::File(path, platform::FileAccess::Read, platform::FileShare::None,
                              platform::FileDisposition::OpenExisting);
    } catch (const platform::EOSError& e) {
        if (e.ErrorCode() == EACCES) return platform::File();
        throw;
    }
}

}  // namespace

TQRDDatabaseFile::TQRDDatabaseFile() = default;

TQRDDatabaseFile::~TQRDDatabaseFile() = default;  // the handle closes itself quietly

void TQRDDatabaseFile::FailNextWrite(int ErrorNumber) { FailWrite(ErrorNumber != 0 ? 1 : 0, ErrorNumber); }

void TQRDDatabaseFile::FailWrite(int32_t N, int ErrorNumber) {
    const bool armed = N > 0 && ErrorNumber != 0;
    FailWriteCountdown.store(0);
    FailWriteError.store(armed ? ErrorNumber : 0);
    FailWriteCountdown.store(armed ? N : 0);
}

void TQRDDatabaseFile::SetWriteLog(std::function<void(int64_t Offset, int64_t Count)> Log) {
    std::lock_guard guard(WriteLogLock());
    WriteLogSet.store(static_cast<bool>(Log));
    WriteLog() = std::move(Log);
}

// ---- Names and states -----------------------------------------------------------

std::string TQRDDatabaseFile::OSPath() const {
    if (!FFileNameUnicode.empty()) return platform::WideToUtf8(FFileNameUnicode);
    return FFileName;
}

std::u16string TQRDDatabaseFile::JoinedNames() const {
    return platform::Utf8ToWide(FFileName) + FFileNameUnicode;
}

void TQRDDatabaseFile::RequireOpened(const char* Operation) const {
    if (!FIsOpened) RaiseQRDError(QRDErrDatabaseFileClosed, MsgClosed, {Operation});
}

void TQRDDatabaseFile::RequireClosed(const char* Operation) const {
    if (FIsOpened) RaiseQRDError(QRDErrDatabaseFileOpened, MsgOpened, {Operation});
}

void TQRDDatabaseFile::ForgetOpen() noexcept {
    FIsOpened = false;
    FHeldRanges.clear();
    FPosition = 0;
    FKnownSize = 0;
}

// ---- Create, open, close, delete, rename ----------------------------------------

void TQRDDatabaseFile::CreateAndOpenFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                         bool Staged) {
    RequireClosed("CreateFile");
    if (FileName.empty() && FileNameUnicode.empty()) RaiseQRDError(QRDErrBlankDatabaseFileName, MsgBlankName);
    FFileName = FileName;
    FFileNameUnicode = FileNameUnicode;
    FAccessMode = amReadWrite;
    FShareMode = smExclusive;
    FCreatingPath.clear();
    FAbandoned = false;
    // Staged, the new file is made beside the one it replaces under a name of its own,
    // and takes the file's name only once it is whole (CloseFile): a creation stopped at
    // any point leaves no file of that name, or the file that was there.
    const std::string path = OSPath();
    const std::string creating = Staged ? path + CreatingSuffix : path;
    try {
        // A file of the name that another open holds is not replaced; unstaged, it is
        // emptied only once the exclusive share check has passed.
        if (Staged && platform::FileExists(path)) GuardAgainstOtherOpens(path).Close();
        FHandle.Open(creating, platform::FileAccess::ReadWrite, platform::FileShare::None,
                     platform::FileDisposition::CreateOrTruncate);
    } catch (const platform::EOSError& e) {
        // The name the file was created by: the ANSI name, or the wide one when that is empty.
        const std::u16string name = FFileName.empty() ? FFileNameUnicode : platform::Utf8ToWide(FFileName);
        RaiseQRDError(QRDErrCannotCreateDatabaseFile, MsgCreate, {name, e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    if (Staged) FCreatingPath = creating;
    FIsOpened = true;
    FPosition = 0;
    FKnownSize = 0;
    FHeldRanges.clear();
}

void TQRDDatabaseFile::OpenFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                                TQRDAccessMode& AccessMode, TQRDShareMode& ShareMode, bool SkipExistsCheck) {
    RequireClosed("OpenFile");
    FCreatingPath.clear();
    FAbandoned = false;
    FFileName = FileName;
    FFileNameUnicode = FileNameUnicode;
    FAccessMode = AccessMode;
    FShareMode = ShareMode;
    if (!SkipExistsCheck && !FileExistsEx(FileName, FileNameUnicode))
        RaiseQRDError(QRDErrDatabaseFileNotExists, MsgNotExists, {JoinedNames()});

    const platform::FileShare share =
        FShareMode == smExclusive ? platform::FileShare::None : platform::FileShare::ReadWrite;
    const auto openAs = [&](TQRDAccessMode mode) {
        FHandle.Open(OSPath(), mode == amReadOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
                     share, platform::FileDisposition::OpenExisting);
    };
    try {
        try {
            openAs(FAccessMode);
        } catch (const platform::EOSError&) {
            if (FAccessMode != amReadWrite) throw;
            openAs(amReadOnly);
            FAccessMode = amReadOnly;
        }
    } catch (const platform::EOSError& e) {
        RaiseQRDError(QRDErrCannotOpenDatabaseFile, MsgOpen,
                      {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    FIsOpened = true;
    FPosition = 0;
    FHeldRanges.clear();
    try {
        FKnownSize = QuerySize();
    } catch (...) {
        FHandle = platform::File();
        ForgetOpen();
        throw;
    }
    AccessMode = FAccessMode;
    ShareMode = FShareMode;
}

void TQRDDatabaseFile::AbandonCreation() noexcept { FAbandoned = !FCreatingPath.empty(); }

void TQRDDatabaseFile::CommitCreation() {
    if (FCreatingPath.empty() || FAbandoned) return;
    try {
        FHandle.Flush();
        platform::ReplaceFileAtomically(FCreatingPath, OSPath());
        platform::SyncFolderOf(OSPath());
    } catch (const platform::EOSError& e) {
        RaiseQRDError(QRDErrCannotRenameDatabaseFile, MsgRename,
                      {platform::Utf8ToWide(FCreatingPath), platform::Utf8ToWide(OSPath()), e.ErrorCode(),
                       ErrnoMessage(e.ErrorCode())});
    }
    FCreatingPath.clear();
}

void TQRDDatabaseFile::CloseFile() {
    RequireOpened("CloseFile");
    try {
        CommitCreation();
    } catch (...) {
        FHandle = platform::File();
        ForgetOpen();
        throw;
    }
    try {
        FHandle.Close();  // the handle is gone even when this fails
    } catch (const platform::EOSError& e) {
        ForgetOpen();
        RaiseQRDError(QRDErrCannotCloseDatabaseFile, MsgClose,
                      {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    ForgetOpen();
}

void TQRDDatabaseFile::DeleteFile() {
    RequireClosed("DeleteFile");
    std::string deleted;
    const auto deleteOnce = [&](const std::string& path, const std::u16string& shownName) {
        if (!deleted.empty() && path == deleted) return;  // both names name one file
        try {
            platform::File guard = GuardAgainstOtherOpens(path);
            platform::DeleteFile(path);
        } catch (const platform::EOSError& e) {
            RaiseQRDError(QRDErrCannotDeleteDatabaseFile, MsgDelete,
                          {shownName, e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
        }
        deleted = path;
    };
    // A creation that never took the file's name deletes only its own file.
    if (!FCreatingPath.empty()) {
        const std::string creating = std::exchange(FCreatingPath, {});
        FAbandoned = false;
        deleteOnce(creating, platform::Utf8ToWide(creating));
        return;
    }
    if (!FFileName.empty()) deleteOnce(FFileName, platform::Utf8ToWide(FFileName));
    if (!FFileNameUnicode.empty()) deleteOnce(platform::WideToUtf8(FFileNameUnicode), FFileNameUnicode);
}

void TQRDDatabaseFile::RenameFile(const std::string& OldFileName, const std::string& NewFileName) {
    try {
        platform::File guard = GuardAgainstOtherOpens(OldFileName);
        platform::RenameFile(OldFileName, NewFileName);
    } catch (const platform::EOSError& e) {
        RaiseQRDError(QRDErrCannotRenameDatabaseFile, MsgRename,
                      {platform::Utf8ToWide(OldFileName), platform::Utf8ToWide(NewFileName), e.ErrorCode(),
                       ErrnoMessage(e.ErrorCode())});
    }
}

// ---- Size and position -----------------------------------------------------------

int64_t TQRDDatabaseFile::QuerySize() {
    try {
        FKnownSize = static_cast<int64_t>(FHandle.Size());
    } catch (const platform::EOSError& e) {
        RaiseQRDError(QRDErrCannotGetDatabaseFileSize, MsgSize,
                      {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    return FKnownSize;
}

int64_t TQRDDatabaseFile::GetSize() {
    RequireOpened("GetSize");
    return QuerySize();
}

int64_t TQRDDatabaseFile::GetPosition() {
    RequireOpened("GetPosition");
    return FPosition;
}

void TQRDDatabaseFile::RaiseSeekError(int32_t ErrorCode, int64_t Target) {
    RaiseQRDError(ErrorCode != 0 ? ErrorCode : QRDErrCannotSeekDatabaseFile, MsgSeek,
                  {Target, JoinedNames(), FPosition, FKnownSize});
}

void TQRDDatabaseFile::CheckSeek(int32_t ErrorCode, int64_t Target) {
    if (Target < 0) RaiseSeekError(ErrorCode, Target);
}

void TQRDDatabaseFile::SetPosition(int64_t Value) {
    RequireOpened("SetPosition");
    CheckSeek(0, Value);
    FPosition = Value;
}

void TQRDDatabaseFile::CountGrowthFailure(int Error) noexcept {
    if (Error == ENOSPC || Error == EFBIG || Error == EDQUOT) ++FGrowthFailures;
}

void TQRDDatabaseFile::SetSize(int64_t Value) {
    RequireOpened("SetSize");
    CheckSeek(0, Value);
    FPosition = Value;
    try {
        FHandle.SetSize(static_cast<uint64_t>(Value));
    } catch (const platform::EOSError& e) {
        CountGrowthFailure(e.ErrorCode());
        RaiseQRDError(QRDErrCannotTruncateDatabaseFile, MsgTruncate,
                      {JoinedNames(), Value, e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
    FKnownSize = Value;
}

// ---- Reading, writing, flushing ----------------------------------------------------

void TQRDDatabaseFile::ReadBuffer(void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode) {
    RequireOpened("ReadBuffer");
    const auto raiseBeyondEOF = [&] {
        RaiseQRDError(QRDErrReadBeyondEOF, MsgBeyondEOF, {Pos, Count, FKnownSize});
    };
    // The kept size answers most reads; the system is asked only when it does not.
    if (SumPasses(Pos, Count, FKnownSize) && SumPasses(Pos, Count, QuerySize())) raiseBeyondEOF();
    CheckSeek(ErrorCode, Pos);
    FPosition = Pos;
    const auto raiseReadError = [&](int error) {
        RaiseQRDError(ErrorCode, MsgRead,
                      {JoinedNames(), Pos, Count, FPosition, FKnownSize, error, ErrnoMessage(error)});
    };
    if (Count < 0) raiseReadError(EINVAL);
    size_t got = 0;
    try {
        got = FHandle.ReadAt(static_cast<uint64_t>(Pos), Buffer, static_cast<size_t>(Count));
    } catch (const platform::EOSError& e) {
        raiseReadError(e.ErrorCode());
    }
    FPosition = Pos + static_cast<int64_t>(got);
    // A short read means the file shrank under us (another process). Past a short read
    // that is not refused the buffer holds zeros, whatever it held before.
    if (static_cast<int64_t>(got) < Count) {
        if (SumPasses(Pos, Count, QuerySize())) raiseBeyondEOF();
        std::memset(static_cast<uint8_t*>(Buffer) + got, 0, static_cast<size_t>(Count) - got);
    }
}

void TQRDDatabaseFile::WriteBuffer(const void* Buffer, int64_t Count, int64_t Pos, int32_t ErrorCode) {
    RequireOpened("WriteBuffer");
    CheckSeek(ErrorCode, Pos);
    FPosition = Pos;
    const auto raiseWriteError = [&](int error) {
        CountGrowthFailure(error);
        RaiseQRDError(ErrorCode, MsgWrite,
                      {JoinedNames(), Pos, Count, FPosition, FKnownSize, error, ErrnoMessage(error)});
    };
    LogWrite(Pos, Count);
    if (const int injected = TakeWriteFault(); injected != 0) raiseWriteError(injected);
    if (Count < 0) raiseWriteError(EINVAL);
    try {
        FHandle.WriteAt(static_cast<uint64_t>(Pos), Buffer, static_cast<size_t>(Count));
    } catch (const platform::EOSError& e) {
        raiseWriteError(e.ErrorCode());
    }
    FPosition = Pos + Count;
    FKnownSize = std::max(FKnownSize, FPosition);
}

void TQRDDatabaseFile::WriteBuffers(const platform::File::Piece* Pieces, int32_t Count, int64_t Pos,
                                    int32_t ErrorCode, int32_t& Written) {
    Written = 0;
    RequireOpened("WriteBuffers");
    int64_t total = 0;
    for (int32_t i = 0; i < Count; ++i) total += static_cast<int64_t>(Pieces[i].Size);
    const bool together = Count > 1 && Pos >= 0 && FailWriteCountdown.load() == 0 && !WriteLogSet.load();
    if (together) {
        try {
            FPosition = Pos;
            FHandle.WriteGatheredAt(static_cast<uint64_t>(Pos), Pieces, static_cast<size_t>(Count));
            FPosition = Pos + total;
            FKnownSize = std::max(FKnownSize, FPosition);
            Written = Count;
            return;
        } catch (const platform::EOSError&) {
            // Written again one by one below, so that the piece that fails is the one reported.
        }
    }
    int64_t at = Pos;
    for (; Written < Count; ++Written) {
        const auto size = static_cast<int64_t>(Pieces[Written].Size);
        WriteBuffer(Pieces[Written].Data, size, at, ErrorCode);
        at += size;
    }
}

void TQRDDatabaseFile::FlushFileBuffers() {
    RequireOpened("FlushFileBuffers");
    try {
        FHandle.Flush();
    } catch (const platform::EOSError& e) {
        RaiseQRDError(QRDErrCannotFlushDatabaseFile, MsgFlush,
                      {JoinedNames(), e.ErrorCode(), ErrnoMessage(e.ErrorCode())});
    }
}

void TQRDDatabaseFile::StartWriteBack(int64_t Pos, int64_t Count) noexcept {
    if (!FIsOpened || Pos < 0 || Count <= 0) return;
    FHandle.StartWriteBack(static_cast<uint64_t>(Pos), static_cast<uint64_t>(Count));
}

// ---- Byte locks ---------------------------------------------------------------------

bool TQRDDatabaseFile::IsLockableRange(int64_t Offset, int64_t Count) {
    int64_t end = 0;
    return Offset >= 0 && Count > 0 && !__builtin_add_overflow(Offset, Count, &end);
}

bool TQRDDatabaseFile::HoldsAnyOf(int64_t Offset, int64_t Count) const {
    return std::any_of(FHeldRanges.begin(), FHeldRanges.end(), [&](const HeldRange& r) {
        return Offset < r.Offset + r.Count && r.Offset < Offset + Count;
    });
}

bool TQRDDatabaseFile::LockByte(int64_t Offset, int32_t Count, bool Exclusive) {
    (void)Exclusive;  // every lock is exclusive
    RequireOpened("LockByte");
    if (FShareMode == smExclusive) return true;
    if (!IsLockableRange(Offset, Count) || HoldsAnyOf(Offset, Count)) return false;
    try {
        // A read-only descriptor cannot take a write lock: there the hold is a
        // probe followed by a read lock, which still keeps every writer out.
        if (!platform::TryLockBytesExclusive(FHandle.Descriptor(), static_cast<uint64_t>(Offset),
                                             static_cast<uint64_t>(Count), FAccessMode == amReadWrite))
            return false;
    } catch (const platform::EOSError&) {
        return false;  // not granted
    }
    FHeldRanges.push_back({Offset, Count});
    return true;
}

bool TQRDDatabaseFile::UnlockByte(int64_t Offset, int32_t Count, bool Exclusive) {
    (void)Exclusive;
    RequireOpened("UnlockByte");
    if (FShareMode == smExclusive) return true;
    const auto held = std::find_if(FHeldRanges.begin(), FHeldRanges.end(),
                                   [&](const HeldRange& r) { return r.Offset == Offset && r.Count == Count; });
    if (held == FHeldRanges.end()) return false;
    FHeldRanges.erase(held);
    try {
        platform::UnlockBytes(FHandle.Descriptor(), static_cast<uint64_t>(Offset), static_cast<uint64_t>(Count));
    } catch (const platform::EOSError&) {
        return false;
    }
    return true;
}

bool TQRDDatabaseFile::ProbeRegion(int64_t Offset, int64_t Count) {
    if (FShareMode == smExclusive) return false;
    if (!IsLockableRange(Offset, Count)) return true;  // no such lock could be granted
    if (HoldsAnyOf(Offset, Count)) return true;
    try {
        // A write probe sees every other holder, readers included.
        return platform::ProbeBytes(FHandle.Descriptor(), static_cast<uint64_t>(Offset),
                                    static_cast<uint64_t>(Count), platform::ByteLockKind::Write);
    } catch (const platform::EOSError&) {
        return true;
    }
}

bool TQRDDatabaseFile::IsByteLocked(int64_t Offset) {
    RequireOpened("IsByteLocked");
    return ProbeRegion(Offset, 1);
}

bool TQRDDatabaseFile::IsRegionLocked(int64_t Offset, int32_t Count) {
    RequireOpened("IsRegionLocked");
    return ProbeRegion(Offset, Count);
}

// ---- Header test and signature search ----------------------------------------------

bool TQRDDatabaseFile::IsDBHeaderValid(int64_t Offset) {
    // The file must extend beyond the header's last byte.
    if (SumPasses(Offset, QRDDBHeaderSize, GetSize() - 1)) return false;
    std::array<uint8_t, QRDDBHeaderSize> header{};
    ReadBuffer(header.data(), QRDDBHeaderSize, Offset, QRDErrReadDBHeader);
    const TQRDSignature signature = QRDDatabaseSignature();
    if (std::memcmp(header.data(), signature.data(), signature.size()) != 0) return false;
    const double version = ReadDoubleLE(header.data() + HeaderVersionOffset);
    if (!(version >= MinHeaderVersion && version <= MaxHeaderVersion)) return false;
    // A header that would leave the maps without room, or divide by zero, is no header.
    return ReadUInt16LE(header.data() + HeaderPageSizeOffset) > PageHeaderSize &&
           ReadUInt16LE(header.data() + HeaderExtentPageCountOffset) >= MinExtentPageCount;
}

bool TQRDDatabaseFile::SignatureAt(const TQRDSignature& sgn, const uint8_t* Bytes, int64_t AbsoluteOffset) {
    if (std::memcmp(Bytes, sgn.data(), sgn.size()) != 0) return false;
    return sgn != QRDDatabaseSignature() || IsDBHeaderValid(AbsoluteOffset);
}

int64_t TQRDDatabaseFile::GetOffsetToSignature(const TQRDSignature& sgn, int64_t StartOffset) {
    if (sgn == QRDDatabaseSignature() && IsDBHeaderValid(StartOffset)) return 0;

    // The chunk is read behind room for the bytes carried from the chunk before.
    TQRDMemoryBlock block(FMemory.Manager(), SignatureCarry + QRDSignatureChunkSize);
    uint8_t* const buffer = block.As<uint8_t>();
    uint8_t* const chunk = buffer + SignatureCarry;
    const int64_t size = GetSize();
    SetPosition(StartOffset);
    int64_t carried = 0;
    while (FPosition < size) {
        const int64_t chunkStart = FPosition;
        const int64_t count = std::min(QRDSignatureChunkSize, size - chunkStart);
        ReadBuffer(chunk, count, chunkStart, QRDErrReadSignatureChunk);
        uint8_t* const window = chunk - carried;
        const int64_t windowSize = carried + count;
        const int64_t windowStart = chunkStart - carried;
        for (int64_t i = 0; i + 4 <= windowSize; ++i) {
            if (window[i] != static_cast<uint8_t>(sgn[0])) continue;
            if (SignatureAt(sgn, window + i, windowStart + i)) return windowStart + i - StartOffset;
        }
        carried = std::min(SignatureCarry, windowSize);
        std::memmove(chunk - carried, window + windowSize - carried, static_cast<size_t>(carried));
        FPosition = chunkStart + count;  // the header tests above moved it
    }
    return -1;
}

}  // namespace qrd
