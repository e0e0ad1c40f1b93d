/*
 * Splits a message body into numbered packets, waits until the peer has acknowledged them, and
 * gathers incoming packets back into a body. On the sending side, BuildPacket makes each packet on
 * demand from the held body, so a packet can be built again for a resend. WaitForDelivery then
 * repeats packets through the port until an acknowledgement, termination or time-out ends it. On
 * the receiving side, Store takes packets in any order, MissingPackets names the gaps, and Join is
 * meant to follow once Complete is true. The round-trip estimator and TunedTimeOuts supply delays
 * computed from measured times.
 */
#include "qrd/client/QRDTransfer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

// Rounds up, so a payload of 100 and a body of 201 give (201 + 99) / 100 = 3. An empty body still
// counts as one packet, which gives the receiver a last packet to see.
int64_t TransferPacketCount(int64_t bodySize, int32_t packetSize) noexcept {
    const int64_t payload = PacketPayloadSize(packetSize);
    if (bodySize <= 0 || payload <= 0) return 1;
    return (bodySize + payload - 1) / payload;
}

// The count is taken from FBody because body has already been moved from. Members initialize in
// declaration order, so FBody must stay declared before FPacketCount.
TQRDOutgoingTransfer::TQRDOutgoingTransfer(const TQRDPacketHeader& header, TQRDTransferBody body, int32_t packetSize)
    : FHeader(header),
      FBody(std::move(body)),
      FPayloadSize(PacketPayloadSize(packetSize)),
      FPacketCount(static_cast<int32_t>(TransferPacketCount(static_cast<int64_t>(FBody.Size()), packetSize))) {}

void TQRDOutgoingTransfer::BuildPacket(int32_t packetNo, std::vector<uint8_t>& out) const {
    const std::size_t offset = static_cast<std::size_t>(packetNo) * static_cast<std::size_t>(FPayloadSize);
    // The last packet carries the remainder. An offset at or past the end gives a header with no
    // payload, as for packet 0 of an empty body.
    const std::size_t size =
        offset >= FBody.Size() ? 0 : std::min(static_cast<std::size_t>(FPayloadSize), FBody.Size() - offset);
    out.resize(PacketHeaderSize + size);
    TQRDPacketHeader header = FHeader;
    header.PacketNo = packetNo;
    // The control code depends on whether this is the last packet, so it is derived per packet
    // from the unchanged FHeader.
    header.ControlCode = TransferPacketCode(FHeader.ControlCode, packetNo == LastPacketNo());
    header.Write(out.data());
    if (size != 0) std::memcpy(out.data() + PacketHeaderSize, FBody.Data() + offset, size);
}

void TQRDRoundTripEstimator::AddSample(int64_t roundTripUs) {
    const int64_t r = std::clamp<int64_t>(roundTripUs, 0, MaxTimeOutUs);
    if (FSamples == 0) {
        FSmoothed = r;
        FVariation = r / 2;
    } else {
        // The deviation is measured against the old average. After samples of 8000 and 16000,
        // FVariation goes from 4000 to (12000 + 8000) / 4 = 5000 and FSmoothed from 8000 to 9000.
        const int64_t deviation = FSmoothed > r ? FSmoothed - r : r - FSmoothed;
        FVariation = (3 * FVariation + deviation) / 4;
        FSmoothed = (7 * FSmoothed + r) / 8;
    }
    ++FSamples;
    // A fresh measurement ends the doubling that BackOff built up.
    FBackOffs = 0;
}

int64_t TQRDRoundTripEstimator::TimeOutUs(int64_t initialUs) const {
    int64_t timeOut = FSamples == 0 ? initialUs : FSmoothed + std::max(GranularityUs, 4 * FVariation);
    timeOut = std::clamp(timeOut, MinTimeOutUs, MaxTimeOutUs);
    // Doubles once per back-off after the clamp and stops at MaxTimeOutUs, so the product cannot
    // run away.
    for (int32_t i = 0; i < FBackOffs && timeOut < MaxTimeOutUs; ++i) timeOut = std::min(2 * timeOut, MaxTimeOutUs);
    return timeOut;
}

// Rounds up, so 1001 microseconds become 2 ms and the wait never ends before the computed
// time-out.
int32_t TQRDRoundTripEstimator::TimeOutMs(int32_t initialMs) const {
    return static_cast<int32_t>((TimeOutUs(int64_t{initialMs} * 1000) + 999) / 1000);
}

// The estimate can only shorten the preset delay; even back-offs cannot push it above the preset,
// which counts as at least 1 ms.
int32_t TQRDRoundTripEstimator::ResendDelayMs(int32_t presetMs) const {
    const int32_t preset = std::max(presetMs, 1);
    return std::min(TimeOutMs(preset), preset);
}

void TQRDRoundTripEstimator::BackOff() {
    if (FBackOffs < 32) ++FBackOffs;
}

int64_t SteadyMicroseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

// The interval after a send: doubled after an unrequested repeat of the last packet,
// ResendDelay after a requested packet; 0 counts as 300 ms.
int64_t NextInterval(int64_t interval, bool repeatedLast, int32_t resendDelay) {
    int64_t next = repeatedLast ? 2 * interval : resendDelay;
    if (next <= 0) next = 300;
    return std::min<int64_t>(next, 2147483647);
}

}  // namespace

// Begins by waiting, so the packets should have been sent before the call. From then on it sends
// only requested packets and repeats of the last one.
TQRDDeliveryResult WaitForDelivery(TQRDDeliveryPort& port, const TQRDOutgoingTransfer& transfer,
                                   const TQRDDeliverySettings& settings) {
    const uint32_t start = GetTicks();
    int64_t interval = settings.ResendDelay;
    int32_t index = port.ResendCount();
    for (;;) {
        // Wait for the acknowledgement or a resend request, at most one interval.
        if (port.ResendCount() == 0) {
            const uint32_t waitStart = GetTicks();
            for (;;) {
                const int64_t waited = GetTicksElapsed(GetTicks(), waitStart);
                if (waited >= interval) break;
                if (port.Acknowledged()) return TQRDDeliveryResult::Acknowledged;
                if (port.Terminated()) return TQRDDeliveryResult::Terminated;
                const int64_t sinceStart = GetTicksElapsed(GetTicks(), start);
                // The comparison is strict, which is why the pause below adds 1: with a time-out
                // of 1000 and 990 elapsed, a sleep of 11 ms ends at 1001, just past the limit. A
                // negative time-out expires at the first test.
                if (settings.SendTimeOut < 0 || sinceStart > settings.SendTimeOut) return TQRDDeliveryResult::TimedOut;
                if (port.ResendCount() != 0) break;
                // Sleep to the end of the interval, or just past the time-out, or at most
                // WaitForSendSleep; a change of the record wakes the wait.
                int64_t pause = std::min(interval - waited, settings.SendTimeOut - sinceStart + 1);
                if (settings.WaitForSendSleep > 0) pause = std::min<int64_t>(pause, settings.WaitForSendSleep);
                port.WaitForChange(static_cast<uint32_t>(std::max<int64_t>(pause, 1)));
            }
        }
        // Serve the newest resend request, or repeat the last packet.
        int32_t packetNo = 0;
        if (port.TakeResendEntry(index, packetNo)) {
            if (!transfer.HasPacket(packetNo)) continue;
        } else {
            // A negative index marks an unrequested repeat, which makes NextInterval double the
            // wait, for example 300, 600, 1200.
            index = -1;
            packetNo = transfer.LastPacketNo();
        }
        if (port.Terminated()) return TQRDDeliveryResult::Terminated;
        port.SendPacket(packetNo);
        interval = NextInterval(interval, index < 0, settings.ResendDelay);
        if (index == 0) {
            // The requests were served to their end: unless new ones came, make the peer check
            // again with the last packet.
            port.WaitForChange(1);
            if (port.ResendCount() != 0) continue;
            if (port.Acknowledged()) return TQRDDeliveryResult::Acknowledged;
            if (port.Terminated()) return TQRDDeliveryResult::Terminated;
            port.SendPacket(transfer.LastPacketNo());
            index = -1;
            // Integer division rounds an odd delay down to even: 301 gives 300, while 1 gives 0
            // and so falls back to 300.
            interval = 2 * (settings.ResendDelay / 2);
            if (interval <= 0) interval = 300;
        }
    }
}

namespace {

constexpr int64_t MaxTimeOut = 2147483647;

int64_t Saturated(double value) {
    // The negated test also catches NaN, and large values stop here because converting an
    // out-of-range double to an integer is undefined.
    if (!(value < static_cast<double>(MaxTimeOut))) return MaxTimeOut;
    return value < 0 ? 0 : static_cast<int64_t>(value);
}

}  // namespace

// With n = 40, answerTime 200 and testPacketCount 10, perTest is (2 * 12 + 40) / 10 = 6.4, giving
// 7 * 100 = 700. Answer times under 1000 multiply by the decimal digits of n, here 2, so the
// results are 1400 and, doubled, 2800, unless minSendTimeOut is higher.
TQRDTunedTimeOuts TunedTimeOuts(int64_t n, int32_t answerTime, int32_t testPacketCount, int32_t minSendTimeOut) {
    const double packets = static_cast<double>(n);
    const double perTest =
        ((std::sqrt(0.1 * packets) * 0.5 + 1.0) * (0.3 * packets) + packets) / std::max(testPacketCount, 1);
    double sendTimeOut = (std::trunc(perTest) + 1.0) * static_cast<double>(answerTime / 2);
    if (answerTime < 1000 && n > 0) sendTimeOut *= std::trunc(std::log10(packets)) + 1.0;
    int64_t send = std::max<int64_t>(Saturated(sendTimeOut), minSendTimeOut);
    send = std::min(send, MaxTimeOut);
    return {static_cast<int32_t>(send), static_cast<int32_t>(std::min(2 * send, MaxTimeOut))};
}

// A refused packet leaves the state untouched, since nothing is changed until every check has
// passed.
TQRDStoreResult TQRDIncomingTransfer::Store(int32_t packetNo, bool last, const uint8_t* payload, std::size_t size) {
    if (packetNo < 0 || packetNo >= FMaxPackets) return TQRDStoreResult::BadPacketNo;
    // Once the last number is known it is fixed: with 4 as last, packet 5 is refused, and so is
    // packet 3 marked as last.
    if (FLastPacketNo >= 0 && (packetNo > FLastPacketNo || (last && packetNo != FLastPacketNo)))
        return TQRDStoreResult::BeyondLast;
    if (FPackets.count(packetNo) != 0) return TQRDStoreResult::Repeat;
    if (last) {
        // A last packet below one already held would leave packets beyond the end.
        if (!FPackets.empty() && FPackets.rbegin()->first > packetNo) return TQRDStoreResult::BeyondLast;
    }
    if (FHeldBytes + static_cast<int64_t>(size) > FMaxBytes) return TQRDStoreResult::TooLarge;
    FPackets.emplace(packetNo, std::vector<uint8_t>(payload, payload + size));
    FHeldBytes += static_cast<int64_t>(size);
    if (last) FLastPacketNo = packetNo;
    return TQRDStoreResult::Stored;
}

// Comparing counts is enough because the keys are distinct and Store keeps them between 0 and
// FLastPacketNo.
bool TQRDIncomingTransfer::Complete() const {
    return FLastPacketNo >= 0 && FPackets.size() == static_cast<std::size_t>(FLastPacketNo) + 1;
}

// Relies on FPackets iterating in ascending order. Holding 0, 2 and 5 gives 1, 3, 4, or just 1, 3
// with a limit of 2. Until the last packet is known, nothing above the highest held number is
// reported.
std::vector<int32_t> TQRDIncomingTransfer::MissingPackets(std::size_t limit) const {
    std::vector<int32_t> missing;
    int32_t expected = 0;
    const int32_t end = FLastPacketNo >= 0 ? FLastPacketNo : (FPackets.empty() ? 0 : FPackets.rbegin()->first);
    for (const auto& [packetNo, bytes] : FPackets) {
        for (; expected < packetNo && missing.size() < limit; ++expected) missing.push_back(expected);
        if (missing.size() >= limit) return missing;
        expected = packetNo + 1;
    }
    for (; expected < end && missing.size() < limit; ++expected) missing.push_back(expected);
    return missing;
}

// Does not check for gaps, so Complete() must be true first. Joining empties the transfer, so the
// body can be taken only once.
std::vector<uint8_t> TQRDIncomingTransfer::Join() {
    std::vector<uint8_t> body;
    body.reserve(static_cast<std::size_t>(FHeldBytes));
    for (const auto& [packetNo, bytes] : FPackets) body.insert(body.end(), bytes.begin(), bytes.end());
    Clear();
    return body;
}

void TQRDIncomingTransfer::Clear() {
    FPackets.clear();
    FLastPacketNo = -1;
    FHeldBytes = 0;
}

}  // namespace qrd
