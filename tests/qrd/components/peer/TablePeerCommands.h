#pragma once
// The table commands of the component peer, on the database component it holds:
//
//   db-start | db-commit          -> "ok": the database component's transaction
//   tbl-open <table> <shared|exclusive> -> "ok": a table component kept open
//   tbl-insert <id> <n> <cust>    -> "ok": n orders (id, id + 1, ...; cust; amount
//                                    the id) appended through the table component
//   tbl-count                     -> "ok <records>" after a refresh
//   tbl-close                     -> "ok"

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDTable.h"
#include "tests/qrd/storage/pages/peer/StoragePeerCommands.h"

namespace components_peer {

class TablePeerCommands {
public:
    ~TablePeerCommands() { Close(); }

    // The answer of a table command; nothing for a verb of another kind.
    std::optional<std::string> Execute(const std::string& verb, std::istringstream& words,
                                       qrd::TQRDDatabase* Database) {
        if (verb == "db-start") {
            CheckedDatabase(Database).StartTransaction();
        } else if (verb == "db-commit") {
            CheckedDatabase(Database).Commit();
        } else if (verb == "tbl-open") {
            std::string name, mode;
            if (!(words >> name >> mode)) throw storage_peer::PeerError{"missing table or mode"};
            Close();
            FTable = std::make_unique<qrd::TQRDTable>(nullptr);
            FTable->SetDatabaseName(CheckedDatabase(Database).DatabaseName());
            FTable->SetTableName(std::u16string(name.begin(), name.end()));
            FTable->SetExclusive(mode == "exclusive");
            FTable->Open();
        } else if (verb == "tbl-insert") {
            int64_t id = 0, count = 0, cust = 0;
            if (!(words >> id >> count >> cust)) throw storage_peer::PeerError{"missing id, count or cust"};
            for (int64_t i = 0; i < count; ++i) {
                Table().Append();
                Table().FieldByName(u"id")->SetAsLargeInt(id + i);
                Table().FieldByName(u"cust")->SetAsLargeInt(cust);
                Table().FieldByName(u"amount")->SetAsFloat(static_cast<double>(id + i));
                Table().Post();
            }
        } else if (verb == "tbl-count") {
            Table().Refresh();
            return "ok " + std::to_string(Table().RecordCount());
        } else if (verb == "tbl-close") {
            Close();
        } else {
            return std::nullopt;
        }
        return std::string("ok");
    }

    // Closes the table before its database component goes.
    void Close() { FTable.reset(); }

private:
    static qrd::TQRDDatabase& CheckedDatabase(qrd::TQRDDatabase* Database) {
        if (Database == nullptr) throw storage_peer::PeerError{"no database open"};
        return *Database;
    }
    qrd::TQRDTable& Table() {
        if (FTable == nullptr) throw storage_peer::PeerError{"no table open"};
        return *FTable;
    }

    std::unique_ptr<qrd::TQRDTable> FTable;
};

}  // namespace components_peer
