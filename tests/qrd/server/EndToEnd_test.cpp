// A client manager and a server in this process, with a fault-injecting relay between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "qrd/client/QRDClientManager.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/server/QRDServer.h"
#include "tests/qrd/client/support/FaultRelay.h"

namespace {

using namespace qrd;
using qrd::test::FaultRates;
using qrd::test::FaultRelay;

// Sends bodies and messages from a client connection manager to a server through a relay that can
// drop, duplicate, reorder, delay or corrupt datagrams, and checks that they arrive whole and
// once. Each test starts the server first, points the relay at the server's port and gives the
// relay's port to the session. The server echoes each command, so comparing the reply with the
// request covers both directions. Messages and errors arrive by callback and are collected under a
// lock that the test takes before reading them. Fault rates are set after Connect and cleared
// before Disconnect.
class ClientSession : public TQRDSessionLink {
public:
    // The timeouts are large beside the resend and request delays, 20000 against 5, so a transfer
    // has room for many repeats before it is given up as failed.
    explicit ClientSession(int32_t port) {
        Params.PacketSize = 1464;
        Params.TestPacketCount = 1;
        Params.MaxThreadCount = 1;
        Params.RemoteHost = "127.0.0.1";
        Params.RemotePort = port;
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
    // Guards Errors and Messages, which the callbacks fill. A test must release it before its next
    // transfer, because DoOnError and ReceiveMessage take the same mutex.
    std::mutex Lock;
    std::vector<std::pair<int32_t, int32_t>> Errors;
    // Hands out the member itself, so a test can change a parameter of a live session, as the
    // outage test does with SendTimeOut between two sends.
    TQRDConnectParams& ConnectParams() override { return Params; }
    void DoOnError(int32_t code, int32_t native, const std::string&) override {
        std::lock_guard guard(Lock);
        Errors.emplace_back(code, native);
    }
    void OnDisconnect() override {}
    void DoCloseSessionOnNetworkError() override {}
    std::condition_variable MessagesChanged;
    std::vector<std::vector<uint8_t>> Messages;
    // The condition variable is signalled for each message, so a waiter has to test the number of
    // messages itself and go on waiting while it is too low.
    void ReceiveMessage(const std::vector<uint8_t>& message) override {
        std::lock_guard guard(Lock);
        Messages.push_back(message);
        MessagesChanged.notify_all();
    }
};

class EchoHandler : public TQRDCommandHandler {
public:
    // Counted without Lock, hence atomic. A command run twice because of a duplicated datagram
    // would push it above the number of requests sent.
    std::atomic<int> Calls{0};
    std::vector<uint8_t> Execute(int32_t, const std::vector<uint8_t>& request) override {
        ++Calls;
        return request;
    }
    std::mutex Lock;
    std::vector<std::vector<uint8_t>> Messages;
    // Nothing is signalled here, so a test that waits for these messages has to poll under Lock.
    void MessageReceived(const TQRDClientInfo&, const std::vector<uint8_t>& message) override {
        std::lock_guard guard(Lock);
        Messages.push_back(message);
    }
};

// Port 0 lets the system pick a free port. The real one is read from server.Port() after Start.
TQRDServerSettings FastSettings() {
    TQRDServerSettings settings;
    settings.Port = 0;
    settings.Params.ResendDelay = 5;
    settings.Params.RequestDelay = 5;
    settings.Params.DisconnectDelay = 20;
    return settings;
}

// The same size and seed give the same bytes. Even positions are random; odd ones hold i / 64, so
// positions 1 to 63 hold 0 and 65 to 127 hold 1, wrapping to 0 again at 16384. Size 0 gives an
// empty body.
std::vector<uint8_t> Body(std::size_t size, uint32_t seed) {
    std::vector<uint8_t> body(size);
    std::mt19937 random(seed);
    // Half random, half repeating: compressible and not.
    for (std::size_t i = 0; i < size; ++i) body[i] = i % 2 == 0 ? static_cast<uint8_t>(random()) : static_cast<uint8_t>(i / 64);
    return body;
}

// The parameters are the compression algorithm, whether the transport is encrypted, and the packet
// size. A session holds a mutex and can't be moved, which a deque allows and a growing vector does
// not. Manager is declared last, so it is destroyed while its sessions still exist.
struct EndToEnd : ::testing::TestWithParam<std::tuple<uint8_t, bool, int32_t>> {
    std::deque<ClientSession> Sessions;
    TQRDClientConnectionManager Manager;
};

TEST_P(EndToEnd, EveryBodyArrivesOnceWithAndWithoutFaults) {
    const auto [algorithm, cipher, packetSize] = GetParam();
    auto handler = std::make_shared<EchoHandler>();
    TQRDServerSettings settings = FastSettings();
    if (cipher) {
        settings.TransportCrypto.CryptoAlgorithm = craRijndael_128;
        settings.TransportCrypto.CryptoMode = qcmCTS;
        settings.TransportCrypto.SetPassword("end to end transport secret");
    }
    TQRDServer server(settings, handler);
    server.Start();
    FaultRelay relay({platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())}, 20261217);
    ClientSession& session = Sessions.emplace_back(relay.Port());
    session.Params.PacketSize = packetSize;
    session.Params.CompressionAlgorithm = algorithm;
    // Algorithm 0 goes with mode 0, so the uncompressed runs switch both settings off together.
    session.Params.CompressionMode = algorithm != 0 ? 1 : 0;
    // Both ends must hold the same cipher settings, so the client takes a copy of the server's
    // instead of building its own.
    if (cipher) session.Params.CryptoInfo = settings.TransportCrypto;
    Manager.Connect(session);

    // The sizes cover an empty body, a single byte, two neighbours just under the smaller packet
    // size, and bodies of many packets: 1000000 bytes uncompressed need at least 684 packets of
    // 1464 but only 16 of 65507.
    const std::size_t sizes[] = {0, 1, 1431, 1432, 100000, 1000000};
    int requests = 0;
    // Both rounds use one connection, so the faulty round starts from the state that the clean one
    // left behind.
    for (bool faults : {false, true}) {
        FaultRates rates;
        if (faults) {
            rates.Drop = 0.10;
            rates.Duplicate = 0.05;
            rates.Reorder = 0.05;
            rates.DelayMinMs = 1;
            rates.DelayMaxMs = 3;
            rates.Corrupt = 0.01;
        }
        relay.SetRates(rates, rates);
        for (std::size_t size : sizes) {
            const std::vector<uint8_t> body = Body(size, static_cast<uint32_t>(size));
            Manager.SendBuffer(session, body.data(), static_cast<int32_t>(body.size()), pcCommand);
            ++requests;
            EXPECT_EQ(Manager.ReceiveBuffer(session), body) << size << (faults ? " with faults" : "");
        }
    }
    // Two rounds of six sizes make 12 calls. More would mean a repeated command ran again, fewer
    // that one was answered without running.
    EXPECT_EQ(handler->Calls, requests);
    // At PacketSize 1464 the faulty half carries thousands of datagrams, so every kind of fault
    // happened; at 65507 a few dozen, too few to be sure of each kind.
    if (packetSize == 1464) {
        EXPECT_GT(relay.Up.Dropped + relay.Down.Dropped, 0u);
        EXPECT_GT(relay.Up.Duplicated + relay.Down.Duplicated, 0u);
        EXPECT_GT(relay.Up.Reordered + relay.Down.Reordered, 0u);
        EXPECT_GT(relay.Up.Corrupted + relay.Down.Corrupted, 0u);
    }
    // The faults end before Disconnect, so a lost packet of the closing exchange can't add an
    // entry to Errors, which must be empty below.
    relay.SetRates({}, {});
    Manager.Disconnect(session);
    std::lock_guard guard(session.Lock);
    EXPECT_TRUE(session.Errors.empty());
}

// Plain transport and compressed, encrypted transport are each run at both packet sizes. 65507 is
// the largest payload of a UDP datagram over IPv4.
INSTANTIATE_TEST_SUITE_P(Transports, EndToEnd,
                         ::testing::Values(std::make_tuple(uint8_t{0}, false, 1464), std::make_tuple(uint8_t{1}, true, 1464),
                                           std::make_tuple(uint8_t{0}, false, 65507),
                                           std::make_tuple(uint8_t{1}, true, 65507)));

TEST(EndToEndOutage, ASendFailsWhileEverythingIsDroppedAndTheNextOneWorks) {
    std::deque<ClientSession> sessions;
    TQRDClientConnectionManager manager;
    auto handler = std::make_shared<EchoHandler>();
    TQRDServer server(FastSettings(), handler);
    server.Start();
    FaultRelay relay({platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())}, 7);
    ClientSession& session = sessions.emplace_back(relay.Port());
    // Shortened so that the send into the outage gives up soon; it is raised again before the send
    // that has to succeed.
    session.Params.SendTimeOut = 300;
    manager.Connect(session);
    FaultRates outage;
    outage.DropAll = true;
    relay.SetRates(outage, outage);
    const std::vector<uint8_t> body = Body(400000, 1);
    EXPECT_THROW(manager.SendBuffer(session, body.data(), static_cast<int32_t>(body.size()), pcCommand), EQRDException);
    {
        // The block ends the lock before the next send, since an error callback would otherwise
        // wait for a mutex held by this test.
        std::lock_guard guard(session.Lock);
        // Asserted, not expected, because the next line reads the first entry.
        ASSERT_EQ(session.Errors.size(), 1u);
        EXPECT_EQ(session.Errors[0], std::make_pair(40040, 40077));
    }
    relay.SetRates({}, {});
    session.Params.SendTimeOut = 20000;
    // Sent on the same session without a new Connect: the failed send must leave the connection
    // usable and its remains must not mix with this body.
    manager.SendBuffer(session, body.data(), static_cast<int32_t>(body.size()), pcCommand);
    EXPECT_EQ(manager.ReceiveBuffer(session), body);
    manager.Disconnect(session);
}

TEST(EndToEndMessages, ServerMessagesAndEchoTestsThroughAFaultyRelayArriveOnceInOrder) {
    std::deque<ClientSession> sessions;
    TQRDClientConnectionManager manager;
    TQRDServerSettings settings = FastSettings();
    // In this test the server sends large messages itself, so its own send timeout is raised to
    // match the client's.
    settings.Params.SendTimeOut = 20000;
    auto handler = std::make_shared<EchoHandler>();
    TQRDServer server(settings, handler);
    server.Start();
    FaultRelay relay({platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())}, 83);
    ClientSession& session = sessions.emplace_back(relay.Port());
    session.Params.CompressionAlgorithm = 1;
    session.Params.CompressionMode = 1;
    manager.Connect(session);
    const int32_t id = manager.FindSession(session)->ServerSessionID;
    relay.SetRates(test::BadNetwork(), test::BadNetwork());
    std::vector<std::vector<uint8_t>> sent;
    // The sizes jump about within 0 to 199999: k = 0 gives an empty message, k = 5 gives 188165
    // and k = 6 wraps to 25798. Long and short ones follow each other, so a short one overtaking a
    // long one would show.
    for (uint32_t k = 0; k < 12; ++k) {
        sent.push_back(Body((k * 37633) % 200000, k));
        EXPECT_TRUE(server.SendMessage(id, sent.back())) << k;
    }
    {
        std::unique_lock lock(session.Lock);
        // Gives up after 30 seconds. Comparing the whole lists afterwards checks content, order
        // and the absence of extra messages at once.
        ASSERT_TRUE(session.MessagesChanged.wait_for(lock, std::chrono::seconds(30), [&] { return session.Messages.size() >= sent.size(); }));
        EXPECT_EQ(session.Messages, sent);
    }
    // The client's messages the other way: a gap is asked for again at each repeat of the
    // last packet, so a lost request or resent packet delays a message, never loses it.
    std::vector<std::vector<uint8_t>> up;
    for (uint32_t k = 0; k < 6; ++k) {
        up.push_back(Body(100000 + k, 100 + k));
        manager.SendMessage(session, up.back().data(), static_cast<int32_t>(up.back().size()));
    }
    // Polls for at least 10 seconds in all (2000 times 5 ms). If the messages are still incomplete
    // the loop just ends, and the comparison below reports it.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard guard(handler->Lock);
            if (handler->Messages.size() >= up.size()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        std::lock_guard guard(handler->Lock);
        EXPECT_EQ(handler->Messages, up);
    }
    // A result of 0 passes; a negative one fails.
    EXPECT_GE(server.EchoTest(id, 20000), 0);
    const std::vector<uint8_t> body = Body(50000, 9);
    manager.SendBuffer(session, body.data(), static_cast<int32_t>(body.size()), pcCommand);
    EXPECT_EQ(manager.ReceiveBuffer(session), body);
    relay.SetRates({}, {});
    manager.Disconnect(session);
    std::lock_guard guard(session.Lock);
    EXPECT_TRUE(session.Errors.empty());
}

// Opt-in (QRD_CLIENT_SOAK=1): 10,000 transfers of random sizes under every kind of fault.
TEST(EndToEndSoak, TenThousandTransfersOfRandomSizesUnderFaults) {
    const char* soak = std::getenv("QRD_CLIENT_SOAK");
    // The null test comes first because a std::string can't be built from a null pointer. Any
    // value other than exactly 1 skips the test too.
    if (soak == nullptr || std::string(soak) != "1") GTEST_SKIP() << "set QRD_CLIENT_SOAK=1 to run the soak";
    std::deque<ClientSession> sessions;
    TQRDClientConnectionManager manager;
    auto handler = std::make_shared<EchoHandler>();
    TQRDServer server(FastSettings(), handler);
    server.Start();
    FaultRelay relay({platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())}, 10000);
    ClientSession& session = sessions.emplace_back(relay.Port());
    session.Params.CompressionAlgorithm = 1;
    session.Params.CompressionMode = 1;
    manager.Connect(session);
    relay.SetRates(test::BadNetwork(), test::BadNetwork());
    std::mt19937 random(83);
    // Mostly short commands, now and then a long one.
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<std::size_t> shortSize(0, 4000);
    std::uniform_int_distribution<std::size_t> longSize(4000, 300000);
    constexpr int Transfers = 10000;
    int failed = 0;
    for (int i = 0; i < Transfers; ++i) {
        // kind runs from 0 to 99, so about 95 in 100 transfers have up to 4000 bytes and the
        // others between 4000 and 300000.
        const std::size_t size = kind(random) < 95 ? shortSize(random) : longSize(random);
        // Seeding with i makes bodies of equal size differ, so a late reply to an earlier transfer
        // is unlikely to pass for the right one.
        const std::vector<uint8_t> body = Body(size, static_cast<uint32_t>(i));
        manager.SendBuffer(session, body.data(), static_cast<int32_t>(body.size()), pcCommand);
        // Mismatches are counted, so a broken run ends in one failure instead of printing large
        // bodies again and again.
        if (manager.ReceiveBuffer(session) != body) ++failed;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(handler->Calls, Transfers);
    relay.SetRates({}, {});
    manager.Disconnect(session);
    std::lock_guard guard(session.Lock);
    EXPECT_TRUE(session.Errors.empty());
}

}  // namespace
