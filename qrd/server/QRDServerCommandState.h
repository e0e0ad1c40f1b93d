#pragma once
// What the command side keeps per server session, and one request being run.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/server/QRDServerCommands.h"
#include "qrd/server/QRDServerCursors.h"
#include "qrd/server/QRDServerSQL.h"

namespace qrd {

struct TQRDServerCommandHandler::TSessionState {
    std::mutex Lock;  // one request of the session at a time
    std::unique_ptr<TQRDLocalSession> Session;
    std::map<int32_t, std::unique_ptr<TQRDServerCursor>> Cursors;
    int32_t NextCursorID = 1;
    TQRDServerStatements Statements;
    // Made by the first request that runs statements, not while connecting: it takes the
    // components' process-wide lock, which a client connecting from this process holds.
    std::unique_ptr<TQRDServerSQLScope> SQLScope;
    int64_t MinCacheSize = 0;
    int64_t MaxCacheSize = 0;
    std::string Host;

    // A local session of the served database Name, not connected (60047 for a name that
    // is not served).
    static std::unique_ptr<TQRDLocalSession> OpenSession(const TQRDServerCommandSettings& settings,
                                                         const std::string& name);
    void EnsureSQLScope() {
        if (!SQLScope) SQLScope = std::make_unique<TQRDServerSQLScope>(*Session);
    }
    // Closes the cursors, frees the prepared statements, then rolls back and disconnects
    // the session; never raises.
    void End() noexcept {
        Cursors.clear();
        Statements.Clear();
        SQLScope.reset();
        if (!Session) return;
        try {
            if (Session->GetInTransaction()) Session->Rollback();
        } catch (...) {
        }
        try {
            Session->SetConnected(false);
        } catch (...) {
        }
        Session.reset();
    }
    ~TSessionState() { End(); }
};

struct TQRDServerCommandHandler::TCall {
    TCall(TSessionState& state, uint8_t request) : State(state), Request(request) {}
    TSessionState& State;
    uint8_t Request;
    TQRDMemoryStream In;
    TQRDMemoryStream Out;
    uint8_t Reply = qrcrplOperationSucceed;
    bool NoAnswer = false;
};

}  // namespace qrd
