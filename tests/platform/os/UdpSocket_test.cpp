/*
 * Exercises the IPv4 text helpers and then real datagrams between sockets on the loopback address.
 * BoundSocket opens, binds and reads back its endpoint in that order, and the endpoint becomes the
 * destination for the other socket and the expected sender. Calls that return a number give 0 or
 * an errno value, while Receive returns a result with a status, so a timeout is told apart from a
 * failure. Receives that expect data wait up to 5000 ms, so a lost datagram fails the test instead
 * of hanging it.
 */
#include "platform/os/UdpSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using platform::Ipv4Endpoint;
using platform::UdpReceiveResult;
using platform::UdpSocket;

// A socket bound to 127.0.0.1 on a port of the system's choice.
struct BoundSocket {
    UdpSocket Socket;
    Ipv4Endpoint Local;

    BoundSocket() {
        EXPECT_EQ(Socket.Open(), 0);
        // Port 0 asks the system for a free port, so the number is known only after BoundEndpoint
        // has filled Local.
        EXPECT_EQ(Socket.Bind({platform::Ipv4Loopback, 0}), 0);
        EXPECT_EQ(Socket.BoundEndpoint(Local), 0);
    }
};

TEST(Ipv4Text, FormatsAndParsesDottedQuadsOnly) {
    // Addresses are numbers with the first part in the highest byte: 0x0A, 0x01, 0x02, 0x03 read
    // as 10.1.2.3.
    EXPECT_EQ(platform::FormatIpv4(0x0A010203), "10.1.2.3");
    EXPECT_EQ(platform::FormatIpv4(0), "0.0.0.0");
    EXPECT_EQ(platform::FormatIpv4(0xFFFFFFFF), "255.255.255.255");
    struct Case {
        const char* Text;
        bool Ok;
        uint32_t Address;
    };
    const Case cases[] = {
        {"10.1.2.3", true, 0x0A010203}, {"127.0.0.1", true, platform::Ipv4Loopback},
        {"0.0.0.0", true, 0},           {"1x", false, 0},
        {"1.2.3", false, 0},            {"256.1.1.1", false, 0},
        {"1.2.3.4.5", false, 0},        {"", false, 0},
        {"1.2.3.4 ", false, 0},         {"1111111111111111111", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(platform::ParseIpv4(c.Text, address), c.Ok) << c.Text;
        // The output is compared only after a successful parse; what a refused text leaves in it
        // is not part of this check.
        if (c.Ok) {
            EXPECT_EQ(address, c.Address) << c.Text;
        }
    }
}

TEST(Ipv4Text, ResolvesNamesToTheirFirstIpv4Address) {
    uint32_t address = 0;
    ASSERT_TRUE(platform::ResolveIpv4("localhost", address));
    EXPECT_EQ(address, platform::Ipv4Loopback);
    ASSERT_TRUE(platform::ResolveIpv4("10.1.2.3", address));
    EXPECT_EQ(address, 0x0A010203u);
    // The .invalid top-level domain is reserved and never names a real host, so the lookup has to
    // fail.
    EXPECT_FALSE(platform::ResolveIpv4("no-such-host.invalid", address));
    EXPECT_TRUE(platform::IsLoopbackIpv4(0x7F000002));
    EXPECT_FALSE(platform::IsLoopbackIpv4(0x0A000001));
}

TEST(UdpSocket, BindsToAPortOfTheSystemsChoiceAndRefusesATakenOne) {
    BoundSocket first;
    EXPECT_EQ(first.Local.Address, platform::Ipv4Loopback);
    EXPECT_NE(first.Local.Port, 0);

    UdpSocket second;
    ASSERT_EQ(second.Open(), 0);
    EXPECT_EQ(second.Bind(first.Local), EADDRINUSE);
    // The failed Bind leaves the socket open, so a second Open answers EBUSY. Close then succeeds,
    // and succeeds again on the closed socket.
    EXPECT_EQ(second.Open(), EBUSY);
    EXPECT_EQ(second.Close(), 0);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.Close(), 0);

    UdpSocket closed;
    Ipv4Endpoint local;
    EXPECT_EQ(closed.Bind(first.Local), EBADF);
    EXPECT_EQ(closed.BoundEndpoint(local), EBADF);
    EXPECT_EQ(closed.SendTo("x", 1, first.Local), EBADF);
    char buffer[4];
    const UdpReceiveResult got = closed.Receive(buffer, sizeof buffer, 0);
    EXPECT_EQ(got.Status, UdpReceiveResult::Failed);
    EXPECT_EQ(got.Error, EBADF);
}

TEST(UdpSocket, SendsAndReceivesDatagramsWithTheirSender) {
    BoundSocket a, b;
    // Size 0 matters because an empty datagram must arrive as Received with Size 0, not look like
    // a timeout. The last size is the largest that one datagram may hold.
    const std::vector<size_t> sizes = {0, 1, 33, 1464, 2000, platform::MaxUdpDatagram};
    for (size_t size : sizes) {
        std::vector<char> out(size);
        // The pattern depends on the size as well as the position, so data of an earlier round
        // would not match. With size 33 the first bytes are 33, 40 and 47.
        for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + size);
        ASSERT_EQ(a.Socket.SendTo(out.data(), out.size(), b.Local), 0) << size;
        std::vector<char> in(platform::MaxUdpDatagram);
        const UdpReceiveResult got = b.Socket.Receive(in.data(), in.size(), 5000);
        ASSERT_EQ(got.Status, UdpReceiveResult::Received) << size;
        EXPECT_EQ(got.Size, size);
        EXPECT_FALSE(got.Truncated);
        EXPECT_EQ(got.From, a.Local);
        // Only the bytes sent are compared; the receive buffer is larger and the rest of it has no
        // meaning.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << size;
    }
    // Too long for one datagram: refused, nothing sent.
    std::vector<char> tooLong(platform::MaxUdpDatagram + 1);
    EXPECT_EQ(a.Socket.SendTo(tooLong.data(), tooLong.size(), b.Local), EMSGSIZE);
}

TEST(UdpSocket, CutsALongerDatagramToTheBufferAndMarksIt) {
    BoundSocket a, b;
    const std::string text = "0123456789";
    ASSERT_EQ(a.Socket.SendTo(text.data(), text.size(), b.Local), 0);
    char buffer[4] = {};
    const UdpReceiveResult got = b.Socket.Receive(buffer, sizeof buffer, 5000);
    ASSERT_EQ(got.Status, UdpReceiveResult::Received);
    EXPECT_TRUE(got.Truncated);
    // Size is the number of bytes stored, 4, and not the 10 that were sent.
    EXPECT_EQ(got.Size, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // The rest of the datagram is gone; the next receive waits for a new one.
    EXPECT_EQ(b.Socket.Receive(buffer, sizeof buffer, 0).Status, UdpReceiveResult::TimedOut);
}

TEST(UdpSocket, AReceiveWithoutDataTimesOutAndInterruptWakesAWaiter) {
    BoundSocket a;
    char buffer[8];
    EXPECT_EQ(a.Socket.Receive(buffer, sizeof buffer, 1).Status, UdpReceiveResult::TimedOut);

    UdpReceiveResult got;
    // Nothing is sent to this socket, so the waiter relies on Interrupt to return. It writes got
    // and buffer by reference, and got may be read only after join.
    std::thread waiter([&] { got = a.Socket.Receive(buffer, sizeof buffer, -1); });
    // Gives the waiter time to enter Receive before the interrupt comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    a.Socket.Interrupt();
    waiter.join();
    EXPECT_EQ(got.Status, UdpReceiveResult::TimedOut);
}

TEST(UdpSocket, BufferSizesAreAskedForAndReported) {
    BoundSocket a;
    ASSERT_EQ(a.Socket.SetBufferSizes(256 * 1024, 128 * 1024), 0);
    int receive = 0, send = 0;
    ASSERT_EQ(a.Socket.GetBufferSizes(receive, send), 0);
    // Linux doubles what it is asked for, within its limits.
    EXPECT_GT(receive, 0);
    // Only positive sizes are expected, because the system may grant other values than the 256 KiB
    // and 128 KiB asked for.
    EXPECT_GT(send, 0);
    UdpSocket closed;
    EXPECT_EQ(closed.SetBufferSizes(1, 1), EBADF);
    EXPECT_EQ(closed.GetBufferSizes(receive, send), EBADF);
}

TEST(UdpSocket, MovesItsHandle) {
    BoundSocket a;
    // Finding the same number after both moves shows that the open handle itself was passed on,
    // not a new socket opened.
    const int handle = a.Socket.Handle();
    UdpSocket moved(std::move(a.Socket));
    EXPECT_EQ(moved.Handle(), handle);
    EXPECT_FALSE(a.Socket.IsOpen());
    UdpSocket assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Handle(), handle);
    EXPECT_FALSE(moved.IsOpen());
}

}  // namespace
