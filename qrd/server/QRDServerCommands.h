#pragma once
// The server's command handlers: one call per complete request of a session, returning the
// answer body (the 2-byte command header and its data).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qrd/client/QRDCommunication.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

inline constexpr int32_t ErrCommandNotSupported = 60045;
inline constexpr int32_t ErrTransferTooLarge = 60046;
inline constexpr char16_t TextCommandNotSupported[] = u"Error - remote command %d is not supported by the server";
inline constexpr char16_t TextTransferTooLarge[] = u"Error - %d bytes exceed the server's transfer limit of %d bytes";

struct TQRDClientInfo;

class TQRDCommandHandler {
public:
    virtual ~TQRDCommandHandler() = default;
    // The answer to one request (its unpacked body) of the server session.
    virtual std::vector<uint8_t> Execute(int32_t serverSessionID, const std::vector<uint8_t>& request) = 0;
    // The same for a client at clientHost (the transport's call). An empty answer to
    // qrcrqSetCaseInsensitive is not sent.
    virtual std::vector<uint8_t> ExecuteFrom(int32_t serverSessionID, const std::string& clientHost,
                                             const std::vector<uint8_t>& request) {
        (void)clientHost;
        return Execute(serverSessionID, request);
    }
    // The session ended (its database work is rolled back and closed).
    virtual void SessionEnded(int32_t serverSessionID) { (void)serverSessionID; }
    // A user message of a client, whole and unpacked (its kind byte and content), once.
    virtual void MessageReceived(const TQRDClientInfo& client, const std::vector<uint8_t>& message) {
        (void)client;
        (void)message;
    }
};

// An error answer: the header (request, qrcrplOperationFailed), then the native code and the
// message as a wide text (Int32 byte length, UTF-16LE units).
std::vector<uint8_t> BuildErrorAnswer(uint8_t request, int32_t nativeError, const std::u16string& message);

// Answers every request with 60045.
class TQRDDefaultCommandHandler : public TQRDCommandHandler {
public:
    std::vector<uint8_t> Execute(int32_t serverSessionID, const std::vector<uint8_t>& request) override;
};

// How many requests of each kind the server answered without an error reply, and the
// bytes of those answers.
class TQRDServerStatistics {
public:
    void Count(uint8_t request, int64_t answerBytes = 0) {
        FExecuted[request].fetch_add(1, std::memory_order_relaxed);
        FAnswerBytes[request].fetch_add(answerBytes, std::memory_order_relaxed);
    }
    int64_t Executed(uint8_t request) const { return FExecuted[request].load(std::memory_order_relaxed); }
    int64_t AnswerBytes(uint8_t request) const { return FAnswerBytes[request].load(std::memory_order_relaxed); }

private:
    std::array<std::atomic<int64_t>, 256> FExecuted{};
    std::array<std::atomic<int64_t>, 256> FAnswerBytes{};
};

// What the command side serves and its limits.
struct TQRDServerCommandSettings {
    // The folder of the served databases: a name N is the file <folder>/N.qdb.
    std::string DatabaseFolder = ".";
    TQRDLockParams LockParams{100, 10};
    int64_t MaxRecordBytes = int64_t{16} << 20;
    int64_t MaxTransferBytes = int64_t{256} << 20;
    int32_t MaxCursors = 1024;
    // Failed password checks of one address: Count within Window ms refuse it for Period ms.
    int32_t ThrottleCount = 5;
    int32_t ThrottleWindow = 10000;
    int32_t ThrottlePeriod = 10000;
    // The throttle's clock (ms); the system's when empty.
    std::function<uint32_t()> Clock;
};

class TQRDPasswordThrottle;
class TQRDServerCursor;
class TQRDLocalSession;

// The server's commands: each request read with the remote command codec, run on the
// server session's local session or one of its cursors, and answered with the reply the
// client expects, or with an error reply. The local engine must be started.
class TQRDServerCommandHandler : public TQRDCommandHandler {
public:
    explicit TQRDServerCommandHandler(TQRDServerCommandSettings settings);
    ~TQRDServerCommandHandler() override;

    std::vector<uint8_t> Execute(int32_t serverSessionID, const std::vector<uint8_t>& request) override;
    std::vector<uint8_t> ExecuteFrom(int32_t serverSessionID, const std::string& clientHost,
                                     const std::vector<uint8_t>& request) override;
    // Rolls the session's transaction back, closes its cursors and disconnects it.
    void SessionEnded(int32_t serverSessionID) override;
    // From now on every request gets 60052.
    void SetShuttingDown(bool value) { FShuttingDown = value; }
    TQRDServerStatistics& Statistics() { return FStatistics; }
    std::size_t SessionCount();
    // The server cursors open and the statements prepared, over all sessions.
    int64_t OpenCursorCount();
    int64_t PreparedStatementCount();

    struct TSessionState;
    struct TCall;

private:
    TSessionState& State(int32_t serverSessionID);
    void Dispatch(TCall& call);

    // Session requests.
    void ConnectDatabase(TCall& call);
    void DatabaseQuestion(TCall& call);
    void IsCryptoParamsValid(TCall& call);
    void SessionRequest(TCall& call);
    // Table requests on a short-lived cursor.
    void TableRequest(TCall& call);
    // Cursor requests.
    void OpenTable(TCall& call);
    void CloseTable(TCall& call);
    void CursorRequest(TCall& call);
    void LoadRecords(TCall& call);
    void RecordChange(TCall& call);
    // SQL requests.
    void ExecSQL(TCall& call);
    void UnprepareSQL(TCall& call);

    TQRDServerCursor& FindCursor(TSessionState& state, int32_t cursorID);
    int32_t BlockRecords(const TSessionState& state, const TQRDServerCursor& cursor, int64_t wanted, bool minimum) const;

    TQRDServerCommandSettings FSettings;
    std::unique_ptr<TQRDPasswordThrottle> FThrottle;
    TQRDServerStatistics FStatistics;
    std::atomic<bool> FShuttingDown{false};
    std::mutex FLock;  // the map of sessions
    std::map<int32_t, std::unique_ptr<TSessionState>> FSessions;
};

}  // namespace qrd
