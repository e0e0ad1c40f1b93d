/*
 * Tests File and the free functions for existence, deletion and renaming against real files in a
 * temporary folder. Actions run through ErrnoOf, which turns a raised EOSError into its errno, so
 * success and failure can be compared as plain numbers. ReadAll and WriteAll go through standard
 * streams, so content is prepared and checked independently of the class under test.
 */
#include "platform/os/File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "tests/platform/os/TempFolder.h"

namespace {

using platform::EOSError;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;

// The errno an action raised as EOSError, 0 when it raised nothing.
int ErrnoOf(const std::function<void()>& action) {
    // Other exception types pass through and fail the test.
    try {
        action();
    } catch (const EOSError& error) {
        return error.ErrorCode();
    }
    return 0;
}

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the caller goes on. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }
    std::string PathOf(const std::string& name) const { return Folder / name; }
    platform_test::TempFolder Folder;
};

TEST_F(FileTest, ByteFarBeyondFourGiBReadsBackInASparseFile) {
    // 5 GiB: an offset cut to 32 bits would land at 1 GiB, and the size check would catch it.
    const uint64_t offset = uint64_t{5} << 30;
    File file(PathOf("sparse"), FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateOrTruncate);
    const unsigned char mark = 0x5A;
    EXPECT_EQ(file.WriteAt(offset, &mark, 1), 1u);
    EXPECT_EQ(file.Size(), offset + 1);
    unsigned char back = 0;
    EXPECT_EQ(file.ReadAt(offset, &back, 1), 1u);
    EXPECT_EQ(back, mark);
    // Filled with ones so that the zeros expected below must come from the read.
    unsigned char hole[4] = {1, 1, 1, 1};
    // The file ends just after offset, so of the 4 bytes asked for from offset - 2 only 3 exist:
    // two from the hole and the mark.
    EXPECT_EQ(file.ReadAt(offset - 2, hole, sizeof hole), 3u) << "short only at the end";
    EXPECT_EQ(hole[0], 0);
    EXPECT_EQ(hole[1], 0);
    EXPECT_EQ(hole[2], mark);
    // Starting exactly at the end is no error; it reads nothing.
    EXPECT_EQ(file.ReadAt(offset + 1, hole, sizeof hole), 0u);
    file.Close();
}

TEST_F(FileTest, SetSizeShrinksAndGrows) {
    File file(PathOf("sized"), FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateOrTruncate);
    const std::string text = "0123456789abcdefghij";
    file.WriteAt(0, text.data(), text.size());
    file.SetSize(10);
    EXPECT_EQ(file.Size(), 10u);
    char buffer[32] = {};
    EXPECT_EQ(file.ReadAt(0, buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // Bytes 10 to 19 held "abcdefghij" before the cut. Growing again must not bring them back.
    file.SetSize(25);
    EXPECT_EQ(file.Size(), 25u);
    // Without this fill, zeros left in the buffer could pass for zeros read from the file.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(file.ReadAt(0, buffer, sizeof buffer), 25u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(std::string(buffer + 10, 15), std::string(15, '\0')) << "grown part reads as zeros";
    file.Flush();
    file.Close();
    EXPECT_EQ(ReadAll(PathOf("sized")).size(), 25u);
}

TEST_F(FileTest, DispositionsAndTheirFailures) {
    const std::string present = PathOf("present");
    const std::string missing = PathOf("missing");
    struct Case {
        const char* Name;
        std::string Path;
        FileDisposition Disposition;
        int Errno;
        // Looked at only when the open is expected to succeed, that is when Errno is 0.
        uint64_t SizeAfter;
    };
    const Case cases[] = {
        {"open existing keeps content", present, FileDisposition::OpenExisting, 0, 5},
        {"open existing of a missing file", missing, FileDisposition::OpenExisting, ENOENT, 0},
        {"create or truncate empties", present, FileDisposition::CreateOrTruncate, 0, 0},
        {"create or truncate makes a new file", missing, FileDisposition::CreateOrTruncate, 0, 0},
        {"create new of a present file", present, FileDisposition::CreateNew, EEXIST, 0},
        {"create new makes a new file", missing, FileDisposition::CreateNew, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case starts afresh with a 5-byte present file and no missing one, since earlier
        // cases truncate the first and create the second. The plain unlink may fail when there is
        // nothing to remove, which does not matter here.
        WriteAll(present, "12345");
        ::unlink(missing.c_str());
        File file;
        EXPECT_EQ(ErrnoOf([&] { file.Open(c.Path, FileAccess::ReadWrite, FileShare::None, c.Disposition); }),
                  c.Errno)
            << c.Name;
        if (c.Errno == 0) {
            EXPECT_EQ(file.Size(), c.SizeAfter) << c.Name;
        } else {
            EXPECT_FALSE(file.IsOpen()) << c.Name;
        }
    }
}

TEST_F(FileTest, FailureNamesOperationPathAndErrnoText) {
    const std::string path = PathOf("nothing");
    try {
        File file(path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
        FAIL() << "opened a missing file";
    } catch (const EOSError& error) {
        EXPECT_EQ(error.ErrorCode(), ENOENT);
        // The whole message is compared, including the C library's English text for ENOENT.
        EXPECT_EQ(std::string(error.what()), "open " + path + ": No such file or directory");
    }
}

TEST_F(FileTest, AccessIsEnforcedByTheObject) {
    WriteAll(PathOf("data"), "abc");
    char byte = 'z';
    {
        File reader(PathOf("data"), FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
        EXPECT_EQ(ErrnoOf([&] { reader.WriteAt(0, &byte, 1); }), EBADF);
        EXPECT_EQ(ErrnoOf([&] { reader.SetSize(0); }), EBADF);
        // The two refusals have changed nothing: the object still reads, and the second byte is
        // still there.
        EXPECT_EQ(reader.ReadAt(1, &byte, 1), 1u);
        EXPECT_EQ(byte, 'b');
    }
    {
        File writer(PathOf("data"), FileAccess::Write, FileShare::ReadWrite, FileDisposition::OpenExisting);
        EXPECT_EQ(ErrnoOf([&] { writer.ReadAt(0, &byte, 1); }), EBADF) << "write access refuses reads";
        byte = 'Q';
        EXPECT_EQ(writer.WriteAt(0, &byte, 1), 1u);
    }
    // Only the writer's 'Q' arrived; the reader's attempted 'z' and its cut to size 0 did not.
    EXPECT_EQ(ReadAll(PathOf("data")), "Qbc");
}

TEST_F(FileTest, ClosedAndMovedFiles) {
    File file(PathOf("moved"), FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateNew);
    File other = std::move(file);
    // The moved-from object is used on purpose: it must count as closed and raise EBADF instead of
    // reaching the descriptor that other now owns.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(other.IsOpen());
    char byte = 'm';
    EXPECT_EQ(other.WriteAt(0, &byte, 1), 1u);
    EXPECT_EQ(ErrnoOf([&] { file.WriteAt(0, &byte, 1); }), EBADF);
    other.Close();
    other.Close();  // a second close does nothing
    // Asking a closed file for its size raises an error; it does not answer 0, which would look
    // like an empty file.
    EXPECT_EQ(ErrnoOf([&] { other.Size(); }), EBADF);
}

TEST_F(FileTest, AFolderIsNoFile) {
    EXPECT_FALSE(platform::FileExists(Folder.Path()));
    // The system lets a folder be opened for reading, so the refusal has to come from File. For
    // read-write the system itself gives EISDIR, and callers see the same code either way.
    EXPECT_EQ(ErrnoOf([&] {
                  File f(Folder.Path(), FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
              }),
              EISDIR);
    EXPECT_EQ(ErrnoOf([&] {
                  File f(Folder.Path(), FileAccess::ReadWrite, FileShare::ReadWrite,
                         FileDisposition::OpenExisting);
              }),
              EISDIR);
}

TEST_F(FileTest, FileExistsAndDeleteFile) {
    const std::string path = PathOf("doomed");
    EXPECT_FALSE(platform::FileExists(path));
    WriteAll(path, "x");
    EXPECT_TRUE(platform::FileExists(path));
    platform::DeleteFile(path);
    EXPECT_FALSE(platform::FileExists(path));
    // Deleting a missing file is an error, not a silent success.
    EXPECT_EQ(ErrnoOf([&] { platform::DeleteFile(path); }), ENOENT);
}

TEST_F(FileTest, RenameRefusesAnExistingTargetAndLeavesBoth) {
    const std::string from = PathOf("from");
    const std::string to = PathOf("to");
    WriteAll(from, "source");
    WriteAll(to, "target");
    // POSIX rename would silently replace the target, so RenameFile has to refuse it explicitly
    // and leave both files as they were.
    EXPECT_EQ(ErrnoOf([&] { platform::RenameFile(from, to); }), EEXIST);
    EXPECT_EQ(ReadAll(from), "source");
    EXPECT_EQ(ReadAll(to), "target");

    platform::DeleteFile(to);
    platform::RenameFile(from, to);
    EXPECT_FALSE(platform::FileExists(from));
    EXPECT_EQ(ReadAll(to), "source");
    // The source has already moved and the new target is free, so the missing source alone decides
    // the error.
    EXPECT_EQ(ErrnoOf([&] { platform::RenameFile(from, PathOf("elsewhere")); }), ENOENT);
}

}  // namespace
