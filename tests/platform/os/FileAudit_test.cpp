/*
 * Checks promises of File that ordinary reading and writing would not reveal: its descriptors
 * close on exec, its share markers stay out of the data, and exclusive opens hold even when two
 * threads race. Two opens in one process conflict here just as opens in two processes do, which
 * lets the race run on threads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <barrier>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/File.h"
#include "platform/os/TempFile.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using platform::EShareViolation;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;

// A failed fcntl returns -1, which has the FD_CLOEXEC bit set like all others, so without the sign
// test a bad descriptor would pass.
bool IsCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

class FileAuditTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }
    platform_test::TempFolder Folder;
};

// No descriptor of ours may leak into a program started by the process.
TEST_F(FileAuditTest, EveryDescriptorIsCloseOnExec) {
    struct Case {
        const char* Name;
        FileAccess Access;
        FileDisposition Disposition;
    };
    const Case cases[] = {
        {"create read-write", FileAccess::ReadWrite, FileDisposition::CreateOrTruncate},
        {"create new write", FileAccess::Write, FileDisposition::CreateNew},
        {"open read", FileAccess::Read, FileDisposition::OpenExisting},
        {"open write", FileAccess::Write, FileDisposition::OpenExisting},
        {"open read-write", FileAccess::ReadWrite, FileDisposition::OpenExisting},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A fresh name for each case: CreateNew needs a path that is not there yet, while the
        // OpenExisting cases get their file made first.
        const std::string path = Folder / ("f" + std::to_string(index++));
        if (c.Disposition == FileDisposition::OpenExisting) std::ofstream(path) << "x";
        File file(path, c.Access, FileShare::ReadWrite, c.Disposition);
        EXPECT_TRUE(IsCloseOnExec(file.Descriptor())) << c.Name;
    }
    platform::TempFile temp = platform::TempFile::Create();
    EXPECT_TRUE(IsCloseOnExec(temp.Descriptor())) << "temporary file";
}

// The share markers lie far beyond the data: they never change the file's size or content.
TEST_F(FileAuditTest, ShareMarkersLeaveSizeAndContent) {
    const std::string path = Folder / "sized";
    File writer(path, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateOrTruncate);
    writer.WriteAt(0, "abc", 3);
    writer.Flush();
    File reader(path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
    EXPECT_EQ(writer.Size(), 3u);
    EXPECT_EQ(reader.Size(), 3u);
    char back[8] = {};
    // Asks for 8 bytes and gets 3: the read stops at the end of the data, not at the markers.
    EXPECT_EQ(reader.ReadAt(0, back, sizeof back), 3u);
    EXPECT_EQ(std::string(back, 3), "abc");
    reader.Flush();  // a reader may flush too: nothing to write
}

// Two exclusive opens racing each other: both may fail, never both succeed.
TEST_F(FileAuditTest, RacingExclusiveOpensNeverBothSucceed) {
    const std::string path = Folder / "raced";
    std::ofstream(path) << "x";
    constexpr int rounds = 200;
    int bothAdmitted = 0;
    int anyAdmitted = 0;
    for (int round = 0; round < rounds; ++round) {
        // Used twice a round: first to release both threads together, then to keep both opens
        // alive until each has had its try. Without the second wait, one thread could close before
        // the other opens, and both would rightly be admitted.
        std::barrier start(2);
        File files[2];
        // Each thread writes only its own slot, and the slots are read after the join, so they
        // need no lock.
        bool admitted[2] = {false, false};
        auto open = [&](int i) {
            start.arrive_and_wait();
            try {
                files[i].Open(path, FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting);
                admitted[i] = true;
            } catch (const EShareViolation&) {
            }
            start.arrive_and_wait();  // both keep their open until both have tried
        };
        std::thread other(open, 1);
        open(0);
        other.join();
        if (admitted[0] && admitted[1]) ++bothAdmitted;
        if (admitted[0] || admitted[1]) ++anyAdmitted;
    }
    EXPECT_EQ(bothAdmitted, 0);
    // Both may lose a single round, but if every round refused both, the check above would pass
    // without proving anything.
    EXPECT_GT(anyAdmitted, 0);
}

}  // namespace
