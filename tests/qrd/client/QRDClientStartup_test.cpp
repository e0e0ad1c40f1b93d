/*
 * Tests how client start-up is counted and what the database component does with the hooks that
 * start-up installs. The first two tests work on the connection manager, with plain sessions
 * talking over loopback to a scripted peer that answers connects and disconnects. The later ones
 * use a fixture that holds one start-up and swaps the real session for a recording double, so no
 * server is needed there. Messages and lost-server reports enter through the owner handlers on a
 * separate thread. With a dispatcher set, a report becomes a queued task; without one it waits for
 * the next operation on the component.
 */
#include "qrd/client/QRDClientStartup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Component.h"
#include "platform/os/Stream.h"
#include "platform/text/Unicode.h"
#include "qrd/client/QRDClientEditors.h"
#include "qrd/client/QRDClientSQLProcessor.h"
#include "qrd/client/QRDCommunication.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/client/support/ScriptedPeer.h"
#include "tests/qrd/core/base/SessionDoubles.h"

namespace {

using namespace qrd;
using qrd::test::PeerDatagram;
using qrd::test::ScriptedPeer;

// The smallest session the connection manager accepts: it supplies parameters and ignores every
// callback. Both retry counts are 0, so one request must be enough and a silent peer shows up as a
// failure instead of a resend.
class PlainSession : public TQRDSessionLink {
public:
    explicit PlainSession(int32_t port) {
        Params.PacketSize = 1464;
        Params.TestPacketCount = 1;
        Params.MaxThreadCount = 1;
        Params.RemoteHost = "127.0.0.1";
        Params.RemotePort = port;
        Params.ConnectRetryCount = 0;
        Params.ConnectDelay = 2000;
        Params.DisconnectRetryCount = 0;
        Params.DisconnectDelay = 2000;
        Params.WaitForTimeOut = 1000;
    }
    TQRDConnectParams Params;
    TQRDConnectParams& ConnectParams() override { return Params; }
    void DoOnError(int32_t, int32_t, const std::string&) override {}
    void OnDisconnect() override {}
    void DoCloseSessionOnNetworkError() override {}
};

// Accepts connects and acknowledges disconnects.
void Accepting(ScriptedPeer& peer, const PeerDatagram& d) {
    // The connect code is matched together with the last-packet flag, so the answer goes out when
    // the request is complete. The 1464 in the answer equals the PacketSize that PlainSession asks
    // for.
    if (d.Header.ControlCode == pcConnect + pcLastPacket) {
        for (auto& p : peer.AnswerPackets(d, pcConnectAnswer, 0, BuildShortConnectAnswer(1464, 0, 0, 5))) peer.Send(p, d.From);
    } else if (d.Header.ControlCode == pcDisconnect) {
        // The receipt carries the RequestID of the disconnect, which ties it to the request it
        // acknowledges.
        peer.SendControl(d, pcReceived, d.Header.RequestID);
    }
}

// Turns the manager lookup into a number: the native code of the exception, or 0 when the lookup
// succeeds. A successful call has the same effect as a first use of the manager.
int32_t RaisedCode() {
    try {
        ClientConnectionManager();
    } catch (const EQRDException& e) {
        return e.NativeError;
    }
    return 0;
}

TEST(ClientStartup, CountsItsUsersAndMakesOneManagerOnFirstUse) {
    // Taken as a baseline because other code in the process may already hold the memory manager;
    // the checks below compare with it and not with zero.
    const uint32_t users = GetMemoryManagerUserCount();
    EXPECT_EQ(RaisedCode(), 40034);
    StartUpClient();
    StartUpClient();
    EXPECT_GT(GetMemoryManagerUserCount(), users);
    TQRDClientConnectionManager* first = &ClientConnectionManager();
    EXPECT_EQ(&ClientConnectionManager(), first);
    // Two start-ups are open, so this one lowers the count from 2 to 1 and the manager must
    // survive at the same address. The next shut-down reaches 0 and brings the 40034 error back.
    ShutDownClient();
    EXPECT_EQ(&ClientConnectionManager(), first);
    ShutDownClient();
    EXPECT_EQ(RaisedCode(), 40034);
    EXPECT_EQ(GetMemoryManagerUserCount(), users);
    // A shut-down too many changes nothing.
    ShutDownClient();
    EXPECT_EQ(GetMemoryManagerUserCount(), users);
}

TEST(ClientStartup, TheLastShutDownDisconnectsEverySession) {
    ScriptedPeer peer(Accepting);
    // The sessions are declared outside the guard's block because leaving that block disconnects
    // them; they must still exist at that moment.
    PlainSession first(peer.Port());
    PlainSession second(peer.Port());
    {
        TQRDClientStartupGuard client;
        ClientConnectionManager().Connect(first);
        ClientConnectionManager().Connect(second);
        EXPECT_EQ(ClientConnectionManager().SessionCount(), 2u);
    }
    // The disconnects are counted on the peer's side, so the test waits for them to arrive. The
    // comparison adds 1 per disconnect datagram and holds at exactly two, one for each session.
    ASSERT_TRUE(peer.WaitFor([](const std::vector<PeerDatagram>& all) {
        int n = 0;
        for (auto& d : all) n += d.Header.ControlCode == pcDisconnect;
        return n == 2;
    }));
    EXPECT_EQ(RaisedCode(), 40034);
}

// ---- The database component's client hooks ---------------------------------------------

// A client session that records the messages handed to it.
class TMessageSession : public core_test::TSessionDoubleOf<TQRDNetworkSession> {
public:
    // Copies the bytes, so a test can compare them after the sender's buffer is gone.
    void SendMessage(const char* Buffer, int32_t Size) override { Sent.emplace_back(Buffer, Buffer + Size); }
    std::vector<std::vector<uint8_t>> Sent;
};

// A dataset component bound to a database, as the database sees it.
class TBoundDataSet : public TQRDBoundDataSet {
public:
    explicit TBoundDataSet(TQRDDatabase* Database) : FDatabase(Database) { FDatabase->AddDataSet(this); }
    void Disconnect() override {
        ++Disconnects;
        // The set takes itself off the database's list from inside the call, so that list changes
        // while the caller is still handling the loss.
        FDatabase->RemoveDataset(this);
    }
    void SetCaseInsensitive(bool) override {}
    int Disconnects = 0;

private:
    TQRDDatabase* FDatabase;
};

// Tasks posted by a network thread, run on the test thread when the test says.
class TEventQueue {
public:
    void Post(std::function<void()> Task) {
        std::lock_guard guard(FLock);
        FTasks.push_back(std::move(Task));
    }
    size_t Size() {
        std::lock_guard guard(FLock);
        return FTasks.size();
    }
    void RunAll() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard guard(FLock);
            // The tasks are swapped out under the lock and run after it is released. A task that
            // posts another would otherwise lock the same mutex twice; its new task waits for the
            // next RunAll.
            tasks.swap(FTasks);
        }
        for (auto& task : tasks) task();
    }

private:
    std::mutex FLock;
    std::vector<std::function<void()>> FTasks;
};

// The guard is a member, so the client is started before SetUp and shut down after TearDown. A
// test that needs a stopped client calls ShutDownClient first and StartUpClient at its end, which
// keeps the count balanced for the guard.
class ClientDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        SetClientSessionMaker([this](TQRDDatabase* Owner) -> TQRDBaseSession* {
            Owners.push_back(Owner);
            auto* session = new TMessageSession;
            // Holds the newest session, while Owners gathers the owner from every call of the
            // maker.
            Session = session;
            return session;
        });
    }
    void TearDown() override {
        // Both hooks are global and hold lambdas that refer to this fixture or to a test's local
        // queue, so they must be gone before the next test.
        SetClientSessionMaker(nullptr);
        SetClientEventDispatcher(nullptr);
    }

    std::unique_ptr<TQRDDatabase> OpenClient() {
        auto database = std::make_unique<TQRDDatabase>(nullptr);
        database->SetDatabaseName("client_hooks");
        // Must precede Open: a remote database is what makes Open ask the session maker for its
        // session.
        database->SetLocalDatabase(false);
        database->Open();
        return database;
    }

    // Records the component's connection events.
    void Watch(TQRDDatabase& Database) {
        Database.BeforeConnectionLost = [this](platform::TComponent*) { Events.push_back("before lost"); };
        Database.AfterConnectionLost = [this](platform::TComponent*) { Events.push_back("after lost"); };
        Database.BeforeServerShutdown = [this](platform::TComponent*) { Events.push_back("before shutdown"); };
        Database.AfterServerShutdown = [this](platform::TComponent*) { Events.push_back("after shutdown"); };
    }

    // Reports a lost server as the session does: on a thread of its own.
    static void ReportFromNetworkThread(TQRDDatabase& Database, bool ServerShutdown) {
        TQRDClientOwnerHandlers handlers = ClientOwnerHandlers(&Database);
        std::thread network([&] { handlers.DisconnectRemoteDatasets(ServerShutdown); });
        // Joining first means the report is complete on return, and the test can read Events and
        // the queue without a race.
        network.join();
    }

    TQRDClientStartupGuard Client;
    std::vector<TQRDDatabase*> Owners;
    TMessageSession* Session = nullptr;
    std::vector<std::string> Events;
};

TEST_F(ClientDatabase, StartUpRegistersTheClientEditorAndShutDownPutsBackTheOldOne) {
    ShutDownClient();  // the fixture's start-up
    int marked = 0;
    TQRDCreators::SetConnectionEditor([&]() -> TQRDConnectionParamsEditor* {
        ++marked;
        return new TQRDConnectionParamsEditor;
    });
    auto before = std::make_unique<TQRDDatabase>(nullptr);
    EXPECT_EQ(marked, 1);
    // With no creator registered, the next component gets the default editor and marked stays at
    // 1. That gives a component whose editor is not the client's.
    TQRDCreators::SetConnectionEditor(nullptr);
    auto plain = std::make_unique<TQRDDatabase>(nullptr);
    plain->ConnectionParams()->SetDatabaseName("remote");
    plain->ConnectionParams()->SetLocalPort(4321);
    TQRDConnectionParamsEditor* old = plain->ConnectionParams();
    // Registered again so that the coming start-up has a creator to set aside and the shut-down
    // has one to put back.
    TQRDCreators::SetConnectionEditor([&]() -> TQRDConnectionParamsEditor* {
        ++marked;
        return new TQRDConnectionParamsEditor;
    });
    {
        TQRDClientStartupGuard again;
        auto made = std::make_unique<TQRDDatabase>(nullptr);
        EXPECT_NE(dynamic_cast<TQRDClientConnectParamsEditor*>(made->ConnectionParams()), nullptr);
        // A component made before the start-up takes the client's editor when it turns
        // remote, with the values it had.
        plain->SetLocalDatabase(false);
        auto* editor = dynamic_cast<TQRDClientConnectParamsEditor*>(plain->ConnectionParams());
        ASSERT_NE(editor, nullptr);
        // The old pointer serves for an address comparison and is not dereferenced once the editor
        // has been replaced.
        EXPECT_NE(plain->ConnectionParams(), old);
        EXPECT_EQ(editor->DatabaseName(), "remote");
        EXPECT_EQ(editor->LocalPort(), 4321);
        // No remote port was set on this component, so 12007 is the client editor's own default,
        // next to the two values carried over.
        EXPECT_EQ(editor->RemotePort(), 12007);
        // Once it has one it keeps it.
        plain->SetLocalDatabase(true);
        plain->SetLocalDatabase(false);
        EXPECT_EQ(plain->ConnectionParams(), editor);
    }
    // Still 1: neither the new component nor the switch of the older one went through the marking
    // creator while the client was started.
    EXPECT_EQ(marked, 1);
    auto after = std::make_unique<TQRDDatabase>(nullptr);
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(dynamic_cast<TQRDClientConnectParamsEditor*>(after->ConnectionParams()), nullptr);
    // Has to come before StartUpClient. The creator captures the local counter by reference, and a
    // start-up would set it aside and put it back after this test has ended.
    TQRDCreators::SetConnectionEditor(nullptr);
    StartUpClient();  // for the fixture's shut-down
}

TEST_F(ClientDatabase, StartUpRegistersTheClientSQLProcessorAndShutDownRemovesIt) {
    ShutDownClient();  // the fixture's start-up
    EXPECT_FALSE(TQRDCreators::ClientSQLProcessorCreator());
    {
        TQRDClientStartupGuard again;
        ASSERT_TRUE(TQRDCreators::ClientSQLProcessorCreator());
        TQRDClientSession session;
        // The session and the flag passed here are read back from the processor below. The
        // processor is declared after the session, so it is destroyed first.
        std::unique_ptr<TQRDSQLProcessor> made(TQRDCreators::CreateClientSQLProcessor(nullptr, &session, true));
        auto* client = dynamic_cast<TQRDClientSQLProcessor*>(made.get());
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client->Session(), &session);
        EXPECT_TRUE(client->CaseInsensitive());
    }
    EXPECT_FALSE(TQRDCreators::ClientSQLProcessorCreator());
    StartUpClient();  // for the fixture's shut-down
}

TEST_F(ClientDatabase, TheSessionIsMadeForItsOwnerWithTheEditorsCacheSizes) {
    auto database = std::make_unique<TQRDDatabase>(nullptr);
    database->SetDatabaseName("client_hooks");
    database->SetLocalDatabase(false);
    auto* editor = dynamic_cast<TQRDClientConnectParamsEditor*>(database->ConnectionParams());
    ASSERT_NE(editor, nullptr);
    // Replaces the name set on the component above; the session is expected to receive "shop".
    // These values are set before Open because the session takes them when it is made.
    editor->SetDatabaseName("shop");
    editor->SetMinCacheSize(3000);
    editor->SetMaxCacheSize(90000);
    editor->SetRemotePort(4000);
    database->Open();
    ASSERT_EQ(Owners, std::vector<TQRDDatabase*>{database.get()});
    EXPECT_EQ(database->Handle(), Session);
    EXPECT_EQ(Session->MinCacheSize(), 3000);
    EXPECT_EQ(Session->MaxCacheSize(), 90000);
    EXPECT_EQ(Session->DatabaseName(), "shop");
    EXPECT_EQ(Session->ConnectParams().RemotePort, 4000);
    database->Close();

    // Without a session maker the open fails as without a client.
    SetClientSessionMaker(nullptr);
    try {
        database->Open();
        ADD_FAILURE() << "opened without a client session";
    } catch (const platform::EDatabaseError& e) {
        // The text is checked along with the type, since it has to name the failed operation on
        // one line and the reason on the next.
        EXPECT_EQ(platform::WideToUtf8(e.Message()), "Database open error\r\nError - operation is not supported");
    }
}

TEST_F(ClientDatabase, EachMessageFormReachesTheSessionWhole) {
    auto database = OpenClient();
    platform::TMemoryStream stream;
    stream.Write("xyz", 3);
    // Writing leaves the position at the end, so it is moved back to put the three bytes ahead of
    // it.
    stream.SetPosition(0);
    database->SendMessage(std::string("hi"));
    database->SendMessage(std::u16string(u"hi"));
    database->SendMessage("hi", 2);
    database->SendMessage(&stream);
    // The first byte tells the four forms apart, then comes the length, low byte first, then the
    // content. The UTF-16 "hi" states 2 although four bytes follow, so code units are counted; the
    // stream's length takes eight bytes where the others take four.
    const std::vector<std::vector<uint8_t>> expected = {
        {0, 2, 0, 0, 0, 'h', 'i'},
        {3, 2, 0, 0, 0, 'h', 0, 'i', 0},
        {1, 2, 0, 0, 0, 'h', 'i'},
        {2, 3, 0, 0, 0, 0, 0, 0, 0, 'x', 'y', 'z'},
    };
    EXPECT_EQ(Session->Sent, expected);
}

TEST_F(ClientDatabase, AMessageForAClosedComponentIsDroppedOnTheNetworkThread) {
    auto database = OpenClient();
    std::vector<std::string> texts;
    database->OnReceiveTextMessage = [&](const std::string& Text) { texts.push_back(Text); };
    // Fetched once while the database is open and used again after Close, as a network thread
    // could still hold them then.
    TQRDClientOwnerHandlers handlers = ClientOwnerHandlers(database.get());
    auto deliver = [&] {
        const uint8_t message[] = {0, 2, 0, 0, 0, 'o', 'k'};
        auto buffer = std::make_unique<uint8_t[]>(sizeof(message));
        std::memcpy(buffer.get(), message, sizeof(message));
        // Ownership of the buffer passes to the handler. An exception leaving this thread would
        // end the process, so reaching the join proves that none did.
        std::thread network([&] { handlers.ReceiveMessage(std::move(buffer), sizeof(message)); });
        network.join();
    };
    deliver();
    database->Close();
    deliver();  // nothing raised there; the buffer is freed (ASan)
    EXPECT_EQ(texts, std::vector<std::string>{"ok"});
}

TEST_F(ClientDatabase, ALostServerIsAnsweredOnTheProgramsThreadThroughTheDispatcher) {
    TEventQueue queue;
    SetClientEventDispatcher([&](std::function<void()> Task) { queue.Post(std::move(Task)); });
    auto database = OpenClient();
    Watch(*database);
    TBoundDataSet dataSet(database.get());
    ReportFromNetworkThread(*database, true);
    // Says "connection lost" where the first said "shutdown". One task is queued and the shutdown
    // events are the ones that fire, so the first reason stands.
    ReportFromNetworkThread(*database, false);  // the first report is kept
    EXPECT_TRUE(Events.empty());
    EXPECT_EQ(dataSet.Disconnects, 0);
    EXPECT_EQ(queue.Size(), 1u);
    queue.RunAll();
    EXPECT_EQ(Events, (std::vector<std::string>{"before shutdown", "after shutdown"}));
    EXPECT_EQ(dataSet.Disconnects, 1);
    // Nothing runs twice, neither at the next operation nor for a later report.
    database->CheckActive();
    ReportFromNetworkThread(*database, false);
    queue.RunAll();
    EXPECT_EQ(Events.size(), 2u);
    // A new connection reports again.
    database->Close();
    database->Open();
    ReportFromNetworkThread(*database, false);
    queue.RunAll();
    EXPECT_EQ(Events.back(), "after lost");
}

TEST_F(ClientDatabase, WithoutADispatcherTheNextOperationAnswersALostConnection) {
    struct Case {
        const char* Label;
        std::function<void(TQRDDatabase&)> Operation;
    };
    // Each case runs on a fresh database with a loss pending, and Open is called on one that is
    // already open. Whichever operation comes first has to answer the loss exactly once.
    const Case cases[] = {
        {"StartTransaction", [](TQRDDatabase& d) { d.StartTransaction(); }},
        {"Close", [](TQRDDatabase& d) { d.Close(); }},
        {"Open", [](TQRDDatabase& d) { d.Open(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Events.clear();
        auto database = OpenClient();
        Watch(*database);
        TBoundDataSet dataSet(database.get());
        ReportFromNetworkThread(*database, false);
        // Without a dispatcher the report is merely remembered; no event may run on the network
        // thread.
        EXPECT_TRUE(Events.empty());
        c.Operation(*database);
        EXPECT_EQ(Events, (std::vector<std::string>{"before lost", "after lost"}));
        EXPECT_EQ(dataSet.Disconnects, 1);
    }
}

TEST_F(ClientDatabase, ATaskForAFreedComponentDoesNothing) {
    TEventQueue queue;
    SetClientEventDispatcher([&](std::function<void()> Task) { queue.Post(std::move(Task)); });
    auto database = OpenClient();
    Watch(*database);
    ReportFromNetworkThread(*database, true);
    database.reset();
    // Freeing the database does not withdraw its task, so the task itself has to find out that the
    // component is gone. The empty Events below also shows that destruction does not answer the
    // pending loss.
    ASSERT_EQ(queue.Size(), 1u);
    queue.RunAll();  // ASan would see a freed component touched
    EXPECT_TRUE(Events.empty());
}

}  // namespace
