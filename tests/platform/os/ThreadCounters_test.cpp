#include "platform/os/ThreadCounters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

namespace {

using platform::ThreadCounters;

TEST(ThreadCounters, SumsEveryThreadsCountsAlsoAfterTheThreadsEnded) {
    ThreadCounters counters;
    constexpr int threads = 8;
    constexpr int64_t adds = 20000;
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            counters.Add(1, -3);  // every thread holds its block before any ends
            start.arrive_and_wait();
            for (int64_t i = 0; i < adds; ++i) {
                counters.Add(0, 1);
                counters.Add(ThreadCounters::Capacity - 1, t);
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(counters.Sum(0), threads * adds);
    EXPECT_EQ(counters.Sum(ThreadCounters::Capacity - 1), adds * (threads * (threads - 1) / 2));
    EXPECT_EQ(counters.Sum(1), -3 * threads);
    EXPECT_EQ(counters.Sum(2), 0);
    EXPECT_EQ(counters.BlockCount(), static_cast<std::size_t>(threads));
}

// AddAndGet answers the calling thread's own count (its block's, which a thread started
// later takes over); the sum without the lock is the locked sum once the threads have
// counted.
TEST(ThreadCounters, AddAndGetAnswersTheThreadsOwnCountAndTheLockFreeSumAgrees) {
    ThreadCounters counters;
    constexpr int threads = 4;
    std::vector<int64_t> last(threads, 0);
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            counters.Add(0, 1);  // every thread holds its block before any ends
            start.arrive_and_wait();
            for (int i = 1; i <= 1000; ++i) last[static_cast<std::size_t>(t)] = counters.AddAndGet(3, t + 1);
        });
    for (std::thread& worker : workers) worker.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(last[static_cast<std::size_t>(t)], 1000 * (t + 1));
    const int64_t taken = counters.AddAndGet(3, 0);  // the block of an ended thread
    EXPECT_EQ(counters.AddAndGet(3, -5), taken - 5);
    EXPECT_EQ(counters.Sum(3), 1000 * (1 + 2 + 3 + 4) - 5);
    EXPECT_EQ(counters.SumWithoutLock(3), counters.Sum(3));
    EXPECT_EQ(counters.SumWithoutLock(4), 0);
}

TEST(ThreadCounters, LaterThreadsCountOnInTheBlocksOfEndedOnes) {
    ThreadCounters counters;
    for (int round = 0; round < 50; ++round) std::thread([&] { counters.Add(2, 5); }).join();
    EXPECT_EQ(counters.Sum(2), 250);
    EXPECT_EQ(counters.BlockCount(), 1u) << "one thread at a time needs one block";
}

TEST(ThreadCounters, OneThreadCountsInSeveralSetsInTurn) {
    ThreadCounters first, second;
    for (int i = 0; i < 10; ++i) {
        first.Add(0, 1);
        second.Add(0, 2);
        second.Add(1, 1);
    }
    EXPECT_EQ(first.Sum(0), 10);
    EXPECT_EQ(first.Sum(1), 0);
    EXPECT_EQ(second.Sum(0), 20);
    EXPECT_EQ(second.Sum(1), 10);
}

// A thread that counted in a set that has since been destroyed must count in a new set
// (quite possibly made at the same address) in a block of the new set.
TEST(ThreadCounters, ThreadCountsInANewSetAfterItsLastSetWasDestroyed) {
    auto counters = std::make_unique<ThreadCounters>();
    std::binary_semaphore counted(0), replaced(0);
    std::thread worker([&] {
        counters->Add(0, 7);
        counted.release();
        replaced.acquire();
        counters->Add(0, 1);
    });
    counted.acquire();
    EXPECT_EQ(counters->Sum(0), 7);
    counters.reset();
    counters = std::make_unique<ThreadCounters>();
    replaced.release();
    worker.join();
    EXPECT_EQ(counters->Sum(0), 1);
    EXPECT_EQ(counters->BlockCount(), 1u);
}

// An object of the thread that is destroyed after the thread's own list of blocks
// (it was made before the thread first counted) still has its counts summed.
struct CountsAtThreadEnd {
    ThreadCounters* Counters = nullptr;
    ~CountsAtThreadEnd() {
        if (Counters != nullptr) Counters->Add(3, 100);
    }
};

TEST(ThreadCounters, CountsMadeWhileTheThreadEndsAreKept) {
    ThreadCounters counters;
    std::thread([&] {
        static thread_local CountsAtThreadEnd atEnd;
        atEnd.Counters = &counters;
        counters.Add(3, 1);
    }).join();
    EXPECT_EQ(counters.Sum(3), 101);
}

}  // namespace
