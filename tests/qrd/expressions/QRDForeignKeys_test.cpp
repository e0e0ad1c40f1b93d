// Foreign keys at work on a disk database with the real expressions: the check of a
// referencing record under each match type, the check of the records a key is added
// to, and the referential actions of a deleted or updated referenced record, also
// along a table that references itself, through a nested level that reaches a table
// an outer level changed, and along a chain deeper than the actions may nest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "qrd/storage/pages/QRDCache.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/local/ForeignKeyFixture.h"

namespace qrd {
namespace {

using core_test::WithCode;
using fk_test::AddKey;
using fk_test::AddPrimaryKey;
using Rows = std::vector<std::string>;

// Builds small tables with foreign keys, changes their records through cursors and compares the
// reported error and the records left with what is expected. The fixture class owns the engine
// scope, a count of opened cursors and the database; its helpers wrap an insert, a delete or an
// edit into an Outcome, and a table's contents into sorted strings. A test first creates the
// referenced table and its records, then the referencing ones, since a key already in force checks
// each insert. The cursor count shows whether a check looked into another table at all. Some tests
// alter the definitions held in memory to reach errors that normal use would not give.
std::string Utf8(const std::u16string& Text) { return platform::WideToUtf8(Text); }

// What an insert, delete or update through a cursor reported.
struct Outcome {
    // 0 stands for success. The refusals expected here arrive as -8 from an insert, -3 from a
    // delete and -2 from an update; the engine's own number, such as 11420, is part of the message
    // text.
    int32_t Code = 0;
    std::string Message;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest prints an Outcome through this when a comparison fails, so the log shows code and
// message instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << o.Code << " \"" << o.Message << "\""; }

const Outcome Accepted{0, ""};

// The destructor body runs before the members are destroyed, so the database has to be dropped
// there by hand. Left to the member destructors, it would still be open when the expressions are
// shut down.
class ForeignKeyRecords : public ::testing::Test {
protected:
    ForeignKeyRecords() {
        StartUpExpressions();
        db = std::make_unique<fk_test::ForeignKeyTables>();
    }
    ~ForeignKeyRecords() override {
        db.reset();
        ShutDownExpressions();
    }

    // P holding 0, 1 and 2; C holding (10, 1), (11, 1), (12, 2) and (13, NULL) under
    // FK_C with the actions given.
    void MakeFixture(TQRDConstraintForeignKeyAction Delete, TQRDConstraintForeignKeyAction Update = cfkaDefault) {
        // Order matters: P's records must exist before C's, because FK_C is part of C from its
        // creation and would refuse (10, 1) without record 1. An ASSERT that fails in here leaves
        // just this helper; the calling test runs on.
        db->CreateP();
        db->CreateC(true, Delete, Update);
        for (int64_t id : {0, 1, 2}) ASSERT_EQ(Insert(u"P", id, std::nullopt), Accepted);
        ASSERT_EQ(Insert(u"C", 10, 1), Accepted);
        ASSERT_EQ(Insert(u"C", 11, 1), Accepted);
        ASSERT_EQ(Insert(u"C", 12, 2), Accepted);
        ASSERT_EQ(Insert(u"C", 13, std::nullopt), Accepted);
    }

    // A record of two integer fields (the second NULL when not given), posted.
    Outcome Insert(const std::u16string& Table, int64_t First, std::optional<int64_t> Second) {
        // Opens a cursor of its own, which adds one to cursors.Opened in tests that count around
        // this call. For P callers pass no second value, as its second field is text.
        auto c = db->Open(Table);
        c->NewRecord();
        c->SetInt(0, First);
        if (Second.has_value())
            c->SetInt(1, *Second);
        else
            core_test::TRecord::SetNullAt(c->Current(), 1, true);
        (*c)->InternalPost(true);
        // A refused post is read from the cursor's error code and message, so a test can go on
        // after it and look at the records.
        return {(*c)->ErrorCode(), Utf8((*c)->ErrorMessage())};
    }

    // The records as "first:second" ("-" for NULL), sorted.
    Rows Records(const std::u16string& Table, TQRDLocalSession* On = nullptr) {
        // Without On the fixture's usual session reads; passing another session shows what that
        // one sees of the same table.
        auto c = db->Open(Table, false, On);
        Rows rows;
        (*c)->InternalFirst();
        while ((*c)->GetRecordBuffer(grmNext) == grrOK) {
            const bool secondNull = (c->Current()[0] & 2u) != 0;  // the NULL bit of field 1
            rows.push_back(std::to_string(c->Int(0)) + ":" + (secondNull ? "-" : std::to_string(c->Int(1))));
        }
        // The sort is by text, not by number, so "10:1" would come before "2:-". Expected lists
        // have to be written in that order.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // A cursor on the record whose first field is Key.
    std::unique_ptr<local_test::Cursor> OnRecord(const std::u16string& Table, int64_t Key) {
        // Scans from the first record and returns as soon as the key is met, leaving the cursor on
        // that record for the delete or edit that follows.
        auto c = db->Open(Table);
        (*c)->InternalFirst();
        while ((*c)->GetRecordBuffer(grmNext) == grrOK)
            if (c->Int(0) == Key) return c;
        // The test is marked as failed but a cursor is still returned, so callers can use the
        // result without a null check.
        ADD_FAILURE() << "no record " << Key;
        return c;
    }

    Outcome Delete(const std::u16string& Table, int64_t Key) {
        // A refusal by a referential action is reported through this cursor, even when the
        // violated key belongs to another table.
        auto c = OnRecord(Table, Key);
        (*c)->InternalDelete();
        return {(*c)->ErrorCode(), Utf8((*c)->ErrorMessage())};
    }

    // Changes the record Key by Change, as a dataset posts an edit.
    Outcome Edit(const std::u16string& Table, int64_t Key, const std::function<void(local_test::Cursor&)>& Change) {
        auto c = OnRecord(Table, Key);
        (*c)->InternalEdit();
        // Change may set a single field, so the other fields of the edit buffer have to come from
        // the stored record first. Without the copy the post would not carry their present values.
        std::memcpy((*c)->EditRecordBuffer(), (*c)->CurrentRecordBuffer(),
                    static_cast<size_t>((*c)->RecordBufferSize()));
        Change(*c);
        (*c)->InternalPost(false);
        return {(*c)->ErrorCode(), Utf8((*c)->ErrorMessage())};
    }
    // Changes integer field FieldNo of the record Key to Value.
    Outcome Update(const std::u16string& Table, int64_t Key, int32_t FieldNo, int64_t Value) {
        // FieldNo counts from 0: for S, 0 is the ID that others reference and 1 is PARENT, the
        // referencing side.
        return Edit(Table, Key, [&](local_test::Cursor& C) { C.SetInt(FieldNo, Value); });
    }

    // S (ID, primary key PKS; PARENT) with FK_S on PARENT referencing S itself.
    void MakeSelfReferencing(const std::u16string& Name, TQRDConstraintForeignKeyAction Delete,
                             TQRDConstraintForeignKeyAction Update) {
        core_test::TTableDefs defs;
        defs.Field(u"ID", aftInteger);
        defs.Field(u"PARENT", aftInteger);
        AddPrimaryKey(defs, u"PK" + Name, u"ID");
        // The key names the very table being created, so both sides of it come into being with the
        // one CreateTable call below.
        AddKey(defs, u"FK_" + Name, {u"PARENT"}, Name, Delete, Update);
        local_test::CreateTable(*db->Session, Name, defs);
    }

    // Members are built in this order and destroyed in reverse: the engine scope exists before the
    // database is opened and outlasts it.
    local_test::LocalEngineScope engine;
    fk_test::PrivateCursorCount cursors;
    std::unique_ptr<fk_test::ForeignKeyTables> db;
};

// ---- Checking referencing records ----

TEST_F(ForeignKeyRecords, AReferencingRecordIsCheckedUnderItsMatchType) {
    // P2 holds the single pair (1, 5), so a lookup on both columns succeeds for (1, 5) and fails
    // for (1, 6), while a lookup on B alone succeeds for 5 and fails for 6.
    core_test::TTableDefs p2;
    p2.Field(u"A", aftInteger);
    p2.Field(u"B", aftInteger);
    p2.Index(u"PKP2", {u"A", u"B"}, true, true);
    local_test::CreateTable(*db->Session, u"P2", p2);
    ASSERT_EQ(Insert(u"P2", 1, 5), Accepted);
    core_test::TTableDefs c2;
    c2.Field(u"X", aftInteger);
    c2.Field(u"Y", aftInteger);
    AddKey(c2, u"FK2", {u"X", u"Y"}, u"P2");
    local_test::CreateTable(*db->Session, u"C2", c2);
    const std::string refused = "Error adding record, table name = C2, InMemory = 0, Temporary = 0\r\n" +
                                WithCode("Constraint foreign key 'FK2' violated in table 'C2'", 11420);
    const std::string prefix = "Error adding record, table name = C2, InMemory = 0, Temporary = 0\r\n";
    struct Case {
        int32_t Match;
        std::optional<int64_t> X;
        std::optional<int64_t> Y;
        Outcome Expected;
        // How many cursors the check itself may open: 0 when the NULLs alone decide, 1 when P2 is
        // searched. Unset means the count is not compared.
        std::optional<int32_t> Opened;
        int32_t ObjectID = 0;  // a column object id naming no field, when set
    };
    // Default match accepts a record as soon as one column is NULL. Full match accepts all NULL
    // but refuses (NULL, 5) without a search. Partial match searches by the columns that have a
    // value, so (NULL, 5) finds (1, 5) and (NULL, 6) is refused. C2 has no primary key, so the
    // same pair can be accepted more than once.
    const std::vector<Case> cases = {
        {cfkmtDefault, std::nullopt, 5, Accepted, 0},
        {cfkmtDefault, 1, 5, Accepted, 1},
        {cfkmtDefault, 1, 6, {-8, refused}, 1},
        {cfkmtFull, std::nullopt, std::nullopt, Accepted, 0},
        {cfkmtFull, std::nullopt, 5, {-8, refused}, 0},
        {cfkmtPartial, std::nullopt, 5, Accepted, 1},
        {cfkmtPartial, std::nullopt, 6, {-8, refused}, 1},
        {cfkmtPartial, std::nullopt, std::nullopt, Accepted, 0},
        {3, 1, 5,
         {-8, prefix + WithCode("Error checking constraint foreign key 'FK2' in table 'C2' - invalid match type = 3",
                                11421)},
         std::nullopt},
        {cfkmtDefault, 1, 5,
         {-8, prefix + WithCode("Error checking constraint foreign key 'FK2' in table 'C2' - invalid column "
                                "specification, column index = 0, column object id = 99",
                                11422)},
         std::nullopt, 99},
    };
    auto holder = db->Open(u"C2");  // keeps C2's table data, whose key is changed by hand
    auto* key = static_cast<TQRDConstraintDefForeignKey*>(
        (*holder)->TableData()->ConstraintManager()->ConstraintDefs()->GetDefByName(u"FK2"));
    ASSERT_NE(key, nullptr);
    // Kept because the last case overwrites the id with 99; the loop sets it again on each pass,
    // so no case inherits another's damage.
    const int32_t firstColumn = key->Columns[0].ColumnObjectID;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::to_string(test.Match) + " " + (test.X ? std::to_string(*test.X) : "NULL") + ", " +
                     (test.Y ? std::to_string(*test.Y) : "NULL"));
        // The cast lets 3, which is none of the match types used above, reach the check and raise
        // its own error.
        key->MatchType = static_cast<TQRDConstraintForeignKeyMatchType>(test.Match);
        key->Columns[0].ColumnObjectID = test.ObjectID != 0 ? test.ObjectID : firstColumn;
        auto c = db->Open(u"C2");
        c->NewRecord();
        for (int32_t f = 0; f < 2; ++f) {
            const std::optional<int64_t>& value = f == 0 ? test.X : test.Y;
            if (value.has_value())
                c->SetInt(f, *value);
            else
                core_test::TRecord::SetNullAt(c->Current(), f, true);
        }
        // Taken after the cursor c is open, so the difference counts what the post opens and not c
        // itself.
        const int32_t before = cursors.Opened;
        (*c)->InternalPost(true);
        EXPECT_EQ((Outcome{(*c)->ErrorCode(), Utf8((*c)->ErrorMessage())}), test.Expected);
        if (test.Opened.has_value()) {
            EXPECT_EQ(cursors.Opened - before, *test.Opened);
        }
    }
}

// Refuses (21, 9), since P has no 9, and shows that a NULL reference is accepted without opening
// P. Here the count starts before Insert, so its own cursor is the 1.
TEST_F(ForeignKeyRecords, AnInsertIntoTheReferencingTableNeedsItsReferencedRecord) {
    MakeFixture(cfkaDefault);
    EXPECT_EQ(Insert(u"C", 21, 9),
              (Outcome{-8, "Error adding record, table name = C, InMemory = 0, Temporary = 0\r\n" +
                               WithCode("Constraint foreign key 'FK_C' violated in table 'C'", 11420)}));
    EXPECT_EQ(Insert(u"C", 20, 2), Accepted);
    const int32_t before = cursors.Opened;
    EXPECT_EQ(Insert(u"C", 22, std::nullopt), Accepted);
    EXPECT_EQ(cursors.Opened - before, 1);  // the cursor of the insert itself
    EXPECT_EQ(Records(u"C"), (Rows{"10:1", "11:1", "12:2", "13:-", "20:2", "22:-"}));
}

// Adding a key checks the records already there. (14, 9) references nothing, so the whole addition
// fails, with 11586 rather than the 11420 of a refused single record.
TEST_F(ForeignKeyRecords, AKeyAddedToATableWithAnOrphanAddsNothing) {
    db->CreateP();
    db->CreateC(false);
    for (int64_t id : {0, 1, 2}) ASSERT_EQ(Insert(u"P", id, std::nullopt), Accepted);
    ASSERT_EQ(Insert(u"C", 10, 1), Accepted);
    ASSERT_EQ(Insert(u"C", 13, std::nullopt), Accepted);
    ASSERT_EQ(Insert(u"C", 14, 9), Accepted);
    TQRDConstraintDefForeignKey key;
    fk_test::SetKey(key, u"FK_C", {u"PID"}, u"P");
    {
        auto c = db->Open(u"C", true);
        EXPECT_EQ(core_test::ErrorOf([&] { (*c)->AddForeignKey(&key); }),
                  core_test::Error(11586, "Constraint foreign key 'FK_C' violated in table 'C'"));
    }
    // A key is stored in two halves, FK_C with C and FK_C_Action with P. Both tables are checked
    // so that a failed addition leaves neither half behind.
    EXPECT_EQ(fk_test::ConstraintNames(*db->StoredConstraints(u"C")), (std::vector<std::string>{"PKC"}));
    EXPECT_EQ(fk_test::ConstraintNames(*db->StoredConstraints(u"P")), (std::vector<std::string>{"PKP"}));
    // With the orphan gone, (10, 1) and (13, NULL) remain and both satisfy the key, so the same
    // definition object is now accepted.
    ASSERT_EQ(Delete(u"C", 14), Accepted);
    {
        auto c = db->Open(u"C", true);
        (*c)->AddForeignKey(&key);
    }
    EXPECT_NE(fk_test::Half(*db->StoredConstraints(u"P"), u"FK_C_Action"), nullptr);
}

// A record that cannot be loaded must stop the addition with an error. Taking the failed read for
// the end of the table would let the orphan (11, 9) slip through.
TEST_F(ForeignKeyRecords, AKeyIsNotAddedWhenARecordCannotBeRead) {
    db->CreateP();
    db->CreateC(false);
    for (int64_t id : {0, 1}) ASSERT_EQ(Insert(u"P", id, std::nullopt), Accepted);
    ASSERT_EQ(Insert(u"C", 10, 1), Accepted);
    ASSERT_EQ(Insert(u"C", 11, 9), Accepted);  // an orphan the check must not miss
    TQRDConstraintDefForeignKey key;
    fk_test::SetKey(key, u"FK_C", {u"PID"}, u"P");
    {
        auto c = db->Open(u"C", true);
        (*c)->InternalFirst();
        ASSERT_EQ((*c)->GetRecordBuffer(grmNext), grrOK);
        // Reading one record first tells which page holds C's data, so the hook can fail that page
        // alone and leave the rest of the table readable.
        const int32_t dataPage = (*c)->CurrentRecordID.PageNo;
        TQRDTableCache* cache = (*c)->TableData()->Cache();
        cache->SetPageOperationHook([&](TQRDCachePageOperation Operation, int32_t PageNo) {
            if (Operation == TQRDCachePageOperation::GetPage && PageNo == dataPage)
                RaiseQRDErrorText(99999, u"page unreadable");
        });
        const core_test::RaisedError error = core_test::ErrorOf([&] { (*c)->AddForeignKey(&key); });
        // The hook captures dataPage by reference and must be removed before that local goes out
        // of scope. ErrorOf has caught the error by then, so this line is reached.
        cache->SetPageOperationHook(nullptr);
        EXPECT_EQ(error.Code, 11480);
        // Only the start and the tail of the message are compared, because the page number between
        // them depends on the file's layout.
        EXPECT_EQ(error.Message.rfind("Error - cannot load record (PageNo = ", 0), 0u) << error.Message;
        EXPECT_NE(error.Message.find(") in table 'C' - Native error: 11480"), std::string::npos) << error.Message;
    }
    EXPECT_EQ(fk_test::ConstraintNames(*db->StoredConstraints(u"C")), (std::vector<std::string>{"PKC"}));
    EXPECT_EQ(fk_test::ConstraintNames(*db->StoredConstraints(u"P")), (std::vector<std::string>{"PKP"}));
}

TEST_F(ForeignKeyRecords, ASelfReferencingKeyAddedToRecordsChecksEachAgainstTheSameTable) {
    core_test::TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    defs.Field(u"PARENT", aftInteger);
    AddPrimaryKey(defs, u"PKS", u"ID");
    local_test::CreateTable(*db->Session, u"S", defs);
    ASSERT_EQ(Insert(u"S", 1, std::nullopt), Accepted);
    ASSERT_EQ(Insert(u"S", 2, 1), Accepted);
    ASSERT_EQ(Insert(u"S", 3, 2), Accepted);
    ASSERT_EQ(Insert(u"S", 4, 9), Accepted);
    TQRDConstraintDefForeignKey key;
    fk_test::SetKey(key, u"FK_S", {u"PARENT"}, u"S");
    {
        auto s = db->Open(u"S", true);
        EXPECT_EQ(core_test::ErrorOf([&] { (*s)->AddForeignKey(&key); }),
                  core_test::Error(11586, "Constraint foreign key 'FK_S' violated in table 'S'"));
    }
    // Points record 4 at 3 instead of the missing 9, after which 2, 3 and 4 each reference a
    // record of S.
    ASSERT_EQ(Update(u"S", 4, 1, 3), Accepted);
    {
        auto s = db->Open(u"S", true);
        (*s)->AddForeignKey(&key);
    }
    // The added key now guards new records too. The refused insert stores nothing, so ID 5 is free
    // for the next line.
    EXPECT_EQ(Insert(u"S", 5, 9).Code, -8);
    EXPECT_EQ(Insert(u"S", 5, 4), Accepted);
    EXPECT_EQ(Records(u"S"), (Rows{"1:-", "2:1", "3:2", "4:3", "5:4"}));
}

// ---- Referential actions ----

TEST_F(ForeignKeyRecords, DeletingAReferencedRecordRunsTheDeleteAction) {
    const std::string refused =
        WithCode("Cannot delete record(s) in table 'P' - constraint foreign key 'FK_C' in table 'C' violated", 11455);
    struct Case {
        const char* Name;
        TQRDConstraintForeignKeyAction Action;
        Outcome Expected;
        Rows P;
        Rows C;
    };
    const Rows all{"10:1", "11:1", "12:2", "13:-"};
    // P's record 1 is deleted, which (10, 1) and (11, 1) reference. Set default turns them into
    // 10:0 and 11:0, which holds because P has a record 0. No action leaves both pointing at the
    // missing 1. A refused delete keeps both tables as they were.
    const std::vector<Case> cases = {
        {"cascade", cfkaCascade, Accepted, {"0:-", "2:-"}, {"12:2", "13:-"}},
        {"restrict", cfkaDefault, {-3, refused}, {"0:-", "1:-", "2:-"}, all},
        {"set null", cfkaSetNull, Accepted, {"0:-", "2:-"}, {"10:-", "11:-", "12:2", "13:-"}},
        {"set default", cfkaSetDefault, Accepted, {"0:-", "2:-"}, {"10:0", "11:0", "12:2", "13:-"}},
        {"no action", cfkaNoAction, Accepted, {"0:-", "2:-"}, all},
        {"invalid", static_cast<TQRDConstraintForeignKeyAction>(5),
         {-3, WithCode("Error - invalid foreign key action (5) in table 'P' referencing foreign key 'FK_C' in table 'C'",
                       11456)},
         {"0:-", "1:-", "2:-"}, all},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // Each case starts from a fresh database, since the one before changed its records. The
        // new one is constructed before the assignment destroys the old, so two exist for a
        // moment.
        db = std::make_unique<fk_test::ForeignKeyTables>();
        MakeFixture(test.Action);
        const int32_t before = cursors.Opened;
        EXPECT_EQ(Delete(u"P", 1), test.Expected);
        if (test.Action == cfkaNoAction) {
            // No action does not even open C, unlike an action that has to find the referencing
            // records.
            EXPECT_EQ(cursors.Opened - before, 1);  // the deleting cursor alone
        }
        EXPECT_EQ(Records(u"P"), test.P);
        EXPECT_EQ(Records(u"C"), test.C);
    }
}

// Set default is itself checked against the key: the default becomes 7, P has no 7, and so the
// delete fails with the key's own violation and both tables keep their records.
TEST_F(ForeignKeyRecords, ADefaultThatReferencesNothingIsRefused) {
    MakeFixture(cfkaSetDefault);
    // Holding C open keeps the table data whose default is changed on the next line, so the delete
    // works with 7.
    auto holder = db->Open(u"C");
    (*holder)->TableData()->FieldManager()->FieldDefs()->GetFieldDefByName(u"PID")->DefaultValue().SetAsInteger(7);
    EXPECT_EQ(Delete(u"P", 1), (Outcome{-3, WithCode("Constraint foreign key 'FK_C' violated in table 'C'", 11420)}));
    EXPECT_EQ(Records(u"P"), (Rows{"0:-", "1:-", "2:-"}));
    EXPECT_EQ(Records(u"C"), (Rows{"10:1", "11:1", "12:2", "13:-"}));
}

TEST_F(ForeignKeyRecords, ActionsOfADamagedDefinitionAreRefusedAndChangeNothing) {
    MakeFixture(cfkaCascade);
    auto holder = db->Open(u"P");
    TQRDTableData* p = (*holder)->TableData();
    // This is P's half of the key. Its ReferencedTableName holds C, the table that carries the
    // key, as the value put back at the end shows.
    auto* action = static_cast<TQRDConstraintDefForeignKeyAction*>(
        p->ConstraintManager()->ConstraintDefs()->GetDefByName(u"FK_C_Action"));
    ASSERT_NE(action, nullptr);
    // The primary index lost.
    TQRDIndexDef* primary = p->IndexManager()->IndexDefs()->FindPrimaryIndex();
    // Changed in memory only, and set back before the next step, which would otherwise meet this
    // error instead of its own.
    primary->Primary = false;
    EXPECT_EQ(Delete(u"P", 1),
              (Outcome{-3, WithCode("Error checking constraint foreign key 'FK_C' in table 'C' - primary key not found "
                                    "in referenced table 'P'",
                                    11457)}));
    primary->Primary = true;
    // The referencing table gone from the file.
    action->ReferencedTableName = u"GONE";
    const Outcome gone = Delete(u"P", 1);
    EXPECT_EQ(gone.Code, -3);
    // The outer wording is left open; what counts is that the message names the table and carries
    // the native error 10797.
    EXPECT_NE(gone.Message.find("GONE"), std::string::npos) << gone.Message;
    EXPECT_NE(gone.Message.find("Native error: 10797"), std::string::npos) << gone.Message;
    action->ReferencedTableName = u"C";
    EXPECT_EQ(Records(u"P"), (Rows{"0:-", "1:-", "2:-"}));
    EXPECT_EQ(Records(u"C"), (Rows{"10:1", "11:1", "12:2", "13:-"}));
}

// The update action runs when the referenced value changes, not on every edit: changing NAME opens
// just the editing cursor. Moving ID from 1 to 5 then carries 10 and 11 along to 5.
TEST_F(ForeignKeyRecords, ChangingAReferencedKeyRunsTheUpdateAction) {
    MakeFixture(cfkaDefault, cfkaCascade);
    int32_t before = cursors.Opened;
    EXPECT_EQ(Edit(u"P", 1, [](local_test::Cursor& C) { C.SetText(1, "one"); }), Accepted);  // NAME only
    EXPECT_EQ(cursors.Opened - before, 1);
    EXPECT_EQ(Update(u"P", 1, 0, 5), Accepted);
    EXPECT_EQ(Records(u"C"), (Rows{"10:5", "11:5", "12:2", "13:-"}));

    db = std::make_unique<fk_test::ForeignKeyTables>();
    // The same change of ID under the default action is refused, and neither P nor C may show a
    // trace of it.
    MakeFixture(cfkaDefault, cfkaDefault);
    EXPECT_EQ(Update(u"P", 1, 0, 5),
              (Outcome{-2, "Error updating record: " +
                               WithCode("Cannot update record(s) in table 'P' - constraint foreign key 'FK_C' in "
                                        "table 'C' violated",
                                        11454)}));
    EXPECT_EQ(Records(u"P"), (Rows{"0:-", "1:-", "2:-"}));
    EXPECT_EQ(Records(u"C"), (Rows{"10:1", "11:1", "12:2", "13:-"}));
}

// The filter covers 0 and 1. Deleting 1 takes 10 and 11 with it, while 0 has no referencing
// records; 2 lies outside the filter and keeps 12.
TEST_F(ForeignKeyRecords, ACascadeThroughAFilteredBulkDelete) {
    MakeFixture(cfkaCascade);
    auto p = db->Open(u"P");
    (*p)->ActivateFilters(u"ID <= 1", false, false);
    EXPECT_EQ((*p)->GetRecordCount(), 2);
    (*p)->DeleteVisibleRecords();
    p.reset();
    EXPECT_EQ(Records(u"P"), (Rows{"2:-"}));
    EXPECT_EQ(Records(u"C"), (Rows{"12:2", "13:-"}));
}

// S holding (1, NULL), (2, 1), (3, 2) and (4, 4) under FK_S, cascading deletes and updates.
class SelfReferencingRecords : public ForeignKeyRecords {
protected:
    // EXPECT is used because GoogleTest's ASSERT macros return from the function and cannot stand
    // in a constructor. Record 4 is stored with NULL first and pointed at itself by an update,
    // when the record it references already exists.
    SelfReferencingRecords() {
        MakeSelfReferencing(u"S", cfkaCascade, cfkaCascade);
        EXPECT_EQ(Insert(u"S", 1, std::nullopt), Accepted);
        EXPECT_EQ(Insert(u"S", 2, 1), Accepted);
        EXPECT_EQ(Insert(u"S", 3, 2), Accepted);
        EXPECT_EQ(Insert(u"S", 4, std::nullopt), Accepted);
        EXPECT_EQ(Update(u"S", 4, 1, 4), Accepted);
        EXPECT_EQ(Records(u"S"), (Rows{"1:-", "2:1", "3:2", "4:4"}));
    }

    std::unique_ptr<local_test::Cursor> Filtered(const std::u16string& Filter) {
        auto c = db->Open(u"S");
        (*c)->ActivateFilters(Filter, false, false);
        (*c)->GetRecordCount();  // the visible records' bitmap, as a statement builds it
        return c;
    }
};

// Each level deletes the records referencing the one above: 1 takes 2, and 2 takes 3. Record 4
// references only itself and stays.
TEST_F(SelfReferencingRecords, DeletingTheRootTakesTheChain) {
    EXPECT_EQ(Delete(u"S", 1), Accepted);
    EXPECT_EQ(Records(u"S"), (Rows{"4:4"}));
}

// The cascade of record 4 finds record 4 again. It must not start over on it; the single cursor
// opened during the delete shows that no further level was entered.
TEST_F(SelfReferencingRecords, ABulkDeleteOfARecordReferencingItselfEnds) {
    auto c = Filtered(u"ID = 4");
    const int32_t before = cursors.Opened;
    (*c)->DeleteVisibleRecords();
    EXPECT_EQ(cursors.Opened - before, 1);
    c.reset();
    EXPECT_EQ(Records(u"S"), (Rows{"1:-", "2:1", "3:2"}));
}

// Both records are in the visible set when the delete starts. If 1 goes first, its cascade has
// already removed 2 and 3, and 2 must then be skipped without an error.
TEST_F(SelfReferencingRecords, ABulkDeletePassesOverRecordsItsActionsDeleted) {
    auto c = Filtered(u"ID IN (1, 2)");
    (*c)->DeleteVisibleRecords();
    c.reset();
    EXPECT_EQ(Records(u"S"), (Rows{"4:4"}));
}

// Changing ID from 4 to 6 cascades into PARENT of the same record. Writing the record back with
// its earlier PARENT would give 6:4, a reference to nothing; 6:6 shows that the cascaded value
// survives.
TEST_F(SelfReferencingRecords, ABulkUpdateOfARecordReferencingItselfKeepsTheCascadedReference) {
    auto c = Filtered(u"ID = 4");
    TQRDWideStringList names;
    names.Add(u"ID");
    TQRDVariant six(bftSignedInt32);
    six.SetAsInteger(6);
    (*c)->UpdateVisibleRecords(&names, {&six}, false);
    c.reset();
    EXPECT_EQ(Records(u"S"), (Rows{"1:-", "2:1", "3:2", "6:6"}));
}

// Record 1 of S is referenced by S's own record 2, whose key cascades, and by D's record 10, whose
// key refuses. Record 2 must be back after the refusal although a nested level had deleted it.
TEST_F(ForeignKeyRecords, ARefusalAfterANestedLevelOnTheSameTableUndoesTheWholeDelete) {
    MakeSelfReferencing(u"S", cfkaCascade, cfkaDefault);
    ASSERT_EQ(Insert(u"S", 1, std::nullopt), Accepted);
    ASSERT_EQ(Insert(u"S", 2, 1), Accepted);
    core_test::TTableDefs d;
    d.Field(u"ID", aftInteger);
    d.Field(u"SID", aftInteger);
    AddKey(d, u"FK_D", {u"SID"}, u"S");
    local_test::CreateTable(*db->Session, u"D", d);
    ASSERT_EQ(Insert(u"D", 10, 1), Accepted);
    EXPECT_EQ(Delete(u"S", 1),
              (Outcome{-3, WithCode("Cannot delete record(s) in table 'S' - constraint foreign key 'FK_D' in table "
                                    "'D' violated",
                                    11455)}));
    EXPECT_EQ(Records(u"S"), (Rows{"1:-", "2:1"}));
    EXPECT_EQ(Records(u"D"), (Rows{"10:1"}));
    // A second session reads the tables as well, so the result does not rest on what the deleting
    // session holds in memory.
    TQRDLocalSession& fresh = db->Other();
    EXPECT_EQ(Records(u"S", &fresh), (Rows{"1:-", "2:1"}));
    EXPECT_EQ(Records(u"D", &fresh), (Rows{"10:1"}));
    // With D's record gone nothing refuses any more, and the same delete now removes both records
    // of S.
    ASSERT_EQ(Delete(u"D", 10), Accepted);
    EXPECT_EQ(Delete(u"S", 1), Accepted);
    EXPECT_EQ(Records(u"S", &fresh), Rows{});
}

// Deleting record 1 nests one level deeper for each further record of the chain. 200 records stay
// under the limit of 256 and all go; 300 exceed it, and the error must leave all 300 in place.
TEST_F(ForeignKeyRecords, ACascadeAlongAChainStopsBeforeTheNestingLimit) {
    struct Case {
        int64_t Length;
        Outcome Expected;
        size_t Left;
    };
    const std::vector<Case> cases = {
        {200, Accepted, 0},
        {300,
         {-3, WithCode("Error - referential actions nested deeper than 256 levels in table 'L'", 11380)},
         300},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Length);
        db = std::make_unique<fk_test::ForeignKeyTables>();
        MakeSelfReferencing(u"L", cfkaCascade, cfkaDefault);
        ASSERT_EQ(Insert(u"L", 1, std::nullopt), Accepted);
        // Ascending order is required: each record references the one before it, which has to be
        // stored already.
        for (int64_t id = 2; id <= test.Length; ++id) ASSERT_EQ(Insert(u"L", id, id - 1), Accepted);
        EXPECT_EQ(Delete(u"L", 1), test.Expected);
        EXPECT_EQ(Records(u"L").size(), test.Left);
    }
}

}  // namespace
}  // namespace qrd
