/*
 * Runs a query's SQL at the server through a client session and turns the answer into a cursor,
 * either a live one on the server's cursor or a local temporary table read from the reply.
 * OpenQuery picks the path: FirstExecution sends text and parameters and gets a handle,
 * LaterExecution sends just the handle, with parameters when needed. Each command empties the
 * session's sent stream, writes the request, exchanges it, and reads the received stream strictly
 * in order. The processor owns FCursor until ResetRootAOCursorInResultDataset lets go of it, and a
 * handle counts only on the connection that issued it.
 */
#include "qrd/client/QRDClientSQLProcessor.h"

#include <utility>

#include "platform/text/Errors.h"
#include "qrd/client/QRDRemoteCommands.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t MsgQueryTextEmpty = 65101;  // "Query text is empty"
constexpr char16_t ResultTablePrefix[] = u"TEMPORARY_TABLE_";

// Empties the session's received stream when a command's reading ends, however it ends.
class TReceivedReset {
public:
    // Holds a reference to the session's stream, so it has to be destroyed before the session.
    // Cursors are read from that stream while the guard is in scope.
    explicit TReceivedReset(TQRDClientSession& Session) : FStream(Session.ReceivedCommandDataStream()) {}
    ~TReceivedReset() {
        FStream.SetSize(0);
        FStream.SetPosition(0);
    }
    TReceivedReset(const TReceivedReset&) = delete;
    TReceivedReset& operator=(const TReceivedReset&) = delete;

private:
    TQRDMemoryStream& FStream;
};

}  // namespace

TQRDClientSQLProcessor::TQRDClientSQLProcessor(platform::TDataSet* Query, TQRDBaseSession* aSession, bool CaseIns)
    : TQRDSQLProcessor(Query) {
    FSession = dynamic_cast<TQRDClientSession*>(aSession);
    // A null session ends here too, as dynamic_cast of null gives null.
    if (FSession == nullptr) throw platform::EAbstractError("TQRDClientSQLProcessor", "Create");
    FCaseInsensitive = CaseIns;
}

TQRDClientSQLProcessor::~TQRDClientSQLProcessor() {
    // The cursor goes before the statement it came from; DropHandle then clears the FPrepareAgain
    // that freeing a live cursor may set.
    FreeHeldCursor();
    try {
        DropHandle();
    } catch (...) {
        // A destructor never raises; the server drops the statement with the connection.
    }
}

// ---- Commands ----------------------------------------------------------------------

TQRDMemoryStream& TQRDClientSQLProcessor::BeginCommand(TQRDCommunicationRequest Request) {
    // The caller writes the request body into the returned stream, which must be empty, or remains
    // of the last command would be sent along.
    TQRDMemoryStream& sent = FSession->SentCommandDataStream();
    sent.SetSize(0);
    sent.SetPosition(0);
    FSession->SetSentCommandHeader({Request, qrcrplNULL});
    return sent;
}

void TQRDClientSQLProcessor::EndCommand() {
    TQRDMemoryStream& received = FSession->ReceivedCommandDataStream();
    received.SetSize(0);
    received.SetPosition(0);
}

void TQRDClientSQLProcessor::Exchange() {
    // A failed exchange is no answer: the statement may have run, and nil would read as a
    // statement without a result.
    if (!ExecuteRemoteCommand(*FSession, true))
        RaiseQRDErrorText(ErrCommandNotAnswered, TextCommandNotAnswered, {int32_t{qrcrqExecSQL}});
    CheckRemoteReply(*FSession, qrcrplOperationSucceed);
}

void TQRDClientSQLProcessor::SendUnprepare(int32_t Handle) {
    WriteSQLUnprepareParamsRequest(BeginCommand(qrcrqSQLUnprepareParams), Handle);
    // The reply is received and not checked.
    ExecuteRemoteCommand(*FSession, true);
    EndCommand();
}

bool TQRDClientSQLProcessor::HandleValid() const {
    // A handle from an earlier connection means nothing on a new one: prepared at connect count 3,
    // it is invalid at 4 even though LRemoteQuery is not zero.
    return LRemoteQuery != 0 && FSession->ConnectCount() == FHandleConnect;
}

void TQRDClientSQLProcessor::DropHandle() {
    // Validity is judged before the handle is zeroed, and the fields are cleared before sending,
    // so a failing exchange leaves no half-dropped handle.
    const bool valid = HandleValid() && FSession->GetConnected();
    const int32_t handle = std::exchange(LRemoteQuery, 0);
    FPrepareAgain = false;
    if (valid) SendUnprepare(handle);
}

// ---- Results -----------------------------------------------------------------------

void TQRDClientSQLProcessor::FreeHeldCursor() noexcept {
    // Detached from the field first, so FCursor never points to a cursor being deleted.
    TQRDCursor* cursor = std::exchange(FCursor, nullptr);
    if (cursor == nullptr) return;
    if (FCursorLive) {
        // Its server cursor went with the connection it came on: nothing to close there.
        if (FSession->ConnectCount() != FCursorConnect) cursor->SetSession(nullptr);
        // Later live answers carry no description, so without this cursor the statement must be
        // prepared anew to get one.
        if (LRemoteQuery != 0) FPrepareAgain = true;
    }
    FCursorLive = false;
    delete cursor;  // a cursor's destructor never raises
}

// Gives the cursor up without deleting it; from here on this class neither frees nor reuses it.
void TQRDClientSQLProcessor::ResetRootAOCursorInResultDataset() {
    if (FCursor == nullptr) return;
    if (FCursorLive && LRemoteQuery != 0) FPrepareAgain = true;
    // The query component shows this value as its ReadOnly from now on.
    FShownReadOnly = FReadOnly;
    FReadOnlyShown = true;
    FCursor = nullptr;
    FCursorLive = false;
}

// FCursor must be empty on entry, as it is overwritten without a delete; both executions free or
// detach the old cursor first. Result stays owned by the unique_ptr until the settings are made,
// so a throw there does not leak it.
TQRDCursor* TQRDClientSQLProcessor::TakeResult(std::unique_ptr<TQRDCursor> Result, bool Live) {
    FLive = Live;
    Result->SetReadOnly(!Live);
    Result->SetIsClientCursor(true);
    FReadOnly = Result->ReadOnly();
    FCursor = Result.release();
    FCursorLive = Live;
    // FreeHeldCursor compares this with the session's count to tell whether the server cursor
    // still exists.
    FCursorConnect = FSession->ConnectCount();
    return FCursor;
}

std::unique_ptr<TQRDClientCursor> TQRDClientSQLProcessor::ReceiveLiveCursor() {
    auto cursor = std::make_unique<TQRDClientCursor>();
    cursor->SetTableName(MakeUniqueName(ResultTablePrefix));
    cursor->SetSession(FSession);
    // Reads the cursor's description from the received stream; the field numbers come next in it,
    // so these two reads cannot change places.
    cursor->ReceiveServerCursor();
    // The server's field numbers replace the visible indexes.
    ReadFieldNoReferences(FSession->ReceivedCommandDataStream(), cursor->VisibleFieldDefs());
    return cursor;
}

std::unique_ptr<TQRDLocalCursor> TQRDClientSQLProcessor::ReceiveResultTable() {
    TQRDMemoryStream& received = FSession->ReceivedCommandDataStream();
    auto session = std::make_unique<TQRDLocalSession>();
    session->SetDatabaseName("TEMP");
    session->SetTemporary(true);
    session->SetConnected(true);
    auto cursor = std::make_unique<TQRDLocalCursor>();
    cursor->SetTemporary(true);
    cursor->SetIsClientCursor(true);
    // The temporary session is handed to the cursor, so the two live and end together.
    cursor->TakeOwnedSession(std::move(session));
    cursor->LoadTableFromStream(received);
    // Opened before the rest is read: a cursor that fails from here drops its table.
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    cursor->InternalInitFieldDefs();
    TQRDIndexDefs* indexes = cursor->IndexDefs();
    if (indexes != nullptr && indexes->Count() > 0) {
        // The first index definition, if there is one, gives the order in which the rows are
        // shown.
        const TQRDIndexDef* first = indexes->GetIndexDef(0);
        cursor->SetIndexName(first->Name());
        cursor->SetIndexID(first->ObjectID());
    }
    auto visible = std::make_unique<TQRDFieldDefs>();
    // The projection follows the table in the stream. When none was sent, the cursor keeps its own
    // visible fields.
    if (ReadResultTableProjection(received, *visible)) {
        cursor->SetVisibleFieldDefs(std::move(visible));
        cursor->SetIsProjectionSet(true);
    }
    return cursor;
}

// ---- Executions --------------------------------------------------------------------

void TQRDClientSQLProcessor::WriteRequest(TQRDMemoryStream& Stream, bool ParamsFollow) {
    TQRDExecSQLRequest request;
    request.QueryHandle = LRemoteQuery;
    request.RequestLive = FRequestLive;
    request.ReadOnly = FSentReadOnly;
    request.CaseInsensitive = FCaseInsensitive;
    request.ParamsFollow = ParamsFollow;
    // Text travels only without a handle; a zero QueryHandle goes with a statement still to be
    // prepared.
    if (LRemoteQuery == 0) request.SQLText = SQLText();
    WriteExecSQLRequest(Stream, request, FSQLParams.get());
}

bool TQRDClientSQLProcessor::ReadOnlyToSend() const {
    const auto* query = dynamic_cast<const TQRDDataSet*>(FQRDQuery);
    if (query == nullptr) return FSentReadOnly;
    const bool value = query->ReadOnly();
    // The value an open put into the component is not the program's.
    if (FReadOnlyShown && value == FShownReadOnly) return FSentReadOnly;
    return value;
}

// Preparing is also forced when the handle is good but its live cursor has been given away or
// freed.
bool TQRDClientSQLProcessor::IsFirstExecution() const { return !HandleValid() || FPrepareAgain; }

TQRDCursor* TQRDClientSQLProcessor::OpenQuery(TQRDWideStringList* TableNames) {
    FLive = false;
    TQRDSQLProcessor::OpenQuery(TableNames);
    return IsFirstExecution() ? FirstExecution() : LaterExecution();
}

TQRDCursor* TQRDClientSQLProcessor::FirstExecution() {
    if (SQLText().empty()) RaiseQRDError(ErrClientSQLEmptyText, MsgQueryTextEmpty);
    FreeHeldCursor();
    // Zeroes LRemoteQuery, which is what makes WriteRequest include the SQL text.
    DropHandle();
    // This execution sends the parameters in any case, so nothing is left over from a failed one.
    FResendParams = false;
    FSentReadOnly = ReadOnlyToSend();
    WriteRequest(BeginCommand(qrcrqExecSQL), true);
    FNeverOpened = false;
    TReceivedReset reset(*FSession);
    Exchange();
    TQRDMemoryStream& received = FSession->ReceivedCommandDataStream();
    TQRDExecSQLAnswer answer;
    ReadExecSQLAnswer(received, answer, true);
    // Stored before the result is read, so the statement can still be dropped if building the
    // cursor fails.
    LRemoteQuery = answer.QueryHandle;
    FHandleConnect = FSession->ConnectCount();
    FRowsAffected = answer.RowsAffected;
    if (!answer.HasResult) return nullptr;
    if (answer.Live) return TakeResult(ReceiveLiveCursor(), true);
    return TakeResult(ReceiveResultTable(), false);
}

TQRDCursor* TQRDClientSQLProcessor::LaterExecution() {
    // A result table held from the last execution is stale now.
    if (FCursor != nullptr && !FCursorLive) FreeHeldCursor();
    // FResendParams covers values that were sent in an execution that failed: they go out again
    // even if FParamsChanged is clear by then.
    const bool paramsFollow = FParamsChanged || FResendParams;
    WriteRequest(BeginCommand(qrcrqExecSQL), paramsFollow);
    TReceivedReset reset(*FSession);
    try {
        Exchange();
    } catch (const EQRDException& e) {
        FResendParams = FResendParams || paramsFollow;
        // The server holds no statement of that handle: the next execution prepares it.
        if (e.NativeError == ErrClientSQLHandleUnknown) LRemoteQuery = 0;
        throw;
    } catch (...) {
        FResendParams = FResendParams || paramsFollow;
        throw;
    }
    // Cleared only now, once the server has confirmed the execution.
    FResendParams = false;
    TQRDExecSQLAnswer answer;
    ReadExecSQLAnswer(FSession->ReceivedCommandDataStream(), answer, false);
    FRowsAffected = answer.RowsAffected;
    if (answer.HasResult && answer.Live) {
        // No description comes with a later live answer: only a held live cursor can serve it.
        if (FCursor == nullptr || !FCursorLive) {
            // Sends the next OpenQuery through FirstExecution, whose live answer does carry a
            // description.
            FPrepareAgain = true;
            return nullptr;
        }
        std::unique_ptr<TQRDCursor> kept(std::exchange(FCursor, nullptr));
        // The cast holds because a cursor is marked live only if it came from ReceiveLiveCursor.
        static_cast<TQRDClientCursor&>(*kept).ForgetRecords();
        return TakeResult(std::move(kept), true);
    }
    // Should a live cursor be held here, freeing it also sets FPrepareAgain, so the next execution
    // prepares the statement again.
    FreeHeldCursor();
    if (!answer.HasResult) return nullptr;
    return TakeResult(ReceiveResultTable(), false);
}

TQRDSQLProcessor* CreateClientSQLProcessor(platform::TDataSet* Query, TQRDBaseSession* Session, bool CaseIns) {
    // The caller owns the returned processor.
    return new TQRDClientSQLProcessor(Query, Session, CaseIns);
}

}  // namespace qrd
