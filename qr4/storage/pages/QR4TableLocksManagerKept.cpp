// The table lock manager's read locks kept between reads.
//
// A kept S is a slot whose word moves between four states: kept (held in the manager,
// not in use), held (taken again by its session), to return (taken, and something
// looked at the table meanwhile: its release goes through the manager) and free. The
// session moves it between kept and held without the manager's lock; everything else
// happens under it.

#include "qr4/storage/pages/QR4TableLocksManager.h"

namespace qr4 {

namespace {

constexpr uint64_t StateMask = 3;
constexpr uint64_t SlotMask = 0xFF;

// Generations of kept locks, unique in the process, so that a hint of a slot that has
// been freed (or of another manager) never matches the slot again.
std::atomic<uint64_t> NextGeneration{1};

uint64_t StateOf(uint64_t Word) { return Word & StateMask; }
uint64_t GenerationOf(uint64_t Word) { return Word >> 2; }
uint64_t WordOf(uint64_t Generation, uint64_t State) { return Generation << 2 | State; }

}  // namespace

void TQR4TableLocksManager::FreeKeptRead(TKeptRead& Slot) {
    const uint64_t word = Slot.Word.load(std::memory_order_relaxed);
    Slot.Word.store(WordOf(GenerationOf(word), ksFree), std::memory_order_release);
    Slot.Table = nullptr;
    Slot.Session = nullptr;
    --FKeptReadsInUse;
}

void TQR4TableLocksManager::FreeKeptReadsOf(const TQR4SessionLockItem* Session) {
    if (FKeptReadsInUse == 0) return;
    for (TKeptRead& slot : FKeptReads)
        if (slot.Session == Session && slot.Table != nullptr) FreeKeptRead(slot);
}

void TQR4TableLocksManager::SettleKeptReads(const TQR4TableLockItem* Item) {
    if (FKeptReadsInUse == 0) return;
    for (TKeptRead& slot : FKeptReads) {
        if (slot.Table == nullptr || (Item != nullptr && slot.Table != Item)) continue;
        uint64_t word = slot.Word.load(std::memory_order_acquire);
        for (;;) {
            const uint64_t state = StateOf(word);
            if (state != ksKept && state != ksHeld) break;
            const uint64_t next = WordOf(GenerationOf(word), state == ksKept ? ksFree : ksReturn);
            if (!slot.Word.compare_exchange_weak(word, next, std::memory_order_acq_rel)) continue;
            if (state == ksKept) {
                // Released now as the plain release would have done at the time; an S
                // not taken again since leaves the item as that release left it.
                TQR4TableLockItem* table = slot.Table;
                TQR4SessionLockItem* session = slot.Session;
                if (!slot.Taken.load(std::memory_order_relaxed)) {
                    session->WaitTime = slot.ReleasedWaitTime;
                    session->WaitLockType = slot.ReleasedWaitLockType;
                }
                FreeKeptRead(slot);
                session->TableLockInfo.NumLocksS = 0;
                if (HoldsNothing(session->TableLockInfo)) RemoveSessionItem(table, session);
            }
            break;
        }
    }
}

bool TQR4TableLocksManager::CanKeepRead(const TQR4TableLockItem& Item, const TQR4SessionLockItem& Session,
                                        const std::string& TableName) const {
    // The session's next S is then granted at once, as it would be by the manager (to an
    // item of this name when the release would remove it).
    if (Session.TableLockInfo.NumLocksS != 1 || Session.IsWaiting || Item.TableName != TableName) return false;
    for (const auto& other : Item.SessionLocksList)
        if (other->IsWaiting) return false;
    return FKeptReadsInUse < KeptReadSlots;
}

uint64_t TQR4TableLocksManager::KeepRead(TQR4TableLockItem* Item, TQR4SessionLockItem* Session) {
    size_t index = 0;
    while (FKeptReads[index].Table != nullptr) ++index;
    TKeptRead& slot = FKeptReads[index];
    // The item as the session's next S, granted at its first attempt, leaves it.
    slot.ReleasedWaitTime = Session->WaitTime;
    slot.ReleasedWaitLockType = Session->WaitLockType;
    slot.Taken.store(false, std::memory_order_relaxed);
    Session->WaitTime = 0;
    Session->WaitLockType = ltS;
    slot.Table = Item;
    slot.Session = Session;
    ++FKeptReadsInUse;
    const uint64_t generation = NextGeneration.fetch_add(1, std::memory_order_relaxed);
    slot.SessionID.store(Session->SessionID, std::memory_order_relaxed);
    slot.Word.store(WordOf(generation, ksKept), std::memory_order_release);
    return generation << 8 | index;
}

bool TQR4TableLocksManager::UnlockTableForRead(const std::string& TableName, int32_t SessionID, uint64_t& Hint) {
    TQR4WriteLockGuard hold(FThreadSync);
    Hint = 0;
    TQR4TableLockItem* item = SettledTableItem(TableName);
    TQR4SessionLockItem* session = item == nullptr ? nullptr : FindSessionItem(*item, SessionID);
    if (session == nullptr || !CanKeepRead(*item, *session, TableName))
        return UnlockTable(TableName, SessionID, ltS, nullptr, false);
    FreeKeptReadsOf(session);
    Hint = KeepRead(item, session);
    return true;
}

bool TQR4TableLocksManager::TakeKeptRead(uint64_t Hint, int32_t SessionID) {
    const size_t index = Hint & SlotMask;
    if (Hint == 0 || index >= KeptReadSlots) return false;
    TKeptRead& slot = FKeptReads[index];
    if (slot.SessionID.load(std::memory_order_acquire) != SessionID) return false;
    uint64_t expected = WordOf(Hint >> 8, ksKept);
    if (!slot.Word.compare_exchange_strong(expected, WordOf(Hint >> 8, ksHeld), std::memory_order_acq_rel))
        return false;
    slot.Taken.store(true, std::memory_order_relaxed);
    return true;
}

bool TQR4TableLocksManager::ReturnKeptRead(uint64_t Hint, int32_t SessionID) {
    const size_t index = Hint & SlotMask;
    if (Hint == 0 || index >= KeptReadSlots) return false;
    TKeptRead& slot = FKeptReads[index];
    if (slot.SessionID.load(std::memory_order_acquire) != SessionID) return false;
    uint64_t expected = WordOf(Hint >> 8, ksHeld);
    return slot.Word.compare_exchange_strong(expected, WordOf(Hint >> 8, ksKept), std::memory_order_acq_rel);
}

size_t TQR4TableLocksManager::KeptReadCount() {
    TQR4WriteLockGuard hold(FThreadSync);
    size_t count = 0;
    for (const TKeptRead& slot : FKeptReads)
        if (slot.Table != nullptr && StateOf(slot.Word.load(std::memory_order_acquire)) == ksKept) ++count;
    return count;
}

size_t TQR4TableLocksManager::TableItemCount() {
    TQR4WriteLockGuard hold(FThreadSync);
    SettleKeptReads(nullptr);
    return FTableLockItemList.size();
}

}  // namespace qr4
