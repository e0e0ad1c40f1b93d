/*
 * Rebuilds tables through RestructureTable, which works from edited field definitions, and through
 * RepairTable, which works in place, into a second database, or at the low level over a damaged
 * page. Each test gets its own copy of the fixture: three customers, three orders and a foreign
 * key from orders to customers. A rebuild copies the rows into a work table that takes the old
 * name at the end, so the list of tables and the place of the rows show how far it got. Results
 * are mostly read back through new table components, and an insert into orders shows whether the
 * key still holds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/components/ComponentsTestSupport.h"
#include "tests/qrd/components/OverwrittenPageSupport.h"

namespace qrd {
namespace {

using components_test::ComponentsFixture;
using components_test::ErrorOf;

// "id:name:<photo size>" of every customer, from the first.
std::vector<std::string> CustomerRows(TQRDTable& Table) {
    // Needs an open table and moves its cursor to the end. The photo is compared by the length of
    // its string only, so Ann's row with a photo of length 6 becomes "1:Ann:6".
    std::vector<std::string> rows;
    for (Table.First(); !Table.Eof(); Table.Next())
        rows.push_back(std::to_string(Table.FieldByName(u"id")->AsInteger()) + ":" +
                       platform::WideToUtf8(Table.FieldByName(u"name")->AsString()) + ":" +
                       std::to_string(Table.FieldByName(u"photo")->AsString().size()));
    return rows;
}

// The vectors are compared element by element, so a rebuild must keep the order of the rows as
// well as their contents.
const std::vector<std::string> AllCustomers{"1:Ann:6", "2:Bob:12", "3:Cid:300"};

// Fails every rename of a rebuild's work table while it lives.
class RefusedRename {
public:
    // The hook is static state of TQRDTable, so it reaches every table component and not just one.
    // The thrown text comes back as the last line of the rebuild's log.
    RefusedRename() {
        TQRDTable::SetRebuildRenameHook(
            [](const std::u16string&) { throw platform::EDatabaseError(u"rename refused"); });
    }
    ~RefusedRename() { TQRDTable::SetRebuildRenameHook(nullptr); }
    // A copy's destructor would take the hook off while the first object still counts on it.
    RefusedRename(const RefusedRename&) = delete;
    RefusedRename& operator=(const RefusedRename&) = delete;
};

// A database component "db" on a private copy of the fixture, and table components on it.
class TableRebuild : public ComponentsFixture {
protected:
    // The path is kept because the low-level test overwrites a page of the file directly.
    void SetUp() override {
        path = CopyOfFixture();
        database = components_test::DiskDatabase("db", path);
    }
    void TearDown() override {
        // The hook outlives any single component, so it is cleared here as well to keep it from
        // leaking into the next test.
        TQRDTable::SetRebuildRenameHook(nullptr);
        database.reset();
    }

    // A table finds its database by the component name and not by a pointer, so "db" must match
    // the name given in SetUp; "db2" selects the repair target.
    std::unique_ptr<TQRDTable> NewTable(const std::u16string& Name, const std::string& Database = "db") {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName(Database);
        table->SetTableName(Name);
        return table;
    }
    // The name is a parameter so that the rows left in a work table can be read in the same way as
    // those of customers.
    std::vector<std::string> Customers(const std::u16string& Name = u"customers") {
        auto table = NewTable(Name);
        table->Open();
        return CustomerRows(*table);
    }
    // The names stay in the order the database lists them. The tests rely on it: a rebuilt table
    // moves behind the others, while an untouched one keeps its place.
    std::vector<std::u16string> Tables() {
        std::vector<std::u16string> names;
        database->GetTablesList(&names);
        return names;
    }
    // Inserts an order; the error it raises, {-1, ""} for none.
    std::pair<int32_t, std::string> InsertOrder(int32_t Id, int32_t Cust) {
        // A new component for each insert makes the key check run against what is stored now. An
        // accepted order stays in the table, so tests that count the orders do so before they
        // insert one.
        auto orders = NewTable(u"orders");
        orders->Open();
        return ErrorOf([&] {
            orders->Append();
            orders->FieldByName(u"id")->SetAsInteger(Id);
            orders->FieldByName(u"cust")->SetAsInteger(Cust);
            orders->Post();
        });
    }
    // customers opened to read its definitions, then closed for the rebuild.
    std::unique_ptr<TQRDTable> DefinedCustomers() {
        // Opening fills the definitions that RestructureTable starts from. The table must be
        // closed again, since a rebuild of an open one is refused.
        auto customers = NewTable(u"customers");
        customers->Open();
        customers->Close();
        return customers;
    }

    std::string path;
    std::unique_ptr<TQRDDatabase> database;
};

TEST_F(TableRebuild, RestructureAddsAColumnAndKeepsRowsAndTheReferencingKey) {
    auto customers = DefinedCustomers();
    // This column is neither required nor given a default, so the copied rows hold null in it,
    // whereas the next column fills them with its default of 5.
    customers->RestructureFieldDefs()->Add(u"note", aftString, 10, false);
    customers->RestructureFieldDefs()->Add(u"level", aftInteger, 0, false)->DefaultValue().SetAsInteger(5);
    std::string log;
    ASSERT_TRUE(customers->RestructureTable(log)) << log;
    EXPECT_EQ(log, "");
    // The component must come back as it was before the call: shared and closed.
    EXPECT_FALSE(customers->Exclusive());
    EXPECT_FALSE(customers->Active());
    // The fixture lists customers first; its place after orders shows that a new table has
    // replaced the old one.
    EXPECT_EQ(Tables(), (std::vector<std::u16string>{u"orders", u"customers"}));

    customers->Open();
    EXPECT_EQ(CustomerRows(*customers), AllCustomers);
    for (customers->First(); !customers->Eof(); customers->Next()) {
        EXPECT_TRUE(customers->FieldByName(u"note")->IsNull());
        EXPECT_EQ(customers->FieldByName(u"level")->AsInteger(), 5);
    }
    std::vector<std::u16string> indexes;
    customers->GetIndexNames(indexes);
    EXPECT_EQ(indexes, (std::vector<std::u16string>{u"PK_CUSTOMERS", u"IX_NAME"}));
    customers->Append();  // the autoincrement goes on after the copied ids
    customers->FieldByName(u"name")->SetAsString(u"Dan");
    customers->Post();
    EXPECT_EQ(customers->FieldByName(u"id")->AsInteger(), 4);
    customers->Close();

    // The orders' key keeps its name and checks against the rebuilt table.
    auto orders = NewTable(u"orders");
    orders->Open();
    ASSERT_EQ(orders->ForeignKeyDefs()->Count(), 1);
    EXPECT_EQ(orders->ForeignKeyDefs()->GetForeignKeyDef(0)->Name, u"FK_ORDERS_CUST");
    EXPECT_EQ(orders->ForeignKeyDefs()->GetForeignKeyDef(0)->ReferencedTableName, u"customers");
    orders->Close();
    // There is no customer 99, so the key refuses the order. Customer 4 was added after the
    // rebuild, so accepting an order for it shows that the key looks at the rebuilt table and not
    // at the old one.
    EXPECT_NE(InsertOrder(4, 99).first, -1);
    EXPECT_EQ(InsertOrder(4, 4).first, -1);
}

TEST_F(TableRebuild, RestructureOfTheReferencingTableKeepsItsKey) {
    auto orders = NewTable(u"orders");
    orders->Open();
    orders->Close();
    orders->RestructureFieldDefs()->Add(u"note", aftString, 10, false);
    std::string log;
    ASSERT_TRUE(orders->RestructureTable(log)) << log;
    orders->Open();
    // Counted before the inserts below, the last of which adds a fourth order.
    EXPECT_EQ(orders->RecordCount(), 3);
    ASSERT_EQ(orders->ForeignKeyDefs()->Count(), 1);
    EXPECT_EQ(orders->ForeignKeyDefs()->GetForeignKeyDef(0)->ReferencedTableName, u"customers");
    orders->Close();
    EXPECT_NE(InsertOrder(4, 99).first, -1);
    EXPECT_EQ(InsertOrder(4, 2).first, -1);
}

TEST_F(TableRebuild, AFailedCopyKeepsTheOldTable) {
    auto customers = DefinedCustomers();
    // A required column without a default cannot be filled for existing rows, so the copy of every
    // record fails.
    customers->RestructureFieldDefs()->Add(u"must", aftInteger, 0, true);
    // The rebuild appends to the log, so text that is already there must survive in front of its
    // messages.
    std::string log = "before\r\n";
    EXPECT_FALSE(customers->RestructureTable(log));
    // The engine's messages name the work table.
    const size_t at = log.find("table name = ");
    ASSERT_NE(at, std::string::npos) << log;
    // The work table's full name is not known beforehand, so it is cut out of the message: 13 is
    // the length of "table name = ", and the name ends at the next comma.
    const std::string work = log.substr(at + 13, log.find(',', at) - at - 13);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(work.rfind("TEMP_TABLE_customers_", 0), 0u) << work;
    // One bad record does not stop the copy: all three are tried, and each leaves its own entry in
    // the log.
    std::string copyLog;
    for (const char* record : {"1", "2", "3"})
        copyLog += std::string("Error copying table. Record #") + record +
                   " was not imported due to error: Error adding record, table name = " + work +
                   ", InMemory = 0, Temporary = 0\r\nConstraint '$C_NotNull$must' violated. Value in field 'must' "
                   "cannot be null - Native error: 30026\r\n";
    EXPECT_EQ(log, "before\r\nError - restructure table 'customers' failed. Cannot copy data due to error: \r\n" +
                       copyLog + "\r\n");
    EXPECT_FALSE(customers->Active());
    // The order is unchanged and no work table remains, so the old table was never replaced.
    EXPECT_EQ(Tables(), (std::vector<std::u16string>{u"customers", u"orders"}));
    EXPECT_EQ(Customers(), AllCustomers);
    EXPECT_NE(InsertOrder(4, 99).first, -1);
}

TEST_F(TableRebuild, AFailedRenameLeavesTheRowsInTheWorkTable) {
    auto customers = DefinedCustomers();
    // The definitions are unchanged, so the copy succeeds and only the final rename fails.
    RefusedRename refused;
    std::string log;
    EXPECT_FALSE(customers->RestructureTable(log));
    const std::vector<std::u16string> tables = Tables();
    // At this point the old customers table is already gone. The two names left are orders and the
    // work table, which now holds the only copy of the rows.
    ASSERT_EQ(tables.size(), 2u);
    const std::u16string work = tables[0] == u"orders" ? tables[1] : tables[0];
    EXPECT_EQ(work.rfind(u"TEMP_TABLE_customers_", 0), 0u) << platform::WideToUtf8(work);
    EXPECT_EQ(log, "Error - restructure table 'customers' failed. Cannot rename temporary table '" +
                       platform::WideToUtf8(work) + "' due to error: \r\nrename refused\r\n");
    EXPECT_EQ(Customers(work), AllCustomers);
    EXPECT_FALSE(customers->Exclusive());
}

TEST_F(TableRebuild, RepairInPlaceKeepsTheStructureAndTheKeys) {
    auto customers = NewTable(u"customers");
    std::string log;
    // The null target database means a repair in place. Unlike RestructureTable in the tests
    // above, it is called on a component that was never opened.
    ASSERT_TRUE(customers->RepairTable(log, false, nullptr, nullptr)) << log;
    EXPECT_EQ(Customers(), AllCustomers);
    EXPECT_EQ(Tables(), (std::vector<std::u16string>{u"orders", u"customers"}));
    EXPECT_NE(InsertOrder(4, 99).first, -1);
    EXPECT_EQ(InsertOrder(4, 3).first, -1);
}

TEST_F(TableRebuild, AKeyOfATableToItselfFollowsTheRebuild) {
    auto staff = NewTable(u"staff");
    staff->AdvFieldDefs()->Add(u"id", aftInteger, 0, true);
    staff->AdvFieldDefs()->Add(u"boss", aftInteger, 0, false);
    staff->IndexDefs().Add(u"PK_STAFF", u"id", platform::TIndexOptions{platform::ixPrimary});
    staff->ForeignKeyDefs()->Add(u"FK_BOSS", u"boss", u"staff");
    staff->CreateTable();
    staff->Open();
    for (int32_t id = 1; id <= 2; ++id) {
        staff->Append();
        staff->FieldByName(u"id")->SetAsInteger(id);
        // The first row has nobody to refer to, so its boss stays null; the second refers to row
        // 1.
        if (id > 1) staff->FieldByName(u"boss")->SetAsInteger(1);
        staff->Post();
    }
    staff->Close();
    std::string log;
    ASSERT_TRUE(staff->RestructureTable(log)) << log;
    staff->Open();
    EXPECT_EQ(staff->RecordCount(), 2);
    ASSERT_EQ(staff->ForeignKeyDefs()->Count(), 1);
    // The key must name staff again and not the work table that held the rows during the rebuild.
    EXPECT_EQ(staff->ForeignKeyDefs()->GetForeignKeyDef(0)->ReferencedTableName, u"staff");
    staff->Append();
    staff->FieldByName(u"id")->SetAsInteger(3);
    // No row has id 9, so the key to the table itself must refuse this row.
    staff->FieldByName(u"boss")->SetAsInteger(9);
    EXPECT_NE(ErrorOf([&] { staff->Post(); }).first, -1);
}

TEST_F(TableRebuild, RepairIntoANewDatabaseHandsTheKeysBack) {
    const std::string newPath = Folder / "new.qrd";
    auto target = components_test::DiskDatabase("db2", newPath);
    target->CreateDatabase();
    target->Open();
    // The new database has no customers table for the key to refer to, so the repair creates
    // orders without it and returns its definition here for the caller to add later.
    TQRDForeignKeyDefs keys;
    auto orders = NewTable(u"orders");
    std::string log;
    ASSERT_TRUE(orders->RepairTable(log, false, target.get(), &keys)) << log;
    EXPECT_EQ(log, "");
    ASSERT_EQ(keys.Count(), 1);
    EXPECT_EQ(keys.GetForeignKeyDef(0)->Name, u"FK_ORDERS_CUST");
    EXPECT_EQ(keys.GetForeignKeyDef(0)->Columns, u"cust");
    EXPECT_EQ(keys.GetForeignKeyDef(0)->ReferencedTableName, u"customers");

    auto repaired = NewTable(u"orders", "db2");
    repaired->Open();
    EXPECT_EQ(repaired->RecordCount(), 3);
    EXPECT_EQ(repaired->ForeignKeyDefs()->Count(), 0);
    repaired->Close();
    std::vector<std::u16string> names;
    target->GetTablesList(&names);
    EXPECT_EQ(names, std::vector<std::u16string>{u"orders"});
    EXPECT_EQ(Tables(), (std::vector<std::u16string>{u"customers", u"orders"}));  // the old one stays
}

TEST_F(TableRebuild, RefusedRebuildsChangeNothing) {
    auto open = NewTable(u"customers");
    open->Open();
    std::string log;
    // An open table raises an exception and writes nothing to the log, whereas a table that does
    // not exist makes the call return false and explains itself in the log.
    EXPECT_EQ(ErrorOf([&] { open->RestructureTable(log); }).second, "Cannot perform this operation on an open dataset");
    open->Close();

    auto missing = NewTable(u"nosuch");
    EXPECT_FALSE(missing->RepairTable(log, false, nullptr, nullptr));
    // The reason in the log must be the same text that a plain Open of the missing table raises.
    const std::string cannotOpen = ErrorOf([&] { NewTable(u"nosuch")->Open(); }).second;
    EXPECT_EQ(log, "Error - repair table 'nosuch' failed. Cannot create structure for new table due to error: \r\n" +
                       cannotOpen + "\r\n");
    EXPECT_EQ(Tables(), (std::vector<std::u16string>{u"customers", u"orders"}));
}

// "big" holds records of two pages each; the first page of the second record is
// overwritten in the closed file. The repair reads forward to it, then backward
// from the last record to it, and keeps the records on both sides; each pass logs
// the place of the last record it read.
TEST_F(TableRebuild, LowLevelRepairKeepsTheReadableRecords) {
    // The page on which each record starts: pages[0] belongs to id 1, pages[1] to id 2 and
    // pages[2] to id 3.
    std::vector<int32_t> pages;
    {
        auto big = NewTable(u"big");
        big->AdvFieldDefs()->Add(u"id", aftInteger, 0, false);
        big->AdvFieldDefs()->Add(u"pad", aftChar, 5000, false);
        big->CreateTable();
        big->Open();
        for (int32_t id = 1; id <= 3; ++id) {
            big->Append();
            big->FieldByName(u"id")->SetAsInteger(id);
            big->FieldByName(u"pad")->SetAsString(u"pad");
            big->Post();
            pages.push_back(big->GetCurrentRecordID().PageNo);
        }
    }
    database->Close();  // the file is closed, its pages no longer cached
    // The returned page type confirms that a page of row data was overwritten, so the damage hits
    // record 2 and not the table's own structures.
    ASSERT_EQ(components_test::OverwritePage(path, pages[1]), QRDPageTypeRow);

    auto big = NewTable(u"big");
    std::string log;
    // The result is false because a record was lost, although the readable ones were kept.
    EXPECT_FALSE(big->RepairTable(log, true, nullptr, nullptr));
    // The forward pass stops after id 1 and names pages[0]; the backward pass stops after id 3 and
    // names pages[2]. The two passes end with different error codes.
    EXPECT_EQ(log, "Error during table repairing. Cannot get records from first, table: big\r\n"
                   "Error during table repairing. Cannot get record, PageNo = " +
                       std::to_string(pages[0]) +
                       ", PageItemNo = 0, talbeName =  - Native error: 11167\r\n"
                       "Error during table repairing. Cannot get records from last, table: big\r\n"
                       "Error during table repairing. Cannot get record, PageNo = " +
                       std::to_string(pages[2]) + ", PageItemNo = 0, talbeName =  - Native error: 11168\r\n");
    EXPECT_FALSE(big->Active());
    EXPECT_EQ(big->Database(), nullptr);
    big->Open();
    std::vector<int32_t> ids;
    for (; !big->Eof(); big->Next()) ids.push_back(big->FieldByName(u"id")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3}));
}

TEST_F(TableRebuild, LowLevelRepairNeedsANamedTable) {
    auto unnamed = NewTable(u"");
    std::string log;
    // Wrong use of the call is raised as an exception, so the log is still empty at the end.
    EXPECT_EQ(ErrorOf([&] { unnamed->RepairTable(log, true, nullptr, nullptr); }).second, "Missing TableName property");
    auto open = NewTable(u"orders");
    open->Open();
    EXPECT_EQ(ErrorOf([&] { open->RepairTable(log, true, nullptr, nullptr); }).second,
              "Cannot perform this operation on an open dataset");
    EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace qrd
