/*
 * Runs a UDP socket with an optional listener thread that passes received datagrams to a callback.
 * Starting the listener opens and binds the socket if needed, and stopping it ends the thread
 * before the socket is closed. A reset, real or simulated, marks the object disconnected, calls
 * OnDisconnect and ends the listener loop; from then on sends are silently dropped. The remote
 * host, port and resolved address are shared between threads under FRemoteLock. A counted start
 * and stop holds the memory manager for the unit.
 */
#include "qrd/client/QRDNetwork.h"

#include <cerrno>
#include <cctype>
#include <vector>

#include "qrd/client/QRDClientErrors.h"
#include "qrd/client/QRDPacket.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

// ---- Names ------------------------------------------------------------------------

std::string ResolveHostAddress(const std::string& host) {
    // An empty host stands for all local interfaces. An empty result, in contrast, means failure,
    // which callers notice because it does not parse as an address.
    if (host.empty()) return "0.0.0.0";
    uint32_t address = 0;
    if (std::isdigit(static_cast<unsigned char>(host[0])) != 0)
        return platform::ParseIpv4(host, address) ? host : std::string();
    if (!platform::ResolveIpv4(host, address)) return std::string();
    return platform::FormatIpv4(address);
}

// ---- Unit start and stop ----------------------------------------------------------

namespace {

std::mutex gUnitLock;
int gUnitStarts = 0;
TQRDMemoryManager* gUnitMemory = nullptr;

}  // namespace

void StartUpNetwork() {
    std::lock_guard guard(gUnitLock);
    // Only the step from 0 to 1 acquires the manager; further starts just raise the count, and
    // each needs its own ShutDownNetwork.
    if (gUnitStarts++ == 0) gUnitMemory = AcquireMemoryManager();
}

void ShutDownNetwork() {
    std::lock_guard guard(gUnitLock);
    // A surplus stop is ignored; otherwise the count would go negative and the next start would
    // not acquire.
    if (gUnitStarts == 0) return;
    if (--gUnitStarts == 0 && gUnitMemory != nullptr) {
        ReleaseMemoryManager();
        gUnitMemory = nullptr;
    }
}

// ---- Listener ----------------------------------------------------------------------

TQRDListenerThread::TQRDListenerThread(TQRDapiNetwork& network)
    : TQRDThread("Client Network listener thread"), FapiNetwork(network) {}

// Cuts the current wait short, so a stop request is noticed without sitting out ListenerWaitMs.
void TQRDListenerThread::WakeUp() { FapiNetwork.FSocket.Interrupt(); }

// Loops until a stop request, a reset or a lost socket. The callbacks run on this thread, so a
// slow one delays the next receive.
void TQRDListenerThread::Execute(std::stop_token stop) {
    // Every datagram fits: a longer one than PacketSize is delivered, never lost.
    std::vector<uint8_t> buffer(platform::MaxUdpDatagram);
    while (!stop.stop_requested()) {
        // Taking and clearing the flag in one step makes one request give one report.
        if (FapiNetwork.FResetRequested.exchange(false)) {
            FapiNetwork.ReportReset(false);
            return;
        }
        const platform::UdpReceiveResult got = FapiNetwork.FSocket.Receive(buffer.data(), buffer.size(), ListenerWaitMs);
        CountWakeUp();
        // Looked at again after the wait, so a datagram that arrives together with a stop request
        // is not delivered.
        if (stop.stop_requested()) return;
        if (got.Status == platform::UdpReceiveResult::Received) {
            if (FapiNetwork.OnDataReceived)
                FapiNetwork.OnDataReceived(buffer.data(), static_cast<int32_t>(got.Size),
                                           platform::FormatIpv4(got.From.Address), got.From.Port);
            continue;
        }
        // A timeout or an interrupt is no error; the loop goes back to check its flags.
        if (got.Status != platform::UdpReceiveResult::Failed) continue;
        // A refusal here belongs to a datagram sent earlier. Without an OnDisconnect handler it is
        // treated as passing and listening goes on.
        if (got.Error == ECONNREFUSED && FapiNetwork.OnDisconnect) {
            FapiNetwork.ReportReset(false);
            return;
        }
        // A socket that is gone ends the loop; anything else is passing.
        if (got.Error == EBADF || got.Error == ENOTSOCK) return;
    }
}

// ---- Socket object --------------------------------------------------------------------

TQRDapiNetwork::TQRDapiNetwork(bool startListener) : FPacketSize(DefaultPacketSize), FRemotePort(DefaultServerPort) {
    // The port is already set by the initializer list, so this fills in a complete default
    // endpoint before a listener can start.
    SetRemoteHost("127.0.0.1");
    if (startListener) StartListener();
}

TQRDapiNetwork::~TQRDapiNetwork() {
    try {
        // The thread works on this object through a reference, so it has to end before the members
        // go. An exception leaving a destructor would end the program, hence the catch.
        if (FListener) StopListener();
    } catch (...) {
        // A failed close while the object goes: nothing to report to.
    }
    FDisconnected = true;
}

void TQRDapiNetwork::StartListener() {
    if (FListener) RaiseQRDError(ErrListenerStarted, MsgListenerStarted, {0});
    // The socket must be open before the thread starts, because the loop receives on it right
    // away.
    if (!FActive) OpenSocket();
    FListener = std::make_unique<TQRDListenerThread>(*this);
    FListener->Start();
}

void TQRDapiNetwork::StopListener() {
    if (!FListener) RaiseQRDError(ErrListenerNotStarted, MsgListenerNotStarted, {0});
    // The thread goes first; closing the socket under it would make its receive fail on a dead
    // descriptor.
    FListener->Close();
    FListener.reset();
    FActive = false;
    CloseSocket();
}

// Ends the thread but keeps the listener object and the open socket, so StartListener still raises
// until StopListener has run.
void TQRDapiNetwork::JoinListener() {
    if (FListener) FListener->Close();
}

void TQRDapiNetwork::OpenSocket() {
    if (const int error = FSocket.Open(); error != 0)
        RaiseQRDError(ErrOpenSocket, MsgOpenSocket, {std::string_view("socket"), error});
    uint32_t address = 0;
    if (!platform::ParseIpv4(ResolveHostAddress(FLocalHost), address)) {
        FSocket.Close();
        RaiseQRDError(ErrOpenSocket, MsgOpenSocket, {std::string_view("bind"), EADDRNOTAVAIL});
    }
    int lastError = 0;
    bool bound = false;
    int32_t port = FLocalPort;
    // Searches upward for a free port: with 12000 and 12001 in use, a start at 12000 binds 12002.
    // Only an address in use moves on to the next port; other errors end the search at once.
    for (; port >= 0 && port <= 65535; ++port) {
        lastError = FSocket.Bind({address, static_cast<uint16_t>(port)});
        if (lastError == 0) {
            bound = true;
            break;
        }
        if (lastError != EADDRINUSE) {
            FSocket.Close();
            RaiseQRDError(ErrOpenSocket, MsgOpenSocket, {std::string_view("bind"), lastError});
        }
    }
    // Also reached when the starting port is outside 0 to 65535, since the loop then never runs
    // and the reported error is 0.
    if (!bound) {
        FSocket.Close();
        RaiseQRDError(ErrOpenSocket, MsgOpenSocket, {std::string_view("bind: cannot bound"), lastError});
    }
    platform::Ipv4Endpoint local;
    // Asks the socket for its port, because binding to port 0 lets the system choose one. The
    // result replaces FLocalPort, so a later open starts its search from there.
    FLocalPort = FSocket.BoundEndpoint(local) == 0 ? local.Port : port;
    // What the system grants is its own business; a refusal leaves its default sizes.
    FSocket.SetBufferSizes(NetworkSocketBufferBytes, NetworkSocketBufferBytes);
    FActive = true;
}

void TQRDapiNetwork::CloseSocket() {
    FActive = false;
    if (const int error = FSocket.Close(); error != 0) RaiseQRDError(ErrCloseSocket, MsgCloseSocket, {error});
}

void TQRDapiNetwork::SetActive(bool value) {
    if (value == FActive) return;
    if (value)
        OpenSocket();
    else
        CloseSocket();
}

void TQRDapiNetwork::SendBuffer(const uint8_t* buffer, int32_t count) {
    if (FDisconnected) return;
    platform::Ipv4Endpoint to;
    {
        std::lock_guard guard(FRemoteLock);
        if (!FRemoteValid) RaiseQRDError(ErrSendPacket, MsgSendPacket, {EDESTADDRREQ});
        // Copied under the lock so that the system call below runs without it, and a slow send
        // does not hold up threads that read or change the remote address.
        to = FRemote;
    }
    if (const int error = FSocket.SendTo(buffer, static_cast<std::size_t>(count), to); error != 0)
        RaiseQRDError(ErrSendPacket, MsgSendPacket, {error});
}

// Also makes host and port the current remote address, so a later SendBuffer goes to the same
// place.
void TQRDapiNetwork::SendBufferTo(const uint8_t* buffer, int32_t count, const std::string& host, int32_t port) {
    if (FDisconnected) return;
    platform::Ipv4Endpoint to;
    {
        std::lock_guard guard(FRemoteLock);
        // The address is resolved again only for a different host or after a failed attempt, so
        // repeated sends to one host skip the lookup.
        if (host != FRemoteHost || !FRemoteValid) {
            FRemoteHost = host;
            uint32_t address = 0;
            FRemoteValid = platform::ParseIpv4(ResolveHostAddress(host), address);
            FRemote.Address = address;
        }
        FRemotePort = port;
        FRemote.Port = static_cast<uint16_t>(port);
        if (!FRemoteValid) RaiseQRDError(ErrSendPacket, MsgSendPacket, {EDESTADDRREQ});
        to = FRemote;
    }
    if (const int error = FSocket.SendTo(buffer, static_cast<std::size_t>(count), to); error != 0)
        RaiseQRDError(ErrSendPacket, MsgSendPacket, {error});
}

// The address is applied only when the socket is opened, so a running listener is stopped and
// started again. A socket open without a listener keeps its old address until it is reopened.
void TQRDapiNetwork::SetLocalHost(const std::string& value) {
    if (value == FLocalHost) return;
    const bool restart = FListener != nullptr;
    if (restart) StopListener();
    FLocalHost = value;
    if (restart) StartListener();
}

void TQRDapiNetwork::SetLocalPort(int32_t value) {
    if (value == FLocalPort) return;
    const bool restart = FListener != nullptr;
    if (restart) StopListener();
    FLocalPort = value;
    if (restart) StartListener();
}

std::string TQRDapiNetwork::RemoteHost() const {
    std::lock_guard guard(FRemoteLock);
    return FRemoteHost;
}

int32_t TQRDapiNetwork::RemotePort() const {
    std::lock_guard guard(FRemoteLock);
    return FRemotePort;
}

void TQRDapiNetwork::SetRemoteHost(const std::string& value) {
    std::lock_guard guard(FRemoteLock);
    // The same host is still tried again while it is unresolved, since a lookup that failed before
    // may succeed now.
    if (value == FRemoteHost && FRemoteValid) return;
    FRemoteHost = value;
    uint32_t address = 0;
    FRemoteValid = platform::ParseIpv4(ResolveHostAddress(value), address);
    FRemote = {address, static_cast<uint16_t>(FRemotePort)};
}

void TQRDapiNetwork::SetRemotePort(int32_t value) {
    std::lock_guard guard(FRemoteLock);
    FRemotePort = value;
    FRemote.Port = static_cast<uint16_t>(value);
}

void TQRDapiNetwork::GrantedBufferSizes(int& receiveBytes, int& sendBytes) const {
    receiveBytes = sendBytes = 0;
    FSocket.GetBufferSizes(receiveBytes, sendBytes);
}

void TQRDapiNetwork::SimulateReset() {
    // Set before the wake-up datagram goes out; in the other order the listener could wake, find
    // no request and go back to waiting. The empty datagram itself still reaches OnDataReceived,
    // with a count of 0.
    FResetRequested = true;
    // A datagram to itself wakes the listener's wait.
    platform::Ipv4Endpoint local;
    if (FSocket.BoundEndpoint(local) == 0) {
        // A socket bound to all interfaces reports the wildcard address, which names no particular
        // host, so the datagram goes to loopback instead.
        if (local.Address == platform::Ipv4Any) local.Address = platform::Ipv4Loopback;
        FSocket.SendTo("", 0, local);
    }
}

void TQRDapiNetwork::ReportReset(bool recv) {
    // Set before the handler runs, so sends made from within it are already dropped.
    FDisconnected = true;
    if (OnDisconnect) OnDisconnect(RemoteHost(), RemotePort(), recv);
}

}  // namespace qrd
