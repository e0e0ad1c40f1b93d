/*
 * Paces repeated attempts to get a lock and rates how long a wait has lasted. TryToLock calls the
 * lock function, then lets Pause sleep in slices and call it again between them, so a lock that
 * comes free during a long delay is taken early.
 */
#include "qr4/storage/pages/QR4LockRetries.h"

#include <algorithm>

#include "platform/os/Clock.h"
#include "platform/text/Errors.h"

namespace qr4 {

namespace {

constexpr uint32_t LongestRest = 10;

}  // namespace

// 25 ms becomes 10, a try, 10, a try, then 5 and false; the caller makes the next try. For 0 it
// sleeps one short step, doubled each time up to 10 ms.
bool TQR4RetryPause::Pause(int64_t Milliseconds, const std::function<bool()>& TryBetween) {
    if (Milliseconds < 0) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    if (Milliseconds == 0) {
        platform::SleepMs(FZeroStep);
        FZeroStep = std::min(FZeroStep * 2, LongestRest);
        return false;
    }
    int64_t remaining = Milliseconds;
    while (remaining > LongestRest) {
        platform::SleepMs(LongestRest);
        remaining -= LongestRest;
        if (TryBetween && TryBetween()) return true;
    }
    platform::SleepMs(static_cast<uint32_t>(remaining));
    return false;
}

namespace QR4DiskEngine {

int32_t GetRetryDelay(int32_t Delay, int32_t, int32_t) { return Delay; }

// With a RetryCount of 0 or less the lock is never tried and the result is false.
bool TryToLock(const TQR4LockParams& LockParams, const std::function<bool()>& LockMethod) {
    TQR4RetryPause pause;
    for (int32_t attempt = 1; attempt <= LockParams.RetryCount; ++attempt) {
        if (LockMethod()) return true;
        if (pause.Pause(GetRetryDelay(LockParams.Delay, attempt, LockParams.RetryCount), LockMethod)) return true;
    }
    return false;
}

bool TryToLockMode(const TQR4LockParams& LockParams, bool Exclusive, const std::function<bool(bool)>& LockMethod) {
    return TryToLock(LockParams, [&] { return LockMethod(Exclusive); });
}

uint8_t GetLockWaitPriority(uint32_t WaitStartTime, uint32_t MaxWaitTime) {
    const uint32_t now = GetTicks();
    if (MaxWaitTime == 0 || now <= WaitStartTime) return 0;
    const uint64_t elapsed = GetTicksElapsed(now, WaitStartTime);
    // Maps the elapsed share to 1 to 255: 500 of 1000 ms gives 127, returned as 128. The cap keeps
    // overlong waits within a byte.
    const uint64_t q = std::min<uint64_t>(elapsed * 255 / MaxWaitTime, 255);
    return q == 255 ? 255 : static_cast<uint8_t>(q + 1);
}

}  // namespace QR4DiskEngine

}  // namespace qr4
