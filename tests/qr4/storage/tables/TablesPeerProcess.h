#pragma once
// The second process of the disk-database tests: qr4_tables_peer, started afresh with
// one socket as its standard input and output. It connects through a disk database
// object of its own; see tests/qr4/storage/tables/peer/TablesPeer.cpp for its commands.

#include <string>

#include "tests/platform/os/PeerProcess.h"

namespace qr4_tables_test {

class TablesPeerProcess : public peer_test::PeerProcess {
public:
    TablesPeerProcess() : peer_test::PeerProcess(QR4_TABLES_PEER) {}

    std::string Connect(const std::string& path, bool readWrite) {
        return Ask("connect " + path + (readWrite ? " rw" : " ro"));
    }
};

}  // namespace qr4_tables_test
