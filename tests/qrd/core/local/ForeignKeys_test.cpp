// Foreign-key definitions kept in both tables of a disk database: keys added through an
// exclusive cursor, registered with a new table, deleted with the table or alone, and
// renamed with the referenced table; refusals change neither table, also when another
// session holds one of them open. The tables are empty, so no record is checked.

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDTableData.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using fk_test::AddKey;
using fk_test::ConstraintNames;
using fk_test::Half;
using fk_test::SetKey;
using Names = std::vector<std::string>;

// Each test gets a fresh engine, cursor count and database folder. Members are destroyed in
// reverse order, so the sessions in db close while the counting cursor creator and the engine are
// still in place; keep db declared last.
class ForeignKeyDefinitions : public ::testing::Test {
protected:
    local_test::LocalEngineScope engine;
    fk_test::PrivateCursorCount cursors;
    fk_test::ForeignKeyTables db;

    // Adds a key through C's exclusive cursor.
    void AddToC(TQRDConstraintDefForeignKey& Key, const std::u16string& Table = u"C") {
        // The exclusive cursor is a local, so it is closed on return and also when AddForeignKey
        // throws. Callers can therefore read the tables from a new session straight afterwards.
        auto c = db.Open(Table, true);
        (*c)->AddForeignKey(&Key);
    }
};

// Follows one key with two different actions from the adding cursor to the stored definitions of
// both tables, and checks that the halves point at each other by name and by object ID.
TEST_F(ForeignKeyDefinitions, AddedKeyIsHeldByBothTablesEachNamingTheOther) {
    db.CreateP();
    db.CreateC(false);
    auto p = db.Open(u"P");
    TQRDTableData* pTable = (*p)->TableData();
    // The state byte is copied before the cursor is closed, so the comparison at the end of the
    // test needs nothing from that cursor.
    const uint8_t pMeta = pTable->TableState().TableMetaDataState;
    p.reset();
    TQRDConstraintDefForeignKey key;
    SetKey(key, u"FK_C", {u"PID"}, u"P", cfkaCascade, cfkaSetNull);
    {
        // The block ends the exclusive hold on C before the new sessions below open the table.
        auto c = db.Open(u"C", true);
        const uint8_t cMeta = (*c)->TableData()->TableState().TableMetaDataState;
        // Read after C is open, so that a difference of 1 counts just the cursor that
        // AddForeignKey itself opens, the one on P.
        const int32_t before = cursors.Opened;
        (*c)->AddForeignKey(&key);
        EXPECT_EQ(cursors.Opened - before, 1);
        // The test asks only that the metadata state changes; it does not rely on the new value or
        // on the size of the step.
        EXPECT_NE((*c)->TableData()->TableState().TableMetaDataState, cMeta);
        EXPECT_EQ((*c)->TableData()->TableState().LastTableOperation, ltoAddForeignKey);
    }
    auto cDefs = db.StoredConstraints(u"C");
    const auto* fk = Half(*cDefs, u"FK_C");
    ASSERT_NE(fk, nullptr);
    EXPECT_EQ(fk->ConstraintType(), ctFK);
    // The name of the half kept in P is derived from the key's name by appending _Action, here
    // FK_C to FK_C_Action.
    EXPECT_EQ(fk->ReferencedFKName, u"FK_C_Action");
    EXPECT_TRUE(cDefs->ForeignKeysExists);
    auto pDefs = db.StoredConstraints(u"P");
    const auto* action = Half(*pDefs, u"FK_C_Action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->ConstraintType(), ctFKAction);
    EXPECT_EQ(action->ReferencedTableName, u"C");
    EXPECT_EQ(action->ReferencedFKName, u"FK_C");
    // The object IDs are compared crosswise: each half stores the ID of the other, in addition to
    // its name.
    EXPECT_EQ(action->ReferencedFKObjectID, fk->ObjectID());
    EXPECT_EQ(fk->ReferencedFKObjectID, action->ObjectID());
    // Cascade and SetNull differ on purpose, so delete and update actions swapped on the way to P
    // would show up here.
    EXPECT_EQ(action->DeleteAction, cfkaCascade);
    EXPECT_EQ(action->UpdateAction, cfkaSetNull);
    EXPECT_TRUE(pDefs->ForeignKeysActionsExists);
    auto again = db.Open(u"P");
    // P was changed through the private cursor, not by this test directly; its metadata state must
    // have moved as well, against the byte copied at the start.
    EXPECT_NE((*again)->TableData()->TableState().TableMetaDataState, pMeta);
    EXPECT_EQ((*again)->TableData()->TableState().LastTableOperation, ltoAddForeignKey);
}

// C already holds a good key FK_C, so every refusal has an existing pair of halves that it must
// leave intact.
TEST_F(ForeignKeyDefinitions, RefusedKeysChangeNeitherTable) {
    db.CreateP();
    db.CreateP(u"NP");
    {
        core_test::TTableDefs np;  // a table without a primary key
        np.Field(u"ID", aftInteger);
        local_test::CreateTable(*db.Session, u"NOPK", np);
    }
    core_test::TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    defs.Field(u"PID", aftInteger);
    // The memo column exists for the type mismatch case, where it is paired with the integer ID of
    // P.
    defs.Field(u"M", aftMemo);
    fk_test::AddPrimaryKey(defs, u"PKC", u"ID");
    AddKey(defs, u"FK_C", {u"PID"}, u"P");
    local_test::CreateTable(*db.Session, u"C", defs);
    struct Case {
        std::u16string Table;
        std::vector<std::u16string> Columns;
        std::u16string Name;
        core_test::RaisedError Expected;
    };
    // Each row breaks one rule: a name already taken, an unknown column, a referenced table
    // without primary key, two columns against the one-column key of P, and a memo column against
    // an integer one.
    const std::vector<Case> cases = {
        {u"P", {u"PID"}, u"FK_C",
         Error(11588, "Cannot create foreign key 'FK_C' in table 'C' - constraint with such name already exists")},
        {u"P", {u"Z"}, u"FK_X", Error(11587, "Cannot create foreign key 'FK_X' - column 'Z' does not exist in table 'C'")},
        {u"NOPK", {u"PID"}, u"FK_X",
         Error(11442, "Invalid foreign key 'FK_X' definition in table 'C' - referenced table 'NOPK' has no primary key")},
        {u"P", {u"PID", u"ID"}, u"FK_X",
         Error(11443, "Invalid foreign key 'FK_X' definition in table 'C' - referenced table 'P' has primary key that "
                      "does not correspond foreign key by number of fields")},
        {u"P", {u"M"}, u"FK_X",
         Error(11446, "Invalid foreign key 'FK_X' definition in table 'C' - types of foreign key field 'M' and primary "
                      "key field 'ID' of the referenced table 'P' mismatches")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(platform::WideToUtf8(test.Name + u" " + test.Table));
        TQRDConstraintDefForeignKey key;
        SetKey(key, test.Name, test.Columns, test.Table);
        EXPECT_EQ(ErrorOf([&] { AddToC(key); }), test.Expected);
        // The expected lists are the same for every row, because no row may add or remove
        // anything. They are read through a new session, so they show what was stored and not what
        // the failed cursor held.
        EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"C")), (Names{"PKC", "FK_C"}));
        EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"P")), (Names{"PKP", "FK_C_Action"}));
        EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"NOPK")), Names{});
    }
}

// A key whose referenced table is its own table puts both halves into the same definition list.
TEST_F(ForeignKeyDefinitions, SelfReferenceOpensNoSecondCursor) {
    core_test::TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    defs.Field(u"PARENT", aftInteger);
    fk_test::AddPrimaryKey(defs, u"PKS", u"ID");
    local_test::CreateTable(*db.Session, u"S", defs);
    TQRDConstraintDefForeignKey key;
    // The table is created as S and referenced as s: the self reference has to be recognised
    // regardless of case.
    SetKey(key, u"FK_S", {u"PARENT"}, u"s", cfkaCascade);
    {
        auto s = db.Open(u"S", true);
        const int32_t before = cursors.Opened;
        (*s)->AddForeignKey(&key);
        // The count is taken with S already open, so equality means that the halves were both
        // added through the cursor at hand. A second cursor would meet the table's own exclusive
        // hold.
        EXPECT_EQ(cursors.Opened, before);
    }
    auto stored = db.StoredConstraints(u"S");
    // The referenced half comes before the key in the list, so code that walks the constraints of
    // such a table meets FK_S_Action first.
    EXPECT_EQ(ConstraintNames(*stored), (Names{"PKS", "FK_S_Action", "FK_S"}));
    EXPECT_EQ(Half(*stored, u"FK_S")->ReferencedFKName, u"FK_S_Action");
    EXPECT_EQ(Half(*stored, u"FK_S_Action")->ReferencedFKName, u"FK_S");
}

// Here the key is part of the new table's definitions, and creating C has to write the matching
// half into the existing P.
TEST_F(ForeignKeyDefinitions, KeysOfANewTableAreRegisteredInTheReferencedTable) {
    db.CreateP();
    // Taken after P exists, so the difference covers only the creation of C.
    const int32_t before = cursors.Opened;
    db.CreateC(true);
    EXPECT_EQ(cursors.Opened - before, 1);
    auto p = db.StoredConstraints(u"P");
    EXPECT_EQ(ConstraintNames(*p), (Names{"PKP", "FK_C_Action"}));
    EXPECT_EQ(Half(*p, u"FK_C_Action")->ReferencedTableName, u"C");
    // The temporary definitions live until the end of this full expression, which keeps the
    // pointer returned by Half valid here; storing that pointer for a later statement would need a
    // named object.
    EXPECT_EQ(Half(*db.StoredConstraints(u"C"), u"FK_C")->ReferencedFKName, u"FK_C_Action");
}

// The good key FK_P is listed before the bad FK_N, so a creation that registered keys one by one
// as it checked them would leave a half in P.
TEST_F(ForeignKeyDefinitions, ANewTableWithOneBadKeyRegistersNone) {
    db.CreateP();
    core_test::TTableDefs np;
    np.Field(u"ID", aftInteger);
    local_test::CreateTable(*db.Session, u"NP", np);
    core_test::TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    defs.Field(u"PID", aftInteger);
    defs.Field(u"NID", aftInteger);
    AddKey(defs, u"FK_P", {u"PID"}, u"P");
    AddKey(defs, u"FK_N", {u"NID"}, u"NP");
    EXPECT_EQ(ErrorOf([&] { local_test::CreateTable(*db.Session, u"C", defs); }),
              Error(11442, "Invalid foreign key 'FK_N' definition in table 'C' - referenced table 'NP' has no primary key"));
    EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"P")), Names{"PKP"});
    // The flag is checked besides the names, since it has to agree with the list: no half, no
    // flag.
    EXPECT_FALSE(db.StoredConstraints(u"P")->ForeignKeysActionsExists);
}

// Finds the first write that belongs to C itself by counting writes in two dry runs, then makes
// that write fail when the halves in P and Q are already saved.
TEST_F(ForeignKeyDefinitions, ANewTableThatFailsAfterRegisteringItsKeysLeavesNoHalfBehind) {
    // C references P and Q. Its own writes come after the registration's: as many as
    // the same table without keys makes.
    const auto makeReferenced = [](fk_test::ForeignKeyTables& Tables) {
        Tables.CreateP();
        Tables.CreateP(u"Q");
    };
    const auto createC = [](fk_test::ForeignKeyTables& Tables, bool WithKeys) {
        core_test::TTableDefs defs;
        defs.Field(u"ID", aftInteger);
        defs.Field(u"PID", aftInteger);
        defs.Field(u"QID", aftInteger);
        fk_test::AddPrimaryKey(defs, u"PKC", u"ID");
        if (WithKeys) {
            AddKey(defs, u"FK_P", {u"PID"}, u"P");
            AddKey(defs, u"FK_Q", {u"QID"}, u"Q");
        }
        local_test::CreateTable(*Tables.Session, u"C", defs);
    };
    int32_t writes[2] = {0, 0};
    // The bool is also the index: writes[0] counts the creation without keys, writes[1] the one
    // with keys. Each run has its own database, so both start from the same state.
    for (bool withKeys : {false, true}) {
        fk_test::ForeignKeyTables dry;
        makeReferenced(dry);
        // Logging starts after P and Q exist and stops before the dry database is closed, so only
        // the writes of createC are counted.
        TQRDDatabaseFile::SetWriteLog([&](int64_t, int64_t) { ++writes[withKeys]; });
        createC(dry, withKeys);
        TQRDDatabaseFile::SetWriteLog(nullptr);
    }
    // Without extra writes for the keys the difference would not mark the end of the registration,
    // and the chosen write would prove nothing.
    ASSERT_GT(writes[1], writes[0]);
    fk_test::ForeignKeyTables tables;
    makeReferenced(tables);
    // The difference is the number of registration writes, and one more is the first write after
    // them. If the runs had counted 10 and 16 writes, the seventh would fail.
    TQRDDatabaseFile::FailWrite(writes[1] - writes[0] + 1, EIO);
    EXPECT_EQ(ErrorOf([&] { createC(tables, true); }).Code, 10469);
    // The injected failure is switched off before the tables are read and created again.
    TQRDDatabaseFile::FailWrite(0, 0);
    EXPECT_EQ(ConstraintNames(*tables.StoredConstraints(u"P")), Names{"PKP"});
    EXPECT_EQ(ConstraintNames(*tables.StoredConstraints(u"Q")), Names{"PKQ"});
    // Creating the same table again in the same database must work, which shows that neither its
    // name nor its key names are still taken after the failure.
    createC(tables, true);
    EXPECT_EQ(ConstraintNames(*tables.StoredConstraints(u"P")), (Names{"PKP", "FK_P_Action"}));
    EXPECT_EQ(ConstraintNames(*tables.StoredConstraints(u"Q")), (Names{"PKQ", "FK_Q_Action"}));
}

// Adding a key saves the referenced table's half first: a failure of any later write
// takes that half back, so neither table keeps a key the other does not know.
TEST_F(ForeignKeyDefinitions, AKeyWhoseSaveFailsAtAnyWriteLeavesNeitherHalf) {
    const auto prepare = [](fk_test::ForeignKeyTables& Tables) {
        Tables.CreateP();
        Tables.CreateC(false);
    };
    // Opening C, adding the key and closing the cursor all happen in here, so the dry run and the
    // failing runs number the same sequence of writes.
    const auto add = [](fk_test::ForeignKeyTables& Tables) {
        TQRDConstraintDefForeignKey key;
        SetKey(key, u"FK_C", {u"PID"}, u"P");
        auto c = Tables.Open(u"C", true);
        (*c)->AddForeignKey(&key);
    };
    int32_t writes = 0;
    {
        fk_test::ForeignKeyTables dry;
        prepare(dry);
        TQRDDatabaseFile::SetWriteLog([&](int64_t, int64_t) { ++writes; });
        add(dry);
        TQRDDatabaseFile::SetWriteLog(nullptr);
    }
    // With a single write there would be no failure after the first half was saved, the case this
    // test is about.
    ASSERT_GT(writes, 1);
    // Every write of the dry run gets its turn to fail, including the last, each time on newly
    // prepared tables.
    for (int32_t failing = 1; failing <= writes; ++failing) {
        SCOPED_TRACE(failing);
        fk_test::ForeignKeyTables tables;
        prepare(tables);
        TQRDDatabaseFile::FailWrite(failing, EIO);
        // Code 0 means that nothing was raised. A failing write need not surface as an error, so
        // the test follows the outcome reported to the caller.
        const bool failed = ErrorOf([&] { add(tables); }).Code != 0;
        TQRDDatabaseFile::FailWrite(0, 0);
        const Names p = ConstraintNames(*tables.StoredConstraints(u"P"));
        const Names c = ConstraintNames(*tables.StoredConstraints(u"C"));
        if (failed) {
            // A reported error must leave both tables as prepared; a key in only one of them would
            // be a broken pair.
            EXPECT_EQ(p, Names{"PKP"});
            EXPECT_EQ(c, Names{"PKC"});
            // Repeating the call on the same database shows that the failed attempt left nothing
            // in its way.
            add(tables);
        }
        // Both paths meet here: after a reported success or after the repeated call, the pair must
        // be complete.
        EXPECT_EQ(ConstraintNames(*tables.StoredConstraints(u"P")), (Names{"PKP", "FK_C_Action"}));
        EXPECT_EQ(ConstraintNames(*tables.StoredConstraints(u"C")), (Names{"PKC", "FK_C"}));
    }
}

// Only C is opened by the test; the half in P has to go as a consequence of deleting the key in C.
TEST_F(ForeignKeyDefinitions, DeletingAKeyTakesBothHalves) {
    db.CreateP();
    db.CreateC(true);
    auto c = db.Open(u"C", true);
    // The refusal comes first and on the same cursor, which must stay usable for the real deletion
    // after it.
    EXPECT_EQ(ErrorOf([&] { (*c)->DeleteConstraint(u"NOPE", false, false); }),
              Error(11482, "Error - constraint 'NOPE' does not exist in table 'C'"));
    (*c)->DeleteConstraint(u"FK_C", false, false);
    EXPECT_EQ((*c)->TableData()->TableState().LastTableOperation, ltoDeleteConstraint);
    // The exclusive cursor has to be closed before StoredConstraints opens C in another session.
    c.reset();
    EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"C")), Names{"PKC"});
    auto p = db.StoredConstraints(u"P");
    EXPECT_EQ(ConstraintNames(*p), Names{"PKP"});
    EXPECT_FALSE(p->ForeignKeysActionsExists);
}

// Two tables reference P, so the cascade has to reach more than one partner.
TEST_F(ForeignKeyDefinitions, AReferencedPrimaryKeyGoesOnlyWithCascadeAndTakesTheKeysAlong) {
    db.CreateP();
    db.CreateC(true);
    db.CreateC(true, cfkaDefault, cfkaDefault, u"D", u"FK_D");
    auto p = db.Open(u"P", true);
    // The second argument decides: with false the referenced primary key is refused, with true the
    // same call goes through and removes the keys in C and D.
    EXPECT_EQ(ErrorOf([&] { (*p)->DeleteConstraint(u"PKP", false, false); }),
              Error(11483, "Cannot delete constraint primary key 'PKP' in table 'P' - foreign key(s) referencing this "
                           "table exists"));
    (*p)->DeleteConstraint(u"PKP", true, false);
    // The index behind the constraint must be gone too, not just the constraint definition.
    EXPECT_EQ((*p)->TableData()->IndexManager()->IndexDefs()->FindPrimaryIndex(), nullptr);
    p.reset();
    // P ends with no constraints at all: besides PKP, both action halves are removed.
    EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"P")), Names{});
    EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"C")), Names{"PKC"});
    EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"D")), Names{"PKD"});
}

// Dropping P must not leave C with a key that refers to a table that no longer exists.
TEST_F(ForeignKeyDefinitions, DeletingAReferencedTableTakesThePartnerHalves) {
    db.CreateP();
    db.CreateC(true);
    auto p = db.Open(u"P", true);
    // Without the cascade argument the deletion is refused, and the cursor remains open for the
    // second attempt.
    EXPECT_EQ(ErrorOf([&] { (*p)->DeleteTable(false); }),
              Error(11481, "Cannot delete table 'P' - foreign key constraint(s) violated"));
    (*p)->DeleteTable(true);
    p.reset();
    auto c = db.StoredConstraints(u"C");
    EXPECT_EQ(ConstraintNames(*c), Names{"PKC"});
    EXPECT_FALSE(c->ForeignKeysExists);
}

// The operation on P also has to change C and D. When one of them is held by another session, the
// whole operation must fail without a partial result.
TEST_F(ForeignKeyDefinitions, AnOperationOverSeveralTablesRefusedByAnotherSessionChangesNone) {
    db.CreateP();
    db.CreateC(true);
    db.CreateC(true, cfkaDefault, cfkaDefault, u"D", u"FK_D");
    TQRDLocalSession& other = db.Other();
    {
        // P's deletion meets C held open elsewhere.
        auto held = db.Open(u"C", false, &other);
        // Opening P exclusively succeeds, since the other session holds only C; the conflict
        // arises inside DeleteTable. Both cursors close at the end of the block, before the
        // checks.
        auto p = db.Open(u"P", true);
        EXPECT_EQ(ErrorOf([&] { (*p)->DeleteTable(true); }).Code, 10810);
    }
    // All three tables are checked, D as well, because it was free and could have been changed
    // although C was not.
    EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"P")), (Names{"PKP", "FK_C_Action", "FK_D_Action"}));
    EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"C")), (Names{"PKC", "FK_C"}));
    EXPECT_EQ(ConstraintNames(*db.StoredConstraints(u"D")), (Names{"PKD", "FK_D"}));
    {
        // P's rename meets D held open elsewhere after C opened fine.
        auto held = db.Open(u"D", false, &other);
        // The cursor is not opened: RenameTable is called on a closed one.
        local_test::Cursor p(*db.Session, u"P");
        EXPECT_NE(ErrorOf([&] { p->RenameTable(u"P2"); }).Code, -1);
    }
    // C could be opened by the rename, so it is the table where a half-finished rename would show
    // P2.
    EXPECT_EQ(Half(*db.StoredConstraints(u"C"), u"FK_C")->ReferencedTableName, u"P");
    EXPECT_EQ(Half(*db.StoredConstraints(u"D"), u"FK_D")->ReferencedTableName, u"P");
}

// A rename of P has to update the table name in every key that references it, and it also turns
// temporary key names into final ones in both tables.
TEST_F(ForeignKeyDefinitions, RenamingTheReferencedTableRenamesTheReferencesAndStripsTemporaryNames) {
    db.CreateP();
    core_test::TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    defs.Field(u"PID", aftInteger);
    defs.Field(u"QID", aftInteger);
    fk_test::AddPrimaryKey(defs, u"PKC", u"ID");
    AddKey(defs, u"FK_C", {u"PID"}, u"P");
    // The name carries the temporary prefix. After the rename QRDFKTNP_FK9 becomes FK9, and its
    // partner becomes FK9_Action.
    AddKey(defs, u"QRDFKTNP_FK9", {u"QID"}, u"P");
    local_test::CreateTable(*db.Session, u"C", defs);
    {
        local_test::Cursor p(*db.Session, u"P");
        p->RenameTable(u"P2");
    }
    auto c = db.StoredConstraints(u"C");
    // The keys keep their places in the list; only the name of the last one changes.
    EXPECT_EQ(ConstraintNames(*c), (Names{"PKC", "FK_C", "FK9"}));
    EXPECT_EQ(Half(*c, u"FK_C")->ReferencedTableName, u"P2");
    EXPECT_EQ(Half(*c, u"FK9")->ReferencedTableName, u"P2");
    EXPECT_EQ(Half(*c, u"FK9")->ReferencedFKName, u"FK9_Action");
    auto p2 = db.StoredConstraints(u"P2");
    // The halves in P2 must follow the stripped name, otherwise looking up the partner by name
    // would fail.
    EXPECT_EQ(ConstraintNames(*p2), (Names{"PKP", "FK_C_Action", "FK9_Action"}));
    EXPECT_EQ(Half(*p2, u"FK9_Action")->ReferencedFKName, u"FK9");
    // The rename concerns P only, so the halves stored there still name C as the referencing
    // table.
    EXPECT_EQ(Half(*p2, u"FK9_Action")->ReferencedTableName, u"C");
}

// Repeats registration and deletion without a disk file. All reading goes through the one session,
// as StoredConstraints works on the fixture's file.
TEST_F(ForeignKeyDefinitions, KeysOfAMemoryDatabaseAreKeptInBothTablesToo) {
    auto memory = local_test::NewSession("");
    const auto constraints = [&](const std::u16string& Table) {
        local_test::Cursor c(*memory, Table);
        c.Open();
        Names names = ConstraintNames(*c->ConstraintDefs());
        // The names are copied first and the table is closed at once, so that no cursor of this
        // helper is left open when C is later opened exclusively.
        c->CloseTable();
        return names;
    };
    core_test::TTableDefs p;
    p.Field(u"ID", aftInteger);
    fk_test::AddPrimaryKey(p, u"PKP", u"ID");
    local_test::CreateTable(*memory, u"P", p);
    core_test::TTableDefs c;
    c.Field(u"ID", aftInteger);
    c.Field(u"PID", aftInteger);
    AddKey(c, u"FK_C", {u"PID"}, u"P", cfkaCascade);
    local_test::CreateTable(*memory, u"C", c);
    EXPECT_EQ(constraints(u"P"), (Names{"PKP", "FK_C_Action"}));
    // C has no primary key here, so the foreign key is its only constraint.
    EXPECT_EQ(constraints(u"C"), Names{"FK_C"});
    {
        local_test::Cursor cursor(*memory, u"C");
        // Exclusive mode is set before the open, as in the fixture's Open.
        cursor->SetExclusive(true);
        cursor.Open();
        cursor->DeleteConstraint(u"FK_C", false, false);
    }
    EXPECT_EQ(constraints(u"P"), Names{"PKP"});
    EXPECT_EQ(constraints(u"C"), Names{});
}

// A plain test without the fixture: the function is called on the class and needs neither an
// engine nor a database.
TEST(ForeignKeyTempNames, ThePrefixIsTakenOff) {
    // A name that consists of nothing but the prefix is refused, because an empty key name would
    // be left.
    EXPECT_EQ(ErrorOf([] { TQRDTableData::StripForeignKeyTempName(u"QRDFKTNP_"); }),
              Error(11585, "Invalid foreign key tempoaray name = QRDFKTNP_"));
    // The prefix is matched regardless of case, while the rest comes back unchanged: qrdfktnp_ab
    // gives ab.
    EXPECT_EQ(TQRDTableData::StripForeignKeyTempName(u"qrdfktnp_ab"), u"ab");
    // A name without the prefix passes through as it is, so the function can be applied to any key
    // name.
    EXPECT_EQ(TQRDTableData::StripForeignKeyTempName(u"AB"), u"AB");
}

}  // namespace
}  // namespace qrd
