// The client manager's worker threads and what they serve: the server's message channel
// (gathered messages delivered one at a time per session, in number order, through a
// bounded set of message workers), the echo of the server's test transfers, and the
// resend timer that asks again for the gaps of messages.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/os/ClockWait.h"
#include "qrd/client/QRDClientErrors.h"
#include "qrd/client/QRDClientManager.h"
#include "qrd/crypto/streams/QRDPackBuffer.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

// The longest pause of an idle thread: the loops look at their queue and stop request again after
// this time even if no notification came.
constexpr uint32_t IdleWaitMs = 250;

// Stores one packet's body into a transfer and keeps the statistics: the bytes held, and a drop for a
// packet number out of place or a body over the limit. On TooLarge the transfer is emptied; the
// caller ends what it was gathering.
TQRDStoreResult StorePacketBody(TQRDManagerStatistics& statistics, TQRDIncomingTransfer& packets,
                                const TQRDPacketHeader& header, bool last, const TQRDNetworkPacket& packet) {
    const std::vector<uint8_t>& bytes = packet.Packet;
    // The packet must be at least PacketHeaderSize long; a shorter one would make this unsigned
    // subtraction wrap to a huge size.
    const std::size_t size = bytes.size() - PacketHeaderSize;
    const TQRDStoreResult stored = packets.Store(header.PacketNo, last, bytes.data() + PacketHeaderSize, size);
    switch (stored) {
        case TQRDStoreResult::Stored:
            // BytesHeld counts bodies without headers, and a repeat adds nothing. Whoever empties
            // a transfer has to take its HeldBytes off again, and has to read that number before
            // the bytes are cleared or joined.
            statistics.BytesHeld.fetch_add(static_cast<int64_t>(size));
            break;
        case TQRDStoreResult::Repeat:
            break;
        case TQRDStoreResult::BadPacketNo:
        case TQRDStoreResult::BeyondLast:
            statistics.Drop(TQRDDropReason::PacketNo);
            break;
        case TQRDStoreResult::TooLarge:
            statistics.Drop(TQRDDropReason::Limit);
            statistics.BytesHeld.fetch_sub(packets.HeldBytes());
            packets.Clear();
            break;
    }
    return stored;
}

// The packet was stored or was a repeat: the transfer goes on.
bool Kept(TQRDStoreResult stored) { return stored == TQRDStoreResult::Stored || stored == TQRDStoreResult::Repeat; }

}  // namespace

// ---- Packet processor thread -----------------------------------------------------

class TQRDClientConnectionManager::TProcessorThread final : public TQRDThread {
public:
    explicit TProcessorThread(TQRDClientConnectionManager& manager)
        : TQRDThread("Client Packet Processor thread # "), FManager(manager) {}
    // Close is called here and not left to the base, because in the base's destructor virtual
    // calls no longer reach this class's Execute and WakeUp, and FManager may be used until the
    // thread has ended.
    ~TProcessorThread() override { Close(); }

protected:
    void Execute(std::stop_token stop) override {
        for (;;) {
            TQRDNetworkPacket packet;
            {
                std::unique_lock lock(FManager.FQueueLock);
                while (FManager.FPacketQueue.empty() && !stop.stop_requested()) {
                    FManager.FQueueChanged.wait_for(lock, std::chrono::milliseconds(IdleWaitMs));
                    CountWakeUp();
                }
                // A stop request wins over a filled queue: packets still waiting are not
                // processed.
                if (stop.stop_requested()) return;
                packet = std::move(FManager.FPacketQueue.front());
                FManager.FPacketQueue.pop_front();
                // The size is taken from the local packet, since the queue's entry was moved from.
                // FQueuedBytes changes under the same lock as the queue, so the two stay in step.
                FManager.FQueuedBytes -= static_cast<int64_t>(packet.Packet.size());
            }
            // Called without the queue lock, so new packets can be queued while this one is
            // handled.
            FManager.ProcessDatagram(packet);
        }
    }
    void WakeUp() override {
        // With the lock held, the notification cannot fall between the thread's look at its
        // condition and the start of its wait, where it would be lost.
        std::lock_guard guard(FManager.FQueueLock);
        FManager.FQueueChanged.notify_all();
    }

private:
    TQRDClientConnectionManager& FManager;
};

// ---- Message workers -----------------------------------------------------------------

class TQRDClientConnectionManager::TMessageWorkers {
public:
    // The threads start in the constructor's body, when the lock, the condition and the job queue
    // they use are already built.
    explicit TMessageWorkers(TQRDClientConnectionManager& manager) : FManager(manager) {
        for (int i = 0; i < MaxMessageWorkers; ++i) {
            FWorkers.push_back(std::make_unique<TWorker>(*this, i));
            FWorkers.back()->Start();
        }
    }
    ~TMessageWorkers() {
        // All workers are told to stop before the first is destroyed, so they wind down side by
        // side and not one after the other. Jobs still queued are dropped.
        for (auto& worker : FWorkers) worker->Terminate();
        FWorkers.clear();
    }

    void Push(TWorkerJob job) {
        std::lock_guard guard(FLock);
        FJobs.push_back(std::move(job));
        // A job needs one worker, so one is woken; a stop request wakes them all through WakeUp.
        FChanged.notify_one();
    }
    uint64_t WakeUps() const {
        // Needs no lock for the vector, which changes only in the constructor and the destructor.
        uint64_t sum = 0;
        for (auto& worker : FWorkers) sum += worker->WakeUps();
        return sum;
    }

private:
    class TWorker final : public TQRDThread {
    public:
        TWorker(TMessageWorkers& owner, int index)
            : TQRDThread("Client Message Processor thread # " + std::to_string(index)), FOwner(owner) {}
        ~TWorker() override { Close(); }

    protected:
        void Execute(std::stop_token stop) override {
            for (;;) {
                TWorkerJob job;
                {
                    std::unique_lock lock(FOwner.FLock);
                    while (FOwner.FJobs.empty() && !stop.stop_requested()) {
                        FOwner.FChanged.wait_for(lock, std::chrono::milliseconds(IdleWaitMs));
                        CountWakeUp();
                    }
                    if (stop.stop_requested()) return;
                    job = std::move(FOwner.FJobs.front());
                    FOwner.FJobs.pop_front();
                }
                try {
                    FOwner.FManager.RunJob(job);
                } catch (...) {
                    // A failed delivery ends that delivery only; the worker goes on.
                }
            }
        }
        void WakeUp() override {
            std::lock_guard guard(FOwner.FLock);
            FOwner.FChanged.notify_all();
        }

    private:
        TMessageWorkers& FOwner;
    };

    TQRDClientConnectionManager& FManager;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TWorkerJob> FJobs;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
};

// ---- Resend timer --------------------------------------------------------------------

class TQRDClientConnectionManager::TResendTimer final : public TQRDThread {
public:
    explicit TResendTimer(TQRDClientConnectionManager& manager)
        : TQRDThread("Client Message Resend Request thread # "), FManager(manager) {}
    ~TResendTimer() override { Close(); }

    // A message gap appeared: the timer looks again at once.
    void Poke() {
        std::lock_guard guard(FLock);
        FPoked = true;
        FChanged.notify_all();
    }

protected:
    void Execute(std::stop_token stop) override {
        uint32_t pause = IdleWaitMs;
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(FLock);
                // FPoked remembers a poke that came while the gaps were being looked through. The
                // wait is then skipped; without the flag that poke would go unnoticed until the
                // pause ran out.
                if (!FPoked) platform::ClockWait(FChanged, lock, pause);
                FPoked = false;
                CountWakeUp();
            }
            if (stop.stop_requested()) return;
            // Runs without FLock. ProcessMessagePacket calls Poke while its record is locked, and
            // this call locks records, so holding FLock here could leave the two threads waiting
            // for each other.
            const uint32_t next = FManager.RequestMessageGaps();
            // A result of 0 means that no gap is open, and the timer falls back to its idle pause.
            pause = next == 0 ? IdleWaitMs : next;
        }
    }
    void WakeUp() override { Poke(); }

private:
    TQRDClientConnectionManager& FManager;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FPoked = false;
};

// ---- Manager's threads -------------------------------------------------------------------

TQRDClientConnectionManager::TQRDClientConnectionManager() : FApplication(CurrentProgramName()) {
    StartUpNetwork();
    // The workers and the timer are built before the packet processor, because handling a packet
    // can push a job to the workers or poke the timer.
    FMessageWorkers = std::make_unique<TMessageWorkers>(*this);
    FResendTimer = std::make_unique<TResendTimer>(*this);
    FResendTimer->Start();
    FPacketProcessorThread = std::make_unique<TProcessorThread>(*this);
    FPacketProcessorThread->Start();
}

TQRDClientConnectionManager::~TQRDClientConnectionManager() {
    DisconnectAll();
    {
        std::lock_guard guard(FQueueLock);
        FListenerStoped = true;
    }
    // The listeners handle datagrams on their own threads and reach the workers: they are
    // joined first, outside the manager's lock, which they take.
    std::map<int32_t, TQRDConnectionEntry> connections;
    {
        std::lock_guard guard(FCSect);
        connections.swap(FConnections);
    }
    connections.clear();
    FreeGraveyard();
    // The packet processor goes first, since it uses the other two; the workers go last of the
    // threads.
    FPacketProcessorThread.reset();
    FResendTimer.reset();
    FMessageWorkers.reset();
    ShutDownNetwork();
}

uint64_t TQRDClientConnectionManager::ProcessorWakeUps() const { return FPacketProcessorThread->WakeUps(); }
uint64_t TQRDClientConnectionManager::WorkerWakeUps() const { return FMessageWorkers->WakeUps(); }
uint64_t TQRDClientConnectionManager::ResendTimerWakeUps() const { return FResendTimer->WakeUps(); }

std::string TQRDClientConnectionManager::ProcessorDescription() const { return FPacketProcessorThread->Error; }

void TQRDClientConnectionManager::RunJob(const TWorkerJob& job) {
    if (job.Echo)
        ReceiveAndEcho(job.Record);
    else
        DeliverMessages(job.Record);
}

// The caller holds the record's lock, which is released while waiting. True means that no other
// thread is inside a call of this session, false that the time ran out, which can happen only with
// bounded set.
bool TQRDClientConnectionManager::WaitForCalls(TQRDClntSession& record, std::unique_lock<std::mutex>& lock, bool bounded) {
    const auto id = std::this_thread::get_id();
    // A call on this thread (a session ending itself from a call) is not waited for.
    auto others = [&] {
        return std::any_of(record.CallThreads.begin(), record.CallThreads.end(), [&](auto t) { return t != id; });
    };
    if (!bounded) {
        while (others()) record.Changed.wait(lock);
        return true;
    }
    const uint32_t start = GetTicks();
    while (others()) {
        const int64_t waited = GetTicksElapsed(GetTicks(), start);
        // The time left is worked out anew after each wake-up: with a limit of 5000 ms and 1200 ms
        // gone, the next wait lasts at most 3800 ms. A negative limit gives up at once if another
        // call is running.
        if (record.WaitForTimeOut < 0 || waited >= record.WaitForTimeOut) return false;
        platform::ClockWait(record.Changed, lock, static_cast<uint32_t>(record.WaitForTimeOut - waited));
    }
    return true;
}

void TQRDClientConnectionManager::WaitForSendingThreads(TQRDClntSession& record) {
    // Returns when the echo has gone back or the record's ControlCode has become -1. The wait is
    // cut into short pieces, so a change of ControlCode is seen even without a notification.
    std::unique_lock lock(record.Lock);
    while (record.EchoRunning && record.ControlCode != -1) platform::ClockWait(record.Changed, lock, IdleWaitMs);
}

// ---- Packing ---------------------------------------------------------------------------

bool TQRDClientConnectionManager::PackBody(const TQRDConnectParams& params, const uint8_t* buffer, int32_t size,
                                           std::vector<uint8_t>& out) {
    if (size <= 0) {
        out.clear();
        return true;
    }
    char* in = const_cast<char*>(reinterpret_cast<const char*>(buffer));
    char* packed = nullptr;
    // The starting values null and -1 let the test after the call recognise a packing that
    // produced nothing.
    int32_t packedSize = -1;
    PackBuffer(params.CryptoInfo, params.CompressionAlgorithm, params.CompressionMode, in, size, packed, packedSize);
    if (packed == nullptr || packedSize < 0) return false;
    out.assign(reinterpret_cast<uint8_t*>(packed), reinterpret_cast<uint8_t*>(packed) + packedSize);
    // The result may be the input pointer itself. That memory belongs to the caller and must not
    // be freed; a separate buffer came from the memory manager and goes back to it.
    if (packed != in) MemoryManager().FreeAndNilMem(packed);
    return true;
}

bool TQRDClientConnectionManager::UnpackBody(const TQRDConnectParams& params, std::vector<uint8_t>& body) {
    if (body.empty()) return true;
    // UnpackBuffer gets the pointer and the size by reference and may change both, so it works on
    // a copy from the memory manager, where whatever buffer it leaves is freed below.
    char* buffer = static_cast<char*>(MemoryManager().GetMem(static_cast<int64_t>(body.size())));
    std::memcpy(buffer, body.data(), body.size());
    int32_t size = static_cast<int32_t>(body.size());
    bool ok = false;
    try {
        ok = UnpackBuffer(params.CryptoInfo, params.CompressionAlgorithm, params.CompressionMode, buffer, size);
    } catch (...) {
        ok = false;
    }
    // Success with a null buffer means an empty body. After a failure the body keeps its packed
    // bytes, and the caller has to go by the result.
    if (ok && buffer != nullptr)
        body.assign(buffer, buffer + size);
    else if (ok)
        body.clear();
    if (buffer != nullptr) MemoryManager().FreeAndNilMem(buffer);
    return ok;
}

// ---- The server's message channel ---------------------------------------------------------

void TQRDClientConnectionManager::ProcessMessagePacket(const std::shared_ptr<TQRDClntSession>& record,
                                                       const TQRDPacketHeader& header, TQRDNetworkPacket& packet) {
    // The caller must hold the record's lock: Messages, DeliverNext and MessageGaps are also used
    // by DeliverMessages and RequestMessageGaps, which take it.
    TQRDClntSession& r = *record;
    const uint8_t code = header.ControlCode;
    const int32_t number = header.RequestID;
    const bool cancel = code == pcMessageCancel;
    const bool last = cancel || IsLastPacketCode(code);
    // The distance from the next number due decides. With DeliverNext at 10, number 8 gives -2 and
    // is over, 10 gives 0, and 12 is gathered ahead of its turn.
    const int32_t offset = RequestIDDistance(number, r.DeliverNext);
    if (offset < 0) {
        // Delivered or cancelled before: acknowledged again, dropped.
        if (last) SendControl(r, pcMessageReceived, number, 0);
        return;
    }
    // Refusing numbers beyond the window keeps Messages bounded. No acknowledgement goes out, so
    // the sender is not told that the message arrived.
    if (offset >= MessageWindow || r.ControlCode == -1) return Statistics.Drop(TQRDDropReason::PacketNo);
    TQRDMessageEntry& e = r.Messages[number];
    r.PeakMessageEntries = std::max(r.PeakMessageEntries, r.Messages.size());
    // The message is ready but waits for its turn or is being delivered. Its entry is still there,
    // so a repeated packet is acknowledged and not gathered a second time.
    if (e.Complete || e.Cancelled) {
        if (last) SendControl(r, pcMessageReceived, number, 0);
        return;
    }
    if (cancel) {
        Statistics.BytesHeld.fetch_sub(e.Packets.HeldBytes());
        e.Packets.Clear();
        if (e.Gap) --r.MessageGaps;
        e.Gap = false;
        // The entry stays as a mark, because earlier numbers may still be due; ScheduleDelivery or
        // DeliverMessages removes it when its turn comes.
        e.Cancelled = true;
        SendControl(r, pcMessageReceived, number, 0);
        ScheduleDelivery(record);
        return;
    }
    const TQRDStoreResult stored = StorePacketBody(Statistics, e.Packets, header, last, packet);
    if (stored == TQRDStoreResult::TooLarge) {
        // Dropped whole; the server's transfer fails and it cancels the number.
        if (e.Gap) --r.MessageGaps;
        e.Gap = false;
    }
    if (!Kept(stored)) return;
    if (e.Packets.Complete()) {
        // The bytes leave the count when the message is complete, even if its joined body still
        // waits for delivery.
        Statistics.BytesHeld.fetch_sub(e.Packets.HeldBytes());
        e.Body = e.Packets.Join();
        e.Complete = true;
        // MessageGaps is the number of entries with Gap set, so the flag and the counter have to
        // change together. RequestMessageGaps skips a record whose counter is 0.
        if (e.Gap) --r.MessageGaps;
        e.Gap = false;
        SendControl(r, pcMessageReceived, number, 0);
        ScheduleDelivery(record);
        return;
    }
    // Before the last packet has come, a missing one may simply be on its way, so nothing is asked
    // for yet.
    if (!last) return;
    // The last packet (first or repeated) with gaps before it: asked for now and then by the
    // resend timer every RequestDelay.
    if (!e.Gap) {
        e.Gap = true;
        ++r.MessageGaps;
        if (FResendTimer) FResendTimer->Poke();
    }
    // The requests go out right below, so the timer measures its delay from this moment and does
    // not ask again at once.
    e.LastGapRequest = GetTicks();
    for (int32_t missing : e.Packets.MissingPackets(256)) SendControl(r, pcResendMessagePacket, number, missing);
}

// Steps over cancelled numbers and then queues a job if the next message is complete, a session is
// attached and no delivery is under way. The caller must hold the record's lock.
void TQRDClientConnectionManager::ScheduleDelivery(const std::shared_ptr<TQRDClntSession>& record) {
    TQRDClntSession& r = *record;
    for (;;) {
        auto it = r.Messages.find(r.DeliverNext);
        if (it == r.Messages.end()) return;
        if (it->second.Cancelled) {
            // A cancelled number counts as delivered.
            r.Messages.erase(it);
            r.DeliverNext = NextMessageID(r.DeliverNext);
            continue;
        }
        if (r.Delivering || !it->second.Complete || r.Session == nullptr) return;
        break;
    }
    // Set before the push and under the lock, so a message completed meanwhile cannot queue a
    // second job. This keeps one worker per session and with it the number order. The job shares
    // ownership of the record, which therefore outlives it.
    r.Delivering = true;
    FMessageWorkers->Push({record, false});
}

void TQRDClientConnectionManager::DeliverMessages(const std::shared_ptr<TQRDClntSession>& record) {
    // One job delivers as long as the next number is ready. With 7 complete, 8 cancelled, 9
    // complete and 10 unfinished, it delivers 7, skips 8, delivers 9 and stops with DeliverNext at
    // 10.
    TQRDClntSession& r = *record;
    std::unique_lock lock(r.Lock);
    for (;;) {
        auto it = r.Messages.find(r.DeliverNext);
        while (it != r.Messages.end() && it->second.Cancelled) {
            r.Messages.erase(it);
            r.DeliverNext = NextMessageID(r.DeliverNext);
            it = r.Messages.find(r.DeliverNext);
        }
        if (it == r.Messages.end() || !it->second.Complete || r.Session == nullptr) {
            // The flag falls under the same lock hold as the test above, so a message completed
            // right afterwards finds it clear and queues a new job; none is left lying.
            r.Delivering = false;
            r.Changed.notify_all();
            return;
        }
        const int32_t number = r.DeliverNext;
        std::vector<uint8_t> body = std::move(it->second.Body);
        TQRDSessionLink* session = r.Session;
        // Entered before the lock is released, so that WaitForCalls sees this thread and can hold
        // back the end of the session while the call uses it.
        r.CallThreads.push_back(std::this_thread::get_id());
        // The session's code runs unlocked: packets can still be gathered meanwhile, and the call
        // itself can use methods that take this lock.
        lock.unlock();
        try {
            if (UnpackBody(session->ConnectParams(), body))
                session->ReceiveMessage(body);
            else
                Statistics.Drop(TQRDDropReason::Unpack);
        } catch (...) {
            // The session's failure ends this message's delivery only.
        }
        lock.lock();
        r.CallThreads.erase(std::find(r.CallThreads.begin(), r.CallThreads.end(), std::this_thread::get_id()));
        r.Changed.notify_all();
        // The record was unlocked during the call, so DeliverNext may have been moved. It advances
        // only if it still stands at the number just delivered.
        if (r.DeliverNext == number) {
            r.Messages.erase(number);
            r.DeliverNext = NextMessageID(number);
        }
    }
}

uint32_t TQRDClientConnectionManager::RequestMessageGaps() {
    // The records are copied under FCSect and visited after it is released, so that lock is not
    // held while records are locked. The shared pointers keep the records alive.
    std::vector<std::shared_ptr<TQRDClntSession>> records;
    {
        std::lock_guard guard(FCSect);
        for (auto& [link, record] : FSessions) records.push_back(record);
    }
    uint32_t next = 0;
    const uint32_t now = GetTicks();
    for (auto& record : records) {
        std::lock_guard lock(record->Lock);
        if (record->MessageGaps <= 0) continue;
        // At least 1, because a result of 0 tells the timer that there are no gaps.
        const uint32_t delay = static_cast<uint32_t>(std::max(record->RequestDelay, 1));
        for (auto& [number, entry] : record->Messages) {
            if (!entry.Gap) continue;
            const uint32_t waited = GetTicksElapsed(now, entry.LastGapRequest);
            if (waited >= delay) {
                entry.LastGapRequest = now;
                for (int32_t missing : entry.Packets.MissingPackets(256))
                    SendControl(*record, pcResendMessagePacket, number, missing);
                // The result is the shortest time until a gap is due. With a delay of 200 ms, a
                // gap asked for 250 ms ago is asked for again and counts 200, one asked for 150 ms
                // ago counts 50, and 50 is returned.
                next = next == 0 ? delay : std::min(next, delay);
            } else {
                next = next == 0 ? delay - waited : std::min(next, delay - waited);
            }
        }
    }
    return next;
}

// ---- Echo of the server's test transfers ------------------------------------------------------

void TQRDClientConnectionManager::ProcessEchoPacket(const std::shared_ptr<TQRDClntSession>& record,
                                                    const TQRDPacketHeader& header, TQRDNetworkPacket& packet) {
    TQRDClntSession& r = *record;
    const bool last = IsLastPacketCode(header.ControlCode);
    const int32_t distance = RequestIDDistance(header.RequestID, r.CurrentRequestID);
    if (distance < 0 || (distance == 0 && r.EchoDone)) {
        // Gathered before: acknowledged again, dropped.
        if (last) SendControl(r, pcReceived, header.RequestID, 0);
        return;
    }
    // A number ahead of the current request, or a closed record, is ignored without an
    // acknowledgement.
    if (distance > 0 || r.ControlCode == -1) return;
    if (!r.EchoActive) {
        // Bytes left over from a transfer that was never finished are taken off the count and
        // dropped, so they cannot mix with the new one.
        Statistics.BytesHeld.fetch_sub(r.EchoPackets.HeldBytes());
        r.EchoPackets.Clear();
        r.EchoActive = true;
        r.EchoRequestID = header.RequestID;
    }
    const TQRDStoreResult stored = StorePacketBody(Statistics, r.EchoPackets, header, last, packet);
    // The next packet of this request then starts the gathering afresh.
    if (stored == TQRDStoreResult::TooLarge) r.EchoActive = false;
    if (!Kept(stored)) return;
    if (r.EchoPackets.Complete()) {
        r.EchoActive = false;
        // From now on repeats of this request are acknowledged above and no longer gathered.
        r.EchoDone = true;
        // Commands wait from here until the echo went back.
        r.EchoRunning = true;
        SendControl(r, pcReceived, header.RequestID, 0);
        // The packets stay in EchoPackets and in BytesHeld until the worker joins them in
        // ReceiveAndEcho.
        FMessageWorkers->Push({record, true});
        return;
    }
    // The resend timer looks only at Messages, so gaps of an echo are asked for here alone, each
    // time a last packet arrives.
    if (last)
        for (int32_t missing : r.EchoPackets.MissingPackets(256)) SendControl(r, pcResendPacket, header.RequestID, missing);
}

void TQRDClientConnectionManager::ReceiveAndEcho(const std::shared_ptr<TQRDClntSession>& record) {
    TQRDClntSession& r = *record;
    TQRDSessionLink* session = nullptr;
    std::vector<uint8_t> body;
    {
        std::lock_guard lock(r.Lock);
        Statistics.BytesHeld.fetch_sub(r.EchoPackets.HeldBytes());
        // The packets are tested again, since the record was unlocked between queuing the job and
        // this point; without a complete transfer the body stays empty.
        if (r.EchoPackets.Complete()) body = r.EchoPackets.Join();
        r.EchoPackets.Clear();
        session = r.Session;
        if (session == nullptr) {
            // Without a session there is nothing to send back, but the flag has to fall and the
            // waiters must be woken, or WaitForSendingThreads would go on waiting for this echo.
            r.EchoRunning = false;
            r.Changed.notify_all();
            return;
        }
        r.CallThreads.push_back(std::this_thread::get_id());
    }
    try {
        // The server's data goes back unchanged, packed as every body is.
        const TQRDConnectParams& params = session->ConnectParams();
        std::vector<uint8_t> packed;
        // Unpacking and packing again tests both directions of the connection's settings. If
        // either fails, nothing is sent and one drop is counted.
        if (UnpackBody(params, body) && PackBody(params, body.data(), static_cast<int32_t>(body.size()), packed))
            SendPackets(record, *session, std::move(packed), pcData);
        else
            Statistics.Drop(TQRDDropReason::Unpack);
    } catch (...) {
        // An echo that fails ends without report; the server measures nothing.
    }
    // Reached after success and failure alike, so an echo that threw also leaves CallThreads and
    // releases those waiting for EchoRunning.
    std::lock_guard lock(r.Lock);
    r.CallThreads.erase(std::find(r.CallThreads.begin(), r.CallThreads.end(), std::this_thread::get_id()));
    r.EchoRunning = false;
    r.Changed.notify_all();
}

}  // namespace qrd
