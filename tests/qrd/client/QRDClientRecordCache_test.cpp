/*
 * Tests the client's window of cached records against a model of the server's ordered set. A test
 * fills Model, Load streams a run of it into Cache as a server block, and MakeCurrent puts the
 * cursor double on a record; steps, posts and deletes are then compared with the model. A change
 * goes into the model and the cursor first and is reported to the cache after, because the numbers
 * passed are those that hold after the change. WindowFault is the shared check that compares the
 * whole window with the model. The load size tests also use a clock they control.
 */
#include "qrd/client/QRDClientRecordCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "tests/qrd/core/base/CursorDoubles.h"

namespace {

using namespace qrd;

// The set as the server orders it for the cursor. A record's bytes begin with its ID.
class TServerModel {
public:
    // Record number n is Order[n - 1], so inserting or erasing here renumbers the entries behind,
    // as a change at the server does.
    std::vector<TQRDRecordID> Order;

    // Braces evaluate left to right, so the second part sees the page already raised: the first ID
    // is {1, 2}, the sixth {6, 0}. Each ID takes a new page, so no two IDs of a model are equal.
    TQRDRecordID NewID() { return {FNextPage++, static_cast<uint16_t>(FNextPage % 7)}; }
    // Page numbers run on across fills, so IDs of an earlier fill are not found in the new set.
    // Page equals record number only for the first fill of a fresh model, which TScan relies on.
    void Fill(int32_t n) {
        Order.clear();
        for (int32_t i = 0; i < n; ++i) Order.push_back(NewID());
    }
    int64_t Size() const { return static_cast<int64_t>(Order.size()); }
    // The 1-based number of an ID; 0 when it is not in the set.
    int64_t NumberOf(const TQRDRecordID& ID) const {
        const auto it = std::find(Order.begin(), Order.end(), ID);
        return it == Order.end() ? 0 : (it - Order.begin()) + 1;
    }
    const TQRDRecordID& At(int64_t RecNo) const { return Order[static_cast<size_t>(RecNo - 1)]; }

private:
    int32_t FNextPage = 1;
};

class ClientRecordCache : public ::testing::Test {
protected:
    static constexpr int32_t RS = 16;

    void SetUp() override { UseRecordSize(RS); }

    // The cursor holds a pointer into Current, so the buffer is sized first and handed over after.
    // The scan test calls this again before it makes its cache.
    void UseRecordSize(int32_t Size) {
        Cursor.SetRecordSize(Size);
        Current.assign(static_cast<size_t>(Size), 0);
        Cursor.SetCurrentRecordBuffer(Current.data());
    }
    void MakeCache(int32_t MinRecords, int32_t MaxRecords) {
        Cache = std::make_unique<TQRDClientRecordCache>(MinRecords, MaxRecords, &Cursor);
    }
    static void WriteRecord(uint8_t* Record, const TQRDRecordID& ID, uint8_t Version = 0) {
        WriteQRDRecordID(Record, ID);
        // Byte 6 lies behind the ID, so a test can tell a rewritten record from the old one while
        // its ID still reads the same.
        Record[6] = Version;
    }

    // A server block of Count records from number FirstNo, with the set's ends when
    // KnownEnds, as the server writes it.
    void Load(int64_t FirstNo, int32_t Count, bool KnownEnds = true) {
        // Built on the same cursor as Cache, so a block made after SetIndexID(7) serves index 7.
        TQRDBaseRecordCache block(1, 1, &Cursor);
        block.SetCapacity(Count);
        block.Records().Realloc(Count, Count);
        block.RecordNumbers().Realloc(Count, Count);
        block.SetNumRecords(Count);
        for (int32_t i = 0; i < Count; ++i) {
            // Entry i has number FirstNo + i: Load(11, 10) writes 11 to 20. The run must end
            // within Model.Size().
            const TQRDRecordID& id = Model.At(FirstNo + i);
            block.Records().Items[i] = id;
            block.RecordNumbers().Items[i] = FirstNo + i;
            WriteRecord(block.RecordBuffer(i), id);
        }
        block.SetRecordCount(Model.Size());
        block.SetFirstRecordID(KnownEnds && !Model.Order.empty() ? Model.Order.front() : QRDUnsetRecordID);
        block.SetLastRecordID(KnownEnds && !Model.Order.empty() ? Model.Order.back() : QRDUnsetRecordID);
        TQRDMemoryStream stream;
        block.SaveToStream(stream);
        stream.SetPosition(0);
        Cache->LoadFromStream(stream);
    }

    // The cursor stands on ID with its record (as after the server's answer).
    void MakeCurrent(const TQRDRecordID& ID, uint8_t Version = 0) {
        Cursor.CurrentRecordID = ID;
        Cursor.FirstPosition = false;
        Cursor.LastPosition = false;
        WriteRecord(Current.data(), ID, Version);
    }
    TQRDRecordID CurrentRecordOfBuffer() const { return ReadQRDRecordID(Current.data()); }

    // Every entry has its true number, consecutively, with its own record; the ends,
    // when set, are the true ones. Empty when sound, else what is wrong.
    std::string WindowFault() const {
        const int32_t n = Cache->NumRecords();
        auto& cache = const_cast<TQRDClientRecordCache&>(*Cache);
        // The counts come first because the loop reads both arrays up to n.
        if (cache.Records().ItemCount != n || cache.RecordNumbers().ItemCount != n) return "array counts";
        for (int32_t i = 0; i < n; ++i) {
            const TQRDRecordID id = cache.Records().Items[i];
            const int64_t truth = Model.NumberOf(id);
            const int64_t number = cache.RecordNumbers().Items[i];
            if (truth == 0) return "entry " + std::to_string(i) + " holds a deleted record";
            if (number != truth)
                return "entry " + std::to_string(i) + " numbered " + std::to_string(number) + ", truly " +
                       std::to_string(truth);
            if (i > 0 && number != cache.RecordNumbers().Items[i - 1] + 1) return "not consecutive";
            if (!(ReadQRDRecordID(cache.RecordBuffer(i)) == id)) return "record of another entry";
        }
        // An unset end claims nothing and passes. A set one must equal the model's end, and with
        // an empty model any set end is stale.
        if (!(Cache->FirstRecordID() == QRDUnsetRecordID) &&
            (Model.Order.empty() || !(Cache->FirstRecordID() == Model.Order.front())))
            return "first ID stale";
        if (!(Cache->LastRecordID() == QRDUnsetRecordID) &&
            (Model.Order.empty() || !(Cache->LastRecordID() == Model.Order.back())))
            return "last ID stale";
        if (Cache->GetRecordCount() != Model.Size()) return "record count";
        return {};
    }

    int32_t WindowIndexOf(const TQRDRecordID& ID) {
        for (int32_t i = 0; i < Cache->NumRecords(); ++i)
            if (Cache->Records().Items[i] == ID) return i;
        return -1;
    }

    // Members are destroyed in reverse order, so Cache goes before the cursor it was given and the
    // guard before its clock.
    platform::TestClock Clock;
    platform::ScopedClock ClockGuard{Clock};
    core_test::TCursorDouble Cursor;
    std::vector<uint8_t> Current;
    std::unique_ptr<TQRDClientRecordCache> Cache;
    TServerModel Model;
};

TEST_F(ClientRecordCache, ANewCacheReloadsForEveryStepAndKnowsNoCountOrNumber) {
    MakeCache(5, 50);
    for (TQRDGetRecordMode mode : {grmCurrent, grmNext, grmPrior})
        EXPECT_EQ(Cache->GetRecordBuffer(mode), grrReloadCache) << int(mode);
    EXPECT_EQ(Cache->GetRecordCount(), -1);
    EXPECT_EQ(Cache->GetRecNo(), -1);
    EXPECT_FALSE(Cache->IsRecordExists());
    // Without a current record buffer every step is an error.
    Cursor.SetCurrentRecordBuffer(nullptr);
    EXPECT_EQ(Cache->GetRecordBuffer(grmNext), grrError);
}

TEST_F(ClientRecordCache, StepsOffEitherEndOfTheWindowReload) {
    MakeCache(5, 50);
    Model.Fill(100);
    Load(11, 10);
    struct Case {
        int64_t From;
        TQRDGetRecordMode Mode;
        TQRDGetRecordResult Result;
        int64_t To;
    };
    // The window covers 11 to 20 of 100. Forwards from 20 and backwards from 11 the neighbour
    // exists in the set but not here, so the answer is a reload and the cursor stays put.
    const Case cases[] = {{20, grmNext, grrReloadCache, 20}, {11, grmPrior, grrReloadCache, 11},
                          {15, grmNext, grrOK, 16},          {15, grmPrior, grrOK, 14},
                          {13, grmCurrent, grrOK, 13}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.From);
        MakeCurrent(Model.At(c.From));
        // Clearing the buffer proves that the record found afterwards was copied by the step and
        // not left by MakeCurrent.
        std::fill(Current.begin(), Current.end(), 0);
        EXPECT_EQ(Cache->GetRecordBuffer(c.Mode), c.Result);
        EXPECT_EQ(Cursor.CurrentRecordID, Model.At(c.To));
        if (c.Result == grrOK) {
            EXPECT_EQ(CurrentRecordOfBuffer(), Model.At(c.To));
            EXPECT_EQ(Cache->GetRecNo(), c.To);
        }
    }
}

// Both loads hold record 1, but a step from before the first record is served only when the block
// also names the set's first ID.
TEST_F(ClientRecordCache, BeforeTheFirstRecordNeedsAKnownFirstID) {
    MakeCache(5, 50);
    Model.Fill(100);
    for (bool known : {false, true}) {
        SCOPED_TRACE(known);
        Load(1, 10, known);
        Cursor.FirstPosition = true;
        Cursor.LastPosition = false;
        EXPECT_EQ(Cache->GetRecordBuffer(grmNext), known ? grrOK : grrReloadCache);
        if (known) {
            EXPECT_EQ(Cursor.CurrentRecordID, Model.At(1));
        }
    }
    // The known ends answer BOF and EOF without the server.
    MakeCurrent(Model.At(1));
    EXPECT_EQ(Cache->GetRecordBuffer(grmPrior), grrBOF);
    EXPECT_TRUE(Cursor.FirstPosition);
    // After BOF the cursor stands before the first record, so there is no current record to read.
    EXPECT_EQ(Cache->GetRecordBuffer(grmCurrent), grrError);
}

// In a set of 5, 0 is refused with false, while 6 returns true and still leaves cursor and buffer
// on record 2. A true result is therefore no proof that the position changed.
TEST_F(ClientRecordCache, RecordNumbersOutsideTheSetChangeNothing) {
    MakeCache(5, 50);
    Model.Fill(5);
    Load(1, 5);
    MakeCurrent(Model.At(2));
    EXPECT_FALSE(Cache->SetRecNo(0));
    EXPECT_TRUE(Cache->SetRecNo(6));
    EXPECT_EQ(Cursor.CurrentRecordID, Model.At(2));
    EXPECT_EQ(CurrentRecordOfBuffer(), Model.At(2));
    EXPECT_TRUE(Cache->SetRecNo(4));
    EXPECT_EQ(Cursor.CurrentRecordID, Model.At(4));
    EXPECT_EQ(CurrentRecordOfBuffer(), Model.At(4));
    EXPECT_EQ(Cache->GetRecNo(), 4);
}

TEST_F(ClientRecordCache, AnInsertIntoAFullWindowDropsTheFarEnd) {
    struct Case {
        int32_t Index;
        int32_t NewIndex;     // where the new record lands in the window
        int64_t FirstNumber;  // the window's first number afterwards
    };
    // The window is full with 11 to 20, so one entry must go, at the end farther from the insert.
    // Index 8 is number 19: old 11 drops out, the new record slides to index 7 and the window
    // becomes 12 to 21. Index 3 is number 14: old 20 drops out at the other end, so the new record
    // stays at 3 and the window still starts at 11.
    for (const Case& c : {Case{8, 7, 12}, Case{3, 3, 11}}) {
        SCOPED_TRACE(c.Index);
        MakeCache(10, 50);
        Model.Fill(100);
        Load(11, 10);
        const TQRDRecordID id = Model.NewID();
        const int64_t recNo = 11 + c.Index;
        Model.Order.insert(Model.Order.begin() + (recNo - 1), id);
        MakeCurrent(id, 9);
        Cache->InternalPost(true, false, recNo, Model.Size(), {});
        ASSERT_TRUE(Cache->Loaded());
        EXPECT_EQ(Cache->NumRecords(), 10);
        EXPECT_EQ(Cache->RecordNumbers().Items[0], c.FirstNumber);
        EXPECT_EQ(Cache->Records().Items[c.NewIndex], id);
        EXPECT_EQ(Cache->RecordBuffer(c.NewIndex)[6], 9);
        EXPECT_EQ(WindowFault(), "");
    }
}

TEST_F(ClientRecordCache, AnUpdateMovingARecordShiftsTheEntriesBetween) {
    MakeCache(10, 50);
    Model.Fill(100);
    Load(11, 10);
    // Copied out because the post rewrites the window's own array, and the loop below needs the
    // order from before it.
    std::vector<TQRDRecordID> before(Cache->Records().Items.begin(), Cache->Records().Items.begin() + 10);
    const TQRDRecordID moved = before[2];
    // Index 12 is number 13; put back at index 16 the record becomes 17. The former 14 to 17
    // become 13 to 16, window indexes 2 to 5, and the moved record lands at 17 - 11 = 6.
    Model.Order.erase(Model.Order.begin() + 12);
    Model.Order.insert(Model.Order.begin() + 16, moved);
    MakeCurrent(moved, 4);
    Cache->InternalPost(false, false, 17, 100, {});
    for (int32_t i = 2; i <= 5; ++i) {
        EXPECT_EQ(Cache->Records().Items[i], before[i + 1]);
        EXPECT_EQ(Cache->RecordNumbers().Items[i], 11 + i);
    }
    EXPECT_EQ(Cache->Records().Items[6], moved);
    EXPECT_EQ(Cache->RecordBuffer(6)[6], 4);
    EXPECT_EQ(WindowFault(), "");
}

TEST_F(ClientRecordCache, MovingTheFirstOrLastRecordDoesNotLeaveItsEndIDStale) {
    MakeCache(10, 50);
    for (bool first : {true, false}) {
        SCOPED_TRACE(first);
        Model.Fill(10);
        Load(1, 10);
        const int64_t from = first ? 1 : 10;
        // Moving 1 to 6 makes the old second record the first of the set; moving 10 to 4 makes the
        // old ninth the last. The end ID held from the load would then name the moved record.
        const int64_t to = first ? 6 : 4;
        const TQRDRecordID moved = Model.At(from);
        Model.Order.erase(Model.Order.begin() + (from - 1));
        Model.Order.insert(Model.Order.begin() + (to - 1), moved);
        MakeCurrent(moved);
        Cache->InternalPost(false, false, to, 10, {});
        EXPECT_EQ(WindowFault(), "");
        // A step back from the moved record is no longer "before the first".
        EXPECT_EQ(Cache->GetRecordBuffer(first ? grmPrior : grmNext), grrOK);
    }
}

// Removing the single entry leaves no neighbour to keep, so the window takes up the cursor's
// record instead: the former number 4, which is 3 after the delete. The cursor must therefore
// already stand there, with its record in the buffer, when InternalDelete is called.
TEST_F(ClientRecordCache, DeletingTheOnlyCachedRecordNeverKeepsIt) {
    MakeCache(5, 50);
    Model.Fill(5);
    Load(3, 1);
    const TQRDRecordID deleted = Model.At(3);
    const TQRDRecordID next = Model.At(4);
    Model.Order.erase(Model.Order.begin() + 2);
    MakeCurrent(next);
    Cache->InternalDelete(deleted, false, 3, 4, {});
    ASSERT_EQ(Cache->NumRecords(), 1);
    EXPECT_EQ(Cache->Records().Items[0], next);
    EXPECT_EQ(Cache->RecordNumbers().Items[0], 3);
    EXPECT_EQ(WindowFault(), "");
    std::fill(Current.begin(), Current.end(), 0);
    EXPECT_TRUE(Cache->SetRecNo(3));
    EXPECT_EQ(Cursor.CurrentRecordID, next);
    EXPECT_EQ(CurrentRecordOfBuffer(), next);
    Cursor.CurrentRecordID = deleted;
    EXPECT_FALSE(Cache->IsRecordExists());  // the cursor asks the server
}

TEST_F(ClientRecordCache, DeletingTheLastRecordOfTheSetEmptiesTheWindow) {
    MakeCache(5, 50);
    Model.Fill(1);
    Load(1, 1);
    const TQRDRecordID deleted = Model.At(1);
    Model.Order.clear();
    // With nothing left to stand on, the number is -1 and the count 0. The window stays loaded
    // though empty, which lets it answer EOF itself instead of asking for a reload.
    Cache->InternalDelete(deleted, false, -1, 0, {});
    EXPECT_TRUE(Cache->Loaded());
    EXPECT_EQ(Cache->NumRecords(), 0);
    EXPECT_EQ(Cache->GetRecordCount(), 0);
    EXPECT_EQ(Cache->GetRecordBuffer(grmNext), grrEOF);
    EXPECT_EQ(WindowFault(), "");
}

TEST_F(ClientRecordCache, AWindowOfAnotherIndexAnswersNothing) {
    MakeCache(5, 50);
    Model.Fill(20);
    Load(1, 10);
    MakeCurrent(Model.At(4));
    EXPECT_EQ(Cache->GetRecNo(), 4);
    // Another index may order the set differently, so the numbers and neighbours held stop
    // counting until a block of that index arrives; even the current record is to be reloaded.
    Cursor.SetIndexID(7);
    EXPECT_EQ(Cache->GetRecordBuffer(grmNext), grrReloadCache);
    EXPECT_EQ(Cache->GetRecordBuffer(grmCurrent), grrReloadCache);
    EXPECT_FALSE(Cache->SetRecNo(5));
    EXPECT_EQ(Cache->GetRecNo(), -1);
    // A block loaded under the new index serves it.
    Load(1, 10);
    EXPECT_EQ(Cache->IndexID(), 7);
    EXPECT_EQ(Cache->GetRecordBuffer(grmNext), grrOK);
}

// The cursor's walk with its server: a step the window cannot serve fetches a block
// that starts at the new current record (moved back near the end, so it is full).
class TScan {
public:
    TScan(TQRDClientRecordCache& Cache, TQRDCursor& Cursor, TServerModel& Model,
          std::function<void(int64_t, int32_t)> Load)
        : FCache(Cache), FCursor(Cursor), FModel(Model), FLoad(std::move(Load)) {}

    // Steps forward once; the number of the record reached, or 0 at the end.
    int64_t Next() {
        TQRDGetRecordResult r = FCache.GetRecordBuffer(grmNext);
        if (r == grrReloadCache) {
            // This call settles the size of the coming block, so it must run before
            // AllocatedRecords is read.
            FCache.CalculateNumRecords();
            const int32_t wanted = FCache.AllocatedRecords();
            Asked.push_back(wanted);
            const int64_t at = FCursor.FirstPosition ? 1 : NumberOfCurrent() + 1;
            if (at > FModel.Size()) return 0;
            const int64_t count = std::min<int64_t>(wanted, FModel.Size());
            // Near the end the block is moved back to stay full. With 10000 records, 5888 wanted
            // and 5866 to be reached, it starts at 4113 and ends at 10000.
            const int64_t first = std::min<int64_t>(at, FModel.Size() - count + 1);
            FLoad(first, static_cast<int32_t>(count));
            // Plays the server's answer: the cursor is put on the record reached and grmCurrent
            // then copies it from the fresh window. Another grmNext would skip a record.
            FCursor.CurrentRecordID = FModel.At(at);
            FCursor.FirstPosition = false;
            FCursor.LastPosition = false;
            r = FCache.GetRecordBuffer(grmCurrent);
        }
        if (r != grrOK) return 0;
        return NumberOfCurrent();
    }

    std::vector<int32_t> Asked;

private:
    // The scanned set is never changed: a record's number is its page (see Fill).
    int64_t NumberOfCurrent() const { return FCursor.CurrentRecordID.PageNo; }

    TQRDClientRecordCache& FCache;
    TQRDCursor& FCursor;
    TServerModel& FModel;
    std::function<void(int64_t, int32_t)> FLoad;
};

TEST_F(ClientRecordCache, ASequentialScanDoublesItsBlocksUpToTheMaximum) {
    UseRecordSize(60);
    // Integer division gives 23 and 17476 records.
    const int32_t minRecords = static_cast<int32_t>(1429 / 60);
    const int32_t maxRecords = static_cast<int32_t>(1048576 / 60);
    MakeCache(minRecords, maxRecords);
    Model.Fill(10000);
    Cursor.FirstPosition = true;
    TScan scan(*Cache, Cursor, Model, [this](int64_t first, int32_t count) { Load(first, count); });
    // The clock never moves: the loads follow each other within any interval.
    for (int64_t expected = 1; expected <= 10000; ++expected) ASSERT_EQ(scan.Next(), expected);
    EXPECT_EQ(scan.Next(), 0);
    ASSERT_FALSE(scan.Asked.empty());
    EXPECT_EQ(scan.Asked.front(), 23);
    for (size_t i = 1; i < scan.Asked.size(); ++i)
        EXPECT_EQ(scan.Asked[i], std::min(2 * scan.Asked[i - 1], maxRecords)) << i;
    // Blocks of 23, 46 and so on to 2944 are eight and cover 5865 records; the ninth, of 5888,
    // reaches the end, so the limit of 12 leaves some room.
    EXPECT_LE(scan.Asked.size(), 12u);
}

// No step runs off the window here, so time decides. A load of 8 stays at 8 at once and becomes 16
// after 33 ms; 40 would double to 80 but stops at the maximum, 64.
TEST_F(ClientRecordCache, OtherLoadsKeepTheirSizeWithin32Milliseconds) {
    MakeCache(4, 64);
    Model.Fill(100);
    Load(1, 8);
    Cache->CalculateNumRecords();
    EXPECT_EQ(Cache->AllocatedRecords(), 8);
    Clock.Advance(33);
    Cache->CalculateNumRecords();
    EXPECT_EQ(Cache->AllocatedRecords(), 16);
    Load(1, 40);
    Clock.Advance(100);
    Cache->CalculateNumRecords();
    EXPECT_EQ(Cache->AllocatedRecords(), 64);
}

// Random inserts, updates and deletes against the server's order: after each one the
// window holds only records of the set, under their true numbers, consecutively.
TEST_F(ClientRecordCache, RandomPostsAndDeletesKeepTheWindowTrue) {
    // A fixed seed, and a plain remainder instead of a library distribution, give the same
    // sequence on every platform, so a reported run can be repeated.
    std::mt19937 random(20261217);
    auto below = [&random](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint64_t>(n)); };
    for (int run = 0; run < 3000; ++run) {
        const int32_t minRecords = 1 + static_cast<int32_t>(below(5));
        MakeCache(minRecords, minRecords + static_cast<int32_t>(below(10)));
        Model.Fill(1 + static_cast<int32_t>(below(25)));
        {
            const int32_t count = 1 + static_cast<int32_t>(below(std::min<int64_t>(Model.Size(), 12)));
            Load(1 + below(Model.Size() - count + 1), count);
        }
        std::string fault;
        std::string step;
        for (int i = 0; i < 20 && fault.empty(); ++i) {
            // 0 inserts, 1 updates, 2 deletes; an empty set leaves only the insert, and below(0)
            // would divide by zero.
            const int64_t kind = Model.Order.empty() ? 0 : below(3);
            const bool single = below(10) == 0;
            // Four in five updates and deletes make sure their record is in the window. The others
            // may hit one outside it, which the cache must survive too.
            if (kind != 0 && below(5) != 0) {
                // The cursor stands on the record it changes: in the window, or fetched.
                const int64_t target = 1 + below(Model.Size());
                if (WindowIndexOf(Model.At(target)) < 0) {
                    const int32_t count = 1 + static_cast<int32_t>(below(std::min<int64_t>(Model.Size(), 12)));
                    // The block always contains the target: for target 9 of 10 and a count of 4 it
                    // starts at 7 and ends at 10.
                    Load(std::max<int64_t>(1, std::min(target, Model.Size() - count + 1)), count);
                }
                MakeCurrent(Model.At(target));
            } else if (kind != 0) {
                MakeCurrent(Model.At(1 + below(Model.Size())));
            }
            if (kind == 0) {
                const TQRDRecordID id = Model.NewID();
                const int64_t at = below(Model.Size() + 1);
                Model.Order.insert(Model.Order.begin() + at, id);
                MakeCurrent(id);
                step = "insert at " + std::to_string(at + 1);
                Cache->InternalPost(true, single, at + 1, Model.Size(), {});
            } else if (kind == 1) {
                const TQRDRecordID id = Cursor.CurrentRecordID;
                Model.Order.erase(Model.Order.begin() + (Model.NumberOf(id) - 1));
                // The record is already out, so Size() + 1 places are open, its old one included.
                const int64_t to = below(Model.Size() + 1);
                Model.Order.insert(Model.Order.begin() + to, id);
                MakeCurrent(id, static_cast<uint8_t>(i));
                step = "update to " + std::to_string(to + 1);
                Cache->InternalPost(false, single, to + 1, Model.Size(), {});
            } else {
                const TQRDRecordID id = Cursor.CurrentRecordID;
                const int64_t at = Model.NumberOf(id) - 1;
                Model.Order.erase(Model.Order.begin() + at);
                int64_t recNo = -1;
                if (!Model.Order.empty()) {
                    // The successor inherits the deleted number; after deleting the last record
                    // the new last one is taken. Of 5 records, deleting 3 gives 3 and deleting 5
                    // gives 4.
                    recNo = at < Model.Size() ? at + 1 : at;
                    MakeCurrent(Model.At(recNo));
                }
                step = "delete of " + std::to_string(at + 1);
                Cache->InternalDelete(id, single, recNo, Model.Size(), {});
            }
            if (!Cache->Loaded()) fault = "not loaded";
            if (fault.empty()) fault = WindowFault();
            // A served step lands on the true neighbour.
            if (fault.empty() && !Model.Order.empty() && Cache->IsRecordExists()) {
                const int64_t from = Model.NumberOf(Cursor.CurrentRecordID);
                const TQRDGetRecordResult r = Cache->GetRecordBuffer(grmNext);
                if (r == grrOK && Model.NumberOf(Cursor.CurrentRecordID) != from + 1) fault = "stepped wrong";
                // EOF is right only from the last record; a reload is accepted anywhere, since it
                // merely asks the server.
                if (r == grrEOF && from != Model.Size()) fault = "false end";
            }
        }
        if (!fault.empty()) {
            ADD_FAILURE() << "run " << run << ", " << step << ": " << fault;
            break;
        }
    }
}

}  // namespace
