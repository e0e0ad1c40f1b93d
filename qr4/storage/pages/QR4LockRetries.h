#pragma once
// The lock retry routines of the disk engine: a lock method tried a bounded number
// of times with pauses between the tries, and the wait priority of a session that
// waits for a table lock.
//
// Every pause goes through the platform's sleep and never rests more than 10 ms
// between two tries: a pause of 0 ms is slept as 1 ms growing to 10 ms within one
// wait, a pause of 1 to 10 ms as given, and a longer pause in steps of 10 ms and a
// remainder with a try between the steps, so a wait lasts as long as asked.

#include <cstdint>
#include <functional>

#include "qr4/foundation/QR4Types.h"  // TQR4LockParams

namespace qr4 {

// The pauses of one wait.
class TQR4RetryPause {
public:
    // Sleeps a pause of Milliseconds; for a pause longer than 10 ms TryBetween runs
    // between its steps, and true comes back as soon as it succeeds. A negative pause
    // raises the platform's range error.
    bool Pause(int64_t Milliseconds, const std::function<bool()>& TryBetween);

private:
    uint32_t FZeroStep = 1;
};

namespace QR4DiskEngine {

// The pause before a retry: the same before every retry.
int32_t GetRetryDelay(int32_t Delay, int32_t RetryNo, int32_t RetryCount);
// Tries LockMethod up to RetryCount times with a pause of Delay after each refusal
// (the last one too); false after the last, or at once for a RetryCount below 1.
bool TryToLock(const TQR4LockParams& LockParams, const std::function<bool()>& LockMethod);
// The same for a lock method that takes the lock mode.
bool TryToLockMode(const TQR4LockParams& LockParams, bool Exclusive, const std::function<bool(bool)>& LockMethod);
// 0 when MaxWaitTime is 0 or no time has passed since WaitStartTime; else
// 1 + 255 * elapsed / MaxWaitTime, at most 255.
uint8_t GetLockWaitPriority(uint32_t WaitStartTime, uint32_t MaxWaitTime);

}  // namespace QR4DiskEngine

}  // namespace qr4
