/*
 * Checks the UDP endpoint against real sockets: host resolution, the choice of a local port,
 * starting and stopping the listener, delivery, and behaviour after a reset. Datagrams arrive
 * through a callback on the listener thread, so the tests collect them in a locked inbox and wait
 * for a given number. An endpoint built with false stays idle until StartListener, which leaves
 * time to set its port, host and callbacks first.
 */
#include "qrd/client/QRDNetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qrd/foundation/QRDExcept.h"

namespace {

using namespace qrd;

// The message and native code of what fn raises.
std::pair<std::string, int32_t> Raised(const std::function<void()>& fn) {
    // Only engine errors are caught; another exception escapes and fails the test. Code 0 stands
    // for no error, so a missing one fails the comparison with the expected code.
    try {
        fn();
    } catch (const EQRDException& e) {
        return {e.what(), e.NativeError};
    }
    return {"nothing raised", 0};
}

// Three consecutive free ports on 127.0.0.1 (checked by binding, then released).
int32_t ThreeFreePorts() {
    // Gives up after 100 attempts and returns 0, which the caller has to check.
    for (int attempt = 0; attempt < 100; ++attempt) {
        platform::UdpSocket probe;
        platform::Ipv4Endpoint local;
        // Binding to port 0 lets the system pick a port, and BoundEndpoint tells which one it was.
        if (probe.Open() != 0 || probe.Bind({platform::Ipv4Any, 0}) != 0 || probe.BoundEndpoint(local) != 0) continue;
        // The probe itself holds the first port, so it must let go before the loop binds the three
        // in turn.
        probe.Close();
        // The highest port tried is local.Port + 2, which for 65533 is exactly 65535.
        if (local.Port > 65533) continue;
        bool free = true;
        for (int k = 0; k < 3 && free; ++k) {
            platform::UdpSocket s;
            free = s.Open() == 0 && s.Bind({platform::Ipv4Any, static_cast<uint16_t>(local.Port + k)}) == 0;
        }
        if (free) return local.Port;
    }
    return 0;
}

// Received datagrams, with a wait for the next one.
struct Inbox {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::vector<uint8_t>> Datagrams;
    std::vector<std::pair<std::string, int32_t>> Senders;

    void Add(const uint8_t* buffer, int32_t count, const std::string& host, int32_t port) {
        std::lock_guard guard(Lock);
        // Copies the bytes, so the inbox does not depend on the buffer once the callback returns.
        Datagrams.emplace_back(buffer, buffer + count);
        Senders.emplace_back(host, port);
        Changed.notify_all();
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock lock(Lock);
        // Counts all datagrams since the inbox was made, not just new ones: WaitFor(2) is met at
        // once if two are already there.
        return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Datagrams.size() >= count; });
    }
};

TEST(ResolveHostAddress, FollowsItsFourRules) {
    struct Case {
        const char* Host;
        const char* Address;
    };
    // An empty address means failure, as for "1x", which is neither an address nor a known name.
    // An empty host is no failure but gives the wildcard address. Names under .invalid are
    // reserved and never resolve.
    const Case cases[] = {
        {"", "0.0.0.0"},
        {"10.1.2.3", "10.1.2.3"},
        {"1x", ""},
        {"localhost", "127.0.0.1"},
        {"no-such-host.invalid", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveHostAddress(c.Host), c.Address) << c.Host;
}

TEST(ApiNetwork, BindsToThePortOfTheSystemsChoice) {
    // The default constructor starts the listener itself, so the port is already bound here.
    TQRDapiNetwork network;
    EXPECT_TRUE(network.Active());
    EXPECT_TRUE(network.ListenerRunning());
    EXPECT_GT(network.LocalPort(), 0);
    platform::UdpSocket other;
    ASSERT_EQ(other.Open(), 0);
    // A second bind must fail, which proves that the reported port is the one really held.
    EXPECT_EQ(other.Bind({platform::Ipv4Loopback, static_cast<uint16_t>(network.LocalPort())}), EADDRINUSE);
    int receive = 0, send = 0;
    network.GrantedBufferSizes(receive, send);
    EXPECT_GT(receive, 0);
}

TEST(ApiNetwork, SearchesUpwardFromATakenPort) {
    const int32_t p = ThreeFreePorts();
    ASSERT_NE(p, 0);
    platform::UdpSocket first, second;
    ASSERT_EQ(first.Open(), 0);
    ASSERT_EQ(second.Open(), 0);
    // p and p + 1 are taken and p + 2 stays free, so the search has to step up twice.
    ASSERT_EQ(first.Bind({platform::Ipv4Any, static_cast<uint16_t>(p)}), 0);
    ASSERT_EQ(second.Bind({platform::Ipv4Any, static_cast<uint16_t>(p + 1)}), 0);
    TQRDapiNetwork network(false);
    network.SetLocalPort(p);
    network.StartListener();
    EXPECT_EQ(network.LocalPort(), p + 2);
}

TEST(ApiNetwork, ThePortSearchEndsAt65535) {
    platform::UdpSocket holder;
    ASSERT_EQ(holder.Open(), 0);
    // Whoever holds 65535, the bind fails with "address in use".
    holder.Bind({platform::Ipv4Any, 65535});
    TQRDapiNetwork network(false);
    network.SetLocalPort(65535);
    // There is no higher port to try, so the error of the bind itself is raised; 98 is the Linux
    // number for an address in use.
    const auto [message, code] = Raised([&] { network.StartListener(); });
    EXPECT_EQ(code, 40032);
    EXPECT_EQ(message,
              "Cannot open socket. Function \"bind: cannot bound\" returned socket error 98 - Native error: 40032");
    // A failed start leaves the endpoint as if it had never been started.
    EXPECT_FALSE(network.Active());
    EXPECT_FALSE(network.ListenerRunning());
}

TEST(ApiNetwork, StartingOrStoppingTwiceIsRefused) {
    TQRDapiNetwork network;
    // The listener already runs since construction. Socket error 0 in the text shows that the
    // refusal comes from the endpoint's state and not from a socket call.
    const auto started = Raised([&] { network.StartListener(); });
    EXPECT_EQ(started.second, 40028);
    EXPECT_EQ(started.first, "Network listener is already started. Socket error 0 - Native error: 40028");
    network.StopListener();
    EXPECT_FALSE(network.Active());
    const auto stopped = Raised([&] { network.StopListener(); });
    EXPECT_EQ(stopped.second, 40029);
    EXPECT_EQ(stopped.first, "Network listener is not started. Socket error 0 - Native error: 40029");
    // A stopped endpoint can be started again.
    network.StartListener();
    EXPECT_TRUE(network.ListenerRunning());
}

TEST(ApiNetwork, DeliversDatagramsLongerThanItsPacketSize) {
    // Declared before the receiver and so destroyed after it, which keeps it alive for as long as
    // the callback may use it.
    Inbox inbox;
    TQRDapiNetwork receiver(false);
    // Set before the listener starts, so its thread never sees the callback change.
    receiver.OnDataReceived = [&](const uint8_t* b, int32_t n, const std::string& h, int32_t p) { inbox.Add(b, n, h, p); };
    receiver.StartListener();
    TQRDapiNetwork sender;
    sender.SetRemoteHost("localhost");
    sender.SetRemotePort(receiver.LocalPort());
    std::vector<uint8_t> big(2000);
    // The values repeat only every 256 bytes, so lost or shifted parts show in the comparison.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    sender.SendBuffer(big.data(), static_cast<int32_t>(big.size()));
    std::vector<uint8_t> longest(platform::MaxUdpDatagram, 0x42);
    sender.SendBuffer(longest.data(), static_cast<int32_t>(longest.size()));
    ASSERT_TRUE(inbox.WaitFor(2));
    EXPECT_EQ(inbox.Datagrams[0], big);
    EXPECT_EQ(inbox.Datagrams[1], longest);
    EXPECT_EQ(inbox.Senders[0], std::make_pair(std::string("127.0.0.1"), sender.LocalPort()));
    // A new packet size restarts nothing.
    const TQRDListenerThread* listener = receiver.Listener();
    receiver.SetPacketSize(65507);
    EXPECT_EQ(receiver.Listener(), listener);
}

TEST(ApiNetwork, ASendToAnUnresolvableHostFails) {
    TQRDapiNetwork sender(false);
    // The bad host is accepted here and at the start of the listener; the error comes only when a
    // send needs the address.
    sender.SetRemoteHost("1x");
    sender.StartListener();
    uint8_t byte = 0;
    const auto raised = Raised([&] { sender.SendBuffer(&byte, 1); });
    EXPECT_EQ(raised.second, 40030);
}

TEST(ApiNetwork, AReportedResetSilencesTheSocketObject) {
    Inbox inbox;
    TQRDapiNetwork receiver(false);
    receiver.OnDataReceived = [&](const uint8_t* b, int32_t n, const std::string& h, int32_t p) { inbox.Add(b, n, h, p); };
    receiver.StartListener();

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::tuple<std::string, int32_t, bool>> resets;
    TQRDapiNetwork network(false);
    network.SetRemoteHost("127.0.0.1");
    network.SetRemotePort(receiver.LocalPort());
    // Locks because the report can arrive on a different thread from the one that waits below.
    network.OnDisconnect = [&](const std::string& host, int32_t port, bool recv) {
        std::lock_guard guard(lock);
        resets.emplace_back(host, port, recv);
        changed.notify_all();
    };
    network.StartListener();
    network.SimulateReset();
    {
        // The inner scope gives the lock back before the checks that follow.
        std::unique_lock wait(lock);
        ASSERT_TRUE(changed.wait_for(wait, std::chrono::seconds(10), [&] { return !resets.empty(); }));
    }
    EXPECT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0], std::make_tuple(std::string("127.0.0.1"), receiver.LocalPort(), false));
    EXPECT_TRUE(network.Disconnected());
    // Sends are dropped without an error; the receiver hears nothing of them.
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_NO_THROW(network.SendBuffer(bytes, 3));
    // A dropped send cannot be waited for, so a later one-byte datagram marks the end. When it
    // arrives as the only entry, the three bytes were not delivered.
    TQRDapiNetwork probe;
    probe.SetRemotePort(receiver.LocalPort());
    probe.SendBuffer(bytes, 1);
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.Datagrams.size(), 1u);
    EXPECT_EQ(inbox.Datagrams[0].size(), 1u);
}

TEST(ApiNetwork, AnIdleListenerWakesAFewTimesASecond) {
    TQRDapiNetwork network;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // An upper bound only: it fails a listener that spins instead of blocking, and tolerates an
    // uneven pace.
    EXPECT_LE(network.Listener()->WakeUps(), 10u);
    // A stop is seen at once, not after the listener's wait.
    network.StopListener();
}

}  // namespace
