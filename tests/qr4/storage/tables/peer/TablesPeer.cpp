// qr4_tables_peer: the second process of the older engine's disk-database tests. It
// connects sessions through a disk database object of its own and answers one line
// on standard output for each command line read on standard input:
//
//   connect <path> <rw|ro>   -> "ok rw" or "ok ro" (the session's access after connecting)
//   lock-tables              -> "true" or "false": the table-list lock byte taken
//   unlock-tables            -> "true" or "false": released
//   disconnect               -> "ok": the session disconnected and the object ended
//   nobody                   -> "ok": gives up root (user and group 65534)
//   quit                     -> "ok", then the program ends
//
// A failure answers "error <code> <message>": the engine error's code, 0 for any other
// failure. The end of the input ends the program too.

#include <memory>
#include <string>

#include "qr4/storage/tables/QR4DiskEngine.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/storage/pages/peer/PeerCommands.h"

namespace {

using namespace qr4::peer_test;

class Peer : public TPeerCommands {
public:
    Peer() {
        FCommands["connect"] = [this](Words& w) { return Connect(w); };
        FCommands["lock-tables"] = [this](Words&) { return Truth(Data().InternalLockTableList(true)); };
        FCommands["unlock-tables"] = [this](Words&) { return Truth(Data().InternalUnlockTableList(true)); };
        FCommands["disconnect"] = [this](Words&) { return Disconnect(); };
        FCommands["quit"] = [this](Words&) {
            FDone = true;
            return Disconnect();
        };
    }
    ~Peer() {
        try {
            Disconnect();
        } catch (...) {
            // The end of the input: what is left closes quietly.
        }
    }

private:
    qr4::TQR4DiskDatabaseData& Data() {
        if (FData == nullptr) throw PeerFailure{"no session is connected"};
        return *FData;
    }

    std::string Connect(Words& words) {
        const std::string path = Word(words, "path");
        const bool readOnly = Word(words, "access") == "ro";
        Disconnect();
        auto session = std::make_unique<qr4::core_test::TSessionDouble>();
        session->SetDatabaseFileName(path);
        session->SetReadOnly(readOnly);
        session->LockParams() = {1000, 1};
        auto* data = new qr4::TQR4DiskDatabaseData;
        try {
            data->ConnectSession(session.get());
        } catch (...) {
            data->Free();
            throw;
        }
        FData = data;
        FSession = std::move(session);
        return FSession->ReadOnly() ? "ok ro" : "ok rw";
    }

    std::string Disconnect() {
        if (FData != nullptr) {
            qr4::TQR4DiskDatabaseData* data = FData;
            FData = nullptr;
            data->DisconnectSession(FSession.get());
            data->FreeIfNoSessionsConnected();
        }
        FSession.reset();
        return "ok";
    }

    std::unique_ptr<qr4::core_test::TSessionDouble> FSession;
    qr4::TQR4DiskDatabaseData* FData = nullptr;
};

}  // namespace

int main() { return RunPeer<Peer>(); }
