/*
 * Checks how a network passes datagrams and socket resets to its manager, over real UDP sockets on
 * the local machine. A peer sends, the network filters by destination and length, and the manager
 * receives the packet or its drop counters rise. Arrivals are handled on a listener thread, so the
 * recording manager stores them under a lock and the tests wait on its condition variable before
 * looking.
 */
#include "qrd/client/QRDConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "qrd/foundation/QRDValueBytes.h"

namespace {

using namespace qrd;

// A manager that records what its networks hand it.
class RecordingManager : public TQRDBaseConnectionManager {
public:
    // Guards both lists, which the network's calls fill while the test thread waits on them.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TQRDNetworkPacket> Packets;
    std::vector<std::pair<std::string, int32_t>> Disconnects;

    void DataReceived(TQRDNetworkPacket packet) override {
        std::lock_guard guard(Lock);
        Packets.push_back(std::move(packet));
        Changed.notify_all();
    }
    void NetworkDisconnected(TQRDNetwork&, const std::string& host, int32_t port) override {
        std::lock_guard guard(Lock);
        Disconnects.emplace_back(host, port);
        Changed.notify_all();
    }
    template <typename Pred>
    bool WaitUntil(Pred pred) {
        // The condition is tested before the first wait, so an event that came earlier is not
        // missed. It runs with Lock held and must not take it again. After 10 seconds without
        // success the result is false.
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(10), pred);
    }
};

std::vector<uint8_t> Datagram(int32_t destination, std::size_t size) {
    // Write is given no length, so size must cover the whole header; bytes behind the header keep
    // 0x33.
    std::vector<uint8_t> bytes(size, 0x33);
    TQRDPacketHeader header;
    header.Magic = ServerMagic;
    header.DestinationID = destination;
    header.ControlCode = pcCommand;
    header.Write(bytes.data());
    return bytes;
}

TEST(Network, HandsItsManagerTheDatagramsAddressedToIt) {
    RecordingManager manager;
    // Port 0 leaves the choice to the system, so tests running side by side do not collide;
    // LocalPort gives the real number.
    TQRDNetwork network(&manager, 0);
    EXPECT_GE(network.LocalClientID(), MinLocalClientID);
    TQRDapiNetwork peer;
    peer.SetRemotePort(network.LocalPort());
    const std::vector<uint8_t> big = Datagram(network.LocalClientID(), 2000);
    const std::vector<uint8_t> other = Datagram(network.LocalClientID() + 1, 40);
    const std::vector<uint8_t> tiny(11, 0);
    // The two datagrams to be dropped go first. Once the valid one reaches the manager, both
    // counters have been raised and need no wait of their own, and finding it at index 0 shows
    // that neither was handed over.
    peer.SendBuffer(other.data(), static_cast<int32_t>(other.size()));
    peer.SendBuffer(tiny.data(), static_cast<int32_t>(tiny.size()));
    peer.SendBuffer(big.data(), static_cast<int32_t>(big.size()));
    ASSERT_TRUE(manager.WaitUntil([&] { return !manager.Packets.empty(); }));
    EXPECT_EQ(manager.Packets[0].Packet, big);
    EXPECT_EQ(manager.Packets[0].Network, &network);
    EXPECT_EQ(manager.Packets[0].FromHost, "127.0.0.1");
    EXPECT_EQ(manager.Packets[0].FromPort, peer.LocalPort());
    EXPECT_EQ(manager.Statistics.DroppedFor(TQRDDropReason::Destination), 1u);
    EXPECT_EQ(manager.Statistics.DroppedFor(TQRDDropReason::TooShort), 1u);
}

TEST(Network, StampsItsIDAndTheChecksumOnEverySend) {
    RecordingManager manager, peerManager;
    TQRDNetwork network(&manager, 0);
    TQRDNetwork peer(&peerManager, 0);
    // Addressed to the peer's own ID, or the peer would drop it. The source is left unset here, so
    // the ID read back below must come from the sending network.
    std::vector<uint8_t> datagram = Datagram(peer.LocalClientID(), 50);
    network.SendTo("127.0.0.1", peer.LocalPort(), datagram.data(), static_cast<int32_t>(datagram.size()));
    ASSERT_TRUE(peerManager.WaitUntil([&] { return !peerManager.Packets.empty(); }));
    const std::vector<uint8_t>& got = peerManager.Packets[0].Packet;
    // The checksum covers the source ID, so it is valid only if the ID was written first.
    EXPECT_TRUE(PacketCRCValid(got.data(), got.size()));
    EXPECT_EQ(TQRDPacketHeader::Read(got.data()).SourceID, network.LocalClientID());
}

TEST(Network, AResetReopensTheSocketOnItsPortAndTellsTheManager) {
    RecordingManager manager;
    TQRDNetwork network(&manager, 0);
    const int32_t port = network.LocalPort();
    std::vector<uint8_t> datagram = Datagram(1, 40);
    // No one has to listen on port 40000. The send only gives the network a remote address, which
    // it names to the manager after the reset.
    network.SendTo("127.0.0.1", 40000, datagram.data(), static_cast<int32_t>(datagram.size()));
    network.Socket().SimulateReset();
    ASSERT_TRUE(manager.WaitUntil([&] { return !manager.Disconnects.empty(); }));
    EXPECT_EQ(manager.Disconnects[0], std::make_pair(std::string("127.0.0.1"), int32_t{40000}));
    // Read without a further wait, so the new socket has to be in place before the manager is
    // told.
    EXPECT_EQ(network.Reopened(), 1);
    EXPECT_EQ(network.LocalPort(), port);
    EXPECT_FALSE(network.Socket().Disconnected());
    // The new socket receives.
    TQRDapiNetwork peer;
    peer.SetRemotePort(port);
    const std::vector<uint8_t> after = Datagram(network.LocalClientID(), 40);
    peer.SendBuffer(after.data(), static_cast<int32_t>(after.size()));
    ASSERT_TRUE(manager.WaitUntil([&] { return !manager.Packets.empty(); }));
}

}  // namespace
