// TQRDNetwork: the packet-level network of QRDConnection.h.
#include <cstring>

#include "qrd/client/QRDConnection.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

// Runs one reset report: reopens the socket, then tells the manager.
class TQRDNetwork::TResetThread final : public TQRDThread {
public:
    TResetThread(TQRDNetwork& network, std::string fromHost, int32_t fromPort, bool recv)
        : TQRDThread("Client Network reset thread"),
          FNetwork(network),
          FFromHost(std::move(fromHost)),
          FFromPort(fromPort),
          FRecv(recv) {}
    ~TResetThread() override { Close(); }

protected:
    void Execute(std::stop_token stop) override {
        try {
            if (!stop.stop_requested()) FNetwork.ReopenNetwork();
        } catch (...) {
            // A reopen that fails leaves the network silent; its sessions time out.
        }
        FNetwork.FResetRunning = false;
        if (FRecv || stop.stop_requested() || FNetwork.FManager == nullptr) return;
        // The manager may let the network go from here; nothing of this object is used after.
        try {
            FNetwork.FManager->NetworkDisconnected(FNetwork, FFromHost, FFromPort);
        } catch (...) {
        }
    }

private:
    TQRDNetwork& FNetwork;
    std::string FFromHost;
    int32_t FFromPort;
    bool FRecv;
};

TQRDNetwork::TQRDNetwork(TQRDBaseConnectionManager* manager, int32_t localPort, const std::string& localHost)
    : FManager(manager), FLocalClient(DrawLocalClientID()), FQRDNetwork(std::make_unique<TQRDapiNetwork>(false)) {
    Install(*FQRDNetwork);
    FQRDNetwork->SetLocalHost(localHost);
    FQRDNetwork->SetLocalPort(localPort);
    FQRDNetwork->StartListener();
}

TQRDNetwork::~TQRDNetwork() {
    FStopped = true;
    {
        // No listener reports a reset from here on. The listener is joined without the send
        // lock, which it may be waiting for.
        std::lock_guard guard(FCSect);
        try {
            FQRDNetwork->JoinListener();
        } catch (...) {
            // A failed stop while the network goes: nothing to report to.
        }
    }
    // A running report sees the stop and reopens nothing.
    FResetThread.reset();
    std::lock_guard guard(FCSect);
    std::lock_guard sending(FSendLock);
    try {
        if (FQRDNetwork->ListenerRunning()) FQRDNetwork->StopListener();
    } catch (...) {
    }
    FQRDNetwork.reset();
}

void TQRDNetwork::Install(TQRDapiNetwork& network) {
    network.OnDataReceived = [this](const uint8_t* buffer, int32_t count, const std::string& host, int32_t port) {
        OnDataReceived(buffer, count, host, port);
    };
    network.OnDisconnect = [this](const std::string& host, int32_t port, bool recv) { OnDisconnect(host, port, recv); };
}

int32_t TQRDNetwork::LocalPort() const {
    std::lock_guard guard(FCSect);
    return FQRDNetwork->LocalPort();
}

int32_t TQRDNetwork::PacketSize() const {
    std::lock_guard guard(FCSect);
    return FQRDNetwork->PacketSize();
}

void TQRDNetwork::SetPacketSize(int32_t value) {
    std::lock_guard guard(FCSect);
    FQRDNetwork->SetPacketSize(value);
}

bool TQRDNetwork::OnResetThread() const { return FResetThread != nullptr && FResetThread->IsCurrentThread(); }

uint64_t TQRDNetwork::ListenerWakeUps() const {
    std::lock_guard guard(FCSect);
    const TQRDListenerThread* listener = FQRDNetwork->Listener();
    return listener != nullptr ? listener->WakeUps() : 0;
}

void TQRDNetwork::SendTo(const std::string& host, int32_t port, uint8_t* datagram, int32_t count) {
    std::shared_lock guard(FSendLock);
    StampPacket(datagram, static_cast<std::size_t>(count), FLocalClient);
    FQRDNetwork->SendBufferTo(datagram, count, host, port);
}

void TQRDNetwork::ReopenNetwork() {
    std::lock_guard guard(FCSect);
    if (FStopped) return;
    const std::string remoteHost = FQRDNetwork->RemoteHost();
    const int32_t remotePort = FQRDNetwork->RemotePort();
    const int32_t localPort = FQRDNetwork->LocalPort();
    const std::string localHost = FQRDNetwork->LocalHost();
    const int32_t packetSize = FQRDNetwork->PacketSize();
    // The old listener ended when it reported the reset, so holding the send lock while it is
    // joined waits for nothing.
    std::lock_guard sending(FSendLock);
    FQRDNetwork.reset();
    auto network = std::make_unique<TQRDapiNetwork>(false);
    Install(*network);
    network->SetLocalHost(localHost);
    network->SetLocalPort(localPort);
    network->SetRemotePort(remotePort);
    network->SetRemoteHost(remoteHost);
    network->SetPacketSize(packetSize);
    FQRDNetwork = std::move(network);
    FQRDNetwork->StartListener();
    FReopened.fetch_add(1);
}

void TQRDNetwork::OnDataReceived(const uint8_t* buffer, int32_t count, const std::string& fromHost, int32_t fromPort) {
    if (FManager == nullptr) return;
    if (count < static_cast<int32_t>(PacketSourceIDOffset) ||
        static_cast<int32_t>(ReadUInt32LE(buffer + PacketDestinationIDOffset)) != FLocalClient) {
        FManager->Statistics.DatagramsReceived.fetch_add(1, std::memory_order_relaxed);
        FManager->Statistics.Drop(count < static_cast<int32_t>(PacketSourceIDOffset) ? TQRDDropReason::TooShort
                                                                                      : TQRDDropReason::Destination);
        return;
    }
    TQRDNetworkPacket packet;
    packet.Packet.assign(buffer, buffer + count);
    packet.Network = this;
    packet.FromHost = fromHost;
    packet.FromPort = fromPort;
    FManager->DataReceived(std::move(packet));
}

void TQRDNetwork::OnDisconnect(const std::string& fromHost, int32_t fromPort, bool recv) {
    if (FManager == nullptr || FStopped) return;
    // A report in progress covers this reset too.
    if (FResetRunning.exchange(true)) return;
    // On the listener thread: the report runs on its own thread, since reopening joins this
    // one. A previous report has ended, so replacing it joins at once.
    FResetThread = std::make_unique<TResetThread>(*this, fromHost, fromPort, recv);
    FResetThread->Start();
}

}  // namespace qrd
