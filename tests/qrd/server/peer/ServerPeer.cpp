// qrd_server_peer: a second client process of the server tests. It opens a remote table
// through a database component (LocalDatabase false) and a table component, and answers one
// line on standard output for each command line read on standard input:
//
//   connect <host> <port> <database>  -> "ok": the database component connected to the served
//                                         file <database> of the server at host and port
//   disconnect                        -> "ok"
//   open <table> <shared|exclusive>   -> "ok": a table component kept open
//   close                             -> "ok": the table component closed
//   edit <recno> [<field> <value>]    -> "ok": record recno made current and put in edit
//                                         state (its lock held until post or cancel), the
//                                         field set from text when given
//   set <field> <value>               -> "ok": a field of the record being edited, from text
//   insert <field>=<value> ...        -> "ok": a record appended with those fields, posted
//   post | cancel                     -> "ok"
//   start | commit | rollback         -> "ok": the database component's transaction
//   count                             -> "ok <records>" after a refresh
//   refresh                           -> "ok"
//   get <field>                       -> "ok <text>" of the current record's field
//   hold                              -> "ok <state>": nothing done; the table's state
//                                         (browse, edit, insert) kept as it is
//   write <seed> <first id> <count>   -> "ok <posts>": seeded records (SeededRecords.h)
//                                         appended, each posted
//   exit                              -> "ok", then the program ends
//
// Values are single words. A failure answers "error <code> <text>"; the end of the input
// ends the program too.

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/text/Unicode.h"
#include "qrd/client/QRDClientEditors.h"
#include "qrd/client/QRDClientStartup.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/server/peer/SeededRecords.h"

namespace {

struct PeerError {
    std::string Text;
};

std::u16string Wide(const std::string& Text) { return platform::Utf8ToWide(Text); }

std::string Word(std::istringstream& Words, const char* What) {
    std::string word;
    if (!(Words >> word)) throw PeerError{std::string("missing ") + What};
    return word;
}

int64_t Number(std::istringstream& Words, const char* What) {
    int64_t value = 0;
    if (!(Words >> value)) throw PeerError{std::string("missing ") + What};
    return value;
}

const char* StateName(platform::TDataSetState State) {
    switch (State) {
        case platform::dsBrowse:
            return "browse";
        case platform::dsEdit:
            return "edit";
        case platform::dsInsert:
            return "insert";
        case platform::dsInactive:
            return "inactive";
        default:
            return "other";
    }
}

class ServerPeer {
public:
    ~ServerPeer() {
        FTable.reset();
        FDatabase.reset();
    }

    bool Done() const { return FDone; }

    std::string Execute(const std::string& Line) {
        std::istringstream words(Line);
        std::string verb;
        words >> verb;
        if (verb == "connect") return Connect(words);
        if (verb == "disconnect") {
            FTable.reset();
            FDatabase.reset();
        } else if (verb == "open") {
            return Open(words);
        } else if (verb == "close") {
            FTable.reset();
        } else if (verb == "edit") {
            Table().SetRecNo(Number(words, "record number"));
            Table().Edit();
            std::string field;
            if (words >> field) SetField(field, Word(words, "value"));
        } else if (verb == "set") {
            const std::string field = Word(words, "field");
            SetField(field, Word(words, "value"));
        } else if (verb == "insert") {
            Table().Append();
            for (std::string pair; words >> pair;) {
                const size_t equals = pair.find('=');
                if (equals == std::string::npos) throw PeerError{"missing '=' in '" + pair + "'"};
                SetField(pair.substr(0, equals), pair.substr(equals + 1));
            }
            Table().Post();
        } else if (verb == "post") {
            Table().Post();
        } else if (verb == "cancel") {
            Table().Cancel();
        } else if (verb == "start") {
            Database().StartTransaction();
        } else if (verb == "commit") {
            Database().Commit();
        } else if (verb == "rollback") {
            Database().Rollback();
        } else if (verb == "count") {
            Table().Refresh();
            return "ok " + std::to_string(Table().RecordCount());
        } else if (verb == "refresh") {
            Table().Refresh();
        } else if (verb == "get") {
            return "ok " + platform::WideToUtf8(Field(Word(words, "field"))->AsString());
        } else if (verb == "hold") {
            return std::string("ok ") + StateName(Table().State());
        } else if (verb == "write") {
            return Write(words);
        } else if (verb == "exit") {
            FTable.reset();
            FDatabase.reset();
            FDone = true;
        } else {
            throw PeerError{"unknown command '" + verb + "'"};
        }
        return "ok";
    }

private:
    std::string Connect(std::istringstream& Words) {
        const std::string host = Word(Words, "host");
        const int64_t port = Number(Words, "port");
        const std::string name = Word(Words, "database");
        FTable.reset();
        FDatabase.reset();
        auto database = std::make_unique<qrd::TQRDDatabase>(nullptr);
        database->SetDatabaseName("peer_remote");
        database->SetLocalDatabase(false);
        auto* params = dynamic_cast<qrd::TQRDClientConnectParamsEditor*>(database->ConnectionParams());
        if (params == nullptr) throw PeerError{"no client connection editor"};
        params->SetDatabaseName(name);
        params->SetRemoteHost(host);
        params->SetRemotePort(static_cast<int32_t>(port));
        database->Open();
        FDatabase = std::move(database);
        return "ok";
    }

    std::string Open(std::istringstream& Words) {
        const std::string name = Word(Words, "table");
        const std::string mode = Word(Words, "mode");
        if (mode != "shared" && mode != "exclusive") throw PeerError{"unknown mode '" + mode + "'"};
        FTable.reset();
        auto table = std::make_unique<qrd::TQRDTable>(nullptr);
        table->SetDatabaseName(Database().DatabaseName());
        table->SetTableName(Wide(name));
        table->SetExclusive(mode == "exclusive");
        table->Open();
        FTable = std::move(table);
        return "ok";
    }

    std::string Write(std::istringstream& Words) {
        const auto seed = static_cast<uint32_t>(Number(Words, "seed"));
        const auto first = static_cast<int32_t>(Number(Words, "first id"));
        const int64_t count = Number(Words, "count");
        int64_t posts = 0;
        for (int64_t i = 0; i < count; ++i) {
            const server_peer::SeededRecord record = server_peer::MakeSeededRecord(seed, first + static_cast<int32_t>(i), 0);
            Table().Append();
            Field("id")->SetAsInteger(record.Id);
            Field("name")->SetAsString(Wide(record.Name));
            BlobField("data")->SetAsBytes(record.Data);
            Table().Post();
            ++posts;
        }
        return "ok " + std::to_string(posts);
    }

    void SetField(const std::string& Name, const std::string& Value) { Field(Name)->SetAsString(Wide(Value)); }

    platform::TField* Field(const std::string& Name) {
        platform::TField* field = Table().FieldByName(Wide(Name));
        if (field == nullptr) throw PeerError{"no field '" + Name + "'"};
        return field;
    }
    platform::TBlobField* BlobField(const std::string& Name) {
        auto* field = dynamic_cast<platform::TBlobField*>(Field(Name));
        if (field == nullptr) throw PeerError{"'" + Name + "' is not a BLOB field"};
        return field;
    }
    qrd::TQRDDatabase& Database() {
        if (FDatabase == nullptr) throw PeerError{"not connected"};
        return *FDatabase;
    }
    qrd::TQRDTable& Table() {
        if (FTable == nullptr) throw PeerError{"no table open"};
        return *FTable;
    }

    std::unique_ptr<qrd::TQRDDatabase> FDatabase;
    std::unique_ptr<qrd::TQRDTable> FTable;
    bool FDone = false;
};

std::string OneLine(std::string Text) {
    for (char& c : Text)
        if (c == '\n' || c == '\r') c = ' ';
    return Text;
}

int Run() {
    qrd::TQRDClientStartupGuard client;
    {
        ServerPeer peer;
        std::string line;
        while (!peer.Done() && std::getline(std::cin, line)) {
            std::string reply;
            try {
                reply = peer.Execute(line);
            } catch (const qrd::EQRDException& e) {
                reply = "error " + std::to_string(e.NativeError) + " " + platform::WideToUtf8(e.Message());
            } catch (const PeerError& e) {
                reply = "error 0 " + e.Text;
            } catch (const std::exception& e) {
                reply = std::string("error 0 ") + e.what();
            }
            std::cout << OneLine(reply) << std::endl;  // flushed: the test waits for it
        }
    }
    qrd::QRDComponentsShutdown();
    return 0;
}

}  // namespace

int main() { return Run(); }
