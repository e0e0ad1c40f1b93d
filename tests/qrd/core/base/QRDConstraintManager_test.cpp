/*
 * Builds a small table on test doubles, attaches constraint definitions to it and compares the
 * raised error code and text with the expected ones. Most constraint tests follow one path: add
 * definitions by name, link them so that names become object ids, then check a record against
 * them. Linking has to come before checking, because a definition is added with names and only
 * gets its index and column ids from that step. Other tests cover generated names, the conversion
 * between index and constraint definitions, and the stream layout shared by the field, index and
 * constraint managers.
 */
#include "qrd/core/base/QRDConstraintManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestIndex.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::RaisedError;
using core_test::TRecord;

TEST(QRDConstraintManager, ANewManagerIsEmpty) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    TQRDBaseConstraintManager manager(&tableData);
    EXPECT_EQ(manager.TableData(), &tableData);
    EXPECT_TRUE(manager.Empty());
    ASSERT_NE(manager.ConstraintDefs(), nullptr);
    EXPECT_EQ(manager.ConstraintDefs()->Count(), 0);
}

// Table T: ID, N (integers), D (double), S (varchar 10), C (cardinal); a primary
// index PK on ID and a unique index UX on N.
class ConstraintsTest : public ::testing::Test {
protected:
    // The managers must exist before the indexes are added, since AddIndex reaches the definitions
    // through the table's index manager. The order of the two calls matters as well: tests address
    // PK as index 0 and UX as index 1.
    void SetUp() override {
        Table.UseManagers({{u"ID", aftInteger}, {u"N", aftInteger}, {u"D", aftDouble}, {u"S", aftString, 10},
                           {u"C", aftCardinal}});
        AddIndex(u"PK", u"ID", true);
        AddIndex(u"UX", u"N", false);
        Cursor.SetSession(&Session);
    }

    // The definition refers to its column by name only, and its object id comes from the same
    // database double the table uses. Unique is set for both kinds, so a primary index differs
    // from a unique one only by the Primary flag.
    TQRDIndexDef* AddIndex(const std::u16string& Name, const std::u16string& Column, bool Primary) {
        TQRDIndexDef* def = Table.IndexManager()->IndexDefs()->AddCreated();
        def->SetName(Name);
        def->SetObjectID(Data.GetNewObjectId());
        def->Unique = true;
        def->Primary = Primary;
        def->SetColumnCount(1);
        def->Columns(0).SetFieldName(Column);
        return def;
    }

    TQRDBaseConstraintManager& Manager() { return *Table.ConstraintManager(); }
    TQRDConstraintDefs& Defs() { return *Manager().ConstraintDefs(); }

    // Links every definition, as a new table does.
    void Link() { Manager().LinkObjectIds(); }

    // Runs the table's check and turns a raised error into a comparable value. A code of -1 with
    // an empty text means that nothing was raised. The same record is passed for both record
    // arguments, so an update checked this way is one that changes nothing.
    RaisedError Check(TRecord& Record, bool ToInsert = true) {
        return ErrorOf([&] {
            Table.CheckConstraints(&Cursor, 1, Record.Data(), Record.Data(), ToInsert, {}, false);
        });
    }

    // Puts a row into the table so that later checks can find duplicates of it. The cursor needs a
    // current record buffer while it stores, and a zero-filled one of the record's size is lent to
    // it.
    void Store(TRecord& Record) {
        std::vector<uint8_t> buffer(Record.Bytes());
        Cursor.SetCurrentRecordBuffer(buffer.data());
        Table.Store(Cursor, Record.Bytes());
        // The buffer is local to this function, so the cursor must let go of it before it is
        // destroyed.
        Cursor.SetCurrentRecordBuffer(nullptr);
        // Closing each index here gives the tests a known state: an index found open later was
        // opened by the check itself.
        for (int32_t i = 0; i < Table.IndexManager()->IndexDefs()->Count(); ++i)
            Table.IndexManager()->CloseIndex(Table.IndexManager()->IndexDefs()->Items(i)->ObjectID());
    }

    // Sets only the two key columns. D, S and C are left NULL, so a caller that must satisfy a NOT
    // NULL constraint on D has to fill it in.
    TRecord Row(int32_t Id, int32_t N) {
        TRecord r(Table.Fields());
        r.SetInt(0, Id);
        r.SetInt(1, N);
        return r;
    }

    // Declared before Table, which keeps its address: members are destroyed in reverse order, so
    // the database double outlives the table.
    core_test::TDatabaseDataDouble Data;
    core_test::TManagedTableData Table{&Data, u"T"};
    core_test::TTestIndexStore Indexes;
    core_test::TSessionDouble Session;
    core_test::TCursorDouble Cursor;
};

TEST_F(ConstraintsTest, KeysAndNotNull) {
    TQRDConstraintDefPrimary* pk = Defs().AddPK();
    pk->SetName(u"PK");
    pk->IndexName = u"PK";
    // The -1 is a placeholder for the column's object id. Link replaces it with the id of the
    // field named ID, as the assertion on Columns[0] below confirms.
    pk->Columns.push_back({u"ID", -1});
    TQRDConstraintDefUnique* ux = Defs().AddUnique();
    ux->SetName(u"UX");
    ux->IndexName = u"UX";
    ux->Columns.push_back({u"N", -1});
    Defs().AddNotNull()->SetName(u"NN");
    // The NOT NULL definition was added third, after the primary and the unique key, so it is item
    // 2.
    static_cast<TQRDConstraintDefNotNull*>(Defs().Items(2))->ColumnName = u"D";
    Link();
    EXPECT_FALSE(Manager().Empty());
    EXPECT_EQ(pk->IndexObjectID, Table.IndexManager()->IndexDefs()->Items(0)->ObjectID());
    EXPECT_EQ(pk->Columns[0].ColumnObjectID, Table.Fields().Items(0)->ObjectID());

    TRecord first = Row(1, 1);
    first.SetDouble(2, 1.0);
    Store(first);

    // Both ID and D are NULL here, and the expected error is the one for PK. A NULL key is
    // therefore reported before the NOT NULL constraint that was added after it.
    TRecord nullKey(Table.Fields());
    nullKey.SetInt(1, 5);
    EXPECT_EQ(Check(nullKey), Error(30330, "Constraint 'PK' violated. Value in field 'ID' cannot be null"));
    // Store closed the indexes, so a null result shows that the NULL key was refused before the
    // index was opened.
    EXPECT_EQ(Table.IndexManager()->FindOpenIndex(pk->IndexObjectID), nullptr) << "the index was not asked";

    // Each bad record breaks one rule only, so the error can have one source. Here ID 1 is taken
    // while N 2 is free and D is filled; the next one has a free ID 2 and the taken N 1.
    TRecord sameId = Row(1, 2);
    sameId.SetDouble(2, 1.0);
    EXPECT_EQ(Check(sameId), Error(30319, "Primary Key constraint 'PK' violated. Duplicate found."));
    TRecord sameN = Row(2, 1);
    sameN.SetDouble(2, 1.0);
    EXPECT_EQ(Check(sameN), Error(30320, "Constraint unique 'UX' violated. Duplicate found."));
    // The record equals the stored row. Checked as an update, its own keys must not count as
    // duplicates, although the same keys would be refused on insert.
    EXPECT_EQ(Check(first, false).Code, -1) << "an update that keeps its keys";
    TRecord nullD = Row(3, 3);
    EXPECT_EQ(Check(nullD), Error(30026, "Constraint 'NN' violated. Value in field 'D' cannot be null"));
    TRecord fine = Row(3, 3);
    fine.SetDouble(2, 2.0);
    EXPECT_EQ(Check(fine).Code, -1);
}

TEST_F(ConstraintsTest, CheckBounds) {
    // Bounds are inclusive and NULL passes. The mixed types matter: 4.5 must stay below an integer
    // bound of 5, and -1 must stay below an unsigned 0 instead of wrapping to 4294967295. The
    // bound 3000000000 lies above the signed 32-bit maximum of 2147483647. Text is not compared by
    // character code: "B" (0x42) would then be below "b" (0x62), yet it is expected to exceed it.
    const struct {
        const char* Case;
        int32_t FieldNo;
        bool Minimum;
        std::function<void(TQRDVariant&)> Bound;
        std::function<void(TRecord&)> Value;
        RaisedError Expected;
    } cases[] = {
        {"max 10, value 10", 1, false, [](TQRDVariant& v) { v.SetAsInteger(10); },
         [](TRecord& r) { r.SetInt(1, 10); }, {-1, ""}},
        {"max 10, value 11", 1, false, [](TQRDVariant& v) { v.SetAsInteger(10); },
         [](TRecord& r) { r.SetInt(1, 11); },
         Error(30030, "Constraint 'C' violated. Value in field 'N' cannot be greater then '10'")},
        {"max 10, NULL", 1, false, [](TQRDVariant& v) { v.SetAsInteger(10); }, [](TRecord&) {}, {-1, ""}},
        {"min 5 on a double, 4.5", 2, true, [](TQRDVariant& v) { v.SetAsInteger(5); },
         [](TRecord& r) { r.SetDouble(2, 4.5); },
         Error(30029, "Constraint 'C' violated. Value in field 'D' cannot be lower then '5'")},
        {"min 5 on a double, 5.0", 2, true, [](TQRDVariant& v) { v.SetAsInteger(5); },
         [](TRecord& r) { r.SetDouble(2, 5.0); }, {-1, ""}},
        {"max \"b\", \"a\"", 3, false, [](TQRDVariant& v) { v.SetAsString("b"); },
         [](TRecord& r) { r.SetText(3, "a"); }, {-1, ""}},
        {"max \"b\", \"B\"", 3, false, [](TQRDVariant& v) { v.SetAsString("b"); },
         [](TRecord& r) { r.SetText(3, "B"); },
         Error(30030, "Constraint 'C' violated. Value in field 'S' cannot be greater then 'b'")},
        {"max 3000000000 on a cardinal, 3000000001", 4, false,
         [](TQRDVariant& v) { v.SetAsCardinal(3000000000u); }, [](TRecord& r) { r.SetInt(4, 3000000001LL); },
         Error(30030, "Constraint 'C' violated. Value in field 'C' cannot be greater then '3000000000'")},
        {"min -1 (shortint) on a cardinal, 0", 4, true, [](TQRDVariant& v) { v.SetAsShortint(-1); },
         [](TRecord& r) { r.SetInt(4, 0); }, {-1, ""}},
    };
    for (const auto& c : cases) {
        // Rows share one table, so the definition of the row before is dropped and exactly one
        // constraint is active.
        Defs().Clear();
        TQRDConstraintDefCheck* check = Defs().AddCheck();
        check->SetName(u"C");
        check->ColumnName = Table.Fields().Items(c.FieldNo)->Name();
        // Only one of the two bounds is set. The other keeps its initial state and must not
        // restrict the value.
        c.Bound(c.Minimum ? check->MinValue() : check->MaxValue());
        Link();
        TRecord record(Table.Fields());
        c.Value(record);
        EXPECT_EQ(Check(record), c.Expected) << c.Case;
    }
}

// Several kinds of constraint raise the same text for a missing column, so the code tells them
// apart: 30331 for a primary key, 30332 for unique, 11419 for a foreign key and 30027 for NOT
// NULL.
TEST_F(ConstraintsTest, LinkingUnknownNames) {
    const struct {
        const char* Case;
        std::function<void(TQRDConstraintDefs&)> Add;
        RaisedError Expected;
    } cases[] = {
        {"PK on an unknown index",
         [](TQRDConstraintDefs& d) {
             auto* def = d.AddPK();
             def->IndexName = u"NOPE";
             def->Columns.push_back({u"ID", -1});
         },
         Error(30325, "Index 'NOPE' not found")},
        {"PK on an unknown column",
         [](TQRDConstraintDefs& d) {
             // The index name is valid here, so linking gets past it and fails on the column.
             auto* def = d.AddPK();
             def->IndexName = u"PK";
             def->Columns.push_back({u"X", -1});
         },
         Error(30331, "Field 'X' not found")},
        {"UNIQUE on an unknown index",
         [](TQRDConstraintDefs& d) { d.AddUnique()->IndexName = u"NOPE"; }, Error(30326, "Index 'NOPE' not found")},
        {"UNIQUE on an unknown column",
         [](TQRDConstraintDefs& d) {
             auto* def = d.AddUnique();
             def->IndexName = u"UX";
             def->Columns.push_back({u"X", -1});
         },
         Error(30332, "Field 'X' not found")},
        {"FOREIGN KEY on an unknown column",
         [](TQRDConstraintDefs& d) { d.AddFK()->Columns.push_back({u"X", -1}); }, Error(11419, "Field 'X' not found")},
        {"NOT NULL on an unknown field",
         [](TQRDConstraintDefs& d) { d.AddNotNull()->ColumnName = u"X"; }, Error(30027, "Field 'X' not found")},
    };
    for (const auto& c : cases) {
        // Without this, the broken definition of the previous row would be linked again and could
        // raise first.
        Defs().Clear();
        c.Add(Defs());
        EXPECT_EQ(ErrorOf([&] { Link(); }), c.Expected) << c.Case;
    }
}

bool IsDigits(const std::u16string& Text) {
    // An empty text is refused, so a name that lacks one of its numbers does not pass as unique.
    if (Text.empty()) return false;
    for (char16_t c : Text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// "Prefix" + digits + "_" + digits.
bool IsUniqueName(const std::u16string& Name, const std::u16string& Prefix) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (Name.rfind(Prefix, 0) != 0) return false;
    const std::u16string rest = Name.substr(Prefix.size());
    // The prefix is cut off first because it may contain underscores itself. "FOREIGN_KEY_12_34"
    // leaves "12_34", which splits at position 2 into "12" and "34". A further underscore would
    // land in the second part and fail the digit test.
    const size_t bar = rest.find(u'_');
    return bar != std::u16string::npos && IsDigits(rest.substr(0, bar)) && IsDigits(rest.substr(bar + 1));
}

TEST_F(ConstraintsTest, AutomaticNames) {
    Defs().AddNotNull()->ColumnName = u"ID";
    // The second constraint on the same column collides with the first one's generated name and
    // has to get a suffix.
    Defs().AddNotNull()->ColumnName = u"ID";
    Defs().AddCheck()->ColumnName = u"N";
    Defs().AddFK();
    Manager().FillConstraintAutoNames();
    EXPECT_EQ(Defs().Items(0)->Name(), u"$C_NotNull$ID");
    const std::u16string second = Defs().Items(1)->Name();
    EXPECT_EQ(second.rfind(u"$C_NotNull$ID", 0), 0u);
    // "$C_NotNull$ID" has 13 characters, so the rest must be the digits that make the name unique.
    EXPECT_TRUE(IsDigits(second.substr(13))) << platform::WideToUtf8(second);
    EXPECT_EQ(Defs().Items(2)->Name(), u"$C_Check$N");
    EXPECT_TRUE(IsUniqueName(Defs().Items(3)->Name(), u"FOREIGN_KEY_")) << platform::WideToUtf8(Defs().Items(3)->Name());
    // Added only after the other names are verified, because a primary key without a name makes
    // the whole call raise.
    Defs().AddPK();
    EXPECT_EQ(ErrorOf([&] { Manager().FillConstraintAutoNames(); }), Error(30038, "Not implemented yet"));
}

TEST_F(ConstraintsTest, TheConstraintOfAnIndex) {
    TQRDIndexDef* ux = Table.IndexManager()->IndexDefs()->GetIndexDef(1);
    // This route resolves ids at once: the index and column object ids are checked below without a
    // call to Link.
    Manager().AddConstraintFromIndex(ux);
    ASSERT_EQ(Defs().Count(), 1);
    auto* def = dynamic_cast<TQRDConstraintDefUnique*>(Defs().ConstraintDef(0));
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->ConstraintType(), ctUnique);
    EXPECT_EQ(def->Name(), u"UX");
    EXPECT_EQ(def->IndexObjectID, ux->ObjectID());
    ASSERT_EQ(def->Columns.size(), 1u);
    EXPECT_EQ(def->Columns[0].ColumnObjectID, Table.Fields().Items(1)->ObjectID());
    EXPECT_FALSE(Manager().Empty());
    Manager().DeleteConstraintForIndexID(ux->ObjectID());
    EXPECT_EQ(Defs().Count(), 0);
    EXPECT_TRUE(Manager().Empty());

    // Neither Unique nor Primary is set on this index, so it yields no constraint and leaves the
    // list as it was.
    TQRDIndexDef plain;
    plain.SetName(u"IP");
    EXPECT_EQ(IndexDefToConstraintDef(plain, Defs()), nullptr);
    EXPECT_EQ(Defs().Count(), 0);
    TQRDConstraintDefUnique* primary = IndexDefToConstraintDef(*Table.IndexManager()->IndexDefs()->GetIndexDef(0), Defs());
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->ConstraintType(), ctPK);
    EXPECT_EQ(primary->IndexName, u"PK");
    EXPECT_EQ(primary->Columns[0].ColumnName, u"ID");
    // The free function copies names only and leaves the column id at 0, unlike
    // AddConstraintFromIndex above, which fills it in.
    EXPECT_EQ(primary->Columns[0].ColumnObjectID, 0);
}

TEST_F(ConstraintsTest, ReferentialActionNames) {
    // The foreign key lives on the stack and is not part of the manager's list; the action copies
    // its names, ids, columns and delete action.
    TQRDConstraintDefForeignKey fk;
    fk.SetName(u"F");
    fk.SetObjectID(77);
    fk.Columns.push_back({u"ID", 1});
    fk.DeleteAction = cfkaCascade;
    TQRDConstraintDefForeignKeyAction* first = Manager().AddForeignKeyAction(&fk, u"R", 9);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Name(), u"F_Action");
    EXPECT_EQ(first->ReferencedTableName, u"R");
    EXPECT_EQ(first->ReferencedTableObjectID, 9);
    EXPECT_EQ(first->ReferencedFKName, u"F");
    EXPECT_EQ(first->ReferencedFKObjectID, 77);
    EXPECT_EQ(first->DeleteAction, cfkaCascade);
    EXPECT_EQ(first->Columns.size(), 1u);
    // The plain name F_Action is already taken by the first action, so this one gets two numbers
    // appended.
    TQRDConstraintDefForeignKeyAction* second = Manager().AddForeignKeyAction(&fk, u"R", 9);
    EXPECT_TRUE(IsUniqueName(second->Name(), u"F_Action_")) << platform::WideToUtf8(second->Name());
    fk.SetName(u"K\u0416");  // a letter the ANSI code page lacks
    EXPECT_EQ(Manager().AddForeignKeyAction(&fk, u"R", 9)->Name(), u"K?_Action");
}

// The three parts follow each other in one stream without anything between them, so they must be
// loaded in the order they were saved. The sizes add up to 4 + 20 + 4 + 4 = 32 bytes.
TEST(QRDTableMetadata, TheThreeManagersWriteTheirPartsInOrder) {
    core_test::TDatabaseDataDouble data;
    core_test::TManagedTableData table(&data, u"T");
    table.UseManagers({{u"ID", aftInteger}});
    platform::TMemoryStream stream;
    table.FieldManager()->SaveToStream(stream);
    table.IndexManager()->SaveToStream(stream);
    table.ConstraintManager()->SaveToStream(stream);
    const core_test::Bytes expected = core_test::Concat(
        {core_test::Hex("01 00 00 00"),
         core_test::Hex("04 00 00 00 49 00 44 00 01 00 00 00 07 07 00 00 00 00 00 FF"),
         core_test::Hex("00 00 00 00"), core_test::Hex("00 00 00 00")});
    EXPECT_EQ(expected.size(), 32u);
    EXPECT_EQ(core_test::Content(stream), expected);

    // The copy starts without fields, so the field found after loading can only come from the
    // stream.
    core_test::TManagedTableData copy(&data, u"T2");
    copy.UseManagers({});
    stream.SetPosition(0);
    copy.FieldManager()->LoadFromStream(stream);
    copy.IndexManager()->LoadFromStream(stream);
    copy.ConstraintManager()->LoadFromStream(stream);
    ASSERT_EQ(copy.Fields().Count(), 1);
    EXPECT_EQ(copy.Fields().Items(0)->Name(), u"ID");
    EXPECT_EQ(copy.Fields().Items(0)->ObjectID(), 1);
    EXPECT_TRUE(copy.ConstraintManager()->Empty());
}

}  // namespace
}  // namespace qrd
