#pragma once
// The packet-level network and the base of the connection managers: TQRDNetwork owns a
// socket object, stamps the sender's ID and checksum on every packet it sends, hands the
// datagrams addressed to it to its manager and reopens its socket after a reset.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "qrd/client/QRDNetwork.h"
#include "qrd/client/QRDPacket.h"
#include "qrd/client/QRDTypesThread.h"

namespace qrd {

class TQRDNetwork;

// One received datagram with the network that received it and its sender.
struct TQRDNetworkPacket {
    std::vector<uint8_t> Packet;
    TQRDNetwork* Network = nullptr;
    std::string FromHost;
    int32_t FromPort = 0;
};

// Drops counted by reason.
enum class TQRDDropReason : int {
    TooShort,
    Magic,
    Destination,
    CRC,
    UnknownSession,
    WrongAddress,
    PacketNo,
    Limit,
    Throttled,
    Unpack,
    QueueFull,
    ControlCode,
    Cookie,  // a connect packet without a valid connect cookie (answered with one, nothing kept)
    Count
};

// What a manager counts: the tests' and the benchmark's view of its work.
struct TQRDManagerStatistics {
    std::atomic<uint64_t> DatagramsReceived{0};
    std::atomic<uint64_t> PacketsResent{0};
    std::atomic<int64_t> BytesHeld{0};
    std::atomic<uint64_t> Dropped[static_cast<int>(TQRDDropReason::Count)]{};

    void Drop(TQRDDropReason reason) { Dropped[static_cast<int>(reason)].fetch_add(1, std::memory_order_relaxed); }
    uint64_t DroppedFor(TQRDDropReason reason) const { return Dropped[static_cast<int>(reason)].load(); }
};

class TQRDBaseConnectionManager {
public:
    virtual ~TQRDBaseConnectionManager() = default;
    // A datagram addressed to the network's LocalClientID, on the listener thread; the
    // manager takes it over. It may send through a network (a network's sends never wait for
    // its listener), but it never calls into a session there, since a session may free the
    // network whose listener calls it.
    virtual void DataReceived(TQRDNetworkPacket packet) = 0;
    // The network saw a reset for the given remote address.
    virtual void NetworkDisconnected(TQRDNetwork& network, const std::string& fromHost, int32_t fromPort) = 0;

    TQRDManagerStatistics Statistics;
};

class TQRDNetwork {
public:
    // Draws LocalClientID, binds to localHost and localPort (searching upward when taken) and
    // starts listening.
    TQRDNetwork(TQRDBaseConnectionManager* manager, int32_t localPort, const std::string& localHost = "");
    // Stops the reset report and the listener; sends made meanwhile are dropped.
    ~TQRDNetwork();
    TQRDNetwork(const TQRDNetwork&) = delete;
    TQRDNetwork& operator=(const TQRDNetwork&) = delete;

    int32_t LocalClientID() const { return FLocalClient; }
    int32_t LocalPort() const;
    int32_t PacketSize() const;
    void SetPacketSize(int32_t value);

    // Stamps SourceID and the checksum into the datagram and sends it to host and port. Sends
    // of several threads go out side by side (each datagram is one system call); they share
    // the send lock, which the socket object's replacement takes alone and which is never held
    // while a listener is joined, so a listener may send. Raises 40030 when the system refuses
    // the send.
    void SendTo(const std::string& host, int32_t port, uint8_t* datagram, int32_t count);
    // Replaces the socket object by a new one on the same local port (searching upward when it
    // was taken meanwhile), keeping remote address and packet size.
    void ReopenNetwork();
    // The socket object (tests).
    TQRDapiNetwork& Socket() { return *FQRDNetwork; }
    // How often the socket object was replaced.
    int Reopened() const { return FReopened.load(); }
    // Wake-ups of the current listener.
    uint64_t ListenerWakeUps() const;
    // Whether the caller is this network's reset report (which must not free the network).
    bool OnResetThread() const;

private:
    class TResetThread;
    void Install(TQRDapiNetwork& network);
    void OnDataReceived(const uint8_t* buffer, int32_t count, const std::string& fromHost, int32_t fromPort);
    void OnDisconnect(const std::string& fromHost, int32_t fromPort, bool recv);

    // FCSect: the socket object's settings, its reopening and its end. FSendLock: shared by
    // sends; the socket object is replaced only under FCSect and FSendLock alone.
    mutable std::recursive_mutex FCSect;
    std::shared_mutex FSendLock;
    TQRDBaseConnectionManager* FManager;
    int32_t FLocalClient;
    std::unique_ptr<TQRDapiNetwork> FQRDNetwork;
    std::unique_ptr<TResetThread> FResetThread;
    std::atomic<bool> FStopped{false};
    std::atomic<bool> FResetRunning{false};
    std::atomic<int> FReopened{0};
};

}  // namespace qrd
