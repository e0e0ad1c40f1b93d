/*
 * Exercises a page journal: a side file holding the old images of database pages, from which an
 * interrupted change can be undone. A writer goes through Create, Append and Flush, and then
 * either Finish, which ends the change, or Abandon, which leaves the file as a stopped process
 * would. The tests then open that file with a reader or let RecoverDatabaseFile apply it, often
 * after altering its bytes. Each test works in a temporary folder of its own, and a step hook, set
 * through a free function, records the order of events or breaks it off.
 */
#include "common/PageJournal.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace common {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Small pages keep the offsets easy to follow: the four-page database has 256 bytes, and page 3
// starts at 192.
constexpr int64_t PageSize = 64;

// A file that cannot be opened reads as empty, the same as one with no bytes.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The parentheses matter: with braces this would be a list of two bytes, not PageSize copies of
// the fill.
Bytes Page(uint8_t fill) { return Bytes(PageSize, fill); }

// Shows whether a path still names the same file, as rewriting in place keeps the inode number.
// Gives 0 when the path cannot be examined.
ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class PageJournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/QRDjournalXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FFolder = pattern;
        FDatabase = FFolder + "/db.qrd";
        FJournal = PageJournalName(FDatabase);
    }
    void TearDown() override {
        // A hook may refer to local variables of a test that has ended, so it is cleared before
        // the next test can set it off.
        SetPageJournalStepHook({});
        fs::remove_all(FFolder);
    }

    // A database of four pages filled 1, 2, 3, 4.
    Bytes Original() const {
        Bytes bytes;
        for (uint8_t i = 1; i <= 4; ++i) {
            const Bytes page = Page(i);
            bytes.insert(bytes.end(), page.begin(), page.end());
        }
        return bytes;
    }

    // Journals pages 1 and 3 of the original, flushes, then changes them in place and
    // appends a fifth page, as a writer would.
    void JournalAndChange(TPageJournalWriter& writer) {
        const Bytes original = Original();
        WriteFile(FDatabase, original);
        // Records the old size, 256 bytes, before the file grows to 320; recovery needs it to cut
        // off the fifth page.
        writer.Create(FJournal, static_cast<int64_t>(original.size()), PageSize, true);
        for (const int64_t page : {1, 3}) writer.Append(page * PageSize, original.data() + page * PageSize, PageSize);
        // The images have to be in the journal before the pages are overwritten, because
        // afterwards the old bytes exist nowhere else.
        writer.Flush();
        Bytes changed = original;
        std::memset(changed.data() + PageSize, 0xAA, PageSize);
        std::memset(changed.data() + 3 * PageSize, 0xBB, PageSize);
        const Bytes extra = Page(0xCC);
        changed.insert(changed.end(), extra.begin(), extra.end());
        WriteFile(FDatabase, changed);
    }

    std::string FFolder;
    std::string FDatabase;
    std::string FJournal;
};

TEST_F(PageJournalTest, TheNameIsTheDatabaseNameWithJournalAppended) {
    EXPECT_EQ(PageJournalName("/a/b.qrd"), "/a/b.qrd-journal");
}

TEST_F(PageJournalTest, ARecoveryPutsBackTheImagesAndTheSizeAndRemovesTheJournal) {
    TPageJournalWriter writer;
    JournalAndChange(writer);
    writer.Abandon();  // the writer stops before the database is flushed
    EXPECT_EQ(RecoverDatabaseFile(FDatabase, FJournal), TPageJournalState::Valid);
    // Pages 1 and 3 get back their fills of 2 and 4, and the appended 64 bytes are gone.
    EXPECT_EQ(ReadFile(FDatabase), Original());
    EXPECT_FALSE(PageJournalExists(FJournal));
    // The first recovery removed the journal, so a second one finds nothing to do and reports
    // that.
    EXPECT_EQ(RecoverDatabaseFile(FDatabase, FJournal), TPageJournalState::Missing);
}

TEST_F(PageJournalTest, AFinishedJournalIsGoneAndLeavesTheChangedFile) {
    TPageJournalWriter writer;
    JournalAndChange(writer);
    // Taken before Finish, so the last comparison shows that neither ending the journal nor the
    // recovery after it touched the database.
    const Bytes changed = ReadFile(FDatabase);
    writer.Finish(true);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_FALSE(PageJournalExists(FJournal));
    EXPECT_EQ(RecoverDatabaseFile(FDatabase, FJournal), TPageJournalState::Missing);
    EXPECT_EQ(ReadFile(FDatabase), changed);
}

TEST_F(PageJournalTest, ARangeIsJournaledOnceAndBytesPastTheOldSizeNever) {
    TPageJournalWriter writer;
    const Bytes original = Original();
    WriteFile(FDatabase, original);
    writer.Create(FJournal, static_cast<int64_t>(original.size()), PageSize, false);
    EXPECT_FALSE(writer.Covers(0, PageSize));
    EXPECT_TRUE(writer.Covers(4 * PageSize, PageSize)) << "appended bytes need no image";
    writer.Append(0, original.data(), PageSize);
    writer.Append(0, Page(9).data(), PageSize);  // the first image stays
    EXPECT_EQ(writer.RecordCount(), 1u);
    // Bytes 10 to 29 lie inside the journaled first page; a range need not match a record exactly
    // to be covered.
    EXPECT_TRUE(writer.Covers(10, 20));
    // A page that reaches past the old end keeps only the bytes before it.
    writer.Append(3 * PageSize + 32, original.data() + 3 * PageSize + 32, PageSize);
    // The range starts at 224 and asks for 64 bytes, but the old size is 256, so 32 bytes are
    // journaled.
    EXPECT_EQ(writer.RecordCount(), 2u);
    // Bytes 32 to 95 are half journaled and half new. Such a range is neither skipped nor added
    // but raises.
    EXPECT_THROW(writer.Append(PageSize / 2, original.data(), PageSize), EPageJournal) << "part of a journaled range";
    writer.Flush();
    writer.Abandon();
    TPageJournalReader reader;
    ASSERT_EQ(reader.Open(FJournal), TPageJournalState::Valid);
    std::vector<std::pair<int64_t, Bytes>> records;
    EXPECT_EQ(reader.ForEachRecord([&](int64_t Offset, const uint8_t* Data, int64_t Size) {
        // The image is copied out so that it can be compared after the pass over the records is
        // over.
        records.emplace_back(Offset, Bytes(Data, Data + Size));
    }), 2u);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, 0);
    EXPECT_EQ(records[0].second, Page(1));
    EXPECT_EQ(records[1].first, 3 * PageSize + 32);
    // The clipped record holds the last 32 bytes of page 3, whose fill is 4.
    EXPECT_EQ(records[1].second, Bytes(PageSize - 32, 4));
    EXPECT_EQ(reader.Header().DatabaseSize, 4 * PageSize);
    EXPECT_EQ(reader.Header().PageSize, static_cast<uint32_t>(PageSize));
}

// Damage done to a flushed journal of two records (pages 1 and 3) and what a reader makes
// of it.
struct TDamage {
    const char* Name;
    int64_t Position;  // byte flipped, or -1
    int64_t CutTo;     // the file cut to this size, or -1
    TPageJournalState State;
    // Checked only when the state is Valid; it counts the records delivered before the first bad
    // one.
    uint32_t Records;
};

TEST_F(PageJournalTest, ATornOrDamagedJournalIsInvalidOrEndsAtItsFirstBadRecord) {
    // The length of one record in the file, so the second starts at PageJournalHeaderSize +
    // record.
    constexpr int64_t record = PageJournalRecordHeaderSize + PageSize;
    // Damage to the header makes the whole journal invalid, while damage to a record leaves it
    // valid but ends it there. With the first record changed the count is 0, although the second
    // is still intact.
    const TDamage cases[] = {
        {"intact", -1, -1, TPageJournalState::Valid, 2},
        {"empty file", -1, 0, TPageJournalState::Invalid, 0},
        {"header cut short", -1, 100, TPageJournalState::Invalid, 0},
        {"magic changed", 0, -1, TPageJournalState::Invalid, 0},
        {"database size changed", 17, -1, TPageJournalState::Invalid, 0},
        {"record count changed", 24, -1, TPageJournalState::Invalid, 0},
        {"header CRC changed", 33, -1, TPageJournalState::Invalid, 0},
        {"first record's offset changed", PageJournalHeaderSize + 1, -1, TPageJournalState::Valid, 0},
        {"first record's image changed", PageJournalHeaderSize + 40, -1, TPageJournalState::Valid, 0},
        {"second record's image changed", PageJournalHeaderSize + record + 20, -1, TPageJournalState::Valid, 1},
        {"second record cut short", -1, PageJournalHeaderSize + record + 30, TPageJournalState::Valid, 1},
        {"second record's size past the journal's end", PageJournalHeaderSize + record + 8, -1, TPageJournalState::Valid, 1},
        {"no records", -1, PageJournalHeaderSize, TPageJournalState::Valid, 0},
    };
    for (const TDamage& damage : cases) {
        SCOPED_TRACE(damage.Name);
        {
            // Every case builds its own journal and database, and the inner block ends the
            // writer's life before the file is altered.
            TPageJournalWriter writer;
            JournalAndChange(writer);
            writer.Abandon();
        }
        Bytes journal = ReadFile(FJournal);
        // Flipping a single bit changes the byte whatever its value was, which writing a fixed
        // value would not ensure.
        if (damage.Position >= 0) journal[static_cast<size_t>(damage.Position)] ^= 0x40;
        if (damage.CutTo >= 0) journal.resize(static_cast<size_t>(damage.CutTo));
        WriteFile(FJournal, journal);
        TPageJournalReader reader;
        EXPECT_EQ(reader.Open(FJournal), damage.State);
        if (damage.State == TPageJournalState::Valid) {
            EXPECT_EQ(reader.ForEachRecord([](int64_t, const uint8_t*, int64_t) {}), damage.Records);
        }
        reader.Close();
        fs::remove(FJournal);
    }
}

TEST_F(PageJournalTest, RecordsAfterTheLastFlushOrFromAnEarlierJournalAreNotApplied) {
    const Bytes original = Original();
    WriteFile(FDatabase, original);
    {
        // An earlier journal of the same name with three records.
        TPageJournalWriter earlier;
        earlier.Create(FJournal, 4 * PageSize, PageSize, false);
        for (int64_t page = 0; page < 3; ++page) earlier.Append(page * PageSize, Page(0xEE).data(), PageSize);
        earlier.Flush();
        earlier.Abandon();
    }
    // Saved now because the next Create reuses the name and these bytes are needed twice below.
    const Bytes stale = ReadFile(FJournal);
    TPageJournalWriter writer;
    writer.Create(FJournal, 4 * PageSize, PageSize, false);
    writer.Append(0, original.data(), PageSize);
    writer.Flush();
    writer.Append(2 * PageSize, original.data() + 2 * PageSize, PageSize);  // never flushed
    writer.Abandon();
    // The second record is there but after the count; past it lie the earlier journal's
    // bytes, as a file that was not emptied on the disk could show them.
    Bytes journal = ReadFile(FJournal);
    // The old bytes are taken from the current length onwards, so they keep the offsets they had
    // in the earlier file. Both journals have records of equal length, so a whole old record lands
    // where a third one would start.
    journal.insert(journal.end(), stale.begin() + static_cast<std::ptrdiff_t>(journal.size()), stale.end());
    WriteFile(FJournal, journal);
    TPageJournalReader reader;
    ASSERT_EQ(reader.Open(FJournal), TPageJournalState::Valid);
    // The count comes from the last flush, so the record appended after it is left out although
    // its bytes are in the file.
    EXPECT_EQ(reader.Header().RecordCount, 1u);
    EXPECT_EQ(reader.ForEachRecord([](int64_t, const uint8_t*, int64_t) {}), 1u);
    reader.Close();
    // A journal flushed with two records whose second one never reached the disk: in
    // its place lie the earlier journal's bytes, which fail the new salt.
    {
        TPageJournalWriter again;
        again.Create(FJournal, 4 * PageSize, PageSize, false);
        again.Append(0, original.data(), PageSize);
        again.Append(PageSize, original.data() + PageSize, PageSize);
        again.Flush();
        again.Abandon();
    }
    journal = ReadFile(FJournal);
    // Cuts the file after its first record. The old record put in its place is also for page 1 and
    // of the same size, so its position and length don't give it away.
    journal.resize(static_cast<size_t>(PageJournalHeaderSize + PageJournalRecordHeaderSize + PageSize));
    journal.insert(journal.end(), stale.begin() + static_cast<std::ptrdiff_t>(journal.size()), stale.end());
    WriteFile(FJournal, journal);
    ASSERT_EQ(reader.Open(FJournal), TPageJournalState::Valid);
    // The header still announces two records; the pass stops at the second, whose check fails, and
    // delivers one.
    EXPECT_EQ(reader.Header().RecordCount, 2u);
    EXPECT_EQ(reader.ForEachRecord([](int64_t, const uint8_t*, int64_t) {}), 1u);
}

// A change that ends durably keeps its invalidated file for the next change, which
// rewrites the same file; one that does not end durably, or a file someone else replaced,
// is not kept; Release removes a kept file.
TEST_F(PageJournalTest, AKeptJournalIsInvalidOnTheDiskAndRewrittenByTheNextChange) {
    const Bytes original = Original();
    WriteFile(FDatabase, original);
    TPageJournalWriter writer;
    writer.Create(FJournal, 4 * PageSize, PageSize, true);
    for (int64_t page = 0; page < 3; ++page) writer.Append(page * PageSize, original.data() + page * PageSize, PageSize);
    writer.Flush();
    // The first argument asks for a durable end, the second for keeping the file; the case with
    // quick below shows that the second has no effect without the first.
    writer.Finish(true, true);
    EXPECT_FALSE(writer.IsOpen());
    EXPECT_TRUE(writer.Keeps(FJournal));
    TPageJournalReader reader;
    // A kept file still exists but must not be applied, since its change is complete and the old
    // images would undo it.
    EXPECT_EQ(reader.Open(FJournal), TPageJournalState::Invalid);
    EXPECT_TRUE(reader.Finished()) << "invalidated by its writer, not torn";
    reader.Close();
    const ino_t kept = InodeOf(FJournal);
    // The next change: the same file, one record; the three before fail the new salt.
    writer.Create(FJournal, 4 * PageSize, PageSize, true);
    // The same inode shows that the kept file was rewritten and not removed and created again.
    EXPECT_EQ(InodeOf(FJournal), kept);
    writer.Append(PageSize, original.data() + PageSize, PageSize);
    writer.Flush();
    writer.Abandon();
    ASSERT_EQ(reader.Open(FJournal), TPageJournalState::Valid);
    std::vector<int64_t> offsets;
    reader.ForEachRecord([&](int64_t Offset, const uint8_t*, int64_t) { offsets.push_back(Offset); });
    // Only the new record at offset 64 is delivered, and none of the earlier ones at 0, 64 and
    // 128.
    EXPECT_EQ(offsets, std::vector<int64_t>{PageSize});
    reader.Close();
    // Not durable: removed at once.
    TPageJournalWriter quick;
    quick.Create(FJournal, 4 * PageSize, PageSize, true);
    quick.Append(0, original.data(), PageSize);
    quick.Flush();
    quick.Finish(false, true);
    EXPECT_FALSE(quick.Keeps(FJournal));
    EXPECT_FALSE(PageJournalExists(FJournal));
    // Kept, then replaced by another file of the name: a new file, which Release leaves.
    TPageJournalWriter second;
    second.Create(FJournal, 4 * PageSize, PageSize, true);
    second.Finish(true, true);
    ASSERT_TRUE(second.Keeps(FJournal));
    fs::remove(FJournal);
    // The name exists again but belongs to a file this writer did not make, so a check for
    // existence alone would not tell the two apart.
    WriteFile(FJournal, Bytes(600, 0));
    EXPECT_FALSE(second.Keeps(FJournal));
    second.Release();
    EXPECT_TRUE(PageJournalExists(FJournal)) << "another's file stays";
    // Clears the way for the last part, in which Release meets the writer's own file and removes
    // it.
    fs::remove(FJournal);
    second.Create(FJournal, 4 * PageSize, PageSize, true);
    second.Finish(true, true);
    second.Release();
    EXPECT_FALSE(PageJournalExists(FJournal));
}

TEST_F(PageJournalTest, AnInvalidJournalIsRemovedAndTheDatabaseLeftAsItIs) {
    const Bytes original = Original();
    WriteFile(FDatabase, original);
    WriteFile(FJournal, Bytes(300, 7));
    // Nothing in such a file can be applied, so it is removed and the database keeps its bytes;
    // the result still tells the caller that a journal was there.
    EXPECT_EQ(RecoverDatabaseFile(FDatabase, FJournal), TPageJournalState::Invalid);
    EXPECT_FALSE(PageJournalExists(FJournal));
    EXPECT_EQ(ReadFile(FDatabase), original);
}

TEST_F(PageJournalTest, TheStepsAreReportedInTheirOrder) {
    std::vector<TPageJournalStep> steps;
    SetPageJournalStepHook([&](TPageJournalStep Step) { steps.push_back(Step); });
    TPageJournalWriter writer;
    writer.Create(FJournal, 4 * PageSize, PageSize, false);
    writer.Append(0, Page(1).data(), PageSize);
    writer.Append(PageSize, Page(2).data(), PageSize);
    EXPECT_TRUE(writer.NeedsFlush());
    writer.Flush();
    EXPECT_FALSE(writer.NeedsFlush());
    writer.Flush();  // nothing new: no step
    // These two steps belong to whoever writes the database, so the test reports them itself, in
    // the place they have in a real change.
    ReportPageJournalStep(TPageJournalStep::PageWritten);
    ReportPageJournalStep(TPageJournalStep::DatabaseFlushed);
    writer.Finish(false);
    // Two appends give two JournalWritten steps but a single flush covers both; Create adds no
    // step of its own.
    const std::vector<TPageJournalStep> expected = {
        TPageJournalStep::JournalWritten, TPageJournalStep::JournalWritten,  TPageJournalStep::JournalFlushed,
        TPageJournalStep::PageWritten,    TPageJournalStep::DatabaseFlushed, TPageJournalStep::JournalRemoved};
    EXPECT_EQ(steps, expected);
}

TEST_F(PageJournalTest, AHookThatRaisesStopsTheWriterWithTheJournalLeftBehind) {
    TPageJournalWriter writer;
    const Bytes original = Original();
    WriteFile(FDatabase, original);
    writer.Create(FJournal, 4 * PageSize, PageSize, true);
    writer.Append(0, original.data(), PageSize);
    SetPageJournalStepHook([](TPageJournalStep Step) {
        // Raises at the moment the flush is reported, which imitates a process that stops right
        // there.
        if (Step == TPageJournalStep::JournalFlushed) throw std::runtime_error("stopped");
    });
    EXPECT_THROW(writer.Flush(), std::runtime_error);
    // Cleared first, so that nothing raises while the writer is abandoned.
    SetPageJournalStepHook({});
    writer.Abandon();
    TPageJournalReader reader;
    ASSERT_EQ(reader.Open(FJournal), TPageJournalState::Valid);
    // The record can be read back, so the step is reported only after the flush has made it count.
    EXPECT_EQ(reader.ForEachRecord([](int64_t, const uint8_t*, int64_t) {}), 1u);
}

TEST_F(PageJournalTest, FailuresOfTheSystemRaiseWithTheirErrorNumber) {
    TPageJournalWriter writer;
    try {
        writer.Create(FFolder + "/missing/db-journal", 0, PageSize, false);
        FAIL() << "no folder, no journal";
    } catch (const EPageJournal& error) {
        // The parent folder does not exist, and the system's own error number has to come through
        // in the exception.
        EXPECT_EQ(error.ErrorNumber(), ENOENT);
    }
    EXPECT_FALSE(writer.IsOpen());
    // After the failed Create the writer is not open, so appending raises instead of dropping the
    // image unnoticed.
    EXPECT_THROW(writer.Append(0, Page(1).data(), PageSize), EPageJournal);
}

}  // namespace
}  // namespace common
