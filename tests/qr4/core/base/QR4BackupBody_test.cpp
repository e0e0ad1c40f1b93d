// The backup body: its three forms restore byte for byte, the block records of a
// compressed body, progress and abort, and the refusals of a block size of 0, of a
// block that does not compress and of damaged blocks.

#include "qr4/core/base/QR4BackupBody.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/foundation/ShortStream.h"

namespace qr4 {
namespace {

using core_test::Bytes;
using core_test::Error;
using core_test::ErrorOf;
using core_test::RaisedError;

// Database-like bytes: text that packs, with some noise.
Bytes DatabaseBytes(size_t size) {
    // The bytes depend on nothing but the size, so two calls with one size give equal databases.
    // CopyPlain relies on this when it builds the same source twice.
    Bytes out(size);
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        // The state steps for each byte, also where it is not used. The unsigned product wraps at
        // 32 bits, which C++ defines, so the sequence is the same on each platform.
        state = state * 1103515245u + 12345u;
        // Bytes 0, 7, 14 and so on take the top 8 bits of the state. The others run through the 13
        // letters 'a' to 'm', so byte 1 is 'b' and byte 13 is 'a' again.
        out[i] = (i % 7 == 0) ? static_cast<uint8_t>(state >> 24) : static_cast<uint8_t>('a' + i % 13);
    }
    return out;
}

// Callers build one info for Write and another for Read, so a restore works because the same
// password and algorithm give the same key both times.
TQR4CryptoInfo Cipher(uint8_t algorithm = craRijndael_256) {
    TQR4CryptoInfo info;
    info.CryptoAlgorithm = algorithm;
    info.CryptoMode = qcmCBC;
    info.SetPassword("secret");
    return info;
}

void FillStream(TQR4MemoryStream& s, const Bytes& bytes) {
    // Emptying first keeps a longer earlier content from leaving a tail. The rewind at the end is
    // needed because the write leaves the position behind the last byte.
    s.SetSize(0);
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
}

// Copies from the start of the buffer whatever the position is, so a stream just written need not
// be rewound.
Bytes StreamBytes(TQR4MemoryStream& s) { return Bytes(s.Buffer(), s.Buffer() + s.StreamSize()); }

struct Body {
    Bytes backup;
    std::vector<double> reports;
};

// Writes a whole body in memory and keeps each reported percent in order. The callback leaves the
// abort flag alone, so the body runs to its end.
Body Write(const TQR4CryptoInfo& info, TQR4CompressionAlgorithm algorithm, uint8_t mode, int32_t bufferSize,
           const Bytes& database) {
    TQR4MemoryStream source;
    FillStream(source, database);
    TQR4MemoryStream dest;
    Body body;
    WriteBackupStream(info, algorithm, mode, bufferSize, source, dest,
                      [&](TQR4Stream* sender, double percent, bool&) {
                          // Progress is measured on the stream that is read, so the sender must be
                          // the database and not the backup.
                          EXPECT_EQ(sender, &source);
                          body.reports.push_back(percent);
                      });
    body.backup = StreamBytes(dest);
    return body;
}

// Returns what reached dest, even when the restore stopped on an error. A caller that passes error
// gets the error to compare; without it, an error fails the test. Code -1 stands for "nothing
// raised".
Bytes Read(const TQR4CryptoInfo& info, TQR4CompressionAlgorithm algorithm, int32_t bufferSize, const Bytes& backup,
           RaisedError* error = nullptr) {
    TQR4MemoryStream source;
    FillStream(source, backup);
    TQR4MemoryStream dest;
    const RaisedError raised = ErrorOf([&] { ReadBackupStream(info, algorithm, bufferSize, dest, source, nullptr); });
    if (error != nullptr) *error = raised;
    else EXPECT_EQ(raised.Code, -1) << raised.Message;
    return StreamBytes(dest);
}

int32_t Int32At(const Bytes& bytes, size_t at) {
    int32_t v = 0;
    // The offset follows packed data of arbitrary length, so it may be unaligned; memcpy reads it
    // where a cast pointer could not.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(BackupBody, EveryFormRestoresTheDatabase) {
    // With blocks of 65,536 this gives two full blocks and a last one of 18,928 bytes, so each
    // form also handles a short last block.
    const Bytes database = DatabaseBytes(150000);
    struct Case {
        const char* name;
        TQR4CryptoInfo info;
        TQR4CompressionAlgorithm algorithm;
        uint8_t mode;
    };
    const Case cases[] = {
        {"plain", TQR4CryptoInfo(), qcaNone, 0},     {"cipher only", Cipher(), qcaNone, 0},
        {"zlib", TQR4CryptoInfo(), qcaZLIB, 6},      {"bzip2 with cipher", Cipher(craBlowfish), qcaBZIP, 3},
        {"PPM", TQR4CryptoInfo(), qcaPPM, 2},
    };
    for (const Case& c : cases) {
        const Body body = Write(c.info, c.algorithm, c.mode, 65536, database);
        EXPECT_EQ(Read(c.info, c.algorithm, 65536, body.backup), database) << c.name;
        // With neither cipher nor compression the body has no header or block records: it must be
        // the database itself.
        if (c.algorithm == qcaNone && c.info.CryptoAlgorithm == 0) {
            EXPECT_EQ(body.backup, database);
        }
    }
}

TEST(BackupBody, CompressedBlocksAndProgress) {
    // 256,000 bytes in blocks of 102,400 make two full blocks and one of 51,200, hence the reports
    // of 40, 80 and 100 percent.
    const Bytes database = DatabaseBytes(256000);
    const Body body = Write(TQR4CryptoInfo(), qcaZLIB, 6, 102400, database);
    std::vector<int32_t> unpacked;
    size_t at = 0;
    // Walks the block records. Each starts with two 32-bit numbers, the packed size P and the
    // unpacked size N, followed by P packed bytes, so the next record lies 8 + P bytes further on.
    while (at < body.backup.size()) {
        unpacked.push_back(Int32At(body.backup, at + 4));
        at += 8 + static_cast<size_t>(Int32At(body.backup, at));
    }
    // The walk ends exactly at the end only if each P is right and nothing follows the last
    // record; a wrong P would overshoot.
    EXPECT_EQ(at, body.backup.size());
    EXPECT_EQ(unpacked, (std::vector<int32_t>{102400, 102400, 51200}));
    const std::vector<double> expected{0, 40, 80, 100, 100};  // 0, after each block, then the end
    ASSERT_EQ(body.reports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(body.reports[i], expected[i], 1e-9) << i;
    EXPECT_EQ(Read(TQR4CryptoInfo(), qcaZLIB, 102400, body.backup), database);
}

TEST(BackupBody, ACipherOnlyBodyNeedsItsBufferSize) {
    const Bytes database = DatabaseBytes(200000);
    // The body is exactly as long as the database, so it has no room for block records and the
    // reader must be told the writer's block size.
    const Body body = Write(Cipher(), qcaNone, 0, 65536, database);
    EXPECT_EQ(body.backup.size(), database.size());
    EXPECT_EQ(Read(Cipher(), qcaNone, 65536, body.backup), database);
    // A wrong block size goes unnoticed here: Read would fail the test on an error, so this line
    // expects a restore that ends normally but yields other bytes.
    EXPECT_NE(Read(Cipher(), qcaNone, 32768, body.backup), database);
}

TEST(BackupBody, AnAbortAtTheFirstReportWritesNothing) {
    TQR4MemoryStream source;
    FillStream(source, DatabaseBytes(10000));
    TQR4MemoryStream dest;
    std::vector<double> reports;
    WriteBackupStream(TQR4CryptoInfo(), qcaZLIB, 6, 4096, source, dest, [&](TQR4Stream*, double percent, bool& abort) {
        reports.push_back(percent);
        // The first report, 0 percent, comes before any block is written. Aborting there leaves
        // dest empty and also drops the closing report of 100.
        abort = true;
    });
    EXPECT_EQ(dest.StreamSize(), 0);
    EXPECT_EQ(reports, std::vector<double>{0});
}

TEST(BackupBody, ABlockThatDoesNotCompressIsNotWritten) {
    TQR4MemoryStream source;
    FillStream(source, DatabaseBytes(10000));
    TQR4MemoryStream dest;
    // Makes the next block compression fail, which is the first one of the call below. Blocks
    // count from 0, so the message names block 0, and not even its record header may reach dest.
    FailNextCompressBuffer();
    EXPECT_EQ(ErrorOf([&] { WriteBackupStream(TQR4CryptoInfo(), qcaZLIB, 6, 4096, source, dest, nullptr); }),
              Error(11377, "Error - cannot compress backup block 0"));
    EXPECT_EQ(dest.StreamSize(), 0);
}

TEST(BackupBody, DamagedBlocksStopBeforeReachingTheDatabase) {
    const Bytes database = DatabaseBytes(10000);
    const int32_t bufferSize = 4096;
    // 10,000 bytes in blocks of 4,096 give blocks of 4,096, 4,096 and 1,808 bytes. The damage goes
    // into block 2, the last one, so two sound blocks come before it.
    const Body body = Write(Cipher(), qcaZLIB, 6, bufferSize, database);
    // The sizes can be read and changed directly although the body has a cipher: the 8 bytes that
    // head each record are not enciphered.
    const size_t block1 = 8 + static_cast<size_t>(Int32At(body.backup, 0));
    const size_t block2 = block1 + 8 + static_cast<size_t>(Int32At(body.backup, block1));
    const Bytes firstTwo(database.begin(), database.begin() + 2 * bufferSize);
    // Takes the bytes by value, so each case damages its own copy and body.backup stays whole for
    // the next one.
    auto setInt32 = [](Bytes b, size_t at, int32_t v) {
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    struct Case {
        const char* name;
        Bytes backup;
    };
    Bytes flipped = body.backup;
    // Skips the 8 bytes of the record header and changes one bit in the sixth byte of the packed
    // data, leaving both sizes intact.
    flipped[block2 + 8 + 5] ^= 0x40;
    // Since block 2 is the last, raising its P by 1 already points past the end of the backup. N
    // may be 1 to 4,096 at most, so 0 and 4,097 are the nearest values outside the range.
    const Case cases[] = {
        {"N 0", setInt32(body.backup, block2 + 4, 0)},
        {"N = BufferSize + 1", setInt32(body.backup, block2 + 4, bufferSize + 1)},
        {"P past the end", setInt32(body.backup, block2, Int32At(body.backup, block2) + 1)},
        {"P 0", setInt32(body.backup, block2, 0)},
        {"packed byte flipped", flipped},
    };
    // The position is the offset where the record of block 2 begins, whichever of its parts is
    // damaged, so one text serves all the cases.
    const std::string text = "Error - backup block 2 is damaged. Position = " + std::to_string(block2);
    for (const Case& c : cases) {
        // Taken before the restore and compared after it: the error path must give back each
        // buffer that the call took from the engine's memory.
        const int64_t memory = core_test::EngineMemoryTotal();
        RaisedError error;
        const Bytes restored = Read(Cipher(), qcaZLIB, bufferSize, c.backup, &error);
        EXPECT_EQ(error, Error(11376, text)) << c.name;
        // Blocks 0 and 1 stay in the database, 8,192 bytes in all, and nothing of block 2 follows
        // them.
        EXPECT_EQ(restored, firstTwo) << c.name;
        EXPECT_EQ(core_test::EngineMemoryTotal(), memory) << c.name;
    }
}

// A database whose reads stop short at ReadLimit.
class ShortSource : public TQR4MemoryStream {
public:
    explicit ShortSource(int64_t readLimit) : FReadLimit(readLimit) {}
    int64_t Read(void* Buffer, int64_t Count) override {
        // Cuts a read at the limit. With a limit of 1,500,000 and the position at 1,450,000, a
        // read of 102,400 gives 50,000 bytes and the next one gives 0. The max with 0 keeps the
        // count from going negative once the position is past the limit.
        return TQR4MemoryStream::Read(Buffer, std::min(Count, std::max<int64_t>(FReadLimit - Position(), 0)));
    }

private:
    // An absolute position in the stream, not a number of bytes read so far.
    int64_t FReadLimit;
};

// What a plain copy leaves: the backup's bytes, the reports, the error and both positions.
struct PlainCopy {
    Bytes backup;
    std::vector<double> reports;
    RaisedError error;
    int64_t sourcePosition = 0;
    int64_t destPosition = 0;
    int writes = 0;
};

// The backup, counting the writes it takes.
class CountingDest : public test_support::ShortStream {
public:
    // The counter is the caller's and is held by reference, so CopyPlain can set it back to 0
    // after filling the stream. It must outlive this object.
    CountingDest(int64_t capacity, int& writes) : ShortStream(capacity), FWrites(writes) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        ++FWrites;
        return ShortStream::Write(Buffer, Count);
    }

private:
    int& FWrites;
};

struct PlainCase {
    const char* name;
    size_t size;
    int32_t blockSize;
    size_t destBefore;        // bytes the backup holds already
    int64_t destPosition;     // where the body goes (-1: at the end)
    int abortAtReport;        // -1: none
    int64_t readLimit;        // -1: none
    int64_t destCapacity;     // -1: none
    int groupedWrites;        // writes of the body when grouped (-1: not checked)
};

// The plain body by WriteBackupStream, or (Reference) by the stream's own block copy.
PlainCopy CopyPlain(const PlainCase& c, bool Reference) {
    // A limit of -1 becomes INT64_MAX, which never shortens a read; the capacity of dest is
    // treated the same way below.
    ShortSource source(c.readLimit < 0 ? INT64_MAX : c.readLimit);
    FillStream(source, DatabaseBytes(c.size));
    // The source is left at a third of its length to show that a body starts at 0 regardless.
    // 3,000,000 bytes in blocks of 1,100,000 take 3 writes, while the last two thirds alone would
    // take 2.
    source.SetPosition(static_cast<int64_t>(c.size / 3));
    PlainCopy out;
    CountingDest dest(c.destCapacity < 0 ? INT64_MAX : c.destCapacity, out.writes);
    const Bytes before(c.destBefore, 0xEE);
    // This write goes through CountingDest too, which is why the count is reset before the body.
    // Unless a position is set, dest stays at the end of these bytes.
    if (!before.empty()) dest.WriteBuffer(before.data(), static_cast<int64_t>(before.size()));
    if (c.destPosition >= 0) dest.SetPosition(c.destPosition);
    out.writes = 0;
    TQR4ProgressEvent progress = [&](TQR4Stream* sender, double percent, bool& abort) {
        EXPECT_EQ(sender, &source);
        // The size before the push is the number of the current report, so 4 aborts at the fifth
        // report, the one after the fourth block. The aborting report is still recorded, and -1
        // never matches.
        if (static_cast<int>(out.reports.size()) == c.abortAtReport) abort = true;
        out.reports.push_back(percent);
    };
    out.error = ErrorOf([&] {
        if (!Reference) return WriteBackupStream(TQR4CryptoInfo(), qcaNone, 0, c.blockSize, source, dest, progress);
        // The stream's own copy takes its block size and progress event from the source, so both
        // must be set before SaveToStream.
        source.SetBlockSize(c.blockSize);
        source.SetOnProgress(progress);
        source.SaveToStream(dest);
    });
    // Read after an error or abort as well, because both ways must leave the streams at the same
    // places then too.
    out.sourcePosition = source.Position();
    out.destPosition = dest.Position();
    out.backup.assign(dest.Memory(), dest.Memory() + dest.Size());
    return out;
}

// The plain body reads and writes several blocks at once; what it leaves is what the
// block by block copy leaves, also when aborted inside such a group, when the backup
// already holds bytes after the body's place, and when a read or write comes short.
TEST(BackupBody, APlainBodyIsTheBlockCopysBytesReportsAndErrors) {
    // The last column shows the grouping. 1,048,887 bytes are 10 blocks of 102,400 and 24,887
    // more, and take 2 writes instead of 11. With old bytes after the place, 700,000 bytes in
    // blocks of 65,536 take 11 writes, one per block, so an abort after the fifth block has
    // touched nothing further on.
    const PlainCase cases[] = {
        {"many small blocks", 1000000, 4096, 0, -1, -1, -1, -1, 1},
        {"default blocks, not a multiple", 1048576 + 311, 102400, 311, -1, -1, -1, -1, 2},
        {"a block larger than a group", 3000000, 1100000, 0, -1, -1, -1, -1, 3},
        {"empty database", 0, 102400, 5, -1, -1, -1, -1, 0},
        {"abort at the start", 500000, 4096, 0, -1, 0, -1, -1, 0},
        {"abort inside a group", 3000000, 102400, 306, -1, 4, -1, -1, 1},
        {"abort at a group's last block", 3000000, 102400, 306, -1, 10, -1, -1, 1},
        {"abort at the last block", 300000, 102400, 0, -1, 3, -1, -1, 1},
        {"backup holds bytes after the place", 700000, 65536, 900000, 1000, -1, -1, -1, 11},
        {"abort with bytes after the place", 700000, 65536, 900000, 1000, 5, -1, -1, 5},
        {"short read", 2000000, 102400, 306, -1, -1, 1500000, -1, -1},
        {"short write", 2000000, 102400, 306, -1, -1, -1, 1200000, -1},
        {"short write at a block's end", 2000000, 102400, 0, -1, -1, -1, 1228800, -1},
    };
    for (const PlainCase& c : cases) {
        // The block by block copy sets the expected result, so the table needs no errors, reports
        // or positions of its own.
        const PlainCopy expected = CopyPlain(c, true);
        const PlainCopy got = CopyPlain(c, false);
        EXPECT_EQ(got.error, expected.error) << c.name;
        EXPECT_EQ(got.reports, expected.reports) << c.name;
        EXPECT_EQ(got.backup.size(), expected.backup.size()) << c.name;
        EXPECT_TRUE(got.backup == expected.backup) << c.name;
        EXPECT_EQ(got.sourcePosition, expected.sourcePosition) << c.name;
        EXPECT_EQ(got.destPosition, expected.destPosition) << c.name;
        // The reference writes block by block, so the count is compared with the table and not
        // with expected.writes.
        if (c.groupedWrites >= 0) {
            EXPECT_EQ(got.writes, c.groupedWrites) << c.name;
        }
    }
}

TEST(BackupBody, BlockSizeZeroIsRefusedInEveryForm) {
    struct Case {
        TQR4CryptoInfo info;
        TQR4CompressionAlgorithm algorithm;
    };
    const Case cases[] = {{TQR4CryptoInfo(), qcaNone}, {Cipher(), qcaNone}, {TQR4CryptoInfo(), qcaZLIB}, {Cipher(), qcaBZIP}};
    const RaisedError expected = Error(11378, "Stream block size = 0 is not allowed");
    for (const Case& c : cases) {
        // A negative size is refused with the same code and text as 0, so the message says 0 in
        // both cases.
        for (int32_t size : {0, -1}) {
            TQR4MemoryStream database;
            FillStream(database, DatabaseBytes(100));
            TQR4MemoryStream backup;
            EXPECT_EQ(ErrorOf([&] { WriteBackupStream(c.info, c.algorithm, 6, size, database, backup, nullptr); }),
                      expected);
            // These bytes are no valid backup, yet the error is still the one about the block
            // size: the size is checked before the body is read.
            FillStream(backup, DatabaseBytes(100));
            EXPECT_EQ(ErrorOf([&] { ReadBackupStream(c.info, c.algorithm, size, database, backup, nullptr); }),
                      expected);
        }
    }
}

// The plain buffers a body wiped, as its wipe watch saw them.
struct WipedBuffer {
    size_t Size;
    bool Zero;
};
// At namespace scope because the watch function receives just the data and its size and has
// nowhere else to put its findings.
std::vector<WipedBuffer> Wiped;

void WatchWipe(const uint8_t* Data, size_t Size) {
    // The bytes are examined during the call and only the result is kept, since the buffer goes
    // away afterwards and a stored pointer would dangle.
    Wiped.push_back({Size, std::all_of(Data, Data + Size, [](uint8_t b) { return b == 0; })});
}

// Every buffer that held the database's plain bytes (the block of 4,096, the compressed
// bytes of a compressed body) is zero when it goes, whether the body was written or
// restored whole or an error stopped it half way.
TEST(BackupBody, PlainBuffersAreWipedBeforeTheyGoOnSuccessAndOnError) {
    // 30,000 bytes make eight blocks of up to 4,096, so an error in the third block comes after
    // work was done and with more still to come.
    const Bytes database = DatabaseBytes(30000);
    const TQR4CryptoInfo none;
    struct Form {
        const char* Name;
        TQR4CryptoInfo Info;
        TQR4CompressionAlgorithm Algorithm;
    };
    const Form forms[] = {{"cipher only", Cipher(), qcaNone},
                          {"compressed", none, qcaZLIB},
                          {"compressed and ciphered", Cipher(), qcaZLIB}};
    SetBackupWipeWatch(WatchWipe);
    for (const Form& form : forms) {
        const bool compressed = form.Algorithm != qcaNone;
        const Bytes body = Write(form.Info, form.Algorithm, 6, 4096, database).backup;
        // A changed byte in the third block's data (compressed), or a backup whose reads
        // stop inside the third block (cipher only, where no change is refused).
        Bytes damaged = body;
        if (compressed) {
            const size_t block1 = 8 + static_cast<size_t>(Int32At(body, 0));
            const size_t block2 = block1 + 8 + static_cast<size_t>(Int32At(body, block1));
            damaged[block2 + 8 + 5] ^= 0x40;
        }
        // The closures refer to variables of this loop pass, so they must run before the pass
        // ends.
        const std::vector<std::pair<std::string, std::function<void()>>> runs = {
            {"write", [&] { Write(form.Info, form.Algorithm, 6, 4096, database); }},
            {"restore", [&] { EXPECT_EQ(Read(form.Info, form.Algorithm, 4096, body), database); }},
            {"write into a full stream",
             [&] {
                 TQR4MemoryStream source;
                 FillStream(source, database);
                 // Room for 6,000 bytes: a body with cipher only fits its first block of 4,096 and
                 // runs out inside the second.
                 test_support::ShortStream dest(6000);
                 EXPECT_NE(ErrorOf([&] {
                               WriteBackupStream(form.Info, form.Algorithm, 6, 4096, source, dest, nullptr);
                           }).Code,
                           -1);
             }},
            {"restore of a damaged body",
             [&] {
                 // A body with cipher only has nothing that reveals a changed byte, so its error
                 // comes from a read that ends 100 bytes into the third block, at 8,292.
                 ShortSource source(compressed ? INT64_MAX : 2 * 4096 + 100);
                 FillStream(source, damaged);
                 TQR4MemoryStream dest;
                 EXPECT_NE(ErrorOf([&] { ReadBackupStream(form.Info, form.Algorithm, 4096, dest, source, nullptr); })
                               .Code,
                           -1);
             }},
        };
        for (const auto& [what, run] : runs) {
            SCOPED_TRACE(std::string(form.Name) + ", " + what);
            // Write has already filled the list while making the body, and so did the run before;
            // without this the checks would also count those buffers.
            Wiped.clear();
            run();
            // The loop below passes trivially on an empty list, so a run that wiped nothing must
            // fail here.
            ASSERT_FALSE(Wiped.empty()) << "nothing wiped";
            for (const WipedBuffer& buffer : Wiped) EXPECT_TRUE(buffer.Zero) << buffer.Size << " bytes";
            // Small buffers alone would not prove the point: at least one must be big enough to be
            // the block of 4,096 plain bytes.
            EXPECT_GE(std::count_if(Wiped.begin(), Wiped.end(), [](const WipedBuffer& b) { return b.Size >= 4096; }),
                      1)
                << "the block of plain pages";
            if (compressed) {
                EXPECT_GE(Wiped.size(), 2u) << "the compressed bytes too";
            }
        }
    }
    // The watch stays set for the whole process, so it is removed to keep later tests from adding
    // to the list.
    SetBackupWipeWatch(nullptr);
}

}  // namespace
}  // namespace qr4
