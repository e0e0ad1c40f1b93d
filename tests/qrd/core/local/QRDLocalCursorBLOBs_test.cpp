// The local cursor's BLOB streams on a memory table (ID integer, M memo, P BLOB):
// the stream list, writers and readers of one field, what the close and the post
// store, and component streams released through their hook, never freed here.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/storage/tables/QRDDiskDatabaseData.h"
#include "qrd/storage/tables/QRDMemEngineDatabase.h"
#include "qrd/storage/tables/QRDMemEngineTables.h"
#include "tests/qrd/core/base/BLOBStreamDoubles.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TFakeUserBLOBStream;

// These numbers are the order of the defs.Field calls in SetUp, so the two must change together.
// They count table fields. Once a projection is set, the cursor's calls take visible field numbers
// instead.
constexpr int32_t FieldID = 0;
constexpr int32_t FieldM = 1;
constexpr int32_t FieldP = 2;

// A memory table that counts the values written back into a record buffer.
class TCountingMemoryTable : public TQRDMemoryTableData {
public:
    using TQRDMemoryTableData::TQRDMemoryTableData;
    // Counts before it passes the call on, so a write that raises is counted as well.
    void WriteBLOBFieldToRecordBuffer(TQRDCursor* Cursor, int32_t FieldNo, TQRDStream* BLOBStream) override {
        ++WriteBacks;
        TQRDMemoryTableData::WriteBLOBFieldToRecordBuffer(Cursor, FieldNo, BLOBStream);
    }
    // Runs on for the table's whole life, including the writes made by Insert. Tests therefore
    // take the value before a step and compare the difference.
    int32_t WriteBacks = 0;
};

// Makes every table of this database a counting one, so the local cursor's own CreateTable yields
// a table whose write-backs can be seen.
class TCountingMemoryDatabase : public TQRDMemoryDatabaseData {
public:
    TQRDTableData* CreateTableData(TQRDCursor* Cursor) override {
        auto* table = new TCountingMemoryTable(this, Cursor->MemoryTableAllocBy());
        // The name is set first, so the table is already named when the database takes it up.
        table->SetTableName(Cursor->TableName());
        AddTableData(table);
        return table;
    }
};

// One memory table T with one open cursor and one record buffer that the test allocates and the
// cursor only points to. A typical test inserts a record, goes to it, starts an edit, opens
// streams with InternalCreateBlobStream, and then looks at the stream list, the release counts of
// component streams and the value read back after a close, post or cancel.
class LocalCursorBLOBs : public ::testing::Test {
protected:
    void SetUp() override {
        TQRDDatabaseDataRegistry::Create();
        StartUpStorageTables();
        Db = std::make_unique<TCountingMemoryDatabase>();
        Db->ConnectSession(&Session);
        Session.Database = Db.get();
        {
            core_test::TTableDefs defs;
            defs.Field(u"ID", aftInteger);
            defs.Field(u"M", aftMemo);
            defs.Field(u"P", aftBlob);
            // A separate cursor creates T and is destroyed at the end of this block, before Cursor
            // opens the same table, also exclusively.
            TQRDLocalCursor creator;
            Prepare(creator);
            creator.CreateTable(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        }
        Cursor = std::make_unique<TQRDLocalCursor>();
        Prepare(*Cursor);
        // Null definitions mean that the table is opened as it was created.
        Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        Buffer = Cursor->AllocateRecordBuffer();
        Cursor->SetCurrentRecordBuffer(Buffer);
    }
    // The buffer is freed through the cursor, so it has to go after the table is closed and before
    // the cursor is destroyed. The null check covers a SetUp that stopped early, as gtest still
    // runs TearDown then. A test may have closed the table already, in which case CloseTable runs
    // a second time.
    void TearDown() override {
        if (Cursor != nullptr) {
            Cursor->CloseTable();
            Cursor->FreeRecordBuffer(Buffer);
            Cursor.reset();
        }
        Db->DisconnectSession(&Session);
        Db.reset();
        ShutDownStorageTables();
        TQRDDatabaseDataRegistry::Free();
    }

    // The creator and the test's cursor get the same settings, so both mean the same table T.
    void Prepare(TQRDLocalCursor& C) {
        C.SetSession(&Session);
        C.SetTableName(u"T");
        C.SetInMemory(true);
        C.SetExclusive(true);
    }
    // The cast holds because TCountingMemoryDatabase makes no other kind of table. It needs an
    // open table, so take counts before CloseTable.
    TCountingMemoryTable& Table() { return static_cast<TCountingMemoryTable&>(*Cursor->TableData()); }
    size_t Listed() const { return Cursor->BLOBStreams()->size(); }

    // A new record with ID Id, before its BLOB values and post.
    void StartInsert(int32_t Id) {
        std::memset(Buffer, 0, static_cast<size_t>(Cursor->RecordBufferSize()));
        Cursor->InternalInitRecord(Buffer, true);
        Cursor->SetFieldData(FieldID, &Id, Buffer);
    }
    // Inserts and posts a whole record. The memo's writer is closed before the post, since a post
    // drops an open writer that has no component stream. An empty M opens no stream at all and
    // leaves the field as InternalInitRecord set it. The ASSERT ends only this helper, and the
    // calling test goes on.
    void Insert(int32_t Id, const std::string& M) {
        StartInsert(Id);
        if (!M.empty()) Write(Cursor->InternalCreateBlobStream(true, FieldM, bomWrite), M, true);
        Cursor->InternalPost(true);
        ASSERT_EQ(Cursor->ErrorCode(), 0) << platform::WideToUtf8(Cursor->ErrorMessage());
    }
    // Close always closes FieldM, whichever field Stream belongs to, so pass true only for a
    // stream of M.
    void Write(TQRDStream* Stream, const std::string& Text, bool Close) {
        Stream->WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
        if (Close) Cursor->InternalCloseBLOB(FieldM);
    }
    // Puts the cursor on the record with ID Id, read into the current buffer.
    void GoTo(int32_t Id) {
        // InternalFirst stands before the first record, so the first grmNext delivers record one
        // and the loop misses none.
        Cursor->InternalFirst();
        while (Cursor->GetRecordBuffer(grmNext) == grrOK) {
            int32_t id = 0;
            Cursor->GetFieldData(FieldID, &id, Buffer);
            if (id == Id) return;
        }
        // Ends GoTo alone. The test continues with the cursor past the last record, and its later
        // checks may fail as a consequence.
        FAIL() << "no record " << Id;
    }
    // The value of visible field FieldNo of the current record, read through a stream.
    std::string Value(int32_t FieldNo) {
        // Closing the field at the end frees every stream listed for it, not just this one, so a
        // test must not hold other streams of FieldNo across this call.
        TQRDStream* stream = Cursor->InternalCreateBlobStream(false, FieldNo, bomRead);
        std::string text(static_cast<size_t>(stream->Size()), '\0');
        stream->SetPosition(0);
        if (!text.empty()) stream->ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
        Cursor->InternalCloseBLOB(FieldNo);
        return text;
    }

    core_test::TSessionDouble Session;
    std::unique_ptr<TCountingMemoryDatabase> Db;
    std::unique_ptr<TQRDLocalCursor> Cursor;
    uint8_t* Buffer = nullptr;
};

// One field takes one writer at a time, while readers may stand beside it. Both bomWrite and
// bomReadWrite count as writers and are refused with 10115. The refused calls leave nothing in the
// list: one writer and two readers make 3, and the writer of P makes 4.
TEST_F(LocalCursorBLOBs, ASecondWriterIsRefusedBesideAWriterAndReaders) {
    Insert(1, "old");
    GoTo(1);
    Cursor->InternalEdit();
    TQRDStream* writer = Cursor->InternalCreateBlobStream(false, FieldM, bomWrite);
    Cursor->InternalCreateBlobStream(false, FieldM, bomRead);
    Cursor->InternalCreateBlobStream(false, FieldM, bomRead);
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCreateBlobStream(false, FieldM, bomWrite); }),
              Error(10115, "BLOB field already opened. FieldNo = 1, FieldName = M"));
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCreateBlobStream(false, FieldM, bomReadWrite); }).Code, 10115);
    EXPECT_EQ(Listed(), 3u);
    // A writer of another field is no conflict.
    Cursor->InternalCreateBlobStream(false, FieldP, bomWrite);
    EXPECT_EQ(Listed(), 4u);
    writer->WriteBuffer("w", 1);
    Cursor->InternalCancel(false);
}

TEST_F(LocalCursorBLOBs, ClosingAFieldFreesAllItsStreamsAndWritesItOnce) {
    Insert(1, "old");
    GoTo(1);
    Cursor->InternalEdit();
    TQRDStream* reader = Cursor->InternalCreateBlobStream(false, FieldM, bomRead);
    EXPECT_EQ(reader->Size(), 3);
    Cursor->InternalCreateBlobStream(false, FieldM, bomRead);
    TQRDStream* writer = Cursor->InternalCreateBlobStream(false, FieldM, bomWrite);
    Cursor->InternalCreateBlobStream(false, FieldP, bomRead);
    writer->WriteBuffer("new", 3);
    // Taken after Insert, because closing the writer there has already raised the count.
    const int32_t before = Table().WriteBacks;
    // One call ends two readers and a writer of M. Only the writer has something to store, hence a
    // single write-back for three streams.
    Cursor->InternalCloseBLOB(FieldM);
    EXPECT_EQ(Table().WriteBacks - before, 1);
    EXPECT_EQ(Listed(), 1u);  // the reader of P
    Cursor->InternalPost(false);
    ASSERT_EQ(Cursor->ErrorCode(), 0);
    GoTo(1);
    EXPECT_EQ(Value(FieldM), "new");
}

// Valid numbers run from 0 to FieldCount - 1, here 0 to 2. Creating and closing report the same
// faults under different codes: 10110 and 10118 for a bad number, 10113 and 10119 for a closed
// cursor.
TEST_F(LocalCursorBLOBs, FieldNumbersAndAClosedCursorAreRefused) {
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCreateBlobStream(false, 3, bomRead); }),
              Error(10110, "Invalid field number - FieldNo = 3, FieldCount = 3"));
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCreateBlobStream(false, -1, bomRead); }).Code, 10110);
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCloseBLOB(3); }),
              Error(10118, "Invalid field number - FieldNo = 3, FieldCount = 3"));
    Cursor->CloseTable();
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCreateBlobStream(false, FieldM, bomRead); }),
              Error(10113, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCloseBLOB(FieldM); }), Error(10119, "Nil pointer occured"));
    // Nothing to clear on a closed cursor.
    Cursor->ClearBLOBStreams(false);
}

TEST_F(LocalCursorBLOBs, ADamagedListIsReported) {
    // A null entry stands for the damage. Creating, closing and clearing each walk the list and
    // report it under a code of their own.
    Cursor->BLOBStreams()->push_back(nullptr);
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCreateBlobStream(false, FieldM, bomWrite); }).Code, 10114);
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCloseBLOB(FieldM); }).Code, 10120);
    EXPECT_EQ(ErrorOf([&] { Cursor->ClearBLOBStreams(false); }).Code, 10121);
    // The null entry must be gone before TearDown, whose CloseTable also releases the listed
    // streams.
    Cursor->BLOBStreams()->clear();
}

// The post releases the writers still open: one without a component stream is
// dropped unwritten, so a caller that writes through the engine stream alone
// closes it first.
TEST_F(LocalCursorBLOBs, APostStoresOnlyTheWritersThatWereClosed) {
    struct Case {
        const char* name;
        bool closeFirst;
        const char* stored;
    };
    const Case cases[] = {{"left open", false, "old"}, {"closed first", true, "abc"}};
    int32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own record, ID 1 and then ID 2, so the value stored by one cannot pass
        // for the result of the other.
        Insert(++id, "old");
        GoTo(id);
        Cursor->InternalEdit();
        Write(Cursor->InternalCreateBlobStream(false, FieldM, bomWrite), "abc", c.closeFirst);
        Cursor->InternalPost(false);
        EXPECT_EQ(Cursor->ErrorCode(), 0);
        EXPECT_EQ(Listed(), 0u);
        GoTo(id);
        EXPECT_EQ(Value(FieldM), c.stored);
    }
}

TEST_F(LocalCursorBLOBs, AnInsertStoresAValueWrittenAndClosedWithoutAComponentStream) {
    Insert(1, "xyz");
    GoTo(1);
    EXPECT_EQ(Value(FieldM), "xyz");
    // P was never written, and a field without a value reads as a stream of size 0.
    EXPECT_EQ(Value(FieldP), "");
}

TEST_F(LocalCursorBLOBs, APostReleasesAnAttachedWriterOnceAndPostsItsValue) {
    Insert(1, "old");
    GoTo(1);
    Cursor->InternalEdit();
    auto* engine = static_cast<TQRDLocalBLOBStream*>(Cursor->InternalCreateBlobStream(false, FieldM, bomWrite));
    // Ties the component stream to the engine stream and to the cursor. With the cursor at hand,
    // its release hook can close the field, which is how the post stores "via user" although the
    // test never closes the writer.
    auto user = std::make_unique<TFakeUserBLOBStream>(engine, Cursor.get(), FieldM);
    user->WriteBuffer("via user", 8);
    const int32_t before = Table().WriteBacks;
    Cursor->InternalPost(false);
    ASSERT_EQ(Cursor->ErrorCode(), 0);
    EXPECT_EQ(user->ReleaseCount(), 1);
    EXPECT_EQ(user->EngineStream(), nullptr);
    // The value is written back once, by the close inside the hook. The post must not write it a
    // second time.
    EXPECT_EQ(Table().WriteBacks - before, 1);
    EXPECT_EQ(Listed(), 0u);
    // Its owner frees it later; that does nothing more.
    user.reset();
    GoTo(1);
    EXPECT_EQ(Value(FieldM), "via user");
}

TEST_F(LocalCursorBLOBs, ACancelReleasesAnAttachedWriterAndTheCloseAnAttachedReaderEachOnce) {
    Insert(1, "old");
    GoTo(1);
    Cursor->InternalEdit();
    auto* reader = static_cast<TQRDLocalBLOBStream*>(Cursor->InternalCreateBlobStream(false, FieldP, bomRead));
    TFakeUserBLOBStream readerUser(reader, Cursor.get(), FieldP);
    auto* writer = static_cast<TQRDLocalBLOBStream*>(Cursor->InternalCreateBlobStream(false, FieldM, bomWrite));
    TFakeUserBLOBStream writerUser(writer, Cursor.get(), FieldM);
    writerUser.WriteBuffer("dropped", 7);
    // A cancel releases writers only. The reader of P stays listed and attached until CloseTable,
    // so its release count goes from 0 to 1 there, while the writer's stays at 1.
    Cursor->InternalCancel(false);
    EXPECT_EQ(Cursor->ErrorCode(), 0);
    EXPECT_EQ(writerUser.ReleaseCount(), 1);
    EXPECT_EQ(readerUser.ReleaseCount(), 0);
    EXPECT_EQ(Listed(), 1u);
    Cursor->CloseTable();
    EXPECT_EQ(readerUser.ReleaseCount(), 1);
    EXPECT_EQ(writerUser.ReleaseCount(), 1);
    EXPECT_EQ(readerUser.EngineStream(), nullptr);
    // The same cursor and Buffer serve again after the reopen, and "old" shows that the cancelled
    // text never reached the table.
    Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    GoTo(1);
    EXPECT_EQ(Value(FieldM), "old");
}

TEST_F(LocalCursorBLOBs, ClearingEveryStreamReleasesEachAttachedStreamOnce) {
    Insert(1, "old");
    GoTo(1);
    Cursor->InternalEdit();
    // Readers of M before and after an attached writer of M: the writer's close
    // takes all three out of the list while the walk stands past the first.
    Cursor->InternalCreateBlobStream(false, FieldM, bomRead);
    auto* writer = static_cast<TQRDLocalBLOBStream*>(Cursor->InternalCreateBlobStream(false, FieldM, bomWrite));
    TFakeUserBLOBStream writerUser(writer, Cursor.get(), FieldM);
    auto* reader = static_cast<TQRDLocalBLOBStream*>(Cursor->InternalCreateBlobStream(false, FieldM, bomRead));
    TFakeUserBLOBStream readerUser(reader, Cursor.get(), FieldM);
    auto* other = static_cast<TQRDLocalBLOBStream*>(Cursor->InternalCreateBlobStream(false, FieldP, bomWrite));
    TFakeUserBLOBStream otherUser(other, Cursor.get(), FieldP);
    // Four entries are listed, a bare reader of M and three attached streams. Passing false clears
    // readers as well as writers. Each attached stream must be released exactly once, even though
    // the close of M removes entries the walk has not reached.
    Cursor->ClearBLOBStreams(false);
    EXPECT_EQ(Listed(), 0u);
    EXPECT_EQ(writerUser.ReleaseCount(), 1);
    EXPECT_EQ(readerUser.ReleaseCount(), 1);
    EXPECT_EQ(otherUser.ReleaseCount(), 1);
    Cursor->InternalCancel(false);
}

TEST_F(LocalCursorBLOBs, AHookThatDoesNotCloseTheFieldStillLetsItsEntryGo) {
    Insert(1, "old");
    GoTo(1);
    Cursor->InternalEdit();
    auto* writer = static_cast<TQRDLocalBLOBStream*>(Cursor->InternalCreateBlobStream(false, FieldM, bomWrite));
    // Without a cursor the hook cannot close the field, so nothing takes the entry out on its
    // behalf. ClearBLOBStreams has to drop the entry itself, or its walk would meet it again.
    TFakeUserBLOBStream user(writer, nullptr, FieldM);
    Cursor->ClearBLOBStreams(true);
    EXPECT_EQ(user.ReleaseCount(), 1);
    EXPECT_EQ(Listed(), 0u);
    Cursor->InternalCancel(false);
}

TEST_F(LocalCursorBLOBs, AProjectionMapsVisibleFieldsToTableFields) {
    Insert(1, "memo");
    GoTo(1);
    auto visible = std::make_unique<TQRDFieldDefs>();
    // The order is reversed on purpose: visible field 0 is table field 2 (P) and visible field 1
    // is table field 1 (M). A call that forgot the mapping would open the wrong field.
    for (int32_t tableField : {FieldP, FieldM}) {
        TQRDFieldDef* def = visible->AddCreated();
        def->Assign(*Cursor->FieldDefs()->FieldDef(tableField));
        // Holds the table's field number behind a visible field. The streams below report this
        // number, not the visible one.
        def->FieldNoReference = tableField;
    }
    Cursor->SetVisibleFieldDefs(std::move(visible));
    auto* p = static_cast<TQRDLocalBLOBStream*>(Cursor->InternalCreateBlobStream(false, 0, bomRead));
    auto* m = static_cast<TQRDLocalBLOBStream*>(Cursor->InternalCreateBlobStream(false, 1, bomRead));
    EXPECT_EQ(p->FieldNo(), FieldP);
    EXPECT_EQ(m->FieldNo(), FieldM);
    EXPECT_EQ(m->Size(), 4);
    // The range check now goes by the two visible fields, so 2 is refused although the table has a
    // field 2.
    EXPECT_EQ(ErrorOf([&] { Cursor->InternalCloseBLOB(2); }),
              Error(10118, "Invalid field number - FieldNo = 2, FieldCount = 2"));
    Cursor->InternalCloseBLOB(1);  // table field M
    ASSERT_EQ(Listed(), 1u);
    EXPECT_EQ(Cursor->BLOBStreams()->front().get(), p);
    Cursor->InternalCloseBLOB(0);
    EXPECT_EQ(Listed(), 0u);
}

TEST_F(LocalCursorBLOBs, ADirectFreeTakesTheStreamOutOfTheList) {
    Insert(1, "old");
    GoTo(1);
    TQRDStream* first = Cursor->InternalCreateBlobStream(false, FieldM, bomRead);
    TQRDStream* second = Cursor->InternalCreateBlobStream(false, FieldP, bomRead);
    Cursor->FreeBLOBStream(first);
    ASSERT_EQ(Listed(), 1u);
    EXPECT_EQ(Cursor->BLOBStreams()->front().get(), second);
    // The stream behind first is already freed, so the pointer serves only to be compared with the
    // list and must not be followed.
    Cursor->FreeBLOBStream(first);  // no longer listed: nothing happens
    EXPECT_EQ(Listed(), 1u);
}

// The read without a listed stream gives what a listed read stream gives, stored
// or just written, and lists nothing; with a stream open it reads nothing.
TEST_F(LocalCursorBLOBs, AReadWithoutAListedStreamGivesTheStreamsBytes) {
    // Far longer than the other two values, "old" and the empty one, so the three records cover a
    // short, a missing and a large value.
    const std::string big(70000, 'b');
    Insert(1, "old");
    Insert(2, "");
    Insert(3, big);
    const auto bytesOf = [](const std::string& Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); };
    for (int32_t id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        GoTo(id);
        for (const int32_t field : {FieldM, FieldP}) {
            // Starts with three stray bytes to show that the read replaces the vector's content.
            // For an empty value the vector must end up empty.
            std::vector<uint8_t> bytes{1, 2, 3};
            ASSERT_TRUE(Cursor->ReadBLOBBytes(false, field, bytes));
            // Checked before Value runs, since Value opens and closes a listed stream itself.
            EXPECT_EQ(Listed(), 0u);
            EXPECT_EQ(bytes, bytesOf(Value(field)));
        }
    }
    // A value written into the record being inserted, not posted yet.
    StartInsert(4);
    Write(Cursor->InternalCreateBlobStream(true, FieldM, bomWrite), "fresh", true);
    std::vector<uint8_t> bytes;
    // The flag true reads from the record being inserted. The closed writer has put "fresh" there,
    // though nothing is posted.
    ASSERT_TRUE(Cursor->ReadBLOBBytes(true, FieldM, bytes));
    EXPECT_EQ(bytes, bytesOf("fresh"));
    Cursor->InternalCancel(true);

    EXPECT_EQ(ErrorOf([&] { Cursor->ReadBLOBBytes(false, 3, bytes); }),
              Error(10110, "Invalid field number - FieldNo = 3, FieldCount = 3"));
    GoTo(1);
    // The open stream belongs to P, yet the read of M gives way too: any listed stream of the
    // cursor makes it return false and leave the vector as it was.
    Cursor->InternalCreateBlobStream(false, FieldP, bomRead);
    bytes = {9};
    EXPECT_FALSE(Cursor->ReadBLOBBytes(false, FieldM, bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>{9});
    EXPECT_EQ(Listed(), 1u);
    Cursor->InternalCloseBLOB(FieldP);
    Cursor->CloseTable();
    // A closed cursor also gives false here, where InternalCreateBlobStream raises an error.
    EXPECT_FALSE(Cursor->ReadBLOBBytes(false, FieldM, bytes));
}

}  // namespace
}  // namespace qrd
