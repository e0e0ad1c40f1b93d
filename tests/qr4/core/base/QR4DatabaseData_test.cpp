// The database data: its lists, ids, table names, base answers and cache.

#include "qr4/core/base/QR4DatabaseData.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qr4/foundation/QR4Like.h"
#include "tests/qr4/core/base/CursorDoubles.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/storage/pages/PageStoreDouble.h"

namespace qr4 {
namespace {

using core_test::AddTableDataDouble;
using core_test::TDatabaseDataDouble;
using core_test::TSessionDouble;
using core_test::TTableDataDouble;

// The order in which sessions connect does not matter: {1, 2, 4} and {4, 2, 1} both give 3. A gap
// at the start is used first, so {2} gives 1, and without a gap the next number is taken. Asking
// for an id reserves nothing, so the session count is unchanged.
TEST(QR4DatabaseData, NewSessionIdIsTheSmallestFreePositiveId) {
    struct Case {
        std::vector<int32_t> Ids;
        int32_t Expected;
    } cases[] = {{{}, 1}, {{1, 2, 4}, 3}, {{4, 2, 1}, 3}, {{2}, 1}, {{1, 2, 3}, 4}};
    for (const auto& c : cases) {
        TDatabaseDataDouble data;
        // The database data is given plain pointers. Holding each session by unique_ptr keeps its
        // address fixed while the vector grows.
        std::vector<std::unique_ptr<TSessionDouble>> sessions;
        for (int32_t id : c.Ids) {
            sessions.push_back(std::make_unique<TSessionDouble>());
            sessions.back()->SetSessionID(id);
            data.ConnectSession(sessions.back().get());
        }
        EXPECT_EQ(data.GetNewSessionID(), c.Expected);
        EXPECT_EQ(data.SessionsCount(), static_cast<int32_t>(c.Ids.size()));
    }
}

TEST(QR4DatabaseData, DisconnectRemovesTheSession) {
    TDatabaseDataDouble data;
    TSessionDouble a, b;
    a.SetSessionID(1);
    b.SetSessionID(2);
    data.ConnectSession(&a);
    data.ConnectSession(&b);
    // Only the link is removed. The sessions are locals of the test, so disconnecting must not
    // delete them. Id 1 is free again at once, although the session with id 2 stays connected.
    data.DisconnectSession(&a);
    EXPECT_EQ(data.SessionsCount(), 1);
    EXPECT_EQ(data.GetNewSessionID(), 1);
}

TEST(QR4DatabaseData, TableExistsComparesTheUpperCasedNamesNotTheCRCAlone) {
    // "KADTATI" and "HOSDWBV" share one name CRC.
    ASSERT_EQ(GetNameCRC("KADTATI"), GetNameCRC("HOSDWBV"));
    struct Case {
        const char* Open;
        const char* Asked;
        bool Expected;
    } cases[] = {
        {"", "", false},
        {"ORDERS", "orders", true},
        {"ORDERS", "Orders", true},
        {"KADTATI", "HOSDWBV", false},
        {"ORDERS", "ITEMS", false},
    };
    for (const auto& c : cases) {
        TDatabaseDataDouble data;
        AddTableDataDouble(&data, c.Open);
        EXPECT_EQ(data.TableExists(c.Asked), c.Expected) << c.Open << " / " << c.Asked;
        // Both look-ups have to agree for each pair, so a change to the comparison must reach
        // both.
        EXPECT_EQ(data.FindTableDataByName(c.Asked) != nullptr, c.Expected);
    }
}

// Names are appended to what the caller's list already holds, in the order the tables were added
// and without sorting.
TEST(QR4DatabaseData, TablesListNamesEveryTableDataInListOrder) {
    TDatabaseDataDouble data;
    AddTableDataDouble(&data, "B");
    AddTableDataDouble(&data, "A");
    std::vector<std::string> list{"kept"};
    data.GetTablesList(list);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "B", "A"}));
}

// The destructor of a table data takes it out of its owner's list, so a plain delete is enough and
// leaves no dangling entry. On this path the flag that suppresses locking is not set.
TEST(QR4DatabaseData, ATableDataLeavesTheListWhenDestroyed) {
    TDatabaseDataDouble data;
    TTableDataDouble::Record seen;
    TTableDataDouble* t = AddTableDataDouble(&data, "T", &seen);
    AddTableDataDouble(&data, "U");
    delete t;
    EXPECT_TRUE(seen.Destroyed);
    EXPECT_FALSE(seen.DoNotLockDatabaseData);
    ASSERT_EQ(data.TableDataList().size(), 1u);
    EXPECT_EQ(data.TableDataList()[0]->TableName(), "U");
}

TEST(QR4DatabaseData, FreeAllTableDataTellsEachNotToLockAgain) {
    TDatabaseDataDouble data;
    // The records are separate from the table data so that they can be read after the objects are
    // destroyed.
    TTableDataDouble::Record seen[3];
    for (int i = 0; i < 3; ++i) AddTableDataDouble(&data, "T" + std::to_string(i), &seen[i]);
    data.FreeAllTableData();
    EXPECT_TRUE(data.TableDataList().empty());
    for (const auto& s : seen) {
        EXPECT_TRUE(s.Destroyed);
        // Unlike after a direct delete, each object has the flag set by the time it is destroyed.
        // Code that frees the whole list must keep setting it first.
        EXPECT_TRUE(s.DoNotLockDatabaseData);
    }
}

// From 0 with step 1 the first ids are 1, 2 and 3. Advancing to 41 makes the next one 42.
// Advancing to 10 is then below the last value and is ignored, so 43 follows and no id is handed
// out twice.
TEST(QR4DatabaseData, ObjectIdsRunFromTheSequenceAndAdvanceNeverLowersIt) {
    TDatabaseDataDouble data;
    EXPECT_EQ(data.ObjectIdSequence()->LastValue, 0);
    EXPECT_EQ(data.ObjectIdSequence()->Increment, 1);
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(data.GetNewObjectId());
    data.AdvanceObjectIdSequence(41);
    ids.push_back(data.GetNewObjectId());
    data.AdvanceObjectIdSequence(10);
    ids.push_back(data.GetNewObjectId());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 42, 43}));
}

TEST(QR4DatabaseData, ObjectIdPastTheInt32RangeIsTheRangeError) {
    TDatabaseDataDouble data;
    // The next id is 2147483647, the largest an int32 can hold. The one after it does not fit and
    // must raise instead of wrapping to a negative id.
    data.AdvanceObjectIdSequence(INT32_MAX - 1);
    EXPECT_EQ(data.GetNewObjectId(), INT32_MAX);
    try {
        data.GetNewObjectId();
        FAIL() << "no error";
    } catch (const platform::EArithmeticError& e) {
        EXPECT_EQ(e.Kind(), platform::ArithmeticErrorKind::RangeError);
        EXPECT_STREQ(e.what(), "Range check error");
    }
}

// These are the defaults a derived class gets if it overrides nothing. The base reports the
// database as not encrypted but still answers true to the password question, so the second answer
// alone does not tell whether there is encryption.
TEST(QR4DatabaseData, BaseAnswers) {
    TDatabaseDataDouble data;
    TSessionDouble session;
    EXPECT_EQ(data.GetFormatVersion(&session), 0);
    EXPECT_EQ(data.GetTotalPageCount(&session), 0);
    EXPECT_EQ(data.GetFreePageCount(&session), 0);
    EXPECT_FALSE(data.IsDatabaseEncrypted(&session));
    EXPECT_TRUE(data.IsDatabaseEncryptedByPassword(&session));
    EXPECT_TRUE(data.IsCryptoParamsValid(&session));
    EXPECT_FALSE(data.IsQuorandelDatabaseFile(&session));
    TQR4TableLockInfo info;
    // A marker value: the lock calls report success without writing to the info, so a caller
    // cannot rely on it being filled in by the base.
    info.NumLocksX = 7;
    EXPECT_TRUE(data.TryToLockTable("T", 1, ltX, &info));
    EXPECT_TRUE(data.UnlockTableAll("T", 1, &info));
    EXPECT_EQ(info.NumLocksX, 7);
    std::vector<TQR4TableLockListItem> locks;
    data.GetTableLocksListForSession(1, locks);
    EXPECT_TRUE(locks.empty());
    // The calls from here on have no result to check; the test passes if none of them raises.
    data.RemoveAllLocks(1);
    data.CreateDatabase(&session);
    data.FlushFileBuffers();
    data.MakeExeDatabase(&session, "a", "b");
    data.RemoveDatabaseFromExe(&session);
    // The object is a local and has no sessions, so the base version must not delete it.
    data.FreeIfNoSessionsConnected();
    data.ClearCache();  // no page manager: nothing
}

// The message names the actual class of the object, not the base that raises the error, which
// shows which class lacks the override.
TEST(QR4DatabaseData, AbstractOperationsNameTheClass) {
    TDatabaseDataDouble data;
    platform::TMemoryStream stream;
    struct Case {
        const char* Operation;
        std::function<void()> Call;
    } cases[] = {
        {"LoadDatabaseFromStream", [&] { data.LoadDatabaseFromStream(nullptr, stream); }},
        {"SaveDatabaseToStream", [&] { data.SaveDatabaseToStream(nullptr, stream, qcaNone, 0, 1024); }},
        {"CreateTableData", [&] { data.CreateTableData(nullptr); }},
    };
    for (const auto& c : cases) {
        try {
            c.Call();
            // Non-fatal, so one operation that fails to raise does not hide the result of the
            // others.
            ADD_FAILURE() << c.Operation << ": no error";
        } catch (const platform::EAbstractError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Abstract method called: TDatabaseDataDouble.") + c.Operation);
        }
    }
}

TEST(QR4DatabaseData, ClearCacheEmptiesThePageManagersCache) {
    qr4_storage_test::PageStoreDouble store;
    for (int i = 0; i < 2; ++i) {
        TQR4Page* page = store.AddPage(1);
        store.PutPage(page);
    }
    store.ApplyChanges(1);
    // The pages are added and applied under id 1 and then read under id 2, which leaves them in
    // the shared cache. Each page obtained is put back straight away.
    for (int32_t pageNo : {0, 1}) store.PutPage(store.GetPage(2, pageNo));
    // Without this check the test would also pass if the cache had been empty all along.
    ASSERT_FALSE(store.SharedPages().empty());
    TDatabaseDataDouble data;
    // The store is passed by plain address and is declared before the database data, so it
    // outlives it.
    data.SetPageManager(&store);
    data.ClearCache();
    EXPECT_TRUE(store.SharedPages().empty());
}

}  // namespace
}  // namespace qr4

namespace qr4 {
namespace {

// The cursor's table name "orders" finds the table data "ORDERS", as the comparison ignores case.
// For a table already in the list FindOrCreateTableData returns that same object and creates
// nothing.
TEST(QR4DatabaseData, FindTableDataByTheCursorsTableName) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble* orders = core_test::AddTableDataDouble(&data, "ORDERS");
    core_test::TCursorDouble cursor({{"ID", aftInteger, 0}}, "orders");
    EXPECT_EQ(data.FindTableData(&cursor), orders);
    EXPECT_EQ(data.FindOrCreateTableData(&cursor), orders);
    core_test::TCursorDouble other({{"ID", aftInteger, 0}}, "items");
    EXPECT_EQ(data.FindTableData(&other), nullptr);
    // For an unknown table the call goes on to CreateTableData, which is abstract in this double,
    // so the error shows that the creating branch was taken.
    EXPECT_THROW(data.FindOrCreateTableData(&other), platform::EAbstractError);
}

}  // namespace
}  // namespace qr4
