// qrd_core_local_peer: the second process of the local-session tests; its commands are
// the local peer's (LocalPeerCommands.h).

#include "tests/qrd/core/local/peer/LocalPeerCommands.h"

int main() {
    local_peer::LocalPeer peer;
    return storage_peer::RunPeer(peer);
}
