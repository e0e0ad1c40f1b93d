/*
 * Checks the share modes of File: each open states what it does and what it lets others do, and a
 * later open is admitted only if neither side denies what the other does. A table runs pairs of
 * opens within one process, and a forked child repeats the essential cases across processes.
 * Further tests make sure that a refusal is a proper error and leaves neither changed content nor
 * leftover markers.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/os/File.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using platform::EShareViolation;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;

constexpr auto R = FileAccess::Read;
constexpr auto W = FileAccess::Write;
constexpr auto RW = FileAccess::ReadWrite;
constexpr auto DenyAll = FileShare::None;
constexpr auto ShareRead = FileShare::Read;    // others may read: denies writing
constexpr auto ShareWrite = FileShare::Write;  // others may write: denies reading
constexpr auto ShareAll = FileShare::ReadWrite;

enum Outcome { Admitted, Refused };

// Opens a file that must exist; tells whether a share mode refused it.
Outcome TryOpen(const std::string& path, FileAccess access, FileShare share, File& into) {
    // Only a share violation counts as Refused. Other errors, such as a missing file, escape and
    // fail the test instead of passing for a refusal.
    try {
        into.Open(path, access, share, FileDisposition::OpenExisting);
        return Admitted;
    } catch (const EShareViolation&) {
        return Refused;
    }
}

class FileShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.Valid());
        // Seven bytes, a size the truncation test relies on.
        std::ofstream(Path, std::ios::binary) << "content";
    }
    platform_test::TempFolder Folder;
    std::string Path = Folder / "shared";
};

// The rule is tested in both directions. In "reader vs deny-read" the first open allows everything
// and the second only writes, yet it is refused: it denies reading, which the first open is
// already doing.
TEST_F(FileShareTest, SecondOpenAgainstFirst) {
    struct Case {
        const char* Name;
        FileAccess FirstAccess;
        FileShare FirstShare;
        FileAccess SecondAccess;
        FileShare SecondShare;
        Outcome Expected;
    };
    const Case cases[] = {
        // An exclusive open refuses every second open, whatever it asks.
        {"exclusive read-write vs reader", RW, DenyAll, R, ShareAll, Refused},
        {"exclusive read-write vs writer", RW, DenyAll, W, ShareAll, Refused},
        {"exclusive read-write vs read-write", RW, DenyAll, RW, ShareAll, Refused},
        {"exclusive reader vs reader", R, DenyAll, R, ShareAll, Refused},
        {"exclusive writer vs reader", W, DenyAll, R, ShareAll, Refused},
        {"share-all reader vs exclusive", R, ShareAll, R, DenyAll, Refused},
        // Deny write (share read) refuses writers and admits readers.
        {"deny-write vs writer", R, ShareRead, W, ShareAll, Refused},
        {"deny-write vs read-write", R, ShareRead, RW, ShareAll, Refused},
        {"deny-write vs reader", R, ShareRead, R, ShareAll, Admitted},
        {"deny-write vs deny-write reader", R, ShareRead, R, ShareRead, Admitted},
        // An open that writes refuses a later deny-write open.
        {"read-write vs deny-write", RW, ShareAll, R, ShareRead, Refused},
        {"writer vs deny-write", W, ShareAll, R, ShareRead, Refused},
        {"reader vs deny-write reader", R, ShareAll, R, ShareRead, Admitted},
        // Deny read (share write) refuses readers and admits writers.
        {"deny-read vs reader", W, ShareWrite, R, ShareAll, Refused},
        {"deny-read vs read-write", W, ShareWrite, RW, ShareAll, Refused},
        {"deny-read vs writer", W, ShareWrite, W, ShareAll, Admitted},
        {"deny-read vs deny-read writer", W, ShareWrite, W, ShareWrite, Admitted},
        {"reader vs deny-read", R, ShareAll, W, ShareWrite, Refused},
        {"writer vs deny-read writer", W, ShareAll, W, ShareWrite, Admitted},
        // Share all admits everything that shares all.
        {"share-all vs read-write", RW, ShareAll, RW, ShareAll, Admitted},
        {"share-all vs reader", RW, ShareAll, R, ShareAll, Admitted},
        {"share-all vs writer", RW, ShareAll, W, ShareAll, Admitted},
        {"share-all reader vs reader", R, ShareAll, R, ShareAll, Admitted},
    };
    for (const Case& c : cases) {
        File first;
        // Also shows that the previous row left nothing behind, since all rows use the same file.
        ASSERT_EQ(TryOpen(Path, c.FirstAccess, c.FirstShare, first), Admitted) << c.Name;
        File second;
        EXPECT_EQ(TryOpen(Path, c.SecondAccess, c.SecondShare, second), c.Expected) << c.Name;
        EXPECT_EQ(second.IsOpen(), c.Expected == Admitted) << c.Name;
        // The refusal takes nothing from the first open: it still reads.
        if (c.FirstAccess != W) {
            // Write-only first opens are left out, as File refuses to read through them.
            char byte = 0;
            EXPECT_EQ(first.ReadAt(0, &byte, 1), 1u) << c.Name;
        }
        // Assigning an empty File has to release the old open just as Close does. Both opens must
        // be gone before the next try, because a DenyAll mode would conflict with either of them.
        second = File();
        first.Close();
        // Nothing lingers once both are gone: the second open now gets in alone.
        File alone;
        EXPECT_EQ(TryOpen(Path, c.SecondAccess, c.SecondShare, alone), Admitted) << c.Name;
    }
}

TEST_F(FileShareTest, ViolationIsAnOSErrorWithBusyCodeAndThePath) {
    File first(Path, RW, DenyAll, FileDisposition::OpenExisting);
    try {
        File second(Path, R, ShareAll, FileDisposition::OpenExisting);
        // FAIL returns from the test, so an admitted open cannot slip past the checks in the
        // handler.
        FAIL() << "second open admitted";
    } catch (const platform::EOSError& error) {
        // Caught as EOSError on purpose: code that handles only the base class must still see the
        // violation, with its code and path.
        EXPECT_NE(dynamic_cast<const EShareViolation*>(&error), nullptr);
        EXPECT_EQ(error.ErrorCode(), EBUSY);
        EXPECT_NE(std::string(error.what()).find(Path), std::string::npos);
    }
}

TEST_F(FileShareTest, RefusedCreateOrTruncateLeavesTheContent) {
    File first(Path, R, ShareRead, FileDisposition::OpenExisting);
    // The file may be emptied only after the share check has passed; truncating as part of the
    // open would destroy the content before the refusal.
    EXPECT_THROW(File(Path, RW, ShareAll, FileDisposition::CreateOrTruncate), EShareViolation);
    EXPECT_EQ(first.Size(), 7u);
    // Reads the bytes through a standard stream, which ignores share modes, so the check does not
    // rest on File alone.
    std::ifstream in(Path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
}

TEST_F(FileShareTest, ARefusedOpenHoldsNoMarkers) {
    File reader(Path, R, ShareRead, FileDisposition::OpenExisting);
    File refused;
    // The refused object stays alive to the end of the test, so its destructor cannot hide a
    // marker that the failed open should have dropped.
    ASSERT_EQ(TryOpen(Path, RW, DenyAll, refused), Refused);
    // Had the refused open kept its "denies reading" marker, this reader would be refused too.
    File another;
    EXPECT_EQ(TryOpen(Path, R, ShareRead, another), Admitted);
}

// Child exit codes: what its own open met.
constexpr int kChildAdmitted = 10;
// The codes differ from the -1 that OpenInChild returns when the fork or the wait itself fails.
constexpr int kChildRefused = 11;
constexpr int kChildFailed = 12;

// Forks a child that makes its own open and reports the outcome as its exit code. The child leaves
// through _exit, so it neither runs the remaining tests nor flushes output buffers copied from the
// parent.
int OpenInChild(const std::string& path, FileAccess access, FileShare share) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Stays kChildFailed when something other than a share violation is thrown.
        int code = kChildFailed;
        try {
            File file(path, access, share, FileDisposition::OpenExisting);
            code = kChildAdmitted;
        } catch (const EShareViolation&) {
            code = kChildRefused;
        } catch (...) {
        }
        ::_exit(code);
    }
    if (child < 0) return -1;
    int status = 0;
    // A child killed by a signal has no exit code and also gives -1.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(FileShareTest, HoldsAcrossProcesses) {
    {
        // Reads and writes while letting others only read: the child's writer is refused and its
        // reader admitted. Once this block closes the file, the same writer gets in.
        File parent(Path, RW, ShareRead, FileDisposition::OpenExisting);
        EXPECT_EQ(OpenInChild(Path, W, ShareAll), kChildRefused);
        EXPECT_EQ(OpenInChild(Path, R, ShareAll), kChildAdmitted);
    }
    EXPECT_EQ(OpenInChild(Path, W, ShareAll), kChildAdmitted);
}

}  // namespace
