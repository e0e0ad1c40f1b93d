#include "qrd/core/base/QRDTableManagers.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/ManagerDoubles.h"

namespace qrd {
namespace {

TEST(QRDTableManagers, NewManagersHoldEmptyDefinitions) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");

    TQRDBaseSequenceManager sequences(&data);
    EXPECT_EQ(sequences.DatabaseData(), &data);
    ASSERT_NE(sequences.SequenceDefs(), nullptr);
    EXPECT_EQ(sequences.SequenceDefs()->Count(), 0);

    TQRDBaseFieldManager fields(&tableData, &sequences);
    EXPECT_EQ(fields.TableData(), &tableData);
    EXPECT_EQ(fields.SequenceManager(), &sequences);
    ASSERT_NE(fields.FieldDefs(), nullptr);
    EXPECT_EQ(fields.FieldDefs()->Count(), 0);
    EXPECT_EQ(fields.EngineVersion(), 6.0);
    fields.SetEngineVersion(5.1);
    EXPECT_EQ(fields.EngineVersion(), 5.1);

    TQRDBaseIndexManager indexes(&tableData);
    EXPECT_EQ(indexes.TableData(), &tableData);
    ASSERT_NE(indexes.IndexDefs(), nullptr);
    EXPECT_EQ(indexes.IndexDefs()->Count(), 0);
    EXPECT_TRUE(indexes.OpenIndexList().empty());
}

// An index manager frees the index objects it holds open when it goes.
class TIndexManagerHoldingIndexes : public TQRDBaseIndexManager {
public:
    using TQRDBaseIndexManager::TQRDBaseIndexManager;
    void Hold(std::unique_ptr<TQRDIndex> Index) { FOpenIndexList.push_back(std::move(Index)); }
};

TEST(QRDTableManagers, AnIndexManagerFreesItsOpenIndexes) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    bool destroyed[2] = {false, false};
    {
        TIndexManagerHoldingIndexes manager(&tableData);
        for (bool& flag : destroyed) manager.Hold(std::make_unique<core_test::TIndexDouble>(&manager, &flag));
        manager.IndexDefs()->AddCreated()->SetName(u"IX");
        EXPECT_EQ(manager.OpenIndexList().size(), 2u);
    }
    EXPECT_TRUE(destroyed[0]);
    EXPECT_TRUE(destroyed[1]);
}

}  // namespace
}  // namespace qrd
