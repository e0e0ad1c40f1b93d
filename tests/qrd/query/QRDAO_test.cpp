/*
 * Compares large query results computed under the default memory budget with the same results
 * under a budget of 32 pages. The suite writes its 20,000 rows once into a separate database file,
 * which SetUp then opens. For each statement the test takes the expected rows first, lowers the
 * budget, measures the peak of engine memory during the second run and then restores the budget.
 */
#include "qrd/query/QRDAO.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qrd/foundation/QRDMemory.h"
#include "tests/common/QueryTestRows.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

constexpr int32_t SpillRows = 20000;

// Result tables past the temporary tables' in-memory budget spill to disk: with the
// budget at 128 KiB, ordering, grouping and DISTINCT over 20,000 rows (about 1 MiB of
// result rows) give the answers of the default budget, and the engine's memory stays
// below 16 MiB.
class MemorySpill : public QueryFixture {
protected:
    static void SetUpTestSuite() {
        QueryFixture::SetUpTestSuite();
        auto engine = components_test::DiskDatabase("spill", SpillPath());
        engine->CreateDatabase();
        engine->Open();
        TQRDTable z(nullptr);
        z.SetDatabaseName("spill");
        z.SetTableName(u"z");
        z.AdvFieldDefs()->Add(u"id", aftInteger, 0, false);
        z.AdvFieldDefs()->Add(u"k", aftInteger, 0, false);
        z.AdvFieldDefs()->Add(u"g", aftInteger, 0, false);
        z.AdvFieldDefs()->Add(u"s", aftString, 20, false);
        z.IndexDefs().Add(u"PK_z", u"id", platform::TIndexOptions{platform::ixPrimary});
        z.CreateTable();
        z.Open();
        // One transaction spans all the inserts, so the rows are committed together and not one by
        // one.
        engine->StartTransaction();
        for (int32_t id = 1; id <= SpillRows; ++id) {
            const query_rows::BigRow row(id);
            z.Append();
            z.Fields()[0]->SetAsInteger(row.Id);
            z.Fields()[1]->SetAsInteger(row.K);
            z.Fields()[2]->SetAsInteger(row.G);
            // A field that is not set before Post stays NULL.
            if (!row.SNull) z.Fields()[3]->SetAsString(platform::Utf8ToWide(row.S));
            z.Post();
        }
        engine->Commit(false);
        z.Close();
        engine->Close();
    }
    static std::string SpillPath() { return FixturePath() + ".spill.qrd"; }

    void SetUp() override { OpenDatabase(SpillPath()); }
};

TEST_F(MemorySpill, LargeResultsGiveTheSameAnswers) {
    struct Case {
        const char16_t* Sql;
        bool Ordered;
    };
    const std::vector<Case> cases{
        {u"SELECT id, k, s FROM z ORDER BY k, id", true},
        {u"SELECT g, COUNT(*), MIN(k), MAX(s) FROM z GROUP BY g", false},
        {u"SELECT DISTINCT k FROM z", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Sql));
        const Rows expected = Run(c.Sql);
        // Checked before the budget is lowered, because a failing ASSERT leaves the test at once
        // and would skip the restore.
        ASSERT_GT(expected.size(), 900u);
        // 32 pages make 128 KiB, so a page is 4 KiB. The call returns the old budget, which both
        // the normal and the throwing path must put back, or later statements would run with the
        // small one.
        const int32_t budget = SetTemporaryMaxMemoryPageCount(32);
        // The peak is judged relative to what was already allocated. Without ResetPeak the maximum
        // could still come from the run with the default budget.
        const int64_t before = MemoryManager().TotalMemAllocated();
        MemoryManager().ResetPeak();
        Rows spilled;
        try {
            spilled = Run(c.Sql);
        } catch (...) {
            SetTemporaryMaxMemoryPageCount(budget);
            throw;
        }
        const int64_t peak = MemoryManager().MaxMemAllocated() - before;
        SetTemporaryMaxMemoryPageCount(budget);
        EXPECT_LT(peak, 16 * 1024 * 1024);
        // GROUP BY and DISTINCT promise no order, so those results are sorted first. Comparing
        // inside EXPECT_TRUE keeps a failure from printing thousands of rows.
        if (c.Ordered)
            EXPECT_TRUE(spilled == expected);
        else
            EXPECT_TRUE(Sorted(spilled) == Sorted(expected));
    }
}

}  // namespace
}  // namespace qrd::query_test
