// The public field and foreign-key definitions: defaults, deep copies, look-ups by
// name in any case, and deletes that refuse and change nothing.

#include <gtest/gtest.h>

#include "qr4/components/QR4AdvDefs.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using AdvDefsTest = ComponentsTest;

// A definition fresh from AddFieldDef must describe a plain, optional field of no type yet; the
// upper autoinc limit starts at the largest signed 64-bit value, so by default it bounds nothing.
TEST_F(AdvDefsTest, NewFieldDefinitionHasTheDefaults) {
    TQR4AdvFieldDefs defs;
    const TQR4AdvFieldDef& def = *defs.AddFieldDef();
    EXPECT_EQ(def.Name, "");
    EXPECT_EQ(def.DataType, aftUnknown);
    EXPECT_FALSE(def.Required);
    EXPECT_EQ(def.Size, 0);
    EXPECT_EQ(def.AutoincIncrement, 1);
    EXPECT_EQ(def.AutoincInitialValue, 0);
    EXPECT_EQ(def.AutoincMinValue, 0);
    EXPECT_EQ(def.AutoincMaxValue, 9223372036854775807LL);
    EXPECT_FALSE(def.AutoincCycled);
    EXPECT_EQ(def.BlobCompressionAlgorithm, caNone);
    EXPECT_EQ(def.BlobCompressionMode, 0);
    EXPECT_EQ(def.BlobBlockSize, 102400);
    // Null with an unknown type means nothing was set, which differs from a stored zero or empty
    // text.
    for (const TQR4Variant* value : {&def.DefaultValue(), &def.MinValue(), &def.MaxValue()}) {
        EXPECT_TRUE(value->IsNull());
        EXPECT_EQ(value->DataType(), bftUnknown);
    }
}

// Each setting given to AMOUNT differs from the default of a new definition, apart from Size, so a
// setting that Assign forgets to copy shows up as its default.
TEST_F(AdvDefsTest, AssignCopiesEverySettingAndTheValuesData) {
    TQR4AdvFieldDefs source;
    TQR4AdvFieldDef* def = source.Add("AMOUNT", aftInteger, 0, true);
    def->DefaultValue().SetAsInteger(5);
    def->MinValue().SetAsInteger(1);
    def->MaxValue().SetAsInteger(9);
    def->AutoincIncrement = 3;
    def->AutoincInitialValue = 4;
    def->AutoincMinValue = -5;
    def->AutoincMaxValue = 600;
    def->AutoincCycled = true;
    def->BlobCompressionAlgorithm = caBZIP;
    def->BlobCompressionMode = 7;
    def->BlobBlockSize = 4096;
    // AMOUNT keeps Size 0, the default, so only this second item proves that Size is copied.
    source.Add("NAME", aftString, 30);

    TQR4AdvFieldDefs copy;
    // An item already in the target shows that Assign replaces the list: appending would give a
    // count of 3 instead of 2.
    copy.Add("OLD", aftByte);
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 2);
    const TQR4AdvFieldDef& c = *copy.GetFieldDef(0);
    EXPECT_EQ(c.Name, "AMOUNT");
    EXPECT_EQ(c.DataType, aftInteger);
    EXPECT_TRUE(c.Required);
    EXPECT_EQ(c.AutoincIncrement, 3);
    EXPECT_EQ(c.AutoincInitialValue, 4);
    EXPECT_EQ(c.AutoincMinValue, -5);
    EXPECT_EQ(c.AutoincMaxValue, 600);
    EXPECT_TRUE(c.AutoincCycled);
    EXPECT_EQ(c.BlobCompressionAlgorithm, caBZIP);
    EXPECT_EQ(c.BlobCompressionMode, 7);
    EXPECT_EQ(c.BlobBlockSize, 4096);
    EXPECT_EQ(c.DefaultValue().AsInteger(), 5);
    EXPECT_EQ(c.MinValue().AsInteger(), 1);
    EXPECT_EQ(c.MaxValue().AsInteger(), 9);
    EXPECT_EQ(copy.GetFieldDef(1)->Name, "NAME");
    EXPECT_EQ(copy.GetFieldDef(1)->Size, 30);

    // The copy owns its own values: changing them leaves the source's alone.
    copy.GetFieldDef(0)->DefaultValue().SetAsInteger(77);
    // Clearing is tried as well as overwriting, since either would reach the source if the two
    // lists shared their values.
    copy.GetFieldDef(0)->MaxValue().Clear();
    EXPECT_EQ(source.GetFieldDef(0)->DefaultValue().AsInteger(), 5);
    EXPECT_EQ(source.GetFieldDef(0)->MaxValue().AsInteger(), 9);
    EXPECT_NE(copy.GetFieldDef(0), source.GetFieldDef(0));
}

TEST_F(AdvDefsTest, FieldLookUpsIgnoreCaseAndAFailedDeleteRemovesNothing) {
    TQR4AdvFieldDefs defs;
    defs.Add("ID", aftInteger);
    // The hex escape ends before P, which is no hex digit, so the name is the single byte C4
    // followed by PFEL. Its lower case is the byte E4, outside ASCII, so the look-up below needs
    // case folding by the ANSI code page.
    defs.Add("\xC4PFEL", aftString, 10);  // ANSI "ÄPFEL"
    defs.Add("ID2", aftInteger);
    EXPECT_EQ(defs.Find("id"), defs.GetFieldDef(0));
    EXPECT_EQ(defs.Find("\xE4pfel"), defs.GetFieldDef(1));
    EXPECT_EQ(defs.Find("APFEL"), nullptr);
    EXPECT_EQ(defs.Find("I"), nullptr);

    EXPECT_EQ(ErrorOf([&] { defs.DeleteFieldDef("x"); }), (RaisedError{30349, WithCode("Field 'x' not found", 30349)}));
    EXPECT_EQ(defs.Count(), 3);
    // Only the exact match goes, not ID2, and the later items move down one position in their
    // order.
    defs.DeleteFieldDef("id");
    ASSERT_EQ(defs.Count(), 2);
    EXPECT_EQ(defs.GetFieldDef(0)->Name, "\xC4PFEL");
    EXPECT_EQ(defs.GetFieldDef(1)->Name, "ID2");
    // Position 2 now equals the count, the first one out of range. Bad positions raise here,
    // whereas the foreign-key list answers them with nullptr.
    EXPECT_THROW(defs.GetFieldDef(2), platform::EListError);
    EXPECT_THROW(defs.GetFieldDef(-1), platform::EListError);
}

TEST_F(AdvDefsTest, VarcharExistsOnlyForVariableLengthText) {
    struct Case {
        std::vector<TQR4AdvancedFieldType> Types;
        bool Expected;
    };
    // Fixed-length characters, memos and variable bytes do not count, nor does an empty list. In
    // the true cases the string type comes last, so a check of the first field alone would fail.
    const Case cases[] = {
        {{}, false},
        {{aftChar, aftWideChar}, false},
        {{aftMemo, aftWideMemo, aftVarBytes}, false},
        {{aftChar, aftWideChar, aftString}, true},
        {{aftInteger, aftWideString}, true},
    };
    for (const Case& c : cases) {
        TQR4AdvFieldDefs defs;
        // The count before each addition gives the names F0, F1 and so on, which keeps them
        // distinct within a list.
        for (const TQR4AdvancedFieldType type : c.Types) defs.Add("F" + std::to_string(defs.Count()), type, 10);
        EXPECT_EQ(defs.IsVarcharExists(), c.Expected) << c.Types.size() << " types";
    }
}

TEST_F(AdvDefsTest, ForeignKeyListFindsByNameAndRefusesBadPositions) {
    TQR4ForeignKeyDefs defs;
    defs.Add("FK_Orders", "ORDER_ID", "ORDERS", fkmtFull, fkaCascade, fkaSetNull);
    defs.Add("FK2", "A;B", "T2");
    EXPECT_EQ(defs.GetForeignKeyDef(-1), nullptr);
    EXPECT_EQ(defs.GetForeignKeyDef(defs.Count()), nullptr);
    EXPECT_EQ(defs.IndexOf("fk_orders"), 0);
    EXPECT_EQ(defs.IndexOf("FK3"), -1);
    EXPECT_EQ(defs.Find("fk2"), defs.GetForeignKeyDef(1));
    EXPECT_EQ(defs.Find("FK3"), nullptr);

    // With two items the valid positions are 0 and 1, so 2 is just past the end; the message
    // reports both the position and the count.
    EXPECT_EQ(ErrorOf([&] { defs.Delete(2); }),
              (RaisedError{11397, WithCode("Invalid item number - ItemNo = 2, ItemCount = 2", 11397)}));
    EXPECT_EQ(ErrorOf([&] { defs.Delete(-1); }).Code, 11397);
    // An unknown name has its own error code, apart from that of a bad position.
    EXPECT_EQ(ErrorOf([&] { defs.DeleteForeignKeyDef("FKX"); }),
              (RaisedError{11396, WithCode("Cannot find foreign key 'FKX'", 11396)}));
    EXPECT_EQ(defs.Count(), 2);

    defs.DeleteForeignKeyDef("fk_ORDERS");
    ASSERT_EQ(defs.Count(), 1);
    EXPECT_EQ(defs.GetForeignKeyDef(0)->Name, "FK2");
}

TEST_F(AdvDefsTest, ForeignKeyAssignCopiesEveryItem) {
    TQR4ForeignKeyDefs source;
    source.Add("FK1", "A", "T1", fkmtPartial, fkaSetDefault, fkaNoAction);
    // The delete and update actions differ within each item and between the two, so swapped or
    // mixed-up members would be noticed.
    source.Add("FK2", "B;C", "T2", fkmtDefault, fkaCascade, fkaDefault);
    TQR4ForeignKeyDefs copy;
    copy.Add("OLD", "X", "TX");
    // The cast picks the overload taking the platform's base class, which has to find out from the
    // object itself whether it is a foreign-key list.
    copy.Assign(static_cast<const platform::TPersistent*>(&source));
    ASSERT_EQ(copy.Count(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        const TQR4ForeignKeyDef& a = *source.GetForeignKeyDef(i);
        const TQR4ForeignKeyDef& b = *copy.GetForeignKeyDef(i);
        EXPECT_NE(&a, &b);
        EXPECT_EQ(b.Name, a.Name);
        EXPECT_EQ(b.Columns, a.Columns);
        EXPECT_EQ(b.ReferencedTableName, a.ReferencedTableName);
        EXPECT_EQ(b.MatchType, a.MatchType);
        EXPECT_EQ(b.DeleteAction, a.DeleteAction);
        EXPECT_EQ(b.UpdateAction, a.UpdateAction);
    }
    // From an object of another class: the platform's assignment error, nothing changed.
    TQR4ForeignKeyDef single;
    // A single definition is not a list, even though both derive from TPersistent; the two items
    // copied before must survive the refusal.
    EXPECT_THROW(copy.Assign(static_cast<const platform::TPersistent*>(&single)), platform::Exception);
    EXPECT_EQ(copy.Count(), 2);
    TQR4ForeignKeyDef one;
    // A single definition can be assigned through the base class too, here from an item that is
    // itself a copy.
    one.Assign(static_cast<const platform::TPersistent*>(copy.GetForeignKeyDef(1)));
    EXPECT_EQ(one.Columns, "B;C");
    EXPECT_EQ(one.DeleteAction, fkaCascade);
}

}  // namespace
}  // namespace qr4::components_test
