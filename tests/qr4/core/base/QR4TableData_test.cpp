// The table data on doubles: the object and its cursors, the record read, definition
// checks and DDL, the autoincrement sequences and their stream form, records and
// cursor positions, and the visible list of a filtered cursor.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Like.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"

namespace qr4::core_test {
namespace {

// Puts the sequences into stream form and returns the raw bytes, so that a test can compare the
// form before and after a load byte for byte.
Bytes SavedSequences(TQR4TableData& Table) {
    platform::TMemoryStream s;
    Table.SaveSequencesToStream(s);
    return Content(s);
}

// Tests and helpers address these fields by position as well as by name: 0 is ID and 2 is N in the
// calls that read or write a record buffer. The record takes 1 + 4 + 11 + 4 = 20 bytes, a size one
// test expects. Reordering or resizing the fields breaks both.
const std::vector<FieldSpec> kFields = {{"ID", aftInteger}, {"NAME", aftString, 10}, {"N", aftInteger}};

// A table "T" of kFields made through CreateTable, with optional index definitions
// (name, column, unique) and a session with id 1.
class TableFixture : public ::testing::Test {
protected:
    // The session expectations below, such as the list of cleared index caches and the dirty
    // pages, are written against this id.
    TableFixture() { Session.SetSessionID(1); }

    // Replaces the table of an earlier call, which is destroyed at the assignment. The test that
    // calls this twice closes the cursors of the first table before it does so.
    void Create(const std::vector<std::tuple<std::string, std::string, bool>>& Indexes = {},
                TQR4ConstraintDefs* Constraints = nullptr) {
        Table = std::make_unique<TTableDouble>(&Database, "T");
        auto fields = MakeFieldDefs(kFields);
        TQR4IndexDefs indexes;
        for (const auto& [name, column, unique] : Indexes) {
            TQR4IndexDef* def = indexes.AddCreated();
            def->SetName(name);
            def->Unique = unique;
            def->SetColumnCount(1);
            def->GetColumn(0).FieldName = column;
        }
        // CreateTable gets an empty set when the test brings no constraints, so the fixture never
        // hands it a null pointer there.
        TQR4ConstraintDefs none;
        Table->CreateTable(nullptr, fields.get(), &indexes, Constraints != nullptr ? Constraints : &none);
    }
    // The cursor refers to the table, so it must not be used after another Create. Most tests let
    // it go out of scope without CloseTable; those about closing call it themselves.
    std::unique_ptr<TTableCursor> Open(TQR4BaseSession* S = nullptr) {
        auto cursor = std::make_unique<TTableCursor>(*Table, kFields, S != nullptr ? S : &Session);
        // This call registers the cursor in the table's CursorList. From here on the table counts
        // as open until CloseTable takes the cursor out again.
        Table->OpenTable(cursor.get());
        return cursor;
    }
    // Records with ID 1..Count and N = 10 * ID, inserted through Cursor.
    void Fill(TTableCursor& Cursor, int32_t Count) {
        // In a new table the first insert gets record number 1, so record {i, 0} holds ID i. Many
        // expectations below use the record number and the ID interchangeably because of this.
        for (int32_t i = 1; i <= Count; ++i) Cursor.InsertInts({{"ID", i}, {"N", 10 * i}});
    }
    // The name must belong to an existing index: the lookup gives null for an unknown name, and
    // the result is used without a test.
    int32_t IndexID(const std::string& Name) {
        return Table->IndexManager()->IndexDefs().GetDefByName(Name)->ObjectID;
    }

    // The counters in here run on through a whole test, even across a second Create. Tests
    // therefore compare either running totals or differences from a value saved beforehand.
    TTestIndexStore Indexes;
    TDatabaseDataDouble Database;
    TSessionDouble Session;
    // Declared last so that it is destroyed first, while the index store, the database and the
    // session still exist.
    std::unique_ptr<TTableDouble> Table;
};

// ---- The object and its cursors ------------------------------------------------------

TEST_F(TableFixture, TableIDOfTheBaseIsMinusOne) {
    // The base class itself is used in place of the double, because the double could supply the
    // very method that has to raise here.
    TQR4TableData base(&Database);
    EXPECT_EQ(base.TableID(), -1);
    try {
        base.InternalGetRecordCount();
        FAIL();
    } catch (const platform::EAbstractError& e) {
        EXPECT_EQ(platform::WideToUtf8(e.Message()), "Abstract method called: TQR4TableData.InternalGetRecordCount");
    }
}

// The first open creates the cache, later opens share it, and closing the last cursor drops it.
TEST_F(TableFixture, RecordBufferCacheLivesWhileCursorsAreOpen) {
    Create();
    auto first = Open();
    TQR4RecordBufferCache* cache = Table->RecordBufferCache();
    ASSERT_NE(cache, nullptr);
    // The cache hands out buffers of one size, which must be that of the table's records.
    EXPECT_EQ(cache->BufferSize(), Table->GetRecordSize());
    EXPECT_TRUE(first->FIsOpen);
    auto second = Open();
    EXPECT_EQ(Table->RecordBufferCache(), cache);
    Table->CloseTable(first.get());
    // One of the two cursors is still open, so the same cache object must survive this close.
    EXPECT_EQ(Table->RecordBufferCache(), cache);
    Table->CloseTable(second.get());
    EXPECT_EQ(Table->RecordBufferCache(), nullptr);
    EXPECT_TRUE(Table->CursorList().empty());
}

TEST_F(TableFixture, LastCursorOfASessionClearsItsIndexCacheWhenTheTableHasIndexes) {
    Create({{"IX", "ID", false}});
    Table->IndexManager()->OpenIndex(IndexID("IX"));
    auto a = Open();
    auto b = Open();
    Table->CloseTable(a.get());
    // Cursor b belongs to the same session 1 and is still open, so closing a must not clear
    // anything yet.
    EXPECT_TRUE(Indexes.Count.ClearedSessions.empty());
    Table->CloseTable(b.get());
    EXPECT_EQ(Indexes.Count.ClearedSessions, std::vector<int32_t>{1});

    // The second table has no index. Closing its only cursor must add no entry, so the list still
    // holds the single 1 left from the first table.
    Create();
    auto c = Open();
    Table->CloseTable(c.get());
    EXPECT_EQ(Indexes.Count.ClearedSessions, std::vector<int32_t>{1});
}

TEST_F(TableFixture, ClosingACursorWithoutSessionRaisesAfterItLeftTheList) {
    Create();
    auto cursor = Open();
    // Taking the session away after the open makes CloseTable fail midway. The empty list below
    // proves that the cursor was removed before the raise, so a failed close leaves no dangling
    // entry in the table.
    cursor->FSession = nullptr;
    EXPECT_EQ(ErrorOf([&] { Table->CloseTable(cursor.get()); }), Error(11631, "Nil pointer occured"));
    EXPECT_TRUE(Table->CursorList().empty());
}

TEST_F(TableFixture, TableNameTakesTheCRCOfItsUpperCase) {
    TQR4TableData table(&Database);
    table.SetTableName("Orders");
    // Both spellings must give the same value, so two names that differ only in case cannot be
    // told apart by their CRC.
    EXPECT_EQ(table.TableNameCRC(), 0xA4159BCBu);
    table.SetTableName("ORDERS");
    EXPECT_EQ(table.TableNameCRC(), 0xA4159BCBu);
    EXPECT_EQ(table.TableName(), "ORDERS");
}

TEST_F(TableFixture, RecordSizeAndCursorLayout) {
    TQR4TableData empty(&Database);
    // Without fields there is no layout to measure, and the call raises instead of returning 0.
    EXPECT_EQ(ErrorOf([&] { empty.GetRecordSize(); }),
              Error(10131, "Error creating table - no fields were specified"));
    Create();
    TCursorDouble cursor(kFields);
    // Zeroed first, so that the values checked below can only come from InitCursorRecordLayout.
    cursor.FFieldValuesOffset = cursor.FRecordSize = 0;
    Table->InitCursorRecordLayout(&cursor);
    // Three fields need one byte of NULL bitmap, so the values start at offset 1. Then follow 4
    // bytes for ID, 11 for NAME (10 characters and a terminator) and 4 for N, which ends the
    // record at 20.
    EXPECT_EQ(cursor.FFieldValuesOffset, 1);
    EXPECT_EQ(cursor.FRecordSize, 20);
}

// The three refusals share one message text, so only the code tells which check raised: 10015 for
// a table without managers, 10380 without an index manager, 10016 without a buffer.
TEST_F(TableFixture, ReadRecordNeedsItsManagersAndABuffer) {
    TTableDouble bare(&Database, "T");
    uint8_t buffer[32] = {};
    TQR4NavigationInfo info;
    info.RecordBuffer = buffer;
    EXPECT_EQ(ErrorOf([&] { bare.ReadRecord(1, info); }), Error(10015, "Nil pointer occured"));
    Create();
    // Built by hand with every manager ReadRecord asks for except the one for indexes, so that the
    // checks before it pass.
    TTableDouble noIndexes(&Database, "T");
    auto fields = MakeFieldDefs(kFields);
    noIndexes.CreateSequenceManager();
    noIndexes.CreateFieldManager(fields.get());
    noIndexes.CreateRecordManager(0);
    EXPECT_EQ(ErrorOf([&] { noIndexes.ReadRecord(1, info); }), Error(10380, "Nil pointer occured"));
    // The fixture's table went through CreateTable and has its managers, which leaves the null
    // buffer as the only reason to raise.
    info.RecordBuffer = nullptr;
    EXPECT_EQ(ErrorOf([&] { Table->ReadRecord(1, info); }), Error(10016, "Nil pointer occured"));
}

// The index is used only when the mode moves the position and an index is given. Reading the
// current record needs no order, so it goes straight to the record store even with an index set.
TEST_F(TableFixture, ReadRecordNavigatesTheIndexOnlyForNextAndPrior) {
    Create({{"IX", "ID", false}});
    auto cursor = Open();
    Fill(*cursor, 2);
    // The store double remembers the repair flag of its last read. Setting it on the table shows
    // below that ReadRecord passes it on.
    Table->SetRepair(true);
    std::vector<uint8_t> buffer(64);
    struct Case {
        TQR4GetRecordMode Mode;
        bool WithIndex;
        int IndexReads;
        int StoreReads;
    };
    for (const Case& c : {Case{grmNext, true, 1, 0}, Case{grmCurrent, true, 0, 1}, Case{grmNext, false, 0, 1}}) {
        // The inserts above and the earlier cases have already moved both counters, so each case
        // looks at the difference only.
        const int navigations = Indexes.Count.Navigations;
        const int reads = Table->Store->Reads;
        TQR4NavigationInfo info;
        info.GetRecordMode = c.Mode;
        // An index id of -1 means record order.
        info.IndexID = c.WithIndex ? IndexID("IX") : -1;
        // The read starts at record 1 of 2, so a step to the next record finds one and all three
        // cases end with grrOK.
        info.RecordID = {1, 0};
        info.RecordBuffer = buffer.data();
        Table->ReadRecord(1, info);
        // The test never fills this field; ReadRecord copies its session argument into it for the
        // layers below.
        EXPECT_EQ(info.SessionID, 1);
        EXPECT_EQ(Indexes.Count.Navigations - navigations, c.IndexReads);
        // The index manager re-reads the current record before the index moves.
        if (c.IndexReads == 0) {
            EXPECT_EQ(Table->Store->Reads - reads, c.StoreReads);
        }
        if (c.StoreReads == 1) {
            EXPECT_TRUE(Table->Store->ReadRepair);
        }
        EXPECT_EQ(info.GetRecordResult, grrOK);
    }
}

// ---- Definition checks and DDL -------------------------------------------------------

TEST_F(TableFixture, DefinitionChecks) {
    struct Case {
        std::vector<std::string> Fields;
        std::vector<std::pair<std::string, int>> Indexes;  // name, columns (-1: primary, 1 column)
        std::vector<std::string> Constraints;
        // A code of -1 with an empty message stands for a call that raised nothing.
        RaisedError Expected;
    };
    // Names are compared without regard to case, and the message quotes the later duplicate: 'id'
    // then 'ID' reports 'ID'. With two primary indexes and an unnamed one, the unnamed index is
    // reported, so the count of primaries is judged after the names. Two unnamed constraints pass,
    // since empty names do not count as duplicates.
    const std::vector<Case> cases = {
        {{}, {}, {}, Error(11429, "Cannot create table 'T'. No fields were defined")},
        {{"id", ""}, {}, {}, Error(11432, "Cannot create table 'T'. Unnamed fields are not allowed")},
        {{"id", "ID"}, {}, {}, Error(11430, "Cannot create table 'T'. Duplicate field name 'ID'")},
        {{"ID"}, {{"", 1}}, {}, Error(11433, "Cannot create table 'T'. Unnamed indexes are not allowed")},
        {{"ID"}, {{"IX", 0}}, {}, Error(11434, "Cannot create table 'T'. No fields defined in index 'IX'")},
        {{"ID"}, {{"ix", 1}, {"IX", 1}}, {}, Error(11428, "Cannot create table 'T'. Duplicate index name 'IX'")},
        {{"ID"}, {{"P1", -1}, {"P2", -1}}, {},
         Error(11427, "Cannot create table 'T'. Error in indexes definition - multiple primary indexes are not allowed")},
        {{"ID"}, {{"P1", -1}, {"P2", -1}, {"", 1}}, {}, Error(11433, "Cannot create table 'T'. Unnamed indexes are not allowed")},
        {{"ID"}, {}, {"", ""}, {-1, ""}},
        {{"ID"}, {}, {"c", "C"}, Error(11431, "Cannot create table 'T'. Duplicate constraint name 'C'")},
    };
    for (const Case& c : cases) {
        TTableDouble table(&Database, "T");
        TQR4FieldDefs fields;
        for (const std::string& name : c.Fields) {
            TQR4FieldDef* f = fields.AddCreated();
            f->SetName(name);
            f->SetFieldDefDataType(aftInteger, 0);
        }
        TQR4IndexDefs indexes;
        for (const auto& [name, columns] : c.Indexes) {
            TQR4IndexDef* def = indexes.AddCreated();
            def->SetName(name);
            // A negative count marks a primary index and still gives it one column, so that the
            // check for empty indexes does not fire first.
            def->Primary = columns < 0;
            def->SetColumnCount(columns < 0 ? 1 : columns);
            // The case with 0 columns has no column to name, and index 0 would be out of range.
            if (def->ColumnCount() > 0) def->GetColumn(0).FieldName = "ID";
        }
        TQR4ConstraintDefs constraints;
        for (const std::string& name : c.Constraints) {
            TQR4ConstraintDefNotNull* def = constraints.AddNotNull();
            def->SetName(name);
            def->ColumnName = "ID";
        }
        // All three checks run in one call, so the first one to raise decides the result. A case
        // about indexes therefore needs valid fields, and one about constraints needs valid fields
        // and indexes.
        EXPECT_EQ(ErrorOf([&] {
                      table.CheckFieldDefs(&fields);
                      table.CheckIndexDefs(&indexes);
                      table.CheckConstraintDefs(&constraints);
                  }),
                  c.Expected)
            << c.Expected.Message;
    }
}

TEST_F(TableFixture, RecordSizeBound) {
    // One byte of NULL bitmap, then the fields' memory sizes (text: length + 1, wide text
    // twice that).
    struct Case {
        const char* Name;
        std::vector<std::pair<TQR4AdvancedFieldType, int32_t>> Fields;
        RaisedError Expected;
    };
    // The size is 64 bits wide because the last case reaches 2147483648, one more than a signed
    // 32-bit integer can hold.
    const auto refused = [](int64_t Size) {
        return Error(11435, "Error - record size " + std::to_string(Size) +
                                " of table 'T' is above the limit of 1048576 bytes");
    };
    // Text of 1048574 takes 1 + 1048575 = 1048576 bytes, exactly the limit, and passes; one
    // character more gives 1048577. The pair adds up to 1 + 4 + 1048572 = 1048577. Wide text takes
    // 1 + 2 * 524289 = 1048579. The largest text gives 1 + 2147483647 = 2147483648, which a 32-bit
    // sum would turn negative and let through.
    const std::vector<Case> cases = {
        {"text at the bound", {{aftString, 1048574}}, {-1, ""}},
        {"text one byte over", {{aftString, 1048575}}, refused(1048577)},
        {"two fields over together", {{aftInteger, 0}, {aftString, 1048571}}, refused(1048577)},
        {"wide text over", {{aftWideString, 524288}}, refused(1048579)},
        {"largest text the definition takes", {{aftString, 2147483646}}, refused(2147483648)},
    };
    for (const Case& c : cases) {
        TTableDouble table(&Database, "T");
        TQR4FieldDefs fields;
        for (const auto& [type, size] : c.Fields) {
            TQR4FieldDef* f = fields.AddCreated();
            // Count already includes the field just added, so the names run from F1. They have to
            // differ, or the check for duplicate names would raise before the size is judged.
            f->SetName("F" + std::to_string(fields.Count()));
            f->SetFieldDefDataType(type, size);
        }
        EXPECT_EQ(ErrorOf([&] { table.CheckFieldDefs(&fields); }), c.Expected) << c.Name;
    }
}

TEST_F(TableFixture, BLOBFieldWithoutBlockSize) {
    TTableDouble table(&Database, "T");
    TQR4FieldDefs fields;
    TQR4FieldDef* f = fields.AddCreated();
    f->SetName("B");
    f->SetFieldDefDataType(aftBlob, 0);
    // Set after the data type, so that nothing the type call assigns can replace the zero.
    f->BLOBBlockSize = 0;
    table.CreateSequenceManager();
    EXPECT_EQ(ErrorOf([&] { table.CreateFieldManager(&fields); }),
              Error(10421, "BLOB block size should be > 0 for field B"));
    // The flag is true although CreateFieldManager raised, so the BLOB field was noted before its
    // block size was refused.
    EXPECT_TRUE(table.BLOBFieldsPresent());
}

TEST_F(TableFixture, OpenTableChecksOfTheDDLBodies) {
    Create();
    auto cursor = Open();
    platform::TMemoryStream stream;
    const std::string open = "Table is open by another dataset";
    // The cursor handed in is the only open one, and the table still counts as open. Passing one's
    // own cursor does not excuse it.
    EXPECT_EQ(ErrorOf([&] { Table->EmptyTable(cursor.get(), false); }),
              Error(10072, "Cannot delete table 'T'. " + open));
    EXPECT_EQ(ErrorOf([&] { Table->RenameTable(cursor.get(), "U"); }), Error(10150, "Cannot rename table 'T'. " + open));
    EXPECT_EQ(ErrorOf([&] { Table->LoadTableFromStream(cursor.get(), stream); }),
              Error(10152, "Cannot load table 'T'. " + open));
    EXPECT_EQ(ErrorOf([&] { Table->SaveTableToStream(stream, qcaNone, 0, 0, false); }),
              Error(10153, "Cannot save table 'T'. " + open));
    // The same call with the last argument true goes through while the cursor is still open, so
    // that argument switches the check off.
    EXPECT_EQ(ErrorOf([&] { Table->SaveTableToStream(stream, qcaNone, 0, 0, true); }).Code, -1);
    EXPECT_EQ(ErrorOf([&] { Table->DeleteTable(&Session, false, false); }),
              Error(20017, "Cannot delete table 'T'. " + open));
    EXPECT_EQ(ErrorOf([&] { Table->FindOrCreateIndex(cursor.get(), nullptr, nullptr, nullptr); }),
              Error(11392, "Error - operation is not supported"));
    // Once the last cursor is closed the same rename succeeds, and it accepts a null cursor. The
    // CRC has to change along with the name.
    Table->CloseTable(cursor.get());
    Table->RenameTable(nullptr, "U");
    EXPECT_EQ(Table->TableName(), "U");
    EXPECT_EQ(Table->TableNameCRC(), GetNameCRC("U", true));
}

TEST_F(TableFixture, DeleteTableWithAForeignKeyNeedsCascade) {
    TQR4ConstraintDefs constraints;
    TQR4ConstraintDefForeignKey* key = constraints.AddFK();
    key->SetName("F");
    // The key refers to its own table, so the refusal can be tested without a second table.
    key->ReferencedTableName = "T";
    key->Columns.push_back({"ID", 0});
    // The flag is separate from the list of constraints, and the test sets it itself.
    constraints.ForeignKeysExists = true;
    Create({}, &constraints);
    // No cursor is open, so the check for open tables passes and the one for foreign keys is
    // reached.
    EXPECT_EQ(ErrorOf([&] { Table->DeleteTable(&Session, false, false); }),
              Error(11481, "Cannot delete table 'T' - foreign key constraint(s) violated"));
    // A key of the table itself needs nothing of another table.
    Table->DeleteTable(&Session, true, false);
    // The cascade removed the key as well: the flag set above has to be gone.
    EXPECT_FALSE(Table->ConstraintManager()->ConstraintDefs().ForeignKeysExists);
}

TEST_F(TableFixture, RenameField) {
    TQR4ConstraintDefs constraints;
    TQR4ConstraintDefForeignKey* key = constraints.AddFK();
    key->SetName("F");
    key->ReferencedTableName = "P";
    key->Columns.push_back({"N", 0});
    constraints.ForeignKeysExists = true;
    Create({{"IX", "NAME", false}}, &constraints);
    // CreateTable copies the definitions, so the object to change is the one in the table's
    // manager and not the local one.
    auto* copied = static_cast<TQR4ConstraintDefForeignKey*>(Table->ConstraintManager()->ConstraintDefs().GetItem(0));
    // The key was defined with column id 0. It gets the real id of N here, so that a comparison by
    // id finds the column too.
    copied->Columns[0].ColumnObjectID = Table->Fields().GetFieldDefByName("N")->ObjectID;
    // Even a temporary index must block the rename of a column it uses.
    Table->IndexManager()->IndexDefs().GetIndexDef(0)->Temporary = true;
    EXPECT_EQ(ErrorOf([&] { Table->RenameField(nullptr, "X", "Y"); }), Error(30343, "Field 'X' not found"));
    EXPECT_EQ(ErrorOf([&] { Table->RenameField(nullptr, "ID", "N"); }),
              Error(30344, "Cannot rename field 'ID'. Field 'N' already exists"));
    EXPECT_EQ(ErrorOf([&] { Table->RenameField(nullptr, "NAME", "Z"); }),
              Error(11489, "Cannot rename field 'NAME' in table 'T' - index 'IX' includes this field"));
    EXPECT_EQ(ErrorOf([&] { Table->RenameField(nullptr, "N", "Z"); }),
              Error(11488, "Cannot rename field 'N' in table 'T' - foreign key 'F' includes this field"));
    // ID is in neither the index on NAME nor the key on N, so nothing stands against this rename.
    Table->RenameField(nullptr, "ID", "KEY");
    EXPECT_NE(Table->Fields().GetFieldDefByName("KEY"), nullptr);
}

// Two things happen in one pass: keys that refer to the old table name get the new one, and the
// prefix is cut from key names. Both comparisons ignore case, as 'p' for 'P' and the lower-case
// prefix show.
TEST_F(TableFixture, RenameReferenceTableNameDropsTheTemporaryPrefix) {
    TQR4ConstraintDefs constraints;
    for (const char* name : {"QR4FKTNP_F1", "qr4fktnp_F2", "F3"}) {
        TQR4ConstraintDefForeignKey* key = constraints.AddFK();
        key->SetName(name);
        // F3 refers to another table and has no prefix, so it must come out unchanged.
        key->ReferencedTableName = std::string(name) == "F3" ? "X" : "P";
        key->Columns.push_back({"ID", 0});
    }
    constraints.ForeignKeysExists = true;
    Create({}, &constraints);
    Table->RenameReferenceTableName(nullptr, "p", "Q");
    const TQR4ConstraintDefs& defs = Table->ConstraintManager()->ConstraintDefs();
    const std::vector<std::pair<std::string, std::string>> expected = {{"F1", "Q"}, {"F2", "Q"}, {"F3", "X"}};
    for (int32_t i = 0; i < 3; ++i) {
        const auto* key = static_cast<const TQR4ConstraintDefForeignKey*>(defs.GetItem(i));
        EXPECT_EQ(key->Name(), expected[static_cast<size_t>(i)].first);
        EXPECT_EQ(key->ReferencedTableName, expected[static_cast<size_t>(i)].second);
    }
    // Cutting the prefix from this name would leave nothing. The error comes although no key
    // refers to table A, so key names are checked whatever table they refer to.
    static_cast<TQR4ConstraintDefForeignKey*>(defs.GetItem(0))->SetName("QR4FKTNP_");
    EXPECT_EQ(ErrorOf([&] { Table->RenameReferenceTableName(nullptr, "A", "B"); }),
              Error(11585, "Invalid foreign key tempoaray name = QR4FKTNP_"));
}

TEST_F(TableFixture, AddAndDeleteAUniqueIndex) {
    Create();
    auto cursor = Open();
    auto other = Open();
    // Both cursors share one link, so its reload count covers the two of them together.
    TDataSetLinkDouble link;
    cursor->Dataset = &link;
    other->Dataset = &link;
    Fill(*cursor, 2);
    // A position set by hand on record 2, to see that building the index over all the records
    // gives it back.
    cursor->CurrentRecordID = {2, 0};
    cursor->FirstPosition = false;
    TQR4IndexDef def;
    def.SetName("UX");
    def.Unique = true;
    def.SetColumnCount(1);
    def.GetColumn(0).FieldName = "ID";
    Table->AddIndex(&def, cursor.get());
    const TQR4ConstraintDefs& constraints = Table->ConstraintManager()->ConstraintDefs();
    ASSERT_EQ(constraints.Count(), 1);
    const auto* unique = static_cast<const TQR4ConstraintDefUnique*>(constraints.GetItem(0));
    EXPECT_EQ(unique->ConstraintType, ctUnique);
    // AddIndex writes the new object id back into the caller's definition. The constraint is tied
    // to the index through that id, and the test later uses it to delete the index.
    EXPECT_EQ(unique->IndexObjectID, def.ObjectID);
    EXPECT_EQ(unique->Columns.at(0).ColumnObjectID, Table->Fields().GetFieldDefByName("ID")->ObjectID);
    EXPECT_EQ(link.Reloads, 2);
    // Each cursor has index definitions of its own, so the cursor that did not ask for the index
    // must be brought up to date as well.
    EXPECT_EQ(other->IndexDefs()->Count(), 1);
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{2, 0}));

    // Through a temporary cursor no constraint comes or goes.
    TQR4IndexDef second;
    second.SetName("IX2");
    second.Unique = true;
    second.SetColumnCount(1);
    second.GetColumn(0).FieldName = "N";
    // The index is just as unique as the first one; only the temporary cursor keeps the count of
    // constraints at 1.
    cursor->FTemporary = true;
    Table->AddIndex(&second, cursor.get());
    EXPECT_EQ(constraints.Count(), 1);
    cursor->FTemporary = false;

    // Without a cursor the index goes but its unique constraint stays, as the unchanged count
    // shows.
    Table->DeleteIndex(def.ObjectID, nullptr);
    EXPECT_EQ(constraints.Count(), 1);
    Table->DeleteIndex(second.ObjectID, cursor.get());
    EXPECT_EQ(Table->IndexManager()->IndexDefs().Count(), 0);
    EXPECT_EQ(other->IndexDefs()->Count(), 0);
}

TEST_F(TableFixture, AddIndexWhoseBuildFailsChangesNothing) {
    // An index that exists before the failure shows that only the new one is undone: the count
    // must come back to 1, not to 0.
    Create({{"IA", "N", false}});
    auto cursor = Open();
    auto other = Open();
    TDataSetLinkDouble link;
    cursor->Dataset = &link;
    other->Dataset = &link;
    Fill(*cursor, 3);
    cursor->CurrentRecordID = {2, 0};
    cursor->FirstPosition = false;
    // Saved before the failing call, so that the checks below see only what this attempt changed.
    const int destroyedBefore = Indexes.Count.Destroyed;
    const int32_t otherDefs = other->IndexDefs()->Count();
    Indexes.FailBuild = true;
    TQR4IndexDef def;
    def.SetName("UX");
    def.Unique = true;
    def.SetColumnCount(1);
    def.GetColumn(0).FieldName = "ID";
    EXPECT_EQ(ErrorOf([&] { Table->AddIndex(&def, cursor.get()); }), Error(77001, "index build failed"));
    EXPECT_EQ(Table->IndexManager()->IndexDefs().Count(), 1);
    EXPECT_EQ(Table->IndexManager()->IndexDefs().GetDefByName("UX"), nullptr);
    EXPECT_EQ(Table->ConstraintManager()->ConstraintDefs().Count(), 0);
    // Exactly one more index object is destroyed: the one whose build failed. The existing index
    // must not be touched.
    EXPECT_EQ(Indexes.Count.Destroyed, destroyedBefore + 1);
    // No dataset may be told to reload, since nothing changed for it.
    EXPECT_EQ(link.Reloads, 0);
    EXPECT_EQ(other->IndexDefs()->Count(), otherDefs);
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{2, 0}));
    EXPECT_FALSE(cursor->FirstPosition);

    // The next build succeeds and finds the table as the failure left it.
    Indexes.FailBuild = false;
    // The same definition and name are used again. A leftover of the first attempt would show as a
    // duplicate name or a wrong count.
    Table->AddIndex(&def, cursor.get());
    EXPECT_EQ(Table->IndexManager()->IndexDefs().Count(), 2);
    EXPECT_EQ(Table->ConstraintManager()->ConstraintDefs().Count(), 1);
}

// Dropping an index applies the pages of the cursor's session, or of the internal
// session -2 when no cursor is given, and leaves the other session's pages alone.
TEST_F(TableFixture, DeleteIndexAppliesThePagesOfTheCursorsSessionOrOfTheInternalOne) {
    Create({{"IA", "ID", false}, {"IB", "N", false}});
    auto cursor = Open();
    qr4_storage_test::PageStoreDouble& pages = Table->Pages;
    // A session without page information counts as unchanged, just like one with no dirty pages.
    const auto changed = [&](int32_t S) {
        const TQR4SessionPageInfo* info = pages.FindSessionInfo(S);
        return info != nullptr && !info->DirtyPages.empty();
    };
    // Adding a page and putting it back leaves a dirty page for that session.
    const auto change = [&](int32_t S) { pages.PutPage(pages.AddPage(S)); };
    change(1);
    change(-2);
    // These two assertions give the later ones their meaning: a session that never had dirty pages
    // would pass the negative checks without any work by DeleteIndex.
    ASSERT_TRUE(changed(1));
    ASSERT_TRUE(changed(-2));

    Table->DeleteIndex(IndexID("IA"), nullptr);
    EXPECT_TRUE(changed(1));
    EXPECT_FALSE(changed(-2));

    // The first delete applied the pages of session -2, so it needs a new one. Session 1 still has
    // the dirty page from the start.
    change(-2);
    Table->DeleteIndex(IndexID("IB"), cursor.get());
    EXPECT_FALSE(changed(1));
    EXPECT_TRUE(changed(-2));
    EXPECT_EQ(Table->IndexManager()->IndexDefs().Count(), 0);
}

// ---- Sequences -----------------------------------------------------------------------

TEST_F(TableFixture, AutoincSequenceStreamForm) {
    // A database that no other table of the test uses, because the fixed bytes below depend on the
    // object ids given out.
    TDatabaseDataDouble fresh;
    TTableDouble table(&fresh, "T");
    auto fields = MakeFieldDefs({{"ID", aftAutoInc}});
    TQR4IndexDefs indexes;
    TQR4ConstraintDefs constraints;
    table.CreateTable(nullptr, fields.get(), &indexes, &constraints);
    EXPECT_EQ(table.Fields().GetItem(0)->ObjectID, 1);
    const Bytes expected = Concat({Hex("01 00 00 00 0F 24 53 5F 41 75 74 6F 69 6E 63 24 54 24 49 44 02 00 00 00 07"),
                                   Bytes(8, 0), Hex("FF FF FF FF FF FF FF 7F"), Bytes(8, 0),
                                   Hex("01 00 00 00 00 00 00 00 00")});
    EXPECT_EQ(SavedSequences(table), expected);
    // The pieces add up to 25 + 8 + 8 + 8 + 9 = 58 bytes, which guards the hand-written bytes
    // against a slip.
    ASSERT_EQ(expected.size(), 58u);

    platform::TMemoryStream stream;
    // Qualified because the fixture's own Fill, which inserts records, hides the one that fills a
    // stream.
    core_test::Fill(stream, expected);
    table.LoadSequencesFromStream(stream);
    // Loading replaces the sequences instead of adding to them; otherwise a second entry would
    // appear in the saved form.
    EXPECT_EQ(SavedSequences(table), expected);
}

TEST_F(TableFixture, SequenceCountBeyondTheBytesLeftChangesNothing) {
    TDatabaseDataDouble fresh;
    TTableDouble table(&fresh, "T");
    auto fields = MakeFieldDefs({{"ID", aftAutoInc}});
    TQR4IndexDefs indexes;
    TQR4ConstraintDefs constraints;
    table.CreateTable(nullptr, fields.get(), &indexes, &constraints);
    platform::TMemoryStream stream;
    // The count asks for 1000000 entries of at least 39 bytes, 39000000 in all. The stream has 24
    // bytes and is at position 4 after the count, so 20 are left.
    core_test::Fill(stream, Concat({Int32LE(1000000), Bytes(20, 0)}));
    EXPECT_EQ(ErrorOf([&] { table.LoadSequencesFromStream(stream); }), ShortRead(10218, 4, 24, 39000000, 20));
    // The refusal comes before the old sequences are cleared, so the one made by CreateTable is
    // still there.
    EXPECT_EQ(table.SequenceManager()->SequenceDefs().Count(), 1);
    // A negative count is read as no entries: it raises nothing and leaves the table without
    // sequences.
    core_test::Fill(stream, Int32LE(-1));
    table.LoadSequencesFromStream(stream);
    EXPECT_EQ(table.SequenceManager()->SequenceDefs().Count(), 0);
}


// ---- Records and positions (five records) -------------------------------------------

// A cursor whose record filter accepts every record while Accept is true for its ID.
void Restrict(TTableCursor& Cursor, std::function<bool(int32_t)> Accept) {
    Cursor.FilterRecord = [&Cursor, Accept](const uint8_t* Buffer, TQR4DataSetLink*) {
        int32_t id = 0;
        GetRecordBufferFieldData(0, *Cursor.FieldDefs(), &id, Buffer);
        return Accept(id);
    };
}

// Shows ids in the cursor's bitmap by hand and activates it.
void ShowByHand(TTableCursor& Cursor, std::initializer_list<int32_t> Ids) {
    Cursor.Bitmap->SetActive(true);
    for (int32_t id : Ids) Cursor.Bitmap->ShowRecord({id, 0});
}

// Returns the record numbers in the order of the list, which need not be ascending. Positions in
// the bitmap count from 1.
std::vector<int32_t> Visible(TTableCursor& Cursor) {
    std::vector<int32_t> ids;
    for (int64_t n = 1; n <= Cursor.Bitmap->GetRecordCount(); ++n)
        ids.push_back(Cursor.Bitmap->GetRecordIDByRecNo(n).PageNo);
    return ids;
}

TEST_F(TableFixture, EmptyTableReadsEOFAndKeepsTheCursor) {
    Create();
    auto cursor = Open();
    // The table has no record 3, so any call that resets or corrects the position would show.
    cursor->CurrentRecordID = {3, 0};
    cursor->FirstPosition = false;
    for (TQR4GetRecordMode mode : {grmCurrent, grmPrior})
        EXPECT_EQ(Table->GetRecordBuffer(cursor.get(), mode), grrEOF);
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{3, 0}));
    Table->SetRecNo(cursor.get(), 2);
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{3, 0}));
    EXPECT_EQ(Table->GetRecNo(cursor.get()), -1);
}

TEST_F(TableFixture, RecordNumbersInRecordOrder) {
    Create();
    auto cursor = Open();
    Fill(*cursor, 5);
    // 100 is past the last of the 5 records, and the position stops at record 5.
    Table->SetRecNo(cursor.get(), 100);
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{5, 0}));
    EXPECT_EQ(Table->GetRecNo(cursor.get()), 5);
    // The record id still names record 5. The flag takes precedence, and the cursor then has no
    // record number.
    cursor->FirstPosition = true;
    EXPECT_EQ(Table->GetRecNo(cursor.get()), -1);
    // Cleared again, so that the next -1 can only come from LastPosition.
    cursor->FirstPosition = false;
    cursor->LastPosition = true;
    EXPECT_EQ(Table->GetRecNo(cursor.get()), -1);
}

TEST_F(TableFixture, RestrictedCursorNavigatesItsBitmap) {
    Create();
    auto cursor = Open();
    Fill(*cursor, 5);
    // The filter accepts all five records while the bitmap lists two. The results 2 and 4 thus
    // show that navigation, count and record numbers follow the bitmap and do not ask the filter
    // again.
    Restrict(*cursor, [](int32_t) { return true; });
    ShowByHand(*cursor, {2, 4});
    cursor->FirstPosition = true;
    EXPECT_EQ(Table->GetRecordBuffer(cursor.get(), grmNext), grrOK);
    EXPECT_EQ(cursor->GetInt("ID"), 2);
    EXPECT_EQ(Table->GetRecordBuffer(cursor.get(), grmNext), grrOK);
    EXPECT_EQ(cursor->GetInt("ID"), 4);
    EXPECT_EQ(Table->GetRecordBuffer(cursor.get(), grmNext), grrEOF);
    EXPECT_EQ(Table->GetRecordCount(cursor.get(), false), 2);
    Table->SetRecNo(cursor.get(), 2);
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{4, 0}));
    EXPECT_EQ(Table->GetRecNo(cursor.get()), 2);
}

TEST_F(TableFixture, RecordNumberInIndexOrder) {
    Create({{"IX", "N", false}});
    auto cursor = Open();
    // The insertion order differs from the N order on purpose: records 1 to 5 hold 50, 10, 40, 20,
    // 30. By record order record 5 would be number 5, by the index it is number 3.
    for (int32_t n : {50, 10, 40, 20, 30}) cursor->InsertInts({{"ID", n / 10}, {"N", n}});
    cursor->FIndexID = IndexID("IX");
    cursor->FirstPosition = false;
    // Record 5 holds N = 30, the third in N order.
    cursor->CurrentRecordID = {5, 0};
    EXPECT_EQ(Table->GetRecNo(cursor.get()), 3);
}

TEST_F(TableFixture, DeleteVisibleRecords) {
    Create({{"IX", "ID", false}});
    auto cursor = Open();
    Fill(*cursor, 5);
    ShowByHand(*cursor, {2, 4});
    Table->DeleteVisibleRecords(cursor.get());
    EXPECT_EQ(Table->Store->Deleted, (std::vector<int32_t>{2, 4}));
    // Each deleted record must leave the index as well, which makes two index deletions for two
    // records.
    EXPECT_EQ(Indexes.Count.Deletes, 2);

    // With the bitmap inactive and no filter set, every record left in the table counts as
    // visible, so the second call removes 1, 3 and 5.
    cursor->Bitmap->SetActive(false);
    Table->Store->Deleted.clear();
    Table->DeleteVisibleRecords(cursor.get());
    EXPECT_EQ(Table->Store->Deleted, (std::vector<int32_t>{1, 3, 5}));
    EXPECT_TRUE(Table->Store->Records.empty());
}

TEST_F(TableFixture, DeleteVisibleRecordsOfAMissingRecord) {
    Create();
    auto cursor = Open();
    Fill(*cursor, 5);
    // The bitmap names a record the table lacks. The delete must raise and not skip it silently.
    ShowByHand(*cursor, {9});
    EXPECT_EQ(ErrorOf([&] { Table->DeleteVisibleRecords(cursor.get()); }),
              Error(11466, "Error - cannot load record (PageNo = 9, PageItemNo = 0) in table 'T'"));
}

// Makes one value per number, in the order of the field names they go with. An empty list is
// allowed and serves the argument checks.
std::vector<std::unique_ptr<TQR4Variant>> IntValues(std::initializer_list<int32_t> Values) {
    std::vector<std::unique_ptr<TQR4Variant>> list;
    for (int32_t v : Values) {
        list.push_back(std::make_unique<TQR4Variant>(bftSignedInt32));
        list.back()->SetAsInteger(v);
    }
    return list;
}

// A filtered cursor that has read nothing yet has no visible-record list: the
// statement-wide actions must still reach only the records the filter accepts.
TEST_F(TableFixture, ActionsOnVisibleRecordsOfAFilterNotReadYetSkipHiddenRecords) {
    Create();
    auto cursor = Open();
    Fill(*cursor, 5);
    TDataSetLinkDouble link;
    // A record filter runs only on a cursor with a dataset; without one the filtering raises.
    link.HandleCursor = cursor.get();
    cursor->Dataset = &link;
    // Only records 4 and 5 pass, so 2 updates are right, and 5 would mean the filter was ignored.
    Restrict(*cursor, [](int32_t Id) { return Id >= 4; });
    ASSERT_FALSE(cursor->Bitmap->Active());
    Table->UpdateVisibleRecords(cursor.get(), {"N"}, IntValues({7}), false);
    EXPECT_EQ(Table->Store->Updates, 2);
    // Puts the cursor back to having no list. Otherwise the delete could work from the records of
    // the earlier filter.
    cursor->Bitmap->SetActive(false);
    Restrict(*cursor, [](int32_t Id) { return Id % 2 == 1; });
    Table->DeleteVisibleRecords(cursor.get());
    EXPECT_EQ(Table->Store->Deleted, (std::vector<int32_t>{1, 3, 5}));
}

TEST_F(TableFixture, UpdateVisibleRecordsChecksItsArguments) {
    Create();
    auto cursor = Open();
    Fill(*cursor, 5);
    // Field M does not exist, yet the error is about the missing value at position 1. The value
    // for a name is therefore looked up before the field itself.
    EXPECT_EQ(ErrorOf([&] { Table->UpdateVisibleRecords(cursor.get(), {"N", "M"}, IntValues({1}), false); }),
              Error(11448, "Invalid item number - ItemNo = 1, ItemCount = 2"));
    EXPECT_EQ(ErrorOf([&] { Table->UpdateVisibleRecords(cursor.get(), {"N", "M"}, IntValues({}), false); }),
              Error(11448, "Invalid item number - ItemNo = 0, ItemCount = 2"));
    EXPECT_EQ(ErrorOf([&] { Table->UpdateVisibleRecords(cursor.get(), {"Z"}, IntValues({1}), false); }),
              Error(11447, "Cannot find field Z in table T"));
    // None of the refused calls may leave an edit buffer behind in the cursor.
    EXPECT_EQ(cursor->FEditRecordBuffer, nullptr);
}

TEST_F(TableFixture, UpdateVisibleRecordsChangesEveryRecordUnderItsConstraints) {
    TQR4ConstraintDefs constraints;
    TQR4ConstraintDefCheck* check = constraints.AddCheck();
    check->SetName("C");
    check->ColumnName = "N";
    // The upper bound lets 7 through and refuses 50; the inserted values 1 to 5 are below it as
    // well.
    check->MaxValue().SetAsInteger(20);
    Create({{"IX", "N", false}}, &constraints);
    auto cursor = Open();
    for (int32_t i = 1; i <= 5; ++i) cursor->InsertInts({{"ID", i}, {"N", i}});
    Table->UpdateVisibleRecords(cursor.get(), {"N"}, IntValues({7}), false);
    EXPECT_EQ(Indexes.Count.Updates, 5);
    EXPECT_EQ(Table->Store->Updates, 5);
    // Read from the stored bytes and not through the cursor, to show that the change reached the
    // store.
    for (const auto& [no, bytes] : Table->Store->Records) {
        int32_t n = 0;
        GetRecordBufferFieldData(2, Table->Fields(), &n, bytes.data());
        EXPECT_EQ(n, 7) << no;
    }
    EXPECT_EQ(ErrorOf([&] { Table->UpdateVisibleRecords(cursor.get(), {"N"}, IntValues({50}), false); }),
              Error(30030, "Constraint 'C' violated. Value in field 'N' cannot be greater then '20'"));
    // The constraint is checked before the write: the count is still the 5 of the first update.
    EXPECT_EQ(Table->Store->Updates, 5);
}

// ---- The visible list of a filtered cursor ---------------------------------------------

TEST_F(TableFixture, InsertWithoutIndexAppendsAnAcceptedRecord) {
    Create();
    auto cursor = Open();
    Fill(*cursor, 5);
    Restrict(*cursor, [](int32_t id) { return id != 2; });
    ShowByHand(*cursor, {3, 5});
    // Removing record 1 and setting the next number back makes the new record take number 1. It
    // must still come last in the list, which shows that without an index a record is appended and
    // not sorted in by number.
    Table->Store->Records.erase(1);
    Table->Store->NextNo = 1;
    cursor->InsertInts({{"ID", 1}});
    EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{3, 5, 1}));
}

TEST_F(TableFixture, InsertThatFailsTheFilterLeavesTheCursorWhereItWas) {
    Create();
    auto cursor = Open();
    Fill(*cursor, 3);
    Restrict(*cursor, [](int32_t id) { return id != 9; });
    ShowByHand(*cursor, {1, 2, 3});
    cursor->CurrentRecordID = {2, 0};
    cursor->FirstPosition = false;
    // The record becomes number 4 and the filter refuses it. The cursor then has to return to
    // record 2 and read it into its buffer again, since the insert had used the cursor for the new
    // record.
    cursor->InsertInts({{"ID", 9}});
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{2, 0}));
    EXPECT_EQ(cursor->GetInt("ID"), 2);
    EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(TableFixture, InsertWithIndexGoesAfterTheNearestVisiblePredecessor) {
    Create({{"IX", "N", false}});
    auto cursor = Open();
    // Records 1..3 with N 10, 30, 50.
    for (int32_t i = 1; i <= 3; ++i) cursor->InsertInts({{"ID", i}, {"N", 20 * i - 10}});
    cursor->FIndexID = IndexID("IX");
    Restrict(*cursor, [](int32_t) { return true; });
    ShowByHand(*cursor, {1, 2, 3});
    // In N order the new 40 follows 30, which is record 2, so record 4 goes right behind it and
    // before record 3 with 50.
    cursor->InsertInts({{"ID", 4}, {"N", 40}});
    EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{1, 2, 4, 3}));

    // Record 5 (N 44) came from another session: accepted, yet not in this list.
    auto other = Open();
    other->InsertInts({{"ID", 5}, {"N", 44}});
    // The direct predecessor of 45 in the index is 44, record 5, which the list does not contain.
    // The search goes on back to 40, record 4, and puts record 6 behind that.
    cursor->InsertInts({{"ID", 6}, {"N", 45}});
    EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{1, 2, 4, 6, 3}));
}

TEST_F(TableFixture, UpdateKeepsTheVisibleListInStep) {
    Create({{"IX", "N", false}});
    auto cursor = Open();
    for (int32_t i = 1; i <= 4; ++i) cursor->InsertInts({{"ID", i}, {"N", 10 * i}});
    cursor->FIndexID = IndexID("IX");
    // This filter looks at N through the cursor, so its answer changes with the record being
    // updated.
    Restrict(*cursor, [&](int32_t) { return cursor->GetInt("N") < 100; });
    ShowByHand(*cursor, {1, 2, 3, 4});
    // Does what an edit does: goes to the record, reads it, copies it into a new edit buffer,
    // changes N there and writes it. The read must come before the copy, or the edit buffer would
    // hold the fields of some other record.
    auto update = [&](int32_t Id, int32_t N) {
        cursor->CurrentRecordID = {Id, 0};
        cursor->FirstPosition = cursor->LastPosition = false;
        ASSERT_EQ(Table->GetRecordBuffer(cursor.get(), grmCurrent), grrOK);
        cursor->FEditRecordBuffer = cursor->AllocateRecordBuffer();
        std::memcpy(cursor->FEditRecordBuffer, cursor->FCurrentRecordBuffer, cursor->FRecordBufferSize);
        cursor->SetInt("N", N);
        Table->UpdateRecord(cursor.get());
        cursor->FreeRecordBuffer(cursor->FEditRecordBuffer);
        // The buffer has been freed, so the cursor must not keep pointing at it for the next
        // round.
        cursor->FEditRecordBuffer = nullptr;
    };
    update(1, 35);  // still passes, moves after record 3
    // N is now 20, 30, 35, 40 for records 2, 3, 1, 4.
    EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{2, 3, 1, 4}));
    update(3, 500);  // mid-list: on the next record, hidden
    EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{2, 1, 4}));
    // Record 3 stood between 2 and 1. With it hidden, the cursor moves to the record that followed
    // it.
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{1, 0}));
    update(4, 600);  // at the end: on the prior record, hidden
    EXPECT_EQ(Visible(*cursor), (std::vector<int32_t>{2, 1}));
    // Record 4 was the last in the list and has no follower, so the cursor falls back to the one
    // before it.
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{1, 0}));
}

TEST_F(TableFixture, RangeBoundsInTheCursorsIndex) {
    Create({{"IX", "N", false}});
    auto cursor = Open();
    cursor->FIndexID = IndexID("IX");
    RecordBufferScope start(*cursor), end(*cursor);
    int32_t five = 5, nine = 9;
    SetRecordBufferFieldData(2, *cursor->FieldDefs(), &five, start.Get());
    SetRecordBufferFieldData(2, *cursor->FieldDefs(), &nine, end.Get());
    // The cursor only borrows both buffers; the scopes above own them.
    cursor->FRangeStartBuffer = start.Get();
    cursor->FRangeEndBuffer = end.Get();
    cursor->FRangeStartExclusive = true;
    cursor->FRangeEndExclusive = false;
    // The start is exclusive and the end inclusive, so 5 is out, 6 and 9 are in and 10 is out.
    for (const auto& [n, inRange] : std::vector<std::pair<int32_t, bool>>{{5, false}, {6, true}, {9, true}, {10, false}}) {
        cursor->SetInt("N", n);
        EXPECT_EQ(Table->IsRecordInRange(cursor.get()), inRange) << n;
    }
    // The scopes free their buffers before the cursor is destroyed, so the cursor has to let go of
    // them first.
    cursor->FRangeStartBuffer = cursor->FRangeEndBuffer = nullptr;
}


// An expression that accepts the records whose N is below a bound; it counts its
// evaluations and remembers the buffer it was pointed at.
class BoundExpression : public TQR4ScanConditionSource {
public:
    // The definitions are kept by reference and must outlive the expression.
    BoundExpression(const TQR4FieldDefs& Fields, int32_t Bound) : FFields(Fields), FBound(Bound) {}
    void ExtractIndexScanConditions(TQR4IndexDefs*, TQR4ScanSearchConditionArray&, TQR4ExtractedConditionsInfo&) override {}
    void AddNode(TQR4ExprNode*) override {}
    // Only the pointer is kept. GetResult reads whatever the buffer holds at that moment, so a
    // buffer has to be assigned before the first evaluation.
    void AssignCursorBuffer(const uint8_t* Buffer) override { FBuffer = Buffer; }
    bool GetResult() override {
        // Counted before the NULL test, so an evaluation that fails on NULL is included.
        ++Evaluations;
        int32_t n = 0;
        if (!GetRecordBufferFieldData(2, FFields, &n, FBuffer)) return false;  // NULL fails
        return n < FBound;
    }
    bool IsEmpty() override { return false; }
    bool IsIncompatible() override { return false; }
    void PrepareForeignKeyCheck(TQR4Cursor*, TQR4Cursor*, TQR4ConstraintDefForeignKey*, TQR4IndexDef*) override {}
    void PrepareForeignKeyActionFilter(TQR4Cursor*, TQR4Cursor*, TQR4ConstraintDefForeignKeyAction*,
                                       TQR4IndexDef*) override {}
    int Evaluations = 0;

private:
    const TQR4FieldDefs& FFields;
    int32_t FBound;
    const uint8_t* FBuffer = nullptr;
};

TEST_F(TableFixture, AcceptanceRunsTheFiltersThenTheRecordFilterWithTheHandlesBufferKept) {
    Create();
    auto cursor = Open();
    auto handle = Open();
    TDataSetLinkDouble link;
    link.HandleCursor = handle.get();
    cursor->Dataset = &link;
    uint8_t* handleBuffer = handle->FCurrentRecordBuffer;
    // The cursor takes ownership on the next line. The raw pointer stays usable for reading the
    // counter until the reset at the end of the test.
    auto* filter = new BoundExpression(*cursor->FieldDefs(), 50);
    cursor->FFilterExpression.reset(filter);
    int filterCalls = 0;
    cursor->FilterRecord = [&](const uint8_t*, TQR4DataSetLink* Link) {
        ++filterCalls;
        EXPECT_EQ(Link, &link);
        handle->FCurrentRecordBuffer = nullptr;  // the handler moves its cursor's buffer
        return true;
    };
    // 60 is not below 50, so the expression refuses the record and the record filter must not be
    // called at all.
    cursor->SetInt("N", 60);
    EXPECT_FALSE(Table->IsRecordAccepted(cursor.get()));
    EXPECT_EQ(filterCalls, 0);
    cursor->SetInt("N", 10);
    EXPECT_TRUE(Table->IsRecordAccepted(cursor.get()));
    // The expression ran for both values, the record filter only for the 10 that passed it.
    EXPECT_EQ(filter->Evaluations, 2);
    EXPECT_EQ(filterCalls, 1);
    // The handler set this pointer to null, so IsRecordAccepted must have saved it before the call
    // and put it back afterwards.
    EXPECT_EQ(handle->FCurrentRecordBuffer, handleBuffer);
    // The handler refers to local variables that are destroyed before the cursor, so it is removed
    // while they still exist.
    cursor->FilterRecord = nullptr;
    // The expression refers to the cursor's field definitions and goes before they do.
    cursor->FFilterExpression.reset();
}

TEST_F(TableFixture, ActivatingABitmapGivesTheCursorItsBufferAndPositionBack) {
    Create();
    auto cursor = Open();
    Fill(*cursor, 3);
    // The cursor has no dataset, which is what makes the filter raise on its first use.
    Restrict(*cursor, [](int32_t) { return true; });
    uint8_t* buffer = cursor->FCurrentRecordBuffer;
    cursor->CurrentRecordID = {2, 0};
    cursor->FirstPosition = false;
    // The search that fills the bitmap raises: a record filter without a dataset.
    EXPECT_EQ(ErrorOf([&] { Table->GetRecordBuffer(cursor.get(), grmNext); }), Error(11635, "Nil pointer occured"));
    // To fill its bitmap the cursor is moved through the table. The raise happens in the middle of
    // that, so buffer, position and flag have to be put back on the error path too.
    EXPECT_EQ(cursor->FCurrentRecordBuffer, buffer);
    EXPECT_EQ(cursor->CurrentRecordID, (TQR4RecordID{2, 0}));
    EXPECT_FALSE(cursor->FirstPosition);
    // A half-filled list must not stay active, or later reads would take it for the complete set
    // of visible records.
    EXPECT_FALSE(cursor->Bitmap->Active());
    cursor->FilterRecord = nullptr;
}

}  // namespace
}  // namespace qr4::core_test
