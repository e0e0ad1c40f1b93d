#pragma once
// The client connection manager: one network per local port shared by its sessions, the
// registry of session records, connecting and disconnecting, command transfers with
// acknowledgements and resends, reassembled answers, and the packet processor that feeds
// the records from incoming datagrams.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qrd/client/QRDConnection.h"
#include "qrd/client/QRDTransfer.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"

namespace qrd {

// What the manager needs of a client session. The manager's threads call a session only
// through its record, never after the record let it go.
class TQRDSessionLink {
public:
    virtual ~TQRDSessionLink() = default;
    virtual TQRDConnectParams& ConnectParams() = 0;
    virtual void DoOnError(int32_t errorCode, int32_t nativeError, const std::string& message) = 0;
    // The server closed the session.
    virtual void OnDisconnect() = 0;
    // The network reported a reset for the session's server.
    virtual void DoCloseSessionOnNetworkError() = 0;
    // A user message of the server, whole and unpacked; called on a message worker, one
    // message of the session at a time, in the order the server numbered them.
    virtual void ReceiveMessage(const std::vector<uint8_t>& message) { (void)message; }
};

// A new request, or the current request sent again.
enum class TQRDSendForm { NewRequest, Repeat };

// The packet queue's bounds.
inline constexpr std::size_t MaxQueuedDatagrams = 8192;
inline constexpr int64_t MaxQueuedBytes = int64_t{64} << 20;
// The largest answer a client reassembles.
inline constexpr int64_t MaxAnswerBytes = int64_t{1} << 30;
// The smallest PacketSize a session may use.
inline constexpr int32_t MinSessionPacketSize = 128;
// Message numbers of the server's message channel held at a time above the lowest one not
// yet delivered.
inline constexpr int32_t MessageWindow = 256;
// The message workers of a manager.
inline constexpr int MaxMessageWorkers = 4;

// One message of the server's channel between its first packet and its delivery.
struct TQRDMessageEntry {
    TQRDIncomingTransfer Packets{MaxAnswerBytes, static_cast<int32_t>(MaxAnswerBytes / (MinSessionPacketSize - 33)) + 1};
    bool Complete = false;
    bool Cancelled = false;
    bool Gap = false;               // the last packet is there, not every other
    std::vector<uint8_t> Body;
    uint32_t LastGapRequest = 0;
};

struct TQRDConnectionEntry {
    int32_t ConnectionID = 0;
    std::unique_ptr<TQRDNetwork> Network;
    int32_t Users = 0;
};

// One registered session. Every field is guarded by Lock; Changed is notified whenever the
// packet processor changes a status, a resend array or ControlCode.
struct TQRDClntSession {
    std::mutex Lock;
    std::condition_variable Changed;
    TQRDSessionLink* Session = nullptr;
    int32_t ClientSessionID = 0;   // the provisional session ID of the connect request
    int32_t ServerSessionID = 0;   // on the wire; the provisional ID until the connect answer
    int32_t CurrentRequestID = 0;
    int32_t ConnectionID = 0;
    int32_t RemoteConnectionID = 0;
    uint32_t AnswerTime = 0;
    int32_t AnswerStatus = 0;
    int32_t MsgSendStatus = 0;
    int32_t SendStatus = 0;
    int32_t ClientMessageID = 0;
    int8_t ControlCode = 0;
    bool Connected = false;        // the connect answer arrived
    bool ServerRefused = false;    // a pcDisconnect came while connecting
    bool AnswerTooLarge = false;
    std::vector<int32_t> PacketIDsToResend;
    std::vector<int32_t> MsgPacketIDsToResend;
    TQRDIncomingTransfer Packets{MaxAnswerBytes, static_cast<int32_t>(MaxAnswerBytes / (MinSessionPacketSize - 33)) + 1};
    uint32_t LastResendRequest = 0;
    // The server's address: the configured one until the connect answer, then the address the
    // answer came from.
    std::string RemoteHost;
    int32_t RemotePort = 0;
    int32_t ServerID = 0;
    TQRDNetwork* Network = nullptr;
    std::set<uint8_t> UnknownCodesReported;
    uint32_t Serial = 0;            // identifies the record in messages, never an address
    int32_t WaitForTimeOut = 0;
    int32_t RequestDelay = 0;
    // The connect cookie the server answered a connect request with: the next connect
    // request carries it in front (CookieFresh: not yet sent).
    std::vector<uint8_t> ConnectCookie;
    bool CookieFresh = false;
    // The server's round trip, measured from requests acknowledged without a resend; it
    // sets when a request's last packet is sent again and when an answer's gaps are asked
    // for again.
    TQRDRoundTripEstimator RoundTrip;
    int64_t RequestSentUs = 0;      // when the current transfer's first packet left
    bool RequestResent = false;     // a packet of it was sent again (no sample then)

    // The server's message channel: the entries of the numbers from DeliverNext (the lowest
    // not yet delivered) within MessageWindow; a number below it is a repeat.
    std::map<int32_t, TQRDMessageEntry> Messages;
    int32_t DeliverNext = 0;
    bool Delivering = false;        // a message worker delivers the session's messages
    std::size_t PeakMessageEntries = 0;
    int32_t MessageGaps = 0;        // entries whose last packet is there but not every other

    // A test transfer of the server (pcEchoTest, pcTuneTest) sent back by a message worker
    // with pcData; commands wait while one runs.
    TQRDIncomingTransfer EchoPackets{MaxAnswerBytes, static_cast<int32_t>(MaxAnswerBytes / (MinSessionPacketSize - 33)) + 1};
    int32_t EchoRequestID = 0;
    bool EchoActive = false;        // packets of an echo transfer are being gathered
    bool EchoDone = false;          // the echo of EchoRequestID was gathered (repeats acknowledged)
    bool EchoRunning = false;       // a worker sends it back

    // Calls of manager threads into Session that are running, with their threads.
    std::vector<std::thread::id> CallThreads;
};

class TQRDClientConnectionManager : public TQRDBaseConnectionManager {
public:
    TQRDClientConnectionManager();
    // Disconnects every session and joins every thread.
    ~TQRDClientConnectionManager() override;

    // Checks the settings (40159), registers the session on the network of its LocalPort and
    // exchanges the connect request and answer (40023, 40039).
    void Connect(TQRDSessionLink& session);
    // Sends one transfer and waits for its acknowledgement; every failure reaches the
    // session's DoOnError and is raised as 40040. The repeat form sends the current request
    // again under its own number (the caller gives the same bytes): the answer packets
    // received so far are dropped and the answer is awaited afresh.
    void SendBuffer(TQRDSessionLink& session, const uint8_t* buffer, int32_t size, uint8_t code,
                    TQRDSendForm form = TQRDSendForm::NewRequest);
    // Measures the session's AnswerTime with a pcTuneTest of TestPacketCount full packets
    // answered by the server, sets SendTimeOut (four answer times, at least MinSendTimeOut)
    // and ReceiveTimeOut, and reports the answer time with pcTuneResult. Only for sessions
    // with ConnectionParamsTunning.
    void TuneConnectionParamaters(TQRDSessionLink& session);
    // The current answer, joined and unpacked (40021, 40041, 40104, 40025, 40157, 40158).
    std::vector<uint8_t> ReceiveBuffer(TQRDSessionLink& session);
    // Sends one user message on the message channel; a failed one is cancelled with one
    // pcMessageCancel of its number, and the next message takes the next number.
    void SendMessage(TQRDSessionLink& session, const uint8_t* buffer, int32_t size);
    // Marks the session disconnected, sends pcDisconnect until acknowledged (40024) and
    // unregisters it (40021 when it was not registered).
    void Disconnect(TQRDSessionLink& session);
    void DisconnectAll();

    void DataReceived(TQRDNetworkPacket packet) override;
    void NetworkDisconnected(TQRDNetwork& network, const std::string& fromHost, int32_t fromPort) override;

    // The record of a registered session (nullptr when none).
    std::shared_ptr<TQRDClntSession> FindSession(TQRDSessionLink& session);
    std::size_t SessionCount();
    std::size_t ConnectionCount();
    // The network of a local port (nullptr when none).
    TQRDNetwork* NetworkOfPort(int32_t localPort);
    uint64_t ProcessorWakeUps() const;
    // Wake-ups of the message workers and of the resend timer, summed.
    uint64_t WorkerWakeUps() const;
    uint64_t ResendTimerWakeUps() const;
    // How often an incoming datagram woke the callers waiting on a session's record.
    uint64_t CallerWakeUps() const { return FCallerWakeUps.load(std::memory_order_relaxed); }

private:
    class TProcessorThread;
    class TMessageWorkers;
    class TResendTimer;
    struct TDeliveryPort;
    struct TWorkerJob {
        std::shared_ptr<TQRDClntSession> Record;
        bool Echo = false;
    };

    void CheckSettings(const TQRDConnectParams& params);
    TQRDNetwork& AcquireConnection(TQRDConnectParams& params, int32_t& connectionID);
    void ReleaseConnection(int32_t connectionID);
    // Unregisters the record and waits for the calls of other threads into its session
    // (bounded by WaitForTimeOut: false when some still run).
    bool RemoveSession(const std::shared_ptr<TQRDClntSession>& record, bool bounded = false);
    std::shared_ptr<TQRDClntSession> RequireSession(TQRDSessionLink& session);
    void SendConnectRequest(const std::shared_ptr<TQRDClntSession>& record, TQRDSessionLink& session);
    void ReadConnectAnswer(const std::shared_ptr<TQRDClntSession>& record, TQRDSessionLink& session);
    void SendDisconnect(const std::shared_ptr<TQRDClntSession>& record, const TQRDConnectParams& params, bool wait);
    void SendPackets(const std::shared_ptr<TQRDClntSession>& record, TQRDSessionLink& session,
                     TQRDTransferBody body, uint8_t code, TQRDSendForm form = TQRDSendForm::NewRequest);
    // A control packet made under the record's lock and sent after it was let go.
    struct TControlDatagram {
        TQRDNetwork* Network = nullptr;
        std::string Host;
        int32_t Port = 0;
        uint8_t Bytes[PacketHeaderSize] = {};
    };
    // A 33-byte control packet of the session (the record's lock held by the caller).
    void SendControl(TQRDClntSession& record, uint8_t code, int32_t requestID, int32_t packetNo);
    // The same, made only; false when the record has no network.
    static bool MakeControl(const TQRDClntSession& record, uint8_t code, int32_t requestID, int32_t packetNo,
                            TControlDatagram& out);
    static void SendMadeControl(TControlDatagram& control);
    // Whether handling the datagram may call into a session (the server's disconnect, an
    // unknown control code): such datagrams go through the packet processor thread.
    static bool CallsIntoSession(const std::vector<uint8_t>& bytes);
    // onListener: the caller is the listener of packet.Network, which outlives the call.
    void ProcessDatagram(TQRDNetworkPacket& packet, bool onListener = false);
    // deferredAck, when given, takes the acknowledgement of a completed answer instead of
    // sending it, so that the waiting caller is woken first. False when the packet changed
    // nothing a waiter of the record looks at (a packet of an answer that is neither its
    // first, its last nor the one completing it): the caller is not woken for each packet.
    bool ProcessSessionPacket(const std::shared_ptr<TQRDClntSession>& record, const TQRDPacketHeader& header,
                              TQRDNetworkPacket& packet, TControlDatagram* deferredAck = nullptr);
    std::shared_ptr<TQRDClntSession> SessionOfPacket(const TQRDPacketHeader& header);
    void ProcessMessagePacket(const std::shared_ptr<TQRDClntSession>& record, const TQRDPacketHeader& header,
                              TQRDNetworkPacket& packet);
    void ProcessEchoPacket(const std::shared_ptr<TQRDClntSession>& record, const TQRDPacketHeader& header,
                           TQRDNetworkPacket& packet);
    // Hands the session's next complete message to a worker when none delivers (record locked).
    void ScheduleDelivery(const std::shared_ptr<TQRDClntSession>& record);
    void RunJob(const TWorkerJob& job);
    // The packet processor's description for its error reports.
    std::string ProcessorDescription() const;
    void DeliverMessages(const std::shared_ptr<TQRDClntSession>& record);
    // Sends a gathered echo transfer back with pcData.
    void ReceiveAndEcho(const std::shared_ptr<TQRDClntSession>& record);
    // Asks again for the gaps of messages whose last packet arrived; the longest pause until
    // the next round (0: no gaps).
    uint32_t RequestMessageGaps();
    // The body packed and unpacked with the session's compression and transport cipher;
    // false when it cannot be.
    static bool PackBody(const TQRDConnectParams& params, const uint8_t* buffer, int32_t size, std::vector<uint8_t>& out);
    static bool UnpackBody(const TQRDConnectParams& params, std::vector<uint8_t>& body);
    // Commands wait until no echo transfer of the session runs.
    void WaitForSendingThreads(TQRDClntSession& record);
    // Waits until no call of another thread into the record's session runs (record locked).
    bool WaitForCalls(TQRDClntSession& record, std::unique_lock<std::mutex>& lock, bool bounded);

    std::mutex FCSect;  // counters, sessions and connections
    int32_t FSessionID = FirstClientSessionID;
    int32_t FConnectionID = FirstConnectionCounter;
    uint32_t FSerial = 0;
    std::string FApplication;
    std::map<TQRDSessionLink*, std::shared_ptr<TQRDClntSession>> FSessions;
    std::map<int32_t, TQRDConnectionEntry> FConnections;
    // Networks let go on their own reset thread, freed later from another thread.
    std::vector<std::unique_ptr<TQRDNetwork>> FGraveyard;
    void FreeGraveyard();

    std::mutex FQueueLock;
    std::condition_variable FQueueChanged;
    std::deque<TQRDNetworkPacket> FPacketQueue;
    int64_t FQueuedBytes = 0;
    bool FListenerStoped = false;
    std::atomic<uint64_t> FCallerWakeUps{0};
    std::unique_ptr<TProcessorThread> FPacketProcessorThread;
    std::unique_ptr<TMessageWorkers> FMessageWorkers;
    std::unique_ptr<TResendTimer> FResendTimer;
};

}  // namespace qrd
