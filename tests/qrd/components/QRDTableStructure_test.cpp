/*
 * Changes stored tables through the table component: creating, emptying, renaming and deleting
 * them, and adding or dropping fields, keys and indexes. The first fixture works on a disk copy
 * with customers and orders; the second uses two in-memory databases and also saves and loads
 * tables through files and streams. A typical test makes the change with one component and checks
 * it through fresh ones, and refused calls must leave the tables and the component as they were.
 * Both fixtures run the same list of key index cases, so disk and memory tables have to give the
 * same errors.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/components/ComponentsTestSupport.h"

namespace qrd {
namespace {

using components_test::ComponentsFixture;
using components_test::ErrorOf;
using Error = std::pair<int32_t, std::string>;
using platform::Variant;

// Builds the form in which a message carries its code, so that Native("x", 5) gives "x - Native
// error: 5".
std::string Native(const std::string& Text, int32_t Code) { return Text + " - Native error: " + std::to_string(Code); }

// A database component "db" on a private copy of the fixture, and table components on it.
class TableStructure : public ComponentsFixture {
protected:
    void SetUp() override {
        database = components_test::DiskDatabase("db", CopyOfFixture());
    }
    // Tables made in a test are its local variables and are gone by now, so no table outlives the
    // database component.
    void TearDown() override { database.reset(); }

    std::unique_ptr<TQRDTable> NewTable(const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("db");
        table->SetTableName(Name);
        return table;
    }
    // The ids of the table's records in physical order; empty when it cannot be opened.
    std::vector<int32_t> Ids(const std::u16string& Name) {
        // There is no call to First, because a newly opened table already stands on its first
        // record.
        std::vector<int32_t> ids;
        auto table = NewTable(Name);
        table->Open();
        for (; !table->Eof(); table->Next()) ids.push_back(table->FieldByName(u"id")->AsInteger());
        return ids;
    }
    // Works on a closed table; the component lives only for this one call.
    std::vector<std::u16string> IndexNames(const std::u16string& Name) {
        std::vector<std::u16string> names;
        NewTable(Name)->GetIndexNames(names);
        return names;
    }
    // This opens and closes the shared database component itself, so the tests call it only while
    // none of their tables is open.
    bool TableExists(const std::u16string& Name) {
        database->Open();
        const bool exists = database->TableExists(Name);
        database->Close();
        return exists;
    }
    // Inserts an order; the error it raises, {-1, ""} for none.
    Error InsertOrder(int32_t Id, int32_t Cust) {
        // Each call uses its own component, so a refused row that is still pending goes away with
        // it and cannot disturb the next insert. An accepted row stays in the table.
        auto orders = NewTable(u"orders");
        orders->Open();
        return ErrorOf([&] {
            orders->Append();
            orders->FieldByName(u"id")->SetAsInteger(Id);
            orders->FieldByName(u"cust")->SetAsInteger(Cust);
            orders->Post();
        });
    }

    std::unique_ptr<TQRDDatabase> database;
};

// Holds for customers and orders alike, as both start with the ids 1 to 3.
const std::vector<int32_t> AllIds{1, 2, 3};

TEST_F(TableStructure, DeleteEmptyAndRenameChangeTheStoredTable) {
    auto orders = NewTable(u"orders");
    // Emptying the referencing table must not touch the customers it refers to.
    orders->EmptyTable();
    EXPECT_TRUE(Ids(u"orders").empty());
    EXPECT_EQ(Ids(u"customers"), AllIds);

    // The component takes over the new name, which is why the DeleteTable further down removes
    // sales.
    orders->RenameTable(u"sales");
    EXPECT_EQ(orders->TableName(), u"sales");
    EXPECT_TRUE(TableExists(u"sales"));
    EXPECT_FALSE(TableExists(u"orders"));

    orders->DeleteTable(true);
    EXPECT_FALSE(TableExists(u"sales"));
    EXPECT_EQ(orders->Database(), nullptr);  // held only for the call
}

TEST_F(TableStructure, DeletingAReferencedTableNeedsTheCascade) {
    auto customers = NewTable(u"customers");
    // Without the cascade, the key in orders protects customers, and the refusal leaves its rows
    // in place.
    EXPECT_EQ(ErrorOf([&] { customers->DeleteTable(false); }),
              Error(11481, Native("Cannot delete table 'customers' - foreign key constraint(s) violated", 11481)));
    EXPECT_EQ(Ids(u"customers"), AllIds);

    customers->DeleteTable(true);
    EXPECT_FALSE(TableExists(u"customers"));
    // The cascade removes the key from orders but none of its rows.
    EXPECT_EQ(Ids(u"orders"), AllIds);
    EXPECT_EQ(InsertOrder(4, 99).first, -1);  // the key went with the cascade
}

TEST_F(TableStructure, RenameFieldKeepsTheValues) {
    NewTable(u"customers")->RenameField(u"born", u"birthday");
    auto customers = NewTable(u"customers");
    customers->Open();
    // FindField returns null for a name it does not know, so it can prove that the old name is
    // gone.
    EXPECT_EQ(customers->FindField(u"born"), nullptr);
    ASSERT_NE(customers->FindField(u"birthday"), nullptr);
    // The new name alone could belong to an empty column; a value in the first row shows that the
    // data came along.
    EXPECT_FALSE(customers->FieldByName(u"birthday")->IsNull());
}

TEST_F(TableStructure, DeleteConstraintDropsTheForeignKey) {
    // The same order is tried before and after. Its refusal here shows that the key was in force,
    // so its acceptance later is due to the dropped constraint.
    EXPECT_NE(InsertOrder(4, 99).first, -1);
    NewTable(u"orders")->DeleteConstraint(u"FK_ORDERS_CUST", false);
    EXPECT_EQ(InsertOrder(4, 99).first, -1);
}

// Each refused operation leaves the tables as they were.
TEST_F(TableStructure, RefusedOperationsChangeNothing) {
    struct Case {
        const char* What;
        // ReadOnly applies to the database and Open to the table; both are set up before the
        // operation runs.
        bool ReadOnly;
        bool Open;
        std::u16string Name;
        std::function<void(TQRDTable&)> Operation;
        // With an empty message only the code is compared.
        Error Expected;
    };
    // These refusals have code 0, and their messages carry no native error number.
    const Error readOnly{0, "Error - database is in read only mode"};
    const Error open{0, "Cannot perform this operation on an open dataset"};
    const Error missing{0, "Table 'nosuch' does not exist"};
    const std::vector<Case> cases{
        {"delete, read-only", true, false, u"orders", [](TQRDTable& T) { T.DeleteTable(true); }, readOnly},
        {"empty, read-only", true, false, u"orders", [](TQRDTable& T) { T.EmptyTable(); }, readOnly},
        {"rename, read-only", true, false, u"orders", [](TQRDTable& T) { T.RenameTable(u"x"); }, readOnly},
        {"delete, open", false, true, u"orders", [](TQRDTable& T) { T.DeleteTable(); }, open},
        {"empty, open", false, true, u"orders", [](TQRDTable& T) { T.EmptyTable(); }, open},
        {"rename, open", false, true, u"orders", [](TQRDTable& T) { T.RenameTable(u"x"); }, open},
        {"rename field, open", false, true, u"orders", [](TQRDTable& T) { T.RenameField(u"id", u"x"); }, open},
        {"save, open", false, true, u"orders",
         [](TQRDTable& T) {
             platform::TMemoryStream stream;
             T.SaveTableToStream(stream, caNone, 0, 0);
         },
         open},
        {"delete without name", false, false, u"", [](TQRDTable& T) { T.DeleteTable(); },
         {0, "Missing TableName property"}},
        {"delete constraint, no table", false, false, u"nosuch",
         [](TQRDTable& T) { T.DeleteConstraint(u"FK_ORDERS_CUST", false); }, missing},
        {"unknown field", false, false, u"orders", [](TQRDTable& T) { T.RenameField(u"nosuch", u"x"); },
         {30343, ""}},
        {"indexed field", false, false, u"orders", [](TQRDTable& T) { T.RenameField(u"cust", u"x"); },
         {11489, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Set before the table exists, so that the component meets the database in this mode from
        // the start.
        database->SetReadOnly(c.ReadOnly);
        auto table = NewTable(c.Name);
        if (c.Open) table->Open();
        const Error error = ErrorOf([&] { c.Operation(*table); });
        EXPECT_EQ(error.first, c.Expected.first);
        if (!c.Expected.second.empty()) {
            EXPECT_EQ(error.second, c.Expected.second);
        }
        // A refusal must neither close a table that was open nor leave open one that was closed,
        // and a refused rename must not change the component's name.
        EXPECT_EQ(table->Active(), c.Open);
        EXPECT_EQ(table->TableName(), c.Name);
        // The table has to go before the database leaves read-only mode and before TableExists
        // closes it. Only then can the checks below look at the stored tables.
        table.reset();
        database->SetReadOnly(false);
        EXPECT_EQ(Ids(u"orders"), AllIds);
        EXPECT_TRUE(TableExists(u"orders"));
        EXPECT_FALSE(TableExists(u"x"));
    }
}

// Key indexes added over rows a table already holds. Each case fills a fresh table
// (id, a) with ids 1.. and the given values of a (an empty Variant: null), then adds
// index IX on a: over a key held twice, or a null in a primary key, it is refused with
// the error an insert of that row raises, and the table keeps its rows, has no index and
// takes any key; over distinct keys it is built and refuses a further row with a held key.
struct KeyIndexCase {
    const char* What;
    // One row for each value, with ids counted from 1: {1, null, 2} makes the rows (1, 1), (2,
    // null) and (3, 2).
    std::vector<Variant> Values;
    platform::TIndexOptions Options;
    Error Refusal;  // {-1, ""}: the index is built
    // The key of one further row, inserted after the attempt to add the index. It must be refused
    // if the index was built and accepted if it was not.
    Variant HeldKey;
};

// The code appears twice on purpose: as the number of the error and at the end of its message. The
// whole pair is compared, so both must agree.
const Error Unique{30320, Native("Constraint unique 'IX' violated. Duplicate found.", 30320)};
const Error Primary{30319, Native("Primary Key constraint 'IX' violated. Duplicate found.", 30319)};
const Error PrimaryNull{30330, Native("Constraint 'IX' violated. Value in field 'a' cannot be null", 30330)};
// This is also the result of an append that raised nothing, so it serves for accepted rows too.
const Error Built{-1, ""};
const platform::TIndexOptions UniqueIndex{platform::ixUnique};
const platform::TIndexOptions PrimaryIndex{platform::ixPrimary};

// For a unique index null counts as a key like any other: one null is accepted, and a second is a
// duplicate. For a primary key one null is already too many, and over two nulls the error is still
// the one for null and not the one for a duplicate.
const std::vector<KeyIndexCase> KeyIndexCases{
    {"unique over a key held twice", {Variant::FromInt32(1), Variant::FromInt32(2), Variant::FromInt32(1)},
     UniqueIndex, Unique, Variant::FromInt32(1)},
    {"unique over two nulls", {Variant::FromInt32(1), Variant(), Variant()}, UniqueIndex, Unique, Variant()},
    {"primary over a key held twice", {Variant::FromInt32(2), Variant::FromInt32(2)}, PrimaryIndex, Primary,
     Variant::FromInt32(2)},
    // A primary key holds no null, as an insert of one finds.
    {"primary over a null held once", {Variant::FromInt32(1), Variant()}, PrimaryIndex, PrimaryNull, Variant()},
    {"primary over two nulls", {Variant(), Variant()}, PrimaryIndex, PrimaryNull, Variant()},
    {"unique over distinct keys and one null", {Variant::FromInt32(1), Variant(), Variant::FromInt32(2)},
     UniqueIndex, Built, Variant::FromInt32(2)},
    {"unique over a null held once", {Variant()}, UniqueIndex, Built, Variant()},
    {"primary over distinct keys", {Variant::FromInt32(3), Variant::FromInt32(1)}, PrimaryIndex, Built,
     Variant::FromInt32(3)},
    {"unique over no rows", {}, UniqueIndex, Built, Variant()},
};

// Appends a row to the open table; the error it raises, {-1, ""} for none.
Error AppendRow(TQRDTable& Table, int32_t Id, const Variant& A) {
    const Error error = ErrorOf([&] {
        Table.Append();
        Table.FieldByName(u"id")->SetAsInteger(Id);
        // A null value is left unassigned, so the appended row keeps null in a.
        if (!A.IsNull() && !A.IsEmpty()) Table.FieldByName(u"a")->SetAsInteger(A.Int32Value());
        Table.Post();
    });
    // A refused Post leaves the new row pending. Cancel drops it, so the caller can go on using
    // the open table.
    if (error.first != -1) Table.Cancel();
    return error;
}

// Runs every case on a table NewKeysTable makes empty with the given name.
void CheckKeyIndexCases(const std::function<std::unique_ptr<TQRDTable>(const std::u16string&)>& NewKeysTable) {
    // Numbers the tables keys0, keys1 and so on. They stay in the same database, so every case
    // needs a name of its own.
    int32_t n = 0;
    for (const KeyIndexCase& c : KeyIndexCases) {
        SCOPED_TRACE(c.What);
        const std::u16string name = u"keys" + platform::Utf8ToWide(std::to_string(n++));
        auto table = NewKeysTable(name);
        table->Open();
        int32_t id = 0;
        // The rows go in before there is an index, so duplicates and nulls must all be accepted
        // here. A failed ASSERT leaves this function, so the remaining cases would not run.
        for (const Variant& value : c.Values) ASSERT_EQ(AppendRow(*table, ++id, value), Built);
        // Closed first, because adding an index to an open disk table would need it to be opened
        // exclusively.
        table->Close();

        EXPECT_EQ(ErrorOf([&] { table->AddIndex(u"IX", u"a", c.Options); }), c.Refusal);
        std::vector<std::u16string> names;
        table->GetIndexNames(names);
        table->Open();
        // Whether the index was built or refused, no row may be lost or added.
        EXPECT_EQ(table->RecordCount(), static_cast<int64_t>(c.Values.size()));
        if (c.Refusal == Built) {
            EXPECT_EQ(names, std::vector<std::u16string>{u"IX"});
            // Without rows there is no held key to repeat, so the case over no rows ends with the
            // check of the index name.
            if (!c.Values.empty()) {
                EXPECT_NE(AppendRow(*table, ++id, c.HeldKey).first, -1);
            }
            table->Close();
            continue;
        }
        EXPECT_TRUE(names.empty());
        // No key check was left behind, and the table takes a new index.
        EXPECT_EQ(AppendRow(*table, ++id, c.HeldKey), Built);
        table->Close();
        // A plain index without options allows repeated keys, so it can be built over the very
        // rows that the key index refused.
        table->AddIndex(u"IX_A", u"a", {});
        names.clear();
        table->GetIndexNames(names);
        EXPECT_EQ(names, std::vector<std::u16string>{u"IX_A"});
        table->Open();
        table->SetIndexName(u"IX_A");
        // Counted with IX_A as the active index and including the row appended after the refusal:
        // three values give 4.
        EXPECT_EQ(table->RecordCount(), static_cast<int64_t>(c.Values.size()) + 1);
        table->Close();
    }
}

TEST_F(TableStructure, IndexesOfAClosedTable) {
    auto customers = NewTable(u"customers");
    // The definitions do not follow a change by themselves in this test; they are read again with
    // Update after each step, before they are counted.
    customers->IndexDefs().Update();
    EXPECT_EQ(customers->IndexDefs().Count(), 2);
    // The semicolon separates the two indexed fields.
    customers->AddIndex(u"IX_BORN", u"born;name", platform::TIndexOptions{platform::ixDescending}, u"born");
    EXPECT_FALSE(customers->Exclusive());  // restored
    // A new index is listed after the existing ones, and deleting one keeps the order of the rest.
    EXPECT_EQ(IndexNames(u"customers"), (std::vector<std::u16string>{u"PK_CUSTOMERS", u"IX_NAME", u"IX_BORN"}));
    customers->IndexDefs().Update();
    EXPECT_EQ(customers->IndexDefs().Count(), 3);

    customers->DeleteIndex(u"IX_NAME");
    EXPECT_EQ(IndexNames(u"customers"), (std::vector<std::u16string>{u"PK_CUSTOMERS", u"IX_BORN"}));
    customers->IndexDefs().Update();
    EXPECT_EQ(customers->IndexDefs().Count(), 2);
    // This removes the primary key's index too, yet the rows must stay.
    customers->DeleteAllIndexes();
    EXPECT_TRUE(IndexNames(u"customers").empty());
    customers->IndexDefs().Update();
    EXPECT_EQ(customers->IndexDefs().Count(), 0);
    EXPECT_EQ(Ids(u"customers"), AllIds);
}

TEST_F(TableStructure, IndexesOfAnOpenTableNeedItExclusive) {
    struct Case {
        const char* What;
        std::function<void(TQRDTable&)> Operation;
        // Expected both as the error's number and inside its message.
        int32_t Code;
    };
    const std::vector<Case> cases{
        {"add", [](TQRDTable& T) { T.AddIndex(u"IX_BORN", u"born", {}); }, QRDErrAddIndexNotExclusive},
        {"delete", [](TQRDTable& T) { T.DeleteIndex(u"IX_NAME"); }, QRDErrDeleteIndexNotExclusive},
        {"delete all", [](TQRDTable& T) { T.DeleteAllIndexes(); }, QRDErrDeleteAllIndexesNotExclusive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        auto shared = NewTable(u"customers");
        shared->Open();
        EXPECT_EQ(ErrorOf([&] { c.Operation(*shared); }),
                  Error(c.Code, Native("Error - table 'customers' is not opened in exclusive mode", c.Code)));
        // The refused call must leave the table open, and the list of indexes read after closing
        // must be unchanged.
        EXPECT_TRUE(shared->Active());
        shared->Close();
        EXPECT_EQ(IndexNames(u"customers"), (std::vector<std::u16string>{u"PK_CUSTOMERS", u"IX_NAME"}));
    }
    auto exclusive = NewTable(u"customers");
    // Exclusive is set before Open; the same AddIndex that was refused above on a shared table
    // then succeeds while the table is open.
    exclusive->SetExclusive(true);
    exclusive->Open();
    exclusive->AddIndex(u"IX_BORN", u"born", {});
    exclusive->SetIndexName(u"IX_BORN");
    exclusive->First();
    EXPECT_EQ(exclusive->FieldByName(u"name")->AsString(), u"Ann");  // born first
    exclusive->Close();
    EXPECT_EQ(IndexNames(u"customers"), (std::vector<std::u16string>{u"PK_CUSTOMERS", u"IX_NAME", u"IX_BORN"}));
}

TEST_F(TableStructure, AddIndexNeedsANameAndFields) {
    auto customers = NewTable(u"customers");
    EXPECT_EQ(ErrorOf([&] { customers->AddIndex(u"", u"name", {}); }),
              Error(QRDErrAddIndexName, Native("Invalid index name ''", QRDErrAddIndexName)));
    EXPECT_EQ(ErrorOf([&] { customers->AddIndex(u"IX", u"", {}); }),
              Error(QRDErrAddIndexFields, Native("Cannot find index field ''", QRDErrAddIndexFields)));
    // Here only the code is compared, while the two cases above compare the message as well.
    EXPECT_EQ(ErrorOf([&] { customers->AddIndex(u"IX", u"nosuch", {}); }).first, QRDErrIndexFieldUnknown);
    EXPECT_EQ(IndexNames(u"customers"), (std::vector<std::u16string>{u"PK_CUSTOMERS", u"IX_NAME"}));
    // Even after a failed call the component must let go of the database.
    EXPECT_EQ(customers->Database(), nullptr);
}

TEST_F(TableStructure, CreateTableBuildsFromThePublicDefinitions) {
    auto items = NewTable(u"items");
    // This definition must have no effect: once AdvFieldDefs has entries, the table is built from
    // those, and FieldDefs is rewritten to match them.
    items->FieldDefs().Add(u"ignored", platform::ftInteger);
    items->AdvFieldDefs()->Add(u"id", aftInteger, 0, true);
    items->AdvFieldDefs()->Add(u"cust", aftInteger, 0, false);
    items->AdvFieldDefs()->Add(u"label", aftString, 12, false);
    items->IndexDefs().Add(u"PK_ITEMS", u"id", platform::TIndexOptions{platform::ixPrimary});
    items->ForeignKeyDefs()->Add(u"FK_ITEMS_CUST", u"cust", u"customers");
    items->CreateTable();
    EXPECT_EQ(items->Database(), nullptr);
    // An ASSERT, because the next lines use the item at index 2, which exists only if there are
    // three.
    ASSERT_EQ(items->FieldDefs().Count(), 3);  // rewritten from the public definitions
    EXPECT_EQ(items->FieldDefs().Items(2)->Name(), u"label");
    EXPECT_EQ(items->FieldDefs().Items(2)->Size(), 12);

    items->Open();
    EXPECT_EQ(items->FindField(u"ignored"), nullptr);
    // Works on the shared open table, so a refused row stays pending after the call. That is why
    // each refused insert below is followed by Cancel.
    const auto insert = [&](const Variant& Id, int32_t Cust) {
        return ErrorOf([&] {
            items->Append();
            // A null Id leaves the required field unset, which is how the NOT NULL check is
            // reached.
            if (!Id.IsNull()) items->FieldByName(u"id")->SetAsInteger(Id.Int32Value());
            items->FieldByName(u"cust")->SetAsInteger(Cust);
            items->Post();
        });
    };
    EXPECT_EQ(insert(Variant::FromInt32(1), 1).first, -1);
    EXPECT_NE(insert(Variant::FromInt32(1), 1).first, -1);  // primary key
    items->Cancel();
    EXPECT_NE(insert(Variant(), 1).first, -1);  // NOT NULL
    items->Cancel();
    EXPECT_NE(insert(Variant::FromInt32(2), 99).first, -1);  // foreign key
    items->Cancel();
    items->Close();
    // Of the four attempts only the first was accepted, so a single row with id 1 remains.
    EXPECT_EQ(Ids(u"items"), std::vector<int32_t>{1});
}

TEST_F(TableStructure, RefusedCreateTableMakesNoTable) {
    struct Case {
        const char* What;
        bool ReadOnly;
        bool Open;
        std::u16string Name;
        std::function<void(TQRDTable&)> Define;
        Error Expected;
    };
    // Gives the table one valid field, so that the refusal comes from the condition under test and
    // not from a lack of fields.
    const auto field = [](TQRDTable& T) { T.AdvFieldDefs()->Add(u"n", aftInteger, 0, false); };
    const std::vector<Case> cases{
        {"read-only", true, false, u"items", field, {0, "Error - database is in read only mode"}},
        {"open", false, true, u"orders", field, {0, "Cannot perform this operation on an open dataset"}},
        {"no name", false, false, u"", field, {0, "Missing TableName property"}},
        {"key without columns", false, false, u"items",
         [&](TQRDTable& T) {
             field(T);
             T.ForeignKeyDefs()->Add(u"fk1", u"", u"customers");
         },
         {11418, Native("Error - no columns specified in foreign key definition, key name = fk1, reference table "
                        "name = customers",
                        11418)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        database->SetReadOnly(c.ReadOnly);
        auto table = NewTable(c.Name);
        if (c.Open) table->Open();
        c.Define(*table);
        EXPECT_EQ(ErrorOf([&] { table->CreateTable(); }), c.Expected);
        EXPECT_EQ(table->Database() == nullptr, !c.Open);  // held only by the open cursor
        table.reset();
        database->SetReadOnly(false);
        // Also covers the faulty foreign key: its definition is refused without leaving behind a
        // table that has only the fields.
        EXPECT_FALSE(TableExists(u"items"));
        EXPECT_EQ(Ids(u"orders"), AllIds);
    }
}

TEST_F(TableStructure, ATemporaryTableWithoutNameTakesTheEnginesName) {
    // Neither a database name nor a table name is set. CreateTable has to supply the table's name
    // and write it back to the component, so that the Open below finds the table.
    auto table = std::make_unique<TQRDTable>(nullptr);
    table->SetTemporary(true);
    table->AdvFieldDefs()->Add(u"n", aftInteger, 0, false);
    table->CreateTable();
    EXPECT_FALSE(table->TableName().empty());
    table->Open();
    table->Append();
    table->FieldByName(u"n")->SetAsInteger(7);
    table->Post();
    EXPECT_EQ(table->RecordCount(), 1);
}

TEST_F(TableStructure, AddForeignKeyChecksInserts) {
    // The fixture's own key goes first; otherwise it would refuse customer 99 itself and hide
    // whether the new key works.
    NewTable(u"orders")->DeleteConstraint(u"FK_ORDERS_CUST", false);
    TQRDForeignKeyDef key;
    key.Name = u"FK_AGAIN";
    key.Columns = u"cust";
    key.ReferencedTableName = u"customers";
    NewTable(u"orders")->AddForeignKey(key);
    EXPECT_NE(InsertOrder(4, 99).first, -1);
    EXPECT_EQ(InsertOrder(4, 2).first, -1);

    // The key is valid, but the table it should be added to does not exist, and the failed call
    // must not create it.
    EXPECT_EQ(ErrorOf([&] { NewTable(u"nosuch")->AddForeignKey(key); }),
              Error(0, "Table 'nosuch' does not exist"));
    EXPECT_FALSE(TableExists(u"nosuch"));
}

TEST_F(TableStructure, AKeyIndexOverExistingRowsChecksTheirKeys) {
    // The cases need an empty table (id, a) with no index on it. Only id is required, so that a
    // can hold the nulls.
    CheckKeyIndexCases([&](const std::u16string& Name) {
        auto table = NewTable(Name);
        table->AdvFieldDefs()->Add(u"id", aftInteger, 0, true);
        table->AdvFieldDefs()->Add(u"a", aftInteger, 0, false);
        table->CreateTable();
        return table;
    });
}

// In-memory databases "M1" and "M2", and a table "mt" (id, name) with three rows in M1.
class MemoryTableStreams : public ::testing::Test {
protected:
    void SetUp() override {
        // Two databases are needed so that a table saved from M1 can be loaded where no table of
        // that name exists yet.
        for (const char* name : {"M1", "M2"}) {
            auto database = std::make_unique<TQRDDatabase>(nullptr);
            database->SetDatabaseName(name);
            database->SetInMemory(true);
            database->Open();
            databases.push_back(std::move(database));
        }
        auto table = NewTable("M1", u"mt");
        table->FieldDefs().Add(u"id", platform::ftInteger);
        table->FieldDefs().Add(u"name", platform::ftString, 10);
        // CreateTable is not called: opening the in-memory table with field definitions is enough
        // to make it.
        table->Open();
        for (int32_t id : {1, 2, 3}) {
            table->Append();
            table->FieldByName(u"id")->SetAsInteger(id);
            // Adds the id to the character '0', so 1 gives "n1"; this works for one-digit ids
            // only.
            table->FieldByName(u"name")->SetAsString(u"n" + std::u16string(1, static_cast<char16_t>(u'0' + id)));
            table->Post();
        }
    }

    // The in-memory databases live in the process until deleted.
    void TearDown() override {
        for (auto& database : databases) {
            // Each database is closed before it is deleted, and the deletion keeps M1 and M2 from
            // meeting the next test with old tables in them.
            database->Close();
            database->DeleteDatabase();
        }
    }

    std::unique_ptr<TQRDTable> NewTable(const std::string& Database, const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        // The table has to be marked as in-memory as well; the name of an in-memory database alone
        // is not relied on.
        table->SetInMemory(true);
        table->SetDatabaseName(Database);
        table->SetTableName(Name);
        return table;
    }
    // "id=name" of every record.
    std::vector<std::u16string> Rows(const std::string& Database, const std::u16string& Name) {
        std::vector<std::u16string> rows;
        auto table = NewTable(Database, Name);
        table->Open();
        // Reads from the first record, where a newly opened table stands, so the result has the
        // table's own order.
        for (; !table->Eof(); table->Next())
            rows.push_back(table->FieldByName(u"id")->AsString() + u"=" + table->FieldByName(u"name")->AsString());
        return rows;
    }

    platform_test::TempFolder Folder;
    std::vector<std::unique_ptr<TQRDDatabase>> databases;
    const std::vector<std::u16string> rows{u"1=n1", u"2=n2", u"3=n3"};
};

TEST_F(MemoryTableStreams, SavedTableLoadsUnderItsStoredName) {
    const std::string file = Folder / "mt.tbl";
    NewTable("M1", u"mt")->SaveTableToFile(file, caZLIB, 1, 4096);
    // The component has no table name, so the name mt that it shows after loading can only come
    // from the saved file.
    auto loaded = NewTable("M2", u"");
    loaded->LoadTableFromFile("", platform::Utf8ToWide(file));
    EXPECT_EQ(loaded->TableName(), u"mt");
    EXPECT_EQ(Rows("M2", u"mt"), rows);
    // Saving and loading must leave the source table as it was.
    EXPECT_EQ(Rows("M1", u"mt"), rows);
}

TEST_F(MemoryTableStreams, AStreamCutShortCostsNothing) {
    platform::TMemoryStream whole;
    NewTable("M1", u"mt")->SaveTableToStream(whole, caNone, 0, 0);
    platform::TMemoryStream half;
    // Keeps only the first half of the bytes, so the data ends before the table is complete.
    half.WriteBuffer(whole.Memory(), whole.Size() / 2);
    // Writing leaves the position at the end; without going back to 0 the load would find nothing
    // to read, which is a different failure from a cut table.
    half.SetPosition(0);
    auto target = NewTable("M1", u"other");
    EXPECT_GT(ErrorOf([&] { target->LoadTableFromStream(half); }).first, 0);  // an engine error
    // The failed load must not replace the name set on the component, nor harm the table that the
    // stream was saved from.
    EXPECT_EQ(target->TableName(), u"other");
    EXPECT_EQ(Rows("M1", u"mt"), rows);
}

TEST_F(MemoryTableStreams, AKeyIndexOverExistingRowsChecksTheirKeys) {
    // Runs the same cases as the disk fixture, with the same expected messages and codes, on
    // tables kept in memory.
    CheckKeyIndexCases([&](const std::u16string& Name) {
        auto table = NewTable("M1", Name);
        table->AdvFieldDefs()->Add(u"id", aftInteger, 0, true);
        table->AdvFieldDefs()->Add(u"a", aftInteger, 0, false);
        table->CreateTable();
        return table;
    });
}

TEST_F(MemoryTableStreams, IndexesOfAnOpenMemoryTableNeedNoExclusiveOpen) {
    auto table = NewTable("M1", u"mt");
    table->Open();
    // The table is open and not exclusive, a state in which a disk table refuses AddIndex.
    table->AddIndex(u"IX_NAME", u"name", platform::TIndexOptions{platform::ixDescending});
    table->SetIndexName(u"IX_NAME");
    table->First();
    // The names in descending order are n3, n2, n1, so the first record is the one with id 3.
    // Without the index it would be id 1.
    EXPECT_EQ(table->FieldByName(u"id")->AsInteger(), 3);
    table->Close();
    std::vector<std::u16string> names;
    table->GetIndexNames(names);
    // The table had no index before, so this one must be the only name, and it must still be
    // listed after the table is closed.
    EXPECT_EQ(names, std::vector<std::u16string>{u"IX_NAME"});
}

}  // namespace
}  // namespace qrd
