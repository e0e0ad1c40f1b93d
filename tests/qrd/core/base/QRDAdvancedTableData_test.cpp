#include "qrd/core/base/QRDAdvancedTableData.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace qrd {
namespace {

using core_test::TAdvancedTableDataDouble;
using core_test::TDatabaseDataDouble;

TEST(QRDAdvancedTableData, ANewLockableTableHasNoTransactionAndNoLockManager) {
    TDatabaseDataDouble data;
    TAdvancedTableDataDouble tableData(&data, u"T");
    EXPECT_EQ(tableData.ClassName(), "TQRDAdvancedTableData");
    EXPECT_EQ(tableData.TransactionSessionID(), -1);
    EXPECT_EQ(tableData.TransactionCount(), 0u);
    EXPECT_EQ(tableData.LockCount(), 0u);
    EXPECT_FALSE(tableData.MUDLoaded());
    EXPECT_FALSE(tableData.TransactionMUD());
    EXPECT_FALSE(tableData.IsTableOpened());
    EXPECT_EQ(tableData.LockManager(), nullptr);
    EXPECT_EQ(tableData.MaxWaitLockTime(), 0u);
    EXPECT_EQ(tableData.TableName(), u"T");
    EXPECT_TRUE(data.TableDataList().empty());
}

TEST(QRDAdvancedTableData, TheLongestWaitIsTheLockManagers) {
    TDatabaseDataDouble data;
    data.SetLockParams({250, 2});
    TAdvancedTableDataDouble tableData(&data, u"T");
    tableData.SetLockManager(std::make_unique<TQRDTableLockManager>(&tableData, false));
    EXPECT_EQ(tableData.MaxWaitLockTime(), 500u);
    EXPECT_EQ(tableData.LockManager()->TableData(), &tableData);
    const TQRDTableState before = tableData.TableState();
    tableData.SaveMostUpdatedData(1);  // nothing in the base
    EXPECT_EQ(tableData.TableState().TableState, before.TableState);
    EXPECT_FALSE(tableData.MUDLoaded());
}

TEST(QRDAdvancedTableData, DestroyingALockableTableLeavesItsDatabaseData) {
    TDatabaseDataDouble data;
    auto* tableData = new TAdvancedTableDataDouble(&data, u"T");
    data.AddTableData(tableData);
    tableData->SetLockManager(std::make_unique<TQRDTableLockManager>(tableData, true));
    delete tableData;  // frees the lock manager (ASan)
    EXPECT_TRUE(data.TableDataList().empty());
}

}  // namespace
}  // namespace qrd
