#pragma once
// The table lock file: one per table. When processes share a database file, the
// table-level locks IS, S, IRW, RW, U and X of all sessions are byte-range locks on
// bytes of this file, and a small header with wait levels gives long waiters
// priority. Every operation holds the file lock (the first byte of the file's first
// page) while it reads and changes the header, the wait levels and the U records.
//
// Data layout, N = the number of session slots:
//   0 X byte, 1 IRW byte, 2 RW byte, 3..13 header,
//   14 + i IS byte, 14 + N + i S byte, 14 + 2N + i U byte of session i,
//   14 + 3N + i U wait level, 14 + 4N + 6i U record (6 bytes) of session i.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "qrd/core/base/QRDTableLockManager.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDActiveSessionFile.h"
#include "qrd/storage/pages/QRDInternalFile.h"
#include "qrd/storage/pages/QRDPageManager.h"
#include "qrd/storage/tables/QRDKeptReadLocks.h"

namespace qrd {

class TQRDCache;
class TQRDDiskPageManager;

// ---- Header (11 bytes at data offset 3) ----

inline constexpr int32_t QRDTableLockFileHeaderMinSessionOffset = 0;  // UInt32
inline constexpr int32_t QRDTableLockFileHeaderMaxSessionOffset = 4;  // UInt32
inline constexpr int32_t QRDTableLockFileHeaderIRWLevelOffset = 8;    // UInt8
inline constexpr int32_t QRDTableLockFileHeaderRWLevelOffset = 9;     // UInt8
inline constexpr int32_t QRDTableLockFileHeaderSLevelOffset = 10;     // UInt8

struct TQRDTableLockFileHeader {
    uint32_t MinSessionID = 0;
    uint32_t MaxSessionID = 0;
    uint8_t IRWMaxWaitLevel = 0;
    uint8_t RWMaxWaitLevel = 0;
    uint8_t SMaxWaitLevel = 0;

    static constexpr int32_t Size = 11;
    static TQRDTableLockFileHeader Read(const uint8_t* Bytes);
    void Write(uint8_t* Bytes) const;
    friend bool operator==(const TQRDTableLockFileHeader&, const TQRDTableLockFileHeader&) = default;
};
static_assert(QRDTableLockFileHeaderSLevelOffset + 1 == TQRDTableLockFileHeader::Size);

inline constexpr uint32_t QRDNoSessionID = 0xFFFFFFFFu;

// Where a byte, level or record lies in the data.
enum class TQRDTableLockArea : uint8_t { X, IRW, RW, Header, IS, S, U, UWaitLevel, URecord };

class TQRDTableLockFile : public TQRDReadLockKeeper {
public:
    // With a cache the file is made and deleted among the session's changes; without
    // one it is opened for direct access, for locking. ActiveSessions (not owned,
    // may be nil) tells which session slots are held.
    TQRDTableLockFile(TQRDPageManager* PageManager, TQRDCache* Cache, int32_t TableID, uint32_t MaxWaitTime,
                      TQRDActiveSessionFile* ActiveSessions = nullptr);
    ~TQRDTableLockFile() override;
    TQRDTableLockFile(const TQRDTableLockFile&) = delete;
    TQRDTableLockFile& operator=(const TQRDTableLockFile&) = delete;

    // A file for the database's MaxSessionCount slots (11889 for none); answers its first page.
    int32_t CreateFile(int32_t SessionID, uint32_t State);
    // 11890 when the data holds no session slot.
    void OpenFile(int32_t aStartPageNo);
    void DeleteFile(int32_t aStartPageNo, int32_t SessionID, uint32_t State);

    // Whether the lock was taken now; never waits for other sessions. False as well
    // when the file lock could not be had within the wait.
    bool LockTable(PQRDSessionLockInfo PSessionLockInfo);
    // Releases the session's byte of that kind, also when the file lock cannot be had
    // (the header upkeep is then skipped).
    bool UnlockTable(PQRDSessionLockInfo PSessionLockInfo);
    void ClearWaitLevel(PQRDSessionLockInfo PSessionLockInfo);

    // From now on a session's S byte stays locked for a moment after the lock
    // manager releases S, while the session has the table open, so that its next
    // read takes it back without the file (QRDKeptReadLocks.h). Swept: the
    // sweeper's thread makes the passes (tests make them themselves).
    void KeepReadLocks(bool Swept = true);
    // The lock manager's quick questions, answered as LockTable and UnlockTable answer
    // them first for S: the session's kept byte taken back (or held for it already),
    // and the byte of a session that has the table open kept on release.
    bool TakeBackReadLock(int32_t SessionID) override;
    bool KeepReadLock(int32_t SessionID) override;
    // The kept read locks, or nil when the file keeps none.
    TQRDKeptReadLocks* KeptReadLocks() const { return FKeptReadLocks.get(); }
    // A mark of now for ReadLockHeldSince; 0 when the file keeps no read locks.
    uint64_t ReadLockMark() const { return FKeptReadLocks ? TQRDKeptReadLocks::Mark() : 0; }
    // The session has the table open and has held its S byte without a break since
    // Mark: no other process can have written the table in between.
    bool ReadLockHeldSince(int32_t SessionID, uint64_t Mark);
    // A stamp of ReadLockHeldSince's answers (0 when the file keeps no read locks): an
    // answer true at one stamp stays true, for that session and mark, while the stamp
    // is unchanged (TQRDKeptReadLocks::Stamp; the own IS locks going move it too).
    uint64_t ReadLockStamp() const { return FKeptReadLocks ? FKeptReadLocks->Stamp() : 0; }

    // The data offset of an area; SessionID for the per-session areas.
    uint32_t LockPosition(TQRDTableLockArea Area, int32_t SessionID = 0) const;
    static uint32_t SessionCountOfSize(uint32_t DataSize) { return DataSize < 14 ? 0 : (DataSize - 14) / 10; }
    static uint32_t FileSizeOfSessionCount(uint32_t N) { return 14 + 10 * N; }

    // The header as stored (on a read-only database: the whole range, levels 0).
    TQRDTableLockFileHeader ReadHeader();
    void WriteHeader();
    // U wait levels 0 and U records all FF.
    void InitUAreas();
    uint8_t ReadUWaitLevel(int32_t SessionID);
    TQRDRecordID ReadURecord(int32_t SessionID);

    int32_t StartPageNo() const;
    uint32_t MaxSessionCount() const { return FMaxSessionCount; }
    const TQRDTableLockFileHeader& Header() const { return FHeader; }
    void SetMaxWaitTime(uint32_t Value) { FMaxWaitTime = Value; }
    TQRDInternalDBFile* Handle() const { return FHandle.get(); }
    // How many times objects of this class took a lock file's file lock: every
    // operation on a file's bytes, levels and records takes it once.
    static int64_t FileLockTakes();

private:
    bool IsBlocked(const TQRDSessionLockInfo& Info, uint8_t Level);
    // The header levels alone refuse: steps 1 to 3 of the test.
    bool BlockedByHeaderLevel(const TQRDSessionLockInfo& Info, uint8_t Level) const;
    bool BlockedByUWaiter(const TQRDSessionLockInfo& Info, uint8_t Level);
    // Whether another open holds an IS byte of the header's range.
    bool OtherOpenHoldsIS();
    bool TryLockX(const TQRDSessionLockInfo& Info);
    bool TryLockIS(const TQRDSessionLockInfo& Info);
    bool TryLockS(const TQRDSessionLockInfo& Info, uint8_t Level);
    bool TryLockIRW(const TQRDSessionLockInfo& Info, uint8_t Level);
    bool TryLockRW(const TQRDSessionLockInfo& Info, uint8_t Level);
    bool TryLockU(const TQRDSessionLockInfo& Info, uint8_t Level);
    void ReleaseAttemptByte(const TQRDSessionLockInfo& Info) noexcept;
    // Resets or raises the header's wait level of a kind after a try.
    void UpdateWaitLevel(uint8_t TQRDTableLockFileHeader::*Field, bool Taken, uint8_t Level);
    void WriteUWaitLevel(int32_t SessionID, uint8_t Level);
    void WriteURecord(int32_t SessionID, const TQRDRecordID& Record);
    bool ByteLocked(uint32_t Position) { return FHandle->IsByteLocked(static_cast<int32_t>(Position)); }
    bool LockDataByte(uint32_t Position) { return FHandle->LockByte(static_cast<int32_t>(Position)); }
    bool InSessionRange(uint32_t SessionID) const;
    bool HoldsOwnIS(int32_t SessionID);
    bool ReleaseSByte(int32_t SessionID);
    bool ReadOnly() const;
    // A record lock kept in memory (TQRDStatementRowLocks): granted to a session that
    // holds the writer lock (IRW or RW) when no other open held a U byte as the
    // session first asked under that writer lock. Another open then cannot read the
    // table before the writer lock goes, so a record lock it takes meanwhile finds the
    // record as this session leaves it; an older holder is seen by the look. False
    // sends the request through the file.
    bool TakeRecordLockInMemory(const TQRDSessionLockInfo& Info);
    // The session's writer lock goes (the file lock held): a record lock it keeps in
    // memory is written to the file first, where other opens see it from then on.
    void EndWriterLock(const TQRDSessionLockInfo& Info);
    // The last session id of the header's range that lies in the file.
    uint32_t RangeEnd() const;

    TQRDPageManager* LPageManager;
    std::unique_ptr<TQRDInternalDBFile> FHandle;
    uint32_t FMaxSessionCount = 0;
    uint32_t FLastSessionNo = 0;
    TQRDTableLockFileHeader FHeader;
    uint32_t FHeaderOffset = 3;
    uint32_t FMaxWaitTime;
    TQRDActiveSessionFile* LActiveSessions;
    // The IS bytes this object holds: sessions of this process, whose waits the
    // lock manager orders in memory. One flag per session slot, read without a lock
    // (every read's release asks), made when the file is created or opened; a set
    // under FOwnLock for any other id.
    void SetOwnIS(int32_t SessionID, bool Held);
    void MakeOwnISFlags();
    std::unique_ptr<std::atomic<bool>[]> FOwnISFlags;
    uint32_t FOwnISSlots = 0;
    std::mutex FOwnLock;
    std::set<int32_t> FOwnIS;
    // Per session slot, made with the flags: what the look at the other opens' U bytes
    // found under the session's writer lock, and the record lock kept in memory. Only
    // the lock manager's callbacks touch them, one at a time.
    enum class TOthersU : uint8_t { NotLooked, NoneHeld, SomeHeld };
    struct TMemoryRecordLock {
        TOthersU OthersU = TOthersU::NotLooked;
        bool Held = false;
        TQRDRecordID Record{};
    };
    std::vector<TMemoryRecordLock> FMemoryRecordLocks;
    // Last member: its bytes go back before the internal file object.
    std::unique_ptr<TQRDKeptReadLocks> FKeptReadLocks;
};

}  // namespace qrd
