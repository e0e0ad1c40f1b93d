#pragma once
// The state the server keeps per client session: its address and identity, the request
// being reassembled, the stored answer, the message channels both ways, the echo test, and
// the idle pings.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qrd/client/QRDTransfer.h"
#include "qrd/server/QRDServerTransport.h"

namespace qrd {

// A session's command thread with what it has to do.
struct TQRDServerConnectionManager::TCommandLane {
    enum class TKind { Request, Message, End };
    struct TItem {
        TKind Kind = TKind::Request;
        int32_t RequestID = 0;
        std::vector<uint8_t> Body;
        TQRDClientInfo Client;
        bool NotifyHandler = true;
    };
    std::condition_variable_any Changed;
    std::deque<TItem> Items;
    bool Finished = false;
    std::jthread Thread;
};

struct TQRDServerConnectionManager::TSession {
    int32_t ID = 0;
    platform::Ipv4Endpoint Client;
    int32_t ClientID = 0;
    int32_t ConnectionID = 0;
    int32_t ProvisionalID = 0;
    TConnectKey Key;
    uint8_t CompressionAlgorithm = 0;
    uint8_t CompressionMode = 0;
    int32_t PacketSize = DefaultPacketSize;
    std::string Application;
    std::unique_ptr<TQRDIncomingTransfer> Incoming;
    int32_t IncomingRequestID = 0;
    bool IncomingActive = false;
    uint32_t LastGapRequest = 0;
    int32_t LastRequestID = 0;
    bool HasLastRequest = false;
    // The session's command thread and whether a request of it is queued or running.
    std::shared_ptr<TCommandLane> Lane;
    bool CommandBusy = false;
    // Shared with the command thread that sends its first pass without the manager's lock.
    std::shared_ptr<TQRDOutgoingTransfer> Answer;
    int32_t AnswerRequestID = 0;
    bool AnswerAcked = true;
    uint32_t AnswerStart = 0;
    uint32_t NextResend = 0;
    int64_t Interval = 0;
    // The round trip measured from answers acknowledged without a resend; it sets the time
    // an unacknowledged answer or a request's gap waits before it is sent or asked again.
    TQRDRoundTripEstimator RoundTrip;
    int64_t AnswerSentUs = 0;
    bool AnswerResent = false;
    uint32_t LastRepeat = 0;
    std::unique_ptr<TQRDOutgoingTransfer> ConnectAnswer;
    uint32_t LastActivity = 0;
    int PingsSent = 0;
    uint32_t LastPing = 0;
    uint32_t LastCrcResend = 0;
    bool DisconnectAcked = false;
    // The message channel: messages are numbered from 0; NextMessage is the lowest not done.
    std::unique_ptr<TQRDIncomingTransfer> MsgIncoming;
    int32_t NextMessage = 0;
    // The server's messages to the client: numbered from 0, a cancelled one included; one
    // at a time.
    int32_t NextOutMessage = 0;
    bool MsgSending = false;
    int32_t MsgOutNumber = 0;
    bool MsgOutAcked = false;
    std::vector<int32_t> MsgResend;
    // The echo test: sent under the client's current request number, acknowledged by the
    // client, then returned with pcData.
    bool EchoPending = false;
    int32_t EchoRequestID = 0;
    bool EchoAcked = false;
    std::vector<int32_t> EchoResend;
    std::unique_ptr<TQRDIncomingTransfer> EchoIn;
    bool EchoComplete = false;
    std::vector<uint8_t> EchoReturned;
    // The measured round trip (0: none yet) and the time-out of the current answer.
    int32_t AnswerTime = 0;
    int64_t AnswerTimeOut = 0;
};

struct TQRDServerConnectionManager::TPendingConnect {
    std::unique_ptr<TQRDIncomingTransfer> Incoming;
    uint32_t Started = 0;
};

// A body packed with the session's compression and the transport cipher, and back; false
// when it cannot be (an unpacked body beyond limit is refused before it grows). stored, when
// given, receives the size word of a compressed body once it could be read (after deciphering
// when enciphered), else -1.
bool PackSessionBody(const TQRDCryptoInfo& crypto, uint8_t algorithm, uint8_t mode, const std::vector<uint8_t>& plain,
          std::vector<uint8_t>& packed);
bool UnpackSessionBody(const TQRDCryptoInfo& crypto, uint8_t algorithm, uint8_t mode, int64_t limit, std::vector<uint8_t>& body,
                       int64_t* stored = nullptr);
// The size a packed body says it unpacks to (its size word when compressed without a cipher),
// else its own size.
int64_t DeclaredUnpackedSize(const TQRDCryptoInfo& crypto, uint8_t algorithm, const std::vector<uint8_t>& body);

}  // namespace qrd
