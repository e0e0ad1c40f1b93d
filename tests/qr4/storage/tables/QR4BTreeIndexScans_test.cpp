// The B-tree index in key order: navigation with the key path cache, record numbers,
// DISTINCT, index scans and range estimates.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "qr4/core/base/QR4RecordBitmap.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"

namespace qr4 {
namespace {

using btree_test::Rid;
using btree_test::TBTreeFixture;
using core_test::Error;
using core_test::ErrorOf;

// ---- Navigation ----

TEST(QR4BTreeNavigation, RefusesTheCurrentModeAndAnswersEmptyIndexes) {
    TBTreeFixture f;
    TQR4NavigationInfo info;
    info.FirstPosition = true;
    EXPECT_EQ(ErrorOf([&] { f.Navigate(info, grmCurrent); }),
              Error(20053, "Invalid get record mode for index: grmCurrent"));
    // An index that never had an entry answers grrEOF, while one filled and emptied again answers
    // grrError below, from either end.
    EXPECT_EQ(f.Navigate(info, grmNext), grrEOF);  // never filled
    f.InsertInt(1, Rid(1));
    f.DeleteInt(1, Rid(1));
    for (bool first : {true, false}) {
        TQR4NavigationInfo emptied;
        emptied.FirstPosition = first;
        emptied.LastPosition = !first;
        EXPECT_EQ(f.Navigate(emptied, first ? grmNext : grmPrior), grrError);
    }
}

// With 371 keys the tree has a root and two leaves, so a move that reads one page must have used
// the kept path instead of going down from the root.
TEST(QR4BTreeNavigation, StepsThroughTheKeysAndStopsAtBothEnds) {
    TBTreeFixture f;
    f.InsertAscending(371);
    TQR4NavigationInfo info;
    info.FirstPosition = true;
    ASSERT_EQ(f.Navigate(info, grmNext), grrOK);
    EXPECT_EQ(info.RecordID, Rid(1));
    EXPECT_FALSE(info.FirstPosition);
    ASSERT_EQ(f.Navigate(info, grmNext), grrOK);
    // Within one leaf each move reads only that leaf.
    for (int i = 0; i < 2; ++i) {
        // The counts are cleared before each move. The step to record 3 and the step back to 2
        // should each read page 1, the left leaf, and not the root.
        f.Hook.Clear();
        ASSERT_EQ(f.Navigate(info, i == 0 ? grmNext : grmPrior), grrOK);
        EXPECT_EQ(f.Hook.Total(), 1);
        EXPECT_EQ(f.Hook.Count(TQR4PageOperation::GetPage, 1), 1);
    }
    EXPECT_EQ(info.RecordID, Rid(2));
    // The navigation buffer must hold the record just reached. One byte of the field is enough for
    // a value this small: placed after the leading byte of a key, {0, 2, 0, 0, 0} reads as 2.
    EXPECT_EQ(btree_test::IntOf({0, f.NavigationBuffer[f.Table->Fields().GetItem(0)->MemoryOffset], 0, 0, 0}), 2);

    TQR4NavigationInfo last;
    last.LastPosition = true;
    ASSERT_EQ(f.Navigate(last, grmPrior), grrOK);
    EXPECT_EQ(last.RecordID, Rid(371));
    // Running off the end sets LastPosition again, so a later grmPrior can start from the end; the
    // block below shows the same for the beginning.
    EXPECT_EQ(f.Navigate(last, grmNext), grrEOF);
    EXPECT_TRUE(last.LastPosition);
    EXPECT_FALSE(last.FirstPosition);

    TQR4NavigationInfo first;
    first.FirstPosition = true;
    ASSERT_EQ(f.Navigate(first, grmNext), grrOK);
    EXPECT_EQ(f.Navigate(first, grmPrior), grrBOF);
    EXPECT_TRUE(first.FirstPosition);
    EXPECT_FALSE(first.LastPosition);
}

// Each session keeps its own path into the tree, and an insert may move entries between nodes, so
// a path kept across it could point to the wrong entry.
TEST(QR4BTreeNavigation, AChangeMakesEverySessionSearchFromTheRoot) {
    TBTreeFixture f;
    f.InsertAscending(371);
    TQR4NavigationInfo a;
    TQR4NavigationInfo b;
    a.FirstPosition = b.FirstPosition = true;
    ASSERT_EQ(f.Navigate(a, grmNext, 1), grrOK);
    ASSERT_EQ(f.Navigate(b, grmNext, 2), grrOK);
    f.InsertInt(1000, Rid(1000));  // clears every session's path
    for (auto [info, session] : {std::pair{&a, 1}, std::pair{&b, 2}}) {
        // Both sessions navigate through one buffer. Without a kept path the search needs the key
        // of the current record, so record 1 is put back before each move; after the first
        // session's move the buffer holds record 2.
        std::copy_n(f.Stored(info->RecordID), f.Table->Fields().GetMemoryRecordBufferSize(),
                    f.NavigationBuffer.begin());
        f.Hook.Clear();
        ASSERT_EQ(f.Navigate(*info, grmNext, session), grrOK);
        EXPECT_EQ(info->RecordID, Rid(2));
        // Page 0 is the root, so reading it shows that the search began there again.
        EXPECT_GE(f.Hook.Count(TQR4PageOperation::GetPage, 0), 1);
    }
}

// ---- Record numbers and DISTINCT ----

TEST(QR4BTreeRecordNumbers, CountEntriesAlongTheLeaves) {
    TBTreeFixture f;
    f.InsertAscending(371);
    // The three keys are the first entry of the left leaf, the first of the right leaf and the
    // last of all. Record numbers count from 1, so here each equals its key.
    for (int32_t key : {1, 186, 371}) {
        f.Record->SetInt(0, key);
        EXPECT_EQ(f.Index->GetRecNoByRecordID(f.Session, Rid(key), f.Record->Data(), nullptr), key);
    }
    // Key 5 and record 6 do not belong together, so no entry has both and the answer is -1.
    f.Record->SetInt(0, 5);
    EXPECT_EQ(f.Index->GetRecNoByRecordID(f.Session, Rid(6), f.Record->Data(), nullptr), -1);

    TQR4RecordBitmap bitmap(f.Table.get());
    bitmap.SetActive(true);
    // Just the odd keys are visible. Counting visible records, 1, 3, 5, 7 makes key 7 number 4,
    // and number 4 must lead back to the same record.
    for (int32_t key = 1; key <= 371; key += 2) bitmap.ShowRecord(Rid(key));
    f.Record->SetInt(0, 7);
    EXPECT_EQ(f.Index->GetRecNoByRecordID(f.Session, Rid(7), f.Record->Data(), &bitmap), 4);
    EXPECT_EQ(f.Index->GetRecordIDByRecNo(f.Session, 4, &bitmap), Rid(7));

    // The left leaf has 185 entries, so number 186 is reached by going on to the next leaf.
    EXPECT_EQ(f.Index->GetRecordIDByRecNo(f.Session, 186, nullptr), Rid(186));
    // A number below 1 gives the first record, while one above the count is refused.
    EXPECT_EQ(f.Index->GetRecordIDByRecNo(f.Session, 0, nullptr), Rid(1));
    EXPECT_EQ(ErrorOf([&] { f.Index->GetRecordIDByRecNo(f.Session, 372, nullptr); }),
              Error(20075, "Cannot set RecNo greater than RecordCount"));
    TBTreeFixture empty;
    EXPECT_EQ(ErrorOf([&] { empty.Index->GetRecordIDByRecNo(empty.Session, 1, nullptr); }),
              Error(20074, "Cannot retreive record from empty index"));
}

TEST(QR4BTreeRecordNumbers, DistinctKeepsTheFirstVisibleRecordOfEachKey) {
    TBTreeFixture f({{"C", bftVarchar, 4}}, {{"C"}});
    const std::vector<std::string> keys = {"a", "a", "b", "a"};
    TQR4RecordBitmap bitmap(f.Table.get());
    bitmap.SetActive(true);
    for (int32_t n = 0; n < 4; ++n) {
        f.Record->SetText(0, keys[static_cast<size_t>(n)]);
        f.Insert(Rid(n + 1));
        bitmap.ShowRecord(Rid(n + 1));
    }
    // The order is read from the index, as equal keys are not in order of insertion: the three
    // records of "a" come newest first, 4, 2, 1, and then record 3 with "b".
    const std::vector<btree_test::TLeafEntry> order = f.Leaves();
    f.Index->ApplyDistinctToRecordBitmap(f.Session, &bitmap);
    // DISTINCT keeps the first entry of each run of equal keys and hides the others, so one "a"
    // and the "b" stay visible.
    EXPECT_TRUE(bitmap.IsRecordVisible(order[0].RecordID));
    EXPECT_FALSE(bitmap.IsRecordVisible(order[1].RecordID));
    EXPECT_FALSE(bitmap.IsRecordVisible(order[2].RecordID));
    EXPECT_TRUE(bitmap.IsRecordVisible(Rid(3)));
    EXPECT_EQ(bitmap.GetRecordCount(), 2);
    EXPECT_EQ(ErrorOf([&] { f.Index->ApplyDistinctToRecordBitmap(f.Session, nullptr); }),
              Error(20076, "Pointer is nil"));
}

// ---- Scans ----

class QR4BTreeScan : public ::testing::Test {
protected:
    void SetUp() override {
        const int32_t keys[] = {5, 10, 10, 15, 20, 25};
        for (int32_t n = 0; n < 6; ++n) {
            // The page number of a record id doubles as the index into the key list, which lets
            // KeyOf turn scan results back into keys.
            F.InsertInt(keys[n], Rid(n));
            KeyOf[n] = keys[n];
        }
    }
    // Tests compare keys instead of record ids, so the order among records with equal keys does
    // not matter to them.
    std::vector<int32_t> Keys(const std::vector<TQR4RecordID>& ids) {
        std::vector<int32_t> result;
        for (const TQR4RecordID& id : ids) result.push_back(KeyOf.at(id.PageNo));
        return result;
    }
    // A scan continued from the record of RecordID.
    std::vector<int32_t> ContinuedFrom(TQR4RecordID RecordID, const TQR4ScanSearchCondition* Start,
                                       const TQR4ScanSearchCondition* End, bool Forward) {
        std::vector<TQR4RecordID> ids;
        TQR4IndexSearchInfo* info = F.Index->CreateSearchInfo();
        // The scan finds its place by key and record id together, so the record buffer must hold
        // the key of the record it continues from.
        F.Record->SetInt(0, KeyOf.at(RecordID.PageNo));
        // Restart is false from the first call on. RecordID is both input and output: each hit
        // replaces it, and the next call goes on from there.
        while (F.Index->FindRecord(F.Session, false, Forward, Start, End, F.Record->Data(), RecordID, info))
            ids.push_back(RecordID);
        F.Index->FreeSearchInfo(info);
        return Keys(ids);
    }
    TQR4ScanSearchCondition* Condition(TQR4SearchCondition C, int32_t Key) {
        // The conditions are kept until the test ends, since the caller gets a pointer into one.
        // Each is allocated on its own, so a growing vector does not move those handed out
        // earlier. Being declared after F, they are also destroyed before it.
        Conditions.push_back(std::make_unique<TBTreeFixture::TCondition>(F, C));
        Conditions.back()->Key.SetInt(0, Key);
        return &Conditions.back()->Scan;
    }

    TBTreeFixture F;
    std::map<int32_t, int32_t> KeyOf;
    std::vector<std::unique_ptr<TBTreeFixture::TCondition>> Conditions;
};

// The first condition is where the scan starts and the second where it stops, so a backward scan
// gets the upper limit first. A null condition leaves that side open.
TEST_F(QR4BTreeScan, ReturnsTheRangeInEitherDirection) {
    using V = std::vector<int32_t>;
    EXPECT_EQ(Keys(F.Scan(Condition(scGreaterEqual, 10), Condition(scLowerEqual, 20), true)), (V{10, 10, 15, 20}));
    EXPECT_EQ(Keys(F.Scan(Condition(scLowerEqual, 20), Condition(scGreaterEqual, 10), false)), (V{20, 15, 10, 10}));
    EXPECT_EQ(Keys(F.Scan(Condition(scEqual, 10), nullptr, true)), (V{10, 10}));
    EXPECT_EQ(Keys(F.Scan(Condition(scEqual, 7), nullptr, true)), V{});
    EXPECT_EQ(Keys(F.Scan(nullptr, nullptr, true)), (V{5, 10, 10, 15, 20, 25}));
    EXPECT_EQ(Keys(F.Scan(nullptr, nullptr, false)), (V{25, 20, 15, 10, 10, 5}));
}

TEST_F(QR4BTreeScan, ContinuesFromAGivenRecord) {
    using V = std::vector<int32_t>;
    // Record 0 has key 5, which lies before the range, so the scan must skip ahead to the first
    // 10.
    EXPECT_EQ(ContinuedFrom(Rid(0), Condition(scGreaterEqual, 10), Condition(scLowerEqual, 20), true),
              (V{10, 10, 15, 20}));
    // Entry 2 in index order is the second 10. It is looked up because equal keys are not stored
    // in order of insertion. Continuing from it must not return either 10 again.
    const TQR4RecordID secondTen = F.Leaves()[2].RecordID;
    EXPECT_EQ(ContinuedFrom(secondTen, Condition(scGreaterEqual, 10), Condition(scLowerEqual, 20), true),
              (V{15, 20}));
    // Backward, key 25 lies beyond the start condition, so the scan first moves down to 20.
    EXPECT_EQ(ContinuedFrom(Rid(5), Condition(scLowerEqual, 20), Condition(scGreaterEqual, 10), false),
              (V{20, 15, 10, 10}));
}

// The search info keeps the state of a scan. Once a scan has started with it, a second restart is
// refused, so a new scan needs a new info.
TEST_F(QR4BTreeScan, RefusesARestartOfAStartedScanAndANilOne) {
    TQR4IndexSearchInfo* info = F.Index->CreateSearchInfo();
    TQR4RecordID id;
    ASSERT_TRUE(F.Index->FindRecord(F.Session, true, true, nullptr, nullptr, F.Record->Data(), id, info));
    EXPECT_EQ(ErrorOf([&] { F.Index->FindRecord(F.Session, true, true, nullptr, nullptr, F.Record->Data(), id, info); }),
              Error(20078, "Index error: invalid params"));
    F.Index->FreeSearchInfo(info);
    EXPECT_EQ(ErrorOf([&] { F.Index->FindRecord(F.Session, true, true, nullptr, nullptr, F.Record->Data(), id, nullptr); }),
              Error(20077, "Pointer is nil"));
}

TEST_F(QR4BTreeScan, ComparesConditionsByTheFirstAlone) {
    const std::vector<std::pair<TQR4SearchCondition, int32_t>> cases = {
        {scGreater, -1}, {scGreaterEqual, -1}, {scLower, 1}, {scLowerEqual, 1}, {scEqual, 0}, {scNone, 0}};
    // The second condition and both keys are the same in all six cases, so just the operator of
    // the first can change the result. Lower limits give -1 and upper limits 1.
    for (auto [condition, expected] : cases)
        EXPECT_EQ(F.Index->CompareConditions(Condition(condition, 1), Condition(scEqual, 1)), expected);
}

// ---- Range estimates ----

struct TEstimateCase {
    int32_t KeyCount;
    // The index may have fewer entries than the table has records; the share found in the index is
    // scaled to this count.
    int64_t TableRecordCount;
    int32_t From;
    int32_t To;  // 0: no upper key (scLowerEqual of the largest)
    int64_t Expected;
};

// The expected values fit the distance between the two ends, as a share of the entries, times the
// table's count. Keys 1 to 2 of 4 are a quarter: with 10 records that is 2.5, rounded to 2, and
// with 6 it is 1.5, also rounded to 2. Keys 3 to 7 of 10 give 4, and a range above the largest key
// gives 0.
TEST(QR4BTreeEstimate, RoundsHalfToEvenAndClamps) {
    const std::vector<TEstimateCase> cases = {
        {10, 10, 1, 10, 9}, {10, 10, 3, 7, 4}, {10, 10, 11, 20, 0},
        {4, 10, 1, 2, 2},   {4, 6, 1, 2, 2},   {371, 371, 1, 371, 370},
    };
    for (const TEstimateCase& c : cases) {
        SCOPED_TRACE(c.KeyCount * 1000 + c.From);
        TBTreeFixture f;
        f.InsertAscending(c.KeyCount);
        TBTreeFixture::TCondition lower(f, scGreaterEqual);
        lower.Key.SetInt(0, c.From);
        TBTreeFixture::TCondition upper(f, scLowerEqual);
        upper.Key.SetInt(0, c.To);
        // The upper condition is passed first here and the lower one first in the next test; both
        // orders must give an estimate.
        EXPECT_EQ(f.Index->GetApproxRangeRecordCount(f.Session, c.TableRecordCount, &upper.Scan, &lower.Scan),
                  c.Expected);
    }
    TBTreeFixture empty;
    TBTreeFixture::TCondition any(empty, scNone);
    // Without entries there is no share to scale, so the answer is 0 although the table's count is
    // given as 5.
    EXPECT_EQ(empty.Index->GetApproxRangeRecordCount(empty.Session, 5, &any.Scan, &any.Scan), 0);
}

TEST(QR4BTreeEstimate, TheWholeRangeOfRandomKeysIsCloseToTheCount) {
    TBTreeFixture f;
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> value(-1000000, 1000000);
    constexpr int32_t count = 100000;
    // Random keys split leaves all over the tree, so the nodes are filled unevenly, which is
    // harder on an estimate than ascending keys.
    for (int32_t n = 0; n < count; ++n) f.InsertInt(value(random), Rid(n, static_cast<uint16_t>(n % 7)));
    TBTreeFixture::TCondition lower(f, scGreaterEqual);
    lower.Key.SetInt(0, -1000000);
    TBTreeFixture::TCondition upper(f, scLowerEqual);
    upper.Key.SetInt(0, 1000000);
    const int64_t estimate = f.Index->GetApproxRangeRecordCount(f.Session, count, &lower.Scan, &upper.Scan);
    EXPECT_LE(estimate, count);
    // The limits cover every value that can be drawn, so the true count is 100000; the estimate
    // may fall short by 1 percent, down to 99000, but may not go above it.
    EXPECT_GE(estimate, count - count / 100);
}

}  // namespace
}  // namespace qr4
