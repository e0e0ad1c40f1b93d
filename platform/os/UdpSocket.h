#pragma once
// An IPv4 UDP socket and IPv4 name resolution. Every operation reports failure by its
// errno value (0 on success), which the engines map to their own codes.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// An IPv4 address (host byte order) and a port.
struct Ipv4Endpoint {
    uint32_t Address = 0;
    uint16_t Port = 0;

    bool operator==(const Ipv4Endpoint&) const = default;
};

inline constexpr uint32_t Ipv4Any = 0;               // 0.0.0.0
inline constexpr uint32_t Ipv4Loopback = 0x7F000001;  // 127.0.0.1

// The largest payload of one IPv4 UDP datagram.
inline constexpr std::size_t MaxUdpDatagram = 65507;

// "a.b.c.d" of an address.
std::string FormatIpv4(uint32_t address);
// A strict dotted quad ("10.1.2.3"); false for anything else.
bool ParseIpv4(std::string_view text, uint32_t& address);
// The first IPv4 address of a host name or dotted quad (getaddrinfo, thread-safe).
// False when the name is not found.
bool ResolveIpv4(const std::string& host, uint32_t& address);
// Whether an address lies in 127.0.0.0/8.
inline bool IsLoopbackIpv4(uint32_t address) { return (address >> 24) == 127; }

// What one receive brought.
struct UdpReceiveResult {
    enum Kind { Received, TimedOut, Failed } Status = TimedOut;
    std::size_t Size = 0;       // bytes stored in the buffer
    bool Truncated = false;     // the datagram was longer than the buffer
    Ipv4Endpoint From;
    int Error = 0;              // errno when Failed
};

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A new socket (close-on-exec); EBUSY when one is already open.
    int Open();
    bool IsOpen() const { return FHandle >= 0; }
    int Bind(const Ipv4Endpoint& local);
    // The local address and port the socket is bound to.
    int BoundEndpoint(Ipv4Endpoint& local) const;
    // Sends one datagram; EMSGSIZE when it was not sent whole.
    int SendTo(const void* data, std::size_t size, const Ipv4Endpoint& to);
    // Waits up to timeoutMs (negative: without a bound) for one datagram and receives it into
    // the buffer; a longer datagram is cut to the buffer and marked Truncated. A wait broken
    // by Interrupt reports TimedOut.
    UdpReceiveResult Receive(void* buffer, std::size_t capacity, int timeoutMs);
    // Wakes a thread waiting in Receive (it then returns TimedOut); the socket stays usable
    // for sending and stays bound, but receives no more.
    void Interrupt();
    // Closes the socket; a later Open makes a new one.
    int Close();
    // Asks for receive and send buffers of the given sizes (the system may grant others: up
    // to its ceiling, unless the process may administer the network).
    int SetBufferSizes(int receiveBytes, int sendBytes);
    int GetBufferSizes(int& receiveBytes, int& sendBytes) const;
    int Handle() const { return FHandle; }

private:
    // The receive time-out the socket holds (NoReceiveTimeout: none set yet).
    static constexpr int NoReceiveTimeout = -2;
    int FHandle = -1;
    std::atomic<int> FReceiveTimeoutMs{NoReceiveTimeout};
};

}  // namespace platform
