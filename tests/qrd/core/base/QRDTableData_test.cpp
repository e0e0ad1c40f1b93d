/*
 * Checks the parts of a table data that need no records: its initial state, the base versions of
 * its virtual operations, the state counters and failure flag, its two locks, and its page cache.
 * The first tests use a database data without a page manager, where the table data has no cache.
 * The fixture further down supplies a memory page manager, which must be set on the database data
 * before the table data is constructed. Pages are then added, put back and either applied or
 * cancelled, and the counts of the cache and the page manager show where they went.
 */
#include "qrd/core/base/QRDTableData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "platform/text/DateTime.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDMemoryPageManager.h"
#include "qrd/storage/pages/QRDPage.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace qrd {
namespace {

using core_test::TDatabaseDataDouble;
using core_test::TTableDataDouble;

// A table-data double that shows its two locks.
class TLockedTableData : public TTableDataDouble {
public:
    using TTableDataDouble::TTableDataDouble;
    // Both accessors hand out references to locks that the table data holds, so they are valid
    // only as long as it lives.
    const TQRDReadWriteThreadSyncByCriticalSections& MainLock() const { return *FThreadSync; }
    const TQRDReadWriteThreadSyncByCriticalSections& CursorListLock() const { return *FCursorListThreadSync; }
};

// Nothing is created up front except the two locks. The cache is null for a definite reason: it is
// a layer over the page manager's cache, and this database data has no page manager.
TEST(QRDTableData, ANewTableDataHasNoManagersNoCachesAndTwoLocks) {
    TDatabaseDataDouble data;
    TLockedTableData tableData(&data, u"T");
    EXPECT_EQ(tableData.DatabaseData(), &data);
    EXPECT_EQ(tableData.FieldManager(), nullptr);
    EXPECT_EQ(tableData.IndexManager(), nullptr);
    EXPECT_EQ(tableData.ConstraintManager(), nullptr);
    EXPECT_EQ(tableData.RecordManager(), nullptr);
    EXPECT_EQ(tableData.SequenceManager(), nullptr);
    EXPECT_EQ(tableData.RecordBufferCache(), nullptr);
    EXPECT_EQ(tableData.FindRecordCache(), nullptr);
    EXPECT_EQ(tableData.Cache(), nullptr) << "no page manager, no table cache";
    EXPECT_TRUE(tableData.CursorList().empty());
    EXPECT_FALSE(tableData.BLOBFieldsPresent());
    EXPECT_FALSE(tableData.Repair());
    EXPECT_FALSE(tableData.Exclusive());
    EXPECT_FALSE(tableData.InMemory());
    EXPECT_FALSE(tableData.Temporary());
    EXPECT_EQ(tableData.TableState().TableMetaDataState, 0);
    EXPECT_EQ(tableData.TableState().TableFailureFlags, 0);
    EXPECT_EQ(tableData.MainLock().Owner(), &tableData);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the name
    // begins with this text. What follows the prefix is left open.
    EXPECT_EQ(tableData.MainLock().OwnerName().rfind("TQRDTableData - Main - ", 0), 0u)
        << tableData.MainLock().OwnerName();
    EXPECT_EQ(tableData.CursorListLock().OwnerName().rfind("TQRDTableData - CursorList - ", 0), 0u)
        << tableData.CursorListLock().OwnerName();
    EXPECT_FALSE(tableData.MainLock().AllowNestedLocks());
    EXPECT_FALSE(tableData.CursorListLock().AllowNestedLocks());
}

// The state gets values that differ from the initial ones, so an operation that reset or replaced
// it would show. LoadTableState in the base class simply returns the state in memory, and the
// table id is -1.
TEST(QRDTableData, BaseBehavioursOfTheVirtualOperations) {
    TDatabaseDataDouble data;
    TTableDataDouble tableData(&data, u"T");
    TQRDTableState state;
    state.TableState = 41;
    state.TableMetaDataState = 3;
    state.TableFailureFlags = 4;
    state.LastTableOperation = ltoUpdate;
    state.LastModificationDate = 2.5;
    tableData.SetTableState(state);

    EXPECT_EQ(tableData.GetTableID(), -1);
    EXPECT_EQ(tableData.TableID(), -1);
    EXPECT_EQ(tableData.LastTableOperation(), ltoUpdate);
    const TQRDTableState loaded = tableData.LoadTableState();
    EXPECT_EQ(loaded.TableState, 41u);
    EXPECT_EQ(loaded.TableMetaDataState, 3);
    EXPECT_EQ(loaded.TableFailureFlags, 4);
    EXPECT_EQ(loaded.LastModificationDate, 2.5);
    EXPECT_EQ(tableData.LastAutoincValue(0, nullptr), 0);

    // The empty operations change nothing.
    tableData.SaveTableState();
    tableData.SaveMetaData(1);
    tableData.FreeIfNoSessionsConnected();
    tableData.LockTable(true, nullptr, 11897, false);
    tableData.UnlockTable(true, nullptr, false);
    tableData.EditRecord(nullptr);
    tableData.SetLastAutoincValue(50, 0, nullptr);
    EXPECT_EQ(tableData.TableState().TableState, 41u);
    EXPECT_EQ(tableData.TableState().LastTableOperation, ltoUpdate);
    EXPECT_EQ(tableData.TableState().LastModificationDate, 2.5);
    // Constructing a table data directly does not enter it in the database data's list, nor does
    // one of the calls above.
    EXPECT_EQ(data.TableDataList().size(), 0u);
}

// TableState is a 32-bit counter and TableMetaDataState an 8-bit one; both wrap to 0 after their
// highest value, 0xFFFFFFFF and 0xFF. Each increment moves its own counter only, but both record
// the operation and the time.
TEST(QRDTableData, StateCountersWrapAndRecordTheOperation) {
    struct Case {
        uint32_t DataBefore;
        uint32_t DataAfter;
        uint8_t MetaBefore;
        uint8_t MetaAfter;
    };
    const Case cases[] = {{0xFFFFFFFFu, 0, 0xFF, 0}, {5, 6, 7, 8}, {0, 1, 0, 1}};
    TDatabaseDataDouble data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.DataBefore);
        TTableDataDouble tableData(&data, u"T");
        TQRDTableState state;
        state.TableState = c.DataBefore;
        state.TableMetaDataState = c.MetaBefore;
        // An old date, so that an increment which failed to set the time would fall below the
        // clock reading taken before it.
        state.LastModificationDate = 1.0;
        tableData.SetTableState(state);

        double before = platform::Now();
        tableData.IncTableState(ltoInsert);
        EXPECT_EQ(tableData.TableState().TableState, c.DataAfter);
        EXPECT_EQ(tableData.TableState().TableMetaDataState, c.MetaBefore);
        EXPECT_EQ(tableData.TableState().LastTableOperation, ltoInsert);
        // At least, not greater: two clock readings close together can be equal.
        EXPECT_GE(tableData.TableState().LastModificationDate, before);

        // Puts the starting values back, so that the metadata step is checked against DataBefore
        // and not against the counter just raised.
        tableData.SetTableState(state);
        before = platform::Now();
        tableData.IncTableMetaDataState(ltoAddIndex);
        EXPECT_EQ(tableData.TableState().TableMetaDataState, c.MetaAfter);
        EXPECT_EQ(tableData.TableState().TableState, c.DataBefore);
        EXPECT_EQ(tableData.TableState().LastTableOperation, ltoAddIndex);
        EXPECT_GE(tableData.TableState().LastModificationDate, before);
    }
}

// Bit 0 carries the failure and the other 15 bits must survive: 0x0006 becomes 0x0007 when set,
// and 0xFFFF becomes 0xFFFE when cleared. DoNotChange wins over Failed, so 0x0003 with Failed =
// false stays 0x0003.
TEST(QRDTableData, FailureFlagSetsAndClearsBitZeroOnly) {
    struct Case {
        uint16_t Before;
        bool Failed;
        bool DoNotChange;
        uint16_t After;
    };
    const Case cases[] = {
        {0x0000, true, false, 0x0001},  {0x0006, true, false, 0x0007}, {0xFFFF, false, false, 0xFFFE},
        {0x0001, false, false, 0x0000}, {0x0000, true, true, 0x0000},  {0x0003, false, true, 0x0003},
    };
    TDatabaseDataDouble data;
    TTableDataDouble tableData(&data, u"T");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Before << " " << c.Failed << " " << c.DoNotChange);
        TQRDTableState state;
        state.TableFailureFlags = c.Before;
        SetTableFailureFlag(state, c.Failed, c.DoNotChange);
        EXPECT_EQ(state.TableFailureFlags, c.After) << "free routine";
        // The free routine has changed state in place, so the method needs the starting flags
        // again.
        state.TableFailureFlags = c.Before;
        tableData.SetTableState(state);
        tableData.SetTableFailureFlag(c.Failed, c.DoNotChange);
        EXPECT_EQ(tableData.TableState().TableFailureFlags, c.After) << "method";
    }
}

TEST(QRDTableData, GeneratedDataStatesAreNeverAllOnes) {
    // ASSERT stops at the first bad draw, where EXPECT could repeat the same failure up to 10000
    // times.
    for (int i = 0; i < 10000; ++i) ASSERT_NE(TQRDTableData::GenerateTableState(), 0xFFFFFFFFu);
    // The metadata state is a byte of a random value shifted by a random amount:
    // over many draws it takes more than one value.
    const uint8_t first = TQRDTableData::GenerateMetaDataState();
    bool other = false;
    // Stops at the first value that differs. The test fails only if 1000 further draws all equal
    // the first one, as they would from a constant.
    for (int i = 0; i < 1000 && !other; ++i) other = TQRDTableData::GenerateMetaDataState() != first;
    EXPECT_TRUE(other);
}

// This thread holds Main for writing while a second one takes and releases the cursor-list lock.
// If the two were one lock, the second thread would wait for this one and join would not return,
// so an error would show as a hang.
TEST(QRDTableData, MainAndCursorListLocksAreSeparate) {
    TDatabaseDataDouble data;
    TTableDataDouble tableData(&data, u"T");
    tableData.Lock(true);
    bool cursorListTaken = false;
    std::thread other([&] {
        tableData.LockCursorList(true);
        cursorListTaken = true;
        tableData.UnlockCursorList();
    });
    // join also orders the memory accesses, so the plain bool can be read afterwards without being
    // atomic.
    other.join();
    EXPECT_TRUE(cursorListTaken) << "the cursor-list lock is free while Main is held for writing";
    tableData.Unlock();
    // Both locks can also be taken for reading once the writers have let go.
    tableData.Lock(false);
    tableData.Unlock();
    tableData.LockCursorList(false);
    tableData.UnlockCursorList();
}

// A memory page manager under a database data: the table data's cache is a table
// cache under the page manager's cache, and the page wrappers reach it.
class TableDataOverMemoryPagesTest : public ::testing::Test {
protected:
    // The database data and table data are locals of the test bodies and are gone by now, so no
    // cache still uses the pages. Page numbers run from 0, and those no longer allocated, such as
    // a cancelled page, are skipped before the manager is closed.
    void TearDown() override {
        for (int32_t n = 0; n < Manager.AllocatedPageCount(); ++n)
            if (Manager.IsPageAllocated(n)) Manager.DirectRemovePage(n);
        Manager.Close();
    }

    TQRDMemoryPageManager Manager;
};

// The table data gets its cache on construction, without a further call. Its parent is the page
// manager's own cache, and both work on the same page manager.
TEST_F(TableDataOverMemoryPagesTest, TheTableCacheLiesUnderThePageManagersCache) {
    TDatabaseDataDouble data;
    data.SetPageManager(&Manager);
    TTableDataDouble tableData(&data, u"T");
    ASSERT_NE(tableData.Cache(), nullptr);
    EXPECT_EQ(tableData.Cache()->ClassName(), "TQRDTableCache");
    EXPECT_EQ(tableData.Cache()->PageManager(), &Manager);
    EXPECT_EQ(tableData.Cache()->ParentCache(), Manager.Cache());
    EXPECT_EQ(tableData.PageManager(), &Manager);
}

// Follows one page through apply and a second through cancel. Adding makes session 1 the active
// session of the cache; applying ends that, which sets the id back to -1, and moves the page to
// the shared ones.
TEST_F(TableDataOverMemoryPagesTest, PageWrappersReachTheTableCache) {
    TDatabaseDataDouble data;
    data.SetPageManager(&Manager);
    TTableDataDouble tableData(&data, u"T");
    TQRDTableCache& cache = *tableData.Cache();

    // A page added and applied becomes a shared page of the table cache (index
    // pages carry no header that the memory page manager checks).
    TQRDPage* page = tableData.AddPage(1, dbstIndex, 0, false);
    ASSERT_NE(page, nullptr);
    // The number is kept because the page pointer is given back with PutPage; the page is asked
    // for again by number.
    const int32_t pageNo = page->PageNo();
    page->PageBuffer()[0] = 0x5A;
    tableData.PutPage(page);
    EXPECT_EQ(cache.ActiveSessionID(), 1);
    EXPECT_EQ(Manager.PageCount(), 1);
    tableData.ApplyChanges(7, dbstNone, 0);
    EXPECT_EQ(cache.ActiveSessionID(), -1);
    EXPECT_EQ(cache.SharedPages().Count(), 1);

    // Another session, 2, reads the page and must see the byte written by session 1, which proves
    // that the applied content is shared.
    page = tableData.GetPage(2, pageNo, dbstIndex, 7, true, false, false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PageBuffer()[0], 0x5A);
    tableData.PutPage(page);

    // A page added and cancelled leaves the page manager again.
    page = tableData.AddPage(3, dbstIndex, 7, false);
    tableData.PutPage(page);
    // An added page counts in the page manager at once, before it is applied. Cancelling takes the
    // count from 2 back to 1, and the page applied earlier stays shared.
    EXPECT_EQ(Manager.PageCount(), 2);
    tableData.CancelChanges();
    EXPECT_EQ(cache.ActiveSessionID(), -1);
    EXPECT_EQ(Manager.PageCount(), 1);
    EXPECT_EQ(cache.SharedPages().Count(), 1);
}

TEST_F(TableDataOverMemoryPagesTest, DestroyingATableDataHoldingPagesLeavesTheList) {
    TDatabaseDataDouble data;
    data.SetPageManager(&Manager);
    // Held by pointer and not as a local, so that the test can destroy it while the database data
    // and the page manager are still alive.
    auto* tableData = core_test::AddTableDataDouble(&data, u"T");
    TQRDPage* page = tableData->AddPage(1, dbstIndex, 0, false);
    tableData->PutPage(page);
    // Applying leaves the page in the table cache as a shared page, so the cache is not empty when
    // the table data is deleted.
    tableData->ApplyChanges(1, dbstNone, 0);
    delete tableData;  // frees its table cache with the page it holds
    EXPECT_TRUE(data.TableDataList().empty());
}

}  // namespace
}  // namespace qrd
