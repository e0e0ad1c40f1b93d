// qrd_expressions_peer: the second process of the foreign-key tests. It answers the
// local peer's commands (LocalPeerCommands.h) with the local engine's private cursors
// and the expression services started first, so that foreign-key checks and
// referential actions run in this process as in the first.

#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "tests/qrd/core/local/peer/LocalPeerCommands.h"

namespace {

class ExpressionsPeer : public local_peer::LocalPeer {
public:
    ExpressionsPeer() {
        qrd::StartUpExpressions();
        qrd::StartUpLocalEngine();
    }
    ~ExpressionsPeer() override {
        Close();
        qrd::ShutDownLocalEngine();
        qrd::ShutDownExpressions();
    }
};

}  // namespace

int main() {
    ExpressionsPeer peer;
    return storage_peer::RunPeer(peer);
}
