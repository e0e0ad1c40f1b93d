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

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4DiskEngine.h"
#include "tests/qr4/core/base/SessionDoubles.h"

namespace {

struct PeerFailure {
    std::string Text;
};

using Words = std::istringstream;

std::string Word(Words& words, const char* what) {
    std::string word;
    if (!(words >> word)) throw PeerFailure{std::string("missing ") + what};
    return word;
}

class Peer {
public:
    Peer() {
        FCommands["connect"] = [this](Words& w) { return Connect(w); };
        FCommands["lock-tables"] = [this](Words&) { return Truth(Data().InternalLockTableList(true)); };
        FCommands["unlock-tables"] = [this](Words&) { return Truth(Data().InternalUnlockTableList(true)); };
        FCommands["disconnect"] = [this](Words&) { return Disconnect(); };
        FCommands["nobody"] = [](Words&) { return GiveUpRoot(); };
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
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    std::string Execute(const std::string& line) {
        Words words(line);
        std::string verb;
        words >> verb;
        const auto command = FCommands.find(verb);
        if (command == FCommands.end()) throw PeerFailure{"unknown command '" + verb + "'"};
        return command->second(words);
    }

    bool Done() const { return FDone; }

private:
    static std::string Truth(bool value) { return value ? "true" : "false"; }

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

    static std::string GiveUpRoot() {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                throw PeerFailure{"cannot give up root"};
            // Keeps /proc/self readable for the sanitizers' checks at exit.
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        }
        return "ok";
    }

    std::map<std::string, std::function<std::string(Words&)>> FCommands;
    std::unique_ptr<qr4::core_test::TSessionDouble> FSession;
    qr4::TQR4DiskDatabaseData* FData = nullptr;
    bool FDone = false;
};

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

int main() {
    qr4::StartUp();
    std::string line;
    {
        Peer peer;
        while (!peer.Done() && std::getline(std::cin, line)) {
            std::string reply;
            try {
                reply = peer.Execute(line);
            } catch (const qr4::EQR4Exception& e) {
                reply = "error " + std::to_string(e.NativeError) + " " + e.what();
            } catch (const PeerFailure& e) {
                reply = "error 0 " + e.Text;
            } catch (const std::exception& e) {
                reply = std::string("error 0 ") + e.what();
            }
            std::cout << OneLine(reply) << std::endl;  // flushed: the test waits for it
        }
    }
    return 0;
}
