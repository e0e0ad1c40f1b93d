#pragma once
// A scripted server that speaks the command layer: it accepts connects, acknowledges every
// request, message and disconnect, and answers each command request from a table of canned
// answer bodies (command header and data) by request code. A request without an answer in
// the table is acknowledged and left unanswered.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "qrd/client/QRDCommunication.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/client/QRDPacket.h"
#include "tests/qrd/client/support/ScriptedPeer.h"

namespace qrd::test {

// Connect parameters for a client session talking to a peer on loopback at Port: one
// packet size test, one thread, short time-outs, three command retries and no retry of
// a disconnect.
inline void SetLoopbackConnectParams(TQRDConnectParams& p, int32_t Port) {
    p.PacketSize = 1464;
    p.TestPacketCount = 1;
    p.MaxThreadCount = 1;
    p.RemoteHost = "127.0.0.1";
    p.RemotePort = Port;
    p.ConnectDelay = 2000;
    p.SendTimeOut = 2000;
    p.StartReceiveTimeOut = 2000;
    p.ReceiveTimeOut = 2000;
    p.ResendDelay = 1000;
    p.RequestDelay = 10;
    p.DisconnectRetryCount = 0;
    p.DisconnectDelay = 100;
    p.WaitForTimeOut = 1000;
    p.CommandRetryCount = 3;
}

class CommandPeer {
public:
    static constexpr int32_t ServerSession = 9;

    struct Request {
        int32_t RequestID = 0;
        std::vector<uint8_t> Body;  // command header and payload
    };

    CommandPeer() {
        // A connect command is answered with these options and Exclusive False.
        SetAnswer(qrcrqConnectDatabase, {qrcrqConnectDatabase, qrcrplOperationSucceed, 10, 0, 0, 0, 0, 16, 0, 0, 8, 0,
                                         7, 0, 0, 0, 0});
    }

    int32_t Port() const { return FPeer.Port(); }
    ScriptedPeer& Peer() { return FPeer; }

    void SetAnswer(uint8_t request, std::vector<uint8_t> body) {
        std::lock_guard guard(FLock);
        FAnswers[request] = std::move(body);
    }
    void ClearAnswer(uint8_t request) {
        std::lock_guard guard(FLock);
        FAnswers.erase(request);
    }
    // The first `count` arrivals of a request code stay unanswered (acknowledged only).
    void SetSilentArrivals(uint8_t request, int count) {
        std::lock_guard guard(FLock);
        FSilent[request] = count;
    }
    // Refuse connects with pcDisconnect.
    void SetRefuseConnects(bool value) {
        std::lock_guard guard(FLock);
        FRefuse = value;
    }

    // Every command request received, repeats included, in order.
    std::vector<Request> Requests() {
        std::lock_guard guard(FLock);
        return FRequests;
    }
    std::vector<Request> RequestsOf(uint8_t request) {
        std::vector<Request> out;
        for (auto& r : Requests())
            if (!r.Body.empty() && r.Body[0] == request) out.push_back(r);
        return out;
    }
    // One entry per request number: a packet the transport sent again is not a new request.
    std::vector<Request> DistinctRequestsOf(uint8_t request) {
        std::vector<Request> out;
        for (auto& r : RequestsOf(request))
            if (out.empty() || out.back().RequestID != r.RequestID) out.push_back(r);
        return out;
    }
    // The client's connect request (its IDs and address), once one came.
    std::optional<PeerDatagram> Client() {
        std::lock_guard guard(FLock);
        return FClient;
    }
    // A server message with the next message number.
    void SendMessage(const std::vector<uint8_t>& body) {
        const std::optional<PeerDatagram> client = Client();
        if (!client) return;
        int32_t number = 0;
        {
            std::lock_guard guard(FLock);
            number = FNextMessage++;
        }
        for (auto& p : FPeer.AnswerPackets(*client, pcMessage, number, body, 1464, ServerSession)) FPeer.Send(p, client->From);
    }
    // Ends the client's session as a server shutting down does.
    void SendDisconnect() {
        const std::optional<PeerDatagram> client = Client();
        if (!client) return;
        TQRDPacketHeader to = client->Header;
        to.SessionID = ServerSession;
        FPeer.Send(FPeer.Packet(to, pcDisconnect, 0, 0), client->From);
    }

private:
    void Answer(ScriptedPeer& p, const PeerDatagram& d) {
        const uint8_t code = d.Header.ControlCode;
        if (code == pcConnect + pcLastPacket) {
            bool refuse = false;
            {
                std::lock_guard guard(FLock);
                FClient = d;
                refuse = FRefuse;
            }
            if (refuse) {
                p.SendControl(d, pcDisconnect, 0);
                return;
            }
            for (auto& packet : p.AnswerPackets(d, pcConnectAnswer, 0, BuildShortConnectAnswer(1464, 0, 0, ServerSession)))
                p.Send(packet, d.From);
        } else if (code == pcCommand + pcLastPacket) {
            std::vector<uint8_t> body = d.Payload();
            std::optional<std::vector<uint8_t>> answer;
            {
                std::lock_guard guard(FLock);
                FRequests.push_back({d.Header.RequestID, body});
                const uint8_t request = body.empty() ? 0 : body[0];
                auto silent = FSilent.find(request);
                if (silent != FSilent.end() && silent->second > 0) {
                    --silent->second;
                } else if (auto it = FAnswers.find(request); it != FAnswers.end()) {
                    answer = it->second;
                }
            }
            // Acknowledged once recorded, so a client that saw the acknowledgement finds it.
            p.SendControl(d, pcReceived, d.Header.RequestID);
            if (answer)
                for (auto& packet : p.AnswerPackets(d, pcCommand, d.Header.RequestID, *answer)) p.Send(packet, d.From);
        } else if (code == pcDisconnect) {
            p.SendControl(d, pcReceived, d.Header.RequestID);
        } else if (code == pcMessage + pcLastPacket) {
            p.SendControl(d, pcMessageReceived, d.Header.RequestID);
        }
    }

    std::mutex FLock;
    std::map<uint8_t, std::vector<uint8_t>> FAnswers;
    std::map<uint8_t, int> FSilent;
    bool FRefuse = false;
    std::vector<Request> FRequests;
    std::optional<PeerDatagram> FClient;
    int32_t FNextMessage = 0;
    // Last: its thread runs the script over the members above.
    ScriptedPeer FPeer{[this](ScriptedPeer& p, const PeerDatagram& d) { Answer(p, d); }};
};

}  // namespace qrd::test
