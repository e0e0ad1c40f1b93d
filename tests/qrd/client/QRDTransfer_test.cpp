/*
 * Checks how a body is cut into packets, sent until acknowledged and joined again by the receiver,
 * and how the time-outs that pace this are found. The delivery tests run WaitForDelivery against
 * ScriptedDelivery, whose waits advance a test clock instead of sleeping, so send times can be
 * compared exactly. The other tests feed tables or short sequences to the transfers, the time-out
 * calculation and the round trip estimator. In the sequences a step relies on the state left by
 * the steps before it.
 */
#include "qrd/client/QRDTransfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numeric>
#include <vector>

#include "platform/os/Clock.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace {

using namespace qrd;

TQRDPacketHeader CommandHeader() {
    TQRDPacketHeader header;
    header.Magic = ClientMagic;
    header.ConnectionID = -2147483646;
    header.SessionID = 7;
    header.RequestID = 3;
    header.ControlCode = pcCommand;
    return header;
}

// The pattern repeats only every 256 bytes, as 31 is odd, and 1431 is no multiple of 256. The
// first two full packets therefore start with different values (7, then 80), and swapping them
// would show in the joined body.
std::vector<uint8_t> Bytes(std::size_t size) {
    std::vector<uint8_t> body(size);
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<uint8_t>(i * 31 + 7);
    return body;
}

TEST(OutgoingTransfer, CutsABodyIntoPacketsOfPacketSizeMinus33) {
    struct Case {
        std::size_t BodySize;
        std::vector<std::size_t> Payloads;
    };
    // The payload limit is 1464 - 33 = 1431 bytes, and the sizes lie around its multiples. 2862
    // fills two packets without adding an empty third, 2863 spills one byte into a third, and an
    // empty body still takes one packet.
    const Case cases[] = {
        {2862, {1431, 1431}},
        {2863, {1431, 1431, 1}},
        {0, {0}},
        {1, {1}},
        {1431, {1431}},
        {1432, {1431, 1}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> body = Bytes(c.BodySize);
        TQRDOutgoingTransfer transfer(CommandHeader(), body, DefaultPacketSize);
        ASSERT_EQ(transfer.PacketCount(), static_cast<int32_t>(c.Payloads.size())) << c.BodySize;
        std::vector<uint8_t> joined;
        for (int32_t k = 0; k < transfer.PacketCount(); ++k) {
            std::vector<uint8_t> datagram;
            transfer.BuildPacket(k, datagram);
            ASSERT_EQ(datagram.size(), PacketHeaderSize + c.Payloads[k]) << c.BodySize << " packet " << k;
            const TQRDPacketHeader header = TQRDPacketHeader::Read(datagram.data());
            EXPECT_EQ(header.PacketNo, k);
            EXPECT_EQ(header.RequestID, 3);
            EXPECT_EQ(header.SessionID, 7);
            // Only the last packet has 64 added to the command code 10, which gives 74 and marks
            // the end of the transfer.
            EXPECT_EQ(header.ControlCode, k == transfer.LastPacketNo() ? 74 : 10) << c.BodySize << " packet " << k;
            joined.insert(joined.end(), datagram.begin() + PacketHeaderSize, datagram.end());
        }
        EXPECT_EQ(joined, body) << c.BodySize;
    }
    EXPECT_EQ(TransferPacketCount(0, 1464), 1);
    EXPECT_EQ(TransferPacketCount(int64_t{1} << 40, 1464), ((int64_t{1} << 40) + 1430) / 1431);
}

// A cancel has no body, so its packet 0 is also its last, yet it must leave without the
// last-packet flag that a command gets there.
TEST(OutgoingTransfer, ACancelKeepsItsCodeOnItsOnlyPacket) {
    TQRDPacketHeader header = CommandHeader();
    header.ControlCode = pcMessageCancel;
    TQRDOutgoingTransfer cancel(header, {}, DefaultPacketSize);
    std::vector<uint8_t> datagram;
    cancel.BuildPacket(0, datagram);
    EXPECT_EQ(datagram.size(), PacketHeaderSize);
    EXPECT_EQ(datagram[PacketControlCodeOffset], pcMessageCancel);
}

// A record and network for the delivery wait: what it sent and when, on the test clock,
// with resend requests and an acknowledgement arriving at given times.
class ScriptedDelivery : public TQRDDeliveryPort {
public:
    explicit ScriptedDelivery(platform::TestClock& clock) : FClock(clock) {}

    struct Sent {
        uint32_t At;
        int32_t PacketNo;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> SentPackets;
    std::vector<int32_t> ResendArray;
    // Called after each send: lets the script react to what left.
    std::function<void(ScriptedDelivery&, int32_t)> OnSend;
    bool Acked = false;
    bool Ended = false;

    bool Acknowledged() override { return Acked; }
    bool Terminated() override { return Ended; }
    int32_t ResendCount() override { return static_cast<int32_t>(ResendArray.size()); }
    // Walks from the newest entry to the oldest: index is stepped down first, and a value out of
    // range restarts at the end. With {5, 9} and index 0, it becomes -1, then 1, and 9 is taken;
    // the next call steps to 0 and takes 5. On an empty array index ends at -1 and the result is
    // false.
    bool TakeResendEntry(int32_t& index, int32_t& packetNo) override {
        const int32_t count = ResendCount();
        index -= 1;
        if (index < 0 || index >= count) index = count - 1;
        if (index < 0) return false;
        packetNo = ResendArray[static_cast<std::size_t>(index)];
        ResendArray.erase(ResendArray.begin() + index);
        return true;
    }
    void SendPacket(int32_t packetNo) override {
        SentPackets.push_back({FClock.Ticks(), packetNo});
        if (OnSend) OnSend(*this, packetNo);
    }
    // The whole pause passes at once on the test clock, so the recorded times depend on the pauses
    // asked for, not on the machine's speed.
    void WaitForChange(uint32_t milliseconds) override { FClock.Advance(milliseconds); }

private:
    platform::TestClock& FClock;
};

struct DeliveryFixture : ::testing::Test {
    platform::TestClock Clock{5000};
    platform::ScopedClock Installed{Clock};
    ScriptedDelivery Port{Clock};

    std::vector<ScriptedDelivery::Sent> RelativeSends() const {
        std::vector<ScriptedDelivery::Sent> sends = Port.SentPackets;
        for (auto& s : sends) s.At -= 5000;
        return sends;
    }
};

TEST_F(DeliveryFixture, ASilentPeerGetsTheLastPacketRepeatedUntilTheTimeOut) {
    TQRDOutgoingTransfer transfer(CommandHeader(), Bytes(100), DefaultPacketSize);
    // The settings are the resend delay, the time-out and WaitForSendSleep, in milliseconds. A
    // delay of 0 sends the last packet at once, and the gaps then grow from 300 to 600 ms. After
    // the send at 900 a gap that long would end past the limit of 1000.
    const TQRDDeliveryResult result = WaitForDelivery(Port, transfer, {0, 1000, 0});
    EXPECT_EQ(result, TQRDDeliveryResult::TimedOut);
    const std::vector<ScriptedDelivery::Sent> expected = {{0, 0}, {300, 0}, {900, 0}};
    EXPECT_EQ(RelativeSends(), expected);
    EXPECT_GT(Clock.Ticks() - 5000, 1000u);
    EXPECT_LE(Clock.Ticks() - 5000, 1002u);
}

TEST_F(DeliveryFixture, RequestedPacketsGoNewestFirstThenTheLastPacketAgain) {
    TQRDOutgoingTransfer transfer(CommandHeader(), Bytes(12 * 1431), DefaultPacketSize);
    ASSERT_EQ(transfer.PacketCount(), 12);
    // The transfer has packets 0 to 11. Requests are taken from the end of the array, so 9 leaves
    // before 5. The third send is the unrequested repeat of packet 11, and the script acknowledges
    // on it.
    Port.ResendArray = {5, 9};
    int sends = 0;
    Port.OnSend = [&](ScriptedDelivery& port, int32_t) {
        if (++sends == 3) port.Acked = true;
    };
    EXPECT_EQ(WaitForDelivery(Port, transfer, {50, 10000, 0}), TQRDDeliveryResult::Acknowledged);
    ASSERT_EQ(Port.SentPackets.size(), 3u);
    EXPECT_EQ(Port.SentPackets[0].PacketNo, 9);
    EXPECT_EQ(Port.SentPackets[1].PacketNo, 5);
    EXPECT_EQ(Port.SentPackets[2].PacketNo, 11);
}

TEST_F(DeliveryFixture, ARequestForAPacketBeyondTheTransferIsIgnoredAndTheWaitGoesOn) {
    TQRDOutgoingTransfer transfer(CommandHeader(), Bytes(3 * 1431), DefaultPacketSize);
    // The transfer has only packets 0 to 2, so 42 must cause no send, and it must not shift the
    // repeat due at 100 ms.
    Port.ResendArray = {42};
    Port.OnSend = [](ScriptedDelivery& port, int32_t) { port.Acked = true; };
    EXPECT_EQ(WaitForDelivery(Port, transfer, {100, 10000, 0}), TQRDDeliveryResult::Acknowledged);
    // Nothing but the unrequested repeat of the last packet after ResendDelay.
    const std::vector<ScriptedDelivery::Sent> expected = {{100, 2}};
    EXPECT_EQ(RelativeSends(), expected);
}

// The three waits share one port, so each flag is reset before the next outcome is tried. The
// unmoved clock shows that these conditions are checked before the first pause.
TEST_F(DeliveryFixture, EndsAtOnceOnAcknowledgementDisconnectOrNegativeTimeOut) {
    TQRDOutgoingTransfer transfer(CommandHeader(), Bytes(10), DefaultPacketSize);
    Port.Acked = true;
    EXPECT_EQ(WaitForDelivery(Port, transfer, {100, 1000, 0}), TQRDDeliveryResult::Acknowledged);
    Port.Acked = false;
    Port.Ended = true;
    EXPECT_EQ(WaitForDelivery(Port, transfer, {100, 1000, 0}), TQRDDeliveryResult::Terminated);
    Port.Ended = false;
    EXPECT_EQ(WaitForDelivery(Port, transfer, {100, -1, 0}), TQRDDeliveryResult::TimedOut);
    EXPECT_TRUE(Port.SentPackets.empty());
    EXPECT_EQ(Clock.Ticks(), 5000u);
}

TEST_F(DeliveryFixture, WaitForSendSleepBoundsEachPause) {
    TQRDOutgoingTransfer transfer(CommandHeader(), Bytes(10), DefaultPacketSize);
    // A peer acknowledging at 250 ms is seen within one WaitForSendSleep of 20 ms.
    struct AckAt : ScriptedDelivery {
        using ScriptedDelivery::ScriptedDelivery;
        platform::TestClock* Clock = nullptr;
        bool Acknowledged() override { return Clock->Ticks() >= 5250; }
    } port(Clock);
    port.Clock = &Clock;
    // The resend delay is 1000 ms and the time-out practically endless, so only the 20 ms bound
    // makes the wait look again early enough: a check at or after 5250 comes by 5270.
    EXPECT_EQ(WaitForDelivery(port, transfer, {1000, 2147483647, 20}), TQRDDeliveryResult::Acknowledged);
    EXPECT_GE(Clock.Ticks(), 5250u);
    EXPECT_LE(Clock.Ticks(), 5270u);
    EXPECT_TRUE(port.SentPackets.empty());
}

TEST(TunedTimeOuts, GrowWithThePacketCountAndSaturate) {
    struct Case {
        int64_t N;
        int32_t AnswerTime, TestPacketCount, MinSendTimeOut;
        int32_t Send, Receive;
    };
    // The receive time-out is twice the send time-out, each capped at 2147483647. The minimum
    // applies before the doubling: 8700 is raised to 10000, which gives 20000. In the last row a
    // plain product of N and AnswerTime would be near 2^71, beyond 64 bits.
    const Case cases[] = {
        {150, 200, 10, 0, 8700, 17400},
        {150, 200, 10, 10000, 10000, 20000},
        {1000000, 200, 10, 0, 2147483647, 2147483647},
        {150, 2000, 10, 0, 29000, 58000},  // from 1000 ms on, no Log10 factor
        {1, 200, 1, 0, 200, 400},
        {int64_t{1} << 40, 2147483647, 1, 0, 2147483647, 2147483647},
    };
    for (const Case& c : cases) {
        const TQRDTunedTimeOuts t = TunedTimeOuts(c.N, c.AnswerTime, c.TestPacketCount, c.MinSendTimeOut);
        EXPECT_EQ(t.SendTimeOut, c.Send) << c.N << " " << c.AnswerTime;
        EXPECT_EQ(t.ReceiveTimeOut, c.Receive) << c.N << " " << c.AnswerTime;
    }
}

TEST(IncomingTransfer, StoresSparselyAndCompletesFromTheFirstLastPacket) {
    TQRDIncomingTransfer transfer(1 << 20, 1000);
    const std::vector<uint8_t> p0 = {1, 2}, p1 = {3}, p2 = {4, 5, 6};
    EXPECT_EQ(transfer.Store(0, false, p0.data(), p0.size()), TQRDStoreResult::Stored);
    EXPECT_EQ(transfer.Store(2, true, p2.data(), p2.size()), TQRDStoreResult::Stored);
    EXPECT_FALSE(transfer.Complete());
    EXPECT_EQ(transfer.MissingPackets(10), std::vector<int32_t>{1});
    EXPECT_EQ(transfer.Store(2, true, p2.data(), p2.size()), TQRDStoreResult::Repeat);
    // With packet 2 known as the last, a higher number is refused, and so is another number
    // claiming to be last. Neither refusal disturbs what is held, so packet 1 still fits
    // afterwards.
    EXPECT_EQ(transfer.Store(3, false, p1.data(), p1.size()), TQRDStoreResult::BeyondLast);
    EXPECT_EQ(transfer.Store(1, true, p1.data(), p1.size()), TQRDStoreResult::BeyondLast);
    EXPECT_EQ(transfer.Store(1, false, p1.data(), p1.size()), TQRDStoreResult::Stored);
    EXPECT_TRUE(transfer.Complete());
    EXPECT_EQ(transfer.HeldBytes(), 6);
    // The bytes come out in packet order, not in order of arrival, and joining also resets the
    // transfer, including its last-packet mark.
    EXPECT_EQ(transfer.Join(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(transfer.Empty());
    EXPECT_EQ(transfer.HeldBytes(), 0);
    EXPECT_FALSE(transfer.HasLast());
}

TEST(IncomingTransfer, HostilePacketNumbersAndSizesAreRefusedBeforeAnythingIsHeld) {
    TQRDIncomingTransfer transfer(100, 50);
    const std::vector<uint8_t> payload(60, 0xAA);
    struct Case {
        int32_t PacketNo;
        bool Last;
        std::size_t Size;
        TQRDStoreResult Expected;
    };
    // The limits are 100 bytes and 50 packets, so 49 is the highest valid number. The rows build
    // on each other: with 60 bytes held, 41 more would make 101 and are refused, while 40 reach
    // the limit exactly.
    const Case cases[] = {
        {-1, false, 1, TQRDStoreResult::BadPacketNo},
        {2147483647, true, 1, TQRDStoreResult::BadPacketNo},
        {50, false, 1, TQRDStoreResult::BadPacketNo},
        {49, false, 60, TQRDStoreResult::Stored},
        {48, false, 41, TQRDStoreResult::TooLarge},
        {48, false, 40, TQRDStoreResult::Stored},
        {10, true, 0, TQRDStoreResult::BeyondLast},  // a last packet below packets held
    };
    for (const Case& c : cases)
        EXPECT_EQ(transfer.Store(c.PacketNo, c.Last, payload.data(), c.Size), c.Expected) << c.PacketNo;
    EXPECT_EQ(transfer.HeldBytes(), 100);
    EXPECT_FALSE(transfer.HasLast());
    const std::vector<int32_t> missing = transfer.MissingPackets(5);
    EXPECT_EQ(missing, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    transfer.Clear();
    EXPECT_EQ(transfer.HeldBytes(), 0);
    // An empty answer: one packet without payload.
    EXPECT_EQ(transfer.Store(0, true, nullptr, 0), TQRDStoreResult::Stored);
    EXPECT_TRUE(transfer.Complete());
    EXPECT_TRUE(transfer.Join().empty());
}

// The retransmission time-out follows the measured round trips: SRTT and RTTVAR step by
// step, the time-out SRTT + max(1 ms, 4 RTTVAR) within its bounds, doubled per expiry until
// the next sample.
TEST(RoundTripEstimator, FollowsItsSamplesWithinItsBounds) {
    struct Step {
        const char* Name;
        int64_t SampleUs;  // -1: an expiry instead of a sample
        int64_t Smoothed, Variation, TimeOutUs;
        int32_t TimeOutMs;
    };
    struct Case {
        const char* Name;
        std::vector<Step> Steps;
    };
    // RTTVAR is computed with the SRTT from before the sample. For 200000 after 100000, RTTVAR is
    // 37500 + 25000 = 62500, SRTT is 87500 + 25000 = 112500, and the time-out is 112500 + 4 *
    // 62500 = 362500. Fractions of a microsecond are dropped (110937.5 becomes 110937), but
    // milliseconds round up (362.5 becomes 363).
    const Case cases[] = {
        {"a link of 100 to 200 ms",
         {{"first sample: SRTT = R, RTTVAR = R/2", 100000, 100000, 50000, 300000, 300},
          {"slower: RTTVAR 3/4 + 1/4 |SRTT - R|, SRTT 7/8 + 1/8 R", 200000, 112500, 62500, 362500, 363},
          {"back", 100000, 110937, 50000, 310937, 311}}},
        {"loopback: the 1 ms granularity bounds 4 RTTVAR from below",
         {{"first", 200, 200, 100, 1200, 2},
          {"steady", 200, 200, 75, 1200, 2},
          {"an expiry doubles", -1, 200, 75, 2400, 3},
          {"a second doubles again", -1, 200, 75, 4800, 5},
          {"a sample ends the doubling", 240, 205, 66, 1205, 2}}},
        {"a zero sample keeps the least time-out", {{"zero", 0, 0, 0, 1000, 1}}},
        {"a huge sample is cut to the largest", {{"100 s", 100000000, 60000000, 30000000, 60000000, 60000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQRDRoundTripEstimator estimator;
        EXPECT_FALSE(estimator.HasSample());
        // Before the first sample the caller's initial value is used, raised to the least time-out
        // when it is smaller.
        EXPECT_EQ(estimator.TimeOutMs(300), 300);
        EXPECT_EQ(estimator.TimeOutUs(0), TQRDRoundTripEstimator::MinTimeOutUs);
        for (const Step& step : c.Steps) {
            SCOPED_TRACE(step.Name);
            if (step.SampleUs < 0)
                estimator.BackOff();
            else
                estimator.AddSample(step.SampleUs);
            EXPECT_TRUE(estimator.HasSample());
            EXPECT_EQ(estimator.SmoothedUs(), step.Smoothed);
            EXPECT_EQ(estimator.VariationUs(), step.Variation);
            EXPECT_EQ(estimator.TimeOutUs(300000), step.TimeOutUs);
            EXPECT_EQ(estimator.TimeOutMs(300), step.TimeOutMs);
        }
    }
}

// The wait before a resend follows the time-out but never passes the preset's delay.
TEST(RoundTripEstimator, TheResendDelayNeverPassesThePresets) {
    TQRDRoundTripEstimator estimator;
    EXPECT_EQ(estimator.ResendDelayMs(300), 300);
    EXPECT_EQ(estimator.ResendDelayMs(0), 1);
    estimator.AddSample(200);
    EXPECT_EQ(estimator.ResendDelayMs(300), 2);
    estimator.AddSample(400000);
    // From SRTT 200 and RTTVAR 100, the sample gives RTTVAR 75 + 99950 = 100025 and SRTT 175 +
    // 50000 = 50175. The time-out is 450275 us, rounded up to 451 ms, so the preset of 300 cuts
    // the delay.
    EXPECT_EQ(estimator.TimeOutMs(300), 451);
    EXPECT_EQ(estimator.ResendDelayMs(300), 300);
}

// Expiries before any sample double the initial time-out, up to the largest.
TEST(RoundTripEstimator, ExpiriesBeforeASampleDoubleTheInitialTimeOut) {
    TQRDRoundTripEstimator estimator;
    estimator.BackOff();
    EXPECT_EQ(estimator.TimeOutMs(300), 600);
    // Seven expiries give 38.4 s and an eighth would give 76.8 s, so the cap of 60 s is reached
    // early and the remaining expiries must leave it unchanged.
    for (int i = 0; i < 40; ++i) estimator.BackOff();
    EXPECT_EQ(estimator.TimeOutUs(300000), TQRDRoundTripEstimator::MaxTimeOutUs);
}

}  // namespace
