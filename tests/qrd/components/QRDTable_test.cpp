/*
 * Runs the table component against a real database file through opening, key searches, ranges,
 * master-detail links, autoincrement values, definitions and sharing with a second session. Tables
 * find their database by the component name "db", so that component has to exist before a table
 * opens and has to outlive it. Expected results are traced from three customers, Ann, Bob and Cid
 * with ids 1 to 3, and three orders. Where a test needs other tables, it creates them through a
 * core session first and then opens components on them.
 */
#include "qrd/components/QRDTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/os/Thread.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

using components_test::ComponentsFixture;
using components_test::Customers;
using components_test::Orders;
using platform::Variant;

// The message of the error Action raises; "" when it raises none.
std::string MessageOf(const std::function<void()>& Action) {
    // Only exceptions derived from std::exception become a message; anything else passes through
    // to the test framework and fails the test there.
    try {
        Action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A database component "db" on a private copy of the fixture (closed at first) and
// table components on it.
class TableComponent : public ComponentsFixture {
protected:
    void SetUp() override {
        // Tests append, edit and create tables, so each works on its own file. The database is not
        // opened here: the Open of a table that names "db" does that.
        path = CopyOfFixture();
        database = std::make_unique<TQRDDatabase>(nullptr);
        database->SetDatabaseName("db");
        database->SetDatabaseFileNameAnsi(path);
    }
    // Tables held as locals of a test body are gone by the time this runs. A derived fixture that
    // keeps tables as members has to release them before calling it.
    void TearDown() override { database.reset(); }

    // A closed table component of "db".
    std::unique_ptr<TQRDTable> NewTable(const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("db");
        table->SetTableName(Name);
        return table;
    }
    // With an empty IndexName no index is active: records come in physical order, and key searches
    // and ranges raise.
    std::unique_ptr<TQRDTable> Opened(const std::u16string& Name, const std::u16string& IndexName = u"") {
        auto table = NewTable(Name);
        table->SetIndexName(IndexName);
        table->Open();
        return table;
    }

    std::string path;
    std::unique_ptr<TQRDDatabase> database;
    // Tells the tests which record is current. It needs a field named id, which the table "big"
    // further down does not have.
    static int32_t Id(TQRDTable& Table) { return Table.FieldByName(u"id")->AsInteger(); }
};

TEST_F(TableComponent, ATableWithoutNameOpensOnlyWhenTemporary) {
    auto table = NewTable(u"");
    EXPECT_EQ(MessageOf([&] { table->Open(); }), "Missing TableName property");
    EXPECT_FALSE(table->Active());
    auto temporary = NewTable(u"");
    temporary->SetTemporary(true);
    temporary->SetInMemory(true);
    // The temporary table takes its columns from these definitions, so they are added before Open.
    temporary->FieldDefs().Add(u"n", platform::ftInteger);
    EXPECT_EQ(MessageOf([&] { temporary->Open(); }), "");
    EXPECT_TRUE(temporary->Active());
}

TEST_F(TableComponent, TemporaryNamesTheDatabaseAfterTheCallingThread) {
    auto table = NewTable(u"t");
    uint32_t thread = 0;
    // The table is made on the test's thread but turned temporary on another, which shows whose id
    // goes into the name: for thread 1234 it is "TEMP_1234", replacing the "db" set by NewTable.
    // The join comes before the checks, so reading thread needs no lock.
    std::thread([&] {
        thread = platform::CurrentThreadId();
        table->SetTemporary(true);
    }).join();
    EXPECT_TRUE(table->Temporary());
    EXPECT_EQ(table->DatabaseName(), "TEMP_" + std::to_string(thread));
}

TEST_F(TableComponent, TablesIsASystemTableOnlyWhileNoUserTableHasTheName) {
    auto table = NewTable(u"tables");
    EXPECT_TRUE(table->IsSystemTable());
    // Asking the question on a closed table leaves no database attached to it.
    EXPECT_EQ(table->Database(), nullptr);
    components_test::WithCoreSession(path, false, [](TQRDLocalSession& Session) {
        core_test::TTableDefs defs;
        defs.Field(u"id", aftInteger);
        local_test::CreateTable(Session, u"tables", defs);
    });
    // The same component is asked again and now answers differently, so the answer has to come
    // from the tables present in the file at the time of the call.
    EXPECT_FALSE(table->IsSystemTable());
    EXPECT_FALSE(NewTable(u"customers")->IsSystemTable());
}

TEST_F(TableComponent, KeySearchesWithoutAnActiveIndexRaiseBeforeReading) {
    auto table = Opened(u"customers");
    // Leaves the first record, so that a failing search that went back to the start would show in
    // the last check.
    table->Next();
    const int32_t before = Id(*table);
    const Variant key[] = {Variant::FromInt32(1)};
    const std::string expected = "No index currently active";
    EXPECT_EQ(MessageOf([&] { table->FindKey(key); }), expected);
    EXPECT_EQ(MessageOf([&] { table->FindNearest(key); }), expected);
    EXPECT_EQ(MessageOf([&] { table->SetRange(key, key); }), expected);
    // The Goto calls work on a key entered under SetKey, unlike FindKey, which takes its values
    // directly. Even when they raise they have to end key editing: the state checked at the end is
    // dsBrowse.
    table->SetKey();
    EXPECT_EQ(MessageOf([&] { table->GotoKey(); }), expected);
    table->SetKey();
    EXPECT_EQ(MessageOf([&] { table->GotoNearest(); }), expected);
    table->SetRangeStart();
    EXPECT_EQ(MessageOf([&] { table->ApplyRange(); }), expected);
    EXPECT_EQ(table->State(), platform::dsBrowse);
    EXPECT_EQ(Id(*table), before);
}

TEST_F(TableComponent, KeyOperationsOfAClosedTableRaiseTheirOwnCodes) {
    auto table = NewTable(u"customers");
    // All these calls fail with the same text on a table that was never opened; the native code
    // alone tells which operation raised.
    const struct {
        const char* Operation;
        std::function<void()> Run;
        int32_t Code;
    } cases[] = {
        {"KeyExclusive", [&] { table->KeyExclusive(); }, 10282},
        {"SetKeyExclusive", [&] { table->SetKeyExclusive(true); }, 10283},
        {"KeyFieldCount", [&] { table->KeyFieldCount(); }, 10284},
        {"SetKeyFieldCount", [&] { table->SetKeyFieldCount(1); }, 10285},
        {"SetKey", [&] { table->SetKey(); }, 10286},
        {"GotoKey", [&] { table->GotoKey(); }, 10290},
        {"GotoNearest", [&] { table->GotoNearest(); }, 10291},
        {"SetCursorRange", [&] { table->SetCursorRange(); }, 10296},
        {"FindIndex", [&] { table->FindIndex(nullptr, nullptr, nullptr); }, 11382},
    };
    for (const auto& c : cases) {
        // Compares code and full message together, so for KeyExclusive both the number 10282 and
        // the text built with it have to match. The spelling of the text is part of the
        // comparison.
        EXPECT_EQ(core_test::ErrorOf(c.Run), (core_test::RaisedError{c.Code, core_test::WithCode("Nil pointer occured", c.Code)}))
            << c.Operation;
    }
}

TEST_F(TableComponent, ProgressReachesTheHandlerWhenOneIsAssigned) {
    auto table = NewTable(u"customers");
    bool abort = false;
    DoTableProgress(*table, tbopCopy, abort, 50);  // no handler: nothing happens
    EXPECT_FALSE(abort);
    // The starting values differ from those passed below, so a handler that was not called, or got
    // its arguments mixed up, fails the checks.
    platform::TComponent* sender = nullptr;
    double progress = 0;
    TQRDTableOperation operation = tbopImport;
    table->OnProgress = [&](platform::TComponent* Sender, double Progress, TQRDTableOperation Operation, bool& Abort) {
        sender = Sender;
        progress = Progress;
        operation = Operation;
        // Abort is a reference to the caller's variable, which is how a handler asks the running
        // operation to stop.
        Abort = true;
    };
    DoTableProgress(*table, tbopBatchCopy, abort, 75.5);
    EXPECT_EQ(sender, table.get());
    EXPECT_EQ(progress, 75.5);
    EXPECT_EQ(operation, tbopBatchCopy);
    EXPECT_TRUE(abort);
}

TEST_F(TableComponent, FindKeyOfAMissingValueLeavesThePosition) {
    auto table = Opened(u"customers", u"PK_CUSTOMERS");
    // The order 2, 3, 1 makes the search go forwards and backwards from the current record. It
    // ends on id 1, the position the failed search below has to keep.
    for (int32_t id : {2, 3, 1}) {
        const Variant key[] = {Variant::FromInt32(id)};
        EXPECT_TRUE(table->FindKey(key));
        EXPECT_EQ(Id(*table), id);
    }
    const Variant missing[] = {Variant::FromInt32(7)};
    EXPECT_FALSE(table->FindKey(missing));
    EXPECT_EQ(Id(*table), 1);
    table->SetKey();
    // Between SetKey and GotoKey an assignment to a field fills the search key and leaves the
    // record alone, so this looks for id 3 and does not renumber customer 1.
    table->FieldByName(u"id")->SetAsInteger(3);
    EXPECT_TRUE(table->GotoKey());
    EXPECT_EQ(Id(*table), 3);
}

TEST_F(TableComponent, FindNearestTakesTheNextKeyWhenExclusiveAndTheLastPastTheEnd) {
    auto table = Opened(u"customers", u"IX_NAME");
    // The keys in order are Ann, Bob, Cid. "Bob" finds Bob, or Cid when exclusive; "B" sorts
    // before Bob and so finds Bob; "A" equals no key, so exclusive changes nothing and gives Ann.
    // "Zed", and "Cid" when exclusive, have no key after them and fall back to the last record,
    // Cid.
    const struct {
        const char16_t* Name;
        bool Exclusive;
        const char* Expected;
    } cases[] = {{u"Bob", false, "Bob"}, {u"Bob", true, "Cid"}, {u"B", false, "Bob"}, {u"A", true, "Ann"},
                 {u"Zed", false, "Cid"}, {u"Cid", true, "Cid"}};
    for (const auto& c : cases) {
        table->SetKey();
        table->FieldByName(u"name")->SetAsString(c.Name);
        // The exclusive flag belongs to the key being edited, so it is set after SetKey and before
        // GotoNearest.
        table->SetKeyExclusive(c.Exclusive);
        EXPECT_EQ(table->KeyExclusive(), c.Exclusive);
        table->GotoNearest();
        EXPECT_EQ(platform::WideToUtf8(table->FieldByName(u"name")->AsString()), c.Expected)
            << platform::WideToUtf8(c.Name) << " " << c.Exclusive;
    }
}

TEST_F(TableComponent, KeyPropertiesNeedKeyEditing) {
    auto table = Opened(u"customers", u"PK_CUSTOMERS");
    const std::string expected = "Dataset not in edit or insert mode";
    EXPECT_EQ(MessageOf([&] { table->KeyExclusive(); }), expected);
    EXPECT_EQ(MessageOf([&] { table->SetKeyFieldCount(1); }), expected);
    table->EditKey();
    table->SetKeyFieldCount(1);
    EXPECT_EQ(table->KeyFieldCount(), 1);
    // Post also ends key editing, with the table back in browse state.
    table->Post();
    EXPECT_EQ(table->State(), platform::dsBrowse);
}

TEST_F(TableComponent, TheSameRangeAppliedTwiceIsNotReadAgain) {
    auto table = Opened(u"customers", u"PK_CUSTOMERS");
    int scrolls = 0;
    // Counts repositionings: a range that is read again would go to its first record and raise the
    // count.
    table->AfterScroll = [&](platform::TDataSet&) { ++scrolls; };
    const Variant start[] = {Variant::FromInt32(2)};
    const Variant end[] = {Variant::FromInt32(3)};
    // Ids 2 to 3 out of 1 to 3 leave two records, and moving to the first of them is the one
    // scroll expected.
    table->SetRange(start, end);
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(table->RecordCount(), 2);
    EXPECT_EQ(Id(*table), 2);
    table->Next();
    // False means the cursor already has this range. ApplyRange then leaves the position alone, so
    // the table stays on id 3 where Next put it.
    EXPECT_FALSE(table->SetCursorRange());
    table->ApplyRange();
    EXPECT_EQ(scrolls, 2);  // the Next only: no First
    EXPECT_EQ(Id(*table), 3);
    table->CancelRange();
    EXPECT_EQ(table->RecordCount(), 3);
}

// customers as the master of orders on cust.
class MasterDetail : public TableComponent {
protected:
    // The link pairs fields by position: cust of the detail's index against id of the master. It
    // is complete before the detail opens, so the first records shown are already those of the
    // master's current customer.
    void SetUp() override {
        TableComponent::SetUp();
        master = Opened(u"customers", u"PK_CUSTOMERS");
        source = std::make_unique<platform::TDataSource>(nullptr);
        source->SetDataSet(master.get());
        detail = NewTable(u"orders");
        detail->SetIndexFieldNames(u"cust");
        detail->SetMasterSource(source.get());
        detail->SetMasterFields(u"id");
        detail->Open();
    }
    // Released in reverse order of use: the detail refers to the source, the source to the master,
    // and both tables to the database that the base fixture destroys.
    void TearDown() override {
        detail.reset();
        source.reset();
        master.reset();
        TableComponent::TearDown();
    }
    // Walks the whole detail and leaves it at its end, so a caller that needs a detail position
    // has to set it afterwards.
    std::vector<int32_t> DetailIds() {
        std::vector<int32_t> ids;
        for (detail->First(); !detail->Eof(); detail->Next()) ids.push_back(Id(*detail));
        std::sort(ids.begin(), ids.end());  // records of one key come in no fixed order
        return ids;
    }
    // The expected ids come from the fixture's rows and not from a table. They stay in row order,
    // so comparing them with the sorted DetailIds relies on the rows being listed by ascending id.
    static std::vector<int32_t> OrdersOf(int32_t Customer) {
        std::vector<int32_t> ids;
        for (const auto& row : Orders())
            if (row.Cust == Customer) ids.push_back(row.Id);
        return ids;
    }

    std::unique_ptr<TQRDTable> master;
    std::unique_ptr<platform::TDataSource> source;
    std::unique_ptr<TQRDTable> detail;
};

TEST_F(MasterDetail, TheDetailFollowsEveryMasterScroll) {
    // The orders belong to customers 1, 1 and 2, so customer 3 also covers a master record without
    // details.
    for (master->First(); !master->Eof(); master->Next())
        EXPECT_EQ(DetailIds(), OrdersOf(Id(*master))) << Id(*master);
    // The loop ended on the last customer, id 3, so one step back is customer 2.
    master->Prior();
    EXPECT_EQ(DetailIds(), OrdersOf(2));
    const Variant key[] = {Variant::FromInt32(1)};
    master->FindKey(key);
    EXPECT_EQ(DetailIds(), OrdersOf(1));
}

TEST_F(MasterDetail, ANullMasterKeyShowsOnlyDetailsWithANullKey) {
    master->Append();  // the new master record's id is NULL until posted
    EXPECT_TRUE(master->FieldByName(u"id")->IsNull());
    // Every order has a customer, so a NULL key matches none. If the range were dropped instead,
    // all three orders would show.
    EXPECT_EQ(DetailIds(), std::vector<int32_t>{});
    master->Cancel();
    EXPECT_EQ(DetailIds(), OrdersOf(Id(*master)));
}

TEST_F(MasterDetail, ANewDetailRecordHasTheMasterKeyBeforeOnNewRecord) {
    const Variant key[] = {Variant::FromInt32(2)};
    ASSERT_TRUE(master->FindKey(key));
    Variant seen;
    // The value is read inside the handler, because a check after Append could not tell whether
    // the key was set before or after the event.
    detail->OnNewRecord = [&](platform::TDataSet& DataSet) { seen = DataSet.FieldByName(u"cust")->AsVariant(); };
    detail->Append();
    EXPECT_EQ(seen.ToInt64(), 2);
    detail->Cancel();
}

TEST_F(TableComponent, ADetailOnAnInt64MasterFieldMatchesValuesBeyondDoublePrecision) {
    // This is 9007199254740993, the first positive integer a double cannot hold; converted, it
    // rounds to 9007199254740992, which is big - 1. A link that passed its key through a double
    // would confuse the two.
    constexpr int64_t big = (int64_t{1} << 53) + 1;
    components_test::WithCoreSession(path, false, [&](TQRDLocalSession& Session) {
        core_test::TTableDefs masterDefs;
        masterDefs.Field(u"k", aftLargeint);
        masterDefs.Index(u"PK_BIG", {u"k"}, true, true);
        local_test::CreateTable(Session, u"big", masterDefs);
        core_test::TTableDefs detailDefs;
        detailDefs.Field(u"id", aftInteger);
        detailDefs.Field(u"k", aftLargeint);
        detailDefs.Index(u"IX_K", {u"k"});
        local_test::CreateTable(Session, u"bigdetail", detailDefs);
        local_test::Cursor m(Session, u"big");
        m.Open();
        for (int64_t k : {big, big - 1}) {
            m.NewRecord();
            m.SetInt(0, k);
            m->InternalPost(true);
        }
        m->CloseTable();
        local_test::Cursor d(Session, u"bigdetail");
        d.Open();
        // Ids 1 to 4 get these keys in turn, so only ids 2 and 4 belong to big. A comparison in
        // double would bring in id 1.
        const int64_t keys[] = {big - 1, big, big + 1, big};
        for (int32_t i = 0; i < 4; ++i) {
            d.NewRecord();
            d.SetInt(0, i + 1);
            d.SetInt(1, keys[i]);
            d->InternalPost(true);
        }
        d->CloseTable();
    });
    auto bigMaster = Opened(u"big", u"PK_BIG");
    // Declared before the detail that points to it, so it is destroyed after the detail.
    platform::TDataSource bigSource(nullptr);
    bigSource.SetDataSet(bigMaster.get());
    auto bigDetail = NewTable(u"bigdetail");
    bigDetail->SetIndexName(u"IX_K");
    bigDetail->SetMasterSource(&bigSource);
    bigDetail->SetMasterFields(u"k");
    bigDetail->Open();
    const Variant key[] = {Variant::FromInt64(big)};
    ASSERT_TRUE(bigMaster->FindKey(key));
    std::vector<int32_t> ids;
    for (bigDetail->First(); !bigDetail->Eof(); bigDetail->Next()) ids.push_back(Id(*bigDetail));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 4}));
    bigDetail->Close();
}

TEST_F(TableComponent, MasterSourceRefusesACircle) {
    auto a = Opened(u"customers");
    platform::TDataSource fromA(nullptr);
    fromA.SetDataSet(a.get());
    auto b = NewTable(u"orders");
    // b now follows a through fromA. Making a follow b as well would leave each table waiting on
    // the other's position.
    b->SetMasterSource(&fromA);
    platform::TDataSource fromB(nullptr);
    fromB.SetDataSet(b.get());
    EXPECT_EQ(MessageOf([&] { a->SetMasterSource(&fromB); }), "Circular datalinks are not allowed");
    // The refused setter has to leave the link as it was, which here is none.
    EXPECT_EQ(a->MasterSource(), nullptr);
    b->SetMasterSource(nullptr);
}

TEST_F(TableComponent, AutoincrementValuesOfAClosedAndAnOpenTable) {
    auto table = NewTable(u"customers");
    // A table that was never opened answers -1 and does not raise.
    EXPECT_EQ(table->LastAutoincValue(0), -1);
    table->Open();
    // The value comes first, then the field number. With 100 as the last value given out, the next
    // record gets 101.
    table->SetLastAutoincValue(100, 0);
    table->Append();
    table->FieldByName(u"name")->SetAsString(u"Dee");
    table->Post();
    EXPECT_EQ(Id(*table), 101);
    // The field can also be given by name; field 0 and "id" are the same column here.
    EXPECT_EQ(table->LastAutoincValue(u"id"), 101);
}

TEST_F(TableComponent, AnAutoincrementValueSurvivesClosingTheDatabase) {
    {
        // The inner block destroys the table before its database component is replaced below.
        auto table = Opened(u"customers");
        table->Append();
        table->FieldByName(u"name")->SetAsString(u"Dee");
        table->Post();
        EXPECT_EQ(Id(*table), 4);
        database->Close();  // closes the open table too
    }
    // A copy of the file has no shared state in this process: it holds what was written.
    const std::string copy = path + ".copy";
    std::filesystem::copy_file(path, copy);
    // The assignment destroys the old component before the new one is named, so two components do
    // not carry the name "db" at once.
    database = std::make_unique<TQRDDatabase>(nullptr);
    database->SetDatabaseName("db");
    database->SetDatabaseFileNameAnsi(copy);
    auto table = Opened(u"customers");
    EXPECT_EQ(table->RecordCount(), 4);
    table->Append();
    table->FieldByName(u"name")->SetAsString(u"Eve");
    table->Post();
    // Dee took id 4 before the file was copied, so numbering goes on with 5.
    EXPECT_EQ(Id(*table), 5);
}

TEST_F(TableComponent, AClosedTableAnswersFromItsDatabaseAndLeavesNoneHeld) {
    auto table = NewTable(u"orders");
    EXPECT_TRUE(table->Exists());
    // A closed table attaches to its database only while it answers; the checks for nullptr after
    // each question make sure it lets go again.
    EXPECT_EQ(table->Database(), nullptr);
    table->GetTableState();
    EXPECT_EQ(table->Database(), nullptr);
    std::vector<std::u16string> names;
    table->GetTableNames(names);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"customers", u"orders"}));
    EXPECT_EQ(table->Database(), nullptr);
    EXPECT_FALSE(NewTable(u"nosuch")->Exists());
    // An empty name is answered with false here, while opening such a table raises.
    EXPECT_FALSE(NewTable(u"")->Exists());
    table->Open();
    EXPECT_TRUE(table->Exists());
    EXPECT_NE(table->Database(), nullptr);
}

TEST_F(TableComponent, IndexFieldNamesChooseTheIndexCoveringThem) {
    auto table = NewTable(u"orders");
    std::vector<std::u16string> names;
    table->GetIndexNames(names);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"PK_ORDERS", u"IX_CUST"}));
    table->SetIndexFieldNames(u"cust");
    // Choosing an index by its fields leaves IndexName empty, even though IX_CUST is the one that
    // serves the order.
    EXPECT_EQ(table->IndexName(), u"");
    EXPECT_EQ(table->IndexFieldNames(), u"cust");
    table->Open();
    EXPECT_EQ(table->IndexFieldCount(), 1);
    EXPECT_EQ(table->IndexField(0)->FieldName(), u"cust");
    // The index has one field, so 0 is the only valid position.
    EXPECT_EQ(MessageOf([&] { table->IndexField(1); }), "Field index out of range");
    std::vector<int32_t> custs;
    for (table->First(); !table->Eof(); table->Next()) custs.push_back(table->FieldByName(u"cust")->AsInteger());
    EXPECT_EQ(custs, (std::vector<int32_t>{1, 1, 2}));
    // Switching the index on an open table takes effect at once, without a reopen: IndexField now
    // describes the primary key.
    table->SetIndexName(u"PK_ORDERS");
    EXPECT_EQ(table->IndexField(0)->FieldName(), u"id");
}

TEST_F(TableComponent, AReopenedTableKeepsItsDefinitionsAndRecords) {
    auto table = Opened(u"customers", u"IX_NAME");
    EXPECT_EQ(table->FieldDefs().Count(), 4);
    table->Close();
    table->Open();  // now with the field and index definitions of the first open
    EXPECT_EQ(table->FieldDefs().Count(), 4);
    EXPECT_EQ(table->RecordCount(), 3);
    EXPECT_EQ(table->RestructureIndexDefs().Count(), table->IndexDefs().Count());
    std::vector<std::u16string> names;
    for (table->First(); !table->Eof(); table->Next()) names.push_back(table->FieldByName(u"name")->AsString());
    // Name order shows that the chosen index is active again after the reopen, and not just that
    // the records are there.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Ann", u"Bob", u"Cid"}));
}

TEST_F(TableComponent, AnOpenedTableDescribesItsColumnsKeysAndIndexes) {
    auto table = Opened(u"orders");
    const TQRDAdvFieldDefs& adv = *table->AdvFieldDefs();
    // An ASSERT, because the loop below reads definitions 0 to 2 and must not run when there are
    // fewer.
    ASSERT_EQ(adv.Count(), 3);
    const struct {
        std::u16string Name;
        TQRDAdvancedFieldType Type;
    } columns[] = {{u"id", aftInteger}, {u"cust", aftInteger}, {u"amount", aftDouble}};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(adv.GetFieldDef(i)->Name, columns[i].Name);
        EXPECT_EQ(adv.GetFieldDef(i)->DataType, columns[i].Type);
    }
    ASSERT_EQ(table->ForeignKeyDefs()->Count(), 1);
    EXPECT_EQ(table->ForeignKeyDefs()->GetForeignKeyDef(0)->Columns, u"cust");
    EXPECT_EQ(table->ForeignKeyDefs()->GetForeignKeyDef(0)->ReferencedTableName, u"customers");
    ASSERT_EQ(table->FieldDefs().Count(), 3);
    EXPECT_TRUE(table->FieldDefs().Items(0)->Required());
    EXPECT_FALSE(table->FieldDefs().Items(1)->Required());
}

// A second database component on the same file is a second session. An edit starts
// from the record as stored, not from the values the table read before the other
// session changed it: the post then keeps the other session's change and finds the
// index keys it has to replace.
TEST_F(TableComponent, AnEditStartsFromTheRecordAnotherSessionChanged) {
    auto mine = Opened(u"customers", u"IX_NAME");
    // The second component needs its own name, since tables pick their database by name. It is
    // declared before its table and so outlives it.
    TQRDDatabase other(nullptr);
    other.SetDatabaseName("db2");
    other.SetDatabaseFileNameAnsi(path);
    TQRDTable theirs(nullptr);
    theirs.SetDatabaseName("db2");
    theirs.SetTableName(u"customers");
    theirs.Open();

    mine->First();
    mine->Next();
    ASSERT_EQ(mine->FieldByName(u"name")->AsString(), u"Bob");
    // This table has no index, but Bob is second in physical order too, so both sessions stand on
    // the same record.
    theirs.First();
    theirs.Next();
    ASSERT_EQ(theirs.FieldByName(u"name")->AsString(), u"Bob");
    theirs.Edit();
    theirs.FieldByName(u"name")->SetAsString(u"Bobby");
    theirs.Post();

    mine->Edit();
    EXPECT_EQ(mine->FieldByName(u"name")->AsString(), u"Bobby");
    // Only born is changed. Had the edit begun from the values read earlier, this post would write
    // "Bob" back over "Bobby".
    mine->FieldByName(u"born")->SetAsString(u"1999-12-31");
    mine->Post();
    theirs.Close();

    // A fresh table checks what was stored, and not what either session still holds in memory.
    auto check = Opened(u"customers", u"IX_NAME");
    std::vector<std::u16string> names;
    for (check->First(); !check->Eof(); check->Next()) names.push_back(check->FieldByName(u"name")->AsString());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Ann", u"Bobby", u"Cid"}));
    const Variant bobby[] = {Variant::FromWideString(u"Bobby")};
    ASSERT_TRUE(check->FindKey(bobby));
    EXPECT_EQ(Id(*check), 2);
    EXPECT_EQ(check->FieldByName(u"born")->AsString(), mine->FieldByName(u"born")->AsString());
    const Variant bob[] = {Variant::FromWideString(u"Bob")};
    // An entry for the old name left in IX_NAME would be found here.
    EXPECT_FALSE(check->FindKey(bob));
}

// Refresh after a rollback took the current record away goes to a record still there:
// in physical order the next one, in an index's order the first.
TEST_F(TableComponent, ARefreshAfterARollbackRemovedTheCurrentRecordGoesToARecordStillThere) {
    for (const std::u16string index : {u"", u"PK_CUSTOMERS", u"IX_NAME"}) {
        // Copying each char16_t into a char is enough because the index names are plain ASCII.
        SCOPED_TRACE(std::string(index.begin(), index.end()));
        auto table = Opened(u"customers", index);
        database->StartTransaction();
        table->Append();
        table->FieldByName(u"name")->SetAsString(u"Bea");
        table->Post();
        // The record that is about to vanish has to be the current one, or Refresh would have
        // nothing to recover from.
        ASSERT_EQ(table->FieldByName(u"name")->AsString(), u"Bea");
        database->Rollback();
        table->Refresh();
        EXPECT_EQ(table->RecordCount(), 3);
        // Without an index the expected record is Cid, the last one left; both indexes begin with
        // Ann, who has id 1 and the first name.
        EXPECT_EQ(table->FieldByName(u"name")->AsString(), index.empty() ? u"Cid" : u"Ann");
        std::vector<std::u16string> names;
        for (table->First(); !table->Eof(); table->Next()) names.push_back(table->FieldByName(u"name")->AsString());
        EXPECT_EQ(names.size(), 3u);
        table->Close();
    }
}

}  // namespace
}  // namespace qrd
