// Materialisation of the operators: results larger than the temporary tables' memory
// budget spill to disk and give the same answers; TOP with ORDER BY keeping only its best
// rows answers as ordering every row does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/query/QR4AO.h"
#include "tests/common/QueryTestRows.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

class MemorySpill : public QueryTest {
protected:
    static constexpr int32_t SpillRows = 5000;

    void SetUp() override {
        QueryTest::SetUp();
        MakeTable("z", {{"ID", aftInteger}, {"K", aftInteger}, {"G", aftInteger}, {"S", aftString, 20}}, {}, true);
        TQR4Table z(nullptr);
        z.SetDatabaseName("QDB");
        z.SetTableName("z");
        z.Open();
        for (int32_t id = 1; id <= SpillRows; ++id) {
            const query_rows::BigRow row(id);
            z.Append();
            z.Fields()[0]->SetAsInteger(row.Id);
            z.Fields()[1]->SetAsInteger(row.K);
            z.Fields()[2]->SetAsInteger(row.G);
            if (!row.SNull) z.Fields()[3]->SetAsString(platform::Utf8ToWide(row.S));
            z.Post();
        }
        z.Close();
    }
};

// The free-memory figure lowered so that the temporary tables keep 32 KiB of records
// and pages in memory (the results are several times larger): ORDER BY, GROUP BY and DISTINCT over the table give the answers
// of the default figures, and the engine's memory rises by less than 16 MiB.
TEST_F(MemorySpill, LargeResultsGiveTheSameAnswers) {
    struct Case {
        std::string Sql;
        bool Ordered;
    };
    const std::vector<Case> cases{
        {"SELECT ID, K, S FROM z ORDER BY K, ID", true},
        {"SELECT G, COUNT(*), MIN(K), MAX(S) FROM z GROUP BY G", false},
        {"SELECT DISTINCT K FROM z", false},
    };
    constexpr int32_t BudgetPages = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        const Rows expected = Run(c.Sql);
        ASSERT_GT(expected.size(), 900u);
        const int32_t budget = TemporaryPageBudget.exchange(BudgetPages);
        MemoryManager->SetFreeMemoryFigure(int64_t{BudgetPages} * 4096 * 10);
        const int64_t before = MemoryManager->TotalMemAllocated();
        MemoryManager->ResetPeak();
        Rows spilled;
        std::string error;
        try {
            spilled = Run(c.Sql);
        } catch (const platform::Exception& e) {
            error = platform::WideToUtf8(e.Message());
        }
        const int64_t peak = MemoryManager->MaxMemAllocated() - before;
        MemoryManager->SetFreeMemoryFigure(-1);
        TemporaryPageBudget.store(budget);
        ASSERT_EQ(error, "");
        EXPECT_LT(peak, 16 * 1024 * 1024);
        if (c.Ordered)
            EXPECT_TRUE(spilled == expected);
        else
            EXPECT_TRUE(Sorted(spilled) == Sorted(expected));
    }
}

// Rows with equal ordering keys (NULLs, duplicates, texts equal but for case) besides
// a unique ID.
class RowsWithTies : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        MakeTable("r", {{"ID", aftInteger}, {"A", aftInteger}, {"S", aftString, 10}, {"C", aftDouble}},
                  {{"1", "5", "b", "1.5"},
                   {"2", "NULL", "B", "2"},
                   {"3", "5", "a", "NULL"},
                   {"4", "2", "NULL", "0.5"},
                   {"5", "7", "A", "1.5"},
                   {"6", "NULL", "c", "3"},
                   {"7", "2", "b", "-1"},
                   {"8", "9", "C", "0.25"},
                   {"9", "5", "a", "2"},
                   {"10", "1", "d", "NULL"}},
                  true);
    }
    // The rows of Sql with the selection of the best rows allowed or not.
    Rows RunWith(const std::string& Sql, bool Selection) {
        TQR4AO::BestRowsStatistics().Enabled = Selection;
        Rows rows;
        try {
            rows = Run(Sql);
        } catch (...) {
            TQR4AO::BestRowsStatistics().Enabled = true;
            throw;
        }
        TQR4AO::BestRowsStatistics().Enabled = true;
        return rows;
    }
};

// Each statement gives the same rows in the same order as when every row goes through
// the result table's index. The selection keeps its rows when the answer cannot depend on
// how the index places equal keys, and gives up (reading the input again) when it can.
TEST_F(RowsWithTies, TopWithOrderByAnswersAsOrderingEveryRow) {
    enum Outcome { Kept, GaveUp, NotUsed };
    struct Case {
        std::string Sql;
        Outcome Expected;
    };
    const std::vector<Case> cases{
        {"SELECT TOP 3 ID, A FROM r ORDER BY A, ID", Kept},
        {"SELECT TOP 3 ID, A FROM r ORDER BY A DESC, ID DESC", Kept},
        // The two NULLs tie for the first place, and 5 three times at the cut.
        {"SELECT TOP 2 ID, A FROM r ORDER BY A", GaveUp},
        {"SELECT TOP 5 ID, A FROM r ORDER BY A", GaveUp},
        {"SELECT TOP 1 ID, C FROM r ORDER BY C", GaveUp},
        // A unique top row among ties further down.
        {"SELECT TOP 1 ID, A FROM r ORDER BY A DESC", Kept},
        {"SELECT TOP 100 ID, S FROM r ORDER BY S, ID", Kept},
        {"SELECT TOP 3, 2 ID, C FROM r ORDER BY C DESC, ID", Kept},
        {"SELECT TOP 4, 8 ID FROM r ORDER BY ID DESC", Kept},
        {"SELECT TOP 3, 20 ID FROM r ORDER BY ID DESC", Kept},
        {"SELECT TOP 0 ID FROM r ORDER BY ID DESC", Kept},
        // The primary index gives the order: nothing to select.
        {"SELECT TOP 2 ID FROM r ORDER BY ID", NotUsed},
        {"SELECT TOP 4 ID, S FROM r ORDER BY S NOCASE, ID DESC", Kept},
        // 'a', 'A' and 'a' are one key without case.
        {"SELECT TOP 2 S FROM r ORDER BY S NOCASE", GaveUp},
        // Texts order a, a, A, b, b, B, ...: d, C, c, B differ; 'a' ties at the cut of 2
        // and twice among the first 7.
        {"SELECT TOP 4 S FROM r ORDER BY S DESC", Kept},
        {"SELECT TOP 2 S FROM r ORDER BY S", GaveUp},
        {"SELECT TOP 7 S FROM r ORDER BY S", GaveUp},
        {"SELECT TOP 3 ID FROM r ORDER BY C, ID", Kept},
        {"SELECT TOP 3 ID, A + ID AS X FROM r WHERE C IS NOT NULL ORDER BY X DESC, ID", Kept},
        {"SELECT TOP 2 A, COUNT(*) AS N FROM r GROUP BY A ORDER BY N DESC, A", Kept},
        {"SELECT TOP 3 r.ID, u.D FROM r JOIN u ON u.T_ID = r.ID ORDER BY u.D DESC", Kept},
        {"SELECT DISTINCT TOP 2 A FROM r ORDER BY A", NotUsed},
        {"SELECT TOP 2 ID FROM r", NotUsed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        const Rows expected = RunWith(c.Sql, false);
        const TQR4AO::TBestRowsStatistics before = TQR4AO::BestRowsStatistics();
        EXPECT_EQ(RunWith(c.Sql, true), expected);
        const TQR4AO::TBestRowsStatistics& after = TQR4AO::BestRowsStatistics();
        EXPECT_EQ(after.Kept - before.Kept, c.Expected == Kept ? 1 : 0);
        EXPECT_EQ(after.GaveUp - before.GaveUp, c.Expected == GaveUp ? 1 : 0);
    }
}

// SELECT ... INTO and a TOP beyond the selection's bound order every row.
TEST_F(RowsWithTies, TopIntoAndLargeTopsOrderEveryRow) {
    const TQR4AO::TBestRowsStatistics before = TQR4AO::BestRowsStatistics();
    EXPECT_EQ(Run("SELECT TOP 2 ID INTO rr FROM r ORDER BY ID DESC"), (Rows{{"10"}, {"9"}}));
    EXPECT_EQ(Run("SELECT * FROM rr"), (Rows{{"10"}, {"9"}}));
    EXPECT_EQ(Run("SELECT TOP 20000 ID FROM r ORDER BY ID DESC").size(), 10u);
    EXPECT_EQ(Run("SELECT TOP 2, 20000 ID FROM r ORDER BY ID DESC").size(), 0u);
    EXPECT_EQ(TQR4AO::BestRowsStatistics().Kept, before.Kept);
    EXPECT_EQ(TQR4AO::BestRowsStatistics().GaveUp, before.GaveUp);
}

// DISTINCT keeps each value once: NULL once, texts that differ in case apart, whether the
// kept rows are single short values or read back.
TEST_F(RowsWithTies, DistinctKeepsEachValueOnce) {
    struct Case {
        std::string Sql;
        Rows Expected;
    };
    const std::vector<Case> cases{
        {"SELECT DISTINCT A FROM r", {{"1"}, {"2"}, {"5"}, {"7"}, {"9"}, {"NULL"}}},
        {"SELECT DISTINCT S FROM r", {{"A"}, {"B"}, {"C"}, {"NULL"}, {"a"}, {"b"}, {"c"}, {"d"}}},
        {"SELECT DISTINCT C FROM r", {{"-1"}, {"0.25"}, {"0.5"}, {"1.5"}, {"2"}, {"3"}, {"NULL"}}},
        {"SELECT DISTINCT A, S FROM r WHERE A = 5 OR A IS NULL",
         {{"5", "a"}, {"5", "b"}, {"NULL", "B"}, {"NULL", "c"}}},
        {"SELECT DISTINCT S || 'long text' AS L FROM r WHERE S = 'a' OR S = 'A'", {{"Along text"}, {"along text"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
}

}  // namespace
}  // namespace qr4::query_test
