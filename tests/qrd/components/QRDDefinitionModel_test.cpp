/*
 * Checks the public field and foreign key definitions and the lists that hold them: their
 * defaults, copying, lookup by name and removal. Names are compared without regard to letter case,
 * including letters outside ASCII. Copies have to be independent objects, so changing one must
 * leave the other alone. The two lists treat a bad position differently: reading a field raises,
 * while reading a foreign key gives null and only deleting one raises.
 */
#include "qrd/components/QRDDefinitionModel.h"

#include <gtest/gtest.h>

#include "platform/text/Errors.h"
#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

using core_test::ErrorOf;
using core_test::RaisedError;
using core_test::WithCode;

TEST(QRDAdvFieldDef, ANewDefinitionHasTheDefaultsAndThreeNullValues) {
    TQRDAdvFieldDef def;
    EXPECT_EQ(def.Name, u"");
    EXPECT_EQ(def.DataType, aftUnknown);
    EXPECT_FALSE(def.Required);
    EXPECT_EQ(def.Size, 0);
    EXPECT_EQ(def.AutoincIncrement, 1);
    EXPECT_EQ(def.AutoincInitialValue, 0);
    EXPECT_EQ(def.AutoincMinValue, 0);
    // This is the largest signed 64-bit number, so a new autoincrement field has no upper limit of
    // its own below the range of the type.
    EXPECT_EQ(def.AutoincMaxValue, 9223372036854775807LL);
    EXPECT_FALSE(def.AutoincCycled);
    EXPECT_EQ(def.BlobCompressionAlgorithm, caNone);
    EXPECT_EQ(def.BlobCompressionMode, 0);
    // 102400 is 100 * 1024.
    EXPECT_EQ(def.BlobBlockSize, 102400);
    // A value that was never set is NULL and has no type either. Code that reads one of the three
    // has to test for NULL first.
    for (const TQRDVariant* value : {&def.DefaultValue(), &def.MinValue(), &def.MaxValue()}) {
        EXPECT_TRUE(value->IsNull());
        EXPECT_EQ(value->DataType(), bftUnknown);
    }
}

TEST(QRDAdvFieldDef, AssignCopiesEveryFieldAndTheValuesInFull) {
    // Nearly every field gets a value that differs from its default, so a field that Assign
    // forgets shows up as a wrong value. The maximum is left NULL on purpose.
    TQRDAdvFieldDef source;
    source.Name = u"Amount";
    source.DataType = aftLargeint;
    source.Required = true;
    source.Size = 8;
    source.DefaultValue().SetAsInt64(5);
    source.MinValue().SetAsInt64(-1);
    source.AutoincIncrement = 3;
    source.AutoincInitialValue = 10;
    source.AutoincMinValue = 2;
    source.AutoincMaxValue = 99;
    source.AutoincCycled = true;
    source.BlobCompressionAlgorithm = caBZIP;
    source.BlobCompressionMode = 9;
    source.BlobBlockSize = 4096;
    TQRDAdvFieldDef copy;
    // Gives the target a maximum that the source lacks. Assign has to overwrite it with NULL;
    // merging the two would leave 7 behind.
    copy.MaxValue().SetAsInt64(7);
    copy.Assign(source);
    EXPECT_EQ(copy.Name, u"Amount");
    EXPECT_EQ(copy.DataType, aftLargeint);
    EXPECT_TRUE(copy.Required);
    EXPECT_EQ(copy.Size, 8);
    EXPECT_EQ(copy.DefaultValue().AsInt64(), 5);
    EXPECT_EQ(copy.MinValue().AsInt64(), -1);
    EXPECT_TRUE(copy.MaxValue().IsNull());  // the source's NULL maximum replaces the old one
    EXPECT_EQ(copy.AutoincIncrement, 3);
    EXPECT_EQ(copy.AutoincInitialValue, 10);
    EXPECT_EQ(copy.AutoincMinValue, 2);
    EXPECT_EQ(copy.AutoincMaxValue, 99);
    EXPECT_TRUE(copy.AutoincCycled);
    EXPECT_EQ(copy.BlobCompressionAlgorithm, caBZIP);
    EXPECT_EQ(copy.BlobCompressionMode, 9);
    EXPECT_EQ(copy.BlobBlockSize, 4096);
}

TEST(QRDAdvFieldDefs, IndexOfIgnoresLetterCaseBeyondAscii) {
    TQRDAdvFieldDefs defs;
    defs.Add(u"Id", aftInteger, 0, true);
    defs.Add(u"Customer", aftString, 20, false);
    defs.Add(u"\u00e4b", aftInteger, 0, false);  // "äb"
    const struct {
        std::u16string Name;
        int32_t Expected;
    } cases[] = {{u"CUSTOMER", 1}, {u"customer", 1}, {u"Customer", 1}, {u"\u00c4B", 2}, {u"\u00e4B", 2},
                 {u"Custome", -1}, {u"", -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(defs.IndexOf(c.Name), c.Expected) << platform::WideToUtf8(c.Name);
        // Find has to return the very object in the list, not a copy, and null where IndexOf gives
        // -1. The condition also keeps -1 away from GetFieldDef, which would throw.
        EXPECT_EQ(defs.Find(c.Name), c.Expected < 0 ? nullptr : defs.GetFieldDef(c.Expected));
    }
}

TEST(QRDAdvFieldDefs, AddSetsFourFieldsAndLeavesTheRestAtTheirDefaults) {
    TQRDAdvFieldDefs defs;
    TQRDAdvFieldDef* def = defs.Add(u"Name", aftWideString, 30, true);
    EXPECT_EQ(defs.Count(), 1);
    EXPECT_EQ(def->Name, u"Name");
    EXPECT_EQ(def->DataType, aftWideString);
    EXPECT_EQ(def->Size, 30);
    EXPECT_TRUE(def->Required);
    EXPECT_EQ(def->BlobBlockSize, 102400);
    EXPECT_TRUE(def->DefaultValue().IsNull());
    // With one item, 1 is the first position past the end. Both sides of the range throw, so a
    // caller need not test the result for null.
    EXPECT_THROW(defs.GetFieldDef(1), platform::EListError);
    EXPECT_THROW(defs.GetFieldDef(-1), platform::EListError);
}

TEST(QRDAdvFieldDefs, IsVarcharExistsOnlyForStringAndWideString) {
    TQRDAdvFieldDefs defs;
    // Fixed-length text, memos and BLOBs do not count as varchar. All five share the name "F",
    // which shows that Add accepts duplicates.
    for (TQRDAdvancedFieldType type : {aftChar, aftWideChar, aftMemo, aftWideMemo, aftBlob}) defs.Add(u"F", type, 10, false);
    EXPECT_FALSE(defs.IsVarcharExists());
    for (TQRDAdvancedFieldType type : {aftString, aftWideString}) {
        TQRDAdvFieldDefs more;
        // The varchar goes behind five other fields, so the search has to reach the last item to
        // find it.
        more.Assign(defs);
        more.Add(u"V", type, 10, false);
        EXPECT_TRUE(more.IsVarcharExists()) << static_cast<int>(type);
    }
}

TEST(QRDAdvFieldDefs, DeleteFieldDefRemovesByNameOrRaises30349) {
    TQRDAdvFieldDefs defs;
    defs.Add(u"A", aftInteger, 0, false);
    defs.Add(u"B", aftInteger, 0, false);
    // The lower-case "a" has to remove "A". B then moves up to position 0.
    defs.DeleteFieldDef(u"a");
    ASSERT_EQ(defs.Count(), 1);
    EXPECT_EQ(defs.GetFieldDef(0)->Name, u"B");
    // An unknown name raises instead of being ignored, and the list keeps its one item.
    EXPECT_EQ(ErrorOf([&] { defs.DeleteFieldDef(u"nosuch"); }),
              (RaisedError{30349, WithCode("Field 'nosuch' not found", 30349)}));
    EXPECT_EQ(defs.Count(), 1);
}

TEST(QRDAdvFieldDefs, AssignCopiesTheItemsSoChangingACopyLeavesTheSource) {
    TQRDAdvFieldDefs source;
    source.Add(u"A", aftInteger, 0, false)->DefaultValue().SetAsInteger(1);
    source.Add(u"B", aftString, 5, true);
    TQRDAdvFieldDefs copy;
    // Assign replaces the contents, so this entry must not be counted afterwards.
    copy.Add(u"Old", aftInteger, 0, false);
    copy.Assign(source);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(copy.GetFieldDef(0)->Name, u"A");
    EXPECT_EQ(copy.GetFieldDef(1)->Name, u"B");
    EXPECT_TRUE(copy.GetFieldDef(1)->Required);
    // The default value is held by the item, so it must be copied along with it. If both lists
    // shared one value, the source would now read 2.
    copy.GetFieldDef(0)->DefaultValue().SetAsInteger(2);
    EXPECT_EQ(source.GetFieldDef(0)->DefaultValue().AsInteger(), 1);
    EXPECT_EQ(copy.GetFieldDef(0)->DefaultValue().AsInteger(), 2);
    EXPECT_NE(copy.GetFieldDef(0), source.GetFieldDef(0));
}

TEST(QRDForeignKeyDefs, GetForeignKeyDefIsNilOutsideTheList) {
    TQRDForeignKeyDefs defs;
    defs.Add(u"FK1", u"A", u"P");
    defs.Add(u"FK2", u"B;C", u"Q", fkmtFull, fkaCascade, fkaSetNull);
    // Unlike the field list, this one answers a position below or above its range with null, so
    // callers have to test the result before using it.
    EXPECT_EQ(defs.GetForeignKeyDef(-1), nullptr);
    EXPECT_EQ(defs.GetForeignKeyDef(defs.Count()), nullptr);
    const TQRDForeignKeyDef* second = defs.GetForeignKeyDef(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Name, u"FK2");
    EXPECT_EQ(second->Columns, u"B;C");
    EXPECT_EQ(second->ReferencedTableName, u"Q");
    EXPECT_EQ(second->MatchType, fkmtFull);
    EXPECT_EQ(second->DeleteAction, fkaCascade);
    EXPECT_EQ(second->UpdateAction, fkaSetNull);
}

TEST(QRDForeignKeyDefs, DeleteOutsideTheListRaises11397AndKeepsTheItems) {
    TQRDForeignKeyDefs defs;
    defs.Add(u"FK1", u"A", u"P");
    defs.Add(u"FK2", u"B", u"P");
    // For two items, 2 is the first position past the end and -1 the first before the start. The
    // message repeats the position and the count.
    for (int32_t index : {2, -1}) {
        const std::string text = "Invalid item number - ItemNo = " + std::to_string(index) + ", ItemCount = 2";
        EXPECT_EQ(ErrorOf([&] { defs.Delete(index); }), (RaisedError{11397, WithCode(text, 11397)}));
    }
    EXPECT_EQ(defs.Count(), 2);
    defs.Delete(0);
    ASSERT_EQ(defs.Count(), 1);
    EXPECT_EQ(defs.GetForeignKeyDef(0)->Name, u"FK2");
}

TEST(QRDForeignKeyDefs, LookupAndDeleteByNameIgnoreLetterCase) {
    TQRDForeignKeyDefs defs;
    defs.Add(u"fk_Orders", u"cust", u"customers");
    defs.Add(u"FK_\u00e4", u"x", u"customers");
    EXPECT_EQ(defs.IndexOf(u"FK_ORDERS"), 0);
    EXPECT_EQ(defs.IndexOf(u"fk_\u00c4"), 1);
    EXPECT_EQ(defs.Find(u"nosuch"), nullptr);
    // Deleting by name has its own number, 11396, apart from the 11397 for a bad position.
    EXPECT_EQ(ErrorOf([&] { defs.DeleteForeignKeyDef(u"nosuch"); }),
              (RaisedError{11396, WithCode("Cannot find foreign key 'nosuch'", 11396)}));
    defs.DeleteForeignKeyDef(u"FK_ORDERS");
    ASSERT_EQ(defs.Count(), 1);
    EXPECT_EQ(defs.GetForeignKeyDef(0)->Name, u"FK_\u00e4");
}

TEST(QRDForeignKeyDefs, AssignCopiesEveryKeyAndRefusesAnotherClass) {
    TQRDForeignKeyDefs source;
    source.Add(u"FK", u"A;B", u"P", fkmtPartial, fkaSetDefault, fkaNoAction);
    TQRDForeignKeyDefs copy;
    copy.Add(u"Old", u"X", u"Y");
    // Assign takes a pointer here and accepts objects of other classes at compile time, so the
    // class has to be checked when it runs.
    copy.Assign(&source);
    ASSERT_EQ(copy.Count(), 1);
    const TQRDForeignKeyDef* key = copy.GetForeignKeyDef(0);
    EXPECT_NE(key, source.GetForeignKeyDef(0));
    EXPECT_EQ(key->Name, u"FK");
    EXPECT_EQ(key->Columns, u"A;B");
    EXPECT_EQ(key->ReferencedTableName, u"P");
    EXPECT_EQ(key->MatchType, fkmtPartial);
    EXPECT_EQ(key->DeleteAction, fkaSetDefault);
    EXPECT_EQ(key->UpdateAction, fkaNoAction);

    TQRDForeignKeyDef single;
    single.Assign(source.GetForeignKeyDef(0));
    EXPECT_EQ(single.Columns, u"A;B");
    // A list cannot be assigned to a single key, nor a key to a list. The second attempt has to be
    // refused before the target is emptied, which the unchanged count confirms.
    EXPECT_THROW(single.Assign(&source), platform::EConversionError);
    EXPECT_THROW(copy.Assign(&single), platform::EConversionError);
    EXPECT_EQ(copy.Count(), 1);
}

}  // namespace
}  // namespace qrd
