// The table data's referential actions on doubles: refusing, cascading, setting NULL and
// defaults from a referenced record to the records that reference it, the errors of the
// actions, and the chains of actions: cycles, records reached twice and depth.

#include <gtest/gtest.h>

#include "tests/qr4/core/base/ForeignKeyFixture.h"

namespace qr4::core_test {
namespace {

// P (K primary, V) referenced by C (X) through FK; one C row references the P row K = 1.
class ReferentialActions : public ForeignKeyFixture {
protected:
    // The key is added last, once the records exist, so the fixture's inserts run without it.
    // Adding it opens P privately, which is why the list of opens is cleared at the end: a test
    // then sees just the opens made by its own change.
    void Build(TQR4ConstraintForeignKeyAction OnDelete, TQR4ConstraintForeignKeyAction OnUpdate,
               std::optional<int32_t> Default = std::nullopt, bool WithChild = true) {
        MakeTable("P", {"K", "V"}, {"K"});
        std::map<std::string, int32_t> defaults;
        if (Default) defaults["X"] = *Default;
        MakeTable("C", {"X"}, {}, {}, defaults);
        Insert("P", {{"K", 1}});
        // The second parent gives a default of 0 a row to name. It also shows that an action on K
        // = 1 leaves other parents alone.
        Insert("P", {{"K", 0}});
        if (WithChild) Insert("C", {{"X", 1}});
        AddKey("C", {"FK", "P", {"X"}, cfkmtDefault, OnDelete, OnUpdate});
        Private.Opens.clear();
    }
    static RaisedError None() { return {-1, ""}; }
};

// cfkaDefault behaves as a refusal, with separate codes for delete (11455) and update (11454).
// After each error both parents must still be there with their old keys.
TEST_F(ReferentialActions, TheDefaultActionRefuses) {
    Build(cfkaDefault, cfkaDefault);
    EXPECT_EQ(ErrorOf([&] { Delete("P", 1); }),
              Error(11455, "Cannot delete record(s) in table 'P' - constraint foreign key 'FK' in table 'C' violated"));
    EXPECT_EQ(Column("P", "K"), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(ErrorOf([&] { Update("P", 1, "K", 5); }),
              Error(11454, "Cannot update record(s) in table 'P' - constraint foreign key 'FK' in table 'C' violated"));
    EXPECT_EQ(Column("P", "K"), (std::vector<int32_t>{1, 0}));
    // A parent nobody references goes.
    Delete("P", 2);
    // The number given to Delete is the record's place in insertion order, not its key. Record 2
    // is the row K = 0, so K = 1 is what remains.
    EXPECT_EQ(Column("P", "K"), std::vector<int32_t>{1});
    // Alive counts the private cursors still open. It must be 0 after the refusals too, not just
    // after the delete that succeeds.
    EXPECT_EQ(Private.Alive, 0);
}

// V is not part of the key, so K stays 1 and C is not even opened, although the update action is a
// cascade.
TEST_F(ReferentialActions, AnUnchangedKeyRunsNoUpdateAction) {
    Build(cfkaCascade, cfkaCascade);
    Update("P", 1, "V", 7);
    EXPECT_TRUE(Private.Opens.empty());
}

// With no action the reference is left dangling: the parent 1 goes and X keeps its 1. Nothing is
// looked up in C, hence no opens.
TEST_F(ReferentialActions, NoActionDoesNothing) {
    Build(cfkaNoAction, cfkaNoAction);
    Delete("P", 1);
    EXPECT_EQ(Column("P", "K"), std::vector<int32_t>{0});
    EXPECT_EQ(Column("C", "X"), std::vector<int32_t>{1});
    EXPECT_TRUE(Private.Opens.empty());
}

TEST_F(ReferentialActions, SetNullAndSetDefaultOnDelete) {
    struct Case {
        TQR4ConstraintForeignKeyAction Action;
        std::optional<int32_t> Default;
        int32_t Expected;  // -1: NULL
    };
    // SET DEFAULT without a default falls back to NULL, the same result as SET NULL. The default 0
    // is accepted because P holds a row with K = 0.
    const Case cases[] = {{cfkaSetNull, std::nullopt, -1}, {cfkaSetDefault, 0, 0}, {cfkaSetDefault, std::nullopt, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Action);
        Build(c.Action, cfkaDefault, c.Default);
        Delete("P", 1);
        EXPECT_EQ(Column("P", "K"), std::vector<int32_t>{0});
        EXPECT_EQ(Column("C", "X"), std::vector<int32_t>{c.Expected});
        EXPECT_EQ(Private.Alive, 0);
        // The next case builds P and C again under the same names, so the tables of this one have
        // to go first.
        for (const char* name : {"C", "P"}) delete Table(name);
    }
}

// The child follows its parent from 1 to 5, and the unrelated parent 0 keeps its key.
TEST_F(ReferentialActions, CascadeOnUpdateGivesTheNewKey) {
    Build(cfkaDefault, cfkaCascade);
    Update("P", 1, "K", 5);
    EXPECT_EQ(Column("P", "K"), (std::vector<int32_t>{5, 0}));
    EXPECT_EQ(Column("C", "X"), std::vector<int32_t>{5});
}

// The default 7 is neither a key in P nor the new key 5, so the action fails with the ordinary
// violation error. The running update is undone with it: P keeps 1 and C keeps 1.
TEST_F(ReferentialActions, SetDefaultOnUpdateIsChecked) {
    Build(cfkaDefault, cfkaSetDefault, 7);
    EXPECT_EQ(ErrorOf([&] { Update("P", 1, "K", 5); }),
              Error(11420, "Constraint foreign key 'FK' violated in table 'C'"));
    EXPECT_EQ(Column("P", "K"), (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(Column("C", "X"), std::vector<int32_t>{1});
}

// A default equal to the key that goes away would leave C naming a missing key.
TEST_F(ReferentialActions, ADefaultNamingTheKeyThatGoesIsRefused) {
    Build(cfkaSetDefault, cfkaSetDefault, 1);
    // The row K = 1 exists when the action starts, so a plain lookup of the default would find it.
    // Both changes can run on the same tables because a refusal leaves them as they were.
    for (auto change : {std::function<void()>([&] { Delete("P", 1); }), std::function<void()>([&] { Update("P", 1, "K", 5); })}) {
        EXPECT_EQ(ErrorOf(change), Error(11420, "Constraint foreign key 'FK' violated in table 'C'"));
        EXPECT_EQ(Column("P", "K"), (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(Column("C", "X"), std::vector<int32_t>{1});
    }
}

// A default equal to the new key of the running update is applied as a cascade is.
TEST_F(ReferentialActions, ADefaultNamingTheNewKeyIsTaken) {
    // No row of P has K = 5 beforehand. The default is valid only because this very update creates
    // that key, whereas a default of 7 in the same place is refused.
    Build(cfkaDefault, cfkaSetDefault, 5);
    Update("P", 1, "K", 5);
    EXPECT_EQ(Column("P", "K"), (std::vector<int32_t>{5, 0}));
    EXPECT_EQ(Column("C", "X"), std::vector<int32_t>{5});
    EXPECT_EQ(Private.OpenedTables(), std::vector<std::string>{"C"});  // no lookup in P
}

// These states cannot be reached through AddKey, so the test damages the stored definitions by
// hand and then runs the action.
TEST_F(ReferentialActions, ErrorsOfTheActions) {
    Build(cfkaDefault, cfkaDefault);
    // The actions are read from FK_Action, the partner definition kept in the referenced table P,
    // not from FK in C. The value 5 is no known action and is quoted in the message.
    KeyDef("P", "FK_Action")->DeleteAction = static_cast<TQR4ConstraintForeignKeyAction>(5);
    EXPECT_EQ(ErrorOf([&] { Delete("P", 1); }),
              Error(11456, "Error - invalid foreign key action (5) in table 'P' referencing foreign key 'FK' in table "
                           "'C'"));
    // An action column missing in the referencing table.
    TQR4ConstraintDefForeignKeyAction* action = KeyDef("P", "FK_Action");
    action->Columns[0].ColumnName = "Z";
    TTableCursor* parent = At("P", 1);
    // ApplyForeignKeyAction is called directly, so the test opens the referencing cursor itself.
    // It also passes cfkaSetNull by hand, as DeleteAction still holds the invalid 5.
    auto referencing = Table("P")->OpenForeignKeyCursor(parent, "C", false, false);
    EXPECT_EQ(ErrorOf([&] { Table("P")->ApplyForeignKeyAction(referencing.get(), parent, cfkaSetNull, action); }),
              Error(11458, "Invalid foreign key 'FK' definition in table 'C' - field 'Z' does not exist"));
    // The close takes a raw pointer, so it has to come before the reset that destroys the cursor.
    Table("P")->CloseForeignKeyCursor(referencing.get());
    referencing.reset();
    // A referenced table without primary index.
    MakeTable("P0", {"K"});
    Insert("P0", {{"K", 1}});
    // AddKey refuses a referenced table without a primary key, so P0 gets a copy of P's action
    // definition instead. The copy also carries the damage done above, column Z and action 5. Both
    // are set right again, which leaves the missing primary index as the one error.
    TQR4ConstraintDefForeignKeyAction* orphan = Table("P0")->ConstraintManager()->ConstraintDefs().AddFKAction();
    orphan->Assign(*KeyDef("P", "FK_Action"));
    orphan->Columns[0].ColumnName = "X";
    orphan->DeleteAction = cfkaCascade;
    EXPECT_EQ(ErrorOf([&] { Delete("P0", 1); }),
              Error(11457, "Error checking constraint foreign key 'FK' in table 'C' - primary key not found in "
                           "referenced table 'P0'"));
    EXPECT_EQ(Private.Alive, 0);
}

// Deleting A 1 takes B 10 and 11, and with them the CC rows 10, 11 and 10. The surviving rows lie
// between the deleted ones and the value 10 occurs twice, so the cascade must go on after a match
// and after a row it has to skip.
TEST_F(ReferentialActions, ACascadeRunsDownAChain) {
    MakeTable("A", {"ID"}, {"ID"});
    MakeTable("B", {"ID", "A"}, {"ID"});
    MakeTable("CC", {"B"});
    Insert("A", {{"ID", 1}});
    Insert("A", {{"ID", 2}});
    Insert("B", {{"ID", 10}, {"A", 1}});
    Insert("B", {{"ID", 20}, {"A", 2}});
    Insert("B", {{"ID", 11}, {"A", 1}});
    for (int32_t b : {10, 11, 20, 10}) Insert("CC", {{"B", b}});
    AddKey("B", {"FB", "A", {"A"}, cfkmtDefault, cfkaCascade});
    AddKey("CC", {"FC", "B", {"B"}, cfkmtDefault, cfkaCascade});
    Delete("A", 1);
    EXPECT_EQ(Column("A", "ID"), std::vector<int32_t>{2});
    EXPECT_EQ(Column("B", "ID"), std::vector<int32_t>{20});
    EXPECT_EQ(Column("CC", "B"), std::vector<int32_t>{20});
    EXPECT_EQ(Private.Alive, 0);
}

// ---- Chains ---------------------------------------------------------------------------------

// T (ID primary, PARENT referencing T); each key is added after the records.
class ReferentialChains : public ForeignKeyFixture {
protected:
    // Because the key comes last, a record may name a parent that is inserted after it, as {1, 2}
    // before {2, 1}. An empty parent is stored as NULL.
    void Build(const std::vector<std::pair<int32_t, std::optional<int32_t>>>& Records,
               TQR4ConstraintForeignKeyAction OnDelete, TQR4ConstraintForeignKeyAction OnUpdate = cfkaDefault) {
        MakeTable("T", {"ID", "PARENT"}, {"ID"});
        for (const auto& [id, parent] : Records) Insert("T", {{"ID", id}, {"PARENT", parent}});
        AddKey("T", {"FKT", "T", {"PARENT"}, cfkmtDefault, OnDelete, OnUpdate});
    }
};

TEST_F(ReferentialChains, TwoRecordsThatCascadeToEachOtherGoOnce) {
    Build({{1, 2}, {2, 1}}, cfkaCascade);
    Delete("T", 1);
    EXPECT_TRUE(Column("T", "ID").empty());
    // Children go before their parents. Deleting 1 cascades to 2, whose own cascade leads back to
    // 1; that record is already being deleted and is passed over, so 2 is removed first and then
    // 1.
    EXPECT_EQ(Table("T")->Store->Deleted, (std::vector<int32_t>{2, 1}));
}

TEST_F(ReferentialChains, ARecordThatIsItsOwnParentIsSimplyDeleted) {
    // SET NULL is tried as well because it would write to the very record that is being deleted.
    for (auto action : {cfkaCascade, cfkaSetNull}) {
        SCOPED_TRACE(action);
        Build({{1, 1}}, action);
        Delete("T", 1);
        EXPECT_TRUE(Column("T", "ID").empty());
        delete Table("T");
    }
}

TEST_F(ReferentialChains, DeletingAViewSkipsRecordsAnActionDeleted) {
    // Both records are in the view. Deleting 1 cascades to 2, so 2 is already gone when the loop
    // over the view comes to it, and that must not count as an error.
    Build({{1, std::nullopt}, {2, 1}}, cfkaCascade);
    TTableCursor* cursor = Open("T");
    TTestExpression all;
    all.Parse(cursor->FieldDefs(), "ID >= 1");
    // The cursor's owning pointer only borrows a local here. It must be released before the cursor
    // is destroyed, or the cursor would delete an object on the stack.
    cursor->FFilterExpression.reset(&all);
    EXPECT_EQ(cursor->GetRecordCount(), 2);
    EXPECT_EQ(ErrorOf([&] { Table("T")->DeleteVisibleRecords(cursor); }).Code, -1);
    (void)cursor->FFilterExpression.release();
    EXPECT_TRUE(Column("T", "ID").empty());
}

// Unlike a delete, an update cannot pass over the record it started from: changing ID 1 to 5 would
// have to change PARENT in the same record while it is being written. Both columns keep 1.
TEST_F(ReferentialChains, AnUpdateThatReachesItsOwnRecordIsRefused) {
    Build({{1, 1}}, cfkaDefault, cfkaCascade);
    EXPECT_EQ(ErrorOf([&] { Update("T", 1, "ID", 5); }),
              Error(11336, "Error - referential action reaches record (PageNo = 1, PageItemNo = 0) of table 'T' again"));
    EXPECT_EQ(Column("T", "ID"), std::vector<int32_t>{1});
    EXPECT_EQ(Column("T", "PARENT"), std::vector<int32_t>{1});
}

// A is both T2's primary key and the column of both foreign keys. Changing P from 1 to 2 sets A to
// 2 through FP; that changes a key FS refers to, and its cascade finds the same record again. The
// refusal undoes the whole chain, P included.
TEST_F(ReferentialChains, AnUpdateReachingARecordTwiceThroughTwoKeysIsRefused) {
    MakeTable("P", {"K"}, {"K"});
    MakeTable("T2", {"A"}, {"A"});
    Insert("P", {{"K", 1}});
    Insert("T2", {{"A", 1}});
    AddKey("T2", {"FP", "P", {"A"}, cfkmtDefault, cfkaDefault, cfkaCascade});
    AddKey("T2", {"FS", "T2", {"A"}, cfkmtDefault, cfkaDefault, cfkaCascade});
    EXPECT_EQ(ErrorOf([&] { Update("P", 1, "K", 2); }),
              Error(11336, "Error - referential action reaches record (PageNo = 1, PageItemNo = 0) of table 'T2' again"));
    EXPECT_EQ(Column("P", "K"), std::vector<int32_t>{1});
    EXPECT_EQ(Column("T2", "A"), std::vector<int32_t>{1});
}

TEST_F(ReferentialChains, DepthIsBounded) {
    auto line = [](int32_t Count) {
        std::vector<std::pair<int32_t, std::optional<int32_t>>> records;
        // Record i has parent i - 1 and record 1 has none, so deleting record 1 nests one level
        // deeper for each record in the line.
        for (int32_t i = 1; i <= Count; ++i) records.emplace_back(i, i == 1 ? std::nullopt : std::optional<int32_t>(i - 1));
        return records;
    };
    Build(line(300), cfkaCascade);
    EXPECT_EQ(ErrorOf([&] { Delete("T", 1); }),
              Error(11380, "Error - referential actions nested deeper than 256 levels in table 'T'"));
    // All 300 records survive. Children are deleted before their parents, so the limit is met on
    // the way down, before the first record is removed. The line of 200 stays below 256 levels and
    // goes completely.
    EXPECT_EQ(Column("T", "ID").size(), 300u);
    EXPECT_EQ(Private.Alive, 0);
    delete Table("T");
    Build(line(200), cfkaCascade);
    Delete("T", 1);
    EXPECT_TRUE(Column("T", "ID").empty());
    EXPECT_EQ(Private.Alive, 0);
}

}  // namespace
}  // namespace qr4::core_test
