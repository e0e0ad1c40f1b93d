#pragma once
// The table commands of qr4_components_peer: a table component of the peer's database
// component (dbopen first).
//
//   topen <table> <shared|exclusive> -> "ok": the table opened through a TQR4Table
//   tclose                   -> "ok"
//   tcount                   -> "ok <records>"
//   tverify <seed>           -> "ok <count>" or the first mismatch of ALLTYPES read
//                               through the fields (AllTypesFields.h)
//   tdefs                    -> "ok " and the definitions in their fixed text form
//   tappend <n>              -> "ok": n records appended, NAME "P<k>" (k counting this
//                               peer's appends), ID left to its autoincrement sequence

#include <functional>
#include <memory>
#include <string>

#include "qr4/components/QR4Main.h"
#include "tests/qr4/components/AllTypesFields.h"
#include "tests/qr4/components/DefinitionsText.h"
#include "tests/qr4/storage/pages/peer/PeerCommands.h"

namespace qr4::peer_test {

class TTablePeerCommands {
public:
    // Registers the commands; Database answers the peer's open database component.
    void Register(std::map<std::string, TPeerCommands::TCommand>& Commands,
                  std::function<TQR4Database&()> Database) {
        FDatabase = std::move(Database);
        Commands["topen"] = [this](Words& w) { return Open(w); };
        Commands["tclose"] = [this](Words&) {
            Close();
            return std::string("ok");
        };
        Commands["tcount"] = [this](Words&) { return "ok " + std::to_string(Table().RecordCount()); };
        Commands["tverify"] = [this](Words& w) {
            return components_test::VerifyFields(Table(), static_cast<uint64_t>(Number(w, "seed")));
        };
        Commands["tdefs"] = [this](Words&) { return "ok " + components_test::DefinitionsText(Table()); };
        Commands["tappend"] = [this](Words& w) { return Append(w); };
    }
    // Closes and frees the table component (before the database component goes).
    void Close() {
        if (FTable == nullptr) return;
        std::unique_ptr<TQR4Table> table = std::move(FTable);
        table->Close();
    }

private:
    TQR4Table& Table() {
        if (FTable == nullptr) throw PeerFailure{"no table component is open"};
        return *FTable;
    }

    std::string Open(Words& words) {
        const std::string name = Word(words, "table");
        const bool exclusive = Word(words, "mode") == "exclusive";
        Close();
        auto table = std::make_unique<TQR4Table>(nullptr);
        table->SetDatabaseName(FDatabase().DatabaseName());
        table->SetTableName(name);
        table->SetExclusive(exclusive);
        table->Open();
        FTable = std::move(table);
        return "ok";
    }

    std::string Append(Words& words) {
        const int64_t count = Number(words, "count");
        TQR4Table& table = Table();
        for (int64_t i = 0; i < count; ++i) {
            table.Append();
            table.FieldByName(u"NAME")->SetAsString(platform::AnsiToWide("P" + std::to_string(++FAppended)));
            table.Post();
        }
        return "ok";
    }

    std::function<TQR4Database&()> FDatabase;
    std::unique_ptr<TQR4Table> FTable;
    int64_t FAppended = 0;
};

}  // namespace qr4::peer_test
