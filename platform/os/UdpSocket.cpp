#include "platform/os/UdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.Port);
    address.sin_addr.s_addr = htonl(endpoint.Address);
    return address;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& address) {
    return Ipv4Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

}  // namespace

std::string FormatIpv4(uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool ParseIpv4(std::string_view text, uint32_t& address) {
    // inet_pton takes exactly four decimal parts without leading zeros' octal meaning.
    if (text.size() > 15) return false;
    char buffer[16] = {};
    std::memcpy(buffer, text.data(), text.size());
    in_addr parsed{};
    if (::inet_pton(AF_INET, buffer, &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

bool ResolveIpv4(const std::string& host, uint32_t& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool ok = false;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in{};
            std::memcpy(&in, entry->ai_addr, sizeof in);
            address = ntohl(in.sin_addr.s_addr);
            ok = true;
            break;
        }
    }
    ::freeaddrinfo(found);
    return ok;
}

UdpSocket::~UdpSocket() {
    if (FHandle >= 0) ::close(FHandle);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : FHandle(std::exchange(other.FHandle, -1)),
      FReceiveTimeoutMs(other.FReceiveTimeoutMs.exchange(NoReceiveTimeout)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (FHandle >= 0) ::close(FHandle);
        FHandle = std::exchange(other.FHandle, -1);
        FReceiveTimeoutMs = other.FReceiveTimeoutMs.exchange(NoReceiveTimeout);
    }
    return *this;
}

int UdpSocket::Open() {
    if (FHandle >= 0) return EBUSY;
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (handle < 0) return errno;
    FHandle = handle;
    FReceiveTimeoutMs = NoReceiveTimeout;
    return 0;
}

int UdpSocket::Bind(const Ipv4Endpoint& local) {
    if (FHandle < 0) return EBADF;
    const sockaddr_in address = ToSockaddr(local);
    if (::bind(FHandle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
    return 0;
}

int UdpSocket::BoundEndpoint(Ipv4Endpoint& local) const {
    if (FHandle < 0) return EBADF;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&address), &length) != 0) return errno;
    local = FromSockaddr(address);
    return 0;
}

int UdpSocket::SendTo(const void* data, std::size_t size, const Ipv4Endpoint& to) {
    if (FHandle < 0) return EBADF;
    const sockaddr_in address = ToSockaddr(to);
    for (;;) {
        const ssize_t sent = ::sendto(FHandle, data, size, MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (sent >= 0) return static_cast<std::size_t>(sent) == size ? 0 : EMSGSIZE;
        if (errno != EINTR) return errno;
    }
}

UdpReceiveResult UdpSocket::Receive(void* buffer, std::size_t capacity, int timeoutMs) {
    UdpReceiveResult result;
    if (FHandle < 0) {
        result.Status = UdpReceiveResult::Failed;
        result.Error = EBADF;
        return result;
    }
    // One blocking call that waits and takes the datagram (a poll before it would be a second
    // system call per datagram); its time-out is set only when it changes.
    int flags = MSG_TRUNC;
    if (timeoutMs == 0) {
        flags |= MSG_DONTWAIT;
    } else if (FReceiveTimeoutMs.exchange(timeoutMs) != timeoutMs) {
        timeval timeout{};
        if (timeoutMs > 0) {
            timeout.tv_sec = timeoutMs / 1000;
            timeout.tv_usec = (timeoutMs % 1000) * 1000;
        }
        if (::setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
            FReceiveTimeoutMs = NoReceiveTimeout;
            result.Status = UdpReceiveResult::Failed;
            result.Error = errno;
            return result;
        }
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got =
        ::recvfrom(FHandle, buffer, capacity, flags, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got < 0) {
        // Nothing came within the time-out, or a signal broke the wait.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return result;
        result.Status = UdpReceiveResult::Failed;
        result.Error = errno;
        return result;
    }
    // A socket shut for reading by Interrupt answers at once with nothing and no sender.
    if (fromLength < sizeof from) return result;
    result.Status = UdpReceiveResult::Received;
    result.Truncated = static_cast<std::size_t>(got) > capacity;
    result.Size = result.Truncated ? capacity : static_cast<std::size_t>(got);
    result.From = FromSockaddr(from);
    return result;
}

void UdpSocket::Interrupt() {
    // On an unconnected datagram socket this answers ENOTCONN but still marks the socket shut
    // for reading and wakes a receiver waiting on it.
    if (FHandle >= 0) ::shutdown(FHandle, SHUT_RD);
}

int UdpSocket::Close() {
    if (FHandle < 0) return 0;
    const int handle = std::exchange(FHandle, -1);
    // Linux releases the descriptor even when close reports an error; it is never retried.
    return ::close(handle) == 0 ? 0 : errno;
}

int UdpSocket::SetBufferSizes(int receiveBytes, int sendBytes) {
    if (FHandle < 0) return EBADF;
    // A process allowed to administer the network gets the sizes beyond the system's ceiling
    // (net.core.rmem_max, wmem_max); any other gets them up to that ceiling.
    if (::setsockopt(FHandle, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBytes, sizeof receiveBytes) != 0 &&
        ::setsockopt(FHandle, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof receiveBytes) != 0)
        return errno;
    if (::setsockopt(FHandle, SOL_SOCKET, SO_SNDBUFFORCE, &sendBytes, sizeof sendBytes) != 0 &&
        ::setsockopt(FHandle, SOL_SOCKET, SO_SNDBUF, &sendBytes, sizeof sendBytes) != 0)
        return errno;
    return 0;
}

int UdpSocket::GetBufferSizes(int& receiveBytes, int& sendBytes) const {
    if (FHandle < 0) return EBADF;
    socklen_t length = sizeof receiveBytes;
    if (::getsockopt(FHandle, SOL_SOCKET, SO_RCVBUF, &receiveBytes, &length) != 0) return errno;
    length = sizeof sendBytes;
    if (::getsockopt(FHandle, SOL_SOCKET, SO_SNDBUF, &sendBytes, &length) != 0) return errno;
    return 0;
}

}  // namespace platform
