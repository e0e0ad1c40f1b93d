#pragma once
// The second process of the local engine's tests: qr4_core_local_peer, started afresh
// with one socket as its standard input and output; see peer/LocalPeer.cpp for its
// commands.

#include <string>

#include "tests/platform/os/PeerProcess.h"

namespace qr4::local_test {

class LocalPeerProcess : public peer_test::PeerProcess {
public:
    LocalPeerProcess() : peer_test::PeerProcess(QR4_CORE_LOCAL_PEER) {}
};

}  // namespace qr4::local_test
