// The table data's record search on doubles: merging the conditions of one index,
// choosing the scanned index and its bounds, the four scans, the record check and the
// dataset's record filter, Locate and FindKey, and the restricted views they fill.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

#include "tests/qr4/core/base/SearchCases.h"

namespace qr4::core_test {
namespace {

// ---- Key buffers ------------------------------------------------------------------------

// A record buffer of the search table's layout, every field NULL until set; freed at
// the end of its scope.
class KeyBuffer {
public:
    // The buffer starts as zero bytes. Bit i at its start is then set for each field i, which
    // marks that field NULL.
    explicit KeyBuffer(SearchTable& T) : FT(T), FBytes(static_cast<size_t>(T.Table->GetRecordSize()) + 8, 0) {
        for (int32_t i = 0; i < T.Table->Fields().Count(); ++i) SetBufferBit(true, i, FBytes.data());
    }
    // Delegates first, so a field missing from Values stays NULL: a buffer made from {"B", 10} has
    // A NULL.
    KeyBuffer(SearchTable& T, std::initializer_list<std::pair<const char*, int32_t>> Values) : KeyBuffer(T) {
        for (const auto& [name, value] : Values) Set(name, value);
    }
    // Passes the address of an int32_t, so it fits integer fields of that width. Returns the
    // buffer itself so that calls can be chained.
    KeyBuffer& Set(const std::string& Field, int32_t Value) {
        SetRecordBufferFieldData(FT.Table->Fields().GetDefNumberByName(Field), FT.Table->Fields(), &Value,
                                 FBytes.data());
        return *this;
    }
    // The pointer is borrowed. A condition or cursor range holding it must be dropped or cleared
    // before this object goes out of scope.
    uint8_t* Data() { return FBytes.data(); }

private:
    SearchTable& FT;
    std::vector<uint8_t> FBytes;
};

// Stores the pointer to the key, not a copy of its bytes, so Buffer must outlive the condition.
// The remaining members, such as Expression, keep their defaults. Count says how many leading
// index fields take part in the comparison.
TQR4ScanSearchCondition Key(TQR4SearchCondition Condition, uint8_t* Buffer, int32_t Count, int32_t IndexID) {
    TQR4ScanSearchCondition c;
    c.Condition = Condition;
    c.KeyRecordBuffer = Buffer;
    c.KeyFieldCount = Count;
    c.IndexID = IndexID;
    return c;
}

// ---- Merging ----------------------------------------------------------------------------

// Every pair of conditions, keys and key field counts on an index (A, B) over the
// values 0 .. 2, against brute force over the nine keys: a merge never declares
// "no match" while a key satisfies both, and a merged condition selects exactly the
// keys that satisfy both.
TEST(SearchMerge, AgreesWithBruteForceOverEveryCellAndKeyLength) {
    // The table has no records: the merge is judged on the key buffers alone.
    SearchTable t({{"IAB", {"A", "B"}}}, {});
    const int32_t ab = t.IndexID("IAB");
    std::vector<std::unique_ptr<KeyBuffer>> keys;
    // Key (a, b) lands at position a * 3 + b, so 7 in the sets below stands for (2, 1).
    for (int32_t a = 0; a < 3; ++a)
        for (int32_t b = 0; b < 3; ++b) keys.push_back(std::make_unique<KeyBuffer>(t, std::initializer_list<std::pair<const char*, int32_t>>{{"A", a}, {"B", b}}));
    TQR4BaseIndexManager& indexes = *t.Table->IndexManager();
    // Tells whether a key satisfies one condition, comparing just the condition's first
    // KeyFieldCount fields. With key (1, 2), count 1 and scGreater, (2, 0) holds, but (1, 2) does
    // not, as A alone compares equal.
    auto holds = [&](uint8_t* Record, const TQR4ScanSearchCondition& C) {
        const int32_t cmp = indexes.CompareRecordBuffersByIndex(ab, Record, static_cast<uint8_t*>(C.KeyRecordBuffer),
                                                                C.KeyFieldCount);
        switch (C.Condition) {
            case scEqual: return cmp == 0;
            case scLower: return cmp < 0;
            case scGreater: return cmp > 0;
            case scLowerEqual: return cmp <= 0;
            // Of the five conditions tried, scGreaterEqual is the one left for this branch.
            default: return cmp >= 0;
        }
    };
    const TQR4SearchCondition conditions[] = {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual};
    int merges = 0, failures = 0;
    // 5 x 5 conditions, 9 x 9 keys and 2 x 2 key field counts make 8100 pairs.
    for (TQR4SearchCondition c1 : conditions)
        for (TQR4SearchCondition c2 : conditions)
            for (auto& k1 : keys)
                for (auto& k2 : keys)
                    for (int32_t n1 = 1; n1 <= 2; ++n1)
                        for (int32_t n2 = 1; n2 <= 2; ++n2) {
                            const TQR4ScanSearchCondition first = Key(c1, k1->Data(), n1, ab);
                            const TQR4ScanSearchCondition second = Key(c2, k2->Data(), n2, ab);
                            // The reference answer: positions of the keys that satisfy both
                            // conditions, found without the merge.
                            std::set<int> both;
                            for (int i = 0; i < 9; ++i)
                                if (holds(keys[i]->Data(), first) && holds(keys[i]->Data(), second)) both.insert(i);
                            TQR4ScanSearchCondition merged = first;
                            // Both flags start true, so a merge that fails to write them is
                            // caught: it would look both incompatible and merged, which the check
                            // below refuses.
                            bool incompatible = true, wasMerged = true;
                            t.Table->MergeScanConditions(merged, second, incompatible, wasMerged);
                            SCOPED_TRACE(testing::Message() << c1 << "/" << c2 << " n" << n1 << n2);
                            // Checked in one direction: "incompatible" requires an empty
                            // intersection, but an empty intersection need not be reported. A pair
                            // that is neither incompatible nor merged is accepted as it is, since
                            // both conditions then stay in force.
                            if (incompatible) {
                                ++failures;
                                EXPECT_TRUE(both.empty());
                                EXPECT_FALSE(wasMerged);
                            }
                            if (wasMerged) {
                                ++merges;
                                std::set<int> selected;
                                for (int i = 0; i < 9; ++i)
                                    if (holds(keys[i]->Data(), merged)) selected.insert(i);
                                EXPECT_EQ(selected, both);
                                EXPECT_EQ(merged.IndexID, ab);
                                EXPECT_EQ(merged.Expression, nullptr);
                                // The merged condition has to reuse one of the two input key
                                // buffers. A buffer made by the merge would need an owner to free
                                // it.
                                EXPECT_TRUE(merged.KeyRecordBuffer == first.KeyRecordBuffer ||
                                            merged.KeyRecordBuffer == second.KeyRecordBuffer);
                            }
                        }
    // Without these two counts the test would also pass if the merge never merged or never
    // reported a conflict.
    EXPECT_GT(merges, 0);
    EXPECT_GT(failures, 0);
}

TEST(SearchMerge, NamedCases) {
    SearchTable t;
    const int32_t ia = t.IndexID("IA");
    // Two buffers with the same content at different addresses: the merge has to compare key
    // values, not pointers.
    KeyBuffer five(t, {{"A", 5}}), fiveAgain(t, {{"A", 5}});
    // Runs the optimizer on a fresh array and returns the conditions left, in array order. The
    // flag starts true so that the call has to clear it.
    auto optimized = [&](std::vector<TQR4ScanSearchCondition> Conditions) {
        auto array = std::make_unique<TQR4ScanSearchConditionArray>();
        for (const auto& c : Conditions) array->AddCondition(c);
        bool incompatible = true;
        t.Table->OptimizeScanConditions(array, incompatible);
        EXPECT_FALSE(incompatible);
        std::vector<TQR4SearchCondition> result;
        for (const auto& item : array->Items) result.push_back(item->Condition);
        return result;
    };
    // A range start >= 5 and end <= 5 become one equality.
    TTableCursor* cursor = t.Open("IA");
    // The cursor borrows these stack buffers, which are destroyed before t. The pointers are
    // therefore set back to null once the array has been checked.
    cursor->FRangeStartBuffer = five.Data();
    cursor->FRangeEndBuffer = fiveAgain.Data();
    cursor->FRangeStartKeyFieldCount = cursor->FRangeEndKeyFieldCount = 1;
    auto array = t.Table->BuildScanConditions(cursor, true, nullptr, nullptr);
    bool incompatible = true;
    t.Table->OptimizeScanConditions(array, incompatible);
    ASSERT_EQ(array->Count(), 1);
    EXPECT_EQ(array->Items[0]->Condition, scEqual);
    EXPECT_EQ(array->Items[0]->KeyFieldCount, 1);
    cursor->FRangeStartBuffer = cursor->FRangeEndBuffer = nullptr;

    // A < 5 implies A <= 5, so the stricter condition alone remains.
    EXPECT_EQ(optimized({Key(scLower, five.Data(), 1, ia), Key(scLowerEqual, fiveAgain.Data(), 1, ia)}),
              std::vector<TQR4SearchCondition>{scLower});
    // The same pair in the other order is left as two conditions. Together they still select A <
    // 5, so the result is the same with one more condition to test.
    EXPECT_EQ(optimized({Key(scLowerEqual, five.Data(), 1, ia), Key(scLower, fiveAgain.Data(), 1, ia)}),
              (std::vector<TQR4SearchCondition>{scLowerEqual, scLower}));
    EXPECT_EQ(optimized({Key(scGreater, five.Data(), 1, ia), Key(scGreater, fiveAgain.Data(), 1, ia)}),
              std::vector<TQR4SearchCondition>{scGreater});
}

// The key asks for A = 4 and the expression hands over A = 3, both equalities on IA. The conflict
// is settled from the key values, before a record is read or an index scan begins.
TEST(SearchMerge, TwoDifferentEqualitiesOnOneIndexMatchNothingWithoutReadingOrScanning) {
    SearchTable t;
    TTableCursor* cursor = t.Open("IA");
    KeyBuffer four(t, {{"A", 4}});
    TQR4ScanSearchCondition key = Key(scEqual, four.Data(), 1, t.IndexID("IA"));
    TTestExpression three;
    three.Parse(cursor->FieldDefs(), "A = 3");
    // Taken after the setup, so reads made while the table was built or opened do not count.
    const int reads = t.Table->Store->Reads;
    EXPECT_FALSE(t.Table->FindRecord(cursor, &three, &key, true, true, nullptr, nullptr, false, false));
    EXPECT_EQ(t.Table->Store->Reads, reads);
    EXPECT_EQ(t.Indexes.Count.Scans, 0);
    // The handed-over comparison is back in its expression.
    EXPECT_EQ(three.HandedOver, 1);
    EXPECT_EQ(three.TakenBack, 1);
    EXPECT_EQ(three.Live().size(), 1u);
}

// An equality on A alone and a strict bound on (A, B) both hold for (5, 3).
TEST(SearchMerge, AShortEqualityAndALongStrictBoundBothStay) {
    // r1 is (5, 3), r2 is (5, 9) and r3 is (6, 1). A = 5 admits r1 and r2, and (A, B) < (5, 7)
    // admits r1. Dropping the bound would let r2 through.
    SearchTable t({{"IAB", {"A", "B"}}}, {{5, 3}, {5, 9}, {6, 1}});
    const int32_t ab = t.IndexID("IAB");
    KeyBuffer five(t, {{"A", 5}}), fiveSeven(t, {{"A", 5}, {"B", 7}});
    auto array = std::make_unique<TQR4ScanSearchConditionArray>();
    // The equality compares one field and the bound two, so neither can stand for the other: the
    // equality says nothing about B, and the bound also admits smaller values of A.
    array->AddCondition(Key(scEqual, five.Data(), 1, ab));
    array->AddCondition(Key(scLower, fiveSeven.Data(), 2, ab));
    bool incompatible = true;
    t.Table->OptimizeScanConditions(array, incompatible);
    EXPECT_FALSE(incompatible);
    EXPECT_EQ(array->Count(), 2);

    TTableCursor* cursor = t.Open("IAB");
    // The same two conditions again, now reaching the search by different ways: the bound as the
    // cursor's exclusive range end, the equality as the key argument.
    cursor->FRangeEndBuffer = fiveSeven.Data();
    cursor->FRangeEndKeyFieldCount = 2;
    cursor->FRangeEndExclusive = true;
    TQR4ScanSearchCondition key = Key(scEqual, five.Data(), 1, ab);
    TQR4RecordID found;
    EXPECT_TRUE(t.Table->FindRecord(cursor, nullptr, &key, true, true, &found, nullptr, false, false));
    EXPECT_EQ(found, SearchTable::R(1));
    TQR4RecordBitmap bitmap(t.Table.get());
    // When it fills a bitmap, FindRecord returns false even though a record matched. The result is
    // in the bitmap.
    EXPECT_FALSE(t.Table->FindRecord(cursor, nullptr, &key, true, true, nullptr, &bitmap, true, false));
    EXPECT_EQ(SearchTable::Visible(bitmap), std::vector<int32_t>{1});
    cursor->FRangeEndBuffer = nullptr;
}

TEST(SearchMerge, AnIncompatibleFilterMatchesNothing) { RunIncompatibleFilterCase(MakeTestFilter); }

// ---- Choosing -------------------------------------------------------------------------

class SearchChoice : public ::testing::Test {
protected:
    // The 100 records have A = B = i. U (unique) and Y are on A, X and Z on B. Ten and Twenty set
    // B and leave A NULL, which does not matter where they are used on U or Y, as those tests
    // check which condition is chosen, not what it finds.
    SearchChoice()
        : T({{"U", {"A"}, true}, {"X", {"B"}}, {"Y", {"A"}}, {"Z", {"B"}}}, Hundred()), Ten(T, {{"B", 10}}),
          Twenty(T, {{"B", 20}}) {}
    static std::vector<std::pair<int32_t, int32_t>> Hundred() {
        std::vector<std::pair<int32_t, int32_t>> records;
        for (int32_t i = 1; i <= 100; ++i) records.emplace_back(i, i);
        return records;
    }
    // Start and end item numbers of the choice for the array.
    std::pair<int32_t, int32_t> Choose(const std::vector<TQR4ScanSearchCondition>& Conditions, int32_t CursorIndexID,
                                       bool GoForward = true) {
        // Start and end begin as 9, a number no array here has, so an output the call leaves
        // unwritten shows up in the comparison. In the result, -1 as the end means that no
        // condition ends the scan.
        TQR4ScanSearchConditionArray array;
        for (const auto& c : Conditions) array.AddCondition(c);
        int32_t start = 9, end = 9;
        T.Table->ChooseScanConditions(1, array, GoForward, SearchTable::R(1), CursorIndexID, start, end);
        return {start, end};
    }
    int32_t Id(const char* Name) { return T.IndexID(Name); }

    // T has to stay declared before Ten and Twenty: members are built in declaration order, and
    // both buffers take their size and fields from T.
    SearchTable T;
    KeyBuffer Ten, Twenty;
};

TEST_F(SearchChoice, EqualityOnAUniqueIndexWinsWithoutAnEstimate) {
    // The estimates favour X, 1 against 50, so the choice of item 1 on U cannot have come from
    // them.
    T.Indexes.Estimates = {{Id("U"), 50}, {Id("X"), 1}};
    EXPECT_EQ(Choose({Key(scEqual, Ten.Data(), 1, Id("X")), Key(scEqual, Ten.Data(), 1, Id("U"))}, -1),
              std::make_pair(1, -1));
    EXPECT_EQ(T.Indexes.Count.Estimates, 0);
}

TEST_F(SearchChoice, TheOnlyConditionOnTheCursorsIndexIsTakenWithoutAnEstimate) {
    // Item 0 starts the scan and nothing ends it, as there is no second condition on X.
    EXPECT_EQ(Choose({Key(scGreater, Ten.Data(), 1, Id("X"))}, Id("X")), std::make_pair(0, -1));
    EXPECT_EQ(T.Indexes.Count.Estimates, 0);
}

TEST_F(SearchChoice, EstimatesAndTheirThreshold) {
    struct Case {
        const char* Name;
        std::vector<std::pair<const char*, int64_t>> Estimates;
        std::vector<std::pair<TQR4SearchCondition, const char*>> Conditions;
        const char* CursorIndex;  // "" for record order
        std::pair<int32_t, int32_t> Expected;
    };
    // The last two cases have the same estimates and conditions and differ in the cursor's order.
    // With index Z the cheaper Y wins as item 1; in record order the choice goes back to item 0.
    // No case has two conditions on one index, so the end stays -1.
    const Case cases[] = {
        {"a large estimate falls back to the first condition", {{"X", 90}}, {{scGreater, "X"}}, "Y", {0, -1}},
        {"the cheaper index", {{"X", 40}, {"Y", 5}}, {{scGreater, "X"}, {scLower, "Y"}}, "Z", {1, -1}},
        {"record order: 5 x 5 > 20 drops Y", {{"X", 40}, {"Y", 5}}, {{scGreater, "X"}, {scLower, "Y"}}, "", {0, -1}},
    };
    T.Table->Store->ApproximateRecNo = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Estimates of the previous case would otherwise carry over to this one.
        T.Indexes.Estimates.clear();
        for (const auto& [name, value] : c.Estimates) T.Indexes.Estimates[Id(name)] = value;
        std::vector<TQR4ScanSearchCondition> conditions;
        for (const auto& [condition, index] : c.Conditions) conditions.push_back(Key(condition, Ten.Data(), 1, Id(index)));
        // An empty index name becomes -1, the ID that stands for record order.
        EXPECT_EQ(Choose(conditions, *c.CursorIndex ? Id(c.CursorIndex) : -1), c.Expected);
    }
}

TEST_F(SearchChoice, ARangeIsOrderedByDirection) {
    T.Indexes.Estimates = {{Id("X"), 5}};
    const std::vector<TQR4ScanSearchCondition> range = {Key(scGreaterEqual, Ten.Data(), 1, Id("X")),
                                                        Key(scLowerEqual, Twenty.Data(), 1, Id("X"))};
    // Forward, the scan starts at B >= 10 (item 0) and ends at B <= 20 (item 1). Backward, the two
    // bounds change places.
    EXPECT_EQ(Choose(range, Id("X"), true), std::make_pair(0, 1));
    EXPECT_EQ(Choose(range, Id("X"), false), std::make_pair(1, 0));
}

// When the estimate drops the range, the first condition starts the scan and the bound
// on the other side of the same index ends it: no record past it is read.
TEST_F(SearchChoice, ADroppedRangeStillEndsAtItsOtherBound) {
    T.Indexes.Estimates = {{Id("X"), 50}};
    T.Table->Store->ApproximateRecNo = 0;
    const std::vector<TQR4ScanSearchCondition> range = {Key(scGreaterEqual, Ten.Data(), 1, Id("X")),
                                                        Key(scLowerEqual, Twenty.Data(), 1, Id("X"))};
    EXPECT_EQ(Choose(range, -1), std::make_pair(0, 1));

    TTableCursor* cursor = T.Open();
    TTestExpression upTo20;
    upTo20.Parse(cursor->FieldDefs(), "B <= 20");
    TTestExpression anyA;  // needs a record check of every candidate
    // With HandOver off, the comparison is not turned into an index condition, so each candidate
    // has to be read to test it.
    anyA.HandOver = false;
    anyA.Parse(cursor->FieldDefs(), "A >= 0");
    // The cursor's smart pointer now holds a stack object. It has to be released again before the
    // end of the scope, or it would delete anyA.
    cursor->FFilterExpression.reset(&anyA);
    TQR4ScanSearchCondition from10 = Key(scGreaterEqual, Ten.Data(), 1, Id("X"));
    const int reads = T.Table->Store->Reads;
    TQR4RecordBitmap bitmap(T.Table.get());
    T.Table->FindRecord(cursor, &upTo20, &from10, true, true, nullptr, &bitmap, true, false);
    (void)cursor->FFilterExpression.release();
    // B from 10 to 20 gives 11 records, each read once to test A. A scan running from 10 to the
    // end of the index would read 91.
    EXPECT_EQ(bitmap.GetRecordCount(), 11);
    EXPECT_EQ(T.Table->Store->Reads - reads, 11);
}

// ---- Scans -------------------------------------------------------------------------------

class SearchScans : public ::testing::Test {
protected:
    SearchScans() : Three(T, {{"A", 3}}) {}
    // The condition is on IA, whatever index the cursor is opened on, so the scan order and the
    // cursor's order can differ.
    TQR4ScanSearchCondition AtLeast3() { return Key(scGreaterEqual, Three.Data(), 1, T.IndexID("IA")); }
    // The record found from the cursor's position (r4 unless Restart), -1 for none.
    int32_t Find(TTableCursor* Cursor, bool Restart, bool GoForward, bool StopAtFirst = false) {
        // Reset on each call, so the outcome does not depend on an earlier Find. With Restart the
        // position plays no part in the result.
        Cursor->CurrentRecordID = SearchTable::R(4);
        Cursor->FirstPosition = Cursor->LastPosition = false;
        TQR4ScanSearchCondition key = AtLeast3();
        TQR4RecordID found;
        if (!T.Table->FindRecord(Cursor, nullptr, &key, Restart, GoForward, &found, nullptr, false, StopAtFirst))
            return -1;
        return found.PageNo;
    }
    // Collects the matches into a bitmap and returns their record numbers in its visible order.
    // With RandomOrder the bitmap may keep the order in which the scan met them; without it, they
    // have to follow the cursor's order.
    std::vector<int32_t> Fill(TTableCursor* Cursor, bool RandomOrder, bool* Sorted = nullptr) {
        Cursor->FRandomOrder = RandomOrder;
        TQR4RecordBitmap bitmap(T.Table.get());
        TQR4ScanSearchCondition key = AtLeast3();
        EXPECT_FALSE(T.Table->FindRecord(Cursor, nullptr, &key, true, true, nullptr, &bitmap, true, false));
        if (Sorted != nullptr) *Sorted = bitmap.VisibleRecords()->Sorted;
        return SearchTable::Visible(bitmap);
    }
    void TearDown() override {
        // Runs after each test of this fixture, including those where the search raises: no search
        // info, index position or cached record buffer may be left in use.
        EXPECT_EQ(T.Indexes.Count.SearchInfos, 0);
        EXPECT_EQ(T.Indexes.Count.Positions, 0);
        EXPECT_EQ(T.Table->RecordBufferCache()->UsedBufferCount(), 0);
    }

    SearchTable T;
    KeyBuffer Three;
};

TEST_F(SearchScans, EachStrategyFindsTheNearestMatchInTheCursorsOrder) {
    struct Case {
        const char* Index;
        int32_t RestartForward, RestartBackward, FromR4Forward, FromR4Backward;
        std::vector<int32_t> Bitmap, RandomBitmap;
        bool BitmapSorted;
    };
    // A >= 3 matches r4, r1, r5, r3 in IA order and r5, r4, r3, r1 in IB order. On IB, r4
    // therefore has r3 after it and r5 before it. On IA, r4 is the first match, so the backward
    // search finds nothing. The random bitmap is the same in all three cases because it keeps the
    // order of the IA scan.
    const Case cases[] = {
        {"IB", 5, 1, 3, 5, {5, 4, 3, 1}, {4, 1, 5, 3}, false},
        {"", 1, 5, 5, 3, {1, 3, 4, 5}, {4, 1, 5, 3}, true},
        {"IA", 4, 3, 1, -1, {4, 1, 5, 3}, {4, 1, 5, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.Index ? c.Index : "record order");
        TTableCursor* cursor = T.Open(c.Index);
        EXPECT_EQ(Find(cursor, true, true), c.RestartForward);
        EXPECT_EQ(Find(cursor, true, false), c.RestartBackward);
        EXPECT_EQ(Find(cursor, false, true), c.FromR4Forward);
        EXPECT_EQ(Find(cursor, false, false), c.FromR4Backward);
        bool sorted = true;
        EXPECT_EQ(Fill(cursor, false, &sorted), c.Bitmap);
        if (*c.Index) {
            EXPECT_EQ(sorted, c.BitmapSorted);
        }
        EXPECT_EQ(Fill(cursor, true), c.RandomBitmap);
    }
}

TEST_F(SearchScans, StopAtFirstFoundRecordTakesTheFirstMatchTheScanMeets) {
    // The IA scan meets r4 first and stops there. Without the flag, the same search in record
    // order goes on and returns r1.
    EXPECT_EQ(Find(T.Open(), true, true, true), 4);
}

TEST_F(SearchScans, AnExpressionThatHandsNothingOverScansTheTable) {
    // No index scan runs, yet the result still follows the cursor's order: r5 on IB, r1 in record
    // order.
    for (auto [index, expected] : {std::pair<const char*, int32_t>{"IB", 5}, {"", 1}}) {
        TTableCursor* cursor = T.Open(index);
        TTestExpression atLeast3;
        atLeast3.HandOver = false;
        atLeast3.Parse(cursor->FieldDefs(), "A >= 3");
        TQR4RecordID found;
        EXPECT_TRUE(T.Table->FindRecord(cursor, &atLeast3, nullptr, true, true, &found, nullptr, false, false));
        EXPECT_EQ(found.PageNo, expected);
        EXPECT_EQ(T.Indexes.Count.Scans, 0);
    }
}

// Scan and cursor share IA, and there is no filter, so the index key decides each match and gives
// the order as well. The four matches reach the bitmap without a read.
TEST_F(SearchScans, TheCursorsIndexAloneNeedsNoRecordRead) {
    TTableCursor* cursor = T.Open("IA");
    const int reads = T.Table->Store->Reads;
    TQR4RecordBitmap bitmap(T.Table.get());
    TQR4ScanSearchCondition key = AtLeast3();
    T.Table->FindRecord(cursor, nullptr, &key, true, true, nullptr, &bitmap, true, false);
    EXPECT_EQ(bitmap.GetRecordCount(), 4);
    EXPECT_EQ(T.Table->Store->Reads, reads);
}

TEST_F(SearchScans, RecordPositionsThatCannotBeFoundRaise) {
    TTableCursor* cursor = T.Open("IB");
    const int32_t ib = T.IndexID("IB");
    // Builds the expected error. The message ends with the two parts of the record ID, the second
    // being 0 here.
    auto position = [&](int32_t Code, int32_t Record) {
        return Error(Code, "Cannot find record position in index " + std::to_string(ib) + ", RecordID = " +
                               std::to_string(Record) + " 0");
    };
    TQR4ScanSearchCondition key = AtLeast3();
    // Calls FindRecord directly, because Find would put the cursor back on r4. The index has no
    // position for r9, and without a restart the search needs the cursor's own position.
    cursor->CurrentRecordID = SearchTable::R(9);
    EXPECT_EQ(ErrorOf([&] { T.Table->FindRecord(cursor, nullptr, &key, false, true, nullptr, nullptr, false, false); }),
              position(10387, 9));
    // r4 is both the cursor's record and the first match of the IA scan. The expected code differs
    // from the one for r9.
    T.Indexes.NoPositionFor = {SearchTable::R(4)};
    EXPECT_EQ(ErrorOf([&] { Find(cursor, false, true); }), position(10386, 4));
    // r1 is the second match of the IA scan, after r4. With a restart the cursor's position is not
    // needed, so the failure comes from a candidate's position. Filling a bitmap in IB order needs
    // that position too and reports its own code.
    T.Indexes.NoPositionFor = {SearchTable::R(1)};
    EXPECT_EQ(ErrorOf([&] { Find(cursor, true, true); }), position(10432, 1));
    EXPECT_EQ(ErrorOf([&] { Fill(cursor, false); }), position(11331, 1));
}

TEST_F(SearchScans, AStartBeyondTheConditionsRaises) {
    TTableCursor* cursor = T.Open("IA");
    TQR4ScanSearchConditionArray array;
    array.AddCondition(AtLeast3());
    array.AddCondition(AtLeast3());
    TQR4TableData::TQR4ScanRequest request;
    // The array has items 0 and 1, so 5 is out of range. The message reports both the number and
    // the count.
    request.StartNo = 5;
    request.Cursor = cursor;
    EXPECT_EQ(ErrorOf([&] { T.Table->ScanByConditions(array, request); }),
              Error(10382, "Invalid condition number = 5, count = 2"));
}

// ---- The record check and the dataset's record filter ---------------------------------

TEST_F(SearchScans, ARecordFilterNeedsADatasetWithACursor) {
    TTableCursor* cursor = T.Open("IA");
    // Accepts each record, so the errors come from the dataset link and not from a refusal: first
    // there is no dataset, then there is one without a handle cursor.
    cursor->FilterRecord = [](const uint8_t*, TQR4DataSetLink*) { return true; };
    EXPECT_EQ(ErrorOf([&] { Find(cursor, true, true); }), Error(11635, "Nil pointer occured"));
    TDataSetLinkDouble link;
    cursor->Dataset = &link;
    EXPECT_EQ(ErrorOf([&] { Find(cursor, true, true); }).Code, 11636);
}

TEST_F(SearchScans, AFailedScanStillGivesTheHandedOverComparisonsBack) {
    TTableCursor* cursor = T.Open("IB");
    cursor->FilterRecord = [](const uint8_t*, TQR4DataSetLink*) { return true; };  // no dataset: 11635
    TTestExpression atLeast3;
    atLeast3.Parse(cursor->FieldDefs(), "A >= 3");
    // Measured after parsing, so the expression's own memory is already in the total and whatever
    // the failed search leaves allocated shows as a difference.
    const int64_t memory = EngineMemoryTotal();
    EXPECT_EQ(ErrorOf([&] { T.Table->FindRecord(cursor, &atLeast3, nullptr, true, true, nullptr, nullptr, false, false); })
                  .Code,
              11635);
    // Handed over once and taken back once, although the scan raised in between: the expression is
    // whole again and can be used for another search.
    EXPECT_EQ(atLeast3.HandedOver, 1);
    EXPECT_EQ(atLeast3.TakenBack, 1);
    EXPECT_EQ(atLeast3.Live().size(), 1u);
    EXPECT_EQ(EngineMemoryTotal(), memory);  // the key buffer and the scratch buffer given back
    cursor->FilterRecord = nullptr;
}

TEST_F(SearchScans, ARefusedRecordIsSkippedByEveryScanAndTheHandlesBufferIsKept) {
    TTableCursor* handle = T.Open();
    TDataSetLinkDouble link;
    link.HandleCursor = handle;
    // The filter below overwrites this pointer on each call. The search has to put it back, both
    // after a normal end and after an exception.
    uint8_t* handleBuffer = handle->FCurrentRecordBuffer;
    bool raise = false;
    for (const char* index : {"IB", "", "IA"}) {
        SCOPED_TRACE(*index ? index : "record order");
        TTableCursor* cursor = T.Open(index);
        cursor->Dataset = &link;
        cursor->FilterRecord = [&](const uint8_t* Buffer, TQR4DataSetLink*) {
            handle->FCurrentRecordBuffer = nullptr;
            if (raise) RaiseQR4ErrorText(77010, "filter failed");
            int32_t a = 0;
            GetRecordBufferFieldData(0, *cursor->FieldDefs(), &a, Buffer);
            // Field 0 is A, so the filter refuses r4, the one match with A = 3. Three of the four
            // matches remain.
            return a != 3;
        };
        std::vector<int32_t> all = Fill(cursor, true);
        EXPECT_EQ(std::count(all.begin(), all.end(), 4), 0);
        EXPECT_EQ(all.size(), 3u);
        EXPECT_EQ(handle->FCurrentRecordBuffer, handleBuffer);
        raise = true;
        EXPECT_EQ(ErrorOf([&] { Find(cursor, true, true); }).Code, 77010);
        EXPECT_EQ(handle->FCurrentRecordBuffer, handleBuffer);
        raise = false;
        // The lambda captures the loop's cursor variable by reference, so it must not stay
        // installed after this pass.
        cursor->FilterRecord = nullptr;
    }
}

// The record filter reads the bookmark and the calculated fields of the buffer it is
// given: that buffer is a whole record buffer of the cursor.
TEST_F(SearchScans, TheRecordFilterGetsAWholeRecordBuffer) {
    TTableCursor* handle = T.Open();
    TDataSetLinkDouble link;
    link.HandleCursor = handle;
    TTableCursor* cursor = T.Open("IB");
    cursor->Dataset = &link;
    std::set<int64_t> sizes;
    int calls = 0;
    cursor->FilterRecord = [&](const uint8_t* Buffer, TQR4DataSetLink*) {
        ++calls;
        // The size comes from the memory manager, so Buffer has to be the start of an engine
        // allocation, not a pointer into a larger block.
        sizes.insert(MemoryManager->GetMemoryBufferSize(Buffer));
        uint8_t tail[16] = {};
        // Reads from the bookmark to the end of the record buffer. This needs FRecordBufferSize -
        // FBookmarkOffset to be at most 16, the size of tail.
        std::memcpy(tail, Buffer + cursor->FBookmarkOffset, static_cast<size_t>(cursor->FRecordBufferSize - cursor->FBookmarkOffset));
        return tail[0] != 0xEE;
    };
    EXPECT_EQ(Find(cursor, true, true), 5);
    TTestExpression atLeast3;
    atLeast3.Parse(cursor->FieldDefs(), "A >= 3");
    // As with other stack expressions, the cursor's smart pointer has to release this one before
    // the scope ends.
    cursor->FFilterExpression.reset(&atLeast3);
    EXPECT_EQ(cursor->GetRecordCount(), 4);
    (void)cursor->FFilterExpression.release();
    // More calls than one pass over the four matches makes, so the count passes through the filter
    // as well as the search.
    EXPECT_GT(calls, 4);
    EXPECT_EQ(sizes, std::set<int64_t>{cursor->FRecordBufferSize});
    cursor->FilterRecord = nullptr;
}

// ---- Locate and FindKey -----------------------------------------------------------------

TEST(SearchLocate, WithoutExpressionRaises) {
    SearchTable t;
    EXPECT_EQ(ErrorOf([&] { t.Table->Locate(t.Open(), nullptr); }), Error(11375, "Nil pointer occured"));
}

TEST(SearchLocate, FindsTheFirstMatchInTheCursorsOrder) { RunLocateCase(MakeTestFilter); }

TEST(SearchLocate, NothingFoundLeavesTheCursorExactlyAsItWas) {
    SearchTable t;
    TTableCursor* cursor = t.Open("IB");
    cursor->CurrentRecordID = SearchTable::R(2);
    // The state is made easy to recognise: r2, the flags at different values and the buffer filled
    // with 0x5A. A search that reads candidates into the cursor's own buffer, or moves the cursor
    // before it knows the outcome, would change some of it.
    cursor->FirstPosition = false;
    cursor->LastPosition = true;
    std::memset(cursor->FCurrentRecordBuffer, 0x5A, static_cast<size_t>(cursor->FRecordBufferSize));
    const std::vector<uint8_t> before(cursor->FCurrentRecordBuffer, cursor->FCurrentRecordBuffer + cursor->FRecordBufferSize);
    TTestExpression none;
    none.Parse(cursor->FieldDefs(), "A >= 100");
    EXPECT_FALSE(t.Table->Locate(cursor, &none));
    EXPECT_EQ(cursor->CurrentRecordID, SearchTable::R(2));
    EXPECT_FALSE(cursor->FirstPosition);
    EXPECT_TRUE(cursor->LastPosition);
    EXPECT_EQ(std::vector<uint8_t>(cursor->FCurrentRecordBuffer, cursor->FCurrentRecordBuffer + cursor->FRecordBufferSize),
              before);
}

TEST(SearchFindKey, ACursorWithoutIndexRaisesUnlessTheTableIsEmpty) {
    SearchTable t;
    // The cursor was opened without an index, hence index ID -1 in the message.
    EXPECT_EQ(ErrorOf([&] { t.Table->FindKey(t.Open(), scEqual); }),
              Error(10388, "Invalid scan condition - indexID = -1, count = 0"));
    SearchTable empty({{"IA", {"A"}}}, {});
    // On an empty table FindKey returns false without asking for an index. Code -1 means that
    // nothing was raised.
    EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(empty.Table->FindKey(empty.Open(), scEqual)); }).Code, -1);
}

TEST(SearchFindKey, MovesToTheKeyWithoutReadingIt) {
    SearchTable t;
    TTableCursor* cursor = t.Open("IA");
    // The buffer comes from the cursor's allocator and is given back through FreeRecordBuffer at
    // the end of the test.
    cursor->FKeyBuffer = cursor->AllocateKeyRecordBuffer();
    cursor->InternalInitKeyBuffer(cursor->FKeyBuffer);
    auto setKey = [&](int32_t Value) {
        SetRecordBufferFieldData(0, *cursor->FieldDefs(), &Value, cursor->FKeyBuffer);
    };
    // Key field counts of 0 and 5 find the same record as 1, so a count that does not fit the key
    // is not taken literally.
    for (int32_t count : {1, 0, 5}) {
        SCOPED_TRACE(count);
        cursor->FKeyFieldCount = count;
        setKey(5);
        // Each pass starts on another record with FirstPosition set, so a FindKey that does
        // nothing cannot pass on the result of the pass before.
        cursor->CurrentRecordID = SearchTable::R(2);
        cursor->FirstPosition = true;
        const int reads = t.Table->Store->Reads;
        EXPECT_TRUE(t.Table->FindKey(cursor, scEqual));
        EXPECT_EQ(cursor->CurrentRecordID, SearchTable::R(5));
        EXPECT_FALSE(cursor->FirstPosition);
        EXPECT_EQ(t.Table->Store->Reads, reads);
    }
    cursor->FKeyFieldCount = 1;
    // No record has A = 7. The cursor stays on r5, where the last pass left it.
    setKey(7);
    EXPECT_FALSE(t.Table->FindKey(cursor, scEqual));
    EXPECT_EQ(cursor->CurrentRecordID, SearchTable::R(5));
    uint8_t* key = cursor->FKeyBuffer;
    // The call gets a local copy of the pointer, so the cursor's own member has to be cleared
    // separately.
    cursor->FreeRecordBuffer(key);
    cursor->FKeyBuffer = nullptr;
}

// ---- Restricted views ---------------------------------------------------------------------

TEST(SearchViews, AFilteredCursorCountsAndWalksItsMatches) { RunFilteredViewCase(MakeTestFilter); }

TEST(SearchViews, ARangeOnTheCursorsIndex) {
    SearchTable t;
    TTableCursor* cursor = t.Open("IA");
    KeyBuffer three(t, {{"A", 3}}), five(t, {{"A", 5}});
    cursor->FRangeStartBuffer = three.Data();
    cursor->FRangeEndBuffer = five.Data();
    cursor->FRangeStartKeyFieldCount = cursor->FRangeEndKeyFieldCount = 1;
    // r4 has A = 3 and r5 has A = 5, so both bounds are included. r3 comes after r5 in the index
    // and is left out.
    EXPECT_EQ(SearchTable::Walk(*cursor), (std::vector<int32_t>{4, 1, 5}));
    cursor->FRangeStartBuffer = cursor->FRangeEndBuffer = nullptr;
}

TEST(SearchViews, AnEmptyTableLeavesTheBitmapInactive) {
    SearchTable t({{"IA", {"A"}}}, {});
    TTableCursor* cursor = t.Open("IA");
    KeyBuffer three(t, {{"A", 3}});
    // The range makes this a restricted view, so counting has to go through the bitmap even though
    // there is nothing to put in it.
    cursor->FRangeStartBuffer = three.Data();
    EXPECT_EQ(cursor->GetRecordCount(), 0);
    EXPECT_FALSE(cursor->FRecordBitmap->Active());
    EXPECT_EQ(cursor->GetRecordBuffer(grmNext), grrEOF);
    cursor->FRangeStartBuffer = nullptr;
}

TEST(SearchViews, ASearchThatRaisesLeavesTheBitmapInactiveAndTheCursorAsItWas) {
    SearchTable t;
    TTableCursor* cursor = t.Open("IB");
    cursor->FilterRecord = [](const uint8_t*, TQR4DataSetLink*) { return true; };  // no dataset: 11635
    // Placed on r3, away from the first position, so a search that moves the cursor before it
    // raises would be noticed.
    cursor->CurrentRecordID = SearchTable::R(3);
    cursor->FirstPosition = false;
    uint8_t* buffer = cursor->FCurrentRecordBuffer;
    EXPECT_EQ(ErrorOf([&] { cursor->GetRecordCount(); }).Code, 11635);
    EXPECT_FALSE(cursor->FRecordBitmap->Active());
    // Compares the pointer, not the bytes: if the search swaps in another buffer while it runs,
    // the cursor's own has to be back after the exception.
    EXPECT_EQ(cursor->FCurrentRecordBuffer, buffer);
    EXPECT_EQ(cursor->CurrentRecordID, SearchTable::R(3));
    EXPECT_FALSE(cursor->FirstPosition);
    cursor->FilterRecord = nullptr;
}

}  // namespace
}  // namespace qr4::core_test
