// qrd_components_peer: the second process of the component tests. It answers the
// local peer's commands (LocalPeerCommands.h) and these, through the components:
//
//   token                          -> "ok <engine started 0|1> <default session active 0|1>"
//                                     or the error of the current-session token
//   db-open <path> <shared|exclusive> -> "ok": a database component opened and held
//   db-close                       -> "ok"
//   memory-open                    -> "ok <in memory 0|1>": the default session's
//                                     OpenDatabase("MEMORY"), released again
//   shutdown                       -> "ok <sessions> <database objects>": the components'
//                                     shut-down, then what is left of the session list and
//                                     the registry
//   db-start, db-commit, tbl-…      -> the table commands (TablePeerCommands.h)
//   die-after-map-write            -> "ok": from now on the process ends at once when a
//                                     change of the free-space maps has written its map
//                                     pages and not yet its header
//   jrn-…                          -> writes that die on a step of the journal
//                                     (JournalPeerCommands.h)
//
// A failure answers "error <code> <text>".

#include <unistd.h>

#include <memory>

#include "qrd/components/QRDMain.h"
#include "qrd/storage/pages/QRDFreeSpaceManager.h"
#include "tests/qrd/components/peer/JournalPeerCommands.h"
#include "tests/qrd/components/peer/TablePeerCommands.h"
#include "tests/qrd/core/local/peer/LocalPeerCommands.h"

namespace {

class ComponentsPeer : public local_peer::LocalPeer {
public:
    ~ComponentsPeer() override {
        FJournal.Close();
        FTables.Close();
        FDatabase.reset();
        qrd::QRDComponentsShutdown();
    }

protected:
    std::string ExecuteMore(const std::string& verb, std::istringstream& words) override {
        if (verb == "token") return Token();
        if (verb == "db-open") {
            const std::string path = Word(words, "path");
            return OpenDatabase(path, Word(words, "mode") == "exclusive");
        }
        if (verb == "db-close") {
            FTables.Close();
            FDatabase.reset();
            return "ok";
        }
        if (verb == "memory-open") return OpenMemory();
        if (verb == "die-after-map-write") {
            qrd::TQRDDatabaseFreeSpaceManager::SetAfterMapPagesWritten([] { ::_exit(0); });
            return "ok";
        }
        if (verb == "shutdown") {
            FJournal.Close();
            FTables.Close();
            FDatabase.reset();
            qrd::QRDComponentsShutdown();
            const bool listed = qrd::QRDMain::SessionList() != nullptr;
            return "ok " + std::to_string(listed ? qrd::QRDMain::SessionList()->Count() : 0) + " " +
                   std::to_string(qrd::TQRDDatabaseDataRegistry::Count());
        }
        if (auto answer = FTables.Execute(verb, words, FDatabase.get())) return *answer;
        if (auto answer = FJournal.Execute(verb, words)) return *answer;
        return LocalPeer::ExecuteMore(verb, words);
    }

private:
    static std::string Token() {
        qrd::TQRDSessionComponentManager* token = qrd::QRDMain::GetCurrentSessionManager();
        qrd::TQRDSession* session = qrd::QRDMain::DefaultSession();
        return std::string("ok ") + (qrd::QRDMain::EngineStarted() && token != nullptr ? "1" : "0") + " " +
               (session != nullptr && session->Active() ? "1" : "0");
    }

    std::string OpenDatabase(const std::string& path, bool exclusive) {
        FTables.Close();
        FDatabase.reset();
        auto database = std::make_unique<qrd::TQRDDatabase>(nullptr);
        database->SetDatabaseName("peer");
        database->SetDatabaseFileNameAnsi(path);
        database->SetExclusive(exclusive);
        database->Open();
        FDatabase = std::move(database);
        return "ok";
    }

    static std::string OpenMemory() {
        qrd::TQRDSession* session = qrd::QRDMain::DefaultSession();
        if (session == nullptr) throw storage_peer::PeerError{"no default session"};
        qrd::TQRDDatabase* database = session->OpenDatabase("MEMORY", false, false);
        if (database == nullptr) throw storage_peer::PeerError{"no database"};
        const bool inMemory = database->InMemory();
        session->CloseDatabase(database);
        return std::string("ok ") + (inMemory ? "1" : "0");
    }

    std::unique_ptr<qrd::TQRDDatabase> FDatabase;
    components_peer::TablePeerCommands FTables;
    components_peer::JournalPeerCommands FJournal;
};

}  // namespace

int main() {
    ComponentsPeer peer;
    return storage_peer::RunPeer(peer);
}
