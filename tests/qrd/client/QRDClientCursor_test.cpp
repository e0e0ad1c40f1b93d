/*
 * Runs a client cursor against a scripted peer and checks both sides: the bytes the cursor sends,
 * and the state it keeps after each answer. A test first sets the canned body for a request code,
 * then calls the cursor, then decodes the sent body with the matching Read function and inspects
 * the cursor. The fixture opens the table before each test, and the record and block builders need
 * that open cursor for their sizes and offsets. The cursor fills a buffer owned by the fixture, so
 * the tests read the current record there. Later tests replace answers by errors, malformed bodies
 * or silence to fix what survives a failure.
 */
#include "qrd/client/QRDClientCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/core/base/QRDRecordLayout.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/client/support/CommandPeer.h"

namespace {

using namespace qrd;
using qrd::test::CommandPeer;
using platform::Variant;

using Bytes = std::vector<uint8_t>;

// Turns a raised engine error into its message and native code, so that a test can compare both.
// Other exception types pass through and fail the test. When nothing is raised the code is 0,
// which matches none of the codes expected here.
std::pair<std::string, int32_t> CcRaised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EQRDException& e) {
        return {e.what(), e.NativeError};
    }
    return {"nothing raised", 0};
}

// Copies from the start of the buffer whatever the stream position is, so a stream just written
// needs no rewind.
Bytes StreamBytes(TQRDMemoryStream& Stream) {
    return Bytes(Stream.Buffer(), Stream.Buffer() + Stream.StreamSize());
}

// An answer body: the command header, then what Write puts after it.
Bytes Answer(uint8_t Request, uint8_t Reply, const std::function<void(TQRDMemoryStream&)>& Write = {}) {
    // Write runs before this function returns, so the callers' lambdas may capture locals by
    // reference. Without Write the body is the two header bytes alone, which is how a plain
    // confirmation or a No is scripted.
    TQRDMemoryStream stream;
    if (Write) Write(stream);
    Bytes body{Request, Reply};
    const Bytes data = StreamBytes(stream);
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

// The payload of a request body as a stream positioned at its start.
struct Payload {
    // Skips the request and reply bytes, so the body must hold at least two. The bytes are copied
    // into the stream, which lets a caller pass an element of a temporary vector. The rewind is
    // needed because writing leaves the position at the end.
    explicit Payload(const Bytes& Body) { Stream.WriteBuffer(Body.data() + 2, static_cast<int64_t>(Body.size()) - 2), Stream.SetPosition(0); }
    TQRDMemoryStream Stream;
};

// Page and item both carry n, so a test can name a record by one number: IdOf(7) is page 7, item
// 7. The item has 16 bits, so the two agree only for n from 0 to 65535.
TQRDRecordID IdOf(int32_t n) { return {n, static_cast<uint16_t>(n)}; }

// A client cursor of table "t" (id Int32, name string(10), photo BLOB) opened on a
// connected session against a scripted server that answers from canned bodies.
class ClientCursorPeer : public ::testing::Test {
protected:
    // The order of the steps matters. The open answer is scripted before the cursor opens, and the
    // record buffer is allocated after it, because its size follows from the field definitions.
    // Fields are numbered in the order added: id is 0, name 1 and photo 2, the numbers used
    // throughout the tests.
    void SetUp() override {
        auto add = [&](const char16_t* name, TQRDAdvancedFieldType type, int32_t size) {
            TQRDFieldDef* def = Fields.AddCreated();
            def->SetName(name);
            def->SetFieldDefDataType(type, size);
        };
        add(u"id", aftInteger, 0);
        add(u"name", aftString, 10);
        add(u"photo", aftBlob, 0);
        TQRDIndexDef* index = Indexes.AddCreated();
        index->SetName(u"IX_ID");
        index->SetColumnCount(1);
        index->Columns(0).SetFieldName(u"id");
        Peer.SetAnswer(qrcrqOpenTable, Answer(qrcrqOpenTable, qrcrplOperationSucceed, [&](TQRDMemoryStream& s) {
                           // 5 is the cursor id the server hands out; later tests expect it back
                           // in the requests they decode.
                           WriteOpenTableAnswer(s, 5, u"the comment", &Fields, &Fields, &Indexes, &Constraints);
                       }));
        Peer.SetAnswer(qrcrqCloseTable, Answer(qrcrqCloseTable, qrcrplOperationSucceed));
        Session = std::make_unique<TQRDClientSession>();
        test::SetLoopbackConnectParams(Session->ConnectParams(), Peer.Port());
        Session->SetDatabaseName("db");
        // These sizes are divided by the record size to get the cache's record limits. With a
        // record of 40 bytes they would give a minimum of 2 and a maximum of 25 records; a record
        // above 100 bytes still gets a minimum of 1.
        Session->SetMinCacheSize(100);
        Session->SetMaxCacheSize(1000);
        Session->SetConnected(true);
        Cursor.reset(dynamic_cast<TQRDClientCursor*>(Session->CreateCursor(u"t", false)));
        Cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        Current.assign(static_cast<size_t>(Cursor->RecordBufferSize()), 0);
        // The cursor is given a bare pointer, so Current must not be reallocated while the cursor
        // uses it. Tests that clear it assign the same size, which keeps the storage in place.
        Cursor->SetCurrentRecordBuffer(Current.data());
    }
    void TearDown() override {
        // The cursor goes before the session it was created from, since closing its table needs
        // that session. The close answer scripted in SetUp serves this step.
        Cursor.reset();
        Session.reset();
    }

    // A record of the table: id n, no name, no photo; bookmark of ID n.
    Bytes Record(int32_t n) {
        // Built at the full buffer size so that initialising and writing the bookmark have room,
        // then cut to RecordSize, the length at which a record travels in an answer.
        Bytes record(static_cast<size_t>(Cursor->RecordBufferSize()), 0);
        Cursor->InternalInitRecord(record.data(), false);
        Cursor->SetFieldData(0, &n, record.data());
        WriteBookmark(record.data() + Cursor->BookmarkOffset(), IdOf(n), 0);
        record.resize(static_cast<size_t>(Cursor->RecordSize()));
        return record;
    }
    int32_t CurrentId() {
        int32_t id = 0;
        Cursor->GetFieldData(0, &id, Current.data());
        return id;
    }
    // The LoadRecords answer: records First .. First + Count - 1 of Total, current First.
    void AnswerBlock(int32_t First, int32_t Count, int32_t Total) {
        // Scripts the answer only; nothing is sent until the cursor needs a block. The block is
        // built with the open cursor, which supplies the layout of its records.
        Peer.SetAnswer(qrcrqLoadRecords, Answer(qrcrqLoadRecords, qrcrplOperationSucceed, [&](TQRDMemoryStream& s) {
                           TQRDBaseRecordCache block(1, 1, Cursor.get());
                           FillBlock(block, First, Count, Total);
                           WriteLoadRecordsAnswer(s, {grrOK, false, false, IdOf(First)}, block);
                       }));
    }
    void FillBlock(TQRDBaseRecordCache& Block, int32_t First, int32_t Count, int32_t Total) {
        // Capacity and both arrays are sized before the loop writes into them. Record n gets id n
        // and record number n, so a test can tell from either which record it landed on.
        Block.SetCapacity(Count);
        Block.Records().Realloc(Count, Count);
        Block.RecordNumbers().Realloc(Count, Count);
        Block.SetNumRecords(Count);
        for (int32_t i = 0; i < Count; ++i) {
            Block.Records().Items[i] = IdOf(First + i);
            Block.RecordNumbers().Items[i] = First + i;
            const Bytes record = Record(First + i);
            std::memcpy(Block.RecordBuffer(i), record.data(), record.size());
        }
        // Total, first id and last id describe the whole result and not the block. For First 6,
        // Count 3, Total 10 the block holds records 6, 7 and 8, while the count is 10 and the end
        // ids are those of records 1 and 10.
        Block.SetRecordCount(Total);
        Block.SetFirstRecordID(IdOf(1));
        Block.SetLastRecordID(IdOf(Total));
    }
    // Returns copies of the bodies. Tests take back() as the latest request, and compare size() to
    // show that a step sent nothing new.
    std::vector<Bytes> Sent(uint8_t Request) {
        std::vector<Bytes> bodies;
        for (const auto& r : Peer.DistinctRequestsOf(Request)) bodies.push_back(r.Body);
        return bodies;
    }

    // Members are destroyed in reverse order, so the startup guard, declared first, outlives the
    // peer, the session and the cursor.
    TQRDClientStartupGuard Client;
    CommandPeer Peer;
    TQRDFieldDefs Fields;
    TQRDIndexDefs Indexes;
    TQRDConstraintDefs Constraints;
    std::unique_ptr<TQRDClientSession> Session;
    std::unique_ptr<TQRDClientCursor> Cursor;
    Bytes Current;
};

// Opening costs one request and loads no records. Until a block arrives the record count and the
// record number are both -1, which keeps "not known yet" apart from an empty table's 0.
TEST_F(ClientCursorPeer, OpenReadsTheDescriptionAndLeavesTheCacheUnloaded) {
    const std::vector<Bytes> opens = Sent(qrcrqOpenTable);
    ASSERT_EQ(opens.size(), 1u);
    Payload open(opens[0]);
    TQRDOpenTableRequest request;
    ReadOpenTableRequest(open.Stream, request);
    EXPECT_EQ(request.TableName, u"t");
    EXPECT_FALSE(request.Exclusive);
    EXPECT_TRUE(Cursor->IsOpen());
    EXPECT_EQ(Cursor->CursorID(), 5);
    EXPECT_EQ(Cursor->Comment(), u"the comment");
    ASSERT_EQ(Cursor->VisibleFieldDefs()->Count(), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Cursor->VisibleFieldDefs()->FieldDef(i)->FieldNoReference, i);
    const TQRDRecordLayout layout = ComputeRecordLayout(*Cursor->FieldDefs());
    EXPECT_EQ(Cursor->RecordSize(), layout.RecordSize);
    // The key buffer is one byte shorter than the record. The key tests below depend on this: a
    // key sent with one zero byte after it fills exactly RecordSize bytes.
    EXPECT_EQ(Cursor->KeyBufferSize(), Cursor->RecordSize() - 1);
    EXPECT_EQ(Cursor->BookmarkOffset(), Cursor->KeyOffset());
    EXPECT_EQ(Cursor->Cache()->MinRecords(), std::max(100 / Cursor->RecordSize(), 1));
    EXPECT_EQ(Cursor->Cache()->MaxRecords(), 1000 / Cursor->RecordSize());
    EXPECT_EQ(Cursor->GetRecordCount(), -1);
    EXPECT_EQ(Cursor->GetRecNo(), -1);
    EXPECT_TRUE(Sent(qrcrqLoadRecords).empty());
}

// One load of records 1 to 3 of 3 must serve all later steps. Moving to number 3 stays inside the
// window; number 9 lies beyond the known total of 3, so the cursor can settle on the end by itself
// and the next step gives EOF. The request counts at the end prove that none of this went to the
// server.
TEST_F(ClientCursorPeer, TheFirstStepFetchesABlockAndTheWindowServesTheRest) {
    AnswerBlock(1, 3, 3);
    EXPECT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(CurrentId(), 1);
    const std::vector<Bytes> loads = Sent(qrcrqLoadRecords);
    ASSERT_EQ(loads.size(), 1u);
    Payload load(loads[0]);
    TQRDLoadRecordsRequest request;
    ReadLoadRecordsRequest(load.Stream, request);
    EXPECT_EQ(request.Position.CursorID, 5);
    EXPECT_EQ(request.Position.GetRecordMode, grmNext);
    // The cursor starts before the first record, so its first forward step has no current record
    // to start from and sends this flag instead.
    EXPECT_TRUE(request.Position.FirstPosition);
    EXPECT_FALSE(request.Position.LastPosition);
    EXPECT_EQ(request.Position.IndexID, -1);
    EXPECT_EQ(request.WantedCount, Cursor->Cache()->MinRecords());
    EXPECT_FALSE(request.Refresh);
    // The bookmark names the record; the window answers the rest.
    EXPECT_EQ(ReadBookmarkRecordID(Current.data() + Cursor->BookmarkOffset()), IdOf(1));
    EXPECT_EQ(Cursor->GetRecordCount(), 3);
    EXPECT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(CurrentId(), 2);
    EXPECT_EQ(Cursor->GetRecNo(), 2);
    Cursor->SetRecNo(3);
    EXPECT_EQ(Cursor->GetRecNo(), 3);
    Cursor->SetRecNo(9);  // past the end: nothing sent
    EXPECT_EQ(Cursor->GetRecordBuffer(grmNext), grrEOF);
    EXPECT_EQ(Sent(qrcrqLoadRecords).size(), 1u);
    EXPECT_TRUE(Sent(qrcrqSetRecNo).empty());
    EXPECT_TRUE(Cursor->IsRecordExists());
    EXPECT_TRUE(Sent(qrcrqIsRecordExists).empty());
}

// A single value travels as a list of one, an array as one entry for each element. The third case
// passes 1 as FromArray's second argument, and its elements must still arrive as Values[0] to
// Values[2].
TEST_F(ClientCursorPeer, LocateSendsOneValueOrEachElementOfAnArray) {
    Peer.SetAnswer(qrcrqLocate, Answer(qrcrqLocate, qrcrplYes, [&](TQRDMemoryStream& s) {
                       WriteLocateAnswer(s, {IdOf(2), Record(2)});
                   }));
    const struct {
        Variant Values;
        size_t Count;
    } cases[] = {
        {Variant::FromInt32(2), 1},
        {Variant::FromArray({Variant::FromInt32(2), Variant::FromWideString(u"r2")}), 2},
        {Variant::FromArray({Variant::FromInt32(1), Variant::FromInt32(2), Variant::FromInt32(3)}, 1), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Count);
        // Clears the previous case's record, so that an id of 2 afterwards can only come from this
        // answer. The size is unchanged, so the cursor's pointer stays valid.
        Current.assign(Current.size(), 0);
        EXPECT_TRUE(Cursor->Locate(u"id", c.Values, false, true));
        EXPECT_EQ(CurrentId(), 2);
        EXPECT_EQ(Cursor->CurrentRecordID, IdOf(2));
        const Bytes body = Sent(qrcrqLocate).back();
        Payload p(body);
        TQRDLocateRequest request;
        ReadLocateRequest(p.Stream, request);
        EXPECT_EQ(request.CursorID, 5);
        EXPECT_EQ(request.KeyFields, u"id");
        EXPECT_TRUE(request.PartialKey);
        ASSERT_EQ(request.Values.size(), c.Count);
        if (c.Values.IsArray())
            for (size_t i = 0; i < c.Count; ++i) EXPECT_EQ(request.Values[i]->AsVariant(), c.Values.Items()[i]);
        else
            EXPECT_EQ(request.Values[0]->AsInteger(), 2);
    }
    // Not found is an ordinary false and not an error, and the position from the last successful
    // locate is kept.
    Peer.SetAnswer(qrcrqLocate, Answer(qrcrqLocate, qrcrplNo));
    EXPECT_FALSE(Cursor->Locate(u"id", Variant::FromInt32(7), false, false));
    EXPECT_EQ(Cursor->CurrentRecordID, IdOf(2));
}

// The request ends with the key buffer and a single zero byte, which make up the last RecordSize
// bytes of the body. With a record of 40 bytes, the last 40 would be 39 bytes of 0xA5 and then 0.
TEST_F(ClientCursorPeer, FindKeySendsTheKeyBufferAndAZeroByteOnly) {
    // A key buffer of exactly KeyBufferSize bytes: a read past it is a heap overflow.
    auto key = std::make_unique<uint8_t[]>(static_cast<size_t>(Cursor->KeyBufferSize()));
    std::memset(key.get(), 0xA5, static_cast<size_t>(Cursor->KeyBufferSize()));
    Cursor->SetKeyBuffer(key.get());
    Cursor->SetKeyFieldCount(1);
    Peer.SetAnswer(qrcrqFindKey, Answer(qrcrqFindKey, qrcrplYes, [&](TQRDMemoryStream& s) { WriteFindKeyAnswer(s, IdOf(3)); }));
    EXPECT_TRUE(Cursor->FindKey(scEqual));
    EXPECT_EQ(Cursor->CurrentRecordID, IdOf(3));
    // After a hit the cursor stands on the found record and no longer before the first one.
    EXPECT_FALSE(Cursor->FirstPosition);
    const Bytes body = Sent(qrcrqFindKey).back();
    const size_t keyStart = body.size() - static_cast<size_t>(Cursor->RecordSize());
    EXPECT_EQ(Bytes(body.begin() + static_cast<std::ptrdiff_t>(keyStart), body.end() - 1),
              Bytes(static_cast<size_t>(Cursor->KeyBufferSize()), 0xA5));
    EXPECT_EQ(body.back(), 0);
    Peer.SetAnswer(qrcrqFindKey, Answer(qrcrqFindKey, qrcrplNo));
    EXPECT_FALSE(Cursor->FindKey(scEqual));
    // The key is freed when the test body ends, before TearDown closes the cursor, so the cursor
    // must let go of the pointer here.
    Cursor->SetKeyBuffer(nullptr);
}

// The calls treat the local definitions differently: DeleteAllIndexes leaves the list as it was
// even after a success, while DeleteIndex removes the named entry. A rename changes the cursor's
// table name only once the server has agreed; a refusal raises the server's code and leaves the
// old name.
TEST_F(ClientCursorPeer, IndexChangesKeepOrDropTheCursorsDefinitionsAsTheServerConfirmed) {
    ASSERT_EQ(Cursor->IndexDefs()->Count(), 1);
    Peer.SetAnswer(qrcrqDeleteAllIndexes, Answer(qrcrqDeleteAllIndexes, qrcrplOperationSucceed));
    Cursor->DeleteAllIndexes();
    EXPECT_EQ(Cursor->IndexDefs()->Count(), 1);
    Peer.SetAnswer(qrcrqDeleteIndex, Answer(qrcrqDeleteIndex, qrcrplOperationSucceed));
    Cursor->DeleteIndex(u"IX_ID");
    EXPECT_EQ(Cursor->IndexDefs()->Count(), 0);
    Peer.SetAnswer(qrcrqRenameTable, Answer(qrcrqRenameTable, qrcrplOperationFailed, [](TQRDMemoryStream& s) {
                       WriteRemoteError(s, 30026, u"Table exists");
                   }));
    EXPECT_EQ(CcRaised([&] { Cursor->RenameTable(u"u"); }).second, 30026);
    EXPECT_EQ(Cursor->TableName(), u"t");
    Peer.SetAnswer(qrcrqRenameTable, Answer(qrcrqRenameTable, qrcrplOperationSucceed));
    Cursor->RenameTable(u"u");
    EXPECT_EQ(Cursor->TableName(), u"u");
}

// Unlike a refused post or rename, a refused delete does not raise: the caller has to look at
// ErrorCode, which is -3 here, while the server's code 30319 appears only in the message. The
// cached count stays 3, since nothing was deleted. A record is loaded first because the request
// names the current record.
TEST_F(ClientCursorPeer, ARefusedDeleteIsKeptInErrorCodeAndMessage) {
    AnswerBlock(1, 3, 3);
    ASSERT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    Peer.SetAnswer(qrcrqInternalDelete, Answer(qrcrqInternalDelete, qrcrplOperationFailed, [](TQRDMemoryStream& s) {
                       WriteRemoteError(s, 30319, u"Record is referenced");
                   }));
    Cursor->InternalDelete();
    EXPECT_EQ(Cursor->ErrorCode(), -3);
    EXPECT_EQ(Cursor->ErrorMessage(),
              u"Error - remote command failed. ReplyNo = 4, error message:\r\nRecord is referenced - Native error: 30319");
    EXPECT_EQ(Cursor->GetRecordCount(), 3);
    const Bytes body = Sent(qrcrqInternalDelete).back();
    Payload p(body);
    TQRDInternalDeleteRequest request;
    ReadInternalDeleteRequest(p.Stream, request);
    EXPECT_EQ(request.CurrentRecordID, IdOf(1));
}

TEST_F(ClientCursorPeer, RecordNumbersFiltersAndRangesLoadTheAnsweredBlock) {
    AnswerBlock(1, 3, 10);
    ASSERT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    // These requests share one answer form, a bare record block without the position that a
    // LoadRecords answer carries. The cursor therefore has to work out its own position in the
    // block.
    const auto blockAnswer = [&](uint8_t Request, int32_t First, int32_t Count, int32_t Total) {
        Peer.SetAnswer(Request, Answer(Request, qrcrplOperationSucceed, [&](TQRDMemoryStream& s) {
                           TQRDBaseRecordCache block(1, 1, Cursor.get());
                           FillBlock(block, First, Count, Total);
                           WriteRecordBlockAnswer(s, block);
                       }));
    };
    // A number outside the window asks the server, then serves from its block.
    blockAnswer(qrcrqSetRecNo, 6, 3, 10);
    // Number 7 is outside the window 1 to 3 but within the total of 10, so it must be asked for.
    // The answer holds 6 to 8, and the cursor has to land on the second record of it, not on the
    // first.
    Cursor->SetRecNo(7);
    EXPECT_EQ(Cursor->GetRecNo(), 7);
    EXPECT_EQ(CurrentId(), 7);
    {
        Payload p(Sent(qrcrqSetRecNo).back());
        TQRDSetRecNoRequest request;
        ReadSetRecNoRequest(p.Stream, request);
        EXPECT_EQ(request.CursorID, 5);
        EXPECT_EQ(request.RecNo, 7);
        EXPECT_EQ(request.IndexID, -1);
    }
    blockAnswer(qrcrqActivateFilters, 1, 2, 2);
    // The answered block replaces the window together with its total: the count drops from 10 to 2
    // with no further load, and returns to 10 when the filter is removed.
    Cursor->ActivateFilters(u"id < 3", true, false);
    EXPECT_EQ(Cursor->GetRecordCount(), 2);
    {
        Payload p(Sent(qrcrqActivateFilters).back());
        TQRDActivateFiltersRequest request;
        ReadActivateFiltersRequest(p.Stream, request);
        EXPECT_EQ(request.FilterText, u"id < 3");
        EXPECT_TRUE(request.CaseInsensitive);
    }
    blockAnswer(qrcrqDeactivateFilters, 1, 3, 10);
    Cursor->DeactivateFilters();
    EXPECT_EQ(Cursor->GetRecordCount(), 10);

    // A range sends its key buffers (KeyBufferSize bytes and a zero byte each).
    auto start = std::make_unique<uint8_t[]>(static_cast<size_t>(Cursor->KeyBufferSize()));
    std::memset(start.get(), 0x3C, static_cast<size_t>(Cursor->KeyBufferSize()));
    blockAnswer(qrcrqApplyRange, 1, 1, 1);
    // Only the start key is given. The missing end must travel as a flag and not as an empty key,
    // because no end bound and an end bound of no bytes are different ranges.
    Cursor->ApplyRange(start.get(), nullptr, 1, 0, false, true);
    EXPECT_EQ(Cursor->GetRecordCount(), 1);
    EXPECT_TRUE(Cursor->IsRangeApplied());
    {
        const Bytes body = Sent(qrcrqApplyRange).back();
        Payload p(body);
        TQRDApplyRangeRequest request;
        // The reader is given the record size through the callback, as the key's length depends on
        // it.
        ReadApplyRangeRequest(p.Stream, request, [&](int32_t) { return Cursor->RecordSize(); });
        EXPECT_FALSE(request.NoStartBuffer);
        EXPECT_TRUE(request.NoEndBuffer);
        EXPECT_EQ(request.StartKey, Bytes(static_cast<size_t>(Cursor->KeyBufferSize()), 0x3C));
        EXPECT_TRUE(request.EndExclusive);
        // The decoded key has already lost its trailing byte, so the raw body is searched for the
        // key followed by zero to prove that the byte was sent.
        Bytes sentKey(static_cast<size_t>(Cursor->KeyBufferSize()), 0x3C);
        sentKey.push_back(0);
        EXPECT_NE(std::search(body.begin(), body.end(), sentKey.begin(), sentKey.end()), body.end());
    }
    blockAnswer(qrcrqResetRange, 1, 3, 10);
    Cursor->ResetRange();
    EXPECT_EQ(Cursor->GetRecordCount(), 10);
    EXPECT_FALSE(Cursor->IsRangeApplied());

    // A refresh asks for the current record again with the refresh flag.
    AnswerBlock(1, 3, 10);
    ASSERT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    Cursor->InternalRefresh();
    // The step just before also sent a LoadRecords request, so only the last one is the refresh.
    Payload p(Sent(qrcrqLoadRecords).back());
    TQRDLoadRecordsRequest request;
    ReadLoadRecordsRequest(p.Stream, request);
    EXPECT_EQ(request.Position.GetRecordMode, grmCurrent);
    EXPECT_TRUE(request.Refresh);
}

// The BLOB values a post sent.
std::vector<TQRDBLOBValue> PostedValues(const Bytes& Body, int32_t RecordSize) {
    Payload p(Body);
    TQRDInternalPostRequest request;
    ReadInternalPostRequest(p.Stream, request, [&](int32_t) { return RecordSize; });
    return request.BLOBValues;
}

// A written value passes through three places: an open stream, then the cursor's BLOB cache once
// the stream is closed, then the next post. The test follows field 2 along that path and counts
// the read requests to show when the server's value is used and when the waiting one. The streams
// belong to the cursor; the test deletes none and uses none after its close.
TEST_F(ClientCursorPeer, WrittenBLOBValuesWaitForThePostAndACancelDropsThem) {
    AnswerBlock(1, 3, 3);
    ASSERT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    Peer.SetAnswer(qrcrqInternalPost, Answer(qrcrqInternalPost, qrcrplOperationSucceed, [&](TQRDMemoryStream& s) {
                       TQRDRecordChangeAnswer a;
                       a.CurrentRecordID = IdOf(1);
                       a.RecNo = 1;
                       a.RecordCount = 3;
                       a.Record = Record(1);
                       WriteInternalPostAnswer(s, a);
                   }));
    Peer.SetAnswer(qrcrqInternalCancel, Answer(qrcrqInternalCancel, qrcrplOperationSucceed));
    Peer.SetAnswer(qrcrqReadBLOBValue, Answer(qrcrqReadBLOBValue, qrcrplOperationSucceed, [](TQRDMemoryStream& s) {
                       WriteReadBLOBValueAnswer(s, "stored", 6);
                   }));
    // A post with nothing written sends no value.
    Cursor->InternalPost(false);
    EXPECT_TRUE(PostedValues(Sent(qrcrqInternalPost).back(), Cursor->RecordSize()).empty());

    TQRDStream* writer = Cursor->InternalCreateBlobStream(false, 2, bomWrite);
    writer->WriteBuffer("new", 3);
    // One writer at a time for a field: a second stream opened for writing is refused with 11211,
    // while the reader opened next is allowed.
    EXPECT_EQ(CcRaised([&] { Cursor->InternalCreateBlobStream(false, 2, bomReadWrite); }).second, 11211);
    // A reader beside the writer reads the server's value.
    TQRDStream* reader = Cursor->InternalCreateBlobStream(false, 2, bomRead);
    EXPECT_EQ(reader->Size(), 6);
    EXPECT_EQ(Sent(qrcrqReadBLOBValue).size(), 1u);
    // Sets the field NULL on purpose, so that the check after the close proves that closing a
    // written stream clears the flag. The close ends both the writer and the reader of the field.
    SetRecordBufferFieldNull(Current.data(), 2, true);
    Cursor->InternalCloseBLOB(2);
    EXPECT_TRUE(Cursor->BLOBStreams()->empty());
    ASSERT_EQ(Cursor->BLOBCache()->size(), 1u);
    // The waiting value is the field's value now: not NULL, and a reader gets it.
    EXPECT_FALSE(IsRecordBufferFieldNull(Current.data(), 2));
    TQRDStream* waitingReader = Cursor->InternalCreateBlobStream(false, 2, bomRead);
    EXPECT_EQ(waitingReader->Size(), 3);
    // Closing a stream that was only read must not discard the value still waiting for the post.
    Cursor->InternalCloseBLOB(2);
    EXPECT_EQ(Sent(qrcrqReadBLOBValue).size(), 1u);
    ASSERT_EQ(Cursor->BLOBCache()->size(), 1u);
    // Opened again before the post, the written value shows without a read.
    TQRDStream* again = Cursor->InternalCreateBlobStream(false, 2, bomReadWrite);
    EXPECT_EQ(again->Size(), 3);
    EXPECT_EQ(Sent(qrcrqReadBLOBValue).size(), 1u);
    Cursor->InternalCloseBLOB(2);
    ASSERT_EQ(Cursor->BLOBCache()->size(), 1u);

    // A cancel drops the waiting value: the next post sends none.
    Cursor->InternalCancel(false);
    EXPECT_TRUE(Cursor->BLOBCache()->empty());
    // The cancel also has to reach the post: an empty cache alone would not show that nothing is
    // sent.
    Cursor->InternalPost(false);
    EXPECT_TRUE(PostedValues(Sent(qrcrqInternalPost).back(), Cursor->RecordSize()).empty());

    // Written values, one empty, go with the post and are dropped after it.
    Cursor->InternalCreateBlobStream(false, 2, bomWrite)->WriteBuffer("abc", 3);
    Cursor->InternalCreateBlobStream(false, 1, bomWrite)->SetSize(0);
    Cursor->InternalPost(false);
    const std::vector<TQRDBLOBValue> values = PostedValues(Sent(qrcrqInternalPost).back(), Cursor->RecordSize());
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].FieldNo, 2);
    EXPECT_EQ(values[0].Data, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(values[1].FieldNo, 1);
    EXPECT_TRUE(values[1].Data.empty());
    EXPECT_TRUE(Cursor->BLOBCache()->empty());
    EXPECT_TRUE(Cursor->BLOBStreams()->empty());
}

// The cache may be emptied only after the server has accepted the post. Here the first post raises
// 30320 and the value stays, so a repeated post can send the same four bytes without the caller
// writing them again.
TEST_F(ClientCursorPeer, ARefusedPostKeepsItsBLOBValuesForTheNext) {
    AnswerBlock(1, 3, 3);
    ASSERT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    Cursor->InternalCreateBlobStream(false, 2, bomWrite)->WriteBuffer("kept", 4);
    Cursor->InternalCloseBLOB(2);
    Peer.SetAnswer(qrcrqInternalPost, Answer(qrcrqInternalPost, qrcrplOperationFailed, [](TQRDMemoryStream& s) {
                       WriteRemoteError(s, 30320, u"Duplicate found.");
                   }));
    EXPECT_EQ(CcRaised([&] { Cursor->InternalPost(false); }).second, 30320);
    ASSERT_EQ(Cursor->BLOBCache()->size(), 1u);
    Peer.SetAnswer(qrcrqInternalPost, Answer(qrcrqInternalPost, qrcrplOperationSucceed, [&](TQRDMemoryStream& s) {
                       TQRDRecordChangeAnswer a;
                       a.CurrentRecordID = IdOf(1);
                       a.RecNo = 1;
                       a.RecordCount = 3;
                       a.Record = Record(1);
                       WriteInternalPostAnswer(s, a);
                   }));
    Cursor->InternalPost(false);
    const std::vector<TQRDBLOBValue> values = PostedValues(Sent(qrcrqInternalPost).back(), Cursor->RecordSize());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].Data, (Bytes{'k', 'e', 'p', 't'}));
    EXPECT_TRUE(Cursor->BLOBCache()->empty());
}

TEST_F(ClientCursorPeer, APostedRecordTravelsWithCleanBLOBSlots) {
    AnswerBlock(1, 3, 3);
    ASSERT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    const TQRDFieldDef& photo = *Cursor->FieldDefs()->FieldDef(2);
    // Gives the local record a handle and a modified mark, neither of which may leave the client:
    // the sent copy must show handle 0 and the unmodified mark. The reverse holds for the answer,
    // where the server's 777 must be cleared before the record reaches Current.
    WriteBLOBSlotHandle(Current.data(), photo, 12345);
    WriteBLOBSlotMarker(Current.data(), photo, QRDBLOBMarkerModified);
    Peer.SetAnswer(qrcrqInternalPost, Answer(qrcrqInternalPost, qrcrplOperationSucceed, [&](TQRDMemoryStream& s) {
                       TQRDRecordChangeAnswer a;
                       a.CurrentRecordID = IdOf(1);
                       a.RecNo = 1;
                       a.RecordCount = 3;
                       a.Record = Record(1);
                       // The server's own handle in its answer.
                       WriteBLOBSlotHandle(a.Record.data(), photo, 777);
                       WriteInternalPostAnswer(s, a);
                   }));
    Cursor->InternalPost(false);
    Payload p(Sent(qrcrqInternalPost).back());
    TQRDInternalPostRequest request;
    ReadInternalPostRequest(p.Stream, request, [&](int32_t) { return Cursor->RecordSize(); });
    EXPECT_EQ(ReadBLOBSlotHandle(request.CurrentRecord.data(), photo), 0u);
    EXPECT_EQ(ReadBLOBSlotMarker(request.CurrentRecord.data(), photo), QRDBLOBMarkerNotModified);
    EXPECT_EQ(ReadBLOBSlotHandle(Current.data(), photo), 0u);
}

// An edit answer of the wrong length is refused whole: the record being edited keeps its
// values, and the session goes on.
TEST_F(ClientCursorPeer, AMalformedEditAnswerRaisesAndLeavesTheRecordAlone) {
    AnswerBlock(1, 3, 3);
    ASSERT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    const Bytes before = Current;
    const int32_t size = Cursor->RecordSize();
    // The lengths tried are one byte, one short of a record and one too many, so a check for "at
    // least" or "at most" the record size would let one of them through. The filler 0x11 would
    // show up in Current if any part were copied before the length was checked.
    const Bytes answers[] = {Bytes{0x11}, Bytes(static_cast<size_t>(size) - 1, 0x11), Bytes(static_cast<size_t>(size) + 1, 0x11)};
    for (const Bytes& record : answers) {
        SCOPED_TRACE(record.size());
        Bytes body{qrcrqInternalEdit, qrcrplOperationSucceed};
        body.insert(body.end(), record.begin(), record.end());
        Peer.SetAnswer(qrcrqInternalEdit, body);
        EXPECT_EQ(CcRaised([&] { Cursor->InternalEdit(); }).second, 11025);
        EXPECT_EQ(Current, before);
        EXPECT_TRUE(Session->Connected());
    }
    // The record whole is taken.
    Bytes body{qrcrqInternalEdit, qrcrplOperationSucceed};
    // A different id from the current record's 1 shows that the edit really takes over the
    // server's copy.
    const Bytes fresh = Record(2);
    body.insert(body.end(), fresh.begin(), fresh.end());
    Peer.SetAnswer(qrcrqInternalEdit, body);
    Cursor->InternalEdit();
    EXPECT_EQ(CurrentId(), 2);
}

// No answer is scripted for the edit, so the command runs out of time and the connection is
// closed. Later calls report this in their own way: IsRecordExists raises, GetRecordBuffer returns
// grrError and CloseTable stays silent.
TEST_F(ClientCursorPeer, AChangeOrAQuestionThatNeverReachedTheServerRaises) {
    TQRDConnectParams& p = Session->ConnectParams();
    // One try and short waits keep the test quick. The parameters are changed through a reference
    // to the session's own.
    p.CommandRetryCount = 1;
    p.StartReceiveTimeOut = 100;
    p.ReceiveTimeOut = 100;
    // Takes back the answer from SetUp, so that the close below cannot succeed by being confirmed.
    Peer.ClearAnswer(qrcrqCloseTable);
    const auto [message, code] = CcRaised([&] { Cursor->InternalEdit(); });
    EXPECT_EQ(code, ErrCommandNotAnswered);
    EXPECT_EQ(message, "Error - the server did not answer request 30; the connection is closed - Native error: 60053");
    EXPECT_FALSE(Session->Connected());
    // A question left unanswered never reads as No.
    EXPECT_EQ(CcRaised([&] { Cursor->IsRecordExists(); }).second, ErrCommandNotAnswered);
    EXPECT_EQ(Cursor->GetRecordBuffer(grmNext), grrError);
    // A close with the server gone frees everything without raising.
    Cursor->CloseTable();
    EXPECT_FALSE(Cursor->IsOpen());
    EXPECT_EQ(Cursor->CursorID(), -1);
    EXPECT_EQ(Cursor->Cache(), nullptr);
    EXPECT_EQ(Cursor->FieldDefs(), nullptr);
}

// The same calls go through two failures with different outcomes. An error answer raises the
// server's code and keeps the connection; silence raises ErrCommandNotAnswered and closes it. In
// the second round only the first call starts connected, and the others must raise the same code
// on the closed session.
TEST_F(ClientCursorPeer, StateRecordNumbersFiltersAndRangesRaiseWhenTheAnswerIsAnErrorOrNeverCame) {
    std::vector<uint8_t> start(4096, 0);
    const struct {
        const char* Name;
        uint8_t Request;
        std::function<void()> Call;
    } cases[] = {
        {"GetTableState", qrcrqGetTableStateCursor, [&] { Cursor->GetTableState(); }},
        {"SetRecNo", qrcrqSetRecNo, [&] { Cursor->SetRecNo(7); }},
        {"ActivateFilters", qrcrqActivateFilters, [&] { Cursor->ActivateFilters(u"id < 3", true, false); }},
        {"DeactivateFilters", qrcrqDeactivateFilters, [&] { Cursor->DeactivateFilters(); }},
        {"ApplyRange", qrcrqApplyRange, [&] { Cursor->ApplyRange(start.data(), nullptr, 1, 0, false, false); }},
        {"ResetRange", qrcrqResetRange, [&] { Cursor->ResetRange(); }},
    };
    // The total of 10 matters: SetRecNo(7) travels only because 7 is outside the window yet within
    // the total. With a total of 3 it would send nothing and there would be no error to see.
    AnswerBlock(1, 3, 10);
    ASSERT_EQ(Cursor->GetRecordBuffer(grmNext), grrOK);
    // The server's error reaches the caller; the connection stays.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Peer.SetAnswer(c.Request, Answer(c.Request, qrcrplOperationFailed, [](TQRDMemoryStream& s) {
                           WriteRemoteError(s, 12434, u"Cursor refused");
                       }));
        EXPECT_EQ(CcRaised(c.Call).second, 12434);
        EXPECT_TRUE(Session->Connected());
    }
    // A refused ApplyRange must leave no start key behind, or the cursor would seem to have a
    // range that the server never applied.
    EXPECT_EQ(Cursor->RangeStartBuffer(), nullptr);
    // No answer at all: 60053, never a silent default.
    TQRDConnectParams& p = Session->ConnectParams();
    p.CommandRetryCount = 1;
    p.StartReceiveTimeOut = 100;
    p.ReceiveTimeOut = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Peer.ClearAnswer(c.Request);
        EXPECT_EQ(CcRaised(c.Call).second, ErrCommandNotAnswered);
        EXPECT_FALSE(Session->Connected());
    }
}

// Each of these calls is refused in the client with a code of its own. The null arguments are
// harmless because the refusal comes before they are used.
TEST_F(ClientCursorPeer, OperationsARemoteTableDoesNotOfferNeverTravel) {
    const struct {
        int32_t Code;
        std::function<void()> Call;
    } cases[] = {
        {11510, [&] { std::string log; Cursor->RepairTable(log, nullptr, nullptr); }},
        {11585, [&] { Cursor->AddForeignKey(nullptr); }},
        {11485, [&] { Cursor->DeleteConstraint(u"c", false, false); }},
        {10925, [&] { TQRDMemoryStream s; Cursor->LoadTableFromStream(s); }},
        {10926, [&] { TQRDMemoryStream s; Cursor->SaveTableToStream(s, TQRDCompressionAlgorithm{}, 1, 0, false, false); }},
        {11383, [&] { Cursor->FindIndex(nullptr, nullptr, nullptr); }},
        {11303, [&] { Cursor->DeleteVisibleRecords(); }},
        {11459, [&] { Cursor->UpdateVisibleRecords(nullptr, {}, false); }},
        {11069, [&] { Cursor->ApplyProjection(nullptr, nullptr); }},
        {11070, [&] { Cursor->SetSQLFilter(nullptr); }},
        {11137, [&] { Cursor->LastAutoincValue(0); }},
        {11138, [&] { Cursor->SetLastAutoincValue(1, 0); }},
        {11568, [&] { Cursor->LockTable(true); }},
        {11569, [&] { Cursor->UnlockTable(false); }},
    };
    const size_t before = Peer.Requests().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        EXPECT_EQ(CcRaised(c.Call).second, c.Code);
    }
    // Compares the count of all requests, of whatever kind, so a call that sent something before
    // raising would be noticed.
    EXPECT_EQ(Peer.Requests().size(), before);
}

}  // namespace
