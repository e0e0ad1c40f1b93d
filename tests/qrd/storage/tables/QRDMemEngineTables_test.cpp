/*
 * Checks in-memory tables and their database from the outside: saving and loading table streams,
 * index and constraint changes, views, session locks and the release of memory. A fixture keeps
 * one database with a table and adds or removes records by the same steps in the same order, so
 * that record slots, BLOB blocks and index keys agree. The stream tests save that table and load
 * it, whole or damaged, into a second database. The later tests drive real inserts through open
 * cursors of connected sessions, where locks and transactions take part. Many tests provoke a
 * failure and then check that records, pages, BLOB blocks and locks are as they were before.
 */
#include "qrd/storage/tables/QRDMemEngineTables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Clock.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "qrd/storage/tables/QRDDiskDatabaseData.h"
#include "qrd/storage/tables/QRDMemEngineDatabase.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/LockableTableFixture.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestCursor.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using test_support::Raised;
using Bytes = std::vector<uint8_t>;

// Leaves the stream at its end, so a caller that goes on to load from it must move it back to the
// start first; Load does so.
Bytes Content(platform::TStream& Stream) {
    Bytes bytes(static_cast<size_t>(Stream.Size()));
    Stream.SetPosition(0);
    if (!bytes.empty()) Stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}
void Fill(platform::TStream& Stream, const Bytes& Data) {
    // Cutting the stream to nothing first matters when the new data is shorter than the old, whose
    // tail would otherwise still follow it.
    Stream.SetSize(0);
    Stream.SetPosition(0);
    if (!Data.empty()) Stream.Write(Data.data(), static_cast<int64_t>(Data.size()));
    Stream.SetPosition(0);
}

// One memory database with one session and a cursor double on table "T".
class TMemoryTableFixture {
public:
    // The B-tree support is started before the database exists, because tables made from it open
    // B-tree indexes. The session gets number 1, which the tests pass wherever a call on this
    // table asks for a session ID.
    TMemoryTableFixture() {
        StartUpBTree();
        Db = std::make_unique<TQRDMemoryDatabaseData>();
        Session.SetSessionID(1);
        Cursor.SetSession(&Session);
        Cursor.SetTableName(u"T");
    }
    ~TMemoryTableFixture() {
        Db.reset();
        ShutDownBTree();
    }

    // Fields I (integer), S (string 20), B (BLOB) and the index IX on I (and, when
    // asked, IS on S).
    TQRDMemoryTableData* CreateTable(bool WithIndex = true, bool WithSecondIndex = false) {
        core_test::TTableDefs defs;
        defs.Field(u"I", aftInteger);
        defs.Field(u"S", aftString, 20);
        defs.Field(u"B", aftBlob);
        if (WithIndex) defs.Index(u"IX", {u"I"});
        if (WithSecondIndex) defs.Index(u"IS", {u"S"});
        Table = static_cast<TQRDMemoryTableData*>(Db->CreateTableData(&Cursor));
        Table->CreateTable(&Cursor, defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        return Table;
    }
    // Adds a record with I = Value, S = "s<Value>" and, when Blob is given, a BLOB.
    TQRDRecordID Add(int32_t Value, const std::string& Blob = {}) {
        // Stores the record first and indexes it second, because the index entry needs the slot
        // number that AddRecord hands out. No BLOB is written for an empty string.
        const TQRDFieldDefs& fields = *Table->FieldManager()->FieldDefs();
        core_test::TRecord record(fields);
        record.SetInt(0, Value);
        record.SetText(1, "s" + std::to_string(Value));
        if (!Blob.empty()) WriteBLOBValue(record.Data(), *fields.FieldDef(2), 2, Blob.data(), static_cast<int64_t>(Blob.size()));
        TQRDRecordID id;
        EXPECT_TRUE(Table->RecordManager()->AddRecord(record.Data(), id, 1));
        // InsertRecord of the index manager gets nothing but the cursor, so record and ID must be
        // set on it beforehand. The buffer is the manager's own slot, and the cursor lets go of it
        // as soon as the key is in.
        Cursor.SetCurrentRecordBuffer(Table->MemoryRecords()->SlotBuffer(id.PageNo));
        Cursor.CurrentRecordID = id;
        Table->IndexManager()->InsertRecord(&Cursor);
        Cursor.SetCurrentRecordBuffer(nullptr);
        return id;
    }
    // The order matters: the index entries go while the slot still holds the key values, then the
    // BLOB blocks, whose handles are in the slot, and last the slot itself. Id is a copy, since
    // deleting the last record can move the ID that was passed in.
    void Delete(TQRDRecordID Id) {
        Cursor.SetCurrentRecordBuffer(Table->MemoryRecords()->SlotBuffer(Id.PageNo));
        Cursor.CurrentRecordID = Id;
        Table->IndexManager()->DeleteRecord(&Cursor);
        Cursor.SetCurrentRecordBuffer(nullptr);
        Table->ClearBLOBFieldsInRecordBuffer(Table->MemoryRecords()->SlotBuffer(Id.PageNo));
        Table->RecordManager()->DeleteRecord(Id, 1);
    }
    // A loaded copy of Stream in a second database.
    TQRDMemoryTableData* Load(platform::TStream& Stream) {
        // Replaces the database of an earlier call, so a table returned by that call is gone after
        // this. The table is created as "Loaded" to show that its final name comes from the
        // stream.
        Other = std::make_unique<TQRDMemoryDatabaseData>();
        OtherCursor.SetSession(&Session);
        OtherCursor.SetTableName(u"Loaded");
        auto* table = static_cast<TQRDMemoryTableData*>(Other->CreateTableData(&OtherCursor));
        Stream.SetPosition(0);
        table->LoadTableFromStream(&OtherCursor, Stream);
        return table;
    }

    // Members are destroyed in reverse order, so the session outlives the cursors and the cursors
    // outlive the databases that may still refer to them.
    core_test::TSessionDouble Session;
    core_test::TCursorDouble Cursor;
    core_test::TCursorDouble OtherCursor;
    std::unique_ptr<TQRDMemoryDatabaseData> Db;
    std::unique_ptr<TQRDMemoryDatabaseData> Other;
    // Belongs to Db and is gone once Db is reset.
    TQRDMemoryTableData* Table = nullptr;
};

std::string BlobOf(TQRDMemoryTableData& Table, int32_t Slot) {
    const uint8_t* record = Table.MemoryRecords()->SlotBuffer(Slot);
    const TQRDFieldDef& def = *Table.FieldManager()->FieldDefs()->FieldDef(2);
    if ((record[0] & 4) != 0) return {};
    const auto* block = static_cast<const uint8_t*>(TQRDBLOBValueTable::Find(ReadBLOBSlotHandle(record, def)));
    if (block == nullptr) return "<none>";
    TQRDMemoryManager& memory = *GetMemoryManager();
    // The block carries no length of its own here: its size is asked of the memory manager that
    // allocated it.
    return std::string(reinterpret_cast<const char*>(block), static_cast<size_t>(memory.GetMemoryBufferSize(block)));
}

TEST(MemoryTableStream, TheHeaderOfAnUncompressedTable) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    f.Add(1);
    f.Add(2);
    platform::TMemoryStream stream;
    f.Table->SaveTableToStream(stream, qcaNone, 0, 4096, true);
    const Bytes bytes = Content(stream);
    // The signature "QRS5", then the version as a little-endian double (6.0 ends in 0x18, 0x40),
    // then the record count 2 in eight bytes.
    Bytes expected = {0x51, 0x52, 0x53, 0x35, 0, 0, 0, 0, 0, 0, 0x18, 0x40, 2, 0, 0, 0, 0, 0, 0, 0};
    expected.resize(expected.size() + 16, 0);                       // UncompressedSize, Reserved
    for (uint8_t b : {0x00, 0x10, 0x00, 0x00}) expected.push_back(b);  // BlockSize 4096
    // Algorithm 0 and mode 1, although mode 0 was asked for; then the name's length in bytes, 2
    // for one UTF-16 character, and the "T" itself. The name starts its length at offset 42, which
    // other tests rely on.
    for (uint8_t b : {0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x54, 0x00}) expected.push_back(b);
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    std::u16string name;
    stream.SetPosition(0);
    ReadTableNameFromStream(stream, name);
    EXPECT_EQ(name, u"T");
    EXPECT_EQ(stream.Position(), 0);
    platform::TMemoryStream shortStream;
    // Thirty bytes end inside the 42-byte header. Reading the name from that gives an empty name,
    // not an error.
    Fill(shortStream, Bytes(bytes.begin(), bytes.begin() + 30));
    ReadTableNameFromStream(shortStream, name);
    EXPECT_EQ(name, u"");
}

TEST(MemoryTableStream, RoundTripsKeepSlotsBlobsStateAndIndexPages) {
    struct Case {
        TQRDCompressionAlgorithm Algorithm;
        uint8_t Mode;
    };
    // One uncompressed case and three compression algorithms go through the same checks. Mode 0 is
    // there to show that it is stored as 1, while an explicit mode such as 3 is kept.
    for (const Case& c : {Case{qcaNone, 0}, Case{qcaZLIB, 0}, Case{qcaBZIP, 0}, Case{qcaPPM, 3}}) {
        TMemoryTableFixture f;
        f.CreateTable();
        std::vector<TQRDRecordID> ids;
        for (int32_t i = 0; i < 500; ++i) ids.push_back(f.Add(i * 7, i % 3 == 0 ? "blob " + std::to_string(i) : ""));
        // Record 1 has no BLOB and record 30 has one (30 % 3 is 0), so holes of both kinds are
        // saved.
        f.Delete(ids[1]);
        f.Delete(ids[30]);
        f.Table->SetComment(u"a comment");
        f.Table->ApplyChanges(0, dbstNone, 0);  // the index pages, as a committed insert leaves them
        platform::TMemoryStream stream;
        f.Table->SaveTableToStream(stream, c.Algorithm, c.Mode, 4096, true);
        const Bytes saved = Content(stream);
        EXPECT_EQ(saved[41], c.Mode == 0 ? 1 : c.Mode);
        TQRDMemoryTableData* loaded = f.Load(stream);
        EXPECT_EQ(loaded->TableName(), u"T");
        EXPECT_EQ(loaded->Comment(), u"a comment");
        EXPECT_EQ(f.OtherCursor.Comment(), u"a comment");
        EXPECT_EQ(loaded->CreationDate(), f.Table->CreationDate());
        EXPECT_EQ(loaded->TableState().TableState, f.Table->TableState().TableState);
        ASSERT_EQ(loaded->RecordManager()->GetRecordCount(), 498);
        // Slot numbers must survive the trip: both holes stay holes, and each other record is
        // compared with the one in the same slot of the source table, not merely the one in the
        // same order.
        const int32_t size = f.Table->GetRecordSize();
        for (const TQRDRecordID& id : ids) {
            const bool gone = id == ids[1] || id == ids[30];
            ASSERT_EQ(loaded->MemoryRecords()->IsSlotDeleted(id.PageNo), gone);
            if (gone) continue;
            // Every byte but the BLOB handle is the same; the BLOB bytes are the same.
            Bytes a(f.Table->MemoryRecords()->SlotBuffer(id.PageNo), f.Table->MemoryRecords()->SlotBuffer(id.PageNo) + size);
            Bytes b(loaded->MemoryRecords()->SlotBuffer(id.PageNo), loaded->MemoryRecords()->SlotBuffer(id.PageNo) + size);
            const int32_t blobAt = f.Table->FieldManager()->FieldDefs()->FieldDef(2)->MemoryOffset;
            // Handles are given out per block, so the loaded table has its own. The eight bytes
            // are blanked in both copies before the comparison, and the BLOB contents are compared
            // separately.
            std::memset(a.data() + blobAt, 0, 8);  // handle and marker
            std::memset(b.data() + blobAt, 0, 8);
            EXPECT_EQ(a, b);
            EXPECT_EQ(BlobOf(*loaded, id.PageNo), BlobOf(*f.Table, id.PageNo));
        }
        // The index came back page for page: a key search finds each record.
        const TQRDIndexDef* def = loaded->IndexManager()->IndexDefs()->GetIndexDef(0);
        EXPECT_EQ(def->RootPageNo, f.Table->IndexManager()->IndexDefs()->GetIndexDef(0)->RootPageNo);
        auto* index = static_cast<TQRDBTreeIndex*>(loaded->IndexManager()->OpenIndex(def->ObjectID()));
        index->CheckIntegrity(1);
        core_test::TRecord key(*loaded->FieldManager()->FieldDefs());
        TQRDScanSearchCondition equal;
        equal.Condition = scEqual;
        equal.KeyFieldCount = 1;
        equal.KeyRecordBuffer = key.Data();
        // Keys are slot number times 7, so 14 must be found in slot 2 and 3493 in slot 499. The
        // keys 7 and 210 are left out because their records were deleted.
        for (int32_t i : {0, 7 * 2, 7 * 499}) {
            key.SetInt(0, i);
            // Each search gets fresh search info, released at the end of its pass and so before
            // the index is closed below.
            std::unique_ptr<TQRDIndexSearchInfo> info(index->CreateSearchInfo());
            TQRDRecordID found;
            ASSERT_TRUE(index->FindRecord(1, true, true, &equal, nullptr, key.Data(), found, info.get()))
                << "key " << i << " algorithm " << int(c.Algorithm);
            EXPECT_EQ(found.PageNo, i / 7);
        }
        loaded->IndexManager()->CloseIndex(def->ObjectID());
    }
}

TEST(MemoryTableStream, RefusedSignatureAndVersion) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    f.Add(1);
    platform::TMemoryStream stream;
    f.Table->SaveTableToStream(stream, qcaNone, 0, 4096, true);
    const Bytes good = Content(stream);
    Bytes bad = good;
    // Changes the last signature character only; the rest of the stream stays valid, so the
    // refusal can come from nothing else.
    bad[3] = '4';
    Fill(stream, bad);
    auto signature = Raised([&] { f.Load(stream); });
    EXPECT_EQ(signature.code, 10161);
    EXPECT_EQ(signature.message, "Invalid signature = QRS4. Should be QRS5 - Native error: 10161");
    bad = good;
    // The version follows the four signature bytes. A version above the current 6.00 is refused,
    // whereas an older one, as in the next test, is accepted.
    WriteUInt64LE(bad.data() + 4, std::bit_cast<uint64_t>(6.5));
    Fill(stream, bad);
    auto version = Raised([&] { f.Load(stream); });
    EXPECT_EQ(version.code, 10162);
    EXPECT_EQ(version.message, "Invalid version number = 6.50. Should be 6.00 - Native error: 10162");
}

TEST(MemoryTableStream, AVersionFourStreamHasNoDateStateOrComment) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    f.Add(1);
    platform::TMemoryStream stream;
    f.Table->SaveTableToStream(stream, qcaNone, 0, 4096, true);
    Bytes bytes = Content(stream);
    WriteUInt64LE(bytes.data() + 4, std::bit_cast<uint64_t>(4.0));
    // The header has 42 bytes, the name's length 4 and "T" 2, so the name ends at offset 48. The 8
    // + 16 + 4 bytes cut out after it are the date, the state and the length of an empty comment,
    // which a version 4 stream does not have.
    const size_t afterName = 42 + 4 + 2;  // the name "T"
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(afterName),
                bytes.begin() + static_cast<std::ptrdiff_t>(afterName + 8 + 16 + 4));
    Fill(stream, bytes);
    // Positions of the body moved by 28 bytes, but there is no BLOB: the records load.
    TQRDMemoryTableData* loaded = f.Load(stream);
    EXPECT_EQ(loaded->RecordManager()->GetRecordCount(), 1);
    EXPECT_EQ(loaded->Comment(), u"");
    EXPECT_EQ(loaded->CreationDate(), 0);
}

TEST(MemoryTableStream, LoadingAdvancesTheObjectIdSequence) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    // The saved table is empty, so the loaded database can have got 5000 from the stream alone.
    // Without this step, new objects there could be given IDs that the loaded table already uses.
    f.Db->ObjectIdSequence()->LastValue = 5000;
    platform::TMemoryStream stream;
    f.Table->SaveTableToStream(stream, qcaNone, 0, 4096, true);
    f.Load(stream);
    EXPECT_EQ(f.Other->ObjectIdSequence()->LastValue, 5000);
}

TEST(MemoryTableStream, CorruptStreamsAreRefusedAndLeaveNoRecords) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    f.Add(1, "blob");
    platform::TMemoryStream stream;
    f.Table->SaveTableToStream(stream, qcaNone, 0, 4096, true);
    const Bytes plain = Content(stream);
    platform::TMemoryStream packedStream;
    f.Table->SaveTableToStream(packedStream, qcaZLIB, 6, 4096, true);
    const Bytes packed = Content(packedStream);
    struct Case {
        const char* Name;
        Bytes Stream;
        int32_t Expected;
    };
    // Each case damages one thing in a good stream, so the expected code belongs to that check.
    // The sizes and counts are overwritten in place, and the stream keeps its length.
    std::vector<Case> cases;
    {
        Bytes b = packed;
        WriteUInt32LE(b.data() + 36, 1000000);
        cases.push_back({"compressed size beyond the stream", b, 12627});
    }
    {
        Bytes b = packed;
        // Offset 20 is the uncompressed size. The limit on peak memory further down shows that
        // this number is refused before it is used for an allocation.
        WriteUInt64LE(b.data() + 20, 1ULL << 40);
        cases.push_back({"uncompressed size 2^40", b, 12629});
    }
    {
        Bytes b = packed;
        // Flipping bits in the last 20 bytes damages the packed body and leaves the header intact,
        // so the failure has to come from decompression.
        for (size_t i = b.size() - 20; i < b.size(); ++i) b[i] ^= 0x5A;
        cases.push_back({"a body that does not decompress", b, 12629});
    }
    {
        Bytes b = plain;
        WriteUInt64LE(b.data() + 12, 1000000000ULL);
        cases.push_back({"record count 10^9", b, 10201});
    }
    // The record image of the plain stream: its BLOB slot holds the position of the
    // value's header, which follows the image.
    const TQRDFieldDefs& fields = *f.Table->FieldManager()->FieldDefs();
    const int32_t size = f.Table->GetRecordSize();
    const int32_t blobAt = fields.FieldDef(2)->MemoryOffset;
    // Looks for the eight bytes that hold the position just after their own record. For a 60-byte
    // record at offset 300 the BLOB field would contain 360. An image offset of 0 means that no
    // such place was found, and the assertion after the loop stops the test before anything is
    // patched.
    size_t image = 0;
    for (size_t i = static_cast<size_t>(blobAt); i + 8 <= plain.size(); ++i)
        if (ReadUInt64LE(plain.data() + i) == i - static_cast<size_t>(blobAt) + static_cast<size_t>(size))
            image = i - static_cast<size_t>(blobAt);
    ASSERT_NE(image, 0u);
    {
        Bytes b = plain;
        // Points the BLOB back at the start of its own record, where no value header can be, since
        // values come after the image.
        WriteUInt64LE(b.data() + image + static_cast<size_t>(blobAt), image);
        cases.push_back({"a BLOB position before the record", b, 10202});
    }
    {
        Bytes b = plain;
        WriteUInt64LE(b.data() + image + static_cast<size_t>(blobAt), b.size() + 100);
        cases.push_back({"a BLOB position past the body", b, 10202});
    }
    {
        Bytes b = plain;
        const TQRDFieldDef& text = *fields.FieldDef(1);
        // Fills the whole text field, so that no zero byte is left to end the string within its
        // bounds.
        std::memset(b.data() + image + static_cast<size_t>(text.MemoryOffset), 'x',
                    static_cast<size_t>(text.MemoryDataSize));
        cases.push_back({"a text field without a terminator", b, 12630});
    }
    TQRDMemoryManagerHolder memory;
    for (const Case& c : cases) {
        platform::TMemoryStream s;
        Fill(s, c.Stream);
        TQRDMemoryDatabaseData other;
        core_test::TCursorDouble cursor;
        cursor.SetSession(&f.Session);
        cursor.SetTableName(u"Loaded");
        auto* table = static_cast<TQRDMemoryTableData*>(other.CreateTableData(&cursor));
        // The fixture's table keeps a BLOB of its own, so the count is compared with this starting
        // value and not with zero.
        const int32_t blobs = TQRDBLOBValueTable::Count();
        // The peak is reset for each case, so what an earlier case allocated cannot hide or cause
        // a failure in this one. The loading table exists already and is not part of the growth.
        memory.Manager().ResetPeak();
        const int64_t base = memory.Manager().TotalMemAllocated();
        const auto error = Raised([&] { table->LoadTableFromStream(&cursor, s); });
        EXPECT_EQ(error.code, c.Expected) << c.Name << ": " << error.message;
        EXPECT_LT(memory.Manager().MaxMemAllocated() - base, 1 << 20) << c.Name;
        // The refusal may come before the record manager is made or after it, so either no manager
        // or an empty one is accepted.
        EXPECT_TRUE(table->RecordManager() == nullptr || table->RecordManager()->GetRecordCount() == 0) << c.Name;
        EXPECT_EQ(TQRDBLOBValueTable::Count(), blobs) << c.Name;
    }
}

TEST(MemoryTables, KeysLongerThanAThirdOfAPageMakeNoTable) {
    TMemoryTableFixture f;
    core_test::TTableDefs defs;
    // A Char of 1354 gives a key of 1356 bytes, one more than the largest key allowed on a
    // 4096-byte page.
    defs.Field(u"C", aftChar, 1354);
    defs.Index(u"IX", {u"C"});
    auto* table = static_cast<TQRDMemoryTableData*>(f.Db->CreateTableData(&f.Cursor));
    const auto error = Raised([&] { table->CreateTable(&f.Cursor, defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get()); });
    EXPECT_EQ(error.code, 20081);
    EXPECT_EQ(error.message,
              "Error - invalid index key size = 1356 for index 'IX'. Maximum = 1355, PageSize = 4096 - Native error: "
              "20081");
    // The definitions are refused as a whole: the table object remains, but without fields or
    // records.
    EXPECT_EQ(table->FieldManager(), nullptr);
    EXPECT_EQ(table->RecordManager(), nullptr);
}

TEST(MemoryTables, RecordNumbersFollowLiveSlots) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    std::vector<TQRDRecordID> ids;
    for (int32_t i = 0; i < 5; ++i) ids.push_back(f.Add(i));
    f.Delete(ids[1]);
    f.Cursor.CurrentRecordID = ids[3];
    // Record numbers count from one over live slots. With slot 1 deleted, slot 3 is the third
    // record and number 2 leads to slot 2.
    EXPECT_EQ(f.Table->InternalGetRecNo(&f.Cursor), 3);
    f.Table->InternalSetRecNo(&f.Cursor, 2);
    EXPECT_EQ(f.Cursor.CurrentRecordID, ids[2]);
    EXPECT_EQ(f.Table->CompareRecordID(ids[2], ids[3]), -1);
}

// ---- Renaming, emptying and index changes ----

TEST(MemoryTables, RenamingOntoATableOrViewNameIsRefused) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    core_test::TCursorDouble other;
    other.SetSession(&f.Session);
    other.SetTableName(u"U");
    // Creating the table data is enough to take the name "U"; the table needs no fields or records
    // for that.
    f.Db->CreateTableData(&other);
    TQRDObjectNameArray none;
    f.Db->CreateView(&f.Session, u"V", new TQRDViewDef(u"V", u"SELECT 1", none, nullptr, false, u""));
    // A table, a view and the table's own name, the last two in lower case: names are compared
    // without regard to case, and a change of case alone is refused as well. The message shows the
    // name as it was asked for.
    const std::pair<const char16_t*, const char*> names[] = {{u"U", "U"}, {u"v", "v"}, {u"t", "t"}};
    for (const auto& [name, shown] : names) {
        const auto error = Raised([&] { f.Table->RenameTable(&f.Cursor, name); });
        EXPECT_EQ(error.code, 11491);
        EXPECT_EQ(error.message, std::string("Cannot rename table 'T' to '") + shown +
                                     "' - table with such name already exists - Native error: 11491");
        EXPECT_EQ(f.Table->TableName(), u"T");
    }
    // The same table can still be renamed after three refusals, and its old name is then free.
    f.Table->RenameTable(&f.Cursor, u"W");
    EXPECT_EQ(f.Table->TableName(), u"W");
    EXPECT_TRUE(f.Db->TableExists(&f.Session, u"W"));
    EXPECT_FALSE(f.Db->TableExists(&f.Session, u"T"));
    EXPECT_EQ(f.Table->TableState().LastTableOperation, ltoRename);
}

TEST(MemoryTables, EmptyingATableThatForeignKeyActionsDeleteFromIsRefused) {
    struct Case {
        TQRDConstraintForeignKeyAction DeleteAction;
        bool SkipFKCheck;
        int32_t Code;
    };
    // Cascade and default actions change rows of another table, so emptying is refused unless the
    // caller skips the check. No action does not stand in the way. Code 0 stands for a call that
    // raised nothing.
    const Case cases[] = {
        {cfkaCascade, false, 11494},
        {cfkaDefault, false, 11494},
        {cfkaCascade, true, 0},
        {cfkaNoAction, false, 0},
    };
    for (const Case& c : cases) {
        TMemoryTableFixture f;
        f.CreateTable();
        for (int32_t i = 0; i < 5; ++i) f.Add(i, "blob");
        // The action is entered directly in the definitions, which makes the table look referenced
        // without a second table.
        f.Table->ConstraintManager()->ConstraintDefs()->AddFKAction()->DeleteAction = c.DeleteAction;
        const std::string blob = BlobOf(*f.Table, 0);
        const auto error = Raised([&] { f.Table->EmptyTable(&f.Cursor, c.SkipFKCheck); });
        EXPECT_EQ(error.code, c.Code) << int(c.DeleteAction) << " " << c.SkipFKCheck;
        if (c.Code != 0) {
            EXPECT_EQ(error.message,
                      "Cannot empty table 'T' - foreign key(s) with delete action referencing this table exists"
                      " - Native error: 11494");
            EXPECT_EQ(f.Table->RecordManager()->GetRecordCount(), 5);
            // The check has to come before anything is released: after a refusal the five records
            // are there and the first BLOB still reads the same.
            EXPECT_EQ(BlobOf(*f.Table, 0), blob);
        } else {
            EXPECT_EQ(f.Table->RecordManager()->GetRecordCount(), 0);
        }
    }
}

// The pages the table's indexes hold.
int32_t PagesOf(TQRDMemoryTableData& Table) { return Table.GetPageManager()->PageCount(); }

TEST(MemoryTables, EmptyingIndexesLeavesOneFreshRootEach) {
    for (const bool all : {false, true}) {
        TMemoryTableFixture f;
        f.CreateTable(true, true);
        for (int32_t i = 0; i < 1000; ++i) f.Add(i);
        f.Table->ApplyChanges(0, dbstNone, 0);  // the inserts are committed
        ASSERT_GT(PagesOf(*f.Table), 4);
        TQRDIndexDefs* defs = f.Table->IndexManager()->IndexDefs();
        // The index is remembered by its object ID and not by its position, so that it can be
        // recognised in the loop below after the change.
        const int32_t first = defs->GetIndexDef(0)->ObjectID();
        if (all)
            f.Table->EmptyAllIndexes(1);
        else
            f.Table->EmptyIndex(first, 1);
        EXPECT_EQ(defs->Count(), 2);
        if (!all) {
            EXPECT_EQ(f.Table->TableState().LastTableOperation, ltoEmptyIndex);
        }
        for (int32_t i = 0; i < 2; ++i) {
            const TQRDIndexDef* def = defs->GetIndexDef(i);
            auto* index = static_cast<TQRDBTreeIndex*>(f.Table->IndexManager()->OpenIndex(def->ObjectID()));
            index->CheckIntegrity(1);
            // When one index is emptied the other must keep its keys, so the lookup below raises
            // 20074 for the first and nothing for the second.
            const bool emptied = all || def->ObjectID() == first;
            // An empty index has no record number 1.
            const auto error = Raised([&] { (void)index->GetRecordIDByRecNo(1, 1000, nullptr); });
            EXPECT_EQ(error.code, emptied ? 20074 : 0) << all << " index " << i;
            f.Table->IndexManager()->CloseIndex(def->ObjectID());
        }
        // The emptied trees' pages went back.
        if (all) {
            // Two pages are the two fresh roots, one per index.
            EXPECT_EQ(PagesOf(*f.Table), 2);
        }
    }
}

TEST(MemoryTables, DeletingIndexesReleasesTheirPages) {
    for (const bool all : {false, true}) {
        TMemoryTableFixture f;
        f.CreateTable(true, true);
        for (int32_t i = 0; i < 1000; ++i) f.Add(i);
        f.Table->ApplyChanges(0, dbstNone, 0);  // the inserts are committed
        TQRDIndexDefs* defs = f.Table->IndexManager()->IndexDefs();
        // Read before the deletion, because the remaining index moves from position 1 to position
        // 0 while its object ID stays the same.
        const int32_t second = defs->GetIndexDef(1)->ObjectID();
        if (all) {
            f.Table->DeleteAllIndexes(&f.Cursor);
            EXPECT_EQ(defs->Count(), 0);
            EXPECT_EQ(PagesOf(*f.Table), 0);
        } else {
            f.Table->DeleteIndex(defs->GetIndexDef(0)->ObjectID(), &f.Cursor);
            ASSERT_EQ(defs->Count(), 1);
            EXPECT_EQ(defs->GetIndexDef(0)->ObjectID(), second);
            auto* index = static_cast<TQRDBTreeIndex*>(f.Table->IndexManager()->OpenIndex(second));
            index->CheckIntegrity(1);
            f.Table->IndexManager()->CloseIndex(second);
        }
        EXPECT_EQ(f.Table->TableState().LastTableOperation, ltoDeleteIndex);
        // The locks were given back: the next change goes through.
        f.Table->EmptyAllIndexes(1);
    }
}

TEST(MemoryTables, AFailedIndexChangeLeavesTheTableAsItWas) {
    TMemoryTableFixture f;
    f.CreateTable(true);
    for (int32_t i = 0; i < 10; ++i) f.Add(i);
    f.Table->ApplyChanges(0, dbstNone, 0);  // the inserts are committed
    // Taken after the commit, so each failed change can be measured against a settled number of
    // pages.
    const int32_t pages = PagesOf(*f.Table);
    TQRDIndexDefs* defs = f.Table->IndexManager()->IndexDefs();
    const auto unknown = Raised([&] { f.Table->DeleteIndex(987654, &f.Cursor); });
    EXPECT_EQ(unknown.code, 11379);
    // A key over a field the table lacks is refused before the root is added.
    core_test::TTableDefs missing;
    missing.Index(u"IX2", {u"C"});
    const auto noField = Raised([&] { f.Table->AddIndex(missing.Indexes->GetIndexDef(0), &f.Cursor); });
    EXPECT_EQ(noField.code, 20043);
    EXPECT_EQ(noField.message, "Cannot find index field 'C' - Native error: 20043");
    // An index whose build fails after its root was added (no cursor can walk the
    // records here): the root is cancelled with the rest.
    core_test::TTableDefs other;
    other.Index(u"IX3", {u"S"});
    EXPECT_THROW(f.Table->AddIndex(other.Indexes->GetIndexDef(0), &f.Cursor), std::exception);
    // An unknown constraint is refused; the failure leaves nothing held.
    EXPECT_THROW(f.Table->DeleteConstraint(&f.Cursor, u"C1", false, false), std::exception);
    // After four failures there is still one index and not a page more, so the root that was added
    // for IX3 has gone back too.
    EXPECT_EQ(defs->Count(), 1);
    EXPECT_EQ(PagesOf(*f.Table), pages);
    // The locks were given back.
    f.Table->EmptyIndex(defs->GetIndexDef(0)->ObjectID(), 1);
    // Emptying the remaining index works and leaves its single root page.
    EXPECT_EQ(PagesOf(*f.Table), 1);
}

TEST(MemoryTables, AConstraintIsDroppedByNameAndAnUnknownOneIsRefused) {
    TMemoryTableFixture f;
    core_test::TTableDefs defs;
    defs.Field(u"I", aftInteger);
    defs.Field(u"S", aftString, 20);
    // Two constraints of different kinds, so that dropping one shows whether the right one stays.
    defs.NotNull(u"NN_S", u"S");
    defs.Check(u"CK_I", u"I");
    f.Table = static_cast<TQRDMemoryTableData*>(f.Db->CreateTableData(&f.Cursor));
    f.Table->CreateTable(&f.Cursor, defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    const TQRDConstraintDefs* constraints = f.Table->ConstraintManager()->ConstraintDefs();
    const auto unknown = Raised([&] { f.Table->DeleteConstraint(&f.Cursor, u"NOPE", false, false); });
    EXPECT_EQ(unknown.code, 11482);
    EXPECT_EQ(unknown.message, "Error - constraint 'NOPE' does not exist in table 'T' - Native error: 11482");
    EXPECT_EQ(constraints->Count(), 2);
    // The name is matched without regard to case: "nn_s" removes NN_S and leaves CK_I.
    f.Table->DeleteConstraint(&f.Cursor, u"nn_s", false, false);
    ASSERT_EQ(constraints->Count(), 1);
    EXPECT_EQ(constraints->ConstraintDef(0)->Name(), u"CK_I");
    EXPECT_EQ(f.Table->TableState().LastTableOperation, ltoDeleteConstraint);
    // The last one leaves the manager empty, so records are no longer checked.
    f.Table->DeleteConstraint(&f.Cursor, u"CK_I", false, false);
    EXPECT_TRUE(f.Table->ConstraintManager()->Empty());
}

// ---- Memory database ----

TEST(MemoryDatabase, ViewsAndTheirErrors) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    TQRDObjectNameArray none;
    TQRDObjectNameArray readsT;
    readsT.Add(u"T");
    TQRDObjectNameArray readsV1;
    readsV1.Add(u"V1");
    // Tables and views share one set of names, so a view cannot be called "T" while the table
    // exists.
    const auto clash = Raised([&] { f.Db->CreateView(&f.Session, u"T", new TQRDViewDef(u"T", u"SELECT 1", none, nullptr, false, u"")); });
    EXPECT_EQ(clash.code, 12623);
    EXPECT_EQ(clash.message, "Table 'T' already exists - Native error: 12623");
    f.Db->CreateView(&f.Session, u"V1", new TQRDViewDef(u"V1", u"SELECT * FROM T", readsT, nullptr, false, u""));
    // V2 names V1 among the objects it reads. That list, not the SQL text alone, is what the next
    // steps lean on when V1 is dropped.
    f.Db->CreateView(&f.Session, u"V2", new TQRDViewDef(u"V2", u"SELECT * FROM V1", readsV1, nullptr, false, u""));
    EXPECT_TRUE(f.Db->TableExists(&f.Session, u"V1"));
    // Without the last argument V1 cannot go while V2 reads it. With it, further down, V2 goes
    // along with V1, but the table T that V1 reads stays.
    const auto referenced = Raised([&] { f.Db->DropView(&f.Session, u"V1", false); });
    EXPECT_EQ(referenced.code, 12625);
    const auto unknown = Raised([&] { f.Db->DropView(&f.Session, u"NOPE", false); });
    EXPECT_EQ(unknown.code, 12624);
    EXPECT_EQ(unknown.message, "View 'NOPE' does not exist - Native error: 12624");
    // FindView hands out a view definition that the caller has to free, hence the unique_ptr.
    std::unique_ptr<TQRDViewDef> copy(f.Db->FindView(&f.Session, u"V2"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Name(), u"V2");
    f.Db->DropView(&f.Session, u"V1", true);
    EXPECT_FALSE(f.Db->TableExists(&f.Session, u"V1"));
    EXPECT_FALSE(f.Db->TableExists(&f.Session, u"V2"));
    EXPECT_TRUE(f.Db->TableExists(&f.Session, u"T"));
}

TEST(MemoryDatabase, TwoSessionsOnOneThreadGetTheirOwnIds) {
    TQRDMemoryDatabaseData db;
    core_test::TSessionDouble one;
    core_test::TSessionDouble two;
    // IDs are handed out on connecting, counting from 1, and belong to the session object and not
    // to the thread.
    db.ConnectSession(&one);
    db.ConnectSession(&two);
    EXPECT_EQ(one.SessionID(), 1);
    EXPECT_EQ(two.SessionID(), 2);
    db.DisconnectSession(&one);
    db.DisconnectSession(&two);
}

// A session of a memory database that keeps a transaction, connected for its lifetime.
class TConnectedSession : public core_test::TTransactionSessionDouble {
public:
    explicit TConnectedSession(TQRDMemoryDatabaseData& Db) : TTransactionSessionDouble(0, &Db), FDb(Db) {
        FDb.ConnectSession(this);
    }
    ~TConnectedSession() override {
        // An open transaction must be rolled back while the session is still connected, since its
        // locks and changes are held under the session's ID.
        if (InTransaction()) Rollback();
        FDb.DisconnectSession(this);
    }

private:
    // Held by reference, so the database must live longer than the session; the tests declare the
    // fixture first.
    TQRDMemoryDatabaseData& FDb;
};

// Inserts I = Value (S and B NULL) through the table's insert path for the cursor.
bool InsertThrough(core_test::TTestCursor& Cursor, int32_t Value) {
    const TQRDFieldDefs& fields = *Cursor.TableData()->FieldManager()->FieldDefs();
    uint8_t* buffer = Cursor.CurrentRecordBuffer();
    // Clears what an earlier insert left in the buffer, including NULL flags and the BLOB field,
    // before the new value and flags are set.
    std::memset(buffer, 0, static_cast<size_t>(fields.GetMemoryRecordBufferSize()));
    core_test::TRecord::SetIntAt(fields, buffer, 0, Value);
    core_test::TRecord::SetNullAt(buffer, 1, true);
    core_test::TRecord::SetNullAt(buffer, 2, true);
    return Cursor.TableData()->InsertRecord(&Cursor);
}

// The values of I in the order of index IX, as the session sees them.
std::vector<int64_t> IndexedValues(TQRDMemoryTableData& Table, int32_t SessionID) {
    // Takes the first index definition, so IX has to be the first index of the table.
    const TQRDIndexDef* def = Table.IndexManager()->IndexDefs()->GetIndexDef(0);
    auto* index = static_cast<TQRDBTreeIndex*>(Table.IndexManager()->OpenIndex(def->ObjectID()));
    const TQRDFieldDefs& fields = *Table.FieldManager()->FieldDefs();
    std::vector<uint8_t> buffer(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
    std::unique_ptr<TQRDIndexSearchInfo> info(index->CreateSearchInfo());
    std::vector<int64_t> values;
    TQRDRecordID id;
    // Without a search condition each call returns the next key. The first call restarts the scan
    // and later ones continue from the place kept in the search info, until no record is found.
    for (bool restart = true; index->FindRecord(SessionID, restart, true, nullptr, nullptr, buffer.data(), id, info.get());
         restart = false)
        values.push_back(core_test::TRecord::IntAt(fields, Table.MemoryRecords()->SlotBuffer(id.PageNo), 0));
    // The search info came from this index, so it is released before the index is closed.
    info.reset();
    Table.IndexManager()->CloseIndex(def->ObjectID());
    return values;
}

TEST(MemoryDatabase, ASecondSessionOnTheThreadDoesNotJoinTheFirstsUncommittedChanges) {
    platform::TestClock clock;  // lock waits pass on the test clock
    platform::ScopedClock clockScope(clock);
    TMemoryTableFixture f;
    f.CreateTable();
    TConnectedSession one(*f.Db);
    TConnectedSession two(*f.Db);
    ASSERT_EQ(one.SessionID(), 1);
    ASSERT_EQ(two.SessionID(), 2);
    core_test::TTestCursor first(f.Table, &one);
    core_test::TTestCursor second(f.Table, &two);
    first.Open();
    second.Open();

    one.StartTransaction();
    // The insert stays uncommitted, and session 1 goes on holding the table until its commit
    // below.
    ASSERT_TRUE(InsertThrough(first, 1));
    // Outside a transaction the second session asks for RW, inside one for IRW: the
    // first session's transaction holds the table either way.
    struct Case {
        bool InTransaction;
        const char* Mode;
    };
    for (const Case& c : {Case{false, "RW"}, Case{true, "IRW"}}) {
        if (c.InTransaction) two.StartTransaction();
        // Both sessions run on one thread, so the refusal shows that lock ownership goes by
        // session ID and not by thread.
        const auto refused = Raised([&] { InsertThrough(second, 2); });
        EXPECT_EQ(refused.code, 11897) << c.Mode;
        EXPECT_EQ(refused.message, std::string("Error - cannot lock table in '") + c.Mode +
                                       "' mode, table name = 'T', FInMemory = True, SessionID = 2 - Native error: 11897")
            << c.Mode;
        // Ends the second session's transaction, so that its insert after the commit runs outside
        // one again.
        if (c.InTransaction) two.Rollback();
        // The one record is the first session's uncommitted row: the refused insert added nothing,
        // and the table still belongs to session 1's transaction.
        EXPECT_EQ(f.Table->RecordManager()->GetRecordCount(), 1) << c.Mode;
        EXPECT_EQ(f.Table->TransactionSessionID(), 1) << c.Mode;
    }

    one.Commit(false);
    // The same insert that was refused twice goes through once the first session has committed,
    // and the second session then sees both values.
    ASSERT_TRUE(InsertThrough(second, 2));
    EXPECT_EQ(f.Table->RecordManager()->GetRecordCount(), 2);
    EXPECT_EQ(IndexedValues(*f.Table, 2), (std::vector<int64_t>{1, 2}));
}

// A B-tree index whose inserts fail, before touching a page, while its name is armed.
class TFailingIndex : public TQRDBTreeIndex {
public:
    using TQRDBTreeIndex::TQRDBTreeIndex;
    static std::u16string& Armed() {
        // One name shared by all instances, because the index objects are made inside the index
        // manager and the test has no pointer to them.
        static std::u16string name;
        return name;
    }
    void InsertRecord(TQRDCursor* Cursor) override {
        if (IndexDef() != nullptr && IndexDef()->Name() == Armed()) RaiseQRDErrorText(99001, u"armed index fault", {});
        // The fault is raised ahead of this call, so the failing index gains no key itself; what
        // remains to be undone is the stored record and the keys of indexes served earlier.
        TQRDBTreeIndex::InsertRecord(Cursor);
    }
};

// An insert whose second index fails leaves neither the stored record nor the first
// index's key behind, outside a transaction and inside one (where no cancel of the
// session's changes runs until the rollback), and the next insert goes through.
TEST(MemoryTables, AnInsertWhoseIndexFailsTakesItsRecordAndKeysBack) {
    platform::TestClock clock;
    platform::ScopedClock clockScope(clock);
    TMemoryTableFixture f;
    // Registered before the table is created, so that its indexes are of the failing kind. While
    // no index name is armed they behave like ordinary B-tree indexes.
    TQRDCreators::SetIndex([](TQRDBaseIndexManager* Manager) -> TQRDIndex* { return new TFailingIndex(Manager); });
    f.CreateTable(true, true);
    TConnectedSession one(*f.Db);
    core_test::TTestCursor cursor(f.Table, &one);
    cursor.Open();
    ASSERT_TRUE(InsertThrough(cursor, 1));
    ASSERT_TRUE(InsertThrough(cursor, 2));
    for (const bool inTransaction : {false, true}) {
        if (inTransaction) one.StartTransaction();
        // IS is the second index. By the time it fails, the record is stored and IX already has
        // the key 3, and both have to be taken back.
        TFailingIndex::Armed() = u"IS";
        const auto failed = Raised([&] { InsertThrough(cursor, 3); });
        TFailingIndex::Armed().clear();
        EXPECT_EQ(failed.code, 99001) << inTransaction;
        EXPECT_EQ(f.Table->RecordManager()->GetRecordCount(), 2) << inTransaction;
        EXPECT_EQ(IndexedValues(*f.Table, one.SessionID()), (std::vector<int64_t>{1, 2})) << inTransaction;
        int32_t live = 0;
        // Looks at the slots themselves as well: a live slot with the value 3 would be a leftover
        // that the record count and the index might not show.
        for (int32_t slot = 0; slot < f.Table->MemoryRecords()->AllocatedRecordCount(); ++slot)
            if (!f.Table->MemoryRecords()->IsSlotDeleted(slot) &&
                core_test::TRecord::IntAt(*f.Table->FieldManager()->FieldDefs(),
                                          f.Table->MemoryRecords()->SlotBuffer(slot), 0) == 3)
                ++live;
        EXPECT_EQ(live, 0) << inTransaction;
        // The commit makes permanent whatever the transaction still holds, so a leftover of the
        // failed insert would appear in the final count and key list.
        if (inTransaction) one.Commit(false);
    }
    ASSERT_TRUE(InsertThrough(cursor, 4));
    EXPECT_EQ(f.Table->RecordManager()->GetRecordCount(), 3);
    EXPECT_EQ(IndexedValues(*f.Table, one.SessionID()), (std::vector<int64_t>{1, 2, 4}));
    cursor.CloseTable();
}

TEST(MemoryDatabase, StartUpRegistersTheMemoryAndTheTemporaryDatabase) {
    StartUpStorageTables();
    EXPECT_TRUE(TQRDDatabaseDataRegistry::Exists());
    // One entry is the memory database and the other the temporary one; shutting down removes the
    // registry itself.
    EXPECT_EQ(TQRDDatabaseDataRegistry::Count(), 2);
    ShutDownStorageTables();
    EXPECT_FALSE(TQRDDatabaseDataRegistry::Exists());
}


TEST(MemoryDatabase, AnExclusiveOpenWhileAnotherSessionHasTheTableOpenIsRefused) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    core_test::TSessionDouble second;
    second.SetSessionID(2);
    core_test::TTestCursor shared(f.Table, &f.Session);
    shared.Open();
    // The last argument asks for exclusive use. It conflicts with the shared open of session 1,
    // although neither session has changed anything.
    core_test::TTestCursor exclusive(f.Table, &second, true);
    const auto error = Raised([&] { exclusive.Open(); });
    EXPECT_EQ(error.code, 11912);
    EXPECT_EQ(error.message,
              "Error - cannot lock table in 'X' mode, table name = 'T', SessionID = 2 - Native error: 11912");
    // The refused cursor must not stay in the table's list, which still holds the shared one
    // alone.
    EXPECT_EQ(f.Table->CursorList().size(), 1u);
}

TEST(MemoryDatabase, DeletingAViewsNameTakesOnlyTheView) {
    TMemoryTableFixture f;
    f.CreateTable(false);
    TQRDObjectNameArray none;
    f.Db->CreateView(&f.Session, u"V", new TQRDViewDef(u"V", u"SELECT 1", none, nullptr, false, u""));
    core_test::TCursorDouble cursor;
    cursor.SetSession(&f.Session);
    cursor.SetTableName(u"V");
    // Table data made under the view's name and never given fields: deleting it has to find the
    // view behind the name and drop that.
    TQRDTableData* named = f.Db->CreateTableData(&cursor);
    named->DeleteTable(&f.Session, false, false);
    EXPECT_EQ(f.Db->ViewDefs()->Count(), 0);
    EXPECT_EQ(std::unique_ptr<TQRDViewDef>(f.Db->FindView(&f.Session, u"V")), nullptr);
    EXPECT_TRUE(f.Db->TableExists(&f.Session, u"T"));
    // T still has a record manager that answers, so the deletion did not reach the other table.
    EXPECT_EQ(f.Table->RecordManager()->GetRecordCount(), 0);
}

TEST(MemoryDatabase, DestroyingTheDatabaseFreesEveryTableAndBlock) {
    TQRDMemoryManagerHolder memory;
    const int64_t before = memory.Manager().TotalMemAllocated();
    // Other blocks may exist already, so both figures are compared with their values before the
    // fixture was built.
    const int32_t blocksBefore = TQRDBLOBValueTable::Count();
    {
        // The inner scope makes the cursor and the fixture go away before the last comparison,
        // which therefore also covers the B-tree support that the fixture shuts down.
        TMemoryTableFixture f;
        f.CreateTable();
        for (int32_t i = 0; i < 100; ++i) f.Add(i, "blob value " + std::to_string(i));
        core_test::TTestCursor open(f.Table, &f.Session);
        open.Open();
        f.Db.reset();  // the cursor is still open: the table closes it on its way out
        // The BLOB blocks must be gone as soon as the database is, not later when the cursor is
        // destroyed.
        EXPECT_EQ(TQRDBLOBValueTable::Count(), blocksBefore);
    }
    EXPECT_EQ(memory.Manager().TotalMemAllocated(), before);
}

}  // namespace
}  // namespace qrd
