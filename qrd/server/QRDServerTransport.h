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
#include "qrd/server/QRDServerAdmission.h"

namespace qrd {

class TQRDServerConnectionManager {
public:
    TQRDServerConnectionManager(const TQRDServerSettings& settings, std::shared_ptr<TQRDCommandHandler> handler);
    ~TQRDServerConnectionManager();

    void Start();
    void Stop();
    int32_t Port() const { return FLocal.Port; }
    std::size_t SessionCount();
    // Sends a user message to the session and waits for its acknowledgement; a message that
    // is not acknowledged within SendTimeOut is cancelled under its number. False when it
    // was not delivered.
    bool SendMessage(int32_t serverSessionID, const std::vector<uint8_t>& message);
    // Sends size bytes of test data with pcEchoTest and waits until the client sent them
    // back: the round trip in ms (the session's AnswerTime from then on), or -1.
    int32_t EchoTest(int32_t serverSessionID, int32_t size);
    // The session's measured answer time (0: not measured; -1: no such session).
    int32_t AnswerTime(int32_t serverSessionID);
    TQRDManagerStatistics Statistics;

private:
    struct TSession;
    struct TPendingConnect;
    class TWorker;
    class TChannelPort;
    struct TCommandLane;
    enum class TChannel { Message, Echo };
    using TConnectKey = std::tuple<uint32_t, uint16_t, int32_t, int32_t, int32_t>;

    void Listen(std::stop_token stop);
    void Tick(std::stop_token stop);
    // The session's command thread: its requests and user messages one at a time, in order,
    // then the end of the session.
    void RunLane(std::stop_token stop, TCommandLane* lane, int32_t id);
    std::vector<uint8_t> RunCommand(int32_t id, const std::string& host, const std::vector<uint8_t>& request);
    // Joins the threads of ended sessions that finished (all of them when all is set).
    void JoinLanes(bool all);
    void Process(const uint8_t* bytes, std::size_t size, const platform::Ipv4Endpoint& from);
    void ProcessConnect(const TQRDPacketHeader& header, const uint8_t* bytes, std::size_t size,
                        const platform::Ipv4Endpoint& from);
    void CompleteConnect(const TConnectKey& key, TPendingConnect& pending, const TQRDPacketHeader& header);
    void Refuse(const TQRDPacketHeader& header, const platform::Ipv4Endpoint& to, const char* reason);
    // Answers a connect packet that carries no valid cookie with a fresh one; nothing is kept.
    void SendCookie(const TQRDPacketHeader& header, const platform::Ipv4Endpoint& to);
    // A connect packet that may be kept: packet 0 behind a valid cookie, or a later packet of a
    // connect whose packet 0 was. Null when it is not kept.
    TPendingConnect* PendingFor(const TConnectKey& key, const TQRDPacketHeader& header, const uint8_t* bytes,
                                std::size_t size, const platform::Ipv4Endpoint& from, uint32_t now);
    void Log(const char* level, const std::string& event);
    void ProcessRequest(TSession& session, const TQRDPacketHeader& header, const uint8_t* bytes, std::size_t size);
    void ProcessMessage(TSession& session, const TQRDPacketHeader& header, const uint8_t* bytes, std::size_t size);
    // Stores the session's answer and sends its packets, unless sendNow is false: then the
    // caller sends the returned transfer (nullptr when the body cannot be packed).
    std::shared_ptr<TQRDOutgoingTransfer> SendAnswer(TSession& session, int32_t requestID, uint8_t code,
                                                     const std::vector<uint8_t>& plain, bool sendNow = true);
    // Every packet of a transfer to the given address.
    void SendTransfer(const TQRDOutgoingTransfer& transfer, const platform::Ipv4Endpoint& to);
    // A packet of the server's with the given fields and, for a cookie, a payload.
    void SendControlTo(const platform::Ipv4Endpoint& to, int32_t destination, int32_t connectionID, int32_t sessionID,
                       uint8_t code, int32_t requestID, int32_t packetNo, const uint8_t* payload = nullptr,
                       std::size_t payloadSize = 0);
    void SendControl(TSession& session, uint8_t code, int32_t requestID, int32_t packetNo = 0);
    void SendDatagram(std::vector<uint8_t>& datagram, const platform::Ipv4Endpoint& to);
    // Sends every packet of a transfer of the session and waits for its acknowledgement.
    bool Deliver(int32_t id, TChannel channel, const TQRDOutgoingTransfer& transfer);
    TQRDOutgoingTransfer SessionTransfer(const TSession& session, uint8_t code, int32_t requestID,
                                         std::vector<uint8_t> body) const;
    void ProcessEchoReturn(TSession& session, const TQRDPacketHeader& header, const uint8_t* bytes, std::size_t size);
    // Stores a datagram's body into In and counts the bytes it now holds; a packet refused for
    // its number or size is counted as dropped. Stored or Repeat: the packet was kept.
    // A packet that would take the owner (a session, or none for a connect) or the server
    // past its budget for unfinished requests is refused as TooLarge.
    TQRDStoreResult StorePacket(TQRDIncomingTransfer& In, const TQRDPacketHeader& header, bool last, const uint8_t* bytes,
                                std::size_t size, const TSession* owner);
    // Bytes the unfinished requests of the session hold.
    int64_t SessionRequestBytes(const TSession& s) const;
    // Bytes the session may still take for unfinished requests: the least of what is left of
    // its budget and of the server's, and the transfer limit.
    int64_t RequestAllowance(const TSession& s) const;
    // Refuses request r of the session with an error answer; what it held is freed.
    void RefuseRequest(TSession& s, int32_t r, int32_t code, const std::u16string& text);
    // Unpacks a session's body within its allowance, counted as held while it grows; false
    // (with the error code of a refusal, or 0 for a body that does not unpack) otherwise.
    // declared: the size the body says it unpacks to, once known.
    bool UnpackWithinBudget(TSession& s, std::vector<uint8_t>& body, int32_t& refusal, int64_t& declared);
    // Gives freed heap memory above the settings' amount back to the system, once a second.
    void ReleaseHeap(uint32_t now);
    void EndSession(int32_t id, bool notifyHandler, const char* cause);
    bool Throttled(const platform::Ipv4Endpoint& from, uint32_t now);
    void CountRefusal(const platform::Ipv4Endpoint& from, uint32_t now);
    std::size_t SessionsOfAddress(uint32_t address) const;
    int32_t DrawSessionID();
    // False when the block was accepted before for another connect identity; else remembers it.
    bool AcceptCheckBlock(const std::vector<uint8_t>& block, const TConnectKey& key);

    TQRDServerSettings FSettings;
    std::shared_ptr<TQRDCommandHandler> FHandler;
    platform::UdpSocket FSocket;
    platform::Ipv4Endpoint FLocal;
    std::mutex FSendLock;

    std::mutex FLock;  // sessions, pending connects, throttles
    // Acknowledgements and resend requests of the server's messages and echo tests, ended
    // sessions and the stop.
    std::condition_variable FTransfersChanged;
    std::map<int32_t, std::unique_ptr<TSession>> FSessions;
    std::map<TConnectKey, int32_t> FConnectIdentities;
    std::map<TConnectKey, std::unique_ptr<TPendingConnect>> FPending;
    // Refusals per sender (address and port): their recent times, until when the sender is
    // ignored, and when a refusal of it was last logged; the oldest senders go first.
    struct TRefusals {
        std::vector<uint32_t> Times;
        uint32_t IgnoredUntil = 0;
        bool Ignored = false;
        uint32_t Logged = 0;
        bool WasLogged = false;
    };
    TQRDRecentTable<uint64_t, TRefusals> FRefusals;
    TQRDLogLimiter FRefusalLog;
    TQRDConnectCookies FCookies;
    uint32_t FLastHeapRelease = 0;
    // Wakes the ticker before its period when an answer's resend falls due sooner.
    std::condition_variable FTickWake;
    uint32_t FNextTick = 0;
    std::map<int32_t, uint32_t> FEnded;  // ended session -> when
    // Digests of accepted crypto check blocks with their connect identities, oldest first out.
    std::map<std::string, TConnectKey> FAcceptedBlocks;
    std::deque<std::string> FAcceptedOrder;
    // Command threads of ended sessions, joined once they finished.
    std::vector<std::shared_ptr<TCommandLane>> FRetiredLanes;
    bool FStopping = false;

    // What the listener does once it let go of FLock after a datagram: wake the command
    // threads given work, then send the acknowledgement of a completed request, so that the
    // command starts while the acknowledgement leaves. Filled under FLock by the listener only.
    struct TAfterProcess {
        std::vector<std::shared_ptr<TCommandLane>> Lanes;
        std::vector<uint8_t> Ack;
        platform::Ipv4Endpoint AckTo;
    };
    TAfterProcess FAfter;
    void RunAfterProcess(TAfterProcess& after);

    std::jthread FListener;
    std::jthread FTicker;
};

}  // namespace qrd
