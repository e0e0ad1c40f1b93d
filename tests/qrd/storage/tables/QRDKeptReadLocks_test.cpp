// Kept read locks: which S bytes a lock file holds for its sessions, when they go
// back to the file, and the process's sweeper that releases idle ones.

#include "qrd/storage/tables/QRDKeptReadLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace qrd {
namespace {

// The file's side of the bytes: which sessions' S bytes are locked. A release of a
// byte that is not locked is a fault of the keeper.
struct FakeBytes {
    std::mutex Lock;
    std::set<int32_t> Locked;
    int32_t BadReleases = 0;
    void Release(int32_t Session) {
        std::lock_guard guard(Lock);
        if (Locked.erase(Session) == 0) ++BadReleases;
    }
    void Take(int32_t Session) {
        std::lock_guard guard(Lock);
        Locked.insert(Session);
    }
    std::set<int32_t> Now() {
        std::lock_guard guard(Lock);
        return Locked;
    }
};

struct KeptLocks : ::testing::Test {
    // The test makes the passes: the sweeper's thread stays out.
    KeptLocks()
        : locks(std::make_unique<TQRDKeptReadLocks>([this](int32_t s) { bytes.Release(s); }, &bytes, false)) {}
    // The file took the session's byte, as TryLockS does.
    void Take(int32_t Session) {
        bytes.Take(Session);
        locks->Taken(Session);
    }
    FakeBytes bytes;
    std::unique_ptr<TQRDKeptReadLocks> locks;
};

TEST_F(KeptLocks, AKeptByteIsTakenBackUntilItHasLivedThroughTheLongestHold) {
    Take(3);
    ASSERT_TRUE(locks->Keep(3));
    EXPECT_TRUE(locks->IsKept(3));
    EXPECT_TRUE(locks->TakeBack(3));
    EXPECT_FALSE(locks->IsKept(3));
    EXPECT_TRUE(locks->IsHeld(3));
    // Counted from when it was taken, not from when it was last given back.
    for (uint32_t i = 1; i < TQRDKeptReadLocks::MaxHoldPasses; ++i) {
        ASSERT_TRUE(locks->Keep(3));
        locks->Pass();
        EXPECT_TRUE(locks->TakeBack(3)) << i;
    }
    ASSERT_TRUE(locks->Keep(3));
    locks->Pass();
    EXPECT_FALSE(locks->TakeBack(3));
    EXPECT_FALSE(locks->IsHeld(3));
    EXPECT_EQ(bytes.Now().count(3), 0u);
    // Taken anew through the file, it may be kept again.
    Take(3);
    ASSERT_TRUE(locks->Keep(3));
    EXPECT_TRUE(locks->TakeBack(3));
    EXPECT_EQ(bytes.BadReleases, 0);
}

TEST_F(KeptLocks, OnlyBytesTakenThroughTheKeeperAreKeptAndHeldOnesAreNeverReleasedByIt) {
    EXPECT_FALSE(locks->Keep(4));
    EXPECT_FALSE(locks->TakeBack(4));
    Take(5);
    Take(6);
    ASSERT_TRUE(locks->Keep(6));
    for (int i = 0; i < 5; ++i) locks->Pass();
    locks->ReleaseKept();
    locks->ReleaseSession(5);
    EXPECT_EQ(bytes.Now(), (std::set<int32_t>{5}));  // 5 is the lock manager's, 6 was kept
    // A byte the lock manager holds is granted again as it is.
    EXPECT_TRUE(locks->TakeBack(5));
    locks->Forget(5);
    EXPECT_FALSE(locks->IsHeld(5));
    EXPECT_EQ(bytes.BadReleases, 0);
}

TEST_F(KeptLocks, AByteNotUsedSinceThePassBeforeGoes) {
    Take(1);
    Take(2);
    ASSERT_TRUE(locks->Keep(1));
    ASSERT_TRUE(locks->Keep(2));
    locks->Pass();  // both were used since the last pass
    EXPECT_EQ(bytes.Now(), (std::set<int32_t>{1, 2}));
    ASSERT_TRUE(locks->TakeBack(2));
    ASSERT_TRUE(locks->Keep(2));
    locks->Pass();
    EXPECT_FALSE(locks->IsHeld(1));
    EXPECT_TRUE(locks->IsKept(2));
    locks->Pass();
    EXPECT_TRUE(bytes.Now().empty());
    EXPECT_EQ(bytes.BadReleases, 0);
}

TEST_F(KeptLocks, ABreakInTheHoldEndsWhatCountsAsHeldSinceAMark) {
    Take(1);
    const uint64_t mark = TQRDKeptReadLocks::Mark();
    EXPECT_TRUE(locks->HeldSince(1, mark));
    EXPECT_FALSE(locks->HeldSince(1, 0));
    ASSERT_TRUE(locks->Keep(1));
    ASSERT_TRUE(locks->TakeBack(1));
    EXPECT_TRUE(locks->HeldSince(1, mark));
    locks->Renew();
    EXPECT_FALSE(locks->HeldSince(1, mark));
    const uint64_t later = TQRDKeptReadLocks::Mark();
    EXPECT_TRUE(locks->HeldSince(1, later));
    locks->Forget(1);
    bytes.Release(1);
    Take(1);  // taken again: a new hold
    EXPECT_FALSE(locks->HeldSince(1, later));
}

// The stamp moves with every change that can turn a HeldSince answer, and with no read
// after read; objects never share one.
TEST_F(KeptLocks, TheStampMovesWhenWhatHeldSinceAnswersMayChange) {
    TQRDKeptReadLocks other([](int32_t) {}, &bytes, false);
    EXPECT_NE(locks->Stamp(), 0u);
    EXPECT_NE(other.Stamp(), locks->Stamp());
    struct Step {
        const char* Name;
        std::function<void()> Do;
        bool Moves;
    };
    const Step steps[] = {
        {"taken", [&] { Take(1); }, true},
        {"kept", [&] { ASSERT_TRUE(locks->Keep(1)); }, false},
        {"taken back", [&] { ASSERT_TRUE(locks->TakeBack(1)); }, false},
        {"kept, a pass with the byte used", [&] {
             ASSERT_TRUE(locks->Keep(1));
             locks->Pass();
         }, false},
        {"the idle byte released by a pass", [&] { locks->Pass(); }, true},
        {"taken anew", [&] { Take(1); }, true},
        {"renewed", [&] { locks->Renew(); }, true},
        {"touched", [&] { locks->Touch(); }, true},
        {"forgotten", [&] {
             locks->Forget(1);
             bytes.Release(1);
         }, true},
        {"taken", [&] { Take(2); }, true},
        {"the kept byte released with its session", [&] {
             ASSERT_TRUE(locks->Keep(2));
             locks->ReleaseSession(2);
         }, true},
        {"taken", [&] { Take(3); }, true},
        {"every kept byte released", [&] {
             ASSERT_TRUE(locks->Keep(3));
             locks->ReleaseKept();
         }, true},
        {"taken", [&] { Take(4); }, true},
        {"kept through the longest hold", [&] {
             for (uint32_t i = 0; i < TQRDKeptReadLocks::MaxHoldPasses; ++i) {
                 ASSERT_TRUE(locks->Keep(4));
                 locks->Pass();
             }
         }, false},
        {"released when asked back", [&] { ASSERT_FALSE(locks->TakeBack(4)); }, true},
    };
    for (const Step& step : steps) {
        const uint64_t before = locks->Stamp();
        step.Do();
        EXPECT_EQ(locks->Stamp() != before, step.Moves) << step.Name;
    }
    EXPECT_EQ(bytes.BadReleases, 0);
}

// A byte taken back from keeping stays in the sweeper's count until it goes, so a
// read after read keeps the count above zero; every way a byte goes takes it out.
TEST_F(KeptLocks, AByteTakenBackStaysCountedUntilItGoes) {
    const TQRDReadLockSweeper& sweeper = TQRDReadLockSweeper::Instance();
    const int64_t before = sweeper.KeptCount();
    const std::function<void(TQRDKeptReadLocks&)> ends[] = {
        [](TQRDKeptReadLocks& l) { l.Forget(1); },
        [](TQRDKeptReadLocks& l) {
            ASSERT_TRUE(l.Keep(1));
            l.ReleaseSession(1);
        },
        [](TQRDKeptReadLocks& l) {
            ASSERT_TRUE(l.Keep(1));
            l.Pass();
            l.Pass();
        },
        [](TQRDKeptReadLocks& l) { l.Taken(1); },
        [](TQRDKeptReadLocks&) {},  // the keeper goes while the lock manager holds the byte
    };
    for (size_t i = 0; i < std::size(ends); ++i) {
        SCOPED_TRACE(i);
        Take(1);
        EXPECT_EQ(sweeper.KeptCount() - before, 0);
        for (int read = 0; read < 3; ++read) {
            ASSERT_TRUE(locks->Keep(1));
            EXPECT_EQ(sweeper.KeptCount() - before, 1);
            ASSERT_TRUE(locks->TakeBack(1));
            EXPECT_EQ(sweeper.KeptCount() - before, 1);
            EXPECT_FALSE(locks->IsKept(1));
        }
        // Releasing the kept bytes leaves the one the lock manager holds.
        locks->ReleaseKept();
        EXPECT_EQ(bytes.Now(), (std::set<int32_t>{1}));
        ends[i](*locks);
        if (i + 1 == std::size(ends)) locks.reset();
        EXPECT_EQ(sweeper.KeptCount() - before, 0);
        // The file's byte, when the keeper did not give it back, goes here.
        if (locks && locks->IsHeld(1)) locks->Forget(1);
        if (bytes.Now().count(1) != 0) bytes.Release(1);
    }
    EXPECT_EQ(bytes.BadReleases, 0);
}

// Random operations beside a plain model: the keeper releases exactly the bytes the
// model says go, never one twice, and counts for the sweeper its kept bytes and those
// taken back from keeping.
TEST_F(KeptLocks, RandomOperationsMatchASimpleModel) {
    struct Model {
        uint32_t Passes = 0;
        bool Kept = false;
        bool Used = false;
        bool Counted = false;  // kept, or taken back since it was kept
    };
    std::map<int32_t, Model> model;
    std::mt19937 random(47);
    const int64_t keptBefore = TQRDReadLockSweeper::Instance().KeptCount();
    // HeldSince's answers for one mark, at one stamp: they stay while the stamp does.
    uint64_t mark = TQRDKeptReadLocks::Mark();
    uint64_t stamp = locks->Stamp();
    std::map<int32_t, bool> answers;
    for (int step = 0; step < 20000; ++step) {
        const int32_t s = static_cast<int32_t>(random() % 6);
        auto it = model.find(s);
        switch (random() % 8) {
            case 0:  // the file takes the byte (only when the session holds none)
                if (it == model.end()) {
                    Take(s);
                    model[s] = {};
                }
                break;
            case 1: {
                const bool expected = it != model.end();
                EXPECT_EQ(locks->Keep(s), expected);
                if (expected) it->second.Kept = it->second.Used = it->second.Counted = true;
                break;
            }
            case 2: {
                bool expected = false;
                if (it != model.end()) {
                    if (!it->second.Kept) {
                        expected = true;
                    } else if (it->second.Passes < TQRDKeptReadLocks::MaxHoldPasses) {
                        expected = true;
                        it->second.Kept = false;
                    } else {
                        model.erase(it);
                    }
                }
                EXPECT_EQ(locks->TakeBack(s), expected);
                break;
            }
            case 3:  // the caller released the byte itself
                if (it != model.end()) {
                    locks->Forget(s);
                    bytes.Release(s);
                    model.erase(it);
                }
                break;
            case 4:
                locks->ReleaseSession(s);
                if (it != model.end() && it->second.Kept) model.erase(it);
                break;
            case 5:
                if (random() % 20 == 0) {
                    locks->ReleaseKept();
                    std::erase_if(model, [](const auto& e) { return e.second.Kept; });
                }
                break;
            default:
                locks->Pass();
                std::erase_if(model, [](const auto& e) { return e.second.Kept && !e.second.Used; });
                for (auto& [session, m] : model) {
                    m.Passes = std::min(m.Passes + 1, TQRDKeptReadLocks::MaxHoldPasses);
                    m.Used = false;
                }
                break;
        }
        std::set<int32_t> held;
        int64_t kept = 0;
        for (const auto& [session, m] : model) {
            held.insert(session);
            kept += m.Counted ? 1 : 0;
            ASSERT_EQ(locks->IsKept(session), m.Kept) << step;
        }
        ASSERT_EQ(bytes.Now(), held) << step;
        ASSERT_EQ(TQRDReadLockSweeper::Instance().KeptCount() - keptBefore, kept) << step;
        if (step % 97 == 0) {
            mark = TQRDKeptReadLocks::Mark();
            answers.clear();
        }
        if (locks->Stamp() != stamp) {
            stamp = locks->Stamp();
            answers.clear();
        }
        for (int32_t s2 = 0; s2 < 6; ++s2) {
            const bool answer = locks->HeldSince(s2, mark);
            ASSERT_EQ(answers.emplace(s2, answer).first->second, answer) << step << " session " << s2;
        }
    }
    EXPECT_EQ(bytes.BadReleases, 0);
    // The end gives the kept bytes back and leaves the lock manager's.
    std::set<int32_t> managers;
    for (const auto& [session, m] : model)
        if (!m.Kept) managers.insert(session);
    locks.reset();
    EXPECT_EQ(bytes.Now(), managers);
    EXPECT_EQ(bytes.BadReleases, 0);
    EXPECT_EQ(TQRDReadLockSweeper::Instance().KeptCount(), keptBefore);
}

// A pass that finds the lock held by another thread (here a release, whose callback
// runs under it) waits until the hold is over, then makes the pass over what the hold
// left: the byte released is gone, the other one counted as used once more.
TEST(KeptLocksPass, APassFindingTheLockHeldWaitsForTheHoldToEnd) {
    FakeBytes bytes;
    std::atomic<bool> inRelease{false};
    std::atomic<bool> letGo{false};
    std::atomic<int> order{0};
    int releaseEnded = 0;
    int passEnded = 0;
    TQRDKeptReadLocks locks(
        [&](int32_t s) {
            bytes.Release(s);
            if (s != 1) return;
            inRelease = true;
            while (!letGo) std::this_thread::yield();
            releaseEnded = ++order;
        },
        &bytes, false);
    for (int32_t session : {1, 2}) {
        bytes.Take(session);
        locks.Taken(session);
        ASSERT_TRUE(locks.Keep(session));
    }
    std::thread releaser([&] { locks.ReleaseSession(1); });
    while (!inRelease) std::this_thread::yield();
    std::thread sweeper([&] {
        locks.Pass();
        passEnded = ++order;
    });
    // The pass has had its chance to run ahead; whatever it did, it cannot end first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    letGo = true;
    releaser.join();
    sweeper.join();
    EXPECT_LT(releaseEnded, passEnded);
    EXPECT_EQ(bytes.Now(), (std::set<int32_t>{2}));
    EXPECT_FALSE(locks.IsHeld(1));
    EXPECT_TRUE(locks.IsKept(2));  // used since no pass before: kept through this one
    locks.Pass();
    EXPECT_TRUE(bytes.Now().empty());
    EXPECT_EQ(bytes.BadReleases, 0);
}

// The sweeper reaches the lock files of one open; its thread runs on the real clock
// and releases a kept byte left alone.
TEST(ReadLockSweeper, ReleasingTheKeptBytesOfAnOpenReachesEachOfItsLockFilesAndNoOther) {
    const int open = 0, otherOpen = 0;
    FakeBytes first, second, third;
    TQRDKeptReadLocks one([&](int32_t s) { first.Release(s); }, &open, false);
    TQRDKeptReadLocks two([&](int32_t s) { second.Release(s); }, &open, false);
    TQRDKeptReadLocks three([&](int32_t s) { third.Release(s); }, &otherOpen, false);
    for (auto [locks, bytes] : {std::pair{&one, &first}, std::pair{&two, &second}, std::pair{&three, &third}}) {
        bytes->Take(1);
        locks->Taken(1);
        ASSERT_TRUE(locks->Keep(1));
    }
    TQRDReadLockSweeper::Instance().ReleaseAllKept(&open);
    EXPECT_TRUE(first.Now().empty());
    EXPECT_TRUE(second.Now().empty());
    EXPECT_EQ(third.Now(), (std::set<int32_t>{1}));
    EXPECT_EQ(first.BadReleases + second.BadReleases + third.BadReleases, 0);
}

TEST(ReadLockSweeper, AKeptByteLeftAloneIsReleasedByTheThread) {
    FakeBytes bytes;
    TQRDKeptReadLocks locks([&](int32_t s) { bytes.Release(s); }, &bytes);
    bytes.Take(7);
    locks.Taken(7);
    ASSERT_TRUE(locks.Keep(7));
    for (int i = 0; i < 10000 && locks.IsHeld(7); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(locks.IsHeld(7));
    EXPECT_TRUE(bytes.Now().empty());
    EXPECT_EQ(bytes.BadReleases, 0);
}

}  // namespace
}  // namespace qrd
