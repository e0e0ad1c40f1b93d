// The server's own transfers to a client: user messages on the message channel and the
// echo test that measures a session's round trip. Both wait for the client's
// acknowledgement with the schedule of the client's own transfers.

#include <algorithm>
#include <chrono>

#include "platform/os/ClockWait.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/server/QRDServerSession.h"
#include "qrd/server/QRDServerTransport.h"

namespace qrd {

// The delivery wait's view of one of a session's channels; every call takes the manager's
// lock and finds the session again, which may have ended meanwhile.
class TQRDServerConnectionManager::TChannelPort final : public TQRDDeliveryPort {
public:
    // Keeps references only, so the manager and the transfer must outlive the port; Deliver builds
    // it on its stack for a single wait.
    TChannelPort(TQRDServerConnectionManager& manager, int32_t id, TChannel channel, const TQRDOutgoingTransfer& transfer)
        : FManager(manager), FID(id), FChannel(channel), FTransfer(transfer) {}

    // An ended session reads as not acknowledged here; Terminated is what reports that the wait
    // has become pointless.
    bool Acknowledged() override {
        std::lock_guard guard(FManager.FLock);
        TSession* s = Find();
        return s != nullptr && (FChannel == TChannel::Message ? s->MsgOutAcked : s->EchoAcked);
    }
    bool Terminated() override {
        std::lock_guard guard(FManager.FLock);
        return Find() == nullptr || FManager.FStopping;
    }
    int32_t ResendCount() override {
        std::lock_guard guard(FManager.FLock);
        TSession* s = Find();
        return s == nullptr ? 0 : static_cast<int32_t>(Array(*s).size());
    }
    // Walks the list backwards and removes what it returns, wrapping to the end when index runs
    // out of range. With {3, 7, 9} and index 0 the calls give 9, then 7, then 3, and then false.
    // The list may have grown or shrunk between calls, hence the range check each time.
    bool TakeResendEntry(int32_t& index, int32_t& packetNo) override {
        std::lock_guard guard(FManager.FLock);
        TSession* s = Find();
        if (s == nullptr) return false;
        std::vector<int32_t>& array = Array(*s);
        const int32_t count = static_cast<int32_t>(array.size());
        index -= 1;
        if (index < 0 || index >= count) index = count - 1;
        if (index < 0) return false;
        packetNo = array[static_cast<std::size_t>(index)];
        array.erase(array.begin() + index);
        return true;
    }
    // The packet is built before the lock is taken, since this uses just the transfer and the
    // port's own buffer; only finding the session and sending need the lock.
    void SendPacket(int32_t packetNo) override {
        FTransfer.BuildPacket(packetNo, FDatagram);
        std::lock_guard guard(FManager.FLock);
        TSession* s = Find();
        if (s == nullptr) return;
        FManager.SendDatagram(FDatagram, s->Client);
        FManager.Statistics.PacketsResent.fetch_add(1, std::memory_order_relaxed);
    }
    void WaitForChange(uint32_t milliseconds) override {
        std::unique_lock lock(FManager.FLock);
        // Looked at under the lock the listener takes: a change made since the last look is
        // not slept through.
        TSession* s = Find();
        if (s == nullptr || FManager.FStopping || (FChannel == TChannel::Message ? s->MsgOutAcked : s->EchoAcked) ||
            !Array(*s).empty())
            return;
        // The condition is shared by the manager's sessions and both channels, so waking up says
        // nothing yet about this transfer.
        platform::ClockWait(FManager.FTransfersChanged, lock, milliseconds);
    }

private:
    // The caller must hold FLock, and the pointer is good only while it stays held.
    TSession* Find() {
        auto it = FManager.FSessions.find(FID);
        return it == FManager.FSessions.end() ? nullptr : it->second.get();
    }
    std::vector<int32_t>& Array(TSession& s) { return FChannel == TChannel::Message ? s.MsgResend : s.EchoResend; }

    TQRDServerConnectionManager& FManager;
    int32_t FID;
    TChannel FChannel;
    const TQRDOutgoingTransfer& FTransfer;
    std::vector<uint8_t> FDatagram;
};

// Reads the session, so callers build the transfer under FLock and use it after unlocking.
TQRDOutgoingTransfer TQRDServerConnectionManager::SessionTransfer(const TSession& s, uint8_t code, int32_t requestID,
                                                                  std::vector<uint8_t> body) const {
    TQRDPacketHeader header;
    header.Magic = ServerMagic;
    header.DestinationID = s.ClientID;
    header.ConnectionID = s.ConnectionID;
    header.SessionID = s.ID;
    header.RequestID = requestID;
    header.ControlCode = code;
    return TQRDOutgoingTransfer(header, std::move(body), s.PacketSize);
}

// Must be entered without FLock, which it takes itself, as does the port. Each packet goes out
// once under a single lock; after that the port resends what the client asks for. An ended
// session, a time-out and a stopping server all give false.
bool TQRDServerConnectionManager::Deliver(int32_t id, TChannel channel, const TQRDOutgoingTransfer& transfer) {
    {
        std::lock_guard guard(FLock);
        auto it = FSessions.find(id);
        if (it == FSessions.end()) return false;
        std::vector<uint8_t> datagram;
        for (int32_t k = 0; k < transfer.PacketCount(); ++k) {
            transfer.BuildPacket(k, datagram);
            SendDatagram(datagram, it->second->Client);
        }
    }
    const TQRDConnectParams& p = FSettings.Params;
    TChannelPort port(*this, id, channel, transfer);
    return WaitForDelivery(port, transfer, {p.ResendDelay, p.SendTimeOut, p.WaitForSendSleep}) ==
           TQRDDeliveryResult::Acknowledged;
}

// Reserves the session's message channel and a number under the lock, delivers without it, and
// cancels the number when delivery fails. A failure can therefore take two time-outs, 60 s each by
// default.
bool TQRDServerConnectionManager::SendMessage(int32_t id, const std::vector<uint8_t>& message) {
    std::unique_lock lock(FLock);
    auto find = [&]() -> TSession* {
        auto it = FSessions.find(id);
        return it == FSessions.end() ? nullptr : it->second.get();
    };
    TSession* s = find();
    // One message of a session at a time; each wait is bounded by its delivery's time-out.
    while (s != nullptr && s->MsgSending && !FStopping) {
        // The wait releases the lock and the session may end meanwhile, so the old pointer must
        // not be used afterwards.
        FTransfersChanged.wait(lock);
        s = find();
    }
    if (s == nullptr || FStopping) return false;
    const int32_t number = s->NextOutMessage;
    // Advanced before sending, so a failed message never shares its number with the next one.
    s->NextOutMessage = NextMessageID(number);
    s->MsgSending = true;
    s->MsgOutNumber = number;
    // Cleared before the first packet leaves; cleared later, it could wipe out an acknowledgement
    // that had already come.
    s->MsgOutAcked = false;
    s->MsgResend.clear();
    std::vector<uint8_t> packed;
    const bool packable = PackSessionBody(FSettings.TransportCrypto, s->CompressionAlgorithm, s->CompressionMode, message, packed);
    const TQRDOutgoingTransfer transfer = SessionTransfer(*s, pcMessage, number, std::move(packed));
    const TQRDOutgoingTransfer cancel = SessionTransfer(*s, pcMessageCancel, number, {});
    lock.unlock();
    // A body that could not be packed is never sent, but its number still goes through the cancel
    // below.
    bool delivered = packable && Deliver(id, TChannel::Message, transfer);
    if (!delivered) {
        // The number is used up: the client is told to count it as done.
        lock.lock();
        if ((s = find()) != nullptr) {
            // The cancel waits on the same flag and resend list, so what is left of the message
            // must not count for it.
            s->MsgOutAcked = false;
            s->MsgResend.clear();
        }
        lock.unlock();
        Deliver(id, TChannel::Message, cancel);
    }
    lock.lock();
    // Frees the channel for the next sender. All waiters are woken because the condition also
    // serves delivery and echo waits, and waking just one might pick the wrong thread.
    if ((s = find()) != nullptr) s->MsgSending = false;
    FTransfersChanged.notify_all();
    return delivered;
}

// Sends a known pattern, waits until the client has returned it and compares the two. Gives the
// elapsed milliseconds, or -1 for an unknown or busy session, a time-out or different data.
int32_t TQRDServerConnectionManager::EchoTest(int32_t id, int32_t size) {
    std::unique_lock lock(FLock);
    auto find = [&]() -> TSession* {
        auto it = FSessions.find(id);
        return it == FSessions.end() ? nullptr : it->second.get();
    };
    TSession* s = find();
    // Only between requests: the echo runs under the client's current request number.
    if (s == nullptr || FStopping || s->EchoPending || s->IncomingActive || !s->AnswerAcked || s->CommandBusy) return -1;
    // A negative size is treated as 0 and tests with an empty body.
    std::vector<uint8_t> data(static_cast<std::size_t>(std::max(size, 0)));
    // Neighbouring bytes differ (7, 138, 13, 144, ...), so most shifts or losses show in the
    // comparison; the pattern repeats after 256 bytes.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
    std::vector<uint8_t> packed;
    // Leaves before EchoPending is set, so there is no state to undo.
    if (!PackSessionBody(FSettings.TransportCrypto, s->CompressionAlgorithm, s->CompressionMode, data, packed)) return -1;
    s->EchoPending = true;
    s->EchoRequestID = s->HasLastRequest ? s->LastRequestID : 0;
    s->EchoAcked = false;
    s->EchoComplete = false;
    s->EchoResend.clear();
    s->EchoReturned.clear();
    // Must exist before the lock is released, because ProcessEchoReturn uses it unchecked. With
    // the default 268435456 bytes the packet limit is 2825637.
    s->EchoIn = std::make_unique<TQRDIncomingTransfer>(
        FSettings.MaxTransferBytes, static_cast<int32_t>(std::min<int64_t>(FSettings.MaxTransferBytes / 95 + 1, 2147483647)));
    const TQRDOutgoingTransfer transfer = SessionTransfer(*s, pcEchoTest, s->EchoRequestID, std::move(packed));
    const uint32_t start = GetTicks();
    lock.unlock();
    bool returned = Deliver(id, TChannel::Echo, transfer);
    lock.lock();
    // The data comes back as a transfer of the client's: waited for within ReceiveTimeOut.
    const int32_t receiveTimeOut = FSettings.Params.ReceiveTimeOut;
    // The return has a time-out of its own, counted from the end of the delivery and not from
    // start.
    const uint32_t waitStart = GetTicks();
    while (returned && (s = find()) != nullptr && !s->EchoComplete && !FStopping) {
        const int64_t waited = GetTicksElapsed(GetTicks(), waitStart);
        if (receiveTimeOut < 0 || waited >= receiveTimeOut) {
            returned = false;
            break;
        }
        // Only the rest is slept after each wake-up: with 60000 allowed and 45000 gone, at most
        // 15000.
        platform::ClockWait(FTransfersChanged, lock, static_cast<uint32_t>(receiveTimeOut - waited));
    }
    // Needed even after the loop: when the delivery failed, the loop never looked the session up
    // and s still dates from before the unlock.
    s = find();
    if (s == nullptr) return -1;
    s->EchoPending = false;
    Statistics.BytesHeld.fetch_sub(s->EchoIn ? s->EchoIn->HeldBytes() : 0);
    s->EchoIn.reset();
    std::vector<uint8_t> back = std::move(s->EchoReturned);
    if (!returned || !s->EchoComplete ||
        !UnpackSessionBody(FSettings.TransportCrypto, s->CompressionAlgorithm, s->CompressionMode, FSettings.MaxTransferBytes, back) ||
        back != data)
        return -1;
    const int32_t elapsed = static_cast<int32_t>(std::min<uint32_t>(GetTicksElapsed(GetTicks(), start), 2147483647u));
    // A round trip of less than a millisecond returns 0 but is stored as 1.
    s->AnswerTime = std::max(elapsed, 1);
    return elapsed;
}

int32_t TQRDServerConnectionManager::AnswerTime(int32_t id) {
    std::lock_guard guard(FLock);
    auto it = FSessions.find(id);
    return it == FSessions.end() ? -1 : it->second->AnswerTime;
}

// Takes no lock, so the caller must hold FLock, under which EchoTest reads the same fields.
void TQRDServerConnectionManager::ProcessEchoReturn(TSession& s, const TQRDPacketHeader& header, const uint8_t* bytes,
                                                    std::size_t size) {
    const bool last = IsLastPacketCode(header.ControlCode);
    // The client's return proves the echo arrived.
    s.EchoAcked = true;
    // A last packet coming again after completion means the client may have missed the
    // acknowledgement, so it is repeated; the finished transfer is not touched.
    if (s.EchoComplete) {
        if (last) SendControl(s, pcReceived, header.RequestID);
        return;
    }
    const TQRDStoreResult stored = StorePacket(*s.EchoIn, header, last, bytes, size, &s);
    // A repeated packet goes on, so that a resent last packet asks again for what is still
    // missing. Other results drop the packet without an answer.
    if (stored != TQRDStoreResult::Stored && stored != TQRDStoreResult::Repeat) return;
    if (!s.EchoIn->Complete()) {
        // Gaps are asked for only when a last packet arrives; before that, the missing packets may
        // still be on their way.
        if (last)
            for (int32_t missing : s.EchoIn->MissingPackets(256)) SendControl(s, pcResendPacket, header.RequestID, missing);
        return;
    }
    Statistics.BytesHeld.fetch_sub(s.EchoIn->HeldBytes());
    // The data is in place before EchoComplete is set, since EchoTest takes it as soon as it sees
    // the flag.
    s.EchoReturned = s.EchoIn->Join();
    s.EchoComplete = true;
    SendControl(s, pcReceived, header.RequestID);
    FTransfersChanged.notify_all();
}

}  // namespace qrd
