// The database file: create, open, close, delete and rename with their errors and
// texts, reads and writes at 64-bit positions, the fault hook, lock bytes within
// this process and against a second process, the writer marker and the read-only
// fallback.

#include "qr4/storage/pages/QR4DatabaseFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/OSError.h"
#include "platform/text/Unicode.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/StoragePeerProcess.h"

namespace {

using qr4::TQR4DatabaseFile;
using qr4::test_support::Raised;
using qr4_storage_test::PeerProcess;
using Bytes = std::vector<uint8_t>;

std::string Errno(int error) { return platform::ErrnoText(error); }

class DatabaseFileTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        ASSERT_TRUE(FFolder.Valid());
        // The hook is static, so a failure still pending or positions recorded by an earlier test
        // would carry over; this call clears both.
        TQR4DatabaseFile::FailWrite(0, 0);
    }
    std::string Path(const std::string& name) const { return FFolder / name; }

    // Writes through a plain stream, not the class under test, and replaces any file of that name,
    // which lets a test put the same start contents back.
    std::string Put(const std::string& name, const Bytes& bytes) const {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Reads through a handle of its own, so it sees what has reached the file even while a
    // TQR4DatabaseFile still has it open.
    static Bytes Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Opens an existing file as asked; returns the access mode got.
    static qr4::TQR4AccessMode Open(TQR4DatabaseFile& file, const std::string& path, qr4::TQR4AccessMode access,
                                    qr4::TQR4ShareMode share = qr4::smShared) {
        // OpenFile puts the mode it really got into access, so a fallback to read-only shows in
        // the returned copy.
        file.OpenFile(path, u"", access, share);
        return access;
    }

    platform_test::TempFolder FFolder;
};

// Byte i holds i + 1, so a value tells its offset and a cut file is simply a shorter sequence: the
// first 40 bytes of Counting(100) equal Counting(40). The values wrap to 0 at offset 255.
Bytes Counting(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

TEST_F(DatabaseFileTest, ReadsUpToTheEndAndNeverBeyond) {
    const std::string path = Put("x.qr4", Counting(10));
    TQR4DatabaseFile file;
    Open(file, path, qr4::amReadWrite);
    Bytes buffer(11, 0xEE);
    // A read that ends exactly at the end of the file is allowed, and it moves the position to 10.
    file.ReadBuffer(buffer.data(), 10, 0, 11111);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Counting(10));
    EXPECT_EQ(file.GetPosition(), 10);

    Bytes untouched(11, 0xEE);
    // One byte too many refuses the whole read: none of the 10 available bytes is delivered. The
    // error is 11673 and not the caller's 11111, since reading beyond the end has a code of its
    // own.
    const auto error = Raised([&] { file.ReadBuffer(untouched.data(), 11, 0, 11111); });
    EXPECT_EQ(error.Code, 11673);
    EXPECT_EQ(error.Message,
              "Disk file read error - cannot read beyond EOF. Position = 0, Count = 11, File size = 10"
              " - Native error: 11673");
    EXPECT_EQ(untouched, Bytes(11, 0xEE));
    // Ranges whose end overflows or starts before the file.
    EXPECT_EQ(Raised([&] { file.ReadBuffer(untouched.data(), 2, INT64_MAX - 1, 1); }).Code, 11673);
    // A negative position raises the code the caller passed.
    EXPECT_EQ(Raised([&] { file.ReadBuffer(untouched.data(), 2, -1, 12345); }).Code, 12345);
    // With 0 as the caller's code the general position error 30372 is raised instead.
    EXPECT_EQ(Raised([&] { file.ReadBuffer(untouched.data(), 2, -1, 0); }).Code, 30372);
    EXPECT_EQ(untouched, Bytes(11, 0xEE));
}

TEST_F(DatabaseFileTest, ErrorsAndTheirTexts) {
    // Each action runs on a fresh, closed file object, so an action that needs an open file opens
    // it itself.
    struct Case {
        const char* Name;
        std::function<void(TQR4DatabaseFile&)> Action;
        int32_t Code;
        std::string Message;
    };
    const std::string existing = Put("e.qr4", Counting(4));
    const std::string missing = Path("x.qr4");
    const std::vector<Case> cases = {
        {"open of a missing file", [&](TQR4DatabaseFile& f) { Open(f, missing, qr4::amReadWrite); }, 11351,
         "Error - database file '" + missing + "' does not exists - Native error: 11351"},
        {"create with both names empty", [](TQR4DatabaseFile& f) { f.CreateAndOpenFile("", u""); }, 30374,
         "Cannot create file with blank FileName - Native error: 30374"},
        {"read on a closed file",
         [](TQR4DatabaseFile& f) {
             uint8_t b = 0;
             f.ReadBuffer(&b, 1, 0, 1);
         },
         30376, "Cannot perform this operation (ReadBuffer) on a closed file - Native error: 30376"},
        {"create on an open file",
         [&](TQR4DatabaseFile& f) {
             Open(f, existing, qr4::amReadOnly);
             // Names the missing file, so that a create which went ahead in spite of the error
             // would leave a file for the check after the loop to find.
             f.CreateAndOpenFile(missing, u"");
         },
         30377, "Cannot perform this operation (CreateFile) on a opened file - Native error: 30377"},
        {"lock on a closed file", [](TQR4DatabaseFile& f) { f.LockByte(0); }, 30376,
         "Cannot perform this operation (LockByte) on a closed file - Native error: 30376"},
        {"probe on a closed file", [](TQR4DatabaseFile& f) { f.IsRegionLocked(0, 1); }, 30376,
         "Cannot perform this operation (IsRegionLocked) on a closed file - Native error: 30376"},
        {"delete of an open file",
         [&](TQR4DatabaseFile& f) {
             Open(f, existing, qr4::amReadOnly);
             f.DeleteFile();
         },
         30377, "Cannot perform this operation (DeleteFile) on a opened file - Native error: 30377"},
        {"unknown access mode",
         [&](TQR4DatabaseFile& f) { Open(f, existing, static_cast<qr4::TQR4AccessMode>(7)); }, 30366,
         "Unknown Access mode: '7' - Native error: 30366"},
        {"unknown share mode",
         [&](TQR4DatabaseFile& f) {
             Open(f, existing, qr4::amReadOnly, static_cast<qr4::TQR4ShareMode>(9));
         },
         30367, "Unknown Share mode: '9' - Native error: 30367"},
        {"negative size",
         [&](TQR4DatabaseFile& f) {
             Open(f, existing, qr4::amReadWrite);
             // The size is refused before anything changes: the message still gives position 0 and
             // size 4.
             f.SetSize(-5);
         },
         30372,
         "Cannot Set File Position to -5. FileName='" + existing +
             "'. FilePosition = 0, FileSize = 4 - Native error: 30372"},
        {"write beyond the largest offset",
         [&](TQR4DatabaseFile& f) {
             Open(f, existing, qr4::amReadWrite);
             const uint8_t b = 0;
             // The end, INT64_MAX + 1, does not fit a 64-bit offset. The caller's code 22222 is
             // raised with EINVAL as the system error, and the message gives the requested offset
             // as the file position.
             f.WriteBuffer(&b, 1, INT64_MAX, 22222);
         },
         22222,
         "Cannot Write to file: '" + existing + "' Position = " + std::to_string(INT64_MAX) +
             ", Count = 1, FilePosition = " + std::to_string(INT64_MAX) + ", FileSize = 4, ErrorCode:" +
             std::to_string(EINVAL) + ". ErrorMessage: " + Errno(EINVAL) + " - Native error: 22222"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4DatabaseFile file;
        const auto error = Raised([&] { c.Action(file); });
        EXPECT_EQ(error.Code, c.Code);
        EXPECT_EQ(error.Message, c.Message);
    }
    // None of the failed opens and creates may leave the missing file behind.
    EXPECT_FALSE(std::filesystem::exists(missing));
    // The failed delete, resize and write must leave the four bytes as they were.
    EXPECT_EQ(Contents(existing), Counting(4));
}

TEST_F(DatabaseFileTest, CreateEmptiesAFileNobodyHolds) {
    const std::string path = Put("c.qr4", Counting(100));
    TQR4DatabaseFile file;
    file.CreateAndOpenFile(path, u"");
    EXPECT_EQ(file.GetSize(), 0);
    // A create takes no modes from the caller; it always ends read-write and exclusive here, and
    // the 100 old bytes are gone while the file is still open.
    EXPECT_EQ(file.AccessMode(), qr4::amReadWrite);
    EXPECT_EQ(file.ShareMode(), qr4::smExclusive);
    file.CloseFile();
    EXPECT_EQ(Contents(path), Bytes{});
    EXPECT_EQ(file.FileName(), path);  // the names stay after the close
}

TEST_F(DatabaseFileTest, TheWideNameWins) {
    // The name holds a two-byte UTF-8 character, so the wide name must be converted back correctly
    // to reach the same path.
    const std::string path = Path("wide-\xC3\xA9.qr4");
    TQR4DatabaseFile file;
    // Both names are given and differ. The wide one decides, and the narrow one must not create a
    // file of its own.
    file.CreateAndOpenFile(Path("unused.qr4"), platform::Utf8ToWide(path));
    const uint8_t b = 7;
    file.WriteBuffer(&b, 1, 0, 1);
    // DeleteFile raises 30377 on an open file, so the close has to come first.
    file.CloseFile();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(Path("unused.qr4")));
    file.DeleteFile();  // the path last created, though FileName names another
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(DatabaseFileTest, SizePositionAndTransfers) {
    const std::string path = Put("s.qr4", Counting(100));
    TQR4DatabaseFile file;
    Open(file, path, qr4::amReadWrite);
    // Shrinking keeps the leading bytes, so the first 40 of the 100 remain.
    file.SetSize(40);
    EXPECT_EQ(file.GetSize(), 40);
    EXPECT_EQ(Contents(path), Counting(40));
    file.SetSize(5000);
    EXPECT_EQ(file.GetSize(), 5000);
    // Past 4 GiB, sparse.
    const int64_t far = (int64_t{1} << 32) + 7;
    const Bytes pattern = Counting(9);
    file.WriteBuffer(pattern.data(), 9, far, 1);
    EXPECT_EQ(file.GetPosition(), far + 9);
    // A write past the end extends the file to the end of the written bytes, here from 5000 to the
    // far position + 9.
    EXPECT_EQ(file.GetSize(), far + 9);
    Bytes back(9);
    file.ReadBuffer(back.data(), 9, far, 1);
    EXPECT_EQ(back, pattern);
    file.SetPosition(3);
    EXPECT_EQ(file.GetPosition(), 3);
    file.FlushFileBuffers();
    file.SetSize(0);
}

TEST_F(DatabaseFileTest, AShortReadAfterAnotherCutRaisesWithTheFreshSize) {
    const std::string path = Put("cut.qr4", Counting(100));
    TQR4DatabaseFile file;
    Open(file, path, qr4::amReadOnly);
    Bytes buffer(50);
    // Succeeds while the file still has 100 bytes, so the object has seen the old size before the
    // cut.
    file.ReadBuffer(buffer.data(), 50, 50, 1);
    // Cuts the file behind the open object's back, as another process could.
    std::filesystem::resize_file(path, 60);
    // Now only bytes 50 to 59 of the 50 asked for exist. The message must name the size 60 found
    // at the failure, not the 100 that held for the read before.
    const auto error = Raised([&] { file.ReadBuffer(buffer.data(), 50, 50, 1); });
    EXPECT_EQ(error.Message,
              "Disk file read error - cannot read beyond EOF. Position = 50, Count = 50, File size = 60"
              " - Native error: 11673");
}

// A read that goes on into more pieces reads its own buffer as ReadBuffer does (the same
// failure when the file ends within it, the same position after it), and fills the
// pieces after it as far as the file holds bytes; a file that ends within them is no
// failure. The file here holds 100 bytes; the read starts at Pos, 10 bytes of its own.
TEST_F(DatabaseFileTest, AReadGoesOnIntoMorePiecesAsFarAsTheFileHoldsThem) {
    struct Case {
        const char* Name;
        int64_t Pos;
        std::vector<size_t> More;  // sizes of the pieces after the buffer
        int32_t Code;              // 0: read
        // Counts bytes over all the extra pieces. From position 60 the own buffer takes 60 to 69
        // and 30 bytes are left: the first piece of 20 fills and the second gets 10.
        int64_t MoreFilled;
    };
    const std::vector<Case> cases = {
        {"no more pieces", 20, {}, 0, 0},
        {"pieces within the file", 0, {30, 20}, 0, 50},
        {"the file ends within a piece", 60, {20, 20}, 0, 30},
        {"the file ends with the buffer", 90, {8}, 0, 0},
        {"the file ends within the buffer", 95, {8}, 11673, 0},
        {"a position before the file", -1, {8}, 12345, 0},
    };
    const Bytes content = Counting(100);
    const std::string path = Put("more.qr4", content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4DatabaseFile file;
        Open(file, path, qr4::amReadOnly);
        Bytes own(10, 0xEE);
        std::vector<Bytes> more;
        std::vector<qr4::TQR4ReadPiece> pieces;
        // The content runs from 1 to 100, so 0xEE (238) cannot come from the file and marks bytes
        // that were not filled.
        for (size_t size : c.More) more.emplace_back(size, 0xEE);
        // The pieces only point into the buffers of more, so more must stay unchanged until the
        // checks are done.
        for (Bytes& piece : more) pieces.push_back({piece.data(), piece.size()});
        int64_t filled = -1;
        const auto error = Raised([&] {
            filled = file.ReadBufferAndMore(own.data(), 10, pieces.data(), static_cast<int32_t>(pieces.size()), c.Pos,
                                            12345);
        });
        ASSERT_EQ(error.Code, c.Code);
        if (c.Code != 0) {
            // A failure leaves even the own buffer untouched, also at position 95 where five of
            // its ten bytes exist.
            EXPECT_EQ(own, Bytes(10, 0xEE));
            continue;
        }
        EXPECT_EQ(filled, c.MoreFilled);
        // The extra pieces do not move the position: a read at 0 that also fills 50 more bytes
        // ends at 10.
        EXPECT_EQ(file.GetPosition(), c.Pos + 10);
        EXPECT_EQ(own, Bytes(content.begin() + c.Pos, content.begin() + c.Pos + 10));
        // Runs on across the pieces, since they take consecutive file bytes; from offset 100 on
        // the marker must still be there.
        int64_t at = c.Pos + 10;
        for (const Bytes& piece : more) {
            for (size_t i = 0; i < piece.size(); ++i, ++at)
                EXPECT_EQ(piece[i], at < 100 ? content[static_cast<size_t>(at)] : 0xEE) << at;
        }
    }
}

TEST_F(DatabaseFileTest, FaultHookFailsTheNthWriteAndKeepsThePositionsItLetPass) {
    const std::string path = Put("f.qr4", Counting(10));
    TQR4DatabaseFile file;
    Open(file, path, qr4::amReadWrite, qr4::smExclusive);
    const uint8_t b = 0xAB;
    // Arms the third write from now: the writes at 1 and 2 pass and the one at 3 fails with
    // ENOSPC.
    TQR4DatabaseFile::FailWrite(3, ENOSPC);
    file.WriteBuffer(&b, 1, 1, 501);
    file.WriteBuffer(&b, 1, 2, 502);
    const auto error = Raised([&] { file.WriteBuffer(&b, 1, 3, 503); });
    EXPECT_EQ(error.Code, 503);
    EXPECT_NE(error.Message.find("ErrorCode:" + std::to_string(ENOSPC) + ". ErrorMessage: " + Errno(ENOSPC)),
              std::string::npos);
    // Only writes that passed are recorded, so the failed position 3 is not among them.
    EXPECT_EQ(TQR4DatabaseFile::WritesLetPass(), (std::vector<int64_t>{1, 2}));
    file.WriteBuffer(&b, 1, 4, 504);  // only one failure
    file.CloseFile();
    const Bytes got = Contents(path);
    EXPECT_EQ(got[1], 0xAB);
    // Offset 3 keeps its starting value 4, so the failed write stored nothing.
    EXPECT_EQ(got[3], 4);
    EXPECT_EQ(got[4], 0xAB);
    // A dry run fails nothing and records every position.
    TQR4DatabaseFile::FailWrite(0, 0);
    Open(file, path, qr4::amReadWrite, qr4::smExclusive);
    file.WriteBuffer(&b, 1, 9, 1);
    EXPECT_EQ(TQR4DatabaseFile::WritesLetPass(), (std::vector<int64_t>{9}));
}

// Pieces written together land as one write of each in turn would land them: the same
// bytes, and with the fault hook set at each of them, the same failure, the same
// positions let pass and the pieces before the failing one written; without a failure
// in the way, in one transfer.
TEST_F(DatabaseFileTest, WriteBuffersActsAsOneWriteBufferPerPiece) {
    const Bytes start = Counting(40);
    std::vector<Bytes> texts;
    std::vector<qr4::TQR4WritePiece> pieces;
    // Five pieces of 3, 4, 5, 6 and 7 bytes, each with its own fill value. Written from offset 30
    // they start at 30, 33, 37, 42 and 48 and end at 55, beyond the 40 bytes of the file.
    for (uint8_t k = 0; k < 5; ++k) texts.emplace_back(static_cast<size_t>(k + 3), static_cast<uint8_t>(0xA0 + k));
    for (const Bytes& text : texts) pieces.push_back({text.data(), text.size()});
    const int64_t pos = 30;  // the last pieces make the file grow
    // 0 sets no failure, 1 to 5 hit each piece in turn, and 6 is armed but not reached by five
    // writes. With 3, the write at 37 fails: the positions 30 and 33 passed, two pieces are
    // written, and the file keeps its 40 bytes with the old values from 37 on.
    for (int32_t failing = 0; failing <= 6; ++failing) {
        SCOPED_TRACE("failing write " + std::to_string(failing));
        // One by one.
        // Both on a file of the same name, since the message names it.
        const std::string path = Put("f.qr4", start);
        TQR4DatabaseFile one;
        Open(one, path, qr4::amReadWrite, qr4::smExclusive);
        TQR4DatabaseFile::FailWrite(failing, EIO);
        int32_t oneWritten = 0;
        const auto oneError = Raised([&] {
            int64_t at = pos;
            for (const Bytes& text : texts) {
                one.WriteBuffer(text.data(), static_cast<int64_t>(text.size()), at, 777);
                at += static_cast<int64_t>(text.size());
                // Reached only when the write returned, so a failure at the third piece leaves 2
                // here.
                ++oneWritten;
            }
        });
        // Must be copied now, because the next FailWrite clears the record.
        const std::vector<int64_t> onePassed = TQR4DatabaseFile::WritesLetPass();
        one.CloseFile();
        const Bytes oneBytes = Contents(path);
        // Together.
        Put("f.qr4", start);
        TQR4DatabaseFile together;
        Open(together, path, qr4::amReadWrite, qr4::smExclusive);
        TQR4DatabaseFile::FailWrite(failing, EIO);
        // The counter runs on through the whole process, so only its difference tells how many
        // transfers this call made.
        const int64_t transfers = TQR4DatabaseFile::WriteTransfers();
        int32_t written = -1;
        const auto error = Raised([&] {
            together.WriteBuffers(pieces.data(), static_cast<int32_t>(pieces.size()), pos, 777, written);
        });
        if (failing == 0) {
            EXPECT_EQ(TQR4DatabaseFile::WriteTransfers() - transfers, 1);
        }
        EXPECT_EQ(TQR4DatabaseFile::WritesLetPass(), onePassed);
        together.CloseFile();
        EXPECT_EQ(error.Code, oneError.Code);
        EXPECT_EQ(error.Message, oneError.Message);
        // The count of written pieces is handed back through the reference even when the call
        // raises, so a caller can tell how far it got.
        EXPECT_EQ(written, oneWritten);
        EXPECT_EQ(Contents(path), oneBytes);
    }
}

// A process that never sets the fault hook keeps no write positions: a long run of
// writes must not grow the process. Checked in a fresh process (the hook's state is
// the whole process's, and other tests here set it).
TEST(DatabaseFileFaultHook, KeepsNoPositionsUntilItIsSet) {
    // The threadsafe style starts the test program anew for the child instead of only forking, so
    // the static hook state of tests run earlier is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto keptNoneUntilSet = [] {
        // This test has no fixture to start the memory manager, so the child does it before it
        // creates a file object.
        qr4::QR4MemoryStartUp();
        platform_test::TempFolder folder;
        const std::string path = folder / "h.qr4";
        std::ofstream(path, std::ios::binary).write("0123456789", 10);
        TQR4DatabaseFile file;
        qr4::TQR4AccessMode access = qr4::amReadWrite;
        qr4::TQR4ShareMode share = qr4::smExclusive;
        file.OpenFile(path, u"", access, share);
        const uint8_t b = 0xCD;
        // The positions repeat within the ten existing bytes, so the file does not grow and 1000
        // writes would show only as recorded positions.
        for (int64_t pos = 0; pos < 1000; ++pos) file.WriteBuffer(&b, 1, pos % 10, 1);
        // Must be taken before FailWrite, which turns recording on even when it sets no failure.
        const size_t before = TQR4DatabaseFile::WritesLetPass().size();
        TQR4DatabaseFile::FailWrite(0, 0);
        file.WriteBuffer(&b, 1, 7, 1);
        file.CloseFile();
        return before == 0 && TQR4DatabaseFile::WritesLetPass() == std::vector<int64_t>{7};
    };
    // Checks made in the child would not reach this process, so the answer travels as the exit
    // status.
    EXPECT_EXIT(std::exit(keptNoneUntilSet() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(DatabaseFileTest, DeleteAndRename) {
    const std::string a = Put("a.qr4", Counting(3));
    const std::string b = Put("b.qr4", Counting(5));
    TQR4DatabaseFile file;
    // The target exists. A plain POSIX rename would silently replace it, but here the call raises
    // with EEXIST and both files keep their bytes.
    const auto error = Raised([&] { file.RenameFile(a, b); });
    EXPECT_EQ(error.Code, 30378);
    EXPECT_EQ(error.Message, "Cannot rename file '" + a + "' to '" + b + "' ErrorCode:" + std::to_string(EEXIST) +
                                 ". ErrorMessage: " + Errno(EEXIST) + " - Native error: 30378");
    EXPECT_EQ(Contents(a), Counting(3));
    EXPECT_EQ(Contents(b), Counting(5));
    file.RenameFile(a, Path("c.qr4"));
    EXPECT_EQ(Contents(Path("c.qr4")), Counting(3));
    // DeleteFile takes no path and works on the one last opened, so this open and close only tell
    // the object which file is meant.
    Open(file, b, qr4::amReadOnly);
    file.CloseFile();
    file.DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(b));
    // The name is still remembered, but the file is gone, so a second delete raises 30362.
    EXPECT_EQ(Raised([&] { file.DeleteFile(); }).Code, 30362);
}

TEST_F(DatabaseFileTest, LockBytesCountHoldsWithinTheProcess) {
    const std::string path = Put("l.qr4", Counting(10));
    TQR4DatabaseFile file;
    Open(file, path, qr4::amReadWrite);
    // A negative position, a length of zero or less, and a range whose end overflows are answered
    // with false, not raised.
    EXPECT_FALSE(file.LockByte(-1));
    EXPECT_FALSE(file.LockByte(5, 0));
    EXPECT_FALSE(file.LockByte(5, -3));
    EXPECT_FALSE(file.LockByte(INT64_MAX, 2));
    EXPECT_FALSE(file.UnlockByte(7));  // not held
    EXPECT_FALSE(file.IsByteLocked(7));
    EXPECT_FALSE(file.IsByteLocked(-1));

    EXPECT_TRUE(file.LockByte(7));
    EXPECT_TRUE(file.IsByteLocked(7));
    EXPECT_TRUE(file.IsByteLocked(7));  // the probe released nothing
    // The region covers bytes 0 to 7 and so includes the held one; the next check starts just
    // after it.
    EXPECT_TRUE(file.IsRegionLocked(0, 8));
    EXPECT_FALSE(file.IsRegionLocked(8, 100));
    // The holds on byte 7 go up to 2 here and to 3 with the range 5 to 8, then down by one with
    // each release. The byte is free only when the last is gone, and a further release answers
    // false.
    EXPECT_TRUE(file.LockByte(7));      // a second hold of this process
    EXPECT_TRUE(file.LockByte(5, 4));   // overlapping holds never refuse here
    EXPECT_TRUE(file.UnlockByte(5, 4));
    EXPECT_TRUE(file.UnlockByte(7));
    EXPECT_TRUE(file.IsByteLocked(7));  // one hold left
    EXPECT_TRUE(file.UnlockByte(7));
    EXPECT_FALSE(file.IsByteLocked(7));
    EXPECT_FALSE(file.UnlockByte(7));
    // Beyond the end of the file.
    EXPECT_TRUE(file.LockByte(int64_t{1} << 40));
    EXPECT_TRUE(file.UnlockByte(int64_t{1} << 40));
}

TEST_F(DatabaseFileTest, AnExclusiveFileAnswersWithoutTheSystem) {
    const std::string path = Put("x.qr4", Counting(10));
    TQR4DatabaseFile file;
    Open(file, path, qr4::amReadWrite, qr4::smExclusive);
    EXPECT_TRUE(file.LockByte(0));
    EXPECT_TRUE(file.UnlockByte(0));
    EXPECT_FALSE(file.IsByteLocked(0));
    // The range rules hold in exclusive mode too.
    EXPECT_FALSE(file.LockByte(-1));
}

// Adds a second process working on the same file. Holds of one process do not refuse each other,
// so refusals can only be seen from another process. Each test starts with a fresh file of 64
// bytes.
class TwoProcessTest : public DatabaseFileTest {
protected:
    void SetUp() override {
        DatabaseFileTest::SetUp();
        ASSERT_TRUE(FOther.Valid());
        FPath = Put("x.qr4", Counting(64));
    }
    PeerProcess FOther;
    std::string FPath;
};

TEST_F(TwoProcessTest, LockBytesKeepProcessesApart) {
    // The flags are shared and writing; the peer answers with the access it got, here read-only.
    ASSERT_EQ(FOther.OpenFile(FPath, true, false), "ok ro");
    TQR4DatabaseFile file;
    Open(file, FPath, qr4::amReadWrite);
    // Two threads here take byte 0 together; the other process is kept out until both released it.
    bool first = false;
    // Each thread writes its own flag, and both are read only after the joins, so the results need
    // no lock.
    bool second = false;
    std::thread a([&] { first = file.LockByte(0); });
    std::thread b([&] { second = file.LockByte(0); });
    a.join();
    b.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    EXPECT_TRUE(FOther.Probe(0));
    EXPECT_FALSE(FOther.Lock(0));
    // One of the two holds is released, so the peer must still be refused; only the second release
    // frees the byte.
    EXPECT_TRUE(file.UnlockByte(0));
    EXPECT_FALSE(FOther.Lock(0));
    EXPECT_TRUE(file.UnlockByte(0));
    // A read-only holder of byte 1 refuses us.
    EXPECT_TRUE(FOther.Lock(1));
    // Succeeds only because both holds of this process on byte 0 are gone.
    EXPECT_TRUE(FOther.Lock(0));
    EXPECT_FALSE(file.LockByte(1));
    EXPECT_FALSE(file.LockByte(0, 2));
    // The probe also sees holds of other processes.
    EXPECT_TRUE(file.IsByteLocked(1));
    // A byte held by the other process is not ours to release.
    EXPECT_FALSE(file.UnlockByte(1));
    EXPECT_TRUE(FOther.Unlock(1));
    EXPECT_TRUE(file.LockByte(1));
    // A refused range left nothing held of its free part.
    EXPECT_FALSE(file.LockByte(0, 2));
    // Releases the single hold on byte 1. Had the refused range of bytes 0 and 1 kept a hold on
    // its free part, the peer's probe would still find the byte taken.
    EXPECT_TRUE(file.UnlockByte(1));
    EXPECT_FALSE(FOther.Probe(1));
}

TEST_F(TwoProcessTest, OneWritingProcessPerFile) {
    // The first two flags say how the peer opens the file and the next two fields how this process
    // does. A second writer is refused, and an exclusive open on either side refuses the other,
    // even if it only reads.
    struct Case {
        const char* Name;
        bool OtherShared;
        bool OtherWrites;
        qr4::TQR4AccessMode Here;
        qr4::TQR4ShareMode HereShare;
        int32_t Code;  // 0: the open succeeds
    };
    const Case cases[] = {
        {"writer there, shared writer here", true, true, qr4::amReadWrite, qr4::smShared, 30364},
        {"writer there, reader here", true, true, qr4::amReadOnly, qr4::smShared, 0},
        {"reader there, shared writer here", true, false, qr4::amReadWrite, qr4::smShared, 0},
        {"exclusive there, reader here", false, true, qr4::amReadOnly, qr4::smShared, 30364},
        {"exclusive there, exclusive here", false, false, qr4::amReadWrite, qr4::smExclusive, 30364},
        {"writer there, exclusive here", true, true, qr4::amReadWrite, qr4::smExclusive, 30364},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(FOther.OpenFile(FPath, c.OtherShared, c.OtherWrites), c.OtherWrites ? "ok rw" : "ok ro");
        TQR4DatabaseFile file;
        const auto error = Raised([&] { Open(file, FPath, c.Here, c.HereShare); });
        EXPECT_EQ(error.Code, c.Code);
        if (c.Code != 0) {
            EXPECT_EQ(error.Message, "Cannot open file:'" + FPath + "' Error code: " + std::to_string(EBUSY) +
                                         ". ErrorMessage: " + Errno(EBUSY) + " - Native error: 30364");
        }
        // A refused open must leave the object closed, not half open.
        EXPECT_EQ(file.IsOpened(), c.Code == 0);
        // Frees the file in the peer for the next case; the file object here goes at the end of
        // each round.
        EXPECT_EQ(FOther.Ask("close"), "ok");
        EXPECT_EQ(Contents(FPath), Counting(64));
    }
    // Two reading processes and a writer here.
    PeerProcess third;
    ASSERT_EQ(FOther.OpenFile(FPath, true, false), "ok ro");
    ASSERT_EQ(third.OpenFile(FPath, true, false), "ok ro");
    TQR4DatabaseFile file;
    // Readers elsewhere, even two of them, do not keep a shared writer out, and the access is not
    // lowered to read-only.
    EXPECT_EQ(Open(file, FPath, qr4::amReadWrite), qr4::amReadWrite);
    // Our writer marker now refuses the other's read-write open.
    EXPECT_EQ(FOther.OpenFile(FPath, true, true).substr(0, 11), "error 30364");
}

TEST_F(TwoProcessTest, CreateDeleteAndRenameRefuseAFileHeldElsewhere) {
    // Even a shared, read-only open in the peer is enough to refuse all three operations below.
    ASSERT_EQ(FOther.OpenFile(FPath, true, false), "ok ro");
    TQR4DatabaseFile file;
    // The refusal must come before the file is emptied; the contents are checked at the end.
    EXPECT_EQ(Raised([&] { file.CreateAndOpenFile(FPath, u""); }).Code, 30361);
    EXPECT_FALSE(file.IsOpened());
    // A shared reader is let in beside the peer. The open and close give DeleteFile its path, so
    // its error comes from the peer's hold and not from a missing name.
    Open(file, FPath, qr4::amReadOnly);
    file.CloseFile();
    EXPECT_EQ(Raised([&] { file.DeleteFile(); }).Code, 30362);
    EXPECT_EQ(Raised([&] { file.RenameFile(FPath, Path("y.qr4")); }).Code, 30378);
    EXPECT_EQ(Contents(FPath), Counting(64));
    EXPECT_FALSE(std::filesystem::exists(Path("y.qr4")));
}

// A file of mode 0444 opened read-write comes back read-only. As root the open runs
// in the peer after it gave up root (permission bits do not bind root).
TEST_F(TwoProcessTest, AFileWithoutWritePermissionOpensReadOnly) {
    ASSERT_EQ(::chmod(FPath.c_str(), 0444), 0);
    if (::geteuid() == 0) {
        ::chmod(FFolder.Path().c_str(), 0711);
        // The search permission set on the folder just before lets the peer still reach the file
        // by its path once it is no longer root.
        ASSERT_EQ(FOther.Ask("nobody"), "ok");
        EXPECT_EQ(FOther.OpenFile(FPath, true, true), "ok ro");
        // Its read-only hold still keeps a writer here from the byte.
        EXPECT_TRUE(FOther.Lock(0));
        TQR4DatabaseFile file;
        // This process is still root, so the mode 0444 does not stop it from opening read-write.
        Open(file, FPath, qr4::amReadWrite);
        EXPECT_FALSE(file.LockByte(0));
        return;
    }
    TQR4DatabaseFile file;
    // The fallback raises nothing: a caller learns of it from the changed access argument or from
    // AccessMode, which must agree.
    EXPECT_EQ(Open(file, FPath, qr4::amReadWrite), qr4::amReadOnly);
    EXPECT_EQ(file.AccessMode(), qr4::amReadOnly);
}

}  // namespace
