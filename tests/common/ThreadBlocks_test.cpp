/*
 * Exercises per-thread lists of given-back blocks, kept by size class in front of a heap supplied
 * as a template argument. Take serves a request from the calling thread's list for its class and
 * turns to the heap only when that list has nothing; Keep puts a block back there, or releases it
 * when the list is full or the size is beyond the last class. The tests read the heap's counters
 * and KeptCount to tell which way a block went.
 */
#include "common/ThreadBlocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace common {
namespace {

// A heap that counts what it hands out and takes back, and can refuse. Each test uses its
// own tag, so that each has its own lists.
template <int Tag>
struct TCountingHeap {
    static inline std::size_t Allocated = 0;
    static inline std::size_t Released = 0;
    static inline std::vector<std::size_t> Sizes;
    static inline bool Refuse = false;
    static void* Allocate(std::size_t Size) {
        // A refusal is a null result, not an exception, and leaves the counters as they were.
        if (Refuse) return nullptr;
        ++Allocated;
        Sizes.push_back(Size);
        // malloc may answer null for zero bytes, which would look like a refusal, so at least one
        // byte is asked for.
        return std::malloc(Size == 0 ? 1 : Size);
    }
    static void Release(void* Block) noexcept {
        ++Released;
        std::free(Block);
    }
};

TEST(ThreadBlocks, AGivenBackBlockServesEverySizeOfItsClassOnItsThread) {
    using THeap = TCountingHeap<1>;
    using TBlocks = TThreadBlocks<THeap, 4>;
    void* block = TBlocks::Take(20);  // class 2: 32 bytes
    EXPECT_EQ(THeap::Sizes.back(), 32u);
    TBlocks::Keep(block, 20);
    EXPECT_EQ(TBlocks::KeptCount(17), 1u);
    struct TCase { std::size_t Size; bool SameBlock; };
    // Sizes 17 to 32 share the 32-byte class. Each round keeps its block again, so the block is
    // back in its list for the next size; 16 and 33 fall into the neighbouring classes and get
    // blocks of their own.
    for (const TCase& c : {TCase{32, true}, TCase{17, true}, TCase{16, false}, TCase{33, false}}) {
        void* again = TBlocks::Take(c.Size);
        EXPECT_EQ(again == block, c.SameBlock) << c.Size;
        TBlocks::Keep(again, c.Size);
    }
    EXPECT_EQ(THeap::Released, 0u);
    EXPECT_EQ(TBlocks::Largest, 48u);
}

TEST(ThreadBlocks, SizesBeyondTheLastClassAndTheBoundGoToTheHeap) {
    using THeap = TCountingHeap<2>;
    using TBlocks = TThreadBlocks<THeap, 4, 3>;
    void* large = TBlocks::Take(49);
    EXPECT_EQ(THeap::Sizes.back(), 49u);  // the size asked for, not a class's
    TBlocks::Keep(large, 49);
    EXPECT_EQ(THeap::Released, 1u);
    EXPECT_EQ(TBlocks::KeptCount(49), 0u);

    std::vector<void*> blocks;
    for (int i = 0; i < 5; ++i) blocks.push_back(TBlocks::Take(8));
    for (void* block : blocks) TBlocks::Keep(block, 8);
    EXPECT_EQ(TBlocks::KeptCount(8), 3u);  // the bound per class
    // One release from the large block above, and two from the five small ones, of which three
    // were kept.
    EXPECT_EQ(THeap::Released, 3u);
    TBlocks::Keep(nullptr, 8);
    EXPECT_EQ(THeap::Released, 3u);
}

TEST(ThreadBlocks, AHeapRefusalIsPassedOn) {
    using THeap = TCountingHeap<3>;
    using TBlocks = TThreadBlocks<THeap, 4>;
    THeap::Refuse = true;
    EXPECT_EQ(TBlocks::Take(8), nullptr);
    EXPECT_EQ(TBlocks::Take(100), nullptr);
    THeap::Refuse = false;
    void* block = TBlocks::Take(8);
    ASSERT_NE(block, nullptr);
    TBlocks::Keep(block, 8);
    THeap::Refuse = true;
    EXPECT_EQ(TBlocks::Take(8), block);  // a kept block needs no heap
    THeap::Refuse = false;
    TBlocks::Keep(block, 8);
}

TEST(ThreadBlocks, BlocksGivenBackOnAnotherThreadStayThereAndGoBackWhenItEnds) {
    using THeap = TCountingHeap<4>;
    using TBlocks = TThreadBlocks<THeap, 4>;
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) blocks.push_back(TBlocks::Take(40));
    // The counters are plain statics without a lock; this is sound because the main thread only
    // waits in join while the other one runs.
    std::thread other([&] {
        for (void* block : blocks) TBlocks::Keep(block, 40);
        EXPECT_EQ(TBlocks::KeptCount(40), 10u);
        std::set<void*> again;
        for (int i = 0; i < 10; ++i) again.insert(TBlocks::Take(40));
        EXPECT_EQ(again, std::set<void*>(blocks.begin(), blocks.end()));
        for (void* block : again) TBlocks::Keep(block, 40);
    });
    other.join();
    EXPECT_EQ(TBlocks::KeptCount(40), 0u);  // this thread kept none
    EXPECT_EQ(THeap::Released, 10u);        // the other thread's lists went back at its end
    EXPECT_EQ(THeap::Allocated, 10u);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(ThreadBlocks, KeptBlocksAndRoomPastTheSizeAreOutOfBounds) {
    using THeap = TCountingHeap<5>;
    using TBlocks = TThreadBlocks<THeap, 4>;
    // The block has 32 bytes, but only the 20 asked for may be touched. Taking it again for 30
    // moves the limit within the same block.
    auto* block = static_cast<char*>(TBlocks::Take(20));
    EXPECT_FALSE(__asan_address_is_poisoned(block + 19));
    EXPECT_TRUE(__asan_address_is_poisoned(block + 20));
    TBlocks::Keep(block, 20);
    EXPECT_TRUE(__asan_address_is_poisoned(block));
    auto* again = static_cast<char*>(TBlocks::Take(30));
    ASSERT_EQ(again, block);
    EXPECT_FALSE(__asan_address_is_poisoned(again + 29));
    EXPECT_TRUE(__asan_address_is_poisoned(again + 30));
    TBlocks::Keep(again, 30);
}
#endif

}  // namespace
}  // namespace common
