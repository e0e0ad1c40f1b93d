/*
 * Checks the conversions between three ways of describing a table: the engine's own field, index
 * and constraint definitions, the public definitions, and the data access lists of the platform
 * layer. Many tests first put a stale entry into the target list, so that a converter that appends
 * where it should replace is caught by the count. The Projection fixture builds a table and a
 * reordered subset of its columns in memory, which separates a column's place in the table from
 * its place on show. DescribedFixture starts the local engine and runs the same converters on what
 * a real cursor reports. Expected errors are compared as a number together with the full message
 * text.
 */
#include "qrd/components/QRDDefinitionConverters.h"

#include <gtest/gtest.h>

#include <vector>

#include "qrd/expressions/QRDExpressionsStartup.h"
#include "tests/qrd/components/ComponentsFixture.h"
#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

using core_test::ErrorOf;
using core_test::RaisedError;
using core_test::WithCode;

// Copies the list into a vector so that count, order and content are compared in one expectation.
std::vector<std::u16string> Names(const TQRDWideStringList& List) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < List.Count(); ++i) names.push_back(List.GetStrings(i));
    return names;
}

TEST(QRDDefinitionConverters, CompressionAlgorithmsMapBothWaysAndAnythingElseIsNone) {
    // One table drives both directions, so a pair that is mapped only one way fails here.
    const struct {
        TCompressionAlgorithm Public;
        TQRDCompressionAlgorithm Engine;
    } pairs[] = {{caNone, qcaNone}, {caZLIB, qcaZLIB}, {caBZIP, qcaBZIP}, {caPPM, qcaPPM}};
    for (const auto& p : pairs) {
        EXPECT_EQ(ToEngineCompressionAlgorithm(p.Public), p.Engine);
        EXPECT_EQ(FromEngineCompressionAlgorithm(p.Engine), p.Public);
    }
    // 7 and 200 match none of the four pairs. An unknown value has to come out as "none" and must
    // not be passed through as a number.
    EXPECT_EQ(ToEngineCompressionAlgorithm(static_cast<TCompressionAlgorithm>(7)), qcaNone);
    EXPECT_EQ(FromEngineCompressionAlgorithm(static_cast<TQRDCompressionAlgorithm>(200)), caNone);
}

TEST(QRDDefinitionConverters, ColumnListsSplitOnSemicolonsAndCommasAlike) {
    // This helper swaps the separator character and does nothing else: the trailing comma of
    // "A,B;C," is kept as a trailing semicolon, and nothing is split or trimmed.
    EXPECT_EQ(CommasToSemicolons(u"A,B;C,"), u"A;B;C;");
    // The rows fix the splitting rules. Spaces around a name are trimmed, a separator at the end
    // adds no name ("A;" gives one), an empty piece between two separators is kept as an empty
    // name ("A;;B" gives three), and an empty text gives no names at all.
    const struct {
        std::u16string Text;
        std::vector<std::u16string> Names;
    } cases[] = {{u"A,B", {u"A", u"B"}},
                 {u"A;B", {u"A", u"B"}},
                 {u" A , B ;C", {u"A", u"B", u"C"}},
                 {u"single", {u"single"}},
                 {u"A;", {u"A"}},
                 {u"A;;B", {u"A", u"", u"B"}},
                 {u"", {}}};
    for (const auto& c : cases) {
        TQRDWideStringList list;
        // The old entry has to disappear. The empty text shows it best, since its result must be
        // an empty list and not the one leftover name.
        list.Add(u"stale");
        SplitFieldNames(&list, c.Text);
        EXPECT_EQ(Names(list), c.Names) << platform::WideToUtf8(c.Text);
        EXPECT_EQ(FieldNameList(c.Text), c.Names) << platform::WideToUtf8(c.Text);
    }
    SplitFieldNames(nullptr, u"A;B");  // a nil list is left alone
}

TEST(QRDDefinitionConverters, FieldDefsContainIgnoresLetterCase) {
    platform::TFieldDefs defs(nullptr);
    defs.Add(u"Name", platform::ftString, 20);
    EXPECT_TRUE(FieldDefsContain(defs, u"NAME"));
    EXPECT_TRUE(FieldDefsContain(defs, u"name"));
    // A prefix is not a match; the whole name has to be equal apart from letter case.
    EXPECT_FALSE(FieldDefsContain(defs, u"Nam"));
}

TEST(QRDDefinitionConverters, EngineIndexesBecomeFieldListsWithTheirOrdersAndOptions) {
    // The engine keeps direction and case sensitivity on each index column, while the data access
    // index keeps them as lists of field names. The three indexes below cover a mixed direction, a
    // primary key with flags on some columns, and a plain unique index.
    TQRDIndexDefs engine;
    TQRDIndexDef* ab = engine.AddCreated();
    ab->SetName(u"IX_AB");
    ab->SetColumnCount(2);
    ab->Columns(0).SetFieldName(u"A");
    ab->Columns(0).Descending = true;
    ab->Columns(1).SetFieldName(u"B");
    TQRDIndexDef* pk = engine.AddCreated();
    pk->SetName(u"PK");
    pk->Unique = true;
    pk->Primary = true;
    pk->SetColumnCount(3);
    // Adding i to the character 'X' names the columns X, Y and Z.
    for (int32_t i = 0; i < 3; ++i) pk->Columns(i).SetFieldName(std::u16string(1, static_cast<char16_t>(u'X' + i)));
    // Columns 0 and 2 are flagged and column 1 is not, so the expected list "X;Z" also shows that
    // an unflagged column leaves no empty piece between separators.
    pk->Columns(0).CaseInsensitive = true;
    pk->Columns(2).CaseInsensitive = true;
    pk->Columns(2).Descending = true;
    TQRDIndexDef* unique = engine.AddCreated();
    unique->SetName(u"UQ");
    unique->Unique = true;
    unique->SetColumnCount(1);
    unique->Columns(0).SetFieldName(u"C");

    platform::TIndexDefs defs(nullptr);
    defs.Add(u"stale", u"S", {});
    EngineIndexDefsToIndexDefs(engine, defs);
    ASSERT_EQ(defs.Count(), 3);
    // A descending or case-insensitive column shows up in the name lists and not in the options:
    // PK has both kinds, yet its options hold just unique and primary, and IX_AB has none.
    const struct {
        std::u16string Name, Fields, Desc, CaseIns;
        platform::TIndexOptions Options;
    } expected[] = {{u"IX_AB", u"A;B", u"A", u"", {}},
                    {u"PK", u"X;Y;Z", u"Z", u"X;Z", platform::TIndexOptions{}.Include(platform::ixUnique).Include(platform::ixPrimary)},
                    {u"UQ", u"C", u"", u"", platform::TIndexOptions{}.Include(platform::ixUnique)}};
    for (int i = 0; i < 3; ++i) {
        const platform::TIndexDef* def = defs.Items(i);
        EXPECT_EQ(def->Name(), expected[i].Name);
        EXPECT_EQ(def->Fields(), expected[i].Fields);
        EXPECT_EQ(def->DescFields(), expected[i].Desc);
        EXPECT_EQ(def->CaseInsFields(), expected[i].CaseIns);
        EXPECT_TRUE(def->Options() == expected[i].Options) << i;
    }
}

TEST(QRDDefinitionConverters, DataAccessFieldsBecomeEngineFieldsAndAGuidA38CharField) {
    platform::TFieldDefs defs(nullptr);
    defs.Add(u"N", platform::ftInteger);
    defs.Add(u"S", platform::ftString, 10);
    // The engine side gets a character field of the same length, 38, in place of a GUID type.
    defs.Add(u"G", platform::ftGuid, 38);
    TQRDFieldDefs engine;
    engine.AddCreated()->SetName(u"stale");
    FieldDefsToEngineFieldDefs(defs, engine);
    ASSERT_EQ(engine.Count(), 3);
    const struct {
        std::u16string Name;
        TQRDAdvancedFieldType Type;
        int32_t Size;
    } expected[] = {{u"N", aftInteger, 0}, {u"S", aftString, 10}, {u"G", aftChar, 38}};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(engine.FieldDef(i)->Name(), expected[i].Name);
        EXPECT_EQ(engine.FieldDef(i)->AdvancedFieldType, expected[i].Type) << i;
        // A size of 0 in the table means "not checked", so nothing is claimed about the engine's
        // size for the integer field.
        if (expected[i].Size > 0) {
            EXPECT_EQ(engine.FieldDef(i)->FieldSize, expected[i].Size) << i;
        }
    }
}

TEST(QRDDefinitionConverters, IndexOptionsApplyToEveryColumnOnlyWithoutAList) {
    platform::TFieldDefs fields(nullptr);
    fields.Add(u"A", platform::ftInteger);
    TQRDAdvFieldDefs adv;
    adv.Add(u"B", aftString, 10, false);  // a field the public model alone knows
    // An index-wide option reaches both columns when its own name list is empty; a filled list
    // takes over completely. With ixDescending, the list "B" marks B alone, and an empty list
    // marks A and B. In the third row the list holds "a", which does not match column A because
    // list names are compared with their letter case, but it still switches the option off, so
    // neither column is marked. The last row shows that the lists work without any option.
    const struct {
        platform::TIndexOptions Options;
        std::u16string Desc, CaseIns;
        bool DescA, DescB, CaseA, CaseB;
    } cases[] = {
        {platform::TIndexOptions{}.Include(platform::ixDescending), u"B", u"", false, true, false, false},
        {platform::TIndexOptions{}.Include(platform::ixDescending), u"", u"", true, true, false, false},
        {platform::TIndexOptions{}.Include(platform::ixCaseInsensitive), u"", u"a", false, false, false, false},
        {platform::TIndexOptions{}.Include(platform::ixCaseInsensitive), u"", u"", false, false, true, true},
        {{}, u"A", u"B", true, false, false, true},
    };
    for (const auto& c : cases) {
        platform::TIndexDefs defs(nullptr);
        // ixUnique is added to every case to show that it passes through beside the other options.
        // The fields are separated by a comma here, which the converter has to accept as well as a
        // semicolon.
        platform::TIndexDef* def = defs.Add(u"IX", u"A,B", c.Options + platform::TIndexOptions{}.Include(platform::ixUnique));
        def->SetDescFields(c.Desc);
        def->SetCaseInsFields(c.CaseIns);
        TQRDIndexDefs engine;
        // Both field lists are needed: A is found in the first and B in the second. A column found
        // in neither raises an error, as the next test shows.
        IndexDefsToEngineIndexDefs(defs, engine, &fields, &adv);
        // Stops the test before element 0 is read from a list that might be empty.
        ASSERT_EQ(engine.Count(), 1);
        const TQRDIndexDef& index = *engine.GetIndexDef(0);
        const std::string label = platform::WideToUtf8(c.Desc + u"/" + c.CaseIns);
        EXPECT_EQ(index.Name(), u"IX");
        EXPECT_TRUE(index.Unique);
        EXPECT_FALSE(index.Primary);
        ASSERT_EQ(index.ColumnCount(), 2);
        EXPECT_EQ(index.Columns(0).FieldName(), u"A");
        EXPECT_EQ(index.Columns(1).FieldName(), u"B");
        EXPECT_EQ(index.Columns(0).Descending, c.DescA) << label;
        EXPECT_EQ(index.Columns(1).Descending, c.DescB) << label;
        EXPECT_EQ(index.Columns(0).CaseInsensitive, c.CaseA) << label;
        EXPECT_EQ(index.Columns(1).CaseInsensitive, c.CaseB) << label;
    }
}

// The name, the presence of fields and the existence of each field are separate checks with
// separate numbers, so a caller can tell which one failed.
TEST(QRDDefinitionConverters, AnIndexWithoutNameFieldsOrAKnownFieldRaises) {
    platform::TFieldDefs fields(nullptr);
    fields.Add(u"A", platform::ftInteger);
    // Each row breaks one rule and keeps the others valid. In "A;Z" the field A is known, so the
    // message has to name Z, the first field that cannot be found, and not the whole list.
    const struct {
        std::u16string Name, Fields;
        RaisedError Expected;
    } cases[] = {{u"", u"A", {20048, WithCode("Invalid index name ''", 20048)}},
                 {u"IX", u"", {20049, WithCode("Cannot find index field ''", 20049)}},
                 {u"IX", u"A;Z", {20050, WithCode("Cannot find index field 'Z'", 20050)}}};
    for (const auto& c : cases) {
        // A fresh index per case keeps whatever a failed build left behind out of the next one.
        TQRDIndexDef index;
        EXPECT_EQ(ErrorOf([&] { BuildEngineIndexDef(index, c.Name, c.Fields, u"", u"", {}, &fields, nullptr); }),
                  c.Expected);
    }
}

// A table of three fields A, B, C (object ids 11, 12, 13) and a projection showing
// C then A, with the constraints a test adds.
class Projection : public ::testing::Test {
protected:
    Projection() {
        const TQRDAdvancedFieldType types[] = {aftInteger, aftString, aftBlob};
        // Position i gets the name 'A' + i and the object id 11 + i, so ids never equal positions
        // and a converter that mixes them up finds the wrong column or none.
        for (int32_t i = 0; i < 3; ++i) {
            TQRDFieldDef* def = table.AddCreated();
            def->SetName(std::u16string(1, static_cast<char16_t>(u'A' + i)));
            def->SetObjectID(11 + i);
            // B alone gets a length. This 12 is a size in characters and has nothing to do with
            // B's object id, which is also 12.
            def->SetFieldDefDataType(types[i], i == 1 ? 12 : 0);
        }
        // The default and the autoincrement settings go to A and the BLOB settings to C, so a test
        // can see that each visible field received the settings of its own table column.
        table.FieldDef(0)->DefaultValue().SetAsInteger(42);
        table.FieldDef(2)->BLOBCompressionAlgorithm = qcaZLIB;
        table.FieldDef(2)->BLOBCompressionMode = 6;
        table.FieldDef(2)->BLOBBlockSize = 8192;
        table.FieldDef(0)->AutoincIncrement = 2;
        table.FieldDef(0)->AutoincInitialValue = 5;
        table.FieldDef(0)->AutoincMinValue = 1;
        table.FieldDef(0)->AutoincMaxValue = 1000;
        table.FieldDef(0)->AutoincCycled = true;
        // The order 2, 0 makes C the visible field 0 and A the visible field 1, while B stays
        // hidden. No visible field has the same position as in the table.
        for (int32_t position : {2, 0}) {
            TQRDFieldDef* def = visible.AddCreated();
            def->Assign(*table.FieldDef(position));
            // Records which table column the visible field stands for: 2 for C and 0 for A.
            def->FieldNoReference = position;
        }
    }
    // Adds a NOT NULL that names its column by object id alone. The converters have to go from the
    // id to the table column and from there to the visible field, if there is one.
    TQRDConstraintDefNotNull* NotNull(int32_t ColumnObjectID) {
        TQRDConstraintDefNotNull* def = constraints.AddNotNull();
        def->ColumnObjectID = ColumnObjectID;
        return def;
    }
    // Adds a CHECK for a column given by object id. Both bounds stay NULL until the test sets
    // them.
    TQRDConstraintDefCheck* Check(int32_t ColumnObjectID) {
        TQRDConstraintDefCheck* def = constraints.AddCheck();
        def->ColumnObjectID = ColumnObjectID;
        return def;
    }

    // Constraints refer to columns of the full table, while the descriptions are made for the
    // visible ones, which is why the converter to public definitions takes both lists.
    TQRDFieldDefs table, visible;
    TQRDConstraintDefs constraints;
};

TEST_F(Projection, VisibleFieldsAreDescribedWithTheirEngineSettings) {
    TQRDAdvFieldDefs adv;
    adv.Add(u"stale", aftInteger, 0, false);
    // The result follows the visible order, so C comes first and A second, and the stale entry is
    // gone.
    EngineDefsToAdvFieldDefs(visible, table, constraints, adv);
    ASSERT_EQ(adv.Count(), 2);
    const TQRDAdvFieldDef& c = *adv.GetFieldDef(0);
    const TQRDAdvFieldDef& a = *adv.GetFieldDef(1);
    EXPECT_EQ(c.Name, u"C");
    EXPECT_EQ(c.DataType, aftBlob);
    EXPECT_EQ(c.BlobCompressionAlgorithm, caZLIB);
    EXPECT_EQ(c.BlobCompressionMode, 6);
    EXPECT_EQ(c.BlobBlockSize, 8192);
    // C was given no default, and A's 42 must not leak into it.
    EXPECT_TRUE(c.DefaultValue().IsNull());
    EXPECT_EQ(a.Name, u"A");
    EXPECT_EQ(a.DataType, aftInteger);
    EXPECT_EQ(a.DefaultValue().AsInteger(), 42);
    EXPECT_EQ(a.AutoincIncrement, 2);
    EXPECT_EQ(a.AutoincInitialValue, 5);
    EXPECT_EQ(a.AutoincMinValue, 1);
    EXPECT_EQ(a.AutoincMaxValue, 1000);
    EXPECT_TRUE(a.AutoincCycled);
    // With no constraints present, nothing makes a field required or gives it bounds, whatever the
    // field definition itself holds.
    EXPECT_FALSE(a.Required);
    EXPECT_TRUE(a.MinValue().IsNull());

    platform::TFieldDefs fields(nullptr);
    // The data access variant needs no table list. The expected types go through
    // AdvancedToFieldType, so the test checks agreement with that mapping and repeats none of its
    // values.
    EngineDefsToFieldDefs(visible, constraints, fields);
    ASSERT_EQ(fields.Count(), 2);
    EXPECT_EQ(fields.Items(0)->Name(), u"C");
    EXPECT_EQ(fields.Items(0)->DataType(), AdvancedToFieldType(aftBlob));
    EXPECT_EQ(fields.Items(1)->Name(), u"A");
    EXPECT_EQ(fields.Items(1)->DataType(), AdvancedToFieldType(aftInteger));
    EXPECT_FALSE(fields.Items(1)->Required());
}

TEST_F(Projection, NotNullOnAHiddenColumnMakesNoVisibleFieldRequired) {
    NotNull(12);  // B, left out of the projection
    TQRDAdvFieldDefs adv;
    EngineDefsToAdvFieldDefs(visible, table, constraints, adv);
    platform::TFieldDefs fields(nullptr);
    EngineDefsToFieldDefs(visible, constraints, fields);
    // An id that exists in the table but is not shown is skipped without an error. It must not be
    // credited to a neighbouring field either.
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_FALSE(adv.GetFieldDef(i)->Required) << i;
        EXPECT_FALSE(fields.Items(i)->Required()) << i;
    }
    NotNull(11);  // A, shown second
    // The same targets are filled a second time. If the converters appended, position 1 would
    // still hold the first run's A, which was not required, and the checks below would fail.
    EngineDefsToAdvFieldDefs(visible, table, constraints, adv);
    EngineDefsToFieldDefs(visible, constraints, fields);
    EXPECT_FALSE(adv.GetFieldDef(0)->Required);
    EXPECT_TRUE(adv.GetFieldDef(1)->Required);
    EXPECT_FALSE(fields.Items(0)->Required());
    EXPECT_TRUE(fields.Items(1)->Required());
}

TEST_F(Projection, ACheckGivesItsBoundsAndANullBoundStaysNull) {
    TQRDConstraintDefCheck* check = Check(11);
    check->MinValue().SetAsInteger(1);
    // The bound 9 belongs to a hidden column, so it has to vanish: A keeps its minimum of 1 and
    // C's minimum stays NULL.
    TQRDConstraintDefCheck* hidden = Check(12);  // B is not shown
    hidden->MinValue().SetAsInteger(9);
    TQRDAdvFieldDefs adv;
    EngineDefsToAdvFieldDefs(visible, table, constraints, adv);
    const TQRDAdvFieldDef& a = *adv.GetFieldDef(1);
    EXPECT_EQ(a.MinValue().AsInteger(), 1);
    EXPECT_TRUE(a.MaxValue().IsNull());
    EXPECT_TRUE(adv.GetFieldDef(0)->MinValue().IsNull());
    check->MinValue().SetAsInteger(3);  // the description holds copies
    EXPECT_EQ(a.MinValue().AsInteger(), 1);
}

// Being part of a primary key does not make a column required in the description; that comes from
// a NOT NULL constraint. The other key records are passed over in the same way, without raising.
TEST_F(Projection, KeysAndActionsAreIgnoredWhileDescribingColumns) {
    constraints.AddPK()->Columns.push_back({u"A", 11});
    constraints.AddUnique()->Columns.push_back({u"B", 12});
    constraints.AddFK()->Columns.push_back({u"A", 11});
    constraints.AddFKAction()->Columns.push_back({u"A", 11});
    TQRDAdvFieldDefs adv;
    EngineDefsToAdvFieldDefs(visible, table, constraints, adv);
    EXPECT_EQ(adv.Count(), 2);
    EXPECT_FALSE(adv.GetFieldDef(1)->Required);
}

TEST_F(Projection, AConstraintOnAColumnTheTableLacksOrOfAnUnknownTypeRaises) {
    // Add is stored as a function because each constraint has to be created after the list was
    // cleared for its own case.
    struct Case {
        const char* Label;
        std::function<void()> Add;
        RaisedError Expected;
    };
    // The ids 99 and 98 lie outside 11 to 13, so unlike the hidden B they exist nowhere in the
    // table and raise. The two messages have the same form, and the numbers 30032 and 30031 tell
    // NOT NULL from CHECK. The last case puts type 6 on a NOT NULL object, which shows that the
    // stored type decides the handling and not the class of the object.
    const Case cases[] = {
        {"NOT NULL", [&] { NotNull(99); }, {30032, WithCode("Field #99 not found", 30032)}},
        {"CHECK", [&] { Check(98); }, {30031, WithCode("Field #98 not found", 30031)}},
        {"type 6", [&] { constraints.AddNotNull()->SetConstraintType(static_cast<TQRDConstraintType>(6)); },
         {30039, WithCode("Not implemented yet", 30039)}},
    };
    for (const Case& c : cases) {
        // Without this, the faulty constraint of the previous case would still be in the list and
        // could raise first.
        constraints.Clear();
        c.Add();
        TQRDAdvFieldDefs adv;
        EXPECT_EQ(ErrorOf([&] { EngineDefsToAdvFieldDefs(visible, table, constraints, adv); }), c.Expected) << c.Label;
        EXPECT_EQ(adv.Count(), 2) << c.Label;  // the fields were described before the failure
    }
}

TEST(QRDDefinitionConverters, ForeignKeysAreDescribedAndActionRecordsSkipped) {
    TQRDConstraintDefs constraints;
    // The primary key here and the action record further down must produce no foreign key, so
    // FK_AB is the one definition to come out of three constraints.
    constraints.AddPK()->SetName(u"PK");
    TQRDConstraintDefForeignKey* key = constraints.AddFK();
    key->SetName(u"FK_AB");
    key->ReferencedTableName = u"P";
    key->MatchType = cfkmtFull;
    key->DeleteAction = cfkaCascade;
    key->UpdateAction = cfkaSetDefault;
    key->Columns = {{u"A", 1}, {u"B", 2}};
    TQRDConstraintDefForeignKeyAction* action = constraints.AddFKAction();
    action->SetName(u"FK_OTHER");
    action->Columns = {{u"ID", 1}};

    TQRDForeignKeyDefs keys;
    keys.Add(u"Old", u"X", u"Y");
    // The last argument chooses between adding and replacing. With false, "Old" stays and FK_AB
    // follows it, which makes two; with true the list is emptied first and FK_AB stands alone.
    ConstraintDefsToForeignKeyDefs(constraints, keys, false);
    ASSERT_EQ(keys.Count(), 2);
    EXPECT_EQ(keys.GetForeignKeyDef(0)->Name, u"Old");
    ConstraintDefsToForeignKeyDefs(constraints, keys, true);
    ASSERT_EQ(keys.Count(), 1);
    const TQRDForeignKeyDef& described = *keys.GetForeignKeyDef(0);
    EXPECT_EQ(described.Name, u"FK_AB");
    // The column records are joined with semicolons, and their object ids are dropped.
    EXPECT_EQ(described.Columns, u"A;B");
    EXPECT_EQ(described.ReferencedTableName, u"P");
    EXPECT_EQ(described.MatchType, fkmtFull);
    EXPECT_EQ(described.DeleteAction, fkaCascade);
    EXPECT_EQ(described.UpdateAction, fkaSetDefault);
}

TEST(QRDDefinitionConverters, PublicFieldsBecomeEngineFieldsAndTextsWithoutSizeGetTwenty) {
    TQRDAdvFieldDefs adv;
    // S and W are text fields without a length, which the engine cannot store as they are; C has
    // its own length of 7, which has to be kept.
    adv.Add(u"S", aftString, 0, false);
    adv.Add(u"W", aftWideString, 0, false);
    adv.Add(u"B", aftBlob, 0, false);
    adv.Add(u"C", aftString, 7, false);
    TQRDAdvFieldDef* id = adv.Add(u"ID", aftAutoInc, 0, false);
    // Negative numbers are used to show that the increment and the minimum keep their sign on the
    // way.
    id->AutoincIncrement = -2;
    id->AutoincInitialValue = 100;
    id->AutoincMinValue = -50;
    id->AutoincMaxValue = 500;
    id->AutoincCycled = true;
    id->DefaultValue().SetAsInteger(42);
    adv.GetFieldDef(2)->BlobCompressionAlgorithm = caBZIP;
    adv.GetFieldDef(2)->BlobCompressionMode = 6;
    adv.GetFieldDef(2)->BlobBlockSize = 4096;
    TQRDFieldDefs engine;
    engine.AddCreated()->SetName(u"stale");
    TQRDIndexDefs indexes;
    TQRDConstraintDefs constraints;
    // The constraint list is replaced like the field list. No field here is required or bounded
    // and there are no indexes, so it has to end up empty.
    constraints.AddNotNull()->ColumnName = u"stale";
    AdvFieldDefsToEngineDefs(adv, engine, indexes, constraints, false);
    ASSERT_EQ(engine.Count(), 5);
    EXPECT_EQ(constraints.Count(), 0);
    // A text without a length gets 20. For the narrow varchars the size in memory is one more than
    // the length: 20 gives 21 and 7 gives 8. The values bftUnknown and -1 mark what a row leaves
    // unchecked.
    const struct {
        std::u16string Name;
        TQRDBaseFieldType Type;
        int32_t Size;
        int32_t MemorySize;
    } expected[] = {{u"S", bftVarchar, 20, 21},
                    {u"W", bftWideVarchar, 20, -1},
                    {u"B", bftBlob, 0, -1},
                    {u"C", bftVarchar, 7, 8},
                    {u"ID", bftUnknown, 0, -1}};
    for (int32_t i = 0; i < engine.Count(); ++i) {
        const TQRDFieldDef& def = *engine.FieldDef(i);
        EXPECT_EQ(def.Name(), expected[i].Name);
        if (expected[i].Type != bftUnknown) {
            EXPECT_EQ(def.BaseFieldType, expected[i].Type) << i;
        }
        EXPECT_EQ(def.FieldSize, expected[i].Size) << i;
        if (expected[i].MemorySize >= 0) {
            EXPECT_EQ(def.MemoryDataSize, expected[i].MemorySize) << i;
        }
    }
    TQRDFieldDef sized;  // a wide varchar of 20 as the engine sizes it
    sized.SetFieldDefDataType(aftWideString, 20);
    // The wide field is compared with a definition sized by the engine itself, so no byte count
    // for wide text has to be written into the test.
    EXPECT_EQ(engine.FieldDef(1)->MemoryDataSize, sized.MemoryDataSize);
    EXPECT_EQ(engine.FieldDef(1)->DiskDataSize, sized.DiskDataSize);
    const TQRDFieldDef& autoinc = *engine.FieldDef(4);
    EXPECT_EQ(autoinc.AdvancedFieldType, aftAutoInc);
    EXPECT_EQ(autoinc.AutoincIncrement, -2);
    EXPECT_EQ(autoinc.AutoincInitialValue, 100);
    EXPECT_EQ(autoinc.AutoincMinValue, -50);
    EXPECT_EQ(autoinc.AutoincMaxValue, 500);
    EXPECT_TRUE(autoinc.AutoincCycled);
    EXPECT_EQ(autoinc.DefaultValue().AsInteger(), 42);
    EXPECT_EQ(engine.FieldDef(2)->BLOBCompressionAlgorithm, qcaBZIP);
    EXPECT_EQ(engine.FieldDef(2)->BLOBCompressionMode, 6);
    EXPECT_EQ(engine.FieldDef(2)->BLOBBlockSize, 4096);
}

TEST(QRDDefinitionConverters, RequiredFieldsBoundsAndKeysGiveConstraintsUnlessTemporary) {
    TQRDAdvFieldDefs adv;
    // A is required and has a minimum, so it should yield a NOT NULL and a CHECK; B has neither
    // and should yield nothing.
    TQRDAdvFieldDef* a = adv.Add(u"A", aftInteger, 0, true);
    a->MinValue().SetAsInteger(1);
    adv.Add(u"B", aftInteger, 0, false);
    TQRDIndexDefs indexes;
    // The data access list may be null as long as the public list knows the columns.
    BuildEngineIndexDef(*indexes.AddCreated(), u"PK_T", u"A", u"", u"", platform::TIndexOptions{platform::ixPrimary},
                        nullptr, &adv);
    BuildEngineIndexDef(*indexes.AddCreated(), u"UQ_B", u"B", u"", u"", platform::TIndexOptions{platform::ixUnique},
                        nullptr, &adv);
    // An index that is neither primary nor unique stays an index and adds no constraint.
    BuildEngineIndexDef(*indexes.AddCreated(), u"IX_B", u"B", u"", u"", platform::TIndexOptions{}, nullptr, &adv);
    // The same definitions are converted twice. For a temporary table the two fields are still
    // made, but every constraint is left out.
    for (const bool temporary : {false, true}) {
        TQRDFieldDefs engine;
        TQRDConstraintDefs constraints;
        AdvFieldDefsToEngineDefs(adv, engine, indexes, constraints, temporary);
        EXPECT_EQ(engine.Count(), 2);
        if (temporary) {
            EXPECT_EQ(constraints.Count(), 0);
            continue;
        }
        // The order matters for the checks below: first the field constraints, NOT NULL before
        // CHECK, then the keys in the order of the indexes. That makes NOT NULL on A, CHECK on A,
        // PK_T and UQ_B.
        ASSERT_EQ(constraints.Count(), 4);
        const auto* notNull = dynamic_cast<const TQRDConstraintDefNotNull*>(constraints.ConstraintDef(0));
        ASSERT_NE(notNull, nullptr);
        EXPECT_EQ(notNull->ColumnName, u"A");
        const auto* check = dynamic_cast<const TQRDConstraintDefCheck*>(constraints.ConstraintDef(1));
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->ColumnName, u"A");
        EXPECT_EQ(check->MinValue().AsInteger(), 1);
        // Only a minimum was given. The open side has to stay NULL, since a value such as 0 would
        // act as a real limit.
        EXPECT_TRUE(check->MaxValue().IsNull());
        EXPECT_EQ(constraints.ConstraintDef(2)->ConstraintType(), ctPK);
        EXPECT_EQ(constraints.ConstraintDef(2)->Name(), u"PK_T");
        EXPECT_EQ(constraints.ConstraintDef(3)->ConstraintType(), ctUnique);
        EXPECT_EQ(constraints.ConstraintDef(3)->Name(), u"UQ_B");
    }
}

TEST(QRDDefinitionConverters, ForeignKeysBecomeConstraintsWithColumnsSplitOnEitherSeparator) {
    TQRDForeignKeyDefs keys;
    keys.Add(u"fk_comma", u"A,B", u"t", fkmtFull, fkaCascade, fkaSetNull);
    keys.Add(u"fk_semicolon", u"A;B", u"u");
    TQRDConstraintDefs constraints;
    constraints.AddPK()->SetName(u"PK");  // appended to, not cleared
    ForeignKeyDefsToConstraintDefs(keys, constraints);
    ASSERT_EQ(constraints.Count(), 3);
    // Starts at 1 to step over the primary key that was there before.
    for (int32_t i = 1; i < 3; ++i) {
        const auto* key = dynamic_cast<const TQRDConstraintDefForeignKey*>(constraints.ConstraintDef(i));
        ASSERT_NE(key, nullptr) << i;
        // The public definition knows columns and tables by name and carries no object ids, so the
        // key and its columns come out with -1.
        EXPECT_EQ(key->ObjectID(), -1);
        ASSERT_EQ(key->Columns.size(), 2u) << i;
        EXPECT_EQ(key->Columns[0].ColumnName, u"A");
        EXPECT_EQ(key->Columns[1].ColumnName, u"B");
        EXPECT_EQ(key->Columns[0].ColumnObjectID, -1);
        EXPECT_EQ(key->Columns[1].ColumnObjectID, -1);
    }
    // The static cast is valid because the loop above has already confirmed the class of this
    // element with a dynamic cast.
    const auto& first = static_cast<const TQRDConstraintDefForeignKey&>(*constraints.ConstraintDef(1));
    EXPECT_EQ(first.Name(), u"fk_comma");
    EXPECT_EQ(first.ReferencedTableName, u"t");
    EXPECT_EQ(first.MatchType, cfkmtFull);
    EXPECT_EQ(first.DeleteAction, cfkaCascade);
    EXPECT_EQ(first.UpdateAction, cfkaSetNull);
    EXPECT_EQ(constraints.ConstraintDef(2)->Name(), u"fk_semicolon");
}

TEST(QRDDefinitionConverters, AForeignKeyWithoutColumnsRaises) {
    TQRDForeignKeyDefs keys;
    keys.Add(u"fk0", u"A", u"t");
    keys.Add(u"fk1", u"", u"t");
    TQRDConstraintDefs constraints;
    // The message names both the key and the referenced table. The constraint for fk1 is already
    // in the list when its missing columns are noticed, so the count below is 2 and not 1.
    EXPECT_EQ(ErrorOf([&] { ForeignKeyDefsToConstraintDefs(keys, constraints); }),
              (RaisedError{11418, WithCode("Error - no columns specified in foreign key definition, key name = fk1, "
                                           "reference table name = t",
                                           11418)}));
    EXPECT_EQ(constraints.Count(), 2);  // filled as far as the failure
}

TEST(QRDDefinitionConverters, DataAccessIndexBecomesAnEngineIndex) {
    platform::TFieldDefs fields(nullptr);
    fields.Add(u"A", platform::ftInteger);
    fields.Add(u"B", platform::ftString, 10);
    platform::TIndexDefs defs(nullptr);
    platform::TIndexDef* def = defs.Add(u"IX", u"A;B", platform::TIndexOptions{platform::ixUnique});
    // B is in both lists and A in neither, so the flags have to land on the second column alone.
    def->SetDescFields(u"B");
    def->SetCaseInsFields(u"B");
    TQRDIndexDef index;
    // The public list may be null here, because the data access list knows both columns.
    IndexDefToEngineIndexDef(*def, index, &fields, nullptr);
    EXPECT_EQ(index.Name(), u"IX");
    EXPECT_TRUE(index.Unique);
    EXPECT_FALSE(index.Primary);
    ASSERT_EQ(index.ColumnCount(), 2);
    EXPECT_FALSE(index.Columns(0).Descending);
    EXPECT_TRUE(index.Columns(1).Descending);
    EXPECT_FALSE(index.Columns(0).CaseInsensitive);
    EXPECT_TRUE(index.Columns(1).CaseInsensitive);
}

TEST(QRDDefinitionConverters, PublicAndDataAccessFieldsConvertBothWays) {
    TQRDAdvFieldDefs adv;
    adv.Add(u"N", aftInteger, 0, true);
    adv.Add(u"S", aftString, 12, false);
    platform::TFieldDefs fields(nullptr);
    fields.Add(u"stale", platform::ftInteger);
    AdvFieldDefsToFieldDefs(adv, fields);
    ASSERT_EQ(fields.Count(), 2);
    EXPECT_EQ(fields.Items(0)->Name(), u"N");
    EXPECT_EQ(fields.Items(0)->DataType(), AdvancedToFieldType(aftInteger));
    EXPECT_TRUE(fields.Items(0)->Required());
    EXPECT_EQ(fields.Items(1)->DataType(), AdvancedToFieldType(aftString));
    EXPECT_EQ(fields.Items(1)->Size(), 12);
    EXPECT_FALSE(fields.Items(1)->Required());

    // A GUID is added before the way back. It returns as a character field of 38, so this type
    // does not survive a round trip, while the integer and the string do.
    fields.Add(u"G", platform::ftGuid, 38, true);
    TQRDAdvFieldDefs back;
    back.Add(u"stale", aftInteger, 0, false);
    FieldDefsToAdvFieldDefs(fields, back);
    ASSERT_EQ(back.Count(), 3);
    // The required flag has to come back for both kinds of value, including the GUID, whose type
    // changes.
    const struct {
        std::u16string Name;
        TQRDAdvancedFieldType Type;
        int32_t Size;
        bool Required;
    } expected[] = {{u"N", aftInteger, 0, true}, {u"S", aftString, 12, false}, {u"G", aftChar, 38, true}};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.GetFieldDef(i)->Name, expected[i].Name);
        EXPECT_EQ(back.GetFieldDef(i)->DataType, expected[i].Type) << i;
        EXPECT_EQ(back.GetFieldDef(i)->Size, expected[i].Size) << i;
        EXPECT_EQ(back.GetFieldDef(i)->Required, expected[i].Required) << i;
    }
}

TEST(QRDDefinitionConverters, RenamingAReferencedTableRepointsOnlyItsKeysIgnoringCase) {
    TQRDForeignKeyDefs keys;
    keys.Add(u"k1", u"A", u"t");
    keys.Add(u"k2", u"A", u"u");
    keys.Add(u"k3", u"A", u"tt");
    // "T" matches the stored "t" in spite of its case, and the new name is stored just as given.
    // "tt" begins with the same letter but is another table, so k3 keeps it.
    RenameReferencedTable(u"T", u"W", keys);
    EXPECT_EQ(keys.GetForeignKeyDef(0)->ReferencedTableName, u"W");
    EXPECT_EQ(keys.GetForeignKeyDef(1)->ReferencedTableName, u"u");
    EXPECT_EQ(keys.GetForeignKeyDef(2)->ReferencedTableName, u"tt");
}

// The fixture's tables as the core's cursor describes them.
class DescribedFixture : public components_test::ComponentsFixture {
protected:
    // The session comes last because it runs on the engine and the expression support started
    // before it.
    void SetUp() override {
        TQRDDatabaseDataRegistry::Create();
        StartUpLocalEngine();
        StartUpExpressions();
        Session = local_test::NewSession(FixturePath());
    }
    // Takes things down in the reverse order. The session goes first, while the engine it uses is
    // still running.
    void TearDown() override {
        Session.reset();
        ShutDownExpressions();
        ShutDownLocalEngine();
    }
    // Held by a unique_ptr so that TearDown can end the session at a chosen moment, and not only
    // when the fixture is destroyed.
    std::unique_ptr<TQRDLocalSession> Session;
};

TEST_F(DescribedFixture, OrdersShowTheirColumnsKeyAndRequiredPrimaryKey) {
    local_test::Cursor c(*Session, u"orders");
    c.Open();
    TQRDAdvFieldDefs adv;
    // The three lists come from the open cursor and play the parts that the Projection fixture
    // builds by hand.
    EngineDefsToAdvFieldDefs(*c->VisibleFieldDefs(), *c->FieldDefs(), *c->ConstraintDefs(), adv);
    ASSERT_EQ(adv.Count(), 3);
    // A primary key alone does not mark a column as required, as the Projection tests show, so the
    // flag on id means that the table also carries a NOT NULL for it.
    const struct {
        std::u16string Name;
        TQRDAdvancedFieldType Type;
        bool Required;
    } columns[] = {{u"id", aftInteger, true}, {u"cust", aftInteger, false}, {u"amount", aftDouble, false}};
    platform::TFieldDefs fields(nullptr);
    EngineDefsToFieldDefs(*c->VisibleFieldDefs(), *c->ConstraintDefs(), fields);
    ASSERT_EQ(fields.Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(adv.GetFieldDef(i)->Name, columns[i].Name);
        EXPECT_EQ(adv.GetFieldDef(i)->DataType, columns[i].Type);
        EXPECT_EQ(adv.GetFieldDef(i)->Required, columns[i].Required) << i;
        EXPECT_EQ(fields.Items(i)->Name(), columns[i].Name);
        EXPECT_EQ(fields.Items(i)->Required(), columns[i].Required) << i;
    }
    TQRDForeignKeyDefs keys;
    ConstraintDefsToForeignKeyDefs(*c->ConstraintDefs(), keys, true);
    ASSERT_EQ(keys.Count(), 1);
    EXPECT_EQ(keys.GetForeignKeyDef(0)->Name, u"FK_ORDERS_CUST");
    EXPECT_EQ(keys.GetForeignKeyDef(0)->Columns, u"cust");
    EXPECT_EQ(keys.GetForeignKeyDef(0)->ReferencedTableName, u"customers");
    platform::TIndexDefs indexes(nullptr);
    EngineIndexDefsToIndexDefs(*c->IndexDefs(), indexes);
    // One index belongs to the primary key and the other covers cust, the column of the foreign
    // key.
    ASSERT_EQ(indexes.Count(), 2);
    EXPECT_EQ(indexes.Items(0)->Name(), u"PK_ORDERS");
    EXPECT_TRUE(indexes.Items(0)->Options().Contains(platform::ixPrimary));
    EXPECT_EQ(indexes.Items(1)->Fields(), u"cust");
    // Closes the table while the session still exists; TearDown destroys the session afterwards.
    c->CloseTable();
}

}  // namespace
}  // namespace qrd
