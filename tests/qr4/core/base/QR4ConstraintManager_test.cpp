// The constraint manager on a small table with test indexes: the checks in list order
// with their errors, CHECK bounds, the binding of names to object ids, generated names,
// the constraints of primary and unique indexes and the action records of foreign keys.

#include "qr4/core/base/QR4ConstraintManager.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/ManagedTableDoubles.h"

namespace qr4::core_test {
namespace {

// The table and the cursor are both built from this list, so a record laid out for one can be read
// through the other. U is unsigned, for the bounds that a signed 32-bit type could not hold.
const std::vector<FieldSpec> TableFields = {
    {"ID", aftInteger}, {"NAME", aftString, 20}, {"N", aftInteger}, {"U", aftCardinal}, {"V", aftString, 10}};

class ConstraintManagerTest : public ::testing::Test {
protected:
    ConstraintManagerTest() : Table(&Database, "T", TableFields), Cursor(TableFields), Record(Table) {
        // The cursor shares Record's buffer, so a value set in Record is what the manager sees
        // through the cursor, with no further call.
        Cursor.FCurrentRecordBuffer = Record.Data();
    }

    TQR4BaseConstraintManager& Manager() { return *Table.ConstraintManager(); }
    TQR4ConstraintDefs& Defs() { return Manager().ConstraintDefs(); }

    // The columns start with object id 0 and the index is known by name only. LinkObjectIds fills
    // in the ids, so a test that checks the key calls it first, after defining the index.
    TQR4ConstraintDefUnique* AddKey(bool Primary, const std::string& Name, const std::string& Index,
                                    std::vector<std::string> Columns) {
        TQR4ConstraintDefUnique* key = Primary ? Defs().AddPK() : Defs().AddUnique();
        key->SetName(Name);
        key->IndexName = Index;
        for (const std::string& c : Columns) key->Columns.push_back({c, 0});
        return key;
    }
    TQR4ConstraintDefCheck* AddCheck(const std::string& Name, const std::string& Column) {
        TQR4ConstraintDefCheck* check = Defs().AddCheck();
        check->SetName(Name);
        check->ColumnName = Column;
        return check;
    }
    TQR4ConstraintDefNotNull* AddNotNull(const std::string& Name, const std::string& Column) {
        TQR4ConstraintDefNotNull* notNull = Defs().AddNotNull();
        notNull->SetName(Name);
        notNull->ColumnName = Column;
        return notNull;
    }

    // A stored record with ID id and NAME name, entered into every index of the table.
    void Store(int32_t n, int32_t id, const std::string& name) {
        // Fills the three places a duplicate check needs: the record slots, the table's indexes
        // and the cursor's record id. Fields other than ID and NAME are left unset.
        TTableRecord stored(Table);
        stored.SetInt("ID", id).SetText("NAME", name);
        // The indexes take the key from the cursor's current record, so it points at the new
        // record while InsertRecord runs.
        Cursor.FCurrentRecordBuffer = stored.Data();
        Cursor.CurrentRecordID = {n, 0};
        Table.Slots->Put(Cursor.CurrentRecordID, stored.Data(), Table.Fields().GetMemoryRecordBufferSize());
        Table.IndexManager()->InsertRecord(&Cursor);
        // The local record dies when the method returns, so the cursor must go back to Record or
        // it would keep a dangling buffer.
        Cursor.FCurrentRecordBuffer = Record.Data();
    }

    // Runs the whole list and returns the first error, with code -1 when the record passes. An
    // update passes ToInsert false and the old record. The closing false leaves foreign keys
    // switched on.
    RaisedError Check(TTableRecord& New, bool ToInsert = true, uint8_t* Old = nullptr) {
        return ErrorOf([&] {
            Manager().CheckConstraints(&Cursor, 1, New.Data(), Old, ToInsert, TQR4RecordID{1, 0}, false);
        });
    }

    // Members are built in this order: the table needs the database, and Record needs the table.
    // Moving Record above Table would build it from a table that does not exist yet.
    TTestIndexStore Indexes;
    TDatabaseDataDouble Database;
    TManagedTable Table;
    TCursorDouble Cursor;
    TTableRecord Record;
};

TEST_F(ConstraintManagerTest, APrimaryKeyColumnThatIsNullFailsBeforeAnyIndexIsAsked) {
    Table.AddIndexDef("IX", 50, {"ID"}, true, true);
    AddKey(true, "PK", "IX", {"ID"});
    Manager().LinkObjectIds();
    // The stored record matters: an empty table asks no index at all, so the unchanged count below
    // would prove nothing.
    Store(1, 5, "a");
    // Taken after Store, so that whatever the insertion asked of the index does not count.
    const int before = Indexes.Count.CanInserts;
    Record.SetNull("ID");
    EXPECT_EQ(Check(Record), Error(30330, "Constraint 'PK' violated. Value in field 'ID' cannot be null"));
    EXPECT_EQ(Indexes.Count.CanInserts, before);
}

TEST_F(ConstraintManagerTest, DuplicateKeysFailAndAnUpdateMayKeepItsOwnKey) {
    Table.AddIndexDef("IX", 50, {"ID"}, true, true);
    Table.AddIndexDef("UX", 51, {"NAME"}, true);
    AddKey(true, "PK", "IX", {"ID"});
    AddKey(false, "U", "UX", {"NAME"});
    Manager().LinkObjectIds();
    Store(1, 5, "a");

    // One key is a duplicate at a time, so each error can come from one constraint only. The third
    // record repeats neither and passes.
    Record.SetInt("ID", 5).SetText("NAME", "b");
    EXPECT_EQ(Check(Record), Error(30319, "Primary Key constraint 'PK' violated. Duplicate found."));
    Record.SetInt("ID", 6).SetText("NAME", "a");
    EXPECT_EQ(Check(Record), Error(30320, "Constraint unique 'U' violated. Duplicate found."));
    Record.SetInt("ID", 6).SetText("NAME", "b");
    EXPECT_EQ(Check(Record).Code, -1);

    // The old record has the same keys as the new one. Without it the stored keys 5 and 'a' would
    // count as duplicates, as they did for the insert above.
    TTableRecord old(Table);
    old.SetInt("ID", 5).SetText("NAME", "a");
    Record.SetInt("ID", 5).SetText("NAME", "a");
    EXPECT_EQ(Check(Record, false, old.Data()).Code, -1);
    // Shows that the index was really asked, and as for an update, so the pass above is not the
    // result of a skipped check.
    EXPECT_GT(Indexes.Count.CanUpdates, 0);
}


TEST_F(ConstraintManagerTest, AnEmptyTableAsksNoIndex) {
    Table.AddIndexDef("IX", 50, {"ID"}, true, true);
    AddKey(true, "PK", "IX", {"ID"});
    Manager().LinkObjectIds();
    Record.SetInt("ID", 5);
    EXPECT_EQ(Check(Record).Code, -1);
    EXPECT_EQ(Indexes.Count.CanInserts, 0);
    // The index is not even created: with no records there can be no duplicate, so the check
    // avoids opening it.
    EXPECT_EQ(Indexes.Count.Created, 0);
}

// Once the index is open it is asked first; a key it holds still fails only while the
// table counts records, for an insert and for an update alike.
TEST_F(ConstraintManagerTest, AKeyTheOpenIndexHoldsFailsOnlyWhileTheTableCountsRecords) {
    Table.AddIndexDef("IX", 50, {"ID"}, true, true);
    AddKey(true, "PK", "IX", {"ID"});
    Manager().LinkObjectIds();
    // Entering a record opens the index, so the cases below start from an open index that holds
    // the key 5.
    Store(1, 5, "a");
    TTableRecord old(Table);
    // The old key is 7, so an update to 5 really changes the key and runs into the stored one
    // instead of keeping its own.
    old.SetInt("ID", 7);
    const RaisedError duplicate = Error(30319, "Primary Key constraint 'PK' violated. Duplicate found.");
    const RaisedError none{-1, ""};
    const struct {
        int64_t Count;  // -1: the records stored
        int32_t ID;
        bool ToInsert;
        RaisedError Expected;
    } cases[] = {
        {-1, 5, true, duplicate}, {0, 5, true, none},  {-1, 6, true, none},
        {-1, 5, false, duplicate}, {0, 5, false, none}, {0, 6, true, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.Count << ", ID " << c.ID << ", insert " << c.ToInsert);
        Table.RecordCount = c.Count;
        Record.SetInt("ID", c.ID);
        // The old record goes along with updates only; an insert has none and passes null.
        EXPECT_EQ(Check(Record, c.ToInsert, c.ToInsert ? nullptr : old.Data()), c.Expected);
    }
}

TEST_F(ConstraintManagerTest, NotNullFailsOnANullField) {
    AddNotNull("NN", "NAME");
    Manager().LinkObjectIds();
    // NAME was never set, and a field of a fresh record is null.
    EXPECT_EQ(Check(Record), Error(30026, "Constraint 'NN' violated. Value in field 'NAME' cannot be null"));
    Record.SetText("NAME", "x");
    EXPECT_EQ(Check(Record).Code, -1);
}

TEST_F(ConstraintManagerTest, CheckBoundsPassEqualValuesAndNullAndReportTheBound) {
    // Both bounds are inclusive: 10 and 20 pass, 9 and 21 fail. The message names the bound that
    // was crossed, not the value of the field.
    TQR4ConstraintDefCheck* check = AddCheck("C", "N");
    check->MinValue().SetAsInteger(10);
    check->MaxValue().SetAsInteger(20);
    Manager().LinkObjectIds();
    const std::string lower = "Constraint 'C' violated. Value in field 'N' cannot be lower then '10'";
    const std::string greater = "Constraint 'C' violated. Value in field 'N' cannot be greater then '20'";
    struct Case {
        int32_t Value;
        RaisedError Expected;
    };
    for (const Case& c : {Case{10, {-1, ""}}, Case{20, {-1, ""}}, Case{9, Error(30029, lower)},
                          Case{21, Error(30030, greater)}}) {
        Record.SetInt("N", c.Value);
        EXPECT_EQ(Check(Record), c.Expected) << c.Value;
    }
    // Null passes both bounds, so a CHECK does not imply NOT NULL; a column that must be filled
    // needs its own constraint.
    Record.SetNull("N");
    EXPECT_EQ(Check(Record).Code, -1);
}

TEST_F(ConstraintManagerTest, TextBoundsCompareCaseSensitivelyThroughTheCollator) {
    AddCheck("C", "V")->MaxValue().SetAsString("b");
    Manager().LinkObjectIds();
    Record.SetText("V", "a");
    EXPECT_EQ(Check(Record).Code, -1);
    // This value tells the possible orders apart. By character code 'B' (66) is below 'b' (98) and
    // would pass, and ignoring case the two are equal and would pass too. The collator puts 'B'
    // after 'b', so it fails.
    Record.SetText("V", "B");
    EXPECT_EQ(Check(Record), Error(30030, "Constraint 'C' violated. Value in field 'V' cannot be greater then 'b'"));
}

TEST_F(ConstraintManagerTest, IntegerBoundsOfOtherWidthsCompareByExactValue) {
    TQR4ConstraintDefCheck* check = AddCheck("C", "U");
    // The field is an unsigned 32-bit number, the upper bound has 64 bits and the lower one is a
    // negative 8-bit number, so no single 32-bit type holds all three.
    check->MaxValue().SetAsInt64(3000000000LL);
    check->MinValue().SetAsShortint(-1);
    Manager().LinkObjectIds();
    // One above the bound. Read as a signed 32-bit number it would be -1294967295 and slip under
    // the maximum, so the expected error needs the exact value.
    uint32_t value = 3000000001u;
    SetRecordBufferFieldData(Table.FieldNo("U"), Table.Fields(), &value, Record.Data());
    EXPECT_EQ(Check(Record),
              Error(30030, "Constraint 'C' violated. Value in field 'U' cannot be greater then '3000000000'"));
    // Checks the lower bound of -1: turned into an unsigned number it would be 4294967295, and 0
    // would wrongly be too low.
    value = 0;
    SetRecordBufferFieldData(Table.FieldNo("U"), Table.Fields(), &value, Record.Data());
    EXPECT_EQ(Check(Record).Code, -1);
}

TEST_F(ConstraintManagerTest, AColumnIdWithoutFieldIsReportedPerConstraintType) {
    struct Case {
        std::function<void()> Add;
        int32_t Code;
    };
    // The ids are set by hand and LinkObjectIds is not called, since linking by name would replace
    // them. The text is the same for each type, so the code alone tells which check failed.
    const std::vector<Case> cases = {
        {[&] { AddKey(true, "PK", "IX", {"ID"})->Columns[0].ColumnObjectID = 99; }, 30329},
        {[&] { AddNotNull("NN", "NAME")->ColumnObjectID = 99; }, 30024},
        {[&] { AddCheck("C", "N")->ColumnObjectID = 99; }, 30028},
    };
    for (const Case& c : cases) {
        // The list is checked in order and stops at the first error, so a constraint left from the
        // case before would hide this one.
        Defs().Clear();
        c.Add();
        EXPECT_EQ(Check(Record), Error(c.Code, "Field #99 not found"));
    }
}

TEST_F(ConstraintManagerTest, LinkingReportsMissingIndexesAndFields) {
    Table.AddIndexDef("IX", 50, {"ID"}, true, true);
    struct Case {
        std::function<TQR4ConstraintDef*()> Add;
        RaisedError Expected;
    };
    // In each case just one name is unknown: index IX and field ID exist, IY and C do not. Primary
    // and unique keys have separate codes for index and field, while NOT NULL and CHECK share
    // 30027.
    const std::vector<Case> cases = {
        {[&] { return AddKey(true, "PK", "IY", {"ID"}); }, Error(30325, "Index 'IY' not found")},
        {[&] { return AddKey(true, "PK", "IX", {"C"}); }, Error(30331, "Field 'C' not found")},
        {[&] { return AddKey(false, "U", "IY", {"ID"}); }, Error(30326, "Index 'IY' not found")},
        {[&] { return AddKey(false, "U", "IX", {"C"}); }, Error(30332, "Field 'C' not found")},
        {[&] {
             TQR4ConstraintDefForeignKey* fk = Defs().AddFK();
             fk->Columns.push_back({"C", 0});
             return fk;
         },
         Error(11419, "Field 'C' not found")},
        {[&] { return AddNotNull("NN", "C"); }, Error(30027, "Field 'C' not found")},
        {[&] { return AddCheck("CK", "C"); }, Error(30027, "Field 'C' not found")},
    };
    for (const Case& c : cases) {
        Defs().Clear();
        TQR4ConstraintDef* def = c.Add();
        EXPECT_EQ(ErrorOf([&] { Manager().LinkObjectId(*def); }), c.Expected);
    }

    Defs().Clear();
    // The names are in lower case here while the index and fields are in upper case, so linking
    // must ignore case.
    TQR4ConstraintDefUnique* pk = AddKey(true, "PK", "ix", {"id"});
    TQR4ConstraintDefCheck* check = AddCheck("CK", "n");
    Manager().LinkObjectIds();
    EXPECT_EQ(pk->IndexObjectID, 50);
    EXPECT_EQ(pk->Columns[0].ColumnObjectID, Table.FieldID("ID"));
    EXPECT_EQ(check->ColumnObjectID, Table.FieldID("N"));
}

TEST(ConstraintAutoNames, UnnamedConstraintsGetBaseNamesMadeUniqueByANumber) {
    TTestIndexStore indexes;
    TDatabaseDataDouble database;
    TManagedTable items(&database, "Items", {{"Qty", aftInteger}});
    TQR4ConstraintDefs& defs = items.ConstraintManager()->ConstraintDefs();
    // Two constraints of one kind on one column get the same base name, which forces the second to
    // take a number.
    defs.AddNotNull()->ColumnName = "Qty";
    defs.AddNotNull()->ColumnName = "Qty";
    defs.AddFK();
    items.ConstraintManager()->FillConstraintAutoNames();
    EXPECT_EQ(defs.GetItem(0)->Name(), "$C_NotNull$Items$Qty");
    const std::string second = defs.GetItem(1)->Name();
    ASSERT_TRUE(std::regex_match(second, std::regex(R"(\$C_NotNull\$Items\$Qty(\d+))"))) << second;
    // Cuts off the base name and reads what is left, so "$C_NotNull$Items$Qty17" would give 17.
    // The number must lie between 0 and 65534.
    const long number = std::stol(second.substr(std::string("$C_NotNull$Items$Qty").size()));
    EXPECT_GE(number, 0);
    EXPECT_LE(number, 65534);
    // An unnamed foreign key gets two numbers joined by a hyphen and no table or column name.
    EXPECT_TRUE(std::regex_match(defs.GetItem(2)->Name(), std::regex(R"(FOREIGN_KEY_\d+-\d+)")))
        << defs.GetItem(2)->Name();

    TManagedTable t(&database, "T", {{"N", aftInteger}});
    t.ConstraintManager()->ConstraintDefs().AddCheck()->ColumnName = "N";
    t.ConstraintManager()->FillConstraintAutoNames();
    EXPECT_EQ(t.ConstraintManager()->ConstraintDefs().GetItem(0)->Name(), "$C_Check$T$N");
    // The CHECK already has its name at this point, so the error can come from the primary key
    // alone: names are not generated for that type.
    t.ConstraintManager()->ConstraintDefs().AddPK();
    EXPECT_EQ(ErrorOf([&] { t.ConstraintManager()->FillConstraintAutoNames(); }),
              Error(30038, "Not implemented yet"));
}

TEST_F(ConstraintManagerTest, PrimaryAndUniqueIndexesGetTheirConstraintsOthersNone) {
    struct Case {
        bool Primary, Unique;
        TQR4ConstraintType Expected;
    };
    // ctNotNull marks the case where no constraint is expected; no index yields that type, so it
    // cannot be mistaken for a real result.
    for (const Case& c : {Case{true, true, ctPK}, Case{false, true, ctUnique}, Case{false, false, ctNotNull}}) {
        Defs().Clear();
        TQR4IndexDef* index = Table.AddIndexDef(c.Primary ? "PX" : "UX", 7, {"ID"}, c.Unique, c.Primary);
        // Read before the call: the constraint must take the very next object id of the database,
        // with none drawn in between.
        const int32_t next = Database.ObjectIdSequence()->LastValue + 1;
        Manager().AddConstraintFromIndex(*index);
        // The index definitions are emptied so that the next pass can add one with id 7 again. The
        // pointer index is not used after this.
        Table.IndexManager()->IndexDefs().Clear();
        if (c.Expected == ctNotNull) {
            EXPECT_TRUE(Manager().Empty());
            continue;
        }
        ASSERT_EQ(Defs().Count(), 1);
        auto* key = static_cast<TQR4ConstraintDefUnique*>(Defs().GetItem(0));
        EXPECT_EQ(key->ConstraintType, c.Expected);
        EXPECT_EQ(key->Name(), c.Primary ? "PX" : "UX");
        EXPECT_EQ(key->IndexName, c.Primary ? "PX" : "UX");
        EXPECT_EQ(key->IndexObjectID, 7);
        ASSERT_EQ(key->Columns.size(), 1u);
        EXPECT_EQ(key->Columns[0].ColumnName, "ID");
        EXPECT_EQ(key->Columns[0].ColumnObjectID, Table.FieldID("ID"));
        EXPECT_EQ(key->ObjectID, next);
        EXPECT_FALSE(Manager().Empty());
    }
}

TEST_F(ConstraintManagerTest, DeletingTheConstraintOfAnIndexLeavesTheListEmpty) {
    TQR4ConstraintDefUnique* key = AddKey(false, "UX", "UX", {"ID"});
    // The ids are set by hand because deletion goes by the index id; neither index has to be
    // defined in the table.
    key->IndexObjectID = 7;
    AddKey(false, "UY", "UY", {"ID"})->IndexObjectID = 8;
    // Removes the second constraint first, to show that the other one survives and that Empty
    // turns true only with the last.
    Manager().DeleteConstraintForIndexID(8);
    ASSERT_EQ(Defs().Count(), 1);
    EXPECT_FALSE(Manager().Empty());
    Manager().DeleteConstraintForIndexID(7);
    EXPECT_EQ(Defs().Count(), 0);
    EXPECT_TRUE(Manager().Empty());
}

TEST_F(ConstraintManagerTest, ForeignKeyActionsCopyTheKeyAndTakeUniqueNames) {
    // The key is a local object outside the manager's list, so whatever the action record holds
    // later must have been copied from it.
    TQR4ConstraintDefForeignKey fk;
    fk.SetName("FK1");
    fk.ObjectID = 12;
    fk.Columns = {{"ID", 1}};
    fk.DeleteAction = cfkaCascade;
    fk.UpdateAction = cfkaSetNull;
    fk.MatchType = cfkmtFull;
    TQR4ConstraintDefForeignKeyAction* action = Manager().AddForeignKeyAction(fk, "CHILD", -1);
    EXPECT_EQ(action->Name(), "FK1_Action");
    EXPECT_EQ(action->ReferencedTableName, "CHILD");
    // The id of -1 is stored as it was passed; adding the action does not look the table up by its
    // name.
    EXPECT_EQ(action->ReferencedTableObjectID, -1);
    EXPECT_EQ(action->ReferencedFKName, "FK1");
    EXPECT_EQ(action->ReferencedFKObjectID, 12);
    EXPECT_EQ(action->Columns, fk.Columns);
    EXPECT_EQ(action->DeleteAction, cfkaCascade);
    EXPECT_EQ(action->UpdateAction, cfkaSetNull);
    EXPECT_EQ(action->MatchType, cfkmtFull);
    EXPECT_TRUE(Defs().ForeignKeysActionsExists);
    EXPECT_GT(action->ObjectID, 0);

    // "FK1_Action" is taken now, so a second action for the same key gets an underscore and two
    // numbers after it instead of failing on the duplicate name.
    TQR4ConstraintDefForeignKeyAction* again = Manager().AddForeignKeyAction(fk, "CHILD", -1);
    EXPECT_TRUE(std::regex_match(again->Name(), std::regex(R"(FK1_Action_\d+-\d+)"))) << again->Name();
}

TEST_F(ConstraintManagerTest, AForeignKeyAddedToAnEmptyListIsChecked) {
    EXPECT_TRUE(Manager().Empty());
    TQR4ConstraintDefForeignKey* fk = Defs().AddFK();
    fk->SetName("FK");
    EXPECT_FALSE(Manager().Empty());
    // ErrorOf does not catch this exception type, so it passes through Check and has to be caught
    // here. It proves that the key was reached, as nothing else in the list could raise it.
    try {
        Check(Record);
        // Runs if Check returned at all, either with a pass or with an ordinary error, and both
        // mean that the key was not tested.
        ADD_FAILURE() << "the foreign-key test was not reached";
    } catch (const platform::EAbstractError& e) {
        // The key's lookup asks for a private cursor, whose creator is not registered here.
        EXPECT_EQ(platform::WideToUtf8(e.Message()), "Abstract method called: TQR4LocalCursor.Create");
    }
    // With SkipFKCheck the key is not tested.
    EXPECT_EQ(ErrorOf([&] {
                  // The last argument is true here, in contrast to Check. The same key and record
                  // now pass because no lookup is started.
                  Manager().CheckConstraints(&Cursor, 1, Record.Data(), nullptr, true, TQR4RecordID{1, 0}, true);
              }).Code,
              -1);
}

TEST_F(ConstraintManagerTest, ALoadWithoutItemsLeavesANewManagerEmptyAndTheStreamRoundTrips) {
    // Saving an empty list still gives a stream that can be loaded, and loading it must not make
    // the manager believe that it has something to check.
    TQR4ConstraintDefs none;
    platform::TMemoryStream empty;
    none.SaveToStream(empty);
    empty.SetPosition(0);
    Manager().LoadFromStream(empty);
    EXPECT_TRUE(Manager().Empty());

    AddNotNull("NN", "NAME");
    platform::TMemoryStream saved;
    Manager().SaveToStream(saved);
    TManagedTable other(&Database, "T2", TableFields);
    // The save leaves the position at the end, so the stream is rewound before the second table
    // reads it.
    saved.SetPosition(0);
    other.ConstraintManager()->LoadFromStream(saved);
    // Here the loaded item must count: if Empty stayed true, the checks of the second table could
    // be skipped.
    EXPECT_FALSE(other.ConstraintManager()->Empty());
    EXPECT_EQ(other.ConstraintManager()->ConstraintDefs().GetItem(0)->Name(), "NN");
}

TEST(IndexDefToConstraintDef, NamesBindsAndCopiesTheColumnsOfPrimaryAndUniqueIndexes) {
    TQR4IndexDef index;
    index.SetName("PX");
    index.ObjectID = 7;
    index.Primary = true;
    index.SetColumnCount(2);
    index.GetColumn(0).FieldName = "A";
    // A name of 300 characters, longer than the 255 that a column name in the constraint keeps;
    // the copy below must be cut to its first 255.
    index.GetColumn(1).FieldName = std::string(300, 'B');
    TQR4ConstraintDefs defs;
    // No table is involved, so the index id comes straight from the definition and the columns are
    // taken over by name.
    TQR4ConstraintDefUnique* made = IndexDefToConstraintDef(index, defs);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->ConstraintType, ctPK);
    EXPECT_EQ(made->Name(), "PX");
    EXPECT_EQ(made->IndexName, "PX");
    EXPECT_EQ(made->IndexObjectID, 7);
    ASSERT_EQ(made->Columns.size(), 2u);
    EXPECT_EQ(made->Columns[0].ColumnName, "A");
    EXPECT_EQ(made->Columns[1].ColumnName, std::string(255, 'B'));

    index.Primary = false;
    index.Unique = false;
    // An index that is neither primary nor unique gives null and adds nothing, so the list still
    // holds the one constraint made above. Callers have to expect null.
    EXPECT_EQ(IndexDefToConstraintDef(index, defs), nullptr);
    EXPECT_EQ(defs.Count(), 1);
}

}  // namespace
}  // namespace qr4::core_test
