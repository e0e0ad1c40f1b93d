// The client session's state machine: connect and disconnect, the command exchange with its
// repeats, error replies, the temporary connection, a lost connection and server messages.

#include "qrd/client/QRDClientSession.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include "platform/text/Format.h"
#include "platform/text/Unicode.h"
#include "qrd/client/QRDClientErrors.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/client/QRDPacket.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMessages.h"

namespace qrd {

namespace {

// These are ids of message texts, looked up through QRDMessageText, and not the error codes a
// caller sees: a failed connect is reported as code 60044 with text 64811. The arguments passed
// for an id must match its placeholders in order and type.
constexpr int32_t CsMsgSendCommand = 64808;        // "Error sending command (request = %d, reply = %d) in session %d: %s"
constexpr int32_t CsMsgReceiveCommand = 64809;     // "Error receiving command in session %d: %s"
constexpr int32_t CsMsgDisconnect = 64810;         // "Error disconnecting client session %d: %s"
constexpr int32_t CsMsgConnect = 64811;            // "Error connecting client session to server (...): %s"
constexpr int32_t CsMsgRemoteCommandFailed = 65085;  // "Error - remote command failed. ReplyNo = %d, ..."
constexpr int32_t CsMsgServerRefused = 65091;      // "Cannot connect to remote database server. ..."
constexpr int32_t CsMsgConnectSend = 65136;        // "Cannot connect to server - send command failed"
constexpr int32_t CsMsgConnectReceive = 65137;     // "Cannot connect to server - receive command failed"
constexpr int32_t CsMsgUnknownError = 65165;       // "Unknown error"


// The native code and the message of an error in flight: -1 and its text for an exception
// that is not the engine's, -1 and "" for anything else.
struct CsTCaughtError {
    int32_t Native = -1;
    std::string Message;
};

CsTCaughtError CsCaughtError(const std::exception_ptr& error) {
    CsTCaughtError caught;
    try {
        // Rethrowing is how the type behind an exception_ptr is recovered. Of the handlers below,
        // the engine's is the one that reads a native code.
        std::rethrow_exception(error);
    } catch (const EQRDException& e) {
        caught.Native = e.NativeError;
        caught.Message = e.what();
    } catch (const std::exception& e) {
        caught.Message = e.what();
    } catch (...) {
    }
    return caught;
}

std::string CsFormatText(int32_t messageId, std::initializer_list<platform::FormatArg> args) {
    // When formatting yields nothing, the raw template with its placeholders is used, so a
    // mismatch of arguments still leaves a report to show.
    const auto text = platform::Format(QRDMessageText(messageId), args);
    return text ? platform::WideToUtf8(*text) : platform::WideToUtf8(std::u16string(QRDMessageText(messageId)));
}

// Runs at the end of a scope whatever happens.
template <typename F>
struct CsTFinally {
    // The action runs inside a destructor, where an escaping exception ends the process, so it
    // must not raise. Both uses here only store flags or call the noexcept DropStaleRegistration.
    F Action;
    ~CsTFinally() { Action(); }
};
template <typename F>
CsTFinally(F) -> CsTFinally<F>;

}  // namespace

// ---------------------------------------------------------------- life

TQRDClientSession::TQRDClientSession() {
    try {
        ClientConnectionManager();
    } catch (const EQRDException&) {
        // The client is not started: the first connect raises it.
    }
}

TQRDClientSession::~TQRDClientSession() {
    try {
        if (FConnected.load()) Disconnect();
    } catch (...) {
        // A destructor never raises.
    }
    // Disconnect is skipped for a session whose connection was lost or whose connect failed, yet
    // the manager may still hold it. It has to be dropped here, before the object it refers to is
    // gone.
    DropStaleRegistration();
    ClearLastCommand();
}

void TQRDClientSession::SetConnected(bool Value) {
    // Setting the current state again does nothing. After a lost connection FConnected is already
    // False, so True connects anew, while False leaves the old registration to the next connect or
    // the destructor.
    if (Value && !FConnected.load())
        Connect();
    else if (!Value && FConnected.load())
        Disconnect();
}

// FRegistered means only that the manager may know this session, so FindSession is asked before
// Disconnect. The flag is cleared even when that fails, and a second call then does nothing.
void TQRDClientSession::DropStaleRegistration() noexcept {
    if (!FRegistered) return;
    try {
        TQRDClientConnectionManager& manager = ClientConnectionManager();
        if (manager.FindSession(*this)) manager.Disconnect(*this);
    } catch (...) {
        // Gone with the manager, or unregistered meanwhile.
    }
    FRegistered = false;
}

// ---------------------------------------------------------------- connect and disconnect

void TQRDClientSession::Connect() {
    // While this is set, OnDisconnect records a refusal instead of reporting a lost connection.
    // The guard clears it on each way out, including the raising ones.
    FConnecting = true;
    CsTFinally connecting{[this] { FConnecting = false; }};
    FRefusedWhileConnecting = false;
    DropStaleRegistration();
    TQRDConnectParams& params = FConnectParams;
    try {
        TQRDClientConnectionManager& manager = ClientConnectionManager();
        // Set before the call because Connect may raise after it has registered the session. The
        // flag then stays set, and the next connect or the destructor cleans up.
        FRegistered = true;
        manager.Connect(*this);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        CsTCaughtError caught = CsCaughtError(error);
        if (caught.Native == ErrServerRefused) RaiseRefused();
        DoOnError(ErrClientConnect, caught.Native,
                  CsFormatText(CsMsgConnect, {std::string_view(params.RemoteHost), params.RemotePort, params.ServerID,
                                          std::string_view(caught.Message)}));
        std::rethrow_exception(error);
    }
    // Both flags must change before the connect command runs: SendCommand and ReceiveCommand
    // return False at once while FDisconnected is set. The handler below turns them back if the
    // command fails.
    FConnected = true;
    FDisconnected = false;
    try {
        RunConnectCommand();
        // The server can close the connection even though the command itself was answered, so the
        // flag is checked after a success too.
        if (FRefusedWhileConnecting.load()) RaiseRefused();
        // Counted only once the connect command has succeeded, so a holder of a server handle sees
        // a new number exactly when a new connection is usable.
        ++FConnectCount;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        FConnected = false;
        FDisconnected = true;
        ClearLastCommand();
        // The manager's connection ends with the failed connect command.
        DropStaleRegistration();
        // A connection closed by the server usually surfaces as a send or receive failure, which
        // is replaced here by the refusal. An error that already is the refusal came from
        // RaiseRefused and is rethrown as it is, otherwise OnError would hear of it twice.
        if (FRefusedWhileConnecting.load() && CsCaughtError(error).Native != ErrServerRefusedConnect) RaiseRefused();
        std::rethrow_exception(error);
    }
}

void TQRDClientSession::RaiseRefused() {
    TQRDConnectParams& params = FConnectParams;
    // The exception is built before the report because its text becomes part of the reported
    // message. OnError gets 60044 with 11335 as the native code, while the caller catches 11335.
    const EQRDException refused(ErrServerRefusedConnect, QRDMessageText(CsMsgServerRefused),
                                {std::string_view(params.RemoteHost), params.RemotePort, params.LocalPort,
                                 params.ServerID});
    DoOnError(ErrClientConnect, ErrServerRefusedConnect,
              CsFormatText(CsMsgConnect, {std::string_view(params.RemoteHost), params.RemotePort, params.ServerID,
                                      std::string_view(refused.what())}));
    throw refused;
}

// This is a single exchange outside ExecuteCommand: a failure is not repeated, grows no time-out
// and goes straight to Connect, which undoes the connection.
void TQRDClientSession::RunConnectCommand() {
    BeginCommand(qrcrqConnectDatabase);
    {
        TQRDConnectDatabaseRequest request;
        request.DatabaseName = FDatabaseName;
        request.MinCacheSize = MinCacheSize();
        request.MaxCacheSize = MaxCacheSize();
        request.CryptoInfo = FCryptoParams;
        request.CaseInsensitive = FCaseInsensitive;
        WriteConnectDatabaseRequest(SentCommandDataStream(), request);
    }
    const bool commandSent = SendCommand();
    // The kept bytes of the command are dropped whether or not the send succeeded, as no repeat
    // will ask for them. The result is therefore saved first and tested afterwards.
    ClearLastCommand();
    if (!commandSent) RaiseQRDError(ErrConnectSendCommand, CsMsgConnectSend);
    if (!ReceiveCommand()) RaiseQRDError(ErrConnectReceiveCommand, CsMsgConnectReceive);
    CheckRemoteReply(*this, qrcrplOperationSucceed);
    TQRDConnectDatabaseAnswer answer;
    ReadConnectDatabaseAnswer(ReceivedCommandDataStream(), answer);
    // From here the session shows the options and the exclusive mode the server answered with.
    // They are taken over only after the reply was checked, so an error reply leaves the old
    // values.
    FOptions = answer.Options;
    FExclusive = answer.Exclusive;
    EndCommand();
}

void TQRDClientSession::Disconnect() {
    // The flags go first, so that a manager thread reporting a loss during the disconnect finds
    // FConnected False and does not fire OnDisconnectRemoteDatasets for a disconnect the owner
    // asked for.
    FDisconnected = true;
    FConnected = false;
    SentCommandDataStream().SetSize(0);
    SentCommandDataStream().SetPosition(0);
    ReceivedCommandDataStream().SetSize(0);
    ReceivedCommandDataStream().SetPosition(0);
    try {
        ClientConnectionManager().Disconnect(*this);
        // Reached only when the manager let the session go. After a failure the flag stays set, so
        // the next connect or the destructor tries again; the failure itself goes to OnError as
        // 60043.
        FRegistered = false;
    } catch (...) {
        const CsTCaughtError caught = CsCaughtError(std::current_exception());
        DoOnError(ErrClientDisconnect, caught.Native,
                  CsFormatText(CsMsgDisconnect, {FSessionID, std::string_view(caught.Message)}));
    }
}

// ---------------------------------------------------------------- a lost connection

void TQRDClientSession::OnDisconnect() {
    if (FConnecting.load()) {
        // The connect that runs reports the refusal on its own thread.
        FRefusedWhileConnecting = true;
        return;
    }
    ConnectionLost(true);
}

void TQRDClientSession::DoCloseSessionOnNetworkError() { ConnectionLost(false); }

void TQRDClientSession::ConnectionLost(bool ServerShutdown) {
    // A temporary connection leaves FConnected False, so its loss ends here, with no event and
    // FDisconnected untouched.
    if (!FConnected.load()) return;
    FDisconnected = true;
    // Two manager threads, or one of them and the owner's Disconnect, can pass the check above
    // together. The exchange lets just one of them see True, so the event fires at most once for a
    // connection.
    if (!FConnected.exchange(false)) return;
    // The command streams belong to the owner's thread, which empties them at its next
    // command; they are not touched here.
    if (OnDisconnectRemoteDatasets) OnDisconnectRemoteDatasets(ServerShutdown);
}

// ---------------------------------------------------------------- the exchange

bool TQRDClientSession::SendCommand() {
    if (FDisconnected.load()) return false;
    return TQRDNetworkSession::SendCommand();
}

void TQRDClientSession::SendBuffer(const uint8_t* Buffer, int32_t BufferSize) {
    ClientConnectionManager().SendBuffer(*this, Buffer, BufferSize, pcCommand);
}

// Sends the bytes framed by the first attempt, marked as a repeat. Failures become False instead
// of an exception, so that ExecuteCommand can count the attempt and go on.
bool TQRDClientSession::SendRepeat() {
    if (FDisconnected.load()) return false;
    try {
        const std::vector<uint8_t>& framed = LastCommand();
        ClientConnectionManager().SendBuffer(*this, framed.data(), static_cast<int32_t>(framed.size()), pcCommand,
                                             TQRDSendForm::Repeat);
        return true;
    } catch (...) {
        const CsTCaughtError caught = CsCaughtError(std::current_exception());
        try {
            DoOnError(ErrSendCommand, caught.Native,
                      CsFormatText(CsMsgSendCommand, {static_cast<int>(SentCommandHeader().Request),
                                                  static_cast<int>(SentCommandHeader().Reply), SessionID(),
                                                  std::string_view(caught.Message)}));
        } catch (...) {
            // A failing error handler leaves the failure as the result.
        }
        return false;
    }
}

bool TQRDClientSession::ReceiveCommand() {
    if (FDisconnected.load()) return false;
    // Cleared before waiting, so that the mark of an earlier reply cannot stand for this one.
    SetCommandReceived(false);
    try {
        const std::vector<uint8_t> answer = ClientConnectionManager().ReceiveBuffer(*this);
        // An answer that ReceiveData rejects by raising counts as a failed receive, just like a
        // time-out, and ExecuteCommand then repeats the command.
        ReceiveData(reinterpret_cast<const char*>(answer.data()), static_cast<int32_t>(answer.size()));
        return true;
    } catch (...) {
        const CsTCaughtError caught = CsCaughtError(std::current_exception());
        DoOnError(ErrClientReceiveCommand, caught.Native,
                  CsFormatText(CsMsgReceiveCommand, {FSessionID, std::string_view(caught.Message)}));
        return false;
    }
}

void TQRDClientSession::GrowTimeOut(int32_t& TimeOut, int32_t Attempt) {
    // The factor is 1 + Attempt / 4 and applies to the value already grown: 10000 becomes 12500
    // after attempt 1, 18750 after attempt 2 and 32812 after attempt 3, the fraction cut off. The
    // product is compared with the limits as a double because converting one outside the int32_t
    // range is undefined.
    const double grown = std::trunc(static_cast<double>(TimeOut) * (static_cast<double>(Attempt) / 4.0 + 1.0));
    if (grown >= static_cast<double>(MaxGrownTimeOut))
        TimeOut = MaxGrownTimeOut;
    else if (grown <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        TimeOut = std::numeric_limits<int32_t>::min();
    else
        TimeOut = static_cast<int32_t>(grown);
}

bool TQRDClientSession::ExecuteCommand(bool WaitForReply) {
    TQRDConnectParams& params = FConnectParams;
    FRetry = 0;
    // The first attempt frames the command; every later one sends the same bytes under the
    // same request number, so the server runs it once whatever was lost.
    bool framed = false;
    // The test comes last, so one attempt is made even when CommandRetryCount is zero or negative.
    do {
        ++FRetry;
        bool sent = false;
        if (framed) {
            sent = SendRepeat();
        } else {
            // While disconnected, SendCommand returns before anything is framed, so there would be
            // no bytes of this command to repeat. The flag then stays False and the next attempt
            // tries to frame again.
            framed = !FDisconnected.load();
            sent = SendCommand();
        }
        if (sent) {
            if (!WaitForReply || ReceiveCommand()) return true;
            // Only the time-outs of the half that failed grow: both receive values here, the send
            // value below. They change in the connect parameters themselves, and this method
            // leaves them grown for the next command.
            GrowTimeOut(params.StartReceiveTimeOut, FRetry);
            GrowTimeOut(params.ReceiveTimeOut, FRetry);
        } else {
            GrowTimeOut(params.SendTimeOut, FRetry);
        }
    } while (FRetry < params.CommandRetryCount);
    // Disconnect empties this stream as well, but it is skipped when the connection was already
    // lost, so the unsent command is removed here for both cases.
    SentCommandDataStream().SetSize(0);
    SentCommandDataStream().SetPosition(0);
    if (FConnected.load()) Disconnect();
    return false;
}

void CheckRemoteReply(TQRDBaseSession& Session, TQRDCommunicationReply ExpectedReply) {
    // A session that is not a network session raises std::bad_cast here.
    auto& session = dynamic_cast<TQRDNetworkSession&>(Session);
    const uint8_t reply = session.ReceivedCommandHeader().Reply;
    if (reply == ExpectedReply) return;
    int32_t code = ErrRemoteCommandFailed;
    std::u16string message(QRDMessageText(CsMsgUnknownError));
    TQRDMemoryStream& data = session.ReceivedCommandDataStream();
    // A reply with 8 bytes of data or fewer is not read as an error and raises 60000 with the
    // unknown-error text.
    if (data.StreamSize() > 8) {
        data.SetPosition(0);
        ReadRemoteError(data, code, message, ErrRemoteErrorRead);
        data.SetSize(0);
        data.SetPosition(0);
    }
    // With an empty message this code falls through to the engine's exception below, which carries
    // the server's own code, so callers can test for a particular one.
    if (code == RemoteDataAccessError && !message.empty()) {
        // The server's program raised the data-access layer's error: so does the client's.
        const std::u16string text(QRDMessageText(CsMsgRemoteCommandFailed));
        throw platform::EDatabaseError(platform::Format(text, {static_cast<int>(reply), message}).value_or(text));
    }
    throw EQRDException(code, QRDMessageText(CsMsgRemoteCommandFailed), {static_cast<int>(reply), message});
}

bool ExecuteRemoteCommand(TQRDBaseSession& Session, bool WaitForReply) {
    // False means that no attempt succeeded and the session is disconnected, so there is no reply
    // to check; the caller must test the result before calling CheckRemoteReply.
    return dynamic_cast<TQRDClientSession&>(Session).ExecuteCommand(WaitForReply);
}

// ---------------------------------------------------------------- temporary connection

bool TQRDClientSession::OnTemporaryConnection(const std::function<bool()>& Ask) {
    if (FConnected.load()) return Ask();
    DropStaleRegistration();
    TQRDClientConnectionManager& manager = ClientConnectionManager();
    FRegistered = true;
    manager.Connect(*this);
    // Lets commands through while FConnected stays False: the session still shows as not connected
    // and ConnectCount does not move.
    FDisconnected = false;
    // Built only after the manager connected. If that call raises, FRegistered is still set and a
    // later DropStaleRegistration removes what was left.
    CsTFinally close{[this] {
        FDisconnected = true;
        DropStaleRegistration();
    }};
    return Ask();
}

// ---------------------------------------------------------------- messages and events

void TQRDClientSession::DoOnError(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage) {
    // The handler runs on the calling thread, and what it raises passes through to the caller,
    // which is why SendRepeat and the destructor guard against it.
    if (OnError) OnError(ErrorCode, NativeError, ErrorMessage);
}

void TQRDClientSession::SendMessage(const uint8_t* Buffer, int32_t BufferSize) {
    ClientConnectionManager().SendMessage(*this, Buffer, BufferSize);
}

void TQRDClientSession::ReceiveMessage(const std::vector<uint8_t>& Message) {
    ReceiveMessage(Message.data(), static_cast<int32_t>(Message.size()));
}

void TQRDClientSession::ReceiveMessage(const uint8_t* Buffer, int32_t BufferSize) {
    if (Buffer == nullptr || BufferSize <= 0) return;
    if (Buffer[0] == QRDCommandMessageMark) {
        // The handler gets a pointer into the caller's buffer, valid only during the call; a
        // message of the mark alone arrives with size 0. Without a handler the message is dropped
        // and does not reach OnReceiveMessage.
        if (OnReceiveCommandMessage) OnReceiveCommandMessage(Buffer + 1, BufferSize - 1);
        return;
    }
    if (!OnReceiveMessage) return;
    // Buffer stays the caller's, so the handler is given its own copy, which it may keep after
    // this call returns.
    auto copy = std::make_unique<uint8_t[]>(static_cast<std::size_t>(BufferSize));
    std::memcpy(copy.get(), Buffer, static_cast<std::size_t>(BufferSize));
    OnReceiveMessage(std::move(copy), BufferSize);
}

}  // namespace qrd
