// The memory-table stream: header bytes, round trips with every compression, BLOB items
// and their positions, versions and signatures, object ids, names, and a compression
// that fails.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"
#include "tests/qr4/storage/tables/MemoryTableSupport.h"

namespace qr4_tables_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Saves memory tables to bytes, checks or patches those bytes at fixed offsets, and loads them
// again to compare rows, slots, BLOBs and index pages. The header offsets hold for the one-letter
// name T: the name starts at 43, the object id sequence value follows at 44, and the header ends
// at 52, so a longer name moves what comes after it. Save and Load come from the fixture, which
// also sets LoadedEnd, the position where a load stopped. Tables returned by Load are deleted by
// the tests that made them.
const MemoryFields kInts = {{"N", qr4::aftInteger}};
const MemoryFields kBlobs = {{"N", qr4::aftInteger}, {"B", qr4::aftBlob}};
const MemoryFields kTwoBlobs = {{"N", qr4::aftInteger}, {"B1", qr4::aftBlob}, {"B2", qr4::aftBlob}};

int64_t Int64At(const Bytes& bytes, size_t at) {
    int64_t v = 0;
    // The fields sit at unaligned offsets, so the value is copied out rather than read through a
    // cast pointer. Nothing checks the range: at + 8 must lie within the bytes.
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
}
void PutInt64(Bytes& bytes, size_t at, int64_t v) { std::memcpy(bytes.data() + at, &v, 8); }
// Goes through the bit pattern, so the stream gets the double's exact eight bytes.
void PutDouble(Bytes& bytes, size_t at, double v) { PutInt64(bytes, at, std::bit_cast<int64_t>(v)); }

class MemoryTableStreams : public MemoryTableTest {
protected:
    // The N values, slots and BLOB bytes of a table, in slot order.
    struct Row {
        int32_t N;
        int32_t Slot;
        Bytes Blob;
        // Slot takes part in the comparison, so a load that kept the values but packed the records
        // together would fail.
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> Rows(qr4::TQR4MemoryTableData* Table, const MemoryFields& Fields) {
        std::vector<Row> rows;
        TTableCursor* c = Open(Table, Fields);
        // Starts the reading ahead of the first record, so the first grmNext returns that record
        // rather than the one after it.
        c->FirstPosition = true;
        // With more than one field, a BLOB field named B is expected; tables made from kTwoBlobs
        // do not fit this helper.
        while (c->GetRecordBuffer(qr4::grmNext) == qr4::grrOK)
            rows.push_back({c->GetInt("N"), c->CurrentRecordID.PageNo,
                            Fields.size() > 1 ? BlobOf(c->FCurrentRecordBuffer, Table, "B") : Bytes{}});
        Close(c);
        return rows;
    }
};

TEST_F(MemoryTableStreams, HeaderBytes) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    TTableCursor* c = Open(table, kInts);
    InsertInts(c, 1, 2);
    Close(c);
    const Bytes plain = Save(table, qr4::qcaNone, 0, 102400);
    // The bytes at 0 are the signature and those at 4 the version as a double. The block size
    // asked for, 102400, is at 36 as 00 90 01 00. The algorithm is at 40, the mode at 41, the
    // name's length at 42 and the name at 43. The mode byte reads 1 here although 0 was passed.
    const Bytes head = {0x51, 0x52, 0x53, 0x31, 0xE1, 0x7A, 0x14, 0xAE, 0x47, 0xE1, 0x13, 0x40,
                        0x02, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                        0x00, 0x90, 0x01, 0x00, 0x00, 0x01, 0x01, 0x54};
    ASSERT_GT(plain.size(), head.size() + 8);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 44), head);
    EXPECT_EQ(Int64At(plain, 44), Data->ObjectIdSequence()->LastValue);
    const Bytes zipped = Save(table, qr4::qcaZLIB, 6, 102400);
    EXPECT_EQ(zipped[40], 0x01);
    EXPECT_EQ(zipped[41], 0x06);
    // With compression, offset 20 holds the size of the data before packing, which is the plain
    // stream without its 52 header bytes. The plain stream leaves it 0.
    EXPECT_EQ(Int64At(zipped, 20), static_cast<int64_t>(plain.size()) - 52);
    int32_t blockSize = 0;
    std::memcpy(&blockSize, zipped.data() + 36, 4);
    // Offset 36 changes meaning with compression: it now holds the packed size of the one block,
    // not the block size that was asked for.
    EXPECT_EQ(blockSize, static_cast<int32_t>(zipped.size()) - 52);
}

TEST_F(MemoryTableStreams, RoundTripsWithEveryCompression) {
    qr4::TQR4MemoryTableData* table = MakeBlobTable();
    const std::vector<Row> expected = Rows(table, kBlobs);
    // Guards the comparisons below, which two empty lists would also pass.
    ASSERT_EQ(expected.size(), 7u);
    struct Case {
        qr4::TQR4CompressionAlgorithm Algorithm;
        uint8_t Mode;
    };
    for (const Case& c : {Case{qr4::qcaNone, 0}, Case{qr4::qcaZLIB, 6}, Case{qr4::qcaBZIP, 0}, Case{qr4::qcaPPM, 3}}) {
        SCOPED_TRACE(static_cast<int>(c.Algorithm));
        const Bytes bytes = Save(table, c.Algorithm, c.Mode);
        qr4::TQR4MemoryTableData* loaded = Load(bytes);
        // The load must stop exactly at the end of the stream, neither leaving bytes unread nor
        // needing more.
        EXPECT_EQ(LoadedEnd, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(loaded->TableName(), "T");
        EXPECT_EQ(Rows(loaded, kBlobs), expected);
        delete loaded;
    }
}

// The index pages come back as they were: the same root, and a key search finds every
// record without anything inserted again.
TEST_F(MemoryTableStreams, IndexPagesRoundTrip) {
    qr4::btree_test::TBTreeCreatorScope btree;
    auto indexes = IndexOn("N");
    qr4::TQR4MemoryTableData* table = Create("T", kInts, indexes.get());
    TTableCursor* c = Open(table, kInts);
    // 7 and 800 share no factor, so each key from 0 to 799 occurs once but out of order: record 1
    // has key 7 and record 115 has key 5.
    for (int32_t n = 0; n < 800; ++n) c->InsertInts({{"N", (n * 7) % 800}});
    for (int32_t slot = 0; slot < 800; slot += 3) {
        // The cursor is pointed at the slot and the record is read into its buffer before the
        // delete, which works on the cursor's current record. Every third slot goes, 267 of 800,
        // so the saved index has seen deletes as well as inserts.
        c->CurrentRecordID = {slot, 0};
        ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
        ASSERT_TRUE(table->DeleteRecord(c));
    }
    Close(c);
    const int32_t root = table->IndexManager()->IndexDefs().GetIndexDef(0)->RootPageNo;
    // Without a real root page the comparison of root numbers after the load would prove nothing.
    ASSERT_GE(root, 0);
    for (qr4::TQR4CompressionAlgorithm algorithm : {qr4::qcaNone, qr4::qcaZLIB}) {
        qr4::TQR4MemoryTableData* loaded = Load(Save(table, algorithm, 6));
        EXPECT_EQ(loaded->IndexManager()->IndexDefs().GetIndexDef(0)->RootPageNo, root);
        EXPECT_EQ(loaded->MemoryPageManager()->PageCount(), table->MemoryPageManager()->PageCount());
        for (int32_t key = 0; key < 800; ++key) {
            // The answer comes from the source table, so keys of deleted records are compared too.
            const std::vector<qr4::TQR4RecordID> expected = FindByKey(table, key);
            ASSERT_EQ(FindByKey(loaded, key), expected) << key;
        }
        delete loaded;
    }
}

TEST_F(MemoryTableStreams, ALongNameAndAnEmptyTable) {
    // 255 is the longest name whose length fits the single length byte, which then reads 0xFF.
    const std::string name(255, 'n');
    qr4::TQR4MemoryTableData* table = Create(name, kInts);
    const Bytes empty = Save(table);
    EXPECT_EQ(empty[42], 0xFF);
    qr4::TQR4MemoryTableData* loaded = Load(empty);
    EXPECT_EQ(loaded->TableName(), name);
    EXPECT_EQ(loaded->InternalGetRecordCount(), 0);
    // A table without records still carries its field definitions through the stream.
    ASSERT_NE(loaded->FieldManager(), nullptr);
    EXPECT_EQ(loaded->FieldManager()->FieldDefs().Count(), 1);
    delete loaded;
    // A table whose records all went writes no record section either.
    TTableCursor* c = Open(table, kInts);
    InsertInts(c, 0, 3);
    table->DeleteVisibleRecords(c);
    Close(c);
    // Equal sizes are enough here: a record section for the three deleted records would make the
    // stream longer.
    EXPECT_EQ(Save(table).size(), empty.size());
}

TEST_F(MemoryTableStreams, AutoincSequencesGoOnAfterALoad) {
    const MemoryFields fields = {{"ID", qr4::aftAutoInc}, {"N", qr4::aftInteger}};
    qr4::TQR4MemoryTableData* table = Create("T", fields);
    const auto insert = [&](qr4::TQR4MemoryTableData* Into) {
        TTableCursor* c = Open(Into, fields);
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        // The defaults are applied after the buffer is reset, since this step gives ID its next
        // value. The id is then read before Close, while the buffer is still there.
        Into->ApplyDefaultValuesToRecordBuffer(c, c->FCurrentRecordBuffer, true);
        EXPECT_TRUE(Into->InsertRecord(c));
        const int32_t id = c->GetInt("ID");
        Close(c);
        return id;
    };
    insert(table);
    insert(table);
    qr4::TQR4MemoryTableData* loaded = Load(Save(table, qr4::qcaBZIP, 0));
    // Two records were inserted before the save, so the next id is 3; a load that lost the
    // sequence would start again at a number already in use.
    EXPECT_EQ(insert(loaded), 3);
    delete loaded;
}

TEST_F(MemoryTableStreams, TooLongANameWritesNothing) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    // One character more than the length byte can hold. The error must come before the first
    // write, so that no half-written header is left in the stream.
    table->SetTableName(std::string(256, 'n'));
    platform::TMemoryStream stream;
    EXPECT_TRUE(qr4::core_test::RaisesRangeError(
        [&] { table->SaveTableToStream(stream, qr4::qcaNone, 0, 1024, true); }));
    EXPECT_EQ(stream.Size(), 0);
    table->SetTableName("T");
}

// A record with BLOB values of 10 and 0 data bytes is followed by items of 30 and 20
// bytes, at the positions its fields hold.
TEST_F(MemoryTableStreams, BLOBItemsFollowTheirRecord) {
    qr4::TQR4MemoryTableData* table = Create("T", kTwoBlobs);
    TTableCursor* c = Open(table, kTwoBlobs);
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    c->SetInt("N", 1);
    PutBlob(c, table, "B1", Bytes(10, 0x11));
    PutBlob(c, table, "B2", Bytes{});
    ASSERT_TRUE(table->InsertRecord(c));
    Close(c);
    // The last argument puts 1000 bytes ahead of the table, so positions counted from the table's
    // start would differ from those counted from the stream's start.
    const Bytes bytes = Save(table, qr4::qcaNone, 0, 1024, 1000);
    const int32_t recordSize = table->MemoryRecordManager()->RecordBufferSize();
    // The record is found from the end: the items take the last 30 + 20 bytes, and the record lies
    // just before them.
    const size_t record = bytes.size() - 50 - static_cast<size_t>(recordSize);
    const qr4::TQR4FieldDefs& fields = table->FieldManager()->FieldDefs();
    // Item 0 is N, so 1 and 2 are the BLOB fields. In the stream their place in the record holds
    // the item's position.
    const int64_t first = Int64At(bytes, record + static_cast<size_t>(fields.GetItem(1)->MemoryOffset));
    const int64_t second = Int64At(bytes, record + static_cast<size_t>(fields.GetItem(2)->MemoryOffset));
    EXPECT_EQ(first, static_cast<int64_t>(record) + recordSize);
    EXPECT_EQ(second, first + 30);
    // An item is 20 bytes of its own header plus the data, with the data size at offset 12: 10
    // bytes make an item of 30, and an empty value still takes 20.
    EXPECT_EQ(Int64At(bytes, static_cast<size_t>(first) + 12), 10);
    EXPECT_EQ(Int64At(bytes, static_cast<size_t>(second) + 12), 0);
    // Read back from where it was written; from another place the positions are wrong.
    qr4::TQR4MemoryTableData* loaded = Load(bytes, 1000);
    TTableCursor* l = Open(loaded, kTwoBlobs);
    ASSERT_EQ(l->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
    EXPECT_EQ(BlobOf(l->FCurrentRecordBuffer, loaded, "B1"), Bytes(10, 0x11));
    EXPECT_EQ(BlobOf(l->FCurrentRecordBuffer, loaded, "B2"), Bytes{});
    EXPECT_FALSE(qr4::GetBufferBit(2, l->FCurrentRecordBuffer));
    Close(l);
    // Cutting off the 1000 leading bytes leaves the stored positions 1000 too high, so the load is
    // refused with an error instead of returning wrong BLOB data.
    const Bytes moved(bytes.begin() + 1000, bytes.end());
    EXPECT_EQ(ErrorOf([&] { Load(moved); }).Code, 10202);
}

TEST_F(MemoryTableStreams, VersionsAndSignature) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    const Bytes valid = Save(table);
    struct Case {
        double Version;
        std::string Message;
    };
    // Messages show two decimals, so 4.9702 is refused with a text that prints both versions as
    // 4.97, while 4.9701 below still loads. The old versions fall into separate ranges, told apart
    // by their codes: 1.005 and 1.0 both print as 1.00 but give 10454 and 10443.
    const Case cases[] = {
        {4.9702, WithCode("Invalid version number = 4.97. Should be 4.97", 10162)},
        {1.0200005, WithCode("Invalid version number = 1.02. Should be 4.97", 10455)},
        {1.005, WithCode("Invalid version number = 1.00. Should be 4.97", 10454)},
        {1.0, WithCode("Invalid version number = 1.00. Should be 4.97", 10443)},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's patch out of the next.
        Bytes bytes = valid;
        PutDouble(bytes, 4, c.Version);
        EXPECT_EQ(ErrorOf([&] { Load(bytes); }).Message, c.Message) << c.Version;
    }
    Bytes newest = valid;
    PutDouble(newest, 4, 4.9701);
    delete Load(newest);
    Bytes other = valid;
    other[3] = '5';
    EXPECT_EQ(ErrorOf([&] { Load(other); }).Message, WithCode("Invalid signature = QRS5. Should be QRS1", 10161));
}

TEST_F(MemoryTableStreams, LoadingRaisesTheObjectIdSequence) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    Bytes bytes = Save(table);
    // The stream now claims 41 as the last object id while the target database stands at 3. The
    // load must lift the sequence to 41, so that the next new id is 42 and does not clash with ids
    // inside the loaded table.
    PutInt64(bytes, 44, 41);
    Target = std::make_unique<qr4::TQR4MemoryDatabaseData>();
    Target->ObjectIdSequence()->LastValue = 3;
    delete Load(bytes);
    EXPECT_EQ(Target->GetNewObjectId(), 42);
}

TEST_F(MemoryTableStreams, AFailedCompressionLeavesAHeaderWithoutBlock) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    // Armed just before the save, because it makes the next compression fail, whichever call that
    // is.
    qr4::FailNextCompressBuffer();
    platform::TMemoryStream stream;
    EXPECT_EQ(ErrorOf([&] { table->SaveTableToStream(stream, qr4::qcaZLIB, 6, 4096, true); }).Message,
              WithCode("Error - cannot compress table 'T'. CompressionAlgorithm = 1, CompressionMode = 6", 12628));
    // The header of 44 + 8 bytes is already in the stream when the compression fails, and no block
    // follows it.
    ASSERT_EQ(stream.Size(), 52);
    const Bytes bytes(stream.Memory(), stream.Memory() + stream.Size());
    // The header still has its first values: algorithm 0 although ZLIB was asked for, size 0, and
    // the requested 4096 as block size. A successful save has the algorithm and the real sizes in
    // these places, as HeaderBytes shows.
    EXPECT_EQ(bytes[40], 0);
    EXPECT_EQ(Int64At(bytes, 20), 0);
    int32_t blockSize = 0;
    std::memcpy(&blockSize, bytes.data() + 36, 4);
    EXPECT_EQ(blockSize, 4096);
}

TEST_F(MemoryTableStreams, ReadTableNameLeavesThePosition) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    const Bytes bytes = Save(table);
    platform::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    // A starting value other than the result shows that the call really sets the name.
    std::string name = "x";
    qr4::ReadTableNameFromStream(stream, name);
    EXPECT_EQ(name, "T");
    EXPECT_EQ(stream.Position(), 0);
    platform::TMemoryStream shortStream;
    // 42 bytes end just before the name's length at offset 42. The call then clears the name left
    // from the first read instead of raising, and still puts the position back to 0.
    shortStream.WriteBuffer(bytes.data(), 42);
    shortStream.SetPosition(0);
    qr4::ReadTableNameFromStream(shortStream, name);
    EXPECT_EQ(name, "");
    EXPECT_EQ(shortStream.Position(), 0);
}

}  // namespace
}  // namespace qr4_tables_test
