/*
 * Drives the client connection manager over sockets against a scripted peer that plays the server.
 * A test builds a session with short time-outs, connects it through the manager, and then checks
 * three things: what the peer received, what the session was told, and what the manager still has
 * registered. Request numbers run through most tests: the connect uses 0 and later requests count
 * up from 1, while messages have a count of their own that starts at 0. Callbacks can arrive while
 * the test body is running, so recorded data is read under the session's lock and events are
 * waited for instead of assumed.
 */
#include "qrd/client/QRDClientManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/client/support/ScriptedPeer.h"

namespace {

using namespace qrd;
using qrd::test::PeerDatagram;
using qrd::test::ScriptedPeer;

// A session that records what the manager tells it.
class RecordingSession : public TQRDSessionLink {
public:
    // Sets small limits so that failing tests end quickly. Tests change single fields after
    // construction and before Connect, which is when the manager checks them.
    explicit RecordingSession(int32_t port) {
        Params.PacketSize = 1464;
        Params.TestPacketCount = 1;
        Params.MaxThreadCount = 1;
        Params.RemoteHost = "127.0.0.1";
        Params.RemotePort = port;
        // Zero retries still means one request: a retry count of n allows n + 1 sends. The same
        // holds for DisconnectRetryCount below.
        Params.ConnectRetryCount = 0;
        Params.ConnectDelay = 2000;
        Params.SendTimeOut = 5000;
        Params.StartReceiveTimeOut = 5000;
        Params.ReceiveTimeOut = 5000;
        Params.ResendDelay = 50;
        Params.RequestDelay = 10;
        Params.DisconnectRetryCount = 0;
        Params.DisconnectDelay = 2000;
        Params.WaitForTimeOut = 1000;
    }
    TQRDConnectParams Params;
    // Guards the recorded errors, counters and messages, which callbacks write while a test may be
    // reading them. Params is not covered by it.
    std::mutex Lock;
    // Each entry holds the error code, the native code and the text, in the order DoOnError
    // receives them.
    std::vector<std::tuple<int32_t, int32_t, std::string>> Errors;
    int Disconnects = 0;
    int NetworkErrors = 0;

    TQRDConnectParams& ConnectParams() override { return Params; }
    void DoOnError(int32_t code, int32_t native, const std::string& message) override {
        std::lock_guard guard(Lock);
        Errors.emplace_back(code, native, message);
    }
    void OnDisconnect() override {
        std::lock_guard guard(Lock);
        ++Disconnects;
    }
    void DoCloseSessionOnNetworkError() override {
        std::lock_guard guard(Lock);
        ++NetworkErrors;
    }
    // Messages of the server as delivered; OnMessage runs inside the delivery.
    std::vector<std::vector<uint8_t>> Messages;
    // Set this before the peer sends anything, since ReceiveMessage reads it without taking Lock.
    std::function<void(const std::vector<uint8_t>&)> OnMessage;
    std::condition_variable MessagesChanged;
    void ReceiveMessage(const std::vector<uint8_t>& message) override {
        // Runs before Lock is taken, so a callback that blocks does not stop other threads from
        // recording or reading. The message is added to the list only after the callback returns.
        if (OnMessage) OnMessage(message);
        std::lock_guard guard(Lock);
        Messages.push_back(message);
        MessagesChanged.notify_all();
    }
    // Waits (at most 10 s) until n messages were delivered.
    bool WaitForMessages(std::size_t n) {
        // Returns false when the time runs out. More than n messages also satisfy it, so tests
        // that need an exact count check the size afterwards.
        std::unique_lock lock(Lock);
        return MessagesChanged.wait_for(lock, std::chrono::seconds(10), [&] { return Messages.size() >= n; });
    }
};

// Runs fn and returns the text and native code of the EQRDException it throws. Without an
// exception the code is 0, which lets a table of cases use 0 for success. Exceptions of other
// types pass through and fail the test.
std::pair<std::string, int32_t> Raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EQRDException& e) {
        return {e.what(), e.NativeError};
    }
    return {"nothing raised", 0};
}

constexpr int32_t ServerSession = 9;

// A server that accepts connects with a short answer, acknowledges every request and its
// disconnect, and answers each command with the reversed body.
void WellBehaved(ScriptedPeer& peer, const PeerDatagram& d) {
    // Requests are recognised by their base code plus pcLastPacket, so a request of several
    // packets is answered once, when its last packet comes. Only the payload of that last packet
    // goes into the reversed answer.
    const uint8_t code = d.Header.ControlCode;
    if (code == pcConnect + pcLastPacket) {
        for (auto& p : peer.AnswerPackets(d, pcConnectAnswer, 0, BuildShortConnectAnswer(1464, 0, 0, ServerSession)))
            peer.Send(p, d.From);
    } else if (code == pcCommand + pcLastPacket) {
        // The acknowledgement goes out before the answer and under the same request number, so the
        // client can stop resending before the answer arrives.
        peer.SendControl(d, pcReceived, d.Header.RequestID);
        std::vector<uint8_t> body = d.Payload();
        std::reverse(body.begin(), body.end());
        for (auto& p : peer.AnswerPackets(d, pcCommand, d.Header.RequestID, body)) peer.Send(p, d.From);
    } else if (code == pcDisconnect) {
        peer.SendControl(d, pcReceived, d.Header.RequestID);
    }
}

struct ManagerFixture : ::testing::Test {
    // Sessions outlive the manager, as a client session outlives its registration.
    std::deque<RecordingSession> Sessions;
    // Declared after Sessions because members are destroyed in reverse order: the manager goes
    // first and can still reach the sessions it has registered. A peer that is local to a test
    // body is gone even earlier, which is why many tests disconnect explicitly at their end.
    TQRDClientConnectionManager Manager;

    // The returned reference stays valid when more sessions are added, because a deque does not
    // move its elements when it grows at the end. The manager is handed these references, so a
    // container that relocates would not do.
    RecordingSession& NewSession(int32_t port) { return Sessions.emplace_back(port); }
};

TEST_F(ManagerFixture, ConnectsExchangesACommandAndDisconnects) {
    ScriptedPeer peer(WellBehaved);
    RecordingSession& session = NewSession(peer.Port());
    Manager.Connect(session);
    auto record = Manager.FindSession(session);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->ServerSessionID, ServerSession);
    // Connect writes the port it really uses back into the session's parameters. Other tests rely
    // on this to find the network or to share the port.
    EXPECT_NE(session.Params.LocalPort, 0);
    const std::vector<uint8_t> connects = peer.ReceivedWithCode(pcConnect + pcLastPacket).front().Bytes;
    // Before the server has assigned a session, the request carries the largest int32_t as its
    // session ID. The server's own ID, 9, appears only in later packets.
    EXPECT_EQ(TQRDPacketHeader::Read(connects.data()).SessionID, 2147483647);
    EXPECT_EQ(TQRDPacketHeader::Read(connects.data()).RequestID, 0);

    // 1000 bytes fit into one packet of 1464, so the peer sees the whole command in the packet it
    // reverses. The counting pattern makes a missing reversal or a shifted byte visible.
    std::vector<uint8_t> command(1000);
    for (std::size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i);
    Manager.SendBuffer(session, command.data(), static_cast<int32_t>(command.size()), pcCommand);
    std::vector<uint8_t> answer = Manager.ReceiveBuffer(session);
    std::reverse(answer.begin(), answer.end());
    EXPECT_EQ(answer, command);
    // The complete answer was acknowledged.
    ASSERT_TRUE(peer.WaitFor([](auto& all) {
        // The command was request 1, the first number after the connect's 0, so this
        // acknowledgement belongs to its answer.
        for (auto& d : all)
            if (d.Header.ControlCode == pcReceived && d.Header.RequestID == 1) return true;
        return false;
    }));

    Manager.Disconnect(session);
    const auto disconnects = peer.ReceivedWithCode(pcDisconnect);
    ASSERT_EQ(disconnects.size(), 1u);
    // Connect used 0 and the command 1, so the disconnect takes the next number from the same
    // count.
    EXPECT_EQ(disconnects[0].Header.RequestID, 2);
    EXPECT_EQ(disconnects[0].Header.SessionID, ServerSession);
    EXPECT_TRUE(session.Errors.empty());
    EXPECT_EQ(Manager.SessionCount(), 0u);
    EXPECT_EQ(Manager.ConnectionCount(), 0u);
}

TEST_F(ManagerFixture, ASilentPeerFailsTheConnectAfterItsRetries) {
    ScriptedPeer peer;
    RecordingSession& session = NewSession(peer.Port());
    session.Params.ConnectDelay = 50;
    const auto [message, code] = Raised([&] { Manager.Connect(session); });
    EXPECT_EQ(code, 40023);
    // The text quotes the retry count and the delay from the session's parameters, so both have to
    // match the values set above.
    EXPECT_EQ(message, "Cannot connect to server ID=0 for 0 retries with 50 msec delay. - Native error: 40023");
    EXPECT_EQ(peer.ReceivedWithCode(pcConnect + pcLastPacket).size(), 1u);
    EXPECT_EQ(Manager.SessionCount(), 0u);
    EXPECT_EQ(Manager.ConnectionCount(), 0u);
}

TEST_F(ManagerFixture, APeerAnsweringOnlyTheThirdRequestConnectsWithTwoRetries) {
    int requests = 0;
    ScriptedPeer peer([&](ScriptedPeer& p, const PeerDatagram& d) {
        // The counter goes up only for connect requests, because && stops at the first false
        // condition. Requests one and two are dropped and the third is answered.
        if (d.Header.ControlCode == pcConnect + pcLastPacket && ++requests < 3) return;
        WellBehaved(p, d);
    });
    RecordingSession& session = NewSession(peer.Port());
    session.Params.ConnectDelay = 50;
    session.Params.ConnectRetryCount = 1;
    // One retry gives two requests, and both are dropped, so this connect fails. With two retries,
    // further down, the third request gets through.
    EXPECT_EQ(Raised([&] { Manager.Connect(session); }).second, 40023);
    // Without this reset the counter would still be at 2 and the next session's first request
    // would already be answered, so its retries would not be tested.
    requests = 0;
    RecordingSession& again = NewSession(peer.Port());
    again.Params.ConnectDelay = 50;
    again.Params.ConnectRetryCount = 2;
    Manager.Connect(again);
    EXPECT_EQ(Manager.FindSession(again)->ServerSessionID, ServerSession);
}

TEST_F(ManagerFixture, ARefusingPeerFailsTheConnectAtOnce) {
    ScriptedPeer peer([](ScriptedPeer& p, const PeerDatagram& d) {
        if (d.Header.ControlCode == pcConnect + pcLastPacket) p.SendControl(d, pcDisconnect, 0);
    });
    RecordingSession& session = NewSession(peer.Port());
    session.Params.ConnectDelay = 5000;
    session.Params.ConnectRetryCount = 3;
    const auto start = std::chrono::steady_clock::now();
    const auto [message, code] = Raised([&] { Manager.Connect(session); });
    EXPECT_EQ(code, 40039);
    // The limit equals a single ConnectDelay, so the refusal must end the wait early. Waiting out
    // even one delay before failing would break this.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(peer.ReceivedWithCode(pcConnect + pcLastPacket).size(), 1u);
    EXPECT_EQ(Manager.SessionCount(), 0u);
    // OnDisconnect is for sessions that were established. A refused connect is reported by the
    // exception alone.
    EXPECT_EQ(session.Disconnects, 0);
}

// A server that wants proof of the client's address answers the request with a connect
// cookie: the request goes again at once with the cookie in front, without using a retry;
// a server that only ever sends cookies fails the connect after four of them.
TEST_F(ManagerFixture, AConnectCookieIsReturnedInFrontOfTheRequestWithoutUsingARetry) {
    std::vector<uint8_t> cookie{'Q', 'C', 'K', '1'};
    // Fills the cookie to its full size behind the four leading bytes. The values step by 11 from
    // 3, so 3, 14, 25 and so on, which shows up any reordering when the cookie comes back.
    for (uint8_t i = 0; i < ConnectCookieSize - 4; ++i) cookie.push_back(static_cast<uint8_t>(i * 11 + 3));
    struct Case {
        const char* Name;
        bool TakesTheCookie;
        std::size_t Requests;
        int32_t Raised;
    };
    // When the cookie is taken there are two requests: the bare one and the one carrying the
    // cookie. When it never is, there are five: the first and one for each of four cookies. The
    // session allows no retries, so none of the extra requests can be one.
    for (const Case& c : {Case{"taken", true, 2, 0}, Case{"never taken", false, 5, 40023}}) {
        SCOPED_TRACE(c.Name);
        ScriptedPeer peer([&](ScriptedPeer& p, const PeerDatagram& d) {
            const std::vector<uint8_t> payload = d.Payload();
            if (d.Header.ControlCode == pcConnect + pcLastPacket &&
                (!c.TakesTheCookie || !StartsWithConnectCookie(payload.data(), payload.size()))) {
                p.Send(p.Packet(d.Header, pcConnectCookie, 0, 0, cookie), d.From);
                return;
            }
            WellBehaved(p, d);
        });
        RecordingSession& session = NewSession(peer.Port());
        session.Params.ConnectDelay = 2000;
        EXPECT_EQ(Raised([&] { Manager.Connect(session); }).second, c.Raised);
        const auto requests = peer.ReceivedWithCode(pcConnect + pcLastPacket);
        ASSERT_EQ(requests.size(), c.Requests);
        // Builds the expected repeat: one cookie followed by the first request's payload. Every
        // later request is compared with it, so a second cookie must replace the one in front and
        // not be stacked on it.
        std::vector<uint8_t> behind = cookie;
        const std::vector<uint8_t> first = requests[0].Payload();
        behind.insert(behind.end(), first.begin(), first.end());
        EXPECT_FALSE(StartsWithConnectCookie(first.data(), first.size()));
        for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].Payload(), behind);
        if (c.Raised == 0) {
            EXPECT_EQ(Manager.FindSession(session)->ServerSessionID, ServerSession);
            // Disconnects while this round's peer still exists, since the peer ends with the loop
            // body but the manager lives on.
            Manager.Disconnect(session);
        }
    }
}

TEST_F(ManagerFixture, SettingsAreCheckedBeforeUse) {
    ScriptedPeer peer(WellBehaved);
    struct Case {
        std::function<void(TQRDConnectParams&)> Change;
        const char* Message;
    };
    // Each case spoils one field of otherwise valid parameters. 65508 is one more than the 65507
    // bytes that fit into a UDP datagram over IPv4, and 10 is one more than the highest
    // compression mode used in the editor tests.
    const Case cases[] = {
        {[](TQRDConnectParams& p) { p.PacketSize = 40; }, "Invalid connection parameter PacketSize = 40."},
        {[](TQRDConnectParams& p) { p.PacketSize = 65508; }, "Invalid connection parameter PacketSize = 65508."},
        {[](TQRDConnectParams& p) { p.TestPacketCount = 0; }, "Invalid connection parameter TestPacketCount = 0."},
        {[](TQRDConnectParams& p) { p.MaxThreadCount = 0; }, "Invalid connection parameter MaxThreadCount = 0."},
        {[](TQRDConnectParams& p) { p.CompressionMode = 10; }, "Invalid connection parameter CompressionMode = 10."},
        {[](TQRDConnectParams& p) { p.ConnectRetryCount = -1; }, "Invalid connection parameter ConnectRetryCount = -1."},
        {[](TQRDConnectParams& p) { p.CryptoInfo.CryptoAlgorithm = craRijndael_128; },
         "Invalid connection parameter CryptoAlgorithm = 1."},
    };
    for (const Case& c : cases) {
        // A new session for every case, or the bad value of one case would still be set in the
        // next and be reported in its place.
        RecordingSession& session = NewSession(peer.Port());
        c.Change(session.Params);
        const auto [message, code] = Raised([&] { Manager.Connect(session); });
        EXPECT_EQ(code, 40159) << c.Message;
        EXPECT_EQ(message, std::string(c.Message) + " - Native error: 40159");
    }
    EXPECT_EQ(Manager.SessionCount(), 0u);
    // The check comes before any traffic: not a single datagram may reach the peer for parameters
    // that are refused.
    EXPECT_TRUE(peer.Received().empty());
}

TEST_F(ManagerFixture, AServerImageWithABadPacketSizeFailsTheConnect) {
    ScriptedPeer peer([](ScriptedPeer& p, const PeerDatagram& d) {
        if (d.Header.ControlCode != pcConnect + pcLastPacket) return;
        // Only PacketSize is bad in this image. The two fields set to 1 keep their own checks from
        // failing, so the error has to name the packet size.
        TQRDConnectParams server;
        server.PacketSize = 40;
        server.TestPacketCount = 1;
        server.MaxThreadCount = 1;
        for (auto& packet : p.AnswerPackets(d, pcConnectAnswer, 0, BuildImageConnectAnswer(server, 5))) p.Send(packet, d.From);
    });
    RecordingSession& session = NewSession(peer.Port());
    // Makes the client use the parameters in the server's answer. They go through the same check
    // as local ones, so 40 fails here with the same text even though the session's own packet size
    // is valid.
    session.Params.UseServerSettings = true;
    const auto [message, code] = Raised([&] { Manager.Connect(session); });
    EXPECT_EQ(message, "Invalid connection parameter PacketSize = 40. - Native error: 40159");
    EXPECT_EQ(Manager.SessionCount(), 0u);
}

TEST_F(ManagerFixture, DisconnectRetriesUntilItsTimeOutAndRefusesUnknownSessions) {
    // Answers everything except disconnects, so the session gets established normally and only its
    // end goes unanswered.
    ScriptedPeer peer([](ScriptedPeer& p, const PeerDatagram& d) {
        if (d.Header.ControlCode != pcDisconnect) WellBehaved(p, d);
    });
    RecordingSession& session = NewSession(peer.Port());
    session.Params.DisconnectRetryCount = 2;
    session.Params.DisconnectDelay = 20;
    Manager.Connect(session);
    const auto [message, code] = Raised([&] { Manager.Disconnect(session); });
    EXPECT_EQ(message, "Cannot disconnect server session 9 for 2 retries with 20 msec delay. - Native error: 40024");
    ASSERT_TRUE(peer.WaitFor([](auto& all) {
        int n = 0;
        for (auto& d : all) n += d.Header.ControlCode == pcDisconnect;
        // The first disconnect and two retries make three.
        return n == 3;
    }));
    EXPECT_EQ(Manager.SessionCount(), 0u);
    // The failed disconnect has still removed the session, so a second call finds nothing to end.
    // It raises 40021 without sending, and the peer's count stays at three.
    const auto unknown = Raised([&] { Manager.Disconnect(session); });
    EXPECT_EQ(unknown.second, 40021);
    EXPECT_EQ(peer.ReceivedWithCode(pcDisconnect).size(), 3u);
}

TEST_F(ManagerFixture, ARepeatedRequestKeepsItsNumberAndAwaitsItsAnswerAfresh) {
    ScriptedPeer peer(WellBehaved);
    RecordingSession& session = NewSession(peer.Port());
    Manager.Connect(session);
    const uint8_t command[3] = {1, 2, 3};
    Manager.SendBuffer(session, command, 3, pcCommand);
    EXPECT_EQ(Manager.ReceiveBuffer(session), (std::vector<uint8_t>{3, 2, 1}));
    // The repeat form sends under the number of the previous request, 1, and does not take a new
    // one. The manager must wait for a new answer and not hand out the one it has already
    // delivered.
    Manager.SendBuffer(session, command, 3, pcCommand, TQRDSendForm::Repeat);
    EXPECT_EQ(Manager.ReceiveBuffer(session), (std::vector<uint8_t>{3, 2, 1}));
    Manager.SendBuffer(session, command, 3, pcCommand);
    EXPECT_EQ(Manager.ReceiveBuffer(session), (std::vector<uint8_t>{3, 2, 1}));

    std::vector<int32_t> numbers;
    for (auto& d : peer.ReceivedWithCode(pcCommand + pcLastPacket)) numbers.push_back(d.Header.RequestID);
    // The first send and its repeat share number 1, and the normal send after them moves on to 2.
    // This also shows that no request was resent in between.
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 1, 2}));
    EXPECT_TRUE(session.Errors.empty());
    Manager.Disconnect(session);
}

TEST_F(ManagerFixture, AnswerPacketsOutOfOrderAreAskedForAndJoined) {
    ScriptedPeer peer([](ScriptedPeer& p, const PeerDatagram& d) {
        if (d.Header.ControlCode == pcCommand + pcLastPacket) {
            p.SendControl(d, pcReceived, d.Header.RequestID);
            // With 1431 body bytes to a packet, 3000 bytes make three packets of 1431, 1431 and
            // 138. Packet 1 is held back, so the client sees the last packet while there is a gap
            // before it.
            std::vector<uint8_t> body(3000);
            for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 3);
            auto packets = p.AnswerPackets(d, pcCommand, d.Header.RequestID, body);
            p.Send(packets[0], d.From);
            p.Send(packets[2], d.From);
        } else if (d.Header.ControlCode == pcResendPacket && d.Header.PacketNo == 1) {
            // Builds the same body again, so that the packet taken from it is exactly the one held
            // back. The request number comes from the resend request, which carries the number of
            // the command.
            std::vector<uint8_t> body(3000);
            for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 3);
            p.Send(p.AnswerPackets(d, pcCommand, d.Header.RequestID, body)[1], d.From);
        } else {
            WellBehaved(p, d);
        }
    });
    RecordingSession& session = NewSession(peer.Port());
    Manager.Connect(session);
    const uint8_t command[2] = {1, 2};
    Manager.SendBuffer(session, command, 2, pcCommand);
    const std::vector<uint8_t> answer = Manager.ReceiveBuffer(session);
    ASSERT_EQ(answer.size(), 3000u);
    for (std::size_t i = 0; i < answer.size(); ++i) ASSERT_EQ(answer[i], static_cast<uint8_t>(i * 3)) << i;
    EXPECT_GE(peer.ReceivedWithCode(pcResendPacket).size(), 1u);
    // Only the missing packet may be asked for. Packets 0 and 2 have arrived and must be kept.
    for (auto& d : peer.ReceivedWithCode(pcResendPacket)) EXPECT_EQ(d.Header.PacketNo, 1);
    ASSERT_TRUE(peer.WaitFor([](auto& all) {
        for (auto& d : all)
            if (d.Header.ControlCode == pcReceived) return true;
        return false;
    }));
    // One acknowledgement for the whole answer, sent when the gap is closed and not for each
    // packet.
    EXPECT_EQ(peer.ReceivedWithCode(pcReceived).size(), 1u);
}

TEST_F(ManagerFixture, PingsAreAnsweredAndUnknownCodesReportedOncePerCode) {
    ScriptedPeer peer(WellBehaved);
    RecordingSession& session = NewSession(peer.Port());
    Manager.Connect(session);
    const PeerDatagram connect = peer.ReceivedWithCode(pcConnect + pcLastPacket).front();
    // The connect request supplies the client's address and IDs, but its session ID is still the
    // placeholder. It is replaced by 9 so that the control packets below belong to the established
    // session.
    TQRDPacketHeader to = connect.Header;
    to.SessionID = ServerSession;
    PeerDatagram as = connect;
    as.Header = to;
    peer.SendControl(as, pcPing, 0);
    // Two unknown codes, each sent twice, must produce two errors and not four.
    for (uint8_t code : {uint8_t{20}, uint8_t{200}, uint8_t{20}, uint8_t{200}}) peer.SendControl(as, code, 0);
    // Sent after the unknown codes, so that the second ping answer marks the end of the sequence
    // and the errors can be counted after it.
    peer.SendControl(as, pcPing, 0);
    ASSERT_TRUE(peer.WaitFor([](auto& all) {
        int n = 0;
        for (auto& d : all) n += d.Header.ControlCode == pcPing;
        return n == 2;
    }));
    for (auto& d : peer.ReceivedWithCode(pcPing)) {
        EXPECT_EQ(d.Bytes.size(), PacketHeaderSize);
        EXPECT_EQ(d.Header.RequestID, 0);
    }
    std::lock_guard guard(session.Lock);
    ASSERT_EQ(session.Errors.size(), 2u);
    EXPECT_EQ(std::get<0>(session.Errors[0]), 70);
    EXPECT_EQ(std::get<1>(session.Errors[0]), -1);
    EXPECT_TRUE(std::get<2>(session.Errors[0]).ends_with("Unknown control code: 20. - Native error: 40022"))
        << std::get<2>(session.Errors[0]);
    // The text shows the code as a signed byte: 200 - 256 = -56. Code 20 is below 128 and stays as
    // it is.
    EXPECT_TRUE(std::get<2>(session.Errors[1]).ends_with("Unknown control code: -56. - Native error: 40022"))
        << std::get<2>(session.Errors[1]);
}

TEST_F(ManagerFixture, TheServersDisconnectEndsTheSession) {
    ScriptedPeer peer(WellBehaved);
    RecordingSession& session = NewSession(peer.Port());
    Manager.Connect(session);
    const PeerDatagram connect = peer.ReceivedWithCode(pcConnect + pcLastPacket).front();
    PeerDatagram as = connect;
    // A disconnect for a session ID that is not this session's must be ignored. It uses request
    // number 5 and the valid one 6, so the two can be told apart in the acknowledgements.
    as.Header.SessionID = -1;
    peer.SendControl(as, pcDisconnect, 5);
    as.Header.SessionID = ServerSession;
    peer.SendControl(as, pcDisconnect, 6);
    ASSERT_TRUE(peer.WaitFor([](auto& all) {
        for (auto& d : all)
            if (d.Header.ControlCode == pcReceived && d.Header.RequestID == 6) return true;
        return false;
    }));
    // Exactly one acknowledgement, the one for number 6, shows that the disconnect with the
    // foreign session ID got no reply.
    EXPECT_TRUE(peer.ReceivedWithCode(pcReceived).size() == 1u);
    // The session is told after the acknowledgement left: the peer may see that first.
    auto disconnects = [&] {
        std::lock_guard guard(session.Lock);
        return session.Disconnects;
    };
    // Polls for at most 1000 times 5 ms, about five seconds, and stops as soon as the callback has
    // been counted.
    for (int i = 0; i < 1000 && disconnects() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(disconnects(), 1);
}

TEST_F(ManagerFixture, ASilentPeerFailsASendWith40040After40077) {
    ScriptedPeer peer([](ScriptedPeer& p, const PeerDatagram& d) {
        // Only the connect is answered, so the command is neither acknowledged nor answered and
        // has to run into the 100 ms SendTimeOut.
        if (d.Header.ControlCode == pcConnect + pcLastPacket) WellBehaved(p, d);
    });
    RecordingSession& session = NewSession(peer.Port());
    session.Params.SendTimeOut = 100;
    session.Params.ResendDelay = 10;
    Manager.Connect(session);
    const uint8_t command[2] = {4, 0};
    const auto [message, code] = Raised([&] { Manager.SendBuffer(session, command, 2, pcCommand); });
    // The caller gets 40040 as the exception's native code. The session's error entry holds both:
    // 40040 as its code and 40077, the time-out behind it, as its native code.
    EXPECT_EQ(code, 40040);
    std::lock_guard guard(session.Lock);
    ASSERT_EQ(session.Errors.size(), 1u);
    EXPECT_EQ(std::get<0>(session.Errors[0]), 40040);
    EXPECT_EQ(std::get<1>(session.Errors[0]), 40077);
    EXPECT_EQ(std::get<2>(session.Errors[0]),
              "Cannot send command to server ID=0 for 100 msec. Could be server is overloaded. - Native error: 40077");
}

TEST_F(ManagerFixture, AResetClosesTheSessionsOfThatServer) {
    ScriptedPeer peer(WellBehaved);
    RecordingSession& session = NewSession(peer.Port());
    Manager.Connect(session);
    TQRDNetwork* network = Manager.NetworkOfPort(session.Params.LocalPort);
    ASSERT_NE(network, nullptr);
    // Reports a reset on the client's own socket, so the test does not depend on the system
    // delivering one.
    network->Socket().SimulateReset();
    auto errors = [&] {
        std::lock_guard guard(session.Lock);
        return session.NetworkErrors;
    };
    for (int i = 0; i < 1000 && errors() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(errors(), 1);
    // Checked without another wait, so the manager must have removed the session and its
    // connection before it calls DoCloseSessionOnNetworkError.
    EXPECT_EQ(Manager.SessionCount(), 0u);
    EXPECT_EQ(Manager.ConnectionCount(), 0u);
}

TEST_F(ManagerFixture, AFailedMessageIsCancelledUnderItsNumber) {
    // Atomic because the peer's handler reads it while the test body changes it.
    std::atomic<bool> answerMessages{false};
    ScriptedPeer peer([&](ScriptedPeer& p, const PeerDatagram& d) {
        // Cancels are acknowledged at all times, messages only once the flag is set. Until then a
        // message falls through to WellBehaved, which has no branch for it, and stays unanswered.
        if (d.Header.ControlCode == pcMessageCancel || (answerMessages && d.Header.ControlCode == pcMessage + pcLastPacket))
            p.SendControl(d, pcMessageReceived, d.Header.RequestID);
        else
            WellBehaved(p, d);
    });
    RecordingSession& session = NewSession(peer.Port());
    session.Params.SendTimeOut = 100;
    session.Params.ResendDelay = 10;
    Manager.Connect(session);
    const uint8_t message[3] = {0, 1, 2};
    EXPECT_EQ(Raised([&] { Manager.SendMessage(session, message, 3); }).second, 40040);
    const auto cancels = peer.ReceivedWithCode(pcMessageCancel);
    ASSERT_EQ(cancels.size(), 1u);
    // The cancel names the number of the message that failed. That is 0 although the connect also
    // used 0, because messages are counted separately from requests.
    EXPECT_EQ(cancels[0].Header.RequestID, 0);
    EXPECT_EQ(cancels[0].Bytes.size(), PacketHeaderSize);
    answerMessages = true;
    Manager.SendMessage(session, message, 3);
    const auto messages = peer.ReceivedWithCode(pcMessage + pcLastPacket);
    ASSERT_FALSE(messages.empty());
    // The cancelled number 0 is used up, so the next message gets 1. The last entry is the one to
    // look at, as the list also holds the sends of the failed message.
    EXPECT_EQ(messages.back().Header.RequestID, 1);
}

// A long answer wakes its waiting caller when it starts, when its last packet came and when
// it is whole, never once per packet.
TEST_F(ManagerFixture, ALongAnswerWakesItsCallerAFewTimesNotOncePerPacket) {
    ScriptedPeer peer([](ScriptedPeer& p, const PeerDatagram& d) {
        // 200 full packets of 1431 bytes, 286200 in all. Waking the caller for each packet would
        // go far beyond the limit of 8 checked below.
        const std::vector<uint8_t> body(200 * 1431, 0x5A);
        if (d.Header.ControlCode == pcCommand + pcLastPacket) {
            p.SendControl(d, pcReceived, d.Header.RequestID);
            for (auto& packet : p.AnswerPackets(d, pcCommand, d.Header.RequestID, body)) p.Send(packet, d.From);
        } else if (d.Header.ControlCode == pcResendPacket) {
            // A burst this long can lose packets even on one machine, so the peer serves resend
            // requests by packet number. A number outside the answer makes at() throw.
            p.Send(p.AnswerPackets(d, pcCommand, d.Header.RequestID, body).at(static_cast<std::size_t>(d.Header.PacketNo)), d.From);
        } else {
            WellBehaved(p, d);
        }
    });
    RecordingSession& session = NewSession(peer.Port());
    Manager.Connect(session);
    const uint8_t command[2] = {1, 2};
    // Taken after the connect and before the send, so the difference covers the waits of
    // SendBuffer and ReceiveBuffer together.
    const uint64_t before = Manager.CallerWakeUps();
    Manager.SendBuffer(session, command, 2, pcCommand);
    EXPECT_EQ(Manager.ReceiveBuffer(session).size(), 200u * 1431u);
    EXPECT_LE(Manager.CallerWakeUps() - before, 8u);
    Manager.Disconnect(session);
}

// A request's round trip counts from its own sending: an acknowledgement that comes while its
// packets still leave is never measured from the request before it.
TEST_F(ManagerFixture, ARoundTripSampleNeverCountsFromAnOlderRequest) {
    ScriptedPeer peer([](ScriptedPeer& p, const PeerDatagram& d) {
        // The base code is compared because the packets of a long command differ in their
        // last-packet mark: all but the final one come without it.
        const bool command = BaseControlCode(d.Header.ControlCode) == pcCommand;
        if (command && !IsLastPacketCode(d.Header.ControlCode)) {
            // A long request: acknowledged at its first packet, while the others still leave.
            if (d.Header.PacketNo == 0) p.SendControl(d, pcReceived, d.Header.RequestID);
            return;
        }
        WellBehaved(p, d);
    });
    RecordingSession& session = NewSession(peer.Port());
    Manager.Connect(session);
    const uint8_t command[2] = {1, 2};
    Manager.SendBuffer(session, command, 2, pcCommand);
    Manager.ReceiveBuffer(session);
    // Puts 800 ms between the two requests. A sample wrongly counted from the first would be at
    // least 800000 microseconds, far above the 50000 allowed below.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // 3000 packets take a while to send, so the acknowledgement of packet 0 can arrive while the
    // rest are still leaving.
    const std::vector<uint8_t> longCommand(3000 * 1431, 7);
    Manager.SendBuffer(session, longCommand.data(), static_cast<int32_t>(longCommand.size()), pcCommand);
    auto record = Manager.FindSession(session);
    ASSERT_TRUE(record);
    {
        // The record is shared with the manager's threads, so its round-trip values are read under
        // its own lock.
        std::lock_guard lock(record->Lock);
        ASSERT_TRUE(record->RoundTrip.HasSample());
        EXPECT_LT(record->RoundTrip.SmoothedUs(), 50000);
    }
    Manager.Disconnect(session);
}

TEST_F(ManagerFixture, AnIdleManagersThreadsWakeAFewTimesASecond) {
    ScriptedPeer peer(WellBehaved);
    RecordingSession& session = NewSession(peer.Port());
    Manager.Connect(session);
    TQRDNetwork* network = Manager.NetworkOfPort(session.Params.LocalPort);
    ASSERT_NE(network, nullptr);
    // The counters are read before the pause and compared after it, so wake-ups from the connect
    // do not count. Only the idle second is measured.
    const uint64_t processor = Manager.ProcessorWakeUps();
    const uint64_t listener = network->ListenerWakeUps();
    const uint64_t workers = Manager.WorkerWakeUps();
    const uint64_t timer = Manager.ResendTimerWakeUps();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(Manager.ProcessorWakeUps() - processor, 10u);
    EXPECT_LE(network->ListenerWakeUps() - listener, 10u);
    // This counter is the total over the workers, so the limit of ten is multiplied by how many
    // there may be.
    EXPECT_LE(Manager.WorkerWakeUps() - workers, 10u * MaxMessageWorkers);
    EXPECT_LE(Manager.ResendTimerWakeUps() - timer, 10u);
    Manager.Disconnect(session);
}

TEST(ManagerShutDown, DisconnectsEverySessionAndJoinsEveryThread) {
    ScriptedPeer peer(WellBehaved);
    std::deque<RecordingSession> sessions;
    {
        TQRDClientConnectionManager manager;
        // Nothing disconnects these sessions by hand. The manager's destructor at the end of the
        // block has to do it, while the sessions and the peer outside the block still exist.
        for (int i = 0; i < 3; ++i) manager.Connect(sessions.emplace_back(peer.Port()));
    }
    ASSERT_TRUE(peer.WaitFor([](auto& all) {
        int n = 0;
        for (auto& d : all) n += d.Header.ControlCode == pcDisconnect;
        return n == 3;
    }));
    // One per session: each session has its own connection (LocalPort 0).
    std::set<int32_t> connections;
    for (auto& d : peer.ReceivedWithCode(pcDisconnect)) connections.insert(d.Header.ConnectionID);
    EXPECT_EQ(connections.size(), 3u);
    EXPECT_EQ(peer.ReceivedWithCode(pcDisconnect).size(), 3u);
}

TEST_F(ManagerFixture, TwoSessionsOnOneLocalPortShareOneConnection) {
    ScriptedPeer peer(WellBehaved);
    RecordingSession& first = NewSession(peer.Port());
    RecordingSession& second = NewSession(peer.Port());
    Manager.Connect(first);
    // Must come after the first Connect, which fills in the real port. Copied earlier it would be
    // 0, and the second session would get a connection of its own.
    second.Params.LocalPort = first.Params.LocalPort;
    Manager.Connect(second);
    EXPECT_EQ(Manager.ConnectionCount(), 1u);
    EXPECT_EQ(Manager.SessionCount(), 2u);
    Manager.Disconnect(first);
    // The connection belongs to both sessions: it survives the first disconnect and goes with the
    // last session that uses it.
    EXPECT_EQ(Manager.ConnectionCount(), 1u);
    Manager.Disconnect(second);
    EXPECT_EQ(Manager.ConnectionCount(), 0u);
}

// ---- The server's message channel and echo tests ------------------------------------------

bool HasControl(const std::vector<PeerDatagram>& all, uint8_t code, int32_t requestID, int32_t packetNo = -1) {
    // A negative packetNo, the default, matches any packet. Otherwise code, request number and
    // packet number must all agree.
    for (auto& d : all)
        if (d.Header.ControlCode == code && d.Header.RequestID == requestID && (packetNo < 0 || d.Header.PacketNo == packetNo))
            return true;
    return false;
}

// Makes a body that identifies its number: the number's four bytes, lowest first, repeated with 1
// added in each further group of four. Numbered(7, 8) gives 7, 0, 0, 0, 8, 1, 1, 1, so packets
// joined in the wrong order do not compare equal.
std::vector<uint8_t> Numbered(int32_t number, std::size_t size = 4) {
    std::vector<uint8_t> body(size);
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>((number >> (8 * (i % 4))) + i / 4);
    return body;
}

struct ChannelFixture : ManagerFixture {
    ScriptedPeer Peer{WellBehaved};
    RecordingSession* Session = nullptr;
    PeerDatagram Client;  // the connect request: the client's IDs and address

    // Connects before each test, because the packets built below need the client's address and
    // IDs, which the peer learns from the connect request.
    void SetUp() override {
        Session = &NewSession(Peer.Port());
        Manager.Connect(*Session);
        Client = Peer.ReceivedWithCode(pcConnect + pcLastPacket).front();
    }
    std::vector<std::vector<uint8_t>> Packets(uint8_t code, int32_t requestID, const std::vector<uint8_t>& body) {
        // The server's session ID is passed explicitly, as the stored connect request does not
        // carry it yet.
        return Peer.AnswerPackets(Client, code, requestID, body, 1464, ServerSession);
    }
    void Send(const std::vector<uint8_t>& packet) { Peer.Send(packet, Client.From); }
    // Waits for the client's reply and does not just look at what has come so far. It returns
    // false if the reply does not arrive in time.
    bool Acknowledged(uint8_t code, int32_t requestID, int32_t packetNo = -1) {
        return Peer.WaitFor([&](auto& all) { return HasControl(all, code, requestID, packetNo); });
    }
};

TEST_F(ChannelFixture, ServerMessagesAreDeliveredOnceInOrderWithinTheWindow) {
    // 300 one-packet messages sent at once: those beyond the window are neither acknowledged
    // nor kept, and come in when the server sends them again.
    constexpr int32_t Count = 300;
    // Message numbers the client has confirmed. Being a set, it counts a number once even when it
    // was acknowledged several times.
    std::set<int32_t> acknowledged;
    for (int round = 0; round < 50 && static_cast<int32_t>(acknowledged.size()) < Count; ++round) {
        // Sends again only what is still unconfirmed, so each round moves on to the numbers that
        // lay beyond the window in the round before.
        for (int32_t n = 0; n < Count; ++n)
            if (acknowledged.count(n) == 0) Send(Packets(pcMessage, n, Numbered(n))[0]);
        // Hang guard only: each round brings at least one more number in.
        Peer.WaitFor([&](auto& all) {
            std::set<int32_t> seen;
            for (auto& d : all)
                if (d.Header.ControlCode == pcMessageReceived) seen.insert(d.Header.RequestID);
            // Waits until more distinct numbers are confirmed than before this round, since a
            // larger number of acknowledgements alone could come from repeats.
            return seen.size() > acknowledged.size();
        });
        for (auto& d : Peer.ReceivedWithCode(pcMessageReceived)) acknowledged.insert(d.Header.RequestID);
    }
    ASSERT_EQ(static_cast<int32_t>(acknowledged.size()), Count);
    ASSERT_TRUE(Session->WaitForMessages(Count));
    // A copy of a delivered message is acknowledged again and not delivered.
    const std::size_t acksOfZero = Peer.ReceivedWithCode(pcMessageReceived).size();
    // The count taken above covers all message acknowledgements and not only those for number 0.
    // One more after this send shows that the copy was answered.
    Send(Packets(pcMessage, 0, Numbered(0))[0]);
    ASSERT_TRUE(Peer.WaitFor([&](auto& all) {
        std::size_t n = 0;
        for (auto& d : all) n += d.Header.ControlCode == pcMessageReceived;
        return n > acksOfZero;
    }));
    {
        std::lock_guard guard(Session->Lock);
        // Still exactly 300 after the copy was acknowledged, and in number order although the
        // messages were accepted over several rounds.
        ASSERT_EQ(Session->Messages.size(), static_cast<std::size_t>(Count));
        for (int32_t n = 0; n < Count; ++n) EXPECT_EQ(Session->Messages[static_cast<std::size_t>(n)], Numbered(n)) << n;
    }
    auto record = Manager.FindSession(*Session);
    ASSERT_TRUE(record);
    std::lock_guard lock(record->Lock);
    // However many messages arrive at once, the record may not hold more than a window of them.
    // DeliverNext is the next number due, so after 0 to 299 it stands at 300.
    EXPECT_LE(record->PeakMessageEntries, static_cast<std::size_t>(MessageWindow));
    EXPECT_EQ(record->DeliverNext, Count);
}

TEST_F(ChannelFixture, AMessageWithAGapIsAskedForAndACancelledNumberCountsAsDone) {
    // Message 0 in three packets arriving 0, 2 (last): packet 1 is asked for, then joined.
    const std::vector<uint8_t> body = Numbered(7, 3000);
    const auto packets = Packets(pcMessage, 0, body);
    ASSERT_EQ(packets.size(), 3u);
    Send(packets[0]);
    Send(packets[2]);
    ASSERT_TRUE(Acknowledged(pcResendMessagePacket, 0, 1));
    // An incomplete message must not be acknowledged, or the server could stop keeping the packet
    // that is still missing.
    EXPECT_FALSE(HasControl(Peer.Received(), pcMessageReceived, 0));
    // Asked again while it stays missing.
    ASSERT_TRUE(Peer.WaitFor([](auto& all) {
        int n = 0;
        for (auto& d : all) n += d.Header.ControlCode == pcResendMessagePacket && d.Header.PacketNo == 1;
        return n >= 2;
    }));
    Send(packets[1]);
    ASSERT_TRUE(Acknowledged(pcMessageReceived, 0));
    // Number 1 cancelled by the server: acknowledged; number 2 is delivered after it.
    std::vector<uint8_t> cancel = Peer.Packet(Client.Header, pcMessageCancel, 1, 0);
    // Packet copies the session ID from the connect request, so the header is read back, given the
    // server's session ID and written again. StampPacket has to come last, over the bytes as they
    // will be sent.
    TQRDPacketHeader header = TQRDPacketHeader::Read(cancel.data());
    header.SessionID = ServerSession;
    header.Write(cancel.data());
    StampPacket(cancel.data(), cancel.size(), 0);
    Send(cancel);
    ASSERT_TRUE(Acknowledged(pcMessageReceived, 1));
    Send(Packets(pcMessage, 2, Numbered(2))[0]);
    ASSERT_TRUE(Session->WaitForMessages(2));
    std::lock_guard guard(Session->Lock);
    // The cancelled number 1 leaves no entry, but it does not hold up number 2 either: delivery
    // skips it and goes on.
    ASSERT_EQ(Session->Messages.size(), 2u);
    EXPECT_EQ(Session->Messages[0], body);
    EXPECT_EQ(Session->Messages[1], Numbered(2));
}

TEST_F(ChannelFixture, DisconnectWaitsForADeliveryRunningOnAWorker) {
    std::mutex latchLock;
    std::condition_variable latchChanged;
    bool inside = false;
    bool open = false;
    std::atomic<bool> returned{false};
    // Reports that it is inside, then blocks until the test opens the latch. It sets returned as
    // its last step, so the flag shows whether the delivery had finished.
    Session->OnMessage = [&](const std::vector<uint8_t>&) {
        std::unique_lock lock(latchLock);
        inside = true;
        latchChanged.notify_all();
        latchChanged.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
        returned = true;
    };
    Send(Packets(pcMessage, 0, Numbered(0))[0]);
    {
        std::unique_lock lock(latchLock);
        // Disconnect must start while the delivery is running. Without this wait it could come
        // before the message and the test would prove nothing.
        ASSERT_TRUE(latchChanged.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
    }
    // Opens the latch from another thread, because the test's own thread is about to block in
    // Disconnect. The 100 ms leave time for a Disconnect that does not wait to return too early.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard lock(latchLock);
        open = true;
        latchChanged.notify_all();
    });
    Manager.Disconnect(*Session);
    // Disconnect may return only after the callback has ended. The callback also uses locals of
    // this test by reference, so they must outlive it.
    EXPECT_TRUE(returned);
    opener.join();
}

TEST_F(ChannelFixture, AnEchoTestGoesBackUnchangedWithData) {
    // 3500 bytes make three packets of 1431, 1431 and 638, so the return has to cover full packets
    // and a shorter last one.
    std::vector<uint8_t> test = Numbered(5, 3500);
    const auto packets = Packets(pcEchoTest, 0, test);
    ASSERT_EQ(packets.size(), 3u);
    for (auto& p : packets) Send(p);
    ASSERT_TRUE(Acknowledged(pcReceived, 0));
    ASSERT_TRUE(Peer.WaitFor([](auto& all) {
        for (auto& d : all)
            if (d.Header.ControlCode == pcData + pcLastPacket) return true;
        return false;
    }));
    std::map<int32_t, std::vector<uint8_t>> returned;  // repeats of the last packet counted once
    for (auto& d : Peer.Received())
        if (BaseControlCode(d.Header.ControlCode) == pcData && d.Header.ControlCode < 128) {
            EXPECT_EQ(d.Header.RequestID, 0);
            // Keyed by packet number, so the map both drops repeats and puts the payloads in order
            // for joining below.
            returned[d.Header.PacketNo] = d.Payload();
        }
    std::vector<uint8_t> back;
    for (auto& [no, payload] : returned) back.insert(back.end(), payload.begin(), payload.end());
    EXPECT_EQ(back, test);
}

TEST_F(ChannelFixture, ACommandWaitsUntilTheEchoTransferEnded) {
    const std::vector<uint8_t> test = Numbered(9, 2000);
    for (auto& p : Packets(pcEchoTest, 0, test)) Send(p);
    // The echo's return reached the peer; its acknowledgement is held back.
    ASSERT_TRUE(Peer.WaitFor([](auto& all) {
        for (auto& d : all)
            if (d.Header.ControlCode == pcData + pcLastPacket) return true;
        return false;
    }));
    std::vector<uint8_t> answer;
    // Runs on its own thread because SendBuffer is expected to block until the echo transfer is
    // over, and the acknowledgement that ends it comes from the test's thread.
    std::thread command([&] {
        const uint8_t body[3] = {1, 2, 3};
        Manager.SendBuffer(*Session, body, 3, pcCommand);
        answer = Manager.ReceiveBuffer(*Session);
    });
    // Gives the command time to leave too early if nothing holds it back. Such a send would carry
    // a time before acknowledgedAt and fail the comparison below.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Taken before the acknowledgement is sent, so a command released by it can only arrive later
    // than this moment.
    const auto acknowledgedAt = std::chrono::steady_clock::now();
    // WellBehaved has no branch for pcData, so the returned echo stays unacknowledged until this
    // line does it by hand.
    Peer.SendControl(Peer.ReceivedWithCode(pcData + pcLastPacket).front(), pcReceived, 0);
    command.join();
    EXPECT_EQ(answer, (std::vector<uint8_t>{3, 2, 1}));
    const auto commands = Peer.ReceivedWithCode(pcCommand + pcLastPacket);
    ASSERT_FALSE(commands.empty());
    EXPECT_GT(commands.front().At, acknowledgedAt);
    EXPECT_TRUE(Session->Errors.empty());
}

TEST_F(ManagerFixture, TuningMeasuresTheAnswerTimeAndTunesLongTransfers) {
    ScriptedPeer peer([](ScriptedPeer& p, const PeerDatagram& d) {
        const uint8_t code = d.Header.ControlCode;
        if (code == pcTuneTest + pcLastPacket) {
            // The test data goes back unchanged.
            std::map<int32_t, std::vector<uint8_t>> parts;
            // The handler is called for one datagram at a time, so the whole test is put together
            // from everything received under this request number, in packet order.
            for (auto& seen : p.Received())
                if (BaseControlCode(seen.Header.ControlCode) == pcTuneTest && seen.Header.RequestID == d.Header.RequestID)
                    parts[seen.Header.PacketNo] = seen.Payload();
            std::vector<uint8_t> body;
            for (auto& [no, part] : parts) body.insert(body.end(), part.begin(), part.end());
            p.SendControl(d, pcReceived, d.Header.RequestID);
            for (auto& packet : p.AnswerPackets(d, pcData, d.Header.RequestID, body)) p.Send(packet, d.From);
        } else if (code == pcTuneResult + pcLastPacket) {
            p.SendControl(d, pcReceived, d.Header.RequestID);
        } else {
            WellBehaved(p, d);
        }
    });
    RecordingSession& plain = NewSession(peer.Port());
    Manager.Connect(plain);
    // The session has not switched tuning on, so the call must return without sending a test.
    Manager.TuneConnectionParamaters(plain);
    EXPECT_TRUE(peer.ReceivedWithCode(pcTuneTest + pcLastPacket).empty());
    Manager.Disconnect(plain);

    RecordingSession& session = NewSession(peer.Port());
    session.Params.ConnectionParamsTunning = true;
    session.Params.TestPacketCount = 2;
    session.Params.MinSendTimeOut = 1000;
    Manager.Connect(session);
    Manager.TuneConnectionParamaters(session);
    std::size_t testBytes = 0;
    for (auto& d : peer.Received())
        if (BaseControlCode(d.Header.ControlCode) == pcTuneTest && d.Header.ControlCode < 128) testBytes += d.Payload().size();
    // TestPacketCount full packets: 2 times 1431 is 2862 bytes.
    EXPECT_EQ(testBytes, 2u * 1431u);
    auto record = Manager.FindSession(session);
    ASSERT_TRUE(record);
    const int32_t answerTime = static_cast<int32_t>(record->AnswerTime);
    ASSERT_GE(answerTime, 1);
    // Four times the measured time, but not below MinSendTimeOut. A measured 1 gives max(4, 1000)
    // = 1000, and 300 would give 1200.
    EXPECT_EQ(session.Params.SendTimeOut, std::max(4 * answerTime, 1000));
    EXPECT_EQ(session.Params.ReceiveTimeOut, session.Params.SendTimeOut);
    const auto results = peer.ReceivedWithCode(pcTuneResult + pcLastPacket);
    ASSERT_EQ(results.size(), 1u);
    // The result sent to the server is the answer time as four bytes, lowest first: 300 would
    // travel as 44, 1, 0, 0.
    EXPECT_EQ(results[0].Payload(), (std::vector<uint8_t>{static_cast<uint8_t>(answerTime), static_cast<uint8_t>(answerTime >> 8),
                                                          static_cast<uint8_t>(answerTime >> 16), static_cast<uint8_t>(answerTime >> 24)}));

    // A command of ten packets: time-outs from the measured answer time, no second test.
    std::vector<uint8_t> command(10 * 1431);
    Manager.SendBuffer(session, command.data(), static_cast<int32_t>(command.size()), pcCommand);
    Manager.ReceiveBuffer(session);
    // Computed from the same inputs the manager has: ten packets to send, the measured time, two
    // test packets and the minimum of 1000. The session's time-outs must match it after the
    // command.
    const TQRDTunedTimeOuts expected = TunedTimeOuts(10, answerTime, 2, 1000);
    EXPECT_EQ(session.Params.SendTimeOut, expected.SendTimeOut);
    EXPECT_EQ(session.Params.ReceiveTimeOut, expected.ReceiveTimeOut);
    // Still the one test from the explicit call: the long command reuses the stored answer time
    // and does not measure again.
    EXPECT_EQ(peer.ReceivedWithCode(pcTuneTest + pcLastPacket).size(), 1u);
    EXPECT_TRUE(session.Errors.empty());
}

}  // namespace
