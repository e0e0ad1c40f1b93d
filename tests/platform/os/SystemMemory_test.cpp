#include "platform/os/SystemMemory.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

namespace {

TEST(GetFreePhysicalMemory, IsPositiveAndNoMoreThanInstalledMemory) {
    const uint64_t available = platform::GetFreePhysicalMemory();
    EXPECT_GT(available, 0u);
    struct sysinfo info {};
    ASSERT_EQ(::sysinfo(&info), 0);
    const uint64_t installed = static_cast<uint64_t>(info.totalram) * (info.mem_unit == 0 ? 1u : info.mem_unit);
    EXPECT_LE(available, installed);
}

}  // namespace
