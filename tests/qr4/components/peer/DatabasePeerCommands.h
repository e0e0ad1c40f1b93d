#pragma once
// The whole-database commands of the components' peer, each on a database component of
// its own:
//
//   backupinfo <path>        -> "ok <table count> <description> <table names ...>": the
//                               information of the backup file at <path>
//   compactdie <path> <before|after> -> compacts the database at <path> and kills this
//                               process (SIGKILL) right before or right after the new
//                               file is renamed over the old one

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "qr4/components/QR4Main.h"
#include "qr4/components/QR4DatabaseReplace.h"
#include "tests/qr4/storage/pages/peer/PeerCommands.h"

namespace qr4::peer_test {

inline std::string BackupInfo(Words& words) {
    TQR4Database database(nullptr);
    std::vector<std::string> tables;
    const TQR4BackupInfo info = database.GetBackupInfo(Word(words, "path"), &tables);
    std::string answer = "ok " + std::to_string(info.TableCount) + " " + info.Description;
    for (const std::string& name : tables) answer += " " + name;
    return answer;
}

inline std::string CompactAndDie(Words& words) {
    TQR4Database database(nullptr);
    database.SetDatabaseFileNameAnsi(Word(words, "path"));
    const bool after = Word(words, "when") == "after";
    SetDatabaseReplaceHook([after](const std::string&, const std::string&, bool Renamed) {
        if (Renamed == after) std::raise(SIGKILL);
    });
    database.CompactDatabase();
    SetDatabaseReplaceHook({});
    return "ok";
}

inline void AddDatabaseCommands(std::map<std::string, TPeerCommands::TCommand>& Commands) {
    Commands["backupinfo"] = [](Words& w) { return BackupInfo(w); };
    Commands["compactdie"] = [](Words& w) { return CompactAndDie(w); };
}

}  // namespace qr4::peer_test
