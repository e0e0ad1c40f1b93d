// The local cursor's open and close: the record layout, the in-memory table made on
// open, a failed open, an attached cursor, and operations on a closed cursor.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4RecordBitmap.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::local_test {
namespace {

// Plain suite without members of its own: the tests create the sessions they need, in memory or on
// disk, as the storage matters to what they check.
class LocalCursorOpen : public LocalTest {};

// A record starts with flag bytes, one bit per field rounded up, followed by the field values and
// the bookmark. With ID, NAME and B the values start at 1; 4 bytes for ID lead to 5, 11 for a text
// of 10 to 16, and 8 for the BLOB to the bookmark at 24.
TEST_F(LocalCursorOpen, TheRecordLayoutFollowsTheLastField) {
    struct Case {
        const char* Name;
        Fields Specs;
        int32_t ValuesOffset;
        int32_t Bookmark;
        int32_t RecordSize;
        std::vector<int32_t> Offsets;
    };
    Fields nineNamed;
    // Nine is the smallest number of fields that needs a second flag byte. The values then start
    // at 2, and nine integers of 4 bytes put the bookmark at 2 + 36 = 38.
    for (int i = 0; i < 9; ++i) nineNamed.push_back({"F" + std::to_string(i), aftInteger});
    const std::vector<Case> cases = {
        {"ID, NAME, B", {{"ID", aftInteger}, {"NAME", aftString, 10}, {"B", aftBlob}}, 1, 24, 31, {1, 5, 16}},
        {"nine integers", nineNamed, 2, 38, 45, {2, 6, 10, 14, 18, 22, 26, 30, 34}},
    };
    auto memory = MemorySession();
    for (const Case& c : cases) {
        CreateTable(*memory, c.Name, c.Specs);
        Cursor cursor(*memory, c.Name);
        cursor.Open();
        EXPECT_EQ(cursor->FFieldValuesOffset, c.ValuesOffset) << c.Name;
        EXPECT_EQ(cursor->FBookmarkOffset, c.Bookmark) << c.Name;
        EXPECT_EQ(cursor->FKeyOffset, c.Bookmark) << c.Name;
        // The key part starts at the bookmark and takes 6 bytes, so a key buffer has 30 bytes in
        // the first case. The whole record is one byte longer, 31.
        EXPECT_EQ(cursor->FKeyBufferSize, c.Bookmark + 6) << c.Name;
        EXPECT_EQ(cursor->FRecordSize, c.RecordSize) << c.Name;
        EXPECT_EQ(cursor->FRecordBufferSize, c.RecordSize) << c.Name;
        // There are no calculated fields in these tables, so their offset is the end of the record
        // and the buffer needs no extra room.
        EXPECT_EQ(cursor->FCalculatedFieldsOffset, c.RecordSize) << c.Name;
        std::vector<int32_t> offsets;
        for (int32_t i = 0; i < cursor->FieldDefs()->Count(); ++i)
            offsets.push_back(cursor->FieldDefs()->GetItem(i)->MemoryOffset);
        EXPECT_EQ(offsets, c.Offsets) << c.Name;
        // Without a projection, visible field i simply stands for table field i.
        for (int32_t i = 0; i < cursor->VisibleFieldDefs()->Count(); ++i)
            EXPECT_EQ(cursor->VisibleFieldDefs()->GetItem(i)->FieldNoReference, i) << c.Name;
    }
    Cursor first(*memory, "ID, NAME, B");
    first.Open();
    // The record takes 17 bytes on disk against 31 in memory, so the two sizes must not be used
    // for each other.
    EXPECT_EQ(first->GetDiskRecordSize(), 17);
}

TEST_F(LocalCursorOpen, OpeningAnOpenCursorKeepsItsObjects) {
    auto memory = MemorySession();
    CreateTable(*memory, "T", {{"N", aftInteger}});
    Cursor c(*memory, "T");
    c.Open();
    TQR4FieldDefs* fields = c->FieldDefs();
    TQR4FieldDefs* visible = c->VisibleFieldDefs();
    TQR4IndexDefs* indexes = c->FIndexDefs.get();
    TQR4RecordBitmap* bitmap = c->FRecordBitmap;
    // A second open must do nothing. If it built new objects, the pointers that callers got from
    // the first open would dangle.
    c->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_EQ(c->FieldDefs(), fields);
    EXPECT_EQ(c->VisibleFieldDefs(), visible);
    EXPECT_EQ(c->FIndexDefs.get(), indexes);
    EXPECT_EQ(c->FRecordBitmap, bitmap);
}

TEST_F(LocalCursorOpen, AMissingInMemoryTableIsMadeOnlyFromDefinitions) {
    auto memory = MemorySession();
    Cursor c(*memory, "X");
    // Without field definitions the missing table is an error and is not created empty.
    EXPECT_EQ(ErrorOf([&] { c->OpenTableByFieldDefs(nullptr, nullptr, nullptr); }),
              (RaisedError{10028, WithCode("Table not found, table name = X", 10028)}));
    EXPECT_FALSE(c->FIsOpen);
    auto fields = core_test::MakeFieldDefs({{"N", aftInteger}});
    // The same cursor succeeds once it has definitions, so the failed attempt left nothing behind
    // that stands in the way.
    c.Open(fields.get());
    EXPECT_TRUE(c->FIsOpen);
    EXPECT_EQ(c.InsertInt(5), 0);
    EXPECT_EQ(c.Count(), 1);
}

TEST_F(LocalCursorOpen, ACursorWithoutADatabaseObjectIsRefusedBeforeAnythingChanges) {
    // This cursor has a table name but no session, the first of two ways to lack a database. It is
    // reported as a nil pointer.
    TQR4LocalCursor orphan;
    orphan.SetTableName("T");
    EXPECT_EQ(ErrorOf([&] { orphan.OpenTableByFieldDefs(nullptr, nullptr, nullptr); }),
              (RaisedError{11762, WithCode("Nil pointer occured", 11762)}));
    // The session exists here but was never connected, so there is no database data behind it and
    // the message describes what was looked for.
    auto unconnected = NewSession("M", false, false, true);
    Cursor c(*unconnected, "T");
    // The total is taken before the failed open and compared afterwards, so memory allocated and
    // not given back would be noticed.
    const int64_t total = MemoryTotal();
    EXPECT_EQ(ErrorOf([&] { c->OpenTableByFieldDefs(nullptr, nullptr, nullptr); }),
              (RaisedError{11761, WithCode("DatabaseData not found. DatabaseName = M, DatabaseFileName = M, "
                                           "DatabaseFileNameUnicode = , InMemory = True, Temporary = False",
                                           11761)}));
    EXPECT_FALSE(c->FIsOpen);
    EXPECT_EQ(MemoryTotal(), total);
}

TEST_F(LocalCursorOpen, AFailedDiskOpenLeavesTheCursorClosed) {
    auto s = NewSession(Path("db.qr4"), true);
    CreateTable(*s, "T", {{"N", aftInteger}});
    Cursor c(*s, "MISSING");
    EXPECT_EQ(ErrorOf([&] { c->OpenTableByFieldDefs(nullptr, nullptr, nullptr); }).Code, 10797);
    EXPECT_FALSE(c->FIsOpen);
    // The open fails after it has begun, so whatever was set up by then has to be withdrawn: table
    // data, field definitions and bitmap.
    EXPECT_EQ(c->TableData(), nullptr);
    EXPECT_EQ(c->FieldDefs(), nullptr);
    EXPECT_EQ(c->FRecordBitmap, nullptr);
    // The failed cursor can be used again just by giving it another name.
    c->SetTableName("T");
    c.Open();
    EXPECT_TRUE(c->FIsOpen);
    EXPECT_EQ(c.Count(), 0);
}

TEST_F(LocalCursorOpen, AnAttachedCursorIsNeverListedAndLeavesTheTableOpen) {
    auto memory = MemorySession();
    CreateTable(*memory, "T", {{"N", aftInteger}});
    Cursor owner(*memory, "T");
    owner.Open();
    ASSERT_EQ(owner.InsertInt(3), 0);
    TQR4TableData* table = owner->TableData();
    // The attached cursor must change this number neither when it opens nor when it closes, since
    // the list belongs to the cursors that opened the table themselves.
    const size_t listed = table->CursorList().size();
    Cursor attached(*memory, "T");
    // This form joins a table that is already open instead of looking one up by name. The
    // wrapper's own Open is bypassed, so the buffers are given separately before records are read.
    attached->OpenTable(table);
    attached.GiveBuffers();
    EXPECT_TRUE(attached->DoNotCloseTableData());
    EXPECT_EQ(table->CursorList().size(), listed);
    EXPECT_EQ(attached.Ints(), std::vector<int32_t>{3});
    attached->CloseTable();
    EXPECT_EQ(table->CursorList().size(), listed);
    // The owner can still count its record, so closing the attached cursor did not close the table
    // under it.
    EXPECT_EQ(owner.Count(), 1);
}

TEST_F(LocalCursorOpen, ACloseWithoutSessionStillClosesThenRaises) {
    auto memory = MemorySession();
    CreateTable(*memory, "T", {{"N", aftInteger}});
    Cursor c(*memory, "T");
    c.Open();
    // Takes the session away while the table is open. CloseTable has to release everything first
    // and report the missing session last; raising early would leave the cursor open with its
    // objects.
    c->FSession = nullptr;
    EXPECT_EQ(ErrorOf([&] { c->CloseTable(); }), (RaisedError{11631, WithCode("Nil pointer occured", 11631)}));
    EXPECT_FALSE(c->FIsOpen);
    EXPECT_EQ(c->TableData(), nullptr);
    EXPECT_EQ(c->FieldDefs(), nullptr);
    EXPECT_EQ(c->FRecordBitmap, nullptr);
}

TEST_F(LocalCursorOpen, AClosedCursorRaisesTableNotFoundAndSetsNoErrorCode) {
    auto s = NewSession(Path("db.qr4"), true);
    CreateTable(*s, "T", {{"N", aftInteger}});
    Cursor c(*s, "T");
    // An arbitrary mark that no call should touch. If an operation set an error code besides
    // raising, 77 would be gone.
    c->FErrorCode = 77;
    uint8_t buffer[64] = {};
    TQR4IndexDef index;
    // The cursor has never been opened, so each call has to check for the table before it uses its
    // arguments or a buffer.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"GetRecordCount", [&] { c->GetRecordCount(); }},
        {"GetRecordBuffer", [&] { c->GetRecordBuffer(grmNext); }},
        {"AddIndex", [&] { c->AddIndex(&index); }},
        {"DeleteIndex", [&] { c->DeleteIndex("IX"); }},
        {"InternalEdit", [&] { c->InternalEdit(); }},
        {"InternalPost", [&] { c->InternalPost(true); }},
        {"InternalDelete", [&] { c->InternalDelete(); }},
        {"InternalInitRecord", [&] { c->InternalInitRecord(buffer, true); }},
        {"LastAutoincValue", [&] { c->LastAutoincValue(0); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(ErrorOf(call), (RaisedError{10028, WithCode("Table not found, table name = T", 10028)})) << name;
        EXPECT_EQ(c->FErrorCode, 77) << name;
    }
    // These two questions are answered with false on a closed cursor and do not raise, so they can
    // be asked at any time.
    EXPECT_FALSE(c->IsTemporaryTable());
    EXPECT_FALSE(c->IsMemoryTable());
}

TEST_F(LocalCursorOpen, ANewRecordTakesDefaultsAndTheNextSequenceValue) {
    auto s = NewSession(Path("db.qr4"), true);
    auto fields = core_test::MakeFieldDefs({{"ID", aftAutoInc}, {"N", aftInteger}, {"X", aftInteger}});
    // Of the three fields, ID takes its value from the sequence, N from this default and X has
    // neither.
    fields->GetItem(1)->DefaultValue().SetAsInteger(7);
    {
        // A bare cursor serves just to create the table from definitions that carry a default. The
        // block ends its life before the cursor under test opens the table.
        TQR4LocalCursor probe;
        probe.FSession = s.get();
        probe.SetTableName("T");
        TQR4IndexDefs noIndexes;
        TQR4ConstraintDefs noConstraints;
        s->DatabaseData()->FindOrCreateTableData(&probe)->CreateTable(&probe, fields.get(), &noIndexes,
                                                                      &noConstraints);
    }
    Cursor c(*s, "T");
    c.Open();
    c.NewRecord();
    // The values are there straight after NewRecord, before any post: the sequence starts with 1,
    // the default gives 7, and X stays null.
    EXPECT_EQ(c.Int(0), 1);
    EXPECT_EQ(c.Int(1), 7);
    EXPECT_TRUE(c.IsNull(2));
}

}  // namespace
}  // namespace qr4::local_test
