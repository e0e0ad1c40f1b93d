// Filters and Locate of the local cursor with real filter and Locate texts, on a disk
// table with two indexes beside its primary key.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qrd/core/local/QRDLocalCursor.h"
#include "platform/text/Collation.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using local_test::Cursor;

// T: A and B integers, N a string of 10, ID autoincrement; IAB on (A, B), IBD on B
// descending, and the primary index PK on ID last. Six records r1 .. r6 inserted
// in that order.
class LocalCursorSearch : public ::testing::Test {
protected:
    struct Row {
        const char* Name;
        int32_t A;
        int32_t B;
        const char* N;
    };
    // No two rows share the same A and B, so the pair identifies a record. The values of B are all
    // different too, which leaves one possible order for the index on B.
    static constexpr Row Rows[] = {{"r1", 1, 7, "x"}, {"r2", 0, 3, "Q"}, {"r3", 1, 2, "y"},
                                   {"r4", 2, 0, "y"}, {"r5", 1, 9, "y"}, {"r6", 1, 5, "x"}};

    // The expressions are started before the session is opened, and the destructor undoes this in
    // the opposite order.
    LocalCursorSearch() {
        StartUpExpressions();
        Session = local_test::NewSession(folder / "t.qrd", true);
        core_test::TTableDefs defs;
        defs.Field(u"A", aftInteger);
        defs.Field(u"B", aftInteger);
        defs.Field(u"N", aftString, 10);
        defs.Field(u"ID", aftAutoInc);
        defs.Index(u"IAB", {u"A", u"B"});
        defs.Index(u"IBD", {u"B"})->Columns(0).Descending = true;
        defs.Index(u"PK", {u"ID"}, true, true);
        local_test::CreateTable(*Session, u"T", defs);
        Cursor c(*Session, u"T");
        c.Open();
        for (const Row& row : Rows) {
            // NewRecord comes before the field values and InternalPost after them. ID is not set
            // here, being the autoincrement field.
            c.NewRecord();
            c.SetInt(0, row.A);
            c.SetInt(1, row.B);
            c.SetText(2, row.N);
            c->InternalPost(true);
            // EXPECT and not ASSERT, because an ASSERT returns a value-less result and cannot be
            // used in a constructor.
            EXPECT_EQ(c->ErrorCode(), 0);
        }
    }
    ~LocalCursorSearch() override {
        // Released by hand, since members are destroyed after this body has run and the session
        // would then outlive the shutdown of the expressions.
        Session.reset();
        ShutDownExpressions();
    }

    // A cursor on T in the order of IndexName (physical when empty).
    std::unique_ptr<Cursor> OpenT(const std::u16string& IndexName = u"", bool RandomOrder = false) {
        // The cursor refers to the fixture's session, so it must be destroyed before it; held in a
        // local of the test, it is.
        auto c = std::make_unique<Cursor>(*Session, u"T");
        c->Open();
        (*c)->SetIndexName(IndexName);
        (*c)->SetRandomOrder(RandomOrder);
        return c;
    }
    // The name of the record in the current buffer.
    static std::string Current(Cursor& C) {
        // Finds the name through A and B, as the table itself does not store it. "?" in a result
        // means the buffer held values of no inserted row.
        for (const Row& row : Rows)
            if (C.Int(0) == row.A && C.Int(1) == row.B) return row.Name;
        return "?";
    }
    // The visible records in the cursor's order.
    static std::vector<std::string> Visible(Cursor& C) {
        std::vector<std::string> names;
        // InternalFirst places the cursor before the first record, so the first grmNext in the
        // loop reads that record and none is skipped.
        C->InternalFirst();
        while (C->GetRecordBuffer(grmNext) == grrOK) names.push_back(Current(C));
        return names;
    }

    // Members are destroyed from last to first, so the engine and the folder both outlive the
    // session that works on them.
    local_test::LocalEngineScope engine;
    platform_test::TempFolder folder;
    std::unique_ptr<TQRDLocalSession> Session;
};

TEST_F(LocalCursorSearch, AFilterTextServedByAnIndexGivesEachOrdersRecordsWithTheReadsItNeeds) {
    struct Case {
        const char16_t* Index;
        bool RandomOrder;
        std::vector<std::string> Records;
        int64_t Reads;
    };
    // A = 1 selects r1, r3, r5 and r6, with B of 7, 2, 9 and 5. Through IAB they come by rising B,
    // r3 r6 r1 r5, and random order gives that same sequence instead of the physical one. IBD
    // reverses it and costs 4 reads, one for each matching record; the other orders need none.
    const Case cases[] = {
        {u"", false, {"r1", "r3", "r5", "r6"}, 0},
        {u"", true, {"r3", "r6", "r1", "r5"}, 0},
        {u"IBD", false, {"r5", "r1", "r6", "r3"}, 4},
        {u"IAB", false, {"r3", "r6", "r1", "r5"}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(platform::WideToUtf8(test.Index) + (test.RandomOrder ? " random" : ""));
        auto c = OpenT(test.Index, test.RandomOrder);
        (*c)->ActivateFilters(u"A = 1", false, false);
        TQRDTableData* table = (*c)->TableData();
        // The counter is a running total, so the cost of a step is the difference around it. The
        // bitmap is built explicitly here to keep its reads apart from those of the walk in
        // Visible.
        const int64_t before = table->ReadRecordCount();
        table->BuildVisibleRecordBitmap(&**c);
        EXPECT_EQ(table->ReadRecordCount() - before, test.Reads);
        EXPECT_EQ(Visible(*c), test.Records);
        // The count follows the filter: 4, not the 6 records of the table.
        EXPECT_EQ((*c)->GetRecordCount(), 4);
    }
}

TEST_F(LocalCursorSearch, APredicateLeftBesideTheIndexConditionIsCheckedOnEachRecord) {
    auto c = OpenT(u"IAB");
    (*c)->ActivateFilters(u"A = 1 AND N = 'x'", false, false);
    // In the order of IAB, A = 1 gives r3, r6, r1, r5; the condition on N then drops r3 and r5,
    // whose N is "y".
    EXPECT_EQ(Visible(*c), (std::vector<std::string>{"r6", "r1"}));
}

TEST_F(LocalCursorSearch, LocateFindsByTheNamedFieldsValues) {
    auto c = OpenT();
    // Field names are joined by ";" and the array holds their values in the same order, so this
    // asks for A = 1 and B = 9.
    EXPECT_TRUE((*c)->Locate(u"A;B", platform::Variant::FromArray({platform::Variant::FromInt32(1),
                                                                     platform::Variant::FromInt32(9)}),
                             false, false));
    EXPECT_EQ(Current(*c), "r5");
    // Finds "Q" by "q" because the third argument ignores letter case; the same search without it
    // fails below.
    EXPECT_TRUE((*c)->Locate(u"N", platform::Variant::FromWideString(u"q"), true, false));
    EXPECT_EQ(Current(*c), "r2");
    const TQRDRecordID before = (*c)->CurrentRecordID;
    EXPECT_FALSE((*c)->Locate(u"N", platform::Variant::FromWideString(u"q"), false, false));
    // A Locate that finds nothing leaves the cursor on the record it had, here r2.
    EXPECT_EQ((*c)->CurrentRecordID, before);
    EXPECT_FALSE((*c)->FirstPosition);
}

TEST_F(LocalCursorSearch, ABlankFilterIsRefused) {
    auto c = OpenT();
    EXPECT_EQ(ErrorOf([&] { (*c)->ActivateFilters(u"", false, false); }), Error(30119, "Blank SQL command"));
    // The refused filter must leave nothing behind: no expression is set and all six records stay
    // visible.
    EXPECT_EQ((*c)->FilterExpression(), nullptr);
    EXPECT_EQ(Visible(*c).size(), 6u);
}

// W: R numbers the rows; K, D (indexed descending) and S (a letter, 'a' + K) hold the
// same key, NULL in two rows, under the indexes IK, IDD and IS.
class LocalCursorRangeFilters : public ::testing::Test {
protected:
    static constexpr int32_t RowCount = 12;
    // Since 7 and 12 have no common factor, R * 7 % 12 gives twelve different keys in mixed order:
    // 7 for row 1, 2 for row 2, 9 for row 3. Rows 4 and 9 would hold 4 and 3 but are NULL, so a
    // bound at 3 falls into a gap between the stored keys 2 and 5.
    static std::optional<int32_t> KeyOf(int32_t R) {
        if (R == 4 || R == 9) return std::nullopt;
        return (R * 7) % 12;
    }

    LocalCursorRangeFilters() {
        StartUpExpressions();
        Session = local_test::NewSession(folder / "w.qrd", true);
        core_test::TTableDefs defs;
        defs.Field(u"R", aftInteger);
        defs.Field(u"K", aftInteger);
        defs.Field(u"D", aftInteger);
        defs.Field(u"S", aftString, 10);
        defs.Index(u"IK", {u"K"});
        defs.Index(u"IDD", {u"D"})->Columns(0).Descending = true;
        defs.Index(u"IS", {u"S"});
        local_test::CreateTable(*Session, u"W", defs);
        Cursor c(*Session, u"W");
        c.Open();
        for (int32_t r = 1; r <= RowCount; ++r) {
            c.NewRecord();
            c.SetInt(0, r);
            // For the two rows without a key the fields are simply not set, which leaves them NULL
            // in the new record.
            if (const std::optional<int32_t> k = KeyOf(r)) {
                c.SetInt(1, *k);
                c.SetInt(2, *k);
                // Turns the key into a letter of the same rank, 0 to 'a' and 7 to 'h', so that the
                // string index sorts as the integer one does.
                c.SetText(3, std::string(1, static_cast<char>('a' + *k)));
            }
            c->InternalPost(true);
            EXPECT_EQ(c->ErrorCode(), 0);
        }
    }
    ~LocalCursorRangeFilters() override {
        Session.reset();
        ShutDownExpressions();
    }

    local_test::LocalEngineScope engine;
    platform_test::TempFolder folder;
    std::unique_ptr<TQRDLocalSession> Session;
};

// Every filter gives, in every cursor order, exactly the rows a plain evaluation of
// its comparisons selects (NULL keys never hold); a filter whose comparisons bound
// an index on both sides is served by the index alone: building the visible records
// of a cursor in physical order reads no record.
TEST_F(LocalCursorRangeFilters, BoundsServedByAnIndexSelectWhatAPlainScanSelects) {
    using Key = std::optional<int32_t>;
    struct Case {
        const char16_t* Filter;
        std::function<bool(int32_t)> Holds;  // for a non-NULL key
        // When true, the test demands that no record is read; false just leaves the reads
        // unchecked. A lower bound alone, such as K > 8, is expected to need no reads, while an
        // upper bound alone, such as K < 5, is not.
        bool ServedByIndex;
    };
    // The forms vary where the bounds could be misread: the constant on the left, the upper bound
    // first, arithmetic such as 3 + 4 in place of 7, ranges that hold nothing, and a comparison
    // with NULL, which selects no row. D repeats the bounds on a descending index and S on
    // strings.
    const Case cases[] = {
        {u"K >= 3 AND K < 7", [](int32_t k) { return k >= 3 && k < 7; }, true},
        {u"K > 3 AND K <= 7", [](int32_t k) { return k > 3 && k <= 7; }, true},
        {u"K < 7 AND K >= 3", [](int32_t k) { return k >= 3 && k < 7; }, true},
        {u"7 > K AND 3 <= K", [](int32_t k) { return k >= 3 && k < 7; }, true},
        {u"K >= 3 AND K < 3 + 4", [](int32_t k) { return k >= 3 && k < 7; }, true},
        {u"K > 10 - 8 AND K <= 2 * 3", [](int32_t k) { return k > 2 && k <= 6; }, true},
        {u"K >= -1 AND K < 0 - 1", [](int32_t) { return false; }, true},
        {u"K = 5 AND K < 9", [](int32_t k) { return k == 5; }, true},
        {u"K > 6 AND K < 6", [](int32_t) { return false; }, true},
        {u"K < 5", [](int32_t k) { return k < 5; }, false},
        {u"K > 8", [](int32_t k) { return k > 8; }, true},
        {u"K >= 3 AND K < NULL", [](int32_t) { return false; }, false},
        {u"K BETWEEN 3 AND 6", [](int32_t k) { return k >= 3 && k <= 6; }, false},
        {u"D >= 3 AND D < 7", [](int32_t k) { return k >= 3 && k < 7; }, true},
        {u"D > 3 AND D <= 7", [](int32_t k) { return k > 3 && k <= 7; }, true},
        {u"D < 5", [](int32_t k) { return k < 5; }, false},
        {u"D > 8", [](int32_t k) { return k > 8; }, true},
        {u"S >= 'c' AND S < 'f'", [](int32_t k) { return k >= 2 && k < 5; }, true},
        {u"S > 'c' AND S <= 'f'", [](int32_t k) { return k > 2 && k <= 5; }, true},
        {u"S < 'c'", [](int32_t k) { return k < 2; }, false},
    };
    for (const Case& test : cases) {
        std::vector<int64_t> expected;
        for (int32_t r = 1; r <= RowCount; ++r) {
            const Key k = KeyOf(r);
            // The test for a key comes first, because Holds is written for non-NULL keys. For K >=
            // 3 AND K < 7 the keys 5 and 6 hold, which gives rows 6 and 11.
            if (k && test.Holds(*k)) expected.push_back(r);
        }
        for (const char16_t* index : {u"", u"IK", u"IDD", u"IS"}) {
            SCOPED_TRACE(platform::WideToUtf8(test.Filter) + " on '" + platform::WideToUtf8(index) + "'");
            // A new cursor for each order, so that no filter or visible set is carried over from
            // the previous one.
            Cursor c(*Session, u"W");
            c.Open();
            c->SetIndexName(index);
            c->ActivateFilters(test.Filter, false, false);
            TQRDTableData* table = c->TableData();
            const int64_t before = table->ReadRecordCount();
            table->BuildVisibleRecordBitmap(&*c);
            // Reads are checked in physical order alone; under an index order, bringing the
            // records into sequence may cost reads of its own.
            if (std::u16string(index).empty() && test.ServedByIndex) {
                EXPECT_EQ(table->ReadRecordCount() - before, 0);
            }
            std::vector<int64_t> got;
            c->InternalFirst();
            while (c->GetRecordBuffer(grmNext) == grrOK) got.push_back(c.Int(0));
            // The expected rows are in rising R, while the walk follows the chosen index, so the
            // order is removed before comparing.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected);
        }
    }
}

// Locate on fields no index serves walks the records in physical order, keeping their
// pages from one record to the next: on a table of many pages, with NULLs, varchar and
// memo fields, each Locate finds the first record that a plain read of every record
// and the collator's own comparison of its values select, for every option.
class LocalCursorUnindexedLocate : public ::testing::Test {
protected:
    LocalCursorUnindexedLocate() { StartUpExpressions(); }
    ~LocalCursorUnindexedLocate() override {
        // Comes before the shutdown for the same reason as in the fixtures above.
        session.reset();
        ShutDownExpressions();
    }

    local_test::LocalEngineScope engine;
    platform_test::TempFolder folder;
    // Built by its initializer, which runs before the constructor's body, so the session exists
    // here before StartUpExpressions is called. It uses folder and must stay declared after it.
    std::unique_ptr<TQRDLocalSession> session = local_test::NewSession(folder / "l.qrd", true);
};

TEST_F(LocalCursorUnindexedLocate, FindsTheRecordAPlainWalkAndTheCollatorSelect) {
    core_test::TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    defs.Field(u"NAME", aftString, 12);
    defs.Field(u"NOTE", aftMemo);
    defs.Field(u"CODE", aftString, 4);
    defs.Index(u"PK", {u"ID"}, true, true);
    local_test::CreateTable(*session, u"L", defs);
    // The first seven names serve the rows before 1200; the last five, with a blank, an empty text
    // and hyphens, can appear from there on. They are chosen to differ by case, length or a
    // trailing blank, where comparisons tend to disagree.
    const char* names[] = {"ab", "AB", "Ab", "abc", "abd", "b", "B", "a b", "ab ", "", "zz-9", "zz-10"};
    // The seed is fixed and the generator's sequence is set by the C++ standard, so each run
    // builds the same table and a failure can be repeated.
    std::mt19937 random(24242);
    Cursor c(*session, u"L");
    c.Open();
    for (int32_t id = 1; id <= 1500; ++id) {
        c.NewRecord();
        c.SetInt(0, id);
        // Rarer names late in the table, so that Locates walk far.
        if (random() % 9 != 0) c.SetText(1, names[random() % (id < 1200 ? 7 : 12)]);
        // CODE is 'p', 'q' or 'r', and stays NULL in about one row of five.
        if (random() % 5 != 0) c.SetText(3, std::string(1, static_cast<char>('p' + random() % 3)));
        c->InternalPost(true);
        ASSERT_EQ(c->ErrorCode(), 0);
    }
    // NAME and CODE of every record in physical order, read one record at a time.
    struct Values {
        int64_t ID;
        std::optional<std::string> Name;
        std::optional<std::string> Code;
    };
    std::vector<Values> rows;
    // No index name means physical order. The expected result is the first match in this order, so
    // the rows must be collected in it.
    c->SetIndexName(u"");
    c->InternalFirst();
    while (c->GetRecordBuffer(grmNext) == grrOK) {
        auto text = [&](int32_t FieldNo) {
            // The record begins with a bit for each field, set when the field is NULL. For CODE,
            // field 3, that is bit 3 of byte 0.
            const bool null = (c.Current()[FieldNo / 8] >> (FieldNo % 8) & 1) != 0;
            // NULL and an empty text are kept apart, since "" is one of the names and can be
            // compared, while NULL matches no key.
            return null ? std::nullopt : std::optional(c.Text(FieldNo));
        };
        rows.push_back({c.Int(0), text(1), text(3)});
    }
    ASSERT_EQ(rows.size(), 1500u);
    auto holds = [](const std::optional<std::string>& Value, const std::string& Key, bool CaseInsensitive,
                    bool Partial) {
        if (!Value) return false;
        // A partial match cuts the value to the key's length and compares the rest in full: with
        // the key "ab", "abc" becomes "ab" and holds, while "b" does not. A value shorter than the
        // key stays as it is.
        const std::string value = Partial ? Value->substr(0, Key.size()) : *Value;
        return platform::CompareTextAnsi(value, Key, CaseInsensitive) == 0;
    };
    // "zz-1" is the start of one name but no whole name, and "none" should find nothing, which
    // covers the failing result.
    const char* keys[] = {"ab", "AB", "a", "A", "abc", "b", "ab ", "a b", "zz-1", "zz-10", "none"};
    for (const char* key : keys) {
        for (const bool caseInsensitive : {false, true}) {
            for (const bool partial : {false, true}) {
                SCOPED_TRACE(std::string("'") + key + "'" + (caseInsensitive ? " case-insensitive" : "") +
                             (partial ? " partial" : ""));
                std::optional<int64_t> expected;
                std::optional<int64_t> expectedWithCode;
                for (const Values& row : rows) {
                    const bool name = holds(row.Name, key, caseInsensitive, partial);
                    if (name && !expected) expected = row.ID;
                    // CODE is compared under the same options as NAME, because Locate takes one
                    // pair of options for all its fields.
                    if (name && holds(row.Code, "q", caseInsensitive, partial) && !expectedWithCode)
                        expectedWithCode = row.ID;
                }
                // Widens byte by byte, which is correct as long as the keys stay plain ASCII.
                const std::u16string wide(key, key + std::strlen(key));
                const bool found =
                    c->Locate(u"NAME", platform::Variant::FromWideString(wide), caseInsensitive, partial);
                EXPECT_EQ(found, expected.has_value());
                // The buffer is compared only after a hit on both sides; a mismatch in the results
                // has already been reported above.
                if (found && expected) {
                    EXPECT_EQ(c.Int(0), *expected);
                }
                // Starts while the cursor stands on the first Locate's record, yet the expected
                // row is the first in the whole table, so the search must not begin from the
                // current position.
                const bool foundWithCode = c->Locate(
                    u"NAME;CODE",
                    platform::Variant::FromArray({platform::Variant::FromWideString(wide),
                                                  platform::Variant::FromWideString(u"q")}),
                    caseInsensitive, partial);
                EXPECT_EQ(foundWithCode, expectedWithCode.has_value());
                if (foundWithCode && expectedWithCode) {
                    EXPECT_EQ(c.Int(0), *expectedWithCode);
                }
            }
        }
    }
}

}  // namespace
}  // namespace qrd
