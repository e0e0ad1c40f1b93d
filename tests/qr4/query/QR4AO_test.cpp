// Materialisation of the operators: results larger than the temporary tables' memory
// budget spill to disk and give the same answers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Memory.h"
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

}  // namespace
}  // namespace qr4::query_test
