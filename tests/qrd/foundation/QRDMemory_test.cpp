/*
 * Checks the memory manager, from the layout of one block to exact totals under many threads.
 * Size, method byte and signature lie in front of a block's data and a trailer word lies right
 * behind it; release and resize read these to refuse foreign pointers and to report overruns. The
 * manager counts bytes, peak and calls, and many tests take a snapshot, act, and compare. Slab
 * blocks, a byte limit, threads, the shared manager and the owning block object are judged by
 * those counters too, and plain buffer routines come last.
 */
#include "qrd/foundation/QRDMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <barrier>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/SystemMemory.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemorySlabs.h"

namespace qrd {
namespace {

// Outcome of a Capture call. If nothing was raised, Code stays 0, so a check of Code alone also
// fails when an expected error does not come.
struct RaisedError {
    bool Raised = false;
    int32_t Code = 0;
    std::string Message;
};

// Runs the action and turns an engine exception into a value that can be compared. Only
// EQRDException is caught; an exception of another type leaves this function.
RaisedError Capture(const std::function<void()>& action) {
    RaisedError result;
    try {
        action();
    } catch (const EQRDException& e) {
        result.Raised = true;
        result.Code = e.NativeError;
        result.Message = platform::WideToUtf8(e.Message());
    }
    return result;
}

// Copies the bytes instead of reading through a uint32_t pointer, because a trailer follows the
// data at whatever offset the size gives, for example 713.
uint32_t Word(const void* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// A plain heap buffer laid out like an engine block, for foreign-pointer cases.
class FakeBlock {
public:
    // The vector starts out zeroed, so header bytes not written here are 0. The trailer goes
    // straight after dataSize data bytes, with 16 spare bytes behind it.
    explicit FakeBlock(uint32_t dataSize) : FStorage(QRDMemoryHeaderSize + dataSize + QRDMemoryTrailerSize + 16) {
        uint8_t* data = Data();
        std::memcpy(data + QRDMemorySizeOffset, &dataSize, 4);
        // A valid method byte to begin with, so that a later refusal comes from the byte a test
        // spoils and not from the fake itself.
        data[QRDMemoryMethodOffset] = QRDMemoryMethodRuntimeHeap;
        std::memcpy(data + QRDMemorySignatureOffset, &QRDMemorySignature, 4);
        std::memcpy(data + dataSize, &QRDMemoryTrailer, 4);
    }
    // The address a caller of the manager would hold: the first data byte, past the header.
    uint8_t* Data() { return FStorage.data() + QRDMemoryHeaderSize; }

private:
    std::vector<uint8_t> FStorage;
};

// Snapshot of a manager's six figures. A test copies it, raises the fields it expects to change
// and compares the whole, so an unexpected change elsewhere fails too. The figures are read one
// after another, so a snapshot is exact only while no other thread uses the manager.
struct Counters {
    int64_t Total, Peak, Get, Alloc, Free, Realloc;
    explicit Counters(const TQRDMemoryManager& m)
        : Total(m.TotalMemAllocated()),
          Peak(m.MaxMemAllocated()),
          Get(m.GetMemCallCount()),
          Alloc(m.AllocMemCallCount()),
          Free(m.FreeMemCallCount()),
          Realloc(m.ReallocMemCallCount()) {}
    bool operator==(const Counters&) const = default;
};

class MemoryManagerTest : public ::testing::Test {
protected:
    // The framework builds a new fixture for each test, so totals start at 0 here. No limit is
    // set.
    TQRDMemoryManager FManager;
};

// ---------------------------------------------------------------------------------------
// Blocks

TEST_F(MemoryManagerTest, BlockLayoutAndMethodAtThresholds) {
    struct Case {
        int64_t Size;
        uint8_t Method;
    };
    // The sizes lie on both sides of each change of method: 713 and 714, 64487 and 64488, 1048563
    // and 1048564. The method does not simply rise with the size; it goes from 0 to 2, back to 0,
    // and to 2 again.
    const Case cases[] = {
        {1, 0}, {713, 0}, {714, 2}, {64487, 2}, {64488, 0}, {1048563, 0}, {1048564, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        void* p = FManager.GetMem(c.Size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(Bytes(p)[QRDMemoryMethodOffset], c.Method);
        // The header keeps the size that was asked for, not a rounded one, and the trailer's place
        // follows from it.
        EXPECT_EQ(Word(Bytes(p) + QRDMemorySizeOffset), static_cast<uint32_t>(c.Size));
        EXPECT_EQ(Word(Bytes(p) + QRDMemorySignatureOffset), QRDMemorySignature);
        // No padding lies between data and trailer, so writing even one byte too far lands in the
        // trailer.
        EXPECT_EQ(Word(Bytes(p) + c.Size), QRDMemoryTrailer);
        EXPECT_EQ(FManager.GetMemoryBufferSize(p), c.Size);
        EXPECT_EQ(FManager.TotalMemAllocated(), c.Size);
        EXPECT_FALSE(TQRDMemoryManager::IsSlabBlock(p));
        FManager.FreeAndNilMem(p);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(FManager.TotalMemAllocated(), 0);
    }
    // Blocks were held one at a time, so the peak is the largest single block and not the sum.
    EXPECT_EQ(FManager.MaxMemAllocated(), 1048564);
}

// Trace: 5000 + 100 make a peak of 5100, and releasing the big block lowers the total but not the
// peak. The reset takes the peak down to the 100 bytes still held, and 300 more lift it to 400.
TEST_F(MemoryManagerTest, ResetPeakStartsThePeakAgainFromTheCurrentTotal) {
    void* big = FManager.GetMem(5000);
    void* small = FManager.GetMem(100);
    FManager.FreeAndNilMem(big);
    EXPECT_EQ(FManager.MaxMemAllocated(), 5100);
    FManager.ResetPeak();
    EXPECT_EQ(FManager.MaxMemAllocated(), 100);
    void* next = FManager.GetMem(300);
    EXPECT_EQ(FManager.MaxMemAllocated(), 400);
    FManager.FreeAndNilMem(next);
    FManager.FreeAndNilMem(small);
    EXPECT_EQ(FManager.MaxMemAllocated(), 400);
}

TEST_F(MemoryManagerTest, TheRefusalHookRefusesTheNthAllocationAsTheLimitDoes) {
    // The hook counts GetMem and AllocMem calls together: the refusal comes at the third
    // allocation, whichever method makes it.
    FManager.RefuseAllocation(3);
    void* first = FManager.GetMem(10);
    void* second = FManager.AllocMem(10);
    // Starts as nil so that the release further down can tell whether a block was handed out after
    // all.
    void* third = nullptr;
    try {
        third = FManager.AllocMem(10);
        ADD_FAILURE() << "the third allocation was given";
    } catch (const EQRDException& e) {
        EXPECT_EQ(e.NativeError, 30004);
    }
    // Two blocks of 10 bytes; the refused one added nothing.
    EXPECT_EQ(FManager.TotalMemAllocated(), 20);
    void* fourth = FManager.GetMem(10);  // the hook refuses once
    FManager.FreeAndNilMem(first);
    FManager.FreeAndNilMem(second);
    FManager.FreeAndNilMem(fourth);
    if (third != nullptr) FManager.FreeAndNilMem(third);
    FManager.RefuseAllocation(1);
    FManager.RefuseAllocation(0);  // removed before it fired
    void* fifth = FManager.GetMem(10);
    FManager.FreeAndNilMem(fifth);
}

TEST_F(MemoryManagerTest, GetMemRefusesBadSizesAndLeavesTotals) {
    struct Case {
        int64_t Size;
        int32_t Code;
        const char* Message;  // exact, or the start when Prefix
        bool Prefix;
    };
    // Size 0 has a code and text of its own. The other two share a code, and 1 << 32 is the first
    // size that the 32-bit size field of the header cannot hold.
    const Case cases[] = {
        {0, 30286, "Cannot alocate 0 bytes - Native error: 30286", false},
        {-1, 30015, "GetMem error: ", true},
        {int64_t{1} << 32, 30015, "GetMem error: ", true},
    };
    // A live block keeps the total and the peak away from 0, so a failing call that reset them
    // would be noticed.
    void* held = FManager.GetMem(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Size);
        const Counters before(FManager);
        const RaisedError e = Capture([&] { FManager.GetMem(c.Size); });
        ASSERT_TRUE(e.Raised);
        EXPECT_EQ(e.Code, c.Code);
        if (c.Prefix) {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. What follows the prefix is not checked.
            EXPECT_EQ(e.Message.rfind(c.Message, 0), 0u) << e.Message;
        } else {
            EXPECT_EQ(e.Message, c.Message);
        }
        Counters expected = before;
        // A refused call still counts as a GetMem call, while bytes, peak and the other counters
        // stay as they were.
        expected.Get += 1;
        EXPECT_TRUE(Counters(FManager) == expected);
    }
    FManager.FreeAndNilMem(held);
}

TEST_F(MemoryManagerTest, ReleasedBlocksServeLaterBlocksOfEverySize) {
    // Sizes about the steps in which released small blocks are kept and served again.
    const int64_t sizes[] = {1, 7, 8, 12, 13, 28, 29, 44, 45, 60, 100, 108, 109, 200, 4000};
    std::vector<void*> held;
    // Later rounds start with whatever the earlier ones released, so blocks pass through several
    // sizes.
    for (int round = 0; round < 3; ++round) {
        for (int64_t size : sizes) {
            for (int64_t other : sizes) {
                SCOPED_TRACE(std::to_string(size) + " after " + std::to_string(other));
                void* first = FManager.GetMem(other);
                // Leaves old data where the next block's trailer may have to go. If a released
                // 200-byte block serves a request for 7 bytes, offset 7 holds 0xA5 until the
                // trailer is written afresh.
                std::memset(first, 0xA5, static_cast<size_t>(other));
                FManager.FreeAndNilMem(first);
                void* p = FManager.GetMem(size);
                ASSERT_EQ(FManager.GetMemoryBufferSize(p), size);
                EXPECT_EQ(Word(Bytes(p) + size), QRDMemoryTrailer);
                // Fills the block with the low byte of its own size, which the check below can
                // work out again: 4000 is 0xFA0 and gives 0xA0.
                std::memset(p, static_cast<int>(size), static_cast<size_t>(size));
                held.push_back(p);
            }
        }
        // Each of the 15 sizes is held once for every size released before it, so 15 times.
        EXPECT_EQ(FManager.TotalMemAllocated(), 15 * (1 + 7 + 8 + 12 + 13 + 28 + 29 + 44 + 45 + 60 + 100 + 108 + 109 +
                                                      200 + 4000));
        for (void* p : held) {
            const int64_t size = FManager.GetMemoryBufferSize(p);
            // A changed last byte or trailer would mean that another live block was written over
            // this one.
            EXPECT_EQ(Bytes(p)[size - 1], static_cast<uint8_t>(size));
            EXPECT_EQ(Word(Bytes(p) + size), QRDMemoryTrailer);
            FManager.FreeAndNilMem(p);
        }
        held.clear();
        EXPECT_EQ(FManager.TotalMemAllocated(), 0);
    }
}

TEST_F(MemoryManagerTest, BlocksReleasedOnAnotherThreadServeThatThread) {
    std::vector<void*> blocks;
    for (int64_t i = 1; i <= 300; ++i) blocks.push_back(FManager.GetMem(i % 110 + 1));
    // This thread releases blocks it did not make, allocates with those releases behind it, and
    // then ends.
    std::thread([&] {
        // The loop variable is a reference because FreeAndNilMem writes nil back into it.
        for (void*& p : blocks) FManager.FreeAndNilMem(p);
        for (int64_t i = 1; i <= 300; ++i) {
            void* p = FManager.GetMem(i % 90 + 1);
            std::memset(p, 0x5A, static_cast<size_t>(i % 90 + 1));
            FManager.FreeAndNilMem(p);
        }
    }).join();
    // Runs after the other thread has ended, so blocks it had taken in must neither be lost to the
    // totals nor disturb new blocks.
    for (int64_t i = 1; i <= 300; ++i) {
        void* p = FManager.GetMem(i % 110 + 1);
        EXPECT_EQ(FManager.GetMemoryBufferSize(p), i % 110 + 1);
        FManager.FreeAndNilMem(p);
    }
    EXPECT_EQ(FManager.TotalMemAllocated(), 0);
}

// Released blocks of up to 1 KiB with header and trailer are kept by the thread that
// released them and serve its next block of their class; past 32 kept blocks of a class,
// and past 1 KiB, blocks go back to the heap; blocks released on a thread that then ends
// go back with it (no leak, no block served twice).
TEST_F(MemoryManagerTest, ReleasedBlocksUpToAKiBServeTheirThreadsNextBlocks) {
    // Header and trailer take 20 bytes together, so 1004 data bytes fill exactly 1024, the largest
    // block kept. The 1005 bytes asked for at the end of the test are the first size past it.
    for (const int64_t size : {int64_t{109}, int64_t{700}, int64_t{1004}}) {
        SCOPED_TRACE(size);
        void* first = FManager.GetMem(size);
        // A copy of the address, since the release sets first to nil.
        void* const at = first;
        FManager.FreeAndNilMem(first);
        void* second = FManager.GetMem(size);
        // Release and request follow each other on one thread, so the kept block comes straight
        // back at the same address.
        EXPECT_EQ(second, at);
        EXPECT_EQ(FManager.GetMemoryBufferSize(second), size);
        EXPECT_EQ(Word(Bytes(second) + size), QRDMemoryTrailer);
        FManager.FreeAndNilMem(second);
    }
    // Many blocks of one class at once: every one distinct, all served again correctly.
    std::vector<void*> many;
    for (int i = 0; i < 100; ++i) {
        many.push_back(FManager.GetMem(700));
        std::memset(many.back(), i, 700);
    }
    // A set drops equal addresses, so matching sizes mean that no block was handed out twice.
    EXPECT_EQ(std::set<void*>(many.begin(), many.end()).size(), many.size());
    // Releasing 100 blocks passes the 32 a thread keeps, so both ways back are used. The thread
    // then takes 100 blocks itself, which must again all differ, before it ends.
    std::thread([&] {
        for (void*& p : many) FManager.FreeAndNilMem(p);
        std::vector<void*> again;
        for (int i = 0; i < 100; ++i) again.push_back(FManager.GetMem(690));
        EXPECT_EQ(std::set<void*>(again.begin(), again.end()).size(), again.size());
        for (void*& p : again) FManager.FreeAndNilMem(p);
    }).join();
    // The thread released these through references, so the slots are nil by now and can be filled
    // again.
    for (void*& p : many) {
        p = FManager.GetMem(700);
        EXPECT_EQ(Word(Bytes(p) + 700), QRDMemoryTrailer);
    }
    for (void*& p : many) FManager.FreeAndNilMem(p);
    void* beyond = FManager.GetMem(1005);
    FManager.FreeAndNilMem(beyond);
    EXPECT_EQ(FManager.TotalMemAllocated(), 0);
}

// The damage is reported only after the block has been given back and the pointer set to nil. A
// caller that catches 30137 must not release the block again; the 7 bytes left in the total belong
// to the other block.
TEST_F(MemoryManagerTest, OverrunIsReportedAfterRelease) {
    void* keep = FManager.GetMem(7);
    void* p = FManager.GetMem(40);
    static_cast<uint8_t*>(p)[40] = 0;  // one byte past the data
    const RaisedError e = Capture([&] { FManager.FreeAndNilMem(p); });
    ASSERT_TRUE(e.Raised);
    EXPECT_EQ(e.Code, 30137);
    EXPECT_EQ(e.Message, "Memory overrun detected - Native error: 30137");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(FManager.TotalMemAllocated(), 7);
    FManager.FreeAndNilMem(keep);
}

// The damaged trailer is found when the old block is released during the resize. The error arrives
// wrapped in 30014 with the inner text kept, and the caller is left with nil: neither the old nor
// the new block survives.
TEST_F(MemoryManagerTest, ReallocOfOverrunBlockLeavesNilAndNothingHeld) {
    void* p = FManager.GetMem(10);
    static_cast<uint8_t*>(p)[10] = 0;
    const RaisedError e = Capture([&] { FManager.ReallocMem(p, 20); });
    ASSERT_TRUE(e.Raised);
    EXPECT_EQ(e.Code, 30014);
    EXPECT_NE(e.Message.find("Memory overrun detected - Native error: 30137"), std::string::npos) << e.Message;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(FManager.TotalMemAllocated(), 0);  // the new block was given back too
}

// Foreign pointers: a header with a wrong signature or an unknown method byte.
TEST_F(MemoryManagerTest, ForeignPointerIsRefusedAndNothingChanges) {
    struct Case {
        const char* Name;
        std::function<void(uint8_t*)> Spoil;
    };
    const Case cases[] = {
        {"signature", [](uint8_t* d) { d[QRDMemorySignatureOffset] ^= 0xFF; }},
        {"method", [](uint8_t* d) { d[QRDMemoryMethodOffset] = 1; }},
    };
    // Gives the total a value other than 0, which the refused calls must not change.
    void* held = FManager.GetMem(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new fake for each case, so one spoiled byte does not carry over into the next case.
        FakeBlock fake(16);
        void* p = fake.Data();
        ASSERT_EQ(FManager.GetMemoryBufferSize(p), 16);  // the fake is well formed before spoiling
        c.Spoil(fake.Data());

        Counters before(FManager);
        RaisedError e = Capture([&] { FManager.FreeAndNilMem(p); });
        EXPECT_TRUE(e.Raised);
        EXPECT_EQ(e.Code, 30001);
        EXPECT_EQ(e.Message, "Invalid pointer - Native error: 30001");
        // Unlike after an overrun, the pointer keeps its value, because nothing was released.
        EXPECT_EQ(p, fake.Data());
        Counters expected = before;
        // The call is counted although it was refused; the byte total does not move.
        expected.Free += 1;
        EXPECT_TRUE(Counters(FManager) == expected);

        before = Counters(FManager);
        e = Capture([&] { FManager.ReallocMem(p, 32); });
        EXPECT_EQ(e.Code, 30014);
        EXPECT_EQ(e.Message.rfind("ReallocMem error: ", 0), 0u) << e.Message;
        EXPECT_NE(e.Message.find("Invalid pointer - Native error: 30002"), std::string::npos) << e.Message;
        EXPECT_EQ(p, fake.Data());
        expected = before;
        expected.Realloc += 1;
        EXPECT_TRUE(Counters(FManager) == expected);

        // Three operations refuse the same pointer with the same text but different numbers: 30001
        // on release, 30002 inside 30014 on resize, and 30005 when asking for the size.
        e = Capture([&] { FManager.GetMemoryBufferSize(p); });
        EXPECT_EQ(e.Code, 30005);
        EXPECT_EQ(e.Message, "Invalid pointer - Native error: 30005");
    }
    EXPECT_EQ(FManager.TotalMemAllocated(), 64);
    FManager.FreeAndNilMem(held);
}

// Nil is an error for release and for resize, so ReallocMem cannot be used to make a first block.
// Only the size query accepts nil, and it answers 0.
TEST_F(MemoryManagerTest, NilPointers) {
    void* p = nullptr;
    RaisedError e = Capture([&] { FManager.FreeAndNilMem(p); });
    EXPECT_EQ(e.Code, 30001);
    e = Capture([&] { FManager.ReallocMem(p, 10); });
    EXPECT_EQ(e.Code, 30014);
    EXPECT_NE(e.Message.find("Invalid pointer - Native error: 30002"), std::string::npos) << e.Message;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(FManager.GetMemoryBufferSize(nullptr), 0);
    EXPECT_EQ(FManager.TotalMemAllocated(), 0);
}

TEST_F(MemoryManagerTest, TypedPointersAreWrittenBack) {
    auto* items = static_cast<int32_t*>(FManager.GetMem(4 * sizeof(int32_t)));
    items[3] = 77;
    // Grows the block from 16 to 32 bytes through an int32_t pointer, and the new address must
    // come back in items. The last argument asks for the added bytes to be cleared, so items[7]
    // reads 0 while items[3] keeps its value.
    FManager.ReallocMem(items, 8 * sizeof(int32_t), true);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items[3], 77);
    EXPECT_EQ(items[7], 0);
    items[8] = 1;  // overrun: released all the same, pointer nil
    EXPECT_EQ(Capture([&] { FManager.FreeAndNilMem(items); }).Code, 30137);
    EXPECT_EQ(items, nullptr);
    EXPECT_EQ(FManager.TotalMemAllocated(), 0);
}

// ---------------------------------------------------------------------------------------
// Counting

TEST(MemoryManagerLimit, SecondBlockOverTheLimitIsRefused) {
    TQRDMemoryManager manager(1000);
    EXPECT_EQ(manager.MaxMemorySize(), 1000);
    void* first = manager.GetMem(600);
    const Counters before(manager);
    // 600 bytes held and 600 more would make 1200, over the limit of 1000. The refusal must leave
    // both the total and the peak at 600.
    const RaisedError e = Capture([&] { manager.GetMem(600); });
    EXPECT_EQ(e.Code, 30004);
    EXPECT_EQ(e.Message, "Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004");
    EXPECT_EQ(manager.TotalMemAllocated(), before.Total);
    EXPECT_EQ(manager.MaxMemAllocated(), before.Peak);

    // Up to the limit exactly is allowed.
    void* second = manager.GetMem(400);
    EXPECT_EQ(manager.TotalMemAllocated(), 1000);

    // A reallocation needs the new block beside the old one: refused inside 30014.
    const RaisedError r = Capture([&] { manager.ReallocMem(first, 500); });
    EXPECT_EQ(r.Code, 30014);
    EXPECT_NE(r.Message.find("Memory limit exceeded (Limit = 1000 bytes) - Native error: 30004"),
              std::string::npos)
        << r.Message;
    // A refused resize leaves the old block whole and still owned by the caller, unlike a resize
    // that meets an overrun.
    EXPECT_EQ(manager.GetMemoryBufferSize(first), 600);

    manager.FreeAndNilMem(first);
    manager.FreeAndNilMem(second);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    EXPECT_EQ(manager.MaxMemAllocated(), 1000);
    // With nothing in use the answer is the whole limit, unless the system itself has less memory
    // free.
    const int64_t freeSize = manager.GetFreeMemorySize();
    EXPECT_EQ(freeSize, std::min<int64_t>(1000, manager.FreeSystemMemorySize()));
}

TEST_F(MemoryManagerTest, ReallocKeepsDataClearsTailAndCountsOnlyItself) {
    struct Case {
        int64_t From, To;
        bool ClearTail;
    };
    // The cases cover growing, shrinking and growing without clearing. The last one passes from
    // 700 to 800 bytes, across the change of method between 713 and 714.
    const Case cases[] = {{10, 20, true}, {20, 5, true}, {10, 20, false}, {700, 800, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.From) + "->" + std::to_string(c.To));
        void* p = FManager.GetMem(c.From);
        for (int64_t i = 0; i < c.From; ++i) static_cast<uint8_t*>(p)[i] = static_cast<uint8_t>(i + 1);
        const Counters before(FManager);
        if (c.ClearTail)
            FManager.ReallocMemAndClearTail(p, c.To);
        else
            FManager.ReallocMem(p, c.To, false);
        Counters expected = before;
        // Only the resize counter rises; the block taken and the block released inside the call do
        // not show as GetMem or FreeMem calls.
        expected.Realloc += 1;
        expected.Total += c.To - c.From;
        // Old and new block exist side by side for a moment. Going from 10 to 20 bytes on an empty
        // manager gives a peak of 30 although the total ends at 20. The next case, 20 to 5,
        // reaches only 25 and leaves the peak at 30.
        expected.Peak = std::max(before.Peak, before.Total + c.To);
        EXPECT_TRUE(Counters(FManager) == expected);
        ASSERT_EQ(FManager.GetMemoryBufferSize(p), c.To);
        const auto* b = Bytes(p);
        for (int64_t i = 0; i < std::min(c.From, c.To); ++i) ASSERT_EQ(b[i], static_cast<uint8_t>(i + 1)) << i;
        // Without clearing, the contents of the added bytes are not defined, so they are not
        // looked at. When shrinking, the loop has nothing to do.
        if (c.ClearTail) {
            for (int64_t i = c.From; i < c.To; ++i) ASSERT_EQ(b[i], 0) << i;
        }
        FManager.FreeAndNilMem(p);
    }
    EXPECT_EQ(FManager.TotalMemAllocated(), 0);
}

// Blocks from the slabs behave as heap blocks in every way a caller can see.
TEST(MemoryManagerSlabs, SlabBlocksAreCountedClearedCheckedAndResizedAsHeapBlocks) {
    struct Case {
        const char* Name;
        int64_t Size;
        bool Cleared;
    };
    // MaxAllocationSize includes the 20 bytes of header and trailer, so the largest data size the
    // slabs serve is 20 less.
    const Case cases[] = {
        {"one byte", 1, false},
        {"a page", 4096, true},
        {"a page, not cleared", 4096, false},
        {"a large page", 65536, true},
        {"the largest that slabs serve", int64_t{TQRDMemorySlabs::MaxAllocationSize} - 20, true},
        {"beyond the slabs (heap)", int64_t{TQRDMemorySlabs::MaxAllocationSize} + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new manager for each case, so that the call counts and the peak can be given as plain
        // numbers.
        TQRDMemoryManager manager;
        auto* p = static_cast<uint8_t*>(c.Cleared ? manager.AllocMemFromSlab(c.Size) : manager.GetMemFromSlab(c.Size));
        const auto size = static_cast<size_t>(c.Size);
        // A request that is too large for the slabs does not fail; it is served from the heap, and
        // this query tells the two apart.
        EXPECT_EQ(TQRDMemoryManager::IsSlabBlock(p), c.Size <= int64_t{TQRDMemorySlabs::MaxAllocationSize} - 20);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_EQ(manager.GetMemoryBufferSize(p), c.Size);
        EXPECT_EQ(Word(p + QRDMemorySignatureOffset), QRDMemorySignature);
        EXPECT_EQ(Word(p + size), QRDMemoryTrailer);
        EXPECT_EQ(manager.TotalMemAllocated(), c.Size);
        // Slab requests have no counters of their own. They count as AllocMem when cleared and as
        // GetMem when not.
        EXPECT_EQ(manager.AllocMemCallCount(), c.Cleared ? 1 : 0);
        EXPECT_EQ(manager.GetMemCallCount(), c.Cleared ? 0 : 1);
        if (c.Cleared) {
            EXPECT_TRUE(std::all_of(p, p + size, [](uint8_t b) { return b == 0; }));
        }
        // A fill other than 0 lets the checks after the resize tell kept data from the cleared
        // tail.
        std::memset(p, 0xC3, size);
        manager.ReallocMemAndClearTail(p, c.Size + 8);
        EXPECT_FALSE(TQRDMemoryManager::IsSlabBlock(p));  // a resize goes to the heap
        EXPECT_TRUE(std::all_of(p, p + size, [](uint8_t b) { return b == 0xC3; }));
        EXPECT_TRUE(std::all_of(p + size, p + size + 8, [](uint8_t b) { return b == 0; }));
        manager.FreeAndNilMem(p);
        // A write past the data of a slab block is found at its release.
        p = static_cast<uint8_t*>(manager.GetMemFromSlab(c.Size));
        p[size] = 0;
        EXPECT_EQ(Capture([&] { manager.FreeAndNilMem(p); }).Code, 30137);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(manager.TotalMemAllocated(), 0);
        // The peak comes from the resize, with Size and Size + 8 bytes live at once. The slab
        // block taken afterwards is alone and stays below it.
        EXPECT_EQ(manager.MaxMemAllocated(), 2 * c.Size + 8);  // both blocks of the resize
    }
}

// The limit and the refusal hook hold for slab blocks as for heap blocks.
TEST(MemoryManagerSlabs, TheLimitAndTheRefusalHookHoldForSlabBlocks) {
    TQRDMemoryManager manager(6000);
    void* first = manager.AllocMemFromSlab(4096);
    // 4096 + 4096 is 8192, over the limit of 6000, and the refused block leaves no bytes counted.
    EXPECT_EQ(Capture([&] { manager.AllocMemFromSlab(4096); }).Code, 30004);
    EXPECT_EQ(manager.TotalMemAllocated(), 4096);
    manager.FreeAndNilMem(first);
    manager.RefuseAllocation(1);
    EXPECT_EQ(Capture([&] { manager.GetMemFromSlab(4096); }).Code, 30004);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    // The hook was used up by the refusal above, so the same request now succeeds.
    void* second = manager.GetMemFromSlab(4096);
    EXPECT_EQ(manager.TotalMemAllocated(), 4096);
    manager.FreeAndNilMem(second);
}

// Many blocks of a few sizes over several regions, freed and taken again in random order:
// no two live blocks share a byte, and the regions go back once their blocks have gone.
TEST(MemoryManagerSlabs, SlabBlocksNeverOverlapAndTheirRegionsGoBack) {
    TQRDMemoryManager manager;
    // The region count is not tied to one manager, so regions left by earlier tests may be in it.
    // The final check compares with this starting value.
    const size_t regionsBefore = TQRDMemorySlabs::RegionCount();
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
        // Seven is odd, so the fill runs through all 256 byte values before it repeats. Blocks
        // taken near each other therefore differ, and an overlap shows.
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
    // Dividing the address by the large page size gives one number for each region, and the set
    // keeps each number once.
    for (const Live& l : live) regions.insert(reinterpret_cast<uintptr_t>(l.Data) / platform::LargePageSize);
    EXPECT_GE(regions.size(), 3u);
    EXPECT_GE(TQRDMemorySlabs::RegionCount(), regions.size());
    // Each round picks a live block and checks that it still holds its own fill, then takes a
    // block or releases the picked one. A byte shared with a block filled later would have been
    // overwritten.
    for (int round = 0; round < 4000; ++round) {
        const size_t at = random() % live.size();
        ASSERT_TRUE(check(live[at])) << round;
        // With fewer than 100 live blocks a round takes one in any case, so the list never runs
        // empty and the modulo above stays valid.
        if (random() % 2 == 0 || live.size() < 100) {
            take();
            continue;
        }
        manager.FreeAndNilMem(live[at].Data);
        // Fills the gap with the last entry, so removal costs the same wherever the block stood;
        // the order of the list does not matter.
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
    EXPECT_LE(TQRDMemorySlabs::RegionCount(), regionsBefore + 12);
}

TEST_F(MemoryManagerTest, AllocMemZeroesAndCountsOnlyItself) {
    const Counters before(FManager);
    void* p = FManager.AllocMem(5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Bytes(p)[i], 0);
    EXPECT_EQ(FManager.AllocMemCallCount(), before.Alloc + 1);
    EXPECT_EQ(FManager.GetMemCallCount(), before.Get);
    EXPECT_EQ(Capture([&] { FManager.AllocMem(0); }).Code, 30286);
    // The refused request for 0 bytes counts as a call too, hence 2. Neither call shows up under
    // GetMem.
    EXPECT_EQ(FManager.AllocMemCallCount(), before.Alloc + 2);
    EXPECT_EQ(FManager.GetMemCallCount(), before.Get);
    FManager.FreeAndNilMem(p);
    EXPECT_EQ(FManager.FreeMemCallCount(), before.Free + 1);
}

// Each thread holds up to 32 blocks of about 2 KiB on average, so four threads can ask for about
// 256 KiB against a limit of 192 KiB. That makes refusals part of the traffic, and only error
// 30004 is accepted as one.
TEST(MemoryManagerThreads, RandomTrafficStaysUnderTheLimit) {
    constexpr int threadCount = 4;
    constexpr int opsPerThread = 100000;
    constexpr int64_t limit = 192 * 1024;
    TQRDMemoryManager manager(limit);
    std::atomic<int64_t> refused{0}, granted{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234 + t);
            std::vector<void*> held;
            for (int op = 0; op < opsPerThread; ++op) {
                // Takes when nothing is held, releases when 32 blocks are held, and otherwise
                // decides at random.
                const bool allocate = held.empty() || (held.size() < 32 && random() % 2 == 0);
                if (allocate) {
                    const int64_t size = 1 + random() % 4096;
                    try {
                        held.push_back(manager.GetMem(size));
                        granted.fetch_add(1);
                    } catch (const EQRDException& e) {
                        (e.NativeError == 30004 ? refused : failures).fetch_add(1);
                    }
                } else {
                    const size_t at = random() % held.size();
                    // Moves the chosen block to the end, where pop_back can drop it after the
                    // release.
                    std::swap(held[at], held.back());
                    try {
                        manager.FreeAndNilMem(held.back());
                    } catch (const EQRDException&) {
                        failures.fetch_add(1);
                    }
                    held.pop_back();
                }
            }
            for (void*& p : held) manager.FreeAndNilMem(p);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(granted.load(), 0);
    EXPECT_GT(refused.load(), 0);  // the limit was reached
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    EXPECT_LE(manager.MaxMemAllocated(), limit);
    // Each request ended as granted or refused, and both count as calls. The release counter below
    // matches the granted blocks alone.
    EXPECT_EQ(manager.GetMemCallCount(), granted.load() + refused.load());
    EXPECT_EQ(manager.FreeMemCallCount(), granted.load());
}

// Eight threads press on the limit: random traffic, then every thread fills up with
// blocks of the size that divides the limit until it is refused, which leaves the total
// exactly at the limit, then all is released. The total never passes the limit, no
// refusal leaves bytes counted, the peak is the limit, and the call counters of all
// threads add up.
TEST(MemoryManagerThreads, EightThreadsAtTheLimit) {
    constexpr int threadCount = 8;
    constexpr int opsPerThread = 20000;
    constexpr int64_t unit = 512;
    // The limit is 64 units, and every size asked for is a whole number of units. Single units can
    // therefore fill the limit without a gap.
    constexpr int64_t limit = 64 * unit;
    TQRDMemoryManager manager(limit);
    std::atomic<int64_t> refused{0}, granted{0}, failures{0}, overLimit{0};
    // The value -1 means not read yet, which no real total can be.
    std::atomic<int64_t> totalWhenFull{-1}, peakWhenFull{-1};
    std::atomic<bool> running{true};
    std::barrier phase(threadCount);

    // Watches the total and the peak through all phases, the final release included, since it is
    // stopped only after the workers have been joined.
    std::thread monitor([&] {
        while (running.load()) {
            if (manager.TotalMemAllocated() > limit || manager.MaxMemAllocated() > limit) overLimit.fetch_add(1);
        }
    });
    // Returns true when a block was given, so the filling loop below can run until the first
    // refusal.
    auto take = [&](std::vector<void*>& held, int64_t size) {
        try {
            held.push_back(manager.GetMem(size));
            granted.fetch_add(1);
            return true;
        } catch (const EQRDException& e) {
            (e.NativeError == 30004 ? refused : failures).fetch_add(1);
            return false;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(4321 + t);
            std::vector<void*> held;
            for (int op = 0; op < opsPerThread; ++op) {
                if (held.empty() || random() % 2 == 0) {
                    take(held, unit * (1 + random() % 4));
                } else {
                    manager.FreeAndNilMem(held.back());
                    held.pop_back();
                }
            }
            // No thread may still be releasing random blocks when the filling starts. Otherwise a
            // thread could stop at a refusal and room could open up behind it.
            phase.arrive_and_wait();
            while (take(held, unit)) {
            }
            // Past this wait every thread has been refused and nothing changes, so thread 0 reads
            // settled figures. The third wait keeps the others from releasing before it has read
            // them.
            phase.arrive_and_wait();
            if (t == 0) {
                totalWhenFull = manager.TotalMemAllocated();
                peakWhenFull = manager.MaxMemAllocated();
            }
            phase.arrive_and_wait();
            for (void*& p : held) manager.FreeAndNilMem(p);
        });
    }
    for (std::thread& thread : threads) thread.join();
    running = false;
    monitor.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overLimit.load(), 0) << "the total or the peak passed the limit";
    // Each thread leaves its filling loop through a refusal, so there is at least one for each.
    EXPECT_GE(refused.load(), threadCount);
    EXPECT_EQ(totalWhenFull.load(), limit) << "a refused GetMem left bytes counted, or the limit was not reached";
    EXPECT_EQ(peakWhenFull.load(), limit);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    EXPECT_EQ(manager.MaxMemAllocated(), limit);
    EXPECT_EQ(manager.GetMemCallCount(), granted.load() + refused.load());
    EXPECT_EQ(manager.FreeMemCallCount(), granted.load());
    EXPECT_EQ(manager.AllocMemCallCount(), 0);
    EXPECT_EQ(manager.ReallocMemCallCount(), 0);
}

// A limit of 1 MiB, four threads taking blocks of mixed sizes until each is refused:
// every thread stops with the limit's error, and the total then lies within one block
// per thread of the limit, never above it.
TEST(MemoryManagerThreads, FourThreadsStopWithTheLimitErrorWithinOneBlockEach) {
    constexpr int threadCount = 4;
    constexpr int64_t limit = 1024 * 1024;
    constexpr int64_t largestBlock = 4096;
    TQRDMemoryManager manager(limit);
    // Both vectors get their full length before the threads start. Each thread then writes only to
    // its own index, so no lock is needed.
    std::vector<std::vector<void*>> held(threadCount);
    std::vector<RaisedError> stops(threadCount);
    {
        std::barrier start(threadCount);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(7 + t);
                start.arrive_and_wait();
                for (;;) {
                    // The remainder runs from 0 to 4072, so sizes run from 24 to 4096, which is
                    // largestBlock.
                    const int64_t size = 24 + static_cast<int64_t>(random() % (largestBlock - 23));
                    void* block = nullptr;
                    const RaisedError error = Capture([&] { block = manager.GetMem(size); });
                    if (error.Raised) {
                        stops[static_cast<size_t>(t)] = error;
                        return;
                    }
                    held[static_cast<size_t>(t)].push_back(block);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    for (const RaisedError& stop : stops) {
        EXPECT_EQ(stop.Code, 30004);
        EXPECT_NE(stop.Message.find("Memory limit exceeded (Limit = 1048576 bytes)"), std::string::npos);
    }
    EXPECT_LE(manager.TotalMemAllocated(), limit);
    // Nothing is released while the threads fill up, so the total cannot fall after a refusal. The
    // bound allows one largest block a thread: 1048576 - 4 * 4096 = 1032192.
    EXPECT_GE(manager.TotalMemAllocated(), limit - threadCount * largestBlock);
    EXPECT_LE(manager.MaxMemAllocated(), limit);
    for (auto& blocks : held)
        for (void*& block : blocks) manager.FreeAndNilMem(block);
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

// Without a limit every thread counts its bytes apart: the sums read while the blocks
// live and after they went are exact, also for blocks released by another thread; a
// limit set afterwards counts the bytes in use that the threads had not published.
TEST(MemoryManagerThreads, TotalsCountedByEachThreadAddUp) {
    constexpr int threadCount = 4;
    TQRDMemoryManager manager;
    std::vector<std::vector<std::pair<void*, int64_t>>> held(threadCount);
    // Gives each thread its index and joins them all before returning, so the code after a call
    // can read what the threads stored.
    auto runOnThreads = [&](const std::function<void(int)>& work) {
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) threads.emplace_back(work, t);
        for (std::thread& thread : threads) thread.join();
    };
    runOnThreads([&](int t) {
        std::mt19937 random(31 + t);
        auto& mine = held[static_cast<size_t>(t)];
        for (int op = 0; op < 20000; ++op) {
            // Takes two times out of three, so the blocks pile up and plenty are live when the
            // threads end.
            if (mine.empty() || random() % 3 != 0) {
                const int64_t size = 1 + static_cast<int64_t>(random() % 5000);
                mine.emplace_back(manager.GetMem(size), size);
            } else {
                manager.FreeAndNilMem(mine.back().first);
                mine.pop_back();
            }
        }
    });
    int64_t expected = 0;
    for (const auto& blocks : held)
        for (const auto& block : blocks) expected += block.second;
    EXPECT_EQ(manager.TotalMemAllocated(), expected);
    // A thread may hold back up to PublishSlack bytes from the common count. The peak can
    // therefore lag behind the true total by that much for each thread, although the total itself
    // is exact.
    EXPECT_GE(manager.MaxMemAllocated(), expected - threadCount * TQRDMemoryManager::PublishSlack);
    // Leaves room for exactly 100 bytes more. That 101 are refused and 100 are granted shows that
    // the new limit starts from the exact number of bytes in use.
    manager.SetMaxMemorySize(expected + 100);
    EXPECT_EQ(Capture([&] { manager.GetMem(101); }).Code, 30004);
    void* last = manager.GetMem(100);
    EXPECT_EQ(manager.TotalMemAllocated(), expected + 100);
    manager.FreeAndNilMem(last);
    // A limit of 0 means no limit.
    manager.SetMaxMemorySize(0);
    runOnThreads([&](int t) {
        // Thread t releases the blocks made under index t + 1, and the last one wraps round to 0.
        // Each list is thus released once, by one thread only.
        for (auto& block : held[static_cast<size_t>((t + 1) % threadCount)]) manager.FreeAndNilMem(block.first);
    });
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
}

// A block of a manager held by a thread-local object, released by its destructor when the
// thread ends.
struct TBlockHeldToThreadEnd {
    TQRDMemoryManager* Manager = nullptr;
    void* Block = nullptr;
    // Does nothing unless both pointers are set, so an object whose thread never got its block
    // ends quietly.
    ~TBlockHeldToThreadEnd() {
        if (Manager != nullptr && Block != nullptr) Manager->FreeAndNilMem(Block);
    }
};

// The calls of threads that count on their own blocks add up exactly: blocks made on one
// thread and released on another, threads that end and leave their counts behind, later
// threads that take their blocks over, and a thread that releases a block while it ends
// (after its own counters went, from a thread-local object made before its first count).
TEST(MemoryManagerThreads, CallsAndBytesOfEndingThreadsAddUp) {
    constexpr int threadCount = 4;
    constexpr int blocksPerThread = 3000;
    TQRDMemoryManager manager;
    std::vector<std::vector<void*>> made(threadCount);
    auto runOnThreads = [&](const std::function<void(int)>& work) {
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) threads.emplace_back(work, t);
        for (std::thread& thread : threads) thread.join();
    };
    // Sizes on both sides of the kept classes, so that both allocators are in play.
    auto sizeOf = [](int t, int i) { return int64_t{1} + (i * 37 + t) % 900; };
    runOnThreads([&](int t) {
        for (int i = 0; i < blocksPerThread; ++i) made[static_cast<size_t>(t)].push_back(manager.GetMem(sizeOf(t, i)));
    });
    int64_t expected = 0;
    for (int t = 0; t < threadCount; ++t)
        for (int i = 0; i < blocksPerThread; ++i) expected += sizeOf(t, i);
    EXPECT_EQ(manager.TotalMemAllocated(), expected);
    EXPECT_EQ(manager.GetMemCallCount(), threadCount * blocksPerThread);
    // Each thread releases the blocks of the next and makes one block that a thread-local
    // object releases when the thread ends.
    runOnThreads([&](int t) {
        // Thread-local objects are destroyed in the reverse order of their construction. This one
        // exists before the thread first calls the manager, so it outlives counters set up by that
        // call, and its release has to be counted without them.
        static thread_local TBlockHeldToThreadEnd held;
        held.Manager = &manager;
        held.Block = manager.AllocMem(64);
        for (void*& p : made[static_cast<size_t>((t + 1) % threadCount)]) manager.FreeAndNilMem(p);
    });
    EXPECT_EQ(manager.TotalMemAllocated(), 0);
    EXPECT_EQ(manager.GetMemCallCount(), threadCount * blocksPerThread);
    EXPECT_EQ(manager.AllocMemCallCount(), threadCount);
    // Each thread releases 3000 blocks of its neighbour and, while ending, its own 64-byte block:
    // 4 * 3001 = 12004.
    EXPECT_EQ(manager.FreeMemCallCount(), threadCount * (blocksPerThread + 1));
    // At most the four 64-byte blocks can come on top of the first round's bytes. The lower bound
    // again allows for bytes not yet published by each thread.
    EXPECT_LE(manager.MaxMemAllocated(), expected + threadCount * 64);
    EXPECT_GE(manager.MaxMemAllocated(), expected - threadCount * TQRDMemoryManager::PublishSlack);
}

// ---------------------------------------------------------------------------------------
// Shared manager

TEST(MemoryManagerShared, AcquireCountsUsersAndLastReleaseFrees) {
    // Something else in the process may already hold the shared manager, so the checks go by the
    // number of users found here.
    const bool heldBefore = GetMemoryManager() != nullptr;
    const uint32_t usersBefore = GetMemoryManagerUserCount();
    TQRDMemoryManager* first = AcquireMemoryManager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetMemoryManager(), first);
    {
        TQRDMemoryManagerHolder holder;
        EXPECT_EQ(&holder.Manager(), first);
        EXPECT_EQ(AcquireMemoryManager(), first);
        // Three users: the first acquisition, the holder, and the acquisition just above. The
        // release below undoes the last of these and the holder's end the second, which leaves
        // one.
        EXPECT_EQ(GetMemoryManagerUserCount(), usersBefore + 3);
        ReleaseMemoryManager();
    }
    EXPECT_EQ(GetMemoryManager(), first);
    EXPECT_EQ(GetMemoryManagerUserCount(), usersBefore + 1);

    // The page budget was set by the first acquisition of the process.
    const auto expectedPages = static_cast<int64_t>(platform::GetFreePhysicalMemory() / 10 / 4096);
    const int64_t pages = GetTemporaryMaxMemoryPageCount();
    EXPECT_GE(pages, expectedPages / 2);
    EXPECT_LE(pages, expectedPages * 2 + 1);

    ReleaseMemoryManager();
    EXPECT_EQ(GetMemoryManagerUserCount(), usersBefore);
    // The manager goes away with its last user, so this can be checked only if there was none at
    // the start. The count is unsigned, and an extra release must leave it at 0 instead of
    // wrapping round.
    if (!heldBefore) {
        EXPECT_EQ(GetMemoryManager(), nullptr);
        ReleaseMemoryManager();  // a release without users changes nothing
        EXPECT_EQ(GetMemoryManagerUserCount(), 0u);
        EXPECT_EQ(GetMemoryManager(), nullptr);
    }
}

// ---------------------------------------------------------------------------------------
// Block owner

TEST_F(MemoryManagerTest, BlockOwnerReleasesMovesAndDetaches) {
    {
        TQRDMemoryBlock zeroed(FManager, 8, true);
        EXPECT_EQ(zeroed.Size(), 8);
        EXPECT_EQ(zeroed.As<uint8_t>()[7], 0);
        TQRDMemoryBlock moved(std::move(zeroed));
        // A block that was moved from is empty, so its destructor has nothing to release and the
        // bytes are not given back twice.
        EXPECT_FALSE(zeroed);
        EXPECT_TRUE(moved);
        moved.Realloc(32, true);
        EXPECT_EQ(FManager.TotalMemAllocated(), 32);
        TQRDMemoryBlock other(FManager, 4);
        other = std::move(moved);  // releases other's own block
        // The total is 32 and not 36: the assignment released the 4 bytes that the target owned
        // before.
        EXPECT_EQ(FManager.TotalMemAllocated(), 32);
    }
    EXPECT_EQ(FManager.TotalMemAllocated(), 0);

    TQRDMemoryBlock kept(FManager, 16);
    // Detach hands over the pointer without releasing it, so until the next owner adopts it only p
    // refers to the block.
    void* p = kept.Detach();
    EXPECT_EQ(kept.Size(), 0);
    TQRDMemoryBlock adopted(FManager, p);
    static_cast<uint8_t*>(p)[16] = 0;  // overrun: Free reports it, the block is gone
    EXPECT_EQ(Capture([&] { adopted.Free(); }).Code, 30137);
    EXPECT_FALSE(adopted);
    EXPECT_EQ(FManager.TotalMemAllocated(), 0);

    {
        TQRDMemoryBlock quiet(FManager, 3);
        // An exception leaving a destructor would normally end the program. Code that has to know
        // about an overrun must therefore call Free itself, as above.
        quiet.As<uint8_t>()[3] = 0;  // the destructor swallows the overrun
    }
    EXPECT_EQ(FManager.TotalMemAllocated(), 0);
}

// ---------------------------------------------------------------------------------------
// Buffer routines

TEST(MemoryRoutines, SafeMoveHandlesOverlap) {
    struct Case {
        int Source, Dest, Count;
    };
    // The pairs overlap in both directions at small distances, then come blocks that only touch,
    // an empty move and a move onto itself. For 0 to 2 with 10 bytes, a plain forward copy would
    // overwrite byte 2 before reading it.
    const Case cases[] = {
        {0, 2, 10}, {2, 0, 10}, {0, 1, 10}, {1, 0, 10}, {0, 3, 10}, {3, 0, 10},
        {0, 4, 10}, {4, 0, 10}, {0, 16, 16}, {16, 0, 16}, {0, 5, 0}, {5, 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Source) + "->" + std::to_string(c.Dest) + " #" + std::to_string(c.Count));
        std::vector<uint8_t> buffer(40);
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(100 + i);
        std::vector<uint8_t> expected = buffer;
        // Copying the source out first keeps the expected result free of any overlap effect.
        const std::vector<uint8_t> sourceBytes(buffer.begin() + c.Source, buffer.begin() + c.Source + c.Count);
        std::copy(sourceBytes.begin(), sourceBytes.end(), expected.begin() + c.Dest);
        // The source comes first and the destination second, the reverse of memmove.
        SafeMove(buffer.data() + c.Source, buffer.data() + c.Dest, c.Count);
        // Comparing all 40 bytes also catches writes outside the target range.
        EXPECT_EQ(buffer, expected);
    }
}

TEST(MemoryRoutines, AllocationStepAtEachBoundary) {
    struct Case {
        int64_t Size, Step;
    };
    // Each limit still belongs to the smaller step: 10240 bytes give 1024, and one byte more gives
    // 10240. Above 1073741824 the step stays at 104857600, even for a size of 1 << 40.
    const Case cases[] = {
        {0, 1024},
        {10240, 1024},
        {10241, 10240},
        {102400, 10240},
        {102401, 102400},
        {1048576, 102400},
        {1048577, 1048576},
        {10485760, 1048576},
        {10485761, 2097152},
        {104857600, 2097152},
        {104857601, 10485760},
        {1073741824, 10485760},
        {1073741825, 104857600},
        {int64_t{1} << 40, 104857600},
    };
    for (const Case& c : cases) EXPECT_EQ(GetAllocationStep(c.Size), c.Step) << c.Size;
    ProcessMessagesIfDue();  // returns at once
}

}  // namespace
}  // namespace qrd
