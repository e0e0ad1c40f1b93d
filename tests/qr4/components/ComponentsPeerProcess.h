#pragma once
// The second process of the components' tests: qr4_components_peer, started afresh
// with one socket as its standard input and output; see peer/ComponentsPeer.cpp for
// its commands.

#include "tests/platform/os/PeerProcess.h"

namespace qr4::components_test {

class ComponentsPeerProcess : public peer_test::PeerProcess {
public:
    ComponentsPeerProcess() : peer_test::PeerProcess(QR4_COMPONENTS_PEER) {}
};

}  // namespace qr4::components_test
