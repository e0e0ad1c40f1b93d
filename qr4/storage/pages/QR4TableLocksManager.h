#pragma once
// Table and record locks of the sessions of one disk database, kept in process
// memory. A refused request is retried for a bounded time (RetryCount x Delay of
// the database's lock parameters), and a session that has waited longer is let
// through first. Tables are told apart by the CRC of their upper-cased name and then
// by the upper-cased name itself, so two names with one CRC are two tables.
//
// A read lock given back may be kept (UnlockTableForRead): the session's S stays in
// the manager while nothing else can tell, and the session takes it again without the
// manager's lock (TakeKeptRead). Every other request, release or question about the
// table first gives a kept S back as the plain release would have, so what another
// session is granted or refused, and what anyone is told, is what it was without it.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

// What a session holds on one table, as handed out to callers.
struct TQR4TableLockListItem {
    std::string TableName;  // at most 255 characters
    uint32_t TableCRC = 0;
    TQR4TableLockInfo TableLockInfo;
};

// The lock state of one table: one item per session that holds or waits for a lock.
struct TQR4TableLockItem {
    std::string TableName;
    std::string UpperName;
    uint32_t TableCRC = 0;
    std::vector<std::unique_ptr<TQR4SessionLockItem>> SessionLocksList;
};

class TQR4TableLocksManager {
public:
    // What the manager reads of its database: the file name (for 10811), the lock
    // parameters and whether the database is open exclusively.
    TQR4TableLocksManager(std::string DatabaseFileName, const TQR4LockParams& LockParams, bool Exclusive);
    // Frees every item without raising; run Close() to learn of locks left.
    ~TQR4TableLocksManager();
    TQR4TableLocksManager(const TQR4TableLocksManager&) = delete;
    TQR4TableLocksManager& operator=(const TQR4TableLocksManager&) = delete;

    // Frees every item, then raises 10811 when any was left.
    void Close();

    // Waits for the lock (see the class comment); false when the wait ran out.
    bool TryToLockTable(const std::string& TableName, int32_t SessionID, TQR4LockType LockType,
                        TQR4TableLockInfo* PTableLockInfo);
    // One attempt. TableLockItem and SessionItem are nil on the first attempt of a
    // request and kept by the caller between attempts.
    bool LockTable(uint32_t& CurrentWaitTime, TQR4TableLockItem*& TableLockItem, TQR4SessionLockItem*& SessionItem,
                   const std::string& TableName, int32_t SessionID, TQR4LockType LockType,
                   TQR4TableLockInfo* PTableLockInfo);
    bool UnlockTable(const std::string& TableName, int32_t SessionID, TQR4LockType LockType,
                     const TQR4TableLockInfo* PTableLockInfo, bool ForceUnlock);
    bool UnlockTableAll(const std::string& TableName, int32_t SessionID, const TQR4TableLockInfo* PTableLockInfo);
    bool LockRecord(const std::string& TableName, int32_t SessionID, const TQR4RecordID& RecordID);
    bool UnlockRecord(const std::string& TableName, int32_t SessionID, const TQR4RecordID& RecordID);
    void GetTableLocksListForSession(int32_t SessionID, std::vector<TQR4TableLockListItem>& TableLockList);
    void RemoveAllLocksForSession(int32_t SessionID);

    // ---- Read locks kept between reads ----
    // Releases one S of the session as UnlockTable does; when that leaves the session
    // nothing on the table and nobody waits for it, the S is kept instead and Hint names
    // it (0 when not kept).
    bool UnlockTableForRead(const std::string& TableName, int32_t SessionID, uint64_t& Hint);
    // Takes the kept S named by Hint for the session again, or gives it back to be kept,
    // without the manager's lock; false when it is not there to take (or to give back),
    // and the caller then asks the manager as usual.
    bool TakeKeptRead(uint64_t Hint, int32_t SessionID);
    bool ReturnKeptRead(uint64_t Hint, int32_t SessionID);
    // The S locks kept and not taken (for tests).
    size_t KeptReadCount();

    uint32_t MaxWaitLockTime() const { return FMaxWaitLockTime; }
    size_t TableItemCount();
    // The session's item on the table, nil when there is none (for tests).
    const TQR4SessionLockItem* FindSessionLockItem(const std::string& TableName, int32_t SessionID);

private:
    // The upper-cased name and its CRC, kept for the name asked last: a session reads
    // one table at a time, and every request would otherwise map and sum it again.
    struct TNameKey {
        std::string Name;
        std::string Upper;
        uint32_t CRC = 0;
    };
    const TNameKey& KeyOf(const std::string& TableName) {
        if (!SameName(FLastKey.Name, TableName)) MapKey(TableName);
        return FLastKey;
    }
    // Maps and sums TableName as the key asked last (and forgets the item found last).
    void MapKey(const std::string& TableName);
    TQR4TableLockItem* FindTableItem(const std::string& TableName) {
        const TNameKey& key = KeyOf(TableName);
        return FLastItem != nullptr ? FLastItem : SearchTableItem(key);
    }
    // The first item of the key's table in the list, kept as FLastItem; nil for none.
    TQR4TableLockItem* SearchTableItem(const TNameKey& Key);
    // The table's item once a kept S of the table is settled (SettleKeptReads), looked up
    // again only when one was kept.
    TQR4TableLockItem* SettledTableItem(const std::string& TableName) {
        TQR4TableLockItem* item = FindTableItem(TableName);
        return FKeptReadsInUse == 0 ? item : SettleAndFindTableItem(item, TableName);
    }
    TQR4TableLockItem* SettleAndFindTableItem(TQR4TableLockItem* Item, const std::string& TableName);
    // A new item for the table or the session, made from the one last freed when there
    // is one, so that a lock taken and released per record allocates nothing.
    std::unique_ptr<TQR4TableLockItem> NewTableItem(const std::string& TableName);
    std::unique_ptr<TQR4SessionLockItem> NewSessionItem(int32_t SessionID);
    static bool HoldsNothing(const TQR4TableLockInfo& Info);
    static bool OtherSessionWaits(const TQR4TableLockItem& Item, const TQR4SessionLockItem& Session);
    static TQR4SessionLockItem* FindSessionItem(TQR4TableLockItem& Item, int32_t SessionID);
    bool TakesPrecedence(const TQR4TableLockItem& Item, const TQR4SessionLockItem& Session) const;
    static bool Compatible(const TQR4TableLockItem& Item, const TQR4SessionLockItem& Session, TQR4LockType LockType);
    uint8_t Priority(const TQR4SessionLockItem& Session) const;
    void RemoveSessionItem(TQR4TableLockItem* Item, TQR4SessionLockItem* Session);
    void GiveUp(const std::string& TableName, int32_t SessionID);

    // A kept S: its word holds a generation, unique in the process, and the state.
    enum : uint64_t { ksFree = 0, ksKept = 1, ksHeld = 2, ksReturn = 3 };
    struct TKeptRead {
        std::atomic<uint64_t> Word{0};
        std::atomic<int32_t> SessionID{-1};
        TQR4TableLockItem* Table = nullptr;  // nil when the slot is free
        TQR4SessionLockItem* Session = nullptr;
        // Whether the session took it again since it was kept, and what the item told
        // of the last wait before it was kept (a release puts that back when not taken).
        std::atomic<bool> Taken{false};
        uint32_t ReleasedWaitTime = 0;
        TQR4LockType ReleasedWaitLockType = ltS;
    };
    static constexpr size_t KeptReadSlots = 16;
    // Before anything else looks at the table (nil: at every table): a kept S that is
    // not taken is released, and one taken is marked to be given back at its release.
    void SettleKeptReads(const TQR4TableLockItem* Item);
    void FreeKeptRead(TKeptRead& Slot);
    void FreeKeptReadsOf(const TQR4SessionLockItem* Session);
    bool CanKeepRead(const TQR4TableLockItem& Item, const TQR4SessionLockItem& Session,
                     const std::string& TableName) const;
    uint64_t KeepRead(TQR4TableLockItem* Item, TQR4SessionLockItem* Session);

    TQR4ReadWriteThreadSyncBySingleCriticalSection FThreadSync;
    std::string FDatabaseFileName;
    std::vector<std::unique_ptr<TQR4TableLockItem>> FTableLockItemList;
    TNameKey FLastKey;
    // The item FindTableItem found last for FLastKey (nil: none known). Items are added
    // at the end only and keep their names, so it stays the first match until the key
    // changes or the item leaves the list.
    TQR4TableLockItem* FLastItem = nullptr;
    std::unique_ptr<TQR4TableLockItem> FSpareTableItem;
    std::unique_ptr<TQR4SessionLockItem> FSpareSessionItem;
    uint32_t FMaxWaitLockTime = 0;
    int32_t FNormalDelay = 0;
    int32_t FShortDelay = 0;
    int32_t FMinDelay = 0;
    std::array<TKeptRead, KeptReadSlots> FKeptReads;
    size_t FKeptReadsInUse = 0;
};

}  // namespace qr4
