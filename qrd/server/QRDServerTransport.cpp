/*
 * Runs a server's UDP transport: one listener thread checks and dispatches every datagram, one
 * ticker thread resends, pings and cleans up, and each session has a lane thread that runs its
 * commands in order. A connect must first echo a cookie and is then reassembled, checked and
 * turned into a session. Packets of a request are gathered until complete, acknowledged, unpacked
 * within memory budgets and queued on the lane, whose answer is kept for resending until the
 * client acknowledges it. FLock guards sessions and queues and is let go around handler calls,
 * while BytesHeld counts what is being reassembled or unpacked across the server.
 */
#include "qrd/server/QRDServerTransport.h"

#include "qrd/server/QRDServerSession.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/os/Random.h"
#include "platform/os/SystemMemory.h"
#include "platform/text/Format.h"
#include "qrd/client/QRDClientErrors.h"
#include "qrd/client/QRDNetwork.h"
#include "qrd/crypto/ciphers/QRDCryHash.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDPackBuffer.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

// The payload of the smallest packet a connect may ask for, 128 bytes with its header. Dividing a
// byte limit by it gives the largest number of packets a transfer within that limit can need, so
// the reassembly limits are derived from it.
constexpr int32_t MinPayload = 128 - static_cast<int32_t>(PacketHeaderSize);

std::string EndpointText(const platform::Ipv4Endpoint& e) {
    return platform::FormatIpv4(e.Address) + ":" + std::to_string(e.Port);
}

// A client-supplied text for a log line: at most 256 characters, control characters and
// bytes from 0x80 up (which need not be valid UTF-8) as \xNN.
std::string LogText(const std::string& text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < 256; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Backslash and quote are escaped as well, because the connect line puts the text between
        // quotes: a"b comes out as a\x22b, so a client's name cannot end the quoted part or
        // imitate an escape.
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == '"') {
            out += "\\x";
            out += Hex[c >> 4];
            out += Hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The signed difference keeps the comparison right when the 32-bit tick count wraps: with at = 5
// and now = 0xFFFFFFFE the difference is -7, so not due, though now is the larger number. It holds
// while both times are less than 2^31 ticks apart.
bool Due(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

}  // namespace

// The refusal table gets room for at least one entry whatever the setting says. StartUpNetwork is
// paired with ShutDownNetwork in the destructor; no socket or thread exists until Start.
TQRDServerConnectionManager::TQRDServerConnectionManager(const TQRDServerSettings& settings,
                                                         std::shared_ptr<TQRDCommandHandler> handler)
    : FSettings(settings),
      FHandler(std::move(handler)),
      FRefusals(static_cast<std::size_t>(std::max(settings.MaxRefusalEntries, 1))),
      FRefusalLog(settings.RefusalLogLinesPerSecond) {
    StartUpNetwork();
}

TQRDServerConnectionManager::~TQRDServerConnectionManager() {
    // Comes before the network is shut down, as the listener, ticker and lanes use the socket
    // until Stop has joined them. It returns at once when Start never ran or Stop was called
    // already.
    Stop();
    ShutDownNetwork();
}

// Opens and binds the socket first and starts the threads last, so an error raised on the way
// leaves no thread behind and a later Stop finds nothing to do. Each failure is raised as
// ErrOpenSocket naming the step that failed.
void TQRDServerConnectionManager::Start() {
    uint32_t address = 0;
    if (!platform::ParseIpv4(ResolveHostAddress(FSettings.ListenAddress), address))
        RaiseQRDError(ErrOpenSocket, MsgOpenSocket, {std::string_view("bind"), EADDRNOTAVAIL});
    if (const int error = FSocket.Open(); error != 0)
        RaiseQRDError(ErrOpenSocket, MsgOpenSocket, {std::string_view("socket"), error});
    // Exactly the given port: a server never moves to another one.
    if (const int error = FSocket.Bind({address, static_cast<uint16_t>(FSettings.Port)}); error != 0) {
        FSocket.Close();
        RaiseQRDError(ErrOpenSocket, MsgOpenSocket, {std::string_view("bind"), error});
    }
    // Reads the endpoint back from the socket, since the system picks the port when the given one
    // is 0.
    FSocket.BoundEndpoint(FLocal);
    FSocket.SetBufferSizes(ServerReceiveBufferBytes, NetworkSocketBufferBytes);
    FListener = std::jthread([this](std::stop_token stop) { Listen(stop); });
    FTicker = std::jthread([this](std::stop_token stop) { Tick(stop); });
}

void TQRDServerConnectionManager::Stop() {
    // Start's listener thread serves as the mark of a running server: it is not joinable before
    // Start nor after a finished Stop, so a repeated call does nothing.
    if (!FListener.joinable()) return;
    const TQRDConnectParams& p = FSettings.Params;
    {
        std::lock_guard guard(FLock);
        // From here Process takes any pcReceived as the answer to the disconnect, ProcessConnect
        // begins no new connect and the ticker drops the pending ones.
        FStopping = true;
        FTransfersChanged.notify_all();
    }
    // Every session is told, until it acknowledges or the retries are spent.
    for (int32_t attempt = 0; attempt <= std::max(p.DisconnectRetryCount, 0); ++attempt) {
        // The listener must still run during these rounds, as it is what sets DisconnectAcked.
        // With DisconnectRetryCount 3 there are at most four rounds, each followed by
        // DisconnectDelay; the loop ends early once a round finds no session left to tell.
        bool waiting = false;
        {
            std::lock_guard guard(FLock);
            for (auto& [id, s] : FSessions) {
                if (s->DisconnectAcked) continue;
                SendControl(*s, pcDisconnect, 0);
                waiting = true;
            }
        }
        if (!waiting) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(p.DisconnectDelay, 1)));
    }
    FListener.request_stop();
    {
        // The ticker's wait does not watch the stop token, so the stop is requested under FLock.
        // Tick holds that lock from its stop check until it waits; without it the request and the
        // wake-up could fall in between and the ticker would sleep out its period.
        std::lock_guard guard(FLock);
        FTicker.request_stop();
        FTickWake.notify_all();
    }
    FSocket.Interrupt();
    FListener.join();
    FTicker.join();
    // The IDs are copied because EndSession takes FLock itself and erases from FSessions. With the
    // listener joined, no session can be added after this copy.
    std::vector<int32_t> ids;
    {
        std::lock_guard guard(FLock);
        for (auto& [id, s] : FSessions) ids.push_back(id);
    }
    for (int32_t id : ids) EndSession(id, true, "server shut-down");
    // Each session's thread ends its session's work and finishes.
    JoinLanes(true);
    FSocket.Close();
}

std::size_t TQRDServerConnectionManager::SessionCount() {
    std::lock_guard guard(FLock);
    return FSessions.size();
}

// ---- Threads ------------------------------------------------------------------------

void TQRDServerConnectionManager::Listen(std::stop_token stop) {
    std::vector<uint8_t> buffer(platform::MaxUdpDatagram);
    while (!stop.stop_requested()) {
        const platform::UdpReceiveResult got = FSocket.Receive(buffer.data(), buffer.size(), ListenerWaitMs);
        if (stop.stop_requested()) return;
        if (got.Status != platform::UdpReceiveResult::Received) continue;
        // What Process wants done without the lock is collected in FAfter and swapped out here,
        // one datagram at a time. The lock is thus free again before the lanes are woken and the
        // acknowledgement is sent.
        TAfterProcess after;
        {
            std::lock_guard guard(FLock);
            Process(buffer.data(), got.Size, got.From);
            std::swap(after, FAfter);
        }
        RunAfterProcess(after);
    }
}

void TQRDServerConnectionManager::RunAfterProcess(TAfterProcess& after) {
    // Lanes are woken before the acknowledgement goes out, so a command can start while the
    // datagram is being sent. The shared pointers in Lanes keep a lane alive even if its session
    // ends meanwhile. No wake-up is lost: the items were queued under FLock, under which RunLane
    // checks its queue.
    for (auto& lane : after.Lanes) lane->Changed.notify_all();
    if (!after.Ack.empty()) SendDatagram(after.Ack, after.AckTo);
}

void TQRDServerConnectionManager::Tick(std::stop_token stop) {
    const TQRDConnectParams& p = FSettings.Params;
    // The ticker looks at least as often as the shorter delay asks, within 2 to 100 ms, and a
    // delay that is not positive counts as 300. ResendDelay 50 with RequestDelay 0 gives min(50,
    // 300) = 50; with both unset, 300 is cut to 100.
    const int32_t period = std::clamp(std::min(p.ResendDelay > 0 ? p.ResendDelay : 300, p.RequestDelay > 0 ? p.RequestDelay : 300), 2, 100);
    std::unique_lock lock(FLock);
    uint32_t wait = static_cast<uint32_t>(period);
    uint32_t lastHousekeeping = GetTicks();
    while (!stop.stop_requested()) {
        // Woken early when a resend or a gap's request falls due before the period ends.
        FNextTick = GetTicks() + wait;
        // Releases FLock while it sleeps. Waking early does no harm, as each step below compares
        // times itself. FNextTick lets SendAnswer see whether the ticker would wake too late for a
        // new answer's first resend.
        FTickWake.wait_for(lock, std::chrono::milliseconds(wait));
        if (stop.stop_requested()) break;
        uint32_t now = GetTicks();
        wait = static_cast<uint32_t>(period);
        // Sooner than the period: the earliest resend or gap request that falls due.
        auto dueIn = [&](uint32_t at) {
            // Signed, so a time already passed gives a negative number and a wait of 1 ms rather
            // than a huge one. With a period of 100, something due in 30 ms makes the next wait
            // 30.
            const int32_t left = static_cast<int32_t>(at - now);
            wait = std::min(wait, static_cast<uint32_t>(std::max(left, 1)));
        };
        std::vector<int32_t> idle;
        for (auto& [id, s] : FSessions) {
            if (s->Answer && !s->AnswerAcked && Due(now, s->NextResend)) {
                // A negative AnswerTimeOut means resending has no end. When the time is up the
                // answer is marked acknowledged, which only stops the resends: it stays stored,
                // and a repeat of its request still gets its last packet.
                if (s->AnswerTimeOut >= 0 && GetTicksElapsed(now, s->AnswerStart) > static_cast<uint64_t>(s->AnswerTimeOut)) {
                    s->AnswerAcked = true;
                } else {
                    std::vector<uint8_t> datagram;
                    // Only the last packet is repeated, however long the answer. Single packets
                    // that went missing are asked for with pcResendPacket, which Process answers
                    // from the same stored transfer.
                    s->Answer->BuildPacket(s->Answer->LastPacketNo(), datagram);
                    SendDatagram(datagram, s->Client);
                    Statistics.PacketsResent.fetch_add(1);
                    s->AnswerResent = true;
                    // Doubles up to one minute: 300, 600, 1200 and so on to 38400, then 60000
                    // instead of 76800.
                    s->Interval = std::min<int64_t>(2 * s->Interval, 60000);
                    // Doubled for this answer only: a lossy link sends few answers without a
                    // resend, so a doubling kept until the next sample would starve the next ones.
                    s->NextResend = now + static_cast<uint32_t>(s->Interval);
                }
            }
            // Tested again because the time-out above may just have closed the answer, which then
            // needs no early wake-up.
            if (s->Answer && !s->AnswerAcked) dueIn(s->NextResend);
            // A gap is asked for again after the measured time-out (RequestDelay until measured).
            const int32_t gapDelay = s->RoundTrip.ResendDelayMs(p.RequestDelay);
            // What is missing can be named only once the last packet has told how many there are.
            // At most 256 packets are asked for in a round, so a longer gap is closed over several
            // rounds.
            if (s->IncomingActive && s->Incoming->HasLast() && !s->Incoming->Complete() &&
                GetTicksElapsed(now, s->LastGapRequest) >= static_cast<uint32_t>(gapDelay)) {
                s->LastGapRequest = now;
                for (int32_t missing : s->Incoming->MissingPackets(256))
                    SendControl(*s, pcResendPacket, s->IncomingRequestID, missing);
            }
            if (s->IncomingActive && s->Incoming->HasLast() && !s->Incoming->Complete())
                dueIn(s->LastGapRequest + static_cast<uint32_t>(gapDelay));
            if (FSettings.IdleTimeOut > 0) {
                // With IdleTimeOut 40000 a quarter is 10000: a client that falls silent at 0 is
                // pinged at about 10000, 20000, 30000 and 40000, and at 50000 the count of four
                // sends it to the idle list. Each packet accepted for the session moves
                // LastActivity and so postpones the next step.
                const uint32_t quarter = static_cast<uint32_t>(std::max(FSettings.IdleTimeOut / 4, 1));
                if (GetTicksElapsed(now, s->LastActivity) >= quarter && GetTicksElapsed(now, s->LastPing) >= quarter) {
                    if (s->PingsSent >= 4) {
                        // Only noted here: EndSession takes FLock and erases from the map this
                        // loop walks, so it is called after the loop and without the lock.
                        idle.push_back(id);
                    } else {
                        SendControl(*s, pcPing, 0);
                        ++s->PingsSent;
                        s->LastPing = now;
                    }
                }
            }
        }
        // A wake-up for an early resend skips the housekeeping, which runs about once per period.
        // Idle sessions force it, as they are ended at its end.
        if (idle.empty() && GetTicksElapsed(now, lastHousekeeping) < static_cast<uint32_t>(period)) continue;
        lastHousekeeping = now;
        for (auto it = FPending.begin(); it != FPending.end();) {
            if (FStopping || GetTicksElapsed(now, it->second->Started) > static_cast<uint32_t>(FSettings.PendingConnectTimeOut)) {
                // The count is taken off before the entry goes, because it can be read only from
                // the transfer being erased. Left out, the server's budget would shrink for good
                // with each abandoned connect.
                Statistics.BytesHeld.fetch_sub(it->second->Incoming->HeldBytes());
                it = FPending.erase(it);
            } else {
                ++it;
            }
        }
        // Ended IDs are remembered for a while so that Process can acknowledge a repeated
        // disconnect and DrawSessionID does not give the number out again too soon. The end of
        // that time forgets them.
        for (auto it = FEnded.begin(); it != FEnded.end();)
            it = GetTicksElapsed(now, it->second) > static_cast<uint32_t>(FSettings.EndedSessionMemory) ? FEnded.erase(it) : std::next(it);
        FRefusals.EraseIf([&](uint64_t, const TRefusals& r) {
            // An entry stays while any of three things still matters: a refusal inside the
            // throttle window, a running ignore period, or a log line less than a second old.
            // Times are appended in order, so back() is the latest refusal.
            const bool recent = !r.Times.empty() && GetTicksElapsed(now, r.Times.back()) <= static_cast<uint32_t>(FSettings.ThrottleWindow);
            return !recent && !(r.Ignored && !Due(now, r.IgnoredUntil)) && !(r.WasLogged && GetTicksElapsed(now, r.Logged) < 1000);
        });
        if (const uint64_t held = FRefusalLog.TakeHeldBack(now); held != 0)
            Log("WARNING", "connect refusals not logged: " + std::to_string(held));
        // JoinLanes and EndSession take FLock themselves, and a lane thread needs it to finish, so
        // it must be free here. Nothing found in the maps before this point is used afterwards
        // except the copied IDs.
        lock.unlock();
        JoinLanes(false);
        ReleaseHeap(now);
        // Ended without the lock of the handler's call.
        for (int32_t id : idle) EndSession(id, true, "idle, four pings unanswered");
        lock.lock();
    }
}

void TQRDServerConnectionManager::ReleaseHeap(uint32_t now) {
    // A negative KeepFreeHeapBytes turns this off; otherwise the heap is trimmed at most once a
    // second. The ticker calls it without FLock, so the listener does not wait for the trimming.
    if (FSettings.KeepFreeHeapBytes < 0 || GetTicksElapsed(now, FLastHeapRelease) < 1000) return;
    FLastHeapRelease = now;
    platform::ReleaseFreeHeap(static_cast<uint64_t>(FSettings.KeepFreeHeapBytes));
}

// The body of a session's lane thread: takes one item at a time, so the session's commands and
// messages run in the order they arrived and never side by side. FLock is held for the queue and
// the session and released around the handler and the sending. It runs until the End item that
// EndSession queues, or until a stop finds the queue empty.
void TQRDServerConnectionManager::RunLane(std::stop_token stop, TCommandLane* lane, int32_t id) {
    std::unique_lock lock(FLock);
    for (;;) {
        lane->Changed.wait(lock, stop, [&] { return !lane->Items.empty(); });
        // The wait returns with an empty queue only when a stop was requested; items queued before
        // the stop are still worked off.
        if (lane->Items.empty()) break;
        TCommandLane::TItem item = std::move(lane->Items.front());
        lane->Items.pop_front();
        if (item.Kind == TCommandLane::TKind::End) {
            lock.unlock();
            try {
                // NotifyHandler is the choice EndSession's caller made. Whatever the handler
                // throws is caught, as an exception leaving a thread's function would terminate
                // the process.
                if (item.NotifyHandler && FHandler) FHandler->SessionEnded(id);
            } catch (...) {
                // The handler's failure to end a session ends nothing else.
            }
            lock.lock();
            break;
        }
        // Copied under the lock, because the session may be ended and freed while the command runs
        // without it.
        std::string host;
        if (auto it = FSessions.find(id); it != FSessions.end()) host = platform::FormatIpv4(it->second->Client.Address);
        lock.unlock();
        std::vector<uint8_t> answer;
        if (item.Kind == TCommandLane::TKind::Message) {
            try {
                FHandler->MessageReceived(item.Client, item.Body);
            } catch (...) {
                // A hook's failure ends that delivery only.
            }
        } else {
            answer = RunCommand(id, host, item.Body);
        }
        lock.lock();
        auto it = FSessions.find(id);
        // The session ended while the item ran, so its answer has no receiver. EndSession has put
        // the End item in the queue, which the next round takes.
        if (it == FSessions.end()) continue;
        TSession& s = *it->second;
        // The case-flag request awaits no answer: the handler's empty answer to it is not sent.
        const bool unanswered = answer.empty() && !item.Body.empty() && item.Body[0] == qrcrqSetCaseInsensitive;
        std::shared_ptr<TQRDOutgoingTransfer> reply;
        // The answer is stored only if its request is still the session's latest. When a newer one
        // has completed meanwhile, the client has moved on, and the session has room for one
        // stored answer. The false leaves the sending to the block below.
        if (item.Kind == TCommandLane::TKind::Request && s.LastRequestID == item.RequestID && !unanswered)
            reply = SendAnswer(s, item.RequestID, pcCommand, answer, false);
        // More requests may have been queued while this one ran, so the flag falls only when none
        // is left.
        s.CommandBusy = std::any_of(lane->Items.begin(), lane->Items.end(),
                                    [](const auto& next) { return next.Kind == TCommandLane::TKind::Request; });
        if (reply) {
            // Sent without the lock, which the listener needs for the client's next datagram.
            const platform::Ipv4Endpoint to = s.Client;
            lock.unlock();
            // The local shared pointer keeps the transfer alive if the session ends or a newer
            // answer takes its place during the sending.
            SendTransfer(*reply, to);
            const int64_t sentUs = SteadyMicroseconds();
            // The session is looked up again and its answer compared with the one just sent, so
            // the times are not written onto a later answer or a freed session.
            lock.lock();
            // The round trip and the first resend count from the last packet's leaving.
            if (auto again = FSessions.find(id); again != FSessions.end() && again->second->Answer == reply) {
                TSession& sent = *again->second;
                sent.AnswerSentUs = sentUs;
                sent.NextResend = GetTicks() + static_cast<uint32_t>(sent.Interval);
            }
        }
    }
    // Set with FLock held, under which JoinLanes reads it. After this the thread has only to
    // return, so joining a finished lane hardly waits.
    lane->Finished = true;
}

std::vector<uint8_t> TQRDServerConnectionManager::RunCommand(int32_t id, const std::string& host,
                                                             const std::vector<uint8_t>& request) {
    // Turns a handler's exception into an error answer, so the client gets a reply and the lane
    // goes on. The answer carries the request's first byte, or 0 for an empty request.
    try {
        return FHandler->ExecuteFrom(id, host, request);
    } catch (const EQRDException& e) {
        std::u16string message = e.Message();
        // The native error travels as a number of its own, so its text form is cut from the end:
        // "No such table - Native error: 42" is sent as "No such table". The last occurrence is
        // taken, as the message itself might contain the same words.
        const std::u16string suffix = u" - Native error: ";
        if (const auto at = message.rfind(suffix); at != std::u16string::npos) message.resize(at);
        return BuildErrorAnswer(request.empty() ? 0 : request[0], e.NativeError, message);
    } catch (const std::exception&) {
        return BuildErrorAnswer(request.empty() ? 0 : request[0], -1, u"Error - the command failed");
    }
}

void TQRDServerConnectionManager::JoinLanes(bool all) {
    std::vector<std::shared_ptr<TCommandLane>> done;
    {
        std::lock_guard guard(FLock);
        // With all set, each retired lane is taken, and the join below waits for handlers still
        // running, as Stop needs. Otherwise only finished lanes are taken, so the ticker is not
        // held up by a long command. Sessions not yet ended are not touched, as their lanes are
        // not in this list.
        auto finished = [&](const std::shared_ptr<TCommandLane>& lane) { return all || lane->Finished; };
        std::copy_if(FRetiredLanes.begin(), FRetiredLanes.end(), std::back_inserter(done), finished);
        FRetiredLanes.erase(std::remove_if(FRetiredLanes.begin(), FRetiredLanes.end(), finished), FRetiredLanes.end());
    }
    // Joined outside the lock, which the threads take to finish.
    for (auto& lane : done)
        if (lane->Thread.joinable()) lane->Thread.join();
}

// ---- Sending --------------------------------------------------------------------------

void TQRDServerConnectionManager::SendDatagram(std::vector<uint8_t>& datagram, const platform::Ipv4Endpoint& to) {
    // Stamps the caller's buffer in place, before the send lock is taken. FSendLock is separate
    // from FLock so that a lane can send a long answer without blocking the session state. It may
    // be taken while FLock is held, so code holding it must not ask for FLock.
    StampPacket(datagram.data(), datagram.size(), FSettings.ServerID);
    std::lock_guard guard(FSendLock);
    FSocket.SendTo(datagram.data(), datagram.size(), to);
}

void TQRDServerConnectionManager::SendControlTo(const platform::Ipv4Endpoint& to, int32_t destination, int32_t connectionID,
                                                int32_t sessionID, uint8_t code, int32_t requestID, int32_t packetNo,
                                                const uint8_t* payload, std::size_t payloadSize) {
    // Takes the addressing in single values instead of a session, because refusals, cookies and
    // acknowledgements for ended sessions are sent where no session exists.
    TQRDPacketHeader header;
    header.Magic = ServerMagic;
    header.DestinationID = destination;
    header.ConnectionID = connectionID;
    header.SessionID = sessionID;
    header.RequestID = requestID;
    header.PacketNo = packetNo;
    header.ControlCode = code;
    std::vector<uint8_t> datagram(PacketHeaderSize + payloadSize);
    header.Write(datagram.data());
    if (payloadSize != 0) std::memcpy(datagram.data() + PacketHeaderSize, payload, payloadSize);
    SendDatagram(datagram, to);
}

TQRDStoreResult TQRDServerConnectionManager::StorePacket(TQRDIncomingTransfer& In, const TQRDPacketHeader& header,
                                                         bool last, const uint8_t* bytes, std::size_t size,
                                                         const TSession* owner) {
    const auto payload = static_cast<int64_t>(size - PacketHeaderSize);
    // A packet already held costs nothing more, so its repeat passes even when the budget is full.
    // For a new one the server's limit applies and, when owner is given, the session's too: with
    // MaxRequestBytes 1000 and 900 held, a payload of 100 fits and 101 is TooLarge. A pending
    // connect has no owner.
    const bool held = In.HasPacket(header.PacketNo);
    if (!held && (Statistics.BytesHeld.load() + payload > FSettings.MaxRequestBytes ||
                  (owner != nullptr && SessionRequestBytes(*owner) + payload > FSettings.MaxSessionRequestBytes))) {
        Statistics.Drop(TQRDDropReason::Limit);
        return TQRDStoreResult::TooLarge;
    }
    const TQRDStoreResult stored = In.Store(header.PacketNo, last, bytes + PacketHeaderSize, size - PacketHeaderSize);
    // Only a newly stored payload is counted. Whoever clears, joins or frees the transfer must
    // first take HeldBytes off again, or the count drifts.
    if (stored == TQRDStoreResult::Stored)
        Statistics.BytesHeld.fetch_add(static_cast<int64_t>(size - PacketHeaderSize));
    else if (stored != TQRDStoreResult::Repeat)
        Statistics.Drop(stored == TQRDStoreResult::TooLarge ? TQRDDropReason::Limit : TQRDDropReason::PacketNo);
    return stored;
}

int64_t TQRDServerConnectionManager::SessionRequestBytes(const TSession& s) const {
    // Incoming exists from the connect on; the message and echo transfers are made when first
    // needed, hence the tests.
    return s.Incoming->HeldBytes() + (s.MsgIncoming ? s.MsgIncoming->HeldBytes() : 0) + (s.EchoIn ? s.EchoIn->HeldBytes() : 0);
}

int64_t TQRDServerConnectionManager::RequestAllowance(const TSession& s) const {
    // The room left is the least of the session's budget, the server's and the transfer limit, and
    // not below 0: with 8 left for the session, 5 for the server and a limit of 10 it is 5. What
    // the session already holds is taken off in the first two.
    const int64_t sessionLeft = FSettings.MaxSessionRequestBytes - SessionRequestBytes(s);
    const int64_t serverLeft = FSettings.MaxRequestBytes - Statistics.BytesHeld.load();
    return std::max<int64_t>(0, std::min({sessionLeft, serverLeft, FSettings.MaxTransferBytes}));
}

void TQRDServerConnectionManager::SendControl(TSession& s, uint8_t code, int32_t requestID, int32_t packetNo) {
    SendControlTo(s.Client, s.ClientID, s.ConnectionID, s.ID, code, requestID, packetNo);
}

bool PackSessionBody(const TQRDCryptoInfo& crypto, uint8_t algorithm, uint8_t mode, const std::vector<uint8_t>& plain,
          std::vector<uint8_t>& packed) {
    // Without compression and cipher a body travels as it is, and so does an empty one under any
    // settings.
    if (plain.empty() || (algorithm == 0 && crypto.CryptoAlgorithm == 0)) {
        packed = plain;
        return true;
    }
    char* in = const_cast<char*>(reinterpret_cast<const char*>(plain.data()));
    char* out = nullptr;
    int32_t outSize = -1;
    PackBuffer(crypto, algorithm, mode, in, static_cast<int32_t>(plain.size()), out, outSize);
    if (out == nullptr || outSize < 0) return false;
    packed.assign(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + outSize);
    // PackBuffer may hand back its input as the output. That memory belongs to plain, so only a
    // buffer of its own is freed.
    if (out != in) MemoryManager().FreeAndNilMem(out);
    return true;
}

bool UnpackSessionBody(const TQRDCryptoInfo& crypto, uint8_t algorithm, uint8_t mode, int64_t limit, std::vector<uint8_t>& body,
                       int64_t* stored) {
    if (stored != nullptr) *stored = -1;
    if (body.empty() || (algorithm == 0 && crypto.CryptoAlgorithm == 0)) return true;
    const auto bound = static_cast<int32_t>(std::clamp<int64_t>(limit, 0, 2147483647));
    if (algorithm != 0 && crypto.CryptoAlgorithm == 0) {
        // Inflated straight into the body's new room, which grows with the bytes the stream
        // really produces and never past the bound: a size word beyond it is refused before
        // anything grows, and a stream that holds more than its word fails as it inflates.
        if (body.size() < 4 || body.size() > 2147483647u) return false;
        // The first four bytes give the unpacked size, lowest byte first: 10 27 00 00 is 10000. It
        // is handed out through stored before it is judged, so with a bound of 8000 the caller
        // gets false but still learns the 10000. A size of 0 is refused, since an empty body is
        // sent unpacked.
        const uint32_t word = ReadUInt32LE(body.data());
        if (stored != nullptr) *stored = word;
        if (word == 0 || word > static_cast<uint32_t>(bound)) return false;
        std::vector<uint8_t> plain;
        auto size = static_cast<int32_t>(word);
        if (!DecompressBuffer(algorithm, body.data() + 4, static_cast<int32_t>(body.size() - 4), plain, size) ||
            plain.size() != word)
            return false;
        // The body changes only on success; after a failure the caller still has the packed bytes.
        body.swap(plain);
        return true;
    }
    // The unpacking may put another buffer and size in place of these, so it works on memory of
    // the memory manager, which is freed below whether it succeeds or not.
    char* buffer = static_cast<char*>(MemoryManager().GetMem(static_cast<int64_t>(body.size())));
    std::memcpy(buffer, body.data(), body.size());
    int32_t size = static_cast<int32_t>(body.size());
    bool ok = false;
    try {
        ok = UnpackBuffer(crypto, algorithm, mode, buffer, size, bound, stored) && size <= limit;
    } catch (...) {
        ok = false;
    }
    if (ok && buffer != nullptr) body.assign(buffer, buffer + size);
    if (buffer != nullptr) MemoryManager().FreeAndNilMem(buffer);
    return ok;
}

int64_t DeclaredUnpackedSize(const TQRDCryptoInfo& crypto, uint8_t algorithm, const std::vector<uint8_t>& body) {
    // With a cipher the size word cannot be read yet, so such a body counts with its own size
    // here, and UnpackWithinBudget checks the true size after the deciphering.
    if (algorithm != 0 && crypto.CryptoAlgorithm == 0 && body.size() >= 4) return ReadUInt32LE(body.data());
    return static_cast<int64_t>(body.size());
}

bool TQRDServerConnectionManager::UnpackWithinBudget(TSession& s, std::vector<uint8_t>& body, int32_t& refusal,
                                                     int64_t& declared) {
    // A false result with refusal 0 means damaged data, which the callers drop without an error
    // answer; any other refusal names the limit that was passed, with declared as the size to
    // report. The caller has already taken the packets off BytesHeld, so the packed body is
    // counted anew here.
    refusal = 0;
    declared = static_cast<int64_t>(body.size());
    if (s.CompressionAlgorithm == 0 && FSettings.TransportCrypto.CryptoAlgorithm == 0) return true;
    // The packed body and what grows from it count as held until the unpacking ended.
    const int64_t packed = static_cast<int64_t>(body.size());
    // The packed body stays in memory beside the unpacked one, so it lowers the bound. With an
    // allowance of 1000 and 200 packed bytes the bound is 800: a declared 800 goes ahead and
    // reserves all 1000, a declared 900 is refused.
    const int64_t bound = std::max<int64_t>(RequestAllowance(s) - packed, 0);
    declared = DeclaredUnpackedSize(FSettings.TransportCrypto, s.CompressionAlgorithm, body);
    // Returns true when size fits and otherwise sets refusal. The transfer limit is tested first,
    // so a body beyond both is reported as too large rather than as a shortage of memory.
    const auto refuse = [&](int64_t size) {
        if (size > FSettings.MaxTransferBytes)
            refusal = ErrTransferTooLarge;
        else if (size > bound)
            refusal = ErrRequestMemoryExhausted;
        return refusal == 0;
    };
    if (!refuse(declared)) return false;
    const int64_t reserved = packed + declared;
    Statistics.BytesHeld.fetch_add(reserved);
    int64_t stored = -1;
    const bool ok =
        UnpackSessionBody(FSettings.TransportCrypto, s.CompressionAlgorithm, s.CompressionMode, bound, body, &stored);
    // Given back on success too: from here the body belongs to the request or message and no
    // longer counts.
    Statistics.BytesHeld.fetch_sub(reserved);
    // An enciphered body shows its size word only once deciphered: one beyond the limit or
    // the budget is refused as a clear one is, never taken for damaged data.
    if (!ok && stored > bound) {
        declared = stored;
        refuse(stored);
    }
    return ok;
}

void TQRDServerConnectionManager::SendTransfer(const TQRDOutgoingTransfer& transfer, const platform::Ipv4Endpoint& to) {
    // One buffer serves all packets in turn. FLock is not needed here, but the caller must keep
    // the transfer alive until the last packet has left.
    std::vector<uint8_t> datagram;
    for (int32_t k = 0; k < transfer.PacketCount(); ++k) {
        transfer.BuildPacket(k, datagram);
        SendDatagram(datagram, to);
    }
}

std::shared_ptr<TQRDOutgoingTransfer> TQRDServerConnectionManager::SendAnswer(TSession& s, int32_t requestID, uint8_t code,
                                                                             const std::vector<uint8_t>& plain, bool sendNow) {
    // Call it with FLock held: it replaces the session's stored answer and reads the ticker's next
    // wake-up time. When packing fails it returns nullptr and the earlier answer stays in place.
    std::vector<uint8_t> packed;
    if (!PackSessionBody(FSettings.TransportCrypto, s.CompressionAlgorithm, s.CompressionMode, plain, packed)) return nullptr;
    TQRDPacketHeader header;
    header.Magic = ServerMagic;
    header.DestinationID = s.ClientID;
    header.ConnectionID = s.ConnectionID;
    header.SessionID = s.ID;
    header.RequestID = requestID;
    header.ControlCode = code;
    // A lane may still be sending the answer replaced here; its own shared pointer keeps that one
    // valid.
    s.Answer = std::make_shared<TQRDOutgoingTransfer>(header, std::move(packed), s.PacketSize);
    s.AnswerRequestID = requestID;
    s.AnswerAcked = false;
    const uint32_t now = GetTicks();
    s.AnswerStart = now;
    s.AnswerTimeOut = FSettings.Params.SendTimeOut;
    // A measured answer time tunes the time-out of a long answer.
    const TQRDConnectParams& p = FSettings.Params;
    // The tuning applies only once an answer time was measured and to answers longer than the
    // test, TestPacketCount packets; others keep SendTimeOut.
    if (s.AnswerTime > 0 && s.Answer->PacketCount() > p.TestPacketCount)
        s.AnswerTimeOut = TunedTimeOuts(s.Answer->PacketCount(), s.AnswerTime, std::max(p.TestPacketCount, 1), p.MinSendTimeOut).SendTimeOut;
    s.LastRepeat = now;
    // The measured time-out once the session's round trip is known, ResendDelay until then.
    s.Interval = s.RoundTrip.ResendDelayMs(FSettings.Params.ResendDelay > 0 ? FSettings.Params.ResendDelay : 300);
    s.NextResend = now + static_cast<uint32_t>(s.Interval);
    // Taken before the packets leave, which suits an answer sent here. When RunLane sends it
    // instead, it sets this time and the first resend again after the last packet.
    s.AnswerSentUs = SteadyMicroseconds();
    s.AnswerResent = false;
    // The ticker may be asleep beyond the first resend: if it wakes in 80 ms and the interval is
    // 20, the difference is -60 and it is woken to shorten its wait. The signed difference
    // survives a wrap of the tick count.
    if (static_cast<int32_t>(s.NextResend - FNextTick) < 0) FTickWake.notify_all();
    if (sendNow) SendTransfer(*s.Answer, s.Client);
    return s.Answer;
}

// ---- Receiving -------------------------------------------------------------------------

void TQRDServerConnectionManager::Process(const uint8_t* bytes, std::size_t size, const platform::Ipv4Endpoint& from) {
    // Runs under FLock for one datagram. Length, magic and destination are tested before the
    // checksum, so that foreign traffic costs little; the length also guarantees that size minus
    // the header is not negative wherever a payload is computed later.
    Statistics.DatagramsReceived.fetch_add(1, std::memory_order_relaxed);
    if (size < PacketHeaderSize) return Statistics.Drop(TQRDDropReason::TooShort);
    if (!HasMagic(bytes, ClientMagic)) return Statistics.Drop(TQRDDropReason::Magic);
    const TQRDPacketHeader header = TQRDPacketHeader::Read(bytes);
    if (header.DestinationID != FSettings.ServerID) return Statistics.Drop(TQRDDropReason::Destination);
    const uint32_t now = GetTicks();
    auto it = FSessions.find(header.SessionID);
    // A damaged packet does not move LastActivity or reach any transfer; it can only cause a
    // request to send it again.
    if (!PacketCRCValid(bytes, size)) {
        Statistics.Drop(TQRDDropReason::CRC);
        // Answered only to a session's own address, at most once per RequestDelay.
        if (it != FSessions.end() && it->second->Client == from &&
            GetTicksElapsed(now, it->second->LastCrcResend) >= static_cast<uint32_t>(std::max(FSettings.Params.RequestDelay, 1))) {
            it->second->LastCrcResend = now;
            SendControl(*it->second, pcResendPacket, header.RequestID, header.PacketNo);
        }
        return;
    }
    // Handled before the session test, as a connecting client uses a provisional ID that is not
    // looked up in FSessions.
    if (BaseControlCode(header.ControlCode) == pcConnect) return ProcessConnect(header, bytes, size, from);
    if (it == FSessions.end()) {
        auto ended = FEnded.find(header.SessionID);
        // The acknowledgement of a disconnect can be lost after the session is gone. The client
        // then repeats the disconnect, and it is acknowledged again from the remembered ID.
        if (ended != FEnded.end() && header.ControlCode == pcDisconnect) {
            SendControlTo(from, header.SourceID, header.ConnectionID, header.SessionID, pcReceived, header.RequestID, 0);
            return;
        }
        return Statistics.Drop(TQRDDropReason::UnknownSession);
    }
    TSession& s = *it->second;
    // A session belongs to one address, port, client ID and connection ID. A packet that differs
    // in any of them is dropped before it can count as activity.
    if (!(s.Client == from) || s.ClientID != header.SourceID || s.ConnectionID != header.ConnectionID)
        return Statistics.Drop(TQRDDropReason::WrongAddress);
    s.LastActivity = now;
    switch (header.ControlCode) {
        case pcReceived:
            if (FStopping) s.DisconnectAcked = true;
            // An echo is sent under the client's current request number, which may also be that of
            // the stored answer, so both are tested for the same acknowledgement.
            if (s.EchoPending && header.RequestID == s.EchoRequestID) {
                s.EchoAcked = true;
                FTransfersChanged.notify_all();
            }
            if (header.RequestID == s.AnswerRequestID && s.Answer && !s.AnswerAcked) {
                // A sample only from an answer sent once: the acknowledgement of a resent one
                // may answer either sending.
                if (!s.AnswerResent) s.RoundTrip.AddSample(SteadyMicroseconds() - s.AnswerSentUs);
                s.AnswerAcked = true;
            }
            return;
        case pcMessageReceived:
            if (s.MsgSending && header.RequestID == s.MsgOutNumber) {
                s.MsgOutAcked = true;
                FTransfersChanged.notify_all();
            }
            return;
        case pcResendMessagePacket:
            // The list is emptied by the sender that FTransfersChanged wakes; the cap keeps it
            // from growing without end when the client asks faster than that sender works.
            if (s.MsgSending && header.RequestID == s.MsgOutNumber && s.MsgResend.size() < 65536) {
                s.MsgResend.push_back(header.PacketNo);
                FTransfersChanged.notify_all();
            }
            return;
        case pcResendPacket:
            // While an echo is unacknowledged, a resend request for its number means the echo's
            // packets, not those of an answer under the same number. Once it is acknowledged, the
            // request falls through to the answer.
            if (s.EchoPending && !s.EchoAcked && header.RequestID == s.EchoRequestID) {
                if (s.EchoResend.size() < 65536) s.EchoResend.push_back(header.PacketNo);
                FTransfersChanged.notify_all();
                return;
            }
            if (s.Answer && header.RequestID == s.AnswerRequestID && s.Answer->HasPacket(header.PacketNo)) {
                std::vector<uint8_t> datagram;
                s.Answer->BuildPacket(header.PacketNo, datagram);
                SendDatagram(datagram, s.Client);
                Statistics.PacketsResent.fetch_add(1);
                // Rules this answer out as a round-trip sample, as the acknowledgement may now
                // belong to either sending.
                s.AnswerResent = true;
            }
            return;
        case pcPing:
            // A ping of ours answered; otherwise the client's own ping is answered.
            if (s.PingsSent > 0)
                s.PingsSent = 0;
            else
                SendControl(s, pcPing, 0);
            return;
        case pcMessageCancel:
            ProcessMessage(s, header, bytes, size);
            return;
        case pcDisconnect:
            // Acknowledged while the session still provides the addressing. EndSession takes FLock
            // itself, so the lock is released around it and taken again for the guard in Listen.
            // After the call s is gone and must not be used.
            SendControl(s, pcReceived, header.RequestID);
            FLock.unlock();
            EndSession(s.ID, true, "client disconnect");
            FLock.lock();
            return;
        default:
            break;
    }
    // A packet that gets this far carries data from the client, which proves it alive as well as a
    // ping's answer would.
    s.PingsSent = 0;
    const uint8_t base = BaseControlCode(header.ControlCode);
    if (s.EchoPending && base == pcData && header.ControlCode < 128 && header.RequestID == s.EchoRequestID)
        return ProcessEchoReturn(s, header, bytes, size);
    if (base == pcMessage && header.ControlCode < 128) return ProcessMessage(s, header, bytes, size);
    // Codes that only the server sends, the remaining ones from 128 up and stray ping forms end
    // here; what is left is treated as part of a request.
    if (header.ControlCode >= 128 || base == pcConnectAnswer || base == pcPing)
        return Statistics.Drop(TQRDDropReason::ControlCode);
    ProcessRequest(s, header, bytes, size);
}

void TQRDServerConnectionManager::ProcessRequest(TSession& s, const TQRDPacketHeader& header, const uint8_t* bytes,
                                                 std::size_t size) {
    const int32_t r = header.RequestID;
    const bool last = IsLastPacketCode(header.ControlCode);
    const uint8_t base = BaseControlCode(header.ControlCode);
    const uint32_t now = GetTicks();
    // Number 0 marks packets outside any request, such as pings and the connect answer, so no
    // request may use it.
    if (r == 0) return Statistics.Drop(TQRDDropReason::PacketNo);
    if (s.HasLastRequest) {
        const int32_t distance = RequestIDDistance(r, s.LastRequestID);
        if (distance == 0) {
            // A repeat of the last request: acknowledged again, and its stored answer's last
            // packet sent again; nothing runs twice.
            if (last) {
                // Only a repeated last packet is answered. While the command still runs, the
                // acknowledgement is all the client gets, because no answer is stored under this
                // number yet.
                SendControl(s, pcReceived, r);
                if (s.Answer && s.AnswerRequestID == r &&
                    GetTicksElapsed(now, s.LastRepeat) >= static_cast<uint32_t>(std::max(FSettings.Params.ResendDelay, 1))) {
                    s.LastRepeat = now;
                    s.AnswerResent = true;
                    std::vector<uint8_t> datagram;
                    s.Answer->BuildPacket(s.Answer->LastPacketNo(), datagram);
                    SendDatagram(datagram, s.Client);
                }
            }
            return;
        }
        if (distance < 0) return Statistics.Drop(TQRDDropReason::PacketNo);
    }
    if (!s.IncomingActive || s.IncomingRequestID != r) {
        // A packet of an older request than the one being gathered is late and is dropped. A newer
        // one replaces the unfinished request, whose bytes are taken off the count before it is
        // cleared.
        if (s.IncomingActive && RequestIDDistance(r, s.IncomingRequestID) < 0) return Statistics.Drop(TQRDDropReason::PacketNo);
        Statistics.BytesHeld.fetch_sub(s.Incoming->HeldBytes());
        s.Incoming->Clear();
        s.IncomingRequestID = r;
        s.IncomingActive = true;
        // A new request acknowledges the previous answer.
        s.AnswerAcked = true;
    }
    const int64_t unit = std::max<int64_t>(s.PacketSize - static_cast<int32_t>(PacketHeaderSize), MinPayload);
    if (header.PacketNo < 0) return Statistics.Drop(TQRDDropReason::PacketNo);
    // PacketNo counts from 0, so with a unit of 1000 packet 4 announces 5000 bytes. Its last
    // packet may be short, so only the 4000 before it are sure: a limit of 4000 refuses it, 4001
    // lets it through. The 64-bit product cannot overflow even for the highest packet number.
    const int64_t announced = (static_cast<int64_t>(header.PacketNo) + 1) * unit;
    if (announced - unit >= FSettings.MaxTransferBytes) {
        // Announced beyond the limit: refused at once, never reassembled.
        Statistics.Drop(TQRDDropReason::Limit);
        return RefuseRequest(s, r, ErrTransferTooLarge,
                             platform::Format(TextTransferTooLarge, {announced, FSettings.MaxTransferBytes}).value_or(u""));
    }
    if (announced - unit >= FSettings.MaxSessionRequestBytes) {
        // Beyond what the session may ever hold: refused at once as well.
        Statistics.Drop(TQRDDropReason::Limit);
        return RefuseRequest(s, r, ErrRequestMemoryExhausted,
                             platform::Format(TextRequestMemoryExhausted, {announced, RequestAllowance(s)}).value_or(u""));
    }
    const TQRDStoreResult stored = StorePacket(*s.Incoming, header, last, bytes, size, &s);
    if (stored == TQRDStoreResult::TooLarge) {
        // The session's or the server's budget is spent: the request goes, and what it held.
        const int64_t wanted = s.Incoming->HeldBytes() + static_cast<int64_t>(size - PacketHeaderSize);
        // RequestAllowance has already taken off what this request holds, so that is added back:
        // with 300 held, 50 left and a payload of 100 the client reads 400 wanted and 350
        // available.
        const int64_t left = RequestAllowance(s) + s.Incoming->HeldBytes();
        return RefuseRequest(s, r, ErrRequestMemoryExhausted,
                             platform::Format(TextRequestMemoryExhausted, {wanted, left}).value_or(u""));
    }
    if (stored != TQRDStoreResult::Stored && stored != TQRDStoreResult::Repeat) return;
    if (!s.Incoming->Complete()) {
        if (last && stored == TQRDStoreResult::Stored) {
            // The first round of gap requests goes out as soon as the last packet arrives. The
            // time noted here makes the ticker wait a full delay before it asks again.
            s.LastGapRequest = now;
            for (int32_t missing : s.Incoming->MissingPackets(256)) SendControl(s, pcResendPacket, r, missing);
        }
        return;
    }
    // Read from the transfer before Join takes its packets out. Setting LastRequestID below is
    // what makes later repeats of this request count as done, so it is not run a second time.
    Statistics.BytesHeld.fetch_sub(s.Incoming->HeldBytes());
    std::vector<uint8_t> body = s.Incoming->Join();
    s.IncomingActive = false;
    s.LastRequestID = r;
    s.HasLastRequest = true;
    // A plain body needs no unpacking: its acknowledgement leaves once FLock is let go and the
    // command thread was woken, so that the command starts while it leaves. A packed body is
    // acknowledged before it is unpacked, as the unpacking may take a while.
    const bool packed = s.CompressionAlgorithm != 0 || FSettings.TransportCrypto.CryptoAlgorithm != 0;
    if (base == pcTuneTest || base == pcTuneResult || packed) {
        SendControl(s, pcReceived, r);
    } else {
        TQRDPacketHeader ack;
        ack.Magic = ServerMagic;
        ack.DestinationID = s.ClientID;
        ack.ConnectionID = s.ConnectionID;
        ack.SessionID = s.ID;
        ack.RequestID = r;
        ack.ControlCode = pcReceived;
        // One slot is enough, since Listen empties FAfter after each datagram and a datagram
        // completes at most one request.
        FAfter.Ack.resize(PacketHeaderSize);
        ack.Write(FAfter.Ack.data());
        FAfter.AckTo = s.Client;
    }
    if (base == pcTuneTest) {
        // The test body goes straight back without reaching the handler. A tuning result, below,
        // needs no more than its acknowledgement.
        SendAnswer(s, r, pcData, body);
        return;
    }
    if (base == pcTuneResult) return;
    int32_t refusal = 0;
    // Read before the unpacking, so that the refusal text names the room there was when the body
    // was judged.
    const int64_t left = RequestAllowance(s);
    int64_t declared = 0;
    if (!UnpackWithinBudget(s, body, refusal, declared)) {
        Statistics.Drop(TQRDDropReason::Unpack);
        if (refusal == ErrTransferTooLarge)
            return RefuseRequest(s, r, refusal, platform::Format(TextTransferTooLarge, {declared, FSettings.MaxTransferBytes}).value_or(u""));
        if (refusal != 0)
            return RefuseRequest(s, r, refusal, platform::Format(TextRequestMemoryExhausted, {declared, left}).value_or(u""));
        return;
    }
    TCommandLane::TItem item;
    item.RequestID = r;
    item.Body = std::move(body);
    s.Lane->Items.push_back(std::move(item));
    // Queued under FLock but not woken here: RunAfterProcess wakes the lane once the lock is free.
    s.CommandBusy = true;
    FAfter.Lanes.push_back(s.Lane);
}

void TQRDServerConnectionManager::RefuseRequest(TSession& s, int32_t r, int32_t code, const std::u16string& text) {
    // Marks the request as finished, so its remaining packets count as repeats and a repeated last
    // packet brings the stored error again. It is also called after Join, and then the count stays
    // right only because the transfer holds nothing any more.
    Statistics.BytesHeld.fetch_sub(s.Incoming->HeldBytes());
    s.Incoming->Clear();
    s.IncomingActive = false;
    s.LastRequestID = r;
    s.HasLastRequest = true;
    SendAnswer(s, r, pcCommand, BuildErrorAnswer(0, code, text));
}

void TQRDServerConnectionManager::ProcessMessage(TSession& s, const TQRDPacketHeader& header, const uint8_t* bytes,
                                                 std::size_t size) {
    const int32_t id = header.RequestID;
    const bool cancel = header.ControlCode == pcMessageCancel;
    const bool last = cancel || IsLastPacketCode(header.ControlCode);
    // Messages are taken strictly in turn. With NextMessage 5, a repeat of 4 is only acknowledged
    // again, 6 is dropped until 5 is done, and 5 itself is gathered.
    const int32_t distance = RequestIDDistance(id, s.NextMessage);
    if (distance < 0) {
        // A message done before: acknowledged again.
        if (last) SendControl(s, pcMessageReceived, id);
        return;
    }
    if (distance > 0) return Statistics.Drop(TQRDDropReason::PacketNo);
    if (!s.MsgIncoming)
        s.MsgIncoming = std::make_unique<TQRDIncomingTransfer>(
            FSettings.MaxTransferBytes, static_cast<int32_t>(std::min<int64_t>(FSettings.MaxTransferBytes / MinPayload + 1, 2147483647)));
    if (cancel) {
        // A cancelled message still uses up its number: the count moves on and the client gets its
        // acknowledgement, or the next message could never be accepted.
        Statistics.BytesHeld.fetch_sub(s.MsgIncoming->HeldBytes());
        s.MsgIncoming->Clear();
        s.NextMessage = NextMessageID(s.NextMessage);
        SendControl(s, pcMessageReceived, id);
        return;
    }
    const TQRDStoreResult stored = StorePacket(*s.MsgIncoming, header, last, bytes, size, &s);
    if (stored == TQRDStoreResult::TooLarge) {
        // Past the budget: what the message held is freed; the client's repeats find it
        // refused again until it gives the message up.
        Statistics.BytesHeld.fetch_sub(s.MsgIncoming->HeldBytes());
        s.MsgIncoming->Clear();
        return;
    }
    if (stored != TQRDStoreResult::Stored && stored != TQRDStoreResult::Repeat) return;
    if (!s.MsgIncoming->Complete()) {
        // Asked for at each last packet, the client's repeats included: a lost request or a
        // lost resent packet is asked for again when the client repeats its last packet.
        if (last)
            for (int32_t missing : s.MsgIncoming->MissingPackets(256)) SendControl(s, pcResendMessagePacket, id, missing);
        return;
    }
    Statistics.BytesHeld.fetch_sub(s.MsgIncoming->HeldBytes());
    std::vector<uint8_t> body = s.MsgIncoming->Join();
    // The number moves on before the unpacking, so a message that cannot be unpacked is lost alone
    // and does not block those behind it.
    s.NextMessage = NextMessageID(s.NextMessage);
    SendControl(s, pcMessageReceived, id);
    int32_t refusal = 0;
    int64_t declared = 0;
    if (!UnpackWithinBudget(s, body, refusal, declared)) return Statistics.Drop(TQRDDropReason::Unpack);
    // The client's details are copied, as the session may be gone when the handler gets the
    // message. Messages share the lane with requests, which keeps them in order with the commands.
    TQRDClientInfo info;
    info.Host = platform::FormatIpv4(s.Client.Address);
    info.Port = s.Client.Port;
    info.Application = s.Application;
    info.SessionID = s.ID;
    TCommandLane::TItem item;
    item.Kind = TCommandLane::TKind::Message;
    item.Client = std::move(info);
    item.Body = std::move(body);
    s.Lane->Items.push_back(std::move(item));
    FAfter.Lanes.push_back(s.Lane);
}

// ---- Connecting --------------------------------------------------------------------------

namespace {

// Address and port fit into 48 bits without overlapping: address 0x0A000001 with port 0x1F90 gives
// 0x0A0000011F90. Clients behind one address are therefore throttled port by port.
uint64_t SenderKey(const platform::Ipv4Endpoint& from) { return (uint64_t{from.Address} << 16) | from.Port; }

}  // namespace

bool TQRDServerConnectionManager::Throttled(const platform::Ipv4Endpoint& from, uint32_t now) {
    const TRefusals* r = FRefusals.Find(SenderKey(from));
    // Ignored stays set after the period has passed; the time decides, so no step is needed to
    // lift the block.
    return r != nullptr && r->Ignored && !Due(now, r->IgnoredUntil);
}

void TQRDServerConnectionManager::CountRefusal(const platform::Ipv4Endpoint& from, uint32_t now) {
    TRefusals& r = FRefusals.Touch(SenderKey(from));
    std::vector<uint32_t>& times = r.Times;
    // Counts refusals in a sliding window. With ThrottleCount 3 and a window of 10000, refusals at
    // 0, 4000 and 9000 start the ignore period, while at 0, 4000 and 11000 the first has dropped
    // out and two remain. Clearing the list makes the count begin anew after the period.
    times.erase(std::remove_if(times.begin(), times.end(),
                               [&](uint32_t t) { return GetTicksElapsed(now, t) > static_cast<uint32_t>(FSettings.ThrottleWindow); }),
                times.end());
    times.push_back(now);
    if (static_cast<int32_t>(times.size()) >= FSettings.ThrottleCount) {
        r.Ignored = true;
        r.IgnoredUntil = now + static_cast<uint32_t>(FSettings.ThrottlePeriod);
        times.clear();
    }
}

void TQRDServerConnectionManager::Refuse(const TQRDPacketHeader& header, const platform::Ipv4Endpoint& to,
                                         const char* reason) {
    // The refusal is sent with the client's own identifiers, as no session was made. Answering and
    // counting come before the log limits, which hold back only the line.
    SendControlTo(to, header.SourceID, header.ConnectionID, header.SessionID, pcDisconnect, 0, 0);
    const uint32_t now = GetTicks();
    CountRefusal(to, now);
    // At most one line per sender and second, and RefusalLogLinesPerSecond in all.
    TRefusals& r = FRefusals.Touch(SenderKey(to));
    if (r.WasLogged && GetTicksElapsed(now, r.Logged) < 1000) return;
    if (!FRefusalLog.Allow(now)) return;
    r.WasLogged = true;
    r.Logged = now;
    Log("WARNING", "connect refused from " + EndpointText(to) + ": " + reason);
}

void TQRDServerConnectionManager::SendCookie(const TQRDPacketHeader& header, const platform::Ipv4Endpoint& to) {
    // The cookie is bound to address, port and the three identifiers, and to the time in seconds.
    // PendingFor checks it with the same values and the same unit, so the two places must change
    // together.
    const TQRDConnectCookie cookie =
        FCookies.Make({to, header.SourceID, header.ConnectionID, header.SessionID}, GetTicks() / 1000);
    SendControlTo(to, header.SourceID, header.ConnectionID, header.SessionID, pcConnectCookie, 0, 0, cookie.data(),
                  cookie.size());
}

std::size_t TQRDServerConnectionManager::SessionsOfAddress(uint32_t address) const {
    return static_cast<std::size_t>(std::count_if(FSessions.begin(), FSessions.end(),
                                                  [&](const auto& entry) { return entry.second->Client.Address == address; }));
}

void TQRDServerConnectionManager::Log(const char* level, const std::string& event) {
    // The callers here hold FLock, so a slow OnLog delays every session, and one that waits for
    // something needing that lock would never return.
    if (!FSettings.OnLog) return;
    try {
        FSettings.OnLog(level, event);
    } catch (...) {
        // A failing log never stops the transport.
    }
}

bool TQRDServerConnectionManager::AcceptCheckBlock(const std::vector<uint8_t>& block, const TConnectKey& key) {
    constexpr std::size_t MaxRemembered = 1000000;
    std::string digest = THash_RipeMD256::ClassRef()->CalcBuffer(block.data(), static_cast<int32_t>(block.size()));
    // A block seen before passes only for the connect that first brought it, so a client's own
    // retry works while the same block under another identity is refused. Past a million blocks
    // the oldest is forgotten, which bounds the memory.
    if (auto it = FAcceptedBlocks.find(digest); it != FAcceptedBlocks.end()) return it->second == key;
    if (FAcceptedOrder.size() >= MaxRemembered) {
        FAcceptedBlocks.erase(FAcceptedOrder.front());
        FAcceptedOrder.pop_front();
    }
    FAcceptedBlocks.emplace(digest, key);
    FAcceptedOrder.push_back(std::move(digest));
    return true;
}

int32_t TQRDServerConnectionManager::DrawSessionID() {
    for (;;) {
        uint32_t value = 0;
        platform::RandomBytes(&value, sizeof value);
        // Maps the random value to 1 up to 2147483646: 0 gives 1, 2147483645 gives 2147483646 and
        // 2147483646 gives 1 again. The ID is thus never 0 or negative. Numbers of live and
        // recently ended sessions are drawn again, so late packets do not meet a new session.
        const int32_t id = static_cast<int32_t>(1 + value % 2147483646u);
        if (FSessions.count(id) == 0 && FEnded.count(id) == 0) return id;
    }
}

void TQRDServerConnectionManager::ProcessConnect(const TQRDPacketHeader& header, const uint8_t* bytes, std::size_t size,
                                                 const platform::Ipv4Endpoint& from) {
    const uint32_t now = GetTicks();
    if (Throttled(from, now)) return Statistics.Drop(TQRDDropReason::Throttled);
    const TConnectKey key{from.Address, from.Port, header.SourceID, header.ConnectionID, header.SessionID};
    // A repeated connect of a known identity means its answer may have been lost: the stored
    // answer is sent again in full and no second session is made.
    if (auto known = FConnectIdentities.find(key); known != FConnectIdentities.end()) {
        auto session = FSessions.find(known->second);
        if (session != FSessions.end() && session->second->ConnectAnswer) {
            std::vector<uint8_t> datagram;
            for (int32_t k = 0; k < session->second->ConnectAnswer->PacketCount(); ++k) {
                session->second->ConnectAnswer->BuildPacket(k, datagram);
                SendDatagram(datagram, from);
            }
        }
        return;
    }
    if (FStopping) return;
    TPendingConnect* pending = PendingFor(key, header, bytes, size, from, now);
    if (pending == nullptr) return;
    const TQRDStoreResult stored =
        StorePacket(*pending->Incoming, header, IsLastPacketCode(header.ControlCode), bytes, size, nullptr);
    if (stored == TQRDStoreResult::TooLarge) {
        // The bytes are taken off before the erase, which frees pending; the pointer must not be
        // used after it.
        Statistics.BytesHeld.fetch_sub(pending->Incoming->HeldBytes());
        FPending.erase(key);
        return;
    }
    if (stored != TQRDStoreResult::Stored && stored != TQRDStoreResult::Repeat) return;
    if (!pending->Incoming->Complete()) return;
    // Also removes the pending entry, so nothing may follow that uses it.
    CompleteConnect(key, *pending, header);
}

TQRDServerConnectionManager::TPendingConnect* TQRDServerConnectionManager::PendingFor(
    const TConnectKey& key, const TQRDPacketHeader& header, const uint8_t* bytes, std::size_t size,
    const platform::Ipv4Endpoint& from, uint32_t now) {
    // An entry exists only after its packet 0 brought a valid cookie, so later packets need no
    // check. The pointer returned stays owned by FPending.
    if (auto it = FPending.find(key); it != FPending.end()) return it->second.get();
    // Nothing is kept for a sender that has not shown it receives at its address: packet 0
    // must begin with the cookie the server gave that address, port and identity.
    if (header.PacketNo != 0) {
        Statistics.Drop(TQRDDropReason::PacketNo);
        return nullptr;
    }
    const uint8_t* payload = bytes + PacketHeaderSize;
    const std::size_t payloadSize = size - PacketHeaderSize;
    if (!StartsWithConnectCookie(payload, payloadSize) ||
        !FCookies.Check(payload, {from, header.SourceID, header.ConnectionID, header.SessionID}, now / 1000)) {
        Statistics.Drop(TQRDDropReason::Cookie);
        // The client is expected to start again with this cookie in front of packet 0; nothing
        // about it is stored until then.
        SendCookie(header, from);
        return nullptr;
    }
    const auto ofAddress = std::count_if(FPending.begin(), FPending.end(),
                                         [&](const auto& entry) { return std::get<0>(entry.first) == from.Address; });
    if (static_cast<int32_t>(FPending.size()) >= FSettings.MaxPendingConnects ||
        ofAddress >= FSettings.MaxPendingConnectsPerAddress) {
        Statistics.Drop(TQRDDropReason::Limit);
        return nullptr;
    }
    auto pending = std::make_unique<TPendingConnect>();
    // The cookie travels in front of the request, so its size is added to what a connect may send.
    const int32_t bytesWithCookie = FSettings.MaxConnectBytes + static_cast<int32_t>(ConnectCookieSize);
    pending->Incoming = std::make_unique<TQRDIncomingTransfer>(bytesWithCookie, bytesWithCookie / MinPayload + 1);
    pending->Started = now;
    return FPending.emplace(key, std::move(pending)).first->second.get();
}

void TQRDServerConnectionManager::CompleteConnect(const TConnectKey& key, TPendingConnect& pending, const TQRDPacketHeader& header) {
    const platform::Ipv4Endpoint from{std::get<0>(key), std::get<1>(key)};
    Statistics.BytesHeld.fetch_sub(pending.Incoming->HeldBytes());
    // The body is taken out before the erase, which frees pending. The key passed in is the
    // caller's own copy and not the one inside the map, so it stays valid.
    std::vector<uint8_t> body = pending.Incoming->Join();
    FPending.erase(key);
    // The cookie in front was checked with packet 0.
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(std::min(body.size(), ConnectCookieSize)));
    TQRDConnectRequest request;
    const bool withSecret = FSettings.TransportCrypto.CryptoAlgorithm != 0;
    if (!ParseConnectRequest(body.data(), body.size(), request)) return Refuse(header, from, "malformed request");
    // The order matters: a block is checked against the secret before it is remembered, so blocks
    // made without the secret cannot push real ones out of the limited list.
    if (withSecret && !CheckCryptoCheckBlock(FSettings.TransportCrypto, request.CryptoCheckBlock.data(),
                                             request.CryptoCheckBlock.size()))
        return Refuse(header, from, "no valid crypto check block");
    if (withSecret && !AcceptCheckBlock(request.CryptoCheckBlock, key))
        return Refuse(header, from, "crypto check block replayed");
    // A client that uses a secret where the server has none is turned away here, as neither side
    // could read the other's packets.
    if (!withSecret && !request.CryptoCheckBlock.empty())
        return Refuse(header, from, "crypto check block without a transport secret");
    if (request.PacketSize < 128 || request.PacketSize > MaxPacketSize || request.CompressionAlgorithm > 3 ||
        request.CompressionMode > 9)
        return Refuse(header, from, "invalid connection settings");
    if (static_cast<int32_t>(FSessions.size()) >= FSettings.MaxSessions) return Refuse(header, from, "too many sessions");
    if (static_cast<int32_t>(SessionsOfAddress(from.Address)) >= FSettings.MaxSessionsPerAddress)
        return Refuse(header, from, "too many sessions from this address");

    // The session stays local until everything that can refuse it has passed, so a refusal leaves
    // no thread and no map entry behind.
    auto s = std::make_unique<TSession>();
    s->ID = DrawSessionID();
    s->Client = from;
    s->ClientID = header.SourceID;
    s->ConnectionID = header.ConnectionID;
    s->ProvisionalID = header.SessionID;
    s->Key = key;
    s->CompressionAlgorithm = request.CompressionAlgorithm;
    s->CompressionMode = request.CompressionMode;
    s->Application = request.ProgramName.substr(0, 256);
    // Both times start now; with LastPing at 0 the test in Tick would compare against a time
    // before the session existed.
    s->LastActivity = s->LastPing = GetTicks();
    TQRDConnectParams offered = FSettings.Params;
    offered.CompressionAlgorithm = request.CompressionAlgorithm;
    offered.CompressionMode = request.CompressionMode;
    // With UseServerSettings the server's packet size is used, brought into the allowed range;
    // otherwise the client's, whose range was tested above. The compression is the client's in
    // both cases.
    s->PacketSize = request.UseServerSettings ? std::clamp(offered.PacketSize, 128, MaxPacketSize) : request.PacketSize;
    s->Incoming = std::make_unique<TQRDIncomingTransfer>(FSettings.MaxTransferBytes,
                                                         static_cast<int32_t>(std::min<int64_t>(FSettings.MaxTransferBytes / MinPayload + 1, 2147483647)));
    const std::vector<uint8_t> answer = request.UseServerSettings
                                            ? BuildImageConnectAnswer(offered, s->ID)
                                            : BuildShortConnectAnswer(request.PacketSize, request.CompressionAlgorithm,
                                                                      request.CompressionMode, s->ID);
    std::vector<uint8_t> packed;
    if (!PackSessionBody(FSettings.TransportCrypto, request.CompressionAlgorithm, request.CompressionMode, answer, packed))
        return Refuse(header, from, "connect answer cannot be packed");
    TQRDPacketHeader answerHeader;
    answerHeader.Magic = ServerMagic;
    answerHeader.DestinationID = header.SourceID;
    answerHeader.ConnectionID = header.ConnectionID;
    // The client finds its record by the provisional ID until it reads the answer.
    answerHeader.SessionID = header.SessionID;
    answerHeader.RequestID = 0;
    answerHeader.ControlCode = pcConnectAnswer;
    s->ConnectAnswer = std::make_unique<TQRDOutgoingTransfer>(answerHeader, std::move(packed), s->PacketSize);
    s->Lane = std::make_shared<TCommandLane>();
    // The thread gets a bare pointer: the lane is owned by the session and then by the retired
    // list until it is joined, so it outlives the thread. The thread cannot go on before this call
    // ends, as it first needs FLock.
    s->Lane->Thread = std::jthread([this, lane = s->Lane.get(), id = s->ID](std::stop_token stop) { RunLane(stop, lane, id); });
    FConnectIdentities[key] = s->ID;
    Log("INFO", "connect from " + EndpointText(from) + ", application \"" + LogText(s->Application) +
                    "\", server session " + std::to_string(s->ID));
    // Logged before the client can know of its session.
    std::vector<uint8_t> datagram;
    for (int32_t k = 0; k < s->ConnectAnswer->PacketCount(); ++k) {
        s->ConnectAnswer->BuildPacket(k, datagram);
        SendDatagram(datagram, from);
    }
    // Stored after the answer was sent, yet the client's first request cannot miss it, since the
    // listener thread running this handles that datagram later.
    FSessions.emplace(s->ID, std::move(s));
}

void TQRDServerConnectionManager::EndSession(int32_t id, bool notifyHandler, const char* cause) {
    {
        std::lock_guard guard(FLock);
        auto it = FSessions.find(id);
        // Call it without FLock held. Ending an unknown or already ended session does nothing, so
        // the handler hears of an end at most once even when a disconnect and the idle check meet.
        if (it == FSessions.end()) return;
        Log("INFO", "disconnect of server session " + std::to_string(id) + " from " + EndpointText(it->second->Client) +
                        ": " + cause);
        const TSession& ended = *it->second;
        // All three transfers go with the session, so their bytes leave the server's count here.
        Statistics.BytesHeld.fetch_sub(ended.Incoming->HeldBytes() + (ended.MsgIncoming ? ended.MsgIncoming->HeldBytes() : 0) +
                                       (ended.EchoIn ? ended.EchoIn->HeldBytes() : 0));
        FConnectIdentities.erase(it->second->Key);
        FEnded[id] = GetTicks();
        // The session's thread drops what it has not begun and ends the session's work.
        TCommandLane& lane = *it->second->Lane;
        // Commands not yet begun are dropped and End becomes the only item. One already running is
        // left to finish, and RunLane then finds no session and discards its answer.
        lane.Items.clear();
        TCommandLane::TItem end;
        end.Kind = TCommandLane::TKind::End;
        end.NotifyHandler = notifyHandler;
        lane.Items.push_back(std::move(end));
        lane.Changed.notify_all();
        // The lane must leave the session before the erase: destroying it there would join its
        // thread while FLock is held, and that thread needs FLock to finish. JoinLanes joins it
        // later without the lock.
        FRetiredLanes.push_back(std::move(it->second->Lane));
        FSessions.erase(it);
        // Wakes whoever waits for an acknowledgement or an echo of this session, so that it can
        // notice the session is gone.
        FTransfersChanged.notify_all();
    }
}

}  // namespace qrd
