// The component BLOB stream: reading and writing a BLOB field of the current
// record, the field-change notification, the refusals, and what happens when the
// record is posted while a stream is still open.

#include "qrd/components/QRDBlobStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "qrd/components/QRDDataSet.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/platform/db/RecordingLink.h"
#include "tests/qrd/components/DataSetTestSupport.h"

namespace qrd::components_test {
namespace {

// Adds a recording link to the dataset fixture, so that a test can count field-change
// notifications besides checking bytes. Log is declared before Link because the link writes into
// it and has to be destroyed first.
class BlobStream : public DataSetFixture {
protected:
    // Customers with a link that logs the notifications the dataset sends.
    TTableDataSet& OpenCustomers() {
        TTableDataSet& customers = Open(u"customers");
        Source = std::make_unique<platform::TDataSource>(nullptr);
        Source->SetDataSet(&customers);
        Link = std::make_unique<platform_test::TRecordingLink>(Log);
        Link->SetDataSource(Source.get());
        // Attaching the link may itself be logged; clearing here leaves the log to what the test
        // does.
        Log.clear();
        return customers;
    }
    // Counts only the entries that name the photo field, so other notifications in the log do no
    // harm.
    int PhotoChanges() const { return static_cast<int>(std::count(Log.begin(), Log.end(), "RecordChanged(photo)")); }
    // Reads the whole stream whatever its position was, and leaves the position at the end.
    static std::string Bytes(platform::TStream& Stream) {
        std::string bytes(static_cast<size_t>(Stream.Size()), '\0');
        Stream.SetPosition(0);
        Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        return bytes;
    }
    // The link and the data source are released before the base fixture is torn down, as they are
    // attached to a dataset that comes from it.
    void TearDown() override {
        Link.reset();
        Source.reset();
        DataSetFixture::TearDown();
    }

    std::vector<std::string> Log;
    std::unique_ptr<platform::TDataSource> Source;
    std::unique_ptr<platform_test::TRecordingLink> Link;
};

// In browse state a stream for writing is refused, while reading works. A stream belongs to the
// record that was current when it was made, so a new one is made after Next.
TEST_F(BlobStream, ReadingInBrowseGivesTheCurrentRecordsBytesWritingIsRefused) {
    TTableDataSet& customers = OpenCustomers();
    platform::TField* photo = customers.FieldByName(u"photo");
    EXPECT_EQ(ErrorText([&] { customers.CreateBlobStream(photo, platform::bmWrite); }),
              EngineText("Dataset not in edit or insert mode", 10111));
    auto stream = customers.CreateBlobStream(photo, platform::bmRead);
    EXPECT_EQ(Bytes(*stream), components_test::Customers()[0].Photo);
    stream.reset();
    customers.Next();
    stream = customers.CreateBlobStream(photo, platform::bmRead);
    EXPECT_EQ(Bytes(*stream), "photo of Bob");
}

// Opening for writing empties the field, which is a change even when nothing is written; opening
// for reading and writing keeps the bytes, and then only a write of at least one byte counts.
TEST_F(BlobStream, FieldChangeNotifications) {
    struct Case {
        const char* Name;
        platform::TBlobStreamMode Mode;
        int WriteBytes;  // -1: no Write call
        int Changes;
        // Whether opening in this mode drops the old bytes.
        bool Emptied;
    };
    const Case cases[] = {
        {"read stream", platform::bmRead, -1, 0, false},
        {"read-write stream writing 0 bytes", platform::bmReadWrite, 0, 0, false},
        {"read-write stream writing 2 bytes", platform::bmReadWrite, 2, 1, false},
        {"write stream writing nothing", platform::bmWrite, -1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTableDataSet& customers = OpenCustomers();
        customers.Next();  // Bob
        std::string before;
        {
            auto reader = customers.CreateBlobStream(customers.FieldByName(u"photo"), platform::bmRead);
            // Read anew for each case, because earlier cases have posted to the same record: the
            // last case finds "PHoto of Bob".
            before = Bytes(*reader);
        }
        customers.Edit();
        // Cleared after Edit, so that only the notifications of the stream are counted.
        Log.clear();
        {
            auto stream = customers.CreateBlobStream(customers.FieldByName(u"photo"), c.Mode);
            if (c.WriteBytes >= 0) stream->Write("PH", c.WriteBytes);
        }
        // Counted after the inner block has destroyed the stream, so a notification sent at its
        // close is included.
        EXPECT_EQ(PhotoChanges(), c.Changes);
        customers.Post();
        auto stream = customers.CreateBlobStream(customers.FieldByName(u"photo"), platform::bmRead);
        std::string expected = c.Emptied ? "" : before;
        // The write starts at position 0 and overwrites in place, so "photo of Bob" turns into
        // "PHoto of Bob" and keeps its length.
        if (c.WriteBytes > 0) expected.replace(0, 2, "PH");
        EXPECT_EQ(Bytes(*stream), expected);
        stream.reset();
        customers.Close();
    }
}

// The stream is built directly here. It takes its dataset from the field, and an in-memory dataset
// of the platform is not one it can work with.
TEST_F(BlobStream, AFieldOfAnotherKindOfDatasetIsRefused) {
    platform_test::TMemDataSet other;
    other.AddField(u"b", platform::ftBlob);
    other.Open();
    EXPECT_EQ(ErrorText([&] { TQRDBlobStream stream(other.FieldByName(u"b"), platform::bmRead); }),
              EngineText("The dataset object is not TQRDdataset compatible", 11633));
}

// The dataset is in browse state as well, yet the error is the read-only one, so that check comes
// before the one for the edit state. The two attempts differ in path and in mode, and give the
// same text with different codes.
TEST_F(BlobStream, WritingOnAReadOnlyDatasetIsRefused) {
    TTableDataSet& customers = Table(u"customers");
    customers.SetReadOnly(true);
    customers.Open();
    platform::TField* photo = customers.FieldByName(u"photo");
    EXPECT_EQ(ErrorText([&] { customers.CreateBlobStream(photo, platform::bmWrite); }),
              EngineText("Dataset is in read only mode", 10107));
    EXPECT_EQ(ErrorText([&] { TQRDBlobStream stream(photo, platform::bmReadWrite); }),
              EngineText("Dataset is in read only mode", 10106));
    auto stream = customers.CreateBlobStream(photo, platform::bmRead);
    EXPECT_EQ(stream->Size(), 6);
}

TEST_F(BlobStream, AMebibyteWrittenPostedAndReadBackAfterReopen) {
    std::string data(1 << 20, '\0');
    // The fixed seed gives the same 1,048,576 bytes in every run.
    std::mt19937 random(42);
    for (char& c : data) c = static_cast<char>(random());
    {
        // The dataset is given a cursor owned by the test instead of opening its own, so that the
        // closes counted per field can be read from it.
        TCountingCursor cursor;
        cursor.SetSession(&Session());
        cursor.SetTableName(u"customers");
        cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        TTableDataSet& customers = Table(u"customers");
        customers.SetExternalHandle(&cursor);
        customers.Open();
        Source = std::make_unique<platform::TDataSource>(nullptr);
        Source->SetDataSet(&customers);
        Link = std::make_unique<platform_test::TRecordingLink>(Log);
        Link->SetDataSource(Source.get());
        customers.Last();
        customers.Edit();
        Log.clear();
        {
            auto stream = customers.CreateBlobStream(customers.FieldByName(u"photo"), platform::bmWrite);
            stream->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
        }
        EXPECT_EQ(PhotoChanges(), 1);
        customers.Post();
        // Written back once: by the stream's close, not again by the post.
        EXPECT_EQ(cursor.Closes[CustomerPhoto], 1);
        Link.reset();
        Source.reset();
        // The dataset is closed and detached, and its cursor flag taken back, before the cursor
        // closes its table; the cursor ends with this block.
        customers.Close();
        customers.SetExternalHandle(nullptr);
        customers.SetDBFlag(QRDDBFlagCursor, false);
        cursor.CloseTable();
    }
    TTableDataSet& again = Open(u"customers");
    again.Last();
    auto stream = again.CreateBlobStream(again.FieldByName(u"photo"), platform::bmRead);
    // Comparing inside EXPECT_TRUE keeps a failure from printing a megabyte for each side.
    EXPECT_TRUE(Bytes(*stream) == data);
}

// The write stream starts empty, so the three bytes written become the whole photo, not a new
// beginning of the old one.
TEST_F(BlobStream, AStreamStillOpenAtPostIsWrittenBackAndThenClosed) {
    TTableDataSet& customers = OpenCustomers();
    customers.Edit();
    auto stream = customers.CreateBlobStream(customers.FieldByName(u"photo"), platform::bmWrite);
    stream->WriteBuffer("new", 3);
    customers.Post();
    // The post let go of the engine stream: the component stream reads and writes
    // nothing more, and its destruction changes nothing.
    EXPECT_EQ(static_cast<TQRDBlobStream&>(*stream).EngineStream(), nullptr);
    EXPECT_THROW(stream->Write("x", 1), platform::EStreamError);
    stream.reset();
    customers.Close();
    customers.Open();
    auto reread = customers.CreateBlobStream(customers.FieldByName(u"photo"), platform::bmRead);
    EXPECT_EQ(Bytes(*reread), "new");
}

// The edit is never posted, so the close drops "gone" and the reopened record still has the photo
// of the fixture. A writer and a reader are open on the same field, and both must be detached.
TEST_F(BlobStream, AStreamOutlivingItsClosedDatasetIsLetGoWithoutItsField) {
    TTableDataSet& customers = OpenCustomers();
    customers.Edit();
    auto writer = customers.CreateBlobStream(customers.FieldByName(u"photo"), platform::bmWrite);
    writer->WriteBuffer("gone", 4);
    auto reader = customers.CreateBlobStream(customers.FieldByName(u"photo"), platform::bmRead);
    // The close frees the fields, then the cursor lets go of both streams (ASan: no field
    // is touched after it was freed).
    customers.Close();
    EXPECT_EQ(static_cast<TQRDBlobStream&>(*writer).EngineStream(), nullptr);
    EXPECT_EQ(static_cast<TQRDBlobStream&>(*reader).EngineStream(), nullptr);
    writer.reset();
    reader.reset();
    customers.Open();
    auto reread = customers.CreateBlobStream(customers.FieldByName(u"photo"), platform::bmRead);
    EXPECT_EQ(Bytes(*reread), components_test::Customers()[0].Photo);
}

// GetFieldValue and SetFieldValue carry a whole BLOB in one variant. The bytes are taken by
// DataSize and not up to a zero byte. The same variant is filled twice, so the second read must
// also bring the size down to the 3 bytes of "abc".
TEST_F(BlobStream, FieldValuesOfBlobsGoThroughTheStream) {
    TTableDataSet& customers = Open(u"customers");
    TQRDVariant value(bftUnknown);
    customers.GetFieldValue(value, CustomerPhoto, false, true);
    ASSERT_FALSE(value.IsNull());
    EXPECT_EQ(std::string(static_cast<const char*>(value.PData()), static_cast<size_t>(value.DataSize())),
              components_test::Customers()[0].Photo);

    customers.Edit();
    TQRDVariant text(bftVarchar);
    text.SetAsString("abc");
    customers.SetFieldValue(text, CustomerPhoto, false);
    customers.Post();
    customers.GetFieldValue(value, CustomerPhoto, false, true);
    EXPECT_EQ(std::string(static_cast<const char*>(value.PData()), static_cast<size_t>(value.DataSize())), "abc");
}

}  // namespace
}  // namespace qrd::components_test
