// The client session against a server in the test process: the default handler's refusals,
// a server shut-down while connected, user messages both ways, and the served files of a
// folder through the command side.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qrd/client/QRDClientEditors.h"
#include "qrd/client/QRDClientSession.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/client/QRDPacket.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/server/QRDServer.h"
#include "qrd/server/QRDServerCommands.h"
#include "tests/qrd/client/support/FaultRelay.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"

namespace {

using namespace qrd;

// Turns a raised EQRDException into its text and native code, so that one comparison checks both.
// A call that raises nothing gives the text "nothing raised" with code 0, which no expected error
// matches; exceptions of other types pass through and fail the test.
std::pair<std::string, int32_t> RaisedBy(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EQRDException& e) {
        return {e.what(), e.NativeError};
    }
    return {"nothing raised", 0};
}

// Polls for work that other threads finish after a call has returned. 2000 rounds of 5 ms give at
// least 10 seconds before the last check decides. The predicate runs many times on the caller's
// thread, so it must take the locks its data needs.
bool Eventually(const std::function<bool()>& pred) {
    for (int i = 0; i < 2000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Accepts the connect command and answers a transaction's questions; everything else as the
// default handler. Counts the requests per code and keeps the clients' messages.
class ConnectingHandler : public TQRDDefaultCommandHandler {
public:
    // Guards Calls and Messages, which the server's calls fill while the test's thread reads them.
    std::mutex Lock;
    std::map<uint8_t, int> Calls;
    std::vector<std::vector<uint8_t>> Messages;

    std::vector<uint8_t> Execute(int32_t serverSessionID, const std::vector<uint8_t>& request) override {
        // An empty request is counted under code 0 rather than read past its end.
        const uint8_t code = request.empty() ? 0 : request[0];
        {
            // The inner scope frees the lock before the reply is made, so the default handler runs
            // without it.
            std::lock_guard guard(Lock);
            ++Calls[code];
        }
        switch (code) {
            case qrcrqConnectDatabase:
                // Each canned reply begins with the request's own code, followed by the reply
                // number.
                return {code, qrcrplOperationSucceed, 1, 0, 0, 0, 0, 16, 0, 0, 1, 0, 0, 0, 0, 0, 0};
            case qrcrqIsInTransaction:
                // The answer does not depend on StartTransaction, so a session on this handler
                // reports a transaction from the start.
                return {code, qrcrplYes};
            case qrcrqStartTransaction:
                return {code, qrcrplOperationSucceed};
            default:
                return TQRDDefaultCommandHandler::Execute(serverSessionID, request);
        }
    }
    void MessageReceived(const TQRDClientInfo&, const std::vector<uint8_t>& message) override {
        std::lock_guard guard(Lock);
        Messages.push_back(message);
    }
    int CallsOf(uint8_t code) {
        std::lock_guard guard(Lock);
        // The index operator adds a zero entry for a code not yet seen, so even this read changes
        // the map and needs the lock.
        return Calls[code];
    }
};

struct ServerSessionFixture : ::testing::Test {
    // As a member of the base fixture, the client startup outlives the sessions and servers that
    // the test bodies and the derived fixture create.
    TQRDClientStartupGuard Client;

    static TQRDServerSettings Settings() {
        TQRDServerSettings settings;
        // Port 0 lets the system pick a free port, so tests can run side by side; the real one is
        // read from Port() after Start().
        settings.Port = 0;
        settings.Params.ResendDelay = 20;
        settings.Params.RequestDelay = 10;
        settings.Params.DisconnectDelay = 50;
        settings.Params.DisconnectRetryCount = 2;
        return settings;
    }
    // Returns a session that is set up but not connected, so a test can still change its
    // parameters before SetConnected(true). The short resend and request delays keep the tests
    // quick, while the 5-second timeouts leave room for a slow machine.
    static std::unique_ptr<TQRDClientSession> NewSession(int32_t port) {
        auto session = std::make_unique<TQRDClientSession>();
        TQRDConnectParams& p = session->ConnectParams();
        p.PacketSize = 1464;
        p.TestPacketCount = 1;
        p.MaxThreadCount = 1;
        p.RemoteHost = "127.0.0.1";
        p.RemotePort = port;
        p.ConnectDelay = 5000;
        p.SendTimeOut = 5000;
        p.StartReceiveTimeOut = 5000;
        p.ReceiveTimeOut = 5000;
        p.ResendDelay = 20;
        p.RequestDelay = 10;
        p.DisconnectDelay = 500;
        p.WaitForTimeOut = 5000;
        p.CommandRetryCount = 3;
        session->SetDatabaseName("db");
        session->SetMinCacheSize(1429);
        session->SetMaxCacheSize(1048576);
        return session;
    }
};

TEST_F(ServerSessionFixture, TheDefaultHandlerRefusesTheConnectCommandAndNoSessionStays) {
    TQRDServer server(Settings(), std::make_shared<TQRDDefaultCommandHandler>());
    server.Start();
    auto session = NewSession(server.Port());
    // The client wraps the server's error text in its own message and passes on the server's
    // native code, 60045, as its own; comparing the pair checks both.
    EXPECT_EQ(RaisedBy([&] { session->SetConnected(true); }),
              std::make_pair(std::string("Error - remote command failed. ReplyNo = 4, error message:\r\n"
                                         "Error - remote command 1 is not supported by the server - Native error: 60045"),
                             60045));
    EXPECT_FALSE(session->Connected());
    // Polled, because the server may drop its session a little after the client's call has
    // returned.
    EXPECT_TRUE(Eventually([&] { return server.SessionCount() == 0; }));
    // A yes/no question answered with an error raises the server's error, never False; its
    // temporary connection ends too.
    EXPECT_EQ(RaisedBy([&] { session->GetDatabaseExists(); }).second, 60045);
    EXPECT_FALSE(session->Connected());
    EXPECT_TRUE(Eventually([&] { return server.SessionCount() == 0; }));
    EXPECT_EQ(ClientConnectionManager().SessionCount(), 0u);
}

TEST_F(ServerSessionFixture, AConnectWithoutTheTransportSecretIsRefusedWith11335) {
    TQRDServerSettings settings = Settings();
    settings.TransportCrypto.CryptoAlgorithm = craRijndael_128;
    settings.TransportCrypto.CryptoMode = qcmCTS;
    settings.TransportCrypto.SetPassword("the server's secret");
    TQRDServer server(settings, std::make_shared<ConnectingHandler>());
    server.Start();
    // The empty password leaves the client's CryptoInfo untouched. The other case copies the
    // server's settings and changes just the password, so algorithm and mode agree and the secret
    // alone differs.
    for (const char* password : {"", "another secret"}) {
        SCOPED_TRACE(password);
        auto session = NewSession(server.Port());
        // Even with three retries allowed, the list below must hold exactly one error: a refusal
        // is reported once.
        session->ConnectParams().ConnectRetryCount = 3;
        if (*password != 0) {
            session->ConnectParams().CryptoInfo = settings.TransportCrypto;
            session->ConnectParams().CryptoInfo.SetPassword(password);
        }
        std::vector<std::pair<int32_t, int32_t>> errors;
        session->OnError = [&](int32_t code, int32_t native, const std::string&) { errors.emplace_back(code, native); };
        const auto [message, code] = RaisedBy([&] { session->SetConnected(true); });
        EXPECT_EQ(code, ErrServerRefusedConnect);
        // The expected text is built after the attempt, because it contains the LocalPort found in
        // the connect parameters at that point.
        EXPECT_EQ(message, "Cannot connect to remote database server. Check connection parameters and ensure that server "
                           "is started. RemoteHost = 127.0.0.1, RemotePort = " +
                               std::to_string(server.Port()) + ", LocalPort = " +
                               std::to_string(session->ConnectParams().LocalPort) +
                               ", ServerID = 0 - Native error: 11335");
        EXPECT_EQ(errors, (std::vector<std::pair<int32_t, int32_t>>{{ErrClientConnect, ErrServerRefusedConnect}}));
        EXPECT_FALSE(session->Connected());
    }
    // Read at once and not polled: a refused connect must not leave a session even for a moment
    // after the client has its answer.
    EXPECT_EQ(server.SessionCount(), 0u);
}

TEST_F(ServerSessionFixture, AServerShutdownClosesTheSessionOnAManagerThread) {
    auto handler = std::make_shared<ConnectingHandler>();
    TQRDServer server(Settings(), handler);
    server.Start();
    auto session = NewSession(server.Port());
    std::atomic<int> fired{0};
    std::atomic<bool> serverShutdown{false};
    // Starts as true, and serverShutdown as false, so the checks below pass only if the callback
    // has really stored its values.
    std::atomic<bool> ownerThread{true};
    const std::thread::id owner = std::this_thread::get_id();
    session->OnDisconnectRemoteDatasets = [&](bool shutdown) {
        serverShutdown = shutdown;
        ownerThread = std::this_thread::get_id() == owner;
        // Counted last: the test waits for this counter, so once it reads 1 the two flags above
        // are already stored.
        ++fired;
    };
    session->SetConnected(true);
    EXPECT_EQ(session->Options().PageSize, 4096u);
    // True before StartTransaction, because the handler answers yes to this question in any case.
    EXPECT_TRUE(session->InTransaction());
    session->StartTransaction();
    EXPECT_EQ(handler->CallsOf(qrcrqStartTransaction), 1);

    server.Stop();
    ASSERT_TRUE(Eventually([&] { return fired.load() == 1; }));
    EXPECT_TRUE(serverShutdown.load());
    EXPECT_FALSE(ownerThread.load());
    EXPECT_FALSE(session->Connected());
    // The closed session raises the error on the client's side; the handler's count staying at 1
    // shows that this second request did not reach it.
    EXPECT_EQ(RaisedBy([&] { session->StartTransaction(); }).second, ErrCommandNotAnswered);
    EXPECT_EQ(handler->CallsOf(qrcrqStartTransaction), 1);
    session.reset();
    EXPECT_EQ(ClientConnectionManager().SessionCount(), 0u);
}

TEST_F(ServerSessionFixture, UserMessagesTravelBothWays) {
    auto handler = std::make_shared<ConnectingHandler>();
    TQRDServer server(Settings(), handler);
    server.Start();
    auto session = NewSession(server.Port());
    std::mutex lock;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<std::vector<uint8_t>> commands;
    // This event hands over ownership of the buffer, which is freed when the callback returns, so
    // the bytes are copied into the list.
    session->OnReceiveMessage = [&](std::unique_ptr<uint8_t[]> buffer, int32_t size) {
        std::lock_guard guard(lock);
        messages.emplace_back(buffer.get(), buffer.get() + size);
    };
    // Here the buffer is just a borrowed pointer, so the callback copies the bytes before it
    // returns.
    session->OnReceiveCommandMessage = [&](const uint8_t* buffer, int32_t size) {
        std::lock_guard guard(lock);
        commands.emplace_back(buffer, buffer + size);
    };
    session->SetConnected(true);
    int32_t serverSessionID = 0;
    {
        // The server addresses a client by the server-side session ID, which the client's manager
        // keeps in its record. The block releases the record and its lock before messages begin to
        // arrive.
        auto record = ClientConnectionManager().FindSession(*session);
        ASSERT_TRUE(record);
        std::lock_guard guard(record->Lock);
        serverSessionID = record->ServerSessionID;
    }
    // The first byte decides the event: with 0 the message goes to OnReceiveMessage whole, first
    // byte included.
    ASSERT_TRUE(server.SendMessage(serverSessionID, {0, 'h', 'i'}));
    // With 32 it goes to OnReceiveCommandMessage without that byte, so {32, 'g', 'o'} arrives as
    // {'g', 'o'}.
    ASSERT_TRUE(server.SendMessage(serverSessionID, {32, 'g', 'o'}));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(lock);
        // Waiting for the sum ends the wait even if a message went to the wrong event; the two
        // comparisons below then show which.
        return messages.size() + commands.size() == 2;
    }));
    EXPECT_EQ(messages, (std::vector<std::vector<uint8_t>>{{0, 'h', 'i'}}));
    EXPECT_EQ(commands, (std::vector<std::vector<uint8_t>>{{'g', 'o'}}));

    const uint8_t hello[] = {1, 'y', 'o'};
    session->SendMessage(hello, 3);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(handler->Lock);
        return handler->Messages.size() == 1;
    }));
    EXPECT_EQ(handler->Messages[0], (std::vector<uint8_t>{1, 'y', 'o'}));
}

// A folder with "shop" (plain) and "vault" (enciphered with the password "right"), served by a
// server with its command side.
struct ServedFolderFixture : ServerSessionFixture {
    // Declared before Server, so the local engine is ready when the constructor creates the
    // databases and is still there when the server goes.
    local_test::LocalEngineScope Engine;
    std::filesystem::path Folder;
    std::unique_ptr<TQRDServer> Server;

    ServedFolderFixture() {
        char pattern[] = "/tmp/QRDcsXXXXXX";
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // writable array and not a literal.
        Folder = mkdtemp(pattern);
        MakeDatabase("shop", "");
        MakeDatabase("vault", "right");
        TQRDServerCommandSettings commands;
        commands.DatabaseFolder = Folder.string();
        Server = std::make_unique<TQRDServer>(Settings(), std::make_shared<TQRDServerCommandHandler>(commands));
        Server->Start();
    }
    ~ServedFolderFixture() override {
        // The server goes first, so that it no longer uses the files when the folder is removed.
        Server.reset();
        std::error_code error;
        // The overload with an error code reports a failure without throwing, which matters inside
        // a destructor.
        std::filesystem::remove_all(Folder, error);
    }
    void MakeDatabase(const char* name, const char* password) {
        auto maker = std::make_unique<TQRDLocalSession>();
        maker->SetDatabaseFileName((Folder / (std::string(name) + ".qdb")).string());
        maker->SetInMemory(false);
        // The connect test expects these values back through the server: 100 sessions, pages of
        // 4096 bytes and 8 pages per extent. Change them together.
        maker->Options() = TQRDOptions{100, 4096, 8, 5};
        maker->LockParams() = TQRDLockParams{100, 1};
        if (*password != 0) {
            maker->CryptoParams().CryptoAlgorithm = craBlowfish;
            maker->CryptoParams().SetPassword(password);
        }
        maker->CreateDatabase();
    }
    // The database name is the file name without ".qdb", looked up in the server's folder. The
    // password here belongs to the database file and is separate from the transport secret in
    // ConnectParams. The session comes back unconnected.
    std::unique_ptr<TQRDClientSession> SessionOf(const char* database, const char* password = "") {
        auto session = NewSession(Server->Port());
        session->SetDatabaseName(database);
        if (*password != 0) {
            session->CryptoParams().CryptoAlgorithm = craBlowfish;
            session->CryptoParams().SetPassword(password);
        }
        return session;
    }
};

TEST_F(ServedFolderFixture, ConnectReadsTheServedFilesOptionsAndRunsATransaction) {
    auto session = SessionOf("shop");
    session->SetConnected(true);
    EXPECT_TRUE(session->Connected());
    EXPECT_EQ(session->Options().MaxSessionCount, 100u);
    EXPECT_EQ(session->Options().PageSize, 4096u);
    EXPECT_EQ(session->Options().ExtentPageCount, 8u);
    EXPECT_FALSE(session->Exclusive());
    EXPECT_FALSE(session->InTransaction());
    session->StartTransaction();
    EXPECT_TRUE(session->InTransaction());
    session->Commit(false);
    EXPECT_FALSE(session->InTransaction());
    TQRDWideStringList tables;
    session->GetTablesList(&tables);
    EXPECT_EQ(tables.Count(), 0);
    EXPECT_FALSE(session->TableExists(u"customers"));
    session->SetConnected(false);
    // The server's session has to end before the same file is opened locally below.
    EXPECT_TRUE(Eventually([&] { return Server->SessionCount() == 0; }));
    // The options are those a local connect of the file reports.
    auto local = std::make_unique<TQRDLocalSession>();
    local->SetDatabaseFileName((Folder / "shop.qdb").string());
    local->SetInMemory(false);
    local->SetConnected(true);
    // The client session is closed by now but still holds the options it read when it connected.
    EXPECT_EQ(session->Options().RandomSearchRetryCount, local->Options().RandomSearchRetryCount);
    local->SetConnected(false);
}

// A database component of a started client makes a client session with its events bound to
// it, and connects through the client connection editor's host, port and network settings.
TEST_F(ServedFolderFixture, ADatabaseComponentConnectsThroughTheClientSessionOfTheStartedClient) {
    auto database = std::make_unique<TQRDDatabase>(nullptr);
    database->SetDatabaseName("remote_shop");
    database->SetLocalDatabase(false);
    // The cast relies on SetLocalDatabase(false) above, which makes the component offer the client
    // editor; the assertion stops the test before a null pointer is used.
    auto* params = dynamic_cast<TQRDClientConnectParamsEditor*>(database->ConnectionParams());
    ASSERT_NE(params, nullptr);
    params->SetDatabaseName("shop");  // the served file; the component's own name is its alias
    params->SetRemoteHost("127.0.0.1");
    params->SetRemotePort(Server->Port());
    params->NetworkSettings()->SetConnectDelay(5000);
    params->NetworkSettings()->SetCommandRetryCount(3);
    database->Open();
    ASSERT_TRUE(database->Connected());
    // No polling is needed here: Open() returns after the server has accepted the session. The
    // close below is polled, since the server may finish it later.
    EXPECT_EQ(Server->SessionCount(), 1);
    auto* session = dynamic_cast<TQRDClientSession*>(database->Handle());
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(static_cast<bool>(session->OnReceiveMessage));
    EXPECT_TRUE(static_cast<bool>(session->OnDisconnectRemoteDatasets));
    EXPECT_TRUE(static_cast<bool>(session->OnError));
    EXPECT_EQ(session->MinCacheSize(), params->MinCacheSize());
    EXPECT_EQ(session->MaxCacheSize(), params->MaxCacheSize());
    database->Close();
    EXPECT_FALSE(database->Connected());
    EXPECT_TRUE(Eventually([&] { return Server->SessionCount() == 0; }));
}

TEST_F(ServedFolderFixture, FileQuestionsOnAClosedSession) {
    auto shop = SessionOf("shop");
    // The session is not connected beforehand; the question makes a temporary connection, and
    // Connected() is still false afterwards.
    EXPECT_TRUE(shop->GetDatabaseExists());
    EXPECT_FALSE(shop->IsDatabaseEncrypted());
    EXPECT_FALSE(shop->Connected());
    auto missing = SessionOf("nothere");
    EXPECT_FALSE(missing->GetDatabaseExists());
    auto vault = SessionOf("vault", "right");
    EXPECT_TRUE(vault->IsDatabaseEncrypted());
    EXPECT_TRUE(vault->IsDatabaseEncryptedByPassword());
    EXPECT_TRUE(vault->IsCryptoParamsValid());
    // The same session object gets a new password between two questions, so the second answer
    // shows that the parameters are read afresh for each one.
    vault->CryptoParams().SetPassword("another");
    EXPECT_FALSE(vault->IsCryptoParamsValid());
    EXPECT_FALSE(vault->Connected());
    EXPECT_TRUE(Eventually([&] { return Server->SessionCount() == 0; }));
}

TEST_F(ServedFolderFixture, AWrongDatabasePasswordFailsTheConnectAndLeavesNoServerSession) {
    auto vault = SessionOf("vault", "wrong");
    const auto [message, code] = RaisedBy([&] { vault->SetConnected(true); });
    // The exact code is left open; the test asks that it is not zero and that the message names
    // the same number.
    EXPECT_NE(code, 0);
    // rfind with position 0 can match at the start alone, so this checks the prefix without
    // searching the rest.
    EXPECT_EQ(message.rfind("Error - remote command failed. ReplyNo = 4, error message:\r\n", 0), 0u) << message;
    EXPECT_NE(message.find(" - Native error: " + std::to_string(code)), std::string::npos);
    EXPECT_FALSE(vault->Connected());
    EXPECT_TRUE(Eventually([&] { return Server->SessionCount() == 0; }));
    // The right password connects.
    auto right = SessionOf("vault", "right");
    // Also shows that the failed attempt has not left the file locked or the server unable to open
    // it.
    right->SetConnected(true);
    EXPECT_TRUE(right->Connected());
}

TEST_F(ServedFolderFixture, ALostAnswerIsRepeatedAsTheSameRequestAndRunsOnce) {
    // The handler is kept in a variable for its statistics. It serves the same folder through a
    // second server, because the fixture's own server has no relay in front of it; the lambda is
    // called on the spot to build the settings.
    auto handler = std::make_shared<TQRDServerCommandHandler>([&] {
        TQRDServerCommandSettings commands;
        commands.DatabaseFolder = Folder.string();
        return commands;
    }());
    TQRDServer server(Settings(), handler);
    server.Start();
    qrd::test::FaultRelay relay({platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())}, 11);
    // The server's answers to StartTransaction are lost until the client repeats the request;
    // its acknowledgements pass.
    std::atomic<int> dropped{0};
    // Counts the StartTransaction requests on their way up. These values are atomic because the
    // relay's filter may run on another thread than the test.
    std::atomic<int> sent{0};
    std::atomic<int32_t> firstRequestID{0};
    std::atomic<bool> sameRequest{true};
    relay.SetDropIf([&](const std::vector<uint8_t>& datagram, bool up) {
        // Both the request and its answer are two bytes after the header and start with the same
        // code, so the direction tells them apart. Datagrams of another size or code,
        // acknowledgements among them, pass through.
        if (datagram.size() != PacketHeaderSize + 2 || datagram[PacketHeaderSize] != qrcrqStartTransaction) return false;
        if (up) {
            const int32_t requestID = TQRDPacketHeader::Read(datagram.data()).RequestID;
            // fetch_add returns the old count, so the first request stores its ID and later ones
            // are compared with it.
            if (sent.fetch_add(1) == 0)
                firstRequestID = requestID;
            else if (requestID != firstRequestID.load())
                sameRequest = false;
            return false;
        }
        // With sent at 1 the answer is dropped; once the repeat has gone up and sent is 2, answers
        // pass.
        if (sent.load() > 1) return false;
        ++dropped;
        return true;
    });
    auto session = NewSession(relay.Port());
    session->SetDatabaseName("shop");
    // No packet goes twice within an attempt, so the second request the relay sees is the repeat.
    session->ConnectParams().ResendDelay = 1000;
    std::vector<std::pair<int32_t, int32_t>> errors;
    session->OnError = [&](int32_t code, int32_t native, const std::string&) { errors.emplace_back(code, native); };
    session->SetConnected(true);
    // Shortened after the connect, which keeps its 5 seconds. At 200 ms the attempt ends well
    // before the 1000 ms resend delay, so the client repeats the command and not just the packet.
    session->ConnectParams().StartReceiveTimeOut = 200;
    session->StartTransaction();
    // A lower bound, because the server may send its unacknowledged answer several times before
    // the client gives up on the attempt.
    EXPECT_GE(dropped.load(), 1);
    EXPECT_EQ(sent.load(), 2);
    EXPECT_TRUE(sameRequest.load());
    EXPECT_EQ(session->Retry(), 2);
    EXPECT_EQ(errors, (std::vector<std::pair<int32_t, int32_t>>{{ErrClientReceiveCommand, 40104}}));
    // Two requests with one ID went up but the command ran once, so the repeat was answered
    // without starting a second transaction. The first attempt shows just as one OnError entry,
    // and the call itself raises nothing.
    EXPECT_EQ(handler->Statistics().Executed(qrcrqStartTransaction), 1);
    EXPECT_TRUE(session->InTransaction());
    session->Rollback();
    session->SetConnected(false);
}

}  // namespace
