// The schema definitions and their lists: defaults, sizes, sequences, the record
// layout, names and look-ups, copies, and the constraint and view list operations.

#include "qrd/core/base/QRDMetaDefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <tuple>

#include "platform/text/Errors.h"
#include "qrd/foundation/QRDConst.h"
#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::RaisedError;

// The tests use it both as the default upper bound of autoincrement fields and as the point where
// a sequence step would overflow.
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();

// ---- Defaults and sizes ---------------------------------------------------------

TEST(MetaDefDefaults, NewFieldDefinition) {
    // The autoincrement range of a new field ends at the int64 maximum, while a new sequence
    // definition ends at 4294967295. The defaults are separate, so one cannot be taken for the
    // other.
    TQRDFieldDef def;
    EXPECT_EQ(def.SequenceDefObjectId, -1);
    EXPECT_EQ(def.BLOBBlockSize, 102400);
    EXPECT_EQ(def.AutoincIncrement, 1);
    EXPECT_EQ(def.AutoincMaxValue, Int64Max);
    EXPECT_TRUE(def.DefaultValue().IsNull());
    EXPECT_EQ(def.DefaultValue().DataType(), bftUnknown);
    EXPECT_EQ(def.ObjectID(), -1);
    EXPECT_EQ(def.BaseFieldType, bftUnknown);
    EXPECT_EQ(def.AdvancedFieldType, aftUnknown);
    EXPECT_FALSE(def.AutoincCycled);
}

TEST(MetaDefDefaults, NewSequenceDefinition) {
    // The range 0 to 4294967295 is that of an unsigned 32-bit integer and so fits the default data
    // type. A new sequence also cycles, which means that running past its top raises no error
    // unless Cycled is turned off.
    TQRDSequenceDef def;
    EXPECT_EQ(def.MaxValue, 4294967295LL);
    EXPECT_TRUE(def.Cycled);
    EXPECT_EQ(def.DataType, bftUnsignedInt32);
    EXPECT_EQ(def.ObjectID(), -1);
    EXPECT_EQ(def.MinValue, 0);
    EXPECT_EQ(def.LastValue, 0);
    EXPECT_EQ(def.Increment, 1);
}

TEST(MetaDefDefaults, WhichDefinitionsStartAtObjectIdZero) {
    struct Case {
        const char* name;
        std::unique_ptr<TQRDMetaObjectDef> def;
        int32_t objectId;
    };
    // The starting ID depends on the class: four kinds begin at 0 and the other four at -1. Code
    // that tests for an unset ID cannot rely on a single value.
    Case cases[] = {
        {"index", std::make_unique<TQRDIndexDef>(), 0},
        {"not null", std::make_unique<TQRDConstraintDefNotNull>(), 0},
        {"check", std::make_unique<TQRDConstraintDefCheck>(), 0},
        {"view", std::make_unique<TQRDViewDef>(), 0},
        {"unique", std::make_unique<TQRDConstraintDefUnique>(), -1},
        {"primary key", std::make_unique<TQRDConstraintDefPrimary>(), -1},
        {"foreign key", std::make_unique<TQRDConstraintDefForeignKey>(), -1},
        {"foreign key action", std::make_unique<TQRDConstraintDefForeignKeyAction>(), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.def->ObjectID(), c.objectId) << c.name;
        EXPECT_TRUE(c.def->Name().empty()) << c.name;
    }
    // The lists' own Add methods must give items with the same starting IDs as the plain
    // constructors.
    TQRDConstraintDefs constraints;
    EXPECT_EQ(constraints.AddNotNull()->ObjectID(), 0);
    EXPECT_EQ(constraints.AddNotNull()->ColumnObjectID, 0);
    TQRDIndexDefs indexes;
    EXPECT_EQ(indexes.AddCreated()->ObjectID(), 0);
    TQRDFieldDefs fields;
    EXPECT_EQ(fields.AddCreated()->ObjectID(), -1);
}

TEST(MetaDefDefaults, ConstraintTypesOfTheClasses) {
    EXPECT_EQ(TQRDConstraintDefPrimary().ConstraintType(), ctPK);
    EXPECT_EQ(TQRDConstraintDefForeignKey().ConstraintType(), ctFK);
    EXPECT_EQ(TQRDConstraintDefUnique().ConstraintType(), ctUnique);
    EXPECT_EQ(TQRDConstraintDefNotNull().ConstraintType(), ctNotNull);
    EXPECT_EQ(TQRDConstraintDefCheck().ConstraintType(), ctCheck);
    EXPECT_EQ(TQRDConstraintDefForeignKeyAction().ConstraintType(), ctFKAction);
}

TEST(MetaDefDefaults, DataSizesOfFieldTypes) {
    struct Case {
        TQRDAdvancedFieldType type;
        int32_t size;
        TQRDBaseFieldType base;
        int32_t memory;
        int32_t disk;
    };
    // Strings need room for a terminator in memory: 10 characters take 11 bytes, and 10 wide ones
    // take (10 + 1) * 2 = 22. On disk the variable-length and BLOB types take 6 bytes whatever
    // their declared size, while a fixed char of 5 takes 6 bytes in both places.
    const Case cases[] = {
        {aftString, 10, bftVarchar, 11, 6},   {aftWideString, 10, bftWideVarchar, 22, 6},
        {aftMemo, 0, bftClob, 8, 6},          {aftBlob, 0, bftBlob, 8, 6},
        {aftInteger, 0, bftSignedInt32, 4, 4}, {aftChar, 5, bftChar, 6, 6},
    };
    for (const Case& c : cases) {
        TQRDFieldDef def;
        def.SetFieldDefDataType(c.type, c.size);
        EXPECT_EQ(def.BaseFieldType, c.base) << int(c.type);
        EXPECT_EQ(def.FieldSize, c.size) << int(c.type);
        EXPECT_EQ(def.MemoryDataSize, c.memory) << int(c.type);
        EXPECT_EQ(def.DiskDataSize, c.disk) << int(c.type);
    }
    TQRDFieldDef byBase;
    // The overload for base types works backwards to the advanced type. The sizes follow the same
    // rule: (3 + 1) * 2 = 8 bytes in memory and 6 on disk.
    byBase.SetFieldDefDataType(bftWideVarchar, 3);
    EXPECT_EQ(byBase.AdvancedFieldType, aftWideString);
    EXPECT_EQ(byBase.MemoryDataSize, 8);
    EXPECT_EQ(byBase.DiskDataSize, 6);
}

TEST(MetaDefDefaults, TypesWithoutACounterpartAreRefused) {
    TQRDFieldDef def;
    // Each overload refuses with its own code, 30007 for an advanced type and 30008 for a base
    // type.
    EXPECT_EQ(ErrorOf([&] { def.SetFieldDefDataType(aftUnknown, 0); }),
              Error(30007, "Unsuported data type 'Unknown'"));
    EXPECT_EQ(ErrorOf([&] { def.SetFieldDefDataType(bftBFile, 0); }).Code, 30008);
}

// ---- Sequences ------------------------------------------------------------------

TEST(SequenceStep, BoundsAndCycling) {
    struct Case {
        // One step of a sequence: its settings, then what must come out. lastAfter is checked in
        // the failing cases too, because a refused step may still have moved LastValue.
        int64_t min, max, last, increment;
        bool cycled;
        int64_t next;     // when no error
        int32_t error;    // 0: none
        int64_t lastAfter;
    };
    const Case cases[] = {
        {0, 5, 5, 1, true, 0, 0, 0},
        {0, 5, 5, 1, false, 0, 30009, 6},
        {0, 5, 4, 1, false, 5, 0, 5},
        {0, 5, 0, -1, true, 5, 0, 5},
        {0, 5, 0, -1, false, 0, 30009, -1},
        {0, Int64Max, Int64Max, 1, true, 0, 0, 0},
        {0, Int64Max, Int64Max, 1, false, 0, 30009, Int64Max},
        {-10, 0, std::numeric_limits<int64_t>::min(), -1, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TQRDSequenceDef s;
        s.SetName(u"S");
        s.MinValue = c.min;
        s.MaxValue = c.max;
        s.LastValue = c.last;
        s.Increment = c.increment;
        s.Cycled = c.cycled;
        // In the failing cases the next column is not used; the error and the value left behind
        // are what count.
        if (c.error == 0) {
            EXPECT_EQ(s.GetNextVal(), c.next) << c.last << " " << c.increment;
        } else {
            EXPECT_EQ(ErrorOf([&] { s.GetNextVal(); }), Error(30009, "Sequence 'S' overflow"));
        }
        EXPECT_EQ(s.LastValue, c.lastAfter) << c.last << " " << c.increment;
    }
}

// ---- Record layout --------------------------------------------------------------

class FieldLayout : public ::testing::Test {
protected:
    // Appends a field by base type. The returned definition belongs to the list; offsets are not
    // set until RecalcFieldOffsets runs, so each test calls that after its last field.
    TQRDFieldDef* AddField(std::u16string_view name, TQRDBaseFieldType type, int32_t size = 0) {
        TQRDFieldDef* def = fields.AddCreated();
        def->SetName(name);
        def->SetFieldDefDataType(type, size);
        return def;
    }
    // Declared ahead of the field list, so it is constructed first and destroyed after the list
    // has released its definitions.
    core_test::EngineMemory memory;
    TQRDFieldDefs fields;
};

TEST_F(FieldLayout, NullBitmapThenFieldsInOrder) {
    AddField(u"A", bftSignedInt32);
    AddField(u"B", bftVarchar, 10);
    AddField(u"C", bftBlob);
    fields.RecalcFieldOffsets();
    // Three fields need one bitmap byte, so A starts at 1. In memory the sizes are 4, 11 and 8,
    // which gives offsets 1, 5 and 16 and a record of 24 bytes. On disk B takes 6 bytes instead of
    // 11, so C starts at 11.
    const int32_t memoryOffsets[] = {1, 5, 16}, diskOffsets[] = {1, 5, 11};
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(fields.FieldDef(i)->MemoryOffset, memoryOffsets[i]);
        EXPECT_EQ(fields.FieldDef(i)->DiskOffset, diskOffsets[i]);
    }
    EXPECT_EQ(fields.GetMemoryRecordBufferSize(), 24);
    EXPECT_TRUE(fields.VarcharOrBLOBFieldsExists());
    EXPECT_FALSE(fields.AutoIncFieldsExists());
    EXPECT_FALSE(fields.DefaultValuesExists());
}

// The bitmap has one bit per field: eight fit in a byte and the ninth opens a second one. All
// offsets move by 2, and the record is 2 + 9 * 4 = 38 bytes.
TEST_F(FieldLayout, NineFieldsTakeTwoBitmapBytes) {
    for (int i = 0; i < 9; ++i) AddField(std::u16string(1, char16_t(u'A' + i)), bftSignedInt32);
    fields.RecalcFieldOffsets();
    EXPECT_EQ(fields.FieldDef(0)->MemoryOffset, 2);
    EXPECT_EQ(fields.FieldDef(0)->DiskOffset, 2);
    EXPECT_EQ(fields.GetMemoryRecordBufferSize(), 2 + 36);
}

TEST_F(FieldLayout, FlagsFollowTheFields) {
    // The flags are worked out from the fields in RecalcFieldOffsets: an autoincrement field sets
    // one, a default that is not NULL sets another, and with no string or BLOB field the third
    // stays false.
    TQRDFieldDef* id = fields.AddCreated();
    id->SetFieldDefDataType(aftAutoInc, 0);
    AddField(u"D", bftSignedInt32)->DefaultValue().SetAsInteger(1);
    fields.RecalcFieldOffsets();
    EXPECT_TRUE(fields.AutoIncFieldsExists());
    EXPECT_TRUE(fields.DefaultValuesExists());
    EXPECT_FALSE(fields.VarcharOrBLOBFieldsExists());
}

TEST_F(FieldLayout, OffsetsThatWouldWrapAreRefused) {
    // One such field still fits: the next offset is 1 + 2147483633 = 2147483634. Adding the second
    // passes 2147483647, and a wrapped offset would point outside the record, so the calculation
    // has to raise.
    AddField(u"A", bftVarchar, 0x7FFFFFF0);
    AddField(u"B", bftVarchar, 0x7FFFFFF0);
    EXPECT_THROW(fields.RecalcFieldOffsets(), platform::EArithmeticError);
}

TEST_F(FieldLayout, DefaultsGoIntoTheirFieldsOnly) {
    AddField(u"A", bftSignedInt32)->DefaultValue().SetAsInteger(7);
    AddField(u"B", bftSignedInt32);
    AddField(u"C", bftVarchar, 3)->DefaultValue().SetAsString("ABCDEF");
    AddField(u"D", bftSignedInt32)->DefaultValue().SetAsInt64(7);
    AddField(u"E", bftWideVarchar, 2)->DefaultValue().SetAsWideString(u"xyz");
    fields.RecalcFieldOffsets();
    const int32_t size = fields.GetMemoryRecordBufferSize();
    // The filler 0xEE makes a byte that was written by mistake stand out, in field B above all.
    std::vector<uint8_t> buffer(static_cast<size_t>(size), 0xEE);
    buffer[0] = 0x1F;  // all five NULL
    fields.ApplyDefaultValuesToRecordBuffer(buffer.data());

    // All five bits were set. Bits 0, 2, 3 and 4 are cleared because A, C, D and E have defaults;
    // bit 1, for B, stays, which leaves 0x02.
    EXPECT_EQ(buffer[0], 0x02);  // B stays NULL
    int32_t a = 0;
    std::memcpy(&a, &buffer[1], 4);
    EXPECT_EQ(a, 7);
    for (int i = 5; i < 9; ++i) EXPECT_EQ(buffer[static_cast<size_t>(i)], 0xEE) << "field B untouched";
    const uint8_t* c = &buffer[static_cast<size_t>(fields.FieldDef(2)->MemoryOffset)];
    // The default is longer than the field: three characters are kept and the fourth byte is the
    // terminator. Without the cut it would run into field D, which begins right after.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c), 4), std::string("ABC\0", 4));
    int32_t d = 0;
    std::memcpy(&d, &buffer[static_cast<size_t>(fields.FieldDef(3)->MemoryOffset)], 4);
    EXPECT_EQ(d, 7);  // the Int64 default as an Int32
    const uint8_t* e = &buffer[static_cast<size_t>(fields.FieldDef(4)->MemoryOffset)];
    // Two wide characters and a two-byte terminator; the z of the default does not fit and is
    // dropped.
    const uint8_t wide[6] = {'x', 0, 'y', 0, 0, 0};
    EXPECT_EQ(std::memcmp(e, wide, 6), 0);
    EXPECT_EQ(fields.FieldDef(2)->DefaultValue().AsString(), "ABCDEF") << "the stored default keeps its value";
    EXPECT_EQ(fields.FieldDef(3)->DefaultValue().DataType(), bftSignedInt64);
}

// ---- Names and lists ------------------------------------------------------------

TEST(DefinitionNames, CaseDoesNotTellNamesApart) {
    // Look-ups by name ignore case, and a miss has two forms: -1 where a position is asked for and
    // null where the definition is.
    TQRDFieldDefs list;
    list.AddCreated()->SetName(u"Abc");
    EXPECT_EQ(list.GetDefNumberByName(u"ABC"), 0);
    EXPECT_EQ(list.GetDefNumberByName(u"abc"), 0);
    EXPECT_EQ(list.GetFieldDefByName(u"aBC"), list.Items(0));
    EXPECT_EQ(list.GetDefNumberByName(u"Abd"), -1);
    EXPECT_EQ(list.GetDefByName(u"x"), nullptr);
}

TEST(DefinitionNames, EqualCRCsOfDifferentNamesAreNotOneName) {
    // A name whose CRC equals that of SELECT. A CRC match alone is therefore not enough for a
    // look-up by name, which must go on to compare the names; the look-up by CRC has no name to
    // compare and returns the item.
    const std::u16string other = u"SELEKT\u7C75\u58B7";
    ASSERT_EQ(GetNameCRC(u"SELECT", true), 0x45A767E6u);
    ASSERT_EQ(GetNameCRC(other, true), 0x45A767E6u);
    TQRDSequenceDefs list;
    list.AddCreated()->SetName(u"SELECT");
    EXPECT_EQ(list.GetDefNumberByName(other), -1);
    EXPECT_EQ(list.GetDefNumberByCRC(0x45A767E6u), 0);
    EXPECT_EQ(list.GetSequenceDefByName(u"select"), list.Items(0));
}

TEST(DefinitionNames, LookUpsByObjectId) {
    TQRDIndexDefs list;
    list.AddCreated()->SetObjectID(7);
    list.AddCreated()->SetObjectID(9);
    list.GetIndexDef(1)->Primary = true;
    // IDs are matched, not positions: 9 is found at position 1, and the unused 8 gives null.
    // FindPrimaryIndex goes by the Primary flag alone, whatever the ID.
    EXPECT_EQ(list.GetDefNumberByObjectId(9), 1);
    EXPECT_EQ(list.GetDefByObjectId(7), list.Items(0));
    EXPECT_EQ(list.GetDefByObjectId(8), nullptr);
    EXPECT_EQ(list.FindPrimaryIndex(), list.GetIndexDef(1));
}

TEST(DefinitionLists, AssignRefusesADuplicateAfterCopyingTheFirst) {
    // Items are copied one at a time, and each is checked against those already in place. When ABC
    // is refused, Abc has been copied and stays, so after a failure the target holds the part
    // before the duplicate. The message gives the duplicate's own spelling.
    TQRDFieldDefs source, dest;
    source.AddCreated()->SetName(u"Abc");
    source.AddCreated()->SetName(u"ABC");
    EXPECT_EQ(ErrorOf([&] { dest.Assign(source); }), Error(10424, "Duplicate field name ABC"));
    ASSERT_EQ(dest.Count(), 1);
    EXPECT_EQ(dest.Items(0)->Name(), u"Abc");
}

// Assign's duplicate check takes each copied definition's CRC from the definition: the
// same answers as a look-up by name, including names of equal CRCs and empty names.
TEST(DefinitionLists, AssignFindsDuplicatesByTheDefinitionsOwnCRC) {
    const std::u16string sameCRC = u"SELEKT\u7C75\u58B7";  // the CRC of "SELECT"
    struct Case {
        std::vector<std::u16string> names;
        int copied;  // all copied when -1, else the count before the duplicate
    };
    // One empty name among others is accepted, but a second one is a duplicate, found here after
    // two items were copied. The last case needs case folding beyond ASCII, because the accented
    // letters differ only in case.
    const Case cases[] = {
        {{u"SELECT", sameCRC}, -1},
        {{u"SELECT", u"select"}, 1},
        {{u"A", u"", u"B"}, -1},
        {{u"", u"A", u""}, 2},
        {{u"\u00E9t\u00E9", u"\u00C9T\u00C9"}, 1},
    };
    for (const Case& c : cases) {
        TQRDFieldDefs source, dest;
        for (const std::u16string& name : c.names) source.AddCreated()->SetName(name);
        bool refused = false;
        try {
            dest.Assign(source);
        } catch (...) {
            refused = true;
        }
        // With -1 the whole source is expected; otherwise the number copied before the duplicate
        // was met.
        const int copied = c.copied < 0 ? static_cast<int>(c.names.size()) : c.copied;
        EXPECT_EQ(refused, c.copied >= 0) << copied;
        ASSERT_EQ(dest.Count(), copied);
        for (int i = 0; i < copied; ++i) {
            EXPECT_EQ(dest.Items(i)->Name(), c.names[static_cast<size_t>(i)]);
            // The copied definition must carry its name's CRC as well, since later look-ups and
            // duplicate checks rely on it.
            EXPECT_EQ(dest.Items(i)->NameCRC(), ObjectNameCRC(c.names[static_cast<size_t>(i)]));
        }
    }
}

// A long list is copied whole, and a duplicate far from its first is still found.
TEST(DefinitionLists, AssignOfALongListFindsADistantDuplicate) {
    TQRDFieldDefs source, dest;
    for (int i = 0; i < 3000; ++i) source.AddCreated()->SetName(u"c" + platform::Utf8ToWide(std::to_string(i)));
    dest.Assign(source);
    EXPECT_EQ(dest.Count(), 3000);
    // C0 repeats c0, the first of 3000 names, so the check has to reach across the whole list.
    source.AddCreated()->SetName(u"C0");
    EXPECT_EQ(ErrorOf([&] { dest.Assign(source); }), Error(10424, "Duplicate field name C0"));
    // The target was filled by the earlier Assign. A count of 3000 and not 6000 shows that Assign
    // starts from an empty list before it copies.
    EXPECT_EQ(dest.Count(), 3000);
}

TEST(DefinitionLists, BaseListHasNoItemClass) {
    TQRDMetaObjectDefs list;
    // The base list cannot know which class to create, so a derived list has to override this
    // method. The message names the class it was called on.
    EXPECT_EQ(ErrorOf([&] { list.InternalAddCreated(); }),
              Error(30339, "The method 'InternalAddCreated' not overrided in class 'TQRDMetaObjectDefs'"));
}

TEST(DefinitionLists, PositionsOutsideTheListAreListErrors) {
    TQRDSequenceDefs list;
    list.AddCreated();
    try {
        list.Items(1);
        FAIL() << "no error";
    } catch (const platform::EListError& e) {
        EXPECT_EQ(e.Message(), u"List index out of bounds (1)");
    }
    EXPECT_THROW(list.Items(-1), platform::EListError);
    EXPECT_THROW(list.Delete(1), platform::EListError);
    EXPECT_THROW(list.Move(0, 1), platform::EListError);
    // Inserting at a position equal to the count is allowed and appends, whereas Items, Delete and
    // Move need an existing position. The list now has two items, so position 3 is one too far.
    EXPECT_NO_THROW(list.Insert(1, std::make_unique<TQRDSequenceDef>()));
    EXPECT_THROW(list.Insert(3, std::make_unique<TQRDSequenceDef>()), platform::EListError);
}

TEST(DefinitionLists, PlainListOperations) {
    TQRDSequenceDefs list;
    for (const char16_t* n : {u"A", u"B", u"C"}) list.AddCreated()->SetName(n);
    // Move takes the item out and puts it in at its new place: A, B, C becomes B, C, A. Delete(1)
    // then removes C, and SetItems replaces B with D.
    list.Move(0, 2);
    EXPECT_EQ(list.Items(0)->Name(), u"B");
    EXPECT_EQ(list.Items(2)->Name(), u"A");
    list.Delete(1);
    EXPECT_EQ(list.Count(), 2);
    auto replacement = std::make_unique<TQRDSequenceDef>();
    replacement->SetName(u"D");
    list.SetItems(0, std::move(replacement));
    EXPECT_EQ(list.Items(0)->Name(), u"D");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(DefinitionCopies, FieldAssignCopiesAllButReferenceAndVersion) {
    // Every member gets a value different from its default, so one that Assign forgot would show
    // as the default in the copy.
    TQRDFieldDef source;
    source.SetName(u"F");
    source.SetObjectID(5);
    source.SetFieldDefDataType(aftString, 20);
    source.MemoryOffset = 3;
    source.DiskOffset = 4;
    source.SequenceDefObjectId = 8;
    source.DefaultValue().SetAsString("dflt");
    source.BLOBCompressionAlgorithm = qcaZLIB;
    source.BLOBCompressionMode = 6;
    source.BLOBBlockSize = 4096;
    source.AutoincIncrement = 2;
    source.AutoincInitialValue = 3;
    source.AutoincMinValue = 4;
    source.AutoincMaxValue = 50;
    source.AutoincCycled = true;
    source.FieldNoReference = 9;
    source.EngineVersion = 6.0;
    TQRDFieldDef copy;
    copy.Assign(source);
    EXPECT_EQ(copy.Name(), u"F");
    EXPECT_EQ(copy.NameCRC(), source.NameCRC());
    EXPECT_EQ(copy.ObjectID(), 5);
    EXPECT_EQ(copy.BaseFieldType, bftVarchar);
    EXPECT_EQ(copy.AdvancedFieldType, aftString);
    EXPECT_EQ(copy.FieldSize, 20);
    EXPECT_EQ(copy.MemoryDataSize, 21);
    EXPECT_EQ(copy.DiskDataSize, 6);
    EXPECT_EQ(copy.MemoryOffset, 3);
    EXPECT_EQ(copy.DiskOffset, 4);
    EXPECT_EQ(copy.SequenceDefObjectId, 8);
    EXPECT_EQ(copy.DefaultValue().AsString(), "dflt");
    EXPECT_NE(copy.DefaultValue().PData(), source.DefaultValue().PData()) << "a copy, not a link";
    EXPECT_EQ(copy.BLOBCompressionAlgorithm, qcaZLIB);
    EXPECT_EQ(copy.BLOBCompressionMode, 6);
    EXPECT_EQ(copy.BLOBBlockSize, 4096);
    EXPECT_EQ(copy.AutoincIncrement, 2);
    EXPECT_EQ(copy.AutoincInitialValue, 3);
    EXPECT_EQ(copy.AutoincMinValue, 4);
    EXPECT_EQ(copy.AutoincMaxValue, 50);
    EXPECT_TRUE(copy.AutoincCycled);
    // These two members are left out of the copy on purpose of the test: 9 and 6.0 in the source
    // remain 0 in the target, so a caller that needs the engine version has to set it again.
    EXPECT_EQ(copy.FieldNoReference, 0);
    EXPECT_EQ(copy.EngineVersion, 0);
}

TEST(DefinitionCopies, FieldAssignRefusesAnotherClass) {
    // Assign takes any definition but casts it to its own class, so a sequence given to a field
    // raises instead of copying the common part.
    TQRDFieldDef field;
    TQRDSequenceDef sequence;
    EXPECT_THROW(field.Assign(sequence), platform::EInvalidCast);
}

TEST(DefinitionCopies, SequenceAndConstraintCopies) {
    TQRDSequenceDef s;
    s.SetName(u"S");
    s.DataType = bftSignedInt64;
    s.MinValue = -5;
    s.MaxValue = 50;
    s.LastValue = 7;
    s.Increment = 3;
    s.Cycled = false;
    TQRDSequenceDef sc;
    sc.Assign(s);
    // Comparing the stored bytes checks all stored members in one go. A member that is not stored
    // would escape this comparison.
    EXPECT_EQ(core_test::Saved(sc), core_test::Saved(s));

    TQRDConstraintDefCheck check;
    check.SetName(u"C");
    check.SetNames(u"COL");
    check.ColumnObjectID = 4;
    check.MinValue().SetAsInteger(1);
    check.MaxValue().SetAsInteger(9);
    TQRDConstraintDefCheck cc;
    cc.Assign(check);
    EXPECT_EQ(cc.ColumnName, u"COL");
    EXPECT_EQ(cc.MaxValue().AsInteger(), 9);
    EXPECT_EQ(core_test::Saved(cc), core_test::Saved(check));

    TQRDConstraintDefForeignKey fk;
    fk.SetName(u"FK");
    fk.ReferencedTableName = u"T";
    fk.ReferencedTableObjectID = 2;
    fk.ReferencedFKName = u"FK_Action";
    fk.ReferencedFKObjectID = 3;
    // Actions and match type get distinct values, so that copying one into another's place would
    // change the stored bytes.
    fk.DeleteAction = cfkaCascade;
    fk.UpdateAction = cfkaSetNull;
    fk.MatchType = cfkmtFull;
    fk.Columns = {{u"A", 1}, {u"B", 2}};
    TQRDConstraintDefForeignKey fc;
    fc.Assign(fk);
    EXPECT_EQ(core_test::Saved(fc), core_test::Saved(fk));

    TQRDConstraintDefPrimary pk;
    pk.SetName(u"PK");
    pk.IndexName = u"I";
    pk.IndexObjectID = 6;
    pk.Columns = {{u"A", 1}};
    TQRDConstraintDefPrimary pc;
    pc.Assign(pk);
    EXPECT_EQ(pc.ConstraintType(), ctPK);
    EXPECT_EQ(core_test::Saved(pc), core_test::Saved(pk));
}

TEST(DefinitionCopies, ViewCopyKeepsItsComment) {
    TQRDObjectNameArray children, columns;
    children.Add(u"T");
    columns.Add(u"X");
    // The constructor stamps the view with its creation date. Assign takes the date from the
    // source and does not stamp the copy anew.
    TQRDViewDef view(u"V", u"SELECT * FROM T", children, &columns, true, u"note");
    EXPECT_GT(view.CreationDate, 40000.0);
    // Children are found by the CRC of their names, computed without regard to case, so t finds T.
    // The copy must hold these CRCs too, or FindChild would miss there.
    EXPECT_TRUE(view.FindChild(GetNameCRC(u"t", true)));
    TQRDViewDef copy;
    copy.Assign(view);
    EXPECT_EQ(copy.Comment, u"note");
    EXPECT_EQ(copy.SelectStatement, u"SELECT * FROM T");
    EXPECT_TRUE(copy.WithCheckOption);
    EXPECT_EQ(copy.CreationDate, view.CreationDate);
    EXPECT_EQ(copy.ColumnNames().GetNames(0), u"X");
    EXPECT_TRUE(copy.FindChild(GetNameCRC(u"T", true)));
    EXPECT_FALSE(copy.FindChild(GetNameCRC(u"U", true)));
}

// ---- Index definitions ----------------------------------------------------------

TQRDIndexDef* AddIndex(TQRDIndexDefs& list, int32_t objectId,
                       std::initializer_list<std::tuple<const char16_t*, bool, bool>> columns) {
    // Each tuple is a column name, then descending, then case-insensitive. The column count has to
    // be set before the columns are filled, because Columns raises for a position outside it. The
    // returned definition belongs to the list.
    TQRDIndexDef* def = list.AddCreated();
    def->SetObjectID(objectId);
    def->SetColumnCount(static_cast<int32_t>(columns.size()));
    int32_t i = 0;
    for (const auto& [name, descending, caseInsensitive] : columns) {
        def->Columns(i).SetFieldName(name);
        def->Columns(i).Descending = descending;
        def->Columns(i).CaseInsensitive = caseInsensitive;
        ++i;
    }
    return def;
}

TEST(IndexDefinition, ColumnsAreRangeChecked) {
    TQRDIndexDef def;
    def.SetColumnCount(2);
    EXPECT_NO_THROW(def.Columns(1));
    try {
        def.Columns(2);
        FAIL() << "no error";
    } catch (const platform::EArithmeticError& e) {
        EXPECT_EQ(e.Kind(), platform::ArithmeticErrorKind::RangeError);
        EXPECT_EQ(e.Message(), u"Range check error");
    }
    EXPECT_THROW(def.Columns(-1), platform::EArithmeticError);
    def.Columns(0).SetFieldName(u"A");
    // Shrinking and growing again keeps the columns that remained throughout; the added ones come
    // back empty.
    def.SetColumnCount(1);
    def.SetColumnCount(3);
    EXPECT_EQ(def.Columns(0).FieldName(), u"A");
    EXPECT_TRUE(def.Columns(2).FieldName().empty());
}

TEST(IndexDefinition, AssignByNames) {
    TQRDIndexDef def;
    // Only the exact words DESC and NO_CASE turn a setting on. In lower case, empty or otherwise,
    // the entry leaves it off.
    def.AssignByNames({u"A", u"B", u"C"}, {u"DESC", u"desc", u"ASC"}, {u"NO_CASE", u"", u"no_case"});
    ASSERT_EQ(def.ColumnCount(), 3);
    EXPECT_TRUE(def.Columns(0).Descending);
    EXPECT_TRUE(def.Columns(0).CaseInsensitive);
    EXPECT_FALSE(def.Columns(1).Descending) << "entries compare exactly";
    EXPECT_FALSE(def.Columns(2).CaseInsensitive);
    // Field names, unlike the order and case entries, are looked up without regard to case.
    EXPECT_EQ(def.FindField(u"c"), 2);
    // All three lists must be equally long. The orders are checked first, with code 10278, and the
    // case list next, with 10279; L1 is the number of names and L2 that of the list that differs.
    EXPECT_EQ(ErrorOf([&] { def.AssignByNames({u"A"}, {}, {u""}); }),
              Error(10278, "Error - different lists length. L1 = 1, L2 = 0"));
    EXPECT_EQ(ErrorOf([&] { def.AssignByNames({u"A"}, {u""}, {u"", u""}); }),
              Error(10279, "Error - different lists length. L1 = 1, L2 = 2"));
}

TEST(IndexDefinition, FindFieldWorksOnCopies) {
    TQRDIndexDefs list;
    TQRDIndexDef* source = AddIndex(list, 1, {{u"A", false, false}, {u"B", true, false}});
    source->SetName(u"I");
    source->Unique = true;
    source->RootPageNo = 12;
    TQRDIndexDef copy;
    copy.Assign(*source);
    // Looking up names in the copy needs each column's name data to be copied along with its
    // settings.
    EXPECT_EQ(copy.FindField(u"b"), 1);
    EXPECT_EQ(copy.FindField(u"z"), -1);
    EXPECT_EQ(core_test::Saved(copy), core_test::Saved(*source));
}

TEST(IndexDefinition, FindIndex) {
    TQRDIndexDefs list;
    // Index 7 is on A ascending and index 9 on A descending, then B. In the separate list, index 3
    // is on A ignoring case.
    AddIndex(list, 7, {{u"A", false, false}});
    AddIndex(list, 9, {{u"A", true, false}, {u"B", false, false}});
    TQRDIndexDefs caseList;
    AddIndex(caseList, 3, {{u"A", false, true}});
    struct Case {
        const TQRDIndexDefs* indexes;
        std::vector<std::u16string> names, orders, cases;
        int32_t result;
    };
    const Case cases[] = {
        {&list, {u"a"}, {u"DESC"}, {u""}, 9},
        {&list, {u"a"}, {u"desc"}, {u""}, 7},
        {&list, {u"a"}, {u"ASC"}, {u""}, 7},
        {&list, {}, {}, {}, 7},
        {&list, {u"a", u"b"}, {u"", u""}, {u"", u""}, 9},
        {&list, {u"b"}, {u""}, {u""}, -1},
        {&caseList, {u"A"}, {u""}, {u"CASE"}, -1},
        {&caseList, {u"A"}, {u""}, {u"NO_CASE"}, 3},
    };
    for (const Case& c : cases) {
        TQRDWideStringList names, orders, sensitivity;
        names.Assign(&c.names);
        orders.Assign(&c.orders);
        sensitivity.Assign(&c.cases);
        EXPECT_EQ(c.indexes->FindIndex(&names, &orders, &sensitivity), c.result) << c.names.size();
        // The two answers must agree: an index exists exactly when FindIndex gives something other
        // than -1.
        EXPECT_EQ(c.indexes->IsIndexExists(&names, &orders, &sensitivity), c.result != -1);
    }
}

TEST(IndexDefinition, FindIndexRefusesNilListsAndOtherCounts) {
    TQRDIndexDefs list;
    AddIndex(list, 7, {{u"A", false, false}});
    TQRDWideStringList one, none, two;
    one.Add(u"a");
    two.Add(u"a");
    two.Add(u"b");
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(&one, &none, &one); }),
              Error(10276, "Error - different lists length. L1 = 1, L2 = 0"));
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(&one, &one, &two); }),
              Error(10277, "Error - different lists length. L1 = 1, L2 = 2"));
    // Each list pointer has a code of its own. The other lists are empty here, so that no
    // difference in length can raise first.
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(nullptr, &none, &none); }), Error(10389, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(&none, nullptr, &none); }).Code, 10390);
    EXPECT_EQ(ErrorOf([&] { list.FindIndex(&none, &none, nullptr); }).Code, 10391);
}

// ---- Constraint lists -----------------------------------------------------------

TEST(ConstraintList, AssignRecreatesByTypeAndRefusesUnknownTypes) {
    // Both foreign key items are named F. Field lists refuse equal names in Assign; constraint
    // lists take them.
    TQRDConstraintDefs source;
    source.AddNotNull()->SetName(u"N");
    source.AddFK()->SetName(u"F");
    source.AddFKAction()->SetName(u"F");  // names are not checked here
    TQRDConstraintDefs dest;
    dest.Assign(source);
    ASSERT_EQ(dest.Count(), 3);
    EXPECT_EQ(dest.ConstraintDef(1)->ConstraintType(), ctFK);
    // The copy must be of the right class and not merely carry the type value, because callers
    // cast by the type. Assign also brings the two foreign key flags up to date.
    EXPECT_NE(dynamic_cast<TQRDConstraintDefForeignKey*>(dest.Items(1)), nullptr);
    EXPECT_TRUE(dest.ForeignKeysExists);
    EXPECT_TRUE(dest.ForeignKeysActionsExists);

    // Gives the fourth item a type that no class belongs to. Assign picks the class by this value,
    // so it stops there, with the three earlier items already recreated.
    source.AddCheck()->SetConstraintType(static_cast<TQRDConstraintType>(9));
    EXPECT_EQ(ErrorOf([&] { dest.Assign(source); }), Error(30035, "Not implemented yet"));
    EXPECT_EQ(dest.Count(), 3) << "the items copied before stay";
}

TEST(ConstraintList, ExtractForeignKeys) {
    TQRDConstraintDefs list, dest;
    list.AddNotNull()->SetName(u"N");
    TQRDConstraintDefForeignKey* fk = list.AddFK();
    fk->SetName(u"F");
    fk->ReferencedTableName = u"T";
    list.AddFKAction()->SetName(u"A");
    list.AddCheck()->SetName(u"C");
    // Takes the foreign keys and their actions out of the list, but passes just the foreign keys
    // on to the target; the action named A is dropped. The rest keep their order, and the flags of
    // both lists follow.
    list.ExtractForeignKeys(&dest);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Items(0)->Name(), u"N");
    EXPECT_EQ(list.Items(1)->Name(), u"C");
    EXPECT_FALSE(list.ForeignKeysExists);
    EXPECT_FALSE(list.ForeignKeysActionsExists);
    ASSERT_EQ(dest.Count(), 1);
    EXPECT_EQ(dest.ConstraintDef(0)->ConstraintType(), ctFK);
    EXPECT_EQ(static_cast<TQRDConstraintDefForeignKey*>(dest.Items(0))->ReferencedTableName, u"T");
    EXPECT_TRUE(dest.ForeignKeysExists);

    TQRDConstraintDefs noDest;
    noDest.AddFK();
    // With no target the foreign keys are simply removed.
    noDest.ExtractForeignKeys(nullptr);
    EXPECT_EQ(noDest.Count(), 0);
}

TEST(ConstraintList, ActionFlagsLookForActionsOtherThanNoAction) {
    struct Case {
        TQRDConstraintForeignKeyAction deleteAction, updateAction;
        bool deleteExists, updateExists;
    };
    // Anything except cfkaNoAction counts as an action, cfkaDefault included, and deletes and
    // updates are judged separately.
    const Case cases[] = {
        {cfkaNoAction, cfkaNoAction, false, false},
        {cfkaSetDefault, cfkaNoAction, true, false},
        {cfkaNoAction, cfkaCascade, false, true},
        {cfkaDefault, cfkaDefault, true, true},
    };
    for (const Case& c : cases) {
        TQRDConstraintDefs list;
        TQRDConstraintDefForeignKeyAction* action = list.AddFKAction();
        action->DeleteAction = c.deleteAction;
        action->UpdateAction = c.updateAction;
        EXPECT_EQ(list.ForeignKeysActionsDeleteExists(), c.deleteExists) << int(c.deleteAction);
        EXPECT_EQ(list.ForeignKeysActionsUpdateExists(), c.updateExists) << int(c.updateAction);
        // With this flag off both questions answer false although the action is still in the list.
        // The flag must therefore be kept in step with the items.
        list.ForeignKeysActionsExists = false;
        EXPECT_FALSE(list.ForeignKeysActionsDeleteExists());
        EXPECT_FALSE(list.ForeignKeysActionsUpdateExists());
    }
}

TEST(ConstraintList, DeleteRecomputesTheFlags) {
    TQRDConstraintDefs list;
    list.AddFK();
    list.AddFKAction();
    list.AddFK();
    // Removes the action from between two foreign keys: the action flag falls, while the foreign
    // key flag has to hold until the last of the two is gone.
    list.Delete(1);
    EXPECT_TRUE(list.ForeignKeysExists);
    EXPECT_FALSE(list.ForeignKeysActionsExists);
    list.Delete(0);
    list.Delete(0);
    EXPECT_FALSE(list.ForeignKeysExists);
}

// ---- View lists -----------------------------------------------------------------

TQRDViewDef* AddView(TQRDViewDefs& list, const char16_t* name, std::initializer_list<const char16_t*> children) {
    // The children are the names of the objects the view depends on, be they tables or other
    // views. The list takes the definition over, and the pointer returned is to its last item.
    TQRDObjectNameArray names;
    for (const char16_t* c : children) names.Add(c);
    list.Add(std::make_unique<TQRDViewDef>(name, u"SELECT 1", names, nullptr, false, u""));
    return list.ViewDef(list.Count() - 1);
}

TEST(ViewList, DeleteChildrenRemovesDependentViewsTransitively) {
    TQRDViewDefs list;
    AddView(list, u"V1", {u"T"});
    AddView(list, u"V2", {u"V1"});
    AddView(list, u"V3", {u"X"});
    AddView(list, u"V4", {u"Y", u"V2"});
    EXPECT_TRUE(list.FindChildren(u"t"));
    EXPECT_TRUE(list.FindChildren(u"V1"));
    // V1 depends on T, V2 on V1 and V4 on V2, so removing what depends on T takes V1, then V2,
    // then V4. V3 depends on X alone and stays. V4 comes after V3, which shows that the chain is
    // followed past unrelated views.
    list.DeleteChildren(u"t");
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->Name(), u"V3");
    EXPECT_FALSE(list.FindChildren(u"T"));
    EXPECT_TRUE(list.FindChildren(u"x"));
}

TEST(ViewList, ChildrenWithEqualCRCsAreNotTheSameObject) {
    TQRDViewDefs list;
    AddView(list, u"V1", {u"SELECT"});
    // The list has to compare names once a CRC matches. Trusting the CRC would make DeleteChildren
    // remove a view that depends on a different object.
    EXPECT_FALSE(list.FindChildren(u"SELEKT\u7C75\u58B7"));
    list.DeleteChildren(u"SELEKT\u7C75\u58B7");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.ViewDef(0)->FindChild(GetNameCRC(u"SELEKT\u7C75\u58B7", true))) << "the CRC alone matches";
}

}  // namespace
}  // namespace qrd

// ---- Stream forms ---------------------------------------------------------------

namespace qrd {
namespace {

using core_test::Bytes;
using core_test::Concat;
using core_test::Hex;
using core_test::Repeat;
using core_test::Saved;
using core_test::ShortRead;

// Makes a field with an engine version, because the stored form of string fields depends on it:
// BLOB settings are written from a certain version on.
std::unique_ptr<TQRDFieldDef> MakeField(const char16_t* name, int32_t objectId, TQRDAdvancedFieldType type,
                                        int32_t size, double version) {
    auto def = std::make_unique<TQRDFieldDef>();
    def->SetName(name);
    def->SetObjectID(objectId);
    def->SetFieldDefDataType(type, size);
    def->EngineVersion = version;
    return def;
}

// Two columns with opposite settings, so that a reader mixing up the columns or their flags would
// be noticed.
std::unique_ptr<TQRDIndexDef> MakePrimaryIndex() {
    auto def = std::make_unique<TQRDIndexDef>();
    def->SetName(u"PK");
    def->SetObjectID(3);
    def->Unique = true;
    def->Primary = true;
    def->AssignByNames({u"A", u"B"}, {u"", u"DESC"}, {u"", u"NO_CASE"});
    return def;
}

// The constructor gives the view a creation date, yet its saved form can be compared with fixed
// bytes, since the date is not among those written.
std::unique_ptr<TQRDViewDef> MakeView() {
    TQRDObjectNameArray children;
    children.Add(u"T");
    auto def = std::make_unique<TQRDViewDef>(u"V", u"SELECT * FROM T", children, nullptr, false, u"");
    return def;
}

std::unique_ptr<TQRDConstraintDefNotNull> MakeNotNull() {
    auto def = std::make_unique<TQRDConstraintDefNotNull>();
    def->SetName(u"N");
    def->SetNames(u"ID");
    def->ColumnObjectID = 1;
    return def;
}

// Shared with the cut test, where the segments for the view add up to the length of these bytes.
const Bytes ViewBytes = Concat({Hex("02 00 00 00 56 00 00 00 00 00 1E 00 00 00"), core_test::Utf16(u"SELECT * FROM T"),
                                Hex("00 00 00 00 00 0E 00 00 00 01 00 00 00 02 00 00 00 54 00 08 00 00 00 00 00 00 00")});

struct StreamCase {
    const char* name;
    std::function<std::unique_ptr<TQRDMetaObjectDef>()> make;   // the definition to write
    std::function<std::unique_ptr<TQRDMetaObjectDef>()> empty;  // a definition to read into
    Bytes bytes;
};

std::vector<StreamCase> StreamCases() {
    // Gives a maker of empty fields that already know the engine version. The stored bytes do not
    // tell it, so it has to be set before loading, or the reader would expect a different set of
    // members.
    auto field = [](double version) {
        return [version] {
            auto def = std::make_unique<TQRDFieldDef>();
            def->EngineVersion = version;
            return std::unique_ptr<TQRDMetaObjectDef>(std::move(def));
        };
    };
    return {
        {"field ID", [] { return MakeField(u"ID", 1, aftInteger, 0, 6.0); }, field(6.0),
         Hex("04 00 00 00 49 00 44 00 01 00 00 00 07 07 00 00 00 00 00 FF")},
        {"field NAME at 6.0", [] { return MakeField(u"NAME", 2, aftString, 20, 6.0); }, field(6.0),
         Hex("08 00 00 00 4E 00 41 00 4D 00 45 00 02 00 00 00 03 02 14 00 00 00 00 00 00 90 01 00 00 FF")},
        {"field NAME at 2.0", [] { return MakeField(u"NAME", 2, aftString, 20, 2.0); }, field(2.0),
         Hex("08 00 00 00 4E 00 41 00 4D 00 45 00 02 00 00 00 03 02 14 00 00 00 00 FF")},
        {"autoincrement field",
         [] {
             auto def = MakeField(u"ID", 1, aftAutoInc, 0, 6.0);
             def->SequenceDefObjectId = 5;
             def->DefaultValue().SetAsInteger(9);  // never stored for an autoincrement field
             return def;
         },
         field(6.0),
         Concat({Hex("04 00 00 00 49 00 44 00 01 00 00 00 07 0C 00 00 00 00 05 00 00 00 01 00 00 00 00 00 00 00"),
                 Repeat(0, 16), Hex("FF FF FF FF FF FF FF 7F 00")})},
        {"index PK", [] { return MakePrimaryIndex(); }, [] { return std::make_unique<TQRDIndexDef>(); },
         Hex("04 00 00 00 50 00 4B 00 03 00 00 00 00 FF FF 02 00 00 00 FF FF FF FF 02 00 00 00 41 00 00 00 02 00 "
             "00 00 42 00 FF FF")},
        {"sequence S",
         [] {
             auto def = std::make_unique<TQRDSequenceDef>();
             def->SetName(u"S");
             def->SetObjectID(4);
             return def;
         },
         [] { return std::make_unique<TQRDSequenceDef>(); },
         Concat({Hex("02 00 00 00 53 00 04 00 00 00 0B"), Repeat(0, 8), Hex("FF FF FF FF 00 00 00 00"), Repeat(0, 8),
                 Hex("01 00 00 00 00 00 00 00 01")})},
        {"view V", [] { return MakeView(); }, [] { return std::make_unique<TQRDViewDef>(); }, ViewBytes},
        {"not null N", [] { return MakeNotNull(); }, [] { return std::make_unique<TQRDConstraintDefNotNull>(); },
         Hex("02 00 00 00 4E 00 00 00 00 00 01 00 00 00 04 00 00 00 49 00 44 00")},
    };
}

TEST(DefinitionStreams, KnownBytesAndReadBack) {
    core_test::EngineMemory memory;
    for (const StreamCase& c : StreamCases()) {
        auto def = c.make();
        const Bytes written = Saved(*def);
        // Pins the format: databases already written can be read only as long as these bytes stay
        // the same.
        EXPECT_EQ(written, c.bytes) << c.name;
        platform::TMemoryStream s;
        core_test::Fill(s, written);
        auto read = c.empty();
        read->LoadFromStream(s);
        // The reader must stop right at the end of its own bytes, because in a list the next item
        // begins there.
        EXPECT_EQ(s.Position(), static_cast<int64_t>(written.size())) << c.name;
        EXPECT_EQ(read->Name(), def->Name()) << c.name;
        // The CRC must fit the loaded name, since look-ups by name go through it.
        EXPECT_EQ(read->NameCRC(), GetNameCRC(def->Name(), true)) << c.name;
        EXPECT_EQ(read->ObjectID(), def->ObjectID()) << c.name;
        // Saving again compares every stored member without listing them, including those that
        // differ from class to class.
        EXPECT_EQ(Saved(*read), written) << c.name;
    }
}

TEST(DefinitionStreams, FieldsReadBackWhole) {
    core_test::EngineMemory memory;
    auto def = MakeField(u"NAME", 2, aftString, 20, 6.0);
    def->BLOBCompressionAlgorithm = qcaBZIP;
    def->BLOBCompressionMode = 9;
    def->BLOBBlockSize = 8192;
    def->DefaultValue().SetAsString("none");
    platform::TMemoryStream s;
    def->SaveToStream(s);
    s.SetPosition(0);
    TQRDFieldDef read;
    // Set before loading, to match the version the field was written with.
    read.EngineVersion = 6.0;
    read.LoadFromStream(s);
    EXPECT_EQ(read.BaseFieldType, bftVarchar);
    EXPECT_EQ(read.AdvancedFieldType, aftString);
    EXPECT_EQ(read.FieldSize, 20);
    // The sizes are worked out again from the type and the length: 20 characters and a terminator
    // make 21 bytes in memory.
    EXPECT_EQ(read.MemoryDataSize, 21);
    EXPECT_EQ(read.DiskDataSize, 6);
    EXPECT_EQ(read.BLOBCompressionAlgorithm, qcaBZIP);
    EXPECT_EQ(read.BLOBCompressionMode, 9);
    EXPECT_EQ(read.BLOBBlockSize, 8192);
    EXPECT_EQ(read.DefaultValue().AsString(), "none");

    auto autoinc = MakeField(u"ID", 1, aftAutoIncLargeint, 0, 6.0);
    autoinc->AutoincCycled = true;
    autoinc->AutoincMinValue = -3;
    const Bytes bytes = Saved(*autoinc);
    EXPECT_EQ(bytes.back(), 0xFF) << "a ByteBool is written as its memory byte";
    TQRDFieldDef readAutoinc;
    // A default left from earlier use. An autoincrement field stores none, so loading has to reset
    // this one to NULL instead of keeping it.
    readAutoinc.DefaultValue().SetAsInteger(1);
    core_test::Fill(s, bytes);
    // EngineVersion is still 0 here although the bytes were written at 6.0; this autoincrement
    // field reads back all the same.
    readAutoinc.LoadFromStream(s);
    EXPECT_TRUE(readAutoinc.DefaultValue().IsNull());
    EXPECT_TRUE(readAutoinc.AutoincCycled);
    EXPECT_EQ(readAutoinc.AutoincMinValue, -3);
    EXPECT_EQ(readAutoinc.MemoryDataSize, 8);
}

TEST(DefinitionStreams, TheBLOBGateOpensAtVersion2099) {
    core_test::EngineMemory memory;
    struct Case {
        TQRDAdvancedFieldType type;
        double version;
        bool settings;
    };
    // For the string types the settings depend on the version: 2.099 has them and 2.0989 does not.
    // The memo type has them even at version 0, while integer and fixed char fields have none even
    // at 6.0.
    const Case cases[] = {
        {aftString, 2.099, true}, {aftString, 2.0989, false}, {aftWideString, 6.0, true},
        {aftMemo, 0.0, true},     {aftInteger, 6.0, false},    {aftChar, 6.0, false},
    };
    for (const Case& c : cases) {
        TQRDFieldDefs list;
        list.EngineVersion = c.version;
        TQRDFieldDef* def = list.AddCreated();
        def->SetName(u"F");
        def->SetFieldDefDataType(c.type, 5);
        TQRDSequenceDefs after;  // a marker behind the list
        const Bytes bytes = Concat({Saved(list), Hex("AA")});
        // The list's four-byte count and then one field named F without BLOB settings, 23 bytes in
        // all. With the settings it is 29.
        const size_t plain = 4 + 4 + 2 + 4 + 1 + 1 + 4 + 2 + 1;
        EXPECT_EQ(bytes.size(), plain + (c.settings ? 6 : 0)) << int(c.type) << " " << c.version;
        platform::TMemoryStream s;
        core_test::Fill(s, bytes);
        TQRDFieldDefs read;
        // The list hands its version down to the fields it creates, so it must be set before the
        // load.
        read.EngineVersion = c.version;
        read.LoadFromStream(s);
        ASSERT_EQ(read.Count(), 1);
        EXPECT_EQ(read.FieldDef(0)->EngineVersion, c.version);
        // One byte follows the list. If the reader judged the gate differently from the writer, it
        // would stop six bytes off.
        EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes.size() - 1)) << "the next byte is where it was written";
    }
}

TEST(DefinitionStreams, IndexListsSkipTemporaryIndexes) {
    core_test::EngineMemory memory;
    TQRDIndexDefs list;
    list.Add(MakePrimaryIndex());
    TQRDIndexDef* temporary = list.AddCreated();
    temporary->SetName(u"TMP");
    temporary->Temporary = true;
    list.AddCreated()->SetName(u"I2");
    const Bytes bytes = Saved(list);
    // Three indexes are in the list but the stored count is 2. It must leave out temporary
    // indexes, or the reader would look for an item that was never written.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), Hex("02 00 00 00"));
    platform::TMemoryStream s;
    core_test::Fill(s, bytes);
    TQRDIndexDefs read;
    read.LoadFromStream(s);
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(read.Items(1)->Name(), u"I2");
    // Column name CRCs are available after loading, so FindField can work on a loaded index.
    EXPECT_EQ(read.GetIndexDef(0)->Columns(1).NameCRC(), GetNameCRC(u"B", true));
    EXPECT_TRUE(read.GetIndexDef(0)->Columns(1).Descending);

    TQRDIndexDef into;
    into.Temporary = true;
    core_test::Fill(s, Saved(*MakePrimaryIndex()));
    into.LoadFromStream(s);
    // Temporary indexes are not stored, so whatever is loaded is not temporary, and loading clears
    // a flag set before.
    EXPECT_FALSE(into.Temporary);
}

TEST(DefinitionStreams, ConstraintListsCarryATypeBytePerItem) {
    core_test::EngineMemory memory;
    TQRDConstraintDefs list;
    list.Add(MakeNotNull());
    TQRDConstraintDefCheck* check = list.AddCheck();
    check->SetName(u"C");
    check->MinValue().SetAsInteger(1);
    const Bytes bytes = Saved(list);
    const Bytes notNull = Saved(*MakeNotNull());
    // The count takes bytes 0 to 3, so the first type byte is at 4 and its item starts at 5. The
    // second type byte follows that item, at 5 plus its length.
    EXPECT_EQ(bytes[4], 0x03);
    EXPECT_EQ(bytes[5 + notNull.size()], 0x04);
    platform::TMemoryStream s;
    core_test::Fill(s, bytes);
    TQRDConstraintDefs read;
    read.LoadFromStream(s);
    ASSERT_EQ(read.Count(), 2);
    EXPECT_EQ(static_cast<TQRDConstraintDefCheck*>(read.Items(1))->MinValue().AsInteger(), 1);
    // Only the minimum was given a value; the maximum must come back as NULL and not as a copy of
    // the minimum or as zero.
    EXPECT_TRUE(static_cast<TQRDConstraintDefCheck*>(read.Items(1))->MaxValue().IsNull());
    EXPECT_EQ(Saved(read), bytes);
}

TEST(DefinitionStreams, ForeignKeyFlagsFollowTheItemsRead) {
    core_test::EngineMemory memory;
    TQRDConstraintDefs list;
    TQRDConstraintDefForeignKey* fk = list.AddFK();
    fk->SetName(u"F");
    fk->Columns = {{u"A", 1}};
    // The delete action is a property of the foreign key itself. It does not make the list contain
    // an action constraint, so the action flag must still end up false.
    fk->DeleteAction = cfkaCascade;
    TQRDConstraintDefUnique* unique = list.AddUnique();
    unique->SetName(u"U");
    unique->Columns = {{u"A", 1}, {u"B", 2}};
    const Bytes bytes = Saved(list);
    platform::TMemoryStream s;
    core_test::Fill(s, bytes);
    TQRDConstraintDefs read;
    // Set wrongly on purpose: loading must work the flags out from the items read and not leave an
    // old value standing.
    read.ForeignKeysActionsExists = true;
    read.LoadFromStream(s);
    EXPECT_TRUE(read.ForeignKeysExists);
    EXPECT_FALSE(read.ForeignKeysActionsExists);
    EXPECT_EQ(static_cast<TQRDConstraintDefUnique*>(read.Items(1))->Columns[1].ColumnName, u"B");
    EXPECT_EQ(Saved(read), bytes);
}

TEST(DefinitionStreams, ViewsRebuildTheirChildrenCRCs) {
    core_test::EngineMemory memory;
    TQRDViewDefs list;
    list.Add(MakeView());
    TQRDViewDef* second = list.AddCreated();
    second->SetName(u"W");
    second->WithCheckOption = true;
    second->Comment = u"c";
    const Bytes bytes = Saved(list);
    platform::TMemoryStream s;
    core_test::Fill(s, bytes);
    TQRDViewDefs read;
    read.LoadFromStream(s);
    ASSERT_EQ(read.Count(), 2);
    // The CRCs are worked out again from the child names while loading; FindChild depends on them.
    const TQRDIntegerArray& crcs = read.ViewDef(0)->ChildrenCRC();
    ASSERT_EQ(crcs.ItemCount, 1);
    EXPECT_EQ(static_cast<uint32_t>(crcs.Items[0]), 0xDED79850u);
    EXPECT_TRUE(read.ViewDef(1)->WithCheckOption);
    // The offset of the check option in view W: name length 4, name 2, object ID 4, the length of
    // an empty statement 4, comment length 4 and comment 2, so byte 20.
    EXPECT_EQ(Saved(*read.ViewDef(1))[4 + 2 + 4 + 4 + 4 + 2], 0xFF) << "the check option goes through the Boolean routine";
    EXPECT_EQ(Saved(read), bytes);
}

TEST(DefinitionStreams, TheBaseListIsTheCountOnly) {
    TQRDSequenceDefs list;
    list.AddCreated();
    list.AddCreated();
    // The common list code stores nothing but the count, and a sequence list adds no items to it.
    EXPECT_EQ(Saved(list), Hex("02 00 00 00"));
    platform::TMemoryStream s;
    // Announces three items and adds 24 bytes after the count. Loading empties the list, remembers
    // the 3 in LoadedItemCount and stops at position 4, leaving the items to a derived list.
    core_test::Fill(s, Concat({Hex("03 00 00 00"), Repeat(0, 24)}));
    list.LoadFromStream(s);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.LoadedItemCount(), 3);
    EXPECT_EQ(s.Position(), 4);
    core_test::Fill(s, Hex("FE FF FF FF"));
    list.LoadFromStream(s);
    EXPECT_EQ(list.LoadedItemCount(), 0) << "a negative count reads as 0";
}

TEST(DefinitionStreams, StoredTypesWithoutASizeAreRefused) {
    core_test::EngineMemory memory;
    for (uint8_t type : {uint8_t(bftBFile), uint8_t(bftUnknown)}) {
        Bytes bytes = Saved(*MakeField(u"ID", 1, aftInteger, 0, 6.0));
        // Offset 12 follows the name length (4), the two wide characters of ID (4) and the object
        // ID (4), which is where the base type is stored.
        bytes[12] = type;
        platform::TMemoryStream s;
        core_test::Fill(s, bytes);
        TQRDFieldDef def;
        EXPECT_EQ(ErrorOf([&] { def.LoadFromStream(s); }).Code, 30050) << int(type);
    }
}

TEST(DefinitionStreams, UnknownConstraintTypesStopTheList) {
    core_test::EngineMemory memory;
    // A count of 2, one proper item, then a type value no constraint has. Without a class the
    // length of that item is unknown, so reading cannot go on; the item read before it stays in
    // the list.
    const Bytes bytes = Concat({Hex("02 00 00 00 03"), Saved(*MakeNotNull()), Hex("09"), Repeat(0, 16)});
    platform::TMemoryStream s;
    core_test::Fill(s, bytes);
    TQRDConstraintDefs list;
    EXPECT_EQ(ErrorOf([&] { list.LoadFromStream(s); }), Error(30316, "Unknown Constraint Type: '9'"));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0)->Name(), u"N");
}

TEST(DefinitionStreams, CountsBeyondTheBytesLeftAllocateNothing) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    platform::TMemoryStream s;
    // An index whose column count is 2,147,483,647, over 20 bytes after the count.
    core_test::Fill(s, Concat({Hex("02 00 00 00 49 00 00 00 00 00 00 00 00 FF FF FF 7F"), Repeat(0, 20)}));
    TQRDIndexDef index;
    // The count was read at position 17 of 37, with 20 bytes left. Each column needs at least 6
    // bytes, so 2147483647 * 6 are wanted. The product needs 64 bits, and the check must come
    // before memory is taken for the columns.
    EXPECT_EQ(ErrorOf([&] { index.LoadFromStream(s); }), ShortRead(10352, 17, 37, 2147483647LL * 6, 20));
    EXPECT_EQ(index.ColumnCount(), 0);
    // A field list of 1,000,000 definitions over 30 bytes.
    core_test::Fill(s, Concat({Hex("40 42 0F 00"), Repeat(0, 30)}));
    TQRDFieldDefs fields;
    // The same rule for lists: 1000000 definitions of at least 8 bytes need 8000000, but 30 are
    // left after the 4-byte count.
    EXPECT_EQ(ErrorOf([&] { fields.LoadFromStream(s); }), ShortRead(10159, 4, 34, 8000000, 30));
    EXPECT_EQ(fields.Count(), 0);
    EXPECT_EQ(memory.Total(), before);
}

// ---- Cuts ---------------------------------------------------------------------------

// One stored field of a layout: its length and read code; a count also gives the
// number it holds and the least bytes of one of its items.
struct Segment {
    int64_t length;
    int32_t code;
    // Stays -1 for a segment that is not a count, so that a real count of 0 can be told from it.
    int64_t count = -1;
    int64_t minItem = 0;
};

// The error a read of the first `cut` bytes of a layout raises; -1 when none.
RaisedError ExpectedCut(const std::vector<Segment>& layout, int64_t cut) {
    // Walks the segments and keeps the start of the current one. In the index layout, a cut at 6
    // falls in the segment from 4 to 8: four bytes wanted, two left.
    int64_t start = 0;
    for (const Segment& s : layout) {
        const int64_t end = start + s.length;
        if (cut < end) return ShortRead(s.code, start, cut, s.length, cut - start);
        // A count that was read whole is checked at once against the bytes left. The index count
        // ends at 19 and promises 2 * 6 = 12 bytes, so a cut at 25, with 6 left, is reported under
        // the count's code at position 19, not by the column that would run short.
        if (s.count >= 0 && cut - end < s.count * s.minItem)
            return ShortRead(s.code, end, cut, s.count * s.minItem, cut - end);
        start = end;
    }
    return {-1, ""};
}

// The segments follow the order in which the reader takes the fields. Any change to a stored form
// has to be made in its layout here as well.
struct CutCase {
    const char* name;
    Bytes bytes;
    std::vector<Segment> layout;
    std::function<void(platform::TStream&)> read;
};

std::vector<CutCase> CutCases() {
    // Three kinds of constraint, so that the cuts pass through the type byte and the members of
    // each.
    TQRDConstraintDefs constraints;
    constraints.Add(MakeNotNull());
    TQRDConstraintDefUnique* unique = constraints.AddUnique();
    unique->SetName(u"U");
    unique->IndexName = u"I";
    unique->Columns = {{u"ID", 1}};
    TQRDConstraintDefForeignKey* fk = constraints.AddFK();
    fk->SetName(u"F");
    fk->ReferencedTableName = u"T";
    fk->Columns = {{u"A", 1}};
    return {
        {"field",
         Saved(*MakeField(u"NAME", 2, aftString, 20, 6.0)),
         {{4, 10166}, {8, 10166}, {4, 10169}, {1, 10187}, {1, 10188}, {4, 10189}, {1, 10192}, {1, 10193},
          {4, 10194}, {1, 10183}, {1, 10184}},
         [](platform::TStream& s) {
             TQRDFieldDef def;
             // Must equal the version used for writing, or the reader would expect other segments
             // than those in the layout.
             def.EngineVersion = 6.0;
             def.LoadFromStream(s);
         }},
        {"index",
         Saved(*MakePrimaryIndex()),
         {{4, 10166}, {4, 10166}, {4, 10169}, {1, 10349}, {1, 10350}, {1, 10351}, {4, 10352, 2, 6}, {4, 10353},
          {4, 10358}, {2, 10358}, {1, 10360}, {1, 10361}, {4, 10358}, {2, 10358}, {1, 10360}, {1, 10361}},
         [](platform::TStream& s) { TQRDIndexDef().LoadFromStream(s); }},
        {"constraint list",
         Saved(constraints),
         {{4, 10159, 3, 8},
          {1, 10220}, {4, 10166}, {2, 10166}, {4, 10169}, {4, 10251}, {4, 10256}, {4, 10256},
          {1, 10220}, {4, 10166}, {2, 10166}, {4, 10169}, {4, 30317}, {4, 30396}, {2, 30396}, {4, 30309, 1, 8},
          {4, 30310}, {4, 30311}, {4, 30311},
          {1, 10220}, {4, 10166}, {2, 10166}, {4, 10169}, {4, 11398}, {2, 11398}, {4, 11400}, {4, 11439},
          {4, 11441}, {1, 11402}, {1, 11403}, {1, 11401}, {4, 11404, 1, 8}, {4, 11405}, {4, 11406}, {2, 11406}},
         [](platform::TStream& s) { TQRDConstraintDefs().LoadFromStream(s); }},
        {"view",
         ViewBytes,
         {{4, 10166}, {2, 10166}, {4, 10169}, {4, 12555}, {30, 12555}, {4, 12576}, {1, 12556}, {4, 11955},
          {10, 11956}, {4, 11955}, {4, 11956}},
         [](platform::TStream& s) { TQRDViewDef().LoadFromStream(s); }},
    };
}

TEST(DefinitionStreams, EveryCutRaisesTheCodeOfTheFieldBeingRead) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    for (const CutCase& c : CutCases()) {
        int64_t total = 0;
        for (const Segment& s : c.layout) total += s.length;
        // A layout that did not cover the bytes exactly would shift all later expectations, so the
        // test stops here instead of reporting every cut.
        ASSERT_EQ(total, static_cast<int64_t>(c.bytes.size())) << c.name;
        // Runs up to and including the full length: at that last cut nothing is missing, and
        // ExpectedCut answers -1 with no text.
        for (int64_t cut = 0; cut <= total; ++cut) {
            platform::TMemoryStream s;
            core_test::Fill(s, Bytes(c.bytes.begin(), c.bytes.begin() + cut));
            EXPECT_EQ(ErrorOf([&] { c.read(s); }), ExpectedCut(c.layout, cut)) << c.name << " cut at " << cut;
        }
    }
    // Definitions abandoned halfway through a load must have released all they had taken, at
    // whichever byte the stream ended.
    EXPECT_EQ(memory.Total(), before);
}

}  // namespace
}  // namespace qrd
