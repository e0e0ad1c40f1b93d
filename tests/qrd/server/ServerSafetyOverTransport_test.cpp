// The server's safety rules met through the transport: clients of the started client and
// raw sessions of a connection manager against a server with the command side in the test
// process (served names, session and cursor rules, the largest load, the password throttle,
// records beyond the server's limit, requests the client never sends).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qrd/client/QRDClientManager.h"
#include "qrd/client/QRDClientSession.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/server/QRDServerDatabases.h"
#include "tests/qrd/server/RemoteTablesFixture.h"

namespace qrd::remote_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A session of the transport alone: it sends framed requests and reads their answers.
class RawSession : public TQRDSessionLink {
public:
    // The retry counts and the time outs are generous and the resend delay is small, so a session
    // can get through a relay that loses packets.
    explicit RawSession(int32_t Port) {
        Params.PacketSize = 1464;
        Params.TestPacketCount = 1;
        Params.MaxThreadCount = 1;
        Params.RemoteHost = "127.0.0.1";
        Params.RemotePort = Port;
        Params.ConnectRetryCount = 20;
        Params.ConnectDelay = 100;
        Params.SendTimeOut = 20000;
        Params.StartReceiveTimeOut = 20000;
        Params.ReceiveTimeOut = 20000;
        Params.ResendDelay = 5;
        Params.RequestDelay = 5;
        Params.DisconnectRetryCount = 20;
        Params.DisconnectDelay = 50;
    }
    TQRDConnectParams Params;
    // Hands out the session's own parameters by reference, so they must live as long as the
    // session.
    TQRDConnectParams& ConnectParams() override { return Params; }
    // The callbacks do nothing because the tests read each answer directly, through the manager's
    // ReceiveBuffer.
    void DoOnError(int32_t, int32_t, const std::string&) override {}
    void OnDisconnect() override {}
    void DoCloseSessionOnNetworkError() override {}
    void ReceiveMessage(const std::vector<uint8_t>&) override {}
};

// Builds the two-byte header, the command code and an empty reply code, followed by whatever Write
// puts in the stream. Without Write the request is the header alone. The code is not checked,
// which lets a test send commands the client has no call for.
Bytes Request(uint8_t Code, const std::function<void(TQRDMemoryStream&)>& Write = {}) {
    TQRDMemoryStream s;
    if (Write) Write(s);
    Bytes bytes{Code, qrcrplNULL};
    bytes.insert(bytes.end(), s.Buffer(), s.Buffer() + s.StreamSize());
    return bytes;
}

// A failure carries its error code as four little-endian bytes after the two-byte header, hence
// the minimum of 6 bytes. Code 60047 arrives as 8F EA 00 00. A result of 0 means that the answer
// is too short or not a failure.
int32_t ErrorCodeOf(const Bytes& Answer) {
    if (Answer.size() < 6 || Answer[1] != qrcrplOperationFailed) return 0;
    return static_cast<int32_t>(ReadUInt32LE(Answer.data() + 2));
}

class ServerSafetyOverTransport : public RemoteTablesFixture {
protected:
    // Sends one request and waits for its answer before returning, so the requests of a session do
    // not overlap.
    Bytes Exchange(RawSession& Session, const Bytes& Request) {
        Manager.SendBuffer(Session, Request.data(), static_cast<int32_t>(Request.size()), pcCommand);
        return Manager.ReceiveBuffer(Session);
    }
    // Returns a session that is set up but not connected; the caller connects it. An empty
    // password leaves the encryption settings at their defaults. Password is dereferenced, so it
    // must not be null.
    std::unique_ptr<TQRDClientSession> SessionOf(const std::string& Name, const char* Password = "") {
        auto session = std::make_unique<TQRDClientSession>();
        TQRDConnectParams& p = session->ConnectParams();
        p.PacketSize = 1464;
        p.TestPacketCount = 1;
        p.MaxThreadCount = 1;
        p.RemoteHost = "127.0.0.1";
        p.RemotePort = ClientPort();
        p.ConnectDelay = 5000;
        p.SendTimeOut = 5000;
        p.StartReceiveTimeOut = 5000;
        p.ReceiveTimeOut = 5000;
        p.ResendDelay = 20;
        p.RequestDelay = 10;
        p.DisconnectDelay = 500;
        p.WaitForTimeOut = 5000;
        p.CommandRetryCount = 3;
        session->SetDatabaseName(Name);
        session->SetMinCacheSize(1429);
        session->SetMaxCacheSize(1048576);
        if (*Password != 0) {
            session->CryptoParams().CryptoAlgorithm = craBlowfish;
            session->CryptoParams().SetPassword(Password);
        }
        return session;
    }

    TQRDClientConnectionManager Manager;
};

// What the database component raises when the server refuses Name.
TEST_F(ServerSafetyOverTransport, NamesOutsideTheFolderOrOfSharedDatabasesAreRefusedToTheComponent) {
    StartServer();
    // Covers a step to the parent folder, an absolute path, a subfolder, a leading dot, the two
    // names of shared databases and the empty name.
    for (const char* name : {"../db", "/x/db", "a/b", ".db", "MEMORY", "temp", ""}) {
        SCOPED_TRACE(name);
        std::unique_ptr<TQRDDatabase> database;
        // The assignment happens inside the call, so when opening raises, the pointer keeps its
        // null value, as checked below.
        const auto [message, code] = RaisedBy([&] { database = OpenDatabase("bad", name); });
        EXPECT_EQ(code, ErrDatabaseNotServed);
        EXPECT_EQ(message, std::string("Error - remote command failed. ReplyNo = 4, error message:\r\nError - database '") +
                               name + "' is not served by this server - Native error: 60047");
        EXPECT_EQ(database, nullptr);
    }
    // Polled, because the server may finish ending the refused sessions a little after the client
    // has its error.
    EXPECT_TRUE(Eventually([&] { return Server->SessionCount() == 0; }));
    // These are the files that "../db" and "/x/db" would lead to if the names were joined to the
    // folder as they stand; a refusal must not create them.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Folder.Path()).parent_path() / "db.qdb"));
    EXPECT_FALSE(std::filesystem::exists("/x/db.qdb"));
}

TEST_F(ServerSafetyOverTransport, SessionCursorAndUnsupportedRequestsThroughTheTransport) {
    StartServer(true);
    // From here on the exchanges run over a disturbed connection, so the answers must also survive
    // lost or repeated packets.
    Relay->SetRates(test::BadNetwork(), test::BadNetwork());
    RawSession session(ClientPort());
    Manager.Connect(session);
    const auto load = [](int32_t Cursor, int32_t Wanted) {
        return Request(qrcrqLoadRecords, [=](TQRDMemoryStream& s) {
            WriteLoadRecordsRequest(s, {{Cursor, grmNext, true, false, {}, -1}, Wanted, false});
        });
    };
    // The same load is sent again after connecting and then fails for its cursor. The missing
    // database is thus reported ahead of the unknown cursor 7.
    EXPECT_EQ(ErrorCodeOf(Exchange(session, load(7, 5))), ErrNoDatabaseConnected);
    // The session must outlive each of these refusals, since the database is connected on it right
    // afterwards.
    for (int code : {0, 2, 26, 27, 29, 64, 255}) {
        SCOPED_TRACE(code);
        const Bytes answer = Exchange(session, Request(static_cast<uint8_t>(code)));
        EXPECT_EQ(ErrorCodeOf(answer), ErrCommandNotSupported);
    }
    const Bytes connected = Exchange(session, Request(qrcrqConnectDatabase, [](TQRDMemoryStream& s) {
                                         TQRDConnectDatabaseRequest r;
                                         r.DatabaseName = "shop";
                                         r.MinCacheSize = 1429;
                                         r.MaxCacheSize = 1048576;
                                         WriteConnectDatabaseRequest(s, r);
                                     }));
    // Fatal on failure, since everything that follows needs a connected database.
    ASSERT_EQ(connected[1], qrcrplOperationSucceed);
    EXPECT_EQ(ErrorCodeOf(Exchange(session, load(7, 5))), ErrCursorNotOpen);
    // Closing a cursor that was not opened succeeds, unlike loading from it, so a repeated close
    // does no harm.
    EXPECT_EQ(Exchange(session, Request(qrcrqCloseTable, [](TQRDMemoryStream& s) { WriteCloseTableRequest(s, 7); })),
              (Bytes{qrcrqCloseTable, qrcrplOperationSucceed}));
    const Bytes opened = Exchange(session, Request(qrcrqOpenTable, [](TQRDMemoryStream& s) {
                                      WriteOpenTableRequest(s, {u"customers", false});
                                  }));
    ASSERT_EQ(opened[1], qrcrplOperationSucceed);
    TQRDMemoryStream description;
    // Skips the two header bytes. Writing leaves the position at the end of the stream, so it is
    // set back to 0 before the description is read.
    description.Write(opened.data() + 2, static_cast<int64_t>(opened.size()) - 2);
    description.SetPosition(0);
    TQRDCursorDescription d;
    ReadOpenTableAnswer(description, d);
    // The largest count asked: a block of the three rows, far below the client's MaxCacheSize.
    const Bytes block = Exchange(session, load(d.CursorID, 2147483647));
    ASSERT_EQ(block[1], qrcrplOperationSucceed);
    EXPECT_EQ(block[2], grrOK);
    // The count asked for is the largest 32-bit integer, yet the answer is sized by the rows found
    // and not by the request.
    EXPECT_LT(block.size(), 4096u);
    // Each session's requests still work after all of it.
    EXPECT_EQ(Exchange(session, Request(qrcrqIsInTransaction)), (Bytes{qrcrqIsInTransaction, qrcrplNo}));
    // Ends the disturbance first, so that disconnecting does not depend on luck with lost packets.
    Relay->SetRates({}, {});
    Manager.Disconnect(session);
    // Each was sent once by the test. A count of exactly 1 shows that packets resent by the
    // transport did not make the server run a command twice.
    EXPECT_EQ(Handler->Statistics().Executed(qrcrqOpenTable), 1);
    EXPECT_EQ(Handler->Statistics().Executed(qrcrqConnectDatabase), 1);
}

TEST_F(ServerSafetyOverTransport, SixWrongPasswordsWithinTheWindowRefuseTheAddressForThePeriod) {
    {
        // Creates the encrypted file directly, without the server. The block destroys this session
        // before the server starts, so it no longer holds the file.
        auto maker = std::make_unique<TQRDLocalSession>();
        maker->SetDatabaseFileName(Folder / "vault.qdb");
        maker->SetInMemory(false);
        maker->Options() = TQRDOptions{100, 4096, 8, 5};
        maker->LockParams() = TQRDLockParams{100, 1};
        maker->CryptoParams().CryptoAlgorithm = craBlowfish;
        maker->CryptoParams().SetPassword("right");
        maker->CreateDatabase();
    }
    // Set before the server starts. The window has to be long enough for six attempts to fall
    // inside it, and the period short enough for the test to wait it out.
    Commands.ThrottleWindow = 300;
    Commands.ThrottlePeriod = 300;
    StartServer();
    // Uses a new session for each attempt, so the failures must be counted by something that
    // outlives a session.
    const auto connect = [&](const char* Password) {
        auto session = SessionOf("vault", Password);
        const auto raised = RaisedBy([&] { session->SetConnected(true); });
        session->SetConnected(false);
        return raised;
    };
    for (int i = 0; i < 5; ++i) {
        const auto [message, code] = connect("wrong");
        EXPECT_NE(code, 0) << i;
        // The first five failures are reported as ordinary ones; the throttle must not show before
        // the sixth.
        EXPECT_NE(code, ErrTooManyPasswordChecks) << i;
    }
    const std::string refused = "Error - remote command failed. ReplyNo = 4, error message:\r\n"
                                "Error - too many failed password checks; try again later - Native error: 60055";
    EXPECT_EQ(connect("wrong"), std::make_pair(refused, ErrTooManyPasswordChecks));
    // Even the right password is refused during the period, with the same text, so the answer
    // tells nothing about the password.
    EXPECT_EQ(connect("right"), std::make_pair(refused, ErrTooManyPasswordChecks));
    // 400 ms outlasts the period of 300. The connection that follows also proves that the password
    // was right all along.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(connect("right"), std::make_pair(std::string("nothing raised"), 0));
}

TEST_F(ServerSafetyOverTransport, ATableOfRecordsBeyondTheServersLimitIsNotCreated) {
    Commands.MaxRecordBytes = 1000;
    StartServer();
    auto database = OpenDatabase("shop", "shop");
    struct Case {
        int32_t Characters;
        int32_t Code;
        std::string Text;
    };
    // Two different checks answer. A field of 2000 characters makes a record of 2002 bytes, over
    // the limit of 1000. The size of 100000000 is refused earlier as a field size, with its own
    // code and text and no mention of the limit.
    const Case cases[] = {
        {2000, ErrRecordsTooLarge, "Error - records of 2002 bytes exceed the server's limit of 1000 bytes"},
        {100000000, 12700, "Error - table 'huge' is damaged: field 'huge' has the size 100000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Characters);
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("shop");
        table->SetTableName(u"huge");
        table->FieldDefs().Add(u"huge", platform::ftString, c.Characters, false);
        const auto [message, code] = RaisedBy([&] { table->CreateTable(); });
        EXPECT_EQ(code, c.Code);
        EXPECT_EQ(message, "Error - remote command failed. ReplyNo = 4, error message:\r\n" + c.Text +
                               " - Native error: " + std::to_string(c.Code));
        // Asked on a connection that was open throughout: a refused creation must leave no table
        // behind under that name.
        EXPECT_FALSE(database->TableExists(u"huge"));
    }
}

}  // namespace
}  // namespace qrd::remote_test
