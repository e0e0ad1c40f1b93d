#include "platform/os/Thread.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "tests/platform/os/OtherThread.h"

namespace {

using platform::CurrentThreadId;
using platform_test::OnOtherThread;

TEST(CurrentThreadId, IsNonZeroAndDiffersBetweenThreads) {
    const uint32_t self = CurrentThreadId();
    EXPECT_NE(self, 0u);
    EXPECT_EQ(self, CurrentThreadId());
    EXPECT_NE(OnOtherThread([] { return CurrentThreadId(); }), self);
}

// The figure one frame deeper, below a 64 KiB block of that frame.
[[gnu::noinline]] int64_t RemainingBelowBlock() {
    volatile char* block = static_cast<volatile char*>(__builtin_alloca(64 * 1024));
    block[0] = 1;
    return platform::RemainingStackBytes() + block[0] - 1;
}

// The figure is what is left below the caller's frame: on a thread of 2 MiB somewhat less
// than 2 MiB, less one level deeper, and about 8 MiB less on a thread eight times larger.
TEST(RemainingStackBytes, MeasuresTheCallingThreadsStack) {
    constexpr int64_t MiB = 1024 * 1024;
    EXPECT_GT(platform::RemainingStackBytes(), 0);
    int64_t outer = 0;
    int64_t inner = 0;
    platform_test::OnThreadWithStack(2 * MiB, [&] {
        outer = platform::RemainingStackBytes();
        inner = RemainingBelowBlock();
    });
    EXPECT_GT(outer, MiB);
    EXPECT_LE(outer, 2 * MiB);
    EXPECT_LT(inner, outer - 60 * 1024);
    int64_t large = 0;
    platform_test::OnThreadWithStack(16 * MiB, [&] { large = platform::RemainingStackBytes(); });
    EXPECT_GT(large, 15 * MiB);
    EXPECT_LE(large, 16 * MiB);
}

TEST(CurrentThreadId, IsTheChildsOwnAfterFork) {
    const uint32_t parent = CurrentThreadId();
    const pid_t child = ::fork();
    if (child == 0) {
        // A forked child's only thread has the id of the child process.
        const uint32_t id = CurrentThreadId();
        ::_exit(id == static_cast<uint32_t>(::getpid()) && id != parent ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
