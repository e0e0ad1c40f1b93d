/*
 * Checks a database data object's session and object numbering, its table list, its locking, its
 * cache clearing and its stored function forwarding, using doubles for sessions, tables, cursors
 * and the catalog. AddTableDataDouble puts a table data on the database's list, and a Record kept
 * outside the double tells what held when it was destroyed. The forwarders are written once as a
 * table of calls, which runs first without a catalog, where each call must raise its own code, and
 * then with a fake catalog that records the calls. One test holds the lock while another thread
 * reads, so a wrong lock there shows as a hang.
 */
#include "qrd/core/base/QRDDatabaseData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDMemoryPageManager.h"
#include "qrd/storage/pages/QRDPage.h"
#include "platform/text/Unicode.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/StoredFunctionDoubles.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TDatabaseDataDouble;
using core_test::TFakeStoredFunctionCatalog;
using core_test::TSessionDouble;
using core_test::AddTableDataDouble;
using core_test::TTableDataDouble;

// The ID comes from the gaps among the connected sessions, not from a counter. With 1, 2 and 4
// connected the answer is 3; once session 1 leaves, 1 is free again and is preferred to 3. Asking
// for an ID does not reserve it: the count of sessions changes with ConnectSession and
// DisconnectSession.
TEST(QRDDatabaseData, NewSessionIdIsTheSmallestFreeOne) {
    TDatabaseDataDouble data;
    EXPECT_EQ(data.GetNewSessionID(), 1);
    TSessionDouble s1, s2, s4;
    s1.SetSessionID(1);
    s2.SetSessionID(2);
    s4.SetSessionID(4);
    // Connected in the order 4, 2, 1, so that the search cannot rely on the list being sorted by
    // ID.
    for (TSessionDouble* s : {&s4, &s2, &s1}) data.ConnectSession(s);
    EXPECT_EQ(data.SessionsCount(), 3);
    EXPECT_EQ(data.GetNewSessionID(), 3);
    data.DisconnectSession(&s1);
    EXPECT_EQ(data.GetNewSessionID(), 1);
    EXPECT_EQ(data.SessionsCount(), 2);
}

TEST(QRDDatabaseData, ObjectIdsCountFromOneAndStopAtTheInt32Range) {
    TDatabaseDataDouble data;
    EXPECT_EQ(data.GetNewObjectId(), 1);
    EXPECT_EQ(data.GetNewObjectId(), 2);
    EXPECT_EQ(data.GetNewObjectId(), 3);
    // Puts the sequence at the largest int32, so the next step would give 2147483648. That value
    // does not fit the returned type, and the call must raise an error instead of handing out a
    // negative or repeated ID.
    data.ObjectIdSequence()->LastValue = 2147483647;
    try {
        data.GetNewObjectId();
        FAIL() << "no error";
    } catch (const platform::EArithmeticError& e) {
        EXPECT_EQ(platform::WideToUtf8(e.Message()), "Range check error");
    }
}

// Sessions of one database make tables at once (result tables of the temporary
// database above all): every object ID drawn must be a new one.
TEST(QRDDatabaseData, ObjectIdsDrawnFromManyThreadsAreAllDistinct) {
    TDatabaseDataDouble data;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    // Sized before the threads start, so the outer vector never moves while they run. Each thread
    // appends to its own inner vector, which leaves the ID sequence as the one thing they contend
    // for.
    std::vector<std::vector<int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&data, &drawn, t] {
            for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(data.GetNewObjectId());
        });
    for (std::thread& t : threads) t.join();
    std::vector<int32_t> all;
    for (const auto& ids : drawn) all.insert(all.end(), ids.begin(), ids.end());
    // Sorting brings equal IDs side by side for adjacent_find. There are 4 * 5000 = 20000 values;
    // if they are distinct, start at 1 and end at 20000, then no number was skipped either.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an ID was given twice";
    EXPECT_EQ(all.front(), 1);
    EXPECT_EQ(all.back(), kThreads * kPerThread);
}

// These are the answers of the base class where nothing overrides them. Creating and dropping
// views raise errors with separate codes, while the queries give neutral results: a null view,
// zero counts, an empty comment. The session argument is null throughout, so these base methods
// must not depend on one.
TEST(QRDDatabaseData, BaseBehaviours) {
    TDatabaseDataDouble data;
    EXPECT_EQ(ErrorOf([&] { data.CreateView(nullptr, u"V", new TQRDViewDef); }),
              Error(12562, "Error - operation is not supported"));
    EXPECT_EQ(ErrorOf([&] { data.DropView(nullptr, u"V", true); }),
              Error(12563, "Error - operation is not supported"));
    EXPECT_EQ(data.FindView(nullptr, u"V"), nullptr);
    EXPECT_EQ(data.GetFormatVersion(nullptr), 0);
    EXPECT_EQ(data.GetTotalPageCount(nullptr), 0);
    EXPECT_EQ(data.GetFreePageCount(nullptr), 0);
    EXPECT_FALSE(data.IsDatabaseEncrypted(nullptr));
    EXPECT_TRUE(data.IsDatabaseEncryptedByPassword(nullptr));
    EXPECT_TRUE(data.IsCryptoParamsValid(nullptr));
    EXPECT_FALSE(data.IsQuorandelDatabaseFile(nullptr));
    EXPECT_EQ(data.GetTableComment(u"T"), u"");
    EXPECT_FALSE(data.TableExists(nullptr, u""));
    EXPECT_EQ(data.ClassName(), "TQRDDatabaseData");
    data.ClearCache();  // no page manager: nothing
}

// Each forwarder once, without a catalog and with a fake one.
struct Forwarder {
    // This text must be spelled as the fake catalog records it, overload suffix included, because
    // the forwarding test compares the two strings.
    const char* Operation;
    int32_t Code;
    std::function<void(TQRDDatabaseData&)> Call;
};

// Builds the table of calls for both forwarder tests. The lambdas copy the pointers they are
// given, so the objects behind them must outlive the returned vector. Expectations inside the
// lambdas count only when a catalog answers; without one the call raises before the comparison is
// reached.
std::vector<Forwarder> Forwarders(TQRDBaseSession* session, TQRDStoredFunction* function, TQRDVariant* result,
                                  TQRDSQLParams* params, TQRDWideStringList* names,
                                  std::vector<std::u16string>* vectorNames) {
    // The pointer holds its own address, which gives a reference to pass on without building a
    // TToken. There is no token at that address, so nothing may read through it. Being static, it
    // is not captured, and the lambdas can still use it after this function has returned.
    static TToken* token = reinterpret_cast<TToken*>(&token);
    return {
        {"CreateStoredFunction(session)", 12006, [=](TQRDDatabaseData& d) { d.CreateStoredFunction(session, u"S1"); }},
        {"CreateStoredFunction(function)", 12105,
         [=](TQRDDatabaseData& d) { d.CreateStoredFunction(function, u"S2"); }},
        {"ParseStoredFunction", 12107,
         [=](TQRDDatabaseData& d) {
             TQRDStoredFunction* f = nullptr;
             std::u16string s;
             d.ParseStoredFunction(session, nullptr, *token, f, s);
         }},
        {"DropStoredFunction", 12007, [=](TQRDDatabaseData& d) { d.DropStoredFunction(session, u"F"); }},
        {"AlterStoredFunction", 12208, [=](TQRDDatabaseData& d) { d.AlterStoredFunction(session, u"F", u"S3"); }},
        {"AlterStoredFunctionRename", 12224,
         [=](TQRDDatabaseData& d) { d.AlterStoredFunctionRename(session, u"F", u"G"); }},
        {"ExecuteStoredFunction", 12008,
         [=](TQRDDatabaseData& d) { EXPECT_TRUE(d.ExecuteStoredFunction(session, u"F", result, params)); }},
        {"FindStoredFunction", 12009, [=](TQRDDatabaseData& d) { EXPECT_EQ(d.FindStoredFunction(u"F"), u"result"); }},
        {"GetStoredFunctionByName", 12476,
         [=](TQRDDatabaseData& d) { EXPECT_EQ(d.GetStoredFunctionByName(u"F", session), function); }},
        {"GetStoredFunctions(vector,true)", 12010,
         [=](TQRDDatabaseData& d) { d.GetStoredFunctions(vectorNames, nullptr, true); }},
        {"GetStoredFunctions(list,false)", 12011, [=](TQRDDatabaseData& d) { d.GetStoredFunctions(names, names, false); }},
        {"ExportStoredFunctionsToSQL", 12138,
         [=](TQRDDatabaseData& d) {
             // An out parameter: the text arrives in sql, which is why the check follows the call
             // instead of wrapping it.
             std::u16string sql;
             d.ExportStoredFunctionsToSQL(sql);
             EXPECT_EQ(sql, u"result");
         }},
    };
}

TEST(QRDDatabaseData, StoredFunctionForwardersWithoutACatalogRaiseTheirCodes) {
    TDatabaseDataDouble data("a.qdb");
    const std::string text =
        "Error - Stored Function Manager is not created. Probably you are using old database format (before "
        "v.5.10). Try to repair the database file. ClassName = TQRDDatabaseData, DatabaseName = 'a.qdb', "
        "DatabaseNameUnicode = '', InMemory = False";
    // Null arguments are enough here, since the missing catalog must be noticed before any
    // argument is used. The message is the same for all the forwarders, so the code is what tells
    // them apart.
    for (const Forwarder& f : Forwarders(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        SCOPED_TRACE(f.Operation);
        EXPECT_EQ(ErrorOf([&] { f.Call(data); }), Error(f.Code, text));
    }
    TQRDExpressions* arguments = nullptr;
    TToken* token = reinterpret_cast<TToken*>(&arguments);
    // Unlike the forwarders in the table, this one answers null without a catalog and raises
    // nothing.
    EXPECT_EQ(data.ParseStoredFunctionParams(nullptr, nullptr, nullptr, *token, arguments), nullptr);
}

TEST(QRDDatabaseData, StoredFunctionForwardersPassTheirArgumentsToTheCatalog) {
    TDatabaseDataDouble data;
    auto owned = std::make_unique<TFakeStoredFunctionCatalog>(&data);
    // Taken before the move: the database data owns the catalog afterwards, and this reference is
    // how the test still reaches it.
    TFakeStoredFunctionCatalog& catalog = *owned;
    data.SetStoredFunctionsManager(std::move(owned));
    TSessionDouble session;
    // Gives distinct addresses to use as function, expression list and token. They are compared
    // and passed along, never dereferenced by the test.
    char marks[4];
    auto* function = reinterpret_cast<TQRDStoredFunction*>(&marks[0]);
    catalog.FunctionResult = function;
    TQRDVariant result;
    TQRDSQLParams params;
    TQRDWideStringList names;
    std::vector<std::u16string> vectorNames;
    for (const Forwarder& f : Forwarders(&session, function, &result, &params, &names, &vectorNames)) {
        SCOPED_TRACE(f.Operation);
        // Cleared for each forwarder, so that the size of 1 below proves one call to the catalog
        // from this forwarder and no second one.
        catalog.Calls.clear();
        f.Call(data);
        ASSERT_EQ(catalog.Calls.size(), 1u);
        EXPECT_EQ(catalog.Calls[0].Operation, f.Operation);
    }
    using Call = TFakeStoredFunctionCatalog::Call;
    catalog.Calls.clear();
    data.ExecuteStoredFunction(&session, u"F", &result, &params);
    data.AlterStoredFunction(&session, u"F", u"S3");
    // Compares the arguments as well as the operation. Texts are joined with a comma and pointers
    // are kept in call order, so swapped arguments would show here.
    EXPECT_EQ(catalog.Calls, (std::vector<Call>{{"ExecuteStoredFunction", u"F", {&session, &result, &params}},
                                                {"AlterStoredFunction", u"F,S3", {&session}}}));
    catalog.Calls.clear();
    auto* returned = reinterpret_cast<TQRDExpressions*>(&marks[1]);
    catalog.ParamsResult = returned;
    TQRDExpressions* out = nullptr;
    TToken* token = reinterpret_cast<TToken*>(&marks[2]);
    // The function handed back is the catalog's FunctionResult, set above, and the expressions
    // come through the reference parameter from ParamsResult.
    EXPECT_EQ(data.ParseStoredFunctionParams(&session, nullptr, function, *token, out), function);
    EXPECT_EQ(out, returned);
}

TEST(QRDDatabaseData, TablesInfoStateAndExistence) {
    TDatabaseDataDouble data;
    EXPECT_TRUE(data.GetTablesInfo(true).empty());
    auto* b = AddTableDataDouble(&data, u"b");
    AddTableDataDouble(&data, u"A");
    AddTableDataDouble(&data, u"c");
    TQRDTableState state;
    state.TableState = 5;
    b->SetTableState(state);
    // With true the list comes sorted by name, A, b, c; with false it keeps the order of adding,
    // so b is first. Look-ups by name ignore case: the state set on b is found under B.
    TQRDTableInfoArray info = data.GetTablesInfo(true);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0].TableName, u"A");
    EXPECT_EQ(info[1].TableName, u"b");
    EXPECT_EQ(info[2].TableName, u"c");
    EXPECT_EQ(data.GetTablesInfo(false)[0].TableName, u"b");
    EXPECT_TRUE(data.TableExists(nullptr, u"B"));
    EXPECT_FALSE(data.TableExists(nullptr, u"d"));
    EXPECT_EQ(data.GetTableState(u"B").TableState, 5u);
    EXPECT_EQ(data.FindTableDataByName(u"C")->TableName(), u"c");
    TQRDWideStringList list;
    data.GetTablesList(nullptr, &list);
    EXPECT_EQ(list.Count(), 3);
}

TEST(QRDDatabaseData, FindTableDataGoesByTheCursorsTableName) {
    TDatabaseDataDouble data;
    AddTableDataDouble(&data, u"b");
    TQRDTableData* c = AddTableDataDouble(&data, u"c");
    core_test::TCursorDouble cursor;
    cursor.SetTableName(u"C");
    EXPECT_EQ(data.FindTableData(&cursor), c);
    // Both look-ups find table c although the cursor says C, and FindOrCreateTableData must return
    // the existing object instead of making a second one.
    EXPECT_EQ(data.FindOrCreateTableData(&cursor), c);
    cursor.SetTableName(u"d");
    EXPECT_EQ(data.FindTableData(&cursor), nullptr);
    // Not found: FindOrCreateTableData asks CreateTableData, which the double answers with nil.
    EXPECT_EQ(data.FindOrCreateTableData(&cursor), nullptr);
}

TEST(QRDDatabaseData, TableStateOfAnEmptyNameTakesNoLock) {
    TDatabaseDataDouble data;
    // Held by this thread until after the join. If GetTableState waited for the lock on an empty
    // name, the reader could not finish and join would not return.
    data.Lock(true);
    std::atomic<bool> done{false};
    TQRDTableState state;
    // A value other than zero beforehand shows that the call really returned an empty state.
    state.TableState = 9;
    std::thread reader([&] {
        state = data.GetTableState(u"");
        done = true;
    });
    reader.join();
    data.Unlock();
    EXPECT_TRUE(done);
    EXPECT_EQ(state.TableState, 0u);
    EXPECT_EQ(state.TableMetaDataState, 0);
}

TEST(QRDDatabaseData, FreeAllTableDataFreesEachWithoutLockingAgain) {
    TDatabaseDataDouble data;
    // The records are read after the table data are gone, so they must live outside them.
    TTableDataDouble::Record seen[3];
    AddTableDataDouble(&data, u"a", &seen[0]);
    AddTableDataDouble(&data, u"b", &seen[1]);
    AddTableDataDouble(&data, u"c", &seen[2]);
    data.FreeAllTableData();
    for (const auto& s : seen) {
        EXPECT_TRUE(s.Destroyed);
        // The flag as it stood at destruction. FreeAllTableData sets it so that the destructors do
        // not lock the database data themselves; a table data deleted on its own, as in a later
        // test, has it false.
        EXPECT_TRUE(s.DoNotLockDatabaseData);
    }
    EXPECT_TRUE(data.TableDataList().empty());
}

// Only lockable tables hold session locks; the plain table data of temporary
// tables are passed over, and the read lock is released afterwards.
TEST(QRDDatabaseData, RemoveAllLocksPassesOverPlainTableData) {
    TDatabaseDataDouble data;
    data.RemoveAllLocks(1);
    AddTableDataDouble(&data, u"a");
    AddTableDataDouble(&data, u"b");
    data.RemoveAllLocks(1);
    // Shows that the lock can still be taken and given back after RemoveAllLocks, with an empty
    // list and with a filled one.
    data.Lock(true);
    data.Unlock();
    EXPECT_EQ(data.TableDataList().size(), 2u);
}

TEST(QRDDatabaseData, DestroyingATableDataRemovesItFromTheList) {
    TDatabaseDataDouble data;
    TTableDataDouble::Record seen;
    auto* t = AddTableDataDouble(&data, u"a", &seen);
    AddTableDataDouble(&data, u"b");
    ASSERT_EQ(data.TableDataList().size(), 2u);
    // Deleted directly, not through the database data. The destructor has to take the entry off
    // the list, or the list would keep a pointer to freed memory.
    delete t;
    EXPECT_FALSE(seen.DoNotLockDatabaseData);
    ASSERT_EQ(data.TableDataList().size(), 1u);
    EXPECT_EQ(data.TableDataList()[0]->TableName(), u"b");
}

}  // namespace
}  // namespace qrd

namespace qrd {
namespace {

TEST(QRDTableData, ANewTableDataIsUnnamedUnlistedAndStampedNow) {
    core_test::TDatabaseDataDouble data;
    // Read before the table data is made, so its modification stamp can be equal or later but not
    // earlier.
    const double before = platform::Now();
    core_test::TTableDataDouble tableData(&data, u"");
    EXPECT_TRUE(data.TableDataList().empty()) << "the creating database data lists it";
    EXPECT_EQ(tableData.TableName(), u"");
    EXPECT_EQ(tableData.TableState().TableState, 0u);
    EXPECT_GE(tableData.TableState().LastModificationDate, before);
    EXPECT_FALSE(tableData.DoNotLockDatabaseData());
    EXPECT_EQ(tableData.ClassName(), "TQRDTableData");
    tableData.SetTableName(u"Orders");
    // The CRC follows SetTableName and does not depend on case: Orders and ORDERS give the same
    // value.
    EXPECT_EQ(tableData.TableNameCRC(), GetNameCRC(u"ORDERS", true));
}

}  // namespace
}  // namespace qrd

namespace qrd {
namespace {

TEST(QRDDatabaseData, ClearCacheEmptiesThePageManagersCache) {
    // Declared before the database data, which is given a plain pointer to it, so the manager is
    // destroyed last.
    TQRDMemoryPageManager manager;
    for (int i = 0; i < 2; ++i) {
        TQRDPage page(&manager, nullptr);
        manager.InternalAddPage(&page);
    }
    // Each page is fetched and handed back at once, which leaves it in the shared cache. The
    // assertion after this makes sure there is something to clear; otherwise the final zero would
    // prove nothing.
    for (int32_t pageNo : {0, 1}) manager.PutPage(manager.GetPage(1, pageNo, dbstData, 0, true, false, false));
    ASSERT_GT(manager.Cache()->SharedPages().Count(), 0);
    core_test::TDatabaseDataDouble data;
    data.SetPageManager(&manager);
    data.ClearCache();
    EXPECT_EQ(manager.Cache()->SharedPages().Count(), 0);
    for (int32_t pageNo : {0, 1}) manager.DirectRemovePage(pageNo);
    manager.Close();
}

}  // namespace
}  // namespace qrd
