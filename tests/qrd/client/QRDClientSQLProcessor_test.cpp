// The client SQL processor against a scripted server: the exact payloads of first and
// later executions, the live and result-table answers, when a statement is prepared
// again, what the processor sends when it goes, and the private session of a result
// table, which goes with its cursor.

#include "qrd/client/QRDClientSQLProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qrd/client/QRDClientStartup.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/client/support/CommandPeer.h"

namespace {

using namespace qrd;
using qrd::test::CommandPeer;
using Bytes = std::vector<uint8_t>;

constexpr char16_t kText[] = u"select * from t where a = :a";

// Returns the message and native error of an engine exception, or "nothing raised" and 0, so one
// comparison covers both a wrong error and a missing one. Other exception types pass through and
// fail the test.
std::pair<std::string, int32_t> Raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EQRDException& e) {
        return {e.what(), e.NativeError};
    }
    return {"nothing raised", 0};
}

// Copies the bytes out, because the streams used here are local and gone before the bytes are
// compared or sent.
Bytes StreamBytes(TQRDMemoryStream& Stream) { return Bytes(Stream.Buffer(), Stream.Buffer() + Stream.StreamSize()); }

// Lowest byte first, whatever the host's byte order: 7 becomes 07 00 00 00. The detour through
// unsigned keeps the shifts well defined for negative values.
Bytes Int32Bytes(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

// The prefix counts bytes, not characters, and each character goes low byte first: u"a" becomes 02
// 00 00 00 61 00.
Bytes Wide(std::u16string_view text) {
    Bytes b = Int32Bytes(static_cast<int32_t>(2 * text.size()));
    for (char16_t c : text) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The parameter list with a = Value, as it travels.
Bytes ParamsBytes(int32_t Value) {
    // One parameter: the count 1, the name, two bytes for the type, the value's size 4, then the
    // value. With the name "a" that is 4 + 6 + 2 + 4 + 4 = 20 bytes.
    return Concat({Int32Bytes(1), Wide(u"a"), {bftSignedInt32, 0}, Int32Bytes(4), Int32Bytes(Value)});
}

Bytes FirstRequest(std::u16string_view Text, int32_t Value, bool CaseInsensitive = true) {
    // Handle 0 marks a statement not yet prepared, so the text travels along. Of the four flag
    // bytes, with 0xFF for true, the first two are live and read-only, the third is
    // case-insensitive and the last announces the parameter list. A later execution sends its
    // handle instead and leaves out the text and the case flag.
    return Concat({Int32Bytes(0), Wide(Text), {0x00, 0x00, static_cast<uint8_t>(CaseInsensitive ? 0xFF : 0x00), 0xFF},
                   ParamsBytes(Value)});
}

// An answer body: the command header, then what Write puts after it.
Bytes Answer(uint8_t Request, uint8_t Reply, const std::function<void(TQRDMemoryStream&)>& Write = {}) {
    TQRDMemoryStream stream;
    if (Write) Write(stream);
    // These two header bytes are what Sent strips from a request again before it compares
    // payloads.
    Bytes body{Request, Reply};
    const Bytes data = StreamBytes(stream);
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

// Fields id (Int32) and name (string 10).
void FillFields(TQRDFieldDefs& Fields) {
    TQRDFieldDef* id = Fields.AddCreated();
    id->SetName(u"id");
    id->SetFieldDefDataType(aftInteger, 0);
    TQRDFieldDef* name = Fields.AddCreated();
    name->SetName(u"name");
    name->SetFieldDefDataType(aftString, 10);
    // Offsets depend on the types and lengths of both fields, so they are computed once both are
    // set.
    Fields.RecalcFieldOffsets();
    // Each field refers to itself, the plain case without a projection. AnswerResultTable breaks
    // this identity on purpose when it sends one visible field.
    for (int32_t i = 0; i < Fields.Count(); ++i) Fields.FieldDef(i)->FieldNoReference = i;
}

void AddIndex(TQRDIndexDefs& Indexes, const char16_t* Name, const char16_t* Field) {
    TQRDIndexDef* index = Indexes.AddCreated();
    index->SetName(Name);
    index->SetColumnCount(1);
    index->Columns(0).SetFieldName(Field);
}

// The memory-table stream of a temporary table of id and name with the indexes byName
// and byId, holding (1, "b") and (2, "a"), as a server saves a result table.
Bytes ResultTableStream() {
    // A real local engine writes the table, so the client reads a genuine stream. Session and
    // cursor end with this function, and the cursor, declared later, goes first; building an
    // answer thus leaves the fixture's session and table counts as they were.
    auto session = std::make_unique<TQRDLocalSession>();
    session->SetDatabaseName("TEMP");
    session->SetTemporary(true);
    session->SetConnected(true);
    TQRDLocalCursor cursor;
    cursor.SetSession(session.get());
    cursor.SetTemporary(true);
    TQRDFieldDefs fields;
    FillFields(fields);
    TQRDIndexDefs indexes;
    AddIndex(indexes, u"byName", u"name");
    AddIndex(indexes, u"byId", u"id");
    cursor.CreateTable(&fields, &indexes, nullptr);
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    uint8_t* buffer = cursor.AllocateRecordBuffer();
    cursor.SetCurrentRecordBuffer(buffer);
    // Stored by id, the rows come in the opposite order by name, so a reader can tell which index
    // the result was opened on.
    const std::pair<int32_t, const char*> rows[] = {{1, "b"}, {2, "a"}};
    for (const auto& [id, name] : rows) {
        // The buffer is reused for both rows, so it is cleared and initialised each time;
        // otherwise the second row would start with the first one's data.
        std::memset(buffer, 0, static_cast<size_t>(cursor.RecordBufferSize()));
        cursor.InternalInitRecord(buffer, true);
        cursor.SetFieldData(0, &id, buffer);
        // One byte more than the field's 10 characters, zeroed, so the text stays terminated even
        // if strncpy fills all ten.
        char text[11] = {};
        std::strncpy(text, name, 10);
        cursor.SetFieldData(1, text, buffer);
        cursor.InternalPost(true);
        EXPECT_EQ(cursor.ErrorCode(), 0);
    }
    TQRDMemoryStream stream;
    // Has to happen while the cursor is open. The buffer is then detached before it is freed, so
    // the cursor is not left with a dangling pointer when it closes.
    cursor.SaveTableToStream(stream, qcaNone, 0, 0, true, true);
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.FreeRecordBuffer(buffer);
    cursor.CloseTable();
    return StreamBytes(stream);
}

// A client session connected to a scripted server, and processors of it.
class ClientSQLProcessorPeer : public ::testing::Test {
protected:
    void SetUp() override {
        Temp = QRDMain::TemporaryDatabaseData();  // starts the engine's databases once
        ASSERT_NE(Temp, nullptr);
        // Baselines taken before a test opens anything. TearDown expects exactly these counts
        // again, so a test that leaks a private session or table fails even if it checks nothing
        // itself.
        TempSessions = Temp->SessionsCount();
        TempTables = static_cast<int32_t>(Temp->TableDataList().size());
        FillFields(Fields);
        AddIndex(Indexes, u"IX_ID", u"id");
        // Standing answers for what a processor or cursor sends as it goes, so a test need script
        // only its executions and clean-up does not run into unanswered requests.
        Peer.SetAnswer(qrcrqCloseTable, Answer(qrcrqCloseTable, qrcrplOperationSucceed));
        Peer.SetAnswer(qrcrqSQLUnprepareParams, Answer(qrcrqSQLUnprepareParams, qrcrplOperationSucceed));
        Session = std::make_unique<TQRDClientSession>();
        test::SetLoopbackConnectParams(Session->ConnectParams(), Peer.Port());
        Session->SetDatabaseName("db");
        Session->SetMinCacheSize(100);
        Session->SetMaxCacheSize(1000);
        Session->SetConnected(true);
    }
    void TearDown() override {
        // The processor was given the session's pointer and may still send a close and an
        // unprepare, so it goes first, while the session is connected.
        Processor.reset();
        Session.reset();
        // Every private session and table of a result is gone.
        EXPECT_EQ(Temp->SessionsCount(), TempSessions);
        EXPECT_EQ(static_cast<int32_t>(Temp->TableDataList().size()), TempTables);
    }

    // A processor of the statement, parameter a = 1, case-insensitive.
    TQRDClientSQLProcessor& NewProcessor(const std::u16string& Text = kText, platform::TDataSet* Query = nullptr) {
        // The new processor is built before the assignment destroys the one held. A test that
        // counts requests around a processor's end therefore resets it explicitly.
        Processor = std::make_unique<TQRDClientSQLProcessor>(Query, Session.get(), true);
        Processor->SetRequestLive(false);
        Processor->PrepareStatement(Text.c_str());
        SetA(1);
        return *Processor;
    }
    void SetA(int32_t Value) {
        TQRDSQLParams& params = *Processor->SQLParams();
        // Adds the parameter only while the list is empty, so repeated calls change one value and
        // the list keeps its single entry.
        if (params.Count() == 0) params.AddCreated()->SetName(u"a");
        params.Items(0)->SetAsInteger(Value);
    }
    // Every request received, a packet sent again counted once (request numbers start
    // again with a new connection, so a repeat is the same number and the same body).
    std::vector<CommandPeer::Request> Distinct() {
        // Only neighbours are compared, and both number and body must match. Two equal executions
        // in a row carry different numbers and still count as two.
        std::vector<CommandPeer::Request> out;
        for (auto& r : Peer.Requests())
            if (out.empty() || out.back().RequestID != r.RequestID || out.back().Body != r.Body) out.push_back(r);
        return out;
    }
    // The payloads of every request of a code sent so far, in order.
    std::vector<Bytes> Sent(uint8_t Request) {
        std::vector<Bytes> payloads;
        for (const auto& r : Distinct())
            if (!r.Body.empty() && r.Body[0] == Request) payloads.emplace_back(r.Body.begin() + 2, r.Body.end());
        return payloads;
    }
    // The request codes sent so far, one per request.
    std::vector<uint8_t> SentCodes() {
        std::vector<uint8_t> codes;
        for (const auto& r : Distinct())
            if (!r.Body.empty()) codes.push_back(r.Body[0]);
        return codes;
    }

    // The final true writes the form that answers a first execution, with the statement's handle.
    // Answers to later executions pass false there and a handle of 0, and the processor goes on
    // using the handle it has.
    void AnswerNoResult(int32_t Handle, int64_t Rows = 0) {
        Peer.SetAnswer(qrcrqExecSQL, Answer(qrcrqExecSQL, qrcrplOperationSucceed, [=](TQRDMemoryStream& s) {
                           WriteExecSQLAnswer(s, {Handle, Rows, false, false}, true);
                       }));
    }
    void AnswerLaterNoResult(int64_t Rows = 0) {
        Peer.SetAnswer(qrcrqExecSQL, Answer(qrcrqExecSQL, qrcrplOperationSucceed, [=](TQRDMemoryStream& s) {
                           WriteExecSQLAnswer(s, {0, Rows, false, false}, false);
                       }));
    }
    void AnswerLive(int32_t Handle, int32_t CursorID = 5) {
        // Capturing by reference is sound because Answer runs the writer before it returns; the
        // peer keeps the finished bytes, not the lambda.
        Peer.SetAnswer(qrcrqExecSQL, Answer(qrcrqExecSQL, qrcrplOperationSucceed, [&](TQRDMemoryStream& s) {
                           WriteExecSQLAnswer(s, {Handle, 0, true, true}, true);
                           WriteExecSQLLiveCursor(s, CursorID, u"", &Fields, &Fields, &Indexes, nullptr);
                       }));
    }
    // Carries no cursor description, unlike AnswerLive, so it suits only a processor that still
    // holds the live cursor of an earlier answer.
    void AnswerLaterLive() {
        Peer.SetAnswer(qrcrqExecSQL, Answer(qrcrqExecSQL, qrcrplOperationSucceed, [](TQRDMemoryStream& s) {
                           WriteExecSQLAnswer(s, {0, 0, true, true}, false);
                       }));
    }
    // A result table; with a projection, the visible field name only, the table's field 1.
    void AnswerResultTable(int32_t Handle, bool Projection) {
        // Built before the answer is written, so the engine's work on the table is finished and
        // its session closed by the time the bytes are used.
        const Bytes table = ResultTableStream();
        Peer.SetAnswer(qrcrqExecSQL, Answer(qrcrqExecSQL, qrcrplOperationSucceed, [&](TQRDMemoryStream& s) {
                           WriteExecSQLAnswer(s, {Handle, 2, true, false}, true);
                           TQRDFieldDefs visible;
                           FillFields(visible);
                           // With id deleted, name becomes visible field 0, while the table itself
                           // still has both fields. Its reference is therefore set to 1, the
                           // number in the table, not the position in this list.
                           visible.Delete(0);
                           visible.FieldDef(0)->FieldNoReference = 1;
                           auto save = [&](TQRDMemoryStream& t) {
                               t.Write(table.data(), static_cast<int64_t>(table.size()));
                           };
                           WriteExecSQLResultTable(s, save, Projection ? &visible : nullptr);
                       }));
    }
    // Makes the next execution go unanswered and fail at once.
    void SilenceExecutions() {
        // A reference, so the short time-outs stay with the session for the rest of the test. Only
        // one arrival is silenced: a client allowed many repeats would get an answer in the end.
        TQRDConnectParams& p = Session->ConnectParams();
        p.CommandRetryCount = 1;
        p.StartReceiveTimeOut = 100;
        p.ReceiveTimeOut = 100;
        Peer.SetSilentArrivals(qrcrqExecSQL, 1);
    }
    int32_t TempSessionsNow() { return Temp->SessionsCount(); }

    // Declared first and so destroyed last, after the processor, the session and the peer have
    // gone.
    TQRDClientStartupGuard Client;
    CommandPeer Peer;
    TQRDDatabaseData* Temp = nullptr;
    int32_t TempSessions = 0;
    int32_t TempTables = 0;
    TQRDFieldDefs Fields;
    TQRDIndexDefs Indexes;
    std::unique_ptr<TQRDClientSession> Session;
    std::unique_ptr<TQRDClientSQLProcessor> Processor;
};

// ---- Payloads ----------------------------------------------------------------------

TEST_F(ClientSQLProcessorPeer, AnEmptyTextIsRefusedBeforeAnythingIsSent) {
    NewProcessor(u"");
    const auto [message, code] = Raised([&] { Processor->OpenQuery(nullptr); });
    EXPECT_EQ(code, 11172);
    EXPECT_EQ(message, "Query text is empty - Native error: 11172");
    // The refusal comes from the client itself: the peer saw no execution, and the handle stays 0
    // because nothing was prepared.
    EXPECT_TRUE(Peer.RequestsOf(qrcrqExecSQL).empty());
    EXPECT_EQ(Processor->QueryHandle(), 0);
}

TEST_F(ClientSQLProcessorPeer, FirstAndLaterExecutionsCarryExactlyTheirPayloads) {
    NewProcessor();
    AnswerNoResult(7, 3);
    EXPECT_EQ(Processor->OpenQuery(nullptr), nullptr);
    EXPECT_EQ(Processor->RowsAffected(), 3);
    EXPECT_EQ(Processor->QueryHandle(), 7);
    AnswerLaterNoResult(4);
    struct Case {
        const char* Name;
        int32_t A;
        Bytes Expected;
    };
    // The order counts, since each run is compared with the values sent last. Running with 1
    // repeats the first execution and sends no list, 2 differs and sends the whole list, and 2
    // once more is again unchanged. The flag's 0xFF or 0x00 tells the server whether a list
    // follows.
    const Case cases[] = {
        {"same value: no parameters", 1, Concat({Int32Bytes(7), {0x00, 0x00, 0x00}})},
        {"a = 2: the whole list", 2, Concat({Int32Bytes(7), {0x00, 0x00, 0xFF}, ParamsBytes(2)})},
        {"a = 2 again: no parameters", 2, Concat({Int32Bytes(7), {0x00, 0x00, 0x00}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetA(c.A);
        EXPECT_EQ(Processor->OpenQuery(nullptr), nullptr);
        EXPECT_EQ(Processor->RowsAffected(), 4);
        EXPECT_EQ(Sent(qrcrqExecSQL).back(), c.Expected);
    }
    const std::vector<Bytes> sent = Sent(qrcrqExecSQL);
    // The first execution and the three cases, with no extra request for preparing or for
    // parameters.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], FirstRequest(kText, 1));
}

TEST_F(ClientSQLProcessorPeer, TheRequestsFlagsAreTheProcessorsLiveAndTheQuerysReadOnly) {
    TQRDQuery query(nullptr);
    query.SetReadOnly(true);
    NewProcessor(kText, &query);
    Processor->SetRequestLive(true);
    Processor->SetCaseInsensitive(false);
    AnswerNoResult(7);
    Processor->OpenQuery(nullptr);
    AnswerLaterNoResult();
    Processor->OpenQuery(nullptr);
    const std::vector<Bytes> sent = Sent(qrcrqExecSQL);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Concat({Int32Bytes(0), Wide(kText), {0xFF, 0xFF, 0x00, 0xFF}, ParamsBytes(1)}));
    // The later form has three flag bytes: live, read-only, and 0x00 for parameters, which have
    // not changed. The case flag went with the text and is not repeated.
    EXPECT_EQ(sent[1], Concat({Int32Bytes(7), {0xFF, 0xFF, 0x00}}));
}

TEST_F(ClientSQLProcessorPeer, TheReadOnlyAnOpenShowedTheQueryIsNotSentBack) {
    TQRDQuery query(nullptr);
    query.SetReadOnly(true);
    NewProcessor(kText, &query);
    Processor->SetRequestLive(true);
    AnswerLive(7);
    TQRDCursor* result = Processor->OpenQuery(nullptr);
    ASSERT_NE(result, nullptr);
    query.SetReadOnly(Processor->ReadOnly());  // as the query's open does: False for a live result
    // The processor gives up the result before the unique_ptr takes it; without this both would
    // free the same cursor.
    Processor->ResetRootAOCursorInResultDataset();
    std::unique_ptr<TQRDCursor> taken(result);
    // The handed-over result forces a fresh preparation, so the peer must answer in the first form
    // again, with a new handle and cursor ID.
    AnswerLive(8, 6);
    std::unique_ptr<TQRDCursor> second(Processor->OpenQuery(nullptr));
    Processor->ResetRootAOCursorInResultDataset();
    // The program's True again, not the False the open showed.
    EXPECT_EQ(Sent(qrcrqExecSQL).back(), Concat({Int32Bytes(0), Wide(kText), {0xFF, 0xFF, 0xFF, 0xFF},
                                                  ParamsBytes(1)}));
}

// Handle 0 means the server kept no statement, so there is nothing to unprepare, and the cursor
// has been handed over, so there is nothing to close. The processor therefore goes silently, and
// the one close request comes later from the cursor's new owner.
TEST_F(ClientSQLProcessorPeer, ALiveAnswerWithHandleZeroIsReturnedAndNothingIsSentWhenTheProcessorGoes) {
    NewProcessor();
    AnswerLive(0);
    TQRDCursor* result = Processor->OpenQuery(nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(Processor->Live());
    EXPECT_FALSE(Processor->ReadOnly());
    EXPECT_FALSE(result->ReadOnly());
    EXPECT_TRUE(result->IsClientCursor());
    auto* cursor = dynamic_cast<TQRDClientCursor*>(result);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->CursorID(), 5);
    EXPECT_EQ(cursor->TableName().rfind(u"TEMPORARY_TABLE_", 0), 0u);
    ASSERT_EQ(cursor->VisibleFieldDefs()->Count(), 2);
    EXPECT_EQ(cursor->VisibleFieldDefs()->FieldDef(1)->FieldNoReference, 1);
    Processor->ResetRootAOCursorInResultDataset();
    std::unique_ptr<TQRDCursor> taken(result);
    EXPECT_EQ(Processor->HeldCursor(), nullptr);
    const size_t before = SentCodes().size();
    Processor.reset();
    EXPECT_EQ(SentCodes().size(), before);
    taken.reset();  // its own close
    EXPECT_EQ(Sent(qrcrqCloseTable), std::vector<Bytes>{Int32Bytes(5)});
}

TEST_F(ClientSQLProcessorPeer, AResultTableOpensOnItsFirstIndexWithTheVisibleFieldsAsSent) {
    for (bool projection : {false, true}) {
        SCOPED_TRACE(projection ? "projection" : "no projection");
        NewProcessor();
        AnswerResultTable(3, projection);
        TQRDCursor* result = Processor->OpenQuery(nullptr);
        ASSERT_NE(result, nullptr);
        auto* table = dynamic_cast<TQRDLocalCursor*>(result);
        ASSERT_NE(table, nullptr);
        EXPECT_FALSE(Processor->Live());
        EXPECT_TRUE(Processor->ReadOnly());
        EXPECT_TRUE(table->ReadOnly());
        EXPECT_TRUE(table->IsClientCursor());
        EXPECT_TRUE(table->IsTemporaryTable());
        EXPECT_EQ(Processor->RowsAffected(), 2);
        // The result table lives in a private session of its own, which raises the count by one
        // until the cursor goes.
        EXPECT_EQ(TempSessionsNow(), TempSessions + 1);
        EXPECT_EQ(table->IndexName(), u"byName");
        EXPECT_EQ(table->IndexID(), table->IndexDefs()->GetIndexDefByName(u"byName")->ObjectID());
        EXPECT_EQ(table->IsProjectionSet(), projection);
        const TQRDFieldDefs& visible = *table->VisibleFieldDefs();
        ASSERT_EQ(visible.Count(), projection ? 1 : 2);
        // The position among the visible fields: 0 when the projection hides id, otherwise 1. The
        // reference checked below is 1 either way, since it counts the table's fields.
        const int32_t nameField = projection ? 0 : 1;
        EXPECT_EQ(visible.FieldDef(nameField)->Name(), u"name");
        EXPECT_EQ(visible.FieldDef(nameField)->FieldNoReference, 1);
        // In the order of byName: "a" (id 2) first.
        uint8_t* buffer = table->AllocateRecordBuffer();
        table->SetCurrentRecordBuffer(buffer);
        // Puts the cursor before the first record, so the grmNext that follows lands on the first
        // one in index order.
        table->InternalFirst();
        ASSERT_EQ(table->GetRecordBuffer(grmNext), grrOK);
        char name[11] = {};
        table->GetFieldData(nameField, name, buffer);
        EXPECT_STREQ(name, "a");
        // Detached and freed while the table still exists, because the processor's end frees the
        // cursor that allocated the buffer.
        table->SetCurrentRecordBuffer(nullptr);
        table->FreeRecordBuffer(buffer);
        Processor.reset();  // frees the result it still holds
        EXPECT_EQ(TempSessionsNow(), TempSessions);
    }
}

// ---- Preparing again ---------------------------------------------------------------

TEST_F(ClientSQLProcessorPeer, AStatementIsPreparedAgainWhenItsHandleCannotBeValid) {
    // A first execution left unanswered, then the session connected again.
    NewProcessor();
    SilenceExecutions();
    const auto [message, code] = Raised([&] { Processor->OpenQuery(nullptr); });
    EXPECT_EQ(code, ErrCommandNotAnswered);
    EXPECT_EQ(message, "Error - the server did not answer request 41; the connection is closed - Native error: 60053");
    EXPECT_FALSE(Session->Connected());
    EXPECT_EQ(Processor->QueryHandle(), 0);
    Session->SetConnected(true);
    AnswerNoResult(7);
    // A new value makes sure the request is built afresh: after the failure nothing counts as
    // prepared or sent, so text and list both travel again.
    SetA(2);
    Processor->OpenQuery(nullptr);
    EXPECT_EQ(Sent(qrcrqExecSQL).back(), FirstRequest(kText, 2));
    EXPECT_EQ(Processor->QueryHandle(), 7);

    // A prepared statement run after its session connected again: the old handle is
    // dropped without a request.
    Session->SetConnected(false);
    // Handles belong to a connection. After reconnecting, 7 means nothing to the server, so the
    // processor starts over with handle 0 and sends no unprepare for it.
    Session->SetConnected(true);
    AnswerNoResult(8);
    Processor->OpenQuery(nullptr);
    EXPECT_EQ(Sent(qrcrqExecSQL).back(), FirstRequest(kText, 2));
    EXPECT_EQ(Processor->QueryHandle(), 8);
    EXPECT_TRUE(Sent(qrcrqSQLUnprepareParams).empty());

    // A handle the server does not know: refused once, prepared again at the next run.
    Peer.SetAnswer(qrcrqExecSQL, Answer(qrcrqExecSQL, qrcrplOperationFailed, [](TQRDMemoryStream& s) {
                       WriteRemoteError(s, 60059, u"Error - prepared statement 8 does not exist");
                   }));
    // The error reaches the caller and the statement is not repeated behind its back; it only
    // makes the next run start with a first request.
    EXPECT_EQ(Raised([&] { Processor->OpenQuery(nullptr); }).second, 60059);
    AnswerNoResult(9);
    Processor->OpenQuery(nullptr);
    EXPECT_EQ(Sent(qrcrqExecSQL).back(), FirstRequest(kText, 2));
    EXPECT_TRUE(Sent(qrcrqSQLUnprepareParams).empty());
}

// A failed run does not count its parameters as delivered, so the list goes out again although a
// is still 2. An ordinary SQL error leaves the handle valid: the repeat uses 7 and carries no
// text. Only after a success is the unchanged list left out.
TEST_F(ClientSQLProcessorPeer, ALaterExecutionThatFailedSendsItsParametersAgain) {
    NewProcessor();
    AnswerNoResult(7);
    Processor->OpenQuery(nullptr);
    SetA(2);
    Peer.SetAnswer(qrcrqExecSQL, Answer(qrcrqExecSQL, qrcrplOperationFailed, [](TQRDMemoryStream& s) {
                       WriteRemoteError(s, 12345, u"Division by zero");
                   }));
    EXPECT_EQ(Raised([&] { Processor->OpenQuery(nullptr); }).second, 12345);
    AnswerLaterNoResult();
    Processor->OpenQuery(nullptr);
    EXPECT_EQ(Sent(qrcrqExecSQL).back(), Concat({Int32Bytes(7), {0x00, 0x00, 0xFF}, ParamsBytes(2)}));
    Processor->OpenQuery(nullptr);
    EXPECT_EQ(Sent(qrcrqExecSQL).back(), Concat({Int32Bytes(7), {0x00, 0x00, 0x00}}));
}

// Two cases of running again. A cursor that has been handed over belongs to someone else, so the
// processor unprepares 7 and prepares anew, getting handle 8 and cursor 6. A cursor it still holds
// is kept: the later answer has no description, the same object is returned, and it must forget
// its records and position.
TEST_F(ClientSQLProcessorPeer, ALiveResultHandedOverIsNeverReusedAndOneStillHeldReadsTheNewResult) {
    NewProcessor();
    AnswerLive(7);
    TQRDCursor* first = Processor->OpenQuery(nullptr);
    ASSERT_NE(first, nullptr);
    Processor->ResetRootAOCursorInResultDataset();
    std::unique_ptr<TQRDCursor> taken(first);
    // Handed over: unprepared, then prepared again with a new description.
    AnswerLive(8, 6);
    TQRDCursor* second = Processor->OpenQuery(nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(dynamic_cast<TQRDClientCursor&>(*second).CursorID(), 6);
    EXPECT_EQ(Sent(qrcrqSQLUnprepareParams), std::vector<Bytes>{Int32Bytes(7)});
    EXPECT_EQ(Sent(qrcrqExecSQL).back(), FirstRequest(kText, 1));
    const std::vector<uint8_t> codes = SentCodes();
    ASSERT_GE(codes.size(), 2u);
    // The old handle is released just before the new first execution, so the server does not hold
    // both statements at once.
    EXPECT_EQ(codes[codes.size() - 2], qrcrqSQLUnprepareParams);
    // Held (nobody took it): the later live answer reuses it, its records forgotten.
    auto& held = dynamic_cast<TQRDClientCursor&>(*second);
    // Belongs to the test, while the cursor stays with the processor until TearDown. It must
    // outlive its use, hence the detaching at the end.
    Bytes current(static_cast<size_t>(held.RecordBufferSize()), 0);
    held.SetCurrentRecordBuffer(current.data());
    // A server block of one record, built with the held cursor so that its layout fits. Reading it
    // gives the cursor a loaded cache and a position past the start; without that the checks after
    // the third run would pass trivially.
    Peer.SetAnswer(qrcrqLoadRecords, Answer(qrcrqLoadRecords, qrcrplOperationSucceed, [&](TQRDMemoryStream& s) {
                       TQRDBaseRecordCache block(1, 1, &held);
                       block.SetCapacity(1);
                       block.Records().Realloc(1, 1);
                       block.RecordNumbers().Realloc(1, 1);
                       block.SetNumRecords(1);
                       block.Records().Items[0] = {1, 1};
                       block.RecordNumbers().Items[0] = 1;
                       held.InternalInitRecord(block.RecordBuffer(0), false);
                       block.SetRecordCount(1);
                       WriteLoadRecordsAnswer(s, {grrOK, false, false, {1, 1}}, block);
                   }));
    ASSERT_EQ(held.GetRecordBuffer(grmNext), grrOK);
    ASSERT_TRUE(held.Cache()->Loaded());
    ASSERT_FALSE(held.FirstPosition);
    AnswerLaterLive();
    TQRDCursor* third = Processor->OpenQuery(nullptr);
    // The same pointer, not just an equal cursor: whoever reads through it goes on with the new
    // result.
    EXPECT_EQ(third, second);
    EXPECT_EQ(Sent(qrcrqExecSQL).back(), Concat({Int32Bytes(8), {0x00, 0x00, 0x00}}));
    EXPECT_FALSE(held.Cache()->Loaded());
    EXPECT_TRUE(held.FirstPosition);
    EXPECT_TRUE(Processor->Live());
    held.SetCurrentRecordBuffer(nullptr);
}

TEST_F(ClientSQLProcessorPeer, TheProcessorClosesAHeldLiveCursorAndThenUnprepares) {
    NewProcessor();
    AnswerLive(7);
    ASSERT_NE(Processor->OpenQuery(nullptr), nullptr);
    const size_t before = SentCodes().size();
    Processor.reset();
    const std::vector<uint8_t> codes = SentCodes();
    // Exactly two requests, and in this order: the cursor is closed while its statement still
    // exists, then the statement is released.
    ASSERT_EQ(codes.size(), before + 2);
    EXPECT_EQ(codes[before], qrcrqCloseTable);
    EXPECT_EQ(codes[before + 1], qrcrqSQLUnprepareParams);
    EXPECT_EQ(Sent(qrcrqCloseTable), std::vector<Bytes>{Int32Bytes(5)});
    EXPECT_EQ(Sent(qrcrqSQLUnprepareParams), std::vector<Bytes>{Int32Bytes(7)});
}

// ---- The private session of a result table ------------------------------------------

TEST_F(ClientSQLProcessorPeer, AResultTablesPrivateSessionGoesWithItsCursor) {
    struct Case {
        const char* Name;
        bool CloseFirst;
    };
    for (const Case c : {Case{"closed, then freed", true}, Case{"freed without a close", false}}) {
        SCOPED_TRACE(c.Name);
        NewProcessor();
        AnswerResultTable(3, false);
        TQRDCursor* result = Processor->OpenQuery(nullptr);
        ASSERT_NE(result, nullptr);
        Processor->ResetRootAOCursorInResultDataset();
        std::unique_ptr<TQRDCursor> taken(result);
        // The table must survive its processor once handed over: session and table are both still
        // counted afterwards.
        Processor.reset();
        EXPECT_EQ(TempSessionsNow(), TempSessions + 1);
        EXPECT_EQ(static_cast<int32_t>(Temp->TableDataList().size()), TempTables + 1);
        if (c.CloseFirst) {
            taken->CloseTable();
            EXPECT_EQ(TempSessionsNow(), TempSessions);
            EXPECT_EQ(static_cast<int32_t>(Temp->TableDataList().size()), TempTables);
        }
        // For the cursor already closed this must change nothing, so the counts may not fall below
        // the baseline; for the other, freeing alone has to do the whole clean-up.
        taken.reset();
        EXPECT_EQ(TempSessionsNow(), TempSessions);
        EXPECT_EQ(static_cast<int32_t>(Temp->TableDataList().size()), TempTables);
    }
}

TEST_F(ClientSQLProcessorPeer, RepeatedExecutionsOfAResultTableLeaveNoSessionBehind) {
    NewProcessor();
    AnswerResultTable(3, true);
    Processor->OpenQuery(nullptr);
    // The later form of a result table answer: handle 0 and no first-execution part, then the
    // table's bytes, then a null projection. The first answer had a projection, so the visible
    // fields must follow each new answer.
    Peer.SetAnswer(qrcrqExecSQL, Answer(qrcrqExecSQL, qrcrplOperationSucceed, [](TQRDMemoryStream& s) {
                       WriteExecSQLAnswer(s, {0, 2, true, false}, false);
                       const Bytes table = ResultTableStream();
                       s.Write(table.data(), static_cast<int64_t>(table.size()));
                       WriteResultTableProjection(s, nullptr);
                   }));
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(Processor->OpenQuery(nullptr), nullptr);
        // Each run replaces the result the processor still holds, so the count stays one above the
        // baseline instead of climbing to twenty.
        EXPECT_EQ(TempSessionsNow(), TempSessions + 1);
    }
    Processor.reset();
    EXPECT_EQ(TempSessionsNow(), TempSessions);
}

}  // namespace
