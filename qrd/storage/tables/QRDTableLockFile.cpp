/*
 * Grants and releases the locks of one table as byte locks in a small file, and keeps beside them
 * the wait levels that let long waiters go first. A request enters at LockTable, which answers
 * from memory where it can and otherwise takes the file lock, turns the waited time into a level
 * and hands over to the try for that lock kind. Except for X, a try rereads FHeader, a working
 * copy of the stored header that holds good only under the file lock. UnlockTable goes the way
 * back and ClearWaitLevel drops a level. CreateFile or OpenFile has to come first, since each
 * position depends on the session count they set.
 */
#include "qrd/storage/tables/QRDTableLockFile.h"

#include <algorithm>
#include <array>
#include <vector>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"

namespace qrd {
namespace {

constexpr int32_t MsgNilPointer = 64980;               // "Nil pointer occured"
constexpr int32_t MsgInvalidMaxSessionCount = 64889;   // "Error - invalid MaxSessionsCount = %d"
constexpr uint32_t HeaderOffset = 3;
// Three lock bytes and the 11 header bytes come first: 3 + 11 = 14. Each session then adds 10
// bytes, one each for IS, S, U and the wait level plus a 6-byte record. SessionCountOfSize and
// FileSizeOfSessionCount carry the same 14 and 10 as plain numbers, so they have to change
// together with this layout.
constexpr uint32_t FirstSessionArea = 14;
constexpr int32_t URecordSize = 6;

// Puts the value together byte by byte, lowest first, so the stored form depends neither on the
// machine's byte order nor on alignment: 01 02 00 00 gives 1 + 2 * 256 = 513.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::atomic<int64_t> FileLockTakeCount{0};

// Holds the file lock of the lock file while it lives, when it could be had.
class TFileLockScope {
public:
    explicit TFileLockScope(TQRDInternalDBFile& File) : FFile(File), FLocked(Take(File)) {}
    // Unlocks only what Take really got. An exception leaving a destructor would end the program,
    // above all while another one unwinds the stack, so a failed unlock is swallowed.
    ~TFileLockScope() {
        if (FLocked) {
            try {
                FFile.UnlockFile(true);
            } catch (...) {
            }
        }
    }
    TFileLockScope(const TFileLockScope&) = delete;
    TFileLockScope& operator=(const TFileLockScope&) = delete;
    bool Locked() const { return FLocked; }

private:
    static bool Take(TQRDInternalDBFile& File) {
        // Counted before the lock is asked for, so an attempt that fails counts too. Nothing else
        // is ordered by this number, hence the relaxed add.
        FileLockTakeCount.fetch_add(1, std::memory_order_relaxed);
        return File.LockFile(true);
    }
    TQRDInternalDBFile& FFile;
    bool FLocked;
};


// The U areas of a file with MaxSessionCount slots and no U waits: every wait level
// 0, every record none (all bytes 0xFF). They are written each time a table's first
// session comes or its last goes, so each thread makes them once per slot count.
const std::vector<uint8_t>& ClearedUAreas(uint32_t MaxSessionCount) {
    // The reference handed out stays good until the same thread asks for another slot count, so
    // callers use it at once and don't store it.
    thread_local std::vector<uint8_t> bytes;
    const size_t size = static_cast<size_t>(MaxSessionCount) * (1 + URecordSize);
    if (bytes.size() != size) {
        // With 4 slots this makes 4 * 7 = 28 bytes: the first 4 become 0 for the levels, the other
        // 24 stay 0xFF for the records.
        bytes.assign(size, 0xFF);
        std::fill(bytes.begin(), bytes.begin() + MaxSessionCount, uint8_t{0});
    }
    return bytes;
}

}  // namespace

// Goes field by field through fixed offsets, not by copying the struct: the struct is usually
// padded to 12 bytes while the stored header has 11. Bytes must point to at least Size bytes; the
// same holds for Write.
TQRDTableLockFileHeader TQRDTableLockFileHeader::Read(const uint8_t* Bytes) {
    TQRDTableLockFileHeader h;
    h.MinSessionID = GetU32(Bytes + QRDTableLockFileHeaderMinSessionOffset);
    h.MaxSessionID = GetU32(Bytes + QRDTableLockFileHeaderMaxSessionOffset);
    h.IRWMaxWaitLevel = Bytes[QRDTableLockFileHeaderIRWLevelOffset];
    h.RWMaxWaitLevel = Bytes[QRDTableLockFileHeaderRWLevelOffset];
    h.SMaxWaitLevel = Bytes[QRDTableLockFileHeaderSLevelOffset];
    return h;
}

void TQRDTableLockFileHeader::Write(uint8_t* Bytes) const {
    PutU32(Bytes + QRDTableLockFileHeaderMinSessionOffset, MinSessionID);
    PutU32(Bytes + QRDTableLockFileHeaderMaxSessionOffset, MaxSessionID);
    Bytes[QRDTableLockFileHeaderIRWLevelOffset] = IRWMaxWaitLevel;
    Bytes[QRDTableLockFileHeaderRWLevelOffset] = RWMaxWaitLevel;
    Bytes[QRDTableLockFileHeaderSLevelOffset] = SMaxWaitLevel;
}

// ---- Life -----------------------------------------------------------------------

TQRDTableLockFile::TQRDTableLockFile(TQRDPageManager* PageManager, TQRDCache* Cache, int32_t TableID,
                                     uint32_t MaxWaitTime, TQRDActiveSessionFile* ActiveSessions)
    : LPageManager(PageManager), FMaxWaitTime(MaxWaitTime), LActiveSessions(ActiveSessions) {
    FHandle = std::make_unique<TQRDInternalDBFile>(PageManager, QRDPageTypeTableLock, TableID, Cache == nullptr,
                                                   false, Cache);
}

TQRDTableLockFile::~TQRDTableLockFile() = default;

int64_t TQRDTableLockFile::FileLockTakes() { return FileLockTakeCount.load(); }

int32_t TQRDTableLockFile::StartPageNo() const {
    if (!FHandle) RaiseQRDError(10483, MsgNilPointer);
    return FHandle->StartPageNo();
}

int32_t TQRDTableLockFile::CreateFile(int32_t SessionID, uint32_t State) {
    auto* disk = dynamic_cast<TQRDDiskPageManager*>(LPageManager);
    // The slot count comes from the database header, reached here through a disk page manager. Any
    // other page manager leaves n at 0 and ends in the error below.
    const uint32_t n = disk != nullptr ? disk->DBHeader().MaxSessionCount : 0;
    if (n == 0) RaiseQRDError(11889, MsgInvalidMaxSessionCount, {n});
    FMaxSessionCount = n;
    FLastSessionNo = n - 1;
    MakeOwnISFlags();
    // For 100 sessions this is 14 + 10 * 100 = 1014 bytes.
    const uint32_t size = FileSizeOfSessionCount(n);
    FHandle->CreateFile(size, SessionID, dbstNone, State);
    if (TQRDMemoryStream* stream = FHandle->DataStream()) {
        stream->SetSize(size);
        // A header of zero bytes reads as the session range 0 to 0 with all levels 0, not as the
        // empty range, which is marked by QRDNoSessionID.
        std::fill(stream->Buffer(), stream->Buffer() + size, uint8_t{0});
        FHandle->WriteFile(SessionID, dbstTableLockFile, State);
    }
    return FHandle->StartPageNo();
}

void TQRDTableLockFile::OpenFile(int32_t aStartPageNo) {
    FHandle->OpenFile(aStartPageNo);
    {
        // The chain's headers never change after creation: they are read even when
        // another process sits on the file lock past the wait.
        TFileLockScope lock(*FHandle);
        FHandle->ReadFile(-1, dbstNone, 0);
    }
    // The division rounds down: 1014 bytes give 100 slots, but so do 1019. The count alone
    // therefore doesn't prove the size, which is why the exact size is compared below.
    const uint32_t n = SessionCountOfSize(FHandle->Size());
    if (n == 0) RaiseQRDError(11890, MsgInvalidMaxSessionCount, {n});
    // The file is made for the database's session count and never resized: any other
    // size is damage, and the areas it would place are never written.
    if (auto* disk = dynamic_cast<TQRDDiskPageManager*>(LPageManager)) {
        const uint32_t sessions = disk->DBHeader().MaxSessionCount;
        if (FHandle->Size() != FileSizeOfSessionCount(sessions))
            RaiseQRDErrorText(11890,
                              u"Error - the lock file of table %d is damaged: it holds %d bytes where the database's "
                              u"%d sessions need %d",
                              {FHandle->ObjectID(), int64_t{FHandle->Size()}, int64_t{sessions},
                               int64_t{FileSizeOfSessionCount(sessions)}});
    }
    FMaxSessionCount = n;
    FLastSessionNo = n - 1;
    MakeOwnISFlags();
}

void TQRDTableLockFile::DeleteFile(int32_t aStartPageNo, int32_t SessionID, uint32_t State) {
    FHandle->OpenFile(aStartPageNo);
    FHandle->ReadFile(SessionID, dbstTableLockFile, State);
    FHandle->DeleteFile(SessionID, dbstTableLockFile, State);
}

// ---- Layout and stored areas ----------------------------------------------------

uint32_t TQRDTableLockFile::LockPosition(TQRDTableLockArea Area, int32_t SessionID) const {
    // With 100 slots, session 7 has its IS byte at 21, S at 121, U at 221, its wait level at 321
    // and its record at 14 + 400 + 42 = 456. SessionID isn't checked here and must be below the
    // slot count: id 100 would give IS position 114, which is the S byte of session 0.
    const uint32_t n = FMaxSessionCount;
    const auto i = static_cast<uint32_t>(SessionID);
    switch (Area) {
        case TQRDTableLockArea::X: return 0;
        case TQRDTableLockArea::IRW: return 1;
        case TQRDTableLockArea::RW: return 2;
        case TQRDTableLockArea::Header: return HeaderOffset;
        case TQRDTableLockArea::IS: return FirstSessionArea + i;
        case TQRDTableLockArea::S: return FirstSessionArea + n + i;
        case TQRDTableLockArea::U: return FirstSessionArea + 2 * n + i;
        case TQRDTableLockArea::UWaitLevel: return FirstSessionArea + 3 * n + i;
        case TQRDTableLockArea::URecord: return FirstSessionArea + 4 * n + URecordSize * i;
    }
    return 0;
}

bool TQRDTableLockFile::ReadOnly() const { return LPageManager->ReadOnly(); }

// Refreshes FHeader as well as returning it; the tests and tries work on that member. Call it
// under the file lock before changing a field, because WriteHeader stores all fields together.
TQRDTableLockFileHeader TQRDTableLockFile::ReadHeader() {
    if (ReadOnly()) {
        auto* disk = dynamic_cast<TQRDDiskPageManager*>(LPageManager);
        const uint32_t count = disk != nullptr ? disk->DBHeader().MaxSessionCount : FMaxSessionCount;
        // A read-only database can't record who has the table open, so every slot counts as in
        // range, from 0 to count - 1, and scans look at all of them. Levels of 0 hold nobody back.
        FHeader = TQRDTableLockFileHeader{};
        FHeader.MaxSessionID = count - 1;
        return FHeader;
    }
    std::array<uint8_t, TQRDTableLockFileHeader::Size> bytes{};
    FHandle->DirectReadBuffer(bytes.data(), TQRDTableLockFileHeader::Size, static_cast<int32_t>(FHeaderOffset), true);
    FHeader = TQRDTableLockFileHeader::Read(bytes.data());
    return FHeader;
}

void TQRDTableLockFile::WriteHeader() {
    if (ReadOnly()) return;
    std::array<uint8_t, TQRDTableLockFileHeader::Size> bytes{};
    FHeader.Write(bytes.data());
    FHandle->DirectWriteBuffer(bytes.data(), TQRDTableLockFileHeader::Size, static_cast<int32_t>(FHeaderOffset), true);
}

void TQRDTableLockFile::InitUAreas() {
    if (ReadOnly()) return;
    const std::vector<uint8_t>& bytes = ClearedUAreas(FMaxSessionCount);
    // The records follow directly after the wait levels, so one write of 7 bytes per slot,
    // starting at the first level, covers both areas.
    FHandle->DirectWriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()),
                               static_cast<int32_t>(LockPosition(TQRDTableLockArea::UWaitLevel, 0)), true);
}

uint8_t TQRDTableLockFile::ReadUWaitLevel(int32_t SessionID) {
    uint8_t level = 0;
    FHandle->DirectReadBuffer(&level, 1, static_cast<int32_t>(LockPosition(TQRDTableLockArea::UWaitLevel, SessionID)),
                              true);
    return level;
}

TQRDRecordID TQRDTableLockFile::ReadURecord(int32_t SessionID) {
    uint8_t bytes[URecordSize];
    FHandle->DirectReadBuffer(bytes, URecordSize,
                              static_cast<int32_t>(LockPosition(TQRDTableLockArea::URecord, SessionID)), true);
    return ReadQRDRecordID(bytes);
}

void TQRDTableLockFile::WriteUWaitLevel(int32_t SessionID, uint8_t Level) {
    if (ReadOnly()) return;
    FHandle->DirectWriteBuffer(&Level, 1, static_cast<int32_t>(LockPosition(TQRDTableLockArea::UWaitLevel, SessionID)),
                               true);
}

void TQRDTableLockFile::WriteURecord(int32_t SessionID, const TQRDRecordID& Record) {
    if (ReadOnly()) return;
    uint8_t bytes[URecordSize];
    WriteQRDRecordID(bytes, Record);
    FHandle->DirectWriteBuffer(bytes, URecordSize,
                               static_cast<int32_t>(LockPosition(TQRDTableLockArea::URecord, SessionID)), true);
}

// Both ends belong to the range. QRDNoSessionID at either end means that no session is registered.
bool TQRDTableLockFile::InSessionRange(uint32_t SessionID) const {
    return FHeader.MinSessionID != QRDNoSessionID && FHeader.MaxSessionID != QRDNoSessionID &&
           SessionID >= FHeader.MinSessionID && SessionID <= FHeader.MaxSessionID;
}

// The stored maximum is cut to the last slot of the file, so that a scan can't run past its area.
// It also makes the scans end: with a maximum of 0xFFFFFFFF, a 32-bit counter would satisfy the
// loop condition for ever.
uint32_t TQRDTableLockFile::RangeEnd() const { return std::min(FHeader.MaxSessionID, FLastSessionNo); }

// ---- The blocking test ----------------------------------------------------------

bool TQRDTableLockFile::BlockedByHeaderLevel(const TQRDSessionLockInfo& Info, uint8_t Level) const {
    // Waiters for RW come before requests of every kind, but only with a strictly higher level:
    // with RWMaxWaitLevel 2 a request at level 1 is refused and one at level 2 passes, so equals
    // compete.
    if (Level < FHeader.RWMaxWaitLevel) return true;
    // A session that holds IRW or S already needn't stand back for IRW or S waiters. If it held
    // IRW and did so, it would wait for sessions that are themselves waiting for its IRW byte.
    const bool holdsIRWOrS = Info.NumLocksIRW > 0 || Info.NumLocksS > 0;
    if (Info.WaitLockType == ltRW)
        return !(holdsIRWOrS || (Level >= FHeader.IRWMaxWaitLevel && Level >= FHeader.SMaxWaitLevel));
    if (Info.WaitLockType == ltIRW) return !(holdsIRWOrS || Level >= FHeader.IRWMaxWaitLevel);
    return false;
}

bool TQRDTableLockFile::OtherOpenHoldsIS() {
    if (FHeader.MinSessionID == QRDNoSessionID) return false;
    for (uint32_t i = FHeader.MinSessionID; i <= RangeEnd(); ++i) {
        // The flags tell this object's own sessions apart, so that only a byte held through
        // another open counts as a sign of foreign waiters.
        if (HoldsOwnIS(static_cast<int32_t>(i))) continue;
        if (ByteLocked(LockPosition(TQRDTableLockArea::IS, static_cast<int32_t>(i)))) return true;
    }
    return false;
}

bool TQRDTableLockFile::BlockedByUWaiter(const TQRDSessionLockInfo& Info, uint8_t Level) {
    if (Info.WaitLockType != ltU || FHeader.MinSessionID == QRDNoSessionID) return false;
    const TQRDRecordID none{-1, 0xFFFF};
    bool blocked = false;
    // The scan goes on after a blocker is found, so that one pass clears every stale entry in the
    // range.
    for (uint32_t i = FHeader.MinSessionID; i <= RangeEnd(); ++i) {
        const auto session = static_cast<int32_t>(i);
        if (session == Info.SessionID) continue;
        const uint8_t level = ReadUWaitLevel(session);
        const TQRDRecordID record = ReadURecord(session);
        if (level == 0 && record == none) continue;
        // Without an active session file there is no telling whether a slot's owner still lives,
        // and its entry counts as it stands.
        if (LActiveSessions != nullptr && !LActiveSessions->IsSessionSlotHeld(session)) {
            // Left by a session that is gone.
            WriteUWaitLevel(session, 0);
            WriteURecord(session, none);
            continue;
        }
        // An equal level doesn't block, and neither does a waiter for another record.
        if (level > Level && record == Info.LockedRecordID) blocked = true;
    }
    return blocked;
}

// Needs FHeader freshly read under the file lock, as it may write it back. Say a process ended and
// left RWMaxWaitLevel at 3: a request at level 0 is first refused by the header, no other open
// holds an IS byte, so the levels go to 0 and only the U waiters are left to decide.
bool TQRDTableLockFile::IsBlocked(const TQRDSessionLockInfo& Info, uint8_t Level) {
    if (BlockedByHeaderLevel(Info, Level)) {
        // Every waiter for S, IRW, RW or U holds its IS byte: with none held by
        // another open, the levels were left by a process that ended or by waiters
        // of this process, whose order is kept in memory.
        if (OtherOpenHoldsIS()) return true;
        if (FHeader.IRWMaxWaitLevel == 0 && FHeader.RWMaxWaitLevel == 0 && FHeader.SMaxWaitLevel == 0) return true;
        FHeader.IRWMaxWaitLevel = 0;
        FHeader.RWMaxWaitLevel = 0;
        FHeader.SMaxWaitLevel = 0;
        WriteHeader();
        if (BlockedByHeaderLevel(Info, Level)) return true;
    }
    return BlockedByUWaiter(Info, Level);
}

// ---- The tries ------------------------------------------------------------------

void TQRDTableLockFile::UpdateWaitLevel(uint8_t TQRDTableLockFileHeader::*Field, bool Taken, uint8_t Level) {
    // A success resets the level to 0, even if others still wait; they raise it again at their
    // next failed try. A failure only raises it: a stored 1 becomes 3 after a failure at level 3,
    // and a later failure at level 2 leaves it there without a write.
    uint8_t& value = FHeader.*Field;
    const uint8_t next = Taken ? 0 : std::max(value, Level);
    if (next == value) return;
    value = next;
    WriteHeader();
}

bool TQRDTableLockFile::TryLockIS(const TQRDSessionLockInfo& Info) {
    // X is the only lock that refuses IS, and wait levels play no part. Probing X and then locking
    // the IS byte are two steps, which the file lock held by LockTable keeps together against
    // other processes.
    if (ByteLocked(LockPosition(TQRDTableLockArea::X))) return false;
    if (!LockDataByte(LockPosition(TQRDTableLockArea::IS, Info.SessionID))) return false;
    SetOwnIS(Info.SessionID, true);
    ReadHeader();
    const auto session = static_cast<uint32_t>(Info.SessionID);
    if (InSessionRange(session)) return true;
    if (FHeader.MinSessionID == QRDNoSessionID || FHeader.MaxSessionID < FHeader.MinSessionID) {
        // This is the first session in the range, so levels and U entries left from earlier use
        // are wiped before anyone tests against them.
        FHeader = TQRDTableLockFileHeader{session, session, 0, 0, 0};
        InitUAreas();
    } else {
        // The range only has to enclose the sessions that have the table open, gaps included: 3 to
        // 5 becomes 3 to 9 when session 9 comes. The scans for S and U holders rely on it.
        FHeader.MinSessionID = std::min(FHeader.MinSessionID, session);
        FHeader.MaxSessionID = std::max(FHeader.MaxSessionID, session);
    }
    WriteHeader();
    return true;
}

bool TQRDTableLockFile::TryLockS(const TQRDSessionLockInfo& Info, uint8_t Level) {
    ReadHeader();
    bool taken = false;
    // Readers don't disturb each other, since each session locks its own S byte. A held RW byte
    // refuses them, a held IRW byte doesn't.
    if (!IsBlocked(Info, Level) && !ByteLocked(LockPosition(TQRDTableLockArea::RW)))
        taken = LockDataByte(LockPosition(TQRDTableLockArea::S, Info.SessionID));
    if (taken && FKeptReadLocks) FKeptReadLocks->Taken(Info.SessionID);
    UpdateWaitLevel(&TQRDTableLockFileHeader::SMaxWaitLevel, taken, Level);
    return taken;
}

bool TQRDTableLockFile::TryLockIRW(const TQRDSessionLockInfo& Info, uint8_t Level) {
    ReadHeader();
    bool taken = false;
    // S bytes aren't looked at: a session may announce its writing while others still read. They
    // matter only when it goes on to RW.
    if (!IsBlocked(Info, Level) && !ByteLocked(LockPosition(TQRDTableLockArea::RW))) {
        if (Info.NumLocksIRW > 0)
            taken = true;  // the session holds the IRW byte already
        else if (!ByteLocked(LockPosition(TQRDTableLockArea::IRW)))
            taken = LockDataByte(LockPosition(TQRDTableLockArea::IRW));
    }
    UpdateWaitLevel(&TQRDTableLockFileHeader::IRWMaxWaitLevel, taken, Level);
    return taken;
}

bool TQRDTableLockFile::TryLockRW(const TQRDSessionLockInfo& Info, uint8_t Level) {
    ReadHeader();
    bool taken = false;
    // The lambda lets each refusal return early and still reach UpdateWaitLevel below, which has
    // to record the level of a failed try.
    [&] {
        if (IsBlocked(Info, Level) || ByteLocked(LockPosition(TQRDTableLockArea::RW))) return;
        if (Info.NumLocksIRW == 0 && ByteLocked(LockPosition(TQRDTableLockArea::IRW))) return;
        const auto session = static_cast<uint32_t>(Info.SessionID);
        // With a single session in the range there is no other reader to look for, and the scan is
        // spared. If that one isn't the asking session, or the range is empty, RW is refused.
        if (FHeader.MinSessionID == FHeader.MaxSessionID) {
            if (FHeader.MinSessionID != session) return;
        } else {
            for (uint32_t i = FHeader.MinSessionID; i <= RangeEnd(); ++i) {
                // The session's own read lock is no obstacle to its own write lock; any other S
                // byte held in the range is.
                if (i == session && Info.NumLocksS > 0) continue;
                if (ByteLocked(LockPosition(TQRDTableLockArea::S, static_cast<int32_t>(i)))) return;
            }
        }
        taken = LockDataByte(LockPosition(TQRDTableLockArea::RW));
    }();
    UpdateWaitLevel(&TQRDTableLockFileHeader::RWMaxWaitLevel, taken, Level);
    return taken;
}

bool TQRDTableLockFile::TryLockX(const TQRDSessionLockInfo& Info) {
    const uint32_t is = LockPosition(TQRDTableLockArea::IS, 0);
    const auto session = static_cast<uint32_t>(Info.SessionID);
    // Every session with the table open holds an IS byte, so X needs all the others free. The
    // session's own byte splits the area into two probes: with 100 slots and session 7 they cover
    // positions 14 to 20 and 22 to 113. For the first and last slot the empty side is left out.
    if (Info.NumLocksIS > 0) {
        if (session > 0 && FHandle->IsRegionLocked(static_cast<int32_t>(is), static_cast<int32_t>(session))) return false;
        const uint32_t after = session + 1;
        if (after < FMaxSessionCount &&
            FHandle->IsRegionLocked(static_cast<int32_t>(is + after), static_cast<int32_t>(FMaxSessionCount - after)))
            return false;
    } else if (FHandle->IsRegionLocked(static_cast<int32_t>(is), static_cast<int32_t>(FMaxSessionCount))) {
        return false;
    }
    if (!LockDataByte(LockPosition(TQRDTableLockArea::X))) return false;
    // With X taken nobody else has the table open, so the range is emptied and the U entries are
    // cleared. The next TryLockIS finds no range and starts a new one.
    FHeader = TQRDTableLockFileHeader{QRDNoSessionID, QRDNoSessionID, 0, 0, 0};
    WriteHeader();
    InitUAreas();
    return true;
}

bool TQRDTableLockFile::TryLockU(const TQRDSessionLockInfo& Info, uint8_t Level) {
    ReadHeader();
    bool taken = false;
    [&] {
        if (IsBlocked(Info, Level)) return;
        if (FHeader.MinSessionID != QRDNoSessionID)
            for (uint32_t i = FHeader.MinSessionID; i <= RangeEnd(); ++i) {
                const auto other = static_cast<int32_t>(i);
                if (other == Info.SessionID) continue;
                // A record counts only while its slot's U byte is locked, because UnlockTable
                // frees the byte and leaves the record standing. So the byte is asked first, and
                // the record is read only when needed.
                if (ByteLocked(LockPosition(TQRDTableLockArea::U, other)) &&
                    ReadURecord(other) == Info.LockedRecordID)
                    return;
            }
        taken = LockDataByte(LockPosition(TQRDTableLockArea::U, Info.SessionID));
    }();
    if (taken) {
        // The byte is locked before its record is stored. Other opens don't see the state in
        // between, as they read records under the same file lock.
        WriteURecord(Info.SessionID, Info.LockedRecordID);
        WriteUWaitLevel(Info.SessionID, 0);
    } else if (ReadUWaitLevel(Info.SessionID) < Level) {
        WriteUWaitLevel(Info.SessionID, Level);
    }
    return taken;
}

// ---- The lock manager's three callbacks -----------------------------------------

bool TQRDTableLockFile::LockTable(PQRDSessionLockInfo PSessionLockInfo) {
    const TQRDSessionLockInfo& Info = *PSessionLockInfo;
    // These two answers need neither the file lock nor the header: a kept S byte is still locked
    // in the file, and a record lock can rest in memory under the session's writer lock.
    if (Info.WaitLockType == ltS && TakeBackReadLock(Info.SessionID)) return true;
    if (Info.WaitLockType == ltU && TakeRecordLockInMemory(Info)) return true;
    // A read lock this open keeps would refuse its own writer.
    if (Info.WaitLockType == ltRW) TQRDReadLockSweeper::Instance().ReleaseAllKept(LPageManager);
    TFileLockScope lock(*FHandle);
    if (!lock.Locked()) return false;
    const uint8_t level = GetWaitLevel(Info.WaitTime, FMaxWaitTime);
    try {
        switch (Info.WaitLockType) {
            case ltIS: return TryLockIS(Info);
            case ltS: return TryLockS(Info, level);
            case ltIRW: return TryLockIRW(Info, level);
            case ltRW: return TryLockRW(Info, level);
            case ltU: return TryLockU(Info, level);
            case ltX: return TryLockX(Info);
        }
    } catch (...) {
        // The file lock is still held here, since its scope lies outside the try block, so the
        // byte goes back before another process can look.
        ReleaseAttemptByte(Info);
        throw;
    }
    return false;
}

// An attempt takes its byte before it writes the header or the record areas; when
// such a write fails the byte goes back, or the table would stay locked for every
// session until this open ends. The lock manager asks the file only for a type the
// session does not hold yet, so the byte is this attempt's own.
void TQRDTableLockFile::ReleaseAttemptByte(const TQRDSessionLockInfo& Info) noexcept {
    // The exception that led here is about to be thrown on, so a failure while cleaning up must
    // not replace it.
    try {
        uint32_t position = 0;
        switch (Info.WaitLockType) {
            case ltIS: {
                position = LockPosition(TQRDTableLockArea::IS, Info.SessionID);
                if (FKeptReadLocks) FKeptReadLocks->Renew();
                SetOwnIS(Info.SessionID, false);
                if (FKeptReadLocks) FKeptReadLocks->Touch();
                break;
            }
            case ltS:
                position = LockPosition(TQRDTableLockArea::S, Info.SessionID);
                // TryLockS reports the byte as taken before it updates the wait level. If that
                // update fails, the report has to be withdrawn, or the byte would still count as
                // held after the unlock below.
                if (FKeptReadLocks) FKeptReadLocks->Forget(Info.SessionID);
                break;
            case ltIRW: position = LockPosition(TQRDTableLockArea::IRW); break;
            case ltRW: position = LockPosition(TQRDTableLockArea::RW); break;
            case ltU: position = LockPosition(TQRDTableLockArea::U, Info.SessionID); break;
            case ltX: position = LockPosition(TQRDTableLockArea::X); break;
        }
        FHandle->UnlockByte(static_cast<int32_t>(position));
    } catch (...) {
    }
}

bool TQRDTableLockFile::TakeRecordLockInMemory(const TQRDSessionLockInfo& Info) {
    // Only a session that holds IRW or RW qualifies: that lock is what keeps other opens from
    // reading the table while the record lock is known to this process alone.
    if (!TQRDStatementRowLocks::Active() || (Info.NumLocksIRW == 0 && !Info.LockRW)) return false;
    if (Info.SessionID < 0 || static_cast<size_t>(Info.SessionID) >= FMemoryRecordLocks.size()) return false;
    TMemoryRecordLock& memory = FMemoryRecordLocks[static_cast<size_t>(Info.SessionID)];
    if (memory.OthersU == TOthersU::NotLooked) {
        // One probe of the whole U area: the kernel reports other opens' bytes only.
        const bool held = FHandle->IsRegionLocked(static_cast<int32_t>(LockPosition(TQRDTableLockArea::U, 0)),
                                                  static_cast<int32_t>(FMaxSessionCount));
        // The look is made once per writer lock and its answer kept until EndWriterLock. After
        // SomeHeld, further record locks under the same writer lock go through the file.
        memory.OthersU = held ? TOthersU::SomeHeld : TOthersU::NoneHeld;
    }
    if (memory.OthersU != TOthersU::NoneHeld) return false;
    memory.Held = true;
    memory.Record = Info.LockedRecordID;
    return true;
}

// Has to run before the writer's byte is unlocked. In the other order another open could get in
// and find neither the writer lock nor the record lock.
void TQRDTableLockFile::EndWriterLock(const TQRDSessionLockInfo& Info) {
    if (Info.SessionID < 0 || static_cast<size_t>(Info.SessionID) >= FMemoryRecordLocks.size()) return;
    TMemoryRecordLock& memory = FMemoryRecordLocks[static_cast<size_t>(Info.SessionID)];
    // The answer is good for one writer lock only; other opens may take U bytes before the next
    // one, so that one has to look again.
    memory.OthersU = TOthersU::NotLooked;
    if (!memory.Held) return;
    // From here on the lock no longer counts as kept in memory, so the later release of U goes to
    // the byte in the file.
    memory.Held = false;
    try {
        if (!LockDataByte(LockPosition(TQRDTableLockArea::U, Info.SessionID))) return;
        WriteURecord(Info.SessionID, memory.Record);
        WriteUWaitLevel(Info.SessionID, 0);
    } catch (...) {
        // The writer lock goes all the same; the record lock stays counted in memory.
    }
}

void TQRDTableLockFile::MakeOwnISFlags() {
    // The slots are remade only when the count changes; opening again with the same count keeps
    // what they hold.
    if (FMemoryRecordLocks.size() != FMaxSessionCount) FMemoryRecordLocks.assign(FMaxSessionCount, {});
    std::lock_guard guard(FOwnLock);
    // Made once, before any IS is taken: the flags are read without the lock.
    if (FOwnISFlags || !FOwnIS.empty()) return;
    FOwnISFlags = std::make_unique<std::atomic<bool>[]>(FMaxSessionCount);
    FOwnISSlots = FMaxSessionCount;
}

void TQRDTableLockFile::SetOwnIS(int32_t SessionID, bool Held) {
    if (SessionID >= 0 && static_cast<uint32_t>(SessionID) < FOwnISSlots) {
        FOwnISFlags[SessionID].store(Held);
        return;
    }
    std::lock_guard guard(FOwnLock);
    if (Held)
        FOwnIS.insert(SessionID);
    else
        FOwnIS.erase(SessionID);
}

bool TQRDTableLockFile::HoldsOwnIS(int32_t SessionID) {
    // Has to choose between flag and set by the same test as SetOwnIS: with 100 slots, id 99 is a
    // flag and id 100 goes to the set. Otherwise a held IS would be looked up in the wrong place.
    if (SessionID >= 0 && static_cast<uint32_t>(SessionID) < FOwnISSlots) return FOwnISFlags[SessionID].load();
    std::lock_guard guard(FOwnLock);
    return FOwnIS.count(SessionID) != 0;
}

bool TQRDTableLockFile::ReleaseSByte(int32_t SessionID) {
    return FHandle->UnlockByte(static_cast<int32_t>(LockPosition(TQRDTableLockArea::S, SessionID)));
}

bool TQRDTableLockFile::TakeBackReadLock(int32_t SessionID) {
    return FKeptReadLocks && FKeptReadLocks->TakeBack(SessionID);
}

bool TQRDTableLockFile::KeepReadLock(int32_t SessionID) {
    // A session without its IS no longer has the table open and may not keep its byte; the false
    // answer makes UnlockTable release S in the file.
    return FKeptReadLocks && HoldsOwnIS(SessionID) && FKeptReadLocks->Keep(SessionID);
}

bool TQRDTableLockFile::ReadLockHeldSince(int32_t SessionID, uint64_t Mark) {
    return FKeptReadLocks && HoldsOwnIS(SessionID) && FKeptReadLocks->HeldSince(SessionID, Mark);
}

void TQRDTableLockFile::KeepReadLocks(bool Swept) {
    // Made once: a second call changes nothing, not even with another value for Swept.
    if (!FKeptReadLocks)
        FKeptReadLocks = std::make_unique<TQRDKeptReadLocks>(
            [this](int32_t SessionID) { ReleaseSByte(SessionID); }, LPageManager, Swept);
}

bool TQRDTableLockFile::UnlockTable(PQRDSessionLockInfo PSessionLockInfo) {
    const TQRDSessionLockInfo& Info = *PSessionLockInfo;
    if (Info.WaitLockType == ltU && Info.SessionID >= 0 &&
        static_cast<size_t>(Info.SessionID) < FMemoryRecordLocks.size()) {
        TMemoryRecordLock& memory = FMemoryRecordLocks[static_cast<size_t>(Info.SessionID)];
        // This lock never reached the file, so dropping the mark is the whole release.
        if (memory.Held) {
            memory.Held = false;
            return true;
        }
    }
    if (FKeptReadLocks) {
        // A session that has the table open keeps its S byte for its next read; one
        // that closes it gives its kept byte back first.
        if (Info.WaitLockType == ltS && KeepReadLock(Info.SessionID)) return true;
        if (Info.WaitLockType == ltS) FKeptReadLocks->Forget(Info.SessionID);
        if (Info.WaitLockType == ltIS) {
            // Without its IS a session may fall out of the header's range, which a
            // writer's test of the S bytes relies on: no S byte counts as held since
            // before this release.
            FKeptReadLocks->ReleaseSession(Info.SessionID);
            FKeptReadLocks->Renew();
        }
    }
    TFileLockScope lock(*FHandle);
    // The writer lock ends with the last of IRW and RW to go. If a session holds both and RW goes
    // first, NumLocksIRW is still above 0 and nothing happens; when IRW follows with LockRW false,
    // the record lock is moved to the file.
    if ((Info.WaitLockType == ltIRW && !Info.LockRW) || (Info.WaitLockType == ltRW && Info.NumLocksIRW == 0))
        EndWriterLock(Info);
    switch (Info.WaitLockType) {
        case ltIS: {
            const bool released = FHandle->UnlockByte(static_cast<int32_t>(LockPosition(TQRDTableLockArea::IS, Info.SessionID)));
            SetOwnIS(Info.SessionID, false);
            // Comes after the flag is cleared: an answer of ReadLockHeldSince may be reused while
            // the stamp stands still, so the stamp has to move once HoldsOwnIS says no.
            if (FKeptReadLocks) FKeptReadLocks->Touch();
            if (lock.Locked()) {
                ReadHeader();
                // A range such as 5 to 5 held only the session that is leaving, so it is emptied
                // and the U entries are cleared. A range of 3 to 9 stays as it is, even when 3 or
                // 9 leaves, because others inside it may still have the table open.
                if (!(FHeader.MinSessionID < FHeader.MaxSessionID)) {
                    FHeader = TQRDTableLockFileHeader{QRDNoSessionID, QRDNoSessionID, 0, 0, 0};
                    InitUAreas();
                    WriteHeader();
                }
            }
            return released;
        }
        case ltS:
            return ReleaseSByte(Info.SessionID);
        case ltIRW: return FHandle->UnlockByte(static_cast<int32_t>(LockPosition(TQRDTableLockArea::IRW)));
        case ltRW: return FHandle->UnlockByte(static_cast<int32_t>(LockPosition(TQRDTableLockArea::RW)));
        case ltX: return FHandle->UnlockByte(static_cast<int32_t>(LockPosition(TQRDTableLockArea::X)));
        case ltU:
            return FHandle->UnlockByte(static_cast<int32_t>(LockPosition(TQRDTableLockArea::U, Info.SessionID)));
    }
    return false;
}

void TQRDTableLockFile::ClearWaitLevel(PQRDSessionLockInfo PSessionLockInfo) {
    const TQRDSessionLockInfo& Info = *PSessionLockInfo;
    // IS and X have no wait level, so they return before the file lock is taken.
    if (Info.WaitLockType != ltS && Info.WaitLockType != ltIRW && Info.WaitLockType != ltRW &&
        Info.WaitLockType != ltU)
        return;
    TFileLockScope lock(*FHandle);
    if (!lock.Locked()) return;  // the next holder of that kind resets the level
    if (Info.WaitLockType == ltU) {
        WriteUWaitLevel(Info.SessionID, 0);
        return;
    }
    // The header is read anew because WriteHeader stores all its fields: an older copy would undo
    // range or level changes that other processes made since.
    ReadHeader();
    // The level is shared by all waiters of the kind, so this may drop one that another session
    // still needs; that session raises it again at its next failed try.
    if (Info.WaitLockType == ltS) FHeader.SMaxWaitLevel = 0;
    if (Info.WaitLockType == ltIRW) FHeader.IRWMaxWaitLevel = 0;
    if (Info.WaitLockType == ltRW) FHeader.RWMaxWaitLevel = 0;
    WriteHeader();
}

}  // namespace qrd
