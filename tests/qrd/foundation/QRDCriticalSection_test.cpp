#include "qrd/foundation/QRDCriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <random>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/Thread.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"

namespace {

using namespace qrd;

const std::string TimeoutPrefix = "Error - critical section timeout exceeded. Elapsed time, ms = ";
const std::string TimeoutSuffix = ". Maximum wait time, ms = 40960.";

// A test clock whose sleeps block until the test lets them pass, so a test can see
// that a waiter was refused, change the lock, and let it try exactly once more.
class SteppedClock : public platform::TestClock {
public:
    void Sleep(uint32_t milliseconds) override {
        {
            std::unique_lock<std::mutex> lock(FGuard);
            ++FSleeps;
            FChanged.notify_all();
            FChanged.wait(lock, [this] { return FOpen || FPermits > 0; });
            if (!FOpen) --FPermits;
        }
        TestClock::Sleep(milliseconds);
    }
    // True once `count` sleeps have begun; false when the waiter finished first.
    bool WaitForSleeps(int count) {
        std::unique_lock<std::mutex> lock(FGuard);
        FChanged.wait(lock, [&] { return FSleeps >= count || FFinished; });
        return FSleeps >= count;
    }
    void Permit(int count) {
        std::lock_guard<std::mutex> lock(FGuard);
        FPermits += count;
        FChanged.notify_all();
    }
    void Open() {
        std::lock_guard<std::mutex> lock(FGuard);
        FOpen = true;
        FChanged.notify_all();
    }
    void NoteFinished() {
        std::lock_guard<std::mutex> lock(FGuard);
        FFinished = true;
        FChanged.notify_all();
    }

private:
    std::mutex FGuard;
    std::condition_variable FChanged;
    int FSleeps = 0;
    int FPermits = 0;
    bool FOpen = false;
    bool FFinished = false;
};

// What happened to one acquisition attempt.
struct Attempt {
    int32_t Error = 0;  // 0: acquired
    std::string Message;
    uint32_t TicksWaited = 0;
};

Attempt TryAcquire(TQRDReadWriteThreadSync& sync, bool forWrite, bool unlockAfter) {
    Attempt attempt;
    const uint32_t start = platform::GetTickCount();
    try {
        sync.Lock(forWrite);
        if (unlockAfter) sync.Unlock();
    } catch (const EQRDException& e) {
        attempt.Error = e.NativeError;
        attempt.Message = e.what();
    }
    attempt.TicksWaited = platform::GetTickCount() - start;
    return attempt;
}

// One attempt made by a fresh thread (which holds nothing), released again when acquired.
Attempt TryAcquireElsewhere(TQRDReadWriteThreadSync& sync, bool forWrite) {
    Attempt attempt;
    std::thread([&] { attempt = TryAcquire(sync, forWrite, true); }).join();
    return attempt;
}

int32_t UnlockError(TQRDReadWriteThreadSync& sync, std::string* message = nullptr) {
    try {
        sync.Unlock();
    } catch (const EQRDException& e) {
        if (message != nullptr) *message = e.what();
        return e.NativeError;
    }
    return 0;
}

void ExpectTimeout(const Attempt& attempt, int32_t code) {
    EXPECT_EQ(attempt.Error, code);
    EXPECT_EQ(attempt.Message.rfind(TimeoutPrefix, 0), 0u) << attempt.Message;
    EXPECT_NE(attempt.Message.find(TimeoutSuffix + " - Native error: " + std::to_string(code)), std::string::npos)
        << attempt.Message;
    EXPECT_GT(attempt.TicksWaited, QRDMaxLockWaitTime);
    EXPECT_LE(attempt.TicksWaited, QRDMaxLockWaitTime + 20);
}

class TimedLockTest : public ::testing::Test {
protected:
    platform::TestClock FClock{1000};
    platform::ScopedClock FInstalled{FClock};
    TQRDReadWriteThreadSyncByCriticalSections FLock{false, nullptr, "timed"};
};

TEST_F(TimedLockTest, WriterTakesItAgainAndIsFreeAfterAsManyUnlocks) {
    const uint32_t before = FClock.Ticks();
    FLock.WaitAndLockForWrite();
    FLock.WaitAndLockForRead();
    FLock.WaitAndLockForWrite();
    EXPECT_EQ(FClock.Ticks(), before) << "the holder's own acquisitions never wait";

    FLock.Unlock();
    FLock.Unlock();
    ExpectTimeout(TryAcquireElsewhere(FLock, false), 12362);  // one hold left: still written

    FLock.Unlock();
    const Attempt after = TryAcquireElsewhere(FLock, true);
    EXPECT_EQ(after.Error, 0);
    EXPECT_EQ(after.TicksWaited, 0u);
    EXPECT_EQ(UnlockError(FLock), 11638) << "every hold was already released";
}

TEST_F(TimedLockTest, SoleReaderAskingToWriteTimesOut) {
    FLock.WaitAndLockForRead();
    ExpectTimeout(TryAcquire(FLock, true, true), 12363);
    FLock.Unlock();
    // A timed-out writer's recorded level does not hold back the next writer.
    const Attempt next = TryAcquireElsewhere(FLock, true);
    EXPECT_EQ(next.Error, 0);
    EXPECT_EQ(next.TicksWaited, 0u);
}

TEST_F(TimedLockTest, ReaderTimesOutWhileAnotherThreadWritesAndNextReaderEntersAtOnce) {
    FLock.WaitAndLockForWrite();
    ExpectTimeout(TryAcquireElsewhere(FLock, false), 12362);
    FLock.Unlock();
    const Attempt next = TryAcquireElsewhere(FLock, false);
    EXPECT_EQ(next.Error, 0);
    EXPECT_EQ(next.TicksWaited, 0u);
}

TEST_F(TimedLockTest, ReadersShareAndExcludeWriters) {
    FLock.WaitAndLockForRead();
    const Attempt reader = TryAcquireElsewhere(FLock, false);
    EXPECT_EQ(reader.Error, 0);
    EXPECT_EQ(reader.TicksWaited, 0u);
    ExpectTimeout(TryAcquireElsewhere(FLock, true), 12363);
    FLock.Unlock();
}

// A brief read gets in like a first read of a thread without a hold, shuts writers
// out while it lasts, and is no hold of the thread: the thread's Unlock is refused.
TEST_F(TimedLockTest, BriefReadsShareAndExcludeWritersAndAreNoHoldsOfTheThread) {
    ASSERT_TRUE(FLock.TryBriefRead());
    const Attempt reader = TryAcquireElsewhere(FLock, false);
    EXPECT_EQ(reader.Error, 0);
    EXPECT_EQ(reader.TicksWaited, 0u);
    ExpectTimeout(TryAcquireElsewhere(FLock, true), 12363);
    EXPECT_EQ(UnlockError(FLock), 11638);
    ASSERT_TRUE(FLock.TryBriefRead()) << "brief reads share";
    FLock.EndBriefRead();
    ExpectTimeout(TryAcquireElsewhere(FLock, true), 12363);  // one brief read left
    FLock.EndBriefRead();
    const Attempt writer = TryAcquireElsewhere(FLock, true);
    EXPECT_EQ(writer.Error, 0);
    EXPECT_EQ(writer.TicksWaited, 0u);
}

// Where the calling thread holds the lock, another thread writes, or the lock is
// nested, a brief read is refused and leaves the lock as it was.
TEST_F(TimedLockTest, BriefReadIsRefusedAndChangesNothingWhereItCannotGetInAtOnce) {
    TQRDReadWriteThreadSyncByCriticalSections nested(true, nullptr, "nested");
    struct Row {
        const char* Name;
        TQRDReadWriteThreadSyncByCriticalSections* Lock;
        int HeldHere;  // 0 none, 1 read, 2 write
        bool WrittenElsewhere;
    };
    const Row rows[] = {{"this thread reads", &FLock, 1, false},
                        {"this thread writes", &FLock, 2, false},
                        {"another thread writes", &FLock, 0, true},
                        {"nested lock", &nested, 0, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TQRDReadWriteThreadSyncByCriticalSections& lock = *row.Lock;
        if (row.HeldHere != 0) lock.Lock(row.HeldHere == 2);
        std::latch held(1);
        std::binary_semaphore done(0);
        std::thread writer;
        if (row.WrittenElsewhere) {
            writer = std::thread([&] {
                lock.WaitAndLockForWrite();
                held.count_down();
                done.acquire();
                lock.Unlock();
            });
            held.wait();
        }
        EXPECT_FALSE(lock.TryBriefRead());
        if (row.WrittenElsewhere) {
            done.release();
            writer.join();
        }
        if (row.HeldHere != 0) lock.Unlock();
        EXPECT_EQ(UnlockError(lock), 11638) << "a refused brief read left a hold";
        const Attempt after = TryAcquireElsewhere(lock, true);
        EXPECT_EQ(after.Error, 0);
        EXPECT_EQ(after.TicksWaited, 0u);
    }
}

// Two reader threads hold the lock together; a writer is refused until both have left.
TEST(TimedLockWaitTest, WriterWaitsUntilBothReadersLeft) {
    SteppedClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(false, nullptr, "readers");

    std::latch bothHold(2);
    std::binary_semaphore releaseFirst(0), releaseSecond(0);
    auto reader = [&](std::binary_semaphore& release) {
        lock.WaitAndLockForRead();
        bothHold.count_down();
        release.acquire();
        lock.Unlock();
    };
    std::thread first(reader, std::ref(releaseFirst));
    std::thread second(reader, std::ref(releaseSecond));
    bothHold.wait();
    EXPECT_EQ(clock.Ticks(), 0u) << "the second reader did not wait";

    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.WaitAndLockForWrite();
        written = true;
        lock.Unlock();
        clock.NoteFinished();
    });
    EXPECT_TRUE(clock.WaitForSleeps(1));
    EXPECT_FALSE(written);

    releaseFirst.release();
    first.join();
    clock.Permit(1);
    EXPECT_TRUE(clock.WaitForSleeps(2)) << "the writer got in while a reader still held the lock";
    EXPECT_FALSE(written);

    releaseSecond.release();
    second.join();
    clock.Open();
    writer.join();
    EXPECT_TRUE(written);
}

// A newcomer reader yields to a reader that has waited longer, even on a free lock.
TEST(TimedLockWaitTest, NewcomerYieldsToLongerWaitingReader) {
    SteppedClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(false, nullptr, "levels");

    lock.WaitAndLockForWrite();
    std::atomic<int> readersIn{0};
    auto reader = [&] {
        lock.WaitAndLockForRead();
        ++readersIn;
        lock.Unlock();
    };
    std::thread early(reader);
    // 100 refused tries of about 955 ms in all: the early reader records level 5.
    ASSERT_TRUE(clock.WaitForSleeps(1));
    clock.Permit(100);
    ASSERT_TRUE(clock.WaitForSleeps(101));
    lock.Unlock();

    std::thread newcomer([&] {
        reader();
        clock.NoteFinished();
    });
    EXPECT_TRUE(clock.WaitForSleeps(102)) << "the newcomer did not yield to the longer waiter";
    EXPECT_EQ(readersIn, 0);
    clock.Open();
    early.join();
    newcomer.join();
    EXPECT_EQ(readersIn, 2);
}

// While a writer waits, readers keep coming and going at once (a waiting writer holds
// back no reader, and the open lock's way in never sleeps); the writer gets in only in a
// moment when no reader holds the lock, and while it writes a new reader waits.
TEST(TimedLockWaitTest, WriterWaitsWhileReadersComeAndGo) {
    SteppedClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(false, nullptr, "readers come and go");

    // A reader thread that takes the lock, reports, and leaves when told to.
    struct Reader {
        std::binary_semaphore Held{0}, Leave{0};
        std::thread Thread;
    };
    auto startReader = [&](Reader& r) {
        r.Thread = std::thread([&] {
            lock.WaitAndLockForRead();
            r.Held.release();
            r.Leave.acquire();
            lock.Unlock();
        });
        r.Held.acquire();
    };
    auto stopReader = [](Reader& r) {
        r.Leave.release();
        r.Thread.join();
    };

    Reader first, second, third;
    startReader(first);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.WaitAndLockForWrite();
        written = true;
        lock.Unlock();
    });
    ASSERT_TRUE(clock.WaitForSleeps(1));

    // Readers come while the writer waits: none of them sleeps (a sleep would block in
    // the stepped clock, which has no permits, and startReader would not return).
    startReader(second);
    stopReader(first);
    clock.Permit(1);
    ASSERT_TRUE(clock.WaitForSleeps(2));
    EXPECT_FALSE(written) << "the writer got in beside the second reader";
    startReader(third);
    stopReader(second);
    clock.Permit(1);
    ASSERT_TRUE(clock.WaitForSleeps(3));
    EXPECT_FALSE(written) << "the writer got in beside the third reader";
    stopReader(third);
    EXPECT_EQ(clock.Ticks(), 1u + 2u) << "only the writer's two refused tries slept";

    // The lock is free: the writer's next try gets in.
    clock.Permit(1);
    writer.join();
    EXPECT_TRUE(written);

    // While a writer holds the lock, a new reader waits.
    std::binary_semaphore writing(0), leave(0);
    std::thread holder([&] {
        lock.WaitAndLockForWrite();
        writing.release();
        leave.acquire();
        lock.Unlock();
    });
    writing.acquire();
    std::atomic<bool> read{false};
    std::thread reader([&] {
        lock.WaitAndLockForRead();
        read = true;
        lock.Unlock();
        clock.NoteFinished();
    });
    EXPECT_TRUE(clock.WaitForSleeps(4)) << "a reader got in beside the writer";
    EXPECT_FALSE(read);
    leave.release();
    holder.join();
    clock.Open();
    reader.join();
    EXPECT_TRUE(read);
}

// A writer's recorded wait level holds back a newcomer writer even when the newcomer
// finds the lock free: the open lock's quick way in is taken only at the level of the
// longest waiter of its kind.
TEST(TimedLockWaitTest, NewcomerWriterYieldsToLongerWaitingWriter) {
    SteppedClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(false, nullptr, "writer levels");

    lock.WaitAndLockForRead();
    std::atomic<int> writersIn{0};
    auto writer = [&] {
        lock.WaitAndLockForWrite();
        ++writersIn;
        lock.Unlock();
    };
    std::thread early(writer);
    // 100 refused tries of about 955 ms in all: the early writer records level 5.
    ASSERT_TRUE(clock.WaitForSleeps(1));
    clock.Permit(100);
    ASSERT_TRUE(clock.WaitForSleeps(101));
    lock.Unlock();

    // Readers are not held back by a writer's level.
    const Attempt reader = TryAcquireElsewhere(lock, false);
    EXPECT_EQ(reader.Error, 0);
    EXPECT_EQ(reader.TicksWaited, 0u);

    std::thread newcomer([&] {
        writer();
        clock.NoteFinished();
    });
    EXPECT_TRUE(clock.WaitForSleeps(102)) << "the newcomer did not yield to the longer waiter";
    EXPECT_EQ(writersIn, 0);
    clock.Open();
    early.join();
    newcomer.join();
    EXPECT_EQ(writersIn, 2);
}

// A clock that notes which threads slept on it and runs a hook before each sleep.
class SleepNotingClock : public platform::TestClock {
public:
    std::function<void()> BeforeSleep;

    void Sleep(uint32_t milliseconds) override {
        {
            std::lock_guard<std::mutex> lock(FGuard);
            FSleepers.insert(std::this_thread::get_id());
        }
        if (BeforeSleep) BeforeSleep();
        TestClock::Sleep(milliseconds);
    }
    bool Slept(std::thread::id thread) {
        std::lock_guard<std::mutex> lock(FGuard);
        return FSleepers.count(thread) != 0;
    }

private:
    std::mutex FGuard;
    std::set<std::thread::id> FSleepers;
};

// Two readers take turns so that the lock is never free: between any two tries of a
// waiting writer one of them leaves and comes back. The writer waits the whole maximum
// wait and gives up with 12363; the readers never sleep. Once they have left, the next
// writer gets in at once.
TEST(TimedLockWaitTest, WriterTimesOutWhileOverlappingReadersComeAndGo) {
    SleepNotingClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(false, nullptr, "overlapping readers");

    std::atomic<bool> done{false}, stop{false};
    std::atomic<int> turns{0};
    std::binary_semaphore started(0), secondHolds(0), firstHolds(0);
    // The first reader leaves and comes back only while the second holds, and the
    // second leaves only once the first is back.
    std::thread first([&] {
        lock.WaitAndLockForRead();
        started.release();
        for (;;) {
            secondHolds.acquire();
            lock.Unlock();
            if (stop) break;
            lock.WaitAndLockForRead();
            ++turns;
            firstHolds.release();
        }
    });
    std::thread second([&] {
        while (!done) {
            lock.WaitAndLockForRead();
            secondHolds.release();
            firstHolds.acquire();
            lock.Unlock();
        }
        stop = true;
        secondHolds.release();
    });
    started.acquire();

    int seen = 0;
    clock.BeforeSleep = [&] {
        // Let the readers change places once more (bounded, should a reader be stuck).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (turns.load() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        seen = turns.load();
    };
    const Attempt attempt = TryAcquireElsewhere(lock, true);
    clock.BeforeSleep = nullptr;
    done = true;
    const std::thread::id firstId = first.get_id(), secondId = second.get_id();
    first.join();
    second.join();

    ExpectTimeout(attempt, 12363);
    EXPECT_GT(turns.load(), 4000) << "the readers did not come and go during the wait";
    EXPECT_FALSE(clock.Slept(firstId));
    EXPECT_FALSE(clock.Slept(secondId));
    const Attempt next = TryAcquireElsewhere(lock, true);
    EXPECT_EQ(next.Error, 0);
    EXPECT_EQ(next.TicksWaited, 0u);
}

// Real threads on a real clock: readers (some taking the lock twice) and writers
// (some reading inside their write hold) never meet inside the lock, and every hold is
// released in the end.
// Real time and real sleeps, counted.
class CountingRealClock : public platform::Clock {
public:
    uint32_t Ticks() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void Sleep(uint32_t milliseconds) override {
        ++Sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    std::atomic<int> Sleeps{0};
};

TEST(TimedLockWaitTest, ReadersAndWritersNeverMeetInside) {
    CountingRealClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(false, nullptr, "mixed");
    std::atomic<int> readersInside{0}, writersInside{0}, clashes{0}, errors{0};
    int64_t first = 0, second = 0;  // written together under the write lock
    constexpr int threadCount = 6;
    constexpr int rounds = 20000;
    std::latch start(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(77 + t);
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                try {
                    const auto pick = random() % 16;
                    if (pick == 1 && lock.TryBriefRead()) {
                        readersInside.fetch_add(1);
                        if (writersInside.load() != 0 || first != second) ++clashes;
                        readersInside.fetch_sub(1);
                        lock.EndBriefRead();
                    } else if (pick == 0) {
                        TQRDWriteLockGuard write(lock);
                        if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++clashes;
                        // The writer's own brief read is refused: it holds the lock.
                        if (lock.TryBriefRead()) ++clashes;
                        ++first;
                        if (random() % 2 == 0) {
                            TQRDReadLockGuard readInside(lock);
                            ++second;
                        } else {
                            ++second;
                        }
                        writersInside.fetch_sub(1);
                    } else {
                        TQRDReadLockGuard read(lock);
                        readersInside.fetch_add(1);
                        if (writersInside.load() != 0 || first != second) ++clashes;
                        if (random() % 4 == 0) TQRDReadLockGuard again(lock);
                        if (lock.TryBriefRead()) ++clashes;
                        readersInside.fetch_sub(1);
                    }
                } catch (const EQRDException&) {
                    ++errors;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(clashes.load(), 0);
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(first, second);
    EXPECT_GT(first, 0);
    EXPECT_GT(clock.Sleeps.load(), 0) << "nobody had to wait: the test shows nothing";
    const Attempt after = TryAcquireElsewhere(lock, true);
    EXPECT_EQ(after.Error, 0) << "a hold was left behind";
    EXPECT_EQ(UnlockError(lock), 11638);
}

TEST(NestedLockTest, SoleReaderUpgradesAtOnceAndSecondReaderWaitsForAllHolds) {
    SteppedClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(true, nullptr, "nested");

    lock.WaitAndLockForRead();
    lock.WaitAndLockForWrite();  // would block in a sleep of the stepped clock if it waited
    EXPECT_EQ(clock.Ticks(), 0u);

    std::atomic<bool> entered{false};
    std::thread reader([&] {
        lock.WaitAndLockForRead();
        entered = true;
        lock.Unlock();
        clock.NoteFinished();
    });
    EXPECT_TRUE(clock.WaitForSleeps(1));
    EXPECT_FALSE(entered);

    lock.Unlock();  // the write hold; the upgraded thread still writes
    clock.Permit(1);
    EXPECT_TRUE(clock.WaitForSleeps(2)) << "the reader got in before every hold was released";
    EXPECT_FALSE(entered);

    lock.Unlock();
    clock.Open();
    reader.join();
    EXPECT_TRUE(entered);
}

TEST(NestedLockTest, ReaderUpgradesOnlyOnceTheOtherReaderLeft) {
    SteppedClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(true, nullptr, "nested");

    lock.WaitAndLockForRead();
    std::atomic<bool> upgraded{false};
    std::thread other([&] {
        lock.WaitAndLockForRead();
        lock.WaitAndLockForWrite();
        upgraded = true;
        lock.Unlock();
        lock.Unlock();
        clock.NoteFinished();
    });
    EXPECT_TRUE(clock.WaitForSleeps(1)) << "a reader upgraded beside another reader";
    EXPECT_FALSE(upgraded);
    lock.Unlock();
    clock.Open();
    other.join();
    EXPECT_TRUE(upgraded);
}

TEST(NestedLockTest, WriterWaitsForTheRemainingReader) {
    SteppedClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(true, nullptr, "nested");

    lock.WaitAndLockForRead();
    lock.WaitAndLockForRead();
    std::latch held(1);
    std::binary_semaphore release(0);
    std::thread reader([&] {
        lock.WaitAndLockForRead();
        held.count_down();
        release.acquire();
        lock.Unlock();
    });
    held.wait();
    lock.Unlock();
    lock.Unlock();  // this thread has left; the other reader still holds

    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.WaitAndLockForWrite();
        written = true;
        lock.Unlock();
        clock.NoteFinished();
    });
    EXPECT_TRUE(clock.WaitForSleeps(1)) << "a writer got in beside a reader";
    EXPECT_FALSE(written);
    release.release();
    reader.join();
    clock.Open();
    writer.join();
    EXPECT_TRUE(written);
}

// ---------------------------------------------------------------------------
// A lone Unlock in every kind of lock

struct LockKind {
    const char* Name;
    std::function<std::unique_ptr<TQRDReadWriteThreadSync>()> Make;
};

class LoneUnlockTest : public ::testing::TestWithParam<LockKind> {
protected:
    platform::TestClock FClock;
    platform::ScopedClock FInstalled{FClock};
};

TEST_P(LoneUnlockTest, RaisesOnFreeLock) {
    auto lock = GetParam().Make();
    std::string message;
    EXPECT_EQ(UnlockError(*lock, &message), 11638);
    const std::string expected = "Invalid item number - ItemNo = " + std::to_string(platform::CurrentThreadId()) +
                                 ", ItemCount = 0 - Native error: 11638";
    EXPECT_EQ(message, expected);
    const Attempt after = TryAcquireElsewhere(*lock, true);
    EXPECT_EQ(after.Error, 0);
    EXPECT_EQ(after.TicksWaited, 0u);
}

TEST_P(LoneUnlockTest, RaisesWhileAnotherThreadHoldsAndLeavesItsHold) {
    auto lock = GetParam().Make();
    std::latch held(1);
    std::binary_semaphore tried(0);
    int32_t holderUnlockError = -1;
    std::thread holder([&] {
        lock->WaitAndLockForWrite();
        held.count_down();
        tried.acquire();
        holderUnlockError = UnlockError(*lock);
    });
    held.wait();
    std::string message;
    EXPECT_EQ(UnlockError(*lock, &message), 11638);
    EXPECT_NE(message.find(", ItemCount = 1 - Native error: 11638"), std::string::npos) << message;
    tried.release();
    holder.join();
    EXPECT_EQ(holderUnlockError, 0);
    const Attempt after = TryAcquireElsewhere(*lock, true);
    EXPECT_EQ(after.Error, 0) << "the lone Unlock changed the lock";
    EXPECT_EQ(after.TicksWaited, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, LoneUnlockTest,
    ::testing::Values(
        LockKind{"Timed",
                 [] { return std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(false, nullptr, ""); }},
        LockKind{"Nested",
                 [] { return std::make_unique<TQRDReadWriteThreadSyncByCriticalSections>(true, nullptr, ""); }},
        LockKind{"Single", [] { return std::make_unique<TQRDReadWriteThreadSyncBySingleCriticalSection>(); }}),
    [](const ::testing::TestParamInfo<LockKind>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Guards, Lock(Exclusive) and the owner description

TEST(LockGuardTest, HoldsForTheGuardsLifetime) {
    platform::TestClock clock;
    platform::ScopedClock installed(clock);
    TQRDReadWriteThreadSyncByCriticalSections lock(false, nullptr, "");
    {
        TQRDReadLockGuard guard(lock);
        EXPECT_EQ(TryAcquireElsewhere(lock, false).Error, 0);
        ExpectTimeout(TryAcquireElsewhere(lock, true), 12363);
    }
    {
        TQRDWriteLockGuard guard(lock);
        ExpectTimeout(TryAcquireElsewhere(lock, false), 12362);
    }
    const Attempt after = TryAcquireElsewhere(lock, true);
    EXPECT_EQ(after.Error, 0);
    EXPECT_EQ(after.TicksWaited, 0u);
}

TEST(LockGuardTest, SingleSectionIsExclusiveAndReentrant) {
    TQRDReadWriteThreadSyncBySingleCriticalSection lock;
    lock.WaitAndLockForRead();
    lock.WaitAndLockForWrite();  // re-entrant for the holder
    std::latch trying(1);
    std::atomic<bool> entered{false};
    std::thread other([&] {
        trying.count_down();
        lock.WaitAndLockForRead();
        entered = true;
        lock.Unlock();
    });
    trying.wait();
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    EXPECT_FALSE(entered) << "a reader entered beside the holder";
    lock.Unlock();
    lock.Unlock();
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(UnlockError(lock), 11638);
}

class NamedOwner : public TQRDLockOwner {
public:
    std::string ClassName() const override { return "TQRDTableData"; }
};

TEST(LockOwnerNameTest, Descriptions) {
    NamedOwner owner;
    char address[16];
    std::snprintf(address, sizeof address, "%08X",
                  static_cast<unsigned>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&owner))));
    struct Case {
        const TQRDLockOwner* owner;
        const char* desc;
        std::string expected;
    };
    const Case cases[] = {
        {nullptr, "", "NULL Pointer - 00000000"},
        {nullptr, "Pages", "NULL Pointer - Pages - 00000000"},
        {&owner, "", "TQRDTableData - " + std::string(address)},
        {&owner, "Records", "TQRDTableData - Records - " + std::string(address)},
    };
    for (const Case& c : cases) {
        TQRDReadWriteThreadSyncByCriticalSections lock(false, c.owner, c.desc);
        EXPECT_EQ(lock.OwnerName(), c.expected);
        EXPECT_EQ(lock.Owner(), c.owner);
    }
    EXPECT_EQ(std::string(address).size(), 8u);
}

// The address part is the low 32 bits in 8 upper-case hexadecimal digits, as "%08X"
// writes them, for owners at many addresses (every digit value turns up).
TEST(LockOwnerNameTest, TheAddressIsWrittenAsPrintfWritesIt) {
    std::vector<std::unique_ptr<NamedOwner>> owners;
    for (int i = 0; i < 64; ++i) owners.push_back(std::make_unique<NamedOwner>());
    std::vector<NamedOwner> packed(64);
    std::vector<const TQRDLockOwner*> all;
    for (const auto& owner : owners) all.push_back(owner.get());
    for (const NamedOwner& owner : packed) all.push_back(&owner);
    for (const TQRDLockOwner* owner : all) {
        char address[16];
        std::snprintf(address, sizeof address, "%08X",
                      static_cast<unsigned>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(owner))));
        EXPECT_EQ(MakeLockOwnerName(owner, "Main"), "TQRDTableData - Main - " + std::string(address));
    }
}

// ---------------------------------------------------------------------------
// Register of critical sections

TEST(CriticalSectionRegisterTest, FindReportsRegisteredSectionsOnly) {
    platform::RecursiveMutex never, registered;
    EXPECT_EQ(FindCriticalSection(never), nullptr);

    InitCriticalSection(registered, "Cache", true);
    TQRDCriticalSection* record = FindCriticalSection(registered);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->CSect, &registered);
    EXPECT_EQ(record->Owner, "Cache");
    EXPECT_TRUE(record->Log);

    DeleteCriticalSection(registered);
    EXPECT_EQ(FindCriticalSection(registered), nullptr);
    DeleteCriticalSection(registered);  // deleting an unregistered section does nothing
}

TEST(CriticalSectionRegisterTest, SectionsOfAnEndedThreadAreReleased) {
    platform::RecursiveMutex registered, unregistered, heldByMain;
    InitCriticalSection(registered, "Pages", false);
    InitCriticalSection(heldByMain, "Main", false);
    EnterCriticalSection(heldByMain);

    uint32_t deadThread = 0;
    std::thread([&] {
        deadThread = platform::CurrentThreadId();
        EnterCriticalSection(registered);
        EnterCriticalSection(registered);
        unregistered.Lock();
    }).join();
    EXPECT_EQ(registered.OwnerThreadId(), deadThread);
    EXPECT_EQ(registered.RecursionCount(), 2u);
    EXPECT_FALSE(registered.TryLock());

    ReleaseThreadCriticalSections(deadThread);

    EXPECT_EQ(registered.OwnerThreadId(), 0u);
    bool enteredElsewhere = false;
    std::thread([&] {
        enteredElsewhere = registered.TryLock();
        if (enteredElsewhere) LeaveCriticalSection(registered);
    }).join();
    EXPECT_TRUE(enteredElsewhere);
    // Only registered sections held by that thread are touched.
    EXPECT_EQ(unregistered.OwnerThreadId(), deadThread);
    EXPECT_EQ(heldByMain.RecursionCount(), 1u);

    LeaveCriticalSection(heldByMain);
    unregistered.ForceReleaseThread(deadThread);
    DeleteCriticalSection(registered);
    DeleteCriticalSection(heldByMain);
}

}  // namespace
