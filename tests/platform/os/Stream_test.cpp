/*
 * Runs one table of reads, writes, seeks and size changes against both a memory stream and a file
 * stream, so that the two keep the same contract. Byte patterns make misplaced data visible, and
 * small helpers turn raised errors into a message or an errno value that a test can compare.
 * Around this shared part stand tests for what each kind adds: capacity growth and whole-stream
 * loading in memory, open modes, sharing and names for files. A deliberately short-writing stream
 * shows what the base class does by itself.
 */
#include "platform/os/Stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using platform::EStreamError;
using platform::TFileStream;
using platform::TMemoryStream;
using platform::TStream;

// Each byte is 7 more than the one before, modulo 256: seed 1 gives 1, 8, 15. As 7 is odd, the
// sequence repeats only after 256 bytes, so data shifted by a smaller distance does not compare
// equal.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

// The message an action raised as EStreamError, empty when it raised nothing.
std::u16string StreamErrorOf(const std::function<void()>& action) {
    // Other exception types are not caught here, so an unexpected one fails the test instead of
    // looking like no error.
    try {
        action();
    } catch (const EStreamError& e) {
        return e.Message();
    }
    return u"";
}

// ---- memory stream growth ----

struct GrowCase {
    int64_t Current;
    int64_t Wanted;
    int64_t Capacity;
};

TEST(MemoryStream, CapacityGrowsByAQuarterInWholeBlocks) {
    // The expected capacity is the larger of the wanted size and five quarters of the current one,
    // rounded up to whole blocks of 8192. From 100000 that is 125000, which takes 16 blocks. In
    // the last row the wanted size decides and takes 123 blocks.
    const GrowCase cases[] = {
        {0, 0, 0},
        {0, 1, 8192},
        {0, 8192, 8192},
        {8192, 8193, 16384},        // 10240 rounded up
        {16384, 16385, 24576},      // 20480 rounded up
        {100000, 100001, 131072},   // 125000 rounded up
        {0, 1000000, 1007616},      // the wanted size rounded up
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TMemoryStream::GrowCapacity(c.Current, c.Wanted), c.Capacity) << c.Current << " " << c.Wanted;
    }
}

TEST(MemoryStream, ByteByByteWritesGrowInSteps) {
    TMemoryStream stream;
    EXPECT_EQ(stream.Memory(), nullptr);
    int growths = 0;
    int64_t capacity = 0;
    for (int i = 0; i < 50000; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        ASSERT_EQ(stream.Write(&b, 1), 1);
        // The count starts from capacity 0, so the first allocation is a growth too.
        if (stream.Capacity() != capacity) {
            ++growths;
            capacity = stream.Capacity();
        }
    }
    EXPECT_EQ(stream.Size(), 50000);
    EXPECT_EQ(stream.Capacity() % 8192, 0);
    EXPECT_GE(stream.Capacity(), 50000);
    // The expected steps are 8192, 16384, 24576, 32768, 40960 and 57344, which makes six. Adding a
    // single block each time would need seven to hold 50000 bytes.
    EXPECT_LE(growths, 6);  // geometric growth, not one per block
    for (int i = 0; i < 50000; i += 4999) EXPECT_EQ(stream.Memory()[i], static_cast<uint8_t>(i));
}

TEST(MemoryStream, SizeChangesKeepDataAndZeroNewBytes) {
    TMemoryStream stream;
    const auto data = Pattern(100);
    stream.WriteBuffer(data.data(), 100);
    stream.SetSize(40);
    EXPECT_EQ(stream.Position(), 40);  // the position follows the new end
    stream.SetSize(60);
    EXPECT_EQ(std::memcmp(stream.Memory(), data.data(), 40), 0);
    // These bytes held pattern data before the size was cut to 40. Growing again must clear them
    // rather than bring the old content back.
    for (int i = 40; i < 60; ++i) EXPECT_EQ(stream.Memory()[i], 0) << i;
    // A write beyond the end leaves zeros in the gap.
    stream.Seek(70, platform::soBeginning);
    const uint8_t b = 0xAB;
    stream.WriteBuffer(&b, 1);
    EXPECT_EQ(stream.Size(), 71);
    for (int i = 60; i < 70; ++i) EXPECT_EQ(stream.Memory()[i], 0) << i;
    EXPECT_EQ(stream.Memory()[70], 0xAB);

    stream.SetCapacity(10);  // never below the size
    EXPECT_EQ(stream.Capacity(), 71);
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Capacity(), 0);
    EXPECT_EQ(stream.Memory(), nullptr);
}

TEST(MemoryStream, LoadAndSaveWholeStreams) {
    TMemoryStream source;
    const auto data = Pattern(3000);
    source.WriteBuffer(data.data(), 3000);
    source.SetPosition(1234);

    TMemoryStream copy;
    copy.LoadFromStream(source);  // from the source's start, whatever its position
    EXPECT_EQ(copy.Size(), 3000);
    EXPECT_EQ(copy.Position(), 0);
    EXPECT_EQ(std::memcmp(copy.Memory(), data.data(), 3000), 0);

    TMemoryStream target;
    const uint8_t head[3] = {9, 9, 9};
    target.WriteBuffer(head, 3);
    copy.SaveToStream(target);  // at the target's position
    EXPECT_EQ(target.Size(), 3003);
    EXPECT_EQ(std::memcmp(target.Memory() + 3, data.data(), 3000), 0);

    TMemoryStream empty;
    // An empty source must still replace the 3000 bytes that the copy held.
    copy.LoadFromStream(empty);
    EXPECT_EQ(copy.Size(), 0);
}

// ---- the operations on every stream ----

enum Op { opWrite, opRead, opSeekBegin, opSeekCurrent, opSeekEnd, opSetSize };

struct Step {
    Op Operation;
    int64_t Argument;
    int64_t Result;    // bytes read or written, or the new position; -1: none
    // Position and Size are what the stream must report once the step is done, including steps
    // that move nothing.
    int64_t Position;
    int64_t Size;
};

// Writes take their bytes from a running pattern; reads compare with what the
// table wrote before (kept in a model).
const Step kSteps[] = {
    {opRead, 10, 0, 0, 0},           // empty stream
    {opWrite, 100, 100, 100, 100},
    {opRead, 10, 0, 100, 100},       // at the end
    {opSeekBegin, 10, 10, 10, 100},
    {opRead, 20, 20, 30, 100},
    {opSeekCurrent, -5, 25, 25, 100},
    {opWrite, 10, 10, 35, 100},      // overwrite inside
    {opSeekEnd, -10, 90, 90, 100},
    {opRead, 100, 10, 100, 100},     // short read at the tail
    {opSeekEnd, 20, 120, 120, 100},  // beyond the end is allowed
    {opRead, 5, 0, 120, 100},
    {opWrite, 4, 4, 124, 124},       // the gap reads as zeros
    {opSeekBegin, 0, 0, 0, 124},
    {opRead, 124, 124, 124, 124},
    {opSetSize, 50, -1, 50, 50},     // the position follows a smaller size
    {opSetSize, 80, -1, 50, 80},     // and stays when it grows
    {opSeekBegin, 0, 0, 0, 80},
    {opRead, 80, 80, 80, 80},
    {opWrite, 0, 0, 80, 80},
    {opRead, -1, 0, 80, 80},
};

// The parameter picks the stream: false for memory, true for a file. The folder belongs to the
// fixture, so it outlives the stream that a test body holds.
class StreamOperations : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<TStream> MakeStream() {
        if (!GetParam()) return std::make_unique<TMemoryStream>();
        return std::make_unique<TFileStream>(FFolder / "ops.bin", platform::fmCreate);
    }
    platform_test::TempFolder FFolder;
};

TEST_P(StreamOperations, FollowTheTable) {
    ASSERT_TRUE(FFolder.Valid());
    auto stream = MakeStream();
    // The model holds the bytes the stream should contain, and position follows along with it.
    // Each step is applied to both, so a read can be compared byte by byte.
    std::vector<uint8_t> model;
    int64_t position = 0;
    uint8_t seed = 1;
    int row = 0;
    for (const auto& s : kSteps) {
        SCOPED_TRACE("row " + std::to_string(row++));
        // SetSize returns nothing, so its rows keep this -1, which is also what the table expects
        // for them.
        int64_t result = -1;
        switch (s.Operation) {
            case opWrite: {
                const auto bytes = Pattern(static_cast<size_t>(s.Argument), seed++);
                result = stream->Write(bytes.data(), s.Argument);
                // Writing 4 bytes at position 120 takes the model from 100 to 124 bytes and fills
                // 100 to 119 with zeros. The later read of all 124 bytes then proves that the
                // stream filled its gap the same way.
                if (position + s.Argument > static_cast<int64_t>(model.size())) model.resize(position + s.Argument, 0);
                std::copy(bytes.begin(), bytes.end(), model.begin() + position);
                position += s.Argument;
                break;
            }
            case opRead: {
                // A count of -1 would turn into a huge size when cast, so the buffer gets one byte
                // in that case.
                std::vector<uint8_t> bytes(s.Argument > 0 ? static_cast<size_t>(s.Argument) : 1, 0xEE);
                result = stream->Read(bytes.data(), s.Argument);
                // Only the bytes reported as read are compared; the count itself is checked
                // against the table after the switch.
                for (int64_t i = 0; i < result; ++i) EXPECT_EQ(bytes[i], model[position + i]) << "byte " << i;
                position += result > 0 ? result : 0;
                break;
            }
            // The model takes its position from the stream's own answer. A wrong answer is still
            // caught, because the result is compared with the table below.
            case opSeekBegin: result = position = stream->Seek(s.Argument, platform::soBeginning); break;
            case opSeekCurrent: result = position = stream->Seek(s.Argument, platform::soCurrent); break;
            case opSeekEnd: result = position = stream->Seek(s.Argument, platform::soEnd); break;
            case opSetSize:
                stream->SetSize(s.Argument);
                // Cutting to 50 forgets the tail, and growing to 80 adds zeros, so the final read
                // expects bytes 50 to 79 to be zero.
                model.resize(static_cast<size_t>(s.Argument), 0);
                if (position > s.Argument) position = s.Argument;
                break;
        }
        EXPECT_EQ(result, s.Result);
        EXPECT_EQ(stream->Position(), s.Position);
        EXPECT_EQ(stream->Size(), s.Size);
    }
}

TEST_P(StreamOperations, NegativePositionsAndSizesAreRefused) {
    auto stream = MakeStream();
    const uint8_t bytes[4] = {1, 2, 3, 4};
    stream->WriteBuffer(bytes, 4);
    EXPECT_EQ(StreamErrorOf([&] { stream->Seek(-1, platform::soBeginning); }), u"Invalid stream position");
    // With 4 bytes in the stream this would land at 4 - 5 = -1.
    EXPECT_EQ(StreamErrorOf([&] { stream->Seek(-5, platform::soEnd); }), u"Invalid stream position");
    EXPECT_EQ(stream->Position(), 4);  // unchanged
    // Landing exactly on 0 is the lowest position allowed.
    EXPECT_EQ(stream->Seek(-4, platform::soCurrent), 0);
    EXPECT_EQ(StreamErrorOf([&] { stream->SetSize(-1); }), u"Invalid stream size");
    EXPECT_EQ(stream->Size(), 4);
}

TEST_P(StreamOperations, ShortReadRaisesStreamReadError) {
    auto stream = MakeStream();
    const auto data = Pattern(10);
    stream->WriteBuffer(data.data(), 10);
    stream->SetPosition(0);
    uint8_t buffer[20];
    EXPECT_EQ(StreamErrorOf([&] { stream->ReadBuffer(buffer, 20); }), u"Stream read error");
    // The failed read may have moved the position, so it is set back before the next one.
    stream->SetPosition(0);
    EXPECT_EQ(StreamErrorOf([&] { stream->ReadBuffer(buffer, 10); }), u"");
    EXPECT_EQ(StreamErrorOf([&] { stream->ReadBuffer(buffer, 0); }), u"");  // nothing wanted
    // Read answers a negative count with 0 and no error, as the table shows; ReadBuffer must
    // raise.
    EXPECT_EQ(StreamErrorOf([&] { stream->ReadBuffer(buffer, -1); }), u"Stream read error");
}

TEST_P(StreamOperations, CopyFromTakesCountOrTheWholeSource) {
    auto target = MakeStream();
    TMemoryStream source;
    const auto data = Pattern(200000);  // more than one copy chunk
    source.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));

    source.SetPosition(500);
    EXPECT_EQ(target->CopyFrom(source, 0), 200000);  // 0: all of it, from the start
    EXPECT_EQ(source.Position(), 200000);
    source.SetPosition(100);
    EXPECT_EQ(target->CopyFrom(source, 150000), 150000);  // from the position
    // The second copy is appended, since the target's position stood at its end: 200000 + 150000.
    EXPECT_EQ(target->Size(), 350000);

    std::vector<uint8_t> back(350000);
    target->SetPosition(0);
    target->ReadBuffer(back.data(), 350000);
    EXPECT_EQ(std::memcmp(back.data(), data.data(), 200000), 0);
    EXPECT_EQ(std::memcmp(back.data() + 200000, data.data() + 100, 150000), 0);

    // Only 10 bytes remain from here, so a copy of 20 cannot be completed.
    source.SetPosition(199990);
    EXPECT_EQ(StreamErrorOf([&] { target->CopyFrom(source, 20); }), u"Stream read error");
    EXPECT_EQ(StreamErrorOf([&] { target->CopyFrom(source, -1); }), u"Stream read error");
}

// The name function makes the two runs end in Memory and File instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(MemoryAndFile, StreamOperations, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("File") : std::string("Memory");
                         });

// A stream that accepts at most a few bytes per write and knows its size only
// by seeking: shows the base's GetSize and the write check.
class ShortStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t Count) override {
        // Three bytes are the most one call takes, so a write of 8 comes back short. FPosition
        // does not move with writes; only Seek changes it.
        const int64_t n = Count < 3 ? Count : 3;
        FSize += n;
        return n;
    }
    int64_t Seek(int64_t Offset, platform::TSeekOrigin Origin) override {
        ++FSeeks;
        FPosition = Origin == platform::soEnd ? FSize + Offset : Origin == platform::soCurrent ? FPosition + Offset : Offset;
        return FPosition;
    }
    void SetSize(int64_t NewSize) override { FSize = NewSize; }
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int FSeeks = 0;
};

TEST(Stream, ShortWriteRaisesStreamWriteErrorAndBaseSizeSeeks) {
    ShortStream stream;
    const uint8_t bytes[8] = {};
    EXPECT_EQ(StreamErrorOf([&] { stream.WriteBuffer(bytes, 3); }), u"");
    EXPECT_EQ(StreamErrorOf([&] { stream.WriteBuffer(bytes, 8); }), u"Stream write error");
    // Setting the field directly keeps FSeeks at zero, so the count below belongs to Size alone.
    stream.FPosition = 2;
    // The first call added 3 bytes and the failing one 3 of its 8. A total of 6 shows that
    // WriteBuffer does not go on to write the rest.
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_EQ(stream.FPosition, 2);  // put back
    // One seek learns the position, one goes to the end and one returns.
    EXPECT_EQ(stream.FSeeks, 3);
}

// ---- file stream ----

class FileStreamTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a usable folder.
    void SetUp() override { ASSERT_TRUE(FFolder.Valid()); }
    platform_test::TempFolder FFolder;
};

// Gives the errno value carried by an EOSError, or 0 when the action raised nothing.
int ErrnoOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EOSError& e) {
        return e.ErrorCode();
    }
    return 0;
}

TEST_F(FileStreamTest, RoundTripThroughAFile) {
    const std::string path = FFolder / "round.bin";
    const auto data = Pattern(70000);
    {
        TFileStream out(path, platform::fmCreate);
        out.WriteBuffer(data.data(), 70000);
        EXPECT_EQ(out.FileName(), path);
        EXPECT_EQ(out.Mode(), platform::fmCreate);
        EXPECT_GE(out.Handle(), 0);
        // The destructor still runs at the end of the block, so it has to cope with a stream that
        // is already closed.
        out.Close();
    }
    TFileStream in(path, platform::fmOpenRead | platform::fmShareDenyWrite);
    EXPECT_EQ(in.Size(), 70000);
    std::vector<uint8_t> back(70000);
    in.ReadBuffer(back.data(), 70000);
    EXPECT_EQ(back, data);
    // Writing to a read-only file counts as nothing written.
    EXPECT_EQ(in.Write(data.data(), 10), 0);
    EXPECT_EQ(StreamErrorOf([&] { in.WriteBuffer(data.data(), 10); }), u"Stream write error");
}

TEST_F(FileStreamTest, CreateTruncatesAndReadWriteKeepsContent) {
    const std::string path = FFolder / "trunc.bin";
    const auto data = Pattern(100);
    {
        TFileStream out(path, platform::fmCreate);
        out.WriteBuffer(data.data(), 100);
    }
    {
        TFileStream rw(path, platform::fmOpenReadWrite | platform::fmShareExclusive);
        EXPECT_EQ(rw.Size(), 100);
        rw.Seek(0, platform::soEnd);
        rw.WriteBuffer(data.data(), 10);
        EXPECT_EQ(rw.Size(), 110);
        // The position was 110 after the append and must come back to the new end.
        rw.SetSize(20);
        EXPECT_EQ(rw.Position(), 20);
    }
    TFileStream again(path, platform::fmCreate);
    EXPECT_EQ(again.Size(), 0);
}

TEST_F(FileStreamTest, OpenFailuresRaiseOSErrors) {
    const std::string missing = FFolder / "missing.bin";
    EXPECT_EQ(ErrnoOf([&] { TFileStream s(missing, platform::fmOpenRead); }), ENOENT);
    // The file has to exist, so that the errors below come from the mode values and not from a
    // missing name.
    const std::string path = FFolder / "modes.bin";
    { TFileStream s(path, platform::fmCreate); }
    EXPECT_EQ(ErrnoOf([&] { TFileStream s(path, 0x0003); }), EINVAL);  // no such access
    EXPECT_EQ(ErrnoOf([&] { TFileStream s(path, 0x0050); }), EINVAL);  // no such share mode
    EXPECT_EQ(ErrnoOf([&] { TFileStream s(path, 0x0104); }), EINVAL);
}

TEST_F(FileStreamTest, ShareModesDecideWhetherASecondOpenSucceeds) {
    struct Case {
        uint16_t First;
        uint16_t Second;
        bool Opens;
    };
    // The second open fails when the first one's share mode denies the access it asks for. Two
    // readers that both deny writing get along, but a writer is refused there even if it denies
    // nothing itself. Compat refuses a second open just as exclusive does.
    const Case cases[] = {
        {platform::fmOpenRead | platform::fmShareExclusive, platform::fmOpenRead | platform::fmShareDenyNone, false},
        {platform::fmOpenRead | platform::fmShareCompat, platform::fmOpenRead | platform::fmShareDenyNone, false},
        {platform::fmOpenRead | platform::fmShareDenyWrite, platform::fmOpenRead | platform::fmShareDenyWrite, true},
        {platform::fmOpenRead | platform::fmShareDenyWrite, platform::fmOpenReadWrite | platform::fmShareDenyNone, false},
        {platform::fmOpenReadWrite | platform::fmShareDenyNone, platform::fmOpenReadWrite | platform::fmShareDenyNone, true},
        {platform::fmOpenWrite | platform::fmShareDenyRead, platform::fmOpenRead | platform::fmShareDenyNone, false},
    };
    const std::string path = FFolder / "share.bin";
    { TFileStream s(path, platform::fmCreate); }
    for (const auto& c : cases) {
        // Both streams end with their scope, so no share mode carries over into the next case.
        TFileStream first(path, c.First);
        bool opened = false;
        try {
            TFileStream second(path, c.Second);
            // Reached only when the constructor did not throw. A failure other than a share
            // violation is not caught, so it cannot pass for a refusal.
            opened = true;
        } catch (const platform::EShareViolation&) {
        }
        EXPECT_EQ(opened, c.Opens) << std::hex << c.First << " then " << c.Second;
    }
}

TEST_F(FileStreamTest, WideNamesAndMemoryStreamFiles) {
    // The two escaped bytes are one accented letter in UTF-8, so the name has different lengths in
    // UTF-8 and UTF-16.
    const std::string path = FFolder / "caf\xC3\xA9.bin";
    TMemoryStream memory;
    const auto data = Pattern(5000);
    memory.WriteBuffer(data.data(), 5000);
    // The position is at the end after the write, so the 5000 bytes found below show that saving
    // takes the whole stream.
    memory.SaveToFile(path);

    {
        TFileStream wide(platform::Utf8ToWide(path), platform::fmOpenRead);
        EXPECT_EQ(wide.Size(), 5000);
        // Opened by its wide name, the stream reports the UTF-8 path.
        EXPECT_EQ(wide.FileName(), path);
    }

    TMemoryStream loaded;
    loaded.LoadFromFile(path);
    // A shorter result must stop the test here, as the comparison would read past the loaded
    // bytes.
    ASSERT_EQ(loaded.Size(), 5000);
    EXPECT_EQ(std::memcmp(loaded.Memory(), data.data(), 5000), 0);
}

}  // namespace
