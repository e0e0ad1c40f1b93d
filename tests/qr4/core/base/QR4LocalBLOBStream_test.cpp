// BLOB values in record buffers through the table data and the local BLOB stream: the
// slot's handle and marker, the value block, cancelling, stale handles, read-only
// streams and the streams' own modified mark; the read-lock counter.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qr4/core/base/QR4BlobBlocks.h"
#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "qr4/foundation/QR4Const.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/DatabaseDataDoubles.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"

namespace qr4::core_test {
namespace {

// Writes and reads the BLOB field of one record through a table double, its cursor and local
// streams. A value goes from a write stream into a separate block, while the record's slot keeps a
// handle to that block and a marker telling whether the value is new or stored. Read streams
// follow the handle back, and cancelling or clearing the record releases the block. The release
// hook and the encryption flag live outside the fixture, so each test must leave them reset.
const std::vector<FieldSpec> kBlobFields = {{"ID", aftInteger}, {"B", aftBlob}};
constexpr int32_t B = 1;     // the BLOB field's number
// One byte of NULL bits and the four bytes of the Integer field ID come before it: 1 + 4 = 5.
constexpr int Slot = 5;      // its memory offset

// Opens a table with one cursor for each test and collects a copy of every block released while
// the hook is set, so that tests can count releases and look at the released bytes.
class BlobFixture : public ::testing::Test {
protected:
    BlobFixture() {
        Session.SetSessionID(1);
        auto fields = MakeFieldDefs(kBlobFields);
        fields->GetItem(B)->BLOBCompressionAlgorithm = qcaZLIB;
        fields->GetItem(B)->BLOBCompressionMode = 1;
        fields->GetItem(B)->BLOBBlockSize = 102400;
        TQR4IndexDefs indexes;
        TQR4ConstraintDefs constraints;
        Table.CreateTable(nullptr, fields.get(), &indexes, &constraints);
        Cursor = std::make_unique<TTableCursor>(Table, kBlobFields, &Session);
        Table.OpenTable(Cursor.get());
        // The bytes are copied because the block itself is given back after the hook. The hook
        // captures this fixture and must not outlive it.
        TQR4BlobBlocks::SetReleaseHook([this](const uint8_t* Data, int64_t Size) {
            Released.push_back(std::vector<uint8_t>(Data, Data + Size));
        });
    }
    ~BlobFixture() override {
        // The hook goes first, so clearing the record below no longer adds to Released. The
        // clearing must in turn come before the cursor, and with it the buffer, is closed.
        TQR4BlobBlocks::SetReleaseHook({});
        EncryptionInUse = false;
        Table.ClearBLOBFieldsInRecordBuffer(Cursor->FCurrentRecordBuffer);
        Table.CloseTable(Cursor.get());
    }

    std::unique_ptr<TQR4LocalBLOBStream> OpenBlob(TQR4BLOBOpenMode Mode) {
        auto stream = Table.InternalCreateBlobStream(Cursor.get(), false, B, Mode);
        // Ownership moves from the base pointer to the derived one. The cast is unchecked and
        // relies on the table handing out local BLOB streams.
        return std::unique_ptr<TQR4LocalBLOBStream>(static_cast<TQR4LocalBLOBStream*>(stream.release()));
    }
    void WriteValue(const std::vector<uint8_t>& Value) {
        auto stream = OpenBlob(bomWrite);
        // An empty value causes no write, so the stream is marked by hand; an unmodified stream
        // would leave the record as it was instead of making the field NULL.
        if (!Value.empty()) stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
        else stream->SetModified(true);
        Table.WriteBLOBFieldToRecordBuffer(Cursor.get(), B, stream.get());
    }
    uint8_t* Record() const { return Cursor->FCurrentRecordBuffer; }
    bool IsNull() const { return GetBufferBit(B, Record()); }
    // The handle takes the first four bytes of the slot; the marker follows in the next four.
    uint32_t Handle() const { return ReadBlobSlotHandle(Record() + Slot); }

    TTestIndexStore Indexes;
    TDatabaseDataDouble Database;
    TSessionDouble Session;
    TTableDouble Table{&Database, "T"};
    std::unique_ptr<TTableCursor> Cursor;
    std::vector<std::vector<uint8_t>> Released;
};

std::vector<uint8_t> Pattern(size_t Size) {
    std::vector<uint8_t> bytes(Size);
    // The bytes run 0, 7, 14 and so on and repeat after 251 positions, so lost or shifted data
    // shows up in a comparison.
    for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>((i * 7) % 251);
    return bytes;
}

TEST_F(BlobFixture, AnEmptyStreamMakesTheFieldNull) {
    WriteValue({});
    EXPECT_TRUE(IsNull());
    EXPECT_EQ(Handle(), 0u);
}

TEST_F(BlobFixture, AWrittenValueLivesInABlockBehindTheSlotsHandle) {
    const std::vector<uint8_t> value = Pattern(100000);
    WriteValue(value);
    EXPECT_FALSE(IsNull());
    const uint8_t* block = TQR4BlobBlocks::Find(Handle());
    ASSERT_NE(block, nullptr);
    // The last two marker bytes are 0F 0F for a newly written value and become F0 F0 once it is
    // marked as stored.
    EXPECT_EQ(Bytes(Record() + Slot + 4, Record() + Slot + 8), Hex("00 00 0F 0F"));
    // The block starts with a 12-byte header. From its fifth byte it holds the uncompressed size,
    // low byte first: 100000 is 0x186A0, hence A0 86 01 00.
    EXPECT_EQ(Bytes(block, block + 12), Hex("01 00 00 00 A0 86 01 00 00 00 00 00"));
    auto reader = OpenBlob(bomRead);
    EXPECT_EQ(MemoryManager->GetMemoryBufferSize(block), 12 + reader->CompressedBytes()->GetSize());
    std::vector<uint8_t> back(value.size());
    reader->ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, value);
    // A write stream starts empty even though the field has a value; it replaces the value rather
    // than editing it.
    EXPECT_EQ(OpenBlob(bomWrite)->GetSize(), 0);
}

TEST_F(BlobFixture, CancelDropsTheNewValueUnlessItIsMarkedStored) {
    const int64_t before = EngineMemoryTotal();
    WriteValue(Pattern(1000));
    Table.CancelRecord(Cursor.get(), false);
    EXPECT_EQ(Released.size(), 1u);
    EXPECT_TRUE(IsNull());
    // The block must be given back completely, not merely detached from the slot.
    EXPECT_EQ(EngineMemoryTotal(), before);

    WriteValue(Pattern(1000));
    // Marks the value as stored. The cancel below must then keep the block, so the release count
    // stays at the one from the first half.
    Table.SetBLOBValuesModified(false, Cursor.get());
    EXPECT_EQ(Bytes(Record() + Slot + 6, Record() + Slot + 8), Hex("F0 F0"));
    Table.CancelRecord(Cursor.get(), false);
    EXPECT_EQ(Released.size(), 1u);
    EXPECT_NE(TQR4BlobBlocks::Find(Handle()), nullptr);
}

TEST_F(BlobFixture, ReleasedBlocksAreWipedWhileEncryptionIsInUse) {
    EncryptionInUse = true;
    WriteValue(Pattern(1000));
    Table.CancelRecord(Cursor.get(), false);
    ASSERT_EQ(Released.size(), 1u);
    // The hook sees the block after the wipe, and its header is zeroed along with the value.
    EXPECT_EQ(Released[0], std::vector<uint8_t>(Released[0].size(), 0));
}

TEST_F(BlobFixture, StaleHandlesAndBadStreams) {
    WriteValue(Pattern(10));
    const uint32_t handle = Handle();
    // Takes the block away behind the record's back: the slot still holds the handle and the field
    // is not NULL. Opening and clearing both report this, with different codes.
    TQR4BlobBlocks::Remove(handle);
    EXPECT_EQ(ErrorOf([&] { OpenBlob(bomRead); }), Error(10112, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { Table.ClearBLOBFieldInRecordBuffer(Record(), B); }), Error(10118, "Nil pointer occured"));
    // Setting the NULL bit makes the record stop claiming a value, so the stale handle is no
    // longer followed and the open below succeeds.
    SetBufferBit(true, B, Record());

    auto reader = OpenBlob(bomRead);
    uint8_t byte = 0;
    // Even a write of zero bytes is refused, so the check does not depend on the size.
    EXPECT_EQ(ErrorOf([&] { reader->Write(&byte, 0); }), Error(10115, "Cannot write to read only stream"));
    EXPECT_EQ(ErrorOf([&] { reader->SetSize(3); }), Error(10116, "Cannot write to read only stream"));

    Table.Fields().GetItem(B)->BLOBBlockSize = 0;
    EXPECT_EQ(ErrorOf([&] { OpenBlob(bomWrite); }), Error(10420, "Stream block size = 0 is not allowed"));
}

TEST_F(BlobFixture, LocalStreamsMarkTheirOwnWrites) {
    const std::vector<uint8_t> before(Record(), Record() + Cursor->FRecordBufferSize);
    auto empty = OpenBlob(bomWrite);
    uint8_t byte = 42;
    // Writing zero bytes does not mark the stream, and storing an unmarked stream leaves the whole
    // record as it was, NULL bit included.
    empty->Write(&byte, 0);
    EXPECT_FALSE(empty->Modified());
    Table.WriteBLOBFieldToRecordBuffer(Cursor.get(), B, empty.get());
    EXPECT_EQ(std::vector<uint8_t>(Record(), Record() + Cursor->FRecordBufferSize), before);

    auto one = OpenBlob(bomWrite);
    one->Write(&byte, 1);
    EXPECT_TRUE(one->Modified());
    Table.WriteBLOBFieldToRecordBuffer(Cursor.get(), B, one.get());
    EXPECT_EQ(OpenBlob(bomRead)->GetSize(), 1);

    auto sized = OpenBlob(bomWrite);
    // Changing the size counts as a change without any write. The value stored from it is three
    // bytes long and replaces the one-byte value.
    sized->SetSize(3);
    EXPECT_TRUE(sized->Modified());
    Table.WriteBLOBFieldToRecordBuffer(Cursor.get(), B, sized.get());
    EXPECT_EQ(OpenBlob(bomRead)->GetSize(), 3);
}

TEST_F(BlobFixture, ReadLockCounter) {
    Table.LockTableForRead(1);
    // The same session may lock again. The locks add up, so each one needs its own unlock before
    // the counter is back at zero.
    Table.LockTableForRead(1);
    EXPECT_EQ(Table.NumLocksForRead(), 2);
    Table.UnlockTableForRead(1);
    Table.UnlockTableForRead(1);
    EXPECT_EQ(Table.NumLocksForRead(), 0);
}

}  // namespace
}  // namespace qr4::core_test
