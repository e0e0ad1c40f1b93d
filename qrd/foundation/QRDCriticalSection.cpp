#include "qrd/foundation/QRDCriticalSection.h"

#include <algorithm>
#include <cstdio>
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

constexpr uint32_t NoThread = 0xFFFFFFFFu;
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
    std::string name = Owner != nullptr ? Owner->ClassName() : std::string("NULL Pointer");
    if (!OwnerDesc.empty()) {
        name += " - ";
        name += OwnerDesc;
    }
    char address[16];
    const auto low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Owner));
    std::snprintf(address, sizeof address, "%08X", static_cast<unsigned>(low));
    name += " - ";
    name += address;
    return name;
}

// ---------------------------------------------------------------------------
// Reader-writer lock

TQRDReadWriteThreadSyncByCriticalSections::TQRDReadWriteThreadSyncByCriticalSections(
    bool bAllowNestedLocks, const TQRDLockOwner* pOwner, std::string_view OwnerDesc)
    : TQRDReadWriteThreadSync(pOwner, MakeLockOwnerName(pOwner, OwnerDesc)),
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

TQRDReadWriteThreadSyncByCriticalSections::ThreadHold* TQRDReadWriteThreadSyncByCriticalSections::FindHold(
    uint32_t thread) {
    for (ThreadHold& hold : FActiveThreads) {
        if (hold.ThreadID == thread) return &hold;
    }
    return nullptr;
}

void TQRDReadWriteThreadSyncByCriticalSections::AddHold(uint32_t thread) {
    if (ThreadHold* hold = FindHold(thread))
        ++hold->NumLocks;
    else
        FActiveThreads.push_back(ThreadHold{thread, 1});
}

void TQRDReadWriteThreadSyncByCriticalSections::RaiseNotHeld(uint32_t thread) const {
    RaiseQRDError(ErrInvalidItemNo, MsgInvalidItemNo,
                  {static_cast<int64_t>(thread), static_cast<int64_t>(FActiveThreads.size())});
}

// Timed mode -----------------------------------------------------------------

// The wait level of a waiter; its first try has waited for nothing yet.
static uint8_t LevelOf(const uint32_t* start) {
    return start != nullptr ? GetWaitLevel(*start, QRDMaxLockWaitTime) : 0;
}

bool TQRDReadWriteThreadSyncByCriticalSections::TryTimedRead(uint32_t thread, const uint32_t* start) {
    std::lock_guard<std::mutex> guard(FSect);
    const uint8_t level = LevelOf(start);
    if (level >= FMaxWaitReadLevel && (FActive >= 0 || thread == FActiveThreadID)) {
        if (FActive < 0) {
            --FActive;  // the writer reads inside its own write hold
        } else {
            ++FActive;
            if (FActiveThreadID == NoThread) FActiveThreadID = thread;
        }
        FMaxWaitReadLevel = 0;
        AddHold(thread);
        return true;
    }
    if (level > FMaxWaitReadLevel) FMaxWaitReadLevel = level;
    return false;
}

bool TQRDReadWriteThreadSyncByCriticalSections::TryTimedWrite(uint32_t thread, const uint32_t* start) {
    std::lock_guard<std::mutex> guard(FSect);
    const uint8_t level = LevelOf(start);
    if (level >= FMaxWaitWriteLevel && (FActive == 0 || (FActive < 0 && thread == FActiveThreadID))) {
        --FActive;
        if (FActiveThreadID == NoThread) FActiveThreadID = thread;
        FMaxWaitWriteLevel = 0;
        AddHold(thread);
        return true;
    }
    if (level > FMaxWaitWriteLevel) FMaxWaitWriteLevel = level;
    return false;
}

void TQRDReadWriteThreadSyncByCriticalSections::TimedWait(bool forWrite) {
    const uint32_t thread = platform::CurrentThreadId();
    // An uncontended acquisition never reads the clock: the wait starts at the first refusal.
    if (forWrite ? TryTimedWrite(thread, nullptr) : TryTimedRead(thread, nullptr)) return;
    const uint32_t start = GetTicks();
    WaitStep step;
    for (;;) {
        step.Sleep();
        const uint32_t elapsed = GetTicksElapsed(GetTicks(), start);
        if (elapsed > QRDMaxLockWaitTime) {
            {
                // The level this waiter recorded must not hold back the next one.
                std::lock_guard<std::mutex> guard(FSect);
                (forWrite ? FMaxWaitWriteLevel : FMaxWaitReadLevel) = 0;
            }
            RaiseQRDError(forWrite ? ErrTimedWriteTimeout : ErrTimedReadTimeout, MsgLockTimeout,
                          {static_cast<int64_t>(elapsed), static_cast<int64_t>(QRDMaxLockWaitTime)});
        }
        if (forWrite ? TryTimedWrite(thread, &start) : TryTimedRead(thread, &start)) return;
    }
}

void TQRDReadWriteThreadSyncByCriticalSections::TimedUnlock(uint32_t thread) {
    std::lock_guard<std::mutex> guard(FSect);
    ThreadHold* hold = FindHold(thread);
    if (hold == nullptr) RaiseNotHeld(thread);
    if (--hold->NumLocks == 0) {
        FActiveThreads.erase(FActiveThreads.begin() + (hold - FActiveThreads.data()));
    }
    if (FActive < 0)
        ++FActive;
    else
        --FActive;
    if (FActive == 0) FActiveThreadID = NoThread;
}

// Nested mode ----------------------------------------------------------------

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
    if (hold == nullptr) RaiseNotHeld(thread);
    if (--hold->NumLocks > 0) return;
    FActiveThreads.erase(FActiveThreads.begin() + (hold - FActiveThreads.data()));
    if (FActive < 1)
        FActive = 0;
    else
        --FActive;
}

// ---------------------------------------------------------------------------
// Exclusive lock

void TQRDReadWriteThreadSyncBySingleCriticalSection::WaitAndLockForRead() {
    FSect.Lock();
}

void TQRDReadWriteThreadSyncBySingleCriticalSection::WaitAndLockForWrite() {
    FSect.Lock();
}

void TQRDReadWriteThreadSyncBySingleCriticalSection::Unlock() {
    if (FSect.Unlock()) return;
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
