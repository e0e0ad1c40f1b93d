#pragma once
// The database server: its settings, statistics, the description of a client, and the
// server object that owns the transport and the command handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qrd/client/QRDConnection.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/server/QRDServerCommands.h"

namespace qrd {

// A request refused because the unfinished requests of its session or of the server would
// hold more than their budget.
inline constexpr int32_t ErrRequestMemoryExhausted = 60061;
inline constexpr char16_t TextRequestMemoryExhausted[] =
    u"Error - %d bytes exceed the server's memory for unfinished requests (%d bytes left)";

struct TQRDServerSettings {
    std::string ListenAddress = "127.0.0.1";
    int32_t Port = DefaultServerPort;  // 0: the system's choice
    int32_t ServerID = 0;
    // The transport settings the server offers (the image of a connect answer) and uses for
    // its own transfers.
    TQRDConnectParams Params;
    // The transport secret (CryptoAlgorithm 0: none).
    TQRDCryptoInfo TransportCrypto;
    int32_t MaxSessions = 64;
    // Sessions of one client address (its ports together), so that one address cannot take
    // every slot.
    int32_t MaxSessionsPerAddress = 32;
    int64_t MaxTransferBytes = int64_t{256} << 20;
    // Bytes the unfinished requests of one session, and of all sessions together, may hold
    // (packets being reassembled, a body being unpacked): a request past either is refused
    // with 60061 and what it held is freed at once.
    int64_t MaxSessionRequestBytes = int64_t{64} << 20;
    int64_t MaxRequestBytes = int64_t{256} << 20;
    // Freed heap memory kept for the next transfers; once a second, more than this goes back
    // to the system (negative: never).
    int64_t KeepFreeHeapBytes = int64_t{128} << 20;
    int32_t IdleTimeOut = 300000;       // ms; pings every quarter, closed after four unanswered
    int32_t ThrottleCount = 5;          // refusals of one sender (address and port) ...
    int32_t ThrottleWindow = 10000;     // ... within this many ms ...
    int32_t ThrottlePeriod = 10000;     // ... make it ignored for this long
    // Sender addresses and ports whose refusals are counted; beyond it the oldest is dropped.
    int32_t MaxRefusalEntries = 4096;
    // Lines of refused connects per second, over all senders.
    int32_t RefusalLogLinesPerSecond = 10;
    // Connect requests of several packets being reassembled, all and per address; only a
    // sender that returned its connect cookie gets one.
    int32_t MaxPendingConnects = 256;
    int32_t MaxPendingConnectsPerAddress = 4;
    int32_t MaxConnectBytes = 8192;
    int32_t PendingConnectTimeOut = 5000;
    int32_t EndedSessionMemory = 60000;  // ms an ended session's disconnect is still acknowledged
    // One line per connect, refused connect (at most one per sender and second, and at most
    // RefusalLogLinesPerSecond in all) and
    // disconnect, with its level ("INFO", "WARNING"); never a secret or a packet's content.
    std::function<void(const char* level, const std::string& event)> OnLog;

    TQRDServerSettings();
};

// A client as the server's message hook sees it.
struct TQRDClientInfo {
    std::string Host;
    int32_t Port = -1;
    std::string Application;
    std::string DatabaseName;
    std::string DatabaseFileName;
    int32_t SessionID = 0;
};

class TQRDServerConnectionManager;

class TQRDServer {
public:
    TQRDServer(TQRDServerSettings settings, std::shared_ptr<TQRDCommandHandler> handler);
    // Stops the transport and joins every thread.
    ~TQRDServer();

    // Binds exactly the settings' address and port (40032 when taken) and starts serving.
    void Start();
    // No new sessions; pcDisconnect to every session until acknowledged; threads joined.
    void Stop();
    int32_t Port() const;
    std::size_t SessionCount() const;
    TQRDManagerStatistics& Statistics();
    // Sends a user message to a client session; true once the client acknowledged it (it is
    // delivered to the session once). A message not acknowledged within the settings'
    // SendTimeOut is cancelled under its number and gives false.
    bool SendMessage(int32_t serverSessionID, const std::vector<uint8_t>& message);
    // Measures the session's round trip with an echo test of size bytes (ms, or -1). The
    // measured answer time tunes the time-outs of the session's long answers.
    int32_t EchoTest(int32_t serverSessionID, int32_t size);
    int32_t AnswerTime(int32_t serverSessionID);

private:
    TQRDServerSettings FSettings;
    std::shared_ptr<TQRDCommandHandler> FHandler;
    std::unique_ptr<TQRDServerConnectionManager> FTransport;
};

}  // namespace qrd
