/*
 * Exercises a store that keeps records in a memory cache up to a limit and puts later ones into a
 * temporary file. Add fills it with numbered records, and Read and ReadAll fetch them back by
 * number or by stepping, so content can be compared on both sides of the limit. A record past the
 * limit waits in a page buffer until another is added, a read needs it or the store is saved.
 * Where a test needs an exact limit, a FreeMemoryScope stands before the store, because the
 * constructor derives the limit from free memory.
 */
#include "qr4/storage/tables/QR4TemporaryRecordManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/storage/tables/TemporaryTableSupport.h"

namespace qr4 {
namespace {

using core_test::Bytes;
using core_test::Concat;
using core_test::Content;
using core_test::Error;
using core_test::ErrorOf;
using core_test::Hex;
using core_test::Int32LE;
using core_test::Int64LE;
using temp_test::FreeMemoryScope;

// A record of Size bytes that names its number, so that any mix-up shows.
Bytes Record(int64_t No, int32_t Size) {
    Bytes r(static_cast<size_t>(Size), 0);
    const std::string text = "record " + std::to_string(No) + "#";
    // The rest of the record stays zero: Record(3, 16) is "record 3#" and seven zero bytes. The
    // minimum keeps the copy inside short records; at 8 bytes "record 3" fits and the "#" is
    // dropped.
    std::memcpy(r.data(), text.data(), std::min(text.size(), r.size()));
    return r;
}

// From must equal the store's present record count, since numbers are given out in order from 0
// and each new id is checked against i. The function returns void because a failed ASSERT leaves
// it with a plain return; the calling test then goes on.
void Add(TQR4TemporaryRecordManager& Store, int64_t From, int64_t Count) {
    for (int64_t i = From; i < From + Count; ++i) {
        Bytes r = Record(i, Store.RecordBufferSize());
        TQR4RecordID id;
        ASSERT_TRUE(Store.AddRecord(r.data(), id, -1));
        ASSERT_EQ(TemporaryRecordNumber(id), i);
    }
}

Bytes Read(TQR4TemporaryRecordManager& Store, int64_t No) {
    Bytes r(static_cast<size_t>(Store.RecordBufferSize()));
    Store.ReadRecordByNo(r.data(), No);
    return r;
}

// Every record from the first position on, by grmNext.
std::vector<Bytes> ReadAll(TQR4TemporaryRecordManager& Store) {
    // One info serves the whole walk. A successful step clears FirstPosition and stores the new
    // RecordID, so the next call moves on from there instead of returning record 0 again. The
    // buffer is overwritten by each step, which is why a copy goes into the result.
    std::vector<Bytes> all;
    Bytes buffer(static_cast<size_t>(Store.RecordBufferSize()));
    TQR4NavigationInfo info;
    info.RecordBuffer = buffer.data();
    info.FirstPosition = true;
    info.GetRecordMode = grmNext;
    for (Store.GetRecordBuffer(info); info.GetRecordResult == grrOK; Store.GetRecordBuffer(info))
        all.push_back(buffer);
    return all;
}

TEST(TemporaryRecordManager, ARecordSizeOfZeroIsRefused) {
    // The record size divides the memory share when the cache limit is worked out, so zero is
    // turned away in the constructor.
    EXPECT_EQ(ErrorOf([] { TQR4TemporaryRecordManager store(0, 10, 1000); }),
              Error(10124, "Invalid record size = 0"));
}

TEST(TemporaryRecordManager, TheCacheLimitIsATenthOfTheFreeMemoryInRecords) {
    struct Case {
        int64_t FreeMemory;
        int32_t RecordSize;
        int32_t Limit;
    };
    // The limit is free memory / 10 / record size, rounded down: 104857600 / 10 / 100 = 104857,
    // and 999 bytes leave no room for even one record of 100. The last case would exceed 32 bits
    // and is held at 2147483647.
    for (const Case& c : {Case{104857600, 100, 104857}, Case{160, 8, 2}, Case{999, 100, 0},
                          Case{int64_t{1} << 50, 1, 2147483647}}) {
        FreeMemoryScope memory(c.FreeMemory);
        // A request for 0 records per page is raised to 1, so the page size equals the record
        // size.
        TQR4TemporaryRecordManager store(c.RecordSize, 0, 1000);
        EXPECT_EQ(store.MaxCachedRecordCount(), c.Limit) << c.FreeMemory << " / " << c.RecordSize;
        EXPECT_EQ(store.RecordsPerPage(), 1);
        EXPECT_EQ(store.PageSize(), c.RecordSize);
    }
}

TEST(TemporaryRecordManager, RecordsLargerThanATenthOfTheFreeMemoryGoStraightToTheSpillFile) {
    // The limit is 0 here, so no cache slot is allocated and even record 0 goes to the page
    // buffer.
    FreeMemoryScope memory(999);
    TQR4TemporaryRecordManager store(100, 10, 1000);
    Add(store, 0, 1);
    EXPECT_EQ(store.AllocatedRecordCount(), 0);
    EXPECT_EQ(store.TempPageRecordCount(), 1);
    ASSERT_NE(store.TempPageFile(), nullptr);
    EXPECT_EQ(Read(store, 0), Record(0, 100));
}

TEST(TemporaryRecordManager, TheCacheGrowsByAllocRecordsByUpToItsLimit) {
    FreeMemoryScope memory(int64_t{1} << 30);
    TQR4TemporaryRecordManager store(16, 10, 1000);
    Add(store, 0, 1);
    EXPECT_EQ(store.AllocatedRecordCount(), 1000);
    Add(store, 1, 1000);
    // The 1001st record finds all 1000 slots taken, and the cache grows by a full step of 1000
    // although one slot would do.
    EXPECT_EQ(store.AllocatedRecordCount(), 2000);
    EXPECT_EQ(store.CachedRecordCount(), 1001);

    // 240000 / 10 / 16 gives a limit of 1500, so the second growth adds 500 slots instead of 1000.
    // Of the 1601 records added, numbers 1500 to 1600 go to the spill file; the reads below cover
    // both sides of each boundary.
    FreeMemoryScope small(16 * 10 * 1500);
    TQR4TemporaryRecordManager limited(16, 10, 1000);
    Add(limited, 0, 1001);
    EXPECT_EQ(limited.AllocatedRecordCount(), 1500);
    Add(limited, 1001, 600);
    EXPECT_EQ(limited.AllocatedRecordCount(), 1500);
    EXPECT_EQ(limited.CachedRecordCount(), 1500);
    for (int64_t n : {0, 999, 1000, 1499, 1500, 1600}) EXPECT_EQ(Read(limited, n), Record(n, 16)) << n;
}

TEST(TemporaryRecordManager, TheRecordAfterTheLastCacheSlotStartsTheSpillFileAndReadsBackAtOnce) {
    temp_test::EncryptionScope plain(false);  // the file's bytes are read below
    FreeMemoryScope memory(16 * 10 * 3);
    TQR4TemporaryRecordManager store(16, 10, 1000);
    Add(store, 0, 3);
    EXPECT_EQ(store.TempPageFile(), nullptr);
    Add(store, 3, 1);
    ASSERT_NE(store.TempPageFile(), nullptr);
    // The file already exists but is still empty, as record 3 waits in the page buffer. Reading it
    // writes the buffer out first, which brings the count to 0 and the size to 16.
    EXPECT_EQ(store.TempPageFile()->Size(), 0);
    EXPECT_EQ(Read(store, 3), Record(3, 16));
    EXPECT_EQ(store.TempPageRecordCount(), 0);
    // The stream holds the record (its cached block is the newest copy of the file's).
    EXPECT_EQ(store.TempPageFile()->Size(), 16);
    Bytes file(16);
    // The stream's position is wherever the store left it, so it is moved to the start before the
    // raw read.
    store.TempPageFile()->Seek(0, platform::soBeginning);
    EXPECT_EQ(store.TempPageFile()->Read(file.data(), 16), 16);
    EXPECT_EQ(file, Record(3, 16));
}

TEST(TemporaryRecordManager, ASpilledRecordWaitsInThePageBufferUntilTheNextIsAdded) {
    FreeMemoryScope memory(32 * 10 * 5);
    // The cache holds 5 records and grows by 2 slots at a time. A page is set to 4 records, yet
    // the buffer never holds more than one in the loop below.
    TQR4TemporaryRecordManager store(32, 4, 2);
    Add(store, 0, 5);
    for (int64_t n = 5; n < 9; ++n) {
        Add(store, n, 1);
        EXPECT_EQ(store.TempPageRecordCount(), 1);
        // Each addition writes out the record before it: after record 5 the file is empty, after
        // record 8 it holds records 5 to 7, or 96 bytes.
        EXPECT_EQ(store.TempPageFile()->Size(), (n - 5) * 32) << n;
    }
    Add(store, 9, 41);
    const std::vector<Bytes> all = ReadAll(store);
    ASSERT_EQ(all.size(), 50u);
    for (int64_t n = 0; n < 50; ++n) EXPECT_EQ(all[static_cast<size_t>(n)], Record(n, 32)) << n;
    EXPECT_EQ(store.TempPageRecordCount(), 0);
    // Reading to the end also flushed record 49, so the file holds all 45 records past the cache.
    EXPECT_EQ(store.TempPageFile()->Size(), 45 * 32);
}

TEST(TemporaryRecordManager, RecordIdsHoldTheFortyEightBitRecordNumber) {
    const TQR4RecordID id{5, 1};
    // The first field is the low 32 bits and the second the high 16: 1 * 4294967296 + 5 =
    // 4294967301. The low part counts as unsigned, so -1 stands for 32 set bits in the largest
    // number below.
    EXPECT_EQ(TemporaryRecordNumber(id), 4294967301);
    EXPECT_EQ(TemporaryRecordID(4294967301), id);
    EXPECT_EQ(TemporaryRecordNumber(TQR4RecordID{-1, 0xFFFF}), (int64_t{1} << 48) - 1);

    TQR4TemporaryRecordManager store(8, 10, 1000);
    Add(store, 0, 3);
    TQR4RecordID far = id;
    EXPECT_FALSE(store.IsRecordExists(far, -1));
    TQR4RecordID last = TemporaryRecordID(2);
    EXPECT_TRUE(store.IsRecordExists(last, -1));
    // The approximate record number counts from 1, so record 2 gives 3; an id past the end gives
    // -1.
    EXPECT_EQ(store.GetApproximateRecNo(last, -1), 3);
    EXPECT_EQ(store.GetApproximateRecNo(TemporaryRecordID(3), -1), -1);
}

TEST(TemporaryRecordManager, NavigationFollowsTheTableOfSteps) {
    struct Case {
        bool First;
        bool Last;
        int64_t From;
        TQR4GetRecordMode Mode;
        TQR4GetRecordResult Result;
        int64_t To;
    };
    // With three records stored, a position flag overrides the id: From 7 does not exist, yet
    // grmNext from the first position reaches record 0. A step that fails leaves both the id and
    // the flags as they were.
    const Case cases[] = {
        {true, false, 7, grmCurrent, grrError, 7}, {true, false, 7, grmNext, grrOK, 0},
        {true, false, 7, grmPrior, grrBOF, 7},     {false, true, 7, grmCurrent, grrError, 7},
        {false, true, 7, grmNext, grrEOF, 7},      {false, true, 0, grmPrior, grrOK, 2},
        {false, false, 1, grmCurrent, grrOK, 1},   {false, false, 3, grmCurrent, grrError, 3},
        {false, false, 1, grmNext, grrOK, 2},      {false, false, 2, grmNext, grrEOF, 2},
        {false, false, 1, grmPrior, grrOK, 0},     {false, false, 0, grmPrior, grrBOF, 0},
    };
    TQR4TemporaryRecordManager store(8, 10, 1000);
    Add(store, 0, 3);
    for (const Case& c : cases) {
        Bytes buffer(8);
        TQR4NavigationInfo info;
        info.RecordBuffer = buffer.data();
        info.FirstPosition = c.First;
        info.LastPosition = c.Last;
        info.RecordID = TemporaryRecordID(c.From);
        info.GetRecordMode = c.Mode;
        store.GetRecordBuffer(info);
        SCOPED_TRACE(testing::Message() << c.First << c.Last << " from " << c.From << " mode " << c.Mode);
        EXPECT_EQ(info.GetRecordResult, c.Result);
        EXPECT_EQ(TemporaryRecordNumber(info.RecordID), c.To);
        if (c.Result == grrOK) {
            EXPECT_EQ(buffer, Record(c.To, 8));
        }
        EXPECT_EQ(info.FirstPosition, c.First && c.Result != grrOK);
        EXPECT_EQ(info.LastPosition, c.Last && c.Result != grrOK);
    }
    TQR4TemporaryRecordManager empty(8, 10, 1000);
    TQR4NavigationInfo info;
    // No buffer is set because no record is expected to be copied: stepping forward in an empty
    // store answers grrEOF, not grrBOF.
    info.FirstPosition = true;
    info.GetRecordMode = grmNext;
    empty.GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrEOF);
}

TEST(TemporaryRecordManager, ARefusedCacheGrowthMakesAddRecordAnswerFalse) {
    FreeMemoryScope memory(int64_t{1} << 30);
    TQR4TemporaryRecordManager store(16, 10, 10);
    Add(store, 0, 10);
    // All 10 slots are in use, so the next record needs the allocation that is refused here.
    MemoryManager->RefuseAllocation(1);
    Bytes r = Record(10, 16);
    // An arbitrary id shows that a failed AddRecord leaves the caller's value alone. The record
    // does not fall back to the spill file either, since the cache is still far below its limit.
    TQR4RecordID id{77, 7};
    EXPECT_FALSE(store.AddRecord(r.data(), id, -1));
    EXPECT_EQ(store.GetRecordCount(), 10);
    EXPECT_EQ(store.AllocatedRecordCount(), 10);
    EXPECT_EQ(id, (TQR4RecordID{77, 7}));
    EXPECT_EQ(store.TempPageFile(), nullptr);
    // The next growth is not refused.
    Add(store, 10, 1);
    EXPECT_EQ(Read(store, 10), Record(10, 16));
}

TEST(TemporaryRecordManager, EmptyReleasesTheCacheAndRemovesTheSpillFile) {
    // The total is taken outside the block so that the comparison at the end also covers what the
    // store's destructor releases.
    const int64_t before = core_test::EngineMemoryTotal();
    {
        FreeMemoryScope memory(16 * 10 * 4);
        TQR4TemporaryRecordManager store(16, 10, 1000);
        Add(store, 0, 20);
        // The path is copied before Empty, which takes the spill file away.
        const std::filesystem::path file = temp_test::PathOf(store.TempPageFile()->FileName());
        EXPECT_TRUE(std::filesystem::exists(file));
        store.Empty(-1);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(store.GetRecordCount(), 0);
        EXPECT_EQ(store.AllocatedRecordCount(), 0);
        EXPECT_EQ(store.CachedRecordCount(), 0);
        // Empty keeps the limit of 4, so the store can be filled again and record 5 goes to a new
        // spill file.
        EXPECT_EQ(store.MaxCachedRecordCount(), 4);
        Add(store, 0, 6);
        EXPECT_EQ(Read(store, 5), Record(5, 16));
    }
    EXPECT_EQ(core_test::EngineMemoryTotal(), before);
}

TEST(TemporaryRecordManager, WhileEncryptionIsInUseTheSpillFileHoldsNoRunOfAnyRecord) {
    temp_test::EncryptionScope encryption;
    FreeMemoryScope memory(64 * 10 * 100);
    TQR4TemporaryRecordManager store(64, 10, 1000);
    std::vector<Bytes> records;
    for (int64_t i = 0; i < 10000; ++i) {
        Bytes r(64, 0);
        std::string text = "SECRET-MARKER-TEXT-" + std::to_string(i) + "-";
        while (text.size() < 64) text += text;
        std::memcpy(r.data(), text.data(), 64);
        TQR4RecordID id;
        ASSERT_TRUE(store.AddRecord(r.data(), id, -1));
        // This keeps 21 samples for the search below: every 500th record and the last one, which
        // must end up at the back for the final read.
        if (i % 500 == 0 || i == 9999) records.push_back(std::move(r));
    }
    // The last record is still in the page buffer and would otherwise not be handed to the stream
    // before the file is examined.
    store.FlushTempPage();
    TQR4TempFileStream* file = store.TempPageFile();
    ASSERT_NE(file, nullptr);
    const std::filesystem::path path = temp_test::PathOf(file->FileName());
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    // Both folders are resolved first, so a temporary folder reached through a symbolic link still
    // compares equal.
    EXPECT_EQ(std::filesystem::weakly_canonical(path.parent_path()), std::filesystem::weakly_canonical(folder));
    EXPECT_EQ(path.filename().string().rfind("QRD", 0), 0u);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(file->Encrypted());
    const Bytes bytes = temp_test::FileBytes(path);
    // The file is read by path, past the stream, so the bound allows for bytes not yet on disk:
    // 9900 spilled records make 633600 bytes, and at least 568064 must be there.
    EXPECT_GE(bytes.size(), static_cast<size_t>(9900 * 64 - 65536));
    const uint8_t marker[] = "SECRET-MARKER-TE";
    // The length of 16 leaves out the terminating zero of the array, which the records do not
    // contain.
    EXPECT_FALSE(temp_test::HoldsRun(bytes, marker, 16));
    for (const Bytes& r : records)
        for (size_t at = 0; at + 16 <= r.size(); at += 16) EXPECT_FALSE(temp_test::HoldsRun(bytes, r.data() + at, 16));
    EXPECT_EQ(Read(store, 9999), records.back());
    store.Empty(-1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Record size 8, 3 records, a cache limit of 2, 10 records per page, AllocRecordsBy 1000.
Bytes SmallStoreSection() {
    // The order is record size, record count, records per page, page bytes, two cache counts,
    // cache limit and growth step, then the cached records, the spill file's length in bytes and
    // its content. That makes 36 + 16 + 8 + 8 = 68 bytes.
    return Concat({Int32LE(8), Int64LE(3), Int32LE(10), Int32LE(80), Int32LE(2), Int32LE(2), Int32LE(2),
                   Int32LE(1000), Record(0, 8), Record(1, 8), Int64LE(8), Record(2, 8)});
}

TEST(TemporaryRecordManager, TheStoreSectionHoldsCountsCachedRecordsAndTheSpillFile) {
    FreeMemoryScope memory(160);
    TQR4TemporaryRecordManager store(8, 10, 1000);
    Add(store, 0, 3);
    EXPECT_EQ(store.TempPageRecordCount(), 1);
    platform::TMemoryStream stream;
    // Record 2 is still in the page buffer, so saving has to write it out for the spill part to
    // hold its 8 bytes.
    store.SaveToStream(stream);
    const Bytes saved = Content(stream);
    EXPECT_EQ(saved.size(), 68u);
    EXPECT_EQ(saved, SmallStoreSection());
    // The header is compared with literal bytes too, so the check does not rest on the same
    // helpers that built the expected section.
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 36),
              Hex("08 00 00 00 03 00 00 00 00 00 00 00 0A 00 00 00 50 00 00 00 02 00 00 00 02 00 00 00 02 00 00 00 "
                  "E8 03 00 00"));
}

TEST(TemporaryRecordManager, ALoadedStoreKeepsTheSavedLimitAndLeavesTheSourceAfterItsSection) {
    platform::TMemoryStream stream;
    core_test::Fill(stream, Concat({SmallStoreSection(), Hex("AB CD")}));
    FreeMemoryScope memory(int64_t{1} << 30);
    // The receiving store differs in page size, growth step and content, so each value checked
    // after loading must come from the stream. Free memory alone would give a limit of 13421772,
    // not 2.
    TQR4TemporaryRecordManager store(8, 3, 7);
    Add(store, 0, 5);
    store.LoadFromStream(stream);
    // The two bytes after the section are left unread for whoever reads the stream next.
    EXPECT_EQ(stream.Position(), 68);
    EXPECT_EQ(store.MaxCachedRecordCount(), 2);
    EXPECT_EQ(store.RecordsPerPage(), 10);
    EXPECT_EQ(store.AllocRecordsBy(), 1000);
    EXPECT_EQ(store.GetRecordCount(), 3);
    const std::vector<Bytes> all = ReadAll(store);
    EXPECT_EQ(all, (std::vector<Bytes>{Record(0, 8), Record(1, 8), Record(2, 8)}));
    // New records follow the saved ones, past the saved limit into the spill file.
    Add(store, 3, 12);
    EXPECT_EQ(store.AllocatedRecordCount(), 2);
    EXPECT_EQ(Read(store, 14), Record(14, 8));
    EXPECT_EQ(Read(store, 2), Record(2, 8));
    platform::TMemoryStream again;
    store.SaveToStream(again);
    TQR4TemporaryRecordManager copy(8, 10, 1000);
    // Saving leaves the stream at its end, so it is set back before the copy loads from it.
    again.SetPosition(0);
    copy.LoadFromStream(again);
    EXPECT_EQ(ReadAll(copy), ReadAll(store));
}

TEST(TemporaryRecordManager, ALoadedCacheOfFewerSlotsThanAGrowthStepGrowsOnUnchanged) {
    platform::TMemoryStream stream;
    core_test::Fill(stream, Concat({Int32LE(8), Int64LE(3), Int32LE(10), Int32LE(80), Int32LE(3), Int32LE(3),
                                    Int32LE(5000), Int32LE(1000), Record(0, 8), Record(1, 8), Record(2, 8),
                                    Int64LE(0)}));
    TQR4TemporaryRecordManager store(8, 10, 1000);
    store.LoadFromStream(stream);
    EXPECT_EQ(store.AllocatedRecordCount(), 3);
    Add(store, 3, 1);
    // Growth adds a full step to the 3 loaded slots, 3 + 1000 = 1003, rather than rounding to a
    // multiple of 1000. The 1504 records then need one more step, to 2003.
    EXPECT_EQ(store.AllocatedRecordCount(), 1003);
    Add(store, 4, 1500);
    EXPECT_EQ(store.AllocatedRecordCount(), 2003);
    for (int64_t n : {0, 2, 3, 999, 1000, 1002, 1003, 1503}) EXPECT_EQ(Read(store, n), Record(n, 8)) << n;
    // The saved limit of 5000 is not reached, so nothing spills.
    EXPECT_EQ(store.TempPageFile(), nullptr);
}

TEST(TemporaryRecordManager, ANewStoreSavesNoRecordsAndLoadsWithoutASpillFile) {
    TQR4TemporaryRecordManager store(8, 10, 1000);
    // No free memory is set here, so the limit depends on the machine and is read from the store
    // for the expected bytes.
    const int32_t limit = store.MaxCachedRecordCount();
    platform::TMemoryStream stream;
    store.SaveToStream(stream);
    EXPECT_EQ(Content(stream), Concat({Int32LE(8), Int64LE(0), Int32LE(10), Int32LE(80), Int32LE(0), Int32LE(0),
                                       Int32LE(limit), Int32LE(1000), Int64LE(0)}));
    stream.SetPosition(0);
    TQR4TemporaryRecordManager copy(8, 1, 1);
    copy.LoadFromStream(stream);
    EXPECT_EQ(copy.GetRecordCount(), 0);
    // A spill length of 0 in the stream makes loading create no file.
    EXPECT_EQ(copy.TempPageFile(), nullptr);
}

}  // namespace
}  // namespace qr4
