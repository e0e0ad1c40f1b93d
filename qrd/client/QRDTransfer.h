#pragma once
// Transfers, the same for the client manager and the server: the outgoing transfer (a body
// cut into numbered packets, kept for resends, and the schedule that waits for its
// acknowledgement) and the incoming transfer (packets stored sparsely by number, the
// last packet, completeness, and the limits that bound what a peer can make us hold).

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "qrd/client/QRDPacket.h"

namespace qrd {

// ---- Cutting ---------------------------------------------------------------------

// Payload bytes of one packet: PacketSize - 33.
constexpr int32_t PacketPayloadSize(int32_t packetSize) noexcept {
    return packetSize - static_cast<int32_t>(PacketHeaderSize);
}
// Packets of a body: at least one (an empty body is one packet without payload).
int64_t TransferPacketCount(int64_t bodySize, int32_t packetSize) noexcept;

// The bytes of an outgoing transfer: its own, or a view of bytes that outlive the transfer
// (the caller's buffer of a send that waits for its delivery), which saves copying a large
// body into fresh memory.
class TQRDTransferBody {
public:
    TQRDTransferBody() = default;
    TQRDTransferBody(std::vector<uint8_t> owned)  // NOLINT: a vector is a body
        : FOwned(std::move(owned)), FData(FOwned.data()), FSize(FOwned.size()) {}
    static TQRDTransferBody View(const uint8_t* data, std::size_t size) {
        TQRDTransferBody body;
        body.FData = data;
        body.FSize = size;
        return body;
    }
    // Moving keeps the view: a moved vector keeps its bytes where they were.
    TQRDTransferBody(TQRDTransferBody&&) noexcept = default;
    TQRDTransferBody& operator=(TQRDTransferBody&&) noexcept = default;
    TQRDTransferBody(const TQRDTransferBody&) = delete;
    TQRDTransferBody& operator=(const TQRDTransferBody&) = delete;

    const uint8_t* Data() const { return FData; }
    std::size_t Size() const { return FSize; }

private:
    std::vector<uint8_t> FOwned;
    const uint8_t* FData = nullptr;
    std::size_t FSize = 0;
};

// A body cut into packets. Every packet carries the template's fields, its own PacketNo
// and the template's code, the last one with pcLastPacket added. SourceID and the
// checksum are stamped by the network when a packet leaves.
class TQRDOutgoingTransfer {
public:
    // packetSize is above 33 (the caller checked it).
    TQRDOutgoingTransfer(const TQRDPacketHeader& header, TQRDTransferBody body, int32_t packetSize);

    int32_t PacketCount() const { return FPacketCount; }
    int32_t LastPacketNo() const { return FPacketCount - 1; }
    bool HasPacket(int32_t packetNo) const { return packetNo >= 0 && packetNo < FPacketCount; }
    // The datagram of packet packetNo (which HasPacket) into out.
    void BuildPacket(int32_t packetNo, std::vector<uint8_t>& out) const;
    const TQRDPacketHeader& Header() const { return FHeader; }
    std::size_t BodySize() const { return FBody.Size(); }

private:
    TQRDPacketHeader FHeader;
    TQRDTransferBody FBody;
    int32_t FPayloadSize;
    int32_t FPacketCount;
};

// ---- Waiting for delivery ----------------------------------------------------------

// What the delivery wait needs of its transfer's record and network. Every call takes the
// record's lock itself.
class TQRDDeliveryPort {
public:
    virtual ~TQRDDeliveryPort() = default;
    // The acknowledgement arrived (the channel's send status is -1).
    virtual bool Acknowledged() = 0;
    // The session was disconnected.
    virtual bool Terminated() = 0;
    virtual int32_t ResendCount() = 0;
    // Steps the index as the resend array is served: index - 1, or the last entry when
    // that is negative or past the end; then takes (removes) the entry at the index into
    // packetNo. False when the array is empty (index is then -1).
    virtual bool TakeResendEntry(int32_t& index, int32_t& packetNo) = 0;
    // Sends packet packetNo of the transfer.
    virtual void SendPacket(int32_t packetNo) = 0;
    // Sleeps at most milliseconds of the engine clock, woken early when the record changes;
    // returns at once when the acknowledgement, the end or a resend request is already there.
    virtual void WaitForChange(uint32_t milliseconds) = 0;
};

struct TQRDDeliverySettings {
    int32_t ResendDelay = 0;
    int32_t SendTimeOut = 0;       // negative: fails at its first check
    int32_t WaitForSendSleep = 0;  // the longest sleep between checks; 0 waits for a change
};

enum class TQRDDeliveryResult { Acknowledged, Terminated, TimedOut };

// Waits until the transfer is acknowledged: requested packets are resent one by one from
// the newest request, each pass ends with the last packet, and while the peer is silent the
// last packet is repeated after ResendDelay, twice that, four times, ... (a delay of 0 counts
// as 300 ms) until an acknowledgement, the end of the session or SendTimeOut.
TQRDDeliveryResult WaitForDelivery(TQRDDeliveryPort& port, const TQRDOutgoingTransfer& transfer,
                                   const TQRDDeliverySettings& settings);

// ---- Round-trip estimate ------------------------------------------------------------------

// The retransmission time-out of a link from its measured round trips: the smoothed round
// trip SRTT and its variation RTTVAR (the first sample R gives SRTT = R and RTTVAR = R/2;
// each later one RTTVAR = 3/4 RTTVAR + 1/4 |SRTT - R|, then SRTT = 7/8 SRTT + 1/8 R) and the
// time-out SRTT + max(G, 4 RTTVAR), G being the 1 ms granularity of the waits, clamped to
// MinTimeOutUs .. MaxTimeOutUs. Only a transfer that was sent once gives a sample: the
// acknowledgement of a repeated one may answer either sending. Each expiry doubles the
// time-out until the next sample. Not thread-safe: its owner's lock guards it.
class TQRDRoundTripEstimator {
public:
    static constexpr int64_t GranularityUs = 1000;
    static constexpr int64_t MinTimeOutUs = 1000;
    static constexpr int64_t MaxTimeOutUs = 60000000;

    void AddSample(int64_t roundTripUs);
    bool HasSample() const { return FSamples != 0; }
    int64_t SmoothedUs() const { return FSmoothed; }
    int64_t VariationUs() const { return FVariation; }
    // The current time-out; initialUs (clamped likewise) until the first sample.
    int64_t TimeOutUs(int64_t initialUs) const;
    // The same in whole milliseconds, rounded up.
    int32_t TimeOutMs(int32_t initialMs) const;
    // The wait before a resend: the time-out, never longer than the preset's fixed delay, so
    // that samples inflated by a busy machine never make a loss cost more than the preset did.
    int32_t ResendDelayMs(int32_t presetMs) const;
    // An expiry: the time-out doubles (up to the largest) until the next sample.
    void BackOff();

private:
    int64_t FSmoothed = 0;
    int64_t FVariation = 0;
    int64_t FSamples = 0;
    int32_t FBackOffs = 0;
};

// Microseconds of a steady clock, for round-trip samples.
int64_t SteadyMicroseconds() noexcept;

// ---- Tuned time-outs -----------------------------------------------------------------------

struct TQRDTunedTimeOuts {
    int32_t SendTimeOut = 0;
    int32_t ReceiveTimeOut = 0;
};
// The time-outs of a tuned send of n packets: (Trunc(((Sqrt(0.1 n) 0.5 + 1) 0.3 n + n) /
// TestPacketCount) + 1) x (AnswerTime div 2), times (Trunc(Log10(n)) + 1) when AnswerTime is
// below 1000, raised to MinSendTimeOut; ReceiveTimeOut twice that. Computed in double and 64
// bits and saturated at 2147483647. testPacketCount is at least 1 (checked at connect).
TQRDTunedTimeOuts TunedTimeOuts(int64_t n, int32_t answerTime, int32_t testPacketCount, int32_t minSendTimeOut);

// ---- Incoming transfer ------------------------------------------------------------------

// What storing one packet did.
enum class TQRDStoreResult {
    Stored,
    Repeat,          // a packet already held
    BadPacketNo,     // below 0 or at or beyond the limit's packet count
    BeyondLast,      // beyond the last packet already seen, or a second last packet
    TooLarge,        // the bytes would exceed the limit; nothing stored
};

class TQRDIncomingTransfer {
public:
    // maxBytes: the largest joined body; maxPackets: the largest packet count.
    TQRDIncomingTransfer(int64_t maxBytes, int32_t maxPackets) : FMaxBytes(maxBytes), FMaxPackets(maxPackets) {}

    TQRDStoreResult Store(int32_t packetNo, bool last, const uint8_t* payload, std::size_t size);
    bool HasPacket(int32_t packetNo) const { return FPackets.count(packetNo) != 0; }
    bool HasLast() const { return FLastPacketNo >= 0; }
    int32_t LastPacketNo() const { return FLastPacketNo; }
    bool Empty() const { return FPackets.empty(); }
    // The last packet arrived and every one before it.
    bool Complete() const;
    // The missing packet numbers below the last one, lowest first, at most `limit`.
    std::vector<int32_t> MissingPackets(std::size_t limit) const;
    // Payload bytes held.
    int64_t HeldBytes() const { return FHeldBytes; }
    // The payloads joined in order (Complete() must hold); the transfer is emptied.
    std::vector<uint8_t> Join();
    void Clear();

private:
    int64_t FMaxBytes;
    int32_t FMaxPackets;
    std::map<int32_t, std::vector<uint8_t>> FPackets;
    int32_t FLastPacketNo = -1;
    int64_t FHeldBytes = 0;
};

}  // namespace qrd
