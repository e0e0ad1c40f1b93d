// qr4_components_peer: the second process of the components' tests. Besides the local
// engine's commands (LocalPeerCommands.h) it works through a database component of
// its own:
//
//   dbopen <path> [<cipher> <mode> <password>] -> "ok": a shared, read-write database
//                               component on the file, opened; cipher 0 for none
//   dbopenro <path>          -> "ok": a shared, read-only database component on the file,
//                               opened beside another process's writer
//   dbclose                  -> "ok": the component closed and freed
//   tables                   -> "ok" and the table names, one blank before each
//   deletedb <path>          -> "ok": a component of its own deletes the file
//   blobsum <path> <table> <id> -> see BlobPeerCommands.h
//   backupinfo, compactdie   -> see DatabasePeerCommands.h
//   quit                     -> "ok", then the program ends
//   topen, tclose, tcount, tverify, tdefs, tappend: a table component of the database
//                               component (peer/TablePeerCommands.h)
//   wlopen, wlcommit, crashat, steps, wlclose: the crash tests' writer
//                               (peer/CommitPeerCommands.h)
//
// A failure answers "error <code> <message>".

#include <memory>
#include <string>
#include <vector>

#include "qr4/components/QR4Main.h"
#include "tests/qr4/components/peer/BlobPeerCommands.h"
#include "tests/qr4/components/peer/CommitPeerCommands.h"
#include "tests/qr4/components/peer/DatabasePeerCommands.h"
#include "tests/qr4/components/peer/TablePeerCommands.h"
#include "tests/qr4/core/local/peer/LocalPeerCommands.h"

namespace {

using namespace qr4::peer_test;

class Peer : public TLocalPeerCommands {
public:
    Peer() {
        AddBlobCommands(FCommands);
        AddDatabaseCommands(FCommands);
        FCommits.Register(FCommands);
        FCommands["dbopen"] = [this](Words& w) { return DatabaseOpen(w, false); };
        FCommands["dbopenro"] = [this](Words& w) { return DatabaseOpen(w, true); };
        FTables.Register(FCommands, [this]() -> qr4::TQR4Database& { return Database(); });
        FCommands["dbclose"] = [this](Words&) {
            FTables.Close();
            FDatabase.reset();
            return std::string("ok");
        };
        FCommands["tables"] = [this](Words&) {
            std::vector<std::string> names;
            Database().GetTablesList(&names);
            std::string answer = "ok";
            for (const std::string& name : names) answer += " " + name;
            return answer;
        };
        FCommands["deletedb"] = [](Words& w) {
            qr4::TQR4Database database(nullptr);
            database.SetDatabaseFileNameAnsi(Word(w, "path"));
            database.DeleteDatabase();
            return std::string("ok");
        };
        FCommands["quit"] = [this](Words&) {
            FDone = true;
            FTables.Close();
            FDatabase.reset();
            return Disconnect();
        };
    }
    ~Peer() {
        try {
            Disconnect();
        } catch (...) {
        }
        try {
            FTables.Close();
        } catch (...) {
        }
        FDatabase.reset();
    }

private:
    qr4::TQR4Database& Database() {
        if (FDatabase == nullptr) throw PeerFailure{"no database component is open"};
        return *FDatabase;
    }

    std::string DatabaseOpen(Words& words, bool ReadOnly) {
        const std::string path = Word(words, "path");
        FTables.Close();
        FDatabase.reset();
        auto database = std::make_unique<qr4::TQR4Database>(nullptr);
        database->SetDatabaseFileNameAnsi(path);
        database->SetExclusive(false);
        database->SetReadOnly(ReadOnly);
        database->LockParams().SetLockParams({2000, 1});
        if ((words >> std::ws, !words.eof())) {
            qr4::TQR4CryptoInfo info;
            info.CryptoAlgorithm = static_cast<uint8_t>(Number(words, "cipher"));
            info.CryptoMode = static_cast<uint8_t>(Number(words, "mode"));
            info.Password = Word(words, "password");
            info.KeyInfo.KeySize = 56;
            database->CryptoParams().SetCryptoParams(info);
        }
        database->Open();
        FDatabase = std::move(database);
        return "ok";
    }

    qr4::TQR4ComponentsStartupGuard FStartup;  // first made, last gone
    std::unique_ptr<qr4::TQR4Database> FDatabase;
    TTablePeerCommands FTables;
    TCommitPeerCommands FCommits;
};

}  // namespace

int main() { return RunPeer<Peer>(); }
