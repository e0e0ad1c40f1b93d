// qr4_components_peer: the second process of the components' tests. It works through a
// database component of its own.
#include "tests/qr4/storage/pages/peer/PeerCommands.h"
#include "qr4/components/QR4Main.h"

namespace {
using namespace qr4::peer_test;
class Peer : public TPeerCommands {
public:
    Peer() {
        FCommands["quit"] = [this](Words&) {
            FDone = true;
            return std::string("ok");
        };
    }
private:
    qr4::TQR4ComponentsStartupGuard FStartup;
};
}  // namespace

int main() { return RunPeer<Peer>(); }
