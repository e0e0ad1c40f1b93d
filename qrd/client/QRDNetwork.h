#pragma once
// The UDP socket object of the client and the server: a socket bound with a port search,
// its listener thread, which receives every datagram (up to 65,507 bytes) with a bounded
// wait and hands it on, the reset report, name resolution, and the unit's start and stop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/UdpSocket.h"
#include "qrd/client/QRDTypesThread.h"

namespace qrd {

// "" gives "0.0.0.0"; a host starting with a digit is kept when it is a dotted IPv4 address
// and gives "" otherwise; a name gives its first IPv4 address, "" when it is not found.
std::string ResolveHostAddress(const std::string& host);

// The unit's start and stop, counted: the first start takes the memory manager and the
// thread list of reset reports; the last stop joins those threads and lets both go. 40034
// and 40035 report a failed start or stop of the thread list.
void StartUpNetwork();
void ShutDownNetwork();

// The longest wait of a listener between looks at its stop request (it is woken at once on
// a stop, so this bounds only its idle wake-ups).
inline constexpr int ListenerWaitMs = 250;
// The socket buffers a network asks for.
inline constexpr int NetworkSocketBufferBytes = 4 * 1024 * 1024;
// The receive buffer of a server's socket: a burst of every client's first pass lands there.
inline constexpr int ServerReceiveBufferBytes = 32 * 1024 * 1024;

class TQRDapiNetwork;

class TQRDListenerThread final : public TQRDThread {
public:
    explicit TQRDListenerThread(TQRDapiNetwork& network);
    ~TQRDListenerThread() override { Close(); }

protected:
    void Execute(std::stop_token stop) override;
    void WakeUp() override;

private:
    TQRDapiNetwork& FapiNetwork;
};

class TQRDapiNetwork {
public:
    using TQRDDataReceivedNotifyEvent =
        std::function<void(const uint8_t* buffer, int32_t count, const std::string& fromHost, int32_t fromPort)>;
    using TQRDDisconnectNotifyEvent = std::function<void(const std::string& fromHost, int32_t fromPort, bool recv)>;

    // Defaults: PacketSize 1464, LocalHost "", LocalPort 0 (the system's choice), RemoteHost
    // the loopback address, RemotePort 12007. With startListener the socket is opened and its
    // listener started.
    explicit TQRDapiNetwork(bool startListener = true);
    // Stops the listener (errors ignored).
    ~TQRDapiNetwork();
    TQRDapiNetwork(const TQRDapiNetwork&) = delete;
    TQRDapiNetwork& operator=(const TQRDapiNetwork&) = delete;

    // 40028 when a listener runs; opens the socket unless Active; starts the listener.
    void StartListener();
    // 40029 when none runs; stops and joins it and closes the socket.
    void StopListener();
    // Stops and joins the listener, if one runs, and leaves the socket open for sends;
    // StopListener still closes it.
    void JoinListener();
    bool ListenerRunning() const { return FListener != nullptr; }

    // An IPv4 UDP socket bound to ResolveHostAddress(LocalHost) and LocalPort, searching
    // upward from a taken port up to 65535 (40032 "socket", "bind", "bind: cannot bound").
    void OpenSocket();
    // 40033 when the close fails.
    void CloseSocket();
    bool Active() const { return FActive; }
    void SetActive(bool value);

    // Sends one datagram to the remote address (resolved when the host was set); 40030 on
    // failure; nothing after a reset was seen.
    void SendBuffer(const uint8_t* buffer, int32_t count);
    // The same to host and port, which become the remote address (resolved when they differ
    // from the current one). Safe from several threads at once: each datagram goes where its
    // caller said.
    void SendBufferTo(const uint8_t* buffer, int32_t count, const std::string& host, int32_t port);

    int32_t PacketSize() const { return FPacketSize; }
    // The listener always receives up to 65,507 bytes, so a new size restarts nothing.
    void SetPacketSize(int32_t value) { FPacketSize = value; }
    const std::string& LocalHost() const { return FLocalHost; }
    void SetLocalHost(const std::string& value);
    int32_t LocalPort() const { return FLocalPort; }
    void SetLocalPort(int32_t value);
    std::string RemoteHost() const;
    void SetRemoteHost(const std::string& value);
    int32_t RemotePort() const;
    void SetRemotePort(int32_t value);
    bool Disconnected() const { return FDisconnected.load(); }
    // The port the socket is bound to, and its buffer sizes as granted (0 when closed).
    void GrantedBufferSizes(int& receiveBytes, int& sendBytes) const;
    const TQRDListenerThread* Listener() const { return FListener.get(); }

    // Test hook: the listener reports a reset once, as if the system had reported one.
    void SimulateReset();

    TQRDDataReceivedNotifyEvent OnDataReceived;
    TQRDDisconnectNotifyEvent OnDisconnect;

private:
    friend class TQRDListenerThread;
    // Called on the listener thread when the socket reported a reset.
    void ReportReset(bool recv);

    platform::UdpSocket FSocket;
    int32_t FPacketSize;
    std::string FLocalHost;
    int32_t FLocalPort = 0;
    mutable std::mutex FRemoteLock;
    std::string FRemoteHost;
    int32_t FRemotePort;
    platform::Ipv4Endpoint FRemote;  // resolved when host or port are set
    bool FRemoteValid = false;
    std::unique_ptr<TQRDListenerThread> FListener;
    bool FActive = false;
    std::atomic<bool> FDisconnected{false};
    std::atomic<bool> FResetRequested{false};
};

}  // namespace qrd
