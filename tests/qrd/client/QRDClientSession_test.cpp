/*
 * Tests the remote client session against a scripted peer on loopback: what goes out on the wire,
 * how replies become results or errors, and how lost packets, dropped connections and server
 * messages are handled. The fixture owns the peer and builds sessions pointed at it; a test sets
 * the peer's answer for a request code, runs a session operation, then compares the requests the
 * peer recorded. The byte helpers build expected requests and canned answers, while Raised turns a
 * throwing call into a message and code to compare. An answer has to be set before the operation
 * that asks for it, because the operation waits for the reply before it returns. Session errors
 * are gathered through OnError under the fixture's lock.
 */
#include "qrd/client/QRDClientSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/expressions/QRDLexer.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "tests/qrd/client/support/CommandPeer.h"
#include "tests/qrd/client/support/FaultRelay.h"

namespace {

using namespace qrd;
using qrd::test::CommandPeer;

// Runs fn and turns its outcome into a pair of message and code. An engine exception gives its
// NativeError, another std::exception gives -1, and a normal return gives "nothing raised" with 0,
// so a test can also expect 0 to say that nothing was thrown.
std::pair<std::string, int32_t> Raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EQRDException& e) {
        return {e.what(), e.NativeError};
    } catch (const std::exception& e) {
        return {e.what(), -1};
    }
    return {"nothing raised", 0};
}

// The error reply of a request: code and message as the server writes them.
std::vector<uint8_t> ErrorReply(uint8_t request, uint8_t reply, int32_t code, const std::u16string& message) {
    // Layout: request, reply, a 4-byte code at offset 2, a 4-byte text length at offset 6, then
    // the text from offset 10. The message "no" gives 14 bytes, with 4 as its length.
    std::vector<uint8_t> body{request, reply, 0, 0, 0, 0, 0, 0, 0, 0};
    WriteUInt32LE(body.data() + 2, static_cast<uint32_t>(code));
    // The length counts bytes, not characters, hence the factor of two for UTF-16 units.
    WriteUInt32LE(body.data() + 6, static_cast<uint32_t>(2 * message.size()));
    for (char16_t c : message) {
        // Each unit goes out low byte first, so 'n' becomes 'n', 0 whatever the byte order of the
        // host.
        body.push_back(static_cast<uint8_t>(c & 0xFF));
        body.push_back(static_cast<uint8_t>(c >> 8));
    }
    return body;
}

// A list answer: count, then the names as wide texts.
std::vector<uint8_t> ListReply(uint8_t request, const std::vector<std::u16string>& names) {
    std::vector<uint8_t> body{request, qrcrplOperationSucceed, 0, 0, 0, 0};
    // The count at offset 2 is the number of names, while each name carries its own length in
    // bytes: "orders" is preceded by 12 and followed by its 12 bytes.
    WriteUInt32LE(body.data() + 2, static_cast<uint32_t>(names.size()));
    for (const auto& name : names) {
        uint8_t length[4];
        WriteUInt32LE(length, static_cast<uint32_t>(2 * name.size()));
        body.insert(body.end(), length, length + 4);
        for (char16_t c : name) {
            body.push_back(static_cast<uint8_t>(c & 0xFF));
            body.push_back(static_cast<uint8_t>(c >> 8));
        }
    }
    return body;
}

// Polls pred (at most 10 s): for events that no datagram of the peer follows.
bool WaitUntil(const std::function<bool()>& pred) {
    // 2000 rounds of 5 ms make the 10 s. The sleeps are a lower bound, so a loaded machine may
    // wait longer, but an event that comes early ends the wait at the next poll.
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, since the event may have happened during it.
    return pred();
}

// Each test gets a fresh fixture, so requests and errors recorded by one test are not seen by
// another. Sessions are locals of the test body and therefore end before the members here, which
// their OnError handler refers to.
struct SessionFixture : ::testing::Test {
    // Declared first, so it is built before the peer and torn down after it.
    TQRDClientStartupGuard Client;
    CommandPeer Peer;
    // Guards Errors and SendTimeOutsAtFailure. The OnError handler takes it, and std::mutex is not
    // recursive, so a test must not hold it while it calls a session operation that may report an
    // error.
    std::mutex Lock;
    std::vector<std::tuple<int32_t, int32_t, std::string>> Errors;
    // SendTimeOut at each failed send, as OnError sees it.
    std::vector<int32_t> SendTimeOutsAtFailure;

    // Builds an unconnected session for a port on loopback. Time-outs are generous enough for
    // normal replies; tests that want a failure lower them on the returned session. The database
    // name and cache sizes set here reappear byte for byte in the connect command that a test
    // checks.
    std::unique_ptr<TQRDClientSession> NewSession(int32_t port) {
        auto session = std::make_unique<TQRDClientSession>();
        TQRDConnectParams& p = session->ConnectParams();
        p.PacketSize = 1464;
        p.TestPacketCount = 1;
        p.MaxThreadCount = 1;
        p.RemoteHost = "127.0.0.1";
        p.RemotePort = port;
        // Zero repeats means one connect attempt, so a refused or unanswered connect is reported
        // after a single round.
        p.ConnectRetryCount = 0;
        p.ConnectDelay = 2000;
        p.SendTimeOut = 2000;
        p.StartReceiveTimeOut = 2000;
        p.ReceiveTimeOut = 2000;
        // No packet goes twice within an attempt on loopback, so the peer sees each attempt once.
        p.ResendDelay = 1000;
        p.RequestDelay = 10;
        p.DisconnectRetryCount = 0;
        p.DisconnectDelay = 100;
        p.WaitForTimeOut = 1000;
        // This is the total number of attempts, not the number of extra ones: with 3, a command
        // whose first two sendings stay unanswered is sent three times and Retry() then reads 3.
        p.CommandRetryCount = 3;
        session->SetDatabaseName("db");
        session->SetMinCacheSize(1429);
        session->SetMaxCacheSize(1048576);
        // The handler needs the session itself, and the plain pointer stays valid when the
        // unique_ptr is moved out to the caller. Capturing the local unique_ptr by reference would
        // dangle.
        TQRDClientSession* raw = session.get();
        session->OnError = [this, raw](int32_t code, int32_t native, const std::string& message) {
            std::lock_guard guard(Lock);
            Errors.emplace_back(code, native, message);
            // Reads the time-out at the moment of the failure, before it is raised for the next
            // attempt. This gives the series of values used, which the final parameter alone would
            // not show.
            if (code == ErrSendCommand) SendTimeOutsAtFailure.push_back(raw->ConnectParams().SendTimeOut);
        };
        return session;
    }
    std::unique_ptr<TQRDClientSession> Connected() {
        auto session = NewSession(Peer.Port());
        session->SetConnected(true);
        return session;
    }
    // Looks for the pair of error code and native code anywhere in the list, since one failed
    // operation may report several errors.
    bool SawError(int32_t code, int32_t native) {
        std::lock_guard guard(Lock);
        for (auto& [c, n, m] : Errors)
            if (c == code && n == native) return true;
        return false;
    }
};

// ---- Life, connect and disconnect ------------------------------------------------------

TEST_F(SessionFixture, ANewSessionAnswersWithoutTraffic) {
    // The getters here are answered from local defaults: version 6.0, page counts of 0, no view.
    // None of them may open a connection on its own.
    auto session = NewSession(Peer.Port());
    EXPECT_FALSE(session->Connected());
    EXPECT_TRUE(session->Disconnected());
    EXPECT_DOUBLE_EQ(session->GetFormatVersion(), 6.0);
    EXPECT_EQ(session->GetTotalPageCount(), 0);
    EXPECT_EQ(session->GetFreePageCount(), 0);
    EXPECT_FALSE(session->IsQuorandelDatabaseFile());
    EXPECT_EQ(session->FindView(u"v"), nullptr);
    session->SetCaseInsensitive(true);
    EXPECT_TRUE(session->CaseInsensitive());
    // The session is destroyed before the traffic check so that its teardown is covered too:
    // ending a session that was never connected must send nothing.
    session.reset();
    EXPECT_TRUE(Peer.Peer().Received().empty());
}

TEST_F(SessionFixture, ConnectReadsTheOptionsAndDisconnectEndsTheSession) {
    auto session = Connected();
    EXPECT_TRUE(session->Connected());
    EXPECT_FALSE(session->Disconnected());
    EXPECT_EQ(session->Options().MaxSessionCount, 10u);
    EXPECT_EQ(session->Options().PageSize, 4096u);
    EXPECT_EQ(session->Options().ExtentPageCount, 8u);
    EXPECT_EQ(session->Options().RandomSearchRetryCount, 7u);
    EXPECT_FALSE(session->Exclusive());
    // The connect command: the name, the cache sizes, the crypto parameters, the case flag.
    const auto connects = Peer.DistinctRequestsOf(qrcrqConnectDatabase);
    ASSERT_EQ(connects.size(), 1u);
    const std::vector<uint8_t>& body = connects[0].Body;
    // Guards the fixed reads below. 2 header bytes, 6 for the name with its length, and 16 for the
    // two cache sizes reach up to offset 24, and crypto parameters and the case flag must still
    // follow.
    ASSERT_GT(body.size(), 2u + 6 + 16);
    // The request code 1 and a zero reply byte, then the length 2 as four little-endian bytes,
    // then "db". The database name travels with one byte per character, unlike table names, which
    // are UTF-16.
    EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + 8), (std::vector<uint8_t>{1, 0, 2, 0, 0, 0, 'd', 'b'}));
    EXPECT_EQ(ReadUInt64LE(body.data() + 8), 1429u);
    EXPECT_EQ(ReadUInt64LE(body.data() + 16), 1048576u);
    // The case flag closes the body. It is 0 because the session's case setting was left alone; a
    // true flag is sent as 0xFF in other commands.
    EXPECT_EQ(body.back(), 0x00);

    session->SetConnected(false);
    EXPECT_FALSE(session->Connected());
    EXPECT_TRUE(session->Disconnected());
    EXPECT_EQ(ClientConnectionManager().SessionCount(), 0u);
    // Exactly one disconnect packet: closing tells the server once and, with DisconnectRetryCount
    // at 0, does not repeat it.
    EXPECT_EQ(Peer.Peer().ReceivedWithCode(pcDisconnect).size(), 1u);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(SessionFixture, ARefusedConnectRaises11335AfterReportingIt) {
    // The peer answers here, but with a refusal, so this differs from a server that stays silent:
    // the native code is 11335 and not 40023.
    Peer.SetRefuseConnects(true);
    auto session = NewSession(Peer.Port());
    const auto [message, code] = Raised([&] { session->SetConnected(true); });
    EXPECT_EQ(code, ErrServerRefusedConnect);
    const std::string port = std::to_string(Peer.Port());
    // The text is compared in pieces because it contains LocalPort, which is chosen at run time.
    // The part before "RemoteHost" is fixed, and the part after it is searched for around the port
    // number.
    EXPECT_EQ(message.substr(0, message.find("RemoteHost")),
              "Cannot connect to remote database server. Check connection parameters and ensure that server is started. ");
    EXPECT_NE(message.find("RemoteHost = 127.0.0.1, RemotePort = " + port + ", LocalPort = "), std::string::npos);
    EXPECT_NE(message.find(", ServerID = 0 - Native error: 11335"), std::string::npos);
    // The same failure arrives twice, first through OnError under the code ErrClientConnect with
    // 11335 as native code, then as the exception.
    EXPECT_TRUE(SawError(ErrClientConnect, ErrServerRefusedConnect));
    EXPECT_FALSE(session->Connected());
    EXPECT_EQ(ClientConnectionManager().SessionCount(), 0u);
}

TEST_F(SessionFixture, AFailedConnectCommandClosesItsConnection) {
    Peer.SetAnswer(qrcrqConnectDatabase,
                   ErrorReply(qrcrqConnectDatabase, qrcrplOperationFailed, 12434, u"Database 'db' does not exist"));
    // The network connection succeeds here and only the connect command on top of it is turned
    // down. The session must then undo the connection it has just opened, or the manager would
    // keep an entry for a session that says it is not connected.
    auto session = NewSession(Peer.Port());
    const auto [message, code] = Raised([&] { session->SetConnected(true); });
    EXPECT_EQ(code, 12434);
    EXPECT_EQ(message,
              "Error - remote command failed. ReplyNo = 4, error message:\r\nDatabase 'db' does not exist - Native error: 12434");
    EXPECT_FALSE(session->Connected());
    EXPECT_TRUE(session->Disconnected());
    EXPECT_EQ(ClientConnectionManager().SessionCount(), 0u);
    // The disconnect packet shows that the server was told, and that the connection was not merely
    // dropped on the client's side.
    EXPECT_EQ(Peer.Peer().ReceivedWithCode(pcDisconnect).size(), 1u);
}

TEST_F(SessionFixture, AnUnreachableServerFailsTheConnectThroughOnError) {
    // A second peer supplies a port that exists but does not answer, so the connect runs into its
    // time-out. The script is taken away before the session makes its attempt.
    CommandPeer silent;
    auto session = NewSession(silent.Port());
    silent.Peer().SetScript(nullptr);
    // Shortens the wait from 2000 to 50, as this connect is meant to time out.
    session->ConnectParams().ConnectDelay = 50;
    const auto [message, code] = Raised([&] { session->SetConnected(true); });
    EXPECT_EQ(code, 40023);
    EXPECT_TRUE(SawError(ErrClientConnect, 40023));
    std::lock_guard guard(Lock);
    ASSERT_FALSE(Errors.empty());
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the message starts with this text. What follows "Cannot connect" is left open.
    EXPECT_EQ(std::get<2>(Errors.front()).rfind("Error connecting client session to server (host = 127.0.0.1, port = " +
                                                    std::to_string(silent.Port()) + ", server ID = 0): Cannot connect",
                                                0),
              0u);
}

// ---- Replies ----------------------------------------------------------------------------

struct ReplyCase {
    const char* Name;
    std::vector<uint8_t> Answer;
    int32_t Code;
    std::string Message;
};

TEST_F(SessionFixture, ErrorRepliesBecomeEngineErrors) {
    // Starts as a correct error reply whose text has 24 characters, thus 48 bytes.
    std::vector<uint8_t> shortError = ErrorReply(qrcrqGetTablesList, qrcrplOperationFailed, 12434, u"Table 'x' does not exist");
    // Overwrites the length at offset 6, so the reply claims 400 bytes of text where 48 follow.
    // The reader must notice this and raise 10860 instead of reading past the data.
    WriteUInt32LE(shortError.data() + 6, 400);
    // A reply carries the server's own error only if more than 8 bytes follow the header, which is
    // room for code, length and some text. With exactly 8 bytes or none, the bytes are not taken
    // as a code and the general 60000 "Unknown error" is raised. An unexpected Yes or No is
    // treated as a failure in the same way.
    const std::vector<ReplyCase> cases{
        {"8 bytes, failed", {qrcrqGetTablesList, qrcrplOperationFailed, 1, 2, 3, 4, 5, 6, 7, 8}, 60000,
         "Error - remote command failed. ReplyNo = 4, error message:\r\nUnknown error - Native error: 60000"},
        {"8 bytes, No", {qrcrqGetTablesList, qrcrplNo, 1, 2, 3, 4, 5, 6, 7, 8}, 60000,
         "Error - remote command failed. ReplyNo = 2, error message:\r\nUnknown error - Native error: 60000"},
        {"no data", {qrcrqGetTablesList, qrcrplYes}, 60000,
         "Error - remote command failed. ReplyNo = 1, error message:\r\nUnknown error - Native error: 60000"},
        {"the server's error",
         ErrorReply(qrcrqGetTablesList, qrcrplOperationFailed, 12434, u"Table 'x' does not exist"), 12434,
         "Error - remote command failed. ReplyNo = 4, error message:\r\nTable 'x' does not exist - Native error: 12434"},
        {"a message past the data", shortError, 10860, ""},
    };
    auto session = Connected();
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Peer.SetAnswer(qrcrqGetTablesList, c.Answer);
        TQRDWideStringList list;
        // An old entry makes the later check meaningful: the list has to be emptied even when the
        // call raises, so a caller cannot mistake stale names for an answer.
        list.Add(u"old");
        const auto [message, code] = Raised([&] { session->GetTablesList(&list); });
        EXPECT_EQ(code, c.Code);
        if (!c.Message.empty()) {
            EXPECT_EQ(message, c.Message);
        }
        EXPECT_EQ(list.Count(), 0);
        // An error reply is still an answer. It must not close the connection, and the next case
        // runs on this same session.
        EXPECT_TRUE(session->Connected());
    }
    // After five failed replies the same session reads a good one, which shows that no rest of an
    // earlier reply is left to disturb it.
    Peer.SetAnswer(qrcrqGetTablesList, ListReply(qrcrqGetTablesList, {u"customers", u"orders"}));
    TQRDWideStringList list;
    session->GetTablesList(&list);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetStrings(1), u"orders");
}

TEST_F(SessionFixture, AYesNoQuestionAnsweredWithAnErrorRaisesTheServersError) {
    auto session = Connected();
    // The reply byte of a yes/no question has three outcomes to tell apart: Yes, No and failed.
    // Were the last one read as "not Yes", a server error would look like a missing table.
    Peer.SetAnswer(qrcrqIsTableExists, ErrorReply(qrcrqIsTableExists, qrcrplOperationFailed, 12434, u"no"));
    EXPECT_EQ(Raised([&] { session->TableExists(u"t"); }).second, 12434);
    Peer.SetAnswer(qrcrqIsInTransaction, ErrorReply(qrcrqIsInTransaction, qrcrplOperationFailed, 10026, u"busy"));
    EXPECT_EQ(Raised([&] { session->InTransaction(); }).second, 10026);
    Peer.SetAnswer(qrcrqIsTableExists, {qrcrqIsTableExists, qrcrplYes});
    EXPECT_TRUE(session->TableExists(u"t"));
    Peer.SetAnswer(qrcrqIsTableExists, {qrcrqIsTableExists, qrcrplNo});
    EXPECT_FALSE(session->TableExists(u"t"));
    EXPECT_TRUE(session->Connected());
    const auto asked = Peer.DistinctRequestsOf(qrcrqIsTableExists);
    // Three calls, three requests: the one answered with an error counts as answered and is not
    // sent again.
    ASSERT_EQ(asked.size(), 3u);
    // The table name is UTF-16 with its length in bytes, so "t" is the length 2 followed by 't',
    // 0.
    EXPECT_EQ(asked[0].Body, (std::vector<uint8_t>{qrcrqIsTableExists, 0, 2, 0, 0, 0, 't', 0}));
}

TEST_F(SessionFixture, QuestionsReadTheirAnswers) {
    auto session = Connected();
    std::vector<uint8_t> version{qrcrqGetFormatVersion, qrcrplOperationSucceed, 0, 0, 0, 0, 0, 0, 0, 0};
    // The version is an 8-byte double right after the two header bytes, which makes the reply 10
    // bytes long.
    WriteDoubleLE(version.data() + 2, 5.25);
    Peer.SetAnswer(qrcrqGetFormatVersion, version);
    // The count is a little-endian 32-bit number: 44 + 1 * 256 = 300. Using two bytes that are not
    // zero shows up a reader with the wrong byte order.
    Peer.SetAnswer(qrcrqGetTotalPageCount, {qrcrqGetTotalPageCount, qrcrplOperationSucceed, 44, 1, 0, 0});
    // Marked as failed but carrying a plausible count of 1, so a reader that ignores the reply
    // byte would return 1 instead of raising.
    Peer.SetAnswer(qrcrqGetFreePageCount, {qrcrqGetFreePageCount, qrcrplOperationFailed, 1, 0, 0, 0});
    Peer.SetAnswer(qrcrqIsInTransaction, {qrcrqIsInTransaction, qrcrplYes});
    EXPECT_DOUBLE_EQ(session->GetFormatVersion(), 5.25);
    EXPECT_EQ(session->GetTotalPageCount(), 300);
    // A failed reply is an error, never a count of 0.
    EXPECT_EQ(Raised([&] { session->GetFreePageCount(); }).second, ErrRemoteCommandFailed);
    EXPECT_TRUE(session->InTransaction());
}

// The bytes a codec writer puts after a command header.
std::vector<uint8_t> Framed(uint8_t request, uint8_t reply, const std::function<void(TQRDMemoryStream&)>& write) {
    TQRDMemoryStream stream;
    // Commands without a payload pass nullptr here, and calling an empty std::function would
    // throw. The result is then just the two header bytes.
    if (write) write(stream);
    std::vector<uint8_t> body{request, reply};
    body.insert(body.end(), stream.Buffer(), stream.Buffer() + stream.StreamSize());
    return body;
}

// One row of the command table. The expected request and the canned answer are written with the
// codec's own writers, so the test checks that the session passes its arguments to the right
// fields, not the byte layout of the codecs themselves. A null Payload or Answer stands for a
// command or reply without data.
struct CommandCase {
    const char* Name;
    uint8_t Request;
    std::function<void(TQRDMemoryStream&)> Payload;  // the request's expected payload
    std::function<void(TQRDMemoryStream&)> Answer;   // the answer's data after qrcrplOperationSucceed
    std::function<void(TQRDClientSession&)> Run;     // calls the operation and checks its result
};

TEST_F(SessionFixture, CommandsCarryTheCodecsPayloadsAndReadTheirAnswers) {
    // The rows below that answer with state and tables capture them by reference, so both have to
    // outlive the loop over the cases.
    TQRDTableState state;
    state.TableState = 9;
    state.LastModificationDate = 45000.5;
    TQRDTableInfoArray tables(1);
    tables[0].TableName = u"customers";
    tables[0].TableState = state;
    const std::vector<CommandCase> cases{
        {"FlushFileBuffers", qrcrqFlushFileBuffers, nullptr, nullptr, [](TQRDClientSession& s) { s.FlushFileBuffers(); }},
        {"StartTransaction", qrcrqStartTransaction, nullptr, nullptr, [](TQRDClientSession& s) { s.StartTransaction(); }},
        {"Rollback", qrcrqRollback, nullptr, nullptr, [](TQRDClientSession& s) { s.Rollback(); }},
        {"ClearCache", qrcrqClearCache, nullptr, nullptr, [](TQRDClientSession& s) { s.ClearCache(); }},
        {"SetTableComment", qrcrqSetTableComment,
         [](TQRDMemoryStream& m) { WriteSetTableCommentRequest(m, {u"t", u"c"}); }, nullptr,
         [](TQRDClientSession& s) { s.SetTableComment(u"t", u"c"); }},
        {"GetTableComment", qrcrqGetTableComment, [](TQRDMemoryStream& m) { WriteGetTableCommentRequest(m, u"t"); },
         [](TQRDMemoryStream& m) { WriteGetTableCommentAnswer(m, u"comment"); },
         [](TQRDClientSession& s) { EXPECT_EQ(s.GetTableComment(u"t"), u"comment"); }},
        {"GetTableState", qrcrqGetTableState, [](TQRDMemoryStream& m) { WriteGetTableStateRequest(m, u"t"); },
         [&](TQRDMemoryStream& m) { WriteGetTableStateAnswer(m, state); },
         [](TQRDClientSession& s) {
             const TQRDTableState got = s.GetTableState(u"t");
             EXPECT_EQ(got.TableState, 9u);
             EXPECT_DOUBLE_EQ(got.LastModificationDate, 45000.5);
         }},
        {"GetTablesInfo", qrcrqGetTablesInfo, [](TQRDMemoryStream& m) { WriteGetTablesInfoRequest(m, true); },
         [&](TQRDMemoryStream& m) { WriteGetTablesInfoAnswer(m, tables); },
         [](TQRDClientSession& s) {
             const TQRDTableInfoArray got = s.GetTablesInfo(true);
             // ASSERT leaves only this lambda, not the whole test. That is enough to protect the
             // access to got[0]; the loop goes on with its own checks.
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(got[0].TableName, u"customers");
             EXPECT_EQ(got[0].TableState.TableState, 9u);
         }},
        {"ExportDatabaseToSQL", qrcrqExportDatabaseToSQL,
         [](TQRDMemoryStream& m) {
             // The flags alternate, so two neighbours swapped between the call and the request
             // would change the bytes. Equal values would hide such a mistake.
             WriteExportDatabaseToSQLRequest(m, {true, false, true, false, true, false, true, false, true, false});
         },
         [](TQRDMemoryStream& m) { WriteExportDatabaseToSQLAnswer(m, u"CREATE TABLE t"); },
         [](TQRDClientSession& s) {
             EXPECT_EQ(s.ExportDatabaseToSQL(true, false, true, false, true, false, true, false, true, false),
                       u"CREATE TABLE t");
         }},
        {"CreateStoredFunction", qrcrqCreateStoredFunction,
         [](TQRDMemoryStream& m) { WriteCreateStoredFunctionRequest(m, u"CREATE FUNCTION f"); }, nullptr,
         [](TQRDClientSession& s) { s.CreateStoredFunction(u"CREATE FUNCTION f"); }},
        {"DropStoredFunction", qrcrqDropStoredFunction, [](TQRDMemoryStream& m) { WriteDropStoredFunctionRequest(m, u"f"); },
         nullptr, [](TQRDClientSession& s) { s.DropStoredFunction(u"f"); }},
        {"AlterStoredFunction", qrcrqAlterStoredFunction,
         [](TQRDMemoryStream& m) { WriteAlterStoredFunctionRequest(m, {u"f", u"new"}); }, nullptr,
         [](TQRDClientSession& s) { s.AlterStoredFunction(u"f", u"new"); }},
        {"AlterStoredFunctionRename", qrcrqAlterStoredFunctionRename,
         [](TQRDMemoryStream& m) { WriteAlterStoredFunctionRenameRequest(m, {u"f", u"g"}); }, nullptr,
         [](TQRDClientSession& s) { s.AlterStoredFunctionRename(u"f", u"g"); }},
        {"FindStoredFunction", qrcrqFindStoredFunction, [](TQRDMemoryStream& m) { WriteFindStoredFunctionRequest(m, u"f"); },
         [](TQRDMemoryStream& m) { WriteFindStoredFunctionAnswer(m, u"script"); },
         [](TQRDClientSession& s) { EXPECT_EQ(s.FindStoredFunction(u"f"), u"script"); }},
        {"GetStoredFunctions (lists)", qrcrqGetStoredFunctions,
         [](TQRDMemoryStream& m) { WriteGetStoredFunctionsRequest(m, {false, true}, true); },
         [](TQRDMemoryStream& m) { WriteGetStoredFunctionsAnswer(m, {{u"f", u"g"}, {}}, false); },
         [](TQRDClientSession& s) {
             // In the request pair {false, true} the first flag is false because no list for
             // scripts is passed, and the second follows the call's last argument. The vector form
             // below always has a place for scripts and passes false, which gives {true, false}.
             TQRDWideStringList names;
             s.GetStoredFunctions(&names, nullptr, true);
             ASSERT_EQ(names.Count(), 2);
             EXPECT_EQ(names.GetStrings(1), u"g");
         }},
        {"GetStoredFunctions (vectors)", qrcrqGetStoredFunctions,
         [](TQRDMemoryStream& m) { WriteGetStoredFunctionsRequest(m, {true, false}); },
         [](TQRDMemoryStream& m) { WriteGetStoredFunctionsAnswer(m, {{u"f"}, {u"s"}}, true); },
         [](TQRDClientSession& s) {
             // The old name must be gone afterwards: the vectors are replaced by the answer, not
             // added to.
             std::vector<std::u16string> names{u"old"}, scripts;
             s.GetStoredFunctions(names, scripts, false);
             EXPECT_EQ(names, std::vector<std::u16string>{u"f"});
             EXPECT_EQ(scripts, std::vector<std::u16string>{u"s"});
         }},
        {"ExportStoredFunctionsToSQL", qrcrqExportStoredFunctionsToSQL,
         [](TQRDMemoryStream& m) { WriteExportStoredFunctionsToSQLRequest(m, u"before"); },
         [](TQRDMemoryStream& m) { WriteExportStoredFunctionsToSQLAnswer(m, u"after"); },
         [](TQRDClientSession& s) {
             // The parameter works both ways. Its present text is sent as the request's payload,
             // and the answer then takes its place.
             std::u16string sql = u"before";
             s.ExportStoredFunctionsToSQL(sql);
             EXPECT_EQ(sql, u"after");
         }},
        {"CreateView", qrcrqCreateView,
         [](TQRDMemoryStream& m) { WriteCreateViewRequest(m, {u"v", u"SELECT 1", true, {u"a", u"b"}, true, u"c"}); },
         nullptr,
         [](TQRDClientSession& s) {
             TQRDWideStringList columns;
             columns.Add(u"a");
             columns.Add(u"b");
             s.CreateView(u"v", u"SELECT 1", &columns, true, u"c");
         }},
        {"DropView", qrcrqDropView, [](TQRDMemoryStream& m) { WriteDropViewRequest(m, {u"v", true}); }, nullptr,
         [](TQRDClientSession& s) { s.DropView(u"v", true); }},
    };
    auto session = Connected();
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Peer.SetAnswer(c.Request, Framed(c.Request, qrcrplOperationSucceed, c.Answer));
        // Requests are counted relative to this value, because two rows share the code for
        // GetStoredFunctions and the peer keeps earlier requests.
        const std::size_t before = Peer.DistinctRequestsOf(c.Request).size();
        c.Run(*session);
        const auto sent = Peer.DistinctRequestsOf(c.Request);
        ASSERT_EQ(sent.size(), before + 1);
        // A request has the same frame as a reply, with qrcrplNULL in the place of the reply byte.
        EXPECT_EQ(sent.back().Body, Framed(c.Request, qrcrplNULL, c.Payload));
        // The reply's data must be released once the operation has taken its result, so the next
        // command starts with an empty buffer.
        EXPECT_EQ(session->ReceivedCommandDataStream().StreamSize(), 0);
        EXPECT_TRUE(session->Connected());
    }
}

// ---- Repeats and failed exchanges ---------------------------------------------------------

TEST_F(SessionFixture, ARepeatIsTheSameRequestWithTheSameBytes) {
    auto session = Connected();
    // Only the wait for the start of a reply is shortened, so the two unanswered attempts pass
    // quickly.
    session->ConnectParams().StartReceiveTimeOut = 100;
    // The peer records the first two arrivals without answering and replies to the third, which is
    // the last attempt that CommandRetryCount allows.
    Peer.SetSilentArrivals(qrcrqCommit, 2);
    Peer.SetAnswer(qrcrqCommit, {qrcrqCommit, qrcrplOperationSucceed});
    session->Commit(true);
    const auto commits = Peer.RequestsOf(qrcrqCommit);
    // RequestsOf counts arrivals, repeats included, whereas other tests use DistinctRequestsOf to
    // count requests once.
    ASSERT_EQ(commits.size(), 3u);
    for (const auto& commit : commits) {
        // The shared RequestID marks the three arrivals as one request. With a new ID for each
        // attempt, a commit whose reply was lost would look like a second commit to the server.
        EXPECT_EQ(commit.RequestID, commits[0].RequestID);
        EXPECT_EQ(commit.Body, (std::vector<uint8_t>{qrcrqCommit, 0, 0xFF}));
    }
    // Retry counts attempts and includes the one that succeeded, so two silences and one answer
    // make 3.
    EXPECT_EQ(session->Retry(), 3);
    // Two failed receives grew the receive time-outs by 1.25, then 1.5.
    EXPECT_EQ(session->ConnectParams().StartReceiveTimeOut, 187);
    // 2000 * 1.25 = 2500, and 2500 * 1.5 = 3750. The shorter time-out goes 100, 125, 187, with the
    // half of 187.5 cut off. The grown values stay in the session's parameters after the command
    // succeeds.
    EXPECT_EQ(session->ConnectParams().ReceiveTimeOut, 3750);
    EXPECT_TRUE(SawError(ErrClientReceiveCommand, 40104));
    EXPECT_TRUE(session->Connected());
}

// A session call for the tests in which no server answers. Run may throw; the caller wraps it in
// Raised and judges the code.
struct DropCase {
    const char* Name;
    std::function<void(TQRDClientSession&)> Run;
};

// Every question of the session whose answer comes from the server.
std::vector<DropCase> SessionQuestions() {
    const auto list = [](auto ask) {
        return [ask](TQRDClientSession& s) {
            TQRDWideStringList list;
            list.Add(u"old");
            ask(s, list);
            EXPECT_EQ(list.Count(), 0);
        };
    };
    return {
        {"GetFormatVersion", [](TQRDClientSession& s) { s.GetFormatVersion(); }},
        {"GetTotalPageCount", [](TQRDClientSession& s) { s.GetTotalPageCount(); }},
        {"GetFreePageCount", [](TQRDClientSession& s) { s.GetFreePageCount(); }},
        {"GetDatabaseExists", [](TQRDClientSession& s) { s.GetDatabaseExists(); }},
        {"GetTablesList", list([](TQRDClientSession& s, TQRDWideStringList& l) { s.GetTablesList(&l); })},
        {"GetTablesInfo", [](TQRDClientSession& s) { s.GetTablesInfo(true); }},
        {"GetTableState", [](TQRDClientSession& s) { s.GetTableState(u"t"); }},
        {"TableExists", [](TQRDClientSession& s) { s.TableExists(u"t"); }},
        {"GetTableComment", [](TQRDClientSession& s) { s.GetTableComment(u"t"); }},
        {"InTransaction", [](TQRDClientSession& s) { s.InTransaction(); }},
        {"FindStoredFunction", [](TQRDClientSession& s) { s.FindStoredFunction(u"f"); }},
        {"GetStoredFunctions",
         list([](TQRDClientSession& s, TQRDWideStringList& l) { s.GetStoredFunctions(&l, nullptr, true); })},
        {"GetStoredFunctions (vectors)",
         [](TQRDClientSession& s) {
             std::vector<std::u16string> names{u"old"};
             std::vector<std::u16string> scripts;
             s.GetStoredFunctions(names, scripts, true);
         }},
        {"ExportStoredFunctionsToSQL",
         [](TQRDClientSession& s) {
             std::u16string sql = u"old";
             s.ExportStoredFunctionsToSQL(sql);
         }},
        {"ClearCache", [](TQRDClientSession& s) { s.ClearCache(); }},
    };
}

TEST_F(SessionFixture, ASilentNetworkFailsChangesAndQuestionsWith60053) {
    std::vector<DropCase> cases{
        {"Commit",
         [](TQRDClientSession& s) {
             // A change must raise when its fate is unknown. Returning quietly would let the
             // caller believe that the commit had taken place.
             const auto [message, code] = Raised([&] { s.Commit(false); });
             EXPECT_EQ(code, ErrCommandNotAnswered);
             EXPECT_EQ(message,
                       "Error - the server did not answer request 14; the connection is closed - Native error: 60053");
         }},
    };
    // Each Run is copied into the new lambda. The vector from SessionQuestions lives only as long
    // as this loop, so a captured reference to q would dangle when the cases run below.
    for (DropCase& q : SessionQuestions())
        cases.push_back({q.Name, [run = q.Run](TQRDClientSession& s) {
                             EXPECT_EQ(Raised([&] { run(s); }).second, ErrCommandNotAnswered);
                         }});
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The relay sits between session and peer, which lets the network be cut after a
        // successful connect. Each case needs a new relay and session, since the failure closes
        // the connection.
        qrd::test::FaultRelay relay({platform::Ipv4Loopback, static_cast<uint16_t>(Peer.Port())}, 7);
        auto session = NewSession(relay.Port());
        session->SetConnected(true);
        qrd::test::FaultRates all;
        // Everything is dropped in both directions, and only from this point on, because the
        // connect before it has to get through.
        all.DropAll = true;
        relay.SetRates(all, all);
        {
            // The lock is given up again before Run, whose send failures call OnError, which takes
            // the same lock.
            std::lock_guard guard(Lock);
            SendTimeOutsAtFailure.clear();
        }
        // Lowered after the connect, so the connect kept its 2000 while the failing sends start
        // from 100.
        session->ConnectParams().SendTimeOut = 100;
        c.Run(*session);
        EXPECT_FALSE(session->Connected());
        EXPECT_EQ(session->Retry(), 3);
        // The time-out grows after each failed send by 1.25, 1.5 and 1.75 with fractions cut off:
        // 100, 125, 187, 327. It also grows after the last attempt, so 327 is stored although no
        // send used it, and the recorded list ends at 187.
        EXPECT_EQ(session->ConnectParams().SendTimeOut, 327);
        std::lock_guard guard(Lock);
        EXPECT_EQ(SendTimeOutsAtFailure, (std::vector<int32_t>{100, 125, 187}));
    }
}

TEST_F(SessionFixture, AChangeOnASessionNeverConnectedFailsAtOnceWithSaturatedTimeOuts) {
    auto session = NewSession(Peer.Port());
    // Enough attempts to overflow a 32-bit time-out. With factors rising by 0.25, 60000 is about
    // 779 million after eleven steps, and the twelfth, times 4, would exceed 2147483647.
    session->ConnectParams().CommandRetryCount = 14;
    session->ConnectParams().SendTimeOut = 60000;
    EXPECT_EQ(Raised([&] { session->Commit(false); }).second, ErrCommandNotAnswered);
    EXPECT_EQ(session->Retry(), 14);
    // The time-out has to stop at the largest int32_t. A wrapped value would be negative and
    // useless as a wait for the next command. Without a connection the attempts fail at once, so
    // these huge time-outs are not waited for.
    EXPECT_EQ(session->ConnectParams().SendTimeOut, 2147483647);
    // Questions raise as well, without traffic (those answered without a connection aside).
    for (const DropCase& q : SessionQuestions()) {
        // Left out because this question opens a temporary connection of its own on a closed
        // session, which would produce traffic and break the last check.
        if (q.Name == std::string("GetDatabaseExists")) continue;
        SCOPED_TRACE(q.Name);
        // These three fall back to local defaults when there is no connection, so Raised gives 0
        // for them. The other questions have no sensible default and raise 60053.
        const bool offline = q.Name == std::string("GetFormatVersion") || q.Name == std::string("GetTotalPageCount") ||
                             q.Name == std::string("GetFreePageCount");
        EXPECT_EQ(Raised([&] { q.Run(*session); }).second, offline ? 0 : ErrCommandNotAnswered);
    }
    EXPECT_TRUE(Peer.Peer().Received().empty());
}

TEST_F(SessionFixture, TheCaseFlagIsSentOnlyWhenConnectedAndNoAnswerIsAwaited) {
    auto session = Connected();
    session->SetCaseInsensitive(true);
    EXPECT_TRUE(session->CaseInsensitive());
    const auto sent = Peer.DistinctRequestsOf(qrcrqSetCaseInsensitive);
    ASSERT_EQ(sent.size(), 1u);
    // True travels as 0xFF, not as 1.
    EXPECT_EQ(sent[0].Body, (std::vector<uint8_t>{qrcrqSetCaseInsensitive, 0, 0xFF}));
    EXPECT_TRUE(session->Connected());
    // The next command is a request of its own.
    Peer.SetAnswer(qrcrqIsInTransaction, {qrcrqIsInTransaction, qrcrplNo});
    // The flag was sent without waiting for a reply. This exchange shows that the command after it
    // is matched with its own answer and that the session is not left in a half-finished state.
    EXPECT_FALSE(session->InTransaction());
    session->SetConnected(false);
    // Taken after the disconnect, so its packet is not counted. On a closed session the setter
    // only stores the value locally.
    const std::size_t before = Peer.Peer().Received().size();
    session->SetCaseInsensitive(false);
    EXPECT_FALSE(session->CaseInsensitive());
    EXPECT_EQ(Peer.Peer().Received().size(), before);
}

// ---- The temporary connection -------------------------------------------------------------

TEST_F(SessionFixture, FileQuestionsOnAClosedSessionUseATemporaryConnection) {
    Peer.SetAnswer(qrcrqIsDatabaseExists, {qrcrqIsDatabaseExists, qrcrplYes});
    Peer.SetAnswer(qrcrqIsDatabaseEncrypted, {qrcrqIsDatabaseEncrypted, qrcrplYes});
    Peer.SetAnswer(qrcrqIsCryptoParamsValid, {qrcrqIsCryptoParamsValid, qrcrplNo});
    // The session is never told to connect, yet it has to ask the server about the database file.
    // It may not send the connect command for that, since the file may be missing or its crypto
    // parameters wrong, which is just what is being asked.
    auto session = NewSession(Peer.Port());
    EXPECT_TRUE(session->GetDatabaseExists());
    EXPECT_TRUE(session->IsDatabaseEncrypted());
    EXPECT_FALSE(session->IsCryptoParamsValid());
    EXPECT_FALSE(session->Connected());
    EXPECT_TRUE(session->Disconnected());
    EXPECT_EQ(ClientConnectionManager().SessionCount(), 0u);
    // No connect command; each question on its own connection, closed afterwards.
    EXPECT_TRUE(Peer.RequestsOf(qrcrqConnectDatabase).empty());
    // Three questions, three connects and three disconnects: a temporary connection is not kept
    // for the next question. The last-packet flag is added to the control code on the wire, so it
    // belongs to the code searched for.
    EXPECT_EQ(Peer.Peer().ReceivedWithCode(pcConnect + pcLastPacket).size(), 3u);
    EXPECT_EQ(Peer.Peer().ReceivedWithCode(pcDisconnect).size(), 3u);
    EXPECT_EQ(Peer.RequestsOf(qrcrqIsDatabaseExists).at(0).Body,
              (std::vector<uint8_t>{qrcrqIsDatabaseExists, 0, 2, 0, 0, 0, 'd', 'b'}));

    // On a connected session the same questions use its connection.
    session->SetConnected(true);
    EXPECT_TRUE(session->GetDatabaseExists());
    EXPECT_TRUE(session->Connected());
    // The fourth connect comes from SetConnected above. A fifth would mean that the question had
    // ignored the open connection.
    EXPECT_EQ(Peer.Peer().ReceivedWithCode(pcConnect + pcLastPacket).size(), 4u);
}

TEST_F(SessionFixture, FileQuestionsFailWhenUnansweredOrRefused) {
    auto session = NewSession(Peer.Port());
    // No answer is set yet, so the first two questions are meant to run out of time; short waits
    // and a single attempt keep that brief.
    session->ConnectParams().StartReceiveTimeOut = 50;
    session->ConnectParams().ReceiveTimeOut = 50;
    session->ConnectParams().CommandRetryCount = 1;
    // Unanswered: the single exchange raises its receive code, the repeated one 60053.
    EXPECT_EQ(Raised([&] { session->IsDatabaseEncryptedByPassword(); }),
              std::make_pair(std::string("Cannot receive command from server - connection terminated - Native error: 11576"),
                             11576));
    // GetDatabaseExists goes through the repeating exchange, so even with one attempt allowed it
    // ends in 60053 and not in the receive code 11576 of the question above. Both must still take
    // down their temporary connection.
    EXPECT_EQ(Raised([&] { session->GetDatabaseExists(); }).second, ErrCommandNotAnswered);
    EXPECT_EQ(ClientConnectionManager().SessionCount(), 0u);
    // An error reply is the server's error, not a No.
    Peer.SetAnswer(qrcrqIsDatabaseExists,
                   ErrorReply(qrcrqIsDatabaseExists, qrcrplOperationFailed, 11246, u"Name refused"));
    Peer.SetAnswer(qrcrqIsDatabaseEncrypted,
                   ErrorReply(qrcrqIsDatabaseEncrypted, qrcrplOperationFailed, 11246, u"Name refused"));
    Peer.SetAnswer(qrcrqIsCryptoParamsValid,
                   ErrorReply(qrcrqIsCryptoParamsValid, qrcrplOperationFailed, 60055, u"Try later"));
    // False may only mean that the server said No. Were a refusal read as "does not exist", a
    // caller could go on to create a database that is already there.
    EXPECT_EQ(Raised([&] { session->GetDatabaseExists(); }).second, 11246);
    EXPECT_EQ(Raised([&] { session->IsDatabaseEncrypted(); }).second, 11246);
    EXPECT_EQ(Raised([&] { session->IsCryptoParamsValid(); }).second, 60055);
    Peer.SetAnswer(qrcrqIsDatabaseExists, {qrcrqIsDatabaseExists, qrcrplNo});
    EXPECT_FALSE(session->GetDatabaseExists());
    // An empty name is refused before anything is sent.
    const std::size_t before = Peer.Peer().Received().size();
    // The two questions treat an empty name differently: the encryption question raises a range
    // error, while the existence question simply says no. Neither opens a connection.
    session->SetDatabaseName("");
    EXPECT_EQ(Raised([&] { session->IsDatabaseEncrypted(); }).first, "Range check error");
    EXPECT_FALSE(session->GetDatabaseExists());
    EXPECT_EQ(Peer.Peer().Received().size(), before);
    // No server at all: the connect's error, not a database that is not there.
    CommandPeer gone;
    auto lonely = NewSession(gone.Port());
    // Without its script this peer stays silent, so each connect attempt of the second session
    // times out.
    gone.Peer().SetScript(nullptr);
    lonely->ConnectParams().ConnectDelay = 50;
    lonely->ConnectParams().ConnectRetryCount = 2;
    const auto [message, code] = Raised([&] { lonely->GetDatabaseExists(); });
    // The exact code is left open; what matters is that the failure is raised and not returned as
    // false.
    EXPECT_NE(code, 0) << message;
    EXPECT_EQ(ClientConnectionManager().SessionCount(), 0u);
}

// ---- Operations a remote database does not offer -------------------------------------------

TEST_F(SessionFixture, OperationsNotOfferedRaiseTheirCodes) {
    auto session = NewSession(Peer.Port());
    TToken token;
    // These stand in for output parameters passed by reference. The calls raise before they have a
    // function or parameter list to hand back.
    TQRDStoredFunction* function = nullptr;
    TQRDExpressions* params = nullptr;
    std::u16string script = u"x";
    const std::vector<std::pair<int32_t, std::function<void()>>> notSupported{
        {10888, [&] { session->CreateDatabase(); }},
        {11288, [&] { session->MakeExeDatabase(u"a", u"b"); }},
        {11298, [&] { session->RemoveDatabaseFromExe(); }},
        {12254, [&] { session->CreateStoredFunction(nullptr, u"s"); }},
        {12255, [&] { session->ParseStoredFunction(nullptr, token, function, script); }},
        {12256, [&] { session->ExecuteStoredFunction(u"f", nullptr, nullptr); }},
        {12257, [&] { session->ParseStoredFunctionParams(nullptr, nullptr, token, params); }},
    };
    // The session is not connected, so these codes come from the client alone. Each operation has
    // its own number, which tells a caller what was refused.
    for (const auto& [code, call] : notSupported) {
        SCOPED_TRACE(code);
        EXPECT_EQ(Raised(call), std::make_pair("Error - operation is not supported - Native error: " + std::to_string(code), code));
    }
    // ParseStoredFunction empties its script output before it raises, so the "x" set above does
    // not survive the failed call.
    EXPECT_EQ(script, u"");
    const std::vector<std::pair<std::string, std::function<void()>>> abstract{
        {"LoadDatabaseFromStream", [&] {
             TQRDMemoryStream stream;
             session->LoadDatabaseFromStream(stream);
         }},
        {"SaveDatabaseToStream", [&] {
             TQRDMemoryStream stream;
             session->SaveDatabaseToStream(stream, TQRDCompressionAlgorithm{}, 1, 0);
         }},
        {"GetStoredFunctionByName", [&] { session->GetStoredFunctionByName(u"f"); }},
        {"CloseLocalSessionWithoutDatabase", [&] { session->CloseLocalSessionWithoutDatabase(); }},
    };
    for (const auto& [name, call] : abstract) {
        SCOPED_TRACE(name);
        // Raised would hide the exception's type, which matters here. Only EAbstractError is
        // caught; another exception leaves the test body and fails the test.
        try {
            call();
            ADD_FAILURE() << "nothing raised";
        } catch (const platform::EAbstractError& e) {
            EXPECT_EQ(std::string(e.what()), "Abstract method called: TQRDClientSession." + name);
        }
    }
    // With neither a list for names nor one for scripts there is nothing to fill, and the call is
    // refused with 12274 before the missing connection plays a part.
    EXPECT_EQ(Raised([&] { session->GetStoredFunctions(nullptr, nullptr, false); }).second, 12274);
    // A cursor is made without traffic: a closed client cursor of the table, on this session.
    std::unique_ptr<TQRDCursor> cursor(session->CreateCursor(u"t", false));
    // The session hands out the base type, so the cast checks which kind of cursor was made. The
    // unique_ptr keeps the ownership that CreateCursor passed to the caller.
    auto* client = dynamic_cast<TQRDClientCursor*>(cursor.get());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->TableName(), u"t");
    EXPECT_EQ(client->Session(), session.get());
    EXPECT_TRUE(client->IsClientCursor());
    EXPECT_FALSE(client->IsOpen());
    EXPECT_EQ(client->CursorID(), -1);
    // Destroyed before the traffic check, so the cursor's end is covered as well: a cursor that
    // was never opened has nothing to close on the server.
    cursor.reset();
    EXPECT_TRUE(Peer.Peer().Received().empty());
}

// ---- A lost connection and server messages -------------------------------------------------

TEST_F(SessionFixture, AServerDisconnectClosesTheSessionAndFiresOnce) {
    auto session = Connected();
    // Atomic because the handler runs on a thread other than the test's when the server ends the
    // connection.
    std::atomic<int> fired{0};
    std::atomic<bool> shutdown{false};
    std::atomic<bool> onOwnerThread{true};
    const std::thread::id owner = std::this_thread::get_id();
    TQRDClientSession* raw = session.get();
    session->OnDisconnectRemoteDatasets = [&, raw](bool serverShutdown) {
        shutdown = serverShutdown;
        onOwnerThread = std::this_thread::get_id() == owner;
        // No lock of the manager or of the session's record is held here.
        if (auto record = ClientConnectionManager().FindSession(*raw)) std::lock_guard guard(record->Lock);
        // Counted last on purpose. The test waits for fired and then reads the two flags, which
        // are already stored once the count is visible.
        ++fired;
    };
    Peer.SendDisconnect();
    ASSERT_TRUE(WaitUntil([&] { return fired.load() > 0; }));
    EXPECT_TRUE(shutdown.load());
    EXPECT_FALSE(onOwnerThread.load());
    EXPECT_FALSE(session->Connected());
    EXPECT_TRUE(session->Disconnected());
    // Every later operation fails at once; a change raises.
    EXPECT_DOUBLE_EQ(session->GetFormatVersion(), 6.0);
    // The format version above falls back to its default, but a change has no such fallback and
    // must raise.
    EXPECT_EQ(Raised([&] { session->StartTransaction(); }).second, ErrCommandNotAnswered);
    // A network error on a closed session fires nothing.
    session->DoCloseSessionOnNetworkError();
    // The count is still 1: the session was already closed, so there was no connection left to
    // lose and no second notice is due.
    EXPECT_EQ(fired.load(), 1);
    // The owner connects again.
    session->SetConnected(true);
    EXPECT_TRUE(session->Connected());
    // On an open session the same call closes it and fires the handler, this time with false: a
    // network error, not a shutdown by the server. That is how the handler tells the two causes
    // apart.
    session->DoCloseSessionOnNetworkError();
    EXPECT_EQ(fired.load(), 2);
    EXPECT_FALSE(shutdown.load());
}

TEST_F(SessionFixture, ServerMessagesReachTheirHandlersAndAreFreed) {
    auto session = Connected();
    std::mutex lock;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<std::vector<uint8_t>> commands;
    // The handler receives ownership of the buffer, which is freed when the handler returns, so
    // the bytes are copied out first.
    session->OnReceiveMessage = [&](std::unique_ptr<uint8_t[]> buffer, int32_t size) {
        std::lock_guard guard(lock);
        messages.emplace_back(buffer.get(), buffer.get() + size);
    };
    // This handler gets a plain pointer and does not own the bytes, so it has to copy what it
    // wants to keep.
    session->OnReceiveCommandMessage = [&](const uint8_t* buffer, int32_t size) {
        std::lock_guard guard(lock);
        commands.emplace_back(buffer, buffer + size);
    };
    Peer.SendMessage({0, 'h', 'i'});
    // The first byte selects the handler. A message starting with 0 goes to OnReceiveMessage with
    // that byte kept, while 32 leads to OnReceiveCommandMessage with the byte removed, so the
    // handler sees only "run".
    Peer.SendMessage({32, 'r', 'u', 'n'});
    ASSERT_TRUE(WaitUntil([&] {
        // The handlers append on another thread, so the poll takes the same lock to read both
        // sizes.
        std::lock_guard guard(lock);
        return messages.size() + commands.size() == 2;
    }));
    EXPECT_EQ(messages, (std::vector<std::vector<uint8_t>>{{0, 'h', 'i'}}));
    EXPECT_EQ(commands, (std::vector<std::vector<uint8_t>>{{'r', 'u', 'n'}}));
    // Without handlers both kinds are dropped.
    session->OnReceiveMessage = nullptr;
    // Cleared only after both messages have been handled, so no delivery is still using the
    // handlers while they are replaced.
    session->OnReceiveCommandMessage = nullptr;
    Peer.SendMessage({0, 'x'});
    Peer.SendMessage({32, 'y'});
    ASSERT_TRUE(Peer.Peer().WaitFor([&](auto& all) {
        int acknowledged = 0;
        // The comparison adds 1 for each acknowledgement and 0 for other packets. Four are
        // expected: two for the messages handled above and two for the dropped ones, which must be
        // acknowledged all the same.
        for (auto& d : all) acknowledged += d.Header.ControlCode == pcMessageReceived;
        return acknowledged == 4;
    }));
    // A message the session sends reaches the server.
    const uint8_t hello[] = {0, 'o', 'k'};
    session->SendMessage(hello, 3);
    // One packet with the last-packet flag: three bytes fit into a single packet, and it is not
    // sent twice.
    EXPECT_EQ(Peer.Peer().ReceivedWithCode(pcMessage + pcLastPacket).size(), 1u);
}

TEST_F(SessionFixture, TheFreeRoutinesWorkThroughTheBaseSession) {
    auto session = Connected();
    // The free routines take the base type, so they have to reach the client session through its
    // virtual interface.
    TQRDBaseSession& base = *session;
    Peer.SetAnswer(qrcrqRollback, {qrcrqRollback, qrcrplOperationSucceed});
    // The header has to be set before the call, since ExecuteRemoteCommand is given only the
    // session and the choice whether to wait.
    session->SetSentCommandHeader({qrcrqRollback, qrcrplNULL});
    ASSERT_TRUE(ExecuteRemoteCommand(base, true));
    CheckRemoteReply(base, qrcrplOperationSucceed);
    // The reply is still there after the first check, so it can be tested against another expected
    // value. A successful reply that is not the expected one counts as a failure, with the general
    // code 60000.
    EXPECT_EQ(Raised([&] { CheckRemoteReply(base, qrcrplYes); }).second, 60000);
    // Without waiting, the request goes and nothing is read.
    session->SetSentCommandHeader({qrcrqClearCache, qrcrplNULL});
    // True means here that the request was sent; no answer was set for it and none is looked at.
    EXPECT_TRUE(ExecuteRemoteCommand(base, false));
}

}  // namespace
