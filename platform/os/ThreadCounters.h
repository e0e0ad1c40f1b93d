#pragma once
// A small set of 64-bit counters that many threads add to without sharing a cache line:
// every thread counts in a block of its own (a plain load and store, no locked
// instruction), and a read adds up the blocks. Meant for statistics that are counted
// often and read rarely.
//
// A thread's block outlives the thread: its counts stay in the sums, and a thread
// started later takes the block over and counts on in it. The set may be destroyed
// while other threads still remember their blocks; they drop them at their next
// count on another set or when they end.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class ThreadCounters {
public:
    // Counters in one set (one cache line of values per thread).
    static constexpr std::size_t Capacity = 8;

    ThreadCounters();
    ~ThreadCounters();
    ThreadCounters(const ThreadCounters&) = delete;
    ThreadCounters& operator=(const ThreadCounters&) = delete;

    // Adds Delta to counter Index (< Capacity) for the calling thread.
    void Add(std::size_t Index, int64_t Delta) {
        if (tLastShared == FShared.get())
            Bump(tLastBlock->Values[Index], Delta);
        else
            AddElsewhere(Index, Delta);
    }
    // Adds Delta to counter Index for the calling thread and answers the thread's own
    // count after the addition.
    int64_t AddAndGet(std::size_t Index, int64_t Delta) {
        if (tLastShared == FShared.get()) {
            std::atomic<int64_t>& value = tLastBlock->Values[Index];
            const int64_t sum = value.load(std::memory_order_relaxed) + Delta;
            value.store(sum, std::memory_order_relaxed);
            return sum;
        }
        return AddAndGetElsewhere(Index, Delta);
    }
    // The calling thread's block, for a caller that counts several counters in one step
    // (through BumpIn); nullptr while the thread is ending (count through Add then).
    struct Block;
    Block* Mine() { return tLastShared == FShared.get() ? tLastBlock : MineElsewhere(); }
    // Adds Delta to counter Index of the calling thread's block (from Mine) and answers
    // the thread's count after the addition.
    static int64_t BumpIn(Block& Mine, std::size_t Index, int64_t Delta);
    // The sum of counter Index over every thread that ever counted in this set.
    int64_t Sum(std::size_t Index) const;
    // The same sum without taking the set's lock (relaxed loads of every block; a block
    // handed out while it runs may be missed). For a sum read on a hot path.
    int64_t SumWithoutLock(std::size_t Index) const;
    // Blocks handed out so far: the most threads that counted in this set at one time.
    std::size_t BlockCount() const;

    struct alignas(64) Block {
        std::array<std::atomic<int64_t>, Capacity> Values{};
    };
    struct Shared;

private:
    struct ThreadList;

    // Only the owning thread writes a block, so no locked instruction is needed.
    static void Bump(std::atomic<int64_t>& Value, int64_t Delta) {
        Value.store(Value.load(std::memory_order_relaxed) + Delta, std::memory_order_relaxed);
    }
    // Adds for a thread that did not count in this set last: finds or makes its block
    // and remembers it; a thread that is ending adds to the set's common block.
    void AddElsewhere(std::size_t Index, int64_t Delta);
    Block* MineElsewhere();
    int64_t AddAndGetElsewhere(std::size_t Index, int64_t Delta);

    std::shared_ptr<Shared> FShared;

    // The set and block the calling thread counted in last (the thread's list of its
    // blocks keeps that set alive, so the address cannot be taken by another set).
    static inline thread_local const Shared* tLastShared = nullptr;
    static inline thread_local Block* tLastBlock = nullptr;
};

}  // namespace platform

namespace platform {

inline int64_t ThreadCounters::BumpIn(Block& Mine, std::size_t Index, int64_t Delta) {
    std::atomic<int64_t>& value = Mine.Values[Index];
    const int64_t sum = value.load(std::memory_order_relaxed) + Delta;
    value.store(sum, std::memory_order_relaxed);
    return sum;
}

}  // namespace platform
