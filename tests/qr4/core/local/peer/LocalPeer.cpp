// qr4_core_local_peer: the second process of the local engine's tests. It works through
// a local session and a local cursor of its own and answers one line on standard output
// for each command line read on standard input; see LocalPeerCommands.h for the commands.

#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/storage/tables/QR4TablesStartUp.h"
#include "tests/qr4/core/local/peer/LocalPeerCommands.h"

namespace {

using namespace qr4::peer_test;

class Peer : public TLocalPeerCommands {
public:
    Peer() {
        qr4::StartUpStorageTables();
        qr4::StartUpLocalEngine();
    }
    ~Peer() {
        try {
            Disconnect();
        } catch (...) {
        }
        qr4::ShutDownLocalEngine();
        try {
            qr4::ShutDownStorageTables();
        } catch (...) {
        }
    }
};

}  // namespace

int main() { return RunPeer<Peer>(); }
