/*
 * Checks how a table reads, changes and deletes records through a cursor, and how it keeps BLOB
 * values in record buffers. The fixture creates the table, opens one cursor and stores records
 * whose values are easy to predict. From there the tests take three routes: over the plain table,
 * over an index, and over a bitmap that lists the visible records of a filtered cursor. Results
 * are read from the cursor's current buffer, from the record store behind the table, or from the
 * calls the index store has counted. The BLOB tests build on the same fixture and also compare the
 * memory in use before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDLocalBLOBStream.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDVariant.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestCursor.h"
#include "tests/qrd/core/base/TestIndex.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TManagedTableData;
using core_test::TRecord;
using core_test::TTableDefs;
using core_test::TTestCursor;

// Table T: ID, N (integers) and B (BLOB); index IX on N.
class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Session.SetSessionID(1);
        TTableDefs defs;
        defs.Field(u"ID", aftInteger);
        defs.Field(u"N", aftInteger);
        defs.Field(u"B", aftBlob);
        defs.Index(u"IX", {u"N"});
        Table.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        // The cursor is opened only after Create, when the fields that shape its record buffers
        // are known.
        Cursor.Open();
    }

    // Records ID = i, N = 10 i for i = 1 .. Count; the cursor stands before the first.
    void Fill(int Count) {
        // Steps of 10 leave room for tests to place a key between two records, such as 25 between
        // 20 and 30.
        for (int i = 1; i <= Count; ++i) Add(i, 10 * i);
        Cursor.InternalFirst();
    }
    // In a table filled from the start, the PageNo of a record's id equals its ID value, and the
    // tests rely on this when they compare page numbers. B is left unset.
    void Add(int Id, int N) {
        TRecord record(Table.Fields());
        record.SetInt(0, Id);
        record.SetInt(1, N);
        Table.Store(Cursor, record.Bytes());
    }
    int32_t IndexID() { return Table.IndexManager()->IndexDefs()->Items(0)->ObjectID(); }
    // Reads the cursor's buffer and not the table, so the record has to be loaded first. Setting a
    // record number alone is not enough.
    int64_t CurrentN() { return TRecord::IntAt(Table.Fields(), Cursor.Current(), 1); }

    // An active bitmap holding the given record ids, in that order.
    TQRDRecordBitmap* Restrict(const std::vector<int32_t>& Ids, bool Indexed = false) {
        auto bitmap = std::make_unique<TQRDRecordBitmap>(&Table);
        bitmap->SetIndexed(Indexed);
        // The cursor takes over the bitmap at the end, so the plain pointer is fetched before the
        // move. It is good only as long as the cursor keeps this bitmap.
        TQRDRecordBitmap* result = bitmap.get();
        bitmap->SetActive(true);
        for (size_t i = 0; i < Ids.size(); ++i) {
            // The first id has no predecessor in the list and is inserted with other flags than
            // the rest, which follow one another in the order of Ids.
            TQRDRecordID id{Ids[i], 0};
            if (i == 0)
                bitmap->InsertVisibleRecord(id, id, true, false);
            else
                bitmap->InsertVisibleRecord(id, id, false, true);
        }
        Cursor.SetRecordBitmap(std::move(bitmap));
        return result;
    }
    std::vector<int32_t> Visible(TQRDRecordBitmap* Bitmap) {
        std::vector<int32_t> ids;
        // Record numbers start at 1, so the loop includes the count itself.
        for (int64_t n = 1; n <= Bitmap->GetRecordCount(); ++n) ids.push_back(Bitmap->GetRecordIDByRecNo(n).PageNo);
        return ids;
    }

    core_test::TDatabaseDataDouble Data;
    TManagedTableData Table{&Data, u"T"};
    core_test::TTestIndexStore Indexes;
    core_test::TSessionDouble Session;
    // Declared last because it points to Table and Session, and so destroyed before either of
    // them.
    TTestCursor Cursor{&Table, &Session};
};

TEST_F(RecordsTest, AnEmptyTableAnswersEOFAndLeavesTheCursor) {
    // These are marker values: had the read on the empty table touched the position or the flag,
    // the checks below would see it.
    Cursor.CurrentRecordID = {7, 7};
    Cursor.FirstPosition = true;
    EXPECT_EQ(Table.GetRecordBuffer(&Cursor, grmNext), grrEOF);
    EXPECT_EQ(Cursor.CurrentRecordID, (TQRDRecordID{7, 7}));
    EXPECT_TRUE(Cursor.FirstPosition);
    Table.SetRecNo(&Cursor, 3);
    EXPECT_EQ(Cursor.CurrentRecordID, (TQRDRecordID{7, 7})) << "SetRecNo on an empty table does nothing";
    EXPECT_EQ(Table.GetRecNo(&Cursor), -1);
    // Without records nothing can be a duplicate, so the answer is false, and the index is not
    // even opened to find that out.
    EXPECT_FALSE(Table.IsUniqueConstraintFailed(1, IndexID(), Cursor.Current(), Cursor.Current(), true, {}));
    EXPECT_EQ(Table.IndexManager()->FindOpenIndex(IndexID()), nullptr) << "an empty table asks no index";
}

TEST_F(RecordsTest, RecordNumbers) {
    Fill(5);
    EXPECT_EQ(Table.GetRecNo(&Cursor), -1) << "before the first record";
    std::vector<int64_t> seen;
    while (Table.GetRecordBuffer(&Cursor, grmNext) == grrOK) seen.push_back(CurrentN());
    EXPECT_EQ(seen, (std::vector<int64_t>{10, 20, 30, 40, 50}));
    // A number beyond the end is limited to the last record, here 5.
    Table.SetRecNo(&Cursor, 100);
    EXPECT_EQ(Cursor.CurrentRecordID.PageNo, 5);
    Table.SetRecNo(&Cursor, 3);
    EXPECT_EQ(Table.GetRecNo(&Cursor), 3);
    EXPECT_EQ(Table.GetRecordCount(&Cursor, false), 5);

    // From here on record numbers follow the index. N grows with ID, so number 2 is the same
    // record in either order, and the one before it has N = 10.
    Cursor.SetIndexID(IndexID());
    Table.SetRecNo(&Cursor, 2);
    EXPECT_EQ(Cursor.CurrentRecordID.PageNo, 2);
    EXPECT_EQ(Table.GetRecNo(&Cursor), 2);
    EXPECT_EQ(Table.GetRecordBuffer(&Cursor, grmPrior), grrOK);
    EXPECT_EQ(CurrentN(), 10);
}

TEST_F(RecordsTest, ErrorsWhileReading) {
    Fill(5);
    ASSERT_EQ(Table.GetRecordBuffer(&Cursor, grmNext), grrOK);
    // The record vanishes from the store while the cursor still holds its id. Reading it again is
    // an error, which callers must tell apart from the end of the table.
    Table.Records().Records().erase(Cursor.CurrentRecordID.PageNo);  // another session's delete
    EXPECT_EQ(Table.GetRecordBuffer(&Cursor, grmCurrent), grrError);
    EXPECT_FALSE(Table.IsRecordExists(&Cursor));

    TQRDNavigationInfo info;
    EXPECT_EQ(ErrorOf([&] { Table.ReadRecord(1, info); }), Error(10016, "Nil pointer occured"));
    Table.DropRecordManager();
    // The same empty info gave 10016 a moment ago. With the record manager gone the code is 10015,
    // so the manager is checked before the info.
    EXPECT_EQ(ErrorOf([&] { Table.ReadRecord(1, info); }), Error(10015, "Nil pointer occured"));
    EXPECT_EQ(Table.GetRecordBuffer(&Cursor, grmCurrent), grrEOF) << "no records without a record manager";
}

TEST_F(RecordsTest, UpdatingEveryVisibleRecord) {
    Fill(5);
    TQRDWideStringList names;
    names.Add(u"N");
    names.Add(u"ID");
    TQRDVariant a(bftSignedInt32), b(bftSignedInt32), c(bftSignedInt32);
    a.SetAsInteger(7);
    b.SetAsInteger(8);
    c.SetAsInteger(9);
    // Three values meet two names, so the third has no field to go to and the call is refused.
    EXPECT_EQ(ErrorOf([&] { Table.UpdateVisibleRecords(&Cursor, &names, {&a, &b, &c}, false); }),
              Error(11448, "Invalid item number - ItemNo = 3, ItemCount = 2"));
    TQRDWideStringList unknown;
    unknown.Add(u"Z");
    EXPECT_EQ(ErrorOf([&] { Table.UpdateVisibleRecords(&Cursor, &unknown, {&a}, false); }),
              Error(11447, "Cannot find field Z in table T"));

    TQRDWideStringList n;
    n.Add(u"N");
    // The address is kept to show that the update leaves the cursor with the very buffer it had
    // before, and not with one used during the walk.
    uint8_t* edit = Cursor.EditRecordBuffer();
    Table.UpdateVisibleRecords(&Cursor, &n, {&a}, false);
    EXPECT_EQ(Cursor.EditRecordBuffer(), edit) << "the cursor's own edit buffer is back";
    // The check goes to the store directly, so it does not depend on what the cursor considers
    // visible.
    for (auto& [id, bytes] : Table.Records().Records())
        EXPECT_EQ(TRecord::IntAt(Table.Fields(), bytes.data(), 1), 7) << "record " << id;
    // The counter covers the whole test. Exactly 5 means one index update per record and none from
    // the two refused calls.
    EXPECT_EQ(Indexes.Data(IndexID()).Calls.Update, 5);
}

// Records disappear while the table walks over them. Five index deletes for five records show that
// none is skipped or handled twice.
TEST_F(RecordsTest, DeletingEveryVisibleRecord) {
    Fill(5);
    Table.DeleteVisibleRecords(&Cursor);
    EXPECT_TRUE(Table.Records().Records().empty());
    EXPECT_TRUE(Indexes.Data(IndexID()).Entries.empty());
    EXPECT_EQ(Indexes.Data(IndexID()).Calls.Delete, 5);
}

// A filtered cursor that has read nothing yet has no visible-record list: the
// statement-wide actions must still reach only the records the filter lets through.
TEST_F(RecordsTest, ActionsOnVisibleRecordsOfAFilterNotReadYetSkipHiddenRecords) {
    const auto keepFrom = [this](int64_t Least) {
        // A new bitmap each time, so that no list made for the previous filter can be used for the
        // next one. It is not activated, unlike the one in Restrict.
        Cursor.SetRecordBitmap(std::make_unique<TQRDRecordBitmap>(&Table));
        // Least is captured by value because the expression lives on in the cursor after keepFrom
        // has returned.
        Cursor.SetFilterExpression(std::make_unique<core_test::TFakeExpression>(
            [this, Least](const uint8_t* Buffer) { return TRecord::IntAt(Table.Fields(), Buffer, 1) >= Least; }));
    };
    const auto stored = [this] {
        std::vector<int64_t> values;
        for (auto& [id, bytes] : Table.Records().Records()) values.push_back(TRecord::IntAt(Table.Fields(), bytes.data(), 1));
        // Sorted, so that the comparison does not depend on the order in which the store hands out
        // its records.
        std::sort(values.begin(), values.end());
        return values;
    };
    Fill(5);
    keepFrom(40);
    TQRDWideStringList n;
    n.Add(u"N");
    TQRDVariant value;
    value.SetAsInteger(45);
    // Only 40 and 50 pass the filter and become 45. The new value passes too, so the change does
    // not hide a record halfway through.
    Table.UpdateVisibleRecords(&Cursor, &n, {&value}, false);
    EXPECT_EQ(stored(), (std::vector<int64_t>{10, 20, 30, 45, 45}));
    // Now 30, 45 and 45 pass and are deleted, which leaves 10 and 20.
    keepFrom(30);
    Table.DeleteVisibleRecords(&Cursor);
    EXPECT_EQ(stored(), (std::vector<int64_t>{10, 20}));
}

TEST_F(RecordsTest, ARestrictedCursorMovesThroughItsBitmap) {
    Fill(5);
    // This filter lets every record through, so the bitmap alone decides what the cursor sees.
    Cursor.FilterRecord = [](uint8_t*, TQRDCursorDataSetLink*) { return true; };
    Restrict({2, 4});
    std::vector<TQRDGetRecordResult> results;
    std::vector<int32_t> ids;
    // Three reads for two ids: the third has to report the end and not run on into records outside
    // the bitmap.
    for (int i = 0; i < 3; ++i) {
        results.push_back(Table.GetRecordBuffer(&Cursor, grmNext));
        if (results.back() == grrOK) ids.push_back(Cursor.CurrentRecordID.PageNo);
    }
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 4}));
    EXPECT_EQ(results.back(), grrEOF);
    EXPECT_EQ(Table.GetRecordCount(&Cursor, false), 2);
    // Numbers count within the bitmap, so the second record is the one with id 4.
    Table.SetRecNo(&Cursor, 2);
    EXPECT_EQ(Cursor.CurrentRecordID.PageNo, 4);
    EXPECT_EQ(Table.GetRecNo(&Cursor), 2);
    // The buffer is loaded from the new position here; CurrentN would otherwise not show the
    // record the cursor stands on.
    EXPECT_EQ(Table.GetRecordBuffer(&Cursor, grmCurrent), grrOK);
    EXPECT_EQ(CurrentN(), 40);
}

TEST_F(RecordsTest, RangesAndFiltersDecideVisibility) {
    Fill(5);
    Cursor.SetIndexID(IndexID());
    TRecord start(Table.Fields()), end(Table.Fields());
    // The range runs over N, the key of IX, from 20 to 40. Both ends belong to it, and the filter
    // takes out 30, so 20 and 40 remain.
    start.SetInt(1, 20);
    end.SetInt(1, 40);
    Cursor.SetRangeStartBuffer(start.Data());
    Cursor.SetRangeEndBuffer(end.Data());
    Cursor.SetRangeStartKeyFieldCount(1);
    Cursor.SetRangeEndKeyFieldCount(1);
    Cursor.SetFilterExpression(std::make_unique<core_test::TFakeExpression>(
        [this](const uint8_t* Buffer) { return TRecord::IntAt(Table.Fields(), Buffer, 1) != 30; }));
    std::vector<int64_t> visible;
    for (auto& [id, bytes] : Table.Records().Records()) {
        // Visibility is judged by the contents of the current buffer, so each stored record is
        // copied there first.
        std::memcpy(Cursor.Current(), bytes.data(), bytes.size());
        if (Table.IsCursorRecordVisible(&Cursor)) visible.push_back(CurrentN());
    }
    EXPECT_EQ(visible, (std::vector<int64_t>{20, 40}));
    Cursor.SetIndexID(IndexID());
    Cursor.SetRangeStartExclusive(true);
    Cursor.SetRangeEndExclusive(true);
    // Record 2 has N = 20, exactly the start of the range. It was visible above and falls out only
    // because the start is now exclusive.
    std::memcpy(Cursor.Current(), Table.Records().Records()[2].data(), Table.Records().Records()[2].size());
    EXPECT_FALSE(Table.IsRecordInRange(&Cursor)) << "20 is outside an exclusive start at 20";
    // The cursor lets go of the range buffers before start and end, which are locals of this test,
    // are destroyed.
    Cursor.SetRangeStartBuffer(nullptr);
    Cursor.SetRangeEndBuffer(nullptr);
}

TEST_F(RecordsTest, AnInsertIntoAFilteredCursorInPhysicalOrder) {
    Fill(3);
    Cursor.FilterRecord = [this](uint8_t* Buffer, TQRDCursorDataSetLink*) {
        return TRecord::IntAt(Table.Fields(), Buffer, 1) != 999;
    };
    TQRDRecordBitmap* bitmap = Restrict({1, 2, 3});
    Table.SetRecNo(&Cursor, 2);
    Table.GetRecordBuffer(&Cursor, grmCurrent);
    // Saved while the cursor stands on record 2. Both inserts below use this position, so it is
    // freed only at the end.
    void* pos = Cursor.SavePosition();
    Add(4, 40);
    // 40 passes the filter. In physical order the new record goes to the end of the list, and the
    // cursor stays on it.
    Table.UpdateCursorAfterInsert(&Cursor, pos);
    EXPECT_EQ(Visible(bitmap), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Cursor.CurrentRecordID.PageNo, 4);

    // 999 is the value the filter rejects: the record is stored, but the list does not grow and
    // the cursor returns to the saved position.
    Add(5, 999);
    Table.UpdateCursorAfterInsert(&Cursor, pos);
    EXPECT_EQ(Visible(bitmap), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Cursor.CurrentRecordID.PageNo, 2) << "back where it was";
    EXPECT_EQ(CurrentN(), 20) << "with its record reloaded";
    Cursor.FreePosition(pos);
}

TEST_F(RecordsTest, TheVisibleListInIndexOrder) {
    Fill(5);
    Cursor.SetIndexID(IndexID());
    Cursor.FilterRecord = [this](uint8_t* Buffer, TQRDCursorDataSetLink*) {
        return TRecord::IntAt(Table.Fields(), Buffer, 1) != 999;
    };
    TQRDRecordBitmap* bitmap = Restrict({1, 2, 3, 4, 5}, true);

    void* pos = Cursor.SavePosition();
    // Key 25 lies between record 2 (20) and record 3 (30), so the new record 6 belongs between
    // them and not at the end.
    Add(6, 25);
    Table.UpdateCursorAfterInsert(&Cursor, pos);
    Cursor.FreePosition(pos);
    EXPECT_EQ(Visible(bitmap), (std::vector<int32_t>{1, 2, 6, 3, 4, 5})) << "after the prior visible record";
    EXPECT_EQ(CurrentN(), 25) << "the current buffer is restored";

    // Record 1 gets key 35: it moves after record 3 (key 30).
    Table.SetRecNo(&Cursor, 1);
    Table.GetRecordBuffer(&Cursor, grmCurrent);
    // The edit buffer keeps the record with its old key 10 while the current buffer gets 35, so
    // both versions are at hand when the index entry is moved.
    std::memcpy(Cursor.Edit(), Cursor.Current(), static_cast<size_t>(Cursor.RecordBufferSize()));
    TRecord::SetIntAt(Table.Fields(), Cursor.Current(), 1, 35);
    Table.IndexManager()->UpdateRecord(&Cursor);
    // Index and store both hold the new key before the list is adjusted, since the new place in
    // the list follows from the index order.
    Table.Records().UpdateRecord(Cursor.Current(), Cursor.CurrentRecordID, 1);
    Table.UpdateCursorAfterUpdate(&Cursor);
    EXPECT_EQ(Visible(bitmap), (std::vector<int32_t>{2, 6, 3, 1, 4, 5}));

    // Record 4 no longer passes: the cursor moves to the next one, 4 is hidden.
    Table.SetRecNo(&Cursor, 5);
    // The list is now 2, 6, 3, 1, 4, 5, so record number 5 is record 4.
    ASSERT_EQ(Cursor.CurrentRecordID.PageNo, 4);
    Table.GetRecordBuffer(&Cursor, grmCurrent);
    std::memcpy(Cursor.Edit(), Cursor.Current(), static_cast<size_t>(Cursor.RecordBufferSize()));
    // Only the buffer gets the rejected value; the store keeps the old one. The decision to hide
    // the record is therefore made from the current buffer.
    TRecord::SetIntAt(Table.Fields(), Cursor.Current(), 1, 999);
    Table.UpdateCursorAfterUpdate(&Cursor);
    EXPECT_EQ(Cursor.CurrentRecordID.PageNo, 5);
    EXPECT_EQ(Visible(bitmap), (std::vector<int32_t>{2, 6, 3, 1, 5}));

    // The last one no longer passes: the cursor moves to the prior one.
    TRecord::SetIntAt(Table.Fields(), Cursor.Current(), 1, 999);
    Table.UpdateCursorAfterUpdate(&Cursor);
    EXPECT_EQ(Cursor.CurrentRecordID.PageNo, 1);
    EXPECT_EQ(Visible(bitmap), (std::vector<int32_t>{2, 6, 3, 1}));
}

// ---- BLOB value blocks ----

class BLOBValuesTest : public RecordsTest {
protected:
    // Returns the table's own definition and not a copy, so tests can change block size or
    // compression directly.
    TQRDFieldDef& BField() { return *Table.Fields().FieldDef(2); }
    // The first byte of a record holds null flags, one bit per field. B is field 2, so its bit is
    // 1 << 2 = 4.
    bool BIsNull() { return (Cursor.Current()[0] & 4u) != 0; }
    // The record holds only a handle and a marker for B. The content sits in a block that the
    // handle finds in TQRDBLOBValueTable.
    uint32_t Handle() { return ReadBLOBSlotHandle(Cursor.Current(), BField()); }
    uint16_t Marker() { return ReadBLOBSlotMarker(Cursor.Current(), BField()); }

    // Writes Content into B through a write stream.
    void Write(const std::vector<uint8_t>& Content) {
        std::unique_ptr<TQRDStream> stream = Table.InternalCreateBlobStream(&Cursor, true, 2, bomWrite);
        // Skipped for empty content, where data() may be a null pointer.
        if (!Content.empty()) stream->WriteBuffer(Content.data(), static_cast<int64_t>(Content.size()));
        // Set by hand so that an empty stream, into which nothing was written, also counts as a
        // change.
        stream->SetModified(true);
        Table.WriteBLOBFieldToRecordBuffer(&Cursor, 2, stream.get());
    }
    std::vector<uint8_t> Read() {
        std::unique_ptr<TQRDStream> stream = Table.InternalCreateBlobStream(&Cursor, false, 2, bomRead);
        std::vector<uint8_t> bytes(static_cast<size_t>(stream->GetSize()));
        // The position is set to the start explicitly, so the read covers the whole content
        // wherever the stream stood.
        stream->SetPosition(0);
        if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        return bytes;
    }

    core_test::EngineMemory Memory;
};

TEST_F(BLOBValuesTest, WritingReadingAndCancelling) {
    TRecord::SetNullAt(Cursor.Current(), 2, true);
    // Empty content is stored as null: no block is made and the handle is 0.
    Write({});
    EXPECT_TRUE(BIsNull());
    EXPECT_EQ(Handle(), 0u);

    BField().BLOBCompressionAlgorithm = qcaZLIB;
    BField().BLOBCompressionMode = 6;
    std::vector<uint8_t> content(100000);
    // The pattern repeats only every 251 bytes, so a piece of the content that is lost or moved
    // would very likely show in the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>((i * 7) % 251);
    // Taken after the settings and the test content are in place, so a difference can come only
    // from the BLOB handling below.
    const int64_t before = Memory.Total();
    Write(content);
    EXPECT_FALSE(BIsNull());
    EXPECT_NE(TQRDBLOBValueTable::Find(Handle()), nullptr);
    EXPECT_EQ(Marker(), QRDBLOBMarkerModified);
    EXPECT_EQ(Read(), content);
    std::unique_ptr<TQRDStream> fresh = Table.InternalCreateBlobStream(&Cursor, false, 2, bomWrite);
    EXPECT_EQ(fresh->GetSize(), 0) << "a write stream starts empty";
    // Released at this point so that nothing the stream holds counts in the memory comparison that
    // follows.
    fresh.reset();

    Table.CancelRecord(&Cursor, false);
    EXPECT_TRUE(BIsNull());
    EXPECT_EQ(Memory.Total(), before) << "the edit's block is freed";

    Write(content);
    // Changes the marker to not modified, as for a record that has been posted. CancelRecord frees
    // only blocks still marked as modified, which is why this one outlives the next call.
    Table.SetBLOBValuesModified(false, &Cursor);
    EXPECT_EQ(Marker(), QRDBLOBMarkerNotModified);
    // Kept in a variable because the slot in the record no longer tells the handle once the field
    // has been cleared.
    const uint32_t posted = Handle();
    Table.CancelRecord(&Cursor, false);
    EXPECT_NE(TQRDBLOBValueTable::Find(posted), nullptr) << "a posted block stays";
    // Clearing the buffer frees the block whatever its marker says, unlike cancelling.
    Table.ClearBLOBFieldsInRecordBuffer(Cursor.Current());
    EXPECT_EQ(TQRDBLOBValueTable::Find(posted), nullptr);
    EXPECT_EQ(Memory.Total(), before);
}

TEST_F(BLOBValuesTest, RefusedBlocksAndHandles) {
    BField().BLOBBlockSize = 0;
    EXPECT_EQ(ErrorOf([&] { Table.InternalCreateBlobStream(&Cursor, false, 2, bomRead); }),
              Error(10420, "Stream block size = 0 is not allowed"));
    // A usable block size again, so that the next call gets past the size check and reaches the
    // handle.
    BField().BLOBBlockSize = 102400;
    // B must not be null here, so that the handle in its slot counts. No block exists for that
    // handle, and both reading and clearing raise.
    TRecord::SetNullAt(Cursor.Current(), 2, false);
    WriteBLOBSlotHandle(Cursor.Current(), BField(), 0xFFFFFFF0u);
    EXPECT_EQ(ErrorOf([&] { Table.InternalCreateBlobStream(&Cursor, false, 2, bomRead); }),
              Error(10112, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { Table.ClearBLOBFieldInRecordBuffer(Cursor.Current(), 2); }),
              Error(10118, "Nil pointer occured"));
}

TEST_F(BLOBValuesTest, ABLOBDefaultBecomesAValueBlockOfTheEdit) {
    TQRDFieldDef& field = BField();
    char hello[] = "hello";
    // The length is 5, so the terminating zero of the array is not part of the default.
    field.DefaultValue().SetData(hello, 5, bftBlob, true);
    Table.Fields().RecalcFieldOffsets();
    // Taken after the default has been set, so the memory of the default itself is in both
    // readings.
    const int64_t before = Memory.Total();
    // All fields start as null, so that B can get its content only from the default.
    for (int32_t i = 0; i < 3; ++i) TRecord::SetNullAt(Cursor.Current(), i, true);
    Table.Fields().ApplyDefaultValuesToRecordBuffer(Cursor.Current());
    EXPECT_FALSE(BIsNull());
    // The block made from the default is marked as modified, just like one written by the user,
    // and for that reason CancelRecord frees it below.
    EXPECT_EQ(Marker(), QRDBLOBMarkerModified);
    const std::vector<uint8_t> read = Read();
    EXPECT_EQ(std::string(read.begin(), read.end()), "hello");
    Table.CancelRecord(&Cursor, true);
    EXPECT_TRUE(BIsNull());
    EXPECT_EQ(Memory.Total(), before);
}

}  // namespace
}  // namespace qrd
