#pragma once
// A UDP relay between clients and one server address that drops, duplicates, reorders,
// delays and corrupts datagrams, each direction with its own seeded rates. Delays go through
// a timed queue, so they bound no throughput. Each client address gets its own upstream
// socket, so the server sees the relay as its peer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <thread>
#include <vector>

#include <poll.h>

#include "platform/os/UdpSocket.h"

namespace qrd::test {

struct FaultRates {
    double Drop = 0, Duplicate = 0, Reorder = 0, Corrupt = 0;
    int DelayMinMs = 0, DelayMaxMs = 0;
    bool DropAll = false;
};

// The bad network of the end-to-end tests: 10 % of datagrams lost, 5 % duplicated, 5 %
// reordered, 1 % corrupted, each delayed 1-3 ms.
inline FaultRates BadNetwork() {
    FaultRates rates;
    rates.Drop = 0.10;
    rates.Duplicate = 0.05;
    rates.Reorder = 0.05;
    rates.DelayMinMs = 1;
    rates.DelayMaxMs = 3;
    rates.Corrupt = 0.01;
    return rates;
}

struct FaultCounters {
    std::atomic<uint64_t> Forwarded{0}, Dropped{0}, Duplicated{0}, Reordered{0}, Delayed{0}, Corrupted{0};
};

class FaultRelay {
public:
    static constexpr int BufferBytes = 4 << 20;
    FaultRelay(platform::Ipv4Endpoint server, uint32_t seed) : FServer(server), FRandom(seed) {
        FFront.Open();
        FFront.Bind({platform::Ipv4Loopback, 0});
        FFront.BoundEndpoint(FFrontLocal);
        // The buffers the client and the server ask for: a burst of a large transfer is lost
        // only as the rates say, not in a socket buffer of the relay's.
        FFront.SetBufferSizes(BufferBytes, BufferBytes);
        FThread = std::jthread([this](std::stop_token stop) { Run(stop); });
    }
    ~FaultRelay() {
        FThread.request_stop();
        FThread.join();
    }

    int32_t Port() const { return FFrontLocal.Port; }
    // Rates toward the server and toward the clients; may change while it runs.
    void SetRates(const FaultRates& up, const FaultRates& down) {
        std::lock_guard guard(FLock);
        FUp = up;
        FDown = down;
    }
    // Drops each datagram for which dropIf answers true (before the rates apply); may change
    // while it runs.
    void SetDropIf(std::function<bool(const std::vector<uint8_t>& datagram, bool up)> dropIf) {
        std::lock_guard guard(FLock);
        FDropIf = std::move(dropIf);
    }
    FaultCounters Up, Down;

private:
    struct Held {
        std::chrono::steady_clock::time_point Due;
        uint64_t Order;
        std::vector<uint8_t> Bytes;
        platform::UdpSocket* Via;
        platform::Ipv4Endpoint To;
        bool operator>(const Held& o) const { return Due != o.Due ? Due > o.Due : Order > o.Order; }
    };

    void Run(std::stop_token stop) {
        std::vector<uint8_t> buffer(platform::MaxUdpDatagram);
        while (!stop.stop_requested()) {
            std::vector<pollfd> fds{{FFront.Handle(), POLLIN, 0}};
            std::vector<std::pair<platform::Ipv4Endpoint, platform::UdpSocket*>> ups;
            for (auto& [client, socket] : FUpstream) {
                fds.push_back({socket->Handle(), POLLIN, 0});
                ups.emplace_back(platform::Ipv4Endpoint{client.first, client.second}, socket.get());
            }
            // Sleeps until the next datagram or the next delayed one is due.
            int wait = 50;
            if (!FQueue.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(FQueue.top().Due -
                                                                                        std::chrono::steady_clock::now());
                wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50));
            }
            ::poll(fds.data(), fds.size(), wait);
            const auto now = std::chrono::steady_clock::now();
            while (!FQueue.empty() && FQueue.top().Due <= now) {
                const Held& h = FQueue.top();
                h.Via->SendTo(h.Bytes.data(), h.Bytes.size(), h.To);
                FQueue.pop();
            }
            if (fds[0].revents & POLLIN) {
                const auto got = FFront.Receive(buffer.data(), buffer.size(), 0);
                if (got.Status == platform::UdpReceiveResult::Received) {
                    auto& up = FUpstream[{got.From.Address, got.From.Port}];
                    if (!up) {
                        up = std::make_unique<platform::UdpSocket>();
                        up->Open();
                        up->Bind({platform::Ipv4Loopback, 0});
                        up->SetBufferSizes(BufferBytes, BufferBytes);
                    }
                    Forward({buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.Size)}, *up, FServer, true);
                }
            }
            for (std::size_t i = 0; i < ups.size(); ++i) {
                if (!(fds[i + 1].revents & POLLIN)) continue;
                const auto got = ups[i].second->Receive(buffer.data(), buffer.size(), 0);
                if (got.Status == platform::UdpReceiveResult::Received)
                    Forward({buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.Size)}, FFront, ups[i].first, false);
            }
        }
    }

    void Forward(std::vector<uint8_t> bytes, platform::UdpSocket& via, platform::Ipv4Endpoint to, bool up) {
        FaultRates rates;
        std::function<bool(const std::vector<uint8_t>&, bool)> dropIf;
        {
            std::lock_guard guard(FLock);
            rates = up ? FUp : FDown;
            dropIf = FDropIf;
        }
        FaultCounters& counters = up ? Up : Down;
        if (dropIf && dropIf(bytes, up)) {
            ++counters.Dropped;
            return;
        }
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        if (rates.DropAll || chance(FRandom) < rates.Drop) {
            ++counters.Dropped;
            return;
        }
        if (!bytes.empty() && chance(FRandom) < rates.Corrupt) {
            std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
            bytes[at(FRandom)] ^= static_cast<uint8_t>(1u << (FRandom() % 8));
            ++counters.Corrupted;
        }
        int delay = rates.DelayMinMs;
        if (rates.DelayMaxMs > rates.DelayMinMs) delay += static_cast<int>(FRandom() % static_cast<uint32_t>(rates.DelayMaxMs - rates.DelayMinMs + 1));
        if (delay > 0) ++counters.Delayed;
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
        // A reordered datagram is held until the next one of its direction has gone.
        std::optional<Held> held;
        std::swap(held, up ? FHeldUp : FHeldDown);
        const bool duplicate = chance(FRandom) < rates.Duplicate;
        if (chance(FRandom) < rates.Reorder && !held) {
            (up ? FHeldUp : FHeldDown) = Held{due, FOrder++, bytes, &via, to};
            ++counters.Reordered;
            return;
        }
        FQueue.push(Held{due, FOrder++, bytes, &via, to});
        if (duplicate) {
            FQueue.push(Held{due, FOrder++, bytes, &via, to});
            ++counters.Duplicated;
        }
        if (held) {
            held->Due = due;
            held->Order = FOrder++;
            FQueue.push(std::move(*held));
        }
        ++counters.Forwarded;
    }

    platform::Ipv4Endpoint FServer;
    platform::UdpSocket FFront;
    platform::Ipv4Endpoint FFrontLocal;
    std::map<std::pair<uint32_t, uint16_t>, std::unique_ptr<platform::UdpSocket>> FUpstream;
    std::mutex FLock;
    FaultRates FUp, FDown;
    std::function<bool(const std::vector<uint8_t>&, bool)> FDropIf;
    std::mt19937 FRandom;
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> FQueue;
    std::optional<Held> FHeldUp, FHeldDown;
    uint64_t FOrder = 0;
    std::jthread FThread;
};

}  // namespace qrd::test
