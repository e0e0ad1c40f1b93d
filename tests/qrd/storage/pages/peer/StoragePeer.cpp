// qrd_storage_peer: the second process of the storage tests; its commands are those
// of StoragePeerCommands.h.

#include "tests/qrd/storage/pages/peer/StoragePeerCommands.h"

int main() {
    storage_peer::StoragePeer peer;
    return storage_peer::RunPeer(peer);
}
