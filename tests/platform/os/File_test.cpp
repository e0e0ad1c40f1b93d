/*
 * Runs File and the free functions around it against real files, each test in its own temporary
 * folder. Failures arrive as exceptions, so two helpers turn them into plain values that tables
 * can compare: ErrnoOf gives the error number of an EOSError, and TryOpen tells a share refusal
 * from an admitted open. FileTest covers reading, writing, sizes, dispositions, renames and
 * descriptors, while FileShareTest starts from a prepared file and holds several opens of it at
 * once, also from a forked child. Plain streams prepare and check the content, so a result does
 * not rest on the class under test alone. An open ends with its File object, which makes scopes
 * and declaration order part of what many tests check.
 */
#include "platform/os/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/FileProbe.h"
#include "platform/os/TempFile.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using platform::EOSError;
using platform::EShareViolation;
using platform::File;
using platform::FileAccess;
using platform::FileDisposition;
using platform::FileShare;

// The errno an action raised as EOSError, 0 when it raised nothing.
int ErrnoOf(const std::function<void()>& action) {
    // Only EOSError is turned into a number; another exception passes through and fails the
    // calling test. A share violation is an EOSError too, so it comes back here as its own code,
    // EBUSY.
    try {
        action();
    } catch (const EOSError& error) {
        return error.ErrorCode();
    }
    return 0;
}

std::string ReadAll(const std::string& path) {
    // A file that cannot be opened gives an empty string, not a failure, so a comparison with
    // expected text is what reveals it. The stream buffer iterator keeps white space and line ends
    // as they are.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& text) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // bytes are in place before the caller's next step. Earlier content of the file is dropped.
    std::ofstream(path, std::ios::binary) << text;
}

// The test framework builds a new fixture object for each test, so tests may reuse names such as
// "data" or "fifo" and still start without the files of another test.
class FileTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so no test works with paths under
    // an unusable folder.
    void SetUp() override { ASSERT_TRUE(Folder.Valid()); }
    std::string PathOf(const std::string& name) const { return Folder / name; }
    platform_test::TempFolder Folder;
};

TEST_F(FileTest, ByteFarBeyondFourGiBReadsBackInASparseFile) {
    // The operand is widened before the shift because 5 << 30 does not fit in an int. The result
    // is 5368709120; cut down to 32 bits it would be 1073741824, and the size check below would
    // then see a much smaller file.
    const uint64_t offset = uint64_t{5} << 30;
    File file(PathOf("sparse"), FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateOrTruncate);
    const unsigned char mark = 0x5A;
    EXPECT_EQ(file.WriteAt(offset, &mark, 1), 1u);
    EXPECT_EQ(file.Size(), offset + 1);
    unsigned char back = 0;
    EXPECT_EQ(file.ReadAt(offset, &back, 1), 1u);
    EXPECT_EQ(back, mark);
    // Filled with ones so that the zeros expected below must come from the read and not from the
    // buffer's start values.
    unsigned char hole[4] = {1, 1, 1, 1};
    // The file ends at offset + 1, so of the four bytes asked for only those at offset - 2, offset
    // - 1 and offset exist. The first two were never written and read as zero, the third is the
    // mark.
    EXPECT_EQ(file.ReadAt(offset - 2, hole, sizeof hole), 3u) << "short only at the end";
    EXPECT_EQ(hole[0], 0);
    EXPECT_EQ(hole[1], 0);
    EXPECT_EQ(hole[2], mark);
    // A read that starts exactly at the end answers 0 and raises nothing.
    EXPECT_EQ(file.ReadAt(offset + 1, hole, sizeof hole), 0u);
    file.Close();
}

// A gathered write puts its pieces one after another, whatever their number and sizes
// (more pieces than one transfer takes, empty ones), and is refused as a write is.
TEST_F(FileTest, AGatheredWritePutsItsPiecesOneAfterAnother) {
    struct Case {
        const char* Name;
        std::vector<std::string> Pieces;
        uint64_t Offset;
    };
    std::vector<std::string> many;
    // Sizes run 0 to 6 over and over, so each seventh piece is empty, beginning with the first.
    // The 150 pieces hold 444 bytes together. The letter changes with each piece, so a swapped or
    // dropped one shows in the joined text.
    for (int i = 0; i < 150; ++i) many.push_back(std::string(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26)));
    const Case cases[] = {
        {"one piece", {"abc"}, 0},
        {"pieces with an empty one, past the end", {"12", "", "345", std::string(5000, 'z')}, 10},
        {"more pieces than one transfer takes", many, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one path, so each must start from an empty file. The second case leaves
        // 10 + 5005 = 5015 bytes; without truncation the third would still find that size instead
        // of 3 + 444 = 447.
        File file(PathOf("gathered"), FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateOrTruncate);
        std::vector<File::Piece> pieces;
        std::string joined;
        for (const std::string& piece : c.Pieces) {
            // The piece is built from a pointer into the case's string, so that string must stay
            // alive and unchanged until the write has returned. An empty string still adds a
            // piece, of length 0.
            pieces.push_back({piece.data(), piece.size()});
            joined += piece;
        }
        EXPECT_EQ(file.WriteGatheredAt(c.Offset, pieces.data(), pieces.size()), joined.size());
        EXPECT_EQ(file.Size(), c.Offset + joined.size());
        std::string back(joined.size(), '\0');
        EXPECT_EQ(file.ReadAt(c.Offset, back.data(), back.size()), joined.size());
        EXPECT_EQ(back, joined);
        file.Close();
    }
    WriteAll(PathOf("data"), "abc");
    File reader(PathOf("data"), FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
    const File::Piece piece{"x", 1};
    EXPECT_EQ(ErrnoOf([&] { reader.WriteGatheredAt(0, &piece, 1); }), EBADF);
}

// A gathered read fills its pieces one after another with what a plain read of their
// total answers (more pieces than one transfer takes, empty ones), stops at the end of
// the file, and is refused as a read is.
TEST_F(FileTest, AGatheredReadFillsItsPiecesOneAfterAnother) {
    std::string content;
    // Neighbouring bytes differ and the pattern repeats only after 26, so content shifted by 1 to
    // 25 bytes does not match.
    for (int i = 0; i < 9000; ++i) content.push_back(static_cast<char>('a' + (i * 7) % 26));
    WriteAll(PathOf("data"), content);
    struct Case {
        const char* Name;
        std::vector<size_t> Sizes;
        uint64_t Offset;
    };
    std::vector<size_t> many;
    for (int i = 0; i < 150; ++i) many.push_back(static_cast<size_t>(i % 7));
    // With 9000 bytes in the file the reads yield 3, 5005, 444, 7000 and 0. In the fourth case the
    // first piece gets 4000 bytes, the second 3000, and the third none.
    const Case cases[] = {
        {"one piece", {3}, 0},
        {"pieces with an empty one", {2, 0, 3, 5000}, 10},
        {"more pieces than one transfer takes", many, 3},
        {"past the end of the file", {4000, 4000, 4000}, 2000},
        {"all beyond the end", {10, 10}, 9500},
    };
    File file(PathOf("data"), FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> rooms;
        std::vector<File::Room> pieces;
        size_t total = 0;
        for (const size_t size : c.Sizes) {
            // The filler is no letter of the content, so a byte that the read did not reach stays
            // recognisable in the comparison below.
            rooms.emplace_back(size, '#');
            total += size;
        }
        // Pointers are taken only after all the rooms exist. Adding to the vector can move its
        // strings, and a short string keeps its characters inside the object, so a pointer taken
        // in the loop above could go stale.
        for (std::string& room : rooms) pieces.push_back({room.data(), room.size()});
        std::string plain(total, '#');
        // The plain read sets the expectation for both the count and the bytes. Untouched filler
        // is compared as well, so a gathered read that writes beyond its count fails too.
        const size_t expected = file.ReadAt(c.Offset, plain.data(), plain.size());
        EXPECT_EQ(file.ReadGatheredAt(c.Offset, pieces.data(), pieces.size()), expected);
        std::string joined;
        for (const std::string& room : rooms) joined += room;
        EXPECT_EQ(joined, plain);
    }
    File writer(PathOf("written"), FileAccess::Write, FileShare::ReadWrite, FileDisposition::CreateOrTruncate);
    char byte = 0;
    const File::Room room{&byte, 1};
    EXPECT_EQ(ErrnoOf([&] { writer.ReadGatheredAt(0, &room, 1); }), EBADF);
    // A File that was never opened answers with the same error as one whose access does not allow
    // the call.
    File closed;
    EXPECT_EQ(ErrnoOf([&] { closed.ReadGatheredAt(0, &room, 1); }), EBADF);
}

TEST_F(FileTest, SetSizeShrinksAndGrows) {
    File file(PathOf("sized"), FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateOrTruncate);
    const std::string text = "0123456789abcdefghij";
    file.WriteAt(0, text.data(), text.size());
    // Cuts the 20 bytes in half, dropping the letters "abcdefghij".
    file.SetSize(10);
    EXPECT_EQ(file.Size(), 10u);
    char buffer[32] = {};
    EXPECT_EQ(file.ReadAt(0, buffer, sizeof buffer), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // Positions 10 to 19 held letters before the shrink. Growing must give zeros there, not the
    // old bytes, and also in the five positions beyond the former end.
    file.SetSize(25);
    EXPECT_EQ(file.Size(), 25u);
    // Overwrites the buffer, which still holds zeros from its initialisation after the first ten
    // bytes. Otherwise the zeros expected of the grown part could be leftovers.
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
    // Errno 0 means the open must succeed, and only then is SizeAfter compared. In the failing
    // rows its value has no effect.
    struct Case {
        const char* Name;
        std::string Path;
        FileDisposition Disposition;
        int Errno;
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
        // Both paths are reset before each case, because earlier cases empty one and create the
        // other. The last row would meet EEXIST if the file made by the fourth were still there.
        // The result of unlink is ignored, as the file is often absent already.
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

// Creating over a file that is already empty leaves the file as it is (its times
// too), so no truncation happens that would make the file system write the new
// data out at close; a file with content is still emptied, and its times move.
TEST_F(FileTest, CreateOrTruncateTouchesOnlyAFileWithContent) {
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
    for (const char* content : {"", "12345"}) {
        const std::string path = PathOf("dated");
        WriteAll(path, content);
        // The times are set after the content is written, since writing stamps the file with the
        // present. The second entry is the modification time, which is compared below.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        File file(path, FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateOrTruncate);
        EXPECT_EQ(file.Size(), 0u) << content;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // One comparison covers both directions: for the empty file the old time must still stand,
        // for "12345" it must have changed.
        EXPECT_EQ(info.st_mtim.tv_sec == old[1].tv_sec, *content == '\0') << content;
    }
}

TEST_F(FileTest, FailureNamesOperationPathAndErrnoText) {
    const std::string path = PathOf("nothing");
    try {
        File file(path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
        FAIL() << "opened a missing file";
    } catch (const EOSError& error) {
        EXPECT_EQ(error.ErrorCode(), ENOENT);
        // The whole message is compared, so the order of operation, path and system text, and the
        // separators between them, are fixed by this test.
        EXPECT_EQ(std::string(error.what()), "open " + path + ": No such file or directory");
    }
}

TEST_F(FileTest, AccessIsEnforcedByTheObject) {
    WriteAll(PathOf("data"), "abc");
    char byte = 'z';
    {
        File reader(PathOf("data"), FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
        // The refused write and the refused resize must also leave the file alone: the read below
        // still finds 'b' at position 1, and the final content differs only in the byte written
        // later.
        EXPECT_EQ(ErrnoOf([&] { reader.WriteAt(0, &byte, 1); }), EBADF);
        EXPECT_EQ(ErrnoOf([&] { reader.SetSize(0); }), EBADF);
        EXPECT_EQ(reader.ReadAt(1, &byte, 1), 1u);
        EXPECT_EQ(byte, 'b');
    }
    {
        File writer(PathOf("data"), FileAccess::Write, FileShare::ReadWrite, FileDisposition::OpenExisting);
        EXPECT_EQ(ErrnoOf([&] { writer.ReadAt(0, &byte, 1); }), EBADF) << "write access refuses reads";
        byte = 'Q';
        EXPECT_EQ(writer.WriteAt(0, &byte, 1), 1u);
    }
    EXPECT_EQ(ReadAll(PathOf("data")), "Qbc");
}

// Starting the write-back is only a hint: it changes no byte and no size, and it raises
// for no range and no open (closed, read-only, empty or past the end, beyond any offset).
TEST_F(FileTest, StartWriteBackLeavesTheBytesAndRaisesNothing) {
    // Shared for reading and writing because a second open of the same file follows while this one
    // is still held; an exclusive open would refuse it.
    File file(PathOf("behind"), FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateOrTruncate);
    const std::string text(10000, 'w');
    file.WriteAt(0, text.data(), text.size());
    struct Range {
        uint64_t Offset;
        uint64_t Size;
    };
    // The file holds 10000 bytes, so {9000, 5000} starts inside and ends past it, and {20000, 10}
    // lies wholly beyond. In the last two ranges offset plus size exceeds 64 bits: UINT64_MAX + 1
    // would wrap around to 0.
    const Range ranges[] = {{0, 4096}, {0, 10000}, {4000, 100}, {0, 0}, {9000, 5000}, {20000, 10},
                            {0, UINT64_MAX}, {UINT64_MAX, 1}, {UINT64_MAX / 2, UINT64_MAX}};
    // Needs no expectation of its own: an exception from one of these calls would end the test as
    // failed.
    for (const Range& range : ranges) file.StartWriteBack(range.Offset, range.Size);
    EXPECT_EQ(file.Size(), text.size());
    File reader(PathOf("behind"), FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
    reader.StartWriteBack(0, 10000);  // an open that cannot write asks nothing
    file.Flush();
    file.Close();
    file.StartWriteBack(0, 10000);    // nor does a closed one
    EXPECT_EQ(ReadAll(PathOf("behind")), text);
}

TEST_F(FileTest, ClosedAndMovedFiles) {
    File file(PathOf("moved"), FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateNew);
    File other = std::move(file);
    // The source of a move is left closed but usable: asking for its state works, and writing
    // through it raises EBADF as on other closed files.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(other.IsOpen());
    char byte = 'm';
    EXPECT_EQ(other.WriteAt(0, &byte, 1), 1u);
    EXPECT_EQ(ErrnoOf([&] { file.WriteAt(0, &byte, 1); }), EBADF);
    other.Close();
    other.Close();  // a second close does nothing
    EXPECT_EQ(ErrnoOf([&] { other.Size(); }), EBADF);
}

TEST_F(FileTest, AFolderIsNoFile) {
    EXPECT_FALSE(platform::FileExists(Folder.Path()));
    // The system itself lets a folder be opened for reading, so this refusal has to come from a
    // check on what was opened. A request that includes writing is refused by the system with the
    // same code.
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

// Only a regular file is a file: a FIFO (whose open would wait for a writer) and a
// device are refused at once, whatever the disposition, and stay as they were.
TEST_F(FileTest, AFifoOrADeviceIsNoFile) {
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> nodes{fifo};
    const std::string device = PathOf("null");
    // Creating a device node usually needs special rights. Where that fails the test goes on with
    // the FIFO alone.
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) nodes.push_back(device);
    for (const std::string& node : nodes) {
        for (const FileAccess access : {FileAccess::Read, FileAccess::ReadWrite}) {
            for (const FileDisposition disposition : {FileDisposition::OpenExisting, FileDisposition::CreateOrTruncate}) {
                SCOPED_TRACE(node + " " + std::to_string(static_cast<int>(access)) + " " +
                             std::to_string(static_cast<int>(disposition)));
                // Leaves three combinations for each node: opening for reading, opening for both,
                // and creating for both.
                if (access == FileAccess::Read && disposition != FileDisposition::OpenExisting) continue;
                EXPECT_EQ(ErrnoOf([&] { File f(node, access, FileShare::ReadWrite, disposition); }), EINVAL);
            }
        }
        // Looks at the node without opening it, to show that the creating attempts did not put a
        // regular file in its place.
        struct stat info {};
        ASSERT_EQ(::lstat(node.c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode));
    }
}

TEST_F(FileTest, FileExistsAndDeleteFile) {
    const std::string path = PathOf("doomed");
    EXPECT_FALSE(platform::FileExists(path));
    WriteAll(path, "x");
    EXPECT_TRUE(platform::FileExists(path));
    platform::DeleteFile(path);
    EXPECT_FALSE(platform::FileExists(path));
    // Deleting a file that is already gone is an error, not a silent success.
    EXPECT_EQ(ErrnoOf([&] { platform::DeleteFile(path); }), ENOENT);
}

TEST_F(FileTest, PathExistsAndFileStartsWith) {
    const std::string path = PathOf("head");
    EXPECT_FALSE(platform::PathExists(path));
    // A path that cannot be read answers false instead of raising, so callers can ask without
    // checking first.
    EXPECT_FALSE(platform::FileStartsWith(path, "QR"));
    WriteAll(path, "QRD5 and more");
    EXPECT_TRUE(platform::PathExists(path));
    EXPECT_TRUE(platform::FileStartsWith(path, "QRD5"));
    EXPECT_TRUE(platform::FileStartsWith(path, ""));
    EXPECT_FALSE(platform::FileStartsWith(path, "QRD4"));
    // The prefix is longer than the 13 bytes of the file. It must count as no match even though
    // the file's whole content agrees with the prefix's beginning.
    EXPECT_FALSE(platform::FileStartsWith(path, "QRD5 and more, longer than the file"));
    // A folder and a link to nothing exist as paths; neither starts with anything read.
    EXPECT_TRUE(platform::PathExists(Folder.Path()));
    EXPECT_FALSE(platform::FileStartsWith(Folder.Path(), "Q"));
    const std::string link = PathOf("dangling");
    ASSERT_EQ(::symlink(PathOf("nothing").c_str(), link.c_str()), 0);
    // The two questions differ on a link: PathExists looks at the link itself, while FileExists
    // follows it and finds nothing.
    EXPECT_TRUE(platform::PathExists(link));
    EXPECT_FALSE(platform::FileExists(link));
    // A FIFO nobody writes to answers at once instead of waiting for a writer.
    const std::string fifo = PathOf("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(platform::FileStartsWith(fifo, "Q"));
}

TEST_F(FileTest, FlushesAreCounted) {
    File f(PathOf("flushed"), FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNew);
    f.WriteAt(0, "x", 1);
    // The count belongs to the class, not to one object, so flushes of earlier tests may be in it.
    // Only the growth since this point is compared, and as a lower bound.
    const uint64_t before = File::FlushCount();
    f.Flush();
    EXPECT_GE(File::FlushCount(), before + 1);
}

TEST_F(FileTest, RenameRefusesAnExistingTargetAndLeavesBoth) {
    const std::string from = PathOf("from");
    const std::string to = PathOf("to");
    WriteAll(from, "source");
    WriteAll(to, "target");
    // A plain POSIX rename would silently replace the target. RenameFile promises the opposite, so
    // the check covers the error and both contents.
    EXPECT_EQ(ErrnoOf([&] { platform::RenameFile(from, to); }), EEXIST);
    EXPECT_EQ(ReadAll(from), "source");
    EXPECT_EQ(ReadAll(to), "target");

    platform::DeleteFile(to);
    platform::RenameFile(from, to);
    EXPECT_FALSE(platform::FileExists(from));
    EXPECT_EQ(ReadAll(to), "source");
    EXPECT_EQ(ErrnoOf([&] { platform::RenameFile(from, PathOf("elsewhere")); }), ENOENT);
}

TEST_F(FileTest, AtomicReplaceTakesTheTargetsPlace) {
    const std::string from = PathOf("new");
    const std::string to = PathOf("old");
    WriteAll(from, "new bytes");
    WriteAll(to, "old");
    // Unlike RenameFile above, this one takes over an existing target, and the source name is gone
    // afterwards.
    platform::ReplaceFileAtomically(from, to);
    EXPECT_FALSE(platform::FileExists(from));
    EXPECT_EQ(ReadAll(to), "new bytes");
    // Takes the path of a file and works on the folder that holds it. That is why "missing/x"
    // below fails with ENOENT: its folder does not exist.
    platform::SyncFolderOf(to);
    // A missing source leaves the target as it is.
    EXPECT_EQ(ErrnoOf([&] { platform::ReplaceFileAtomically(from, to); }), ENOENT);
    EXPECT_EQ(ReadAll(to), "new bytes");
    EXPECT_EQ(ErrnoOf([&] { platform::SyncFolderOf(PathOf("missing/x")); }), ENOENT);
}

// ---- Share modes ----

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
    // Only a share violation counts as Refused. Another error, such as a missing file, passes
    // through and fails the test, so it cannot be mistaken for the expected refusal. The caller
    // owns the File, so an admitted open lasts beyond this call.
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
        // Seven bytes, on which later tests rely for both size and text. The stream closes at the
        // end of the statement, before the first open through File.
        std::ofstream(Path, std::ios::binary) << "content";
    }
    platform_test::TempFolder Folder;
    // Must stay declared after Folder, because members are initialised in the order of declaration
    // and this one is built from it.
    std::string Path = Folder / "shared";
};

TEST_F(FileShareTest, SecondOpenAgainstFirst) {
    // The rule behind the table works both ways: an open is refused when it asks for something the
    // first denies, or denies something the first already does. In "reader vs deny-read" the first
    // denies nothing, yet the second denies reading while the first reads, so it is refused.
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
        ASSERT_EQ(TryOpen(Path, c.FirstAccess, c.FirstShare, first), Admitted) << c.Name;
        File second;
        EXPECT_EQ(TryOpen(Path, c.SecondAccess, c.SecondShare, second), c.Expected) << c.Name;
        // A refused open must leave its object closed, with no descriptor kept.
        EXPECT_EQ(second.IsOpen(), c.Expected == Admitted) << c.Name;
        // The refusal takes nothing from the first open: it still reads.
        if (c.FirstAccess != W) {
            // Write-only first opens are left out here, since reading through them raises EBADF
            // whatever the second open did.
            char byte = 0;
            EXPECT_EQ(first.ReadAt(0, &byte, 1), 1u) << c.Name;
        }
        // Gives up the second open by assigning an empty File, the first by Close, so both ways of
        // releasing the markers are used.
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
        FAIL() << "second open admitted";
    } catch (const platform::EOSError& error) {
        // The handler above names the base class, so code that catches EOSError also receives
        // share refusals. The cast shows that the more specific type is still there.
        EXPECT_NE(dynamic_cast<const EShareViolation*>(&error), nullptr);
        EXPECT_EQ(error.ErrorCode(), EBUSY);
        EXPECT_NE(std::string(error.what()).find(Path), std::string::npos);
    }
}

TEST_F(FileShareTest, RefusedCreateOrTruncateLeavesTheContent) {
    File first(Path, R, ShareRead, FileDisposition::OpenExisting);
    // The share check has to come before any truncation. If the file were emptied as part of
    // opening it, the refusal would come too late and the first open would see size 0.
    EXPECT_THROW(File(Path, RW, ShareAll, FileDisposition::CreateOrTruncate), EShareViolation);
    EXPECT_EQ(first.Size(), 7u);
    std::ifstream in(Path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
}

TEST_F(FileShareTest, ARefusedOpenHoldsNoMarkers) {
    File reader(Path, R, ShareRead, FileDisposition::OpenExisting);
    // Stays in scope until the end of the test, so its destructor cannot release a leftover marker
    // before the next open is tried.
    File refused;
    ASSERT_EQ(TryOpen(Path, RW, DenyAll, refused), Refused);
    // Had the refused open kept its "denies reading" marker, this reader would be refused too.
    File another;
    EXPECT_EQ(TryOpen(Path, R, ShareRead, another), Admitted);
}

// Child exit codes: what its own open met.
constexpr int kChildAdmitted = 10;
constexpr int kChildRefused = 11;
constexpr int kChildFailed = 12;

// Returns one of the three codes above, or -1 when the fork or the wait fails or the child does
// not exit normally. No code is shared with -1, so a broken run cannot pass as a result.
int OpenInChild(const std::string& path, FileAccess access, FileShare share) {
    const pid_t child = ::fork();
    // The child must not return into the test framework, or the rest of the tests would run twice.
    // It therefore catches every exception and leaves through _exit, which runs no destructors or
    // exit handlers of the copied process.
    if (child == 0) {
        // Stays in force when the open fails for a reason other than a share violation. The File
        // is closed at the end of the try block, before the child exits.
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
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(FileShareTest, HoldsAcrossProcesses) {
    {
        File parent(Path, RW, ShareRead, FileDisposition::OpenExisting);
        // The child inherits the parent's descriptor through the fork, yet its own open is judged
        // against the parent's like one from an unrelated process. The parent denies writing only,
        // so the reading child gets in.
        EXPECT_EQ(OpenInChild(Path, W, ShareAll), kChildRefused);
        EXPECT_EQ(OpenInChild(Path, R, ShareAll), kChildAdmitted);
    }
    // The same request that was refused above succeeds once the parent's open has ended with its
    // block.
    EXPECT_EQ(OpenInChild(Path, W, ShareAll), kChildAdmitted);
}

// Any open through File of the same file is seen, whatever it shares; the probe itself
// never waits on a FIFO and leaves no marker behind.
TEST_F(FileShareTest, OpenElsewhereSeesEveryOtherOpen) {
    EXPECT_FALSE(platform::FileOpenElsewhere(Path));
    for (const FileShare share : {DenyAll, ShareRead, ShareAll}) {
        for (const FileAccess access : {R, RW}) {
            File open(Path, access, share, FileDisposition::OpenExisting);
            // Holds even for a reader that shares everything. Such an open denies nothing and
            // would let others in, so the probe must notice its presence and not just a conflict.
            EXPECT_TRUE(platform::FileOpenElsewhere(Path)) << static_cast<int>(share) << static_cast<int>(access);
        }
    }
    EXPECT_FALSE(platform::FileOpenElsewhere(Path));
    // An exclusive open throws on a conflicting marker, so getting through here shows that the
    // probes above left none.
    File exclusive(Path, RW, DenyAll, FileDisposition::OpenExisting);
    exclusive.Close();
    const std::string fifo = Folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a missing path and a folder all answer false; none of them raises.
    EXPECT_FALSE(platform::FileOpenElsewhere(fifo));
    EXPECT_FALSE(platform::FileOpenElsewhere(Folder / "missing"));
    EXPECT_FALSE(platform::FileOpenElsewhere(Folder.Path()));
}

// ---- Descriptors, share markers and racing opens ----

// True when the descriptor is closed in programs the process starts.
bool IsCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    // On failure fcntl returns -1, which has all bits set. Without the sign test an invalid
    // descriptor would pass as close-on-exec.
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

// No descriptor of ours may leak into a program started by the process.
TEST_F(FileTest, EveryDescriptorIsCloseOnExec) {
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
        const std::string path = Folder / ("f" + std::to_string(index++));
        // Each case has a fresh name, as CreateNew needs the file to be absent. The cases that
        // open an existing file need it made first.
        if (c.Disposition == FileDisposition::OpenExisting) std::ofstream(path) << "x";
        File file(path, c.Access, FileShare::ReadWrite, c.Disposition);
        EXPECT_TRUE(IsCloseOnExec(file.Descriptor())) << c.Name;
    }
    platform::TempFile temp = platform::TempFile::Create();
    EXPECT_TRUE(IsCloseOnExec(temp.Descriptor())) << "temporary file";
}

// The share markers lie far beyond the data: they never change the file's size or content.
TEST_F(FileTest, ShareMarkersLeaveSizeAndContent) {
    const std::string path = Folder / "sized";
    File writer(path, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateOrTruncate);
    writer.WriteAt(0, "abc", 3);
    writer.Flush();
    // Opened while the writer is still held, so the markers of two opens are in place when size
    // and content are compared.
    File reader(path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
    EXPECT_EQ(writer.Size(), 3u);
    EXPECT_EQ(reader.Size(), 3u);
    // Larger than the three bytes of data, so anything added behind them would raise the count
    // that the read returns.
    char back[8] = {};
    EXPECT_EQ(reader.ReadAt(0, back, sizeof back), 3u);
    EXPECT_EQ(std::string(back, 3), "abc");
    reader.Flush();  // a reader may flush too: nothing to write
}

// Two exclusive opens racing each other: both may fail, never both succeed.
TEST_F(FileTest, RacingExclusiveOpensNeverBothSucceed) {
    const std::string path = Folder / "raced";
    std::ofstream(path) << "x";
    constexpr int rounds = 200;
    int bothAdmitted = 0;
    int anyAdmitted = 0;
    for (int round = 0; round < rounds; ++round) {
        // Used twice in each round: first to let both opens start together, then to hold each open
        // until the other has been tried. Without the second wait one could close before the other
        // begins, and two successes would prove nothing.
        std::barrier start(2);
        File files[2];
        bool admitted[2] = {false, false};
        // Each thread writes only its own slot of the two arrays, and the results are read after
        // the join, so no lock is needed.
        auto open = [&](int i) {
            start.arrive_and_wait();
            // A refusal ends here so that the thread still reaches the second wait. The barrier
            // counts two arrivals, so one thread cannot pass it alone.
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
    // Guards against an empty success: if all 200 rounds refused both opens, the check above would
    // hold without showing anything.
    EXPECT_GT(anyAdmitted, 0);
}

}  // namespace

// The writer marker: one holder among the opens that ask for it, released at close,
// never taken by the share check itself, never by a read-only open.
TEST_F(FileShareTest, WriterMarkerHasOneHolderUntilClose) {
    File first(Path, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting);
    File second(Path, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting);
    File reader(Path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
    // Asked while nobody holds the marker, so the refusal comes from the read-only access and not
    // from a competitor.
    EXPECT_FALSE(reader.TryTakeWriterMarker());
    // The later open takes it first: what counts is who asks first, not who opened first.
    EXPECT_TRUE(second.TryTakeWriterMarker());
    EXPECT_FALSE(first.TryTakeWriterMarker());
    second.Close();
    EXPECT_TRUE(first.TryTakeWriterMarker());
    // Opens that never ask still pass the share check.
    File third(Path, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting);
    // The open itself succeeded although the first open holds the marker; only the request for the
    // marker is refused.
    EXPECT_FALSE(third.TryTakeWriterMarker());
    std::ifstream in(Path, std::ios::binary);
    // The extra parentheses around the first argument keep the line from being read as the
    // declaration of a function.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "content");
}
