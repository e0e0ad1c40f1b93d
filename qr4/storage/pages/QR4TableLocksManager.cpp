/*
 * Grants, refuses and releases table and record locks by counting, per table and session, how many
 * locks of each type are held. TryToLockTable repeats LockTable until the lock is granted or the
 * wait limit has passed, and GiveUp then ends the wait. A request finds or makes the table's item
 * and the session's item in it, and is weighed against the other sessions' waits and counts. A
 * session's item goes with its last count, a table's item with its last session. Methods that take
 * FThreadSync call each other, so one thread must be able to enter it again.
 */
#include "qr4/storage/pages/QR4TableLocksManager.h"

#include <algorithm>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Like.h"
#include "qr4/foundation/QR4Messages.h"
#include "qr4/storage/pages/QR4LockRetries.h"

namespace qr4 {

namespace {

// Texts of the message table.
constexpr int32_t MsgItemNumber = 64421;
constexpr int32_t MsgNotAllRemoved = 64502;
constexpr int32_t MsgRecordLocked = 64506;
constexpr int32_t MsgLockCounter = 64507;
constexpr int32_t MsgLockType = 64510;
constexpr int32_t MsgSessionNotFound = 64511;
constexpr int32_t MsgUnlockingItem = 64603;
constexpr int32_t MsgRemovingAll = 64605;

// The count of one lock type; any other type raises Code.
int32_t& CountOf(TQR4TableLockInfo& Info, TQR4LockType LockType, int32_t Code) {
    // Hands back a reference, so callers raise or lower the count in place.
    switch (LockType) {
        case ltIS: return Info.NumLocksIS;
        case ltS: return Info.NumLocksS;
        case ltIRW: return Info.NumLocksIRW;
        case ltRW: return Info.NumLocksRW;
        case ltX: return Info.NumLocksX;
        default: break;
    }
    // This call must not return, as there is no count to refer to. Code tells where the bad type
    // was met: 10775 before a grant, 10776 while counting it.
    RaiseQR4Error(Code, MsgLockType, {static_cast<int32_t>(LockType)});
}

// Returns a copy, so nothing can be written to Info although const is cast away.
int32_t CountOf(const TQR4TableLockInfo& Info, TQR4LockType LockType, int32_t Code) {
    return CountOf(const_cast<TQR4TableLockInfo&>(Info), LockType, Code);
}

// Whether a request of LockType may be granted beside another session holding Other.
bool GrantableBeside(TQR4LockType LockType, const TQR4TableLockInfo& Other) {
    // Looks at locks held, not at waits. With Other holding one S, for example, a request for IS,
    // S or IRW is granted and one for RW is refused.
    switch (LockType) {
        case ltIS: return Other.NumLocksX == 0;
        case ltS: return Other.NumLocksX == 0 && Other.NumLocksRW == 0;
        case ltIRW: return Other.NumLocksX == 0 && Other.NumLocksIRW == 0 && Other.NumLocksRW == 0;
        case ltRW:
            return Other.NumLocksX == 0 && Other.NumLocksS == 0 && Other.NumLocksIRW == 0 && Other.NumLocksRW == 0;
        // X needs the table alone: another session's item is enough to refuse it, whatever its
        // counts.
        case ltX: return false;
        default: break;
    }
    RaiseQR4Error(10746, MsgLockType, {static_cast<int32_t>(LockType)});
}

}  // namespace

TQR4TableLocksManager::TQR4TableLocksManager(std::string DatabaseFileName, const TQR4LockParams& LockParams,
                                             bool Exclusive)
    : FDatabaseFileName(std::move(DatabaseFileName)) {
    // Multiplied in 64 bits and then clamped, so a large product cannot wrap to a short wait and a
    // negative one becomes 0. With 20 retries and a delay of 100 the limit is 2000, compared later
    // with elapsed ticks.
    const int64_t maxWait = int64_t{LockParams.RetryCount} * LockParams.Delay;
    FMaxWaitLockTime = static_cast<uint32_t>(std::clamp<int64_t>(maxWait, 0, 0xFFFFFFFF));
    FNormalDelay = LockParams.Delay;
    FShortDelay = Exclusive ? 0 : LockParams.Delay / 2;
    FMinDelay = 0;
}

TQR4TableLocksManager::~TQR4TableLocksManager() = default;

void TQR4TableLocksManager::Close() {
    TQR4WriteLockGuard hold(FThreadSync);
    // Kept S locks that no session has taken again are released first, so they do not count as
    // locks left.
    SettleKeptReads(nullptr);
    // A slot still in use was taken again by its session. It is emptied before the items it points
    // to are destroyed.
    for (TKeptRead& slot : FKeptReads)
        if (slot.Table != nullptr) FreeKeptRead(slot);
    // Noted before the list is cleared and raised after it, so even the error leaves an empty
    // manager.
    const bool left = !FTableLockItemList.empty();
    FLastItem = nullptr;
    FTableLockItemList.clear();
    if (left) RaiseQR4Error(10811, MsgNotAllRemoved, {FDatabaseFileName});
}

// A record lock is not looked at, so releasing a session's last table lock also drops its record
// lock together with the item.
bool TQR4TableLocksManager::HoldsNothing(const TQR4TableLockInfo& Info) {
    return Info.NumLocksX == 0 && Info.NumLocksIS == 0 && Info.NumLocksS == 0 && Info.NumLocksIRW == 0 &&
           Info.NumLocksRW == 0;
}

// ---- Items -----------------------------------------------------------------------------------

void TQR4TableLocksManager::MapKey(const std::string& TableName) {
    // The item found last belongs to the old key. Left in place, FindTableItem would return it for
    // the new name.
    FLastItem = nullptr;
    FLastKey.Name = TableName;
    FLastKey.Upper = platform::UpperCaseAnsi(TableName);
    FLastKey.CRC = GetNameCRC(TableName, true);
}

TQR4TableLockItem* TQR4TableLocksManager::SearchTableItem(const TNameKey& Key) {
    // The CRC is compared first, which spares most text comparisons. A miss leaves FLastItem nil,
    // so an item appended later is found by the next search.
    for (const auto& item : FTableLockItemList)
        if (item->TableCRC == Key.CRC && item->UpperName == Key.Upper) {
            FLastItem = item.get();
            return FLastItem;
        }
    return nullptr;
}

TQR4TableLockItem* TQR4TableLocksManager::SettleAndFindTableItem(TQR4TableLockItem* Item,
                                                                 const std::string& TableName) {
    // A nil Item settles every table. Settling can remove the item itself when the kept S was its
    // last lock, so the old pointer must not be used afterwards.
    SettleKeptReads(Item);
    return FindTableItem(TableName);
}

std::unique_ptr<TQR4TableLockItem> TQR4TableLocksManager::NewTableItem(const std::string& TableName) {
    // The move leaves the spare nil, so one object is never handed out twice.
    std::unique_ptr<TQR4TableLockItem> item = std::move(FSpareTableItem);
    if (item == nullptr) item = std::make_unique<TQR4TableLockItem>();
    const TNameKey& key = KeyOf(TableName);
    item->TableName = TableName;
    item->UpperName = key.Upper;
    item->TableCRC = key.CRC;
    item->SessionLocksList.clear();
    return item;
}

std::unique_ptr<TQR4SessionLockItem> TQR4TableLocksManager::NewSessionItem(int32_t SessionID) {
    std::unique_ptr<TQR4SessionLockItem> session = std::move(FSpareSessionItem);
    // A reused item is reset as a whole; otherwise the counts, record lock or wait of its former
    // session would pass to the new one.
    if (session == nullptr)
        session = std::make_unique<TQR4SessionLockItem>();
    else
        *session = TQR4SessionLockItem{};
    session->SessionID = SessionID;
    return session;
}

TQR4SessionLockItem* TQR4TableLocksManager::FindSessionItem(TQR4TableLockItem& Item, int32_t SessionID) {
    for (const auto& session : Item.SessionLocksList)
        if (session->SessionID == SessionID) return session.get();
    return nullptr;
}

// The manager still owns the result, which is used after the guard has gone. It holds good until
// the session's item is removed; the object may then serve another session.
const TQR4SessionLockItem* TQR4TableLocksManager::FindSessionLockItem(const std::string& TableName,
                                                                     int32_t SessionID) {
    TQR4WriteLockGuard hold(FThreadSync);
    SettleKeptReads(nullptr);
    TQR4TableLockItem* item = FindTableItem(TableName);
    return item == nullptr ? nullptr : FindSessionItem(*item, SessionID);
}

// Both pointers must be in the lists, because the search results are used untested. Session
// becomes the spare and must not be used by the caller afterwards.
void TQR4TableLocksManager::RemoveSessionItem(TQR4TableLockItem* Item, TQR4SessionLockItem* Session) {
    auto& sessions = Item->SessionLocksList;
    const auto session = std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.get() == Session; });
    // A slot left pointing here would later settle its S on an item that belongs to another
    // session.
    FreeKeptReadsOf(Session);
    FSpareSessionItem = std::move(*session);
    sessions.erase(session);
    if (!sessions.empty()) return;
    const auto item = std::find_if(FTableLockItemList.begin(), FTableLockItemList.end(),
                                   [&](const auto& t) { return t.get() == Item; });
    if (FLastItem == Item) FLastItem = nullptr;
    FSpareTableItem = std::move(*item);
    FTableLockItemList.erase(item);
}

uint8_t TQR4TableLocksManager::Priority(const TQR4SessionLockItem& Session) const {
    return Session.IsWaiting ? QR4DiskEngine::GetLockWaitPriority(Session.WaitTime, FMaxWaitLockTime) : 0;
}

// Tells whether Session must stand back for another waiter. It does so only when that waiter's
// lock could be granted beside what Session already holds: if Session holds an S and the other
// waits for RW, standing back would not help.
bool TQR4TableLocksManager::TakesPrecedence(const TQR4TableLockItem& Item, const TQR4SessionLockItem& Session) const {
    // The session's own priority (a clock reading) is asked only when another one waits.
    int32_t priority = -1;
    for (const auto& other : Item.SessionLocksList) {
        if (other.get() == &Session || !other->IsWaiting) continue;
        if (priority < 0) priority = Priority(Session);
        // From 254 up the session yields to nobody, however long the others have waited.
        if (priority >= 254) return false;
        // Strictly greater, so two waits of equal priority do not both yield to each other.
        if (GrantableBeside(other->WaitLockType, Session.TableLockInfo) && Priority(*other) > priority) return true;
    }
    return false;
}

bool TQR4TableLocksManager::Compatible(const TQR4TableLockItem& Item, const TQR4SessionLockItem& Session,
                                       TQR4LockType LockType) {
    for (const auto& other : Item.SessionLocksList) {
        // A session's own locks never refuse it: a lone holder of S can add RW or X.
        if (other.get() == &Session) continue;
        if (!GrantableBeside(LockType, other->TableLockInfo)) return false;
    }
    return true;
}

bool TQR4TableLocksManager::OtherSessionWaits(const TQR4TableLockItem& Item, const TQR4SessionLockItem& Session) {
    for (const auto& other : Item.SessionLocksList)
        if (other.get() != &Session && other->IsWaiting) return true;
    return false;
}

// ---- Table locks -------------------------------------------------------------------------------

bool TQR4TableLocksManager::LockTable(uint32_t& CurrentWaitTime, TQR4TableLockItem*& TableLockItem,
                                      TQR4SessionLockItem*& SessionItem, const std::string& TableName,
                                      int32_t SessionID, TQR4LockType LockType, TQR4TableLockInfo* PTableLockInfo) {
    TQR4WriteLockGuard hold(FThreadSync);
    // The caller's pointers only tell a first attempt from a repeat; both are overwritten below
    // before they are used.
    const bool firstAttempt = TableLockItem == nullptr || SessionItem == nullptr;
    // The items are looked up again: another session may have changed the lists. A kept
    // S goes first (at every table when this one gets its item now, so that the items
    // stand in the order of their requests).
    TableLockItem = SettledTableItem(TableName);
    if (TableLockItem == nullptr) {
        FTableLockItemList.push_back(NewTableItem(TableName));
        TableLockItem = FTableLockItemList.back().get();
    }
    SessionItem = FindSessionItem(*TableLockItem, SessionID);
    // A wait starts now; its start is read from the clock only when it can matter: when
    // another session waits (the precedence compares the waits) or the lock is refused.
    bool waitStarts = false;
    // A repeat normally finds its item and keeps the start of its wait. If the item was removed in
    // between, for instance by RemoveAllLocksForSession, a new one is made and the wait starts
    // over.
    if (SessionItem == nullptr || firstAttempt) {
        if (SessionItem == nullptr) {
            TableLockItem->SessionLocksList.push_back(NewSessionItem(SessionID));
            SessionItem = TableLockItem->SessionLocksList.back().get();
        }
        // The mark stays set after a refusal, which is how other sessions see this wait between
        // two attempts.
        SessionItem->IsWaiting = true;
        SessionItem->WaitLockType = LockType;
        waitStarts = firstAttempt && !OtherSessionWaits(*TableLockItem, *SessionItem);
        SessionItem->WaitTime = waitStarts ? 0 : GetTicks();
    }
    bool granted = true;
    try {
        // Only a session's first lock of a type stands back for waiters. One that already holds
        // the type skips that test but must still be compatible.
        if (CountOf(SessionItem->TableLockInfo, LockType, 10775) == 0)
            granted = !TakesPrecedence(*TableLockItem, *SessionItem);
        if (granted) granted = Compatible(*TableLockItem, *SessionItem, LockType);
    } catch (...) {
        // GiveUp measures the wait from this start, so the 0 set above must not outlive the error.
        if (waitStarts) SessionItem->WaitTime = GetTicks();
        throw;
    }
    if (granted) {
        ++CountOf(SessionItem->TableLockInfo, LockType, 10776);
        // The caller's record rises with the manager's count, so it can later tell UnlockTable how
        // many locks to release.
        if (PTableLockInfo != nullptr) ++CountOf(*PTableLockInfo, LockType, 10776);
        SessionItem->IsWaiting = false;
        // Granted at once: the wait took no time, and the clock is not read again.
        SessionItem->WaitTime = firstAttempt ? 0 : GetTicksElapsed(GetTicks(), SessionItem->WaitTime);
    } else if (waitStarts) {
        SessionItem->WaitTime = GetTicks();
    }
    // After a refusal this is the tick at which the wait began, after a grant the number of ticks
    // it lasted.
    CurrentWaitTime = SessionItem->WaitTime;
    return granted;
}

void TQR4TableLocksManager::GiveUp(const std::string& TableName, int32_t SessionID) {
    TQR4WriteLockGuard hold(FThreadSync);
    TQR4TableLockItem* item = SettledTableItem(TableName);
    TQR4SessionLockItem* session = item == nullptr ? nullptr : FindSessionItem(*item, SessionID);
    if (session == nullptr) return;
    // The mark goes, so that no later request yields to a wait that has ended.
    if (session->IsWaiting) session->WaitTime = GetTicksElapsed(GetTicks(), session->WaitTime);
    session->IsWaiting = false;
    // An item made only for this wait goes; one that still holds other locks stays.
    if (HoldsNothing(session->TableLockInfo)) RemoveSessionItem(item, session);
}

bool TQR4TableLocksManager::TryToLockTable(const std::string& TableName, int32_t SessionID, TQR4LockType LockType,
                                           TQR4TableLockInfo* PTableLockInfo) {
    TQR4TableLockItem* tableItem = nullptr;
    TQR4SessionLockItem* sessionItem = nullptr;
    uint32_t waitStart = 0;
    // FThreadSync is held within an attempt and not across the loop, so other sessions can release
    // their locks during a pause.
    const auto attempt = [&] {
        return LockTable(waitStart, tableItem, sessionItem, TableName, SessionID, LockType, PTableLockInfo);
    };
    TQR4RetryPause pause;
    try {
        while (!attempt()) {
            const uint32_t waited = GetTicksElapsed(GetTicks(), waitStart);
            const uint32_t half = FMaxWaitLockTime / 2;
            // Pauses shorten as the wait goes on. With a limit of 1000 they are FNormalDelay below
            // 500, FShortDelay from 500 to 749 and FMinDelay from 750.
            const int32_t delay = waited < half ? FNormalDelay : waited < half + half / 2 ? FShortDelay : FMinDelay;
            // True is taken as a grant; another attempt would count the lock twice.
            if (pause.Pause(delay, attempt)) return true;
            if (GetTicksElapsed(GetTicks(), waitStart) > FMaxWaitLockTime) {
                GiveUp(TableName, SessionID);
                return false;
            }
        }
    } catch (...) {
        // Without this an error would leave the session marked as waiting, and others would go on
        // yielding to it.
        GiveUp(TableName, SessionID);
        throw;
    }
    return true;
}

bool TQR4TableLocksManager::UnlockTable(const std::string& TableName, int32_t SessionID, TQR4LockType LockType,
                                        const TQR4TableLockInfo* PTableLockInfo, bool ForceUnlock) {
    TQR4WriteLockGuard hold(FThreadSync);
    // A caller whose record shows no lock has nothing to release. This succeeds even when the
    // session has no item, where the code below would raise 10754.
    if (!ForceUnlock && PTableLockInfo != nullptr && HoldsNothing(*PTableLockInfo) && !PTableLockInfo->IsRecordLocked)
        return true;
    TQR4TableLockItem* item = SettledTableItem(TableName);
    TQR4SessionLockItem* session = item == nullptr ? nullptr : FindSessionItem(*item, SessionID);
    if (session == nullptr)
        RaiseQR4Error(10754, MsgItemNumber, {-1, static_cast<int32_t>(FTableLockItemList.size())});
    // A kept S taken again and marked since is released here as any other.
    if (LockType == ltS) FreeKeptReadsOf(session);
    // The record says how many locks go; without one, a single lock goes. With 3 held, a record of
    // 2 leaves 1 and a record of 4 raises 10757, unless forced, which drops them all. The record
    // is not changed here.
    const int32_t asked = PTableLockInfo != nullptr ? CountOf(*PTableLockInfo, LockType, 10777) : 1;
    int32_t& held = CountOf(session->TableLockInfo, LockType, ForceUnlock ? 10778 : 10777);
    if (!ForceUnlock && held < asked)
        RaiseQR4Error(10757, MsgLockCounter, {held, static_cast<int32_t>(LockType), TableName});
    held = ForceUnlock ? 0 : held - asked;
    if (HoldsNothing(session->TableLockInfo)) RemoveSessionItem(item, session);
    return true;
}

bool TQR4TableLocksManager::UnlockTableAll(const std::string& TableName, int32_t SessionID,
                                           const TQR4TableLockInfo* PTableLockInfo) {
    TQR4WriteLockGuard hold(FThreadSync);
    SettleKeptReads(FindTableItem(TableName));
    for (TQR4LockType type : {ltS, ltIRW, ltRW, ltIS, ltX}) {
        // Looked up on each pass, because the release before may have removed the session's item,
        // and UnlockTable raises when it is missing. With only S held, the first pass removes the
        // item and the second ends the loop.
        TQR4TableLockItem* item = FindTableItem(TableName);
        if (item == nullptr || FindSessionItem(*item, SessionID) == nullptr) break;
        UnlockTable(TableName, SessionID, type, PTableLockInfo, PTableLockInfo == nullptr);
    }
    return true;
}

// ---- Record locks --------------------------------------------------------------------------------

bool TQR4TableLocksManager::LockRecord(const std::string& TableName, int32_t SessionID, const TQR4RecordID& RecordID) {
    TQR4SectionGuard hold(FThreadSync);
    TQR4TableLockItem* item = SettledTableItem(TableName);
    // The session must already have an item on the table, so a table lock comes before a record
    // lock.
    if (item == nullptr) RaiseQR4Error(10765, MsgItemNumber, {-1, static_cast<int32_t>(FTableLockItemList.size())});
    TQR4SessionLockItem* session = FindSessionItem(*item, SessionID);
    if (session == nullptr) RaiseQR4Error(10766, MsgSessionNotFound, {SessionID, TableName});
    const TQR4TableLockInfo& info = session->TableLockInfo;
    // One record per session and table: even asking again for the record already held raises.
    if (info.IsRecordLocked)
        RaiseQR4Error(10767, MsgRecordLocked,
                      {TableName, RecordID.PageNo, static_cast<int32_t>(RecordID.PageItemNo), SessionID,
                       info.LockedRecordID.PageNo, static_cast<int32_t>(info.LockedRecordID.PageItemNo)});
    // A record held elsewhere is refused at once, without a wait; repeating is up to the caller.
    // The session's own item cannot match, as its flag is known to be clear here.
    for (const auto& other : item->SessionLocksList) {
        const TQR4TableLockInfo& held = other->TableLockInfo;
        if (held.IsRecordLocked && held.LockedRecordID.PageNo == RecordID.PageNo &&
            held.LockedRecordID.PageItemNo == RecordID.PageItemNo)
            return false;
    }
    session->TableLockInfo.IsRecordLocked = true;
    session->TableLockInfo.LockedRecordID = RecordID;
    return true;
}

// The record argument is not read. A session holds at most one record per table, so the flag alone
// says what to release.
bool TQR4TableLocksManager::UnlockRecord(const std::string& TableName, int32_t SessionID, const TQR4RecordID&) {
    TQR4SectionGuard hold(FThreadSync);
    TQR4TableLockItem* item = SettledTableItem(TableName);
    if (item == nullptr) RaiseQR4Error(10768, MsgItemNumber, {-1, static_cast<int32_t>(FTableLockItemList.size())});
    TQR4SessionLockItem* session = FindSessionItem(*item, SessionID);
    if (session == nullptr) RaiseQR4Error(10769, MsgSessionNotFound, {SessionID, TableName});
    if (!session->TableLockInfo.IsRecordLocked) return false;
    session->TableLockInfo.IsRecordLocked = false;
    return true;
}

// ---- Per session -----------------------------------------------------------------------------------

void TQR4TableLocksManager::GetTableLocksListForSession(int32_t SessionID,
                                                        std::vector<TQR4TableLockListItem>& TableLockList) {
    TQR4WriteLockGuard hold(FThreadSync);
    // Kept S locks not in use must go first, or they would be listed as held.
    SettleKeptReads(nullptr);
    for (const auto& item : FTableLockItemList) {
        const TQR4SessionLockItem* session = FindSessionItem(*item, SessionID);
        if (session == nullptr) continue;
        // Entries are added behind whatever the list already holds. A session that only waits is
        // listed too, with counts of 0.
        TableLockList.push_back({item->TableName.substr(0, 255), item->TableCRC, session->TableLockInfo});
    }
}

void TQR4TableLocksManager::RemoveAllLocksForSession(int32_t SessionID) {
    TQR4WriteLockGuard hold(FThreadSync);
    std::vector<TQR4TableLockListItem> entries;
    // The entries are collected first, because the releases below remove items from the manager's
    // own list.
    GetTableLocksListForSession(SessionID, entries);
    std::u16string log;
    const auto note = [&](const std::string& tableName, const platform::Exception* e) {
        if (e != nullptr && !e->Message().empty())
            log += e->Message();
        else
            log += platform::AnsiToWide(std::string(QR4MessageText(MsgUnlockingItem)) + " " + tableName);
        log += u"\r\n";
    };
    for (const TQR4TableLockListItem& entry : entries) {
        try {
            // The record goes first: releasing the last table lock removes the session's item, and
            // UnlockRecord would then raise.
            if (entry.TableLockInfo.IsRecordLocked)
                UnlockRecord(entry.TableName, SessionID, entry.TableLockInfo.LockedRecordID);
        } catch (const platform::Exception& e) {
            note(entry.TableName, &e);
        } catch (...) {
            note(entry.TableName, nullptr);
        }
        try {
            // A nil record forces each count to 0. This also removes the item of a session that
            // was only waiting.
            UnlockTableAll(entry.TableName, SessionID, nullptr);
        } catch (const platform::Exception& e) {
            note(entry.TableName, &e);
        } catch (...) {
            note(entry.TableName, nullptr);
        }
    }
    // Raised once every table has been tried, so a failure at one does not keep the others locked.
    if (!log.empty()) RaiseQR4Error(11570, MsgRemovingAll, {SessionID, log});
}

}  // namespace qr4
