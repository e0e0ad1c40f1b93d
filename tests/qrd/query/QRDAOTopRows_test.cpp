/*
 * Runs each TOP statement twice, once with the bounded selection switched on and once with it off,
 * and compares the rows and the error texts. The table is written once per suite into a database
 * file of its own, which SetUp then opens for each test. RunBoth also reads the selection counter
 * around the first run, so a test can tell whether the selection ran or the statement went to the
 * full sort. The switch is static state, so it goes back to on after each pair of runs and again
 * in TearDown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qrd/query/QRDAO.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

constexpr int32_t TopRows = 600;

// The bounded TOP selection against the full sort of the same statement: z holds 600
// rows with few distinct values in k (NULL among them), v (ties, NULL) and s (texts
// differing in case only, NULL), id its integer primary key.
class TopRowSelection : public QueryFixture {
protected:
    static void SetUpTestSuite() {
        QueryFixture::SetUpTestSuite();
        auto engine = components_test::DiskDatabase("toprows", TopPath());
        engine->CreateDatabase();
        engine->Open();
        std::vector<std::vector<Cell>> rows;
        static const char16_t* const texts[] = {u"abc", u"ABC", u"Abd", u"b", u"B", u""};
        for (int32_t id = 1; id <= TopRows; ++id) {
            // 601 is prime, so h takes each value from 1 to 600 once and the data is mixed but the
            // same on every run. For id = 1, h = 7919 % 601 = 106, which gives the row id 600, k
            // 2, v 9.5, s "B".
            const int32_t h = (id * 7919) % 601;
            rows.push_back({Cell(TopRows + 1 - id), h % 11 == 0 ? Cell::N() : Cell(h % 13),
                            h % 17 == 0 ? Cell::N() : Cell((h % 29) * 0.5),
                            h % 19 == 0 ? Cell::N() : Cell(texts[h % 6])});
        }
        CreateFixtureTable(*engine, u"z", {{u"id", aftInteger}, {u"k", aftInteger}, {u"v", aftDouble}, {u"s", aftString, 8}},
                           u"id", rows);
        // Closed here because SetUp opens the same file again.
        engine->Close();
    }
    static std::string TopPath() { return FixturePath() + ".top.qrd"; }

    void SetUp() override { OpenDatabase(TopPath()); }
    void TearDown() override {
        TQRDAO::SetTopRowSelection(true);
        QueryFixture::TearDown();
    }

    // The rows (or the error) of Sql with the selection on and off, and whether the
    // selection ran.
    struct Both {
        Rows Selected;
        Rows Sorted;
        std::string SelectedError;
        std::string SortedError;
        bool Used = false;
    };
    Both RunBoth(const std::u16string& Sql) {
        Both both;
        const int64_t before = TQRDAO::TopRowSelections();
        auto run = [&](Rows& Out, std::string& Error) {
            auto [code, text] = ErrorOf([&] { Out = Run(Sql); });
            (void)code;
            Error = text;
        };
        run(both.Selected, both.SelectedError);
        // Taken before the second run, so that only the run with the selection switched on can
        // raise the counter.
        both.Used = TQRDAO::TopRowSelections() > before;
        TQRDAO::SetTopRowSelection(false);
        run(both.Sorted, both.SortedError);
        TQRDAO::SetTopRowSelection(true);
        return both;
    }
};

TEST_F(TopRowSelection, GivesTheRowsOfTheFullSort) {
    struct Case {
        const char16_t* Sql;
        size_t Count;
    };
    // Every ORDER BY here includes id, so no two rows tie and the results can be compared position
    // by position. In TOP 10, 599 the second number is a start counted from 1: of 600 rows only
    // 599 and 600 are left, hence 2.
    const std::vector<Case> cases{
        {u"SELECT TOP 100 id, v FROM z ORDER BY v DESC, id", 100},
        {u"SELECT TOP 40 id, k FROM z ORDER BY k, id DESC", 40},
        {u"SELECT TOP 40 k, id FROM z ORDER BY k DESC, id", 40},
        {u"SELECT TOP 25 id, s FROM z ORDER BY s, id", 25},
        {u"SELECT TOP 25 id, s FROM z ORDER BY s NOCASE, id", 25},
        {u"SELECT TOP 25 id, s FROM z ORDER BY s DESC NOCASE, v, id DESC", 25},
        {u"SELECT TOP 10 id FROM z ORDER BY id DESC", 10},
        {u"SELECT TOP 5000 id, k, v FROM z ORDER BY k, v DESC, id", TopRows},
        {u"SELECT TOP 0 id FROM z ORDER BY k, id", 0},
        {u"SELECT TOP 10, 5 id, k FROM z ORDER BY k, id", 10},
        {u"SELECT TOP 10, 599 id, k FROM z ORDER BY k, id", 2},
        {u"SELECT TOP 12 id, v * 2 AS w FROM z ORDER BY 2 DESC, 1", 12},
        {u"SELECT TOP 12 id, k + 1 AS kk FROM z ORDER BY kk, id", 12},
        {u"SELECT TOP 7 id, k FROM z WHERE k < 5 AND v > 3 ORDER BY k DESC, id", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Sql));
        const Both both = RunBoth(c.Sql);
        EXPECT_TRUE(both.Used);
        EXPECT_EQ(both.SelectedError, "");
        EXPECT_EQ(both.Selected.size(), c.Count);
        EXPECT_TRUE(both.Selected == both.Sorted);
    }
}

TEST_F(TopRowSelection, ErrorsOfRowsNotKeptStillRaise) {
    // The division fails on rows whose value never reaches the first 5.
    const Both both = RunBoth(u"SELECT TOP 5 id, 10 / (k - 12) AS q FROM z ORDER BY id");
    // The sorted run has to fail first: two empty texts would also compare equal below.
    EXPECT_NE(both.SortedError, "");
    EXPECT_EQ(both.SelectedError, both.SortedError);
}

TEST_F(TopRowSelection, KeysThatMayTieTakeTheFullSort) {
    // Among the 600 rows k has at most 14 different values, NULL included, so with k alone as key
    // the rows that fill the last of 30 places would depend on the algorithm. The other statements
    // lack a plain id among their keys, or have DISTINCT, no ORDER BY or a join.
    const std::vector<const char16_t*> cases{
        u"SELECT TOP 30 id, k FROM z ORDER BY k",
        u"SELECT TOP 30 id, v FROM z ORDER BY v DESC, k",
        u"SELECT TOP 30 id + 0 AS i FROM z ORDER BY i",
        u"SELECT DISTINCT TOP 5 k FROM z ORDER BY k",
        u"SELECT TOP 5 id FROM z",
        u"SELECT TOP 5 a.id, b.id FROM z a JOIN z b ON b.id = a.k ORDER BY a.id, b.id",
    };
    for (const char16_t* sql : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        const Both both = RunBoth(sql);
        EXPECT_FALSE(both.Used);
        EXPECT_EQ(both.SelectedError, "");
        EXPECT_TRUE(both.Selected == both.Sorted);
    }
}

}  // namespace
}  // namespace qrd::query_test
