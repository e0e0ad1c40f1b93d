#include "qrd/server/QRDServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <set>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qrd/client/QRDClientManager.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "tests/qrd/server/FuzzSupport.h"

namespace {

using namespace qrd;

class ClientSession : public TQRDSessionLink {
public:
    explicit ClientSession(int32_t port) {
        Params.PacketSize = 1464;
        Params.TestPacketCount = 1;
        Params.MaxThreadCount = 1;
        Params.RemoteHost = "127.0.0.1";
        Params.RemotePort = port;
        Params.ConnectDelay = 10000;  // a hang guard: refusals end a connect at once
        Params.SendTimeOut = 5000;
        Params.StartReceiveTimeOut = 5000;
        Params.ReceiveTimeOut = 5000;
        Params.ResendDelay = 20;
        Params.RequestDelay = 10;
        Params.DisconnectDelay = 2000;
        Params.WaitForTimeOut = 5000;
    }
    TQRDConnectParams Params;
    std::atomic<int> Disconnects{0};
    std::atomic<int> Errors{0};
    TQRDConnectParams& ConnectParams() override { return Params; }
    void DoOnError(int32_t, int32_t, const std::string&) override { ++Errors; }
    void OnDisconnect() override { ++Disconnects; }
    void DoCloseSessionOnNetworkError() override {}
    std::mutex Lock;
    std::condition_variable MessagesChanged;
    std::vector<std::vector<uint8_t>> Messages;
    void ReceiveMessage(const std::vector<uint8_t>& message) override {
        std::lock_guard guard(Lock);
        Messages.push_back(message);
        MessagesChanged.notify_all();
    }
};

// Counts its calls and answers with the request reversed.
class EchoHandler : public TQRDCommandHandler {
public:
    std::atomic<int> Calls{0};
    std::vector<uint8_t> Execute(int32_t, const std::vector<uint8_t>& request) override {
        ++Calls;
        return {request.rbegin(), request.rend()};
    }
};

// A whole connect request of a client speaking raw datagrams: its program name, its client
// ID and the session number it proposes.
std::vector<uint8_t> ConnectDatagram(const std::string& program, int32_t sourceID, int32_t sessionID) {
    TQRDConnectParams params;
    params.PacketSize = 1464;
    const std::vector<uint8_t> body = BuildConnectRequest(params, program);
    TQRDPacketHeader header;
    header.Magic = ClientMagic;
    header.SourceID = sourceID;
    header.ConnectionID = -2147483646;
    header.SessionID = sessionID;
    header.ControlCode = pcConnect + pcLastPacket;
    std::vector<uint8_t> datagram(PacketHeaderSize + body.size());
    header.Write(datagram.data());
    std::copy(body.begin(), body.end(), datagram.begin() + PacketHeaderSize);
    StampPacket(datagram.data(), datagram.size(), sourceID);
    return datagram;
}

TQRDServerSettings TestSettings() {
    TQRDServerSettings settings;
    settings.Port = 0;
    settings.Params.ResendDelay = 20;
    settings.Params.RequestDelay = 10;
    settings.Params.DisconnectDelay = 50;
    settings.Params.DisconnectRetryCount = 2;
    return settings;
}

struct ServerFixture : ::testing::Test {
    std::deque<ClientSession> Sessions;
    TQRDClientConnectionManager Manager;

    ClientSession& NewSession(int32_t port) { return Sessions.emplace_back(port); }
};

TEST_F(ServerFixture, EveryCommandIsAnsweredNotSupportedByTheDefaultHandler) {
    TQRDServer server(TestSettings(), nullptr);
    server.Start();
    ClientSession& session = NewSession(server.Port());
    Manager.Connect(session);
    EXPECT_EQ(server.SessionCount(), 1u);
    const uint8_t command[2] = {7, 0};
    Manager.SendBuffer(session, command, 2, pcCommand);
    const std::vector<uint8_t> answer = Manager.ReceiveBuffer(session);
    ASSERT_GE(answer.size(), 10u);
    EXPECT_EQ(answer[0], 7);
    EXPECT_EQ(answer[1], qrcrplOperationFailed);
    EXPECT_EQ(static_cast<int32_t>(ReadUInt32LE(answer.data() + 2)), 60045);
    const uint32_t length = ReadUInt32LE(answer.data() + 6);
    ASSERT_EQ(answer.size(), 10u + length);
    std::u16string message;
    for (uint32_t i = 0; i < length; i += 2) message.push_back(ReadUInt16LE(answer.data() + 10 + i));
    EXPECT_EQ(message, u"Error - remote command 7 is not supported by the server");
    Manager.Disconnect(session);
    EXPECT_EQ(session.Errors, 0);
    for (int i = 0; i < 200 && server.SessionCount() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.SessionCount(), 0u);
}

TEST_F(ServerFixture, EchoesBodiesOfEverySizeWithAndWithoutPackingAndCipher) {
    struct Case {
        uint8_t Algorithm;
        uint8_t Mode;
        bool Cipher;
        int32_t PacketSize;
    };
    const Case cases[] = {{0, 0, false, 1464}, {1, 6, false, 1464}, {0, 0, true, 1464}, {1, 1, true, 65507}};
    for (const Case& c : cases) {
        auto handler = std::make_shared<EchoHandler>();
        TQRDServerSettings settings = TestSettings();
        if (c.Cipher) {
            settings.TransportCrypto.CryptoAlgorithm = craRijndael_128;
            settings.TransportCrypto.CryptoMode = qcmCBC;
            settings.TransportCrypto.SetPassword("a long transport secret");
        }
        TQRDServer server(settings, handler);
        server.Start();
        ClientSession& session = NewSession(server.Port());
        session.Params.CompressionAlgorithm = c.Algorithm;
        session.Params.CompressionMode = c.Mode;
        session.Params.PacketSize = c.PacketSize;
        if (c.Cipher) session.Params.CryptoInfo = settings.TransportCrypto;
        Manager.Connect(session);
        int calls = 0;
        for (std::size_t size : {std::size_t{1}, std::size_t{1431}, std::size_t{1432}, std::size_t{100000}}) {
            std::vector<uint8_t> body(size);
            for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(i * 7 / 3);
            Manager.SendBuffer(session, body.data(), static_cast<int32_t>(size), pcCommand);
            std::vector<uint8_t> answer = Manager.ReceiveBuffer(session);
            std::reverse(answer.begin(), answer.end());
            EXPECT_EQ(answer, body) << size;
            ++calls;
        }
        EXPECT_EQ(handler->Calls, calls);
        Manager.Disconnect(session);
        EXPECT_EQ(session.Errors, 0);
    }
}

TEST_F(ServerFixture, ARequestWithoutTheRightCheckBlockIsRefusedAtOnce) {
    TQRDServerSettings settings = TestSettings();
    settings.TransportCrypto.CryptoAlgorithm = craRijndael_128;
    settings.TransportCrypto.CryptoMode = qcmCTS;
    settings.TransportCrypto.SetPassword("the server's secret");
    TQRDServer server(settings, nullptr);
    server.Start();
    ClientSession& plain = NewSession(server.Port());
    plain.Params.ConnectRetryCount = 3;
    EXPECT_EQ(([&] {
                  try {
                      Manager.Connect(plain);
                  } catch (const EQRDException& e) {
                      return e.NativeError;
                  }
                  return 0;
              }()),
              40039);
    ClientSession& wrong = NewSession(server.Port());
    wrong.Params.CryptoInfo = settings.TransportCrypto;
    wrong.Params.CryptoInfo.SetPassword("another secret");
    EXPECT_THROW(Manager.Connect(wrong), EQRDException);
    EXPECT_EQ(server.SessionCount(), 0u);
}

// Records the user messages of clients.
class MessageRecorder : public TQRDDefaultCommandHandler {
public:
    std::mutex Lock;
    std::vector<std::pair<TQRDClientInfo, std::vector<uint8_t>>> Messages;
    void MessageReceived(const TQRDClientInfo& client, const std::vector<uint8_t>& message) override {
        std::lock_guard guard(Lock);
        Messages.emplace_back(client, message);
    }
    std::size_t Count() {
        std::lock_guard guard(Lock);
        return Messages.size();
    }
};

TEST_F(ServerFixture, UserMessagesReachTheHookOnceWithTheirClient) {
    auto recorder = std::make_shared<MessageRecorder>();
    TQRDServer server(TestSettings(), recorder);
    server.Start();
    ClientSession& session = NewSession(server.Port());
    session.Params.CompressionAlgorithm = 1;
    session.Params.CompressionMode = 1;
    Manager.Connect(session);
    const std::vector<uint8_t> small = {0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    std::vector<uint8_t> big(3 * 1024 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 131) >> 3);
    Manager.SendMessage(session, small.data(), static_cast<int32_t>(small.size()));
    Manager.SendMessage(session, big.data(), static_cast<int32_t>(big.size()));
    for (int i = 0; i < 400 && recorder->Count() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard guard(recorder->Lock);
    ASSERT_EQ(recorder->Messages.size(), 2u);
    EXPECT_EQ(recorder->Messages[0].second, small);
    EXPECT_EQ(recorder->Messages[1].second, big);
    const TQRDClientInfo& info = recorder->Messages[0].first;
    EXPECT_EQ(info.Host, "127.0.0.1");
    EXPECT_EQ(info.Port, session.Params.LocalPort);
    EXPECT_EQ(info.Application, CurrentProgramName());
    EXPECT_EQ(info.SessionID, Manager.FindSession(session)->ServerSessionID);
    Manager.Disconnect(session);
}

TEST_F(ServerFixture, AConnectRequestReplayedFromAnotherAddressIsRefused) {
    TQRDServerSettings settings = TestSettings();
    settings.TransportCrypto.CryptoAlgorithm = craRijndael_128;
    settings.TransportCrypto.CryptoMode = qcmCBC;
    settings.TransportCrypto.SetPassword("replay test secret");
    TQRDServer server(settings, nullptr);
    server.Start();
    TQRDConnectParams params;
    params.PacketSize = 1464;
    params.CryptoInfo = settings.TransportCrypto;
    const std::vector<uint8_t> body = BuildConnectRequest(params, "client");
    TQRDPacketHeader header;
    header.Magic = ClientMagic;
    header.SourceID = 4242;
    header.ConnectionID = -2147483646;
    header.SessionID = 2147483647;
    header.ControlCode = pcConnect + pcLastPacket;
    std::vector<uint8_t> datagram(PacketHeaderSize + body.size());
    header.Write(datagram.data());
    std::copy(body.begin(), body.end(), datagram.begin() + PacketHeaderSize);
    StampPacket(datagram.data(), datagram.size(), header.SourceID);
    const platform::Ipv4Endpoint to{platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())};
    std::vector<uint8_t> buffer(2000);
    uint8_t codes[2] = {};
    const uint32_t addresses[2] = {platform::Ipv4Loopback, 0x7F000004};
    for (int i = 0; i < 2; ++i) {
        platform::UdpSocket socket;
        ASSERT_EQ(socket.Open(), 0);
        ASSERT_EQ(socket.Bind({addresses[i], 0}), 0);
        socket.SendTo(datagram.data(), datagram.size(), to);
        const platform::UdpReceiveResult got = socket.Receive(buffer.data(), buffer.size(), 5000);
        ASSERT_EQ(got.Status, platform::UdpReceiveResult::Received);
        codes[i] = TQRDPacketHeader::Read(buffer.data()).ControlCode;
    }
    EXPECT_EQ(codes[0], pcConnectAnswer + pcLastPacket);
    EXPECT_EQ(codes[1], pcDisconnect);
    EXPECT_EQ(server.SessionCount(), 1u);
}

// Collects the server's log lines.
struct LogRecorder {
    std::mutex Lock;
    std::vector<std::string> Lines;

    void Attach(TQRDServerSettings& settings) {
        settings.OnLog = [this](const char* level, const std::string& event) {
            std::lock_guard guard(Lock);
            Lines.push_back(std::string(level) + " " + event);
        };
    }
    std::vector<std::string> With(const std::string& part) {
        std::lock_guard guard(Lock);
        std::vector<std::string> found;
        for (auto& line : Lines)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }
    bool WaitFor(const std::string& part) {
        for (int i = 0; i < 400; ++i) {
            if (!With(part).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(ServerFixture, ConnectsRefusalsAndDisconnectsAreLoggedWithoutSecrets) {
    LogRecorder log;
    TQRDServerSettings settings = TestSettings();
    settings.TransportCrypto.CryptoAlgorithm = craRijndael_128;
    settings.TransportCrypto.CryptoMode = qcmCBC;
    settings.TransportCrypto.SetPassword("never in a log line");
    log.Attach(settings);
    auto server = std::make_unique<TQRDServer>(settings, nullptr);
    server->Start();

    ClientSession& good = NewSession(server->Port());
    good.Params.CryptoInfo = settings.TransportCrypto;
    Manager.Connect(good);
    const int32_t id = Manager.FindSession(good)->ServerSessionID;
    const auto connects = log.With("connect from 127.0.0.1:");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].rfind("INFO connect from 127.0.0.1:", 0), 0u) << connects[0];
    EXPECT_NE(connects[0].find(", application \"/"), std::string::npos) << connects[0];
    EXPECT_NE(connects[0].find(", server session " + std::to_string(id)), std::string::npos) << connects[0];

    // Two refusals of one address within a second make one line.
    for (int i = 0; i < 2; ++i) {
        ClientSession& plain = NewSession(server->Port());
        plain.Params.ConnectRetryCount = 0;
        EXPECT_THROW(Manager.Connect(plain), EQRDException);
    }
    const auto refusals = log.With("connect refused from 127.0.0.1:");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].rfind("WARNING connect refused from 127.0.0.1:", 0), 0u) << refusals[0];
    EXPECT_NE(refusals[0].find(": no valid crypto check block"), std::string::npos) << refusals[0];

    Manager.Disconnect(good);
    EXPECT_TRUE(log.WaitFor("disconnect of server session " + std::to_string(id) + " from 127.0.0.1:"));
    EXPECT_EQ(log.With(": client disconnect").size(), 1u);

    ClientSession& last = NewSession(server->Port());
    last.Params.CryptoInfo = settings.TransportCrypto;
    Manager.Connect(last);
    server->Stop();
    EXPECT_EQ(log.With(": server shut-down").size(), 1u);
    EXPECT_TRUE(log.With("never in a log line").empty());
}

TEST_F(ServerFixture, AClientsProgramNameReachesTheLogEscaped) {
    LogRecorder log;
    TQRDServerSettings settings = TestSettings();
    log.Attach(settings);
    TQRDServer server(settings, nullptr);
    server.Start();
    platform::UdpSocket client;
    ASSERT_EQ(client.Open(), 0);
    ASSERT_EQ(client.Bind({platform::Ipv4Loopback, 0}), 0);
    // UTF-8 and stray bytes, a quote, a backslash and a line break.
    const std::vector<uint8_t> datagram = ConnectDatagram("caf\xC3\xA9 \xFF\"\\\n\x7F", 7001, 2147483600);
    client.SendTo(datagram.data(), datagram.size(), {platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())});
    ASSERT_TRUE(log.WaitFor("connect from 127.0.0.1:"));
    const std::string line = log.With("connect from 127.0.0.1:").at(0);
    EXPECT_NE(line.find(", application \"caf\\xC3\\xA9 \\xFF\\x22\\x5C\\x0A\\x7F\""), std::string::npos) << line;
    for (const char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << line;
}

// Datagrams with valid checksums and random headers and bodies from a stranger that holds
// a session of its own (a fixed seed; transfers of at most 64 packets, uncompressed: the
// size of what a request may announce is bounded elsewhere), then noise: the server
// answers the real client's requests afterwards and lets a new client connect.
TEST_F(ServerFixture, MalformedDatagramsLeaveTheServerServing) {
    auto handler = std::make_shared<EchoHandler>();
    TQRDServer server(TestSettings(), handler);
    server.Start();
    ClientSession& real = NewSession(server.Port());
    Manager.Connect(real);
    const platform::Ipv4Endpoint to{platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())};
    platform::UdpSocket stranger;
    ASSERT_EQ(stranger.Open(), 0);
    ASSERT_EQ(stranger.Bind({0x7F000005, 0}), 0);
    // The stranger's own session.
    TQRDConnectParams params;
    params.PacketSize = 1464;
    const std::vector<uint8_t> connect = BuildConnectRequest(params, "fuzz");
    const std::vector<uint8_t> datagram = ConnectDatagram("fuzz", 9001, 2147483000);
    stranger.SendTo(datagram.data(), datagram.size(), to);
    std::vector<uint8_t> buffer(70000);
    const platform::UdpReceiveResult got = stranger.Receive(buffer.data(), buffer.size(), 2000);
    ASSERT_EQ(got.Status, platform::UdpReceiveResult::Received);
    const int32_t ownSession = TQRDPacketHeader::Read(buffer.data()).SessionID;
    const int32_t realSession = Manager.FindSession(real)->ServerSessionID;

    std::mt19937 random(20261218);
    const auto below = [&](uint32_t n) { return n == 0 ? 0u : static_cast<uint32_t>(random() % n); };
    const uint8_t codes[] = {pcData, pcConnect, pcMessage, pcEchoTest, pcTuneTest, pcTuneResult, pcPing, pcCommand,
                             pcAnswerData31, pcAnswerData32, pcDisconnect, pcMessageCancel, pcResendMessagePacket,
                             pcMessageReceived, pcResendPacket, pcReceived};
    const int32_t count = test::FuzzCount(2000);
    for (int32_t i = 0; i < count; ++i) {
        TQRDPacketHeader h;
        h.Magic = below(50) == 0 ? ServerMagic : ClientMagic;
        h.SourceID = below(4) == 0 ? static_cast<int32_t>(random()) : 9001;
        h.ConnectionID = below(4) == 0 ? static_cast<int32_t>(random()) : -2147483646;
        const int32_t sessions[] = {ownSession, realSession, 0, static_cast<int32_t>(random())};
        h.SessionID = sessions[below(4)];
        h.RequestID = below(3) == 0 ? static_cast<int32_t>(random()) : static_cast<int32_t>(below(6));
        h.PacketNo = static_cast<int32_t>(below(64));
        h.ControlCode = static_cast<uint8_t>(codes[below(std::size(codes))] + (below(2) == 0 ? pcLastPacket : 0));
        if (below(20) == 0) h.ControlCode = static_cast<uint8_t>(random());
        std::vector<uint8_t> bytes(PacketHeaderSize + below(1400));
        for (std::size_t b = PacketHeaderSize; b < bytes.size(); ++b) bytes[b] = static_cast<uint8_t>(random());
        if (BaseControlCode(h.ControlCode) == pcConnect && below(2) == 0) {
            bytes.resize(PacketHeaderSize + connect.size());
            std::copy(connect.begin(), connect.end(), bytes.begin() + PacketHeaderSize);
            bytes[PacketHeaderSize + below(static_cast<uint32_t>(connect.size()))] ^= static_cast<uint8_t>(1 + below(255));
        }
        if (below(30) == 0) bytes.resize(below(PacketHeaderSize));
        if (bytes.size() >= PacketHeaderSize) {
            h.Write(bytes.data());
            StampPacket(bytes.data(), bytes.size(), h.SourceID);
        }
        stranger.SendTo(bytes.data(), bytes.size(), to);
        if (i % 64 == 63) {
            // Whatever the server answers is read and dropped, and the burst is paced.
            while (stranger.Receive(buffer.data(), buffer.size(), 1).Status == platform::UdpReceiveResult::Received) {
            }
        }
    }
    TQRDManagerStatistics& stats = server.Statistics();
    for (int i = 0; i < 2000 && stats.DatagramsReceived < static_cast<uint64_t>(count); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The real client's session still answers, and a new one connects.
    const std::vector<uint8_t> body = {1, 2, 3, 4, 5};
    Manager.SendBuffer(real, body.data(), static_cast<int32_t>(body.size()), pcCommand);
    EXPECT_EQ(Manager.ReceiveBuffer(real), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
    ClientSession& late = NewSession(server.Port());
    Manager.Connect(late);
    Manager.SendBuffer(late, body.data(), static_cast<int32_t>(body.size()), pcCommand);
    EXPECT_EQ(Manager.ReceiveBuffer(late), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
    Manager.Disconnect(late);
    Manager.Disconnect(real);
}

TEST_F(ServerFixture, StoppingTheServerEndsEveryClientSession) {
    auto server = std::make_unique<TQRDServer>(TestSettings(), nullptr);
    server->Start();
    ClientSession& first = NewSession(server->Port());
    ClientSession& second = NewSession(server->Port());
    Manager.Connect(first);
    Manager.Connect(second);
    server->Stop();
    for (int i = 0; i < 200 && (first.Disconnects == 0 || second.Disconnects == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(first.Disconnects, 1);
    EXPECT_EQ(second.Disconnects, 1);
}

TEST_F(ServerFixture, HostileDatagramsAreDroppedAndCountedWithoutAnswer) {
    TQRDServer server(TestSettings(), nullptr);
    server.Start();
    platform::UdpSocket stranger;
    ASSERT_EQ(stranger.Open(), 0);
    ASSERT_EQ(stranger.Bind({0x7F000002, 0}), 0);
    const platform::Ipv4Endpoint to{platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())};
    for (std::size_t size = 0; size < PacketHeaderSize; ++size) {
        std::vector<uint8_t> bytes(size, 0x51);
        stranger.SendTo(bytes.data(), bytes.size(), to);
    }
    TQRDPacketHeader header;
    header.Magic = ServerMagic;
    std::vector<uint8_t> wrongMagic(PacketHeaderSize);
    header.Write(wrongMagic.data());
    StampPacket(wrongMagic.data(), wrongMagic.size(), 5000);
    stranger.SendTo(wrongMagic.data(), wrongMagic.size(), to);
    header.Magic = ClientMagic;
    header.DestinationID = 99;
    std::vector<uint8_t> wrongDestination(PacketHeaderSize);
    header.Write(wrongDestination.data());
    StampPacket(wrongDestination.data(), wrongDestination.size(), 5000);
    stranger.SendTo(wrongDestination.data(), wrongDestination.size(), to);
    header.DestinationID = 0;
    header.SessionID = 12345;
    header.ControlCode = pcCommand + pcLastPacket;
    std::vector<uint8_t> unknown(PacketHeaderSize + 2);
    header.Write(unknown.data());
    StampPacket(unknown.data(), unknown.size(), 5000);
    stranger.SendTo(unknown.data(), unknown.size(), to);
    unknown[PacketHeaderSize + 1] ^= 1;
    stranger.SendTo(unknown.data(), unknown.size(), to);
    TQRDManagerStatistics& stats = server.Statistics();
    for (int i = 0; i < 400 && stats.DatagramsReceived < 37; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(stats.DroppedFor(TQRDDropReason::TooShort), 33u);
    EXPECT_EQ(stats.DroppedFor(TQRDDropReason::Magic), 1u);
    EXPECT_EQ(stats.DroppedFor(TQRDDropReason::Destination), 1u);
    EXPECT_EQ(stats.DroppedFor(TQRDDropReason::UnknownSession), 1u);
    EXPECT_EQ(stats.DroppedFor(TQRDDropReason::CRC), 1u);
    std::vector<uint8_t> buffer(100);
    EXPECT_EQ(stranger.Receive(buffer.data(), buffer.size(), 50).Status, platform::UdpReceiveResult::TimedOut);
}

TEST_F(ServerFixture, MalformedConnectRequestsAreRefusedThenTheAddressIsIgnored) {
    TQRDServerSettings settings = TestSettings();
    TQRDServer server(settings, nullptr);
    server.Start();
    platform::UdpSocket stranger;
    ASSERT_EQ(stranger.Open(), 0);
    ASSERT_EQ(stranger.Bind({0x7F000003, 0}), 0);
    const platform::Ipv4Endpoint to{platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())};
    TQRDConnectParams params;
    params.PacketSize = 1464;
    std::vector<uint8_t> body = BuildConnectRequest(params, "app");
    body.pop_back();  // no terminating zero
    int refusals = 0;
    std::vector<uint8_t> buffer(100);
    for (int i = 0; i < 7; ++i) {
        TQRDPacketHeader header;
        header.Magic = ClientMagic;
        header.SourceID = 5000 + i;
        header.ConnectionID = -2147483646;
        header.SessionID = 2147483647 - i;
        header.ControlCode = pcConnect + pcLastPacket;
        std::vector<uint8_t> datagram(PacketHeaderSize + body.size());
        header.Write(datagram.data());
        std::copy(body.begin(), body.end(), datagram.begin() + PacketHeaderSize);
        StampPacket(datagram.data(), datagram.size(), header.SourceID);
        stranger.SendTo(datagram.data(), datagram.size(), to);
        const platform::UdpReceiveResult got = stranger.Receive(buffer.data(), buffer.size(), 300);
        if (got.Status == platform::UdpReceiveResult::Received) {
            ++refusals;
            const TQRDPacketHeader answer = TQRDPacketHeader::Read(buffer.data());
            EXPECT_EQ(answer.ControlCode, pcDisconnect);
            EXPECT_EQ(answer.SessionID, header.SessionID);
        }
    }
    EXPECT_EQ(refusals, 5);
    EXPECT_EQ(server.Statistics().DroppedFor(TQRDDropReason::Throttled), 2u);
    // Other addresses are still served.
    ClientSession& session = NewSession(server.Port());
    Manager.Connect(session);
    EXPECT_EQ(server.SessionCount(), 1u);
    Manager.Disconnect(session);
}

TEST_F(ServerFixture, AnIdleClientThatStopsAnsweringIsClosedAfterFourPings) {
    TQRDServerSettings settings = TestSettings();
    // Pings every 100 ms; a client silent for four of them is closed. (200 ms works too, but a
    // loaded machine running the sanitizer build can stall a live client that long.)
    settings.IdleTimeOut = 400;
    LogRecorder log;
    log.Attach(settings);
    TQRDServer server(settings, nullptr);
    server.Start();
    // A live client answers the pings and stays.
    ClientSession& session = NewSession(server.Port());
    Manager.Connect(session);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(server.SessionCount(), 1u);
    // A silent one: its connect is answered, its pings are not.
    platform::UdpSocket silent;
    ASSERT_EQ(silent.Open(), 0);
    ASSERT_EQ(silent.Bind({platform::Ipv4Loopback, 0}), 0);
    const std::vector<uint8_t> datagram = ConnectDatagram("silent", 7777, 2147483647);
    silent.SendTo(datagram.data(), datagram.size(), {platform::Ipv4Loopback, static_cast<uint16_t>(server.Port())});
    for (int i = 0; i < 200 && server.SessionCount() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.SessionCount(), 2u);
    for (int i = 0; i < 800 && server.SessionCount() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.SessionCount(), 1u);
    EXPECT_EQ(log.With(": idle, four pings unanswered").size(), 1u);
    Manager.Disconnect(session);
}

// ---- The server's own transfers and its command threads ----------------------------------

TEST_F(ServerFixture, ServerMessagesReachTheClientSessionOnceWholeAndInOrder) {
    struct Case {
        uint8_t Algorithm;
        bool Cipher;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}}) {
        TQRDServerSettings settings = TestSettings();
        if (c.Cipher) {
            settings.TransportCrypto.CryptoAlgorithm = craRijndael_128;
            settings.TransportCrypto.CryptoMode = qcmCBC;
            settings.TransportCrypto.SetPassword("a long transport secret");
        }
        TQRDServer server(settings, nullptr);
        server.Start();
        ClientSession& session = NewSession(server.Port());
        session.Params.CompressionAlgorithm = c.Algorithm;
        session.Params.CompressionMode = c.Algorithm;
        if (c.Cipher) session.Params.CryptoInfo = settings.TransportCrypto;
        Manager.Connect(session);
        const int32_t id = Manager.FindSession(session)->ServerSessionID;
        std::vector<uint8_t> big(3 * 1024 * 1024);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>((i * 131) >> 3);
        const std::vector<std::vector<uint8_t>> sent = {{1, 2, 3}, {}, big, {9}};
        for (auto& message : sent) EXPECT_TRUE(server.SendMessage(id, message));
        {
            std::unique_lock lock(session.Lock);
            ASSERT_TRUE(session.MessagesChanged.wait_for(lock, std::chrono::seconds(10),
                                                         [&] { return session.Messages.size() >= sent.size(); }));
            EXPECT_EQ(session.Messages, sent);
        }
        // A session that is not there gets nothing.
        EXPECT_FALSE(server.SendMessage(id == 1 ? 2 : 1, {1}));
        Manager.Disconnect(session);
        EXPECT_FALSE(server.SendMessage(id, {1}));
        EXPECT_EQ(session.Errors, 0);
    }
}

TEST_F(ServerFixture, AnEchoTestMeasuresTheRoundTripAndTunesTheSession) {
    auto handler = std::make_shared<EchoHandler>();
    TQRDServerSettings settings = TestSettings();
    settings.TransportCrypto.CryptoAlgorithm = craRijndael_128;
    settings.TransportCrypto.CryptoMode = qcmCTS;
    settings.TransportCrypto.SetPassword("a long transport secret");
    TQRDServer server(settings, handler);
    server.Start();
    ClientSession& session = NewSession(server.Port());
    session.Params.CompressionAlgorithm = 1;
    session.Params.CompressionMode = 1;
    session.Params.CryptoInfo = settings.TransportCrypto;
    Manager.Connect(session);
    const int32_t id = Manager.FindSession(session)->ServerSessionID;
    EXPECT_EQ(server.AnswerTime(id), 0);
    // Right after the connect (request 0) and after a command (its number).
    const int32_t first = server.EchoTest(id, 5000);
    ASSERT_GE(first, 0);
    EXPECT_EQ(server.AnswerTime(id), std::max(first, 1));
    const std::vector<uint8_t> body = {1, 2, 3};
    Manager.SendBuffer(session, body.data(), 3, pcCommand);
    EXPECT_EQ(Manager.ReceiveBuffer(session), (std::vector<uint8_t>{3, 2, 1}));
    // The answer's acknowledgement comes with the client's next packet at the latest.
    int32_t second = -1;
    for (int i = 0; i < 200 && second < 0; ++i) {
        second = server.EchoTest(id, 100);
        if (second < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(second, 0);
    // The session goes on: the next command is answered, the handler ran once per command.
    Manager.SendBuffer(session, body.data(), 3, pcCommand);
    EXPECT_EQ(Manager.ReceiveBuffer(session), (std::vector<uint8_t>{3, 2, 1}));
    EXPECT_EQ(handler->Calls, 2);
    EXPECT_EQ(server.EchoTest(id == 1 ? 2 : 1, 100), -1);
    // The client's own tuning: the server echoes its test data and takes its result; the
    // handler sees neither.
    session.Params.ConnectionParamsTunning = true;
    session.Params.TestPacketCount = 3;
    Manager.TuneConnectionParamaters(session);
    EXPECT_GE(Manager.FindSession(session)->AnswerTime, 1u);
    Manager.SendBuffer(session, body.data(), 3, pcCommand);
    EXPECT_EQ(Manager.ReceiveBuffer(session), (std::vector<uint8_t>{3, 2, 1}));
    EXPECT_EQ(handler->Calls, 3);
    Manager.Disconnect(session);
    EXPECT_EQ(session.Errors, 0);
}

// Holds the commands of its first session until opened; records the threads commands and
// session ends ran on.
class HoldingHandler : public TQRDCommandHandler {
public:
    std::mutex Lock;
    std::condition_variable Changed;
    int32_t Held = 0;   // the session whose commands wait
    bool Holding = false;
    bool Open = false;
    std::map<int32_t, std::set<std::thread::id>> CommandThreads;
    std::map<int32_t, std::thread::id> EndThreads;

    std::vector<uint8_t> Execute(int32_t id, const std::vector<uint8_t>& request) override {
        std::unique_lock lock(Lock);
        CommandThreads[id].insert(std::this_thread::get_id());
        if (id == Held) {
            Holding = true;
            Changed.notify_all();
            Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Open; });
            Holding = false;
        }
        return request;
    }
    void SessionEnded(int32_t id) override {
        std::lock_guard guard(Lock);
        EndThreads[id] = std::this_thread::get_id();
        Changed.notify_all();
    }
};

TEST_F(ServerFixture, ASlowCommandOfOneSessionHoldsUpNoOtherSession) {
    auto handler = std::make_shared<HoldingHandler>();
    TQRDServer server(TestSettings(), handler);
    server.Start();
    ClientSession& slow = NewSession(server.Port());
    ClientSession& quick = NewSession(server.Port());
    slow.Params.ReceiveTimeOut = slow.Params.StartReceiveTimeOut = 20000;
    Manager.Connect(slow);
    Manager.Connect(quick);
    const int32_t slowID = Manager.FindSession(slow)->ServerSessionID;
    const int32_t quickID = Manager.FindSession(quick)->ServerSessionID;
    handler->Held = slowID;
    std::vector<uint8_t> slowAnswer;
    std::thread slowClient([&] {
        const uint8_t body[2] = {1, 1};
        Manager.SendBuffer(slow, body, 2, pcCommand);
        slowAnswer = Manager.ReceiveBuffer(slow);
    });
    {
        std::unique_lock lock(handler->Lock);
        ASSERT_TRUE(handler->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return handler->Holding; }));
    }
    // Answered while the slow session's command still runs.
    for (uint8_t k = 0; k < 3; ++k) {
        const uint8_t body[2] = {2, k};
        Manager.SendBuffer(quick, body, 2, pcCommand);
        EXPECT_EQ(Manager.ReceiveBuffer(quick), (std::vector<uint8_t>{2, k}));
    }
    {
        std::lock_guard guard(handler->Lock);
        EXPECT_TRUE(handler->Holding);
        handler->Open = true;
        handler->Changed.notify_all();
    }
    slowClient.join();
    EXPECT_EQ(slowAnswer, (std::vector<uint8_t>{1, 1}));
    // A second command of the slow session runs on its thread again.
    const uint8_t again[2] = {1, 2};
    Manager.SendBuffer(slow, again, 2, pcCommand);
    EXPECT_EQ(Manager.ReceiveBuffer(slow), (std::vector<uint8_t>{1, 2}));
    Manager.Disconnect(slow);
    Manager.Disconnect(quick);
    {
        std::unique_lock lock(handler->Lock);
        ASSERT_TRUE(handler->Changed.wait_for(lock, std::chrono::seconds(10), [&] { return handler->EndThreads.size() == 2; }));
        ASSERT_EQ(handler->CommandThreads[slowID].size(), 1u);
        ASSERT_EQ(handler->CommandThreads[quickID].size(), 1u);
        const std::thread::id slowThread = *handler->CommandThreads[slowID].begin();
        EXPECT_NE(slowThread, *handler->CommandThreads[quickID].begin());
        // Each session's work ends on the thread that ran its commands.
        EXPECT_EQ(handler->EndThreads[slowID], slowThread);
        EXPECT_EQ(handler->EndThreads[quickID], *handler->CommandThreads[quickID].begin());
    }
    EXPECT_EQ(slow.Errors, 0);
    EXPECT_EQ(quick.Errors, 0);
}

}  // namespace
