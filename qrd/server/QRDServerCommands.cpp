/*
 * Runs the database requests of client sessions and turns each outcome into answer bytes.
 * ExecuteFrom finds or makes the session's state, holds its lock for the whole request and puts
 * the payload into a stream; Dispatch then picks a handler by the request's first byte. Handlers
 * read the input stream, fill the output stream or the reply byte, and report failure by raising,
 * which ExecuteFrom turns into an error answer. Apart from the questions about a database by name,
 * requests need an earlier successful connect. A short-held lock guards the table of sessions, a
 * separate one each session's work.
 */
#include "qrd/server/QRDServerCommands.h"

#include <filesystem>
#include <new>

#include "platform/text/Format.h"
#include "platform/text/Unicode.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/server/QRDServerCommandState.h"
#include "qrd/server/QRDServerDatabases.h"

namespace qrd {

// Layout: request, failure reply, error number (4 bytes), text length in bytes (4), then the text
// as UTF-16 little-endian without a terminator. A text of three units gives 10 + 6 = 16 bytes and
// a length field of 6.
std::vector<uint8_t> BuildErrorAnswer(uint8_t request, int32_t nativeError, const std::u16string& message) {
    std::vector<uint8_t> answer(2 + 4 + 4 + 2 * message.size());
    answer[0] = request;
    answer[1] = qrcrplOperationFailed;
    WriteUInt32LE(answer.data() + 2, static_cast<uint32_t>(nativeError));
    WriteUInt32LE(answer.data() + 6, static_cast<uint32_t>(2 * message.size()));
    for (std::size_t i = 0; i < message.size(); ++i) WriteUInt16LE(answer.data() + 10 + 2 * i, message[i]);
    return answer;
}

// An empty request is answered as command 0; if the text cannot be formatted, the answer carries
// an empty one.
std::vector<uint8_t> TQRDDefaultCommandHandler::Execute(int32_t, const std::vector<uint8_t>& request) {
    const uint8_t command = request.empty() ? 0 : request[0];
    return BuildErrorAnswer(command, ErrCommandNotSupported,
                            platform::Format(TextCommandNotSupported, {static_cast<int32_t>(command)}).value_or(u""));
}

namespace {

// Sent for exceptions that bring no error number of their own.
constexpr int32_t ErrUnknown = 60000;
constexpr int32_t ErrInvalidRequest = 11511;

// The engine's message without the " - Native error: %.5d" its exception adds.
std::u16string BareMessage(const std::u16string& message) {
    // The number travels in its own field of the answer, so it is cut from the text. Searching
    // from the end keeps an earlier occurrence that belongs to the message itself.
    const std::u16string suffix = u" - Native error: ";
    const auto at = message.rfind(suffix);
    return at == std::u16string::npos ? message : message.substr(0, at);
}

// The session requests that may run statements (views' and stored functions' bodies).
bool RunsSQL(uint8_t request) {
    // Must be kept in step with SessionRequest: a request that runs statements but is not listed
    // here would run without the SQL scope.
    switch (request) {
        case qrcrqCreateView:
        case qrcrqDropView:
        case qrcrqExportDatabaseToSQL:
        case qrcrqCreateStoredFunction:
        case qrcrqDropStoredFunction:
        case qrcrqAlterStoredFunction:
        case qrcrqAlterStoredFunctionRename:
            return true;
        default:
            return false;
    }
}

// Connects Session; an error names the database as the client sent its name, never the
// served file's path, which a client that has not proved its password must not learn.
void ConnectHidingPath(TQRDLocalSession& Session, const std::string& Name) {
    const auto hide = [&](std::u16string message) {
        const std::u16string path = platform::Utf8ToWide(Session.DatabaseFileName());
        // The search goes on behind the inserted name; otherwise a name that contains the path
        // would be replaced without end. An empty path is excluded because it would match at every
        // position.
        const std::u16string name = platform::Utf8ToWide(Name);
        for (auto at = message.find(path); !path.empty() && at != std::u16string::npos;
             at = message.find(path, at + name.size()))
            message.replace(at, path.size(), name);
        return message;
    };
    // Each kind is raised again as the same kind, because ExecuteFrom chooses the error number by
    // the exception's type.
    try {
        Session.SetConnected(true);
    } catch (const EQRDException& e) {
        // The old suffix is cut first, as the new exception adds its own.
        throw EQRDException(e.NativeError, hide(BareMessage(e.Message())));
    } catch (const platform::EDatabaseError& e) {
        throw platform::EDatabaseError(hide(e.Message()));
    } catch (const platform::Exception& e) {
        throw platform::Exception(hide(e.Message()));
    }
}

[[noreturn]] void RaiseNotSupported(uint8_t request) {
    RaiseQRDErrorText(ErrCommandNotSupported, TextCommandNotSupported, {int32_t{request}});
}

}  // namespace

// The throttle is set up from FSettings, not from the parameter, which has been moved from by
// then.
TQRDServerCommandHandler::TQRDServerCommandHandler(TQRDServerCommandSettings settings)
    : FSettings(std::move(settings)),
      FThrottle(std::make_unique<TQRDPasswordThrottle>(FSettings.ThrottleCount, FSettings.ThrottleWindow,
                                                       FSettings.ThrottlePeriod, FSettings.Clock)) {}

// Defined here because destroying the session states needs their complete type, which the class's
// own header does not give.
TQRDServerCommandHandler::~TQRDServerCommandHandler() = default;

// Makes an empty state at a session's first request. The table holds pointers, so the reference
// stays good when other sessions are added or removed after FLock is released.
TQRDServerCommandHandler::TSessionState& TQRDServerCommandHandler::State(int32_t serverSessionID) {
    std::lock_guard guard(FLock);
    auto& state = FSessions[serverSessionID];
    if (!state) state = std::make_unique<TSessionState>();
    return *state;
}

std::size_t TQRDServerCommandHandler::SessionCount() {
    std::lock_guard guard(FLock);
    return FSessions.size();
}

// Takes the state out of the table first, then waits for a running request to finish. FLock is not
// held during that wait, so other sessions are not stopped by a long request.
void TQRDServerCommandHandler::SessionEnded(int32_t serverSessionID) {
    std::unique_ptr<TSessionState> state;
    {
        std::lock_guard guard(FLock);
        auto it = FSessions.find(serverSessionID);
        if (it == FSessions.end()) return;
        state = std::move(it->second);
        FSessions.erase(it);
    }
    // Declared after state, so the mutex is unlocked before the state that contains it is
    // destroyed.
    std::lock_guard running(state->Lock);
    state->End();
}

// Without a client address the throttle is given an empty host, unless an earlier request of the
// session brought one.
std::vector<uint8_t> TQRDServerCommandHandler::Execute(int32_t serverSessionID, const std::vector<uint8_t>& request) {
    return ExecuteFrom(serverSessionID, std::string(), request);
}

// Runs one request from its raw bytes to its answer. Failures while reading or running it become
// error answers, and output already written is then dropped, so a client never gets half a result.
std::vector<uint8_t> TQRDServerCommandHandler::ExecuteFrom(int32_t serverSessionID, const std::string& clientHost,
                                                           const std::vector<uint8_t>& request) {
    const uint8_t command = request.empty() ? 0 : request[0];
    // Checked before State is called, so a refused request leaves no new session state behind.
    if (FShuttingDown) return BuildErrorAnswer(command, ErrServerShuttingDown, TextServerShuttingDown);
    TSessionState& state = State(serverSessionID);
    // Held until the answer is built: cursors, statements and the transaction belong to one
    // request at a time, while other sessions run in parallel.
    std::lock_guard running(state.Lock);
    // The first address given stays for the session's whole life, so its password failures are
    // counted under one host.
    if (state.Host.empty()) state.Host = clientHost;
    TCall call(state, command);
    // The payloads that carry a password or key are wiped with the stream.
    if (command == qrcrqConnectDatabase || command == qrcrqIsCryptoParamsValid) call.In.SetWipeOnFree(true);
    // The first matching handler wins, so the types with an error number of their own stand before
    // the general ones. The size check is inside, so a request that is too short gets an ordinary
    // error answer.
    try {
        if (request.size() < static_cast<size_t>(QRDCommandHeaderSize))
            RaiseQRDErrorText(ErrInvalidRequest, u"Error - invalid command buffer received, size = %d",
                              {static_cast<int32_t>(request.size())});
        if (request.size() > static_cast<size_t>(QRDCommandHeaderSize))
            call.In.Write(request.data() + QRDCommandHeaderSize,
                          static_cast<int64_t>(request.size()) - QRDCommandHeaderSize);
        // Writing left the position at the end; the handlers read from the start.
        call.In.SetPosition(0);
        Dispatch(call);
    } catch (const EQRDException& e) {
        return BuildErrorAnswer(command, e.NativeError, BareMessage(e.Message()));
    } catch (const platform::EDatabaseError& e) {
        return BuildErrorAnswer(command, RemoteDataAccessError, e.Message());
    } catch (const platform::Exception& e) {
        return BuildErrorAnswer(command, ErrUnknown, e.Message());
    } catch (const std::bad_alloc&) {
        return BuildErrorAnswer(command, ErrUnknown, u"Error - out of memory");
    } catch (const std::exception& e) {
        return BuildErrorAnswer(command, ErrUnknown, platform::Utf8ToWide(e.what()));
    }
    // Reached only on success, since the handlers above return first: failed requests are not
    // counted.
    FStatistics.Count(command, call.NoAnswer ? 0 : QRDCommandHeaderSize + call.Out.StreamSize());
    // An empty vector stands for no answer at all. A request of this kind that fails still gets
    // its error answer, because the catch branches never look at NoAnswer.
    if (call.NoAnswer) return {};
    std::vector<uint8_t> answer(static_cast<size_t>(QRDCommandHeaderSize + call.Out.StreamSize()));
    answer[0] = command;
    answer[1] = call.Reply;
    if (call.Out.StreamSize() > 0)
        std::copy_n(call.Out.Buffer(), call.Out.StreamSize(), answer.data() + QRDCommandHeaderSize);
    return answer;
}

// Works in three steps: requests that need no connected database, then refusals, then those that
// work on the session.
void TQRDServerCommandHandler::Dispatch(TCall& call) {
    switch (call.Request) {
        case qrcrqConnectDatabase:
            return ConnectDatabase(call);
        case qrcrqIsDatabaseExists:
        case qrcrqIsDatabaseEncrypted:
        case qrcrqIsDatabaseEncryptedByPassword:
            return DatabaseQuestion(call);
        case qrcrqIsCryptoParamsValid:
            return IsCryptoParamsValid(call);
        case qrcrqNULL:
        case qrcrqDisconnectDatabase:
        case qrcrqGetRecordCount:
        case qrcrqGetRecordBuffer:
        case qrcrqGetRecNo:
            RaiseNotSupported(call.Request);
        default:
            break;
    }
    // Relies on qrcrqDropView being the highest request code in use; a higher one added later is
    // refused until this bound moves. Standing before the session check, it reports an unknown
    // code as unsupported even when nothing is connected.
    if (call.Request > qrcrqDropView) RaiseNotSupported(call.Request);
    // The handlers below use the session without a check of their own, so nothing may reach them
    // around this line.
    if (!call.State.Session) RaiseQRDErrorText(ErrNoDatabaseConnected, TextNoDatabaseConnected);
    switch (call.Request) {
        case qrcrqCreateTable:
        case qrcrqDeleteTable:
        case qrcrqEmptyTable:
        case qrcrqRenameTable:
        case qrcrqRenameField:
        case qrcrqAddIndex:
        case qrcrqDeleteIndex:
        case qrcrqDeleteAllIndexes:
            return TableRequest(call);
        case qrcrqOpenTable:
            return OpenTable(call);
        case qrcrqCloseTable:
            return CloseTable(call);
        case qrcrqExecSQL:
            return ExecSQL(call);
        case qrcrqSQLUnprepareParams:
            return UnprepareSQL(call);
        case qrcrqLoadRecords:
            return LoadRecords(call);
        case qrcrqInternalPost:
        case qrcrqInternalDelete:
            return RecordChange(call);
        case qrcrqSetRecNo:
        case qrcrqInternalEdit:
        case qrcrqInternalCancel:
        case qrcrqActivateFilters:
        case qrcrqDeactivateFilters:
        case qrcrqLocate:
        case qrcrqFindKey:
        case qrcrqResetRange:
        case qrcrqApplyRange:
        case qrcrqReadBLOBValue:
        case qrcrqIsRecordExists:
        case qrcrqExportTableToSQL:
        case qrcrqGetTableStateCursor:
            return CursorRequest(call);
        default:
            return SessionRequest(call);
    }
}

// ---- Databases -------------------------------------------------------------------------

std::unique_ptr<TQRDLocalSession> TQRDServerCommandHandler::TSessionState::OpenSession(
    const TQRDServerCommandSettings& settings, const std::string& name) {
    // The client sends only a name; the path comes from the served folder. A name that is not
    // served raises here, before a session is made.
    const std::string file = ServedDatabaseFileName(settings.DatabaseFolder, name);
    auto session = std::make_unique<TQRDLocalSession>();
    session->SetDatabaseName(name);
    session->SetDatabaseFileName(file);
    session->SetInMemory(false);
    session->SetExclusive(false);
    session->LockParams() = settings.LockParams;
    session->SetRemoteConfined(true);
    return session;
}

// Works on a session of its own and hands it to the state only once connected, so a failed attempt
// leaves the state as it was and the client can try again.
void TQRDServerCommandHandler::ConnectDatabase(TCall& call) {
    TQRDConnectDatabaseRequest request;
    ReadConnectDatabaseRequest(call.In, request);
    if (call.State.Session) RaiseQRDErrorText(ErrDatabaseAlreadyConnected, TextDatabaseAlreadyConnected);
    auto session = TSessionState::OpenSession(FSettings, request.DatabaseName);
    std::error_code error;
    // The error_code form gives false instead of throwing when the file cannot be examined. The
    // error carries the name the client sent, not the path.
    if (!std::filesystem::is_regular_file(session->DatabaseFileName(), error))
        RaiseQRDErrorText(ErrDatabaseNotServed, TextDatabaseNotServed, {platform::Utf8ToWide(request.DatabaseName)});
    // Stands before the password is tried and gives no result that is looked at, so raising is its
    // only way to stop the request.
    FThrottle->Check(call.State.Host);
    session->CryptoParams() = request.CryptoInfo;
    // The session has its copy by now; the request's copy of the secret is cleared at once, not at
    // the end of the method.
    request.CryptoInfo.Clear();
    // Only counts the failure; control goes on to the connect, which is left to raise the error. A
    // database that is not encrypted never adds to the count.
    if (session->IsDatabaseEncrypted() && !session->IsCryptoParamsValid()) FThrottle->CountFailure(call.State.Host);
    session->SetCaseInsensitive(request.CaseInsensitive);
    ConnectHidingPath(*session, request.DatabaseName);
    // From here on Dispatch lets the session's other requests through, and a second connect is
    // refused.
    call.State.Session = std::move(session);
    call.State.MinCacheSize = request.MinCacheSize;
    call.State.MaxCacheSize = request.MaxCacheSize;
    WriteConnectDatabaseAnswer(call.Out, {call.State.Session->Options(), false});
}

// Answers by name without a connected database and leaves the session's state alone. A missing
// file gives No to all three questions, not an error.
void TQRDServerCommandHandler::DatabaseQuestion(TCall& call) {
    std::string name;
    if (call.Request == qrcrqIsDatabaseExists)
        name = ReadIsDatabaseExistsRequest(call.In);
    else if (call.Request == qrcrqIsDatabaseEncrypted)
        name = ReadIsDatabaseEncryptedRequest(call.In);
    else
        name = ReadIsDatabaseEncryptedByPasswordRequest(call.In);
    auto session = TSessionState::OpenSession(FSettings, name);
    std::error_code error;
    const bool exists = std::filesystem::is_regular_file(session->DatabaseFileName(), error);
    bool yes = exists;
    // The file is opened for a closer look only when it exists; for the plain existence question
    // yes keeps its first value.
    if (exists && call.Request == qrcrqIsDatabaseEncrypted) yes = session->IsDatabaseEncrypted();
    if (exists && call.Request == qrcrqIsDatabaseEncryptedByPassword) yes = session->IsDatabaseEncryptedByPassword();
    call.Reply = yes ? qrcrplYes : qrcrplNo;
}

// Tests a password or key without connecting. A missing database and a wrong key give the same No
// and both count as failures, whereas ConnectDatabase refuses a missing file before it asks the
// throttle.
void TQRDServerCommandHandler::IsCryptoParamsValid(TCall& call) {
    TQRDIsCryptoParamsValidRequest request;
    ReadIsCryptoParamsValidRequest(call.In, request);
    auto session = TSessionState::OpenSession(FSettings, request.DatabaseName);
    FThrottle->Check(call.State.Host);
    session->CryptoParams() = request.CryptoInfo;
    request.CryptoInfo.Clear();
    std::error_code error;
    const bool valid = std::filesystem::is_regular_file(session->DatabaseFileName(), error) &&
                       session->IsCryptoParamsValid();
    // The key is not needed after the test, so it is cleared before the result is dealt with.
    session->CryptoParams().Clear();
    if (!valid) FThrottle->CountFailure(call.State.Host);
    call.Reply = valid ? qrcrplYes : qrcrplNo;
}

// Expects a connected session, which Dispatch has checked. Calls that return nothing leave the
// reply at its initial success value, so the client gets just the header; errors leave by
// exception.
void TQRDServerCommandHandler::SessionRequest(TCall& call) {
    // Done before the switch, since the scope must exist when the statements run. It is made once
    // and then kept until the session ends.
    if (RunsSQL(call.Request)) call.State.EnsureSQLScope();
    TQRDLocalSession& session = *call.State.Session;
    TQRDMemoryStream& in = call.In;
    TQRDMemoryStream& out = call.Out;
    // The answer is the reply byte itself, with no payload.
    const auto yesNo = [&](bool value) { call.Reply = value ? qrcrplYes : qrcrplNo; };
    switch (call.Request) {
        case qrcrqGetTablesList: {
            TQRDWideStringList list;
            session.GetTablesList(&list);
            std::vector<std::u16string> names;
            list.ExportToTstrings(&names);
            return WriteGetTablesListAnswer(out, names);
        }
        case qrcrqIsTableExists:
            return yesNo(session.TableExists(ReadIsTableExistsRequest(in)));
        case qrcrqGetFormatVersion:
            return WriteGetFormatVersionAnswer(out, session.GetFormatVersion());
        case qrcrqGetTotalPageCount:
            return WriteGetTotalPageCountAnswer(out, session.GetTotalPageCount());
        case qrcrqGetFreePageCount:
            return WriteGetFreePageCountAnswer(out, session.GetFreePageCount());
        case qrcrqIsInTransaction:
            return yesNo(session.GetInTransaction());
        case qrcrqStartTransaction:
            return session.StartTransaction();
        case qrcrqCommit:
            return session.Commit(ReadCommitRequest(in));
        case qrcrqRollback:
            return session.Rollback();
        case qrcrqGetTablesInfo:
            return WriteGetTablesInfoAnswer(out, session.GetTablesInfo(ReadGetTablesInfoRequest(in)));
        case qrcrqGetTableState:
            return WriteGetTableStateAnswer(out, session.GetTableState(ReadGetTableStateRequest(in)));
        case qrcrqGetTableComment:
            return WriteGetTableCommentAnswer(out, session.GetTableComment(ReadGetTableCommentRequest(in)));
        case qrcrqSetTableComment: {
            TQRDSetTableCommentRequest r;
            ReadSetTableCommentRequest(in, r);
            return session.SetTableComment(r.TableName, r.Comment);
        }
        case qrcrqExportDatabaseToSQL: {
            TQRDExportDatabaseToSQLRequest r;
            ReadExportDatabaseToSQLRequest(in, r);
            return WriteExportDatabaseToSQLAnswer(
                out, session.ExportDatabaseToSQL(r.ExportStructure, r.AddDropTableCommand, r.ExportIndexes,
                                                 r.AddDropIndexCommand, r.ExportData, r.ExportBLOBFields,
                                                 r.UseBracketsForNames, r.ExportForeignKeys, r.ExportStoredFunctions,
                                                 r.ExportViews));
        }
        case qrcrqCreateStoredFunction:
            return session.CreateStoredFunction(ReadCreateStoredFunctionRequest(in));
        case qrcrqDropStoredFunction:
            return session.DropStoredFunction(ReadDropStoredFunctionRequest(in));
        case qrcrqAlterStoredFunction: {
            TQRDStoredFunctionChangeRequest r;
            ReadAlterStoredFunctionRequest(in, r);
            return session.AlterStoredFunction(r.FunctionName, r.Second);
        }
        // Uses the same request type as the change of a function above: Second is passed on as the
        // second argument, and only the session method called gives it its meaning.
        case qrcrqAlterStoredFunctionRename: {
            TQRDStoredFunctionChangeRequest r;
            ReadAlterStoredFunctionRenameRequest(in, r);
            return session.AlterStoredFunctionRename(r.FunctionName, r.Second);
        }
        case qrcrqFindStoredFunction:
            return WriteFindStoredFunctionAnswer(out, session.FindStoredFunction(ReadFindStoredFunctionRequest(in)));
        case qrcrqGetStoredFunctions: {
            TQRDGetStoredFunctionsRequest r;
            ReadGetStoredFunctionsRequest(in, r);
            TQRDGetStoredFunctionsAnswer a;
            // Names and scripts are both fetched in any case; WithScripts matters only when the
            // answer is written.
            session.GetStoredFunctions(a.Names, a.Scripts, r.SortNamesByAlphabet);
            return WriteGetStoredFunctionsAnswer(out, a, r.WithScripts);
        }
        case qrcrqExportStoredFunctionsToSQL: {
            // The text read from the request is handed to the session by reference, and the same
            // string is sent back as the answer.
            std::u16string sql = ReadExportStoredFunctionsToSQLRequest(in);
            session.ExportStoredFunctionsToSQL(sql);
            return WriteExportStoredFunctionsToSQLAnswer(out, sql);
        }
        case qrcrqClearCache:
            return session.ClearCache();
        case qrcrqFlushFileBuffers:
            return session.FlushFileBuffers();
        case qrcrqSetCaseInsensitive:
            session.SetCaseInsensitive(ReadSetCaseInsensitiveRequest(in));
            // On success nothing is sent back. The flag is set last, after the setting has been
            // made.
            call.NoAnswer = true;
            return;
        case qrcrqCreateView: {
            TQRDCreateViewRequest r;
            ReadCreateViewRequest(in, r);
            TQRDWideStringList columns;
            columns.Assign(&r.Columns);
            // A null pointer tells the session that no column list was given, which is not the
            // same as an empty list.
            return session.CreateView(r.ViewName, r.SelectStatement, r.HasColumns ? &columns : nullptr,
                                      r.WithCheckOption, r.Comment);
        }
        case qrcrqDropView: {
            TQRDDropViewRequest r;
            ReadDropViewRequest(in, r);
            return session.DropView(r.ViewName, r.Cascade);
        }
        default:
            // Catches the codes that Dispatch's default branch passed on but that have no case
            // here.
            RaiseNotSupported(call.Request);
    }
}

}  // namespace qrd
