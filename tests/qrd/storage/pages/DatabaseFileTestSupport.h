#pragma once
// Helpers for the database file tests: the code and text of a raised engine error
// (EngineErrorSupport.h), and a second process that opens a file or a database itself,
// holds byte locks and connects sessions on command.

#include <cstdint>
#include <string>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "tests/platform/os/PeerProcess.h"
#include "tests/qrd/foundation/EngineErrorSupport.h"

namespace dbfile_test {

// The second process: the qrd_storage_peer program, started afresh (never a fork of
// this multithreaded test process) on one socket for its standard input and output.
// It opens a file or a database itself (a descriptor shared with us would share our
// locks) and answers one line per command; see tests/qrd/storage/pages/peer/StoragePeer.cpp.
class OtherProcess : public peer_test::PeerProcess {
public:
    OtherProcess() : peer_test::PeerProcess(QRD_STORAGE_PEER) {}

    // "ok rw" or "ok ro" (the access it got), or "error <code> <message>".
    std::string Open(const std::string& path, bool shared, bool readWrite = true) {
        return Ask("open-file " + path + Share(shared) + (readWrite ? " rw" : " ro"));
    }
    // Opens the database through a page manager; answers as Open.
    std::string OpenDatabase(const std::string& path, bool shared, const std::string& password = "") {
        return Ask("open-db " + path + Share(shared) + (password.empty() ? "" : " " + password));
    }
    bool Lock(int64_t offset, int count = 1) { return Ask(ByteCommand("lock", offset, count)) == "true"; }
    bool Unlock(int64_t offset, int count = 1) { return Ask(ByteCommand("unlock", offset, count)) == "true"; }
    bool Probe(int64_t offset, int count = 1) { return Ask(ByteCommand("probe", offset, count)) == "true"; }
    // Connects a session through the session file at startPageNo of the open database;
    // answers the session id, or -1 when the peer refused.
    int32_t Connect(int32_t startPageNo) {
        const std::string reply = Ask("connect " + std::to_string(startPageNo));
        return reply.rfind("ok ", 0) == 0 ? std::stoi(reply.substr(3)) : -1;
    }
    bool Disconnect(int32_t sessionId) { return Ask("disconnect " + std::to_string(sessionId)) == "ok"; }
    void Close() { Ask("close"); }

private:
    static const char* Share(bool shared) { return shared ? " shared" : " exclusive"; }
};

}  // namespace dbfile_test
