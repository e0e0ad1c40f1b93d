#pragma once
// The client session: the session handle of a database held by a database server. Every
// operation that needs the database travels as one remote command through the process's
// client connection manager; the session connects and disconnects, repeats a command whose
// exchange failed (the same request, never a new one), turns error replies into engine
// errors, forwards user messages and reports a lost connection to its owner.
//
// Threads: the owner's thread runs every operation. The manager's threads call OnDisconnect,
// DoCloseSessionOnNetworkError and ReceiveMessage, so OnDisconnectRemoteDatasets,
// OnReceiveMessage, OnReceiveCommandMessage and OnError may fire there; the session holds no
// lock of its own or of the manager while it fires them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qrd/client/QRDClientManager.h"
#include "qrd/client/QRDCommunication.h"

namespace qrd {

// Codes of the session.
inline constexpr int32_t ErrClientReceiveCommand = 60042;     // reported through OnError
inline constexpr int32_t ErrClientDisconnect = 60043;         // reported through OnError
inline constexpr int32_t ErrClientConnect = 60044;            // reported through OnError and raised
inline constexpr int32_t ErrRemoteCommandFailed = 60000;      // an error reply without an error
inline constexpr int32_t ErrRemoteErrorRead = 10860;          // an error reply shorter than it says
inline constexpr int32_t ErrConnectSendCommand = 11512;
inline constexpr int32_t ErrConnectReceiveCommand = 11513;
inline constexpr int32_t ErrServerRefusedConnect = 11335;
inline constexpr int32_t ErrCommandNotAnswered = 60053;
inline constexpr char16_t TextCommandNotAnswered[] =
    u"Error - the server did not answer request %d; the connection is closed";

// The "not supported" codes of the session's operations.
inline constexpr int32_t ErrClientMakeExeDatabase = 11288;
inline constexpr int32_t ErrClientRemoveDatabaseFromExe = 11298;
inline constexpr int32_t ErrClientCreateStoredFunctionObject = 12254;
inline constexpr int32_t ErrClientParseStoredFunction = 12255;
inline constexpr int32_t ErrClientExecuteStoredFunction = 12256;
inline constexpr int32_t ErrClientParseStoredFunctionParams = 12257;
inline constexpr int32_t ErrClientNilFunctionNames = 12274;

// The first byte of a server message that carries a command for the client.
inline constexpr uint8_t QRDCommandMessageMark = 32;

// The time-outs' ceiling when a failed attempt grows them.
inline constexpr int32_t MaxGrownTimeOut = 2147483647;

class TQRDClientSession : public TQRDNetworkSession, public TQRDSessionLink {
public:
    // A user message of the server, whole; the handler takes the buffer over.
    using TQRDOnClientReceiveMessage = std::function<void(std::unique_ptr<uint8_t[]> Buffer, int32_t Size)>;
    // A command message of the server without its first byte; the session frees it after.
    using TQRDOnClientReceiveCommand = std::function<void(const uint8_t* Buffer, int32_t Size)>;
    // The server shut down (True) or the connection was lost (False).
    using TQRDOnDisconnectRemoteDatasets = std::function<void(bool ServerShutdown)>;
    using TQRDOnErrorEvent =
        std::function<void(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage)>;

    // Not connected; no traffic. The process's connection manager is made when the client
    // is started (else at the first connect, which then raises 40034).
    TQRDClientSession();
    // Disconnects without raising.
    ~TQRDClientSession() override;

    std::string ClassName() const override { return "TQRDClientSession"; }

    // Slots 0 and 1.
    bool GetConnected() override { return FConnected.load(); }
    void SetConnected(bool Value) override;
    // Slot 2: stores the flag; when connected, sends request 61 and reads no reply.
    void SetCaseInsensitive(bool Value) override;
    // Slot 3 is the base's (10888).
    void FlushFileBuffers() override;
    double GetFormatVersion() override;
    int32_t GetTotalPageCount() override;
    int32_t GetFreePageCount() override;
    bool IsDatabaseEncrypted() override;
    bool IsDatabaseEncryptedByPassword() override;
    bool IsCryptoParamsValid() override;
    bool GetDatabaseExists() override;
    void GetTablesList(TQRDWideStringList* List) override;
    TQRDTableInfoArray GetTablesInfo(bool SortByTableName) override;
    TQRDTableState GetTableState(const std::u16string& TableName) override;
    bool TableExists(const std::u16string& TableName) override;
    std::u16string ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                       bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                       bool UseBracketsForNames, bool ExportForeignKeys, bool ExportStoredFunctions,
                                       bool ExportViews) override;
    void LoadDatabaseFromStream(platform::TStream& Stream) override;
    void SaveDatabaseToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                              uint8_t CompressionMode, int32_t BlockSize) override;
    void MakeExeDatabase(const std::u16string& ExeFileName, const std::u16string& ExeDatabaseFileName) override;
    void RemoveDatabaseFromExe() override;
    bool IsQuorandelDatabaseFile() override { return false; }
    bool GetInTransaction() override;
    void StartTransaction() override;
    void Commit(bool FlushFileBuffers) override;
    void Rollback() override;
    // Slot 27: the server closed the connection (a manager thread). Never raises.
    void OnDisconnect() override;
    void ClearCache() override;
    std::u16string GetTableComment(const std::u16string& TableName) override;
    void SetTableComment(const std::u16string& TableName, const std::u16string& Comment) override;
    // Slot 32: OnError with the three values when assigned.
    void DoOnError(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage) override;
    void CreateStoredFunction(const std::u16string& SQLScript) override;
    void CreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript) override;
    void ParseStoredFunction(TQRDLexer* Lexer, TToken& Token, TQRDStoredFunction*& StoredFunction,
                             std::u16string& SQLScript) override;
    void DropStoredFunction(const std::u16string& FunctionName) override;
    void AlterStoredFunction(const std::u16string& FunctionName, const std::u16string& NewSQLScript) override;
    void AlterStoredFunctionRename(const std::u16string& FunctionName, const std::u16string& NewFunctionName) override;
    bool ExecuteStoredFunction(const std::u16string& FunctionName, TQRDVariant* ResultValue,
                               TQRDSQLParams* Params) override;
    std::u16string FindStoredFunction(const std::u16string& FunctionName) override;
    TQRDStoredFunction* GetStoredFunctionByName(const std::u16string& FunctionName) override;
    TQRDStoredFunction* ParseStoredFunctionParams(TQRDLexer* Lexer, TQRDStoredFunction* ParentFunction, TToken& Token,
                                                  TQRDExpressions*& Params) override;
    void GetStoredFunctions(std::vector<std::u16string>& FunctionNames, std::vector<std::u16string>& FunctionSQLScripts,
                            bool SortNamesByAlphabet) override;
    void GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                            bool SortNamesByAlphabet) override;
    void ExportStoredFunctionsToSQL(std::u16string& SQL) override;
    void CreateView(const std::u16string& ViewName, const std::u16string& SelectStatement, TQRDWideStringList* Columns,
                    bool bWithCheckOption, const std::u16string& Comment) override;
    void DropView(const std::u16string& ViewName, bool bCascade) override;
    TQRDViewDef* FindView(const std::u16string&) override { return nullptr; }
    void CloseLocalSessionWithoutDatabase() override;
    TQRDCursor* CreateCursor(const std::u16string& TableName, bool bOpenView) override;

    // Slot 51: a network error of the session's connection (a manager thread).
    void DoCloseSessionOnNetworkError() override;
    // Slot 52: False at once when no command may be sent.
    bool SendCommand() override;
    // Slot 53: the manager's SendBuffer with pcCommand.
    void SendBuffer(const uint8_t* Buffer, int32_t BufferSize) override;
    // Slot 54: the manager's SendMessage.
    void SendMessage(const uint8_t* Buffer, int32_t BufferSize) override;
    // A database component's user message: the same as above.
    void SendMessage(const char* Buffer, int32_t Size) override {
        SendMessage(reinterpret_cast<const uint8_t*>(Buffer), Size);
    }
    // Slot 55: a message of the server (a manager thread); always freed.
    void ReceiveMessage(const uint8_t* Buffer, int32_t BufferSize) override;

    // The reply of the command just sent; failures reach OnError (60042) and give False.
    bool ReceiveCommand();
    // Sends the prepared command, repeating a failed attempt as the same request with grown
    // time-outs, and receives its reply when WaitForReply. False after CommandRetryCount
    // failed attempts; the session is then disconnected.
    bool ExecuteCommand(bool WaitForReply);

    // The manager's view of the session.
    TQRDConnectParams& ConnectParams() override { return FConnectParams; }
    void ReceiveMessage(const std::vector<uint8_t>& Message) override;

    bool Connecting() const { return FConnecting.load(); }
    // How many connects of this session have succeeded: what the server keeps for a
    // connection (prepared statements, cursors) ends with it, so a holder of such a
    // number compares this count with the one it had when it got the number.
    uint64_t ConnectCount() const { return FConnectCount.load(); }
    bool Disconnected() const { return FDisconnected.load(); }
    int32_t Retry() const { return FRetry; }

    TQRDOnClientReceiveMessage OnReceiveMessage;
    TQRDOnClientReceiveCommand OnReceiveCommandMessage;
    TQRDOnDisconnectRemoteDatasets OnDisconnectRemoteDatasets;
    TQRDOnErrorEvent OnError;

private:
    void Connect();
    void Disconnect();
    // Connect step 4: the connect command and its answer.
    void RunConnectCommand();
    // The steps OnDisconnect and DoCloseSessionOnNetworkError share.
    void ConnectionLost(bool ServerShutdown);
    // The manager's registration of this session left by a connection the server ended.
    void DropStaleRegistration() noexcept;
    // Sends the framed bytes of the current command again under its request number.
    bool SendRepeat();
    // Grows a time-out by the attempt's factor, saturated.
    static void GrowTimeOut(int32_t& TimeOut, int32_t Attempt);

    // Starts a command: the sent stream emptied, the header set.
    void BeginCommand(TQRDCommunicationRequest Request);
    // The repeated exchange of a command, checked for qrcrplOperationSucceed: 60053 when no
    // answer came, the server's error for an error reply. A question left unanswered never
    // reads as its default answer.
    void ExecuteAnswered();
    // The repeated exchange of a yes-or-no question: True for Yes, False for No; 60053 when
    // no answer came and the server's error for any other reply.
    bool ExecuteYesNo();
    void EndCommand();
    // Runs Ask, on a temporary connection (no connect command) when the session is not
    // connected; that connection is closed afterwards whatever happens.
    bool OnTemporaryConnection(const std::function<bool()>& Ask);
    // Slots 8 to 10: a single exchange of a question about the named file.
    bool AskAboutFile(TQRDCommunicationRequest Request, int32_t SendCode, int32_t ReceiveCode);
    // Raises 11335 after reporting it through OnError as a failed connect.
    [[noreturn]] void RaiseRefused();

    std::atomic<bool> FConnecting{false};
    std::atomic<bool> FDisconnected{true};
    // The server ended the connection while it was being made.
    std::atomic<bool> FRefusedWhileConnecting{false};
    int32_t FRetry = 0;
    std::atomic<uint64_t> FConnectCount{0};
    // The manager may hold a registration of this session (the owner's thread only).
    bool FRegistered = false;
};

// Raises the server's error unless the last reply of Session is ExpectedReply.
void CheckRemoteReply(TQRDBaseSession& Session, TQRDCommunicationReply ExpectedReply);
// Runs the prepared command of Session (a client session) with repetition.
bool ExecuteRemoteCommand(TQRDBaseSession& Session, bool WaitForReply);

}  // namespace qrd
