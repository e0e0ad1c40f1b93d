// The table data's foreign keys on doubles: the record check with the NULL rules of the
// match types, the checks of a key's definition, adding, registering, dropping and
// renaming keys in both tables they join, and dropping a table that takes part in them.

#include <gtest/gtest.h>

#include "tests/qr4/core/base/ForeignKeyFixture.h"

namespace qr4::core_test {
namespace {

// ---- The record check --------------------------------------------------------------------

// C (X, Y) referencing P (K1, K2), P holding (1, 2).
class ForeignKeyCheck : public ForeignKeyFixture {
protected:
    // The single parent (1, 2) decides the cases: (1, 2) is found and (1, 3) is not, although its
    // first column matches. P1 and P2 serve the error cases.
    ForeignKeyCheck() {
        MakeTable("P", {"K1", "K2"}, {"K1", "K2"});
        MakeTable("C", {"X", "Y"});
        MakeTable("P1", {"K1"});                // no primary key
        MakeTable("P2", {"K1", "K2"}, {"K1"});  // a one-column primary key
        Insert("P", {{"K1", 1}, {"K2", 2}});
    }
    // Puts the key into C's definitions as the table's own.
    void SetKey(const KeySpec& Spec) {
        // The key is written straight into C's definitions, without the checks of AddKey and
        // without a partner in the referenced table. That is how a test can point it at P1 or P2.
        // Older definitions are removed first, so a single key is in force at a time.
        TQR4ConstraintDefs& defs = Table("C")->ConstraintManager()->ConstraintDefs();
        while (defs.Count() > 0) defs.Delete(0);
        TQR4ConstraintDefForeignKey* key = defs.AddFK();
        key->Assign(*MakeKey(Spec));
        // The record check finds a key's columns by object ID, not by name, so the IDs have to be
        // filled in here. An ID that fits no field gives error 11422.
        for (TQR4ConstraintColumn& column : key->Columns)
            column.ColumnObjectID = Table("C")->Fields().GetFieldDefByName(column.ColumnName)->ObjectID;
    }
    // The error of inserting (X, Y) into C, and the private cursors it opened.
    std::pair<RaisedError, size_t> InsertC(std::optional<int32_t> X, std::optional<int32_t> Y, bool Skip = false) {
        // The fixture counts opens across the whole test, so the difference from this starting
        // value is what one check opened.
        const size_t opens = Private.Opens.size();
        TTableCursor* cursor = Open("C");
        // A value that is not given stays as the fresh record has it, which the cases treat as
        // NULL.
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        if (X) cursor->SetInt("X", *X);
        if (Y) cursor->SetInt("Y", *Y);
        // Only the constraint check runs on the buffer; the record is not stored. C stays empty,
        // so one case cannot influence the next.
        RaisedError error = ErrorOf([&] {
            Table("C")->CheckConstraints(cursor, 1, cursor->FCurrentRecordBuffer, nullptr, true, {}, Skip);
        });
        Close(cursor);
        return {error, Private.Opens.size() - opens};
    }
    // ErrorOf gives code -1 and an empty text when nothing was raised.
    static RaisedError Passed() { return {-1, ""}; }
    static RaisedError Violated() { return Error(11420, "Constraint foreign key 'FK' violated in table 'C'"); }
};

TEST_F(ForeignKeyCheck, NullRulesOfTheMatchTypes) {
    struct Case {
        TQR4ConstraintForeignKeyMatchType Match;
        std::optional<int32_t> X, Y;
        bool Passes;
        size_t Lookups;
    };
    // With the default match one NULL is enough to pass without a lookup. A full match passes when
    // both values are NULL and refuses a mixture, again without a lookup. A partial match of
    // nothing but NULLs passes too. Only complete values, such as (1, 2) and (1, 3), are looked up
    // in P.
    const Case cases[] = {
        {cfkmtDefault, std::nullopt, 1, true, 0},
        {cfkmtDefault, 1, 2, true, 1},
        {cfkmtDefault, 1, 3, false, 1},
        {cfkmtFull, std::nullopt, std::nullopt, true, 0},
        {cfkmtFull, std::nullopt, 1, false, 0},
        {cfkmtFull, 1, std::nullopt, false, 0},
        {cfkmtPartial, std::nullopt, std::nullopt, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "match " << c.Match << " X " << (c.X ? *c.X : -1) << " Y "
                                        << (c.Y ? *c.Y : -1));
        SetKey({"FK", "P", {"X", "Y"}, c.Match});
        const auto [error, lookups] = InsertC(c.X, c.Y);
        EXPECT_EQ(error, c.Passes ? Passed() : Violated());
        EXPECT_EQ(lookups, c.Lookups);
    }
    EXPECT_EQ(Private.Alive, 0);
    // Each open has its close, also for the lookup of (1, 3) that ends in a refusal.
    EXPECT_EQ(Private.Closes, static_cast<int>(Private.Opens.size()));
    // Every lookup is a shared, read-only open that skips the table-exists check.
    for (const auto& open : Private.Opens) {
        EXPECT_FALSE(open.Exclusive);
        EXPECT_TRUE(open.SkipTableExistsCheck);
        EXPECT_TRUE(open.ReadOnly);
    }
}

// This is a plain TEST, not a TEST_F, because the shared helper runs the cases and none of the
// tables of ForeignKeyCheck are used.
TEST(ForeignKeyPartialMatch, OnlyTheNonNullValuesAreLookedUp) { RunPartialMatchCases({}); }

TEST_F(ForeignKeyCheck, AKeyWithoutColumnsAndSkippedChecks) {
    SetKey({"FK", "P", {}, cfkmtDefault});
    // A key without columns has no NULL that would end a default match early, so P is still opened
    // once. Full and partial matches have no value to look for and pass without opening it.
    EXPECT_EQ(InsertC(1, 2).second, 1u);
    for (auto match : {cfkmtFull, cfkmtPartial}) {
        SetKey({"FK", "P", {}, match});
        EXPECT_EQ(InsertC(1, 2), std::make_pair(Passed(), size_t{0}));
    }
    SetKey({"FK", "P", {"X", "Y"}});
    // (7, 7) has no parent in P and would be refused as a violation. With the skip flag it passes
    // and P is not opened.
    EXPECT_EQ(InsertC(7, 7, true), std::make_pair(Passed(), size_t{0}));
}

// SetKey is called before each step because the step before damaged the key or pointed it
// elsewhere.
TEST_F(ForeignKeyCheck, ErrorsOfTheCheck) {
    const std::string prefix = "Error checking constraint foreign key 'FK' in table 'C' - ";
    SetKey({"FK", "P", {"X", "Y"}});
    // The invalid type is set on the stored key after SetKey, and the message quotes its number.
    // The check stops there, although (1, 2) does have a parent.
    KeyDef("C", "FK")->MatchType = static_cast<TQR4ConstraintForeignKeyMatchType>(7);
    EXPECT_EQ(InsertC(1, 2).first, Error(11421, prefix + "invalid match type = 7"));
    SetKey({"FK", "P", {"X", "Y"}});
    KeyDef("C", "FK")->Columns[0].ColumnObjectID = 99;
    EXPECT_EQ(InsertC(1, 2).first,
              Error(11422, prefix + "invalid column specification, column index = 0, column object id = 99"));
    SetKey({"FK", "P", {"X", "Y"}});
    // A failure to open P is not passed on as it is. It is wrapped in error 11423, whose text
    // keeps the message and the code 77020 of the original.
    Private.FailOpen("P", 77020, "open refused");
    EXPECT_EQ(InsertC(1, 2).first,
              Error(11423, prefix + "cannot open referenced table due to error: " +
                               WithCode("open refused", 77020)));
    SetKey({"FK", "P1", {"X", "Y"}});
    EXPECT_EQ(InsertC(1, 2).first, Error(11424, prefix + "primary key not found in referenced table 'P1'"));
    // The key has two columns but the primary key of P2 has one, so there is nothing to compare Y
    // with.
    SetKey({"FK", "P2", {"X", "Y"}});
    EXPECT_EQ(InsertC(1, 2).first,
              Error(11425, prefix + "primary key 'PK_P2' has invalid number of columns in referenced table 'P2'"));
    EXPECT_EQ(Private.Alive, 0);
    // Expressions made for the checks are counted as well: as many are freed as were made, on the
    // paths that end in an error too.
    EXPECT_EQ(TTestExpression::Count().Made, TTestExpression::Count().Freed);
}

// ---- Definitions ----------------------------------------------------------------------------

class ForeignKeyDefinitions : public ForeignKeyFixture {
protected:
    // P has a single-column key here, so a key on X or Y fits it by number of fields. The parent 1
    // lets a key on existing records be accepted or refused by their values.
    ForeignKeyDefinitions() {
        MakeTable("P", {"K"}, {"K"});
        MakeTable("C", {"X", "Y"});
        Insert("P", {{"K", 1}});
    }
};

TEST_F(ForeignKeyDefinitions, ChecksOfADefinition) {
    const std::string prefix = "Invalid foreign key 'FK' definition in table 'C' - ";
    MakeTable("NOPK", {"K"});
    MakeTable("P2", {"K1", "K2"}, {"K1", "K2"});
    EXPECT_EQ(ErrorOf([&] { AddKey("C", {"FK", "NOPK", {"X"}}); }),
              Error(11442, prefix + "referenced table 'NOPK' has no primary key"));
    // One column faces a primary key of two, so the count is refused before the fields are
    // compared.
    EXPECT_EQ(ErrorOf([&] { AddKey("C", {"FK", "P2", {"X"}}); }),
              Error(11443, prefix + "referenced table 'P2' has primary key that does not correspond foreign key by "
                                    "number of fields"));
    // A column that is missing in C is refused before the definition check.
    EXPECT_EQ(ErrorOf([&] { AddKey("C", {"FK", "P", {"Z"}}); }),
              Error(11587, "Cannot create foreign key 'FK' - column 'Z' does not exist in table 'C'"));
    TTableCursor* cursor = Open("C");
    TTableCursor* parent = Open("P");
    auto key = MakeKey({"FK", "P", {"Z"}});
    // Calling the definition check directly gets past AddKey's own test for the column and reaches
    // error 11444 for the same mistake.
    EXPECT_EQ(ErrorOf([&] { Table("C")->CheckForeignKeyDef(key.get(), parent, false); }),
              Error(11444, prefix + "field 'Z' does not exist"));
    // Only the index column is renamed, not the field, so the primary index names a field KK that
    // P does not have. The open cursor has to update its definitions to see this, and the key is
    // made anew with the valid column X so that the check gets as far as the primary key.
    Table("P")->IndexManager()->IndexDefs().FindPrimaryIndex()->GetColumn(0).FieldName = "KK";
    parent->UpdateTableDefinitions();
    key = MakeKey({"FK", "P", {"X"}});
    EXPECT_EQ(ErrorOf([&] { Table("C")->CheckForeignKeyDef(key.get(), parent, false); }),
              Error(11445, prefix + "primary key field 'KK' does not exist in referenced table 'P'"));
    (void)cursor;
}

TEST_F(ForeignKeyDefinitions, TypesOfTheKeyFields) {
    struct Case {
        TQR4AdvancedFieldType Key, Primary;
        bool Accepted;
    };
    // The types need not be equal: an integer key may refer to a large integer. Memo against
    // string and variable bytes against integer are refused.
    const Case cases[] = {{aftMemo, aftString, false}, {aftVarBytes, aftInteger, false}, {aftInteger, aftLargeint, true}};
    const std::string mismatch = "Invalid foreign key 'FK' definition in table 'C' - types of foreign key field 'X' "
                                 "and primary key field 'K' of the referenced table 'P' mismatches";
    TTableCursor* parent = Open("P");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key);
        // The two sides are changed in different places, the key field in C's own fields and the
        // primary field through the cursor on P, as the check gets P only as a cursor. The types
        // with a length get 8, the others 0.
        Table("C")->Fields().GetFieldDefByName("X")->SetFieldDefDataType(c.Key, c.Key == aftVarBytes ? 8 : 0);
        parent->FieldDefs()->GetFieldDefByName("K")->SetFieldDefDataType(c.Primary, c.Primary == aftString ? 8 : 0);
        auto key = MakeKey({"FK", "P", {"X"}});
        EXPECT_EQ(ErrorOf([&] { Table("C")->CheckForeignKeyDef(key.get(), parent, false); }),
                  c.Accepted ? RaisedError({-1, ""}) : Error(11446, mismatch));
    }
}

// One key is stored as two definitions, FK in C and FK_Action in P. Each names the other, and the
// key also holds the object ID of its partner.
TEST_F(ForeignKeyDefinitions, AddingAKeyToBothTables) {
    EXPECT_EQ(ErrorOf([&] { AddKey("C", {"FK", "P", {"X"}}); }).Code, -1);
    // The name alone decides, even though this key uses the other column. The refusal comes before
    // P is opened, as the single open and the single save checked below show.
    EXPECT_EQ(ErrorOf([&] { AddKey("C", {"FK", "P", {"Y"}}); }),
              Error(11588, "Cannot create foreign key 'FK' in table 'C' - constraint with such name already exists"));
    TQR4ConstraintDefForeignKeyAction* key = KeyDef("C", "FK");
    TQR4ConstraintDefForeignKeyAction* action = KeyDef("P", "FK_Action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(key->ReferencedFKName, "FK_Action");
    EXPECT_EQ(key->ReferencedFKObjectID, action->ObjectID);
    EXPECT_EQ(action->ReferencedTableName, "C");
    EXPECT_EQ(action->ReferencedFKName, "FK");
    EXPECT_EQ(Table("P")->MetaDataSaves, std::vector<int32_t>{1});
    EXPECT_EQ(Private.OpenedTables(), std::vector<std::string>{"P"});
    // Adding a key changes P's definitions, so P is opened exclusively and with the table-exists
    // check, the opposite of the opens made for a record check.
    EXPECT_TRUE(Private.Opens[0].Exclusive);
    EXPECT_FALSE(Private.Opens[0].SkipTableExistsCheck);
    EXPECT_EQ(Private.Alive, 0);
    // The key holds at once for the next record of C.
    Insert("C", {{"X", 1}});
    EXPECT_EQ(ErrorOf([&] { Insert("C", {{"X", 9}}); }),
              Error(11420, "Constraint foreign key 'FK' violated in table 'C'"));
}

TEST_F(ForeignKeyDefinitions, AFailedSaveTakesTheAddedHalfBack) {
    // The save of P's metadata comes after both halves were added, so its failure has to remove FK
    // from C as well as FK_Action from P. The code 77050 reaches the caller unchanged.
    Table("P")->SaveMetaDataErrorCode = 77050;
    EXPECT_EQ(ErrorOf([&] { AddKey("C", {"FK", "P", {"X"}}); }).Code, 77050);
    EXPECT_TRUE(Constraints("C", ctFK).empty());
    EXPECT_TRUE(Constraints("P", ctFKAction).empty());
    EXPECT_EQ(Private.Alive, 0);
}

// X = 1 has a parent and X = 5 has none, so the second record refuses the key. The text is that of
// a refused insert, but the code is 11586 instead of 11420.
TEST_F(ForeignKeyDefinitions, ExistingRecordsAreChecked) {
    Insert("C", {{"X", 1}});
    Insert("C", {{"X", 5}});
    EXPECT_EQ(ErrorOf([&] { AddKey("C", {"FK", "P", {"X"}}); }),
              Error(11586, "Constraint foreign key 'FK' violated in table 'C'"));
    EXPECT_TRUE(Constraints("C", ctFK).empty());
    EXPECT_TRUE(Constraints("P", ctFKAction).empty());
    EXPECT_EQ(Private.Alive, 0);
    // A record that cannot be read is an error, not the end of the check.
    Table("C")->Store->ErrorFor = 2;
    EXPECT_EQ(ErrorOf([&] { AddKey("C", {"FK", "P", {"X"}}); }),
              Error(11480, "Error - cannot load record (PageNo = 2, PageItemNo = 0) in table 'C'"));
    EXPECT_TRUE(Constraints("C", ctFK).empty());
    EXPECT_TRUE(Constraints("P", ctFKAction).empty());
}

// Both halves are in T, so no private cursor is opened and no other table's metadata is saved. The
// record that is its own parent passes the check of existing records.
TEST_F(ForeignKeyDefinitions, ASelfReferenceUsesTheTableItself) {
    MakeTable("T", {"ID", "PARENT"}, {"ID"});
    Insert("T", {{"ID", 1}, {"PARENT", 1}});
    AddKey("T", {"FKT", "T", {"PARENT"}});
    EXPECT_TRUE(Private.Opens.empty());
    EXPECT_EQ(Constraints("T", ctFK), std::vector<std::string>{"FKT"});
    EXPECT_EQ(Constraints("T", ctFKAction), std::vector<std::string>{"FKT_Action"});
    EXPECT_TRUE(Table("T")->MetaDataSaves.empty());
    EXPECT_TRUE(Table("P")->MetaDataSaves.empty());
}

TEST_F(ForeignKeyDefinitions, RegisteringTheKeysOfANewTable) {
    MakeTable("Q", {"K"}, {"K"});
    // Keys given to MakeTable exist in N alone. RegisterForeignKeys adds the partners in the
    // referenced tables, as is needed when a table is created together with its keys.
    TTableDouble* n = MakeTable("N", {"A", "B", "E"}, {},
                                {{"FA", "P", {"A"}}, {"FB", "P", {"B"}}, {"FE", "Q", {"E"}}});
    TTableCursor* cursor = Open("N");
    n->RegisterForeignKeys(cursor);
    // FA and FB both refer to P, yet P is opened once and saved once. Each referenced table is
    // handled a single time, however many keys point to it.
    EXPECT_EQ(Private.OpenedTables(), (std::vector<std::string>{"P", "Q"}));
    EXPECT_EQ(Constraints("P", ctFKAction), (std::vector<std::string>{"FA_Action", "FB_Action"}));
    EXPECT_EQ(Constraints("Q", ctFKAction), std::vector<std::string>{"FE_Action"});
    EXPECT_EQ(Table("P")->MetaDataSaves, std::vector<int32_t>{1});
    EXPECT_EQ(Table("Q")->MetaDataSaves, std::vector<int32_t>{1});
    EXPECT_EQ(KeyDef("N", "FB")->ReferencedFKName, "FB_Action");
    EXPECT_EQ(Private.Alive, 0);
}

// FA is valid, but FE has one column for the two of Q2. P gets no partner for FA and is not saved,
// so all keys are checked before the first half is added.
TEST_F(ForeignKeyDefinitions, ARefusedKeyRegistersNothing) {
    MakeTable("Q", {"K"}, {"K"});
    MakeTable("Q2", {"K1", "K2"}, {"K1", "K2"});
    TTableDouble* n = MakeTable("N", {"A", "E"}, {}, {{"FA", "P", {"A"}}, {"FE", "Q2", {"E"}}});
    EXPECT_EQ(ErrorOf([&] { n->RegisterForeignKeys(Open("N")); }).Code, 11443);
    EXPECT_TRUE(Constraints("P", ctFKAction).empty());
    EXPECT_TRUE(Constraints("Q2", ctFKAction).empty());
    EXPECT_TRUE(Table("P")->MetaDataSaves.empty());
    // Both P and Q2 were open when the check failed, and both cursors are closed.
    EXPECT_EQ(Private.Closes, 2);
    EXPECT_EQ(Private.Alive, 0);

    // A failed save takes back the halves already added.
    TTableDouble* m = MakeTable("M", {"A", "E"}, {}, {{"GA", "P", {"A"}}, {"GE", "Q", {"E"}}});
    // The save of Q fails after P has its half, so the cleanup has to reach back to a table other
    // than the one that failed.
    Table("Q")->SaveMetaDataErrorCode = 77030;
    EXPECT_EQ(ErrorOf([&] { m->RegisterForeignKeys(Open("M")); }).Code, 77030);
    EXPECT_TRUE(Constraints("P", ctFKAction).empty());
    EXPECT_TRUE(Constraints("Q", ctFKAction).empty());
    EXPECT_EQ(Private.Alive, 0);
}

// ---- Dropping keys and tables -------------------------------------------------------------

class ForeignKeyDrops : public ForeignKeyDefinitions {
protected:
    // P is referenced from two tables, so each drop can show what happens to the key that is not
    // meant. The opens made by AddKey are cleared.
    ForeignKeyDrops() {
        MakeTable("D", {"Z"});
        AddKey("C", {"FK", "P", {"X"}});
        AddKey("D", {"FKD", "P", {"Z"}});
        Private.Opens.clear();
    }
};

// The last argument selects the partial drop. Without it FK and its partner in P both go, and for
// that P is opened. With it FKD leaves D, but FKD_Action stays in P.
TEST_F(ForeignKeyDrops, DroppingAKeyRemovesItsPartnerUnlessPartial) {
    TTableCursor* c = Open("C");
    EXPECT_EQ(ErrorOf([&] { Table("C")->DeleteConstraint(c, "X", false, false); }),
              Error(11482, "Error - constraint 'X' does not exist in table 'C'"));
    Table("C")->DeleteConstraint(c, "FK", false, false);
    EXPECT_TRUE(Constraints("C", ctFK).empty());
    EXPECT_EQ(Constraints("P", ctFKAction), std::vector<std::string>{"FKD_Action"});
    EXPECT_EQ(Private.OpenedTables(), std::vector<std::string>{"P"});
    TTableCursor* d = Open("D");
    Table("D")->DeleteConstraint(d, "FKD", false, true);
    EXPECT_TRUE(Constraints("D", ctFK).empty());
    EXPECT_EQ(Constraints("P", ctFKAction), std::vector<std::string>{"FKD_Action"});
    EXPECT_EQ(Private.Alive, 0);
}

// The third argument decides what happens while foreign keys still refer to the table. With false
// the drop is refused; with true it first has to remove the keys in C and D and their partners in
// P. The index behind the primary key goes too.
TEST_F(ForeignKeyDrops, DroppingAReferencedPrimaryKey) {
    TTableCursor* p = Open("P");
    EXPECT_EQ(ErrorOf([&] { Table("P")->DeleteConstraint(p, "PK_P", false, false); }),
              Error(11483, "Cannot delete constraint primary key 'PK_P' in table 'P' - foreign key(s) referencing "
                           "this table exists"));
    Table("P")->DeleteConstraint(p, "PK_P", true, false);
    EXPECT_TRUE(Constraints("C", ctFK).empty());
    EXPECT_TRUE(Constraints("D", ctFK).empty());
    EXPECT_TRUE(Constraints("P", ctFKAction).empty());
    EXPECT_TRUE(Constraints("P", ctPK).empty());
    EXPECT_EQ(Table("P")->IndexManager()->IndexDefs().Count(), 0);
}

TEST_F(ForeignKeyDrops, ASelfReferenceIsDroppedWithoutAPrivateCursor) {
    MakeTable("T", {"ID", "PARENT"}, {"ID"});
    AddKey("T", {"FKT", "T", {"PARENT"}});
    TTableCursor* t = Open("T");
    // Both drops work through this one cursor, so it is marked exclusive by hand before the
    // definitions change.
    t->FExclusive = true;
    Table("T")->DeleteConstraint(t, "FKT", false, false);
    EXPECT_TRUE(Constraints("T", ctFK).empty());
    EXPECT_TRUE(Constraints("T", ctFKAction).empty());
    // The first drop removed both halves of FKT, so the key is added again to give the drop of the
    // primary key a self-reference to remove.
    AddKey("T", {"FKT", "T", {"PARENT"}});
    Table("T")->DeleteConstraint(t, "PK_T", true, false);
    EXPECT_TRUE(Constraints("T", ctFK).empty());
    EXPECT_TRUE(Constraints("T", ctFKAction).empty());
    EXPECT_TRUE(Constraints("T", ctPK).empty());
    EXPECT_TRUE(Private.Opens.empty());
}

TEST_F(ForeignKeyDrops, DroppingATable) {
    // Decision of the open first: a refused open of D changes nothing.
    Private.FailOpen("D", 10810, "exclusive open refused");
    EXPECT_EQ(ErrorOf([&] { Table("P")->DeleteTable(&Session, true, true); }).Code, 10810);
    EXPECT_EQ(Constraints("C", ctFK), std::vector<std::string>{"FK"});
    EXPECT_EQ(Constraints("D", ctFK), std::vector<std::string>{"FKD"});
    EXPECT_EQ(Private.Alive, 0);
    Private.Failures.clear();
    Private.Opens.clear();
    Table("P")->DeleteTable(&Session, true, true);
    EXPECT_TRUE(Constraints("C", ctFK).empty());
    EXPECT_TRUE(Constraints("D", ctFK).empty());
    EXPECT_EQ(Private.OpenedTables(), (std::vector<std::string>{"C", "D"}));
    EXPECT_TRUE(Private.Opens[0].Exclusive);
    // The two flags tell whether such definitions exist at all, so they have to be cleared along
    // with the lists.
    EXPECT_FALSE(Table("P")->ConstraintManager()->ConstraintDefs().ForeignKeysActionsExists);
    EXPECT_FALSE(Table("P")->ConstraintManager()->ConstraintDefs().ForeignKeysExists);
}

TEST_F(ForeignKeyDrops, RenamingAReferencedTable) {
    // P also gets a key to itself, so the renaming has to change names in C, in D and in P's own
    // definitions. The record K = 1 is its own parent and passes the check.
    AddKey("P", {"FKP", "P", {"K"}});
    Private.Opens.clear();
    // The renaming cursor has closed its table, as a table is renamed only when closed.
    std::unique_ptr<TTableCursor> renaming = Detached("P");
    // The closes made while the keys were added are already counted, so the test compares with
    // this starting value.
    const int closes = Private.Closes;
    Private.FailOpen("D", 77040, "open refused");
    // The open of D fails after C was opened. The table name and the reference in C must stay as
    // they were, which requires that nothing is renamed before all the opens have succeeded.
    EXPECT_EQ(ErrorOf([&] { Table("P")->RenameTable(renaming.get(), "P2"); }).Code, 77040);
    EXPECT_EQ(Table("P")->TableName(), "P");
    EXPECT_EQ(KeyDef("C", "FK")->ReferencedTableName, "P");
    EXPECT_EQ(Private.Alive, 0);
    EXPECT_EQ(Private.Closes - closes, 1);  // C's cursor
    Private.Failures.clear();
    Private.Opens.clear();
    // The pointer is kept because the fixture finds tables by name, and after the renaming this
    // one is found as P2.
    TTableDouble* p = Table("P");
    p->RenameTable(renaming.get(), "P2");
    EXPECT_EQ(p->TableName(), "P2");
    EXPECT_EQ(KeyDef("C", "FK")->ReferencedTableName, "P2");
    EXPECT_EQ(KeyDef("D", "FKD")->ReferencedTableName, "P2");
    // Both halves of the self-reference name the new table. They are changed without opening P, as
    // only C and D appear among the opens.
    EXPECT_EQ(KeyDef("P2", "FKP")->ReferencedTableName, "P2");
    EXPECT_EQ(KeyDef("P2", "FKP_Action")->ReferencedTableName, "P2");
    EXPECT_EQ(Private.OpenedTables(), (std::vector<std::string>{"C", "D"}));
    EXPECT_EQ(Private.Alive, 0);
}

}  // namespace
}  // namespace qr4::core_test
