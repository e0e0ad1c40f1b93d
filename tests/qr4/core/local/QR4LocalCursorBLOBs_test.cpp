// The local cursor's BLOB streams: creating and closing them, the checks of a writer,
// the write-back into the record buffer, the post and cancel, and the release of a
// dataset stream wrapped around a local stream.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Types.h"
#include "tests/qr4/core/local/DatasetStreamDouble.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::local_test {
namespace {

// Follows the BLOB streams that a local cursor keeps in a list, using one table with two BLOB
// fields at positions 2 and 3. Open and Written add streams to the list. Closing a field,
// clearing, posting and cancelling take them out, and differ in whether a writer's bytes reach the
// record. Value reads a field back from the current record buffer, and Listed shows how many
// streams are left. Some tests wrap a local stream in a dataset double to check that it is
// released once, whichever side closes first.
constexpr int32_t B = 2;
constexpr int32_t C = 3;

// Each test starts with ID = 1 in the current buffer and nothing posted, so Value can read bytes
// that exist in the buffer before the table holds the record.
class LocalCursorBLOBs : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        Session = NewSession(Path("db.qr4"), true);
        CreateTable(*Session, "T", {{"ID", aftInteger}, {"NAME", aftString, 10}, {"B", aftBlob}, {"C", aftMemo}});
        Cur = std::make_unique<Cursor>(*Session, "T");
        Cur->Open();
        Cur->NewRecord();
        Cur->SetInt(0, 1);
    }
    void TearDown() override {
        // The record in the buffer is dropped as a dataset drops it, with its values.
        if (Local().FIsOpen) Local().InternalCancel(true);
        // The cursor holds a pointer to the session, so it goes first, and both go before the base
        // class shuts the storage down.
        Cur.reset();
        Session.reset();
        LocalTest::TearDown();
    }

    TQR4LocalCursor& Local() { return **Cur; }
    TQR4Stream* Open(int32_t FieldNo, TQR4BLOBOpenMode Mode) { return Local().InternalCreateBlobStream(true, FieldNo, Mode); }
    // The stream comes back still open and listed. Its bytes are not in the record buffer until
    // the field is closed.
    TQR4Stream* Written(int32_t FieldNo, const std::string& Value) {
        TQR4Stream* stream = Open(FieldNo, bomWrite);
        stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
        return stream;
    }
    // The field's value in the current record buffer, read whole; "<NULL>" when NULL.
    std::string Value(int32_t FieldNo) {
        // The NULL bit belongs to the table's field, so the visible number is mapped first: with a
        // projection, visible field 0 may stand for table field 3.
        if (GetBufferBit(Local().VisibleFieldDefs()->GetItem(FieldNo)->FieldNoReference, Cur->Current()))
            return "<NULL>";
        TQR4Stream* reader = Local().InternalCreateBlobStream(false, FieldNo, bomRead);
        std::string bytes(static_cast<size_t>(reader->GetSize()), '\0');
        reader->SetPosition(0);
        if (!bytes.empty()) reader->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        // Only this reader is given back. Closing the whole field would also write back and free a
        // writer that the test still has open.
        Local().FreeBLOBStream(FieldNo, reader);
        return bytes;
    }
    size_t Listed() { return Local().BLOBStreams().size(); }

    std::unique_ptr<TQR4LocalSession> Session;
    std::unique_ptr<Cursor> Cur;
};

TEST_F(LocalCursorBLOBs, ReadersStandBesideOneWriterAndASecondWriterIsRefused) {
    Open(B, bomRead);
    Open(B, bomRead);
    Open(B, bomWrite);
    EXPECT_EQ(Listed(), 3u);
    const RaisedError opened{10115, WithCode("BLOB field already opened. FieldNo = 2, FieldName = B", 10115)};
    // Both writing modes clash with the open writer, and a refused open adds nothing to the list.
    EXPECT_EQ(ErrorOf([&] { Open(B, bomWrite); }), opened);
    EXPECT_EQ(ErrorOf([&] { Open(B, bomReadWrite); }), opened);
    EXPECT_EQ(Listed(), 3u);
}

TEST_F(LocalCursorBLOBs, OnlyTheCallersOwnWritesMarkAWriter) {
    TQR4Stream* stream = Open(B, bomWrite);
    EXPECT_FALSE(stream->Modified());
    // A write of zero bytes does not count as a change, while SetSize below marks the stream
    // although no byte is written.
    stream->Write("", 0);
    EXPECT_FALSE(stream->Modified());
    stream->Write("x", 1);
    EXPECT_TRUE(stream->Modified());
    TQR4Stream* sized = Open(C, bomWrite);
    sized->SetSize(3);
    EXPECT_TRUE(sized->Modified());
}

TEST_F(LocalCursorBLOBs, FieldNumbersAndAClosedCursorAreChecked) {
    // The table has four fields, numbered 0 to 3, so 4 is the first number past the end. Opening
    // and closing give the same text under different codes.
    const std::string invalid = "Invalid field number - FieldNo = 4, FieldCount = 4";
    EXPECT_EQ(ErrorOf([&] { Open(4, bomRead); }), (RaisedError{10110, WithCode(invalid, 10110)}));
    EXPECT_EQ(ErrorOf([&] { Local().InternalCloseBLOB(4); }), (RaisedError{10118, WithCode(invalid, 10118)}));
    Local().CloseTable();
    EXPECT_EQ(ErrorOf([&] { Open(B, bomRead); }), (RaisedError{10113, WithCode("Nil pointer occured", 10113)}));
    EXPECT_EQ(ErrorOf([&] { Local().InternalCloseBLOB(B); }), (RaisedError{10119, WithCode("Nil pointer occured", 10119)}));
}

TEST_F(LocalCursorBLOBs, ClosingAFieldFreesItsStreamsAndWritesWritersBack) {
    // Closing a field that has no streams is allowed and raises nothing.
    Local().InternalCloseBLOB(B);
    Open(B, bomRead);
    Open(B, bomRead);
    // The whole buffer is compared, because closing a field that has only readers must not change
    // a byte of the record.
    const std::vector<uint8_t> before(Cur->Current(), Cur->Current() + Local().FRecordBufferSize);
    Local().InternalCloseBLOB(B);
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(std::vector<uint8_t>(Cur->Current(), Cur->Current() + Local().FRecordBufferSize), before);

    Open(B, bomRead);
    Written(B, "abc");
    Open(C, bomRead);
    Local().InternalCloseBLOB(B);
    EXPECT_EQ(Listed(), 1u) << "the other field's stream stays";
    EXPECT_EQ(Value(B), "abc");
}

TEST_F(LocalCursorBLOBs, ClearingKeepsReadersOnlyWhenAskedForWritersOnly) {
    Open(B, bomRead);
    Written(C, "w");
    // With true only the writer on C goes. That is why C can be opened for writing again below,
    // where false then clears both streams.
    Local().ClearBLOBStreams(true);
    ASSERT_EQ(Listed(), 1u);
    EXPECT_EQ(Local().BLOBStreams()[0]->OpenMode(), bomRead);
    Written(C, "w");
    Local().ClearBLOBStreams(false);
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(Value(C), "<NULL>") << "clearing writes nothing back";
}

TEST_F(LocalCursorBLOBs, ADatasetStreamDestroyedByItsOwnerClosesTheFieldOnce) {
    auto fake = std::make_unique<TDatasetStreamDouble>(Local(), B, Open(B, bomWrite));
    fake->WriteBuffer("abc", 3);
    // Nothing else closes the field here: destroying the double alone must empty the list and
    // write "abc" back.
    fake.reset();
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(Value(B), "abc");
}

TEST_F(LocalCursorBLOBs, ClosingAFieldReleasesItsDatasetStreamThroughTheHook) {
    auto fake = std::make_unique<TDatasetStreamDouble>(Local(), B, Open(B, bomWrite));
    fake->WriteBuffer("abc", 3);
    Open(B, bomRead);
    // The double outlives its local stream in this order, so the close must unlink it. Its own
    // destruction later then finds nothing left to close.
    Local().InternalCloseBLOB(B);
    EXPECT_EQ(fake->Releases, 1);
    EXPECT_FALSE(fake->Linked());
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(Value(B), "abc");
    fake.reset();  // does nothing more
    EXPECT_EQ(Listed(), 0u);
}

TEST_F(LocalCursorBLOBs, APostStoresOnlyWritersThatWereClosedOrHaveADatasetStream) {
    // This writer is neither closed nor wrapped, so the post drops it and the field is stored as
    // NULL.
    Written(B, "lost");
    Local().InternalInsert();
    Local().InternalPost(true);
    ASSERT_EQ(Local().FErrorCode, 0);
    EXPECT_EQ(Listed(), 0u);
    // Find reads the stored record into the current buffer, so Value shows what the post saved and
    // not what the buffer held before.
    ASSERT_TRUE(Cur->Find(1));
    EXPECT_EQ(Value(B), "<NULL>");

    Cur->NewRecord();
    Cur->SetInt(0, 2);
    Written(B, "kept");
    // Closing first moves "kept" into the record buffer, from where the post stores it.
    Local().InternalCloseBLOB(B);
    Local().InternalPost(true);
    ASSERT_EQ(Local().FErrorCode, 0);

    Cur->NewRecord();
    Cur->SetInt(0, 3);
    auto fake = std::make_unique<TDatasetStreamDouble>(Local(), B, Open(B, bomWrite));
    fake->WriteBuffer("wrapped", 7);
    // The wrapped writer is still open here. The post itself releases the double and writes its
    // bytes back before storing the record.
    Local().InternalPost(true);
    ASSERT_EQ(Local().FErrorCode, 0);
    EXPECT_EQ(fake->Releases, 1);
    EXPECT_EQ(Listed(), 0u);

    ASSERT_TRUE(Cur->Find(2));
    EXPECT_EQ(Value(B), "kept");
    ASSERT_TRUE(Cur->Find(3));
    EXPECT_EQ(Value(B), "wrapped");
    fake.reset();
}

TEST_F(LocalCursorBLOBs, ReadingAFieldValueClosesOnlyItsOwnStream) {
    Written(B, "abc");
    Local().InternalCloseBLOB(B);
    // The record buffer holds "abc" while "new" exists only in the open writer, so the value read
    // below must be the old one and the writer must stay listed.
    TQR4Stream* writer = Written(B, "new");
    TQR4Variant value;
    Local().GetFieldValue(value, B, true, true);
    EXPECT_EQ(std::string(static_cast<const char*>(value.pData()), 3), "abc");
    ASSERT_EQ(Listed(), 1u);
    EXPECT_EQ(Local().BLOBStreams()[0], writer);
}

TEST_F(LocalCursorBLOBs, AProjectedWriterWritesItsTableField) {
    auto visible = std::make_unique<TQR4FieldDefs>();
    // The visible order is reversed: visible 0 is table field 3 and visible 1 is table field 2.
    for (int32_t field : {C, B}) {
        TQR4FieldDef* copy = visible->AddCreated();
        copy->Assign(*Local().FieldDefs()->GetItem(field));
        // Set after Assign, so that a reference copied from the source cannot replace it.
        copy->FieldNoReference = field;
    }
    Local().FVisibleFieldDefs = std::move(visible);
    TQR4Stream* stream = Written(0, "memo");
    // The stream was opened as visible field 0 but reports table field 3, while the close below
    // again takes the visible number.
    EXPECT_EQ(static_cast<TQR4LocalBLOBStream*>(stream)->FieldNo(), C);
    Local().InternalCloseBLOB(0);
    EXPECT_EQ(Value(0), "memo");
}

TEST_F(LocalCursorBLOBs, ACancelledEditLeavesTheFieldAndGivesItsMemoryBack) {
    Written(C, "before");
    Local().InternalCloseBLOB(C);
    Local().InternalPost(true);
    ASSERT_EQ(Local().FErrorCode, 0);
    ASSERT_TRUE(Cur->Find(1));
    // Taken once the record is posted and read back, so that the later comparison covers only the
    // memory used by the edit and its writer.
    const int64_t total = MemoryTotal();
    Local().InternalEdit();
    // The test fills the edit buffer itself, in the place of a dataset, before the field is
    // changed.
    std::memcpy(Local().FEditRecordBuffer, Cur->Current(), static_cast<size_t>(Local().FRecordBufferSize));
    Written(C, "after");
    Local().InternalCancel(false);
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(MemoryTotal(), total);
    // The record is read again, so that "before" comes from the table and not from a buffer left
    // over from the edit.
    ASSERT_TRUE(Cur->Find(1));
    EXPECT_EQ(Value(C), "before");
}

}  // namespace
}  // namespace qr4::local_test
