/*
 * Runs a fake server on a loopback UDP socket, with one background thread doing the receiving. The
 * constructor binds the socket and starts that thread, whose loop decodes a datagram, stores it,
 * runs the current script and then wakes waiting tests. Scripts answer from the same thread
 * through the packet builders and the send methods, while the test thread inspects or waits on the
 * stored datagrams. One mutex guards the stored list and the script, and it is released while a
 * script runs.
 */
#pragma once
// A scripted server for the client's tests: a UDP socket on its own thread that decodes
// every datagram the client sends, records it with its arrival time, and answers as the
// test's script says.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/UdpSocket.h"
#include "qrd/client/QRDPacket.h"
#include "qrd/client/QRDTransfer.h"

namespace qrd::test {

struct PeerDatagram {
    std::vector<uint8_t> Bytes;
    TQRDPacketHeader Header;
    platform::Ipv4Endpoint From;
    std::chrono::steady_clock::time_point At;

    // Needs Bytes to hold at least a full header, which the receive loop checks before storing; a
    // header-only datagram gives an empty payload.
    std::vector<uint8_t> Payload() const { return {Bytes.begin() + PacketHeaderSize, Bytes.end()}; }
};

class ScriptedPeer {
public:
    using Script = std::function<void(ScriptedPeer&, const PeerDatagram&)>;

    explicit ScriptedPeer(Script script = nullptr, int32_t serverID = 0) : FScript(std::move(script)), FServerID(serverID) {
        FSocket.Open();
        // Port 0 lets the system pick a free port, so the real one has to be read back into FLocal
        // before Port() can report it.
        FSocket.Bind({platform::Ipv4Loopback, 0});
        FSocket.BoundEndpoint(FLocal);
        FThread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    // Only asks the loop to end; the join happens when FThread is destroyed, so a script still
    // running delays destruction until it returns.
    ~ScriptedPeer() {
        FThread.request_stop();
        FSocket.Interrupt();
    }

    int32_t Port() const { return FLocal.Port; }
    int32_t ServerID() const { return FServerID; }
    void SetScript(Script script) {
        // The loop copies the script for each datagram, so a replacement applies from the next
        // copy and never interrupts a running call.
        std::lock_guard guard(FLock);
        FScript = std::move(script);
    }

    // Every datagram received so far.
    std::vector<PeerDatagram> Received() {
        std::lock_guard guard(FLock);
        return FReceived;
    }
    std::vector<PeerDatagram> ReceivedWithCode(uint8_t code) {
        std::vector<PeerDatagram> out;
        for (auto& d : Received())
            if (d.Header.ControlCode == code) out.push_back(d);
        return out;
    }
    // Waits until pred holds over what was received (at most 10 s).
    bool WaitFor(const std::function<bool(const std::vector<PeerDatagram>&)>& pred) {
        std::unique_lock lock(FLock);
        // The predicate runs with FLock held, so it must use its argument and not call Received(),
        // which would lock the mutex again. It is tested before any waiting; false means it still
        // failed after the timeout.
        return FChanged.wait_for(lock, std::chrono::seconds(10), [&] { return pred(FReceived); });
    }

    // A server packet answering the client packet `to`, with the given fields.
    std::vector<uint8_t> Packet(const TQRDPacketHeader& to, uint8_t code, int32_t requestID, int32_t packetNo,
                                const std::vector<uint8_t>& payload = {}) const {
        std::vector<uint8_t> bytes(PacketHeaderSize + payload.size());
        TQRDPacketHeader header;
        header.Magic = ServerMagic;
        // The client's own source ID becomes the destination, and its connection and session IDs
        // are echoed.
        header.DestinationID = to.SourceID;
        header.ConnectionID = to.ConnectionID;
        header.SessionID = to.SessionID;
        header.RequestID = requestID;
        header.PacketNo = packetNo;
        header.ControlCode = code;
        header.Write(bytes.data());
        std::copy(payload.begin(), payload.end(), bytes.begin() + PacketHeaderSize);
        StampPacket(bytes.data(), bytes.size(), FServerID);
        return bytes;
    }
    void Send(const std::vector<uint8_t>& bytes, platform::Ipv4Endpoint to) { FSocket.SendTo(bytes.data(), bytes.size(), to); }
    void SendControl(const PeerDatagram& d, uint8_t code, int32_t requestID, int32_t packetNo = 0) {
        Send(Packet(d.Header, code, requestID, packetNo), d.From);
    }
    // The packets of an answer body (cut at packetSize), numbered from 0.
    std::vector<std::vector<uint8_t>> AnswerPackets(const PeerDatagram& d, uint8_t code, int32_t requestID,
                                                    const std::vector<uint8_t>& body, int32_t packetSize = 1464,
                                                    int32_t sessionID = 0) const {
        TQRDPacketHeader header;
        header.Magic = ServerMagic;
        header.DestinationID = d.Header.SourceID;
        header.ConnectionID = d.Header.ConnectionID;
        // 0 stands for "keep the client's session", so an explicit session ID of 0 cannot be
        // requested here.
        header.SessionID = sessionID != 0 ? sessionID : d.Header.SessionID;
        header.RequestID = requestID;
        header.ControlCode = code;
        TQRDOutgoingTransfer transfer(header, body, packetSize);
        std::vector<std::vector<uint8_t>> packets(static_cast<std::size_t>(transfer.PacketCount()));
        for (int32_t k = 0; k < transfer.PacketCount(); ++k) {
            transfer.BuildPacket(k, packets[static_cast<std::size_t>(k)]);
            StampPacket(packets[static_cast<std::size_t>(k)].data(), packets[static_cast<std::size_t>(k)].size(), FServerID);
        }
        return packets;
    }

private:
    void Run(std::stop_token stop) {
        std::vector<uint8_t> buffer(platform::MaxUdpDatagram);
        while (!stop.stop_requested()) {
            const platform::UdpReceiveResult got = FSocket.Receive(buffer.data(), buffer.size(), 200);
            // An unsuccessful receive or a datagram shorter than the header is dropped unrecorded,
            // and the stop request is checked again.
            if (got.Status != platform::UdpReceiveResult::Received || got.Size < PacketHeaderSize) continue;
            PeerDatagram d;
            d.Bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.Size));
            d.Header = TQRDPacketHeader::Read(d.Bytes.data());
            d.From = got.From;
            // Taken when the loop picks the datagram up: if a script sleeps 50 ms, one arriving
            // meanwhile is stamped up to 50 ms late.
            d.At = std::chrono::steady_clock::now();
            Script script;
            {
                std::lock_guard guard(FLock);
                FReceived.push_back(d);
                // Copied so the call below runs unlocked, letting a script use Received() or
                // SetScript() without deadlock.
                script = FScript;
            }
            if (script) script(*this, d);
            std::lock_guard guard(FLock);
            // Notifying after the script means a woken waiter normally finds its replies sent, but
            // a wait begun during the script can see the datagram earlier.
            FChanged.notify_all();
        }
    }

    platform::UdpSocket FSocket;
    platform::Ipv4Endpoint FLocal;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<PeerDatagram> FReceived;
    Script FScript;
    int32_t FServerID;
    // Declared last so it is destroyed, and thereby joined, before the socket, mutex and list its
    // loop uses.
    std::jthread FThread;
};

}  // namespace qrd::test
