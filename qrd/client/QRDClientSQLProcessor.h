#pragma once
// The client SQL processor: runs the SQL text of a query component against a database
// server. The server parses the statement once and keeps it prepared under a handle; the
// processor sends the text at a first execution and afterwards only the handle and, when
// they changed, the parameter values. The answer carries the rows affected and, for a
// statement with a result set, either a live cursor on the server's result (a client
// cursor) or a read-only result table that travels whole and is opened here as a
// temporary table on a private session, which its cursor owns and frees when it closes.
//
// Ownership: the processor holds the result cursor of its last execution until
// ResetRootAOCursorInResultDataset hands it to the caller; the next execution and the
// destructor free one still held. A live cursor handed over is never reused: the next
// execution prepares the statement again (the old handle is unprepared) and a new cursor
// description comes back. A live cursor still held (an execution whose result nobody
// took) serves the next live answer with its records forgotten, so that it reads the new
// result.
//
// A statement is prepared again (a first execution) while it has no handle (a failed or
// refused first execution leaves none), after the session connected again since the
// handle was given (the server session that held it has ended; the handle is dropped
// without a request), after its live result left the processor, and after the server
// answered that the handle does not exist. The destructor closes a held cursor and then
// unprepares a handle still valid, without raising.
//
// The request's ReadOnly is the query component's ReadOnly as the program set it, read at
// each first execution: after an open the component shows the processor's ReadOnly, and
// while it still shows that value the one sent before is sent again.
//
// Owner's thread only; the processor shares its session's command streams.

#include <cstdint>
#include <memory>

#include "qrd/client/QRDClientCursor.h"
#include "qrd/client/QRDClientSession.h"
#include "qrd/core/base/QRDSQLProcessor.h"
#include "qrd/core/local/QRDLocalCursor.h"

namespace qrd {

inline constexpr int32_t ErrClientSQLEmptyText = 11172;  // "Query text is empty"
inline constexpr int32_t ErrClientSQLHandleUnknown = 60059;  // the server's: the handle is not prepared

class TQRDClientSQLProcessor : public TQRDSQLProcessor {
public:
    // Query is the query component (not owned); aSession must be a client session
    // (platform::EAbstractError otherwise).
    TQRDClientSQLProcessor(platform::TDataSet* Query, TQRDBaseSession* aSession, bool CaseIns);
    ~TQRDClientSQLProcessor() override;

    // Executes the statement; TableNames is not used. Returns the result cursor (held by
    // the processor until handed over), or nil for a statement without a result set.
    // Raises 11172 for a first execution of an empty text (nothing sent), 60053 when the
    // exchange failed, and the server's error.
    TQRDCursor* OpenQuery(TQRDWideStringList* TableNames) override;
    // Hands the held result cursor to the caller and forgets it.
    void ResetRootAOCursorInResultDataset() override;

    TQRDClientSession* Session() const { return FSession; }
    bool Live() const { return FLive; }
    // The server's handle of the prepared statement; 0 when there is none.
    int32_t QueryHandle() const { return LRemoteQuery; }
    // The result cursor held; nil when none.
    TQRDCursor* HeldCursor() const { return FCursor; }

private:
    bool IsFirstExecution() const;
    TQRDCursor* FirstExecution();
    TQRDCursor* LaterExecution();
    // The request of this execution (first or later by the handle): the statement, the
    // flags, ParamsFollow and, when True, the parameters.
    void WriteRequest(TQRDMemoryStream& Stream, bool ParamsFollow);
    std::unique_ptr<TQRDClientCursor> ReceiveLiveCursor();
    std::unique_ptr<TQRDLocalCursor> ReceiveResultTable();
    // Holds Result as the execution's result and sets the flags of both.
    TQRDCursor* TakeResult(std::unique_ptr<TQRDCursor> Result, bool Live);
    // Frees the held cursor; never raises.
    void FreeHeldCursor() noexcept;
    // Forgets the handle; unprepares it on the server while it is still valid there.
    void DropHandle();
    void SendUnprepare(int32_t Handle);
    bool HandleValid() const;
    bool ReadOnlyToSend() const;

    TQRDMemoryStream& BeginCommand(TQRDCommunicationRequest Request);
    void EndCommand();
    // The repeated exchange of request 41, checked: 60053 when it failed.
    void Exchange();

    TQRDClientSession* FSession = nullptr;
    int32_t LRemoteQuery = 0;
    bool FLive = false;
    // The held cursor (FCursor of the base) is a live one, received at connect FCursorConnect.
    bool FCursorLive = false;
    uint64_t FCursorConnect = 0;
    // The session's connect count when LRemoteQuery was given.
    uint64_t FHandleConnect = 0;
    // The live result of the handle left the processor: the next execution prepares again.
    bool FPrepareAgain = false;
    // A later execution that carried the parameters failed: whether the server took them
    // is unknown, so the next one sends them again.
    bool FResendParams = false;
    // ReadOnly as sent at the first execution; the value an open showed the component.
    bool FSentReadOnly = false;
    bool FShownReadOnly = false;
    bool FReadOnlyShown = false;
};

// Registered by the client's start-up with the query component.
TQRDSQLProcessor* CreateClientSQLProcessor(platform::TDataSet* Query, TQRDBaseSession* Session, bool CaseIns);

}  // namespace qrd
