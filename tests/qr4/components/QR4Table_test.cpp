// The table component: opening by name, creating from public definitions, the
// table-level operations on a cursor of their own, and the index operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/components/DefinitionsText.h"

namespace qr4::components_test {
namespace {

// Gives each test one new database file and one database component under the name DB. Tests write
// starting rows through helpers that take the file's path, run the operation through table
// components that find the database by that name, and then often look again through a second
// component or IdsOf, so that what is checked comes from the file and not from the component that
// did the work.
class TableTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("t.qr4");
        MakeDatabase(File);
        Db = NewDatabase("DB", File);
    }
    // Table components go before the database component they name, and both before the base
    // fixture clears up: the reverse of the order they were made in.
    void TearDown() override {
        Tables.clear();
        Db.reset();
        ComponentsTest::TearDown();
    }
    // Every call makes a new component, even for a name used before, so a test can hold two
    // components on one table. The reference stays valid while Tables grows, because the vector
    // moves only the owning pointers.
    TQR4Table& Table(const std::string& Name) {
        Tables.push_back(NewTable("DB", Name));
        return *Tables.back();
    }
    // The IDs of an open table in its current order.
    static std::vector<int32_t> Ids(TQR4Table& T) {
        // The walk moves the table's own cursor from First to the end and leaves it at Eof.
        std::vector<int32_t> ids;
        for (T.First(); !T.Eof(); T.Next()) ids.push_back(T.FieldByName(u"ID")->AsInteger());
        return ids;
    }
    std::vector<std::string> TableNames() {
        std::vector<std::string> names;
        Db->GetTablesList(&names);
        // Sorted, so that the comparisons don't depend on the order in which the database lists
        // its tables.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
    std::vector<std::unique_ptr<TQR4Table>> Tables;
};

TEST_F(TableTest, CreateTableFromPublicDefinitionsAndTheDefinitionsReadBack) {
    MakeIdNameTable(File, "P", {1, 2});
    TQR4Table& t = Table("T");
    // AdvFieldDefs win over FieldDefs holding something else.
    t.FieldDefs().Add(u"X", platform::ftInteger);
    t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    t.AdvFieldDefs().Add("NAME", aftString, 20);
    t.IndexDefs().Add(u"PK_T", u"ID", {platform::ixPrimary, platform::ixUnique});
    t.IndexDefs().Add(u"IX_NAME", u"NAME", {platform::ixDescending, platform::ixCaseInsensitive});
    t.ForeignKeyDefs().Add("FK_P", "ID", "P");
    t.CreateTable();
    EXPECT_FALSE(t.Active());
    // FieldDefs held the single field X before the call. Two entries, with ID first, show that
    // CreateTable filled it anew from AdvFieldDefs.
    ASSERT_EQ(t.FieldDefs().Count(), 2);
    EXPECT_EQ(t.FieldDefs().Items(0)->Name(), u"ID");
    EXPECT_TRUE(t.FieldDefs().Items(0)->Required());

    // A component that was given no definitions, so the text compared below can come only from the
    // stored table.
    TQR4Table& read = Table("T");
    read.Open();
    // In the expected text a field shows its type number, size and required flag: NAME ends in 20
    // 0, ID in 0 1. An index shows P and U for primary and unique or a dash for neither, then the
    // fields that descend and those that ignore case.
    EXPECT_EQ(DefinitionsText(read),
              "field ID " + std::to_string(aftInteger) + " 0 1 | field NAME " + std::to_string(aftString) +
                  " 20 0 | index PK_T ID PU desc= ci= | index IX_NAME NAME - desc=NAME ci=NAME | fk FK_P ID -> P 0 0 0");
    read.Close();

    // The foreign key holds: an ID that P lacks is refused.
    read.Open();
    read.Append();
    read.FieldByName(u"ID")->SetAsInteger(9);
    EXPECT_NE(Failure([&] { read.Post(); }), "");
    // The refused Post leaves the appended row pending; Cancel drops it before the table closes.
    read.Cancel();
    read.Close();
}

TEST_F(TableTest, AllTypesTableMadeThroughThePublicDefinitions) {
    TQR4Table& t = Table(alltypes::TableName);
    DefineAllTypes(t);
    t.CreateTable();
    TQR4Table& read = Table(alltypes::TableName);
    read.Open();
    // An ASSERT, because the loop reads AdvFieldDefs at every position of the wanted list and must
    // not run past its end.
    ASSERT_EQ(read.AdvFieldDefs().Count(), static_cast<int32_t>(alltypes::Fields().size()));
    for (size_t i = 0; i < alltypes::Fields().size(); ++i) {
        const TQR4AdvFieldDef& f = *read.AdvFieldDefs()[static_cast<int32_t>(i)];
        const alltypes::FieldSpec& wanted = alltypes::Fields()[i];
        EXPECT_EQ(f.Name, wanted.Name);
        EXPECT_EQ(f.DataType, wanted.Type) << wanted.Name;
        EXPECT_EQ(f.Size, wanted.Size) << wanted.Name;
        EXPECT_EQ(f.Required, std::string(wanted.Name) == "C") << wanted.Name;
        // The compression and block settings are compared for BLOB fields only. The component has
        // its own algorithm type, which is converted to the engine's before the comparison.
        if (alltypes::IsBLOB(wanted.Type)) {
            EXPECT_EQ(ToEngineCompressionAlgorithm(f.BlobCompressionAlgorithm), wanted.Compression) << wanted.Name;
            EXPECT_EQ(f.BlobCompressionMode, wanted.Mode) << wanted.Name;
            EXPECT_EQ(f.BlobBlockSize, wanted.BlockSize) << wanted.Name;
        }
    }
    // The fields were checked one by one above, so the text is cut at the first index. Without any
    // index, find answers npos and substr throws, which fails the test.
    EXPECT_EQ(DefinitionsText(read).substr(DefinitionsText(read).find("| index")),
              "| index PK_ID ID PU desc= ci= | index IX_I32 I32 - desc=I32 ci= | index IX_S S - desc= ci=S");
}

// The engine replaces a closed table of the same name; one that is open is refused.
TEST_F(TableTest, CreateTableOnTheNameOfAnOpenTableFailsAndLeavesTheTable) {
    MakeIdNameTable(File, "T", {1, 2, 3});
    TQR4Table& open = Table("T");
    open.Open();
    TQR4Table& t = Table("T");
    t.AdvFieldDefs().Add("ID", aftInteger);
    EXPECT_EQ(ErrorOf([&] { t.CreateTable(); }), Error(10779, "Error - table 'T' is in use"));
    // Read through the cursor that was open during the refused call; the check after Close reads
    // the file afresh.
    EXPECT_EQ(Ids(open), (std::vector<int32_t>{1, 2, 3}));
    open.Close();
    EXPECT_EQ(IdsOf(File, "T"), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(TableTest, TableLevelOperationsOnAReadOnlyDatabaseAreRefused) {
    MakeIdNameTable(File, "T", {1, 2, 3});
    // Set only after T has been written and before any table operation has used the component.
    Db->SetReadOnly(true);
    // CreateTable runs on NEW, a name the file lacks, so its refusal cannot come from a table
    // already there. The other three run on T, which exists and would otherwise allow them.
    const std::vector<std::pair<const char*, std::function<void(TQR4Table&)>>> cases = {
        {"CreateTable", [](TQR4Table& t) { t.AdvFieldDefs().Add("ID", aftInteger); t.CreateTable(); }},
        {"DeleteTable", [](TQR4Table& t) { t.DeleteTable(); }},
        {"EmptyTable", [](TQR4Table& t) { t.EmptyTable(); }},
        {"RenameTable", [](TQR4Table& t) { t.RenameTable("T2"); }},
    };
    for (const auto& [name, operation] : cases) {
        TQR4Table& t = Table(std::string(name) == "CreateTable" ? "NEW" : "T");
        EXPECT_EQ(Failure([&] { operation(t); }), "Error - database is in read only mode") << name;
        // Matters most for RenameTable: when the engine refuses, the component must still say T
        // and not T2.
        EXPECT_EQ(t.TableName(), std::string(name) == "CreateTable" ? "NEW" : "T") << name;
    }
    Db->SetReadOnly(false);
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"T"}));
    EXPECT_EQ(IdsOf(File, "T"), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(TableTest, TemporaryTableGetsNoKeyOrNotNullConstraintsAndTheEnginesName) {
    TQR4Table& t = Table("");
    t.SetTemporary(true);
    // NewTable had set DB; SetTemporary alone changes the database name.
    EXPECT_EQ(t.DatabaseName(), "TEMP");
    t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    t.IndexDefs().Add(u"PK", u"ID", {platform::ixPrimary, platform::ixUnique});
    t.CreateTable();
    ASSERT_FALSE(t.TableName().empty());
    t.Open();
    EXPECT_EQ(t.QR4ConstraintDefs().Count(), 0);
    // Neither NULL nor a repeated ID is refused.
    for (int i = 0; i < 3; ++i) {
        t.Append();
        // Row 0 leaves ID null although the definition requires it; rows 1 and 2 both store 7
        // although ID was given a primary index. All three must post.
        if (i > 0) t.FieldByName(u"ID")->SetAsInteger(7);
        t.Post();
    }
    EXPECT_EQ(t.RecordCount(), 3);
    t.Close();
}

TEST_F(TableTest, TableOperationErrors) {
    MakeIdNameTable(File, "T", {1});
    TQR4Table& missing = Table("T9");
    // The key is complete and refers to a table that exists, so the absence of T9 is the only
    // reason left for a refusal.
    TQR4ForeignKeyDef key;
    key.Name = "FK";
    key.Columns = "ID";
    key.ReferencedTableName = "T";
    EXPECT_EQ(Failure([&] { missing.AddForeignKey(key); }), "Table 'T9' does not exist");
    EXPECT_EQ(Failure([&] { missing.DeleteConstraint("FK"); }), "Table 'T9' does not exist");

    TQR4Table& unnamed = Table("");
    // The same unnamed component goes through all three calls, so each has to check the name
    // itself.
    for (const auto& operation : std::vector<std::function<void()>>{[&] { unnamed.Open(); },
                                                                   [&] { unnamed.CreateTable(); },
                                                                   [&] { unnamed.DeleteTable(); }})
        EXPECT_EQ(Failure(operation), "Missing TableName property");

    TQR4Table& t = Table("T");
    t.Open();
    EXPECT_EQ(Failure([&] { t.EmptyTable(); }), "Cannot perform this operation on an open dataset");
    t.Close();
}

TEST_F(TableTest, IndexOperationsNeedAnExclusiveOpenTable) {
    MakeIdNameTable(File, "T", {1, 2, 3});
    TQR4Table& t = Table("T");
    t.Open();
    // The three refusals share one message and differ only in the code, which tells which
    // operation raised it.
    const std::vector<std::pair<int32_t, std::function<void()>>> cases = {
        {11617, [&] { t.AddIndex("IX_NAME", "NAME", {}); }},
        {11618, [&] { t.DeleteIndex("PK_T"); }},
        {11619, [&] { t.DeleteAllIndexes(); }},
    };
    for (const auto& [code, operation] : cases)
        EXPECT_EQ(ErrorOf(operation), Error(code, "Error - table 'T' is not opened in exclusive mode"));
    t.Close();

    // On a closed table AddIndex succeeds without the caller asking for exclusive use, and the
    // Exclusive property must read false afterwards.
    t.AddIndex("IX_NAME", "NAME", {platform::ixDescending});
    EXPECT_FALSE(t.Exclusive());
    std::vector<std::string> names;
    t.GetIndexNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"PK_T", "IX_NAME"}));

    // The other permitted way: the table is open, but exclusively, so the index is deleted on the
    // open cursor. Exclusive was set by the caller here and must survive Close.
    t.SetExclusive(true);
    t.Open();
    t.DeleteIndex("IX_NAME");
    // The vector still holds both names from the call above; the single name expected shows that
    // GetIndexNames replaces the content and doesn't append to it.
    t.GetIndexNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"PK_T"}));
    t.Close();
    EXPECT_TRUE(t.Exclusive());
}

// A key index over rows the table already holds: over a key held twice (nulls are equal
// keys, as for an insert) it is refused with the insert's error and leaves no index and
// no key check behind; over distinct keys it is built and guards later inserts.
TEST_F(TableTest, AKeyIndexOverExistingRowsChecksTheirKeys) {
    const RaisedError unique = Error(30320, "Constraint unique 'IX' violated. Duplicate found.");
    const RaisedError primary = Error(30319, "Primary Key constraint 'IX' violated. Duplicate found.");
    // What ErrorOf answers when nothing was thrown. As a case's Refusal it means that the index is
    // expected to be built.
    const RaisedError built{-1, ""};
    struct Case {
        const char* What;
        std::vector<int32_t> Ids;
        int32_t NullNames;  // rows appended with ids 100.. and no NAME
        std::string Field;
        platform::TIndexOptions Options;
        RaisedError Refusal;
    };
    // In the third case the table holds ID 1 with a name plus rows 100 and 101 without one, so
    // NAME has two nulls and the index is refused. In the last there is a single null beside the
    // names of 1 and 2, so all keys differ.
    const std::vector<Case> cases{
        {"unique over an id held twice", {1, 2, 1}, 0, "ID", {platform::ixUnique}, unique},
        {"primary over an id held twice", {2, 2}, 0, "ID", {platform::ixPrimary}, primary},
        {"unique over two null names", {1}, 2, "NAME", {platform::ixUnique}, unique},
        {"unique over distinct ids", {3, 1, 2}, 0, "ID", {platform::ixUnique}, built},
        {"unique over one null name", {1, 2}, 1, "NAME", {platform::ixUnique}, built},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string name = "K" + std::to_string(n++);
        // The last argument leaves the table without a primary key: ID lists such as 2, 2 can then
        // be stored, and the index lists below hold nothing but what this test adds.
        MakeIdNameTable(File, name, c.Ids, false);
        TQR4Table& t = Table(name);
        // Whether the row was posted; a refused row is cancelled.
        const auto append = [&](int32_t Id, const char16_t* Name) {
            try {
                t.Append();
                t.FieldByName(u"ID")->SetAsInteger(Id);
                if (Name != nullptr) t.FieldByName(u"NAME")->SetAsString(Name);
                t.Post();
                return true;
            } catch (const std::exception&) {
                t.Cancel();
                return false;
            }
        };
        t.Open();
        // IDs from 100 upwards keep clear of those in c.Ids, so only the missing names can
        // collide.
        for (int32_t i = 0; i < c.NullNames; ++i) ASSERT_TRUE(append(100 + i, nullptr));
        t.Close();

        EXPECT_EQ(ErrorOf([&] { t.AddIndex("IX", c.Field, c.Options); }), c.Refusal);
        std::vector<std::string> names;
        t.GetIndexNames(names);
        // The count that must hold whether the index was built or refused. For two null names it
        // is 1 + 2 = 3.
        const int64_t rows = static_cast<int64_t>(c.Ids.size()) + c.NullNames;
        t.Open();
        EXPECT_EQ(t.RecordCount(), rows);
        // A row whose ID and NAME repeat the first row's.
        const int32_t first = c.Ids.front();
        const std::u16string firstName = u"N" + platform::Utf8ToWide(std::to_string(first));
        if (c.Refusal == built) {
            EXPECT_EQ(names, std::vector<std::string>{"IX"});
            // The row must collide on the indexed field. For ID the first row's ID is enough; for
            // NAME the name is left null, which repeats the null the table already holds.
            EXPECT_FALSE(append(first, c.Field == "ID" ? firstName.c_str() : nullptr));
            t.Close();
            continue;
        }
        EXPECT_TRUE(names.empty());
        // The same duplicate that a built index would refuse has to go in here, which proves that
        // no key check stayed behind.
        EXPECT_TRUE(append(first, firstName.c_str()));
        t.Close();
        // A plain index takes repeated keys, so it can be built over the very rows that stopped
        // IX. Reading through it must then give every row, the copy just appended included.
        t.AddIndex("IX_2", c.Field, {});
        t.GetIndexNames(names);
        EXPECT_EQ(names, std::vector<std::string>{"IX_2"});
        t.SetIndexName("IX_2");
        t.Open();
        EXPECT_EQ(t.RecordCount(), rows + 1);
        t.Close();
    }
}

TEST_F(TableTest, IndexOperationRefusals) {
    MakeIdNameTable(File, "T", {1});
    TQR4Table& t = Table("T");
    EXPECT_EQ(ErrorOf([&] { t.AddIndex("", "A", {}); }), Error(20046, "Invalid index name ''"));
    EXPECT_EQ(ErrorOf([&] { t.AddIndex("X", "", {}); }), Error(20047, "Cannot find index field ''"));
    EXPECT_EQ(ErrorOf([&] { t.FindOrCreateIndex(nullptr, nullptr, nullptr); }),
              Error(11391, "Error - operation is not supported"));
    EXPECT_EQ(ErrorOf([&] { t.ApplyDistinct(nullptr, nullptr, nullptr); }),
              Error(11392, "Error - operation is not supported"));
    EXPECT_EQ(ErrorOf([&] { t.FindIndex(nullptr, nullptr, nullptr); }), Error(11382, "Nil pointer occured"));
    // After the failed calls the component must be neither in exclusive mode nor flagged as using
    // its database.
    EXPECT_FALSE(t.Exclusive());
    EXPECT_EQ(t.DBFlags(), 0);
}

TEST_F(TableTest, IndexSelectionByNameAndByFields) {
    // Inserted as 3, 1, 2 so that insertion order and key order differ and each list shows which
    // one is in force.
    MakeIdNameTable(File, "T", {3, 1, 2});
    TQR4Table& t = Table("T");
    t.SetIndexName("PK_T");
    t.Open();
    EXPECT_EQ(Ids(t), (std::vector<int32_t>{1, 2, 3}));
    // Done while the table is open: clearing the field names also clears the index chosen by name,
    // and the rows come back in insertion order.
    t.SetIndexFieldNames("");
    EXPECT_EQ(t.IndexName(), "");
    EXPECT_EQ(Ids(t), (std::vector<int32_t>{3, 1, 2}));
    t.SetIndexFieldNames("ID");
    EXPECT_EQ(t.IndexFieldNames(), "ID");
    EXPECT_EQ(Ids(t), (std::vector<int32_t>{1, 2, 3}));
    t.Close();
}

TEST_F(TableTest, RenameEmptyAndDeleteTable) {
    MakeIdNameTable(File, "T", {1, 2, 3});
    MakeIdNameTable(File, "U", {4, 5});
    TQR4Table& t = Table("T");
    // The table is closed, and the component takes the new name itself, so EmptyTable and
    // RenameField below act on T2 without a new SetTableName.
    t.RenameTable("T2");
    EXPECT_EQ(t.TableName(), "T2");
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"T2", "U"}));
    EXPECT_EQ(IdsOf(File, "T2"), (std::vector<int32_t>{1, 2, 3}));
    t.EmptyTable();
    EXPECT_EQ(IdsOf(File, "T2"), std::vector<int32_t>{});
    TQR4Table& u = Table("U");
    EXPECT_TRUE(u.Exists());
    u.DeleteTable();
    EXPECT_FALSE(u.Exists());
    EXPECT_EQ(TableNames(), (std::vector<std::string>{"T2"}));
    std::vector<std::string> names;
    // Asked through u, whose own table has just been deleted: the list depends on the database,
    // not on that table.
    u.GetTableNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"T2"}));
    // The table is reopened afterwards so that TITLE is looked up among the fields of the stored
    // table.
    t.RenameField("NAME", "TITLE");
    t.Open();
    EXPECT_NE(t.FindField(u"TITLE"), nullptr);
    t.Close();
}

// A write that fails part way through CreateTable: the error comes out, the component
// lets its database go (flags lowered, nothing bound), and the database opens again.
TEST_F(TableTest, CreateTableFailingAtEachWriteLeavesNothingHeld) {
    // Each round moves the fault one write further, n = 1, then 2 and so on, until CreateTable
    // finishes without meeting it. That round's table name lands in made and ends the loop.
    std::string made;
    for (int32_t n = 1; made.empty(); ++n) {
        // Stops a loop that would otherwise run for ever if CreateTable failed for some reason
        // other than the fault.
        ASSERT_LT(n, 200) << "CreateTable never got past the faults";
        // A new name each round, so whatever a failed round left in the file cannot stand in the
        // way of the next.
        const std::string name = "W" + std::to_string(n);
        TQR4Table& t = Table(name);
        t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
        t.AdvFieldDefs().Add("NAME", aftString, 20);
        t.IndexDefs().Add(platform::AnsiToWide("PK_" + name), u"ID", {platform::ixPrimary, platform::ixUnique});
        std::string failure;
        {
            // The fault ends with this block, so the closing and reopening of the database below
            // run without it.
            WriteFault fault(n);
            failure = Failure([&] { t.CreateTable(); });
        }
        EXPECT_EQ(t.DBFlags(), 0) << n;
        EXPECT_EQ(t.Database(), nullptr) << n;
        if (failure.empty()) made = name;
        // The file must open again after the failure. The final Close leaves the component
        // disconnected, so the next CreateTable connects by itself.
        Db->Close();
        Db->Open();
        Db->Close();
    }
    TQR4Table& t = Table(made);
    t.Open();
    EXPECT_EQ(t.FieldDefs().Count(), 2);
    EXPECT_EQ(t.RecordCount(), 0);
    t.Close();
}

TEST_F(TableTest, ExistsBindsTheDatabaseOnlyForTheQuestion) {
    MakeIdNameTable(File, "T", {1});
    TQR4Table& t = Table("T");
    EXPECT_TRUE(t.Exists());
    EXPECT_EQ(t.Database(), nullptr);
    EXPECT_EQ(t.DBFlags(), 0);
    TQR4Table& none = Table("NONE");
    EXPECT_FALSE(none.Exists());
    // With no name Exists answers false, where Open raises the missing TableName error.
    TQR4Table& empty = Table("");
    EXPECT_FALSE(empty.Exists());
}

}  // namespace
}  // namespace qr4::components_test
