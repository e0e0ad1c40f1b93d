// The dataset's BLOB stream on the BLOB field DATA of a table (ID, DATA): what it
// writes is stored by the post whether the stream was freed before or is still held;
// the modified flag and the field-change notification follow real changes only; the
// cursor refuses a second writer, and the dataset a writer outside editing or on a
// read-only dataset.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "qr4/components/QR4BlobStream.h"
#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/components/ComponentsPeerProcess.h"
#include "tests/qr4/components/LocalCursorDataSet.h"
#include "tests/qr4/components/peer/BlobPeerCommands.h"

namespace qr4::components_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Test bytes that show a misplaced block. The multiplication alone repeats every 256 bytes; mixing
// in i >> 9 makes neighbouring stretches of 512 bytes differ. With Seed 7, byte 0 is 7 and byte
// 512 is 6.
Bytes Pattern(size_t Size, uint8_t Seed) {
    Bytes bytes(Size);
    for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + Seed) ^ (i >> 9));
    return bytes;
}

// Fixture with one session on a fresh file and a dataset open on table B. Tests write through the
// dataset's streams and check with Stored, which reads the same table through a separate cursor
// and so sees what was posted, not the dataset's edit buffer.
class BlobStreamTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        MakeDatabase(Path("db.qr4"));
        Session = FileSession(Path("db.qr4"), false);
        local_test::CreateTable(*Session, "B", {{"ID", aftInteger}, {"DATA", aftBlob}});
        Data = std::make_unique<LocalCursorDataSet>(*Session, "B");
        Data->Open();
        // The field belongs to the dataset and must not be used once Data is gone.
        DataField = Data->FieldByName(u"DATA");
    }
    void TearDown() override {
        // The dataset works on the session, so it goes first; the session is then disconnected
        // before it is freed.
        Data.reset();
        // gtest calls TearDown even when SetUp failed, possibly before the session was made.
        if (Session != nullptr) Session->SetConnected(false);
        Session.reset();
        ComponentsTest::TearDown();
    }

    // Appends the record ID with what Fill writes through the dataset.
    void AppendRecord(int32_t Id, const std::function<void()>& Fill) {
        // Fill runs between Append and Post, so it decides whether its stream is freed before the
        // post or handed out and still held during it.
        Data->Append();
        Data->FieldByName(u"ID")->SetAsInteger(Id);
        Fill();
        Data->Post();
    }
    // The stored BLOB of record Id, read through a cursor of its own.
    Bytes Stored(int32_t Id) {
        local_test::Cursor cursor(*Session, "B");
        cursor.Open();
        Bytes bytes;
        // A record that is not found gives the same empty result as an empty BLOB.
        if (cursor.Find(Id)) {
            // 1 is the number of the field DATA, counted from 0 after ID. The stream is given back
            // through InternalCloseBLOB with the same number and is not deleted here.
            TQR4Stream* stream = cursor->InternalCreateBlobStream(false, 1, bomRead);
            bytes.resize(static_cast<size_t>(stream->Size()));
            stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            cursor->InternalCloseBLOB(1);
        }
        cursor->CloseTable();
        return bytes;
    }
    std::unique_ptr<platform::TStream> Stream(platform::TBlobStreamMode Mode) {
        return Data->CreateBlobStream(DataField, Mode);
    }

    std::unique_ptr<TQR4LocalSession> Session;
    std::unique_ptr<LocalCursorDataSet> Data;
    platform::TField* DataField = nullptr;
};

TEST_F(BlobStreamTest, WrittenBytesAreStoredWhetherTheStreamIsFreedOrStillHeld) {
    const Bytes big = Pattern(1 << 20, 7);
    AppendRecord(1, [&] {
        // Local to the lambda, so the stream is already freed when AppendRecord posts.
        auto stream = Stream(platform::bmWrite);
        stream->WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
    });
    EXPECT_EQ(Stored(1), big);
    {
        // A second process reads the same bytes from the file.
        ComponentsPeerProcess peer;
        // 1 << 20 is the 1048576 of the reply; the hash is computed here from the bytes in memory
        // and by the peer from the file.
        EXPECT_EQ(peer.Ask("blobsum " + Path("db.qr4") + " B 1"),
                  "ok 1048576 " + peer_test::BlobHash(big.data(), big.size()));
        EXPECT_EQ(peer.Ask("quit"), "ok");
    }

    // Still held at the post: the post stores it; the late destruction does nothing more.
    const Bytes small = Pattern(3000, 9);
    // Declared outside the lambda, so the stream outlives both Fill and the post.
    std::unique_ptr<platform::TStream> held;
    AppendRecord(2, [&] {
        held = Stream(platform::bmWrite);
        held->WriteBuffer(small.data(), static_cast<int64_t>(small.size()));
    });
    auto* blob = dynamic_cast<TQR4BlobStream*>(held.get());
    ASSERT_NE(blob, nullptr);
    // The post detaches the stream but leaves its modified flag set; from then on a write is
    // refused with 10108.
    EXPECT_FALSE(blob->Attached());
    EXPECT_TRUE(blob->Modified());
    EXPECT_EQ(ErrorOf([&] { held->Write("x", 1); }).Code, 10108);
    // Destroying a detached stream must not notify again, so the number of notices is compared
    // before and after.
    const size_t notices = Data->FieldChanges.size();
    held.reset();
    EXPECT_EQ(Data->FieldChanges.size(), notices);
    EXPECT_EQ(Stored(2), small);
    EXPECT_EQ(Stored(1), big);

    // Editing: a read-write stream appends to the stored bytes.
    ASSERT_TRUE(Data->Locate(u"ID", platform::Variant::FromInt32(2), {}));
    Data->Edit();
    {
        auto stream = Stream(platform::bmReadWrite);
        EXPECT_EQ(stream->Size(), static_cast<int64_t>(small.size()));
        // The stream opens with the 3000 stored bytes; writing at their end keeps them and gives
        // 3004.
        stream->Seek(0, platform::soEnd);
        stream->WriteBuffer("tail", 4);
    }
    Data->Post();
    Bytes expected = small;
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(Stored(2), expected);
}

TEST_F(BlobStreamTest, ModifiedAndNotificationFollowRealChanges) {
    AppendRecord(1, [&] {
        auto stream = Stream(platform::bmWrite);
        stream->WriteBuffer("abcdef", 6);
    });
    ASSERT_TRUE(Data->Locate(u"ID", platform::Variant::FromInt32(1), {}));
    auto* field = dynamic_cast<platform::TBlobField*>(DataField);
    ASSERT_NE(field, nullptr);

    // Stored is the BLOB after the case was posted. The cases share one record and run in order,
    // so the one that shortens it has to come last.
    struct Case {
        const char* What;
        std::function<void(platform::TStream&)> Use;
        bool Modified;
        Bytes Stored;
    };
    // Setting the size counts as a change even when it stays the same, whereas reading, seeking
    // and writing zero bytes do not.
    const Case cases[] = {
        {"read and seek only, read-write", [](platform::TStream& S) {
             char buffer[4];
             S.Seek(2, platform::soBeginning);
             S.Read(buffer, 3);
             S.Seek(0, platform::soBeginning);
         }, false, {'a', 'b', 'c', 'd', 'e', 'f'}},
        {"size set to the current size", [](platform::TStream& S) { S.SetSize(S.Size()); }, true,
         {'a', 'b', 'c', 'd', 'e', 'f'}},
        {"write of nothing", [](platform::TStream& S) { S.Write("", 0); }, false, {'a', 'b', 'c', 'd', 'e', 'f'}},
        {"truncated at 2", [](platform::TStream& S) {
             S.Seek(2, platform::soBeginning);
             static_cast<TQR4BlobStream&>(S).Truncate();
         }, true, {'a', 'b'}},
    };
    for (const Case& c : cases) {
        Data->Edit();
        // Flag and notices are cleared after Edit, so what the checks find comes from the stream
        // alone.
        field->SetModified(false);
        Data->FieldChanges.clear();
        {
            // Freed at the end of the block, before the checks, so that whatever its destruction
            // reports is included.
            auto stream = Stream(platform::bmReadWrite);
            c.Use(*stream);
        }
        EXPECT_EQ(field->Modified(), c.Modified) << c.What;
        EXPECT_EQ(Data->FieldChanges, c.Modified ? std::vector<platform::TField*>{DataField}
                                                 : std::vector<platform::TField*>{})
            << c.What;
        Data->Post();
        EXPECT_EQ(Stored(1), c.Stored) << c.What;
    }

    // A write stream freed without writing empties the field.
    Data->Edit();
    field->SetModified(false);
    Data->FieldChanges.clear();
    // Created and destroyed in one statement: opening for write already discards the "ab" left by
    // the last case.
    Stream(platform::bmWrite).reset();
    EXPECT_TRUE(field->Modified());
    EXPECT_EQ(Data->FieldChanges, std::vector<platform::TField*>{DataField});
    Data->Post();
    EXPECT_EQ(Stored(1), Bytes{});
}

TEST_F(BlobStreamTest, WritersAreRefusedOutsideEditingTwiceAndOnReadOnlyDatasets) {
    // Leaves DATA unwritten; the record is there so that the dataset has a current one, and after
    // the post it is no longer editing.
    AppendRecord(1, [] {});
    ASSERT_FALSE(Data->IsEmpty());
    EXPECT_EQ(ErrorOf([&] { Stream(platform::bmWrite); }),
              (RaisedError{10111, WithCode("Dataset not in edit or insert mode", 10111)}));
    EXPECT_EQ(ErrorOf([&] { Stream(platform::bmReadWrite); }).Code, 10111);
    // Reading needs no edit state, so the same call that fails for both writing modes goes through
    // here.
    EXPECT_EQ(ErrorOf([&] { Stream(platform::bmRead); }).Code, -1);

    Data->Edit();
    {
        auto first = Stream(platform::bmWrite);
        // A reader may be opened beside the writer; it is the second writer that meets 10115. Both
        // streams are freed before Cancel.
        auto reader = Stream(platform::bmRead);
        EXPECT_EQ(ErrorOf([&] { Stream(platform::bmReadWrite); }),
                  (RaisedError{10115, WithCode("BLOB field already opened. FieldNo = 1, FieldName = DATA", 10115)}));
    }
    Data->Cancel();

    Data->SetReadOnly(true);
    // The dataset refuses first, with its own code 10107. Constructing the stream directly goes
    // past that check and meets the stream's own, 10106.
    EXPECT_EQ(ErrorOf([&] { Stream(platform::bmWrite); }).Code, 10107);
    EXPECT_EQ(ErrorOf([&] { TQR4BlobStream direct(DataField, platform::bmWrite); }),
              (RaisedError{10106, WithCode("Dataset is in read only mode", 10106)}));
    EXPECT_EQ(ErrorOf([&] { TQR4BlobStream direct(DataField, platform::bmRead); }).Code, -1);
}

}  // namespace
}  // namespace qr4::components_test
