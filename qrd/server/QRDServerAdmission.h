#pragma once
// What the server checks before a client may cost it anything: connect cookies that prove a
// sender receives at its address, a table of recent entries bounded in size, and a limit on
// log lines per second.

#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include "platform/os/UdpSocket.h"
#include "qrd/client/QRDPacket.h"

namespace qrd {

// Stateless connect cookies: an authentication code (HMAC with RIPEMD-256, cut to 16 bytes)
// under a secret drawn from the kernel when the server starts, over the client's address,
// port, local client ID, connection ID, provisional session ID and a time stamp in seconds.
// A cookie is good for LifetimeSeconds; only its sender's address can have read it.
class TQRDConnectCookies {
public:
    static constexpr uint32_t LifetimeSeconds = 30;
    struct TIdentity {
        platform::Ipv4Endpoint From;
        int32_t SourceID = 0;
        int32_t ConnectionID = 0;
        int32_t SessionID = 0;
    };

    TQRDConnectCookies();
    ~TQRDConnectCookies();
    TQRDConnectCookies(const TQRDConnectCookies&) = delete;
    TQRDConnectCookies& operator=(const TQRDConnectCookies&) = delete;

    TQRDConnectCookie Make(const TIdentity& identity, uint32_t nowSeconds) const;
    // Whether cookie (ConnectCookieSize bytes) was made for identity within the lifetime.
    bool Check(const uint8_t* cookie, const TIdentity& identity, uint32_t nowSeconds) const;

private:
    void Code(const TIdentity& identity, uint32_t stamp, uint8_t* out) const;
    uint8_t FSecret[32];
};

// A map of at most Capacity entries that drops its least recently touched entry for a new
// one, so that a flood of senders costs a bounded amount of memory.
template <class TKey, class TValue>
class TQRDRecentTable {
public:
    explicit TQRDRecentTable(std::size_t capacity) : FCapacity(capacity < 1 ? 1 : capacity) {}

    // The entry of key (nullptr when there is none); a found entry becomes the newest.
    TValue* Find(const TKey& key) {
        auto it = FIndex.find(key);
        if (it == FIndex.end()) return nullptr;
        FOrder.splice(FOrder.end(), FOrder, it->second);
        return &it->second->second;
    }
    // The entry of key, made (value-initialised) when absent; the oldest goes when full.
    TValue& Touch(const TKey& key) {
        if (TValue* found = Find(key)) return *found;
        if (FIndex.size() >= FCapacity) {
            FIndex.erase(FOrder.front().first);
            FOrder.pop_front();
        }
        FOrder.emplace_back(key, TValue{});
        FIndex.emplace(key, std::prev(FOrder.end()));
        return FOrder.back().second;
    }
    void Erase(const TKey& key) {
        auto it = FIndex.find(key);
        if (it == FIndex.end()) return;
        FOrder.erase(it->second);
        FIndex.erase(it);
    }
    // Erases every entry for which drop(key, value) answers true.
    template <class TDrop>
    void EraseIf(TDrop drop) {
        for (auto it = FOrder.begin(); it != FOrder.end();) {
            if (drop(it->first, it->second)) {
                FIndex.erase(it->first);
                it = FOrder.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::size_t Size() const { return FIndex.size(); }

private:
    using TOrder = std::list<std::pair<TKey, TValue>>;
    std::size_t FCapacity;
    TOrder FOrder;
    std::map<TKey, typename TOrder::iterator> FIndex;
};

// At most PerSecond lines in each second of the clock; the lines held back are counted.
class TQRDLogLimiter {
public:
    explicit TQRDLogLimiter(int32_t perSecond) : FPerSecond(perSecond) {}
    // Whether a line may be written at now (ms); false counts it as held back.
    bool Allow(uint32_t now);
    // The lines held back since the last call, once their second is over (0 otherwise).
    uint64_t TakeHeldBack(uint32_t now);

private:
    int32_t FPerSecond;
    uint32_t FSecondStart = 0;
    int32_t FInSecond = 0;
    bool FStarted = false;
    uint64_t FHeldBack = 0;
};

}  // namespace qrd
