// Temporary streams: the move from memory to a temporary file, the block
// cache of the file form, enciphered blocks that keep their length through
// growing and shrinking, removal of the file, and the block read and write
// errors.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/crypto/streams/StreamTestSupport.h"
#include "tests/qrd/foundation/EncryptionFlag.h"

namespace {

using qrd::EQRDException;
using qrd::TQRDTempFileStream;
using qrd::TQRDTemporaryStream;
using qrd::stream_test::RandomBytes;
using qrd::test_support::EncryptionFlag;
using Bytes = std::vector<uint8_t>;

// Takes the length from Size and rewinds first, so the result does not depend on where the stream
// stood, but the call leaves the position at the end. A check of Position must therefore come
// before it. A short read is reported without stopping the test, and the unread tail stays zero.
std::vector<uint8_t> ReadAll(qrd::TQRDStream& s) {
    std::vector<uint8_t> bytes(static_cast<size_t>(s.Size()));
    s.Seek(0, platform::soBeginning);
    EXPECT_EQ(s.Read(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// Reads through a file handle of its own, so it sees just what has reached the file and not what
// the stream still holds in its block cache. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Temporary files go to a fresh folder of the test's own.
class QRDTempStreamTest : public ::testing::Test {
protected:
    // TMPDIR has to point at the fresh folder before a test builds its first stream, since the
    // tests expect the temporary file in that folder.
    void SetUp() override {
        ASSERT_TRUE(FFolder.Valid());
        // The value is copied into a string because the later setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = ::getenv("TMPDIR")) FOldTmpDir = old;
        ::setenv("TMPDIR", FFolder.Path().c_str(), 1);
    }
    // An unset TMPDIR is told apart from an empty one: with no saved value the variable is
    // removed, not set to an empty string.
    void TearDown() override {
        if (FOldTmpDir)
            ::setenv("TMPDIR", FOldTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // Counts the direct entries of the folder. A result of 0 shows that no file was left behind,
    // under whatever name.
    size_t FilesInFolder() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(FFolder.Path()),
                                                 std::filesystem::directory_iterator()));
    }

    // Members are built in this order and destroyed in reverse, so the holder exists before the
    // folder and outlives it.
    qrd::TQRDMemoryManagerHolder FMemory;
    platform_test::TempFolder FFolder;
    // Holds no value when TMPDIR was unset, which is what TearDown branches on.
    std::optional<std::string> FOldTmpDir;
};

// ---- Temporary stream: memory and disk ----

struct MoveCase {
    const char* Name;
    // Bytes written before the resize; the rows stay below the limit here, so a move can come only
    // from SetSize.
    int64_t Written;
    // Where the stream stands when SetSize is called.
    int64_t Position;
    int64_t NewSize;
    // The form expected after SetSize.
    bool InMemory;
};

// Each row writes, seeks and resizes one stream, then checks its form, size, position, content and
// file. The limit itself still counts as memory: 1048576 stays there and 1048577 moves.
TEST_F(QRDTempStreamTest, OnlyASizeAboveTheLimitMovesToDisk) {
    const MoveCase cases[] = {
        {"600 KB set to 2 MB", 600 * 1024, 1000, 2 * 1048576, false},
        {"set exactly to the limit", 600 * 1024, 1000, 1048576, true},
        {"one byte above the limit", 600 * 1024, 600 * 1024, 1048577, false},
        {"shrinking in memory", 600 * 1024, 1000, 500, true},
        {"empty set to 5 bytes", 0, 0, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto data = RandomBytes(static_cast<size_t>(c.Written), 1);
        // Declared outside the inner block so that the name outlives the stream and removal can be
        // checked after the destructor has run. It stays empty for the rows that remain in memory.
        std::string fileName;
        {
            TQRDTemporaryStream s;
            EXPECT_EQ(s.MemoryLimit(), 1048576);
            EXPECT_EQ(s.BlockSize(), 32768);
            ASSERT_EQ(s.Write(data.data(), c.Written), c.Written);
            s.Seek(c.Position, platform::soBeginning);
            s.SetSize(c.NewSize);
            EXPECT_EQ(s.InMemory(), c.InMemory);
            EXPECT_EQ(s.MemoryStream() != nullptr, c.InMemory);
            EXPECT_EQ(s.FileStream() != nullptr, !c.InMemory);
            EXPECT_EQ(s.Size(), c.NewSize);
            // Shrinking below the position pulls it back to the new end: position 1000 with new
            // size 500 gives 500. Growing leaves it alone, even when the move to disk happens on
            // the way.
            EXPECT_EQ(s.Position(), std::min(c.Position, c.NewSize));
            if (c.InMemory) {
                EXPECT_TRUE(s.FileName().empty());
            } else {
                fileName = platform::WideToUtf8(s.FileName());
                EXPECT_TRUE(std::filesystem::is_regular_file(fileName));
                EXPECT_EQ(std::filesystem::path(fileName).parent_path(), std::filesystem::path(FFolder.Path()));
                // With a start of 0, rfind can match only at the beginning, so the result 0 means
                // the name starts with this prefix.
                EXPECT_EQ(std::filesystem::path(fileName).filename().string().rfind("QRD", 0), 0u);
                struct stat info {};
                ASSERT_EQ(::stat(fileName.c_str(), &info), 0);
                // The mask drops the file type bits, leaving the permissions: read and write for
                // the owner, nothing for others.
                EXPECT_EQ(info.st_mode & 0777, 0600u);
            }
            const auto content = ReadAll(s);
            // The part common to both sizes: 614400 bytes when 600 KB grow to 2 MB, 500 when they
            // shrink to 500.
            const auto kept = static_cast<size_t>(std::min(c.Written, c.NewSize));
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(kept), content.begin()));
            // Grown bytes read as zero in both forms.
            for (size_t i = kept; i < content.size(); ++i) ASSERT_EQ(content[i], 0) << "grown byte " << i;
            if (!c.InMemory) {
                s.SetSize(10);  // never returns to memory
                EXPECT_FALSE(s.InMemory());
            }
        }
        if (!fileName.empty()) {
            EXPECT_FALSE(std::filesystem::exists(fileName));
        }
        EXPECT_EQ(FilesInFolder(), 0u);
    }
}

// Here the move is set off by Write and not by SetSize. The 3 MB go in as 48 chunks of 65536
// bytes; the 16th ends at 1048576 and the 17th, ending at 1114112, moves the stream.
TEST_F(QRDTempStreamTest, WritesPastTheLimitMoveToDiskKeepingEveryByte) {
    const auto data = RandomBytes(3 * 1048576, 2);
    TQRDTemporaryStream s;
    const int64_t chunk = 65536;
    // The value -1 means that no move has been seen yet, so the loop records only the first chunk
    // after which the stream is on disk.
    int64_t movedAfter = -1;
    for (int64_t at = 0; at < static_cast<int64_t>(data.size()); at += chunk) {
        ASSERT_EQ(s.Write(data.data() + at, chunk), chunk);
        if (movedAfter < 0 && !s.InMemory()) movedAfter = at + chunk;
    }
    // The write that ends exactly at the limit stays in memory; the next one moves.
    EXPECT_EQ(movedAfter, 1048576 + chunk);
    EXPECT_FALSE(s.InMemory());
    // Checked before ReadAll, which would itself leave the position at the end and hide a wrong
    // one.
    EXPECT_EQ(s.Position(), 3 * 1048576);
    EXPECT_EQ(ReadAll(s), data);
}

// Bytes cut from the memory form, and the gap before a write past its end,
// read as zero in memory and after the move to disk; the file never holds
// the cut bytes.
TEST_F(QRDTempStreamTest, CutBytesNeverReachTheDisk) {
    for (const bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        EncryptionFlag flag(enciphered);
        // A value other than zero, so a byte that survived the cut stands out against the zeros
        // expected in its place.
        const std::vector<uint8_t> secret(5000, 0x5C);
        TQRDTemporaryStream s;
        ASSERT_EQ(s.Write(secret.data(), 5000), 5000);
        // Cutting to 4990 and growing back to 5000 puts ten places back in range whose old bytes
        // must not reappear.
        s.SetSize(4990);
        s.SetSize(5000);
        // Seeking past the end and writing one byte leaves a gap from 5000 to 5999 and makes the
        // size 6001.
        s.Seek(6000, platform::soBeginning);
        ASSERT_EQ(s.Write(secret.data(), 1), 1);
        ASSERT_TRUE(s.InMemory());
        std::vector<uint8_t> expected(6001, 0);
        std::fill(expected.begin(), expected.begin() + 4990, 0x5C);
        expected[6000] = 0x5C;
        EXPECT_EQ(ReadAll(s), expected);

        // One byte above the limit is the smallest size that forces the move, so the same content
        // is compared in both forms.
        s.SetSize(s.MemoryLimit() + 1);
        ASSERT_FALSE(s.InMemory());
        expected.resize(static_cast<size_t>(s.MemoryLimit() + 1), 0);
        EXPECT_EQ(ReadAll(s), expected);
        // An enciphered file differs from the plain bytes, so only the plain one can be compared
        // with the model directly.
        if (!enciphered) {
            EXPECT_EQ(FileBytes(platform::WideToUtf8(s.FileName())), expected);
        }
    }
}

// ---- Disk form: reads, writes and enciphering ----

class QRDTempFileStreamTest : public QRDTempStreamTest, public ::testing::WithParamInterface<bool> {};

// Bool supplies false and true, so each TEST_P of the suite runs twice, and the lambda turns the
// value into the ending of the test's name.
INSTANTIATE_TEST_SUITE_P(PlainAndEnciphered, QRDTempFileStreamTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Enciphered" : "Plain"; });

// With blocks of 32768 bytes, the 100000 bytes fill three blocks and 1696 bytes of a fourth. The
// end is thus read from a partial block, and the patch at 50000 lies inside the second block.
TEST_P(QRDTempFileStreamTest, ReadAtTheEndAndWriteInTheMiddle) {
    // Set before the stream is built, because the stream is expected to report this value through
    // Enciphering straight after construction.
    EncryptionFlag flag(GetParam());
    const auto data = RandomBytes(100000, 3);
    TQRDTempFileStream s;
    EXPECT_EQ(s.Enciphering(), GetParam());
    ASSERT_EQ(s.Write(data.data(), 100000), 100000);

    s.Seek(-10, platform::soEnd);
    std::vector<uint8_t> buffer(100);
    // Only ten bytes remain, so a request for 100 returns 10, and the next one at the very end
    // returns 0 without raising an error.
    EXPECT_EQ(s.Read(buffer.data(), 100), 10);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, data.end() - 10));
    EXPECT_EQ(s.Read(buffer.data(), 100), 0);

    const std::vector<uint8_t> patch(10, 0xAB);
    s.Seek(50000, platform::soBeginning);
    ASSERT_EQ(s.Write(patch.data(), 10), 10);
    EXPECT_EQ(s.Size(), 100000);
    auto expected = data;
    std::copy(patch.begin(), patch.end(), expected.begin() + 50000);
    EXPECT_EQ(ReadAll(s), expected);
}

TEST_P(QRDTempFileStreamTest, SourceIsCopiedWithItsPosition) {
    EncryptionFlag flag(GetParam());
    const auto data = RandomBytes(70000, 4);
    qrd::TQRDMemoryStream source;
    source.Write(data.data(), 70000);
    source.Seek(12345, platform::soBeginning);
    TQRDTempFileStream s(&source);
    // Both positions are checked first, since ReadAll moves the copy. Building the copy must leave
    // the source where it stood, although all 70000 bytes were taken and not just those after
    // 12345.
    EXPECT_EQ(s.Position(), 12345);
    EXPECT_EQ(source.Position(), 12345);
    EXPECT_EQ(ReadAll(s), data);
}

// A change of the stream, applied to the stream and to a model of its bytes.
struct Step {
    // SetSize steps leave At at 0, and the loop does not look at it for them.
    enum Kind { Write, SetSize } What;
    int64_t At;     // Write: position
    int64_t Count;  // Write: bytes; SetSize: the new size
};

struct ShapeCase {
    const char* Name;
    std::vector<Step> Steps;
};

// Every step is applied to the stream and to a vector, and the two are compared at the end. The
// sizes sit around the 32768-byte block: 33001 leaves 233 bytes in the second block, 65536 ends
// exactly on a boundary, and 100000 after 50 bytes skips whole blocks.
TEST_P(QRDTempFileStreamTest, GrowingAndShrinkingKeepTheBytes) {
    EncryptionFlag flag(GetParam());
    const ShapeCase cases[] = {
        {"100 bytes grown by one", {{Step::Write, 0, 100}, {Step::SetSize, 0, 101}}},
        {"10 bytes at 40000 on 100", {{Step::Write, 0, 100}, {Step::Write, 40000, 10}}},
        {"100000 shrunk to 33001", {{Step::Write, 0, 100000}, {Step::SetSize, 0, 33001}}},
        {"shrunk to a block boundary, grown again", {{Step::Write, 0, 70000}, {Step::SetSize, 0, 65536},
                                                     {Step::SetSize, 0, 70000}}},
        {"tiny blocks", {{Step::Write, 0, 1}, {Step::SetSize, 0, 3}, {Step::Write, 5, 2}, {Step::SetSize, 0, 6}}},
        {"appends within one block", {{Step::Write, 0, 10}, {Step::Write, 10, 10}, {Step::Write, 20, 5}}},
        {"write across a gap of blocks", {{Step::Write, 0, 50}, {Step::Write, 100000, 40000}}},
        {"shrunk partial then written past the end", {{Step::Write, 0, 40000}, {Step::SetSize, 0, 33000},
                                                      {Step::Write, 33100, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TQRDTempFileStream s;
        std::vector<uint8_t> model;
        // Raised before each write so that the writes use different seeds, which makes bytes
        // landing in the wrong place visible.
        uint32_t seed = 10;
        for (const auto& step : c.Steps) {
            if (step.What == Step::Write) {
                const auto bytes = RandomBytes(static_cast<size_t>(step.Count), ++seed);
                s.Seek(step.At, platform::soBeginning);
                ASSERT_EQ(s.Write(bytes.data(), step.Count), step.Count);
                // A write inside the model must not shorten it, hence the test. Past the end,
                // resize fills the gap with zeros: ten bytes at 40000 on 100 give a size of 40010.
                if (model.size() < static_cast<size_t>(step.At + step.Count))
                    model.resize(static_cast<size_t>(step.At + step.Count), 0);
                std::copy(bytes.begin(), bytes.end(), model.begin() + step.At);
            } else {
                s.SetSize(step.Count);
                model.resize(static_cast<size_t>(step.Count), 0);
            }
            EXPECT_EQ(s.Size(), static_cast<int64_t>(model.size()));
        }
        EXPECT_EQ(ReadAll(s), model);
        // The file holds exactly the stream's bytes, enciphered or not.
        std::vector<uint8_t> one(1);
        s.Seek(0, platform::soBeginning);
        s.Read(one.data(), 1);  // writes any pending block
        const auto onDisk = FileBytes(s.FileName());
        EXPECT_EQ(onDisk.size(), model.size());
        // The length must match in both forms, while the content on disk equals the model only
        // without enciphering.
        if (!GetParam()) {
            EXPECT_EQ(onDisk, model);
        }
    }
}

// Collects every 16-byte window of the file and looks up every window of the plain data in it. The
// plain pass is the control: it must find them all, which shows that the search works, before zero
// hits mean anything for the enciphered pass.
TEST_F(QRDTempStreamTest, EncipheredFileHoldsNoRunOfThePlainBytes) {
    const auto data = RandomBytes(100000, 5);
    for (const bool enciphering : {false, true}) {
        SCOPED_TRACE(enciphering ? "enciphered" : "plain");
        EncryptionFlag flag(enciphering);
        TQRDTempFileStream s;
        ASSERT_EQ(s.Write(data.data(), 100000), 100000);
        EXPECT_EQ(ReadAll(s), data);
        const auto onDisk = FileBytes(s.FileName());
        ASSERT_EQ(onDisk.size(), data.size());
        std::unordered_set<std::string> runs;
        // The bound keeps the last window inside the buffer: 100000 bytes give 99985 windows, the
        // data.size() - 15 expected below.
        for (size_t i = 0; i + 16 <= onDisk.size(); ++i)
            runs.emplace(reinterpret_cast<const char*>(onDisk.data() + i), 16);
        size_t found = 0;
        for (size_t i = 0; i + 16 <= data.size(); i += 1)
            found += runs.count(std::string(reinterpret_cast<const char*>(data.data() + i), 16));
        if (enciphering)
            EXPECT_EQ(found, 0u);
        else
            EXPECT_EQ(found, data.size() - 15);
    }
}

TEST_F(QRDTempStreamTest, EachStreamHasItsOwnKey) {
    EncryptionFlag flag(true);
    // Both streams get identical bytes, so a difference between the files can come only from the
    // enciphering.
    const std::vector<uint8_t> data(1000, 0x5A);
    TQRDTempFileStream a;
    TQRDTempFileStream b;
    a.Write(data.data(), 1000);
    b.Write(data.data(), 1000);
    // Reading back comes before the files are compared. Had nothing reached the disk, both files
    // would be empty and equal, and the last check would fail.
    EXPECT_EQ(ReadAll(a), data);
    EXPECT_EQ(ReadAll(b), data);
    EXPECT_NE(FileBytes(a.FileName()), FileBytes(b.FileName()));
}

TEST_F(QRDTempStreamTest, FileIsRemovedWhenTheStreamIsFreed) {
    std::string name;
    {
        TQRDTempFileStream s;
        // Copied while the stream lives, for use after its destructor.
        name = s.FileName();
        EXPECT_TRUE(std::filesystem::is_regular_file(name));
        const std::vector<uint8_t> bytes(10, 1);
        s.Write(bytes.data(), 10);  // still in the cache: dropped, not written
    }
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(FilesInFolder(), 0u);
}

// ---- Errors ----

std::string Message(const EQRDException& e) { return platform::WideToUtf8(e.Message()); }

// The file is cut short behind the stream's back. A read that needs the lost part must raise,
// while a write that needs it must return 0.
TEST_P(QRDTempFileStreamTest, ShortBlockReadRaises11697) {
    EncryptionFlag flag(GetParam());
    const auto data = RandomBytes(100000, 6);
    TQRDTempFileStream s;
    s.Write(data.data(), 100000);
    std::vector<uint8_t> buffer(10);
    // Offset 99990 lies in block 3, as 3 * 32768 is 98304. With that block cached, the later read
    // at 0 has to go to the file.
    s.Seek(99990, platform::soBeginning);
    ASSERT_EQ(s.Read(buffer.data(), 10), 10);  // block 3 written and cached
    ASSERT_EQ(::truncate(s.FileName().c_str(), 1000), 0);

    s.Seek(0, platform::soBeginning);
    try {
        s.Read(buffer.data(), 10);
        ADD_FAILURE() << "no error";
    } catch (const EQRDException& e) {
        EXPECT_EQ(e.NativeError, 11697);
        // The stream size in the message is the stream's own 100000, not the shortened file; only
        // 1000 of the 32768 bytes of block 0 could be read.
        EXPECT_EQ(Message(e),
                  "Cannot read from stream. Position = 0, Stream size = 100000, Block size = 32768, "
                  "Bytes Read = 1000 - Native error: 11697");
    }
    // A write that needs the missing block stops and returns 0.
    s.Seek(40000, platform::soBeginning);
    // Offset 40000 is in block 1, and ten bytes cover only part of it, so the rest has to be read
    // from the file first, which now ends at 1000.
    EXPECT_EQ(s.Write(buffer.data(), 10), 0);
}

// Runs in a child process: a file size limit makes the third block's write fail.
[[noreturn]] void WriteBeyondFileSizeLimit(const std::vector<uint8_t>& data) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Room for exactly two blocks of 32768 bytes. With SIGXFSZ ignored, writing beyond it fails
    // with an error instead of killing the process.
    struct rlimit limit {65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TQRDTempFileStream s;
    try {
        s.Write(data.data(), static_cast<int64_t>(data.size()));
    } catch (const EQRDException& e) {
        std::fprintf(stderr, "%s\n", Message(e).c_str());
        // Flushed by hand because _exit skips the usual stdio clean-up, and the parent matches
        // this text. The exit code is 0 for the expected error, 2 for another engine error and 1
        // when nothing was raised.
        std::fflush(stderr);
        ::_exit(e.NativeError == 11698 ? 0 : 2);
    }
    ::_exit(1);
}

TEST_F(QRDTempStreamTest, ShortBlockWriteRaises11698) {
    // In this style the child runs the test binary anew up to the EXPECT_EXIT statement instead of
    // only forking. The file size limit stays confined to that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto data = RandomBytes(100000, 7);
    // The message is matched as a regular expression, so its full stops are escaped.
    EXPECT_EXIT(WriteBeyondFileSizeLimit(data), ::testing::ExitedWithCode(0),
                "Cannot write to stream\\. Position = 0, Stream size = 0, Block size = 32768, Bytes Write = 0 - "
                "Native error: 11698");
}

// ---- Temporary stream on disk: reads at the end, writes in the middle ----

TEST_F(QRDTempStreamTest, OnDiskReadsAtTheEndAndWritesInTheMiddle) {
    for (const bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        EncryptionFlag flag(enciphered);
        qrd::TQRDTemporaryStream s;
        // Going above the limit and back down gives a small stream that is still on disk, since
        // shrinking does not return it to memory.
        s.SetSize(s.MemoryLimit() + 1);
        ASSERT_FALSE(s.InMemory());
        s.SetSize(100000);
        EXPECT_FALSE(s.InMemory());
        const Bytes data = RandomBytes(100000, 31);
        s.Seek(0, platform::soBeginning);
        ASSERT_EQ(s.Write(data.data(), 100000), 100000);

        // Reads that run over the end, start at the end, lie within the first block and cross a
        // block boundary: 20 bytes at 32760 take 8 from block 0 and 12 from block 1.
        const struct {
            int64_t At;
            int64_t Count;
            int64_t Got;
        } reads[] = {{100000 - 10, 100, 10}, {100000, 100, 0}, {0, 100, 100}, {32760, 20, 20}};
        for (const auto& r : reads) {
            SCOPED_TRACE(r.At);
            Bytes buffer(static_cast<size_t>(r.Count));
            s.Seek(r.At, platform::soBeginning);
            ASSERT_EQ(s.Read(buffer.data(), r.Count), r.Got);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + r.Got, data.begin() + r.At));
        }

        const Bytes patch(10, 0x5E);
        s.Seek(50000, platform::soBeginning);
        ASSERT_EQ(s.Write(patch.data(), 10), 10);
        EXPECT_EQ(s.Size(), 100000);
        // The write advances the position by its ten bytes, and the size stays as it was because
        // the patch ends before the end.
        EXPECT_EQ(s.Position(), 50010);
        Bytes back(100000);
        s.Seek(0, platform::soBeginning);
        ASSERT_EQ(s.Read(back.data(), 100000), 100000);
        Bytes expected = data;
        std::copy(patch.begin(), patch.end(), expected.begin() + 50000);
        EXPECT_EQ(back, expected);
    }
}

}  // namespace
