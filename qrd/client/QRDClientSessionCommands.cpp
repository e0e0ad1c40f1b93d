// The client session's operations: each one remote command with its payload, its exchange,
// the reply check and the answer; the operations a remote database does not offer.

#include <cstring>

#include "platform/text/Errors.h"
#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDClientSession.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t CsMsgOperationNotSupported = 65084;  // "Error - operation is not supported"
constexpr int32_t CsMsgNilPointer = 64980;             // "Nil pointer occured"
constexpr int32_t CsMsgCommandNotSent = 65166;         // "Cannot sent command to server - connection terminated"
constexpr int32_t CsMsgCommandNotReceived = 65167;     // "Cannot receive command from server - connection terminated"

// Two codes for the two halves of the export exchange: ExportDatabaseToSQL raises the first when
// the request could not leave and the second when no answer came back, where ExecuteAnswered has
// one code for both.
constexpr int32_t CsErrExportDatabaseNotSent = 12149;
constexpr int32_t CsErrExportDatabaseNotReceived = 12150;

// Used by the operations that have no remote form and no error code of their own. It never
// returns, so callers with a return type need no return statement after it.
[[noreturn]] void CsRaiseAbstract(const char* operation) {
    throw platform::EAbstractError("TQRDClientSession", operation);
}

}  // namespace

// ---------------------------------------------------------------- command frame

void TQRDClientSession::BeginCommand(TQRDCommunicationRequest Request) {
    // Starts every exchange in this file. The stream belongs to the session and is reused, so it
    // is emptied and rewound before a payload is written; otherwise bytes of the previous command
    // would go out with this one. The header's reply slot is set to qrcrplNULL because a request
    // carries no reply. Call it before any Write...Request.
    TQRDMemoryStream& sent = SentCommandDataStream();
    sent.SetSize(0);
    sent.SetPosition(0);
    SetSentCommandHeader({Request, qrcrplNULL});
}

// Drops the answer once it has been decoded. Call it after the Read...Answer function, since
// nothing is left to read afterwards. When an exchange raises, control leaves before this point.
void TQRDClientSession::EndCommand() {
    TQRDMemoryStream& received = ReceivedCommandDataStream();
    received.SetSize(0);
    received.SetPosition(0);
}

// The usual middle step between BeginCommand and EndCommand for commands that answer with a plain
// success. On return the answer's payload is still in the received stream, so the caller reads it
// and then calls EndCommand. A missing answer is raised with the request's number as the error's
// argument.
void TQRDClientSession::ExecuteAnswered() {
    if (!ExecuteCommand(true))
        RaiseQRDErrorText(ErrCommandNotAnswered, TextCommandNotAnswered,
                          {static_cast<int32_t>(SentCommandHeader().Request)});
    // Checked before any caller decodes the payload, so that an error reply is not read as if it
    // were the expected answer.
    CheckRemoteReply(*this, qrcrplOperationSucceed);
}

// Covers the whole exchange for a question whose answer is in the reply code alone. It calls
// EndCommand itself, so callers return its result directly.
bool TQRDClientSession::ExecuteYesNo() {
    if (!ExecuteCommand(true))
        RaiseQRDErrorText(ErrCommandNotAnswered, TextCommandNotAnswered,
                          {static_cast<int32_t>(SentCommandHeader().Request)});
    // Only an explicit qrcrplNo gives false. Every other reply must then pass the check for
    // qrcrplYes, so a server error is raised and does not turn into true or false.
    const bool yes = ReceivedCommandHeader().Reply != qrcrplNo;
    if (yes) CheckRemoteReply(*this, qrcrplYes);
    EndCommand();
    return yes;
}

// ---------------------------------------------------------------- case flag, file questions

void TQRDClientSession::SetCaseInsensitive(bool Value) {
    // The base class records the value first, so the setting is kept even when there is no
    // connection to send it over.
    TQRDBaseSession::SetCaseInsensitive(Value);
    if (!FConnected.load()) return;
    BeginCommand(qrcrqSetCaseInsensitive);
    WriteSetCaseInsensitiveRequest(SentCommandDataStream(), Value);
    // The server sends nothing back.
    SendCommand();
}

// The command has no payload in either direction; success is told by the reply code alone.
void TQRDClientSession::FlushFileBuffers() {
    BeginCommand(qrcrqFlushFileBuffers);
    ExecuteAnswered();
    EndCommand();
}

// Without a connection the result is the fixed 6.0 and no command is sent, so a caller cannot take
// 6.0 as proof that a server was asked.
double TQRDClientSession::GetFormatVersion() {
    constexpr double DefaultVersion = 6.0;
    if (!FConnected.load()) return DefaultVersion;
    BeginCommand(qrcrqGetFormatVersion);
    ExecuteAnswered();
    const double version = ReadGetFormatVersionAnswer(ReceivedCommandDataStream());
    EndCommand();
    return version;
}

// A result of 0 also stands for "not connected": the method then returns before building a
// command.
int32_t TQRDClientSession::GetTotalPageCount() {
    if (!FConnected.load()) return 0;
    BeginCommand(qrcrqGetTotalPageCount);
    ExecuteAnswered();
    const int32_t count = ReadGetTotalPageCountAnswer(ReceivedCommandDataStream());
    EndCommand();
    return count;
}

// Follows GetTotalPageCount: 0 without a connection, else the number decoded from the server's
// answer before EndCommand empties the stream.
int32_t TQRDClientSession::GetFreePageCount() {
    if (!FConnected.load()) return 0;
    BeginCommand(qrcrqGetFreePageCount);
    ExecuteAnswered();
    const int32_t count = ReadGetFreePageCountAnswer(ReceivedCommandDataStream());
    EndCommand();
    return count;
}

// Shared body of the three questions about a database file. The two codes let each question report
// separately that its request was not sent or that no reply arrived, which is why it does the
// exchange step by step and does not use ExecuteYesNo.
bool TQRDClientSession::AskAboutFile(TQRDCommunicationRequest Request, int32_t SendCode, int32_t ReceiveCode) {
    // An empty name is refused before anything is sent.
    if (FDatabaseName.empty()) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    // The whole exchange, reply check included, runs inside the callback, because the connection
    // is only provided for the duration of this call.
    return OnTemporaryConnection([&] {
        BeginCommand(Request);
        TQRDMemoryStream& sent = SentCommandDataStream();
        // Each request has its own payload. The last branch takes every request other than the
        // first two, so a new question needs a branch of its own here. Only the parameter check
        // sends the crypto parameters along with the name.
        if (Request == qrcrqIsDatabaseEncrypted)
            WriteIsDatabaseEncryptedRequest(sent, FDatabaseName);
        else if (Request == qrcrqIsDatabaseEncryptedByPassword)
            WriteIsDatabaseEncryptedByPasswordRequest(sent, FDatabaseName);
        else
            WriteIsCryptoParamsValidRequest(sent, {FDatabaseName, FCryptoParams});
        const bool commandSent = SendCommand();
        // Runs before the send result is looked at, so the last command is cleared on the failing
        // path too.
        ClearLastCommand();
        if (!commandSent) RaiseQRDError(SendCode, CsMsgCommandNotSent);
        if (!ReceiveCommand()) RaiseQRDError(ReceiveCode, CsMsgCommandNotReceived);
        // An error reply is the server's error, never a No.
        const bool yes = ReceivedCommandHeader().Reply != qrcrplNo;
        if (yes) CheckRemoteReply(*this, qrcrplYes);
        EndCommand();
        return yes;
    });
}

// The codes come in pairs, send first: here 11573 means the request could not be sent and 11574
// that no reply was received. The next two questions continue with 11575/11576 and 11577/11578.
bool TQRDClientSession::IsDatabaseEncrypted() { return AskAboutFile(qrcrqIsDatabaseEncrypted, 11573, 11574); }

bool TQRDClientSession::IsDatabaseEncryptedByPassword() {
    return AskAboutFile(qrcrqIsDatabaseEncryptedByPassword, 11575, 11576);
}

bool TQRDClientSession::IsCryptoParamsValid() { return AskAboutFile(qrcrqIsCryptoParamsValid, 11577, 11578); }

bool TQRDClientSession::GetDatabaseExists() {
    // A session without a database name names no database; every other answer is the
    // server's, and a failed connect, a lost answer or an error reply raises.
    if (FDatabaseName.empty()) return false;
    // ExecuteYesNo is called within the callback so that sending, receiving and the reply check
    // all happen while the temporary connection exists.
    return OnTemporaryConnection([&] {
        BeginCommand(qrcrqIsDatabaseExists);
        WriteIsDatabaseExistsRequest(SentCommandDataStream(), FDatabaseName);
        return ExecuteYesNo();
    });
}

// ---------------------------------------------------------------- tables

void TQRDClientSession::GetTablesList(TQRDWideStringList* List) {
    // Cleared before the exchange, so a failed command leaves the list empty and not filled with
    // old names. With a null List the command still runs and its errors are still raised; the
    // names are then dropped.
    if (List != nullptr) List->Clear();
    BeginCommand(qrcrqGetTablesList);
    ExecuteAnswered();
    const std::vector<std::u16string> names = ReadGetTablesListAnswer(ReceivedCommandDataStream());
    if (List != nullptr)
        for (const auto& name : names) List->Add(name);
    EndCommand();
}

// The sort wish travels in the request; the array is returned in the order in which it was
// decoded, with no sorting on this side.
TQRDTableInfoArray TQRDClientSession::GetTablesInfo(bool SortByTableName) {
    TQRDTableInfoArray tables;
    BeginCommand(qrcrqGetTablesInfo);
    WriteGetTablesInfoRequest(SentCommandDataStream(), SortByTableName);
    ExecuteAnswered();
    tables = ReadGetTablesInfoAnswer(ReceivedCommandDataStream());
    EndCommand();
    return tables;
}

// The state is decoded into a local first, so it survives EndCommand emptying the received stream.
TQRDTableState TQRDClientSession::GetTableState(const std::u16string& TableName) {
    TQRDTableState state{};
    BeginCommand(qrcrqGetTableState);
    WriteGetTableStateRequest(SentCommandDataStream(), TableName);
    ExecuteAnswered();
    state = ReadGetTableStateAnswer(ReceivedCommandDataStream());
    EndCommand();
    return state;
}

// No EndCommand here, as ExecuteYesNo has already ended the command.
bool TQRDClientSession::TableExists(const std::u16string& TableName) {
    BeginCommand(qrcrqIsTableExists);
    WriteIsTableExistsRequest(SentCommandDataStream(), TableName);
    return ExecuteYesNo();
}

// Sends ten switches and returns the script built by the server. All ten are bool and are passed
// to the request by position, so swapping two of them still compiles but changes what is exported;
// keep this order in step with the request's fields.
std::u16string TQRDClientSession::ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand,
                                                      bool ExportIndexes, bool AddDropIndexCommand, bool ExportData,
                                                      bool ExportBLOBFields, bool UseBracketsForNames,
                                                      bool ExportForeignKeys, bool ExportStoredFunctions,
                                                      bool ExportViews) {
    std::u16string script;
    BeginCommand(qrcrqExportDatabaseToSQL);
    WriteExportDatabaseToSQLRequest(SentCommandDataStream(),
                                    {ExportStructure, AddDropTableCommand, ExportIndexes, AddDropIndexCommand, ExportData,
                                     ExportBLOBFields, UseBracketsForNames, ExportForeignKeys, ExportStoredFunctions,
                                     ExportViews});
    // Sending and receiving are separate steps here so that each failure gets its own code, 12149
    // or 12150. A reply that did arrive is checked next, before the script is read.
    if (!SendCommand()) RaiseQRDError(CsErrExportDatabaseNotSent, CsMsgCommandNotSent);
    if (!ReceiveCommand()) RaiseQRDError(CsErrExportDatabaseNotReceived, CsMsgCommandNotReceived);
    CheckRemoteReply(*this, qrcrplOperationSucceed);
    script = ReadExportDatabaseToSQLAnswer(ReceivedCommandDataStream());
    EndCommand();
    return script;
}

std::u16string TQRDClientSession::GetTableComment(const std::u16string& TableName) {
    std::u16string comment;
    BeginCommand(qrcrqGetTableComment);
    WriteGetTableCommentRequest(SentCommandDataStream(), TableName);
    ExecuteAnswered();
    comment = ReadGetTableCommentAnswer(ReceivedCommandDataStream());
    EndCommand();
    return comment;
}

// The name comes first in the payload and the comment second; both are strings, so the compiler
// would not notice an exchange of the two. The answer brings no data to decode.
void TQRDClientSession::SetTableComment(const std::u16string& TableName, const std::u16string& Comment) {
    BeginCommand(qrcrqSetTableComment);
    WriteSetTableCommentRequest(SentCommandDataStream(), {TableName, Comment});
    ExecuteAnswered();
    EndCommand();
}

// ---------------------------------------------------------------- transactions and cache

bool TQRDClientSession::GetInTransaction() {
    // The server is asked on every call; no transaction flag is looked up in the session, so each
    // call costs one exchange and can raise.
    BeginCommand(qrcrqIsInTransaction);
    return ExecuteYesNo();
}

void TQRDClientSession::StartTransaction() {
    BeginCommand(qrcrqStartTransaction);
    ExecuteAnswered();
    EndCommand();
}

// The flush choice is carried in the request and acted on by the server. Returning without an
// exception means that the server reported success.
void TQRDClientSession::Commit(bool FlushFileBuffers) {
    BeginCommand(qrcrqCommit);
    WriteCommitRequest(SentCommandDataStream(), FlushFileBuffers);
    ExecuteAnswered();
    EndCommand();
}

// Like StartTransaction, it has an empty payload: the header's request number says everything.
void TQRDClientSession::Rollback() {
    BeginCommand(qrcrqRollback);
    ExecuteAnswered();
    EndCommand();
}

void TQRDClientSession::ClearCache() {
    BeginCommand(qrcrqClearCache);
    ExecuteAnswered();
    EndCommand();
}

// ---------------------------------------------------------------- stored functions and views

void TQRDClientSession::CreateStoredFunction(const std::u16string& SQLScript) {
    // Only the script text is sent; the function's name is not passed separately. The overload
    // taking a TQRDStoredFunction is refused further down.
    BeginCommand(qrcrqCreateStoredFunction);
    WriteCreateStoredFunctionRequest(SentCommandDataStream(), SQLScript);
    ExecuteAnswered();
    EndCommand();
}

void TQRDClientSession::DropStoredFunction(const std::u16string& FunctionName) {
    BeginCommand(qrcrqDropStoredFunction);
    WriteDropStoredFunctionRequest(SentCommandDataStream(), FunctionName);
    ExecuteAnswered();
    EndCommand();
}

// The first string names the existing function, the second is its complete new script. Renaming
// has a command of its own.
void TQRDClientSession::AlterStoredFunction(const std::u16string& FunctionName, const std::u16string& NewSQLScript) {
    BeginCommand(qrcrqAlterStoredFunction);
    WriteAlterStoredFunctionRequest(SentCommandDataStream(), {FunctionName, NewSQLScript});
    ExecuteAnswered();
    EndCommand();
}

void TQRDClientSession::AlterStoredFunctionRename(const std::u16string& FunctionName,
                                                  const std::u16string& NewFunctionName) {
    BeginCommand(qrcrqAlterStoredFunctionRename);
    // Old name first, new name second. Both have the same type, so a swap would compile and ask to
    // rename the wrong way round.
    WriteAlterStoredFunctionRenameRequest(SentCommandDataStream(), {FunctionName, NewFunctionName});
    ExecuteAnswered();
    EndCommand();
}

std::u16string TQRDClientSession::FindStoredFunction(const std::u16string& FunctionName) {
    std::u16string script;
    BeginCommand(qrcrqFindStoredFunction);
    WriteFindStoredFunctionRequest(SentCommandDataStream(), FunctionName);
    ExecuteAnswered();
    script = ReadFindStoredFunctionAnswer(ReceivedCommandDataStream());
    EndCommand();
    return script;
}

void TQRDClientSession::GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                                           std::vector<std::u16string>& FunctionSQLScripts, bool SortNamesByAlphabet) {
    // Both vectors are emptied before the exchange, so after a failure the caller holds no entries
    // from an earlier call.
    FunctionNames.clear();
    FunctionSQLScripts.clear();
    BeginCommand(qrcrqGetStoredFunctions);
    // This overload always asks for the scripts. The same true is given to the reader below, since
    // the answer's layout follows from what was requested.
    WriteGetStoredFunctionsRequest(SentCommandDataStream(), {true, SortNamesByAlphabet});
    ExecuteAnswered();
    TQRDGetStoredFunctionsAnswer answer;
    ReadGetStoredFunctionsAnswer(ReceivedCommandDataStream(), answer, true);
    // The answer is a local, so its vectors are moved out and not copied.
    FunctionNames = std::move(answer.Names);
    FunctionSQLScripts = std::move(answer.Scripts);
    EndCommand();
}

void TQRDClientSession::GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                                           bool SortNamesByAlphabet) {
    // The names list is required and is checked before anything is sent; the scripts list is
    // optional.
    if (FunctionNames == nullptr) RaiseQRDError(ErrClientNilFunctionNames, CsMsgNilPointer);
    FunctionNames->Clear();
    if (FunctionSQLScripts != nullptr) FunctionSQLScripts->Clear();
    // One flag drives the request, the reader and the copying below, so all three agree. With a
    // null scripts list only names are asked for and decoded.
    const bool withScripts = FunctionSQLScripts != nullptr;
    BeginCommand(qrcrqGetStoredFunctions);
    WriteGetStoredFunctionsRequest(SentCommandDataStream(), {withScripts, SortNamesByAlphabet}, true);
    ExecuteAnswered();
    TQRDGetStoredFunctionsAnswer answer;
    ReadGetStoredFunctionsAnswer(ReceivedCommandDataStream(), answer, withScripts, true);
    for (const auto& name : answer.Names) FunctionNames->Add(name);
    if (withScripts)
        for (const auto& script : answer.Scripts) FunctionSQLScripts->Add(script);
    EndCommand();
}

void TQRDClientSession::ExportStoredFunctionsToSQL(std::u16string& SQL) {
    BeginCommand(qrcrqExportStoredFunctionsToSQL);
    // SQL is both input and output: its incoming text is part of the request, so it must be
    // written before the next line clears it. If the exchange then fails, SQL stays empty.
    WriteExportStoredFunctionsToSQLRequest(SentCommandDataStream(), SQL);
    SQL.clear();
    ExecuteAnswered();
    SQL = ReadExportStoredFunctionsToSQLAnswer(ReceivedCommandDataStream());
    EndCommand();
}

void TQRDClientSession::CreateView(const std::u16string& ViewName, const std::u16string& SelectStatement,
                                   TQRDWideStringList* Columns, bool bWithCheckOption, const std::u16string& Comment) {
    BeginCommand(qrcrqCreateView);
    TQRDCreateViewRequest request;
    request.ViewName = ViewName;
    request.SelectStatement = SelectStatement;
    // A null list and an empty list mean the same: no column names are sent. With two entries
    // HasColumns is true and Columns receives both, in list order.
    request.HasColumns = Columns != nullptr && Columns->Count() > 0;
    if (request.HasColumns)
        for (int32_t i = 0; i < Columns->Count(); ++i) request.Columns.push_back(Columns->GetStrings(i));
    request.WithCheckOption = bWithCheckOption;
    request.Comment = Comment;
    WriteCreateViewRequest(SentCommandDataStream(), request);
    ExecuteAnswered();
    EndCommand();
}

// The cascade choice is only forwarded; dependent objects are not looked at on this side.
void TQRDClientSession::DropView(const std::u16string& ViewName, bool bCascade) {
    BeginCommand(qrcrqDropView);
    WriteDropViewRequest(SentCommandDataStream(), {ViewName, bCascade});
    ExecuteAnswered();
    EndCommand();
}

// ---------------------------------------------------------------- not offered by a remote database

void TQRDClientSession::LoadDatabaseFromStream(platform::TStream&) { CsRaiseAbstract("LoadDatabaseFromStream"); }

void TQRDClientSession::SaveDatabaseToStream(platform::TStream&, TQRDCompressionAlgorithm, uint8_t, int32_t) {
    CsRaiseAbstract("SaveDatabaseToStream");
}

// Refused locally, without contacting the server, with a code that identifies the operation and a
// shared "not supported" message.
void TQRDClientSession::MakeExeDatabase(const std::u16string&, const std::u16string&) {
    RaiseQRDError(ErrClientMakeExeDatabase, CsMsgOperationNotSupported);
}

void TQRDClientSession::RemoveDatabaseFromExe() { RaiseQRDError(ErrClientRemoveDatabaseFromExe, CsMsgOperationNotSupported); }

void TQRDClientSession::CreateStoredFunction(TQRDStoredFunction*, const std::u16string&) {
    RaiseQRDError(ErrClientCreateStoredFunctionObject, CsMsgOperationNotSupported);
}

// The script is cleared before the error is raised, so a caller that catches it finds its text
// gone.
void TQRDClientSession::ParseStoredFunction(TQRDLexer*, TToken&, TQRDStoredFunction*&, std::u16string& SQLScript) {
    SQLScript.clear();
    RaiseQRDError(ErrClientParseStoredFunction, CsMsgOperationNotSupported);
}

bool TQRDClientSession::ExecuteStoredFunction(const std::u16string&, TQRDVariant*, TQRDSQLParams*) {
    RaiseQRDError(ErrClientExecuteStoredFunction, CsMsgOperationNotSupported);
}

TQRDStoredFunction* TQRDClientSession::GetStoredFunctionByName(const std::u16string&) {
    CsRaiseAbstract("GetStoredFunctionByName");
}

TQRDStoredFunction* TQRDClientSession::ParseStoredFunctionParams(TQRDLexer*, TQRDStoredFunction*, TToken&,
                                                                 TQRDExpressions*&) {
    RaiseQRDError(ErrClientParseStoredFunctionParams, CsMsgOperationNotSupported);
}

void TQRDClientSession::CloseLocalSessionWithoutDatabase() { CsRaiseAbstract("CloseLocalSessionWithoutDatabase"); }

// The unnamed bool has no effect here. The cursor is held by a unique_ptr while it is set up, so
// an exception from a setter frees it; release then hands ownership to the caller.
TQRDCursor* TQRDClientSession::CreateCursor(const std::u16string& TableName, bool) {
    // A view's name opens the view on the server like a table.
    auto cursor = std::make_unique<TQRDClientCursor>();
    cursor->SetTableName(TableName);
    cursor->SetSession(this);
    return cursor.release();
}

}  // namespace qrd
