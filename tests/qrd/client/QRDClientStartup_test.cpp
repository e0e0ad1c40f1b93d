#include "qrd/client/QRDClientStartup.h"

#include <gtest/gtest.h>

#include <string>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/client/support/ScriptedPeer.h"

namespace {

using namespace qrd;
using qrd::test::PeerDatagram;
using qrd::test::ScriptedPeer;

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
    if (d.Header.ControlCode == pcConnect + pcLastPacket) {
        for (auto& p : peer.AnswerPackets(d, pcConnectAnswer, 0, BuildShortConnectAnswer(1464, 0, 0, 5))) peer.Send(p, d.From);
    } else if (d.Header.ControlCode == pcDisconnect) {
        peer.SendControl(d, pcReceived, d.Header.RequestID);
    }
}

int32_t RaisedCode() {
    try {
        ClientConnectionManager();
    } catch (const EQRDException& e) {
        return e.NativeError;
    }
    return 0;
}

TEST(ClientStartup, CountsItsUsersAndMakesOneManagerOnFirstUse) {
    const uint32_t users = GetMemoryManagerUserCount();
    EXPECT_EQ(RaisedCode(), 40034);
    StartUpClient();
    StartUpClient();
    EXPECT_GT(GetMemoryManagerUserCount(), users);
    TQRDClientConnectionManager* first = &ClientConnectionManager();
    EXPECT_EQ(&ClientConnectionManager(), first);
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
    PlainSession first(peer.Port());
    PlainSession second(peer.Port());
    {
        TQRDClientStartupGuard client;
        ClientConnectionManager().Connect(first);
        ClientConnectionManager().Connect(second);
        EXPECT_EQ(ClientConnectionManager().SessionCount(), 2u);
    }
    ASSERT_TRUE(peer.WaitFor([](const std::vector<PeerDatagram>& all) {
        int n = 0;
        for (auto& d : all) n += d.Header.ControlCode == pcDisconnect;
        return n == 2;
    }));
    EXPECT_EQ(RaisedCode(), 40034);
}

}  // namespace
