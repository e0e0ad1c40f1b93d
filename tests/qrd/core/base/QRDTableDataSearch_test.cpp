/*
 * Checks how a table data searches its records for a cursor: building the list of visible records,
 * finding one record from the start or onward from the current one, Locate, FindKey, and the
 * errors these raise. The fixture makes one small table with three indexes, and fake expressions
 * hand out index conditions that the search must give back. Many expectations compare counters
 * taken just before a call with their values after it: records read, index searches and engine
 * memory. SetUp leaves the table empty, so a test that expects records has to call Fill first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDTableData.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestCursor.h"
#include "tests/qrd/core/base/TestIndex.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TFakeExpression;
using core_test::TManagedTableData;
using core_test::TRecord;
using core_test::TTableDefs;
using core_test::TTestCursor;

// Positions of the fields in the order SetUp defines them; ID follows as 3. Moving a definition
// there would shift these numbers and the layout of the buffers that Key makes.
constexpr int32_t FieldA = 0, FieldB = 1, FieldN = 2;

// Table T: A, B (integers), N (string 10) and ID (autoincrement); indexes IAB on
// (A, B), IBD on B descending and PK on ID. Fill stores r1 (1, 7), r2 (0, 3),
// r3 (1, 2), r4 (2, 0), r5 (1, 9), r6 (1, 5), with N = 'x' in r1 and r6, so that
// their record ids are 1 to 6. IAB order: r2, r3, r6, r1, r5, r4; IBD order: r5,
// r1, r6, r2, r3, r4.
class TableDataSearchTest : public ::testing::Test {
protected:
    // Builds the table empty. The definitions must be complete before Table.Create takes them, and
    // the cursor opens on the created table. Link points back at Cursor, but Cursor.Dataset stays
    // unset until a test with a record filter sets it.
    void SetUp() override {
        Session.SetSessionID(1);
        TTableDefs defs;
        defs.Field(u"A", aftInteger);
        defs.Field(u"B", aftInteger);
        defs.Field(u"N", aftString, 10);
        defs.Field(u"ID", aftAutoInc);
        defs.Index(u"IAB", {u"A", u"B"});
        defs.Index(u"IBD", {u"B"})->Columns(0).Descending = true;
        defs.Index(u"PK", {u"ID"}, true, true);
        Table.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        Cursor.Open();
        Cursor.SetRecordBitmap(std::make_unique<TQRDRecordBitmap>(&Table));
        Link.HandleCursor = &Cursor;
    }

    // Row i becomes record i + 1, and the same number is written to ID through field 3. The stores
    // go through Cursor, so it is put back to the start afterwards.
    void Fill() {
        const int64_t rows[6][2] = {{1, 7}, {0, 3}, {1, 2}, {2, 0}, {1, 9}, {1, 5}};
        for (int i = 0; i < 6; ++i) {
            TRecord record(Table.Fields());
            record.SetInt(FieldA, rows[i][0]);
            record.SetInt(FieldB, rows[i][1]);
            record.SetText(FieldN, i == 0 || i == 5 ? "x" : "y");
            record.SetInt(3, i + 1);
            Table.Store(Cursor, record.Bytes());
        }
        Cursor.InternalFirst();
        // The pool keeps the buffers it makes: one made now is not counted later.
        Table.RecordBufferCache()->FreeBuffer(Table.RecordBufferCache()->GetBuffer());
    }

    // Name must be an index from SetUp, since the definition looked up is dereferenced at once.
    int32_t IndexID(const std::u16string& Name) {
        return Table.IndexManager()->IndexDefs()->GetDefByName(Name)->ObjectID();
    }

    // A key buffer laid out as a record, with A (and B) set.
    uint8_t* Key(std::vector<int64_t> Values) {
        // Keys is a deque because adding at its end does not move the records already in it. A
        // range needs two keys at the same time, so the first pointer must survive the second
        // call.
        Keys.emplace_back(Table.Fields());
        // Value i goes into field i: {1, 5} sets A = 1 and B = 5. How many of them count is said
        // elsewhere, by a key field count.
        for (size_t i = 0; i < Values.size(); ++i) Keys.back().SetInt(static_cast<int32_t>(i), Values[i]);
        return Keys.back().Data();
    }

    // A filter expression that hands out = (1) on IAB over one field.
    std::unique_ptr<TFakeExpression> AEqualsOne() {
        auto expression = std::make_unique<TFakeExpression>();
        TRecord key(Table.Fields());
        key.SetInt(FieldA, 1);
        // The last value, 1, is the number of key fields, so B takes no part: the condition
        // matches r1, r3, r5 and r6 whatever their B.
        expression->Handout = TFakeExpression::TIndexCondition{IndexID(u"IAB"), scEqual, key.Bytes(), 1};
        return expression;
    }

    // The visible records in order, as record numbers r1 .. r6.
    std::vector<int32_t> Visible() {
        std::vector<int32_t> ids;
        TQRDRecordBitmap* bitmap = Cursor.RecordBitmap();
        // Record numbers in the bitmap run from 1 up to and including the count. PageNo is enough
        // to name a record here, for it is the part that holds 1 to 6.
        for (int64_t n = 1; n <= bitmap->GetRecordCount(); ++n) ids.push_back(bitmap->GetRecordIDByRecNo(n).PageNo);
        return ids;
    }

    // True while a buffer of the record pool is marked as used. A search must have returned what
    // it borrowed whether it ended with a result or with an error, so the tests expect false after
    // both.
    bool PoolBufferHandedOut() {
        const std::vector<bool>& used = Table.RecordBufferCache()->UsedBuffers();
        return std::find(used.begin(), used.end(), true) != used.end();
    }

    // The order of these members matters: they are destroyed in reverse, so the cursor goes before
    // the table and session whose addresses it was given, and the table before its database data.
    core_test::EngineMemory Memory;
    core_test::TDatabaseDataDouble Data;
    TManagedTableData Table{&Data, u"T"};
    core_test::TTestIndexStore Indexes;
    core_test::TSessionDouble Session;
    TTestCursor Cursor{&Table, &Session};
    core_test::TDataSetLinkDouble Link;
    std::deque<TRecord> Keys;
};

// ---- The visible-record list ----

struct ScanCase {
    const char* Name;
    const char16_t* CursorIndex;  // nullptr: physical order
    bool RandomOrder;
    // Condition is = (1) on IAB, ConditionAndPredicate adds N = 'x', Range is (1, 5) to (1, 9) on
    // IAB, and RecordFilter is a callback that passes B > 4.
    enum { Condition, ConditionAndPredicate, Range, RecordFilter } Restriction;
    std::vector<int32_t> Visible;
    // Expected Sorted flag of the list: true in the rows whose records come out by ascending
    // record id.
    bool Sorted;
    // Expected growth of the table's read counter during the build, not its total.
    int64_t Reads;
};

// Where IAB alone answers the restriction, no record is read. Listing the matches in IBD order
// costs four reads, one for each match, and so does the predicate, because N is not a column of
// IAB. The record filter has no index to narrow it, so all six records are read.
TEST_F(TableDataSearchTest, TheVisibleRecordsOfEachScan) {
    Fill();
    const std::vector<ScanCase> cases = {
        {"physical order, by record id", nullptr, false, ScanCase::Condition, {1, 3, 5, 6}, true, 0},
        {"physical order at random, in the index's order", nullptr, true, ScanCase::Condition, {3, 6, 1, 5}, false, 0},
        {"another index, by positions", u"IBD", false, ScanCase::Condition, {5, 1, 6, 3}, false, 4},
        {"the cursor's index", u"IAB", false, ScanCase::Condition, {3, 6, 1, 5}, false, 0},
        {"a kept predicate reads each record", u"IAB", false, ScanCase::ConditionAndPredicate, {6, 1}, false, 4},
        {"a range alone", u"IAB", false, ScanCase::Range, {6, 1, 5}, false, 0},
        {"a record filter reads every record", nullptr, false, ScanCase::RecordFilter, {1, 5, 6}, true, 6},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Cursor.SetIndexID(c.CursorIndex != nullptr ? IndexID(c.CursorIndex) : -1);
        Cursor.SetRandomOrder(c.RandomOrder);
        TFakeExpression* filter = nullptr;
        if (c.Restriction == ScanCase::Condition || c.Restriction == ScanCase::ConditionAndPredicate) {
            Cursor.SetFilterExpression(AEqualsOne());
            // The cursor owns the expression; this pointer is only borrowed and ends with
            // SetFilterExpression(nullptr) at the bottom of the loop.
            filter = static_cast<TFakeExpression*>(Cursor.FilterExpression());
        }
        // Looks at the first byte of N in the raw record. Of the four records with A = 1 only r6
        // (1, 5) and r1 (1, 7) have 'x', and IAB gives them in that order.
        if (c.Restriction == ScanCase::ConditionAndPredicate)
            filter->SetPredicate([this](const uint8_t* Buffer) { return Buffer[Table.Fields().FieldDef(FieldN)->MemoryOffset] == 'x'; });
        // Both ends belong to the range: it takes in r6 (1, 5), r1 (1, 7) and r5 (1, 9), and
        // leaves out r3 (1, 2).
        if (c.Restriction == ScanCase::Range) {
            Cursor.SetRangeStartBuffer(Key({1, 5}));
            Cursor.SetRangeEndBuffer(Key({1, 9}));
            Cursor.SetRangeStartKeyFieldCount(2);
            Cursor.SetRangeEndKeyFieldCount(2);
        }
        // B is 7 in r1, 9 in r5 and 5 in r6, so these three pass; 3, 2 and 0 do not. The callback
        // is only usable with a dataset that has a cursor, hence Link.
        if (c.Restriction == ScanCase::RecordFilter) {
            Cursor.Dataset = &Link;
            Cursor.FilterRecord = [this](uint8_t* Buffer, TQRDCursorDataSetLink*) {
                return TRecord::IntAt(Table.Fields(), Buffer, FieldB) > 4;
            };
        }
        // Taken after the restriction is set up, so that a difference can only come from the
        // build.
        const int64_t memory = Memory.Total();
        const int64_t reads = Table.ReadRecordCount();
        Table.BuildVisibleRecordBitmap(&Cursor);
        EXPECT_EQ(Table.ReadRecordCount() - reads, c.Reads);
        EXPECT_TRUE(Cursor.RecordBitmap()->Active());
        EXPECT_EQ(Visible(), c.Visible);
        EXPECT_EQ(Cursor.RecordBitmap()->VisibleRecords()->Sorted, c.Sorted);
        // With an active bitmap the cursor counts visible records, not stored ones: 2 in the
        // predicate case, though the table holds 6.
        EXPECT_EQ(Cursor.GetRecordCount(), static_cast<int64_t>(c.Visible.size()));
        if (filter != nullptr) {
            EXPECT_FALSE(filter->ConditionOut()) << "the condition is given back";
        }
        EXPECT_FALSE(PoolBufferHandedOut());
        EXPECT_EQ(Memory.Total(), memory);
        // The cases share one cursor, so each restriction is taken off again; one left behind
        // would narrow the next case.
        Cursor.SetFilterExpression(nullptr);
        Cursor.SetRangeStartBuffer(nullptr);
        Cursor.SetRangeEndBuffer(nullptr);
        Cursor.FilterRecord = nullptr;
        Cursor.Dataset = nullptr;
        Cursor.RecordBitmap()->SetActive(false);
    }
}

// No search expression, no key and no filter on the cursor: FindRecord returns false although six
// records are stored, and adds none of them to the bitmap.
TEST_F(TableDataSearchTest, ABitmapWithNothingToCheckReadsNothing) {
    Fill();
    const int64_t reads = Table.ReadRecordCount();
    EXPECT_FALSE(Table.FindRecord(&Cursor, nullptr, nullptr, true, true, nullptr, Cursor.RecordBitmap(), true, false));
    EXPECT_EQ(Table.ReadRecordCount(), reads);
    EXPECT_EQ(Cursor.RecordBitmap()->GetRecordCount(), 0);
}

// The search and the cursor's filter each hand out a condition on IAB. The first pair is A > 7
// with A < 3, the second A = 7 with A = 4. No value meets both, so the result is known without
// touching a record or an index, and both conditions must still be given back.
TEST_F(TableDataSearchTest, ConditionsThatExcludeEachOtherEndTheSearchBeforeAnyRead) {
    Fill();
    for (const auto& [first, second] : {std::pair{scGreater, scLower}, std::pair{scEqual, scEqual}}) {
        TFakeExpression search;
        // An empty record only gives the key its size and layout; the next line writes 7 into A of
        // that copy.
        search.Handout = TFakeExpression::TIndexCondition{IndexID(u"IAB"), first, TRecord(Table.Fields()).Bytes(), 1};
        TRecord::SetIntAt(Table.Fields(), search.Handout->Key.data(), FieldA, 7);
        Cursor.SetFilterExpression(AEqualsOne());
        auto* filter = static_cast<TFakeExpression*>(Cursor.FilterExpression());
        TRecord::SetIntAt(Table.Fields(), filter->Handout->Key.data(), FieldA, first == scGreater ? 3 : 4);
        filter->Handout->Condition = second;
        const int64_t reads = Table.ReadRecordCount();
        // Counts FindRecord calls over the indexes together, so a search started on a different
        // index would show as well.
        const int searches = Indexes.Total(&core_test::TTestIndexCalls::FindRecord);
        TQRDRecordID found;
        EXPECT_FALSE(Table.FindRecord(&Cursor, &search, nullptr, true, true, &found, nullptr, true, false));
        EXPECT_EQ(Table.ReadRecordCount(), reads);
        EXPECT_EQ(Indexes.Total(&core_test::TTestIndexCalls::FindRecord), searches);
        EXPECT_FALSE(search.ConditionOut());
        EXPECT_FALSE(filter->ConditionOut());
    }
    // An expression marked as incompatible ends the search as early. The key >= (0) alone would
    // admit all six records, as the smallest A is 0.
    TFakeExpression incompatible;
    incompatible.Incompatible = true;
    TQRDScanSearchCondition key;
    key.IndexID = IndexID(u"IAB");
    key.Condition = scGreaterEqual;
    key.KeyRecordBuffer = Key({0});
    key.KeyFieldCount = 1;
    const int64_t reads = Table.ReadRecordCount();
    EXPECT_FALSE(Table.FindRecord(&Cursor, &incompatible, &key, true, true, nullptr, nullptr, true, false));
    EXPECT_EQ(Table.ReadRecordCount(), reads);
}

struct ContinueCase {
    const char16_t* CursorIndex;
    int32_t From;
    bool GoForward;
    int32_t Found;
};

// The condition comes from the cursor's filter, not from an argument. In physical order, forward
// from r3 skips r4 (A = 2) and gives r5, and backward skips r2 (A = 0) and gives r1. In IBD order,
// forward from r6 skips r2 and gives r3, and backward gives its neighbour r1.
TEST_F(TableDataSearchTest, ContinuingFromTheCurrentRecord) {
    Fill();
    Cursor.SetFilterExpression(AEqualsOne());
    for (const ContinueCase& c : std::vector<ContinueCase>{
             {nullptr, 3, true, 5}, {nullptr, 3, false, 1}, {u"IBD", 6, true, 3}, {u"IBD", 6, false, 1}}) {
        SCOPED_TRACE(testing::Message() << "from r" << c.From << (c.GoForward ? " forward" : " backward"));
        Cursor.SetIndexID(c.CursorIndex != nullptr ? IndexID(c.CursorIndex) : -1);
        Cursor.CurrentRecordID = {c.From, 0};
        // Both flags are cleared so that the cursor counts as standing on the record, not before
        // the first or after the last one.
        Cursor.FirstPosition = Cursor.LastPosition = false;
        TQRDRecordID found;
        EXPECT_TRUE(Table.FindRecord(&Cursor, nullptr, nullptr, false, c.GoForward, &found, nullptr, true, false));
        EXPECT_EQ(found.PageNo, c.Found);
    }
}

// Two equalities on indexes that are not unique leave the choice to the cheapest
// range: here = (1) and >= (1, 6) on IAB, a pair whose scan must start at the
// bound and end with the equality, for the scan checks neither of the two.
TEST_F(TableDataSearchTest, AnEqualityPairedWithABoundScansOnlyTheirCommonRange) {
    Fill();
    Cursor.SetIndexID(IndexID(u"PK"));
    // A low estimate for IAB steers the choice of index to it, away from the equality on IBD.
    Indexes.Data(IndexID(u"IAB")).ApproxRangeRecordCount = 2;
    // The common range of = (1) and >= (1, 6) holds r1 (1, 7) and r5 (1, 9). With B = 2 the only
    // candidate is r3 (1, 2), which lies below the bound: a scan that began at the first A = 1
    // would wrongly return it. With B = 7 the answer is r1.
    for (const auto& [b, expected] : {std::pair{2, 0}, std::pair{7, 1}}) {
        SCOPED_TRACE(testing::Message() << "B = " << b);
        auto search = AEqualsOne();
        auto filter = std::make_unique<TFakeExpression>();
        TRecord bound(Table.Fields());
        bound.SetInt(FieldA, 1);
        bound.SetInt(FieldB, 6);
        filter->Handout = TFakeExpression::TIndexCondition{IndexID(u"IAB"), scGreaterEqual, bound.Bytes(), 2};
        Cursor.SetFilterExpression(std::move(filter));
        TQRDScanSearchCondition key;
        key.IndexID = IndexID(u"IBD");
        key.Condition = scEqual;
        // The buffer is laid out as a record, so B sits in the second place. IBD has B as its only
        // column, which makes b the whole key; the 0 in A is just a filler.
        key.KeyRecordBuffer = Key({0, b});
        key.KeyFieldCount = 1;
        TQRDRecordID found;
        EXPECT_EQ(Table.FindRecord(&Cursor, search.get(), &key, true, true, &found, nullptr, true, false),
                  expected != 0);
        if (expected != 0) {
            EXPECT_EQ(found.PageNo, expected);
        }
    }
}

// ---- Locate and FindKey ----

TEST_F(TableDataSearchTest, LocateFindsTheFirstRecordInTheCursorsOrderAndReadsIt) {
    Fill();
    for (const auto& [index, expected] : {std::pair{u"", 1}, std::pair{u"IBD", 5}}) {
        Cursor.SetIndexID(std::u16string(index).empty() ? -1 : IndexID(index));
        Cursor.InternalFirst();
        auto search = AEqualsOne();
        EXPECT_TRUE(Table.Locate(&Cursor, search.get()));
        EXPECT_EQ(Cursor.CurrentRecordID.PageNo, expected);
        EXPECT_FALSE(Cursor.FirstPosition);
        EXPECT_FALSE(Cursor.LastPosition);
        // The stored records are looked up by record number, so equal B values show that Current
        // holds the record just found.
        EXPECT_EQ(TRecord::IntAt(Table.Fields(), Cursor.Current(), FieldB),
                  TRecord::IntAt(Table.Fields(), Table.Records().Records()[expected].data(), FieldB))
            << "the record is read";
    }
    // No record has A = 3. The failed search must bring back the position and both flags as they
    // were, and FirstPosition is set to true beforehand so that a cleared flag would be noticed.
    auto none = AEqualsOne();
    TRecord::SetIntAt(Table.Fields(), none->Handout->Key.data(), FieldA, 3);
    Cursor.CurrentRecordID = {2, 0};
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
    const int64_t memory = Memory.Total();
    EXPECT_FALSE(Table.Locate(&Cursor, none.get()));
    EXPECT_EQ(Cursor.CurrentRecordID, (TQRDRecordID{2, 0}));
    EXPECT_TRUE(Cursor.FirstPosition);
    EXPECT_FALSE(Cursor.LastPosition);
    EXPECT_EQ(Memory.Total(), memory) << "the saved position is freed";
    EXPECT_EQ(ErrorOf([&] { Table.Locate(&Cursor, nullptr); }), Error(11375, "Nil pointer occured"));
}

struct FindKeyCase {
    const char* Name;
    TQRDSearchCondition Condition;
    std::vector<int64_t> Key;
    int32_t KeyFieldCount;
    bool ExclusiveRange;  // (1, 5) to (1, 9)
    int32_t Found;        // 0: not found
};

// The key and its field count come from the cursor, and the condition passed in carries only the
// comparison. On IAB, = (1) stands on r3 (1, 2), and >= (1, 6) on r1 (1, 7). IAB has two columns,
// so field counts 0 and 3 both compare the whole of (1, 5) and find r6.
TEST_F(TableDataSearchTest, FindKeyStandsOnTheFirstMatchWithoutReadingIt) {
    Fill();
    Cursor.SetIndexID(IndexID(u"IAB"));
    const std::vector<FindKeyCase> cases = {
        {"a partial key", scEqual, {1}, 1, false, 3},
        {"the first key at or above", scGreaterEqual, {1, 6}, 2, false, 1},
        {"no such key", scEqual, {3}, 1, false, 0},
        {"a partial key inside an exclusive range", scEqual, {1}, 1, true, 1},
        {"key field count 0 is every column", scEqual, {1, 5}, 0, false, 6},
        {"a key field count past the columns is every column", scEqual, {1, 5}, 3, false, 6},
    };
    for (const FindKeyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Cursor.SetKeyBuffer(Key(c.Key));
        Cursor.SetKeyFieldCount(c.KeyFieldCount);
        // Both bounds are left out, so r6 (1, 5) and r5 (1, 9) drop away and r1 (1, 7) is the one
        // match for the partial key (1).
        if (c.ExclusiveRange) {
            Cursor.SetRangeStartBuffer(Key({1, 5}));
            Cursor.SetRangeEndBuffer(Key({1, 9}));
            Cursor.SetRangeStartKeyFieldCount(2);
            Cursor.SetRangeEndKeyFieldCount(2);
            Cursor.SetRangeStartExclusive(true);
            Cursor.SetRangeEndExclusive(true);
        }
        // r4 is not the answer to one of the cases, so a cursor that moved can be told from one
        // that stayed.
        Cursor.CurrentRecordID = {4, 0};
        Cursor.FirstPosition = false;
        Cursor.LastPosition = true;
        // A fill pattern in the current buffer: FindKey only positions the cursor, so the first
        // byte must still be 0xAB afterwards.
        std::memset(Cursor.Current(), 0xAB, static_cast<size_t>(Cursor.RecordBufferSize()));
        const int64_t memory = Memory.Total();
        TQRDScanSearchCondition condition;
        condition.Condition = c.Condition;
        EXPECT_EQ(Table.FindKey(&Cursor, &condition), c.Found != 0);
        EXPECT_EQ(Cursor.CurrentRecordID.PageNo, c.Found != 0 ? c.Found : 4);
        EXPECT_EQ(Cursor.LastPosition, c.Found == 0) << "cleared when found, else as before";
        EXPECT_FALSE(Cursor.FirstPosition);
        EXPECT_EQ(Cursor.Current()[0], 0xAB) << "the record is not read";
        EXPECT_EQ(Memory.Total(), memory);
        // Dropping the two buffers ends the range: the next case finds r6 (1, 5), the bound that
        // was just excluded.
        Cursor.SetRangeStartBuffer(nullptr);
        Cursor.SetRangeEndBuffer(nullptr);
    }
}

// Keys and ranges are compared by an index's columns, so with index -1 they raise an error that
// names the table. The cursor must still be on r2 after each failure.
TEST_F(TableDataSearchTest, KeysAndRangesNeedAnIndex) {
    Fill();
    Cursor.SetIndexID(-1);
    Cursor.SetKeyBuffer(Key({1}));
    Cursor.CurrentRecordID = {2, 0};
    TQRDScanSearchCondition condition;
    condition.Condition = scEqual;
    EXPECT_EQ(ErrorOf([&] { Table.FindKey(&Cursor, &condition); }),
              Error(10383, "Error - cannot find key in table 'T' - no index is set"));
    EXPECT_EQ(Cursor.CurrentRecordID, (TQRDRecordID{2, 0}));

    // One bound is enough to make a range. Moving the cursor and asking whether its record is in
    // range raise the same error.
    Cursor.SetRangeStartBuffer(Key({1}));
    Cursor.SetRangeStartKeyFieldCount(1);
    const core_test::RaisedError noRange = Error(10403, "Error - cannot apply range in table 'T' - no index is set");
    EXPECT_EQ(ErrorOf([&] { Cursor.GetRecordBuffer(grmNext); }), noRange);
    EXPECT_EQ(ErrorOf([&] { Table.IsRecordInRange(&Cursor); }), noRange);
    EXPECT_EQ(Cursor.CurrentRecordID, (TQRDRecordID{2, 0}));
    Cursor.SetRangeStartBuffer(nullptr);
}

// The build visits records on the cursor's behalf, but position, end flags and buffer must look
// untouched to the cursor's user. On the still empty table it leaves the bitmap inactive.
TEST_F(TableDataSearchTest, BuildingTheBitmapLeavesTheCursorWhereItWas) {
    Cursor.SetIndexID(IndexID(u"IAB"));
    Cursor.SetFilterExpression(AEqualsOne());
    Table.BuildVisibleRecordBitmap(&Cursor);
    EXPECT_FALSE(Cursor.RecordBitmap()->Active()) << "an empty table";

    Fill();
    Cursor.CurrentRecordID = {4, 0};
    Cursor.FirstPosition = false;
    Cursor.LastPosition = true;
    // The address is compared later, not the content, so a cursor left pointing at a borrowed
    // buffer would be caught.
    uint8_t* current = Cursor.CurrentRecordBuffer();
    Table.BuildVisibleRecordBitmap(&Cursor);
    EXPECT_TRUE(Cursor.RecordBitmap()->Active());
    EXPECT_TRUE(Cursor.RecordBitmap()->Indexed());
    EXPECT_EQ(Cursor.CurrentRecordID, (TQRDRecordID{4, 0}));
    EXPECT_FALSE(Cursor.FirstPosition);
    EXPECT_TRUE(Cursor.LastPosition);
    EXPECT_EQ(Cursor.CurrentRecordBuffer(), current);
}

// ---- Errors ----

TEST_F(TableDataSearchTest, ARecordFilterNeedsTheDatasetAndItsCursor) {
    Fill();
    Cursor.FilterRecord = [](uint8_t*, TQRDCursorDataSetLink*) { return true; };
    const int64_t memory = Memory.Total();
    EXPECT_EQ(ErrorOf([&] { Table.BuildVisibleRecordBitmap(&Cursor); }), Error(11635, "Nil pointer occured"));
    Cursor.Dataset = &Link;
    Link.HandleCursor = nullptr;
    EXPECT_EQ(ErrorOf([&] { Table.BuildVisibleRecordBitmap(&Cursor); }), Error(11636, "Nil pointer occured"));
    EXPECT_FALSE(PoolBufferHandedOut());
    EXPECT_EQ(Memory.Total(), memory);
}

// With RefusePosition on, each operation that needs a record's place in IBD fails with its own
// code. The record id in the text tells which record was asked for.
TEST_F(TableDataSearchTest, PositionsTheIndexRefuses) {
    Fill();
    Cursor.SetIndexID(IndexID(u"IBD"));
    Cursor.SetFilterExpression(AEqualsOne());
    Indexes.RefusePosition = true;
    const std::string text = "Cannot find record position in index " + std::to_string(IndexID(u"IBD")) + ", RecordID = ";
    const int64_t memory = Memory.Total();

    Cursor.CurrentRecordID = {6, 0};
    Cursor.FirstPosition = false;
    TQRDRecordID found;
    // Continuing needs the place of the record it starts from, hence r6 in the message.
    EXPECT_EQ(ErrorOf([&] { Table.FindRecord(&Cursor, nullptr, nullptr, false, true, &found, nullptr, true, false); }),
              Error(10386, text + "6 0"));
    // The condition is scanned through IAB, whose first match is r3 (1, 2). Its place in IBD is
    // the first one needed, so the text names record 3, and Locate below names it for the same
    // reason.
    EXPECT_EQ(ErrorOf([&] { Table.BuildVisibleRecordBitmap(&Cursor); }), Error(11331, text + "3 0"));
    auto search = AEqualsOne();
    Cursor.SetFilterExpression(nullptr);
    EXPECT_EQ(ErrorOf([&] { Table.Locate(&Cursor, search.get()); }), Error(10432, text + "3 0"));
    EXPECT_EQ(Cursor.CurrentRecordID, (TQRDRecordID{6, 0})) << "a failed Locate leaves the cursor";
    EXPECT_FALSE(search->ConditionOut());
    EXPECT_FALSE(PoolBufferHandedOut());
    EXPECT_EQ(Memory.Total(), memory);
}

// The callback must be given a buffer as long as the cursor's records, including the area for
// calculated fields, with that area set to zero. The second half checks the clean-up when the
// callback throws.
TEST_F(TableDataSearchTest, TheRecordFilterReadsAWholeRecordBuffer) {
    Fill();
    Link.CalcFieldsSize = 8;
    const int32_t fieldsOnly = Cursor.RecordBufferSize();
    Link.AddCalcFieldArea(Cursor);
    ASSERT_EQ(Cursor.RecordBufferSize(), fieldsOnly + 8);
    Cursor.Dataset = &Link;
    int calls = 0;
    Cursor.FilterRecord = [&](uint8_t* Buffer, TQRDCursorDataSetLink*) {
        ++calls;
        // The last byte lies in the 8 added bytes. All six records become visible only if that
        // byte is zero in each call.
        return Buffer[Cursor.RecordBufferSize() - 1] == 0;
    };
    Table.BuildVisibleRecordBitmap(&Cursor);
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(Cursor.RecordBitmap()->GetRecordCount(), 6) << "the calculated-field area is zero-filled";

    // A filter that points the dataset's own cursor at the record and then fails.
    core_test::TCursorDouble datasetCursor;
    // Only the address of this array matters: it is the buffer that the dataset's cursor must have
    // again at the end.
    uint8_t own[4] = {};
    datasetCursor.SetCurrentRecordBuffer(own);
    Link.HandleCursor = &datasetCursor;
    // The return type has to be written out, because the body only raises and has no return to
    // deduce bool from.
    Cursor.FilterRecord = [&](uint8_t* Buffer, TQRDCursorDataSetLink* Dataset) -> bool {
        static_cast<core_test::TDataSetLinkDouble*>(Dataset)->HandleCursor->SetCurrentRecordBuffer(Buffer);
        RaiseQRDErrorText(99201, u"filter failed");
    };
    const int64_t memory = Memory.Total();
    EXPECT_EQ(ErrorOf([&] { Table.BuildVisibleRecordBitmap(&Cursor); }).Code, 99201);
    EXPECT_EQ(datasetCursor.CurrentRecordBuffer(), own) << "the dataset's cursor buffer is put back";
    EXPECT_FALSE(PoolBufferHandedOut());
    EXPECT_EQ(Memory.Total(), memory);
}

}  // namespace
}  // namespace qrd
