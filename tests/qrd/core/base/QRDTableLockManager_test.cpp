#include "qrd/core/base/QRDTableLockManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qrd/core/base/QRDAdvancedTableData.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;

TEST(QRDTableLockManager, ANilTableDataIsRefused) {
    EXPECT_EQ(ErrorOf([] { TQRDTableLockManager manager(nullptr, false); }), Error(11944, "Nil pointer occured"));
}

TEST(QRDTableLockManager, WaitAndDelaysComeFromTheLockParametersAndTheMode) {
    struct Case {
        int32_t RetryCount;
        int32_t Delay;
        bool FileServer;
        uint32_t MaxWaitLockTime;
        uint32_t NormalDelay;
        uint32_t MinDelay;
    };
    const Case cases[] = {
        {1000, 1, false, 1000, 1, 0}, {5, 0, false, 5, 0, 0}, {5, 0, true, 5, 1, 1},
        {1000, 4, true, 4000, 4, 1},  {1, 0, false, 1, 0, 0}, {0, 0, true, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.RetryCount << ", " << c.Delay << ", " << c.FileServer);
        core_test::TDatabaseDataDouble data;
        data.SetLockParams({c.RetryCount, c.Delay});
        core_test::TAdvancedTableDataDouble tableData(&data, u"T");
        TQRDTableLockManager manager(&tableData, c.FileServer);
        EXPECT_EQ(manager.TableData(), &tableData);
        EXPECT_EQ(manager.FileServer(), c.FileServer);
        EXPECT_EQ(manager.MaxWaitLockTime(), c.MaxWaitLockTime);
        EXPECT_EQ(manager.NormalDelay(), c.NormalDelay);
        EXPECT_EQ(manager.MinDelay(), c.MinDelay);
    }
}

TEST(QRDTableLockManager, ANewManagerHoldsNoLockAndNoCallback) {
    core_test::TDatabaseDataDouble data;
    core_test::TAdvancedTableDataDouble tableData(&data, u"T");
    TQRDTableLockManager manager(&tableData, true);
    const TQRDTableLockInfo& info = manager.TableLockInfo();
    EXPECT_EQ(info.LockXSessionID, -1);
    EXPECT_EQ(info.LockIRWSessionID, -1);
    EXPECT_EQ(info.LockRWSessionID, -1);
    EXPECT_EQ(info.NumLockIS, 0u);
    EXPECT_EQ(info.NumLockS, 0u);
    EXPECT_EQ(info.NumLockU, 0u);
    EXPECT_FALSE(manager.LockTableInFileServer());
    EXPECT_FALSE(manager.UnlockTableInFileServer());
    EXPECT_FALSE(manager.ClearWaitLevelInFileServer());

    // The lock file's callbacks, as the disk table assigns them.
    TQRDSessionLockInfo entry;
    entry.SessionID = 3;
    entry.WaitLockType = ltS;
    int calls = 0;
    manager.SetLockTableInFileServer([&](PQRDSessionLockInfo p) { return ++calls, p->WaitLockType == ltS; });
    manager.SetUnlockTableInFileServer([&](PQRDSessionLockInfo p) { return ++calls, p->SessionID == 3; });
    manager.SetClearWaitLevelInFileServer([&](PQRDSessionLockInfo) { ++calls; });
    EXPECT_TRUE(manager.LockTableInFileServer()(&entry));
    EXPECT_TRUE(manager.UnlockTableInFileServer()(&entry));
    manager.ClearWaitLevelInFileServer()(&entry);
    EXPECT_EQ(calls, 3);
}

TEST(QRDTableLockManager, EntriesAndTransactionItemsStartZeroed) {
    const TQRDSessionLockInfo entry;
    EXPECT_EQ(entry.SessionID, 0);
    EXPECT_EQ(entry.NumLocksIS, 0u);
    EXPECT_EQ(entry.NumLocksS, 0u);
    EXPECT_EQ(entry.NumLocksIRW, 0u);
    EXPECT_EQ(entry.LockedRecordID, (TQRDRecordID{0, 0}));
    EXPECT_EQ(entry.WaitTime, 0u);
    EXPECT_EQ(entry.WaitLockType, ltIS);
    EXPECT_FALSE(entry.IsWaiting || entry.LockX || entry.LockRW || entry.LockU);
    const TQRDTransactionLockItem item;
    EXPECT_EQ(item.SessionID, 0);
    EXPECT_FALSE(item.HasIS || item.HasS || item.HasIRW || item.HasRW);
}

}  // namespace
}  // namespace qrd
