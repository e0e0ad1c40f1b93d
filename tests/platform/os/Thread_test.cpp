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
