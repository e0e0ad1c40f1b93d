/*
 * Exercises byte-range locks that belong to one open of a file, so several opens inside one test
 * process can conflict as separate programs would. The tests open the same file more than once
 * through Descriptor, take locks on one descriptor and see what the others are told. A try answers
 * false on a conflict, while a probe answers true when another open's lock is in the way; a bad
 * descriptor or range raises EOSError instead.
 */
#include "platform/os/ByteLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/os/OSError.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using platform::ByteLockKind;
using platform::ProbeBytes;
using platform::TryLockBytes;
using platform::TryLockBytesExclusive;
using platform::UnlockBytes;

// One open of the file: locks belong to it, not to the process.
class Descriptor {
public:
    // A failed open leaves -1 here, which the destructor skips.
    Descriptor(const std::string& path, int flags) : FFd(::open(path.c_str(), flags | O_CLOEXEC)) {}
    ~Descriptor() {
        if (FFd >= 0) ::close(FFd);
    }
    // A copy would close the same descriptor number twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Fd() const { return FFd; }

private:
    int FFd;
};

// One TiB, far past the single byte in the file: a lock needs no data under it.
constexpr uint64_t kFar = uint64_t{1} << 40;

class ByteLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Descriptor never passes O_CREAT, so the file has to exist before a test opens it.
        ASSERT_TRUE(Folder.Valid());
        std::ofstream(Path) << "x";
    }
    platform_test::TempFolder Folder;
    std::string Path = Folder / "locked";
};

TEST_F(ByteLockTest, WriteLockExcludesOtherOpensAndProbesIgnoreOwnLocks) {
    Descriptor a(Path, O_RDWR);
    Descriptor b(Path, O_RDWR);
    ASSERT_GE(a.Fd(), 0);
    ASSERT_GE(b.Fd(), 0);
    EXPECT_TRUE(TryLockBytes(a.Fd(), kFar, 4, ByteLockKind::Write));
    EXPECT_TRUE(TryLockBytes(a.Fd(), kFar, 4, ByteLockKind::Write)) << "own lock again";
    EXPECT_FALSE(TryLockBytes(b.Fd(), kFar + 3, 1, ByteLockKind::Write));
    EXPECT_FALSE(TryLockBytes(b.Fd(), kFar, 1, ByteLockKind::Read));
    // The first lock covers kFar to kFar + 3, so kFar + 4 is the first free byte.
    EXPECT_TRUE(TryLockBytes(b.Fd(), kFar + 4, 1, ByteLockKind::Write)) << "next byte is free";
    EXPECT_FALSE(ProbeBytes(a.Fd(), kFar, 4, ByteLockKind::Write));
    EXPECT_TRUE(ProbeBytes(b.Fd(), kFar, 4, ByteLockKind::Read));
    UnlockBytes(a.Fd(), kFar, 4);
    EXPECT_FALSE(ProbeBytes(b.Fd(), kFar, 4, ByteLockKind::Write));
    EXPECT_TRUE(TryLockBytes(b.Fd(), kFar, 4, ByteLockKind::Write));
}

TEST_F(ByteLockTest, ReadLocksShareAndAWriteProbeSeesThem) {
    Descriptor a(Path, O_RDONLY);
    Descriptor b(Path, O_RDONLY);
    EXPECT_TRUE(TryLockBytes(a.Fd(), kFar, 1, ByteLockKind::Read));
    EXPECT_TRUE(TryLockBytes(b.Fd(), kFar, 1, ByteLockKind::Read));
    EXPECT_FALSE(ProbeBytes(a.Fd(), kFar, 1, ByteLockKind::Read)) << "readers do not conflict";
    EXPECT_TRUE(ProbeBytes(a.Fd(), kFar, 1, ByteLockKind::Write));
    UnlockBytes(b.Fd(), kFar, 1);
    EXPECT_FALSE(ProbeBytes(a.Fd(), kFar, 1, ByteLockKind::Write));
}

TEST_F(ByteLockTest, ExclusiveOnReadOnlyDescriptors) {
    Descriptor a(Path, O_RDONLY);
    Descriptor b(Path, O_RDONLY);
    Descriptor writer(Path, O_RDWR);
    EXPECT_TRUE(TryLockBytesExclusive(a.Fd(), kFar, 2, false));
    EXPECT_FALSE(TryLockBytesExclusive(b.Fd(), kFar + 1, 1, false));
    // The read lock held by a is enough to refuse an exclusive try from a writable open.
    EXPECT_FALSE(TryLockBytesExclusive(writer.Fd(), kFar, 1, true));
    EXPECT_FALSE(ProbeBytes(b.Fd(), kFar, 2, ByteLockKind::Read)) << "a read lock is what is held";
    UnlockBytes(a.Fd(), kFar, 2);
    EXPECT_TRUE(TryLockBytesExclusive(b.Fd(), kFar, 2, false));
    EXPECT_FALSE(TryLockBytesExclusive(a.Fd(), kFar, 2, false));
}

TEST_F(ByteLockTest, BadDescriptorAndRangeRaise) {
    EXPECT_THROW(TryLockBytes(-1, 0, 1, ByteLockKind::Read), platform::EOSError);
    Descriptor a(Path, O_RDWR);
    // 2^63 is one more than a signed 64-bit file offset can hold.
    EXPECT_THROW(TryLockBytes(a.Fd(), uint64_t{1} << 63, 1, ByteLockKind::Read), platform::EOSError);
}

}  // namespace
