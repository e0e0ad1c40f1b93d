#include "qrd/foundation/QRDCriticalSection.h"

#include <algorithm>
#include <memory>

#include "platform/os/Clock.h"
#include "platform/os/Thread.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t ErrTimedReadTimeout = 12362;
constexpr int32_t ErrTimedWriteTimeout = 12363;
constexpr int32_t ErrInvalidItemNo = 11638;
constexpr int32_t MsgLockTimeout = 64820;  // "Error - critical section timeout exceeded. ..."
constexpr int32_t MsgInvalidItemNo = 64977;  // "Invalid item number - ItemNo = %d, ItemCount = %d"

constexpr uint32_t LongestWaitStep = 10;

// Sleeps between two tries: 1 ms growing to LongestWaitStep ms.
class WaitStep {
public:
    void Sleep() {
        platform::SleepMs(FStep);
        if (FStep < LongestWaitStep) ++FStep;
    }

private:
    uint32_t FStep = 1;
};

}  // namespace

std::string MakeLockOwnerName(const TQRDLockOwner* Owner, std::string_view OwnerDesc) {
    // The owner's class, the description and the address's low 32 bits as 8 upper-case
    // hexadecimal digits, written without a format string: every table opened makes
    // several of these.
    std::string name = Owner != nullptr ? Owner->ClassName() : std::string("NULL Pointer");
    name.reserve(name.size() + OwnerDesc.size() + 14);
    if (!OwnerDesc.empty()) {
        name += " - ";
        name += OwnerDesc;
    }
    const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Owner));
    char address[8];
    for (int i = 0; i < 8; ++i) address[i] = "0123456789ABCDEF"[(low >> (28 - 4 * i)) & 0xF];
    name += " - ";
    name.append(address, sizeof address);
    return name;
}

// ---------------------------------------------------------------------------
// Reader-writer lock

namespace {

// The timed mode's state word.
struct TimedState {
    int32_t Active;
    uint8_t MaxWaitReadLevel;
    uint8_t MaxWaitWriteLevel;
    uint16_t Holders;

    static TimedState Of(uint64_t word) {
        return TimedState{static_cast<int32_t>(static_cast<uint32_t>(word)), static_cast<uint8_t>(word >> 32),
                          static_cast<uint8_t>(word >> 40), static_cast<uint16_t>(word >> 48)};
    }
    uint64_t Word() const {
        return uint64_t{static_cast<uint32_t>(Active)} | uint64_t{MaxWaitReadLevel} << 32 |
               uint64_t{MaxWaitWriteLevel} << 40 | uint64_t{Holders} << 48;
    }
};

constexpr uint16_t MostHolders = 0xFFFF;
// A read hold, and a read hold with its thread, as amounts of the state word.
constexpr uint64_t OneReadHold = 1;
constexpr uint64_t OneReadHoldAndHolder = 1 + (uint64_t{1} << 48);

std::atomic<uint64_t> GNextLockID{1};

// The calling thread's holds of timed locks: the first few in place, more in a list of
// their own (a thread seldom holds many locks at once, so a look-up is a short scan).
struct TimedHold {
    uint64_t LockID;
    int64_t Holds;
};
constexpr uint32_t KeptHolds = 16;
thread_local TimedHold tHolds[KeptHolds];
thread_local uint32_t tHoldCount = 0;
thread_local std::vector<TimedHold>* tMoreHolds = nullptr;

TimedHold* FindTimedHold(uint64_t lockID) {
    for (uint32_t i = tHoldCount; i > 0; --i) {
        if (tHolds[i - 1].LockID == lockID) return &tHolds[i - 1];
    }
    if (tMoreHolds != nullptr) {
        for (TimedHold& hold : *tMoreHolds) {
            if (hold.LockID == lockID) return &hold;
        }
    }
    return nullptr;
}

void AddTimedHold(uint64_t lockID) {
    if (tHoldCount < KeptHolds) {
        tHolds[tHoldCount++] = TimedHold{lockID, 1};
        return;
    }
    if (tMoreHolds == nullptr) tMoreHolds = new std::vector<TimedHold>();
    tMoreHolds->push_back(TimedHold{lockID, 1});
}

void DropTimedHold(TimedHold* hold) {
    if (hold >= tHolds && hold < tHolds + tHoldCount) {
        *hold = tHolds[--tHoldCount];
        return;
    }
    *hold = tMoreHolds->back();
    tMoreHolds->pop_back();
    if (tMoreHolds->empty()) {
        delete tMoreHolds;
        tMoreHolds = nullptr;
    }
}

// Records one more hold of the calling thread after an admission.
void NoteTimedHold(uint64_t lockID) {
    if (TimedHold* hold = FindTimedHold(lockID))
        ++hold->Holds;
    else
        AddTimedHold(lockID);
}

}  // namespace

TQRDReadWriteThreadSyncByCriticalSections::TQRDReadWriteThreadSyncByCriticalSections(
    bool bAllowNestedLocks, const TQRDLockOwner* pOwner, std::string_view OwnerDesc)
    : TQRDReadWriteThreadSync(pOwner, MakeLockOwnerName(pOwner, OwnerDesc)),
      FLockID(GNextLockID.fetch_add(1, std::memory_order_relaxed)),
      FAllowNestedLocks(bAllowNestedLocks) {}

void TQRDReadWriteThreadSyncByCriticalSections::WaitAndLockForRead() {
    if (FAllowNestedLocks)
        NestedWait(false);
    else
        TimedWait(false);
}

void TQRDReadWriteThreadSyncByCriticalSections::WaitAndLockForWrite() {
    if (FAllowNestedLocks)
        NestedWait(true);
    else
        TimedWait(true);
}

void TQRDReadWriteThreadSyncByCriticalSections::Unlock() {
    const uint32_t thread = platform::CurrentThreadId();
    if (FAllowNestedLocks)
        NestedUnlock(thread);
    else
        TimedUnlock(thread);
}

void TQRDReadWriteThreadSyncByCriticalSections::RaiseNotHeld(uint32_t thread, int64_t holders) {
    RaiseQRDError(ErrInvalidItemNo, MsgInvalidItemNo, {static_cast<int64_t>(thread), holders});
}

// Timed mode -----------------------------------------------------------------
//
// Each try decides on one snapshot of the state word and installs its outcome with one
// compare-and-swap (retried on a fresh snapshot when another thread changed the word
// in between), so admissions, refusals and recorded wait levels happen in one order,
// as if each try ran alone.

bool TQRDReadWriteThreadSyncByCriticalSections::TryTimedRead(uint8_t level, bool held) {
    uint64_t word = FState.load(std::memory_order_relaxed);
    for (;;) {
        const TimedState state = TimedState::Of(word);
        // A thread that holds the lock while it is written is the writer reading inside
        // its own write hold.
        const bool admitted = level >= state.MaxWaitReadLevel && (state.Active >= 0 || held) &&
                              (held || state.Holders < MostHolders);
        TimedState next = state;
        if (admitted) {
            next.Active = state.Active < 0 ? state.Active - 1 : state.Active + 1;
            next.MaxWaitReadLevel = 0;
            if (!held) ++next.Holders;
        } else if (level > state.MaxWaitReadLevel) {
            next.MaxWaitReadLevel = level;
        } else {
            return false;
        }
        if (FState.compare_exchange_weak(word, next.Word(), std::memory_order_acquire, std::memory_order_relaxed)) {
            if (admitted) NoteTimedHold(FLockID);
            return admitted;
        }
    }
}

bool TQRDReadWriteThreadSyncByCriticalSections::TryTimedWrite(uint8_t level, bool held) {
    uint64_t word = FState.load(std::memory_order_relaxed);
    for (;;) {
        const TimedState state = TimedState::Of(word);
        // Only the writer holds a written lock: a holder finding it written takes it again.
        const bool admitted = level >= state.MaxWaitWriteLevel && (state.Active == 0 || (state.Active < 0 && held));
        TimedState next = state;
        if (admitted) {
            --next.Active;
            next.MaxWaitWriteLevel = 0;
            if (!held) ++next.Holders;
        } else if (level > state.MaxWaitWriteLevel) {
            next.MaxWaitWriteLevel = level;
        } else {
            return false;
        }
        if (FState.compare_exchange_weak(word, next.Word(), std::memory_order_acquire, std::memory_order_relaxed)) {
            if (admitted) NoteTimedHold(FLockID);
            return admitted;
        }
    }
}

bool TQRDReadWriteThreadSyncByCriticalSections::TryBriefRead() {
    if (FAllowNestedLocks || FindTimedHold(FLockID) != nullptr) return false;
    uint64_t word = FState.load(std::memory_order_relaxed);
    for (;;) {
        const TimedState state = TimedState::Of(word);
        // The admission of a first try (level 0) by a thread without a hold; a refusal
        // records no level, as a first try's does not.
        if (state.MaxWaitReadLevel != 0 || state.Active < 0 || state.Holders == MostHolders) return false;
        if (FState.compare_exchange_weak(word, word + OneReadHoldAndHolder, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    }
}

void TQRDReadWriteThreadSyncByCriticalSections::EndBriefRead() {
    // The hold keeps FActive above 0 and the holders at 1 or more until it ends.
    FState.fetch_sub(OneReadHoldAndHolder, std::memory_order_release);
}

void TQRDReadWriteThreadSyncByCriticalSections::ClearTimedWaitLevel(bool forWrite) {
    uint64_t word = FState.load(std::memory_order_relaxed);
    TimedState next;
    do {
        next = TimedState::Of(word);
        (forWrite ? next.MaxWaitWriteLevel : next.MaxWaitReadLevel) = 0;
    } while (!FState.compare_exchange_weak(word, next.Word(), std::memory_order_relaxed));
}

void TQRDReadWriteThreadSyncByCriticalSections::TimedWait(bool forWrite) {
    // The thread's holds change only by its own acquisitions and releases, so whether
    // it holds the lock stays the same for the whole wait.
    const bool held = FindTimedHold(FLockID) != nullptr;
    // An uncontended acquisition never reads the clock: the wait starts at the first refusal.
    if (forWrite ? TryTimedWrite(0, held) : TryTimedRead(0, held)) return;
    const uint32_t start = GetTicks();
    WaitStep step;
    for (;;) {
        step.Sleep();
        const uint32_t elapsed = GetTicksElapsed(GetTicks(), start);
        if (elapsed > QRDMaxLockWaitTime) {
            // The level this waiter recorded must not hold back the next one.
            ClearTimedWaitLevel(forWrite);
            RaiseQRDError(forWrite ? ErrTimedWriteTimeout : ErrTimedReadTimeout, MsgLockTimeout,
                          {static_cast<int64_t>(elapsed), static_cast<int64_t>(QRDMaxLockWaitTime)});
        }
        const uint8_t level = GetWaitLevel(start, QRDMaxLockWaitTime);
        if (forWrite ? TryTimedWrite(level, held) : TryTimedRead(level, held)) return;
    }
}

void TQRDReadWriteThreadSyncByCriticalSections::TimedUnlock(uint32_t thread) {
    TimedHold* hold = FindTimedHold(FLockID);
    if (hold == nullptr) RaiseNotHeld(thread, TimedState::Of(FState.load(std::memory_order_relaxed)).Holders);
    const bool lastHold = hold->Holds == 1;
    // While this thread holds the lock the sign of FActive cannot change under it. A
    // reader's release takes one hold (and maybe one holder) off fields that are at
    // least 1, so it is a plain subtraction; the writer's counts up towards 0, which a
    // packed addition would carry into the next field, so it swaps the word.
    uint64_t word = FState.load(std::memory_order_relaxed);
    if (TimedState::Of(word).Active > 0) {
        FState.fetch_sub(lastHold ? OneReadHoldAndHolder : OneReadHold, std::memory_order_release);
    } else {
        TimedState next;
        do {
            next = TimedState::Of(word);
            ++next.Active;
            if (lastHold) --next.Holders;
        } while (
            !FState.compare_exchange_weak(word, next.Word(), std::memory_order_release, std::memory_order_relaxed));
    }
    if (lastHold)
        DropTimedHold(hold);
    else
        --hold->Holds;
}

// Nested mode ----------------------------------------------------------------

TQRDReadWriteThreadSyncByCriticalSections::ThreadHold* TQRDReadWriteThreadSyncByCriticalSections::FindHold(
    uint32_t thread) {
    for (ThreadHold& hold : FActiveThreads) {
        if (hold.ThreadID == thread) return &hold;
    }
    return nullptr;
}

bool TQRDReadWriteThreadSyncByCriticalSections::TryNestedRead(uint32_t thread) {
    std::lock_guard<std::mutex> guard(FSect);
    ThreadHold* hold = FActive != 0 ? FindHold(thread) : nullptr;
    if (hold == nullptr && FActive < 0) return false;  // another thread writes
    if (hold != nullptr) {
        ++hold->NumLocks;
    } else {
        FActiveThreads.push_back(ThreadHold{thread, 1});
        ++FActive;
    }
    return true;
}

bool TQRDReadWriteThreadSyncByCriticalSections::TryNestedWrite(uint32_t thread) {
    std::lock_guard<std::mutex> guard(FSect);
    ThreadHold* hold = FActive != 0 ? FindHold(thread) : nullptr;
    const bool soleHolder = hold != nullptr && FActiveThreads.size() == 1;
    if (FActive != 0 && !soleHolder) return false;
    FActive = -1;  // also turns a sole reader's hold into a write hold
    if (hold != nullptr)
        ++hold->NumLocks;
    else
        FActiveThreads.push_back(ThreadHold{thread, 1});
    return true;
}

void TQRDReadWriteThreadSyncByCriticalSections::NestedWait(bool forWrite) {
    const uint32_t thread = platform::CurrentThreadId();
    WaitStep step;
    while (!(forWrite ? TryNestedWrite(thread) : TryNestedRead(thread))) step.Sleep();
}

void TQRDReadWriteThreadSyncByCriticalSections::NestedUnlock(uint32_t thread) {
    std::lock_guard<std::mutex> guard(FSect);
    ThreadHold* hold = FindHold(thread);
    if (hold == nullptr) RaiseNotHeld(thread, static_cast<int64_t>(FActiveThreads.size()));
    if (--hold->NumLocks > 0) return;
    FActiveThreads.erase(FActiveThreads.begin() + (hold - FActiveThreads.data()));
    if (FActive < 1)
        FActive = 0;
    else
        --FActive;
}

// ---------------------------------------------------------------------------
// Exclusive lock

void TQRDReadWriteThreadSyncBySingleCriticalSection::RaiseNotHeld() const {
    const uint32_t thread = platform::CurrentThreadId();
    const int64_t holders = FSect.OwnerThreadId() != 0 ? 1 : 0;
    RaiseQRDError(ErrInvalidItemNo, MsgInvalidItemNo, {static_cast<int64_t>(thread), holders});
}

// ---------------------------------------------------------------------------
// Guards

TQRDReadLockGuard::~TQRDReadLockGuard() {
    try {
        FSync.Unlock();
    } catch (...) {
        // A destructor never throws; the hold was taken by the constructor.
    }
}

TQRDWriteLockGuard::~TQRDWriteLockGuard() {
    try {
        FSync.Unlock();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------
// Register of critical sections

namespace {

struct SectionRegister {
    std::mutex Guard;
    std::vector<std::unique_ptr<TQRDCriticalSection>> Records;  // oldest first
};

// Created on first use and never destroyed, so sections registered or deleted
// from other static objects' destructors always find it.
SectionRegister& Register() {
    static SectionRegister* const instance = new SectionRegister();
    return *instance;
}

}  // namespace

void InitCriticalSection(platform::RecursiveMutex& Section, std::string_view Owner, bool Log) {
    auto record = std::make_unique<TQRDCriticalSection>();
    record->CSect = &Section;
    record->Log = Log;
    record->Owner = std::string(Owner);
    SectionRegister& reg = Register();
    std::lock_guard<std::mutex> guard(reg.Guard);
    reg.Records.push_back(std::move(record));
}

void EnterCriticalSection(platform::RecursiveMutex& Section) {
    Section.Lock();
}

void LeaveCriticalSection(platform::RecursiveMutex& Section) {
    Section.Unlock();
}

void DeleteCriticalSection(platform::RecursiveMutex& Section) {
    SectionRegister& reg = Register();
    std::lock_guard<std::mutex> guard(reg.Guard);
    auto& records = reg.Records;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if ((*it)->CSect == &Section) {
            records.erase(std::next(it).base());
            return;
        }
    }
}

TQRDCriticalSection* FindCriticalSection(const platform::RecursiveMutex& Section) {
    try {
        SectionRegister& reg = Register();
        std::lock_guard<std::mutex> guard(reg.Guard);
        for (auto it = reg.Records.rbegin(); it != reg.Records.rend(); ++it) {
            if ((*it)->CSect == &Section) return it->get();
        }
    } catch (...) {
    }
    return nullptr;
}

void ReleaseThreadCriticalSections(uint32_t ThreadID) {
    try {
        SectionRegister& reg = Register();
        std::lock_guard<std::mutex> guard(reg.Guard);
        for (auto it = reg.Records.rbegin(); it != reg.Records.rend(); ++it) {
            platform::RecursiveMutex* section = (*it)->CSect;
            if (section->RecursionCount() > 0 && section->OwnerThreadId() == ThreadID) {
                section->ForceReleaseThread(ThreadID);
            }
        }
    } catch (...) {
    }
}

}  // namespace qrd
