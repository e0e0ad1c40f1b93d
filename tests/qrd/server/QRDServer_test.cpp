#include "qrd/server/QRDServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <set>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qrd/client/QRDClientManager.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDPackBuffer.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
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

// A client of raw datagrams from its own socket: it connects with the cookie exchange and
// sends the packets it is given under its identity.
// A payload packed as a session's bodies are (compressed, then enciphered with the transport
// secret), unpacked; empty when it does not unpack.
std::vector<uint8_t> UnpackedPayload(const TQRDCryptoInfo& crypto, uint8_t compression, const std::vector<uint8_t>& packed) {
    if (packed.empty() || (compression == 0 && crypto.CryptoAlgorithm == 0)) return packed;
    char* buffer = static_cast<char*>(MemoryManager().GetMem(static_cast<int64_t>(packed.size())));
    std::memcpy(buffer, packed.data(), packed.size());
    int32_t size = static_cast<int32_t>(packed.size());
    std::vector<uint8_t> plain;
    if (UnpackBuffer(crypto, compression, 0, buffer, size) && buffer != nullptr) plain.assign(buffer, buffer + size);
    if (buffer != nullptr) MemoryManager().FreeAndNilMem(buffer);
    return plain;
}

struct DatagramClient {
    platform::UdpSocket Socket;
    // The server's transport secret, when it has one.
    TQRDCryptoInfo Crypto;
    platform::Ipv4Endpoint Server;
    TQRDPacketHeader Header;
    int32_t ServerSession = 0;

    DatagramClient(int32_t port, uint32_t address = platform::Ipv4Loopback, int32_t sourceID = 4242) {
        EXPECT_EQ(Socket.Open(), 0);
        EXPECT_EQ(Socket.Bind({address, 0}), 0);
        Server = {platform::Ipv4Loopback, static_cast<uint16_t>(port)};
        Header.Magic = ClientMagic;
        Header.SourceID = sourceID;
        Header.ConnectionID = -2147483646;
        Header.SessionID = 2147483647;
    }
    // Packet packetNo of a transfer with the given code (the last one marked), stamped.
    std::vector<uint8_t> Packet(uint8_t code, int32_t requestID, int32_t packetNo, const std::vector<uint8_t>& payload) const {
        TQRDPacketHeader header = Header;
        header.RequestID = requestID;
        header.PacketNo = packetNo;
        header.ControlCode = code;
        std::vector<uint8_t> datagram(PacketHeaderSize + payload.size());
        header.Write(datagram.data());
        std::copy(payload.begin(), payload.end(), datagram.begin() + PacketHeaderSize);
        StampPacket(datagram.data(), datagram.size(), header.SourceID);
        return datagram;
    }
    void Send(const std::vector<uint8_t>& datagram) { Socket.SendTo(datagram.data(), datagram.size(), Server); }
    // The next datagram from the server within ms (empty when none came).
    std::vector<uint8_t> Receive(int ms = 5000) {
        std::vector<uint8_t> buffer(70000);
        const platform::UdpReceiveResult got = Socket.Receive(buffer.data(), buffer.size(), ms);
        if (got.Status != platform::UdpReceiveResult::Received) return {};
        buffer.resize(got.Size);
        return buffer;
    }
    static uint8_t CodeOf(const std::vector<uint8_t>& datagram) {
        return datagram.size() < PacketHeaderSize ? 0 : TQRDPacketHeader::Read(datagram.data()).ControlCode;
    }
    // A one-packet connect request, its cookie, and the request again behind the cookie: the
    // code of the server's answer to that (0: none). A session's ID is kept from its answer.
    uint8_t Connect(const std::vector<uint8_t>& body, int ms = 5000) {
        Send(Packet(pcConnect + pcLastPacket, 0, 0, body));
        const std::vector<uint8_t> cookie = Receive(ms);
        if (CodeOf(cookie) != pcConnectCookie) return CodeOf(cookie);
        std::vector<uint8_t> behind(cookie.begin() + PacketHeaderSize, cookie.end());
        behind.insert(behind.end(), body.begin(), body.end());
        Send(Packet(pcConnect + pcLastPacket, 0, 0, behind));
        const std::vector<uint8_t> answer = Receive();
        if (CodeOf(answer) == pcConnectAnswer + pcLastPacket) {
            // Packed with the compression the request asked for (its byte 4) and the secret.
            const std::vector<uint8_t> plain =
                UnpackedPayload(Crypto, body.size() > 4 ? body[4] : 0, {answer.begin() + PacketHeaderSize, answer.end()});
            TQRDConnectAnswer read;
            EXPECT_TRUE(ReadConnectAnswer(plain.data(), plain.size(), false, read));
            ServerSession = read.ServerSessionID;
        }
        return CodeOf(answer);
    }
    // After the connect: the session's own numbers on every packet.
    void UseSession() { Header.SessionID = ServerSession; }
    // Packets first .. last of request r, each carrying 1,431 bytes (PacketSize 1464); the
    // last one marked when it ends the body.
    void SendPackets(int32_t r, int32_t first, int32_t last, bool ends) {
        const std::vector<uint8_t> payload(1431, 0x5A);
        for (int32_t k = first; k <= last; ++k)
            Send(Packet(static_cast<uint8_t>(pcCommand + (ends && k == last ? pcLastPacket : 0)), r, k, payload));
    }
    // A whole body as request r, cut at 1,431 bytes.
    void SendBody(int32_t r, const std::vector<uint8_t>& body) {
        const std::size_t count = std::max<std::size_t>((body.size() + 1430) / 1431, 1);
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t from = k * 1431;
            const std::vector<uint8_t> part(body.begin() + static_cast<std::ptrdiff_t>(from),
                                            body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), from + 1431)));
            Send(Packet(static_cast<uint8_t>(pcCommand + (k + 1 == count ? pcLastPacket : 0)), r, static_cast<int32_t>(k), part));
        }
    }
    // The payload of the one-packet answer to request r (empty when none came within 5 s).
    std::vector<uint8_t> Answer(int32_t r) {
        for (int i = 0; i < 100; ++i) {
            const std::vector<uint8_t> datagram = Receive();
            if (datagram.empty()) return {};
            const TQRDPacketHeader header = TQRDPacketHeader::Read(datagram.data());
            if (header.ControlCode == pcCommand + pcLastPacket && header.RequestID == r)
                return {datagram.begin() + PacketHeaderSize, datagram.end()};
        }
        return {};
    }
};

// The error code of a plain error answer (0 for another answer).
int32_t ErrorCodeOfAnswer(const std::vector<uint8_t>& answer) {
    return answer.size() < 6 ? 0 : static_cast<int32_t>(ReadUInt32LE(answer.data() + 2));
}

// Waits (at most 10 s) until the server received count datagrams.
bool ReceivedAtLeast(TQRDServer& server, uint64_t count) {
    for (int i = 0; i < 2000 && server.Statistics().DatagramsReceived.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return server.Statistics().DatagramsReceived.load() >= count;
}

// The process's peak resident size in KiB, and its reset to the present size.
int64_t PeakResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    return -1;
}
bool ResetPeakResident() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

std::vector<uint8_t> ConnectRequestBody(uint8_t compression = 0, uint8_t mode = 0, const TQRDCryptoInfo& crypto = {}) {
    TQRDConnectParams params;
    params.PacketSize = 1464;
    params.CompressionAlgorithm = compression;
    params.CompressionMode = mode;
    params.CryptoInfo = crypto;
    return BuildConnectRequest(params, "raw");
}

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
    DatagramClient first(server.Port());
    EXPECT_EQ(first.Connect(body), pcConnectAnswer + pcLastPacket);
    // The accepted request behind its cookie, sent again from another address: the cookie is
    // not that address's, so the server answers with a cookie of its own and keeps nothing.
    DatagramClient other(server.Port(), 0x7F000004);
    first.Send(datagram);
    EXPECT_EQ(DatagramClient::CodeOf(first.Receive()), pcConnectAnswer + pcLastPacket);
    other.Send(datagram);
    EXPECT_EQ(DatagramClient::CodeOf(other.Receive()), pcConnectCookie);
    // With that address's own cookie the replayed check block is refused.
    EXPECT_EQ(other.Connect(body), pcDisconnect);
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
    settings.RefusalLogLinesPerSecond = 1;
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

    // Two refusals within a second make one line (one line a second in all here).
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
    DatagramClient client(server.Port(), platform::Ipv4Loopback, 7001);
    client.Header.SessionID = 2147483600;
    TQRDConnectParams params;
    params.PacketSize = 1464;
    // UTF-8 and stray bytes, a quote, a backslash and a line break.
    client.Connect(BuildConnectRequest(params, "caf\xC3\xA9 \xFF\"\\\n\x7F"));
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
    // The stranger's own session, through the cookie exchange.
    DatagramClient strangerClient(server.Port(), 0x7F000005, 9001);
    strangerClient.Header.SessionID = 2147483000;
    TQRDConnectParams params;
    params.PacketSize = 1464;
    const std::vector<uint8_t> connect = BuildConnectRequest(params, "fuzz");
    ASSERT_EQ(strangerClient.Connect(connect, 2000), pcConnectAnswer + pcLastPacket);
    platform::UdpSocket& stranger = strangerClient.Socket;
    std::vector<uint8_t> buffer(70000);
    const int32_t ownSession = strangerClient.ServerSession;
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

// Refusals cost their sender (address and port) only: another port of the same address is
// still served.
TEST_F(ServerFixture, MalformedConnectRequestsAreRefusedThenTheSenderIsIgnored) {
    TQRDServerSettings settings = TestSettings();
    TQRDServer server(settings, nullptr);
    server.Start();
    std::vector<uint8_t> body = ConnectRequestBody();
    body.pop_back();  // no terminating zero
    DatagramClient stranger(server.Port(), 0x7F000003);
    int refusals = 0;
    for (int i = 0; i < 7; ++i) {
        stranger.Header.SourceID = 5000 + i;
        stranger.Header.SessionID = 2147483647 - i;
        const uint8_t code = stranger.Connect(body, 1000);
        if (code != 0) {
            ++refusals;
            EXPECT_EQ(code, pcDisconnect);
        }
    }
    EXPECT_EQ(refusals, 5);
    EXPECT_EQ(server.Statistics().DroppedFor(TQRDDropReason::Throttled), 2u);
    // Another port of that address, and other addresses, are still served.
    DatagramClient neighbour(server.Port(), 0x7F000003);
    EXPECT_EQ(neighbour.Connect(ConnectRequestBody()), pcConnectAnswer + pcLastPacket);
    ClientSession& session = NewSession(server.Port());
    Manager.Connect(session);
    EXPECT_EQ(server.SessionCount(), 2u);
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
    DatagramClient silent(server.Port(), platform::Ipv4Loopback, 7777);
    EXPECT_EQ(silent.Connect(ConnectRequestBody()), pcConnectAnswer + pcLastPacket);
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

// Connect packets of senders that never return a cookie hold nothing: neither a session nor
// a connect being reassembled; a real client then connects at its first attempt.
TEST_F(ServerFixture, SpoofedConnectsHoldNothingAndARealClientConnectsAtOnce) {
    TQRDServer server(TestSettings(), nullptr);
    server.Start();
    const std::vector<uint8_t> body = ConnectRequestBody();
    std::vector<std::unique_ptr<DatagramClient>> senders;
    for (uint32_t a = 0; a < 8; ++a) senders.push_back(std::make_unique<DatagramClient>(server.Port(), 0x7F000010 + a));
    // Whole requests, first packets of longer ones, and later packets, each of its own identity.
    for (int i = 0; i < 1000; ++i) {
        DatagramClient& sender = *senders[static_cast<std::size_t>(i) % senders.size()];
        sender.Header.SourceID = 10000 + i;
        sender.Header.SessionID = 2147483647 - i;
        const int kind = i % 3;
        sender.Send(sender.Packet(kind == 1 ? pcConnect : pcConnect + pcLastPacket, 0, kind == 2 ? 1 : 0, body));
    }
    ASSERT_TRUE(ReceivedAtLeast(server, 1000));
    EXPECT_EQ(server.SessionCount(), 0u);
    EXPECT_EQ(server.Statistics().BytesHeld.load(), 0);
    EXPECT_EQ(server.Statistics().DroppedFor(TQRDDropReason::Cookie), 667u);
    EXPECT_EQ(server.Statistics().DroppedFor(TQRDDropReason::PacketNo), 333u);
    ClientSession& session = NewSession(server.Port());
    session.Params.ConnectRetryCount = 0;
    Manager.Connect(session);
    EXPECT_EQ(server.SessionCount(), 1u);
    Manager.Disconnect(session);
}

// One address (any of its ports) takes at most its share of the sessions.
TEST_F(ServerFixture, OneAddressCannotTakeEverySlot) {
    TQRDServerSettings settings = TestSettings();
    settings.MaxSessions = 4;
    settings.MaxSessionsPerAddress = 2;
    TQRDServer server(settings, nullptr);
    server.Start();
    std::deque<DatagramClient> clients;
    for (int32_t i = 0; i < 3; ++i) clients.emplace_back(server.Port(), 0x7F000020, 6000 + i);
    EXPECT_EQ(clients[0].Connect(ConnectRequestBody()), pcConnectAnswer + pcLastPacket);
    EXPECT_EQ(clients[1].Connect(ConnectRequestBody()), pcConnectAnswer + pcLastPacket);
    EXPECT_EQ(clients[2].Connect(ConnectRequestBody()), pcDisconnect);
    ClientSession& session = NewSession(server.Port());
    Manager.Connect(session);
    EXPECT_EQ(server.SessionCount(), 3u);
    Manager.Disconnect(session);
}

// A compressed request inflates only within the transfer limit and the memory left to its
// session and the server: one that says it holds more is refused before it grows (60046 past
// the limit, 60061 past the budget), one whose stream holds more than it says fails as it
// inflates; the peak stays under the budget either way. Under the transport cipher the size
// word is read once deciphered and answered alike.
TEST_F(ServerFixture, ACompressedBombIsRefusedAtTheLimitWithPeakMemoryUnderTheBudget) {
    constexpr int64_t Budget = int64_t{16} << 20;
    // 64 MiB of zeros in a few hundred bytes of compressed stream.
    std::vector<uint8_t> stream;
    {
        const std::vector<uint8_t> zeros(std::size_t{64} << 20, 0);
        int32_t packedSize = 0;
        ASSERT_TRUE(CompressBuffer(qcaBZIP, 9, zeros.data(), static_cast<int32_t>(zeros.size()), stream, packedSize));
        stream.resize(static_cast<std::size_t>(packedSize));
    }
    struct Case {
        const char* Name;
        uint32_t SizeWord;
        int32_t Refusal;  // 0: no answer, the body does not unpack
    };
    const Case cases[] = {
        {"says what it holds, past the limit", 64u << 20, ErrTransferTooLarge},
        {"says 24 MiB, past the budget", 24u << 20, ErrRequestMemoryExhausted},
        {"says 4 MiB", 4u << 20, 0},
    };
    for (const bool cipher : {false, true}) {
        SCOPED_TRACE(cipher ? "enciphered" : "clear");
        TQRDServerSettings settings = TestSettings();
        settings.MaxTransferBytes = 2 * Budget;
        settings.MaxSessionRequestBytes = Budget;
        settings.MaxRequestBytes = 2 * Budget;
        if (cipher) {
            settings.TransportCrypto.CryptoAlgorithm = craRijndael_128;
            settings.TransportCrypto.CryptoMode = qcmCBC;
            settings.TransportCrypto.SetPassword("a long transport secret");
        }
        TQRDServer server(settings, nullptr);
        server.Start();
        DatagramClient client(server.Port());
        client.Crypto = settings.TransportCrypto;
        ASSERT_EQ(client.Connect(ConnectRequestBody(qcaBZIP, 9, settings.TransportCrypto)), pcConnectAnswer + pcLastPacket);
        client.UseSession();
        int32_t r = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            // Its size word, then the stream; enciphered behind the checksum of both.
            std::vector<uint8_t> bomb(4);
            WriteUInt32LE(bomb.data(), c.SizeWord);
            bomb.insert(bomb.end(), stream.begin(), stream.end());
            if (cipher) {
                const uint32_t crc = UpdateCRC32(0, bomb.data(), static_cast<int32_t>(bomb.size()));
                QRDCrypto::EncryptBuffer(settings.TransportCrypto, bomb.data(), static_cast<int32_t>(bomb.size()));
                bomb.insert(bomb.begin(), 4, 0);
                WriteUInt32LE(bomb.data(), crc);
            }
            const uint64_t unpackDrops = server.Statistics().DroppedFor(TQRDDropReason::Unpack);
            ASSERT_TRUE(ResetPeakResident());
            const int64_t before = PeakResidentKiB();
            client.SendBody(++r, bomb);
            if (c.Refusal != 0) {
                EXPECT_EQ(ErrorCodeOfAnswer(UnpackedPayload(settings.TransportCrypto, qcaBZIP, client.Answer(r))), c.Refusal);
            } else {
                for (int i = 0; i < 2000 && server.Statistics().DroppedFor(TQRDDropReason::Unpack) == unpackDrops; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_EQ(server.Statistics().DroppedFor(TQRDDropReason::Unpack), unpackDrops + 1);
            }
            EXPECT_LT((PeakResidentKiB() - before) * 1024, Budget);
            EXPECT_EQ(server.Statistics().BytesHeld.load(), 0);
        }
    }
}

// Unfinished requests count against their session's budget and the server's: the packet
// that would pass either refuses its request (60061) and frees what it held; so does a
// packet number announcing more than the session may ever hold. The session goes on.
TEST_F(ServerFixture, UnfinishedRequestsOverTheBudgetAreRefusedAndFreed) {
    TQRDServerSettings settings = TestSettings();
    settings.MaxSessionRequestBytes = 64 * 1024;
    settings.MaxRequestBytes = 96 * 1024;
    TQRDServer server(settings, nullptr);
    server.Start();
    DatagramClient a(server.Port(), platform::Ipv4Loopback, 7001);
    DatagramClient b(server.Port(), platform::Ipv4Loopback, 7002);
    ASSERT_EQ(a.Connect(ConnectRequestBody()), pcConnectAnswer + pcLastPacket);
    ASSERT_EQ(b.Connect(ConnectRequestBody()), pcConnectAnswer + pcLastPacket);
    a.UseSession();
    b.UseSession();
    const uint64_t start = server.Statistics().DatagramsReceived.load();
    a.SendPackets(1, 0, 39, false);
    ASSERT_TRUE(ReceivedAtLeast(server, start + 40));
    EXPECT_EQ(server.Statistics().BytesHeld.load(), 40 * 1431);
    // The server's budget: B's 29th packet would pass it.
    b.SendPackets(1, 0, 29, false);
    EXPECT_EQ(ErrorCodeOfAnswer(b.Answer(1)), ErrRequestMemoryExhausted);
    ASSERT_TRUE(ReceivedAtLeast(server, start + 70));
    EXPECT_EQ(server.Statistics().BytesHeld.load(), 40 * 1431);
    // A's own budget: its 46th packet would pass it.
    a.SendPackets(1, 40, 45, false);
    EXPECT_EQ(ErrorCodeOfAnswer(a.Answer(1)), ErrRequestMemoryExhausted);
    EXPECT_EQ(server.Statistics().BytesHeld.load(), 0);
    // A packet number beyond what a session may hold.
    a.SendPackets(2, 100, 100, false);
    EXPECT_EQ(ErrorCodeOfAnswer(a.Answer(2)), ErrRequestMemoryExhausted);
    EXPECT_EQ(server.Statistics().BytesHeld.load(), 0);
    // Both sessions are still served.
    b.SendBody(2, {1, 2});
    EXPECT_EQ(ErrorCodeOfAnswer(b.Answer(2)), 60045);
    EXPECT_EQ(server.SessionCount(), 2u);
}

// The refusals of many senders are counted in a table of bounded size that drops its oldest
// sender first, and their log lines are limited per second over all senders.
TEST_F(ServerFixture, RefusalsOfManySendersAreBoundedAndTheirLinesLimited) {
    LogRecorder log;
    TQRDServerSettings settings = TestSettings();
    settings.MaxRefusalEntries = 4;
    settings.RefusalLogLinesPerSecond = 1;
    settings.ThrottleCount = 2;
    log.Attach(settings);
    TQRDServer server(settings, nullptr);
    server.Start();
    std::vector<uint8_t> malformed = ConnectRequestBody();
    malformed.pop_back();
    DatagramClient first(server.Port(), 0x7F000030);
    EXPECT_EQ(first.Connect(malformed), pcDisconnect);
    std::deque<DatagramClient> others;
    for (uint32_t i = 1; i <= 6; ++i) EXPECT_EQ(others.emplace_back(server.Port(), 0x7F000030 + i).Connect(malformed), pcDisconnect);
    // The first sender's count went with its entry: two more refusals before it is ignored.
    EXPECT_EQ(first.Connect(malformed), pcDisconnect);
    EXPECT_EQ(first.Connect(malformed), pcDisconnect);
    EXPECT_EQ(first.Connect(malformed, 300), 0);
    EXPECT_EQ(server.Statistics().DroppedFor(TQRDDropReason::Throttled), 1u);
    EXPECT_TRUE(log.WaitFor("WARNING connect refusals not logged: "));
    EXPECT_LT(log.With("connect refused from").size(), 7u);
}

}  // namespace
