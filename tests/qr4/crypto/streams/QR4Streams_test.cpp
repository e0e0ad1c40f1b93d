// The older engine's streams: memory growth, copies with progress, file streams with
// share modes, and the temporary streams with their spill and encryption rules.

#include "qr4/crypto/streams/QR4Streams.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/crypto/streams/QR4TempFolder.h"
#include "tests/qr4/crypto/streams/StreamsTestSupport.h"

namespace qr4 {
namespace {

using test_support::Data;
using test_support::Raised;

// The generator is seeded with a fixed value, so equal arguments give equal bytes on each run. A
// shorter pattern is the beginning of a longer one with the same seed, and tests that need
// different bytes pass another seed.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 5) {
    std::vector<uint8_t> out(size);
    std::mt19937 gen(seed);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// Leaves the position at the end of the stream. For a temporary file stream, reading from 0 also
// moves the cached last block out to the file, which the checks of the raw file rely on.
std::vector<uint8_t> ReadAll(platform::TStream& stream) {
    std::vector<uint8_t> out(static_cast<size_t>(stream.Size()));
    stream.SetPosition(0);
    if (!out.empty()) {
        EXPECT_EQ(stream.Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
    }
    return out;
}

// Reads through a handle of its own, so it sees what has reached the file and not what a stream
// still caches. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets EncryptionInUse for one test and puts the old value back.
class ScopedEncryption {
public:
    // The exchange stores true and hands back the old value in one step. Tests declare this object
    // before their stream, so the stream is destroyed while the flag is still set.
    ScopedEncryption() : FOld(EncryptionInUse.exchange(true)) {}
    ~ScopedEncryption() { EncryptionInUse = FOld; }

private:
    bool FOld;
};

// A destination that accepts at most Limit bytes per write.
class ShortStream : public platform::TMemoryStream {
public:
    explicit ShortStream(int64_t limit) : FLimit(limit) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        // With a limit of 400, a write of 3 bytes goes through whole and a write of 1000 stores
        // 400 and returns 400.
        return platform::TMemoryStream::Write(Buffer, std::min(Count, FLimit));
    }

private:
    int64_t FLimit;
};

// ---- Memory stream ----

TEST(QR4MemoryStream, GrowthSteps) {
    // The rows run on one stream and build on each other, so their order matters. 1030 does not
    // fit 1024, so the capacity grows by 1024 to 2048. 1500 and 2000 then fit without a new block
    // and count as fast steps 1 and 2. Going back to 1500 keeps both capacity and count, while 100
    // cuts the capacity to 100 and resets the count.
    const struct {
        int64_t Size;
        int64_t Capacity;
        int32_t FastReallocCount;
    } steps[] = {
        {10, 1024, 0}, {1030, 2048, 0}, {1500, 2048, 1}, {2000, 2048, 2}, {1500, 2048, 2}, {100, 100, 0},
        {101, 1124, 0},  // step 1024 from a capacity of 100
        {0, 0, 0},
    };
    TQR4MemoryStream stream;
    const std::vector<uint8_t> ten(10, 7);
    ASSERT_EQ(stream.Write(ten.data(), 10), 10);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.Size);
        stream.SetSize(s.Size);
        EXPECT_EQ(stream.StreamSize(), s.Size);
        EXPECT_EQ(stream.BufferSize(), s.Capacity);
        EXPECT_EQ(stream.FastReallocCount(), s.FastReallocCount);
        EXPECT_EQ(stream.BufferSize() % 4, 0);
    }
    // The last row set the size to 0, which must release the block and not keep an empty one.
    EXPECT_EQ(stream.Buffer(), nullptr);
}

TEST(QR4MemoryStream, ReallocDeltaSetter) {
    TQR4MemoryStream stream;
    stream.SetSize(2000);  // capacity 2000, step 1024
    // A negative step is stored as 0 and a small one as given; at this capacity 5000 comes back as
    // 1024.
    const struct {
        int64_t Value, Stored;
    } cases[] = {{-5, 0}, {0, 0}, {100, 100}, {5000, 1024}};
    for (const auto& c : cases) {
        stream.SetReallocDelta(c.Value);
        EXPECT_EQ(stream.ReallocDelta(), c.Stored) << c.Value;
    }
}

TEST(QR4MemoryStream, ReadsStayInsideTheValue) {
    TQR4MemoryStream stream;
    const std::vector<uint8_t> data = Pattern(2000);
    stream.Write(data.data(), 2000);
    stream.SetSize(1500);  // capacity stays 2048 with stale bytes behind the end
    uint8_t buf[16] = {};
    // Bytes 1500 to 1999 of the old pattern still lie in the buffer, so a read bounded by the
    // capacity would return them.
    stream.SetPosition(1500);
    EXPECT_EQ(stream.Read(buf, 16), 0);
    // A negative position is stored as given and not refused. Reads and writes there count 0
    // bytes, and the size stays as it was.
    stream.SetPosition(-5);
    EXPECT_EQ(stream.Position(), -5);
    EXPECT_EQ(stream.Read(buf, 16), 0);
    EXPECT_EQ(stream.Write(buf, 16), 0);
    EXPECT_EQ(stream.Size(), 1500);
    stream.SetSize(1600);  // regrown: the stale bytes must read as zero
    stream.SetPosition(1500);
    // Filled with 0xEE so that bytes the read leaves untouched cannot pass for zeros.
    std::vector<uint8_t> tail(100, 0xEE);
    EXPECT_EQ(stream.Read(tail.data(), 100), 100);
    EXPECT_EQ(tail, std::vector<uint8_t>(100, 0));
    stream.SetPosition(1700);  // a write beyond the end fills the gap with zeros
    // The write at 1700 with size 1600 leaves bytes 1600 to 1699 unwritten. They held pattern
    // bytes before the shrink, so they must be cleared here as well.
    stream.Write(buf, 1);
    stream.SetPosition(1600);
    EXPECT_EQ(stream.Read(tail.data(), 100), 100);
    EXPECT_EQ(tail, std::vector<uint8_t>(100, 0));
}

TEST(QR4MemoryStream, TakesOverAnEngineBlock) {
    // The memory manager is used directly below, so it has to be started first.
    QR4MemoryStartUp();
    void* block = MemoryManager->GetMem(300);
    std::memset(block, 0x5A, 300);
    // A size of -1 makes the stream take the size from the block itself, here 300. The block is
    // handed over, so the test does not free it.
    TQR4MemoryStream stream(block, -1);
    EXPECT_EQ(stream.Size(), 300);
    EXPECT_EQ(stream.BufferSize(), 300);
    EXPECT_EQ(ReadAll(stream), std::vector<uint8_t>(300, 0x5A));
}

// The stream's own lock is made at its first use; until then a stream carries none.
// Once made it excludes a writer from another thread while a reader holds it.
TEST(QR4StreamLock, MadeAtFirstUseAndExcludesWriters) {
    TQR4MemoryStream stream;
    stream.WriteBuffer("abc", 3);
    EXPECT_FALSE(stream.HasThreadSync());
    TQR4TemporaryStream temporary;
    EXPECT_FALSE(temporary.HasThreadSync());

    stream.Lock(false);
    EXPECT_TRUE(stream.HasThreadSync());
    // Two locks are held from here, which is why two Unlock calls follow before the writer can be
    // expected to get in.
    stream.Lock(false);  // re-entrant
    std::atomic<bool> written{false};
    std::thread writer([&] {
        stream.Lock(true);
        written = true;
        stream.Unlock();
    });
    // Gives the writer time to reach its Lock. If it has not started by then the check still
    // passes, so a slow machine cannot make this test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(written.load());
    stream.Unlock();
    stream.Unlock();
    // The join comes before the last check, so the writer has finished by then, and before the
    // locals that its lambda holds by reference go away.
    writer.join();
    EXPECT_TRUE(written.load());
}

// ---- Copies ----

TEST(QR4StreamCopy, BlockSizeZero) {
    TQR4MemoryStream stream;
    platform::TMemoryStream other;
    // Both streams are empty, so the error must come from the check of the block size itself and
    // not from a copy step.
    stream.SetBlockSize(0);
    const struct {
        const char* Name;
        std::function<void()> Action;
        int32_t Code;
    } cases[] = {
        {"save", [&] { stream.SaveToStream(other); }, 10418},
        {"load", [&] { stream.LoadFromStreamWithPosition(other, 0, 0); }, 10419},
        {"load whole", [&] { stream.LoadFromStream(other); }, 10419},
    };
    for (const auto& c : cases) {
        const auto raised = Raised(c.Action);
        EXPECT_EQ(raised.Code, c.Code) << c.Name;
        EXPECT_NE(raised.Message.find("Stream block size = 0 is not allowed"), std::string::npos) << c.Name;
    }
}

TEST(QR4StreamCopy, SaveAndLoadWithProgress) {
    TQR4MemoryStream source;
    const std::vector<uint8_t> data = Pattern(250000);
    source.Write(data.data(), 250000);
    // A position other than 0 shows two things: the copy still takes the whole value from its
    // start, and the position is put back afterwards.
    source.SetPosition(17);
    std::vector<double> reports;
    source.SetOnProgress([&](TQR4Stream*, double percent, bool&) { reports.push_back(percent); });
    platform::TMemoryStream target;
    target.Write("xy", 2);
    source.SaveToStream(target);
    EXPECT_EQ(source.Position(), 17);
    // The copy goes to where the target stood, behind "xy", and the target returns there: 2 +
    // 250000 bytes in all. The 250000 bytes make two blocks of 102400 and one of 45200.
    EXPECT_EQ(target.Position(), 2);
    EXPECT_EQ(target.Size(), 250002);
    ASSERT_EQ(reports.size(), 5u);  // 0, three blocks of 102400 at most, 100
    EXPECT_EQ(reports.front(), 0.0);
    EXPECT_EQ(reports.back(), 100.0);

    TQR4MemoryStream copy;
    // Starts at offset 2 to skip "xy". The position of the stream read from is put back too.
    copy.LoadFromStreamWithPosition(target, 2, 250000);
    EXPECT_EQ(ReadAll(copy), data);
    EXPECT_EQ(target.Position(), 2);
}

TEST(QR4StreamCopy, AbortAtFirstReport) {
    TQR4MemoryStream source;
    const std::vector<uint8_t> data = Pattern(1000);
    source.Write(data.data(), 1000);
    std::vector<double> reports;
    source.SetOnProgress([&](TQR4Stream*, double percent, bool& abort) {
        reports.push_back(percent);
        abort = true;
    });
    platform::TMemoryStream target;
    // Called without Raised because an abort is no error: the copy returns quietly. The report of
    // 0 comes before the first block, so nothing is written and no closing 100 follows.
    source.SaveToStream(target);
    EXPECT_EQ(target.Size(), 0);
    EXPECT_EQ(reports, std::vector<double>{0.0});
}

TEST(QR4StreamCopy, ShortWriteRestoresPositions) {
    TQR4MemoryStream source;
    const std::vector<uint8_t> data = Pattern(1000);
    source.Write(data.data(), 1000);
    source.SetPosition(300);
    ShortStream target(400);
    // Three bytes stay under the limit of 400, so this write is whole and the copy starts at
    // position 3.
    target.Write("abc", 3);
    const auto raised = Raised([&] { source.SaveToStream(target); });
    EXPECT_EQ(raised.Code, 10147);
    // Position is where the copy began, not where the short write stopped. The size is 3 + 400 =
    // 403, and the block size is the 1000 bytes asked for in this step, not the stream's full
    // block size.
    EXPECT_EQ(raised.Message,
              "Cannot write to stream. Position = 3, Stream size = 403, Block size = 1000, Bytes Write = 400"
              " - Native error: 10147");
    EXPECT_EQ(source.Position(), 300);
    EXPECT_EQ(target.Position(), 3);
}

// ---- File streams ----

TEST(QR4FileStream, CreateOpenAndShareModes) {
    test_support::ScopedTempFolder folder;
    const std::string name = folder.File("data.bin");
    // The temporary closes the file at the end of the statement, so the old text is on disk before
    // the stream opens it.
    std::ofstream(name) << "old contents";
    {
        // Mode 0xFF00 creates the file and empties one that exists, hence size 0 despite the old
        // text.
        TQR4FileStream created(name, 0xFF00);
        EXPECT_EQ(created.Size(), 0);
        created.Write("hello", 5);
    }
    EXPECT_EQ(FileBytes(name), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));

    const std::string missing = folder.File("missing.bin");
    // Opening does not create a missing file and fails with 10105, while a failed creation, as in
    // a folder that does not exist, has its own code 10104.
    auto raised = Raised([&] { TQR4FileStream s(missing, 0); });
    EXPECT_EQ(raised.Code, 10105);
    EXPECT_EQ(raised.Message, "Cannot open file. FileName = " + missing + ", Mode = 0 - Native error: 10105");
    raised = Raised([&] { TQR4FileStream s(folder.File("no/such/dir.bin"), 0xFF00); });
    EXPECT_EQ(raised.Code, 10104);

    // Second is tried while First is still open. For example, 0x20 lets others read but not write,
    // so a second open with 0x40 succeeds and one with 0x41 is refused with 10105.
    const struct {
        const char* Name;
        uint16_t First;
        uint16_t Second;
        bool Opens;
    } cases[] = {
        {"exclusive, then read", 0x10, 0x40, false},
        {"deny write, then read", 0x20, 0x20, true},
        {"deny write, then read deny none", 0x20, 0x40, true},
        {"deny write, then write", 0x20, 0x41, false},
        {"deny none, then read and write", 0x42, 0x42, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both opens happen in one process. POSIX fcntl record locks do not conflict within a
        // process, so an implementation resting on them alone would fail the refused cases.
        TQR4FileStream first(name, c.First);
        const auto second = Raised([&] { TQR4FileStream s(name, c.Second); });
        EXPECT_EQ(second.Code, c.Opens ? 0 : 10105);
    }
}

TEST(QR4FileStream, WideNamesZeroFillAndSize) {
    test_support::ScopedTempFolder folder;
    // The two escaped bytes are one non-ASCII letter in UTF-8. The name goes to UTF-16 here and
    // back to UTF-8 below, and both forms must reach the same file.
    const std::u16string name = platform::Utf8ToWide(folder.File("wide-\xC3\xA9.bin"));
    {
        TQR4FileStream s(name, 0xFF00);
        const std::vector<uint8_t> data = Pattern(10000);
        s.Write(data.data(), 10000);
        EXPECT_EQ(s.UnicodeFileName(), name);
        // The ten bytes kept below are compared with zero, so random pattern bytes left by an
        // incomplete fill would show up.
        s.ZeroFill();
        s.SetPosition(20);
        // Position 20 lies behind the new end, so it is pulled back to 10.
        s.SetSize(10);
        EXPECT_EQ(s.Position(), 10);
    }
    EXPECT_EQ(FileBytes(platform::WideToUtf8(name)), std::vector<uint8_t>(10, 0));
    TQR4FileStream zeroed(name, 0x20);
    EXPECT_EQ(zeroed.Size(), 10);
}

TEST(QR4FileStream, LoadAndSaveFiles) {
    test_support::ScopedTempFolder folder;
    TQR4MemoryStream source;
    const std::vector<uint8_t> data = Pattern(5000);
    source.Write(data.data(), 5000);
    // The source stands at its end after the write, yet the whole value must be saved.
    source.SaveToFile(folder.File("saved.bin"));
    TQR4MemoryStream loaded;
    loaded.LoadFromFile(folder.File("saved.bin"));
    EXPECT_EQ(ReadAll(loaded), data);
}

TEST(QR4FileStream, GrownFileStreamReadsZeros) {
    test_support::ScopedTempFolder folder;
    TQR4FileStream stream(folder.File("grow.bin"), 0xFF00);
    stream.Write("abc", 3);
    stream.SetSize(5000);
    // The 0xEE fill tells zeros that were really read from bytes the read did not touch.
    std::vector<uint8_t> all(5000, 0xEE);
    stream.SetPosition(0);
    ASSERT_EQ(stream.Read(all.data(), 5000), 5000);
    EXPECT_EQ(std::memcmp(all.data(), "abc", 3), 0);
    EXPECT_TRUE(std::all_of(all.begin() + 3, all.end(), [](uint8_t b) { return b == 0; }));
}

// A gathered read fills its pieces from the offset it is given and leaves the position;
// it ends at the end of the file, and a refused read counts as 0 bytes.
TEST(QR4FileStream, GatheredReadFillsPiecesWhereAsked) {
    test_support::ScopedTempFolder folder;
    const std::string name = folder.File("gathered.bin");
    const std::vector<uint8_t> data = Pattern(5000);
    {
        TQR4FileStream stream(name, 0xFF00);
        stream.Write(data.data(), 5000);
        stream.SetPosition(7);
        std::vector<uint8_t> first(100, 0xEE);
        std::vector<uint8_t> second(4000, 0xEE);
        const platform::File::Room pieces[] = {{first.data(), first.size()}, {second.data(), second.size()}};
        // The pieces have room for 4100 bytes, but 4000 remain from offset 1000 in a file of 5000.
        // The first piece takes 100, the second 3900, and its last 100 bytes keep their 0xEE.
        EXPECT_EQ(stream.ReadGatheredAt(1000, pieces, 2), 4000);
        EXPECT_EQ(stream.Position(), 7);
        EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin() + 1000));
        EXPECT_TRUE(std::equal(second.begin(), second.begin() + 3900, data.begin() + 1100));
        EXPECT_TRUE(std::all_of(second.begin() + 3900, second.end(), [](uint8_t b) { return b == 0xEE; }));
        EXPECT_EQ(stream.ReadGatheredAt(-1, pieces, 2), 0);
    }
    // Mode 0x01 opens for writing alone, so the system refuses the read; the stream answers 0 and
    // does not raise.
    TQR4FileStream writeOnly(name, 0x01);
    uint8_t byte = 0;
    const platform::File::Room room{&byte, 1};
    EXPECT_EQ(writeOnly.ReadGatheredAt(0, &room, 1), 0);
}

// ---- Temporary streams ----

TEST(QR4TemporaryStream, SizeSetterMovesToDisk) {
    // Made before the stream, because the temporary file is expected to land in this folder.
    test_support::ScopedTempFolder folder;
    std::string path;
    {
        TQR4TemporaryStream stream;
        EXPECT_EQ(stream.BlockSize(), 32768);
        EXPECT_EQ(stream.MemoryLimit(), 1048576);
        const std::vector<uint8_t> data = Pattern(100);
        stream.Write(data.data(), 100);
        EXPECT_TRUE(stream.InMemory());
        EXPECT_TRUE(stream.FileName().empty());
        // Twice the memory limit, so setting the size alone moves the value to disk: the 100 bytes
        // must come along and the rest must read as zeros.
        stream.SetSize(2 * 1048576);
        EXPECT_FALSE(stream.InMemory());
        EXPECT_EQ(stream.MemoryStream(), nullptr);
        ASSERT_NE(stream.FileStream(), nullptr);
        EXPECT_EQ(stream.Size(), 2 * 1048576);
        // Kept outside the block, so that the file's removal can be checked once the stream is
        // gone.
        path = platform::WideToUtf8(stream.FileName());
        const std::filesystem::path p(path);
        EXPECT_EQ(p.parent_path(), folder.Path());
        // With a start of 0, rfind can match at the beginning alone, so this tests the prefix.
        EXPECT_EQ(p.filename().string().rfind("QRD", 0), 0u);
        struct stat st{};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits. Just the owner may read and write the temporary file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::vector<uint8_t> all = ReadAll(stream);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), all.begin()));
        EXPECT_TRUE(std::all_of(all.begin() + 100, all.end(), [](uint8_t b) { return b == 0; }));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(folder.Count(), 0u);
}

TEST(QR4TemporaryStream, WritesMoveToDiskPastTheLimit) {
    test_support::ScopedTempFolder folder;
    TQR4TemporaryStream stream;
    const std::vector<uint8_t> data = Pattern(5 * 1048576);
    const int64_t piece = 100000;
    bool movedAtRightPlace = false;
    for (int64_t done = 0; done < static_cast<int64_t>(data.size()); done += piece) {
        const int64_t n = std::min<int64_t>(piece, static_cast<int64_t>(data.size()) - done);
        ASSERT_EQ(stream.Write(data.data() + done, n), n);
        if (done + n <= 1048576) {
            EXPECT_TRUE(stream.InMemory());
        }
        // True for one piece: the eleventh runs from 1000000 to 1100000 and crosses 1048576. The
        // stream must be on disk right after that write, and the flag stays false if the crossing
        // is never seen.
        if (done + n > 1048576 && done <= 1048576) movedAtRightPlace = !stream.InMemory();
    }
    EXPECT_TRUE(movedAtRightPlace);
    EXPECT_EQ(stream.Size(), 5 * 1048576);
    EXPECT_EQ(ReadAll(stream), data);
    stream.SetPosition(3000000);
    stream.SetSize(1000);  // stays on disk, position moves to the end
    EXPECT_FALSE(stream.InMemory());
    EXPECT_EQ(stream.Position(), 1000);
}

// Every block of the file deciphers on its own at its own length.
void ExpectBlocksDecipher(const TQR4TempFileStream& stream, const std::vector<uint8_t>& data) {
    // Reads the raw file, so callers first run ReadAll to get the cached last block written out.
    // Without that the file could be short or stale.
    const std::vector<uint8_t> file = FileBytes(platform::WideToUtf8(stream.FileName()));
    // Enciphering adds no bytes. For 200000 bytes there are six blocks of 32768 and a last one of
    // 3392, which is deciphered at that length.
    ASSERT_EQ(file.size(), data.size());
    EXPECT_NE(file, data);
    for (size_t start = 0; start < file.size(); start += 32768) {
        const size_t n = std::min<size_t>(32768, file.size() - start);
        std::vector<uint8_t> block(file.begin() + start, file.begin() + start + n);
        QR4Crypto::DecryptBuffer(stream.CryptoInfo(), block.data(), static_cast<int32_t>(n));
        EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + start)) << "block at " << start;
    }
}

TEST(QR4TempFileStream, EncryptedBlocks) {
    test_support::ScopedTempFolder folder;
    // Set before the stream exists, so that it is in force when the temporary file is made.
    ScopedEncryption encryption;
    TQR4TemporaryStream stream;
    const std::vector<uint8_t> data = Pattern(200000);
    stream.Write(data.data(), 100);
    // One byte over the memory limit. The first 100 bytes were written in memory and must be
    // enciphered on the move.
    stream.SetSize(1048577);  // to disk
    stream.SetPosition(100);
    stream.Write(data.data() + 100, 199900);
    // The new end cuts the block at 196608 down to 3392 bytes, so it has to be enciphered anew at
    // that length.
    stream.SetSize(200000);
    ASSERT_NE(stream.FileStream(), nullptr);
    EXPECT_TRUE(stream.FileStream()->Encrypted());
    EXPECT_EQ(stream.FileStream()->CryptoInfo().CryptoAlgorithm, craBlowfish);
    EXPECT_EQ(stream.FileStream()->CryptoInfo().KeyInfo.KeySize, 56);
    EXPECT_EQ(ReadAll(stream), data);
    ExpectBlocksDecipher(*stream.FileStream(), data);
}

TEST(QR4TempFileStream, EncryptedWriteFarBeyondTheEnd) {
    test_support::ScopedTempFolder folder;
    ScopedEncryption encryption;
    TQR4TempFileStream stream(nullptr);
    const std::vector<uint8_t> head = Pattern(100, 1);
    const std::vector<uint8_t> tail = Pattern(50, 2);
    stream.Write(head.data(), 100);
    // The gap runs from 100 to 41060 and crosses the block border at 32768. Its zeros must be
    // written enciphered, since a hole left in the file would not decipher to zeros.
    stream.SetPosition(100 + 40960);
    stream.Write(tail.data(), 50);
    std::vector<uint8_t> expected(100 + 40960 + 50, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    std::copy(tail.begin(), tail.end(), expected.begin() + 100 + 40960);
    EXPECT_EQ(ReadAll(stream), expected);
    ExpectBlocksDecipher(stream, expected);
    // Leaves 33000 - 32768 = 232 bytes in the second block, which held 8342 before.
    stream.SetSize(33000);  // shrinking re-enciphers the new last block
    expected.resize(33000);
    EXPECT_EQ(ReadAll(stream), expected);
    ExpectBlocksDecipher(stream, expected);
}

TEST(QR4TempFileStream, PlainRoundTripAndSourceCopy) {
    test_support::ScopedTempFolder folder;
    TQR4MemoryStream source;
    const std::vector<uint8_t> data = Pattern(100000);
    source.Write(data.data(), 100000);
    source.SetPosition(5);
    // The constructor copies the whole source although it stands at 5, and then puts that position
    // back.
    TQR4TempFileStream stream(&source);
    EXPECT_EQ(source.Position(), 5);
    EXPECT_FALSE(stream.Encrypted());
    EXPECT_EQ(ReadAll(stream), data);
    // Without encryption the file holds the plain bytes. ReadAll above has already pushed the last
    // block out.
    EXPECT_EQ(FileBytes(platform::WideToUtf8(stream.FileName())), data);
    // Overwrite across block borders, inside the value.
    stream.SetPosition(30000);
    // The patch covers 30000 to 69999: the last 2768 bytes of the first block, all of the second
    // and 4464 bytes of the third. The bytes around it in the two partly covered blocks must
    // survive.
    const std::vector<uint8_t> patch = Pattern(40000, 9);
    stream.Write(patch.data(), 40000);
    std::vector<uint8_t> expected = data;
    std::copy(patch.begin(), patch.end(), expected.begin() + 30000);
    EXPECT_EQ(stream.Size(), 100000);
    EXPECT_EQ(ReadAll(stream), expected);
}

TEST(QR4TempFileStream, FailedBlockReadRaises) {
    test_support::ScopedTempFolder folder;
    TQR4TempFileStream stream(nullptr);
    const std::vector<uint8_t> data = Pattern(100000);
    stream.Write(data.data(), 100000);
    uint8_t probe[10];
    stream.SetPosition(0);
    ASSERT_EQ(stream.Read(probe, 10), 10);  // the written last block goes to the file
    stream.SetPosition(99990);
    ASSERT_EQ(stream.Read(probe, 10), 10);  // the last block is cached and the file is complete
    // Cuts the file behind the stream's back. The cache now holds the last block, so the read at 0
    // has to go to the file and finds nothing, while the stream still reports its own size of
    // 100000.
    ASSERT_EQ(::truncate(platform::WideToUtf8(stream.FileName()).c_str(), 0), 0);
    stream.SetPosition(0);
    const auto raised = Raised([&] { stream.Read(probe, 10); });
    EXPECT_EQ(raised.Code, 11697);
    EXPECT_EQ(raised.Message,
              "Cannot read from stream. Position = 0, Stream size = 100000, Block size = 32768, Bytes Read = 0"
              " - Native error: 11697");
}

// A file size limit makes the block writes fail: the stream raises rather than
// reporting a short count. The limit and the signal are restored afterwards.
TEST(QR4TempFileStream, FailedBlockWriteRaises) {
    test_support::ScopedTempFolder folder;
    TQR4TempFileStream stream(nullptr);
    const std::vector<uint8_t> data = Data(200000);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process. When it is ignored, a write beyond the limit fails
    // with an error that the stream can report.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Lowers the soft limit alone; with the hard limit unchanged, the old value can be set again
    // without special rights. The first block of 32768 bytes fits under 40000, the second does
    // not.
    limited.rlim_cur = 40000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto raised = Raised([&] {
        stream.Write(data.data(), 200000);
        stream.SetPosition(0);
        uint8_t probe[10];
        stream.Read(probe, 10);  // forces the cached last block out
    });
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Comes after the limit is lifted, so no write in between can meet the limit with the default
    // signal action back in force.
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(raised.Code, 11698) << raised.Message;
}

}  // namespace
}  // namespace qr4
