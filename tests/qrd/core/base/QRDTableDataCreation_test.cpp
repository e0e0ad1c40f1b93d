/*
 * Checks what Create makes of a set of field, index and constraint definitions: which sets it
 * refuses, with which code and text, and what the table holds once a set is accepted. Each test
 * fills a TTableDefs, hands its lists to the table and then reads the result back through the
 * table's field, index, constraint and sequence managers. The sequences of autoincrement fields
 * also go through a stream and back, both whole and cut short. The last test looks an index up by
 * its column names.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qrd/core/base/QRDTableData.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestIndex.h"

namespace qrd {
namespace {

using core_test::Bytes;
using core_test::Concat;
using core_test::Error;
using core_test::ErrorOf;
using core_test::Hex;
using core_test::TManagedTableData;
using core_test::TTableDefs;

// Table takes the address of Data in its initializer, so Data has to stay declared before it.
// Members are destroyed in reverse order, which keeps Data alive until Table is gone.
class TableCreationTest : public ::testing::Test {
protected:
    core_test::TDatabaseDataDouble Data;
    TManagedTableData Table{&Data, u"T"};
    core_test::TTestIndexStore Indexes;
};

// One table serves all rows, so a refused Create must leave it in a state where the next call
// still reports its own error and not a leftover of the one before.
TEST_F(TableCreationTest, DefinitionChecks) {
    const struct {
        const char* Case;
        std::function<void(TTableDefs&)> Build;
        core_test::RaisedError Expected;
    } cases[] = {
        {"no fields", [](TTableDefs&) {}, Error(11429, "Cannot create table 'T'. No fields were defined")},
        {"an unnamed field",
         [](TTableDefs& d) {
             d.Field(u"id", aftInteger);
             d.Field(u"", aftInteger);
         },
         Error(11432, "Cannot create table 'T'. Unnamed fields are not allowed")},
        {"id and ID",
         [](TTableDefs& d) {
             // The names differ only in case, so the comparison has to ignore case. The message
             // quotes the later definition, 'ID', as the duplicate.
             d.Field(u"id", aftInteger);
             d.Field(u"ID", aftInteger);
         },
         Error(11430, "Cannot create table 'T'. Duplicate field name 'ID'")},
        {"an unnamed index",
         [](TTableDefs& d) {
             // The valid field rules out the "no fields" error 11429, which leaves the index name
             // as the only thing to complain about.
             d.Field(u"ID", aftInteger);
             d.Index(u"", {u"ID"});
         },
         Error(11433, "Cannot create table 'T'. Unnamed indexes are not allowed")},
        {"an index without columns",
         [](TTableDefs& d) {
             d.Field(u"ID", aftInteger);
             d.Index(u"IX", {});
         },
         Error(11434, "Cannot create table 'T'. No fields defined in index 'IX'")},
        {"ix and IX",
         [](TTableDefs& d) {
             d.Field(u"ID", aftInteger);
             d.Index(u"ix", {u"ID"});
             d.Index(u"IX", {u"ID"});
         },
         Error(11428, "Cannot create table 'T'. Duplicate index name 'IX'")},
        {"two primary indexes",
         [](TTableDefs& d) {
             d.Field(u"ID", aftInteger);
             // P1 and P2 have different names, so the duplicate name error 11428 cannot hide the
             // one expected here.
             d.Index(u"P1", {u"ID"}, true, true);
             d.Index(u"P2", {u"ID"}, true, true);
         },
         Error(11427,
               "Cannot create table 'T'. Error in indexes definition - multiple primary indexes are not allowed")},
        {"two primary indexes and an unnamed one",
         [](TTableDefs& d) {
             d.Field(u"ID", aftInteger);
             d.Index(u"P1", {u"ID"}, true, true);
             d.Index(u"P2", {u"ID"}, true, true);
             // The same two primary indexes as in the row above, followed by an unnamed one. The
             // expected code changes from 11427 to 11433, so the missing name in third place is
             // reported ahead of the surplus primary index.
             d.Index(u"", {u"ID"});
         },
         Error(11433, "Cannot create table 'T'. Unnamed indexes are not allowed")},
        {"constraints c and C",
         [](TTableDefs& d) {
             d.Field(u"ID", aftInteger);
             // As with fields and indexes, names that differ only in case collide and the second
             // one is quoted.
             d.NotNull(u"c", u"ID");
             d.NotNull(u"C", u"ID");
         },
         Error(11431, "Cannot create table 'T'. Duplicate constraint name 'C'")},
        {"a BLOB field without block size",
         [](TTableDefs& d) { d.Field(u"B", aftBlob)->BLOBBlockSize = 0; },
         Error(10421, "BLOB block size should be > 0 for field B")},
    };
    // The definitions are built anew for each row, so nothing carries over from one row to the
    // next except the table itself.
    for (const auto& c : cases) {
        TTableDefs defs;
        c.Build(defs);
        EXPECT_EQ(ErrorOf([&] { Table.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get()); }),
                  c.Expected)
            << c.Case;
    }
}

// An empty name is no duplicate of another empty name: Create accepts both constraints and gives
// each a generated name.
TEST_F(TableCreationTest, TwoUnnamedConstraintsAreAccepted) {
    TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    defs.NotNull(u"", u"ID");
    defs.NotNull(u"", u"ID");
    Table.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    const TQRDConstraintDefs* constraints = Table.ConstraintManager()->ConstraintDefs();
    ASSERT_EQ(constraints->Count(), 2);
    EXPECT_EQ(constraints->Items(0)->Name(), u"$C_NotNull$ID");
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // "starts with this text".
    EXPECT_EQ(constraints->Items(1)->Name().rfind(u"$C_NotNull$ID", 0), 0u);
    // The second name is longer than the first, hence different from it. The text that is added is
    // left open.
    EXPECT_GT(constraints->Items(1)->Name().size(), constraints->Items(0)->Name().size());
}

// Object ids run on from the fields to the indexes: ID gets 1, B gets 2 and IX gets 3.
TEST_F(TableCreationTest, ANewTableHasManagersObjectIdsAndLayout) {
    TTableDefs defs;
    defs.Field(u"ID", aftInteger);
    defs.Field(u"B", aftBlob);
    defs.Index(u"IX", {u"ID"});
    Table.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    EXPECT_NE(Table.TableState().TableState, 0xFFFFFFFFu);
    EXPECT_EQ(Table.TableState().LastTableOperation, ltoCreateTable);
    EXPECT_TRUE(Table.BLOBFieldsPresent());
    const TQRDFieldDefs& fields = *Table.FieldManager()->FieldDefs();
    EXPECT_EQ(fields.Items(0)->ObjectID(), 1);
    EXPECT_EQ(fields.Items(1)->ObjectID(), 2);
    EXPECT_EQ(Table.IndexManager()->IndexDefs()->Items(0)->ObjectID(), 3);
    // The record ends where its last field ends, so the size is the offset of B plus the size of
    // its data.
    EXPECT_EQ(Table.GetRecordSize(), fields.FieldDef(1)->MemoryOffset + fields.FieldDef(1)->MemoryDataSize);
    core_test::TCursorDouble cursor;
    // The cursor must receive the same figures the field definitions give; otherwise it would look
    // for field values at the wrong place in a record.
    Table.InitCursorRecordLayout(&cursor);
    EXPECT_EQ(cursor.FieldValuesOffset(), fields.FieldDef(0)->MemoryOffset);
    EXPECT_EQ(cursor.RecordSize(), Table.GetRecordSize());
    // IX is not unique and no constraint was defined, so there is nothing for the manager to hold.
    EXPECT_TRUE(Table.ConstraintManager()->Empty());
}

// Create is not called here. The size of a table without fields is an error and not 0.
TEST_F(TableCreationTest, WithoutFieldsThereIsNoRecordSize) {
    EXPECT_EQ(ErrorOf([&] { Table.GetRecordSize(); }), Error(10131, "Error creating table - no fields were specified"));
}

// ID and ID2 each get a sequence named after the table and the field, while the plain integer N
// between them gets none, which is why the count below is 2 and not 3.
TEST_F(TableCreationTest, EveryAutoincrementFieldOwnsASequence) {
    TTableDefs defs;
    defs.Field(u"ID", aftAutoInc);
    defs.Field(u"N", aftInteger);
    defs.Field(u"ID2", aftAutoIncLargeint);
    Table.Create(defs.Fields.get());
    const TQRDFieldDefs& fields = *Table.FieldManager()->FieldDefs();
    const int32_t s1 = fields.FieldDef(0)->SequenceDefObjectId;
    const int32_t s2 = fields.FieldDef(2)->SequenceDefObjectId;
    EXPECT_NE(s1, s2);
    EXPECT_EQ(Table.SequenceManager()->GetSequenceDef(s1)->Name(), u"$S_Autoinc$T$ID");
    EXPECT_EQ(Table.SequenceManager()->GetSequenceDef(s2)->Name(), u"$S_Autoinc$T$ID2");

    platform::TMemoryStream stream;
    Table.SaveSequencesToStream(stream);
    const Bytes saved = core_test::Content(stream);
    ASSERT_GE(saved.size(), 4u);
    // The stream begins with the number of sequences as four bytes, lowest byte first, so these
    // bytes mean 2.
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), Hex("02 00 00 00"));

    // Loading replaces the sequences the table already has: the count stays 2 and does not grow to
    // 4. The lookup by s2 still works afterwards, so object ids survive the round trip.
    core_test::Fill(stream, saved);
    Table.LoadSequencesFromStream(stream);
    EXPECT_EQ(Table.SequenceManager()->SequenceDefs()->Count(), 2);
    EXPECT_EQ(Table.SequenceManager()->GetSequenceDef(s2)->DataType, bftSignedInt64);

    // The stream now promises two sequences and ends right after the count. The load raises, and
    // the two sequences held before are gone as well.
    core_test::Fill(stream, Bytes(saved.begin(), saved.begin() + 4));
    EXPECT_EQ(ErrorOf([&] { Table.LoadSequencesFromStream(stream); }),
              core_test::ShortRead(10218, 4, 4, 84, 0));
    EXPECT_EQ(Table.SequenceManager()->SequenceDefs()->Count(), 0) << "nothing is made before the count is checked";

    // Read as a signed 32-bit number these bytes are -1. The load has to finish without an error
    // and without adding an entry.
    core_test::Fill(stream, Hex("FF FF FF FF"));
    Table.LoadSequencesFromStream(stream);
    EXPECT_EQ(Table.SequenceManager()->SequenceDefs()->Count(), 0) << "a negative count reads as 0";
}

// Fixes the stream byte by byte. The name has 15 characters of two bytes each, so its length is
// written as 30, which is 1E in hex. The total is 8 + 30 + 5 + 8 + 8 + 8 + 9 = 76 bytes.
TEST_F(TableCreationTest, TheSequencesStreamOfOneAutoincrementField) {
    TTableDefs defs;
    defs.Field(u"ID", aftAutoInc);
    Table.Create(defs.Fields.get());
    platform::TMemoryStream stream;
    Table.SaveSequencesToStream(stream);
    const Bytes expected = Concat({Hex("01 00 00 00 1E 00 00 00"), core_test::Utf16(u"$S_Autoinc$T$ID"),
                                   Hex("02 00 00 00 07"), core_test::Repeat(0, 8),
                                   Hex("FF FF FF FF FF FF FF 7F"), core_test::Repeat(0, 8),
                                   Hex("01 00 00 00 00 00 00 00 00")});
    EXPECT_EQ(expected.size(), 76u);
    EXPECT_EQ(core_test::Content(stream), expected);
}

// The three lists run in parallel: the entries at one position together describe one column. A
// column that no index covers gives an empty name and no error.
TEST_F(TableCreationTest, FindIndexGivesTheNameOfTheMatchingIndex) {
    TTableDefs defs;
    defs.Field(u"A", aftInteger);
    defs.Field(u"B", aftInteger);
    defs.Index(u"IX", {u"A"});
    Table.Create(defs.Fields.get(), defs.Indexes.get());
    TQRDWideStringList names, orders, cases;
    names.Add(u"B");
    orders.Add(u"ASC");
    cases.Add(u"");
    EXPECT_EQ(Table.FindIndex(nullptr, &names, &orders, &cases), u"");
    // Only the name is exchanged. The other two lists keep their single entry, so all three still
    // have the same length.
    names.Clear();
    names.Add(u"A");
    EXPECT_EQ(Table.FindIndex(nullptr, &names, &orders, &cases), u"IX");
}

}  // namespace
}  // namespace qrd
