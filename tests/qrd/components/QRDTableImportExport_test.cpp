/*
 * Tests copying rows between a stored table and another dataset in both directions, and writing a
 * table out as an SQL script. The dataset at the other end is either an in-memory one, filled by
 * hand, or a second table of the same database. Table components find the fixture's database
 * component by the name "db", so it has to exist before they are used. Results are checked by
 * reading rows back, and failures through a false return together with the exact text added to the
 * caller's log.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Exception.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/components/ComponentsTestSupport.h"

namespace qrd {
namespace {

using components_test::ComponentsFixture;
using components_test::ErrorOf;
using platform_test::TMemDataSet;

// A layer-only dataset whose fetch of the FailAt-th next record raises.
class TFailingMemDataSet : public TMemDataSet {
public:
    // Zero turns the failure off. Set it after filling the dataset: fetches are counted only while
    // it is above zero, so earlier ones do not shift the count.
    int FailAt = 0;

protected:
    platform::TGetResult GetRecord(platform::TRecordBuffer Buffer, platform::TGetMode GetMode, bool Check) override {
        // The order of the conditions matters, because the counter advances only when the first
        // two hold. With FailAt 2 the first next-fetch passes and the second raises before the
        // base class is reached.
        if (FailAt > 0 && GetMode == platform::gmNext && ++FFetched == FailAt)
            throw platform::EDatabaseError(u"fetch refused");
        return TMemDataSet::GetRecord(Buffer, GetMode, Check);
    }

private:
    int FFetched = 0;
};

// "id:name" of every record of Set, from its first.
std::vector<std::u16string> Rows(platform::TDataSet& Set) {
    std::vector<std::u16string> rows;
    // Set must be open, and it is left at its end, so a caller that reads fields afterwards has to
    // call First again.
    for (Set.First(); !Set.Eof(); Set.Next())
        rows.push_back(Set.FieldByName(u"id")->AsString() + u":" + Set.FieldByName(u"name")->AsString());
    return rows;
}

const std::vector<std::u16string> CustomerRows{u"1:Ann", u"2:Bob", u"3:Cid"};

// A layer-only source of (id, name string 20) with the fixture's customers.
void FillPeople(TMemDataSet& Set) {
    // Fields are added before Open. The dataset stays open on return, since an import refuses to
    // copy from a closed source.
    Set.AddField(u"id", platform::ftInteger);
    Set.AddField(u"name", platform::ftString, 20);
    Set.Open();
    // Ids count up alongside the names, giving 1:Ann, 2:Bob and 3:Cid, the same rows as
    // CustomerRows.
    int32_t id = 1;
    for (const char16_t* name : {u"Ann", u"Bob", u"Cid"}) {
        Set.Append();
        Set.FieldByName(u"id")->SetAsInteger(id++);
        Set.FieldByName(u"name")->SetAsString(name);
        Set.Post();
    }
}

// A database component "db" on a private copy of the fixture, and table components on it.
class TableImportExport : public ComponentsFixture {
protected:
    void SetUp() override { database = components_test::DiskDatabase("db", CopyOfFixture()); }
    // Tables are locals of the test bodies, so they are destroyed before the database component
    // is.
    void TearDown() override { database.reset(); }

    // The table is returned closed, and Name need not exist yet: imports and CreateTable make it.
    std::unique_ptr<TQRDTable> NewTable(const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("db");
        table->SetTableName(Name);
        return table;
    }
    // Reads through a fresh component, so the result shows what was stored and not the state of
    // the component under test.
    std::vector<std::u16string> TableRows(const std::u16string& Name) {
        auto table = NewTable(Name);
        table->Open();
        return Rows(*table);
    }
    // Leaves the database component closed, whatever its state was before the call.
    bool TableExists(const std::u16string& Name) {
        database->Open();
        const bool exists = database->TableExists(Name);
        database->Close();
        return exists;
    }

    std::unique_ptr<TQRDDatabase> database;
};

TEST_F(TableImportExport, ImportFromALayerDatasetMakesFixedCharsAndCopiesTheRows) {
    TMemDataSet source;
    FillPeople(source);
    auto people = NewTable(u"people");
    // Text already in the log shows that a successful import neither clears it nor adds to it.
    std::string log = "before\r\n";
    EXPECT_TRUE(people->ImportTable(source, log));
    EXPECT_EQ(log, "before\r\n");
    // The component ends up closed and detached from the database, so the checks below have to
    // open it again.
    EXPECT_FALSE(people->Active());
    EXPECT_EQ(people->Database(), nullptr);

    people->Open();
    const platform::TField* name = people->FieldByName(u"name");
    EXPECT_EQ(name->DataType(), platform::ftFixedChar);
    EXPECT_EQ(name->Size(), 20);
    EXPECT_EQ(Rows(*people), CustomerRows);
}

// The layer has no fields of the BCD and large-object kinds, so the source only
// describes them and stays closed: the table is made before the copy refuses it.
TEST_F(TableImportExport, ImportMapsTheTypesAStoredTableLacks) {
    // Source and Size describe the field handed in, Stored and StoredSize the field expected back.
    // A BCD of size 4 comes back as a float of size 0, while a string of 7 keeps its length as a
    // fixed char.
    struct Case {
        platform::TFieldType Source;
        int32_t Size;
        platform::TFieldType Stored;
        int32_t StoredSize;
    };
    const std::vector<Case> cases{
        {platform::ftBCD, 4, platform::ftFloat, 0},
        {platform::ftOraBlob, 0, platform::ftBlob, 0},
        {platform::ftOraClob, 0, platform::ftMemo, 0},
        {platform::ftString, 7, platform::ftFixedChar, 7},
        {platform::ftInteger, 0, platform::ftInteger, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        TMemDataSet source;
        source.FieldDefs().Add(u"v", c.Source, c.Size);
        // The trace above takes n before it is increased here, so trace 0 belongs to table t0. A
        // separate name per case keeps the tables apart.
        const std::u16string name = u"t" + platform::Utf8ToWide(std::to_string(n++));
        // Without a log argument the failure surfaces as an error, whose message is the second
        // part of what ErrorOf returns.
        EXPECT_EQ(ErrorOf([&] { NewTable(name)->ImportTable(source); }).second,
                  "Cannot perform this operation on a closed dataset");
        auto table = NewTable(name);
        table->Open();
        EXPECT_EQ(table->FieldByName(u"v")->DataType(), c.Stored);
        EXPECT_EQ(table->FieldByName(u"v")->Size(), c.StoredSize);
    }
}

TEST_F(TableImportExport, ImportFromATableOfThisEngineTakesItsPublicDefinitions) {
    auto customers = NewTable(u"customers");
    customers->Open();
    auto copy = NewTable(u"customers_copy");
    std::string log;
    EXPECT_TRUE(copy->ImportTable(*customers, log)) << log;
    copy->Open();
    EXPECT_EQ(Rows(*copy), CustomerRows);
    // Rows left the cursor at the end, so go back to record 1 before looking at its photo, which
    // must arrive with all 6 characters.
    copy->First();
    EXPECT_EQ(copy->FieldByName(u"photo")->AsString().size(), 6u);
    std::vector<std::u16string> indexes;
    copy->GetIndexNames(indexes);
    EXPECT_EQ(indexes, (std::vector<std::u16string>{u"PK_CUSTOMERS", u"IX_NAME"}));
}

TEST_F(TableImportExport, ImportFailuresGoToTheLog) {
    {
        SCOPED_TRACE("create refused");
        TMemDataSet source;
        FillPeople(source);
        // Read-only mode makes the import fail at table creation, before a row is copied.
        database->SetReadOnly(true);
        auto people = NewTable(u"people");
        std::string log = "before\r\n";
        EXPECT_FALSE(people->ImportTable(source, log));
        EXPECT_EQ(log,
                  "before\r\nError importing table. Cannot create table due to error: Error - database is in read only "
                  "mode\r\n");
        EXPECT_FALSE(people->Active());
        // Lifted again because the next block has to create a table of the same name.
        database->SetReadOnly(false);
        EXPECT_FALSE(TableExists(u"people"));
    }
    {
        SCOPED_TRACE("fetch refused");
        TFailingMemDataSet source;
        FillPeople(source);
        // Set after FillPeople so that filling is not counted. Record 1 is copied and the fetch of
        // record 2 raises, hence "record #2" and "1 records" in the log.
        source.FailAt = 2;
        auto people = NewTable(u"people");
        std::string log;
        EXPECT_FALSE(people->ImportTable(source, log));
        EXPECT_EQ(log,
                  "Error importing table. Cannot copy data due to error: \r\nCannot retieve record #2, operation "
                  "aborted. 1 records were successfully copied\r\n\r\n");
        EXPECT_FALSE(people->Active());
        // A failed copy does not undo the import: the table and the row copied before the error
        // remain.
        EXPECT_EQ(TableRows(u"people"), std::vector<std::u16string>{u"1:Ann"});
    }
}

TEST_F(TableImportExport, ImportIntoATemporaryTableKeepsIt) {
    TMemDataSet source;
    FillPeople(source);
    // No database name is set here, unlike in NewTable, and the rows are read back through the
    // same component instead of a fresh one.
    auto temporary = std::make_unique<TQRDTable>(nullptr);
    temporary->SetTemporary(true);
    temporary->SetTableName(u"people");
    EXPECT_TRUE(temporary->ImportTable(source));
    temporary->Open();
    EXPECT_EQ(Rows(*temporary), CustomerRows);
}

TEST_F(TableImportExport, ExportIntoALayerDatasetThatTheCallerCreates) {
    auto customers = NewTable(u"customers");
    TMemDataSet dest;
    int created = 0;
    // The layer dataset is made from the definitions handed to it.
    const auto create = [&] {
        ++created;
        // Relies on ExportTable having filled FieldDefs before it calls back; with none there,
        // dest would get no fields.
        for (int i = 0; i < dest.FieldDefs().Count(); ++i) {
            const platform::TFieldDef* def = dest.FieldDefs().Items(i);
            dest.AddField(def->Name(), def->DataType(), def->Size());
        }
    };
    std::string log;
    EXPECT_TRUE(customers->ExportTable(dest, create, log)) << log;
    EXPECT_EQ(created, 1);
    EXPECT_EQ(log, "");
    EXPECT_FALSE(customers->Active());  // closed as it was found
    std::vector<std::u16string> rows = Rows(dest);  // each copied record was inserted before the last
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, CustomerRows);
}

TEST_F(TableImportExport, ExportIntoATableOfThisEngineKeepsTheSourcesRecord) {
    auto orders = NewTable(u"orders");
    orders->Open();
    // Moves off the first record, so that the check for id 2 below can tell a restored position
    // from a plain rewind.
    orders->Next();
    auto dest = NewTable(u"orders_copy");
    std::string log;
    EXPECT_TRUE(orders->ExportTable(*dest, [&] { dest->CreateTable(); }, log)) << log;
    EXPECT_TRUE(orders->Active());
    EXPECT_EQ(orders->FieldByName(u"id")->AsInteger(), 2);
    dest->First();
    std::vector<double> amounts;
    for (; !dest->Eof(); dest->Next()) amounts.push_back(dest->FieldByName(u"amount")->AsFloat());
    // These amounts are exact in binary floating point, so comparing them with == is sound.
    EXPECT_EQ(amounts, (std::vector<double>{10.5, 20.25, 30.125}));
}

TEST_F(TableImportExport, ExportFailuresGoToTheLog) {
    auto customers = NewTable(u"customers");
    auto dest = NewTable(u"nosuch");
    std::string log = "before\r\n";
    // The callback's own message, "no room", is wrapped in the log after the text that was already
    // there.
    EXPECT_FALSE(customers->ExportTable(*dest, [] { throw platform::EDatabaseError(u"no room"); }, log));
    EXPECT_EQ(log, "before\r\nError exporting table. Cannot create table due to error: no room\r\n");

    customers->Close();
    log.clear();
    // The expected wording is taken from opening the absent table directly, so the test does not
    // depend on how the engine phrases it. The assertion below keeps an empty message from
    // weakening the comparison.
    const std::string cannotOpen = ErrorOf([&] { NewTable(u"nosuch")->Open(); }).second;
    ASSERT_FALSE(cannotOpen.empty());
    // The callback succeeds without creating anything, which moves the failure on to opening the
    // destination.
    EXPECT_FALSE(customers->ExportTable(*dest, [] {}, log));
    EXPECT_EQ(log, "Error exporting table. Cannot open destination table due to error: " + cannotOpen + "\r\n");
    EXPECT_FALSE(TableExists(u"nosuch"));
}

TEST_F(TableImportExport, TheSQLScriptBracketsNamesThatNeedIt) {
    auto table = NewTable(u"order");
    table->AdvFieldDefs()->Add(u"a]b", aftInteger, 0, false);
    table->CreateTable();
    // Only the first flag is set, which yields just the CREATE TABLE statement. The names are
    // bracketed although the seventh flag is off, and the ] inside a]b is doubled to give [a]]b].
    const std::u16string script = table->ExportTableToSQL(true, false, false, false, false, false, false, false);
    EXPECT_EQ(platform::WideToUtf8(script), "CREATE TABLE [order] (\r\n\t[a]]b] INTEGER\r\n);\r\n");
    EXPECT_FALSE(table->Active());
    EXPECT_EQ(table->Database(), nullptr);

    auto customers = NewTable(u"customers");
    customers->Open();
    // The fifth flag asks for INSERT statements. Names that need no brackets stay plain here,
    // while the seventh flag, set in the next call, brackets them all.
    const std::u16string plain = customers->ExportTableToSQL(false, false, false, false, true, false, false, false);
    EXPECT_NE(plain.find(u"INSERT INTO customers (id, name, born) VALUES ("), std::u16string::npos)
        << platform::WideToUtf8(plain);
    const std::u16string bracketed = customers->ExportTableToSQL(false, false, false, false, true, false, true, false);
    EXPECT_NE(bracketed.find(u"INSERT INTO [customers] ([id], [name], [born]) VALUES ("), std::u16string::npos)
        << platform::WideToUtf8(bracketed);
    // An open table stays open after scripting, just as the closed one above was left closed.
    EXPECT_TRUE(customers->Active());
}

}  // namespace
}  // namespace qrd
