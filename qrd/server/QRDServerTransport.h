#pragma once
// The server's transport: one socket on exactly its port, the sessions of its clients,
// reassembled requests, acknowledgements, resends, stored answers, pings and the refusals
// that keep hostile input harmless.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/os/UdpSocket.h"
#include "qrd/client/QRDConnection.h"
#include "qrd/client/QRDTransfer.h"
#include "qrd/client/QRDTypesThread.h"
#include "qrd/server/QRDServer.h"

namespace qrd {

class TQRDServerConnectionManager {
public:
    TQRDServerConnectionManager(const TQRDServerSettings& settings, std::shared_ptr<TQRDCommandHandler> handler);
    ~TQRDServerConnectionManager();

    void Start();
    void Stop();
    int32_t Port() const { return FLocal.Port; }
    std::size_t SessionCount();
    TQRDManagerStatistics Statistics;

private:
    struct TSession;
    struct TPendingConnect;
    class TWorker;
    using TConnectKey = std::tuple<uint32_t, uint16_t, int32_t, int32_t, int32_t>;

    void Listen(std::stop_token stop);
    void Tick(std::stop_token stop);
    void RunCommands(std::stop_token stop);
    void Process(const uint8_t* bytes, std::size_t size, const platform::Ipv4Endpoint& from);
    void ProcessConnect(const TQRDPacketHeader& header, const uint8_t* bytes, std::size_t size,
                        const platform::Ipv4Endpoint& from);
    void CompleteConnect(const TConnectKey& key, TPendingConnect& pending, const TQRDPacketHeader& header);
    void Refuse(const TQRDPacketHeader& header, const platform::Ipv4Endpoint& to, const char* reason);
    void Log(const char* level, const std::string& event);
    void ProcessRequest(TSession& session, const TQRDPacketHeader& header, const uint8_t* bytes, std::size_t size);
    void ProcessMessage(TSession& session, const TQRDPacketHeader& header, const uint8_t* bytes, std::size_t size);
    void SendAnswer(TSession& session, int32_t requestID, uint8_t code, const std::vector<uint8_t>& plain);
    void SendControlTo(const platform::Ipv4Endpoint& to, int32_t destination, int32_t connectionID, int32_t sessionID,
                       uint8_t code, int32_t requestID, int32_t packetNo);
    void SendControl(TSession& session, uint8_t code, int32_t requestID, int32_t packetNo = 0);
    void SendDatagram(std::vector<uint8_t>& datagram, const platform::Ipv4Endpoint& to);
    void EndSession(int32_t id, bool notifyHandler, const char* cause);
    bool Throttled(uint32_t address, uint32_t now);
    void CountRefusal(uint32_t address, uint32_t now);
    int32_t DrawSessionID();
    // False when the block was accepted before for another connect identity; else remembers it.
    bool AcceptCheckBlock(const std::vector<uint8_t>& block, const TConnectKey& key);

    TQRDServerSettings FSettings;
    std::shared_ptr<TQRDCommandHandler> FHandler;
    platform::UdpSocket FSocket;
    platform::Ipv4Endpoint FLocal;
    std::mutex FSendLock;

    std::mutex FLock;  // sessions, pending connects, throttles
    std::condition_variable FCommandsChanged;
    std::map<int32_t, std::unique_ptr<TSession>> FSessions;
    std::map<TConnectKey, int32_t> FConnectIdentities;
    std::map<TConnectKey, std::unique_ptr<TPendingConnect>> FPending;
    std::map<uint32_t, std::vector<uint32_t>> FRefusals;
    std::map<uint32_t, uint32_t> FIgnoredUntil;
    // When a refusal of an address was last logged.
    std::map<uint32_t, uint32_t> FRefusalLogged;
    std::map<int32_t, uint32_t> FEnded;  // ended session -> when
    // Digests of accepted crypto check blocks with their connect identities, oldest first out.
    std::map<std::string, TConnectKey> FAcceptedBlocks;
    std::deque<std::string> FAcceptedOrder;
    std::deque<std::pair<int32_t, int32_t>> FCommands;  // (session, request) ready to run
    std::deque<std::pair<TQRDClientInfo, std::vector<uint8_t>>> FMessages;  // ready for the hook
    bool FStopping = false;

    std::jthread FListener;
    std::jthread FTicker;
    std::jthread FCommandRunner;
};

}  // namespace qrd
