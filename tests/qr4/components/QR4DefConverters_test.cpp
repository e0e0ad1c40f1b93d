// The converters between the data-access definitions, the public definitions and the
// engine's metadata: constraints made from the public settings, index columns from
// name lists, foreign keys, and the all-types table taken through a real table of a
// database and back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text/CodePage.h"
#include "qr4/components/QR4DefConverters.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using DefConvertersTest = ComponentsTest;

// Widens narrow literals for comparison with the data-access definitions, which hold their names
// as wide strings.
std::u16string W(const std::string& Text) { return platform::AnsiToWide(Text); }

// The engine columns of an index: name, then "d" for descending and "i" for
// case-insensitive.
std::vector<std::string> Columns(const TQR4IndexDef& Index) {
    std::vector<std::string> columns;
    for (int32_t i = 0; i < Index.ColumnCount(); ++i) {
        const TQR4IndexColumn& c = Index.GetColumn(i);
        columns.push_back(c.FieldName + (c.Descending ? " d" : "") + (c.CaseInsensitive ? " i" : ""));
    }
    return columns;
}

// Follows the order in which constraints are made: first those of the fields in field order, then
// those of the indexes in index order. NAME has no setting and IX is neither primary nor unique,
// so they add nothing. A temporary table gets its fields but no constraints at all.
TEST_F(DefConvertersTest, PublicSettingsBecomeUnnamedConstraintsOfDiskTablesOnly) {
    TQR4AdvFieldDefs adv;
    adv.Add("ID", aftInteger, 0, true);
    adv.Add("QTY", aftSmallint)->MaxValue().SetAsInteger(10);
    TQR4AdvFieldDef* low = adv.Add("LOW", aftInteger);
    low->MinValue().SetAsInteger(-3);
    low->MaxValue().SetAsInteger(3);
    adv.Add("NAME", aftString, 20);
    TQR4IndexDefs indexes;
    // The indexes must be complete before the conversion below, because the primary key and unique
    // constraints are derived from them.
    BuildEngineIndexDef(*indexes.AddCreated(), "PK", "ID", {platform::ixPrimary}, "", "", nullptr, &adv);
    BuildEngineIndexDef(*indexes.AddCreated(), "UQ", "NAME;QTY", {platform::ixUnique}, "", "", nullptr, &adv);
    BuildEngineIndexDef(*indexes.AddCreated(), "IX", "LOW", {}, "", "", nullptr, &adv);

    struct Case {
        bool Temporary;
        std::vector<TQR4ConstraintType> Types;
    };
    const Case cases[] = {
        {false, {ctNotNull, ctCheck, ctCheck, ctPK, ctUnique}},
        {true, {}},
    };
    for (const Case& c : cases) {
        TQR4FieldDefs fields;
        TQR4ConstraintDefs constraints;
        // A leftover that has to vanish: the conversion empties the constraint list first, for a
        // temporary table too.
        constraints.AddNotNull()->ColumnName = "STALE";
        AdvFieldDefsToEngineDefs(adv, fields, indexes, c.Temporary, constraints);
        ASSERT_EQ(fields.Count(), 4);
        std::vector<TQR4ConstraintType> types;
        for (int32_t i = 0; i < constraints.Count(); ++i) types.push_back(constraints.GetItem(i)->ConstraintType);
        EXPECT_EQ(types, c.Types) << "temporary " << c.Temporary;
        if (c.Temporary) continue;
        // The positions and casts from here on rest on the type list compared just above: 0 is NOT
        // NULL, 1 and 2 are the checks, 4 is the unique constraint.
        const auto& notNull = static_cast<const TQR4ConstraintDefNotNull&>(*constraints.GetItem(0));
        EXPECT_EQ(notNull.Name(), "");
        EXPECT_EQ(notNull.ColumnName, "ID");
        const auto& qty = static_cast<const TQR4ConstraintDefCheck&>(*constraints.GetItem(1));
        EXPECT_EQ(qty.Name(), "");
        EXPECT_EQ(qty.ColumnName, "QTY");
        // Only an upper bound was set on QTY, so the check has to leave the lower one null rather
        // than put a zero there.
        EXPECT_TRUE(qty.MinValue().IsNull());
        EXPECT_EQ(qty.MaxValue().AsInteger(), 10);
        const auto& lowCheck = static_cast<const TQR4ConstraintDefCheck&>(*constraints.GetItem(2));
        EXPECT_EQ(lowCheck.MinValue().AsInteger(), -3);
        EXPECT_EQ(lowCheck.MaxValue().AsInteger(), 3);
        const auto& unique = static_cast<const TQR4ConstraintDefUnique&>(*constraints.GetItem(4));
        // The constraint itself has no name of its own in the public settings and refers to its
        // index by name instead.
        EXPECT_EQ(unique.IndexName, "UQ");
        ASSERT_EQ(unique.Columns.size(), 2u);
        EXPECT_EQ(unique.Columns[1].ColumnName, "QTY");
    }
}

TEST_F(DefConvertersTest, IndexColumnsFollowTheNameListsAndOptions) {
    TQR4AdvFieldDefs adv;
    for (const char* name : {"A", "B", "C"}) adv.Add(name, aftInteger);
    struct Case {
        const char* Fields;
        platform::TIndexOptions Options;
        const char* Desc;
        const char* CaseIns;
        std::vector<std::string> Expected;
    };
    // An option applies to all columns while its list is empty. Once a list is given, only the
    // listed columns count: descending with list B gives A and B d. A list also works without the
    // option. Names in the lists are matched without regard to case, blanks around them are
    // dropped, and the column keeps the spelling of the field list, as c d shows.
    const Case cases[] = {
        {"A;B", {platform::ixDescending}, "", "", {"A d", "B d"}},
        {"A;B", {platform::ixDescending}, "B", "", {"A", "B d"}},
        {"A;B", {platform::ixCaseInsensitive}, "", "", {"A i", "B i"}},
        {"A;B", {platform::ixCaseInsensitive}, "", "a", {"A i", "B"}},
        {"A;B", {}, "b", "A", {"A i", "B d"}},
        {"A,B", {}, "", "", {"A", "B"}},
        {"A, B;C", {}, "", "", {"A", "B", "C"}},
        {" c ; a ", {}, "C,A", "", {"c d", "a d"}},
    };
    for (const Case& c : cases) {
        TQR4IndexDef index;
        BuildEngineIndexDef(index, "IX", c.Fields, c.Options, c.Desc, c.CaseIns, nullptr, &adv);
        EXPECT_EQ(Columns(index), c.Expected) << c.Fields << " / " << c.Desc << " / " << c.CaseIns;
        EXPECT_EQ(index.IndexType, itBTree);
        // None of the cases asks for a unique or primary index, so neither flag may be set as a
        // side effect of the other options.
        EXPECT_FALSE(index.Unique);
        EXPECT_FALSE(index.Primary);
    }
}

// An index field may come from either of two lists, the public definitions or the data-access
// ones, and is refused only if neither knows it. An empty index name and an empty field list have
// codes of their own.
TEST_F(DefConvertersTest, IndexBuildRefusesMissingNamesAndFields) {
    TQR4AdvFieldDefs adv;
    adv.Add("A", aftInteger);
    platform::TFieldDefs fieldDefs(nullptr);
    // P is known only to this list and A only to the public one, so the last case passes only if
    // both are searched, and without regard to case.
    fieldDefs.Add(u"P", platform::ftInteger);
    struct Case {
        const char* Name;
        const char* Fields;
        RaisedError Expected;
    };
    // A code of -1 with an empty text stands for no error.
    const Case cases[] = {
        {"IX", "A;Z", {20050, WithCode("Cannot find index field 'Z'", 20050)}},
        {"", "A", {20048, WithCode("Invalid index name ''", 20048)}},
        {"IX", "", {20049, WithCode("Cannot find index field ''", 20049)}},
        {"IX", "P;a", {-1, ""}},  // either list knows the field
    };
    for (const Case& c : cases) {
        TQR4IndexDef index;
        EXPECT_EQ(ErrorOf([&] { BuildEngineIndexDef(index, c.Name, c.Fields, {}, "", "", &fieldDefs, &adv); }),
                  c.Expected)
            << c.Name << " / " << c.Fields;
    }
    // Without the public list only the data-access definitions count.
    TQR4IndexDef index;
    // A exists only in the public list, which is not passed here, so the field counts as unknown
    // although the other list is searched.
    EXPECT_EQ(ErrorOf([&] { BuildEngineIndexDef(index, "IX", "A", {}, "", "", &fieldDefs, nullptr); }).Code, 20050);
}

// Names of 300 bytes are cut to their first 255 without an error. The cut has to be the same
// wherever a name is copied, in fields, indexes, constraints and foreign keys, because a
// constraint that refers to a column by name would otherwise no longer match it.
TEST_F(DefConvertersTest, LongNamesAreCutTo255Bytes) {
    const std::string longName(300, 'N');
    TQR4AdvFieldDefs adv;
    // Marked as required so that a NOT NULL constraint arises, whose column name must be cut just
    // like the name of the field.
    adv.Add(longName, aftInteger, 0, true);
    TQR4FieldDefs fields;
    TQR4IndexDefs indexes;
    TQR4ConstraintDefs constraints;
    AdvFieldDefsToEngineDefs(adv, fields, indexes, false, constraints);
    EXPECT_EQ(fields.GetItem(0)->Name(), longName.substr(0, 255));
    EXPECT_EQ(static_cast<const TQR4ConstraintDefNotNull&>(*constraints.GetItem(0)).ColumnName,
              longName.substr(0, 255));

    TQR4IndexDef index;
    BuildEngineIndexDef(index, longName, longName, {}, "", "", nullptr, &adv);
    EXPECT_EQ(index.Name(), longName.substr(0, 255));

    TQR4ForeignKeyDef fk;
    fk.Name = longName;
    fk.ReferencedTableName = longName;
    fk.Columns = longName;
    TQR4ConstraintDefForeignKey constraint;
    ForeignKeyDefToConstraintDef(fk, constraint);
    EXPECT_EQ(constraint.Name(), longName.substr(0, 255));
    EXPECT_EQ(constraint.ReferencedTableName, longName.substr(0, 255));
    ASSERT_EQ(constraint.Columns.size(), 1u);
    EXPECT_EQ(constraint.Columns[0].ColumnName, longName.substr(0, 255));
}

// In both directions the names, match type and the two actions must survive, while the form of the
// column list changes: text on the public side, one entry per column on the engine side.
TEST_F(DefConvertersTest, ForeignKeysTravelBothWays) {
    TQR4ForeignKeyDefs fks;
    fks.Add("FK1", "A, B", "T2", fkmtPartial, fkaCascade, fkaSetDefault);
    fks.Add("FK2", "C", "t2", fkmtFull, fkaNoAction, fkaSetNull);
    TQR4ConstraintDefs constraints;
    // Stands in front of the keys to show that this conversion appends. The constraint stays at
    // position 0 and the keys follow at 1 and 2, unlike the field conversion, which clears the
    // list.
    constraints.AddNotNull()->ColumnName = "A";
    ForeignKeyDefsToConstraintDefs(fks, constraints);
    ASSERT_EQ(constraints.Count(), 3);
    const auto& first = static_cast<const TQR4ConstraintDefForeignKey&>(*constraints.GetItem(1));
    EXPECT_EQ(first.ObjectID, -1);
    EXPECT_EQ(first.MatchType, cfkmtPartial);
    EXPECT_EQ(first.DeleteAction, cfkaCascade);
    EXPECT_EQ(first.UpdateAction, cfkaSetDefault);
    // The text A, B becomes two columns without blanks. Their ids are -1, as is the id of the key,
    // because only names are known at this stage.
    EXPECT_EQ(first.Columns, (TQR4ConstraintColumns{{"A", -1}, {"B", -1}}));

    TQR4ForeignKeyDefs back;
    // The way back does clear its target, and it picks out foreign keys only: of three constraints
    // two arrive, without the NOT NULL.
    back.Add("STALE", "X", "Y");
    ConstraintDefsToForeignKeyDefs(constraints, back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back[0]->Name, "FK1");
    // The list comes back joined with semicolons, although it was given with a comma and a blank.
    EXPECT_EQ(back[0]->Columns, "A;B");
    EXPECT_EQ(back[0]->MatchType, fkmtPartial);
    EXPECT_EQ(back[0]->DeleteAction, fkaCascade);
    EXPECT_EQ(back[0]->UpdateAction, fkaSetDefault);
    EXPECT_EQ(back[1]->Columns, "C");
    EXPECT_EQ(back[1]->UpdateAction, fkaSetNull);

    // The keys were added with T2 and t2. Both are renamed, so the old table name is matched
    // without regard to case.
    ReplaceReferencedTableName("t2", "T9", back);
    EXPECT_EQ(back[0]->ReferencedTableName, "T9");
    EXPECT_EQ(back[1]->ReferencedTableName, "T9");

    // A key without columns is refused naming the key and its table; the keys before it stay.
    fks.Add("FK3", " ; ", "T2");
    // The columns are emptied directly on the definition, so the key reaches the conversion
    // without any column text.
    fks.GetForeignKeyDef(2)->Columns = "";
    TQR4ConstraintDefs partial;
    EXPECT_EQ(ErrorOf([&] { ForeignKeyDefsToConstraintDefs(fks, partial); }),
              (RaisedError{11418, WithCode("Error - no columns specified in foreign key definition, key name = FK3, "
                                           "reference table name = T2",
                                           11418)}));
    // Three and not two: the constraint for FK3 is already in the list when its columns are
    // refused. A caller that catches the error must not take the list for complete.
    EXPECT_EQ(partial.Count(), 3);
}

TEST_F(DefConvertersTest, NameListsSplitAtCommasAndSemicolons) {
    struct Case {
        const char* Text;
        std::vector<std::string> Names;
    };
    // A separator at the end adds no empty name, but two in a row give an empty one between them.
    // Blanks are removed around a name and kept inside it, and the case is left alone.
    const Case cases[] = {
        {"", {}},
        {"A", {"A"}},
        {"A, B;C", {"A", "B", "C"}},
        {"a,b", {"a", "b"}},
        {"A;", {"A"}},
        {"A;;B", {"A", "", "B"}},
        {" name with blanks ;x", {"name with blanks", "x"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names{"STALE"};
        // The list passed in is emptied first, so even an empty text leaves no old entry behind.
        ParseNameList(&names, c.Text);
        EXPECT_EQ(names, c.Names) << c.Text;
    }
    // A null target is accepted and the call simply does nothing.
    ParseNameList(nullptr, "A;B");
    // Replaces character by character: the empty place between two commas stays, and a semicolon
    // already there is left as it is.
    EXPECT_EQ(CommasToSemicolons("A,B,,C;D"), "A;B;;C;D");
}

// The data-access side has no flags per column, so descending and case-insensitive columns travel
// as two name lists. The test goes there and back to show that nothing is lost on the way.
TEST_F(DefConvertersTest, EngineIndexesBecomeDataAccessIndexes) {
    TQR4IndexDefs engine;
    TQR4IndexDef* pk = engine.AddCreated();
    pk->SetName("PK");
    pk->SetColumnCount(1);
    pk->GetColumn(0).FieldName = "ID";
    pk->Primary = true;
    // A primary index that is not marked unique must give the primary option alone; unique is not
    // added on its behalf.
    pk->Unique = false;
    TQR4IndexDef* ix = engine.AddCreated();
    ix->SetName("IX");
    ix->SetColumnCount(3);
    // The values are the field name, descending and case-insensitive, so A, B and C cover one
    // flag, the other flag and both.
    ix->GetColumn(0) = {"A", true, false};
    ix->GetColumn(1) = {"B", false, true};
    ix->GetColumn(2) = {"C", true, true};
    ix->Unique = true;

    platform::TIndexDefs defs(nullptr);
    defs.Add(u"STALE", u"X", {});
    EngineIndexDefsToIndexDefs(engine, defs);
    ASSERT_EQ(defs.Count(), 2);
    EXPECT_EQ(defs.Items(0)->Name(), u"PK");
    EXPECT_EQ(defs.Items(0)->Options(), platform::TIndexOptions{platform::ixPrimary});
    EXPECT_EQ(defs.Items(1)->Fields(), u"A;B;C");
    // The column flags appear only in the lists below and not as options of the index, since an
    // option would speak for all columns.
    EXPECT_EQ(defs.Items(1)->Options(), platform::TIndexOptions{platform::ixUnique});
    EXPECT_EQ(defs.Items(1)->DescFields(), u"A;C");
    EXPECT_EQ(defs.Items(1)->CaseInsFields(), u"B;C");

    // And back: the same columns.
    TQR4AdvFieldDefs adv;
    // The way back looks up each index field, so the public list has to know all four names.
    for (const char* name : {"ID", "A", "B", "C"}) adv.Add(name, aftInteger);
    TQR4IndexDefs again;
    IndexDefsToEngineIndexDefs(defs, again, nullptr, &adv);
    ASSERT_EQ(again.Count(), 2);
    EXPECT_TRUE(again.GetIndexDef(0)->Primary);
    EXPECT_FALSE(again.GetIndexDef(0)->Unique);
    EXPECT_EQ(Columns(*again.GetIndexDef(1)), (std::vector<std::string>{"A d", "B i", "C d i"}));
    EXPECT_TRUE(again.GetIndexDef(1)->Unique);
}

// Engine constraints name their column by object id. The id is looked up in the full field list,
// and the result is stored in the public definition only if the field is visible.
TEST_F(DefConvertersTest, EngineConstraintsResolveByObjectId) {
    // Full list: HIDDEN (id 10), ID (id 11), QTY (id 12); visible: ID and QTY.
    TQR4FieldDefs all;
    TQR4FieldDefs visible;
    const char* names[] = {"HIDDEN", "ID", "QTY"};
    for (int32_t i = 0; i < 3; ++i) {
        TQR4FieldDef* def = all.AddCreated();
        def->SetName(names[i]);
        def->SetFieldDefDataType(aftInteger, 0);
        def->ObjectID = 10 + i;
        if (i == 0) continue;
        TQR4FieldDef* shown = visible.AddCreated();
        shown->Assign(*def);
        // The visible copy carries the same id as its original in the full list; this is what
        // connects a constraint to the field shown. ID keeps 11 and QTY keeps 12.
        shown->ObjectID = def->ObjectID;
        shown->FieldNoReference = i;
    }
    const auto notNull = [](TQR4ConstraintDefs& c, int32_t Id) { c.AddNotNull()->ColumnObjectID = Id; };
    const auto check = [](TQR4ConstraintDefs& c, int32_t Id) {
        TQR4ConstraintDefCheck* def = c.AddCheck();
        def->ColumnObjectID = Id;
        def->MinValue().SetAsInteger(1);
    };
    struct Case {
        const char* What;
        std::function<void(TQR4ConstraintDefs&)> Fill;
        RaisedError Error;
        std::vector<bool> Required;
    };
    // The flags are those of ID and QTY, in that order. A constraint on the hidden field is
    // dropped without an error, whereas an id in neither list is refused, with one code for NOT
    // NULL and another for CHECK. Keys are passed over, since the public field definitions have no
    // place for them.
    const Case cases[] = {
        {"NOT NULL on QTY, CHECK on ID", [&](TQR4ConstraintDefs& c) { notNull(c, 12); check(c, 11); }, {-1, ""},
         {false, true}},
        {"NOT NULL on a hidden field", [&](TQR4ConstraintDefs& c) { notNull(c, 10); }, {-1, ""}, {false, false}},
        {"keys passed over", [&](TQR4ConstraintDefs& c) { c.AddPK(); c.AddUnique(); c.AddFK(); c.AddFKAction(); },
         {-1, ""}, {false, false}},
        {"NOT NULL on an unknown id", [&](TQR4ConstraintDefs& c) { notNull(c, 99); },
         {30032, WithCode("Field #99 not found", 30032)}, {false, false}},
        {"CHECK on an unknown id", [&](TQR4ConstraintDefs& c) { notNull(c, 11); check(c, 98); },
         {30031, WithCode("Field #98 not found", 30031)}, {true, false}},
        {"unknown constraint type",
         [&](TQR4ConstraintDefs& c) { c.AddNotNull()->ConstraintType = static_cast<TQR4ConstraintType>(6); },
         {30039, WithCode("Not implemented yet", 30039)}, {false, false}},
    };
    for (const Case& c : cases) {
        TQR4ConstraintDefs constraints;
        c.Fill(constraints);
        TQR4AdvFieldDefs adv;
        EXPECT_EQ(ErrorOf([&] { EngineDefsToAdvFieldDefs(visible, all, constraints, adv); }), c.Error) << c.What;
        // Both fields are there even when the call raised: the fields are filled in before the
        // constraints are read. Constraints ahead of the faulty one have taken effect too, which
        // is why ID is required in the case with id 98.
        ASSERT_EQ(adv.Count(), 2) << c.What;
        EXPECT_EQ(adv[0]->Name, "ID");
        EXPECT_EQ((std::vector<bool>{adv[0]->Required, adv[1]->Required}), c.Required) << c.What;
    }
    TQR4ConstraintDefs constraints;
    // Swaps the roles of the two fields against the first case and looks at the bounds as well: ID
    // gets the lower bound 1, its upper bound stays null, and QTY gets no bound.
    check(constraints, 11);
    notNull(constraints, 12);
    TQR4AdvFieldDefs adv;
    EngineDefsToAdvFieldDefs(visible, all, constraints, adv);
    EXPECT_EQ(adv[0]->MinValue().AsInteger(), 1);
    EXPECT_TRUE(adv[0]->MaxValue().IsNull());
    EXPECT_TRUE(adv[1]->MinValue().IsNull());

    platform::TFieldDefs fieldDefs(nullptr);
    // The data-access definitions take only the required flag from the constraints: the check on
    // ID leaves it optional, the NOT NULL makes QTY required.
    EngineDefsToFieldDefs(visible, constraints, fieldDefs);
    ASSERT_EQ(fieldDefs.Count(), 2);
    EXPECT_FALSE(fieldDefs.Items(0)->Required());
    EXPECT_TRUE(fieldDefs.Items(1)->Required());
    EXPECT_EQ(fieldDefs.Items(1)->DataType(), platform::ftInteger);
}

TEST_F(DefConvertersTest, CompressionAlgorithmsMapValueForValue) {
    struct Case {
        TCompressionAlgorithm Public;
        TQR4CompressionAlgorithm Engine;
    };
    const Case cases[] = {{caNone, qcaNone}, {caZLIB, qcaZLIB}, {caBZIP, qcaBZIP}, {caPPM, qcaPPM}};
    for (const Case& c : cases) {
        EXPECT_EQ(ToEngineCompressionAlgorithm(c.Public), c.Engine);
        EXPECT_EQ(FromEngineCompressionAlgorithm(c.Engine), c.Public);
    }
    // A value outside the known ones becomes no compression in both directions instead of being
    // passed through as a number.
    EXPECT_EQ(ToEngineCompressionAlgorithm(static_cast<TCompressionAlgorithm>(4)), qcaNone);
    EXPECT_EQ(FromEngineCompressionAlgorithm(static_cast<TQR4CompressionAlgorithm>(200)), caNone);
}

// Takes three fields to the public list and back, and to the engine list as well. Name, type, size
// and required flag must return unchanged, since the target lists are filled from nothing else.
TEST_F(DefConvertersTest, DataAccessFieldsTravelBothWays) {
    platform::TFieldDefs fieldDefs(nullptr);
    fieldDefs.Add(u"ID", platform::ftInteger, 0, true);
    fieldDefs.Add(u"NAME", platform::ftString, 40);
    fieldDefs.Add(u"WHEN", platform::ftDateTime);
    EXPECT_TRUE(FieldDefExists(fieldDefs, "name"));
    // The whole name has to match apart from its case, so the beginning of a name is not enough.
    EXPECT_FALSE(FieldDefExists(fieldDefs, "NAM"));

    TQR4AdvFieldDefs adv;
    FieldDefsToAdvFieldDefs(fieldDefs, adv);
    ASSERT_EQ(adv.Count(), 3);
    EXPECT_EQ(adv[0]->DataType, aftInteger);
    EXPECT_TRUE(adv[0]->Required);
    EXPECT_EQ(adv[1]->DataType, aftString);
    EXPECT_EQ(adv[1]->Size, 40);
    EXPECT_EQ(adv[2]->DataType, aftDateTime);

    TQR4FieldDefs engine;
    FieldDefsToEngineFieldDefs(fieldDefs, engine);
    ASSERT_EQ(engine.Count(), 3);
    // A data-access string becomes a variable-length engine field that keeps its declared size of
    // 40.
    EXPECT_EQ(engine.GetItem(1)->BaseFieldType, bftVarchar);
    EXPECT_EQ(engine.GetItem(1)->FieldSize, 40);

    platform::TFieldDefs back(nullptr);
    AdvFieldDefsToFieldDefs(adv, back);
    ASSERT_EQ(back.Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.Items(i)->Name(), fieldDefs.Items(i)->Name());
        EXPECT_EQ(back.Items(i)->DataType(), fieldDefs.Items(i)->DataType());
        EXPECT_EQ(back.Items(i)->Size(), fieldDefs.Items(i)->Size());
        EXPECT_EQ(back.Items(i)->Required(), fieldDefs.Items(i)->Required());
    }
}

// ---- The all-types table through a database and back --------------------------------------

// The public definitions of ALLTYPES with a NOT NULL on C, a default on I32 and bounds on
// I16 and U16.
void AllTypesAdvDefs(TQR4AdvFieldDefs& Adv) {
    // Runs over the shared column table, so a column added there is covered here as well without a
    // change.
    for (const alltypes::FieldSpec& column : alltypes::Fields()) {
        TQR4AdvFieldDef* def = Adv.Add(column.Name, column.Type, column.Size, std::string(column.Name) == "C");
        // The column table speaks in engine values, the public definition in its own, so the
        // algorithm has to be converted first.
        def->BlobCompressionAlgorithm = FromEngineCompressionAlgorithm(column.Compression);
        def->BlobCompressionMode = column.Mode;
        def->BlobBlockSize = column.BlockSize;
        // The two counters of one byte need limits within their type, 127 for the signed and 255
        // for the unsigned one, and start again at 1 when they reach them. The reference
        // definitions are compared on the maximum and on cycling, so these values must agree with
        // them.
        if (column.Type == aftAutoIncShortint || column.Type == aftAutoIncByte) {
            def->AutoincMinValue = 1;
            def->AutoincMaxValue = column.Type == aftAutoIncShortint ? 127 : 255;
            def->AutoincCycled = true;
        }
    }
    Adv.Find("I32")->DefaultValue().SetAsInteger(-17);
    Adv.Find("I16")->MinValue().SetAsSmallint(-5);
    Adv.Find("I16")->MaxValue().SetAsSmallint(500);
    // Only the upper bound is set, so the round trip also shows that a null lower bound stays
    // null.
    Adv.Find("U16")->MaxValue().SetAsWord(9);
    Adv.Find("A64")->AutoincIncrement = 5;
    Adv.Find("A64")->AutoincInitialValue = 1000;
}

// Two nulls count as equal, and one null alone is reported by the first check. The comparison of
// values runs only when both sides have one.
void ExpectSameValue(const TQR4Variant& A, const TQR4Variant& B, const std::string& What) {
    EXPECT_EQ(A.IsNull(), B.IsNull()) << What;
    if (A.IsNull() || B.IsNull()) return;
    EXPECT_EQ(A.Compare(B, false, false, false), cmprEqual) << What;
}

// Goes through three stages: public definitions to engine definitions, which are held against a
// set built by hand; engine definitions to a table in a file; and the definitions of the reopened
// table back to the public forms. The first comparison tells whether a later difference arose in
// the conversion or on the way through the file.
TEST_F(DefConvertersTest, AllTypesDefinitionsSurviveATableOfADatabase) {
    TQR4AdvFieldDefs adv;
    AllTypesAdvDefs(adv);
    alltypes::Definitions reference = alltypes::MakeDefinitions();
    platform::TIndexDefs indexDefs(nullptr);
    // The public indexes are taken from the reference, so converting them to the engine form again
    // has to give the reference columns back.
    EngineIndexDefsToIndexDefs(*reference.IndexDefs, indexDefs);

    TQR4FieldDefs fields;
    TQR4IndexDefs indexes;
    TQR4ConstraintDefs constraints;
    // Comes before the fields, because the field conversion reads the finished indexes to make
    // their constraints.
    IndexDefsToEngineIndexDefs(indexDefs, indexes, nullptr, &adv);
    AdvFieldDefsToEngineDefs(adv, fields, indexes, false, constraints);
    // The engine definitions are those the local engine's own tests build by hand.
    ASSERT_EQ(fields.Count(), reference.FieldDefs->Count());
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef& a = *fields.GetItem(i);
        const TQR4FieldDef& b = *reference.FieldDefs->GetItem(i);
        EXPECT_EQ(a.Name(), b.Name());
        EXPECT_EQ(a.BaseFieldType, b.BaseFieldType) << a.Name();
        EXPECT_EQ(a.AdvancedFieldType, b.AdvancedFieldType) << a.Name();
        EXPECT_EQ(a.FieldSize, b.FieldSize) << a.Name();
        EXPECT_EQ(a.MemoryDataSize, b.MemoryDataSize) << a.Name();
        EXPECT_EQ(a.DiskDataSize, b.DiskDataSize) << a.Name();
        EXPECT_EQ(a.BLOBCompressionAlgorithm, b.BLOBCompressionAlgorithm) << a.Name();
        EXPECT_EQ(a.BLOBCompressionMode, b.BLOBCompressionMode) << a.Name();
        EXPECT_EQ(a.BLOBBlockSize, b.BLOBBlockSize) << a.Name();
        EXPECT_EQ(a.AutoincCycled, b.AutoincCycled) << a.Name();
        EXPECT_EQ(a.AutoincMaxValue, b.AutoincMaxValue) << a.Name();
    }
    for (int32_t i = 0; i < indexes.Count(); ++i)
        EXPECT_EQ(Columns(*indexes.GetIndexDef(i)), Columns(*reference.IndexDefs->GetIndexDef(i)));

    // Made into a table of a database, opened again, read back.
    const std::string path = Path("alltypes.qr4");
    auto session = FileSession(path, true);
    {
        // This cursor serves only to create the table and ends with its block, so the cursor below
        // starts afresh and reads what the table has stored.
        TQR4LocalCursor probe;
        probe.FSession = session.get();
        probe.SetTableName(alltypes::TableName);
        session->DatabaseData()->FindOrCreateTableData(&probe)->CreateTable(&probe, &fields, &indexes, &constraints);
    }
    TQR4AdvFieldDefs advBack;
    platform::TFieldDefs fieldDefsBack(nullptr);
    platform::TIndexDefs indexDefsBack(nullptr);
    {
        local_test::Cursor cursor(*session, alltypes::TableName);
        cursor.Open();
        // Gets both lists: the visible one decides which fields appear, the full one resolves the
        // object ids of the constraints.
        EngineDefsToAdvFieldDefs(*cursor->VisibleFieldDefs(), *cursor->FieldDefs(), *cursor->ConstraintDefs(), advBack);
        EngineDefsToFieldDefs(*cursor->VisibleFieldDefs(), *cursor->ConstraintDefs(), fieldDefsBack);
        EngineIndexDefsToIndexDefs(*cursor->IndexDefs(), indexDefsBack);
        // The table is closed before the session is disconnected. From then on only the converted
        // lists are used, so they must hold their own values and not refer to the cursor.
        cursor->CloseTable();
    }
    session->SetConnected(false);

    ASSERT_EQ(advBack.Count(), adv.Count());
    for (int32_t i = 0; i < adv.Count(); ++i) {
        const TQR4AdvFieldDef& a = *adv[i];
        const TQR4AdvFieldDef& b = *advBack[i];
        EXPECT_EQ(b.Name, a.Name);
        EXPECT_EQ(b.DataType, a.DataType) << a.Name;
        EXPECT_EQ(b.Required, a.Required) << a.Name;
        EXPECT_EQ(b.Size, a.Size) << a.Name;
        EXPECT_EQ(b.AutoincIncrement, a.AutoincIncrement) << a.Name;
        EXPECT_EQ(b.AutoincInitialValue, a.AutoincInitialValue) << a.Name;
        EXPECT_EQ(b.AutoincMinValue, a.AutoincMinValue) << a.Name;
        EXPECT_EQ(b.AutoincMaxValue, a.AutoincMaxValue) << a.Name;
        EXPECT_EQ(b.AutoincCycled, a.AutoincCycled) << a.Name;
        EXPECT_EQ(b.BlobCompressionAlgorithm, a.BlobCompressionAlgorithm) << a.Name;
        EXPECT_EQ(b.BlobCompressionMode, a.BlobCompressionMode) << a.Name;
        EXPECT_EQ(b.BlobBlockSize, a.BlobBlockSize) << a.Name;
        // These three values need a comparison of their own, since most columns have none and null
        // has to match null. Set are the default of I32 and the bounds of I16 and U16.
        ExpectSameValue(b.DefaultValue(), a.DefaultValue(), a.Name + " default");
        ExpectSameValue(b.MinValue(), a.MinValue(), a.Name + " min");
        ExpectSameValue(b.MaxValue(), a.MaxValue(), a.Name + " max");
    }

    platform::TFieldDefs expected(nullptr);
    // What the table returned is compared with the direct conversion of the public definitions, so
    // the way through the file must make no difference.
    AdvFieldDefsToFieldDefs(adv, expected);
    ASSERT_EQ(fieldDefsBack.Count(), expected.Count());
    for (int i = 0; i < expected.Count(); ++i) {
        const platform::TFieldDef& a = *expected.Items(i);
        const platform::TFieldDef& b = *fieldDefsBack.Items(i);
        EXPECT_EQ(b.Name(), a.Name());
        EXPECT_EQ(b.DataType(), a.DataType()) << i;
        EXPECT_EQ(b.Size(), a.Size()) << i;
        EXPECT_EQ(b.Required(), a.Required()) << i;
    }

    ASSERT_EQ(indexDefsBack.Count(), indexDefs.Count());
    for (int i = 0; i < indexDefs.Count(); ++i) {
        const platform::TIndexDef& a = *indexDefs.Items(i);
        const platform::TIndexDef& b = *indexDefsBack.Items(i);
        EXPECT_EQ(b.Name(), a.Name());
        EXPECT_EQ(b.Fields(), a.Fields());
        EXPECT_EQ(b.Options(), a.Options());
        EXPECT_EQ(b.DescFields(), a.DescFields());
        EXPECT_EQ(b.CaseInsFields(), a.CaseInsFields());
    }
    // Makes sure that the comparison of the lists above had something to compare: the reference
    // really contains a descending column and a case-insensitive one, so two empty lists did not
    // pass as equal.
    EXPECT_EQ(indexDefs.Items(1)->DescFields(), W("I32"));
    EXPECT_EQ(indexDefs.Items(2)->CaseInsFields(), W("S"));
}

}  // namespace
}  // namespace qr4::components_test
