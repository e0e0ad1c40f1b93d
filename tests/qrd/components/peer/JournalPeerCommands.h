#pragma once
// The commands of the component peer that write under the journal and die on a step:
//
//   jrn-open <path> <password|->   -> "ok": a database component (shared, the password's
//                                    cipher when one is given) with tables a and b open
//   jrn-kill-at <n>                -> "ok": the process kills itself (SIGKILL) at the
//                                    n-th step of the journal from now on, any kind
//   jrn-kill-at-step <step> <n>    -> "ok": the same at the n-th step of that kind
//                                    (0 journal written, 1 journal flushed, 2 page
//                                    written, 3 database flushed, 4 journal removed)
//   jrn-commit <mode> <k> <rows>   -> "ok" once commit k is acknowledged. Mode one: a
//                                    transaction appends rows records to a (ids k*rows
//                                    on) and sets cust of a's first record (id 0) to k;
//                                    two: the same in a and b in one transaction; auto:
//                                    one record (id k) appended to a without a
//                                    transaction
//   jrn-struct <change>            -> "ok" once a structure change is made, with a and
//                                    b closed first: create (table c, with a primary
//                                    index and one on cust), drop (b), empty (b), index
//                                    (a gains an index on cust), alter (a gains a
//                                    column, rebuilt through a work table)
//   jrn-close                      -> "ok"
//
// Every record carries a long note, so that a commit writes several pages.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "common/PageJournal.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDParamEditors.h"
#include "qrd/components/QRDTable.h"
#include "tests/qrd/storage/pages/peer/StoragePeerCommands.h"

namespace components_peer {

// The database component's name in the peer and the note every record carries.
inline constexpr const char* JournalDatabaseName = "jrn";
inline std::u16string JournalNote(int64_t Id) { return u"note " + std::u16string(180, u'x') + u" " +
                                                       std::u16string(1, static_cast<char16_t>(u'a' + Id % 26)); }

class JournalPeerCommands {
public:
    ~JournalPeerCommands() { Close(); }

    std::optional<std::string> Execute(const std::string& verb, std::istringstream& words) {
        if (verb == "jrn-open") {
            std::string path, password;
            if (!(words >> path >> password)) throw storage_peer::PeerError{"missing path or password"};
            Open(path, password == "-" ? "" : password);
        } else if (verb == "jrn-kill-at" || verb == "jrn-kill-at-step") {
            int kind = -1, n = 0;
            if (verb == "jrn-kill-at-step" && !(words >> kind)) throw storage_peer::PeerError{"missing step"};
            if (!(words >> n)) throw storage_peer::PeerError{"missing count"};
            KillAt(kind, n);
        } else if (verb == "jrn-commit") {
            std::string mode;
            int64_t k = 0, rows = 0;
            if (!(words >> mode >> k >> rows)) throw storage_peer::PeerError{"missing mode, k or rows"};
            Commit(mode, k, rows);
        } else if (verb == "jrn-struct") {
            std::string change;
            if (!(words >> change)) throw storage_peer::PeerError{"missing change"};
            Structure(change);
        } else if (verb == "jrn-close") {
            Close();
        } else {
            return std::nullopt;
        }
        return std::string("ok");
    }

    void Close() {
        FA.reset();
        FB.reset();
        FDatabase.reset();
    }

private:
    void Open(const std::string& Path, const std::string& Password) {
        Close();
        FDatabase = std::make_unique<qrd::TQRDDatabase>(nullptr);
        FDatabase->SetDatabaseName(JournalDatabaseName);
        FDatabase->SetDatabaseFileNameAnsi(Path);
        if (!Password.empty()) {
            FDatabase->CryptoParams()->SetCryptoAlgorithm(qrd::craRijndael_128);
            FDatabase->CryptoParams()->SetPassword(Password);
        }
        FDatabase->Open();
        FA = OpenTable(u"a");
        FB = OpenTable(u"b");
    }

    static std::unique_ptr<qrd::TQRDTable> OpenTable(const std::u16string& Name) {
        auto table = std::make_unique<qrd::TQRDTable>(nullptr);
        table->SetDatabaseName(JournalDatabaseName);
        table->SetTableName(Name);
        table->Open();
        return table;
    }

    static void KillAt(int Kind, int N) {
        auto left = std::make_shared<std::atomic<int>>(N);
        common::SetPageJournalStepHook([Kind, left](common::TPageJournalStep Step) {
            if (Kind >= 0 && static_cast<int>(Step) != Kind) return;
            if (--*left == 0) ::raise(SIGKILL);
        });
    }

    static void Append(qrd::TQRDTable& Table, int64_t Id, int64_t Cust) {
        Table.Append();
        Table.FieldByName(u"id")->SetAsLargeInt(Id);
        Table.FieldByName(u"cust")->SetAsLargeInt(Cust);
        Table.FieldByName(u"note")->SetAsString(JournalNote(Id));
        Table.Post();
    }

    static void Change(qrd::TQRDTable& Table, int64_t K, int64_t Rows) {
        for (int64_t i = 0; i < Rows; ++i) Append(Table, K * Rows + i, K);
        Table.First();
        Table.Edit();
        Table.FieldByName(u"cust")->SetAsLargeInt(K);
        Table.Post();
    }

    void Commit(const std::string& Mode, int64_t K, int64_t Rows) {
        if (FDatabase == nullptr) throw storage_peer::PeerError{"no database open"};
        if (Mode == "auto") {
            Append(*FA, K, K);
            return;
        }
        FDatabase->StartTransaction();
        Change(*FA, K, Rows);
        if (Mode == "two") Change(*FB, K, Rows);
        FDatabase->Commit();
    }

    void Structure(const std::string& Change) {
        if (FDatabase == nullptr) throw storage_peer::PeerError{"no database open"};
        FA.reset();
        FB.reset();
        qrd::TQRDTable table(nullptr);
        table.SetDatabaseName(JournalDatabaseName);
        table.SetTableName(Change == "drop" || Change == "empty" ? u"b" : Change == "create" ? u"c" : u"a");
        if (Change == "create") {
            table.FieldDefs().Add(u"id", platform::ftInteger, 0, true);
            table.FieldDefs().Add(u"cust", platform::ftInteger);
            table.FieldDefs().Add(u"note", platform::ftWideString, 200);
            table.IndexDefs().Add(u"PK", u"id", platform::TIndexOptions{platform::ixPrimary});
            table.IndexDefs().Add(u"ByCust", u"cust", platform::TIndexOptions{});
            table.CreateTable();
        } else if (Change == "drop") {
            table.DeleteTable();
        } else if (Change == "empty") {
            table.EmptyTable();
        } else if (Change == "index" || Change == "alter") {
            table.SetExclusive(true);
            table.Open();
            if (Change == "index") {
                table.AddIndex(u"ByCust", u"cust", {});
                table.Close();
                return;
            }
            table.Close();
            table.RestructureFieldDefs()->Add(u"extra", qrd::aftInteger, 0, false);
            std::string log;
            if (!table.RestructureTable(log)) throw storage_peer::PeerError{"restructure failed: " + log};
        } else {
            throw storage_peer::PeerError{"unknown structure change " + Change};
        }
    }

    std::unique_ptr<qrd::TQRDDatabase> FDatabase;
    std::unique_ptr<qrd::TQRDTable> FA;
    std::unique_ptr<qrd::TQRDTable> FB;
};

}  // namespace components_peer
