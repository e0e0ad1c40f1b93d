/*
 * Runs client sessions over shared datagram networks. Connect registers a record for the session,
 * sends the connect request and takes the settings from the answer. Later requests go out through
 * SendBuffer and SendPackets, and ReceiveBuffer waits for the answer that ProcessSessionPacket
 * collects on a listener or processor thread. Callers and those threads meet in the record: its
 * Lock guards the state and its Changed wakes the waiters. FCSect guards the maps of sessions and
 * connections; code that holds both locks takes FCSect first.
 */
#include "qrd/client/QRDClientManager.h"

#include <algorithm>
#include <cstring>

#include "platform/os/ClockWait.h"
#include "qrd/client/QRDClientErrors.h"
#include "qrd/crypto/streams/QRDPackBuffer.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDMessages.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "platform/text/Unicode.h"

namespace qrd {

namespace {

// Does not return, so the checks can stand as single lines. A MaxThreadCount of 0 gives "Invalid
// connection parameter MaxThreadCount = 0."
[[noreturn]] void RaiseInvalidParameter(const char* name, int32_t value) {
    RaiseQRDErrorText(ErrInvalidConnectionParameter, TextInvalidConnectionParameter,
                      {std::string_view(name), value});
}

// Codes that open a new exchange: for these SendPackets throws away the previous answer and may
// take a new request number.
bool IsNewRequestCode(uint8_t code) { return code == pcEchoTest || code == pcTuneTest || code == pcTuneResult || code >= pcCommand; }

// Expects a code already reduced by BaseControlCode. CallsIntoSession and ProcessSessionPacket
// both rely on it and must agree, or an unknown code would be reported from the wrong thread.
bool IsAnswerDataCode(uint8_t base) {
    return base == pcData || base == pcConnectAnswer || base == pcCommand || base == pcAnswerData31 ||
           base == pcAnswerData32;
}

}  // namespace

// ---- Manager ------------------------------------------------------------------------


void TQRDClientConnectionManager::CheckSettings(const TQRDConnectParams& p) {
    // The first value out of range raises. Connect checks before it registers anything, so a
    // refusal here leaves nothing to undo.
    if (p.PacketSize < MinSessionPacketSize || p.PacketSize > MaxPacketSize) RaiseInvalidParameter("PacketSize", p.PacketSize);
    if (p.TestPacketCount < 1) RaiseInvalidParameter("TestPacketCount", p.TestPacketCount);
    if (p.MaxThreadCount < 1) RaiseInvalidParameter("MaxThreadCount", p.MaxThreadCount);
    if (p.CompressionAlgorithm > 3) RaiseInvalidParameter("CompressionAlgorithm", p.CompressionAlgorithm);
    if (p.CompressionMode > 9) RaiseInvalidParameter("CompressionMode", p.CompressionMode);
    // Zero is a valid count: the connect and disconnect loops run from 0 up to and including the
    // count, so 0 still gives one attempt.
    if (p.ConnectRetryCount < 0) RaiseInvalidParameter("ConnectRetryCount", p.ConnectRetryCount);
    if (p.DisconnectRetryCount < 0) RaiseInvalidParameter("DisconnectRetryCount", p.DisconnectRetryCount);
    if (p.CommandRetryCount < 0) RaiseInvalidParameter("CommandRetryCount", p.CommandRetryCount);
    const TQRDCryptoInfo& crypto = p.CryptoInfo;
    if (crypto.CryptoAlgorithm != 0) {
        // An algorithm needs a password or a key. The scan stops at KeySize, capped at 56 bytes,
        // so a non-zero byte beyond that does not count as a key.
        const bool keyBytes = std::any_of(crypto.KeyInfo.Key.begin(), crypto.KeyInfo.Key.begin() + std::min<int>(crypto.KeyInfo.KeySize, 56),
                                          [](uint8_t b) { return b != 0; });
        if (crypto.Password.empty() && !keyBytes) RaiseInvalidParameter("CryptoAlgorithm", crypto.CryptoAlgorithm);
    }
}

// Shares a network between sessions that name the same local port, counting its users; LocalPort 0
// gets a network of its own. Each successful call must be matched by one ReleaseConnection with
// the returned connectionID.
TQRDNetwork& TQRDClientConnectionManager::AcquireConnection(TQRDConnectParams& params, int32_t& connectionID) {
    // Done before the lock is taken, because FreeGraveyard takes FCSect itself.
    FreeGraveyard();
    std::lock_guard guard(FCSect);
    for (auto& [id, entry] : FConnections) {
        if (params.LocalPort != 0 && entry.Network->LocalPort() == params.LocalPort) {
            // The size of a shared network only grows here: lowering it would cut the packets of
            // the sessions already using it.
            if (entry.Network->PacketSize() < params.PacketSize) entry.Network->SetPacketSize(params.PacketSize);
            ++entry.Users;
            connectionID = id;
            return *entry.Network;
        }
    }
    TQRDConnectionEntry entry;
    entry.ConnectionID = NextConnectionID(FConnectionID);
    entry.Network = std::make_unique<TQRDNetwork>(this, params.LocalPort, params.LocalHost);
    entry.Network->SetPacketSize(params.PacketSize);
    entry.Users = 1;
    // The port the network really got is written back to the session's parameters, so a later
    // connect with them finds this network while it is in use.
    params.LocalPort = entry.Network->LocalPort();
    connectionID = entry.ConnectionID;
    // Taken before the entry is moved into the map. The move hands over the pointer, not the
    // network, so the reference stays good.
    TQRDNetwork& network = *entry.Network;
    FConnections.emplace(entry.ConnectionID, std::move(entry));
    return network;
}

// Takes one user off the connection and destroys the network with the last one. An unknown ID is
// ignored.
void TQRDClientConnectionManager::ReleaseConnection(int32_t connectionID) {
    std::unique_ptr<TQRDNetwork> gone;
    {
        std::lock_guard guard(FCSect);
        auto it = FConnections.find(connectionID);
        if (it == FConnections.end()) return;
        if (--it->second.Users > 0) return;
        // Taken out of the map under the lock, so AcquireConnection cannot hand a network to a new
        // session while it is being destroyed.
        gone = std::move(it->second.Network);
        FConnections.erase(it);
        if (gone->OnResetThread()) {
            // Its reset report runs on this thread: freed by another one later.
            FGraveyard.push_back(std::move(gone));
            return;
        }
    }
    // Joined outside the manager's lock.
    gone.reset();
    // Also destroys networks that a reset thread had to leave behind; otherwise they wait for the
    // next AcquireConnection.
    FreeGraveyard();
}

// The list is swapped out under the lock and destroyed outside it. Destroying a network waits for
// its threads, and a listener thread may itself be waiting for FCSect in SessionOfPacket.
void TQRDClientConnectionManager::FreeGraveyard() {
    std::vector<std::unique_ptr<TQRDNetwork>> graves;
    {
        std::lock_guard guard(FCSect);
        graves.swap(FGraveyard);
    }
    graves.clear();
}

// Looks the record up by the link's address and gives null when the session is not registered. The
// shared pointer keeps the record usable even if RemoveSession takes it out of the map meanwhile.
std::shared_ptr<TQRDClntSession> TQRDClientConnectionManager::FindSession(TQRDSessionLink& session) {
    std::lock_guard guard(FCSect);
    auto it = FSessions.find(&session);
    return it == FSessions.end() ? nullptr : it->second;
}

std::size_t TQRDClientConnectionManager::SessionCount() {
    std::lock_guard guard(FCSect);
    return FSessions.size();
}

std::size_t TQRDClientConnectionManager::ConnectionCount() {
    std::lock_guard guard(FCSect);
    return FConnections.size();
}

// The pointer is borrowed: it is good only while some session still uses the connection.
TQRDNetwork* TQRDClientConnectionManager::NetworkOfPort(int32_t localPort) {
    std::lock_guard guard(FCSect);
    for (auto& [id, entry] : FConnections)
        if (entry.Network->LocalPort() == localPort) return entry.Network.get();
    return nullptr;
}

// FindSession for callers that cannot go on without a record. With none there is no serial to
// show, so the text says session 0.
std::shared_ptr<TQRDClntSession> TQRDClientConnectionManager::RequireSession(TQRDSessionLink& session) {
    std::shared_ptr<TQRDClntSession> record = FindSession(session);
    if (!record) {
        uint32_t serial = 0;
        RaiseQRDError(ErrSessionNotConnected, MsgSessionNotConnected, {static_cast<int32_t>(serial)});
    }
    return record;
}

// Unregisters the record, wakes its waiters, drops its held packets and gives its connection back.
// The result is true when the record was already gone; otherwise it is what WaitForCalls reports
// about calls still running in the session.
bool TQRDClientConnectionManager::RemoveSession(const std::shared_ptr<TQRDClntSession>& record, bool bounded) {
    bool registered = false;
    {
        // Whoever erases the entry does the rest. A second thread removing the same record finds
        // nothing and leaves, so the connection's user count falls once per session.
        std::lock_guard guard(FCSect);
        for (auto it = FSessions.begin(); it != FSessions.end(); ++it) {
            if (it->second == record) {
                FSessions.erase(it);
                registered = true;
                break;
            }
        }
    }
    if (!registered) return true;
    int32_t connectionID = 0;
    bool callsEnded = true;
    {
        std::unique_lock lock(record->Lock);
        // These marks end the waits: senders see ControlCode or the send status at -1, and
        // ReceiveBuffer raises on ControlCode.
        record->ControlCode = -1;
        record->SendStatus = -1;
        record->CurrentRequestID = -1;
        // No new call into the session starts; the running ones are waited for.
        record->Session = nullptr;
        record->Network = nullptr;
        // Counted before the stores are cleared, since afterwards they no longer tell how much to
        // take off the statistic.
        int64_t held = record->Packets.HeldBytes() + record->EchoPackets.HeldBytes();
        for (auto& [number, entry] : record->Messages) held += entry.Packets.HeldBytes();
        Statistics.BytesHeld.fetch_sub(held);
        record->Packets.Clear();
        record->EchoPackets.Clear();
        record->Messages.clear();
        record->MessageGaps = 0;
        connectionID = record->ConnectionID;
        record->Changed.notify_all();
        callsEnded = WaitForCalls(*record, lock, bounded);
    }
    // Called with the record's lock let go: the last release waits for the network's threads, and
    // one of them may want this very lock in ProcessDatagram.
    ReleaseConnection(connectionID);
    return callsEnded;
}

// ---- Connect ------------------------------------------------------------------------

void TQRDClientConnectionManager::Connect(TQRDSessionLink& session) {
    // A reference to the session's own parameters: AcquireConnection writes the local port into
    // them and ReadConnectAnswer the agreed settings.
    TQRDConnectParams& params = session.ConnectParams();
    CheckSettings(params);
    // Connecting a registered session again does nothing.
    if (FindSession(session)) return;
    auto record = std::make_shared<TQRDClntSession>();
    int32_t connectionID = 0;
    TQRDNetwork& network = AcquireConnection(params, connectionID);
    {
        // Registered before the request leaves, because ProcessDatagram finds the receiver of an
        // answer through FSessions.
        std::lock_guard guard(FCSect);
        record->ClientSessionID = NextClientSessionID(FSessionID);
        record->Serial = ++FSerial;
        FSessions.emplace(&session, record);
    }
    {
        std::lock_guard lock(record->Lock);
        record->Session = &session;
        // Until the server gives its own number, the client's stands in for it, since
        // SessionOfPacket compares ServerSessionID with the number in the packet.
        // ReadConnectAnswer puts the server's number in its place.
        record->ServerSessionID = record->ClientSessionID;
        record->ConnectionID = record->RemoteConnectionID = connectionID;
        record->Network = &network;
        // Kept in resolved form because ProcessDatagram compares it with the sender's address and
        // drops the packet when they differ.
        record->RemoteHost = ResolveHostAddress(params.RemoteHost);
        record->ServerID = params.ServerID;
        record->RemotePort = params.RemotePort;
        record->WaitForTimeOut = params.WaitForTimeOut;
        record->RequestDelay = params.RequestDelay;
    }
    try {
        SendConnectRequest(record, session);
        ReadConnectAnswer(record, session);
    } catch (...) {
        // Takes the session out of the map and gives its connection back, so the caller can try
        // Connect again from the start.
        RemoveSession(record);
        throw;
    }
}

void TQRDClientConnectionManager::SendConnectRequest(const std::shared_ptr<TQRDClntSession>& record,
                                                     TQRDSessionLink& session) {
    const TQRDConnectParams& params = session.ConnectParams();
    const std::vector<uint8_t> request = BuildConnectRequest(params, FApplication);
    {
        std::lock_guard lock(record->Lock);
        record->AnswerStatus = 0;
        // ProcessSessionPacket accepts a connect cookie only under request number 0.
        record->CurrentRequestID = 0;
    }
    // A server that wants proof of the client's address answers a request with a connect
    // cookie; the request goes again at once behind it, without using up an attempt (up to
    // a few cookies, so that a server that never takes one cannot hold the connect).
    constexpr int32_t MaxCookieRepeats = 4;
    int32_t cookieRepeats = 0;
    // The first attempt is not a retry: with the LAN preset, 30 retries 1000 ms apart, a silent
    // server is asked 31 times and the connect fails after about 31 seconds.
    for (int32_t attempt = 0; attempt <= params.ConnectRetryCount; ++attempt) {
        std::vector<uint8_t> body;
        {
            std::lock_guard lock(record->Lock);
            if (record->ServerRefused || record->ControlCode == -1) break;
            // Empty until the server has sent a cookie; from then on each repeat carries the
            // cookie in front of the same request.
            body = record->ConnectCookie;
            // Cleared before sending, so the wait below ends only for a cookie that arrives after
            // this attempt began.
            record->CookieFresh = false;
        }
        body.insert(body.end(), request.begin(), request.end());
        // For pcConnect this returns without waiting for delivery; the wait and the repeats are
        // this loop's. The view stays good because body lives until the end of the pass.
        SendPackets(record, session, TQRDTransferBody::View(body.data(), body.size()), pcConnect);
        std::unique_lock lock(record->Lock);
        const uint32_t start = GetTicks();
        // A wake-up may be about something else, so each pass looks at the state again and sleeps
        // only for what is left of ConnectDelay. A negative delay does not wait at all.
        for (;;) {
            if (record->ControlCode == -1 || record->SendStatus == -1 || record->CookieFresh) break;
            const int64_t waited = GetTicksElapsed(GetTicks(), start);
            if (params.ConnectDelay < 0 || waited >= params.ConnectDelay) break;
            platform::ClockWait(record->Changed, lock, static_cast<uint32_t>(params.ConnectDelay - waited));
        }
        if (record->ControlCode == -1 || record->SendStatus == -1) break;
        if (record->CookieFresh && cookieRepeats < MaxCookieRepeats) {
            ++cookieRepeats;
            // Cancels the loop's increment, so the repeat counts as the same attempt. After four
            // of them a fresh cookie uses up attempts like silence does.
            --attempt;
        }
    }
    std::lock_guard lock(record->Lock);
    // A disconnect from the server before the session was connected counts as a refusal. The same
    // error stands for a session that was ended while no acknowledgement had come.
    if (record->ServerRefused || (record->ControlCode == -1 && record->SendStatus != -1))
        RaiseQRDError(ErrServerRefused, MsgCannotConnectServer,
                      {std::string_view(params.RemoteHost), params.RemotePort, params.LocalPort, params.ServerID});
    // The loop ran out without an acknowledgement or an answer, either of which sets SendStatus to
    // -1.
    if (record->SendStatus != -1)
        RaiseQRDError(ErrCannotConnect, MsgCannotConnect,
                      {std::string_view("server"), params.ServerID, params.ConnectRetryCount, params.ConnectDelay});
}

void TQRDClientConnectionManager::ReadConnectAnswer(const std::shared_ptr<TQRDClntSession>& record,
                                                    TQRDSessionLink& session) {
    TQRDConnectParams& params = session.ConnectParams();
    const std::vector<uint8_t> body = ReceiveBuffer(session);
    TQRDConnectAnswer answer;
    // Starts from the session's own settings, so whatever the reader leaves alone keeps its value.
    answer.Settings = params;
    // The qualified name is needed: inside this method the plain name would find the member, not
    // the function that parses the body.
    if (!qrd::ReadConnectAnswer(body.data(), body.size(), params.UseServerSettings, answer))
        RaiseQRDError(ErrCannotConnect, MsgCannotConnect,
                      {std::string_view("server"), params.ServerID, params.ConnectRetryCount, params.ConnectDelay});
    // Values from the wire are checked like the user's.
    CheckSettings(answer.Settings);
    // Replaced only after the check, so a bad answer leaves the session's parameters as they were.
    params = answer.Settings;
    std::lock_guard lock(record->Lock);
    if (record->Network != nullptr && record->Network->PacketSize() < params.PacketSize)
        record->Network->SetPacketSize(params.PacketSize);
    // From here on SessionOfPacket matches this session by the server's number.
    record->ServerSessionID = answer.ServerSessionID;
    // Changes what a disconnect packet means: before it the server refused the connect, after it
    // an open session was lost and OnDisconnect is called.
    record->Connected = true;
}

// ---- Transfers --------------------------------------------------------------------

struct TQRDClientConnectionManager::TDeliveryPort final : TQRDDeliveryPort {
    // Gives WaitForDelivery its view of one transfer. The methods it calls lock the record
    // themselves, so SendPackets must not hold that lock while it waits. The references are good
    // because SendPackets keeps the record and the transfer until the wait has ended.
    TQRDClientConnectionManager& Manager;
    TQRDClntSession& Record;
    const TQRDOutgoingTransfer& Transfer;
    // Chooses the message channel's status and resend list over the command channel's.
    bool Message;
    // Kept between calls so that repeated packets reuse its memory.
    std::vector<uint8_t> Datagram;

    TDeliveryPort(TQRDClientConnectionManager& manager, TQRDClntSession& record, const TQRDOutgoingTransfer& transfer,
                  bool message)
        : Manager(manager), Record(record), Transfer(transfer), Message(message) {}

    // Gives out a reference to shared state: call it with the record's lock held.
    std::vector<int32_t>& Array() { return Message ? Record.MsgPacketIDsToResend : Record.PacketIDsToResend; }
    bool Acknowledged() override {
        std::lock_guard lock(Record.Lock);
        return (Message ? Record.MsgSendStatus : Record.SendStatus) == -1;
    }
    bool Terminated() override {
        std::lock_guard lock(Record.Lock);
        return Record.ControlCode == -1;
    }
    int32_t ResendCount() override {
        std::lock_guard lock(Record.Lock);
        return static_cast<int32_t>(Array().size());
    }
    // Walks the list backwards, removing what it hands out, and starts at the end when the index
    // falls outside. With {4, 7, 9} and index 0 the calls give 9, 7 and 4, then false. New entries
    // may be added between calls, so the index is checked against the present size each time.
    bool TakeResendEntry(int32_t& index, int32_t& packetNo) override {
        std::lock_guard lock(Record.Lock);
        std::vector<int32_t>& array = Array();
        const int32_t count = static_cast<int32_t>(array.size());
        index -= 1;
        if (index < 0 || index >= count) index = count - 1;
        if (index < 0) return false;
        packetNo = array[static_cast<std::size_t>(index)];
        array.erase(array.begin() + index);
        return true;
    }
    void SendPacket(int32_t packetNo) override {
        // Built before the lock is taken, since the transfer belongs to the sending thread; the
        // lock is held just long enough to copy the address.
        Transfer.BuildPacket(packetNo, Datagram);
        std::string host;
        int32_t port = 0;
        TQRDNetwork* network = nullptr;
        {
            std::lock_guard lock(Record.Lock);
            host = Record.RemoteHost;
            port = Record.RemotePort;
            network = Record.Network;
            // Karn: the acknowledgement of a transfer sent again gives no round trip.
            if (!Message) Record.RequestResent = true;
        }
        // RemoveSession clears the pointer; the repeat is then skipped, and the wait ends through
        // Terminated.
        if (network == nullptr) return;
        network->SendTo(host, port, Datagram.data(), static_cast<int32_t>(Datagram.size()));
        Manager.Statistics.PacketsResent.fetch_add(1, std::memory_order_relaxed);
    }
    void WaitForChange(uint32_t milliseconds) override {
        std::unique_lock lock(Record.Lock);
        // Looked at under the lock the processing takes: a change made since the caller's
        // last look is not slept through.
        if ((Message ? Record.MsgSendStatus : Record.SendStatus) == -1 || Record.ControlCode == -1 || !Array().empty())
            return;
        platform::ClockWait(Record.Changed, lock, milliseconds);
    }
};

// Sends a body in packets and, except for pcConnect, blocks until the server has acknowledged it,
// the session ends or SendTimeOut passes; the last two raise. The caller must not hold the
// record's lock.
void TQRDClientConnectionManager::SendPackets(const std::shared_ptr<TQRDClntSession>& record, TQRDSessionLink& session,
                                              TQRDTransferBody body, uint8_t code, TQRDSendForm form) {
    const TQRDConnectParams& params = session.ConnectParams();
    // Messages have their own number, status and resend list, so an acknowledgement for a message
    // cannot end the wait of a command, or the other way round.
    const bool message = code == pcMessage || code == pcMessageCancel;
    TQRDPacketHeader header;
    header.Magic = ClientMagic;
    header.DestinationID = params.ServerID;
    header.ControlCode = code;
    std::string host;
    int32_t port = 0;
    TQRDNetwork* network = nullptr;
    {
        std::lock_guard lock(record->Lock);
        // A session marked as ended refuses everything but a connect request.
        if (record->ControlCode == -1 && code != pcConnect)
            RaiseQRDError(message ? ErrMessageSessionTerminated : ErrSessionTerminated, MsgSessionTerminated,
                          {record->ServerSessionID});
        if (IsNewRequestCode(code)) {
            // A repeat keeps its number, so an acknowledgement or answer to either sending still
            // matches. Number 0 means none was taken yet.
            if (form == TQRDSendForm::NewRequest || record->CurrentRequestID == 0)
                record->CurrentRequestID = NextRequestID(record->CurrentRequestID);
            record->Packets.Clear();
            record->AnswerStatus = 0;
            record->AnswerTooLarge = false;
            // 1 means the current request's answer was taken, and ProcessSessionPacket drops
            // further answers in that state. Without this step the new answer would be dropped
            // too. The end mark -1 is left alone.
            if (record->ControlCode == 1) record->ControlCode = 0;
            record->EchoDone = false;
        }
        header.ConnectionID = record->ConnectionID;
        header.SessionID = record->ServerSessionID;
        header.RequestID = message ? record->ClientMessageID : record->CurrentRequestID;
        if (message) {
            // Set in the same locked step as the number above, so an acknowledgement that comes at
            // once finds both in place and is not overwritten later.
            record->MsgSendStatus = 0;
        } else {
            record->SendStatus = 0;
            // Stamped before the first packet leaves: its acknowledgement may come before this
            // thread takes the lock again, and must never be measured from an older request.
            record->RequestSentUs = SteadyMicroseconds();
            record->RequestResent = form == TQRDSendForm::Repeat;
        }
        (message ? record->MsgPacketIDsToResend : record->PacketIDsToResend).clear();
        host = record->RemoteHost;
        port = record->RemotePort;
        network = record->Network;
    }
    if (network == nullptr)
        RaiseQRDError(ErrSessionTerminated, MsgSessionTerminated, {header.SessionID});
    // Split by the network's packet size, not the session's, because a shared network may have
    // been raised to a larger one.
    TQRDOutgoingTransfer transfer(header, std::move(body), network->PacketSize());
    std::vector<uint8_t> datagram;
    for (int32_t k = 0; k < transfer.PacketCount(); ++k) {
        transfer.BuildPacket(k, datagram);
        network->SendTo(host, port, datagram.data(), static_cast<int32_t>(datagram.size()));
    }
    // The last packet is sent again after the measured time-out (ResendDelay until the
    // server's round trip is measured).
    int32_t resendDelay = params.ResendDelay;
    {
        std::lock_guard lock(record->Lock);
        // A request's acknowledgement also waits for the server's listener, which a busy server
        // holds up: its repeat waits at least 10 ms (or the preset's delay when shorter).
        const int32_t preset = params.ResendDelay > 0 ? params.ResendDelay : 300;
        // With a preset of 300 and a measured 3 ms the repeat waits 10 ms; with a preset of 5 the
        // floor is 5 ms.
        resendDelay = std::max(record->RoundTrip.ResendDelayMs(preset), std::min(preset, 10));
    }
    // SendConnectRequest does its own waiting, since it also has to watch for cookies.
    if (code == pcConnect) return;
    TDeliveryPort deliveryPort(*this, *record, transfer, message);
    const TQRDDeliveryResult result =
        WaitForDelivery(deliveryPort, transfer, {resendDelay, params.SendTimeOut, params.WaitForSendSleep});
    if (message) {
        std::lock_guard lock(record->Lock);
        // The number moves on whether or not the message arrived, and before any error is raised.
        // SendMessage counts on this when it steps back to cancel a failed message.
        record->ClientMessageID = NextMessageID(record->ClientMessageID);
    }
    if (result == TQRDDeliveryResult::Terminated)
        RaiseQRDError(message ? ErrMessageSessionTerminated : ErrSessionTerminated, MsgSessionTerminated,
                      {header.SessionID});
    if (result == TQRDDeliveryResult::TimedOut)
        RaiseQRDError(ErrSendTimedOut, MsgCannotSendFor,
                      {std::string_view(message ? "message" : "command"), params.ServerID, params.SendTimeOut});
}

// Packs the body if the settings ask for it, adjusts the time-outs of long transfers and sends. A
// failure reaches the session's DoOnError with its own code, while the caller sees ErrSendFailed.
void TQRDClientConnectionManager::SendBuffer(TQRDSessionLink& session, const uint8_t* buffer, int32_t size, uint8_t code,
                                             TQRDSendForm form) {
    const TQRDConnectParams& params = session.ConnectParams();
    try {
        // A packet must hold at least one byte beyond its header, or the body could not be split.
        if (params.PacketSize <= static_cast<int32_t>(PacketHeaderSize))
            RaiseQRDError(ErrPacketSizeTooSmall, MsgPacketSizeTooSmall,
                          {params.PacketSize, params.PacketSize < 33 ? 33 : 34});
        std::shared_ptr<TQRDClntSession> record = RequireSession(session);
        // A body that is sent as it is goes out of the caller's buffer, which outlives the
        // send: SendPackets returns after the delivery.
        TQRDTransferBody body;
        const bool plain = params.CompressionAlgorithm == 0 && params.CryptoInfo.CryptoAlgorithm == 0;
        // Connect requests and tuning tests travel unpacked whatever the settings are, and an
        // empty body has nothing to pack.
        if (code == pcConnect || code == pcTuneTest || size <= 0 || plain) {
            body = TQRDTransferBody::View(buffer, static_cast<std::size_t>(std::max(size, 0)));
        } else {
            std::vector<uint8_t> packed;
            if (!PackBody(params, buffer, size, packed))
                // The caller's buffer never goes out under a packed form it does not have.
                RaiseQRDError(ErrSendFailed, MsgCannotSendRequest,
                              {std::string_view(params.RemoteHost), params.RemotePort, params.LocalPort, params.ServerID});
            body = std::move(packed);
        }
        // A long transfer of a tuned session gets time-outs from its measured answer time.
        TQRDConnectParams& tuned = session.ConnectParams();
        const bool packedCode = code != pcConnect && code != pcTuneTest;
        // The tuning's own two codes are left out, because TuneConnectionParamaters sends them
        // through this method.
        if (tuned.ConnectionParamsTunning && packedCode && code != pcTuneResult) {
            // Whole packets, rounded down: with 1000 payload bytes a packet, a body of 25500 bytes
            // counts as 25 and is adjusted if TestPacketCount is below that.
            const int64_t n = static_cast<int64_t>(body.Size()) / PacketPayloadSize(tuned.PacketSize);
            if (n > tuned.TestPacketCount) {
                uint32_t answerTime = 0;
                {
                    std::lock_guard lock(record->Lock);
                    answerTime = record->AnswerTime;
                }
                // Zero means not measured yet. The measurement is a full exchange of its own, so
                // it has to finish before this request takes its number in SendPackets.
                if (answerTime == 0) {
                    TuneConnectionParamaters(session);
                    std::lock_guard lock(record->Lock);
                    answerTime = record->AnswerTime;
                }
                const TQRDTunedTimeOuts timeOuts = TunedTimeOuts(
                    n, static_cast<int32_t>(std::min<uint32_t>(answerTime, 2147483647u)), tuned.TestPacketCount, tuned.MinSendTimeOut);
                // Written to the session's parameters, so both the send below and the
                // ReceiveBuffer that follows use them.
                tuned.SendTimeOut = timeOuts.SendTimeOut;
                tuned.ReceiveTimeOut = timeOuts.ReceiveTimeOut;
            }
        }
        // Commands never overlap an echo transfer, which uses the command channel.
        if (code >= pcCommand) WaitForSendingThreads(*record);
        SendPackets(record, session, std::move(body), code, form);
    } catch (const EQRDException& e) {
        // Already in its final form, from a failed packing or from the sends of the tuning step;
        // passing it on avoids wrapping it a second time.
        if (e.NativeError == ErrSendFailed) throw;
        std::string text = e.what();
        session.DoOnError(ErrSendFailed, e.NativeError, text);
        RaiseQRDError(ErrSendFailed, MsgCannotSendRequest,
                      {std::string_view(params.RemoteHost), params.RemotePort, params.LocalPort, params.ServerID});
    }
}

// Measures how long the server takes to answer a test of TestPacketCount full packets, derives the
// time-outs from it and tells the server the result. Does nothing unless the session has tuning
// switched on.
void TQRDClientConnectionManager::TuneConnectionParamaters(TQRDSessionLink& session) {
    TQRDConnectParams& params = session.ConnectParams();
    if (!params.ConnectionParamsTunning) return;
    std::shared_ptr<TQRDClntSession> record = RequireSession(session);
    const uint32_t start = GetTicks();
    std::vector<uint8_t> test(static_cast<std::size_t>(PacketPayloadSize(params.PacketSize)) *
                              static_cast<std::size_t>(std::max(params.TestPacketCount, 1)));
    // A repeatable pattern: the bytes run 1, 8, 15 and so on, and byte 37 wraps from 260 to 4.
    for (std::size_t i = 0; i < test.size(); ++i) test[i] = static_cast<uint8_t>(i * 7 + 1);
    SendBuffer(session, test.data(), static_cast<int32_t>(test.size()), pcTuneTest);
    // The content is not used; its complete arrival ends the measurement.
    ReceiveBuffer(session);
    // At least 1 ms: a measured session is never measured again.
    const uint32_t answerTime = std::max<uint32_t>(GetTicksElapsed(GetTicks(), start), 1);
    {
        std::lock_guard lock(record->Lock);
        record->AnswerTime = answerTime;
    }
    // Four times the answer time, but no less than the minimum: with a minimum of 1000 ms, an
    // answer in 50 ms gives 1000 and one in 400 ms gives 1600. The product is formed in 64 bits
    // and capped on the next line, so a slow answer cannot overflow it.
    const int64_t sendTimeOut = std::max<int64_t>(4 * static_cast<int64_t>(answerTime), params.MinSendTimeOut);
    params.SendTimeOut = static_cast<int32_t>(std::min<int64_t>(sendTimeOut, 2147483647));
    params.ReceiveTimeOut = params.SendTimeOut;
    uint8_t result[4];
    WriteUInt32LE(result, answerTime);
    SendBuffer(session, result, 4, pcTuneResult);
}

// Sends on the message channel. If that fails, the message is cancelled under its own number and
// the first error is passed on.
void TQRDClientConnectionManager::SendMessage(TQRDSessionLink& session, const uint8_t* buffer, int32_t size) {
    try {
        SendBuffer(session, buffer, size, pcMessage);
    } catch (const EQRDException&) {
        // The failed message's number was used up: cancel it under that number.
        if (std::shared_ptr<TQRDClntSession> record = FindSession(session)) {
            int32_t failed = 0;
            {
                std::lock_guard lock(record->Lock);
                // Message 8 failed, the counter stands at 9: it goes back to 8 so that the cancel
                // carries 8. The subtraction is unsigned because a signed one could overflow at
                // the lowest number.
                failed = static_cast<int32_t>(static_cast<uint32_t>(record->ClientMessageID) - 1u);
                record->ClientMessageID = failed;
            }
            try {
                SendPackets(record, session, {}, pcMessageCancel);
            } catch (const EQRDException&) {
                // A cancel that is not acknowledged changes nothing more.
            }
            std::lock_guard lock(record->Lock);
            // Computed from the failed number, not from the counter, which the cancel may or may
            // not have moved on already.
            record->ClientMessageID = NextMessageID(failed);
        }
        throw;
    }
}

// Waits for the current request's answer and returns it unpacked. AnswerStatus leads it: 0 nothing
// yet, 1 some packets, 2 the last packet but with gaps, -1 complete. StartReceiveTimeOut covers
// the wait for the first packet and ReceiveTimeOut the rest.
std::vector<uint8_t> TQRDClientConnectionManager::ReceiveBuffer(TQRDSessionLink& session) {
    const TQRDConnectParams& params = session.ConnectParams();
    std::shared_ptr<TQRDClntSession> record = RequireSession(session);
    std::unique_lock lock(record->Lock);
    // Called at the top of each wait pass, with the lock held. The loops test for completeness
    // first, so an answer that was complete before the session ended is still delivered.
    auto failIfDisconnected = [&] {
        if (record->ControlCode == -1)
            RaiseQRDError(ErrReceiveFailed, MsgCannotReceiveAnswer,
                          {std::string_view(params.RemoteHost), params.RemotePort, params.LocalPort, params.ServerID});
        if (record->AnswerTooLarge) {
            // Reset before raising, so that the failure is reported once.
            record->AnswerTooLarge = false;
            RaiseQRDErrorText(ErrAnswerTooLarge, TextAnswerTooLarge,
                              {params.ServerID, record->ServerSessionID, static_cast<int32_t>(MaxAnswerBytes)});
        }
    };
    // The answer's gaps are asked for again after the measured time-out (RequestDelay until
    // the server's round trip is measured).
    const int32_t gapDelay = record->RoundTrip.ResendDelayMs(params.RequestDelay);
    auto pause = [&](int32_t timeOut, uint32_t start) {
        // One millisecond beyond the time-out, because the loops give up only when more than the
        // time-out has passed. With 1000 ms allowed and 400 gone this is 601; a ReceiveSleep of
        // 100 cuts it to 100 and a gap delay of 30 to 30.
        int64_t left = static_cast<int64_t>(timeOut) - GetTicksElapsed(GetTicks(), start) + 1;
        if (params.ReceiveSleep > 0) left = std::min<int64_t>(left, params.ReceiveSleep);
        if (params.RequestDelay > 0) left = std::min<int64_t>(left, gapDelay);
        platform::ClockWait(record->Changed, lock, static_cast<uint32_t>(std::max<int64_t>(left, 1)));
    };
    if (record->AnswerStatus != -1) {
        uint32_t start = GetTicks();
        while (record->AnswerStatus == 0) {
            failIfDisconnected();
            // A negative time-out does not wait: it raises at once unless the answer has begun.
            // ReceiveTimeOut is treated alike below.
            if (params.StartReceiveTimeOut < 0 || GetTicksElapsed(GetTicks(), start) > static_cast<uint32_t>(params.StartReceiveTimeOut))
                RaiseQRDError(ErrNoAnswerPacket, MsgNoAnswerPacket, {record->ServerSessionID, params.StartReceiveTimeOut});
            pause(params.StartReceiveTimeOut, start);
        }
        // The clock starts afresh, so a slow start does not shorten the time for the remaining
        // packets.
        start = GetTicks();
        while (record->AnswerStatus != -1) {
            failIfDisconnected();
            if (params.ReceiveTimeOut < 0 || GetTicksElapsed(GetTicks(), start) > static_cast<uint32_t>(params.ReceiveTimeOut))
                RaiseQRDError(ErrNotAllAnswerPackets, MsgNotAllAnswerPackets, {record->ServerSessionID, params.ReceiveTimeOut});
            // Ask for the missing packets once per RequestDelay while the last one is there.
            if (record->AnswerStatus == 2 &&
                GetTicksElapsed(GetTicks(), record->LastResendRequest) >= static_cast<uint32_t>(gapDelay)) {
                // The first request for the gaps was sent by ProcessSessionPacket when the last
                // packet came, and it set this time as well; here they are only repeated.
                record->LastResendRequest = GetTicks();
                for (int32_t missing : record->Packets.MissingPackets(256))
                    SendControl(*record, pcResendPacket, record->CurrentRequestID, missing);
            }
            pause(params.ReceiveTimeOut, start);
        }
    }
    std::vector<uint8_t> body = record->Packets.Join();
    Statistics.BytesHeld.fetch_sub(static_cast<int64_t>(body.size()));
    // ControlCode stays 1, which marks this number as answered: a late copy of the answer is
    // dropped instead of being collected again.
    record->AnswerStatus = 0;
    // Unpacking can take long and works on the local body alone, so packets for the session are
    // not held up by it.
    lock.unlock();
    if (!UnpackBody(params, body)) {
        Statistics.Drop(TQRDDropReason::Unpack);
        RaiseQRDErrorText(ErrAnswerNotUnpacked, TextAnswerNotUnpacked, {params.ServerID, record->ServerSessionID});
    }
    return body;
}

// ---- Disconnect -----------------------------------------------------------------

bool TQRDClientConnectionManager::MakeControl(const TQRDClntSession& record, uint8_t code, int32_t requestID,
                                              int32_t packetNo, TControlDatagram& out) {
    // Makes the datagram without sending it, so that a caller can send after letting the record's
    // lock go. Returns false, with out untouched, once RemoveSession has taken the network away.
    if (record.Network == nullptr) return false;
    TQRDPacketHeader header;
    header.Magic = ClientMagic;
    header.DestinationID = record.ServerID;
    header.ConnectionID = record.ConnectionID;
    header.SessionID = record.ServerSessionID;
    header.RequestID = requestID;
    header.PacketNo = packetNo;
    header.ControlCode = code;
    header.Write(out.Bytes);
    out.Network = record.Network;
    out.Host = record.RemoteHost;
    out.Port = record.RemotePort;
    return true;
}

void TQRDClientConnectionManager::SendMadeControl(TControlDatagram& control) {
    try {
        control.Network->SendTo(control.Host, control.Port, control.Bytes, PacketHeaderSize);
    } catch (const EQRDException&) {
        // A control packet that cannot leave is as good as lost: the peer asks again.
    }
}

// Call with the record's lock held. RemoveSession has to take that lock to clear Network before it
// releases the connection, so the network lives through the send.
void TQRDClientConnectionManager::SendControl(TQRDClntSession& record, uint8_t code, int32_t requestID, int32_t packetNo) {
    TControlDatagram control;
    if (MakeControl(record, code, requestID, packetNo, control)) SendMadeControl(control);
}

// Repeats the disconnect until it is acknowledged or the retries are used up, which raises.
// Without wait it is sent once and nothing is awaited.
void TQRDClientConnectionManager::SendDisconnect(const std::shared_ptr<TQRDClntSession>& record,
                                                 const TQRDConnectParams& params, bool wait) {
    std::unique_lock lock(record->Lock);
    record->AnswerStatus = 0;
    // Cleared so that the loop sees only an acknowledgement that comes from now on.
    record->SendStatus = 0;
    const int32_t requestID = record->CurrentRequestID;
    bool acknowledged = false;
    for (int32_t attempt = 0; attempt <= params.DisconnectRetryCount && !acknowledged; ++attempt) {
        if (record->RemoteHost.empty()) return;
        SendControl(*record, pcDisconnect, requestID, 0);
        if (!wait) return;
        const uint32_t start = GetTicks();
        for (;;) {
            // ControlCode is not looked at here: the caller has already set it to -1, and testing
            // it would end the wait at once.
            if (record->SendStatus == -1) {
                acknowledged = true;
                break;
            }
            const int64_t waited = GetTicksElapsed(GetTicks(), start);
            if (waited >= params.DisconnectDelay) break;
            platform::ClockWait(record->Changed, lock, static_cast<uint32_t>(params.DisconnectDelay - waited));
        }
    }
    if (!acknowledged)
        RaiseQRDError(ErrCannotDisconnect, MsgCannotDisconnect,
                      {std::string_view("server session"), record->ServerSessionID, params.DisconnectRetryCount,
                       params.DisconnectDelay});
}

// Ends the session and removes it from the manager in every case, also when the server does not
// acknowledge; that error is raised after the removal.
void TQRDClientConnectionManager::Disconnect(TQRDSessionLink& session) {
    std::shared_ptr<TQRDClntSession> record = FindSession(session);
    if (!record) RaiseQRDError(ErrSessionNotConnected, MsgSessionNotConnected, {0});
    const TQRDConnectParams params = session.ConnectParams();
    bool send = false;
    {
        // False when the connect was ended before it completed: there is no session on the server
        // to close, so nothing is sent.
        std::lock_guard lock(record->Lock);
        // The disconnect mark stops every other wait of the session; the disconnect's own wait
        // watches its acknowledgement.
        send = record->ControlCode != -1 || record->Connected;
        record->ControlCode = -1;
        // A new number, so that a late acknowledgement of an earlier command cannot pass for that
        // of the disconnect.
        record->CurrentRequestID = NextRequestID(record->CurrentRequestID);
        record->Changed.notify_all();
    }
    try {
        if (send) SendDisconnect(record, params, true);
    } catch (...) {
        RemoveSession(record);
        throw;
    }
    // The wait for running calls is bounded here. When it gives up, the session is already
    // unregistered and its connection released; the error tells that calls are still inside it.
    if (!RemoveSession(record, true)) {
        std::lock_guard lock(record->Lock);
        RaiseQRDError(ErrSessionInUse, MsgSessionInUse,
                      {std::string_view("@" + std::to_string(record->Serial)), static_cast<int32_t>(record->CallThreads.size())});
    }
}

// Tells each server once, without waiting for an acknowledgement. FCSect is taken anew for each
// pass, since RemoveSession needs it, and the loop ends because each pass takes its record out of
// the map.
void TQRDClientConnectionManager::DisconnectAll() {
    for (;;) {
        std::shared_ptr<TQRDClntSession> record;
        {
            std::lock_guard guard(FCSect);
            if (FSessions.empty()) break;
            record = FSessions.begin()->second;
        }
        {
            std::lock_guard lock(record->Lock);
            record->ControlCode = -1;
            record->CurrentRequestID = NextRequestID(record->CurrentRequestID);
            SendControl(*record, pcDisconnect, record->CurrentRequestID, 0);
            record->Changed.notify_all();
        }
        RemoveSession(record);
    }
}

// Closes the sessions that talk to the given server address over this network. They are collected
// first, because both the removal and the call into the session must happen without FCSect.
void TQRDClientConnectionManager::NetworkDisconnected(TQRDNetwork& network, const std::string& fromHost, int32_t fromPort) {
    std::vector<std::shared_ptr<TQRDClntSession>> hit;
    {
        std::lock_guard guard(FCSect);
        for (auto& [link, record] : FSessions) {
            std::lock_guard lock(record->Lock);
            if (record->Network == &network && record->RemoteHost == fromHost && record->RemotePort == fromPort)
                hit.push_back(record);
        }
    }
    for (auto& record : hit) {
        TQRDSessionLink* session = nullptr;
        {
            std::lock_guard lock(record->Lock);
            // Read before RemoveSession, which clears the link.
            session = record->Session;
        }
        RemoveSession(record);
        // Called after the removal: a session that connects again from here is no longer
        // registered, so Connect does not return early.
        if (session != nullptr) session->DoCloseSessionOnNetworkError();
    }
}

// ---- Packet processing ------------------------------------------------------------------

bool TQRDClientConnectionManager::CallsIntoSession(const std::vector<uint8_t>& bytes) {
    // Decides from the raw bytes whether handling may call back into a session. Too short a
    // datagram may be handled on the listener, where ProcessDatagram drops it.
    if (bytes.size() < PacketHeaderSize) return false;
    const uint8_t code = bytes[PacketControlCodeOffset];
    switch (code) {
        case pcReceived:
        case pcMessageReceived:
        case pcResendPacket:
        case pcMessageCancel:
        case pcResendMessagePacket:
        case pcPing:
        case pcConnectCookie:
            return false;
        // A disconnect may run the session's OnDisconnect, which can take long or disconnect the
        // session itself.
        case pcDisconnect:
            return true;
        default:
            break;
    }
    const uint8_t base = BaseControlCode(code);
    if (code < 128 && (base == pcMessage || base == pcEchoTest || base == pcTuneTest)) return false;
    // What remains is an unknown code, which ProcessSessionPacket reports through DoOnError. The
    // tests here must follow the order and conditions there.
    return !IsAnswerDataCode(base);
}

// Entry point for a network's listener threads: handles the datagram here or queues it for the
// processor. After the manager's listening is stopped, datagrams are ignored.
void TQRDClientConnectionManager::DataReceived(TQRDNetworkPacket packet) {
    {
        std::lock_guard guard(FQueueLock);
        if (FListenerStoped) return;
        // Handled on this listener thread: a waiting caller is woken by the thread the
        // datagram arrived on, without a hand-off to the processor. Datagrams that may call
        // into a session, and any that arrive while the processor has some queued, keep the
        // processor's order.
        if (!FPacketQueue.empty() || CallsIntoSession(packet.Packet)) {
            const int64_t size = static_cast<int64_t>(packet.Packet.size());
            // The queue is bounded in datagrams and in bytes. One that does not fit is counted as
            // received at this point, because ProcessDatagram, which counts the others, will not
            // see it.
            if (FPacketQueue.size() >= MaxQueuedDatagrams || FQueuedBytes + size > MaxQueuedBytes) {
                Statistics.DatagramsReceived.fetch_add(1, std::memory_order_relaxed);
                Statistics.Drop(TQRDDropReason::QueueFull);
                return;
            }
            FQueuedBytes += size;
            FPacketQueue.push_back(std::move(packet));
            FQueueChanged.notify_one();
            return;
        }
    }
    // Outside FQueueLock, so other listeners can go on queueing meanwhile.
    ProcessDatagram(packet, true);
}

// Finds the session by connection and server session number. The sender's address is not compared
// here; ProcessDatagram does that with the record locked.
std::shared_ptr<TQRDClntSession> TQRDClientConnectionManager::SessionOfPacket(const TQRDPacketHeader& header) {
    std::lock_guard guard(FCSect);
    for (auto& [link, record] : FSessions) {
        std::lock_guard lock(record->Lock);
        if (record->ConnectionID == header.ConnectionID && record->ServerSessionID == header.SessionID) return record;
    }
    return nullptr;
}

// Checks a datagram step by step, counting the reason for each drop, and hands a good one to
// ProcessSessionPacket. onListener tells that the calling thread belongs to the network the packet
// came in on.
void TQRDClientConnectionManager::ProcessDatagram(TQRDNetworkPacket& packet, bool onListener) {
    Statistics.DatagramsReceived.fetch_add(1, std::memory_order_relaxed);
    const std::vector<uint8_t>& bytes = packet.Packet;
    // Comes first: the magic and the header are read from the bytes without further length checks.
    if (bytes.size() < PacketHeaderSize) return Statistics.Drop(TQRDDropReason::TooShort);
    if (!HasMagic(bytes.data(), ServerMagic)) return Statistics.Drop(TQRDDropReason::Magic);
    const TQRDPacketHeader header = TQRDPacketHeader::Read(bytes.data());
    if (header.SessionID == ListenOnlySessionID) return Statistics.Drop(TQRDDropReason::UnknownSession);
    std::shared_ptr<TQRDClntSession> record = SessionOfPacket(header);
    if (!record) return Statistics.Drop(TQRDDropReason::UnknownSession);
    std::unique_lock lock(record->Lock);
    if (packet.FromHost != record->RemoteHost || packet.FromPort != record->RemotePort)
        return Statistics.Drop(TQRDDropReason::WrongAddress);
    if (!PacketCRCValid(bytes.data(), bytes.size())) {
        // Only the session's own server is asked again.
        Statistics.Drop(TQRDDropReason::CRC);
        // The copy keeps the packet, request and session numbers, so the server can tell which
        // packet to send again; only the direction and the code change.
        TQRDPacketHeader resend = header;
        if (record->Network != nullptr) {
            resend.Magic = ClientMagic;
            resend.DestinationID = header.SourceID;
            resend.ControlCode = pcResendPacket;
            uint8_t datagram[PacketHeaderSize];
            resend.Write(datagram);
            try {
                record->Network->SendTo(packet.FromHost, packet.FromPort, datagram, PacketHeaderSize);
            } catch (const EQRDException&) {
            }
        }
        return;
    }
    // The listener's own network outlives this call, so its acknowledgement may leave after
    // the record's lock is let go and the waiting caller was woken.
    TControlDatagram ack;
    // A processor thread does not keep the network alive, so without deferral the acknowledgement
    // leaves under the record's lock. The same holds when the record's network is not the one the
    // packet came in on.
    const bool defer = onListener && record->Network == packet.Network;
    // False means that nothing a waiting caller looks at has changed, which saves a wake-up for
    // most packets of a long answer.
    const bool wake = ProcessSessionPacket(record, header, packet, defer ? &ack : nullptr);
    lock.unlock();
    if (wake) {
        FCallerWakeUps.fetch_add(1, std::memory_order_relaxed);
        record->Changed.notify_all();
    }
    if (ack.Network != nullptr) SendMadeControl(ack);
}

// Applies one checked packet to the record. The lock is held on entry and again on return, though
// it is let go during OnDisconnect. The result tells whether to wake the waiters; with deferredAck
// the final acknowledgement is made but left to the caller to send.
bool TQRDClientConnectionManager::ProcessSessionPacket(const std::shared_ptr<TQRDClntSession>& record,
                                                       const TQRDPacketHeader& header, TQRDNetworkPacket& packet,
                                                       TControlDatagram* deferredAck) {
    TQRDClntSession& r = *record;
    const uint8_t code = header.ControlCode;
    switch (code) {
        case pcReceived:
            // An acknowledgement of an older request must not end the wait of the current one.
            if (header.RequestID == r.CurrentRequestID) {
                // A sample only from a transfer sent once: the acknowledgement of a repeated
                // one may answer either sending.
                if (r.SendStatus != -1 && !r.RequestResent && r.RequestSentUs != 0)
                    r.RoundTrip.AddSample(SteadyMicroseconds() - r.RequestSentUs);
                r.SendStatus = -1;
            }
            return true;
        case pcConnectCookie: {
            const std::vector<uint8_t>& bytes = packet.Packet;
            // Cookies matter only while connecting; later ones, or bodies that do not begin with
            // one, are ignored.
            if (r.Connected || header.RequestID != 0 ||
                !StartsWithConnectCookie(bytes.data() + PacketHeaderSize, bytes.size() - PacketHeaderSize))
                return true;
            if (!r.RequestResent && r.RequestSentUs != 0 && !r.CookieFresh)
                r.RoundTrip.AddSample(SteadyMicroseconds() - r.RequestSentUs);
            r.ConnectCookie.assign(bytes.begin() + PacketHeaderSize, bytes.begin() + PacketHeaderSize + ConnectCookieSize);
            r.CookieFresh = true;
            return true;
        }
        case pcMessageReceived:
            if (header.RequestID == r.ClientMessageID) r.MsgSendStatus = -1;
            return true;
        case pcResendPacket:
            // The list stops at 65536 entries; more requests are ignored until TakeResendEntry has
            // removed some.
            if (header.RequestID == r.CurrentRequestID && r.PacketIDsToResend.size() < 65536)
                r.PacketIDsToResend.push_back(header.PacketNo);
            return true;
        case pcMessageCancel:
            ProcessMessagePacket(record, header, packet);
            return true;
        case pcResendMessagePacket:
            if (header.RequestID == r.ClientMessageID && r.MsgPacketIDsToResend.size() < 65536)
                r.MsgPacketIDsToResend.push_back(header.PacketNo);
            return true;
        case pcPing:
            // Answered in kind, without touching the state of any request.
            SendControl(r, pcPing, 0, 0);
            return true;
        case pcDisconnect: {
            // Taken before ControlCode is overwritten, so a repeated disconnect packet is
            // acknowledged again but does not call OnDisconnect twice.
            const bool wasConnected = r.Connected && r.ControlCode != -1;
            if (!r.Connected) r.ServerRefused = true;
            r.ControlCode = -1;
            SendControl(r, pcReceived, header.RequestID, 0);
            TQRDSessionLink* session = r.Session;
            if (wasConnected && session != nullptr) {
                // Called without the record's lock, counted: the session may disconnect itself.
                r.CallThreads.push_back(std::this_thread::get_id());
                // The caller's unique_lock already holds the mutex. This one adopts it so it can
                // be opened for the call; below it is locked again and released without unlocking,
                // which leaves the caller's lock owning it as before.
                std::unique_lock relock(r.Lock, std::adopt_lock);
                relock.unlock();
                try {
                    session->OnDisconnect();
                } catch (...) {
                    // The session's own failure ends only this call.
                }
                relock.lock();
                relock.release();
                // Removes one entry for this thread, and the wake-up after it lets a RemoveSession
                // that waits for running calls look again.
                r.CallThreads.erase(std::find(r.CallThreads.begin(), r.CallThreads.end(), std::this_thread::get_id()));
                r.Changed.notify_all();
            }
            return true;
        }
        default:
            break;
    }
    const uint8_t base = BaseControlCode(code);
    if (base == pcMessage && code < 128) {
        ProcessMessagePacket(record, header, packet);
        return true;
    }
    if ((base == pcEchoTest || base == pcTuneTest) && code < 128) {
        ProcessEchoPacket(record, header, packet);
        return true;
    }
    if (!IsAnswerDataCode(base)) {
        // insert tells whether the code is new, so each unknown code is reported once per session
        // however often it arrives.
        if (r.UnknownCodesReported.insert(code).second && r.Session != nullptr) {
            const std::u16string_view text = QRDMessageText(MsgUnknownControlCode);
            std::string message = ProcessorDescription() + " " +
                                  platform::WideToUtf8(EQRDException(ErrUnknownControlCode, text,
                                                                      {static_cast<int32_t>(SignedControlCode(code))})
                                                           .Message());
            r.Session->DoOnError(70, -1, message);
        }
        return true;
    }
    const bool last = IsLastPacketCode(code);
    // Negative for an older request, zero for the current one, positive for one not sent yet.
    const int32_t distance = RequestIDDistance(header.RequestID, r.CurrentRequestID);
    if (distance < 0 || (distance == 0 && r.ControlCode == 1)) {
        // An answer already taken, or an older one: acknowledged again, dropped.
        if (last) SendControl(r, pcReceived, header.RequestID, 0);
        return true;
    }
    // An answer to a request this session has not made, or one for a session already ended, is not
    // stored.
    if (distance > 0 || r.ControlCode == -1) return true;
    const std::vector<uint8_t>& bytes = packet.Packet;
    // Take an answer of packets 0 to 4 that arrives as 0, 1, 3, 4, 2. Packet 0 sets the status to
    // 1 and wakes the caller, 1 and 3 wake nobody, 4 sets it to 2 and asks for 2, and packet 2
    // completes it with -1.
    const TQRDStoreResult stored =
        r.Packets.Store(header.PacketNo, last, bytes.data() + PacketHeaderSize, bytes.size() - PacketHeaderSize);
    switch (stored) {
        case TQRDStoreResult::Stored:
            Statistics.BytesHeld.fetch_add(static_cast<int64_t>(bytes.size() - PacketHeaderSize));
            break;
        case TQRDStoreResult::Repeat:
            return false;
        case TQRDStoreResult::BadPacketNo:
        case TQRDStoreResult::BeyondLast:
            Statistics.Drop(TQRDDropReason::PacketNo);
            return true;
        case TQRDStoreResult::TooLarge:
            Statistics.Drop(TQRDDropReason::Limit);
            // The held bytes come off the statistic before the store is cleared. The flag then
            // makes ReceiveBuffer raise instead of waiting for an answer that was thrown away.
            Statistics.BytesHeld.fetch_sub(r.Packets.HeldBytes());
            r.Packets.Clear();
            r.AnswerTooLarge = true;
            return true;
    }
    if (r.Packets.Complete()) {
        r.AnswerStatus = -1;
        // Marks the number as answered, so copies that arrive later are acknowledged and dropped
        // above.
        r.ControlCode = 1;
        // An answer proves the request arrived.
        r.SendStatus = -1;
        // The connect answer gets no acknowledgement packet.
        if (base == pcConnectAnswer) return true;
        if (deferredAck != nullptr)
            MakeControl(r, pcReceived, header.RequestID, 0, *deferredAck);
        else
            SendControl(r, pcReceived, header.RequestID, 0);
        return true;
    }
    if (r.Packets.HasLast()) {
        // The gaps were already asked for; further requests come from ReceiveBuffer at its own
        // pace, not with each packet that arrives.
        if (r.AnswerStatus == 2) return false;
        r.AnswerStatus = 2;
        r.LastResendRequest = GetTicks();
        for (int32_t missing : r.Packets.MissingPackets(256)) SendControl(r, pcResendPacket, header.RequestID, missing);
        return true;
    }
    // Only the step from nothing to the first packet wakes the caller, which then moves on to the
    // wait for the rest.
    if (r.AnswerStatus == 1) return false;
    r.AnswerStatus = 1;
    return true;
}

}  // namespace qrd
