#pragma once
// The second process of the storage tests: qr4_storage_peer, started afresh (never a
// fork of this multithreaded test process) with one socket as its standard input and
// output. It opens files itself, so none of its locks is shared with ours; see
// tests/qr4/storage/pages/peer/StoragePeer.cpp for its commands.

#include <cstdint>
#include <string>

#include "tests/platform/os/PeerProcess.h"

namespace qr4_storage_test {

class PeerProcess : public peer_test::PeerProcess {
public:
    PeerProcess() : peer_test::PeerProcess(QR4_STORAGE_PEER) {}

    std::string OpenFile(const std::string& path, bool shared, bool readWrite) {
        return Ask("open-file " + path + (shared ? " shared" : " exclusive") + (readWrite ? " rw" : " ro"));
    }
    bool Lock(int64_t offset, int count = 1) { return Ask(ByteCommand("lock", offset, count)) == "true"; }
    bool Unlock(int64_t offset, int count = 1) { return Ask(ByteCommand("unlock", offset, count)) == "true"; }
    bool Probe(int64_t offset, int count = 1) { return Ask(ByteCommand("probe", offset, count)) == "true"; }
};

}  // namespace qr4_storage_test
