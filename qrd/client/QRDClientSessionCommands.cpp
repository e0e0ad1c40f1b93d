// The client session's operations: each one remote command with its payload, its exchange,
// the reply check and the answer; the operations a remote database does not offer.

#include <cstring>

#include "platform/text/Errors.h"
#include "qrd/client/QRDClientSession.h"
#include "qrd/client/QRDSessionPayloads.h"
#include "qrd/crypto/streams/QRDCryptoInfoStream.h"
#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t CsMsgOperationNotSupported = 65084;  // "Error - operation is not supported"
constexpr int32_t CsMsgNilPointer = 64980;             // "Nil pointer occured"
constexpr int32_t CsMsgCommandNotSent = 65166;         // "Cannot sent command to server - connection terminated"
constexpr int32_t CsMsgCommandNotReceived = 65167;     // "Cannot receive command from server - connection terminated"

constexpr int32_t CsErrExportDatabaseNotSent = 12149;
constexpr int32_t CsErrExportDatabaseNotReceived = 12150;

[[noreturn]] void CsRaiseAbstract(const char* operation) {
    throw platform::EAbstractError("TQRDClientSession", operation);
}

}  // namespace

// ---------------------------------------------------------------- command frame

void TQRDClientSession::BeginCommand(TQRDCommunicationRequest Request) {
    TQRDMemoryStream& sent = SentCommandDataStream();
    sent.SetSize(0);
    sent.SetPosition(0);
    SetSentCommandHeader({Request, qrcrplNULL});
}

void TQRDClientSession::EndCommand() {
    TQRDMemoryStream& received = ReceivedCommandDataStream();
    received.SetSize(0);
    received.SetPosition(0);
}

void TQRDClientSession::ExecuteChange() {
    if (!ExecuteCommand(true))
        RaiseQRDErrorText(ErrCommandNotAnswered, TextCommandNotAnswered,
                          {static_cast<int32_t>(SentCommandHeader().Request)});
    CheckRemoteReply(*this, qrcrplOperationSucceed);
}

bool TQRDClientSession::ExecuteChecked() {
    if (!ExecuteCommand(true)) return false;
    CheckRemoteReply(*this, qrcrplOperationSucceed);
    return true;
}

bool TQRDClientSession::ExecuteYesNo() {
    const bool yes = ExecuteCommand(true) && ReceivedCommandHeader().Reply == qrcrplYes;
    EndCommand();
    return yes;
}

// ---------------------------------------------------------------- case flag, file questions

void TQRDClientSession::SetCaseInsensitive(bool Value) {
    TQRDBaseSession::SetCaseInsensitive(Value);
    if (!FConnected.load()) return;
    BeginCommand(qrcrqSetCaseInsensitive);
    WriteFlag(Value, SentCommandDataStream(), 12551);
    // The server sends nothing back.
    SendCommand();
}

void TQRDClientSession::FlushFileBuffers() {
    BeginCommand(qrcrqFlushFileBuffers);
    ExecuteChange();
    EndCommand();
}

double TQRDClientSession::GetFormatVersion() {
    constexpr double DefaultVersion = 6.0;
    if (!FConnected.load()) return DefaultVersion;
    BeginCommand(qrcrqGetFormatVersion);
    double version = DefaultVersion;
    if (ExecuteCommand(true) && ReceivedCommandHeader().Reply == qrcrplOperationSucceed)
        version = ReadDouble(ReceivedCommandDataStream(), 10891);
    EndCommand();
    return version;
}

int32_t TQRDClientSession::GetTotalPageCount() {
    if (!FConnected.load()) return 0;
    BeginCommand(qrcrqGetTotalPageCount);
    int32_t count = 0;
    if (ExecuteCommand(true) && ReceivedCommandHeader().Reply == qrcrplOperationSucceed)
        count = ReadInt32(ReceivedCommandDataStream(), 10892);
    EndCommand();
    return count;
}

int32_t TQRDClientSession::GetFreePageCount() {
    if (!FConnected.load()) return 0;
    BeginCommand(qrcrqGetFreePageCount);
    int32_t count = 0;
    if (ExecuteCommand(true) && ReceivedCommandHeader().Reply == qrcrplOperationSucceed)
        count = ReadInt32(ReceivedCommandDataStream(), 10893);
    EndCommand();
    return count;
}

bool TQRDClientSession::AskAboutFile(TQRDCommunicationRequest Request, int32_t LengthCode, int32_t BytesCode,
                                     int32_t CryptoCode, int32_t SendCode, int32_t ReceiveCode) {
    // An empty name is refused before anything is sent.
    if (FDatabaseName.empty()) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    return OnTemporaryConnection([&] {
        BeginCommand(Request);
        TQRDMemoryStream& sent = SentCommandDataStream();
        WriteAText(FDatabaseName, sent, LengthCode, BytesCode);
        if (CryptoCode != 0) {
            sent.SetWipeOnFree(true);
            WriteCryptoInfoToStream(FCryptoParams, sent, CryptoCode, false);
        }
        const bool commandSent = SendCommand();
        ClearLastCommand();
        if (!commandSent) RaiseQRDError(SendCode, CsMsgCommandNotSent);
        if (!ReceiveCommand()) RaiseQRDError(ReceiveCode, CsMsgCommandNotReceived);
        const bool yes = ReceivedCommandHeader().Reply == qrcrplYes;
        EndCommand();
        return yes;
    });
}

bool TQRDClientSession::IsDatabaseEncrypted() {
    return AskAboutFile(qrcrqIsDatabaseEncrypted, 10894, 10895, 0, 11573, 11574);
}

bool TQRDClientSession::IsDatabaseEncryptedByPassword() {
    return AskAboutFile(qrcrqIsDatabaseEncryptedByPassword, 10896, 10897, 0, 11575, 11576);
}

bool TQRDClientSession::IsCryptoParamsValid() {
    return AskAboutFile(qrcrqIsCryptoParamsValid, 10906, 10907, 11314, 11577, 11578);
}

bool TQRDClientSession::GetDatabaseExists() {
    try {
        if (FDatabaseName.empty()) throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
        return OnTemporaryConnection([&] {
            BeginCommand(qrcrqIsDatabaseExists);
            WriteAText(FDatabaseName, SentCommandDataStream(), 10873, 10874);
            return ExecuteYesNo();
        });
    } catch (...) {
        // Every failure answers that the database is not there.
        return false;
    }
}

// ---------------------------------------------------------------- tables

void TQRDClientSession::GetTablesList(TQRDWideStringList* List) {
    if (List != nullptr) List->Clear();
    BeginCommand(qrcrqGetTablesList);
    if (!ExecuteChecked()) return;
    std::vector<std::u16string> names;
    ReadStringsFromStream(names, ReceivedCommandDataStream(), 10878);
    if (List != nullptr)
        for (const auto& name : names) List->Add(name);
    EndCommand();
}

TQRDTableInfoArray TQRDClientSession::GetTablesInfo(bool SortByTableName) {
    TQRDTableInfoArray tables;
    BeginCommand(qrcrqGetTablesInfo);
    WriteFlag(SortByTableName, SentCommandDataStream(), 11987);
    if (!ExecuteChecked()) return tables;
    TQRDMemoryStream& received = ReceivedCommandDataStream();
    const int32_t count = ReadInt32(received, 11933);
    // Each entry needs two lengths, a state and a date at least.
    RequireEntries(received, count, 4 + 4 + TableStateSize + 8, 11933);
    for (int32_t i = 0; i < count; ++i) {
        TQRDTableInfo info;
        ReadWideStringFromStream(info.TableName, received, 11935);
        ReadWideStringFromStream(info.Comment, received, 12355);
        info.TableState = ReadTableState(received, 12356);
        info.CreationDate = ReadDouble(received, 12357);
        tables.push_back(std::move(info));
    }
    EndCommand();
    return tables;
}

TQRDTableState TQRDClientSession::GetTableState(const std::u16string& TableName) {
    TQRDTableState state{};
    BeginCommand(qrcrqGetTableState);
    WriteWideStringToStream(TableName, SentCommandDataStream(), 11936);
    if (!ExecuteChecked()) return state;
    state = ReadTableState(ReceivedCommandDataStream(), 11937);
    EndCommand();
    return state;
}

bool TQRDClientSession::TableExists(const std::u16string& TableName) {
    BeginCommand(qrcrqIsTableExists);
    WriteWideStringToStream(TableName, SentCommandDataStream(), 10884);
    return ExecuteYesNo();
}

std::u16string TQRDClientSession::ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand,
                                                      bool ExportIndexes, bool AddDropIndexCommand, bool ExportData,
                                                      bool ExportBLOBFields, bool UseBracketsForNames,
                                                      bool ExportForeignKeys, bool ExportStoredFunctions,
                                                      bool ExportViews) {
    std::u16string script;
    BeginCommand(qrcrqExportDatabaseToSQL);
    TQRDMemoryStream& sent = SentCommandDataStream();
    WriteFlag(ExportStructure, sent, 12141);
    WriteFlag(AddDropTableCommand, sent, 12142);
    WriteFlag(ExportIndexes, sent, 12143);
    WriteFlag(AddDropIndexCommand, sent, 12144);
    WriteFlag(ExportData, sent, 12145);
    WriteFlag(ExportBLOBFields, sent, 12145);
    WriteFlag(UseBracketsForNames, sent, 12146);
    WriteFlag(ExportForeignKeys, sent, 12147);
    WriteFlag(ExportStoredFunctions, sent, 12148);
    WriteFlag(ExportViews, sent, 12606);
    if (!SendCommand()) RaiseQRDError(CsErrExportDatabaseNotSent, CsMsgCommandNotSent);
    if (!ReceiveCommand()) RaiseQRDError(CsErrExportDatabaseNotReceived, CsMsgCommandNotReceived);
    CheckRemoteReply(*this, qrcrplOperationSucceed);
    ReadWideStringFromStream(script, ReceivedCommandDataStream(), 12151);
    EndCommand();
    return script;
}

std::u16string TQRDClientSession::GetTableComment(const std::u16string& TableName) {
    std::u16string comment;
    BeginCommand(qrcrqGetTableComment);
    WriteWideStringToStream(TableName, SentCommandDataStream(), 11970);
    if (!ExecuteChecked()) return comment;
    ReadWideStringFromStream(comment, ReceivedCommandDataStream(), 11971);
    EndCommand();
    return comment;
}

void TQRDClientSession::SetTableComment(const std::u16string& TableName, const std::u16string& Comment) {
    BeginCommand(qrcrqSetTableComment);
    TQRDMemoryStream& sent = SentCommandDataStream();
    WriteWideStringToStream(TableName, sent, 11972);
    WriteWideStringToStream(Comment, sent, 11973);
    ExecuteChange();
    EndCommand();
}

// ---------------------------------------------------------------- transactions and cache

bool TQRDClientSession::GetInTransaction() {
    BeginCommand(qrcrqIsInTransaction);
    return ExecuteYesNo();
}

void TQRDClientSession::StartTransaction() {
    BeginCommand(qrcrqStartTransaction);
    ExecuteChange();
    EndCommand();
}

void TQRDClientSession::Commit(bool FlushFileBuffers) {
    BeginCommand(qrcrqCommit);
    WriteFlag(FlushFileBuffers, SentCommandDataStream(), 10913);
    ExecuteChange();
    EndCommand();
}

void TQRDClientSession::Rollback() {
    BeginCommand(qrcrqRollback);
    ExecuteChange();
    EndCommand();
}

void TQRDClientSession::ClearCache() {
    BeginCommand(qrcrqClearCache);
    if (ExecuteChecked()) EndCommand();
}

// ---------------------------------------------------------------- stored functions and views

void TQRDClientSession::CreateStoredFunction(const std::u16string& SQLScript) {
    BeginCommand(qrcrqCreateStoredFunction);
    WriteWideStringToStream(SQLScript, SentCommandDataStream(), 12258);
    ExecuteChange();
    EndCommand();
}

void TQRDClientSession::DropStoredFunction(const std::u16string& FunctionName) {
    BeginCommand(qrcrqDropStoredFunction);
    WriteWideStringToStream(FunctionName, SentCommandDataStream(), 12260);
    ExecuteChange();
    EndCommand();
}

void TQRDClientSession::AlterStoredFunction(const std::u16string& FunctionName, const std::u16string& NewSQLScript) {
    BeginCommand(qrcrqAlterStoredFunction);
    TQRDMemoryStream& sent = SentCommandDataStream();
    WriteWideStringToStream(FunctionName, sent, 12262);
    WriteWideStringToStream(NewSQLScript, sent, 12263);
    ExecuteChange();
    EndCommand();
}

void TQRDClientSession::AlterStoredFunctionRename(const std::u16string& FunctionName,
                                                  const std::u16string& NewFunctionName) {
    BeginCommand(qrcrqAlterStoredFunctionRename);
    TQRDMemoryStream& sent = SentCommandDataStream();
    WriteWideStringToStream(FunctionName, sent, 12266);
    WriteWideStringToStream(NewFunctionName, sent, 12267);
    ExecuteChange();
    EndCommand();
}

std::u16string TQRDClientSession::FindStoredFunction(const std::u16string& FunctionName) {
    std::u16string script;
    BeginCommand(qrcrqFindStoredFunction);
    WriteWideStringToStream(FunctionName, SentCommandDataStream(), 12270);
    if (!ExecuteChecked()) return script;
    ReadWideStringFromStream(script, ReceivedCommandDataStream(), 12271);
    EndCommand();
    return script;
}

void TQRDClientSession::GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                                           std::vector<std::u16string>& FunctionSQLScripts, bool SortNamesByAlphabet) {
    FunctionNames.clear();
    FunctionSQLScripts.clear();
    BeginCommand(qrcrqGetStoredFunctions);
    TQRDMemoryStream& sent = SentCommandDataStream();
    WriteFlag(true, sent, 12274);
    WriteFlag(SortNamesByAlphabet, sent, 12275);
    if (!ExecuteChecked()) return;
    TQRDMemoryStream& received = ReceivedCommandDataStream();
    std::vector<std::u16string> names;
    std::vector<std::u16string> scripts;
    ReadStringsFromStream(names, received, 12276);
    ReadStringsFromStream(scripts, received, 12277);
    FunctionNames = std::move(names);
    FunctionSQLScripts = std::move(scripts);
    EndCommand();
}

void TQRDClientSession::GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                                           bool SortNamesByAlphabet) {
    if (FunctionNames == nullptr) RaiseQRDError(ErrClientNilFunctionNames, CsMsgNilPointer);
    FunctionNames->Clear();
    if (FunctionSQLScripts != nullptr) FunctionSQLScripts->Clear();
    const bool withScripts = FunctionSQLScripts != nullptr;
    BeginCommand(qrcrqGetStoredFunctions);
    TQRDMemoryStream& sent = SentCommandDataStream();
    WriteFlag(withScripts, sent, 12278);
    WriteFlag(SortNamesByAlphabet, sent, 12279);
    if (!ExecuteChecked()) return;
    TQRDMemoryStream& received = ReceivedCommandDataStream();
    std::vector<std::u16string> names;
    std::vector<std::u16string> scripts;
    ReadStringsFromStream(names, received, 12280);
    if (withScripts) ReadStringsFromStream(scripts, received, 12281);
    for (const auto& name : names) FunctionNames->Add(name);
    if (withScripts)
        for (const auto& script : scripts) FunctionSQLScripts->Add(script);
    EndCommand();
}

void TQRDClientSession::ExportStoredFunctionsToSQL(std::u16string& SQL) {
    BeginCommand(qrcrqExportStoredFunctionsToSQL);
    WriteWideStringToStream(SQL, SentCommandDataStream(), 12286);
    SQL.clear();
    if (!ExecuteChecked()) return;
    ReadWideStringFromStream(SQL, ReceivedCommandDataStream(), 12287);
    EndCommand();
}

void TQRDClientSession::CreateView(const std::u16string& ViewName, const std::u16string& SelectStatement,
                                   TQRDWideStringList* Columns, bool bWithCheckOption, const std::u16string& Comment) {
    BeginCommand(qrcrqCreateView);
    WriteCreateViewRequest(SentCommandDataStream(), ViewName, SelectStatement, Columns, bWithCheckOption, Comment);
    ExecuteChange();
    EndCommand();
}

void TQRDClientSession::DropView(const std::u16string& ViewName, bool bCascade) {
    BeginCommand(qrcrqDropView);
    TQRDMemoryStream& sent = SentCommandDataStream();
    WriteWideStringToStream(ViewName, sent, 12614);
    WriteRawFlag(bCascade, sent, 12615);
    ExecuteChange();
    EndCommand();
}

// ---------------------------------------------------------------- not offered by a remote database

void TQRDClientSession::LoadDatabaseFromStream(platform::TStream&) { CsRaiseAbstract("LoadDatabaseFromStream"); }

void TQRDClientSession::SaveDatabaseToStream(platform::TStream&, TQRDCompressionAlgorithm, uint8_t, int32_t) {
    CsRaiseAbstract("SaveDatabaseToStream");
}

void TQRDClientSession::MakeExeDatabase(const std::u16string&, const std::u16string&) {
    RaiseQRDError(ErrClientMakeExeDatabase, CsMsgOperationNotSupported);
}

void TQRDClientSession::RemoveDatabaseFromExe() { RaiseQRDError(ErrClientRemoveDatabaseFromExe, CsMsgOperationNotSupported); }

void TQRDClientSession::CreateStoredFunction(TQRDStoredFunction*, const std::u16string&) {
    RaiseQRDError(ErrClientCreateStoredFunctionObject, CsMsgOperationNotSupported);
}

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

TQRDCursor* TQRDClientSession::CreateCursor(const std::u16string&, bool) {
    // The client cursor comes with the record cache; until then no table opens remotely.
    CsRaiseAbstract("CreateCursor");
}

}  // namespace qrd
