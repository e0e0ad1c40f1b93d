// Engine streams: memory growth policy, buffer take-over and wiping, block
// copies with progress and abort, file streams with their open modes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/crypto/streams/StreamTestSupport.h"
#include "tests/qrd/foundation/EncryptionFlag.h"

namespace {

using qrd::EQRDException;
using qrd::TQRDFileStream;
using qrd::TQRDMemoryStream;
using qrd::stream_test::Content;
using qrd::test_support::EncryptionFlag;

std::string Utf8(const EQRDException& e) { return platform::WideToUtf8(e.Message()); }

// The i / 251 term keeps the bytes from repeating with a period of 256: byte 0 is 0, while byte
// 256 is 1792 + 1 cut to eight bits, which is 1. A block copied to an offset wrong by 256
// therefore shows up in a comparison.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

class QRDStreamTest : public ::testing::Test {
protected:
    // As a fixture member it outlives the streams declared in the test bodies, which give their
    // buffers back when they go out of scope.
    qrd::TQRDMemoryManagerHolder FMemory;
};

// ---- Memory stream ----

TEST_F(QRDStreamTest, ByteWritesGrowByKilobyteSteps) {
    TQRDMemoryStream s;
    std::vector<int64_t> capacities;
    for (int i = 0; i < 5000; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        ASSERT_EQ(s.Write(&b, 1), 1);
        // Records a capacity just when it changes, so the list below has one entry per growth.
        if (capacities.empty() || capacities.back() != s.BufferSize()) capacities.push_back(s.BufferSize());
    }
    EXPECT_EQ(capacities, (std::vector<int64_t>{1024, 2048, 3072, 4096, 5120}));
    EXPECT_EQ(s.StreamSize(), 5000);
    EXPECT_EQ(s.BufferSize() % 4, 0);
    EXPECT_GE(s.BufferSize(), 5000);
    EXPECT_EQ(s.ReallocDelta(), 1024);
    // The fifth growth, to 5120, comes with byte 4097. The expected 903 is the number of writes
    // after it, so the count covers the writes since the last reallocation and not those that
    // fitted into earlier capacities.
    EXPECT_EQ(s.FastReallocCount(), 5000 - 4097);
}

// Sizes and Capacities run in parallel: after SetSize(Sizes[i]) the buffer must have Capacities[i]
// bytes, so both lists need the same length.
struct GrowthCase {
    const char* Name;
    int32_t TakeOver;  // bytes of a block the stream takes over; 0 = none
    std::vector<int64_t> Sizes;
    std::vector<int64_t> Capacities;  // after each size
};

TEST_F(QRDStreamTest, GrowthPolicy) {
    // A growth takes the larger of the new size and the capacity plus a step, rounded up to a
    // multiple of 4. From 2001 that is 2001 + 1024 = 3025, so 3028; from 1024 to 3001 the size
    // wins and gives 3004. At 20000 the step is 10240, hence 30240. The same step decides on
    // shrinking at 100000: 89761 is 10239 less and keeps the buffer, 89760 is a full 10240 less
    // and reallocates.
    const GrowthCase cases[] = {
        {"first allocation at least 1024", 0, {1, 1025}, {1024, 2048}},
        {"first allocation of a large size is exact", 0, {2001, 2002}, {2001, 3028}},
        {"growth rounds to a multiple of 4", 0, {1024, 3001}, {1024, 3004}},
        {"step follows the capacity", 0, {20000, 20001}, {20000, 30240}},
        {"a step of 1020 after a 4-byte capacity", 4, {5}, {1024}},
        {"shrinking less than a step keeps the buffer", 100000, {99999, 89761}, {100000, 100000}},
        {"shrinking a full step reallocates exactly", 100000, {89760}, {89760}},
        {"size 0 frees", 0, {3000, 0}, {3000, 0}},
        {"growth within the capacity", 0, {10, 500, 1024}, {1024, 1024, 1024}},
    };
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The stream owns the block from the next line on and frees it, so the test does not. A
        // null block of size 0 gives an empty stream.
        void* block = c.TakeOver > 0 ? qrd::MemoryManager().GetMem(c.TakeOver) : nullptr;
        TQRDMemoryStream s(block, c.TakeOver);
        for (size_t i = 0; i < c.Sizes.size(); ++i) {
            s.SetSize(c.Sizes[i]);
            EXPECT_EQ(s.StreamSize(), c.Sizes[i]);
            EXPECT_EQ(s.BufferSize(), c.Capacities[i]) << "step " << i;
        }
    }
}

TEST_F(QRDStreamTest, ApproximateSizeFixesTheStep) {
    TQRDMemoryStream s;
    // The approximate size becomes the growth step itself. It is no upper limit, as the write of
    // twice that size below shows.
    s.SetApproximateSize(1000000);
    EXPECT_EQ(s.ReallocDelta(), 1000000);
    const std::vector<uint8_t> data = Pattern(2000000);
    ASSERT_EQ(s.Write(data.data(), static_cast<int64_t>(data.size())), 2000000);
    EXPECT_GE(s.BufferSize(), 2000000);
    EXPECT_EQ(Content(s), data);
    // Not below the size or the capacity: nothing changes.
    s.SetApproximateSize(10);
    EXPECT_EQ(s.ReallocDelta(), 1000000);
}

// Bytes a stream gains by growing read as zero: neither a fresh block, nor
// the spare capacity behind the end (bytes cut by an earlier SetSize), nor a
// taken-over block shows what it held before.
struct ZeroFillCase {
    const char* Name;
    int32_t TakeOver;  // bytes of a block filled with 0xAB that the stream takes over; 0 = none
    std::function<void(TQRDMemoryStream&)> Steps;
    // ZeroFrom is included and ZeroTo is not: {3, 64} checks bytes 3 to 63, after the "abc" that
    // was written.
    int64_t ZeroFrom, ZeroTo;  // the bytes that must read as zero
};

TEST_F(QRDStreamTest, GrownBytesReadAsZero) {
    // Filled with 0xFF so that any byte left over from an earlier write differs from the zero
    // expected.
    const std::vector<uint8_t> ff(5000, 0xFF);
    const ZeroFillCase cases[] = {
        {"a 3-byte stream grown to 64 bytes", 0,
         [&](TQRDMemoryStream& s) {
             s.Write("abc", 3);
             s.SetSize(64);
         },
         3, 64},
        {"bytes cut by SetSize(4990) after SetSize(5000)", 0,
         [&](TQRDMemoryStream& s) {
             s.Write(ff.data(), 5000);
             // Cutting ten bytes is less than a step, so the buffer stays and its last ten bytes
             // still hold 0xFF. The growth in the next line has to clear them, because no new
             // memory is involved.
             s.SetSize(4990);
             s.SetSize(5000);
         },
         4990, 5000},
        {"the gap before a write past the end", 0,
         [&](TQRDMemoryStream& s) {
             s.Write(ff.data(), 10);
             // Seeking past the end does not change the size. The write that follows does, and it
             // has to clear the gap from 10 to 100 before the stream becomes 105 bytes long.
             s.Seek(100, platform::soBeginning);
             s.Write(ff.data(), 5);
         },
         10, 100},
        {"a gap that reallocates", 0,
         [&](TQRDMemoryStream& s) {
             s.Write(ff.data(), 1000);
             // The 1000 bytes fit the first capacity of 1024, and the cut leaves 100 old bytes
             // behind the new end. Writing at 3000 needs 3001 bytes and so a larger buffer; the
             // old bytes from 900 to 999 must not come along with it.
             s.SetSize(900);
             s.Seek(3000, platform::soBeginning);
             s.Write(ff.data(), 1);
         },
         900, 3000},
        {"a fresh buffer set to 5000 bytes", 0, [&](TQRDMemoryStream& s) { s.SetSize(5000); }, 0, 5000},
        {"a write far past the end of an empty stream", 0,
         [&](TQRDMemoryStream& s) {
             s.Seek(2000, platform::soBeginning);
             s.Write(ff.data(), 1);
         },
         0, 2000},
        {"a taken-over block cut and grown back", 100000,
         [&](TQRDMemoryStream& s) {
             // 1000 bytes less is under the step of 10240, so the block is kept and its tail still
             // holds 0xAB when the stream grows back.
             s.SetSize(99000);
             s.SetSize(100000);
         },
         99000, 100000},
    };
    for (const ZeroFillCase& c : cases) {
        SCOPED_TRACE(c.Name);
        void* block = nullptr;
        if (c.TakeOver > 0) {
            block = qrd::MemoryManager().GetMem(c.TakeOver);
            std::memset(block, 0xAB, static_cast<size_t>(c.TakeOver));
        }
        TQRDMemoryStream s(block, c.TakeOver);
        c.Steps(s);
        ASSERT_GE(s.StreamSize(), c.ZeroTo);
        // The 0xEE filling makes a byte that Read leaves untouched fail the comparison instead of
        // passing as zero.
        std::vector<uint8_t> got(static_cast<size_t>(c.ZeroTo - c.ZeroFrom), 0xEE);
        s.Seek(c.ZeroFrom, platform::soBeginning);
        ASSERT_EQ(s.Read(got.data(), static_cast<int64_t>(got.size())), static_cast<int64_t>(got.size()));
        EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0));
    }
}

TEST_F(QRDStreamTest, TakenOverBlockIsKeptAndFreed) {
    void* block = qrd::MemoryManager().GetMem(100000);
    {
        TQRDMemoryStream s(block, 100000);
        EXPECT_EQ(s.StreamSize(), 100000);
        // One byte less is under a step, so the very same block stays in use; a copy into a new
        // block would change the pointer.
        s.SetSize(99999);
        EXPECT_EQ(s.Buffer(), block);
        EXPECT_EQ(s.BufferSize(), 100000);
        // This gives the block back to the memory manager, which is why the test must not free it
        // itself. The destructor then finds a null buffer.
        s.SetSize(0);
        EXPECT_EQ(s.Buffer(), nullptr);
    }
    // A negative size takes the block's recorded size.
    void* other = qrd::MemoryManager().GetMem(777);
    TQRDMemoryStream s(other, -1);
    EXPECT_EQ(s.StreamSize(), 777);
    EXPECT_EQ(s.BufferSize(), 777);
}

TEST_F(QRDStreamTest, SetBufferTakesOverWithoutFreeingTheOldBuffer) {
    TQRDMemoryStream s;
    s.Write("abcdef", 6);
    // The pointer has to be remembered here, since SetBuffer drops it without freeing the memory
    // behind it.
    void* old = s.Buffer();
    void* fresh = qrd::MemoryManager().GetMem(10);
    std::memcpy(fresh, "0123456789", 10);
    s.SetBuffer(fresh, 10);
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(s.StreamSize(), 10);
    EXPECT_EQ(s.BufferSize(), 10);
    char out[4] = {};
    EXPECT_EQ(s.Read(out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "012");
    // The old buffer belongs to its owner again.
    EXPECT_EQ(std::memcmp(old, "abcdef", 6), 0);
    // Nobody else frees this block any more. The fresh one belongs to the stream and goes with it.
    qrd::MemoryManager().FreeAndNilMem(old);
}

// A buffer that is not an engine block is refused by the memory manager
// (30001) and left in place, so what the stream did before freeing it shows.
struct WipeCase {
    // Wiped is the outcome expected from the two conditions before it: either of them alone is
    // enough, and with neither the bytes stay as they were.
    const char* Name;
    bool EncryptionInUse;
    bool WipeOnFree;
    bool Wiped;
};

TEST_F(QRDStreamTest, BufferIsWipedBeforeItIsFreed) {
    const WipeCase cases[] = {
        {"no encryption", false, false, false},
        {"encryption in use", true, false, true},
        {"stream carried a secret", false, true, true},
    };
    for (const WipeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EncryptionFlag flag(c.EncryptionInUse);
        // The stream is handed the 64 bytes from offset 16. The 16 bytes before them lie outside
        // its buffer and are left out of the check at the end.
        std::vector<uint8_t> raw(16 + 64, 0);
        std::fill(raw.begin() + 16, raw.end(), 0xAB);
        TQRDMemoryStream s;
        s.SetWipeOnFree(c.WipeOnFree);
        // The memory belongs to the vector, so the stream must have let go of it before the vector
        // is destroyed; the refused free below sees to that.
        s.SetBuffer(raw.data() + 16, 64);
        try {
            s.SetSize(0);
            FAIL() << "a foreign block must be refused";
        } catch (const EQRDException& e) {
            EXPECT_EQ(e.NativeError, 30001);
        }
        // The pointer is dropped even though freeing raised. Otherwise the destructor would try to
        // free the vector's memory a second time.
        EXPECT_EQ(s.Buffer(), nullptr);
        for (size_t i = 16; i < raw.size(); ++i) ASSERT_EQ(raw[i], c.Wiped ? 0x00 : 0xAB) << i;
    }
}

struct ReadCase {
    int64_t Position;
    int64_t Count;
    int64_t Expected;
};

TEST_F(QRDStreamTest, ReadReturnsWhatIsLeft) {
    // A read returns the smaller of the count and what lies between the position and the end: at 7
    // of 10 bytes a request for 100 gives 3. At or past the end, and for a count of 0 or below, it
    // gives 0 and the position stays, even at 20.
    const ReadCase cases[] = {{0, 100, 10}, {10, 100, 0}, {4, 3, 3}, {7, 100, 3}, {20, 5, 0}, {0, 0, 0}, {0, -1, 0}};
    TQRDMemoryStream s;
    s.Write("0123456789", 10);
    for (const ReadCase& c : cases) {
        char out[100] = {};
        EXPECT_EQ(s.Seek(c.Position, platform::soBeginning), c.Position);
        EXPECT_EQ(s.Read(out, c.Count), c.Expected) << c.Position << "/" << c.Count;
        EXPECT_EQ(s.Position(), c.Position + c.Expected);
    }
}

TEST_F(QRDStreamTest, SeekOriginsAndRefusedNegativePosition) {
    TQRDMemoryStream s;
    s.Write("0123456789", 10);
    EXPECT_EQ(s.Seek(-3, platform::soEnd), 7);
    EXPECT_EQ(s.Seek(2, platform::soCurrent), 9);
    EXPECT_EQ(s.Seek(100, platform::soBeginning), 100);
    // 100 - 200 would be -100. The seek is refused without an exception and returns the position
    // that stays in force, so a caller has to compare the result to notice.
    EXPECT_EQ(s.Seek(-200, platform::soCurrent), 100);
    // The position was 100, past the new end, and is pulled back to it. Without that a following
    // write would open a gap.
    s.SetSize(4);
    EXPECT_EQ(s.Position(), 4);
}

// ---- Copies ----

// Accepts at most Limit bytes in all.
class LimitedStream : public TQRDMemoryStream {
public:
    explicit LimitedStream(int64_t limit) : FLimit(limit) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        // The room is measured by the stream's size and not its position. With a limit of 150 and
        // 100 bytes stored, a block of 100 is cut to 50, and the short count is what the copy
        // routines have to notice.
        const int64_t room = FLimit - StreamSize();
        return TQRDMemoryStream::Write(Buffer, Count < room ? Count : room);
    }

private:
    int64_t FLimit;
};

TEST_F(QRDStreamTest, ZeroBlockSizeIsRefused) {
    TQRDMemoryStream a;
    TQRDMemoryStream b;
    a.Write("0123456789", 10);
    b.Write("abc", 3);
    a.SetPosition(4);
    b.SetPosition(1);
    // Only the stream whose method is called has its block size set to 0. Both directions are
    // refused on its account, with 10418 for saving and 10419 for loading.
    a.SetBlockSize(0);
    try {
        a.SaveToStream(b);
        FAIL();
    } catch (const EQRDException& e) {
        EXPECT_EQ(Utf8(e), "Stream block size = 0 is not allowed - Native error: 10418");
    }
    try {
        a.LoadFromStream(b);
        FAIL();
    } catch (const EQRDException& e) {
        EXPECT_EQ(Utf8(e), "Stream block size = 0 is not allowed - Native error: 10419");
    }
    // The refusal comes before anything is moved: both positions and the contents of the target
    // are as they were.
    EXPECT_EQ(a.Position(), 4);
    EXPECT_EQ(b.Position(), 1);
    EXPECT_EQ(a.StreamSize(), 10);
}

TEST_F(QRDStreamTest, SaveToStreamCopiesAndReports) {
    const std::vector<uint8_t> data = Pattern(1000);
    TQRDMemoryStream a;
    a.Write(data.data(), 1000);
    // Saving starts at the first byte whatever the source's position is, and puts the 33 back
    // afterwards.
    a.SetPosition(33);
    a.SetBlockSize(400);
    std::vector<double> reports;
    a.SetOnProgress([&](qrd::TQRDStream*, double pct, bool&) { reports.push_back(pct); });
    TQRDMemoryStream b;
    // Leaves the target's position at 2, which is where the copy begins. It is 2 again afterwards,
    // so the caller finds the target at the start of the copied bytes and not behind them.
    b.Write("xy", 2);
    a.SaveToStream(b);
    // 1000 bytes in blocks of 400 are 400, 400 and 200. That gives one report of 0 at the start,
    // 40, 80 and 100 after the blocks, and a closing 100.
    EXPECT_EQ(reports, (std::vector<double>{0, 40, 80, 100, 100}));
    EXPECT_EQ(a.Position(), 33);
    EXPECT_EQ(b.Position(), 2);
    ASSERT_EQ(b.StreamSize(), 1002);
    EXPECT_EQ(std::vector<uint8_t>(b.Buffer() + 2, b.Buffer() + 1002), data);
}

TEST_F(QRDStreamTest, AbortStopsAfterOneChunk) {
    const std::vector<uint8_t> data = Pattern(1000);
    TQRDMemoryStream a;
    a.Write(data.data(), 1000);
    a.SetBlockSize(100);
    std::vector<double> reports;
    a.SetOnProgress([&](qrd::TQRDStream*, double pct, bool& abort) {
        reports.push_back(pct);
        // The first report, 0, comes before any block has moved. Aborting there would leave
        // nothing to check, so the flag is set at the next one, after 100 of 1000 bytes.
        if (pct > 0) abort = true;
    });
    TQRDMemoryStream b;
    a.SaveToStream(b);
    // An abort raises nothing and sends no closing 100, and the block already copied stays in the
    // target. A caller cannot tell it from a full copy by an exception.
    EXPECT_EQ(reports, (std::vector<double>{0, 10}));
    EXPECT_EQ(b.StreamSize(), 100);
}

TEST_F(QRDStreamTest, ShortWriteToTargetRaises10147) {
    TQRDMemoryStream a;
    const std::vector<uint8_t> data = Pattern(300);
    a.Write(data.data(), 300);
    a.SetPosition(5);
    a.SetBlockSize(100);
    // The first block of 100 fits and the second finds room for 50. The message therefore names
    // 100, the position where the failing block began, and not 150, where the write stopped.
    LimitedStream target(150);
    try {
        a.SaveToStream(target);
        FAIL();
    } catch (const EQRDException& e) {
        EXPECT_EQ(Utf8(e),
                  "Cannot write to stream. Position = 100, Stream size = 150, Block size = 100, Bytes Write = 50"
                  " - Native error: 10147");
    }
    // Both positions are put back on the way out of a failed copy as well.
    EXPECT_EQ(a.Position(), 5);
    EXPECT_EQ(target.Position(), 0);
    EXPECT_EQ(target.StreamSize(), 150);  // what was written stays
}

TEST_F(QRDStreamTest, LoadFromStreamWithPositionCopiesTheSpan) {
    const std::vector<uint8_t> data = Pattern(10000);
    TQRDMemoryStream src;
    src.Write(data.data(), 10000);
    src.SetPosition(123);
    TQRDMemoryStream dst;
    // Longer than nothing but shorter than the span, and gone afterwards: loading replaces the
    // contents instead of writing at position 7, which is merely restored.
    dst.Write("old content", 11);
    dst.SetPosition(7);
    dst.SetBlockSize(2000);
    std::vector<double> reports;
    dst.SetOnProgress([&](qrd::TQRDStream*, double pct, bool&) { reports.push_back(pct); });
    dst.LoadFromStreamWithPosition(src, 1000, 5000);
    EXPECT_EQ(Content(dst), std::vector<uint8_t>(data.begin() + 1000, data.begin() + 6000));
    EXPECT_EQ(src.Position(), 123);
    EXPECT_EQ(dst.Position(), 7);
    // The percentages follow the source's position within its whole size, not the share of the
    // span. Blocks of 2000 from offset 1000 end at 3000, 5000 and 6000 of 10000 bytes, which gives
    // 30, 50 and 60, framed by 0 and 100.
    EXPECT_EQ(reports, (std::vector<double>{0, 30, 50, 60, 100}));
}

TEST_F(QRDStreamTest, ShortReadFromSourceRaises10148) {
    TQRDMemoryStream src;
    src.Write("0123456789", 10);
    TQRDMemoryStream dst;
    try {
        // The span of 20 is smaller than the default block, so it is asked for in one piece. From
        // position 4 just 6 of the 10 bytes are left, and the short read raises instead of loading
        // a shorter span.
        dst.LoadFromStreamWithPosition(src, 4, 20);
        FAIL();
    } catch (const EQRDException& e) {
        EXPECT_EQ(Utf8(e),
                  "Cannot read from stream. Position = 4, Stream size = 10, Block size = 20, Bytes Read = 6"
                  " - Native error: 10148");
    }
    EXPECT_EQ(src.Position(), 10);  // remembered position was the end
}

TEST_F(QRDStreamTest, ShortWriteToThisStreamRaises10149) {
    TQRDMemoryStream src;
    src.Write("0123456789", 10);
    // All ten bytes go in one block, of which the target takes 4. The code 10149 sets this apart
    // from 10147, raised when the stream saved to falls short.
    LimitedStream dst(4);
    try {
        dst.LoadFromStream(src);
        FAIL();
    } catch (const EQRDException& e) {
        EXPECT_EQ(Utf8(e),
                  "Cannot write to stream. Position = 0, Stream size = 4, Block size = 10, Bytes Write = 4"
                  " - Native error: 10149");
    }
}

TEST_F(QRDStreamTest, ResetAndLockUnlock) {
    TQRDMemoryStream s;
    s.Lock();
    // The second Lock on the same thread must not block, so the lock has to be recursive, and each
    // Lock needs its own Unlock. The write in between works while it is held.
    s.Lock();
    s.Write("abc", 3);
    s.Unlock();
    s.Unlock();
    // Writing does not set the flag.
    EXPECT_FALSE(s.Modified());
    EXPECT_EQ(s.BlockSize(), 102400);
    s.Reset();
    EXPECT_EQ(s.StreamSize(), 0);
    EXPECT_EQ(s.Position(), 0);
}

// ---- File streams ----

class QRDFileStreamTest : public QRDStreamTest {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with paths in
    // a folder that does not exist.
    void SetUp() override { ASSERT_TRUE(FFolder.Valid()); }
    // The unnamed stream closes at the end of the statement, so the text is on disk, and no handle
    // is left open, when a test opens the file next.
    void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    platform_test::TempFolder FFolder;
};

TEST_F(QRDFileStreamTest, CreateModeTruncatesAnExistingFile) {
    const std::string path = FFolder / "a.bin";
    WriteFile(path, "some old bytes");
    // 0xFF00 creates the file or, as here, empties one that exists. The stream can then be written
    // to at once.
    TQRDFileStream f(path, 0xFF00);
    EXPECT_EQ(f.Size(), 0);
    EXPECT_GE(f.Handle(), 0);
    EXPECT_EQ(f.FileName(), path);
    EXPECT_EQ(f.Write("new", 3), 3);
    EXPECT_EQ(f.Size(), 3);
}

// Writing behind changes nothing a reader sees: the same writes with and without it
// (steps below, at and above the writes' sizes, runs broken by writes elsewhere, and
// the hint turned off halfway) leave the same bytes, sizes and positions.
struct WriteBehindCase {
    const char* Name;
    int64_t Step;
    std::vector<std::pair<int64_t, int64_t>> Writes;  // position, count
    int64_t OffAfter;                                 // writes before the hint is turned off, -1: never
};

TEST_F(QRDFileStreamTest, WritingBehindLeavesBytesSizesAndPositions) {
    const WriteBehindCase cases[] = {
        {"sequential, step below a write", 100, {{0, 300}, {300, 300}, {600, 50}}, -1},
        {"sequential, step of several writes", 1000, {{0, 400}, {400, 400}, {800, 400}, {1200, 400}}, -1},
        {"step above everything", 1 << 20, {{0, 4096}, {4096, 4096}}, -1},
        {"a write back before the run", 500, {{1000, 600}, {0, 200}, {200, 900}}, -1},
        {"a write far ahead of the run", 300, {{0, 200}, {5000, 400}, {5400, 400}}, -1},
        {"turned off halfway", 256, {{0, 512}, {512, 512}, {1024, 512}}, 1},
        {"no step", 0, {{0, 700}, {700, 700}}, -1},
        {"a step below 0 is none", -5, {{0, 700}}, -1},
    };
    // Long enough for the furthest write in the table, which ends at 4096 + 4096 = 8192. A case
    // that reaches further needs a longer pattern.
    const std::vector<uint8_t> bytes = Pattern(8192);
    for (const WriteBehindCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string plainPath = FFolder / "plain.bin";
        const std::string behindPath = FFolder / "behind.bin";
        std::vector<int64_t> plainPositions, behindPositions;
        {
            // Both files are reused from case to case, and the create mode empties them, so
            // nothing from the previous case remains.
            TQRDFileStream plain(plainPath, 0xFF00);
            TQRDFileStream behind(behindPath, 0xFF00);
            behind.SetWriteBehind(c.Step);
            for (size_t i = 0; i < c.Writes.size(); ++i) {
                // Runs before write number OffAfter, counted from 0: with 1, the first write has
                // the hint and the later ones do not.
                if (c.OffAfter >= 0 && static_cast<int64_t>(i) == c.OffAfter) behind.SetWriteBehind(0);
                // The position also selects the part of the pattern, so a write that landed
                // elsewhere leaves wrong bytes and not just a wrong size.
                const auto [position, count] = c.Writes[i];
                plain.SetPosition(position);
                behind.SetPosition(position);
                ASSERT_EQ(plain.Write(bytes.data() + position, count), count);
                ASSERT_EQ(behind.Write(bytes.data() + position, count), count);
                plainPositions.push_back(plain.Position());
                behindPositions.push_back(behind.Position());
            }
            EXPECT_EQ(behind.Size(), plain.Size());
        }
        EXPECT_EQ(behindPositions, plainPositions);
        // Read after the block above has closed both streams, so the comparison sees the files as
        // they finally are.
        std::ifstream plainIn(plainPath, std::ios::binary), behindIn(behindPath, std::ios::binary);
        const std::string plainBytes((std::istreambuf_iterator<char>(plainIn)), {});
        const std::string behindBytes((std::istreambuf_iterator<char>(behindIn)), {});
        EXPECT_EQ(behindBytes, plainBytes);
    }
}

// A write that fails (a read-only open) moves nothing and asks nothing, with the hint on.
TEST_F(QRDFileStreamTest, AFailedWriteWithWritingBehindCountsNothing) {
    const std::string path = FFolder / "ro.bin";
    WriteFile(path, "kept");
    TQRDFileStream f(path, 0x0020);
    // With a step of 1, counting even a single byte of the failed write would reach the step.
    f.SetWriteBehind(1);
    // The failure is reported by the count 0 and not by an exception.
    EXPECT_EQ(f.Write("new bytes", 9), 0);
    EXPECT_EQ(f.Position(), 0);
    EXPECT_EQ(f.Size(), 4);
}

// Wide selects the constructor taking a UTF-16 name, the other one takes a byte string. The first
// stream stays open while the second is tried on the same file.
struct ShareCase {
    const char* Name;
    bool FirstWide;
    uint16_t FirstMode;
    bool SecondWide;
    uint16_t SecondMode;
    bool SecondOpens;
};

TEST_F(QRDFileStreamTest, ShareMappingsOfTheTwoConstructors) {
    // The same mode number shares differently in the two constructors: 0x0000 refuses a second
    // open after the byte-string one but allows it after the wide one. The create mode 0xFF00
    // differs in the same way. Changing the constructor at a call therefore changes who else can
    // open the file.
    const ShareCase cases[] = {
        {"ansi 0 shares nothing", false, 0x0000, false, 0x0000, false},
        {"wide 0 shares read and write", true, 0x0000, true, 0x0000, true},
        {"wide 0 then wide read-write", true, 0x0000, true, 0x0002, true},
        {"ansi deny write lets readers in", false, 0x0020, false, 0x0020, true},
        {"ansi deny write refuses a writer", false, 0x0020, false, 0x0042, false},
        {"wide $10 shares nothing", true, 0x0010, true, 0x0000, false},
        {"wide create shares read and write", true, 0xFF00, true, 0x0000, true},
        {"ansi create shares nothing", false, 0xFF00, true, 0x0000, false},
    };
    const std::string path = FFolder / "share.bin";
    const std::u16string widePath = platform::Utf8ToWide(path);
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Runs for each case because the create modes empty the file. The previous case's stream
        // has been closed by then, at the end of its loop pass.
        WriteFile(path, "0123456789");
        auto open = [&](bool wide, uint16_t mode) {
            return wide ? std::make_unique<TQRDFileStream>(widePath, mode)
                        : std::make_unique<TQRDFileStream>(path, mode);
        };
        auto first = open(c.FirstWide, c.FirstMode);
        if (c.SecondOpens) {
            // The returned pointer is not kept, so the second stream closes again right here.
            EXPECT_NO_THROW(open(c.SecondWide, c.SecondMode));
        } else {
            try {
                open(c.SecondWide, c.SecondMode);
                FAIL() << "second open succeeded";
            } catch (const EQRDException& e) {
                EXPECT_EQ(e.NativeError, 10105);
            }
        }
    }
}

TEST_F(QRDFileStreamTest, OpenAndCreateFailuresCarryTheName) {
    const std::string missing = FFolder / "missing.bin";
    try {
        // The message shows the mode in decimal, 0x20 as 32.
        TQRDFileStream f(missing, 0x20);
        FAIL();
    } catch (const EQRDException& e) {
        EXPECT_EQ(Utf8(e), "Cannot open file. FileName = " + missing + ", Mode = 32 - Native error: 10105");
    }
    // Creating a file does not create the folders above it.
    const std::string noFolder = FFolder / "no/such/folder.bin";
    try {
        TQRDFileStream f(noFolder, 0xFF00);
        FAIL();
    } catch (const EQRDException& e) {
        EXPECT_EQ(Utf8(e), "Cannot create file. FileName = " + noFolder + " - Native error: 10104");
    }
    // Now the file exists, so the failure below comes from the access bits in the mode and not
    // from a missing file.
    WriteFile(missing, "x");
    try {
        TQRDFileStream f(missing, 0x0003);  // no such access
        FAIL();
    } catch (const EQRDException& e) {
        EXPECT_EQ(e.NativeError, 10105);
    }
    try {
        TQRDFileStream f(std::u16string(), 0xFF00);
        FAIL();
    } catch (const EQRDException& e) {
        EXPECT_EQ(e.NativeError, 10104);
    }
}

TEST_F(QRDFileStreamTest, SetSizeSeekAndZeroFill) {
    const std::string path = FFolder / "z.bin";
    TQRDFileStream f(platform::Utf8ToWide(path), 0xFF00);
    EXPECT_EQ(f.UnicodeFileName(), platform::Utf8ToWide(path));
    EXPECT_TRUE(f.FileName().empty());
    const std::vector<uint8_t> data = Pattern(10000);
    ASSERT_EQ(f.Write(data.data(), 10000), 10000);
    f.SetSize(4000);
    // The position was 10000 and is moved back to the new end.
    EXPECT_EQ(f.Position(), 4000);
    f.SetPosition(100);
    // Growing leaves the position alone, unlike the cut above, which had to move it.
    f.SetSize(5000);
    EXPECT_EQ(f.Position(), 100);
    EXPECT_EQ(f.Size(), 5000);
    EXPECT_EQ(f.Seek(-7, platform::soCurrent), 93);
    // 93 - 1000 is below 0, so the seek is refused and the current position returned, as with the
    // memory stream.
    EXPECT_EQ(f.Seek(-1000, platform::soCurrent), 93);
    // A negative size raises the platform's own exception, which a handler for EQRDException alone
    // is not written for.
    EXPECT_THROW(f.SetSize(-1), platform::EOSError);
    // Overwrites the whole file from its first byte, although the position was 93, and leaves the
    // position at the end.
    f.ZeroFill();
    EXPECT_EQ(f.Position(), 5000);
    f.SetPosition(0);
    std::vector<uint8_t> back(5000, 0xEE);
    // Asks for more than there is. The read stops at the file's 5000 bytes, which is also what the
    // buffer holds, so the two sizes have to stay in step.
    ASSERT_EQ(f.Read(back.data(), 6000), 5000);
    EXPECT_EQ(back, std::vector<uint8_t>(5000, 0));
}

TEST_F(QRDFileStreamTest, ReadOnlyStreamWritesNothing) {
    const std::string path = FFolder / "r.bin";
    WriteFile(path, "abc");
    TQRDFileStream f(path, 0x0040);
    EXPECT_EQ(f.Write("xyz", 3), 0);
    char out[3] = {};
    // Gets the text from its first byte, which shows that the refused write did not move the
    // position.
    EXPECT_EQ(f.Read(out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "abc");
}

// A file stream whose reads stop at ReadEnd and whose writes stop at WriteEnd (bytes
// before them move), as a file cut short by another process or a full disk would.
class CutFileStream : public TQRDFileStream {
public:
    CutFileStream(const std::string& Path, uint16_t Mode, int64_t ReadEnd, int64_t WriteEnd)
        : TQRDFileStream(Path, Mode), FReadEnd(ReadEnd), FWriteEnd(WriteEnd) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        // The limit is a position in the file, not a number of bytes moved. With ReadEnd at
        // 1500500, a read of 4000 from 1500000 gives 500, and one from 1500500 or beyond gives 0,
        // since the inner maximum keeps the count from going negative.
        return TQRDFileStream::Read(Buffer, std::min(Count, std::max<int64_t>(0, FReadEnd - Position())));
    }
    int64_t Write(const void* Buffer, int64_t Count) override {
        return TQRDFileStream::Write(Buffer, std::min(Count, std::max<int64_t>(0, FWriteEnd - Position())));
    }

private:
    int64_t FReadEnd;
    int64_t FWriteEnd;
};

// One file-to-file copy: SaveToStream of the whole source, or LoadFromStreamWithPosition
// of Span bytes from From, between two files cut as given.
struct FileCopyCase {
    const char* Name;
    bool Load;
    int32_t BlockSize;
    int64_t SourceSize;
    int64_t From;     // Load: the first byte copied
    int64_t Span;     // Load: the bytes asked for
    int64_t ReadEnd;  // where the source's reads stop
    int64_t WriteEnd; // where the target's writes stop
};

// What a copy leaves behind: the error, if one was raised, the target's bytes and both positions.
// The test compares two of these field by field.
struct FileCopyResult {
    qrd::stream_test::Raised Error;
    std::string Target;
    int64_t SourcePosition = 0;
    int64_t TargetPosition = 0;
};

// A copy between two files without a progress handler moves its bytes in runs of blocks;
// with a handler, block by block. Both leave the same target, positions and errors: a run
// that falls short is moved again block by block and raises what that block raises.
TEST_F(QRDFileStreamTest, CopiesBetweenFilesWithoutAHandlerMatchTheBlockCopy) {
    // Not a multiple of the block sizes in the table, so a copy of the whole ends in a partial
    // block: with blocks of 1000 the last one has 123 bytes.
    constexpr int64_t Big = 2500123;
    // Far beyond every size used here, so a stream with this end is not cut.
    constexpr int64_t Max = int64_t{1} << 40;
    const FileCopyCase cases[] = {
        {"save, runs and a short tail", false, 1000, Big, 0, 0, Max, Max},
        {"save, whole runs of 4 KiB blocks", false, 4096, 4096 * 512, 0, 0, Max, Max},
        {"save, one block", false, 102400, 300, 0, 0, Max, Max},
        {"save, blocks of 1 MiB", false, 1 << 20, Big, 0, 0, Max, Max},
        {"save, the source cut in the second run", false, 4000, Big, 0, 0, 1500500, Max},
        {"save, the target full in the first run", false, 4000, Big, 0, 0, Max, 700300},
        {"load, a span from an odd offset", true, 1000, Big, 318, Big - 318, Max, Max},
        {"load, a span past the end", true, 4000, Big, 318, Big, Max, Max},
        {"load, the source cut in the first run", true, 4096, Big, 10, Big - 10, 900000, Max},
        {"load, the target full in the third run", true, 4000, Big, 0, Big, Max, 2200000},
    };
    const std::vector<uint8_t> bytes = qrd::stream_test::RandomBytes(static_cast<size_t>(Big), 35);
    for (const FileCopyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string sourcePath = FFolder / "source.bin";
        WriteFile(sourcePath, std::string(bytes.begin(), bytes.begin() + c.SourceSize));
        auto copy = [&](bool WithHandler) {
            const std::string targetPath = FFolder / "target.bin";
            // Written anew for each copy, so that both start from the same target and the second
            // does not see the first one's result.
            WriteFile(targetPath, "old target bytes");
            FileCopyResult result;
            {
                CutFileStream source(sourcePath, 0x0040, c.ReadEnd, Max);
                CutFileStream target(targetPath, 0x0042, Max, c.WriteEnd);
                // Positions other than 0 show what each direction does with them: saving reads
                // from the source's start but writes from the target's 3, and loading goes by From
                // and replaces the target.
                source.SetPosition(5);
                target.SetPosition(3);
                TQRDFileStream& copier = c.Load ? target : source;
                copier.SetBlockSize(c.BlockSize);
                // An empty handler is enough to select the block-by-block copy, because its
                // presence decides and not what it does.
                if (WithHandler) copier.SetOnProgress([](qrd::TQRDStream*, double, bool&) {});
                result.Error = qrd::stream_test::Catch([&] {
                    if (c.Load)
                        target.LoadFromStreamWithPosition(source, c.From, c.Span);
                    else
                        source.SaveToStream(target);
                });
                // Taken after a possible error but before the streams close, so the positions
                // after a failed copy are compared too.
                result.SourcePosition = source.Position();
                result.TargetPosition = target.Position();
            }
            std::ifstream in(targetPath, std::ios::binary);
            result.Target.assign(std::istreambuf_iterator<char>(in), {});
            return result;
        };
        // The block-by-block copy is the reference that the copy in runs has to match.
        const FileCopyResult blocks = copy(true);
        const FileCopyResult runs = copy(false);
        EXPECT_EQ(runs.Error.Message, blocks.Error.Message);
        EXPECT_EQ(runs.Error.Code, blocks.Error.Code);
        EXPECT_EQ(runs.Target.size(), blocks.Target.size());
        // Compared with EXPECT_TRUE so that a mismatch does not print two strings of up to 2.5
        // million bytes.
        EXPECT_TRUE(runs.Target == blocks.Target);
        EXPECT_EQ(runs.SourcePosition, blocks.SourcePosition);
        EXPECT_EQ(runs.TargetPosition, blocks.TargetPosition);
        // A copy has to fail if either stream is cut or the span passes the source's end, as 318 +
        // 2500123 does. This keeps two copies that agree on a wrong outcome from passing.
        const bool cut = c.ReadEnd < Max || c.WriteEnd < Max || (c.Load && c.From + c.Span > c.SourceSize);
        EXPECT_EQ(runs.Error.Code != 0, cut);
        if (!cut) {
            const auto first = bytes.begin() + (c.Load ? c.From : 0);
            const std::string expected(first, first + (c.Load ? c.Span : c.SourceSize));
            // A saved copy starts behind the three old bytes that the target's position skipped. A
            // loaded one must be the entire file, so old bytes left behind it would fail here.
            EXPECT_EQ(runs.Target.substr(c.Load ? 0 : 3), expected);
        }
    }
}

// Where the memory limit leaves no room for a run, the copy moves its blocks one by one
// and is not refused.
TEST_F(QRDFileStreamTest, ACopyUnderATightLimitMovesBlocks) {
    const std::vector<uint8_t> bytes = Pattern(3000000);
    const std::string sourcePath = FFolder / "source.bin";
    const std::string targetPath = FFolder / "target.bin";
    WriteFile(sourcePath, std::string(bytes.begin(), bytes.end()));
    qrd::TQRDMemoryManager& manager = FMemory.Manager();
    {
        TQRDFileStream source(sourcePath, 0x0040);
        TQRDFileStream target(targetPath, 0xFF00);
        source.SetBlockSize(4096);
        // The limit is set relative to what is already allocated, which leaves 65536 bytes: enough
        // for a block of 4096 but not for a run.
        manager.SetMaxMemorySize(manager.TotalMemAllocated() + 65536);
        const qrd::stream_test::Raised error = qrd::stream_test::Catch([&] { source.SaveToStream(target); });
        // Reset before the checks, so the tight limit covers the copy alone.
        manager.SetMaxMemorySize(0);
        EXPECT_EQ(error.Code, 0) << error.Message;
    }
    std::ifstream in(targetPath, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(bytes.begin(), bytes.end()));
}

TEST_F(QRDFileStreamTest, SaveToFileAndLoadFromFile) {
    const std::string path = FFolder / "copy.bin";
    // More than two default blocks of 102400 bytes, with a partial third of 45200.
    const std::vector<uint8_t> data = Pattern(250000);
    TQRDMemoryStream a;
    a.Write(data.data(), static_cast<int64_t>(data.size()));
    // The position is at the end after the write, yet the whole contents are saved. The file has
    // to be closed again on return, as it is opened by name just below.
    a.SaveToFile(path);
    TQRDMemoryStream b;
    b.LoadFromFile(path);
    EXPECT_EQ(Content(b), data);
}

}  // namespace
