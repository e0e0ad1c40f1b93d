#include "qr4/foundation/QR4Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cstring>
#include <functional>
#include <latch>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/SystemMemory.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4MemorySlabs.h"

namespace qr4 {
namespace {

using test_support::Raised;

TEST(QR4MemoryManager, GetMemOfOneByteIsCountedAndAligned) {
    TQR4MemoryManager manager;
    void* p = manager.GetMem(1);
    EXPECT_EQ(manager.GetMemoryBufferSize(p), 1);
    EXPECT_EQ(manager.TotalMemAllocated(), 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    manager.FreeAndNilMem(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    EXPECT_EQ(manager.MaxMemAllocated(), 1);
    EXPECT_EQ(manager.GetMemCallCount(), 1);
    EXPECT_EQ(manager.FreeMemCallCount(), 1);
}

struct RefusedCase {
    const char* Name;
    int64_t Limit;
    int64_t Size;
    int32_t Code;
    const char* Message;
};

TEST(QR4MemoryManager, RefusedRequestsCountNoBytes) {
    const RefusedCase cases[] = {
        {"zero", 0, 0, 30286, "Cannot alocate 0 bytes - Native error: 30286"},
        {"negative", 0, -1, 30015, "GetMem error: Out of memory - Native error: 30015"},
        {"beyond the size field", 0, int64_t{1} << 32, 30015, "GetMem error: Out of memory - Native error: 30015"},
        {"over the limit", 100, 60, 30004, "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4MemoryManager manager(c.Limit);
        void* first = c.Limit != 0 ? manager.GetMem(60) : nullptr;
        const int64_t before = manager.TotalMemAllocated();
        const auto error = Raised([&] { manager.GetMem(c.Size); });
        EXPECT_EQ(error.Code, c.Code);
        EXPECT_EQ(error.Message, c.Message);
        EXPECT_EQ(manager.TotalMemAllocated(), before);
        if (first != nullptr) manager.FreeAndNilMem(first);
    }
}

TEST(QR4MemoryManager, TestSeamsRefuseTheNthAllocationSetTheFreeMemoryAndResetThePeak) {
    TQR4MemoryManager manager;
    manager.RefuseAllocation(3);
    void* a = manager.GetMem(10);
    void* b = manager.AllocMem(10);
    const auto refused = Raised([&] { manager.ReallocMem(a, 20, true); });
    EXPECT_EQ(refused.Code, 30014);
    EXPECT_EQ(manager.GetMemoryBufferSize(a), 10);
    EXPECT_EQ(manager.TotalMemAllocated(), 20);
    manager.ReallocMem(a, 20, true);  // only the third was refused
    void* c = manager.GetMem(5);
    manager.RefuseAllocation(1);
    const auto limit = Raised([&] { manager.GetMem(5); });
    EXPECT_EQ(limit.Code, 30004);
    EXPECT_EQ(limit.Message, "Memory limit exceeded (Limit = 0 bytes) - Native error: 30004");

    manager.SetFreeMemoryFigure(160);
    EXPECT_EQ(manager.GetFreeMemorySize(), 160);
    manager.SetFreeMemoryFigure(-1);
    EXPECT_GT(manager.GetFreeMemorySize(), 160);

    EXPECT_EQ(manager.MaxMemAllocated(), 40);  // the move of a: 10 + 10 + 20
    manager.FreeAndNilMem(b);
    manager.ResetPeak();
    EXPECT_EQ(manager.MaxMemAllocated(), 25);
    manager.FreeAndNilMem(a);
    manager.FreeAndNilMem(c);
}

TEST(QR4MemoryManager, OverrunIsReportedAfterTheRelease) {
    TQR4MemoryManager manager;
    void* p = manager.GetMem(8);
    static_cast<uint8_t*>(p)[8] = 0;  // one byte past the data
    const auto error = Raised([&] { manager.FreeAndNilMem(p); });
    EXPECT_EQ(error.Code, 30137);
    EXPECT_EQ(error.Message, "Memory overrun detected - Native error: 30137");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

TEST(QR4MemoryManager, ReallocKeepsDataAndCountsOnlyAsRealloc) {
    TQR4MemoryManager manager;
    auto* p = static_cast<uint8_t*>(manager.GetMem(10));
    std::iota(p, p + 10, uint8_t{1});
    manager.ReallocMemAndClearTail(p, 20);
    ASSERT_EQ(manager.GetMemoryBufferSize(p), 20);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(p[i], 0);
    manager.ReallocMem(p, 10, false);
    ASSERT_EQ(manager.GetMemoryBufferSize(p), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
    EXPECT_EQ(manager.ReallocMemCallCount(), 2);
    EXPECT_EQ(manager.GetMemCallCount(), 1);
    EXPECT_EQ(manager.FreeMemCallCount(), 0);
    EXPECT_EQ(manager.TotalMemAllocated(), 10);
    manager.FreeAndNilMem(p);
}

TEST(QR4MemoryManager, ForeignAndNilPointers) {
    TQR4MemoryManager manager;
    alignas(16) std::array<uint8_t, 48> foreign{};
    void* fake = foreign.data() + 16;
    struct Case {
        const char* Name;
        bool Nil;
        int32_t Code;
        const char* Message;
        std::function<void(void*&)> Action;
    };
    const Case cases[] = {
        {"free", false, 30001, "Invalid pointer - Native error: 30001", [&](void*& b) { manager.FreeAndNilMem(b); }},
        {"realloc", false, 30014,
         "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014",
         [&](void*& b) { manager.ReallocMem(b, 4, false); }},
        {"size", false, 30005, "Invalid pointer - Native error: 30005",
         [&](void*& b) { manager.GetMemoryBufferSize(b); }},
        {"free nil", true, 30001, "Invalid pointer - Native error: 30001", [&](void*& b) { manager.FreeAndNilMem(b); }},
        {"realloc nil", true, 30014,
         "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014",
         [&](void*& b) { manager.ReallocMem(b, 4, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        void* buffer = c.Nil ? nullptr : fake;
        const auto error = Raised([&] { c.Action(buffer); });
        EXPECT_EQ(error.Code, c.Code);
        EXPECT_EQ(error.Message, c.Message);
        EXPECT_EQ(buffer, c.Nil ? nullptr : fake);
    }
    EXPECT_EQ(manager.GetMemoryBufferSize(nullptr), 0);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

TEST(QR4MemoryManager, AllocMemClearsAndCountsAsAllocMem) {
    TQR4MemoryManager manager;
    auto* p = static_cast<uint8_t*>(manager.AllocMem(300));
    EXPECT_TRUE(std::all_of(p, p + 300, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(manager.AllocMemCallCount(), 1);
    EXPECT_EQ(manager.GetMemCallCount(), 0);
    EXPECT_EQ(Raised([&] { manager.AllocMem(0); }).Code, 30286);
    EXPECT_EQ(manager.GetMemCallCount(), 0);
    manager.FreeAndNilMem(p);
}

TEST(QR4MemoryManager, StoredMethodFollowsTheBlockSize) {
    struct Case {
        int64_t Size;
        uint8_t Method;
    };
    const Case cases[] = {{713, 0}, {714, 2}, {64487, 2}, {64488, 0}, {1048563, 0}, {1048564, 2}};
    TQR4MemoryManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        void* p = manager.GetMem(c.Size);
        EXPECT_EQ(TQR4MemoryManager::BlockMethod(p), c.Method);
        EXPECT_EQ(SelectAllocationMethod(c.Size + 13), c.Method);
        manager.FreeAndNilMem(p);
    }
}

// Blocks from the slabs behave as heap blocks in every way a caller can see.
TEST(QR4MemoryManager, SlabBlocksAreCountedClearedCheckedAndResizedAsHeapBlocks) {
    struct Case {
        const char* Name;
        int64_t Size;
        bool Cleared;
    };
    const Case cases[] = {
        {"one byte", 1, false},
        {"a page", 4096, true},
        {"a page, not cleared", 4096, false},
        {"a large page", 65536, true},
        {"the largest that slabs serve", int64_t{TQR4MemorySlabs::MaxAllocationSize} - 20, true},
        {"beyond the slabs (heap)", int64_t{TQR4MemorySlabs::MaxAllocationSize} + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4MemoryManager manager;
        auto* p = static_cast<uint8_t*>(c.Cleared ? manager.AllocMemFromSlab(c.Size) : manager.GetMemFromSlab(c.Size));
        const auto size = static_cast<size_t>(c.Size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(manager.GetMemoryBufferSize(p), c.Size);
        EXPECT_EQ(TQR4MemoryManager::BlockMethod(p), SelectAllocationMethod(c.Size + 13));
        EXPECT_EQ(manager.TotalMemAllocated(), c.Size);
        EXPECT_EQ(manager.AllocMemCallCount(), c.Cleared ? 1 : 0);
        EXPECT_EQ(manager.GetMemCallCount(), c.Cleared ? 0 : 1);
        if (c.Cleared) {
            EXPECT_TRUE(std::all_of(p, p + size, [](uint8_t b) { return b == 0; }));
        }
        std::memset(p, 0xC3, size);
        manager.ReallocMemAndClearTail(p, c.Size + 8);
        EXPECT_TRUE(std::all_of(p, p + size, [](uint8_t b) { return b == 0xC3; }));
        EXPECT_TRUE(std::all_of(p + size, p + size + 8, [](uint8_t b) { return b == 0; }));
        manager.FreeAndNilMem(p);
        // A write past the data of a slab block is found at its release.
        p = static_cast<uint8_t*>(manager.GetMemFromSlab(c.Size));
        p[size] = 0;
        const auto error = Raised([&] { manager.FreeAndNilMem(p); });
        EXPECT_EQ(error.Code, 30137);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(manager.TotalMemAllocated(), 0);
        EXPECT_EQ(manager.MaxMemAllocated(), 2 * c.Size + 8);  // both blocks of the resize
    }
}

// What a manager shows of a block's life: its size, method, alignment, the counts and
// totals after each step, the bytes it kept, and the errors of a write past its end and
// of a request over the limit.
std::vector<int64_t> BlockLife(int64_t Size) {
    std::vector<int64_t> seen;
    TQR4MemoryManager manager(3 * Size + 100);
    const auto size = static_cast<size_t>(Size);
    auto* p = static_cast<uint8_t*>(manager.GetMem(Size));
    seen.insert(seen.end(), {manager.GetMemoryBufferSize(p), TQR4MemoryManager::BlockMethod(p),
                             static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) % 16), manager.TotalMemAllocated()});
    std::memset(p, 0x5A, size);
    manager.ReallocMemAndClearTail(p, Size + 8);
    seen.push_back(std::all_of(p, p + size, [](uint8_t b) { return b == 0x5A; }) &&
                   std::all_of(p + size, p + size + 8, [](uint8_t b) { return b == 0; }));
    manager.FreeAndNilMem(p);
    auto* q = static_cast<uint8_t*>(manager.AllocMem(Size));
    seen.push_back(std::all_of(q, q + size, [](uint8_t b) { return b == 0; }));
    q[size] = 0;  // one byte past the data
    seen.push_back(Raised([&] { manager.FreeAndNilMem(q); }).Code);
    void* kept = manager.GetMem(Size);
    seen.push_back(Raised([&] { manager.GetMem(3 * Size + 100); }).Code);  // over the limit
    manager.RefuseAllocation(1);
    seen.push_back(Raised([&] { manager.GetMem(Size); }).Code);
    manager.FreeAndNilMem(kept);
    seen.insert(seen.end(), {manager.TotalMemAllocated(), manager.MaxMemAllocated(), manager.GetMemCallCount(),
                             manager.AllocMemCallCount(), manager.FreeMemCallCount(), manager.ReallocMemCallCount()});
    return seen;
}

// Heap blocks of 1,025 to 8,192 bytes with their header and trailer go to a spare slot
// of their thread and come back from it. Every size below, at and across those bounds
// behaves the same on a thread without spares (a new thread: the heap) and on one whose
// spares hold blocks of the size (taken again).
TEST(QR4MemoryManager, BlocksTakenFromTheThreadsSparesBehaveAsHeapBlocks) {
    const int64_t sizes[] = {1, 100, 1004, 1005, 1006, 1024, 1044, 4096, 8171, 8172, 8173, 8192, 100000};
    for (const int64_t size : sizes) {
        SCOPED_TRACE(size);
        std::vector<int64_t> fresh;
        std::thread([&] { fresh = BlockLife(size); }).join();
        BlockLife(size);  // leaves spares of this size on this thread
        EXPECT_EQ(BlockLife(size), fresh);
    }
}

void TakeSparesAtTheirSizeOnly() {
    TQR4MemoryManager manager;
    void* p = manager.GetMem(1024);  // 1,044 bytes with header and trailer: rounded to 1,088
    void* const address = p;
    manager.FreeAndNilMem(p);
    void* other = manager.GetMem(1100);  // 1,120 bytes: another rounded size
    EXPECT_NE(other, address);
    void* same = manager.GetMem(1060);  // 1,080 bytes: rounded to 1,088 as well
    EXPECT_EQ(same, address);
    void* fromThread = nullptr;
    std::thread([&] { fromThread = manager.GetMem(1024); }).join();
    EXPECT_NE(fromThread, address);
    for (void* block : {other, same, fromThread}) manager.FreeAndNilMem(block);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    EXPECT_EQ(manager.GetMemCallCount(), 4);
    EXPECT_EQ(manager.FreeMemCallCount(), 4);
}

TEST(QR4MemoryManager, ASpareIsTakenAgainByItsThreadAtItsSizeOnly) {
    std::thread(TakeSparesAtTheirSizeOnly).join();  // a thread without spares
}

// Nested uses on one thread: more live blocks of one kept size than the spares hold,
// released in a shuffled order and taken again, never share a byte and keep their data.
TEST(QR4MemoryManager, NestedBlocksOfOneThreadNeverShareTheirSpares) {
    TQR4MemoryManager manager;
    std::mt19937 random(33);
    constexpr int64_t Size = 2000;
    std::vector<uint8_t*> live;
    for (int round = 0; round < 6; ++round) {
        while (live.size() < 20) {
            auto* p = static_cast<uint8_t*>(manager.GetMem(Size));
            std::memset(p, static_cast<int>(live.size() + 1), Size);
            live.push_back(p);
        }
        std::vector<uint8_t*> sorted = live;
        std::sort(sorted.begin(), sorted.end());
        for (size_t i = 1; i < sorted.size(); ++i) EXPECT_GE(sorted[i] - sorted[i - 1], Size + 20);
        for (size_t i = 0; i < live.size(); ++i) {
            EXPECT_TRUE(std::all_of(live[i], live[i] + Size, [&](uint8_t b) { return b == i + 1; }));
        }
        std::shuffle(live.begin(), live.end(), random);
        const size_t keep = static_cast<size_t>(round) * 3;
        for (size_t i = keep; i < live.size(); ++i) manager.FreeAndNilMem(live[i]);
        live.resize(keep);
        for (size_t i = 0; i < live.size(); ++i) std::memset(live[i], static_cast<int>(i + 1), Size);
    }
    for (uint8_t*& p : live) manager.FreeAndNilMem(p);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

// A block released on another thread goes to that thread's spares, which go back to the
// heap when it ends (the sanitizer build reports a block that never does).
TEST(QR4MemoryManager, BlocksReleasedOnAnotherThreadGoBackWithIt) {
    TQR4MemoryManager manager;
    std::vector<void*> blocks;
    for (int i = 0; i < 12; ++i) blocks.push_back(manager.GetMem(1500 + 100 * i));
    std::thread([&] {
        for (void*& block : blocks) manager.FreeAndNilMem(block);
    }).join();
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    EXPECT_EQ(manager.FreeMemCallCount(), 12);
}

// Many blocks of a few sizes over several regions, freed and taken again in random order:
// no two live blocks share a byte, and the regions go back once their blocks have gone.
TEST(QR4MemoryManager, SlabBlocksNeverOverlapAndTheirRegionsGoBack) {
    TQR4MemoryManager manager;
    const size_t regionsBefore = TQR4MemorySlabs::RegionCount();
    const int64_t sizes[] = {4096, 4096, 8192, 1000};
    struct Live {
        uint8_t* Data;
        int64_t Size;
        uint8_t Fill;
    };
    std::vector<Live> live;
    std::mt19937 random(77);
    auto take = [&] {
        const int64_t size = sizes[random() % std::size(sizes)];
        const auto fill = static_cast<uint8_t>(live.size() * 7 + 1);
        auto* p = static_cast<uint8_t*>(manager.GetMemFromSlab(size));
        std::memset(p, fill, static_cast<size_t>(size));
        live.push_back({p, size, fill});
    };
    auto check = [&](const Live& l) {
        return std::all_of(l.Data, l.Data + l.Size, [&](uint8_t b) { return b == l.Fill; });
    };
    for (int i = 0; i < 1500; ++i) take();
    // The blocks lie in three regions at least (a region starts on a large page). Spare
    // regions left by earlier blocks may hold them, so the count may not have grown.
    std::set<uintptr_t> regions;
    for (const Live& l : live) regions.insert(reinterpret_cast<uintptr_t>(l.Data) / platform::LargePageSize);
    EXPECT_GE(regions.size(), 3u);
    EXPECT_GE(TQR4MemorySlabs::RegionCount(), regions.size());
    for (int round = 0; round < 4000; ++round) {
        const size_t at = random() % live.size();
        ASSERT_TRUE(check(live[at])) << round;
        if (random() % 2 == 0 || live.size() < 100) {
            take();
            continue;
        }
        manager.FreeAndNilMem(live[at].Data);
        live[at] = live.back();
        live.pop_back();
    }
    int64_t total = 0;
    for (const Live& l : live) total += l.Size;
    EXPECT_EQ(manager.TotalMemAllocated(), total);
    for (Live& l : live) {
        ASSERT_TRUE(check(l));
        manager.FreeAndNilMem(l.Data);
    }
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    // At most four spare regions of each of the three sizes are kept.
    EXPECT_LE(TQR4MemorySlabs::RegionCount(), regionsBefore + 12);
}

TEST(QR4MemoryManager, LimitHoldsWhenThreadsAskTogether) {
    // Each request fits the limit alone, no two fit together: exactly one is granted
    // however the threads interleave.
    constexpr int ThreadCount = 8;
    TQR4MemoryManager manager(100);
    std::latch start(ThreadCount);
    std::atomic<int> granted{0};
    std::atomic<int> refused{0};
    std::vector<void*> blocks(ThreadCount, nullptr);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                const auto error = test_support::Raised([&] { blocks[static_cast<size_t>(t)] = manager.GetMem(60); });
                if (error.Code == 0) ++granted;
                if (error.Code == 30004) ++refused;
            });
        }
    }
    EXPECT_EQ(granted.load(), 1);
    EXPECT_EQ(refused.load(), ThreadCount - 1);
    EXPECT_EQ(manager.TotalMemAllocated(), 60);
    EXPECT_EQ(manager.MaxMemAllocated(), 60);
    for (void*& block : blocks)
        if (block != nullptr) manager.FreeAndNilMem(block);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

// Eight threads in random traffic on the limit, then each fills up with blocks of a
// size that divides the limit until it is refused: the total then stands exactly at the
// limit (a refusal counts no bytes), never passes it, and the calls of all threads add up.
TEST(QR4MemoryManager, EightThreadsFillUpToTheLimitExactly) {
    constexpr int ThreadCount = 8;
    constexpr int64_t Unit = 256;
    constexpr int64_t Limit = 48 * Unit;
    TQR4MemoryManager manager(Limit);
    std::atomic<int64_t> granted{0}, refused{0}, other{0}, totalWhenFull{-1};
    std::barrier phase(ThreadCount);
    auto take = [&](std::vector<void*>& held, int64_t size) {
        void* block = nullptr;
        const auto error = Raised([&] { block = manager.GetMem(size); });
        if (error.Code == 0) {
            held.push_back(block);
            ++granted;
            return true;
        }
        ++(error.Code == 30004 ? refused : other);
        return false;
    };
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(99 + t);
                std::vector<void*> held;
                for (int op = 0; op < 10000; ++op) {
                    if (held.empty() || random() % 2 == 0) {
                        take(held, Unit * (1 + random() % 3));
                    } else {
                        manager.FreeAndNilMem(held.back());
                        held.pop_back();
                    }
                    if (manager.TotalMemAllocated() > Limit) ++other;
                }
                phase.arrive_and_wait();
                while (take(held, Unit)) {
                }
                phase.arrive_and_wait();
                if (t == 0) totalWhenFull = manager.TotalMemAllocated();
                phase.arrive_and_wait();
                for (void*& block : held) manager.FreeAndNilMem(block);
            });
        }
    }
    EXPECT_EQ(other.load(), 0);
    EXPECT_GE(refused.load(), ThreadCount);
    EXPECT_EQ(totalWhenFull.load(), Limit);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    EXPECT_EQ(manager.MaxMemAllocated(), Limit);
    EXPECT_EQ(manager.GetMemCallCount(), granted.load() + refused.load());
    EXPECT_EQ(manager.FreeMemCallCount(), granted.load());
}

// A limit of 1 MiB, four threads taking blocks of mixed sizes until each is refused:
// every thread stops with the limit's error, and the total then lies within one block
// per thread of the limit, never above it.
TEST(QR4MemoryManager, FourThreadsStopWithTheLimitErrorWithinOneBlockEach) {
    constexpr int ThreadCount = 4;
    constexpr int64_t Limit = 1024 * 1024;
    constexpr int64_t LargestBlock = 4096;
    TQR4MemoryManager manager(Limit);
    std::vector<std::vector<void*>> held(ThreadCount);
    std::vector<test_support::RaisedError> stops(ThreadCount);
    {
        std::latch start(ThreadCount);
        std::vector<std::jthread> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(7 + t);
                start.arrive_and_wait();
                for (;;) {
                    const int64_t size = 24 + static_cast<int64_t>(random() % (LargestBlock - 23));
                    void* block = nullptr;
                    const auto error = Raised([&] { block = manager.GetMem(size); });
                    if (error.Code != 0) {
                        stops[static_cast<size_t>(t)] = error;
                        return;
                    }
                    held[static_cast<size_t>(t)].push_back(block);
                }
            });
        }
    }
    for (const test_support::RaisedError& stop : stops) {
        EXPECT_EQ(stop.Code, 30004);
        EXPECT_NE(stop.Message.find("Memory limit exceeded (Limit = 1048576 bytes)"), std::string::npos);
    }
    EXPECT_LE(manager.TotalMemAllocated(), Limit);
    EXPECT_GE(manager.TotalMemAllocated(), Limit - ThreadCount * LargestBlock);
    EXPECT_LE(manager.MaxMemAllocated(), Limit);
    for (auto& blocks : held)
        for (void*& block : blocks) manager.FreeAndNilMem(block);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

// Without a limit every thread counts its bytes apart: the sums read while the blocks
// live and after they went are exact, also for blocks released by another thread.
TEST(QR4MemoryManager, TotalsCountedByEachThreadAddUp) {
    constexpr int ThreadCount = 4;
    TQR4MemoryManager manager;
    std::vector<std::vector<std::pair<void*, int64_t>>> held(ThreadCount);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < ThreadCount; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(31 + t);
                auto& mine = held[static_cast<size_t>(t)];
                for (int op = 0; op < 20000; ++op) {
                    if (mine.empty() || random() % 3 != 0) {
                        const int64_t size = 1 + static_cast<int64_t>(random() % 5000);
                        mine.emplace_back(manager.GetMem(size), size);
                    } else {
                        manager.FreeAndNilMem(mine.back().first);
                        mine.pop_back();
                    }
                }
            });
        }
    }
    int64_t expected = 0;
    for (const auto& blocks : held)
        for (const auto& block : blocks) expected += block.second;
    EXPECT_EQ(manager.TotalMemAllocated(), expected);
    EXPECT_GE(manager.MaxMemAllocated(), expected - ThreadCount * TQR4MemoryManager::PublishSlack);
    // Released by threads that did not take them.
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < ThreadCount; ++t)
            threads.emplace_back([&, t] {
                for (auto& block : held[static_cast<size_t>((t + 1) % ThreadCount)])
                    manager.FreeAndNilMem(block.first);
            });
    }
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

// Released blocks of up to 1 KiB with header and trailer are kept by the thread that
// released them and serve its next block of their class; blocks released on a thread that
// then ends go back with it (no leak, no block served twice).
TEST(QR4MemoryManager, ReleasedBlocksUpToAKiBServeTheirThreadsNextBlocks) {
    TQR4MemoryManager manager;
    for (const int64_t size : {int64_t{1}, int64_t{108}, int64_t{109}, int64_t{700}, int64_t{1004}}) {
        SCOPED_TRACE(size);
        void* first = manager.GetMem(size);
        void* const at = first;
        manager.FreeAndNilMem(first);
        void* second = manager.GetMem(size);
        EXPECT_EQ(second, at);
        EXPECT_EQ(manager.GetMemoryBufferSize(second), size);
        manager.FreeAndNilMem(second);
    }
    std::vector<void*> many;
    for (int i = 0; i < 100; ++i) {
        many.push_back(manager.GetMem(700));
        std::memset(many.back(), i, 700);
    }
    EXPECT_EQ(std::set<void*>(many.begin(), many.end()).size(), many.size());
    std::jthread([&] {
        for (void*& p : many) manager.FreeAndNilMem(p);
        std::vector<void*> again;
        for (int i = 0; i < 100; ++i) again.push_back(manager.GetMem(690));
        EXPECT_EQ(std::set<void*>(again.begin(), again.end()).size(), again.size());
        for (void*& p : again) manager.FreeAndNilMem(p);
    }).join();
    for (void*& p : many) p = manager.GetMem(700);
    for (void*& p : many) manager.FreeAndNilMem(p);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

// A block of a manager held by a thread-local object, released by its destructor when the
// thread ends.
struct TBlockHeldToThreadEnd {
    TQR4MemoryManager* Manager = nullptr;
    void* Block = nullptr;
    ~TBlockHeldToThreadEnd() {
        if (Manager != nullptr && Block != nullptr) Manager->FreeAndNilMem(Block);
    }
};

// The calls of threads that count on their own blocks add up exactly: blocks made on one
// thread and released on another, threads that end and leave their counts behind, later
// threads that take their blocks over, and a thread that releases a block while it ends
// (after its own counters went, from a thread-local object made before its first count).
TEST(QR4MemoryManager, CallsAndBytesOfEndingThreadsAddUp) {
    constexpr int ThreadCount = 4;
    constexpr int BlocksPerThread = 3000;
    TQR4MemoryManager manager;
    std::vector<std::vector<void*>> made(ThreadCount);
    auto runOnThreads = [&](const std::function<void(int)>& work) {
        std::vector<std::jthread> threads;
        for (int t = 0; t < ThreadCount; ++t) threads.emplace_back(work, t);
    };
    // Sizes on both sides of the spares' range.
    auto sizeOf = [](int t, int i) { return int64_t{1} + (i * 37 + t) % 3000; };
    runOnThreads([&](int t) {
        for (int i = 0; i < BlocksPerThread; ++i) made[static_cast<size_t>(t)].push_back(manager.GetMem(sizeOf(t, i)));
    });
    int64_t expected = 0;
    for (int t = 0; t < ThreadCount; ++t)
        for (int i = 0; i < BlocksPerThread; ++i) expected += sizeOf(t, i);
    EXPECT_EQ(manager.TotalMemAllocated(), expected);
    EXPECT_EQ(manager.GetMemCallCount(), ThreadCount * BlocksPerThread);
    runOnThreads([&](int t) {
        static thread_local TBlockHeldToThreadEnd held;
        held.Manager = &manager;
        held.Block = manager.AllocMem(64);
        for (void*& p : made[static_cast<size_t>((t + 1) % ThreadCount)]) manager.FreeAndNilMem(p);
    });
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    EXPECT_EQ(manager.GetMemCallCount(), ThreadCount * BlocksPerThread);
    EXPECT_EQ(manager.AllocMemCallCount(), ThreadCount);
    EXPECT_EQ(manager.FreeMemCallCount(), ThreadCount * (BlocksPerThread + 1));
    EXPECT_LE(manager.MaxMemAllocated(), expected + ThreadCount * 64);
    EXPECT_GE(manager.MaxMemAllocated(), expected - ThreadCount * TQR4MemoryManager::PublishSlack);
}

TEST(QR4MemoryRoutines, AllocationStep) {
    struct Case {
        int64_t Size;
        int64_t Step;
    };
    const Case cases[] = {{0, 1024},           {10240, 1024},          {10241, 10240},
                          {102400, 10240},     {102401, 102400},       {1048577, 1048576},
                          {10485761, 2097152}, {104857601, 10485760},  {1073741824, 10485760},
                          {1073741825, 104857600}};
    for (const Case& c : cases) EXPECT_EQ(GetAllocationStep(c.Size), c.Step) << c.Size;
}

TEST(QR4MemoryRoutines, SafeMoveOverlapping) {
    for (int distance = -5; distance <= 5; ++distance) {
        SCOPED_TRACE(distance);
        std::vector<uint8_t> buffer(32);
        std::iota(buffer.begin(), buffer.end(), uint8_t{0});
        std::vector<uint8_t> expected = buffer;
        std::memmove(expected.data() + 10 + distance, expected.data() + 10, 12);
        SafeMove(buffer.data() + 10, buffer.data() + 10 + distance, 12);
        EXPECT_EQ(buffer, expected);
    }
}

TEST(QR4MemoryBlock, ReleasesQuietlyAndFreeReports) {
    TQR4MemoryManager manager;
    {
        TQR4MemoryBlock block(manager, 16, true);
        EXPECT_EQ(block.Size(), 16);
        block.As<uint8_t>()[16] = 0;  // overrun: the destructor must not throw
    }
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    TQR4MemoryBlock block(manager, 4);
    block.As<uint8_t>()[4] = 0;
    EXPECT_EQ(Raised([&] { block.Free(); }).Code, 30137);
    EXPECT_FALSE(block);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

TEST(QR4MemoryUnit, StartUpMakesOneManagerAndABudget) {
    QR4MemoryStartUp();
    TQR4MemoryManager* first = MemoryManager;
    ASSERT_NE(first, nullptr);
    QR4MemoryStartUp();
    EXPECT_EQ(MemoryManager, first);
    EXPECT_GE(TemporaryPageBudget.load(), 0);
}

}  // namespace
}  // namespace qr4
